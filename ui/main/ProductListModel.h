#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <vector>

class zrProduct13;
class zrProduct13Array;

// The listed products as a table: row i is element i of the array, in the
// array's order (the grid orders the view). The array belongs to the
// application data module and is replaced on every category load, so the
// model is told before and after (BeginReload, EndReload).
class TProductListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PartNumberColumn, DescriptionColumn, CreateDateColumn, UpdateDateColumn, UniversalColumn,
                  ColumnCount };
    // The ProductID of a row.
    static constexpr int ProductIdRole = Qt::UserRole + 1;
    // Shown for a product without a description.
    static constexpr const char* NoDescriptionText = "** No Description";

    explicit TProductListModel(QObject* parent = nullptr);

    zrProduct13Array* Products() const { return products_; }
    // Shows the array (null: no rows).
    void SetProducts(zrProduct13Array* products);
    // Around a replacement of the array: no row may be read in between.
    void BeginReload();
    void EndReload(zrProduct13Array* products);

    // Null for a row out of range.
    zrProduct13* Product(int row) const;
    // The row of the product with that id; -1 when none.
    int RowOfProductId(int productId) const;

    // The element of the row changed.
    void RowChanged(int row);
    // Elements were appended to the array: the rows from `first` on appear.
    void RowsAppended(int first);
    // The element of the row is about to be deleted from the array: call
    // before deleting it, and RowRemoved afterwards.
    void BeginRemoveRow(int row);
    void EndRemoveRow();

    // "Created" and "Updated" texts as date-times: the server's
    // "yyyy-MM-dd HH:mm:ss" (UTC, given back in local time) first, then the
    // user's locale formats and ISO 8601. Invalid when none reads.
    static QDateTime ParseDateTime(const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Deletes the elements of the rows from the array.
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

private:
    // What a row shows and sorts by, worked out once: a sort asks for each
    // row's value many times, and converting or parsing on every comparison
    // made sorting a long list take seconds.
    // Each column's values are worked out when that column is first asked
    // for, and kept in a list of that column only: a column nobody reads
    // costs nothing per row.
    struct DateKey {
        QDateTime value;
        QString text; // as sent, kept only when it does not read as a date
    };
    // A column's kept values by row, in blocks of rows made when a row of
    // theirs is first worked out: the few rows on screen of a long list
    // cost a few blocks, not a value for every row.
    template <typename T>
    class RowValues {
    public:
        T& operator[](size_t row) { return Slot(row); }
        T& Slot(size_t row);
        // Values from the row on are forgotten.
        void Truncate(size_t first);
        // The rows first..end-1 go; the rows after them move up.
        void Erase(size_t first, size_t end);
        void Clear() { std::vector<std::unique_ptr<T[]>>().swap(blocks_); }

    private:
        static constexpr size_t BlockRows = 256;
        T* Find(size_t row);
        std::vector<std::unique_ptr<T[]>> blocks_;
    };
    // Works out the row's value of the column unless it is at hand.
    void WorkOut(int row, const zrProduct13& product, int column) const;
    void ForgetKeys();
    // Calls f with each list of kept values.
    template <typename F>
    void EachKeyList(F&& f) const;
    // ParseDateTime, with the zone looked up once for the whole list.
    QDateTime LocalDateTime(const QString& text) const;

    zrProduct13Array* products_ = nullptr;
    bool reloading_ = false;
    // Per row: the element its kept values are for (another element set in
    // its place starts over) and the columns worked out (bit c: column c).
    mutable RowValues<const zrProduct13*> keyProducts_;
    mutable RowValues<quint8> keyColumns_;
    mutable RowValues<QString> partNumbers_, descriptions_;
    mutable RowValues<DateKey> created_, updated_;
    mutable QTimeZone zone_;
};
