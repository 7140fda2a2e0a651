#pragma once

#include "ProductRow.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVariant>
#include <QVector>

class QLineEdit;
class QToolButton;

// How a row of the detail grid shows and edits its value.
enum class TDetailEditor {
    Text,       // one line of text
    UpperText,  // one line, letters turned to upper case as typed
    Memo,       // one line of text, no line breaks
    LongMemo,   // several lines with a scroll bar
    PopupMemo,  // several lines, in a taller editor
    Hyperlink,  // a web address
    Buttons,    // read-only text with buttons beside it
    Popup,      // read-only text with a drop-down button
    Check,      // a check box
    DateTime,   // a date and time, never edited
    Currency,   // an amount of money (a contract currency's raw value)
};

struct TDetailRowSpec {
    ProductRow Row;
    const char* Name;
    const char* Caption;
    TDetailEditor Editor;
    int Buttons = 0;   // Buttons rows: how many
    int MaxLength = 0; // text rows: 0 for no limit
};

// The rows of the detail grid: category rows holding the value rows. One
// record; the value of a row is a QVariant of the row's type: QString for
// the text rows, bool for check boxes, QDateTime for dates and qint64 (the
// raw fixed-point value) for amounts.
class TDetailGridModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { CaptionColumn, ValueColumn, ColumnCount };
    static constexpr int RowNameRole = Qt::UserRole + 1;

    explicit TDetailGridModel(QObject* parent = nullptr);

    static const QVector<TDetailRowSpec>& RowSpecs();
    static const TDetailRowSpec* Spec(const QString& row);
    // The row's name, which the grid's own calls and signals take.
    static QString RowName(ProductRow row);

    bool HasRecord() const { return hasRecord_; }
    void SetHasRecord(bool hasRecord);
    QVariant Value(const QString& row) const { return values_.value(row); }
    // Written by the program: not an edit.
    void SetValue(const QString& row, const QVariant& value);
    bool ButtonEnabled(const QString& row, int button) const;
    void SetButtonEnabled(const QString& row, int button, bool enabled);
    // What is wrong with the row's value, shown on the row (red, with the
    // text as its tip); empty clears it.
    QString RowError(const QString& row) const { return errors_.value(row); }
    void SetRowError(const QString& row, const QString& error);

    QModelIndex RowIndex(const QString& row, int column = ValueColumn) const;
    QString RowName(const QModelIndex& index) const;
    // The value as the grid shows it.
    QString DisplayText(const QString& row) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The user posted a new value for the row.
    void ValueEdited(const QString& row);

private:
    struct Category {
        QString Caption;
        QVector<int> Rows; // indexes into RowSpecs
    };
    QVector<Category> categories_;
    QHash<QString, QVariant> values_;
    QHash<QString, QVector<bool>> buttons_;
    QHash<QString, QString> errors_;
    bool hasRecord_ = false;
};

// The editors of the value column.
class TDetailGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TDetailGridDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void ButtonClicked(const QString& row, int button);
    void PopupRequested(const QString& row);
    void TabPressed(const QString& row, bool next);

private:
    void EndEditOnRequest(QWidget* memo) const;
};

// Read-only text with buttons; the editor of the Buttons and Popup rows.
class TDetailButtonEdit : public QWidget {
    Q_OBJECT

public:
    TDetailButtonEdit(int buttons, bool dropDown, QWidget* parent = nullptr);
    QLineEdit* Edit() const { return edit_; }
    QToolButton* Button(int index) const { return buttons_.value(index); }
    int ButtonCount() const { return int(buttons_.size()); }

signals:
    void Clicked(int button);
    // Tab (next) or Shift+Tab in the editor: the grid goes on by rows.
    void TabPressed(bool next);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    QLineEdit* edit_;
    QVector<QToolButton*> buttons_;
};

// The product's details as a vertical grid: captions on the left, values
// on the right, grouped by category rows. Buttons and drop-downs of the
// rows are always shown; Enter and Tab go on to the next row.
class TDetailGrid : public QTreeView {
    Q_OBJECT

public:
    explicit TDetailGrid(QWidget* parent = nullptr);

    TDetailGridModel* GridModel() const { return model_; }
    bool HasRecord() const { return model_->HasRecord(); }
    void SetHasRecord(bool hasRecord);
    QVariant Value(const QString& row) const { return model_->Value(row); }
    QString Text(const QString& row) const { return model_->Value(row).toString(); }
    void SetValue(const QString& row, const QVariant& value) { model_->SetValue(row, value); }
    // Posts a value as the user's editor does: the row's edit follows.
    void EditValue(const QString& row, const QVariant& value);
    bool ButtonEnabled(const QString& row, int button) const { return model_->ButtonEnabled(row, button); }
    void SetButtonEnabled(const QString& row, int button, bool enabled)
    {
        model_->SetButtonEnabled(row, button, enabled);
    }
    QString RowError(const QString& row) const { return model_->RowError(row); }
    void SetRowError(const QString& row, const QString& error) { model_->SetRowError(row, error); }
    // Pressing a row's button, as a click does.
    void ClickButton(const QString& row, int button);

    // Holds the painting back while several rows change.
    void BeginUpdate();
    void EndUpdate();

    // Focuses the row's value, scrolled into view, and opens its editor.
    void FocusRow(const QString& row, bool openEditor);
    // The row whose value has the focus; empty when none.
    QString FocusedRow() const;
    // The editor open on the row; null when none.
    QWidget* RowEditor(const QString& row) const;
    // Posts the value of the open editor, if any.
    void PostEditor();
    void SetRowHeaderWidth(int width);

signals:
    void ValueEdited(const QString& row);
    void ButtonClicked(const QString& row, int button);
    void PopupRequested(const QString& row);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void TabFromRow(const QString& row, bool next);
    void OpenPersistentEditors();
    void ClosePersistentEditors();

    TDetailGridModel* model_;
    TDetailGridDelegate* delegate_;
    int updates_ = 0;
};
