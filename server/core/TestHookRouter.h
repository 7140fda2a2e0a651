#pragma once

#include "HttpServer.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace server {

class Server;

// The paths under /_test/ of a server run with its test hooks: a GET shows
// what the server counted, a POST sets what a test drives (clocks, injected
// failures, sessions ended, long calls, held logins).
class TestHookRouter {
public:
    // The server's test hooks are on.
    explicit TestHookRouter(Server& app);

    http::Response answer(http::Request& req);

    // The HTTP edge's clock: steady_clock, moved on by /_test/edge-clock so
    // that tests pass the edge's deadlines without waiting for them.
    std::chrono::steady_clock::time_point edgeNow() const;

private:
    Server& app_;
    // How far /_test/edge-clock has moved the HTTP edge's clock on, in milliseconds.
    std::atomic<int64_t> edgeClockAhead_{0};
};

} // namespace server
