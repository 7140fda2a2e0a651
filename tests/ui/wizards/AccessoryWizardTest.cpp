/*
 * Drives the accessory wizard against a real server: fills its product and accessory lists,
 * presses Next through the pages and compares what the server then holds with the pairs expected.
 * Expected results come from three sides: the links read back through the app's tables, the
 * server's record of calls, and the notes and messages shown to the user. Calls are counted from
 * the last reset, so the tests reset just before the run and count before they read links back.
 * Failures, a close in mid-run and another editor's save are brought about through hooks on the
 * server, the pauses and the update adapter.
 */
#include "BatchWizardTestSupport.h"

#include "pickers/ProductListFrame.h"
#include "wizards/AccessoryWizard.h"

#include "datatables/DataAbstractData.h"
#include "settings/Settings.h"

#include "data/DataTable.h"

#include <QHeaderView>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>

#include "common/GridView.h"

#include <map>
#include <utility>

using batchwizards::BatchWizardTest;

namespace {

using Links = std::map<int32_t, bool>; // accessory id -> required

// Adds to the batch wizard fixture what is special to accessories: reading links from the server,
// ticking Required and listing the wizard's own rows.
class AccessoryWizardTest : public BatchWizardTest {
protected:
    // The connection to the main window is what makes main.refreshes count, so tests should get
    // their wizard here.
    std::unique_ptr<TAccessoryWizardForm> makeWizard()
    {
        auto wizard = std::make_unique<TAccessoryWizardForm>(data(), nullptr, options());
        connectMainWindow(*wizard);
        return wizard;
    }

    // The product's accessories as the server has them now.
    Links serverLinks(int32_t product)
    {
        // Loads through the app's shared tables, so it replaces the product details held there and
        // moves the current row. It also asks the server, so calls have to be counted before it is
        // used.
        datatables::TDataAbstractData& tables = app->Tables();
        tables.LoadProductDetails(product);
        data::DataTable& table = tables.ProductAccessoriesTable;
        // Keyed by accessory, so two results compare equal whatever order the server sent the rows
        // in.
        Links links;
        for (table.first(); !table.eof(); table.next())
            links[table.field("AccessoryId").asInt32()] = table.field("Required").asBool();
        return links;
    }

    // Ticks or unticks an accessory's Required box as a click does.
    static void setRequired(TProductListFrame& list, const QString& partNumber, bool required)
    {
        // Goes through the model with the check state role, the way a view does for a click, so
        // the list's own handling of the change is tested too.
        QAbstractItemModel* model = list.ProductView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TProductListFrameModel::PartNumberColumn).data().toString() == partNumber) {
                model->setData(model->index(row, TProductListFrameModel::RequiredColumn),
                               required ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
                return;
            }
        }
        // Marks the test as failed but lets it go on, so a misspelt part number does not pass
        // unnoticed.
        ADD_FAILURE() << "not listed: " << partNumber.toStdString();
    }

    // The wizard's own table, row by row: (product, accessory).
    static std::vector<std::pair<int32_t, int32_t>> tableRows(TAccessoryWizardForm& wizard)
    {
        // Keeps the rows in a vector and not in a map, because the order in which the pairs were
        // made is part of what is tested.
        data::DataTable& table = wizard.ProductAccessoriesTable();
        std::vector<std::pair<int32_t, int32_t>> rows;
        for (table.first(); !table.eof(); table.next())
            rows.emplace_back(table.field("ProductId").asInt32(), table.field("AccessoryId").asInt32());
        return rows;
    }
};

// The way forward is Welcome, products, accessories, Ready to Begin, and Back goes the same way in
// reverse. Each list page holds Next back until its list has a product.
TEST_F(AccessoryWizardTest, PagesFollowTheRoutingAndNextWaitsForBothLists)
{
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->windowTitle(), "Product Accessory Wizard");
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    EXPECT_EQ(header(*wizard), "   Select Products");
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    wizard->ProductList()->AddProducts(*products({"NW-HU200"}));
    EXPECT_TRUE(wizard->NextAction()->isEnabled());

    // The accessories page sits after the Finished page, yet comes next.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->AccessorySheet());
    EXPECT_EQ(header(*wizard), "   Select Accessories");
    // Each page looks at its own list: the product chosen before does not open Next here.
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    EXPECT_FALSE(wizard->RemoveAccessoryAction()->isEnabled());
    EXPECT_FALSE(wizard->ClearAccessoriesAction()->isEnabled());
    wizard->AccessoryList()->AddProducts(*products({"NW-DK2002"}));
    EXPECT_TRUE(wizard->NextAction()->isEnabled());
    EXPECT_TRUE(wizard->ClearAccessoriesAction()->isEnabled());

    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->StartSheet());
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->AccessorySheet());
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->WelcomeSheet());
}

TEST_F(AccessoryWizardTest, TheAccessoryListHasARequiredColumnAndItsOwnQuestions)
{
    auto wizard = makeWizard();
    TGridView* view = wizard->AccessoryList()->ProductView();
    // Both lists use the same model class, and the extra column appears only where the wizard asks
    // for it, in the accessory list.
    EXPECT_EQ(view->model()->headerData(TProductListFrameModel::RequiredColumn, Qt::Horizontal).toString(),
              "Required");
    EXPECT_EQ(view->header()->sectionSize(TProductListFrameModel::RequiredColumn), 95);
    // The product list has none.
    EXPECT_EQ(wizard->ProductList()->ProductView()->model()->columnCount(), TProductListFrameModel::ColumnCount);

    wizard->AccessoryList()->AddProducts(*products({"NW-DK2002", "NW-AH7001"}));
    const QModelIndex required = view->model()->index(0, TProductListFrameModel::RequiredColumn);
    // An accessory is optional until the user ticks it.
    EXPECT_EQ(required.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_TRUE(required.flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(view->model()->index(0, TProductListFrameModel::PartNumberColumn).flags() & Qt::ItemIsEditable);

    // Used up in order: No keeps both accessories, Yes removes one, No keeps the last, Yes clears
    // it. Each refusal is followed by the same action again, so the list shows that the answer was
    // obeyed.
    prompts.answers = {false, true, false, true};
    wizard->RemoveAccessoryAction()->trigger();
    EXPECT_EQ(wizard->AccessoryList()->ProductCount(), 2);
    wizard->RemoveAccessoryAction()->trigger();
    // Remove takes only the selected row, so one of the two is left for the Clear questions.
    EXPECT_EQ(wizard->AccessoryList()->ProductCount(), 1);
    wizard->ClearAccessoriesAction()->trigger();
    wizard->ClearAccessoriesAction()->trigger();
    EXPECT_FALSE(wizard->AccessoryList()->HasProducts());
    EXPECT_EQ(prompts.questions, (std::vector<QString>{"Remove selected accessories?", "Remove selected accessories?",
                                                       "Clear accessories?", "Clear accessories?"}));
}

// Two products with three accessories give 6 pairs; NW-HU900 with itself drops out, which leaves
// 5.
TEST_F(AccessoryWizardTest, RunLinksEveryProductToEveryAccessoryWithItsRequiredMark)
{
    auto wizard = makeWizard();
    const int32_t hu200 = productId("NW-HU200"), hu900 = productId("NW-HU900");
    const int32_t dk2002 = productId("NW-DK2002"), ah7001 = productId("NW-AH7001");
    wizard->NextAction()->trigger();
    // Added against their order by part number, so the rows checked below show that the run
    // follows the grid and not the order of adding.
    wizard->ProductList()->AddProducts(*products({"NW-HU900", "NW-HU200"}));
    wizard->NextAction()->trigger();
    // A product that is also an accessory is not paired with itself.
    wizard->AccessoryList()->AddProducts(*products({"NW-HU900", "NW-DK2002", "NW-AH7001"}));
    setRequired(*wizard->AccessoryList(), "NW-DK2002", true);
    setRequired(*wizard->AccessoryList(), "NW-AH7001", true);
    setRequired(*wizard->AccessoryList(), "NW-AH7001", false); // touched, but unticked
    wizard->NextAction()->trigger();
    // Everything before this only filled the lists; what is counted from here belongs to the run.
    resetCalls();

    wizard->NextAction()->trigger();

    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    // All 5 links go in a single update, not one per pair. The count is taken before serverLinks
    // talks to the server again.
    EXPECT_EQ(uitest::count(calls(), "zrProductDAServices.UpdateData"), 1u);
    // Products outermost, both lists in their grid order (by part number).
    EXPECT_EQ(tableRows(*wizard), (std::vector<std::pair<int32_t, int32_t>>{
                                      {hu200, ah7001}, {hu200, dk2002}, {hu200, hu900},
                                      {hu900, ah7001}, {hu900, dk2002}}));
    // The mark follows the accessory to each product: NW-DK2002 is required for both, while the
    // box ticked and cleared again counts as unticked.
    EXPECT_EQ(serverLinks(hu200), (Links{{hu900, false}, {dk2002, true}, {ah7001, false}}));
    EXPECT_EQ(serverLinks(hu900), (Links{{dk2002, true}, {ah7001, false}}));
    EXPECT_EQ(wizard->DoneNotes(), (QStringList{"5 accessory links were saved.",
                                                "Skipped, as no product is an accessory of itself: NW-HU900."}));
    // The reset empties both lists.
    EXPECT_FALSE(wizard->ProductList()->HasProducts());
    EXPECT_FALSE(wizard->AccessoryList()->HasProducts());
    // The Finished page says what was done; Finish has the main list reloaded.
    EXPECT_TRUE(wizard->SummaryLabel()->isVisibleTo(wizard.get()));
    EXPECT_EQ(wizard->SummaryLabel()->text(),
              "5 accessory links were saved.\nSkipped, as no product is an accessory of itself: NW-HU900.");
    EXPECT_EQ(main.refreshes, 0) << "not during the run";
    // On the last page Next acts as Finish, and only this tells the main window to reload.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->result(), int(QDialog::Accepted));
    EXPECT_EQ(main.refreshes, 1);
}

TEST_F(AccessoryWizardTest, PairsTheServerHoldsAlreadyAreSkippedAndTheRestSaved)
{
    auto wizard = makeWizard();
    const int32_t hu100 = productId("NW-HU100"), dk1001 = productId("NW-DK1001"), aa40 = productId("NW-AA40");
    const int32_t tw1 = productId("NW-TW1");
    // Taken before the run, because the links there already, with their Required marks, must come
    // out unchanged.
    const Links before = serverLinks(hu100);
    // The demo receiver has the dash kit and the antenna adapter already.
    ASSERT_EQ(before.count(dk1001), 1u);
    ASSERT_EQ(before.count(aa40), 1u);
    // Makes sure the third pair is really new; otherwise the run would have nothing to save.
    ASSERT_EQ(before.count(tw1), 0u);
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-HU100"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-DK1001", "NW-AA40", "NW-TW1"}));
    setRequired(*wizard->AccessoryList(), "NW-TW1", true);
    wizard->NextAction()->trigger();

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_FALSE(prompts.showed(TMessageKind::Error));
    Links expected = before;
    // Only this entry differs from before. The comparison of whole maps also catches a link that
    // was lost or whose mark was changed.
    expected[tw1] = true;
    EXPECT_EQ(serverLinks(hu100), expected) << "the existing links unchanged, the new one added";
    // Of 3 pairs 2 are held already, so one is saved and the note uses the singular. The skipped
    // pairs come in order of part number, not in the order they were added.
    EXPECT_EQ(wizard->DoneNotes(),
              (QStringList{"1 accessory link was saved.",
                           "Skipped, as the link exists already: NW-HU100 with NW-AA40, NW-HU100 with NW-DK1001."}));
}

// Its own suite, so its own server: the links it stores stay out of the
// other tests.
class AccessoryWizardLongSummaryTest : public AccessoryWizardTest {};

// A repeated run skips every pair: the list of them is longer than the page
// and must still be readable to its end, with Finish's choices in view.
TEST_F(AccessoryWizardLongSummaryTest, ALongListOfSkippedPairsCanBeScrolledToItsEnd)
{
    // 24 part numbers used as both lists give 24 * 24 - 24 = 552 pairs. Each call builds a new
    // list, as both lists of both runs need one.
    const auto all = [this] {
        return products({"NW-4C", "NW-525C", "NW-69C", "NW-A1000D", "NW-A4X75", "NW-A5X100", "NW-AA40", "NW-AH7001",
                         "NW-AK8", "NW-CS525", "NW-DK1001", "NW-DK2002", "NW-FOAM", "NW-HU100", "NW-HU200",
                         "NW-HU700BT", "NW-HU900", "NW-MISC1", "NW-SUB10", "NW-SUB12", "NW-SUB8", "NW-TW1",
                         "NW-WH5501", "NW-WH5502"});
    };
    auto wizard = makeWizard();
    wizard->show();
    QApplication::processEvents();
    // Read after the events are processed, when the window has its final size; the long text must
    // not make it any taller.
    const QSize size = wizard->size();
    // The first run stores the links that are missing, so the second finds every pair held and has
    // to list them all.
    for (int run = 0; run < 2; ++run) {
        wizard->NextAction()->trigger();
        wizard->ProductList()->AddProducts(*all());
        wizard->NextAction()->trigger();
        wizard->AccessoryList()->AddProducts(*all());
        wizard->NextAction()->trigger();
        wizard->NextAction()->trigger();
        ASSERT_EQ(wizard->ActivePage(), wizard->FinishSheet());
        if (run == 0) {
            // Start over, then end the second run on the Finished page again.
            wizard->RestartRadioButton()->setChecked(true);
            wizard->NextAction()->trigger();
            // Choosing to restart would otherwise make the second run skip the Finished page, and
            // the summary is read there.
            data().GetSettings().WriteBoolean("RestartAccessoryWizard", false);
        }
    }
    // Lets the layout settle with the long text, so that the heights measured below are the real
    // ones.
    QApplication::processEvents();
    QLabel* summary = wizard->SummaryLabel();
    ASSERT_TRUE(summary->text().contains("Skipped, as the link exists already: NW-4C with NW-525C, "));
    EXPECT_LE(wizard->height(), size.height()) << "the page keeps its size";

    QScrollArea* area = nullptr;
    // Climbs from the label towards the window and stops at the first scroll area, or at the top
    // with area still null.
    for (QWidget* w = summary->parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(area, nullptr) << "the summary cannot be scrolled";
    // The scroll bar's range depends on the finished layout, so it is moved only after the events
    // above. The next round of events puts the new position into effect.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    QApplication::processEvents();
    const QWidget* viewport = area->viewport();
    // The label's bottom edge, in viewport coordinates, must not lie below the viewport, or the
    // last line would stay out of reach even when scrolled down fully.
    EXPECT_LE(summary->mapTo(viewport, QPoint(0, summary->height())).y(), viewport->height())
        << "the last line comes into view";
    // The choices must stay inside the window without scrolling, however long the summary grows.
    for (QRadioButton* choice : {wizard->FinishedRadioButton(), wizard->RestartRadioButton()}) {
        EXPECT_TRUE(choice->isVisible());
        EXPECT_TRUE(wizard->rect().contains(QRect(choice->mapTo(wizard.get(), QPoint()), choice->size())))
            << choice->text().toStdString();
    }
}

// Many products with one accessory: the held pairs are found with one fetch
// for the accessory, not one per product.
TEST_F(AccessoryWizardTest, ManyProductsWithFewAccessoriesAreCheckedPerAccessory)
{
    auto wizard = makeWizard();
    const int32_t amp = productId("NW-A1000D"), speaker = productId("NW-4C"), kit = productId("NW-AK8");
    // One product that has the kit and one that lacks it, so that both skipping and saving are
    // sure to happen.
    ASSERT_EQ(serverLinks(amp).count(kit), 1u);
    ASSERT_EQ(serverLinks(speaker).count(kit), 0u);
    wizard->NextAction()->trigger();
    // Five products with one accessory are 5 pairs. Two are held already, so 3 are saved.
    wizard->ProductList()->AddProducts(*products({"NW-A1000D", "NW-A4X75", "NW-4C", "NW-69C", "NW-CS525"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-AK8"}));
    wizard->NextAction()->trigger();
    resetCalls();

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    // Fetching per product would make five calls here. The count comes before serverLinks, which
    // would add its own.
    EXPECT_EQ(uitest::count(calls(), "zrProductDAServices.GetData"), 1u);
    EXPECT_EQ(uitest::count(calls(), "zrProductDAServices.UpdateData"), 1u);
    EXPECT_EQ(wizard->DoneNotes(),
              (QStringList{"3 accessory links were saved.",
                           "Skipped, as the link exists already: NW-A1000D with NW-AK8, NW-A4X75 with NW-AK8."}));
    EXPECT_EQ(serverLinks(speaker).count(kit), 1u);
}

// More links than one update may hold go in parts; a part that fails says
// how many had been stored.
TEST_F(AccessoryWizardTest, ManyLinksGoInPartsAndAFailedPartSaysWhatWasStored)
{
    const int32_t radio = productId("NW-HU700BT");
    auto wizard = makeWizard();
    // Three links at two per update make parts of 2 and 1, hence the two UpdateData calls expected
    // below.
    wizard->SetRowsPerUpdate(2);
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-SUB8", "NW-MISC1", "NW-FOAM"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-HU700BT"}));
    wizard->NextAction()->trigger();
    resetCalls();
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_EQ(uitest::count(calls(), "zrProductDAServices.UpdateData"), 2u);
    EXPECT_EQ(wizard->DoneNotes(), (QStringList{"3 accessory links were saved."}));
    // The links of both parts have arrived, each unticked as the box was not touched.
    for (const char* product : {"NW-SUB8", "NW-MISC1", "NW-FOAM"})
        EXPECT_EQ(serverLinks(productId(product)), (Links{{radio, false}})) << product;

    // A product the server does not have (another editor deleted it
    // meanwhile) fails the second part, or the only part; the links the
    // server took are counted either way, not reported as never saved.
    struct Case {
        // With 1 the two links travel as separate parts and the second fails; with 0 both are in
        // one part, of which the server takes the first.
        int rowsPerUpdate; // 0: the wizard's own
        const char* product;
        int32_t goneId;
    };
    for (const Case& c : {Case{1, "NW-69C", 987654}, Case{0, "NW-525C", 987655}}) {
        auto failing = makeWizard();
        if (c.rowsPerUpdate > 0)
            failing->SetRowsPerUpdate(c.rowsPerUpdate);
        failing->NextAction()->trigger();
        auto listed = products({c.product});
        // Adds a product known only to this list, next to a real one. Its part number sorts last,
        // so its link is the second of the two.
        zrProduct5* gone = listed->AddNew();
        gone->setProductID(c.goneId);
        gone->setPartNumber("ZZ-GONE");
        failing->ProductList()->AddProducts(*listed);
        failing->NextAction()->trigger();
        failing->AccessoryList()->AddProducts(*products({"NW-HU700BT"}));
        failing->NextAction()->trigger();
        // Forgets the earlier messages but keeps the object, so the wizard still reports to the
        // same prompts.
        prompts = {};
        failing->NextAction()->trigger();
        EXPECT_TRUE(failing->RunFailed()) << c.product;
        ASSERT_TRUE(prompts.showed(TMessageKind::Error)) << c.product;
        const QString error = prompts.shown.back().text;
        EXPECT_TRUE(error.contains(QStringLiteral("The product %1 does not exist").arg(c.goneId)))
            << error.toStdString();
        // The error comes first and what was already done last. The sum is the same for both
        // cases, 1 of 2, though the links were sent in different parts.
        EXPECT_TRUE(error.endsWith("What had already been done:\n\n1 of 2 accessory links were saved."))
            << error.toStdString();
        // What the message claims is checked on the server: the real product did get its link.
        EXPECT_EQ(serverLinks(productId(c.product)).count(radio), 1u) << c.product;
    }
}

TEST_F(AccessoryWizardTest, AFailedRunCanBeRunAgainFromReadyToBegin)
{
    auto wizard = makeWizard();
    const int32_t sub10 = productId("NW-SUB10"), ak8 = productId("NW-AK8");
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-SUB10"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-AK8"}));
    wizard->NextAction()->trigger();
    // Set only now, so filling the lists works as usual and just the save fails.
    failOperation("UpdateData");

    wizard->NextAction()->trigger();

    expectFailedRun(*wizard);
    // A successful run empties the lists; after a failed one they must stay, or the user would
    // have to choose everything again.
    EXPECT_TRUE(wizard->ProductList()->HasProducts());
    EXPECT_TRUE(serverLinks(sub10).empty());

    // Back leads to "Ready to Begin"; the lists are kept for the next run.
    failOperation("");
    wizard->BackAction()->trigger();
    ASSERT_EQ(wizard->ActivePage(), wizard->StartSheet());
    // The second run starts from the kept lists, without a return to the product or accessory
    // page.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    // The failure mark of the first run has to be taken back by the successful one.
    EXPECT_FALSE(wizard->RunFailed());
    EXPECT_EQ(serverLinks(sub10), (Links{{ak8, false}}));
}

TEST_F(AccessoryWizardTest, ClosingDuringTheRunStopsItAndSaysWhatWasSaved)
{
    const int32_t ak8 = productId("NW-AK8");
    // Closed while step 2 waits: nothing is sent. Closed while step 3
    // waits: the links are saved already, and the message says so.
    for (const auto& [closeAt, product] : {std::pair{2, "NW-SUB12"}, std::pair{3, "NW-A5X100"}}) {
        SCOPED_TRACE(closeAt);
        // Clears the calls recorded in the pass before, so the count of saves belongs to this
        // pass.
        uitest::hook(*server, "/_test/reset");
        prompts = {};
        const int32_t id = productId(product);
        auto wizard = makeWizard();
        // The wizard must be on screen first, or isVisible would be false afterwards even without
        // the close.
        wizard->show();
        wizard->NextAction()->trigger();
        wizard->ProductList()->AddProducts(*products({product}));
        wizard->NextAction()->trigger();
        wizard->AccessoryList()->AddProducts(*products({"NW-AK8"}));
        wizard->NextAction()->trigger();
        // Counted afresh for this run, as the callback compares the number of the pause with
        // closeAt.
        pauses = 0;
        onPause = [&](int pause) {
            if (pause == closeAt)
                wizard->close();
        };

        wizard->NextAction()->trigger();
        // The callback refers to this pass's wizard and loop values, so it must go before they do.
        onPause = nullptr;

        EXPECT_FALSE(wizard->isVisible());
        EXPECT_EQ(wizard->result(), int(QDialog::Rejected));
        // Closing at pause 2 must leave the count at 2; a third would mean that the run went on
        // behind the closed window.
        EXPECT_EQ(pauses, closeAt) << "no step starts after the close";
        EXPECT_EQ(prompts.questions, std::vector<QString>{"Are you sure you want to cancel the wizard at this time?"});
        ASSERT_EQ(prompts.shown.size(), 1u);
        // Stopping at the user's own wish is reported as information, not as an error.
        EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Information);
        // Saved links have the main list reloaded as the wizard closes.
        EXPECT_EQ(main.refreshes, closeAt == 2 ? 0 : 1);
        main.refreshes = 0;
        if (closeAt == 2) {
            // Counted before the links are read back, while the record holds only what the wizard
            // sent.
            EXPECT_EQ(uitest::count(calls(), "zrProductDAServices.UpdateData"), 0u);
            EXPECT_TRUE(serverLinks(id).empty());
            EXPECT_TRUE(prompts.shown[0].text.contains("Nothing had been saved")) << prompts.shown[0].text.toStdString();
        } else {
            EXPECT_EQ(serverLinks(id), (Links{{ak8, false}}));
            EXPECT_TRUE(prompts.shown[0].text.contains("1 accessory link was saved.")) << prompts.shown[0].text.toStdString();
        }
    }
}

TEST_F(AccessoryWizardTest, WithRestartTheWizardStartsOverWithBothListsEmpty)
{
    // Written before the wizard is made, so the choice is in place whenever the wizard reads it.
    data().GetSettings().WriteBoolean("RestartAccessoryWizard", true);
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-AA40"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-AH7001"}));
    wizard->NextAction()->trigger();
    wizard->NextAction()->trigger();

    // The Finished page is passed over, so there is no summary label to read and the outcome has
    // to come in a message.
    EXPECT_EQ(wizard->ActivePage(), wizard->WelcomeSheet());
    EXPECT_EQ(header(*wizard), "   Welcome");
    EXPECT_FALSE(wizard->ProductList()->HasProducts());
    EXPECT_FALSE(wizard->AccessoryList()->HasProducts());
    EXPECT_EQ(serverLinks(productId("NW-AA40")), (Links{{productId("NW-AH7001"), false}}));
    // Starting over, the wizard says what it did in a message instead.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Information);
    EXPECT_EQ(prompts.shown[0].text, "1 accessory link was saved.");
    // Closed, it has the main list reloaded.
    EXPECT_EQ(main.refreshes, 0);
    // Leaving from Welcome asks for confirmation, and this is the Yes. Although the wizard is left
    // by reject, the links saved in the earlier run still call for a reload.
    prompts.answers = {true};
    wizard->reject();
    EXPECT_EQ(main.refreshes, 1);
}

} // namespace

// Another editor adds one of the links while the run is under way: the part
// it falls in stores nothing, and the summary counted that part's other
// links as saved.
TEST_F(AccessoryWizardTest, ALinkAnotherEditorAddedMeanwhileLeavesItsPartUncounted)
{
    const int32_t kit = productId("NW-MISC1");
    const int32_t taken = productId("NW-69C");
    datatables::TDataAbstractData& tables = app->Tables();
    // Counts the wizard's own updates only, since the other editor's save is made while inside is
    // set.
    int updates = 0;
    bool inside = false;
    // Chains a callback in front of the one already there. The old one is copied into previous
    // before the assignment replaces it, and it still runs for each call.
    tables.ProductsAdapter.beforeUpdateDataCall = [&, previous = tables.ProductsAdapter.beforeUpdateDataCall](
                                                      data::RemoteAdapter& adapter, data::RemoteAdapter::Call call) {
        // Before the second part goes: the other editor's save.
        if (!inside && ++updates == 2) {
            // The save below goes through the same tables and may come back into this callback.
            // The flag keeps it from being counted or starting another save.
            inside = true;
            // Plays the other editor with the app's own tables: load the product, append the link,
            // post it and save, all before the wizard's second part leaves.
            tables.SetCurrentProductId(taken);
            tables.LoadProductDetails(taken);
            auto& links = tables.GetProductAccessories();
            links.append();
            links.SetAccessoryId(kit);
            // The wizard would store this link unticked, so the mark tells later whose link is on
            // the server.
            links.SetRequired(true);
            links.post();
            tables.SaveProductDetails(taken);
            inside = false;
        }
        previous(adapter, call);
    };

    auto wizard = makeWizard();
    wizard->SetRowsPerUpdate(2);
    wizard->NextAction()->trigger();
    // In order of part number the parts are NW-4C with NW-525C, then NW-69C with NW-HU100. The
    // link added meanwhile falls into the second part.
    wizard->ProductList()->AddProducts(*products({"NW-4C", "NW-525C", "NW-69C", "NW-HU100"}));
    wizard->NextAction()->trigger();
    wizard->AccessoryList()->AddProducts(*products({"NW-MISC1"}));
    wizard->NextAction()->trigger();
    prompts = {};
    wizard->NextAction()->trigger();
    EXPECT_TRUE(wizard->RunFailed());
    ASSERT_TRUE(prompts.showed(TMessageKind::Error));
    const QString error = prompts.shown.back().text;
    // The server names both by part number.
    EXPECT_TRUE(error.contains("The accessory NW-MISC1 of the product NW-69C has been added by another user"))
        << error.toStdString();
    // Only the first part counts, 2 of the 4 links.
    EXPECT_TRUE(error.endsWith("What had already been done:\n\n2 of 4 accessory links were saved."))
        << error.toStdString();
    // True is the other editor's mark; the wizard's would be false, so an overwritten link would
    // show here.
    EXPECT_EQ(serverLinks(taken).at(kit), true) << "the other editor's link stays as stored";
    // This link had no conflict of its own but shared the part with the one that did, so it was
    // not stored either.
    EXPECT_EQ(serverLinks(productId("NW-HU100")).count(kit), 0u);
}
