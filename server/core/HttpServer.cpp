#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace server::http {

namespace {

bool isTokenChar(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when a comma-separated header value holds the token.
bool hasToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (lower(trimmed(value.substr(0, comma))) == token)
            return true;
        if (comma == value.npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

const std::string* Request::header(std::string_view lowerName) const
{
    for (const auto& [name, value] : headers)
        if (name == lowerName)
            return &value;
    return nullptr;
}

// ---------------------------------------------------------------------------
// RequestParser

size_t RequestParser::fail(int status)
{
    state_ = State::Failed;
    error_ = status;
    return 0;
}

Request RequestParser::take()
{
    Request out = std::move(request_);
    request_ = Request();
    state_ = State::Incomplete;
    phase_ = Phase::Head;
    error_ = 0;
    started_ = false;
    expectContinue_ = false;
    keepAlive_ = false;
    head_.clear();
    scanned_ = 0;
    line_.clear();
    trailerBytes_ = 0;
    remaining_ = 0;
    return out;
}

bool RequestParser::parseHead()
{
    // Lines end in CRLF, or a bare LF, which is read the same way.
    std::vector<std::string_view> lines;
    std::string_view rest(head_);
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        rest.remove_prefix(lf == rest.npos ? rest.size() : lf + 1);
        if (line.empty())
            break;
        lines.push_back(line);
    }
    if (lines.empty())
        return fail(400), false;

    // METHOD SP target SP HTTP/1.x
    const std::string_view start = lines.front();
    const size_t sp1 = start.find(' ');
    const size_t sp2 = sp1 == start.npos ? start.npos : start.find(' ', sp1 + 1);
    if (sp2 == start.npos || start.find(' ', sp2 + 1) != start.npos)
        return fail(400), false;
    const std::string_view method = start.substr(0, sp1);
    const std::string_view target = start.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = start.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), isTokenChar) || target.empty())
        return fail(400), false;
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return fail(400), false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || !digit(version[5]) ||
        !digit(version[7]))
        return fail(400), false;
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1'))
        return fail(505), false;
    request_.method = std::string(method);
    request_.target = std::string(target);
    request_.path = std::string(target.substr(0, target.find('?')));
    request_.minorVersion = version[7] - '0';

    if (lines.size() - 1 > limits_.maxHeaders)
        return fail(431), false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t colon = line.find(':');
        // A folded line or blanks before the colon could be read two ways.
        if (colon == line.npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + long(colon), isTokenChar))
            return fail(400), false;
        const std::string_view value = trimmed(line.substr(colon + 1));
        for (const char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
                return fail(400), false;
        request_.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }

    // How the body is framed. Both a length and chunking, or lengths that
    // disagree, are how requests are smuggled past a proxy: refused.
    bool chunked = false, haveLength = false;
    uint64_t length = 0;
    for (const auto& [name, value] : request_.headers) {
        if (name == "transfer-encoding") {
            if (lower(value) != "chunked" || chunked)
                return fail(501), false;
            chunked = true;
        } else if (name == "content-length") {
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) {
                    return c >= '0' && c <= '9';
                }))
                return fail(400), false;
            const uint64_t n = std::stoull(value);
            if (haveLength && n != length)
                return fail(400), false;
            haveLength = true;
            length = n;
        }
    }
    if (chunked && (haveLength || request_.minorVersion == 0))
        return fail(400), false;
    if (haveLength && length > limits_.maxBodyBytes)
        return fail(413), false;

    const std::string* connection = request_.header("connection");
    keepAlive_ = request_.minorVersion == 1 ? !(connection && hasToken(*connection, "close"))
                                            : connection && hasToken(*connection, "keep-alive");
    const std::string* expect = request_.header("expect");
    if (expect && lower(*expect) != "100-continue")
        return fail(417), false;
    expectContinue_ = expect && request_.minorVersion == 1 && (chunked || length > 0);

    if (chunked) {
        phase_ = Phase::ChunkSize;
    } else if (length > 0) {
        request_.body.reserve(size_t(length));
        remaining_ = length;
        phase_ = Phase::Body;
    } else {
        phase_ = Phase::Done;
        state_ = State::Complete;
    }
    head_.clear();
    head_.shrink_to_fit();
    return true;
}

// Collects one line (without its line end) up to a bounded length.
size_t RequestParser::feedLine(const char* data, size_t size, std::string& line, bool& complete)
{
    constexpr size_t MaxLine = 1024;
    complete = false;
    const void* lf = std::memchr(data, '\n', size);
    const size_t take = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : size;
    if (line.size() + take > MaxLine) {
        fail(400);
        return 0;
    }
    line.append(data, take);
    if (lf) {
        line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        complete = true;
    }
    return take;
}

size_t RequestParser::feed(const char* data, size_t size)
{
    size_t used = 0;
    while (used < size && state_ == State::Incomplete) {
        const char* at = data + used;
        const size_t left = size - used;
        switch (phase_) {
        case Phase::Head: {
            // Blank lines before a request are allowed and skipped.
            if (head_.empty() && (*at == '\r' || *at == '\n')) {
                ++used;
                continue;
            }
            started_ = true;
            const size_t room = limits_.maxHeadBytes - head_.size();
            const size_t take = std::min(left, room + 1);
            head_.append(at, take);
            // The head ends at an empty line.
            size_t end = std::string::npos;
            for (size_t i = scanned_ > 0 ? scanned_ - 1 : 0; i < head_.size(); ++i) {
                if (head_[i] != '\n')
                    continue;
                if (i + 1 < head_.size() && head_[i + 1] == '\n') {
                    end = i + 2;
                    break;
                }
                if (i + 2 < head_.size() && head_[i + 1] == '\r' && head_[i + 2] == '\n') {
                    end = i + 3;
                    break;
                }
            }
            if (end == std::string::npos) {
                if (head_.size() > limits_.maxHeadBytes)
                    return fail(431);
                scanned_ = head_.size() > 2 ? head_.size() - 2 : 0;
                used += take;
                continue;
            }
            // Bytes past the head's end belong to the body or the next request.
            const size_t extra = head_.size() - end;
            head_.resize(end);
            used += take - extra;
            if (!parseHead())
                return 0;
            break;
        }
        case Phase::Body: {
            const size_t take = size_t(std::min<uint64_t>(remaining_, left));
            request_.body.append(at, take);
            remaining_ -= take;
            used += take;
            if (remaining_ == 0) {
                phase_ = Phase::Done;
                state_ = State::Complete;
            }
            break;
        }
        case Phase::ChunkSize: {
            bool complete = false;
            const size_t take = feedLine(at, left, line_, complete);
            if (state_ == State::Failed)
                return 0;
            used += take;
            if (!complete)
                break;
            // Hex digits, then optional extensions after ';', which we ignore.
            const std::string_view sizeText = trimmed(std::string_view(line_).substr(0, line_.find(';')));
            if (sizeText.empty() || sizeText.size() > 15 ||
                !std::all_of(sizeText.begin(), sizeText.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
                return fail(400);
            const uint64_t chunk = std::stoull(std::string(sizeText), nullptr, 16);
            line_.clear();
            if (chunk > limits_.maxBodyBytes - request_.body.size())
                return fail(413);
            if (chunk == 0) {
                phase_ = Phase::Trailer;
            } else {
                remaining_ = chunk;
                phase_ = Phase::ChunkData;
            }
            break;
        }
        case Phase::ChunkData: {
            const size_t take = size_t(std::min<uint64_t>(remaining_, left));
            request_.body.append(at, take);
            remaining_ -= take;
            used += take;
            if (remaining_ == 0)
                phase_ = Phase::ChunkEnd;
            break;
        }
        case Phase::ChunkEnd: {
            bool complete = false;
            const size_t take = feedLine(at, left, line_, complete);
            if (state_ == State::Failed)
                return 0;
            used += take;
            if (!complete)
                break;
            if (!line_.empty())
                return fail(400);
            phase_ = Phase::ChunkSize;
            break;
        }
        case Phase::Trailer: {
            bool complete = false;
            const size_t take = feedLine(at, left, line_, complete);
            if (state_ == State::Failed)
                return 0;
            used += take;
            trailerBytes_ += take;
            if (trailerBytes_ > limits_.maxHeadBytes)
                return fail(431);
            if (!complete)
                break;
            // Trailer fields are read past and dropped; an empty line ends them.
            const bool end = line_.empty();
            line_.clear();
            if (end) {
                phase_ = Phase::Done;
                state_ = State::Complete;
            }
            break;
        }
        case Phase::Done:
            return used;
        }
    }
    return used;
}

// ---------------------------------------------------------------------------
// HttpServer

namespace {

using Clock = std::chrono::steady_clock;

const char* reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

std::string statusHead(int status, const std::string& contentType, uint64_t length, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!contentType.empty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

std::string chunkedHead(int status, const std::string& contentType, bool keepAlive)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!contentType.empty())
        head += "Content-Type: " + contentType + "\r\n";
    head += "Transfer-Encoding: chunked\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

} // namespace

struct HttpServer::Impl {
    enum class Phase { Idle, Reading, Working, Writing, Draining };

    struct Connection {
        int fd = -1;
        uint64_t id = 0;
        std::string peer;
        RequestParser parser;
        std::string pending; // bytes read past the request being answered
        // While Working, a worker owns the connection: the loop neither
        // watches nor touches it until the worker hands it back.
        std::atomic<Phase> phase{Phase::Idle};
        std::atomic<bool> armed{true}; // watched by epoll (one event at a time)
        Clock::time_point deadline;
        // When it began to wait for its next request (accepted, or answered).
        Clock::time_point waiting;
        std::string out;
        size_t outAt = 0;
        int fileFd = -1;
        off_t fileAt = 0;
        uint64_t fileLeft = 0;
        bool keepAlive = false;
        bool sentContinue = false;
        size_t drained = 0;

        explicit Connection(RequestParser::Limits limits) : parser(limits) {}
        ~Connection()
        {
            if (fileFd >= 0)
                ::close(fileFd);
            if (fd >= 0)
                ::close(fd);
        }
    };

    struct Job {
        uint64_t id;
        Request request;
        bool keepAlive;
        Connection* connection;
        int fd;
        bool pipelined; // more bytes wait: the loop must see to them
    };
    struct Done {
        uint64_t id;
        Response response;
        bool keepAlive;
        // Set when the worker began sending itself: what is left of it.
        bool started = false;
        bool broken = false;
        std::string out = {};
        size_t outAt = 0;
    };

    Options options;
    Handler handler;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1; // completions and stop
    std::atomic<bool> stopping{false};
    bool acceptPaused = false;
    uint64_t nextId = 2;
    // By id, which is also what epoll reports: a descriptor number can be
    // reused by a new connection while an event for the old one is pending.
    static constexpr uint64_t ListenId = 0, WakeId = 1;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;

    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<Job> jobs;
    bool workersStop = false;
    std::mutex doneMutex;
    std::vector<Done> done;
    std::vector<std::thread> workers;

    Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h))
    {
        if (options.workers <= 0)
            options.workers = int(std::max(2u, std::thread::hardware_concurrency()));
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epollFd < 0 || wakeFd < 0)
            throw std::runtime_error(std::string("cannot set up the connection loop: ") + std::strerror(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = WakeId;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
    }

    ~Impl()
    {
        connections.clear();
        if (listenFd >= 0)
            ::close(listenFd);
        if (wakeFd >= 0)
            ::close(wakeFd);
        if (epollFd >= 0)
            ::close(epollFd);
    }

    void wake()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Every watch reports one event and then waits to be renewed, so a
    // connection is never seen by two threads at once.
    void watch(Connection& c, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events ? events | EPOLLONESHOT : 0;
        ev.data.u64 = c.id;
        c.armed = events != 0;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
    }

    void close(Connection& c)
    {
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        connections.erase(c.id); // closes the descriptor
    }

    void pauseAccepting(bool pause)
    {
        epoll_event ev{};
        ev.events = pause ? 0u : uint32_t(EPOLLIN);
        ev.data.u64 = ListenId;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, listenFd, &ev);
        acceptPaused = pause;
    }

    void accept()
    {
        for (;;) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory: the client stays queued and
                // the socket reports it again at once. Looked at again at the
                // next sweep, not in a busy loop.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    pauseAccepting(true);
                return; // EAGAIN, or an error the next round may not have
            }
            if (int(connections.size()) >= options.maxConnections && !dropLongestWaiting()) {
                static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                           "Connection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL);
                ::close(fd);
                continue;
            }
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>(options.limits);
            c->fd = fd;
            c->id = nextId++;
            char text[INET6_ADDRSTRLEN] = {};
            if (address.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
            else if (address.ss_family == AF_INET6)
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
            c->peer = text;
            c->waiting = Clock::now();
            c->deadline = c->waiting + options.idleTimeout;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.u64 = c->id;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
            const uint64_t id = c->id;
            connections.emplace(id, std::move(c));
        }
    }

    // At the limit, a connection that has waited longest for a whole
    // request makes room for a new client: otherwise a few hundred stalled
    // or idle connections of one client would turn everyone else away until
    // their time runs out, and again each time it opens them anew. A call
    // under way or an answer going out is never dropped. False when every
    // connection is busy so.
    bool dropLongestWaiting()
    {
        Connection* oldest = nullptr;
        for (auto& [id, c] : connections) {
            const Phase phase = c->phase;
            if (phase != Phase::Idle && phase != Phase::Reading && phase != Phase::Draining)
                continue;
            if (!oldest || c->waiting < oldest->waiting)
                oldest = c.get();
        }
        if (!oldest)
            return false;
        if (oldest->phase == Phase::Reading) {
            static const char timeout[] = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n"
                                          "Connection: close\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(oldest->fd, timeout, sizeof timeout - 1, MSG_NOSIGNAL);
        }
        close(*oldest);
        return true;
    }

    // Feeds bytes to the request under way; a complete one goes to the
    // workers. The connection may be closed on return.
    void take(Connection& c, const char* data, size_t size)
    {
        if (c.phase == Phase::Idle) {
            c.phase = Phase::Reading;
            c.deadline = Clock::now() + options.requestTimeout;
        }
        const size_t used = c.parser.feed(data, size);
        switch (c.parser.state()) {
        case RequestParser::State::Failed:
            // Nothing may touch the connection after this: replying can close it.
            reply(c, Response{c.parser.errorStatus(), "text/plain", std::string(reason(c.parser.errorStatus())) + "\n"},
                  false);
            return;
        case RequestParser::State::Incomplete:
            if (!c.parser.started()) {
                // Only blank lines so far: still between requests.
                c.phase = Phase::Idle;
            } else if (c.parser.expectsContinue() && !c.sentContinue) {
                static const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(c.fd, go, sizeof go - 1, MSG_NOSIGNAL);
                c.sentContinue = true;
            }
            return;
        case RequestParser::State::Complete:
            break;
        }
        c.pending.append(data + used, size - used);
        const bool keepAlive = c.parser.keepAlive();
        Request request = c.parser.take();
        request.peer = c.peer;
        c.sentContinue = false;
        c.keepAlive = keepAlive;
        if (c.armed)
            watch(c, 0);
        c.phase = Phase::Working;
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back(Job{c.id, std::move(request), keepAlive, &c, c.fd, !c.pending.empty()});
        }
        jobsReady.notify_one();
    }

    void readable(Connection& c)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                close(c);
                return;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                watch(c, EPOLLIN);
                return;
            }
            if (c.phase == Phase::Draining) {
                // Read and dropped, so that closing does not reset the
                // connection before the client has read our answer.
                c.drained += size_t(n);
                if (c.drained > (size_t(4) << 20)) {
                    close(c);
                    return;
                }
                continue;
            }
            const uint64_t id = c.id;
            take(c, buffer, size_t(n));
            if (!connections.count(id))
                return;
            if (c.phase == Phase::Working || c.phase == Phase::Writing || c.phase == Phase::Draining)
                return;
        }
    }

    // Starts sending a reply. The connection may be closed on return.
    void reply(Connection& c, Response response, bool keepAlive)
    {
        c.keepAlive = keepAlive;
        const uint64_t length = response.fileFd >= 0 ? response.fileSize : response.body.size();
        c.out = statusHead(response.status, response.contentType, length, keepAlive);
        if (response.fileFd >= 0) {
            c.fileFd = response.fileFd;
            c.fileAt = 0;
            c.fileLeft = response.fileSize;
        } else {
            c.out += response.body;
        }
        c.outAt = 0;
        c.phase = Phase::Writing;
        c.deadline = Clock::now() + options.writeTimeout;
        writable(c);
    }

    void writable(Connection& c)
    {
        while (c.outAt < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    close(c);
                else
                    watch(c, EPOLLOUT);
                return;
            }
            c.outAt += size_t(n);
            c.deadline = Clock::now() + options.writeTimeout;
        }
        while (c.fileLeft > 0) {
            const ssize_t n = ::sendfile(c.fd, c.fileFd, &c.fileAt, size_t(std::min<uint64_t>(c.fileLeft, 1 << 20)));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    close(c);
                else
                    watch(c, EPOLLOUT);
                return;
            }
            if (n == 0) { // the file shrank under us
                close(c);
                return;
            }
            c.fileLeft -= uint64_t(n);
            c.deadline = Clock::now() + options.writeTimeout;
        }
        finished(c);
    }

    void finished(Connection& c)
    {
        c.out.clear();
        c.out.shrink_to_fit();
        if (c.fileFd >= 0) {
            ::close(c.fileFd);
            c.fileFd = -1;
        }
        if (!c.keepAlive) {
            if (c.parser.state() == RequestParser::State::Failed) {
                // The client may still be sending what we refused.
                shutdown(c.fd, SHUT_WR);
                c.phase = Phase::Draining;
                c.deadline = Clock::now() + std::chrono::seconds(1);
                watch(c, EPOLLIN);
                return;
            }
            close(c);
            return;
        }
        c.waiting = Clock::now();
        c.phase = Phase::Idle;
        c.deadline = c.waiting + options.idleTimeout;
        if (!c.pending.empty()) {
            // A request sent before this answer: read it before watching again.
            const uint64_t id = c.id;
            const std::string pending = std::move(c.pending);
            c.pending.clear();
            take(c, pending.data(), pending.size());
            if (!connections.count(id) || (c.phase != Phase::Idle && c.phase != Phase::Reading))
                return;
        }
        watch(c, EPOLLIN);
    }

    void completions()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
        std::vector<Done> ready;
        {
            std::lock_guard lock(doneMutex);
            ready.swap(done);
        }
        for (Done& d : ready) {
            const auto found = connections.find(d.id);
            if (found == connections.end()) { // the client went away meanwhile
                if (d.response.fileFd >= 0)
                    ::close(d.response.fileFd);
                continue;
            }
            Connection& c = *found->second;
            if (!d.started) {
                reply(c, std::move(d.response), d.keepAlive);
            } else if (d.broken) {
                close(c);
            } else {
                c.keepAlive = d.keepAlive;
                c.out = std::move(d.out);
                c.outAt = d.outAt;
                c.phase = Phase::Writing;
                c.deadline = Clock::now() + options.writeTimeout;
                writable(c);
            }
        }
    }

    void expire()
    {
        const auto now = Clock::now();
        std::vector<Connection*> late;
        for (auto& [id, c] : connections)
            if (c->phase != Phase::Working && now >= c->deadline)
                late.push_back(c.get());
        for (Connection* c : late) {
            if (c->phase == Phase::Reading) {
                static const char timeout[] = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n"
                                              "Connection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t n = ::send(c->fd, timeout, sizeof timeout - 1, MSG_NOSIGNAL);
            }
            close(*c);
        }
    }

    // Sends what it can of the reply without waiting; false when the
    // connection broke.
    static bool push(int fd, Done& result)
    {
        while (result.outAt < result.out.size()) {
            const ssize_t n = ::send(fd, result.out.data() + result.outAt, result.out.size() - result.outAt,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                result.outAt += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            result.broken = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            return !result.broken;
        }
        return true;
    }

    // What is left of a reply the worker began to send: true when the
    // connection went back to the loop; otherwise the loop finishes it.
    bool handBack(const Job& job, Done& result)
    {
        if (result.broken || result.outAt < result.out.size() || !job.keepAlive)
            return false;
        Connection& c = *job.connection;
        c.waiting = Clock::now();
        c.deadline = c.waiting + options.idleTimeout;
        c.phase = Phase::Idle;
        watch(c, EPOLLIN);
        return true;
    }

    // The worker sends the reply itself, which spares the client a wait
    // for the connection thread. True when the connection went back to the
    // loop; otherwise the loop finishes what is left.
    bool sendAtOnce(const Job& job, Done& result)
    {
        const Response& r = result.response;
        result.out = statusHead(r.status, r.contentType, r.body.size(), job.keepAlive) + r.body;
        result.started = true;
        push(job.fd, result);
        return handBack(job, result);
    }

    // A body made while it goes out: each piece is sent as far as the
    // client takes it without waiting, and what it does not take yet is
    // left to the loop, so a slow client never holds the worker. True when
    // the body went out in pieces.
    bool sendStreamed(const Job& job, Done& result)
    {
        Response& r = result.response;
        const auto producer = std::move(r.stream);
        r.stream = nullptr;
        // Behind a pipelined request the loop has the socket.
        const bool send = !job.pipelined;
        Response::Chunk chunk = [&](std::string_view piece) {
            if (piece.empty() || result.broken)
                return;
            if (!result.started) {
                result.out = chunkedHead(r.status, r.contentType, job.keepAlive);
                result.started = true;
            } else if (result.outAt == result.out.size()) {
                result.out.clear();
                result.outAt = 0;
            }
            char size[24];
            const int n = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            result.out.append(size, size_t(n)).append(piece).append("\r\n");
            if (send)
                push(job.fd, result);
        };
        bool streamed = false;
        try {
            // HTTP/1.0 knows no chunks.
            streamed = producer(job.request.minorVersion >= 1 ? &chunk : nullptr, r.body);
        } catch (const std::exception& e) {
            std::cerr << "server: " << job.request.path << ": " << e.what() << std::endl;
            if (!result.started)
                r = Response{500, "text/plain", "Internal Server Error\n"};
            result.broken = result.started; // the body cannot be ended soundly
            return result.started;
        }
        if (!result.started)
            return false;
        if (!streamed) { // nothing may follow a body begun in pieces but its end
            result.broken = true;
            return true;
        }
        result.out.append("0\r\n\r\n");
        if (send)
            push(job.fd, result);
        return true;
    }

    void work()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(jobsMutex);
                jobsReady.wait(lock, [&] { return workersStop || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            Response response;
            try {
                response = handler(job.request);
            } catch (const std::exception& e) {
                std::cerr << "server: " << job.request.path << ": " << e.what() << std::endl;
                response = Response{500, "text/plain", "Internal Server Error\n"};
            } catch (...) {
                response = Response{500, "text/plain", "Internal Server Error\n"};
            }
            if (job.request.method == "HEAD") {
                // An answer to HEAD carries no content: a client reads none,
                // and would take it for the start of the next answer.
                response.body.clear();
                if (response.fileFd >= 0)
                    ::close(response.fileFd);
                response.fileFd = -1;
                response.fileSize = 0;
                response.stream = nullptr;
            }
            Done result{job.id, std::move(response), job.keepAlive};
            if (result.response.stream && sendStreamed(job, result)) {
                if (!job.pipelined && handBack(job, result))
                    continue;
            } else if (result.response.fileFd < 0 && !job.pipelined && sendAtOnce(job, result)) {
                continue;
            }
            {
                std::lock_guard lock(doneMutex);
                done.push_back(std::move(result));
            }
            wake();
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
    impl_->listenFd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = Impl::ListenId;
    epoll_ctl(impl_->epollFd, EPOLL_CTL_ADD, fd, &ev);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

void HttpServer::run()
{
    Impl& s = *impl_;
    for (int i = 0; i < s.options.workers; ++i)
        s.workers.emplace_back([&s] { s.work(); });
    constexpr int Tick = 100; // ms between looks at the deadlines
    auto nextSweep = Clock::now();
    epoll_event events[256];
    while (!s.stopping.load()) {
        const int n = epoll_wait(s.epollFd, events, 256, Tick);
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n && !s.stopping.load(); ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == Impl::ListenId) {
                s.accept();
                continue;
            }
            if (id == Impl::WakeId) {
                s.completions();
                continue;
            }
            const auto it = s.connections.find(id);
            if (it == s.connections.end())
                continue;
            Impl::Connection& c = *it->second;
            if (c.phase == Impl::Phase::Working)
                continue; // a worker owns it
            c.armed = false;
            if (events[i].events & (EPOLLERR | EPOLLHUP)) {
                // A call under way finishes; its answer is dropped.
                s.close(c);
                continue;
            }
            if ((events[i].events & EPOLLOUT) && c.phase == Impl::Phase::Writing)
                s.writable(c);
            else if ((events[i].events & EPOLLIN) &&
                     (c.phase == Impl::Phase::Idle || c.phase == Impl::Phase::Reading ||
                      c.phase == Impl::Phase::Draining))
                s.readable(c);
        }
        if (Clock::now() >= nextSweep) {
            s.expire();
            if (s.acceptPaused)
                s.pauseAccepting(false);
            nextSweep = Clock::now() + std::chrono::milliseconds(Tick);
        }
    }
    {
        std::lock_guard lock(s.jobsMutex);
        s.workersStop = true;
    }
    s.jobsReady.notify_all();
    for (std::thread& t : s.workers)
        t.join();
    s.workers.clear();
}

void HttpServer::stop()
{
    impl_->stopping.store(true);
    impl_->wake();
}

} // namespace server::http
