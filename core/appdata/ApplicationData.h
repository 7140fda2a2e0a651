#pragma once

#include "appdata/ConnectionProbe.h"
#include "appdata/Prompter.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QTreeView;
class QWidget;

class TqlbSettings;
class TkvoCategoryList;
class TpvxVehicleList;

class zrIntegerArray;
class zrProduct5;
class zrProduct5Array;
class zrProduct10;
class zrProduct13;
class zrProduct13Array;
class zrProductManufacturer;
class zrProductManufacturer2Array;
class zrSizeTypeArray;
class zrStringArray;
class zrVehicleArray;
class zrVehicleProductArray;
class zrVehicleProductGroup2Array;
enum zrDocumentType : int32_t;

namespace remoting {
class BinaryStream;
}

namespace session {
class RemoteContext;
class SessionRemoteContext;
class TransportFactory;
class TzrSessionManager;
} // namespace session

namespace attributes {
class AttributeStructureLoader;
class TqlbCacheSettings;
class TzrAttributeStructure;
} // namespace attributes

class TApplicationData;

namespace appdata {

// A server answer the module cannot work with, such as a missing session
// manufacturer or a new product without an id.
class AppDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The data-table module, written on its own: the application data module
// creates it at start, owns it, and has it send a product's detail tables
// once the product itself is stored.
class DataTableModule {
public:
    virtual ~DataTableModule() = default;
    // Sends the pending changes of the product's detail tables.
    virtual void SaveProductDetails(int32_t productId) = 0;
};

// Owns a data-table module of any class that offers
// SaveProductDetails(int32_t), without this library depending on it.
template <class Module>
class OwnedDataTableModule : public DataTableModule {
public:
    explicit OwnedDataTableModule(std::unique_ptr<Module> module) : module_(std::move(module)) {}
    void SaveProductDetails(int32_t productId) override { module_->SaveProductDetails(productId); }
    Module& Get() const { return *module_; }

private:
    std::unique_ptr<Module> module_;
};

// The look the main window runs in; decides the link colour and the group
// boxes' style.
enum class LookKind { Standard, Flat, UltraFlat, Office11 };

// The message of the start-up connection check.
inline constexpr const char* InternetRequiredText = "This application requires an Internet connection.";
// Milliseconds the connection check waits for one connection.
inline constexpr int ConnectTimeoutMs = 3000;

} // namespace appdata

// What the module is built with. Everything has a default for the running
// program; tests replace what would need a display, a network or the
// user's own files.
struct TApplicationDataOptions {
    // Command-line parameters without the program name; unset: the process's.
    std::optional<QStringList> parameters;
    // Default: message boxes.
    std::shared_ptr<appdata::Prompter> prompter;
    // Default: a TCP connect.
    std::shared_ptr<appdata::ConnectionProbe> probe;
    // Default: the process-wide factory. Must outlive the module.
    session::TransportFactory* transportFactory = nullptr;
    // Makes the data-table module at creation; unset: none (product saves
    // then store the product alone).
    std::function<std::unique_ptr<appdata::DataTableModule>(TApplicationData&)> createDataTables;
    // The main window's saved look, applied during creation.
    std::function<void(TApplicationData&)> applyLook;
    // Printing set-up, run once the connection is known good, and its end
    // (first thing at destruction, while the settings are still there).
    std::function<void(TApplicationData&)> initializePrinting;
    std::function<void(TApplicationData&)> finalizePrinting;
    // The settings' registry file; empty: the user's own.
    QString registryRoot;
    // Default: the installation's production host.
    std::optional<std::string> productionServerHost;
    // Whether plain http may go to another computer; default: the
    // installation's "allow-plain-http" setting.
    std::optional<bool> allowPlainHttp;
    // Default: the running program's folder.
    std::optional<std::string> programFolder;
};

// The application data module: the one object through which the windows
// reach the server, the settings and the caches that last for a run. It
// chooses the server location, checks the connection at start, owns the
// session manager, the settings, the data-table module and the lazily built
// caches, and wraps the common remote operations.
//
// Every remote operation takes the session's channel and message, makes the
// proxy, asks the session manager for the session id (which may log the
// user in) and makes one call, all with the wait cursor shown; remote
// errors pass to the caller unchanged. User-interface thread only.
class TApplicationData : public QObject {
    Q_OBJECT

public:
    // Runs the creation sequence: data-table module, command line, look,
    // connection check, printing. Raises what that sequence raises; the
    // wait cursor is released in any case.
    explicit TApplicationData(TApplicationDataOptions options = {}, QObject* owner = nullptr);
    // Ends printing, logs off (errors ignored), frees the members; freeing
    // the settings writes them to the registry.
    ~TApplicationData() override;

    // ---- Start and command line

    // Calls ParseParameter for parameters 1 to ParamCount.
    void ParseCommandLine();
    // Sets NoInternetCheck when parameter `index` is "/NoInternetCheck" in
    // any letter case.
    void ParseParameter(int index);
    int ParamCount() const { return int(parameters_.size()); }
    // Parameter 1 to ParamCount; empty outside that range.
    QString ParamStr(int index) const;
    bool NoInternetCheck() const { return noInternetCheck_; }
    // The result of the start-up check; read by the main window.
    bool ConnectionOk() const { return connectionOk_; }
    // True at once with NoInternetCheck; otherwise CanReachServer until it
    // succeeds or the user answers Abort.
    bool CheckInternetConnection();
    // One connection attempt to the server in use (ConnectionCheckTarget);
    // a local service library needs none.
    bool CanReachServer();
    // Why the command line's location was refused; empty when it was not.
    const QString& LocationRefusal() const { return locationRefusal_; }

    // ---- Lazily built members

    // Built on first use with the location of the command line, fixed for
    // the run, and bound to SessionManagerBeforeSession.
    session::TzrSessionManager& GetSessionManager();
    // The remote-call context on the session manager, for the trees, the
    // attribute structure and the forms.
    session::RemoteContext& GetRemoteContext();
    TqlbSettings& GetSettings();
    // Empty until RefreshCategories.
    TkvoCategoryList& GetCategories();
    TpvxVehicleList& GetVehicleList();
    // The data-table module; null when none was made.
    appdata::DataTableModule* GetDataAbstractData() const { return dataTables_.get(); }
    // The module itself when it was made as OwnedDataTableModule<Module>.
    template <class Module>
    Module* GetDataAbstractDataAs() const
    {
        auto* owned = dynamic_cast<appdata::OwnedDataTableModule<Module>*>(dataTables_.get());
        return owned ? &owned->Get() : nullptr;
    }
    appdata::Prompter& GetPrompter() const { return *prompter_; }

    // ---- Login seam: the login module logs a user in when a remote call
    // finds nobody logged in.

    using BeforeSessionHandler = std::function<void(TApplicationData& data)>;
    void SetBeforeSessionHandler(BeforeSessionHandler handler) { beforeSession_ = std::move(handler); }
    // The session manager's before-session event: nothing while a user is
    // logged in, else the handler.
    void SessionManagerBeforeSession(session::TzrSessionManager& sender);
    // The handler with the wait cursor; true when a user is logged in.
    bool Login();
    // Forgets the session manufacturer and the list of all manufacturers,
    // so that the next GetManufacturer and GetAllManufacturers fetch those
    // of the user logged in now. References to them become invalid.
    void DropManufacturer();
    // Whether the cached manufacturer is that of the user logged in now.
    bool HasCurrentManufacturer() const;

    // ---- Folders, each with one trailing "/"

    // The user's data folder below "Local AppData" (else an existing
    // "AppData"), created; never the program's folder.
    QString GetDataFolder() const;
    // The "CommonFolder" setting (default the data folder); the program's
    // folder and folders where programs are installed are replaced by the
    // data folder. Created.
    QString GetCommonFolder();
    // Whether a path lies where programs are installed, so that the user
    // cannot write there.
    static bool IsUnderProgramFiles(const QString& path);
    // The shared folder of skins and dictionaries; not created.
    static QString GetCommonFilesFolder();

    // ---- Printing, set up by its own code

    // Runs the printing set-up; FinalizePrinting runs its end only after it.
    void InitializePrinting();
    void FinalizePrinting();

    // ---- Remote operations and caches

    // The session manufacturer, fetched once per session: a new login (a
    // switch of user among them) fetches it again, into the same object.
    // Raises AppDataError when the server sends none. Owned here; valid
    // until DropManufacturer.
    zrProductManufacturer& GetManufacturer();
    // Fetches the session manufacturer unless the current session's is
    // cached; raises what the fetch raises.
    void FetchManufacturer();
    // Stores the manufacturer; then the cache takes a copy. Always true.
    bool SetManufacturer(const zrProductManufacturer& manufacturer);
    // The cache takes a copy; nothing is sent.
    void SelectManufacturer(const zrProductManufacturer& manufacturer);
    // The cached manufacturer's details as stored now, which another
    // editor may have changed since they were fetched: the cache and the
    // list of all manufacturers take them. Raises what the fetch raises.
    zrProductManufacturer& RefreshManufacturer();
    // Fetched once; no answer counts as an empty list. Owned here.
    zrProductManufacturer2Array& GetAllManufacturers();
    // The list as fetched, or null; never calls the server.
    const zrProductManufacturer2Array* LoadedAllManufacturers() const { return allManufacturers_.get(); }
    zrSizeTypeArray& GetSizeTypes();
    // Reloads the whole category tree.
    void RefreshCategories();
    // The name of the category with that id in the loaded tree; `name` is
    // left as the caller set it when no category has the id.
    void GetCategoryName(int32_t categoryId, QString& name);

    // Replaces Products with the session manufacturer's products of the
    // category; a negative id leaves none and sends nothing. A failed load
    // keeps the list there was.
    void LoadManufacturerProducts(int32_t categoryId);
    // The session manufacturer's products of the category (an empty list
    // when the server sends none), without touching Products.
    std::unique_ptr<zrProduct13Array> FetchManufacturerProducts(int32_t categoryId);
    // Replaces Products; references into the old list become invalid.
    void SetProducts(std::unique_ptr<zrProduct13Array> products);
    // Replaces ProductVehicles with the product's vehicles.
    void LoadProductVehicles(int32_t productId);
    // Null when nothing is loaded (never loaded, negative id, failed load).
    // Owned here; the main window reads and edits them in place.
    zrProduct13Array* Products() const { return products_.get(); }
    zrVehicleArray* ProductVehicles() const { return productVehicles_.get(); }

    // The product, or null when the server has none with that id.
    std::unique_ptr<zrProduct10> GetProduct(int32_t productId);
    // Adds the product (ProductID -1, which then takes the new id) or
    // updates it, with its picture and instructions (either may be null),
    // then has the data-table module send its detail tables. `stored` runs
    // once the server has stored the product itself, before the tables go,
    // so that a caller knows what is no longer pending when a later step fails.
    void SaveProduct(zrProduct13& product, const remoting::BinaryStream* picture,
                     const remoting::BinaryStream* instructions, const std::function<void()>& stored = {});
    // The two steps of SaveProduct on their own: the product itself (a new
    // one takes its id), then the data-table module's detail tables.
    void StoreProductRecord(zrProduct13& product, const remoting::BinaryStream* picture,
                            const remoting::BinaryStream* instructions);
    void SaveProductDetails(int32_t productId);
    // A copy of the session manufacturer's product with that part number,
    // or null.
    std::unique_ptr<zrProduct5> FindProductByPartNumber(const QString& partNumber);
    // Fetches the document and writes it to folder/fileName, creating the
    // folder. True only when the file was written; a name that is not a
    // plain file name is not asked for.
    bool DownloadDocument(zrDocumentType documentType, const QString& fileName, const QString& folder);
    // Replaces the list with the vehicle-product pair's solution group ids,
    // as decimal text in the order received; without an answer the list
    // stays as it was.
    void GetVehicleProductGroups(int32_t vehicleId, int32_t productId, QStringList& list);
    void ClearVehicleProductGroups(const zrVehicleProductArray& vehicleProducts);
    void RemoveVehicleProducts(const zrVehicleProductArray& vehicleProducts);
    void AddVehicleProductGroups(const zrVehicleProductGroup2Array& groups);
    void AddVehicleProductsByProduct(int32_t productId, const zrProduct5Array& products);
    // Adds or updates the session manufacturer's products by part number;
    // product i changes only the fields that entry i of `fields` names
    // (wire names separated by commas), so an existing product keeps the
    // rest. `products` is replaced by the server's answer (may become
    // null). Returns how many products were added.
    int AddUpdateProductsByPart(const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products);
    // The session manufacturer's products listed in any of the categories,
    // each once; an empty array when the server sends none.
    std::unique_ptr<zrProduct5Array> GetManufacturerProductsByCategories(const zrIntegerArray& categoryIds);
    void DeleteProduct(int32_t productId);
    // One call for all of them; true when the server says they are deleted.
    bool DeleteProducts(const zrIntegerArray& productIds);

    // ---- Attribute structure and its cache file

    attributes::TzrAttributeStructure& GetAttributeStructure();
    // From the cache when current, else from the server; once per run.
    void LoadAttributeStructure();
    bool LoadAttributeCache();
    bool LoadStructureCache(attributes::TzrAttributeStructure& structure, const std::string& name);
    void SaveStructureCache(const attributes::TzrAttributeStructure& structure, const std::string& name);
    void SaveAttributeCache();
    // UTF-8 texts: group names each followed by "\", outermost first.
    std::string GetGroupPath(int32_t groupId, const std::string& path);
    std::string GetAttributePath(int32_t attributeId);

    // ---- Shared look and grid helpers

    void SetLookKind(appdata::LookKind kind) { lookKind_ = kind; }
    appdata::LookKind GetLookKind() const { return lookKind_; }
    // Dark blue in the Office 11 look, else pure blue.
    QColor GetLinkColor() const;
    // Every group box below the control follows the look.
    void ApplyGroupBoxStyle(QWidget& control) const;
    // Expands the groups down to the first data row and selects it.
    static void FocusFirstRecord(QTreeView& view);
    // True when some shown row can be expanded (Expand) or collapsed.
    static bool CanExpandOrCollapse(const QTreeView& view, bool Expand);
    // The support mail's body for a mailto link, percent-encoded (line
    // breaks as "%0D%0A").
    static void BuildSupportMailBody(QString& body);

    // Arial 10 bold: the font workbook output measures text with.
    static QFont MeasureFont();
    // Width of the text in MeasureFont; 0 without a GUI application.
    static qreal MeasureTextWidth(const QString& text);

private:
    void UpdateListedManufacturer(const zrProductManufacturer& manufacturer);
    void DataModuleCreate();
    void DataModuleDestroy() noexcept;
    attributes::AttributeStructureLoader& AttributeLoader();
    std::string ProgramFolder() const;
    std::string ProductionHost() const;

    TApplicationDataOptions options_;
    std::shared_ptr<appdata::Prompter> prompter_;
    std::shared_ptr<appdata::ConnectionProbe> probe_;
    session::TransportFactory* factory_;
    QStringList parameters_;
    bool noInternetCheck_ = false;
    bool connectionOk_ = false;
    bool printingInitialized_ = false;
    QString locationRefusal_;
    appdata::LookKind lookKind_ = appdata::LookKind::Standard;
    BeforeSessionHandler beforeSession_;

    std::unique_ptr<appdata::DataTableModule> dataTables_;
    std::unique_ptr<session::TzrSessionManager> sessionManager_;
    std::unique_ptr<session::SessionRemoteContext> remoteContext_;
    std::unique_ptr<TqlbSettings> settings_;
    std::unique_ptr<TkvoCategoryList> categories_;
    std::unique_ptr<TpvxVehicleList> vehicleList_;
    std::unique_ptr<attributes::TqlbCacheSettings> cacheSettings_;
    std::unique_ptr<attributes::AttributeStructureLoader> attributeLoader_;
    std::unique_ptr<zrProductManufacturer> manufacturer_;
    std::string manufacturerUser_; // the user manufacturer_ belongs to
    std::unique_ptr<zrProductManufacturer2Array> allManufacturers_;
    std::unique_ptr<zrSizeTypeArray> sizeTypes_;
    std::unique_ptr<zrProduct13Array> products_;
    std::unique_ptr<zrVehicleArray> productVehicles_;
};

// The module of the running program while it exists, else null.
TApplicationData* ApplicationData();
