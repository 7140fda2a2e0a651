#include "ProductAccessoriesBaseFrame.h"

#include "appdata/ApplicationData.h"
#include "common/GridFuncs.h"
#include "common/ViewState.h"
#include "controls/LookHelpers.h"
#include "datatables/DataAbstractData.h"
#include "pickers/ProductBrowseForm.h"

#include "zrProducts_Intf.h"

#include <QVBoxLayout>

TProductAccessoriesBaseFrame::TProductAccessoriesBaseFrame(QWidget* parent)
    : QFrame(parent), prompts_(std::make_shared<TFramePrompts>(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ProductGrid = new TDataGridView(this);
    ProductGrid->setObjectName(QStringLiteral("ProductGrid"));
    layout->addWidget(ProductGrid);
    WatchViewState(*ProductGrid->View(), this, [this] { emit StateChanged(); });

    ProductGrid->SetVisibleFields({QStringLiteral("PartNumber"), QStringLiteral("Manufacturer"),
                                   QStringLiteral("Required")});
    ProductGrid->SetPreviewField(QStringLiteral("Description"));
    ProductGrid->SetSortFields({{QStringLiteral("Manufacturer"), Qt::AscendingOrder},
                                {QStringLiteral("PartNumber"), Qt::AscendingOrder}});
    ProductGrid->SetEditableFields({QStringLiteral("Required")});
    ProductGrid->SetCaption(QStringLiteral("PartNumber"), QStringLiteral("Part Number"));
    ProductGrid->SetColumnWidth(QStringLiteral("PartNumber"), 18);
    ProductGrid->SetColumnWidth(QStringLiteral("Required"), 10);
    ProductGrid->SetStretchField(QStringLiteral("Manufacturer"));
    SetupGridTableView(ProductGrid, true);
    // The grid pack's standard header menu with its default options: the
    // user may filter, sort, group (from the menu; no group-by box at
    // first), move and choose columns.
    TGridOptions options;
    options.Filtering = options.Grouping = options.Sorting = options.ColumnMoving = options.ColumnHiding = true;
    ProductGrid->SetOptions(options);
    // Only the check box edits, and it needs no editor.
    ProductGrid->View()->setEditTriggers(QAbstractItemView::NoEditTriggers);

    connect(&ProductGrid->Records(), &QAbstractItemModel::dataChanged, this,
            [this] { ProductViewRequiredPropertiesEditValueChanged(); });
    connect(&ProductGrid->Records(), &TDataTableModel::EditFailed, this,
            [this](const QString& message) { prompts_->ShowMessage(TMessageKind::Error, message); });
    connect(ProductGrid, &TDataGridView::MoveFailed, this,
            [this](const QString& message) { prompts_->ShowMessage(TMessageKind::Error, message); });
}

TProductAccessoriesBaseFrame::~TProductAccessoriesBaseFrame()
{
    // The grid outlives this object's members while the widget tree is torn
    // down; its last signals must not reach them.
    disconnect(ProductGrid, nullptr, this, nullptr);
    disconnect(&ProductGrid->Records(), nullptr, this, nullptr);
    UnwatchViewState(*ProductGrid->View(), this);
}

void TProductAccessoriesBaseFrame::SetPrompts(std::shared_ptr<IFramePrompts> prompts)
{
    prompts_ = prompts ? std::move(prompts) : std::make_shared<TFramePrompts>(this);
}

void TProductAccessoriesBaseFrame::BrowseProducts()
{
    if (const ProductPicker& picker = GetProductPicker()) {
        std::unique_ptr<zrProduct5Array> products = picker(this);
        if (products)
            AddProducts(*products);
        return;
    }
    TProductBrowseForm form(this, prompts_.get());
    form.OpenLastCategory();
    if (form.exec() == QDialog::Accepted)
        AddProducts(form.GetSelectedProducts());
}

void TProductAccessoriesBaseFrame::AddProducts(const zrProduct5Array& Products)
{
    TWaitCursor wait;
    const int count = ProductGrid->RecordCount();
    const int32_t current = FramesData().CurrentProductId();
    bool itself = false;
    ProductGrid->BeginUpdate();
    try {
        for (const zrProduct5* product : Products) {
            if (!product)
                continue;
            // A product cannot go with itself; the others are still added.
            if (product->ProductID() == current) {
                itself = true;
                continue;
            }
            AddProduct(*product);
        }
    } catch (...) {
        ProductGrid->EndUpdate();
        throw;
    }
    ProductGrid->EndUpdate();
    if (itself)
        prompts_->ShowMessage(TMessageKind::Warning, QString::fromLatin1(SelfAccessoryText));
    // The first record added, wherever the sort put it.
    if (ProductGrid->RecordCount() > count)
        ProductGrid->FocusRecord(count);
}

void TProductAccessoriesBaseFrame::RemoveProducts()
{
    if (!prompts_->Confirm(QStringLiteral("Remove the selected products?")))
        return;
    data::DataTable* table = ProductGrid->Table();
    if (!table || !table->active())
        return;
    DeleteSelectedGridRecords(*ProductGrid);
}

void TProductAccessoriesBaseFrame::SelectAll()
{
    ProductGrid->SelectAllRecords();
}

void TProductAccessoriesBaseFrame::ExpandAll()
{
    ProductGrid->ExpandAllGroups();
}

void TProductAccessoriesBaseFrame::CollapseAll()
{
    ProductGrid->CollapseAllGroups();
}

bool TProductAccessoriesBaseFrame::CanRemoveProducts() const
{
    return ProductGrid->HasSelectedDataRows();
}

bool TProductAccessoriesBaseFrame::CanSelectAll() const
{
    return ProductGrid->RecordCount() > 0;
}

bool TProductAccessoriesBaseFrame::CanExpand() const
{
    return ProductGrid->RecordCount() > 0 && ProductGrid->HasGroupingColumn() &&
           TApplicationData::CanExpandOrCollapse(*ProductGrid->View(), true);
}

bool TProductAccessoriesBaseFrame::CanCollapse() const
{
    return ProductGrid->RecordCount() > 0 && ProductGrid->HasGroupingColumn() &&
           TApplicationData::CanExpandOrCollapse(*ProductGrid->View(), false);
}

void TProductAccessoriesBaseFrame::ProductViewRequiredPropertiesEditValueChanged()
{
    data::DataTable* table = ProductGrid->Table();
    if (table && (table->state() == data::TableState::Edit))
        table->post();
}

void TProductAccessoriesBaseFrame::Button2Click()
{
    RemoveProducts();
}

void TProductAccessoriesBaseFrame::BindTable(data::DataTable& table)
{
    TWaitCursor wait;
    ProductGrid->setUpdatesEnabled(false);
    ProductGrid->SetTable(&table);
    ProductGrid->setUpdatesEnabled(true);
    TApplicationData::FocusFirstRecord(*ProductGrid->View());
}
