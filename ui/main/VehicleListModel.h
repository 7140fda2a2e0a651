#pragma once

#include <QAbstractItemModel>
#include <QVector>

class zrVehicle;
class zrVehicleArray;

// The vehicles of the shown product as a tree: one group row per make, the
// vehicles of the make below it, ordered by model, year (newest first),
// body type and trim. Record i is element i of the array, whatever its
// place in the tree; the array belongs to the application data module.
class TVehicleListModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { MakeColumn, ModelColumn, YearColumn, BodyTypeColumn, TrimLevelColumn, ColumnCount };

    explicit TVehicleListModel(QObject* parent = nullptr);

    // Shows the array (null: no records) and sorts it into groups.
    void SetVehicles(const zrVehicleArray* vehicles);
    const zrVehicleArray* Vehicles() const { return vehicles_; }
    // The array changed: the tree is built again.
    void Rebuild() { SetVehicles(vehicles_); }
    int RecordCount() const;

    bool IsGroup(const QModelIndex& index) const { return index.isValid() && index.internalId() == 0; }
    // -1 for a group row or an invalid index.
    int RecordIndex(const QModelIndex& index) const;
    QModelIndex IndexOfRecord(int record, int column = ModelColumn) const;

    // Shown for a vehicle without a trim.
    static QString TrimText(const zrVehicle& vehicle);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Group {
        QString Make;
        QVector<int> Records;
    };
    const zrVehicleArray* vehicles_ = nullptr;
    QVector<Group> groups_;
};
