// The login dialog offscreen: what it shows, how it fills itself, the
// keys and buttons, and what the user is told when a login does not work.
#include "LoginTestSupport.h"

#include "controls/ImageEx.h"
#include "controls/ImageList.h"
#include "login/LoginForm.h"
#include "util/SystemFuncs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

using namespace login_test;

namespace {

// Drives a real login dialog offscreen, on top of the fixture's logic, fake session and recorded
// messages. A test stores users or a last login first, so that Open finds them when the dialog
// fills itself, then reaches the widgets by object name and acts on them with simulated keys and
// clicks. Results are read back from the dialog, from messages and from session. The last test
// goes through ShowLoginForm instead, which blocks until the dialog ends, so its actions are
// queued on a timer before the call.
class LoginFormTest : public LoginFixture {
protected:
    // A dialog as the program opens it, filled the way it fills itself.
    std::unique_ptr<TLoginForm> Open()
    {
        auto form = std::make_unique<TLoginForm>(*logic);
        form->show();
        // Handles what is pending once after show(), so that filling done by posted events is
        // finished before a test reads the entries.
        QCoreApplication::processEvents();
        return form;
    }

    // Looks a child up by type and object name together, so renaming a widget in the dialog breaks
    // the tests here. EXPECT_NE is used because googletest's ASSERT macros need a function that
    // returns void; the failure then carries the missing name.
    template <class T>
    static T* Part(const QWidget& form, const char* name)
    {
        T* part = form.findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(part, nullptr) << name;
        return part;
    }
    static QComboBox* User(const QWidget& f) { return Part<QComboBox>(f, "UserComboBox"); }
    static QLineEdit* Password(const QWidget& f) { return Part<QLineEdit>(f, "PasswordEdit"); }
    static QCheckBox* Save(const QWidget& f) { return Part<QCheckBox>(f, "SaveCheckBox"); }
    static QPushButton* Ok(const QWidget& f) { return Part<QPushButton>(f, "OkButton"); }
    static QPushButton* Cancel(const QWidget& f) { return Part<QPushButton>(f, "CancelButton"); }

    // Pictures of the dialog for a person to look at, when asked for.
    static void Screenshot(QWidget& form, const char* name)
    {
        // With the variable unset or empty no picture is written, so an ordinary run leaves no
        // files behind. The folder has to exist already, as saving a pixmap does not create it.
        const QString folder = qEnvironmentVariable("LOGIN_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            EXPECT_TRUE(form.grab().save(folder + QLatin1Char('/') + QString::fromUtf8(name)));
        }
    }

    // Types into the combo box's inner line edit key by key, so the dialog sees the same signals
    // as from a user, including one change for each partial name on the way. Clearing first keeps
    // the new text from being added to the old.
    static void Type(QComboBox* combo, const QString& text)
    {
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), text);
    }
    // Same for a plain entry. Unlike setText, key clicks also emit textEdited.
    static void Type(QLineEdit* edit, const QString& text)
    {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

} // namespace

TEST_F(LoginFormTest, ShowsTheDesignedCaptionsAndEntries)
{
    auto form = Open();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Corvantis Draftwell Login"));
    // Open uses show() and not exec(), so the modality seen here must be set on the dialog itself.
    EXPECT_TRUE(form->isModal());
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "a fixed border";

    EXPECT_EQ(Part<QLabel>(*form, "HeaderCaption")->text(), QStringLiteral("Enter your login information below."));
    const auto* header = Part<TImageEx>(*form, "HeaderImage");
    EXPECT_FALSE(header->pixmap().isNull()) << "the header has a picture of its own";

    const auto* userLabel = Part<QLabel>(*form, "cxLabel1");
    const auto* passwordLabel = Part<QLabel>(*form, "cxLabel2");
    EXPECT_EQ(userLabel->text(), QStringLiteral("&Username:"));
    // The ampersand in the caption gives the label a shortcut, and the shortcut moves the focus to
    // the label's buddy. Without the buddy the key would lead nowhere.
    EXPECT_EQ(userLabel->buddy(), User(*form));
    EXPECT_EQ(passwordLabel->text(), QStringLiteral("&Password:"));
    EXPECT_EQ(passwordLabel->buddy(), Password(*form));

    EXPECT_TRUE(User(*form)->isEditable());
    EXPECT_EQ(Password(*form)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Save(*form)->text(), QStringLiteral("Save Password"));
    EXPECT_TRUE(Save(*form)->isChecked());
    EXPECT_EQ(Ok(*form)->text(), QStringLiteral("OK"));
    // The default button is the one Enter presses in a dialog, so it has to be OK and must not be
    // Cancel.
    EXPECT_TRUE(Ok(*form)->isDefault());
    EXPECT_EQ(Cancel(*form)->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(Cancel(*form)->isDefault());
    // Asks the form for its own focus child and not the application, because that answer does not
    // depend on the offscreen window being active.
    EXPECT_EQ(form->focusWidget(), User(*form));

    Screenshot(*form, "login-dialog.png");
}

TEST_F(LoginFormTest, TheHeaderTakesPictureZeroOfAGivenList)
{
    TImageList images(48, 48);
    QPixmap red(48, 48);
    red.fill(Qt::red);
    images.Add(red);
    // The second picture is empty, so a header that took the wrong index could not turn out red.
    images.Add(QPixmap());
    auto form = Open();
    // The list is given after the dialog is already showing, so the picture has to be replaced at
    // that moment.
    form->SetHeaderImages(&images);
    EXPECT_EQ(Part<TImageEx>(*form, "HeaderImage")->pixmap().toImage().pixelColor(24, 24), QColor(Qt::red));
}

TEST_F(LoginFormTest, FirstStartShowsEmptyEntriesAndMakesTheUserList)
{
    auto form = Open();
    EXPECT_TRUE(User(*form)->currentText().isEmpty());
    EXPECT_EQ(User(*form)->count(), 0);
    EXPECT_TRUE(Password(*form)->text().isEmpty());
    EXPECT_TRUE(Save(*form)->isChecked());
    // Opening the dialog has a side effect on an empty registry: the key that holds the users
    // exists afterwards.
    EXPECT_TRUE(RegistryStore(RegistryFile()).keyExists(UsersRegistryKey()));
}

// The editor's password is stored in two places with different values. The one of the last login
// is shown, while the check box follows the editor's own entry, which was stored with false.
TEST_F(LoginFormTest, TheLastUserComesPreselectedWithThePasswordFocused)
{
    StoreUser(QStringLiteral("viewer"), Enciphered(QStringLiteral("vw-pw")), true);
    StoreUser(QStringLiteral("editor"), Enciphered(QStringLiteral("older password")), false);
    StoreLastLogin(QStringLiteral("editor"), Enciphered(QStringLiteral("ed-pw")));
    auto form = Open();
    EXPECT_EQ(User(*form)->currentText(), QStringLiteral("editor"));
    EXPECT_EQ(Password(*form)->text(), QStringLiteral("ed-pw")) << "the last password wins";
    EXPECT_FALSE(Save(*form)->isChecked());
    ASSERT_EQ(User(*form)->count(), 2);
    // The viewer was stored first, so this order comes from sorting and not from the order of
    // storing.
    EXPECT_EQ(User(*form)->itemText(0), QStringLiteral("editor"));
    EXPECT_EQ(User(*form)->itemText(1), QStringLiteral("viewer"));
    // With the user name already filled in, the focus starts one entry further than on a first
    // start.
    EXPECT_EQ(form->focusWidget(), Password(*form));

    Screenshot(*form, "login-dialog-filled.png");
}

TEST_F(LoginFormTest, TypingOrPickingAUserShowsThatUsersValues)
{
    StoreUser(QStringLiteral("viewer"), QString(), false);
    StoreUser(QStringLiteral("editor"), Enciphered(QStringLiteral("ed-pw")), true);
    auto form = Open();
    const struct {
        const char* typed;
        const char* password;
        bool save;
    } rows[] = {
        {"viewer", "", false},
        {"editor", "ed-pw", true},
        {"editor ", "", true}, // trailing blanks find nothing
        {"newcomer", "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // Both values are first set to something the row does not expect, for example checked for
        // the viewer, whose row wants unchecked. A dialog that left them alone would fail.
        Save(*form)->setChecked(!row.save);
        Password(*form)->setText(QStringLiteral("left over"));
        Type(User(*form), QString::fromUtf8(row.typed));
        EXPECT_EQ(User(*form)->currentText(), QString::fromUtf8(row.typed));
        EXPECT_EQ(Password(*form)->text(), QString::fromUtf8(row.password));
        EXPECT_EQ(Save(*form)->isChecked(), row.save);
    }
    // Picking from the list must load the values just as typing does. The password entry is empty
    // from the "newcomer" row, so "ed-pw" can only come from this pick.
    User(*form)->setCurrentIndex(User(*form)->findText(QStringLiteral("editor")));
    EXPECT_EQ(Password(*form)->text(), QStringLiteral("ed-pw"));
}

TEST_F(LoginFormTest, MissingEntriesAreToldAndFocused)
{
    auto form = Open();
    // Both entries are empty here, yet one message is expected: the user name is checked first and
    // the password is not mentioned.
    QTest::mouseClick(Ok(*form), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(messages.shown.back().second, QString::fromUtf8(login_text::NoUserName));
    EXPECT_EQ(form->focusWidget(), User(*form));

    Type(User(*form), QStringLiteral("editor"));
    // Three blanks count as a missing password.
    Password(*form)->setText(QStringLiteral("   "));
    // Takes the focus away from the entries, so that finding it on the password afterwards proves
    // the dialog put it there.
    form->setFocus();
    QTest::mouseClick(Ok(*form), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 2u);
    EXPECT_EQ(messages.shown.back().second, QString::fromUtf8(login_text::NoPassword));
    EXPECT_EQ(form->focusWidget(), Password(*form));
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(LoginFormTest, ARefusedLoginIsShownAndTheEntriesStay)
{
    const struct {
        const char* user;
        const char* password;
        const char* message;
    } rows[] = {
        {"editor", "wrong", "Invalid login for user editor"},
        {"viewer", "vw-pw", "The user viewer does not have the necessary rights to use this application."},
    };
    // One dialog serves both rows, which also shows that it can be used again after a refusal. The
    // first row is turned down at the login itself, the second is accepted there and fails on the
    // missing right.
    auto form = Open();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        messages.shown.clear();
        Type(User(*form), QString::fromUtf8(row.user));
        Type(Password(*form), QString::fromUtf8(row.password));
        QTest::mouseClick(Ok(*form), Qt::LeftButton);
        ASSERT_EQ(messages.shown.size(), 1u);
        EXPECT_EQ(messages.shown[0].first, TMessageKind::Error);
        EXPECT_EQ(messages.shown[0].second, QString::fromUtf8(row.message));
        EXPECT_TRUE(form->isVisible());
        // A QDialog's result starts as Rejected, so this says that accept() has not been called
        // while the dialog is still open.
        EXPECT_EQ(form->result(), QDialog::Rejected);
        EXPECT_EQ(User(*form)->currentText(), QString::fromUtf8(row.user));
        EXPECT_EQ(Password(*form)->text(), QString::fromUtf8(row.password));
        EXPECT_FALSE(session.loggedIn);
    }
}

TEST_F(LoginFormTest, EnterLogsInFromEitherEntry)
{
    for (const bool fromUserName : {false, true}) {
        SCOPED_TRACE(fromUserName ? "user name" : "password");
        // Without a fresh session the second round would find the editor still logged in from the
        // first, and the checks below would prove nothing.
        session = FakeSession();
        auto form = Open();
        // The user name goes first, because changing it replaces the password entry with the
        // values stored for that name.
        Type(User(*form), QStringLiteral("editor"));
        Type(Password(*form), QStringLiteral("ed-pw"));
        if (fromUserName)
            QTest::keyClick(User(*form)->lineEdit(), Qt::Key_Return);
        else
            QTest::keyClick(Password(*form), Qt::Key_Return);
        EXPECT_EQ(form->result(), QDialog::Accepted);
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(session.loggedIn);
        EXPECT_EQ(session.username, "editor");
    }
}

TEST_F(LoginFormTest, CancelEscapeAndClosingAllCancel)
{
    // Escape is sent to the form and also to the password entry, since a focused line edit gets
    // the key before the dialog does.
    const std::function<void(TLoginForm&)> ways[] = {
        [](TLoginForm& f) { QTest::mouseClick(Cancel(f), Qt::LeftButton); },
        [](TLoginForm& f) { QTest::keyClick(&f, Qt::Key_Escape); },
        [](TLoginForm& f) { QTest::keyClick(Password(f), Qt::Key_Escape); },
        [](TLoginForm& f) { f.close(); },
    };
    for (const auto& way : ways) {
        auto form = Open();
        // The entries hold a valid login, so the empty call list at the end is due to cancelling
        // and not to missing input.
        Type(User(*form), QStringLiteral("editor"));
        Type(Password(*form), QStringLiteral("ed-pw"));
        way(*form);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
    }
    EXPECT_TRUE(session.calls.empty());
}

TEST_F(LoginFormTest, ShowLoginFormRunsOneModalDialogWithoutTheCallersWaitCursor)
{
    StoreLastLogin(QStringLiteral("editor"), QString());
    bool sawDialog = false;
    // Starts as a made-up address that is compared but not dereferenced. Finding nullptr at the
    // end thus proves that the timer ran and saw no override cursor.
    const QCursor* cursorInDialog = reinterpret_cast<const QCursor*>(1);
    // ShowLoginForm does not return before the dialog ends, so the user's part is queued first and
    // runs inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        // Delivers events already posted, so that the dialog is filled before its entries are
        // read.
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(LoginForm, nullptr);
        sawDialog = LoginForm->isVisible() && LoginForm->isModal();
        cursorInDialog = QGuiApplication::overrideCursor();
        EXPECT_EQ(User(*LoginForm)->currentText(), QStringLiteral("editor"));
        Type(Password(*LoginForm), QStringLiteral("ed-pw"));
        QTest::mouseClick(Ok(*LoginForm), Qt::LeftButton);
    });
    BeginWait();
    EXPECT_TRUE(ShowLoginForm(*logic));
    // The caller's wait cursor is back once the dialog is gone, and the single EndWait then
    // removes it, so the dialog left the override cursors balanced.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EndWait();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(cursorInDialog, nullptr);
    EXPECT_EQ(LoginForm, nullptr);
    EXPECT_TRUE(session.loggedIn);

    // The session is still logged in from the first dialog, yet the answer is false: it tells how
    // this dialog ended, not whether someone is logged in.
    QTimer::singleShot(0, [] { QTest::keyClick(LoginForm, Qt::Key_Escape); });
    EXPECT_FALSE(ShowLoginForm(*logic));
    EXPECT_EQ(LoginForm, nullptr);
}
