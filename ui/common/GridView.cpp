#include "GridView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QItemSelectionModel>

#include <algorithm>

TGridView::TGridView(QWidget* parent) : QTreeView(parent)
{
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setExpandsOnDoubleClick(false);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
}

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
    try {
        allowed = CanFocusRecord(focused, wanted);
    } catch (...) {
        asking_ = false;
        throw;
    }
    asking_ = false;
    return allowed;
}

QModelIndexList TGridView::SelectedRows() const
{
    if (!selectionModel())
        return {};
    QModelIndexList rows = selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return visualRect(a).top() < visualRect(b).top();
    });
    return rows;
}

QModelIndex TGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex target = QTreeView::moveCursor(cursorAction, modifiers);
    return MayFocus(target) ? target : currentIndex();
}

void TGridView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex target = indexAt(event->position().toPoint());
    if (!MayFocus(target)) {
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QModelIndex target = indexAt(event->position().toPoint());
    const QModelIndex focused = currentIndex();
    if (target.isValid() && focused.isValid() && target.row() != focused.row() && !MayFocus(target)) {
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TGridView::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    emit KeyDown(event, handled);
    if (handled) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TGridView::keyboardSearch(const QString& search)
{
    if (!CanFocusRecord) {
        QTreeView::keyboardSearch(search);
        return;
    }
    // Find the record first with the signals held back, so that the
    // question comes before anything reacts to the move.
    const QModelIndex before = currentIndex();
    QItemSelectionModel* selection = selectionModel();
    const QItemSelection selectedBefore = selection->selection();
    const bool blocked = selection->blockSignals(true);
    QTreeView::keyboardSearch(search);
    const QModelIndex found = currentIndex();
    selection->setCurrentIndex(before, QItemSelectionModel::NoUpdate);
    selection->select(selectedBefore, QItemSelectionModel::ClearAndSelect);
    selection->blockSignals(blocked);
    viewport()->update();
    if (!found.isValid() || found == before || (before.isValid() && found.row() == before.row()))
        return;
    if (MayFocus(found)) {
        selection->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(found);
    }
}
