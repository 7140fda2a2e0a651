/*
 * Presents the vehicle array to the views without a copy of its own: data() reads element i
 * whenever a cell of row i is asked for. The model cannot notice changes to the array, so whoever
 * exchanges or extends it has to call SetVehicles or RowsAppended, while removeRows shortens the
 * array itself.
 */
#include "VehicleListModel.h"

#include "util/WireText.h"
#include "zrCommon_Intf.h"

TVehicleListModel::TVehicleListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString TVehicleListModel::TrimText(const zrVehicle& vehicle)
{
    const QString trim = fromWire(vehicle.Trim());
    return trim.isEmpty() ? QStringLiteral(" ") : trim;
}

void TVehicleListModel::SetVehicles(zrVehicleArray* vehicles)
{
    beginResetModel();
    vehicles_ = vehicles;
    endResetModel();
}

void TVehicleListModel::RowsAppended(int first)
{
    // The count includes the new elements already: ten rows and three more give first 10 and last
    // 12. When nothing was appended, first lies past last.
    const int last = rowCount() - 1;
    if (first < 0 || first > last)
        return;
    // The array holds them already; the views learn of them now.
    beginInsertRows(QModelIndex(), first, last);
    endInsertRows();
}

int TVehicleListModel::RecordCount() const
{
    return vehicles_ ? vehicles_->Count() : 0;
}

int TVehicleListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : RecordCount();
}

int TVehicleListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TVehicleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // A row past the array's end or an empty element gives an empty cell.
    const zrVehicle* vehicle = vehicles_ && index.row() < vehicles_->Count() ? vehicles_->GetItems(index.row()) : nullptr;
    if (!vehicle)
        return {};
    switch (index.column()) {
    case MakeColumn: return fromWire(vehicle->Make()->Make());
    case ModelColumn: return fromWire(vehicle->Model()->Model());
    case YearColumn: return vehicle->Year();
    case BodyTypeColumn: return fromWire(vehicle->BodyType()->BodyType());
    case TrimLevelColumn: return TrimText(*vehicle);
    default: return {};
    }
}

QVariant TVehicleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // In the order of Column; a column added there needs its caption here, or the index below runs
    // past the end.
    static const char* const captions[] = {"Make", "Model", "Year", "Body Type", "Trim Level"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QString();
}

Qt::ItemFlags TVehicleListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool TVehicleListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // A range that does not fit is refused whole. Of ten rows, row 8 with count 2 just fits.
    if (parent.isValid() || !vehicles_ || row < 0 || count <= 0 || row + count > vehicles_->Count())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    // At once: each single delete copies the rest of the array.
    vehicles_->DeleteRange(row, count);
    endRemoveRows();
    return true;
}
