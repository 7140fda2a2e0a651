// The category tree and the product list of the main window.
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

#include "settings/ProgramSettings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"

void TMainForm::ReloadCategories()
{
    TkvoCategoryList& categories = data_->GetCategories();
    // The models refer to the tree's nodes, which the load replaces.
    categories_->BeginReload();
    editor_->BeginReload();
    try {
        data_->RefreshCategories();
    } catch (...) {
        categories_->EndReload();
        editor_->EndReload();
        throw;
    }
    categories_->SetCategories(&categories);
    editor_->SetCategories(&categories);
    categories_->EndReload();
    editor_->EndReload();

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
    // The category the last run ended in, opened again, is stored already.
    TqlbSettings& store = data_->GetSettings();
    if (settings::Read(store, settings::LastCategory) != categoryId)
        settings::Write(store, settings::LastCategory, categoryId);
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
    categories_->SetCurrentCategory(categoryId);
    if (categoryId < 0) {
        products_->SetProducts(nullptr);
        FocusProductId = -1;
        // No product is shown, so none of its rows may stay on screen.
        ClearProductDetails();
        UpdateDetailState();
        return;
    }
    products_->BeginReload();
    data_->SetProducts(std::move(fetched));
    zrProduct13Array* products = data_->Products();
    products_->EndReload(products);
    const int count = products ? products->Count() : 0;

    bool refocused = false;
    {
        struct JustRead {
            bool& flag;
            JustRead(bool& f) : flag(f) { flag = true; }
            ~JustRead() { flag = false; }
        } justRead{listJustRead_};
        if (FocusProductId >= 0) {
            const int row = products_->RecordOfProductId(FocusProductId);
            if (row >= 0 && products_->IsRecordShown(row)) {
                products_->FocusRecord(row);
                refocused = true;
            }
        }
        if (count > 0 && !refocused)
            TApplicationData::FocusFirstRecord(*products_->View());
    }
    // No product row to focus (none listed, or the filter hides them all):
    // nothing of the product shown before stays on screen.
    if (!products_->FocusedProduct())
        ClearProductDetails();
    UpdateDetailState();
    FocusProductId = -1;
}

zrProduct13* TMainForm::FocusedProduct() const
{
    return products_->FocusedProduct();
}

void TMainForm::RefreshActionExecute()
{
    if (wizardRunning_) {
        // A wizard's run ends with this refresh: no question in the middle
        // of it. Unsaved changes are never reloaded over; the refresh then
        // waits for the wizard's end.
        if (editor_->IsModified() || vehicles_->SolutionsChanged()) {
            refreshPending_ = true;
            return;
        }
    } else if (!MayLeaveProduct()) {
        return;
    }
    // The next product display fetches vehicles and solutions again.
    vehicles_->ForgetLoaded();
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

void TMainForm::ProductViewFocusedRecordChanged()
{
    BeginWait();
    try {
        if (zrProduct13* product = FocusedProduct()) {
            editor_->Load(*product, listJustRead_);
            ShowProductVehicles(*product);
        } else {
            ClearProductDetails();
        }
    } catch (...) {
        // The list's focus is on another product now: what is left of the
        // one shown before (or half of the new one) must not pass for it.
        ClearProductDetails();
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
        TWaitCursor wait;
        ShowProductVehicles(*product);
        editor_->Load(*product);
    }
    ui->PageControl->show();
    products_->View()->scrollTo(products_->View()->currentIndex());
}
