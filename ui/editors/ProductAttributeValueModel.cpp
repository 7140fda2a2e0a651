/*
 * Holds the attribute values of a product as editable grid rows and converts them from and to the
 * service's value array. LoadValues replaces the rows, the grid then reads and changes them
 * through data and setData, and FillValues builds a fresh array from them. The attribute is set
 * apart from the other cells: setData refuses it, and SetAttribute stores its id and path
 * together. Optional fields keep "not set yet" distinct from 0 or false until FillValues flattens
 * them.
 */
#include "ProductAttributeValueModel.h"

#include "util/WireText.h"
#include "zrCommon_Intf.h"

// Null and deleted elements get no row, so row numbers need not match array positions: with the
// second of three deleted, the third becomes row 1. An empty `path` function leaves the attribute
// texts blank.
void TProductAttributeValueModel::LoadValues(const zrProductAttributeValueArray& values, const PathOf& path)
{
    beginResetModel();
    rows_.clear();
    for (const zrProductAttributeValue* value : values) {
        if (!value || value->Deleted())
            continue;
        TAttributeValueRow row;
        row.AttributeId = value->AttributeId();
        row.Attribute = path ? path(value->AttributeId()) : QString();
        row.Value = fromWire(value->AttributeValue());
        row.AnyValue = value->AnyValue();
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

// Clears the target first, so filling the same array twice does not double its elements. The array
// takes ownership of each new value.
void TProductAttributeValueModel::FillValues(zrProductAttributeValueArray& values) const
{
    values.Clear();
    for (const TAttributeValueRow& row : rows_) {
        auto value = std::make_unique<zrProductAttributeValue>();
        // A row without an attribute is written with id 0, and an Any Value that was not touched
        // is written as false. The distinction is lost here, so a check for missing attributes has
        // to use FirstMissingCell on the rows.
        value->setAttributeId(row.AttributeId.value_or(0));
        value->setAttributeValue(toWire(row.Value));
        value->setAnyValue(row.AnyValue.value_or(false));
        values.Add(std::move(value));
    }
}

void TProductAttributeValueModel::SetAttribute(int row, int32_t attributeId, const QString& path)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    TAttributeValueRow& entry = rows_[size_t(row)];
    entry.AttributeId = attributeId;
    entry.Attribute = path;
    // The range covers the hidden id and the shown path, which are neighbouring columns; keep them
    // adjacent if the enum changes.
    emit dataChanged(index(row, AttributeIdColumn), index(row, AttributeColumn));
}

QModelIndex TProductAttributeValueModel::FirstMissingCell() const
{
    for (size_t row = 0; row < rows_.size(); ++row) {
        // The id is hidden: the editor goes to the attribute it stands for.
        if (!rows_[row].AttributeId)
            return index(int(row), AttributeColumn);
    }
    return {};
}

void TProductAttributeValueModel::AppendRow()
{
    const int row = int(rows_.size());
    // The first and last new row are the same index, the old row count: with 3 rows, the new one
    // is row 3. The vector may change only between the begin and end calls, or attached views lose
    // count.
    beginInsertRows({}, row, row);
    rows_.push_back({});
    endInsertRows();
}

int TProductAttributeValueModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TProductAttributeValueModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductAttributeValueModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const TAttributeValueRow& row = rows_[size_t(index.row())];
    // Handled before the role filter below, which would reject CheckStateRole. No display text is
    // returned, so the cell shows just its tick.
    if (index.column() == AnyValueColumn) {
        if (role == Qt::CheckStateRole)
            return row.AnyValue.value_or(false) ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::EditRole)
            return row.AnyValue ? QVariant(*row.AnyValue) : QVariant();
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case AttributeIdColumn:
        return row.AttributeId ? QVariant(*row.AttributeId) : QVariant();
    case AttributeColumn:
        return row.Attribute;
    case ValueColumn:
        return row.Value;
    default:
        return {};
    }
}

bool TProductAttributeValueModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return false;
    TAttributeValueRow& row = rows_[size_t(index.row())];
    if (index.column() == ValueColumn && role == Qt::EditRole) {
        // An unchanged text counts as success but emits no dataChanged, so closing an editor
        // without a change does not look like an edit.
        if (value.toString() == row.Value)
            return true;
        row.Value = value.toString();
    } else if (index.column() == AnyValueColumn && (role == Qt::CheckStateRole || role == Qt::EditRole)) {
        // The check role carries a Qt::CheckState, so a partial check counts as unticked; the edit
        // role carries a plain bool.
        const bool checked = role == Qt::CheckStateRole ? value.toInt() == Qt::Checked : value.toBool();
        // An empty optional equals neither true nor false. Clearing the tick of a new row
        // therefore stores false and emits a change, though the box looks the same.
        if (row.AnyValue == checked)
            return true;
        row.AnyValue = checked;
    } else {
        // The attribute is chosen through SetAttribute only.
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

QVariant TProductAttributeValueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case AttributeIdColumn:
        return QStringLiteral("Attribute Id");
    case AttributeColumn:
        return QStringLiteral("Attribute");
    case ValueColumn:
        return QStringLiteral("Value");
    case AnyValueColumn:
        return QStringLiteral("Any Value");
    default:
        return {};
    }
}

Qt::ItemFlags TProductAttributeValueModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (index.column()) {
    case AttributeColumn: // opens the chooser's button, the text stays read-only
    case ValueColumn:
        flags |= Qt::ItemIsEditable;
        break;
    case AnyValueColumn:
        flags |= Qt::ItemIsUserCheckable;
        break;
    default:
        break;
    }
    return flags;
}

bool TProductAttributeValueModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The whole range must fit or nothing is removed: with 5 rows, row 2 and count 3 pass, since 2
    // + 3 = 5, while count 4 is refused.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows_.size()))
        return false;
    // Qt expects the last row inclusive, here 2 + 3 - 1 = 4, whereas erase takes an end one past
    // it.
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}
