// The specifications frame and its dialog: adding, removing and moving
// lines, the Orders 1, 2, 3 they keep, removed lines flagged Deleted, and
// the copy the caller takes back whichever way the dialog is closed.
#include "EditorTestSupport.h"

#include "editors/ProductSpecsForm.h"
#include "editors/ProductSpecsFrame.h"
#include "editors/ProductSpecsModel.h"

#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QToolButton>

namespace {

// The id tells where a line came from: the fixture gives its lines the ids 11 to 14, while a line
// added in the frame has 0.
std::unique_ptr<zrProductSpec> spec(int32_t id, const std::string& text, int32_t order, bool deleted = false)
{
    auto line = std::make_unique<zrProductSpec>();
    line->setProductSpecId(id);
    line->setProductSpec(text);
    line->setOrder(order);
    line->setDeleted(deleted);
    return line;
}

// "text:order", removed lines marked "-", in array order.
std::vector<std::string> lines(const zrProductSpecArray& specs)
{
    // Follows the array, not the list on screen. Moving or removing a line changes its Order or
    // its flag but not its place in the array, so expected values here can look unsorted, as in
    // "A:2", "B:3", "C:1".
    std::vector<std::string> out;
    for (const zrProductSpec* s : specs)
        out.push_back((s->Deleted() ? "-" : "") + s->ProductSpec() + ":" + std::to_string(s->Order()));
    return out;
}

// Each test gets a loaded dialog of its own. The frame belongs to the dialog and the list to the
// frame, so the two pointers own nothing.
class ProductSpecsTest : public testing::Test {
protected:
    // Array index and list row differ on purpose. Sorted by Order, row 0 is entry 3, row 1 is
    // entry 1 and row 2 is entry 0; entry 2 is deleted and not listed. Tests that reach into
    // Specs() by index depend on this.
    ProductSpecsTest()
    {
        source.Add(spec(11, "Power: 60 W RMS", 3));
        source.Add(spec(12, "Sensitivity: 91 dB", 2));
        source.Add(spec(13, "Old line", 4, true));
        source.Add(spec(14, "Frequency response: 55 Hz - 22 kHz", 1));
        dialog.ProductSpecs()->LoadSpecs(source);
        frame = dialog.ProductSpecs();
        list = edtest::child<QListView>(*frame, "ProductSpecsListbox");
    }

    QStringList shown() const
    {
        QStringList out;
        for (int row = 0; row < frame->SpecsModel()->rowCount(); ++row)
            out << frame->SpecsModel()->index(row).data().toString();
        return out;
    }

    // Takes a row of the list, not an index into the array.
    void select(int row) { list->setCurrentIndex(frame->SpecsModel()->index(row)); }
    void press(const char* button) { QTest::mouseClick(edtest::child<QToolButton>(*frame, button), Qt::LeftButton); }

    zrProductSpecArray source;
    TProductSpecsForm dialog;
    TProductSpecsFrame* frame = nullptr;
    QListView* list = nullptr;
};

TEST_F(ProductSpecsTest, ListsTheLinesInOrderOnACopyWithTheFirstSelected)
{
    EXPECT_EQ(shown(), (QStringList{"Frequency response: 55 Hz - 22 kHz", "Sensitivity: 91 dB", "Power: 60 W RMS"}));
    EXPECT_EQ(frame->SelectedIndex(), 0);
    EXPECT_FALSE(frame->Modified());
    EXPECT_NE(&frame->Specs(), &source);
    // Different addresses for the entries show a deep copy, so edits in the frame do not reach the
    // caller's lines.
    EXPECT_NE(frame->Specs()[0], source[0]);
    EXPECT_EQ(dialog.windowTitle(), "Product Specifications");
    EXPECT_EQ(edtest::child<QLineEdit>(*frame, "SpecEdit")->maxLength(), 200);
}

// The sort must be stable: B and A share Order 1 and keep their array order, where sorting ties by
// text would put A first.
TEST_F(ProductSpecsTest, LinesWithEqualOrdersStayInArrayOrder)
{
    zrProductSpecArray equal;
    equal.Add(spec(1, "B", 1));
    equal.Add(spec(2, "A", 1));
    equal.Add(spec(3, "C", 0));
    frame->LoadSpecs(equal);
    EXPECT_EQ(shown(), (QStringList{"C", "B", "A"}));
}

// A text of blanks or control characters counts as empty, and it stays in the edit box. A stored
// text empties the box for the next line.
TEST_F(ProductSpecsTest, AddTrimsTheTextAndPutsItLast)
{
    QLineEdit* edit = edtest::child<QLineEdit>(*frame, "SpecEdit");
    select(1);
    const struct {
        QString typed;
        QString stored; // empty: nothing added
    } cases[] = {
        {"  Weight: 2 kg \t", "Weight: 2 kg"},
        {"   ", ""},
        {"\x01\x02", ""},
        {"\nImpedance: 4 ohm\r", "Impedance: 4 ohm"},
    };
    int expectedCount = 3;
    for (const auto& c : cases) {
        edit->setText(c.typed);
        press("AddSpecButton");
        if (c.stored.isEmpty()) {
            EXPECT_EQ(shown().size(), expectedCount) << c.typed.toStdString();
            EXPECT_EQ(edit->text(), c.typed) << "a blank text stays";
            continue;
        }
        ++expectedCount;
        EXPECT_EQ(shown().last(), c.stored);
        EXPECT_EQ(edit->text(), "");
        // New lines go to the end of the array, behind the deleted one. Their Order counts listed
        // lines, so the first addition gets 4 although the deleted line holds 4 as well.
        const zrProductSpec* added = frame->Specs()[frame->Specs().Count() - 1];
        EXPECT_EQ(added->Order(), expectedCount) << "the listed lines plus one";
        EXPECT_EQ(added->ProductSpecId(), 0);
    }
    EXPECT_EQ(frame->SelectedIndex(), 1) << "the selection does not move";
    EXPECT_TRUE(frame->Modified());
}

// Row 0 is entry 3 of the array. The two remaining lines move from Orders 2 and 3 to 1 and 2,
// while deleted lines keep the number they had, so the removed line's 1 now appears twice.
TEST_F(ProductSpecsTest, RemoveFlagsTheLineDeletedRenumbersAndSelectsTheNextOne)
{
    select(0);
    press("RemoveSpecButton");
    EXPECT_EQ(shown(), (QStringList{"Sensitivity: 91 dB", "Power: 60 W RMS"}));
    EXPECT_EQ(frame->SelectedIndex(), 0) << "the line that moved into the place";
    EXPECT_EQ(lines(frame->Specs()), (std::vector<std::string>{"Power: 60 W RMS:2", "Sensitivity: 91 dB:1",
                                                               "-Old line:4",
                                                               "-Frequency response: 55 Hz - 22 kHz:1"}));
    // The removed line that came from the server keeps its id.
    EXPECT_EQ(frame->Specs()[3]->ProductSpecId(), 14);
    EXPECT_TRUE(frame->Modified());
}

// The selection goes from row 2 to 1, then 0, then -1 when nothing is left. The array still holds
// its four entries, since removing flags them and takes none out.
TEST_F(ProductSpecsTest, RemovingTheLastLineSelectsTheNewLastAndTheOnlyLineLeavesNothing)
{
    select(2);
    press("RemoveSpecButton");
    EXPECT_EQ(frame->SelectedIndex(), 1);
    press("RemoveSpecButton");
    press("RemoveSpecButton");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(frame->SelectedIndex(), -1);
    press("RemoveSpecButton"); // nothing selected: nothing happens
    EXPECT_EQ(frame->Specs().Count(), 4);
}

TEST_F(ProductSpecsTest, ALineAddedAndRemovedStaysDeletedWithoutAnId)
{
    edtest::child<QLineEdit>(*frame, "SpecEdit")->setText("Temporary");
    press("AddSpecButton");
    // The three listed lines occupy rows 0 to 2, so the new one is row 3, but entry 4 in the array
    // because of the deleted line before it.
    select(3);
    press("RemoveSpecButton");
    const zrProductSpec* temporary = frame->Specs()[4];
    EXPECT_EQ(temporary->ProductSpec(), "Temporary");
    EXPECT_TRUE(temporary->Deleted());
    EXPECT_EQ(temporary->ProductSpecId(), 0);
}

TEST_F(ProductSpecsTest, MovesExchangeTwoLinesAndTheSelectionFollows)
{
    // The cases run on one list, each starting from the order the previous one left. Moving the
    // last line down or the first one up changes neither order nor selection.
    const struct {
        const char* button;
        int from;
        int to;
        QStringList order;
    } cases[] = {
        {"MoveDownButton", 0, 1, {"Sensitivity: 91 dB", "Frequency response: 55 Hz - 22 kHz", "Power: 60 W RMS"}},
        {"MoveDownButton", 1, 2, {"Sensitivity: 91 dB", "Power: 60 W RMS", "Frequency response: 55 Hz - 22 kHz"}},
        {"MoveDownButton", 2, 2, {"Sensitivity: 91 dB", "Power: 60 W RMS", "Frequency response: 55 Hz - 22 kHz"}},
        {"MoveUpButton", 2, 1, {"Sensitivity: 91 dB", "Frequency response: 55 Hz - 22 kHz", "Power: 60 W RMS"}},
        {"MoveUpButton", 0, 0, {"Sensitivity: 91 dB", "Frequency response: 55 Hz - 22 kHz", "Power: 60 W RMS"}},
    };
    for (const auto& c : cases) {
        select(c.from);
        press(c.button);
        EXPECT_EQ(shown(), c.order) << c.button << " from " << c.from;
        EXPECT_EQ(frame->SelectedIndex(), c.to) << c.button << " from " << c.from;
    }
    // Positions are 1, 2, 3 in the order shown.
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(frame->SpecsModel()->Line(row)->Order(), row + 1);
}

// Exchanging the stored numbers would not do: swapping 10 and 40 between B and C leaves A and C
// tied at 10, and two lines with equal numbers could not trade places at all. The lines therefore
// end up numbered 1 to 3 by position.
TEST_F(ProductSpecsTest, MovesWorkOnLinesLoadedWithGapsAndDuplicates)
{
    zrProductSpecArray gaps;
    gaps.Add(spec(1, "A", 10));
    gaps.Add(spec(2, "B", 10));
    gaps.Add(spec(3, "C", 40));
    frame->LoadSpecs(gaps);
    select(2);
    press("MoveUpButton");
    EXPECT_EQ(shown(), (QStringList{"A", "C", "B"}));
    EXPECT_EQ(frame->SelectedIndex(), 1);
    select(0);
    press("MoveDownButton");
    EXPECT_EQ(shown(), (QStringList{"C", "A", "B"}));
    EXPECT_EQ(lines(frame->Specs()), (std::vector<std::string>{"A:2", "B:3", "C:1"}));
}

// With two lines listed, the new one would get Order 3. Had A and B kept 10 and 40, C would sort
// first on the next load, although the list looked right until then.
TEST_F(ProductSpecsTest, ALineAddedToLinesLoadedWithGapsIsStoredLast)
{
    zrProductSpecArray gaps;
    gaps.Add(spec(1, "A", 10));
    gaps.Add(spec(2, "B", 40));
    frame->LoadSpecs(gaps);
    edtest::child<QLineEdit>(*frame, "SpecEdit")->setText("C");
    press("AddSpecButton");
    EXPECT_EQ(shown(), (QStringList{"A", "B", "C"}));
    // Loaded again, as the server sends the lines back, it is still last.
    zrProductSpecArray stored;
    // Copied out first, so that the frame is not loaded from its own array.
    stored.Assign(&frame->Specs());
    frame->LoadSpecs(stored);
    EXPECT_EQ(shown(), (QStringList{"A", "B", "C"}));
}

TEST_F(ProductSpecsTest, ClosingTheWindowKeepsEveryChangeForTheCaller)
{
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    select(0);
    press("RemoveSpecButton");
    // Closing the window does not undo anything. The dialog is hidden but still exists, so the
    // caller can read the frame afterwards.
    dialog.close();
    EXPECT_FALSE(dialog.isVisible());
    // The caller keeps a copy of the lines and learns of the change.
    EXPECT_TRUE(frame->Modified());
    zrProductSpecArray pending;
    pending.Assign(&frame->Specs());
    EXPECT_EQ(pending.Count(), 4);
    EXPECT_TRUE(pending[3]->Deleted());

    // Opened again with the pending lines, the dialog counts as modified.
    TProductSpecsForm again;
    again.ProductSpecs()->LoadSpecs(pending);
    // Has to follow LoadSpecs, because freshly loaded lines count as unmodified. Of the four
    // pending entries two are deleted, which leaves the two rows expected below.
    again.ProductSpecs()->SetModified(true);
    EXPECT_EQ(again.ProductSpecs()->SpecsModel()->rowCount(), 2);
    EXPECT_TRUE(again.ProductSpecs()->Modified());
}

} // namespace
