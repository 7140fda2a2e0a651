/*
 * Gives forms and grids their common look by changing the form's font, setting options on item
 * views and attaching a painter to a view's viewport. That painter, TGridLook, is an event filter
 * owned by the view and found again by its object name, so repeated set-up reuses the same one.
 * SetupGridView builds on SetupGridTableView and then overrides part of it, while
 * SetupVerticalGrid works on its own and touches only scroll bars and header sections.
 */
#include "LookHelpers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QHeaderView>
#include <QOperatingSystemVersion>
#include <QPainter>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QStyleOption>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

namespace {

const QString VistaFontName = QStringLiteral("Segoe UI");
const QString GridLookName = QStringLiteral("GridLook");

// Paints over a grid's viewport what Qt's views do not draw themselves: the
// text of an empty view and lines between rows only.
class TGridLook : public QObject {
public:
    // The view is also the QObject parent, so the filter is deleted along with it and view_ needs
    // no guard.
    explicit TGridLook(QAbstractItemView* view) : QObject(view), view_(view)
    {
        setObjectName(GridLookName);
        view->viewport()->installEventFilter(this);
    }

    void SetHorizontalLines(bool value)
    {
        horizontalLines_ = value;
        view_->viewport()->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The paint event sent below passes through this filter again. painting_ lets that inner
        // one go on to the view; without it the filter would call itself endlessly.
        if (event->type() != QEvent::Paint || painting_ || watched != view_->viewport())
            return false;
        // The view paints first; the overlay goes on top within the same paint.
        painting_ = true;
        QCoreApplication::sendEvent(watched, event);
        painting_ = false;
        QPainter painter(view_->viewport());
        if (IsEmpty())
            PaintNoDataText(painter);
        else if (horizontalLines_)
            PaintRowLines(painter);
        // The view has already painted through the inner event, so the outer one stops here.
        // Passing it on would paint the view again, over the overlay.
        return true;
    }

private:
    bool IsEmpty() const
    {
        const QAbstractItemModel* model = view_->model();
        // Rows are counted under the root index, so a view rooted at a branch counts as empty when
        // that branch has no rows, whatever the rest of the model holds.
        return !model || model->rowCount(view_->rootIndex()) == 0;
    }

    void PaintNoDataText(QPainter& painter) const
    {
        const int margin = view_->fontMetrics().height() / 2;
        const QRect area = view_->viewport()->rect().adjusted(margin, margin, -margin, -margin);
        painter.setPen(view_->palette().color(QPalette::PlaceholderText));
        painter.setFont(view_->font());
        painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(GridNoDataText));
    }

    void PaintRowLines(QPainter& painter) const
    {
        QStyleOption option;
        option.initFrom(view_);
        // The style packs an ARGB colour into the int it returns, hence the cast to QRgb before it
        // is unpacked.
        const QColor color =
            QColor::fromRgba(static_cast<QRgb>(view_->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, view_)));
        painter.setPen(color);
        const int width = view_->viewport()->width();
        for (const int bottom : RowBottoms())
            painter.drawLine(0, bottom, width - 1, bottom);
    }

    // The last pixel row of every row that shows in the viewport.
    QList<int> RowBottoms() const
    {
        QList<int> bottoms;
        const int height = view_->viewport()->height();
        if (auto* table = qobject_cast<QTableView*>(view_)) {
            const int first = table->rowAt(0);
            if (first < 0)
                return bottoms;
            int last = table->rowAt(height - 1);
            // rowAt gives -1 when the rows end above the viewport's lower edge; the last row of
            // the model then closes the range.
            if (last < 0)
                last = table->model()->rowCount(table->rootIndex()) - 1;
            for (int row = first; row <= last; ++row) {
                // A row at position 40 with height 20 ends at 59, where its line goes. A hidden
                // row has no height and would only repeat the line of the row before it.
                if (!table->isRowHidden(row))
                    bottoms.append(table->rowViewportPosition(row) + table->rowHeight(row) - 1);
            }
        } else if (auto* tree = qobject_cast<QTreeView*>(view_)) {
            const QHeaderView* header = tree->header();
            const int column = header->logicalIndex(0);
            // The hit test needs a point inside a column. The middle of the first visual column
            // serves, and its section position already takes sideways scrolling into account.
            const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
            // indexBelow follows the rows as displayed, so children of collapsed items are passed
            // over, and the walk ends at the first row starting below the viewport.
            for (QModelIndex index = tree->indexAt(QPoint(x, 0)); index.isValid(); index = tree->indexBelow(index)) {
                const QRect rect = tree->visualRect(index);
                if (rect.top() >= height)
                    break;
                bottoms.append(rect.bottom());
            }
        }
        return bottoms;
    }

    QAbstractItemView* view_;
    bool horizontalLines_ = true;
    bool painting_ = false;
};

TGridLook* GridLook(QAbstractItemView* view)
{
    for (QObject* child : view->children()) {
        if (child->objectName() == GridLookName) {
            // TGridLook has no Q_OBJECT macro, so qobject_cast cannot identify it; dynamic_cast
            // confirms that the child bearing the name really is one.
            if (auto* look = dynamic_cast<TGridLook*>(child))
                return look;
        }
    }
    return new TGridLook(view);
}

// Null when the view has no model yet, so sorting options take effect only if the model is set
// before the set-up functions run.
QSortFilterProxyModel* SortModel(QAbstractItemView* view)
{
    return qobject_cast<QSortFilterProxyModel*>(view->model());
}

} // namespace

bool IsWindowsVista()
{
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    return current.type() == QOperatingSystemVersion::Windows && current.majorVersion() >= 6;
}

void SetVistaFonts(QWidget* form)
{
    if (!IsWindowsVista())
        return;
    SetVistaFonts(form, true, QFontDatabase::families());
}

void SetVistaFonts(QWidget* form, bool isVista, const QStringList& fontFamilies)
{
    if (!form || !isVista)
        return;
    QFont font = form->font();
    // This check also makes a second call harmless: the family already matches, so the size does
    // not grow again.
    if (font.family().compare(VistaFontName, Qt::CaseInsensitive) == 0)
        return;
    if (!fontFamilies.contains(VistaFontName, Qt::CaseInsensitive))
        return;
    font.setFamily(VistaFontName);
    // A QFont is sized in points or in pixels, and the unused measure reads -1. So 9 points become
    // 10, or 12 pixels become 13.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    else if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() + 1);
    form->setFont(font);
}

void SetupGridTableView(QAbstractItemView* view, bool allowEditing)
{
    if (!view)
        return;
    if (QSortFilterProxyModel* sorter = SortModel(view))
        sorter->setSortLocaleAware(true);
    GridLook(view)->SetHorizontalLines(true);
    if (auto* table = qobject_cast<QTableView*>(view)) {
        table->setShowGrid(false);
        table->verticalHeader()->hide();
    }
    view->setEditTriggers(allowEditing ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                             QAbstractItemView::SelectedClicked
                                       : QAbstractItemView::NoEditTriggers);
    view->setProperty("AllowEditing", allowEditing);
    view->viewport()->update();
}

void SetupGridView(QAbstractItemView* view)
{
    if (!view)
        return;
    // Must come first: it turns on locale-aware sorting and row lines, both of which are turned
    // off again below.
    SetupGridTableView(view, false);
    if (QSortFilterProxyModel* sorter = SortModel(view)) {
        // Qt's locale-aware comparison ignores the case setting.
        sorter->setSortLocaleAware(false);
        sorter->setSortCaseSensitivity(Qt::CaseInsensitive);
        sorter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    }
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridLook(view)->SetHorizontalLines(false);
}

void SetupVerticalGrid(QAbstractItemView* grid)
{
    if (!grid)
        return;
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(grid))
        header = tree->header();
    else if (auto* table = qobject_cast<QTableView*>(grid))
        header = table->horizontalHeader();
    if (!header)
        return;
    header->setStretchLastSection(true);
    // The width is read once, at this call: 301 pixels give a caption column of 150. When the grid
    // is resized later, the stretched last section takes up the difference.
    header->resizeSection(header->logicalIndex(0), grid->width() / 2);
}
