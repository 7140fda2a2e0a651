// The login's decisions without a display: the automatic login, the checks
// and the login of the dialog, the switch to another user, and what is
// stored (passwords only enciphered).
#include "LoginTestSupport.h"

#include "login/LoginManager.h"
#include "settings/ProgramSettings.h"

#include <QGuiApplication>

using namespace login_test;

namespace {

// Checks the login's decisions against the fixture's fake session, with a plain function standing
// in for the dialog. Join turns the recorded session calls into one text such as "Login
// viewer/vw-pw, Logout", so a single comparison covers the calls, their arguments and their order,
// and an empty text means nothing was called. The manager tests enter through TLoginManager and
// count dialogs and drops; the later ones call TLoginLogic directly and read the registry file
// back. Session, settings and counters live as long as a test, so loops reset what a row depends
// on, and MakeSettings imitates the next program start.
std::string Join(const std::vector<std::string>& calls)
{
    std::string out;
    for (const auto& call : calls)
        out += (out.empty() ? "" : ", ") + call;
    return out;
}

// Adds a manager on top of the fixture's logic, with both of its callbacks replaced by counters.
class LoginManagerTest : public LoginFixture {
protected:
    // Builds the manager over the current *logic and replaces an earlier one.
    void LogicMade() override
    {
        manager = std::make_unique<TLoginManager>(
            *logic,
            [this] {
                // Counted before the dialog function runs, so a dialog that raises or calls back
                // into the manager is counted too.
                ++dialogs;
                return dialog ? dialog() : false;
            },
            [this] { ++drops; });
    }

    std::unique_ptr<TLoginManager> manager;
    // What the user does in the dialog: true for a login that worked, false for cancelling. It is
    // looked up at each call, so a test can set it after the manager is made; left empty, it
    // counts as cancelled.
    std::function<bool()> dialog;
    int dialogs = 0;
    // Calls of the manager's second callback. The tests expect one when a different user has taken
    // over, and none when the same user stays.
    int drops = 0;
};

} // namespace

// The automatic login is tried when nobody is logged in and both a user name and a password that
// can be deciphered are stored. Whatever goes wrong after that leads to the dialog, without a
// message.
TEST_F(LoginManagerTest, AutomaticLoginDecisionTable)
{
    // Enciphers under a foreign key and then puts the fixture's key back. The key is global, so
    // without the second call the rows below would be enciphered under the wrong one as well.
    const QString wrongKeyCipher = [] {
        SetStringCipherKey("another installation's key");
        const QString text = Enciphered(QStringLiteral("ed-pw"));
        SetStringCipherKey(CipherKey);
        return text;
    }();
    // The fields up to logoutFails set the scene; those from calls on are what is expected
    // afterwards.
    struct Row {
        const char* name;
        bool loggedInBefore;
        QString lastUser;
        QString lastPassword; // as stored
        bool unreachable;
        bool fetchFails;
        bool logoutFails;
        std::string calls;
        bool dialog;
        bool loggedInAfter;
        // Counts attempts, not successes: "manufacturer fails" expects 1 although the fetch
        // raised. The rows that lack the edit right expect 0, as the right is checked before
        // fetching.
        int fetches;
    };
    // In each row the dialog is expected exactly when nobody is logged in afterwards. In "stored
    // with blanks", "  editor " and the padded cipher text still give "Login editor/ed-pw". When a
    // login turns out unusable it is followed by Logout, and if that fails by Forget, so that the
    // session still ends up with nobody in it.
    const Row rows[] = {
        {"someone logged in", true, "editor", Enciphered("ed-pw"), false, false, false, "", false, true, 0},
        {"first start", false, "", "", false, false, false, "", true, false, 0},
        {"user without password", false, "editor", "", false, false, false, "", true, false, 0},
        {"password without user", false, "", Enciphered("ed-pw"), false, false, false, "", true, false, 0},
        {"user of blanks", false, "   ", Enciphered("ed-pw"), false, false, false, "", true, false, 0},
        {"editor", false, "editor", Enciphered("ed-pw"), false, false, false, "Login editor/ed-pw", false, true, 1},
        {"stored with blanks", false, "  editor ", " " + Enciphered("ed-pw") + " ", false, false, false,
         "Login editor/ed-pw", false, true, 1},
        {"refused", false, "editor", Enciphered("wrong"), false, false, false, "Login editor/wrong", true, false, 0},
        {"unreachable", false, "editor", Enciphered("ed-pw"), true, false, false, "Login editor/ed-pw", true, false,
         0},
        {"no edit right", false, "viewer", Enciphered("vw-pw"), false, false, false, "Login viewer/vw-pw, Logout",
         true, false, 0},
        {"manufacturer fails", false, "editor", Enciphered("ed-pw"), false, true, false, "Login editor/ed-pw, Logout",
         true, false, 1},
        // The dialog then asks with nobody logged in: cancelling it must not start the program.
        {"manufacturer and log-off fail", false, "editor", Enciphered("ed-pw"), false, true, true,
         "Login editor/ed-pw, Logout, Forget", true, false, 1},
        {"no edit right, log-off fails", false, "viewer", Enciphered("vw-pw"), false, false, true,
         "Login viewer/vw-pw, Logout, Forget", true, false, 0},
        // Never sent: a cipher text is no password.
        {"enciphered under another key", false, "editor", wrongKeyCipher, false, false, false, "", true, false, 0},
        {"damaged", false, "editor", Enciphered("ed-pw").left(20), false, false, false, "", true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreLastLogin(row.lastUser, row.lastPassword);
        // Empties the function, so the dialog, where it is asked for, is cancelled and cannot
        // change the outcome of the row.
        dialog = nullptr;
        session = FakeSession();
        if (row.loggedInBefore) {
            // The fields are set directly because a call to Login would show up in the list of
            // calls, which this row expects to be empty.
            session.loggedIn = session.canEdit = true;
            session.username = "admin";
        }
        session.unreachable = row.unreachable;
        session.logoutFails = row.logoutFails;
        fetchFails = row.fetchFails;
        // The counters belong to the fixture and not to the session, so the fresh FakeSession does
        // not reset them.
        fetches = dialogs = 0;

        manager->SessionManagerBeforeSession();

        EXPECT_EQ(Join(session.calls), row.calls);
        EXPECT_EQ(dialogs, row.dialog ? 1 : 0);
        EXPECT_EQ(session.loggedIn, row.loggedInAfter);
        EXPECT_EQ(fetches, row.fetches);
        EXPECT_TRUE(messages.shown.empty()) << "the automatic login is silent";
        // Rows that expect no calls have sent no application id, so there is nothing to compare.
        if (!session.calls.empty()) {
            EXPECT_EQ(session.lastApplicationId, ApplicationGuid);
        }
    }
}

TEST_F(LoginManagerTest, AfterASessionTheServerWouldNotReviveTheDialogAsks)
{
    StoreLastLogin(QStringLiteral("editor"), Enciphered(QStringLiteral("ed-pw")));
    // The stored login is valid and would work, so the empty call list below shows that the lost
    // session alone kept it from being tried.
    session.sessionLost = true;
    manager->SessionManagerBeforeSession();
    EXPECT_TRUE(session.calls.empty()) << "no automatic login with the refused credentials";
    EXPECT_EQ(dialogs, 1);

    // Once someone logged in again, the next start is automatic as before.
    session.sessionLost = false;
    // Nothing but the flag has changed since the first call, and the same stored login is now used
    // without asking. The dialog count stays at 1.
    manager->SessionManagerBeforeSession();
    EXPECT_EQ(Join(session.calls), "Login editor/ed-pw");
    EXPECT_EQ(dialogs, 1);
}

// After a lost session the dialog can bring in someone else. The call that was under way belongs
// to the former user, so the manager reports the change, calls its second callback and raises
// TUserChangedError, which keeps the call from going on under the new user.
TEST_F(LoginManagerTest, AnotherUserLoggingInAfterALostSessionStopsTheCallUnderWay)
{
    int changes = 0;
    manager->SetUserChangedHandler([&changes] { ++changes; });
    const struct {
        const char* user;
        const char* password;
        bool changed;
    } rows[] = {
        {"editor", "ed-pw", false},
        {"EDITOR", "ed-pw", false}, // the server knows names in any letter case
        {"admin", "ad-pw", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        session = FakeSession();
        // The fake compares names exactly, so a server that ignores letter case is imitated by
        // giving "EDITOR" a password and the edit right of its own.
        session.passwords["EDITOR"] = "ed-pw";
        session.editors.insert("EDITOR");
        session.sessionLost = true;
        // The name the new login is measured against: "EDITOR" counts as the same user, "admin"
        // does not.
        session.lostUser = "editor";
        changes = drops = 0;
        dialog = [this, row] {
            TLoginField focus;
            return logic->Accept(QString::fromUtf8(row.user), QString::fromUtf8(row.password), true, focus);
        };
        if (row.changed)
            EXPECT_THROW(manager->SessionManagerBeforeSession(), TUserChangedError);
        else
            EXPECT_NO_THROW(manager->SessionManagerBeforeSession());
        // Holds for the raising row too: the error comes after the login, and the new user stays
        // logged in.
        EXPECT_EQ(session.username, row.user);
        EXPECT_EQ(changes, row.changed ? 1 : 0);
        EXPECT_EQ(drops, row.changed ? 1 : 0);
    }

    // Cancelled, or at the start of a run: nobody's work is under way.
    session = FakeSession();
    session.sessionLost = true;
    session.lostUser = "editor";
    changes = 0;
    // Cancelling after a lost session logs nobody in, so there is no other user and no error.
    dialog = [] { return false; };
    EXPECT_NO_THROW(manager->SessionManagerBeforeSession());
    session = FakeSession();
    dialog = [this] {
        TLoginField focus;
        return logic->Accept(QStringLiteral("admin"), QStringLiteral("ad-pw"), true, focus);
    };
    // This session was not lost before, so a login by admin replaces nobody and counts as no
    // change.
    EXPECT_NO_THROW(manager->SessionManagerBeforeSession());
    EXPECT_EQ(changes, 0);
}

TEST_F(LoginManagerTest, LoginAtStartAnswersWhetherSomeoneIsLoggedInAndReleasesTheWaitCursor)
{
    // Cancelled dialog.
    EXPECT_FALSE(manager->Login());
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The dialog logs the user in.
    dialog = [this] {
        TLoginField focus;
        return logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), true, focus);
    };
    EXPECT_TRUE(manager->Login());
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A dialog that raises still ends the wait.
    session = FakeSession();
    // The login above was stored and would make the next one automatic. Emptying the last user
    // forces the manager to the dialog, which is the part that has to raise.
    settings::Write(*settings, settings::LastUser, QString());
    // The return type must be written out: a lambda that just throws is deduced as void and does
    // not fit a function that returns bool.
    dialog = []() -> bool { throw std::runtime_error("broken"); };
    // The error reaches the caller of Login, and the wait cursor is released on that way out as
    // well.
    EXPECT_THROW(manager->Login(), std::runtime_error);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The session event can fire again while the dialog is open. The inner call must return without a
// login and without a dialog, or dialogs would be stacked on each other.
TEST_F(LoginManagerTest, NoSecondDialogOrAutomaticLoginWhileTheDialogIsOpen)
{
    StoreLastLogin(QStringLiteral("editor"), Enciphered(QStringLiteral("wrong")));
    dialog = [this] {
        // A remote call made meanwhile fires the event again.
        settings::Write(*settings, settings::LastPassword, Enciphered(QStringLiteral("ed-pw")));
        // The password stored just before is the right one, so an inner automatic login would
        // succeed and appear as a second entry in the list of calls. One entry and one dialog
        // prove that the inner call did nothing.
        manager->SessionManagerBeforeSession();
        return false;
    };
    manager->SessionManagerBeforeSession();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(Join(session.calls), "Login editor/wrong");
}

TEST_F(LoginManagerTest, AValidDialogLoginAfterARefusedAutomaticOneIsWhatTheNextStartUses)
{
    StoreLastLogin(QStringLiteral("editor"), Enciphered(QStringLiteral("old password")));
    dialog = [this] {
        TLoginField focus;
        // The blanks around the name are dropped before it is sent and stored, as the checks for
        // plain "admin" here and in the second run show.
        return logic->Accept(QStringLiteral(" admin "), QStringLiteral("ad-pw"), true, focus);
    };
    EXPECT_TRUE(manager->Login());
    EXPECT_EQ(session.username, "admin");

    MakeSettings(); // the end of the run saves the settings; a new run starts
    session = FakeSession();
    dialogs = 0;
    // A dialog in the second run would be cancelled and counted, so it could not be mistaken for
    // the automatic login.
    dialog = nullptr;
    EXPECT_TRUE(manager->Login());
    EXPECT_EQ(dialogs, 0);
    // The session is new, so the list holds the calls of the second run alone: the stored admin,
    // and no trace of the editor's old password.
    EXPECT_EQ(Join(session.calls), "Login admin/ad-pw");
}

// Switching keeps the previous user until an attempt is made in the dialog. If that attempt logged
// the user off and the dialog ends without a login, the manager logs the previous user in again.
TEST_F(LoginManagerTest, SwitchUser)
{
    // Makes a dialog in which the user tries one login and gives up if it does not work.
    const auto attempt = [this](const char* user, const char* password) {
        return [=, this] {
            TLoginField focus;
            try {
                return logic->Accept(QString::fromUtf8(user), QString::fromUtf8(password), true, focus);
            } catch (const std::exception&) {
                return false; // the dialog shows the error and stays open; then Cancel
            }
        };
    };
    struct Row {
        const char* name;
        std::function<bool()> dialog;
        bool result;
        std::string user; // logged in afterwards
        int sessions;     // logins that succeeded since the editor's
        int drops;
    };
    // The sessions follow from the steps. "refused, then cancelled" gives 1: admin's login fails,
    // and the editor's return is the one that succeeds. "no edit right, then cancelled" gives 2:
    // the viewer's login succeeds and is ended again, then the editor's. Cancelling at once gives
    // 0, since the editor was not logged off at all.
    const Row rows[] = {
        {"another user", attempt("admin", "ad-pw"), true, "admin", 1, 1},
        {"cancelled at once: the session stays", [] { return false; }, false, "editor", 0, 0},
        {"refused, then cancelled", attempt("admin", "wrong"), false, "editor", 1, 0},
        {"no edit right, then cancelled", attempt("viewer", "vw-pw"), false, "editor", 2, 0},
        {"no edit right and a failed log-off, then cancelled",
         [this, attempt] {
             // The log-off fails during the attempt and works again before the dialog returns, so
             // the editor's return is tested without that trouble.
             session.logoutFails = true;
             const bool ok = attempt("viewer", "vw-pw")();
             session.logoutFails = false;
             return ok;
         },
         false, "editor", 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        session = FakeSession();
        session.Login(ApplicationGuid, "editor", "ed-pw");
        // The editor's own login belongs to the setup. Clearing the calls and the count leaves
        // just what SwitchUser does.
        session.calls.clear();
        session.sessions = 0;
        drops = 0;
        dialog = row.dialog;

        EXPECT_EQ(manager->SwitchUser(), row.result);
        // True in each row: either the new user or the restored editor is logged in.
        EXPECT_TRUE(session.loggedIn);
        EXPECT_EQ(session.username, row.user);
        EXPECT_EQ(session.sessions, row.sessions) << Join(session.calls);
        EXPECT_EQ(drops, row.drops);
    }
}

TEST_F(LoginManagerTest, SwitchUserRaisesWhenThePreviousUserIsRefusedAgain)
{
    session.Login(ApplicationGuid, "editor", "ed-pw");
    dialog = [this] {
        // The password changes while the dialog is open. The attempt as admin ends the editor's
        // session, and the later return with "ed-pw" is then refused.
        session.passwords["editor"] = "changed meanwhile";
        TLoginField focus;
        // The refusal is caught inside the dialog, so the error expected from SwitchUser below can
        // only come from restoring the editor.
        EXPECT_THROW(logic->Accept(QStringLiteral("admin"), QStringLiteral("wrong"), true, focus), std::runtime_error);
        return false;
    };
    EXPECT_THROW(manager->SwitchUser(), std::runtime_error);
    EXPECT_FALSE(session.loggedIn);

    // Nobody logged in before: nothing to restore.
    session = FakeSession();
    dialog = [] { return false; };
    // With nobody to restore, cancelling is a plain false and the session is not called.
    EXPECT_FALSE(manager->SwitchUser());
    EXPECT_TRUE(session.calls.empty());
}

// ---- The checks and the login of the dialog.

using LoginLogicTest = LoginFixture;

// The user name is checked before the password, so with both missing only the user name is told.
// Blanks and tabs count as missing, and the session is not called until both entries are there.
TEST_F(LoginLogicTest, MissingEntriesAreNamedOneAtATime)
{
    const struct {
        const char* user;
        const char* password;
        TLoginField focus;
        const char* message;
    } rows[] = {
        {"", "x", TLoginField::UserName, login_text::NoUserName},
        {" \t ", "x", TLoginField::UserName, login_text::NoUserName},
        {"", "", TLoginField::UserName, login_text::NoUserName},
        {"editor", "", TLoginField::Password, login_text::NoPassword},
        {"editor", "   ", TLoginField::Password, login_text::NoPassword},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.user) + "/" + row.password);
        messages.shown.clear();
        // Starts as None, so the expected value must have been set by Accept.
        TLoginField focus = TLoginField::None;
        EXPECT_FALSE(logic->Accept(QString::fromUtf8(row.user), QString::fromUtf8(row.password), true, focus));
        EXPECT_EQ(focus, row.focus);
        ASSERT_EQ(messages.shown.size(), 1u);
        // A missing entry is told as information; a missing edit right, in the next test, as an
        // error.
        EXPECT_EQ(messages.shown[0].first, TMessageKind::Information);
        EXPECT_EQ(messages.shown[0].second, QString::fromUtf8(row.message));
        EXPECT_TRUE(session.calls.empty());
    }
}

TEST_F(LoginLogicTest, AUserWithoutTheEditRightIsLoggedOffAndTold)
{
    TLoginField focus = TLoginField::None;
    // The name arrives with blanks and is trimmed before use: both the call and the message show
    // plain "viewer".
    EXPECT_FALSE(logic->Accept(QStringLiteral(" viewer  "), QStringLiteral("vw-pw"), true, focus));
    EXPECT_EQ(Join(session.calls), "Login viewer/vw-pw, Logout");
    EXPECT_FALSE(session.loggedIn);
    // The right is checked before the manufacturer is fetched, so nothing is fetched for a user
    // who may not work here.
    EXPECT_EQ(fetches, 0);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown[0].first, TMessageKind::Error);
    EXPECT_EQ(messages.shown[0].second,
              QStringLiteral("The user viewer does not have the necessary rights to use this application."));
    // Writes the settings out first. Otherwise a wrongly remembered user might still be in memory
    // and the check of the file would miss it.
    settings->Save();
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastUser")), QStringLiteral("<none>"));
    EXPECT_FALSE(RegistryStore(RegistryFile()).keyExists(UserRegistryKey(QStringLiteral("viewer"))));
}

TEST_F(LoginLogicTest, ErrorsOfTheLoginReachTheCallerWithNothingStored)
{
    const struct {
        const char* name;
        const char* password;
        bool unreachable;
        bool fetchFails;
        const char* error;
        const char* calls;
    } rows[] = {
        {"refused", "wrong", false, false, "Invalid login for user editor", "Logout, Login editor/wrong"},
        {"unreachable", "ed-pw", true, false, "Could not connect to the server", "Logout, Login editor/ed-pw"},
        {"manufacturer", "ed-pw", false, true, "No manufacturer for this session",
         "Logout, Login editor/ed-pw, Logout"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The previous user is logged off before the attempt.
        session = FakeSession();
        session.Login(ApplicationGuid, "admin", "ad-pw");
        // Drops the setup's login from the list, so the expected calls begin with what Accept
        // does.
        session.calls.clear();
        session.unreachable = row.unreachable;
        fetchFails = row.fetchFails;
        TLoginField focus = TLoginField::None;
        // Caught by hand because the text matters as well as the type: it is what the user gets to
        // read.
        try {
            logic->Accept(QStringLiteral("editor"), QString::fromUtf8(row.password), true, focus);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
        EXPECT_EQ(Join(session.calls), row.calls);
        EXPECT_FALSE(session.loggedIn);
        // Accept raises these errors and shows nothing itself. The dialog shows them, and a
        // message from here would make it two.
        EXPECT_TRUE(messages.shown.empty());
    }
    settings->Save();
    // Checked once after the loop, which covers the three rows together: none of them may have
    // stored a last user.
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastUser")), QStringLiteral("<none>"));
}

TEST_F(LoginLogicTest, AFailedLogOffOfThePreviousUserDoesNotStopTheLogin)
{
    session.Login(ApplicationGuid, "admin", "ad-pw");
    // Fails the log-off of admin, who is being replaced anyway. Accept goes on, and the editor's
    // login takes the session over.
    session.logoutFails = true;
    TLoginField focus = TLoginField::None;
    EXPECT_TRUE(logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), true, focus));
    EXPECT_EQ(session.username, "editor");
    EXPECT_EQ(fetches, 1);
}

// Unlike the test above, the failed log-off here concerns the login just made, so the session must
// be emptied in another way.
TEST_F(LoginLogicTest, ALoginFoundUnusableLeavesNobodyLoggedInWhenItsLogOffFails)
{
    // Otherwise cancelling the dialog at start opens the program under it.
    for (const bool noRight : {true, false}) {
        SCOPED_TRACE(noRight ? "no edit right" : "manufacturer not fetched");
        session = FakeSession();
        session.logoutFails = true;
        // One reason per round: the viewer lacks the edit right while fetching would work, and the
        // editor has the right but the fetch fails.
        fetchFails = !noRight;
        TLoginField focus = TLoginField::None;
        // The two reasons reach the caller differently. A missing right is told by Accept itself
        // and answered with false; a failed fetch is raised.
        if (noRight)
            EXPECT_FALSE(logic->Accept(QStringLiteral("viewer"), QStringLiteral("vw-pw"), true, focus));
        else
            EXPECT_THROW(logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), true, focus),
                         std::runtime_error);
        // Logout has failed in both rounds, so this can hold only if the session was made to drop
        // the login without it, which the decision table lists as Forget.
        EXPECT_FALSE(session.loggedIn) << Join(session.calls);
        EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastUser")), QStringLiteral("<none>"));
    }
}

// ---- What is stored.

TEST_F(LoginLogicTest, PasswordsAreUsedAndStoredExactlyAsTyped)
{
    // Blanks around a password are part of it; only the user name is trimmed.
    session.passwords["editor"] = "pw";
    TLoginField focus = TLoginField::None;
    // The stored password is "pw", so " pw " is refused. If Accept trimmed it, the login would
    // work and hide what the user really typed.
    EXPECT_THROW(logic->Accept(QStringLiteral("editor"), QStringLiteral(" pw "), true, focus), std::runtime_error);
    EXPECT_EQ(Join(session.calls), "Login editor/ pw ");

    const QString secret = QStringLiteral(" S3cret-Pass  ");
    // The blanks at both ends and the capitals would show trimming or a change of letter case.
    session.passwords["editor"] = secret.toStdString();
    ASSERT_TRUE(logic->Accept(QStringLiteral("  editor "), secret, true, focus));
    EXPECT_EQ(session.password, secret.toStdString());

    const QString lastPassword = StoredString(ProgramRegistryKey(), QStringLiteral("LastPassword"));
    const QString userPassword = StoredString(UserRegistryKey(QStringLiteral("editor")), QStringLiteral("Password"));
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastUser")), QStringLiteral("editor"));
    // The password is kept in two places, with the last login and with the user, and both must
    // give back the exact text, blanks included.
    EXPECT_EQ(TLoginLogic::Decipher(lastPassword), secret);
    EXPECT_EQ(TLoginLogic::Decipher(userPassword), secret);
    EXPECT_NE(lastPassword, secret);

    const QByteArray file = RegistryBytes();
    // An empty file would pass the searches below without proving anything.
    ASSERT_FALSE(file.isEmpty());
    EXPECT_FALSE(file.contains(secret.toUtf8()));
    // Base64 and hex are searched for as well, because a password that is merely encoded can be
    // read back without a key.
    EXPECT_FALSE(file.contains(secret.toUtf8().toBase64()));
    EXPECT_FALSE(file.contains(secret.toUtf8().toHex()));

    // The next start's automatic login sends it exactly so.
    MakeSettings();
    // Read through fresh settings, so the values come from what was stored and not from memory.
    EXPECT_EQ(logic->LastPassword(), secret);
    EXPECT_EQ(logic->LoadUserSettings(QStringLiteral("editor")).Password, secret);
}

TEST_F(LoginLogicTest, AnUncheckedSavePasswordKeepsThePasswordOffTheDisk)
{
    // Never saved before, and saved at an earlier login: either way nothing
    // is left that the next start could log in with.
    for (const bool savedBefore : {false, true}) {
        SCOPED_TRACE(savedBefore ? "saved before" : "never saved");
        TLoginField focus = TLoginField::None;
        if (savedBefore) {
            ASSERT_TRUE(logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), true, focus));
            // Makes sure there is a password to remove, so that the second round really tests the
            // removal.
            ASSERT_EQ(logic->LastPassword(), QStringLiteral("ed-pw"));
        }
        ASSERT_TRUE(logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), false, focus));
        settings->Save();
        // The user name is still remembered; leaving the box unchecked concerns the password
        // alone.
        EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastUser")), QStringLiteral("editor"));
        EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastPassword")), QString());
        EXPECT_EQ(StoredString(UserRegistryKey(QStringLiteral("editor")), QStringLiteral("Password")), QString());
        const TUserSettings stored = logic->LoadUserSettings(QStringLiteral("editor"));
        // The unchecked box is stored with the user, so the dialog can offer it unchecked the next
        // time.
        EXPECT_FALSE(stored.SavePassword);
        EXPECT_TRUE(stored.Password.isEmpty());
        EXPECT_FALSE(RegistryBytes().contains("ed-pw"));

        // The next start finds no password: the dialog asks.
        MakeSettings();
        EXPECT_TRUE(logic->LastPassword().isEmpty());
        EXPECT_TRUE(logic->LoadInitialValues().Values.Password.isEmpty());
    }
}

TEST_F(LoginLogicTest, WithoutACipherKeyTheLoginWorksAndNoPasswordIsStored)
{
    SetStringCipherKey(std::string());
    TLoginField focus = TLoginField::None;
    // Saving is asked for and the login succeeds all the same. The password is then left out in
    // both places, because storing it in the clear is no substitute.
    ASSERT_TRUE(logic->Accept(QStringLiteral("editor"), QStringLiteral("ed-pw"), true, focus));
    settings->Save();
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastPassword")), QString());
    EXPECT_EQ(StoredString(UserRegistryKey(QStringLiteral("editor")), QStringLiteral("Password")), QString());
    EXPECT_FALSE(RegistryBytes().contains("ed-pw"));
}

TEST_F(LoginLogicTest, UserSettingsAreFoundByTheNameAsTyped)
{
    StoreUser(QStringLiteral("editor"), Enciphered(QStringLiteral("ed-pw")), true);
    StoreUser(QStringLiteral("viewer"), QString(), false);
    // A readable text where a cipher text is expected. It must not be taken for a password, so the
    // lookup gives an empty one.
    StoreUser(QStringLiteral("legacy"), QStringLiteral("stored in the clear"), true);
    const struct {
        const char* typed;
        const char* password;
        bool save;
    } rows[] = {
        {"editor", "ed-pw", true},
        {"EDITOR", "ed-pw", true}, // key names ignore letter case
        {"editor ", "", true},     // blanks are kept when looking up
        {" editor", "", true},
        {"viewer", "", false},
        {"legacy", "", true}, // not a cipher text of this installation
        {"nobody", "", true},
        {"", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // The lookup does not trim, although Accept does: while a name is being typed, "editor "
        // is not yet the editor.
        const TUserSettings values = logic->LoadUserSettings(QString::fromUtf8(row.typed));
        EXPECT_EQ(values.Password, QString::fromUtf8(row.password));
        EXPECT_EQ(values.SavePassword, row.save);
    }
}

TEST_F(LoginLogicTest, EveryUserNameHasAKeyOfItsOwn)
{
    // Names that a key path would split or empty: each must stay one user.
    const QStringList names{QStringLiteral("a\\b"), QStringLiteral("\\"), QStringLiteral("a"),
                            QStringLiteral("b"),     QStringLiteral("a/b"), QStringLiteral("..\\Position")};
    for (const QString& name : names)
        logic->SaveUserSettings(name, QStringLiteral("pw of ") + name, name.size() % 2 == 0);
    // The names must come back exactly as given, backslashes included, so whatever is done to make
    // them fit as keys has to be undone on reading. The order ignores letter case.
    QStringList expected = names;
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(logic->LoadUsers(), expected);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const TUserSettings values = logic->LoadUserSettings(name);
        const bool saved = name.size() % 2 == 0;
        EXPECT_EQ(values.Password, saved ? QStringLiteral("pw of ") + name : QString());
        EXPECT_EQ(values.SavePassword, saved);
    }
    // Nothing landed in the "Users" key itself or beside it.
    RegistryStore reg(RegistryFile());
    ASSERT_TRUE(reg.openKey(UsersRegistryKey(), false));
    // A name such as "\" taken as a path would put its values straight into the "Users" key.
    EXPECT_TRUE(reg.valueNames().isEmpty());
    ASSERT_TRUE(reg.openKey(ProgramRegistryKey(), false));
    // A name such as "..\Position" taken as a path would make a key beside "Users", which would
    // show up in this list.
    EXPECT_EQ(reg.keyNames(), QStringList{QStringLiteral("Users")});
    // A name of nothing is no user.
    logic->SaveUserSettings(QStringLiteral("  "), QStringLiteral("pw"), true);
    // The list is the same as before, so saving under blanks was ignored and raised no error.
    EXPECT_EQ(logic->LoadUsers(), expected);
}

TEST_F(LoginLogicTest, AStoredPasswordThatCannotBeDecipheredIsRemovedNotShown)
{
    SetStringCipherKey("another installation's key");
    // A proper cipher text, but made under a key that is replaced again on the next line, so it
    // cannot be deciphered from then on.
    const QString foreign = Enciphered(QStringLiteral("ed-pw"));
    SetStringCipherKey(CipherKey);
    StoreUser(QStringLiteral("editor"), foreign, true);
    StoreLastLogin(QStringLiteral("editor"), foreign);

    const TInitialValues values = logic->LoadInitialValues();
    // Only the password is given up. The user name is still offered and the box stays checked, so
    // the user types the password once and it is stored under the present key.
    EXPECT_EQ(values.UserName, QStringLiteral("editor"));
    EXPECT_TRUE(values.Values.Password.isEmpty());
    EXPECT_TRUE(values.Values.SavePassword);
    // Removed, so the next start asks as well instead of sending it.
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastPassword")), QString());
    EXPECT_EQ(StoredString(UserRegistryKey(QStringLiteral("editor")), QStringLiteral("Password")), QString());

    // Without any key nothing can be told apart: the stored values wait.
    StoreUser(QStringLiteral("editor"), foreign, true);
    StoreLastLogin(QStringLiteral("editor"), foreign);
    SetStringCipherKey(std::string());
    EXPECT_TRUE(logic->LoadInitialValues().Values.Password.isEmpty());
    EXPECT_EQ(StoredString(UserRegistryKey(QStringLiteral("editor")), QStringLiteral("Password")), foreign);
    EXPECT_EQ(StoredString(ProgramRegistryKey(), QStringLiteral("LastPassword")), foreign);
}

TEST_F(LoginLogicTest, TheUserListIsMadeOnFirstUseAndSorted)
{
    // Asking for the users makes the key when it is missing, and the answer is an empty list and
    // not an error.
    EXPECT_TRUE(logic->LoadUsers().isEmpty());
    EXPECT_TRUE(RegistryStore(RegistryFile()).keyExists(UsersRegistryKey()));

    for (const char* user : {"viewer", "Admin", "editor"})
        StoreUser(QString::fromUtf8(user), QString(), true);
    // The first call found nobody, so this result also shows that the users are read again at each
    // call and not remembered.
    EXPECT_EQ(logic->LoadUsers(), (QStringList{QStringLiteral("Admin"), QStringLiteral("editor"), QStringLiteral("viewer")}));
}

// Three cases: the last login has a password, it has none, or there is no last user at all.
TEST_F(LoginLogicTest, InitialValuesAreTheLastUserWithTheLastPassword)
{
    StoreUser(QStringLiteral("viewer"), Enciphered(QStringLiteral("stored for viewer")), false);
    StoreUser(QStringLiteral("editor"), Enciphered(QStringLiteral("stored for editor")), true);

    // The viewer has two different passwords stored, and the one of the last login wins. The
    // blanks around the name are dropped, or the viewer's own entry, which holds the unchecked
    // box, would not be found.
    StoreLastLogin(QStringLiteral(" viewer "), Enciphered(QStringLiteral("vw-pw")));
    TInitialValues values = logic->LoadInitialValues();
    EXPECT_EQ(values.Users, (QStringList{QStringLiteral("editor"), QStringLiteral("viewer")}));
    EXPECT_EQ(values.UserName, QStringLiteral("viewer"));
    EXPECT_EQ(values.Values.Password, QStringLiteral("vw-pw"));
    EXPECT_FALSE(values.Values.SavePassword);

    // With no password in the last login, the one stored with the user takes its place.
    StoreLastLogin(QStringLiteral("editor"), QString());
    values = logic->LoadInitialValues();
    EXPECT_EQ(values.UserName, QStringLiteral("editor"));
    EXPECT_EQ(values.Values.Password, QStringLiteral("stored for editor"));
    EXPECT_TRUE(values.Values.SavePassword);

    // Users with passwords are still stored, but without a last user none of them is picked for
    // the dialog.
    StoreLastLogin(QString(), QString());
    values = logic->LoadInitialValues();
    EXPECT_TRUE(values.UserName.isEmpty());
    EXPECT_TRUE(values.Values.Password.isEmpty());
}
