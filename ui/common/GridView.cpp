/*
 * Shows records in a tree view in which group rows are drawn as full-width bands and a record may
 * have a line of preview text below its cells. The work is split: the delegate makes a row tall
 * enough and keeps cells, clicks and editors in its upper line, and the view's drawRow then paints
 * the preview and the row lines over the result. Both take their measures from LineHeight and
 * PreviewHeight. Clicks, cursor keys and type-ahead pass through MayFocus before the current index
 * changes, and since that question may rebuild the model, targets are held as persistent indexes
 * across it.
 */
#include "GridView.h"

#include "GridModels.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>

#include <algorithm>

namespace {

// Group rows in the Office 11 manner: a soft band closed by a darker line.
const QColor GroupBackground(225, 232, 243);
const QColor GroupLine(160, 180, 210);

} // namespace

// ---- TGridCellDelegate

TGridCellDelegate::TGridCellDelegate(TGridView* view) : QStyledItemDelegate(view), view_(view) {}

// The column test comes first, so a view without a preview column skips the model lookups for each
// cell painted or measured.
bool TGridCellDelegate::HasPreview(const QModelIndex& index) const
{
    return view_->previewColumn_ >= 0 && !view_->IsGroupRow(index) && !view_->PreviewText(index).isEmpty();
}

QStyleOptionViewItem TGridCellDelegate::UpperLine(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // With a font 16 pixels high, a line is 22 and a preview 20, so a row of 42 gives its cells
    // the top 22. The minimum keeps a row that is shorter than one line from being stretched.
    QStyleOptionViewItem upper = option;
    if (HasPreview(index))
        upper.rect.setHeight(std::min(option.rect.height(), view_->LineHeight()));
    return upper;
}

// Reserves the height that drawRow later fills: the preview has no item of its own, so without the
// added PreviewHeight its text would have no room. A group row gets one line and 2 pixels more,
// for example 24 with a font 16 pixels high.
QSize TGridCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (view_->IsGroupRow(index))
        return {QStyledItemDelegate::sizeHint(option, index).width(), view_->LineHeight() + 2};
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), view_->LineHeight()) + (HasPreview(index) ? view_->PreviewHeight() : 0));
    return size;
}

// Paints the item background over the full cell, then the cell's content in the upper line. The
// preview text is not drawn here, because it runs across several columns; drawRow adds it once the
// cells are done.
void TGridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!HasPreview(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The selection and hover background cover the preview too.
    QStyleOptionViewItem whole = option;
    // Fills in the index's own data, such as its background brush, which the option passed in does
    // not carry yet. The base paint below does this again for its own copy.
    initStyleOption(&whole, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &whole, painter, widget);
    QStyledItemDelegate::paint(painter, UpperLine(option, index), index);
}

// A check box is hit-tested against the rectangle given here, so it has to be the one used for
// painting; with the full row height the box would be looked for lower than it is drawn.
bool TGridCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    return QStyledItemDelegate::editorEvent(event, model, UpperLine(option, index), index);
}

// Keeps an open editor in the upper line, so that it does not cover the preview.
void TGridCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    QStyledItemDelegate::updateEditorGeometry(editor, UpperLine(option, index), index);
}

// ---- TGridView

TGridView::TGridView(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // Double clicks on groups are handled in mouseDoubleClickEvent, which leaves out the arrow.
    setExpandsOnDoubleClick(false);
    setItemsExpandable(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    // The view does not take ownership of a delegate set this way; the delegate is freed because
    // its constructor makes the view its parent.
    setItemDelegate(new TGridCellDelegate(this));
    // Dragging a column can put another one first, and the indent has to follow. This signal tells
    // of moves only, so code that hides or shows a column has to call UpdateTreePosition itself,
    // as SetPreviewColumn does.
    connect(header(), &QHeaderView::sectionMoved, this, [this] { UpdateTreePosition(); });
}

// An invalid index counts as no group row, so callers can pass the result of indexAt or a
// persistent index that has lost its row without a test of their own.
bool TGridView::IsGroupRow(const QModelIndex& index) const
{
    return index.isValid() && index.data(TGridGroupModel::IsGroupRole).toBool();
}

void TGridView::SetPreviewColumn(int column)
{
    previewColumn_ = column;
    // Records with and without a preview line differ in height.
    setUniformRowHeights(column < 0);
    if (column >= 0)
        header()->setSectionHidden(column, true);
    // The column just hidden may have been the one that carries the indent.
    UpdateTreePosition();
    // Row heights depend on the preview column, so a repaint alone would keep the old ones.
    scheduleDelayedItemsLayout();
}

void TGridView::SetPreviewColor(const QColor& color)
{
    previewColor_ = color;
    viewport()->update();
}

// The lines are painted inside the height a row already has, so a repaint is enough and no new
// layout is needed.
void TGridView::SetRowLines(RowLines lines)
{
    lines_ = lines;
    viewport()->update();
}

// Puts the indent in the first shown column, counted in the order on screen. If the header shows
// columns 2, 0, 1 and column 2 is hidden, the tree position becomes 0. With no column shown it
// stays as it was.
void TGridView::UpdateTreePosition()
{
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical)) {
            if (treePosition() != logical)
                setTreePosition(logical);
            return;
        }
    }
}

// sizeHint, UpperLine, CellRect and drawRow all divide the row at this height, so they must keep
// using the same value, or cells and preview would overlap.
int TGridView::LineHeight() const
{
    return fontMetrics().height() + 6;
}

int TGridView::PreviewHeight() const
{
    return fontMetrics().height() + 4;
}

// Reads the preview column of the index's row, so the cells of one row get the same answer and
// agree on where the upper line ends.
QString TGridView::PreviewText(const QModelIndex& index) const
{
    if (previewColumn_ < 0 || !index.isValid() || IsGroupRow(index))
        return {};
    return index.sibling(index.row(), previewColumn_).data(Qt::DisplayRole).toString();
}

// Makes the same cut as the delegate's UpperLine, for code that has an index but no style option.
QRect TGridView::CellRect(const QModelIndex& index) const
{
    QRect rect = visualRect(index);
    if (previewColumn_ >= 0 && !IsGroupRow(index) && !PreviewText(index).isEmpty())
        rect.setHeight(std::min(rect.height(), LineHeight()));
    return rect;
}

// The result does not depend on the index. It is in viewport coordinates and becomes negative once
// the view is scrolled to the right; with no column shown it is 0.
int TGridView::FirstVisibleLeft(const QModelIndex& index) const
{
    for (int visual = 0; visual < header()->count(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical))
            return header()->sectionViewportPosition(logical);
    }
    Q_UNUSED(index);
    return 0;
}

// Returns a logical column, searched from the right end of the header, or -1 when no column is
// shown.
int TGridView::LastVisibleColumn() const
{
    for (int visual = header()->count() - 1; visual >= 0; --visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical))
            return logical;
    }
    return -1;
}

// Used both to draw the arrow and to test clicks, so the two agree. At level 1, with an
// indentation of 20 and a row 24 high, the arrow is a square of 20, placed 20 pixels right of the
// first shown column and 2 below the row's top.
QRect TGridView::ArrowRect(const QModelIndex& index) const
{
    // The row's place from a column that shows (the first may be hidden).
    QRect row;
    for (int visual = 0; visual < header()->count() && row.isEmpty(); ++visual) {
        const int logical = header()->logicalIndex(visual);
        if (!header()->isSectionHidden(logical))
            row = visualRect(index.siblingAtColumn(logical));
    }
    const int level = std::max(0, index.data(TGridGroupModel::GroupLevelRole).toInt());
    const int left = FirstVisibleLeft(index) + level * indentation();
    const int size = std::min(indentation(), row.height());
    return QRect(left, row.top() + (row.height() - size) / 2, size, size);
}

void TGridView::ToggleGroup(const QModelIndex& index)
{
    if (!IsGroupRow(index))
        return;
    // The tree view keeps the open state under the row's index in column 0, so an index from
    // another column has to be brought there first.
    const QModelIndex group = index.siblingAtColumn(0);
    setExpanded(group, !isExpanded(group));
}

// Paints the whole group row itself, without the delegate or the base class, from the band up to
// the focus frame. Selection, focus and open state are looked up for column 0, so they hold for
// the row whichever column the index names.
void TGridView::DrawGroupRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QModelIndex group = index.siblingAtColumn(0);
    const int left = FirstVisibleLeft(index);
    // Across the whole grid, also where no column is.
    const int right = std::max(header()->length() - header()->offset(), viewport()->width());
    const QRect area(left, option.rect.top(), std::max(0, right - left), option.rect.height());
    const bool selected = selectionModel() && selectionModel()->isSelected(group);
    const bool focused = hasFocus() && currentIndex().isValid() && currentIndex().siblingAtColumn(0) == group;
    const QPalette::ColorGroup colors = hasFocus() ? QPalette::Active : QPalette::Inactive;

    painter->save();
    painter->fillRect(option.rect, palette().color(QPalette::Base));
    painter->fillRect(area, selected ? palette().color(colors, QPalette::Highlight) : GroupBackground);
    painter->fillRect(QRect(area.left(), area.bottom(), area.width(), 1), GroupLine);

    // The arrow, at the group's level.
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = ArrowRect(index);
    arrow.state = QStyle::State_Children | QStyle::State_Item;
    if (isExpanded(group))
        arrow.state |= QStyle::State_Open;
    if (selected)
        arrow.state |= QStyle::State_Selected;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &arrow, painter, this);

    QFont bold = font();
    bold.setBold(true);
    painter->setFont(bold);
    painter->setPen(palette().color(colors, selected ? QPalette::HighlightedText : QPalette::Text));
    // Leaves a small gap after the arrow and before the right end. The width is held at 0 when the
    // arrow takes up the whole band.
    const QRect text(arrow.rect.right() + 4, area.top(), std::max(0, area.right() - arrow.rect.right() - 8),
                     area.height());
    // The text is shortened with the bold font's metrics, because it is drawn bold and the view's
    // own font would give another width.
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(bold).elidedText(group.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                    text.width()));
    if (focused) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // One pixel shorter than the band, so that the frame stays off the closing line.
        focus.rect = area.adjusted(0, 0, 0, -1);
        focus.backgroundColor = selected ? palette().color(colors, QPalette::Highlight) : GroupBackground;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
    }
    painter->restore();
}

// Replaces the base class's branch lines and arrows with a plain fill. Group rows do not come here
// through drawRow, which returns early for them; their arrow is drawn by DrawGroupRow.
void TGridView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // The indent of data rows below groups: plain, or selected with its row.
    const bool selected = selectionModel() && selectionModel()->isSelected(index.siblingAtColumn(0));
    const QPalette::ColorGroup colors = hasFocus() ? QPalette::Active : QPalette::Inactive;
    painter->fillRect(rect, selected ? palette().color(colors, QPalette::Highlight) : palette().color(QPalette::Base));
}

void TGridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (IsGroupRow(index)) {
        DrawGroupRow(painter, option, index);
        return;
    }
    // The cells come first, because their backgrounds cover the full row height and would paint
    // over a preview or a line drawn earlier.
    QTreeView::drawRow(painter, option, index);

    const int left = FirstVisibleLeft(index);
    // The last pixel of the columns in viewport coordinates: 499 for a header of 500 that is not
    // scrolled.
    const int right = header()->length() - header()->offset() - 1;
    const QString preview = PreviewText(index);
    painter->save();
    if (!preview.isEmpty()) {
        // Under the cells, across the whole row, indented.
        int textLeft = left + PreviewIndent;
        if (index.parent().isValid()) {
            // Inside a group, the cell in the tree column starts after the indent, so its left
            // edge brings the preview in line with the cells above it.
            const QRect cell = visualRect(index.siblingAtColumn(treePosition()));
            textLeft = std::max(textLeft, cell.left() + PreviewIndent);
        }
        // Starts one line below the row's top and leaves the last pixel row free for the row line.
        // In a row of 42 with a line of 22, the preview is 19 high.
        const QRect area(textLeft, option.rect.top() + LineHeight(), std::max(0, right - textLeft - PreviewIndent),
                         option.rect.height() - LineHeight() - 1);
        const bool selected = selectionModel() && selectionModel()->isSelected(index);
        const QPalette::ColorGroup colors = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QColor color = previewColor_.isValid() ? previewColor_ : palette().color(QPalette::Active, QPalette::Dark);
        if (selected)
            color = palette().color(colors, QPalette::HighlightedText);
        painter->setPen(color);
        painter->setFont(font());
        // simplified() turns line breaks and runs of spaces into single spaces, so a text of
        // several lines fits on this one.
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          fontMetrics().elidedText(preview.simplified(), Qt::ElideRight, area.width()));
    }
    if (lines_ != RowLines::None) {
        const QColor line = palette().color(QPalette::Mid);
        painter->fillRect(QRect(left, option.rect.bottom(), std::max(0, right - left + 1), 1), line);
        if (lines_ == RowLines::Separators) {
            // The last column and the preview carry a line on the right.
            const int last = LastVisibleColumn();
            if (last >= 0) {
                // A last column that starts at 300 and is 200 wide gets its line at 499, still
                // inside the column. The line takes the full row height and so closes the preview
                // as well.
                const int edge = header()->sectionViewportPosition(last) + header()->sectionSize(last) - 1;
                painter->fillRect(QRect(edge, option.rect.top(), 1, option.rect.height()), line);
            }
        }
    }
    painter->restore();
}

// Answers without asking when no test is set, when no row is wanted, or when the wanted index lies
// in the focused row. The test may change the model while it runs, so callers should hold their
// target as a persistent index and check it again afterwards.
bool TGridView::MayFocus(const QModelIndex& wanted)
{
    const QModelIndex focused = currentIndex();
    if (!CanFocusRecord || !wanted.isValid())
        return true;
    if (focused.isValid() && focused.row() == wanted.row() && focused.parent() == wanted.parent())
        return true;
    // A question box opened by the test can deliver events back to us.
    if (asking_)
        return false;
    asking_ = true;
    bool allowed = false;
    // The flag has to be cleared on an exception too; left set, it would refuse each later move to
    // another row.
    try {
        allowed = CanFocusRecord(focused, wanted);
    } catch (...) {
        asking_ = false;
        throw;
    }
    asking_ = false;
    return allowed;
}

// Shares the asking_ flag with MayFocus, so neither question can start while the other is open.
// With no focused record there is nothing to leave, and the answer is yes.
bool TGridView::MayLeaveFocus()
{
    const QModelIndex focused = currentIndex();
    if (!CanFocusRecord || !focused.isValid())
        return true;
    if (asking_)
        return false;
    asking_ = true;
    bool allowed = false;
    try {
        allowed = CanFocusRecord(focused, QModelIndex());
    } catch (...) {
        asking_ = false;
        throw;
    }
    asking_ = false;
    return allowed;
}

// Collects one index per row from the selection's ranges, then sorts them, because ranges come in
// the order they were selected. Selected group rows are in the result too.
QModelIndexList TGridView::SelectedRows() const
{
    if (!selectionModel())
        return {};
    // A row counts when any of its cells is selected (views that select cells).
    QSet<QModelIndex> seen;
    QModelIndexList rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const QModelIndex index = range.model()->index(row, 0, range.parent());
            if (!seen.contains(index)) {
                seen.insert(index);
                rows.append(index);
            }
        }
    }
    // In the order shown: by the places of the row and its groups.
    auto path = [](QModelIndex index) {
        std::vector<int> places;
        for (; index.isValid(); index = index.parent())
            places.insert(places.begin(), index.row());
        return places;
    };
    std::vector<std::pair<std::vector<int>, QModelIndex>> keyed;
    keyed.reserve(size_t(rows.size()));
    for (const QModelIndex& index : rows)
        keyed.emplace_back(path(index), index);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (const auto& entry : keyed)
        rows.append(entry.second);
    return rows;
}

// Turns cursor keys into a target row and lets MayFocus decide. When refused, the current index is
// read anew rather than taken from above, since the question may have rebuilt the rows.
QModelIndex TGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    // Left and Right open and close a group instead of moving.
    if (IsGroupRow(current) && (cursorAction == MoveLeft || cursorAction == MoveRight))
        return current;
    // Persistent: the question may save, and a save may rebuild the rows.
    const QPersistentModelIndex target = QTreeView::moveCursor(cursorAction, modifiers);
    return MayFocus(target) ? QModelIndex(target) : currentIndex();
}

// A refused press is accepted without reaching the base class, so neither the focus nor the
// selection changes. A press on empty space has no target and goes through unasked.
void TGridView::mousePressEvent(QMouseEvent* event)
{
    // Persistent: the question may save, and a save may rebuild the rows.
    const QPersistentModelIndex target = indexAt(event->position().toPoint());
    if (!MayFocus(target)) {
        event->accept();
        return;
    }
    if (IsGroupRow(target) && event->button() == Qt::LeftButton &&
        ArrowRect(target).adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
        // The base class does not see a press on the arrow, so the row is focused and selected
        // here. The 2 pixels added on each side make a small arrow easier to hit.
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ToggleGroup(target);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPersistentModelIndex target = indexAt(event->position().toPoint());
    const QModelIndex focused = currentIndex();
    if (target.isValid() && focused.isValid() && target.row() != focused.row() && !MayFocus(target)) {
        event->accept();
        return;
    }
    // A left double click on a group row ends here, so the view does not emit doubleClicked for
    // it.
    if (IsGroupRow(target) && event->button() == Qt::LeftButton) {
        // The arrow took the first click already.
        if (!ArrowRect(target).adjusted(-2, -2, 2, 2).contains(event->position().toPoint()))
            ToggleGroup(target);
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TGridView::focusInEvent(QFocusEvent* event)
{
    // Has to be read before the base call, which may itself make the first row current.
    const bool focused = currentIndex().isValid();
    QTreeView::focusInEvent(event);
    // A view that gets the keyboard focus with no row focused focuses its
    // first row, unselected; a focused record is the one a window shows and
    // its commands act on, so it is selected as well.
    if (!focused && currentIndex().isValid() && selectionModel() && !selectionModel()->hasSelection())
        selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Offers the key to KeyDown's receivers first. They set `handled` through a reference, so it takes
// effect only from a slot that runs directly, during the emit.
void TGridView::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    emit KeyDown(event, handled);
    if (handled) {
        event->accept();
        return;
    }
    const QModelIndex current = currentIndex();
    // The keypad flag is ignored so that the keypad's plus and minus work as well. With Shift,
    // Ctrl or Alt held, the key goes on to the base class.
    if (IsGroupRow(current) && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        const QModelIndex group = current.siblingAtColumn(0);
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Minus:
            // Left closes an open group; on a closed one it moves to the group above, if there is
            // one and the focus may leave. The key is used up either way.
            if (isExpanded(group))
                collapse(group);
            else if (const QPersistentModelIndex parent = group.parent(); parent.isValid() && MayFocus(parent))
                setCurrentIndex(parent);
            event->accept();
            return;
        case Qt::Key_Right:
        case Qt::Key_Plus:
            expand(group);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // These keys end here for a group row, so Return does not make the view emit activated
            // for it.
            ToggleGroup(group);
            event->accept();
            return;
        default:
            break;
        }
    }
    QTreeView::keyPressEvent(event);
}

bool TGridView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        const QModelIndex target = indexAt(menu->pos());
        // Taken over only if someone is connected to the signal; otherwise the event goes the
        // view's usual way.
        if (IsGroupRow(target) && receivers(SIGNAL(GroupRowMenuRequested(QModelIndex, QPoint))) > 0) {
            emit GroupRowMenuRequested(target, menu->globalPos());
            event->accept();
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}

// Walks the model depth first instead of the laid-out rows, which is why records in closed groups
// are found. Only group rows are entered; rows below a data row would not be listed.
std::vector<QModelIndex> TGridView::DataRowsInOrder() const
{
    std::vector<QModelIndex> rows;
    const QAbstractItemModel* m = model();
    if (!m)
        return rows;
    std::function<void(const QModelIndex&)> collect = [&](const QModelIndex& parent) {
        const int count = m->rowCount(parent);
        for (int r = 0; r < count; ++r) {
            const QModelIndex index = m->index(r, 0, parent);
            if (IsGroupRow(index))
                collect(index);
            else
                rows.push_back(index);
        }
    };
    collect(rootIndex());
    return rows;
}

// Finds the next record whose text starts with the letters typed so far. Letters add up while they
// follow each other within the system's input interval; a longer pause starts a new text.
void TGridView::keyboardSearch(const QString& search)
{
    if (search.isEmpty()) {
        searchText_.clear();
        return;
    }
    if (!searchTimer_.isValid() || searchTimer_.elapsed() > QApplication::keyboardInputInterval())
        searchText_.clear();
    searchTimer_.restart();
    // Typing the same single letter again goes on to the next record with it.
    const bool repeat = searchText_.size() == 1 && search.compare(searchText_, Qt::CaseInsensitive) == 0;
    if (!repeat)
        searchText_ += search;

    const std::vector<QModelIndex> rows = DataRowsInOrder();
    if (rows.empty())
        return;
    const QModelIndex current = currentIndex().isValid() ? currentIndex().siblingAtColumn(0) : QModelIndex();
    size_t first = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] == current) {
            // May be one past the last row; the remainder in the loop below brings it back to the
            // start. When the current row is a group, it is not in the list and the search begins
            // at the first record.
            first = repeat ? i + 1 : i;
            break;
        }
    }
    const int column = findColumn_ >= 0 ? findColumn_ : 0;
    QModelIndex found;
    for (size_t n = 0; n < rows.size(); ++n) {
        // With 5 rows and a start at 4, the order is 4, 0, 1, 2, 3, so each row is tested once.
        const QModelIndex index = rows[(first + n) % rows.size()];
        if (index.siblingAtColumn(column).data(Qt::DisplayRole).toString().startsWith(searchText_,
                                                                                      Qt::CaseInsensitive)) {
            found = index;
            break;
        }
    }
    const QPersistentModelIndex wanted = found;
    // The last test is needed after MayFocus has run, since the question may have removed the row
    // that was found.
    if (!found.isValid() || found == current || !MayFocus(wanted) || !wanted.isValid())
        return;
    // The focus goes to the cell that was found.
    found = QModelIndex(wanted).siblingAtColumn(column);
    // The match may lie in a closed group, so the groups above it are opened for the row to show.
    for (QModelIndex parent = found.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(found);
}
