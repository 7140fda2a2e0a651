// The product detail area of the main window: the product editor and the
// commands that work it and the guard before leaving a product. The editor
// itself is in ProductEditor.cpp; the vehicles tab and the other detail
// tabs are panes of their own (VehiclePane, DetailTabs; the window's side
// in MainFormPanes.cpp).
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryBrowser.h"
#include "DetailTabs.h"
#include "ProductEditor.h"
#include "ProductList.h"
#include "VehiclePane.h"

#include "zrUsers_Intf.h"

#include <algorithm>

// ---- Set-up

void TMainForm::SetupDetailArea()
{
    CreateProductEditor();
}

void TMainForm::CreateProductEditor()
{
    TProductEditor::Parts parts;
    parts.Window = this;
    parts.DetailArea = ui->DetailArea;
    parts.DetailAreaLayout = ui->DetailAreaLayout;
    parts.Prompts = prompts_.get();
    parts.Host = this;
    editor_ = new TProductEditor(std::move(parts), this);
    editor_->setObjectName(QStringLiteral("ProductEditor"));
    // Save and Cancel are there while the product has changes.
    ui->SaveAction->setEnabled(editor_->IsModified());
    ui->CancelAction->setEnabled(editor_->IsModified());
    connect(editor_, &TProductEditor::ModifiedChanged, ui->SaveAction, &QAction::setEnabled);
    connect(editor_, &TProductEditor::ModifiedChanged, ui->CancelAction, &QAction::setEnabled);
    connect(editor_, &TProductEditor::PartNumberShown, this,
            [this](const QString& partNumber) { SetStatusText(1, partNumber); });
    connect(editor_, &TProductEditor::DetailStateChanged, this, [this] { UpdateDetailState(); });
    // Queued: a product is loaded while the list moves its focus, and the
    // row's change regroups the rows under it.
    connect(
        editor_, &TProductEditor::ListedProductRefreshed, this,
        [this](int productId) {
            const int row = products_->RecordOfProductId(productId);
            if (zrProduct13* listed = products_->Record(row))
                products_->SetRecord(row, *listed);
        },
        Qt::QueuedConnection);
    // What fails to open is told there; the editor needs no answer.
    connect(editor_, &TProductEditor::DesktopOpenWanted, this, [this](const QUrl& url) { OpenWithDesktop(url); });
    connect(editor_, &TProductEditor::DetailPageWanted, this,
            [this] { ui->PageControl->setCurrentWidget(ui->DetailSheet); });
    // A stored product: the list shows what was stored, also when the
    // stored product was read again in place of the edits.
    const auto showStored = [this](int productId) {
        const int row = products_->RecordOfProductId(productId);
        if (row >= 0 && editor_->Product())
            products_->SetRecord(row, *editor_->Product());
    };
    connect(editor_, &TProductEditor::Saved, this, showStored);
    connect(editor_, &TProductEditor::StoredShown, this, showStored);
    // The pictures page keeps a list of its own; the other pages follow their tables.
    connect(editor_, &TProductEditor::DetailsRefused, this, [this] {
        try {
            if (tabs_)
                tabs_->ShowTablesPictures();
        } catch (const std::exception&) {
            // The save's own failure is what the user is told.
        }
    });
    // The products the server deleted leave the list (they are the
    // selected ones).
    connect(editor_, &TProductEditor::Deleted, this, [this](const QList<int>&) { RemoveSelectedProducts(); });
    // One another user deleted leaves it once the command that found it out
    // has ended: the list may be asking whether its focus may move.
    connect(editor_, &TProductEditor::Vanished, this, [this](int productId) { TakeOutProduct(productId); },
            Qt::QueuedConnection);
    connect(editor_, &TProductEditor::Created, this, [this](int productId) {
        products_->FocusRecord(products_->RecordOfProductId(productId));
        products_->View()->setFocus();
    });
    // A new product given up: the product focused before, or none.
    connect(editor_, &TProductEditor::NewProductCancelled, this, [this](int productIdBefore) {
        const int record = products_->RecordOfProductId(productIdBefore);
        const zrProduct13Array* products = data_->Products();
        if (!products || products->Count() == 0 || !products_->IsRecordShown(record)) {
            ClearProductDetails();
        } else {
            products_->FocusRecord(record);
            products_->View()->setFocus();
        }
    });
}

void TMainForm::RemoveSelectedProducts()
{
    // The focus goes to the row that took the focused one's place.
    const std::vector<int> shownBefore = products_->RecordsInOrder();
    const auto focusedAt = std::find(shownBefore.begin(), shownBefore.end(), products_->FocusedRecordIndex());
    const int focusedRow = focusedAt == shownBefore.end() ? -1 : int(focusedAt - shownBefore.begin());
    products_->RemoveSelectedRecords();
    const std::vector<int> shown = products_->RecordsInOrder();
    const int row = qMin(focusedRow, int(shown.size()) - 1);
    if (row >= 0) {
        products_->FocusRecord(shown[size_t(row)]);
        products_->View()->setFocus();
    } else {
        ClearProductDetails();
    }
    UpdateDetailState();
}

void TMainForm::TakeOutProduct(int productId)
{
    // Whatever the panes still show of it goes, and its row; the row that
    // takes its place is shown.
    RunCommand([this, productId] {
        const int record = products_->RecordOfProductId(productId);
        if (record < 0 || record != products_->FocusedRecordIndex()) {
            if (record >= 0)
                products_->RemoveRecord(record);
            UpdateDetailState();
            return;
        }
        ClearProductDetails();
        const std::vector<int> before = products_->RecordsInOrder();
        const int position = int(std::find(before.begin(), before.end(), record) - before.begin());
        products_->RemoveRecord(record);
        const std::vector<int> shown = products_->RecordsInOrder();
        const int row = qMin(position, int(shown.size()) - 1);
        if (row >= 0) {
            products_->FocusRecord(shown[size_t(row)]);
            products_->View()->setFocus();
        }
        UpdateDetailState();
    });
}

// ---- What the editor asks of the window

void TMainForm::RunEditorCommand(const std::function<void()>& command)
{
    RunCommand(command);
}

void TMainForm::ShowProductPages(int productId)
{
    LoadDetailTables(productId);
}

void TMainForm::ListNewProduct(int productId)
{
    zrProduct13Array* products = data_->Products();
    if (!products) {
        // The list was never loaded: it starts with the new product.
        data_->LoadManufacturerProducts(categories_->CurrentCategoryId());
        products = data_->Products();
    }
    if (products && products_->RecordOfProductId(productId) < 0) {
        const int first = products->Count();
        auto element = std::make_unique<zrProduct13>();
        element->Assign(editor_->Product());
        products->Add(std::move(element));
        products_->RecordsAppended(first);
    }
}

void TMainForm::ShowFocusedProduct()
{
    ShowFocusedProductAgain();
}

void TMainForm::ShowVehiclesAgain(int productId, bool universal)
{
    vehicles_->ForgetLoaded();
    vehicles_->ShowProduct(productId, universal);
}

bool TMainForm::ProductBarShown() const
{
    return ui->PageControl->currentWidget() == ui->DetailSheet;
}

const zrProduct13* TMainForm::ShownProduct() const
{
    return editor_ ? editor_->Product() : nullptr;
}

void TMainForm::ShowFocusedProductAgain()
{
    vehicles_->ForgetLoaded();
    if (zrProduct13* focused = FocusedProduct()) {
        editor_->Load(*focused);
        ShowProductVehicles(*focused);
    }
}

// ---- Loading

// ---- The guard

bool TMainForm::MayLeaveProduct()
{
    return editor_->QuerySave(closing_) && vehicles_->QuerySaveSolutions();
}

void TMainForm::ClearProductDetails()
{
    if (editor_)
        editor_->Clear();
    if (vehicles_)
        vehicles_->Clear();
    // Nor do the tabs keep the rows of the product shown before.
    if (tabs_)
        tabs_->Clear();
    SetStatusText(1, QString());
}

void TMainForm::UpdateDetailState()
{
    const bool oneRow = products_->SelectedRowCount() == 1;
    const bool enabled = editor_ && ((editor_->HasProduct() && oneRow) || editor_->IsNew());
    ui->DetailArea->setEnabled(enabled);
    vehicles_->SetEnabled(enabled);
    // A new product counts as a change only while its grid can be edited.
    if (editor_)
        editor_->RecheckModified();
}

// ---- Saving

void TMainForm::SaveActionExecute()
{
    editor_->Save();
}

void TMainForm::CancelActionExecute()
{
    editor_->Cancel();
}

// ---- New and delete

void TMainForm::NewProductActionUpdate()
{
    ui->NewProductAction->setEnabled(categories_->CurrentCategoryId() >= 0);
}

void TMainForm::NewProductActionExecute()
{
    if (categories_->CurrentCategoryId() < 0 || !MayLeaveProduct())
        return;
    const zrProduct13* before = FocusedProduct();
    const int productIdBefore = before ? before->ProductID() : -1;
    // No product row is focused now, which empties the detail pane.
    products_->ClearFocus();
    ClearProductDetails();
    editor_->New(categories_->CurrentCategoryId(), productIdBefore);
}

void TMainForm::DeleteProductActionUpdate()
{
    ui->DeleteProductAction->setEnabled(products_->HasSelectedRecords());
}

void TMainForm::DeleteProductActionExecute()
{
    if (!prompts_->AskYesNo(QStringLiteral("Delete the currently selected product(s)?")))
        return;
    zrProduct13Array* products = data_->Products();
    if (!products)
        return;
    QList<int> ids;
    for (int record : products_->SelectedRecordIndexes())
        if (const zrProduct13* product = products->GetItems(record))
            ids.append(product->ProductID());
    if (ids.isEmpty())
        return;
    bool deleted = false;
    try {
        deleted = editor_->Delete(ids);
    } catch (...) {
        ReloadAfterFailedDelete();
        throw;
    }
    // The rows go with the editor's Deleted.
    if (!deleted) {
        ReloadAfterFailedDelete();
        prompts_->ShowMessage(TMessageKind::Error, QStringLiteral("The server did not delete the selected product(s)."));
    }
}

void TMainForm::ReloadAfterFailedDelete()
{
    // What the server holds now, whatever happened to the call; the
    // focused product stays focused when it is still there. Unsaved edits
    // are not thrown away for it.
    if (editor_->IsModified())
        return;
    if (const zrProduct13* focused = FocusedProduct())
        FocusProductId = focused->ProductID();
    try {
        LoadCategoryProducts(categories_->CurrentCategoryId());
    } catch (const std::exception&) {
        // The list keeps what it showed; the delete's own error is reported.
    }
    FocusProductId = -1;
}
