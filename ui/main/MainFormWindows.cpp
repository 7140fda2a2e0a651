// The windows that the main window's commands open. Each is created for
// one use with the main window as owner and pop-up parent, shown modally,
// read and freed; a wizard that changed products has the product list
// reloaded once it is closed.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "DetailTabs.h"

#include "common/ProgramModules.h"
#include "dialogs/AboutForm.h"
#include "dialogs/ManufacturerForm.h"
#include "dialogs/ManufacturerLogic.h"
#include "dialogs/OptionsForm.h"
#include "frames/ProductFeaturesDialog.h"
#include "reports/ReportForm.h"
#include "update/UpdateCheck.h"
#include "update/UpdatesForm.h"
#include "wizards/AccessoryWizard.h"
#include "wizards/CatalogWizard.h"
#include "wizards/ExportWizard.h"
#include "wizards/ImportWizard.h"
#include "wizards/ProductWizard.h"

#include "appdata/ApplicationData.h"

namespace {

// Refreshes after the wizard is gone, so nothing is asked over it.
void ExecWizard(TWizardFrame& form, QAction* refresh)
{
    QObject::connect(&form, &TWizardFrame::ProductsChanged, refresh, &QAction::trigger, Qt::QueuedConnection);
    form.exec();
}

} // namespace

void TMainForm::OpenAboutForm()
{
    TAboutForm form(this);
    form.SetSupportAction(ui->ApplicationSupportAction);
    // The website link says so, too, when no browser takes it.
    form.SetUrlOpener([this](const QUrl& url) { return OpenWithDesktop(url); });
    form.SetMakerAddresses(websiteUrl_, applicationSupportMail_);
    form.exec();
}

void TMainForm::OpenManufacturerForm()
{
    TApplicationManufacturerStore store(*data_);
    TManufacturerForm form(store, *prompts_, this);
    form.exec();
}

void TMainForm::OpenOptionsForm()
{
    // The caller then applies the bar and grid options it may have changed.
    TOptionsForm form(data_->GetSettings(), *prompts_, this);
    form.exec();
}

void TMainForm::OpenProductFeaturesForm()
{
    {
        TProductFeatures form(this);
        form.exec();
    }
    // The features tab offers the names as they are now.
    if (tabs_)
        tabs_->ReloadFeatureList();
}

void TMainForm::OpenWizardForm()
{
    TWizardForm form(*data_, this);
    ExecWizard(form, ui->RefreshAction);
}

void TMainForm::OpenImportForm()
{
    TImportForm form(*data_, this);
    ExecWizard(form, ui->RefreshAction);
}

void TMainForm::OpenExportForm()
{
    TExportForm form(*data_, this);
    ExecWizard(form, ui->RefreshAction);
}

void TMainForm::OpenCatalogWizardForm()
{
    TCatalogWizardForm form(*data_, this);
    ExecWizard(form, ui->RefreshAction);
}

void TMainForm::OpenAccessoryWizardForm()
{
    TAccessoryWizardForm form(*data_, this);
    ExecWizard(form, ui->RefreshAction);
}

void TMainForm::OpenUpdatesForm()
{
    TUpdatesForm form(*data_, this);
    form.exec();
}

void TMainForm::ShowReport(TReportKind kind)
{
    // Never shown itself: the report routine shows its prompts and preview.
    TReportForm form(*data_, PrintingSystem(), this);
    switch (kind) {
    case TReportKind::AllProducts:
        form.ShowAllProductsReport();
        break;
    case TReportKind::CurrentProducts:
        form.ShowCurrentProductsReport();
        break;
    case TReportKind::NewProducts:
        form.ShowNewProductsReport();
        break;
    case TReportKind::UpdatedProducts:
        form.ShowUpdatedProductsReport();
        break;
    case TReportKind::UnmatchedProducts:
        form.ShowUnmatchedProductsReport();
        break;
    case TReportKind::MissingMedia:
        form.ShowMissingMediaReport();
        break;
    case TReportKind::ProductVisibility:
        form.ShowProductVisibilityReport();
        break;
    case TReportKind::NewVehicles:
        form.ShowNewVehiclesReport();
        break;
    }
}

void TMainForm::CheckForUpdatesWhenDue()
{
    // The check lives with the window: its alert may be clicked later.
    auto* check = new TUpdateCheck(*data_, this);
    check->CheckForUpdatesWhenDue();
}
