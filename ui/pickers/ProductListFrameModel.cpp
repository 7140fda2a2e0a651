/*
 * Holds product records in the order added, with a set of their ids beside them for quick lookup
 * and a hash of ticks keyed by ProductId, so a tick stays with its product when rows shift. Adding
 * checks the id set before it appends, and removing a row clears its entries in all three. Each
 * change sits between Qt's begin and end calls, so attached views and proxies follow it.
 */
#include "ProductListFrameModel.h"

#include <algorithm>
#include <stdexcept>
#include <string>

TProductListFrameModel::TProductListFrameModel(QObject* parent) : QAbstractTableModel(parent) {}

int TProductListFrameModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(records_.size());
}

int TProductListFrameModel::columnCount(const QModelIndex& parent) const
{
    // ColumnCount is 3, so showing "Required" makes 4 columns and gives it index 3.
    return parent.isValid() ? 0 : ColumnCount + (requiredShown_ ? 1 : 0);
}

QVariant TProductListFrameModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(records_.size()))
        return {};
    // Handled before the text roles, so this column has a check state but no text, edit value or
    // tool tip.
    if (index.column() == RequiredColumn) {
        // An unset box shows unchecked.
        if (role != Qt::CheckStateRole)
            return {};
        return required_.value(records_[index.row()].ProductId, false) ? Qt::Checked : Qt::Unchecked;
    }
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

QVariant TProductListFrameModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers fall to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ProductIdColumn:
        return QStringLiteral("Product Id");
    case PartNumberColumn:
        return QStringLiteral("Part Number");
    case DescriptionColumn:
        return QStringLiteral("Description");
    case RequiredColumn:
        return QStringLiteral("Required");
    default:
        return {};
    }
}

Qt::ItemFlags TProductListFrameModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.column() == RequiredColumn)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool TProductListFrameModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != RequiredColumn || !requiredShown_ || role != Qt::CheckStateRole ||
        index.row() >= int(records_.size()))
        return false;
    // Qt::Checked is 2; any other value, such as 1 for partially checked, is stored as false.
    // Unticking keeps an entry, which is how Required tells "unticked" from "never touched".
    required_[records_[index.row()].ProductId] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

void TProductListFrameModel::SetRequiredColumn(bool shown)
{
    if (shown == requiredShown_)
        return;
    if (shown) {
        beginInsertColumns(QModelIndex(), RequiredColumn, RequiredColumn);
        requiredShown_ = true;
        endInsertColumns();
    } else {
        beginRemoveColumns(QModelIndex(), RequiredColumn, RequiredColumn);
        requiredShown_ = false;
        // Hiding the column forgets the ticks, so when shown again its boxes start unset.
        required_.clear();
        endRemoveColumns();
    }
}

std::optional<bool> TProductListFrameModel::Required(int32_t productId) const
{
    // A const lookup, which does not create an entry for an unknown id as operator[] would.
    const auto found = required_.constFind(productId);
    if (found == required_.cend())
        return std::nullopt;
    return *found;
}

bool TProductListFrameModel::Add(const TProductListRecord& record)
{
    if (Contains(record.ProductId))
        return false;
    const int at = int(records_.size());
    beginInsertRows(QModelIndex(), at, at);
    records_.append(record);
    ids_.insert(record.ProductId);
    endInsertRows();
    return true;
}

int TProductListFrameModel::Add(const QList<TProductListRecord>& records)
{
    QList<TProductListRecord> added;
    QSet<int32_t> addedIds;
    for (const TProductListRecord& record : records) {
        // Checked against the list and against this batch: with 5 listed, a batch of 5, 7, 7, 9
        // adds 7 and 9 and returns 2.
        if (Contains(record.ProductId) || addedIds.contains(record.ProductId))
            continue;
        addedIds.insert(record.ProductId);
        added.append(record);
    }
    // An empty insertion would give beginInsertRows a last row before the first, which Qt does not
    // allow.
    if (added.isEmpty())
        return 0;
    const int at = int(records_.size());
    // The last row is inclusive: 3 records added to 4 fill rows 4 to 6.
    beginInsertRows(QModelIndex(), at, at + int(added.size()) - 1);
    records_.append(added);
    // Updated before endInsertRows, so a slot run by that signal already gets the right answer
    // from Contains.
    ids_.unite(addedIds);
    endInsertRows();
    return int(added.size());
}

bool TProductListFrameModel::Contains(int32_t productId) const
{
    return ids_.contains(productId);
}

void TProductListFrameModel::RemoveRows(QList<int> rows)
{
    // Sorted and free of duplicates, so that neighbours can be joined into runs below.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [this](int row) { return row < 0 || row >= int(records_.size()); }),
               rows.end());
    // From the last, so that the rows before keep their numbers; each run of
    // neighbours in one step, as views do work for each step over all rows.
    for (qsizetype k = rows.size(); k > 0;) {
        const int last = rows[--k];
        int first = last;
        // Extends the run downwards while the numbers are adjacent: rows 2, 3, 4, 7 are removed as
        // 7, then as 2 to 4.
        while (k > 0 && rows[k - 1] == first - 1)
            first = rows[--k];
        beginRemoveRows(QModelIndex(), first, last);
        // The ids are read from the records, so this must come before the records go. With its
        // tick dropped, a product added again later starts unset.
        for (int row = first; row <= last; ++row) {
            required_.remove(records_[row].ProductId);
            ids_.remove(records_[row].ProductId);
        }
        records_.remove(first, last - first + 1);
        endRemoveRows();
    }
}

bool TProductListFrameModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // A range reaching past the end is refused whole, not cut short, whereas RemoveRows skips bad
    // rows one by one.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(records_.size()))
        return false;
    QList<int> rows;
    for (int r = row; r < row + count; ++r)
        rows.append(r);
    RemoveRows(rows);
    return true;
}

void TProductListFrameModel::Clear()
{
    // Listeners get a single modelReset and no rowsRemoved, even when the list was empty. The
    // "Required" column stays shown.
    beginResetModel();
    records_.clear();
    ids_.clear();
    required_.clear();
    endResetModel();
}

const TProductListRecord& TProductListFrameModel::At(int row) const
{
    if (row < 0 || row >= int(records_.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    // Refers into the list, so it must not be kept across a change to the model.
    return records_[row];
}
