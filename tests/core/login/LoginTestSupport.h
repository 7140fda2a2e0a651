/*
 * Runs the login logic against a scripted session and recorded message boxes, with real settings
 * kept in a temporary registry file. A test sets the session's passwords and flags, drives the
 * logic, then compares the recorded calls, the shown messages and what the registry file holds.
 * The settings store and the logic are made as a pair by MakeSettings, and the logic, which works
 * on the store, is destroyed first. The cipher key has to be set before a password is enciphered
 * and stays set until both are gone.
 */
#pragma once

#include "controls/MessageBoxes.h"
#include "login/LoginLogic.h"
#include "login/LoginSession.h"
#include "settings/Settings.h"
#include "util/RegistryStore.h"
#include "util/StringCipher.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Readable test output.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace login_test {

inline constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";
inline constexpr const char* CipherKey = "login-test-cipher-key";

// A session that follows a script and records what it was asked.
class FakeSession : public ILoginSession {
public:
    bool LoggedIn() const override { return loggedIn; }
    bool CanEdit() const override { return canEdit; }
    std::string Username() const override { return username; }
    std::string Password() const override { return password; }

    void Login(const std::string& applicationId, const std::string& user, const std::string& pw) override
    {
        // Recorded before the checks, so refused attempts are in the list too: editor with ed-pw
        // gives "Login editor/ed-pw".
        calls.push_back("Login " + user + "/" + pw);
        lastApplicationId = applicationId;
        if (unreachable)
            throw std::runtime_error("Could not connect to the server");
        const auto known = passwords.find(user);
        if (known == passwords.end() || known->second != pw)
            throw std::runtime_error("Invalid login for user " + user);
        // Reached only past both throws, so a failed login leaves the earlier user, rights and
        // session count as they were.
        loggedIn = true;
        // With the default script, viewer logs in but gets canEdit false, since it has a password
        // and is not among the editors.
        canEdit = editors.count(user) > 0;
        username = user;
        password = pw;
        // LostUser() is empty from here on, though lostUser itself keeps its text.
        sessionLost = false;
        ++sessions;
    }

    bool SessionLost() const override { return sessionLost; }
    std::string LostUser() const override { return sessionLost ? lostUser : std::string(); }

    void Logout() override
    {
        calls.push_back("Logout");
        // Without a session the call is recorded and nothing else happens, even when logoutFails
        // is set.
        if (!loggedIn)
            return;
        // Thrown before the state is cleared, so after a failed logout the user still counts as
        // logged in.
        if (logoutFails)
            throw std::runtime_error("Log-off failed");
        loggedIn = false;
        canEdit = false;
        username.clear();
        password.clear();
    }

    // Drops the login whatever the flags say: unlike Logout it neither throws nor looks at
    // loggedIn first.
    void Forget() override
    {
        calls.push_back("Forget");
        loggedIn = false;
        canEdit = false;
        username.clear();
        password.clear();
    }

    // The script.
    std::map<std::string, std::string> passwords{{"editor", "ed-pw"}, {"viewer", "vw-pw"}, {"admin", "ad-pw"}};
    std::set<std::string> editors{"editor", "admin"};
    bool unreachable = false;
    bool logoutFails = false;
    bool sessionLost = false;
    std::string lostUser;

    // The state and the record.
    bool loggedIn = false;
    bool canEdit = false;
    std::string username;
    std::string password;
    std::string lastApplicationId;
    int sessions = 0;
    std::vector<std::string> calls;
};

// Message boxes answered by the test.
class FakeMessages : public IMessageBoxes {
public:
    void ShowMessage(TMessageKind kind, const QString& text) override { shown.emplace_back(kind, text); }
    std::vector<std::pair<TMessageKind, QString>> shown;
};

// A temporary registry file with the program's settings store on it, the
// cipher key of the installation, a scripted session and the logic on them.
class LoginFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetStringCipherKey(CipherKey);
        MakeSettings();
    }
    void TearDown() override
    {
        logic.reset();
        settings.reset();
        ClearStringCipherKey();
    }

    QString RegistryFile() const { return dir.filePath(QStringLiteral("registry.ini")); }

    // The store as a new run makes it (the previous one saved).
    void MakeSettings()
    {
        // Both old objects go before the new store is made. Assigning over the old store would
        // construct the new one while the old one still had to save.
        logic.reset();
        settings.reset();
        settings = std::make_unique<TqlbSettings>();
        settings->SetRootKey(RegistryFile());
        settings->SetKeyPath(ProgramRegistryKey());
        logic = std::make_unique<TLoginLogic>(session, *settings, messages, ApplicationGuid, [this] {
            ++fetches;
            if (fetchFails)
                throw std::runtime_error("No manufacturer for this session");
        });
        // Runs after each rebuild, from SetUp on, so a derived fixture can replace whatever still
        // points at the previous logic.
        LogicMade();
    }

    // For what the test builds on the logic.
    virtual void LogicMade() {}

    // Writes what the last run left behind.
    void StoreLastLogin(const QString& user, const QString& storedPassword)
    {
        // The running store would save its own values over these.
        logic.reset();
        settings.reset();
        RegistryStore reg(RegistryFile());
        ASSERT_TRUE(reg.openKey(ProgramRegistryKey(), true));
        reg.writeString(QStringLiteral("LastUser"), user);
        reg.writeString(QStringLiteral("LastPassword"), storedPassword);
        reg.closeKey();
        MakeSettings();
    }

    // The running store stays alive here, unlike in StoreLastLogin. The password is written as
    // given, so a caller that wants it enciphered passes it through Enciphered first.
    void StoreUser(const QString& user, const QString& storedPassword, bool savePassword)
    {
        RegistryStore reg(RegistryFile());
        ASSERT_TRUE(reg.openKey(UserRegistryKey(user), true));
        reg.writeString(QStringLiteral("Password"), storedPassword);
        reg.writeBool(QStringLiteral("SavePassword"), savePassword);
        reg.closeKey();
    }

    static QString Enciphered(const QString& password)
    {
        return QString::fromStdString(EncryptString(password.toStdString()));
    }

    // `key` is a key path or a key's level names.
    template <class Key>
    QString StoredString(const Key& key, const QString& name) const
    {
        RegistryStore reg(RegistryFile());
        if (!reg.openKey(key, false) || !reg.valueExists(name))
            return QStringLiteral("<none>");
        return reg.readString(name);
    }

    QByteArray RegistryBytes() const
    {
        QFile file(RegistryFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    FakeSession session;
    FakeMessages messages;
    int fetches = 0;
    bool fetchFails = false;
    // Members are destroyed in reverse order, so the logic goes before the settings, and both
    // before the session, messages and directory above.
    std::unique_ptr<TqlbSettings> settings;
    std::unique_ptr<TLoginLogic> logic;
};

} // namespace login_test
