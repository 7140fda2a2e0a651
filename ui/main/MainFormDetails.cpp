// The product detail area of the main window: loading the focused product
// into the detail grid, its save question, saving, new and delete, the
// rows edited through dialogs, the picture and instructions rows and the
// actions of the detail tabs. The vehicles tab is in MainFormVehicles.cpp.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryBrowser.h"
#include "CategoryTreeModel.h"
#include "DetailGrid.h"
#include "ProductList.h"
#include "ProductListModel.h"
#include "VehicleListModel.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "common/ProgramModules.h"
#include "editors/EditorResults.h"
#include "editors/ProductAttributeValueForm.h"
#include "editors/ProductSizeForm.h"
#include "editors/ProductSpecsForm.h"
#include "editors/ProductSpecsFrame.h"
#include "editors/ProductWiresForm.h"
#include "frames/AccessoryProductsFrame.h"
#include "frames/FrameSupport.h"
#include "frames/ProductAccessoriesFrame.h"
#include "frames/ProductFeatureValuesFrame.h"
#include "frames/ProductImagesFrame.h"
#include "frames/VehicleNotesFrame.h"

#include "controls/LookHelpers.h"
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

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QTreeView>

#include <algorithm>
#include <stdexcept>

namespace {

// The wait cursor for as long as it lives.
class WaitScope {
public:
    WaitScope() { BeginWait(); }
    ~WaitScope() { EndWait(); }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

// The frames ask through the window's prompts, so that one answer serves both.
class TMainFramePrompts : public IFramePrompts {
public:
    explicit TMainFramePrompts(IMainFormPrompts& prompts) : prompts_(prompts) {}
    void ShowMessage(TMessageKind kind, const QString& text) override { prompts_.ShowMessage(kind, text); }
    bool Confirm(const QString& text) override { return prompts_.AskYesNo(text); }
    QString OpenPicture(const QString& folder) override
    {
        return prompts_.GetOpenFileName(QStringLiteral("Open"),
                                        QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)"),
                                        folder);
    }
    bool OpenDocument(const QString& path) override { return prompts_.OpenUrl(QUrl::fromLocalFile(path)); }

private:
    IMainFormPrompts& prompts_;
};

// Tells when the Category row's pop-up closes.
class PopupCloseWatcher : public QObject {
public:
    PopupCloseWatcher(QObject* parent, std::function<void()> closed) : QObject(parent), closed_(std::move(closed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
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

bool writeFile(const QString& path, const remoting::BinaryStream& stream)
{
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 size = qint64(stream.size());
    return file.write(reinterpret_cast<const char*>(stream.data()), size) == size;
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

} // namespace

// ---- Set-up

void TMainForm::SetupDetailArea()
{
    if (!ExecDetailDialog)
        ExecDetailDialog = [](QDialog& dialog) { return dialog.exec(); };

    DetailGrid = new TDetailGrid(ui->DetailArea);
    ui->DetailAreaLayout->addWidget(DetailGrid);
    SetupVerticalGrid(DetailGrid);
    connect(DetailGrid, &TDetailGrid::ValueEdited, this,
            [this](const QString& row) { RunCommand([this, row] { DetailGridValueEdited(row); }); });
    connect(DetailGrid, &TDetailGrid::ButtonClicked, this, [this](const QString& row, int button) {
        RunCommand([this, row, button] { DetailGridButtonClicked(row, button); });
    });
    connect(DetailGrid, &TDetailGrid::PopupRequested, this,
            [this](const QString&) { RunCommand([this] { CategoryRowEditPropertiesPopup(); }); });

    // The Category row's pop-up: the check tree, as a drop-down.
    CategoryCheckTreeView->setParent(this, Qt::Popup);
    CategoryCheckTreeView->resize(265, 250);
    CategoryCheckTreeView->installEventFilter(new PopupCloseWatcher(CategoryCheckTreeView, [this] {
        RunCommand([this] { CategoryRowEditPropertiesCloseUp(); });
    }));
    connect(CategoryCheckModel, &TCategoryTreeModel::CheckChanged, this, [this](TkvoCategory* category, bool checked) {
        if (category)
            RunCommand([this, id = category->CategoryId(), checked] { CategoryCheckTreeViewStateChange(id, checked); });
    });
    // Its nodes never collapse.
    connect(CategoryCheckTreeView, &QTreeView::collapsed, CategoryCheckTreeView,
            [this](const QModelIndex& node) { CategoryCheckTreeView->expand(node); });

    // The vehicles of the product, grouped by make.
    TGridView* vehicles = ui->VehicleView;
    VehicleModel = new TVehicleListModel(this);
    VehicleGrid = TGrid::Around(vehicles, QStringLiteral("VehicleGrid"));
    VehicleGrid->SetSourceModel(VehicleModel);
    VehicleGrid->SetColumnKeys({QStringLiteral("Make"), QStringLiteral("Model"), QStringLiteral("Year"),
                                QStringLiteral("BodyType"), QStringLiteral("TrimLevel")});
    // Grouped by the hidden make; model, year (newest first), body type and
    // trim; the trim as each vehicle's preview line; type-ahead on the model.
    VehicleGrid->SetGroupColumns({TVehicleListModel::MakeColumn});
    VehicleGrid->SetSortKeys({{TVehicleListModel::ModelColumn, Qt::AscendingOrder},
                              {TVehicleListModel::YearColumn, Qt::DescendingOrder},
                              {TVehicleListModel::BodyTypeColumn, Qt::AscendingOrder},
                              {TVehicleListModel::TrimLevelColumn, Qt::AscendingOrder}});
    VehicleGrid->SetPreviewColumn(TVehicleListModel::TrimLevelColumn);
    VehicleGrid->SetFindColumn(TVehicleListModel::ModelColumn);
    vehicles->SetRowLines(TGridView::RowLines::Separators);
    vehicles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vehicles->setSelectionBehavior(QAbstractItemView::SelectRows);
    vehicles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vehicles->header()->setSectionHidden(TVehicleListModel::MakeColumn, true);
    vehicles->header()->setStretchLastSection(true);
    vehicles->header()->resizeSection(TVehicleListModel::ModelColumn, 200);
    vehicles->header()->resizeSection(TVehicleListModel::YearColumn, 70);
    vehicles->header()->resizeSection(TVehicleListModel::BodyTypeColumn, 150);
    vehicles->CanFocusRecord = [this](const QModelIndex& focused, const QModelIndex& wanted) {
        return VehicleViewCanFocusRecord(focused, wanted);
    };
    connect(vehicles->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { RunCommand([this] { VehicleViewFocusedRecordChanged(); }); });
    connect(vehicles, &TGridView::KeyDown, this, [this](QKeyEvent* event, bool& handled) {
        QAction* action = event->key() == Qt::Key_Delete   ? ui->RemoveVehicleAction
                          : event->key() == Qt::Key_Insert ? ui->AddVehicleAction
                                                           : nullptr;
        if (!action || event->modifiers() != Qt::NoModifier)
            return;
        handled = true;
        UpdateActions();
        action->trigger();
    });
    auto* vehicleMenu = new QMenu(this);
    vehicleMenu->setObjectName(QStringLiteral("VehiclePopupMenu"));
    vehicleMenu->addAction(ui->AddVehicleAction);
    vehicleMenu->addAction(ui->RemoveVehicleAction);
    vehicleMenu->addSeparator();
    vehicleMenu->addAction(ui->SelectAllVehiclesAction);
    vehicles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(vehicles, &QWidget::customContextMenuRequested, this, [this, vehicleMenu](const QPoint& at) {
        UpdateActions();
        vehicleMenu->popup(ui->VehicleView->viewport()->mapToGlobal(at));
    });

    // The frames of the other tabs.
    auto framePrompts = std::make_shared<TMainFramePrompts>(*prompts_);
    ProductAccessories = new TProductAccessoriesFrame(ui->ProductAccessoriesArea);
    ProductAccessories->setObjectName(QStringLiteral("ProductAccessories"));
    ui->ProductAccessoriesAreaLayout->addWidget(ProductAccessories);
    AccessoryProducts = new TAccessoryProductsFrame(ui->AccessoryProductsArea);
    AccessoryProducts->setObjectName(QStringLiteral("AccessoryProducts"));
    ui->AccessoryProductsAreaLayout->addWidget(AccessoryProducts);
    VehicleNotes = new TVehicleNotesFrame(ui->VehicleNotesArea);
    VehicleNotes->setObjectName(QStringLiteral("VehicleNotes"));
    ui->VehicleNotesAreaLayout->addWidget(VehicleNotes);
    ProductFeaturesValues = new TProductFeaturesValues(ui->ProductFeaturesValuesArea);
    ProductFeaturesValues->setObjectName(QStringLiteral("ProductFeaturesValues"));
    ui->ProductFeaturesValuesAreaLayout->addWidget(ProductFeaturesValues);
    ProductImages = new TProductImagesFrame(ui->ProductImagesArea);
    ProductImages->setObjectName(QStringLiteral("ProductImages"));
    ui->ProductImagesAreaLayout->addWidget(ProductImages);
    ProductAccessories->SetPrompts(framePrompts);
    AccessoryProducts->SetPrompts(framePrompts);
    VehicleNotes->SetPrompts(framePrompts);
    ProductFeaturesValues->SetPrompts(framePrompts);
    ProductImages->SetPrompts(framePrompts);
}

void TMainForm::SizeDetailRowHeaders()
{
    // Half of the one band the grid shows.
    DetailGrid->SetRowHeaderWidth(qRound(DetailGrid->width() / 2.0));
}

// ---- Loading

void TMainForm::LoadProduct(zrProduct13& product)
{
    EditedSpecs.reset();
    if (std::unique_ptr<zrProduct10> stored = data_->GetProduct(product.ProductID()))
        product.Assign(stored.get());
    CurrentProduct = &product;
    LoadProductWires();
    WorkingSizes = copyOf<zrProductSizeArray>(product.Sizes());
    WorkingAttributeValues = copyOf<zrProductAttributeValueArray>(product.AttributeValues());
    // Changes of another product must not show in this one's categories.
    CategoryChanges.clear();
    CategoriesChanged = false;

    TDetailGrid* grid = DetailGrid;
    grid->BeginUpdate();
    try {
        SizesChanged = AttributeValuesChanged = false;
        grid->SetHasRecord(true);
        const auto text = [](const std::string& wire) { return FromWire(wire); };
        const auto date = [](const std::string& wire) { return TProductListModel::ParseDateTime(FromWire(wire)); };
        grid->SetValue(QStringLiteral("CategoryRow"), ShowCategoriesText());
        grid->SetValue(QStringLiteral("PartNumberRow"), text(product.PartNumber()));
        grid->SetValue(QStringLiteral("DescriptionRow"), text(product.Description()));
        grid->SetValue(QStringLiteral("NotesRow"), text(product.ApplicationNotes()));
        grid->SetValue(QStringLiteral("UniversalRow"), product.Universal());
        grid->SetValue(QStringLiteral("VehicleGuidesRow"), product.VehicleGuides());
        grid->SetValue(QStringLiteral("FitGuidesRow"), product.FitGuides());
        grid->SetValue(QStringLiteral("ImageRow"), text(product.Image()));
        grid->SetValue(QStringLiteral("InstructionsRow"), text(product.Instructions()));
        grid->SetValue(QStringLiteral("ProductUrlRow"), text(product.Link()));
        grid->SetValue(QStringLiteral("CreateDateRow"), date(product.CreateDate()));
        grid->SetValue(QStringLiteral("UpdateDateRow"), date(product.Updatedate()));
        grid->SetValue(QStringLiteral("LargeDescriptionRow"), text(product.LargeDescription()));
        grid->SetValue(QStringLiteral("StartYearRow"), text(product.StartYear()));
        grid->SetValue(QStringLiteral("EndYearRow"), text(product.EndYear()));
        grid->SetValue(QStringLiteral("ActiveRow"), product.Active());
        grid->SetValue(QStringLiteral("SizesRow"), GetSizesText(*WorkingSizes));
        grid->SetValue(QStringLiteral("ValuesRow"), GetAttributeValuesText(*WorkingAttributeValues));
        const bool image = !product.Image().empty();
        const bool instructions = !product.Instructions().empty();
        for (int button : {0, 2}) {
            grid->SetButtonEnabled(QStringLiteral("ImageRow"), button, image);
            grid->SetButtonEnabled(QStringLiteral("InstructionsRow"), button, instructions);
        }
        grid->SetValue(QStringLiteral("MSRPPriceRow"), qint64(product.MSRPPrice().raw));
        grid->SetValue(QStringLiteral("MAPPriceRow"), qint64(product.MAPPrice().raw));
        grid->SetValue(QStringLiteral("OnlinePriceRow"), qint64(product.OnlinePrice().raw));
        grid->SetValue(QStringLiteral("StorePriceRow"), qint64(product.StorePrice().raw));
        grid->SetValue(QStringLiteral("SpecialPriceRow"), qint64(product.SpecialPrice().raw));
        grid->SetValue(QStringLiteral("OrderFormsRow"), product.OrderForms());
        grid->SetValue(QStringLiteral("UPCRow"), text(product.UPC()));
        grid->SetValue(QStringLiteral("WiresRow"), GetWiresText());
        grid->SetValue(QStringLiteral("ProductSpecsRow"), ShowSpecsText(*product.Specs()));
    } catch (...) {
        grid->EndUpdate();
        throw;
    }
    grid->EndUpdate();
    SetStatusText(1, FromWire(product.PartNumber()));
    CategoriesChanged = false;
    CategoryChanges.clear();
    if (datatables::TDataAbstractData* tables = DataAbstractData())
        tables->SetCurrentProductId(product.ProductID());
    LoadDetailTables(product.ProductID());
    WiresOrSpecsChanged = SizesChanged = AttributeValuesChanged = false;
    ImageStream.reset();
    InstructionsStream.reset();
    // Files picked for the product shown before are not this one's.
    ImageFileName.clear();
    InstructionsFileName.clear();
    ShowYearErrors();
    UpdateDetailState();
}

void TMainForm::LoadProductWires()
{
    ProductWires = std::make_unique<zrProductWireArray>();
    if (!CurrentProduct)
        return;
    const int32_t productId = CurrentProduct->ProductID();
    std::unique_ptr<zrProductWireArray> wires;
    productServiceCall(*data_, [&](IzrProductServices& service, const std::string& sessionId) {
        service.GetProductWires(sessionId, productId, wires);
    });
    if (wires)
        ProductWires = std::move(wires);
}

void TMainForm::LoadDetailTables(int productId)
{
    datatables::TDataAbstractData* tables = DataAbstractData();
    if (!tables)
        return;
    tables->LoadProductDetails(productId);
    ProductAccessories->BindData();
    AccessoryProducts->BindData();
    VehicleNotes->BindData();
    ProductFeaturesValues->BindData();
    ProductImages->LoadImages();
}

// ---- Texts of the dialog rows

QString TMainForm::GetWiresText() const
{
    QList<const zrProductWire*> wires;
    if (ProductWires)
        for (const zrProductWire* wire : *ProductWires)
            if (wire)
                wires.append(wire);
    std::stable_sort(wires.begin(), wires.end(),
                     [](const zrProductWire* a, const zrProductWire* b) { return a->Order() < b->Order(); });
    QStringList texts;
    for (const zrProductWire* wire : wires)
        if (!wire->Description().empty())
            texts.append(FromWire(wire->Description()));
    return texts.join(QStringLiteral(", "));
}

QString TMainForm::GetAttributeValuesText(const zrProductAttributeValueArray& values) const
{
    QStringList texts;
    for (const zrProductAttributeValue* value : values) {
        if (!value || value->Deleted())
            continue;
        const QString path = QString::fromStdString(data_->GetAttributePath(value->AttributeId()));
        QString shown = QStringLiteral("<Any Value>");
        if (!value->AnyValue())
            shown = QLatin1Char('\'') + FromWire(value->AttributeValue()).replace(QLatin1Char('\''), QStringLiteral("''")) +
                    QLatin1Char('\'');
        texts.append(QStringLiteral("%1 = %2").arg(path, shown));
    }
    return texts.join(QStringLiteral(", "));
}

QString TMainForm::GetSizesText(const zrProductSizeArray& sizes)
{
    QStringList texts;
    for (const zrProductSize* size : sizes) {
        if (!size || size->Deleted())
            continue;
        QString text = QStringLiteral("%1 = %2").arg(FromWire(size->SizeType()), FromWire(size->Size()));
        if (size->Depth() != 0)
            text += QStringLiteral(" (Depth %1)").arg(formatDepth(size->Depth()));
        texts.append(text);
    }
    return texts.join(QStringLiteral(", "));
}

QString TMainForm::ShowSpecsText(const zrProductSpecArray& specs)
{
    QList<const zrProductSpec*> shown;
    for (const zrProductSpec* spec : specs)
        if (spec && !spec->Deleted())
            shown.append(spec);
    std::stable_sort(shown.begin(), shown.end(),
                     [](const zrProductSpec* a, const zrProductSpec* b) { return a->Order() < b->Order(); });
    QStringList texts;
    for (const zrProductSpec* spec : shown)
        texts.append(FromWire(spec->ProductSpec()));
    return texts.join(QStringLiteral(", "));
}

// ---- Categories

std::optional<bool> TMainForm::CategoryChange(int categoryId) const
{
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    for (const QString& entry : CategoryChanges)
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size()) == QLatin1String("0");
    return std::nullopt;
}

QString TMainForm::ShowCategoriesText() const
{
    if (!CurrentProduct)
        return {};
    const zrProduct13& product = *CurrentProduct;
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
    for (const QString& entry : CategoryChanges) {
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

void TMainForm::ShowCategoryChecks()
{
    if (!CurrentProduct)
        return;
    const zrProduct13& product = *CurrentProduct;
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    QModelIndex first;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < CategoryCheckModel->rowCount(parent); ++row) {
            const QModelIndex node = CategoryCheckModel->index(row, 0, parent);
            const int id = TCategoryTreeModel::CategoryId(node);
            const std::optional<bool> change = CategoryChange(id);
            const bool active = indexOfId(deleted, id) < 0 && change != false;
            const bool checked =
                active && (indexOfId(ids, id) >= 0 || id == product.CategoryID() || change == true);
            CategoryCheckModel->SetChecked(id, checked);
            if (checked && !first.isValid())
                first = node;
            walk(node);
        }
    };
    walk(QModelIndex());
    if (first.isValid() && CategoryCheckTreeView->selectionModel()->selectedIndexes().isEmpty())
        CategoryCheckTreeView->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

void TMainForm::CategoryRowEditPropertiesPopup()
{
    if (!CurrentProduct || !DetailGrid->HasRecord())
        return;
    CategoryCheckTreeView->setFont(font());
    CategoryCheckTreeView->selectionModel()->clearSelection();
    ShowCategoryChecks();
    const QRect row = DetailGrid->visualRect(DetailGrid->GridModel()->RowIndex(QStringLiteral("CategoryRow")));
    CategoryCheckTreeView->move(DetailGrid->viewport()->mapToGlobal(row.bottomLeft()));
    CategoryCheckTreeView->expandAll();
    CategoryCheckTreeView->show();
    CategoryCheckTreeView->scrollTo(CategoryCheckTreeView->currentIndex());
}

void TMainForm::CategoryRowEditPropertiesCloseUp()
{
    if (DetailGrid->HasRecord())
        DetailGrid->SetValue(QStringLiteral("CategoryRow"), ShowCategoriesText());
}

void TMainForm::CategoryCheckTreeViewStateChange(int categoryId, bool checked)
{
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    CategoryChanges.erase(std::remove_if(CategoryChanges.begin(), CategoryChanges.end(),
                                         [&](const QString& entry) { return entry.startsWith(prefix); }),
                          CategoryChanges.end());
    if (CurrentProduct) {
        zrIntegerArray& deleted = *CurrentProduct->DeletedCategoryIds();
        if (const int at = indexOfId(deleted, categoryId); at >= 0)
            deleted.Delete(at);
    }
    CategoryChanges.append(prefix + (checked ? QStringLiteral("0") : QStringLiteral("1")));
    CategoriesChanged = true;
}

// ---- The dirty test and the save question

bool TMainForm::IsProductModified()
{
    if (!DetailGrid)
        return false;
    if (DetailGrid->isEnabled() && NewProduct)
        return true;
    if (DetailGrid->HasRecord() && CurrentProduct) {
        const zrProduct13& p = *CurrentProduct;
        if (CategoriesChanged)
            return true;
        const auto differs = [this](const char* row, const std::string& field) {
            return DetailGrid->Text(QLatin1String(row)) != FromWire(field);
        };
        const auto flagDiffers = [this](const char* row, bool field) {
            return DetailGrid->Value(QLatin1String(row)).toBool() != field;
        };
        const auto amountDiffers = [this](const char* row, remoting::Currency field) {
            return DetailGrid->Value(QLatin1String(row)).toLongLong() != field.raw;
        };
        if (differs("PartNumberRow", p.PartNumber()) || differs("DescriptionRow", p.Description()) ||
            differs("NotesRow", p.ApplicationNotes()) || flagDiffers("UniversalRow", p.Universal()) ||
            flagDiffers("VehicleGuidesRow", p.VehicleGuides()) || flagDiffers("FitGuidesRow", p.FitGuides()))
            return true;
        if (ImageStream || differs("ImageRow", p.Image()) || InstructionsStream ||
            differs("InstructionsRow", p.Instructions()) || differs("ProductUrlRow", p.Link()) || SizesChanged ||
            AttributeValuesChanged)
            return true;
        if (differs("LargeDescriptionRow", p.LargeDescription()) || differs("StartYearRow", p.StartYear()) ||
            differs("EndYearRow", p.EndYear()) || amountDiffers("MSRPPriceRow", p.MSRPPrice()) ||
            amountDiffers("MAPPriceRow", p.MAPPrice()) || amountDiffers("OnlinePriceRow", p.OnlinePrice()) ||
            amountDiffers("StorePriceRow", p.StorePrice()) || amountDiffers("SpecialPriceRow", p.SpecialPrice()) ||
            flagDiffers("OrderFormsRow", p.OrderForms()) || flagDiffers("ActiveRow", p.Active()) ||
            differs("UPCRow", p.UPC()))
            return true;
    }
    if (WiresOrSpecsChanged)
        return true;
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

bool TMainForm::QuerySaveProduct()
{
    // What the user typed last counts as typed.
    if (DetailGrid)
        DetailGrid->PostEditor();
    if (IsProductModified()) {
        switch (prompts_->AskYesNoCancel(QStringLiteral("Would you like to save your changes to the current product?"))) {
        case TYesNoCancel::Yes:
            // A save that fails keeps the edits and the product: the
            // caller stays where it is.
            try {
                if (!SaveCurrentProduct())
                    return false;
            } catch (const std::exception& error) {
                prompts_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
                return false;
            }
            break;
        case TYesNoCancel::No:
            CancelActionExecute();
            break;
        case TYesNoCancel::Cancel:
            return false;
        }
    }
    return true;
}

bool TMainForm::MayLeaveProduct()
{
    return QuerySaveProduct() && QuerySaveSolutions();
}

void TMainForm::ClearProductDetails()
{
    CurrentProduct = nullptr;
    if (DetailGrid)
        DetailGrid->SetHasRecord(false);
    if (VehicleModel)
        VehicleModel->SetVehicles(nullptr);
    EnableSolutions(false);
    SetStatusText(1, QString());
    SetStatusText(2, QString());
    ui->UniversalPanel->hide();
}

void TMainForm::UpdateDetailState()
{
    const bool oneRow = products_->SelectedRowCount() == 1;
    const bool enabled = (CurrentProduct && oneRow) || NewProduct;
    ui->DetailArea->setEnabled(enabled);
    ui->VehicleView->setEnabled(enabled);
    if (!enabled)
        EnableSolutions(false);
}

// ---- Rows

void TMainForm::DetailGridValueEdited(const QString& row)
{
    if (row == QLatin1String("PartNumberRow"))
        PartNumberRowEditPropertiesValidate();
    else if (row == QLatin1String("StartYearRow") || row == QLatin1String("EndYearRow"))
        ShowYearErrors();
}

void TMainForm::ShowYearErrors()
{
    const TYearErrors errors =
        CheckYears(DetailGrid->Text(QStringLiteral("StartYearRow")), DetailGrid->Text(QStringLiteral("EndYearRow")));
    DetailGrid->SetRowError(QStringLiteral("StartYearRow"), errors.Start);
    DetailGrid->SetRowError(QStringLiteral("EndYearRow"), errors.End);
}

void TMainForm::DetailGridButtonClicked(const QString& row, int button)
{
    if (row == QLatin1String("ImageRow"))
        ImageRowEditPropertiesButtonClick(button);
    else if (row == QLatin1String("InstructionsRow"))
        InstructionsRowEditPropertiesButtonClick(button);
    else if (row == QLatin1String("SizesRow"))
        SizesRowEditPropertiesButtonClick(button);
    else if (row == QLatin1String("ProductSpecsRow"))
        ProductSpecsRowEditPropertiesButtonClick(button);
    else if (row == QLatin1String("ValuesRow"))
        ValuesRowEditPropertiesButtonClick(button);
    else if (row == QLatin1String("WiresRow"))
        WiresRowEditPropertiesButtonClick();
}

void TMainForm::SizesRowEditPropertiesButtonClick(int button)
{
    if (button != 0 || !CurrentProduct)
        return;
    TProductSizeForm form(this);
    form.LoadSizes(*WorkingSizes);
    if (ExecDetailDialog(form) != QDialog::Accepted)
        return;
    MarkDeletedAndAppend(*WorkingSizes, form.GetSizes());
    DetailGrid->SetValue(QStringLiteral("SizesRow"), GetSizesText(*WorkingSizes));
    SizesChanged = true;
}

void TMainForm::ProductSpecsRowEditPropertiesButtonClick(int)
{
    if (!CurrentProduct)
        return;
    TProductSpecsForm form(this);
    if (EditedSpecs) {
        form.ProductSpecs()->LoadSpecs(*EditedSpecs);
        form.ProductSpecs()->SetModified(true);
    } else {
        form.ProductSpecs()->LoadSpecs(*CurrentProduct->Specs());
    }
    ExecDetailDialog(form);
    if (form.ProductSpecs()->Modified())
        WiresOrSpecsChanged = true;
    EditedSpecs = copyOf<zrProductSpecArray>(&form.ProductSpecs()->Specs());
    DetailGrid->SetValue(QStringLiteral("ProductSpecsRow"), ShowSpecsText(*EditedSpecs));
}

void TMainForm::WiresRowEditPropertiesButtonClick()
{
    if (!CurrentProduct)
        return;
    EditProductWires();
    DetailGrid->SetValue(QStringLiteral("WiresRow"), GetWiresText());
}

void TMainForm::EditProductWires()
{
    TProductWiresForm form(this);
    form.LoadWires(*ProductWires);
    if (ExecDetailDialog(form) != QDialog::Accepted)
        return;
    ProductWires = form.GetWires();
    if (!ProductWires)
        ProductWires = std::make_unique<zrProductWireArray>();
    WiresOrSpecsChanged = true;
    DetailGrid->SetValue(QStringLiteral("WiresRow"), GetWiresText());
}

void TMainForm::ValuesRowEditPropertiesButtonClick(int button)
{
    if (button != 0 || !CurrentProduct)
        return;
    TProductAttributeValueForm form(this);
    form.LoadValues(*WorkingAttributeValues);
    if (ExecDetailDialog(form) != QDialog::Accepted)
        return;
    MarkDeletedAndAppend(*WorkingAttributeValues, form.GetValues());
    DetailGrid->SetValue(QStringLiteral("ValuesRow"), GetAttributeValuesText(*WorkingAttributeValues));
    AttributeValuesChanged = true;
}

void TMainForm::PartNumberRowEditPropertiesValidate()
{
    if (!CurrentProduct)
        return;
    // A product under a new part number sends its picture and PDF again:
    // the local copy of the name the server gave, and nothing else.
    const auto attach = [this](std::unique_ptr<remoting::BinaryStream>& stream, const std::string& wireName,
                               const QString& folder, zrDocumentType type, const QStringList& extensions) {
        if (stream)
            return;
        const QString name = productfiles::SafeFileName(FromWire(wireName), extensions);
        if (name.isEmpty())
            return;
        const QString path = folder + name;
        if (QFileInfo(path).isFile() || data_->DownloadDocument(type, name, folder))
            stream = readFile(path);
    };
    attach(ImageStream, CurrentProduct->Image(), GetImageFolder(), dtProductImage, productfiles::PictureExtensions);
    attach(InstructionsStream, CurrentProduct->Instructions(), GetDocumentFolder(), dtProductDocument,
           productfiles::InstructionsExtensions);
}

// ---- Saving

void TMainForm::TrimTextRows()
{
    DetailGrid->BeginUpdate();
    for (const char* row : {"PartNumberRow", "DescriptionRow", "NotesRow", "ProductUrlRow"})
        DetailGrid->SetValue(QLatin1String(row), trimmed(DetailGrid->Text(QLatin1String(row))));
    DetailGrid->EndUpdate();
}

bool TMainForm::ValidateProduct()
{
    if (ShowCategoriesText().isEmpty()) {
        CheckRequiredRow(QStringLiteral("CategoryRow"), QStringLiteral("category"));
        return false;
    }
    for (const auto& [row, name] : {std::pair{"PartNumberRow", "part number"}, std::pair{"DescriptionRow", "description"}}) {
        if (DetailGrid->Text(QLatin1String(row)).isEmpty()) {
            CheckRequiredRow(QLatin1String(row), QLatin1String(name));
            return false;
        }
    }
    // Text the catalogue would store with "?" in it is mended first.
    for (const auto& [row, field] :
         {std::pair{"PartNumberRow", "Part Number"}, std::pair{"DescriptionRow", "Description"},
          std::pair{"LargeDescriptionRow", "Large Description"}, std::pair{"NotesRow", "Application Notes"},
          std::pair{"ProductUrlRow", "Website"}, std::pair{"UPCRow", "UPC"}, std::pair{"StartYearRow", "Start Year"},
          std::pair{"EndYearRow", "End Year"}}) {
        const QString unstorable = UnstorableCharacters(DetailGrid->Text(QLatin1String(row)));
        if (!unstorable.isEmpty()) {
            RefuseRow(QLatin1String(row), UnstorableTextMessage(QLatin1String(field), unstorable));
            return false;
        }
    }
    // Values that cannot be right are not stored as typed.
    ShowYearErrors();
    for (const char* row : {"StartYearRow", "EndYearRow"}) {
        if (const QString error = DetailGrid->RowError(QLatin1String(row)); !error.isEmpty()) {
            RefuseRow(QLatin1String(row), error);
            return false;
        }
    }
    return true;
}

void TMainForm::CheckRequiredRow(const QString& row, const QString& name)
{
    RefuseRow(row, QStringLiteral("Please specify a valid %1.").arg(name));
}

void TMainForm::RefuseRow(const QString& row, const QString& message)
{
    ui->PageControl->setCurrentWidget(ui->DetailSheet);
    prompts_->ShowMessage(TMessageKind::Warning, message);
    DetailGrid->setFocus();
    DetailGrid->FocusRow(row, true);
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

void TMainForm::MergeCategoryChanges()
{
    if (CurrentProduct)
        mergeCategoryChanges(CategoryChanges, *CurrentProduct);
}

void TMainForm::BuildProductRecord(zrProduct13& record)
{
    record.Assign(CurrentProduct);
    record.setSizes(copyOf<zrProductSizeArray>(WorkingSizes.get()));
    record.setAttributeValues(copyOf<zrProductAttributeValueArray>(WorkingAttributeValues.get()));
    record.setCategoryID(CurrentProduct->CategoryID());
    const auto text = [this](const char* row) { return ToWire(DetailGrid->Text(QLatin1String(row))); };
    const auto flag = [this](const char* row) { return DetailGrid->Value(QLatin1String(row)).toBool(); };
    const auto amount = [this](const char* row) {
        return remoting::Currency::fromRaw(DetailGrid->Value(QLatin1String(row)).toLongLong());
    };
    record.setPartNumber(text("PartNumberRow"));
    record.setDescription(text("DescriptionRow"));
    record.setApplicationNotes(text("NotesRow"));
    record.setLink(text("ProductUrlRow"));
    record.setLargeDescription(text("LargeDescriptionRow"));
    record.setStartYear(text("StartYearRow"));
    record.setEndYear(text("EndYearRow"));
    record.setUPC(text("UPCRow"));
    record.setUniversal(flag("UniversalRow"));
    record.setVehicleGuides(flag("VehicleGuidesRow"));
    record.setFitGuides(flag("FitGuidesRow"));
    record.setActive(flag("ActiveRow"));
    record.setOrderForms(flag("OrderFormsRow"));
    record.setMSRPPrice(amount("MSRPPriceRow"));
    record.setMAPPrice(amount("MAPPriceRow"));
    record.setOnlinePrice(amount("OnlinePriceRow"));
    record.setStorePrice(amount("StorePriceRow"));
    record.setSpecialPrice(amount("SpecialPriceRow"));
}

void TMainForm::SaveProductWires(int productId)
{
    const zrProductWireArray* wires = ProductWires.get();
    productServiceCall(*data_, [&](IzrProductServices& service, const std::string& sessionId) {
        service.SetProductWires(sessionId, productId, wires);
    });
}

bool TMainForm::SaveCurrentProduct()
{
    if (!CurrentProduct || !DetailGrid->HasRecord())
        return true;
    DetailGrid->PostEditor();
    TrimTextRows();
    if (!ValidateProduct())
        return false;
    WaitScope wait;
    // The record carries every pending edit; the edits themselves stay
    // until the server has stored them, so that a failed save loses nothing
    // and the next one sends the same again.
    auto record = std::make_unique<zrProduct13>();
    BuildProductRecord(*record);
    mergeCategoryChanges(CategoryChanges, *record);
    if (EditedSpecs)
        record->setSpecs(copyOf<zrProductSpecArray>(EditedSpecs.get()));

    bool stored = false;
    try {
        data_->SaveProduct(*record, ImageStream.get(), InstructionsStream.get(), [&] {
            stored = true;
            ProductRecordStored(*record);
        });
        SaveProductWires(record->ProductID());
    } catch (const std::exception& error) {
        if (!stored)
            throw;
        RefreshStoredProduct();
        throw std::runtime_error(QStringLiteral("The product was saved, but not all of its details: %1\n"
                                                "Save again to send the rest.")
                                     .arg(QString::fromUtf8(error.what()))
                                     .toStdString());
    }

    if (NewProduct) {
        zrProduct13Array* products = data_->Products();
        if (!products) {
            // The list was never loaded: it starts with the new product.
            data_->LoadManufacturerProducts(categories_->CurrentCategoryId());
            products = data_->Products();
        }
        if (products && products_->RecordOfProductId(record->ProductID()) < 0) {
            const int first = products->Count();
            auto element = std::make_unique<zrProduct13>();
            element->Assign(record.get());
            products->Add(std::move(element));
            products_->RecordsAppended(first);
        }
        const int row = products_->RecordOfProductId(record->ProductID());
        NewProduct.reset();
        CurrentProduct = nullptr;
        products_->FocusRecord(row);
        products_->View()->setFocus();
    } else {
        const int row = products_->RecordOfProductId(record->ProductID());
        if (row >= 0)
            products_->SetRecord(row, *CurrentProduct);
    }
    VehiclesProductId = -1;
    SolutionsVehicleId = -1;
    if (zrProduct13* focused = FocusedProduct()) {
        LoadProduct(*focused);
        ShowProductVehicles(*focused);
    }
    WiresOrSpecsChanged = false;
    return true;
}

void TMainForm::ProductRecordStored(zrProduct13& record)
{
    // A new product keeps the id the server gave it: a second save after a
    // later failure must update it, not add it again.
    if (CurrentProduct->ProductID() == -1) {
        CurrentProduct->setProductID(record.ProductID());
        if (datatables::TDataAbstractData* tables = DataAbstractData())
            tables->SetCurrentProductId(record.ProductID());
    }
    const QString id = QString::number(record.ProductID());
    if (ImageStream) {
        if (!ImageStream->empty()) {
            const QString name = id + QStringLiteral(".jpg");
            record.setImage(ToWire(name));
            writeFile(GetImageFolder() + name, *ImageStream);
        } else {
            record.setImage(std::string());
        }
        ImageStream.reset();
        ImageFileName.clear();
    }
    if (InstructionsStream) {
        if (!InstructionsStream->empty()) {
            const QString name = id + QStringLiteral(".pdf");
            record.setInstructions(ToWire(name));
            writeFile(GetDocumentFolder() + name, *InstructionsStream);
        } else {
            record.setInstructions(std::string());
        }
        InstructionsStream.reset();
        InstructionsFileName.clear();
    }
    // What the record carried is stored now: the product is what was sent.
    CurrentProduct->Assign(&record);
    DetailGrid->SetValue(QStringLiteral("ImageRow"), FromWire(record.Image()));
    DetailGrid->SetValue(QStringLiteral("InstructionsRow"), FromWire(record.Instructions()));
    CategoryChanges.clear();
    CategoriesChanged = false;
    EditedSpecs.reset();
    SizesChanged = AttributeValuesChanged = false;
}

void TMainForm::RefreshStoredProduct()
{
    // New sizes, values and specifications got their ids on the server; the
    // next save must not send them as new again. Without the stored copy
    // they are left out of it (the server keeps what it has).
    zrProduct13& product = *CurrentProduct;
    try {
        if (std::unique_ptr<zrProduct10> fetched = data_->GetProduct(product.ProductID())) {
            product.setSpecs(copyOf<zrProductSpecArray>(fetched->Specs()));
            product.setSizes(copyOf<zrProductSizeArray>(fetched->Sizes()));
            product.setAttributeValues(copyOf<zrProductAttributeValueArray>(fetched->AttributeValues()));
        }
    } catch (const std::exception&) {
        product.setSpecs(std::make_unique<zrProductSpecArray>());
        product.setSizes(std::make_unique<zrProductSizeArray>());
        product.setAttributeValues(std::make_unique<zrProductAttributeValueArray>());
    }
    WorkingSizes = copyOf<zrProductSizeArray>(product.Sizes());
    WorkingAttributeValues = copyOf<zrProductAttributeValueArray>(product.AttributeValues());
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
    ImageStream.reset();
    InstructionsStream.reset();
    CategoryChanges.clear();
    if (NewProduct) {
        NewProduct.reset();
        CurrentProduct = nullptr;
        UpdateDetailState();
        const zrProduct13Array* products = data_->Products();
        if (!products || products->Count() == 0 || !products_->IsRecordShown(IndexBeforeNew)) {
            ClearProductDetails();
        } else {
            products_->FocusRecord(IndexBeforeNew);
            products_->View()->setFocus();
        }
    } else if (CurrentProduct) {
        LoadProduct(*CurrentProduct);
    }
    WiresOrSpecsChanged = false;
    EditedSpecs.reset();
}

// ---- New and delete

std::unique_ptr<zrProduct13> TMainForm::CreateNewProduct()
{
    auto product = std::make_unique<zrProduct13>();
    product->setProductID(-1);
    product->setManufacturerID(data_->GetManufacturer().ManufacturerID());
    product->setCategoryID(categories_->CurrentCategoryId());
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    const std::string stamp = ToWire(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                     locale.toString(now.time(), QLocale::LongFormat));
    product->setCreateDate(stamp);
    product->setUpdatedate(stamp);
    product->setUniversal(false);
    product->setActive(true);
    return product;
}

void TMainForm::NewProductActionUpdate()
{
    ui->NewProductAction->setEnabled(categories_->CurrentCategoryId() >= 0);
}

void TMainForm::NewProductActionExecute()
{
    if (categories_->CurrentCategoryId() < 0 || !MayLeaveProduct())
        return;
    IndexBeforeNew = products_->FocusedRecordIndex();
    // No product row is focused now, which empties the detail pane.
    products_->ClearFocus();
    ClearProductDetails();
    SizesChanged = AttributeValuesChanged = false;
    NewProduct = CreateNewProduct();
    WorkingSizes = copyOf<zrProductSizeArray>(NewProduct->Sizes());
    WorkingAttributeValues = copyOf<zrProductAttributeValueArray>(NewProduct->AttributeValues());
    LoadProduct(*NewProduct);
    ui->PageControl->setCurrentWidget(ui->DetailSheet);
    UpdateDetailState();
    DetailGrid->setFocus();
    DetailGrid->FocusRow(QStringLiteral("PartNumberRow"), true);
}

void TMainForm::DeleteProductActionUpdate()
{
    ui->DeleteProductAction->setEnabled(products_->HasSelectedRecords());
}

void TMainForm::DeleteProductActionExecute()
{
    if (!prompts_->AskYesNo(QStringLiteral("Delete the currently selected product(s)?")))
        return;
    // The focused record's place in the order shown.
    const std::vector<int> shownBefore = products_->RecordsInOrder();
    const auto focusedAt = std::find(shownBefore.begin(), shownBefore.end(), products_->FocusedRecordIndex());
    const int focusedRow = focusedAt == shownBefore.end() ? -1 : int(focusedAt - shownBefore.begin());
    zrProduct13Array* products = data_->Products();
    if (!products)
        return;
    zrIntegerArray ids;
    for (int record : products_->SelectedRecordIndexes())
        if (const zrProduct13* product = products->GetItems(record))
            ids.Add(product->ProductID());
    if (ids.Count() == 0)
        return;
    // One call: the server deletes all of them or none.
    bool deleted = false;
    try {
        deleted = data_->DeleteProducts(ids);
    } catch (...) {
        ReloadAfterFailedDelete();
        throw;
    }
    if (!deleted) {
        ReloadAfterFailedDelete();
        prompts_->ShowMessage(TMessageKind::Error, QStringLiteral("The server did not delete the selected product(s)."));
        return;
    }
    if (CurrentProduct && indexOfId(ids, CurrentProduct->ProductID()) >= 0)
        CurrentProduct = nullptr;
    // The selected rows, which the server deleted, go.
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

void TMainForm::ReloadAfterFailedDelete()
{
    // What the server holds now, whatever happened to the call; the
    // focused product stays focused when it is still there. Unsaved edits
    // are not thrown away for it.
    if (IsProductModified())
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

// ---- Picture and instructions rows

QString TMainForm::GetImageFolder()
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Images/");
    QDir().mkpath(folder);
    return folder;
}

QString TMainForm::GetDocumentFolder()
{
    const QString folder = data_->GetCommonFolder() + QStringLiteral("Documents/");
    QDir().mkpath(folder);
    return folder;
}

qint64 TMainForm::ImageSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 2097152 : 1048576;
}

qint64 TMainForm::DocumentSizeLimit() const
{
    return data_->GetSessionManager().LoginResult().CompanyId() == 1 ? 5242880 : 2621440;
}

void TMainForm::ImageRowEditPropertiesButtonClick(int button)
{
    const QString text = DetailGrid->Text(QStringLiteral("ImageRow"));
    if (button == 0 && !text.isEmpty()) {
        // The picked file while one is pending, else the product's own copy.
        if (ImageStream && !ImageFileName.isEmpty()) {
            OpenImage(ImageFileName);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::PictureExtensions);
                   !name.isEmpty()) {
            OpenImage(GetImageFolder() + name);
        } else {
            prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        ImageFileName.clear();
        DetailGrid->SetValue(QStringLiteral("ImageRow"), QString());
        ImageRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseImage();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    // Read first: a picture that cannot be read leaves the row, the pending
    // upload and the stored picture as they were.
    PrepareImage(path);
    ImageFileName = path;
    DetailGrid->SetValue(QStringLiteral("ImageRow"), QFileInfo(path).fileName());
    DetailGrid->SetButtonEnabled(QStringLiteral("ImageRow"), 0, true);
    DetailGrid->SetButtonEnabled(QStringLiteral("ImageRow"), 2, true);
}

void TMainForm::InstructionsRowEditPropertiesButtonClick(int button)
{
    const QString text = DetailGrid->Text(QStringLiteral("InstructionsRow"));
    if (button == 0 && !text.isEmpty()) {
        if (InstructionsStream && !InstructionsFileName.isEmpty()) {
            OpenInstructions(InstructionsFileName);
        } else if (const QString name = productfiles::SafeFileName(text, productfiles::InstructionsExtensions);
                   !name.isEmpty()) {
            OpenInstructions(GetDocumentFolder() + name);
        } else {
            prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(text));
        }
        return;
    }
    if (button == 2) {
        InstructionsFileName.clear();
        DetailGrid->SetValue(QStringLiteral("InstructionsRow"), QString());
        InstructionsRowEditPropertiesValidate();
        return;
    }
    const QString path = BrowseInstructions();
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    InstructionsFileName = path;
    DetailGrid->SetValue(QStringLiteral("InstructionsRow"), QFileInfo(path).fileName());
    InstructionsRowEditPropertiesValidate();
}

void TMainForm::ImageRowEditPropertiesValidate()
{
    DetailGrid->SetValue(QStringLiteral("ImageRow"), QFileInfo(ImageFileName).fileName());
    const bool picked = !ImageFileName.isEmpty();
    DetailGrid->SetButtonEnabled(QStringLiteral("ImageRow"), 0, picked);
    DetailGrid->SetButtonEnabled(QStringLiteral("ImageRow"), 2, picked);
    PrepareImage(ImageFileName);
}

void TMainForm::InstructionsRowEditPropertiesValidate()
{
    DetailGrid->SetValue(QStringLiteral("InstructionsRow"), QFileInfo(InstructionsFileName).fileName());
    const bool picked = !InstructionsFileName.isEmpty();
    DetailGrid->SetButtonEnabled(QStringLiteral("InstructionsRow"), 0, picked);
    DetailGrid->SetButtonEnabled(QStringLiteral("InstructionsRow"), 2, picked);
    PrepareInstructions(InstructionsFileName);
}

void TMainForm::OpenImage(const QString& fileName)
{
    // The desktop is handed pictures only, whatever program a name would start.
    if (!productfiles::HasExtension(fileName, productfiles::PictureExtensions)) {
        prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductImage, QFileInfo(fileName).fileName(), GetImageFolder()))
        return;
    OpenWithDesktop(QUrl::fromLocalFile(fileName));
}

void TMainForm::OpenInstructions(const QString& fileName)
{
    if (!productfiles::HasExtension(fileName, productfiles::InstructionsExtensions)) {
        prompts_->ShowMessage(TMessageKind::Error, UnsafeFileNameText.arg(QFileInfo(fileName).fileName()));
        return;
    }
    if (!QFileInfo(fileName).isFile() &&
        !data_->DownloadDocument(dtProductDocument, QFileInfo(fileName).fileName(), GetDocumentFolder()))
        return;
    OpenWithDesktop(QUrl::fromLocalFile(fileName));
}

namespace {

// The picked file when it is within the limit; the error box otherwise.
QString checkedPick(IMainFormPrompts& prompts, TqlbSettings& store, const char* setting, const QString& path,
                    qint64 limit, const char* message)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    const qint64 size = info.isFile() ? info.size() : 0;
    if (size > limit) {
        prompts.ShowMessage(TMessageKind::Error,
                            QString::fromLatin1(message).arg(QString::fromStdString(FormatByteSize(limit))));
        return {};
    }
    store.WriteString(QString::fromLatin1(setting), info.absolutePath() + QLatin1Char('/'));
    return path;
}

} // namespace

QString TMainForm::BrowseImage()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::ImageDirectory), UserPicturesFolder());
    const QString path = prompts_->GetOpenFileName(
        QStringLiteral("Open"), QStringLiteral("All pictures (*.jpg *.jpeg *.png *.bmp *.gif);;All files (*)"), folder);
    return checkedPick(*prompts_, store, settings::ImageDirectory, path, ImageSizeLimit(),
                       "Images must be less than %1 in size.");
}

QString TMainForm::BrowseInstructions()
{
    TqlbSettings& store = data_->GetSettings();
    const QString folder = store.ReadString(QString::fromLatin1(settings::DocumentDirectory), UserDocumentsFolder());
    const QString path =
        prompts_->GetOpenFileName(QStringLiteral("Open"), QStringLiteral("Adobe PDF Files (*.pdf)"), folder);
    return checkedPick(*prompts_, store, settings::DocumentDirectory, path, DocumentSizeLimit(),
                       "Documents must be less than %1 in size.");
}

void TMainForm::PrepareImage(const QString& fileName)
{
    // An empty name clears the picture with the next save; a picture that
    // cannot be read raises before anything pending changes.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (!ImageStream)
            ImageStream = std::make_unique<remoting::BinaryStream>();
        ImageStream->setBytes({});
        return;
    }
    const auto unreadable = [&fileName](const QString& why) {
        return std::runtime_error(
            QStringLiteral("The picture %1 cannot be read: %2").arg(QFileInfo(fileName).fileName(), why).toStdString());
    };
    QImageReader reader(fileName);
    // A small file may unpack to a huge picture: such a one is refused, not decoded.
    reader.setAllocationLimit(MaxPictureMegabytes);
    const QSize announced = reader.size();
    if (announced.isValid() && qint64(announced.width()) * announced.height() > MaxPicturePixels)
        throw unreadable(QStringLiteral("at %1 x %2 pixels it is too large.")
                             .arg(announced.width())
                             .arg(announced.height()));
    QImage source = reader.read();
    if (source.isNull())
        throw unreadable(reader.errorString());
    QImage target = source;
    if (source.width() > MaxPictureSide || source.height() > MaxPictureSide) {
        QSize size;
        if (source.width() < source.height())
            size = QSize(qRound(double(source.width()) * MaxPictureSide / source.height()), MaxPictureSide);
        else
            size = QSize(MaxPictureSide, qRound(double(source.height()) * MaxPictureSide / source.width()));
        target = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    target.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 100);
    if (!ImageStream)
        ImageStream = std::make_unique<remoting::BinaryStream>();
    ImageStream->setBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TMainForm::PrepareInstructions(const QString& fileName)
{
    if (!InstructionsStream)
        InstructionsStream = std::make_unique<remoting::BinaryStream>();
    InstructionsStream->setBytes({});
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile())
        return;
    if (std::unique_ptr<remoting::BinaryStream> bytes = readFile(fileName))
        InstructionsStream->setBytes(bytes->bytes());
}

// ---- Tab actions

void TMainForm::UpdateTabActions()
{
    // Rows added to a product the server does not know yet would be lost,
    // so a new product gets them only once it is saved.
    const bool shown = CurrentProduct && CurrentProduct->ProductID() > 0;
    const bool frames = DataAbstractData() != nullptr;
    ui->AddProductAccessoryAction->setEnabled(frames && shown && ProductAccessories->CanAddProducts());
    ui->RemoveProductAccessoryAction->setEnabled(frames && ProductAccessories->CanRemoveProducts());
    ui->CollapseProductAccessoriesAction->setEnabled(frames && ProductAccessories->CanCollapse());
    ui->ExpandProductAccessoriesAction->setEnabled(frames && ProductAccessories->CanExpand());
    ui->SelectProductAccessoriesAction->setEnabled(frames && ProductAccessories->CanSelectAll());
    ui->AddAccessoryProductAction->setEnabled(frames && shown && AccessoryProducts->CanAddProducts());
    ui->RemoveAccessoryProductAction->setEnabled(frames && AccessoryProducts->CanRemoveProducts());
    ui->CollapseAccessoryProductsAction->setEnabled(frames && AccessoryProducts->CanCollapse());
    ui->ExpandAccessoryProductsAction->setEnabled(frames && AccessoryProducts->CanExpand());
    ui->SelectAccessoryProductsAction->setEnabled(frames && AccessoryProducts->CanSelectAll());
    const int page = ui->AccessoryPageControl->currentIndex();
    TProductAccessoriesBaseFrame* accessoryFrame = page == 0   ? static_cast<TProductAccessoriesBaseFrame*>(ProductAccessories)
                                                   : page == 1 ? static_cast<TProductAccessoriesBaseFrame*>(AccessoryProducts)
                                                               : nullptr;
    ui->ToggleRequiredAction->setEnabled(frames && accessoryFrame && accessoryFrame->CanToggleRequired());
    ui->AddNoteAction->setEnabled(frames && shown && VehicleNotes->CanAddNotes());
    ui->RemoveNoteAction->setEnabled(frames && VehicleNotes->CanRemoveNotes());
    ui->CollapseNotesAction->setEnabled(frames && VehicleNotes->CanCollapse());
    ui->ExpandNotesAction->setEnabled(frames && VehicleNotes->CanExpand());
    ui->SelectNotesAction->setEnabled(frames && VehicleNotes->CanSelectAll());
    ui->AddProductFeatureAction->setEnabled(frames && shown);
    ui->RemoveProductFeature->setEnabled(frames && ProductFeaturesValues->HasFocusedRecord());
    ui->NewImageAction->setEnabled(frames && shown);
    ui->DeleteImageAction->setEnabled(frames && ProductImages->CanDeleteImage());
    ui->UpdateImageAction->setEnabled(frames && ProductImages->CanUpdateImage());
    ui->MoveImageUpAction->setEnabled(frames && ProductImages->CanMoveImageUp());
    ui->MoveImageDownAction->setEnabled(frames && ProductImages->CanMoveImageDown());
    ui->ShowImageAction->setEnabled(frames && ProductImages->CanShowImage());
}

void TMainForm::ExecuteTabAction(QAction* action)
{
    // A command runs only while its enabling rule holds.
    UpdateTabActions();
    if (!action->isEnabled())
        return;
    const std::pair<QAction*, std::function<void()>> commands[] = {
        {ui->AddProductAccessoryAction, [this] { ProductAccessories->BrowseProducts(); }},
        {ui->RemoveProductAccessoryAction, [this] { ProductAccessories->RemoveProducts(); }},
        {ui->CollapseProductAccessoriesAction, [this] { ProductAccessories->CollapseAll(); }},
        {ui->ExpandProductAccessoriesAction, [this] { ProductAccessories->ExpandAll(); }},
        {ui->SelectProductAccessoriesAction, [this] { ProductAccessories->SelectAll(); }},
        {ui->AddAccessoryProductAction, [this] { AccessoryProducts->BrowseProducts(); }},
        {ui->RemoveAccessoryProductAction, [this] { AccessoryProducts->RemoveProducts(); }},
        {ui->CollapseAccessoryProductsAction, [this] { AccessoryProducts->CollapseAll(); }},
        {ui->ExpandAccessoryProductsAction, [this] { AccessoryProducts->ExpandAll(); }},
        {ui->SelectAccessoryProductsAction, [this] { AccessoryProducts->SelectAll(); }},
        {ui->ToggleRequiredAction,
         [this] {
             if (ui->AccessoryPageControl->currentIndex() == 0)
                 ProductAccessories->ToggleRequired();
             else
                 AccessoryProducts->ToggleRequired();
         }},
        {ui->AddNoteAction, [this] { VehicleNotes->AddNotes(); }},
        {ui->RemoveNoteAction, [this] { VehicleNotes->RemoveNotes(); }},
        {ui->CollapseNotesAction, [this] { VehicleNotes->CollapseAll(); }},
        {ui->ExpandNotesAction, [this] { VehicleNotes->ExpandAll(); }},
        {ui->SelectNotesAction, [this] { VehicleNotes->SelectAll(); }},
        {ui->AddProductFeatureAction, [this] { ProductFeaturesValues->AddFeature(); }},
        {ui->RemoveProductFeature, [this] { ProductFeaturesValues->RemoveFeature(); }},
        {ui->NewImageAction, [this] { ProductImages->NewImage(); }},
        {ui->DeleteImageAction, [this] { ProductImages->DeleteImage(); }},
        {ui->UpdateImageAction, [this] { ProductImages->UpdateImage(); }},
        {ui->MoveImageUpAction, [this] { ProductImages->MoveImageUp(); }},
        {ui->MoveImageDownAction, [this] { ProductImages->MoveImageDown(); }},
        {ui->ShowImageAction, [this] { ProductImages->ShowImage(); }},
    };
    for (const auto& [candidate, command] : commands)
        if (candidate == action)
            command();
}
