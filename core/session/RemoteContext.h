#pragma once

#include <string>

namespace remoting {
class Channel;
class Message;
} // namespace remoting

namespace session {

// What every remote call of the application takes: the process-wide channel
// and message for the session's server location, and the session id (asking
// for it may log the user in and hooks the re-login on the channel). The
// caller makes the proxy on channel() and message(), then asks sessionId(),
// then makes exactly one call, inside a wait bracket.
class RemoteContext {
public:
    virtual ~RemoteContext() = default;

    virtual remoting::Channel& channel() = 0;
    virtual remoting::Message& message() = 0;
    virtual std::string sessionId() = 0;

    // The nesting wait indication around a call.
    virtual void beginWait() {}
    virtual void endWait() {}
};

// Begin and end of a wait bracket, ended on every way out.
class WaitBracket {
public:
    explicit WaitBracket(RemoteContext& context) : context_(context) { context_.beginWait(); }
    ~WaitBracket() { context_.endWait(); }
    WaitBracket(const WaitBracket&) = delete;
    WaitBracket& operator=(const WaitBracket&) = delete;

private:
    RemoteContext& context_;
};

} // namespace session
