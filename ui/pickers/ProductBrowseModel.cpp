/*
 * Presents categories and products as one read-only table of two columns. Rows are appended one at
 * a time through AddCategory and AddProduct and removed all at once by Clear; each change is
 * announced to the views. The model keeps bare pointers, so its user must call Clear before the
 * objects behind the rows are destroyed.
 */
#include "ProductBrowseModel.h"

#include "PickerSupport.h"
#include "util/WireText.h"

#include "trees/CategoryList.h"

#include "zrCommon_Intf.h"

TProductBrowseModel::TProductBrowseModel(QObject* parent) : QAbstractTableModel(parent) {}

int TProductBrowseModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows: a valid parent is a cell, and it reports none.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TProductBrowseModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductBrowseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        // Exactly one of the two pointers is set in a row, because the Add methods refuse null. A
        // row without a category therefore has a product.
        if (index.column() == PartNumberColumn)
            return row.Category ? row.Category->Category() : fromWire(row.Product->PartNumber());
        // Category rows leave this column empty.
        if (index.column() == DescriptionColumn && row.Product)
            return fromWire(row.Product->Description());
        return {};
    }
    if (role == Qt::DecorationRole && index.column() == PartNumberColumn)
        return row.Category ? pickers::CategoryPicture(false) : pickers::ProductPicture();
    return {};
}

QVariant TProductBrowseModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case PartNumberColumn:
        return QStringLiteral("Part Number");
    case DescriptionColumn:
        return QStringLiteral("Description");
    default:
        return {};
    }
}

Qt::ItemFlags TProductBrowseModel::flags(const QModelIndex& index) const
{
    // Read-only: selectable, never edited or dragged.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TProductBrowseModel::Clear()
{
    // An empty list needs no reset, which would make the views start over for nothing.
    if (rows_.isEmpty())
        return;
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void TProductBrowseModel::AddCategory(TkvoCategory* category)
{
    if (category)
        Append({category, nullptr});
}

void TProductBrowseModel::AddProduct(zrProduct5* product)
{
    if (product)
        Append({nullptr, product});
}

void TProductBrowseModel::Append(Row row)
{
    const int at = int(rows_.size());
    // First and last are the same for a single row. With three rows present, the new one is number
    // 3, and it must be announced before the list grows.
    beginInsertRows(QModelIndex(), at, at);
    rows_.append(row);
    endInsertRows();
}

TkvoCategory* TProductBrowseModel::CategoryAt(int row) const
{
    // The range is checked here, so callers may pass row numbers without testing them.
    return row >= 0 && row < int(rows_.size()) ? rows_[row].Category : nullptr;
}

zrProduct5* TProductBrowseModel::ProductAt(int row) const
{
    return row >= 0 && row < int(rows_.size()) ? rows_[row].Product : nullptr;
}
