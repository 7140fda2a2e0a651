/*
 * Gives each row of a tree view a second line and paints it cell by cell. The view first asks
 * sizeHint for a height, then calls paint once per visible cell; both take the extra height from
 * the same helper, so the space reserved and the space drawn agree. The view's header supplies the
 * row's full extent and the order of its columns.
 */
#include "PreviewRowDelegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTreeView>

TPreviewRowDelegate::TPreviewRowDelegate(QTreeView* view, int previewColumn)
    : QStyledItemDelegate(view), view_(view), previewColumn_(previewColumn)
{
}

int TPreviewRowDelegate::PreviewHeight(const QStyleOptionViewItem& option) const
{
    // Text height plus two pixels: a 16-pixel font gives 18, of which paint leaves the bottom one
    // to the closing line.
    return option.fontMetrics.height() + 2;
}

bool TPreviewRowDelegate::IsLastVisibleColumn(int column) const
{
    const QHeaderView* header = view_->header();
    // Columns can be dragged, so the walk goes by visual position from the right and the first
    // section not hidden decides. With all sections hidden no column is last.
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            return logical == column;
    }
    return false;
}

QSize TPreviewRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // With a 16-pixel font and a base hint of 20 or less, the row is max(20, 16 + 4) + 18 = 38
    // pixels.
    size.setHeight(qMax(size.height(), option.fontMetrics.height() + 4) + PreviewHeight(option));
    return size;
}

void TPreviewRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    // The selection and hover background cover the preview too.
    QStyleOptionViewItem background = opt;
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const int previewHeight = PreviewHeight(option);
    // The base paint fills in the text and icon itself, so it gets the untouched option, shortened
    // to the upper part: 20 of 38 pixels.
    QStyleOptionViewItem cell = option;
    cell.rect.setHeight(option.rect.height() - previewHeight);
    QStyledItemDelegate::paint(painter, cell, index);

    // The preview runs across the whole row; every cell paints its share.
    const QHeaderView* header = view_->header();
    // Scrolled 50 pixels right with 400 pixels of columns, the row runs from -50 to 350. Each cell
    // therefore lays out the same text at the same place, and the clip below keeps only its own
    // slice; without the clip the slices would be painted over one another.
    const int rowLeft = -header->offset();
    const int rowRight = rowLeft + header->length();
    QRect previewRect(rowLeft + PreviewIndent, option.rect.bottom() - previewHeight + 1,
                      rowRight - rowLeft - 2 * PreviewIndent, previewHeight - 1);
    const QString text = index.sibling(index.row(), previewColumn_).data(Qt::DisplayRole).toString();
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(option.font);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
    QColor color = selected ? option.palette.color(group, QPalette::HighlightedText)
                            : (previewColor_.isValid() && group == QPalette::Normal
                                   ? previewColor_
                                   : option.palette.color(group, QPalette::Dark));
    painter->setPen(color);
    painter->drawText(previewRect, Qt::AlignLeft | Qt::AlignVCenter,
                      option.fontMetrics.elidedText(text, Qt::ElideRight, previewRect.width()));

    // One line closes the record under its preview; the last column and
    // the preview carry a line on the right.
    const QColor line = option.palette.color(QPalette::Mid);
    painter->fillRect(QRect(option.rect.left(), option.rect.bottom(), option.rect.width(), 1), line);
    if (IsLastVisibleColumn(index.column()))
        painter->fillRect(QRect(option.rect.right(), option.rect.top(), 1, option.rect.height()), line);
    painter->restore();
}
