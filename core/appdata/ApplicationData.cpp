/*
 * Brings the process's application data object up, hands out its lazily built members and takes it
 * down again. Creation turns the options into concrete collaborators, fixes the server location,
 * reads the switches, probes the server and only then sets up printing. The session manager is the
 * root of what is built on demand: its remote context is made in the same step, and the trees and
 * the attribute loader are built on that context. A refused location travels as an empty location
 * plus a stored reason, which creation reports instead of probing.
 */
#include "appdata/ApplicationData.h"

#include "appdata/ProcessTransport.h"
#include "appdata/ServerLocation.h"

#include "attributes/AttributeStructureLoader.h"
#include "attributes/TqlbCacheSettings.h"
#include "remoting/HttpChannel.h"
#include "session/SessionRemoteContext.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "trees/VehicleList.h"
#include "util/RegistryStore.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// Set while a module is being created and cleared only by the module it points to, so the end of
// one module never wipes out the pointer to another.
TApplicationData* current = nullptr;

QString withDelimiter(QString path)
{
    // An empty path stays empty instead of turning into "/", the root folder. GetCommonFolder
    // relies on this to recognise a setting that has no value.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

bool folderExists(const std::string& path)
{
    return !path.empty() && QFileInfo(QString::fromStdString(path)).isDir();
}

constexpr int LocalAppDataFolder = 9;
constexpr int AppDataFolder = 1;
const QString DataFolderBelow = QStringLiteral("Quarnel, Inc./Corvantis (Draftwell Edition)/");
const QString CommonFilesBelow = QStringLiteral("Common Files/Brisvane Technologies, Inc./");

} // namespace

TApplicationData* ApplicationData()
{
    return current;
}

TApplicationData::TApplicationData(TApplicationDataOptions options, QObject* owner)
    : QObject(owner), options_(std::move(options))
{
    prompter_ = options_.prompter ? options_.prompter : std::make_shared<appdata::MessageBoxPrompter>();
    probe_ = options_.probe ? options_.probe : std::make_shared<appdata::TcpConnectionProbe>();
    factory_ = options_.transportFactory ? options_.transportFactory : &appdata::ProcessTransportFactory();
    // Without a QCoreApplication the list stays empty. mid(1) drops the program name, so the
    // parameter that ParamStr calls 1 is at index 0.
    if (options_.parameters)
        parameters_ = *options_.parameters;
    else if (QCoreApplication::instance())
        parameters_ = QCoreApplication::arguments().mid(1);
    // The destructor does not run for an object whose constructor throws, so DataModuleDestroy is
    // skipped. The members free themselves; the global pointer would be left dangling, hence the
    // reset here.
    try {
        DataModuleCreate();
    } catch (...) {
        if (current == this)
            current = nullptr;
        throw;
    }
}

TApplicationData::~TApplicationData()
{
    DataModuleDestroy();
}

void TApplicationData::DataModuleCreate()
{
    TWaitCursor wait;
    // Set before any of the option callbacks run, so that code called from them already finds this
    // module through ApplicationData().
    current = this;
    // The envelope's key is derived while the window is set up and the
    // login dialog waits, rather than when the login is sent.
    factory_->PrepareEnvelope();
    // The data-table module takes the session manager as it is made; the
    // location is fixed here either way.
    GetSessionManager();
    if (options_.createDataTables)
        dataTables_ = options_.createDataTables(*this);
    connectionOk_ = false;
    // Has to come before the connection check, which reads the switch set here. The server
    // location does not depend on it: GetSessionManager above took that straight from parameters_.
    ParseCommandLine();
    if (options_.applyLook)
        options_.applyLook(*this);
    // A refusal outranks the no-check switch: connectionOk_ stays false even with the switch
    // given, because there is no location to work with.
    if (!locationRefusal_.isEmpty()) {
        prompter_->Error(locationRefusal_);
        connectionOk_ = false;
    } else {
        connectionOk_ = CheckInternetConnection();
    }
    // When this is skipped, printingInitialized_ stays false and FinalizePrinting does nothing at
    // shutdown.
    if (connectionOk_)
        InitializePrinting();
}

void TApplicationData::DataModuleDestroy() noexcept
{
    try {
        FinalizePrinting();
    } catch (...) {
        // Shutdown always completes.
    }
    if (sessionManager_) {
        try {
            sessionManager_->Logout();
        } catch (...) {
            // The server may be gone; shutdown goes on.
        }
    }
    // The data-table module and the caches refer to the session manager and
    // the settings, so they go first.
    dataTables_.reset();
    sizeTypes_.reset();
    manufacturer_.reset();
    productVehicles_.reset();
    products_.reset();
    categories_.reset();
    vehicleList_.reset();
    allManufacturers_.reset();
    // From here on each object goes before the one it was built on: the loader before
    // cacheSettings_, the remote context before the session manager, and cacheSettings_ before
    // settings_.
    attributeLoader_.reset();
    cacheSettings_.reset();
    remoteContext_.reset();
    sessionManager_.reset();
    settings_.reset();
    if (current == this)
        current = nullptr;
}

// ---- Command line and connection check

QString TApplicationData::ParamStr(int index) const
{
    // Counts from 1: with two parameters, index 2 reads at(1), while 0 and 3 give an empty string.
    // Index 0 is not the program name.
    return index >= 1 && index <= ParamCount() ? parameters_.at(index - 1) : QString();
}

void TApplicationData::ParseCommandLine()
{
    for (int i = 1; i <= ParamCount(); ++i)
        ParseParameter(i);
}

void TApplicationData::ParseParameter(int index)
{
    // The switch can only be turned on here. Other parameters are passed over without complaint,
    // and an index out of range compares as empty text and matches nothing.
    if (ParamStr(index).compare(QLatin1String(appdata::NoInternetCheckSwitch), Qt::CaseInsensitive) == 0)
        noInternetCheck_ = true;
}

bool TApplicationData::CheckInternetConnection()
{
    if (noInternetCheck_)
        return true;
    // Each round makes one attempt. The wait cursor belongs to CanReachServer and is gone again
    // before the question is shown; a false answer ends the loop.
    while (!CanReachServer()) {
        if (!prompter_->AbortRetry(QString::fromLatin1(appdata::InternetRequiredText)))
            return false;
    }
    return true;
}

bool TApplicationData::CanReachServer()
{
    const auto target = appdata::ConnectionCheckTarget(GetSessionManager().Location(), ProductionHost());
    // No target means there is nothing to probe, which counts as reachable.
    if (!target)
        return true;
    TWaitCursor wait;
    return probe_->CanConnect(target->host, target->port, appdata::ConnectTimeoutMs);
}

std::string TApplicationData::ProgramFolder() const
{
    return options_.programFolder ? *options_.programFolder : GetAppDirectory();
}

std::string TApplicationData::ProductionHost() const
{
    return options_.productionServerHost ? *options_.productionServerHost : appdata::ProductionServerHost();
}

// ---- Lazily built members

session::TzrSessionManager& TApplicationData::GetSessionManager()
{
    // The refusal is recorded only during this first build, so locationRefusal_ keeps its meaning
    // for the whole run.
    if (!sessionManager_) {
        auto manager = std::make_unique<session::TzrSessionManager>(*factory_);
        std::string location = appdata::ChooseServerLocation(parameters_, ProgramFolder(), ProductionHost());
        // Two tests in turn: first whether the location may be used at all, then whether it is
        // plain http to another computer. An allowPlainHttp given in the options takes precedence
        // over the installation's setting.
        if (!appdata::IsAcceptableLocation(location, ProgramFolder())) {
            locationRefusal_ =
                QStringLiteral("The server location \"%1\" cannot be used: the only service library the program "
                               "loads is the one installed with it.")
                    .arg(QString::fromStdString(remoting::redactUrl(location)));
            // Nothing may ever load it, so no location at all.
            location.clear();
        } else if (appdata::IsPlainHttpToAnotherComputer(location) &&
                   !options_.allowPlainHttp.value_or(appdata::InstallationAllowsPlainHttp())) {
            // Logins and the catalogue would cross the network readable by anyone on the way.
            locationRefusal_ =
                QStringLiteral("The server location \"%1\" cannot be used: plain http goes only to this computer "
                               "unless the installation's settings allow it.")
                    .arg(QString::fromStdString(remoting::redactUrl(location)));
            location.clear();
        }
        manager->SetLocation(location);
        manager->OnBeforeSession = [this](session::TzrSessionManager& sender) { SessionManagerBeforeSession(sender); };
        // Built on the manager before it is moved into the member. Moving the unique_ptr leaves
        // the manager at the same address, so the reference stays valid. sessionManager_ is filled
        // last: if an earlier step throws, it is still null and the next call starts over.
        remoteContext_ = std::make_unique<session::SessionRemoteContext>(*factory_, *manager);
        sessionManager_ = std::move(manager);
    }
    return *sessionManager_;
}

session::RemoteContext& TApplicationData::GetRemoteContext()
{
    // Called for its side effect: it makes remoteContext_ together with the manager.
    GetSessionManager();
    return *remoteContext_;
}

TqlbSettings& TApplicationData::GetSettings()
{
    if (!settings_) {
        settings_ = std::make_unique<TqlbSettings>();
        settings_->SetRootKey(options_.registryRoot);
        settings_->SetKeyPath(ProgramRegistryKey());
        // Once per run: the program goes on with the values in memory.
        settings_->SetWriteFailureHandler([prompter = prompter_](const QString& reason) {
            // Uses the handler's own share of the prompter rather than this object, since the
            // settings are also written while they are being freed.
            prompter->Error(QStringLiteral("Your settings cannot be saved (%1). The program goes on, but changes "
                                           "to them will be lost when it ends.")
                                .arg(reason));
        });
    }
    return *settings_;
}

TkvoCategoryList& TApplicationData::GetCategories()
{
    if (!categories_)
        categories_ = std::make_unique<TkvoCategoryList>(GetRemoteContext());
    return *categories_;
}

TpvxVehicleList& TApplicationData::GetVehicleList()
{
    if (!vehicleList_)
        vehicleList_ = std::make_unique<TpvxVehicleList>(GetRemoteContext());
    return *vehicleList_;
}

// ---- Login seam

void TApplicationData::SessionManagerBeforeSession(session::TzrSessionManager& sender)
{
    if (sender.LoggedIn())
        return;
    // The handler is optional. Without one nobody is logged in here and the caller simply goes on.
    if (beforeSession_)
        beforeSession_(*this);
}

bool TApplicationData::Login()
{
    TWaitCursor wait;
    session::TzrSessionManager& manager = GetSessionManager();
    SessionManagerBeforeSession(manager);
    // The handler returns nothing, so success is read from the session manager. A user who was
    // already logged in gives true without the handler being run.
    return manager.LoggedIn();
}

void TApplicationData::DropManufacturer()
{
    manufacturer_.reset();
    manufacturerUser_.clear();
    // Which manufacturers there are to choose from depends on the user too.
    allManufacturers_.reset();
}

// Compares the user name recorded with the cached manufacturer with the session's, ignoring case:
// "clerk" and "CLERK" are one user. Without a cached manufacturer or a session manager the answer
// is false, and no manager is built to find out.
bool TApplicationData::HasCurrentManufacturer() const
{
    // Another user's manufacturer would hide a failure of this one's. The
    // same user logged in again (after a lost session) keeps it, also the
    // one an administrator switched to.
    return manufacturer_ && sessionManager_ &&
           QString::fromStdString(manufacturerUser_)
                   .compare(QString::fromStdString(sessionManager_->Username()), Qt::CaseInsensitive) == 0;
}

// ---- Folders

QString TApplicationData::GetDataFolder() const
{
    // The user's own data folder, never the program's: an installation is
    // read-only to the user who runs it.
    const std::string local = GetShellFolderPath(LocalAppDataFolder);
    std::string base = local;
    if (!folderExists(base)) {
        const std::string roaming = GetShellFolderPath(AppDataFolder);
        // Reached only when the local folder is missing. The roaming one is taken if it exists or
        // if there is no local path at all; otherwise the local path stays, and mkpath below
        // creates it.
        base = folderExists(roaming) || local.empty() ? roaming : local;
    }
    const QString folder = withDelimiter(QString::fromStdString(base)) + DataFolderBelow;
    QDir().mkpath(folder);
    return folder;
}

QString TApplicationData::GetCommonFolder()
{
    const QString program = withDelimiter(QDir::cleanPath(QString::fromStdString(ProgramFolder())));
    QString folder = withDelimiter(GetSettings().ReadString(QString::fromLatin1(settings::CommonFolder), QString()));
    // Cleaning both sides lets different spellings match: "/opt/app/../app" becomes "/opt/app/"
    // and equals a program folder of "/opt/app". The replacement is used for this call only; the
    // stored setting is not changed.
    if (folder.isEmpty() || IsUnderProgramFiles(folder) || withDelimiter(QDir::cleanPath(folder)) == program)
        folder = GetDataFolder();
    QDir().mkpath(folder);
    return folder;
}

bool TApplicationData::IsUnderProgramFiles(const QString& path)
{
    if (path.toUpper().contains(QLatin1String("PROGRAM FILES")))
        return true;
    // The closing "/" makes the prefix test respect folder names: "/usr" becomes "/usr/" and
    // matches, while "/usrdata/" does not.
    const QString clean = withDelimiter(QDir::cleanPath(path));
    return clean.startsWith(QString::fromStdString(GetProgramFilesPath())) || clean.startsWith(QLatin1String("/usr/"));
}

QString TApplicationData::GetCommonFilesFolder()
{
    return withDelimiter(QString::fromStdString(GetProgramFilesPath())) + CommonFilesBelow;
}

// ---- Printing

void TApplicationData::InitializePrinting()
{
    if (options_.initializePrinting)
        options_.initializePrinting(*this);
    // Set only after the set-up has returned, so a set-up that throws is never followed by its
    // end. Without a callback the flag is set all the same.
    printingInitialized_ = true;
}

void TApplicationData::FinalizePrinting()
{
    // A set-up that never ran has nothing to save; saving defaults would
    // overwrite what the user stored.
    if (!printingInitialized_)
        return;
    // Cleared before the callback runs, so that a callback that throws, or a second call, does not
    // run the end twice.
    printingInitialized_ = false;
    if (options_.finalizePrinting)
        options_.finalizePrinting(*this);
}

// ---- Attribute structure

attributes::AttributeStructureLoader& TApplicationData::AttributeLoader()
{
    // The cache settings are made first because the loader is built on them. If making the loader
    // throws, attributeLoader_ stays null and the next call builds both again.
    if (!attributeLoader_) {
        cacheSettings_ = std::make_unique<attributes::TqlbCacheSettings>(GetSettings());
        // The data folder is worked out once, here. The structure dates come through a function
        // instead, so they are read from the login result when the loader asks, not when it is
        // built.
        attributeLoader_ = std::make_unique<attributes::AttributeStructureLoader>(
            GetRemoteContext(), *cacheSettings_, GetDataFolder().toStdString(),
            [this] { return GetSessionManager().LoginResult().StructureDates()->Attributes(); });
        attributeLoader_->SetCacheFailureHandler([prompter = prompter_](const std::string& reason) {
            prompter->Error(QStringLiteral("The attribute structure cannot be kept on this computer (%1). It is "
                                           "used for this run and fetched from the server again at the next start.")
                                .arg(QString::fromStdString(reason)));
        });
    }
    return *attributeLoader_;
}

attributes::TzrAttributeStructure& TApplicationData::GetAttributeStructure()
{
    // Goes through AttributeLoader() rather than the member, as do the methods below: whichever is
    // called first builds the loader, and with it the settings and the session manager if they are
    // not there yet.
    return AttributeLoader().GetAttributeStructure();
}

void TApplicationData::LoadAttributeStructure()
{
    AttributeLoader().LoadAttributeStructure();
}

bool TApplicationData::LoadAttributeCache()
{
    return AttributeLoader().LoadAttributeCache();
}

bool TApplicationData::LoadStructureCache(attributes::TzrAttributeStructure& structure, const std::string& name)
{
    return AttributeLoader().LoadStructureCache(structure, name);
}

void TApplicationData::SaveStructureCache(const attributes::TzrAttributeStructure& structure, const std::string& name)
{
    AttributeLoader().SaveStructureCache(structure, name);
}

void TApplicationData::SaveAttributeCache()
{
    AttributeLoader().SaveAttributeCache();
}

std::string TApplicationData::GetGroupPath(int32_t groupId, const std::string& path)
{
    return AttributeLoader().GetGroupPath(groupId, path);
}

std::string TApplicationData::GetAttributePath(int32_t attributeId)
{
    return AttributeLoader().GetAttributePath(attributeId);
}
