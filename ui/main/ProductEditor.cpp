// The product editor of the main window: the detail grid, loading the
// product into it, the save question, saving, new and delete, the rows
// edited through dialogs and the picture and instructions rows.
#include "ProductEditor.h"
#include "ProductEditorHost.h"

#include "CategoryTreeModel.h"
#include "DetailGrid.h"
#include "MainFormLogic.h"
#include "MainFormPrompts.h"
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
#include "frames/FrameSupport.h"

#include "controls/LookHelpers.h"
#include "controls/PictureFiles.h"
#include "datatables/DataAbstractData.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "util/StorableText.h"
#include "util/StringFuncs.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinaryStream.h"
#include "remoting/Errors.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

// Tells when the Category row's pop-up closes.
class PopupCloseWatcher : public QObject {
public:
    PopupCloseWatcher(QObject* parent, std::function<void()> closed) : QObject(parent), closed_(std::move(closed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The pop-up is a tree view, which takes Escape and every click
        // itself: without this it would close for neither.
        auto* popup = qobject_cast<QWidget*>(watched);
        if (popup && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            popup->hide();
            return true;
        }
        if (popup && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            !popup->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            popup->hide();
            return true;
        }
        if (event->type() == QEvent::Hide)
            closed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closed_;
};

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

int indexOfId(const zrIntegerArray& ids, int32_t id)
{
    for (int i = 0; i < ids.Count(); ++i)
        if (ids.GetItems(i) == id)
            return i;
    return -1;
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

// The local copy is taken as the server's file from then on (it is shown
// without asking the server again): it is written aside and renamed, so a
// full disk or a crash leaves no part of a file. The older copy goes
// first, whatever happens: it is no longer the server's.
bool writeFile(const QString& path, const remoting::BinaryStream& stream)
{
    QFile::remove(path);
    QSaveFile file(path);
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const qint64 size = qint64(stream.size());
    if (file.write(reinterpret_cast<const char*>(stream.data()), size) != size) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::unique_ptr<remoting::BinaryStream> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    return std::make_unique<remoting::BinaryStream>(bytes.constData(), size_t(bytes.size()));
}

constexpr int MaxPictureSide = 640;
// The largest picture decoded: 40 megapixels, in at most 256 MB.
constexpr qint64 MaxPicturePixels = 40'000'000;
constexpr int MaxPictureMegabytes = 256;

const QString UnsafeFileNameText =
    QStringLiteral("The file \"%1\" is not opened: only pictures and PDF documents with a plain file name are.");
const QString StoredDateUnknownText =
    QStringLiteral("The product could not be read again after it was saved, so a save now could overwrite what "
                   "someone else has saved since. Cancel the changes to load the product again, then save.");
// What the server says when the product was saved by someone else since
// this editor read it (its documented refusal of such a save).
constexpr std::string_view ChangedByAnotherSave = "has been changed by another save since it was loaded";
const char* const ChangedByAnotherSaveHint =
    "Another user has saved this product since you loaded it. Your changes have not been saved and are still "
    "shown. Cancel Changes loads what is stored now, in place of your changes.";
const QString ImageTooLargeText = QStringLiteral("Images must be less than %1 in size.");
const QString DocumentTooLargeText = QStringLiteral("Documents must be less than %1 in size.");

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
            [this, run](const QString&) { run([this] { CategoryRowEditPropertiesPopup(); }); });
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

    // The Category row's pop-up: the categories with check boxes, as a
    // drop-down.
    checkTree_ = new QTreeView(parts_.Window);
    checkTree_->setObjectName(QStringLiteral("CategoryCheckTreeView"));
    checkTree_->setHeaderHidden(true);
    checkTree_->setRootIsDecorated(false);
    checkTree_->setItemsExpandable(false);
    checkTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    checkModel_ = new TCategoryTreeModel(nullptr, false, this);
    checkModel_->SetCheckable(true);
    checkTree_->setModel(checkModel_);
    checkTree_->hide();
    checkTree_->setParent(parts_.Window, Qt::Popup);
    checkTree_->resize(265, 250);
    popupWatcher_ =
        new PopupCloseWatcher(checkTree_, [this, run] { run([this] { CategoryRowEditPropertiesCloseUp(); }); });
    checkTree_->installEventFilter(popupWatcher_);
    connect(checkModel_, &TCategoryTreeModel::CheckChanged, this, [this, run](TkvoCategory* category, bool checked) {
        if (category)
            run([this, id = category->CategoryId(), checked] { CategoryCheckTreeViewStateChange(id, checked); });
    });
    // Its nodes never collapse.
    connect(checkTree_, &QTreeView::collapsed, this, [this](const QModelIndex& node) { checkTree_->expand(node); });
}

TProductEditor::~TProductEditor()
{
    // The grid and the pop-up may outlive us: what they say while they go
    // reaches no one.
    if (grid_) {
        grid_->GridModel()->disconnect(this);
        grid_->disconnect(this);
    }
    if (checkTree_) {
        checkTree_->removeEventFilter(popupWatcher_);
        delete popupWatcher_;
        checkTree_->disconnect(this);
        checkTree_->setModel(nullptr);
    }
    checkModel_->disconnect(this);
}

void TProductEditor::SetData(TApplicationData* data)
{
    data_ = data;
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
    return checkTree_;
}

void TProductEditor::BeginReload()
{
    checkModel_->BeginReload();
}

void TProductEditor::SetCategories(TkvoCategoryList* list)
{
    checkModel_->SetList(list);
}

void TProductEditor::EndReload()
{
    checkModel_->EndReload();
    checkTree_->expandAll();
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

void TProductEditor::Load(zrProduct13& listed)
{
    editedSpecs_.reset();
    // The list shows what is stored now too.
    if (std::unique_ptr<zrProduct10> stored = data_->GetProduct(listed.ProductID())) {
        listed.Assign(stored.get());
        emit ListedProductRefreshed(listed.ProductID());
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
    if (std::unique_ptr<zrProduct10> stored = data_->GetProduct(product.ProductID()))
        product.Assign(stored.get());
    Show(product, reads);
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
        categoryChanges_.clear();
        categoriesChanged_ = false;

        TDetailGrid* grid = grid_;
        grid->BeginUpdate();
        try {
            sizesChanged_ = attributeValuesChanged_ = false;
            grid->SetHasRecord(true);
            model_->SetValue(ProductRow::Category, ShowCategoriesText());
            model_->ShowFields();
            model_->SetValue(ProductRow::Sizes, GetSizesText(*workingSizes_));
            model_->SetValue(ProductRow::Values, GetAttributeValuesText(*workingAttributeValues_));
            const bool image = !product.Image().empty();
            const bool instructions = !product.Instructions().empty();
            for (int button : {0, 2}) {
                model_->SetButtonEnabled(ProductRow::Image, button, image);
                model_->SetButtonEnabled(ProductRow::Instructions, button, instructions);
            }
            model_->SetValue(ProductRow::Wires, GetWiresText());
            model_->SetValue(ProductRow::ProductSpecs, ShowSpecsText(*product.Specs()));
        } catch (...) {
            grid->EndUpdate();
            throw;
        }
        grid->EndUpdate();
        emit PartNumberShown(fromWire(product.PartNumber()));
        categoriesChanged_ = false;
        categoryChanges_.clear();
        if (datatables::TDataAbstractData* tables = DataAbstractData())
            tables->SetCurrentProductId(product.ProductID());
        if (reads.OtherPages && parts_.Host)
            parts_.Host->ShowProductPages(product.ProductID());
        wiresOrSpecsChanged_ = sizesChanged_ = attributeValuesChanged_ = false;
        imageStream_.reset();
        instructionsStream_.reset();
        // Files picked for the product shown before are not this one's.
        imageFileName_.clear();
        instructionsFileName_.clear();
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
    imageStream_.reset();
    instructionsStream_.reset();
    imageFileName_.clear();
    instructionsFileName_.clear();
    categoryChanges_.clear();
    categoriesChanged_ = false;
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
        if (categoriesChanged_ || model_->FieldsDiffer() || imageStream_ || instructionsStream_ || sizesChanged_ ||
            attributeValuesChanged_)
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
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    for (const QString& entry : categoryChanges_)
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size()) == QLatin1String("0");
    return std::nullopt;
}

QString TProductEditor::ShowCategoriesText() const
{
    if (!model_->Record())
        return {};
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    const auto active = [&](int id) { return indexOfId(deleted, id) < 0 && CategoryChange(id) != false; };
    QStringList names;
    const auto add = [&](int id) {
        QString name;
        data_->GetCategoryName(id, name);
        if (!name.isEmpty())
            names.append(name);
    };
    for (int i = 0; i < ids.Count(); ++i)
        if (active(ids.GetItems(i)))
            add(ids.GetItems(i));
    for (const QString& entry : categoryChanges_) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (CategoryChange(id) == true && active(id) && indexOfId(ids, id) < 0)
            add(id);
    }
    if (active(product.CategoryID())) {
        QString name;
        data_->GetCategoryName(product.CategoryID(), name);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names.join(QStringLiteral(", "));
}

bool TProductEditor::HasActiveCategory() const
{
    if (!model_->Record())
        return false;
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    // The categories the text above names; a category with an empty name
    // is one too, though it adds nothing to the text.
    const auto active = [&](int id) {
        return indexOfId(deleted, id) < 0 && CategoryChange(id) != false && data_->GetCategories().FindById(id);
    };
    for (int i = 0; i < ids.Count(); ++i)
        if (active(ids.GetItems(i)))
            return true;
    for (const QString& entry : categoryChanges_) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (CategoryChange(id) == true && active(id))
            return true;
    }
    return active(product.CategoryID());
}

void TProductEditor::ShowCategoryChecks()
{
    if (!model_->Record())
        return;
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    QModelIndex first;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < checkModel_->rowCount(parent); ++row) {
            const QModelIndex node = checkModel_->index(row, 0, parent);
            const int id = TCategoryTreeModel::CategoryId(node);
            const std::optional<bool> change = CategoryChange(id);
            const bool active = indexOfId(deleted, id) < 0 && change != false;
            const bool checked =
                active && (indexOfId(ids, id) >= 0 || id == product.CategoryID() || change == true);
            checkModel_->SetChecked(id, checked);
            if (checked && !first.isValid())
                first = node;
            walk(node);
        }
    };
    walk(QModelIndex());
    if (first.isValid() && checkTree_->selectionModel()->selectedIndexes().isEmpty())
        checkTree_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

void TProductEditor::CategoryRowEditPropertiesPopup()
{
    if (!model_->Record() || !grid_->HasRecord())
        return;
    checkTree_->setFont(parts_.Window->font());
    checkTree_->selectionModel()->clearSelection();
    ShowCategoryChecks();
    const QRect row = grid_->visualRect(grid_->GridModel()->RowIndex(TDetailGridModel::RowName(ProductRow::Category)));
    QPoint at = grid_->viewport()->mapToGlobal(row.bottomLeft());
    checkTree_->expandAll();
    // Wide enough for the deepest names, within the screen: above the row
    // when there is no room below it.
    const QAbstractItemView* view = checkTree_;
    int width = std::max(265, view->sizeHintForColumn(0) + 2 * checkTree_->frameWidth() +
                                  checkTree_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, checkTree_));
    if (const QScreen* screen = grid_->screen()) {
        const QRect area = screen->availableGeometry();
        width = std::min(width, area.width());
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width)));
        if (at.y() + 250 > area.bottom() + 1)
            at.setY(grid_->viewport()->mapToGlobal(row.topLeft()).y() - 250);
    }
    checkTree_->resize(width, 250);
    checkTree_->move(at);
    checkTree_->show();
    checkTree_->scrollTo(checkTree_->currentIndex());
}

void TProductEditor::CategoryRowEditPropertiesCloseUp()
{
    if (grid_->HasRecord())
        model_->SetValue(ProductRow::Category, ShowCategoriesText());
}

void TProductEditor::CategoryCheckTreeViewStateChange(int categoryId, bool checked)
{
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    categoryChanges_.erase(std::remove_if(categoryChanges_.begin(), categoryChanges_.end(),
                                         [&](const QString& entry) { return entry.startsWith(prefix); }),
                          categoryChanges_.end());
    if (model_->Record()) {
        zrIntegerArray& deleted = *model_->Record()->DeletedCategoryIds();
        if (const int at = indexOfId(deleted, categoryId); at >= 0)
            deleted.Delete(at);
    }
    categoryChanges_.append(prefix + (checked ? QStringLiteral("0") : QStringLiteral("1")));
    categoriesChanged_ = true;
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
        ImageRowEditPropertiesButtonClick(button);
        break;
    case ProductRow::Instructions:
        InstructionsRowEditPropertiesButtonClick(button);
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
    // A product under a new part number sends its picture and PDF again:
    // the stored file of the name the server gave, and nothing else. The
    // local copy is fetched afresh: one left from an earlier look may be
    // older than the stored file and would replace it. Without the server
    // nothing is sent, and the server keeps what it has.
    const auto attach = [this](std::unique_ptr<remoting::BinaryStream>& stream, const std::string& wireName,
                               const QString& folder, zrDocumentType type, const QStringList& extensions) {
        if (stream)
            return;
        const QString name = productfiles::SafeFileName(fromWire(wireName), extensions);
        if (name.isEmpty())
            return;
        bool fetched = false;
        try {
            fetched = data_->DownloadDocument(type, name, folder);
        } catch (const std::exception&) {
            fetched = false;
        }
        if (fetched)
            stream = readFile(folder + name);
    };
    attach(imageStream_, model_->Record()->Image(), GetImageFolder(), dtProductImage, productfiles::PictureExtensions);
    attach(instructionsStream_, model_->Record()->Instructions(), GetDocumentFolder(), dtProductDocument,
           productfiles::InstructionsExtensions);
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

namespace {

// Applies the pending category changes, in list order, to a product.
void mergeCategoryChanges(const QStringList& changes, zrProduct13& product)
{
    zrIntegerArray& ids = *product.CategoryIds();
    zrIntegerArray& deleted = *product.DeletedCategoryIds();
    for (const QString& entry : changes) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (entry.section(QLatin1Char('='), 1) != QLatin1String("0")) {
            deleted.Add(id);
            if (const int at = indexOfId(ids, id); at >= 0)
                ids.Delete(at);
        } else {
            if (indexOfId(ids, id) < 0)
                ids.Add(id);
            if (const int at = indexOfId(deleted, id); at >= 0)
                deleted.Delete(at);
        }
    }
}

} // namespace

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
    const QString id = QString::number(record.ProductID());
    if (imageStream_) {
        if (!imageStream_->empty()) {
            const QString name = id + QStringLiteral(".jpg");
            record.setImage(toWire(name));
            writeFile(GetImageFolder() + name, *imageStream_);
        } else {
            record.setImage(std::string());
        }
        imageStream_.reset();
        imageFileName_.clear();
    }
    if (instructionsStream_) {
        if (!instructionsStream_->empty()) {
            const QString name = id + QStringLiteral(".pdf");
            record.setInstructions(toWire(name));
            writeFile(GetDocumentFolder() + name, *instructionsStream_);
        } else {
            record.setInstructions(std::string());
        }
        instructionsStream_.reset();
        instructionsFileName_.clear();
    }
    // What the record carried is stored now: the product is what was sent,
    // under an update date the server gave it and the editor learns only by
    // reading the product again.
    model_->Record()->Assign(&record);
    storedDateUnknown_ = true;
    model_->SetValue(ProductRow::Image, fromWire(record.Image()));
    model_->SetValue(ProductRow::Instructions, fromWire(record.Instructions()));
    categoryChanges_.clear();
    categoriesChanged_ = false;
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
    mergeCategoryChanges(categoryChanges_, *record);
    if (editedSpecs_)
        record->setSpecs(copyOf<zrProductSpecArray>(editedSpecs_.get()));

    // What the server holds afterwards besides the record.
    const bool wiresSent = wiresChanged_;
    const bool otherPagesSent = OtherPagesChanged();
    const bool universalBefore = model_->Record()->Universal();
    TProductSaver::Request request;
    request.Record = record.get();
    request.Picture = imageStream_.get();
    request.Instructions = instructionsStream_.get();
    request.Wires = productWires_.get();
    std::optional<TProductSaver::Failure> failure;
    try {
        failure = TProductSaver(*store_).Save(request, [&] { ProductRecordStored(*record); });
    } catch (remoting::Exception& refused) {
        // Nothing was stored and the edits stay: the user is told what
        // happened and how to see the other user's product.
        if (const std::string& text = refused.message(); text.find(ChangedByAnotherSave) != std::string::npos)
            refused.setMessage(text + (text.back() == '.' ? "\n" : ".\n") + ChangedByAnotherSaveHint);
        throw;
    }
    if (failure) {
        // Rows another user changed meanwhile show the stored values now and
        // are no longer pending: when nothing else is, there is no rest to send.
        const bool read = RefreshStoredProduct();
        if (!newProduct_)
            emit Saved(record->ProductID());
        emit DetailsRefused();
        QString text = QStringLiteral("The product was saved, but not all of its details: %1")
                           .arg(QString::fromStdString(failure->Message));
        if (!read)
            text += QStringLiteral("\n") + StoredDateUnknownText;
        else if (IsModified())
            text += QStringLiteral("\nSave again to send the rest.");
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
    imageStream_.reset();
    instructionsStream_.reset();
    categoryChanges_.clear();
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


// ---- Picture and instructions rows

QString TProductEditor::GetImageFolder() const
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Images/");
    QDir().mkpath(folder);
    return folder;
}

QString TProductEditor::GetDocumentFolder() const
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Documents/");
    QDir().mkpath(folder);
    return folder;
}

qint64 TProductEditor::ImageSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 2097152 : 1048576;
}

qint64 TProductEditor::DocumentSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 5242880 : 2621440;
}

void TProductEditor::ImageRowEditPropertiesButtonClick(int button)
{
    const QString text = model_->Text(ProductRow::Image);
    if (button == 0 && !text.isEmpty()) {
        // The picked file while one is pending, else the product's own copy.
        if (imageStream_ && !imageFileName_.isEmpty()) {
            OpenImage(imageFileName_);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::PictureExtensions);
                   !name.isEmpty()) {
            OpenImage(GetImageFolder() + name);
        } else {
            parts_.Prompts->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        imageFileName_.clear();
        model_->SetValue(ProductRow::Image, QString());
        ImageRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseImage();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Read first: a picture that cannot be read leaves the row, the pending
    // upload and the stored picture as they were.
    PrepareImage(path);
    imageFileName_ = path;
    model_->SetValue(ProductRow::Image, QFileInfo(path).fileName());
    model_->SetButtonEnabled(ProductRow::Image, 0, true);
    model_->SetButtonEnabled(ProductRow::Image, 2, true);
}

void TProductEditor::InstructionsRowEditPropertiesButtonClick(int button)
{
    const QString text = model_->Text(ProductRow::Instructions);
    if (button == 0 && !text.isEmpty()) {
        if (instructionsStream_ && !instructionsFileName_.isEmpty()) {
            OpenInstructions(instructionsFileName_);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::InstructionsExtensions);
                   !name.isEmpty()) {
            OpenInstructions(GetDocumentFolder() + name);
        } else {
            parts_.Prompts->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        instructionsFileName_.clear();
        model_->SetValue(ProductRow::Instructions, QString());
        InstructionsRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseInstructions();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Read first: an empty or unreadable file would otherwise go out as no
    // document at all, and the save would remove the stored one.
    PrepareInstructions(path);
    instructionsFileName_ = path;
    model_->SetValue(ProductRow::Instructions, QFileInfo(path).fileName());
    model_->SetButtonEnabled(ProductRow::Instructions, 0, true);
    model_->SetButtonEnabled(ProductRow::Instructions, 2, true);
}

void TProductEditor::ImageRowEditPropertiesValidate()
{
    model_->SetValue(ProductRow::Image, QFileInfo(imageFileName_).fileName());
    const bool picked = !imageFileName_.isEmpty();
    model_->SetButtonEnabled(ProductRow::Image, 0, picked);
    model_->SetButtonEnabled(ProductRow::Image, 2, picked);
    PrepareImage(imageFileName_);
}

void TProductEditor::InstructionsRowEditPropertiesValidate()
{
    model_->SetValue(ProductRow::Instructions, QFileInfo(instructionsFileName_).fileName());
    const bool picked = !instructionsFileName_.isEmpty();
    model_->SetButtonEnabled(ProductRow::Instructions, 0, picked);
    model_->SetButtonEnabled(ProductRow::Instructions, 2, picked);
    PrepareInstructions(instructionsFileName_);
}

void TProductEditor::OpenImage(const QString& fileName)
{
    // The desktop is handed pictures only, whatever program a name would start.
    if (!productfiles::HasExtension(fileName, productfiles::PictureExtensions)) {
        parts_.Prompts->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductImage, QFileInfo(fileName).fileName(), GetImageFolder()))
        return;
    emit DesktopOpenWanted(QUrl::fromLocalFile(fileName));
}

void TProductEditor::OpenInstructions(const QString& fileName)
{
    if (!productfiles::HasExtension(fileName, productfiles::InstructionsExtensions)) {
        parts_.Prompts->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductDocument, QFileInfo(fileName).fileName(), GetDocumentFolder()))
        return;
    emit DesktopOpenWanted(QUrl::fromLocalFile(fileName));
}

namespace {

// The picked file when it is within the limit; the error box otherwise.
QString checkedPick(IMainFormPrompts& prompts, TqlbSettings& store, const char* setting, const QString& path,
                    qint64 limit, const QString& message)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const qint64 size = info.isFile() ? info.size() : 0;
    if (size > limit) {
        prompts.ShowMessage(TMessageKind::Error,
                            message.arg(QString::fromStdString(FormatByteSize(limit))));
        return {};
    }
    store.WriteString(QString::fromLatin1(setting), info.absolutePath() + QLatin1Char('/'));
    return path;
}

} // namespace

QString TProductEditor::BrowseImage()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::ImageDirectory), UserPicturesFolder());
    const QString path = parts_.Prompts->GetOpenFileName(
        QStringLiteral("Open"), QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)"), folder);
    return checkedPick(*parts_.Prompts, store, settings::ImageDirectory, path, ImageSizeLimit(),
                       ImageTooLargeText);
}

QString TProductEditor::BrowseInstructions()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::DocumentDirectory), UserDocumentsFolder());
    const QString path =
        parts_.Prompts->GetOpenFileName(QStringLiteral("Open"), QStringLiteral("Adobe PDF Files (*.pdf)"), folder);
    return checkedPick(*parts_.Prompts, store, settings::DocumentDirectory, path, DocumentSizeLimit(),
                       DocumentTooLargeText);
}

void TProductEditor::PrepareImage(const QString& fileName)
{
    // An empty name clears the picture with the next save; a picture that
    // cannot be read raises before anything pending changes.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (!imageStream_)
            imageStream_ = std::make_unique<remoting::BinaryStream>();
        imageStream_->setBytes({});
        return;
    }
    const auto unreadable = [&fileName](const QString& why) {
        return std::runtime_error(
            QStringLiteral("The picture %1 cannot be read: %2").arg(QFileInfo(fileName).fileName(), why).toStdString());
    };
    QImageReader reader(fileName);
    // A small file may unpack to a huge picture: such a one is refused, not decoded.
    reader.setAllocationLimit(MaxPictureMegabytes);
    // The JPEG written carries no orientation: a photo taken upright, stored
    // sideways with a note to turn it, is turned here.
    reader.setAutoTransform(true);
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > MaxPicturePixels)
        throw unreadable(QStringLiteral("at %1 x %2 pixels it is too large.")
                             .arg(announced.width())
                             .arg(announced.height()));
    QImage source = reader.read();
    if (source.isNull())
        throw unreadable(reader.errorString());
    if (IsJpegFileCutShort(fileName))
        throw unreadable(QStringLiteral("the file is cut short."));
    QImage target = source;
    if (source.width() > MaxPictureSide || source.height() > MaxPictureSide) {
        QSize size;
        if (source.width() < source.height())
            size = QSize(qRound(double(source.width()) * MaxPictureSide / source.height()), MaxPictureSide);
        else
            size = QSize(MaxPictureSide, qRound(double(source.height()) * MaxPictureSide / source.width()));
        target = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // JPEG has no transparency: see-through parts go on white, as the
    // picture looks on a page, not on the black that dropping them leaves.
    QImage opaque(target.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, target);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // No JPEG written (no encoder at hand): nothing may become pending, or
    // the save would remove the stored picture.
    if (!opaque.save(&buffer, "JPEG", 100) || bytes.isEmpty())
        throw unreadable(QStringLiteral("it could not be converted to JPEG."));
    if (!imageStream_)
        imageStream_ = std::make_unique<remoting::BinaryStream>();
    imageStream_->setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TProductEditor::PrepareInstructions(const QString& fileName)
{
    // An empty name clears the document with the next save; a file that is
    // no document raises before anything pending changes.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (!instructionsStream_)
            instructionsStream_ = std::make_unique<remoting::BinaryStream>();
        instructionsStream_->setBytes({});
        return;
    }
    const auto unreadable = [&fileName](const QString& why) {
        return std::runtime_error(
            QStringLiteral("The document %1 cannot be read: %2").arg(QFileInfo(fileName).fileName(), why).toStdString());
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(file.errorString());
    // The limit holds for what is sent, not for the size the file had when
    // it was picked: it may have grown since, or not have told its size.
    // One byte past the limit is enough to know.
    const qint64 limit = DocumentSizeLimit();
    QByteArray bytes;
    while (bytes.size() <= limit) {
        const QByteArray piece = file.read(std::min<qint64>(limit + 1 - bytes.size(), qint64(1) << 20));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (file.error() != QFileDevice::NoError)
        throw unreadable(file.errorString());
    if (bytes.size() > limit)
        throw std::runtime_error(DocumentTooLargeText.arg(QString::fromStdString(FormatByteSize(limit))).toStdString());
    if (bytes.isEmpty())
        throw unreadable(QStringLiteral("it is empty."));
    // Readers look for the header within the first kilobyte.
    if (!bytes.left(1024).contains("%PDF-"))
        throw unreadable(QStringLiteral("it is no PDF document."));
    if (!instructionsStream_)
        instructionsStream_ = std::make_unique<remoting::BinaryStream>();
    instructionsStream_->setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}
