// The login against the real server and its demo users: the automatic login
// that a remote call sets off, the dialog's login with the server's own
// refusal, and the switch to another user.
#include "LoginTestSupport.h"

#include "AddressedClient.h"
#include "HeldLogins.h"
#include "ServerProcess.h"
#include "StorageFaults.h"

#include "login/LoginForm.h"
#include "login/LoginManager.h"
#include "settings/ProgramSettings.h"
#include "session/SessionRemoteContext.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"
#include "util/RegistryHelpers.h"

#include "contracts.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <httplib.h>

#include <sstream>

using namespace login_test;

namespace {

struct ContractsEnvironment : testing::Environment {
    void SetUp() override { contracts::initialize(); }
    void TearDown() override { contracts::finalize(); }
};
// Registered while the program's globals are initialised, before the tests run. GoogleTest owns
// the object and deletes it, so the pointer is never used again.
[[maybe_unused]] testing::Environment* const contractsEnvironment =
    testing::AddGlobalTestEnvironment(new ContractsEnvironment);

// Wires the real client parts to one server process that the suite's tests share. A remote call
// through context reaches the manager, the attached login tries the stored user through logic and
// session, and falls back to the dialog function, which each test can replace.
class ServerLoginTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        // The pointer is cleared as well, so a later run of the suite in the same process starts
        // from null.
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetStringCipherKey(CipherKey);
        manager.SetLocation(server->url());
        store.SetRootKey(dir.filePath(QStringLiteral("registry.ini")));
        store.SetKeyPath(ProgramRegistryKey());
        // Connects the automatic login to the session manager, so that a remote call made while
        // logged out can start it.
        login.Attach(manager);
        // The server outlives the single test, so its record of calls is emptied before each one.
        Hook("/_test/reset");
    }
    void TearDown() override
    {
        // Some tests point the manager at a server of their own, which is destroyed with the test
        // body. A logout that fails for that reason must not fail the test or keep the cipher key
        // from being cleared.
        try {
            manager.Logout();
        } catch (...) {
        }
        ClearStringCipherKey();
    }

    static std::string Hook(const std::string& path)
    {
        // Speaks to the shared server even when a test has moved the manager to another one. A
        // request that gets no response gives an empty string, which Calls() turns into an empty
        // list.
        httplib::Client http("127.0.0.1", server->port());
        auto res = path == "/_test/calls" ? http.Get(path) : http.Post(path, std::string(), "text/plain");
        return res ? res->body : std::string();
    }

    // The operations the server saw since the last reset, with " fault"
    // after failed ones.
    static std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        std::istringstream lines(Hook("/_test/calls"));
        for (std::string line; std::getline(lines, line);) {
            // Keeps the text up to the first space and puts the six characters of " fault" back if
            // the line ended in them: "Op detail fault" becomes "Op fault", and "Op detail"
            // becomes "Op". A line without a space is kept whole.
            const bool fault = line.size() >= 6 && line.compare(line.size() - 6, 6, " fault") == 0;
            out.push_back(line.substr(0, line.find(' ')) + (fault ? " fault" : ""));
        }
        return out;
    }

    // One remote call, the way every caller makes it.
    std::string SessionManufacturer()
    {
        // Lives until the function returns, so it spans the whole call, also when the call throws.
        session::WaitBracket wait(context);
        auto products = CozrProductServices::Create(context.message(), context.channel());
        std::unique_ptr<zrProductManufacturer> found;
        products->GetSessionManufacturer(context.sessionId(), found);
        return found ? found->Manufacturer() : "<none>";
    }

    void StoreLastLogin(const QString& user, const QString& password)
    {
        // Goes through the running store, so the login sees the values at once and no new store
        // has to be made. The password is enciphered here; callers pass it in plain text.
        settings::Write(store, settings::LastUser, user);
        settings::Write(store, settings::LastPassword, QString::fromStdString(EncryptString(password.toStdString())));
    }

    static ServerProcess* server;
    QTemporaryDir dir;
    session::TransportFactory factory{[] {
                                          auto message = std::make_unique<remoting::SoapMessage>();
                                          message->setSendUntyped(true);
                                          return message;
                                      },
                                      [] {
                                          // Built on first use and then shared by the factories of
                                          // all tests in this process, whereas the lambda above
                                          // makes a new message each time. The password is the one
                                          // ServerProcess declares for its envelope.
                                          static auto shared =
                                              std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
                                          return std::shared_ptr<remoting::Envelope>(shared);
                                      }};
    // From here on the order of the members matters: each is built from ones declared above it,
    // and destruction runs the other way round. Moving one up would hand it objects that do not
    // exist yet.
    session::TzrSessionManager manager{factory};
    session::SessionRemoteContext context{factory, manager};
    TSessionLogin session{manager};
    TqlbSettings store;
    FakeMessages messages;
    std::string fetched;
    // The fetch after a login is itself a remote call, so it shows up in Calls() as a manufacturer
    // call of its own.
    TLoginLogic logic{session, store, messages, ApplicationGuid, [this] { fetched = SessionManufacturer(); }};
    int dialogs = 0;
    // While this is empty the dialog counts as cancelled: the call is counted in dialogs and
    // answers false.
    std::function<bool()> dialog;
    TLoginManager login{logic,
                        [this] {
                            ++dialogs;
                            return dialog ? dialog() : false;
                        },
                        [this] { fetched.clear(); }};
};

ServerProcess* ServerLoginTest::server = nullptr;

// Spelled as Calls() returns them, so an operation that ended in a fault does not compare equal.
const std::string LoginCall = "zrUserServices.Login25";
const std::string LogoffCall = "zrUserServices.Logoff";
const std::string ManufacturerCall = "zrProductServices.GetSessionManufacturer";

} // namespace

TEST_F(ServerLoginTest, ARemoteCallWhileLoggedOutLogsTheStoredEditorIn)
{
    StoreLastLogin(QStringLiteral("editor"), QString::fromUtf8(ServerProcess::EditorPassword));
    EXPECT_EQ(SessionManufacturer(), "Northwind Audio");
    EXPECT_TRUE(manager.LoggedIn());
    EXPECT_EQ(manager.Username(), "editor");
    EXPECT_EQ(manager.ApplicationId(), ApplicationGuid);
    EXPECT_EQ(fetched, "Northwind Audio");
    EXPECT_EQ(dialogs, 0);
    // One call by the test leads to three on the server: the automatic login, the logic's fetch of
    // the manufacturer, and then the call the test asked for.
    EXPECT_EQ(Calls(), (std::vector<std::string>{LoginCall, ManufacturerCall, ManufacturerCall}));
}

TEST_F(ServerLoginTest, StoredUsersTheServerDoesNotAcceptEndAtTheDialog)
{
    const struct {
        const char* user;
        const char* password;
        // The viewer's password is right, so a session starts and is logged off again for want of
        // the edit right. The other two never get a session, so there is nothing to log off. A
        // refused login is not recorded as a fault.
        std::vector<std::string> calls;
    } rows[] = {
        {"viewer", ServerProcess::ViewerPassword, {LoginCall, LogoffCall}},
        {"editor", "not the password", {LoginCall}},
        {"nobody", "x", {LoginCall}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        // The rows share one fixture, so the server's record and the dialog count start afresh for
        // each; otherwise the second row would also see the viewer's calls.
        Hook("/_test/reset");
        dialogs = 0;
        StoreLastLogin(QString::fromUtf8(row.user), QString::fromUtf8(row.password));
        EXPECT_FALSE(login.Login());
        EXPECT_EQ(dialogs, 1);
        EXPECT_FALSE(manager.LoggedIn());
        EXPECT_EQ(Calls(), row.calls);
        // The attempt with stored data fails silently: the user gets the dialog, not a message
        // about a login he did not type.
        EXPECT_TRUE(messages.shown.empty());
        // Qt keeps override cursors on a stack and returns null only when it is empty, so a wait
        // cursor left behind by a failed login would show here.
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(ServerLoginTest, TheDialogShowsTheServersRefusalThenLogsIn)
{
    QString refusal;
    dialog = [this] { return ShowLoginForm(logic); };
    // ShowLoginForm does not return until the dialog closes, so the input is queued beforehand and
    // runs from the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // Delivers what is still queued for the new widgets before keys and clicks are sent to
        // them.
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(LoginForm, nullptr);
        auto* user = LoginForm->findChild<QComboBox*>(QStringLiteral("UserComboBox"));
        auto* password = LoginForm->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"));
        auto* ok = LoginForm->findChild<QPushButton*>(QStringLiteral("OkButton"));
        QTest::keyClicks(user->lineEdit(), QStringLiteral("editor"));
        QTest::keyClicks(password, QStringLiteral("wrong"));
        QTest::mouseClick(ok, Qt::LeftButton);
        // The click is handled before mouseClick returns, so a refusal is already recorded. The
        // check keeps back() from being called on an empty list.
        if (!messages.shown.empty())
            refusal = messages.shown.back().second;
        EXPECT_TRUE(LoginForm->isVisible());

        // Only the password is typed again; the user name has to survive the refusal for the
        // second click to succeed.
        password->clear();
        QTest::keyClicks(password, QString::fromUtf8(ServerProcess::EditorPassword));
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    EXPECT_TRUE(login.Login());
    EXPECT_EQ(refusal, QStringLiteral("Invalid login for user editor"));
    EXPECT_EQ(manager.Username(), "editor");
    EXPECT_EQ(fetched, "Northwind Audio");
    // No login was stored, so no automatic attempt comes first: the two logins are the wrong and
    // the right password, and only the second is followed by a fetch.
    EXPECT_EQ(Calls(), (std::vector<std::string>{LoginCall, LoginCall, ManufacturerCall}));

    // What the next start logs in with.
    store.Save();
    // A second store on the same file, so the values checked below come from what was saved and
    // not from the memory of the first.
    TqlbSettings nextRun;
    nextRun.SetRootKey(store.RootKey());
    nextRun.SetKeyPath(ProgramRegistryKey());
    EXPECT_EQ(settings::Read(nextRun, settings::LastUser), QStringLiteral("editor"));
    const QString stored = settings::Read(nextRun, settings::LastPassword);
    // Not stored as plain text, yet Decipher must give back exactly what was typed.
    EXPECT_NE(stored, QString::fromUtf8(ServerProcess::EditorPassword));
    EXPECT_EQ(TLoginLogic::Decipher(stored), QString::fromUtf8(ServerProcess::EditorPassword));
}

// A server that may not write its database cannot start a session: the
// dialog shows why in the server's words and stays open for another try.
TEST_F(ServerLoginTest, TheDialogShowsThatTheServersDatabaseIsReadOnly)
{
    // Declared before the server, so it is destroyed after it and the database's folder outlasts
    // the process using it.
    storage_faults::Folder folder;
    const std::string database = folder.file("catalogue.db");
    storage_faults::makeCatalogue(SERVER_EXECUTABLE, database);
    // The catalogue has to be made while the file can still be written. Permission bits do not
    // hold root back, which is why the server below is started without root rights.
    chmod(database.c_str(), 0444);
    ServerProcess readOnly(storage_faults::withoutRoot(SERVER_EXECUTABLE, folder), {{"database", database}});
    manager.SetLocation(readOnly.url());

    QString refusal;
    bool stayedOpen = false;
    dialog = [this] { return ShowLoginForm(logic); };
    QTimer::singleShot(0, [&] {
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(LoginForm, nullptr);
        QTest::keyClicks(LoginForm->findChild<QComboBox*>(QStringLiteral("UserComboBox"))->lineEdit(),
                         QStringLiteral("editor"));
        QTest::keyClicks(LoginForm->findChild<QLineEdit*>(QStringLiteral("PasswordEdit")),
                         QString::fromUtf8(ServerProcess::EditorPassword));
        QTest::mouseClick(LoginForm->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
        if (!messages.shown.empty())
            refusal = messages.shown.back().second;
        // Read before Cancel is clicked, since that click closes the form.
        stayedOpen = LoginForm->isVisible();
        // Without this the dialog would wait for input and login.Login() would not return.
        QTest::mouseClick(LoginForm->findChild<QPushButton*>(QStringLiteral("CancelButton")), Qt::LeftButton);
    });
    EXPECT_FALSE(login.Login());
    EXPECT_EQ(refusal.toStdString(),
              "An exception was raised on the server: The server's database is read-only: zrUserServices.Login25 "
              "was not completed and nothing of it was stored. Ask the server's administrator to make it writable.");
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(manager.LoggedIn());
}

TEST_F(ServerLoginTest, SwitchingUsersKeepsOrRestoresTheEditorsSession)
{
    // Logs in through the manager directly, so neither the dialog nor the stored login plays a
    // part in the starting state.
    ASSERT_TRUE(manager.Login(ApplicationGuid, "editor", ServerProcess::EditorPassword));
    const std::string editorSession = manager.LoginResult().SessionId();
    // Takes the login above out of the record, so that the lists below hold only what the switch
    // sends.
    Hook("/_test/reset");

    // Cancelled at once: the session stays, nothing is sent.
    dialog = [] { return false; };
    EXPECT_FALSE(login.SwitchUser());
    EXPECT_EQ(manager.LoginResult().SessionId(), editorSession);
    // The dialog comes before any logoff, so cancelling without a try costs the editor nothing.
    EXPECT_TRUE(Calls().empty());

    // A user without the edit right is tried, then the dialog is cancelled:
    // the editor is logged in again with a new session.
    dialog = [this] {
        TLoginField focus;
        // The server accepts the viewer, but Accept answers false because the edit right is
        // missing. By then the editor's session has already been given up.
        EXPECT_FALSE(logic.Accept(QStringLiteral("viewer"), QString::fromUtf8(ServerProcess::ViewerPassword), true,
                                  focus));
        return false;
    };
    EXPECT_FALSE(login.SwitchUser());
    EXPECT_TRUE(manager.LoggedIn());
    EXPECT_EQ(manager.Username(), "editor");
    EXPECT_NE(manager.LoginResult().SessionId(), editorSession);
    // In order: the editor's logoff, the viewer's login and logoff, and the editor's new login
    // once the dialog is cancelled.
    EXPECT_EQ(Calls(), (std::vector<std::string>{LogoffCall, LoginCall, LogoffCall, LoginCall}));
    // A real call shows that the restored session is usable, not just that the manager reports
    // one.
    EXPECT_EQ(SessionManufacturer(), "Northwind Audio");

    // Another editor: the cached manufacturer is dropped.
    fetched = "cached";
    dialog = [this] {
        TLoginField focus;
        return logic.Accept(QStringLiteral("admin"), QString::fromUtf8(ServerProcess::AdminPassword), true, focus);
    };
    EXPECT_TRUE(login.SwitchUser());
    EXPECT_EQ(manager.Username(), "admin");
    // Empty means that the login manager's last callback ran and that nothing was fetched again
    // after it.
    EXPECT_TRUE(fetched.empty());
}

// A server too busy with other logins to check this one: the dialog says
// so in the server's words, not that the password is wrong, and stays
// open for another try.
TEST_F(ServerLoginTest, TheDialogShowsThatTheServerIsBusyWithOtherLogins)
{
    // A server of its own with a single worker thread, so the shared one keeps its settings and
    // stays free for the other tests.
    ServerProcess busy(SERVER_EXECUTABLE, {{"worker-threads", "1"}, {"login-wait-seconds", "600"}});
    manager.SetLocation(busy.url());
    // Declared after busy, so it is destroyed first, while the server it refers to still exists.
    // It has to last until login.Login() has returned, or the login might get through.
    logins::HeldLogins held(busy);

    QString refusal;
    bool stayedOpen = false;
    dialog = [this] { return ShowLoginForm(logic); };
    QTimer::singleShot(0, [&] {
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(LoginForm, nullptr);
        QTest::keyClicks(LoginForm->findChild<QComboBox*>(QStringLiteral("UserComboBox"))->lineEdit(),
                         QStringLiteral("editor"));
        QTest::keyClicks(LoginForm->findChild<QLineEdit*>(QStringLiteral("PasswordEdit")),
                         QString::fromUtf8(ServerProcess::EditorPassword));
        QTest::mouseClick(LoginForm->findChild<QPushButton*>(QStringLiteral("OkButton")), Qt::LeftButton);
        if (!messages.shown.empty())
            refusal = messages.shown.back().second;
        // Taken before Cancel, which is needed here as well to end the dialog and let
        // login.Login() return.
        stayedOpen = LoginForm->isVisible();
        QTest::mouseClick(LoginForm->findChild<QPushButton*>(QStringLiteral("CancelButton")), Qt::LeftButton);
    });
    EXPECT_FALSE(login.Login());
    EXPECT_EQ(refusal.toStdString(),
              "An exception was raised on the server: The server is busy with other logins; try again in a moment.");
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(manager.LoggedIn());
}

// The device token the server hands the editor at login: kept enciphered
// with the user's settings, never in the login result; presented at the
// next login, where it lets the user in while his name is guessed at from
// everywhere and the server no longer counts his address as his; one
// forged, or another user's, is no token, and the login is told how long
// to wait, not that its password is wrong.
TEST_F(ServerLoginTest, TheEditorsDeviceTokenLetsItsUserInWhileHisNameIsGuessedAt)
{
    // This test moves the clock and collects failed logins, so it runs on its own server and
    // leaves the shared one untouched.
    ServerProcess own(SERVER_EXECUTABLE);
    logins::moveClock(own.port(), {});
    manager.SetLocation(own.url());
    // Reads the registry file afresh on each call. A missing key and a missing value both come
    // back as an empty string.
    const auto storedToken = [this](const char* user) {
        RegistryStore reg(store.RootKey());
        if (!reg.openKey(UserRegistryKey(QString::fromUtf8(user)), false))
            return QString();
        return RegReadString(reg, QStringLiteral("DeviceToken"), QString());
    };
    const auto storeToken = [this](const char* user, const QString& stored) {
        RegistryStore reg(store.RootKey());
        ASSERT_TRUE(reg.openKey(UserRegistryKey(QString::fromUtf8(user)), true));
        reg.writeString(QStringLiteral("DeviceToken"), stored);
        reg.closeKey();
    };
    // Turns the three outcomes into text the table below can compare: "in", "refused" when Accept
    // answers false, or the exception's message.
    const auto loginAs = [this](const char* user, const char* password) -> std::string {
        TLoginField focus;
        try {
            return logic.Accept(QString::fromUtf8(user), QString::fromUtf8(password), false, focus) ? "in"
                                                                                                     : "refused";
        } catch (const std::exception& e) {
            return e.what();
        }
    };

    // Both users log in once so that each has a stored token; the admin's serves later as the
    // wrong one for the editor.
    ASSERT_EQ(loginAs("admin", ServerProcess::AdminPassword), "in");
    ASSERT_EQ(loginAs("editor", ServerProcess::EditorPassword), "in");
    EXPECT_EQ(manager.LoginResult().AssocDistributorId(), "");
    const QString adminStored = storedToken("admin");
    const QString editorStored = storedToken("editor");
    const std::string editorToken = TLoginLogic::Decipher(editorStored).toStdString();
    // Must stop the test here, because the forged token is made by changing the last character,
    // and back() needs one.
    ASSERT_FALSE(editorToken.empty());
    EXPECT_FALSE(editorStored.contains(QString::fromStdString(editorToken))) << "kept enciphered";
    // Each login tried later has to start without a session, since the table compares LoggedIn()
    // with the outcome.
    manager.Logout();

    // A day later this address is one like any other to the server, and
    // the name is guessed at from ever new addresses.
    logins::moveClock(own.port(), std::chrono::hours(24));
    loopback::AddressedClient attacker(own.port());
    for (int i = 0; i < 20; ++i) {
        attacker.setFrom("127.0.6." + std::to_string(i + 1));
        try {
            // A guess may be refused with an empty result or turned away as one too many; the loop
            // does not fix where the change comes. Another kind of exception fails the test.
            EXPECT_TRUE(attacker.login("editor", "guess" + std::to_string(i)).empty());
        } catch (const remoting::UnregisteredServerError& e) {
            EXPECT_EQ(e.serverClassName(), "TooManyFailedLogins");
        }
    }

    std::string forged = editorToken;
    // Changes only the last character: a final 0 becomes 1, anything else becomes 0. The result
    // has the same length and is sure to differ from the real token.
    forged.back() = forged.back() == '0' ? '1' : '0';
    const std::string heldBack = "An exception was raised on the server: Too many failed logins for this user name "
                                 "lately; try again in 1 second.";
    // The password is right in each case, so the stored token alone decides between being let in
    // and being held back.
    struct Case {
        const char* why;
        QString stored; // the editor's token as the settings hold it
        std::string answer;
    };
    // In the order given: a login that gets in makes this address the
    // user's again.
    const Case cases[] = {
        {"a forged token", TLoginLogic::Encipher(QString::fromStdString(forged)), heldBack},
        {"the other user's token", adminStored, heldBack},
        {"none", QString(), heldBack},
        {"its own token", editorStored, "in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Overwrites what the previous round left. In the "none" case an empty value is written;
        // the entry is not removed.
        storeToken("editor", c.stored);
        EXPECT_EQ(loginAs("editor", ServerProcess::EditorPassword), c.answer);
        EXPECT_EQ(manager.LoggedIn(), c.answer == "in");
        if (c.answer == "in") {
            // A new one for the next login.
            const std::string renewed = TLoginLogic::Decipher(storedToken("editor")).toStdString();
            EXPECT_FALSE(renewed.empty());
            // The token is replaced at each login that presents it, so the one just used is not
            // what the settings hold afterwards.
            EXPECT_NE(renewed, editorToken);
            manager.Logout();
        }
    }
}
