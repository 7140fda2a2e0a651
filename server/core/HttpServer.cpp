#include "HttpServer.h"

#include "LongCalls.h"
#include "OpenedEnvelopes.h"

#include "remoting/Workers.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace server::http {

namespace {

bool isTokenChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

const std::string* Request::header(std::string_view lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return &value;
    return nullptr;
}

void Request::dropBody()
{
    body = {};
    if (storage)
        storage->release();
}

int refuseHead(const Request& head, size_t headBytes, const Limits& limits)
{
    if (headBytes > limits.maxHeadBytes || head.headers.size() > limits.maxHeaders)
        return 431;
    if (head.path.empty())
        return 400;
    for (const char c : head.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return 400;
    for (const auto& [name, value] : head.headers) {
        // Blanks before the colon could be read two ways.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return 400;
        for (const char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return 400;
    }

    // How the body is framed. Both a length and chunking, or lengths that
    // disagree, are how requests are smuggled past a proxy: refused. The
    // library reads a transfer coding other than chunked as a body that
    // runs to the connection's end.
    bool chunked = false, haveLength = false;
    uint64_t length = 0;
    for (const auto& [name, value] : head.headers) {
        if (name == "transfer-encoding") {
            if (lower(value) != "chunked" || chunked)
                return 501;
            chunked = true;
        } else if (name == "content-length") {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 400;
            uint64_t n = 0; // stops counting far past any limit
            for (const char c : value)
                n = std::min<uint64_t>(n * 10 + uint64_t(c - '0'), uint64_t(1) << 60);
            if (haveLength && n != length)
                return 400;
            haveLength = true;
            length = n;
        }
    }
    if (chunked && (haveLength || head.minorVersion == 0))
        return 400;
    if (haveLength && length > limits.maxBodyBytes)
        return 413;
    const std::string* expect = head.header("expect");
    if (expect && lower(*expect) != "100-continue")
        return 417;
    return 0;
}

// ---------------------------------------------------------------------------
// HttpServer

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t Never = INT64_MAX;
// The library's memory for one connection: its head, its read buffer and
// the pieces of a reply it is writing. Up to 32 KiB the library takes it
// from malloc; above, it maps it from the system for each connection and
// unmaps it at the close, a page-table flush on every processor the server
// runs on: a spray of short connections then kept the polling thread busy
// and held up every other client's calls.
constexpr size_t ConnectionMemory = size_t(32) << 10;

unsigned seconds(std::chrono::milliseconds ms)
{
    return unsigned((ms.count() + 999) / 1000);
}

std::string addressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

const char* reason(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// A reply that is being made while it goes out: the worker adds pieces,
// the library's thread takes them. Each side holds it until it is done.
struct Stream {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    std::deque<std::string> pieces;
    size_t frontAt = 0;
    bool waiting = false; // the connection is suspended until a piece or the end
    bool done = false;
    bool failed = false;
    bool closed = false; // the library let go of the reply
};

} // namespace

struct HttpServer::Impl {
    // One connection, as the deadline sweep sees it.
    struct Link {
        int fd = -1;
        std::string peer;
        std::string sender; // whose share of the connections and the body budget it takes
        std::atomic<int64_t> deadline{Never};
        std::atomic<bool> awaiting{true}; // no request of it is being answered
        bool cut = false;
    };

    // One request, from its head to the end of its reply.
    struct Call {
        MHD_Connection* connection = nullptr;
        Link* link = nullptr;
        Request request;
        std::unique_ptr<BodyIntake> intake;
        bool handed = false; // given to a worker
        // Set by the worker before it resumes the connection.
        Response response;
        std::shared_ptr<Stream> stream;
    };

    Impl(Options o, Handler h)
        : options(std::move(o)), handler(std::move(h)), buffered(options.bufferedBodyBytes, options.limits.maxBodyBytes)
    {
        if (!options.clock)
            options.clock = Clock::now;
        if (options.workers <= 0)
            options.workers = int(remoting::usableProcessors());
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            throw std::runtime_error(std::string("cannot make an event: ") + std::strerror(errno));
    }

    ~Impl()
    {
        if (listenFd >= 0)
            ::close(listenFd);
        ::close(wakeFd);
    }

    Options options;
    Handler handler;
    int listenFd = -1;
    int wakeFd = -1;
    MHD_Daemon* daemon = nullptr;
    std::atomic<bool> stopping{false};

    // Connections open per sender; used on the library's thread only.
    std::unordered_map<std::string, int> openFrom;

    std::mutex linksMutex;
    std::unordered_set<Link*> links;
    std::vector<pollfd> watched; // the sweep's, kept for its storage
    std::vector<Link*> watchedLinks;

    BufferedBytes buffered;

    mutable std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<Call*> jobs;
    bool workersStop = false;
    std::vector<std::thread> workers;
    std::vector<std::thread> ended; // workers that left the pool, to be joined
    size_t idleWorkers = 0;         // waiting for a call

    Clock::time_point now() const { return options.clock(); }
    int64_t nowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    }

    // The body's storage and its share of the budget go back once the
    // handler is done with it.
    static void release(Call& call) { call.request.dropBody(); }

    // --- deadlines ------------------------------------------------------------

    void waitForRequest(Link* link)
    {
        if (!link)
            return;
        link->deadline = nowMs() + (options.idleTimeout + options.requestTimeout).count();
        link->awaiting = true;
    }

    static void answering(Link* link, int64_t deadline)
    {
        if (!link)
            return;
        link->awaiting = false;
        link->deadline = deadline;
    }

    // A close that drops what is still queued to go out, and says so.
    static void resetOnClose(int fd)
    {
        const linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }

    static void cut(Link& link)
    {
        resetOnClose(link.fd);
        ::shutdown(link.fd, SHUT_RDWR);
        link.cut = true;
    }

    // Shuts the connections whose time is up, and those waiting for a
    // request whose client has gone: the library, which reads a socket
    // once per wake-up, sees a close that follows a few bytes only when
    // its idle time-out comes. It finds them broken and closes them on its
    // own thread. They close with a reset: a reply the client did not take
    // in time is dropped, not queued behind a goodbye it would never reach.
    void sweep()
    {
        const int64_t now = nowMs();
        std::lock_guard lock(linksMutex);
        watched.clear();
        watchedLinks.clear();
        for (Link* link : links)
            if (!link->cut && link->awaiting.load()) {
                watched.push_back({link->fd, POLLRDHUP, 0});
                watchedLinks.push_back(link);
            }
        if (!watched.empty() && poll(watched.data(), watched.size(), 0) > 0)
            for (size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                    cut(*watchedLinks[i]);
        for (Link* link : links)
            if (!link->cut && link->deadline.load() <= now)
                cut(*link);
    }

    static Link* linkOf(MHD_Connection* connection)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Link*>(info->socket_context) : nullptr;
    }

    // --- the library's callbacks (its polling thread) -------------------------

    static void onConnection(void* cls, MHD_Connection* connection, void** context,
                             MHD_ConnectionNotificationCode code)
    {
        Impl& s = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            Link* link = new (std::nothrow) Link;
            if (!link)
                return;
            try {
                if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                    link->fd = info->connect_fd;
                if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
                    link->peer = addressText(info->client_addr);
                link->sender = envelopeSender(link->peer);
                int& open = s.openFrom[link->sender];
                s.waitForRequest(link);
                {
                    std::lock_guard lock(s.linksMutex);
                    s.links.insert(link);
                }
                ++open;
            } catch (...) {
                delete link;
                return;
            }
            *context = link;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            // Called before the library closes the socket: the sweep never
            // shuts a descriptor that has gone to another connection.
            Link* link = static_cast<Link*>(*context);
            *context = nullptr;
            if (!link)
                return;
            {
                std::lock_guard lock(s.linksMutex);
                s.links.erase(link);
            }
            if (const auto open = s.openFrom.find(link->sender); open != s.openFrom.end() && --open->second <= 0)
                s.openFrom.erase(open);
            delete link;
        }
    }

    // A connection past its sender's share is closed before anything of it
    // is read. The library's own limit per address would count each IPv6
    // address apart, where one host may pick any of its /64.
    static MHD_Result admit(void* cls, const sockaddr* address, socklen_t)
    {
        const Impl& s = *static_cast<Impl*>(cls);
        if (s.options.maxConnectionsPerAddress <= 0)
            return MHD_YES;
        try {
            const auto open = s.openFrom.find(envelopeSender(addressText(address)));
            return open == s.openFrom.end() || open->second < s.options.maxConnectionsPerAddress ? MHD_YES : MHD_NO;
        } catch (...) {
            return MHD_NO;
        }
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code)
    {
        Impl& s = *static_cast<Impl*>(cls);
        Call* call = static_cast<Call*>(*context);
        *context = nullptr;
        if (call) {
            s.release(*call);
            if (call->response.fileFd >= 0)
                ::close(call->response.fileFd);
            delete call;
        }
        Link* link = linkOf(connection);
        s.waitForRequest(link);
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, s.idleSeconds());
        else if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED && link)
            // The library's own time-out closes as gently as a finished
            // reply: the rest of one the client stopped taking would stay
            // queued behind the goodbye.
            resetOnClose(link->fd);
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* upload, size_t* uploadSize, void** context)
    {
        try {
            return static_cast<Impl*>(cls)->request(connection, url, method, version, upload, uploadSize, context);
        } catch (...) {
            return MHD_NO;
        }
    }

    // The library reads the target as it was sent.
    static size_t keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

    unsigned idleSeconds() const { return std::max(1u, seconds(options.idleTimeout)); }

    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                                    size_t valueSize)
    {
        auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
        // The value as the library reads it (blanks after it kept): the
        // framing checks must see what it sees.
        headers.emplace_back(lower({key, keySize}), std::string(value ? value : "", value ? valueSize : 0));
        return MHD_YES;
    }

    MHD_Result request(MHD_Connection* connection, const char* url, const char* method, const char* version,
                       const char* upload, size_t* uploadSize, void** context)
    {
        Call* call = static_cast<Call*>(*context);
        if (!call) { // the head
            auto made = std::make_unique<Call>();
            made->connection = connection;
            made->link = linkOf(connection);
            Request& r = made->request;
            r.method = method;
            r.path = url;
            r.minorVersion = std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0 ? 0 : 1;
            MHD_get_connection_values_n(connection, MHD_HEADER_KIND, collectHeader, &r.headers);
            if (made->link)
                r.peer = made->link->peer;
            size_t headBytes = 0;
            if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE))
                headBytes = info->header_size;
            *context = call = made.release();
            if (const int status = refuseHead(call->request, headBytes, options.limits))
                return refuse(connection, status);
            BodyIntake::Screener screener;
            if (options.screen)
                screener = [this, call](std::string_view first) { return options.screen(call->request, first); };
            // A body that gives its room to another is refused as one that
            // found none, and its connection is shut: the library closes it.
            const auto gaveWay = [call] {
                refuseMidway(*call, 503);
                if (call->link)
                    ::shutdown(call->link->fd, SHUT_RDWR);
            };
            call->intake = std::make_unique<BodyIntake>(options.limits.maxBodyBytes, buffered, std::move(screener),
                                                        call->link ? call->link->sender : std::string(), gaveWay);
            // A body may pause longer than a connection may idle.
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, seconds(options.requestTimeout));
            return MHD_YES;
        }
        if (!call->intake) // refused at its head
            return MHD_NO;
        if (*uploadSize > 0) { // a piece of the body
            const size_t size = *uploadSize;
            *uploadSize = 0;
            if (const int status = call->intake->add({upload, size}, now()))
                return refuseMidway(*call, status);
            return MHD_YES;
        }
        if (!call->handed) { // the whole request: to a worker
            if (call->intake->gaveWay())
                return MHD_NO;
            call->intake->whole();
            call->handed = true;
            call->request.body = call->intake->body();
            call->request.storage = call->intake.get();
            {
                std::lock_guard lock(jobsMutex);
                if (!workersStop && haveWorkerFor(jobs.size() + 1)) {
                    // Suspended before a worker can resume it.
                    MHD_suspend_connection(connection);
                    answering(call->link, Never);
                    jobs.push_back(call);
                    call = nullptr;
                }
            }
            if (!call) {
                jobsReady.notify_one();
                return MHD_YES;
            }
            return refuse(connection, 503);
        }
        return reply(*call);
    }

    // A refusal queued as the answer to a head: the library sends it and
    // reads nothing more from the connection.
    static MHD_Result refuse(MHD_Connection* connection, int status)
    {
        std::string text = std::string(reason(status)) + "\n";
        MHD_Response* r = MHD_create_response_from_buffer(text.size(), text.data(), MHD_RESPMEM_MUST_COPY);
        if (!r)
            return MHD_NO;
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(status), r);
        MHD_destroy_response(r);
        return queued;
    }

    // A refusal while a body arrives. The library takes no reply then, so
    // the status line goes straight to the socket, where nothing else is
    // being written, before the library closes the connection.
    static MHD_Result refuseMidway(Call& call, int status)
    {
        if (call.link && call.link->fd >= 0) {
            char text[160];
            const int n = std::snprintf(text, sizeof text,
                                        "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                                        reason(status));
            [[maybe_unused]] const ssize_t sent = ::send(call.link->fd, text, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return MHD_NO;
    }

    static void freeString(void* cls) { delete static_cast<std::string*>(cls); }

    static void freeStream(void* cls)
    {
        auto* held = static_cast<std::shared_ptr<Stream>*>(cls);
        {
            std::lock_guard lock((*held)->mutex);
            (*held)->closed = true;
            (*held)->waiting = false;
            (*held)->pieces.clear();
        }
        delete held;
    }

    static ssize_t readStream(void* cls, uint64_t, char* out, size_t max)
    {
        Stream& s = **static_cast<std::shared_ptr<Stream>*>(cls);
        std::lock_guard lock(s.mutex);
        size_t n = 0;
        while (n < max && !s.pieces.empty()) {
            const std::string& front = s.pieces.front();
            const size_t take = std::min(max - n, front.size() - s.frontAt);
            std::memcpy(out + n, front.data() + s.frontAt, take);
            n += take;
            s.frontAt += take;
            if (s.frontAt == front.size()) {
                s.pieces.pop_front();
                s.frontAt = 0;
            }
        }
        if (n > 0)
            return ssize_t(n);
        if (s.done)
            return MHD_CONTENT_READER_END_OF_STREAM;
        if (s.failed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        // Nothing yet: the connection sleeps until the worker adds a piece
        // (under this lock, so that its resume cannot come first).
        s.waiting = true;
        MHD_suspend_connection(s.connection);
        return 0;
    }

    MHD_Result reply(Call& call)
    {
        Response& r = call.response;
        MHD_Response* made = nullptr;
        if (call.stream) {
            auto* held = new std::shared_ptr<Stream>(call.stream);
            made = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32768, readStream, held, freeStream);
            if (!made)
                freeStream(held);
        } else if (r.fileFd >= 0) {
            made = MHD_create_response_from_fd64(r.fileSize, r.fileFd);
            if (made)
                r.fileFd = -1; // the library closes it
        } else {
            auto* body = new std::string(std::move(r.body));
            made = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), freeString,
                                                                          body);
            if (!made)
                delete body;
        }
        if (!made)
            return MHD_NO;
        if (!r.contentType.empty())
            MHD_add_response_header(made, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
        if (options.idleTimeout.count() == 0)
            MHD_add_response_header(made, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(call.connection, unsigned(r.status), made);
        MHD_destroy_response(made);
        answering(call.link, nowMs() + options.replyTimeout.count());
        return queued;
    }

    // --- workers --------------------------------------------------------------

    // With jobsMutex held: starts a worker when the calls queued, `queued`
    // with the one at hand, outnumber the workers waiting, unless the pool
    // is full. False when there is no worker at all and none can be had.
    bool haveWorkerFor(size_t queued)
    {
        if (idleWorkers < queued && workers.size() < size_t(options.workers)) {
            try {
                workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The calls wait for the workers there are.
            }
        }
        return !workers.empty();
    }

    void work()
    {
        std::unique_lock lock(jobsMutex);
        for (;;) {
            ++idleWorkers;
            const auto ready = [&] { return workersStop || !jobs.empty(); };
            bool called = jobsReady.wait_for(lock, std::min(options.workerLinger, remoting::IdleRelease), ready);
            if (!called && options.workerLinger > remoting::IdleRelease) {
                // Idle for a while: what the last calls left goes back
                // before the worker waits on.
                --idleWorkers;
                lock.unlock();
                remoting::releaseIdleMemory();
                lock.lock();
                ++idleWorkers;
                called = jobsReady.wait_for(lock, options.workerLinger - remoting::IdleRelease, ready);
            }
            --idleWorkers;
            if (!called) {
                leavePool();
                return;
            }
            if (jobs.empty()) // stopping
                return;
            Call* call = jobs.front();
            jobs.pop_front();
            lock.unlock();
            serve(*call);
            // A worker that gave way for a long call and may not take its
            // priority back ends; the calls after it get another.
            const bool own = atOwnPriority();
            lock.lock();
            if (!own) {
                leavePool();
                return;
            }
        }
    }

    // With jobsMutex held: the calling worker ends. Joined by run()'s next
    // look at the deadlines, or when the pool stops.
    void leavePool()
    {
        const auto self = std::find_if(workers.begin(), workers.end(),
                                       [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (self == workers.end()) // the pool is stopping and joins it
            return;
        ended.push_back(std::move(*self));
        workers.erase(self);
    }

    void joinEnded()
    {
        std::vector<std::thread> gone;
        {
            std::lock_guard lock(jobsMutex);
            gone.swap(ended);
        }
        for (std::thread& t : gone)
            t.join();
    }

    void serve(Call& call)
    {
        MHD_Connection* connection = call.connection;
        Response response;
        try {
            response = handler(call.request);
        } catch (const std::exception& e) {
            std::cerr << "server: " << call.request.path << ": " << e.what() << std::endl;
            response = Response{500, "text/plain", "Internal Server Error\n"};
        } catch (...) {
            response = Response{500, "text/plain", "Internal Server Error\n"};
        }
        release(call);
        if (call.request.method == "HEAD")
            response.stream = nullptr; // the library sends no body
        if (response.stream) {
            stream(call, std::move(response));
            return;
        }
        call.response = std::move(response);
        MHD_resume_connection(connection);
    }

    // Runs a body made in pieces. Each piece is handed to the library's
    // thread as it comes and the worker never waits for the client. The
    // call belongs to the library again once the first piece is handed
    // over.
    void stream(Call& call, Response response)
    {
        MHD_Connection* connection = call.connection;
        const auto producer = std::move(response.stream);
        response.stream = nullptr;
        auto s = std::make_shared<Stream>();
        s->connection = connection;
        bool started = false;
        Response::Chunk chunk = [&](std::string_view piece) {
            if (piece.empty())
                return;
            std::lock_guard lock(s->mutex);
            if (s->closed)
                return;
            s->pieces.emplace_back(piece);
            if (!started) {
                started = true;
                call.response.status = response.status;
                call.response.contentType = response.contentType;
                call.stream = s;
                MHD_resume_connection(connection);
            } else if (s->waiting) {
                s->waiting = false;
                MHD_resume_connection(connection);
            }
        };
        const std::string path = call.request.path;
        bool streamed = false;
        try {
            // HTTP/1.0 knows no chunks.
            streamed = producer(call.request.minorVersion >= 1 ? &chunk : nullptr, response.body);
        } catch (const std::exception& e) {
            std::cerr << "server: " << path << ": " << e.what() << std::endl;
            if (!started)
                response = Response{500, "text/plain", "Internal Server Error\n"};
            streamed = false;
        } catch (...) {
            if (!started)
                response = Response{500, "text/plain", "Internal Server Error\n"};
            streamed = false;
        }
        if (!started) {
            call.response = std::move(response);
            MHD_resume_connection(connection);
            return;
        }
        // Nothing may follow a body begun in pieces but its end: one that
        // failed or turned out short ends the connection instead.
        std::lock_guard lock(s->mutex);
        (streamed ? s->done : s->failed) = true;
        if (s->waiting) {
            s->waiting = false;
            MHD_resume_connection(connection);
        }
    }
};

HttpServer::HttpServer(Options options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler)))
{
}

HttpServer::~HttpServer() = default;

int HttpServer::workerCount() const
{
    return impl_->options.workers;
}

int HttpServer::runningWorkers() const
{
    std::lock_guard lock(impl_->jobsMutex);
    return int(impl_->workers.size());
}

int HttpServer::listen(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve the listen address " + address);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const std::string error = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + address + ":" + service + ": " + error);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    if (impl_->listenFd >= 0)
        ::close(impl_->listenFd);
    impl_->listenFd = fd;
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void HttpServer::run()
{
    Impl& s = *impl_;
    if (s.listenFd < 0)
        throw std::runtime_error("the server listens nowhere");
    s.workersStop = false;
    const auto stopWorkers = [&s] {
        std::vector<std::thread> all;
        {
            std::lock_guard lock(s.jobsMutex);
            s.workersStop = true;
            all.swap(s.workers);
        }
        s.jobsReady.notify_all();
        for (std::thread& t : all)
            t.join();
        s.joinEnded();
    };

    s.daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, &Impl::admit, &s,
        &Impl::onRequest, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd, MHD_OPTION_CONNECTION_LIMIT,
        unsigned(std::max(1, s.options.maxConnections)), MHD_OPTION_CONNECTION_TIMEOUT, s.idleSeconds(),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &s,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &s, MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keepEscapes,
        nullptr, MHD_OPTION_END);
    if (!s.daemon) {
        stopWorkers();
        throw std::runtime_error("cannot start the HTTP server");
    }

    constexpr int Tick = 100; // ms between looks at the deadlines
    while (!s.stopping.load()) {
        pollfd p{s.wakeFd, POLLIN, 0};
        poll(&p, 1, Tick);
        s.sweep();
        s.joinEnded();
    }

    // No new connections; the calls under way finish and resume theirs, so
    // that none is left suspended when the library stops.
    const MHD_socket listening = MHD_quiesce_daemon(s.daemon);
    if (listening == s.listenFd)
        s.listenFd = -1;
    if (listening != MHD_INVALID_SOCKET)
        ::close(listening);
    stopWorkers();
    MHD_stop_daemon(s.daemon);
    s.daemon = nullptr;
}

void HttpServer::stop()
{
    impl_->stopping.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
}

} // namespace server::http
