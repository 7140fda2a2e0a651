#pragma once

#include <atomic>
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
    std::string target; // as sent
    std::string path;   // the target without its query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string peer; // the client's address

    // The first value of a header, by its name in lower case.
    const std::string* header(std::string_view lowerName) const;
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

// Reads one HTTP/1.x request at a time from a connection's bytes, within
// limits on the head and on the body, whether the body comes with a length
// or chunked. It keeps nothing beyond the request it is reading.
class RequestParser {
public:
    struct Limits {
        size_t maxHeadBytes = 16384;
        size_t maxHeaders = 100;
        size_t maxBodyBytes = size_t(64) << 20;
    };
    enum class State { Incomplete, Complete, Failed };

    explicit RequestParser(Limits limits) : limits_(limits) {}

    // Takes bytes and answers how many it used: it stops at the end of a
    // request, and uses nothing once complete or failed.
    size_t feed(const char* data, size_t size);

    State state() const { return state_; }
    // 400, 413, 431, 501 or 505 once failed.
    int errorStatus() const { return error_; }
    // A byte of a request has been seen.
    bool started() const { return started_; }
    // The head asked for "100 Continue" before its body.
    bool expectsContinue() const { return expectContinue_; }
    // After complete: whether the connection may carry another request.
    bool keepAlive() const { return keepAlive_; }

    // The complete request; the parser is then ready for the next one.
    Request take();

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };
    size_t fail(int status);
    bool parseHead();
    size_t feedLine(const char* data, size_t size, std::string& line, bool& complete);

    Limits limits_;
    State state_ = State::Incomplete;
    Phase phase_ = Phase::Head;
    int error_ = 0;
    bool started_ = false;
    bool expectContinue_ = false;
    bool keepAlive_ = false;
    std::string head_;
    size_t scanned_ = 0;
    std::string line_;
    size_t trailerBytes_ = 0;
    uint64_t remaining_ = 0;
    Request request_;
};

// A small HTTP/1.1 server: one thread waits on every connection and reads
// requests whole, within a time limit per request, and a pool of workers
// runs the handler on complete requests only. A slow, stalled or idle
// client holds a connection slot, never a worker, and at the connection
// limit the slot that has waited longest for a whole request goes to the
// next client.
class HttpServer {
public:
    struct Options {
        RequestParser::Limits limits;
        int workers = 0; // 0: the machine's processor count
        std::chrono::milliseconds requestTimeout{30000}; // from the first byte to the last of a request
        std::chrono::milliseconds idleTimeout{5000};     // an open connection between requests
        std::chrono::milliseconds writeTimeout{30000};   // a reply that the client does not take
        int maxConnections = 512;
    };
    using Handler = std::function<Response(Request&)>;

    HttpServer(Options options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; answers the port (useful with port 0). Raises
    // std::runtime_error when it cannot.
    int listen(const std::string& address, int port);
    // Serves until stop(); the calls under way finish first.
    void run();
    // May be called from a signal handler.
    void stop();

    int workerCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace server::http
