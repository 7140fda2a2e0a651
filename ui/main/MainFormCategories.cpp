// The category tree and the product list of the main window.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryPopupEdit.h"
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
    CategoryModel->BeginReload();
    CategoryCheckModel->BeginReload();
    try {
        data_->RefreshCategories();
    } catch (...) {
        CategoryModel->EndReload();
        CategoryCheckModel->EndReload();
        throw;
    }
    CategoryModel->SetList(&categories);
    CategoryCheckModel->SetList(&categories);
    CategoryModel->EndReload();
    CategoryCheckModel->EndReload();
    CategoryCheckTreeView->expandAll();

    CategoryTreeView->selectionModel()->clearSelection();
    int wanted = FCurrentCategoryId;
    if (wanted < 0)
        wanted = settings::Read(data_->GetSettings(), settings::LastCategory);
    QModelIndex node = wanted >= 0 ? CategoryModel->FindCategory(wanted) : QModelIndex();
    // A stored category that is gone leaves "My Products".
    if (!node.isValid())
        node = CategoryModel->RootIndex();
    CategoryTreeView->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    CategoryTreeView->expandAll();
    SelectCategory(node);
}

void TMainForm::SelectCategory(const QModelIndex& node)
{
    const int id = TCategoryTreeModel::CategoryId(node);
    if (id == FCurrentCategoryId)
        return;
    try {
        LoadCategoryProducts(id);
    } catch (...) {
        // The category shown is still the one before: the tree says so too.
        const QModelIndex shown = CategoryModel->FindCategory(FCurrentCategoryId);
        CategoryTreeView->selectionModel()->setCurrentIndex(shown.isValid() ? shown : CategoryModel->RootIndex(),
                                                            QItemSelectionModel::ClearAndSelect);
        throw;
    }
    CategoryHistory.Visit(id);
    settings::Write(data_->GetSettings(), settings::LastCategory, id);
}

void TMainForm::LoadCategoryProducts(int categoryId)
{
    // Fetched first: a failed load leaves the list, the shown product and
    // its edits as they were, so that they can still be saved.
    std::unique_ptr<zrProduct13Array> fetched;
    if (categoryId >= 0)
        fetched = data_->FetchManufacturerProducts(categoryId);
    CurrentProduct = nullptr;
    FCurrentCategoryId = categoryId;
    // The text of "Look in:" follows the category shown.
    const QModelIndex node = CategoryModel->FindCategory(categoryId);
    ui->CategoryPopupEdit->SetText(node.isValid() ? node.data().toString()
                                                  : QString::fromLatin1(TCategoryTreeModel::RootText));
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

void TMainForm::SelectCategoryNode(int categoryId)
{
    const QModelIndex node = CategoryModel->FindCategory(categoryId);
    if (!node.isValid())
        return;
    CategoryTreeView->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
}

QModelIndex TMainForm::SelectedCategoryNode() const
{
    const QModelIndexList selected = CategoryTreeView->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        return selected.first();
    return CategoryModel->RootIndex();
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
        LoadCategoryProducts(TCategoryTreeModel::CategoryId(SelectedCategoryNode()));
    } catch (...) {
        FocusProductId = -1;
        throw;
    }
    FocusProductId = -1;
}

void TMainForm::CategoryBackActionUpdate()
{
    ui->CategoryBackAction->setEnabled(CategoryHistory.CanGoBack());
}

void TMainForm::CategoryBackActionExecute()
{
    if (!CategoryHistory.CanGoBack() || !MayLeaveProduct())
        return;
    const TCategoryHistory before = CategoryHistory;
    try {
        SelectCategoryNode(CategoryHistory.Back());
        SelectCategory(SelectedCategoryNode());
    } catch (...) {
        CategoryHistory = before;
        throw;
    }
}

void TMainForm::CategoryUpActionUpdate()
{
    const QModelIndexList selected = CategoryTreeView->selectionModel()->selectedIndexes();
    ui->CategoryUpAction->setEnabled(!selected.isEmpty() && selected.first().parent().isValid());
}

void TMainForm::CategoryUpActionExecute()
{
    const QModelIndexList selected = CategoryTreeView->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || !selected.first().parent().isValid() || !MayLeaveProduct())
        return;
    const QModelIndex parent = selected.first().parent();
    CategoryTreeView->selectionModel()->setCurrentIndex(parent, QItemSelectionModel::ClearAndSelect);
    SelectCategory(parent);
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

void TMainForm::CategoryPopupEditPropertiesInitPopup()
{
    CategoryPopupInitializing = true;
}
