// The product browser's decisions, without its window: against the demo
// catalogue as the editor and the administrator see it, and against a
// server in this process for the answers the demo server never gives.
#include "PickerTestSupport.h"

#include "pickers/PickerSupport.h"
#include "pickers/ProductBrowser.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/CategoryList.h"

#include <QStringList>

using pickertest::DemoServerTest;
using pickertest::FakeServerTest;
using pickertest::ServerCalls;
using pickertest::ServerHook;

namespace {

// In the order the catalogue gives them, not alphabetical. The comparisons are on whole lists, so
// a changed order fails as well as a missing name.
const QStringList TopLevel{"Audio", "Installation", "Security", "Marine", "Uncategorized"};

// Category rows answer in the part number column too, with their name, so a single column gives
// the whole list in row order, such as "Radio Harnesses", "Amplifier Harnesses", "NW-AK8".
QStringList ListTexts(const TProductBrowseModel& model)
{
    QStringList texts;
    for (int row = 0; row < model.Count(); ++row)
        texts.append(model.index(row, TProductBrowseModel::PartNumberColumn).data().toString());
    return texts;
}

// CategoryAt gives something that tests false for a product row, so counting the hits separates
// the two kinds of row that ListTexts mixes.
int CategoryRows(const TProductBrowseModel& model)
{
    int count = 0;
    for (int row = 0; row < model.Count(); ++row)
        count += model.CategoryAt(row) ? 1 : 0;
    return count;
}

// The "Look in:" items as "indent:text", the chosen one marked with "*".
QStringList ComboItems(TProductBrowser& browser)
{
    QStringList items;
    for (int i = 0; i < browser.CategoryItems().Count(); ++i) {
        const auto& item = browser.CategoryItems().At(i);
        // Coaxial, open three levels below the root, reads "3:Coaxial*". If CategoryIndex matches
        // no item, no entry gets the star, which fails the comparison as well.
        items.append(QString::number(item.Indent) + ":" + item.Text + (i == browser.CategoryIndex() ? "*" : ""));
    }
    return items;
}

// Clears first, so that exactly the given rows end up selected whatever an earlier call left
// behind. The order of the numbers has no meaning. The Rows flag widens each index to its whole
// row.
void SelectRows(TProductBrowser& browser, std::initializer_list<int> rows)
{
    browser.Selection().clearSelection();
    for (const int row : rows)
        browser.Selection().select(browser.ListModel().index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Gives -1 when no row has the text. Row numbers hold only until the next category is opened, as
// that fills the list anew.
int RowOf(const TProductBrowseModel& model, const QString& text)
{
    return int(ListTexts(model).indexOf(text));
}

// Gives the item's place in a combo list, which is what the browser's change handlers take as
// their argument.
int ItemOf(TPickItemsModel& items, const QString& text)
{
    return items.IndexOfText(text);
}

class ProductBrowserDemoTest : public DemoServerTest {
protected:
    // StartAs has to come first: the browser is built on the session's data, and Initialize reads
    // the manufacturer and the rights of whoever is logged in by then.
    std::unique_ptr<TProductBrowser> Browser(const std::string& user = "editor")
    {
        StartAs(user);
        auto browser = std::make_unique<TProductBrowser>(*data);
        browser->Initialize();
        return browser;
    }
};

} // namespace

TEST_F(ProductBrowserDemoTest, TheRootListsTheTopLevelCategoriesOnly)
{
    auto browser = Browser();
    // Forgets the calls made by the login and by Initialize, so that the check at the end sees
    // only what opening the root caused.
    ServerHook("/_test/reset");
    ASSERT_TRUE(browser->OpenCategory(TProductBrowser::RootCategoryId));

    EXPECT_EQ(ListTexts(browser->ListModel()), TopLevel);
    EXPECT_EQ(CategoryRows(browser->ListModel()), 5);
    // Under the root the combo holds the root itself at indent 0 and its direct children at indent
    // 1. The star on the first item shows that the root is the open one.
    EXPECT_EQ(ComboItems(*browser), (QStringList{"0:My Vehicle Products*", "1:Audio", "1:Installation",
                                                 "1:Security", "1:Marine", "1:Uncategorized"}));
    EXPECT_FALSE(browser->CanGoUp());
    EXPECT_FALSE(browser->CanGoBack());
    // The history holds category ids as text, and the root's id is -1. A single entry means there
    // is nothing to go back to, hence CanGoBack is false above.
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"-1"});
    // The root has no products to ask for.
    EXPECT_TRUE(ServerCalls().empty());
}

TEST_F(ProductBrowserDemoTest, LookInShowsThePathWithTheSiblingsOfEachLevel)
{
    auto browser = Browser();
    // Each level on the way down to the open category is listed with its siblings, and other
    // branches stay closed. For 3 the way is root, Audio, Speakers, Coaxial, so the children of
    // Audio and of Speakers appear, but not those of Installation. The open category's own
    // children are left out: for 1, Speakers is missing.
    const struct {
        int32_t category;
        QStringList items;
    } cases[] = {
        {1, {"0:My Vehicle Products", "1:Audio*", "1:Installation", "1:Security", "1:Marine", "1:Uncategorized"}},
        {3,
         {"0:My Vehicle Products", "1:Audio", "2:Speakers", "3:Coaxial*", "3:Component", "3:Subwoofers",
          "2:Amplifiers", "2:Head Units", "1:Installation", "1:Security", "1:Marine", "1:Uncategorized"}},
        {14,
         {"0:My Vehicle Products", "1:Audio", "1:Installation", "2:Dash Kits", "3:Single DIN Kits*",
          "3:Double DIN Kits", "2:Wiring", "2:Antenna Adapters", "1:Security", "1:Marine", "1:Uncategorized"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        ASSERT_TRUE(browser->OpenCategory(c.category));
        EXPECT_EQ(ComboItems(*browser), c.items);
        EXPECT_EQ(browser->CurrentCategoryId(), c.category);
    }
}

TEST_F(ProductBrowserDemoTest, ACategoryListsItsSubCategoriesThenTheSessionManufacturersProducts)
{
    auto browser = Browser();
    // An editor is tied to the session's manufacturer, so the manufacturer choice is hidden and
    // its list left empty, while Manufacturer() is set all the same for the product fetch.
    EXPECT_FALSE(browser->ManufacturersVisible());
    EXPECT_EQ(browser->ManufacturerItems().Count(), 0);
    ASSERT_NE(browser->Manufacturer(), nullptr);
    EXPECT_EQ(browser->Manufacturer()->Manufacturer(), "Northwind Audio");

    // The last number says how many of the rows are sub-categories. For 16 that is 2 of 3, with
    // NW-AK8 the only product. 21 has neither kind, and an empty list still counts as opened.
    const struct {
        int32_t category;
        QStringList rows;
        int categories;
    } cases[] = {
        // A product listed in the category as a further one counts too.
        {3, {"00123", "NW-4C", "NW-525C", "NW-69C", "NW-TW1"}, 0},
        {16, {"Radio Harnesses", "Amplifier Harnesses", "NW-AK8"}, 2},
        // Another manufacturer's harness and alarms stay out.
        {17, {"NW-WH5501", "NW-WH5502"}, 0},
        {21, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        // Reset in each round, so that the check below counts the calls of this category alone.
        ServerHook("/_test/reset");
        ASSERT_TRUE(browser->OpenCategory(c.category));
        EXPECT_EQ(ListTexts(browser->ListModel()), c.rows);
        EXPECT_EQ(CategoryRows(browser->ListModel()), c.categories);
        // One fetch per opened category, even for 21 where it brings nothing. The sub-categories
        // need no call, as they come from the tree loaded by Initialize.
        EXPECT_EQ(ServerCalls(), std::vector<std::string>{"GetManufacturerProducts3"});
    }
    // The second column of a product row is its description.
    browser->OpenCategory(17);
    EXPECT_EQ(browser->ListModel().index(0, TProductBrowseModel::DescriptionColumn).data().toString(),
              "Radio wiring harness");
}

TEST_F(ProductBrowserDemoTest, BackReturnsToTheCategoryBeforeWithoutAddingItAgain)
{
    auto browser = Browser();
    browser->OpenCategory(TProductBrowser::RootCategoryId);
    // Opening the last one visited again adds nothing.
    browser->OpenCategory(TProductBrowser::RootCategoryId);
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"-1"});

    // Rows are looked up by name just before each activation, because opening Audio replaces the
    // list and Speakers exists only in the new one.
    SelectRows(*browser, {RowOf(browser->ListModel(), "Audio")});
    EXPECT_EQ(browser->ActivateSelected(), TProductBrowser::TActivation::OpenedCategory);
    SelectRows(*browser, {RowOf(browser->ListModel(), "Speakers")});
    EXPECT_EQ(browser->ActivateSelected(), TProductBrowser::TActivation::OpenedCategory);
    EXPECT_EQ(browser->CategoryHistory(), (QStringList{"-1", "1", "2"}));
    EXPECT_TRUE(browser->CanGoBack());

    // Takes the last entry off and reopens the one before it: -1, 1, 2 becomes -1, 1. The reopened
    // category is already the last entry, so it isn't added a second time.
    browser->Back();
    EXPECT_EQ(browser->CurrentCategoryId(), 1);
    EXPECT_EQ(browser->CategoryHistory(), (QStringList{"-1", "1"}));
    EXPECT_EQ(ListTexts(browser->ListModel()), (QStringList{"Speakers", "Amplifiers", "Head Units"}));
    browser->Back();
    EXPECT_EQ(browser->CurrentCategoryId(), -1);
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"-1"});
    EXPECT_FALSE(browser->CanGoBack());
    // With just one entry left, Back does nothing. It must neither empty the history nor leave the
    // browser without an open category.
    browser->Back();
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"-1"});
}

TEST_F(ProductBrowserDemoTest, UpGoesToTheParentAndFromTheTopLevelToTheRoot)
{
    auto browser = Browser();
    browser->OpenCategory(3);
    // Unlike Back, Up counts as a new visit. Three steps up from 3 therefore leave four entries,
    // 3, 2, 1, -1, and Back could retrace them.
    browser->Up();
    EXPECT_EQ(browser->CurrentCategoryId(), 2);
    browser->Up();
    EXPECT_EQ(browser->CurrentCategoryId(), 1);
    browser->Up();
    EXPECT_EQ(browser->CurrentCategoryId(), -1);
    EXPECT_FALSE(browser->CanGoUp());
    EXPECT_EQ(browser->CategoryHistory(), (QStringList{"3", "2", "1", "-1"}));
}

TEST_F(ProductBrowserDemoTest, TheComboOpensItsItemsCategory)
{
    auto browser = Browser();
    browser->OpenCategory(3);
    // The items are rebuilt around the opened category, so an index from before the change can't
    // be reused. With 3 open, Head Units is item 7; with 9 open the children of Speakers are gone
    // and it moves up to 4. That is why the text is read back through CategoryIndex.
    browser->CategoryComboBoxChange(ItemOf(browser->CategoryItems(), "Head Units"));
    EXPECT_EQ(browser->CurrentCategoryId(), 9);
    EXPECT_EQ(browser->CategoryItems().TextAt(browser->CategoryIndex()), "Head Units");
    // The first item is the root, whichever category is open.
    browser->CategoryComboBoxChange(0);
    EXPECT_EQ(browser->CurrentCategoryId(), -1);
    // No item chosen: nothing happens.
    browser->CategoryComboBoxChange(-1);
    EXPECT_EQ(browser->CategoryHistory(), (QStringList{"3", "9", "-1"}));
}

TEST_F(ProductBrowserDemoTest, AStoredCategoryThatIsGoneShowsTheRootButStaysOpen)
{
    StartAs("editor");
    // Stored before the browser is built and asked for its last category. The demo catalogue has
    // no category 999.
    settings::Write(data->GetSettings(), settings::ProductBrowseCategory, 999);
    TProductBrowser browser(*data);
    browser.Initialize();
    ASSERT_TRUE(browser.OpenLastCategory());

    // The id is kept as stored although the lists fall back to the root. CurrentCategoryId and
    // what is shown thus differ in this one state, and code that needs the shown category can't
    // rely on the id.
    EXPECT_EQ(browser.CurrentCategoryId(), 999);
    EXPECT_EQ(ListTexts(browser.ListModel()), TopLevel);
    EXPECT_EQ(browser.CategoryIndex(), 0);
    // Decided by the open id, not by the lists: 999 isn't the root, so Up is allowed. With no
    // known parent it leads to the root.
    EXPECT_TRUE(browser.CanGoUp());
    browser.Up();
    EXPECT_EQ(browser.CurrentCategoryId(), -1);
}

TEST_F(ProductBrowserDemoTest, PickedProductsCarryTheBrowsedManufacturersName)
{
    // The administrator's company may browse every manufacturer.
    auto browser = Browser("admin");
    ASSERT_TRUE(browser->ManufacturersVisible());
    TPickItemsModel& manufacturers = browser->ManufacturerItems();
    EXPECT_EQ(manufacturers.Count(), 5);
    // The choice starts on the administrator's own company, which has no products in category 16.
    // That is why only the two sub-categories are listed at first.
    EXPECT_EQ(manufacturers.TextAt(browser->ManufacturerIndex()), "Catalogue Central");
    ASSERT_TRUE(browser->OpenCategory(16));
    EXPECT_EQ(ListTexts(browser->ListModel()), (QStringList{"Radio Harnesses", "Amplifier Harnesses"}));

    // Another manufacturer: the open category again, no new visit.
    ServerHook("/_test/reset");
    // The name holds characters outside ASCII, so the literal is decoded as UTF-8 to match the
    // decoded item text.
    const int cote = ItemOf(manufacturers, QString::fromUtf8("Côte Signal®"));
    // A missing name would give -1, which the change handler would get as "no item chosen".
    ASSERT_GE(cote, 0);
    // Fetches the open category once more for the new manufacturer. The sub-categories stay, and
    // the products follow them as rows 2 and 3.
    browser->ManufacturerComboBoxChange(cote);
    EXPECT_EQ(ServerCalls(), std::vector<std::string>{"GetManufacturerProducts3"});
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"16"});
    EXPECT_EQ(ListTexts(browser->ListModel()),
              (QStringList{"Radio Harnesses", "Amplifier Harnesses", "CS-200", "CS-LOC2"}));

    // Row 0 is the sub-category Radio Harnesses. A selected category counts as no product, so
    // there is nothing to pick.
    SelectRows(*browser, {0});
    EXPECT_FALSE(browser->HasSelectedProducts());
    EXPECT_EQ(browser->GetSelectedProducts().Count(), 0);

    // Chosen out of order and with a category among them. The picked products come in list order
    // with the category dropped: row 2, CS-200, then row 3, CS-LOC2.
    SelectRows(*browser, {3, 0, 2});
    EXPECT_TRUE(browser->HasSelectedProducts());
    // A reference to the browser's own list. It holds this pick only until the next
    // GetSelectedProducts call, so it isn't read after the one further down.
    const zrProduct5Array& picked = browser->GetSelectedProducts();
    ASSERT_EQ(picked.Count(), 2);
    EXPECT_EQ(picked[0]->PartNumber(), "CS-200");
    EXPECT_EQ(picked[1]->PartNumber(), "CS-LOC2");
    for (const zrProduct5* product : picked) {
        EXPECT_EQ(fromWire(product->Manufacturer()), QString::fromUtf8("Côte Signal®"));
        EXPECT_EQ(product->ManufacturerID(), 5);
    }
    // A copy: the next call rebuilds the list, the caller's copy is its own.
    SelectRows(*browser, {2});
    EXPECT_EQ(browser->GetSelectedProducts().Count(), 1);
}

TEST_F(ProductBrowserDemoTest, TheSettingsKeepTheOpenCategoryAndTheListStyle)
{
    auto browser = Browser();
    browser->OpenCategory(17);
    browser->SaveSettings(TViewStyle::SmallIcon);
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::ProductBrowseCategory), 17);
    // The number kept for SmallIcon; the table below has the whole mapping.
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::ProductBrowseView), 1);
    EXPECT_EQ(browser->SavedViewStyle(), TViewStyle::SmallIcon);

    // Stored numbers outside 0 to 3, such as 7 and -1, are read as Report, and saving that style
    // then writes 3. Stepping through the styles goes Icon, List, Report and back to Icon.
    // SmallIcon leads on to List but no style leads to it, so it has to be chosen directly.
    const struct {
        int setting;
        TViewStyle style;
        int saved;
        TViewStyle next;
    } styles[] = {
        {0, TViewStyle::Icon, 0, TViewStyle::List},
        {1, TViewStyle::SmallIcon, 1, TViewStyle::List},
        {2, TViewStyle::List, 2, TViewStyle::Report},
        {3, TViewStyle::Report, 3, TViewStyle::Icon},
        {7, TViewStyle::Report, 3, TViewStyle::Icon},
        {-1, TViewStyle::Report, 3, TViewStyle::Icon},
    };
    for (const auto& s : styles) {
        SCOPED_TRACE(s.setting);
        EXPECT_EQ(TProductBrowser::StyleFromSetting(s.setting), s.style);
        EXPECT_EQ(TProductBrowser::SettingFromStyle(s.style), s.saved);
        EXPECT_EQ(TProductBrowser::NextViewStyle(s.style), s.next);
    }
}

// ---- Answers the demo server never gives

namespace {

class ProductBrowserFakeTest : public FakeServerTest {
protected:
    // No answer is set for GetManufacturerProducts3, so each test decides what the product fetch
    // brings. The ids used below come from this tree: 10 holds 11 and 13, 11 holds 12, and 20
    // stands alone. Manufacturer 42 is the one a fetch names by default.
    ProductBrowserFakeTest()
    {
        answers["GetSessionManufacturer"] = Manufacturer(42, "Northwind Audio");
        answers["GetProductCategories"] = CategoryTree({
            {10, "Audio", {{11, "Speakers", {{12, "Coaxial", {}}}}, {13, "Amplifiers", {}}}},
            {20, "Security", {}},
        });
    }

    // Answers that Initialize needs must be in place before this is called; those for products can
    // be changed at any time afterwards.
    std::unique_ptr<TProductBrowser> Browser()
    {
        auto browser = std::make_unique<TProductBrowser>(*data);
        browser->Initialize();
        return browser;
    }
};

} // namespace

TEST_F(ProductBrowserFakeTest, AFailedProductFetchLeavesTheOpenCategoryAndHistory)
{
    auto browser = Browser();
    answers["GetManufacturerProducts3"] = Products({{1, "P-1", "One"}});
    ASSERT_TRUE(browser->OpenCategory(12));

    answers["GetManufacturerProducts3"] = Fault();
    // The error reaches the caller, while the browser stays usable. The id and the history move on
    // only after a successful fetch, so both still say 12.
    EXPECT_THROW(browser->OpenCategory(10), remoting::Exception);
    // The mark that an open is under way has to be taken back on the error path too, or each later
    // open would be refused.
    EXPECT_FALSE(browser->Busy());
    EXPECT_EQ(browser->CurrentCategoryId(), 12);
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"12"});
    // The lists show the category asked for, without products.
    EXPECT_EQ(browser->CategoryItems().TextAt(browser->CategoryIndex()), "Audio");
    EXPECT_EQ(ListTexts(browser->ListModel()), (QStringList{"Speakers", "Amplifiers"}));
    EXPECT_EQ(browser->Products(), nullptr);
    EXPECT_FALSE(browser->HasSelectedProducts());

    // Not stuck: the next open works.
    answers["GetManufacturerProducts3"] = Products({});
    // The failed visit to 10 left no trace, so 20 follows directly on 12.
    EXPECT_TRUE(browser->OpenCategory(20));
    EXPECT_EQ(browser->CategoryHistory(), (QStringList{"12", "20"}));
}

TEST_F(ProductBrowserFakeTest, NoProductListOrEmptySlotsListWhatThereIs)
{
    auto browser = Browser();
    // Nothing answered: sub-categories only.
    ASSERT_TRUE(browser->OpenCategory(10));
    EXPECT_EQ(ListTexts(browser->ListModel()), (QStringList{"Speakers", "Amplifiers"}));
    EXPECT_EQ(browser->Products(), nullptr);

    // The last argument asks for empty slots among the products. They must give no row, as a null
    // entry could neither be shown nor picked.
    answers["GetManufacturerProducts3"] = Products({{1, "P-1", "One"}, {2, "P-2", "Two"}}, true);
    ASSERT_TRUE(browser->OpenCategory(11));
    EXPECT_EQ(ListTexts(browser->ListModel()), (QStringList{"Coaxial", "P-1", "P-2"}));
    // Three rows but two products, because row 0 is the sub-category Coaxial.
    SelectRows(*browser, {0, 1, 2});
    EXPECT_EQ(browser->GetSelectedProducts().Count(), 2);
}

TEST_F(ProductBrowserFakeTest, TheFetchNamesTheCategoryAndTheBrowsedManufacturer)
{
    auto browser = Browser();
    std::vector<std::pair<int32_t, int32_t>> asked;
    // Only notes the ids of each request and gives no product list back, which the browser
    // accepts.
    answers["GetManufacturerProducts3"] = [&asked](remoting::ServerCall& call) {
        asked.emplace_back(call.param("CategoryId").integer, call.param("ManufacturerId").integer);
    };
    browser->OpenCategory(12);
    zrProductManufacturer other;
    other.setManufacturerID(7);
    browser->SetManufacturer(&other);
    // Setting the manufacturer alone fetches nothing.
    EXPECT_EQ(asked.size(), 1u);
    browser->OpenCategory(11);
    // The first fetch names the session's manufacturer, 42, and the second the one set in between,
    // 7.
    EXPECT_EQ(asked, (std::vector<std::pair<int32_t, int32_t>>{{12, 42}, {11, 7}}));
}

TEST_F(ProductBrowserFakeTest, AnOpenWhileOneIsUnderWayIsRefused)
{
    auto browser = Browser();
    std::optional<bool> nested;
    // Runs while the outer open is still waiting for its products, as a click handled during the
    // call would. The second open is refused with false, without an exception.
    answers["GetManufacturerProducts3"] = [&](remoting::ServerCall&) { nested = browser->OpenCategory(20); };
    EXPECT_TRUE(browser->OpenCategory(12));
    // Shows that the nested open was tried at all. Without a value the dereference below would be
    // undefined.
    ASSERT_TRUE(nested.has_value());
    EXPECT_FALSE(*nested);
    // Category 20 must not have got into the id or the history, which belong to the outer open.
    EXPECT_EQ(browser->CurrentCategoryId(), 12);
    EXPECT_EQ(browser->CategoryHistory(), QStringList{"12"});
}

TEST_F(ProductBrowserFakeTest, WithoutASessionManufacturerTheCategoriesStillBrowse)
{
    answers.erase("GetSessionManufacturer");
    // Built by hand, since Browser() would let the exception out and hand back no browser to go on
    // with.
    TProductBrowser browser(*data);
    EXPECT_THROW(browser.Initialize(), appdata::AppDataError);
    EXPECT_EQ(browser.Manufacturer(), nullptr);
    // The tree was loaded all the same, and nothing is asked for whom.
    ASSERT_TRUE(browser.OpenCategory(10));
    EXPECT_EQ(ListTexts(browser.ListModel()), (QStringList{"Speakers", "Amplifiers"}));
    // Counted over the whole log: without a manufacturer the open skips the fetch and succeeds
    // with the sub-categories alone.
    EXPECT_EQ(std::count(log.begin(), log.end(), "GetManufacturerProducts3"), 0);
}
