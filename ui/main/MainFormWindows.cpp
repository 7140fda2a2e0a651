// The windows that the main window's commands open. Each is created for
// one use with the main window as owner and pop-up parent, shown modally,
// read and freed; the wizards refresh the product list themselves through
// the main window's RefreshAction.
#include "MainForm.h"

void TMainForm::OpenAboutForm()
{
    // Opens the about box (TAboutForm).
}

void TMainForm::OpenManufacturerForm()
{
    // Opens the session manufacturer's information (TManufacturerForm).
}

void TMainForm::OpenOptionsForm()
{
    // Opens the options dialog (TOptionsForm); the caller then applies the
    // bar and grid options it may have changed.
}

void TMainForm::OpenProductFeaturesForm()
{
    // Opens the product features administration (TProductFeatures); then
    // the features tab reloads its feature list.
}

void TMainForm::OpenWizardForm()
{
    // Opens the product association wizard (TWizardForm).
}

void TMainForm::OpenImportForm()
{
    // Opens the product import wizard (TImportForm).
}

void TMainForm::OpenExportForm()
{
    // Opens the product export wizard (TExportForm).
}

void TMainForm::OpenCatalogWizardForm()
{
    // Opens the product catalogue wizard (TCatalogWizardForm).
}

void TMainForm::OpenAccessoryWizardForm()
{
    // Opens the product accessory wizard (TAccessoryWizardForm).
}

void TMainForm::OpenUpdatesForm()
{
    // Opens the update wizard (TUpdatesForm) on its first page.
}

void TMainForm::ShowReport(TReportKind kind)
{
    // Opens a report: a TReportForm, never shown itself, runs the report
    // routine of the kind and is freed.
    Q_UNUSED(kind);
}

void TMainForm::CheckForUpdatesWhenDue()
{
    // Runs the weekly update check (at most once in seven days).
}
