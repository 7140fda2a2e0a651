#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

// One product of a product list.
struct TProductListRecord {
    int32_t ProductId = 0;
    QString PartNumber;
    QString Description;
    // As the server listed it: vehicles cannot be associated with it.
    bool Universal = false;
};

// The records of a product list, one per product: "Product Id" (the
// identity; the view hides it), "Part Number", "Description". No two
// records share a ProductId. Rows are kept in the order added; the view
// sorts them.
class TProductListFrameModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ProductIdColumn, PartNumberColumn, DescriptionColumn, ColumnCount };
    // After the others, only once switched on.
    static constexpr int RequiredColumn = ColumnCount;

    explicit TProductListFrameModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The "Required" column: a check box per record that the user ticks
    // (the accessories of the accessory wizard).
    void SetRequiredColumn(bool shown);
    bool HasRequiredColumn() const { return requiredShown_; }
    // Unset until the user ticked or unticked the record's box.
    std::optional<bool> Required(int32_t productId) const;

    // False, adding nothing, when a record has that ProductId already.
    bool Add(const TProductListRecord& record);
    // The records not listed yet, in one step (views rebuild their order
    // once, not once per record); returns how many were added.
    int Add(const QList<TProductListRecord>& records);
    bool Contains(int32_t productId) const;
    // Removes the given rows (any order, duplicates ignored).
    void RemoveRows(QList<int> rows);
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;
    void Clear();
    int Count() const { return int(records_.size()); }
    // Raises std::out_of_range outside 0..Count-1.
    const TProductListRecord& At(int row) const;

private:
    QList<TProductListRecord> records_;
    QSet<int32_t> ids_; // of records_, for Contains
    QHash<int32_t, bool> required_;
    bool requiredShown_ = false;
};
