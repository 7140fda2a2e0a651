// The vehicle browser's decisions, without its window: against the demo
// catalogue, and against a server in this process for the answers the
// demo server never gives.
#include "PickerTestSupport.h"

#include "pickers/PickerSupport.h"
#include "pickers/VehicleBrowser.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/VehicleList.h"

#include <QSet>
#include <QStringList>

using pickertest::DemoServerTest;
using pickertest::FakeServerTest;
using pickertest::ServerCalls;
using pickertest::ServerHook;

namespace {

// The texts include "All years" at index 0. A make without vehicles therefore gives one text,
// while a failed fetch gives none at all.
QStringList YearTexts(TVehicleBrowser& browser)
{
    QStringList texts;
    for (int i = 0; i < browser.YearItems().Count(); ++i)
        texts.append(browser.YearItems().TextAt(i));
    return texts;
}

// Takes the display text by way of index() and data(), as a view would, so years come back as
// texts such as "2005" and not as numbers.
QStringList Column(const TVehicleBrowseModel& model, int column)
{
    QStringList texts;
    for (int row = 0; row < model.Count(); ++row)
        texts.append(model.index(row, column).data().toString());
    return texts;
}

// Drops order and repeats, so a test can name the models or years listed without knowing how many
// vehicles there are of each.
QSet<QString> Distinct(const QStringList& texts)
{
    return QSet<QString>(texts.begin(), texts.end());
}

// The oldest visit comes first and the current make last. An entry without a make gives an empty
// text instead of being left out, so it would show in a comparison.
QStringList HistoryTexts(const TVehicleBrowser& browser)
{
    QStringList texts;
    for (const auto& entry : browser.MakeHistory())
        texts.append(entry.Make ? entry.Make->GetMake() : QString());
    return texts;
}

// Clears the selection first, so exactly the given rows end up selected. They are added one by one
// in the order given, which may differ from the order in the list.
void SelectRows(TVehicleBrowser& browser, std::initializer_list<int> rows)
{
    browser.Selection().clearSelection();
    for (const int row : rows)
        browser.Selection().select(browser.ListModel().index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

class VehicleBrowserDemoTest : public DemoServerTest {
protected:
    void SetUp() override
    {
        DemoServerTest::SetUp();
        StartAs("editor");
    }

    // The browser returned has run LoadMakes, so a make is chosen and its vehicles have been asked
    // for. A null preset leaves the choice to the stored make, or else to the first one.
    std::unique_ptr<TVehicleBrowser> Browser(TpvxMake* preset = nullptr)
    {
        auto browser = std::make_unique<TVehicleBrowser>(*data, preset);
        browser->LoadMakes();
        return browser;
    }

    // Loads the makes only if the tree has none yet; a browser made later then uses the same list.
    // The name must match exactly, including letter case. The pointer is to the list's own item,
    // and an unknown name gives null.
    TpvxMake* Make(const QString& name)
    {
        TpvxMakeList& makes = data->GetVehicleList().Makes();
        if (makes.Count() == 0)
            makes.Load();
        for (int i = 0; i < makes.Count(); ++i) {
            if (makes.GetItem(i)->GetMake() == name)
                return makes.GetItem(i);
        }
        return nullptr;
    }
};

} // namespace

TEST_F(VehicleBrowserDemoTest, TheStoredMakeIsShownElseTheFirst)
{
    // An empty name and an unknown name both fall back to the first make. "toyota" finds TOYOTA,
    // so the stored name is matched without regard to letter case.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"", "AUDI"},
        {"NO SUCH MAKE", "AUDI"},
        {"toyota", "TOYOTA"},
        {"HONDA", "HONDA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        settings::Write(data->GetSettings(), settings::VehicleBrowseMake, QString::fromUtf8(c.stored));
        auto browser = Browser();
        ASSERT_NE(browser->CurrentMake(), nullptr);
        EXPECT_EQ(browser->CurrentMake()->GetMake(), c.shown);
        EXPECT_EQ(browser->MakeText(), c.shown);
        EXPECT_GT(browser->ListModel().Count(), 0);
        // The opening make is itself the first visit, so the history starts with one entry and not
        // empty.
        EXPECT_EQ(HistoryTexts(*browser), QStringList{c.shown});
    }
}

TEST_F(VehicleBrowserDemoTest, APresetMakeComesBeforeTheStoredOne)
{
    // The stored make differs from the preset, so the result shows which of the two wins.
    settings::Write(data->GetSettings(), settings::VehicleBrowseMake, QStringLiteral("TOYOTA"));
    auto browser = Browser(Make("HONDA"));
    EXPECT_EQ(browser->MakeText(), "HONDA");
    EXPECT_EQ(Distinct(Column(browser->ListModel(), TVehicleBrowseModel::ModelColumn)),
              (QSet<QString>{"Civic", "Accord", "CR-V"}));
}

TEST_F(VehicleBrowserDemoTest, AMakesVehiclesComeFromOneCallAndTheMakesOnlyOnce)
{
    auto browser = Browser();
    // Empties the server's record of calls. The calls made while the browser opened are gone, and
    // only those of SelectMake are compared below.
    ServerHook("/_test/reset");
    browser->SelectMake(browser->MakeItems().IndexOfText("FORD"));
    EXPECT_EQ(ServerCalls(), std::vector<std::string>{"GetVehicleBrowse"});
    // The server's order: model, then year.
    const QStringList models = Column(browser->ListModel(), TVehicleBrowseModel::ModelColumn);
    EXPECT_EQ(models.first(), "Explorer");
    EXPECT_TRUE(std::is_sorted(models.begin(), models.end()));
    // With "All years" chosen nothing is filtered out, so the rows shown and the vehicles fetched
    // are equal in number.
    EXPECT_EQ(browser->ListModel().Count(), browser->Vehicles()->Count());

    // A second browser takes the makes from the tree already loaded.
    ServerHook("/_test/reset");
    auto second = Browser();
    // The vehicles are fetched anew for each browser. A call for the makes would appear here as a
    // second entry.
    EXPECT_EQ(ServerCalls(), std::vector<std::string>{"GetVehicleBrowse"});
}

TEST_F(VehicleBrowserDemoTest, ChoosingTheSameMakeAgainAddsNoVisitAndBackReturns)
{
    auto browser = Browser();
    const int ford = browser->MakeItems().IndexOfText("FORD");
    browser->SelectMake(ford);
    browser->SelectMake(ford);
    // Asks for the shown make by pointer, where the line before did so by index. Neither way adds
    // a visit.
    browser->ShowMake(browser->CurrentMake());
    EXPECT_EQ(HistoryTexts(*browser), (QStringList{"AUDI", "FORD"}));
    EXPECT_TRUE(browser->CanGoBack());

    // Back removes the visit it leaves and does not add one for the make it returns to: AUDI, FORD
    // becomes AUDI.
    browser->Back();
    EXPECT_EQ(browser->MakeText(), "AUDI");
    EXPECT_EQ(browser->CurrentMake()->GetMake(), "AUDI");
    EXPECT_EQ(HistoryTexts(*browser), QStringList{"AUDI"});
    EXPECT_FALSE(browser->CanGoBack());
    EXPECT_EQ(Distinct(Column(browser->ListModel(), TVehicleBrowseModel::ModelColumn)), (QSet<QString>{"A4", "Q5"}));
}

TEST_F(VehicleBrowserDemoTest, UpChoosesTheMakeBeforeAsANewVisit)
{
    auto browser = Browser();
    EXPECT_FALSE(browser->CanGoUp());
    browser->SelectMake(2);
    ASSERT_TRUE(browser->CanGoUp());
    // Up goes by the position in the list and not by the visits: from index 2 to 1, which is BMW,
    // a make not visited so far. It is added after CHEVROLET.
    browser->Up();
    EXPECT_EQ(browser->MakeIndex(), 1);
    EXPECT_EQ(HistoryTexts(*browser), (QStringList{"AUDI", "CHEVROLET", "BMW"}));
    browser->Up();
    EXPECT_EQ(browser->MakeIndex(), 0);
    EXPECT_FALSE(browser->CanGoUp());
}

TEST_F(VehicleBrowserDemoTest, TheChosenYearStaysWhenTheNextMakeHasIt)
{
    auto browser = Browser();
    browser->SelectMake(browser->MakeItems().IndexOfText("FORD"));
    // The year is looked up by its text, because its index depends on which years the chosen make
    // has.
    browser->SelectYear(browser->YearItems().IndexOfText("2005"));
    EXPECT_EQ(browser->YearText(), "2005");
    EXPECT_EQ(Distinct(Column(browser->ListModel(), TVehicleBrowseModel::YearColumn)), QSet<QString>{"2005"});
    EXPECT_EQ(Distinct(Column(browser->ListModel(), TVehicleBrowseModel::ModelColumn)), QSet<QString>{"Mustang"});

    // Toyota built Tacomas in 2005.
    browser->SelectMake(browser->MakeItems().IndexOfText("TOYOTA"));
    EXPECT_EQ(browser->YearText(), "2005");
    EXPECT_EQ(Distinct(Column(browser->ListModel(), TVehicleBrowseModel::ModelColumn)), QSet<QString>{"Tacoma"});

    // Hyundai's demo vehicles start in 2011.
    browser->SelectMake(browser->MakeItems().IndexOfText("HYUNDAI"));
    // A year the new make does not have falls back to index 0. The filter goes with it, so every
    // vehicle fetched is listed.
    EXPECT_EQ(browser->YearIndex(), 0);
    EXPECT_EQ(browser->YearText(), "All years");
    EXPECT_EQ(browser->ListModel().Count(), browser->Vehicles()->Count());

    // A make without vehicles lists nothing, "All years" only.
    browser->SelectMake(browser->MakeItems().IndexOfText("TESLA"));
    EXPECT_EQ(YearTexts(*browser), QStringList{"All years"});
    EXPECT_EQ(browser->ListModel().Count(), 0);
}

TEST_F(VehicleBrowserDemoTest, OkWantsARowAndThePickFollowsTheRowOrder)
{
    auto browser = Browser();
    EXPECT_FALSE(browser->CanAccept());
    EXPECT_EQ(browser->GetSelectedVehicles().Count(), 0);

    // The rows are selected as 4, 1, 2, but the picks come out as 1, 2, 4, the order in which they
    // stand in the list.
    SelectRows(*browser, {4, 1, 2});
    EXPECT_TRUE(browser->CanAccept());
    const zrVehicleBrowseArray& picked = browser->GetSelectedVehicles();
    ASSERT_EQ(picked.Count(), 3);
    const int rows[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TVehicleBrowseRow& row = browser->ListModel().At(rows[i]);
        EXPECT_EQ(picked[i]->VehicleID(), row.VehicleId);
        EXPECT_EQ(browser->ListModel().index(rows[i], 0).data(Qt::UserRole).toInt(), row.VehicleId);
        // The vehicle's texts are in the wire form and need fromWire before they can be compared
        // with the row's QString. The ID and the year are plain numbers.
        EXPECT_EQ(fromWire(picked[i]->Model()), row.Model);
        EXPECT_EQ(picked[i]->Year(), row.Year);
        EXPECT_EQ(fromWire(picked[i]->BodyType()), row.BodyType);
        EXPECT_EQ(fromWire(picked[i]->Trim()), row.Trim);
    }
}

TEST_F(VehicleBrowserDemoTest, TheMakeShownIsStored)
{
    auto browser = Browser();
    browser->SelectMake(browser->MakeItems().IndexOfText("MAZDA"));
    // The browser is told to store its make here; the test does not rely on its end of life for
    // that.
    browser->SaveSettings();
    EXPECT_EQ(settings::Read(data->GetSettings(), settings::VehicleBrowseMake), "MAZDA");
}

// ---- Answers the demo server never gives

namespace {

class VehicleBrowserFakeTest : public FakeServerTest {
protected:
    // The makes have the IDs 1 to 3 but stand at the indexes 0 to 2. SelectMake(1) therefore
    // chooses Beta and makes the server see MakeID 2.
    VehicleBrowserFakeTest()
    {
        answers["GetVehicleMakes2"] = Makes({{1, "Alpha"}, {2, "Beta"}, {3, "Gamma"}});
        // The answer captures the fixture and reads fleets and emptySlot at the time of each call,
        // so a test can change them after the browser has been made.
        answers["GetVehicleBrowse"] = [this](remoting::ServerCall& call) {
            const int32_t make = call.param("MakeID").integer;
            // Noted before the lookup, so a make that is answered without a list still counts as
            // asked.
            asked.push_back(make);
            // A make that is missing from fleets gets no list object. That is a different answer
            // from an empty fleet, which would send a list without rows.
            const auto found = fleets.find(make);
            if (found == fleets.end())
                return; // no list at all
            auto list = std::make_unique<zrVehicleBrowseArray>();
            for (const VehicleRow& v : found->second) {
                zrVehicleBrowse* row = list->AddNew();
                row->setVehicleID(v.id);
                row->setModel(v.model);
                row->setYear(v.year);
                row->setBodyType(v.bodyType);
                row->setTrim(v.trim);
            }
            // Adds one slot and makes it null. Alpha's four vehicles then arrive in five slots, 0
            // to 4, with slot 4 empty.
            if (emptySlot) {
                list->Resize(list->Count() + 1);
                list->SetItems(list->Count() - 1, nullptr);
            }
            call.param("VehicleList").object = std::move(list);
            call.result().boolean = true;
        };
        // Alpha's years come as 2000, 1999, 2001, 2000: out of order and with one repeated. Sorted
        // and made single they give 2001, 2000, 1999. The other two makes have no fleet.
        fleets[1] = {{101, "Arrow", 2000, "Sedan", ""}, {102, "Arrow", 1999, "Sedan", "LX"},
                     {103, "Bolt", 2001, "Coupe", "GT"}, {104, "Bolt", 2000, "Coupe", ""}};
    }

    std::vector<int32_t> asked;
    std::map<int32_t, std::vector<VehicleRow>> fleets;
    bool emptySlot = false;
};

} // namespace

TEST_F(VehicleBrowserFakeTest, YearsAreListedNewestFirstAfterAllYears)
{
    TVehicleBrowser browser(*data, nullptr);
    browser.LoadMakes();
    // Opening asks for the first make only, ID 1, not for the vehicles of all three.
    EXPECT_EQ(asked, std::vector<int32_t>{1});
    EXPECT_EQ(YearTexts(browser), (QStringList{"All years", "2001", "2000", "1999"}));
    EXPECT_EQ(browser.YearIndex(), 0);
    EXPECT_EQ(Column(browser.ListModel(), TVehicleBrowseModel::ModelColumn),
              (QStringList{"Arrow", "Arrow", "Bolt", "Bolt"}));

    // Index 2 is the year 2000, which leaves the vehicles 101 and 104. Row 1 below is therefore
    // 104, whose trim is blank.
    browser.SelectYear(2);
    EXPECT_EQ(Column(browser.ListModel(), TVehicleBrowseModel::YearColumn), (QStringList{"2000", "2000"}));
    EXPECT_EQ(browser.ListModel().index(1, TVehicleBrowseModel::TrimColumn).data().toString(), "");
    // No year at all, index -1, lists nothing. It must not be confused with index 0, which lists
    // everything.
    browser.SelectYear(-1);
    EXPECT_EQ(browser.ListModel().Count(), 0);
}

TEST_F(VehicleBrowserFakeTest, NoListForAMakeKeepsTheRowsAndTheMakeTheyBelongTo)
{
    TVehicleBrowser browser(*data, nullptr);
    browser.LoadMakes();
    // Index 1 is 2001 and leaves a single row, the Bolt with ID 103. A change of the year or of
    // the rows would show against this state.
    browser.SelectYear(1);
    const QStringList rowsBefore = Column(browser.ListModel(), TVehicleBrowseModel::ModelColumn);
    const QStringList yearsBefore = YearTexts(browser);
    SelectRows(browser, {0});

    // Beta (2) answers without a list.
    browser.SelectMake(1);
    EXPECT_EQ(asked, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Column(browser.ListModel(), TVehicleBrowseModel::ModelColumn), rowsBefore);
    EXPECT_EQ(YearTexts(browser), yearsBefore);
    EXPECT_EQ(browser.YearText(), "2001");
    // The rows are Alpha's, so Alpha stays the make they are taken for.
    EXPECT_EQ(browser.CurrentMake()->GetMake(), "ALPHA");
    // The index is back at Alpha's 0 although 1 was asked for, and no visit to Beta is recorded.
    // Index, current make, rows and history must keep naming the same make.
    EXPECT_EQ(browser.MakeIndex(), 0);
    EXPECT_EQ(HistoryTexts(browser), QStringList{"ALPHA"});
    ASSERT_NE(browser.Vehicles(), nullptr);
    // All four of Alpha's vehicles are still held, though only the one of 2001 is listed.
    EXPECT_EQ(browser.Vehicles()->Count(), 4);

    // Choosing Beta again asks again.
    browser.SelectMake(1);
    // Beta never became the current make, so choosing it a second time is not taken for a repeat
    // and leads to a new call.
    EXPECT_EQ(asked, (std::vector<int32_t>{1, 2, 2}));
}

TEST_F(VehicleBrowserFakeTest, AFailedFetchTakesTheMakeAndListsNothing)
{
    TVehicleBrowser browser(*data, nullptr);
    browser.LoadMakes();
    // Two rows are selected before the fetch fails, so the checks on CanAccept and the picks show
    // that the selection goes away with the rows.
    SelectRows(browser, {0, 1});
    // Keeps a copy of the fixture's answer, to be put back once the failure has been checked.
    const auto browse = answers["GetVehicleBrowse"];
    answers["GetVehicleBrowse"] = Fault();
    // The exception reaches the caller, yet the change of make stands: Gamma is current and has
    // its visit. This differs from an answer without a list, after which the old make stays.
    EXPECT_THROW(browser.SelectMake(2), remoting::Exception);
    EXPECT_EQ(browser.CurrentMake()->GetMake(), "GAMMA");
    EXPECT_EQ(browser.MakeText(), "GAMMA");
    EXPECT_EQ(HistoryTexts(browser), (QStringList{"ALPHA", "GAMMA"}));
    EXPECT_EQ(browser.Vehicles(), nullptr);
    EXPECT_EQ(browser.ListModel().Count(), 0);
    // Even "All years" is gone, unlike for a make that merely has no vehicles.
    EXPECT_EQ(browser.YearItems().Count(), 0);
    // Nothing of Alpha's can be picked for Gamma.
    EXPECT_FALSE(browser.CanAccept());
    EXPECT_EQ(browser.GetSelectedVehicles().Count(), 0);

    // Choosing Gamma again, once the server answers, lists its vehicles.
    answers["GetVehicleBrowse"] = browse;
    // Gamma needs a fleet now, since without one the restored answer would send no list.
    fleets[3] = {{301, "Comet", 2005, "Wagon", ""}};
    asked.clear();
    // Gamma is already the current make but holds no vehicles, so this choice does fetch them. It
    // is still the same visit, and the history stays at two entries.
    browser.SelectMake(2);
    EXPECT_EQ(asked, std::vector<int32_t>{3});
    EXPECT_EQ(Column(browser.ListModel(), TVehicleBrowseModel::ModelColumn), QStringList{"Comet"});
    EXPECT_EQ(HistoryTexts(browser), (QStringList{"ALPHA", "GAMMA"}));
}

TEST_F(VehicleBrowserFakeTest, EmptySlotsAndAnEmptyMakeListAreHarmless)
{
    emptySlot = true;
    {
        TVehicleBrowser browser(*data, nullptr);
        browser.LoadMakes();
        // Five slots arrive and four become rows. The four year texts are "All years", 2001, 2000
        // and 1999, so the empty slot adds no year either.
        EXPECT_EQ(browser.ListModel().Count(), 4);
        EXPECT_EQ(YearTexts(browser).size(), 4);
    }
    // A server without makes: nothing to choose, nothing asked.
    FakeServerTest::answers["GetVehicleMakes2"] = [](remoting::ServerCall&) {};
    // While the tree holds makes a new browser takes those, and the answer set above would not be
    // used. The first browser has ended with its block, before the makes it showed are cleared.
    data->GetVehicleList().Makes().Clear();
    asked.clear();
    TVehicleBrowser browser(*data, nullptr);
    browser.LoadMakes();
    EXPECT_EQ(browser.MakeItems().Count(), 0);
    // With no makes there is no index 0 to fall back to, so the index is -1, the current make is
    // null and Up has nowhere to go.
    EXPECT_EQ(browser.MakeIndex(), -1);
    EXPECT_EQ(browser.CurrentMake(), nullptr);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(browser.CanGoUp());
}
