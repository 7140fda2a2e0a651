#include "LoginManager.h"

#include "LoginLogic.h"
#include "LoginSession.h"

#include "session/TzrSessionManager.h"
#include "util/SystemFuncs.h"

#include <QString>

namespace {

class TBusy {
public:
    explicit TBusy(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~TBusy() { flag_ = previous_; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& flag_;
    bool previous_;
};

bool sameUser(const std::string& a, const std::string& b)
{
    // The server knows its users without regard to letter case.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

TUserChangedError::TUserChangedError()
    : std::runtime_error("Another user has logged in: what the previous user began was not carried out.")
{
}

TLoginManager::TLoginManager(TLoginLogic& logic, ShowDialog showDialog, DropManufacturer dropManufacturer)
    : logic_(logic), showDialog_(std::move(showDialog)), dropManufacturer_(std::move(dropManufacturer))
{
}

void TLoginManager::Attach(session::TzrSessionManager& manager)
{
    manager.OnBeforeSession = [this](session::TzrSessionManager&) { SessionManagerBeforeSession(); };
}

bool TLoginManager::AutomaticLogin()
{
    const std::string user = logic_.LastUser().toStdString();
    const std::string password = logic_.LastPassword().toStdString();
    if (user.empty() || password.empty())
        return false;
    ILoginSession& session = logic_.Session();
    try {
        session.Login(logic_.ApplicationId(), user, password);
        if (session.CanEdit()) {
            try {
                logic_.FetchManufacturerNow();
                return true;
            } catch (...) {
                try {
                    session.Logout();
                } catch (...) {
                }
            }
        } else {
            session.Logout();
        }
    } catch (...) {
        // Any failure here only means the dialog asks.
    }
    // The dialog asks with nobody logged in, even when the log-off did not
    // get through: cancelling it must not start the program with this login.
    if (session.LoggedIn())
        session.Forget();
    return false;
}

void TLoginManager::SessionManagerBeforeSession()
{
    // A remote call made while the dialog is open must not open another.
    if (busy_ || logic_.Session().LoggedIn())
        return;
    TBusy busy(busy_);
    ILoginSession& session = logic_.Session();
    // After a session the server would not revive, the dialog asks.
    const bool lost = session.SessionLost();
    const std::string lostUser = lost ? session.LostUser() : std::string();
    if (!lost && AutomaticLogin())
        return;
    if (showDialog_)
        showDialog_();
    if (lostUser.empty() || !session.LoggedIn() || sameUser(session.Username(), lostUser))
        return;
    // The call under way, and all the window shows, are the previous user's.
    if (dropManufacturer_)
        dropManufacturer_();
    if (userChanged_)
        userChanged_();
    throw TUserChangedError();
}

bool TLoginManager::Login()
{
    BeginWait();
    try {
        SessionManagerBeforeSession();
    } catch (...) {
        EndWait();
        throw;
    }
    EndWait();
    return logic_.Session().LoggedIn();
}

bool TLoginManager::SwitchUser()
{
    ILoginSession& session = logic_.Session();
    const std::string user = session.Username();
    const std::string password = session.Password();
    bool accepted = false;
    {
        // Nobody may be logged in while the dialog is open: no automatic login then.
        TBusy busy(busy_);
        accepted = showDialog_ && showDialog_();
    }
    if (accepted) {
        if (dropManufacturer_)
            dropManufacturer_();
        return true;
    }
    // A new login would leave the previous session behind on the server.
    if (user.empty() || (session.LoggedIn() && session.Username() == user))
        return false;
    session.Login(logic_.ApplicationId(), user, password);
    return false;
}
