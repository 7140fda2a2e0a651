#pragma once

#include "VehicleMatchEditor.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class zrProductAttributeValueArray;

// One row of the attribute values grid.
struct TAttributeValueRow {
    // Empty until an attribute is chosen.
    std::optional<int32_t> AttributeId;
    // The attribute's path, as shown.
    QString Attribute;
    QString Value;
    // Empty until ticked or cleared once; empty counts as unticked.
    std::optional<bool> AnyValue;
};

// The product's attribute values as the grid edits them. Only the
// attribute is required; it is chosen, never typed, so the hidden id and
// the shown path change together through SetAttribute.
class TProductAttributeValueModel : public TMatchRowsModel {
    Q_OBJECT

public:
    enum Column { AttributeIdColumn, AttributeColumn, ValueColumn, AnyValueColumn, ColumnCount };
    using PathOf = std::function<QString(int32_t attributeId)>;

    using TMatchRowsModel::TMatchRowsModel;

    // The non-deleted values, in order; `path` names each attribute (empty
    // for an unknown id).
    void LoadValues(const zrProductAttributeValueArray& values, const PathOf& path);
    // One value per row, in row order.
    void FillValues(zrProductAttributeValueArray& values) const;
    // The row keeps its Value and Any Value.
    void SetAttribute(int row, int32_t attributeId, const QString& path);
    const std::vector<TAttributeValueRow>& Rows() const { return rows_; }

    QModelIndex FirstMissingCell() const override;
    void AppendRow() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    std::vector<TAttributeValueRow> rows_;
};
