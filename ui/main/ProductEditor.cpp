// The product editor of the main window: the detail grid, loading the
// product into it, the save question, saving, new and delete and the rows
// edited through dialogs.
#include "ProductEditor.h"
#include "ProductEditorHost.h"

#include "CategoryChecks.h"
#include "Conflicts.h"
#include "DetailGrid.h"
#include "MainFormLogic.h"
#include "MainFormPrompts.h"
#include "ProductAttachments.h"
#include "ProductListModel.h"
#include "ProductSaver.h"
#include "RemoteProductStore.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "common/GridFuncs.h"
#include "common/ProgramModules.h"
#include "editors/EditorResults.h"
#include "editors/ProductAttributeValueForm.h"
#include "editors/ProductSizeForm.h"
#include "editors/ProductSpecsForm.h"
#include "editors/ProductSpecsFrame.h"
#include "editors/ProductWiresForm.h"

#include "controls/LookHelpers.h"
#include "datatables/DataAbstractData.h"
#include "session/RemoteContext.h"
#include "util/StorableText.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryStream.h"
#include "remoting/Errors.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLocale>

#include <algorithm>
#include <stdexcept>

namespace {

template <class Call>
void productServiceCall(TApplicationData& data, Call call)
{
    session::RemoteContext& context = data.GetRemoteContext();
    session::WaitBracket wait(context);
    const std::unique_ptr<IzrProductServices> service =
        CozrProductServices::Create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    call(*service, sessionId);
}

template <class Array>
std::unique_ptr<Array> copyOf(const Array* source)
{
    auto copy = std::make_unique<Array>();
    if (source)
        copy->Assign(source);
    return copy;
}

// Delphi's FormatFloat("###0.##"): at most two decimals, none trailing.
QString formatDepth(double depth)
{
    QString text = QString::number(depth, 'f', 2);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text.replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// Leading and trailing blanks and control characters go.
QString trimmed(const QString& text)
{
    int first = 0;
    int last = int(text.size()) - 1;
    while (first <= last && text.at(first).unicode() <= 32)
        ++first;
    while (last >= first && text.at(last).unicode() <= 32)
        --last;
    return text.mid(first, last - first + 1);
}

const QString StoredDateUnknownText =
    QStringLiteral("The product could not be read again after it was saved, so a save now could overwrite what "
                   "someone else has saved since. Cancel the changes to load the product again, then save.");
} // namespace

// ---- Set-up

TProductEditor::TProductEditor(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts))
{
    execDialog_ = [](QDialog& dialog) { return dialog.exec(); };
    workingSizes_ = std::make_unique<zrProductSizeArray>();
    workingAttributeValues_ = std::make_unique<zrProductAttributeValueArray>();

    grid_ = new TDetailGrid(parts_.DetailArea);
    parts_.DetailAreaLayout->addWidget(grid_);
    SetupVerticalGrid(grid_);
    model_ = std::make_unique<TProductModel>(*grid_->GridModel());
    // What the user does here runs as a command of the window; the dirty
    // test's answer is looked at after it, whether it went well or not.
    const auto run = [this](std::function<void()> command) {
        const auto guarded = [this, command] {
            try {
                command();
            } catch (...) {
                NoteChange();
                throw;
            }
            NoteChange();
        };
        if (parts_.Host)
            parts_.Host->RunEditorCommand(guarded);
        else
            guarded();
    };
    // The Category row's pop-up and the picture and instructions rows.
    categories_ = std::make_unique<TCategoryChecks>(parts_.Window, grid_, model_.get(), run);
    attachments_ = std::make_unique<TProductAttachments>(model_.get(), parts_.Prompts);
    connect(attachments_.get(), &TProductAttachments::DesktopOpenWanted, this, &TProductEditor::DesktopOpenWanted);
    // The grid names its rows; the editor knows them by ProductRow.
    connect(grid_, &TDetailGrid::ValueEdited, this, [this, run](const QString& name) {
        if (const TDetailRowSpec* spec = TDetailGridModel::Spec(name))
            run([this, row = spec->Row] { DetailGridValueEdited(row); });
    });
    connect(grid_, &TDetailGrid::ButtonClicked, this, [this, run](const QString& name, int button) {
        if (const TDetailRowSpec* spec = TDetailGridModel::Spec(name))
            run([this, row = spec->Row, button] { DetailGridButtonClicked(row, button); });
    });
    connect(grid_, &TDetailGrid::PopupRequested, this,
            [this, run](const QString&) { run([this] { categories_->CategoryRowEditPropertiesPopup(); }); });
    // What the Save and Cancel commands depend on.
    TDetailGridModel* details = grid_->GridModel();
    connect(details, &QAbstractItemModel::dataChanged, this, [this] {
        NoteChange();
        emit StateChanged();
    });
    connect(details, &QAbstractItemModel::modelReset, this, [this] {
        NoteChange();
        emit StateChanged();
    });
}

TProductEditor::~TProductEditor()
{
    // The grid may outlive us: what it says while it goes reaches no one.
    if (grid_) {
        grid_->GridModel()->disconnect(this);
        grid_->disconnect(this);
    }
}

void TProductEditor::SetData(TApplicationData* data)
{
    data_ = data;
    categories_->SetData(data);
    attachments_->SetData(data);
    store_.reset();
    if (data_)
        store_ = std::make_unique<TRemoteProductStore>(*data_);
}

TDetailGrid* TProductEditor::Grid() const
{
    return grid_;
}

QTreeView* TProductEditor::CategoryCheckTree() const
{
    return categories_->CategoryCheckTree();
}

TCategoryTreeModel* TProductEditor::CategoryCheckModel() const
{
    return categories_->CategoryCheckModel();
}

void TProductEditor::BeginReload()
{
    categories_->BeginReload();
}

void TProductEditor::SetCategories(TkvoCategoryList* list)
{
    categories_->SetCategories(list);
}

void TProductEditor::EndReload()
{
    categories_->EndReload();
}

void TProductEditor::SizeRowHeaders()
{
    // Half of the one band the grid shows.
    grid_->SetRowHeaderWidth(qRound(grid_->width() / 2.0));
}

// ---- Loading

int TProductEditor::ProductId() const
{
    return model_->Record() ? model_->Record()->ProductID() : -1;
}

void TProductEditor::Load(zrProduct13& listed, bool justRead)
{
    editedSpecs_.reset();
    // The list shows what is stored now too.
    if (justRead) {
        // Read with the list a moment ago, the same columns: asking again
        // would only cost the first product shown a round trip.
    } else if (std::unique_ptr<zrProduct10> stored = data_->GetProduct(listed.ProductID())) {
        listed.Assign(stored.get());
        emit ListedProductRefreshed(listed.ProductID());
    } else if (listed.ProductID() > 0) {
        Gone(listed.ProductID(), fromWire(listed.PartNumber()), false);
    }
    auto copy = std::make_unique<zrProduct13>();
    copy->Assign(&listed);
    model_->SetRecord(nullptr);
    shown_ = std::move(copy);
    Show(*shown_);
}

void TProductEditor::Reload(zrProduct13& product, TProductReads reads)
{
    editedSpecs_.reset();
    // A stored product the server no longer has was deleted; a new one is
    // not stored yet.
    if (std::unique_ptr<zrProduct10> stored = data_->GetProduct(product.ProductID()))
        product.Assign(stored.get());
    else if (product.ProductID() > 0)
        Gone(product.ProductID(), fromWire(product.PartNumber()), false);
    Show(product, reads);
}

void TProductEditor::Gone(int productId, const QString& partNumber, bool whileSaving)
{
    // Nothing of it can be stored any more: its edits go with it, and the
    // window takes it out of the list.
    Discard();
    emit DetailStateChanged();
    emit Vanished(productId);
    throw std::runtime_error(conflict_text::ProductDeleted(partNumber, whileSaving).toStdString());
}

void TProductEditor::Show(zrProduct13& product, TProductReads reads)
{
    ++loading_;
    struct Done {
        TProductEditor* editor;
        ~Done() { --editor->loading_; }
    };
    {
        Done done{this};
        model_->SetRecord(&product);
        // What is shown was just read: its date is what the server holds.
        storedDateUnknown_ = false;
        if (reads.Wires)
            LoadProductWires();
        wiresChanged_ = false;
        workingSizes_ = copyOf<zrProductSizeArray>(product.Sizes());
        workingAttributeValues_ = copyOf<zrProductAttributeValueArray>(product.AttributeValues());
        // Changes of another product must not show in this one's categories.
        categories_->Forget();

        TDetailGrid* grid = grid_;
        grid->BeginUpdate();
        try {
            sizesChanged_ = attributeValuesChanged_ = false;
            grid->SetHasRecord(true);
            model_->SetValue(ProductRow::Category, ShowCategoriesText());
            model_->ShowFields();
            model_->SetValue(ProductRow::Sizes, GetSizesText(*workingSizes_));
            model_->SetValue(ProductRow::Values, GetAttributeValuesText(*workingAttributeValues_));
            attachments_->ShowRows(product);
            model_->SetValue(ProductRow::Wires, GetWiresText());
            model_->SetValue(ProductRow::ProductSpecs, ShowSpecsText(*product.Specs()));
        } catch (...) {
            grid->EndUpdate();
            throw;
        }
        grid->EndUpdate();
        emit PartNumberShown(fromWire(product.PartNumber()));
        categories_->Forget();
        if (datatables::TDataAbstractData* tables = DataAbstractData())
            tables->SetCurrentProductId(product.ProductID());
        if (reads.OtherPages && parts_.Host)
            parts_.Host->ShowProductPages(product.ProductID());
        wiresOrSpecsChanged_ = sizesChanged_ = attributeValuesChanged_ = false;
        // Files picked for the product shown before are not this one's.
        attachments_->Forget();
        ShowYearErrors();
    }
    emit DetailStateChanged();
    NoteChange();
}

void TProductEditor::LoadProductWires()
{
    productWires_ = std::make_unique<zrProductWireArray>();
    if (!model_->Record())
        return;
    const int32_t productId = model_->Record()->ProductID();
    std::unique_ptr<zrProductWireArray> wires;
    productServiceCall(*data_, [&](IzrProductServices& service, const std::string& sessionId) {
        service.GetProductWires(sessionId, productId, wires);
    });
    if (wires)
        productWires_ = std::move(wires);
}

void TProductEditor::Clear()
{
    model_->SetRecord(nullptr);
    shown_.reset();
    if (grid_)
        grid_->SetHasRecord(false);
    NoteChange();
}

void TProductEditor::Discard()
{
    newProduct_.reset();
    attachments_->Forget();
    categories_->Forget();
    editedSpecs_.reset();
    sizesChanged_ = attributeValuesChanged_ = wiresOrSpecsChanged_ = wiresChanged_ = false;
    Clear();
}

void TProductEditor::NoteChange()
{
    // Halfway through a load the rows and the flags disagree.
    if (loading_ > 0)
        return;
    const bool modified = IsModified();
    if (modified != modified_) {
        modified_ = modified;
        emit ModifiedChanged(modified);
    }
}

// ---- The dirty test and the save question

bool TProductEditor::IsModified() const
{
    if (!grid_)
        return false;
    if (grid_->isEnabled() && newProduct_)
        return true;
    if (grid_->HasRecord() && model_->Record()) {
        if (categories_->CategoriesChanged() || model_->FieldsDiffer() || attachments_->HasPending() ||
            sizesChanged_ || attributeValuesChanged_)
            return true;
    }
    return wiresOrSpecsChanged_ || OtherPagesChanged();
}

bool TProductEditor::OtherPagesChanged() const
{
    if (datatables::TDataAbstractData* tables = DataAbstractData()) {
        for (const data::DataTable* table :
             {&tables->ProductAccessoriesTable, &tables->AccessoryProductsTable, &tables->ProductVehicleNotesTable,
              &tables->ProductFeatureValuesTable, &tables->ProductDocumentsTable,
              &tables->ProductDocumentDetailsTable})
            if (table->hasPendingChanges())
                return true;
    }
    return false;
}

bool TProductEditor::QuerySave(bool closing)
{
    // What the user typed last counts as typed.
    if (grid_)
        grid_->PostEditor();
    if (IsModified()) {
        switch (parts_.Prompts->AskYesNoCancel(
            QStringLiteral("Would you like to save your changes to the current product?"))) {
        case TYesNoCancel::Yes:
            // A save that fails keeps the edits and the product: the
            // caller stays where it is.
            try {
                if (!Save())
                    return false;
            } catch (const std::exception& error) {
                parts_.Prompts->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
                return false;
            }
            break;
        case TYesNoCancel::No:
            if (!closing) {
                Cancel();
                break;
            }
            // The edits go with the window: a server that cannot give the
            // stored product again must not keep the window open.
            try {
                Cancel();
            } catch (const std::exception&) {
            }
            break;
        case TYesNoCancel::Cancel:
            return false;
        }
    }
    return true;
}

// ---- Texts of the dialog rows

QString TProductEditor::GetWiresText() const
{
    QList<const zrProductWire*> wires;
    if (productWires_)
        for (const zrProductWire* wire : *productWires_)
            if (wire)
                wires.append(wire);
    std::stable_sort(wires.begin(), wires.end(),
                     [](const zrProductWire* a, const zrProductWire* b) { return a->Order() < b->Order(); });
    QStringList texts;
    for (const zrProductWire* wire : wires)
        if (!wire->Description().empty())
            texts.append(fromWire(wire->Description()));
    return texts.join(QStringLiteral(", "));
}

QString TProductEditor::GetAttributeValuesText(const zrProductAttributeValueArray& values) const
{
    QStringList texts;
    for (const zrProductAttributeValue* value : values) {
        if (!value || value->Deleted())
            continue;
        const QString path = QString::fromStdString(data_->GetAttributePath(value->AttributeId()));
        QString shown = QStringLiteral("<Any Value>");
        if (!value->AnyValue())
            shown = QLatin1Char('\'') + fromWire(value->AttributeValue()).replace(QLatin1Char('\''), QStringLiteral("''")) +
                    QLatin1Char('\'');
        texts.append(QStringLiteral("%1 = %2").arg(path, shown));
    }
    return texts.join(QStringLiteral(", "));
}

QString TProductEditor::GetSizesText(const zrProductSizeArray& sizes)
{
    QStringList texts;
    for (const zrProductSize* size : sizes) {
        if (!size || size->Deleted())
            continue;
        QString text = QStringLiteral("%1 = %2").arg(fromWire(size->SizeType()), fromWire(size->Size()));
        if (size->Depth() != 0)
            text += QStringLiteral(" (Depth %1)").arg(formatDepth(size->Depth()));
        texts.append(text);
    }
    return texts.join(QStringLiteral(", "));
}

QString TProductEditor::ShowSpecsText(const zrProductSpecArray& specs)
{
    QList<const zrProductSpec*> shown;
    for (const zrProductSpec* spec : specs)
        if (spec && !spec->Deleted())
            shown.append(spec);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const zrProductSpec* a, const zrProductSpec* b) { return a->Order() < b->Order(); });
    QStringList texts;
    for (const zrProductSpec* spec : shown)
        texts.append(fromWire(spec->ProductSpec()));
    return texts.join(QStringLiteral(", "));
}

// ---- Categories

std::optional<bool> TProductEditor::CategoryChange(int categoryId) const
{
    return categories_->CategoryChange(categoryId);
}

const QStringList& TProductEditor::CategoryChanges() const
{
    return categories_->CategoryChanges();
}

bool TProductEditor::CategoriesChanged() const
{
    return categories_->CategoriesChanged();
}

QString TProductEditor::ShowCategoriesText() const
{
    return categories_->ShowCategoriesText();
}

bool TProductEditor::HasActiveCategory() const
{
    return categories_->HasActiveCategory();
}

// ---- Rows

void TProductEditor::DetailGridValueEdited(ProductRow row)
{
    if (row == ProductRow::PartNumber)
        PartNumberRowEditPropertiesValidate();
    else if (row == ProductRow::StartYear || row == ProductRow::EndYear)
        ShowYearErrors();
}

void TProductEditor::ShowYearErrors()
{
    const TYearErrors errors =
        CheckYears(model_->Text(ProductRow::StartYear), model_->Text(ProductRow::EndYear));
    model_->SetRowError(ProductRow::StartYear, errors.Start);
    model_->SetRowError(ProductRow::EndYear, errors.End);
}

void TProductEditor::DetailGridButtonClicked(ProductRow row, int button)
{
    switch (row) {
    case ProductRow::Image:
        attachments_->ImageRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::Instructions:
        attachments_->InstructionsRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::Sizes:
        SizesRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::ProductSpecs:
        ProductSpecsRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::Values:
        ValuesRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::Wires:
        WiresRowEditPropertiesButtonClick();
        break;
    default:
        break;
    }
}

void TProductEditor::SizesRowEditPropertiesButtonClick(int button)
{
    if (button != 0 || !model_->Record())
        return;
    TProductSizeForm form(parts_.Window);
    form.LoadSizes(*workingSizes_);
    if (execDialog_(form) != QDialog::Accepted)
        return;
    MarkDeletedAndAppend(*workingSizes_, form.GetSizes());
    model_->SetValue(ProductRow::Sizes, GetSizesText(*workingSizes_));
    sizesChanged_ = true;
}

void TProductEditor::ProductSpecsRowEditPropertiesButtonClick(int)
{
    if (!model_->Record())
        return;
    TProductSpecsForm form(parts_.Window);
    if (editedSpecs_) {
        form.ProductSpecs()->LoadSpecs(*editedSpecs_);
        form.ProductSpecs()->SetModified(true);
    } else {
        form.ProductSpecs()->LoadSpecs(*model_->Record()->Specs());
    }
    execDialog_(form);
    if (form.ProductSpecs()->Modified())
        wiresOrSpecsChanged_ = true;
    editedSpecs_ = copyOf<zrProductSpecArray>(&form.ProductSpecs()->Specs());
    model_->SetValue(ProductRow::ProductSpecs, ShowSpecsText(*editedSpecs_));
}

void TProductEditor::WiresRowEditPropertiesButtonClick()
{
    if (!model_->Record())
        return;
    EditProductWires();
    model_->SetValue(ProductRow::Wires, GetWiresText());
}

void TProductEditor::EditProductWires()
{
    TProductWiresForm form(parts_.Window);
    form.LoadWires(*productWires_);
    if (execDialog_(form) != QDialog::Accepted)
        return;
    productWires_ = form.GetWires();
    if (!productWires_)
        productWires_ = std::make_unique<zrProductWireArray>();
    wiresOrSpecsChanged_ = true;
    wiresChanged_ = true;
    model_->SetValue(ProductRow::Wires, GetWiresText());
}

void TProductEditor::ValuesRowEditPropertiesButtonClick(int button)
{
    if (button != 0 || !model_->Record())
        return;
    TProductAttributeValueForm form(parts_.Window);
    form.LoadValues(*workingAttributeValues_);
    if (execDialog_(form) != QDialog::Accepted)
        return;
    MarkDeletedAndAppend(*workingAttributeValues_, form.GetValues());
    model_->SetValue(ProductRow::Values, GetAttributeValuesText(*workingAttributeValues_));
    attributeValuesChanged_ = true;
}

void TProductEditor::PartNumberRowEditPropertiesValidate()
{
    if (!model_->Record())
        return;
    // A product under a new part number sends its picture and PDF again.
    attachments_->SendStoredAgain(*model_->Record());
}

// ---- Saving

void TProductEditor::TrimTextRows()
{
    grid_->BeginUpdate();
    for (const ProductRow row : {ProductRow::PartNumber, ProductRow::Description, ProductRow::Notes, ProductRow::ProductUrl})
        model_->SetValue(row, trimmed(model_->Text(row)));
    grid_->EndUpdate();
}

bool TProductEditor::ValidateProduct()
{
    if (!HasActiveCategory()) {
        CheckRequiredRow(ProductRow::Category, QStringLiteral("category"));
        return false;
    }
    for (const auto& [row, name] :
         {std::pair{ProductRow::PartNumber, "part number"}, std::pair{ProductRow::Description, "description"}}) {
        if (model_->Text(row).isEmpty()) {
            CheckRequiredRow(row, QLatin1String(name));
            return false;
        }
    }
    // Text the catalogue would store with "?" in it is mended first.
    for (const auto& [row, field] :
         {std::pair{ProductRow::PartNumber, "Part Number"}, std::pair{ProductRow::Description, "Description"},
          std::pair{ProductRow::LargeDescription, "Large Description"}, std::pair{ProductRow::Notes, "Application Notes"},
          std::pair{ProductRow::ProductUrl, "Website"}, std::pair{ProductRow::UPC, "UPC"},
          std::pair{ProductRow::StartYear, "Start Year"}, std::pair{ProductRow::EndYear, "End Year"}}) {
        const QString unstorable = UnstorableCharacters(model_->Text(row));
        if (!unstorable.isEmpty()) {
            RefuseRow(row, UnstorableTextMessage(QLatin1String(field), unstorable));
            return false;
        }
    }
    // Values that cannot be right are not stored as typed.
    ShowYearErrors();
    for (const ProductRow row : {ProductRow::StartYear, ProductRow::EndYear}) {
        if (const QString error = model_->RowError(row); !error.isEmpty()) {
            RefuseRow(row, error);
            return false;
        }
    }
    return true;
}

void TProductEditor::CheckRequiredRow(ProductRow row, const QString& name)
{
    RefuseRow(row, QStringLiteral("Please specify a valid %1.").arg(name));
}

void TProductEditor::RefuseRow(ProductRow row, const QString& message)
{
    emit DetailPageWanted();
    parts_.Prompts->ShowMessage(TMessageKind::Warning, message);
    grid_->setFocus();
    grid_->FocusRow(TDetailGridModel::RowName(row), true);
}

void TProductEditor::BuildProductRecord(zrProduct13& record) const
{
    record.Assign(model_->Record());
    record.setSizes(copyOf<zrProductSizeArray>(workingSizes_.get()));
    record.setAttributeValues(copyOf<zrProductAttributeValueArray>(workingAttributeValues_.get()));
    record.setCategoryID(model_->Record()->CategoryID());
    model_->WriteFields(record);
}

void TProductEditor::ProductRecordStored(zrProduct13& record)
{
    // A new product keeps the id the server gave it: a second save after a
    // later failure must update it, not add it again.
    if (model_->Record()->ProductID() == -1) {
        model_->Record()->setProductID(record.ProductID());
        if (datatables::TDataAbstractData* tables = DataAbstractData())
            tables->SetCurrentProductId(record.ProductID());
    }
    attachments_->RecordStored(record);
    // What the record carried is stored now: the product is what was sent,
    // under an update date the server gave it and the editor learns only by
    // reading the product again.
    model_->Record()->Assign(&record);
    storedDateUnknown_ = true;
    model_->SetValue(ProductRow::Image, fromWire(record.Image()));
    model_->SetValue(ProductRow::Instructions, fromWire(record.Instructions()));
    categories_->Forget();
    editedSpecs_.reset();
    sizesChanged_ = attributeValuesChanged_ = false;
}

bool TProductEditor::RefreshStoredProduct()
{
    // New sizes, values and specifications got their ids on the server; the
    // next save must not send them as new again. Without the stored copy
    // they are left out of it (the server keeps what it has).
    zrProduct13& product = *model_->Record();
    bool read = false;
    try {
        if (std::unique_ptr<zrProduct10> fetched = data_->GetProduct(product.ProductID())) {
            // The server takes the next save only with the date of what it stored.
            product.setUpdatedate(fetched->Updatedate());
            product.setSpecs(copyOf<zrProductSpecArray>(fetched->Specs()));
            product.setSizes(copyOf<zrProductSizeArray>(fetched->Sizes()));
            product.setAttributeValues(copyOf<zrProductAttributeValueArray>(fetched->AttributeValues()));
            storedDateUnknown_ = false;
            read = true;
        }
    } catch (const std::exception&) {
        // The date stays the one last read, and the product has to be read
        // again before it is saved: without a date the next save would go
        // out unchecked and put back what someone else saved meanwhile.
        product.setSpecs(std::make_unique<zrProductSpecArray>());
        product.setSizes(std::make_unique<zrProductSizeArray>());
        product.setAttributeValues(std::make_unique<zrProductAttributeValueArray>());
    }
    workingSizes_ = copyOf<zrProductSizeArray>(product.Sizes());
    workingAttributeValues_ = copyOf<zrProductAttributeValueArray>(product.AttributeValues());
    return read;
}

bool TProductEditor::Save()
{
    if (!model_->Record() || !grid_->HasRecord())
        return true;
    grid_->PostEditor();
    // Every save is held against the date the product was read with; one
    // this editor does not know goes out with none.
    if (storedDateUnknown_) {
        parts_.Prompts->ShowMessage(TMessageKind::Warning, StoredDateUnknownText);
        return false;
    }
    TrimTextRows();
    if (!ValidateProduct())
        return false;
    TWaitCursor wait;
    // The record carries every pending edit; the edits themselves stay
    // until the server has stored them, so that a failed save loses nothing
    // and the next one sends the same again.
    auto record = std::make_unique<zrProduct13>();
    BuildProductRecord(*record);
    categories_->MergeCategoryChanges(*record);
    if (editedSpecs_)
        record->setSpecs(copyOf<zrProductSpecArray>(editedSpecs_.get()));

    // What the server holds afterwards besides the record.
    const bool wiresSent = wiresChanged_;
    const bool otherPagesSent = OtherPagesChanged();
    const bool universalBefore = model_->Record()->Universal();
    TProductSaver::Request request;
    request.Record = record.get();
    request.Picture = attachments_->PendingImage();
    request.Instructions = attachments_->PendingInstructions();
    request.Wires = productWires_.get();
    std::optional<TProductSaver::Failure> failure;
    try {
        failure = TProductSaver(*store_).Save(request, [&] { ProductRecordStored(*record); });
    } catch (const remoting::Exception& refused) {
        // Nothing was stored. Saved by another user first, the edits stay
        // and the user is told how to see what is stored; deleted, the
        // product goes.
        const std::optional<TConflict> conflict = TConflict::Of(refused);
        const QString partNumber = fromWire(model_->Record()->PartNumber());
        if (conflict && conflict->Reason == TConflict::Kind::ProductChanged)
            throw std::runtime_error(
                conflict_text::ProductChanged(partNumber, !parts_.Host || parts_.Host->ProductBarShown())
                    .toStdString());
        if (conflict && conflict->Reason == TConflict::Kind::ProductDeleted)
            Gone(model_->Record()->ProductID(), partNumber, true);
        throw;
    }
    if (failure) {
        // Rows another user changed meanwhile show the stored values now and
        // are no longer pending: when nothing else is, there is no rest to send.
        const bool read = RefreshStoredProduct();
        if (!newProduct_)
            emit Saved(record->ProductID());
        emit DetailsRefused();
        QString text = QStringLiteral("The product %1 was saved, but not all of its details.")
                           .arg(fromWire(record->PartNumber()));
        // The refused rows by the server's words, which name them as the
        // user knows them; another failure by its own.
        const auto sentence = [](std::string said) {
            QString line = QString::fromUtf8(said).trimmed();
            if (!line.isEmpty() && !line.endsWith(QLatin1Char('.')))
                line += QLatin1Char('.');
            return line;
        };
        if (failure->Refused.empty())
            text += QLatin1Char('\n') + sentence(failure->Message);
        for (const std::string& refusal : failure->Refused)
            text += QLatin1Char('\n') + sentence(refusal);
        const QString advice =
            conflict_text::DetailsRefusedAdvice(failure->Reloaded, failure->Pending, read && IsModified());
        if (!advice.isEmpty())
            text += QLatin1Char('\n') + advice;
        if (!read)
            text += QLatin1Char('\n') + StoredDateUnknownText;
        throw std::runtime_error(text.toStdString());
    }

    const int productId = record->ProductID();
    if (newProduct_) {
        if (parts_.Host)
            parts_.Host->ListNewProduct(productId);
        newProduct_.reset();
        model_->SetRecord(nullptr);
        emit Created(productId);
        // The window focuses its new row, which shows it; when it did not,
        // it is shown here.
        if (ProductId() != productId && parts_.Host)
            parts_.Host->ShowFocusedProduct();
    } else {
        // The server gave the record a new update date, and ids to new
        // sizes, values and specifications: it is read again. The wires and
        // the other pages only when they went with the save; the vehicles
        // only when the product became universal or stopped being so.
        try {
            Reload(*model_->Record(), {wiresSent, otherPagesSent});
        } catch (...) {
            // The list shows what was stored, though it could not be read back.
            emit Saved(productId);
            throw;
        }
        emit Saved(productId);
        const bool universal = model_->Record()->Universal();
        if (universal != universalBefore && parts_.Host)
            parts_.Host->ShowVehiclesAgain(productId, universal);
    }
    wiresOrSpecsChanged_ = false;
    NoteChange();
    return true;
}

void TProductEditor::Cancel()
{
    attachments_->DropPending();
    categories_->DropPending();
    if (newProduct_) {
        newProduct_.reset();
        model_->SetRecord(nullptr);
        emit DetailStateChanged();
        emit NewProductCancelled(productBeforeNew_);
    } else if (model_->Record()) {
        Reload(*model_->Record());
        emit StoredShown(model_->Record()->ProductID());
    }
    wiresOrSpecsChanged_ = false;
    editedSpecs_.reset();
    NoteChange();
}

// ---- New and delete

std::unique_ptr<zrProduct13> TProductEditor::CreateNewProduct(int categoryId) const
{
    auto product = std::make_unique<zrProduct13>();
    product->setProductID(-1);
    product->setManufacturerID(data_->GetManufacturer().ManufacturerID());
    product->setCategoryID(categoryId);
    // In the server's own form: the locale's time may hold letters the wire
    // cannot carry ("0時01分"), and the rows would no longer read it back.
    const std::string stamp =
        toWire(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    product->setCreateDate(stamp);
    product->setUpdatedate(stamp);
    product->setUniversal(false);
    product->setActive(true);
    return product;
}

void TProductEditor::New(int categoryId, int productIdBefore)
{
    productBeforeNew_ = productIdBefore;
    sizesChanged_ = attributeValuesChanged_ = false;
    newProduct_ = CreateNewProduct(categoryId);
    workingSizes_ = copyOf<zrProductSizeArray>(newProduct_->Sizes());
    workingAttributeValues_ = copyOf<zrProductAttributeValueArray>(newProduct_->AttributeValues());
    Reload(*newProduct_);
    emit DetailPageWanted();
    emit DetailStateChanged();
    grid_->setFocus();
    grid_->FocusRow(TDetailGridModel::RowName(ProductRow::PartNumber), true);
    NoteChange();
}

bool TProductEditor::Delete(const QList<int>& productIds)
{
    zrIntegerArray ids;
    for (const int id : productIds)
        ids.Add(id);
    // One call: the server deletes all of them or none.
    if (!data_->DeleteProducts(ids))
        return false;
    if (model_->Record() && productIds.contains(model_->Record()->ProductID())) {
        model_->SetRecord(nullptr);
        shown_.reset();
    }
    emit Deleted(productIds);
    NoteChange();
    return true;
}

// ---- Picture and instructions

const remoting::BinaryStream* TProductEditor::PendingImage() const
{
    return attachments_->PendingImage();
}

const remoting::BinaryStream* TProductEditor::PendingInstructions() const
{
    return attachments_->PendingInstructions();
}

QString TProductEditor::GetImageFolder() const
{
    return attachments_->GetImageFolder();
}

QString TProductEditor::GetDocumentFolder() const
{
    return attachments_->GetDocumentFolder();
}
