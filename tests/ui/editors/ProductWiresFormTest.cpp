// The product wires dialog: Orders in steps of 5, moving by exchanging
// renumbered Orders, the buttons' enabling, removing with a question, choosing the
// vehicle wire in the browser's wire mode and the list handed back.
#include "EditorTestSupport.h"

#include "editors/EditorGrid.h"
#include "editors/ProductWireModel.h"
#include "editors/ProductWiresForm.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QToolButton>

using edtest::TestBoxes;
using edtest::TestEditorData;

namespace {

// Builds one record for the tests to load. The three trailing integers are group, category and
// Order, in that sequence; the compiler accepts them in any arrangement, so a swapped pair shows
// up just as a failed expectation. The caller owns the result and moves it into an array with Add.
std::unique_ptr<zrProductWire> wire(int32_t id, const std::string& description, int32_t group, int32_t category,
                                    int32_t order)
{
    auto entry = std::make_unique<zrProductWire>();
    entry->setProductWireId(id);
    entry->setDescription(description);
    entry->setAttributeGroupId(group);
    entry->setAttributeCategoryId(category);
    entry->setOrder(order);
    return entry;
}

class ProductWiresFormTest : public testing::Test {
protected:
    ProductWiresFormTest()
    {
        // The structure and the setting are filled in before the form receives the data, so they
        // are there for whatever it reads from that point on.
        edtest::buildBrowserStructure(data.structure);
        data.settings["AttributeBrowseCategory"] = 10;
        form = std::make_unique<TProductWiresForm>(nullptr, &data);
        form->SetMessageBoxes(&boxes);
        // Runs in place of the browser dialog. It first copies the browser's state into the
        // fixture's members, since the browser is only a reference passed to this call, then acts
        // as the user would: a negative choose cancels, another value selects that group and
        // accepts. The group found is dereferenced, so choose must be an id that the structure
        // holds.
        form->SetBrowserRunner([this](TAttributeBrowseForm& browser) {
            wireMode = browser.WiresOnly() && browser.GroupsOnly();
            title = browser.windowTitle();
            // -1 means the browser opened without a selected group. The member starts at 0, so a
            // value still at 0 tells that the runner has not been called.
            preselected = browser.GetSelectedGroup() ? browser.GetSelectedGroup()->GroupId() : -1;
            if (choose < 0)
                return int(QDialog::Rejected);
            browser.SelectGroup(*data.structure.Categories().FindGroup(choose));
            return int(QDialog::Accepted);
        });
        // Found by object name and owned by the form. A renamed grid leaves this null, and the
        // tests that use it would crash instead of failing cleanly.
        grid = form->findChild<TEditorGridView*>("WireGrid");
        form->show();
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. The window has to be on screen before add() can look for the widget with
        // keyboard focus.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The wires as shown, "description:order".
    QStringList shown() const
    {
        QStringList out;
        // Reads the sorted view and not the model, so the strings come in displayed order. The
        // records may lie in another order, which GetWires() reveals.
        const QSortFilterProxyModel* view = form->WireView();
        for (int row = 0; row < view->rowCount(); ++row)
            out << QStringLiteral("%1:%2")
                       .arg(view->index(row, TProductWireModel::ProductWireColumn).data().toString())
                       .arg(view->index(row, TProductWireModel::OrderColumn).data().toInt());
        return out;
    }

    // The row counts in displayed order, so the same number can mean another wire after a move.
    void focusRow(int row) { grid->FocusCell(row, TProductWireModel::ProductWireColumn); }
    QPushButton* button(const char* name) { return edtest::child<QPushButton>(*form, name); }

    // Adds a wire the way a user does: the click must open a line edit that takes the keyboard
    // focus, the keys go to that editor, and Tab commits the text. Pending events are then
    // processed so that the grid has settled before the caller looks. The ASSERT leaves only this
    // helper; the calling test carries on after a failure.
    void add(const QString& description)
    {
        QTest::mouseClick(button("PngBitBtn1"), Qt::LeftButton);
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, description);
        QTest::keyClick(editor, Qt::Key_Tab);
        QApplication::processEvents();
    }

    TestEditorData data;
    TestBoxes boxes;
    std::unique_ptr<TProductWiresForm> form;
    TEditorGridView* grid = nullptr;
    int choose = -1;
    int preselected = 0;
    bool wireMode = false;
    QString title;
};

TEST_F(ProductWiresFormTest, WiresAddedToAnEmptyListGetOrdersFiveTenFifteen)
{
    EXPECT_EQ(form->windowTitle(), "Product Wires");
    // With no wire there is nothing to remove or move, so the three buttons start disabled.
    EXPECT_FALSE(button("RemoveButton")->isEnabled());
    EXPECT_FALSE(button("UpButton")->isEnabled());
    EXPECT_FALSE(button("DownButton")->isEnabled());
    add("Red");
    add("Black");
    add("Yellow");
    EXPECT_EQ(shown(), (QStringList{"Red:5", "Black:10", "Yellow:15"}));
    EXPECT_EQ(button("PngBitBtn1")->toolTip(), "Add Wire");
    EXPECT_EQ(button("UpButton")->toolTip(), "Move Wire Up");
}

TEST_F(ProductWiresFormTest, MovingTheLastUpExchangesOrdersAndTheFocusFollows)
{
    add("Red");
    add("Black");
    add("Yellow");
    focusRow(2);
    // Yellow (15) and Black (10) exchange Orders, which gives Yellow 10 and Black 15; the view
    // then sorts Yellow into row 1.
    QTest::mouseClick(button("UpButton"), Qt::LeftButton);
    EXPECT_EQ(shown(), (QStringList{"Red:5", "Yellow:10", "Black:15"}));
    EXPECT_EQ(grid->currentIndex().row(), 1);
    EXPECT_EQ(grid->currentIndex().data().toString(), "Yellow");
    // No row is focused in between: the second click moves Yellow again just because the focus
    // went along with it. Yellow 10 and Red 5 exchange.
    QTest::mouseClick(button("UpButton"), Qt::LeftButton);
    EXPECT_EQ(shown(), (QStringList{"Yellow:5", "Red:10", "Black:15"}));
    // At the top: Up is impossible, Down is not.
    EXPECT_FALSE(button("UpButton")->isEnabled());
    EXPECT_TRUE(button("DownButton")->isEnabled());
    // Called directly, since a disabled button ignores a click. The handler itself must leave the
    // list alone when the focused wire is already at the top; DownButtonClick() below is held to
    // the same at the bottom.
    form->UpButtonClick();
    EXPECT_EQ(shown(), (QStringList{"Yellow:5", "Red:10", "Black:15"}));
    focusRow(2);
    EXPECT_FALSE(button("DownButton")->isEnabled());
    EXPECT_TRUE(button("UpButton")->isEnabled());
    form->DownButtonClick();
    EXPECT_EQ(shown(), (QStringList{"Yellow:5", "Red:10", "Black:15"}));
    // The records keep their order: the list goes back in it.
    auto wires = form->GetWires();
    // Records stay in the sequence they were added, Red, Black, Yellow, while their Orders are now
    // 10, 15 and 5. Position in the array therefore says nothing about position on screen.
    ASSERT_EQ(wires->Count(), 3);
    EXPECT_EQ((*wires)[0]->Description(), "Red");
    EXPECT_EQ((*wires)[0]->Order(), 10);
    EXPECT_EQ((*wires)[2]->Description(), "Yellow");
    EXPECT_EQ((*wires)[2]->Order(), 5);
}

TEST_F(ProductWiresFormTest, RemoveAsksFirstAndTheNextWireComesAfterTheLast)
{
    add("Red");
    add("Black");
    add("Yellow");
    focusRow(0);
    // Answers are used up one per question: the first click gets No and leaves three wires, the
    // second gets Yes and removes Red.
    boxes.answers = {false, true};
    QTest::mouseClick(button("RemoveButton"), Qt::LeftButton);
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0], "Are you sure you want to remove the selected wire?");
    EXPECT_EQ(shown().size(), 3);
    QTest::mouseClick(button("RemoveButton"), Qt::LeftButton);
    // Removing does not close the gap: the remaining wires keep 10 and 15.
    EXPECT_EQ(shown(), (QStringList{"Black:10", "Yellow:15"}));
    // Never an Order an existing wire has, so the new wire can move.
    add("Green");
    // The new Order is the highest one plus 5, so 15 + 5 = 20. Counting wires would give 3 * 5 =
    // 15, which Yellow already has.
    EXPECT_EQ(shown(), (QStringList{"Black:10", "Yellow:15", "Green:20"}));
    focusRow(2);
    QTest::mouseClick(button("UpButton"), Qt::LeftButton);
    // A move first renumbers by displayed position, Black 5, Yellow 10, Green 15, and then
    // exchanges the last two. That also closes the gap left by Red.
    EXPECT_EQ(shown(), (QStringList{"Black:5", "Green:10", "Yellow:15"}));
}

TEST_F(ProductWiresFormTest, EqualOrdersFromTheServerStillMoveAndSaveNumbered)
{
    zrProductWireArray wires;
    // Red and Black share Order 10, so merely exchanging their Orders would change nothing.
    wires.Add(wire(1, "Red", 100, 10, 10));
    wires.Add(wire(2, "Black", 100, 10, 10));
    wires.Add(wire(3, "Yellow", 100, 10, 30));
    form->LoadWires(wires);
    EXPECT_EQ(shown(), (QStringList{"Red:10", "Black:10", "Yellow:30"}));
    focusRow(1);
    QTest::mouseClick(button("UpButton"), Qt::LeftButton);
    // Renumbering gives Red 5, Black 10, Yellow 15; the exchange then puts Black at 5 and Red at
    // 10. Yellow drops from 30 to 15 although it was not moved.
    EXPECT_EQ(shown(), (QStringList{"Black:5", "Red:10", "Yellow:15"}));
    EXPECT_EQ(grid->currentIndex().data().toString(), "Black");

    // Loading the same array again replaces the moved rows, and Red comes before Black once more:
    // the earlier move did not reach the caller's array.
    form->LoadWires(wires);
    QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    const auto saved = form->GetWires();
    ASSERT_EQ(saved->Count(), 3);
    // Loading kept 10, 10 and 30 as they were, so it is Save that renumbers to 5, 10 and 15. Equal
    // Orders are settled by record sequence, Red before Black.
    EXPECT_EQ((*saved)[0]->Order(), 5);
    EXPECT_EQ((*saved)[1]->Order(), 10);
    EXPECT_EQ((*saved)[2]->Order(), 15);
}

TEST_F(ProductWiresFormTest, LoadedWiresShowInOrderWithTheirGroupNamesAndGoBackWithoutIds)
{
    zrProductWireArray wires;
    // The wires are deliberately loaded out of Order (15, 5, 10), so that the displayed sequence
    // and the record sequence differ.
    wires.Add(wire(71, "Black - Ground", 110, 11, 15));
    wires.Add(wire(72, "Yellow - 12V Constant", 100, 10, 5));
    wires.Add(wire(73, "Lost", 999, 10, 10)); // a group the structure lacks
    form->LoadWires(wires);
    EXPECT_EQ(shown(), (QStringList{"Yellow - 12V Constant:5", "Lost:10", "Black - Ground:15"}));
    const QSortFilterProxyModel* view = form->WireView();
    EXPECT_EQ(view->index(0, TProductWireModel::VehicleWireColumn).data().toString(), "Power");
    // An unknown group gives an empty name and no error; the row still shows and keeps its ids.
    EXPECT_EQ(view->index(1, TProductWireModel::VehicleWireColumn).data().toString(), "");
    // These columns are hidden but still part of the model, which is how shown() can read the
    // Order.
    EXPECT_TRUE(grid->isColumnHidden(TProductWireModel::GroupIdColumn));
    EXPECT_TRUE(grid->isColumnHidden(TProductWireModel::OrderColumn));
    EXPECT_TRUE(grid->isColumnHidden(TProductWireModel::CategoryIdColumn));

    // Taken before Save, so the Orders are the loaded ones and the wires come in loaded sequence,
    // not in the sorted one.
    auto result = form->GetWires();
    ASSERT_EQ(result->Count(), 3);
    const struct {
        const char* description;
        int group;
        int category;
        int order;
    } expected[] = {{"Black - Ground", 110, 11, 15}, {"Yellow - 12V Constant", 100, 10, 5}, {"Lost", 999, 10, 10}};
    for (int i = 0; i < 3; ++i) {
        const zrProductWire* w = (*result)[i];
        // The loaded ids 71 to 73 come back as 0, while the other fields survive unchanged.
        EXPECT_EQ(w->ProductWireId(), 0) << i;
        EXPECT_EQ(w->Description(), expected[i].description);
        EXPECT_EQ(w->AttributeGroupId(), expected[i].group);
        EXPECT_EQ(w->AttributeCategoryId(), expected[i].category);
        EXPECT_EQ(w->Order(), expected[i].order);
    }
    // The loaded wires save without a question, "Lost" too: it keeps its group.
    QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(boxes.questions.empty());
}

TEST_F(ProductWiresFormTest, SaveAsksBeforeItKeepsAWireWithoutANameOrAVehicleWire)
{
    // A wire is incomplete without a name, where blanks alone count as no name, or without a
    // vehicle wire. Each case breaks one of these, so the column that gets the focus can be told
    // apart.
    const struct {
        const char* name;
        bool vehicleWire;
        int focusedColumn; // where No leaves the focus
    } cases[] = {
        {"", true, TProductWireModel::ProductWireColumn},
        {"   ", true, TProductWireModel::ProductWireColumn},
        {"Orange - Dimmer", false, TProductWireModel::VehicleWireColumn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrProductWireArray wires;
        wires.Add(wire(71, "Black - Ground", 110, 11, 5));
        // Group 0 stands for no vehicle wire. That differs from a group id the structure lacks,
        // which counts as chosen and raises no question.
        wires.Add(wire(72, c.name, c.vehicleWire ? 100 : 0, c.vehicleWire ? 10 : 0, 10));
        form->LoadWires(wires);
        // The form is reused, and the pass before ended in Accepted with the dialog closed.
        // Without the reset and the new show() the check after No would see that old result.
        form->setResult(QDialog::Rejected);
        form->show();
        // Starting on the complete wire proves that Save itself moves the focus to row 1.
        focusRow(0);
        boxes.questions.clear();
        boxes.answers = {false};
        QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
        ASSERT_EQ(boxes.questions.size(), 1u);
        EXPECT_EQ(boxes.questions[0], TProductWiresForm::IncompleteWireQuestionText);
        EXPECT_NE(form->result(), QDialog::Accepted);
        EXPECT_EQ(grid->currentIndex().row(), 1);
        EXPECT_EQ(grid->currentIndex().column(), c.focusedColumn);

        // Save again on the same unchanged rows: Yes accepts them, and the incomplete wire is
        // handed back with the other.
        boxes.answers = {true};
        QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
        EXPECT_EQ(form->result(), QDialog::Accepted) << "Yes keeps the wire as it is";
        EXPECT_EQ(form->GetWires()->Count(), 2);
    }
}

TEST_F(ProductWiresFormTest, AWireNameTheCatalogueCannotStoreStopsSave)
{
    add("Red");
    add("Black");
    // Pasted, as no key types it.
    form->WireModel()->setData(form->WireModel()->index(1, TProductWireModel::ProductWireColumn),
                               QString::fromUtf8("Black \xE2\x86\x92 Ground"));
    // A name that cannot be stored gets a message, and the dialog stays open with the focus on
    // that wire. The text quotes just the offending character.
    QTest::mouseClick(button("SaveButton"), Qt::LeftButton);
    EXPECT_NE(form->result(), QDialog::Accepted);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], QString::fromUtf8("The product wire holds characters the catalogue cannot store: "
                                                   "\"\xE2\x86\x92\". Please replace them."));
    EXPECT_EQ(grid->currentIndex().row(), 1);
}

TEST_F(ProductWiresFormTest, TheVehicleWireIsChosenInTheBrowsersWireMode)
{
    zrProductWireArray wires;
    wires.Add(wire(71, "Yellow - 12V Constant", 100, 10, 5));
    form->LoadWires(wires);
    focusRow(0);
    // The index belongs to the sorted view, because that is what the grid displays; an index of
    // WireModel() would not fit here.
    const QModelIndex cell = form->WireView()->index(0, TProductWireModel::VehicleWireColumn);
    grid->setCurrentIndex(cell);
    grid->EditCell(cell);
    // The button exists only while the cell is being edited, as a child of the viewport, hence the
    // EditCell() call first.
    QToolButton* ellipsis = grid->viewport()->findChild<QToolButton*>("EllipsisButton");
    ASSERT_NE(ellipsis, nullptr);
    choose = 102; // Data Bus, nested in Control
    QTest::mouseClick(ellipsis, Qt::LeftButton);
    // The runner is called within the click, so its records can be read at once. The preselected
    // group is 100, the one the wire had before the choice.
    EXPECT_TRUE(wireMode);
    EXPECT_EQ(title, "Select a Wire");
    EXPECT_EQ(preselected, 100);
    const TWireRow& row = form->WireModel()->Rows()[0];
    EXPECT_EQ(row.GroupId, 102);
    EXPECT_EQ(row.CategoryId, 10) << "the group's own ParentCategoryId";
    EXPECT_EQ(row.VehicleWire, "Data Bus");
    // The cell editor is still open after the choice and must show the new name as well, not just
    // the model.
    EXPECT_EQ(grid->viewport()->findChild<QLineEdit*>("EllipsisText")->text(), "Data Bus");

    // Cancelling the browser leaves the row.
    choose = -1;
    QTest::mouseClick(ellipsis, Qt::LeftButton);
    EXPECT_EQ(form->WireModel()->Rows()[0].GroupId, 102);
}

TEST_F(ProductWiresFormTest, CancelClosesWithCancel)
{
    // The list holds a wire that was not saved when Cancel is clicked.
    add("Red");
    QTest::mouseClick(button("CancelButton"), Qt::LeftButton);
    EXPECT_EQ(form->result(), QDialog::Rejected);
}

} // namespace
