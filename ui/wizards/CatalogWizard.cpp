/*
 * Exports the products the user lists to an Excel workbook, through pages run by the TWizardFrame
 * base. The constructor builds the pages and actions; the list, the file page and the launch check
 * box then hold the choices until Run. ExportCatalog reads all three, hands them to
 * appdata::CreateProductCatalog and turns the result into notes for the user. The page-flow
 * methods compare against the stored sheet pointers, so those must be set before the wizard is
 * used.
 */
#include "CatalogWizard.h"

#include "dialogs/DialogLook.h"
#include "pickers/ProductListFrame.h"

#include "appdata/ApplicationData.h"
#include "settings/ProgramSettings.h"

#include "zrCommon_Intf.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TCatalogWizardForm::TCatalogWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options)
    : TWizardFrame(data, parent,
                   {QStringLiteral("Product Catalog Wizard"), QString::fromLatin1(settings::SkipCatalogWizardWelcome.Name),
                    QString::fromLatin1(settings::RestartCatalogWizard.Name),
                    QStringLiteral("Exporting Product Catalog")},
                   std::move(options))
{
    setObjectName(QStringLiteral("CatalogWizardForm"));
    AddWelcomeSheet(QStringLiteral("This wizard will guide you through the steps necessary to export a product "
                                   "catalog of one-or-more products."));
    CreateProductSheet();
    QWidget* start = AddStartSheet(
        {QStringLiteral("The wizard has gathered enough information to export a product catalog of your selected "
                        "products to a Microsoft® Excel spreadsheet."),
         QStringLiteral("Click the Next button to begin the export process.")});
    // Sits on the start page, the last one before the run, and is read only in ExportCatalog, so
    // the user can change it until then.
    launchCheckBox_ = new QCheckBox(QStringLiteral("Show Excel spreadsheet after export"), start);
    launchCheckBox_->setObjectName(QStringLiteral("LaunchCheckBox"));
    launchCheckBox_->setChecked(true);
    PageContent(start)->addWidget(launchCheckBox_);
    AddProgressSheet({QStringLiteral("The wizard is now exporting a product catalog for your specified products."),
                      QStringLiteral("Please be patient while this process runs. Depending on the number of products "
                                     "selected, the process may take some time.")},
                     {QStringLiteral("Preparing product catalog information"),
                      QStringLiteral("Exporting product catalog"), QStringLiteral("Saving product catalog")});
    AddFinishSheet(QStringLiteral("The Product Catalog Wizard has completed succesfully."));
    // Built last but shown between the product page and the start page, where NextPage and
    // PreviousPage put it.
    CreateFileNameSheet();
    // Runs once the pages, the list and the actions exist, because the overrides for page flow and
    // actions use them without null checks.
    FormCreate();
}

TCatalogWizardForm::~TCatalogWizardForm() = default;

// The connection holds its own copy of execute, so a temporary lambda may be passed. The wizard
// owns the action, and triggering it runs the work through Guard.
QAction* TCatalogWizardForm::NewAction(const QString& objectName, const QString& caption, const QString& hint,
                                       const std::function<void()>& execute)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint);
    connect(action, &QAction::triggered, this, [this, execute] { Guard(execute); });
    return action;
}

// The list comes first, because the actions work on it; the buttons are then made from the actions
// and stand to its right in the same row.
void TCatalogWizardForm::CreateProductSheet()
{
    const TPage page = AddPage(
        QStringLiteral("ProductSheet"), QStringLiteral("Select Products"),
        {QStringLiteral("Click the Add button below to browse for one or more products. You can add and remove "
                        "products using the buttons below. Click the Next button once your list is complete.")});
    productSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Products"));
    auto* row = new QHBoxLayout(group);
    productList_ = new TProductListFrame(group);
    productList_->setObjectName(QStringLiteral("ProductList"));
    productList_->SetMessageBoxes(&Prompts());
    // Room for the part numbers and descriptions side by side.
    productList_->setMinimumSize(440, 180);
    row->addWidget(productList_, 1);

    addProductAction_ = NewAction(QStringLiteral("AddProductAction"), QStringLiteral("Add"),
                                  QStringLiteral("Browse for Product(s)"), [this] { productList_->BrowseProducts(); });
    removeProductAction_ = NewAction(QStringLiteral("RemoveProductAction"), QStringLiteral("Remove"),
                                     QStringLiteral("Remove Product(s)"), [this] { RemoveProductActionExecute(); });
    clearProductsAction_ = NewAction(QStringLiteral("ClearProductsAction"), QStringLiteral("Clear"),
                                     QStringLiteral("Clear Product(s)"), [this] { ClearProductsActionExecute(); });
    auto* buttons = new QVBoxLayout;
    for (QAction* action : {addProductAction_, removeProductAction_, clearProductsAction_}) {
        auto* button = new QPushButton(group);
        // ClearProductsAction gives ClearProductsButton, so the names of action and button stay
        // paired.
        button->setObjectName(action->objectName().replace(QStringLiteral("Action"), QStringLiteral("Button")));
        // Keeps Enter from pressing one of these buttons, which a dialog would otherwise treat as
        // auto-default.
        button->setAutoDefault(false);
        dialoglook::BindButton(*button, *action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row->addLayout(buttons);

    // Next depends on the list having products and Remove on a selection, so either change has to
    // refresh the actions.
    connect(productList_, &TProductListFrame::ProductsChanged, this, [this] { UpdateActions(); });
    connect(productList_, &TProductListFrame::SelectionChanged, this, [this] { UpdateActions(); });
}

void TCatalogWizardForm::CreateFileNameSheet()
{
    filePage_ = AddFilePage({QStringLiteral("FileNameSheet"), QStringLiteral("File Name"),
                             QStringLiteral("Use the controls below to select the Microsoft® Excel spreadsheet you would "
                                            "like saved during the export process."),
                             QStringLiteral("File to Export:"), QStringLiteral("FileNameEdit"),
                             QStringLiteral("BrowseButton")},
                            [this] { BrowseButtonClick(); });
    // Kept beside filePage_ so that the page-flow methods can compare plain widget pointers, as
    // they do for the product page.
    fileNameSheet_ = filePage_->Sheet();
}

// ---- page flow

QWidget* TCatalogWizardForm::NextPage(QWidget* page) const
{
    // The order is products, file name, start page. Other pages get null, so this override names
    // no successor for them.
    if (page == productSheet_)
        return fileNameSheet_;
    if (page == fileNameSheet_)
        return StartSheet();
    return nullptr;
}

// The reverse of NextPage, with the welcome page added before the products; a new page has to be
// entered in both.
QWidget* TCatalogWizardForm::PreviousPage(QWidget* page) const
{
    if (page == StartSheet())
        return fileNameSheet_;
    if (page == fileNameSheet_)
        return productSheet_;
    if (page == productSheet_)
        return WelcomeSheet();
    return nullptr;
}

// Decides only whether the user may go on and asks nothing. The question about replacing a file
// belongs to MayLeavePage.
bool TCatalogWizardForm::CanGoNext(QWidget* page) const
{
    if (page == productSheet_)
        return productList_->HasProducts();
    if (page == fileNameSheet_)
        return filePage_->NamesUsableWorkbook();
    return true;
}

bool TCatalogWizardForm::MayLeavePage(QWidget* page)
{
    if (page != fileNameSheet_)
        return true;
    // Confirm goes in as a callback, so the file page can ask its question through this wizard's
    // prompts without knowing the wizard.
    return filePage_->MayReplace([this](const QString& question) { return Confirm(question); });
}

void TCatalogWizardForm::PreparePage(QWidget* page)
{
    // Lets the user type the file name at once on reaching the page.
    if (page == fileNameSheet_)
        filePage_->Edit()->setFocus();
}

void TCatalogWizardForm::UpdatePageActions()
{
    // Remove works on the selected rows and Clear on the whole list, hence the two different
    // conditions. Add stays available throughout.
    removeProductAction_->setEnabled(productList_->HasSelection());
    clearProductsAction_->setEnabled(productList_->HasProducts());
}

// ---- actions

void TCatalogWizardForm::RemoveProductActionExecute()
{
    if (Confirm(QStringLiteral("Remove selected product(s)?")))
        productList_->DeleteSelected();
}

void TCatalogWizardForm::ClearProductsActionExecute()
{
    if (Confirm(QStringLiteral("Clear product(s)?")))
        productList_->Clear();
}

void TCatalogWizardForm::BrowseButtonClick()
{
    // The dialog is called through saveDialog_, so it can be replaced without touching this
    // method. The default suffix matches the only file type offered.
    TSaveDialogRequest request;
    request.Title = QStringLiteral("Save");
    request.Filter = QStringLiteral("Excel Files (*.xlsx)");
    request.DefaultSuffix = QStringLiteral("xlsx");
    const QString file = saveDialog_(this, request);
    // Cancelled, the field keeps its name.
    if (!file.isEmpty())
        filePage_->SetChosenWorkbook(file);
}

// ---- the run

void TCatalogWizardForm::Run()
{
    // Step 1 has no work of its own. An exception from ExportCatalog skips the refresh and leaves
    // step 2 open; a return without a workbook counts as a normal end, and the steps go on.
    BeginStep(1);
    EndStep(1);
    BeginStep(2);
    ExportCatalog();
    RefreshMainWindow();
    EndStep(2);
    BeginStep(3);
}

void TCatalogWizardForm::ExportCatalog()
{
    // The export call takes the ids in this array type, so they are copied over in the order the
    // list gives them.
    zrIntegerArray ids;
    for (const int32_t id : productList_->ProductIds())
        ids.Add(id);
    // Read once, so the export and the closing note name the same file.
    const QString file = filePage_->WorkbookFile();
    const appdata::TCatalogExport result =
        appdata::CreateProductCatalog(Data().GetRemoteContext(), ids, file, launchCheckBox_->isChecked(), launcher_);
    // Without a workbook there are no counts or launch error worth reporting, so this note is the
    // only one.
    if (!result.Written) {
        NoteDone(QStringLiteral("The server sent no catalogue, so no workbook was written."));
        return;
    }
    NoteDone(QStringLiteral("The catalogue of %1 fitting %2 was written to %3.")
                 .arg(CountText(result.Products, QStringLiteral("product"), QStringLiteral("products")),
                      CountText(result.Vehicles, QStringLiteral("vehicle"), QStringLiteral("vehicles")),
                      QDir::toNativeSeparators(file)));
    // Written all the same: the run ends normally and says so.
    if (!result.LaunchError.isEmpty())
        NoteDone(QStringLiteral("It could not be shown: %1").arg(result.LaunchError));
}

void TCatalogWizardForm::ResetWizard()
{
    // The file name and the launch choice stay for the next run.
    productList_->Clear();
    // With the list already empty, CanGoNext stops the next run at the product page until new
    // products are added.
    TWizardFrame::ResetWizard();
}
