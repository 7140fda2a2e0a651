#pragma once

#include "HttpServer.h"

#include <string>
#include <string_view>

namespace server {

class Server;
class TestHookRouter;

// Where the HTTP edge hands each request: a POST carries a call, which the
// server answers (a long binary reply is written while it goes out); a GET
// of /updates/NAME takes an update package from the configured folder; the
// paths under /_test/ go to the test hooks when the server runs with them.
// Any other GET is not found, any other method not allowed.
class CallRoute {
public:
    // `testHooks`: none unless the server runs with its test hooks.
    explicit CallRoute(Server& app, TestHookRouter* testHooks = nullptr);

    http::Response answer(http::Request& req);
    // The edge's look at a body's first bytes.
    http::Screen screen(const http::Request& head, std::string_view first) const;

private:
    http::Response call(http::Request& req);

    Server& app_;
    TestHookRouter* const testHooks_;
    const std::string marker_; // of the envelope every call comes in; empty: none
};

} // namespace server
