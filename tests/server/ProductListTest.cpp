// The manufacturer's product list as the server reads it, a batch of products
// at a time, in process over a database made for the test: whatever the
// batch size, the list is the one read in a single batch.
#include "core/ReadHelpers.h"
#include "core/Server.h"
#include "services/ProductLists.h"
#include "library/AllServices.h"

#include "zrProducts_Intf.h"

#include "remoting/EncodedArray.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Listed is the manufacturer whose list the tests read. Other exists so that rows of a second
// manufacturer can lie between its products, with the same part numbers, and must not turn up in
// the list.
constexpr int Listed = 951, Other = 952;
// SetUp stores categories for Boats, Trucks and Empty, but not for 24, which the fixture only
// refers to. Empty gets a category row and no product, so its list has to come out empty rather
// than fail.
constexpr int Boats = 9501, Trucks = 9502, Empty = 9503, Uncategorized = 24;

// Each test gets its own folder, server and database file. Rows are written straight into the
// tables through `db`, a connection of the test's own beside the server's, and the list functions
// are then called on that same connection, so no request or session is involved.
struct ProductListTest : testing::Test {
    std::filesystem::path folder;
    std::unique_ptr<server::Server> server;
    std::unique_ptr<server::Database> db;

    void SetUp() override
    {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/product-list-test-XXXXXX";
        folder = mkdtemp(pattern);
        server::ServerConfig config;
        config.envelopePassword = "product-list-test";
        config.databasePath = (folder / "catalogue.db").string();
        server = std::make_unique<server::Server>(config);
        server::registerServices(*server);
        server->open();
        // Opened after the server: the inserts below need the tables, and nothing in this fixture
        // creates them.
        db = std::make_unique<server::Database>(config.databasePath);
        for (int m : {Listed, Other})
            db->prepare("INSERT INTO manufacturers(id, name) VALUES (?, ?)")
                .bind(1, m)
                .bind(2, "Maker " + std::to_string(m))
                .run();
        for (int c : {Boats, Trucks, Empty})
            db->prepare("INSERT INTO categories(id, name) VALUES (?, ?)")
                .bind(1, c)
                .bind(2, "Category " + std::to_string(c))
                .run();
    }
    void TearDown() override
    {
        // Both holders of the database file let go of it before the folder is removed, the test's
        // own connection first.
        db.reset();
        server.reset();
        // With an error code, remove_all reports a failure instead of throwing, so a folder that
        // can't be removed does not fail a test that passed.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Stores a product and its link to the given category. The two dates are the same fixed text
    // for all products, so they can't influence the order of a list.
    void product(int id, const std::string& partNumber, int category = Uncategorized, int manufacturer = Listed,
                 bool deleted = false)
    {
        db->prepare("INSERT INTO products(id, manufacturer_id, category_id, part_number, created, updated, deleted) "
                    "VALUES (?, ?, ?, ?, '2024-01-01 00:00:00', '2024-01-01 00:00:00', ?)")
            .bind(1, id)
            .bind(2, manufacturer)
            .bind(3, category)
            .bind(4, partNumber)
            .bind(5, deleted)
            .run();
        // The category is stored twice, as the product's own column and as a link row. The links
        // are what a category's list follows: 900040 has 24 in its column and is expected in the
        // Boats list through its extra link alone.
        alsoIn(id, category);
    }
    // A size, a specification and an attribute value, each told apart by `n`.
    void children(int id, int n)
    {
        db->prepare("INSERT INTO product_sizes(product_id, size_type, size, depth) VALUES (?, 'Speaker', ?, ?)")
            .bind(1, id)
            .bind(2, std::to_string(n) + " in")
            .bind(3, n / 2.0)
            .run();
        // Specifications come by their order, not by when they were stored.
        db->prepare("INSERT INTO product_specs(product_id, spec, sort_order) VALUES (?, ?, ?)")
            .bind(1, id)
            .bind(2, "spec " + std::to_string(n))
            .bind(3, 100 - n)
            .run();
        // With n = 7 this is attribute 507 with "value 7", beside a size of "7 in" with depth 3.5
        // and a specification of order 93.
        db->prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value) VALUES (?, ?, ?)")
            .bind(1, id)
            .bind(2, 500 + n)
            .bind(3, "value " + std::to_string(n))
            .run();
    }
    // The database assigns the ids of specifications, so expected texts look them up instead of
    // fixing a number. "none" can't equal a printed id, so a missing row shows as a difference.
    std::string specId(int productId, const std::string& spec)
    {
        auto q = db->prepare("SELECT id FROM product_specs WHERE product_id = ? AND spec = ?");
        q.bind(1, productId).bind(2, spec);
        return q.step() ? std::to_string(q.integer(0)) : "none";
    }
    // Adds one more category link. The product's own category column stays as it is.
    void alsoIn(int id, int category)
    {
        db->prepare("INSERT INTO product_categories(product_id, category_id) VALUES (?, ?)")
            .bind(1, id)
            .bind(2, category)
            .run();
    }
};

// Each product of the list with its child rows, as one line.
std::vector<std::string> lines(const zrProduct13Array& list)
{
    // Turning the records into text lets two lists be compared with one EXPECT_EQ and makes a
    // failure readable. Child rows are written in the order the record holds them, so a changed
    // order counts as a difference, not just a missing row.
    std::vector<std::string> out;
    for (const zrProduct13* p : list) {
        std::string line = std::to_string(p->ProductID()) + " " + p->PartNumber() + " |";
        // std::to_string prints a double with six decimals, which is why a depth of 3.5 appears as
        // 3.500000 in the expected lines.
        for (const auto* s : *p->Sizes())
            line += " size " + s->SizeType() + "/" + s->Size() + "/" + std::to_string(s->Depth());
        for (int c : p->CategoryIds()->values())
            line += " in " + std::to_string(c);
        for (const auto* s : *p->Specs())
            line += " spec " + std::to_string(s->ProductSpecId()) + "/" + s->ProductSpec() + "/" +
                    std::to_string(s->Order());
        for (const auto* v : *p->AttributeValues())
            line += " value " + std::to_string(v->AttributeId()) + "/" + v->AttributeValue();
        out.push_back(line);
    }
    return out;
}

// The encoded list's bytes, in order.
std::string bytesOf(const remoting::EncodedArray& list)
{
    // The encoded list hands out its bytes in pieces. Joined, two lists can be compared whatever
    // the places where their pieces end.
    std::string out;
    list.pieces([&](const uint8_t* data, size_t n) { out.append(reinterpret_cast<const char*>(data), n); });
    return out;
}

std::vector<int> ids(const zrProduct13Array& list)
{
    std::vector<int> out;
    for (const zrProduct13* p : list)
        out.push_back(p->ProductID());
    return out;
}

} // namespace

// Batch edges fall between products with the same part number, next to
// products without child rows, deleted ones and another manufacturer's.
TEST_F(ProductListTest, EveryBatchSizeReadsTheSameList)
{
    // Ids from 900000 on, clear of the demo catalogue's.
    server::Transaction tx(*db);
    product(900010, "B", Boats);
    product(900040, "B");
    product(900020, "B", Trucks);
    product(900030, "B");
    product(900007, "A");
    product(900008, "A", Uncategorized, Other);
    product(900009, "B", Uncategorized, Other);
    // Deleted, yet in Boats and given child rows below: neither the product nor its children may
    // show up or shift those of its neighbours.
    product(900050, "C", Boats, Listed, true);
    product(900060, "C");
    product(900061, "b", Boats); // after every capital
    product(900062, "C");
    product(900070, "\xc3\x89tui");  // "Étui": after every ASCII letter
    product(900005, "D", Trucks);
    alsoIn(900040, Boats);
    alsoIn(900062, Boats);
    alsoIn(900070, Trucks);
    // Several children for some, none for 30, 60 and 61.
    for (int id : {10, 40, 20, 7, 8, 9, 50, 62, 70, 5})
        children(900000 + id, id % 13);
    // A second set for three products. The first set used n below 13 and this one uses 20 and
    // more, so the two never coincide: 900040 has 1 and 40 % 7 + 20 = 25. Their specification
    // orders are 99 and 75, so the one stored later is listed first.
    for (int id : {40, 62, 5})
        children(900000 + id, id % 7 + 20);
    // Together with n = 10 from above, this gives 900010 the orders 90 and 70, which the expected
    // line further down relies on.
    children(900010, 30);
    tx.commit();

    const auto shifted = [](std::vector<int> ids) {
        for (int& id : ids)
            id += 900000;
        return ids;
    };
    // By part number first and by id within the same one: the four B's run 10, 20, 30, 40 although
    // they were stored as 10, 40, 20, 30, and 5 comes after 62 because D follows C. Lower-case "b"
    // (61) comes after D, and the accented one (70) last.
    const std::vector<int> all = shifted({7, 10, 20, 30, 40, 60, 62, 5, 61, 70});
    // A category of -1 asks for all of them. In Boats, 10 and 61 are there by their own category,
    // 40 and 62 only by an added link, and the deleted 50 is missing.
    const struct {
        int category;
        std::vector<int> ids;
    } cases[] = {
        {-1, all},
        {Boats, shifted({10, 40, 62, 61})},
        {Trucks, shifted({20, 5, 70})},
        {Empty, {}},
    };
    for (const auto& c : cases) {
        // A batch of 1000 holds the whole list. It is checked against the written-out ids first,
        // so that the smaller batches are compared with a list already known to be right.
        const auto whole = server::readManufacturerProducts(*db, Listed, c.category, 1000);
        EXPECT_EQ(ids(*whole), c.ids) << "category " << c.category;
        // The full list has ten products: 9 leaves a single one for the last batch, 10 fills one
        // batch exactly, and 11 is never filled. With 1, there is a batch edge after each product.
        for (size_t batch : {1, 2, 3, 4, 5, 9, 10, 11}) {
            const auto list = server::readManufacturerProducts(*db, Listed, c.category, batch);
            EXPECT_EQ(lines(*list), lines(*whole)) << "category " << c.category << ", " << batch << " at a time";
        }
    }
    // The single batch's child rows, each table's in its own order.
    const auto whole = server::readManufacturerProducts(*db, Listed, -1, 1000);
    // An assertion, because the lines below are taken by index.
    ASSERT_EQ(lines(*whole).size(), all.size());
    EXPECT_EQ(lines(*whole)[0], "900007 A | size Speaker/7 in/3.500000 in 24 spec " + specId(900007, "spec 7") +
                                    "/spec 7/93 value 507/value 7");
    // Sizes and attribute values come with 10 before 30, while the specifications are turned round
    // by their orders, 70 before 90.
    EXPECT_EQ(lines(*whole)[1], "900010 B | size Speaker/10 in/5.000000 size Speaker/30 in/15.000000 in 9501 spec " +
                                    specId(900010, "spec 30") + "/spec 30/70 spec " + specId(900010, "spec 10") +
                                    "/spec 10/90 value 510/value 10 value 530/value 30");
    // The product without child rows keeps its category and takes over nothing from 900020 before
    // it or 900040 after it.
    EXPECT_EQ(lines(*whole)[3], "900030 B | in 24");
}

// Every field of a listed product comes from its own column, texts in the
// wire's code page; specifications of the same order keep the order they
// were stored in.
TEST_F(ProductListTest, EveryFieldOfAListedProduct)
{
    server::Transaction tx(*db);
    db->prepare("UPDATE manufacturers SET name = 'Maker \xc3\x9c' WHERE id = ?").bind(1, Listed).run();
    // The five prices all differ, so a price read from another price's column shows. The
    // description is written as two literals because the "b" would otherwise be read as a further
    // hex digit of the escape before it.
    db->prepare("INSERT INTO products(id, manufacturer_id, category_id, part_number, description, large_description, "
                "application_notes, link, upc, start_year, end_year, custom_category, image, instructions, universal, "
                "vehicle_guides, fit_guides, order_forms, active, dynamic_details, on_landing, msrp_price, map_price, "
                "store_price, online_price, special_price, created, updated) VALUES (900100, ?, ?, 'P-1', "
                "'C\xc3\xa2" "ble', 'Large', 'Notes', 'https://l', '0071', '2001', '2009', 'Custom', 'p.jpg', 'p.pdf', "
                "1, 1, 0, 1, 0, 1, 1, 11, 22, 33, 44, 55, '2024-01-02 03:04:05', '2024-02-03 04:05:06')")
        .bind(1, Listed)
        .bind(2, Boats)
        .run();
    alsoIn(900100, Boats);
    alsoIn(900100, Trucks);
    // Stored as deleted: a deleted size is still handed out, with its mark, unlike a deleted
    // product.
    db->prepare("INSERT INTO product_sizes(product_id, size_type, size, depth, deleted) VALUES (900100, 'Radio', "
                "'6.5 in', 2.25, 1)")
        .run();
    // The orders become 2, 1, 2. "first" moves to the front by its order, while "second" and
    // "third" tie and have to stay as they were stored.
    for (const char* spec : {"second", "first", "third"})
        db->prepare("INSERT INTO product_specs(product_id, spec, sort_order) VALUES (900100, ?, ?)")
            .bind(1, spec)
            .bind(2, spec[0] == 'f' ? 1 : 2)
            .run();
    db->prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value, any_value) VALUES (900100, "
                "507, 'Gr\xc3\xbcn', 1)")
        .run();
    tx.commit();

    const auto list = server::readManufacturerProducts(*db, Listed, -1);
    ASSERT_EQ(list->Count(), 1);
    const zrProduct13& p = *list->GetItems(0);
    const auto flag = [](bool b) { return std::string(b ? "yes" : "no"); };
    // Compares the raw integer, so 11 in the column has to arrive as 11, neither scaled nor
    // rounded.
    const auto money = [](remoting::Currency c) { return std::to_string(c.raw); };
    // Each row pairs a getter's value with the expected text, and the name goes into the failure
    // message. UPC is kept as text: "0071" must not lose its zeros.
    const struct {
        const char* field;
        std::string read, expected;
    } fields[] = {
        {"ProductID", std::to_string(p.ProductID()), "900100"},
        {"CategoryID", std::to_string(p.CategoryID()), std::to_string(Boats)},
        {"ManufacturerID", std::to_string(p.ManufacturerID()), std::to_string(Listed)},
        {"Manufacturer", p.Manufacturer(), "Maker \xdc"},
        {"PartNumber", p.PartNumber(), "P-1"},
        {"Description", p.Description(), "C\xe2" "ble"},
        {"CreateDate", p.CreateDate(), "2024-01-02 03:04:05"},
        {"Updatedate", p.Updatedate(), "2024-02-03 04:05:06"},
        {"Link", p.Link(), "https://l"},
        {"Image", p.Image(), "p.jpg"},
        {"Instructions", p.Instructions(), "p.pdf"},
        {"Universal", flag(p.Universal()), "yes"},
        {"ApplicationNotes", p.ApplicationNotes(), "Notes"},
        {"VehicleGuides", flag(p.VehicleGuides()), "yes"},
        {"FitGuides", flag(p.FitGuides()), "no"},
        {"DynamicProductDetails", flag(p.DynamicProductDetails()), "yes"},
        {"LargeDescription", p.LargeDescription(), "Large"},
        {"StartYear", p.StartYear(), "2001"},
        {"EndYear", p.EndYear(), "2009"},
        {"Active", flag(p.Active()), "no"},
        {"MSRPPrice", money(p.MSRPPrice()), "11"},
        {"MAPPrice", money(p.MAPPrice()), "22"},
        {"OnlinePrice", money(p.OnlinePrice()), "44"},
        {"StorePrice", money(p.StorePrice()), "33"},
        {"SpecialPrice", money(p.SpecialPrice()), "55"},
        {"OrderForms", flag(p.OrderForms()), "yes"},
        {"OnLanding", flag(p.OnLanding()), "yes"},
        {"CustomCategory", p.CustomCategory(), "Custom"},
        {"UPC", p.UPC(), "0071"},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.read, f.expected) << f.field;

    ASSERT_EQ(p.Sizes()->Count(), 1);
    const auto* size = p.Sizes()->GetItems(0);
    EXPECT_EQ(size->SizeType(), "Radio");
    EXPECT_EQ(size->Size(), "6.5 in");
    EXPECT_EQ(size->Depth(), 2.25);
    EXPECT_TRUE(size->Deleted());
    EXPECT_EQ(p.CategoryIds()->values(), (std::vector<int>{Boats, Trucks}));
    EXPECT_EQ(p.DeletedCategoryIds()->Count(), 0);
    std::vector<std::string> specs;
    for (const auto* s : *p.Specs()) {
        // Looks the row up by its text, which works because the three texts differ, and so shows
        // that id and text come from the same row.
        EXPECT_EQ(std::to_string(s->ProductSpecId()), specId(900100, s->ProductSpec())) << s->ProductSpec();
        specs.push_back(s->ProductSpec() + "/" + std::to_string(s->Order()));
    }
    EXPECT_EQ(specs, (std::vector<std::string>{"first/1", "second/2", "third/2"}));
    ASSERT_EQ(p.AttributeValues()->Count(), 1);
    const auto* value = p.AttributeValues()->GetItems(0);
    EXPECT_EQ(value->AttributeId(), 507);
    EXPECT_EQ(value->AttributeValue(), "Gr\xfcn");
    EXPECT_TRUE(value->AnyValue());
}

// Read in parts side by side, the list is byte for byte the one read on
// one connection: parts end between products of the same part number,
// after products without child rows, and one part can be a single batch.
TEST_F(ProductListTest, AListReadInPartsSideBySideIsTheListReadAlone)
{
    server::Transaction tx(*db);
    const char* parts[] = {"A", "B", "B", "B", "C", "c", "D", "D", "E", "\xc3\x89tui", "F", "G", "G"};
    int n = 0;
    for (const char* part : parts) {
        // Seven and thirteen have no common factor, so the thirteen products get thirteen
        // different ids: 900100, 900107, 900101, 900108 and so on.
        const int id = 900100 + (n * 7) % 13; // ids not in list order
        product(id, part, n % 3 ? Boats : Trucks);
        // Products 4, 8 and 12 stay without child rows, product 0 gets only the second set below,
        // and 5 and 10 get both.
        if (n % 4)
            children(id, n);
        if (n % 5 == 0)
            children(id, n + 20);
        ++n;
    }
    product(900200, "B", Boats, Other);
    tx.commit();

    for (size_t most : {1, 3}) {
        server::ReadHelpers helpers(*server, most);
        for (int category : {-1, Boats}) {
            const auto alone = server::encodeManufacturerProducts(*db, Listed, category, 1);
            for (size_t batch : {1, 2, 3}) {
                // The helpers join only a call that is inside a transaction, so without this one
                // each list would be read alone.
                server::Transaction read(*db, server::Transaction::Read);
                // Stays at zero when no helper took part, which is how the check below tells the
                // two ways of reading apart.
                std::chrono::nanoseconds helped{0};
                const auto sideBySide = server::encodeManufacturerProducts(*db, Listed, category, batch, &helpers, &helped);
                const std::string at = "category " + std::to_string(category) + ", " + std::to_string(batch) +
                                       " at a time, " + std::to_string(most) + " beside";
                EXPECT_EQ(sideBySide->count(), alone->count()) << at;
                EXPECT_EQ(bytesOf(*sideBySide), bytesOf(*alone)) << at;
                // Too short a list for the threads is read alone.
                const size_t batches = (size_t(alone->count()) + batch - 1) / batch;
                // The batches are rounded up. The thirteen products in threes make 5 batches: with
                // one helper 4 are enough and it takes part, with three helpers 8 are needed and
                // the list is read alone. The eight Boats products one at a time meet the limit of
                // 8 exactly.
                EXPECT_EQ(helped.count() > 0, batches >= 2 * (most + 1)) << at;
            }
        }
    }
}

// Connections joined to a call's read see the state the call's connection
// sees, and none is joined while another connection writes: the parts of
// a list then come from one state of the catalogue.
TEST_F(ProductListTest, ReadersBesideACallSeeItsState)
{
    server::ReadHelpers helpers(*server, 2);
    server::Database writer(db->path());
    // Tells how many products the given connection sees at this moment. Run on several
    // connections, it compares the states they read.
    const auto count = [](server::Database& on) {
        auto q = on.prepare("SELECT count(*) FROM products WHERE manufacturer_id = ?");
        q.bind(1, Listed);
        q.step();
        const int n = q.int32(0);
        q.reset();
        return n;
    };
    // Commits through the writer's connection, so for the call and its readers the change comes
    // from outside.
    const auto add = [&](int id) {
        server::Transaction tx(writer);
        writer.prepare("INSERT INTO products(id, manufacturer_id, category_id, part_number, created, updated) VALUES "
                       "(?, ?, 24, 'P', '2024-01-01 00:00:00', '2024-01-01 00:00:00')")
            .bind(1, id)
            .bind(2, Listed)
            .run();
        tx.commit();
    };
    add(900300);
    {
        server::Transaction read(*db, server::Transaction::Read);
        auto readers = helpers.join(*db, 2);
        ASSERT_EQ(readers.size(), 2u);
        // Stored after they joined: seen by none of them.
        add(900301);
        // The writer has committed two products by now, but this transaction's state was fixed
        // before the second one.
        EXPECT_EQ(count(*db), 1);
        for (auto& reader : readers)
            EXPECT_EQ(count(reader->db()), 1);
        // The call's connection read once, in the join.
        EXPECT_TRUE(helpers.join(*db, 2).empty());
    }
    {
        // While another connection writes, the call reads alone.
        server::Transaction write(writer);
        // Begun while the writer's transaction is still open. The join then answers no readers at
        // all instead of waiting or failing, and the call can go on by itself.
        server::Transaction read(*db, server::Transaction::Read);
        EXPECT_TRUE(helpers.join(*db, 2).empty());
        EXPECT_EQ(count(*db), 2);
    }
    {
        server::Transaction read(*db, server::Transaction::Read);
        auto readers = helpers.join(*db, 5);
        EXPECT_EQ(readers.size(), 2u) << "no more than the helpers' threads";
        for (auto& reader : readers)
            EXPECT_EQ(count(reader->db()), 2);
    }
    // Outside a transaction the call's reads are not held to one state.
    EXPECT_TRUE(helpers.join(*db, 2).empty());
}
