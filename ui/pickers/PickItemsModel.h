#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>

// The items of a picker's drop-down list: a text, a picture, an indent
// level and the object the item stands for (not owned).
class TPickItemsModel : public QAbstractListModel {
    Q_OBJECT

public:
    // The item's indent level (int) and its object (a pointer as quintptr).
    enum Roles { IndentRole = Qt::UserRole + 1, ObjectRole };

    struct Item {
        QString Text;
        QIcon Picture;
        int Indent = 0;
        const void* Object = nullptr;
    };

    explicit TPickItemsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Replaces every item in one reset.
    void SetItems(QList<Item> items);
    void Clear() { SetItems({}); }
    int Count() const { return int(items_.size()); }
    // Raises std::out_of_range outside 0..Count-1.
    const Item& At(int index) const;
    // The first item with that text, letter case ignored; -1 when none.
    int IndexOfText(const QString& text) const;
    // The text of an item; empty outside the list.
    QString TextAt(int index) const;

    template <class T>
    T* ObjectAt(int index) const
    {
        return index >= 0 && index < Count() ? static_cast<T*>(const_cast<void*>(items_[index].Object)) : nullptr;
    }

private:
    QList<Item> items_;
};

// Paints a drop-down list's items indented by their IndentRole.
class TIndentDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int IndentWidth = 12;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
