// The login dialog as the window's other work meets it: whatever runs while
// it is open finds it filled with the last login, never empty.
#include "LoginTestSupport.h"

#include "login/LoginForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>

using namespace login_test;

namespace {

class LoginDialogFillTest : public LoginFixture {};

// The window's work queued before the dialog opened (a long list's events
// after the category it was picked for) runs first in the dialog's event
// loop: it found the dialog on screen with an empty user name, because the
// dialog filled itself only by an event queued after that work.
TEST_F(LoginDialogFillTest, WorkQueuedBeforeTheDialogFindsItFilled)
{
    StoreLastLogin(QStringLiteral("editor"), Enciphered(QStringLiteral("ed-pw")));
    struct Seen {
        bool visible = false;
        QString user, password;
    } seen;
    QMetaObject::invokeMethod(
        qApp,
        [&seen] {
            if (!LoginForm)
                return;
            seen.visible = LoginForm->isVisible();
            seen.user = LoginForm->findChild<QComboBox*>(QStringLiteral("UserComboBox"))->currentText();
            seen.password = LoginForm->findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->text();
            LoginForm->reject();
        },
        Qt::QueuedConnection);

    EXPECT_FALSE(ShowLoginForm(*logic));
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.user, QStringLiteral("editor"));
    EXPECT_EQ(seen.password, QStringLiteral("ed-pw"));
}

} // namespace
