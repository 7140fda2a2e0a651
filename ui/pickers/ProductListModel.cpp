/*
 * Keeps product records for a table view in the order added and refuses a second record with the
 * same ProductId. The record list is the only store: lookups scan it, and changes to it are
 * announced through Qt's begin and end calls so that views stay in step.
 */
#include "ProductListModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

TProductListModel::TProductListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TProductListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(records_.size());
}

int TProductListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(records_.size()))
        return {};
    // The tool tip and edit roles give the same value as the displayed cell.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    const TProductListRecord& record = records_[index.row()];
    switch (index.column()) {
    case ProductIdColumn:
        return record.ProductId;
    case PartNumberColumn:
        return record.PartNumber;
    case DescriptionColumn:
        return record.Description;
    default:
        return {};
    }
}

QVariant TProductListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ProductIdColumn:
        return QStringLiteral("Product Id");
    case PartNumberColumn:
        return QStringLiteral("Part Number");
    case DescriptionColumn:
        return QStringLiteral("Description");
    default:
        return {};
    }
}

Qt::ItemFlags TProductListModel::flags(const QModelIndex& index) const
{
    // Cells can be selected but not edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TProductListModel::Add(const TProductListRecord& record)
{
    if (Contains(record.ProductId))
        return false;
    // The new row goes after the last one, so its index is the old count.
    const int at = int(records_.size());
    beginInsertRows(QModelIndex(), at, at);
    records_.append(record);
    endInsertRows();
    return true;
}

bool TProductListModel::Contains(int32_t productId) const
{
    // Looks through the records one by one and stops at the first match. As Add calls this each
    // time, adding 1000 distinct products one by one takes 499,500 comparisons.
    return std::any_of(records_.begin(), records_.end(),
                       [productId](const TProductListRecord& record) { return record.ProductId == productId; });
}

void TProductListModel::RemoveRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // A row given twice must go once: after removing row 4, a second 4 would delete the record
    // that moved into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last, so that the rows before keep their numbers.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        // Rows outside the list are passed over and the rest are still removed.
        if (*row < 0 || *row >= int(records_.size()))
            continue;
        beginRemoveRows(QModelIndex(), *row, *row);
        records_.removeAt(*row);
        endRemoveRows();
    }
}

void TProductListModel::Clear()
{
    // One reset replaces a removal signal per row; views drop their selection with it.
    beginResetModel();
    records_.clear();
    endResetModel();
}

const TProductListRecord& TProductListModel::At(int row) const
{
    // Checked here so that a bad row raises an exception the caller can catch, where QList's
    // operator[] has only a debug assertion.
    if (row < 0 || row >= int(records_.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    return records_[row];
}
