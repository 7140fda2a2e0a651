/*
 * Holds the sizes of a product as editable grid rows, together with the known size types and their
 * values. SetSizeTypes supplies the choices, which TypeItems and ValueItemsForRow offer to the
 * cell editors. LoadSizes and FillSizes convert the rows from and to the service's array. The
 * cells of a row depend on each other: setData clears the value when the type changes, and
 * FirstMissingCell then reports that value as missing.
 */
#include "ProductSizeModel.h"

#include "util/WireText.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

// Replaces the choices only; rows already loaded keep their texts, even if their type is no longer
// listed. No model signal is needed, since data() does not read types_.
void TProductSizeModel::SetSizeTypes(const zrSizeTypeArray& types)
{
    types_.clear();
    for (const zrSizeType* type : types) {
        if (!type)
            continue;
        SizeType entry;
        entry.Name = fromWire(type->SizeType());
        const zrStringArray& values = *type->Values();
        for (int i = 0; i < values.Count(); ++i)
            entry.Values.append(fromWire(values[i]));
        types_.push_back(std::move(entry));
    }
}

QStringList TProductSizeModel::TypeItems() const
{
    QStringList names;
    for (const SizeType& type : types_)
        names.append(type.Name);
    return names;
}

// The type is compared without regard to case, so a row saying "metric" finds a type named
// "Metric", and the first match wins. The result is also kept in valueItems_; when the row is out
// of range or its type matches nothing, the list found last is returned.
QStringList TProductSizeModel::ValueItemsForRow(int row)
{
    if (row >= 0 && row < int(rows_.size())) {
        const QString& type = rows_[size_t(row)].Type;
        for (const SizeType& candidate : types_) {
            if (candidate.Name.compare(type, Qt::CaseInsensitive) == 0) {
                valueItems_ = candidate.Values;
                break;
            }
        }
    }
    return valueItems_;
}

// Null and deleted sizes get no row, so a row number is not a position in the array.
void TProductSizeModel::LoadSizes(const zrProductSizeArray& sizes)
{
    beginResetModel();
    rows_.clear();
    for (const zrProductSize* size : sizes) {
        if (!size || size->Deleted())
            continue;
        // The depth is always shown as a number, 0 included.
        rows_.push_back({fromWire(size->SizeType()), fromWire(size->Size()), size->Depth()});
    }
    endResetModel();
}

// The target is emptied first, and it takes ownership of each new size. A blank depth becomes 0.0,
// so after saving and loading again that row shows 0.
void TProductSizeModel::FillSizes(zrProductSizeArray& sizes) const
{
    sizes.Clear();
    for (const TSizeRow& row : rows_) {
        auto size = std::make_unique<zrProductSize>();
        size->setSizeType(toWire(row.Type));
        size->setSize(toWire(row.Value));
        size->setDepth(row.Depth.value_or(0.0));
        sizes.Add(std::move(size));
    }
}

// Goes row by row and checks the type before the value, because the value's choices depend on the
// type. An invalid index means that nothing is missing; a blank depth is accepted.
QModelIndex TProductSizeModel::FirstMissingCell() const
{
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].Type.isEmpty())
            return index(int(row), TypeColumn);
        if (rows_[row].Value.isEmpty())
            return index(int(row), SizeColumn);
    }
    return {};
}

void TProductSizeModel::AppendRow()
{
    const int row = int(rows_.size());
    // The new row's index is the old row count, and the vector grows only between the begin and
    // end calls, as attached views require.
    beginInsertRows({}, row, row);
    rows_.push_back({});
    endInsertRows();
}

int TProductSizeModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TProductSizeModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductSizeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const TSizeRow& row = rows_[size_t(index.row())];
    switch (index.column()) {
    case TypeColumn:
        return row.Type;
    case SizeColumn:
        return row.Value;
    case DepthColumn:
        // An unset depth yields an invalid QVariant, so the cell is blank and does not read as 0.
        return row.Depth ? QVariant(*row.Depth) : QVariant();
    default:
        return {};
    }
}

bool TProductSizeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= int(rows_.size()))
        return false;
    TSizeRow& row = rows_[size_t(index.row())];
    switch (index.column()) {
    case TypeColumn: {
        const QString type = value.toString();
        // Choosing the same type again must stop here, or the row would lose its value. The
        // comparison is exact, so a change of case alone counts as another type.
        if (type == row.Type)
            return true;
        row.Type = type;
        // Another type: the old value is not one of its values.
        row.Value.clear();
        // One signal covers the type and the cleared value. The parameter hides the index()
        // method, hence this->.
        emit dataChanged(index, this->index(index.row(), SizeColumn));
        return true;
    }
    case SizeColumn:
        if (value.toString() == row.Value)
            return true;
        row.Value = value.toString();
        break;
    case DepthColumn: {
        std::optional<double> depth;
        if (value.isValid() && !value.isNull())
            depth = value.toDouble();
        // Compares optionals, so blank and 0 differ here: clearing a depth of 0 is a change and is
        // signalled, although FillSizes writes 0 for both.
        if (depth == row.Depth)
            return true;
        row.Depth = depth;
        break;
    }
    default:
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant TProductSizeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TypeColumn:
        return QStringLiteral("Type");
    case SizeColumn:
        return QStringLiteral("Value");
    case DepthColumn:
        return QStringLiteral("Depth");
    default:
        return {};
    }
}

Qt::ItemFlags TProductSizeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool TProductSizeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // A range that does not fit is refused as a whole: with 4 rows, row 3 and count 2 give 5 and
    // nothing is removed.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows_.size()))
        return false;
    // The last row is inclusive for Qt: row 1 and count 2 announce rows 1 to 2, while erase stops
    // before row 3.
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}
