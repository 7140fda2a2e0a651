// The main window's commands besides product editing and look: the
// part-number search, the manufacturer and user switches, the vehicle
// export, the web site and support mail, the dialogs, wizards and reports.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryBrowser.h"
#include "CategoryTreeModel.h"
#include "ProductEditor.h"
#include "ProductList.h"
#include "ProductListModel.h"
#include "VehiclePane.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "frames/FrameSupport.h"

#include "appdata/Workbook.h"
#include "appdata/WorkbookCells.h"
#include "login/LoginManager.h"
#include "session/TzrSessionManager.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"
#include "zrUsers_Intf.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTreeView>

// ---- Part-number search

void TMainForm::SetSearchState(TSearchBoxState::Shown state)
{
    products_->SetSearchState(state);
    SearchActionUpdate();
}

void TMainForm::SearchActionUpdate()
{
    ui->SearchAction->setEnabled(products_->SearchState().CanSearch());
}

void TMainForm::SearchActionExecute()
{
    if (!products_->SearchState().CanSearch())
        return;
    TWaitCursor wait;
    const std::unique_ptr<zrProduct5> found = data_->FindProductByPartNumber(products_->SearchText());
    if (found && found->ManufacturerID() == data_->GetManufacturer().ManufacturerID() &&
        data_->GetCategories().FindById(found->CategoryID())) {
        const int categoryId = found->CategoryID();
        if (categories_->HasCategory(categoryId)) {
            if (categoryId != categories_->SelectedCategoryId() && !MayLeaveProduct())
                return;
            categories_->SelectCategory(categoryId);
            SelectCategory(categoryId);
            const int record = products_->RecordOfProductId(found->ProductID());
            if (record >= 0) {
                // Moving within the list asks about unsaved changes as a click would.
                if (!products_->MayFocusRecord(record))
                    return;
                products_->ClearSelection();
                products_->FocusRecord(record);
                products_->View()->setFocus();
                SetSearchState(TSearchBoxState::Shown::Found);
                return;
            }
        }
    }
    products_->View()->setFocus();
    SetSearchState(TSearchBoxState::Shown::NotFound);
}

// ---- Manufacturer and user

void TMainForm::SwitchManuActionUpdate()
{
    QComboBox* combo = ui->ManufacturerCombo;
    const int index = combo->findText(combo->currentText(), Qt::MatchExactly);
    bool enabled = false;
    // An update never calls the server: while nobody is logged in that
    // would open the login dialog in the middle of whatever the user does.
    const zrProductManufacturer2Array* all = data_ ? data_->LoadedAllManufacturers() : nullptr;
    if (index >= 0 && all && data_->HasCurrentManufacturer()) {
        if (index < all->Count() && all->GetItems(index))
            enabled = all->GetItems(index)->ManufacturerID() != data_->GetManufacturer().ManufacturerID();
    }
    ui->SwitchManuAction->setEnabled(enabled);
}

void TMainForm::SwitchManuActionExecute()
{
    QComboBox* combo = ui->ManufacturerCombo;
    const int index = combo->findText(combo->currentText(), Qt::MatchExactly);
    const zrProductManufacturer2Array& all = data_->GetAllManufacturers();
    if (index < 0 || index >= all.Count() || !all.GetItems(index))
        return;
    if (!MayLeaveProduct())
        return;
    categories_->ForgetCurrentCategory();
    data_->SelectManufacturer(*all.GetItems(index));
    ReloadCategories();
    ShowManufacturerName();
}

void TMainForm::SwitchUser()
{
    if (!MayLeaveProduct())
        return;
    if (!loginManager_->SwitchUser())
        return;
    ShowNewUser();
}

void TMainForm::ShowNewUser()
{
    // Nothing of the previous user stays on screen: the product, its
    // vehicles, the list and the visited categories are the old user's.
    // Edits still pending are the old user's too (after a lost session):
    // dropped first, so that leaving the product asks nothing.
    editor_->Discard();
    vehicles_->ForgetSolutions();
    products_->ClearFocus();
    ClearProductDetails();
    products_->SetProducts(nullptr);
    data_->SetProducts(nullptr);
    categories_->ForgetCurrentCategory();
    FocusProductId = -1;
    categories_->SetHistory(TCategoryHistory());
    UpdateDetailState();
    ReloadCategories();
    ShowManufacturerName();
    SetupManufacturerBar();
}

// ---- Vehicle export

void TMainForm::ExportVehiclesActionUpdate()
{
    ui->ExportVehiclesAction->setEnabled(vehicles_->Grid()->RecordCount() > 0 && data_ && data_->ProductVehicles() &&
                                         data_->ProductVehicles()->Count() > 0);
}

void TMainForm::ExportVehiclesActionExecute()
{
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles)
        return;
    const QString folder = lastExportFile_.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                               : QFileInfo(lastExportFile_).absolutePath();
    const QString proposed =
        VehicleExportFileName(folder, fromWire(data_->GetManufacturer().Manufacturer()),
                              ShownProduct() ? fromWire(ShownProduct()->PartNumber()) : QString(),
                              QDate::currentDate());
    const QString file =
        prompts_->GetSaveFileName(QStringLiteral("Save"), QStringLiteral("Microsoft® Excel Files (*.xlsx)"), proposed);
    if (file.isEmpty())
        return;
    lastExportFile_ = file;

    TWaitCursor wait;
    appdata::TWorkbook book;
    appdata::TWorkbookSheet& sheet = book.ActiveSheet();
    const char* const headers[] = {"Vehicle Id", "Make", "Model", "Year", "Body Type", "Trim Level"};
    for (int column = 0; column < 6; ++column)
        appdata::WriteHeaderCell(sheet, column, 0, QString::fromLatin1(headers[column]));
    for (int i = 0; i < vehicles->Count(); ++i) {
        const zrVehicle* vehicle = vehicles->GetItems(i);
        if (!vehicle)
            continue;
        // The id and the year are numbers; the names stay text as typed.
        appdata::WriteNumberCell(sheet, 0, i + 1, vehicle->VehicleID(), false);
        appdata::WriteCell(sheet, 1, i + 1, fromWire(vehicle->Make()->Make()), false);
        appdata::WriteCell(sheet, 2, i + 1, fromWire(vehicle->Model()->Model()), false);
        appdata::WriteNumberCell(sheet, 3, i + 1, vehicle->Year(), false);
        appdata::WriteCell(sheet, 4, i + 1, fromWire(vehicle->BodyType()->BodyType()), false);
        appdata::WriteCell(sheet, 5, i + 1, fromWire(vehicle->Trim()), false);
    }
    book.SaveToFile(file);
    OpenWithDesktop(QUrl::fromLocalFile(file));
}

// ---- Web site and mail

void TMainForm::WebsiteActionUpdate()
{
    ui->WebsiteAction->setEnabled(!websiteUrl_.isEmpty());
}

void TMainForm::WebsiteActionExecute()
{
    // Only a web page: the address comes from the installation's file.
    const QUrl url(websiteUrl_, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        OpenWithDesktop(url);
}

void TMainForm::SendSupportMail(const QString& address, const QString& subject)
{
    QString body;
    TApplicationData::BuildSupportMailBody(body);
    OpenWithDesktop(QUrl(SupportMailLink(address, subject, body), QUrl::TolerantMode));
}

bool TMainForm::OpenWithDesktop(const QUrl& url)
{
    if (prompts_->OpenUrl(url))
        return true;
    prompts_->ShowMessage(TMessageKind::Error, DesktopOpenFailureText(url));
    return false;
}

void TMainForm::ApplicationSupportActionUpdate()
{
    ui->ApplicationSupportAction->setEnabled(!applicationSupportMail_.isEmpty());
}

void TMainForm::ApplicationSupportActionExecute()
{
    if (!applicationSupportMail_.isEmpty())
        SendSupportMail(applicationSupportMail_, QStringLiteral("Application Support Inquiry"));
}

void TMainForm::VehicleSupportActionUpdate()
{
    ui->VehicleSupportAction->setEnabled(!vehicleSupportMail_.isEmpty());
}

void TMainForm::VehicleSupportActionExecute()
{
    if (!vehicleSupportMail_.isEmpty())
        SendSupportMail(vehicleSupportMail_, QStringLiteral("Vehicle Support Inquiry"));
}

// ---- Dialogs, wizards and reports

void TMainForm::ExitActionExecute()
{
    close();
}

void TMainForm::AboutActionExecute()
{
    OpenAboutForm();
}

void TMainForm::ManufacturerActionExecute()
{
    OpenManufacturerForm();
    // The dialog may have stored a new name: the header and the
    // manufacturer choice show the stored one.
    ShowManufacturerName();
    FillManufacturerCombo();
}

void TMainForm::UserPanelClick()
{
    ui->ManufacturerAction->trigger();
}

void TMainForm::OptionsActionExecute()
{
    OpenOptionsForm();
    look_->ApplyBarOptions();
    look_->ApplyGridOptions();
}

void TMainForm::ProductFeaturesActionUpdate()
{
    ui->ProductFeaturesAction->setEnabled(data_ && data_->GetSessionManager().LoggedIn() &&
                                          data_->GetSessionManager().LoginResult().CompanyId() == 1);
}

void TMainForm::ProductFeaturesActionExecute()
{
    OpenProductFeaturesForm();
}

void TMainForm::WizardActionExecute()
{
    RunRefreshingWizard(&TMainForm::OpenWizardForm);
}

void TMainForm::ImportActionExecute()
{
    RunRefreshingWizard(&TMainForm::OpenImportForm);
}

void TMainForm::ExportActionExecute()
{
    // The export changes nothing, so it neither asks nor refreshes.
    OpenExportForm();
}

void TMainForm::AccessoryWizardActionExecute()
{
    RunRefreshingWizard(&TMainForm::OpenAccessoryWizardForm);
}

void TMainForm::ProductCatalogActionExecute()
{
    RunRefreshingWizard(&TMainForm::OpenCatalogWizardForm);
}

void TMainForm::RunRefreshingWizard(void (TMainForm::*open)())
{
    if (!MayLeaveProduct())
        return;
    wizardRunning_ = true;
    refreshPending_ = false;
    try {
        (this->*open)();
    } catch (...) {
        wizardRunning_ = false;
        throw;
    }
    wizardRunning_ = false;
    // Changes made meanwhile (there should be none) are asked about now.
    if (refreshPending_) {
        refreshPending_ = false;
        RefreshActionExecute();
    }
}

void TMainForm::UpdateActionExecute()
{
    OpenUpdatesForm();
}

void TMainForm::ReportActionExecute(TReportKind kind)
{
    ShowReport(kind);
}
