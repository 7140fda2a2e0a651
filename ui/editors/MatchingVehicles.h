#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <QTreeView>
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

// The matching vehicles grouped by make: group rows (one per make, in
// ascending order) hold the vehicles sorted by model, year (newest first),
// body type and trim level. Read-only.
class TMatchingVehiclesModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { ModelColumn, YearColumn, BodyTypeColumn, TrimLevelColumn, ColumnCount };
    // The make of a group row, and of a vehicle row.
    static constexpr int MakeRole = Qt::UserRole + 1;
    static constexpr int IsGroupRole = Qt::UserRole + 2;

    using QAbstractItemModel::QAbstractItemModel;

    // Replaces every row; null elements of the array are passed over.
    void SetVehicles(const zrVehicle2Array& vehicles);
    void Clear();
    int VehicleCount() const { return vehicleCount_; }
    // The vehicle of a vehicle row; null for a group row.
    const TMatchingVehicle* Vehicle(const QModelIndex& index) const;

    static TMatchingVehicle FromContract(const class zrVehicle2& vehicle);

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
        std::vector<TMatchingVehicle> Vehicles;
    };
    std::vector<Group> groups_;
    int vehicleCount_ = 0;
};

// The vehicle grid: group rows in bold across the whole width, and under
// every vehicle its trim level as a preview line; thin separators close
// each vehicle below its preview line. Typing finds a vehicle by model.
class TVehicleGridView : public QTreeView {
    Q_OBJECT

public:
    explicit TVehicleGridView(QWidget* parent = nullptr);

    void keyboardSearch(const QString& search) override;
    // The height of one preview line.
    int PreviewHeight() const;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void DrawGroupRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    QString searchText_;
    qint64 lastSearch_ = 0;
};

// The matching-vehicles pane of the sizes and attribute values editors:
// the vehicle grid and the count panel below it.
class TMatchingVehiclesPane : public QWidget {
    Q_OBJECT

public:
    explicit TMatchingVehiclesPane(QWidget* parent = nullptr);

    // Shows the vehicles, every group expanded and the first vehicle
    // focused. Null: the grid keeps what it shows; returns false then.
    bool ShowVehicles(const zrVehicle2Array* vehicles);

    TVehicleGridView* VehicleGrid() const { return VehicleGrid_; }
    TMatchingVehiclesModel* VehicleModel() const { return model_; }
    QLabel* CountPanel() const { return CountPanel_; }

private:
    void VehicleViewDataControllerDataChanged();

    TMatchingVehiclesModel* model_;
    TVehicleGridView* VehicleGrid_;
    QLabel* CountPanel_;
};
