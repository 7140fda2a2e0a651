#pragma once

#include "BodyIntake.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server::http {

struct Request {
    std::string method;
    std::string path; // the target without its query, as sent
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    // Held by the server until the handler returns or drops it.
    std::string_view body;
    std::string peer; // the client's address
    BodyIntake* storage = nullptr;

    // The first value of a header, by its name in lower case.
    const std::string* header(std::string_view lowerName) const;
    // Gives the body's storage back before the handler returns.
    void dropBody();
};

struct Response {
    // Takes one piece of a body sent as it is made.
    using Chunk = std::function<void(std::string_view piece)>;

    int status = 200;
    std::string contentType;
    std::string body;
    // A body made while it is sent: given `chunk`, it hands over the body in
    // pieces and answers true; given none (the client cannot take chunks),
    // or when it turns out short, it puts the body in `body` and answers
    // false. A failure after the first piece closes the connection without
    // the body's end.
    std::function<bool(const Chunk* chunk, std::string& body)> stream = nullptr;
    // A file to send as the body instead; the server closes it.
    int fileFd = -1;
    uint64_t fileSize = 0;
};

struct Limits {
    size_t maxHeadBytes = 16384;
    size_t maxHeaders = 100;
    size_t maxBodyBytes = size_t(64) << 20;
};

// The status a request head is refused with (400, 413, 417, 431 or 501),
// or 0 when its framing can be read only one way and it fits the limits.
// `headBytes` is the head's size on the wire.
int refuseHead(const Request& head, size_t headBytes, const Limits& limits);

// The server's HTTP/1.1 edge. libmicrohttpd, driven by run(), binds, holds
// the connections, parses requests, keeps connections alive and enforces
// the connection limits and time-outs; a pool of workers runs the handler
// on complete requests only, so a slow, stalled or idle client holds a
// connection slot, never a worker. The pool grows with the calls waiting
// and shrinks when they stop.
class HttpServer {
public:
    struct Options {
        Limits limits;
        // Request bytes held in memory across all connections, and each
        // sender's share of them (see BufferedBytes); a body that would
        // pass either is refused with 503, or waits while bodies that have
        // arrived whole hold the room (see BodyIntake::Wait).
        size_t bufferedBodyBytes = size_t(128) << 20;
        // The most workers at once; 0: one per processor this process may
        // use. They start as calls find none free, and one that has had no
        // call for `workerLinger` ends.
        int workers = 0;
        std::chrono::milliseconds workerLinger{30000};
        // Between the end of one request (or the connection's start) and a
        // first byte of the next; the next must then arrive whole within
        // requestTimeout.
        std::chrono::milliseconds idleTimeout{5000};
        std::chrono::milliseconds requestTimeout{30000};
        // A reply, from its first byte to its last, however it trickles.
        std::chrono::milliseconds replyTimeout{60000};
        int maxConnections = 512;
        // Per sender (see `sender`).
        int maxConnectionsPerAddress = 64; // 0: no limit of its own
        // The sender a client's address counts as, for its share of the
        // connections and of the bodies' bytes; the address itself when empty.
        std::function<std::string(const std::string& address)> sender;
        // Asked on a worker after each of its calls: false ends the worker
        // (one that cannot take its own priority back), and the calls after
        // it get another. None: workers go on.
        std::function<bool()> workerGoesOn;
        // What the deadlines and stalled bodies are timed by; steady_clock's
        // when empty.
        std::function<std::chrono::steady_clock::time_point()> clock;
        // The longest real time between two looks at those deadlines; no
        // answer and no connection waits for a look (tests set it long to
        // see that).
        std::chrono::milliseconds lookEvery{100};
        // Sees a body's first bytes as they arrive; a refused body is
        // answered with 400 and the rest of it is not read.
        std::function<Screen(const Request& head, std::string_view first)> screen;
    };
    using Handler = std::function<Response(Request&)>;

    HttpServer(Options options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; answers the port (useful with port 0). Raises
    // std::runtime_error when it cannot. Clients are served once run() runs.
    int listen(const std::string& address, int port);
    // Serves until stop(); the calls under way finish first, and their
    // answers go out as far as the sockets take them at once. Raises
    // std::runtime_error when it listens nowhere.
    void run();
    // May be called from a signal handler.
    void stop();

    // The most workers it runs, and those running now.
    int workerCount() const;
    int runningWorkers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server::http
