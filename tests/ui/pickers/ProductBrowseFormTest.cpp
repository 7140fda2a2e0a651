// The product browser's window, driven as the user drives it (offscreen):
// the list styles, double clicks, the keyboard, the tool buttons and what
// the dialog keeps for the next time.
#include "PickerTestSupport.h"

#include "pickers/ProductBrowseForm.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using pickertest::DemoServerTest;
using pickertest::FakeServerTest;
using pickertest::RecordingBoxes;

namespace {

// Looks a widget or action up by its object name at any depth below the form. A wrong name or type
// is reported by name without ending the test, and the null is still returned, so that message
// comes out before a caller goes on to use the pointer.
template <class T>
T* Child(QWidget& form, const char* name)
{
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// The tool bar makes the buttons for its actions itself, so they are reached through the action
// they stand for. The result is null when the action isn't on the bar or is shown there by another
// kind of widget.
QToolButton* ToolButton(QWidget& form, const char* action)
{
    auto* bar = Child<QToolBar>(form, "CategoryToolBar");
    return qobject_cast<QToolButton*>(bar->widgetForAction(Child<QAction>(form, action)));
}

// The index of the row showing `text` in the dialog's current view.
QModelIndex RowIndex(TProductBrowseForm& form, const QString& text)
{
    QAbstractItemModel* model = form.CurrentListView()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data().toString() == text)
            return model->index(row, 0);
    }
    // A void helper could stop here with a fatal failure, but this one returns a value, so it
    // records the failure and hands back an invalid index.
    ADD_FAILURE() << "no row " << text.toStdString();
    return {};
}

// View and row are looked up afresh on each call, because opening a category replaces the rows and
// a change of style can switch to another view.
void DoubleClickRow(TProductBrowseForm& form, const QString& text)
{
    pickertest::DoubleClick(form.CurrentListView(), RowIndex(form, text));
}

// Runs the dialog against the demo server as "editor". Forms are local to the test bodies, so they
// are destroyed before TearDown drops the data module.
class ProductBrowseFormTest : public DemoServerTest {
protected:
    void SetUp() override
    {
        // The reset comes first, so that the module made by StartAs begins with the server's data
        // back in its starting state.
        DemoServerTest::SetUp();
        StartAs("editor");
    }

    // Call it after the last StartAs, which builds a new harness with an empty registry file, and
    // before OpenLastCategory, so that the dialog finds the value.
    void Store(const settings::IntegerSettingDef& setting, int value)
    {
        settings::Write(data->GetSettings(), setting, value);
    }
};

} // namespace

TEST_F(ProductBrowseFormTest, OpensInTheStoredStyleAndViewsStepsOn)
{
    Store(settings::ProductBrowseView, 1);
    TProductBrowseForm form;
    form.OpenLastCategory();
    form.show();
    // The visibility checks below mean something only once the form is shown: children of a hidden
    // window count as invisible whatever their own state.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.windowTitle(), "Browse for products");
    EXPECT_EQ(Child<QLabel>(form, "LookInLabel")->text(), "Look &in:");
    EXPECT_FALSE(Child<QComboBox>(form, "ManufacturerComboBox")->isVisible());
    EXPECT_FALSE(Child<QLabel>(form, "ManufacturerLabel")->isVisible());
    EXPECT_EQ(form.ViewStyle(), TViewStyle::SmallIcon);
    // SmallIcon, the style stored as 1, has no action among these three, so none of them may be
    // checked.
    EXPECT_FALSE(Child<QAction>(form, "IconsAction")->isChecked());
    EXPECT_FALSE(Child<QAction>(form, "ListAction")->isChecked());
    EXPECT_FALSE(Child<QAction>(form, "DetailsAction")->isChecked());

    QToolButton* views = ToolButton(form, "ViewsAction");
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->popupMode(), QToolButton::MenuButtonPopup);
    // With MenuButtonPopup the arrow at the side opens the menu. Four pixels from the left edge
    // the click hits the main part, which steps from SmallIcon to List and, the second time, to
    // Report.
    QTest::mouseClick(views, Qt::LeftButton, {}, QPoint(4, views->height() / 2));
    EXPECT_EQ(form.ViewStyle(), TViewStyle::List);
    EXPECT_TRUE(Child<QAction>(form, "ListAction")->isChecked());
    QTest::mouseClick(views, Qt::LeftButton, {}, QPoint(4, views->height() / 2));
    EXPECT_EQ(form.ViewStyle(), TViewStyle::Report);
    EXPECT_TRUE(Child<QAction>(form, "DetailsAction")->isChecked());
    // Report has a page and a view of its own, so CurrentListView now returns a different widget
    // than it does for the icon styles.
    EXPECT_EQ(Child<QStackedWidget>(form, "ProductListPages")->currentWidget()->objectName(), "ReportPage");
    EXPECT_EQ(form.CurrentListView()->objectName(), "ProductReportView");

    // Picking a style directly skips the stepping order, and the check mark has to move along with
    // it.
    Child<QAction>(form, "IconsAction")->trigger();
    EXPECT_EQ(form.ViewStyle(), TViewStyle::Icon);
    EXPECT_EQ(Child<QListView>(form, "ProductListView")->viewMode(), QListView::IconMode);
    EXPECT_TRUE(Child<QAction>(form, "IconsAction")->isChecked());
    EXPECT_FALSE(Child<QAction>(form, "DetailsAction")->isChecked());
}

TEST_F(ProductBrowseFormTest, DoubleClicksOpenCategoriesAndAcceptAProduct)
{
    Store(settings::ProductBrowseView, 3);
    TProductBrowseForm form;
    form.OpenLastCategory();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QToolButton* back = ToolButton(form, "BackAction");
    QToolButton* up = ToolButton(form, "UpAction");
    auto* lookIn = Child<QComboBox>(form, "CategoryComboBox");
    EXPECT_EQ(lookIn->currentText(), "My Vehicle Products");
    // At the top level, whose id is -1, there is no earlier category to return to and no parent to
    // go up to.
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(up->isEnabled());

    DoubleClickRow(form, "Audio");
    EXPECT_EQ(form.CurrentCategoryId(), 1);
    EXPECT_EQ(lookIn->currentText(), "Audio");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(up->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(form.CurrentCategoryId(), -1);
    EXPECT_FALSE(back->isEnabled());

    DoubleClickRow(form, "Audio");
    DoubleClickRow(form, "Speakers");
    DoubleClickRow(form, "Coaxial");
    EXPECT_EQ(lookIn->currentText(), "Coaxial");
    // Up leads to the parent: from Coaxial to Speakers, which has id 2.
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(form.CurrentCategoryId(), 2);
    DoubleClickRow(form, "Coaxial");
    QSignalSpy accepted(&form, &QDialog::accepted);
    // The helper sends a full click and then the double click, four mouse events in all, and
    // together they must accept the dialog exactly once.
    DoubleClickRow(form, "NW-4C");
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    const zrProduct5Array& picked = form.GetSelectedProducts();
    ASSERT_EQ(picked.Count(), 1);
    EXPECT_EQ(picked[0]->PartNumber(), "NW-4C");
    EXPECT_EQ(picked[0]->Manufacturer(), "Northwind Audio");
}

TEST_F(ProductBrowseFormTest, CtrlASelectsEveryRowAndOkFollowsTheSelection)
{
    // Category 3 lists five rows, all of them products, which is why the selected rows and the
    // picked products both come to 5 below.
    Store(settings::ProductBrowseCategory, 3);
    TProductBrowseForm form;
    form.OpenLastCategory();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* ok = Child<QPushButton>(form, "OkButton");
    EXPECT_FALSE(ok->isEnabled());

    // From the "Look in:" box as well: the whole dialog listens.
    Child<QComboBox>(form, "CategoryComboBox")->setFocus();
    QTest::keyClick(Child<QComboBox>(form, "CategoryComboBox"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form.Browser().SelectedRows().size(), 5);
    EXPECT_TRUE(ok->isEnabled());

    QSignalSpy accepted(&form, &QDialog::accepted);
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(form.GetSelectedProducts().Count(), 5);
}

TEST_F(ProductBrowseFormTest, WithSingleSelectionOneProductAtMost)
{
    Store(settings::ProductBrowseCategory, 3);
    TProductBrowseForm form;
    form.SetMultiSelect(false);
    form.OpenLastCategory();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QAbstractItemView* view = form.CurrentListView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(RowIndex(form, "NW-525C")).center());
    // With multiple selection a Ctrl+click would add this row to NW-525C. Here it has to replace
    // it, and the Ctrl+A that follows must leave NW-69C as the single pick.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(RowIndex(form, "NW-69C")).center());
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(form.GetSelectedProducts().Count(), 1);
    EXPECT_EQ(form.GetSelectedProducts()[0]->PartNumber(), "NW-69C");
}

TEST_F(ProductBrowseFormTest, TheLookInComboOpensTheChosenCategory)
{
    TProductBrowseForm form;
    form.OpenLastCategory();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* lookIn = Child<QComboBox>(form, "CategoryComboBox");
    // Nothing is stored, so the dialog starts at the top level. One key press in the closed combo
    // opens the next entry at once, without a confirming Enter.
    QTest::keyClick(lookIn, Qt::Key_Down);
    EXPECT_EQ(form.CurrentCategoryId(), 1);
    EXPECT_EQ(lookIn->currentText(), "Audio");
    EXPECT_EQ(form.Browser().ListModel().Count(), 3);
    // The next entry after Audio is Installation, id 12: the combo doesn't offer Audio's own
    // subcategories, such as Speakers, at this point.
    QTest::keyClick(lookIn, Qt::Key_Down);
    EXPECT_EQ(form.CurrentCategoryId(), 12);
    EXPECT_EQ(lookIn->currentText(), "Installation");
    // The history holds ids as text, oldest first, with the starting level at the front and the
    // current category at the end.
    EXPECT_EQ(form.Browser().CategoryHistory(), (QStringList{"-1", "1", "12"}));
}

TEST_F(ProductBrowseFormTest, TheNextDialogOpensWhereThisOneWasLeft)
{
    {
        TProductBrowseForm form;
        form.OpenLastCategory();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.OpenCategory(17);
        Child<QAction>(form, "ListAction")->trigger();
        form.resize(520, 430);
        form.hide();
    }
    // Read after the block has destroyed the first form, so whatever it keeps must be written by
    // then. The List style is stored as 2.
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::ProductBrowseCategory), 17);
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::ProductBrowseView), 2);

    TProductBrowseForm again;
    again.OpenLastCategory();
    EXPECT_EQ(again.CurrentCategoryId(), 17);
    // The size is already restored before the second form is shown.
    EXPECT_EQ(again.size(), QSize(520, 430));
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.ViewStyle(), TViewStyle::List);
}

TEST_F(ProductBrowseFormTest, TheAdministratorSwitchesManufacturerInTheCombo)
{
    // SetUp has logged in as "editor"; this replaces the module, its session and its settings
    // folder, so the category is stored afterwards.
    StartAs("admin");
    Store(settings::ProductBrowseCategory, 16);
    TProductBrowseForm form;
    form.OpenLastCategory();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* manufacturers = Child<QComboBox>(form, "ManufacturerComboBox");
    ASSERT_TRUE(manufacturers->isVisible());
    EXPECT_EQ(manufacturers->currentText(), "Catalogue Central");
    EXPECT_EQ(form.Browser().ListModel().Count(), 2);

    const QString cote = QString::fromUtf8("Côte Signal®");
    // Each Down selects the next manufacturer. The count bounds the loop, so a missing name ends
    // in the assertion below instead of an endless search.
    for (int i = 0; i < manufacturers->count() && manufacturers->currentText() != cote; ++i)
        QTest::keyClick(manufacturers, Qt::Key_Down);
    ASSERT_EQ(manufacturers->currentText(), cote);
    // Switching manufacturer keeps category 16 open and reloads its rows, which go from 2 to 4.
    EXPECT_EQ(form.CurrentCategoryId(), 16);
    EXPECT_EQ(form.Browser().ListModel().Count(), 4);
    ASSERT_NE(form.Manufacturer(), nullptr);
    EXPECT_EQ(form.Manufacturer()->ManufacturerID(), 5);
}

namespace {

// Sets the answers before a form exists, since the form asks for the session's manufacturer while
// it is being constructed. They are looked up at each call, so a test can still replace or erase
// one later.
class ProductBrowseFormFakeTest : public FakeServerTest {
protected:
    ProductBrowseFormFakeTest()
    {
        answers["GetSessionManufacturer"] = Manufacturer(42, "Northwind Audio");
        // Audio (10) sits at the top with parent 0 and has one child, Speakers (11), with parent
        // 10.
        answers["GetProductCategories"] = CategoryTree({{10, "Audio", {{11, "Speakers", {}}}}});
    }
};

} // namespace

TEST_F(ProductBrowseFormFakeTest, RemoteFaultsAreShownAndTheDialogStaysUsable)
{
    // Declared before the form, so that it outlives the form that holds its address.
    RecordingBoxes boxes;
    TProductBrowseForm form(nullptr, &boxes);
    answers["GetManufacturerProducts3"] = Fault("Products are not available");
    EXPECT_FALSE(form.OpenCategory(11));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, TMessageKind::Error);
    EXPECT_TRUE(boxes.shown[0].second.contains("Products are not available")) << boxes.shown[0].second.toStdString();

    // Without an entry the fake server returns normally with empty out-parameters. The dialog must
    // take that as success, so the count of messages stays at 1.
    answers.erase("GetManufacturerProducts3");
    EXPECT_TRUE(form.OpenCategory(10));
    EXPECT_EQ(form.CurrentCategoryId(), 10);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(ProductBrowseFormFakeTest, NoSessionManufacturerIsShownOnceAndBrowsingGoesOn)
{
    // The call now succeeds but brings no manufacturer. It has to be erased before the form is
    // built, as the error is already shown when the constructor returns.
    answers.erase("GetSessionManufacturer");
    RecordingBoxes boxes;
    TProductBrowseForm form(nullptr, &boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, TMessageKind::Error);
    EXPECT_EQ(form.Manufacturer(), nullptr);
    EXPECT_TRUE(form.OpenCategory(10));
    // The one row is the subcategory Speakers; no products are answered for Audio.
    EXPECT_EQ(form.Browser().ListModel().Count(), 1);
    EXPECT_EQ(form.GetSelectedProducts().Count(), 0);
}
