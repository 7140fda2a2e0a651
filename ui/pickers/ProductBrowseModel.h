#pragma once

#include <QAbstractTableModel>
#include <QList>

class TkvoCategory;
class zrProduct5;

// The rows of the product browser's list: the sub-categories of the open
// category, then its products, in the order they were added. A category
// row shows the category's name; a product row its part number and, in the
// second column, its description. Rows point at objects they do not own:
// the categories of the tree and the browser's products.
class TProductBrowseModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { PartNumberColumn, DescriptionColumn, ColumnCount };

    explicit TProductBrowseModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Clear();
    void AddCategory(TkvoCategory* category);
    void AddProduct(zrProduct5* product);

    int Count() const { return int(rows_.size()); }
    // Null for a product row or a row outside the list.
    TkvoCategory* CategoryAt(int row) const;
    // Null for a category row or a row outside the list.
    zrProduct5* ProductAt(int row) const;

private:
    struct Row {
        TkvoCategory* Category = nullptr;
        zrProduct5* Product = nullptr;
    };
    void Append(Row row);

    QList<Row> rows_;
};
