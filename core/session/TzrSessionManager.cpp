#include "TzrSessionManager.h"

#include "TransportFactory.h"

#include "util/StringFuncs.h"
#include "util/SystemFuncs.h"

#include "zrUsers_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/DeviceTokenField.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"
#include "secrets/Secrets.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace session {

namespace {

bool isBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

bool isSessionFault(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const remoting::SessionNotFoundError&) {
        return true;
    } catch (const std::exception& e) {
        return IsSessionInvalidError(e.what());
    } catch (...) {
        return false;
    }
}

// A message of the same kind, settings and envelope as the shared one. The
// re-login runs while the shared message still carries the failed call,
// and a message takes one call at a time.
std::unique_ptr<remoting::Message> makeReloginMessage(const remoting::Message& shared)
{
    std::unique_ptr<remoting::Message> own;
    if (const auto* binary = dynamic_cast<const remoting::BinaryMessage*>(&shared)) {
        auto message = std::make_unique<remoting::BinaryMessage>();
        message->setCompression(binary->compression());
        message->setCompressionBuffer(binary->compressionBuffer());
        own = std::move(message);
    } else {
        auto message = std::make_unique<remoting::SoapMessage>();
        const auto* soap = dynamic_cast<const remoting::SoapMessage*>(&shared);
        message->setSendUntyped(soap ? soap->sendUntyped() : true);
        own = std::move(message);
    }
    for (const auto& envelope : shared.envelopes())
        own->addEnvelope(envelope);
    own->setMaxMessageSize(shared.maxMessageSize());
    own->setClientId(shared.clientId());
    return own;
}

} // namespace

bool IsSessionInvalidError(std::string_view message)
{
    static constexpr std::string_view words = "SESSION IS INVALID";
    const auto hit = std::search(message.begin(), message.end(), words.begin(), words.end(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    return hit != message.end();
}

// The handler put on a channel; recognisable, so that hooking the same
// channel again does not replace a handler that may be running.
struct TzrSessionManager::FailureHook {
    std::shared_ptr<TzrSessionManager*> manager;

    void operator()(remoting::Channel& channel, std::exception_ptr error, bool& retry) const
    {
        if (TzrSessionManager* m = *manager)
            m->HandleChannelFailure(channel, std::move(error), retry);
    }
};

TzrSessionManager::TzrSessionManager(TransportFactory& factory, TickSource ticks)
    : factory_(factory),
      ticks_(ticks ? std::move(ticks) : TickSource(&GetTickCount)),
      self_(std::make_shared<TzrSessionManager*>(this)),
      loginResult_(std::make_unique<zrLoginResult19>())
{
    ResetState();
}

TzrSessionManager::~TzrSessionManager()
{
    *self_ = nullptr;
    secrets::wipe(password_);
}

void TzrSessionManager::CheckLocation() const
{
    if (isBlank(location_))
        throw SessionError("No location specified");
}

remoting::Channel& TzrSessionManager::TransportChannel()
{
    return channelOverride_ ? *channelOverride_ : factory_.GetTransportChannel(location_);
}

remoting::Message& TzrSessionManager::TransportMessage()
{
    return factory_.GetTransportMessage(location_);
}

void TzrSessionManager::ResetState()
{
    loggedIn_ = false;
    loginResult_ = std::make_unique<zrLoginResult19>();
    secrets::wipe(password_);
    username_.clear();
}

void TzrSessionManager::ForgetClientId()
{
    for (remoting::Message* message : {static_cast<remoting::Message*>(factory_.binaryMessage()),
                                       factory_.soapMessage()})
        if (message)
            message->setClientId(remoting::NullGuid);
}

void TzrSessionManager::Reset()
{
    ResetState();
    // A session that is over must not go on naming the messages' requests.
    ForgetClientId();
}

bool TzrSessionManager::Login(const std::string& applicationId, const std::string& userName,
                              const std::string& password)
{
    CheckLocation();
    remoting::Channel& channel = TransportChannel();
    remoting::Message& message = TransportMessage();
    auto users = CozrUserServices::Create(message, channel);

    zrLoginInfo5 request;
    request.setUsername(userName);
    request.setPassword(password);
    request.setApplicationID(applicationId);
    request.setApplicationVersion(GetFileVersionText(GetAppFileName()));
    if (deviceTokens_) {
        std::string kept = deviceTokens_->Token(userName);
        request.setInnerHTTPReferrer(remoting::device_token::requestField(kept));
        secrets::wipe(kept);
    }
    std::unique_ptr<zrLoginResult19> answer;
    // "True" without a result, or without a session in it, is no login
    // either: calls would go out under no session, or under the previous one.
    if (!users->Login25(&request, answer) || !answer || isBlank(answer->SessionId()))
        throw SessionError("Invalid login for user " + userName);

    auto result = std::make_unique<zrLoginResult19>();
    result->Assign(answer.get());
    // The device token is the user's secret: kept where the program keeps
    // such things, not with the login result that the program reads.
    std::string token = result->AssocDistributorId();
    result->setAssocDistributorId({});
    const std::string clientId = AddGuidBraces(result->SessionId());
    try {
        remoting::parseGuid(clientId);
    } catch (const remoting::RemoteError&) {
        // Checked before anything changes; the id itself stays out of the text.
        secrets::wipe(token);
        throw SessionError("The server answered a session id that is not a GUID");
    }
    if (deviceTokens_ && !token.empty())
        deviceTokens_->Keep(userName, token);
    secrets::wipe(token);
    message.setClientId(clientId);
    loginResult_ = std::move(result);
    applicationId_ = applicationId;
    username_ = userName;
    secrets::wipe(password_);
    password_ = password;
    loggedIn_ = true;
    sessionLost_ = false;
    lostUser_.clear();
    return true;
}

bool TzrSessionManager::Logout()
{
    if (!loggedIn_)
        return false;
    CheckLocation();
    auto users = CozrUserServices::Create(TransportMessage(), TransportChannel());
    bool answer = false;
    try {
        answer = users->Logoff(loginResult_->SessionId());
    } catch (...) {
        ForgetClientId();
        throw;
    }
    // The user is done with the session whatever the server says: its id
    // no longer names what the messages send. A refused log-off keeps the
    // session itself, which calls still name by their first argument.
    if (answer)
        Reset();
    else
        ForgetClientId();
    return answer;
}

bool TzrSessionManager::Relogin()
{
    if (!loggedIn_)
        return false;
    std::string user = username_;
    std::string password = password_;
    remoting::Channel& channel = TransportChannel();
    const std::unique_ptr<remoting::Message> message = makeReloginMessage(TransportMessage());
    auto users = CozrUserServices::Create(*message, channel);
    const std::string sessionId = GetSessionId();
    bool revived = false;
    try {
        revived = users->ReLogin(sessionId, user, password);
    } catch (...) {
        secrets::wipe(password);
        throw;
    }
    secrets::wipe(password);
    return revived;
}

void TzrSessionManager::EndLostSession()
{
    // The server will not take the session back: it is over, and the user
    // has to log in again rather than have anything retried under it.
    std::string user = username_;
    Reset();
    sessionLost_ = true;
    lostUser_ = std::move(user);
}

void TzrSessionManager::HookChannel(remoting::Channel& channel)
{
    // Hooking again from inside the running handler (the re-login asks for
    // the session id) must not destroy that handler.
    if (const auto* hook = channel.failureHandler().target<FailureHook>(); hook && hook->manager == self_)
        return;
    channel.setFailureHandler(FailureHook{self_});
}

std::string TzrSessionManager::GetSessionId()
{
    if (OnBeforeSession)
        OnBeforeSession(*this);
    HookChannel(TransportChannel());
    return loginResult_->SessionId();
}

void TzrSessionManager::HandleChannelFailure(remoting::Channel& channel, std::exception_ptr error, bool& retry)
{
    if (retryPending_)
        retryPending_ = uint32_t(ticks_() - lastRetryTick_) < RetryGuardMs;
    // A failure of the re-login's own call is never answered with another
    // re-login: that would recurse without end.
    if (!loggedIn_ || reloggingIn_)
        return;
    if (!isSessionFault(error))
        return;
    // The resend of a call repaired once is not repaired again, however
    // long the round trips took: one re-login and one resend per call.
    if (retryPending_ || channel.resending()) {
        retryPending_ = false;
        return;
    }
    bool revived = false;
    reloggingIn_ = true;
    try {
        revived = Relogin();
    } catch (...) {
        reloggingIn_ = false;
        throw;
    }
    reloggingIn_ = false;
    if (!revived) {
        EndLostSession();
        return;
    }
    retry = true;
    retryPending_ = true;
    lastRetryTick_ = ticks_();
}

} // namespace session
