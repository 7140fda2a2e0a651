#pragma once

#include "common/Grid.h"

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class zrProductAttributeValueArray;
class zrProductSizeArray;
class zrVehicle2Array;

namespace session {
class RemoteContext;
}

// The vehicles that match a product's sizes or attribute values, asked of
// the vehicle service on the session's channel with the wait cursor. Remote
// faults pass to the caller; a reply without vehicles comes back as null.
std::unique_ptr<zrVehicle2Array> GetVehiclesByProductSizes(session::RemoteContext& context,
                                                           const zrProductSizeArray& sizes);
std::unique_ptr<zrVehicle2Array> GetVehiclesByProductAttributeValues(session::RemoteContext& context,
                                                                     const zrProductAttributeValueArray& values);

// "1 vehicle", "0 vehicles", "12 vehicles".
QString VehicleCountText(int count);

// One matching vehicle as the pane shows it.
struct TMatchingVehicle {
    QString Make;
    QString Model;
    int Year = 0;
    QString BodyType;
    // Never empty: a vehicle without a trim gets " ", so that it keeps its
    // preview line.
    QString TrimLevel;
};

// The matching vehicles as a flat table (make, model, year, body type,
// trim level) in the order of the reply; the grid groups and sorts them.
class TMatchingVehiclesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { MakeColumn, ModelColumn, YearColumn, BodyTypeColumn, TrimLevelColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces every row; null elements of the array are passed over.
    void SetVehicles(const zrVehicle2Array& vehicles);
    void Clear();
    int VehicleCount() const { return int(vehicles_.size()); }
    // Null for a row out of range.
    const TMatchingVehicle* Vehicle(int row) const;

    static TMatchingVehicle FromContract(const class zrVehicle2& vehicle);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<TMatchingVehicle> vehicles_;
};

// The matching-vehicles pane of the sizes and attribute values editors:
// the vehicle grid (grouped by the hidden make, sorted by model, year
// (newest first), body type and trim level, the trim level as each
// vehicle's preview line, type-ahead find on the model, filtering) and the
// count panel below it, which counts the vehicles that pass the filter.
class TMatchingVehiclesPane : public QWidget {
    Q_OBJECT

public:
    explicit TMatchingVehiclesPane(QWidget* parent = nullptr);
    ~TMatchingVehiclesPane() override;

    // Shows the vehicles, every group expanded and the first vehicle
    // focused. Null: the grid keeps what it shows; returns false then.
    bool ShowVehicles(const zrVehicle2Array* vehicles);

    TGrid* VehicleGrid() const { return VehicleGrid_; }
    TMatchingVehiclesModel* VehicleModel() const { return model_; }
    // The vehicle of a row of the grid; null for a group row.
    const TMatchingVehicle* VehicleAt(const QModelIndex& index) const;
    QLabel* CountPanel() const { return CountPanel_; }

private:
    void VehicleViewDataControllerDataChanged();

    TMatchingVehiclesModel* model_;
    TGrid* VehicleGrid_;
    QLabel* CountPanel_;
};
