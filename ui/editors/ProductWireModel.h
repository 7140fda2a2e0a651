#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class zrProductWireArray;

// One product wire as the grid holds it.
struct TWireRow {
    QString ProductWire;
    // The name of the vehicle wire's attribute group, as shown.
    QString VehicleWire;
    std::optional<int32_t> GroupId;
    int32_t Order = 0;
    std::optional<int32_t> CategoryId;
};

// The product's wires in load and append order; the grid shows them sorted
// by Order through a proxy. Positions are Orders in steps of 5: a new row
// comes after the largest Order, and a move exchanges two Orders once the
// rows are renumbered 5, 10, 15, ... in the order they show.
class TProductWireModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ProductWireColumn, VehicleWireColumn, GroupIdColumn, OrderColumn, CategoryIdColumn, ColumnCount };
    static constexpr int32_t OrderStep = 5;
    using GroupNameOf = std::function<QString(int32_t groupId)>;

    using QAbstractTableModel::QAbstractTableModel;

    // `groupName` names each wire's attribute group (empty when unknown).
    void LoadWires(const zrProductWireArray& wires, const GroupNameOf& groupName);
    // A new array, one wire per row in row order, each with ProductWireId 0.
    std::unique_ptr<zrProductWireArray> GetWires() const;

    // Appends an empty wire with Order (largest Order) + 5; returns its row.
    int AppendWire();
    // Orders 5, 10, 15, ... in the order the rows show (equal Orders, as a
    // server may send, keep their record order).
    void Renumber();
    void ExchangeOrders(int rowA, int rowB);
    void SetVehicleWire(int row, int32_t groupId, int32_t categoryId, const QString& name);
    const std::vector<TWireRow>& Rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    std::vector<TWireRow> rows_;
};
