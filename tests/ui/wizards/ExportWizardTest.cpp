/*
 * Drives the product export wizard page by page, as a user would, and reads the workbook it wrote
 * back from disk. The fixture opens a wizard on the base class's test data; small helpers then
 * list categories, uncheck columns and walk to the last page before the run, where one more Next
 * starts the export. Tests steer it through shared state: the main window's current category, the
 * queued answers to prompts, stored settings, and failures or pauses injected into the run. That
 * state has to be set before the step that reads it, often before the wizard is opened. Results
 * are checked on the wizard's pages, in the recorded prompts and server calls, and in the file
 * itself.
 */
#include "BatchWizardTestSupport.h"
#include "BatchWizardWorkbook.h"

#include "wizards/ExportWizard.h"

#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using batchwizards::BatchWizardTest;

namespace {

// Each test gets its own fixture object, and so its own prompts, counters and temporary folder;
// nothing carries over from one test to the next. Within a test that opens two wizards, they share
// all of these, so recorded prompts add up unless they are cleared.
class ExportWizardTest : public BatchWizardTest {
protected:
    // The base set-up has to come first, as it prepares what data() returns; the categories are
    // refreshed on top of it, before a wizard can build its tree from them.
    void SetUp() override
    {
        BatchWizardTest::SetUp();
        data().RefreshCategories();
    }

    // Shown, as the main window opens it: the tree is filled then.
    std::unique_ptr<TExportForm> makeWizard()
    {
        auto wizard = std::make_unique<TExportForm>(data(), nullptr, options());
        // Connected before show(), because filling the tree also selects the main window's
        // category. A test that wants a certain selection therefore sets main.categoryId before it
        // calls makeWizard().
        connectMainWindow(*wizard);
        wizard->show();
        QApplication::processEvents();
        return wizard;
    }

    // Searches the whole tree, at any depth, for the id stored under Qt::UserRole in the first
    // column. Returns null when no item has that id, so callers pass ids known to be in the test
    // data. The item belongs to the tree and is looked up afresh rather than kept, since a restart
    // may rebuild the tree.
    static QTreeWidgetItem* node(TExportForm& wizard, int32_t categoryId)
    {
        QTreeWidget* tree = wizard.CategoryTreeView();
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toInt() == categoryId)
                return *it;
        return nullptr;
    }
    // Goes through the current item and the Add action instead of writing to the list, so the
    // wizard's own enabling rules apply. A category that is listed already leaves Add disabled,
    // and triggering a disabled action does nothing.
    static void addCategory(TExportForm& wizard, int32_t categoryId)
    {
        wizard.CategoryTreeView()->setCurrentItem(node(wizard, categoryId));
        wizard.AddAction()->trigger();
    }
    // The texts come in list order, which is the order of adding and later the order of the sheets
    // in the workbook.
    static QStringList listed(const TExportForm& wizard)
    {
        QStringList texts;
        for (int i = 0; i < wizard.CategoryListBox()->count(); ++i)
            texts << wizard.CategoryListBox()->item(i)->text();
        return texts;
    }
    // Reads one column from the top, header row included, so the expected lists in the tests begin
    // with "Part Number".
    static QStringList column(const xlsx::Sheet& sheet, int column)
    {
        QStringList texts;
        for (int row = 0; row < sheet.rowCount(); ++row)
            texts << sheet.text(column, row);
        return texts;
    }
    static QStringList names(const xlsx::Book& book)
    {
        QStringList texts;
        for (const xlsx::Sheet& sheet : book.sheets)
            texts << sheet.name;
        return texts;
    }

    // Categories listed, columns as given, the file: the wizard stands on
    // "Ready to Begin".
    void walkToStart(TExportForm& wizard, std::initializer_list<int32_t> categories, const QString& file,
                     std::initializer_list<int> uncheckedColumns = {})
    {
        // The first Next leaves the welcome page. A wizard set to skip that page already stands on
        // the categories, and this walk would be one page off; such a test takes the steps by
        // hand.
        wizard.NextAction()->trigger();
        for (const int32_t id : categories)
            addCategory(wizard, id);
        wizard.NextAction()->trigger();
        // Columns can be unchecked from here on, as the column page is now the active one. The
        // items are addressed by the form's own constants, not by the spreadsheet's column
        // numbers.
        for (const int item : uncheckedColumns)
            wizard.ColumnsChecklistBox()->item(item)->setCheckState(Qt::Unchecked);
        wizard.NextAction()->trigger();
        wizard.FileEdit()->setText(file);
        wizard.NextAction()->trigger();
        // A failed ASSERT leaves this helper, not the test that called it; the test goes on, with
        // the failure recorded.
        ASSERT_EQ(wizard.ActivePage(), wizard.StartSheet());
    }

    // Created with the fixture and deleted with it, along with the files the exports leave inside.
    QTemporaryDir folder;
};

TEST_F(ExportWizardTest, TheTreeShowsTheMainWindowsCategoryAndAddListsItsPathOnce)
{
    main.categoryId = 17;
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->windowTitle(), "Product Export Wizard");
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->CategorySheet());
    EXPECT_EQ(header(*wizard), "   Select Category to Export");
    // The category comes from the main window, and selecting it does not list it yet: Next, Remove
    // and Clear stay disabled until Add has been used.
    EXPECT_EQ(wizard->CategoryTreeView()->currentItem(), node(*wizard, 17));
    EXPECT_EQ(wizard->CategoryEdit()->Text(), "Radio Harnesses");
    EXPECT_EQ(wizard->CategoryTreeView()->topLevelItem(0)->text(0), "My Products");
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    EXPECT_FALSE(wizard->RemoveAction()->isEnabled());
    EXPECT_FALSE(wizard->ClearAction()->isEnabled());
    ASSERT_TRUE(wizard->AddAction()->isEnabled());

    wizard->AddAction()->trigger();
    // The path leaves out the root: category 17 sits under "My Products", yet its text begins at
    // "Installation".
    EXPECT_EQ(listed(*wizard), QStringList{"Installation - Wiring - Radio Harnesses"});
    EXPECT_EQ(wizard->CategoryListBox()->item(0)->data(Qt::UserRole).toInt(), 17);
    // The same category is still selected but now listed, and that is what keeps it from being
    // added twice.
    EXPECT_FALSE(wizard->AddAction()->isEnabled());
    EXPECT_TRUE(wizard->NextAction()->isEnabled());
    EXPECT_TRUE(wizard->ClearAction()->isEnabled());

    // A click in the drop-down chooses a category; the root does not.
    wizard->CategoryEdit()->ShowPopup();
    QTreeWidget* tree = wizard->CategoryTreeView();
    // visualItemRect() gives viewport coordinates, so the row has to be scrolled into view before
    // the click; otherwise the click would miss it.
    tree->scrollToItem(node(*wizard, 3));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node(*wizard, 3)).center());
    EXPECT_EQ(wizard->CategoryEdit()->Text(), "Coaxial");
    EXPECT_FALSE(wizard->CategoryEdit()->PopupVisible());
    EXPECT_TRUE(wizard->AddAction()->isEnabled());
    wizard->CategoryEdit()->ShowPopup();
    tree->scrollToItem(tree->topLevelItem(0));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(tree->topLevelItem(0)).center());
    // Clicking the root makes it the current item, which disables Add, but it is not taken as a
    // choice: the text stays on the last category and the drop-down stays open.
    EXPECT_EQ(wizard->CategoryEdit()->Text(), "Coaxial");
    EXPECT_TRUE(wizard->CategoryEdit()->PopupVisible());
    EXPECT_FALSE(wizard->AddAction()->isEnabled());
    wizard->CategoryEdit()->ClosePopup();
}

// Deep category names show whole in the drop-down, which is never wider
// than the screen.
TEST(ExportCategoryEdit, TheDropDownIsWideEnoughForDeepNames)
{
    // No fixture here: the edit is tested on its own, with a tree built by hand, so neither data
    // nor a wizard is involved.
    QWidget window;
    window.resize(400, 80);
    auto* edit = new TExportCategoryEdit(&window);
    // The field is 264 pixels wide, much less than a name sixteen levels down needs with its
    // indentation, so the drop-down has to grow beyond the field.
    edit->setGeometry(10, 10, 264, 24);
    QTreeWidget* tree = edit->Tree();
    QTreeWidgetItem* parent = new QTreeWidgetItem(tree, {QStringLiteral("My Products")});
    for (int level = 1; level <= 15; ++level)
        parent = new QTreeWidgetItem(parent, {QStringLiteral("Category of level %1").arg(level)});
    tree->expandAll();
    window.show();

    edit->ShowPopup();
    QApplication::processEvents();
    ASSERT_TRUE(edit->PopupVisible());
    // The left edge of the item's rectangle already holds the indentation of all levels; adding
    // the text's width gives the point where the name ends, which must lie inside the viewport.
    const QRect shown = tree->visualItemRect(parent);
    EXPECT_LE(shown.left() + tree->fontMetrics().horizontalAdvance(parent->text(0)), tree->viewport()->width());
    edit->ClosePopup();

    // Five hundred wide letters exceed the screen, so this second opening tests the upper limit:
    // the width must equal the available screen width exactly. It also shows that the width is
    // worked out anew at each opening.
    parent->setText(0, QString(500, QLatin1Char('W')));
    edit->ShowPopup();
    QApplication::processEvents();
    EXPECT_EQ(tree->window()->width(), tree->screen()->availableGeometry().width());
    edit->ClosePopup();
}

TEST_F(ExportWizardTest, WithoutACurrentCategoryTheRootIsSelectedAndAddIsDisabled)
{
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    // main.categoryId is left as the fixture has it, which stands for no current category. The
    // root can be selected and shown, but it is no category to export.
    EXPECT_EQ(wizard->CategoryTreeView()->currentItem(), wizard->CategoryTreeView()->topLevelItem(0));
    EXPECT_EQ(wizard->CategoryEdit()->Text(), "My Products");
    EXPECT_FALSE(wizard->AddAction()->isEnabled());
}

TEST_F(ExportWizardTest, RemoveAndClearAskFirstAndOnlyYesActs)
{
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    addCategory(*wizard, 3);
    addCategory(*wizard, 10);
    addCategory(*wizard, 21);
    // Item 1 is the second one added, category 10. After the confirmed removal the expected list
    // therefore keeps categories 3 and 21.
    wizard->CategoryListBox()->item(1)->setSelected(true);
    ASSERT_TRUE(wizard->RemoveAction()->isEnabled());

    // Taken in order, one per question: Remove refused, Remove confirmed, Clear refused, Clear
    // confirmed. Another prompt in between would shift all later answers.
    prompts.answers = {false, true, false, true};
    wizard->RemoveAction()->trigger();
    EXPECT_EQ(listed(*wizard).size(), 3);
    wizard->RemoveAction()->trigger();
    EXPECT_EQ(listed(*wizard), (QStringList{"Audio - Speakers - Coaxial", "Security - Alarms"}));
    // The selected row is gone and no other takes over the selection, so a second Remove cannot
    // hit a neighbour by accident.
    EXPECT_FALSE(wizard->RemoveAction()->isEnabled());
    wizard->ClearAction()->trigger();
    EXPECT_EQ(listed(*wizard).size(), 2);
    wizard->ClearAction()->trigger();
    EXPECT_TRUE(listed(*wizard).isEmpty());
    // An empty list also blocks Next, just as on first entry to the page.
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
    EXPECT_EQ(prompts.questions, (std::vector<QString>{"Remove selected categories?", "Remove selected categories?",
                                                       "Clear categories?", "Clear categories?"}));
}

TEST_F(ExportWizardTest, NextOnTheFilePageNeedsAFileNameInAnExistingFolder)
{
    auto wizard = makeWizard();
    wizard->NextAction()->trigger();
    addCategory(*wizard, 3);
    wizard->NextAction()->trigger();
    EXPECT_EQ(header(*wizard), "   Select Columns to Export");
    EXPECT_TRUE(wizard->NextAction()->isEnabled());
    wizard->NextAction()->trigger();
    EXPECT_EQ(header(*wizard), "   Specify Destination Spreadsheet");

    // A complete path in a folder that exists is the one case that passes. A bare name has no
    // folder, a missing folder is not created, and a path naming the folder itself, with or
    // without a slash, has no file name.
    const struct {
        QString text;
        bool next;
    } cases[] = {
        {"", false},
        {"products.xlsx", false},
        {folder.filePath("missing/products.xlsx"), false},
        {folder.filePath("products.xlsx"), true},
        {folder.path() + "/", false},
        {folder.path(), false},
    };
    for (const auto& c : cases) {
        wizard->FileEdit()->setText(c.text);
        EXPECT_EQ(wizard->NextAction()->isEnabled(), c.next) << c.text.toStdString();
    }

    // A name without the workbook's extension gets it.
    wizard->FileEdit()->setText(folder.filePath("products"));
    wizard->NextAction()->trigger();
    EXPECT_EQ(wizard->ActivePage(), wizard->StartSheet());
    EXPECT_EQ(wizard->FileEdit()->text(), folder.filePath("products.xlsx"));
    // No file of the completed name exists in the fresh folder, so there is nothing to ask about
    // replacing.
    EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(ExportWizardTest, BrowseProposesANameAndRemembersTheFolder)
{
    // A category appears in the name when it is the single one listed; with two or none the name
    // goes straight from the company to the date. The date is month-day-year without leading
    // zeros, so 7 June 2009 gives 6-7-2009.
    EXPECT_EQ(TExportForm::ProposedFileName("Northwind Audio", {"Audio - Speakers"}, QDate(2009, 6, 7)),
              "Northwind Audio - Audio - Speakers - 6-7-2009.xlsx");
    EXPECT_EQ(TExportForm::ProposedFileName("Northwind Audio", {"A", "B"}, QDate(2009, 6, 7)),
              "Northwind Audio - 6-7-2009.xlsx");
    EXPECT_EQ(TExportForm::ProposedFileName("Northwind Audio", {}, QDate(2009, 12, 17)),
              "Northwind Audio - 12-17-2009.xlsx");
    // Names from the server stay one file name.
    EXPECT_EQ(TExportForm::ProposedFileName("Côte Signal®", {"Car/Truck: Kits"}, QDate(2009, 6, 7)),
              "Côte Signal® - Car_Truck_ Kits - 6-7-2009.xlsx");

    auto wizard = makeWizard();
    std::vector<TSaveDialogRequest> asked;
    QString answer = folder.filePath("out.xlsx");
    // Stands in for the system's save dialog. It captures `answer` by reference, so changing that
    // string later changes what the next Browse returns, and each request is kept for checking.
    wizard->SetSaveDialog([&](QWidget*, const TSaveDialogRequest& request) {
        asked.push_back(request);
        return answer;
    });
    wizard->NextAction()->trigger();
    addCategory(*wizard, 17);
    wizard->NextAction()->trigger();
    wizard->NextAction()->trigger();
    wizard->BrowseButton()->click();

    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Title, "Save");
    // No export folder has been stored at this point, so the dialog starts in the application's
    // directory. After a file is chosen, its folder goes into the settings, with a trailing slash,
    // and the next Browse starts there.
    EXPECT_EQ(asked[0].Folder, QString::fromStdString(GetAppDirectory()));
    EXPECT_EQ(asked[0].FileName, TExportForm::ProposedFileName("Northwind Audio",
                                                                {"Installation - Wiring - Radio Harnesses"},
                                                                QDate::currentDate()));
    EXPECT_EQ(wizard->FileEdit()->text(), answer);
    EXPECT_EQ(wizard->FileEdit()->selectedText(), answer);
    EXPECT_EQ(data().GetSettings().ReadString("ExcelDirectory", ""), folder.path() + "/");
    EXPECT_TRUE(wizard->NextAction()->isEnabled());

    // Cancelled: the field is emptied, so Next waits again.
    answer.clear();
    wizard->BrowseButton()->click();
    EXPECT_EQ(asked.back().Folder, folder.path() + "/");
    EXPECT_TRUE(wizard->FileEdit()->text().isEmpty());
    EXPECT_FALSE(wizard->NextAction()->isEnabled());
}

TEST_F(ExportWizardTest, AnExistingFileIsReplacedOnlyWhenTheUserAgrees)
{
    // The file holds plain text, not a workbook. That it can be read as one after the run proves
    // that it was replaced, not merely left in place.
    const QString file = folder.filePath("existing.xlsx");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("keep me");
    }
    const QString question = QStringLiteral("The file \"%1\" exists already.  Do you want to replace it?")
                                 .arg(QDir::toNativeSeparators(file));
    // Stops on the file page, unlike walkToStart(), because the tests below look at what Next does
    // there.
    const auto toFilePage = [this](TExportForm& wizard) {
        wizard.NextAction()->trigger();
        addCategory(wizard, 3);
        wizard.NextAction()->trigger();
        wizard.NextAction()->trigger();
        ASSERT_EQ(wizard.ActivePage(), wizard.SelectFileSheet());
    };

    // Typed without its extension, it names the existing workbook.
    auto typed = makeWizard();
    toFilePage(*typed);
    typed->FileEdit()->setText(folder.filePath("existing"));
    // Refusing keeps the wizard on the file page. The question names the completed path, ending in
    // .xlsx, which shows that the extension is added before the check for an existing file.
    prompts.answers = {false};
    typed->NextAction()->trigger();
    EXPECT_EQ(typed->ActivePage(), typed->SelectFileSheet());
    EXPECT_EQ(prompts.questions, std::vector<QString>{question});
    prompts.answers = {true};
    typed->NextAction()->trigger();
    ASSERT_EQ(typed->ActivePage(), typed->StartSheet());
    typed->NextAction()->trigger();
    EXPECT_EQ(typed->ActivePage(), typed->FinishSheet());
    EXPECT_EQ(xlsx::read(file).sheets.size(), 1u) << "the workbook replaced the file";

    // Chosen through Browse, whose dialog asked already, it is not asked again.
    auto browsed = makeWizard();
    browsed->SetSaveDialog([&](QWidget*, const TSaveDialogRequest&) { return file; });
    toFilePage(*browsed);
    browsed->BrowseButton()->click();
    // The two questions of the typed wizard are still recorded; without clearing them the check
    // for no question would fail.
    prompts.questions.clear();
    browsed->NextAction()->trigger();
    EXPECT_EQ(browsed->ActivePage(), browsed->StartSheet());
    EXPECT_TRUE(prompts.questions.empty());
}

TEST_F(ExportWizardTest, RunWritesOneSheetPerChosenCategoryWithEveryProductInIt)
{
    main.categoryId = 3;
    auto wizard = makeWizard();
    // Typed as .xls: the workbook written is .xlsx, and so is its name.
    const QString file = folder.filePath("products.xlsx");
    walkToStart(*wizard, {3, 10}, folder.filePath("products.xls"),
                {TExportForm::ApplicationNotesItem, TExportForm::LinkItem});
    EXPECT_EQ(wizard->FileEdit()->text(), file);
    // Forgets the server calls made while the wizard was opened and walked, so the calls counted
    // below belong to the run.
    resetCalls();

    wizard->NextAction()->trigger();

    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_EQ(header(*wizard), "   Finished");
    EXPECT_TRUE(wizard->FinishedLabel()->text().startsWith("The Product Export Wizard has completed successfully.\n\n"));
    const std::vector<std::string> seen = calls();
    // One call for each chosen category, two in all, rather than a single call for both.
    EXPECT_EQ(uitest::count(seen, "zrProductServices.GetManufacturerProductsByCategories2"), 2u);

    const xlsx::Book book = xlsx::read(file);
    // The chosen categories, in list order, and nothing else; a product
    // listed in a chosen category besides its own is on that sheet too.
    EXPECT_EQ(names(book), (QStringList{"Audio - Speakers - Coaxial", "Audio - Head Units - Single DIN"}));
    EXPECT_EQ(column(book.sheets[0], 0), (QStringList{"Part Number", "00123", "NW-4C", "NW-525C", "NW-69C", "NW-TW1"}));
    EXPECT_EQ(column(book.sheets[1], 0), (QStringList{"Part Number", "NW-DK1001", "NW-HU100", "NW-HU200"}));
    // Header rows are not counted: five part numbers on the first sheet and three on the second
    // give 8.
    EXPECT_EQ(wizard->SummaryLabel()->text(),
              QStringLiteral("8 product rows were written to %1, on 2 sheets.").arg(QDir::toNativeSeparators(file)));

    const xlsx::Sheet& coaxial = book.sheets[0];
    const QStringList headers{"Part Number", "Description", "Universal", "Show in Vehicle Guides",
                              "Show in Fit Guides"};
    for (const xlsx::Sheet& sheet : book.sheets) {
        for (int c = 0; c < headers.size(); ++c)
            EXPECT_EQ(sheet.text(c, 0), headers[c]) << sheet.name.toStdString();
        // Five headers fill columns 0 to 4, so column 5 must be empty; this is what shows that the
        // two unchecked columns were left out and not just blanked.
        EXPECT_TRUE(sheet.text(headers.size(), 0).isEmpty());
    }
    EXPECT_EQ(coaxial.text(1, 1), "6.5\" coaxial speakers, pair");
    EXPECT_EQ(coaxial.text(2, 1), "False");
    // Starts at row 1 to pass over the header. The three yes-or-no columns hold the words True and
    // False as text.
    for (int row = 1; row < coaxial.rowCount(); ++row)
        for (int c = 2; c <= 4; ++c)
            EXPECT_TRUE(coaxial.text(c, row) == "True" || coaxial.text(c, row) == "False");
    EXPECT_EQ(book.sheets[1].text(1, 2), "Single DIN receiver");
    // Header cells bold white on navy; the part number highlighted, the rest plain.
    EXPECT_TRUE(coaxial.at(0, 0)->format.bold);
    EXPECT_EQ(coaxial.at(0, 0)->format.fillColor, "000080");
    EXPECT_EQ(coaxial.at(0, 1)->format.fillColor, "FFFFCC");
    EXPECT_TRUE(coaxial.at(0, 1)->isString()); // "00123" keeps its zeros
    EXPECT_TRUE(coaxial.at(1, 1)->format.pattern.isEmpty());
    EXPECT_EQ(coaxial.at(1, 1)->format.fontName, "Arial");
    EXPECT_GE(coaxial.pixels(0), 150);

    // The reset: empty file and list, every column checked again.
    EXPECT_TRUE(wizard->FileEdit()->text().isEmpty());
    EXPECT_EQ(wizard->CategoryListBox()->count(), 0);
    for (int i = 0; i < wizard->ColumnsChecklistBox()->count(); ++i)
        EXPECT_EQ(wizard->ColumnsChecklistBox()->item(i)->checkState(), Qt::Checked);
    // Nothing changed on the server: no refresh, also when it closes.
    wizard->NextAction()->trigger();
    EXPECT_EQ(main.refreshes, 0);
}

TEST_F(ExportWizardTest, EveryChosenCategoryHasItsSheetWhateverItsPathOrContent)
{
    auto wizard = makeWizard();
    // The client-side tree no longer matches the server's: a second
    // category whose path differs from the first only in case.
    data().GetCategories().FindById(4)->SetCategory("COAXIAL");
    const QString file = folder.filePath("products.xlsx");
    walkToStart(*wizard, {3, 23, 4}, file,
                {TExportForm::DescriptionItem, TExportForm::ApplicationNotesItem, TExportForm::LinkItem,
                 TExportForm::UniversalItem, TExportForm::VehicleGuidesItem, TExportForm::FitGuidesItem});

    wizard->NextAction()->trigger();

    ASSERT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    const xlsx::Book book = xlsx::read(file);
    // Has to stop the test when it fails, as the lines below index the sheets directly.
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, "Audio - Speakers - Coaxial");
    EXPECT_EQ(book.sheets[2].name, "Audio - Speakers - COAXIAL (2)");
    // NW-TW1 is on this sheet and on the third one too: a product listed in two chosen categories
    // is written once for each.
    EXPECT_EQ(column(book.sheets[0], 0), (QStringList{"Part Number", "00123", "NW-4C", "NW-525C", "NW-69C", "NW-TW1"}));
    // A chosen category without products still has its sheet, header only.
    EXPECT_EQ(column(book.sheets[1], 0), (QStringList{"Part Number"}));
    EXPECT_EQ(column(book.sheets[2], 0), (QStringList{"Part Number", "AB/12", "NW-CS525", "NW-TW1"}));
    // With every optional column unchecked, "Part Number" is the only one.
    for (const xlsx::Sheet& sheet : book.sheets)
        for (int row = 0; row < sheet.rowCount(); ++row)
            EXPECT_TRUE(sheet.text(1, row).isEmpty());
}

TEST_F(ExportWizardTest, CategoriesWithoutProductsWriteNoFile)
{
    auto wizard = makeWizard();
    const QString file = folder.filePath("none.xlsx");
    // Category 23 has no products. Chosen alone it leaves the whole workbook without a product
    // row, unlike in the previous test, where it got a sheet beside filled ones.
    walkToStart(*wizard, {23}, file);

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
    EXPECT_EQ(header(*wizard), "   No Products to Export");
    EXPECT_EQ(wizard->FinishedLabel()->text(),
              "There were no products to export.  The category or categories you selected contained no products.\n\n"
              "Click the Finish button below to exit the wizard.  In the future, if you would like the wizard to "
              "start over upon completion, select that option below before clicking Finish.");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(prompts.shown.empty());

    // Starting over skips the finish page: the user is told in a message instead.
    data().GetSettings().WriteBoolean("RestartExportWizard", true);
    auto again = makeWizard();
    walkToStart(*again, {23}, file);
    again->NextAction()->trigger();
    EXPECT_NE(again->ActivePage(), again->FinishSheet());
    // The first run showed no message, as checked above, so this single one comes from the
    // restarted wizard.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_TRUE(prompts.shown[0].text.contains("No file was written: the chosen categories hold no products."));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ExportWizardTest, WithRestartTheWizardStartsOverOnAFreshCategoryTree)
{
    data().GetSettings().WriteBoolean("RestartExportWizard", true);
    data().GetSettings().WriteBoolean("SkipExportWizardWelcome", true);
    main.categoryId = 3;
    auto wizard = makeWizard();
    // With the welcome page skipped the wizard opens on the categories, so the steps are taken by
    // hand from here.
    EXPECT_EQ(wizard->ActivePage(), wizard->CategorySheet());
    addCategory(*wizard, 23);
    wizard->NextAction()->trigger();
    wizard->ColumnsChecklistBox()->item(TExportForm::LinkItem)->setCheckState(Qt::Unchecked);
    wizard->NextAction()->trigger();
    wizard->FileEdit()->setText(folder.filePath("x.xlsx"));
    wizard->NextAction()->trigger();
    // Changed after the wizard was opened on category 3. Finding 10 selected after the run proves
    // that the restart asks the main window again instead of returning to its first selection.
    main.categoryId = 10;

    wizard->NextAction()->trigger();

    EXPECT_EQ(wizard->ActivePage(), wizard->CategorySheet());
    EXPECT_EQ(wizard->CategoryTreeView()->currentItem(), node(*wizard, 10));
    EXPECT_EQ(wizard->CategoryEdit()->Text(), "Single DIN");
    EXPECT_EQ(wizard->CategoryListBox()->count(), 0);
    EXPECT_TRUE(wizard->FileEdit()->text().isEmpty());
    EXPECT_EQ(wizard->ColumnsChecklistBox()->item(TExportForm::LinkItem)->checkState(), Qt::Checked);
}

TEST_F(ExportWizardTest, AFailedRunShowsTheErrorAndCanBeRunAgain)
{
    // One failure comes from the server before any writing, the other from the disk when the
    // workbook is to be saved; the wizard must recover from both in the same way.
    const struct {
        const char* name;
        bool remote;
    } cases[] = {{"remote call refused", true}, {"folder gone before the run", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.shown.clear();
        resetCalls();
        auto wizard = makeWizard();
        // A folder for each case, so that a workbook left by one cannot meet the other.
        const QString subfolder = folder.filePath(QStringLiteral("out-%1").arg(c.remote));
        ASSERT_TRUE(QDir().mkpath(subfolder));
        const QString file = subfolder + "/products.xlsx";
        walkToStart(*wizard, {3}, file);
        // The failure is set up only after the walk, since the file page accepts nothing but an
        // existing folder: removed any earlier, it would stop the wizard there instead of during
        // the run.
        if (c.remote)
            failOperation("GetManufacturerProductsByCategories2");
        else
            ASSERT_TRUE(QDir(subfolder).removeRecursively());

        wizard->NextAction()->trigger();

        expectFailedRun(*wizard);
        EXPECT_FALSE(QFile::exists(file));
        // Nothing was reset.
        EXPECT_EQ(wizard->CategoryListBox()->count(), 1);
        EXPECT_EQ(wizard->FileEdit()->text(), file);

        // Mended, Back and Next run it again.
        failOperation("");
        // Needed for the case that removed the folder; in the other one it exists still, and
        // mkpath() succeeds on an existing folder as well.
        ASSERT_TRUE(QDir().mkpath(subfolder));
        wizard->BackAction()->trigger();
        ASSERT_EQ(wizard->ActivePage(), wizard->StartSheet());
        wizard->NextAction()->trigger();
        EXPECT_EQ(wizard->ActivePage(), wizard->FinishSheet());
        EXPECT_TRUE(QFile::exists(file));
    }
}

TEST_F(ExportWizardTest, ClosingDuringTheRunWritesNoWorkbook)
{
    auto wizard = makeWizard();
    const QString file = folder.filePath("stopped.xlsx");
    walkToStart(*wizard, {3}, file);
    // Closed while step 3 waits, after the products were fetched.
    onPause = [&](int pause) {
        if (pause == 3)
            wizard->close();
    };

    wizard->NextAction()->trigger();

    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(wizard->result(), int(QDialog::Rejected));
    // The count stays at the pause in which the wizard was closed: the run stops there and goes
    // through no further step.
    EXPECT_EQ(pauses, 3);
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text,
              "The wizard was stopped before it finished.  Nothing had been saved or written.");
}

} // namespace
