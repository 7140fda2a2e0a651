// The vehicle browser's window, driven as the user drives it (offscreen).
#include "PickerTestSupport.h"

#include "pickers/VehicleBrowseForm.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/VehicleList.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using pickertest::DemoServerTest;
using pickertest::FakeServerTest;
using pickertest::RecordingBoxes;

namespace {

// Finds a child by its object name, so renaming a widget or action in the form breaks these tests.
// A miss is reported with EXPECT_NE, which lets the test run on, and the null pointer is still
// returned to the caller.
template <class T>
T* Child(QWidget& form, const char* name)
{
    T* child = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// An action has no area of its own to click. The toolbar makes a button for it, and
// widgetForAction returns that button. The cast gives null if the bar shows the action with some
// other kind of widget.
QToolButton* ToolButton(QWidget& form, const char* action)
{
    auto* bar = Child<QToolBar>(form, "MakeToolBar");
    return qobject_cast<QToolButton*>(bar->widgetForAction(Child<QAction>(form, action)));
}

// Reads through the view's model, so the texts are those of the rows left by the chosen year, in
// the order they are listed.
QStringList ColumnTexts(QTreeView* view, int column)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        texts.append(view->model()->index(row, column).data().toString());
    return texts;
}

class VehicleBrowseFormTest : public DemoServerTest {
protected:
    void SetUp() override
    {
        DemoServerTest::SetUp();
        StartAs("editor");
    }
};

} // namespace

TEST_F(VehicleBrowseFormTest, ShowsTheFirstMakeAndNarrowsByYear)
{
    TVehicleBrowseForm form(nullptr, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Browse for vehicles");
    EXPECT_EQ(Child<QLabel>(form, "MakeLabel")->text(), "&Vehicle make:");
    EXPECT_EQ(Child<QLabel>(form, "YearLabel")->text(), "Vehicles of year:");
    auto* makes = Child<QComboBox>(form, "MakeComboBox");
    auto* years = Child<QComboBox>(form, "YearComboBox");
    auto* list = Child<QTreeView>(form, "VehicleListView");
    EXPECT_EQ(makes->currentText(), "AUDI");
    EXPECT_EQ(years->currentText(), "All years");
    // Item 0 is "All years", so item 1 is the first real year, and a single Down key below reaches
    // it.
    EXPECT_EQ(years->itemText(1), "2025");
    const QStringList headers{"Model", "Year", "Body Type", "Trim Level"};
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(list->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
    EXPECT_EQ(list->header()->sectionSize(0), 95);
    EXPECT_EQ(list->header()->sectionSize(2), 120);
    // Kept before the year is narrowed. The strict comparison at the end holds only if AUDI also
    // has vehicles of another year.
    const int allRows = list->model()->rowCount();
    EXPECT_GT(allRows, 0);

    QTest::keyClick(years, Qt::Key_Down);
    EXPECT_EQ(years->currentText(), "2025");
    const QStringList shownYears = ColumnTexts(list, 1);
    // Without this check the count below would also agree for an empty list, as 0 equals 0.
    EXPECT_FALSE(shownYears.isEmpty());
    EXPECT_EQ(shownYears.count("2025"), shownYears.size());
    EXPECT_LT(list->model()->rowCount(), allRows);
}

TEST_F(VehicleBrowseFormTest, TheMakeComboAndTheBackAndUpButtons)
{
    TVehicleBrowseForm form(nullptr, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* makes = Child<QComboBox>(form, "MakeComboBox");
    QToolButton* back = ToolButton(form, "BackAction");
    QToolButton* up = ToolButton(form, "UpAction");
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(up->isEnabled());

    // The makes begin AUDI, BMW, CHEVROLET. Two Down keys visit both of the later ones, so the
    // visits are now AUDI, BMW, CHEVROLET.
    QTest::keyClick(makes, Qt::Key_Down);
    QTest::keyClick(makes, Qt::Key_Down);
    EXPECT_EQ(makes->currentText(), "CHEVROLET");
    ASSERT_NE(form.CurrentMake(), nullptr);
    EXPECT_EQ(form.CurrentMake()->GetMake(), "CHEVROLET");
    EXPECT_TRUE(back->isEnabled());
    EXPECT_TRUE(up->isEnabled());

    // Up moves to the make before in the list and counts as a visit of its own: AUDI, BMW,
    // CHEVROLET, BMW. That is why the first Back returns to CHEVROLET and not to AUDI.
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(makes->currentText(), "BMW");
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(makes->currentText(), "CHEVROLET");
    EXPECT_EQ(form.CurrentMake()->GetMake(), "CHEVROLET");
    // The two visits left to undo lead from CHEVROLET to BMW to AUDI. Back is then disabled,
    // because only the opening visit remains.
    QTest::mouseClick(back, Qt::LeftButton);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(makes->currentText(), "AUDI");
    EXPECT_FALSE(back->isEnabled());
}

TEST_F(VehicleBrowseFormTest, CtrlASelectsEveryRowAndADoubleClickAccepts)
{
    TVehicleBrowseForm form(nullptr, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* ok = Child<QPushButton>(form, "OkButton");
    auto* list = Child<QTreeView>(form, "VehicleListView");
    EXPECT_FALSE(ok->isEnabled());

    // The key goes to the year combo and not to the list, so the shortcut has to work wherever in
    // the form the focus is.
    QTest::keyClick(Child<QComboBox>(form, "YearComboBox"), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form.Browser().SelectedRows().size(), list->model()->rowCount());
    EXPECT_TRUE(ok->isEnabled());

    // The spy counts only signals sent after it is made, so it must exist before the double click.
    QSignalSpy accepted(&form, &QDialog::accepted);
    const QModelIndex second = list->model()->index(1, 0);
    pickertest::DoubleClick(list, second);
    EXPECT_EQ(accepted.count(), 1);
    const zrVehicleBrowseArray& picked = form.GetSelectedVehicles();
    // Every row was selected a moment ago. The double click leaves just the row it hit, so one
    // vehicle is picked and not the whole list.
    ASSERT_EQ(picked.Count(), 1);
    EXPECT_EQ(picked[0]->VehicleID(), second.data(Qt::UserRole).toInt());
}

TEST_F(VehicleBrowseFormTest, TheMakeShownIsOpenedNextTime)
{
    {
        // The inner block ends this form's life before the setting is read, so the make has been
        // stored by then, at the latest when the form goes.
        TVehicleBrowseForm form(nullptr, nullptr);
        auto* makes = Child<QComboBox>(form, "MakeComboBox");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // Bounded by the number of items: a catalogue without TOYOTA ends the loop and fails at
        // the ASSERT instead of pressing Down for ever.
        for (int i = 0; i < makes->count() && makes->currentText() != "TOYOTA"; ++i)
            QTest::keyClick(makes, Qt::Key_Down);
        ASSERT_EQ(makes->currentText(), "TOYOTA");
    }
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::VehicleBrowseMake), "TOYOTA");
    // This form is not shown. The stored make is already chosen when the constructor returns.
    TVehicleBrowseForm again(nullptr, nullptr);
    EXPECT_EQ(Child<QComboBox>(again, "MakeComboBox")->currentText(), "TOYOTA");
    EXPECT_EQ(again.CurrentMake()->GetMake(), "TOYOTA");
}

namespace {

class VehicleBrowseFormFakeTest : public FakeServerTest {
protected:
    // The names are given in mixed case but shown in capitals, hence ALPHA and BETA in the test.
    VehicleBrowseFormFakeTest() { answers["GetVehicleMakes2"] = Makes({{1, "Alpha"}, {2, "Beta"}}); }
};

} // namespace

TEST_F(VehicleBrowseFormFakeTest, AFailedFetchIsShownAndTheDialogOpensEmpty)
{
    // Set before the form is made, because the constructor already fetches the vehicles of the
    // first make.
    answers["GetVehicleBrowse"] = Fault("Vehicles are not available");
    RecordingBoxes boxes;
    TVehicleBrowseForm form(nullptr, nullptr, &boxes);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].first, TMessageKind::Error);
    EXPECT_TRUE(boxes.shown[0].second.contains("Vehicles are not available")) << boxes.shown[0].second.toStdString();
    // The make stays chosen although its fetch failed. It has no rows, so there is nothing for OK
    // to accept.
    EXPECT_EQ(Child<QComboBox>(form, "MakeComboBox")->currentText(), "ALPHA");
    EXPECT_EQ(Child<QTreeView>(form, "VehicleListView")->model()->rowCount(), 0);
    EXPECT_FALSE(Child<QPushButton>(form, "OkButton")->isEnabled());

    // The user picks another make; that one answers.
    answers["GetVehicleBrowse"] = [](remoting::ServerCall& call) {
        auto list = std::make_unique<zrVehicleBrowseArray>();
        zrVehicleBrowse* v = list->AddNew();
        v->setVehicleID(7);
        v->setModel("Comet");
        v->setYear(2003);
        call.param("VehicleList").object = std::move(list);
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(Child<QComboBox>(form, "MakeComboBox"), Qt::Key_Down);
    EXPECT_EQ(form.CurrentMake()->GetMake(), "BETA");
    EXPECT_EQ(Child<QTreeView>(form, "VehicleListView")->model()->rowCount(), 1);
    // Still the one message from the constructor; the fetch that succeeded added none.
    EXPECT_EQ(boxes.shown.size(), 1u);
}
