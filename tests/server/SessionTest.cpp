// Login, log-off, re-login and session expiry against the real server,
// through the real client proxies, over HTTP and as a local library.
#include "CatalogueSession.h"
#include "ServerClient.h"

#include "zrProducts_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Errors.h"
#include "remoting/LibraryChannel.h"
#include "remoting/SoapMessage.h"
#include "remoting/TextDump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <span>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Logs users in, ends, expires and revives their sessions, and sends good, replayed, ill-timed and
// malformed requests to a real server process, checking each answer as the client proxies or a
// plain HTTP client see it. The fixture's tests share one server, so sessions, added rows and
// recorded calls outlast the test that made them; a test that reads the recorded calls resets them
// first. Requests run from a proxy through a message, which seals them with its envelope, into a
// channel, and replies come back the same way. The restart test starts a server of its own,
// because it stops it.
struct SessionTest : testing::Test {
    // Runs once before the first test of the suite, so the tests pay for one server start between
    // them.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        // The suite owns the server through a raw pointer, and nothing else frees it; clearing the
        // pointer keeps a later use from reaching the deleted object.
        delete server;
        server = nullptr;
    }
    // Set for as long as the suite's tests run, null before and after.
    static ServerProcess* server;
};

ServerProcess* SessionTest::server = nullptr;

std::string manufacturerOf(ServerClient& client, const std::string& session)
{
    std::unique_ptr<zrProductManufacturer> m;
    CozrProductServices::Create(client.message, client.channel)->GetSessionManufacturer(session, m);
    return m ? m->Manufacturer() : "<none>";
}

} // namespace

TEST_F(SessionTest, LoginAnswersASessionAndTheUsersRights)
{
    // The last two columns count only for rows that log in; the loop leaves a refused row before
    // reading them, as it has no result to compare.
    const struct {
        const char* user;
        const char* password;
        bool loggedIn;
        bool canEdit;
        int companyId;
    } cases[] = {
        {"editor", ServerProcess::EditorPassword, true, true, 2},
        {"EDITOR", ServerProcess::EditorPassword, true, true, 2}, // user names ignore case
        {"viewer", ServerProcess::ViewerPassword, true, false, 2},
        {"admin", ServerProcess::AdminPassword, true, true, 1},
        {"editor", "wrong", false, false, 0},
        {"editor", "", false, false, 0},
        {"nobody", "x", false, false, 0},
    };
    for (const auto& c : cases) {
        // A client for each row, so nothing a former login left in a message can help the next
        // one.
        ServerClient client(*server);
        std::unique_ptr<zrLoginResult19> result;
        const std::string session = client.login(c.user, c.password, &result);
        // A refused login is an empty session string, not an exception, so a throw here would fail
        // the test.
        EXPECT_EQ(!session.empty(), c.loggedIn) << c.user << " / " << c.password;
        if (!c.loggedIn)
            continue;
        // The session must read as a GUID, which parseGuid would otherwise refuse by throwing.
        EXPECT_NO_THROW(remoting::parseGuid(session));
        EXPECT_EQ(result->CanEdit(), c.canEdit) << c.user;
        EXPECT_EQ(result->CompanyId(), c.companyId) << c.user;
        EXPECT_GT(result->StructureDates()->Attributes(), 0.0) << c.user;
    }
}

TEST_F(SessionTest, UnknownAndEndedSessionsAreRefused)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    EXPECT_EQ(manufacturerOf(client, session), "Northwind Audio");

    // A well-formed GUID that nobody was given, text that is no GUID and an empty string must all
    // end in the same error, so a client needs only one way to handle them.
    for (const std::string& bad : {std::string("{00000000-0000-0000-0000-000000000001}"), std::string("not a guid"),
                                  std::string()}) {
        // Only SessionNotFoundError is caught; an error of another type leaves the test and fails
        // it.
        try {
            manufacturerOf(client, bad);
            ADD_FAILURE() << bad;
        } catch (const remoting::SessionNotFoundError& e) {
            EXPECT_NE(std::string(e.what()).find("Session is invalid"), std::string::npos);
        }
    }

    // Logged off: gone for good, until a re-login with the right password revives it.
    auto users = CozrUserServices::Create(client.message, client.channel);
    // The order matters from here: each refused re-login is tried while the session is ended, and
    // the call after them shows that neither revived it.
    EXPECT_TRUE(users->Logoff(session));
    EXPECT_THROW(manufacturerOf(client, session), remoting::SessionNotFoundError);
    EXPECT_FALSE(users->ReLogin(session, "editor", "wrong"));
    EXPECT_FALSE(users->ReLogin(session, "viewer", ServerProcess::ViewerPassword)); // not their session
    EXPECT_THROW(manufacturerOf(client, session), remoting::SessionNotFoundError);
    // The session string stays the same, so the client goes on with the one it already holds.
    EXPECT_TRUE(users->ReLogin(session, "editor", ServerProcess::EditorPassword));
    EXPECT_EQ(manufacturerOf(client, session), "Northwind Audio");
}

TEST_F(SessionTest, ExpiredSessionIsRepairedByTheFailureHandler)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    client.hook("/_test/expire", session);
    // No failure handler is set on the channel yet, so the error reaches the caller; this shows
    // that the hook really ends the session before the repair is tried.
    EXPECT_THROW(manufacturerOf(client, session), remoting::SessionNotFoundError);

    // What the session manager does: log in again through another message
    // and send the same request once more.
    ServerClient relogin(*server);
    int retries = 0;
    // The handler gets the error as an exception_ptr and has to rethrow it to learn its type. The
    // re-login uses a message of its own, as the client's message still holds the request to be
    // sent again, but it goes through the same channel.
    client.channel.setFailureHandler([&](remoting::Channel& channel, std::exception_ptr error, bool& retry) {
        try {
            std::rethrow_exception(error);
        } catch (const remoting::SessionNotFoundError&) {
            // Only the first lost session is repaired. Without the count, a re-login that did not
            // help would have the same request sent again and again.
            if (retries++ == 0) {
                CozrUserServices::Create(relogin.message, channel)->ReLogin(session, "editor",
                                                                            ServerProcess::EditorPassword);
                retry = true;
            }
        } catch (...) {
        }
    });
    client.hook("/_test/expire", session);
    EXPECT_EQ(manufacturerOf(client, session), "Northwind Audio");
    // One run of the handler was enough: the request sent again found the session alive.
    EXPECT_EQ(retries, 1);
}

TEST_F(SessionTest, ASealedRequestIsTakenOnceAndOnlyNearTheTimeItWasSealed)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    ASSERT_FALSE(session.empty());
    httplib::Client http("127.0.0.1", server->port());
    // The request as it crossed the network, for someone on the way to keep.
    std::string captured;
    // The channel gets the bytes after the message has sealed them, so the copy is exactly what
    // the server receives. If the post fails, the proxy gets an empty reply.
    remoting::InProcessChannel onTheWay([&](std::span<const uint8_t> request) {
        captured.assign(request.begin(), request.end());
        auto res = http.Post("/BIN", captured, "application/octet-stream");
        return res ? std::vector<uint8_t>(res->body.begin(), res->body.end()) : std::vector<uint8_t>();
    });
    std::unique_ptr<zrProductManufacturer> m;
    // This call fills the captured request and has the server open its envelope for the first
    // time, which makes every later post of it a replay.
    CozrProductServices::Create(client.message, onTheWay)->GetSessionManufacturer(session, m);
    ASSERT_TRUE(m);

    // The fault a refused request is answered with.
    auto refusal = [&](const std::string& body) {
        // Posts the bytes as they are, with no proxy to seal them anew. Any status but 500, and a
        // missing answer too, counts as "accepted", so it cannot pass for the expected refusal.
        auto res = http.Post("/BIN", body, "application/octet-stream");
        if (!res || res->status != 500)
            return std::string("accepted");
        remoting::BinaryMessage reply;
        // The fault comes back sealed as well, so the envelope has to be there before the reply is
        // loaded.
        reply.addEnvelope(ServerClient::envelope());
        reply.load(std::span(reinterpret_cast<const uint8_t*>(res->body.data()), res->body.size()));
        try {
            reply.raiseFault();
        } catch (const remoting::Exception& e) {
            return e.message();
        }
        return std::string("no fault");
    };
    // Forgets the calls recorded so far, such as the login and the captured call; otherwise the
    // empty list expected below would prove nothing.
    client.hook("/_test/reset");
    // More than once, since a refusal must not make the server forget the envelope.
    for (int replay = 0; replay < 3; ++replay)
        EXPECT_EQ(refusal(captured), "An exception was raised on the server: Envelope was opened before") << replay;
    EXPECT_EQ(client.hook("/_test/calls"), "") << "nothing replayed reached an operation";

    // Sealed ten minutes off the server's clock, either way.
    for (int64_t offset : {-600000, 600000}) {
        // Only the sealing clock is moved: 600000 ms is 600 seconds, twice the 300 the server
        // allows. The password is the right one, so the time stamp alone can be the reason for the
        // refusal.
        auto skewed = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
        skewed->setClock([offset] { return remoting::systemEnvelopeTime() + offset; });
        remoting::BinaryMessage message;
        message.addEnvelope(skewed);
        try {
            CozrProductServices::Create(message, client.channel)->GetSessionManufacturer(session, m);
            ADD_FAILURE() << "taken with a clock " << offset << " ms off";
        } catch (const remoting::Exception& e) {
            EXPECT_NE(e.message().find("time stamp is more than 300 seconds away"), std::string::npos) << e.message();
        }
    }
    // Sealed now, the same call goes through.
    EXPECT_EQ(manufacturerOf(client, session), "Northwind Audio");
}

TEST(SessionRestartTest, ACapturedRequestStaysRefusedWhenTheServerIsStartedAgain)
{
    // Not the fixture's server, which the other tests still need running.
    ServerProcess server(SERVER_EXECUTABLE);
    std::string session;
    {
        ServerClient client(server);
        session = client.login("editor", ServerProcess::EditorPassword);
    }
    ASSERT_FALSE(session.empty());
    // Stopped cleanly, and killed as in a crash.
    for (const int signal : {SIGTERM, SIGKILL}) {
        ServerClient client(server);
        std::string captured;
        remoting::InProcessChannel onTheWay([&](std::span<const uint8_t> request) {
            captured.assign(request.begin(), request.end());
            httplib::Client http("127.0.0.1", server.port());
            auto res = http.Post("/BIN", captured, "application/octet-stream");
            return res ? std::vector<uint8_t>(res->body.begin(), res->body.end()) : std::vector<uint8_t>();
        });
        std::unique_ptr<zrProductManufacturer> m;
        CozrProductServices::Create(client.message, onTheWay)->GetSessionManufacturer(session, m);
        ASSERT_TRUE(m) << signal;

        // The port is asked for again after this, and a new client is made, so nothing relies on a
        // connection to the stopped process.
        server.restart(signal);
        ServerClient again(server);
        // Reset on the restarted server and before the replay, so whatever is recorded afterwards
        // comes from the replay.
        again.hook("/_test/reset");
        httplib::Client http("127.0.0.1", server.port());
        auto res = http.Post("/BIN", captured, "application/octet-stream");
        ASSERT_TRUE(res) << signal;
        EXPECT_EQ(res->status, 500) << signal;
        remoting::BinaryMessage reply;
        reply.addEnvelope(ServerClient::envelope());
        reply.load(std::span(reinterpret_cast<const uint8_t*>(res->body.data()), res->body.size()));
        try {
            reply.raiseFault();
            ADD_FAILURE() << "a replay was answered after a restart by signal " << signal;
        } catch (const remoting::Exception& e) {
            EXPECT_EQ(e.message(), "An exception was raised on the server: Envelope was opened before") << signal;
        }
        EXPECT_EQ(again.hook("/_test/calls"), "") << "nothing replayed reached an operation";
        // The session outlived the restart; the same call sealed anew goes through.
        EXPECT_EQ(manufacturerOf(again, session), "Northwind Audio") << signal;
    }
}

TEST_F(SessionTest, MalformedRequestsGetAnErrorAndTheServerKeepsServing)
{
    httplib::Client http("127.0.0.1", server->port());
    // The literals are split before "AES" and "DES" because A, D and E are hex digits, which the
    // escape in front would take in. The last row gives its length, 8, since a plain literal would
    // end at its first zero byte.
    const struct {
        std::string body;
        int status; // 400: refused by its first bytes, before the rest is read; 500: a fault
    } junk[] = {
        {"", 500},
        {"ZRE", 500}, // a start that ends too soon
        {std::string(1000, 'x'), 400},
        {"ZREV\x01\x03" "AES" + std::string(40, '\0'), 500},
        {"ZREV\x04\x03" "AES" + std::string(40, '\0'), 400},
        {"ZREV\x02\x03" "DES" + std::string(40, '\0'), 400},
        {"<not xml", 400},
        {std::string("ZRMB\x01\x01\x00\x00", 8) + std::string(16, '\0') + "\xff\xff\xff\x7f", 400},
    };
    // Each body goes to a binary and to a SOAP path and must get the same status at both.
    for (const auto& [body, status] : junk) {
        auto res = http.Post("/BIN", body, "application/octet-stream");
        ASSERT_TRUE(res) << "no answer";
        EXPECT_EQ(res->status, status);
        auto soap = http.Post("/soap", body, "text/xml");
        ASSERT_TRUE(soap);
        EXPECT_EQ(soap->status, status);
    }
    // The real check after the junk: the same server process still logs a user in.
    ServerClient client(*server);
    EXPECT_FALSE(client.login("editor", ServerProcess::EditorPassword).empty());
}

TEST_F(SessionTest, UnsupportedOperationsAnswerAClearFault)
{
    ServerClient client(*server);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    std::unique_ptr<zrProduct4Array> products;
    try {
        CozrProductServices::Create(client.message, client.channel)->GetAllManufacturerProducts(session, 2, products);
        FAIL();
    } catch (const remoting::UnknownOperationError& e) {
        // The fault arrives as its own exception type and under a fixed class name, so a client
        // can tell it from other faults without reading its words.
        EXPECT_STREQ(e.className(), "UnknownOperation");
        // The words older clients know it by stay.
        EXPECT_NE(std::string(e.what()).find("zrProductServices.GetAllManufacturerProducts is not supported"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SessionTest, ConcurrentClientsEachGetTheirOwnAnswers)
{
    // Users of different manufacturers at once: no answer may cross over.
    const struct {
        const char* user;
        const char* password;
        const char* manufacturer;
    } users[] = {{"editor", ServerProcess::EditorPassword, "Northwind Audio"},
                 {"admin", ServerProcess::AdminPassword, "Catalogue Central"}};
    // Counted in the threads and compared after the join. An exception that left a thread's
    // function would end the whole test program, so it is caught there and counted.
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    // Eight threads of twenty calls, even ones as the editor and odd ones as the admin, so four of
    // each overlap and a mixed-up answer shows as the wrong name.
    for (int t = 0; t < 8; ++t) {
        // The index is copied, as the loop changes it while the threads run; the rest outlives the
        // join and is shared by reference.
        threads.emplace_back([&, t] {
            const auto& u = users[t % 2];
            try {
                ServerClient client(*server);
                const std::string session = client.login(u.user, u.password);
                for (int i = 0; i < 20; ++i)
                    if (manufacturerOf(client, session) != u.manufacturer)
                        ++wrong;
            } catch (const std::exception&) {
                ++failed;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(failed, 0);
}

namespace {

// The SOAP message the editor uses at such a location, with the editor
// logged in through it.
void soapLogin(remoting::HttpChannel& channel, remoting::SoapMessage& message,
               std::unique_ptr<zrLoginResult19>& result)
{
    message.setSendUntyped(true);
    message.addEnvelope(ServerClient::envelope());
    zrLoginInfo5 request;
    request.setUsername("editor");
    request.setPassword(ServerProcess::EditorPassword);
    // A fatal assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop as well; otherwise they would go on with a null result.
    ASSERT_TRUE(CozrUserServices::Create(message, channel)->Login25(&request, result));
}

} // namespace

TEST_F(SessionTest, TheSoapMessageIsServedOnOtherPaths)
{
    remoting::HttpChannel channel(server->url("/soap"));
    remoting::SoapMessage message;
    std::unique_ptr<zrLoginResult19> result;
    ASSERT_NO_FATAL_FAILURE(soapLogin(channel, message, result));
    ASSERT_TRUE(result);
    std::unique_ptr<zrProductManufacturer> m;
    CozrProductServices::Create(message, channel)->GetSessionManufacturer(result->SessionId(), m);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Manufacturer(), "Northwind Audio");
}

// The binary reply carries the product list as its records' encoding, the
// SOAP reply as the records: the two hold the same products.
TEST_F(SessionTest, TheProductListIsTheSameInBothMessages)
{
    remoting::HttpChannel soapChannel(server->url("/SOAP"));
    remoting::SoapMessage soap;
    std::unique_ptr<zrLoginResult19> result;
    ASSERT_NO_FATAL_FAILURE(soapLogin(soapChannel, soap, result));
    ASSERT_TRUE(result);
    auto soapProducts = CozrProductServices::Create(soap, soapChannel);
    std::unique_ptr<zrProductManufacturer> m;
    soapProducts->GetSessionManufacturer(result->SessionId(), m);
    ASSERT_TRUE(m);
    std::unique_ptr<zrProduct13Array> bySoap;
    soapProducts->GetManufacturerProducts8(result->SessionId(), -1, m->ManufacturerID(), bySoap);

    // A second session of the same user, so each list is fetched wholly through its own kind of
    // message.
    CatalogueSession binary = editorOf(*server);
    std::unique_ptr<zrProduct13Array> byBinary;
    binary.products()->GetManufacturerProducts8(binary.session, -1, m->ManufacturerID(), byBinary);
    ASSERT_TRUE(bySoap && byBinary);
    // Two empty lists would be equal too, so there must be products to compare.
    EXPECT_GT(byBinary->Count(), 1);
    // Comparing the dumps covers the records' contents, not just their number, and a failure
    // prints both texts.
    EXPECT_EQ(remoting::dumpText(byBinary.get()), remoting::dumpText(bySoap.get()));
}

// The editor picks its message by the last four characters of its location,
// which a query or a fragment may hide from the path the server sees.
TEST_F(SessionTest, TheServerAnswersInTheMessageTheLocationGaveTheEditor)
{
    // The flag follows the last four characters, whatever their case: "/BIN?user=1" ends in "er=1"
    // and gives SOAP, "/SOAP?next=/BIN" ends in "/BIN" and gives binary, and "/BIN/" ends in
    // "BIN/" and gives SOAP.
    const struct {
        const char* path;
        bool binary;
    } cases[] = {
        {"/BIN?user=1", false},
        {"/BIN#top", false},
        {"/SOAP?next=/BIN", true},
        {"/SOAP#/BIN", true},
        {"/bin", true},
        {"/BIN/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        remoting::HttpChannel channel(server->url(c.path));
        std::unique_ptr<remoting::Message> message;
        if (c.binary) {
            message = std::make_unique<remoting::BinaryMessage>();
        } else {
            // Built as its own type first, because setSendUntyped is called on the SOAP message
            // before it is handed over as the base type.
            auto soap = std::make_unique<remoting::SoapMessage>();
            soap->setSendUntyped(true);
            message = std::move(soap);
        }
        message->addEnvelope(ServerClient::envelope());
        zrLoginInfo5 request;
        request.setUsername("editor");
        request.setPassword(ServerProcess::EditorPassword);
        std::unique_ptr<zrLoginResult19> result;
        // An exception is reported for its path and the loop goes on to the next one, while a
        // failed ASSERT ends the test.
        try {
            ASSERT_TRUE(CozrUserServices::Create(*message, channel)->Login25(&request, result));
            ASSERT_TRUE(result);
            std::unique_ptr<zrProductManufacturer> m;
            CozrProductServices::Create(*message, channel)->GetSessionManufacturer(result->SessionId(), m);
            ASSERT_TRUE(m);
            EXPECT_EQ(m->Manufacturer(), "Northwind Audio");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// The association wizard sends up to 100,000 rows in one call; at a SOAP
// location each row is fifteen elements.
TEST_F(SessionTest, ABatchOfAHundredThousandRowsIsTakenAtASoapLocation)
{
    remoting::HttpChannel channel(server->url("/SOAP"));
    remoting::SoapMessage message;
    std::unique_ptr<zrLoginResult19> result;
    ASSERT_NO_FATAL_FAILURE(soapLogin(channel, message, result));
    message.setClientId(result->SessionId());

    // 800 vehicles by 25 of the manufacturer's products by five solutions.
    zrVehicleProductGroup2Array rows;
    // The vehicle changes fastest, then the product, then the solution, so no row repeats. Row
    // 20800 has vehicle 1 (20800 % 800 is 0), product 2 (20800 / 800 is 26, and 26 % 25 is 1) and
    // solution 2 (20800 / 20000 is 1).
    for (int i = 0; i < 100000; ++i) {
        auto* row = rows.AddNew();
        row->setVehicleId(1 + i % 800);
        row->setProductID(1 + i / 800 % 25);
        row->setAttributeGroupID(1 + i / (800 * 25));
    }
    const auto products = CozrProductServices::Create(message, channel);
    try {
        products->AddVehicleProductGroups2(result->SessionId(), &rows);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    std::unique_ptr<zrVehicleArray> vehicles;
    products->GetProductVehicles(result->SessionId(), 25, vehicles);
    ASSERT_TRUE(vehicles);
    // Product 25 is the last in each block of 20,000 rows and was paired with all 800 vehicles, so
    // finding them shows the batch was taken to its end. There may be more, as the database is
    // shared with other tests.
    EXPECT_GE(vehicles->Count(), 800);
}

TEST_F(SessionTest, TheServerRunsAsALocalLibrary)
{
    // The server's settings, but a database of its own: the running
    // server holds the other one.
    const std::string config = (server->directory() / "library.conf").string();
    std::filesystem::copy_file(server->configPath(), config, std::filesystem::copy_options::overwrite_existing);
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // library is loaded.
    std::ofstream(config, std::ios::app) << "database = " << (server->directory() / "library.db").string() << "\n";
    // Set before the channel is made, so the library finds it when it starts; it stays set for the
    // rest of this process.
    setenv("CATALOGUE_SERVER_CONFIG", config.c_str(), 1);
    remoting::LibraryChannel channel(SERVICE_LIBRARY);
    remoting::BinaryMessage message;
    message.addEnvelope(ServerClient::envelope());
    zrLoginInfo5 request;
    request.setUsername("admin");
    request.setPassword(ServerProcess::AdminPassword);
    std::unique_ptr<zrLoginResult19> result;
    ASSERT_TRUE(CozrUserServices::Create(message, channel)->Login25(&request, result));
    ASSERT_TRUE(result);
    // The same company the admin has over HTTP in the login test.
    EXPECT_EQ(result->CompanyId(), 1);
}
