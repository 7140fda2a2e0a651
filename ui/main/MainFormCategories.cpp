// The category tree and the product list of the main window.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryBrowser.h"
#include "CategoryTreeModel.h"
#include "ProductListModel.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"

#include "settings/ProgramSettings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"


namespace {

// The wait cursor for as long as it lives.
class WaitCursor {
public:
    WaitCursor() { BeginWait(); }
    ~WaitCursor() { EndWait(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

void TMainForm::ReloadCategories()
{
    TkvoCategoryList& categories = data_->GetCategories();
    // The models refer to the tree's nodes, which the load replaces.
    categories_->BeginReload();
    CategoryCheckModel->BeginReload();
    try {
        data_->RefreshCategories();
    } catch (...) {
        categories_->EndReload();
        CategoryCheckModel->EndReload();
        throw;
    }
    categories_->SetCategories(&categories);
    CategoryCheckModel->SetList(&categories);
    categories_->EndReload();
    CategoryCheckModel->EndReload();
    CategoryCheckTreeView->expandAll();

    int wanted = categories_->CurrentCategoryId();
    if (wanted < 0)
        wanted = settings::Read(data_->GetSettings(), settings::LastCategory);
    categories_->SelectCategoryOrRoot(wanted);
    SelectCategory(categories_->SelectedCategoryId());
}

void TMainForm::SelectCategory(int categoryId)
{
    if (categoryId == categories_->CurrentCategoryId())
        return;
    try {
        LoadCategoryProducts(categoryId);
    } catch (...) {
        // The category shown is still the one before: the tree says so too.
        if (!categories_->SelectCategory(categories_->CurrentCategoryId()))
            categories_->SelectCategory(-1);
        throw;
    }
    categories_->Visit(categoryId);
    settings::Write(data_->GetSettings(), settings::LastCategory, categoryId);
}

void TMainForm::CategoryChosen(int categoryId)
{
    const int current = categories_->CurrentCategoryId();
    if (categoryId != current && !MayLeaveProduct()) {
        categories_->SelectCategory(current);
        return;
    }
    categories_->SelectCategory(categoryId);
    SelectCategory(categoryId);
}

void TMainForm::LoadCategoryProducts(int categoryId)
{
    // Fetched first: a failed load leaves the list, the shown product and
    // its edits as they were, so that they can still be saved.
    std::unique_ptr<zrProduct13Array> fetched;
    if (categoryId >= 0)
        fetched = data_->FetchManufacturerProducts(categoryId);
    CurrentProduct = nullptr;
    categories_->SetCurrentCategory(categoryId);
    if (categoryId < 0) {
        ProductModel->SetProducts(nullptr);
        SetStatusText(0, QString());
        FocusProductId = -1;
        // No product is shown, so none of its rows may stay on screen.
        ClearProductDetails();
        UpdateDetailState();
        return;
    }
    ProductModel->BeginReload();
    data_->SetProducts(std::move(fetched));
    zrProduct13Array* products = data_->Products();
    ProductModel->EndReload(products);
    const int count = products ? products->Count() : 0;
    SetStatusText(0, QStringLiteral("%1 Product(s)").arg(count));

    bool refocused = false;
    if (FocusProductId >= 0) {
        const int row = ProductModel->RowOfProductId(FocusProductId);
        if (row >= 0) {
            FocusRecord(row);
            CurrentProduct = ProductModel->Product(row);
            refocused = true;
        }
    }
    if (count > 0) {
        if (!refocused)
            TApplicationData::FocusFirstRecord(*ui->ProductView);
    } else {
        ClearProductDetails();
    }
    UpdateDetailState();
    FocusProductId = -1;
}

void TMainForm::SetProductRow(int index, const zrProduct13& product)
{
    // Row i shows element i; a product that is not the element is copied in.
    zrProduct13* element = ProductModel->Product(index);
    if (element && element != &product)
        element->Assign(&product);
    ProductModel->RowChanged(index);
}

zrProduct13* TMainForm::FocusedProduct() const
{
    return ProductModel->Product(FocusedRecordIndex());
}

int TMainForm::FocusedRecordIndex() const
{
    // -1 for none, and for a group row (the user may group the products).
    return ProductGrid->FocusedSourceRow();
}

QList<int> TMainForm::SelectedRecordIndexes() const
{
    QList<int> records;
    for (const int row : ProductGrid->SelectedSourceRows())
        records.append(row);
    return records;
}

void TMainForm::FocusRecord(int recordIndex)
{
    const QModelIndex index = ProductGrid->IndexOfSourceRow(recordIndex);
    if (!index.isValid())
        return;
    for (QModelIndex group = index.parent(); group.isValid(); group = group.parent())
        ui->ProductView->expand(group);
    QItemSelectionModel* selection = ui->ProductView->selectionModel();
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ui->ProductView->scrollTo(index);
}

void TMainForm::RefreshActionExecute()
{
    if (wizardRunning_) {
        // A wizard's run ends with this refresh: no question in the middle
        // of it. Unsaved changes are never reloaded over; the refresh then
        // waits for the wizard's end.
        if (IsProductModified() || SolutionsChanged()) {
            refreshPending_ = true;
            return;
        }
    } else if (!MayLeaveProduct()) {
        return;
    }
    // The next product display fetches vehicles and solutions again.
    VehiclesProductId = -1;
    SolutionsVehicleId = -1;
    if (const zrProduct13* focused = FocusedProduct())
        FocusProductId = focused->ProductID();
    try {
        LoadCategoryProducts(categories_->SelectedCategoryId());
    } catch (...) {
        FocusProductId = -1;
        throw;
    }
    FocusProductId = -1;
}

void TMainForm::CategoryBackActionUpdate()
{
    ui->CategoryBackAction->setEnabled(categories_->CanGoBack());
}

void TMainForm::CategoryBackActionExecute()
{
    if (!categories_->CanGoBack() || !MayLeaveProduct())
        return;
    const TCategoryHistory before = categories_->History();
    try {
        categories_->GoBack();
        SelectCategory(categories_->SelectedCategoryId());
    } catch (...) {
        categories_->SetHistory(before);
        throw;
    }
}

void TMainForm::CategoryUpActionUpdate()
{
    ui->CategoryUpAction->setEnabled(categories_->CanGoUp());
}

void TMainForm::CategoryUpActionExecute()
{
    if (!categories_->CanGoUp() || !MayLeaveProduct())
        return;
    SelectCategory(categories_->GoUp());
}

bool TMainForm::ProductViewCanFocusRecord(const QModelIndex& focused, const QModelIndex& wanted)
{
    if (focused.isValid() && wanted.isValid() && focused.row() == wanted.row())
        return true;
    return MayLeaveProduct();
}

void TMainForm::ProductViewFocusedRecordChanged()
{
    BeginWait();
    try {
        if (zrProduct13* product = FocusedProduct()) {
            LoadProduct(*product);
            ShowProductVehicles(*product);
        } else {
            ClearProductDetails();
        }
    } catch (...) {
        EndWait();
        throw;
    }
    EndWait();
}

void TMainForm::ProductViewSelectionChanged()
{
    UpdateDetailState();
}

void TMainForm::ProductViewCellDblClick()
{
    if (!FocusedProduct())
        return;
    // The stored values replace what is shown: unsaved edits are asked about
    // first, and Cancel leaves everything as it is.
    if (!MayLeaveProduct())
        return;
    zrProduct13* product = FocusedProduct();
    if (!product)
        return;
    {
        WaitCursor wait;
        ShowProductVehicles(*product);
        LoadProduct(*product);
    }
    ui->PageControl->show();
    ui->ProductView->scrollTo(ui->ProductView->currentIndex());
}
