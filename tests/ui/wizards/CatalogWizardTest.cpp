/*
 * Drives the product catalogue wizard against a demo server, from page routing through the written
 * workbook to the reload of the main list. Tests act through the wizard's own actions and edits,
 * while scripted prompts, a substitute save dialog and a recording launcher stand in for the user
 * and the desktop. A run happens inside the Next trigger on the start page, so its outcome can be
 * checked as soon as that call returns. Anything meant to influence a run, such as scripted
 * answers, a failing operation or the launch choice, therefore has to be set before that trigger.
 */
#include "BatchWizardTestSupport.h"

#include "BatchWizardWorkbook.h"

#include "pickers/ProductListFrame.h"
#include "wizards/CatalogWizard.h"

#include "settings/Settings.h"

#include "appdata/Workbook.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>

using batchwizards::BatchWizardTest;

namespace {

// Adds to the shared fixture what a catalogue run touches outside the application: a place to
// write and a record of what was opened. Wizards are locals of each test because they refer to the
// fixture's prompts and application data, which have to outlive them.
class CatalogWizardTest : public BatchWizardTest {
protected:
    std::unique_ptr<TCatalogWizardForm> makeWizard()
    {
        // The options carry a pointer to the fixture's prompts, so answers and recorded questions
        // are shared by all wizards that one test makes.
        auto wizard = std::make_unique<TCatalogWizardForm>(data(), nullptr, options());
        // Replaces the real opening of a workbook, so a run starts no spreadsheet program and the
        // test can compare the names passed on. A test may set another launcher afterwards.
        wizard->SetFileLauncher([this](const QString& file) { launched.append(file); });
        connectMainWindow(*wizard);
        return wizard;
    }
    // Welcome, products, file name: the wizard stands on "Ready to Begin".
    void walkToStart(TCatalogWizardForm& wizard, std::initializer_list<const char*> partNumbers, const QString& file)
    {
        // This first step needs a wizard that opens on its welcome page. Triggering a disabled
        // action does nothing, so a page that is not complete holds the walk back and the final
        // assertion reports it.
        wizard.NextAction()->trigger();
        wizard.ProductList()->AddProducts(*products(partNumbers));
        wizard.NextAction()->trigger();
        // Setting the text counts as typing the name, not as browsing. The file must not exist
        // yet, or leaving the page raises the replace question, for which no answer is scripted
        // here.
        wizard.FileNameEdit()->setText(file);
        wizard.NextAction()->trigger();
        // A fatal assertion in a helper returns from the helper and not from the test, so the
        // calling test still carries on after a failure here.
        ASSERT_EQ(wizard.ActivePage(), wizard.StartSheet());
    }

    // The directory and the workbooks in it are removed when the fixture is destroyed, so file
    // names need to be unique only within one test.
    QTemporaryDir folder;
    QStringList launched;
};

TEST_F(CatalogWizardTest, PagesFollowTheRoutingAndNextWaitsForProductsAndAFileName)
{
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->windowTitle(), "Product Catalog Wizard");
    EXPECT_EQ(header(*wizard), "   Welcome");
    EXPECT_FALSE(wizard->BackAction()->isEnabled());

    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    EXPECT_EQ(header(*wizard), "   Select Products");
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    EXPECT_TRUE(wizard->AddProductAction()->isEnabled());
    EXPECT_FALSE(wizard->RemoveProductAction()->isEnabled());
    EXPECT_FALSE(wizard->ClearProductsAction()->isEnabled());

    wizard->ProductList()->AddProducts(*products({"NW-WH5501", "NW-AH7001"}));
    EXPECT_TRUE(wizard->NextAction()->isEnabled());
    EXPECT_TRUE(wizard->RemoveProductAction()->isEnabled()); // the first added is selected
    EXPECT_TRUE(wizard->ClearProductsAction()->isEnabled());

    // The file page sits after the Finished page, yet comes next.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FileNameSheet());
    EXPECT_EQ(header(*wizard), "   File Name");
    // Nothing has been typed yet, so the empty name holds Next back just as the empty product list
    // did.
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    // A folder alone is no file name.
    wizard->FileNameEdit()->setText(folder.path());
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    // The old extension is accepted here; it is changed to the new one when the page is left, so
    // "anything.xls" becomes "anything.xlsx".
    wizard->FileNameEdit()->setText(folder.filePath("anything.xls"));
    EXPECT_TRUE(wizard->NextAction()->isEnabled());

    // The name shows as it will be written.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->StartSheet());
    EXPECT_EQ(wizard->FileNameEdit()->text(), folder.filePath("anything.xlsx"));
    EXPECT_TRUE(wizard->LaunchCheckBox()->isChecked());

    // Back retraces the route taken, not the order of the sheets: start, file name, products,
    // welcome.
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FileNameSheet());
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    wizard->BackAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->WelcomeSheet());
}

TEST_F(CatalogWizardTest, RemoveAndClearAskFirstAndOnlyYesActs)
{
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-WH5501", "NW-AH7001", "NW-AA40"}));
    ASSERT_EQ(wizard->ProductList()->ProductCount(), 3);

    // One answer is used up per question, in order. With three products the count goes 3 after No,
    // 2 after Yes to Remove, still 2 after No, and 0 after Yes to Clear.
    prompts.answers = {false, true, false, true};
    wizard->RemoveProductAction()->trigger();
    EXPECT_EQ(wizard->ProductList()->ProductCount(), 3);
    wizard->RemoveProductAction()->trigger();
    EXPECT_EQ(wizard->ProductList()->ProductCount(), 2);
    wizard->ClearProductsAction()->trigger();
    EXPECT_EQ(wizard->ProductList()->ProductCount(), 2);
    wizard->ClearProductsAction()->trigger();
    EXPECT_FALSE(wizard->ProductList()->HasProducts());
    EXPECT_EQ(prompts.questions, (std::vector<QString>{"Remove selected product(s)?", "Remove selected product(s)?",
                                                       "Clear product(s)?", "Clear product(s)?"}));
    // Emptying the list takes back what adding products had enabled, so the user cannot go on
    // without a product.
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    EXPECT_FALSE(wizard->ClearProductsAction()->isEnabled());
}

TEST_F(CatalogWizardTest, BrowseTakesTheChosenFileAndKeepsTheTextWhenCancelled)
{
    auto wizard = makeWizard();
    std::vector<TSaveDialogRequest> asked;
    // The lambda below captures this by reference, so changing it later changes what the same
    // dialog returns on the next click.
    QString answer = folder.filePath("catalog.xlsx");
    wizard->SetSaveDialog([&](QWidget*, const TSaveDialogRequest& request) {
        asked.push_back(request);
        return answer;
    });
    wizard->BrowseButton()->click();
    EXPECT_EQ(wizard->FileNameEdit()->text(), folder.filePath("catalog.xlsx"));
    // Fatal, because the lines after it index the first request.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Title, "Save");
    EXPECT_EQ(asked[0].DefaultSuffix, "xlsx");

    // An empty result is how the dialog reports that the user cancelled; the name from the first
    // click has to survive it.
    answer.clear();
    wizard->BrowseButton()->click();
    EXPECT_EQ(wizard->FileNameEdit()->text(), folder.filePath("catalog.xlsx"));
}

TEST_F(CatalogWizardTest, RunWritesTheCatalogueOpensItAndRefreshesTheMainWindow)
{
    auto wizard = makeWizard();
    const QString file = folder.filePath("catalog.xlsx");
    walkToStart(*wizard, {"NW-WH5501", "NW-AH7001"}, file);
    // Discards the calls recorded while the wizard was being filled in, so the count below covers
    // the run alone.
    resetCalls();

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_EQ(header(*wizard), "   Finished");
    EXPECT_EQ(wizard->NextAction()->text(), "Finish");
    // Without restart the result is told on the Finished page, so no message box appears; a
    // restarting wizard shows a message instead.
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(uitest::count(calls(), "zrProductServices.GetProductCatalog"), 1u);
    EXPECT_EQ(launched, QStringList{file});
    // The reset empties the list; the file name and the launch choice stay.
    EXPECT_FALSE(wizard->ProductList()->HasProducts());
    EXPECT_EQ(wizard->FileNameEdit()->text(), file);
    EXPECT_TRUE(wizard->StepImage(1)->isHidden() && wizard->StepImage(3)->isHidden());

    const xlsx::Book book = xlsx::read(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    const xlsx::Sheet& sheet = book.sheets[0];
    const QStringList headers{"Make", "Model", "Year", "Body Type", "Trim Level"};
    // Cells are addressed column first, then row, both from 0. Row 0 holds the headings and the
    // vehicles start in row 1.
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(sheet.text(column, 0), headers[column]);
    // With the heading row alone the loop below would check nothing and pass. The same count gives
    // the number of vehicles in the summary: 9 rows would mean 8 vehicles.
    ASSERT_GT(sheet.rowCount(), 1);
    // Each product keeps its own column from column 5 on, headed by its
    // part number; the year is a number.
    EXPECT_EQ((QSet<QString>{sheet.text(5, 0), sheet.text(6, 0)}), (QSet<QString>{"NW-WH5501", "NW-AH7001"}));
    // These gather the distinct part numbers found in each product column. Blank cells are
    // skipped, since a vehicle need not fit both products.
    QSet<QString> seen5, seen6;
    for (int row = 1; row < sheet.rowCount(); ++row) {
        EXPECT_FALSE(sheet.text(0, row).isEmpty()) << "row " << row;
        // The year has to be stored as a numeric cell; text that merely looks like a number would
        // fail here.
        EXPECT_FALSE(sheet.at(2, row)->isString()) << "row " << row;
        if (!sheet.text(5, row).isEmpty())
            seen5.insert(sheet.text(5, row));
        if (!sheet.text(6, row).isEmpty())
            seen6.insert(sheet.text(6, row));
        // Two products fill columns 5 and 6, so column 7 has to stay empty.
        EXPECT_TRUE(sheet.text(7, row).isEmpty());
    }
    // One distinct value per column shows that products do not mix. The sets are compared without
    // order, as either product may come first; matching column 5 with its heading then settles
    // column 6 as well.
    EXPECT_EQ(seen5.size(), 1);
    EXPECT_EQ(seen6.size(), 1);
    EXPECT_EQ(seen5 + seen6, (QSet<QString>{"NW-WH5501", "NW-AH7001"}));
    EXPECT_EQ(seen5, QSet<QString>{sheet.text(5, 0)});
    // The Finished page says what was written.
    EXPECT_EQ(wizard->SummaryLabel()->text(), QStringLiteral("The catalogue of 2 products fitting %1 vehicles was written to %2.")
                                                  .arg(sheet.rowCount() - 1)
                                                  .arg(QDir::toNativeSeparators(file)));

    // Finish closes without a question, and then the main list is reloaded.
    EXPECT_EQ(main.refreshes, 0);
    // The same action that moved through the pages now closes the dialog, and closing is what
    // triggers the reload.
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->result(), int(QDialog::Accepted));
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_EQ(main.refreshes, 1);
}

TEST_F(CatalogWizardTest, AFileNameLongerThanALineDoesNotWidenTheFinishedPage)
{
    auto wizard = makeWizard();
    wizard->show();
    // Lets the pending layout work finish, so the width measured next is the settled one.
    QApplication::processEvents();
    const int width = wizard->width();
    // 150 letters without a space or hyphen offer no place for an ordinary word wrap, which makes
    // this the hard case for the label.
    const QString file = folder.filePath(QString(150, QLatin1Char('w')) + QStringLiteral(".xlsx"));
    walkToStart(*wizard, {"NW-WH5501"}, file);

    wizard->NextAction()->trigger();
    QApplication::processEvents();

    ASSERT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_TRUE(wizard->SummaryLabel()->text().endsWith(QDir::toNativeSeparators(file) + QStringLiteral(".")))
        << "the whole name is said, to be selected and copied";
    EXPECT_LE(wizard->width(), width) << "the buttons stay where they were";
    // The current width alone could hide a layout that demands more room, so the minimum the
    // layout asks for is checked too.
    EXPECT_LE(wizard->minimumSizeHint().width(), width);
}

TEST_F(CatalogWizardTest, AWorkbookNoProgramCanShowEndsTheRunNormally)
{
    auto wizard = makeWizard();
    // Takes the place of the recording launcher. The exception is thrown after the workbook has
    // been written, so the run still counts as successful and the reason is added to the summary.
    wizard->SetFileLauncher([](const QString& file) {
        throw appdata::WorkbookError("No program could open the workbook \"" + file.toStdString() + "\".");
    });
    const QString file = folder.filePath("unshown.xlsx");
    walkToStart(*wizard, {"NW-WH5501"}, file);
    // If the box were not checked the launcher would not be called, and the test would prove
    // nothing.
    ASSERT_TRUE(wizard->LaunchCheckBox()->isChecked());

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_FALSE(prompts.showed(TMessageKind::Error));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(wizard->SummaryLabel()->text().contains("was written to"));
    EXPECT_TRUE(wizard->SummaryLabel()->text().contains("It could not be shown: No program could open the workbook"))
        << wizard->SummaryLabel()->text().toStdString();
}

TEST_F(CatalogWizardTest, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    const QString file = folder.filePath("existing.xlsx");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // This is not a workbook, so reading the file back at the end can succeed only if it was
        // really replaced.
        out.write("keep me");
    }
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    wizard->ProductList()->AddProducts(*products({"NW-WH5501"}));
    wizard->NextAction()->trigger();
    // Typed without its extension, it names the existing workbook.
    wizard->FileNameEdit()->setText(folder.filePath("existing"));
    const QString question = QStringLiteral("The file \"%1\" exists already.  Do you want to replace it?")
                                 .arg(QDir::toNativeSeparators(file));
    // The question comes on leaving the file name page, before anything is written; No keeps the
    // user there to choose another name.
    prompts.answers = {false};
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FileNameSheet());
    EXPECT_EQ(prompts.questions, std::vector<QString>{question});

    prompts.answers = {true};
    wizard->NextAction()->trigger();
    ASSERT_EQ(wizard->ActivePage(), wizard->StartSheet());
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_EQ(xlsx::read(file).sheets.at(0).text(5, 0), "NW-WH5501");

    // Chosen through Browse, whose dialog asked already, it is not asked again.
    auto browsed = makeWizard();
    // By now the file is the workbook the first wizard wrote, so a typed name would raise the
    // question again.
    browsed->SetSaveDialog([&](QWidget*, const TSaveDialogRequest&) { return file; });
    browsed->NextAction()->trigger();
    browsed->ProductList()->AddProducts(*products({"NW-WH5501"}));
    browsed->NextAction()->trigger();
    browsed->BrowseButton()->click();
    // Drops the questions the first wizard asked, since both wizards record into the same list.
    prompts.questions.clear();
    browsed->NextAction()->trigger();
    EXPECT_EQ(browsed->ActivePage(), browsed->StartSheet());
    EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(CatalogWizardTest, WithRestartASecondRunReusesTheFileNameAndNeedNotOpenIt)
{
    // Both settings are written before the wizard is made, because its first page and the restart
    // choice already depend on them. The shared walk does not fit here, as it expects a welcome
    // page.
    data().GetSettings().WriteBoolean("RestartCatalogWizard", true);
    data().GetSettings().WriteBoolean("SkipCatalogWizardWelcome", true);
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    EXPECT_TRUE(wizard->RestartRadioButton()->isChecked());

    const QString file = folder.filePath("first.xlsx");
    wizard->ProductList()->AddProducts(*products({"NW-WH5501"}));
    wizard->NextAction()->trigger();
    wizard->FileNameEdit()->setText(file);
    wizard->NextAction()->trigger();
    wizard->LaunchCheckBox()->setChecked(false);
    // This runs the export. With restart chosen, it ends on the first page again instead of on the
    // Finished page.
    wizard->NextAction()->trigger();

    // Back to the start, which skips the welcome page.
    EXPECT_EQ(wizard->ActivePage(), wizard->ProductSheet());
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_TRUE(launched.isEmpty());
    EXPECT_FALSE(wizard->ProductList()->HasProducts());

    // The name of the workbook written before: replaced after a Yes.
    wizard->ProductList()->AddProducts(*products({"NW-AH7001"}));
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->FileNameEdit()->text(), file);
    prompts.answers = {true};
    wizard->NextAction()->trigger();
    wizard->NextAction()->trigger();
    // The total over both runs: the first found no file of that name and asked nothing, the second
    // asked once.
    EXPECT_EQ(prompts.questions.size(), 1u);
    const xlsx::Book book = xlsx::read(file);
    ASSERT_EQ(book.sheets.size(), 1u);
    // Row 1 is the first vehicle and column 5 the single product's column, so the second run's
    // product shows that the first workbook was replaced.
    EXPECT_EQ(book.sheets[0].text(5, 1), "NW-AH7001");
    // Each run said what it wrote; the main list is reloaded once, at the end.
    ASSERT_EQ(prompts.shown.size(), 2u);
    // The second message also covers the singular, "1 product" instead of "1 products".
    EXPECT_TRUE(prompts.shown[1].text.startsWith("The catalogue of 1 product fitting")) << prompts.shown[1].text.toStdString();
    EXPECT_EQ(main.refreshes, 0);
    prompts.answers = {true};
    // Closing by cancelling asks for confirmation, hence the scripted Yes. The reload still
    // follows, because products were changed by the earlier runs.
    wizard->reject();
    EXPECT_EQ(main.refreshes, 1);
}

TEST_F(CatalogWizardTest, AFailedCatalogueRequestCanBeRunAgain)
{
    auto wizard = makeWizard();
    const QString file = folder.filePath("failed.xlsx");
    walkToStart(*wizard, {"NW-WH5501"}, file);
    // Set after the walk, so that the failure meets the run itself.
    failOperation("GetProductCatalog");

    wizard->NextAction()->trigger();

    expectFailedRun(*wizard);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(launched.isEmpty());
    // Nothing was reset: the products are still listed.
    EXPECT_TRUE(wizard->ProductList()->HasProducts());

    failOperation("");
    // Back leads from the failed progress page to the start page with products and file name
    // intact, so one more Next repeats the run.
    wizard->BackAction()->trigger();
    ASSERT_EQ(wizard->ActivePage(), wizard->StartSheet());
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_TRUE(QFile::exists(file));

    // Cancel after a failure asks first, like any close.
    auto second = makeWizard();
    // A name not used before keeps the replace question out of this part.
    walkToStart(*second, {"NW-WH5501"}, folder.filePath("second.xlsx"));
    failOperation("GetProductCatalog");
    second->NextAction()->trigger();
    // Leaves the cancel question as the only one that the last check can find.
    prompts.questions.clear();
    prompts.answers = {true};
    second->CancelAction()->trigger();
    EXPECT_EQ(second->result(), int(QDialog::Rejected));
    EXPECT_EQ(prompts.questions, std::vector<QString>{"Are you sure you want to cancel the wizard at this time?"});
}

} // namespace
