/*
 * Checks the round trip of pending changes: tables collect them into a delta, a server answers row
 * by row, and mergeResult writes the answers back into the same tables. Apply prepares one delta
 * with four changes and lets its tests accept, refuse or ignore single rows, then looks at what is
 * left pending. Answers find their change by record id, so a result must be merged with the delta
 * it answers. Two further tests cover loading packets and the same cycle through an adapter, and
 * one the text of the error that lists refused rows.
 */
#include "Tables.h"

#include "data/Errors.h"

#include <gtest/gtest.h>

#include <map>

using data::DataTable;
using data::Value;

namespace {

// Two fetched documents, then: one renamed, two added, one deleted.
class Apply : public ::testing::Test {
protected:
    // The delta ends up with an update of 100, inserts under the provisional keys -1 and -2, and
    // the deletion of 101.
    void SetUp() override
    {
        fixture::defineDocuments(docs);
        docs.loadPacket(fixture::packetOf(docs, {{100, "a", false, "u", Value::dateTime(45000)},
                                                 {101, "b", false, "u", Value::dateTime(45000)}}));
        // Loading leaves the first row current, so this edits document 100.
        docs.edit();
        docs.field("DocumentName").setString("a2");
        docs.post();
        for (const char* name : {"n1", "n2"}) {
            docs.append();
            docs.field("DocumentName").setString(name);
            docs.post();
        }
        // remove() takes the current row, and the loop leaves a new one current.
        docs.locate("DocumentId", Value(101));
        docs.remove();
        delta = data::collectDelta({&docs});
    }

    // Builds an accepted answer without values for one document's change; tests turn it into a
    // refusal or add server values. A provisional key works too: answerFor(-1) yields the answer
    // for the insert of "n1".
    data::RowResult answerFor(int documentId)
    {
        for (const auto& c : delta[0].changes) {
            // A deletion carries its key in the old values; an insert or update is looked up by
            // the new ones. Position 0 is DocumentId.
            const Value id = c.status == data::ChangeStatus::Delete ? c.oldValues[0] : c.newValues[0];
            if (id == Value(documentId))
                return {.recId = c.recId, .applied = true, .message = {}, .values = {}};
        }
        // FAIL() would not compile here, because it returns without a value.
        ADD_FAILURE() << "no change for document " << documentId;
        return {};
    }

    DataTable docs;
    // Snapshot taken once in SetUp: later edits of docs are not in it, and the record ids in the
    // answers refer to it.
    std::vector<data::DeltaTable> delta;
};

} // namespace

TEST_F(Apply, MergeTakesServerValuesAndKeepsRefusedRowsPending)
{
    // Fatal checks, because answerFor indexes delta[0].
    ASSERT_EQ(delta.size(), 1u);
    ASSERT_EQ(delta[0].changes.size(), 4u);

    auto renamed = answerFor(100);
    renamed.values = {{"UpdateDate", Value::dateTime(45002)}, {"UpdatedBy", Value("server")}};
    auto first = answerFor(-1);
    // The key the server assigned; the merge replaces -1 with 501.
    first.values = {{"DocumentId", Value(501)}, {"UpdateDate", Value::dateTime(45003)}};
    auto second = answerFor(-2);
    second.applied = false;
    second.message = "Name taken";
    // The deletion of 101 is not answered at all.
    const data::UpdateResult result = {{"documents2", {renamed, first, second}}};

    try {
        // The accepted rows are merged before the exception leaves, so the table can be checked
        // after the catch block.
        data::mergeResult({&docs}, delta, result);
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        // The answer spelled the table "documents2", yet its rows were matched: names compare
        // without letter case. An unanswered change counts as refused and gets a text of its own.
        EXPECT_STREQ(e.what(), "One or more updates failed to apply on the server.\n"
                               "Documents2 [DocumentId=-2]: Name taken\n"
                               "Documents2 [DocumentId=101]: The server did not answer this change.");
        ASSERT_EQ(e.refused().size(), 2u);
    }

    // Four changes less the accepted update and the accepted first insert.
    EXPECT_EQ(docs.changeCount(), 2);
    const auto left = docs.delta();
    EXPECT_EQ(left.changes[0].newValues[0], Value(-2));
    EXPECT_EQ(left.changes[1].oldValues[0], Value(101));

    // Field reads go to the current row, so a failed locate must end the test.
    ASSERT_TRUE(docs.locate("DocumentId", Value(100)));
    EXPECT_EQ(docs.field("UpdateDate").asDateTime(), 45002.0);
    EXPECT_EQ(docs.field("UpdatedBy").asString(), "u"); // not logged: the server's value is not taken
    ASSERT_TRUE(docs.locate("DocumentId", Value(501)));
    EXPECT_EQ(docs.field("DocumentName").asString(), "n1");
    EXPECT_FALSE(docs.locate("DocumentId", Value(-1)));

    // The counter goes on; the refused row keeps its key for the next try.
    docs.append();
    EXPECT_EQ(docs.field("DocumentId").asInt32(), -3);
    // Dropped again, so that the retry holds just the two refused changes.
    docs.cancel();

    // A new delta for the second try; its record ids are copied into the answers below.
    const auto retry = data::collectDelta({&docs});
    data::UpdateResult ok = {{"Documents2", {}}};
    for (const auto& c : retry[0].changes) {
        ok[0].rows.push_back(fixture::applied(c.recId));
        // Just the insert needs a key back; the deletion is settled by being accepted.
        if (c.status == data::ChangeStatus::Insert)
            ok[0].rows.back().values = {{"DocumentId", Value(502)}};
    }
    data::mergeResult({&docs}, retry, ok);
    EXPECT_FALSE(docs.hasPendingChanges());
    EXPECT_TRUE(docs.locate("DocumentId", Value(502)));
    EXPECT_FALSE(docs.locate("DocumentId", Value(101)));
}

// Rows another user changed, deleted or added since the fetch come back
// refused with the values the server holds: each row shows them (or goes)
// and is no longer pending, so that the next save does not send it again.
TEST_F(Apply, RefusedRowsThatComeWithTheStoredRowShowItAndAreNoLongerPending)
{
    // Edited after the delta was taken. LocalFilePath is a client-only column, so this edit adds
    // nothing to send, and the merge below must keep it.
    docs.locate("DocumentId", Value(100));
    docs.edit();
    docs.field("LocalFilePath").setString("/cache/100.jpg");
    docs.post();
    const std::vector<std::pair<std::string, Value>> stored100 = {{"DocumentId", Value(100)},
                                                                  {"DocumentName", Value("theirs")},
                                                                  {"Publish", Value(true)},
                                                                  {"UpdatedBy", Value("other")},
                                                                  {"UpdateDate", Value::dateTime(45005)}};
    auto renamed = answerFor(100);
    renamed.applied = false;
    renamed.message = "changed by another user";
    renamed.values = stored100;
    auto added = answerFor(-1);
    added.applied = false;
    added.message = "deleted by another user";
    // A null key says that the server no longer has the row, so the merge removes it here too.
    added.values = {{"DocumentId", Value()}};
    // Refused without values: there is no stored row to show, so the insert stays pending.
    auto kept = answerFor(-2);
    kept.applied = false;
    kept.message = "Not stored";
    auto deleted = answerFor(101);
    deleted.applied = false;
    deleted.message = "changed by another user";
    deleted.values = {{"DocumentId", Value(101)}, {"DocumentName", Value("b, theirs")}};
    const data::UpdateResult result = {{"Documents2", {renamed, added, kept, deleted}}};

    try {
        data::mergeResult({&docs}, delta, result);
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        // A map makes the comparison independent of the order of the refused rows.
        std::map<std::string, bool> reloaded;
        for (const auto& r : e.refused())
            reloaded[r.keys] = r.reloaded;
        EXPECT_EQ(reloaded, (std::map<std::string, bool>{{"DocumentId=100", true},
                                                         {"DocumentId=-1", true},
                                                         {"DocumentId=-2", false},
                                                         {"DocumentId=101", true}}));
    }

    // Only the insert refused for another reason is left to send.
    EXPECT_EQ(docs.changeCount(), 1);
    EXPECT_EQ(docs.delta().changes.at(0).newValues.at(0), Value(-2));
    // 100, the restored 101 and the insert -2; -1 is gone.
    EXPECT_EQ(docs.recordCount(), 3);
    ASSERT_TRUE(docs.locate("DocumentId", Value(100)));
    for (const auto& [name, value] : stored100)
        EXPECT_EQ(docs.field(name).value(), value) << name << ": display fields are the server's too";
    EXPECT_EQ(docs.field("LocalFilePath").asString(), "/cache/100.jpg") << "the client's own column stays";
    EXPECT_FALSE(docs.locate("DocumentId", Value(-1)));
    // The deleted row is back where it was fetched, as stored.
    docs.first();
    // The order is 100, 101, -2, so the row was not simply put back at the end.
    docs.next();
    EXPECT_EQ(docs.field("DocumentId").asInt32(), 101);
    EXPECT_EQ(docs.field("DocumentName").asString(), "b, theirs");
}

TEST_F(Apply, NoAnswerForTheTableRefusesAllItsChanges)
{
    try {
        // An empty result answers nothing, so the four changes count as refused and stay pending.
        data::mergeResult({&docs}, delta, {});
        FAIL() << "no exception";
    } catch (const data::UpdatesFailedError& e) {
        EXPECT_EQ(e.refused().size(), 4u);
    }
    EXPECT_EQ(docs.changeCount(), 4);
}

TEST(UpdatesFailedError, ListsTheFirstTenRefusedRows)
{
    std::vector<data::RefusedChange> refused;
    for (int i = 0; i < 12; ++i)
        refused.push_back({"T", i + 1, "Id=" + std::to_string(i), "no"});
    const data::UpdatesFailedError e(refused);
    const std::string text = e.what();
    // rfind with position 0 can match just at the start, so this is a test for the prefix.
    EXPECT_EQ(text.rfind(data::UpdatesFailedError::Heading, 0), 0u);
    // Rows 0 to 9 are spelled out and 12 - 10 = 2 are counted; refused() still holds the full
    // list.
    EXPECT_NE(text.find("T [Id=9]: no\n(and 2 more)"), std::string::npos);
    EXPECT_EQ(text.find("Id=10"), std::string::npos);
    EXPECT_EQ(e.refused().size(), 12u);
}

TEST(Exchange, LoadPacketsNeedsExactlyOnePacketPerTable)
{
    DataTable a("A");
    DataTable b("B");
    data::TablePacket pa;
    // Differs from the table's name "A" in letter case and must still match it.
    pa.tableName = "a";
    data::TablePacket pb;
    pb.tableName = "B";
    data::TablePacket pc;
    pc.tableName = "C";
    const struct {
        const char* why;
        std::vector<data::TablePacket> packets;
        const char* message;
    } cases[] = {
        {"a table without data", {pa}, "No data arrived for table \"B\""},
        {"data for no table", {pa, pb, pc}, "Unexpected table \"C\" in the data"},
        {"a table twice", {pa, pb, pa}, "Table \"a\" arrived twice"},
    };
    for (const auto& c : cases) {
        try {
            data::loadPackets({&a, &b}, c.packets);
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const data::DataError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.why;
        }
        EXPECT_FALSE(a.active()) << c.why; // nothing loaded before all were checked
    }
    // Packets are matched by name, so their order need not follow the tables.
    data::loadPackets({&a, &b}, {pb, pa});
    EXPECT_TRUE(a.active());
    EXPECT_TRUE(b.active());
}

TEST(Exchange, FillAndApplyThroughAnAdapter)
{
    fixture::FakeServer server;
    DataTable links;
    fixture::defineLinks(links);
    // One row for product 1 and one for product 2; the where term below leaves the first.
    server.tables["ProductAccessories"] = fixture::packetOf(links, {{1, 10, "P-10", false}, {2, 10, "P-10", true}});
    links.setAdapter(&server);
    links.setParam("ProductId", Value(1));
    links.where().add("ProductId", Value(1));
    links.open();
    // requests[0][0] is the first table of the first fill.
    EXPECT_EQ(server.requests[0][0].params, (std::vector<data::Param>{{"ProductId", Value(1)}}));
    EXPECT_EQ(links.recordCount(), 1);

    // An edit still open is posted before the delta is taken.
    links.edit();
    links.field("Required").setBool(true);
    // Set before applyUpdates, which sends the delta and merges this answer in one call. It
    // accepts the single change by echoing its record id.
    server.answer = [](const std::vector<data::DeltaTable>& d) {
        return data::UpdateResult{{d[0].tableName, {fixture::applied(d[0].changes[0].recId)}}};
    };
    links.applyUpdates();
    EXPECT_EQ(links.state(), data::TableState::Browse);
    EXPECT_FALSE(links.hasPendingChanges());
    ASSERT_EQ(server.deltas.size(), 1u);
    // Position 3 is Required, set by the edit that the test itself did not post.
    EXPECT_EQ(server.deltas[0][0].changes[0].newValues[3], Value(true));

    // Nothing pending: nothing sent.
    links.applyUpdates();
    EXPECT_EQ(server.deltas.size(), 1u);

    // Closed tables are skipped.
    links.close();
    EXPECT_TRUE(data::collectDelta({&links}).empty());
}
