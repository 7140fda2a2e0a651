// The editors against the real server and its demo catalogue, logged in as
// the demo editor of "Northwind Audio": the size types and the attribute
// structure as served, the matching-vehicles refresh of both editors, and
// each editor drawn with a demo product for a person to look at.
#include "EditorTestSupport.h"

#include "editors/AttributeBrowseForm.h"
#include "editors/AttributeTreeModel.h"
#include "editors/EditorGrid.h"
#include "editors/MatchingVehicles.h"
#include "editors/ProductAttributeValueForm.h"
#include "editors/ProductAttributeValueModel.h"
#include "editors/ProductSizeForm.h"
#include "editors/ProductSizeModel.h"
#include "editors/ProductSpecsForm.h"
#include "editors/ProductSpecsFrame.h"
#include "editors/ProductWireModel.h"
#include "editors/ProductWiresForm.h"

#include "zrCommon_Intf.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <set>

namespace {

// Runs the editors against a live server and compares the matching vehicles they show with the
// vehicles the same server lists for the demo products. One server process serves the whole suite,
// while each test gets a new application that is released before the next one starts. The matching
// tests load a product's sizes or values into a form, refresh it, and compare two sets of vehicle
// texts, one built from the product's vehicles and one read back from the pane. The last test
// mainly writes pictures for a person to judge and asserts little.
class DemoServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override { app = std::make_unique<edtest::DemoApplication>(*server); }
    // The application was made on the shared server, so it goes after each test and thus before
    // TearDownTestSuite ends the process.
    void TearDown() override { app.reset(); }

    // Owned by the application, so the pointer is good only until TearDown.
    TEditorData* data() const { return app->editorData.get(); }

    // The caller owns the product. An unknown id is reported with its number and comes back as
    // null, and callers use the result unchecked, so the ids must exist in the demo catalogue.
    std::unique_ptr<zrProduct10> product(int32_t id)
    {
        auto found = app->data->GetProduct(id);
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // "Make Model Year Body Trim" of the vehicles a demo product fits.
    std::set<QString> vehiclesOf(std::initializer_list<int32_t> products)
    {
        // A set, so a vehicle that fits several of the products counts once, and the order the
        // server sends them in does not matter.
        std::set<QString> out;
        for (const int32_t id : products) {
            // ProductVehicles() takes no product id, so the list has to be read right after its
            // own load.
            app->data->LoadProductVehicles(id);
            for (const zrVehicle* v : *app->data->ProductVehicles())
                out.insert(describe(*v));
        }
        return out;
    }

    // Joins the fields with single spaces in the same order as shown() does for the pane's rows.
    // The two texts are compared directly, so a change to one has to be made in the other.
    static QString describe(const zrVehicle& v)
    {
        return QString::fromStdString(v.Make()->Make() + " " + v.Model()->Model() + " " + std::to_string(v.Year()) +
                                      " " + v.BodyType()->BodyType() + " " + v.Trim());
    }

    static std::set<QString> shown(TMatchingVehiclesPane& pane)
    {
        std::set<QString> out;
        // The grid's rows form two levels: the top rows are groups and the vehicles are their
        // children, so only the inner loop yields vehicles.
        const QAbstractItemModel* model = pane.VehicleGrid()->Rows();
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            for (int v = 0; v < model->rowCount(group); ++v) {
                const TMatchingVehicle* vehicle = pane.VehicleAt(model->index(v, 0, group));
                out.insert(vehicle->Make + " " + vehicle->Model + " " + QString::number(vehicle->Year) + " " +
                           vehicle->BodyType + " " + vehicle->TrimLevel.trimmed());
            }
        }
        return out;
    }

    static ServerProcess* server;
    std::unique_ptr<edtest::DemoApplication> app;
};

ServerProcess* DemoServerTest::server = nullptr;

TEST_F(DemoServerTest, TheSizesOfADemoProductMatchTheVehiclesItFits)
{
    TProductSizeForm form(nullptr, data());
    edtest::TestBoxes boxes;
    form.SetMessageBoxes(&boxes);
    // The Type list is the server's size types, in order.
    QStringList types;
    for (const zrSizeType* type : app->data->GetSizeTypes())
        types << QString::fromStdString(type->SizeType());
    // Compares the lists entry by entry, so a different order fails as well as a missing type.
    EXPECT_EQ(form.SizeModel()->TypeItems(), types);
    EXPECT_TRUE(types.contains("Radio Opening"));

    // NW-HU700BT: a Double DIN opening with a depth of 6.5, which no other
    // demo product shares.
    auto receiver = product(13);
    form.LoadSizes(*receiver->Sizes());
    ASSERT_EQ(form.SizeModel()->rowCount(), 1);
    form.resize(760, 620);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(edtest::child<QPushButton>(form, "RefreshButton"), Qt::LeftButton);
    // A message box here means the refresh reported something instead of just filling the pane.
    // The first text is read only when the check fails, so the empty list is never indexed.
    ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0].toStdString();
    auto* pane = edtest::child<TMatchingVehiclesPane>(form, "VehiclePane");
    const std::set<QString> expected = vehiclesOf({13});
    // Without this, two empty sets would compare equal and the test would pass without matching
    // anything.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shown(*pane), expected);
    // The set's size equals the number of vehicles only if no two of them give the same text.
    EXPECT_EQ(pane->CountPanel()->text(), VehicleCountText(int(expected.size())));
}

TEST_F(DemoServerTest, TheAttributeValuesOfADemoProductMatchTheVehiclesTheyShare)
{
    TProductAttributeValueForm form(nullptr, data());
    edtest::TestBoxes boxes;
    form.SetMessageBoxes(&boxes);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // NW-WH5502: Factory Amplifier "Yes" and Steering Wheel Controls
    // "Retained". NW-AH7001 has the amplifier too; a harness of another
    // manufacturer takes any steering wheel controls.
    auto harness = product(17);
    form.LoadValues(*harness->AttributeValues());
    ASSERT_EQ(form.ValueModel()->rowCount(), 2);
    EXPECT_EQ(form.ValueModel()->Rows()[0].Attribute, "Audio System\\Factory Amplifier");
    form.RefreshActionExecute();
    ASSERT_TRUE(boxes.messages.empty()) << boxes.messages[0].toStdString();
    auto* pane = edtest::child<TMatchingVehiclesPane>(form, "VehiclePane");
    const std::set<QString> both = shown(*pane);
    const std::set<QString> own = vehiclesOf({17});
    const std::set<QString> amplifier = vehiclesOf({17, 18});
    ASSERT_FALSE(own.empty());
    // The result is held between two bounds, as it may include vehicles known from other products:
    // at least those of product 17, at most those of 17 and 18, which share the amplifier.
    // std::includes needs sorted ranges, which std::set provides.
    EXPECT_TRUE(std::includes(both.begin(), both.end(), own.begin(), own.end()));
    EXPECT_TRUE(std::includes(amplifier.begin(), amplifier.end(), both.begin(), both.end()));

    // The amplifier alone: every vehicle of both products that have it.
    form.findChild<QTableView*>("AttributeValueGrid")->selectRow(1);
    form.RemoveActionExecute();
    form.RefreshActionExecute();
    EXPECT_EQ(shown(*pane), amplifier);
    EXPECT_EQ(pane->CountPanel()->text(), VehicleCountText(int(amplifier.size())));
}

TEST_F(DemoServerTest, WithoutDataTheEditorsUseTheRunningApplication)
{
    // Forms made without a data argument fall back on this global module, so it has to be the one
    // of this test.
    ASSERT_EQ(ApplicationData(), app->data.get());
    TProductSizeForm form;
    EXPECT_FALSE(form.SizeModel()->TypeItems().isEmpty());
    TAttributeBrowseForm browser;
    EXPECT_EQ(browser.TreeModel()->rowCount(), 4);
}

TEST_F(DemoServerTest, TheWireBrowserOffersTheDemoWireGroups)
{
    TAttributeBrowseForm browser(nullptr, data());
    browser.SetGroupsOnly(true);
    browser.SetWiresOnly(true);
    QStringList top;
    for (int row = 0; row < browser.TreeModel()->rowCount(); ++row)
        top << browser.TreeModel()->index(row, 0).data().toString();
    EXPECT_EQ(top, QStringList{"Wiring"}) << "only the categories that lead to wires";
    // The browser still stands at the root, so the group is reached by opening the path down from
    // Wiring.
    browser.SelectGroup(*app->data->GetAttributeStructure().Categories().FindGroup(204));
    ASSERT_NE(browser.GetSelectedGroup(), nullptr);
    EXPECT_EQ(browser.GetSelectedGroup()->Group(), "Data Bus");
}

// ---- Each editor drawn with a demo product

TEST_F(DemoServerTest, Screenshots)
{
    {
        // Each editor lives in its own block, so one window is gone before the next is drawn.
        TProductSizeForm form(nullptr, data());
        auto speaker = product(1);
        form.LoadSizes(*speaker->Sizes());
        form.resize(640, 600);
        form.show();
        // Refreshed before the picture is taken, so that the vehicle pane has been filled.
        form.RefreshActionExecute();
        edtest::saveScreenshot(form, "product-sizes");
        // The Value list of the first row, open.
        auto* grid = form.findChild<TEditorGridView*>("SizeGrid");
        const QModelIndex value = form.SizeModel()->index(0, TProductSizeModel::SizeColumn);
        grid->setCurrentIndex(value);
        grid->EditCell(value);
        // The combo box exists only while the cell is being edited, so it can be looked up only
        // after EditCell().
        auto* combo = grid->viewport()->findChild<QComboBox*>();
        ASSERT_NE(combo, nullptr);
        combo->showPopup();
        // Lets the list be laid out and painted before the picture is taken.
        QApplication::processEvents();
        edtest::saveScreenshot(form, "product-sizes-editing");
        // The open list is a window of its own and needs a separate picture, as the form's does
        // not contain it.
        edtest::saveScreenshot(*combo->view()->window(), "product-sizes-value-list");
        combo->hidePopup();
    }
    {
        TProductAttributeValueForm form(nullptr, data());
        auto harness = product(17);
        form.LoadValues(*harness->AttributeValues());
        form.resize(640, 600);
        form.show();
        form.RefreshActionExecute();
        edtest::saveScreenshot(form, "product-attribute-values");
    }
    {
        TProductSpecsForm form;
        auto speaker = product(1);
        form.ProductSpecs()->LoadSpecs(*speaker->Specs());
        edtest::saveScreenshot(form, "product-specifications");
    }
    {
        TProductWiresForm form(nullptr, data());
        auto wires = app->productWires(16);
        // A failure here ends the whole test, so the pictures after this one would not be written
        // either.
        ASSERT_NE(wires, nullptr);
        form.LoadWires(*wires);
        form.show();
        form.findChild<TEditorGridView*>("WireGrid")->FocusCell(1, 0);
        edtest::saveScreenshot(form, "product-wires");
    }
    {
        TAttributeBrowseForm browser(nullptr, data());
        browser.SelectAttribute(*app->data->GetAttributeStructure().Categories().FindAttribute(2022));
        edtest::saveScreenshot(browser, "attribute-browser");
        // The same browser is used again, now with a category opened so that the look-in list has
        // a chain to show.
        browser.OpenCategory(110);
        auto* lookIn = browser.findChild<QComboBox*>("CategoryCombobox");
        lookIn->showPopup();
        QApplication::processEvents();
        edtest::saveScreenshot(*lookIn->view()->window(), "attribute-browser-look-in");
        lookIn->hidePopup();
    }
    {
        TAttributeBrowseForm browser(nullptr, data());
        // Both modes are set before the category is opened, so its level is made with the wire
        // filter already on.
        browser.SetGroupsOnly(true);
        browser.SetWiresOnly(true);
        browser.OpenCategory(100);
        browser.SelectGroup(*app->data->GetAttributeStructure().Categories().FindGroup(204));
        edtest::saveScreenshot(browser, "attribute-browser-wires");
    }
}

} // namespace
