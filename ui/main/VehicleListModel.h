#pragma once

#include <QAbstractTableModel>

class zrVehicle;
class zrVehicleArray;

// The vehicles of the shown product as a table: row i is element i of the
// array (the grid groups them by make and sorts them). The array belongs
// to the application data module.
class TVehicleListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { MakeColumn, ModelColumn, YearColumn, BodyTypeColumn, TrimLevelColumn, ColumnCount };

    explicit TVehicleListModel(QObject* parent = nullptr);

    // Shows the array (null: no records).
    void SetVehicles(zrVehicleArray* vehicles);
    const zrVehicleArray* Vehicles() const { return vehicles_; }
    // The array changed as a whole: every row is read again.
    void Rebuild() { SetVehicles(vehicles_); }
    // Elements were appended to the array: the rows from `first` on appear.
    void RowsAppended(int first);
    int RecordCount() const;

    // Shown for a vehicle without a trim.
    static QString TrimText(const zrVehicle& vehicle);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Deletes the elements of the rows from the array.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    zrVehicleArray* vehicles_ = nullptr;
};
