// The server's HTTP edge in this process, over loopback: how requests are
// framed and which forms are refused, sent whole and one byte at a time;
// bodies refused while they arrive; replies made while they are sent; the
// deadlines no trickle extends; many clients coming and going at a tiny
// connection limit; connections counted per the sender the edge is given;
// and the workers, started as calls wait and ended when idle or told to.
#include "core/HttpServer.h"

#include "FailingAllocations.h"
#include "Loopback.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using server::http::HttpServer;
using server::http::Request;
using server::http::Response;
using server::http::Screen;

namespace {

using Clock = std::chrono::steady_clock;

// An edge on a free port, serving until it goes out of scope.
class Edge {
public:
    Edge(HttpServer::Options options, HttpServer::Handler handler) : http_(std::move(options), std::move(handler))
    {
        port_ = http_.listen("127.0.0.1", 0);
        loop_ = std::thread([this] { http_.run(); });
    }
    ~Edge()
    {
        http_.stop();
        loop_.join();
    }
    int port() const { return port_; }
    HttpServer& http() { return http_; }

private:
    HttpServer http_;
    int port_ = 0;
    std::thread loop_;
};

// Whether `done` comes true within `wait`, looked at every 10 ms.
bool within(std::chrono::milliseconds wait, const std::function<bool()>& done)
{
    for (const auto until = Clock::now() + wait; !done(); std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (Clock::now() > until)
            return false;
    return true;
}

// A plain TCP connection, for what no well-behaved client sends.
class Raw {
public:
    explicit Raw(int port, const char* from = "127.0.0.1") : fd_(loopback::connectFrom(port, from))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot connect to the test edge");
    }
    ~Raw() { ::close(fd_); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool send(std::string_view data) const { return loopback::sendAll(fd_, data); }
    // What arrives within `wait` of the last byte, up to the server's close
    // or, when `whole` says so, a whole answer.
    std::string receive(std::chrono::milliseconds wait = std::chrono::milliseconds(2000),
                        const std::function<bool(const std::string&)>& whole = nullptr) const
    {
        std::string out;
        while (!whole || !whole(out)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(wait.count())) <= 0)
                return out;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return out;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    // True once the server has closed its side or reset the connection.
    bool closed(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(wait.count())) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) // an answer: read past it
            return closed(wait);
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct Answer {
    int status = 0; // 0: none
    std::string body;
    bool whole = false;
};

// The first answer in what a connection received.
Answer firstAnswer(const std::string& received)
{
    Answer a;
    if (received.rfind("HTTP/1.", 0) != 0 || received.size() < 12)
        return a;
    a.status = std::stoi(received.substr(9, 3));
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return a;
    const std::string head = received.substr(0, end);
    const size_t length = head.find("Content-Length: ");
    const size_t size = length == std::string::npos ? 0 : size_t(std::stoul(head.substr(length + 16)));
    a.body = received.substr(end + 4, size);
    a.whole = a.body.size() == size;
    return a;
}

// Echoes a request's body; the screen wants bodies that begin with "ok".
HttpServer::Options smallLimits()
{
    HttpServer::Options options;
    options.limits = {.maxHeadBytes = 256, .maxHeaders = 4, .maxBodyBytes = 64};
    options.workers = 2;
    options.screen = [](const Request&, std::string_view first) {
        const std::string_view wanted = "ok";
        const size_t n = std::min(first.size(), wanted.size());
        if (first.substr(0, n) != wanted.substr(0, n))
            return Screen::Refuse;
        return n == wanted.size() ? Screen::Accept : Screen::More;
    };
    return options;
}

Response echo(Request& request)
{
    return Response{200, "text/plain", std::string(request.body)};
}

} // namespace

TEST(HttpEdge, FramesBodiesAndRefusesWhatCouldBeReadTwoWays)
{
    Edge edge(smallLimits(), echo);
    const std::string head = "POST /x/BIN?q=1 HTTP/1.1\r\nHost: h\r\n";
    const std::string next = "GET /updates/a HTTP/1.1\r\nHost: h\r\n\r\n";
    const struct {
        const char* why;
        std::string input;
        int status; // 0: no answer yet
        std::string body; // of an answer with status 200
        bool library = false; // the library answers it itself, in its own way
    } cases[] = {
        {"length", head + "Content-Length: 5\r\n\r\nokay!", 200, "okay!"},
        {"no body", "GET /updates/a HTTP/1.1\r\nHost: h\r\n\r\n", 200, ""},
        {"bare line feeds", "POST /a HTTP/1.1\nContent-Length: 2\n\nok", 200, "ok"},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nokay!\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n", 200,
         "okay!!"},
        {"chunked, upper-case hex", head + "Transfer-Encoding: Chunked\r\n\r\nA\r\nok34567890\r\n0\r\n\r\n", 200,
         "ok34567890"},
        {"length over the limit", head + "Content-Length: 65\r\n\r\n", 413, ""},
        {"chunks over the limit", head + "Transfer-Encoding: chunked\r\n\r\n20\r\nok" + std::string(30, 'a') +
                                      "\r\n21\r\n" + std::string(33, 'a') + "\r\n",
         413, ""},
        {"a huge chunk size", head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", 413, ""},
        {"length and chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400, ""},
        {"lengths that disagree", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, ""},
        {"a signed length", head + "Content-Length: +5\r\n\r\n", 400, "", true},
        {"a length of 19 digits", head + "Content-Length: 9999999999999999999\r\n\r\n", 413, ""},
        {"another coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, ""},
        // The library reads it as another coding, a body to the connection's end.
        {"chunked and a blank", head + "Transfer-Encoding: chunked \r\n\r\n2\r\nok\r\n0\r\n\r\n" + next, 501, ""},
        {"a blank before the colon", head + "Content-Length : 5\r\n\r\nokay!", 400, ""},
        {"too many headers", head + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n", 431, ""},
        {"a head too long", head + "X: " + std::string(300, 'a') + "\r\n\r\n", 431, ""},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505, "", true},
        {"a control character", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
        {"a bad chunk end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\nokXX\r\n", 400, "", true},
        {"an unknown expectation", head + "Expect: magic\r\nContent-Length: 2\r\n\r\n", 417, ""},
        {"a body the screen refuses", head + "Content-Length: 5\r\n\r\nnope!", 400, ""},
        {"still arriving", head + "Content-Length: 5\r\n\r\nok", 0, ""},
    };
    for (const auto& c : cases) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (byteByByte ? " (byte by byte)" : ""));
            Raw raw(edge.port());
            if (byteByByte) {
                for (const char b : c.input)
                    raw.send({&b, 1});
            } else {
                raw.send(c.input);
            }
            // A refusal closes the connection: all of it is read.
            const std::string received =
                raw.receive(std::chrono::milliseconds(c.status ? 2000 : 300), [&](const std::string& r) {
                    return c.status < 400 && firstAnswer(r).whole;
                });
            const Answer a = firstAnswer(received);
            EXPECT_EQ(a.status, c.status);
            if (c.status == 200) {
                EXPECT_EQ(a.body, c.body);
            } else if (c.status != 0 && !c.library) {
                EXPECT_TRUE(a.whole);
                EXPECT_EQ(received.size(), received.find("\r\n\r\n") + 4 + a.body.size())
                    << "one answer and nothing after it: " << received;
            }
        }
    }
}

TEST(HttpEdge, ABodyIsRefusedBeforeTheRestOfItIsRead)
{
    Edge edge(smallLimits(), echo);
    const struct {
        const char* why;
        std::string sent; // all that is sent of a longer request
        int status;
    } cases[] = {
        {"the screen refuses its first byte",
         "POST /BIN HTTP/1.1\r\nHost: h\r\nContent-Length: 60\r\n\r\nx", 400},
        {"a chunk passes the limit",
         "POST /BIN HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n41\r\nok" + std::string(63, 'a'), 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Raw raw(edge.port());
        raw.send(c.sent);
        const std::string received = raw.receive();
        EXPECT_EQ(firstAnswer(received).status, c.status) << received;
        EXPECT_TRUE(raw.closed(std::chrono::milliseconds(1000)));
    }
}

TEST(HttpEdge, ABodyMadeInPiecesGoesChunkedAndOneThatFailsHalfWayIsNeverTakenForWhole)
{
    using Stream = std::function<bool(const Response::Chunk*, std::string&)>;
    const struct Case {
        const char* path;
        Stream stream;
        int status;       // 0: no complete answer
        std::string body;
        bool chunked;
    } cases[] = {
        {"/pieces",
         [](const Response::Chunk* chunk, std::string&) {
             (*chunk)("abc");
             (*chunk)("");
             (*chunk)(std::string(100000, 'd'));
             return true;
         },
         200, "abc" + std::string(100000, 'd'), true},
        {"/short",
         [](const Response::Chunk*, std::string& body) {
             body = "whole";
             return false;
         },
         200, "whole", false},
        {"/fails-first",
         [](const Response::Chunk*, std::string&) -> bool { throw std::runtime_error("no reply"); }, 500,
         "Internal Server Error\n", false},
        {"/fails-half-way",
         [](const Response::Chunk* chunk, std::string&) -> bool {
             (*chunk)("abc");
             throw std::runtime_error("no more");
         },
         0, "", true},
        {"/slow-pieces",
         [](const Response::Chunk* chunk, std::string&) {
             for (int i = 0; i < 5; ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                 (*chunk)(std::string(70000, char('a' + i)));
             }
             return true;
         },
         200,
         std::string(70000, 'a') + std::string(70000, 'b') + std::string(70000, 'c') + std::string(70000, 'd') +
             std::string(70000, 'e'),
         true},
    };
    HttpServer::Options options;
    options.workers = 2;
    Edge edge(options, [&](Request& request) {
        for (const Case& c : cases)
            if (request.path == c.path) {
                Response r{200, "application/octet-stream", {}};
                r.stream = c.stream;
                return r;
            }
        return Response{404, "text/plain", "Not Found\n"};
    });

    httplib::Client client("127.0.0.1", edge.port());
    client.set_keep_alive(true);
    for (int round = 0; round < 2; ++round) { // the connection serves on after each
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const auto result = client.Post(c.path, "x", "text/plain");
            if (c.status == 0) {
                EXPECT_FALSE(result) << "a body cut short passed for whole";
                continue;
            }
            ASSERT_TRUE(result);
            EXPECT_EQ(result->status, c.status);
            EXPECT_TRUE(result->body == c.body);
            EXPECT_EQ(result->get_header_value("Transfer-Encoding") == "chunked", c.chunked);
        }
    }
}

TEST(HttpEdge, NoTrickleKeepsAConnectionPastItsDeadline)
{
    // The deadlines are timed by a clock that only the test moves on, a
    // fifth of a limit at each step. The library's own time-out, a limit
    // of silence on the real clock, never comes: every case trickles, a
    // step every 100 ms, and a minute is far more than a step takes.
    constexpr int64_t Limit = 60000; // ms
    constexpr int64_t Step = Limit / 5;
    const auto start = Clock::now();
    std::atomic<int64_t> ahead{0}; // ms
    HttpServer::Options options;
    options.workers = 2;
    options.idleTimeout = std::chrono::milliseconds(Limit);
    options.requestTimeout = std::chrono::milliseconds(Limit);
    options.replyTimeout = std::chrono::milliseconds(Limit);
    options.clock = [&] { return start + std::chrono::milliseconds(ahead.load()); };
    const std::string large(size_t(16) << 20, 'r');
    Edge edge(options, [&](Request& request) {
        if (request.path == "/large")
            return Response{200, "text/plain", large};
        return Response{200, "text/plain", "small"};
    });
    const auto readSome = [](const Raw& r) {
        char buffer[4096];
        [[maybe_unused]] const ssize_t n = recv(r.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    };
    const struct {
        const char* why;
        std::string first;                    // sent at once
        std::function<void(const Raw&)> step; // every step
        int64_t deadline;                     // ms after the first bytes
    } cases[] = {
        // Idle, then a request's time: a blank line restarts neither.
        {"blank lines", "", [](const Raw& r) { r.send("\r\n"); }, 2 * Limit},
        {"a head line by line", "POST /BIN HTTP/1.1\r\n", [](const Raw& r) { r.send("X-Slow: 1\r\n"); }, 2 * Limit},
        // The whole reply within its deadline, however much is taken.
        {"a reply read a little at a time", "GET /large HTTP/1.1\r\nHost: h\r\n\r\n", readSome, Limit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Raw raw(edge.port());
        int small = 4096;
        setsockopt(raw.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        raw.send(c.first);
        const auto closed = [&] {
            pollfd p{raw.fd(), POLLRDHUP, 0};
            return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        };
        // Up to a step before the deadline.
        for (int64_t passed = 0; passed < c.deadline - Step; passed += Step) {
            c.step(raw);
            ahead += Step;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(closed()) << "closed before its deadline";
        // Past it: closed however long the next look at the deadlines takes.
        // The clock moves on while the trickle goes on, as on a busy machine
        // the edge may have taken the connection in a step or two late.
        ahead += 2 * Step;
        bool done = false;
        for (int steps = 0; !done && steps < 200; ++steps) {
            c.step(raw);
            ahead += Step;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done = closed();
        }
        EXPECT_TRUE(done) << "trickled past its deadline";
    }
    // And an ordinary client is served on.
    httplib::Client client("127.0.0.1", edge.port());
    const auto result = client.Get("/small");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "small");
}

TEST(HttpEdge, ClientsComingAndGoingAtATinyLimitAreServedOrTurnedAwayCleanly)
{
    // Keep-alive clients, one-shot clients, clients that leave half-way
    // and readers that never read, all at once at a limit of four
    // connections: any use of a connection after it is gone shows up in
    // the sanitized build.
    HttpServer::Options options;
    options.workers = 2;
    options.maxConnections = 4;
    options.maxConnectionsPerAddress = 0;
    options.idleTimeout = std::chrono::milliseconds(1000);
    options.requestTimeout = std::chrono::milliseconds(1000);
    options.replyTimeout = std::chrono::milliseconds(1000);
    std::atomic<int> handled = 0;
    Edge edge(options, [&](Request& request) {
        ++handled;
        if (request.path == "/stream") {
            Response r{200, "application/octet-stream", {}};
            r.stream = [](const Response::Chunk* chunk, std::string& body) {
                if (!chunk) {
                    body.assign(200000, 's');
                    return false;
                }
                for (int i = 0; i < 4; ++i)
                    (*chunk)(std::string(50000, 's'));
                return true;
            };
            return r;
        }
        return Response{200, "text/plain", request.body.empty() ? "ok" : std::string(request.body)};
    });

    std::atomic<int> answered = 0, asked = 0;
    std::vector<std::thread> clients;
    const auto until = Clock::now() + std::chrono::seconds(6);
    for (int k = 0; k < 3; ++k)
        clients.emplace_back([&, k] { // keep-alive
            httplib::Client client("127.0.0.1", edge.port());
            client.set_keep_alive(true);
            client.set_connection_timeout(2, 0);
            client.set_read_timeout(2, 0);
            while (Clock::now() < until) {
                ++asked;
                const auto r = k == 0 ? client.Post("/stream", "x", "text/plain") : client.Post("/echo", "hi", "text/plain");
                if (r && r->status == 200)
                    ++answered;
            }
        });
    for (int k = 0; k < 3; ++k)
        clients.emplace_back([&, k] { // one-shot, leaving at different points
            std::mt19937 random{unsigned(k)};
            while (Clock::now() < until) {
                // Not so many that the queue of connections not yet taken
                // outlasts the test.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                try {
                    Raw raw(edge.port());
                    const std::string request = "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
                    switch (random() % 4) {
                    case 0: raw.send(request); raw.receive(std::chrono::milliseconds(50)); break;
                    case 1: raw.send(request.substr(0, random() % request.size())); break;
                    case 2: raw.send("GET /stream HTTP/1.1\r\nHost: h\r\n\r\n"); break; // leaves unread
                    default: raw.send(request + request + request); break;                 // pipelined, unread
                    }
                } catch (...) {
                }
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_GT(handled.load(), 0);
    EXPECT_GT(answered.load(), 0) << "of " << asked.load();

    // It serves on once those still queued are gone (their time limits
    // take a few seconds on a quiet machine; the client waits ten times that).
    httplib::Client after("127.0.0.1", edge.port());
    after.set_connection_timeout(60, 0);
    after.set_read_timeout(60, 0);
    const auto r = after.Post("/echo", "still", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "still");
}

TEST(HttpEdge, WorkersStartAsCallsWaitNeverPastTheMostAndEndWhenIdle)
{
    HttpServer::Options options;
    options.workers = 3;
    options.workerLinger = std::chrono::milliseconds(200);
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> inside = 0;
    Edge edge(options, [&](Request&) {
        ++inside;
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
        return Response{200, "text/plain", "ok"};
    });
    EXPECT_EQ(edge.http().runningWorkers(), 0);

    // Five calls at once: three are at work, two wait for a worker; none
    // is turned away.
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 5; ++i)
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", edge.port());
            client.set_read_timeout(20, 0);
            const auto r = client.Post("/", "x", "text/plain");
            answered += r && r->status == 200 && r->body == "ok";
        });
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return inside == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(inside, 3);
    EXPECT_EQ(edge.http().runningWorkers(), 3);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened.notify_all();
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered, 5);

    // Idle, they all end; the next call starts one again.
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return edge.http().runningWorkers() == 0; }));
    httplib::Client client("127.0.0.1", edge.port());
    const auto r = client.Post("/", "x", "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "ok");
}

TEST(HttpEdge, ConnectionsAreCountedPerTheSenderTheEdgeIsGiven)
{
    // Three clients of one /24 at a share of two connections a sender.
    const struct {
        const char* why;
        std::function<std::string(const std::string&)> sender;
        bool thirdServed;
    } cases[] = {
        {"none given: each address is its own sender", nullptr, true},
        {"one sender for the block", [](const std::string& a) { return a.substr(0, a.rfind('.')); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        HttpServer::Options options;
        options.workers = 2;
        options.maxConnectionsPerAddress = 2;
        options.sender = c.sender;
        Edge edge(options, [](Request&) { return Response{200, "text/plain", "ok"}; });
        std::vector<std::unique_ptr<Raw>> clients;
        for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
            clients.push_back(std::make_unique<Raw>(edge.port(), from));
        for (size_t i = 0; i < clients.size(); ++i) {
            const bool served = i < 2 || c.thirdServed;
            clients[i]->send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
            const Answer a = firstAnswer(clients[i]->receive(std::chrono::milliseconds(20000), [](const std::string& r) {
                return firstAnswer(r).whole;
            }));
            EXPECT_EQ(a.body, served ? "ok" : "") << i;
        }
    }
}

TEST(HttpEdge, AWorkerToldNotToGoOnEndsAfterItsCall)
{
    HttpServer::Options options;
    options.workers = 2;
    options.workerLinger = std::chrono::minutes(10); // idle, a worker would stay
    std::atomic<int> asked = 0;
    options.workerGoesOn = [&] {
        ++asked;
        return false;
    };
    Edge edge(options, [](Request&) { return Response{200, "text/plain", "ok"}; });
    httplib::Client client("127.0.0.1", edge.port());
    for (int call = 1; call <= 2; ++call) {
        const auto r = client.Post("/", "x", "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, "ok");
        EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return edge.http().runningWorkers() == 0; })) << call;
        EXPECT_EQ(asked, call);
    }
}

TEST(HttpEdge, AStopLetsTheCallsUnderWayFinishAndSendsTheirAnswers)
{
    HttpServer::Options options;
    options.workers = 2;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, open = false;
    std::optional<Edge> edge;
    edge.emplace(options, [&](Request&) {
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        return Response{200, "text/plain", "finished"};
    });
    int status = 0;
    std::string body;
    std::thread client([&] {
        httplib::Client c("127.0.0.1", edge->port());
        c.set_read_timeout(60, 0);
        if (const auto result = c.Post("/", "x", "text/plain")) {
            status = result->status;
            body = result->body;
        }
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    edge->http().stop();
    // Three looks at the stop on a quiet machine; a slower one only lets
    // the call finish before the stop is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    changed.notify_all();
    edge.reset();
    client.join();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "finished");
}

// The edge looks at its deadlines only once an hour, and no connection
// idles out before that: whatever waits for a look waits for an hour.
HttpServer::Options rareLooks()
{
    HttpServer::Options options;
    options.workers = 2;
    options.lookEvery = std::chrono::hours(1);
    options.idleTimeout = std::chrono::hours(1);
    return options;
}

TEST(HttpEdge, AnAnswerGoesOutAsSoonAsItsWorkerIsDone)
{
    // Forty calls one after another on one connection: an answer that
    // waited for the edge's next look would not come within the client's
    // wait.
    Edge edge(rareLooks(), echo);
    httplib::Client client("127.0.0.1", edge.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // else its body waits for the head's acknowledgement
    client.set_read_timeout(60, 0);
    for (int i = 0; i < 40; ++i) {
        const auto r = client.Post("/", "ok", "text/plain");
        ASSERT_TRUE(r) << "call " << i;
        EXPECT_EQ(r->body, "ok");
    }
}

TEST(HttpEdge, AConnectionWaitingAtTheLimitIsTakenAsSoonAsAnotherCloses)
{
    // One connection at a time, twenty waiting: each is served as the one
    // before closes. A slot taken up again only at the edge's next look
    // would leave the next connection waiting past the client's wait.
    HttpServer::Options options = rareLooks();
    options.maxConnections = 1;
    options.maxConnectionsPerAddress = 0;
    Edge edge(options, echo);
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(std::make_unique<Raw>(edge.port()));
        waiting.back()->send("GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
        const Answer a = firstAnswer(waiting[i]->receive(std::chrono::seconds(60), [](const std::string& r) {
            return firstAnswer(r).whole;
        }));
        ASSERT_EQ(a.status, 200) << "connection " << i;
    }
}

// Every allocation the edge makes once the handler has answered, failing in
// turn, for an answer whole and one sent in pieces: the call is answered
// all the same (or its connection closed once its pieces have begun), the
// next call is served, and the edge stops, which waits for every call
// handed to a worker to be given back.
TEST(HttpEdge, AFailedAllocationAfterTheHandlerLeavesNoCallUnanswered)
{
    for (const bool pieces : {false, true}) {
        SCOPED_TRACE(pieces ? "in pieces" : "whole");
        HttpServer::Options options;
        options.workers = 1; // every call on the same thread, the one armed
        std::atomic<long> failAt{-1};
        std::atomic<bool> struck{false};
        auto edge = std::make_unique<Edge>(options, [&](Request&) {
            struck = failing_allocations::disarm();
            Response r{200, "application/octet-stream", std::string(100, 'x')};
            if (pieces)
                r.stream = [](const Response::Chunk* chunk, std::string& body) {
                    if (!chunk) {
                        body.assign(100, 'x');
                        return false;
                    }
                    (*chunk)(std::string(40, 'x'));
                    (*chunk)(std::string(60, 'x'));
                    return true;
                };
            if (const long skip = failAt.exchange(-1); skip >= 0)
                failing_allocations::arm(size_t(skip));
            return r;
        });
        const auto ask = [&] {
            Raw c(edge->port());
            c.send("GET /x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
            // Some thousand times what an answer takes; then none is coming.
            const std::string received = c.receive(std::chrono::seconds(30));
            return std::make_pair(firstAnswer(received), c.closed(std::chrono::seconds(30)));
        };
        for (size_t skip = 0;; ++skip) {
            failAt = long(skip);
            const bool closed = ask().second;
            const Answer next = ask().first; // the first thing its handler does is disarm
            if (!closed || next.status != 200) {
                ADD_FAILURE() << "after allocation " << skip << " failed: the call was "
                              << (closed ? "answered" : "left unanswered") << ", the next answered "
                              << next.status;
                edge.release(); // it would wait for the call left
                break;
            }
            if (!struck)
                break;
        }
    }
}
