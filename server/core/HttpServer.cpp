#include "HttpServer.h"

#include "remoting/Workers.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace server::http {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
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

// What libmicrohttpd 0.9.75 passes on that a proxy in front could read
// another way: needed until a libmicrohttpd that holds heads to RFC 9112
// itself (1.0 has strict modes). Values are seen as the library reads them,
// blanks after them kept.
int refuseHead(const Request& head, size_t headBytes, const Limits& limits)
{
    if (headBytes > limits.maxHeadBytes || head.headers.size() > limits.maxHeaders)
        return 431;
    if (head.path.empty())
        return 400;
    for (const char c : head.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return 400;
    bool chunked = false, haveLength = false;
    uint64_t length = 0;
    for (const auto& [name, value] : head.headers) {
        // Blanks before the colon could be read two ways.
        if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return 400;
        for (const char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return 400;
        // Both a length and chunking, or lengths that disagree, are how
        // requests are smuggled past a proxy. The library reads a coding
        // other than chunked as a body that runs to the connection's end.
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
    return expect && lower(*expect) != "100-continue" ? 417 : 0;
}

namespace {

// The library's memory for one connection: its head, its read buffer and
// the pieces of a reply it is writing. Above 32 KiB the library maps it
// for each connection and unmaps it at the close, a page-table flush on
// every processor: a spray of short connections then held up every call.
constexpr size_t ConnectionMemory = size_t(32) << 10;

unsigned seconds(std::chrono::milliseconds ms)
{
    return unsigned(std::max<int64_t>(1, (ms.count() + 999) / 1000));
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

// A text answer of the status's name; a failure is logged.
Response refusal(int status, const std::string& path = {}, const char* what = nullptr)
{
    if (what)
        std::cerr << "server: " << path << ": " << what << std::endl;
    return Response{status, "text/plain", std::string(MHD_get_reason_phrase_for(unsigned(status))) + "\n"};
}

// Driven from outside, the library sleeps through a resume from another
// thread: the one who resumes also wakes run() (see turn()).
void resume(MHD_Connection* connection, int wakeFd)
{
    MHD_resume_connection(connection);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

// A reply that is being made while it goes out: the worker adds pieces,
// the library's thread takes them. Each side holds it until it is done.
struct Stream {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    int wakeFd = -1;
    std::deque<std::string> pieces;
    size_t frontAt = 0;
    bool waiting = false; // the connection is suspended until a piece or the end
    bool done = false;
    bool failed = false;
    bool closed = false; // the library let go of the reply

    // With the mutex held: whether the connection waits for what was just
    // added. The one told so resumes it, after letting go of the mutex:
    // the library's thread, woken, would otherwise wait for the mutex at
    // once, behind a worker that may run below its priority.
    bool toWake() { return std::exchange(waiting, false); }
};

} // namespace

// Everything but the workers runs on the thread of run(), which drives the
// library: its callbacks and the look at the deadlines share its state
// without locks.
struct HttpServer::Impl {
    struct Link {
        int fd = -1;
        std::string peer;
        std::string sender; // whose share of the connections and the body budget it takes
        Clock::time_point deadline = Clock::time_point::max();
        bool awaiting = true; // no request of it is being answered
        bool cut = false;
    };

    // One request, from its head to the end of its reply.
    struct Call {
        MHD_Connection* connection = nullptr;
        Link* link = nullptr;
        Request request;
        std::unique_ptr<BodyIntake> intake;
        bool handed = false; // given to a worker
        bool waiting = false; // suspended until bodies give room back
        // Set by the worker before it resumes the connection.
        Response response;
        std::shared_ptr<Stream> stream;
        ~Call()
        {
            if (response.fileFd >= 0)
                ::close(response.fileFd);
        }
    };

    static Options completed(Options o)
    {
        if (!o.clock)
            o.clock = Clock::now;
        if (o.workers <= 0)
            o.workers = int(remoting::usableProcessors());
        if (!o.sender)
            o.sender = [](const std::string& address) { return address; };
        return o;
    }

    Impl(Options o, Handler h)
        : options(completed(std::move(o))), handler(std::move(h)),
          buffered(options.bufferedBodyBytes, options.limits.maxBodyBytes),
          workers(size_t(options.workers), options.workerLinger), wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (wakeFd < 0)
            throw std::runtime_error(std::string("cannot make an event: ") + std::strerror(errno));
        // From the workers, as they drop the bodies they answered.
        buffered.onFreed([this] {
            roomFreed.store(true);
            if (waitingCount.load() > 0) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
            }
        });
    }
    ~Impl()
    {
        if (daemon)
            MHD_stop_daemon(daemon);
        ::close(wakeFd);
    }

    const Options options;
    const Handler handler;
    BufferedBytes buffered;
    remoting::Workers workers;
    const int wakeFd;
    MHD_Daemon* daemon = nullptr;
    int epollFd = -1; // the library's
    std::atomic<bool> stopping{false};
    std::atomic<int> withWorkers{0}; // calls a worker has not given back
    std::vector<Call*> waitingForRoom; // their connections suspended
    std::atomic<int> waitingCount{0};
    std::atomic<bool> roomFreed{false};
    bool closed = false;             // a connection closed in the last run
    std::unordered_map<MHD_Connection*, Link> links;
    std::unordered_map<std::string, int> openFrom; // connections per sender
    std::vector<pollfd> watched;                    // the sweep's, kept for their storage
    std::vector<Link*> watchedLinks;
    Clock::time_point nextSweep{};

    Clock::time_point now() const { return options.clock(); }

    Link* linkOf(MHD_Connection* connection)
    {
        const auto found = links.find(connection);
        return found == links.end() ? nullptr : &found->second;
    }

    void waitForRequest(Link* link) const
    {
        if (link) {
            link->deadline = now() + options.idleTimeout + options.requestTimeout;
            link->awaiting = true;
        }
    }

    static void answering(Link* link, Clock::time_point deadline)
    {
        if (link) {
            link->awaiting = false;
            link->deadline = deadline;
        }
    }

    // libmicrohttpd 0.9.75 takes no answer while a body arrives and has no
    // call that closes a connection outside its callbacks: until one that
    // does, both are done here on its socket, from its own thread. Without
    // a status, the close is a reset, which drops a reply the client did
    // not take in time instead of queueing it behind a goodbye. The library
    // finds the socket shut and closes it.
    static void cut(Link& link, int status)
    {
        if (status) {
            char text[160];
            const int n = std::snprintf(text, sizeof text,
                                        "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status,
                                        MHD_get_reason_phrase_for(unsigned(status)));
            [[maybe_unused]] const ssize_t sent = ::send(link.fd, text, size_t(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            const linger reset{1, 0};
            setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::shutdown(link.fd, SHUT_RDWR);
        link.cut = true;
    }

    // The deadlines no trickle extends, which the library cannot keep: it
    // times silence only, and calls nothing while a head arrives or a reply
    // from memory or a file goes out. And clients gone while they send a
    // request: the library reads a socket once per wake-up, so it sees a
    // close that follows a few bytes only when its idle time-out comes.
    void sweep()
    {
        const auto at = now();
        watched.clear();
        watchedLinks.clear();
        for (auto& [connection, link] : links)
            if (!link.cut && link.deadline <= at) {
                cut(link, 0);
            } else if (!link.cut && link.awaiting) {
                watched.push_back({link.fd, POLLRDHUP, 0});
                watchedLinks.push_back(&link);
            }
        if (!watched.empty() && poll(watched.data(), watched.size(), 0) > 0)
            for (size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                    cut(*watchedLinks[i], 0);
        for (size_t i = waitingForRoom.size(); i-- > 0;)
            if (waitingForRoom[i]->link && waitingForRoom[i]->link->cut)
                stopWaiting(waitingForRoom[i]);
    }

    // One turn of the library's loop, as its manual has it for epoll driven
    // from outside, beside the wake-ups from workers and stop(). At the
    // connection limit the library takes new connections again only from
    // the run after one closed: that run comes at once.
    void turn()
    {
        // Between looks at the deadlines the library does not keep.
        const auto tick =
            static_cast<MHD_UNSIGNED_LONG_LONG>(std::clamp<int64_t>(options.lookEvery.count(), 1, INT_MAX));
        MHD_UNSIGNED_LONG_LONG wait = tick;
        if (MHD_get_timeout(daemon, &wait) == MHD_NO || wait > tick)
            wait = tick;
        pollfd ready[] = {{epollFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(ready, 2, std::exchange(closed, false) ? 0 : int(wait)) > 0 && ready[1].revents) {
            uint64_t woken;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &woken, sizeof woken);
        }
        MHD_run(daemon);
        if (roomFreed.exchange(false))
            stopWaiting();
        if (now() >= nextSweep) {
            try {
                sweep();
            } catch (const std::bad_alloc&) {
                // Looked at again at the next look; run() must not end for it.
            }
            nextSweep = now() + options.lookEvery;
        }
    }

    // A body that waits for room: its connection reads nothing meanwhile,
    // and the piece it was offered is offered again when it goes on.
    void waitForRoom(Call& call)
    {
        call.waiting = true;
        waitingForRoom.push_back(&call);
        ++waitingCount;
        MHD_suspend_connection(call.connection);
    }

    // The bodies waiting go on (`only`: that one), and try again; one cut
    // meanwhile is closed.
    void stopWaiting(Call* only = nullptr)
    {
        bool resumed = false;
        std::erase_if(waitingForRoom, [&](Call* call) {
            if (only && call != only)
                return false;
            call->waiting = false;
            --waitingCount;
            MHD_resume_connection(call->connection);
            resumed = true;
            return true;
        });
        if (resumed) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    // --- the library's callbacks ----------------------------------------------

    static void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        Impl& s = *static_cast<Impl*>(cls);
        try {
            if (code == MHD_CONNECTION_NOTIFY_STARTED) {
                Link link;
                if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                    link.fd = info->connect_fd;
                if (const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
                    link.peer = addressText(info->client_addr);
                link.sender = s.options.sender(link.peer);
                int& open = s.openFrom[link.sender];
                s.waitForRequest(&(s.links[connection] = std::move(link)));
                ++open;
            } else if (const auto found = s.links.find(connection); found != s.links.end()) {
                s.closed = true;
                const auto open = s.openFrom.find(found->second.sender);
                if (open != s.openFrom.end() && --open->second <= 0)
                    s.openFrom.erase(open);
                s.links.erase(found);
            }
        } catch (...) {
            // A connection the deadlines do not see still has the library's time-outs.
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
            const auto open = s.openFrom.find(s.options.sender(addressText(address)));
            return open == s.openFrom.end() || open->second < s.options.maxConnectionsPerAddress ? MHD_YES : MHD_NO;
        } catch (...) {
            return MHD_NO;
        }
    }

    static void onCompleted(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code)
    {
        Impl& s = *static_cast<Impl*>(cls);
        if (auto* call = static_cast<Call*>(*context); call && call->waiting && std::erase(s.waitingForRoom, call))
            --s.waitingCount;
        delete static_cast<Call*>(*context);
        *context = nullptr;
        Link* link = s.linkOf(connection);
        s.waitForRequest(link);
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, seconds(s.options.idleTimeout));
        else if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED && link && !link->cut)
            cut(*link, 0); // the library's own time-out would close as gently as after a reply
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

    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                                    size_t valueSize)
    {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(cls)->emplace_back(
            lower({key, keySize}), std::string(value ? value : "", value ? valueSize : 0));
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
            const auto* head = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
            *context = call = made.release();
            if (const int status = refuseHead(r, head ? head->header_size : 0, options.limits))
                return queue(connection, call->response = refusal(status));
            BodyIntake::Screener screener;
            if (options.screen)
                screener = [this, call](std::string_view first) { return options.screen(call->request, first); };
            // A body that gives its room to another is refused as one that found none.
            const auto gaveWay = [this, call] {
                if (call->link && !call->link->cut)
                    cut(*call->link, 503);
                if (call->waiting)
                    stopWaiting(call);
            };
            call->intake = std::make_unique<BodyIntake>(options.limits.maxBodyBytes, buffered, std::move(screener),
                                                        call->link ? call->link->sender : std::string(), gaveWay);
            // Its pace is judged by what it still has to bring before it
            // must be whole (refuseHead let only digits through).
            const std::string* length = r.header("content-length");
            call->intake->expect(length ? size_t(std::strtoull(length->c_str(), nullptr, 10)) : 0,
                                 call->link ? call->link->deadline : Clock::time_point::max());
            // A body may pause longer than a connection may idle.
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, seconds(options.requestTimeout));
            return MHD_YES;
        }
        if (!call->intake) // refused at its head
            return MHD_NO;
        if (*uploadSize > 0) { // a piece of the body
            const size_t size = *uploadSize;
            int status = call->intake->add({upload, size}, now());
            if (status == BodyIntake::Wait && !stopping.load() && !(call->link && call->link->cut)) {
                *uploadSize = size - call->intake->taken();
                waitForRoom(*call);
                return MHD_YES;
            }
            *uploadSize = 0;
            if (status == BodyIntake::Wait)
                status = 503;
            if (!status)
                return MHD_YES;
            // The rest is not read: what it holds goes back now, not when
            // the library closes the connection.
            call->intake->release();
            if (call->link && !call->link->cut)
                cut(*call->link, status);
            return MHD_NO;
        }
        if (call->handed)
            return reply(*call);
        // The whole request: to a worker, the connection suspended before
        // the worker can resume it.
        if (call->intake->gaveWay())
            return MHD_NO;
        call->intake->whole();
        call->handed = true;
        call->request.body = call->intake->body();
        call->request.storage = call->intake.get();
        MHD_suspend_connection(connection);
        answering(call->link, Clock::time_point::max());
        ++withWorkers;
        bool handed = !stopping.load();
        try {
            if (handed)
                workers.run([this, call] { serve(*call); });
        } catch (...) {
            // No worker, or no memory to hand the call to one: a call left
            // suspended would never be answered, and stop() would wait for it.
            handed = false;
        }
        if (!handed) {
            --withWorkers;
            try {
                call->response = refusal(503);
            } catch (...) {
                call->response.status = 503; // an answer that needs no memory
            }
            MHD_resume_connection(connection); // on the library's thread: no wake needed
        }
        return MHD_YES;
    }

    // Queues `r` as the answer, its body from `made` when given.
    MHD_Result queue(MHD_Connection* connection, Response& r, MHD_Response* made = nullptr) const
    {
        if (!made && r.fileFd >= 0) {
            if ((made = MHD_create_response_from_fd64(r.fileSize, r.fileFd)))
                r.fileFd = -1; // the library closes it
        } else if (!made) {
            auto* body = new std::string(std::move(r.body));
            made = MHD_create_response_from_buffer_with_free_callback_cls(
                body->size(), body->data(), [](void* held) { delete static_cast<std::string*>(held); }, body);
            if (!made)
                delete body;
        }
        if (!made)
            return MHD_NO;
        if (!r.contentType.empty())
            MHD_add_response_header(made, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
        // A refusal ends the connection: what follows the head is not read.
        const bool refused = r.status != 200 && r.status != 404 && r.status != 405 && r.status != 500;
        if (refused || options.idleTimeout.count() == 0)
            MHD_add_response_header(made, MHD_HTTP_HEADER_CONNECTION, "close");
        const MHD_Result queued = MHD_queue_response(connection, unsigned(r.status), made);
        MHD_destroy_response(made);
        return queued;
    }

    MHD_Result reply(Call& call)
    {
        answering(call.link, now() + options.replyTimeout);
        if (!call.stream)
            return queue(call.connection, call.response);
        auto* held = new std::shared_ptr<Stream>(call.stream);
        MHD_Response* made = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32768, readStream, held, freeStream);
        if (!made) {
            freeStream(held);
            return MHD_NO;
        }
        return queue(call.connection, call.response, made);
    }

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

    // --- the workers ----------------------------------------------------------

    void serve(Call& call)
    {
        // Set once the call is the library's again. Until then whatever
        // fails, a failed allocation among them, still answers it: a call
        // left suspended would never be answered, and stop() would wait
        // for it for ever.
        bool handedBack = false;
        try {
            Response response;
            try {
                response = handler(call.request);
            } catch (const std::exception& e) {
                response = refusal(500, call.request.path, e.what());
            } catch (...) {
                response = refusal(500);
            }
            call.request.dropBody();
            if (call.request.method == "HEAD")
                response.stream = nullptr; // the library sends no body
            if (response.stream) {
                stream(call, std::move(response), handedBack);
            } else {
                call.response = std::move(response);
                handedBack = true;
                resume(call.connection, wakeFd);
            }
        } catch (...) {
            if (!handedBack) {
                call.request.dropBody();
                call.response.status = 503; // an answer that needs no memory
                call.response.body.clear();
                call.response.stream = nullptr;
                resume(call.connection, wakeFd);
            }
        }
        // A worker told not to go on (one that gave way for a long call and
        // may not take its priority back) ends; the calls after it get another.
        if (options.workerGoesOn && !options.workerGoesOn())
            remoting::Workers::endAfterThisJob();
        --withWorkers;
    }

    // Runs a body made in pieces. Each piece is handed to the library's
    // thread as it comes and the worker never waits for the client. The
    // call belongs to the library again once the first piece is handed
    // over.
    void stream(Call& call, Response response, bool& handedBack)
    {
        MHD_Connection* connection = call.connection;
        const auto producer = std::exchange(response.stream, nullptr);
        auto s = std::make_shared<Stream>();
        s->connection = connection;
        s->wakeFd = wakeFd;
        bool started = false;
        Response::Chunk chunk = [&](std::string_view piece) {
            if (piece.empty())
                return;
            std::string copy(piece); // made before the mutex is taken
            {
                std::lock_guard lock(s->mutex);
                if (s->closed)
                    return;
                s->pieces.push_back(std::move(copy));
                if (started) {
                    if (!s->toWake())
                        return;
                } else {
                    // What may fail goes before the call is handed over.
                    call.response.contentType = response.contentType;
                    call.response.status = response.status;
                    call.stream = s;
                    started = true;
                    handedBack = true;
                }
            }
            resume(connection, wakeFd);
        };
        const std::string path = call.request.path;
        bool streamed = false;
        try {
            // HTTP/1.0 knows no chunks.
            streamed = producer(call.request.minorVersion >= 1 ? &chunk : nullptr, response.body);
        } catch (const std::exception& e) {
            if (!started)
                response = refusal(500, path, e.what());
        } catch (...) {
            if (!started)
                response = refusal(500);
        }
        if (!started) {
            call.response = std::move(response);
            handedBack = true;
            resume(connection, wakeFd);
            return;
        }
        // Nothing may follow a body begun in pieces but its end: one that
        // failed or turned out short ends the connection instead.
        bool wake = false;
        {
            std::lock_guard lock(s->mutex);
            (streamed ? s->done : s->failed) = true;
            wake = s->toWake();
        }
        if (wake)
            resume(connection, wakeFd);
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
    return int(impl_->workers.running());
}

int HttpServer::listen(const std::string& address, int port)
{
    Impl& s = *impl_;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw std::runtime_error("cannot resolve the listen address " + address);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    if (s.daemon)
        MHD_stop_daemon(std::exchange(s.daemon, nullptr));
    // Driven by run(), as the system's select() is driven; an IPv6 address
    // takes IPv4 clients too, as the system's sockets do by default.
    const unsigned flags =
        MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | (found->ai_family == AF_INET6 ? MHD_USE_DUAL_STACK : 0);
    s.daemon = MHD_start_daemon(
        flags, uint16_t(port), &Impl::admit, &s, &Impl::onRequest, &s, MHD_OPTION_SOCK_ADDR, found->ai_addr,
        MHD_OPTION_CONNECTION_LIMIT, unsigned(std::max(1, s.options.maxConnections)), MHD_OPTION_CONNECTION_TIMEOUT,
        seconds(s.options.idleTimeout), MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &s, MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &s,
        MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keepEscapes, nullptr, MHD_OPTION_END);
    if (!s.daemon)
        throw std::runtime_error("cannot listen on " + address + ":" + service + ": " + std::strerror(errno));
    s.epollFd = MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    return MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_BIND_PORT)->port;
}

void HttpServer::run()
{
    Impl& s = *impl_;
    if (!s.daemon)
        throw std::runtime_error("the server listens nowhere");
    while (!s.stopping.load())
        s.turn();
    // No new connections; the calls under way finish, and their answers go
    // out as far as the sockets take them at once. Bodies waiting for room
    // are refused.
    s.stopWaiting();
    const MHD_socket listening = MHD_quiesce_daemon(s.daemon);
    while (s.withWorkers.load() > 0)
        s.turn();
    MHD_run(s.daemon);
    MHD_stop_daemon(std::exchange(s.daemon, nullptr));
    if (listening != MHD_INVALID_SOCKET)
        ::close(listening);
}

void HttpServer::stop()
{
    impl_->stopping.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wakeFd, &one, sizeof one);
}

} // namespace server::http
