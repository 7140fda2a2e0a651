// The window's side of the vehicle pane and the detail tabs: they are
// made over the window's design, and the window's commands forward to them.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "DetailTabs.h"
#include "VehiclePane.h"

#include "common/GridView.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"

#include <QKeyEvent>
#include <QMenu>

// Creates the pane that the vehicle commands below forward to, so it has to run before any of
// them, their update handlers included.
void TMainForm::SetupVehiclePane()
{
    TVehiclePane::Parts parts;
    parts.Window = this;
    parts.View = ui->VehicleView;
    parts.SolutionsPanel = ui->SolutionsPanel;
    parts.Solutions = ui->SolutionCheckListBox;
    parts.UniversalPanel = ui->UniversalPanel;
    parts.Prompts = prompts_.get();
    // Both callbacks capture the window, so the pane may call them only while the window exists.
    parts.RunCommand = [this](const std::function<void()>& command) { RunCommand(command); };
    // Looked up at each call, so the pane gets the part number of the product shown at that
    // moment, not the one shown during setup. Without a product it gets an empty text.
    parts.PartNumber = [this] {
        const zrProduct13* shown = ShownProduct();
        return shown ? fromWire(shown->PartNumber()) : QString();
    };
    // The parts are moved away here, so every field has to be filled before this line.
    vehicles_ = new TVehiclePane(std::move(parts), this);
    vehicles_->setObjectName(QStringLiteral("VehiclePane"));
    connect(vehicles_, &TVehiclePane::CountChanged, this, [this](int count) {
        // A negative count empties the status field, while zero still reads "0 Vehicle(s)".
        SetStatusText(2, count < 0 ? QString() : QStringLiteral("%1 Vehicle(s)").arg(count));
    });

    TGridView* view = vehicles_->View();
    ConnectRowKeys(view, ui->AddVehicleAction, ui->RemoveVehicleAction);
    // The menu holds the window's own actions, so their enabled state and handlers are shared with
    // wherever else those actions appear.
    auto* vehicleMenu = new QMenu(this);
    vehicleMenu->setObjectName(QStringLiteral("VehiclePopupMenu"));
    vehicleMenu->addAction(ui->AddVehicleAction);
    vehicleMenu->addAction(ui->RemoveVehicleAction);
    vehicleMenu->addSeparator();
    vehicleMenu->addAction(ui->SelectAllVehiclesAction);
    // Qt emits customContextMenuRequested only under this policy; without it the handler below
    // would never run.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view, vehicleMenu](const QPoint& at) {
        // The actions are refreshed before the menu opens, so its entries match the present
        // selection and focus.
        UpdateActions();
        // A scrolling view reports the position relative to its viewport, not to its frame or
        // header, so the viewport does the mapping to the screen.
        vehicleMenu->popup(view->viewport()->mapToGlobal(at));
    });
}

void TMainForm::ShowProductVehicles(zrProduct13& product)
{
    // The pane receives the id and the universal flag rather than the product object.
    vehicles_->ShowProduct(product.ProductID(), product.Universal());
}

void TMainForm::ApplySolutionsActionUpdate()
{
    ui->ApplySolutionsAction->setEnabled(vehicles_->CanApplySolutions());
}

void TMainForm::ApplySolutionsActionExecute()
{
    vehicles_->ApplySolutions();
}

void TMainForm::CancelSolutionsActionUpdate()
{
    // Asks the same question as the apply command, so both are enabled and disabled together.
    ui->CancelSolutionsAction->setEnabled(vehicles_->CanApplySolutions());
}

void TMainForm::CancelSolutionsActionExecute()
{
    vehicles_->CancelSolutions();
}

void TMainForm::AddVehicleActionUpdate()
{
    // The product is tested first because the second condition dereferences it. A universal
    // product takes no single vehicles.
    ui->AddVehicleAction->setEnabled(ShownProduct() && !ShownProduct()->Universal() && vehicles_->IsEnabled());
}

void TMainForm::AddVehicleActionExecute()
{
    // Tested here as well, so running the command with no product shown does nothing.
    if (const zrProduct13* product = ShownProduct())
        vehicles_->AddVehicles(product->ProductID());
}

void TMainForm::RemoveVehicleActionUpdate()
{
    ui->RemoveVehicleAction->setEnabled(vehicles_->CanRemoveVehicles());
}

void TMainForm::RemoveVehicleActionExecute()
{
    vehicles_->RemoveSelectedVehicles();
}

void TMainForm::SelectAllVehiclesActionUpdate()
{
    ui->SelectAllVehiclesAction->setEnabled(vehicles_->CanSelectAll());
}

void TMainForm::SelectAllVehiclesActionExecute()
{
    vehicles_->SelectAll();
}

void TMainForm::ExpandActionUpdate()
{
    ui->ExpandAction->setEnabled(vehicles_->CanExpand());
}

void TMainForm::ExpandActionExecute()
{
    vehicles_->ExpandAll();
}

void TMainForm::CollapseActionUpdate()
{
    ui->CollapseAction->setEnabled(vehicles_->CanCollapse());
}

void TMainForm::CollapseActionExecute()
{
    vehicles_->CollapseAll();
}

// ---- Detail tabs

void TMainForm::SetupDetailTabs()
{
    // Hands the tabs their pages, areas and actions from the design. It has to run before the
    // three methods below, which all go through tabs_.
    TDetailTabs::Parts parts;
    parts.Window = this;
    parts.AccessoryPages = ui->AccessoryPageControl;
    parts.AccessoriesPage = ui->AccessoriesPage;
    parts.AccessoryToPage = ui->AccessoryToPage;
    parts.VehicleNotesPage = ui->VehicleNotesSheet;
    parts.ProductFeaturesPage = ui->ProductFeatureValuesSheet;
    parts.ProductImagesPage = ui->ProductImagesSheet;
    parts.ProductAccessoriesArea = ui->ProductAccessoriesArea;
    parts.AccessoryProductsArea = ui->AccessoryProductsArea;
    parts.VehicleNotesArea = ui->VehicleNotesArea;
    parts.ProductFeaturesArea = ui->ProductFeaturesValuesArea;
    parts.ProductImagesArea = ui->ProductImagesArea;
    parts.Prompts = prompts_.get();
    // A reference into parts, so the assignments below fill parts itself. It must not be used
    // after parts is moved into the constructor.
    TDetailTabs::Actions& a = parts.Commands;
    a.AddProductAccessory = ui->AddProductAccessoryAction;
    a.RemoveProductAccessory = ui->RemoveProductAccessoryAction;
    a.CollapseProductAccessories = ui->CollapseProductAccessoriesAction;
    a.ExpandProductAccessories = ui->ExpandProductAccessoriesAction;
    a.SelectProductAccessories = ui->SelectProductAccessoriesAction;
    a.AddAccessoryProduct = ui->AddAccessoryProductAction;
    a.RemoveAccessoryProduct = ui->RemoveAccessoryProductAction;
    a.CollapseAccessoryProducts = ui->CollapseAccessoryProductsAction;
    a.ExpandAccessoryProducts = ui->ExpandAccessoryProductsAction;
    a.SelectAccessoryProducts = ui->SelectAccessoryProductsAction;
    a.ToggleRequired = ui->ToggleRequiredAction;
    a.AddNote = ui->AddNoteAction;
    a.RemoveNote = ui->RemoveNoteAction;
    a.CollapseNotes = ui->CollapseNotesAction;
    a.ExpandNotes = ui->ExpandNotesAction;
    a.SelectNotes = ui->SelectNotesAction;
    a.AddProductFeature = ui->AddProductFeatureAction;
    // The design names this action without the suffix its neighbours carry.
    a.RemoveProductFeature = ui->RemoveProductFeature;
    a.NewImage = ui->NewImageAction;
    a.DeleteImage = ui->DeleteImageAction;
    a.UpdateImage = ui->UpdateImageAction;
    a.MoveImageUp = ui->MoveImageUpAction;
    a.MoveImageDown = ui->MoveImageDownAction;
    a.ShowImage = ui->ShowImageAction;
    tabs_ = new TDetailTabs(std::move(parts), this);
    tabs_->setObjectName(QStringLiteral("DetailTabs"));
}

void TMainForm::LoadDetailTables(int productId)
{
    tabs_->LoadProduct(productId);
}

void TMainForm::UpdateTabActions()
{
    // The tabs learn only whether the current id is above zero. Adding vehicles draws the same
    // line: an id of zero or less belongs to a product not saved yet.
    tabs_->UpdateActions(CurrentProductId() > 0);
}

void TMainForm::ExecuteTabAction(QAction* action)
{
    // The condition is evaluated again when the command runs, so it reflects the product current
    // now and not the one at the last update.
    tabs_->Execute(action, CurrentProductId() > 0);
}
