// The data-table services against the real server: tables asked for with
// request lists and changed with deltas, as any client could send them.
// The session is the message's client identifier; rights and what other
// companies may see are the server's to check.
#include "CatalogueSession.h"

#include "DataAbstract_Intf.h"
#include "DataTables_Intf.h"

#include "data/TableStream.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using data::Value;

namespace {

// The name picks which of the two services a TDataAbstractService_Proxy talks to, as the proxy
// class is the same for both. A table belongs to one of them: Documents2 is served under Documents
// and refused under Products.
constexpr const char* Products = "zrProductDAServices";
constexpr const char* Documents = "zrDocumentDAServices";

// One server process and its database serve the whole suite, so what one test stores is there for
// the next. Tests therefore create rows of their own, or use products and links no other test
// touches, and some expected lists hold only while the tests run in the order written.
struct DataTableServiceTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        // Resetting the pointer after the delete leaves no dangling value behind, should the suite
        // be set up again in the same process.
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;
};

ServerProcess* DataTableServiceTest::server = nullptr;

// Builds a request for a table, with parameters and where terms optional. Fields not set here,
// such as maxRows and includeSchema, keep the defaults of RequestInfo; a test that needs them sets
// them on the returned value.
data::RequestInfo request(const char* table, std::vector<data::Param> params = {},
                          std::vector<data::WhereTerm> where = {})
{
    data::RequestInfo r;
    r.tableName = table;
    r.params = std::move(params);
    r.where = std::move(where);
    return r;
}

// Sends several table requests in one call and decodes the tables of the reply. A refusal of the
// call comes out as an exception from proxy.GetData, so callers test it with EXPECT_THROW or a
// catch and not by looking into the packets.
std::vector<data::TablePacket> getData(ServerClient& client, const char* service,
                                       const std::vector<data::RequestInfo>& requests)
{
    TDataAbstractService_Proxy proxy(client.message, client.channel, service);
    // The table names travel a second time beside the encoded requests, and the server refuses the
    // call if the two do not match. Both are built from the same vector here, so they agree in
    // number and order.
    zrStringArray names;
    for (const auto& r : requests)
        names.Add(r.tableName);
    const remoting::BinaryStream info(data::encodeRequests(requests));
    const auto reply = proxy.GetData(&names, &info);
    return data::decodeTables(reply->bytes());
}

// Fetches a single table. at(0) turns an empty reply into an exception, so a test cannot read a
// missing packet as a table without rows.
data::TablePacket table(ServerClient& client, const char* service, data::RequestInfo r)
{
    auto packets = getData(client, service, {std::move(r)});
    return packets.at(0);
}

// Sends deltas in the order given and returns the server's answer for the changes. Two kinds of
// refusal must be kept apart: a refused row comes back inside the result with applied false and a
// message, while a request refused as a whole throws.
data::UpdateResult updateData(ServerClient& client, const char* service, const std::vector<data::DeltaTable>& delta)
{
    TDataAbstractService_Proxy proxy(client.message, client.channel, service);
    const remoting::BinaryStream sent(data::encodeDelta(delta));
    const auto reply = proxy.UpdateData(&sent);
    return data::decodeUpdateResult(reply->bytes());
}

// The values of one field, sorted when it holds integers.
std::vector<Value> columnOf(const data::TablePacket& p, const char* field)
{
    // An unknown field name leaves f one past the last field, so the row.at(f) below throws for a
    // row as wide as the field list. A packet without rows gives an empty vector instead, which is
    // why tests assert that rows exist before they rely on a column.
    size_t f = 0;
    while (f < p.fields.size() && p.fields[f].name != field)
        ++f;
    // The values stay in the order of the packet's rows. Two columns of the same packet can
    // therefore be read side by side by index, as the check of Image against ProductId does.
    std::vector<Value> out;
    for (const auto& row : p.rows)
        out.push_back(row.at(f));
    return out;
}

// How a refusal names the vehicle of a row of vehicle notes.
std::string vehicleNameOf(const data::TablePacket& notes, size_t row)
{
    // Joins year, make, model and trim level with single spaces, as the server's messages do. A
    // row with year 2010, make A, model B and trim C gives "the vehicle 2010 A B C"; with an empty
    // trim it ends after the model, without a trailing space.
    std::string name = "the vehicle " + std::to_string(columnOf(notes, "Year").at(row).toInt32()) + " " +
                       columnOf(notes, "Make").at(row).toString() + " " + columnOf(notes, "Model").at(row).toString();
    if (const std::string trim = columnOf(notes, "TrimLevel").at(row).toString(); !trim.empty())
        name += " " + trim;
    return name;
}

// Returns the distinct integers of a column in ascending order, so expected lists need not follow
// the server's row order. Repeated values collapse: 13, 12, 12 becomes {12, 13}. A test that cares
// about the number of rows must count them separately.
std::vector<int> idsOf(const data::TablePacket& p, const char* field)
{
    std::vector<int> out;
    for (const Value& v : columnOf(p, field))
        out.push_back(v.toInt32());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

using Values = std::initializer_list<std::pair<const char*, Value>>;

// A delta of one table, with rows given by field name.
struct Delta {
    // The row vectors in t.changes carry no field names: cell i belongs to t.fields[i]. A test
    // that adds or removes fields must do so before it builds rows, or the cells no longer line up
    // with the field list.
    data::DeltaTable t;

    // Takes over the fields that are streamed and leaves out the others, so a row built by name
    // cannot set a field that does not travel in a delta.
    Delta(const char* name, const data::FieldList& fields)
    {
        t.tableName = name;
        for (const auto& f : fields)
            if (f.streamed())
                t.fields.push_back(f);
    }
    // Builds a full-width row from named values; a field not named stays null. An unknown name
    // gets a negative index from fieldIndex, which as size_t is far beyond the row, so at() throws
    // instead of a misspelt field passing unnoticed.
    std::vector<Value> row(Values values) const
    {
        std::vector<Value> out(t.fields.size());
        for (const auto& [name, v] : values)
            out.at(size_t(t.fieldIndex(name))) = v;
        return out;
    }
    // An insert has no earlier state, so its before row is all nulls, yet still as wide as the
    // field list. The recId is the caller's own number, by which answer() finds the result again.
    Delta& insert(int recId, Values values)
    {
        t.changes.push_back({recId, data::ChangeStatus::Insert, row({}), row(values)});
        return *this;
    }
    // Both rows are given in full: what is not named is sent as null, not as unchanged. A field
    // that is to keep its value has to be repeated in the after row.
    Delta& update(int recId, Values before, Values after)
    {
        t.changes.push_back({recId, data::ChangeStatus::Update, row(before), row(after)});
        return *this;
    }
    // The reverse of insert: the before row identifies what to delete and the after row is all
    // nulls.
    Delta& remove(int recId, Values before)
    {
        t.changes.push_back({recId, data::ChangeStatus::Delete, row(before), row({})});
        return *this;
    }
    // Rows in the delta's field order, as read() gives them.
    Delta& change(int recId, data::ChangeStatus status, std::vector<Value> before, std::vector<Value> after)
    {
        // Takes finished rows without looking names up, so nothing here checks their width. Both
        // must have been made for the same field list, with read(), with() or row() of a Delta of
        // the same shape.
        t.changes.push_back({recId, status, std::move(before), std::move(after)});
        return *this;
    }
    // A fetched row as a client that read it sends it: the logged fields as
    // read, the others null.
    std::vector<Value> read(const data::TablePacket& p, size_t index) const
    {
        // Fields are matched by name because the packet and the delta may list them in different
        // positions. A field that is not logged, or that the packet lacks, stays null. The row
        // index is checked by at(), so a row that was not fetched throws.
        std::vector<Value> out(t.fields.size());
        for (size_t i = 0; i < t.fields.size(); ++i)
            for (size_t f = 0; f < p.fields.size(); ++f)
                if (t.fields[i].logged() && p.fields[f].name == t.fields[i].name)
                    out[i] = p.rows.at(index).at(f);
        return out;
    }
    // Works on its own copy of the row, so the same fetched row can serve as the before state and,
    // with one field replaced, as the after state.
    std::vector<Value> with(std::vector<Value> values, const char* field, Value v) const
    {
        values.at(size_t(t.fieldIndex(field))) = std::move(v);
        return values;
    }
};

// Finds the answer by table and recId and throws if there is none, so a change the server left
// unanswered cannot pass for a refusal. The reference points into the result given: callers that
// pass the temporary returned by updateData copy the row at once or use it within the same
// expression, and references into a named result must not be used after it is reassigned.
const data::RowResult& answer(const data::UpdateResult& result, const char* table, int recId)
{
    for (const auto& t : result)
        if (t.tableName == table)
            for (const auto& r : t.rows)
                if (r.recId == recId)
                    return r;
    throw std::runtime_error("no answer");
}

// Gives null both for a field the server returned as null and for one it did not return. Where the
// difference matters, the test also looks at r.values itself.
Value returned(const data::RowResult& r, const char* field)
{
    for (const auto& [name, v] : r.values)
        if (name == field)
            return v;
    return {};
}

// Computes the CRC-32 of the content independently of the server, so that the server's
// FileChecksum is compared with a value it had no part in. The empty string gives 0: the start
// value 0xFFFFFFFF passes the loop unchanged and is inverted at the end.
int64_t crcOf(const std::string& s)
{
    // The table is filled on the first call and kept. Entry 0 is zero even when filled, so entry
    // 1, which is not zero once computed, tells whether the work is done.
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            // Eight steps divide one byte by the reflected polynomial, lowest bit first. For i =
            // 0x80, seven plain shifts bring c to 1, and the eighth finds the low bit set and
            // leaves 0xEDB88320 as the entry.
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : s)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // The inversion is done in 32 unsigned bits and then widened, so a checksum with its top bit
    // set stays a positive number. Widening before the inversion would set the upper 32 bits as
    // well.
    return int64_t(~crc);
}

// Copies the string byte for byte, zero bytes included, for use as blob content.
std::vector<uint8_t> bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

} // namespace

// The session travels in the message itself, so neither helper takes it as an argument. The test
// covers a client that never logged in, a valid session and the same session after it expired.
TEST_F(DataTableServiceTest, TheSessionIsTheMessagesClientIdentifier)
{
    ServerClient anonymous(*server);
    EXPECT_THROW(table(anonymous, Products, request("ProductFeatures")), remoting::SessionNotFoundError);

    auto editor = editorOf(*server);
    EXPECT_FALSE(table(editor.client, Products, request("ProductFeatures")).rows.empty());
    editor.client.hook("/_test/expire", editor.session);
    EXPECT_THROW(table(editor.client, Products, request("ProductFeatures")), remoting::SessionNotFoundError);
    // Even a delta without any change is refused for an expired session, so the session is checked
    // whether or not there is something to store.
    EXPECT_THROW(updateData(editor.client, Products, {}), remoting::SessionNotFoundError);
}

TEST_F(DataTableServiceTest, ViewersReadButDoNotChange)
{
    auto viewer = viewerOf(*server);
    EXPECT_FALSE(table(viewer.client, Products, request("ProductAccessories", {{"ProductId", Value(12)}})).rows.empty());
    // Product 12 and accessory 21 both belong to the editors' manufacturer and are not linked, so
    // nothing but the viewer's rights stands in the way. The refusal is an exception for the whole
    // call and not an answer for the row.
    Delta links("ProductAccessories", ProductAccessoriesDefinition::Fields());
    links.insert(1, {{"ProductId", Value(12)}, {"AccessoryId", Value(21)}, {"Required", Value(false)}});
    EXPECT_THROW(updateData(viewer.client, Products, {links.t}), zrInsufficientPrivileges);
}

// Compares what an editor of manufacturer 2 and the administrator of company 1 get for identical
// requests. Rows of other manufacturers are left out silently where a table is filtered, but a
// request that names another manufacturer outright is refused.
TEST_F(DataTableServiceTest, OtherCompaniesSeeOnlyTheirManufacturersRows)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    // Documents of every product, as company 1 sees them.
    const std::vector<int> allDocuments = idsOf(table(admin.client, Documents, request("ProductDocuments")), "DocumentId");
    std::vector<Value> documentIds;
    for (int id : allDocuments)
        documentIds.push_back(Value(id));

    // The lists differ exactly by rows with a foreign product, at either end of a link: accessory
    // 30 is missing from product 12's accessories, and product 28 from the products with accessory
    // 16. A filter that looked at only one end would fail one of these two cases.
    const struct {
        const char* what;
        const char* service;
        data::RequestInfo request;
        const char* field;
        std::vector<int> editorSees;
        std::vector<int> adminSees;
    } cases[] = {
        {"accessories of 12", Products, request("ProductAccessories", {{"ProductId", Value(12)}}), "AccessoryId",
         {14, 16, 19}, {14, 16, 19, 30}},
        {"products with accessory 16", Products, request("AccessoryProducts", {{"AccessoryId", Value(16)}}),
         "ProductId", {12}, {12, 28}},
        {"feature values", Products, request("ProductFeatureValues"), "ProductId", {12, 13, 17, 26},
         {12, 13, 17, 26, 27, 28}},
        {"product documents", Documents, request("ProductDocuments"), "ProductId", {12, 13}, {12, 13, 28}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(table(editor.client, c.service, c.request), c.field), c.editorSees) << c.what;
        EXPECT_EQ(idsOf(table(admin.client, c.service, c.request), c.field), c.adminSees) << c.what;
    }

    // Asked for by id, another manufacturer's documents stay away.
    const auto seen = table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", documentIds}}));
    // The same ids are asked for by both users. The editor's reply is one row short, the document
    // linked to product 28, although the editor named its id explicitly.
    const auto all = table(admin.client, Documents, request("Documents2", {}, {{"DocumentId", documentIds}}));
    EXPECT_EQ(idsOf(all, "DocumentId"), allDocuments);
    EXPECT_EQ(seen.rows.size() + 1, all.rows.size());

    // Another manufacturer's report is refused outright.
    EXPECT_THROW(table(editor.client, Products, request("ReportManufacturerProducts", {{"ManufacturerId", Value(3)}})),
                 zrInsufficientPrivileges);
    // The administrator gets rows for the same request, which shows that manufacturer 3 has
    // products and that the refusal above was about rights, not about an empty report.
    EXPECT_FALSE(
        table(admin.client, Products, request("ReportManufacturerProducts", {{"ManufacturerId", Value(3)}})).rows.empty());
}

// Reads the whole report once as a baseline and then checks that where terms, an empty value list
// and a row limit each narrow it as asked.
TEST_F(DataTableServiceTest, ReportRowsFollowTheParameterAndTheWhereTerms)
{
    auto editor = editorOf(*server);
    const auto all = table(editor.client, Products, request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}}));
    // The later checks compare against this number, so the full report must be clearly larger than
    // the three rows of the limited request.
    ASSERT_GT(all.rows.size(), 20u);
    EXPECT_TRUE(all.schemaIncluded == false);

    // Products 22, 23 and 25 have no picture.
    const auto image = columnOf(all, "Image");
    const auto ids = columnOf(all, "ProductId");
    // The two columns come from the same packet, so index i is the same product in both. Image is
    // a flag in this report, not the picture itself.
    for (size_t i = 0; i < ids.size(); ++i) {
        const int id = ids[i].toInt32();
        EXPECT_EQ(image[i].toBool(), id != 22 && id != 23 && id != 25) << id;
    }
    for (const Value& v : columnOf(all, "CreateDate"))
        EXPECT_GT(v.toDateTime(), 40000.0);

    // Each term must shrink the report without emptying it, and every remaining row must hold one
    // of the term's values. The comparison is exact, so "00123" must come back as text with its
    // leading zeros. The assertion that rows exist keeps the inner loop from passing with nothing
    // to check.
    const struct {
        const char* what;
        data::WhereTerm term;
        const char* field;
    } cases[] = {
        {"no large description", {"LargeDescription", {Value("")}}, "LargeDescription"},
        {"order forms", {"OrderForms", {Value(true)}}, "OrderForms"},
        {"two part numbers", {"PartNumber", {Value("NW-HU100"), Value("00123")}}, "PartNumber"},
    };
    for (const auto& c : cases) {
        const auto some = table(editor.client, Products,
                                request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}}, {c.term}));
        ASSERT_FALSE(some.rows.empty()) << c.what;
        EXPECT_LT(some.rows.size(), all.rows.size()) << c.what;
        for (const Value& v : columnOf(some, c.field))
            EXPECT_TRUE(std::find(c.term.values.begin(), c.term.values.end(), v) != c.term.values.end()) << c.what;
    }
    // A term with no values matches no row. If it were treated as no condition, a client whose
    // list of ids came out empty would receive the whole table.
    const auto none = table(editor.client, Products,
                            request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}}, {{"ProductId", {}}}));
    EXPECT_TRUE(none.rows.empty());

    // maxRows cuts the rows but not the fields: three rows still come with the full field list.
    // The display label is checked here because the schema was asked for; the plain request above
    // comes without it.
    auto limited = request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}});
    limited.maxRows = 3;
    limited.includeSchema = true;
    const auto three = table(editor.client, Products, limited);
    EXPECT_EQ(three.rows.size(), 3u);
    EXPECT_EQ(three.fields.size(), size_t(ReportManufacturerProductsDefinition::FieldCount));
    EXPECT_EQ(three.fields[1].displayLabel, "Part Number");
}

// One update mixes a valid row with many invalid ones across five tables. These refusals concern
// the single row, so the valid link is stored all the same; a row changed by another editor
// meanwhile is treated differently and stops the entire update.
TEST_F(DataTableServiceTest, ChangesAreAppliedOrRefusedOneByOne)
{
    auto editor = editorOf(*server);
    Delta links("ProductAccessories", ProductAccessoriesDefinition::Fields());
    // Row 1 is the valid one. The others fail for one reason each: a foreign accessory (30), a
    // foreign product (27), a product that does not exist (9999), a missing key, and a key changed
    // from 14 to 19. Number 4 is left out here because that change is sent on its own further
    // down.
    links.insert(1, {{"ProductId", Value(13)}, {"AccessoryId", Value(21)}, {"Required", Value(true)}})
        .insert(2, {{"ProductId", Value(13)}, {"AccessoryId", Value(30)}, {"Required", Value(false)}})
        .insert(3, {{"ProductId", Value(27)}, {"AccessoryId", Value(1)}, {"Required", Value(false)}})
        .insert(5, {{"ProductId", Value(13)}, {"AccessoryId", Value(9999)}, {"Required", Value(false)}})
        .insert(6, {{"ProductId", Value(13)}, {"Required", Value(false)}})
        .update(7, {{"ProductId", Value(12)}, {"AccessoryId", Value(14)}, {"Required", Value(false)}},
                {{"ProductId", Value(12)}, {"AccessoryId", Value(19)}, {"Required", Value(false)}});
    // The second note has 751 characters, one more than the limit of 750, so the check fails if
    // the limit is off by one.
    Delta notes("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    notes.insert(1, {{"VehicleId", Value(999999)}, {"ProductId", Value(13)}, {"ApplicationNotes", Value("x")}})
        .insert(2, {{"VehicleId", Value(1)}, {"ProductId", Value(13)}, {"ApplicationNotes", Value(std::string(751, 'n'))}});
    Delta features("ProductFeatures", ProductFeaturesDefinition::Fields());
    // The stored feature is spelled "Bluetooth", so the first row is refused only if names are
    // compared without regard to letter case. The second name consists of blanks and counts as no
    // name.
    features.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("bluetooth")}})
        .insert(2, {{"ProductFeatureId", Value(-2)}, {"ProductFeature", Value("   ")}});
    Delta values("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
    values.insert(1, {{"ProductId", Value(13)}, {"ProductFeatureId", Value(9999)}, {"value", Value(true)}});
    // The report is made for reading. Its delta is well formed, and the refusal has to come as an
    // answer for the row, so that the other tables of the update are still dealt with.
    Delta report("ReportManufacturerProducts", ReportManufacturerProductsDefinition::Fields());
    report.update(1, {{"ProductId", Value(1)}, {"Universal", Value(false)}},
                  {{"ProductId", Value(1)}, {"Universal", Value(true)}});

    const auto result = updateData(editor.client, Products, {links.t, notes.t, features.t, values.t, report.t});
    const struct {
        const char* table;
        int recId;
        const char* message; // empty: applied
    } cases[] = {
        {"ProductAccessories", 1, ""},
        {"ProductAccessories", 2, "The product 30 belongs to another manufacturer; its accessory links cannot be changed"},
        {"ProductAccessories", 3, "The product 27 belongs to another manufacturer"},
        {"ProductAccessories", 5, "The product 9999 does not exist"},
        {"ProductAccessories", 6, "AccessoryId must have a value"},
        {"ProductAccessories", 7, "The key field AccessoryId cannot be changed"},
        {"ProductVehicleNotes", 1, "The vehicle 999999 does not exist"},
        {"ProductVehicleNotes", 2, "ApplicationNotes is longer than 750 characters"},
        {"ProductFeatures", 1, "The feature \"bluetooth\" already exists"},
        {"ProductFeatures", 2, "A feature needs a name"},
        {"ProductFeatureValues", 1, "The feature 9999 does not exist"},
        {"ReportManufacturerProducts", 1, "The table ReportManufacturerProducts cannot be changed"},
    };
    // An empty message stands for a row that must be applied. Searching for an empty string
    // succeeds at position 0, so for those rows the first check decides alone.
    for (const auto& c : cases) {
        const auto& r = answer(result, c.table, c.recId);
        EXPECT_EQ(r.applied, *c.message == 0) << c.table << " " << c.recId << ": " << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.table << " " << c.recId << ": " << r.message;
    }

    // Only the one good row is stored.
    const auto stored = table(editor.client, Products, request("ProductAccessories", {{"ProductId", Value(13)}}));
    // Accessories 15 and 17 were linked before the test; 21 comes from row 1. A refused row that
    // was stored after all would show up here as a further id.
    EXPECT_EQ(idsOf(stored, "AccessoryId"), (std::vector<int>{15, 17, 21}));

    // A link that is stored already (as if another editor added it since the
    // rows were read) stores nothing of its update; it goes alone here.
    Delta taken("ProductAccessories", ProductAccessoriesDefinition::Fields());
    // Product 13 already has accessory 15. The update holds nothing else because this kind of
    // refusal would take the other rows down with it, including the valid link of the first
    // update.
    taken.insert(4, {{"ProductId", Value(13)}, {"AccessoryId", Value(15)}, {"Required", Value(false)}});
    const auto refused = answer(updateData(editor.client, Products, {taken.t}), "ProductAccessories", 4);
    EXPECT_FALSE(refused.applied);
    EXPECT_EQ(refused.message,
              "The accessory NW-DK2002 of the product NW-HU700BT has been added by another user meanwhile");
    const auto report12 = table(editor.client, Products,
                                request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}},
                                        {{"ProductId", {Value(1)}}}));
    // Universal is still false, so the refused change to the report did not reach the product
    // behind it.
    EXPECT_FALSE(columnOf(report12, "Universal").at(0).toBool());
}

// One editor removes a link listed before another deleted the product at its
// other end: refused, the removal stayed pending and failed every later save.
TEST_F(DataTableServiceTest, ALinkToAProductDeletedMeanwhileCanBeRemoved)
{
    auto editor = editorOf(*server);
    // Stores a new product of manufacturer 2 and returns the id the server gave it. The id -1
    // marks the product as new, and the real one comes back through the last argument.
    auto addProduct = [&](const char* partNumber) {
        zrProduct13 product;
        product.setProductID(-1);
        product.setManufacturerID(2);
        product.setPartNumber(partNumber);
        int32_t id = -1;
        editor.products()->AddProduct8(editor.session, &product, nullptr, nullptr, id);
        return id;
    };
    const int32_t kit = addProduct("LINK-GONE-KIT");
    const int32_t radio = addProduct("LINK-GONE-RADIO");
    const int32_t amplifier = addProduct("LINK-GONE-AMP");
    Delta links("ProductAccessories", ProductAccessoriesDefinition::Fields());
    // The kit is the accessory of both other products, so deleting those two leaves the kit's own
    // list naming products that are gone.
    links.insert(1, {{"ProductId", Value(radio)}, {"AccessoryId", Value(kit)}, {"Required", Value(false)}})
        .insert(2, {{"ProductId", Value(amplifier)}, {"AccessoryId", Value(kit)}, {"Required", Value(false)}});
    auto result = updateData(editor.client, Products, {links.t});
    ASSERT_TRUE(answer(result, "ProductAccessories", 1).applied && answer(result, "ProductAccessories", 2).applied);

    editor.products()->DeleteProduct(editor.session, radio);
    editor.products()->DeleteProduct(editor.session, amplifier);
    // The kit's "Accessory To" list, loaded before: one row toggled, one removed.
    Delta stale("AccessoryProducts", AccessoryProductsDefinition::Fields());
    // AccessoryProducts shows the same links as ProductAccessories, seen from the accessory.
    // Changing a link needs its product to exist, so the toggle is refused; removing one does not,
    // so the removal is taken although the product is gone.
    stale.update(3, {{"ProductId", Value(radio)}, {"AccessoryId", Value(kit)}, {"Required", Value(false)}},
                 {{"ProductId", Value(radio)}, {"AccessoryId", Value(kit)}, {"Required", Value(true)}})
        .remove(4, {{"ProductId", Value(amplifier)}, {"AccessoryId", Value(kit)}, {"Required", Value(false)}});
    // Still not: a link naming another manufacturer's product.
    Delta foreign("ProductAccessories", ProductAccessoriesDefinition::Fields());
    // The leniency is for products that no longer exist. Product 30 exists and belongs to another
    // manufacturer, so removing a link to it stays refused.
    foreign.remove(5, {{"ProductId", Value(12)}, {"AccessoryId", Value(30)}, {"Required", Value(false)}});
    result = updateData(editor.client, Products, {stale.t, foreign.t});
    // The refusal of row 3 does not hold back row 4 of the same delta, so a missing product is
    // handled row by row.
    EXPECT_EQ(answer(result, "AccessoryProducts", 3).message, "The product " + std::to_string(radio) + " does not exist");
    EXPECT_TRUE(answer(result, "AccessoryProducts", 4).applied) << answer(result, "AccessoryProducts", 4).message;
    EXPECT_NE(answer(result, "ProductAccessories", 5).message.find("The product 30 belongs to another manufacturer"),
              std::string::npos);

    // The toggle is put right by removing the row, as the editor's message asks.
    Delta corrected("AccessoryProducts", AccessoryProductsDefinition::Fields());
    corrected.remove(6, {{"ProductId", Value(radio)}, {"AccessoryId", Value(kit)}, {"Required", Value(false)}});
    result = updateData(editor.client, Products, {corrected.t});
    EXPECT_TRUE(answer(result, "AccessoryProducts", 6).applied) << answer(result, "AccessoryProducts", 6).message;

    sqlite3* db = nullptr;
    // Looks into the server's database file directly, to count the stored links themselves and not
    // what the service chooses to return. The server has the file open at the same time, and the
    // busy timeout lets the test wait up to 5000 milliseconds for a lock instead of failing at
    // once.
    ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").string().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* q = nullptr;
    const std::string sql = "SELECT COUNT(*) FROM product_accessories WHERE accessory_id = " + std::to_string(kit);
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 0);
    sqlite3_finalize(q);
    sqlite3_stmt* other = nullptr;
    // The link from product 12 to the foreign accessory 30 must have survived the refused removal,
    // so exactly one row is expected.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM product_accessories WHERE product_id = 12 AND accessory_id = 30",
                                 -1, &other, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(other), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(other, 0), 1);
    sqlite3_finalize(other);
    sqlite3_close(db);
}

// The product's feature grid lets a listed feature be changed for another
// one; the change came as an update of the row's key and was refused, so
// the save failed until the row was removed and added again.
TEST_F(DataTableServiceTest, AProductsFeatureCanBeChangedForAnother)
{
    auto editor = editorOf(*server);
    // Reads the features of a product fresh from the server on each call, sorted and without
    // repeats, so the lists before and after a change can be compared directly.
    const auto featuresOf = [&](int product) {
        return idsOf(table(editor.client, Products,
                           request("ProductFeatureValues", {}, {{"ProductId", {Value(product)}}})),
                     "ProductFeatureId");
    };
    // The cases below depend on product 26 starting with exactly the features 2 and 3.
    ASSERT_EQ(featuresOf(26), (std::vector<int>{2, 3}));
    Delta values("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
    // The pairs are product and feature, which together are the key of the row. The value stays
    // true on both sides, so the key is the only thing that changes.
    const auto change = [&](int recId, std::pair<int, int> before, std::pair<int, int> after) {
        values.update(recId,
                      {{"ProductId", Value(before.first)}, {"ProductFeatureId", Value(before.second)},
                       {"value", Value(true)}},
                      {{"ProductId", Value(after.first)}, {"ProductFeatureId", Value(after.second)},
                       {"value", Value(true)}});
    };
    // The changes are carried out in order. The first turns 26's feature 2 into 5, and because of
    // that the second finds 5 already taken. The last is refused for the product half of the key:
    // a feature may be exchanged within a product, but a row may not move to another one.
    change(1, {26, 2}, {26, 5});
    change(2, {26, 3}, {26, 5});    // the product has it now
    change(3, {26, 3}, {26, 9999}); // no such feature
    change(4, {26, 3}, {12, 3});    // another product's row
    const auto result = updateData(editor.client, Products, {values.t});
    const struct {
        int recId;
        const char* message; // empty: applied
    } cases[] = {
        {1, ""},
        {2, "The product 26 already has the feature 5"},
        {3, "The feature 9999 does not exist"},
        {4, "The key field ProductId cannot be changed"},
    };
    for (const auto& c : cases) {
        const auto& r = answer(result, "ProductFeatureValues", c.recId);
        EXPECT_EQ(r.applied, *c.message == 0) << c.recId << ": " << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << c.recId << ": " << r.message;
    }
    // Of the original 2 and 3, the 2 became 5 and the 3 survived three refused changes.
    EXPECT_EQ(featuresOf(26), (std::vector<int>{3, 5}));
    // This list holds as long as the tests run in the order written: the test of the assigned keys
    // gives product 12 a further feature.
    EXPECT_EQ(featuresOf(12), (std::vector<int>{3}));

    // A row the product does not have (as if another editor removed it since
    // it was read) stores nothing of its update; it goes alone here.
    Delta gone("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
    // Product 26 does not have feature 4, so the before row matches nothing stored. The refusal
    // names the feature the client believed to be there, "Amplified", and not feature 6, which it
    // wanted instead.
    gone.update(5, {{"ProductId", Value(26)}, {"ProductFeatureId", Value(4)}, {"value", Value(true)}},
                {{"ProductId", Value(26)}, {"ProductFeatureId", Value(6)}, {"value", Value(true)}});
    const auto refused = answer(updateData(editor.client, Products, {gone.t}), "ProductFeatureValues", 5);
    EXPECT_FALSE(refused.applied);
    EXPECT_EQ(refused.message,
              "The feature \"Amplified\" of the product NW-HU900 has been deleted by another user since it was loaded");
    EXPECT_EQ(featuresOf(26), (std::vector<int>{3, 5}));
}

// Follows a document and a feature from a provisional key to a stored row. Negative ids stand for
// rows the server has yet to number; the answers carry the real ones, for the new row and for the
// rows that refer to it.
TEST_F(DataTableServiceTest, TheServerAssignsKeysAndKeepsItsOwnValues)
{
    auto editor = editorOf(*server);

    // A new document and its link, the link naming the provisional key and
    // sent first, as a master's changes are.
    const std::string content = "picture bytes";
    Delta links("ProductDocuments", ProductDocumentsDefinition::Fields());
    // The link refers to document -1, which comes later in the same request. The server therefore
    // has to connect the two across tables and regardless of their order.
    links.insert(1, {{"ProductId", Value(13)}, {"DocumentId", Value(-1)}, {"Order", Value(10)}});
    Delta docs("Documents2", Documents2Definition::Fields());
    // CreateDate and FileChecksum are sent with values that are plainly wrong. They must neither
    // be stored nor cause a refusal, as a client may send along whatever it holds.
    docs.insert(1, {{"DocumentId", Value(-1)},
                    {"DocumentTypeId", Value(4)},
                    {"DocumentName", Value("Side view")},
                    {"FileName", Value("side.jpg")},
                    {"Publish", Value(false)},
                    {"Universal", Value(false)},
                    {"CreateDate", Value::dateTime(1.0)},       // read-only: the server's own
                    {"FileChecksum", Value(int64_t(12345))},     // server-calculated
                    {"FileData", Value::blob(bytes(content))},
                    {"ProductImage", Value(true)}});
    auto result = updateData(editor.client, Documents, {links.t, docs.t});
    const auto& doc = answer(result, "Documents2", 1);
    ASSERT_TRUE(doc.applied) << doc.message;
    const int id = returned(doc, "DocumentId").toInt32();
    EXPECT_GT(id, 0);
    // The answer holds the checksum of the bytes sent and not the 12345 of the delta, and the
    // creation date is far above the 1.0 sent.
    EXPECT_EQ(returned(doc, "FileChecksum"), Value(int64_t(crcOf(content))));
    EXPECT_GT(returned(doc, "CreateDate").toDateTime(), 40000.0);
    const auto& link = answer(result, "ProductDocuments", 1);
    ASSERT_TRUE(link.applied) << link.message;
    // The client learns from the link's own answer that its -1 has become the document's id, so it
    // can correct both rows.
    EXPECT_EQ(returned(link, "DocumentId"), Value(id));

    const auto stored = table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(id)}}}));
    ASSERT_EQ(stored.rows.size(), 1u);
    EXPECT_EQ(columnOf(stored, "FileData").at(0), Value::blob(bytes(content)));
    // CreatedBy was not sent. The server fills it with the name the session logged in under.
    EXPECT_EQ(columnOf(stored, "CreatedBy").at(0), Value("editor"));
    EXPECT_EQ(columnOf(stored, "FileChecksum").at(0), Value(int64_t(crcOf(content))));
    // LocalFilePath must not appear among the fields of the reply at all, not even with an empty
    // value.
    EXPECT_TRUE(std::none_of(stored.fields.begin(), stored.fields.end(),
                             [](const data::FieldDef& f) { return f.name == "LocalFilePath"; }));

    // A new content gets a new checksum; an unlogged extra column is no bother.
    Delta change("Documents2", Documents2Definition::Fields());
    // The field is added before the row is built, so the row gets a cell for it and the widths
    // agree. The cell stays null.
    change.t.fields.push_back({.name = "SessionId", .type = data::FieldType::Guid, .flags = data::FieldFlag::NotLogged});
    change.update(2, {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}, {"FileData", Value::blob(bytes(content))}},
                  {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}, {"DocumentName", Value("Renamed")},
                   {"Publish", Value(false)}, {"Universal", Value(false)}, {"FileData", Value::blob(bytes("other"))}});
    result = updateData(editor.client, Documents, {change.t});
    ASSERT_TRUE(answer(result, "Documents2", 2).applied) << answer(result, "Documents2", 2).message;
    // The checksum follows the new content, so it is calculated on an update as well as on an
    // insert.
    EXPECT_EQ(returned(answer(result, "Documents2", 2), "FileChecksum"), Value(int64_t(crcOf("other"))));

    // The document goes only after its link, which a single delta may do.
    Delta alone("Documents2", Documents2Definition::Fields());
    // This delta is sent twice unchanged. Alone it is refused because product 13 still shows the
    // document; after the link's removal in the same request it succeeds.
    alone.remove(3, {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}});
    result = updateData(editor.client, Documents, {alone.t});
    EXPECT_EQ(answer(result, "Documents2", 3).message, "The document " + std::to_string(id) +
                                                            " is still linked to the product 13");
    Delta unlink("ProductDocuments", ProductDocumentsDefinition::Fields());
    unlink.remove(4, {{"ProductId", Value(13)}, {"DocumentId", Value(id)}});
    // The link's removal stands first. That the document can then be deleted shows that the check
    // for remaining links sees the effect of earlier changes in the request.
    result = updateData(editor.client, Documents, {unlink.t, alone.t});
    EXPECT_TRUE(answer(result, "ProductDocuments", 4).applied);
    EXPECT_TRUE(answer(result, "Documents2", 3).applied) << answer(result, "Documents2", 3).message;
    EXPECT_TRUE(table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(id)}}})).rows.empty());

    // A new feature and a value naming it by its provisional key.
    Delta features("ProductFeatures", ProductFeaturesDefinition::Fields());
    features.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Backlit Buttons")}});
    Delta values("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
    values.insert(1, {{"ProductId", Value(12)}, {"ProductFeatureId", Value(-1)}, {"value", Value(true)}});
    // The value names feature -1 and is sent before the table that creates it, the same
    // arrangement as the link and the document above.
    result = updateData(editor.client, Products, {values.t, features.t});
    const Value featureId = returned(answer(result, "ProductFeatures", 1), "ProductFeatureId");
    ASSERT_GT(featureId.toInt32(), 0);
    EXPECT_TRUE(answer(result, "ProductFeatureValues", 1).applied);
    EXPECT_EQ(returned(answer(result, "ProductFeatureValues", 1), "ProductFeatureId"), featureId);
}

// A picture removed from one product, whose document another product also
// shows: the link goes and the document stays for the other; a removal the
// server refused would come back at every later save of the product.
TEST_F(DataTableServiceTest, APictureOtherProductsShowIsRemovedFromOneProductOnly)
{
    // A new picture of product 12, and its removal as the editor sends it:
    // the link with the document cascaded.
    const auto addPicture = [](ServerClient& client, int recId, const char* name, const char* file, int order) {
        // Creates a picture whose content is simply its name, and links it to product 12 in the
        // same request through the provisional key -1. Callers read the real id from the answer
        // for Documents2.
        Delta docs("Documents2", Documents2Definition::Fields());
        docs.insert(recId, {{"DocumentId", Value(-1)},
                            {"DocumentTypeId", Value(4)},
                            {"DocumentName", Value(name)},
                            {"FileName", Value(file)},
                            {"Publish", Value(false)},
                            {"Universal", Value(false)},
                            {"FileData", Value::blob(bytes(name))}});
        Delta link("ProductDocuments", ProductDocumentsDefinition::Fields());
        link.insert(recId, {{"ProductId", Value(12)}, {"DocumentId", Value(-1)}, {"Order", Value(order)}});
        return updateData(client, Documents, {link.t, docs.t});
    };
    const auto removePicture = [](ServerClient& client, int recId, int documentId) {
        // Both removals carry the same recId, which is no clash because answers are looked up by
        // table and recId together.
        Delta unlink("ProductDocuments", ProductDocumentsDefinition::Fields());
        unlink.remove(recId, {{"ProductId", Value(12)}, {"DocumentId", Value(documentId)}});
        Delta gone("Documents2", Documents2Definition::Fields());
        gone.remove(recId, {{"DocumentId", Value(documentId)}, {"DocumentTypeId", Value(4)}});
        return updateData(client, Documents, {unlink.t, gone.t});
    };

    auto editor = editorOf(*server);
    auto result = addPicture(editor.client, 1, "Shared view", "shared.jpg", 20);
    ASSERT_TRUE(answer(result, "Documents2", 1).applied) << answer(result, "Documents2", 1).message;
    const int id = returned(answer(result, "Documents2", 1), "DocumentId").toInt32();
    Delta second("ProductDocuments", ProductDocumentsDefinition::Fields());
    // From here on products 12 and 13 show the same document, the situation the test is about.
    second.insert(2, {{"ProductId", Value(13)}, {"DocumentId", Value(id)}, {"Order", Value(20)}});
    result = updateData(editor.client, Documents, {second.t});
    ASSERT_TRUE(answer(result, "ProductDocuments", 2).applied) << answer(result, "ProductDocuments", 2).message;

    // Asks the server again on each call and keeps repeated products in the list, so a link stored
    // twice would show up.
    const auto linkedTo = [&] {
        std::vector<int> products;
        for (const Value& v : columnOf(table(editor.client, Documents,
                                             request("ProductDocuments", {}, {{"DocumentId", {Value(id)}}})),
                                       "ProductId"))
            products.push_back(v.toInt32());
        std::sort(products.begin(), products.end());
        return products;
    };
    ASSERT_EQ(linkedTo(), (std::vector<int>{12, 13}));

    // The picture removed from 12; sent again (another editor removed the
    // link meanwhile), it is taken too.
    for (int recId : {3, 4}) {
        // On the second pass the link is already gone, and the request still has to be answered
        // with applied for both rows. The document's removal also counts as applied although the
        // document stays, as product 13 still shows it.
        result = removePicture(editor.client, recId, id);
        EXPECT_TRUE(answer(result, "ProductDocuments", recId).applied);
        EXPECT_TRUE(answer(result, "Documents2", recId).applied) << answer(result, "Documents2", recId).message;
        EXPECT_EQ(linkedTo(), (std::vector<int>{13})) << recId;
        EXPECT_EQ(table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(id)}}})).rows.size(),
                  1u)
            << recId;
    }

    // The document alone, its link to 13 left in place, is still refused.
    Delta alone("Documents2", Documents2Definition::Fields());
    // Without a link removal beside it, the request is to delete the document itself and is
    // refused. The tolerance above is tied to taking the document off a product in the same
    // request.
    alone.remove(5, {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}});
    result = updateData(editor.client, Documents, {alone.t});
    EXPECT_EQ(answer(result, "Documents2", 5).message,
              "The document " + std::to_string(id) + " is still linked to the product 13");

    // Removed from the last product that shows it, the document goes.
    Delta last("ProductDocuments", ProductDocumentsDefinition::Fields());
    last.remove(6, {{"ProductId", Value(13)}, {"DocumentId", Value(id)}});
    // The delta refused a moment ago now succeeds, because the removal of the last link comes with
    // it.
    result = updateData(editor.client, Documents, {last.t, alone.t});
    EXPECT_TRUE(answer(result, "Documents2", 5).applied) << answer(result, "Documents2", 5).message;
    EXPECT_TRUE(table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(id)}}})).rows.empty());

    // Another manufacturer's document shown by the editor's product: taken
    // off the product, it stays its owner's.
    auto admin = adminOf(*server);
    // The administrator adds the picture to product 12, so a product of the editor shows a
    // document the editor does not own.
    result = addPicture(admin.client, 7, "Their view", "theirs.jpg", 30);
    ASSERT_TRUE(answer(result, "ProductDocuments", 7).applied) << answer(result, "ProductDocuments", 7).message;
    const int their = returned(answer(result, "Documents2", 7), "DocumentId").toInt32();
    result = removePicture(editor.client, 8, their);
    EXPECT_TRUE(answer(result, "ProductDocuments", 8).applied);
    EXPECT_TRUE(answer(result, "Documents2", 8).applied) << answer(result, "Documents2", 8).message;
    // The document must still exist for its owner while the query below finds no link to it. An
    // applied answer for the document's row therefore does not prove that the document was
    // deleted.
    EXPECT_EQ(table(admin.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(their)}}})).rows.size(),
              1u);
    EXPECT_TRUE(table(admin.client, Documents, request("ProductDocuments", {}, {{"DocumentId", {Value(their)}}}))
                    .rows.empty());
}

// Removing a feature and adding its name again (say, in other letters) in
// one save: the removal makes room for the name, unless it is refused.
TEST_F(DataTableServiceTest, AFeatureRemovedAndAddedAgainInOneSaveIsRenamed)
{
    auto editor = editorOf(*server);
    Delta features("ProductFeatures", ProductFeaturesDefinition::Fields());
    // Row 2 differs from the removed name in one letter's case, so it can be added only if the
    // removal before it already counts. Rows 3 and 4 are the same pair with a removal that is
    // refused, and the insert then has to fail on the name still in use.
    features.remove(1, {{"ProductFeatureId", Value(5)}, {"ProductFeature", Value("Weatherproof")}})
        .insert(2, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("WeatherProof")}})
        // Used by another manufacturer's product: stays, so its name stays taken.
        .remove(3, {{"ProductFeatureId", Value(6)}, {"ProductFeature", Value("Remote Control")}})
        .insert(4, {{"ProductFeatureId", Value(-2)}, {"ProductFeature", Value("remote control")}});
    const auto result = updateData(editor.client, Products, {features.t});
    EXPECT_TRUE(answer(result, "ProductFeatures", 1).applied) << answer(result, "ProductFeatures", 1).message;
    EXPECT_TRUE(answer(result, "ProductFeatures", 2).applied) << answer(result, "ProductFeatures", 2).message;
    EXPECT_FALSE(answer(result, "ProductFeatures", 3).applied);
    EXPECT_EQ(answer(result, "ProductFeatures", 4).message, "The feature \"remote control\" already exists");

    std::vector<std::string> names;
    for (const Value& v : columnOf(table(editor.client, Products, request("ProductFeatures")), "ProductFeature"))
        names.push_back(v.toString());
    // The count is exact to the letter, so it separates the new spelling "WeatherProof" from the
    // old one. The first pair shows that the name was replaced, the second that it was left as it
    // was.
    for (const char* name : {"WeatherProof", "Remote Control"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    for (const char* name : {"Weatherproof", "remote control"})
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name;
}

// An editor that still lists a removed feature must not give its products
// the feature added after it.
TEST_F(DataTableServiceTest, AFeatureNameIsTakenWhateverTheLetterCaseOfItsAccents)
{
    auto editor = editorOf(*server);
    // Windows-1252 on the wire: "Étanche" first, then the same in other letter cases.
    Delta first("ProductFeatures", ProductFeaturesDefinition::Fields());
    // In Windows-1252 the byte C9 is É and E9 is é. The escape ends at the letter t because that
    // is not a hexadecimal digit; before a letter from a to f the literal would have to be split.
    first.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("\xC9tanche")}});
    auto result = updateData(editor.client, Products, {first.t});
    ASSERT_TRUE(answer(result, "ProductFeatures", 1).applied) << answer(result, "ProductFeatures", 1).message;
    // The three spellings change the accented letter, the plain letters, and both. A comparison
    // that folds only ASCII letters would catch the second and let the first and third through.
    const char* again[] = {"\xE9tanche", "\xC9TANCHE", "\xE9TANCHE"};
    for (const char* name : again) {
        Delta twin("ProductFeatures", ProductFeaturesDefinition::Fields());
        twin.insert(2, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value(name)}});
        const auto refused = answer(updateData(editor.client, Products, {twin.t}), "ProductFeatures", 2);
        EXPECT_FALSE(refused.applied) << name;
        // The message repeats the name as the client sent it, in its own letter case and encoding,
        // and not the spelling that is stored.
        EXPECT_EQ(refused.message, "The feature \"" + std::string(name) + "\" already exists") << name;
    }
}

// Checks that a feature id is not used again once its row is gone, so that a client with an old
// list cannot refer to a different feature by accident.
TEST_F(DataTableServiceTest, ARemovedFeaturesIdIsNotGivenToTheNextOne)
{
    auto editor = editorOf(*server);
    Delta add("ProductFeatures", ProductFeaturesDefinition::Fields());
    add.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Short Lived")}});
    auto result = updateData(editor.client, Products, {add.t});
    ASSERT_TRUE(answer(result, "ProductFeatures", 1).applied) << answer(result, "ProductFeatures", 1).message;
    const int removed = returned(answer(result, "ProductFeatures", 1), "ProductFeatureId").toInt32();

    Delta drop("ProductFeatures", ProductFeaturesDefinition::Fields());
    drop.remove(2, {{"ProductFeatureId", Value(removed)}, {"ProductFeature", Value("Short Lived")}});
    ASSERT_TRUE(answer(updateData(editor.client, Products, {drop.t}), "ProductFeatures", 2).applied);

    Delta next("ProductFeatures", ProductFeaturesDefinition::Fields());
    next.insert(3, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Successor")}});
    result = updateData(editor.client, Products, {next.t});
    ASSERT_TRUE(answer(result, "ProductFeatures", 3).applied) << answer(result, "ProductFeatures", 3).message;
    // Greater, not merely different, is required. Numbering by the highest stored id plus one
    // would fail here: if the removed feature had been 11 and the highest remaining is 10, the
    // next one would be 11 again.
    EXPECT_GT(returned(answer(result, "ProductFeatures", 3), "ProductFeatureId").toInt32(), removed);

    // Likewise for a feature stored before the highest id was kept.
    const int successor = returned(answer(result, "ProductFeatures", 3), "ProductFeatureId").toInt32();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").string().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        // Removing this entry puts the database into the state of one that has no record of the
        // highest id, so the server has to fall back on the rows it finds.
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM meta WHERE key = 'product-features-last-id'", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    Delta dropSuccessor("ProductFeatures", ProductFeaturesDefinition::Fields());
    // The feature with the highest id is removed and a new one added in the same request. The
    // fallback must therefore take the highest id before the removal takes effect, or the new
    // feature would inherit it.
    dropSuccessor.remove(4, {{"ProductFeatureId", Value(successor)}, {"ProductFeature", Value("Successor")}})
        .insert(5, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Third")}});
    result = updateData(editor.client, Products, {dropSuccessor.t});
    ASSERT_TRUE(answer(result, "ProductFeatures", 5).applied) << answer(result, "ProductFeatures", 5).message;
    EXPECT_GT(returned(answer(result, "ProductFeatures", 5), "ProductFeatureId").toInt32(), successor);

    // A value naming the removed id is refused, not stored as the successor.
    Delta stale("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
    stale.insert(1, {{"ProductId", Value(12)}, {"ProductFeatureId", Value(removed)}, {"value", Value(true)}});
    result = updateData(editor.client, Products, {stale.t});
    EXPECT_FALSE(answer(result, "ProductFeatureValues", 1).applied);
}

// An editor that still lists a removed picture must not reach, by its id,
// the next document stored: neither a picture of the images page nor a
// product's own picture.
TEST_F(DataTableServiceTest, ARemovedDocumentsIdIsNotGivenToTheNextOne)
{
    auto editor = editorOf(*server);
    // Uses -recId as the provisional id and returns the id from the answer. It checks with EXPECT
    // and not ASSERT because a gtest assertion that ends the function cannot be used in one that
    // returns a value.
    const auto addDocument = [&](int recId, const std::string& name) {
        Delta docs("Documents2", Documents2Definition::Fields());
        docs.insert(recId, {{"DocumentId", Value(-recId)},
                            {"DocumentTypeId", Value(4)},
                            {"DocumentName", Value(name)},
                            {"FileName", Value(name + ".jpg")},
                            {"Publish", Value(false)},
                            {"Universal", Value(false)},
                            {"FileData", Value::blob(bytes(name))}});
        const auto result = updateData(editor.client, Documents, {docs.t});
        const auto& r = answer(result, "Documents2", recId);
        EXPECT_TRUE(r.applied) << r.message;
        return returned(r, "DocumentId").toInt32();
    };
    const auto removeDocument = [&](int recId, int id) {
        Delta gone("Documents2", Documents2Definition::Fields());
        gone.remove(recId, {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}});
        EXPECT_TRUE(answer(updateData(editor.client, Documents, {gone.t}), "Documents2", recId).applied);
    };
    const auto bytesOf = [&](int id) {
        std::unique_ptr<remoting::BinaryStream> stream;
        if (!editor.documents()->GetDocumentById(editor.session, id, stream))
            return std::string("<none>");
        return stream ? stream->toString() : std::string("<absent>");
    };

    const int removed = addDocument(1, "Front view");
    removeDocument(2, removed);
    const int next = addDocument(3, "Rear view");
    EXPECT_GT(next, removed);
    // The old id has to lead nowhere. Were it given out again, this call would return the bytes of
    // "Rear view".
    EXPECT_EQ(bytesOf(removed), "<none>");

    // A rename from a list read before the removal changes nothing else.
    Delta stale("Documents2", Documents2Definition::Fields());
    stale.update(4, {{"DocumentId", Value(removed)}, {"DocumentTypeId", Value(4)}},
                 {{"DocumentId", Value(removed)},
                  {"DocumentTypeId", Value(4)},
                  {"DocumentName", Value("Front view, cropped")},
                  {"Publish", Value(false)},
                  {"Universal", Value(false)},
                  {"FileData", Value::blob(bytes("Front view"))}});
    // The update carries a complete after row, so it would be stored if the id were taken for a
    // new or a reused one. It must be refused, and the next document must keep its content.
    EXPECT_FALSE(answer(updateData(editor.client, Documents, {stale.t}), "Documents2", 4).applied);
    EXPECT_EQ(bytesOf(next), "Rear view");

    // A product's picture removed by a save leaves its id behind too.
    auto product = std::make_unique<zrProduct13>();
    product->setProductID(-1);
    product->setManufacturerID(2);
    product->setPartNumber("DOC-ID-1");
    const std::string jpeg = "\xff\xd8\xff\xe0 picture";
    // The stream is built from pointer and length, so the binary bytes at the start, those of a
    // JPEG file, are passed on as they are.
    const remoting::BinaryStream picture(jpeg.data(), jpeg.size());
    int32_t productId = -1;
    editor.products()->AddProduct8(editor.session, product.get(), &picture, nullptr, productId);
    int pictureId = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").string().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* q = nullptr;
        // The product call does not return the id of the picture's document, so the test looks it
        // up by the file name, which is the product's id with ".jpg". Without a match pictureId
        // stays 0 and the assertion below fails.
        const std::string sql = "SELECT id FROM documents WHERE file_name = '" + std::to_string(productId) + ".jpg'";
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK);
        if (sqlite3_step(q) == SQLITE_ROW)
            pictureId = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }
    ASSERT_GT(pictureId, next);
    EXPECT_EQ(bytesOf(pictureId), jpeg);
    std::unique_ptr<zrProduct10> stored;
    // The stored product is read back and copied into the type the save call takes, so the save
    // changes nothing but the picture.
    editor.products()->GetProduct2(editor.session, productId, stored);
    zrProduct13 save;
    save.Assign(stored.get());
    // An empty stream as the picture removes it, as the last check of this test shows.
    const remoting::BinaryStream none;
    editor.products()->SetProduct8(editor.session, &save, &none, nullptr);
    const int after = addDocument(5, "Top view");
    // The picture was removed through the product service and the new document is added through
    // the data tables, so both ways must respect the same record of used ids.
    EXPECT_GT(after, pictureId);
    EXPECT_EQ(bytesOf(pictureId), "<none>");
}

// A field missing from the delta's field list is different from a field sent as null: the server
// cannot know what the client holds in it. Inserts and updates with such a gap are refused by name
// of the field, while a removal gets by with the key.
TEST_F(DataTableServiceTest, AChangeWhoseDeltaLeavesOutAFieldIsRefused)
{
    auto editor = editorOf(*server);
    const std::string content = "picture bytes";
    Delta docs("Documents2", Documents2Definition::Fields());
    docs.insert(1, {{"DocumentId", Value(-1)},
                    {"DocumentTypeId", Value(4)},
                    {"DocumentName", Value("Side view")},
                    {"Publish", Value(false)},
                    {"Universal", Value(false)},
                    {"FileData", Value::blob(bytes(content))}});
    auto result = updateData(editor.client, Documents, {docs.t});
    ASSERT_TRUE(answer(result, "Documents2", 1).applied) << answer(result, "Documents2", 1).message;
    const int id = returned(answer(result, "Documents2", 1), "DocumentId").toInt32();

    // Fields a delta does not list were taken as empty: a document renamed
    // without its file failed with "The change could not be stored".
    Delta rename("Documents2", Documents2Definition::Fields());
    // The field is erased before update() builds the rows, so the delta is consistent in itself
    // and merely lacks the column. Erasing it afterwards would leave rows wider than the field
    // list.
    std::erase_if(rename.t.fields, [](const data::FieldDef& f) { return f.name == "FileData"; });
    rename.update(2, {{"DocumentId", Value(id)}, {"DocumentName", Value("Side view")}},
                  {{"DocumentId", Value(id)}, {"DocumentTypeId", Value(4)}, {"DocumentName", Value("Renamed")},
                   {"Publish", Value(false)}, {"Universal", Value(false)}});
    Delta added("Documents2", Documents2Definition::Fields());
    std::erase_if(added.t.fields, [](const data::FieldDef& f) { return f.name == "DocumentName"; });
    added.insert(3, {{"DocumentId", Value(-3)}, {"DocumentTypeId", Value(4)}, {"Publish", Value(false)},
                     {"Universal", Value(false)}});
    // The deltas are passed as pointers to avoid copying them, and each goes in a request of its
    // own, so one refusal cannot influence the other.
    for (const auto& [delta, recId, field] : {std::tuple{&rename, 2, "FileData"}, std::tuple{&added, 3, "DocumentName"}}) {
        result = updateData(editor.client, Documents, {delta->t});
        const auto& r = answer(result, "Documents2", recId);
        EXPECT_FALSE(r.applied);
        EXPECT_EQ(r.message, std::string("The delta of Documents2 carries no field ") + field);
    }
    const auto stored = table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {Value(id)}}}));
    ASSERT_EQ(stored.rows.size(), 1u);
    // Content and name are both as first stored, so the refused rename did not change part of the
    // row.
    EXPECT_EQ(columnOf(stored, "FileData").at(0), Value::blob(bytes(content)));
    EXPECT_EQ(columnOf(stored, "DocumentName").at(0), Value("Side view"));

    // A note changed without its text kept the vehicle and lost the text.
    const auto notes = table(editor.client, Products, request("ProductVehicleNotes", {{"ProductId", Value(12)}}));
    ASSERT_FALSE(notes.rows.empty());
    const Value vehicle = columnOf(notes, "VehicleId").at(0);
    const Value text = columnOf(notes, "ApplicationNotes").at(0);
    ASSERT_FALSE(text.toString().empty());
    Delta note("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    std::erase_if(note.t.fields, [](const data::FieldDef& f) { return f.name == "ApplicationNotes"; });
    // The note's vehicle and product are the same before and after, and the text is in neither.
    // Taken at face value this would be an update that changes nothing, yet it must be refused and
    // the text must survive.
    note.update(5, {{"VehicleId", vehicle}, {"ProductId", Value(12)}}, {{"VehicleId", vehicle}, {"ProductId", Value(12)}});
    result = updateData(editor.client, Products, {note.t});
    EXPECT_EQ(answer(result, "ProductVehicleNotes", 5).message,
              "The delta of ProductVehicleNotes carries no field ApplicationNotes");
    EXPECT_EQ(columnOf(table(editor.client, Products, request("ProductVehicleNotes", {{"ProductId", Value(12)}})),
                       "ApplicationNotes")
                  .at(0),
              text);

    // A removal needs only the key.
    Delta gone("Documents2", {});
    // The field list is reduced to the first field of the definition, the document's id. The
    // change is pushed directly with rows of one cell each, matching that list.
    gone.t.fields = {Documents2Definition::Fields()[0]};
    gone.t.changes.push_back({4, data::ChangeStatus::Delete, {Value(id)}, {Value()}});
    result = updateData(editor.client, Documents, {gone.t});
    EXPECT_TRUE(answer(result, "Documents2", 4).applied) << answer(result, "Documents2", 4).message;
}

// Tries the four ways an editor could touch another manufacturer's picture: change it, delete it,
// link it to an own product, and unlink it from its owner's product.
TEST_F(DataTableServiceTest, OtherManufacturersDocumentsCannotBeChangedOrLinked)
{
    auto editor = editorOf(*server);
    auto admin = adminOf(*server);
    const auto kestrel = table(admin.client, Documents, request("ProductDocuments", {}, {{"ProductId", {Value(28)}}}));
    ASSERT_EQ(kestrel.rows.size(), 1u);
    const Value id = columnOf(kestrel, "DocumentId").at(0);

    Delta docs("Documents2", Documents2Definition::Fields());
    docs.update(1, {{"DocumentId", id}, {"DocumentTypeId", Value(4)}},
                {{"DocumentId", id},
                 {"DocumentTypeId", Value(4)},
                 {"DocumentName", Value("mine now")},
                 {"Publish", Value(true)},
                 {"Universal", Value(false)}});
    docs.remove(2, {{"DocumentId", id}, {"DocumentTypeId", Value(4)}});
    Delta links("ProductDocuments", ProductDocumentsDefinition::Fields());
    // Product 13 is the editor's own, so the refusal has to come from the document's side. In the
    // next row it is the product that is foreign, and the message names the product instead.
    links.insert(3, {{"ProductId", Value(13)}, {"DocumentId", id}, {"Order", Value(0)}});
    links.remove(4, {{"ProductId", Value(28)}, {"DocumentId", id}});
    const auto result = updateData(editor.client, Documents, {docs.t, links.t});
    const std::string other = "The document " + std::to_string(id.toInt32()) + " belongs to another manufacturer";
    EXPECT_EQ(answer(result, "Documents2", 1).message, other);
    EXPECT_EQ(answer(result, "Documents2", 2).message, other);
    EXPECT_EQ(answer(result, "ProductDocuments", 3).message, other);
    EXPECT_NE(answer(result, "ProductDocuments", 4).message.find("The product 28 belongs to another manufacturer"),
              std::string::npos);
    // The link of product 28 is counted through the administrator, as the editor would not be
    // shown it in any case.
    EXPECT_EQ(table(admin.client, Documents, request("ProductDocuments", {}, {{"ProductId", {Value(28)}}})).rows.size(),
              1u);
}

TEST_F(DataTableServiceTest, MalformedOrHostileRequestsAreRefusedWhole)
{
    auto editor = editorOf(*server);
    // 5001 values are one more than a where term may have.
    std::vector<Value> many;
    for (int i = 0; i < 5001; ++i)
        many.push_back(Value(i));
    // Each message is a part the fault text must contain. The cases cover unknown tables, a table
    // of the other service, field names that may not be searched, including one holding SQL,
    // unknown and missing parameters, and a value of the wrong type. The empty message in the last
    // case accepts any wording.
    const struct {
        const char* service;
        data::RequestInfo request;
        const char* message;
    } cases[] = {
        {Products, request("Users"), "The table \"Users\" is not served by zrProductDAServices"},
        {Products, request("Documents2"), "is not served by zrProductDAServices"},
        {Products, request("ProductFeatures", {}, {{"ProductFeatureId; DROP TABLE products", {Value(1)}}}),
         "cannot be searched by"},
        {Documents, request("Documents2", {}, {{"LocalFilePath", {Value("x")}}}), "cannot be searched by"},
        {Documents, request("Documents2", {}, {{"FileData", {Value("x")}}}), "cannot be searched by"},
        {Products, request("ProductFeatures", {{"Evil", Value(1)}}), "has no parameter \"Evil\""},
        {Products, request("ProductAccessories"), "needs the parameter ProductId"},
        {Products, request("ProductFeatures", {}, {{"ProductFeatureId", many}}), "more than 5000 values"},
        {Products, request("ProductFeatures", {}, {{"ProductFeatureId", {Value("one")}}}), ""},
    };
    // A catch is used here because EXPECT_THROW would check the type but not the text. ADD_FAILURE
    // records the failure and lets the loop go on to the next case.
    for (const auto& c : cases) {
        try {
            table(editor.client, c.service, c.request);
            ADD_FAILURE() << "no fault for " << c.message;
        } catch (const remoting::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The two names differ only in letter case and count as the same table, which one call may not
    // ask for twice.
    EXPECT_THROW(getData(editor.client, Products, {request("ProductFeatures"), request("productfeatures")}),
                 remoting::Exception);

    // Names that do not match the requests, and requests that are no stream.
    TDataAbstractService_Proxy proxy(editor.client.message, editor.client.channel, Products);
    zrStringArray names;
    names.Add("ProductFeatures");
    // The stream is valid, but it describes ProductAccessories while the name list says
    // ProductFeatures.
    const remoting::BinaryStream accessories(data::encodeRequests({request("ProductAccessories", {{"ProductId", Value(12)}})}));
    EXPECT_THROW(proxy.GetData(&names, &accessories), remoting::Exception);
    const remoting::BinaryStream garbage(std::vector<uint8_t>{'Z', 'R', 'D', 'T', 1, 2, 9});
    EXPECT_THROW(proxy.GetData(&names, &garbage), remoting::Exception);
    // Names alone ask for whole tables.
    EXPECT_FALSE(data::decodeTables(proxy.GetData(&names, nullptr)->bytes()).at(0).rows.empty());

    Delta twice("ProductFeatures", ProductFeaturesDefinition::Fields());
    // Two changes of one table share the recId 1, so their answers could not be told apart. The
    // request is refused as a whole.
    twice.insert(1, {{"ProductFeature", Value("A")}}).insert(1, {{"ProductFeature", Value("B")}});
    EXPECT_THROW(updateData(editor.client, Products, {twice.t}), remoting::Exception);
    // More changes than one request may carry (20,000 by default).
    Delta tooMany("ProductFeatures", ProductFeaturesDefinition::Fields());
    // The recIds are all different, so the number of changes, 20001 against the 20000 accepted, is
    // the reason for the refusal.
    for (int i = 0; i < 20001; ++i)
        tooMany.insert(i + 1, {{"ProductFeature", Value("Z")}});
    try {
        updateData(editor.client, Products, {tooMany.t});
        ADD_FAILURE() << "no fault for too many changes";
    } catch (const remoting::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("accepts 20000 at a time"), std::string::npos) << e.what();
    }
    Delta elsewhere("Users", ProductFeaturesDefinition::Fields());
    EXPECT_THROW(updateData(editor.client, Products, {elsewhere.t}), remoting::Exception);

    // Everything is still there.
    EXPECT_FALSE(
        table(editor.client, Products, request("ReportManufacturerProducts", {{"ManufacturerId", Value(2)}})).rows.empty());
    // A, B and Z are the names used in the refused deltas. That none is stored shows that those
    // requests were refused before a single row was written.
    EXPECT_EQ(table(editor.client, Products,
                    request("ProductFeatures", {}, {{"ProductFeature", {Value("A"), Value("B"), Value("Z")}}}))
                  .rows.size(),
              0u);
}

// Terms are combined with and, the values within one term with or. Null is a value like the others
// here and matches rows in which the field is null.
TEST_F(DataTableServiceTest, WhereTermsMatchAnyOfTheirValuesIncludingNull)
{
    auto editor = editorOf(*server);
    const auto links = table(editor.client, Documents, request("ProductDocuments", {}, {{"ProductId", {Value(12)}}}));
    std::vector<Value> ids = columnOf(links, "DocumentId");
    ASSERT_EQ(ids.size(), 2u);
    // Both documents have no category, so null or 7 keeps the two of them, while 7 alone leaves
    // none. A plain SQL IN list would lose them, since null is not equal to anything there.
    const auto docs = table(editor.client, Documents,
                            request("Documents2", {}, {{"DocumentId", ids}, {"CategoryId", {Value(), Value(7)}}}));
    EXPECT_EQ(docs.rows.size(), 2u); // the demo pictures have no category
    const auto none = table(editor.client, Documents,
                            request("Documents2", {}, {{"DocumentId", ids}, {"CategoryId", {Value(7)}}}));
    EXPECT_TRUE(none.rows.empty());
}

// ---------------------------------------------------------------------------
// Two editors at the same rows. A change carries the row as its editor read
// it; the second editor's change to a row the first had changed or deleted
// meanwhile was stored over it and answered "applied".

namespace {

// The largest size_t, which cannot be the index of a row. It must be checked before use, since
// rows[NoRow] has no bounds check.
constexpr size_t NoRow = size_t(-1);

// Unlike columnOf, this throws for an unknown field even when the packet has no rows.
size_t fieldAt(const data::TablePacket& p, const char* field)
{
    for (size_t f = 0; f < p.fields.size(); ++f)
        if (p.fields[f].name == field)
            return f;
    throw std::runtime_error(std::string("no field ") + field);
}

using Key = std::vector<std::pair<const char*, Value>>;

// Returns the first row in which all parts of the key match. The key may be shorter than the
// table's own where the request has already narrowed the rows, such as a vehicle alone among the
// notes of one product.
size_t rowWith(const data::TablePacket& p, const Key& key)
{
    for (size_t r = 0; r < p.rows.size(); ++r) {
        bool match = true;
        for (const auto& [field, v] : key)
            match = match && p.rows[r].at(fieldAt(p, field)) == v;
        if (match)
            return r;
    }
    return NoRow;
}

} // namespace

// Runs the same exchange over several tables: both editors start from one reading of a row, the
// first save is stored, and the second must be refused with a message that names the row and with
// the values now stored.
TEST_F(DataTableServiceTest, TheSecondOfTwoEditorsChangingARowIsRefusedAndGetsTheStoredRow)
{
    // Both sessions belong to the same login. The second is still told of another user, so the
    // conflict is found by comparing the row and not by comparing user names.
    auto first = editorOf(*server);
    auto second = editorOf(*server);

    // A feature and a picture of product 13 of this test's own.
    Delta feature("ProductFeatures", ProductFeaturesDefinition::Fields());
    feature.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Stale Rename")}});
    auto result = updateData(first.client, Products, {feature.t});
    const Value featureId = returned(answer(result, "ProductFeatures", 1), "ProductFeatureId");
    ASSERT_GT(featureId.toInt32(), 0) << answer(result, "ProductFeatures", 1).message;
    Delta doc("Documents2", Documents2Definition::Fields());
    doc.insert(1, {{"DocumentId", Value(-1)},
                   {"DocumentTypeId", Value(4)},
                   {"DocumentName", Value("Dash kit")},
                   {"FileName", Value("kit.jpg")},
                   {"Publish", Value(false)},
                   {"Universal", Value(false)},
                   {"FileData", Value::blob(bytes("kit"))}});
    Delta link("ProductDocuments", ProductDocumentsDefinition::Fields());
    link.insert(1, {{"ProductId", Value(13)}, {"DocumentId", Value(-1)}, {"Order", Value(50)}});
    result = updateData(first.client, Documents, {link.t, doc.t});
    const Value documentId = returned(answer(result, "Documents2", 1), "DocumentId");
    ASSERT_GT(documentId.toInt32(), 0) << answer(result, "Documents2", 1).message;
    const std::string document = std::to_string(documentId.toInt32());

    // Three of the cases take one note each from this list, so that a note changed or deleted in
    // one case is not needed by another.
    const auto notes = table(first.client, Products, request("ProductVehicleNotes", {{"ProductId", Value(16)}}));
    ASSERT_GE(notes.rows.size(), 3u);
    const auto vehicle = [&](size_t i) { return columnOf(notes, "VehicleId").at(i); };
    const auto noteOf = [&](size_t i) {
        return "The note of the product NW-WH5501 for " + vehicleNameOf(notes, i);
    };

    // Describes what one editor does to the row. The two null meanings are separate: without a
    // field the row is deleted, and with a field but no value the Boolean read from the row is
    // reversed.
    struct Edit {
        const char* field; // nullptr: the row is deleted
        Value value;       // null: a Boolean turned over
    };
    const Edit deleted{nullptr, {}};
    // The field definition is kept as a function pointer, so that the loop can build fresh deltas
    // of the right shape for any of the tables. The key finds the row again in each new reading.
    const struct {
        const char* what;
        const char* service;
        const char* table;
        data::FieldList (*fields)();
        data::RequestInfo read;
        Key key;
        Edit first, second;
        std::string refusal;
    } cases[] = {
        {"a note both change", Products, "ProductVehicleNotes", &ProductVehicleNotesDefinition::Fields,
         request("ProductVehicleNotes", {{"ProductId", Value(16)}}), {{"VehicleId", vehicle(0)}},
         {"ApplicationNotes", Value("The first editor's")}, {"ApplicationNotes", Value("The second editor's")},
         noteOf(0) + " has been changed by another user since it was loaded"},
        {"a note changed after the other deleted it", Products, "ProductVehicleNotes",
         &ProductVehicleNotesDefinition::Fields, request("ProductVehicleNotes", {{"ProductId", Value(16)}}),
         {{"VehicleId", vehicle(1)}}, deleted, {"ApplicationNotes", Value("The second editor's")},
         noteOf(1) + " has been deleted by another user since it was loaded"},
        {"a note deleted after the other changed it", Products, "ProductVehicleNotes",
         &ProductVehicleNotesDefinition::Fields, request("ProductVehicleNotes", {{"ProductId", Value(16)}}),
         {{"VehicleId", vehicle(2)}}, {"ApplicationNotes", Value("The first editor's")}, deleted,
         noteOf(2) + " has been changed by another user"},
        // Both ask for the same value; the second still read the old one.
        {"an accessory made required by both", Products, "ProductAccessories", &ProductAccessoriesDefinition::Fields,
         request("ProductAccessories", {{"ProductId", Value(12)}}), {{"AccessoryId", Value(19)}},
         {"Required", {}}, {"Required", {}}, "The accessory NW-AA40 of the product NW-HU100 has been changed by another user"},
        {"a product's feature turned over by both", Products, "ProductFeatureValues",
         &ProductFeatureValuesDefinition::Fields, request("ProductFeatureValues", {}, {{"ProductId", {Value(13)}}}),
         {{"ProductFeatureId", Value(1)}}, {"value", {}}, {"value", {}},
         "The feature \"Bluetooth\" of the product NW-HU700BT has been changed by another user"},
        {"a feature renamed by both", Products, "ProductFeatures", &ProductFeaturesDefinition::Fields,
         request("ProductFeatures"), {{"ProductFeatureId", featureId}}, {"ProductFeature", Value("Stale Rename A")},
         {"ProductFeature", Value("Stale Rename B")},
         "The feature \"Stale Rename\" has been changed by another user"},
        {"a picture moved by both", Documents, "ProductDocuments", &ProductDocumentsDefinition::Fields,
         request("ProductDocuments", {}, {{"ProductId", {Value(13)}}}), {{"DocumentId", documentId}},
         {"Order", Value(70)}, {"Order", Value(90)},
         "The document " + document + " of the product NW-HU700BT has been changed by another user"},
        {"a picture renamed by both", Documents, "Documents2", &Documents2Definition::Fields,
         request("Documents2", {}, {{"DocumentId", {documentId}}}), {{"DocumentId", documentId}},
         {"DocumentName", Value("Dash kit, front")}, {"DocumentName", Value("Dash kit, side")},
         "The document " + document + " has been changed by another user"},
    };
    // Counts on over all cases, so no two changes in this test share a recId.
    int recId = 10;
    for (const auto& c : cases) {
        // Both read the row before either saves.
        const auto read = table(first.client, c.service, c.read);
        const size_t at = rowWith(read, c.key);
        ASSERT_NE(at, NoRow) << c.what;
        // This delta is never sent. It supplies the field layout for read() and for looking up
        // positions.
        const Delta shape(c.table, c.fields());
        // The second editor's change is built from this same row after the first has saved, which
        // makes it stale.
        const std::vector<Value> row = shape.read(read, at);
        // The Boolean is reversed from the row as read, not as stored now. With false read by
        // both, both ask for true, and the second must still be refused although its wish is
        // already met.
        const auto valueOf = [&](const Edit& edit) {
            if (!edit.field || !edit.value.isNull())
                return edit.value;
            return Value(!row.at(size_t(shape.t.fieldIndex(edit.field))).toBool());
        };
        // Builds the change from the row as read, sends it alone and returns the answer. The
        // return type makes it a copy, which is needed because the result that answer() points
        // into is gone once the lambda ends.
        const auto send = [&](CatalogueSession& editor, const Edit& edit) {
            Delta d(c.table, c.fields());
            ++recId;
            if (edit.field)
                d.change(recId, data::ChangeStatus::Update, row, d.with(row, edit.field, valueOf(edit)));
            else
                d.change(recId, data::ChangeStatus::Delete, row, std::vector<Value>(row.size()));
            return answer(updateData(editor.client, c.service, {d.t}), c.table, recId);
        };
        const Value firstValue = valueOf(c.first);
        const data::RowResult one = send(first, c.first);
        ASSERT_TRUE(one.applied) << c.what << ": " << one.message;
        const data::RowResult two = send(second, c.second);
        EXPECT_FALSE(two.applied) << c.what;
        EXPECT_NE(two.message.find(c.refusal), std::string::npos) << c.what << ": " << two.message;

        // Stored is what the first wrote, and the refusal brings it along.
        const auto now = table(first.client, c.service, c.read);
        const size_t stored = rowWith(now, c.key);
        // Checked first because returned() gives null for a missing value, and the comparisons
        // below would then report odd differences instead of an answer without values.
        ASSERT_FALSE(two.values.empty()) << c.what;
        if (c.first.field) {
            ASSERT_NE(stored, NoRow) << c.what;
            EXPECT_EQ(now.rows[stored].at(fieldAt(now, c.first.field)), firstValue) << c.what;
            // The refusal has to carry the complete stored row, field by field, so that the client
            // can show it without fetching the table again.
            for (size_t f = 0; f < now.fields.size(); ++f)
                EXPECT_EQ(returned(two, now.fields[f].name.c_str()), now.rows[stored][f])
                    << c.what << ": " << now.fields[f].name;
        } else {
            EXPECT_EQ(stored, NoRow) << c.what;
            // For a deleted row the key fields come back as null. As returned() also gives null
            // for a field that is missing, the count below makes sure that the key fields are
            // really there and that nothing else is.
            for (const auto& [field, v] : c.key)
                EXPECT_TRUE(returned(two, field).isNull()) << c.what << ": " << field;
            // The list is kept in a variable because begin and end must come from the same object;
            // two calls of c.fields() would give iterators into two different lists.
            const data::FieldList fields = c.fields();
            EXPECT_EQ(two.values.size(), size_t(std::count_if(fields.begin(), fields.end(), [](const auto& f) {
                          return f.has(data::FieldFlag::Key);
                      })))
                << c.what;
        }
    }
}

// The counterpart for inserts: both editors saw no row under the key and both add one. The second
// must be refused and receive the first one's value, not overwrite it.
TEST_F(DataTableServiceTest, AnInsertUnderAKeyAnotherEditorStoredMeanwhileIsRefused)
{
    auto first = editorOf(*server);
    auto second = editorOf(*server);
    const auto notes12 = table(first.client, Products, request("ProductVehicleNotes", {{"ProductId", Value(12)}}));
    // Taken from product 12's notes, so the vehicle surely exists. The first case adds a note for
    // it to product 13.
    const Value vehicle = columnOf(notes12, "VehicleId").at(0);
    const struct {
        const char* what;
        const char* table;
        data::FieldList (*fields)();
        data::RequestInfo read;
        Key key;
        const char* field;
        Value firstValue, secondValue;
        std::string refusal;
    } cases[] = {
        {"a note", "ProductVehicleNotes", &ProductVehicleNotesDefinition::Fields,
         request("ProductVehicleNotes", {{"ProductId", Value(13)}}), {{"VehicleId", vehicle}, {"ProductId", Value(13)}},
         "ApplicationNotes", Value("The first editor's"), Value("The second editor's"),
         "The note of the product NW-HU700BT for " + vehicleNameOf(notes12, 0) +
             " has been added by another user meanwhile"},
        {"an accessory", "ProductAccessories", &ProductAccessoriesDefinition::Fields,
         request("ProductAccessories", {{"ProductId", Value(17)}}),
         {{"ProductId", Value(17)}, {"AccessoryId", Value(21)}},
         "Required", Value(true), Value(false), "The accessory NW-TW1 of the product NW-WH5502 has been added by another user"},
        {"a product's feature", "ProductFeatureValues", &ProductFeatureValuesDefinition::Fields,
         request("ProductFeatureValues", {}, {{"ProductId", {Value(17)}}}),
         {{"ProductId", Value(17)}, {"ProductFeatureId", Value(2)}}, "value", Value(true), Value(false),
         "The feature \"Touch Screen\" of the product NW-WH5502 has been added by another user"},
    };
    for (const auto& c : cases) {
        // Fills in the key fields and the one value under test and leaves the rest null. The
        // before row is empty, which tells the server that the editor knew of no such row.
        const auto insert = [&](CatalogueSession& editor, const Value& v) {
            Delta d(c.table, c.fields());
            std::vector<Value> row(d.t.fields.size());
            for (const auto& [field, key] : c.key)
                row.at(size_t(d.t.fieldIndex(field))) = key;
            d.change(1, data::ChangeStatus::Insert, std::vector<Value>(row.size()), d.with(row, c.field, v));
            return answer(updateData(editor.client, Products, {d.t}), c.table, 1);
        };
        // If an earlier test had already stored this key, the first insert would be refused too,
        // so the starting point is asserted.
        ASSERT_EQ(rowWith(table(first.client, Products, c.read), c.key), NoRow) << c.what;
        const auto one = insert(first, c.firstValue);
        ASSERT_TRUE(one.applied) << c.what << ": " << one.message;
        const auto two = insert(second, c.secondValue);
        EXPECT_FALSE(two.applied) << c.what;
        EXPECT_NE(two.message.find(c.refusal), std::string::npos) << c.what << ": " << two.message;
        // The two editors send different values in each case, so this tells whose row is stored
        // and whose value the refusal reports.
        EXPECT_EQ(returned(two, c.field), c.firstValue) << c.what;
        const auto now = table(first.client, Products, c.read);
        const size_t stored = rowWith(now, c.key);
        ASSERT_NE(stored, NoRow) << c.what;
        EXPECT_EQ(now.rows[stored].at(fieldAt(now, c.field)), c.firstValue) << c.what;
    }
}

// One change of an update was made to a row changed meanwhile: the others
// of the same update were decided on what the editor saw, and were stored
// while the one was refused.
TEST_F(DataTableServiceTest, AnUpdateWithOneRowChangedMeanwhileStoresNothing)
{
    auto first = editorOf(*server);
    auto second = editorOf(*server);
    const auto notesRequest = request("ProductVehicleNotes", {{"ProductId", Value(12)}});
    const auto notes = table(second.client, Products, notesRequest);
    ASSERT_GE(notes.rows.size(), 2u);
    Delta shape("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    // Both rows are read before the first editor saves. Row 0 becomes stale through that save,
    // while row 1 stays as it was read.
    const std::vector<Value> row0 = shape.read(notes, 0), row1 = shape.read(notes, 1);

    Delta meanwhile("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    meanwhile.change(1, data::ChangeStatus::Update, row0, shape.with(row0, "ApplicationNotes", Value("Meanwhile")));
    ASSERT_TRUE(answer(updateData(first.client, Products, {meanwhile.t}), "ProductVehicleNotes", 1).applied);

    // The second editor's save: the stale note, another note, a new feature
    // with a value naming it, a new accessory link.
    const auto save = [&](bool withStale) {
        // Builds the same update with or without the stale note. Everything else is identical in
        // both calls, so the outcome can differ only because of that one row.
        Delta changed("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
        if (withStale)
            changed.change(1, data::ChangeStatus::Update, row0, shape.with(row0, "ApplicationNotes", Value("Mine")));
        changed.change(2, data::ChangeStatus::Update, row1, shape.with(row1, "ApplicationNotes", Value("Also mine")));
        Delta features("ProductFeatures", ProductFeaturesDefinition::Fields());
        features.insert(1, {{"ProductFeatureId", Value(-1)}, {"ProductFeature", Value("Stored With The Rest")}});
        Delta values("ProductFeatureValues", ProductFeatureValuesDefinition::Fields());
        // The value depends on the feature added beside it through the provisional id -1. If the
        // feature is not stored, the value must not be either.
        values.insert(1, {{"ProductId", Value(26)}, {"ProductFeatureId", Value(-1)}, {"value", Value(true)}});
        Delta links("ProductAccessories", ProductAccessoriesDefinition::Fields());
        links.insert(1, {{"ProductId", Value(26)}, {"AccessoryId", Value(21)}, {"Required", Value(false)}});
        return updateData(second.client, Products, {changed.t, features.t, values.t, links.t});
    };
    const auto others = {std::pair{"ProductVehicleNotes", 2}, std::pair{"ProductFeatures", 1},
                         std::pair{"ProductFeatureValues", 1}, std::pair{"ProductAccessories", 1}};
    auto result = save(true);
    // The reference points into result and is valid only until save(false) replaces it below.
    const auto& stale = answer(result, "ProductVehicleNotes", 1);
    EXPECT_FALSE(stale.applied);
    EXPECT_NE(stale.message.find("has been changed by another user"), std::string::npos) << stale.message;
    EXPECT_EQ(returned(stale, "ApplicationNotes"), Value("Meanwhile"));
    // These rows are valid in themselves, so they get a message of their own that explains why
    // they were held back. They must also return no values, as an id given out for a feature that
    // was not stored would mislead the client.
    for (const auto& [name, recId] : others) {
        const auto& r = answer(result, name, recId);
        EXPECT_FALSE(r.applied) << name;
        EXPECT_EQ(r.message, "Not stored, as another change sent with it was made to a row that another user "
                             "changed meanwhile")
            << name;
        EXPECT_TRUE(r.values.empty()) << name << ": no key was given out";
    }
    const auto stored = table(second.client, Products, notesRequest);
    // Note 0 has the first editor's text and note 1 the one it had before the save. Both are
    // compared by position, on the same request as the first reading.
    EXPECT_EQ(columnOf(stored, "ApplicationNotes").at(0), Value("Meanwhile"));
    EXPECT_EQ(columnOf(stored, "ApplicationNotes").at(1), columnOf(notes, "ApplicationNotes").at(1));
    for (const Value& name : columnOf(table(second.client, Products, request("ProductFeatures")), "ProductFeature"))
        EXPECT_NE(name, Value("Stored With The Rest"));
    // Product 26 had no accessories before, so an empty list shows that the new link was not
    // stored either.
    EXPECT_EQ(idsOf(table(second.client, Products, request("ProductAccessories", {{"ProductId", Value(26)}})),
                    "AccessoryId"),
              std::vector<int>{});

    // Without the stale note, the rest goes through as it was.
    result = save(false);
    for (const auto& [name, recId] : others)
        EXPECT_TRUE(answer(result, name, recId).applied) << name << ": " << answer(result, name, recId).message;
    EXPECT_EQ(columnOf(table(second.client, Products, notesRequest), "ApplicationNotes").at(1), Value("Also mine"));
}

// The values a client holds after its own saves are what the server
// compares the next change with: no refusal comes from the server's own
// storing (a null text kept empty, dates to the second).
TEST_F(DataTableServiceTest, ARowAsTheServerAnsweredItIsNotTakenForChangedByAnother)
{
    auto editor = editorOf(*server);
    auto other = editorOf(*server);
    const auto notes12 = table(editor.client, Products, request("ProductVehicleNotes", {{"ProductId", Value(12)}}));
    const Value vehicle = columnOf(notes12, "VehicleId").at(1);

    // A note added without a text: the answer says it is stored empty.
    Delta shape("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    // ApplicationNotes is not named and therefore sent as null.
    std::vector<Value> note = shape.row({{"VehicleId", vehicle}, {"ProductId", Value(17)}});
    Delta add("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    add.change(1, data::ChangeStatus::Insert, std::vector<Value>(note.size()), note);
    auto result = updateData(editor.client, Products, {add.t});
    ASSERT_TRUE(answer(result, "ProductVehicleNotes", 1).applied) << answer(result, "ProductVehicleNotes", 1).message;
    // The stored text is the empty string, not the null that was sent, and the answer says so. The
    // client takes this over into its row, as a later change is compared with what is stored.
    EXPECT_EQ(returned(answer(result, "ProductVehicleNotes", 1), "ApplicationNotes"), Value(""));
    note = shape.with(note, "ApplicationNotes", Value(""));

    // Another editor writes the note; the first one's text, sent over the
    // empty note it holds, is refused.
    Delta theirs("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    theirs.change(2, data::ChangeStatus::Update, note, shape.with(note, "ApplicationNotes", Value("Theirs")));
    ASSERT_TRUE(answer(updateData(other.client, Products, {theirs.t}), "ProductVehicleNotes", 2).applied);
    Delta mine("ProductVehicleNotes", ProductVehicleNotesDefinition::Fields());
    // The before row still has the empty text while "Theirs" is stored by now. An empty text must
    // count as a value to compare; if it were passed over as unknown, the other editor's note
    // would be overwritten.
    mine.change(3, data::ChangeStatus::Update, note, shape.with(note, "ApplicationNotes", Value("Mine")));
    result = updateData(editor.client, Products, {mine.t});
    EXPECT_FALSE(answer(result, "ProductVehicleNotes", 3).applied);

    // A document changed twice, each time over the values the server
    // answered; a date read back a fraction of a second off is the same.
    Delta doc("Documents2", Documents2Definition::Fields());
    doc.insert(1, {{"DocumentId", Value(-1)},
                   {"DocumentTypeId", Value(4)},
                   {"DocumentName", Value("Twice")},
                   {"FileName", Value("twice.jpg")},
                   {"Publish", Value(false)},
                   {"Universal", Value(false)},
                   {"FileData", Value::blob(bytes("twice"))}});
    result = updateData(editor.client, Documents, {doc.t});
    ASSERT_TRUE(answer(result, "Documents2", 1).applied) << answer(result, "Documents2", 1).message;
    const Value id = returned(answer(result, "Documents2", 1), "DocumentId");
    const auto read = table(editor.client, Documents, request("Documents2", {}, {{"DocumentId", {id}}}));
    // This stands for the row a client keeps in memory. It is read from the server once and
    // afterwards brought up to date only from the answers.
    std::vector<Value> held = doc.read(read, 0);
    for (const char* name : {"Renamed once", "Renamed twice"}) {
        Delta rename("Documents2", Documents2Definition::Fields());
        // Dates are counted in days, so 0.3 / 86400 is three tenths of a second. The shifted date
        // goes into the before row and must still be taken for the stored one, or the client's own
        // save would be refused as a conflict.
        const double updated = held.at(size_t(rename.t.fieldIndex("UpdateDate"))).toDateTime();
        held = rename.with(held, "UpdateDate", Value::dateTime(updated + 0.3 / 86400));
        rename.change(2, data::ChangeStatus::Update, held, rename.with(held, "DocumentName", Value(name)));
        result = updateData(editor.client, Documents, {rename.t});
        const auto& r = answer(result, "Documents2", 2);
        ASSERT_TRUE(r.applied) << name << ": " << r.message;
        held = rename.with(held, "DocumentName", Value(name));
        // Takes over what the server changed while saving. Without this the second rename would
        // start from the values before the first and look like a change by somebody else. Values
        // for fields the delta does not carry have a negative index and are skipped.
        for (const auto& [field, v] : r.values)
            if (rename.t.fieldIndex(field) >= 0)
                held = rename.with(held, field.c_str(), v);
    }
}
