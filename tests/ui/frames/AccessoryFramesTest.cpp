// The two accessory lists against the real server: adding picked products,
// the Required flag, removing, and what a save sends.
#include "FramesTestSupport.h"
#include "GridDescription.h"

#include "frames/AccessoryProductsFrame.h"
#include "frames/ProductAccessoriesFrame.h"

#include "zrProducts_Intf.h"

#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

using framestest::Program;
using framestest::ScriptedPrompts;

namespace {

// Stands for a product as the picker would return it. The ids and texts must agree with the
// server's data, because the tests reload after a save and compare with these constants.
struct DemoProduct {
    int id;
    const char* partNumber;
    const char* description;
};

// Products of the demo editor's manufacturer.
constexpr DemoProduct Tweeters{21, "NW-TW1", "1\" dome tweeters, pair"};
constexpr DemoProduct AntennaAdapter{19, "NW-AA40", "Antenna adapter"};
constexpr DemoProduct DashKit{14, "NW-DK1001", "Single DIN dash kit"};
constexpr DemoProduct DoubleDinKit{15, "NW-DK2002", "Double DIN dash kit"};
// Already has accessories 15 and 17 on the server, which the expected lists below count on.
constexpr DemoProduct Receiver{13, "NW-HU700BT", "Double DIN receiver"};

// Builds what the picker hands back, in the sequence of the list. That sequence matters, since the
// first product added is the one that gets the focus. The caller owns the array.
std::unique_ptr<zrProduct5Array> Products(std::initializer_list<DemoProduct> products)
{
    auto array = std::make_unique<zrProduct5Array>();
    for (const DemoProduct& p : products) {
        zrProduct5* element = array->AddNew();
        element->setProductID(p.id);
        element->setPartNumber(p.partNumber);
        element->setManufacturer("Northwind Audio");
        element->setDescription(p.description);
    }
    return array;
}

// A field of every row, in the table's order or as the grid shows them.
std::vector<int> IntColumn(const TDataGridView& grid, const char* field, bool displayed = false)
{
    // Record numbers index the table's own sequence; with displayed set they are merely visited in
    // the order the grid shows, so the same values come out differently arranged.
    const TDataTableModel& records = grid.Records();
    std::vector<int> rows;
    if (displayed) {
        rows = grid.RecordsInDisplayOrder();
    } else {
        for (int r = 0; r < records.rowCount(); ++r)
            rows.push_back(r);
    }
    std::vector<int> values;
    for (int r : rows)
        values.push_back(records.RowValue(r, records.ColumnOf(field)).toInt32());
    return values;
}

// Takes a copy, so lists can be compared by content where the row sequence is not the point.
std::vector<int> Sorted(std::vector<int> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Gives the record number in the table, not the displayed row, or -1 when the id is absent. The
// key must name the field that holds the listed product: AccessoryId in one list, ProductId in the
// other.
int RowOfAccessory(const TDataGridView& grid, int accessoryId, const char* key = "AccessoryId")
{
    const std::vector<int> ids = IntColumn(grid, key);
    const auto it = std::find(ids.begin(), ids.end(), accessoryId);
    return it == ids.end() ? -1 : int(it - ids.begin());
}

bool RequiredOf(const TDataGridView& grid, int row)
{
    return grid.Records().RowValue(row, grid.Records().ColumnOf("Required")).toBool();
}

// Selects whole rows by record number, mapped through the grid to where they are displayed.
// Selecting through the selection model leaves the current index alone, so a test can have its
// focus outside the selection.
void SelectRecords(TDataGridView& grid, std::initializer_list<int> records)
{
    grid.View()->selectionModel()->clearSelection();
    for (int record : records)
        grid.View()->selectionModel()->select(grid.IndexOfSourceRow(record),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Binds both frames to the tables of one program, so a link added in either list goes out with the
// same Save. The program is declared before the frames and is destroyed after them.
class AccessoryFramesTest : public testing::Test {
protected:
    void SetUp() override
    {
        accessories.SetPrompts(prompts);
        accessoryTo.SetPrompts(prompts);
    }
    // Fetches a product and then binds both frames again. Called after a Save, it shows what the
    // server really kept and not what the grids still held.
    void Load(int productId)
    {
        program.Load(productId);
        accessories.BindData();
        accessoryTo.BindData();
    }

    Program program;
    // Shared between the test and both frames, so a test can script answers and read messages
    // whichever list asks.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    TProductAccessoriesFrame accessories;
    TAccessoryProductsFrame accessoryTo;
};

} // namespace

TEST_F(AccessoryFramesTest, PickedProductsAreLinkedOnceFirstAddedFocusedAndSaved)
{
    Load(Receiver.id);
    TDataGridView& grid = *accessories.ProductView();
    ASSERT_EQ(Sorted(IntColumn(grid, "AccessoryId")), (std::vector<int>{15, 17}));

    // Two runs of the picker, the second one repeating a product.
    int picks = 0;
    // Replaces the picker dialog and counts its runs. It hands over a new array each time, as the
    // real one would have the user pick afresh.
    SetProductPicker([&](QWidget*) {
        ++picks;
        return picks == 1 ? Products({Tweeters, AntennaAdapter, DashKit}) : Products({AntennaAdapter, DoubleDinKit});
    });
    accessories.BrowseProducts();
    accessories.BrowseProducts();
    EXPECT_EQ(picks, 2);
    // The first run adds 21, 19 and 14 to the existing 15 and 17. The second brings 19, just
    // added, and 15, linked from the start, so the count stays at five.
    EXPECT_EQ(Sorted(IntColumn(grid, "AccessoryId")), (std::vector<int>{14, 15, 17, 19, 21}));

    // Sorted by manufacturer, then part number.
    std::vector<QString> shown;
    for (int record : grid.RecordsInDisplayOrder())
        shown.push_back(grid.Records().index(record, grid.Records().ColumnOf("PartNumber")).data().toString());
    // The last entry is product 17, linked on the server beforehand: picked and existing rows are
    // sorted together.
    EXPECT_EQ(shown, (std::vector<QString>{"NW-AA40", "NW-DK1001", "NW-DK2002", "NW-TW1", "NW-WH5502"}));

    // Each new link belongs to the current product, not required; the
    // first picked of the first run was focused then, and only it selected.
    const int tweeters = RowOfAccessory(grid, Tweeters.id);
    EXPECT_EQ(IntColumn(grid, "ProductId"), std::vector<int>(5, Receiver.id));
    EXPECT_FALSE(RequiredOf(grid, tweeters));
    // Adding only changes the table in memory; Save sends the links and clears the pending state.
    EXPECT_TRUE(program.Tables().ProductAccessoriesTable.hasPendingChanges());

    program.Save(Receiver.id);
    EXPECT_FALSE(program.Tables().ProductAccessoriesTable.hasPendingChanges());
    Load(Receiver.id);
    EXPECT_EQ(Sorted(IntColumn(grid, "AccessoryId")), (std::vector<int>{14, 15, 17, 19, 21}));
    // Looked up again, because a reload may bring the records in another sequence than the one
    // they were added in.
    const int row = RowOfAccessory(grid, Tweeters.id);
    // After the reload these texts come from the server and no longer from the picked product.
    EXPECT_EQ(grid.Records().index(row, grid.Records().ColumnOf("Description")).data().toString(),
              QString::fromUtf8(Tweeters.description));
    EXPECT_EQ(grid.Records().index(row, grid.Records().ColumnOf("Manufacturer")).data().toString(),
              QStringLiteral("Northwind Audio"));
}

TEST_F(AccessoryFramesTest, BothGridsHaveTheStandardHeaderMenuAndTheirDesignsOptions)
{
    // The cast to the common base lets one loop hold both lists to the same description.
    for (TProductAccessoriesBaseFrame* frame : {static_cast<TProductAccessoriesBaseFrame*>(&accessories),
                                                static_cast<TProductAccessoriesBaseFrame*>(&accessoryTo)}) {
        Load(12);
        TDataGridView& grid = *frame->ProductView();
        EXPECT_EQ(DescribeGrid(grid), "may: filter sort group move hide | group: none | sort: Manufacturer asc, "
                                      "Part Number asc | preview: Description | find: none | box: hidden");
        EXPECT_TRUE(GetGridPopupMenu(&grid)->BuiltInMenus());
    }
}

TEST_F(AccessoryFramesTest, AddingFocusesAndSelectsTheFirstProductAdded)
{
    Load(Receiver.id);
    TDataGridView& grid = *accessories.ProductView();
    // Tweeters sort after the others, the antenna adapter first.
    accessories.AddProducts(*Products({Tweeters, AntennaAdapter, DashKit}));
    // Two existing links plus three picks. This relies on the server data being fresh for the
    // test, as the first test saves links for the same receiver.
    ASSERT_EQ(grid.RecordCount(), 5);
    // A record number, not a displayed position: the existing links are records 0 and 1, so the
    // first one added is 2. On screen Tweeters comes fourth, after three lower part numbers.
    EXPECT_EQ(grid.FocusedRecordIndex(), 2);
    EXPECT_EQ(grid.Records().RowValue(grid.FocusedRecordIndex(), 1).toInt32(), Tweeters.id);
    EXPECT_EQ(grid.SelectedRecIds(), (std::vector<int>{grid.FocusedRecId()}));
    // The table's cursor follows the grid.
    EXPECT_EQ(program.Tables().GetProductAccessories().GetAccessoryId(), Tweeters.id);

    // Nothing new: the focus stays where it was.
    grid.FocusRecord(0);
    // Tweeters is linked already, so no row is added and there is no first new one to focus.
    accessories.AddProducts(*Products({Tweeters}));
    EXPECT_EQ(grid.FocusedRecordIndex(), 0);
}

TEST_F(AccessoryFramesTest, AccessoryToLinksTheCurrentProductToThePickedOne)
{
    // Product 16, a harness, is an accessory of receiver 12 (the Kestrel
    // product that also lists it is not the editor's to see).
    constexpr int Harness = 16;
    Load(Harness);
    TDataGridView& grid = *accessoryTo.ProductView();
    // The roles are reversed in this list: the current product stands in AccessoryId, and
    // ProductId names the product it belongs to.
    EXPECT_EQ(IntColumn(grid, "ProductId"), (std::vector<int>{12}));
    EXPECT_EQ(IntColumn(grid, "AccessoryId"), (std::vector<int>{Harness}));
    // The other list is the harness's own accessories: none.
    EXPECT_EQ(accessories.ProductView()->RecordCount(), 0);

    // Makes the link ProductId 13, AccessoryId 16. The harness gains no accessory of its own, so
    // the other list must stay empty.
    accessoryTo.AddProducts(*Products({Receiver}));
    framestest::Show(accessoryTo);
    framestest::Screenshot(accessoryTo, QStringLiteral("accessory-to"));
    EXPECT_EQ(Sorted(IntColumn(grid, "ProductId")), (std::vector<int>{12, Receiver.id}));
    EXPECT_EQ(IntColumn(grid, "AccessoryId"), (std::vector<int>{Harness, Harness}));
    EXPECT_EQ(accessories.ProductView()->RecordCount(), 0);
    program.Save(Harness);

    // Seen from the receiver, the harness is now one of its accessories.
    Load(Receiver.id);
    // The receiver's own 15 and 17 plus the harness, although the link was made and saved from the
    // harness's side.
    EXPECT_EQ(Sorted(IntColumn(*accessories.ProductView(), "AccessoryId")), (std::vector<int>{15, 16, 17}));
    Load(Harness);
    EXPECT_EQ(Sorted(IntColumn(grid, "ProductId")), (std::vector<int>{12, Receiver.id}));
}

TEST_F(AccessoryFramesTest, AProductIsRefusedAsItsOwnAccessoryInBothLists)
{
    Load(Receiver.id);
    // Each list names the picked product in its own key field.
    const std::pair<TProductAccessoriesBaseFrame*, const char*> lists[] = {{&accessories, "AccessoryId"},
                                                                          {&accessoryTo, "ProductId"}};
    // The same picks go to both lists, but the refused id would land in a different field, so the
    // lookup uses the key of the list at hand.
    for (const auto& [frame, key] : lists) {
        SCOPED_TRACE(key);
        TDataGridView& grid = *frame->ProductView();
        // Counted afresh per list, since the two do not start with the same number of rows.
        const int before = grid.RecordCount();
        prompts->messages.clear();
        // The refused product comes first on purpose: the refusal must skip just that one and go
        // on to Tweeters.
        frame->AddProducts(*Products({Receiver, Tweeters}));
        EXPECT_EQ(grid.RecordCount(), before + 1) << "the other product is still added";
        EXPECT_LT(RowOfAccessory(grid, Receiver.id, key), 0);
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_EQ(prompts->messages[0].second, QString::fromLatin1(SelfAccessoryText));
    }
    program.Save(Receiver.id);
    Load(Receiver.id);
    EXPECT_LT(RowOfAccessory(*accessories.ProductView(), Receiver.id), 0);
    EXPECT_LT(RowOfAccessory(*accessoryTo.ProductView(), Receiver.id, "ProductId"), 0);
}

TEST_F(AccessoryFramesTest, ToggleRequiredFlipsEachSelectedRowOnItsOwn)
{
    // Receiver 12: 14 optional, 16 required, 19 optional.
    Load(12);
    TDataGridView& grid = *accessories.ProductView();
    // Record numbers stay usable through the toggling below, which changes values but adds or
    // removes no record.
    const int dashKit = RowOfAccessory(grid, 14), harness = RowOfAccessory(grid, 16), antenna = RowOfAccessory(grid, 19);
    ASSERT_FALSE(RequiredOf(grid, dashKit));
    ASSERT_TRUE(RequiredOf(grid, harness));

    // The focus goes to a row outside the selection. If the command used the focused row, the
    // antenna adapter would change.
    grid.FocusRecord(antenna);
    SelectRecords(grid, {dashKit, harness});
    // The selection is mixed, so the rows must end up opposite: 14 goes from optional to required
    // and 16 from required to optional. Setting both to one value would fail here.
    accessories.ToggleRequired();
    EXPECT_TRUE(RequiredOf(grid, dashKit));
    EXPECT_FALSE(RequiredOf(grid, harness));
    EXPECT_FALSE(RequiredOf(grid, antenna));
    // The table is back where it was.
    EXPECT_EQ(program.Tables().GetProductAccessories().GetAccessoryId(), 19);
    // Two rows changed, two changes to send: walking through the table and back to the focused
    // record does not count as one.
    EXPECT_EQ(program.Tables().ProductAccessoriesTable.changeCount(), 2);

    program.Save(12);
    Load(12);
    EXPECT_TRUE(RequiredOf(grid, RowOfAccessory(grid, 14)));
    EXPECT_FALSE(RequiredOf(grid, RowOfAccessory(grid, 16)));
    EXPECT_FALSE(RequiredOf(grid, RowOfAccessory(grid, 19)));
}

TEST_F(AccessoryFramesTest, ClickingRequiredChangesThatRowAloneAndPostsIt)
{
    // Shown first, because the click below needs a viewport that has been laid out.
    framestest::Show(accessories);
    Load(12);
    framestest::Screenshot(accessories, QStringLiteral("accessories"));
    TDataGridView& grid = *accessories.ProductView();
    const int antenna = RowOfAccessory(grid, 19);
    const QModelIndex cell = grid.IndexOfSourceRow(antenna, grid.Records().ColumnOf("Required"));
    // Scrolling moves the cells, so it has to come before CellRect() is asked for the position.
    grid.View()->scrollTo(cell);
    QStyleOptionViewItem option;
    option.initFrom(grid.View()->viewport());
    option.rect = grid.CellRect(cell);
    // Without this flag the style reserves no room for a check box, and the rectangle asked for
    // next would not lie on it. Asking the style keeps the click on the box whatever style is in
    // use.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = grid.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, grid.View());

    QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(RequiredOf(grid, antenna));
    EXPECT_FALSE(RequiredOf(grid, RowOfAccessory(grid, 14)));
    EXPECT_TRUE(RequiredOf(grid, RowOfAccessory(grid, 16)));
    // Back in Browse means that the click also posted the row; a change still being edited would
    // leave another state.
    EXPECT_EQ(program.Tables().ProductAccessoriesTable.state(), data::TableState::Browse);
    EXPECT_EQ(program.Tables().ProductAccessoriesTable.changeCount(), 1);

    // Clicked back, nothing is left to send.
    QTest::mouseClick(grid.View()->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_FALSE(RequiredOf(grid, antenna));
    // A value that returns to what was loaded drops out of the pending changes, so two clicks
    // cancel out and do not become an update.
    EXPECT_FALSE(program.Tables().ProductAccessoriesTable.hasPendingChanges());
}

TEST_F(AccessoryFramesTest, RemoveAsksFirstAndRemovesTheSelectedRows)
{
    const struct {
        bool answer;
        // The order of the cases matters, because each pass saves. No leaves 14, 16 and 19 on the
        // server for the second pass; Yes removes 14 and 19 for good.
        std::vector<int> left;
    } cases[] = {{false, {14, 16, 19}}, {true, {16}}};
    for (const auto& c : cases) {
        Load(12);
        TDataGridView& grid = *accessories.ProductView();
        SelectRecords(grid, {RowOfAccessory(grid, 14), RowOfAccessory(grid, 19)});
        ASSERT_TRUE(accessories.CanRemoveProducts());
        prompts->answers = {c.answer};
        prompts->confirmations.clear();
        accessories.RemoveProducts();
        // Compared as a whole list, so the question must come exactly once, whatever the answer.
        EXPECT_EQ(prompts->confirmations, (std::vector<QString>{"Remove the selected products?"}));
        EXPECT_EQ(Sorted(IntColumn(grid, "AccessoryId")), c.left) << c.answer;
        // Saved after No as well, to show that a declined removal leaves nothing behind that would
        // reach the server.
        program.Save(12);
        Load(12);
        EXPECT_EQ(Sorted(IntColumn(grid, "AccessoryId")), c.left) << c.answer;
    }
}

TEST_F(AccessoryFramesTest, CommandTestsFollowRecordsSelectionAndGrouping)
{
    Load(Tweeters.id); // no accessories
    EXPECT_TRUE(accessories.CanAddProducts());
    // Toggling is offered even on an empty list, unlike selecting and removing.
    EXPECT_TRUE(accessories.CanToggleRequired());
    EXPECT_FALSE(accessories.CanSelectAll());
    EXPECT_FALSE(accessories.CanRemoveProducts());

    Load(12);
    TDataGridView& grid = *accessories.ProductView();
    // Whatever selection the load left is cleared, so that the next checks separate having records
    // from having selected ones: the first is enough for SelectAll, removing needs the second.
    grid.View()->selectionModel()->clearSelection();
    EXPECT_TRUE(accessories.CanSelectAll());
    EXPECT_FALSE(accessories.CanRemoveProducts());
    accessories.SelectAll();
    EXPECT_EQ(grid.SelectedRecIds().size(), 3u);
    EXPECT_TRUE(accessories.CanRemoveProducts());
    // The lists have no grouping column: nothing to expand or collapse.
    EXPECT_FALSE(accessories.CanExpand());
    EXPECT_FALSE(accessories.CanCollapse());
    // Grouped by the user (from the header menu), their groups open and close.
    grid.GroupBy(grid.Records().ColumnOf("Manufacturer"));
    // Groups start closed, so at first there is something to expand and nothing to collapse.
    // ExpandAll() reverses both answers and CollapseAll() makes expanding possible again.
    EXPECT_TRUE(accessories.CanExpand());
    EXPECT_FALSE(accessories.CanCollapse());
    accessories.ExpandAll();
    EXPECT_FALSE(accessories.CanExpand());
    EXPECT_TRUE(accessories.CanCollapse());
    accessories.CollapseAll();
    EXPECT_TRUE(accessories.CanExpand());
}
