#pragma once

#include "session/TzrSessionManager.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class ILoginSession;
class IMessageBoxes;
class TqlbSettings;

// The device tokens of the users, each kept enciphered beside the user's
// saved password (value "DeviceToken" of the key "Users\" + user name),
// under the installation's key; without a key none is kept.
class TStoredDeviceTokens : public session::IDeviceTokens {
public:
    explicit TStoredDeviceTokens(TqlbSettings& settings) : settings_(settings) {}
    std::string Token(const std::string& userName) override;
    void Keep(const std::string& userName, const std::string& token) override;

private:
    TqlbSettings& settings_;
};

// The entry the login dialog sends the user back to.
enum class TLoginField { None, UserName, Password };

// What is stored for one user below "Users\" + user name.
struct TUserSettings {
    QString Password; // deciphered; empty when not saved
    bool SavePassword = true;
};

// What the login dialog shows first.
struct TInitialValues {
    QStringList Users;  // the stored users, sorted without regard to case
    QString UserName;   // the last user; empty when none
    TUserSettings Values; // that user's values, with the last password when there is one
};

// The decisions of the login, without a display: the stored last login and
// per-user values, checking the entries, logging a user in with the edit
// right confirmed, and what a successful login stores.
//
// Stored values: the settings "LastUser" and "LastPassword" (written when
// the settings store is saved) and, per user, the values "Password" and
// "SavePassword" of the key "Users\" + user name (written at once), in the
// registry file of the settings store. Passwords are always stored
// enciphered with EncryptString under the installation's key; without a
// key no password is stored at all.
class TLoginLogic {
public:
    // Fetches the session manufacturer; raises when it cannot.
    using FetchManufacturer = std::function<void()>;

    // Logins through `session` keep their device tokens in `settings`.
    TLoginLogic(ILoginSession& session, TqlbSettings& settings, IMessageBoxes& messages, std::string applicationId,
                FetchManufacturer fetchManufacturer);
    ~TLoginLogic();
    TLoginLogic(const TLoginLogic&) = delete;
    TLoginLogic& operator=(const TLoginLogic&) = delete;

    ILoginSession& Session() const { return session_; }
    IMessageBoxes& Messages() const { return messages_; }
    TqlbSettings& Settings() const { return settings_; }
    const std::string& ApplicationId() const { return applicationId_; }
    void FetchManufacturerNow() const;

    // "LastUser" without surrounding blanks.
    QString LastUser() const;
    // "LastPassword" (without surrounding blanks) deciphered; nothing when
    // it cannot be deciphered, and then the stored value is removed.
    QString LastPassword() const;

    // The stored user names; creates the "Users\" key when missing.
    QStringList LoadUsers() const;
    // The values stored for the user named exactly so (blanks kept);
    // an empty password and a checked box when there are none. A password
    // that cannot be deciphered is no password: it is removed, and the
    // user types it.
    TUserSettings LoadUserSettings(const QString& userName) const;
    TInitialValues LoadInitialValues() const;

    // Tells the user what is missing and names the entry to go back to;
    // None when both are filled.
    TLoginField ValidateInput(const QString& userName, const QString& password) const;
    // Logs off whoever is logged in, then logs the user in (the name
    // without surrounding blanks, the password exactly as typed) and
    // fetches the session
    // manufacturer. False (with focus naming the entry, if any) when an
    // entry is missing or the user lacks the edit right, after telling the
    // user. Errors of the login and the fetch are raised, after a log-off
    // when the fetch failed.
    bool DoLogin(const QString& userName, const QString& password, TLoginField& focus) const;
    // The OK button: DoLogin, then the last login and the user's values are
    // stored. True when the dialog may close with OK. The last password is
    // kept only when savePassword is checked.
    bool Accept(const QString& userName, const QString& password, bool savePassword, TLoginField& focus) const;
    // "Password" (enciphered as typed, or empty when not to be saved) and
    // "SavePassword" for the user name without surrounding blanks.
    void SaveUserSettings(const QString& userName, const QString& password, bool savePassword) const;

    // The password as stored: enciphered, or empty when no key is configured.
    static QString Encipher(const QString& password);
    // The plain password, or nothing when `stored` is not a cipher text of
    // this installation's key.
    static QString Decipher(const QString& stored);

private:
    // A stored value that is there but deciphers to nothing under a key.
    static bool IsUndecipherable(const QString& stored, const QString& plain);

    ILoginSession& session_;
    TqlbSettings& settings_;
    IMessageBoxes& messages_;
    std::string applicationId_;
    FetchManufacturer fetchManufacturer_;
    TStoredDeviceTokens deviceTokens_;
};

// The texts the user sees.
namespace login_text {
inline constexpr const char* NoUserName = "You must specify a valid user name for login.";
inline constexpr const char* NoPassword = "You must specify a valid password for login.";
// "The user " + name + NoRightsEnd
inline constexpr const char* NoRightsStart = "The user ";
inline constexpr const char* NoRightsEnd = " does not have the necessary rights to use this application.";
} // namespace login_text
