/*
 * Runs the product and vehicle reports. A report command asks its prompt if it has one, gets the
 * data, fills a row model, points the print link and the hidden grid at that model and opens the
 * preview. Array reports take their rows from one remote call, table reports from a data table
 * that is opened for the run and closed afterwards. RunReport encloses this work, turning
 * exceptions into messages and telling whether the preview was reached. What the commands need
 * from outside comes through services_, built from the application data or handed in by the
 * caller.
 */
#include "ReportForm.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "util/WireText.h"

#include "ui_ReportForm.h"

#include "DaySpanForm.h"
#include "MediaTypesForm.h"
#include "ProductVisibilityForm.h"

#include "appdata/ApplicationData.h"
#include "appdata/PrintingSystem.h"
#include "common/MainWindowAccess.h"
#include "controls/LookHelpers.h"
#include "controls/MessageBoxes.h"
#include "datatables/DataAbstractData.h"
#include "dialogs/DialogPrompts.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "data/DataTable.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include <QHeaderView>
#include <QTableView>

#include <exception>

namespace {

// One remote call: the proxy on the context's channel and message, then
// the session id, then the call, all inside the context's wait bracket.
template <class Service, class Create, class Call>
void remoteCall(session::RemoteContext& context, Create create, Call call)
{
    session::WaitBracket wait(context);
    std::unique_ptr<Service> service = create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    // Nothing is returned from here; the caller's lambda stores the answer in variables it
    // captured by reference.
    call(*service, sessionId);
}

class PrintingPreview : public IReportPreview {
public:
    // Keeps only a reference, so the printing system must outlive this object.
    explicit PrintingPreview(appdata::TPrintingSystem& printing) : printing_(printing) {}
    void PreviewReportLink(appdata::TReportLink& link) override
    {
        // The preview is a window to work in: no hour-glass over it.
        const TWaitSuspension normalCursor;
        // RunReport holds a wait cursor around the whole report; the suspension above lasts until
        // this call returns.
        printing_.PreviewReportLink(link);
    }

private:
    appdata::TPrintingSystem& printing_;
};

constexpr const char* ReportCreator = "Quarnel, Inc.";
// Printed for a product with an empty description; the next text is for a category id that has no
// name.
constexpr const char* NoDescription = "** No Description";
constexpr const char* UnknownCategory = "(Unknown Category)";

} // namespace

// ---- prompts

int TDialogReportPrompts::AskDaySpan()
{
    TDaySpanForm form(parent_);
    const TWaitSuspension normalCursor;
    // -1 means cancelled. It cannot be mistaken for an answer, since a span is at least 1.
    return form.exec() == QDialog::Accepted ? form.Span() : -1;
}

int TDialogReportPrompts::AskMediaType()
{
    TMediaTypesForm form(parent_);
    const TWaitSuspension normalCursor;
    // Cancelling and accepting with no button checked both give -1, and the caller treats them
    // alike.
    return form.exec() == QDialog::Accepted ? form.ItemIndex() : -1;
}

int TDialogReportPrompts::AskVisibilityType()
{
    TProductVisibilityForm form(parent_);
    const TWaitSuspension normalCursor;
    return form.exec() == QDialog::Accepted ? form.ItemIndex() : -1;
}

// ---- the form

TReportForm::TReportForm(TApplicationData& data, appdata::TPrintingSystem* printing, QWidget* popupParent)
    : QWidget(popupParent, Qt::Window), ui_(std::make_unique<Ui::TReportForm>())
{
    // A printing system passed in stays the caller's; otherwise the form creates one and owns it.
    if (!printing) {
        ownPrinting_ = std::make_unique<appdata::TPrintingSystem>(data.GetSettings(), data.GetDataFolder());
        printing = ownPrinting_.get();
    }
    ownPrompts_ = std::make_unique<TDialogReportPrompts>(popupParent);
    ownPreview_ = std::make_unique<PrintingPreview>(*printing);
    ownMessages_ = std::make_unique<TDialogPrompts>(popupParent);
    services_.Remote = &data.GetRemoteContext();
    // The functions below capture the application data by reference, so it must outlive the form.
    // The manufacturer is read anew for each report, not fixed at construction.
    services_.ManufacturerId = [&data] { return data.GetManufacturer().ManufacturerID(); };
    services_.CategoryName = [&data](int32_t id) -> std::optional<QString> {
        if (const TkvoCategory* category = data.GetCategories().FindById(id))
            return category->Category();
        // An empty answer makes FillProductRow print its own text for an unknown category.
        return std::nullopt;
    };
    // Asked at the time of the report, so it follows the category current then; -1 when there is
    // no main window.
    services_.CurrentCategoryId = [] { return MainForm() ? int32_t(MainForm()->CurrentCategoryId()) : int32_t(-1); };
    // Filled in only when the application's data is of this type. GetReportTable checks the
    // pointer before a table report uses it.
    if (auto* tables = data.GetDataAbstractDataAs<datatables::TDataAbstractData>())
        services_.ReportTable = &tables->ReportManufacturerProductsTable;
    services_.Prompts = ownPrompts_.get();
    services_.Preview = ownPreview_.get();
    services_.Messages = ownMessages_.get();
    ui_->setupUi(this);
    FormCreate();
}

TReportForm::TReportForm(TReportServices services, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::TReportForm>()), services_(std::move(services))
{
    // Only message boxes and prompts are replaced when absent; the rest is for the caller to
    // supply. Without a preview, a report ends in the error that Preview raises.
    if (!services_.Messages) {
        ownMessages_ = std::make_unique<TDialogPrompts>(parent);
        services_.Messages = ownMessages_.get();
    }
    if (!services_.Prompts) {
        ownPrompts_ = std::make_unique<TDialogReportPrompts>(parent);
        services_.Prompts = ownPrompts_.get();
    }
    ui_->setupUi(this);
    FormCreate();
}

TReportForm::~TReportForm()
{
    // The link must not outlive its models' use; it goes first.
    reportLink_.SetModel(nullptr);
}

void TReportForm::FormCreate()
{
    SetVistaFonts(this);
    // The form is never shown: its grid only orders what the link prints.
    // None of its views lets the user filter, group, move or sort.
    TGrid* grid = ui_->ReportGrid;
    grid->SetSourceModel(&productModel_);
    SetupGridView(grid);
    grid->View()->SetRowLines(TGridView::RowLines::Separators);

    // Letter paper with the report's own distances; the rest as the style has it.
    appdata::TPrinterPage& page = reportLink_.PrinterPage;
    // The sizes are thousandths of an inch: 8500 by 11000 is 8.5 by 11 inches, the margins of 500
    // are half an inch and the distances of 200 a fifth of an inch.
    page.PaperCode = 1;
    page.PaperWidth = 8500;
    page.PaperHeight = 11000;
    page.HeaderDistance = 200;
    page.FooterDistance = 200;
    page.MarginRight = 500;
    page.MarginBottom = 500;
    reportLink_.HeaderTextColor = Qt::white;
    reportLink_.HeaderBackground = QColor(0xC0, 0xC0, 0xC0);
    reportLink_.ContentBackground = Qt::white;
    reportLink_.PreviewTextColor = QColor(0x80, 0x80, 0x80); // the dark 3-D shadow
}

TGrid* TReportForm::ReportGrid() const
{
    return ui_->ReportGrid;
}

QString TReportForm::TitleOf(const char* report)
{
    return QString::fromLatin1(report);
}

int TReportForm::AskDaySpan()
{
    // Goes through the interface, so prompts handed in with the services take the place of the
    // dialogs.
    return services_.Prompts->AskDaySpan();
}

int TReportForm::AskMediaType()
{
    return services_.Prompts->AskMediaType();
}

int TReportForm::AskVisibilityType()
{
    return services_.Prompts->AskVisibilityType();
}

bool TReportForm::RunReport(const std::function<void()>& body)
{
    // Cleared first, because the form can run several reports and the flag may still be true from
    // the last one.
    previewShown_ = false;
    try {
        // Lives inside the try block, so the wait cursor is gone before the handler shows its
        // message.
        const TWaitCursor wait;
        body();
    } catch (const std::exception& e) {
        // Errors stop at the command: a report that failed shows why.
        services_.Messages->ShowMessage(TMessageKind::Error, QString::fromUtf8(e.what()));
        return false;
    }
    // True only if the body got through Preview; an error has already returned false above.
    return previewShown_;
}

void TReportForm::SetReportTitle(appdata::TReportLink& link, const QString& title)
{
    // The link is shared by all reports, so each one must set its title before the preview or the
    // last report's title would be printed.
    link.ReportTitle = title;
    link.Document.Caption = title;
    link.Document.Description = title;
    link.Document.Creator = QString::fromLatin1(ReportCreator);
}

void TReportForm::Preview()
{
    // Raised inside RunReport, which shows the text to the user.
    if (!services_.Preview)
        throw ReportError("No print preview is available.");
    services_.Preview->PreviewReportLink(reportLink_);
    // Set after the preview returns, so a preview that raises does not count as shown.
    previewShown_ = true;
}

// ---- array reports

bool TReportForm::ShowProductArrayReport(const char* title,
                                         const std::function<std::unique_ptr<zrProduct5Array>()>& fetch)
{
    // The fetch runs inside RunReport as well, so a remote error ends in a message and not at the
    // caller.
    return RunReport([&] {
        // Owns the array while ShowProductList reads it through a plain pointer. A null answer is
        // allowed and gives a report without rows.
        const std::unique_ptr<zrProduct5Array> products = fetch();
        SetReportTitle(reportLink_, QString::fromLatin1(title));
        ShowProductList(products.get());
    });
}

bool TReportForm::ShowAllProductsReport()
{
    return ShowProductArrayReport("All Products", [this] {
        const int32_t manufacturerId = services_.ManufacturerId();
        std::unique_ptr<zrProduct5Array> products;
        // The service fills products through the reference the lambda captured.
        remoteCall<IzrProductServices>(*services_.Remote, &CozrProductServices::Create,
                                       [&](IzrProductServices& service, const std::string& session) {
                                           service.GetAllManufacturerProducts2(session, manufacturerId, products);
                                       });
        return products;
    });
}

bool TReportForm::ShowCurrentProductsReport()
{
    return ShowProductArrayReport("Current Products", [this] {
        // Without a category function the service is asked with -1, the value the form's own
        // lookup gives when there is no main window.
        const int32_t categoryId = services_.CurrentCategoryId ? services_.CurrentCategoryId() : -1;
        const int32_t manufacturerId = services_.ManufacturerId();
        std::unique_ptr<zrProduct5Array> products;
        remoteCall<IzrProductServices>(
            *services_.Remote, &CozrProductServices::Create,
            [&](IzrProductServices& service, const std::string& session) {
                service.GetManufacturerProducts3(session, categoryId, manufacturerId, products);
            });
        return products;
    });
}

bool TReportForm::ShowNewProductsReport()
{
    // Asked before RunReport, so its wait cursor is not up while the user decides, and cancelling
    // makes no remote call.
    const int span = AskDaySpan();
    if (span == -1)
        return false;
    return ShowProductArrayReport("New Products", [this, span] {
        const int32_t manufacturerId = services_.ManufacturerId();
        std::unique_ptr<zrProduct5Array> products;
        remoteCall<IzrProductServices>(
            *services_.Remote, &CozrProductServices::Create,
            [&](IzrProductServices& service, const std::string& session) {
                // No date is worked out here: a span of 30 is passed on as 30.
                service.GetCreatedManufacturerProducts2(session, manufacturerId, span, products);
            });
        return products;
    });
}

bool TReportForm::ShowUpdatedProductsReport()
{
    const int span = AskDaySpan();
    if (span == -1)
        return false;
    // Differs from ShowNewProductsReport only in the title and the service call, so a change to
    // the shared steps belongs in both.
    return ShowProductArrayReport("Updated Products", [this, span] {
        const int32_t manufacturerId = services_.ManufacturerId();
        std::unique_ptr<zrProduct5Array> products;
        remoteCall<IzrProductServices>(
            *services_.Remote, &CozrProductServices::Create,
            [&](IzrProductServices& service, const std::string& session) {
                service.GetUpdatedManufacturerProducts2(session, manufacturerId, span, products);
            });
        return products;
    });
}

bool TReportForm::ShowUnmatchedProductsReport()
{
    return RunReport([this] {
        const int32_t manufacturerId = services_.ManufacturerId();
        // The array type differs from the one ShowProductArrayReport fetches, so this report calls
        // RunReport itself.
        std::unique_ptr<zrProduct6Array> products;
        remoteCall<IzrProductServices>(*services_.Remote, &CozrProductServices::Create,
                                       [&](IzrProductServices& service, const std::string& session) {
                                           service.GetUnmatchedManufacturerProducts(session, manufacturerId, products);
                                       });
        SetReportTitle(reportLink_, QStringLiteral("Unmatched Products"));
        ShowUnmatchedList(products.get());
    });
}

bool TReportForm::ShowNewVehiclesReport()
{
    const int span = AskDaySpan();
    if (span == -1)
        return false;
    return RunReport([this, span] {
        std::unique_ptr<zrVehicleArray> vehicles;
        remoteCall<IzrVehicleServices>(*services_.Remote, &CozrVehicleServices::Create,
                                       [&](IzrVehicleServices& service, const std::string& session) {
                                           // Unlike the product reports, this call takes no
                                           // manufacturer.
                                           service.GetCreatedVehicles(session, span, vehicles);
                                       });
        SetReportTitle(reportLink_, QStringLiteral("New Vehicles"));
        ShowVehicleList(vehicles.get());
    });
}

// ---- grid fillers

void TReportForm::FillProductRow(TProductReportRow& row, const zrProduct5& product) const
{
    row.PartNumber = fromWire(product.PartNumber());
    row.Description = fromWire(product.Description());
    // The description is printed as preview text, not as a column, so the replacement text fills
    // that place.
    if (row.Description.isEmpty())
        row.Description = QString::fromLatin1(NoDescription);
    // A missing lookup function and an id it does not know both lead to the unknown category text.
    const std::optional<QString> category =
        services_.CategoryName ? services_.CategoryName(product.CategoryID()) : std::nullopt;
    row.Category = category ? *category : QString::fromLatin1(UnknownCategory);
    row.Created = ReportDateCell(product.CreateDate());
    row.Updated = ReportDateCell(product.Updatedate());
    row.Universal = product.Universal();
    // Only whether a picture is named goes into the row, not the name itself; instructions are
    // treated the same way.
    row.Image = !product.Image().empty();
    row.Instructions = !product.Instructions().empty();
}

void TReportForm::FillVehicleRow(TVehicleReportRow& row, const zrVehicle& vehicle)
{
    row.Make = fromWire(vehicle.Make()->Make());
    row.Model = fromWire(vehicle.Model()->Model());
    row.BodyType = fromWire(vehicle.BodyType()->BodyType());
    row.Year = vehicle.Year();
    row.Trim = fromWire(vehicle.Trim());
    // A vehicle without trim gets a single space, so its preview text is not an empty string.
    if (row.Trim.isEmpty())
        row.Trim = QStringLiteral(" ");
}

void TReportForm::ConfigureProductLink()
{
    using Column = TProductReportModel::Column;
    // Link and grid serve three different models, so each run points both at its own. This comes
    // first because the columns below are those of the product model.
    reportLink_.SetModel(&productModel_);
    // The description is hidden as a column because it is printed as the preview text instead.
    for (Column hidden : {Column::DescriptionColumn, Column::ImageColumn, Column::InstructionsColumn})
        reportLink_.FindColumn(hidden)->Visible = false;
    reportLink_.FindColumn(Column::PartNumberColumn)->Bold = true;
    reportLink_.PreviewColumn = Column::DescriptionColumn;
    TGrid* grid = ui_->ReportGrid;
    grid->SetSourceModel(&productModel_);
    // Sorts by category and, within one category, by part number. The link prints in the order the
    // grid gives.
    grid->SetSortKeys({{Column::CategoryColumn, Qt::AscendingOrder}, {Column::PartNumberColumn, Qt::AscendingOrder}});
    grid->SetPreviewColumn(Column::DescriptionColumn);
    for (Column hidden : {Column::ImageColumn, Column::InstructionsColumn})
        grid->View()->header()->setSectionHidden(hidden, true);
}

void TReportForm::ConfigureVehicleLink()
{
    using Column = TVehicleReportModel::Column;
    // Replaces whichever model the last report left in the link, before its columns are looked up.
    reportLink_.SetModel(&vehicleModel_);
    reportLink_.FindColumn(Column::TrimLevelColumn)->Visible = false;
    reportLink_.FindColumn(Column::MakeColumn)->Bold = true;
    reportLink_.PreviewColumn = Column::TrimLevelColumn;
    TGrid* grid = ui_->ReportGrid;
    grid->SetSourceModel(&vehicleModel_);
    // Years run downwards, the other keys upwards: within one make and model, 2021 comes before
    // 2020, and equal years are ordered by body type and then trim.
    grid->SetSortKeys({{Column::MakeColumn, Qt::AscendingOrder},
                       {Column::ModelColumn, Qt::AscendingOrder},
                       {Column::YearColumn, Qt::DescendingOrder},
                       {Column::BodyTypeColumn, Qt::AscendingOrder},
                       {Column::TrimLevelColumn, Qt::AscendingOrder}});
    grid->SetPreviewColumn(Column::TrimLevelColumn);
}

void TReportForm::ConfigureTableLink()
{
    // The table must be loaded already, because the columns are found by name in the loaded model.
    reportLink_.SetModel(&tableModel_);
    for (const char* hidden : {"ProductId", "Description", "LargeDescription", "Image", "Instructions",
                               "VehicleGuides", "FitGuides", "OrderForms"}) {
        const int column = tableModel_.ColumnOf(QString::fromLatin1(hidden));
        // A name the table does not have gives a negative number and is passed over.
        if (column >= 0)
            reportLink_.FindColumn(column)->Visible = false;
    }
    if (const int partNumber = tableModel_.ColumnOf(QStringLiteral("PartNumber")); partNumber >= 0)
        reportLink_.FindColumn(partNumber)->Bold = true;
    // The preview text is taken from the description, which was hidden as a column above.
    reportLink_.PreviewColumn = tableModel_.ColumnOf(QStringLiteral("Description"));
    TGrid* grid = ui_->ReportGrid;
    grid->SetSourceModel(&tableModel_);
    grid->SetSortKeys({{tableModel_.ColumnOf(QStringLiteral("Category")), Qt::AscendingOrder},
                       {tableModel_.ColumnOf(QStringLiteral("PartNumber")), Qt::AscendingOrder}});
    grid->SetPreviewColumn(reportLink_.PreviewColumn);
}

void TReportForm::ShowProductList(const zrProduct5Array* products)
{
    std::vector<TProductReportRow> rows;
    // A missing array counts as empty, so the report is still previewed, without rows.
    const int count = products ? products->Count() : 0;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // The row is added only after the null check, so empty entries leave no blank lines: 5
        // items with one null give 4 rows.
        if (const zrProduct5* product = products->GetItems(i)) {
            rows.emplace_back();
            FillProductRow(rows.back(), *product);
        }
    }
    // The model is filled before link and grid are set up on it, and the preview comes last
    // because it prints what both hold.
    productModel_.SetRows(std::move(rows));
    ConfigureProductLink();
    Preview();
}

void TReportForm::ShowUnmatchedList(const zrProduct6Array* products)
{
    std::vector<TProductReportRow> rows;
    const int count = products ? products->Count() : 0;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        if (const zrProduct6* product = products->GetItems(i)) {
            rows.emplace_back();
            // FillProductRow accepts this product type too, so unmatched products print the same
            // columns as the other product reports.
            FillProductRow(rows.back(), *product);
        }
    }
    // Shares productModel_ with ShowProductList; each report replaces the rows of the one before.
    productModel_.SetRows(std::move(rows));
    ConfigureProductLink();
    Preview();
}

void TReportForm::ShowVehicleList(const zrVehicleArray* vehicles)
{
    std::vector<TVehicleReportRow> rows;
    const int count = vehicles ? vehicles->Count() : 0;
    rows.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Null entries are passed over, so the row count may be lower than the array's count.
        if (const zrVehicle* vehicle = vehicles->GetItems(i)) {
            rows.emplace_back();
            FillVehicleRow(rows.back(), *vehicle);
        }
    }
    vehicleModel_.SetRows(std::move(rows));
    ConfigureVehicleLink();
    Preview();
}

// ---- table reports

data::DataTable& TReportForm::GetReportTable() const
{
    // Table reports call this inside RunReport, so the user sees the text as an error message.
    if (!services_.ReportTable)
        throw ReportError("The report table is not available.");
    return *services_.ReportTable;
}

void TReportForm::ShowTableReport()
{
    // Loaded first, since ConfigureTableLink looks its columns up by name. The table is still open
    // during the preview, because the caller's TableCloser lives until the report body ends.
    tableModel_.Load(GetReportTable());
    ConfigureTableLink();
    Preview();
}

void TReportForm::BuildVisibilityWhere(int kind)
{
    // The order matches the prompt's item numbers: 0 asks for FitGuides, 1 for VehicleGuides and 2
    // for OrderForms.
    static const char* const fields[] = {"FitGuides", "VehicleGuides", "OrderForms"};
    // Another number adds no term, which leaves the query with the manufacturer alone.
    if (kind < 0 || kind > 2)
        return;
    GetReportTable().where().add(fields[kind], data::Value(true));
}

namespace {

// Closes the report table on every way out once it was opened.
class TableCloser {
public:
    explicit TableCloser(data::DataTable& table) : table_(table) {}
    ~TableCloser()
    {
        // The destructor may run while another exception is on its way, and one leaving it would
        // end the program, so errors of closing are dropped here.
        try {
            table_.close();
            table_.clearFilter();
        } catch (...) {
        }
    }
    // A copy would close the same table a second time, so copying is ruled out.
    TableCloser(const TableCloser&) = delete;
    TableCloser& operator=(const TableCloser&) = delete;

private:
    data::DataTable& table_;
};

// Closed, unfiltered, no where terms, the session manufacturer as parameter.
void resetReportTable(data::DataTable& table, int32_t manufacturerId)
{
    // The table is reused from report to report. A term left behind, such as OrderForms being
    // true, would otherwise narrow the next one too.
    table.close();
    table.clearFilter();
    table.where().clear();
    table.setParam("ManufacturerId", data::Value(manufacturerId));
}

} // namespace

bool TReportForm::ShowMissingMediaReport()
{
    const int kind = AskMediaType();
    if (kind == -1)
        return false;
    return RunReport([this, kind] {
        data::DataTable& table = GetReportTable();
        resetReportTable(table, services_.ManufacturerId());
        // This choice narrows the query itself and so must be set before open(); the other two are
        // applied as a filter on the open table.
        if (kind == 2)
            table.where().add("LargeDescription", data::Value(std::string()));
        // Created before open(), so the table is closed even when opening fails.
        const TableCloser closer(table);
        table.open();
        SetReportTitle(reportLink_, QStringLiteral("Products Missing Media"));
        data::WhereClause filter;
        if (kind == 0)
            filter.add("Image", data::Value(false));
        else if (kind == 1)
            filter.add("Instructions", data::Value(false));
        // For choice 2 the filter is empty, because the where term above has already narrowed the
        // rows.
        table.setFilter(filter);
        ShowTableReport();
    });
}

bool TReportForm::ShowProductVisibilityReport()
{
    // As with the other prompts, -1 ends the command before the table is touched.
    const int kind = AskVisibilityType();
    if (kind == -1)
        return false;
    return RunReport([this, kind] {
        data::DataTable& table = GetReportTable();
        resetReportTable(table, services_.ManufacturerId());
        // Added after the reset, which would clear the term, and before open(), so that the query
        // includes it.
        BuildVisibilityWhere(kind);
        // Stays alive until the preview has returned, then closes the table and removes its
        // filter.
        const TableCloser closer(table);
        table.open();
        SetReportTitle(reportLink_, QStringLiteral("Product Visibility"));
        ShowTableReport();
    });
}
