// The manufacturer dialog: its decisions on a store of the test's own, and
// the dialog itself reading and saving the session manufacturer on the
// real server.
#include "UiTestSupport.h"

#include "dialogs/ManufacturerForm.h"
#include "dialogs/ManufacturerLogic.h"

#include "zrCommon_Intf.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>

#include <stdexcept>

using Box = TManufacturerBox;
using uitest::FakePrompts;

namespace {

// A manufacturer in memory; SetManufacturer can be made to fail.
class MemoryStore : public IManufacturerStore {
public:
    // Sets up a record that can be saved as it stands: the entries ApplyChanges requires are
    // filled, while the fax number and the second address line stay empty. The phone number is
    // already in dashed form, so freshly loaded fields do not count as modified.
    MemoryStore()
    {
        // No box shows the ID, so a test can tell from the 7 whether a save carried over the parts
        // of the record the dialog never displays.
        stored.setManufacturerID(7);
        stored.setManufacturer("Acme Audio");
        stored.setAddress1("1 Main Street");
        stored.setCity("Springfield");
        stored.setRegion("IL");
        stored.setPostalCode("62701");
        stored.setCountry("United States");
        stored.setPhone("217-555-0100");
        stored.setEmail("info@acme.example");
        stored.setWebsite("www.acme.example");
    }
    // Hands out the live member, not a snapshot, so whatever a test writes to `stored` is what the
    // logic reads next.
    const zrProductManufacturer& GetManufacturer() override { return stored; }
    // Counts before it can fail, so `saves` is the number of attempts, refused ones included. The
    // throw comes before Assign, which leaves `stored` as it was after a failure.
    void SetManufacturer(const zrProductManufacturer& m) override
    {
        ++saves;
        if (fail)
            throw std::runtime_error("The server refused the change");
        stored.Assign(&m);
    }
    // One store for cache and server: a test changing `stored` after the
    // dialog opened is another editor's save.
    const zrProductManufacturer& RefreshManufacturer() override { return stored; }
    // Public so that tests can arrange the record before loading and play the other editor
    // afterwards.
    zrProductManufacturer stored;
    int saves = 0;
    bool fail = false;
};

} // namespace

TEST(ManufacturerLogic, EveryBoxCountsAsAChangeLetterCaseIncluded)
{
    MemoryStore store;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    const TManufacturerFields loaded = logic.LoadFields();
    EXPECT_FALSE(logic.IsModified(loaded));
    // Casting the index to Box relies on the enumerators running without gaps from 0 to
    // ManufacturerBoxCount - 1. A box added to the enumeration and the count is then covered here
    // without further work.
    for (int i = 0; i < ManufacturerBoxCount; ++i) {
        TManufacturerFields changed = loaded;
        // The added x guarantees a difference even where upper case changes nothing: "62701"
        // becomes "62701x" and "Acme Audio" becomes "ACME AUDIOx". An empty box has nothing to
        // alter and simply gets "x".
        changed[Box(i)] = changed[Box(i)].isEmpty() ? QStringLiteral("x") : changed[Box(i)].toUpper() + "x";
        EXPECT_TRUE(logic.IsModified(changed)) << i;
    }
    TManufacturerFields upper = loaded;
    // The same letters as the stored "Springfield", so only a comparison that respects case
    // reports a change.
    upper[Box::City] = "SPRINGFIELD";
    EXPECT_TRUE(logic.IsModified(upper));
}

// LoadFields formats numbers for display, while IsModified compares with the text as stored.
// "2175550100" is shown as "217-555-0100", so the two differ before the user has typed anything,
// and a save would write the dashed form.
TEST(ManufacturerLogic, AStoredNumberInAnotherFormCountsAsModifiedFromTheStart)
{
    MemoryStore store;
    store.stored.setPhone("2175550100");
    store.stored.setFax("217 555 0101");
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    const TManufacturerFields loaded = logic.LoadFields();
    EXPECT_EQ(loaded[Box::Phone], "217-555-0100");
    EXPECT_EQ(loaded[Box::Fax], "217-555-0101");
    EXPECT_TRUE(logic.IsModified(loaded));
}

TEST(ManufacturerLogic, TheFirstMissingEntryIsNamedInTableOrder)
{
    // The order inside `emptied` differs from the reporting order on purpose: with City listed
    // before Address1, the street address is still the one reported. The last row empties only
    // optional boxes, so nothing is reported and the save goes through.
    const struct {
        std::vector<Box> emptied;
        std::optional<Box> reported;
        const char* text;
    } cases[] = {
        {{Box::City}, Box::City, "Please specify a valid city."},
        {{Box::City, Box::Address1}, Box::Address1, "Please specify a valid street address."},
        {{Box::Website, Box::Email}, Box::Email, "Please specify a valid email address."},
        {{Box::Country}, Box::Country, "Please specify a valid country."},
        {{Box::Manufacturer, Box::Phone}, Box::Manufacturer, "Please specify a valid manufacturer."},
        {{Box::Fax, Box::Address2}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // A new store and new prompts for each row, because both counters are compared with exact
        // numbers.
        MemoryStore store;
        FakePrompts prompts;
        TManufacturerLogic logic(store, prompts);
        TManufacturerFields fields = logic.LoadFields();
        // Blanks instead of an empty string: an entry of spaces alone has to count as missing too.
        for (Box b : c.emptied)
            fields[b] = "   ";
        // Receives the box the dialog should put the cursor in. It stays empty when the save
        // succeeds, which the last row checks against std::nullopt.
        std::optional<Box> focus;
        const bool saved = logic.ApplyChanges(fields, focus);
        EXPECT_EQ(focus, c.reported) << c.text;
        EXPECT_EQ(saved, !c.reported) << c.text;
        if (c.reported) {
            // Fatal because the next lines index the first prompt. Exactly one is expected even
            // where two entries are missing: checking stops at the first.
            ASSERT_EQ(prompts.shown.size(), 1u) << c.text;
            EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Warning);
            EXPECT_EQ(prompts.shown[0].text, c.text);
            EXPECT_EQ(store.saves, 0) << "nothing is sent while an entry is missing";
        } else {
            EXPECT_TRUE(prompts.shown.empty());
            // After trimming, both boxes are as empty as they were when loaded, yet a save is
            // sent. ApplyChanges does not skip a save without changes; that decision belongs to
            // its caller.
            EXPECT_EQ(store.saves, 1);
        }
    }
}

// ApplyChanges takes the fields by reference and writes the tidied values back, so the caller can
// show what was really stored. The city loses its outer blanks and "555 123 4567" becomes
// "555-123-4567", both in the fields and in the record.
TEST(ManufacturerLogic, EntriesAreTidiedBeforeTheyAreChecked)
{
    MemoryStore store;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    TManufacturerFields fields = logic.LoadFields();
    fields[Box::City] = "  Chicago ";
    fields[Box::Phone] = "555 123 4567";
    fields[Box::Fax] = "";
    std::optional<Box> focus;
    ASSERT_TRUE(logic.ApplyChanges(fields, focus));
    EXPECT_EQ(fields[Box::City], "Chicago");
    EXPECT_EQ(fields[Box::Phone], "555-123-4567");
    EXPECT_EQ(store.stored.City(), "Chicago");
    EXPECT_EQ(store.stored.Phone(), "555-123-4567");
    EXPECT_EQ(store.stored.Fax(), "");
    EXPECT_EQ(store.stored.ManufacturerID(), 7) << "fields not shown pass through";
    // The saved record has become the new basis for comparison, so the tidied fields no longer
    // differ from it.
    EXPECT_FALSE(logic.IsModified(fields));
}

// A phone entry is formatted as well as trimmed, so this makes sure that four blanks come out as
// nothing and not as some number-like text that would pass the check for missing entries.
TEST(ManufacturerLogic, ABlankPhoneNumberIsMissing)
{
    MemoryStore store;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    TManufacturerFields fields = logic.LoadFields();
    fields[Box::Phone] = "    ";
    std::optional<Box> focus;
    EXPECT_FALSE(logic.ApplyChanges(fields, focus));
    EXPECT_EQ(focus, Box::Phone);
}

// The catalogue stores Windows-1252; anything else would be saved as "?".
TEST(ManufacturerLogic, TextTheCatalogueCannotStoreIsRefusedNamingTheBoxAndNothingIsSent)
{
    // Only the characters outside the code page are named: in "Zürich ✓" the ü can be stored, so
    // the message quotes the ✓ alone. Several are quoted one by one, separated by commas. Two rows
    // use optional boxes, which shows that the check is not limited to the required ones.
    const struct {
        Box box;
        const char* text;
        const char* message;
    } cases[] = {
        {Box::City, "Zürich ✓", "The city holds characters the catalogue cannot store: \"✓\". Please replace them."},
        {Box::Address2, "日本", "The second address line holds characters the catalogue cannot store: \"日\", \"本\". Please replace them."},
        {Box::Fax, "Ω 555", "The fax number holds characters the catalogue cannot store: \"Ω\". Please replace them."},
    };
    for (const auto& c : cases) {
        MemoryStore store;
        FakePrompts prompts;
        TManufacturerLogic logic(store, prompts);
        TManufacturerFields fields = logic.LoadFields();
        // The literals are UTF-8 bytes and have to be decoded as such, here as well as for the
        // expected message.
        fields[c.box] = QString::fromUtf8(c.text);
        std::optional<Box> focus;
        EXPECT_FALSE(logic.ApplyChanges(fields, focus)) << c.text;
        EXPECT_EQ(focus, c.box) << c.text;
        ASSERT_EQ(prompts.shown.size(), 1u) << c.text;
        EXPECT_EQ(prompts.shown[0].text, QString::fromUtf8(c.message));
        // The check comes before the store is called, so a refused text costs no attempt to save.
        EXPECT_EQ(store.saves, 0) << c.text;
        EXPECT_EQ(fields[c.box], QString::fromUtf8(c.text)) << "the entry stays for the user to mend";
    }
    // Windows-1252's own letters pass.
    MemoryStore store;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    TManufacturerFields fields = logic.LoadFields();
    // The € sign is the telling one: Windows-1252 has it but Latin-1 does not, so a check against
    // Latin-1 would wrongly refuse this entry.
    fields[Box::City] = QString::fromUtf8("Côte d'Ivoire °®€");
    std::optional<Box> focus;
    EXPECT_TRUE(logic.ApplyChanges(fields, focus));
    EXPECT_EQ(store.saves, 1);
}

TEST(ManufacturerLogic, AFailedSaveLeavesTheEntriesCountedAsChanged)
{
    MemoryStore store;
    store.fail = true;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    TManufacturerFields fields = logic.LoadFields();
    fields[Box::City] = "Chicago";
    std::optional<Box> focus;
    // ApplyChanges lets the store's exception through and shows no message of its own for it. A
    // caller has to catch it, as the form does when OK or Apply is pressed.
    EXPECT_THROW(logic.ApplyChanges(fields, focus), std::runtime_error);
    EXPECT_EQ(store.stored.City(), "Springfield");
    // Otherwise OK would close the dialog as if nothing had changed.
    EXPECT_TRUE(logic.IsModified(fields));
}

// A save merges three versions: the record as loaded, the record as stored now, and the entries. A
// field whose entry still equals the loaded value takes what is stored now; a changed entry
// replaces it. Without the merge, the old "Springfield" would overwrite the other editor's
// "Chicago".
TEST(ManufacturerLogic, ASaveKeepsWhatAnotherEditorStoredMeanwhileInTheFieldsNotChangedHere)
{
    MemoryStore store;
    FakePrompts prompts;
    TManufacturerLogic logic(store, prompts);
    TManufacturerFields fields = logic.LoadFields();

    // Another editor saves a new city and fax while this dialog is open.
    store.stored.setCity("Chicago");
    store.stored.setFax("312-555-0111");
    // The phone number is the conflict: it is changed here in the store and below in the entries,
    // while the city and the fax change in the store only.
    store.stored.setPhone("312-555-0110");
    fields[Box::Phone] = "217 555 0199";
    fields[Box::Website] = "www.acme.example/new";
    std::optional<Box> focus;
    ASSERT_TRUE(logic.ApplyChanges(fields, focus));

    EXPECT_EQ(store.stored.City(), "Chicago");
    EXPECT_EQ(store.stored.Fax(), "312-555-0111");
    EXPECT_EQ(store.stored.Phone(), "217-555-0199") << "changed in both: the later save wins";
    EXPECT_EQ(store.stored.Website(), "www.acme.example/new");
    EXPECT_EQ(store.stored.Manufacturer(), "Acme Audio");
    // The boxes show what is stored now, and nothing counts as changed.
    EXPECT_EQ(fields[Box::City], "Chicago");
    // The fax was empty when loaded and untouched since, so the merged value has to be copied back
    // into the fields. Otherwise the dialog would show an empty box that differs from the record.
    EXPECT_EQ(fields[Box::Fax], "312-555-0111");
    EXPECT_FALSE(logic.IsModified(fields));
}

TEST(ManufacturerForm, AFailedSaveKeepsTheDialogOpenWithTheEntries)
{
    MemoryStore store;
    store.fail = true;
    FakePrompts prompts;
    TManufacturerForm form(store, prompts);
    form.Edit(Box::City)->setText("Chicago");
    form.OkAction()->trigger();
    // QDialog starts with the result Rejected and only accepting changes it, so this says that OK
    // did not accept after the failed save.
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_FALSE(form.isHidden() && form.result() == QDialog::Accepted);
    ASSERT_EQ(prompts.shown.size(), 1u);
    // The form turns the store's exception into an error message, unlike a missing entry, which is
    // a warning.
    EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Error);
    EXPECT_EQ(form.Edit(Box::City)->text(), "Chicago");
    // Apply stays enabled because the entry still differs from the record, so the user can try
    // again without typing.
    EXPECT_TRUE(form.ApplyAction()->isEnabled());
}

// A large font on a small screen: the dialog fits the screen, its buttons
// in sight, and the last box can be scrolled to.
TEST(ManufacturerForm, WithALargeFontTheDialogFitsTheScreenWithItsButtonsInReach)
{
    const QFont normal = QApplication::font();
    // The font belongs to the whole application. The guard puts it back even when a fatal
    // assertion leaves the test early, so later tests do not inherit a huge font.
    const auto restore = qScopeGuard([&] { QApplication::setFont(normal); });
    for (const double scale : {1.0, 1.6, 2.5, 3.0}) {
        SCOPED_TRACE(scale);
        QFont large = normal;
        // Scaled from the saved font on each pass, so the factors do not multiply with one
        // another.
        large.setPointSizeF(normal.pointSizeF() * scale);
        // Narrow letters: the test screen is as wide as it is tall, and the
        // height is what is tried here.
        large.setStretch(QFont::ExtraCondensed);
        // Set before the form is built, so that sizes worked out during construction already use
        // the large letters.
        QApplication::setFont(large);
        MemoryStore store;
        FakePrompts prompts;
        TManufacturerForm form(store, prompts);
        form.show();
        // Lets the show and layout events run; before that the geometry need not be final.
        QApplication::processEvents();
        const QRect screen = form.screen()->availableGeometry();
        // The frame is measured, not just the client area, so a title bar pushed off the screen
        // fails here too.
        EXPECT_TRUE(screen.contains(form.frameGeometry())) << form.frameGeometry().height();
        for (const char* name : {"OkButton", "CancelButton", "ApplyButton"}) {
            const auto* button = form.findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr);
            // Positions inside the form are turned into screen coordinates, since a button can lie
            // within the form and still be outside the screen.
            EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << name;
        }
        QLineEdit* last = form.Edit(Box::Website);
        // The form may do without a scroll area; the checks on the last box hold either way.
        if (auto* area = form.findChild<QScrollArea*>()) {
            area->ensureWidgetVisible(last);
            QApplication::processEvents();
        }
        // The visible region leaves out what parent widgets clip, so it is empty while the box is
        // scrolled out of sight.
        EXPECT_FALSE(last->visibleRegion().isEmpty());
        // One pixel of width but the full height: the box has to fit from top to bottom, while its
        // right end is left out of the check.
        EXPECT_TRUE(screen.contains(QRect(last->mapToGlobal(QPoint(0, 0)), QSize(1, last->height()))));
        form.close();
    }
}

// ---- against the server

class ManufacturerOnServer : public testing::Test {
protected:
    // One server process serves the whole suite, so anything a test stores can reach the next one
    // unless it is reset.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // Several tests compare the number of recorded calls with an exact value, so the count has to
    // start anew for each of them.
    void SetUp() override { uitest::hook(*server, "/_test/reset"); }

    static ServerProcess* server;
};

ServerProcess* ManufacturerOnServer::server = nullptr;

// Fills what an earlier test on the same server may have left empty, so
// that each save needs only the entries its test is about.
void completeRequired(TManufacturerForm& form)
{
    // Fills blank boxes only and leaves stored entries alone. Call it before making the edits
    // under test: called afterwards, it would refill a box that was emptied on purpose.
    for (Box box : TManufacturerLogic::RequiredOrder())
        if (form.Edit(box)->text().trimmed().isEmpty())
            form.Edit(box)->setText(box == Box::Phone ? "503-555-0199" : "Filled " + TManufacturerLogic::RequiredName(box));
}

TEST_F(ManufacturerOnServer, TheDialogShowsTheSessionManufacturer)
{
    uitest::ServerApp app(*server);
    FakePrompts prompts;
    TApplicationManufacturerStore store(*app.data);
    TManufacturerForm form(store, prompts);
    EXPECT_EQ(form.windowTitle(), "Manufacturer Details");
    EXPECT_EQ(form.Edit(Box::Manufacturer)->text(), "Northwind Audio");
    // The record being edited has to carry the session manufacturer's ID, as no box shows it and a
    // wrong one would go unnoticed on screen.
    EXPECT_EQ(form.Logic().EditedManufacturer().ManufacturerID(), app.data->GetManufacturer().ManufacturerID());
    auto* country = form.findChild<QComboBox*>("CountryComboBox");
    ASSERT_NE(country, nullptr);
    EXPECT_EQ(country->count(), 194);
    // Being editable, the box also takes a country that is not in its list.
    EXPECT_TRUE(country->isEditable());
    uitest::screenshot(form, "manufacturer");
}

TEST_F(ManufacturerOnServer, OkWithoutChangesClosesWithoutSending)
{
    uitest::ServerApp app(*server);
    FakePrompts prompts;
    TApplicationManufacturerStore store(*app.data);
    TManufacturerForm form(store, prompts);
    // Any stored number not yet in the formatted form would count as a change.
    form.ShowFields(form.Logic().LoadFields());
    EXPECT_FALSE(form.IsModified());
    EXPECT_FALSE(form.ApplyAction()->isEnabled());
    // OK with nothing changed accepts the dialog without going through the store, which the count
    // of zero calls confirms.
    form.OkAction()->trigger();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.SetManufacturer"), 0u);
}

// The session manufacturer of each demo user who may edit is complete: a
// change to an optional entry saves at once, with no required entry to type.
TEST_F(ManufacturerOnServer, TheDemoManufacturersSaveWithoutTypingARequiredEntry)
{
    const struct {
        const char* user;
        const char* password;
        const char* manufacturer;
    } users[] = {
        {"editor", ServerProcess::EditorPassword, "Northwind Audio"},
        {"admin", ServerProcess::AdminPassword, "Catalogue Central"},
    };
    for (const auto& u : users) {
        // SetUp resets the server once per test, not once per pass. Without this reset the second
        // user's count would include the first user's save.
        uitest::hook(*server, "/_test/reset");
        uitest::ServerApp app(*server, u.user, u.password);
        FakePrompts prompts;
        TApplicationManufacturerStore store(*app.data);
        TManufacturerForm form(store, prompts);
        EXPECT_EQ(form.Edit(Box::Manufacturer)->text(), u.manufacturer);
        for (Box box : TManufacturerLogic::RequiredOrder())
            EXPECT_FALSE(form.Edit(box)->text().isEmpty()) << u.user << ": " << TManufacturerLogic::RequiredName(box).toStdString();
        // An optional entry, so any message after Apply would come from a required one missing in
        // the stored record.
        form.Edit(Box::Address2)->setText("Unit 7");
        form.ApplyAction()->trigger();
        EXPECT_TRUE(prompts.shown.empty()) << u.user << ": " << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
        EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.SetManufacturer"), 1u) << u.user;
        EXPECT_EQ(app.data->GetManufacturer().Address2(), "Unit 7") << u.user;
    }
}

TEST_F(ManufacturerOnServer, ApplySavesOnTheServerAndShowsTheTidiedEntries)
{
    {
        // The inner scope ends this session before the next one starts, so what is read afterwards
        // cannot come from its cache.
        uitest::ServerApp app(*server);
        FakePrompts prompts;
        TApplicationManufacturerStore store(*app.data);
        TManufacturerForm form(store, prompts);
        // Comes first so that the edits below are the last word on their boxes.
        completeRequired(form);
        form.Edit(Box::Phone)->setText("555 123 4567");
        form.Edit(Box::City)->setText("  Portland  ");
        form.Edit(Box::Address2)->setText("");
        form.Edit(Box::Fax)->setText("");
        EXPECT_TRUE(form.ApplyAction()->isEnabled());
        form.ApplyAction()->trigger();
        EXPECT_TRUE(prompts.shown.empty());
        EXPECT_EQ(form.Edit(Box::Phone)->text(), "555-123-4567");
        EXPECT_EQ(form.Edit(Box::City)->text(), "Portland");
        // Apply is greyed again because the boxes now show the tidied values that were stored. Had
        // "  Portland  " stayed in its box, it would still differ from the record.
        EXPECT_FALSE(form.ApplyAction()->isEnabled());
        EXPECT_EQ(app.data->GetManufacturer().City(), "Portland") << "the cache took the saved record";
        EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.SetManufacturer"), 1u);
    }
    // A new session reads what was stored.
    uitest::ServerApp again(*server);
    const zrProductManufacturer& stored = again.data->GetManufacturer();
    EXPECT_EQ(stored.Phone(), "555-123-4567");
    EXPECT_EQ(stored.City(), "Portland");
    EXPECT_EQ(stored.Fax(), "");
    EXPECT_EQ(stored.Manufacturer(), "Northwind Audio");
}

TEST_F(ManufacturerOnServer, AMissingCityIsReportedAndFocusedAndNothingIsSent)
{
    uitest::ServerApp app(*server);
    FakePrompts prompts;
    TApplicationManufacturerStore store(*app.data);
    TManufacturerForm form(store, prompts);
    completeRequired(form);
    form.show();
    // Emptied after completeRequired, which would otherwise fill the city again.
    form.Edit(Box::City)->clear();
    form.ApplyAction()->trigger();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, "Please specify a valid city.");
    // Asks the form for its own focus child, which is set even when the window is not the active
    // one on the desktop.
    EXPECT_EQ(form.focusWidget(), form.Edit(Box::City));
    EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.SetManufacturer"), 0u);
    form.hide();
}

// Cancel drops only what was typed since the last Apply: "OR" was saved and stays, "WA" is lost.
// Rejected therefore does not tell a caller that nothing was stored.
TEST_F(ManufacturerOnServer, CancelKeepsWhatApplySaved)
{
    uitest::ServerApp app(*server);
    FakePrompts prompts;
    TApplicationManufacturerStore store(*app.data);
    TManufacturerForm form(store, prompts);
    completeRequired(form);
    form.Edit(Box::State)->setText("OR");
    form.ApplyAction()->trigger();
    form.Edit(Box::State)->setText("WA");
    form.findChild<QPushButton*>("CancelButton")->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    uitest::ServerApp again(*server);
    // The State box edits the record's Region field.
    EXPECT_EQ(again.data->GetManufacturer().Region(), "OR");
}

// After a switch to another manufacturer the dialog shows that one, and
// Apply stores it there: the company's own record stays as it was.
TEST_F(ManufacturerOnServer, AfterAManufacturerSwitchApplyStoresTheSwitchedOne)
{
    // Returns a pointer into the list held by the given data, so it must not be used after that
    // session has ended; the second session looks it up again. The result is null when the name is
    // not found.
    const auto kestrelOf = [](TApplicationData& data) -> const zrProductManufacturer2* {
        for (const zrProductManufacturer2* m : data.GetAllManufacturers())
            if (m && m->Manufacturer() == "Kestrel Electronics")
                return m;
        return nullptr;
    };
    std::string ownAddress;
    {
        uitest::ServerApp app(*server, "admin", ServerProcess::AdminPassword);
        // Read before the switch, while GetManufacturer() still gives the user's own record, and
        // kept outside the scope for comparison with the next session.
        ownAddress = app.data->GetManufacturer().Address2();
        const zrProductManufacturer2* kestrel = kestrelOf(*app.data);
        ASSERT_NE(kestrel, nullptr);
        app.data->SelectManufacturer(*kestrel);
        FakePrompts prompts;
        TApplicationManufacturerStore store(*app.data);
        TManufacturerForm form(store, prompts);
        EXPECT_EQ(form.Edit(Box::Manufacturer)->text(), "Kestrel Electronics");
        completeRequired(form);
        form.Edit(Box::Address2)->setText("Dock 9");
        form.ApplyAction()->trigger();
        EXPECT_TRUE(prompts.shown.empty()) << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
        EXPECT_EQ(uitest::count(uitest::calls(*server), "zrProductServices.SetManufacturer"), 1u);
    }
    uitest::ServerApp again(*server, "admin", ServerProcess::AdminPassword);
    // The switch lasts for one session only: a new login starts with the user's own manufacturer
    // again.
    EXPECT_EQ(again.data->GetManufacturer().Manufacturer(), "Catalogue Central");
    EXPECT_EQ(again.data->GetManufacturer().Address2(), ownAddress);
    const zrProductManufacturer2* kestrel = kestrelOf(*again.data);
    ASSERT_NE(kestrel, nullptr);
    EXPECT_EQ(kestrel->Address2(), "Dock 9");
}

// Two editors of the same manufacturer: the later save keeps what the
// earlier one stored, also when its dialog was opened before that save.
TEST_F(ManufacturerOnServer, ASaveKeepsWhatAnotherEditorStoredMeanwhile)
{
    uitest::ServerApp mine(*server);
    mine.data->GetManufacturer(); // cached at login, as the main window does
    {
        uitest::ServerApp other(*server);
        zrProductManufacturer changed;
        // The whole record is copied before one field is changed, because SetManufacturer is
        // handed a complete record, not a single field.
        changed.Assign(&other.data->GetManufacturer());
        changed.setCity("Salem");
        other.data->SetManufacturer(changed);
    }
    FakePrompts prompts;
    TApplicationManufacturerStore store(*mine.data);
    TManufacturerForm form(store, prompts);
    // This session cached the record before the other one saved, so seeing the new city means that
    // opening the dialog reads past the cache.
    EXPECT_EQ(form.Edit(Box::City)->text(), "Salem") << "the dialog shows what is stored now";
    {
        uitest::ServerApp other(*server);
        zrProductManufacturer changed;
        changed.Assign(&other.data->GetManufacturer());
        // This second foreign save falls between opening the dialog and Apply, so only a fresh
        // read at the time of saving can preserve it.
        changed.setPostalCode("97301");
        other.data->SetManufacturer(changed);
    }
    completeRequired(form);
    form.Edit(Box::Phone)->setText("503-555-0199");
    form.ApplyAction()->trigger();
    EXPECT_TRUE(prompts.shown.empty()) << (prompts.shown.empty() ? "" : prompts.shown[0].text.toStdString());
    // The box still held the old postal code when Apply was pressed; the merged value was put into
    // it afterwards.
    EXPECT_EQ(form.Edit(Box::PostalCode)->text(), "97301");

    uitest::ServerApp again(*server);
    const zrProductManufacturer& stored = again.data->GetManufacturer();
    EXPECT_EQ(stored.City(), "Salem");
    EXPECT_EQ(stored.PostalCode(), "97301");
    EXPECT_EQ(stored.Phone(), "503-555-0199");
    EXPECT_EQ(mine.data->GetManufacturer().PostalCode(), "97301") << "the cache holds what was stored";
}
