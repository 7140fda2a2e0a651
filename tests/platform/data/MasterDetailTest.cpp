/*
 * Checks two linked tables, a master and its detail, against a fake server and once without any.
 * Opening or filling the master fetches the detail for the keys of the master's rows, and the
 * detail then shows the rows that match the master's current one. Changes travel the same way:
 * applying the master sends both deltas together, and a key the server assigns to a detail row is
 * written into the master's rows as well. Each test on the fixture starts by opening links, which
 * makes the first requests.
 */
#include "Tables.h"

#include <gtest/gtest.h>

using data::DataTable;
using data::Value;

namespace {

// Product 1 has documents 100 and 101, product 2 has 102. The documents
// table is the detail of the product's document links.
class Documents : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::defineProductDocuments(links);
        fixture::defineDocuments(docs);
        // The columns are ProductId, DocumentId and Order.
        server.tables["ProductDocuments"] =
            fixture::packetOf(links, {{1, 100, 0}, {1, 101, 5}, {2, 102, 0}});
        server.tables["Documents2"] = fixture::packetOf(docs, {{100, "a", false, "u", Value::dateTime(45000)},
                                                               {101, "b", true, "u", Value::dateTime(45000)},
                                                               {102, "c", false, "u", Value::dateTime(45000)}});
        links.setAdapter(&server);
        docs.setAdapter(&server);
        // From here on docs shows the document whose DocumentId equals that of the current link.
        docs.setMaster(&links, "DocumentId", "DocumentId");
        // Leaves links 100 and 101 until a test clears the term.
        links.where().add("ProductId", Value(1));
    }

    std::string docName() { return docs.field("DocumentName").asString(); }

    fixture::FakeServer server;
    DataTable links;
    DataTable docs;
};

} // namespace

TEST_F(Documents, DetailIsFetchedForTheMasterRowsAndFollowsTheCurrentOne)
{
    links.open();
    // One request for the links and one for their documents, though docs was not opened itself.
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1][0].tableName, "Documents2");
    // Both keys are asked for at once, so the detail already holds the document for the next
    // master row.
    EXPECT_EQ(server.requests[1][0].where,
              (std::vector<data::WhereTerm>{{"DocumentId", {Value(100), Value(101)}}}));
    ASSERT_TRUE(docs.active());
    // Two documents were fetched; the view is limited to the one of link 100.
    EXPECT_EQ(docs.recordCount(), 1);
    EXPECT_EQ(docName(), "a");
    links.next();
    EXPECT_EQ(docName(), "b");
    EXPECT_TRUE(links.locate("DocumentId", Value(100)));
    EXPECT_EQ(docName(), "a");

    links.close();
    EXPECT_FALSE(docs.active());
}

TEST_F(Documents, RefillingTheMasterFetchesTheOpenDetailAgainUnlessItCameAlong)
{
    links.open();
    // Without the term the refill brings the three links, and so three document keys.
    links.where().clear();
    server.fill({&links});
    ASSERT_EQ(server.requests.size(), 4u); // master, then the detail for its new rows
    EXPECT_EQ(server.requests[3][0].where[0].values.size(), 3u);

    // Both tables arrive by one request, so no second fetch for the detail follows: 4 + 1 = 5.
    server.fill({&links, &docs});
    ASSERT_EQ(server.requests.size(), 5u);
    EXPECT_EQ(docName(), "a");
}

TEST_F(Documents, NewDocumentIsShownOnceItsLinkIsPosted)
{
    links.open();
    // A document first, then the link that points at its provisional key.
    docs.append();
    const int id = docs.field("DocumentId").asInt32();
    EXPECT_EQ(id, -1); // not the master's 100: the key is the server's to assign
    docs.field("DocumentName").setString("new");
    docs.post();
    links.append();
    EXPECT_EQ(docs.recordCount(), 0); // the new link has no document yet
    links.field("ProductId").setInt32(1);
    // The link stores the provisional key, which ties the two rows together until the server
    // assigns a real one.
    links.field("DocumentId").setInt32(id);
    links.field("Order").setInt32(10);
    links.post();
    EXPECT_EQ(docs.recordCount(), 1);
    EXPECT_EQ(docName(), "new");
}

TEST_F(Documents, ApplyingTheMasterSendsTheDetailAndMergesTheAssignedKeyIntoBoth)
{
    links.open();
    docs.append();
    docs.field("DocumentName").setString("new");
    docs.field("LocalFilePath").setString("/tmp/new.jpg");
    docs.post();
    links.append();
    links.field("ProductId").setInt32(1);
    links.field("DocumentId").setInt32(-1);
    links.post();

    // Documents get the key 500 and a date; links are accepted without values, so a new DocumentId
    // in links can come only from the merge.
    server.answer = [](const std::vector<data::DeltaTable>& delta) {
        data::UpdateResult result;
        for (const auto& t : delta) {
            data::TableResult r{t.tableName, {}};
            for (const auto& c : t.changes)
                r.rows.push_back(t.tableName == "Documents2"
                                     ? fixture::applied(c.recId, {{"DocumentId", Value(500)},
                                                                  {"UpdateDate", Value::dateTime(45100)}})
                                     : fixture::applied(c.recId));
            result.push_back(r);
        }
        return result;
    };
    // Called on the master alone; the detail's changes go along in the same delta.
    links.applyUpdates();

    ASSERT_EQ(server.deltas.size(), 1u);
    const auto& sent = server.deltas[0];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tableName, "ProductDocuments");
    EXPECT_EQ(sent[1].tableName, "Documents2");
    EXPECT_EQ(sent[1].fields.size(), 5u); // the client-only path stays home
    EXPECT_EQ(sent[1].changes[0].newValues[0], Value(-1));

    EXPECT_FALSE(links.hasPendingChanges());
    EXPECT_FALSE(docs.hasPendingChanges());
    EXPECT_EQ(links.field("DocumentId").asInt32(), 500);
    // If just one side had taken the new key, the two rows would no longer match and this would be
    // 0.
    ASSERT_EQ(docs.recordCount(), 1);
    EXPECT_EQ(docs.field("DocumentId").asInt32(), 500);
    EXPECT_EQ(docs.field("UpdateDate").asDateTime(), 45100.0);
    EXPECT_EQ(docs.field("LocalFilePath").asString(), "/tmp/new.jpg");
}

TEST_F(Documents, DeletingALinkDeletesItsDocument)
{
    links.open();
    // Removes link 100, the current row, and with it document 100.
    links.remove();
    EXPECT_EQ(links.changeCount(), 1);
    EXPECT_EQ(docs.changeCount(), 1);
    const auto d = docs.delta();
    ASSERT_EQ(d.changes.size(), 1u);
    EXPECT_EQ(d.changes[0].status, data::ChangeStatus::Delete);
    EXPECT_EQ(d.changes[0].oldValues[0], Value(100));
    EXPECT_EQ(docName(), "b"); // the detail follows the master's next row
}

TEST(MasterDetail, NewDetailRowTakesTheMasterKeyAndCascadesOpenLocally)
{
    DataTable products("Products");
    products.addField({.name = "ProductId", .type = data::FieldType::Integer, .flags = data::FieldFlag::Key});
    DataTable accessories;
    fixture::defineLinks(accessories);
    accessories.setMaster(&products, "ProductId", "ProductId");

    // Opens without a server; the detail opens along with its master.
    products.openLocal();
    EXPECT_TRUE(accessories.active());
    products.append();
    products.field(0).setInt32(7);
    products.post();
    accessories.append();
    // Filled in by append from the master's current row.
    EXPECT_EQ(accessories.field("ProductId").asInt32(), 7);
    accessories.field("AccessoryId").setInt32(8);
    accessories.post();

    products.append();
    products.field(0).setInt32(9);
    products.post();
    // The accessory belongs to product 7, so product 9 shows none.
    EXPECT_EQ(accessories.recordCount(), 0);
    products.first();
    EXPECT_EQ(accessories.recordCount(), 1);

    // A detail without a master shows every row.
    accessories.clearMaster();
    // The link is undone on both sides: the former master no longer lists the detail.
    EXPECT_TRUE(products.details().empty());
    EXPECT_EQ(accessories.recordCount(), 1);
    // A table cannot be its own master.
    EXPECT_THROW(products.setMaster(&products, "ProductId", "ProductId"), data::DataError);
}
