// The HTTP channel against a small server in the test process, and the
// library channel against a service library built for the tests.
#include "Letters.h"
#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/HttpChannel.h"
#include "remoting/LibraryChannel.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using remoting::BinaryMessage;
using remoting::HttpChannel;
using remoting::LibraryChannel;
using remoting::TransportError;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* Library = "TestLibrary";
constexpr const char* Service = "TestService";

using remoting::Direction;
using remoting::Kind;
// These descriptions serve both ends: the client writes a request with them and the test server
// reads it back with the same ones, so a change here alters both sides together.
const remoting::ParamInfo ValueParam{"Value", Direction::In, Kind::Integer, "Integer", nullptr, nullptr};
const remoting::ParamInfo TextParam{"Text", Direction::In, Kind::String, "AnsiString", nullptr, nullptr};
const remoting::ParamInfo ResultParam{"Result", Direction::Out, Kind::Integer, "Integer", nullptr, nullptr};

// "Increment" answers Value + 1; "Upload" answers the length of Text.
void writeIncrement(remoting::Message& message, remoting::Channel& channel, int32_t value)
{
    // The target names come first, then the value, then finalize(), after which the message can be
    // dispatched. Tests call this repeatedly on one message to start a fresh request.
    message.initializeRequest(&channel, Library, Service, "Increment");
    message.writeValue(ValueParam, &value);
    message.finalize();
}

// What a call that must fail in its transport raised; a call that goes
// through, or fails otherwise, fails the test.
std::optional<TransportError> transportFailure(remoting::Channel& channel, remoting::Message& message)
{
    try {
        channel.dispatch(message);
        // Reached only when dispatch returns normally. ADD_FAILURE records the failure and lets
        // the function go on to return nullopt, so callers that test the result with "if" need not
        // report it again.
        ADD_FAILURE() << "the call went through";
    } catch (const TransportError& e) {
        // The error is returned as a copy, because the caught object does not outlive the handler.
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a transport error: " << e.what();
    }
    return std::nullopt;
}

int32_t readResult(remoting::Message& message)
{
    int32_t result = 0;
    message.readValue(ResultParam, &result);
    // Drops the reply once its value is out, so the caller can write the next request into the
    // same message.
    message.freeStream();
    return result;
}

Bytes response(const std::string& operation, int32_t result)
{
    // Builds the reply as raw bytes, for a server side that hands back a fixed answer without
    // looking at the request.
    BinaryMessage reply;
    reply.initializeResponse(Library, Service, operation);
    reply.writeValue(ResultParam, &result);
    reply.finalize();
    return reply.data();
}

std::string text(const Bytes& data)
{
    return std::string(data.begin(), data.end());
}

// What a server would answer to a request of this test.
std::string answer(const std::string& requestBody)
{
    BinaryMessage request;
    request.load(Bytes(requestBody.begin(), requestBody.end()));
    int32_t result = 0;
    // The operation name in the request selects which parameter to read. Any name other than
    // "Increment" is taken to carry Text, so a new operation needs its own branch here.
    if (request.operation() == "Increment") {
        request.readValue(ValueParam, &result);
        ++result;
    } else {
        std::string value;
        request.readValue(TextParam, &value);
        result = int32_t(value.size());
    }
    BinaryMessage reply;
    // The reply repeats the library, interface and operation it was asked for, so it matches the
    // call whichever test sent it.
    reply.initializeResponse(request.library(), request.interfaceName(), request.operation());
    reply.writeValue(ResultParam, &result);
    reply.finalize();
    return text(reply.data());
}

// What the server noted about one request. Presence and value of SOAPAction are kept apart because
// an absent header and an empty one both read as an empty string.
struct Seen {
    std::string body;
    std::string contentType;
    bool hasSoapAction = false;
    std::string soapAction;
    bool hasExpect = false;
};

// Runs a real HTTP server on its own thread for each test. Handlers run on the server's threads,
// so what they share with the test, seen_ and done_, is guarded by mutex_. A test changes the
// behaviour of the server by assigning respond_ before it dispatches.
class HttpChannelTest : public ::testing::Test {
protected:
    using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;

    void SetUp() override
    {
        // The handler reaches respond_ through this at the time of the request, so a test can
        // replace it after SetUp has registered the route.
        server_.Post("/BIN", [this](const httplib::Request& request, httplib::Response& response) {
            Seen seen{request.body, request.get_header_value("Content-Type"), request.has_header("SOAPAction"),
                      request.get_header_value("SOAPAction"), request.has_header("Expect")};
            {
                // The lock covers the push alone and is gone before respond_ runs. A responder may
                // call hold(), which takes the same mutex; keeping it locked here would deadlock.
                std::lock_guard lock(mutex_);
                seen_.push_back(std::move(seen));
            }
            respond_(request, response);
        });
        // Binding happens before the thread starts, so port_ is known by the time a test asks for
        // url().
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            // Set when the server loop returns, also if it failed to start. Without it TearDown
            // could wait for ever for a server that will not run.
            stopped_ = true;
        });
    }

    void TearDown() override
    {
        // Wakes any handler still in hold() first; otherwise stopping and joining would have to
        // sit out its delay, up to 30 seconds.
        release();
        // There is no thread to join if SetUp stopped at its port check.
        if (!thread_.joinable())
            return;
        // stop() does nothing until the server loop has started.
        while (!server_.is_running() && !stopped_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server_.stop();
        thread_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/BIN"; }

    std::vector<Seen> seen()
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so a test can index the result while handlers go on
        // recording.
        return seen_;
    }

    // Holds the reply back for `delay`, or until the test ends.
    void hold(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex_);
        // The wait gives up mutex_ while it sleeps, so other requests can still be recorded. Once
        // done_ is set, later calls return at once, because nothing sets it back during the test.
        released_.wait_for(lock, delay, [this] { return done_; });
    }

    void release()
    {
        {
            // The flag changes under the mutex so that a handler cannot find it false and then
            // miss the notification before it starts to wait.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        released_.notify_all();
    }

    // Unless a test replaces it, the server gives the real answer with status 200.
    Responder respond_ = [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(answer(request.body), "application/octet-stream");
    };

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    std::vector<Seen> seen_;
};

// Sends what a SOAP message would send in the headers, over a binary body.
class SoapLikeMessage : public BinaryMessage {
public:
    std::string contentType() const override { return "text/xml; charset=utf-8"; }
    // The quotes are part of the header value and must reach the server unchanged.
    std::string httpHeaderValue() const override { return "\"urn:TestLibrary-TestService#Increment\""; }
};

} // namespace

TEST_F(HttpChannelTest, RoundTripCarriesTheRequestAndLoadsTheReply)
{
    HttpChannel channel(url());
    BinaryMessage message;
    writeIncrement(message, channel, 41);
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 42);

    // The second call reuses both the channel and the message, which shows that a finished call
    // leaves neither in a state that blocks the next one.
    writeIncrement(message, channel, 7);
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 8);
    // Two calls, two requests: neither was sent twice behind the caller's back.
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(HttpChannelTest, SendsTheHeadersTheMessageAsksFor)
{
    HttpChannel channel(url());
    BinaryMessage binary;
    SoapLikeMessage soap;
    writeIncrement(binary, channel, 1);
    channel.dispatch(binary);
    writeIncrement(soap, channel, 1);
    channel.dispatch(soap);

    const std::vector<Seen> requests = seen();
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].contentType, "application/octet-stream");
    // Checks that the header is absent, not merely empty, for a message that has no value for it.
    EXPECT_FALSE(requests[0].hasSoapAction);
    EXPECT_EQ(requests[1].contentType, "text/xml; charset=utf-8");
    EXPECT_TRUE(requests[1].hasSoapAction);
    EXPECT_EQ(requests[1].soapAction, "\"urn:TestLibrary-TestService#Increment\"");
}

TEST_F(HttpChannelTest, LargeRequestArrivesWholeWithoutExpectContinue)
{
    HttpChannel channel(url());
    BinaryMessage message;
    // The text is 2 << 20 = 2097152 equal letters and would shrink to very little. Without
    // compression the body really is that large on the wire, which is the point of the test.
    message.setCompression(false);
    const std::string big(2 << 20, 'x');
    message.initializeRequest(&channel, Library, Service, "Upload");
    message.writeValue(TextParam, &big);
    message.finalize();
    channel.dispatch(message);
    // The server answers with the length it decoded, so 2097152 coming back shows that the text
    // was not cut short.
    EXPECT_EQ(readResult(message), int32_t(big.size()));
    ASSERT_EQ(seen().size(), 1u);
    // Some HTTP clients announce a large body with an Expect header and wait for the server to
    // agree before sending it; this channel must send it straight away.
    EXPECT_FALSE(seen()[0].hasExpect);
}

TEST_F(HttpChannelTest, StatusOtherThanOkIsATransportError)
{
    struct Case {
        int status;
        std::string body;
    };
    // 204 is a success code in HTTP but still fails here, since it brings no reply to decode. The
    // rows with an empty body show that the status is reported ahead of the missing content.
    const Case cases[] = {{404, "not here"}, {500, ""}, {503, "busy"}, {302, ""}, {204, ""}};
    HttpChannel channel(url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Captures the row by reference, which holds because the call is over before the loop
        // moves on.
        respond_ = [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            // Gives a client that follows redirects somewhere to go. The channel must report the
            // 302 itself and not the outcome of a second request.
            if (c.status == 302)
                response.set_header("Location", "/elsewhere");
            if (!c.body.empty())
                response.set_content(c.body, "text/plain");
        };
        BinaryMessage message;
        writeIncrement(message, channel, 1);
        if (const auto e = transportFailure(channel, message)) {
            EXPECT_EQ(e->httpStatus(), c.status);
            // The whole message is compared, so the body text, such as "busy", must not slip into
            // it.
            EXPECT_EQ(e->message(), "HTTP status " + std::to_string(c.status) + " from " + url());
        }
    }
}

TEST_F(HttpChannelTest, AWebPageOrAnEmptyBodyInPlaceOfTheReplyIsATransportErrorThatSaysSo)
{
    struct Case {
        int status;
        std::string type;
        std::string body;
        std::string expected;
    };
    const std::string page = "<html><body>Please log in to the network</body></html>";
    // An HTML content type is reported ahead of the status, as the row with 500 shows. It is
    // recognised whatever its letter case and with parameters after it. The last row has the right
    // type and status, so the empty body alone is the failure.
    const Case cases[] = {
        {200, "text/html", page, url() + " answered with a web page (HTTP status 200)"},
        {200, "Text/HTML; charset=utf-8", page, url() + " answered with a web page (HTTP status 200)"},
        {500, "text/html", page, url() + " answered with a web page (HTTP status 500)"},
        {200, "application/octet-stream", "", "Empty reply from " + url()},
    };
    HttpChannel channel(url());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.status));
        respond_ = [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, c.type);
        };
        BinaryMessage message;
        writeIncrement(message, channel, 1);
        if (const auto e = transportFailure(channel, message)) {
            // rfind with position 0 can match only at the start, so this is a prefix test: the
            // message may go on after the expected part.
            EXPECT_EQ(e->message().rfind(c.expected, 0), 0u) << e->message();
            EXPECT_EQ(e->httpStatus(), c.status);
        }
    }
}

TEST_F(HttpChannelTest, AReplyLostAfterTheRequestWentOutDoesNotSayTheServerWasNotReached)
{
    respond_ = [&](const httplib::Request& request, httplib::Response& response) {
        // The request has arrived whole by now, and the hold far outlasts the 300 ms the client
        // waits. TearDown ends it early, so the test does not take 30 seconds.
        hold(std::chrono::seconds(30));
        response.set_content(answer(request.body), "application/octet-stream");
    };
    HttpChannel channel(url());
    channel.setTimeout(300);
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    const auto e = transportFailure(channel, message);
    ASSERT_TRUE(e);
    // The wording must differ from the "Cannot reach" of a failed connection, because the caller
    // decides by it whether repeating the call could carry out the operation twice.
    EXPECT_EQ(e->message().rfind("No complete reply from " + url() + ": ", 0), 0u) << e->message();
    EXPECT_NE(e->message().find("The server may have carried out the request."), std::string::npos) << e->message();
}

TEST_F(HttpChannelTest, FaultSentWithStatus500IsRaisedAsTheServerError)
{
    respond_ = [](const httplib::Request& request, httplib::Response& response) {
        BinaryMessage fault;
        // The fault is written into the message that loaded the request, so it belongs to the call
        // being answered.
        fault.load(Bytes(request.body.begin(), request.body.end()));
        fault.writeFault(remoting::RemoteError("Stock level below zero"));
        fault.finalize();
        // The same status with an empty or plain text body is a transport error elsewhere in these
        // tests. Here the body is a message, and its content takes precedence over the status.
        response.status = 500;
        response.set_content(text(fault.data()), "application/octet-stream");
    };
    HttpChannel channel(url());
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    try {
        channel.dispatch(message);
        FAIL() << "no error";
    } catch (const remoting::UnregisteredServerError& e) {
        EXPECT_EQ(e.serverClassName(), "RemoteError");
        EXPECT_EQ(e.message(), "An exception was raised on the server: Stock level below zero");
    }
}

TEST_F(HttpChannelTest, RetrySendsTheSameRequestBytesAgain)
{
    int calls = 0;
    respond_ = [&](const httplib::Request& request, httplib::Response& response) {
        // The first request gets a bare 503 and later ones the real answer, so the call can
        // succeed only by being sent again.
        if (++calls == 1) {
            response.status = 503;
            return;
        }
        response.set_content(answer(request.body), "application/octet-stream");
    };
    HttpChannel channel(url());
    int failures = 0;
    channel.setFailureHandler([&](remoting::Channel&, std::exception_ptr error, bool& retry) {
        ++failures;
        // Rethrowing is how a handler finds out the type behind an exception_ptr. The channel
        // sends again only because the handler then sets retry, which it receives by reference.
        EXPECT_THROW(std::rethrow_exception(error), TransportError);
        retry = true;
    });
    BinaryMessage message;
    writeIncrement(message, channel, 9);
    // Copied before dispatch, because afterwards the message holds the reply and the request bytes
    // are gone.
    const Bytes sent = message.data();
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 10);

    EXPECT_EQ(failures, 1);
    const std::vector<Seen> requests = seen();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, text(sent));
    // The second body equals the finished request byte for byte, so the retry did not build or
    // seal the message anew.
    EXPECT_EQ(requests[1].body, text(sent));
}

TEST_F(HttpChannelTest, ARequestIsSentAgainOnceWhateverTheHandlerAsks)
{
    respond_ = [](const httplib::Request&, httplib::Response& response) { response.status = 503; };
    HttpChannel channel(url());
    std::vector<bool> resending;
    channel.setFailureHandler([&](remoting::Channel& ch, std::exception_ptr, bool& retry) {
        // Notes for each failure whether it belongs to the first sending or to the repeat.
        resending.push_back(ch.resending());
        // Asks for a retry on the first four failures. The channel must stop after the second one
        // although retry is still true, so this bound comes into play only if it does not.
        retry = resending.size() < 5; // a bound, should the channel ever loop
    });
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    EXPECT_THROW(channel.dispatch(message), TransportError);
    EXPECT_EQ(seen().size(), 2u);
    // The handler hears of both failures: the original one with the flag off, the repeated one
    // with it on. Afterwards the flag must be off again, or the next call would look like a
    // repeat.
    EXPECT_EQ(resending, (std::vector<bool>{false, true}));
    EXPECT_FALSE(channel.resending());
}

TEST_F(HttpChannelTest, ScopedTimeoutAppliesToTheCallsInItsScope)
{
    respond_ = [this](const httplib::Request& request, httplib::Response& response) {
        // 800 ms lies between the two limits: over the 300 set on the channel, well under the
        // 30000 of the scope. The call can succeed only if the scoped value is the one in force.
        hold(std::chrono::milliseconds(800));
        response.set_content(answer(request.body), "application/octet-stream");
    };
    HttpChannel channel(url());
    channel.setTimeout(300);
    BinaryMessage message;
    {
        // The block around it matters: the former time-out comes back when this object is
        // destroyed, and the check after the block relies on that.
        HttpChannel::ScopedTimeout longer(channel, 30000);
        EXPECT_EQ(channel.timeout(), 30000);
        writeIncrement(message, channel, 1);
        channel.dispatch(message);
        EXPECT_EQ(readResult(message), 2);
    }
    EXPECT_EQ(channel.timeout(), 300);
}

TEST_F(HttpChannelTest, ServerSlowerThanTheTimeoutIsATransportErrorAndTheChannelStaysUsable)
{
    bool slow = true;
    respond_ = [&](const httplib::Request& request, httplib::Response& response) {
        if (slow)
            hold(std::chrono::seconds(30));
        response.set_content(answer(request.body), "application/octet-stream");
    };
    HttpChannel channel(url());
    channel.setTimeout(200);
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    EXPECT_THROW(channel.dispatch(message), TransportError);
    // Discards the request that got no reply before the message is written again.
    message.freeStream();

    // Later requests skip the hold, and release() lets the handler of the abandoned one finish, so
    // nothing from the first call is left waiting on the server.
    slow = false;
    release();
    writeIncrement(message, channel, 5);
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 6);
}

TEST_F(HttpChannelTest, ReplyOverTheLimitIsRefused)
{
    const std::string big(4096, 'x');
    // With a length header the size is known before the body. A chunked reply announces none, so
    // the channel has to notice the limit while the bytes come in.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        respond_ = [&](const httplib::Request&, httplib::Response& response) {
            if (!chunked) {
                response.set_content(big, "application/octet-stream");
                return;
            }
            // The provider may still run after the client gave up and the
            // test went on: it keeps its own copy of the body.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [big](size_t, httplib::DataSink& sink) {
                                                      // 4096 is 8 times 512, so the fixed piece size does
                                                      // not run past the end. The limit of 1000 is passed
                                                      // within the second piece, at 1024 bytes.
                                                      for (size_t at = 0; at < big.size(); at += 512)
                                                          sink.write(big.data() + at, 512);
                                                      sink.done();
                                                      return true;
                                                  });
        };
        HttpChannel channel(url());
        channel.setMaxReplySize(1000);
        BinaryMessage message;
        writeIncrement(message, channel, 1);
        if (const auto e = transportFailure(channel, message)) {
            EXPECT_NE(e->message().find("exceeds the limit of 1000 bytes"), std::string::npos) << e->message();
        }
    }
}

namespace {

const remoting::ParamInfo LongTextParam{"Text", Direction::Out, Kind::String, "AnsiString", nullptr, nullptr};

std::shared_ptr<remoting::AesEnvelope> streamEnvelope()
{
    // Client and server side share this one object, so both use the same password. Being static,
    // it is created on first use and kept for later tests.
    static const auto envelope = std::make_shared<remoting::AesEnvelope>("channel test password");
    return envelope;
}

// Long enough for several compression blocks, and compressing little.
std::string longText()
{
    return letters(1500000, 7);
}

// The reply to a request of this test carrying `text`, as the sealed
// segments of a stream; `alter` may change its plain bytes first.
std::vector<std::string> streamedReply(const std::string& requestBody, const std::string& content,
                                       const std::function<void(Bytes&)>& alter = {}, bool compress = true)
{
    BinaryMessage request;
    // The client adds the same envelope to its message, so the request arrives sealed and cannot
    // be loaded without it.
    request.addEnvelope(streamEnvelope());
    request.load(Bytes(requestBody.begin(), requestBody.end()));
    BinaryMessage reply;
    reply.setCompression(compress);
    reply.initializeResponse(request.library(), request.interfaceName(), request.operation());
    reply.writeValue(LongTextParam, &content);
    std::vector<std::string> segments;
    // Two ways to the same form. When the plain bytes must be altered, or are not compressed, the
    // reply is finished without an envelope and sealed here by hand; otherwise finalizeStreamed
    // cuts and seals it. An empty alter counts as false.
    if (alter || !compress) {
        reply.finalize();
        Bytes plain = reply.data();
        if (alter)
            alter(plain);
        const auto sealer = streamEnvelope()->sealStream();
        Bytes out;
        // The uncompressed text of 1500000 letters plus its headers gives five full pieces of
        // 300000 and a short sixth. The min keeps that last piece within the data.
        for (size_t at = 0; at < plain.size(); at += 300000) {
            // Emptied for each round, so that an entry of segments holds exactly one sealed
            // segment. The tests that drop or alter a single segment depend on this.
            out.clear();
            sealer->segment(std::span(plain).subspan(at, std::min<size_t>(300000, plain.size() - at)), false, out);
            segments.push_back(text(out));
        }
        out.clear();
        // The end is a segment of its own, with no plain bytes and the flag set to true, whereas
        // the pieces before it pass false.
        sealer->segment({}, true, out);
        segments.push_back(text(out));
        return segments;
    }
    // Added only on this path; the branch above needs the plain bytes from data() and does its own
    // sealing.
    reply.addEnvelope(streamEnvelope());
    EXPECT_TRUE(reply.finalizeStreamed(
        [&](std::span<const uint8_t> piece) { segments.emplace_back(piece.begin(), piece.end()); }));
    return segments;
}

// Sends `message` and reads the long text of its reply, either once the
// reply has arrived or while it arrives; what a failed attempt read is
// thrown away with it.
std::string dispatchAndReadText(HttpChannel& channel, BinaryMessage& message, bool whileArriving)
{
    std::string text;
    if (whileArriving) {
        channel.dispatch(message, [&] {
            // The channel may run this callback once per attempt. Clearing first keeps the text of
            // a broken attempt from mixing with that of the repeat.
            text.clear();
            message.readValue(LongTextParam, &text);
            message.endRead();
        });
    } else {
        // Here the channel has returned before reading starts, so a fault in the stream may
        // surface in dispatch, in readValue or in endRead. Callers put one try block around the
        // whole function.
        channel.dispatch(message);
        message.readValue(LongTextParam, &text);
        message.endRead();
    }
    return text;
}

} // namespace

TEST_F(HttpChannelTest, AStreamedReplyIsReadAsItArrivesAndOneNotWholeLeavesNothingToRead)
{
    const std::string expected = longText();
    // How the server sends the segments: false leaves the body without its end.
    using Send = std::function<bool(const std::vector<std::string>&, httplib::DataSink&)>;
    const Send eachSegment = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        for (const auto& s : segments)
            sink.write(s.data(), s.size());
        return true;
    };
    // Pieces of 999 bytes do not line up with the segments, so the reader has to put segments
    // together from parts and split pieces that span two.
    const Send smallPieces = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        std::string all;
        for (const auto& s : segments)
            all += s;
        for (size_t at = 0; at < all.size(); at += 999)
            sink.write(all.data() + at, std::min<size_t>(999, all.size() - at));
        return true;
    };
    // Sends one and a half segments and returns false, so the chunked body never gets its closing
    // mark. This is a loss the transport itself can see.
    const Send cutMidWay = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        sink.write(segments[0].data(), segments[0].size());
        sink.write(segments[1].data(), segments[1].size() / 2);
        return false;
    };
    // Leaves out the final segment but returns true, so the HTTP body ends properly. Only the
    // envelope can tell that something is missing, hence a different error from the cut above.
    const Send withoutLastSegment = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        for (size_t i = 0; i + 1 < segments.size(); ++i)
            sink.write(segments[i].data(), segments[i].size());
        return true;
    };
    const Send segmentAltered = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        for (size_t i = 0; i < segments.size(); ++i) {
            std::string s = segments[i];
            // Flips one bit in the middle of the second segment. It works on a copy, as the list
            // is const.
            if (i == 1)
                s[s.size() / 2] ^= 1;
            sink.write(s.data(), s.size());
        }
        return true;
    };
    const Send stallsPastTheTimeOut = [](const std::vector<std::string>& segments, httplib::DataSink& sink) {
        sink.write(segments[0].data(), segments[0].size());
        sink.write(segments[1].data(), segments[1].size() / 2);
        // Five times the 300 ms that this row sets as time-out, so the client gives up while the
        // connection is still open and silent.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return false;
    };
    // Sealed soundly around a block that does not inflate.
    const auto badBlock = [](Bytes& plain) { plain[plain.size() / 2] ^= 0x55; };

    // The trailing members have defaults, so a row states compress and timeoutMs only where it
    // departs from them.
    const struct Case {
        const char* what;
        Send send;
        std::function<void(Bytes&)> alter;
        std::string error; // empty: the reply is read whole
        bool compress = true;
        long timeoutMs = 0;
    } cases[] = {
        {"one chunk per segment", eachSegment, {}, ""},
        {"small pieces", smallPieces, {}, ""},
        {"a body not compressed", smallPieces, {}, "", false},
        {"cut off mid-way", cutMidWay, {}, "No complete reply from " + url()},
        {"stalled past the time-out", stallsPastTheTimeOut, {}, "No complete reply from " + url(), true, 300},
        {"without its last segment", withoutLastSegment, {}, "Envelope check failed"},
        {"a segment altered", segmentAltered, {}, "Envelope check failed"},
        {"a block that does not inflate", eachSegment, badBlock, "Stream read error: invalid compressed data"},
    };
    HttpChannel channel(url());
    // Read once dispatch has returned, or by dispatch while the rest arrives.
    for (const bool whileArriving : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SCOPED_TRACE(whileArriving ? "read while arriving" : "read after");
        respond_ = [&](const httplib::Request& request, httplib::Response& response) {
            auto segments = streamedReply(request.body, expected, c.alter, c.compress);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [segments, send = c.send](size_t, httplib::DataSink& sink) {
                                                      // false skips done(), which would otherwise end the
                                                      // body properly and hide the cut.
                                                      if (!send(segments, sink))
                                                          return false;
                                                      sink.done();
                                                      return true;
                                                  });
        };
        // Set for each row, so the 300 of the stalled row does not carry over to the rows after
        // it.
        channel.setTimeout(c.timeoutMs);
        BinaryMessage message;
        message.addEnvelope(streamEnvelope());
        writeIncrement(message, channel, 1);
        std::string text, error;
        try {
            text = dispatchAndReadText(channel, message, whileArriving);
        } catch (const remoting::RemoteError& e) {
            error = e.message();
        }
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(text == expected);
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
            // An exception leaves dispatchAndReadText before it returns, so nothing is assigned
            // here. A partly read text must not reach the caller.
            EXPECT_TRUE(text.empty());
            // After the failure the message refuses to be read, rather than handing out the part
            // that did arrive.
            EXPECT_THROW(message.readValue(LongTextParam, &text), remoting::RemoteError);
        }
        message.freeStream();
    }
}

TEST_F(HttpChannelTest, AStreamedReplyCutOffIsSentForAgainOnce)
{
    const std::string expected = longText();
    int calls = 0;
    respond_ = [&](const httplib::Request& request, httplib::Response& response) {
        // True for the first request of a round only; the repeat is sent whole.
        const bool cut = ++calls == 1;
        auto segments = streamedReply(request.body, expected);
        response.set_chunked_content_provider("application/octet-stream",
                                              [segments, cut](size_t, httplib::DataSink& sink) {
                                                  for (size_t i = 0; i < segments.size(); ++i) {
                                                      // Cut once the reader waits for the blocks after
                                                      // the first.
                                                      if (cut && i == segments.size() / 2) {
                                                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                                          return false;
                                                      }
                                                      sink.write(segments[i].data(), segments[i].size());
                                                  }
                                                  sink.done();
                                                  return true;
                                              });
    };
    HttpChannel channel(url());
    int failures = 0;
    channel.setFailureHandler([&](remoting::Channel&, std::exception_ptr error, bool& retry) {
        ++failures;
        EXPECT_THROW(std::rethrow_exception(error), TransportError);
        retry = true;
    });
    for (const bool whileArriving : {false, true}) {
        SCOPED_TRACE(whileArriving ? "read while arriving" : "read after");
        // The counters start afresh for each way of reading, so the checks below hold for both
        // rounds.
        calls = failures = 0;
        BinaryMessage message;
        message.addEnvelope(streamEnvelope());
        writeIncrement(message, channel, 1);
        const std::string text = dispatchAndReadText(channel, message, whileArriving);
        // Equal text also shows that nothing from the half delivered first was kept.
        EXPECT_TRUE(text == expected);
        EXPECT_EQ(failures, 1);
        // One failure and two requests: a reply that breaks off midway goes through the same
        // single retry as a bad status.
        EXPECT_EQ(calls, 2);
    }
}

TEST_F(HttpChannelTest, AStreamedReplyIsReadBeforeItsEndHasArrived)
{
    const std::string expected = longText();
    std::mutex mutex;
    std::condition_variable changed;
    // read is set by the client once it has the whole text. readBeforeEnd records whether that
    // happened before the server let go of the last segment.
    bool read = false, readBeforeEnd = false;
    respond_ = [&](const httplib::Request& request, httplib::Response& response) {
        auto segments = streamedReply(request.body, expected);
        response.set_chunked_content_provider(
            "application/octet-stream", [&, segments](size_t, httplib::DataSink& sink) {
                for (size_t i = 0; i + 1 < segments.size(); ++i)
                    sink.write(segments[i].data(), segments[i].size());
                // The end waits for the reader, but not for ever: a reader
                // that waits for the end must still get it.
                {
                    std::unique_lock lock(mutex);
                    changed.wait_for(lock, std::chrono::seconds(20), [&] { return read; });
                    // If the 20 seconds run out, read is still false here and the test fails at
                    // its last check instead of hanging.
                    readBeforeEnd = read;
                }
                sink.write(segments.back().data(), segments.back().size());
                sink.done();
                return true;
            });
    };
    HttpChannel channel(url());
    BinaryMessage message;
    message.addEnvelope(streamEnvelope());
    writeIncrement(message, channel, 1);
    std::string text;
    channel.dispatch(message, [&] {
        message.readValue(LongTextParam, &text);
        // Must come back without waiting for the final segment, which the server withholds until
        // read is set below. A wait here would last until the server's 20 seconds are over.
        message.endRead();
        std::lock_guard lock(mutex);
        read = true;
        changed.notify_all();
    });
    EXPECT_TRUE(text == expected);
    // The flag was written on a server thread, so it is read under the same mutex.
    std::lock_guard lock(mutex);
    EXPECT_TRUE(readBeforeEnd);
}

namespace {

// A loopback port with nobody listening. The socket stays bound while the
// test runs: a port released at once can come back as the client's own
// source port, and a connection to itself then hangs instead of failing.
struct ClosedPort {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    ClosedPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port in the address is still 0, which lets the system choose a free one; getsockname
        // then tells which. There is no listen() call, so connections to it are refused.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no free port";
        port = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(fd); }
};

} // namespace

TEST(HttpChannel, UnreachableServerNamesTheUrlWithoutItsCredentials)
{
    // Lives to the end of the test and so keeps the port reserved while the channel tries to
    // connect.
    const ClosedPort closed;
    const std::string where = "127.0.0.1:" + std::to_string(closed.port) + "/BIN";
    HttpChannel channel("http://operator:hunter2@" + where);
    channel.setTimeout(10000);
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    const auto e = transportFailure(channel, message);
    ASSERT_TRUE(e);
    // Nothing went out: it says so.
    EXPECT_EQ(e->message().rfind("Cannot reach http://" + where + ": ", 0), 0u) << e->message();
    EXPECT_EQ(e->message().find("hunter2"), std::string::npos) << e->message();
    // No response arrived, so there is no status to report.
    EXPECT_EQ(e->httpStatus(), 0);
}

namespace {

struct KeyDeleter {
    // unique_ptr calls its deleter only for a pointer that is not null, so a failed creation needs
    // no special case.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// A certificate for 127.0.0.1 that signs itself, as a server set up by
// anyone on the way would present.
struct SelfSigned {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key{EVP_EC_gen("P-256")};
    std::unique_ptr<X509, CertDeleter> cert{X509_new()};

    SelfSigned()
    {
        // A failed creation leaves a null member behind, which the test checks before it starts a
        // server.
        if (!key || !cert)
            return;
        X509* c = cert.get();
        // The field counts from zero, so 2 means version 3, the version that allows the extension
        // added below.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
        // Valid from a minute ago until an hour from now, so the dates cannot be the reason for a
        // refusal.
        X509_gmtime_adj(X509_getm_notBefore(c), -60);
        X509_gmtime_adj(X509_getm_notAfter(c), 3600);
        X509_set_pubkey(c, key.get());
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer and subject are the same name, which is what makes the certificate its own
        // signer.
        X509_set_issuer_name(c, name);
        // The right address: only the missing trust can be the refusal.
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, c, c, nullptr, nullptr, 0);
        if (X509_EXTENSION* altName = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(c, altName, -1);
            // X509_add_ext stores a copy, so the extension created here still has to be freed.
            X509_EXTENSION_free(altName);
        }
        // Signing comes last because the signature covers the fields set above. If it fails, the
        // certificate is dropped and the test stops at its first check.
        if (X509_sign(c, key.get(), EVP_sha256()) == 0)
            cert.reset();
    }
};

} // namespace

TEST(HttpChannel, AServerWhoseCertificateIsNotTrustedGetsNoRequest)
{
    SelfSigned identity;
    ASSERT_TRUE(identity.key && identity.cert);
    httplib::SSLServer server(identity.cert.get(), identity.key.get());
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler counts on a server thread while the test reads it on its own.
    std::atomic<int> requests{0};
    server.Post("/BIN", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content("not a reply", "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::atomic<bool> stopped{false};
    std::thread thread([&] {
        server.listen_after_bind();
        stopped = true;
    });

    HttpChannel channel("https://127.0.0.1:" + std::to_string(port) + "/BIN");
    channel.setTimeout(10000);
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    // Not an ASSERT: returning early here would destroy the thread object while it is still
    // joinable, which ends the whole program.
    if (const auto e = transportFailure(channel, message)) {
        // The reason must name the certificate; otherwise an ordinary connection failure would
        // pass for the refusal.
        EXPECT_NE(e->message().find("certificate"), std::string::npos) << e->message();
    }
    // The connection has to be given up during the handshake, before the request with its contents
    // is sent.
    EXPECT_EQ(requests, 0) << "the request reached the server";

    // stop() does nothing until the server loop has started.
    while (!server.is_running() && !stopped)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.stop();
    thread.join();
}

TEST(HttpChannel, RedactUrlDropsOnlyTheUserPart)
{
    // Only an @ in the part before the first slash after the scheme ends a user name. Of several,
    // the last one counts: "a@b:c@host" leaves "host". An @ in the path or query stays, and text
    // that is no URL comes back as it was.
    const std::pair<std::string, std::string> cases[] = {
        {"https://user:pw@host:8443/BIN", "https://host:8443/BIN"},
        {"https://user@host/BIN", "https://host/BIN"},
        {"https://host/path@version/BIN", "https://host/path@version/BIN"},
        {"https://host/BIN?at=a@b", "https://host/BIN?at=a@b"},
        {"https://a@b:c@host", "https://host"},
        {"not a url", "not a url"},
        {"", ""},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(remoting::redactUrl(url), shown) << url;
}

// ---- Library channel

namespace {

// Opens the service library a second time beside the channel, to set its answer and to look at
// what it received. The functions are found by name, so a renamed export stops the test in SetUp.
class LibraryChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same file loaded again is the same object: these set what the
        // channel's copy answers.
        handle_ = dlopen(TEST_SERVICE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        configure_ = reinterpret_cast<Configure>(dlsym(handle_, "test_library_configure"));
        lastRequest_ = reinterpret_cast<LastRequest>(dlsym(handle_, "test_library_last_request"));
        outstanding_ = reinterpret_cast<Outstanding>(dlsym(handle_, "test_library_outstanding"));
        ASSERT_TRUE(configure_ && lastRequest_ && outstanding_);
    }

    void TearDown() override
    {
        // The handle is null if loading failed in SetUp, since TearDown runs even then.
        if (handle_)
            dlclose(handle_);
    }

    // Callers pass temporaries, so the pointer handed over is good only for the length of this
    // call.
    void answerWith(const Bytes& reply, int failWith = 0) { configure_(reply.data(), reply.size(), failWith); }

    Bytes lastRequest() const
    {
        const uint8_t* data = nullptr;
        const size_t size = lastRequest_(&data);
        // Copies the bytes out, because the pointer refers to memory that belongs to the library.
        return Bytes(data, data + size);
    }

    int outstanding() const { return outstanding_(); }

private:
    using Configure = void (*)(const uint8_t*, size_t, int);
    using LastRequest = size_t (*)(const uint8_t**);
    using Outstanding = int (*)();

    void* handle_ = nullptr;
    Configure configure_ = nullptr;
    LastRequest lastRequest_ = nullptr;
    Outstanding outstanding_ = nullptr;
};

} // namespace

TEST_F(LibraryChannelTest, DispatchHandsTheRequestToTheLibraryAndFreesItsReply)
{
    // The library returns these fixed bytes whatever it is sent. The result 42 therefore shows
    // only that the reply came back; the request is checked on its own below.
    answerWith(response("Increment", 42));
    LibraryChannel channel(TEST_SERVICE_LIBRARY);
    EXPECT_EQ(channel.target(), TEST_SERVICE_LIBRARY);
    BinaryMessage message;
    writeIncrement(message, channel, 41);
    // Kept for the comparison with what the library received; after dispatch the message holds the
    // reply instead.
    const Bytes sent = message.data();
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 42);
    EXPECT_EQ(lastRequest(), sent);
    // Back at 0 once the reply has been read, so the channel has returned the library's buffer.
    EXPECT_EQ(outstanding(), 0);
}

TEST_F(LibraryChannelTest, FailureCodeIsATransportError)
{
    answerWith({}, 7);
    LibraryChannel channel(TEST_SERVICE_LIBRARY);
    BinaryMessage message;
    writeIncrement(message, channel, 1);
    const auto e = transportFailure(channel, message);
    ASSERT_TRUE(e);
    // The number the library returned has to appear in the message, since there is no HTTP status
    // to tell failures apart.
    EXPECT_NE(e->message().find("code 7"), std::string::npos) << e->message();
}

TEST_F(LibraryChannelTest, LibraryThatCannotBeUsedIsATransportErrorUntilTheNameIsFixed)
{
    const std::string missing = std::string(TEST_SERVICE_LIBRARY) + ".missing.so";
    struct Case {
        std::string library;
        std::string mentions;
    };
    // Three stages of failure: a file that does not exist, a library that opens but lacks the
    // functions the channel looks for, and no name given at all.
    const Case cases[] = {
        {missing, missing},
        {TEST_EMPTY_LIBRARY, "zr_library_"},
        {"", "No service library"},
    };
    answerWith(response("Increment", 2));
    LibraryChannel channel;
    BinaryMessage message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // The same channel takes each new name in turn, so a failed load must not keep it from
        // trying the next one.
        channel.setLibraryName(c.library);
        writeIncrement(message, channel, 1);
        if (const auto e = transportFailure(channel, message)) {
            EXPECT_NE(e->message().find(c.mentions), std::string::npos) << e->message();
        }
        // A library that was opened but proved unusable must not count as loaded either.
        EXPECT_FALSE(channel.loaded());
        message.freeStream();
    }

    // Channel and message have been through three failures by now; a valid name alone must be
    // enough to make the call work.
    channel.setLibraryName(TEST_SERVICE_LIBRARY);
    writeIncrement(message, channel, 1);
    channel.dispatch(message);
    EXPECT_EQ(readResult(message), 2);
}
