// The product detail area of the main window: loading and showing the
// focused product, its save question, saving, new and delete, the
// associated vehicles with their Integration Solutions, and the actions of
// the detail tabs. The window calls these at the moments their names say;
// until the detail pages are built they show the product's part number and
// keep every detail command disabled.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "common/GridView.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <QListWidget>

void TMainForm::SetupDetailArea()
{
    // The detail grid goes into DetailArea, the frames into the tab areas
    // (ProductAccessoriesArea, AccessoryProductsArea, VehicleNotesArea,
    // ProductFeaturesValuesArea, ProductImagesArea), and VehicleView gets
    // its model here, before the saved layouts are restored.
}

void TMainForm::SizeDetailRowHeaders()
{
    // The detail grid's row headers take half the width of one band.
}

void TMainForm::LoadProduct(zrProduct13& product)
{
    CurrentProduct = &product;
    SetStatusText(1, QString::fromStdString(remoting::cp1252ToUtf8(product.PartNumber())));
    LoadProductWires();
    LoadDetailTables(product.ProductID());
}

void TMainForm::LoadProductWires()
{
    // The current product's wires, fetched for the Product Wires row.
}

void TMainForm::LoadDetailTables(int productId)
{
    // The detail tables of the product, and the frames bound to them again.
    Q_UNUSED(productId);
}

void TMainForm::ShowProductVehicles(zrProduct13& product)
{
    // The "Associated Vehicles" tab for the product.
    Q_UNUSED(product);
}

bool TMainForm::IsProductModified()
{
    return false;
}

bool TMainForm::QuerySaveChanges()
{
    if (IsProductModified()) {
        switch (prompts_->AskYesNoCancel(QStringLiteral("Would you like to save your changes to the current product?"))) {
        case TYesNoCancel::Yes:
            if (!SaveCurrentProduct())
                return false;
            break;
        case TYesNoCancel::No:
            CancelActionExecute();
            break;
        case TYesNoCancel::Cancel:
            return false;
        }
    }
    return QuerySaveSolutions();
}

bool TMainForm::SaveCurrentProduct()
{
    // Nothing is edited yet, so there is nothing to send.
    return true;
}

void TMainForm::ClearProductDetails()
{
    CurrentProduct = nullptr;
    SetStatusText(1, QString());
    SetStatusText(2, QString());
    ui->UniversalPanel->hide();
}

void TMainForm::UpdateDetailState()
{
    const bool oneRow = ui->ProductView->SelectedRows().size() == 1;
    const bool enabled = (CurrentProduct && oneRow) || NewProduct;
    ui->DetailArea->setEnabled(enabled);
    ui->VehicleView->setEnabled(enabled);
    if (!enabled)
        EnableSolutions(false);
}

void TMainForm::EnableSolutions(bool enabled)
{
    QListWidget* list = ui->SolutionCheckListBox;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    ui->SolutionsPanel->setEnabled(enabled);
    list->setEnabled(enabled);
    if (!enabled)
        list->setCurrentRow(-1);
}

void TMainForm::LoadVehicleSolutions()
{
    // The stored solutions of the focused vehicle, as check marks.
}

bool TMainForm::SolutionsChanged()
{
    return false;
}

bool TMainForm::QuerySaveSolutions()
{
    if (!SolutionsChanged())
        return true;
    switch (prompts_->AskYesNoCancel(QStringLiteral("Would you like to save your changes to the current solutions?"))) {
    case TYesNoCancel::Yes:
        ApplySolutionsActionExecute();
        return true;
    case TYesNoCancel::No:
        CancelSolutionsActionExecute();
        return true;
    case TYesNoCancel::Cancel:
        break;
    }
    return false;
}

void TMainForm::SaveActionUpdate()
{
    ui->SaveAction->setEnabled(IsProductModified());
}

void TMainForm::SaveActionExecute()
{
    SaveCurrentProduct();
}

void TMainForm::CancelActionUpdate()
{
    ui->CancelAction->setEnabled(IsProductModified());
}

void TMainForm::CancelActionExecute()
{
    // The product's edits give way to its stored values.
}

void TMainForm::NewProductActionUpdate()
{
    ui->NewProductAction->setEnabled(FCurrentCategoryId >= 0);
}

void TMainForm::NewProductActionExecute()
{
    // A new product of the current category in the detail pages.
}

void TMainForm::DeleteProductActionUpdate()
{
    ui->DeleteProductAction->setEnabled(!ui->ProductView->SelectedRows().isEmpty());
}

void TMainForm::DeleteProductActionExecute()
{
    // The selected products, after a confirmation.
}

void TMainForm::AddVehicleActionUpdate()
{
    ui->AddVehicleAction->setEnabled(false);
}

void TMainForm::AddVehicleActionExecute()
{
    // Opens the vehicle browser and associates the vehicles picked.
}

void TMainForm::RemoveVehicleActionUpdate()
{
    ui->RemoveVehicleAction->setEnabled(false);
}

void TMainForm::RemoveVehicleActionExecute() {}

void TMainForm::SelectAllVehiclesActionUpdate()
{
    ui->SelectAllVehiclesAction->setEnabled(false);
}

void TMainForm::SelectAllVehiclesActionExecute() {}

void TMainForm::ExpandActionUpdate()
{
    ui->ExpandAction->setEnabled(false);
}

void TMainForm::ExpandActionExecute() {}

void TMainForm::CollapseActionUpdate()
{
    ui->CollapseAction->setEnabled(false);
}

void TMainForm::CollapseActionExecute() {}

void TMainForm::ApplySolutionsActionUpdate()
{
    ui->ApplySolutionsAction->setEnabled(SolutionsChanged());
}

void TMainForm::ApplySolutionsActionExecute() {}

void TMainForm::CancelSolutionsActionUpdate()
{
    ui->CancelSolutionsAction->setEnabled(SolutionsChanged());
}

void TMainForm::CancelSolutionsActionExecute() {}

void TMainForm::UpdateTabActions()
{
    QAction* const actions[] = {
        ui->AddProductAccessoryAction, ui->RemoveProductAccessoryAction, ui->CollapseProductAccessoriesAction,
        ui->ExpandProductAccessoriesAction, ui->SelectProductAccessoriesAction, ui->AddAccessoryProductAction,
        ui->RemoveAccessoryProductAction, ui->CollapseAccessoryProductsAction, ui->ExpandAccessoryProductsAction,
        ui->SelectAccessoryProductsAction, ui->ToggleRequiredAction, ui->AddNoteAction, ui->RemoveNoteAction,
        ui->CollapseNotesAction, ui->ExpandNotesAction, ui->SelectNotesAction, ui->AddProductFeatureAction,
        ui->RemoveProductFeature, ui->NewImageAction, ui->DeleteImageAction, ui->UpdateImageAction,
        ui->MoveImageUpAction, ui->MoveImageDownAction, ui->ShowImageAction,
    };
    for (QAction* action : actions)
        action->setEnabled(false);
}

void TMainForm::ExecuteTabAction(QAction* action)
{
    // Forwards to the frame of the action's tab.
    Q_UNUSED(action);
}
