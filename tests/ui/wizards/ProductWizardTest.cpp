// The product association wizard against the real server with its demo
// catalogue, and through it the wizard frame's page flow: welcome skip,
// restart, close questions, enabling, the routing of both kinds of match,
// the batch sent and what the server holds afterwards.
#include "dialogs/UiTestSupport.h"

#include "pickers/ProductBrowseForm.h"
#include "pickers/ProductListFrame.h"
#include "pickers/VehicleBrowseForm.h"
#include "wizards/ProductWizard.h"

#include "controls/ImageEx.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"

#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <set>

using uitest::FakePrompts;

namespace {

// Compared word for word with the questions the fake prompts record, both when an idle wizard is
// closed and when a run is stopped, so a new wording in the wizard has to be copied here.
const QString CloseQuestion = QStringLiteral("Are you sure you want to cancel the wizard at this time?");

// Only the two fields the tests need. partNumber points at a string literal, so copies of the
// struct own nothing and stay valid for the whole run.
struct Product {
    int32_t id;
    const char* partNumber;
};

// Demo products of Northwind Audio whose part numbers sort like their ids.
const std::vector<Product> ThreeProducts{{1, "00123"}, {2, "AB/12"}, {3, "NW-525C"}};

// The fixture shares one server process among its tests, while the client data and the fake
// prompts are new for each test. A test builds a wizard on data(), drives it through its actions
// and list boxes, then checks three sides: the form itself, the calls the server recorded, and the
// associations read back from the server.
class ProductWizardTest : public testing::Test {
protected:
    // Runs once before the first test of the suite. Whatever a test leaves in the server process
    // meets the next test, apart from what the reset in SetUp() clears.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        // The pointer is static and outlives the process it named, so it is cleared with it.
        server = nullptr;
    }

    void SetUp() override
    {
        // Empties the server's record of calls, among other things before the client connects.
        // Tests that count calls without a reset of their own, such as the two GetVehicleID calls
        // further down, count from here.
        uitest::hook(*server, "/_test/reset");
        app = std::make_unique<uitest::ServerApp>(*server);
    }
    // The wizards are locals of the test bodies and are gone by now, so dropping the application
    // data here leaves no form that still refers to it.
    void TearDown() override { app.reset(); }

    TApplicationData& data() const { return *app->data; }

    // The form keeps using the fixture's prompts object, so a test may assign prompts = {} halfway
    // and the same wizard goes on with the emptied one. No parent is passed: the unique_ptr is the
    // sole owner, and the form can still be examined after it was closed.
    std::unique_ptr<TWizardForm> wizard()
    {
        TWizardOptions options;
        options.Prompts = &prompts;
        // Replaces the wait between the steps of a run with nothing. A run is therefore over when
        // the trigger of Next returns, and the tests can check its outcome on the following line.
        options.Pause = [](int) {};
        return std::make_unique<TWizardForm>(data(), nullptr, options);
    }

    // Call it before wizard() where the setting decides how the form opens. The value is kept in
    // data(), so a second wizard in the same test sees it too.
    void setting(const char* name, bool value) { data().GetSettings().WriteBoolean(QString::fromLatin1(name), value); }

    // Puts products into the list without the browser. Just the id and the part number are filled
    // in; other properties keep their defaults, which is why the universal products of a later
    // test have to come from the browser instead.
    static void addProducts(TWizardForm& form, const std::vector<Product>& products)
    {
        zrProduct5Array list;
        for (const Product& p : products) {
            zrProduct5* product = list.AddNew();
            product->setProductID(p.id);
            product->setPartNumber(p.partNumber);
        }
        form.ProductList()->AddProducts(list);
        // The list was changed without an action, so the enabled states are refreshed before the
        // caller checks them or presses Next.
        form.UpdateActions();
    }

    // Matches the whole text, capitals included. A failed ASSERT leaves this helper and not the
    // calling test: the box then keeps its old choice and the test runs on with the failure
    // recorded.
    static void choose(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << combo->objectName().toStdString() << " has no " << text.toStdString();
        combo->setCurrentIndex(index);
    }

    // Chooses the five values on the vehicle page; an empty trim is the
    // base vehicle.
    static void chooseVehicle(TWizardForm& form, const char* make, const char* model, int year, const char* bodyType,
                              const char* trim)
    {
        // The order runs from the top down because a choice refills the boxes below it. A year
        // picked before the model would be lost once the model changes.
        choose(form.MakeComboBox(), make);
        choose(form.ModelComboBox(), model);
        choose(form.YearComboBox(), QString::number(year));
        choose(form.BodyTypeComboBox(), bodyType);
        choose(form.TrimLevelComboBox(), trim);
        form.UpdateActions();
    }

    // The texts come in list order, which the tests rely on when they compare by position or look
    // at the last one added.
    static QStringList vehicleTexts(const TWizardForm& form)
    {
        QStringList texts;
        for (int i = 0; i < form.VehicleListBox()->count(); ++i)
            texts.append(form.VehicleListBox()->item(i)->text());
        return texts;
    }

    // The id found on the server is stored with the item under Qt::UserRole. The row must exist,
    // as item() returns null beyond the end. An item without an id would give 0, hence the checks
    // for ids above 0.
    static int32_t vehicleId(const TWizardForm& form, int row)
    {
        return form.VehicleListBox()->item(row)->data(Qt::UserRole).toInt();
    }

    // Presses Next and names the page that must follow. Enabling is checked first because
    // triggering a disabled action does nothing, and the page check alone would not tell why the
    // form stayed. From "Ready to Begin" this one press performs the whole run, so the expected
    // page there is the one the run ends on.
    static void next(TWizardForm& form, QWidget* expected)
    {
        ASSERT_TRUE(form.NextAction()->isEnabled()) << form.ActivePage()->objectName().toStdString();
        form.NextAction()->trigger();
        ASSERT_EQ(form.ActivePage(), expected) << form.ActivePage()->objectName().toStdString();
    }

    // Welcome, three products, the vehicle page (after the match kind page).
    void toVehicles(TWizardForm& form)
    {
        // The products must be added before the second Next, which stays disabled on an empty
        // list. The match kind is left at its default, the specific match, and that is what leads
        // to the vehicle page.
        next(form, form.ProductSheet());
        addProducts(form, ThreeProducts);
        next(form, form.MatchKindSheet());
        next(form, form.VehicleSheet());
    }

    // The server's solution groups of each vehicle of the product.
    std::map<int32_t, QStringList> associations(int32_t productId)
    {
        std::map<int32_t, QStringList> out;
        // Reads the state back through the client data. Tests that compare the exact list of
        // recorded calls do so before using this, or reset the record after it.
        data().LoadProductVehicles(productId);
        zrVehicleArray* vehicles = data().ProductVehicles();
        // A missing array counts as no vehicles and gives an empty map.
        for (int i = 0; vehicles && i < vehicles->Count(); ++i) {
            QStringList groups;
            const int32_t id = (*vehicles)[i]->VehicleID();
            data().GetVehicleProductGroups(id, productId, groups);
            // Sorted so that two results can be compared with == whatever order the groups arrive
            // in, for example with {"3026", "3028"}.
            groups.sort();
            out[id] = groups;
        }
        return out;
    }

    static ServerProcess* server;
    std::unique_ptr<uitest::ServerApp> app;
    // Takes the replies to yes/no questions from answers in order, false for No and true for Yes,
    // and records the questions and messages. Tests that check a second phase assign {} first so
    // that older entries do not mix in.
    FakePrompts prompts;
};

ServerProcess* ProductWizardTest::server = nullptr;

// Rows are positions in the solution list, not group ids: row 0 stands for group 3026 and row 2
// for 3028. The actions are refreshed afterwards because the items are changed directly.
void CheckSolutions(TWizardForm& form, std::initializer_list<int> rows)
{
    for (const int row : rows)
        form.SolutionCheckListBox()->item(row)->setCheckState(Qt::Checked);
    form.UpdateActions();
}

} // namespace

// ---- the frame, through this wizard

TEST_F(ProductWizardTest, OpensOnWelcomeWithTheFramesCaptionsAndEnabling)
{
    auto form = wizard();
    EXPECT_EQ(form->windowTitle(), "Product Association Wizard");
    EXPECT_EQ(form->ActivePage(), form->WelcomeSheet());
    EXPECT_EQ(form->HeaderCaption(), "   Welcome");
    // Welcome is the first page, so there is nothing to go back to.
    EXPECT_FALSE(form->BackAction()->isEnabled());
    EXPECT_TRUE(form->NextAction()->isEnabled());
    EXPECT_TRUE(form->CancelAction()->isEnabled());
    EXPECT_EQ(form->NextButton()->text(), "Next");
    EXPECT_FALSE(form->WelcomeCheckbox()->isChecked());
    EXPECT_TRUE(form->FinishedRadioButton()->isChecked());

    // Products enable Next on "Select Products".
    next(*form, form->ProductSheet());
    EXPECT_EQ(form->HeaderCaption(), "   Select Products");
    EXPECT_TRUE(form->BackAction()->isEnabled());
    // The page opens with an empty list, and Next waits until it holds at least one product.
    EXPECT_FALSE(form->NextAction()->isEnabled());
    addProducts(*form, {{5, "NW-4C"}});
    EXPECT_TRUE(form->NextAction()->isEnabled());

    // The eleven solutions, unchecked, in table order.
    ASSERT_EQ(form->SolutionCheckListBox()->count(), 11);
    EXPECT_EQ(form->SolutionCheckListBox()->item(0)->text(), "Mechanical");
    EXPECT_EQ(form->SolutionCheckListBox()->item(10)->text(), "Lighting");
    EXPECT_FALSE(form->ClearSolutionsAction()->isEnabled());
    // Buttons of captioned actions take the caption, the others their own.
    for (const auto& [name, caption] : {std::pair{"CheckSolutionsButton", "Check All"},
                                        {"ClearSolutionsButton", "Uncheck All"}, {"AddVehicleButton", "Add"}}) {
        const auto* button = form->findChild<QPushButton*>(name);
        // findChild() gives null when no button has that object name, so the test must stop before
        // text() is read.
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(button->text(), caption);
    }
    form->CheckSolutionsAction()->trigger();
    // With all solutions checked, Check All has nothing left to do and disables itself, while
    // Uncheck All becomes available. Row 4 is a sample from the middle of the list.
    EXPECT_FALSE(form->CheckSolutionsAction()->isEnabled());
    EXPECT_TRUE(form->ClearSolutionsAction()->isEnabled());
    EXPECT_EQ(form->SolutionCheckListBox()->item(4)->checkState(), Qt::Checked);
}

TEST_F(ProductWizardTest, TheWelcomeSkipSettingOpensOnSelectProductsAndBackUndoesIt)
{
    // Written before the form is built, since the first page is already chosen when the
    // constructor returns.
    setting("SkipProductWizardWelcome", true);
    auto form = wizard();
    EXPECT_EQ(form->ActivePage(), form->ProductSheet());
    EXPECT_EQ(form->HeaderCaption(), "   Select Products");
    // Back shows the welcome page with the check box as set, so the user
    // can turn the skip off again.
    form->BackAction()->trigger();
    EXPECT_EQ(form->ActivePage(), form->WelcomeSheet());
    EXPECT_EQ(form->HeaderCaption(), "   Welcome");
    EXPECT_TRUE(form->WelcomeCheckbox()->isChecked());
    form->WelcomeCheckbox()->setChecked(false);
    next(*form, form->ProductSheet());
    // The default passed is the opposite of the expected value. If nothing had been stored, the
    // read would return true and the check would fail.
    EXPECT_FALSE(data().GetSettings().ReadBoolean("SkipProductWizardWelcome", true));
    // A second form shows that the cleared choice takes effect on the next opening, not merely
    // that it was written.
    const auto again = wizard();
    EXPECT_EQ(again->ActivePage(), again->WelcomeSheet());
    EXPECT_FALSE(again->WelcomeCheckbox()->isChecked());
}

TEST_F(ProductWizardTest, NextOnWelcomeStoresTheSkipChoice)
{
    auto form = wizard();
    form->WelcomeCheckbox()->setChecked(true);
    next(*form, form->ProductSheet());
    // Here the default is false, so only a stored true can pass.
    EXPECT_TRUE(data().GetSettings().ReadBoolean("SkipProductWizardWelcome", false));
}

TEST_F(ProductWizardTest, ClosingAsksExceptOnTheFinishedPage)
{
    // In the finished case the prepared answer is No: had the wizard asked at all, it would have
    // stayed open and the case would fail.
    const struct {
        const char* name;
        bool finished;
        bool answer;
        bool closes;
    } cases[] = {
        {"welcome, No", false, false, false},
        {"welcome, Yes", false, true, true},
        {"finished", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts = {};
        // One answer is enough, because close() is called once per case.
        prompts.answers = {c.answer};
        auto form = wizard();
        if (c.finished)
            form->SetActivePage(form->FinishSheet());
        form->show();
        form->close();
        // close() hides the form only if the wizard lets it go, so visibility tells whether the
        // close was accepted. The form must be shown first for this to mean anything.
        EXPECT_EQ(form->isVisible(), !c.closes);
        EXPECT_EQ(prompts.questions, c.finished ? std::vector<QString>{} : std::vector<QString>{CloseQuestion});
    }

    // Esc presses Cancel, which the Finished page disables.
    {
        prompts = {};
        auto form = wizard();
        // Jumps straight to the last page, which avoids a run and its calls to the server.
        form->SetActivePage(form->FinishSheet());
        form->show();
        QTest::keyClick(form.get(), Qt::Key_Escape);
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(prompts.questions.empty());
    }

    // Cancel closes with the Cancel result after Yes.
    prompts = {};
    auto form = wizard();
    form->show();
    // No answer was queued here, so the test depends on the fake saying Yes when its list of
    // answers is empty.
    form->CancelAction()->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(prompts.questions, std::vector<QString>{CloseQuestion});
}

// ---- routing

TEST_F(ProductWizardTest, RoutingOfBothKindsOfMatch)
{
    // The categories must be loaded before the browser is used.
    data().RefreshCategories();
    // This 17 is the category the browser opens on, the one holding the radio harnesses. The
    // product expected below also has id 17, but the two numbers are unrelated. In another
    // category the runner would not find NW-WH5502.
    settings::Write(data().GetSettings(), settings::ProductBrowseCategory, 17);
    for (const bool associated : {false, true}) {
        SCOPED_TRACE(associated ? "associated" : "specific");
        auto form = wizard();
        next(*form, form->ProductSheet());
        addProducts(*form, ThreeProducts);
        next(*form, form->MatchKindSheet());
        EXPECT_EQ(form->HeaderCaption(), "   Type of Match");
        EXPECT_TRUE(form->SpecificMatchRadioButton()->isChecked());
        QList<QWidget*> forward;
        if (associated) {
            form->AssociatedMatchRadioButton()->setChecked(true);
            next(*form, form->AssociatedProductSheet());
            EXPECT_FALSE(form->NextAction()->isEnabled());
            EXPECT_FALSE(form->PartNumberLabel()->isEnabled());
            // Takes the place of showing the browser: it receives the prepared dialog, picks the
            // product in its current list and returns the result a user's OK would give.
            form->SetProductBrowserRunner([](TProductBrowseForm& browser) {
                QAbstractItemView* view = browser.CurrentListView();
                const QModelIndexList found =
                    view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, "NW-WH5502", 1, Qt::MatchExactly);
                // If the part number is not listed nothing is picked, and the check of the product
                // id after the click reports it.
                if (!found.isEmpty())
                    view->setCurrentIndex(found.first());
                return int(QDialog::Accepted);
            });
            form->BrowseButton()->click();
            EXPECT_EQ(form->AssociatedProductId(), 17);
            EXPECT_EQ(form->PartNumberLabel()->text(), "NW-WH5502");
            EXPECT_EQ(form->DescriptionLabel()->text(), "Radio wiring harness, amplified");
            EXPECT_EQ(form->ManufacturerLabel()->text(), "Northwind Audio");
            EXPECT_EQ(form->CategoryLabel()->text(), "Radio Harnesses");
            EXPECT_TRUE(form->CategoryLabel()->isEnabled());
            // The associated match takes vehicles and solutions from the chosen product, so both
            // of those pages are left out and "Ready to Begin" follows at once.
            next(*form, form->StartSheet());
            // Despite its name this holds the pages in the order Back must show them, from the one
            // before "Ready to Begin" to Welcome.
            forward = {form->AssociatedProductSheet(), form->MatchKindSheet(), form->ProductSheet(),
                       form->WelcomeSheet()};
        } else {
            next(*form, form->VehicleSheet());
            EXPECT_FALSE(form->NextAction()->isEnabled());
            chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
            form->AddVehicleAction()->trigger();
            next(*form, form->SolutionSheet());
            // No solution is checked: the page may be passed with an empty choice.
            next(*form, form->StartSheet());
            forward = {form->SolutionSheet(), form->VehicleSheet(), form->MatchKindSheet(), form->ProductSheet(),
                       form->WelcomeSheet()};
        }
        // Back has to retrace the route of the chosen match. A walk through a fixed order of pages
        // would show the vehicle or solution page on the associated route.
        for (QWidget* page : forward) {
            form->BackAction()->trigger();
            EXPECT_EQ(form->ActivePage(), page) << page->objectName().toStdString();
        }
    }
}

// ---- vehicles

TEST_F(ProductWizardTest, VehicleChoicesComposeTheTextAndFindTheVehicle)
{
    auto form = wizard();
    toVehicles(*form);
    // The chain runs down to the first trim of the first make.
    EXPECT_GT(form->MakeComboBox()->count(), 0);
    // Entering the page already selects a make and fills the levels below it, without a choice by
    // the user.
    EXPECT_EQ(form->MakeComboBox()->currentIndex(), 0);
    EXPECT_GE(form->TrimLevelComboBox()->currentIndex(), 0);

    const struct {
        const char* trim;
        const char* text;
    } cases[] = {
        {"", "2010 FORD F-150 PICKUP"},
        {"XLT", "2010 FORD F-150 PICKUP XLT"},
    };
    // The first case also checks that an empty trim adds no trailing space to the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", c.trim);
        EXPECT_TRUE(form->TrimLevelComboBox()->isEnabled());
        EXPECT_EQ(form->GetVehicleText(), c.text);
        EXPECT_TRUE(form->AddVehicleAction()->isEnabled());
        form->AddVehicleAction()->trigger();
        EXPECT_EQ(vehicleTexts(*form).last(), c.text);
        // Listed: Add is disabled and adds nothing.
        EXPECT_FALSE(form->AddVehicleAction()->isEnabled());
    }
    EXPECT_EQ(vehicleTexts(*form).size(), 2);
    EXPECT_GT(vehicleId(*form, 0), 0);
    EXPECT_GT(vehicleId(*form, 1), 0);
    // Base vehicle and XLT are two vehicles on the server, so equal ids would mean that the trim
    // was ignored in the lookup.
    EXPECT_NE(vehicleId(*form, 0), vehicleId(*form, 1));
    // Two Adds, two lookups: composing the text on each choice does not ask the server. The count
    // has to be taken before the third Add below.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrVehicleServices.GetVehicleID"), 2u);

    // A trim the tree shows in capitals is found all the same.
    chooseVehicle(*form, "FORD", "F-150", 2016, "PICKUP", "LARIAT");
    form->AddVehicleAction()->trigger();
    EXPECT_GT(vehicleId(*form, 2), 0);

    // One trim level only: the box is disabled but counts as chosen.
    chooseVehicle(*form, "TOYOTA", "COROLLA", 2020, "SEDAN", "SE");
    // The box offers a single value, so there is nothing to change, yet Add must not wait for a
    // choice the user cannot make.
    EXPECT_FALSE(form->TrimLevelComboBox()->isEnabled());
    EXPECT_TRUE(form->AddVehicleAction()->isEnabled());
}

// The id is looked up when Add is pressed, not when the boxes change. An unknown trim therefore
// still enables Add, and the refusal has to come from the Add itself.
TEST_F(ProductWizardTest, AVehicleTheServerDoesNotFindIsNotListedNorSent)
{
    auto form = wizard();
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
    // A trim the tree offered but the server no longer has.
    form->TrimLevelComboBox()->addItem("GONE");
    // Selects the item just appended, which is the last one.
    form->TrimLevelComboBox()->setCurrentIndex(form->TrimLevelComboBox()->count() - 1);
    form->UpdateActions();
    ASSERT_TRUE(form->AddVehicleAction()->isEnabled());
    form->AddVehicleAction()->trigger();

    EXPECT_EQ(form->VehicleListBox()->count(), 0);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Warning);
    EXPECT_EQ(prompts.shown[0].text,
              "The vehicle \"2010 FORD F-150 PICKUP GONE\" was not found on the server, so it was not added.");
    EXPECT_FALSE(form->NextAction()->isEnabled()) << "nothing listed, nothing to send";

    // A known one is listed and its batch holds no unknown vehicle.
    chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
    form->AddVehicleAction()->trigger();
    ASSERT_EQ(form->VehicleListBox()->count(), 1);
    const auto groups = form->BuildVehicleProductGroups();
    // One vehicle with three products and no solution checked gives 1 x 3 = 3 elements. A
    // left-over entry of the unknown vehicle would make it 6.
    ASSERT_EQ(groups->Count(), 3);
    for (const zrVehicleProductGroup2* group : *groups)
        EXPECT_GT(group->VehicleId(), 0);
}

// A model without vehicles, or whose years cannot be fetched, leaves no
// year, body type or trim of the vehicle chosen before it.
TEST_F(ProductWizardTest, AModelWithoutYearsLeavesNoChoicesOfThePreviousOne)
{
    auto form = wizard();
    toVehicles(*form);
    // The case without an error comes first on purpose: prompts are not cleared between the cases,
    // so an error shown by an earlier one would still count in the check below.
    const struct {
        const char* model;
        const char* failing;
    } cases[] = {{"BRONCO", ""}, {"MUSTANG", "GetVehicleYears2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        // Fills all levels anew, so that values left over from this vehicle would be seen after
        // the model changes.
        chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
        ASSERT_TRUE(form->AddVehicleAction()->isEnabled());
        uitest::hook(*server, "/_test/fail", c.failing);
        choose(form->ModelComboBox(), c.model);
        form->UpdateActions();
        // The failure is lifted before the checks, because the next step loads years from the
        // server again.
        uitest::hook(*server, "/_test/fail", "");

        EXPECT_EQ(prompts.showed(TMessageKind::Error), *c.failing != 0);
        for (const QComboBox* below : {form->YearComboBox(), form->BodyTypeComboBox(), form->TrimLevelComboBox()})
            EXPECT_EQ(below->count(), 0) << below->objectName().toStdString();
        EXPECT_FALSE(form->AddVehicleAction()->isEnabled());
    }

    // Choosing Mustang again, once the server answers, fills the levels below.
    emit form->ModelComboBox()->activated(form->ModelComboBox()->currentIndex());
    // Mustang is still the current item, so setting the index again would emit no change. That is
    // why the activated signal was sent by hand to retry the load.
    form->UpdateActions();
    EXPECT_GT(form->YearComboBox()->count(), 0);
    EXPECT_GE(form->TrimLevelComboBox()->currentIndex(), 0);
    EXPECT_TRUE(form->AddVehicleAction()->isEnabled());
}

TEST_F(ProductWizardTest, BrowsedVehiclesAreAddedOnceWhateverTheirCase)
{
    auto form = wizard();
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "");
    form->AddVehicleAction()->trigger();
    const int32_t listed = vehicleId(*form, 0);

    // Starts with the vehicle that is already listed, so the browser will offer it a second time.
    std::set<int32_t> wanted{listed};
    form->SetVehicleBrowserRunner([&wanted](TVehicleBrowseForm& browser) {
        TVehicleBrowser& b = browser.Browser();
        int otherRows = 0;
        for (int row = 0; row < b.ListModel().Count(); ++row) {
            const TVehicleBrowseRow& vehicle = b.ListModel().At(row);
            // Picks the listed vehicle and the first two Mustangs of 2007. The counter moves only
            // on a matching row: it reads 0, then 1, and at 2 the comparison fails.
            const bool pick = wanted.count(vehicle.VehicleId) > 0 ||
                              (vehicle.Model == "Mustang" && vehicle.Year == 2007 && otherRows++ < 2);
            if (pick)
                b.Selection().select(b.ListModel().index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        return int(QDialog::Accepted);
    });
    form->VehicleBrowseAction()->trigger();
    const QStringList texts = vehicleTexts(*form);
    // One vehicle was listed and three rows were picked, one of them the same vehicle, so 1 + 2 =
    // 3. Four would mean that it had been added twice.
    ASSERT_EQ(texts.size(), 3) << texts.join(" | ").toStdString();
    EXPECT_EQ(texts[0], "2010 FORD F-150 PICKUP");
    EXPECT_TRUE(texts[1].startsWith("2007 FORD Mustang ")) << texts[1].toStdString();
    // A browsed vehicle without a trim must not leave the separating space at the end of its text.
    EXPECT_FALSE(texts[1].endsWith(' '));
    EXPECT_GT(vehicleId(*form, 1), 0);

    // Cancelled: nothing joins.
    form->SetVehicleBrowserRunner([](TVehicleBrowseForm& browser) {
        // A row is selected all the same, so that it is the Rejected result, and not an empty
        // selection, that keeps the list as it was.
        browser.Browser().Selection().select(browser.Browser().ListModel().index(0, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return int(QDialog::Rejected);
    });
    form->VehicleBrowseAction()->trigger();
    EXPECT_EQ(vehicleTexts(*form).size(), 3);
}

TEST_F(ProductWizardTest, RemoveAndClearActOnlyOnYes)
{
    auto form = wizard();
    toVehicles(*form);
    // Gives the rows 0 for the base vehicle, 1 for XL and 2 for XLT. The removal below selects row
    // 1, so the other two must remain in their order.
    for (const char* trim : {"", "XL", "XLT"}) {
        chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", trim);
        form->AddVehicleAction()->trigger();
    }
    EXPECT_FALSE(form->RemoveVehicleAction()->isEnabled());
    form->VehicleListBox()->item(1)->setSelected(true);
    ASSERT_TRUE(form->RemoveVehicleAction()->isEnabled());

    // Used up by the four triggers in turn: Remove No, Remove Yes, Clear No, Clear Yes. A question
    // more or less would shift the answers and break the counts that follow.
    prompts.answers = {false, true, false, true};
    form->RemoveVehicleAction()->trigger();
    EXPECT_EQ(vehicleTexts(*form).size(), 3);
    form->RemoveVehicleAction()->trigger();
    EXPECT_EQ(vehicleTexts(*form), (QStringList{"2010 FORD F-150 PICKUP", "2010 FORD F-150 PICKUP XLT"}));
    form->ClearVehiclesAction()->trigger();
    EXPECT_EQ(vehicleTexts(*form).size(), 2);
    form->ClearVehiclesAction()->trigger();
    EXPECT_TRUE(vehicleTexts(*form).isEmpty());
    EXPECT_FALSE(form->ClearVehiclesAction()->isEnabled());
    EXPECT_FALSE(form->NextAction()->isEnabled());
    EXPECT_EQ(prompts.questions, (std::vector<QString>{"Remove selected vehicle(s)?", "Remove selected vehicle(s)?",
                                                       "Clear vehicles?", "Clear vehicles?"}));

    // The products the same way.
    prompts = {};
    prompts.answers = {false, true};
    // The products added on the way to this page are still there, and their action can be used
    // although another page is active.
    ASSERT_TRUE(form->ClearProductsAction()->isEnabled());
    form->ClearProductsAction()->trigger();
    EXPECT_EQ(form->ProductList()->ProductCount(), 3);
    form->ClearProductsAction()->trigger();
    EXPECT_EQ(form->ProductList()->ProductCount(), 0);
    EXPECT_EQ(prompts.questions, (std::vector<QString>{"Clear product(s)?", "Clear product(s)?"}));
}

// ---- the runs

TEST_F(ProductWizardTest, TheSpecificBatchRunsVehiclesOutermostAndSolutionsInnermost)
{
    auto form = wizard();
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
    form->AddVehicleAction()->trigger();
    chooseVehicle(*form, "TOYOTA", "CAMRY", 2008, "SEDAN", "LE");
    form->AddVehicleAction()->trigger();
    const int32_t v1 = vehicleId(*form, 0), v2 = vehicleId(*form, 1);
    ASSERT_GT(v1, 0);
    ASSERT_GT(v2, 0);

    // None checked: one element per vehicle and product, with -1.
    {
        // The batch can be built without sending it, so its content is checked here before any
        // run. Two vehicles by three products make 6 elements; -1 stands in the place of a
        // solution when none is checked.
        const auto groups = form->BuildVehicleProductGroups();
        ASSERT_EQ(groups->Count(), 6);
        for (const zrVehicleProductGroup2* g : *groups)
            EXPECT_EQ(g->AttributeGroupID(), -1);
    }

    next(*form, form->SolutionSheet());
    CheckSolutions(*form, {0, 2}); // Mechanical 3026, Front Speakers 3028
    const auto groups = form->BuildVehicleProductGroups();
    // 2 vehicles x 3 products x 2 solutions = 12.
    ASSERT_EQ(groups->Count(), 12);
    int index = 0;
    // The loops spell out the order of the batch. Index 0 is the first vehicle, product 1 and
    // group 3026; index 3 is the first vehicle, product 2 and group 3028; index 6 starts the
    // second vehicle.
    for (const int32_t vehicle : {v1, v2})
        for (const Product& product : ThreeProducts)
            for (const int32_t solution : {3026, 3028}) {
                SCOPED_TRACE(index);
                const zrVehicleProductGroup2* g = (*groups)[index++];
                EXPECT_EQ(g->VehicleId(), vehicle);
                EXPECT_EQ(g->ProductID(), product.id);
                EXPECT_EQ(g->AttributeGroupID(), solution);
            }

    next(*form, form->StartSheet());
    // Drops the lookups made while the vehicles were chosen, so that the record holds the calls of
    // the run alone.
    uitest::hook(*server, "/_test/reset");
    // Listens from before the run until after the form has closed, since both the silence during
    // the run and the single signal at the end are checked.
    QSignalSpy changed(form.get(), &TWizardFrame::ProductsChanged);
    next(*form, form->FinishSheet());
    EXPECT_EQ(changed.count(), 0) << "not during the run";
    EXPECT_EQ(form->NextButton()->text(), "Finish");
    EXPECT_FALSE(form->BackAction()->isEnabled());
    EXPECT_FALSE(form->CancelAction()->isEnabled());
    EXPECT_EQ(uitest::calls(*server), std::vector<std::string>{"zrProductServices.AddVehicleProductGroups2"});
    EXPECT_EQ(form->SummaryLabel()->text(), "12 associations of 3 products with 2 vehicles were saved.");
    for (const Product& product : ThreeProducts) {
        SCOPED_TRACE(product.partNumber);
        const auto held = associations(product.id);
        for (const int32_t vehicle : {v1, v2}) {
            ASSERT_TRUE(held.count(vehicle));
            // Asks only whether the group is present, so solutions the vehicle already had for the
            // product do no harm.
            EXPECT_TRUE(held.at(vehicle).contains("3026"));
            EXPECT_TRUE(held.at(vehicle).contains("3028"));
        }
    }

    // The reset emptied the lists and the step marks; Finish closes
    // without a question.
    EXPECT_FALSE(form->ProductList()->HasProducts());
    EXPECT_EQ(form->VehicleListBox()->count(), 0);
    EXPECT_FALSE(form->ClearSolutionsAction()->isEnabled());
    // The form has not been shown yet, so isVisible() would be false for any child. isVisibleTo()
    // tells whether the image itself is hidden.
    EXPECT_FALSE(form->StepImage(3)->isVisibleTo(form.get()));
    EXPECT_FALSE(form->StepLabel(3)->font().bold());
    form->show();
    // On the last page the Next action is the Finish button: it closes the form and accepts it.
    form->NextAction()->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts.questions.empty());
    // Read with the default true, so the false must have been stored by the wizard from the chosen
    // Finished option.
    EXPECT_FALSE(data().GetSettings().ReadBoolean("RestartProductWizard", true));
    EXPECT_EQ(changed.count(), 1) << "the main list is reloaded once the wizard closed";
}

TEST_F(ProductWizardTest, TheAssociatedMatchAppliesTheProductsVehiclesAndRestarts)
{
    setting("RestartProductWizard", true);
    data().RefreshCategories();
    settings::Write(data().GetSettings(), settings::ProductBrowseCategory, 17);
    auto form = wizard();
    EXPECT_TRUE(form->RestartRadioButton()->isChecked());
    next(*form, form->ProductSheet());
    // The chosen product is listed as well: the server passes it over, and
    // the message does not count it.
    addProducts(*form, {{20, "NW-AK8"}, {21, "NW-TW1"}, {17, "NW-WH5502"}});
    next(*form, form->MatchKindSheet());
    form->AssociatedMatchRadioButton()->setChecked(true);
    next(*form, form->AssociatedProductSheet());
    form->SetProductBrowserRunner([](TProductBrowseForm& browser) {
        QAbstractItemView* view = browser.CurrentListView();
        const QModelIndexList found =
            view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, "NW-WH5502", 1, Qt::MatchExactly);
        if (!found.isEmpty())
            view->setCurrentIndex(found.first());
        return int(QDialog::Accepted);
    });
    form->BrowseButton()->click();
    ASSERT_EQ(form->AssociatedProductId(), 17);
    next(*form, form->StartSheet());

    const auto source = associations(17);
    // An empty source would make the comparisons below pass without anything having been copied.
    ASSERT_FALSE(source.empty());
    uitest::hook(*server, "/_test/reset");
    // The restart setting: back to Welcome, the Finished page not shown;
    // a message says what was done.
    next(*form, form->WelcomeSheet());
    // The copying is done by the server in one call; the client does not send the vehicles one by
    // one.
    EXPECT_EQ(uitest::calls(*server), std::vector<std::string>{"zrProductServices.AddVehicleProductsByProduct2"});
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "The vehicles and solutions of NW-WH5502 were applied to 2 products.");
    EXPECT_EQ(associations(20), source);
    EXPECT_EQ(associations(21), source);
    // The product the vehicles come from was itself in the list and must come out unchanged.
    EXPECT_EQ(associations(17), source);

    // The reset: the specific match again; the labels keep the last product
    // but Next waits for a new one.
    next(*form, form->ProductSheet());
    addProducts(*form, {{20, "NW-AK8"}});
    next(*form, form->MatchKindSheet());
    EXPECT_TRUE(form->SpecificMatchRadioButton()->isChecked());
    form->AssociatedMatchRadioButton()->setChecked(true);
    next(*form, form->AssociatedProductSheet());
    EXPECT_EQ(form->PartNumberLabel()->text(), "NW-WH5502");
    // The label is only what was shown last. The id is what counts for a new run, and it is back
    // to -1, so Next stays disabled until a product is browsed again.
    EXPECT_EQ(form->AssociatedProductId(), -1);
    EXPECT_FALSE(form->NextAction()->isEnabled());
}

// The universal subwoofers NW-SUB10 and NW-SUB12 come from the product
// browser, as the server lists them.
TEST_F(ProductWizardTest, UniversalProductsAreLeftOutOfEitherMatchAndNamedInItsSummary)
{
    const QString skipped = QStringLiteral(
        "Skipped, as vehicles cannot be associated with universal products: NW-SUB10, NW-SUB12.");
    data().RefreshCategories();
    // Makes a browser runner for the given part numbers. The inner lambda copies the list because
    // it runs later, when the browser is opened, and the temporary passed here is gone by then. It
    // adds rows to the selection, so several products can be picked at once.
    const auto pick = [](const QStringList& partNumbers) {
        return [partNumbers](TProductBrowseForm& browser) {
            QAbstractItemView* view = browser.CurrentListView();
            for (const QString& partNumber : partNumbers) {
                const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole,
                                                                   partNumber, 1, Qt::MatchExactly);
                if (!found.isEmpty())
                    view->selectionModel()->select(found.first(),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            return int(QDialog::Accepted);
        };
    };
    const auto addSubwoofers = [&](TWizardForm& form) {
        // The browser opens on the category stored here, so it has to be written before the action
        // is triggered. The associated match below switches it to 17 for its own product.
        settings::Write(data().GetSettings(), settings::ProductBrowseCategory, 5);
        form.ProductList()->SetBrowserRunner(pick({"NW-SUB10", "NW-SUB12"}));
        form.AddProductAction()->trigger();
    };
    // Both products start without vehicles, so the same check after a run shows that it added
    // none.
    ASSERT_TRUE(associations(7).empty());
    ASSERT_TRUE(associations(8).empty());

    const struct {
        const char* why;
        std::vector<Product> others;
        // The second case expects no call at all: when only universal products are listed the
        // batch is empty and nothing is sent, yet the wizard still reaches its last page and
        // reports 0.
        std::vector<std::string> calls;
        const char* done;
    } specific[] = {
        {"with other products", {{1, "00123"}, {3, "NW-525C"}}, {"zrProductServices.AddVehicleProductGroups2"},
         "2 associations of 2 products with 1 vehicle were saved."},
        {"nothing else to send", {}, {}, "0 associations of 0 products with 1 vehicle were saved."},
    };
    for (const auto& c : specific) {
        SCOPED_TRACE(c.why);
        auto form = wizard();
        next(*form, form->ProductSheet());
        addProducts(*form, c.others);
        addSubwoofers(*form);
        // The universal products do stand in the product list; they are left out only when the
        // batch is built.
        ASSERT_EQ(form->ProductList()->ProductCount(), int(c.others.size()) + 2);
        next(*form, form->MatchKindSheet());
        next(*form, form->VehicleSheet());
        chooseVehicle(*form, "FORD", "F-150", 2010, "PICKUP", "XL");
        form->AddVehicleAction()->trigger();
        const int32_t vehicle = vehicleId(*form, 0);
        std::set<int32_t> batch;
        const auto groups = form->BuildVehicleProductGroups();
        for (const zrVehicleProductGroup2* g : *groups)
            batch.insert(g->ProductID());
        std::set<int32_t> expected;
        for (const Product& p : c.others)
            expected.insert(p.id);
        EXPECT_EQ(batch, expected);
        next(*form, form->SolutionSheet());
        next(*form, form->StartSheet());
        uitest::hook(*server, "/_test/reset");
        next(*form, form->FinishSheet());
        EXPECT_EQ(uitest::calls(*server), c.calls);
        // The names of the skipped products follow the result on a line of their own, also when
        // nothing was saved.
        EXPECT_EQ(form->SummaryLabel()->text(), QString::fromLatin1(c.done) + QLatin1Char('\n') + skipped);
        for (const Product& p : c.others)
            EXPECT_TRUE(associations(p.id).count(vehicle)) << p.partNumber;
        EXPECT_TRUE(associations(7).empty());
        EXPECT_TRUE(associations(8).empty());
    }

    // The associated match: the product's vehicles go to the others only.
    auto form = wizard();
    next(*form, form->ProductSheet());
    addProducts(*form, {{20, "NW-AK8"}});
    addSubwoofers(*form);
    next(*form, form->MatchKindSheet());
    form->AssociatedMatchRadioButton()->setChecked(true);
    next(*form, form->AssociatedProductSheet());
    // The category is still 5 from adding the subwoofers, and NW-WH5502 would not be in that list.
    settings::Write(data().GetSettings(), settings::ProductBrowseCategory, 17);
    form->SetProductBrowserRunner(pick({"NW-WH5502"}));
    form->BrowseButton()->click();
    ASSERT_EQ(form->AssociatedProductId(), 17);
    next(*form, form->StartSheet());
    const auto source = associations(17);
    ASSERT_FALSE(source.empty());
    uitest::hook(*server, "/_test/reset");
    next(*form, form->FinishSheet());
    EXPECT_EQ(uitest::calls(*server), std::vector<std::string>{"zrProductServices.AddVehicleProductsByProduct2"});
    EXPECT_EQ(form->SummaryLabel()->text(),
              "The vehicles and solutions of NW-WH5502 were applied to 1 product.\n" + skipped);
    EXPECT_EQ(associations(20), source);
    EXPECT_TRUE(associations(7).empty());
    EXPECT_TRUE(associations(8).empty());
}

// Covers a run that stops at its call: the wizard stays on the progress page with the user's lists
// untouched, so that going Back and pressing Next sends the same batch again.
TEST_F(ProductWizardTest, AFailedRunReportsTheErrorAndCanBeRunAgain)
{
    auto form = wizard();
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2011, "PICKUP", "XL");
    form->AddVehicleAction()->trigger();
    next(*form, form->SolutionSheet());
    next(*form, form->StartSheet());
    // Makes just this service method fail; the reads used for the checks keep working.
    uitest::hook(*server, "/_test/fail", "AddVehicleProductGroups2");
    next(*form, form->ProgressSheet());

    EXPECT_TRUE(form->RunFailed());
    ASSERT_TRUE(prompts.showed(TMessageKind::Error));
    EXPECT_TRUE(prompts.shown[0].text.contains("Failure injected")) << prompts.shown[0].text.toStdString();
    // Next is closed on the failed page, so the way to a new attempt leads over Back.
    EXPECT_FALSE(form->NextAction()->isEnabled());
    EXPECT_TRUE(form->BackAction()->isEnabled());
    EXPECT_TRUE(form->CancelAction()->isEnabled());
    // Stopped at step 2: no reset, the lists are kept.
    EXPECT_TRUE(form->StepLabel(2)->font().bold());
    EXPECT_EQ(form->VehicleListBox()->count(), 1);
    // The failed call is in the record too. It is not reset here, so the second attempt brings the
    // count to 2 at the end.
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddVehicleProductGroups2"), 1u);
    const int32_t vehicle = vehicleId(*form, 0);
    // The failed call must have stored nothing for the first product.
    EXPECT_EQ(associations(1).count(vehicle), 0u);

    // Back leads to "Ready to Begin", and Next runs again.
    uitest::hook(*server, "/_test/fail", "");
    form->BackAction()->trigger();
    ASSERT_EQ(form->ActivePage(), form->StartSheet());
    EXPECT_FALSE(form->StepImage(2)->isVisibleTo(form.get())) << "a new run starts with clear marks";
    next(*form, form->FinishSheet());
    EXPECT_FALSE(form->RunFailed());
    EXPECT_EQ(associations(1).count(vehicle), 1u);
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.AddVehicleProductGroups2"), 2u);
}

// A large batch goes in parts; a part that fails, or a stop between parts,
// reports how many rows had been stored.
TEST_F(ProductWizardTest, ALargeBatchGoesInPartsAndAFailedPartSaysWhatWasStored)
{
    auto form = wizard();
    // The batch will have 2 x 3 x 2 = 12 rows, which in parts of 5 makes 5 + 5 + 2, hence the
    // three calls expected below.
    form->SetRowsPerCall(5);
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2013, "PICKUP", "XL");
    form->AddVehicleAction()->trigger();
    chooseVehicle(*form, "TOYOTA", "CAMRY", 2009, "SEDAN", "LE");
    form->AddVehicleAction()->trigger();
    const int32_t v1 = vehicleId(*form, 0), v2 = vehicleId(*form, 1);
    ASSERT_GT(v1, 0);
    ASSERT_GT(v2, 0);
    next(*form, form->SolutionSheet());
    CheckSolutions(*form, {0, 2});
    next(*form, form->StartSheet());
    uitest::hook(*server, "/_test/reset");
    next(*form, form->FinishSheet());
    EXPECT_EQ(uitest::calls(*server),
              std::vector<std::string>(3, "zrProductServices.AddVehicleProductGroups2"));
    // The summary counts the whole batch, not its parts.
    EXPECT_EQ(form->SummaryLabel()->text(), "12 associations of 3 products with 2 vehicles were saved.");
    for (const Product& product : ThreeProducts)
        for (const int32_t vehicle : {v1, v2}) {
            SCOPED_TRACE(product.partNumber);
            // Compares the complete list of groups, so the vehicles chosen above must have had no
            // other solutions for these products before the run.
            EXPECT_EQ(associations(product.id)[vehicle], (QStringList{"3026", "3028"}));
        }

    // The third product is gone from the server: the rows up to it are
    // stored, and the error says so.
    auto failing = wizard();
    // One vehicle, three products and two solutions give 6 rows. In parts of 2 each part holds one
    // product, so the unknown product fills the third part alone and fails after 4 rows were
    // stored.
    failing->SetRowsPerCall(2);
    next(*failing, failing->ProductSheet());
    addProducts(*failing, {ThreeProducts[0], ThreeProducts[1], {987654, "GONE-1"}});
    next(*failing, failing->MatchKindSheet());
    next(*failing, failing->VehicleSheet());
    chooseVehicle(*failing, "FORD", "F-150", 2014, "PICKUP", "XL");
    failing->AddVehicleAction()->trigger();
    const int32_t v3 = vehicleId(*failing, 0);
    ASSERT_GT(v3, 0);
    next(*failing, failing->SolutionSheet());
    CheckSolutions(*failing, {0, 2});
    next(*failing, failing->StartSheet());
    next(*failing, failing->ProgressSheet());
    EXPECT_TRUE(failing->RunFailed());
    ASSERT_TRUE(prompts.showed(TMessageKind::Error));
    // The latest message is the one of this run, which ends with what had been stored before the
    // failure.
    const QString error = prompts.shown.back().text;
    EXPECT_TRUE(error.contains("987654")) << error.toStdString();
    EXPECT_TRUE(error.endsWith("What had already been done:\n\n4 of 6 associations were saved."))
        << error.toStdString();
    // The parts sent before the failing one are kept; the run does not take them back.
    EXPECT_EQ(associations(ThreeProducts[0].id)[v3], (QStringList{"3026", "3028"}));
    EXPECT_EQ(associations(ThreeProducts[1].id)[v3], (QStringList{"3026", "3028"}));
}

// The form is closed from inside the run, through the pause that a step waits in. After the Yes
// the run has to end before the step makes its call.
TEST_F(ProductWizardTest, ClosingDuringARunStopsItBeforeItsCall)
{
    TWizardOptions options;
    options.Prompts = &prompts;
    int pauses = 0;
    // The pause function needs the form, but it must be given before the form exists. The pointer
    // is filled in right after construction, before a run can start.
    TWizardForm* running = nullptr;
    // The user closes the window while step 2 waits, and first says No.
    options.Pause = [&](int) {
        // The second pause belongs to the step that would send the batch. The first close is
        // answered No and leaves the run going, the second is answered Yes.
        if (++pauses == 2) {
            running->close();
            running->close();
        }
    };
    auto form = std::make_unique<TWizardForm>(data(), nullptr, options);
    running = form.get();
    form->show();
    toVehicles(*form);
    chooseVehicle(*form, "FORD", "F-150", 2012, "PICKUP", "XL");
    form->AddVehicleAction()->trigger();
    next(*form, form->SolutionSheet());
    next(*form, form->StartSheet());
    uitest::hook(*server, "/_test/reset");
    prompts.answers = {false, true};

    // Triggered directly and not through next(), since the form closes during the run and no
    // following page can be expected.
    form->NextAction()->trigger();

    EXPECT_EQ(prompts.questions, (std::vector<QString>{CloseQuestion, CloseQuestion}));
    // A third pause would mean that the run had gone on to another step after the close.
    EXPECT_EQ(pauses, 2) << "no step starts after the close";
    EXPECT_TRUE(uitest::calls(*server).empty()) << "nothing is sent";
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Information);
    // With no row stored, the message says so instead of giving a count as it does after a failed
    // part.
    EXPECT_EQ(prompts.shown[0].text, "The wizard was stopped before it finished.  Nothing had been saved or written.");
}
