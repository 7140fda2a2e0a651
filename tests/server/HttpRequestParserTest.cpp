// The server's HTTP request reader: framing, limits and the forms that are
// refused, fed whole and one byte at a time; and replies whose body is made
// while it is sent.
#include "core/HttpServer.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

using server::http::RequestParser;

namespace {

// Checks an HTTP request parser against a table of inputs, then runs a real server on loopback and
// checks how replies produced by a callback reach a client. parse() builds a fresh parser with
// small limits, feeds it, and copies what it ended with into an Outcome that the table's loop
// compares. A later test keeps one parser across two requests, so the order feed(), take(), feed()
// matters there. The server test shares one table between the handler, which looks up the stream
// by path, and the client loop, which knows the expected answer.
struct Outcome {
    RequestParser::State state;
    int status = 0;
    std::string body;
    std::string path;
    bool keepAlive = false;
    size_t used = 0;
};

// The limits are small so that short inputs can cross them: a fifth header, a head over 256 bytes
// or a 65-byte body is already too much.
Outcome parse(const std::string& input, bool byteByByte, size_t maxBody = 64)
{
    RequestParser p({.maxHeadBytes = 256, .maxHeaders = 4, .maxBodyBytes = maxBody});
    size_t used = 0;
    if (byteByByte) {
        // Stops as soon as the state is Complete or Failed, so the rest of the input is never fed.
        // The loop relies on feed() using its byte while the request is Incomplete; a return of 0
        // there would repeat forever.
        while (used < input.size() && p.state() == RequestParser::State::Incomplete)
            used += p.feed(input.data() + used, 1);
    } else {
        used = p.feed(input.data(), input.size());
    }
    // State and keepAlive are read before take(), which hands the request over and leaves the
    // parser ready for the next one.
    Outcome o{p.state(), p.errorStatus(), {}, {}, p.keepAlive(), used};
    // Only a complete request is taken; for Failed and Incomplete the body and path stay empty, as
    // the table expects.
    if (p.state() == RequestParser::State::Complete) {
        const auto r = p.take();
        o.body = r.body;
        o.path = r.path;
    }
    return o;
}

} // namespace

TEST(HttpRequestParser, FramesBodiesAndRefusesWhatCouldBeReadTwoWays)
{
    using S = RequestParser::State;
    const std::string head = "POST /x/BIN?q=1 HTTP/1.1\r\nHost: h\r\n";
    // A status of 0 means the parser reported no error. The limit cases sit just past the edge:
    // Host and A to D make five headers against four, and chunks of hex 20 and 21 announce 32 + 33
    // = 65 bytes against 64, refused at the second size line before its data. The chunk size of
    // sixteen f's is the largest 64-bit value, where adding to a running total would wrap; it is
    // expected to fail as malformed, with 400 and not 413.
    const struct {
        const char* why;
        std::string input;
        S state;
        int status;
        std::string body;
    } cases[] = {
        {"length", head + "Content-Length: 5\r\n\r\nhello", S::Complete, 0, "hello"},
        {"no body", "GET /updates/a HTTP/1.1\r\n\r\n", S::Complete, 0, ""},
        {"bare line feeds", "POST /a HTTP/1.1\nContent-Length: 2\n\nhi", S::Complete, 0, "hi"},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n",
         S::Complete, 0, "hello!"},
        {"chunked, upper-case hex", head + "Transfer-Encoding: Chunked\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n", S::Complete, 0,
         "0123456789"},
        {"length over the limit", head + "Content-Length: 65\r\n\r\n", S::Failed, 413, ""},
        {"chunks over the limit", head + "Transfer-Encoding: chunked\r\n\r\n20\r\n" + std::string(32, 'a') +
                                      "\r\n21\r\n", S::Failed, 413, ""},
        {"a huge chunk size", head + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", S::Failed, 400, ""},
        {"length and chunked", head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", S::Failed, 400, ""},
        {"lengths that disagree", head + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", S::Failed, 400, ""},
        {"a signed length", head + "Content-Length: +5\r\n\r\n", S::Failed, 400, ""},
        {"another coding", head + "Transfer-Encoding: gzip, chunked\r\n\r\n", S::Failed, 501, ""},
        {"a folded header", head + "X-A: 1\r\n  2\r\n\r\n", S::Failed, 400, ""},
        {"a blank before the colon", head + "Content-Length : 5\r\n\r\nhello", S::Failed, 400, ""},
        {"too many headers", head + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n", S::Failed, 431, ""},
        {"a head too long", head + "X: " + std::string(300, 'a') + "\r\n\r\n", S::Failed, 431, ""},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", S::Failed, 505, ""},
        {"no version", "GET /\r\n\r\n", S::Failed, 400, ""},
        {"a control character", "GET /a\x01 HTTP/1.1\r\n\r\n", S::Failed, 400, ""},
        {"a bad chunk end", head + "Transfer-Encoding: chunked\r\n\r\n1\r\naXX\r\n", S::Failed, 400, ""},
        {"an unknown expectation", head + "Expect: magic\r\n\r\n", S::Failed, 417, ""},
        {"still arriving", head + "Content-Length: 5\r\n\r\nhel", S::Incomplete, 0, ""},
    };
    for (const auto& c : cases) {
        // Both ways must agree, because a network read may end anywhere, even between a carriage
        // return and its line feed.
        for (const bool byteByByte : {false, true}) {
            const Outcome o = parse(c.input, byteByByte);
            EXPECT_EQ(o.state, c.state) << c.why << (byteByByte ? " (byte by byte)" : "");
            EXPECT_EQ(o.status, c.status) << c.why;
            EXPECT_EQ(o.body, c.body) << c.why;
        }
    }
}

TEST(HttpRequestParser, StopsAtTheEndOfARequestAndKnowsWhetherTheConnectionStays)
{
    const std::string first = "POST /a/BIN?x HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    const Outcome o = parse(first + "GET / HTTP/1.1\r\n\r\n", false);
    EXPECT_EQ(o.state, RequestParser::State::Complete);
    // The second request's bytes are left unused, so the caller can feed them again later. The
    // path comes without its query.
    EXPECT_EQ(o.used, first.size());
    EXPECT_EQ(o.path, "/a/BIN");
    EXPECT_TRUE(o.keepAlive);

    // HTTP/1.1 keeps the connection unless told to close, HTTP/1.0 closes it unless told to keep
    // it; the capital in "Close" must not matter.
    EXPECT_FALSE(parse("GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false).keepAlive);
    EXPECT_FALSE(parse("GET / HTTP/1.0\r\n\r\n", false).keepAlive);
    EXPECT_TRUE(parse("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false).keepAlive);

    // The same parser reads the next request after take().
    RequestParser p({});
    const std::string two = first + first;
    // Both requests are offered at once, but only the first is used; the second feed starts at the
    // offset where the first stopped.
    size_t used = p.feed(two.data(), two.size());
    EXPECT_EQ(p.take().body, "hi");
    used += p.feed(two.data() + used, two.size() - used);
    EXPECT_EQ(used, two.size());
    EXPECT_EQ(p.state(), RequestParser::State::Complete);
}

TEST(HttpServer, ABodyMadeInPiecesGoesChunkedAndOneThatFailsHalfWayIsNeverTakenForWhole)
{
    using server::http::Response;
    using Stream = std::function<bool(const Response::Chunk*, std::string&)>;
    // A stream either sends pieces through the chunk callback and returns true, or fills the
    // string and returns false for a plain reply with a known length. The empty piece in the first
    // case must not reach the wire as a chunk, since a chunk of size zero ends a chunked body.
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
             // By now a piece has been handed over under status 200, so the failure can no longer
             // become a 500 as in the case before; the client must see the reply break off.
             throw std::runtime_error("no more");
         },
         0, "", true},
    };
    server::http::HttpServer::Options options;
    options.workers = 2;
    // The handler runs while the server does and refers to the table, so the table has to outlive
    // the server loop.
    server::http::HttpServer http(options, [&](server::http::Request& request) {
        for (const Case& c : cases)
            if (request.path == c.path) {
                Response r{200, "application/octet-stream", {}};
                r.stream = c.stream;
                return r;
            }
        return Response{404, "text/plain", "Not Found\n"};
    });
    // Port 0 lets the system pick a free one. Listening before the loop thread starts means the
    // client can connect even if run() has not begun.
    const int port = http.listen("127.0.0.1", 0);
    std::thread loop([&] { http.run(); });

    httplib::Client client("127.0.0.1", port);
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
            // Compared inside EXPECT_TRUE, so a mismatch does not print bodies of 100,003
            // characters.
            EXPECT_TRUE(result->body == c.body);
            EXPECT_EQ(result->get_header_value("Transfer-Encoding") == "chunked", c.chunked);
        }
    }
    // The loop thread must be told to stop before it is joined, and joined before it and the
    // server it uses are destroyed.
    http.stop();
    loop.join();
}
