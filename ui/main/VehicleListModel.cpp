#include "VehicleListModel.h"

#include "zrCommon_Intf.h"

#include "remoting/Charset.h"

#include <algorithm>

namespace {

QString text(const std::string& wire)
{
    return QString::fromStdString(remoting::cp1252ToUtf8(wire));
}

int compareText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace

TVehicleListModel::TVehicleListModel(QObject* parent) : QAbstractItemModel(parent) {}

QString TVehicleListModel::TrimText(const zrVehicle& vehicle)
{
    const QString trim = text(vehicle.Trim());
    return trim.isEmpty() ? QStringLiteral(" ") : trim;
}

void TVehicleListModel::SetVehicles(const zrVehicleArray* vehicles)
{
    beginResetModel();
    vehicles_ = vehicles;
    groups_.clear();
    if (vehicles) {
        for (int i = 0; i < vehicles->Count(); ++i) {
            const zrVehicle* vehicle = vehicles->GetItems(i);
            const QString make = vehicle ? text(vehicle->Make()->Make()) : QString();
            auto found = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) { return g.Make == make; });
            if (found == groups_.end()) {
                groups_.append({make, {}});
                found = groups_.end() - 1;
            }
            found->Records.append(i);
        }
        std::stable_sort(groups_.begin(), groups_.end(),
                         [](const Group& a, const Group& b) { return compareText(a.Make, b.Make) < 0; });
        for (Group& group : groups_) {
            std::stable_sort(group.Records.begin(), group.Records.end(), [vehicles](int a, int b) {
                const zrVehicle* va = vehicles->GetItems(a);
                const zrVehicle* vb = vehicles->GetItems(b);
                if (!va || !vb)
                    return va != nullptr && vb == nullptr;
                if (const int c = compareText(text(va->Model()->Model()), text(vb->Model()->Model())))
                    return c < 0;
                if (va->Year() != vb->Year())
                    return va->Year() > vb->Year();
                if (const int c = compareText(text(va->BodyType()->BodyType()), text(vb->BodyType()->BodyType())))
                    return c < 0;
                return compareText(TrimText(*va), TrimText(*vb)) < 0;
            });
        }
    }
    endResetModel();
}

int TVehicleListModel::RecordCount() const
{
    return vehicles_ ? vehicles_->Count() : 0;
}

int TVehicleListModel::RecordIndex(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return -1;
    const Group& group = groups_.at(int(index.internalId()) - 1);
    return index.row() < group.Records.size() ? group.Records.at(index.row()) : -1;
}

QModelIndex TVehicleListModel::IndexOfRecord(int record, int column) const
{
    for (int g = 0; g < groups_.size(); ++g) {
        const int row = int(groups_[g].Records.indexOf(record));
        if (row >= 0)
            return createIndex(row, column, quintptr(g + 1));
    }
    return {};
}

QModelIndex TVehicleListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < groups_.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || row >= groups_.at(parent.row()).Records.size())
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TVehicleListModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TVehicleListModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(groups_.size());
    if (parent.internalId() == 0 && parent.column() == 0)
        return int(groups_.at(parent.row()).Records.size());
    return 0;
}

int TVehicleListModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant TVehicleListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    if (index.internalId() == 0) {
        // The make column is hidden; the group's name shows in the first shown one.
        const Group& group = groups_.at(index.row());
        if (index.column() == MakeColumn || index.column() == ModelColumn)
            return QStringLiteral("Make : %1").arg(group.Make);
        return {};
    }
    const int record = RecordIndex(index);
    const zrVehicle* vehicle = vehicles_ && record >= 0 ? vehicles_->GetItems(record) : nullptr;
    if (!vehicle)
        return {};
    switch (index.column()) {
    case MakeColumn: return text(vehicle->Make()->Make());
    case ModelColumn: return text(vehicle->Model()->Model());
    case YearColumn: return vehicle->Year();
    case BodyTypeColumn: return text(vehicle->BodyType()->BodyType());
    case TrimLevelColumn: return TrimText(*vehicle);
    default: return {};
    }
}

QVariant TVehicleListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const captions[] = {"Make", "Model", "Year", "Body Type", "Trim Level"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(captions[section]) : QString();
}

Qt::ItemFlags TVehicleListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
