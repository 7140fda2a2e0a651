// The product sizes dialog: loading, editing through the grid's own
// editors, the checks of Add, Save and Refresh, removing, the sizes handed
// back to the caller, and the matching vehicles of an in-process server.
#include "EditorTestSupport.h"
#include "GridDescription.h"

#include "editors/EditorGrid.h"
#include "editors/EditorResults.h"
#include "editors/MatchingVehicles.h"
#include "editors/ProductSizeForm.h"
#include "editors/ProductSizeModel.h"

#include "remoting/Errors.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using edtest::TestBoxes;
using edtest::TestEditorData;

namespace {

// Builds one entry ready to hand to zrProductSizeArray::Add, which takes the pointer over. The
// texts go in as raw bytes without conversion, so a test can pass a single Windows-1252 byte such
// as \xBD. The deleted flag defaults to false, so that just the tests about removed entries have
// to name it.
std::unique_ptr<zrProductSize> size(const std::string& type, const std::string& value, double depth,
                                    bool deleted = false)
{
    auto entry = std::make_unique<zrProductSize>();
    entry->setSizeType(type);
    entry->setSize(value);
    entry->setDepth(depth);
    entry->setDeleted(deleted);
    return entry;
}

// GoogleTest builds a new fixture for each test, so rows, recorded messages and the Modified state
// do not carry over from one test to the next. Tests of pure model behaviour work on the hidden
// form; those that send keys, need focus or check visibility call show() first.
class ProductSizeFormTest : public testing::Test {
protected:
    // Fills the catalogue before the form is built, so the form finds the three types whether it
    // reads them at once or later. The counts that tests expect come from here: three types in the
    // type editor, four values for "Speaker Size", two for each of the others.
    ProductSizeFormTest()
    {
        data.AddSizeType("Speaker Size", {"4\"", "5.25\"", "6.5\"", "6x9\""});
        data.AddSizeType("Radio Opening", {"Single DIN", "Double DIN"});
        data.AddSizeType("Tweeter Size", {"0.75\"", "1\""});
        // With no parent widget the unique_ptr is the sole owner of the dialog. The message boxes
        // are replaced before anything can ask a question, so a test reads and answers them from
        // the fixture instead of waiting on a modal window.
        form = std::make_unique<TProductSizeForm>(nullptr, &data);
        form->SetMessageBoxes(&boxes);
        // findChild needs both the object name and the type to match; otherwise it gives null. The
        // grid belongs to the form, so this pointer is good for as long as the form lives.
        grid = form->findChild<TEditorGridView*>("SizeGrid");
        model = form->SizeModel();
    }

    // Waits until the window is really on screen, since key events and editor focus depend on it.
    // The ASSERT inside ends just this helper on failure; the calling test goes on to its next
    // line.
    void show()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Each tuple is type, value, depth and deleted, in that order. The array is local and dies
    // when the helper returns, so the form has to work on what it took over during LoadSizes.
    void load(std::initializer_list<std::tuple<std::string, std::string, double, bool>> entries)
    {
        zrProductSizeArray sizes;
        for (const auto& [type, value, depth, deleted] : entries)
            sizes.Add(size(type, value, depth, deleted));
        form->LoadSizes(sizes);
    }

    // Opens the cell's editor as the grid itself would and returns its combo box, or null if the
    // cell has none, which callers check. Item views parent their editors to the viewport, hence
    // the search there; it takes the first combo box found, so no other one should be open.
    QComboBox* openCombo(int row, int column)
    {
        const QModelIndex index = model->index(row, column);
        grid->setCurrentIndex(index);
        grid->edit(index);
        return grid->viewport()->findChild<QComboBox*>();
    }

    // The text the cell shows.
    QString cell(int row, int column) const
    {
        // The model hands out the plain value and the column's delegate turns it into text, so
        // comparing index.data() alone would miss the formatting. displayText belongs to
        // QStyledItemDelegate, not to the abstract base that the view returns, hence the cast.
        const QModelIndex index = model->index(row, column);
        auto* delegate = static_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(index));
        return delegate->displayText(index.data(), QLocale());
    }

    // Closes an open cell editor without taking its text, and does nothing when none is open. The
    // focus widget may be null or the grid itself, so both are ruled out before the key is sent.
    void escapeEditor()
    {
        QWidget* editor = QApplication::focusWidget();
        // Escape anywhere else would close the dialog.
        if (grid->IsEditing() && editor && editor != grid && grid->isAncestorOf(editor))
            QTest::keyClick(editor, Qt::Key_Escape);
    }

    // The order of these members matters: the form holds pointers to data and boxes, and members
    // are destroyed in reverse, so the form goes first while both still exist. The last two
    // pointers refer to objects obtained from the form and own nothing.
    TestEditorData data;
    TestBoxes boxes;
    std::unique_ptr<TProductSizeForm> form;
    TEditorGridView* grid = nullptr;
    TProductSizeModel* model = nullptr;
};

// Three entries are loaded and the middle one is deleted, so two rows remain and the tweeter entry
// moves up to row 1 without a gap. Both rows are complete, which enables Refresh, while Save waits
// for a change.
TEST_F(ProductSizeFormTest, OpensWithTheNonDeletedSizesAndNothingToSave)
{
    load({{"Speaker Size", "6.5\"", 2.5, false},
          {"Speaker Size", "3.5\"", 1.5, true},
          {"Tweeter Size", "1\"", 0, false}});
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(cell(0, TProductSizeModel::TypeColumn), "Speaker Size");
    EXPECT_EQ(cell(0, TProductSizeModel::SizeColumn), "6.5\"");
    EXPECT_EQ(cell(0, TProductSizeModel::DepthColumn), "2.5");
    // A stored depth of 0 shows as 0, not as an empty cell.
    EXPECT_EQ(cell(1, TProductSizeModel::DepthColumn), "0");
    EXPECT_FALSE(form->Modified());
    EXPECT_FALSE(edtest::child<QAction>(*form, "SaveAction")->isEnabled());
    EXPECT_TRUE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
    // Before the first Refresh the panel reads "0 Vehicles" with a capital V. A reply that holds
    // no vehicles gives "0 vehicles" instead, as CountsOneVehicleAndNoVehiclesInWords expects, so
    // the two texts are not interchangeable.
    EXPECT_EQ(edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->CountPanel()->text(), "0 Vehicles");
}

// An array that holds nothing but deleted entries behaves like an empty one: there is no row to
// preview or remove. Leaving the deleted entry out of the grid must not count as a change either,
// or Save would be enabled.
TEST_F(ProductSizeFormTest, OnlyDeletedSizesOpenAnEmptyGridWithRefreshDisabled)
{
    load({{"Speaker Size", "6.5\"", 2.5, true}});
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
    EXPECT_FALSE(edtest::child<QAction>(*form, "RemoveAction")->isEnabled());
    EXPECT_FALSE(edtest::child<QAction>(*form, "SaveAction")->isEnabled());
}

TEST_F(ProductSizeFormTest, TheGridsHaveTheirDesignsOptions)
{
    // The sizes: no sorting, grouping, filtering, hiding or moving by the user.
    EXPECT_FALSE(grid->isSortingEnabled());
    EXPECT_FALSE(grid->horizontalHeader()->sectionsMovable());
    // Qt emits customContextMenuRequested just under the policy Qt::CustomContextMenu, so the
    // default policy rules out a column menu attached through that signal.
    EXPECT_EQ(grid->horizontalHeader()->contextMenuPolicy(), Qt::DefaultContextMenu);
    // The matching vehicles: grouped by the hidden make, previews of the trim.
    TMatchingVehiclesPane* pane = edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane");
    // DescribeGrid puts the options into one string, so a single comparison covers grouping,
    // sorting, preview and search. The sort order listed here is what
    // SendsTheRowsAndShowsTheVehiclesGroupedAndSorted relies on for its expected rows.
    EXPECT_EQ(DescribeGrid(*pane->VehicleGrid()),
              "may: filter sort move | group: Make (hidden) | sort: Model asc, Year desc, Body Type asc, "
              "Trim Level asc | preview: Trim Level | find: Model | box: hidden");
    EXPECT_EQ(pane->VehicleGrid()->View()->Lines(), TGridView::RowLines::Separators);
    // Compared with the pane's own palette rather than a fixed colour, so the check holds under
    // different desktop styles.
    EXPECT_EQ(pane->VehicleGrid()->View()->PreviewColor(), pane->palette().color(QPalette::WindowText));
}

TEST_F(ProductSizeFormTest, CaptionsAndHintsAreTheDialogsOwn)
{
    EXPECT_EQ(form->windowTitle(), "Product Sizes");
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Type");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "Value");
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Depth");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "PngBitBtn1")->toolTip(), "Add Size");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "RemoveButton")->toolTip(), "Remove Product Size");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "RefreshButton")->toolTip(), "Refresh Matching Vehicles");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "SaveButton")->toolTip(), "Save Changes");
    // In a QDialog an Enter that no widget consumes presses the default button. The grid uses
    // Enter to move between cells, so it has to keep that key to itself or the dialog would save
    // and close in the middle of editing.
    EXPECT_TRUE(edtest::child<QPushButton>(*form, "SaveButton")->isDefault());
}

// The old value belongs to the old type's list, so a new type has to clear it: "6.5\"" means
// nothing under "Radio Opening". The checks read the model while the editor is still open, which
// proves that the choice does not wait for the cell to be left.
TEST_F(ProductSizeFormTest, PickingAnotherTypeEmptiesTheValueAndMakesTheDialogModified)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}});
    QComboBox* combo = openCombo(0, TProductSizeModel::TypeColumn);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentText(), "Speaker Size");
    // Typing picks a listed item; the pick is posted at once.
    QTest::keyClicks(combo, "Rad");
    EXPECT_EQ(model->Rows()[0].Type, "Radio Opening");
    EXPECT_EQ(model->Rows()[0].Value, "");
    EXPECT_TRUE(form->Modified());
    // Save and Refresh follow different rules. Save is enabled by a change, even if a row is
    // incomplete, and does its checks when pressed; Refresh is enabled by complete rows, changed
    // or not.
    EXPECT_TRUE(edtest::child<QAction>(*form, "SaveAction")->isEnabled());
    // The row now lacks its value: nothing to preview.
    EXPECT_FALSE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
}

// ValueItemsForRow is not a pure lookup: it remembers the last list it found and falls back on it
// for a type that is empty or unknown. The result for a row therefore depends on which rows were
// asked before.
TEST_F(ProductSizeFormTest, TheValueListFollowsTheRowsTypeElseKeepsTheLastOne)
{
    load({{"Radio Opening", "Single DIN", 0, false}, {"", "", 0, false}, {"Unknown", "x", 0, false}});
    // Rows 1 and 2 have no listed type: each shows the list used last.
    const struct {
        int row;
        QStringList expected;
    } cases[] = {
        {1, {}},
        {0, {"Single DIN", "Double DIN"}},
        {1, {"Single DIN", "Double DIN"}},
        {2, {"Single DIN", "Double DIN"}},
    };
    // The order of the cases is part of the test, as they share one model. Row 1 comes first and
    // gives an empty list, because loading looks nothing up; after row 0 has found the DIN values,
    // the same row 1 gives those two.
    for (const auto& c : cases)
        EXPECT_EQ(model->ValueItemsForRow(c.row), c.expected) << "row " << c.row;
    model->setData(model->index(2, TProductSizeModel::TypeColumn), "tweeter size");
    EXPECT_EQ(model->ValueItemsForRow(2), (QStringList{"0.75\"", "1\""})) << "looked up without regard to case";
}

// The list is 4", 5.25", 6.5" and 6x9", so one Down from the third item reaches the fourth. As
// with the type, the new value is in the model before the editor closes.
TEST_F(ProductSizeFormTest, TheValueEditorOffersTheTypesValues)
{
    show();
    load({{"Speaker Size", "6.5\"", 0, false}});
    QComboBox* combo = openCombo(0, TProductSizeModel::SizeColumn);
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentText(), "6.5\"");
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(model->Rows()[0].Value, "6x9\"");
}

TEST_F(ProductSizeFormTest, EveryEmptyTypeOrValueStopsAddSaveAndRefreshAtTheFirstEmptyCell)
{
    show();
    // Each case gives the rows as type and value, then the cell where the check must stop. The
    // search goes row by row and, within a row, type before value. In the last case row 0 is
    // complete, row 1 lacks its value and row 2 its type, so the stop is row 1's value although a
    // type is missing further down.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        int row;
        int column;
    } cases[] = {
        {"type missing", {{"", "6.5\""}}, 0, TProductSizeModel::TypeColumn},
        {"value missing", {{"Speaker Size", ""}}, 0, TProductSizeModel::SizeColumn},
        {"type before value", {{"", ""}}, 0, TProductSizeModel::TypeColumn},
        {"first row first", {{"Speaker Size", "6.5\""}, {"Speaker Size", ""}, {"", "x"}}, 1,
         TProductSizeModel::SizeColumn},
    };
    for (const auto& c : cases) {
        zrProductSizeArray sizes;
        for (const auto& [type, value] : c.rows)
            sizes.Add(size(type, value, 0));
        form->LoadSizes(sizes);
        // Loading leaves the form unmodified, so a depth is set to give Save a change to work on.
        // Depth is optional and does not affect which cell is reported as empty.
        model->setData(model->index(0, TProductSizeModel::DepthColumn), 1.0); // something to save
        // Add and Save share the same check, so both run on the same rows. The previous round
        // leaves an editor open at the reported cell; it is closed first, because otherwise
        // IsEditing() would be true without the second command having opened anything.
        for (const bool save : {false, true}) {
            boxes.messages.clear();
            escapeEditor();
            if (save)
                form->SaveActionExecute();
            else
                form->AddButtonClick();
            ASSERT_EQ(boxes.messages.size(), 1u) << c.name;
            EXPECT_EQ(boxes.messages[0], "A value is required for this field.") << c.name;
            EXPECT_EQ(boxes.kinds[0], TMessageKind::Information) << c.name;
            EXPECT_EQ(grid->currentIndex(), model->index(c.row, c.column)) << c.name;
            EXPECT_TRUE(grid->IsEditing()) << c.name;
            EXPECT_EQ(model->rowCount(), int(c.rows.size())) << c.name << ": Add appended nothing";
            EXPECT_TRUE(form->isVisible()) << c.name << ": Save did not close";
        }
        EXPECT_FALSE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled()) << c.name;
        boxes.messages.clear();
        // Called directly although the action is disabled, to show that the command does its own
        // check and does not rely on the button state. The messages were cleared just before, so
        // the one counted is from Refresh, and the empty operation list shows that no request went
        // out.
        form->RefreshActionExecute();
        EXPECT_EQ(boxes.messages.size(), 1u) << c.name;
        EXPECT_TRUE(data.remote.operations.empty()) << c.name;
    }
}

TEST_F(ProductSizeFormTest, AValueTheCatalogueCannotStoreStopsSaveAtItsCell)
{
    show();
    load({{"Speaker Size", "6.5\"", 0, false}});
    // The three bytes are the UTF-8 form of U+2713, a check mark, which has no code in
    // Windows-1252, the encoding the entries use. The cell is filled, so the test for empty values
    // passes and it is the encoding check that must stop Save and name the character.
    model->setData(model->index(0, TProductSizeModel::SizeColumn), QString::fromUtf8("6.5\" \xE2\x9C\x93"));
    boxes.messages.clear();
    form->SaveActionExecute();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_TRUE(boxes.messages[0].contains(QString::fromUtf8("\"\xE2\x9C\x93\""))) << boxes.messages[0].toStdString();
    EXPECT_EQ(grid->currentIndex(), model->index(0, TProductSizeModel::SizeColumn));
    EXPECT_TRUE(form->isVisible()) << "Save did not close";
    EXPECT_EQ(model->index(0, TProductSizeModel::SizeColumn).data(Qt::EditRole).toString(),
              QString::fromUtf8("6.5\" \xE2\x9C\x93")) << "the value stays to be mended";
}

// With no rows there is no empty cell to complain about, so Add passes its check at once and opens
// the editor on the new row. The still empty row already counts as a change, which enables Save;
// pressing it would stop at this same type cell.
TEST_F(ProductSizeFormTest, AddOnAnEmptyGridStartsTheFirstRowInItsTypeCell)
{
    show();
    load({});
    EXPECT_FALSE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
    QTest::mouseClick(edtest::child<QPushButton>(*form, "PngBitBtn1"), Qt::LeftButton);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(grid->currentIndex(), model->index(0, TProductSizeModel::TypeColumn));
    EXPECT_TRUE(grid->IsEditing());
    EXPECT_TRUE(edtest::child<QAction>(*form, "SaveAction")->isEnabled());
}

// Tab and Enter do the same here: they go from Type to Value to Depth, and from the last cell of
// the last row to a new row. That new row is subject to the same completeness check as the Add
// button.
TEST_F(ProductSizeFormTest, TabAndEnterMoveFromCellToCellAndPastTheLastCellAppend)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}});
    grid->setFocus();
    grid->setCurrentIndex(model->index(0, 0));
    QTest::keyClick(grid, Qt::Key_Tab);
    EXPECT_EQ(grid->currentIndex(), model->index(0, 1));
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_EQ(grid->currentIndex(), model->index(0, 2));
    QTest::keyClick(grid, Qt::Key_Tab);
    // Lets work queued by the key press run before the rows are counted.
    QApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(grid->currentIndex(), model->index(1, TProductSizeModel::TypeColumn));
    // The new row is incomplete: moving on past it again asks for its type.
    escapeEditor();
    // Escape closes the editor but keeps the appended row, which is still without type and value.
    // Down would move past the last row and so append another; the check refuses that with one
    // message, and the count stays at 2.
    EXPECT_FALSE(grid->IsEditing());
    QTest::keyClick(grid, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(boxes.messages.size(), 1u);
}

TEST_F(ProductSizeFormTest, DepthIsOptionalAndAnEmptyDepthGoesOutAsZero)
{
    load({});
    // The grid starts empty and each case appends one row, so row i belongs to case i and the
    // count of 4 below must follow the table. An unset QVariant and a real 0.0 are different in
    // the grid but both go out as 0.
    const struct {
        QVariant depth;
        double expected;
    } cases[] = {{QVariant(), 0.0}, {0.0, 0.0}, {2.5, 2.5}, {1234.56, 1234.56}};
    for (const auto& c : cases) {
        model->AppendRow();
        const int row = model->rowCount() - 1;
        model->setData(model->index(row, 0), "Speaker Size");
        model->setData(model->index(row, 1), "6.5\"");
        model->setData(model->index(row, 2), c.depth);
    }
    EXPECT_TRUE(form->RowsComplete());
    // GetSizes reflects the current rows without Save having been pressed, which lets the tests
    // read the outgoing entries straight after editing the model.
    const zrProductSizeArray& sizes = form->GetSizes();
    ASSERT_EQ(sizes.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(sizes[i]->Depth(), cases[i].expected) << i;
        EXPECT_EQ(sizes[i]->SizeType(), "Speaker Size");
        EXPECT_EQ(sizes[i]->Size(), "6.5\"");
        EXPECT_FALSE(sizes[i]->Deleted());
    }
}

TEST_F(ProductSizeFormTest, TheDepthEditorMayBeLeftEmpty)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}});
    // Type and Value have combo boxes, while this column has a spin box that accepts an empty
    // text. The keys below go to the line edit inside it, where the text is held.
    const QModelIndex depth = model->index(0, TProductSizeModel::DepthColumn);
    grid->setCurrentIndex(depth);
    grid->edit(depth);
    auto* spin = grid->viewport()->findChild<TOptionalDoubleSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_DOUBLE_EQ(spin->singleStep(), 0.5);
    auto* text = spin->findChild<QLineEdit*>();
    ASSERT_NE(text, nullptr);
    // Page Up and Page Down take whole steps.
    QTest::keyClick(text, Qt::Key_PageUp);
    // QAbstractSpinBox by itself moves ten single steps for a page key, which with a step of 0.5
    // would lead from 2.5 to 7.5. This editor moves by 1.0 instead, so 3.5 is expected.
    EXPECT_DOUBLE_EQ(spin->value(), 3.5);
    QTest::keyClick(text, Qt::Key_PageDown);
    EXPECT_DOUBLE_EQ(spin->value(), 2.5);
    text->selectAll();
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClick(text, Qt::Key_Return);
    QApplication::processEvents();
    // An emptied editor leaves the cell without a number rather than with 0. The difference shows
    // in the grid, where 0 is displayed as "0", and disappears in GetSizes, which gives 0 for
    // both.
    EXPECT_FALSE(model->Rows()[0].Depth.has_value());
    EXPECT_TRUE(form->Modified());
}

TEST_F(ProductSizeFormTest, AStoredDepthPassesThroughItsEditorUnchanged)
{
    show();
    // More decimals than the editor offers, and more than its range.
    load({{"Speaker Size", "6.5\"", 2.125, false}, {"Speaker Size", "4\"", 12000.5, false}});
    for (int row = 0; row < 2; ++row) {
        const QModelIndex depth = model->index(row, TProductSizeModel::DepthColumn);
        // Read before the editor opens, as the reference value. The editor could round 2.125 to
        // its own decimals or clamp 12000.5 to its maximum, so Enter on an untouched text must not
        // write the editor's number back; otherwise the product would change just by being looked
        // at.
        const double stored = depth.data(Qt::EditRole).toDouble();
        grid->setCurrentIndex(depth);
        grid->edit(depth);
        auto* spin = qobject_cast<TOptionalDoubleSpinBox*>(grid->indexWidget(depth));
        ASSERT_NE(spin, nullptr);
        QTest::keyClick(spin->findChild<QLineEdit*>(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(grid->indexWidget(depth), nullptr);
        EXPECT_DOUBLE_EQ(*model->Rows()[size_t(row)].Depth, stored) << row;
    }
    EXPECT_FALSE(form->Modified());
    EXPECT_DOUBLE_EQ(form->GetSizes()[0]->Depth(), 2.125);
    EXPECT_DOUBLE_EQ(form->GetSizes()[1]->Depth(), 12000.5);
}

TEST_F(ProductSizeFormTest, ATypedDepthKeepsItsDecimalsAndAForeignSeparatorIsRefused)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Each case types a text under a locale and gives the number to be stored and the cell text
    // afterwards. A refused text leaves the earlier 1.5, which an English locale shows as "1.5"
    // and a German one as "1,5". Reading "3,5" in English as 35 would come from dropping the comma
    // as a group separator, so group separators are refused altogether.
    const struct {
        const char* why;
        QLocale locale;
        const char* typed;
        std::optional<double> stored; // none: refused, the cell keeps 1.5
        const char* shown;
    } cases[] = {
        {"a third decimal was cut off", english, "2.125", 2.125, "2.125"},
        {"more decimals than a price has", english, "0.0625", 0.0625, "0.0625"},
        {"shown as typed, without a group separator", english, "1234.5", 1234.5, "1234.5"},
        {"the comma is no decimal point here, and was read as 35", english, "3,5", std::nullopt, "1.5"},
        {"a group separator is never read either", english, "1,234", std::nullopt, "1.5"},
        {"the comma is the decimal point here", german, "3,5", 3.5, "3,5"},
        {"the point is no decimal point here", german, "3.5", std::nullopt, "1,5"},
    };
    show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Set before the rows are loaded and the editor is opened, so that the editor starts with
        // this locale; child widgets inherit the locale of their parent.
        form->setLocale(c.locale);
        // A row below, so that Enter moves on rather than appending one.
        load({{"Speaker Size", "6.5\"", 1.5, false}, {"Tweeter Size", "1\"", 0, false}});
        // Fetched again after every load, since a QModelIndex is not meant to be kept across
        // changes of the model.
        const QModelIndex depth = model->index(0, TProductSizeModel::DepthColumn);
        grid->setCurrentIndex(depth);
        grid->edit(depth);
        auto* spin = qobject_cast<TOptionalDoubleSpinBox*>(grid->indexWidget(depth));
        ASSERT_NE(spin, nullptr);
        auto* text = spin->findChild<QLineEdit*>();
        // The keys go where the user's go: to the box, which has the focus.
        text->selectAll();
        QTest::keyClicks(spin, QString::fromLatin1(c.typed));
        QTest::keyClick(spin, Qt::Key_Return);
        QApplication::processEvents();
        // An accepted text closes the editor and reaches the model, the outgoing entry and the
        // Modified state. The comparison may be exact, as 2.125, 0.0625, 1234.5 and 3.5 have exact
        // binary forms.
        if (c.stored) {
            EXPECT_EQ(grid->indexWidget(depth), nullptr);
            ASSERT_TRUE(model->Rows()[0].Depth.has_value());
            EXPECT_EQ(*model->Rows()[0].Depth, *c.stored);
            EXPECT_EQ(form->GetSizes()[0]->Depth(), *c.stored);
            EXPECT_TRUE(form->Modified());
        } else {
            // Enter and Tab leave the text for the user to mend.
            ASSERT_EQ(grid->indexWidget(depth), spin);
            EXPECT_EQ(text->text(), QString::fromLatin1(c.typed));
            QTest::keyClick(spin, Qt::Key_Tab);
            QApplication::processEvents();
            ASSERT_EQ(grid->indexWidget(depth), spin);
            // Leaving the cell otherwise takes nothing from it.
            grid->setCurrentIndex(model->index(0, TProductSizeModel::TypeColumn));
            QApplication::processEvents();
            EXPECT_EQ(grid->indexWidget(depth), nullptr);
            // Moving to another cell closes the editor and drops the refused text, so the user is
            // not trapped in the cell. The stored 1.5 is untouched, and since nothing was written
            // the form stays unmodified.
            ASSERT_TRUE(model->Rows()[0].Depth.has_value());
            EXPECT_EQ(*model->Rows()[0].Depth, 1.5);
            EXPECT_FALSE(form->Modified());
        }
        auto* delegate = static_cast<QStyledItemDelegate*>(grid->itemDelegateForIndex(depth));
        EXPECT_EQ(delegate->displayText(depth.data(), c.locale), c.shown);
    }
}

// The answer is placed in boxes before the click, because the question is answered while the click
// is being handled. After No the selection is still there, so the second click removes the same
// row without selecting it again.
TEST_F(ProductSizeFormTest, RemoveAsksFirstAndNoKeepsTheRows)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}, {"Tweeter Size", "1\"", 0, false}});
    grid->selectRow(1);
    ASSERT_TRUE(edtest::child<QAction>(*form, "RemoveAction")->isEnabled());
    boxes.answers = {false};
    QTest::mouseClick(edtest::child<QPushButton>(*form, "RemoveButton"), Qt::LeftButton);
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], "Delete all selected records?");
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_FALSE(form->Modified());

    boxes.answers = {true};
    QTest::mouseClick(edtest::child<QPushButton>(*form, "RemoveButton"), Qt::LeftButton);
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->Rows()[0].Type, "Speaker Size");
    EXPECT_TRUE(form->Modified());
}

TEST_F(ProductSizeFormTest, RemovingEveryRowAndSavingHandsBackAnEmptyListAndTheCallerDeletesAll)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}, {"Tweeter Size", "1\"", 0, false}});
    grid->selectAll();
    form->RemoveActionExecute();
    EXPECT_EQ(model->rowCount(), 0);
    // Removing is a change, so Save is offered with nothing left.
    ASSERT_TRUE(edtest::child<QAction>(*form, "SaveAction")->isEnabled());
    // The spy has to exist before the click, as it records just the signals sent after its
    // creation. The count of 1 shows that the dialog closed once and went through its normal end.
    QSignalSpy done(form.get(), &QDialog::finished);
    QTest::mouseClick(edtest::child<QPushButton>(*form, "SaveButton"), Qt::LeftButton);
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(form->GetSizes().Count(), 0);

    // This is the caller's side of the exchange, with one live and one already deleted entry. With
    // an empty list from the form nothing is appended: the live entry is flagged, the other stays
    // flagged, and the count remains 2.
    zrProductSizeArray working;
    working.Add(size("Speaker Size", "6.5\"", 2.5));
    working.Add(size("Speaker Size", "3.5\"", 1.5, true));
    MarkDeletedAndAppend(working, form->GetSizes());
    ASSERT_EQ(working.Count(), 2);
    EXPECT_TRUE(working[0]->Deleted());
    EXPECT_TRUE(working[1]->Deleted());
}

// An edited size is not changed in place. The one old entry stays first, with its 6.5" and flagged
// deleted; the edited row follows as a new entry with 6x9" and its depth of 2.5, then the added
// tweeter size, three in total.
TEST_F(ProductSizeFormTest, TheCallerKeepsTheOldSizesDeletedFollowedByCopiesOfTheNewOnes)
{
    zrProductSizeArray working;
    working.Add(size("Speaker Size", "6.5\"", 2.5));
    form->LoadSizes(working);
    model->setData(model->index(0, TProductSizeModel::SizeColumn), "6x9\"");
    model->AppendRow();
    model->setData(model->index(1, 0), "Tweeter Size");
    model->setData(model->index(1, 1), "1\"");
    MarkDeletedAndAppend(working, form->GetSizes());
    ASSERT_EQ(working.Count(), 3);
    EXPECT_TRUE(working[0]->Deleted());
    EXPECT_EQ(working[0]->Size(), "6.5\"");
    EXPECT_EQ(working[1]->Size(), "6x9\"");
    EXPECT_DOUBLE_EQ(working[1]->Depth(), 2.5);
    EXPECT_FALSE(working[1]->Deleted());
    EXPECT_EQ(working[2]->SizeType(), "Tweeter Size");
    // Copies: the form's own array may go with the form.
    EXPECT_NE(working[1], form->GetSizes()[0]);
}

TEST_F(ProductSizeFormTest, TextsTravelInWindows1252)
{
    zrProductSizeArray sizes;
    // The entries hold one byte per character while the model holds Unicode. Byte 0xBD becomes
    // U+00BD on loading and has to come back as the same single byte, not as the two bytes UTF-8
    // would use.
    sizes.Add(size("Speaker Size", "6\xBD\"", 0)); // "6½"" in Windows-1252
    form->LoadSizes(sizes);
    EXPECT_EQ(model->Rows()[0].Value, QString::fromUtf8("6\u00BD\""));
    EXPECT_EQ(form->GetSizes()[0]->Size(), "6\xBD\"");
}

TEST_F(ProductSizeFormTest, CancelClosesWithoutAQuestion)
{
    show();
    load({{"Speaker Size", "6.5\"", 2.5, false}});
    // A change is made first, since with nothing to lose the absence of a question would prove
    // little.
    model->setData(model->index(0, 1), "4\"");
    QTest::mouseClick(edtest::child<QPushButton>(*form, "CancelButton"), Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_TRUE(boxes.messages.empty());
}

// ---- The matching vehicles, from a server in the process

class SizeRefreshTest : public ProductSizeFormTest {
protected:
    // Runs after the base constructor, so form and model exist. Both rows have a type and a value,
    // since Refresh would otherwise stop at its own check and send no request.
    void SetUp() override
    {
        show();
        load({{"Speaker Size", "6.5\"", 2.5, false}, {"Radio Opening", "Double DIN", 0, false}});
    }

    // Answers with the vehicles and keeps what the request held.
    void answerWith(std::vector<std::unique_ptr<zrVehicle2>> vehicles)
    {
        // A lambda that captured the vector of unique_ptr itself could not be copied, which
        // holders such as std::function require. The shared pointer can be copied and keeps the
        // vehicles for repeated requests, each of which gets fresh copies.
        auto shared = std::make_shared<std::vector<std::unique_ptr<zrVehicle2>>>(std::move(vehicles));
        data.remote.replies["GetVehiclesByProductSizes"] = [this, shared](remoting::ServerCall& call) {
            sent.clear();
            // A parameter of another type makes the cast give null, and sent then stays empty, so
            // the comparison in the test fails instead of the server code crashing. std::to_string
            // writes six decimals: a depth of 2.5 is recorded as "2.500000".
            if (auto* sizes = dynamic_cast<zrProductSizeArray*>(call.param("ProductSizes").object.get()))
                for (const zrProductSize* s : *sizes)
                    sent.push_back(s->SizeType() + "=" + s->Size() + "@" + std::to_string(s->Depth()) +
                                   (s->Deleted() ? " deleted" : ""));
            auto array = std::make_unique<zrVehicle2Array>();
            for (const auto& vehicle : *shared) {
                // A null vehicle is passed on as an empty slot, to check that the form copes with
                // gaps in a reply.
                if (!vehicle) {
                    array->Add(std::unique_ptr<zrVehicle2>());
                    continue;
                }
                auto copy = std::make_unique<zrVehicle2>();
                copy->Assign(vehicle.get());
                array->Add(std::move(copy));
            }
            call.param("Vehicles").object = std::move(array);
        };
    }

    // Flattens the two-level model into text: one line for each make, followed by its vehicles,
    // indented. A list of five vehicles in two makes gives seven lines, and one vehicle gives two,
    // which is what later tests count.
    QStringList shownRows() const
    {
        QStringList rows;
        const TMatchingVehiclesPane* pane = edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane");
        const QAbstractItemModel* vehicles = pane->VehicleGrid()->Rows();
        for (int g = 0; g < vehicles->rowCount(); ++g) {
            const QModelIndex group = vehicles->index(g, 0);
            rows << group.data().toString();
            for (int v = 0; v < vehicles->rowCount(group); ++v) {
                const TMatchingVehicle* vehicle = pane->VehicleAt(vehicles->index(v, 0, group));
                rows << QStringLiteral("  %1 %2 %3 [%4]")
                            .arg(vehicle->Model)
                            .arg(vehicle->Year)
                            .arg(vehicle->BodyType, vehicle->TrimLevel);
            }
        }
        return rows;
    }

    // The last request's sizes in the order sent; cleared when a new request arrives.
    std::vector<std::string> sent;
};

TEST_F(SizeRefreshTest, SendsTheRowsAndShowsTheVehiclesGroupedAndSorted)
{
    // The vehicles are given out of order on purpose. Within Ford, Escape comes before F-150, 2020
    // before 2018 because years run downwards, and for 2020 "Crew Cab" before "Pickup". The null
    // slot appears neither in the rows nor in the count, so six slots show as 5 vehicles, and an
    // empty trim shows as a single space.
    std::vector<std::unique_ptr<zrVehicle2>> vehicles;
    vehicles.push_back(edtest::makeVehicle("Toyota", "Tacoma", 2016, "Pickup", "SR5"));
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2018, "Pickup", "XLT"));
    vehicles.push_back(edtest::makeVehicle("Ford", "Escape", 2015, "SUV", ""));
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2020, "Pickup", "Lariat"));
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2020, "Crew Cab", "XL"));
    vehicles.push_back(nullptr); // an empty slot of the reply
    answerWith(std::move(vehicles));

    QTest::mouseClick(edtest::child<QPushButton>(*form, "RefreshButton"), Qt::LeftButton);

    EXPECT_EQ(sent, (std::vector<std::string>{"Speaker Size=6.5\"@2.500000", "Radio Opening=Double DIN@0.000000"}));
    EXPECT_EQ(data.remote.waits, 0);
    EXPECT_EQ(shownRows(), (QStringList{"Make: Ford", "  Escape 2015 SUV [ ]", "  F-150 2020 Crew Cab [XL]",
                                        "  F-150 2020 Pickup [Lariat]", "  F-150 2018 Pickup [XLT]", "Make: Toyota",
                                        "  Tacoma 2016 Pickup [SR5]"}));
    EXPECT_EQ(edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->CountPanel()->text(), "5 vehicles");
    TGridView* view = edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->VehicleGrid()->View();
    EXPECT_TRUE(view->isExpanded(view->model()->index(0, 0)));
    EXPECT_TRUE(view->isExpanded(view->model()->index(1, 0)));
    // The first vehicle is focused.
    EXPECT_EQ(view->currentIndex().parent(), view->model()->index(0, 0));
    EXPECT_EQ(view->currentIndex().row(), 0);
    // Previewing sends nothing else and changes nothing of the product.
    EXPECT_EQ(data.remote.operations, (std::vector<std::string>{"GetVehiclesByProductSizes"}));
    EXPECT_FALSE(form->Modified());
}

TEST_F(SizeRefreshTest, TypingFindsAVehicleByModel)
{
    std::vector<std::unique_ptr<zrVehicle2>> vehicles;
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2018, "Pickup", "XLT"));
    vehicles.push_back(edtest::makeVehicle("Ford", "Escape", 2015, "SUV", ""));
    vehicles.push_back(edtest::makeVehicle("Toyota", "Tacoma", 2016, "Pickup", "SR5"));
    answerWith(std::move(vehicles));
    form->RefreshActionExecute();
    TGridView* view = edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->VehicleGrid()->View();
    view->setFocus();
    view->keyboardSearch("ta");
    EXPECT_EQ(view->currentIndex().data().toString(), "Tacoma") << "across the make groups";
    // Qt joins keys typed within the input interval into one search text. Without this pause the
    // next key would extend the search to "taF", which matches nothing, instead of starting a new
    // one with "F".
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    view->keyboardSearch("F");
    EXPECT_EQ(view->currentIndex().data().toString(), "F-150") << "wrapped round to the first match";
}

TEST_F(SizeRefreshTest, CountsOneVehicleAndNoVehiclesInWords)
{
    const struct {
        int count;
        // The cases run on one form, so the 0 after the 1 also shows that an empty vehicle array
        // does replace the earlier list. A reply with no array at all keeps it, as the next test
        // shows.
        const char* text;
    } cases[] = {{1, "1 vehicle"}, {0, "0 vehicles"}, {2, "2 vehicles"}};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<zrVehicle2>> vehicles;
        for (int i = 0; i < c.count; ++i)
            vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2018 + i, "Pickup", ""));
        answerWith(std::move(vehicles));
        form->RefreshActionExecute();
        EXPECT_EQ(edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->CountPanel()->text(), c.text);
    }
}

TEST_F(SizeRefreshTest, AReplyWithoutVehiclesKeepsThePreviousList)
{
    std::vector<std::unique_ptr<zrVehicle2>> vehicles;
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2018, "Pickup", "XLT"));
    answerWith(std::move(vehicles));
    form->RefreshActionExecute();
    const QStringList before = shownRows();
    // One make line and one vehicle line, so the later comparison cannot pass on an empty list.
    ASSERT_EQ(before.size(), 2);

    // The server answers, but without the vehicle array.
    data.remote.replies["GetVehiclesByProductSizes"] = [](remoting::ServerCall&) {};
    form->RefreshActionExecute();
    // Two operations show that the second request really went out, and that the list was kept
    // because of its reply rather than because nothing was sent.
    EXPECT_EQ(data.remote.operations.size(), 2u);
    EXPECT_EQ(shownRows(), before);
    EXPECT_EQ(edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane")->CountPanel()->text(), "1 vehicle");
    EXPECT_TRUE(boxes.messages.empty());
    EXPECT_EQ(data.remote.waits, 0);
}

TEST_F(SizeRefreshTest, AFaultIsShownAndTheDialogStaysWithItsGrids)
{
    std::vector<std::unique_ptr<zrVehicle2>> vehicles;
    vehicles.push_back(edtest::makeVehicle("Ford", "F-150", 2018, "Pickup", "XLT"));
    answerWith(std::move(vehicles));
    form->RefreshActionExecute();
    // The exception thrown by the server function has to reach the user as an error message and go
    // no further. A good reply is loaded first so that there is a list which the failure could
    // wrongly clear.
    data.remote.replies["GetVehiclesByProductSizes"] = [](remoting::ServerCall&) {
        throw remoting::RemoteError("The vehicle database is offline.");
    };
    form->RefreshActionExecute();
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.kinds[0], TMessageKind::Error);
    EXPECT_TRUE(boxes.messages[0].contains("offline"));
    EXPECT_EQ(shownRows().size(), 2);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_TRUE(form->isVisible());
    // Has to read 0 on the failing path just as it does after a complete reply.
    EXPECT_EQ(data.remote.waits, 0);
}

} // namespace
