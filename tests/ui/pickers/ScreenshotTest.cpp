// Pictures of the pickers with the demo catalogue, for a person to look
// at: written only when PICKER_SCREENSHOTS names a folder.
#include "PickerTestSupport.h"

#include "pickers/ProductBrowseForm.h"
#include "pickers/ProductListFrame.h"
#include "pickers/VehicleBrowseForm.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QTableView>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

class ScreenshotTest : public pickertest::DemoServerTest {
protected:
    // The folder is checked before the base is set up, so a run without it skips each test at
    // once, before the demo server's part begins.
    void SetUp() override
    {
        folder_ = qEnvironmentVariable("PICKER_SCREENSHOTS");
        if (folder_.isEmpty())
            GTEST_SKIP() << "PICKER_SCREENSHOTS is not set";
        QDir().mkpath(folder_);
        DemoServerTest::SetUp();
    }

    // Leaves the window open, so one form can be changed and saved several times. The name goes
    // without folder or ending.
    void Save(QWidget& window, const QString& name)
    {
        window.show();
        // Grabbing earlier could catch a window not yet laid out. A failure here leaves only Save,
        // and the test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Gives pending repaints time to finish, for instance after a change of style on a window
        // already shown.
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(QDir(folder_).filePath(name + ".png")));
    }

    QString folder_;
};

// Adds to what is selected and clears nothing, so callers start from a fresh list.
void SelectRows(QAbstractItemView* view, std::initializer_list<int> rows)
{
    for (const int row : rows)
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

TEST_F(ScreenshotTest, ProductBrowser)
{
    StartAs("editor");
    settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 2);
    {
        // Kept in a block of its own, so the form is gone before the session changes to the
        // administrator.
        TProductBrowseForm form;
        form.OpenLastCategory();
        Save(form, "product-browse-large-icons-speakers");
        form.OpenCategory(3);
        // In Coaxial these are NW-4C and NW-69C.
        SelectRows(form.CurrentListView(), {1, 3});
        Save(form, "product-browse-large-icons-coaxial");
        // Found by object name; renaming the action in the form would leave a null pointer here.
        form.findChild<QAction*>("DetailsAction")->trigger();
        Save(form, "product-browse-details-coaxial");
        form.OpenCategory(-1);
        form.findChild<QAction*>("ListAction")->trigger();
        Save(form, "product-browse-list-root");
        form.OpenCategory(16);
        form.SetViewStyle(TViewStyle::SmallIcon);
        Save(form, "product-browse-small-icons-wiring");
        form.OpenCategory(14);
        auto* lookIn = form.findChild<QComboBox*>("CategoryComboBox");
        lookIn->showPopup();
        QTest::qWait(50);
        // The open list is a window of its own and wouldn't appear in a picture of the form.
        EXPECT_TRUE(lookIn->view()->window()->grab().save(QDir(folder_).filePath("product-browse-look-in.png")));
        lookIn->hidePopup();
    }
    StartAs("admin");
    settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 16);
    // 3 is the report style.
    settings::Write(data->GetSettings(), settings::ProductBrowseView, 3);
    TProductBrowseForm admin;
    admin.OpenLastCategory();
    auto* manufacturers = admin.findChild<QComboBox*>("ManufacturerComboBox");
    Save(admin, "product-browse-admin");
    // Steps down with real key presses until the name fits. The count ends the loop if no name
    // does.
    for (int i = 0; i < manufacturers->count() && !manufacturers->currentText().startsWith("C\u00f4te"); ++i)
        QTest::keyClick(manufacturers, Qt::Key_Down);
    Save(admin, "product-browse-admin-cote");
}

TEST_F(ScreenshotTest, VehicleBrowser)
{
    StartAs("editor");
    // Stored before the form is built, so that it opens with this make.
    settings::Write(data->GetSettings(), settings::VehicleBrowseMake, QStringLiteral("FORD"));
    TVehicleBrowseForm form(nullptr, nullptr);
    SelectRows(form.findChild<QTreeView*>("VehicleListView"), {0, 2, 3});
    Save(form, "vehicle-browse-ford");
    auto* years = form.findChild<QComboBox*>("YearComboBox");
    // The same stepping as for the manufacturers: it stops at 2005, or after as many presses as
    // there are items.
    for (int i = 0; i < years->count() && years->currentText() != "2005"; ++i)
        QTest::keyClick(years, Qt::Key_Down);
    Save(form, "vehicle-browse-ford-2005");
    years->showPopup();
    QTest::qWait(50);
    EXPECT_TRUE(years->view()->window()->grab().save(QDir(folder_).filePath("vehicle-browse-years.png")));
    years->hidePopup();
}

TEST_F(ScreenshotTest, ProductListFrame)
{
    StartAs("editor");
    settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 3);
    QWidget host;
    // A bare host gives the frame a fixed size, so that pictures can be compared. It owns the
    // layout and the frame.
    host.resize(420, 240);
    auto* layout = new QVBoxLayout(&host);
    auto* frame = new TProductListFrame(&host);
    layout->addWidget(frame);
    Save(host, "product-list-empty");
    // Stays set for both calls below, and accepts everything shown.
    frame->SetBrowserRunner([](TProductBrowseForm& browser) {
        browser.CurrentListView()->selectAll();
        return int(QDialog::Accepted);
    });
    frame->BrowseProducts();
    // The next browser opens here, so its two harnesses join the five coaxial products and the
    // picture shows seven rows.
    settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 17);
    frame->BrowseProducts();
    Save(host, "product-list-filled");
}
