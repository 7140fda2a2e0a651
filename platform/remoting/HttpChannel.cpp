#include "HttpChannel.h"

#include "Message.h"
#include "TypeInfo.h"
#include "Workers.h"

#include <curl/curl.h>

#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace remoting {

namespace {

void initializeCurl()
{
    // curl_global_init is not thread-safe on every build; once per process.
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK)
        throw TransportError(format("Cannot initialize the HTTP library: %s", curl_easy_strerror(result)));
}

struct ReplySink {
    std::vector<uint8_t> body;
    size_t limit = 0;
    CURL* curl = nullptr;
    bool overflow = false;
    bool sized = false;
    // Set while the reply may still turn out to be a stream to open as it
    // arrives; then `stream` takes every byte instead of `body`.
    const Message* message = nullptr;
    std::unique_ptr<ReplyStream> stream;
    size_t received = 0;
    std::exception_ptr failed;
    // Set when the caller reads a stream while it arrives: `reading` is
    // the stream once its content has begun in a reply of status 200.
    bool readsEarly = false;
    bool looked = false;
    ReplyStream* reading = nullptr;
};

// Tells the caller waiting to read, once, that the stream can be read.
void offerStream(ReplySink& sink)
{
    if (!sink.readsEarly || sink.looked || !sink.stream->unpacker().begun())
        return;
    sink.looked = true;
    long status = 0;
    const char* type = nullptr;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_TYPE, &type);
    // Anything else is judged once the transfer ends, as without streaming.
    if (status != 200 || (type && equalsNoCase(std::string_view(type).substr(0, 9), "text/html")))
        return;
    sink.reading = sink.stream.get();
}

// What curl reads from the connection at once.
constexpr long ReceiveBuffer = 256 * 1024;

// Enough of a reply to tell a sealed stream.
constexpr size_t StreamPrefix = 6;

size_t collect(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<ReplySink*>(user);
    const size_t length = size * count;
    if (length > sink->limit - sink->received) {
        sink->overflow = true;
        return 0; // curl aborts the transfer with CURLE_WRITE_ERROR
    }
    sink->received += length;
    if (sink->stream) {
        try {
            sink->stream->take({reinterpret_cast<const uint8_t*>(data), length});
            offerStream(*sink);
        } catch (...) {
            sink->failed = std::current_exception();
            return 0;
        }
        return length;
    }
    if (!sink->sized) {
        // The announced length, within the limit, saves growing the body
        // step by step; a wrong one only costs a reallocation.
        sink->sized = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && uint64_t(announced) <= sink->limit)
            sink->body.reserve(size_t(announced));
    }
    sink->body.insert(sink->body.end(), data, data + length);
    if (sink->message && sink->body.size() >= StreamPrefix) {
        const Message* message = std::exchange(sink->message, nullptr);
        try {
            sink->stream = message->openReplyStream(sink->body);
            if (sink->stream) {
                sink->stream->take(sink->body);
                sink->body = {};
                offerStream(*sink);
            }
        } catch (...) {
            sink->failed = std::current_exception();
            return 0;
        }
    }
    return length;
}

// Header values come from message classes; a line break would let one
// smuggle extra headers into the request.
void checkHeaderValue(const std::string& value)
{
    if (value.find_first_of("\r\n") != std::string::npos)
        throw RemoteError("Header value contains a line break");
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line)
    {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next)
            throw TransportError("Out of memory building the request headers");
        list = next;
    }
};

template <class T>
void set(CURL* curl, CURLoption option, T value)
{
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK)
        throw TransportError(format("Cannot set up the HTTP request: %s", curl_easy_strerror(rc)));
}

} // namespace

std::string redactUrl(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() - 1 : end - 1);
    if (at == std::string::npos || at < start)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

HttpChannel::HttpChannel(std::string targetUrl) : url_(std::move(targetUrl))
{
    initializeCurl();
    curl_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!curl_ || !multi_) {
        curl_easy_cleanup(static_cast<CURL*>(curl_));
        curl_multi_cleanup(static_cast<CURLM*>(multi_));
        throw TransportError("Cannot create an HTTP connection handle");
    }
}

HttpChannel::~HttpChannel()
{
    transfer_.reset();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

HttpChannel::ScopedTimeout::ScopedTimeout(HttpChannel& channel, long ms)
    : channel_(channel), previous_(channel.timeout())
{
    channel_.setTimeout(ms);
}

HttpChannel::ScopedTimeout::~ScopedTimeout()
{
    channel_.setTimeout(previous_);
}

std::vector<uint8_t> HttpChannel::transmit(std::span<const uint8_t> request, const Message& message)
{
    return exchange(request, message, nullptr, {});
}

std::vector<uint8_t> HttpChannel::transmitStreaming(std::span<const uint8_t> request, const Message& message,
                                                    std::unique_ptr<ReplyStream>& stream, const Arriving& arriving)
{
    return exchange(request, message, &stream, arriving);
}

std::vector<uint8_t> HttpChannel::exchange(std::span<const uint8_t> request, const Message& message,
                                           std::unique_ptr<ReplyStream>* stream, const Arriving& arriving)
{
    CURL* curl = static_cast<CURL*>(curl_);
    // Reset drops the previous call's options but keeps the open connection.
    curl_easy_reset(curl);

    HeaderList headers;
    const std::string contentType = message.contentType();
    checkHeaderValue(contentType);
    headers.add("Content-Type: " + contentType);
    const std::string action = message.httpHeaderValue();
    if (!action.empty()) {
        checkHeaderValue(action);
        headers.add("SOAPAction: " + action);
    }
    // Otherwise curl waits up to a second for "100 Continue" on large bodies.
    headers.add("Expect:");

    ReplySink sink;
    sink.limit = maxReplySize_;
    sink.curl = curl;
    if (stream)
        sink.message = &message;
    sink.readsEarly = stream && arriving;
    char errorText[CURL_ERROR_SIZE] = {};
    static const char empty[] = "";

    set(curl, CURLOPT_ERRORBUFFER, errorText);
    set(curl, CURLOPT_URL, url_.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    set(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    set(curl, CURLOPT_TIMEOUT_MS, timeoutMs_);
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, ConnectTimeoutMs);
    set(curl, CURLOPT_POST, 1L);
    // A null body would make curl read the body from a callback instead.
    set(curl, CURLOPT_POSTFIELDS, request.empty() ? empty : reinterpret_cast<const char*>(request.data()));
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
    set(curl, CURLOPT_HTTPHEADER, headers.list);
    set(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(maxReplySize_));
    // A long reply in a few large reads rather than one per 16 KiB: each
    // read is a system call, a poll and a pass through the opener.
    set(curl, CURLOPT_BUFFERSIZE, ReceiveBuffer);
    set(curl, CURLOPT_WRITEFUNCTION, &collect);
    set(curl, CURLOPT_WRITEDATA, &sink);

    // The transfer is driven step by step, as a blocking one would be, so
    // that it can move to a helper thread part way (the handle keeps its
    // connections between calls).
    CURLM* multi = static_cast<CURLM*>(multi_);
    const CURLMcode added = curl_multi_add_handle(multi, curl);
    if (added != CURLM_OK)
        throw TransportError(format("Cannot set up the HTTP request: %s", curl_multi_strerror(added)));
    struct Remove {
        CURLM* multi;
        CURL* curl;
        ~Remove() { curl_multi_remove_handle(multi, curl); }
    } remove{multi, curl};
    // Until the end, or until a stream can be read while the rest arrives.
    const auto drive = [&](bool untilReadable) -> bool {
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK || !running)
                return true;
            if (untilReadable && sink.reading)
                return false;
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                return true;
        }
    };
    const auto perform = [&]() -> std::vector<uint8_t> {
        CURLcode rc = CURLE_FAILED_INIT;
        int left = 0;
        while (CURLMsg* done = curl_multi_info_read(multi, &left))
            if (done->msg == CURLMSG_DONE && done->easy_handle == curl)
                rc = done->data.result;
        // Nothing may point at this frame once it returns.
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

        const std::string where = redactUrl(url_);
        if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
            throw TransportError(format("The reply from %s exceeds the limit of %zu bytes", where.c_str(), maxReplySize_));
        // A stream refused part way, as the whole reply would have been.
        if (sink.failed)
            std::rethrow_exception(sink.failed);
        if (rc != CURLE_OK) {
            const char* reason = errorText[0] ? errorText : curl_easy_strerror(rc);
            // Once the whole request is out, the server may have carried it out
            // however the reply was lost: "cannot reach" would say it did not.
            curl_off_t sent = 0;
            if (!request.empty() && curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK &&
                sent >= curl_off_t(request.size()))
                throw TransportError(format("No complete reply from %s: %s. The server may have carried out the request.",
                                            where.c_str(), reason));
            throw TransportError(format("Cannot reach %s: %s", where.c_str(), reason));
        }

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200 || status == 500) {
            // A network log-in page or a proxy's error page in place of the
            // server's reply: no message of this server is ever a web page.
            const char* type = nullptr;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type &&
                equalsNoCase(std::string_view(type).substr(0, 9), "text/html"))
                throw TransportError(format("%s answered with a web page (HTTP status %ld) instead of a server reply: "
                                            "a network log-in page or a proxy may be in the way",
                                            where.c_str(), status),
                                     status);
        }
        if (sink.stream && (status == 200 || status == 500)) {
            *stream = std::move(sink.stream);
            return {};
        }
        if (status == 200) {
            if (sink.body.empty())
                throw TransportError(format("Empty reply from %s. The server may have carried out the request.",
                                            where.c_str()),
                                     status);
            return std::move(sink.body);
        }
        // Servers send faults with status 500; the message raises them.
        if (status == 500 && !sink.body.empty())
            return std::move(sink.body);
        throw TransportError(format("HTTP status %ld from %s", status, where.c_str()), status);
    };
    if (drive(sink.readsEarly))
        return perform();

    // The rest of the transfer on a helper thread, so that this one reads
    // the stream meanwhile. The transfer decides the outcome as it would
    // alone; a reader waiting for blocks that will not come is let go.
    std::vector<uint8_t> answer;
    std::exception_ptr failure;
    const auto transfer = [&] {
        try {
            drive(false);
            answer = perform();
            if (*stream)
                (*stream)->finish();
        } catch (...) {
            failure = std::current_exception();
            if (sink.stream)
                sink.stream->abandon();
            else if (*stream)
                (*stream)->abandon();
        }
    };
    ReplyStream* reading = sink.reading;
    KeptThread* helper = nullptr;
    try {
        if (!transfer_)
            transfer_ = std::make_unique<KeptThread>();
        transfer_->start(transfer);
        helper = transfer_.get();
    } catch (const std::system_error&) {
        transfer(); // no thread to spare: the stream is read once it is whole
    }
    struct Join {
        KeptThread*& thread;
        ~Join()
        {
            if (thread)
                std::exchange(thread, nullptr)->wait();
        }
    } join{helper};
    arriving(*reading);
    if (helper)
        std::exchange(helper, nullptr)->wait();
    if (failure)
        std::rethrow_exception(failure);
    return answer;
}

} // namespace remoting
