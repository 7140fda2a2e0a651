#include "ProductListFrame.h"

#include "ui_ProductListFrame.h"

#include "ProductBrowseForm.h"

#include "controls/LookHelpers.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QHeaderView>
#include <QScopeGuard>
#include <QSortFilterProxyModel>

TProductListFrame::TProductListFrame(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TProductListFrame>()), boxes_(nullptr, this)
{
    ui_->setupUi(this);
    sorter_ = new QSortFilterProxyModel(this);
    sorter_->setSourceModel(&model_);
    QTableView* view = ui_->ProductView;
    view->setModel(sorter_);
    SetupGridTableView(view, false);
    view->setColumnHidden(TProductListFrameModel::ProductIdColumn, true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->horizontalHeader()->setSectionsMovable(false);
    // Grid rows as high as their text needs.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->sortByColumn(TProductListFrameModel::PartNumberColumn, Qt::AscendingOrder);

    connect(&model_, &QAbstractItemModel::rowsInserted, this, &TProductListFrame::ProductsChanged);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TProductListFrame::ProductsChanged);
    connect(&model_, &QAbstractItemModel::modelReset, this, &TProductListFrame::ProductsChanged);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TProductListFrame::SelectionChanged);
    // A reset clears the selection without a word.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TProductListFrame::SelectionChanged);
}

TProductListFrame::~TProductListFrame()
{
    // The view goes before the model it shows.
    pickers::DeleteChildWidgets(this);
}

QTableView* TProductListFrame::ProductView() const
{
    return ui_->ProductView;
}

void TProductListFrame::ShowRequiredColumn()
{
    if (model_.HasRequiredColumn())
        return;
    model_.SetRequiredColumn(true);
    QTableView* view = ui_->ProductView;
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    QHeaderView* header = view->horizontalHeader();
    header->setSectionResizeMode(TProductListFrameModel::RequiredColumn, QHeaderView::Fixed);
    header->resizeSection(TProductListFrameModel::RequiredColumn, 95);
    // A new column drops the sorting; the records stay in part-number order.
    view->sortByColumn(TProductListFrameModel::PartNumberColumn, Qt::AscendingOrder);
}

bool TProductListFrame::BrowseProducts()
{
    bool accepted = false;
    pickers::RunHandled(boxes_.Get(), [this, &accepted] {
        // Freed on every way out.
        const auto browser = std::make_unique<TProductBrowseForm>(this, &boxes_.Get());
        browser->OpenLastCategory();
        const int result = runner_ ? runner_(*browser) : browser->exec();
        accepted = result == QDialog::Accepted;
        if (accepted)
            AddProducts(browser->GetSelectedProducts());
    });
    return accepted;
}

void TProductListFrame::AddProducts(const zrProduct5Array& products)
{
    const int firstAdded = model_.Count();
    QTableView* view = ui_->ProductView;
    view->setUpdatesEnabled(false);
    const auto focusFirstAdded = qScopeGuard([this, view, firstAdded] {
        view->setUpdatesEnabled(true);
        if (model_.Count() <= firstAdded)
            return;
        const QModelIndex shown =
            sorter_->mapFromSource(model_.index(firstAdded, TProductListFrameModel::PartNumberColumn));
        view->selectionModel()->clearSelection();
        view->selectionModel()->setCurrentIndex(shown,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(shown);
    });
    for (const zrProduct5* product : products) {
        if (product)
            AddProduct(*product);
    }
}

void TProductListFrame::AddProduct(const zrProduct5& product)
{
    if (ContainsProduct(product))
        return;
    model_.Add({product.ProductID(), pickers::FromWire(product.PartNumber()), pickers::FromWire(product.Description())});
}

bool TProductListFrame::ContainsProduct(const zrProduct5& product) const
{
    return model_.Contains(product.ProductID());
}

bool TProductListFrame::HasSelection() const
{
    return ui_->ProductView->selectionModel()->hasSelection();
}

void TProductListFrame::Clear()
{
    model_.Clear();
}

void TProductListFrame::DeleteSelected()
{
    QList<int> rows;
    for (const int shown : pickers::SelectedRowNumbers(*ui_->ProductView->selectionModel()))
        rows.append(sorter_->mapToSource(sorter_->index(shown, 0)).row());
    model_.RemoveRows(rows);
}

QList<TProductListRecord> TProductListFrame::Products() const
{
    QList<TProductListRecord> records;
    for (int shown = 0; shown < sorter_->rowCount(); ++shown)
        records.append(model_.At(sorter_->mapToSource(sorter_->index(shown, 0)).row()));
    return records;
}

QList<int32_t> TProductListFrame::ProductIds() const
{
    QList<int32_t> ids;
    for (const TProductListRecord& record : Products())
        ids.append(record.ProductId);
    return ids;
}
