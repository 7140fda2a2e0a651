// The product attribute values dialog: rows of an attribute chosen in the
// browser and a value or any value, what counts as missing, the values
// handed back to the caller, and the matching vehicles of its own query.
#include "EditorTestSupport.h"

#include "editors/AttributeTreeModel.h"
#include "editors/EditorGrid.h"
#include "editors/EditorResults.h"
#include "editors/MatchingVehicles.h"
#include "editors/ProductAttributeValueForm.h"
#include "editors/ProductAttributeValueModel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

using edtest::TestBoxes;
using edtest::TestEditorData;

namespace {

// Builds one entry and hands its ownership to the caller. Deleted defaults to false, so only the
// tests about deleted entries name it.
std::unique_ptr<zrProductAttributeValue> value(int32_t id, const std::string& text, bool any, bool deleted = false)
{
    auto entry = std::make_unique<zrProductAttributeValue>();
    entry->setAttributeId(id);
    entry->setAttributeValue(text);
    entry->setAnyValue(any);
    entry->setDeleted(deleted);
    return entry;
}

// Drives the real dialog against the in-memory structure, with its boxes and its attribute browser
// answered by the fixture. A test that uses the browser sets `choose` first, then acts on the
// grid, and afterwards reads the outcome from the model, the form or `preselected`.
class ProductAttributeValueFormTest : public testing::Test {
protected:
    ProductAttributeValueFormTest()
    {
        edtest::buildBrowserStructure(data.structure);
        form = std::make_unique<TProductAttributeValueForm>(nullptr, &data);
        form->SetMessageBoxes(&boxes);
        grid = form->findChild<TEditorGridView*>("AttributeValueGrid");
        model = form->ValueModel();
        // The browser is answered here: it picks `choose` and says OK, or
        // says Cancel when nothing is to be chosen.
        form->SetBrowserRunner([this](TAttributeBrowseForm& browser) {
            // Noted before `choose` is looked at, so a cancelled browser records its selection
            // too. -1 means the browser opened with nothing selected.
            preselected = browser.GetSelectedAttribute() ? browser.GetSelectedAttribute()->AttributeId() : -1;
            if (choose < 0)
                return int(QDialog::Rejected);
            // The lookup is dereferenced unchecked, and it yields null for an unknown id, so
            // `choose` has to be an id from buildBrowserStructure.
            browser.SelectAttribute(*data.structure.Categories().FindAttribute(choose));
            return int(QDialog::Accepted);
        });
    }

    // Takes a vector by value because the entries are move-only and cannot come from a braced
    // list; tests push them one by one. The array lives only for this call, while the tests go on
    // reading the form's values after it.
    void load(std::vector<std::unique_ptr<zrProductAttributeValue>> values)
    {
        zrProductAttributeValueArray array;
        for (auto& entry : values)
            array.Add(std::move(entry));
        form->LoadValues(array);
    }

    // Needed before tests that send real clicks and keys or look at the focus widget. A failed
    // ASSERT here leaves only this helper; the test itself carries on.
    void show()
    {
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Opens the row's Attribute cell and presses its ellipsis button.
    void pressEllipsis(int row)
    {
        const QModelIndex cell = model->index(row, TProductAttributeValueModel::AttributeColumn);
        grid->setCurrentIndex(cell);
        grid->EditCell(cell);
        // The button is searched for only after EditCell, because it belongs to the cell's open
        // editor inside the viewport. The browser runner has already answered when the click
        // returns, so callers can check the row at once.
        QToolButton* button = grid->viewport()->findChild<QToolButton*>("EllipsisButton");
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Declared ahead of `form`, as is `boxes`: members are destroyed in reverse order, so the form
    // goes first and its pointers to both stay valid throughout its life.
    TestEditorData data;
    TestBoxes boxes;
    std::unique_ptr<TProductAttributeValueForm> form;
    // Borrowed from the form, like `model`; neither is deleted here.
    TEditorGridView* grid = nullptr;
    TProductAttributeValueModel* model = nullptr;
    // Attribute id the browser is to pick; any negative number makes it cancel.
    int choose = -1;
    // Starts at 0, which the runner would not record for an empty selection (-1), so an untouched
    // 0 shows that the browser never ran.
    int preselected = 0;
};

TEST_F(ProductAttributeValueFormTest, OpensWithThePathsOfTheNonDeletedValues)
{
    std::vector<std::unique_ptr<zrProductAttributeValue>> values;
    values.push_back(value(1021, "CAN", false));
    values.push_back(value(2001, "Yes", false, true));
    values.push_back(value(2009, "", true));
    values.push_back(value(4242, "kept", false)); // not in the structure
    load(std::move(values));
    // Four values go in and the deleted 2001 gets no row, so the later ones move up: 2009 is row 1
    // and 4242 is row 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, TProductAttributeValueModel::AttributeColumn).data().toString(),
              "Control\\Data Bus\\CAN Bus");
    // Paths are made of groups only, without categories: 1021 climbs from group 102 to 101, giving
    // two prefixes, while 2009 has parent group 0 and shows its bare caption.
    EXPECT_EQ(model->index(1, TProductAttributeValueModel::AttributeColumn).data().toString(), "Audio Notes");
    EXPECT_EQ(model->index(1, TProductAttributeValueModel::AnyValueColumn).data(Qt::CheckStateRole).toInt(),
              Qt::Checked);
    // An unknown attribute shows no path, and its id goes back unchanged.
    EXPECT_EQ(model->index(2, TProductAttributeValueModel::AttributeColumn).data().toString(), "");
    EXPECT_EQ(form->GetValues()[2]->AttributeId(), 4242);
    EXPECT_TRUE(grid->isColumnHidden(TProductAttributeValueModel::AttributeIdColumn));
    // Loading fills the rows without counting as an edit.
    EXPECT_FALSE(form->Modified());
    EXPECT_EQ(form->windowTitle(), "Product Attribute Values");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "PngBitBtn1")->toolTip(), "Add Size");
    EXPECT_EQ(edtest::child<QPushButton>(*form, "RemoveButton")->toolTip(), "Remove Product Size");
    // A lower bound, so the form may load the structure more than once.
    EXPECT_GE(data.structureLoads, 1);
}

TEST_F(ProductAttributeValueFormTest, OnlyTheAttributeIsRequired)
{
    show();
    load({});
    form->AddButtonClick();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(grid->currentIndex().column(), TProductAttributeValueModel::AttributeColumn)
        << "the first shown column, not the hidden id";
    // Refresh stays disabled while a row lacks its attribute.
    EXPECT_FALSE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
    // A second Add stops at the row without an attribute.
    form->AddButtonClick();
    EXPECT_EQ(model->rowCount(), 1);
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0], "A value is required for this field.");
    EXPECT_EQ(grid->currentIndex(), model->index(0, TProductAttributeValueModel::AttributeColumn));

    // Must be set before the click, since the runner reads it while the click is being handled.
    choose = 2009;
    pressEllipsis(0);
    // With its attribute the row is complete, value or not.
    EXPECT_TRUE(form->RowsComplete());
    EXPECT_TRUE(edtest::child<QAction>(*form, "RefreshAction")->isEnabled());
    const zrProductAttributeValueArray& values = form->GetValues();
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(values[0]->AttributeId(), 2009);
    EXPECT_EQ(values[0]->AttributeValue(), "");
    EXPECT_FALSE(values[0]->AnyValue()) << "never touched";
    EXPECT_FALSE(values[0]->Deleted());
}

TEST_F(ProductAttributeValueFormTest, ChoosingAnotherAttributeKeepsValueAndAnyValue)
{
    show();
    std::vector<std::unique_ptr<zrProductAttributeValue>> values;
    values.push_back(value(2001, "Yes", true));
    load(std::move(values));
    choose = 2002;
    pressEllipsis(0);
    // Shows that the row's id reached the browser before it ran.
    EXPECT_EQ(preselected, 2001) << "the row's attribute was selected in the browser";
    const TAttributeValueRow& row = model->Rows()[0];
    EXPECT_EQ(row.AttributeId, 2002);
    EXPECT_EQ(row.Attribute, "Audio System\\Speaker Impedance");
    EXPECT_EQ(row.Value, "Yes");
    EXPECT_EQ(row.AnyValue, true);
    EXPECT_TRUE(form->Modified());
    // The open cell shows the new path at once.
    auto* text = grid->viewport()->findChild<QLineEdit*>("EllipsisText");
    // The cell's editor is still open after the browser closes, so its text must be updated along
    // with the row.
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Audio System\\Speaker Impedance");
    EXPECT_TRUE(text->isReadOnly());
}

TEST_F(ProductAttributeValueFormTest, CancellingTheBrowserLeavesTheRow)
{
    show();
    std::vector<std::unique_ptr<zrProductAttributeValue>> values;
    values.push_back(value(2001, "Yes", false));
    load(std::move(values));
    choose = -1;
    pressEllipsis(0);
    EXPECT_EQ(model->Rows()[0].AttributeId, 2001);
    // Cancelling must not count as an edit.
    EXPECT_FALSE(form->Modified());
}

TEST_F(ProductAttributeValueFormTest, TheAttributeCannotBeTypedOnlyChosen)
{
    load({});
    // Appends on the model directly, so the form's check for incomplete rows plays no part.
    model->AppendRow();
    EXPECT_FALSE(model->setData(model->index(0, TProductAttributeValueModel::AttributeIdColumn), 1001));
    EXPECT_FALSE(model->setData(model->index(0, TProductAttributeValueModel::AttributeColumn), "Power\\Constant 12V"));
    EXPECT_FALSE(model->Rows()[0].AttributeId.has_value());
    EXPECT_FALSE(model->flags(model->index(0, TProductAttributeValueModel::AttributeIdColumn)) & Qt::ItemIsEditable);
}

TEST_F(ProductAttributeValueFormTest, ValueIsTypedAndAnyValueTicked)
{
    show();
    std::vector<std::unique_ptr<zrProductAttributeValue>> values;
    values.push_back(value(2001, "", false));
    load(std::move(values));
    const QModelIndex text = model->index(0, TProductAttributeValueModel::ValueColumn);
    grid->setCurrentIndex(text);
    grid->EditCell(text);
    // The in-place editor is reached through the keyboard focus; the cast gives null if anything
    // but a line edit has it.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "O'Brien");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(model->Rows()[0].Value, "O'Brien");
    // Enter went on to the next cell.
    EXPECT_EQ(grid->currentIndex().column(), TProductAttributeValueModel::AnyValueColumn);

    const QModelIndex any = model->index(0, TProductAttributeValueModel::AnyValueColumn);
    // Mouse events go to the viewport, whose coordinates visualRect uses, while the key press
    // below goes to the grid itself. The click turns false into true and Space turns it back.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(any).center());
    EXPECT_EQ(model->Rows()[0].AnyValue, true);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_EQ(model->Rows()[0].AnyValue, false);
    EXPECT_TRUE(form->Modified());
}

TEST_F(ProductAttributeValueFormTest, TheCallerKeepsTheOldValuesDeletedFollowedByTheNewOnes)
{
    zrProductAttributeValueArray working;
    working.Add(value(2001, "Yes", false));
    working.Add(value(2002, "4 ohm", false, true));
    form->LoadValues(working);
    model->setData(model->index(0, TProductAttributeValueModel::ValueColumn), "No");
    // The first call marks 2001 and 2002 deleted and appends "No", making three entries; the
    // second marks all three and appends "No" again, making four with only the last one live.
    MarkDeletedAndAppend(working, form->GetValues());
    // Confirming a second time marks the first confirmation's values too.
    MarkDeletedAndAppend(working, form->GetValues());
    ASSERT_EQ(working.Count(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(working[i]->Deleted()) << i;
    EXPECT_FALSE(working[3]->Deleted());
    EXPECT_EQ(working[3]->AttributeId(), 2001);
    EXPECT_EQ(working[3]->AttributeValue(), "No");
}

TEST_F(ProductAttributeValueFormTest, RefreshAsksForTheVehiclesOfTheValues)
{
    show();
    std::vector<std::unique_ptr<zrProductAttributeValue>> values;
    values.push_back(value(2001, "Yes", false));
    values.push_back(value(2009, "", true));
    load(std::move(values));
    // Outlives its use: the handler capturing it by reference is replaced further down, before the
    // test ends.
    std::vector<std::string> sent;
    data.remote.replies["GetVehiclesByProductAttributeValues"] = [&sent](remoting::ServerCall& call) {
        // If the parameter is missing or of another type the cast gives null, `sent` stays empty
        // and the comparison below fails.
        if (auto* array = dynamic_cast<zrProductAttributeValueArray*>(call.param("AttributeValues").object.get()))
            for (const zrProductAttributeValue* v : *array)
                sent.push_back(std::to_string(v->AttributeId()) + "=" + v->AttributeValue() +
                               (v->AnyValue() ? " any" : ""));
        auto vehicles = std::make_unique<zrVehicle2Array>();
        vehicles->Add(edtest::makeVehicle("Honda", "Civic", 2019, "Sedan", "EX"));
        call.param("Vehicles").object = std::move(vehicles);
    };
    QTest::mouseClick(edtest::child<QPushButton>(*form, "RefreshButton"), Qt::LeftButton);
    // Rows arrive in grid order, and an any-value row is sent with its empty text and the flag
    // set, hence "2009= any".
    EXPECT_EQ(sent, (std::vector<std::string>{"2001=Yes", "2009= any"}));
    auto* pane = edtest::child<TMatchingVehiclesPane>(*form, "VehiclePane");
    EXPECT_EQ(pane->CountPanel()->text(), "1 vehicle");

    // No vehicle array in the answer: the list stays.
    data.remote.replies["GetVehiclesByProductAttributeValues"] = [](remoting::ServerCall&) {};
    // The handler now sets no out-value, so the one vehicle and its count must survive from the
    // first answer.
    form->RefreshActionExecute();
    EXPECT_EQ(pane->VehicleModel()->VehicleCount(), 1);
    EXPECT_EQ(pane->CountPanel()->text(), "1 vehicle");
}

} // namespace
