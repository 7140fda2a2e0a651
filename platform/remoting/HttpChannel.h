#pragma once

#include "Channel.h"
#include "Errors.h"

#include <cstddef>
#include <memory>
#include <string>

namespace remoting {

class KeptThread;

// The request or its reply did not get through: no connection, a time-out,
// a TLS failure, an HTTP error status, a reply over the size limit, or a
// service library that cannot be loaded. Carries no request content.
class TransportError : public RemoteError {
public:
    explicit TransportError(std::string message, long httpStatus = 0)
        : RemoteError(std::move(message)), httpStatus_(httpStatus)
    {
    }
    const char* className() const noexcept override { return "TransportError"; }
    // The HTTP status that caused the error, or 0.
    long httpStatus() const noexcept { return httpStatus_; }

private:
    long httpStatus_;
};

// POSTs each request to a URL and takes the response body as the reply.
// A status 500 with a body is a fault reply and is handed on as such; any
// other status but 200, an empty reply and a web page are TransportErrors. Certificates and host names are
// always verified. One call at a time: the connection handle is reused.
class HttpChannel : public Channel {
public:
    static constexpr long DefaultTimeoutMs = 60000;
    static constexpr long ConnectTimeoutMs = 15000;
    static constexpr size_t DefaultMaxReplySize = size_t(256) << 20;

    explicit HttpChannel(std::string targetUrl = {});
    ~HttpChannel() override;
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    void setTargetUrl(std::string url) { url_ = std::move(url); }
    const std::string& targetUrl() const { return url_; }
    std::string target() const override { return url_; }

    // Whole-call time-out in milliseconds; 0 or less means the default.
    void setTimeout(long ms) { timeoutMs_ = ms > 0 ? ms : DefaultTimeoutMs; }
    long timeout() const { return timeoutMs_; }

    // Largest reply accepted; a longer one aborts the transfer.
    void setMaxReplySize(size_t bytes) { maxReplySize_ = bytes; }
    size_t maxReplySize() const { return maxReplySize_; }

    // Gives the calls made during its lifetime another time-out, for an
    // operation known to run long, and puts the previous one back.
    class ScopedTimeout {
    public:
        ScopedTimeout(HttpChannel& channel, long ms);
        ~ScopedTimeout();
        ScopedTimeout(const ScopedTimeout&) = delete;
        ScopedTimeout& operator=(const ScopedTimeout&) = delete;

    private:
        HttpChannel& channel_;
        long previous_;
    };

protected:
    std::vector<uint8_t> transmit(std::span<const uint8_t> request, const Message& message) override;
    std::vector<uint8_t> transmitStreaming(std::span<const uint8_t> request, const Message& message,
                                           std::unique_ptr<ReplyStream>& stream, const Arriving& arriving) override;

private:
    std::vector<uint8_t> exchange(std::span<const uint8_t> request, const Message& message,
                                  std::unique_ptr<ReplyStream>* stream, const Arriving& arriving);

    void* curl_ = nullptr;  // CURL*, kept out of the header
    void* multi_ = nullptr; // CURLM*, which drives it
    // Where the rest of a long reply is received while it is read; kept
    // between calls once started.
    std::unique_ptr<KeptThread> transfer_;
    std::string url_;
    long timeoutMs_ = DefaultTimeoutMs;
    size_t maxReplySize_ = DefaultMaxReplySize;
};

// The URL with any user name and password taken out, for error texts.
std::string redactUrl(const std::string& url);

} // namespace remoting
