// Login, log-off and re-login of the user service.
#include "Services.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "zrUsers_Intf.h"

#include "remoting/DeviceTokenField.h"
#include "remoting/Errors.h"
#include "remoting/Message.h"
#include "secrets/Secrets.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace server {

namespace {

// Days since 1899-12-30 for a text date "YYYY-MM-DD hh:mm:ss" (UTC).
double dayCount(const std::string& text)
{
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm))
        return 0;
    return double(timegm(&tm)) / 86400.0 + 25569.0;
}

struct User {
    int id = 0;
    std::string password;
    int companyId = 0;
    bool canEdit = false;
};

std::optional<User> findUser(Database& db, const std::string& userName)
{
    auto q = db.prepare("SELECT id, password, company_id, can_edit FROM users WHERE username = ?");
    q.bind(1, userName);
    if (!q.step())
        return std::nullopt;
    return User{q.int32(0), q.text(1), q.int32(2), q.boolean(3)};
}

// A login that got no turn at the password check within the longest wait,
// or whose check did not end within it: the client learns that, not that
// its password is wrong. A class of its own, so that a client can tell it
// without reading the words.
class LoginsBusy : public remoting::RemoteError {
public:
    LoginsBusy() : RemoteError("The server is busy with other logins; try again in a moment.") {}
    const char* className() const noexcept override { return "ServerBusy"; }
};

// A login the throttle held back without checking it: told so, with how
// long to wait, never as a wrong password.
class LoginsHeldBack : public remoting::RemoteError {
public:
    explicit LoginsHeldBack(const LoginThrottle::HeldBack& held) : RemoteError(text(held)) {}
    const char* className() const noexcept override { return "TooManyFailedLogins"; }

private:
    static std::string text(const LoginThrottle::HeldBack& held)
    {
        const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(held.wait).count());
        return std::string(held.by == LoginThrottle::Count::Address
                               ? "Too many failed logins from this address lately; try again in "
                               : "Too many failed logins for this user name lately; try again in ") +
               std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
    }
};

struct Checked {
    std::optional<User> user; // when the password was right
    std::string deviceToken;  // a new one, when the login asked for one and got in
};

// Checks the password outside any transaction: the check is slow on
// purpose and must not hold up other calls. The server's throttle slows
// repeated failures per name and address, per address and per name (or
// per device token, for a login that presents a good one), and lets only
// a few checks run at once. `field` is the request's device token field:
// empty for a re-login, which carries none.
Checked checkedUser(CallContext& ctx, const std::string& userName, const std::string& password,
                    std::string_view field = {})
{
    const auto asked = remoting::device_token::presented(field);
    LoginThrottle::Attempt attempt{userName, ctx.peer, {}};
    if (asked && !asked->empty())
        attempt.device = ctx.tokens->check(*asked, userName).value_or(std::string());
    // Looked up before the turn: the check runs on a thread of the
    // throttle's and may end after this call, so it takes copies only and
    // leaves this call's connection to this call.
    const std::optional<User> user = findUser(ctx.db, userName);
    auto check = [stored = user ? std::optional<std::string>(user->password) : std::nullopt,
                  password = std::string(password)]() mutable {
        const bool right = checkPassword(password, stored ? &*stored : nullptr);
        secrets::wipe(password);
        return right;
    };
    const LoginThrottle::Verdict verdict = ctx.logins->check(attempt, std::move(check));
    switch (verdict.outcome) {
    case LoginThrottle::Outcome::Busy:
        throw LoginsBusy();
    case LoginThrottle::Outcome::HeldBack:
        throw LoginsHeldBack(verdict.held);
    case LoginThrottle::Outcome::Refused:
        return {};
    case LoginThrottle::Outcome::LoggedIn:
        break;
    }
    return {user, asked ? ctx.tokens->make(userName) : std::string()};
}

void login(CallContext& ctx)
{
    auto* request = static_cast<zrLoginInfo5*>(ctx.call.param("LoginRequest").object.get());
    ctx.call.result().boolean = false;
    if (!request)
        return;
    const Checked checked =
        checkedUser(ctx, fromWire(request->Username()), fromWire(request->Password()), request->InnerHTTPReferrer());
    if (!checked.user)
        return;
    const auto& user = checked.user;
    auto result = std::make_unique<zrLoginResult19>();
    Transaction tx(ctx.db);
    result->setSessionId(createSession(ctx.db, user->id, ctx.config.sessionTimeoutMinutes));
    result->setCanEdit(user->canEdit);
    result->setCanSelect(true);
    result->setCompanyId(user->companyId);
    result->setLoginDateTime(dayCount(nowText()));
    result->setAssocDistributorId(checked.deviceToken);
    auto stamp = ctx.db.prepare("SELECT value FROM meta WHERE key = 'attribute-structure-date'");
    if (stamp.step())
        result->StructureDates()->setAttributes(dayCount(stamp.text(0)));
    stamp.reset();
    tx.commit();
    ctx.call.param("LoginResult").object = std::move(result);
    ctx.call.result().boolean = true;
}

void logoff(CallContext& ctx)
{
    ctx.db.prepare("UPDATE sessions SET ended = 1 WHERE id = ?").bind(1, ctx.session.id).run();
    ctx.call.result().boolean = true;
}

// Revives the given session when the credentials are those of its user.
void relogin(CallContext& ctx)
{
    ctx.call.result().boolean = false;
    std::string id;
    try {
        id = remoting::formatGuid(remoting::parseGuid(ctx.call.param("SessionId").text));
    } catch (const remoting::RemoteError&) {
        return;
    }
    const auto user = checkedUser(ctx, fromWire(ctx.call.param("Username").text),
                                  fromWire(ctx.call.param("Password").text))
                          .user;
    if (!user)
        return;
    Transaction tx(ctx.db);
    auto q = ctx.db.prepare("UPDATE sessions SET ended = 0, last_used = ? WHERE id = ? AND user_id = ?");
    q.bind(1, int64_t(std::time(nullptr))).bind(2, id).bind(3, user->id).run();
    const bool revived = ctx.db.changes() > 0;
    tx.commit();
    ctx.call.result().boolean = revived;
}

} // namespace

void registerUserService(Server& server)
{
    server.on("zrUserServices", "Login25", login, SessionRule::None, Access::Own);
    server.on("zrUserServices", "Logoff", logoff);
    server.on("zrUserServices", "ReLogin", relogin, SessionRule::None, Access::Own);
}

} // namespace server
