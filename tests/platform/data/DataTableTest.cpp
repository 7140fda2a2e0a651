/*
 * Checks an in-memory table that is filled from a packet, walked with a cursor, edited row by row
 * and then asked for a delta of what differs from the fetch. The TEST_F cases start from three
 * links of product 1, accessories 10, 11 and 12, of which only 11 is required. append or edit
 * opens a row for writing, and post or cancel closes it again. The later tests cover what acts on
 * top of this: the change log, locating, filters, fields added at run time, held-back events and
 * packets whose columns differ from the table's.
 */
#include "Tables.h"

#include "data/DataTable.h"
#include "data/Errors.h"

#include <gtest/gtest.h>

using data::DataTable;
using data::TableState;
using data::Value;

namespace {

// Three fetched links of product 1.
void loadLinks(DataTable& t)
{
    fixture::defineLinks(t);
    // The values stand in field order: ProductId, AccessoryId, PartNumber, Required. Tests that
    // address fields by number rely on it, for example field(1) for the accessory and field(3) for
    // the flag.
    t.loadPacket(fixture::packetOf(t, {{1, 10, "P-10", false}, {1, 11, "P-11", true}, {1, 12, "P-12", false}}));
}

// GoogleTest builds a new fixture object for each test, so every test gets its own freshly loaded
// table and no edit carries over.
class Links : public ::testing::Test {
protected:
    void SetUp() override { loadLinks(table); }

    // Walks the visible rows, so an active filter shortens the list. It moves the table's own
    // cursor and leaves it at eof; a test that reads a certain row afterwards has to position the
    // cursor again.
    std::vector<int> accessoryIds()
    {
        std::vector<int> ids;
        for (table.first(); !table.eof(); table.next())
            ids.push_back(table.field("AccessoryId").asInt32());
        return ids;
    }

    DataTable table;
};

// Runs f and returns the text of the DataError it throws, or "no exception", so that a missing
// error shows up as a plain text mismatch. Exceptions of unrelated types pass through and fail the
// test.
std::string raised(const std::function<void()>& f)
{
    try {
        f();
    } catch (const data::DataError& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(Links, CursorWalksTheRowsAndStopsAtTheEnds)
{
    EXPECT_EQ(table.recordCount(), 3);
    EXPECT_EQ(table.recNo(), 0);
    EXPECT_TRUE(table.bof());
    EXPECT_EQ(accessoryIds(), (std::vector<int>{10, 11, 12}));
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.recNo(), 2); // stays on the last row
    // Reaching eof did not move the cursor off row 2, so one step back lands on row 1, accessory
    // 11, and clears eof.
    table.prior();
    EXPECT_FALSE(table.eof());
    EXPECT_EQ(table.field(1).asInt32(), 11);
    table.first();
    table.prior();
    EXPECT_TRUE(table.bof());
    EXPECT_EQ(table.recNo(), 0);
    EXPECT_TRUE(table.moveTo(2));
    // Row numbers start at 0, so 3 is past the end; the refused move leaves the cursor on row 2.
    EXPECT_FALSE(table.moveTo(3));
    EXPECT_EQ(table.recNo(), 2);
}

TEST(DataTable, EmptyAndClosedTables)
{
    DataTable t("T");
    // The definition also sets the table's name, which is why the messages say ProductAccessories
    // and not T.
    fixture::defineLinks(t);
    EXPECT_FALSE(t.active());
    // A closed table answers eof with true, while moving the cursor or reading a value raises an
    // error.
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(raised([&] { t.first(); }), "Table \"ProductAccessories\" is not open");
    EXPECT_EQ(raised([&] { t.field(0).asInt32(); }), "Table \"ProductAccessories\" is not open");
    t.openLocal();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.recordCount(), 0);
    EXPECT_TRUE(t.field("ProductId").isNull()); // no current row reads null
    EXPECT_EQ(raised([&] { t.edit(); }), "Cannot edit table \"ProductAccessories\": it has no current row");
    EXPECT_EQ(raised([&] { t.remove(); }), "Cannot delete from table \"ProductAccessories\": it has no current row");
    // An unknown field name is an error even on an empty table, unlike a known field, which just
    // reads null.
    EXPECT_EQ(raised([&] { t.field("Nope"); }), "Field \"Nope\" not found");
}

TEST_F(Links, StatesOfEditing)
{
    EXPECT_EQ(table.state(), TableState::Browse);
    // Writing does not open the row by itself; edit or append has to come first.
    EXPECT_EQ(raised([&] { table.field("Required").setBool(true); }),
              "Table \"ProductAccessories\" is not in edit or insert state");
    table.edit();
    EXPECT_EQ(table.state(), TableState::Edit);
    table.field("Required").setBool(true);
    table.post();
    EXPECT_EQ(table.state(), TableState::Browse);
    EXPECT_TRUE(table.field("Required").asBool());

    table.append();
    EXPECT_EQ(table.state(), TableState::Insert);
    // The appended row counts before it is posted, and cancel takes it out again.
    EXPECT_EQ(table.recordCount(), 4);
    table.cancel();
    EXPECT_EQ(table.state(), TableState::Browse);
    EXPECT_EQ(table.recordCount(), 3);
    // The cursor stood on row 0 before the append. Cancelling does not bring it back there but
    // leaves it on the last remaining row.
    EXPECT_EQ(table.recNo(), 2);
}

// Leaving the row with next posts it as post would, so the new value is kept and counts as a
// pending change.
TEST_F(Links, MovingPostsTheRowBeingEdited)
{
    table.edit();
    table.field("Required").setBool(true);
    table.next();
    EXPECT_EQ(table.state(), TableState::Browse);
    table.first();
    EXPECT_TRUE(table.field("Required").asBool());
    EXPECT_TRUE(table.hasPendingChanges());
}

TEST_F(Links, WrittenValuesTakeTheFieldType)
{
    table.edit();
    table.field("AccessoryId").setString("77");
    // The text "77" was converted on writing, so the stored value equals an integer. Text that is
    // no number raises an error instead.
    EXPECT_EQ(table.field("AccessoryId").value(), Value(77));
    EXPECT_THROW(table.field("AccessoryId").setString("x"), data::ConversionError);
    table.field("PartNumber").setIsNull(false);
    EXPECT_FALSE(table.field("PartNumber").isNull());
    table.field("PartNumber").setIsNull(true);
    EXPECT_TRUE(table.field("PartNumber").isNull());
    table.field("PartNumber").setIsNull(false); // false never un-nulls
    EXPECT_TRUE(table.field("PartNumber").isNull());
    // A null reads as an empty string, so only isNull can tell the two apart.
    EXPECT_EQ(table.field("PartNumber").asString(), "");
}

TEST(DataTable, NewRowsGetDefaultsAndProvisionalKeysBeforeAfterInsert)
{
    DataTable t;
    fixture::defineDocuments(t);
    std::vector<std::pair<Value, Value>> seen;
    // The handler records what it finds on entry, which shows that the key and the defaults are
    // set before it runs. The table is already in insert state, so it can write fields too, and
    // the name it sets survives the post.
    t.events.afterInsert = [&](DataTable& tt) {
        seen.emplace_back(tt.field("DocumentId").value(), tt.field("Publish").value());
        tt.field("DocumentName").setString("new");
    };
    t.openLocal();
    for (int i = 0; i < 3; ++i) {
        t.append();
        t.post();
    }
    ASSERT_EQ(seen.size(), 3u);
    // Provisional keys count down from -1, one per new row.
    EXPECT_EQ(seen[0], std::make_pair(Value(-1), Value(false)));
    EXPECT_EQ(seen[1].first, Value(-2));
    EXPECT_EQ(seen[2].first, Value(-3));
    EXPECT_EQ(t.field("DocumentName").asString(), "new");

    // The counter starts again when the table is opened again.
    t.close();
    t.openLocal();
    t.append();
    EXPECT_EQ(t.field("DocumentId").asInt32(), -1);
}

TEST_F(Links, BeforePostCanRefuseAndRequiredFieldsAreChecked)
{
    table.events.beforePost = [](DataTable& t) {
        if (t.field("AccessoryId").asInt32() == 13)
            throw data::DataError("refused");
    };
    table.append();
    table.field("AccessoryId").setInt32(13);
    EXPECT_EQ(raised([&] { table.post(); }), "refused");
    // An exception from beforePost leaves the row open with its values, so they can be corrected
    // and posted again.
    EXPECT_EQ(table.state(), TableState::Insert);
    table.field("AccessoryId").setInt32(14);
    // ProductId was missing at the first attempt as well, yet that one reported "refused":
    // beforePost runs before the check of required fields.
    EXPECT_EQ(raised([&] { table.post(); }), "Field \"ProductId\" must have a value");
    table.field("ProductId").setInt32(1);
    table.post();
    EXPECT_EQ(table.recordCount(), 4);
    EXPECT_FALSE(table.field("Required").asBool()); // the default
}

TEST(DataTable, ChangeLogKeepsOnlyWhatDiffersFromTheFetch)
{
    // Each case runs its steps on newly loaded rows with the cursor on row 0, accessory 10, whose
    // fetched Required is false. pending is the number of changed rows expected afterwards, not
    // the number of edits.
    const struct {
        const char* why;
        std::function<void(DataTable&)> steps;
        int pending;
    } cases[] = {
        {"insert then delete",
         [](DataTable& t) {
             t.append();
             t.field("ProductId").setInt32(1);
             t.field("AccessoryId").setInt32(20);
             t.post();
             t.remove();
         },
         0},
        {"edit then cancel",
         [](DataTable& t) {
             t.edit();
             t.field("Required").setBool(true);
             t.cancel();
         },
         0},
        {"edited back to the fetched value",
         [](DataTable& t) {
             t.edit();
             t.field("Required").setBool(true);
             t.post();
             t.edit();
             // This is the fetched value again, so the entry made by the first post disappears.
             t.field("Required").setBool(false);
             t.post();
         },
         0},
        {"only a not-logged field edited",
         [](DataTable& t) {
             t.edit();
             t.field("PartNumber").setString("changed");
             t.post();
         },
         0},
        {"append cancelled",
         [](DataTable& t) {
             t.append();
             // The row is still unposted here, and remove discards it as cancel would, without
             // touching the log.
             t.remove();
         },
         0},
        {"a fetched row deleted", [](DataTable& t) { t.remove(); }, 1},
        {"a logged field edited twice",
         [](DataTable& t) {
             t.edit();
             t.field("Required").setBool(true);
             t.post();
             t.edit();
             // A second edit, even of another field, joins the entry the row already has.
             t.field("AccessoryId").setInt32(99);
             t.post();
         },
         1},
        {"edited, then deleted",
         [](DataTable& t) {
             t.edit();
             t.field("Required").setBool(true);
             t.post();
             // Deleting an edited row turns its update into a delete, so one entry remains.
             t.remove();
         },
         1},
    };
    for (const auto& c : cases) {
        DataTable t;
        loadLinks(t);
        c.steps(t);
        EXPECT_EQ(t.changeCount(), c.pending) << c.why;
        EXPECT_EQ(t.hasPendingChanges(), c.pending > 0) << c.why;
    }
}

TEST_F(Links, DeltaCarriesOldAndNewValuesButNoUnloggedOnes)
{
    table.edit();
    table.field("Required").setBool(true);
    table.field("PartNumber").setString("edited locally");
    table.post();
    table.next();
    table.remove(); // row 11
    table.append();
    table.field("ProductId").setInt32(1);
    table.field("AccessoryId").setInt32(30);
    table.field("PartNumber").setString("P-30");
    table.post();

    const auto d = table.delta();
    // All four fields are listed, PartNumber included, so that values match fields by position.
    // Its own value is left null on both sides because it is not logged.
    ASSERT_EQ(d.fields.size(), 4u);
    ASSERT_EQ(d.changes.size(), 3u);
    using data::ChangeStatus;
    // A delete has no new values and an insert no old ones; the side without values holds one null
    // per field.
    const std::vector<Value> nulls(4);
    // In the order the changes were made.
    EXPECT_EQ(d.changes[0],
              (data::DeltaChange{1, ChangeStatus::Update, {1, 10, Value(), false}, {1, 10, Value(), true}}));
    EXPECT_EQ(d.changes[1], (data::DeltaChange{2, ChangeStatus::Delete, {1, 11, Value(), true}, nulls}));
    // Three rows were fetched, so the appended one is number 4. Its Required was never set and
    // carries the default, false.
    EXPECT_EQ(d.changes[2], (data::DeltaChange{4, ChangeStatus::Insert, nulls, {1, 30, Value(), false}}));
}

// After a removal the following row moves up into the cursor's place: without 11 the cursor shows
// 12. When the last row goes, the cursor falls back to the one before, here 10.
TEST_F(Links, DeletingKeepsTheCursorInPlace)
{
    table.moveTo(1);
    table.remove();
    EXPECT_EQ(table.field("AccessoryId").asInt32(), 12);
    table.remove();
    EXPECT_EQ(table.field("AccessoryId").asInt32(), 10);
    table.remove();
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.changeCount(), 3);
}

TEST_F(Links, CancelUpdatesRestoresTheFetchedRows)
{
    table.edit();
    table.field("Required").setBool(true);
    table.post();
    table.next();
    table.remove();
    table.append();
    table.field("ProductId").setInt32(1);
    table.field("AccessoryId").setInt32(40);
    table.post();
    // Undoes all three kinds of change at once: the posted edit, the deletion and the posted new
    // row.
    table.cancelUpdates();
    EXPECT_FALSE(table.hasPendingChanges());
    EXPECT_EQ(accessoryIds(), (std::vector<int>{10, 11, 12}));
    table.first();
    EXPECT_FALSE(table.field("Required").asBool());
}

TEST_F(Links, WithoutChangeLoggingNothingIsPending)
{
    // Empties a table before filling it with rows that are to be sent.
    table.setLogChanges(false);
    // No next is needed, because each removal brings the following row under the cursor; eof comes
    // once the table is empty.
    while (!table.eof())
        table.remove();
    // Turning logging on again does not record the earlier removals; only the row added below is
    // pending.
    table.setLogChanges(true);
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_FALSE(table.hasPendingChanges());
    table.append();
    table.field("ProductId").setInt32(2);
    table.field("AccessoryId").setInt32(3);
    table.post();
    EXPECT_EQ(table.changeCount(), 1);
}

TEST_F(Links, ClosingDropsRowsAndChanges)
{
    table.remove();
    table.close();
    EXPECT_FALSE(table.hasPendingChanges());
    // Opening locally gives an empty table and does not bring the fetched rows back.
    table.openLocal();
    EXPECT_EQ(table.recordCount(), 0);
}

TEST_F(Links, LocateByOneOrSeveralFields)
{
    EXPECT_TRUE(table.locate("AccessoryId", Value(12)));
    EXPECT_EQ(table.recNo(), 2);
    // Blanks after the semicolon are ignored, and the text "11" matches the integer 11.
    EXPECT_TRUE(table.locate("ProductId; AccessoryId", {Value(1), Value("11")}));
    EXPECT_EQ(table.recNo(), 1);
    EXPECT_FALSE(table.locate("ProductId;AccessoryId", {Value(2), Value(11)}));
    EXPECT_EQ(table.recNo(), 1); // stays put
    EXPECT_EQ(raised([&] { table.locate("ProductId;AccessoryId", {Value(1)}); }),
              "Locate needs one value per field (2 fields, 1 values)");
}

TEST_F(Links, PositionAndRecIdSurviveAFieldAddedAndRemovedAtRunTime)
{
    table.moveTo(2);
    table.edit();
    table.field("Required").setBool(true);
    table.post();
    const int rec = table.recId();

    const int at =
        table.addField({.name = "SessionId", .type = data::FieldType::Guid, .flags = data::FieldFlag::NotLogged});
    EXPECT_EQ(at, 4);
    // Adding a field must not disturb the row under the cursor, its id, its values or the change
    // already logged.
    EXPECT_EQ(table.recId(), rec);
    EXPECT_EQ(table.field(1).asInt32(), 12);
    EXPECT_TRUE(table.field(3).asBool());
    EXPECT_TRUE(table.field(4).isNull());
    EXPECT_EQ(table.changeCount(), 1);
    // The new field travels in the delta's field list without a value.
    const auto d = table.delta();
    ASSERT_EQ(d.fields.size(), 5u);
    EXPECT_EQ(d.fields[4].name, "SessionId");
    EXPECT_TRUE(d.changes[0].newValues[4].isNull());
    // Field names are compared without regard to case, so "sessionid" counts as a duplicate.
    EXPECT_THROW(table.addField({.name = "sessionid", .type = data::FieldType::Guid}), data::DataError);

    EXPECT_TRUE(table.removeField("SessionId"));
    // Removing a field that is not there returns false and raises no error.
    EXPECT_FALSE(table.removeField("SessionId"));
    EXPECT_EQ(table.fieldCount(), 4);
    // The change logged before loses the column as well, so its values still match the field list.
    EXPECT_EQ(table.delta().changes[0].newValues.size(), 4u);
    EXPECT_TRUE(table.field(3).asBool());
}

TEST_F(Links, FilterShowsMatchingRowsOnly)
{
    data::WhereClause f;
    f.add("Required", Value(false));
    table.setFilter(f);
    EXPECT_TRUE(table.filtered());
    EXPECT_EQ(accessoryIds(), (std::vector<int>{10, 12}));
    table.clearFilter();
    EXPECT_EQ(table.recordCount(), 3);
}

TEST_F(Links, ScrollAndDataEventsAreHeldBackWhileControlsAreDisabled)
{
    int scrolls = 0;
    int changes = 0;
    table.events.afterScroll = [&](DataTable&) { ++scrolls; };
    table.events.dataChanged = [&](DataTable&) { ++changes; };
    // Outside the disabled section a single move raises one scroll event.
    table.next();
    EXPECT_EQ(scrolls, 1);
    table.disableControls();
    table.first();
    table.edit();
    table.field("Required").setBool(true);
    table.post();
    table.locate("AccessoryId", Value(12));
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(changes, 0);
    table.enableControls();
    // The edit made in between is reported by a single dataChanged event. The scroll events are
    // dropped for good, although the cursor ended on another row.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(scrolls, 1);
}

TEST(DataTable, PacketFieldsMatchByNameAndFillAnEmptyDefinition)
{
    DataTable defined;
    fixture::defineLinks(defined);
    // The server sends its columns in another order, with one the client lacks.
    data::TablePacket p;
    p.tableName = "ProductAccessories";
    // Lower case on purpose: columns are matched to fields without regard to case.
    p.fields = {{.name = "accessoryid", .type = data::FieldType::Integer},
                {.name = "Extra", .type = data::FieldType::String},
                {.name = "ProductId", .type = data::FieldType::LargeInt}};
    p.rows = {{Value(5), Value("x"), Value(int64_t(9))}};
    defined.loadPacket(p);
    // The table keeps its own four fields. Extra is ignored, and Required, which the packet lacks,
    // reads null.
    EXPECT_EQ(defined.fieldCount(), 4);
    EXPECT_EQ(defined.field("ProductId").value(), Value(9)); // as the client's type
    EXPECT_EQ(defined.field("AccessoryId").asInt32(), 5);
    EXPECT_TRUE(defined.field("Required").isNull());

    // This table has only a name, so it takes over the packet's fields in the packet's order,
    // Extra included at position 1.
    DataTable bare("ProductAccessories");
    bare.loadPacket(p);
    EXPECT_EQ(bare.fieldCount(), 3);
    EXPECT_EQ(bare.field(1).asString(), "x");
}
