/*
 * Holds a product's wires as table rows between loading them from the catalogue's array and
 * building a new array from them. Rows keep their place in the vector whatever their position on
 * screen; only the Order field says where a wire shows. Moving a wire therefore means changing
 * Orders and signalling it, after which a sorting proxy rearranges its view. Row numbers taken and
 * returned here are those of the vector, so a caller working with proxy rows must map them first.
 */
#include "ProductWireModel.h"

#include "zrProducts_Intf.h"

#include "remoting/Charset.h"

#include <algorithm>

void TProductWireModel::LoadWires(const zrProductWireArray& wires, const GroupNameOf& groupName)
{
    beginResetModel();
    rows_.clear();
    for (const zrProductWire* wire : wires) {
        if (!wire)
            continue;
        TWireRow row;
        row.ProductWire = QString::fromStdString(remoting::cp1252ToUtf8(wire->Description()));
        // A loaded wire holds a group id even when it is 0, while an appended one holds none until
        // SetVehicleWire; code asking whether a group is set must treat both alike.
        row.GroupId = wire->AttributeGroupId();
        row.CategoryId = wire->AttributeCategoryId();
        row.Order = wire->Order();
        // The name is looked up once here, for display; GetWires sends the ids and not the name.
        row.VehicleWire = groupName ? groupName(wire->AttributeGroupId()) : QString();
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

std::unique_ptr<zrProductWireArray> TProductWireModel::GetWires() const
{
    auto wires = std::make_unique<zrProductWireArray>();
    for (const TWireRow& row : rows_) {
        auto wire = std::make_unique<zrProductWire>();
        // The list goes out whole and replaces the stored one: no ids.
        wire->setProductWireId(0);
        wire->setDescription(remoting::utf8ToCp1252(row.ProductWire.toStdString()));
        // A wire whose vehicle wire was never chosen goes out with group 0 and category 0.
        wire->setAttributeGroupId(row.GroupId.value_or(0));
        wire->setAttributeCategoryId(row.CategoryId.value_or(0));
        wire->setOrder(row.Order);
        wires->Add(std::move(wire));
    }
    return wires;
}

int TProductWireModel::AppendWire()
{
    const int row = int(rows_.size());
    beginInsertRows({}, row, row);
    // After the last: a count-based Order could repeat one after a removal.
    int32_t last = 0;
    // With 5, 10, 15 and the middle one removed, a count would give 3 * 5 = 15 again; the largest
    // gives 20. An empty list starts at 5.
    for (const TWireRow& existing : rows_)
        last = std::max(last, existing.Order);
    TWireRow wire;
    wire.Order = last + OrderStep;
    // The row is complete, Order included, before endInsertRows tells a sorting proxy to place it.
    rows_.push_back(std::move(wire));
    endInsertRows();
    return row;
}

void TProductWireModel::Renumber()
{
    // Sorts row numbers and leaves the rows themselves in place. Orders 10, 5, 5 give 1, 2, 0, so
    // row 1 gets 5, row 2 gets 10 and row 0 gets 15.
    std::vector<size_t> shown(rows_.size());
    for (size_t i = 0; i < shown.size(); ++i)
        shown[i] = i;
    // The order the rows show in: by Order, equal ones in record order.
    std::stable_sort(shown.begin(), shown.end(),
                     [this](size_t a, size_t b) { return rows_[a].Order < rows_[b].Order; });
    bool changed = false;
    for (size_t position = 0; position < shown.size(); ++position) {
        const int32_t order = int32_t(position + 1) * OrderStep;
        if (rows_[shown[position]].Order != order) {
            rows_[shown[position]].Order = order;
            changed = true;
        }
    }
    // One signal after all the writes, so a listener never reads a half-numbered list. Nothing is
    // sent when the numbers were already right.
    if (changed && !rows_.empty())
        emit dataChanged(index(0, OrderColumn), index(int(rows_.size()) - 1, OrderColumn));
}

void TProductWireModel::ExchangeOrders(int rowA, int rowB)
{
    if (rowA < 0 || rowB < 0 || rowA >= int(rows_.size()) || rowB >= int(rows_.size()) || rowA == rowB)
        return;
    // Both Orders are changed before the first signal, so whoever reacts to it reads the new value
    // of either row.
    std::swap(rows_[size_t(rowA)].Order, rows_[size_t(rowB)].Order);
    emit dataChanged(index(rowA, OrderColumn), index(rowA, OrderColumn));
    emit dataChanged(index(rowB, OrderColumn), index(rowB, OrderColumn));
}

void TProductWireModel::SetVehicleWire(int row, int32_t groupId, int32_t categoryId, const QString& name)
{
    if (row < 0 || row >= int(rows_.size()))
        return;
    TWireRow& wire = rows_[size_t(row)];
    wire.GroupId = groupId;
    wire.CategoryId = categoryId;
    wire.VehicleWire = name;
    // The span also takes in Order, which lies between the two id columns and has not changed.
    emit dataChanged(index(row, VehicleWireColumn), index(row, CategoryIdColumn));
}

int TProductWireModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TProductWireModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TProductWireModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const TWireRow& row = rows_[size_t(index.row())];
    switch (index.column()) {
    case ProductWireColumn:
        return row.ProductWire;
    case VehicleWireColumn:
        return row.VehicleWire;
    case GroupIdColumn:
        return row.GroupId ? QVariant(*row.GroupId) : QVariant();
    case OrderColumn:
        // Returned as a number, so a proxy sorting on this role puts 5 before 10; as text "10"
        // would come first.
        return row.Order;
    case CategoryIdColumn:
        return row.CategoryId ? QVariant(*row.CategoryId) : QVariant();
    default:
        return {};
    }
}

bool TProductWireModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= int(rows_.size()))
        return false;
    // Only the description is typed; the vehicle wire is chosen.
    if (index.column() != ProductWireColumn)
        return false;
    TWireRow& row = rows_[size_t(index.row())];
    // Unchanged text counts as accepted but sends no signal.
    if (row.ProductWire == value.toString())
        return true;
    row.ProductWire = value.toString();
    emit dataChanged(index, index);
    return true;
}

QVariant TProductWireModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ProductWireColumn:
        return QStringLiteral("Product Wire");
    case VehicleWireColumn:
        return QStringLiteral("Vehicle Wire");
    case GroupIdColumn:
        return QStringLiteral("Group ID");
    default:
        return {};
    }
}

Qt::ItemFlags TProductWireModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Qt opens an editor only on a cell with this flag, so Vehicle Wire carries it although
    // setData refuses text for that column.
    if (index.column() == ProductWireColumn || index.column() == VehicleWireColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool TProductWireModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // A range reaching past the end is refused whole, not cut short.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > int(rows_.size()))
        return false;
    // Qt wants the last row inclusive, while erase takes an exclusive end: row 2 with count 3
    // gives 2 to 4 here and stops before 5 below. The remaining Orders keep their gap.
    beginRemoveRows({}, row, row + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
    return true;
}
