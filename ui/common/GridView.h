#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <vector>

// The record list of a grid: rows of cells, group rows (rows whose model
// data under TGridGroupModel::IsGroupRole is true) drawn across the whole
// width in bold with an arrow, and an optional preview line under each
// record. The focused record may refuse to move: before the user moves the
// focus to another record (click, keys, type-ahead), CanFocusRecord is
// asked, so that a window can first ask to save the changes of the record
// it shows; so is it (with no record wanted) before a filter or a grouping
// takes the focused record out of sight. Other moves made by code are not
// asked.
class TGridView : public QTreeView {
    Q_OBJECT

public:
    // How records are closed: not at all, by a line under each row, or by
    // separators (a line under each record, below its preview, and one at
    // the right edge of the last column and of the preview).
    enum class RowLines { None, Horizontal, Separators };

    explicit TGridView(QWidget* parent = nullptr);

    // (focused index, wanted index): whether the focus may go there; the
    // wanted index is invalid when none is named yet. Not asked when both
    // are in the same row. Unset: always allowed.
    std::function<bool(const QModelIndex& focused, const QModelIndex& wanted)> CanFocusRecord;

    // Whether a move from the focused record to `wanted` is allowed now.
    bool MayFocus(const QModelIndex& wanted);
    // Whether the focused record may go out of sight (a filter hides it, a
    // grouping closes it in), with no other record named yet.
    bool MayLeaveFocus();

    // Rows of the selection, in the view's order (one index per row,
    // column 0).
    QModelIndexList SelectedRows() const;

    bool IsGroupRow(const QModelIndex& index) const;

    // The column whose text is shown as a line of its own under each
    // record's cells (the view hides the column); -1: none. A record whose
    // preview text is empty has no preview line.
    void SetPreviewColumn(int column);
    int PreviewColumn() const { return previewColumn_; }
    // Text colour of the preview; invalid: the palette's dark shade.
    void SetPreviewColor(const QColor& color);
    QColor PreviewColor() const { return previewColor_; }
    static constexpr int PreviewIndent = 2;

    void SetRowLines(RowLines lines);
    RowLines Lines() const { return lines_; }

    // Type-ahead looks in this column (-1: the view's first column).
    void SetFindColumn(int column) { findColumn_ = column; }
    int FindColumn() const { return findColumn_; }

    // Where a cell's own content is drawn: its row's upper line when the
    // record has a preview line.
    QRect CellRect(const QModelIndex& index) const;
    // A group row's expand arrow.
    QRect ArrowRect(const QModelIndex& index) const;
    int LineHeight() const;
    int PreviewHeight() const;
    QString PreviewText(const QModelIndex& index) const;

    void ToggleGroup(const QModelIndex& index);
    // Data rows below groups are indented in the first shown column.
    void UpdateTreePosition();

    void keyboardSearch(const QString& search) override;

signals:
    // A key the view received, before it handles it; set `handled` to keep
    // the view from handling it too.
    void KeyDown(QKeyEvent* event, bool& handled);
    // The context menu was asked for on a group row.
    void GroupRowMenuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;

private:
    friend class TGridCellDelegate;
    void DrawGroupRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    int FirstVisibleLeft(const QModelIndex& index) const;
    int LastVisibleColumn() const;
    // Data rows in the order shown, closed groups included.
    std::vector<QModelIndex> DataRowsInOrder() const;

    bool asking_ = false;
    int previewColumn_ = -1;
    QColor previewColor_;
    RowLines lines_ = RowLines::None;
    int findColumn_ = -1;
    QString searchText_;
    QElapsedTimer searchTimer_;
};

// Paints and sizes the cells of a TGridView: a record with a preview line
// has its cells (and their editors) in the upper line of its row.
class TGridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TGridCellDelegate(TGridView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    TGridView* View() const { return view_; }
    bool HasPreview(const QModelIndex& index) const;
    QStyleOptionViewItem UpperLine(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    TGridView* view_;
};
