#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QSet>

class TkvoCategory;
class TkvoCategoryList;

// The category tree as a tree model: the categories of a TkvoCategoryList
// nested as in the list and in its order, each showing its name and
// carrying its node. With a root, one row "My Products" (no category,
// id -1) holds them all. Optionally every category has a check box.
//
// The list may be reloaded only between BeginReload and EndReload, since
// the model refers to its nodes.
class TCategoryTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    static constexpr const char* RootText = "My Products";
    // The TkvoCategory* of an index, as a quintptr (0 for the root row).
    static constexpr int CategoryRole = Qt::UserRole + 1;
    // The category id of an index (-1 for the root row).
    static constexpr int CategoryIdRole = Qt::UserRole + 2;

    TCategoryTreeModel(TkvoCategoryList* list, bool withRoot, QObject* parent = nullptr);

    bool WithRoot() const { return withRoot_; }
    void SetList(TkvoCategoryList* list);
    void BeginReload();
    void EndReload();

    // Null for the root row and an invalid index.
    static TkvoCategory* Category(const QModelIndex& index);
    // -1 for the root row and an invalid index.
    static int CategoryId(const QModelIndex& index);

    // The root row; invalid without a root.
    QModelIndex RootIndex() const;
    // The first index, in tree order (each node before its children),
    // whose category has the id; the root row for a negative id when there
    // is one; invalid when none.
    QModelIndex FindCategory(int categoryId) const;
    QModelIndex IndexOf(const TkvoCategory* category) const;

    // Check boxes, for every category (never for the root row).
    void SetCheckable(bool checkable);
    bool Checkable() const { return checkable_; }
    bool IsChecked(int categoryId) const { return checked_.contains(categoryId); }
    // Sets the check without telling CheckChanged.
    void SetChecked(int categoryId, bool checked);
    void ClearChecks();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user changed a check box.
    void CheckChanged(TkvoCategory* category, bool checked);

private:
    const TkvoCategoryList* ListOf(const QModelIndex& parent) const;
    int RowOf(const TkvoCategory* category) const;
    QModelIndex FindIn(const QModelIndex& parent, int categoryId) const;
    void EmitChecksChanged(const QModelIndex& parent);

    TkvoCategoryList* list_;
    bool withRoot_;
    bool checkable_ = false;
    QSet<int> checked_;
    QIcon rootIcon_;
    QIcon categoryIcon_;
};
