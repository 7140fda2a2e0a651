#pragma once

#include <functional>
#include <stdexcept>

namespace session {
class TzrSessionManager;
}

class TLoginLogic;

// The dialog that a lost session opened logged another user in: what the
// previous user had begun is not carried out under the new user's session.
class TUserChangedError : public std::runtime_error {
public:
    TUserChangedError();
};

// How a user gets logged in: at start and before any remote call while
// nobody is, automatically with the stored last login, else through the
// login dialog; and the switch to another user. The application data
// module's before-session handler calls SessionManagerBeforeSession; the
// main window's re-login command calls SwitchUser. Only users with the
// edit right stay logged in.
class TLoginManager {
public:
    // Shows the login dialog modally; true when it closed with OK.
    using ShowDialog = std::function<bool()>;
    // Drops the cached session manufacturer, so the next use fetches the
    // new user's.
    using DropManufacturer = std::function<void()>;

    // Tells the window that another user logged in, after a lost session.
    using UserChanged = std::function<void()>;

    TLoginManager(TLoginLogic& logic, ShowDialog showDialog, DropManufacturer dropManufacturer = {});
    void SetUserChangedHandler(UserChanged handler) { userChanged_ = std::move(handler); }

    // The session manager's before-session event. Nothing while a user is
    // logged in (or while a login is already under way); otherwise the
    // automatic login with the stored last user and password, whose every
    // failure is silent, and when it does not succeed the login dialog.
    // After a lost session the server refused to revive, the dialog only;
    // when another user logs in through it, the cached manufacturer is
    // dropped, the window told, and TUserChangedError raised.
    void SessionManagerBeforeSession();
    // At start: SessionManagerBeforeSession inside a wait bracket; whether
    // a user is logged in afterwards.
    bool Login();
    // The dialog for another user: True when one logged in through it.
    // Cancelled, the previous user is logged in again unless the previous
    // session is still intact (no other login was tried); that login's
    // refusal is raised.
    bool SwitchUser();

    // Makes SessionManagerBeforeSession the manager's before-session event.
    void Attach(session::TzrSessionManager& manager);

private:
    bool AutomaticLogin();

    TLoginLogic& logic_;
    ShowDialog showDialog_;
    DropManufacturer dropManufacturer_;
    UserChanged userChanged_;
    bool busy_ = false;
};
