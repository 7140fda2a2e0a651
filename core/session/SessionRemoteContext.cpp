/*
 * Forwards each step of a remote call to the session manager, which picks channel and message by
 * its current location, and the wait bracket to the program's wait functions.
 */
#include "SessionRemoteContext.h"

#include "TransportFactory.h"
#include "TzrSessionManager.h"

#include "util/SystemFuncs.h"

#include <stdexcept>

namespace session {

SessionRemoteContext::SessionRemoteContext(TransportFactory& factory, TzrSessionManager& manager)
    : manager_(manager)
{
    if (&factory != &manager.Factory())
        throw std::invalid_argument("The session manager works with another transport factory");
}

remoting::Channel& SessionRemoteContext::channel()
{
    return manager_.TransportChannel();
}

remoting::Message& SessionRemoteContext::message()
{
    return manager_.TransportMessage();
}

std::string SessionRemoteContext::sessionId()
{
    // The location must not change between channel() and this call, or the re-login is hooked on
    // another channel than the proxy's.
    return manager_.GetSessionId();
}

void SessionRemoteContext::beginWait()
{
    BeginWait();
}

void SessionRemoteContext::endWait()
{
    EndWait();
}

} // namespace session
