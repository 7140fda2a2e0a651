// The reports: their models and fillers on their own, the prompts, and
// every report filled from the demo catalogue of the real server and
// rendered to PDF.
#include "dialogs/UiTestSupport.h"

#include "reports/DaySpanForm.h"
#include "reports/MediaTypesForm.h"
#include "reports/ProductVisibilityForm.h"
#include "reports/ReportForm.h"
#include "GridDescription.h"

#include "FakeServer.h"

#include "appdata/PrintingSystem.h"
#include "controls/MessageBoxes.h"
#include "settings/Settings.h"
#include "session/RemoteContext.h"
#include "trees/CategoryList.h"

#include "data/DataTable.h"
#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"

#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QTimeZone>

using uitest::FakePrompts;

namespace {

// Answers the prompts from fixed values; counts the questions.
struct ScriptedPrompts : IReportPrompts {
    // The comma expression counts the question first and then returns the fixed value. A test sets
    // a value to -1 to act as a cancelled prompt.
    int AskDaySpan() override { return ++asked, daySpan; }
    int AskMediaType() override { return ++asked, mediaType; }
    int AskVisibilityType() override { return ++asked, visibility; }
    int daySpan = 30, mediaType = 0, visibility = 0, asked = 0;
};

// Writes each previewed report to a PDF, prepared as the printing system
// prepares a preview, and keeps what it showed.
struct PdfPreview : IReportPreview {
    // The settings get their root and path before the printing system is built on them. Both the
    // settings and the data lie in the temporary folder, so every preview starts without anything
    // left from an earlier one.
    PdfPreview()
    {
        settings.SetRootKey(folder.filePath("registry.ini"));
        settings.SetKeyPath("Software\\Test\\");
        printing = std::make_unique<appdata::TPrintingSystem>(settings, folder.filePath("data"));
        printing->InitializePrinting();
    }
    // Copies what it needs out of the link during the call, so tests can look at it after the
    // report has returned. The link is prepared before its fields are read, and title and creator
    // are therefore the ones a preview would have.
    void PreviewReportLink(appdata::TReportLink& link) override
    {
        ++shown;
        printing->PrepareReportLink(link);
        title = link.ReportTitle;
        creator = link.Document.Creator;
        // A link without a model gives -1, which keeps it apart from a report with no rows, which
        // gives 0.
        rows = link.Model() ? link.Model()->rowCount() : -1;
        // Tests that leave pdfFile empty still get the count, the title and the rows; only the PDF
        // is left out.
        if (pdfFile.isEmpty())
            return;
        link.ExportToPdf(pdfFile);
        // Kept for a look by eye when pictures are asked for.
        if (const char* keep = std::getenv("UI_SCREENSHOT_DIR"); keep && *keep) {
            // The blanks of the title become hyphens, so "New Products" is kept as
            // report-New-Products.pdf. The replacement works on a copy, because replace() changes
            // the string it is called on and title is checked later.
            const QString copy = QString::fromLocal8Bit(keep) + "/report-" + QString(title).replace(' ', '-') + ".pdf";
            // QFile::copy does not overwrite, so a copy from an earlier run has to go first.
            QFile::remove(copy);
            QFile::copy(pdfFile, copy);
        }
    }
    int shown = 0;
    int rows = -1;
    QString title, creator, pdfFile;
    // Members are destroyed in reverse order: the printing system, then the settings it uses, then
    // this folder with their files. Moving the folder below them would remove it while they still
    // exist.
    QTemporaryDir folder;
    TqlbSettings settings;
    std::unique_ptr<appdata::TPrintingSystem> printing;
};

// Runs pdftotext with "-", which sends the text to standard output, and "-layout", which keeps the
// columns side by side. If the program is not found nothing runs and the result is an empty text.
QString pdfText(const QString& pdf)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable("pdftotext"), {"-layout", pdf, "-"});
    // Waits without a time limit, as -1 switches off the usual timeout, so the output is complete
    // when it is read.
    process.waitForFinished(-1);
    // The PDF's text joins "fi" into one character.
    return QString::fromUtf8(process.readAllStandardOutput()).replace(QChar(0xFB01), "fi");
}

// The array takes ownership, so the plain pointer is fetched before the move. It is returned to
// let a test change one more field of the stored product, and is good only as long as the array
// keeps it.
zrProduct5* addProduct(zrProduct5Array& array, const char* part, const char* description, int category)
{
    auto p = std::make_unique<zrProduct5>();
    p->setPartNumber(part);
    p->setDescription(description);
    p->setCategoryID(category);
    p->setCreateDate("2008-03-07 14:05:00");
    p->setUpdatedate("2009-06-07 09:30:00");
    zrProduct5* raw = p.get();
    array.Add(std::move(p));
    return raw;
}

// Sets neither the remote context, the current category nor the report table, so a test that needs
// one must add it. The three arguments are kept as pointers and must outlive the form; the tests
// declare them first.
TReportServices offlineServices(ScriptedPrompts& prompts, PdfPreview& preview, FakePrompts& messages)
{
    TReportServices services;
    services.ManufacturerId = [] { return 2; };
    // The two names show whether letter case counts. Ignoring it, "amplifier kits" comes before
    // "Amplifiers", since a blank sorts before "s"; a plain comparison would put the capital A
    // first. Other IDs have no name.
    services.CategoryName = [](int32_t id) -> std::optional<QString> {
        if (id == 1)
            return QStringLiteral("Amplifiers");
        if (id == 2)
            return QStringLiteral("amplifier kits");
        return std::nullopt;
    };
    services.Prompts = &prompts;
    services.Preview = &preview;
    services.Messages = &messages;
    return services;
}

} // namespace

TEST(ReportRows, ProductsAreFilledAndSortedByCategoryThenPartNumber)
{
    ScriptedPrompts prompts;
    PdfPreview preview;
    FakePrompts messages;
    TReportForm form(offlineServices(prompts, preview, messages));
    zrProduct5Array products;
    addProduct(products, "b-200", "Second", 1);
    addProduct(products, "A-100", "", 1)->setImage("picture.png");
    addProduct(products, "C-300", "Kit", 2)->setUniversal(true);
    addProduct(products, "Z-900", "Lost", 77);
    form.ShowProductList(&products);

    const auto& rows = form.ProductView().Rows();
    ASSERT_EQ(rows.size(), 4u);
    const char* order[] = {"C-300", "A-100", "b-200", "Z-900"}; // "(Unknown ...", "amplifier kits", "Amplifiers"
    std::vector<QString> seen;
    for (const auto& r : rows)
        seen.push_back(r.PartNumber);
    // Category first (letter case ignored), then part number.
    EXPECT_EQ(seen[0], "Z-900");
    // Category 77 has no name, so the row gets this text. Its opening bracket sorts before the
    // letters, which puts Z-900 first in spite of its part number.
    EXPECT_EQ(rows[0].Category, "(Unknown Category)");
    // The expected order begins after the unknown category, so seen[1] to seen[3] are compared
    // with order[0] to order[2].
    EXPECT_EQ(seen[1], order[0]);
    EXPECT_EQ(rows[1].Category, "amplifier kits");
    EXPECT_EQ(seen[2], order[1]);
    EXPECT_EQ(seen[3], order[2]);
    EXPECT_EQ(rows[2].Description, "** No Description");
    // The row keeps a flag and not the file name: true for A-100, which was given a picture, while
    // its instructions were never set.
    EXPECT_TRUE(rows[2].Image);
    EXPECT_FALSE(rows[2].Instructions);
    EXPECT_TRUE(rows[1].Universal);
    // The server's text is taken as UTC. Comparing in UTC keeps the result the same whatever time
    // zone the computer is set to.
    EXPECT_EQ(rows[2].Created.toDateTime().toUTC(), QDateTime(QDate(2008, 3, 7), QTime(14, 5), QTimeZone::utc()));
    EXPECT_EQ(preview.shown, 1);
    EXPECT_EQ(preview.rows, 4);
}

TEST(ReportRows, TheGridOfEachReportIsSetUpAsItsViewIs)
{
    ScriptedPrompts prompts;
    PdfPreview preview;
    FakePrompts messages;
    TReportForm form(offlineServices(prompts, preview, messages));
    zrProduct5Array products;
    form.ShowProductList(&products);
    // An empty array is enough, as the description covers the grid's settings and not its rows.
    EXPECT_EQ(DescribeGrid(*form.ReportGrid()),
              "may: nothing | group: none | sort: Category asc, Part Number asc | preview: Description | find: none | "
              "box: hidden");
    zrVehicleArray vehicles;
    form.ShowVehicleList(&vehicles);
    // The grid is asked for again, because ReportGrid gives the one of the report shown last.
    EXPECT_EQ(DescribeGrid(*form.ReportGrid()),
              "may: nothing | group: none | sort: Make asc, Model asc, Year desc, Body Type asc, Trim Level asc | "
              "preview: Trim Level | find: none | box: hidden");
}

TEST(ReportRows, VehiclesSortNewestYearFirstAndABlankTrimIsOneBlank)
{
    std::vector<TVehicleReportRow> rows;
    const struct {
        const char* make;
        const char* model;
        int year;
        const char* trim;
    } vehicles[] = {{"Honda", "Civic", 2007, ""}, {"acura", "TL", 2006, "Base"}, {"Honda", "Civic", 2009, "EX"}};
    for (const auto& v : vehicles) {
        zrVehicle vehicle;
        vehicle.Make()->setMake(v.make);
        vehicle.Model()->setModel(v.model);
        vehicle.BodyType()->setBodyType("Sedan");
        vehicle.setYear(v.year);
        vehicle.setTrim(v.trim);
        // The row is added first and then filled in place, as FillVehicleRow writes into a row it
        // is given. It is called on the class, so no form is needed.
        rows.emplace_back();
        TReportForm::FillVehicleRow(rows.back(), vehicle);
    }
    // Read before anything is sorted, so row 0 is still the 2007 Civic, whose trim was sent empty.
    EXPECT_EQ(rows[0].Trim, " ");
    TVehicleReportModel model;
    // SetRows sorts. "acura" comes before "Honda" only because letter case is ignored, as a plain
    // comparison puts capitals first. The two Civics then tie on make and model, and the later
    // year, 2009, goes first.
    model.SetRows(rows);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.Rows()[0].Make, "acura");
    EXPECT_EQ(model.Rows()[1].Year, 2009);
    EXPECT_EQ(model.Rows()[2].Year, 2007);
}

TEST(ReportRows, DateTextsAreReadOrRefused)
{
    EXPECT_FALSE(ReportDateTime("").isValid());
    EXPECT_EQ(ReportDateTime("2008-03-07 14:05:00").toUTC(), QDateTime(QDate(2008, 3, 7), QTime(14, 5), QTimeZone::utc()));
    EXPECT_EQ(ReportDateTime("2008-03-07").date(), QDate(2008, 3, 7));
    // Only a text that is there and cannot be read throws. An empty one, as above, just gives an
    // invalid value.
    EXPECT_THROW(ReportDateTime("the seventh of March"), ReportError);
    // A report cell keeps what it cannot read as the server sent it.
    EXPECT_EQ(ReportDateCell(" the seventh of March "), QVariant(QStringLiteral("the seventh of March")));
    // A cell can thus hold one of three things: a date, the trimmed text as it was sent, or
    // nothing.
    EXPECT_EQ(ReportDateCell("2008-03-07").toDate(), QDate(2008, 3, 7));
    EXPECT_FALSE(ReportDateCell("").isValid());
}

TEST(ReportRows, AnUnreadableDateIsPrintedAsSentWithTheRestOfTheReport)
{
    ScriptedPrompts prompts;
    PdfPreview preview;
    QTemporaryDir dir;
    // Naming a file makes the preview write its PDF, which is searched below for the odd date.
    preview.pdfFile = dir.filePath("dates.pdf");
    FakePrompts messages;
    TReportServices services = offlineServices(prompts, preview, messages);
    FakeServer server;
    // Builds a new array for every call, because the call takes the array over.
    server.handle = [](remoting::ServerCall& call) {
        auto products = std::make_unique<zrProduct5Array>();
        addProduct(*products, "X-1", "Odd date", 1)->setCreateDate("not a date");
        addProduct(*products, "X-2", "Fine", 1);
        call.param("Products").object = std::move(products);
    };
    // A remote context without a network: the channel hands the request's bytes straight to the
    // fake server, which it holds by reference and which is declared before it. The wait calls
    // only count up and down, so a balanced report ends at depth 0.
    struct Context : session::RemoteContext {
        explicit Context(FakeServer& server) : channel_([&server](std::span<const uint8_t> r) { return server(r); }) {}
        remoting::Channel& channel() override { return channel_; }
        remoting::Message& message() override { return message_; }
        std::string sessionId() override { return "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"; }
        void beginWait() override { ++depth; }
        void endWait() override { --depth; }
        remoting::InProcessChannel channel_;
        remoting::BinaryMessage message_;
        int depth = 0;
    } context(server);
    services.Remote = &context;
    TReportForm form(services);
    EXPECT_TRUE(form.ShowAllProductsReport());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_EQ(preview.shown, 1);
    EXPECT_EQ(preview.rows, 2);
    const auto& rows = form.ProductView().Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Only the unreadable field is kept as text. The same row's Updated is read as a date, and so
    // is Created in the next row.
    EXPECT_EQ(rows[0].Created, QVariant(QStringLiteral("not a date")));
    EXPECT_EQ(rows[0].Updated.toDateTime().toUTC(), QDateTime(QDate(2009, 6, 7), QTime(9, 30), QTimeZone::utc()));
    EXPECT_TRUE(rows[1].Created.toDateTime().isValid());
    const QString printed = pdfText(preview.pdfFile);
    EXPECT_TRUE(printed.contains("not a date")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("X-2")) << printed.toStdString();
    EXPECT_EQ(context.depth, 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the wait cursor ended";

    // An answer without its array is an empty report, not a crash.
    server.handle = [](remoting::ServerCall&) {};
    EXPECT_TRUE(form.ShowAllProductsReport());
    EXPECT_EQ(preview.rows, 0);
    EXPECT_TRUE(form.ShowUnmatchedProductsReport());
    // The scripted prompt answers 30 days, so this report is not cancelled and goes on to the
    // answer without an array.
    EXPECT_TRUE(form.ShowNewVehiclesReport());
    EXPECT_EQ(preview.title, "New Vehicles");
    EXPECT_EQ(preview.rows, 0);
}

// ---- the prompts

TEST(ReportPrompts, StartValuesAndLimits)
{
    TDaySpanForm span;
    EXPECT_EQ(span.windowTitle(), "Days Elapsed");
    EXPECT_EQ(span.Span(), 30);
    EXPECT_EQ(span.SpanEdit()->minimum(), 1);
    // Zero lies below the minimum of 1, and the spin box moves such a value to the nearest one
    // allowed.
    span.SetSpan(0);
    EXPECT_EQ(span.Span(), 1);
    uitest::screenshot(span, "dayspan");

    TMediaTypesForm media;
    EXPECT_EQ(media.windowTitle(), "Media Types");
    EXPECT_EQ(media.ItemIndex(), 0);
    // Items count from 0, so this is the third choice. It is the same 2 that the missing media
    // report takes for the products without a large description.
    EXPECT_EQ(media.Item(2)->text(), "Report on products without large descriptions");
    uitest::screenshot(media, "mediatypes");

    TProductVisibilityForm visibility;
    EXPECT_EQ(visibility.windowTitle(), "Product Visibility");
    EXPECT_EQ(visibility.ItemIndex(), 0);
    EXPECT_EQ(visibility.Item(1)->text(), "Report on products visible in vehicle installation guides");
    uitest::screenshot(visibility, "visibility");
}

TEST(ReportPrompts, OkGivesTheChoiceAndCancelGivesMinusOne)
{
    TDialogReportPrompts prompts(nullptr);
    // The prompt blocks in its own event loop, so its answer has to be queued before the question
    // is asked. The zero timer fires once that loop runs, finds the open dialog and clicks. Both
    // arguments are captured by value, because the timer fires after this lambda has returned.
    auto answer = [](bool ok, std::function<void(QWidget*)> set = {}) {
        QTimer::singleShot(0, [ok, set] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            if (set)
                set(dialog);
            dialog->findChild<QPushButton*>(ok ? "OkButton" : "CancelButton")->click();
        });
    };
    answer(true, [](QWidget* d) { d->findChild<QSpinBox*>("SpanEdit")->setValue(7); });
    EXPECT_EQ(prompts.AskDaySpan(), 7);
    answer(false);
    // A cancelled prompt can be told from every answer by -1: the choices start at 0 and the days
    // at 1.
    EXPECT_EQ(prompts.AskDaySpan(), -1);
    // The radio buttons are named from 0, so RadioButton2 is the choice with index 2.
    answer(true, [](QWidget* d) { d->findChild<QRadioButton*>("RadioButton2")->setChecked(true); });
    EXPECT_EQ(prompts.AskMediaType(), 2);
    answer(false);
    EXPECT_EQ(prompts.AskVisibilityType(), -1);
    answer(true, [](QWidget* d) { d->findChild<QRadioButton*>("RadioButton1")->setChecked(true); });
    EXPECT_EQ(prompts.AskVisibilityType(), 1);
}

// ---- the demo catalogue

class ReportsOnServer : public testing::Test {
protected:
    // One server process serves the whole suite and keeps its state from test to test. The
    // application and the form, in contrast, are made anew in each SetUp.
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        app = std::make_unique<uitest::ServerApp>(*server);
        app->data->RefreshCategories();
        // Comes after the start and the category refresh, so their calls are not among those a
        // test counts.
        uitest::hook(*server, "/_test/reset");
        preview.pdfFile = dir.filePath("report.pdf");
        TReportServices services;
        services.Remote = &app->data->GetRemoteContext();
        services.ManufacturerId = [this] { return app->data->GetManufacturer().ManufacturerID(); };
        // FindById gives null for an ID it does not know, which is turned into an empty optional
        // for the report to handle.
        services.CategoryName = [this](int32_t id) -> std::optional<QString> {
            if (const TkvoCategory* c = app->data->GetCategories().FindById(id))
                return c->Category();
            return std::nullopt;
        };
        services.CurrentCategoryId = [this] {
            ++categoryAsked;
            return currentCategory;
        };
        // This is the application's own table and not a copy, so a test can look at it afterwards
        // to see whether the report closed it.
        services.ReportTable = &app->Tables().ReportManufacturerProductsTable;
        services.Prompts = &prompts;
        services.Preview = &preview;
        services.Messages = &messages;
        form = std::make_unique<TReportForm>(services);
    }
    void TearDown() override
    {
        // The form goes before the application, because its services point to the application's
        // remote context and table.
        form.reset();
        app.reset();
    }

    std::vector<std::string> reportCalls() const { return uitest::calls(*server); }

    static ServerProcess* server;
    QTemporaryDir dir;
    std::unique_ptr<uitest::ServerApp> app;
    ScriptedPrompts prompts;
    PdfPreview preview;
    FakePrompts messages;
    int32_t currentCategory = -1;
    int categoryAsked = 0;
    std::unique_ptr<TReportForm> form;
};

ServerProcess* ReportsOnServer::server = nullptr;

TEST_F(ReportsOnServer, AllProductsPrintsEveryProductOfTheManufacturer)
{
    ASSERT_TRUE(form->ShowAllProductsReport()) << (messages.shown.empty() ? "" : messages.shown[0].text.toStdString());
    EXPECT_EQ(preview.title, "All Products");
    EXPECT_EQ(preview.creator, "Quarnel, Inc.");
    EXPECT_GT(preview.rows, 20);
    const auto& rows = form->ProductView().Rows();
    for (const auto& r : rows)
        EXPECT_NE(r.Category, "(Unknown Category)") << r.PartNumber.toStdString();
    // Only the checks on the printed text need pdftotext. Those on the title and the rows have
    // already run when the test is skipped here.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is not installed";
    const QString text = pdfText(preview.pdfFile);
    EXPECT_TRUE(text.contains("All Products"));
    EXPECT_TRUE(text.contains("NW-HU100"));
    EXPECT_TRUE(text.contains("Part Number"));
    EXPECT_TRUE(text.contains(rows.front().Category));
    EXPECT_FALSE(text.contains("Instructions")) << "hidden columns do not print";
}

TEST_F(ReportsOnServer, ACancelledPromptSendsNothing)
{
    // Sets every prompt to the answer of a cancelled dialog. Each report must then return false
    // before it opens a preview or calls the server.
    prompts.daySpan = prompts.mediaType = prompts.visibility = -1;
    EXPECT_FALSE(form->ShowNewProductsReport());
    EXPECT_FALSE(form->ShowUpdatedProductsReport());
    EXPECT_FALSE(form->ShowNewVehiclesReport());
    EXPECT_FALSE(form->ShowMissingMediaReport());
    EXPECT_FALSE(form->ShowProductVisibilityReport());
    // One question for each report: three ask for the days, one for the media type and one for the
    // visibility.
    EXPECT_EQ(prompts.asked, 5);
    EXPECT_EQ(preview.shown, 0);
    EXPECT_TRUE(reportCalls().empty());
}

TEST_F(ReportsOnServer, EachArrayReportAsksItsOwnOperation)
{
    const struct {
        const char* title;
        bool (TReportForm::*report)();
        const char* operation;
    } cases[] = {
        {"Current Products", &TReportForm::ShowCurrentProductsReport, "zrProductServices.GetManufacturerProducts3"},
        {"New Products", &TReportForm::ShowNewProductsReport, "zrProductServices.GetCreatedManufacturerProducts2"},
        {"Updated Products", &TReportForm::ShowUpdatedProductsReport, "zrProductServices.GetUpdatedManufacturerProducts2"},
        {"Unmatched Products", &TReportForm::ShowUnmatchedProductsReport,
         "zrProductServices.GetUnmatchedManufacturerProducts"},
        {"New Vehicles", &TReportForm::ShowNewVehiclesReport, "zrVehicleServices.GetCreatedVehicles"},
    };
    for (const auto& c : cases) {
        // Reset for every case, so the count of 1 belongs to this report alone.
        uitest::hook(*server, "/_test/reset");
        preview.shown = 0;
        // A unique_ptr has no ->* operator, so the member pointer is applied to the plain pointer
        // from get().
        ASSERT_TRUE((form.get()->*c.report)()) << c.title;
        EXPECT_EQ(preview.title, c.title);
        EXPECT_EQ(uitest::count(reportCalls(), c.operation), 1u) << c.title;
        EXPECT_TRUE(QFileInfo(preview.pdfFile).size() > 0) << c.title;
    }
    // The current report follows the main window's category.
    categoryAsked = 0;
    // The counter was just set back because the Current Products case in the loop asked for the
    // category as well.
    currentCategory = 3;
    ASSERT_TRUE(form->ShowCurrentProductsReport());
    EXPECT_EQ(categoryAsked, 1);
    EXPECT_GT(preview.rows, 0);
}

TEST_F(ReportsOnServer, MissingMediaListsTheProductsWithoutThatMedia)
{
    prompts.mediaType = 0;
    ASSERT_TRUE(form->ShowMissingMediaReport()) << (messages.shown.empty() ? "" : messages.shown[0].text.toStdString());
    EXPECT_EQ(preview.title, "Products Missing Media");
    // Demo products 22, 23 and 25 have no picture.
    EXPECT_EQ(preview.rows, 3);
    // This reference is used again after the two later reports, so the form has to refill the same
    // model and not replace it.
    TReportTableModel& model = form->ProductDBView();
    const int image = model.ColumnOf("Image");
    for (int r = 0; r < model.rowCount(); ++r)
        EXPECT_FALSE(model.index(r, image).data().toBool());
    // The report opens the application's table to fill its rows and must close it again, while the
    // model's rows stay readable.
    EXPECT_FALSE(app->Tables().ReportManufacturerProductsTable.active()) << "closed afterwards";

    prompts.mediaType = 1;
    ASSERT_TRUE(form->ShowMissingMediaReport());
    const int instructions = model.ColumnOf("Instructions");
    for (int r = 0; r < model.rowCount(); ++r)
        EXPECT_FALSE(model.index(r, instructions).data().toBool());

    prompts.mediaType = 2;
    ASSERT_TRUE(form->ShowMissingMediaReport());
    const int large = model.ColumnOf("LargeDescription");
    // The large description is a text column, so "missing" means an empty text here; the two
    // columns before hold flags.
    for (int r = 0; r < model.rowCount(); ++r)
        EXPECT_TRUE(model.index(r, large).data().toString().isEmpty());
    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        EXPECT_TRUE(pdfText(preview.pdfFile).contains("Products Missing Media"));
    }
}

TEST_F(ReportsOnServer, VisibilityListsOnlyTheProductsOfThatKind)
{
    // The fields stand in the order of the dialog's choices, so the loop index serves both as the
    // prompt's answer and as the place in this list.
    const char* fields[] = {"FitGuides", "VehicleGuides", "OrderForms"};
    for (int kind = 0; kind < 3; ++kind) {
        prompts.visibility = kind;
        ASSERT_TRUE(form->ShowProductVisibilityReport()) << kind;
        EXPECT_EQ(preview.title, "Product Visibility");
        TReportTableModel& model = form->ProductDBView();
        // Makes sure there are rows for the loop below to check; with none it would pass without
        // testing anything.
        EXPECT_GT(model.rowCount(), 0) << fields[kind];
        const int column = model.ColumnOf(fields[kind]);
        for (int r = 0; r < model.rowCount(); ++r)
            EXPECT_TRUE(model.index(r, column).data().toBool()) << fields[kind];
    }
    EXPECT_FALSE(app->Tables().ReportManufacturerProductsTable.active());
}

TEST_F(ReportsOnServer, AServerFaultIsShownAndNoPreviewOpens)
{
    // Makes the server answer this one operation with a fault. The report must then show the
    // error, return false and also end the wait cursor, which the success path is not alone in
    // having to do.
    uitest::hook(*server, "/_test/fail", "GetAllManufacturerProducts2");
    EXPECT_FALSE(form->ShowAllProductsReport());
    EXPECT_EQ(preview.shown, 0);
    ASSERT_TRUE(messages.showed(TMessageKind::Error));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ReportsOnServer, TheProgramsOwnFormReachesTheSameServerAndTables)
{
    // As the main window makes it: from the application data module alone.
    TReportForm own(*app->data, nullptr);
    // Set before the first report, so the fixture's objects answer the questions, keep the preview
    // and record the messages, and no dialog waits for a user.
    own.SetPrompts(&prompts);
    own.SetPreview(&preview);
    own.SetMessages(&messages);
    prompts.daySpan = 30;
    ASSERT_TRUE(own.ShowNewProductsReport()) << (messages.shown.empty() ? "" : messages.shown[0].text.toStdString());
    EXPECT_EQ(preview.title, "New Products");
    // New Products is filled from an array and this report from the table. Running both shows that
    // the form found the server as well as the tables through the data module.
    prompts.mediaType = 1;
    ASSERT_TRUE(own.ShowMissingMediaReport()) << (messages.shown.empty() ? "" : messages.shown[0].text.toStdString());
    EXPECT_EQ(preview.title, "Products Missing Media");
    EXPECT_FALSE(app->Tables().ReportManufacturerProductsTable.active()) << "the table is closed after the report";
    // Without a main window the current category is none.
    ASSERT_TRUE(own.ShowCurrentProductsReport());
    EXPECT_EQ(preview.title, "Current Products");
    EXPECT_TRUE(messages.shown.empty());
}
