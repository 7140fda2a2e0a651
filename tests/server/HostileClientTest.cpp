// Clients that try to exhaust the real server over loopback: bodies without
// end, connections that stall, floods of wrong passwords, element bombs.
// Each test runs its own server, so that what one leaves behind (a slowed
// address, a grown heap) cannot touch another. Times are compared as
// ratios with wide margins.
#include "AddressedClient.h"
#include "CatalogueSession.h"
#include "HeldLogins.h"
#include "IsolatedNetwork.h"
#include "Loopback.h"

#include "DataAbstract_Intf.h"
#include "DataTables_Intf.h"

#include "data/TableStream.h"

#include "remoting/BlockCompression.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A plain TCP connection to the server, for what no well-behaved client sends.
// From another loopback address than the ordinary clients' when asked.
struct RawConnection {
    explicit RawConnection(int port, const char* from = nullptr) : fd(loopback::connectFrom(port, from))
    {
        if (fd < 0)
            throw std::runtime_error("cannot connect to the test server");
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawConnection() { ::close(fd); }

    bool send(std::string_view data) const { return loopback::sendAll(fd, data); }
    bool readable() const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // True once the server has closed its side (or reset the connection).
    bool closedByServer() const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        char c;
        const ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
        if (n > 0) { // an answer (a timeout status): read past it
            char buffer[4096];
            while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            return closedByServer();
        }
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
    std::string receiveSome() const
    {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
    // Whether the server has read all this connection sent: nothing waits
    // on this side, nor unread in the server's socket (found in the
    // system's table of IPv4 connections by the two ports).
    bool readByServer(int serverPort) const
    {
        int unsent = 0;
        sockaddr_in own{};
        socklen_t length = sizeof own;
        if (ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0)
            return false;
        const auto portOf = [](const std::string& address) {
            return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
        };
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            if (portOf(local) == serverPort && portOf(remote) == ntohs(own.sin_port))
                return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0;
        }
        return false;
    }

    int fd = -1;
};

// The server's peak resident memory so far, in MiB.
// The address sanitizer holds freed memory back (256 MB) to catch late
// uses; a server started within this scope gives it back at once, so that
// its peak memory is what the call itself needs.
class NoFreedMemoryHeldBack {
public:
    NoFreedMemoryHeldBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        const char* options = std::getenv("ASAN_OPTIONS");
        had_ = options != nullptr;
        if (had_)
            previous_ = options;
        setenv("ASAN_OPTIONS", (previous_ + (previous_.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
#endif
    }
    ~NoFreedMemoryHeldBack()
    {
#if defined(__SANITIZE_ADDRESS__)
        if (had_)
            setenv("ASAN_OPTIONS", previous_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
#endif
    }
    NoFreedMemoryHeldBack(const NoFreedMemoryHeldBack&) = delete;
    NoFreedMemoryHeldBack& operator=(const NoFreedMemoryHeldBack&) = delete;

private:
    bool had_ = false;
    std::string previous_;
};

double peakMiB(pid_t pid)
{
    return loopback::statusMiB(pid, "VmHWM:");
}

std::string manufacturerOf(CatalogueSession& s)
{
    std::unique_ptr<zrProductManufacturer> m;
    s.products()->GetSessionManufacturer(s.session, m);
    return m ? m->Manufacturer() : "";
}

// Seconds one ordinary call takes, the median of several.
double ordinaryCall(CatalogueSession& s, int times = 9)
{
    std::vector<double> took;
    for (int i = 0; i < times; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(manufacturerOf(s), "Northwind Audio");
        took.push_back(secondsSince(start));
    }
    std::sort(took.begin(), took.end());
    return took[took.size() / 2];
}

// A request whose compressed body of zeros reads as `count` absent
// records: a few kilobytes on the wire, `count` empty slots once decoded.
// A session id `padding` bytes long goes before them.
std::vector<uint8_t> absentRecordsRequest(uint32_t count, size_t padding = 0)
{
    std::vector<uint8_t> plain;
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            plain.push_back(uint8_t(v >> (8 * i)));
    };
    const std::string session = "{00000000-0000-0000-0000-000000000001}" + std::string(padding, '0');
    for (std::string_view text : {std::string_view("zrProducts"), std::string_view("zrProductServices"),
                                  std::string_view("AddUpdateProductsByPart4"), std::string_view(session)}) {
        put32(uint32_t(text.size()));
        plain.insert(plain.end(), text.begin(), text.end());
    }
    plain.push_back(1); // the array is present
    put32(count);
    plain.resize(plain.size() + count, 0); // each element absent
    std::vector<uint8_t> message = {'Z', 'R', 'M', 'B', 1, 1, 1, 0};
    message.resize(24, 0);
    const auto packed = remoting::compressBlocks(plain, 524288);
    message.insert(message.end(), packed.begin(), packed.end());
    return ServerClient::envelope()->seal(message);
}

// What the server's reading held since it was last asked: the most one
// request held (what its limits count), and the most the large requests
// being read and answered took of their room at once.
struct Reading {
    size_t held = 0, atOnce = 0;
};

Reading readingSince(const ServerProcess& server)
{
    httplib::Client http("127.0.0.1", server.port());
    const auto res = http.Get("/_test/reading");
    Reading r;
    if (res)
        std::sscanf(res->body.c_str(), "held %zu\nat once %zu", &r.held, &r.atOnce);
    return r;
}

// What reading `requests` such requests, arriving at once, held; each is
// refused (no such session) after it was read.
Reading readingOfAbsentRecords(const ServerProcess& server, uint32_t count, size_t padding, int requests)
{
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < requests; ++i)
        bodies.push_back(absentRecordsRequest(count, padding));
    readingSince(server);
    std::vector<std::thread> senders;
    std::atomic<int> refused = 0;
    for (const auto& body : bodies)
        senders.emplace_back([&] {
            httplib::Client http("127.0.0.1", server.port());
            http.set_read_timeout(120, 0);
            const auto res = http.Post("/BIN", std::string(body.begin(), body.end()), "application/octet-stream");
            if (res && res->status == 500)
                ++refused;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(refused, requests);
    return readingSince(server);
}

} // namespace

TEST(HostileClient, AChunkedBodyOverTheLimitIsRefusedWhileItArrives)
{
    ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", "1048576"}});
    {
        CatalogueSession warm = editorOf(server);
        manufacturerOf(warm);
    }
    const double before = peakMiB(server.pid());

    RawConnection c(server.port());
    // Sealed as far as its start shows.
    ASSERT_TRUE(c.send("POST /BIN HTTP/1.1\r\nHost: test\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "9\r\nZREV\x02\x03" "AES\r\n"));
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    size_t sent = 0;
    constexpr size_t Offered = size_t(256) << 20;
    while (sent < Offered && !c.readable() && c.send(chunk))
        sent += 0x10000;
    const std::string reply = c.receiveSome();

    // Refused after about a megabyte (plus what the sockets buffer), not
    // read whole first.
    EXPECT_LT(sent, size_t(64) << 20);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 413") << reply.substr(0, 80);
    EXPECT_LT(peakMiB(server.pid()) - before, 32.0);

    // And the server goes on serving.
    CatalogueSession after = editorOf(server);
    EXPECT_EQ(manufacturerOf(after), "Northwind Audio");
}

TEST(HostileClient, StalledAndIdleConnectionsHoldNoWorkerAndAreDropped)
{
    // Time limits far longer than the test: only the server's clock, moved
    // on through its test hook, brings them.
    ServerProcess server(SERVER_EXECUTABLE, {{"request-timeout-seconds", "60"},
                                             {"idle-timeout-seconds", "60"},
                                             {"worker-threads", "2"},
                                             {"max-connections-per-address", "100"}});
    // Far more stalled connections than any machine's worker count, from
    // another address than the ordinary client's.
    constexpr int Stalled = 40, Idle = 40;
    std::vector<std::unique_ptr<RawConnection>> slow, idle;
    for (int i = 0; i < Stalled; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));
        slow.back()->send("POST /BIN HTTP/1.1\r\n");
    }
    for (int i = 0; i < Idle; ++i)
        idle.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.2"));

    // One header line every 300 ms, until the test ends.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (auto& c : slow)
                c->send("X-Slow: 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });

    // Served while they all stall (a quiet machine takes well under a second).
    const auto start = Clock::now();
    try {
        CatalogueSession s = editorOf(server);
        EXPECT_EQ(manufacturerOf(s), "Northwind Audio");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_LT(secondsSince(start), 20) << "an ordinary client waited behind the stalled ones";

    // Past their time limits on the server's clock, the trickling ones too.
    ServerClient(server).hook("/_test/edge-clock", "121000");
    bool allClosed = false;
    for (const auto waiting = Clock::now(); !allClosed && secondsSince(waiting) < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        allClosed = std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->closedByServer(); }) &&
                    std::all_of(idle.begin(), idle.end(), [](auto& c) { return c->closedByServer(); });
    }
    stop = true;
    trickle.join();
    EXPECT_TRUE(allClosed) << "stalled or idle connections were kept open";
}

TEST(HostileClient, ConnectionsFromOneAddressLeaveRoomForOthers)
{
    // Long time limits: the held connections are still open when the
    // ordinary client comes. One sender is an IPv4 address, or an IPv6 /64
    // whichever of its addresses a host picks.
    constexpr int Limit = 24, PerAddress = 12, Held = Limit + 6;
    std::vector<std::string> block;
    for (int i = 1; i <= 10; ++i)
        block.push_back("fd00:64::" + std::to_string(i));
    const struct {
        const char* why;
        std::vector<std::string> from;
    } cases[] = {
        {"one IPv4 address", {"127.0.0.2"}},
        {"addresses of one IPv6 /64", block},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const bool v6 = c.from.front().find(':') != std::string::npos;
        const auto attack = [&] {
            std::map<std::string, std::string> settings{{"max-connections", std::to_string(Limit)},
                                                        {"max-connections-per-address", std::to_string(PerAddress)},
                                                        {"request-timeout-seconds", "60"},
                                                        {"idle-timeout-seconds", "60"}};
            if (v6) // in a network of the test's own; IPv4 clients come as mapped addresses
                settings["listen"] = "::";
            ServerProcess server(SERVER_EXECUTABLE, settings);
            std::vector<std::unique_ptr<RawConnection>> held;
            for (int i = 0; i < Held; ++i) {
                held.push_back(std::make_unique<RawConnection>(server.port(), c.from[i % c.from.size()].c_str()));
                // Half begin a request they never finish, half send nothing.
                if (i % 2 == 0)
                    held.back()->send("POST /BIN HTTP/1.1\r\nX-Slow: 1\r\n");
            }
            // Those past the sender's share are closed at once; the others stay.
            const auto closed = [&] {
                return std::count_if(held.begin(), held.end(), [](auto& h) { return h->closedByServer(); });
            };
            for (const auto waiting = Clock::now(); closed() < Held - PerAddress && secondsSince(waiting) < 20;)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(closed(), Held - PerAddress);

            // Each login and call of an ordinary client is served, from its
            // own address, more calls than the limit.
            for (int round = 0; round < 3; ++round) {
                try {
                    CatalogueSession s = editorOf(server);
                    for (int call = 0; call < Limit; ++call)
                        EXPECT_EQ(manufacturerOf(s), "Northwind Audio");
                } catch (const std::exception& e) {
                    ADD_FAILURE() << "round " << round << ": " << e.what();
                }
            }
        };
        if (!v6)
            attack();
        else if (!loopback::inIsolatedNetwork(c.from, attack))
            GTEST_SKIP() << "no network namespace of the test's own here";
    }
}

TEST(HostileClient, ALongListOfCategoryIdsStaysASmallMultipleOfItsSize)
{
    const NoFreedMemoryHeldBack measured;
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    manufacturerOf(editor);
    // Four megabytes of ids of which two hold products, some 15 MB in the
    // request and its copies: a query and a tree node for each id took
    // 75 MB more.
    zrIntegerArray ids;
    for (int i = 0; i < 1000000; ++i)
        ids.Add(i % 2 ? 1000000 + i : i);
    const double before = peakMiB(server.pid());
    std::unique_ptr<zrProduct5Array> products;
    editor.products()->GetManufacturerProductsByCategories2(editor.session, 2, &ids, products);
    ASSERT_TRUE(products);
    EXPECT_GT(products->Count(), 0);
    EXPECT_LT(peakMiB(server.pid()) - before, 32.0);
}

TEST(HostileClient, ALongListOfProductIdsStaysASmallMultipleOfItsSize)
{
    const NoFreedMemoryHeldBack measured;
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    manufacturerOf(editor);
    // Four megabytes of ids, one of them a demo product that fits forty
    // vehicles, some 17 MB in the request and its copies: a tree node for
    // each id took 70 MB more.
    zrIntegerArray ids;
    ids.Add(1);
    for (int i = 0; i < 1000000; ++i)
        ids.Add(1000000 + i);
    const double before = peakMiB(server.pid());
    std::unique_ptr<zrCatalogVehicleProductsArray> catalog;
    editor.products()->GetProductCatalog(editor.session, &ids, catalog);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->Count(), 40);
    EXPECT_LT(peakMiB(server.pid()) - before, 32.0);
}

TEST(HostileClient, LongCategoryListsOfAProductCostLittleMemory)
{
    const NoFreedMemoryHeldBack measured;
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    std::unique_ptr<zrProduct10> stored;
    editor.products()->GetProduct2(editor.session, 1, stored);
    ASSERT_EQ(stored->ProductID(), 1);
    // Four megabytes of ids of no category to take away, in the request and
    // its copies (some 20 MB); a tree node for each id took 70 MB more.
    zrProduct13 product;
    product.setProductID(1);
    product.setPartNumber(stored->PartNumber());
    for (int i = 0; i < 1000000; ++i)
        product.DeletedCategoryIds()->Add(1000000 + i);
    const double before = peakMiB(server.pid());
    editor.products()->SetProduct8(editor.session, &product, nullptr, nullptr);
    EXPECT_LT(peakMiB(server.pid()) - before, 36.0);

    std::unique_ptr<zrProduct10> after;
    editor.products()->GetProduct2(editor.session, 1, after);
    EXPECT_EQ(after->CategoryID(), stored->CategoryID());
}

TEST(HostileClient, UnknownUsersCostAsMuchAsWrongPasswords)
{
    ServerProcess server(SERVER_EXECUTABLE);
    // Each from an address of its own, within the failures that cost
    // nothing extra. The work is counted in rounds of key derivation.
    struct Case {
        const char* why;
        const char* name;
        const char* password;
    };
    const Case cases[] = {
        {"a known user's wrong password", "editor", "wrong"},
        {"an unknown user", "nobody", "wrong"},
        {"a known user's empty password", "viewer", ""},
        {"an unknown user's empty password", "somebody", ""},
    };
    std::optional<uint64_t> known;
    int from = 1;
    for (const Case& c : cases) {
        loopback::AddressedClient client(server.port(), "127.0.6." + std::to_string(from++));
        const uint64_t before = logins::state(server.port()).rounds;
        EXPECT_TRUE(client.login(c.name, c.password).empty()) << c.why;
        const uint64_t rounds = logins::state(server.port()).rounds - before;
        if (!known)
            known = rounds;
        EXPECT_GT(rounds, 0u) << c.why;
        EXPECT_EQ(rounds, *known) << c.why;
    }
}

TEST(HostileClient, RepeatedFailuresAreSlowedPerUserName)
{
    ServerProcess server(SERVER_EXECUTABLE);
    logins::moveClock(server.port(), {});
    ServerClient client(server);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(client.login("viewer", "wrong").empty());
    // Even the right password waits for the delay, unchecked, and is told
    // so rather than that it is wrong...
    const uint64_t before = logins::state(server.port()).derivations;
    try {
        client.login("viewer", ServerProcess::ViewerPassword);
        ADD_FAILURE() << "answered without a fault";
    } catch (const remoting::UnregisteredServerError& e) {
        EXPECT_EQ(e.serverClassName(), "TooManyFailedLogins");
    }
    EXPECT_EQ(logins::state(server.port()).derivations, before);
    // ...and works once it has passed.
    logins::moveClock(server.port(), std::chrono::seconds(1));
    EXPECT_FALSE(client.login("viewer", ServerProcess::ViewerPassword).empty());
}

TEST(HostileClient, ALoginFloodBarelySlowsOrdinaryCalls)
{
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    // Every password check stands still, and a flood of guesses fills the
    // checks and their line.
    logins::hook(server.port(), "/_test/hold-logins", "1");
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int i = 0; i < 16; ++i)
        flood.emplace_back([&] {
            ServerClient attacker(server);
            while (!stop)
                try {
                    attacker.login("admin", "guess");
                } catch (const std::exception&) {
                }
        });
    // Until a guess is at the check; a server whose workers all wait there
    // answers nothing at all, and the calls below find that out.
    try {
        while (logins::state(server.port()).checking == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const std::exception&) {
    }
    // The ordinary calls need nothing the logins hold. Password checks
    // under one lock made each call wait for the queue of guesses; here
    // they would wait until the checks are let go. A quiet machine answers
    // in milliseconds.
    auto calls = std::async(std::launch::async, [&] { return ordinaryCall(editor); });
    const bool answered = calls.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the ordinary calls waited for the password checks";
    stop = true;
    try {
        logins::hook(server.port(), "/_test/hold-logins", "0");
    } catch (const std::exception&) {
        // Held checks go on by themselves after a while.
    }
    calls.wait();
    for (auto& t : flood)
        t.join();
}

TEST(HostileClient, ASoapElementBombStaysASmallMultipleOfItsSize)
{
    // A million empty elements: each kept as a few numbers, and no more of
    // them than the document's size allows. What reading held is what its
    // limits count: the parsed elements and all that expat allocated.
    ServerProcess server(SERVER_EXECUTABLE);
    std::string xml = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                      "<NS:GetSessionManufacturer xmlns:NS=\"urn:zrProducts-zrProductServices\">";
    xml.reserve(size_t(4) << 20);
    while (xml.size() < (size_t(4) << 20) - 100)
        xml += "<a/>";
    xml += "</NS:GetSessionManufacturer></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const auto sealed = ServerClient::envelope()->seal({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
    readingSince(server);
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(60, 0);
    const auto res = http.Post("/SOAP", std::string(sealed.begin(), sealed.end()), "text/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500); // a fault
    // Twice its size at most (and the element that found the limit): four
    // times with the body and its opened copy.
    const size_t held = readingSince(server).held;
    EXPECT_GT(held, xml.size() / 2);
    EXPECT_LE(held, 2 * xml.size() + 4096);
}

TEST(HostileClient, ASoapRequestOfAnyShapeCostsAtMostFourTimesItsSize)
{
    // Shapes whose parts cost the XML parser or the parsed document far
    // more than the bytes they take, 16 MiB each. The server refuses each
    // for the memory reading it would take, its reading holding no more
    // than twice its size (four times with the body and its opened copy),
    // and goes on serving. Expat's own blocks count: without them these
    // shapes are read to the end.
    constexpr size_t Size = size_t(16) << 20;
    const struct {
        const char* why;
        std::string before;
        std::function<std::string(size_t)> piece;
        std::string after;
    } cases[] = {
        {"empty attributes of distinct names", "<a", [](size_t i) { return " a" + std::to_string(i) + "=\"\""; }, "/>"},
        {"namespace declarations", "<a", [](size_t i) { return " xmlns:p" + std::to_string(i) + "=\"u\""; }, "/>"},
        {"elements of distinct names", "", [](size_t i) { return "<e" + std::to_string(i) + "/>"; }, ""},
        {"a long attribute value", "<a v=\"", [](size_t) { return std::string(size_t(1) << 20, 'v'); }, "\"/>"},
    };
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    manufacturerOf(editor);
    for (const auto& c : cases) {
        std::string xml = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                          "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
                          "<NS:GetSessionManufacturer xmlns:NS=\"urn:zrProducts-zrProductServices\">" +
                          c.before;
        xml.reserve(Size + 200);
        for (size_t i = 0; xml.size() < Size - (size_t(1) << 20); ++i)
            xml += c.piece(i);
        xml += c.after + "</NS:GetSessionManufacturer></SOAP-ENV:Body></SOAP-ENV:Envelope>";
        const size_t size = xml.size();
        const auto sealed = ServerClient::envelope()->seal({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
        xml = {};
        readingSince(server);
        httplib::Client http("127.0.0.1", server.port());
        http.set_read_timeout(60, 0);
        const auto res = http.Post("/SOAP", std::string(sealed.begin(), sealed.end()), "text/xml");
        ASSERT_TRUE(res) << c.why;
        EXPECT_EQ(res->status, 500) << c.why;
        std::string fault;
        try {
            remoting::SoapMessage reply;
            reply.addEnvelope(ServerClient::envelope());
            reply.processReply({reinterpret_cast<const uint8_t*>(res->body.data()), res->body.size()});
        } catch (const std::exception& e) {
            fault = e.what();
        }
        EXPECT_NE(fault.find("bytes of memory to read"), std::string::npos) << c.why << ": " << fault;
        EXPECT_LE(readingSince(server).held, 2 * size + 4096) << c.why;
    }
    EXPECT_EQ(manufacturerOf(editor), "Northwind Audio");
}

TEST(HostileClient, ExpiredSessionsArePurgedAndTheDatabaseIsPrivate)
{
    // Expired sessions go a timeout after they expired: these are made older.
    ServerProcess server(SERVER_EXECUTABLE, {{"session-timeout-minutes", "1"}});
    ServerClient client(server);
    for (int i = 0; i < 20; ++i)
        ASSERT_FALSE(client.login("editor", ServerProcess::EditorPassword).empty());
    const std::string path = (server.directory() / "catalogue.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE sessions SET last_used = last_used - 121", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_FALSE(client.login("editor", ServerProcess::EditorPassword).empty());

    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sessions", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    sqlite3_close(db);

    for (const char* name : {"catalogue.db", "catalogue.db-wal", "catalogue.db-shm"}) {
        struct stat info{};
        ASSERT_EQ(stat((server.directory() / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST(HostileClient, AnAnswerToHeadCarriesNoContent)
{
    ServerProcess server(SERVER_EXECUTABLE);
    RawConnection c(server.port());
    ASSERT_TRUE(c.send("HEAD /BIN HTTP/1.1\r\n\r\nGET /updates/a HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string replies;
    for (std::string part; !(part = c.receiveSome()).empty();)
        replies += part;
    // The second answer follows the first one's head at once.
    const size_t head = replies.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << replies;
    EXPECT_EQ(replies.rfind("HTTP/1.1 405", 0), 0u) << replies;
    EXPECT_EQ(replies.compare(head + 4, 12, "HTTP/1.1 404"), 0) << replies;
}

TEST(HostileClient, OtherMethodsThanPostAreNotAllowedAndSaySo)
{
    ServerProcess server(SERVER_EXECUTABLE);
    for (const char* method : {"PUT", "DELETE", "OPTIONS"}) {
        RawConnection c(server.port());
        ASSERT_TRUE(c.send(std::string(method) + " /BIN HTTP/1.1\r\nConnection: close\r\n\r\n"));
        std::string reply;
        for (std::string part; !(part = c.receiveSome()).empty();)
            reply += part;
        EXPECT_EQ(reply.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << method << ": " << reply;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "Method Not Allowed\n") << method;
    }
}

TEST(HostileClient, RequestsSentAheadAreAnsweredInOrder)
{
    ServerProcess server(SERVER_EXECUTABLE);
    RawConnection c(server.port());
    // Three requests in one write, the last one closing the connection.
    ASSERT_TRUE(c.send("GET /updates/a HTTP/1.1\r\n\r\nPOST /_test/reset HTTP/1.1\r\nContent-Length: 0\r\n\r\n"
                       "GET /updates/b HTTP/1.1\r\nConnection: close\r\n\r\n"));
    std::string replies;
    for (std::string part; !(part = c.receiveSome()).empty();)
        replies += part;
    const size_t first = replies.find("HTTP/1.1 404"), second = replies.find("HTTP/1.1 200", first + 1),
                 third = replies.find("HTTP/1.1 404", second + 1);
    EXPECT_NE(first, std::string::npos) << replies;
    EXPECT_NE(second, std::string::npos) << replies;
    EXPECT_NE(third, std::string::npos) << replies;
    EXPECT_NE(replies.find("Connection: close"), std::string::npos);
}

TEST(HostileClient, CompressedBodiesOfAbsentRecordsAreNotAllDecodedAtOnce)
{
    // Requests of a few kilobytes that inflate to two and a half megabytes,
    // two of absent records and a long session id: 16 MB of slots once
    // read, which their limit allows.
    ServerProcess server(SERVER_EXECUTABLE,
                         {{"max-request-bytes", "3145728"}, {"max-decoded-request-bytes", "31457280"}});
    // Each request is held a moment after it was read, so that they overlap.
    ServerClient(server).hook("/_test/delay", "300");
    constexpr uint32_t Count = 2000000;
    // Six at once are read one after another: no more than one body's
    // limit of them is in work at a time, each read whole.
    const Reading six = readingOfAbsentRecords(server, Count, Count / 4, 6);
    EXPECT_GE(six.held, size_t(Count) * 8);
    EXPECT_GE(six.atOnce, size_t(Count));
    EXPECT_LE(six.atOnce, size_t(3145728));
}

namespace {

// Processor time the process has used so far, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string word;
    long ticks = 0;
    for (int field = 1; stat >> word; ++field)
        if (field == 14 || field == 15)
            ticks += std::stol(word);
    return ticks;
}

} // namespace

TEST(HostileClient, AServerOutOfDescriptorsWaitsForOneInsteadOfSpinning)
{
    // The server inherits a small descriptor limit, so that the clients
    // below use up its descriptors long before its connection limit.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
    rlimit low = own;
    low.rlim_cur = std::min<rlim_t>(96, own.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::unique_ptr<ServerProcess> started;
    try {
        started = std::make_unique<ServerProcess>(SERVER_EXECUTABLE, std::map<std::string, std::string>{
                                                                         {"idle-timeout-seconds", "30"}});
    } catch (...) {
        setrlimit(RLIMIT_NOFILE, &own);
        throw;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    ServerProcess& server = *started;
    {
        CatalogueSession warm = editorOf(server);
        manufacturerOf(warm);
    }

    // More idle clients than it has descriptors: the rest wait unaccepted.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 160; ++i)
        idle.push_back(std::make_unique<RawConnection>(server.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = cpuTicks(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Spinning is a whole processor: 2 s of ticks. Waiting is next to none.
    EXPECT_LT(cpuTicks(server.pid()) - before, sysconf(_SC_CLK_TCK) / 2);

    // Once they go, it takes new clients again: as soon as it has read
    // their ends, which it may still be doing when the first one knocks.
    idle.clear();
    std::optional<CatalogueSession> after;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!after) {
        try {
            after.emplace(server, "editor", ServerProcess::EditorPassword);
        } catch (const std::exception& e) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << e.what();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(manufacturerOf(*after), "Northwind Audio");
}

TEST(HostileClient, HeldBodiesLeaveRoomForASealedCall)
{
    // Bodies of up to 2 MiB, 4 MiB of them at once, so 2 MiB per sender.
    // Two connections send a body of 2 MiB less a byte that starts as an
    // envelope does and hold it there; then a logged-in client from its own
    // address sends a sealed call of 512 KiB once the held bodies have
    // stalled by the server's clock.
    const struct {
        const char* why;
        const char* first;
        const char* second;
        bool refusedAtOnce; // one of them, before the call comes
    } cases[] = {
        {"from one address: the second is past its share", "127.0.0.2", "127.0.0.2", true},
        {"from two addresses: a stalled one gives way", "127.0.0.2", "127.0.0.3", false},
    };
    std::mt19937 random(3);
    std::string name(512 << 10, '\0'); // random bytes, which no compression shrinks
    for (char& c : name)
        c = char(1 + random() % 255);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", "2097152"},
                                                 {"max-buffered-request-bytes", "4194304"}});
        CatalogueSession editor = editorOf(server);
        std::vector<std::unique_ptr<RawConnection>> held;
        for (const char* from : {c.first, c.second}) {
            held.push_back(std::make_unique<RawConnection>(server.port(), from));
            held.back()->send("POST /BIN HTTP/1.1\r\nHost: test\r\nContent-Length: 2097152\r\n\r\n"
                              "ZREV\x02\x03" "AES" + std::string(2097152 - 10, 'x'));
        }
        std::vector<bool> refused(held.size(), false);
        const auto answered503 = [&] {
            for (size_t i = 0; i < held.size(); ++i)
                if (!refused[i] && held[i]->readable())
                    refused[i] = held[i]->receiveSome().rfind("HTTP/1.1 503", 0) == 0;
            return std::count(refused.begin(), refused.end(), true);
        };
        if (c.refusedAtOnce) {
            for (const auto waiting = Clock::now(); answered503() == 0 && secondsSince(waiting) < 20;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(answered503(), 1);
        } else {
            // Both in the server's room before the call comes: a call read
            // while they still arrive may find room and be given it back
            // before they fill it, and no body would need to give way.
            const auto bothRead = [&] {
                return held[0]->readByServer(server.port()) && held[1]->readByServer(server.port());
            };
            for (const auto waiting = Clock::now(); !bothRead() && secondsSince(waiting) < 20;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(bothRead());
        }
        // The server may still be reading them when the clock moves on; it
        // moves on again until they have stalled.
        std::string refusal;
        for (int tries = 0; tries < 10; ++tries) {
            ServerClient(server).hook("/_test/edge-clock", "2000");
            try {
                std::unique_ptr<remoting::BinaryStream> document;
                editor.documents()->GetDocument(editor.session, dtProductImage, name, document);
                refusal.clear();
                break;
            } catch (const std::exception& e) {
                refusal = e.what();
            }
        }
        EXPECT_EQ(refusal, "") << "the sealed call was refused";
        // The one that gave way was told so before the call was read.
        EXPECT_EQ(answered503(), 1);
    }
}

namespace {

// Sends a sealed call from 127.0.0.1 on a connection of its own: the first
// `first` bytes of its body, then what `between` does, then the rest.
// Answers the reply's body, or nothing when it was not 200.
std::vector<uint8_t> postInTwo(int port, std::span<const uint8_t> request, size_t first,
                               const std::function<void()>& between)
{
    RawConnection c(port, "127.0.0.1");
    const std::string_view body(reinterpret_cast<const char*>(request.data()), request.size());
    std::string received;
    if (c.send("POST /BIN HTTP/1.1\r\nHost: test\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n") &&
        c.send(body.substr(0, first))) {
        between();
        if (c.send(body.substr(first)))
            for (std::string piece; !(piece = c.receiveSome()).empty();)
                received += piece;
    }
    const size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 200", 0) != 0 || end == std::string::npos)
        return {};
    return {received.begin() + long(end + 4), received.end()};
}

} // namespace

TEST(HostileClient, BodiesThatLagOrHoldHalfTheirLengthLeaveRoomForAnUploadThatGoesOn)
{
    // Bodies of up to 2 MiB, 4 MiB of them at once, so 2 MiB per sender.
    // Two connections, from two addresses, announce 2 MiB that start as an
    // envelope does and send `held` of it, then a byte after each second of
    // the server's clock for `trickles` seconds. Then a logged-in client
    // from its own address sends a sealed call of `call` bytes; when
    // `paused`, it sends its first 512 KiB before they come and the rest
    // after a pause of 2 s.
    constexpr size_t MiB = size_t(1) << 20;
    const struct {
        const char* why;
        size_t held;
        int trickles;
        size_t call;
        bool paused;
        int refused; // of the two held bodies
    } cases[] = {
        {"bodies held half-way count what they hold", MiB + 1, 0, MiB, false, 0},
        {"a body that keeps moving after its burst gives way", 2 * MiB - 64 * 1024, 4, 3 * MiB / 2, false, 1},
        {"an upload that pauses for 2 s keeps its room", 2 * MiB - 1, 0, 3 * MiB / 2, true, 1},
    };
    const std::string start = "ZREV\x02\x03" "AES";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", "2097152"},
                                                 {"max-buffered-request-bytes", "4194304"}});
        CatalogueSession editor = editorOf(server);
        ServerClient hooks(server);
        std::vector<std::unique_ptr<RawConnection>> held;
        std::vector<bool> refused(2, false);
        const auto answered503 = [&] {
            for (size_t i = 0; i < held.size(); ++i)
                if (!refused[i] && held[i]->readable())
                    refused[i] = held[i]->receiveSome().rfind("HTTP/1.1 503", 0) == 0;
            return int(std::count(refused.begin(), refused.end(), true));
        };
        const auto hold = [&] {
            for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
                held.push_back(std::make_unique<RawConnection>(server.port(), from));
                held.back()->send("POST /BIN HTTP/1.1\r\nHost: test\r\nContent-Length: 2097152\r\n\r\n" + start +
                                  std::string(c.held - start.size(), 'x'));
            }
            for (int i = 0; i < c.trickles; ++i) {
                hooks.hook("/_test/edge-clock", "1000");
                for (auto& h : held)
                    h->send("x");
            }
        };
        std::mt19937 random(5);
        std::string name(c.call, '\0'); // random bytes, which no compression shrinks
        for (char& ch : name)
            ch = char(1 + random() % 255);
        remoting::BinaryMessage message;
        message.addEnvelope(ServerClient::envelope());
        message.setClientId(editor.session);
        remoting::InProcessChannel channel([&](std::span<const uint8_t> request) {
            if (!c.paused) {
                hold();
                return loopback::postFrom(server.port(), "127.0.0.1", request);
            }
            return postInTwo(server.port(), request, 512 * 1024, [&] {
                hooks.hook("/_test/edge-clock", "2000");
                hold();
                // The second has found its share of what is left short.
                for (const auto waiting = Clock::now(); answered503() < c.refused && secondsSince(waiting) < 20;)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        });
        std::string refusal;
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            CozrDocumentServices::Create(message, channel)->GetDocument(editor.session, dtProductImage, name, document);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, "") << "the call was refused";
        for (const auto waiting = Clock::now(); answered503() < c.refused && secondsSince(waiting) < 20;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(answered503(), c.refused);
    }
}

TEST(HostileClient, ACallWaitsForTheRoomOfBodiesBeingAnswered)
{
    // Bodies of up to 2 MiB, 4 MiB of them at once. Two sealed calls of
    // almost 2 MiB each, from two addresses, arrive whole and are held in
    // their operation for 2 s: together they hold the budget. A call of
    // 512 KiB from a third address then waits for their room instead of
    // being refused, and all three are answered.
    constexpr size_t MiB = size_t(1) << 20;
    ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", "2097152"},
                                             {"max-buffered-request-bytes", "4194304"}});
    CatalogueSession editor = editorOf(server);
    const auto call = [&](const std::string& from, size_t bytes) {
        std::mt19937 random(bytes);
        std::string name(bytes, '\0');
        for (char& ch : name)
            ch = char(1 + random() % 255);
        loopback::AddressedClient client(server.port(), from, 30);
        client.message().setClientId(editor.session);
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            CozrDocumentServices::Create(client.message(), client.channel())
                ->GetDocument(editor.session, dtProductImage, name, document);
            return std::string();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    ServerClient(server).hook("/_test/delay", "2000");
    auto first = std::async(std::launch::async, call, "127.0.0.2", 2 * MiB - 4096);
    auto second = std::async(std::launch::async, call, "127.0.0.3", 2 * MiB - 4096);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // both have arrived
    EXPECT_EQ(call("127.0.0.4", MiB / 2), "");
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "");
}
