/*
 * Holds the vehicle rows as a flat, read-only table for views. The rows are replaced as a whole
 * through SetRows, whose model reset makes attached views and selections drop what they knew of
 * the old ones. Views read single cells through data(), while other code takes a whole row from
 * At().
 */
#include "VehicleBrowseModel.h"

#include <stdexcept>
#include <string>

TVehicleBrowseModel::TVehicleBrowseModel(QObject* parent) : QAbstractTableModel(parent) {}

int TVehicleBrowseModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells have no children here; answering 0 keeps the table
    // flat.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TVehicleBrowseModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TVehicleBrowseModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const TVehicleBrowseRow& row = rows_[index.row()];
    // The id is answered for whichever column is asked, so a caller need not pick a special cell.
    if (role == Qt::UserRole)
        return row.VehicleId;
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case ModelColumn:
        return row.Model;
    case YearColumn:
        return QString::number(row.Year);
    case BodyTypeColumn:
        return row.BodyType;
    case TrimColumn:
        return row.Trim;
    default:
        return {};
    }
}

QVariant TVehicleBrowseModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ModelColumn:
        return QStringLiteral("Model");
    case YearColumn:
        return QStringLiteral("Year");
    case BodyTypeColumn:
        return QStringLiteral("Body Type");
    case TrimColumn:
        return QStringLiteral("Trim Level");
    default:
        return {};
    }
}

Qt::ItemFlags TVehicleBrowseModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TVehicleBrowseModel::SetRows(QList<TVehicleBrowseRow> rows)
{
    // The rows change between the two reset calls, so that no view reads the new list with old
    // indexes.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const TVehicleBrowseRow& TVehicleBrowseModel::At(int row) const
{
    // Checked by hand because QList's own index check is only an assertion. With 3 rows, both -1
    // and 3 raise.
    if (row < 0 || row >= int(rows_.size()))
        throw std::out_of_range("List index out of bounds (" + std::to_string(row) + ")");
    return rows_[row];
}
