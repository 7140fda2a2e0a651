/*
 * Runs a printing system through start and stop cycles on one temporary registry file and data
 * folder, and checks what a later run finds of an earlier one. The fixture's Start builds settings
 * and printing system and initializes them; its Stop finalizes and destroys them, and that is when
 * the settings reach the registry file. Tests that look at the registry or the style file
 * directly, or plant another revision there, therefore mostly do so between a Stop and the next
 * Start. Modal dialogs are answered by a callback that must be queued before the call that opens
 * the dialog.
 */
#include "FullDisk.h"

#include "appdata/PrintingReportLink.h"
#include "appdata/PrintingSystem.h"

#include "settings/Settings.h"
#include "util/RegistryHelpers.h"
#include "util/RegistryStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace appdata;

namespace {

const QString OtherRevision = "{00000000-1111-2222-3333-444444444444}";
const QString Notice = "Your printer settings have been reset to reflect newly added or changed print styles.";

// With std::string, gtest prints a mismatch as readable text.
std::string text(const QString& s)
{
    return s.toStdString();
}

// Acts on the modal dialog of the given kind once its event loop runs. The
// action must close it; a missing dialog fails the test.
template <typename Dialog>
void whenShown(std::function<void(Dialog&)> act)
{
    // The zero timer fires when an event loop next runs, which is inside the dialog's own modal
    // loop. The action is copied into the timer's lambda because this function has returned by
    // then. What the action itself captures by reference must stay alive until the dialog call
    // returns.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "the expected dialog is not showing";
            // Closing whatever else is modal lets its loop end, so that the test reports a failure
            // instead of hanging.
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        act(*dialog);
    });
}

// Each Start ... Stop is one run of the program on the same registry file
// and data folder.
class PrintingRuns : public testing::Test {
protected:
    // The order matters: the settings need their file and key path before the printing system is
    // built on them, and the notice handler must be in place before InitializePrinting, which is
    // where a reset is announced.
    void Start()
    {
        settings = std::make_unique<TqlbSettings>();
        settings->SetRootKey(RegistryFile());
        settings->SetKeyPath(ProgramRegistryKey());
        printing = std::make_unique<TPrintingSystem>(*settings, DataFolder());
        printing->OnNotice = [this](const QString& t) { notices.push_back(t); };
        printing->InitializePrinting();
    }
    void Stop()
    {
        // The printing system was built on a reference to the settings, so it is finalized and
        // destroyed before they are.
        printing->FinalizePrinting();
        printing.reset();
        settings.reset(); // writes the settings, the revision among them
    }

    QString RegistryFile() const { return dir.filePath("registry.ini"); }
    // The trailing slash is part of the value, since paths are built by plain joining: "data/" +
    // "Printing/PrintStyles.dat".
    QString DataFolder() const { return dir.filePath("data") + "/"; }
    QString StylesFile() const { return DataFolder() + "Printing/PrintStyles.dat"; }

    // Call this between Stop and Start. A revision stored during a run is overwritten when that
    // run's settings are written at Stop.
    void StoreRevision(const QString& revision) const
    {
        RegistryStore reg(RegistryFile());
        ASSERT_TRUE(reg.openKey(ProgramRegistryKey(), true));
        reg.writeString("PrinterRevision", revision);
    }
    QString StoredRevision() const
    {
        RegistryStore reg(RegistryFile());
        return reg.openKey(ProgramRegistryKey(), false) ? RegReadString(reg, "PrinterRevision", "<none>") : "<no key>";
    }

    // Declared first and so destroyed last: if a test leaves early without Stop, the settings
    // still have their folder when they are destroyed, and the printing system still goes before
    // the settings.
    QTemporaryDir dir;
    std::unique_ptr<TqlbSettings> settings;
    std::unique_ptr<TPrintingSystem> printing;
    std::vector<QString> notices;
};

// The look that a run of the current revision applies to the default style. A fresh TPrinterPage
// does not have it, which is how the tests tell a reset run from a normal one.
void expectDefaultLook(const TPrinterPage& page)
{
    EXPECT_EQ(text(page.PageHeader.FontName), "Arial");
    EXPECT_EQ(text(page.PageFooter.FontName), "Arial");
    EXPECT_EQ(page.PageFooter.Center, (TPageTitle{"[Page # of Pages #]", TitleAlignment::Bottom}));
    EXPECT_EQ(page.PageFooter.Left.VerticalAlignment, TitleAlignment::Top);
    EXPECT_EQ(page.PageFooter.Right, (TPageTitle{"[Date Printed]", TitleAlignment::Bottom}));
    EXPECT_EQ(page.MarginBottom, 500);
}

} // namespace

// With an empty registry there is no stored revision, and an empty revision counts as the current
// one, so no notice is due.
TEST_F(PrintingRuns, FirstStartAppliesTheDefaultLookQuietly)
{
    Start();
    EXPECT_TRUE(notices.empty());
    expectDefaultLook(printing->DefaultPrintStyle().PrinterPage);
    EXPECT_EQ(printing->PrintStyleManager.CurrentStyle(), &printing->DefaultPrintStyle());
    EXPECT_EQ(text(printing->PrintEngine.RegistryPath), text(ProgramRegistryKey() + "Printing\\Engine\\"));
    EXPECT_TRUE(QFileInfo(DataFolder() + "Printing").isDir());
    // The start creates the folder, but the style file is first written at shutdown.
    EXPECT_FALSE(QFile::exists(StylesFile()));
    Stop();
    EXPECT_TRUE(QFile::exists(StylesFile()));
    EXPECT_EQ(text(StoredRevision()), text(TPrintingSystem::CurrentRevision));
}

TEST_F(PrintingRuns, AnotherRevisionIsAnnouncedNotLoadedAndOverwrittenAtShutdown)
{
    // A run of the current layout leaves settings that must not come back.
    Start();
    // Both values differ from their defaults, so either one coming back in the next run would show
    // that old settings were loaded.
    printing->ComponentPrinter.PrinterName = "Office Laser";
    printing->DefaultPrintStyle().PrinterPage.Landscape = true;
    Stop();
    // Done after Stop, because Stop has just written the current revision.
    StoreRevision(OtherRevision);

    Start();
    EXPECT_EQ(notices, std::vector<QString>{Notice});
    const TPrinterPage& page = printing->DefaultPrintStyle().PrinterPage;
    EXPECT_EQ(page, TPrinterPage()); // the designed style: no Arial, no page numbers
    EXPECT_TRUE(printing->ComponentPrinter.PrinterName.isEmpty());
    // The engine gets its registry path in a normal start; in a reset run it stays empty.
    EXPECT_TRUE(printing->PrintEngine.RegistryPath.isEmpty());
    Stop();
    // Storing the current revision at shutdown is what keeps the next start from announcing the
    // reset again.
    EXPECT_EQ(text(StoredRevision()), text(TPrintingSystem::CurrentRevision));

    // The next runs are back to the default look: the page numbers and the
    // print date are not lost for good because one run had reset them.
    for (int run = 0; run < 2; ++run) {
        // Run 0 reads what the reset run left behind, run 1 what a normal run saved after it.
        SCOPED_TRACE(run);
        notices.clear();
        Start();
        EXPECT_TRUE(notices.empty());
        EXPECT_FALSE(printing->DefaultPrintStyle().PrinterPage.Landscape);
        expectDefaultLook(printing->DefaultPrintStyle().PrinterPage);
        Stop();
    }
}

// An empty revision, as on a first start, passes as current. The text is otherwise compared whole
// apart from case, so the last entry, which has no braces, counts as another revision.
TEST_F(PrintingRuns, RevisionIsComparedWithoutLetterCase)
{
    const struct {
        QString stored;
        bool current;
    } cases[] = {
        {"", true},
        {TPrintingSystem::CurrentRevision, true},
        {TPrintingSystem::CurrentRevision.toLower(), true},
        {OtherRevision, false},
        {"C823A1EA-55C1-42F7-9861-7F3ABFC85D43", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.stored));
        EXPECT_EQ(TPrintingSystem::IsCurrentRevision(c.stored), c.current);
    }
    // The same rule through a complete start: a lower-case revision in the registry must not cause
    // a reset.
    StoreRevision(TPrintingSystem::CurrentRevision.toLower());
    Start();
    EXPECT_TRUE(notices.empty());
    expectDefaultLook(printing->DefaultPrintStyle().PrinterPage);
    Stop();
}

TEST_F(PrintingRuns, SettingsSurviveARestartUnderTheirKeys)
{
    Start();
    printing->ComponentPrinter.PrinterName = "Office Laser";
    printing->ComponentPrinter.OutputFolder = "/srv/reports";
    printing->PrintExplorer.RootPath = "/srv/saved";
    TPrinterPage& page = printing->DefaultPrintStyle().PrinterPage;
    page.PaperCode = 9;
    page.PaperWidth = 8268;
    page.PaperHeight = 11693;
    page.PageHeader.Center = {"Catalogue", TitleAlignment::Center};
    // A copy, because page refers into the printing system that Stop destroys.
    const TPrinterPage saved = page;
    Stop();

    // Read after Stop, when the settings have been written. Checking the raw keys pins their names
    // and places, which a mere save and load would not notice changing.
    RegistryStore reg(RegistryFile());
    ASSERT_TRUE(reg.openKey(ProgramRegistryKey() + "Printing\\Printer\\", false));
    EXPECT_EQ(text(reg.readString("PrinterName")), "Office Laser");
    ASSERT_TRUE(reg.openKey(ProgramRegistryKey() + "Printing\\Explorer\\Explorers\\PrintExplorer\\", false));
    EXPECT_EQ(text(reg.readString("RootPath")), "/srv/saved");
    reg.closeKey();

    Start();
    EXPECT_EQ(text(printing->ComponentPrinter.PrinterName), "Office Laser");
    EXPECT_EQ(text(printing->ComponentPrinter.OutputFolder), "/srv/reports");
    EXPECT_EQ(text(printing->PrintExplorer.RootPath), "/srv/saved");
    EXPECT_EQ(printing->DefaultPrintStyle().PrinterPage, saved);
    Stop();
}

TEST_F(PrintingRuns, DamagedOrMissingStyleFileLoadsNothing)
{
    Start();
    // A run without any changes is enough to produce a valid style file to work from.
    Stop();
    QFile saved(StylesFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QByteArray changed = saved.readAll();
    saved.close();
    // Makes sure that the replacement below finds its text. With 900 in the file, a load that
    // should have been refused would fail expectDefaultLook, which wants 500.
    ASSERT_TRUE(changed.contains("\"MarginBottom\": 500"));
    changed.replace("\"MarginBottom\": 500", "\"MarginBottom\": 900");
    // A style file far larger than styles take is not read at all.
    const QByteArray huge = changed + QByteArray(2 << 20, ' ');
    // The contents fail for different reasons: no JSON at all, an unknown format number, and sheer
    // size. The last is a good file followed by 2 << 20 = 2097152 spaces, which JSON permits, so
    // nothing but its length can rule it out.
    for (const QByteArray& content : {QByteArray("{ not json"), QByteArray("{\"Format\": 99, \"Styles\": []}"), huge}) {
        SCOPED_TRACE(content.left(40).toStdString());
        QFile file(StylesFile());
        // Truncating matters because the Stop of the previous round has written a complete style
        // file again.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        Start();
        expectDefaultLook(printing->DefaultPrintStyle().PrinterPage);
        Stop();
    }
    QFile::remove(StylesFile());
    Start();
    expectDefaultLook(printing->DefaultPrintStyle().PrinterPage);
    Stop();
}

TEST_F(PrintingRuns, StylesThatCannotBeWrittenRaiseAndLeaveTheLastFile)
{
    Start();
    Stop();
    QFile file(StylesFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    file.close();

    Start();
    // Makes the styles in memory differ from the stored ones, so that a partly or fully replaced
    // file would show in the comparison below.
    printing->DefaultPrintStyle().PrinterPage.MarginBottom = 900;
    {
        // The block limits the full disk to the one save that must throw. Stop saves the styles
        // again later, outside it.
        FullDisk full(100);
        EXPECT_THROW(printing->PrintStyleManager.SaveToFile(StylesFile()), PrintingError);
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old file must survive byte for byte, so a failed save may not have cut it short.
    EXPECT_EQ(file.readAll(), stored);
    file.close();
    Stop();
}

TEST_F(PrintingRuns, ShutdownWithoutStartKeepsTheSavedSettings)
{
    Start();
    printing->ComponentPrinter.PrinterName = "Office Laser";
    Stop();

    // A start abandoned at the connection check never loaded anything.
    settings = std::make_unique<TqlbSettings>();
    settings->SetRootKey(RegistryFile());
    settings->SetKeyPath(ProgramRegistryKey());
    // The same steps as Start but without InitializePrinting, so the printer name here is still
    // empty.
    printing = std::make_unique<TPrintingSystem>(*settings, DataFolder());
    EXPECT_FALSE(printing->Initialized());
    // Finalizing in this state must not write that empty name over "Office Laser".
    Stop();

    Start();
    EXPECT_EQ(text(printing->ComponentPrinter.PrinterName), "Office Laser");
    Stop();
}

TEST_F(PrintingRuns, LinkSettingsAreKeptPerLinkAndIgnoredUnderAnotherRevision)
{
    Start();
    {
        // This link is gone before the settings are read back, so the values below can come from
        // the store alone.
        TReportLink link("ReportLink");
        link.PrinterPage.Landscape = true;
        link.PrinterPage.MarginLeft = 250;
        printing->SaveReportLinkSettings(link);
    }
    RegistryStore reg(RegistryFile());
    // Checked while the run is still going: link settings reach the registry file with the save
    // itself, not at Stop.
    EXPECT_TRUE(reg.keyExists(ProgramRegistryKey() + "Printing\\Links\\ReportLink\\"));

    // Settings are found by the link's name. A link with an unknown name keeps its default page.
    TReportLink same("ReportLink"), other("OtherLink");
    printing->LoadReportLinkSettings(same);
    printing->LoadReportLinkSettings(other);
    EXPECT_TRUE(same.PrinterPage.Landscape);
    EXPECT_EQ(same.PrinterPage.MarginLeft, 250);
    EXPECT_EQ(other.PrinterPage, TPrinterPage());
    Stop();

    StoreRevision(OtherRevision);
    Start();
    // The entry for this name is still the one saved above; the foreign revision is what keeps it
    // from being loaded.
    TReportLink stale("ReportLink");
    printing->LoadReportLinkSettings(stale);
    EXPECT_EQ(stale.PrinterPage, TPrinterPage());
    Stop();
}

TEST_F(PrintingRuns, PreparedLinkGetsTheCommonLook)
{
    Start();
    TComponentPrinter elsewhere;
    TReportLink link("ReportLink");
    // The link starts out on another printer to show that preparing it moves it, so that it is
    // listed by one printer at a time.
    elsewhere.AddLink(link);
    // Set against the expected result, so the check below proves that preparing turns it on.
    link.AutoWidth = false;
    const QDateTime before = QDateTime::currentDateTime();
    printing->PrepareReportLink(link);

    EXPECT_EQ(link.ComponentPrinter(), &printing->ComponentPrinter);
    EXPECT_TRUE(elsewhere.Links().empty());
    EXPECT_EQ(printing->ComponentPrinter.Links(), std::vector<TReportLink*>{&link});
    EXPECT_EQ(text(link.ReportTitleFont.family()), "Arial");
    EXPECT_EQ(link.ReportTitleFont.pointSize(), 14);
    EXPECT_TRUE(link.ReportTitleFont.bold());
    EXPECT_GE(link.Document.CreationDate, before);
    EXPECT_EQ(link.StyleManager, &printing->PrintStyleManager);
    EXPECT_TRUE(link.SuppressBackgroundBitmaps);
    EXPECT_EQ(text(link.Font.family()), "Arial");
    EXPECT_TRUE(link.AutoWidth);
    // The link prints the style's header and footer on its own paper.
    EXPECT_EQ(link.RealPrinterPage().PageFooter, printing->DefaultPrintStyle().PrinterPage.PageFooter);
    Stop();
    // The link outlives the printing system and its printer, and must not be left pointing at the
    // destroyed one.
    EXPECT_EQ(link.ComponentPrinter(), nullptr);
}

TEST_F(PrintingRuns, PageSetUpChosenInAPreviewIsKeptForTheNextPreview)
{
    QStandardItemModel model(3, 2);
    model.setHorizontalHeaderLabels({"Part Number", "Category"});
    for (int r = 0; r < 3; ++r)
        model.setItem(r, 0, new QStandardItem(QString("P-%1").arg(r)));

    Start();
    QPageLayout seen;
    int painted = 0;
    {
        TReportLink link("ReportLink");
        link.SetModel(&model);
        link.ReportTitle = "All Products";
        // Queued before PreviewReportLink, which blocks until the dialog closes. The captured
        // locals are all still in scope then.
        whenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog& dialog) {
            // Taken before the changes below, so it shows the page set-up that the link brought
            // into the preview.
            seen = dialog.printer()->pageLayout();
            // What the page set-up of the preview does to its printer.
            dialog.printer()->setPageOrientation(QPageLayout::Landscape);
            dialog.printer()->setPageMargins(QMarginsF(1, 0.75, 1, 0.75), QPageLayout::Inch);
            painted = link.PageCount(*dialog.printer());
            dialog.accept();
        });
        // On return the printer's set-up has been carried back to the link in thousandths of an
        // inch: 1 inch becomes 1000 and 0.75 becomes 750.
        printing->PreviewReportLink(link);
        EXPECT_TRUE(link.PrinterPage.Landscape);
        EXPECT_EQ(link.PrinterPage.MarginLeft, 1000);
        EXPECT_EQ(link.PrinterPage.MarginTop, 750);
    }
    EXPECT_EQ(seen.orientation(), QPageLayout::Portrait);
    EXPECT_EQ(painted, 1);
    Stop();

    Start();
    // A new link of the same name in a new run, so the landscape page can come only from the
    // stored link settings.
    TReportLink again("ReportLink");
    again.SetModel(&model);
    whenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog& dialog) {
        seen = dialog.printer()->pageLayout();
        dialog.reject();
    });
    printing->PreviewReportLink(again);
    EXPECT_EQ(seen.orientation(), QPageLayout::Landscape);
    EXPECT_EQ(seen.margins(QPageLayout::Inch), QMarginsF(1, 0.75, 1, 0.75));
    EXPECT_EQ(seen.pageSize().id(), QPageSize::Letter);
    Stop();
}

TEST_F(PrintingRuns, PrintingWithoutAPrinterWritesAPdf)
{
    // An installed printer would be chosen instead of PDF output, and the checks below would not
    // apply.
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "a printer is installed";
    QStandardItemModel model(2, 1);
    model.setHorizontalHeaderLabels({"Part Number"});
    model.setItem(0, 0, new QStandardItem("A-1"));
    model.setItem(1, 0, new QStandardItem("B-2"));

    Start();
    const QString out = dir.filePath("out");
    QDir().mkpath(out);
    printing->ComponentPrinter.OutputFolder = out; // never the user's own documents
    TReportLink link("ReportLink");
    link.SetModel(&model);
    link.ReportTitle = "New Products: 30 days";
    QString proposed;
    whenShown<QPrintDialog>([&](QPrintDialog& dialog) {
        EXPECT_EQ(dialog.printer()->outputFormat(), QPrinter::PdfFormat);
        proposed = dialog.printer()->outputFileName();
        dialog.accept();
    });
    printing->ShowReportLink(link, false);

    // The file name comes from the report title, with the colon replaced: "New Products: 30 days"
    // gives "New Products- 30 days.pdf".
    const QString pdf = out + "/New Products- 30 days.pdf";
    EXPECT_EQ(text(proposed), text(pdf));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF-"));
    file.close();
    EXPECT_EQ(text(printing->ComponentPrinter.OutputFolder), text(out));

    // The next run proposes that folder again; cancelling prints nothing.
    Stop();
    // Without this the file from the first run would still be there, and the last check could not
    // show that cancelling writes nothing.
    QFile::remove(pdf);
    Start();
    whenShown<QPrintDialog>([&](QPrintDialog& dialog) {
        proposed = dialog.printer()->outputFileName();
        dialog.reject();
    });
    printing->ShowReportLink(link, false);
    EXPECT_EQ(text(proposed), text(pdf));
    EXPECT_FALSE(QFile::exists(pdf));
    Stop();
}
