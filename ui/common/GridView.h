#pragma once

#include <QTreeView>

#include <functional>

// A read-only record list whose focused record may refuse to move: before
// the user moves the focus to another record (click, keys, type-ahead),
// CanFocusRecord is asked, so that a window can first ask to save the
// changes of the record it shows. Moves made by code are not asked.
class TGridView : public QTreeView {
    Q_OBJECT

public:
    explicit TGridView(QWidget* parent = nullptr);

    // (focused index, wanted index): whether the focus may go there. Not
    // asked when both are in the same row. Unset: always allowed.
    std::function<bool(const QModelIndex& focused, const QModelIndex& wanted)> CanFocusRecord;

    // Whether a move from the focused record to `wanted` is allowed now.
    bool MayFocus(const QModelIndex& wanted);

    // Rows of the selection, in the view's order (one index per row,
    // column 0).
    QModelIndexList SelectedRows() const;

signals:
    // A key the view received, before it handles it; set `handled` to keep
    // the view from handling it too.
    void KeyDown(QKeyEvent* event, bool& handled);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public:
    void keyboardSearch(const QString& search) override;

private:
    bool asking_ = false;
};
