// The data-table module: its requests, where clauses, load and save of a
// product's details against the real server and its demo catalogue, the
// insert defaults and the feature lookup, and the temporary "SessionId"
// column around the documents update.
#include "datatables/DataAbstractData.h"

#include "session/ServerWideEncryption.h"
#include "session/TransportFactory.h"
#include "session/TzrSessionManager.h"

#include "util/FileCrc32.h"

#include "zrUsers_Intf.h"

#include "ServerProcess.h"

#include "data/Errors.h"

#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using datatables::TDataAbstractData;
using data::Value;

namespace {

constexpr const char* ApplicationGuid = "{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}";

// Google Test runs SetUp once before the first test, so the envelope password is in place before
// any Program is built or logs in.
struct PasswordEnvironment : testing::Environment {
    void SetUp() override { session::SetEnvelopePassword(ServerProcess::EnvelopePassword); }
};
// Initialising this namespace-scope pointer registers the environment before the tests run. Google
// Test takes ownership of the object, so it must not be deleted here, and the attribute is there
// because nothing reads the pointer.
[[maybe_unused]] testing::Environment* const passwordEnvironment =
    testing::AddGlobalTestEnvironment(new PasswordEnvironment);

// What the program holds: the factory, the session manager and the data
// module, with the session manufacturer's id counted as it is read.
struct Program {
    // The lambda given to the data module captures this, so a Program must stay at the address it
    // was built at. The tests keep it as a local or behind a unique_ptr. A copy would still read
    // and count in the object it was copied from.
    Program(const std::string& location, int manufacturer)
        : factory([] {
              auto message = std::make_unique<remoting::SoapMessage>();
              message->setSendUntyped(true);
              return message;
          }),
          manager(factory),
          manufacturerId(manufacturer),
          data(manager, [this] {
              // Counts the reads, so that a test can tell how often the module asks for the id and
              // whether it asks at all.
              ++manufacturerReads;
              return manufacturerId;
          })
    {
        // The location is set only after the data module exists. That is enough because the module
        // takes the location over from the manager in PrepareRemoteCall, as a test further down
        // shows by moving it twice.
        manager.SetLocation(location);
    }

    void login(const std::string& user, const std::string& password)
    {
        // ASSERT_TRUE leaves the function by a plain return, so this helper has to stay void. The
        // return ends the helper only: after a failed login the calling test is marked as failed
        // and goes on with its next statement.
        ASSERT_TRUE(manager.Login(ApplicationGuid, user, password));
    }

    // Counts the requests each adapter sends, keeping the module's own hook.
    void countRequests()
    {
        // Two adapters with two hooks each make four wrappers. Every wrapper copies the callable
        // it replaces before the assignment, as otherwise it would call itself without end. A
        // second call of countRequests would wrap the wrappers and record each request twice.
        for (auto* adapter : {&data.ProductsAdapter, &data.DocumentsAdapter}) {
            for (auto* hook : {&adapter->beforeGetDataCall, &adapter->beforeUpdateDataCall}) {
                *hook = [this, adapter, previous = *hook](data::RemoteAdapter& a, data::RemoteAdapter::Call call) {
                    // The entry is written before the former hook runs, so a call is recorded even
                    // when that hook ends it by throwing. An entry reads like
                    // "zrProductDAServices.GetData".
                    requests.push_back(adapter->serviceName() +
                                       (call == data::RemoteAdapter::Call::GetData ? ".GetData" : ".UpdateData"));
                    previous(a, call);
                };
            }
        }
    }

    // The order of these members matters. The manager is built on the factory and the data module
    // on the manager, and the counter its lambda writes is initialised before it. Destruction runs
    // the other way round, so the module goes first.
    session::TransportFactory factory;
    session::TzrSessionManager manager;
    int manufacturerId;
    int manufacturerReads = 0;
    std::vector<std::string> requests;
    TDataAbstractData data;
};

// Each char becomes its unsigned byte value, so '\xff' gives 255 whether or not char is signed.
// The round brackets of a count constructor are not involved: two iterators in braces pick the
// range constructor.
std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

int64_t crcOf(const std::string& s)
{
    // The register starts with all bits set and is complemented at the end, so an empty string
    // gives 0. The complement is taken on the 32-bit value before it is widened, which keeps the
    // result between 0 and 4294967295 instead of making it negative.
    uint32_t crc = 0xFFFFFFFFu;
    if (!s.empty())
        UpdateCrc32(s.data(), s.size(), crc);
    return int64_t(~crc);
}

// Walks the whole table with its own cursor and leaves it behind the last row, so callers must use
// first or locate before they touch a current row again. The result is sorted, so comparisons do
// not depend on the order in which rows arrive.
template <class Rules, class Read>
std::vector<int> column(Rules& rules, Read read)
{
    std::vector<int> out;
    for (rules.first(); !rules.eof(); rules.next())
        out.push_back(read(rules));
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> accessoryIds(TDataAbstractData& d)
{
    return column(d.GetProductAccessories(), [](auto& r) { return r.GetAccessoryId(); });
}

// The opposite direction of accessoryIds: the products that have the loaded product as their
// accessory. Here the loaded product is in AccessoryId and the answer in ProductId.
std::vector<int> productIdsOfAccessory(TDataAbstractData& d)
{
    return column(d.GetAccessoryProducts(), [](auto& r) { return r.GetProductId(); });
}

// Covers the six tables that hold a product's details. The feature list is left out because it is
// saved separately, through SaveProductFeatures.
bool anyPending(TDataAbstractData& d)
{
    for (auto* t : {&d.ProductAccessoriesTable, &d.AccessoryProductsTable, &d.ProductVehicleNotesTable,
                    &d.ProductFeatureValuesTable, &d.ProductDocumentsTable, &d.ProductDocumentDetailsTable})
        if (t->hasPendingChanges())
            return true;
    return false;
}

bool hasSessionIdColumn(TDataAbstractData& d)
{
    // A negative index means that the table has no such column.
    return d.ProductDocumentDetailsTable.fieldIndex("SessionId") >= 0;
}

// One server process serves all tests of this suite, and a reset is posted before each of them.
// The fixed ids the tests expect, such as accessories 15 and 17 of product 13, count on the state
// that reset leaves.
class DataAbstractDataOnServer : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { hook("/_test/reset"); }

    static std::string hook(const std::string& path, const std::string& body = {})
    {
        // The port is asked of the running process for each request. A request that gets no
        // response yields an empty string, the same as an empty body, and the HTTP status is not
        // looked at.
        httplib::Client http("127.0.0.1", server->port());
        auto res = http.Post(path, body, "text/plain");
        return res ? res->body : std::string();
    }

    // The operations the server saw since the last reset, " fault" appended to failed ones.
    static std::vector<std::string> calls()
    {
        httplib::Client http("127.0.0.1", server->port());
        auto res = http.Get("/_test/calls");
        std::vector<std::string> out;
        std::istringstream lines(res ? res->body : std::string());
        for (std::string line; std::getline(lines, line);) {
            // The length test comes first because size() - 6 would wrap round to a huge position
            // on a shorter line.
            const bool fault = line.size() >= 6 && line.compare(line.size() - 6, 6, " fault") == 0;
            // Keeps the text up to the first space and puts the fault mark back, so whatever
            // stands between the two is dropped. A line without a space is kept whole, as find
            // then returns npos.
            out.push_back(line.substr(0, line.find(' ')) + (fault ? " fault" : ""));
        }
        return out;
    }

    // The manufacturer id 2 is handed to the Program by the test and is not derived from the
    // login, so user and id have to be kept in step here.
    static std::unique_ptr<Program> editor()
    {
        auto p = std::make_unique<Program>(server->url(), 2);
        p->login("editor", ServerProcess::EditorPassword);
        return p;
    }
    static std::unique_ptr<Program> admin()
    {
        auto p = std::make_unique<Program>(server->url(), 1);
        p->login("admin", ServerProcess::AdminPassword);
        return p;
    }

    static ServerProcess* server;
};

ServerProcess* DataAbstractDataOnServer::server = nullptr;

} // namespace

TEST_F(DataAbstractDataOnServer, DetailsAddedToAProductAreSavedAndFoundAgain)
{
    auto program = editor();
    TDataAbstractData& d = program->data;

    // A vehicle to write a note for, from the demo notes of product 12.
    d.SetCurrentProductId(12);
    d.LoadProductDetails(12);
    auto& demoNotes = d.GetProductVehicleNotes();
    ASSERT_GE(demoNotes.recordCount(), 1);
    demoNotes.first();
    // Taken by value, because the next load replaces the notes of product 12 in the same table
    // with those of product 13, which has none.
    const int vehicleId = demoNotes.GetVehicleId();

    d.SetCurrentProductId(13);
    d.LoadProductDetails(13);
    // The feature list has to be open before a feature value is posted further down, since the
    // post finds ProductFeatureId there by name.
    d.LoadProductFeatures();
    EXPECT_EQ(accessoryIds(d), (std::vector<int>{15, 17}));
    EXPECT_EQ(d.GetProductVehicleNotes().recordCount(), 0);
    EXPECT_EQ(d.GetProductDocuments().recordCount(), 1);

    auto& accessories = d.GetProductAccessories();
    accessories.append();
    // Only the accessory is named. The append has already put the current product, 13, into
    // ProductId, which the check after the reload confirms.
    accessories.SetAccessoryId(21);
    accessories.post();

    auto& notes = d.GetProductVehicleNotes();
    notes.append();
    notes.SetVehicleId(vehicleId);
    notes.SetApplicationNotes("Use the rear deck adapter.");
    notes.post();

    auto& values = d.GetProductFeatureValues();
    values.append();
    values.SetProductFeature("Weatherproof");
    values.post();
    auto& features = d.GetProductFeatures();
    ASSERT_TRUE(features.locate("ProductFeature", Value("Weatherproof")));
    // The row was given a name only, so an id equal to the one in the feature list shows that the
    // post looked it up.
    EXPECT_EQ(values.GetProductFeatureId(), features.GetProductFeatureId());

    // A new picture: the document, then its link to the product.
    const std::string picture = "\xff\xd8\xff\xe0 back view \xff\xd9";
    auto& documents = d.GetDocuments();
    documents.append();
    documents.SetDocumentTypeId(4);
    documents.SetDocumentName("Back view");
    documents.SetFileName("back.jpg");
    documents.GetFileData().assign(bytes(picture));
    documents.SetProductImage(true);
    // The append gives the document a provisional negative key. It is read here so that the link
    // can name a document the server has not seen yet; after the save both rows carry the same
    // positive key.
    const int provisional = documents.GetDocumentId();
    EXPECT_LT(provisional, 0);
    documents.post();
    auto& links = d.GetProductDocuments();
    links.append();
    // The link gets its product explicitly. The insert defaults tested further down concern four
    // other tables.
    links.SetProductId(d.CurrentProductId());
    links.SetDocumentId(provisional);
    links.SetOrder(5);
    links.post();

    d.SaveProductDetails(13);
    EXPECT_FALSE(anyPending(d));
    EXPECT_FALSE(hasSessionIdColumn(d));
    // The server's key reached both tables, with its refreshed values.
    ASSERT_TRUE(links.locate("Order", Value(5)));
    // The new link is found by its Order of 5, because the key the server will assign is not known
    // beforehand.
    const int documentId = links.GetDocumentId();
    EXPECT_GT(documentId, 0);
    // Product 13 has two links by now, yet one document is listed: the documents table has the
    // links table as its master and follows the row located above.
    ASSERT_EQ(documents.recordCount(), 1);
    documents.first();
    EXPECT_EQ(documents.GetDocumentId(), documentId);
    // The test assigned neither the checksum nor the create date, so these values were filled in
    // on the way through the save.
    EXPECT_EQ(documents.GetFileChecksum(), crcOf(picture));
    EXPECT_GT(documents.GetCreateDate(), 40000.0);

    // The reload replaces the local rows, so the checks from here on concern what the server
    // stored and not what was typed in above.
    d.LoadProductDetails(13);
    EXPECT_EQ(accessoryIds(d), (std::vector<int>{15, 17, 21}));
    ASSERT_TRUE(accessories.locate("AccessoryId", Value(21)));
    EXPECT_EQ(accessories.GetProductId(), 13);
    // Part number and manufacturer were never set on the appended row; they come with the
    // accessory when the server answers the reload.
    EXPECT_EQ(accessories.GetPartNumber(), "NW-TW1");
    EXPECT_EQ(accessories.GetManufacturer(), "Northwind Audio");
    // Required was not set either, so the default of the insert, false, is what was stored.
    EXPECT_FALSE(accessories.GetRequired());

    ASSERT_EQ(notes.recordCount(), 1);
    notes.first();
    EXPECT_EQ(notes.GetVehicleId(), vehicleId);
    EXPECT_EQ(notes.GetApplicationNotes(), "Use the rear deck adapter.");
    EXPECT_FALSE(notes.GetMake().empty());

    ASSERT_TRUE(values.locate("ProductFeature", Value("Weatherproof")));
    EXPECT_TRUE(values.Getvalue());

    ASSERT_TRUE(links.locate("DocumentId", Value(documentId)));
    ASSERT_EQ(documents.recordCount(), 1);
    EXPECT_EQ(documents.GetDocumentName(), "Back view");
    EXPECT_EQ(documents.GetFileData().bytes(), bytes(picture));
    EXPECT_EQ(documents.GetFileChecksum(), crcOf(picture));
    EXPECT_EQ(documents.GetCreatedBy(), "editor");
    EXPECT_TRUE(documents.GetProductImage());
}

// A server location that is not a binary URL answers SOAP only: the tables
// must read and save through it as through the binary one.
TEST_F(DataAbstractDataOnServer, DetailsAreReadAndSavedAtEveryKindOfLocation)
{
    // Both passes use the same server without a reset between them, so each pass takes back what
    // it added and the second starts from the same accessories as the first.
    for (const char* path : {"/BIN", "/SOAP"}) {
        SCOPED_TRACE(path);
        Program program(server->url(path), 2);
        program.login("editor", ServerProcess::EditorPassword);
        TDataAbstractData& d = program.data;
        d.SetCurrentProductId(13);
        d.LoadProductDetails(13);
        const std::vector<int> before = accessoryIds(d);
        ASSERT_FALSE(before.empty());
        EXPECT_GE(d.GetProductDocuments().recordCount(), 1);
        // The ids are sorted, so the last is the largest and the next number is not linked yet:
        // {15, 17} gives 18. For the same reason it can simply be appended to the expected list
        // and leave that sorted.
        const int added = before.back() + 1;

        auto& accessories = d.GetProductAccessories();
        accessories.append();
        accessories.SetAccessoryId(added);
        accessories.post();
        d.SaveProductDetails(13);
        d.LoadProductDetails(13);
        std::vector<int> expected = before;
        expected.push_back(added);
        EXPECT_EQ(accessoryIds(d), expected);

        // accessoryIds has left the cursor behind the last row, and remove takes the current row,
        // so the added one has to be located first.
        ASSERT_TRUE(d.GetProductAccessories().locate("AccessoryId", Value(added)));
        d.GetProductAccessories().remove();
        d.SaveProductDetails(13);
        d.LoadProductDetails(13);
        EXPECT_EQ(accessoryIds(d), before);
    }
}

// Pictures that together exceed what the server takes in one request go
// in several, each document with its link; all are stored.
TEST_F(DataAbstractDataOnServer, ManyNewPicturesGoInRequestsTheServerTakes)
{
    // A server of its own, as the limit is given when the process starts and the shared one must
    // keep its settings. It is declared before the Program and therefore outlives it.
    ServerProcess small(SERVER_EXECUTABLE, {{"max-request-bytes", "1048576"}});
    Program program(small.url(), 2);
    program.login("editor", ServerProcess::EditorPassword);
    TDataAbstractData& d = program.data;
    // Each picture has 204,800 bytes, so the eight come to 1,638,400, more than the 1,048,576 the
    // server takes in one request. Parts of at most about 409,600 bytes of documents leave room
    // for the rest of the message.
    d.DocumentBytesPerRequest = 400 * 1024;
    program.countRequests();
    d.SetCurrentProductId(13);
    d.LoadProductDetails(13);
    const int before = d.GetProductDocuments().recordCount();

    auto& documents = d.GetDocuments();
    auto& links = d.GetProductDocuments();
    // A link the server refuses, in the first part: the later parts are
    // sent all the same and the refusal raised at the end.
    links.append();
    links.SetProductId(13);
    links.SetDocumentId(987654);
    // Order 9 keeps this link apart from the good ones, which use 10 to 17 and are looked up by
    // that number later.
    links.SetOrder(9);
    links.post();
    std::vector<std::string> pictures;
    for (int i = 0; i < 8; ++i) {
        std::string picture(200 * 1024, '\0');
        // A different seed per picture makes the contents differ, so a mix-up of documents would
        // show in the comparison. The sequence is the same on every run, and the unsigned
        // arithmetic wraps by definition.
        uint32_t state = 7u + uint32_t(i);
        for (char& c : picture) // does not compress
            c = char((state = state * 1103515245u + 12345u) >> 24);
        // The high byte of the generator is used because the low bits of such a sequence repeat
        // after short periods and would compress. Data that shrank could fit into one request, and
        // the splitting would go untested.
        pictures.push_back(picture);
        documents.append();
        documents.SetDocumentTypeId(4);
        documents.SetDocumentName("View " + std::to_string(i));
        documents.SetFileName("view" + std::to_string(i) + ".jpg");
        documents.GetFileData().assign(bytes(picture));
        documents.SetProductImage(true);
        // Each append gives its own provisional key, and the link below must name the key of its
        // own document. That pairing is what has to survive when the documents are spread over
        // several requests.
        const int provisional = documents.GetDocumentId();
        documents.post();
        links.append();
        links.SetProductId(13);
        links.SetDocumentId(provisional);
        links.SetOrder(10 + i);
        links.post();
    }

    // The refused link keeps its change pending while no document does, which shows that all parts
    // after the refusal were sent before the exception was raised.
    EXPECT_THROW(d.SaveProductDetails(13), data::UpdatesFailedError);
    EXPECT_TRUE(d.ProductDocumentsTable.hasPendingChanges());
    EXPECT_FALSE(d.ProductDocumentDetailsTable.hasPendingChanges());
    // The entries made by the load end in ".GetData" and do not match, so only updates of the
    // documents service are counted.
    EXPECT_GT(std::count(program.requests.begin(), program.requests.end(), d.DocumentsAdapter.serviceName() +
                                                                               ".UpdateData"),
              1);

    d.LoadProductDetails(13);
    // The load discards the refused link, so eight links are added and not nine.
    EXPECT_EQ(links.recordCount(), before + 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(links.locate("Order", Value(10 + i))) << i;
        ASSERT_TRUE(documents.locate("DocumentId", Value(links.GetDocumentId()))) << i;
        EXPECT_EQ(documents.GetDocumentName(), "View " + std::to_string(i));
        EXPECT_EQ(documents.GetFileData().bytes(), bytes(pictures[size_t(i)])) << i;
    }
}

TEST_F(DataAbstractDataOnServer, DetailsAddedBeforeTheProductHadAnIdAreSavedUnderItsId)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.LoadProductDetails(12);
    ASSERT_GE(d.GetProductVehicleNotes().recordCount(), 1);
    d.GetProductVehicleNotes().first();
    const int vehicleId = d.GetProductVehicleNotes().GetVehicleId();

    // The state of a new product: no id yet, empty details.
    d.SetCurrentProductId(-1);
    // Loading for -1 leaves the detail tables open and empty, so rows can be appended at once, and
    // they take -1 as their product key.
    d.LoadProductDetails(-1);
    d.LoadProductFeatures();
    auto& accessories = d.GetProductAccessories();
    accessories.append();
    accessories.SetAccessoryId(21);
    accessories.post();
    auto& accessoryOf = d.GetAccessoryProducts();
    accessoryOf.append();
    // In this table the new product is the accessory, so the row names the other product, 17, and
    // the default goes into AccessoryId.
    accessoryOf.SetProductId(17);
    accessoryOf.post();
    auto& notes = d.GetProductVehicleNotes();
    notes.append();
    notes.SetVehicleId(vehicleId);
    notes.SetApplicationNotes("Behind the glove box.");
    notes.post();
    auto& values = d.GetProductFeatureValues();
    values.append();
    values.SetProductFeature("Weatherproof");
    values.post();
    auto& documents = d.GetDocuments();
    documents.append();
    documents.SetDocumentTypeId(4);
    documents.SetDocumentName("Front view");
    documents.SetFileName("front.jpg");
    documents.GetFileData().assign(bytes("\xff\xd8 front \xff\xd9"));
    const int provisional = documents.GetDocumentId();
    documents.post();
    auto& links = d.GetProductDocuments();
    links.append();
    links.SetProductId(d.CurrentProductId());
    links.SetDocumentId(provisional);
    links.SetOrder(5);
    links.post();
    // AccessoryProducts is left out on purpose: its ProductId holds the 17 set above, and its
    // provisional key is in AccessoryId.
    for (auto* t : {&d.ProductAccessoriesTable, &d.ProductVehicleNotesTable, &d.ProductFeatureValuesTable,
                    &d.ProductDocumentsTable})
        EXPECT_EQ(t->field("ProductId").asInt32(), -1) << t->logicalName();

    // Then the product is stored and gets its id: product 18 of the demo.
    const int productId = 18;
    // The id given here differs from the current one, -1. The save moves the pending rows to the
    // new key and makes it the current product, so nothing has to be entered again. The reload
    // below finds the rows under 18, including AccessoryId in the reverse table.
    d.SaveProductDetails(productId);
    EXPECT_FALSE(anyPending(d));
    EXPECT_EQ(d.CurrentProductId(), productId);

    d.LoadProductDetails(productId);
    ASSERT_TRUE(accessories.locate("AccessoryId", Value(21)));
    EXPECT_EQ(accessories.GetProductId(), productId);
    ASSERT_TRUE(accessoryOf.locate("ProductId", Value(17)));
    EXPECT_EQ(accessoryOf.GetAccessoryId(), productId);
    ASSERT_TRUE(values.locate("ProductFeature", Value("Weatherproof")));
    EXPECT_EQ(values.GetProductId(), productId);
    ASSERT_TRUE(notes.locate("VehicleId", Value(vehicleId)));
    EXPECT_EQ(notes.GetApplicationNotes(), "Behind the glove box.");
    ASSERT_TRUE(links.locate("Order", Value(5)));
    EXPECT_EQ(links.GetProductId(), productId);
}

TEST_F(DataAbstractDataOnServer, AccessoryWhereClausesFollowTheCompany)
{
    const struct {
        const char* user;
        const char* password;
        int manufacturer;
        bool restricted;
        std::vector<int> accessoriesOf12;
        std::vector<int> productsWithAccessory16;
    } cases[] = {
        {"editor", ServerProcess::EditorPassword, 2, true, {14, 16, 19}, {12}},
        {"admin", ServerProcess::AdminPassword, 1, false, {14, 16, 19, 30}, {12, 28}},
    };
    for (const auto& c : cases) {
        Program p(server->url(), c.manufacturer);
        p.login(c.user, c.password);
        p.data.LoadProductDetails(12);
        EXPECT_EQ(accessoryIds(p.data), c.accessoriesOf12) << c.user;
        // The restricted user gets one term, ManufacturerId with the value 2, on both tables. The
        // other gets an empty where clause and not a term that matches everything.
        const std::vector<data::WhereTerm> expected =
            c.restricted ? std::vector<data::WhereTerm>{{"ManufacturerId", {Value(c.manufacturer)}}}
                         : std::vector<data::WhereTerm>{};
        EXPECT_EQ(p.data.ProductAccessoriesTable.where().terms(), expected) << c.user;
        EXPECT_EQ(p.data.AccessoryProductsTable.where().terms(), expected) << c.user;
        // Read anew for each of the two tables.
        EXPECT_EQ(p.manufacturerReads, c.restricted ? 2 : 0) << c.user;

        // Product 16 is loaded for the reverse table: which products have it as an accessory.
        p.data.LoadProductDetails(16);
        EXPECT_EQ(productIdsOfAccessory(p.data), c.productsWithAccessory16) << c.user;
    }
}

TEST_F(DataAbstractDataOnServer, RefusedRowsRaiseTheUpdatesFailedMessage)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.SetCurrentProductId(12);
    d.LoadProductDetails(12);

    // One refused and one acceptable change in the products area.
    auto& accessories = d.GetProductAccessories();
    accessories.append();
    accessories.SetAccessoryId(30); // a Kestrel product
    accessories.post();
    auto& notes = d.GetProductVehicleNotes();
    notes.first();
    notes.edit();
    notes.SetApplicationNotes("Checked again.");
    notes.post();
    auto& links = d.GetProductDocuments();
    links.first();
    links.edit();
    // Gives the documents area a change of its own, so that the test can see whether it was sent
    // after the refusal in the products area.
    links.SetOrder(links.GetOrder() + 1);
    links.post();

    try {
        d.SaveProductDetails(12);
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        const std::string text = e.what();
        // rfind with the position 0 can match only at the very start, so this means that the text
        // begins with the heading.
        EXPECT_EQ(text.rfind(data::UpdatesFailedError::Heading, 0), 0u) << text;
        EXPECT_NE(text.find("ProductAccessories [ProductId=12, AccessoryId=30]: The product 30 belongs to another "
                            "manufacturer; its accessory links cannot be changed"),
                  std::string::npos)
            << text;
        ASSERT_EQ(e.refused().size(), 1u);
        // Refused as it was sent: it stays pending.
        EXPECT_FALSE(e.refused()[0].reloaded);
    }
    // Only the refused accessory stays pending in the products area. The note went in the same
    // save, was accepted and is no longer a change.
    EXPECT_TRUE(d.ProductAccessoriesTable.hasPendingChanges());
    EXPECT_FALSE(d.ProductVehicleNotesTable.hasPendingChanges());
    // The documents were not sent.
    EXPECT_TRUE(d.ProductDocumentsTable.hasPendingChanges());
    EXPECT_FALSE(hasSessionIdColumn(d));

    // A refusal in the documents area raises too.
    d.LoadProductDetails(12);
    // The reload has discarded both the refused accessory and the waiting link change. This link
    // is now the only pending change, so the products area has nothing to refuse and the save gets
    // as far as the documents.
    links.append();
    links.SetProductId(12);
    links.SetDocumentId(999999);
    links.post();
    try {
        d.SaveProductDetails(12);
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("The document 999999 does not exist"), std::string::npos) << text;
    }
    EXPECT_FALSE(hasSessionIdColumn(d));
}

TEST_F(DataAbstractDataOnServer, SessionIdColumnIsThereOnlyDuringTheDocumentsUpdate)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    std::vector<bool> atDocumentsUpdate, atProductsUpdate;
    // Looks at the table at the moment the request is about to go out, then hands on to the
    // module's own hook. Leaving out that call would skip the work the module does before each
    // request.
    d.DocumentsAdapter.beforeUpdateDataCall = [&, previous = d.DocumentsAdapter.beforeUpdateDataCall](auto& a, auto c) {
        atDocumentsUpdate.push_back(hasSessionIdColumn(d));
        previous(a, c);
    };
    d.ProductsAdapter.beforeUpdateDataCall = [&, previous = d.ProductsAdapter.beforeUpdateDataCall](auto& a, auto c) {
        atProductsUpdate.push_back(hasSessionIdColumn(d));
        previous(a, c);
    };
    d.SetCurrentProductId(12);
    d.LoadProductDetails(12);
    // The count before any save; comparing with it later shows that removing the helper column
    // took no other column along.
    const int columns = d.ProductDocumentDetailsTable.fieldCount();
    // Makes one pending change in the documents area. editNote does the same for the products
    // area, so each step below can choose which of the two updates has something to send.
    auto moveFirstPicture = [&] {
        auto& links = d.GetProductDocuments();
        links.first();
        links.edit();
        links.SetOrder(links.GetOrder() + 1);
        links.post();
    };
    auto editNote = [&] {
        auto& notes = d.GetProductVehicleNotes();
        notes.first();
        notes.edit();
        // Adding a character makes sure that the text differs from the stored one each time.
        notes.SetApplicationNotes(notes.GetApplicationNotes() + ".");
        notes.post();
    };

    // A save that goes through.
    moveFirstPicture();
    d.SaveProductDetails(12);
    EXPECT_EQ(atDocumentsUpdate, (std::vector<bool>{true}));
    EXPECT_FALSE(hasSessionIdColumn(d));
    EXPECT_EQ(d.ProductDocumentDetailsTable.fieldCount(), columns);

    // The documents update fails: the column goes all the same, and the
    // next save adds it anew.
    moveFirstPicture();
    hook("/_test/fail", "zrDocumentDAServices.UpdateData");
    // The request as a whole fails here, so the error is RemoteError and not UpdatesFailedError,
    // which reports single rows the server refused.
    EXPECT_THROW(d.SaveProductDetails(12), remoting::RemoteError);
    EXPECT_FALSE(hasSessionIdColumn(d));
    EXPECT_TRUE(d.ProductDocumentsTable.hasPendingChanges());
    hook("/_test/fail", "");
    d.SaveProductDetails(12);
    // One entry each for the save that went through, the failed one and its repetition. The
    // repetition needs no new edit, as the change had stayed pending.
    EXPECT_EQ(atDocumentsUpdate, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(hasSessionIdColumn(d));
    EXPECT_FALSE(anyPending(d));

    // The products update fails: the documents are not sent and the column
    // never appears.
    atDocumentsUpdate.clear();
    atProductsUpdate.clear();
    editNote();
    moveFirstPicture();
    hook("/_test/fail", "zrProductDAServices.UpdateData");
    EXPECT_THROW(d.SaveProductDetails(12), remoting::RemoteError);
    // The products update is sent first and without the column. Its failure ends the save, so both
    // areas keep their changes.
    EXPECT_EQ(atProductsUpdate, (std::vector<bool>{false}));
    EXPECT_TRUE(atDocumentsUpdate.empty());
    EXPECT_FALSE(hasSessionIdColumn(d));
    EXPECT_TRUE(d.ProductDocumentsTable.hasPendingChanges());
    EXPECT_TRUE(d.ProductVehicleNotesTable.hasPendingChanges());
    hook("/_test/fail", "");
}

TEST_F(DataAbstractDataOnServer, FeaturesAreFetchedOnceAndStayOpenAfterSaving)
{
    auto program = editor();
    program->countRequests();
    TDataAbstractData& d = program->data;

    d.LoadProductFeatures();
    // The second call finds the list open and sends nothing, hence the single request expected
    // next.
    d.LoadProductFeatures();
    EXPECT_EQ(program->requests, (std::vector<std::string>{"zrProductDAServices.GetData"}));
    auto& features = d.GetProductFeatures();
    EXPECT_GE(features.recordCount(), 6);

    features.append();
    features.SetProductFeature("Dimmable Display");
    features.post();
    // A feature also starts with a provisional negative key, which the save replaces with the
    // server's.
    EXPECT_LT(features.GetProductFeatureId(), 0);
    EXPECT_TRUE(d.SaveProductFeatures());
    EXPECT_TRUE(d.ProductFeaturesTable.active());
    EXPECT_FALSE(d.ProductFeaturesTable.hasPendingChanges());
    ASSERT_TRUE(features.locate("ProductFeature", Value("Dimmable Display")));
    EXPECT_GT(features.GetProductFeatureId(), 0);

    d.LoadProductFeatures();
    // The second load and the third sent nothing, and no second GetData was needed for the new key
    // either: it came back with the update.
    EXPECT_EQ(program->requests,
              (std::vector<std::string>{"zrProductDAServices.GetData", "zrProductDAServices.UpdateData"}));

    // Nothing pending: nothing sent, but the apply counts as carried out.
    EXPECT_TRUE(d.SaveProductFeatures());
    EXPECT_EQ(program->requests.size(), 2u);
    // Closed, the table has nothing to apply the changes to, and the result is false. That differs
    // from an open table without changes, which answers true.
    features.close();
    EXPECT_FALSE(d.SaveProductFeatures());
}

// A feature name kept pending (its dialog closed while the server was away
// or refused it) and given to a product: once the name is stored, the
// product's value names the stored feature and is saved.
TEST_F(DataAbstractDataOnServer, AValueOfAFeatureStoredAfterItWasGivenToAProductIsSaved)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.SetCurrentProductId(22);
    d.LoadProductDetails(22);
    d.LoadProductFeatures();
    auto& features = d.GetProductFeatures();
    features.append();
    features.SetProductFeature("Heated Grip");
    features.post();

    auto& values = d.GetProductFeatureValues();
    const int before = values.recordCount();
    values.append();
    // The lookup finds the feature although it is only pending, so the value takes over its
    // provisional negative key.
    values.SetProductFeature("Heated Grip");
    values.post();
    // Remembers the row itself and not its position, to see whether the cursor is still on it
    // after the feature's key has changed.
    const int valueRow = d.ProductFeatureValuesTable.recId();
    EXPECT_LT(values.GetProductFeatureId(), 0);
    EXPECT_ANY_THROW(d.SaveProductDetails(22)); // the feature is not stored yet

    EXPECT_TRUE(d.SaveProductFeatures());
    ASSERT_TRUE(features.locate("ProductFeature", Value("Heated Grip")));
    const int32_t stored = features.GetProductFeatureId();
    ASSERT_GT(stored, 0);
    EXPECT_EQ(d.ProductFeatureValuesTable.recId(), valueRow); // the grid's row stays current
    // The same save that failed above goes through now, without the value being edited: it names
    // the stored key in place of the provisional one.
    d.SaveProductDetails(22);
    EXPECT_FALSE(d.ProductFeatureValuesTable.hasPendingChanges());

    d.LoadProductDetails(22);
    ASSERT_EQ(values.recordCount(), before + 1);
    EXPECT_TRUE(values.locate("ProductFeatureId", Value(stored)));
}

TEST_F(DataAbstractDataOnServer, LoadingAnotherProductDropsPendingChanges)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.SetCurrentProductId(12);
    d.LoadProductDetails(12);
    auto& accessories = d.GetProductAccessories();
    ASSERT_TRUE(accessories.locate("AccessoryId", Value(14)));
    accessories.remove();
    EXPECT_TRUE(anyPending(d));

    d.SetCurrentProductId(13);
    d.LoadProductDetails(13);
    EXPECT_FALSE(anyPending(d));
    // The removal of accessory 14 was discarded by the load, so saving here must not carry it to
    // the server under another product.
    d.SaveProductDetails(13); // sends nothing

    d.LoadProductDetails(12);
    EXPECT_TRUE(accessories.locate("AccessoryId", Value(14)));
}

TEST_F(DataAbstractDataOnServer, EveryRequestCarriesTheCurrentSessionAndALostOneIsRepaired)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.LoadProductDetails(12);
    const std::string session = program->manager.LoginResult().SessionId();
    // Parsing and formatting bring the session id into the same spelling as the message's client
    // id, so the comparison does not hinge on how the login result writes it.
    EXPECT_EQ(d.BinMessage.clientId(), remoting::formatGuid(remoting::parseGuid(session)));
    EXPECT_EQ(d.HttpChannel.targetUrl(), server->url());

    // The server forgets the session: the session manager logs in again and
    // the request goes out a second time.
    hook("/_test/reset");
    // The reset comes first because calls() lists what came after it. Expiring the session then
    // makes the next load the first request that meets the lost session.
    hook("/_test/expire", session);
    d.LoadProductDetails(12);
    EXPECT_EQ(accessoryIds(d), (std::vector<int>{14, 16, 19}));
    // A load sends one request to the products service and two to the documents service. Here the
    // first is answered with a fault, the login is repeated, and that first request is sent again
    // before the other two, which gives five entries.
    const std::vector<std::string> expected = {
        "zrProductDAServices.GetData fault", "zrUserServices.ReLogin",    "zrProductDAServices.GetData",
        "zrDocumentDAServices.GetData",      "zrDocumentDAServices.GetData",
    };
    EXPECT_EQ(calls(), expected);
}

TEST_F(DataAbstractDataOnServer, NothingIsSentWithoutASession)
{
    auto program = editor();
    TDataAbstractData& d = program->data;
    d.LoadProductDetails(12);
    // Without this the later comparison with NullGuid would prove nothing, as the id might never
    // have been set.
    ASSERT_NE(d.BinMessage.clientId(), remoting::NullGuid);

    // Logged off, the next request must not go out as the ended session.
    ASSERT_TRUE(program->manager.Logout());
    hook("/_test/reset");
    // The error is raised on this side: the client id is cleared and the server's list stays
    // empty.
    EXPECT_THROW(d.LoadProductDetails(12), session::SessionError);
    EXPECT_EQ(d.BinMessage.clientId(), remoting::NullGuid);
    EXPECT_TRUE(calls().empty());

    // Someone logging in again gets a request under their own session.
    program->login("admin", ServerProcess::AdminPassword);
    d.LoadProductDetails(12);
    EXPECT_EQ(d.BinMessage.clientId(),
              remoting::formatGuid(remoting::parseGuid(program->manager.LoginResult().SessionId())));
}

// ---- without a server

TEST(DataAbstractData, PrepareRemoteCallFollowsLocationAndSession)
{
    // No server has to listen at this address, because PrepareRemoteCall throws for want of a
    // session and nothing is sent.
    Program p("http://127.0.0.1:9/BIN", 2);
    TDataAbstractData& d = p.data;
    // Nobody logged in: the target moves, and no request may go out.
    EXPECT_THROW(d.PrepareRemoteCall(), session::SessionError);
    // The target is taken over before the session is asked for, so it is right even though the
    // call ended in an exception.
    EXPECT_EQ(d.HttpChannel.targetUrl(), "http://127.0.0.1:9/BIN");
    EXPECT_EQ(d.BinMessage.clientId(), remoting::NullGuid);
    EXPECT_EQ(&d.CurrentChannel(), &d.HttpChannel);

    p.manager.SetLocation("http://127.0.0.1:10/BIN");
    EXPECT_THROW(d.PrepareRemoteCall(), session::SessionError);
    EXPECT_EQ(d.HttpChannel.targetUrl(), "http://127.0.0.1:10/BIN");
    EXPECT_EQ(d.ProductsAdapter.channel(), &d.HttpChannel);

    // A local service library gets the library channel.
    const auto library = std::filesystem::temp_directory_path() / ("datatables-test-" + std::to_string(getpid()) + ".so");
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before its path is set as the location. The process id in its name keeps parallel
    // runs apart.
    std::ofstream(library) << "not really a library";
    p.manager.SetLocation(library.string());
    EXPECT_THROW(d.PrepareRemoteCall(), session::SessionError);
    // The library channel is held by a pointer, so its presence is asserted before it is used.
    // Both adapters are switched together with the location; the one for documents is looked at
    // here, the one for products above.
    ASSERT_TRUE(d.LibraryChannel);
    EXPECT_EQ(d.LibraryChannel->libraryName(), library.string());
    EXPECT_EQ(d.DocumentsAdapter.channel(), d.LibraryChannel.get());
    std::filesystem::remove(library);

    // The message carries the one envelope.
    ASSERT_EQ(d.BinMessage.envelopes().size(), 1u);
    EXPECT_EQ(d.BinMessage.envelopes()[0], d.EncryptionEnvelope);
    EXPECT_EQ(d.EncryptionEnvelope->marker(), "AES");
}

TEST(DataAbstractData, InsertDefaultsPutTheCurrentProduct)
{
    Program p("http://127.0.0.1:9/BIN", 2);
    TDataAbstractData& d = p.data;
    // openLocal opens the tables empty and without a request, so rows can be appended although
    // there is no server.
    for (auto* t : {&d.ProductAccessoriesTable, &d.AccessoryProductsTable, &d.ProductVehicleNotesTable,
                    &d.ProductFeatureValuesTable})
        t->openLocal();
    // Appends a row, answers its product key and drops the row again.
    auto inserted = [](auto& rules, auto key) {
        rules.append();
        // The key must be read between append and cancel, while the new row is current. Nothing is
        // posted, so the tables stay empty for the next product.
        const int value = key(rules);
        rules.cancel();
        return value;
    };
    const struct {
        const char* table;
        // Each lambda has a type of its own; std::function lets them stand in one array.
        std::function<int()> insert;
    } cases[] = {
        {"ProductAccessories",
         [&] { return inserted(d.GetProductAccessories(), [](auto& r) { return r.GetProductId(); }); }},
        {"AccessoryProducts",
         [&] { return inserted(d.GetAccessoryProducts(), [](auto& r) { return r.GetAccessoryId(); }); }},
        {"ProductVehicleNotes",
         [&] { return inserted(d.GetProductVehicleNotes(), [](auto& r) { return r.GetProductId(); }); }},
        {"ProductFeatureValues", [&] {
             return inserted(d.GetProductFeatureValues(), [](auto& r) {
                 // The value of a feature is true by default as well, and it can be seen only
                 // here, before the row is dropped.
                 EXPECT_TRUE(r.Getvalue());
                 return r.GetProductId();
             });
         }},
    };
    // Two products in a row show that the default is read at each append and not fixed when the
    // table is opened.
    for (int product : {0, 77}) { // 0 before any product was shown
        d.SetCurrentProductId(product);
        for (const auto& c : cases)
            EXPECT_EQ(c.insert(), product) << c.table;
    }
    // Required keeps its default.
    auto& accessories = d.GetProductAccessories();
    accessories.append();
    // A null might also read as false, so the null test is needed to show that the default was
    // really put in.
    EXPECT_FALSE(accessories.GetRequiredIsNull());
    EXPECT_FALSE(accessories.GetRequired());
}

TEST(DataAbstractData, FeatureIdIsLookedUpByExactNameBeforePostAndAnUnknownNameIsRefused)
{
    Program p("http://127.0.0.1:9/BIN", 2);
    TDataAbstractData& d = p.data;
    d.ProductFeatureValuesTable.openLocal();
    auto& values = d.GetProductFeatureValues();
    // The id the row is posted with; -2 when the post is refused.
    auto post = [&](const std::string& name) {
        values.append();
        values.SetProductFeature(name);
        // No case expects 99, so a post that kept the id already in the row would be noticed.
        values.SetProductFeatureId(99); // whatever the row held before
        try {
            values.post();
        } catch (const data::DataError& e) {
            EXPECT_EQ(std::string(e.what()), "Unknown product feature \"" + name + "\"");
            // A refused post leaves the row in insert state. It must be cancelled here, or the
            // next append would meet an unfinished row.
            EXPECT_EQ(d.ProductFeatureValuesTable.state(), data::TableState::Insert);
            values.cancel();
            return -2;
        }
        return values.GetProductFeatureId();
    };

    // The list must be open; an empty one knows no feature.
    values.append();
    values.SetProductFeature("Bluetooth");
    // The feature list is still closed at this point, so even a plausible name is refused.
    EXPECT_THROW(values.post(), data::DataError);
    values.cancel();
    d.ProductFeaturesTable.openLocal();
    EXPECT_EQ(post("Bluetooth"), -2);

    d.ProductFeaturesTable.close();
    // Fills the list without a server. "Bluetooth" is there twice, with the ids 1 and 3, so the
    // case that expects 1 shows that the first match is taken.
    d.ProductFeaturesTable.loadPacket({"ProductFeatures", true, d.ProductFeaturesTable.fields().defs(),
                                       {{Value(1), Value("Bluetooth")},
                                        {Value(2), Value("USB Input")},
                                        {Value(3), Value("Bluetooth")}}});
    const struct {
        const char* name;
        int id;
    } cases[] = {
        {"Bluetooth", 1}, // the first of equal names
        {"USB Input", 2},
        {"BLUETOOTH", -2}, // letter case counts
        {"Bluetooth ", -2},
        {"", -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(c.name), c.id) << '"' << c.name << '"';
    // Only the rows of known features were kept.
    EXPECT_EQ(values.recordCount(), 2);
}

TEST(DataAbstractData, SessionIdColumnIsAddedOnceAndRemovedOnlyWhenThere)
{
    Program p("http://127.0.0.1:9/BIN", 2);
    data::DataTable& t = p.data.ProductDocumentDetailsTable;
    const int fields = t.fieldCount();
    // Removing a column that is not there changes nothing, so the removal can run on any way out
    // of a save.
    TDataAbstractData::RemoveSessionIdField(t);
    EXPECT_EQ(t.fieldCount(), fields);
    TDataAbstractData::AddSessionIdField(t);
    TDataAbstractData::AddSessionIdField(t);
    ASSERT_EQ(t.fieldCount(), fields + 1);
    // The column is added at the end, so its index equals the former number of fields. The size is
    // asserted first to make this access valid.
    const data::FieldDef& added = t.fields()[fields];
    EXPECT_EQ(added.name, "SessionId");
    EXPECT_EQ(added.type, data::FieldType::Guid);
    EXPECT_FALSE(added.logged());
    TDataAbstractData::RemoveSessionIdField(t);
    EXPECT_EQ(t.fieldCount(), fields);
}

TEST(DataAbstractData, TablesAreSetUpAsTheirServicesServeThem)
{
    Program p("http://127.0.0.1:9/BIN", 2);
    TDataAbstractData& d = p.data;
    const struct {
        data::DataTable* table;
        const char* name;
        data::RemoteAdapter* adapter;
        std::vector<const char*> params;
        const char* rulesId;
    } cases[] = {
        {&d.ReportManufacturerProductsTable, "ReportManufacturerProducts", &d.ProductsAdapter, {"ManufacturerId"},
         "{FE211C4E-1755-4C03-9FCF-9506DF32B2F4}"},
        {&d.ProductAccessoriesTable, "ProductAccessories", &d.ProductsAdapter, {"ProductId"},
         "{FE3D7655-8A44-45CF-86D8-09D493F5F478}"},
        {&d.AccessoryProductsTable, "AccessoryProducts", &d.ProductsAdapter, {"AccessoryId"},
         "{A29E4C59-F14D-4C26-9E24-F25A8A584460}"},
        {&d.ProductVehicleNotesTable, "ProductVehicleNotes", &d.ProductsAdapter, {"ProductId"},
         "{D6BBB9C3-FA9E-4365-B5D4-777AD0EF15C0}"},
        {&d.ProductFeaturesTable, "ProductFeatures", &d.ProductsAdapter, {}, "{3D84EE76-8D99-4750-B4BD-29592B4CC1FC}"},
        {&d.ProductFeatureValuesTable, "ProductFeatureValues", &d.ProductsAdapter, {},
         "{68A1A11E-02F6-40DB-A0B4-B9EC4D8C76EC}"},
        {&d.ProductDocumentsTable, "ProductDocuments", &d.DocumentsAdapter, {}, "{BA9A0347-85E9-445B-97F8-5D751FEE2DEB}"},
        {&d.ProductDocumentDetailsTable, "Documents2", &d.DocumentsAdapter, {},
         "{FFABAE2E-629E-4130-A38C-0D721CD09632}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.table->logicalName(), c.name);
        EXPECT_EQ(c.table->adapter(), c.adapter) << c.name;
        // The count catches a parameter too many, which the lookup by name below would not show.
        EXPECT_EQ(c.table->params().size(), c.params.size()) << c.name;
        for (const char* param : c.params)
            EXPECT_FALSE(c.table->param(param).isNull()) << c.name << " " << param;
        EXPECT_EQ(c.table->businessRulesId(), c.rulesId) << c.name;
        // Building the module opens no table; that is left to the load calls.
        EXPECT_FALSE(c.table->active()) << c.name;
    }
    EXPECT_EQ(d.ProductsAdapter.serviceName(), "zrProductDAServices");
    EXPECT_EQ(d.DocumentsAdapter.serviceName(), "zrDocumentDAServices");
    EXPECT_EQ(d.ProductDocumentDetailsTable.master(), &d.ProductDocumentsTable);
    EXPECT_EQ(d.CurrentProductId(), 0);
}

// Two editors at the same product's notes. The second one's save came back
// "applied" and put its note over the first one's.
TEST_F(DataAbstractDataOnServer, ANoteAnotherEditorChangedIsShownAgainAndTheRestStaysPending)
{
    // Each editor has a Program and so a session and tables of their own. Both load before either
    // saves, so the second holds the notes as they were before the first one's change.
    auto first = editor();
    auto second = editor();
    for (TDataAbstractData* d : {&first->data, &second->data}) {
        d->SetCurrentProductId(16);
        d->LoadProductDetails(16);
    }
    // Row counts from 0 in the order of the table. The vehicle id is returned so that the note can
    // be found again later without relying on its position.
    const auto editNote = [](TDataAbstractData& d, int row, const std::string& text) {
        auto& notes = d.GetProductVehicleNotes();
        notes.first();
        for (int i = 0; i < row; ++i)
            notes.next();
        notes.edit();
        notes.SetApplicationNotes(text);
        notes.post();
        return notes.GetVehicleId();
    };
    const auto noteOf = [](TDataAbstractData& d, int32_t vehicleId) {
        auto& notes = d.GetProductVehicleNotes();
        // Moves the cursor and leaves it on the match, or behind the last row when there is none.
        // An empty optional means that the note is gone, which differs from a note with empty
        // text.
        for (notes.first(); !notes.eof(); notes.next())
            if (notes.GetVehicleId() == vehicleId)
                return std::optional<std::string>(notes.GetApplicationNotes());
        return std::optional<std::string>();
    };
    // How the server names the note's vehicle.
    const auto vehicleName = [](TDataAbstractData& d, int32_t vehicleId) {
        auto& notes = d.GetProductVehicleNotes();
        for (notes.first(); !notes.eof(); notes.next())
            if (notes.GetVehicleId() == vehicleId) {
                // Builds year, make and model with single spaces, and adds the trim level only if
                // there is one, so that no space is left at the end.
                std::string name = "the vehicle " + std::to_string(notes.GetYear()) + " " + notes.GetMake() + " " +
                                   notes.GetModel();
                if (!notes.GetTrimLevel().empty())
                    name += " " + notes.GetTrimLevel();
                return name;
            }
        return std::string();
    };
    const int32_t vehicle = editNote(first->data, 0, "The first editor's note");
    const std::string vehicleNamed = vehicleName(first->data, vehicle);
    first->data.SaveProductDetails(16);

    editNote(second->data, 0, "The second editor's note");
    // A second change in the same save, to a note nobody else has touched.
    const int32_t other = editNote(second->data, 1, "The second editor's other note");
    try {
        second->data.SaveProductDetails(16);
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("The note of the product NW-WH5501 for " + vehicleNamed +
                            " has been changed by another user since it was loaded"),
                  std::string::npos)
            << text;
        // The stale note came back as stored; the other one waits, refused
        // only for going with it.
        ASSERT_EQ(e.refused().size(), 2u) << text;
        // Ties the flag to the reason: the row that was out of date is reloaded, and the one
        // refused only along with it is not.
        for (const data::RefusedChange& refused : e.refused())
            EXPECT_EQ(refused.reloaded, refused.message.find("has been changed by another user") != std::string::npos)
                << refused.message;
    }
    // The note shows what the first editor stored; the other one waits.
    EXPECT_EQ(noteOf(second->data, vehicle), "The first editor's note");
    // The reloaded note no longer counts as a change, so only the other one is left, and saving
    // again without further editing sends just that.
    EXPECT_EQ(second->data.ProductVehicleNotesTable.changeCount(), 1);
    second->data.SaveProductDetails(16);
    EXPECT_FALSE(second->data.ProductVehicleNotesTable.hasPendingChanges());

    first->data.LoadProductDetails(16);
    EXPECT_EQ(noteOf(first->data, vehicle), "The first editor's note");
    EXPECT_EQ(noteOf(first->data, other), "The second editor's other note");

    // A note the other editor removed meanwhile goes from the list.
    second->data.LoadProductDetails(16);
    // The second editor has just reloaded, so this count still includes the note the first one is
    // about to remove.
    const int rows = second->data.ProductVehicleNotesTable.recordCount();
    auto& notes = first->data.GetProductVehicleNotes();
    notes.first();
    // Read before the removal, since afterwards the row is no longer current.
    const int32_t removed = notes.GetVehicleId();
    notes.remove();
    first->data.SaveProductDetails(16);
    editNote(second->data, 0, "Written over a removed note");
    EXPECT_THROW(second->data.SaveProductDetails(16), data::UpdatesFailedError);
    // The row is taken out of the list instead of being shown again, and its edit goes with it, so
    // nothing stays pending.
    EXPECT_EQ(second->data.ProductVehicleNotesTable.recordCount(), rows - 1);
    EXPECT_EQ(noteOf(second->data, removed), std::nullopt);
    EXPECT_FALSE(second->data.ProductVehicleNotesTable.hasPendingChanges());
}
