#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class zrLoginResult19;

namespace remoting {
class Channel;
class Message;
} // namespace remoting

namespace session {

class TransportFactory;

// A refused login, a missing server location, an unusable login answer.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the program keeps the device tokens the server hands it at login,
// one per user name, from one run to the next. A login presents the one
// kept for its user; the server counts logins that present a good token
// apart from guesses at the name made elsewhere.
class IDeviceTokens {
public:
    virtual ~IDeviceTokens() = default;
    // The token kept for the user; empty when none.
    virtual std::string Token(const std::string& userName) = 0;
    // Keeps the token the server handed out at the user's login, in place
    // of the one before. A failure to keep it must not fail the login.
    virtual void Keep(const std::string& userName, const std::string& token) = 0;
};

// True when the message contains "SESSION IS INVALID" in any letter case.
bool IsSessionInvalidError(std::string_view message);

// The program's remote session: the server location, the credentials of
// the logged-in user and the login result with the session id; it logs in,
// logs off, and repairs a lost session by logging in again once and sending
// the failed request a second time. One per program; user-interface thread.
class TzrSessionManager {
public:
    using TickSource = std::function<uint32_t()>;
    using BeforeSessionEvent = std::function<void(TzrSessionManager& sender)>;

    // A failed call is repeated after a re-login at most once in this time.
    static constexpr uint32_t RetryGuardMs = 5000;

    // The channels and messages come from `factory`, which must outlive the
    // manager. `ticks` defaults to GetTickCount.
    explicit TzrSessionManager(TransportFactory& factory, TickSource ticks = {});
    ~TzrSessionManager();
    TzrSessionManager(const TzrSessionManager&) = delete;
    TzrSessionManager& operator=(const TzrSessionManager&) = delete;

    const std::string& Location() const { return location_; }
    void SetLocation(std::string location) { location_ = std::move(location); }
    // Raises SessionError "No location specified" for a blank location.
    void CheckLocation() const;

    bool LoggedIn() const { return loggedIn_; }
    // Never absent: an empty result while nobody is logged in.
    const zrLoginResult19& LoginResult() const { return *loginResult_; }
    const std::string& Username() const { return username_; }
    // Kept in memory only, for the re-login.
    const std::string& Password() const { return password_; }
    const std::string& ApplicationId() const { return applicationId_; }
    bool RetryPending() const { return retryPending_; }
    // The server refused to revive the session of a failed call: the
    // session ended, and the user has to log in again (not automatically
    // with the credentials just refused). Cleared by the next login.
    bool SessionLost() const { return sessionLost_; }
    // The user whose session was lost; empty when none was.
    const std::string& LostUser() const { return lostUser_; }
    uint32_t LastRetryTick() const { return lastRetryTick_; }

    // Fired at the start of every GetSessionId; may log a user in.
    BeforeSessionEvent OnBeforeSession;

    // Always True when it returns. A refusal, and an answer that names no
    // session, raise SessionError "Invalid login for user " + user name and
    // change nothing; errors of the call itself pass unchanged (a login the
    // server held back arrives as its fault). The previous session is not
    // logged off. With device tokens, the user's is presented and the one
    // handed back kept; it is not kept in LoginResult.
    bool Login(const std::string& applicationId, const std::string& userName, const std::string& password);
    // The server's answer; False without sending anything when logged out.
    // The messages carry no client identifier afterwards, whatever the
    // answer (also when the call fails); only a True answer logs out.
    bool Logout();
    // Asks the server to revive the current session; its answer (False
    // without sending anything when logged out).
    bool Relogin();
    // Fires OnBeforeSession, hooks the re-login on the location's channel
    // and answers the session id (empty while logged out).
    std::string GetSessionId();
    // The channel's failure event. For a lost session it logs in again and
    // sets `retry`: once per call whatever the clock says (never for the
    // resend's own failure), and not again within RetryGuardMs of the last
    // time. A re-login the server refuses ends the session (SessionLost) and
    // the error reaches the caller.
    void HandleChannelFailure(remoting::Channel& channel, std::exception_ptr error, bool& retry);
    // Logged out, an empty login result, no credentials, and the factory's
    // messages carry no client identifier; location and application id stay.
    void Reset();

    // The channel and message of the location, as every call takes them.
    remoting::Channel& TransportChannel();
    remoting::Message& TransportMessage();
    TransportFactory& Factory() const { return factory_; }

    // Logins ask for device tokens and present them, kept by `tokens`
    // (which must outlive its use here); null: they neither ask nor present.
    void UseDeviceTokens(IDeviceTokens* tokens) { deviceTokens_ = tokens; }

    // Sends through `channel` instead of the factory's channel for the
    // location (an in-process server); null returns to the factory's.
    void UseChannel(remoting::Channel* channel) { channelOverride_ = channel; }

private:
    struct FailureHook;
    void HookChannel(remoting::Channel& channel);
    void ResetState();
    // The factory's messages carry no client identifier.
    void ForgetClientId();
    void EndLostSession();

    TransportFactory& factory_;
    TickSource ticks_;
    remoting::Channel* channelOverride_ = nullptr;
    IDeviceTokens* deviceTokens_ = nullptr;
    // Lets a channel that outlives the manager see that it is gone.
    std::shared_ptr<TzrSessionManager*> self_;

    std::string location_;
    bool loggedIn_ = false;
    std::unique_ptr<zrLoginResult19> loginResult_;
    std::string username_;
    std::string password_;
    std::string applicationId_;
    bool retryPending_ = false;
    uint32_t lastRetryTick_ = 0;
    bool reloggingIn_ = false;
    bool sessionLost_ = false;
    std::string lostUser_;
};

} // namespace session
