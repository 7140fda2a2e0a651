#pragma once

#include "VehicleMatchEditor.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class zrProductSizeArray;
class zrSizeTypeArray;

// One row of the sizes grid.
struct TSizeRow {
    QString Type;
    QString Value;
    // Empty until a depth is entered.
    std::optional<double> Depth;
};

// The product's sizes as the sizes grid edits them: Type and Value are
// required, Depth may stay empty. Changing a row's Type empties its Value.
// The Value pick list of a row is its type's values; for a row whose Type
// is empty or not a known type it stays the list used last.
class TProductSizeModel : public TMatchRowsModel {
    Q_OBJECT

public:
    enum Column { TypeColumn, SizeColumn, DepthColumn, ColumnCount };

    using TMatchRowsModel::TMatchRowsModel;

    // The known size types, in order, with their values.
    void SetSizeTypes(const zrSizeTypeArray& types);
    QStringList TypeItems() const;
    // The Value list for editing a row's Value (see above).
    QStringList ValueItemsForRow(int row);

    // The non-deleted sizes, in order.
    void LoadSizes(const zrProductSizeArray& sizes);
    // One size per row, in row order; an empty depth gives 0.
    void FillSizes(zrProductSizeArray& sizes) const;
    const std::vector<TSizeRow>& Rows() const { return rows_; }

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
    struct SizeType {
        QString Name;
        QStringList Values;
    };
    std::vector<SizeType> types_;
    QStringList valueItems_;
    std::vector<TSizeRow> rows_;
};
