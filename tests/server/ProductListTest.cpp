// The manufacturer's product list as the server reads it, a batch of products
// at a time, in process over a database made for the test: whatever the
// batch size, the list is the one read in a single batch.
#include "core/Server.h"
#include "services/ProductLists.h"
#include "services/Services.h"

#include "zrProducts_Intf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int Listed = 951, Other = 952;
constexpr int Boats = 9501, Trucks = 9502, Empty = 9503, Uncategorized = 24;

struct ProductListTest : testing::Test {
    std::filesystem::path folder;
    std::unique_ptr<server::Server> server;
    std::unique_ptr<server::Database> db;

    void SetUp() override
    {
        char pattern[] = "/tmp/product-list-test-XXXXXX";
        folder = mkdtemp(pattern);
        server::ServerConfig config;
        config.envelopePassword = "product-list-test";
        config.databasePath = (folder / "catalogue.db").string();
        server = std::make_unique<server::Server>(config);
        server::registerServices(*server);
        server->open();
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
        db.reset();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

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
        db->prepare("INSERT INTO product_attribute_values(product_id, attribute_id, value) VALUES (?, ?, ?)")
            .bind(1, id)
            .bind(2, 500 + n)
            .bind(3, "value " + std::to_string(n))
            .run();
    }
    std::string specId(int productId, const std::string& spec)
    {
        auto q = db->prepare("SELECT id FROM product_specs WHERE product_id = ? AND spec = ?");
        q.bind(1, productId).bind(2, spec);
        return q.step() ? std::to_string(q.integer(0)) : "none";
    }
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
    std::vector<std::string> out;
    for (const zrProduct13* p : list) {
        std::string line = std::to_string(p->ProductID()) + " " + p->PartNumber() + " |";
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
    for (int id : {40, 62, 5})
        children(900000 + id, id % 7 + 20);
    children(900010, 30);
    tx.commit();

    const auto shifted = [](std::vector<int> ids) {
        for (int& id : ids)
            id += 900000;
        return ids;
    };
    const std::vector<int> all = shifted({7, 10, 20, 30, 40, 60, 62, 5, 61, 70});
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
        const auto whole = server::readManufacturerProducts(*db, Listed, c.category, 1000);
        EXPECT_EQ(ids(*whole), c.ids) << "category " << c.category;
        for (size_t batch : {1, 2, 3, 4, 5, 9, 10, 11}) {
            const auto list = server::readManufacturerProducts(*db, Listed, c.category, batch);
            EXPECT_EQ(lines(*list), lines(*whole)) << "category " << c.category << ", " << batch << " at a time";
        }
    }
    // The single batch's child rows, each table's in its own order.
    const auto whole = server::readManufacturerProducts(*db, Listed, -1, 1000);
    ASSERT_EQ(lines(*whole).size(), all.size());
    EXPECT_EQ(lines(*whole)[0], "900007 A | size Speaker/7 in/3.500000 in 24 spec " + specId(900007, "spec 7") +
                                    "/spec 7/93 value 507/value 7");
    EXPECT_EQ(lines(*whole)[1], "900010 B | size Speaker/10 in/5.000000 size Speaker/30 in/15.000000 in 9501 spec " +
                                    specId(900010, "spec 30") + "/spec 30/70 spec " + specId(900010, "spec 10") +
                                    "/spec 10/90 value 510/value 10 value 530/value 30");
    EXPECT_EQ(lines(*whole)[3], "900030 B | in 24");
}
