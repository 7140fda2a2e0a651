// Proxies over the in-process channel: what a call writes and reads, in which
// order, and what is left behind when it fails.
#include "Bytes.h"
#include "FakeServer.h"
#include "LoggingMessage.h"

#include "DataAbstract_Intf.h"
#include "contracts.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"
#include "remoting/SoapMessage.h"

#include <gtest/gtest.h>

using remoting::BinaryMessage;
using remoting::ServerCall;

namespace {

// With its braces the text is 38 characters long, which is the 26 hex length prefix in the golden
// request. The same text serves there as the client id, which travels in the header as sixteen
// bytes instead.
const std::string Session = "{11111111-2222-3333-4444-555555555555}";

// Googletest builds a fresh fixture for each test, so request counts and logs start empty. The
// channel's lambda holds this and reaches into server, so server is declared before the channel
// and is destroyed after it.
struct ProxyTest : testing::Test {
    FakeServer server;
    remoting::InProcessChannel channel{[this](std::span<const uint8_t> r) { return server(r); }};
    LoggingMessage message;
};

} // namespace

// Every case twice: in the binary message and in the SOAP message.
template <class M>
void checkNamesWrittenAndRead(FakeServer& server)
{
    // The message and channel are made anew for each message type, while the server comes from the
    // caller and is shared by both runs.
    M message;
    remoting::InProcessChannel channel([&server](std::span<const uint8_t> r) { return server(r); });
    // One handler answers every row of the table. The true result is what DeleteProducts and
    // GetProductCategories are expected to return, and the two name checks fill the outs that
    // other rows read back. It captures nothing, so it may stay in the server after this function
    // returns.
    server.handle = [](ServerCall& call) {
        call.result().boolean = true;
        if (call.operation().name == std::string("AddProduct8"))
            call.param("ProductId").integer = 41;
        // Products travels both ways. The handler replaces the list that came in with a new one,
        // so the caller must end up with an item whose id is 5 rather than the part number it
        // sent.
        if (call.operation().name == std::string("AddUpdateProductsByPart4")) {
            auto back = std::make_unique<zrProduct13Array>();
            back->AddNew()->setProductID(5);
            call.param("Products").object = std::move(back);
        }
    };
    auto products = CozrProductServices::Create(message, channel);

    // The written names are those the proxy puts in the request, the read names those it takes
    // from the reply, and both lists are compared in order. A function result is read before the
    // outs. Spelling and case differ from one operation to the next (SessionId, SessionID,
    // SessioId) and are compared exactly, so making them uniform here would break the match.
    const struct {
        const char* operation;
        std::function<void()> call;
        std::vector<std::string> written;
        std::vector<std::string> read;
    } cases[] = {
        {"GetSizeTypes",
         [&] {
             std::unique_ptr<zrSizeTypeArray> sizeTypes;
             products->GetSizeTypes(Session, sizeTypes);
         },
         {"SessionId"},
         {"SizeTypes"}},
        {"DeleteProducts",
         [&] {
             zrIntegerArray ids;
             ids.Add(3);
             EXPECT_TRUE(products->DeleteProducts(Session, &ids));
         },
         {"SessionID", "ProductIDs"},
         {"Result"}},
        {"GetProductCategories",
         [&] {
             std::unique_ptr<zrProductCategoryArray> list;
             EXPECT_TRUE(products->GetProductCategories(Session, -1, true, list));
         },
         {"SessionID", "ParentCategoryID", "SubCategories"},
         {"Result", "CategoryList"}},
        {"AddProduct8",
         [&] {
             zrProduct13 product;
             product.setProductID(-1);
             int32_t id = 0;
             // The null Image and Instructions are still written, as both names stand in the
             // expected list: an absent object keeps its place in the request.
             products->AddProduct8(Session, &product, nullptr, nullptr, id);
             EXPECT_EQ(id, 41);
         },
         {"SessionId", "Product", "Image", "Instructions"},
         {"ProductId"}},
        {"AddUpdateProductsByPart4",
         [&] {
             auto list = std::make_unique<zrProduct13Array>();
             list->AddNew()->setPartNumber("AB/12");
             products->AddUpdateProductsByPart4(Session, list);
             // ASSERT_TRUE returns from this lambda, not from the test, so a missing list skips
             // the item check below while the name comparisons in the loop still run.
             ASSERT_TRUE(list);
             EXPECT_EQ(list->GetItems(0)->ProductID(), 5);
         },
         {"SessionId", "Products"},
         {"Products"}},
        {"GetCompanyProductsByCategoryPaged2",
         [&] {
             int32_t total = 0;
             std::unique_ptr<zrProduct12Array> page;
             products->GetCompanyProductsByCategoryPaged2(Session, 7, 1, 50, 2, total, page);
         },
         {"SessioId", "ProductCategoryId", "CompanyId", "ProductsPerPage", "Page"},
         {"TotalProducts", "Products"}},
    };
    for (const auto& c : cases) {
        // All rows share one message, whose logs grow with each call; without clearing them a row
        // would also see the names of the rows before it.
        message.written.clear();
        message.read.clear();
        c.call();
        EXPECT_EQ(server.lastLibrary, "zrProducts") << c.operation;
        EXPECT_EQ(server.lastInterface, "zrProductServices") << c.operation;
        EXPECT_EQ(server.lastOperation, c.operation);
        EXPECT_EQ(message.written, c.written) << c.operation;
        EXPECT_EQ(message.read, c.read) << c.operation;
    }
}

TEST_F(ProxyTest, NamesWrittenAndReadInOrder)
{
    checkNamesWrittenAndRead<LoggingMessage>(server);
    checkNamesWrittenAndRead<LoggingSoapMessage>(server);
}

TEST_F(ProxyTest, GoldenRequestBytes)
{
    // A fixed client id makes the sixteen header bytes predictable. Each group of the id repeats a
    // single digit, so the expected bytes look the same whatever byte order its groups are written
    // in.
    message.setClientId(Session);
    std::unique_ptr<zrSizeTypeArray> sizeTypes;
    CozrProductServices::Create(message, channel)->GetSizeTypes(Session, sizeTypes);
    ASSERT_EQ(server.requests.size(), 1u);
    // Eight header bytes come first, then the sixteen of the client id. Each text follows its
    // length as four bytes, lowest first: 0A is 10 for zrProducts, 11 is 17 for zrProductServices,
    // 0C is 12 for GetSizeTypes. The session is the one parameter value, and nothing follows it.
    EXPECT_EQ(hex(server.requests[0]), hex(bytes("5A 52 4D 42 01 01 00 00"
                                                  "11 11 11 11 22 22 33 33 44 44 55 55 55 55 55 55"
                                                  "0A 00 00 00 'zrProducts'"
                                                  "11 00 00 00 'zrProductServices'"
                                                  "0C 00 00 00 'GetSizeTypes'"
                                                  "26 00 00 00 '{11111111-2222-3333-4444-555555555555}'")));
}

TEST_F(ProxyTest, FailedDispatchCleansUpAndLeavesOutsAsTheRulesSay)
{
    // The return type is spelled out because a body that only throws would otherwise give a lambda
    // returning void, while the channel expects reply bytes.
    remoting::InProcessChannel broken([](std::span<const uint8_t>) -> std::vector<uint8_t> {
        throw remoting::RemoteError("connection refused");
    });
    auto products = CozrProductServices::Create(message, broken);
    zrProduct13 product;
    int32_t id = 99;
    EXPECT_THROW(products->AddProduct8(Session, &product, nullptr, nullptr, id), remoting::RemoteError);
    EXPECT_EQ(id, 99); // Integer outs keep their value
    // A failed call must leave no attributes filed under this channel, give up the message and
    // empty its data. If the message stayed in use, the GetSizeTypes call below would be refused
    // for that reason instead of reaching the broken channel.
    EXPECT_FALSE(message.hasAttributes(&broken));
    EXPECT_FALSE(message.inUse());
    EXPECT_TRUE(message.data().empty());

    // Starts out non-null, so a null afterwards can only come from the call itself, no reply
    // having arrived.
    auto held = std::make_unique<zrSizeTypeArray>();
    EXPECT_THROW(products->GetSizeTypes(Session, held), remoting::RemoteError);
    EXPECT_EQ(held, nullptr); // class outs are cleared before the request
}

TEST_F(ProxyTest, AbsentOutObjectArrivesAsNothing)
{
    auto products = CozrProductServices::Create(message, channel);
    // No handler is set, so nothing fills the out object on the server. The call still succeeds,
    // and the object passed in gives way to null instead of surviving as if it had been the
    // answer.
    std::unique_ptr<zrProduct10> product = std::make_unique<zrProduct10>();
    products->GetProduct2(Session, 1, product);
    EXPECT_EQ(product, nullptr);
}

TEST_F(ProxyTest, FaultArrivesAsItsRegisteredClass)
{
    server.handle = [](ServerCall&) { throw zrInvalidSession("Session not found"); };
    auto products = CozrProductServices::Create(message, channel);
    std::unique_ptr<zrSizeTypeArray> sizeTypes;
    // The catch names the exact class the handler threw. A fault rebuilt as some unrelated class
    // would pass it by and fail the test as an uncaught exception.
    try {
        products->GetSizeTypes(Session, sizeTypes);
        FAIL();
    } catch (const zrInvalidSession& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Session not found");
    }
    EXPECT_FALSE(message.inUse());
}

TEST_F(ProxyTest, BadRepliesLeaveNothingBehind)
{
    // The operation must exist in the service's table, since the iterator is dereferenced at once.
    // The entry is held by reference and used again each time a reply is built.
    const remoting::OperationInfo& getProduct2 = *std::find_if(
        zrProductServices_ServiceInfo.operations.begin(), zrProductServices_ServiceInfo.operations.end(),
        [](const remoting::OperationInfo& op) { return std::string(op.name) == "GetProduct2"; });
    // The returned lambda outlives this call, so cut is captured by copy. The value is captured by
    // reference and must live until the reply is built, which holds for the two records declared
    // below.
    auto replyWith = [&](const remoting::Structure& value, size_t cut) {
        return [&value, &getProduct2, cut](BinaryMessage& in) {
            BinaryMessage out;
            // Without compression the bytes cut from the end are bytes of the written value
            // itself.
            out.setCompression(false);
            out.initializeResponse(in.library(), in.interfaceName(), in.operation());
            // Index 2 is the out object, after the session and the product id. The description is
            // copied before its class is changed, which leaves the shared contract table as it
            // was.
            remoting::ParamInfo loose = getProduct2.params[2];
            loose.cls = &value.classInfo(); // what a careless server might send
            out.writeObject(loose, &value);
            out.finalize();
            auto data = out.data();
            data.resize(data.size() - cut);
            return data;
        };
    };
    zrVehicleMake make;
    zrProduct10 product10;
    // The first row sends a complete reply holding the wrong class, the second the right class
    // with its last three bytes gone, so each refusal has a single cause.
    const struct {
        const char* why;
        const remoting::Structure* value;
        size_t cut;
        const char* message;
    } cases[] = {
        {"a class outside the hierarchy", &make, 0,
         "Unexpected class found in stream; class \"zrVehicleMake\" does not descend from \"zrProduct10\"."},
        {"a reply cut short", &product10, 3, "Stream read error: unexpected end of data"},
    };
    auto products = CozrProductServices::Create(message, channel);
    for (const auto& c : cases) {
        server.rawReply = replyWith(*c.value, c.cut);
        std::unique_ptr<zrProduct10> product;
        try {
            products->GetProduct2(Session, 1, product);
            // Unlike FAIL, this does not return from the test, so the checks after the catch and
            // the remaining rows still run.
            ADD_FAILURE() << c.why;
        } catch (const remoting::RemoteError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.why;
        }
        EXPECT_EQ(product, nullptr) << c.why;
        EXPECT_FALSE(message.inUse());
    }
}

TEST_F(ProxyTest, AReplyThatFailsPartWayLeavesTheOutsReadBeforeUntouched)
{
    const remoting::OperationInfo& paged = *std::find_if(
        zrProductServices_ServiceInfo.operations.begin(), zrProductServices_ServiceInfo.operations.end(),
        [](const remoting::OperationInfo& op) { return std::string(op.name) == "GetCompanyProductsByCategoryPaged2"; });
    // The total reads well, the list after it is cut short.
    server.rawReply = [&paged](BinaryMessage& in) {
        BinaryMessage out;
        out.setCompression(false);
        out.initializeResponse(in.library(), in.interfaceName(), in.operation());
        const int32_t total = 42;
        // The indexes follow the parameter list: the session and four numbers take 0 to 4, the
        // total is 5 and the list is 6. Writing in that order puts the list last, where the cut
        // falls.
        out.writeValue(paged.params[5], &total);
        zrProduct12Array list;
        list.Add(std::make_unique<zrProduct12>());
        out.writeObject(paged.params[6], &list);
        out.finalize();
        auto data = out.data();
        // Three bytes are lost from the end of the list, while the total of 42 before it stays
        // whole and readable.
        data.resize(data.size() - 3);
        return data;
    };
    auto products = CozrProductServices::Create(message, channel);
    int32_t total = 7;
    std::unique_ptr<zrProduct12Array> page;
    EXPECT_THROW(products->GetCompanyProductsByCategoryPaged2(Session, 7, 1, 50, 2, total, page),
                 remoting::RemoteError);
    // The 42 from the reply must not show through: the caller keeps its 7 because the reply as a
    // whole failed. The list is null, as class outs are cleared before the request.
    EXPECT_EQ(total, 7);
    EXPECT_EQ(page, nullptr);
    EXPECT_FALSE(message.inUse());
}

TEST_F(ProxyTest, RetrySendsTheOriginalRequestAfterTheHandlerCalledOut)
{
    int failures = 1;
    server.handle = [&](ServerCall& call) {
        // The name is tested first, so other operations do not use up the failure. The first
        // GetSizeTypes sees 1 and throws, leaving 0; the repeated one sees 0 and goes through.
        if (call.operation().name == std::string("GetSizeTypes") && failures-- > 0)
            throw zrInvalidSession("expired");
    };
    // A second message is needed because the first still belongs to the failed call while the
    // failure handler runs.
    BinaryMessage other;
    channel.setFailureHandler([&](remoting::Channel& ch, std::exception_ptr, bool& retry) {
        // Logging in again goes through another message on the same channel.
        std::unique_ptr<zrProductManufacturer> m;
        CozrProductServices::Create(other, ch)->GetSessionManufacturer(Session, m);
        // The call in progress owns its message: a second call on it is refused.
        std::unique_ptr<zrProductManufacturer> again;
        // The refusal must also come before anything is sent, or the count of three requests below
        // would be four.
        EXPECT_THROW(CozrProductServices::Create(message, ch)->GetSessionManufacturer(Session, again),
                     remoting::RemoteError);
        retry = true;
    });
    std::unique_ptr<zrSizeTypeArray> sizeTypes;
    CozrProductServices::Create(message, channel)->GetSizeTypes(Session, sizeTypes);
    // The three are the failed GetSizeTypes, the GetSessionManufacturer sent from the failure
    // handler, and the repeat. First and last must match byte for byte, so the call made in
    // between left no mark on the request.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[0], server.requests[2]);
    EXPECT_NE(server.requests[0], server.requests[1]);
}

TEST_F(ProxyTest, InterfaceOverrideAndDataTableLibraries)
{
    // The third argument replaces the interface name alone; the library name sent with the call
    // stays zrProducts. The server notes both names even though the call then fails.
    TzrProductServices_Proxy renamed(message, channel, "OtherProducts");
    std::unique_ptr<zrSizeTypeArray> sizeTypes;
    EXPECT_THROW(renamed.GetSizeTypes(Session, sizeTypes), remoting::Exception); // no such service here
    EXPECT_EQ(server.lastInterface, "OtherProducts");
    EXPECT_EQ(server.lastLibrary, "zrProducts");

    TzrProductDAServices_Proxy tables(message, channel);
    std::unique_ptr<remoting::BinaryStream> table;
    // The renamed proxy wrote to the same message, so its names are cleared before the next list
    // is compared.
    message.written.clear();
    tables.GetCompanyProductCategories(3, table);
    EXPECT_EQ(server.lastLibrary, "zrProducts");
    EXPECT_EQ(server.lastInterface, "zrProductDAServices");
    EXPECT_EQ(message.written, std::vector<std::string>{"CompanyId"});

    // The library follows the operation rather than the proxy: GetSchema goes out under
    // DataAbstract4, while the interface remains that of the proxy it was called on.
    tables.GetSchema("");
    EXPECT_EQ(server.lastLibrary, "DataAbstract4");
    EXPECT_EQ(server.lastInterface, "zrProductDAServices");
}

TEST_F(ProxyTest, VehicleServiceEmptiesOutStringsFirst)
{
    remoting::InProcessChannel broken([](std::span<const uint8_t>) -> std::vector<uint8_t> {
        throw remoting::RemoteError("down");
    });
    auto vehicles = CozrVehicleServices::Create(message, broken);
    // The stale text makes the clearing visible. No reply ever arrives, so the string can only
    // have been emptied before the request, whereas the integer out of AddProduct8 keeps its value
    // in the same situation.
    std::string notes = "stale";
    EXPECT_THROW(vehicles->GetVehicleNotes(Session, 1, notes), remoting::RemoteError);
    EXPECT_EQ(notes, "");
}

namespace {

// Stands in for the event store and keeps what the writer hands over. The bytes are copied out of
// the stream, so tests can load them into a message long after the call has returned.
struct StoredEvent : remoting::EventRepository {
    std::string sender, sink, sessions;
    std::vector<uint8_t> data;
    void StoreEventData(const std::string& s, const remoting::BinaryStream& d, bool, bool, const std::string& list,
                        const std::string& name) override
    {
        sender = s;
        data = d.bytes();
        sessions = list;
        sink = name;
    }
};

// Notes its arguments before it may throw, so a failing run can be checked like a good one. The
// catalog pointer is borrowed for the call; tests compare it with null afterwards and do not
// follow it.
struct CatalogHandler : IzrProductEventSink {
    const zrCatalogVehicleProductsArray* seen = nullptr;
    std::string key;
    bool fail = false;
    void CatalogComplete(const std::string& CatalogKey, const zrCatalogVehicleProductsArray* Catalog) override
    {
        key = CatalogKey;
        seen = Catalog;
        if (fail)
            throw std::runtime_error("handler failed");
    }
};

} // namespace

TEST(Events, CatalogCompleteIsWrittenAndDelivered)
{
    StoredEvent repository;
    LoggingMessage eventMessage;
    TzrProductEventSink_Writer writer(eventMessage, repository);
    // The writer hands this list to the repository as one text joined by commas, checked below as
    // a,b.
    writer.SessionList() = {"a", "b"};
    zrCatalogVehicleProductsArray catalog;
    catalog.Resize(2);
    writer.CatalogComplete(Session, "{KEY}", &catalog);
    EXPECT_EQ(eventMessage.written, (std::vector<std::string>{"CatalogKey", "Catalog"}));
    EXPECT_EQ(repository.sink, "zrProductEventSink");
    EXPECT_EQ(repository.sessions, "a,b");

    // Both passes load the same stored bytes into a fresh message, so each delivery starts from
    // the beginning. In the second the handler's own exception must come out of the invoker with
    // its type unchanged, not turned into a remoting error.
    for (bool fail : {false, true}) {
        BinaryMessage received;
        received.load(repository.data);
        EXPECT_EQ(received.library(), "zrProducts");
        CatalogHandler handler;
        handler.fail = fail;
        if (fail)
            EXPECT_THROW(TzrProductEventSink_Invoker::Invoke_CatalogComplete(received, &handler), std::runtime_error);
        else
            TzrProductEventSink_Invoker::Invoke_CatalogComplete(received, &handler);
        EXPECT_EQ(handler.key, "{KEY}");
        ASSERT_NE(handler.seen, nullptr);
    }
    BinaryMessage received;
    received.load(repository.data);
    // A missing handler is reported as a RemoteError rather than being passed over in silence.
    EXPECT_THROW(TzrProductEventSink_Invoker::Invoke_CatalogComplete(received, nullptr), remoting::RemoteError);
}

namespace {

// The reply a server would send to the request, before anyone tampers with it.
std::vector<uint8_t> soundReply(BinaryMessage& in, const remoting::Exception* fault)
{
    BinaryMessage out;
    out.initializeResponse(in.library(), in.interfaceName(), in.operation());
    // With a fault given, the reply carries that fault alone; null asks for an ordinary response.
    if (fault) {
        out.writeFault(*fault);
    } else {
        const auto ref = remoting::findOperation(contracts::services(), in.library(), in.interfaceName(),
                                                 in.operation());
        // No handler runs on this call, so the response carries results and outs just as a new
        // ServerCall holds them. The operation must be one the contracts know, since the lookup is
        // dereferenced unchecked.
        ServerCall(*ref.service, *ref.operation).writeResponse(out);
    }
    out.finalize();
    return out.data();
}

// Turns the outcome into text so that a table can hold it. Only RemoteError is caught; any other
// exception escapes and fails the test, and the text for no error marks the untouched rows.
std::string remoteErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const remoting::RemoteError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// A whole message is read as strictly as a value: bytes after its last value
// and a reserved header byte other than 0 are refused, in every direction.
TEST_F(ProxyTest, WholeMessagesRefuseBytesNoValueAccountsFor)
{
    const std::string LeftOver = "Stream read error: 1 bytes left after the message";
    const std::string BadHeader = "Invalid binary message header";
    const zrBulkEmailException fieldsFault("some messages were not sent");
    const remoting::SessionNotFoundError sessionFault("Session is invalid or has expired");
    const remoting::UnknownOperationError unknownFault("The operation is not supported by this server");
    // Exactly one byte is added, which is where the 1 in the LeftOver text comes from. Its value
    // is zero, so even a harmless-looking byte must be refused.
    const auto extraByte = [](std::vector<uint8_t>& data) { data.push_back(0); };
    // Index 7 is the last of the eight bytes before the client id, 00 in the golden request.
    const auto reservedSet = [](std::vector<uint8_t>& data) { data[7] = 1; };
    // The untouched row is the control: it shows that the reply is accepted as built, so the other
    // rows fail because of the change alone. For the fault rows the expected text is the stream or
    // header error, meaning a malformed message is reported as such and its fault is not raised.
    const struct {
        const char* why;
        const remoting::Exception* fault;
        std::function<void(std::vector<uint8_t>&)> tamper;
        std::string message;
    } replies[] = {
        {"untouched reply", nullptr, [](std::vector<uint8_t>&) {}, "no error"},
        {"a byte after the reply's last value", nullptr, extraByte, LeftOver},
        {"reply with the reserved byte set", nullptr, reservedSet, BadHeader},
        {"a byte after a fault's own fields", &fieldsFault, extraByte, LeftOver},
        {"a byte after a session fault", &sessionFault, extraByte, LeftOver},
        {"a byte after an unknown-operation fault", &unknownFault, extraByte, LeftOver},
        {"fault with the reserved byte set", &sessionFault, reservedSet, BadHeader},
    };
    auto products = CozrProductServices::Create(message, channel);
    for (const auto& c : replies) {
        server.rawReply = [&c](BinaryMessage& in) {
            auto data = soundReply(in, c.fault);
            c.tamper(data);
            return data;
        };
        std::unique_ptr<zrSizeTypeArray> sizeTypes;
        EXPECT_EQ(remoteErrorOf([&] { products->GetSizeTypes(Session, sizeTypes); }), c.message) << c.why;
        EXPECT_FALSE(message.inUse()) << c.why;
    }

    // The serving side: a request as the proxy wrote it, then tampered with.
    server.rawReply = [](BinaryMessage& in) { return soundReply(in, nullptr); };
    zrIntegerArray ids;
    ids.Add(3);
    products->DeleteProducts(Session, &ids);
    const std::vector<uint8_t> request = server.requests.back();
    const struct {
        const char* why;
        std::function<void(std::vector<uint8_t>&)> tamper;
        std::string message;
    } requests[] = {
        {"untouched request", [](std::vector<uint8_t>&) {}, "no error"},
        {"a byte after the request's last value", extraByte, LeftOver},
        {"request with the reserved byte set", reservedSet, BadHeader},
    };
    for (const auto& c : requests) {
        // Each row changes its own copy, so no change carries over to the next row.
        std::vector<uint8_t> data = request;
        c.tamper(data);
        // Loading, lookup and reading all run inside the wrapper, so a refusal counts at whichever
        // step it comes. The names in the request are left intact, which lets the lookup find its
        // operation.
        EXPECT_EQ(remoteErrorOf([&] {
                      BinaryMessage in;
                      in.load(data);
                      const auto ref = remoting::findOperation(contracts::services(), in.library(),
                                                               in.interfaceName(), in.operation());
                      ServerCall(*ref.service, *ref.operation).readRequest(in);
                  }),
                  c.message)
            << c.why;
    }

    // An event: read by its invoker.
    StoredEvent repository;
    BinaryMessage eventMessage;
    TzrProductEventSink_Writer writer(eventMessage, repository);
    zrCatalogVehicleProductsArray catalog;
    writer.CatalogComplete(Session, "{KEY}", &catalog);
    std::vector<uint8_t> event = repository.data;
    extraByte(event);
    BinaryMessage received;
    // Loading stands outside the wrapper and must accept the longer event; the extra byte is to be
    // noticed by the invoker, once it has read the last value.
    received.load(event);
    CatalogHandler handler;
    EXPECT_EQ(remoteErrorOf([&] { TzrProductEventSink_Invoker::Invoke_CatalogComplete(received, &handler); }), LeftOver);
    EXPECT_EQ(handler.seen, nullptr); // refused before the handler runs
}
