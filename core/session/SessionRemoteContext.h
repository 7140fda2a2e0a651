#pragma once

#include "RemoteContext.h"

namespace session {

class TransportFactory;
class TzrSessionManager;

// The remote-call context of the running program: the channel and message
// for the session manager's location, the session id from the manager
// (which may log the user in and hooks the re-login), the wait cursor.
class SessionRemoteContext : public RemoteContext {
public:
    // `factory` must be the one the manager was made with; a manager paired
    // with another factory would hook a channel the calls never use.
    SessionRemoteContext(TransportFactory& factory, TzrSessionManager& manager);

    remoting::Channel& channel() override;
    remoting::Message& message() override;
    std::string sessionId() override;
    void beginWait() override;
    void endWait() override;

private:
    TzrSessionManager& manager_;
};

} // namespace session
