#pragma once

#include <QAbstractItemDelegate>
#include <QDoubleSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <limits>

class QLineEdit;
class QToolButton;

// An editable grid of the product editors: Tab and Enter move from cell to
// cell over the shown columns, a new row starts in its first shown cell,
// and moving on from the last cell (Tab, Enter or Down on the last row)
// asks the form to append a row instead of wrapping round.
class TEditorGridView : public QTableView {
    Q_OBJECT

public:
    using QTableView::QTableView;

    // The first shown column; -1 when none is shown.
    int FirstVisibleColumn() const;
    // Makes the cell current (and the only selected row) and shows it.
    void FocusCell(int row, int column);
    // The first row's first shown cell, and the focus to the grid.
    void FocusFirstRecord();
    // Opens the cell's editor unless it is open already.
    void EditCell(const QModelIndex& index);
    // A cell's editor is open.
    bool IsEditing() const { return state() == EditingState; }

signals:
    // Queued: the user moved on past the last row.
    void AppendRequested();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    int NextVisibleColumn(int column, int step) const;
    void RequestAppend();
};

// A fixed pick list: a combo box whose items come from `items` each time
// an editor opens; typing only picks a listed item, and a pick is posted to
// the model at once.
class TPickListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using ItemsProvider = std::function<QStringList(const QModelIndex& index)>;
    TPickListDelegate(ItemsProvider items, QObject* parent);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    ItemsProvider items_;
};

// A floating-point spin box that may also be left empty. It shows its
// value with as many decimals as it has and no group separators, and reads
// only the locale's decimal point: "3,5" where the point is the decimal
// separator stays as typed and is never taken as 35.
class TOptionalDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    using QDoubleSpinBox::QDoubleSpinBox;
    bool IsEmpty() const;
    void SetEmpty();
    // The step of Page Up and Page Down; 0 keeps the spin box's own.
    void SetLargeStep(double step) { largeStep_ = step; }
    double LargeStep() const { return largeStep_; }
    // The text holds a separator the locale does not read as its decimal
    // point; such a text has no value.
    bool HasForeignSeparator() const;
    // The number as the box shows it in `locale`.
    static QString NumberText(double value, const QLocale& locale);

    QString textFromValue(double value) const override;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;
    // Enter and leaving the box would read an empty text as 0.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double largeStep_ = 0;
};

// Depth-like numbers: a spin box with the given steps, empty allowed. It
// takes as many decimals as a stored Double keeps. A text with a separator
// the locale does not use is refused: Enter and Tab leave the editor open
// on it, and closing the editor otherwise leaves the cell as it was.
class TOptionalNumberDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Decimals a depth may have: what a Double holds.
    static constexpr int Decimals = std::numeric_limits<double>::digits10;

    TOptionalNumberDelegate(double step, QObject* parent);
    TOptionalNumberDelegate(double step, double largeStep, QObject* parent);

    QString displayText(const QVariant& value, const QLocale& locale) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    double step_;
    double largeStep_ = 0;
};

// A cell whose text cannot be typed, with one ellipsis button that asks
// the form to choose the value.
class TEllipsisDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    // The open editor's parts, for the form and for tests.
    static QLineEdit* EditorText(QWidget* editor);
    static QToolButton* EditorButton(QWidget* editor);

signals:
    void ButtonClicked(const QModelIndex& index);
};

// A check box drawn in the middle of its cell; a click or Space toggles it.
class TCenteredCheckDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override { return nullptr; }

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};
