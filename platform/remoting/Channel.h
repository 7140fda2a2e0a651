#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace remoting {

class Message;
class ReplyStream;

// The channel's own encryption, which this system always leaves off: the
// message envelope does the encrypting.
struct ChannelEncryption {
    enum class Method { None, Twofish };
    Method method = Method::None;
    std::string sendKey;
    std::string receiveKey;
};

// Carries a finalized message to a server and its reply back.
class Channel {
public:
    // Called when a dispatch fails (transport error or fault). Setting
    // `retry` sends the same request again, once: the failure of that second
    // sending is reported too (resending() is then true), but the request is
    // not sent a third time, whatever the handler asks.
    using FailureHandler = std::function<void(Channel& channel, std::exception_ptr error, bool& retry)>;

    virtual ~Channel() = default;

    // Sends the message's request and loads the reply into it. A fault reply
    // is raised as its exception. A retry sends exactly the content the
    // first attempt sent, in a fresh envelope.
    //
    // `read`, when given, reads the reply's values, on this thread and, for
    // a reply that arrives as a stream, while the rest still arrives. A
    // failure of the transfer outranks anything `read` raised and is
    // handled (and retried) as it would be without it; `read` then runs
    // again on the retry's reply, so its results count only once dispatch
    // returns. What `read` raises on a reply that arrived whole reaches the
    // caller without the failure handler, as a read after dispatch would.
    using Reading = std::function<void()>;
    void dispatch(Message& message, const Reading& read = {});

    // While the failure handler runs: whether the failure is that of a
    // request sent the second time.
    bool resending() const { return resending_; }

    void setFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }
    const FailureHandler& failureHandler() const { return onFailure_; }

    ChannelEncryption& encryption() { return encryption_; }

    // Where the channel sends to: a URL or a library path.
    virtual std::string target() const = 0;

protected:
    // One round trip of bytes. Raises RemoteError (or a subclass) on failure.
    virtual std::vector<uint8_t> transmit(std::span<const uint8_t> request, const Message& message) = 0;
    // The same for a channel that may take the reply in as it arrives: it
    // then sets `stream`, which has taken every byte, and answers nothing.
    // Given `arriving`, such a channel may instead hand it the stream on
    // this thread as soon as the stream's content has begun, while the
    // rest arrives, and finish or abandon the stream once the transfer
    // ends; `arriving` raises nothing. The answer is the same either way.
    using Arriving = std::function<void(ReplyStream&)>;
    virtual std::vector<uint8_t> transmitStreaming(std::span<const uint8_t> request, const Message& message,
                                                   std::unique_ptr<ReplyStream>& stream, const Arriving& arriving)
    {
        (void)stream;
        (void)arriving;
        return transmit(request, message);
    }

private:
    FailureHandler onFailure_;
    ChannelEncryption encryption_;
    bool resending_ = false;
};

// Sets encryption off and both keys empty.
void resetChannelEncryption(ChannelEncryption& encryption);

// Answers requests in the same process: the handler gets the request bytes
// and returns the reply bytes. For tests and for an embedded server.
class InProcessChannel : public Channel {
public:
    using Handler = std::function<std::vector<uint8_t>(std::span<const uint8_t> request)>;
    explicit InProcessChannel(Handler handler, std::string name = "in-process")
        : handler_(std::move(handler)), name_(std::move(name))
    {
    }
    std::string target() const override { return name_; }

protected:
    std::vector<uint8_t> transmit(std::span<const uint8_t> request, const Message&) override
    {
        return handler_(request);
    }

private:
    Handler handler_;
    std::string name_;
};

} // namespace remoting
