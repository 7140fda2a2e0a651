/*
 * Keeps a flat list of pick items for Qt views and draws them indented. SetItems replaces the
 * whole list, and views read it back through data, where the delegate also finds each row's
 * indent. Painting and size hint add the same indent, so the width asked for covers the shift.
 */
#include "PickItemsModel.h"

#include <stdexcept>

TPickItemsModel::TPickItemsModel(QObject* parent) : QAbstractListModel(parent) {}

int TPickItemsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows here have no children.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant TPickItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(items_.size()))
        return {};
    const Item& item = items_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return item.Text;
    case Qt::DecorationRole:
        return item.Picture.isNull() ? QVariant() : QVariant(item.Picture);
    case IndentRole:
        return item.Indent;
    case ObjectRole:
        // The address travels as an integer, so a reader must cast it back from quintptr.
        return QVariant::fromValue(reinterpret_cast<quintptr>(item.Object));
    default:
        return {};
    }
}

void TPickItemsModel::SetItems(QList<Item> items)
{
    beginResetModel();
    items_ = std::move(items);
    endResetModel();
}

const TPickItemsModel::Item& TPickItemsModel::At(int index) const
{
    // A bad index throws here, whereas TextAt answers it with an empty string.
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return items_[index];
}

int TPickItemsModel::IndexOfText(const QString& text) const
{
    // With duplicates the first match wins.
    for (int i = 0; i < Count(); ++i) {
        if (items_[i].Text.compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TPickItemsModel::TextAt(int index) const
{
    return index >= 0 && index < Count() ? items_[index].Text : QString();
}

void TIndentDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem indented(option);
    // Only the left edge moves: indent 2 starts 2 * IndentWidth further right, in a narrower
    // rectangle.
    indented.rect.setLeft(option.rect.left() + index.data(TPickItemsModel::IndentRole).toInt() * IndentWidth);
    QStyledItemDelegate::paint(painter, indented, index);
}

QSize TIndentDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += index.data(TPickItemsModel::IndentRole).toInt() * IndentWidth;
    return size;
}
