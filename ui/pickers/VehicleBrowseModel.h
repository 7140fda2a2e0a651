#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <cstdint>

// One vehicle as the vehicle browser lists it.
struct TVehicleBrowseRow {
    int32_t VehicleId = 0;
    QString Model;
    int32_t Year = 0;
    QString BodyType;
    QString Trim;
};

// The vehicle browser's list: "Model", "Year", "Body Type", "Trim Level",
// in the order the rows were added. Each row carries its VehicleID in
// Qt::UserRole.
class TVehicleBrowseModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ModelColumn, YearColumn, BodyTypeColumn, TrimColumn, ColumnCount };

    explicit TVehicleBrowseModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every row in one reset.
    void SetRows(QList<TVehicleBrowseRow> rows);
    void Clear() { SetRows({}); }
    int Count() const { return int(rows_.size()); }
    // Raises std::out_of_range outside 0..Count-1.
    const TVehicleBrowseRow& At(int row) const;

private:
    QList<TVehicleBrowseRow> rows_;
};
