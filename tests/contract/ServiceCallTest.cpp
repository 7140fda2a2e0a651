// The remote operations the editor calls, end to end through the generated
// proxies and an in-process server: names and values in wire order, replies
// that come back empty, exact request bytes, and faults by class name.
#include "Bytes.h"
#include "FakeServer.h"
#include "LoggingMessage.h"

#include "zrCommon_Intf.h"
#include "zrDocuments_Intf.h"
#include "zrUpdates_Intf.h"
#include "zrUsers_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Channel.h"
#include "remoting/Errors.h"
#include "remoting/ServerCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

using remoting::Channel;
using remoting::Kind;
using remoting::Message;
using remoting::ServerCall;

namespace {

// Session and AppId have the same 38-character form but different contents, so swapping them in a
// call that takes both changes the compared bytes. Both are also spelled out as text in the byte
// lists of GoldenRequests, and AppId in UpdateRequestValueBytes, so a change here must be made
// there too.
const std::string Session = "{11111111-2222-3333-4444-555555555555}";
const std::string AppId = "{A1B2C3D4-0000-4000-8000-000000000001}";

// The in and var values as the server decoded them, so a proxy that hands
// its arguments over in the wrong slots shows up even though the names match.
std::vector<std::string> describeIns(ServerCall& call)
{
    std::vector<std::string> out;
    const auto& params = call.operation().params;
    for (size_t i = 0; i < params.size(); ++i) {
        // Var parameters get past this test along with the in parameters, because both carry a
        // value in the request. The output keeps the declared order and has one entry per
        // parameter that is not Out, so it lines up with the values in CallCase::sent.
        if (params[i].direction == remoting::Direction::Out)
            continue;
        const remoting::Value& v = call[i];
        switch (params[i].kind) {
        // An enum is reported by its ordinal, as an integer would be: dtProductDocument in the
        // GetDocument case is expected as "2".
        case Kind::Integer:
        case Kind::Enum: out.push_back(std::to_string(v.integer)); break;
        case Kind::Boolean: out.push_back(v.boolean ? "true" : "false"); break;
        case Kind::String: out.push_back(v.text); break;
        case Kind::Struct:
        case Kind::Array:
            // The null test has to come first, since both other branches dereference the object.
            // Arrays are tried next because the last branch gives only the class name and would
            // lose the count. Two sizes in a zrProductSizeArray read as "zrProductSizeArray[2]", a
            // filled zrLoginInfo5 just as "zrLoginInfo5".
            if (!v.object)
                out.push_back("nil");
            else if (const auto* a = dynamic_cast<const remoting::Array*>(v.object.get()))
                out.push_back(std::string(a->classInfo().name) + "[" + std::to_string(a->Count()) + "]");
            else
                out.push_back(v.object->classInfo().name);
            break;
        // Kinds without a branch of their own, such as Binary, show up only as "?". A new case
        // that sends one needs a branch here before its value can be compared.
        default: out.push_back("?"); break;
        }
    }
    return out;
}

// Fills the result and every out slot, so each value the proxy reads was
// really sent.
void answerEverything(ServerCall& call)
{
    const auto& op = call.operation();
    // Operations such as GetVehicleMakes2 have no result, and their expected reply names start
    // with the first out value, so the result is filled only where the operation declares one.
    if (op.result)
        call.result().boolean = true;
    for (size_t i = 0; i < op.params.size(); ++i) {
        const remoting::ParamInfo& p = op.params[i];
        if (p.direction == remoting::Direction::In)
            continue;
        remoting::Value& v = call[i];
        // The class comes from the parameter's own metadata, so the object matches what the
        // operation declares. It is left as created: an empty array still arrives as an object,
        // which is all the cases ask of it. The value takes ownership through reset.
        if (p.kind == Kind::Struct || p.kind == Kind::Array)
            v.object.reset(p.cls->create());
        else if (p.kind == Kind::Binary)
            v.binary = std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{1, 2, 3});
        else if (p.kind == Kind::Integer)
            v.integer = 4242;
    }
}

// One row of the table: what to call, and what both ends should see of it. The first three members
// are compared with the names the server found in the request, so they must be spelled as they
// travel, not as the C++ proxy class is named.
struct CallCase {
    const char* library;
    const char* interfaceName;
    const char* operation;
    // Makes the call; true when the result and every out value came back.
    std::function<bool(Message&, Channel&)> call;
    // A vector of pairs and not a map, because the order is part of what is checked.
    std::vector<std::pair<std::string, std::string>> sent; // wire name, value as the server read it
    // Reply names in the order the proxy reads them; where the operation has a result, "Result"
    // comes first.
    std::vector<std::string> read;
    // Marks the cases that checkCalls also runs over SOAP; the default leaves a case to the binary
    // run.
    bool soapToo = false;
};

// Built on the first call and shared by both tests that walk it. The lambdas capture nothing and
// get the message and channel as arguments, so the same row runs over either message class.
// Arguments within one call differ (11, 22, 2019, 33), since equal values would hide a swap of two
// slots.
const std::vector<CallCase>& callCases()
{
    static const std::vector<CallCase> cases = {
        {"zrDocuments", "zrDocumentServices", "GetDocument",
         [](Message& m, Channel& ch) {
             std::unique_ptr<remoting::BinaryStream> doc;
             const bool ok = CozrDocumentServices::Create(m, ch)->GetDocument(Session, dtProductDocument, "kit.pdf", doc);
             return ok && doc && doc->size() == 3;
         },
         {{"SessionId", Session}, {"DocumentType", "2"}, {"FileName", "kit.pdf"}},
         {"Result", "Document"}},
        {"zrDocuments", "zrDocumentServices", "GetDocumentById",
         [](Message& m, Channel& ch) {
             std::unique_ptr<remoting::BinaryStream> doc;
             const bool ok = CozrDocumentServices::Create(m, ch)->GetDocumentById(Session, 812, doc);
             return ok && doc && doc->size() == 3;
         },
         {{"SessionId", Session}, {"DocumentId", "812"}},
         {"Result", "Document"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleMakes2",
         [](Message& m, Channel& ch) {
             // The variable starts out null and the operation returns nothing, so a non-null
             // pointer afterwards is the only sign that the reply brought the array. The other
             // operations without a result are judged the same way.
             std::unique_ptr<zrVehicleMakeArray> makes;
             CozrVehicleServices::Create(m, ch)->GetVehicleMakes2(Session, makes);
             return makes != nullptr;
         },
         {{"SessionId", Session}},
         {"Makes"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleModels2",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrVehicleModelArray> models;
             CozrVehicleServices::Create(m, ch)->GetVehicleModels2(Session, 11, models);
             return models != nullptr;
         },
         {{"SessionId", Session}, {"MakeId", "11"}},
         {"Models"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleYears2",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrIntegerArray> years;
             CozrVehicleServices::Create(m, ch)->GetVehicleYears2(Session, 11, 22, years);
             return years != nullptr;
         },
         {{"SessionId", Session}, {"MakeId", "11"}, {"ModelId", "22"}},
         {"Years"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleBodyTypes2",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
             CozrVehicleServices::Create(m, ch)->GetVehicleBodyTypes2(Session, 11, 22, 2019, bodyTypes);
             return bodyTypes != nullptr;
         },
         {{"SessionId", Session}, {"MakeId", "11"}, {"ModelId", "22"}, {"Year", "2019"}},
         {"BodyTypes"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleTrims3",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrStringArray> trims;
             CozrVehicleServices::Create(m, ch)->GetVehicleTrims3(Session, 11, 22, 2019, 33, trims);
             return trims != nullptr;
         },
         {{"SessionId", Session}, {"MakeId", "11"}, {"ModelId", "22"}, {"Year", "2019"}, {"BodyTypeId", "33"}},
         {"Trims"}},
        {"zrVehicles", "zrVehicleServices", "GetVehicleID",
         [](Message& m, Channel& ch) {
             // Starting at -1 means that 4242 can only have come from the reply. Names are
             // compared with their letter case: this operation sends SessionID and MakeID, while
             // GetVehicleTrims3 sends SessionId and MakeId.
             int32_t id = -1;
             const bool ok = CozrVehicleServices::Create(m, ch)->GetVehicleID(Session, 11, 22, 2019, 33, "LX", id);
             return ok && id == 4242;
         },
         {{"SessionID", Session}, {"MakeID", "11"}, {"ModelID", "22"}, {"Year", "2019"}, {"BodyTypeID", "33"},
          {"Trim", "LX"}},
         {"Result", "VehicleID"},
         true},
        {"zrVehicles", "zrVehicleServices", "GetVehicleBrowse",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrVehicleBrowseArray> list;
             const bool ok = CozrVehicleServices::Create(m, ch)->GetVehicleBrowse(Session, 11, list);
             return ok && list;
         },
         {{"SessionID", Session}, {"MakeID", "11"}},
         {"Result", "VehicleList"}},
        {"zrVehicles", "zrVehicleServices", "GetMultipleStructures",
         [](Message& m, Channel& ch) {
             // describeIns reports a record by class name alone, so the expected value is
             // "zrStructureRequest" whatever flags are set here.
             zrStructureRequest request;
             request.setAttributeCategories(true);
             request.setAttributeGroups(true);
             request.setAttributes(true);
             request.setAttributeTypes(true);
             std::unique_ptr<zrStructureResult> structures;
             CozrVehicleServices::Create(m, ch)->GetMultipleStructures(Session, &request, structures);
             return structures != nullptr;
         },
         {{"SessionId", Session}, {"Request", "zrStructureRequest"}},
         {"Structures"}},
        {"zrVehicles", "zrVehicleServices", "GetCreatedVehicles",
         [](Message& m, Channel& ch) {
             std::unique_ptr<zrVehicleArray> vehicles;
             CozrVehicleServices::Create(m, ch)->GetCreatedVehicles(Session, 30, vehicles);
             return vehicles != nullptr;
         },
         {{"SessionId", Session}, {"DaySpan", "30"}},
         {"Vehicles"}},
        {"zrVehicles", "zrVehicleServices", "GetVehiclesByProductSizes",
         [](Message& m, Channel& ch) {
             // The array is a local passed by address and must outlive the call. Its elements are
             // handed over with std::move, so a size has to be filled in before Add; afterwards
             // the local pointer is null.
             zrProductSizeArray sizes;
             auto size = std::make_unique<zrProductSize>();
             size->setSizeType("Speaker");
             size->setSize("6.5in");
             size->setDepth(2.25);
             sizes.Add(std::move(size));
             // A second element with no field set makes the encoder write unset values too, and
             // takes the count the server reports to 2.
             sizes.Add(std::make_unique<zrProductSize>());
             std::unique_ptr<zrVehicle2Array> vehicles;
             CozrVehicleServices::Create(m, ch)->GetVehiclesByProductSizes(Session, &sizes, vehicles);
             return vehicles != nullptr;
         },
         {{"SessionId", Session}, {"ProductSizes", "zrProductSizeArray[2]"}},
         {"Vehicles"},
         true},
        {"zrVehicles", "zrVehicleServices", "GetVehiclesByProductAttributeValues",
         [](Message& m, Channel& ch) {
             zrProductAttributeValueArray values;
             auto value = std::make_unique<zrProductAttributeValue>();
             value->setAttributeId(501);
             value->setAttributeValue("Yes");
             values.Add(std::move(value));
             std::unique_ptr<zrVehicle2Array> vehicles;
             CozrVehicleServices::Create(m, ch)->GetVehiclesByProductAttributeValues(Session, &values, vehicles);
             return vehicles != nullptr;
         },
         {{"SessionId", Session}, {"AttributeValues", "zrProductAttributeValueArray[1]"}},
         {"Vehicles"}},
        {"zrUsers", "zrUserServices", "Login25",
         [](Message& m, Channel& ch) {
             // The whole record travels as the single parameter LoginRequest, so one name and one
             // class name are expected here. The bytes of its fields are compared in
             // GoldenRequests.
             zrLoginInfo5 login;
             login.setUsername("editor");
             login.setPassword("s3cret");
             login.setApplicationID(AppId);
             login.setApplicationVersion("1.0.0 (Build 0)");
             std::unique_ptr<zrLoginResult19> result;
             const bool ok = CozrUserServices::Create(m, ch)->Login25(&login, result);
             return ok && result;
         },
         {{"LoginRequest", "zrLoginInfo5"}},
         {"Result", "LoginResult"}},
        {"zrUsers", "zrUserServices", "Logoff",
         [](Message& m, Channel& ch) { return CozrUserServices::Create(m, ch)->Logoff(Session); },
         {{"SessionID", Session}},
         {"Result"}},
        {"zrUsers", "zrUserServices", "ReLogin",
         [](Message& m, Channel& ch) { return CozrUserServices::Create(m, ch)->ReLogin(Session, "editor", "s3cret"); },
         {{"SessionId", Session}, {"Username", "editor"}, {"Password", "s3cret"}},
         {"Result"}},
        {"zrUpdates", "zrUpdateServices", "CheckForUpdates",
         [](Message& m, Channel& ch) {
             // Version() hands out a nested record that can be filled straight away; the request
             // needs no separate step to create it.
             zrUpdatesRequest request;
             request.setApplicationId(AppId);
             request.Version()->setMajor(2);
             std::unique_ptr<zrUpdatesResponse> response;
             const bool ok = CozrUpdateServices::Create(m, ch)->CheckForUpdates(Session, &request, response);
             return ok && response;
         },
         {{"SessionId", Session}, {"Request", "zrUpdatesRequest"}},
         {"Result", "Response"},
         true},
    };
    return cases;
}

// Runs each selected case once through proxy, message, channel and server, then compares the two
// ends. Names come from the client, where the logging message notes what it writes and reads;
// values come from the server, where the handler describes what it decoded. Only both together
// show that the right value travelled under the right name. M must offer the written and read
// lists, and one M serves the whole run, so every call must leave it ready for the next.
template <class M>
void checkCalls(bool onlySoapCases)
{
    // The channel and the handler hold references to the server and to received, so these are
    // declared before the channel and outlive it.
    FakeServer server;
    std::vector<std::string> received;
    server.handle = [&](ServerCall& call) {
        // The parameters are described before they are answered, because answerEverything also
        // fills var slots and would replace the values the client sent.
        received = describeIns(call);
        answerEverything(call);
    };
    M message;
    remoting::InProcessChannel channel([&server](std::span<const uint8_t> r) { return server(r); });
    for (const CallCase& c : callCases()) {
        if (onlySoapCases && !c.soapToo)
            continue;
        SCOPED_TRACE(c.operation);
        // All three lists are emptied before each call. Otherwise a call that never reached the
        // handler could be judged by what the case before it left behind.
        message.written.clear();
        message.read.clear();
        received.clear();
        EXPECT_TRUE(c.call(message, channel)) << "a reply value did not arrive";
        EXPECT_EQ(server.lastLibrary, c.library);
        EXPECT_EQ(server.lastInterface, c.interfaceName);
        EXPECT_EQ(server.lastOperation, c.operation);
        std::vector<std::string> names, values;
        // The pairs are split in two because the names are checked against the client's log and
        // the values against the server's decoding.
        for (const auto& [name, value] : c.sent) {
            names.push_back(name);
            values.push_back(value);
        }
        // Comparing whole vectors catches a missing, extra or misplaced parameter as well as a
        // wrong name.
        EXPECT_EQ(message.written, names);
        EXPECT_EQ(received, values);
        EXPECT_EQ(message.read, c.read);
        // A message still marked as in use after the reply would carry that state into the next
        // case, which uses the same object.
        EXPECT_FALSE(message.inUse());
    }
}

} // namespace

TEST(ServiceCalls, NamesAndValuesInWireOrder)
{
    // The binary run takes the whole table, soapToo or not.
    checkCalls<LoggingMessage>(false);
}

TEST(ServiceCalls, NamesAndValuesInWireOrderOverSoap)
{
    // Over SOAP only the flagged rows run: GetVehicleID with its integer out value,
    // GetVehiclesByProductSizes with an array of records, and CheckForUpdates with a record inside
    // a record.
    checkCalls<LoggingSoapMessage>(true);
}

// Replies that may leave an object out: the caller's variable ends up empty
// (whatever it held before) and the call still succeeds, with a True result too.
TEST(ServiceCalls, AbsentRepliesArriveAsNothing)
{
    FakeServer server;
    // Only the result is set and the out slots stay as they were, so no object goes into the
    // reply. Operations without a result get the same handler; their cases look at the variable
    // alone.
    server.handle = [](ServerCall& call) { call.result().boolean = true; };
    LoggingMessage message;
    remoting::InProcessChannel channel([&server](std::span<const uint8_t> r) { return server(r); });

    const struct {
        const char* operation;
        std::function<bool()> callLeavesNothing;
    } cases[] = {
        {"GetDocument",
         [&] {
             // The variable holds an object before the call. Had it started out null, a proxy that
             // left it untouched would pass as well.
             auto doc = std::make_unique<remoting::BinaryStream>();
             const bool ok =
                 CozrDocumentServices::Create(message, channel)->GetDocument(Session, dtProductImage, "a.jpg", doc);
             return ok && !doc;
         }},
        {"GetDocumentById",
         [&] {
             auto doc = std::make_unique<remoting::BinaryStream>();
             const bool ok = CozrDocumentServices::Create(message, channel)->GetDocumentById(Session, 4, doc);
             return ok && !doc;
         }},
        {"GetMultipleStructures",
         [&] {
             zrStructureRequest request;
             auto structures = std::make_unique<zrStructureResult>();
             CozrVehicleServices::Create(message, channel)->GetMultipleStructures(Session, &request, structures);
             return !structures;
         }},
        {"GetVehicleBrowse",
         [&] {
             auto list = std::make_unique<zrVehicleBrowseArray>();
             const bool ok = CozrVehicleServices::Create(message, channel)->GetVehicleBrowse(Session, 7, list);
             return ok && !list;
         }},
        {"GetVehicleMakes2",
         [&] {
             auto makes = std::make_unique<zrVehicleMakeArray>();
             CozrVehicleServices::Create(message, channel)->GetVehicleMakes2(Session, makes);
             return !makes;
         }},
        {"GetVehicleModels2",
         [&] {
             auto models = std::make_unique<zrVehicleModelArray>();
             CozrVehicleServices::Create(message, channel)->GetVehicleModels2(Session, 7, models);
             return !models;
         }},
        {"GetVehicleYears2",
         [&] {
             auto years = std::make_unique<zrIntegerArray>();
             CozrVehicleServices::Create(message, channel)->GetVehicleYears2(Session, 7, 8, years);
             return !years;
         }},
        // The caller must treat this as a failed login; the proxy only has
        // to hand over True and no result without tripping over it.
        {"Login25",
         [&] {
             zrLoginInfo5 login;
             login.setUsername("editor");
             auto result = std::make_unique<zrLoginResult19>();
             const bool ok = CozrUserServices::Create(message, channel)->Login25(&login, result);
             return ok && !result;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        bool leftNothing = false;
        // leftNothing stays false if the call throws, so a throwing case fails here and again on
        // the next line, and the loop still goes on to the remaining cases.
        EXPECT_NO_THROW(leftNothing = c.callLeavesNothing());
        EXPECT_TRUE(leftNothing);
        EXPECT_EQ(server.lastOperation, c.operation);
        EXPECT_FALSE(message.inUse());
    }
}

// Whole requests against bytes written out by hand from the wire format.
TEST(ServiceCalls, GoldenRequests)
{
    // No handler is installed, because only the recorded request matters; the replies are not
    // looked at.
    FakeServer server;
    remoting::BinaryMessage message;
    remoting::InProcessChannel channel([&server](std::span<const uint8_t> r) { return server(r); });

    const struct {
        const char* what;
        std::function<void()> call;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"a date travels as the day count, an 8-byte little-endian double",
         [&] {
             // The whole part counts days and the fraction is the time of day: .25 is 06:00 and
             // .75 is 18:00. As a double, 45352.25 is 40E6250800000000 in hex, which in
             // little-endian order gives the expected 00 00 00 00 08 25 E6 40.
             std::unique_ptr<zrVehicleViewArray> views;
             // 2024-03-01 06:00 and 2024-03-31 18:00
             CozrVehicleServices::Create(message, channel)
                 ->GetVehiclesViewedByApplication(Session, AppId, 45352.25, 45382.75, views);
         },
         bytes("5A 52 4D 42 01 01 00 00"
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
               "0A 00 00 00 'zrVehicles'"
               "11 00 00 00 'zrVehicleServices'"
               "1E 00 00 00 'GetVehiclesViewedByApplication'"
               "26 00 00 00 '{11111111-2222-3333-4444-555555555555}'"
               "26 00 00 00 '{A1B2C3D4-0000-4000-8000-000000000001}'"
               "00 00 00 00 08 25 E6 40"
               "00 00 00 00 D8 28 E6 40")},
        {"an enum travels as its 4-byte ordinal",
         [&] {
             // Expected as 05 00 00 00 straight after the session id, so inserting an enumerator
             // ahead of stAttributeCategories would change what is sent.
             std::unique_ptr<zrStatisticArray> statistics;
             CozrVehicleServices::Create(message, channel)
                 ->GetDataStatistics(Session, stAttributeCategories, statistics);
         },
         bytes("5A 52 4D 42 01 01 00 00"
               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
               "0A 00 00 00 'zrVehicles'"
               "11 00 00 00 'zrVehicleServices'"
               "11 00 00 00 'GetDataStatistics'"
               "26 00 00 00 '{11111111-2222-3333-4444-555555555555}'"
               "05 00 00 00")},
        // Every field filled, so the three that sort differently with and
        // without regard to case (HTTPReferrer, InnerHTTPReferrer, IPAddress)
        // are told apart.
        {"the login request with its record fields sorted by name",
         [&] {
             // The client id fills the sixteen bytes that the two cases above expect as zeros, in
             // the order its digits are written. The message is shared by all cases, so the id is
             // set only here, in the last one.
             message.setClientId("{00112233-4455-6677-8899-AABBCCDDEEFF}");
             zrLoginInfo5 login;
             // The setters run in another order than the bytes, which follow the field names.
             // Ignoring case, InnerHTTPReferrer comes before IPAddress because n precedes p; by
             // character code the capital P would come before the small n and turn the two round.
             login.setUsername("editor");
             login.setPassword("s3cret");
             login.setApplicationID(AppId);
             login.setApplicationVersion("1.0.0 (Build 0)");
             login.setIPAddress("10.0.0.7");
             login.setHTTPReferrer("http://a");
             login.setInnerHTTPReferrer("http://b");
             std::unique_ptr<zrLoginResult19> result;
             CozrUserServices::Create(message, channel)->Login25(&login, result);
         },
         bytes("5A 52 4D 42 01 01 00 00"
               "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"
               "07 00 00 00 'zrUsers'"
               "0E 00 00 00 'zrUserServices'"
               "07 00 00 00 'Login25'"
               "01 0C 00 00 00 'zrLoginInfo5'"
               "26 00 00 00 '{A1B2C3D4-0000-4000-8000-000000000001}'" // ApplicationID
               "0F 00 00 00 '1.0.0 (Build 0)'"                         // ApplicationVersion
               "08 00 00 00 'http://a'"                                // HTTPReferrer
               "08 00 00 00 'http://b'"                                // InnerHTTPReferrer
               "08 00 00 00 '10.0.0.7'"                                // IPAddress
               "06 00 00 00 's3cret'"                                  // Password
               "06 00 00 00 'editor'")},                               // Username
    };
    for (const auto& c : cases) {
        // The list is emptied so that the count below is that of this case alone.
        server.requests.clear();
        c.call();
        // An ASSERT, because the next line reads requests[0]. If it fails the test ends there and
        // the remaining cases do not run.
        ASSERT_EQ(server.requests.size(), 1u) << c.what;
        // Both sides are compared as hex text, so a mismatch prints in the same notation as the
        // expected lists.
        EXPECT_EQ(hex(server.requests[0]), hex(c.expected)) << c.what;
    }
}

TEST(ServiceCalls, UpdateRequestValueBytes)
{
    // Encodes the record alone, so the bytes start at its class name marker, with no message
    // header, library or operation name. The nested version is written in place, class name first.
    // Build leads by sorting although it is set last, and 1408 is 580 in hex, hence 80 05 00 00.
    zrUpdatesRequest request;
    request.setApplicationId(AppId);
    request.Version()->setMajor(2);
    request.Version()->setMinor(7);
    request.Version()->setRelease(1);
    request.Version()->setBuild(1408);
    EXPECT_EQ(hex(remoting::encodeBinary(request)),
              hex(bytes("01 10 00 00 00 'zrUpdatesRequest'"
                        "26 00 00 00 '{A1B2C3D4-0000-4000-8000-000000000001}'" // ApplicationId
                        "01 09 00 00 00 'zrVersion'"                           // Version
                        "80 05 00 00"                                          //   Build
                        "02 00 00 00"                                          //   Major
                        "07 00 00 00"                                          //   Minor
                        "01 00 00 00")));                                      //   Release
}

namespace {

// A server-side fault under any class name the test likes.
class NamedFault : public remoting::Exception {
public:
    // Takes the class name first and the message second. The name is kept as a string of its own,
    // so the pointer className() returns lasts as long as the exception does.
    NamedFault(std::string name, std::string message) : Exception(std::move(message)), name_(std::move(name)) {}
    const char* className() const noexcept override { return name_.c_str(); }

private:
    std::string name_;
};

// The bulk e-mail fault with its errors, under a name in other letter case.
class ShoutedBulkEmailFault : public zrBulkEmailException {
public:
    using zrBulkEmailException::zrBulkEmailException;
    // Only the reported name changes; the error list is inherited. NamedFault could imitate the
    // name but has no errors to send.
    const char* className() const noexcept override { return "ZRBULKEMAILEXCEPTION"; }
};

template <class T>
bool isA(const std::exception& e)
{
    // The pointer form of dynamic_cast gives null on a mismatch where the reference form would
    // throw. It also accepts derived classes, which is why checkFaults compares className() as
    // well.
    return dynamic_cast<const T*>(&e) != nullptr;
}

template <class M>
void checkFaults()
{
    // Throws one fault per row on the server and checks what the client catches: its type, its
    // name, its text and any data it carries. The operation is Logoff throughout, since the
    // fault's class name is what decides the outcome.
    FakeServer server;
    M message;
    remoting::InProcessChannel channel([&server](std::span<const uint8_t> r) { return server(r); });

    const struct {
        const char* serverClass;
        bool (*arrivesAs)(const std::exception&);
        const char* clientClass; // className() of what arrives
    } cases[] = {
        {"ZRINVALIDSESSION", isA<zrInvalidSession>, "zrInvalidSession"},
        {"loginexception", isA<LoginException>, "LoginException"},
        {"zrInsufficientPrivileges", isA<zrInsufficientPrivileges>, "zrInsufficientPrivileges"},
        {"ZRBULKEMAILEXCEPTION", isA<zrBulkEmailException>, "zrBulkEmailException"},
        {"zrNoSuchFault", isA<remoting::UnregisteredServerError>, "UnregisteredServerError"},
        // The layer's own: an operation the server does not answer.
        {"unknownOperation", isA<remoting::UnknownOperationError>, "UnknownOperation"},
        // Only the whole name counts.
        {"zrInvalidSessions", isA<remoting::UnregisteredServerError>, "UnregisteredServerError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverClass);
        const bool bulk = std::string(c.serverClass) == "ZRBULKEMAILEXCEPTION";
        // The handler is replaced for each row and refers to c and bulk of that pass, so it may
        // only be called within the same iteration.
        server.handle = [&](ServerCall&) {
            if (!bulk)
                throw NamedFault(c.serverClass, "Refused: session 7");
            // Thrown by its own type, not through a reference to the base, so that className()
            // still gives the upper-case name when the server reports it.
            ShoutedBulkEmailFault fault("Refused: session 7");
            auto error = std::make_unique<zrEmailException>();
            error->setEmailAddress("installer@example.com");
            error->setErrorCode(552);
            fault.Errors()->Add(std::move(error));
            throw fault;
        };
        try {
            // Logoff is expected to throw, and reaching the next line is itself a failure. Only
            // remoting exceptions are caught here; another type would leave checkFaults and skip
            // the remaining rows.
            CozrUserServices::Create(message, channel)->Logoff(Session);
            ADD_FAILURE() << "no exception";
        } catch (const remoting::Exception& e) {
            EXPECT_TRUE(c.arrivesAs(e)) << "arrived as " << e.className();
            // The client answers with its own spelling of the name: a fault sent as
            // "loginexception" arrives as "LoginException".
            EXPECT_STREQ(e.className(), c.clientClass);
            // The client puts a fixed text before the server's message, for known and unknown
            // classes alike.
            EXPECT_STREQ(e.what(), "An exception was raised on the server: Refused: session 7");
            // For a class the client does not know, the name the server sent is kept as it came,
            // so "zrNoSuchFault" can still be read from the error.
            if (const auto* unregistered = dynamic_cast<const remoting::UnregisteredServerError*>(&e)) {
                EXPECT_EQ(unregistered->serverClassName(), c.serverClass);
            }
            if (const auto* bulkError = dynamic_cast<const zrBulkEmailException*>(&e)) {
                // The count must hold before item 0 is read, so this is an ASSERT. It leaves
                // checkFaults when it fails.
                ASSERT_EQ(bulkError->Errors()->Count(), 1);
                EXPECT_EQ(bulkError->Errors()->GetItems(0)->EmailAddress(), "installer@example.com");
                EXPECT_EQ(bulkError->Errors()->GetItems(0)->ErrorCode(), 552);
            }
        }
        // Here the call ended by throwing, and the message must be released on that path too,
        // because the next row uses it again.
        EXPECT_FALSE(message.inUse());
    }
}

} // namespace

TEST(ServiceCalls, FaultsArriveByClassNameInAnyLetterCase)
{
    checkFaults<remoting::BinaryMessage>();
}

TEST(ServiceCalls, FaultsArriveByClassNameInAnyLetterCaseOverSoap)
{
    // The same rows as the binary run, so both formats must give the same classes, names, text and
    // e-mail error data.
    checkFaults<remoting::SoapMessage>();
}
