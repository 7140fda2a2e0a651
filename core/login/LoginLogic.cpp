#include "LoginLogic.h"

#include "LoginSession.h"

#include "controls/MessageBoxes.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/RegistryHelpers.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"
#include "util/SystemFuncs.h"

#include <QDebug>

#include <optional>
#include <stdexcept>

namespace {

const QString PasswordValue = QStringLiteral("Password");
const QString SavePasswordValue = QStringLiteral("SavePassword");
const QString DeviceTokenValue = QStringLiteral("DeviceToken");

class TWait {
public:
    TWait() { BeginWait(); }
    ~TWait() { End(); }
    TWait(const TWait&) = delete;
    TWait& operator=(const TWait&) = delete;
    void End()
    {
        if (open_)
            EndWait();
        open_ = false;
    }

private:
    bool open_ = true;
};

void LogoutIgnoringErrors(ILoginSession& session)
{
    try {
        session.Logout();
    } catch (...) {
        // The user is told about what matters; a failed log-off is not it.
    }
}

// A login found unusable ends here even when its log-off does not get
// through: a dialog cancelled afterwards must not leave it logged in.
void EndRefusedLogin(ILoginSession& session)
{
    LogoutIgnoringErrors(session);
    if (session.LoggedIn())
        session.Forget();
}

} // namespace

std::string TStoredDeviceTokens::Token(const std::string& userName)
{
    try {
        RegistryStore reg(settings_.RootKey());
        if (!reg.openKey(UserRegistryKey(QString::fromStdString(userName)), false))
            return {};
        // One made under another key, or damaged, is no token: the server
        // hands a new one at this login.
        return TLoginLogic::Decipher(RegReadString(reg, DeviceTokenValue, QString())).toStdString();
    } catch (const RegistryError& e) {
        qWarning("Device token not read: %s", e.what());
        return {};
    }
}

void TStoredDeviceTokens::Keep(const std::string& userName, const std::string& token)
{
    // With the settings the login writes, in one write of the file. Should
    // it fail, the login itself succeeded; the next one from elsewhere is
    // only counted as any other.
    const QString enciphered = TLoginLogic::Encipher(QString::fromStdString(token));
    settings_.WriteKey(UserRegistryKey(QString::fromStdString(userName)),
                       [enciphered](RegistryStore& reg) { reg.writeString(DeviceTokenValue, enciphered); });
}

TLoginLogic::TLoginLogic(ILoginSession& session, TqlbSettings& settings, IMessageBoxes& messages,
                         std::string applicationId, FetchManufacturer fetchManufacturer)
    : session_(session), settings_(settings), messages_(messages), applicationId_(std::move(applicationId)),
      fetchManufacturer_(std::move(fetchManufacturer)), deviceTokens_(settings)
{
    session_.UseDeviceTokens(&deviceTokens_);
}

TLoginLogic::~TLoginLogic()
{
    session_.UseDeviceTokens(nullptr);
}

void TLoginLogic::FetchManufacturerNow() const
{
    if (fetchManufacturer_)
        fetchManufacturer_();
}

QString TLoginLogic::Encipher(const QString& password)
{
    if (password.isEmpty())
        return QString();
    try {
        return QString::fromStdString(EncryptString(password.toStdString()));
    } catch (const std::exception& e) {
        // Never a password in clear: without the cipher nothing is stored.
        qWarning("Password not stored: %s", e.what());
        return QString();
    }
}

QString TLoginLogic::Decipher(const QString& stored)
{
    return QString::fromStdString(DecryptString(stored.toStdString()));
}

QString TLoginLogic::LastUser() const
{
    return settings::Read(settings_, settings::LastUser).trimmed();
}

bool TLoginLogic::IsUndecipherable(const QString& stored, const QString& plain)
{
    // Without a key nothing can be told apart; the value waits for the key.
    return !stored.isEmpty() && plain.isEmpty() && HasStringCipherKey();
}

QString TLoginLogic::LastPassword() const
{
    const QString stored = settings::Read(settings_, settings::LastPassword).trimmed();
    const QString plain = Decipher(stored);
    // Another key or a damaged file: gone, so it is neither sent nor shown.
    if (IsUndecipherable(stored, plain))
        settings::Write(settings_, settings::LastPassword, QString());
    return plain;
}

QStringList TLoginLogic::LoadUsers() const
{
    TWait wait;
    QStringList users;
    try {
        RegistryStore reg(settings_.RootKey());
        if (reg.openKey(UsersRegistryKey(), true) || reg.openKey(UsersRegistryKey(), false)) {
            users = reg.keyNames();
            reg.closeKey();
        }
    } catch (const RegistryError& e) {
        qWarning("Stored users not listed: %s", e.what());
    }
    users.sort(Qt::CaseInsensitive);
    return users;
}

TUserSettings TLoginLogic::LoadUserSettings(const QString& userName) const
{
    TUserSettings values;
    if (userName.isEmpty())
        return values;
    TWait wait;
    RegistryStore reg(settings_.RootKey());
    if (!reg.openKey(UserRegistryKey(userName), false))
        return values;
    const QString stored = RegReadString(reg, PasswordValue, QString());
    values.Password = Decipher(stored);
    values.SavePassword = RegReadBool(reg, SavePasswordValue, true);
    if (IsUndecipherable(stored, values.Password)) {
        try {
            reg.writeString(PasswordValue, QString());
            reg.closeKey();
        } catch (const RegistryError& e) {
            qWarning("Undecipherable password not removed: %s", e.what());
        }
    }
    return values;
}

TInitialValues TLoginLogic::LoadInitialValues() const
{
    TInitialValues values;
    values.Users = LoadUsers();
    values.UserName = LastUser();
    values.Values = LoadUserSettings(values.UserName);
    const QString lastPassword = LastPassword();
    if (!lastPassword.isEmpty())
        values.Values.Password = lastPassword;
    return values;
}

TLoginField TLoginLogic::ValidateInput(const QString& userName, const QString& password) const
{
    if (userName.trimmed().isEmpty()) {
        messages_.ShowMessage(TMessageKind::Information, QString::fromUtf8(login_text::NoUserName));
        return TLoginField::UserName;
    }
    if (password.trimmed().isEmpty()) {
        messages_.ShowMessage(TMessageKind::Information, QString::fromUtf8(login_text::NoPassword));
        return TLoginField::Password;
    }
    return TLoginField::None;
}

bool TLoginLogic::DoLogin(const QString& userName, const QString& password, TLoginField& focus) const
{
    focus = ValidateInput(userName, password);
    if (focus != TLoginField::None)
        return false;
    const QString name = userName.trimmed();
    TWait wait;
    if (session_.LoggedIn())
        LogoutIgnoringErrors(session_);
    // The password exactly as typed: blanks may belong to it.
    session_.Login(applicationId_, name.toStdString(), password.toStdString());
    if (session_.CanEdit()) {
        try {
            FetchManufacturerNow();
        } catch (...) {
            EndRefusedLogin(session_);
            throw;
        }
        return true;
    }
    EndRefusedLogin(session_);
    wait.End();
    messages_.ShowMessage(TMessageKind::Error,
                          QString::fromUtf8(login_text::NoRightsStart) + name + QString::fromUtf8(login_text::NoRightsEnd));
    return false;
}

bool TLoginLogic::Accept(const QString& userName, const QString& password, bool savePassword,
                         TLoginField& focus) const
{
    if (!DoLogin(userName, password, focus))
        return false;
    TqlbSettings::Batch batch(settings_);
    settings::Write(settings_, settings::LastUser, userName.trimmed());
    // Unchecking "Save Password" must keep the password off the disk.
    settings::Write(settings_, settings::LastPassword, savePassword ? Encipher(password) : QString());
    SaveUserSettings(userName, password, savePassword);
    return true;
}

void TLoginLogic::SaveUserSettings(const QString& userName, const QString& password, bool savePassword) const
{
    TWait wait;
    // With the rest the login writes; should that fail, the login itself
    // succeeded and only the convenience is lost.
    const QString stored = savePassword ? Encipher(password) : QString();
    settings_.WriteKey(UserRegistryKey(userName.trimmed()), [stored, savePassword](RegistryStore& reg) {
        reg.writeString(PasswordValue, stored);
        reg.writeBool(SavePasswordValue, savePassword);
    });
}
