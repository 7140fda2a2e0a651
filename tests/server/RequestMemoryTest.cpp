// Requests whose values would take far more memory than their bytes, sent
// to the real server: each is refused with its limit named, nothing of it
// runs, and the server goes on serving; what the editor sends still fits;
// a call the system has no memory left for fails alone.
#include "CatalogueSession.h"
#include "Loopback.h"

#include "core/Server.h"

#include "contracts.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/HttpChannel.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"
#include "remoting/Workers.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t MiB = size_t(1) << 20;
const std::string NoSession = "{00000000-0000-0000-0000-000000000001}";

const remoting::OperationInfo& operation(const char* name)
{
    return *remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices", name).operation;
}

// A binary request of the product service, as the editor writes one.
Bytes binaryRequest(const char* name, const std::function<void(remoting::Message&, const remoting::OperationInfo&)>& write,
                    bool compressed)
{
    remoting::BinaryMessage m;
    m.setCompression(compressed);
    m.initializeRequest(nullptr, "zrProducts", "zrProductServices", name);
    write(m, operation(name));
    m.finalize();
    return m.data();
}

// A SOAP request of the product service whose call element holds `values`.
Bytes soapRequest(const char* name, const std::string& values)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><NS:" +
                            std::string(name) + " xmlns:NS=\"urn:zrProducts-zrProductServices\">" + values + "</NS:" +
                            name + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return {xml.begin(), xml.end()};
}

std::string repeated(std::string_view piece, size_t bytes)
{
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes)
        out += piece;
    return out;
}

struct DecodedAnswer {
    int status = 0;
    std::string fault; // what the client raises for the reply; empty for a result
};

DecodedAnswer post(const ServerProcess& server, const Bytes& plain, bool binary)
{
    const Bytes sealed = ServerClient::envelope()->seal(plain);
    httplib::Client http("127.0.0.1", server.port());
    http.set_read_timeout(60, 0);
    const auto res = http.Post(binary ? "/BIN" : "/SOAP", std::string(sealed.begin(), sealed.end()),
                               binary ? "application/octet-stream" : "text/xml; charset=utf-8");
    DecodedAnswer answer;
    if (!res)
        return answer;
    answer.status = res->status;
    std::unique_ptr<remoting::Message> reply;
    if (binary)
        reply = std::make_unique<remoting::BinaryMessage>();
    else
        reply = std::make_unique<remoting::SoapMessage>();
    reply->addEnvelope(ServerClient::envelope());
    try {
        reply->processReply({reinterpret_cast<const uint8_t*>(res->body.data()), res->body.size()});
    } catch (const std::exception& e) {
        answer.fault = e.what();
    }
    return answer;
}

// The limit a decoding refusal names, or 0 when it is none.
size_t namedLimit(const std::string& fault)
{
    static const std::regex refusal("Message takes more than ([0-9]+) bytes of memory to decode");
    std::smatch m;
    return std::regex_search(fault, m, refusal) ? size_t(std::stoull(m[1])) : 0;
}

std::unique_ptr<zrProduct13Array> products(const std::string& prefix, int count)
{
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < count; ++i) {
        zrProduct13* p = list->AddNew();
        p->setPartNumber(prefix + std::to_string(i));
        p->setManufacturerID(2);
        p->setCategoryID(24);
    }
    return list;
}

int productsNamed(const ServerProcess& server, const std::string& prefix)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((server.directory() / "catalogue.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return -1;
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    int count = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM products WHERE part_number LIKE ?", -1, &q, nullptr) == SQLITE_OK) {
        const std::string pattern = prefix + "%";
        sqlite3_bind_text(q, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(q) == SQLITE_ROW)
            count = sqlite3_column_int(q, 0);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return count;
}

// A server whose requests may be 4 MiB, and their values take as much.
const std::map<std::string, std::string> SmallLimits = {{"max-request-bytes", "4194304"},
                                                        {"max-decoded-request-bytes", "4194304"}};

} // namespace

TEST(RequestMemory, RequestsWhoseValuesOutgrowTheirLimitAreRefusedNamingIt)
{
    // No session is needed: values are read before the session is looked at.
    const auto soapLimit = [](const Bytes& xml) {
        return remoting::SoapMessage::decodeShare(xml.size()) + remoting::Message::DecodeAllowance;
    };
    const Bytes tinyRecords = soapRequest("AddUpdateProductsByPart4",
                                          "<Products>" + repeated("<a><?x yyyy?></a>", MiB) + "</Products>");
    const Bytes shortTexts = soapRequest("AddUpdateProductsByPart5",
                                         "<Fields>" + repeated("<a>xx</a>", MiB / 2) + "</Fields><Products/>");
    const auto absentRecords = [](remoting::Message& m, const remoting::OperationInfo& op) {
        m.writeValue(op.params[0], &NoSession);
        zrProduct13Array list;
        for (int i = 0; i < 3000000; ++i)
            list.Add(nullptr);
        m.writeObject(op.params[1], &list);
    };
    const auto texts = [](remoting::Message& m, const remoting::OperationInfo& op) {
        m.writeValue(op.params[0], &NoSession);
        zrStringArray fields;
        for (int i = 0; i < 100000; ++i)
            fields.Add("PartNumber,Description,UPC,SKU" + std::to_string(i % 10));
        m.writeObject(op.params[1], &fields);
        m.writeObject(op.params[2], nullptr);
    };
    const struct {
        const char* why;
        bool binary;
        Bytes plain;
        size_t limit;
    } cases[] = {
        {"SOAP records of 17 bytes each", false, tinyRecords, soapLimit(tinyRecords)},
        {"SOAP texts of two characters", false, shortTexts, soapLimit(shortTexts)},
        {"absent records, compressed, past the ceiling", true,
         binaryRequest("AddUpdateProductsByPart4", absentRecords, true), 4 * MiB},
        {"texts, not compressed, past the ceiling", true, binaryRequest("AddUpdateProductsByPart5", texts, false),
         4 * MiB},
    };
    ServerProcess server(SERVER_EXECUTABLE, SmallLimits);
    for (const auto& c : cases) {
        const DecodedAnswer answer = post(server, c.plain, c.binary);
        EXPECT_EQ(answer.status, 500) << c.why;
        EXPECT_EQ(namedLimit(answer.fault), c.limit) << c.why << ": " << answer.fault;
    }
    CatalogueSession editor = editorOf(server);
    std::unique_ptr<zrProductManufacturer> manufacturer;
    editor.products()->GetSessionManufacturer(editor.session, manufacturer);
    ASSERT_TRUE(manufacturer);
    EXPECT_EQ(manufacturer->Manufacturer(), "Northwind Audio");
}

TEST(RequestMemory, ARefusedRequestAppliesNothingOfIt)
{
    // Three products the editor may add, then absent records the handler
    // would pass over, too many for the ceiling: refused whole, and the
    // same three alone are added.
    ServerProcess server(SERVER_EXECUTABLE, SmallLimits);
    CatalogueSession editor = editorOf(server);
    const auto request = [&](int absent) {
        return binaryRequest(
            "AddUpdateProductsByPart4",
            [&](remoting::Message& m, const remoting::OperationInfo& op) {
                m.writeValue(op.params[0], &editor.session);
                auto list = products("DECODE-", 3);
                for (int i = 0; i < absent; ++i)
                    list->Add(nullptr);
                m.writeObject(op.params[1], list.get());
            },
            true);
    };
    const DecodedAnswer refused = post(server, request(3000000), true);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(namedLimit(refused.fault), 4 * MiB) << refused.fault;
    EXPECT_EQ(productsNamed(server, "DECODE-"), 0);

    const DecodedAnswer applied = post(server, request(0), true);
    EXPECT_EQ(applied.status, 200) << applied.fault;
    EXPECT_EQ(productsNamed(server, "DECODE-"), 3);
}

TEST(RequestMemory, AnImportPartFitsItsLimitInEitherMessage)
{
    // The sparsest part an import sends, 500 products of which only the
    // part number is set, takes its values five times its binary bytes and
    // about as much as its SOAP document.
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    remoting::SoapMessage soap;
    soap.setSendUntyped(true);
    soap.addEnvelope(ServerClient::envelope());
    soap.setClientId(editor.session);
    remoting::HttpChannel soapChannel(server.url("/SOAP"));
    const struct {
        const char* why;
        std::unique_ptr<IzrProductServices> service;
    } cases[] = {
        {"binary", editor.products()},
        {"SOAP", CozrProductServices::Create(soap, soapChannel)},
    };
    for (const auto& c : cases) {
        const std::string prefix = std::string("PART-") + c.why + "-";
        std::unique_ptr<zrProduct13Array> list = products(prefix, 500);
        zrStringArray fields;
        for (int i = 0; i < 500; ++i)
            fields.Add("PartNumber");
        int32_t added = -1;
        EXPECT_NO_THROW(c.service->AddUpdateProductsByPart5(editor.session, &fields, list, added)) << c.why;
        EXPECT_EQ(added, 500) << c.why;
    }
}

TEST(RequestMemory, ACallTheSystemHasNoMemoryLeftForFailsAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#else
    // The server's address space is limited to a little more than it
    // holds, less each time, while it reads a request of a few kilobytes
    // that inflates to a picture of 24 MiB: the body, then the picture,
    // each take space the system must map anew. Where it cannot, the call
    // fails with its own fault (or, with no room even for that, a 503),
    // and the server goes on serving.
    ServerProcess server(SERVER_EXECUTABLE);
    CatalogueSession editor = editorOf(server);
    const Bytes picture = binaryRequest(
        "AddProduct8",
        [&](remoting::Message& m, const remoting::OperationInfo& op) {
            m.writeValue(op.params[0], &editor.session);
            zrProduct13 product;
            m.writeObject(op.params[1], &product);
            remoting::BinaryStream image(Bytes(24 * MiB, 0));
            m.writeBinary(op.params[2], &image);
            m.writeBinary(op.params[3], nullptr);
        },
        true);
    // The threads that read and answer it are there before the limit.
    for (int i = 0; i < 2; ++i)
        post(server, picture, true);
    std::string seen;
    bool outOfMemory = false;
    for (size_t room = 64 * MiB; room >= 16 * MiB; room -= 16 * MiB) {
        const rlim_t held = rlim_t(loopback::statusMiB(server.pid(), "VmSize:") * double(MiB));
        // Only the soft limit, which may be raised again.
        rlimit limit{held + room, RLIM_INFINITY};
        ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
        const DecodedAnswer answer = post(server, picture, true);
        limit.rlim_cur = RLIM_INFINITY;
        ASSERT_EQ(prlimit(server.pid(), RLIMIT_AS, &limit, nullptr), 0);
        seen += std::to_string(room / MiB) + " MiB: " + std::to_string(answer.status) + " " + answer.fault + "\n";
        EXPECT_TRUE(answer.status == 500 || answer.status == 503) << seen;
        outOfMemory = outOfMemory || answer.fault.find("too little memory") != std::string::npos;
        std::unique_ptr<zrProductManufacturer> manufacturer;
        ASSERT_NO_THROW(editor.products()->GetSessionManufacturer(editor.session, manufacturer)) << seen;
    }
    EXPECT_TRUE(outOfMemory) << seen;
#endif
}

TEST(RequestMemory, AFloodOfLargeRequestsStaysWithinThePeakTheSettingsGive)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps freed memory aside, so the peak says nothing of the server's";
#else
    // Sixteen senders at once, three times over, each posting products as a
    // new record has them: 1.5 MiB once inflated, a few kilobytes on the
    // wire, whose values reach their limit of eight times that. The
    // server's peak resident memory may grow by what the settings allow
    // requests (the terms of the peak in the operators' guide): the bodies
    // and their opened copies, the library's memory for each connection,
    // nine times max-request-bytes for the requests read together, and
    // 2 MiB for each worker. Each worker keeping what its largest request
    // held would be some 14 MiB a worker.
    constexpr size_t MaxRequest = 2 * MiB, Buffered = 4 * MiB, Connections = 32;
    constexpr int WorkerThreads = 4, Senders = 16, Rounds = 3;
    ServerProcess server(SERVER_EXECUTABLE, {{"max-request-bytes", std::to_string(MaxRequest)},
                                             {"max-buffered-request-bytes", std::to_string(Buffered)},
                                             {"max-decoded-request-bytes", std::to_string(16 * MiB)},
                                             {"max-connections", std::to_string(Connections)},
                                             {"worker-threads", std::to_string(WorkerThreads)}});
    const auto defaults = [](int count) {
        return [count](remoting::Message& m, const remoting::OperationInfo& op) {
            m.writeValue(op.params[0], &NoSession);
            m.writeObject(op.params[1], nullptr);
            zrProduct13Array list;
            for (int i = 0; i < count; ++i)
                list.AddNew();
            m.writeObject(op.params[2], &list);
        };
    };
    const double perRecord =
        double(binaryRequest("AddUpdateProductsByPart5", defaults(2000), false).size() -
               binaryRequest("AddUpdateProductsByPart5", defaults(1000), false).size()) / 1000;
    const Bytes request =
        binaryRequest("AddUpdateProductsByPart5", defaults(int(1.5 * double(MiB) / perRecord)), true);
    // The threads that read requests are there before the peak is taken.
    post(server, request, true);
    std::ofstream(std::string("/proc/") + std::to_string(server.pid()) + "/clear_refs") << "5";
    const double before = loopback::statusMiB(server.pid(), "VmRSS:");
    std::vector<std::thread> senders;
    std::atomic<int> refused = 0;
    for (int i = 0; i < Senders; ++i)
        senders.emplace_back([&] {
            for (int round = 0; round < Rounds; ++round)
                if (post(server, request, true).status == 500)
                    ++refused;
        });
    for (auto& t : senders)
        t.join();
    EXPECT_EQ(refused, Senders * Rounds);
    const double grown = loopback::statusMiB(server.pid(), "VmHWM:") - before;
    const int workers = server::Server::workersFor(WorkerThreads, int(remoting::usableProcessors()));
    const double allowed =
        double(2 * (Buffered + Connections * (64 << 10)) + Connections * (32 << 10) + 9 * MaxRequest) / double(MiB) +
        2.0 * workers;
    EXPECT_LE(grown, allowed) << workers << " workers";
#endif
}
