// The options dialog on a settings store of its own, and the about box.
#include "UiTestSupport.h"

#include "dialogs/AboutForm.h"
#include "dialogs/DialogLook.h"
#include "dialogs/SystemInfoForm.h"
#include "dialogs/OptionsForm.h"

#include "controls/ImageEx.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

using uitest::FakePrompts;

namespace {

const QString BarTitle = "Advanced Tool Bar Options (Enabled)";
// Compared character by character, including the two blanks between the sentences.
const QString BarDescription = "Click to disable advanced tool bar functionality.  This includes moving, closing, and "
                               "customizing the contents of the application's tool bars and menus.";

// Gives each test an empty settings file in a temporary folder, so no test sees the user's real
// settings or those of another test.
struct OptionsFixture : testing::Test {
    OptionsFixture()
    {
        settings = std::make_unique<TqlbSettings>();
        settings->SetRootKey(dir.filePath("registry.ini"));
        settings->SetKeyPath("Software\\Test\\");
    }
    // Saves and reads the store again, as the next start would.
    void restart()
    {
        // Saving comes before the object is replaced, as the new one knows only what is in the
        // file. The root and key path must match those of the constructor, or it would look in a
        // different place.
        settings->Save();
        settings = std::make_unique<TqlbSettings>();
        settings->SetRootKey(dir.filePath("registry.ini"));
        settings->SetKeyPath("Software\\Test\\");
    }
    // Declared before `settings`, so it is destroyed after it: the folder still exists while the
    // settings object is being torn down.
    QTemporaryDir dir;
    std::unique_ptr<TqlbSettings> settings;
    FakePrompts prompts;
};

} // namespace

TEST(OptionTexts, TurnBetweenEnabledAndDisabled)
{
    // The last row asks for the state the title already shows, so the text has to come back
    // unchanged.
    const struct {
        QString from;
        bool on;
        QString to;
    } titles[] = {
        {"Advanced Tool Bar Options (Enabled)", false, "Advanced Tool Bar Options (Disabled)"},
        {"Advanced Tool Bar Options (Disabled)", true, "Advanced Tool Bar Options (Enabled)"},
        {"Advanced Tool Bar Options (Enabled)", true, "Advanced Tool Bar Options (Enabled)"},
    };
    for (const auto& c : titles)
        EXPECT_EQ(TOptionsLogic::TitleFor(c.from, c.on), c.to) << c.from.toStdString();
    // Turning the option off changes the offer from "disable" to "enable", since the text tells
    // what a click will do. Turning it on again must restore the original exactly, or the wording
    // would drift with repeated clicks.
    const QString off = TOptionsLogic::DescriptionFor(BarDescription, false);
    EXPECT_TRUE(off.startsWith("Click to enable advanced tool bar functionality.")) << off.toStdString();
    EXPECT_EQ(TOptionsLogic::DescriptionFor(off, true), BarDescription);
}

TEST_F(OptionsFixture, ClickingAnOptionTurnsItAndItsTexts)
{
    // Written before the form is built, which takes its starting state from the settings.
    settings::Write(*settings, settings::AdvancedBars, true);
    TOptionsForm form(*settings, prompts);
    EXPECT_EQ(form.windowTitle(), "Application Options");
    QLabel* title = form.OptionTitle(TOptionKind::ToolBars);
    QLabel* description = form.OptionDescription(TOptionKind::ToolBars);
    EXPECT_EQ(title->text(), BarTitle);
    EXPECT_EQ(form.OptionImage(TOptionKind::ToolBars)->ImageIndex(), optionpictures::BarsOn);
    EXPECT_FALSE(form.ApplyAction()->isEnabled());

    form.show();
    // The description and the picture are clicked in turn: either one toggles the option and
    // updates title, description and picture together.
    QTest::mouseClick(description, Qt::LeftButton);
    EXPECT_EQ(title->text(), "Advanced Tool Bar Options (Disabled)");
    EXPECT_TRUE(description->text().startsWith("Click to enable"));
    EXPECT_EQ(form.OptionImage(TOptionKind::ToolBars)->ImageIndex(), optionpictures::BarsOff);
    EXPECT_TRUE(form.ApplyAction()->isEnabled());

    QTest::mouseClick(form.OptionImage(TOptionKind::ToolBars), Qt::LeftButton);
    EXPECT_EQ(title->text(), BarTitle);
    EXPECT_EQ(description->text(), BarDescription);
    // Two clicks lead back to the stored state, so Apply is greyed again. It depends on the
    // difference from the settings, not on whether something was clicked.
    EXPECT_FALSE(form.ApplyAction()->isEnabled());
    form.hide();
}

// Nothing is written to the settings first, so this also fixes the defaults: tool bar and grid
// options are off in an empty store.
TEST_F(OptionsFixture, OptionsThatAreOffShowTheirOffTexts)
{
    TOptionsForm form(*settings, prompts);
    EXPECT_EQ(form.OptionTitle(TOptionKind::ToolBars)->text(), "Advanced Tool Bar Options (Disabled)");
    EXPECT_EQ(form.OptionTitle(TOptionKind::Grids)->text(), "Advanced Data Grid Options (Disabled)");
    EXPECT_EQ(form.OptionImage(TOptionKind::Grids)->ImageIndex(), optionpictures::GridsOff);
    // The picture for restoring defaults is greyed only once the choice is made; here it can still
    // be chosen.
    EXPECT_TRUE(form.OptionImage(TOptionKind::Defaults)->isEnabled());
    uitest::screenshot(form, "options");
}

TEST_F(OptionsFixture, OkStoresTheOptionsAndCancelForgetsThem)
{
    {
        TOptionsForm form(*settings, prompts);
        // Toggles both options without OK or Apply. The form holds them itself until then, so
        // Cancel has nothing to undo in the settings.
        form.BarImageClick();
        form.GridImageClick();
        form.findChild<QPushButton*>("CancelButton")->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(settings::Read(*settings, settings::AdvancedBars));
    {
        TOptionsForm form(*settings, prompts);
        // Only the grid option is toggled, so the check after the restart can tell the two apart:
        // one is stored as on, the other stays off.
        form.GridImageClick();
        form.OkAction()->trigger();
        EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    restart();
    EXPECT_FALSE(settings::Read(*settings, settings::AdvancedBars));
    EXPECT_TRUE(settings::Read(*settings, settings::AdvancedGrids));
    EXPECT_TRUE(prompts.shown.empty());
}

// Unlike the other two options this one works in one direction only: once chosen, it is greyed and
// cannot be taken back by a click. The notice about restarting belongs to the moment the choice is
// stored.
TEST_F(OptionsFixture, TheDefaultsNoticeShowsOnceAndTheChoiceStaysGreyed)
{
    {
        TOptionsForm form(*settings, prompts);
        form.show();
        QTest::mouseClick(form.OptionTitle(TOptionKind::Defaults), Qt::LeftButton);
        EXPECT_FALSE(form.OptionImage(TOptionKind::Defaults)->isEnabled());
        EXPECT_FALSE(form.OptionDescription(TOptionKind::Defaults)->isEnabled());
        EXPECT_TRUE(form.ApplyAction()->isEnabled());
        // Chosen is chosen: another click changes nothing.
        QTest::mouseClick(form.OptionDescription(TOptionKind::Defaults), Qt::LeftButton);
        EXPECT_FALSE(form.OptionImage(TOptionKind::Defaults)->isEnabled());
        form.OkAction()->trigger();
        form.hide();
    }
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, TMessageKind::Information);
    EXPECT_EQ(prompts.shown[0].text, TOptionsLogic::RestartNotice);
    restart();
    // The request has to survive in the file, since it is meant for the next start of the program.
    EXPECT_TRUE(settings::Read(*settings, settings::RestoreDefaults));
    {
        TOptionsForm form(*settings, prompts);
        EXPECT_FALSE(form.OptionImage(TOptionKind::Defaults)->isEnabled());
        // The choice was already stored when this form opened, so it is no change, and OK has
        // nothing to announce.
        EXPECT_FALSE(form.ApplyAction()->isEnabled());
        form.OkAction()->trigger();
    }
    EXPECT_EQ(prompts.shown.size(), 1u) << "no second notice";
}

// ---- about box

TEST(AboutBox, LabelsCarryNameVersionCopyrightAndMemory)
{
    TAboutForm form;
    form.FillLabels(2031, "4.1.2 (Build 9)", "16,384,000 KB");
    EXPECT_EQ(form.windowTitle(), "About Corvantis (Draftwell Edition)");
    EXPECT_EQ(form.Label("ProductLabel")->text(), "Corvantis (Draftwell Edition)");
    EXPECT_EQ(form.Label("VersionLabel")->text(), "Version 4.1.2 (Build 9)");
    // The running system is named, not a system it may not be.
    EXPECT_EQ(form.Label("MemoryLabel")->text(),
              "Physical memory available to " + about::SystemName() + ": 16,384,000 KB");
#ifdef Q_OS_LINUX
    EXPECT_EQ(about::SystemName(), "Linux");
#endif
    EXPECT_EQ(form.Label("CopyrightLabel")->text(),
              QString::fromUtf8("Copyright \u00A9 2006-2031 Quarnel, Inc.  All rights reserved."));
    // Without arguments the labels take the real values, which vary by machine and day, so only
    // their fixed parts and the current year are checked.
    form.FillLabels();
    EXPECT_TRUE(form.Label("VersionLabel")->text().startsWith("Version "));
    EXPECT_TRUE(form.Label("CopyrightLabel")->text().contains(QString::number(QDate::currentDate().year())));
    uitest::screenshot(form, "about");
}

TEST(AboutBox, LinksAndButtonsDoWhatTheySay)
{
    TAboutForm form;
    // Record what would have been opened or shown, so no browser, mail program or further dialog
    // starts during the test.
    std::vector<QUrl> opened;
    std::vector<QWidget*> shown;
    form.SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    form.SetSystemInfoShower([&](QWidget* parent) {
        // Checked inside the callback because the order matters: the box has to be gone by the
        // time the system information is shown, not merely at the end.
        EXPECT_FALSE(form.isVisible()) << "the box closed first";
        shown.push_back(parent);
    });
    form.SetMakerAddresses("https://support.example/", "desk@support.example");
    form.show();
    QTest::mouseClick(form.Label("WebsiteLabel"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://support.example/"));

    // Without the main window's command the help desk gets a mail.
    form.findChild<QPushButton*>("Button3")->click();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].scheme(), "mailto");

    QAction support;
    int supportRuns = 0;
    QObject::connect(&support, &QAction::triggered, [&] { ++supportRuns; });
    form.SetSupportAction(&support);
    QTest::mouseClick(form.Label("EmailLabel"), Qt::LeftButton);
    form.findChild<QPushButton*>("Button3")->click();
    // One run from the label and one from the button: with an enabled command both use it, no
    // further address is opened, and the box stays on screen.
    EXPECT_EQ(supportRuns, 2);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(opened.size(), 2u);

    // With no support address installed the command is off: the mail goes
    // to the address the box shows instead of nowhere.
    support.setEnabled(false);
    QTest::mouseClick(form.Label("EmailLabel"), Qt::LeftButton);
    form.findChild<QPushButton*>("Button3")->click();
    EXPECT_EQ(supportRuns, 2);
    // Two earlier openings plus one mail from the label and one from the button. A disabled
    // command would do nothing when triggered, so the box has to look at its state first.
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[2], QUrl("mailto:desk@support.example"));
    EXPECT_EQ(opened[3], QUrl("mailto:desk@support.example"));

    form.findChild<QPushButton*>("Button2")->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
}

TEST(AboutBox, TheWebsiteLabelOpensWebPagesOnly)
{
    const struct {
        const char* website;
        const char* opened; // empty: nothing is opened
    } cases[] = {
        {"www.support.example", "http://www.support.example"},
        {"http://support.example/help", "http://support.example/help"},
        {"/usr/bin/xterm", ""},
        {"file:///etc/passwd", ""},
        {"ftp://support.example/setup.run", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& c : cases) {
        TAboutForm form;
        std::vector<QUrl> opened;
        form.SetUrlOpener([&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        form.SetMakerAddresses(QString::fromLatin1(c.website), "desk@support.example");
        form.show();
        QTest::mouseClick(form.Label("WebsiteLabel"), Qt::LeftButton);
        // Tests the first character: an empty expected string ends there and stands for nothing
        // opened.
        if (*c.opened) {
            ASSERT_EQ(opened.size(), 1u) << c.website;
            EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(c.opened))) << c.website;
        } else {
            EXPECT_TRUE(opened.empty()) << c.website;
        }
    }
}

TEST(AboutBox, SystemInformationNamesTheSystemAndCopiesItsFacts)
{
    const std::vector<TSystemFact> facts = CollectSystemFacts(nullptr);
    QStringList names;
    for (const TSystemFact& fact : facts) {
        names << fact.Name;
        // A fact that could not be found out must not be listed with a blank value.
        EXPECT_FALSE(fact.Value.trimmed().isEmpty()) << fact.Name.toStdString();
    }
    for (const char* wanted : {"Operating System", "Version", "Kernel", "Processor", "Physical Memory", "Qt Version",
                               "Program Folder", "Common Files Folder"})
        EXPECT_TRUE(names.contains(wanted)) << wanted;
    // `names` was filled in the order of `facts`, so a position in one is valid in the other.
    EXPECT_EQ(facts[size_t(names.indexOf("Qt Version"))].Value, qVersion());

    // Made-up facts give the form a known content, independent of the machine the test runs on.
    TSystemInfoForm form({{"Operating System", "Debian GNU/Linux 12"}, {"Physical Memory", "1 KB"}});
    EXPECT_EQ(form.windowTitle(), "System Information");
    EXPECT_EQ(form.List()->topLevelItemCount(), 2);
    // Cleared first, so that text left over from earlier cannot be taken for the button's work.
    QGuiApplication::clipboard()->clear();
    form.findChild<QPushButton*>("CopyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Operating System: Debian GNU/Linux 12\nPhysical Memory: 1 KB\n");
    uitest::screenshot(form, "system-info");
}

// Centring on the screen: a window larger than the screen keeps its top left
// corner on it; along a side where it fits it is centred.
TEST(DialogPlace, CentredOnTheScreenWithTheTopLeftCornerOnIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The sizes come from the actual screen, so each row is too large or small enough in the
    // intended direction whatever the resolution. The mixed rows show that the two directions are
    // decided separately.
    const struct {
        const char* name;
        QSize size;
        bool fitsAcross;
        bool fitsDown;
    } rows[] = {
        {"smaller", {300, 200}, true, true},
        {"wider", {area.width() + 40, 200}, false, true},
        {"taller", {300, area.height() + 60}, true, false},
        {"both", area.size() + QSize(20, 20), false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        // A fixed size keeps the window from being shrunk to the screen, which would turn the
        // oversized rows into fitting ones.
        window.setFixedSize(row.size);
        dialoglook::CenterOnScreen(window);
        const QRect frame = window.frameGeometry();
        // One pixel of tolerance covers rounding: an odd remainder such as 725 cannot be halved
        // evenly and leaves 362 on one side and 363 on the other.
        if (row.fitsAcross)
            EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
        else
            EXPECT_EQ(frame.left(), area.left());
        if (row.fitsDown)
            EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
        else
            EXPECT_EQ(frame.top(), area.top());
    }
}
