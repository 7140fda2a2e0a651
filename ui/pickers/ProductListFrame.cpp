/*
 * Joins a grid to a product list model and feeds it from the product browser. Wire products become
 * records with Qt text on the way in, and the model turns away a ProductId it already holds. Its
 * insert, remove and reset signals are passed on as ProductsChanged. Two row numberings meet here:
 * the model counts rows in the order added, the grid in sorted order, so rows are translated
 * through the grid before they are selected or listed.
 */
#include "ProductListFrame.h"

#include "ui_ProductListFrame.h"
#include "util/WireText.h"

#include "ProductBrowseForm.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "controls/LookHelpers.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QHeaderView>
#include <QScopeGuard>

TProductListFrame::TProductListFrame(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TProductListFrame>()), boxes_(nullptr, this)
{
    ui_->setupUi(this);
    // No filtering, grouping or moving of columns, no group-by box; the
    // records in part-number order, lines between rows only.
    TGrid* grid = ui_->ProductGrid;
    grid->SetSourceModel(&model_);
    SetupGridTableView(grid, false);
    grid->SetSortKeys({{TProductListFrameModel::PartNumberColumn, Qt::AscendingOrder}});
    TGridView* view = grid->View();
    view->setObjectName(QStringLiteral("ProductView"));
    view->setColumnHidden(TProductListFrameModel::ProductIdColumn, true);
    view->header()->setSectionResizeMode(QHeaderView::Stretch);

    // Insert, remove and reset cover the model's row changes. Ticking a "Required" box emits
    // dataChanged alone, so it does not raise ProductsChanged.
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &TProductListFrame::ProductsChanged);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &TProductListFrame::ProductsChanged);
    connect(&model_, &QAbstractItemModel::modelReset, this, &TProductListFrame::ProductsChanged);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TProductListFrame::SelectionChanged);
    // A reset clears the selection without a word.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TProductListFrame::SelectionChanged);
}

// model_ is a member and would be destroyed before the QWidget base deletes its children, hence
// the explicit deletion here.
TProductListFrame::~TProductListFrame()
{
    // The view goes before the model it shows.
    pickers::DeleteChildWidgets(this);
}

TGrid* TProductListFrame::ProductGrid() const
{
    return ui_->ProductGrid;
}

TGridView* TProductListFrame::ProductView() const
{
    return ui_->ProductGrid->View();
}

void TProductListFrame::ShowRequiredColumn()
{
    // A second call changes nothing, so a column width the user sees is not reset.
    if (model_.HasRequiredColumn())
        return;
    model_.SetRequiredColumn(true);
    TGridView* view = ProductView();
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    QHeaderView* header = view->header();
    // Replaces, for this one section, the Stretch mode set on the whole header. The model must
    // have inserted the column first, as the header has no such section before.
    header->setSectionResizeMode(TProductListFrameModel::RequiredColumn, QHeaderView::Fixed);
    header->resizeSection(TProductListFrameModel::RequiredColumn, 95);
}

bool TProductListFrame::BrowseProducts()
{
    bool accepted = false;
    pickers::RunHandled(boxes_.Get(), [this, &accepted] {
        // Freed on every way out.
        const auto browser = std::make_unique<TProductBrowseForm>(this, &boxes_.Get());
        browser->OpenLastCategory();
        const int result = runner_ ? runner_(*browser) : browser->exec();
        // Set before the products are added, so an error while adding them still leaves the result
        // true.
        accepted = result == QDialog::Accepted;
        if (accepted)
            AddProducts(browser->GetSelectedProducts());
    });
    return accepted;
}

void TProductListFrame::AddProducts(const zrProduct5Array& products)
{
    // New records go to the end of the model, so with 3 records listed the first one added gets
    // source row 3.
    const int firstAdded = model_.Count();
    TGridView* view = ProductView();
    view->setUpdatesEnabled(false);
    // Runs on every way out, including an exception, so updates cannot stay switched off. When
    // every product was a duplicate the count has not grown and the selection is left alone.
    const auto focusFirstAdded = qScopeGuard([this, view, firstAdded] {
        view->setUpdatesEnabled(true);
        if (model_.Count() <= firstAdded)
            return;
        // The grid shows the record at its sorted place, not at the end, so the source row has to
        // be mapped.
        const QModelIndex shown =
            ui_->ProductGrid->IndexOfSourceRow(firstAdded, TProductListFrameModel::PartNumberColumn);
        view->selectionModel()->clearSelection();
        view->selectionModel()->setCurrentIndex(shown,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->scrollTo(shown);
    });
    // All in one step: the grid sorted every row again after each one,
    // which took minutes for a category of thousands of products.
    QList<TProductListRecord> records;
    records.reserve(products.Count());
    for (const zrProduct5* product : products) {
        // Null entries in the array are skipped.
        if (product)
            records.append({product->ProductID(), fromWire(product->PartNumber()),
                            fromWire(product->Description()), product->Universal()});
    }
    model_.Add(records);
}

void TProductListFrame::AddProduct(const zrProduct5& product)
{
    // The model would refuse the duplicate as well; asking first spares the text conversion.
    if (ContainsProduct(product))
        return;
    model_.Add({product.ProductID(), fromWire(product.PartNumber()), fromWire(product.Description()),
                product.Universal()});
}

bool TProductListFrame::ContainsProduct(const zrProduct5& product) const
{
    return model_.Contains(product.ProductID());
}

bool TProductListFrame::HasSelection() const
{
    return ProductView()->selectionModel()->hasSelection();
}

void TProductListFrame::Clear()
{
    model_.Clear();
}

void TProductListFrame::DeleteSelected()
{
    DeleteSelectedGridRecords(*ui_->ProductGrid);
}

QList<TProductListRecord> TProductListFrame::Products() const
{
    QList<TProductListRecord> records;
    // Yields source rows in grid order: with B added before A and sorted by part number, 1 and
    // then 0.
    for (const int row : ui_->ProductGrid->SourceRowsInOrder())
        records.append(model_.At(row));
    return records;
}

QList<int32_t> TProductListFrame::ProductIds() const
{
    QList<int32_t> ids;
    for (const TProductListRecord& record : Products())
        ids.append(record.ProductId);
    return ids;
}
