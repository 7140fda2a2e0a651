/*
 * Gives the editors' grids their keyboard movement and their cell editors. The view turns Tab,
 * Return and Down into steps over the visible columns and asks for a new record when a step would
 * leave the last row. The delegates carry values between model and editor: a pick list, a number
 * that may be empty, a text with a button, and a centred check box. The number delegate and its
 * spin box work as a pair: the box keeps text with a doubtful separator on show, and the delegate
 * refuses to store it or to leave the cell with it.
 */
#include "EditorGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

// ---- TEditorGridView

int TEditorGridView::FirstVisibleColumn() const
{
    // Gives -1 when all columns are hidden, which FocusCell then ignores.
    return NextVisibleColumn(-1, 1);
}

// `step` is 1 or -1, and the result is a logical column, or -1 past either end. A negative
// `column` starts outside the grid: with four columns and step -1 the walk begins at visual
// position 4 and tries 3 first.
int TEditorGridView::NextVisibleColumn(int column, int step) const
{
    const QHeaderView* header = horizontalHeader();
    if (!model())
        return -1;
    const int count = model()->columnCount(rootIndex());
    // Visual order, so that moved columns are walked as shown.
    int visual = column < 0 ? (step > 0 ? -1 : count) : header->visualIndex(column);
    for (visual += step; visual >= 0 && visual < count; visual += step) {
        const int logical = header->logicalIndex(visual);
        if (!isColumnHidden(logical))
            return logical;
    }
    return -1;
}

// Selects the whole row along with the cell. A row or column out of reach, such as the -1 for no
// visible column, changes nothing.
void TEditorGridView::FocusCell(int row, int column)
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()) || column < 0)
        return;
    const QModelIndex index = model()->index(row, column, rootIndex());
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

// The grid takes the keyboard focus even when it has no records.
void TEditorGridView::FocusFirstRecord()
{
    if (model() && model()->rowCount(rootIndex()) > 0)
        FocusCell(0, FirstVisibleColumn());
    setFocus();
}

void TEditorGridView::EditCell(const QModelIndex& index)
{
    // The editor already open on the cell stays as it is.
    if (IsEditing() && currentIndex() == index)
        return;
    edit(index);
}

void TEditorGridView::RequestAppend()
{
    // Not from inside the view's own key or editor handling.
    QMetaObject::invokeMethod(this, &TEditorGridView::AppendRequested, Qt::QueuedConnection);
}

// Returns the cell to go to; the caller makes it current. With three rows and columns 0 to 2
// shown, MoveNext goes from row 1, column 2 to row 2, column 0. From the last cell it stays put
// and asks for a new record.
QModelIndex TEditorGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if (!model() || !current.isValid())
        return QTableView::moveCursor(cursorAction, modifiers);
    const int rows = model()->rowCount(rootIndex());
    switch (cursorAction) {
    case MoveNext: {
        const int next = NextVisibleColumn(current.column(), 1);
        if (next >= 0)
            return model()->index(current.row(), next, rootIndex());
        if (current.row() + 1 < rows)
            return model()->index(current.row() + 1, FirstVisibleColumn(), rootIndex());
        RequestAppend();
        return current;
    }
    case MovePrevious: {
        const int previous = NextVisibleColumn(current.column(), -1);
        if (previous >= 0)
            return model()->index(current.row(), previous, rootIndex());
        // Starting from -1 with step -1 gives the last visible column, so going back enters the
        // row above at its end.
        if (current.row() > 0)
            return model()->index(current.row() - 1, NextVisibleColumn(-1, -1), rootIndex());
        return current;
    }
    // Down on the last row asks for a record too; on other rows the table's own movement applies.
    case MoveDown:
        if (current.row() + 1 >= rows) {
            RequestAppend();
            return current;
        }
        break;
    default:
        break;
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

// Return outside an editor acts as a step to the next cell. With a modifier held, or while an
// editor is open, the key goes to the base class.
void TEditorGridView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState &&
        event->modifiers() == Qt::NoModifier && currentIndex().isValid()) {
        const QModelIndex next = moveCursor(MoveNext, event->modifiers());
        // The same cell comes back at the end of the grid, where only the new record has been
        // asked for.
        if (next != currentIndex())
            selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // An accepted key does not travel on to the parent, where a dialog would press its default
        // button.
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TEditorGridView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter in an editor (the delegate asks to submit) posts the value and
    // goes on to the next cell; the view's own closing on a row change
    // asks the same, and must not move on.
    if (hint == QAbstractItemDelegate::SubmitModelCache && qobject_cast<QAbstractItemDelegate*>(sender())) {
        // Closed without a hint, so that the base class does no moving of its own. The step is
        // made here and opens no editor in the next cell. Other hints, such as those from Tab, go
        // to the base class, which moves through moveCursor above.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        const QModelIndex next = moveCursor(MoveNext, Qt::NoModifier);
        if (next.isValid() && next != currentIndex())
            selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return;
    }
    QTableView::closeEditor(editor, hint);
}

// ---- TPickListDelegate

TPickListDelegate::TPickListDelegate(ItemsProvider items, QObject* parent)
    : QStyledItemDelegate(parent), items_(std::move(items))
{
}

// The items are asked for anew each time an editor opens, so they can depend on the cell.
// `activated` comes only from a choice by the user, so filling the box commits nothing, while a
// pick is stored at once without leaving the cell.
QWidget* TPickListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* combo = new QComboBox(parent);
    combo->setEditable(false);
    combo->setFrame(false);
    combo->addItems(items_ ? items_(index) : QStringList());
    connect(combo, &QComboBox::activated, this, [this, combo] {
        emit const_cast<TPickListDelegate*>(this)->commitData(combo);
    });
    return combo;
}

void TPickListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    const QSignalBlocker quiet(combo);
    // The match ignores case, so a stored "red" selects "Red". An empty or unlisted text selects
    // nothing, and setModelData then leaves the cell alone.
    combo->setCurrentIndex(text.isEmpty() ? -1 : combo->findText(text, Qt::MatchFixedString));
}

void TPickListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* combo = static_cast<QComboBox*>(editor);
    // Nothing picked leaves the cell as it was.
    if (combo->currentIndex() < 0)
        return;
    // Picking the same text again does not touch the model, so no change is reported.
    if (combo->currentText() != index.data(Qt::EditRole).toString())
        model->setData(index, combo->currentText(), Qt::EditRole);
}

// ---- TOptionalDoubleSpinBox

bool TOptionalDoubleSpinBox::IsEmpty() const
{
    // Looks at the text, not at value(), which is always a number and cannot say "empty".
    return cleanText().trimmed().isEmpty();
}

void TOptionalDoubleSpinBox::SetEmpty()
{
    // clear() also tells the box not to read its empty text as a number.
    clear();
}

void TOptionalDoubleSpinBox::keyPressEvent(QKeyEvent* event)
{
    // Without a large step the page keys keep their usual meaning. setValue clamps to the range:
    // with a minimum of 0 and a large step of 10, Page Down from 3 gives 0.
    if (largeStep_ > 0 && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        // An empty box steps from 0.
        const double from = IsEmpty() ? 0.0 : value();
        setValue(from + (event->key() == Qt::Key_PageUp ? largeStep_ : -largeStep_));
        selectAll();
        event->accept();
        return;
    }
    // Done before the base class handles the key, which is when it would read the text as a
    // number. focusOutEvent keeps the same order.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && IsEmpty())
        SetEmpty();
    QDoubleSpinBox::keyPressEvent(event);
}

void TOptionalDoubleSpinBox::focusOutEvent(QFocusEvent* event)
{
    if (IsEmpty())
        SetEmpty();
    QDoubleSpinBox::focusOutEvent(event);
}

namespace {

// A point, a comma or the locale's group separator that is not the
// locale's decimal point: Qt would drop it as a group separator.
bool isForeignSeparator(QChar c, const QLocale& locale)
{
    // The locale's decimal point is ruled out first, since it may itself be the comma. In a German
    // locale "," passes and "." is foreign; in an English one it is the other way round.
    const QString decimal = locale.decimalPoint();
    if (decimal.size() == 1 && c == decimal[0])
        return false;
    const QString group = locale.groupSeparator();
    return c == QLatin1Char('.') || c == QLatin1Char(',') || (group.size() == 1 && c == group[0]);
}

bool hasForeignSeparator(const QString& text, const QLocale& locale)
{
    return std::any_of(text.begin(), text.end(), [&](QChar c) { return isForeignSeparator(c, locale); });
}

} // namespace

bool TOptionalDoubleSpinBox::HasForeignSeparator() const
{
    return hasForeignSeparator(text(), locale());
}

// Group separators are left out because validate would not accept them: in an English locale
// 1234.5 becomes "1234.5", not "1,234.5". The shortest form that reads back as the same number is
// used.
QString TOptionalDoubleSpinBox::NumberText(double value, const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', QLocale::FloatingPointShortest);
}

QString TOptionalDoubleSpinBox::textFromValue(double value) const
{
    // Its own decimals would show 2.5 as 2.500000000000000.
    return NumberText(value, locale());
}

// Empty text is acceptable, which is what allows a cell without a number. In an English locale
// "3,5" is Intermediate: it may stay in the box but is not a finished value. "3,5x" is Invalid, so
// the x cannot be typed.
QValidator::State TOptionalDoubleSpinBox::validate(QString& text, int& pos) const
{
    if (text.trimmed().isEmpty())
        return QValidator::Acceptable;
    if (hasForeignSeparator(text, locale())) {
        // Kept as typed, so that the user sees it, but never read.
        const bool numberLike = std::all_of(text.begin(), text.end(), [&](QChar c) {
            return c.isDigit() || c.isSpace() || isForeignSeparator(c, locale()) || locale().decimalPoint().contains(c);
        });
        return numberLike ? QValidator::Intermediate : QValidator::Invalid;
    }
    return QDoubleSpinBox::validate(text, pos);
}

void TOptionalDoubleSpinBox::fixup(QString& input) const
{
    // The spin box's own fixup drops group separators, which turns "3,5"
    // into 35.
    if (!input.trimmed().isEmpty() && !hasForeignSeparator(input, locale()))
        QDoubleSpinBox::fixup(input);
}

// ---- TOptionalNumberDelegate

TOptionalNumberDelegate::TOptionalNumberDelegate(double step, QObject* parent) : QStyledItemDelegate(parent), step_(step)
{
}

TOptionalNumberDelegate::TOptionalNumberDelegate(double step, double largeStep, QObject* parent)
    : QStyledItemDelegate(parent), step_(step), largeStep_(largeStep)
{
}

// A missing value shows as an empty cell, which keeps it apart from a stored 0.
QString TOptionalNumberDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    if (!value.isValid() || value.isNull())
        return QString();
    // As the editor shows it, so that what is shown can be typed.
    return TOptionalDoubleSpinBox::NumberText(value.toDouble(), locale);
}

QWidget* TOptionalNumberDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* spin = new TOptionalDoubleSpinBox(parent);
    spin->setFrame(false);
    spin->setDecimals(Decimals);
    // The limits for typed numbers; setEditorData widens them when the stored value lies outside.
    spin->setRange(0, 9999.99);
    spin->setSingleStep(step_);
    spin->SetLargeStep(largeStep_);
    spin->setAccelerated(true);
    spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    return spin;
}

void TOptionalNumberDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* spin = static_cast<TOptionalDoubleSpinBox*>(editor);
    const QVariant value = index.data(Qt::EditRole);
    if (!value.isValid() || value.isNull()) {
        spin->SetEmpty();
        return;
    }
    // A stored value passes through the cell as it is: the box would round
    // it to its decimals and clamp it to its range.
    const double number = value.toDouble();
    // QString::number writes a point in any locale, so the search for "." below holds. For
    // 12000.125 the text has 9 characters with the point at position 5, so the box gets at least 9
    // - 5 - 1 = 3 decimals.
    const QString shortest = QString::number(number, 'f', QLocale::FloatingPointShortest);
    const qsizetype point = shortest.indexOf(QLatin1Char('.'));
    if (point >= 0)
        spin->setDecimals(std::max(spin->decimals(), int(shortest.size() - point - 1)));
    // The decimals have to be raised before this, because the box rounds its limits and its value
    // to them. For 12000.125 the maximum grows from 9999.99 to that number.
    spin->setRange(std::min(spin->minimum(), number), std::max(spin->maximum(), number));
    spin->setValue(number);
}

// Three outcomes: an empty box stores a null value, a foreign separator stores nothing, and other
// text is stored as a number. The order matters, since interpretText must not see the first two.
void TOptionalNumberDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* spin = static_cast<TOptionalDoubleSpinBox*>(editor);
    // Interpreting an empty text would make it 0.
    if (spin->IsEmpty()) {
        model->setData(index, QVariant(), Qt::EditRole);
        return;
    }
    // Refused: the cell keeps what it had.
    if (spin->HasForeignSeparator())
        return;
    spin->interpretText();
    model->setData(index, spin->value(), Qt::EditRole);
}

// The view installs the delegate as event filter on its editor, so these keys arrive here before
// the spin box gets them. The base class would commit and close on them. Escape is not held back,
// so the user can still give the text up.
bool TOptionalNumberDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool leaves = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                            key == Qt::Key_Backtab;
        auto* spin = qobject_cast<TOptionalDoubleSpinBox*>(object);
        // The text stays for the user to mend; nothing is taken from it,
        // and the key goes no further (Enter would press the dialog's
        // default button).
        if (leaves && spin && spin->HasForeignSeparator()) {
            event->accept();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// ---- TEllipsisDelegate

QWidget* TEllipsisDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    auto* editor = new QWidget(parent);
    editor->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* text = new QLineEdit(editor);
    text->setObjectName(QStringLiteral("EllipsisText"));
    text->setReadOnly(true);
    text->setFrame(false);
    auto* button = new QToolButton(editor);
    button->setObjectName(QStringLiteral("EllipsisButton"));
    button->setText(QStringLiteral("..."));
    // A click on the button leaves the focus in the text, so the editor is not taken as left.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    layout->addWidget(text, 1);
    layout->addWidget(button);
    editor->setFocusProxy(text);
    // Rows may come or go while the editor is open. The persistent index follows its cell, and
    // turns invalid when the cell is removed, in which case a click does nothing.
    const QPersistentModelIndex cell(index);
    connect(button, &QToolButton::clicked, this, [this, cell] {
        if (cell.isValid())
            emit const_cast<TEllipsisDelegate*>(this)->ButtonClicked(cell);
    });
    return editor;
}

// Shows the display text, not the edit value, so the editor reads the same as the cell.
void TEllipsisDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (QLineEdit* text = EditorText(editor))
        text->setText(index.data(Qt::DisplayRole).toString());
}

void TEllipsisDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const
{
    // The text is never typed: the chosen value is written by the form.
}

// Finds the part by the object name given in createEditor, so the two names must stay equal. Null
// for a null editor or one of another kind.
QLineEdit* TEllipsisDelegate::EditorText(QWidget* editor)
{
    return editor ? editor->findChild<QLineEdit*>(QStringLiteral("EllipsisText")) : nullptr;
}

QToolButton* TEllipsisDelegate::EditorButton(QWidget* editor)
{
    return editor ? editor->findChild<QToolButton*>(QStringLiteral("EllipsisButton")) : nullptr;
}

// ---- TCenteredCheckDelegate

namespace {

// Shared by paint and editorEvent, so that the area that reacts is the one drawn. A 13 by 13 box
// in a 60 by 20 cell at the origin lands at x = 30 - 6 = 24 and y = 10 - 6 = 4.
QRect checkRect(const QStyleOptionViewItem& option, const QWidget* widget)
{
    QStyleOptionButton button;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect box = style->subElementRect(QStyle::SE_CheckBoxIndicator, &button, widget);
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, box.size(), option.rect);
}

} // namespace

void TCenteredCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The item is drawn first without its own indicator and text, leaving the background and
    // selection; otherwise a second box would appear at the usual place.
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    QStyleOptionButton box;
    box.rect = checkRect(option, widget);
    box.state = QStyle::State_Enabled;
    box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
}

// Toggles on the release of the left button over the box, or on Space or Select. True means the
// event was used up here; false leaves it to the view, so a click beside the box still selects the
// cell.
bool TCenteredCheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !checkRect(option, option.widget).contains(mouse->position().toPoint()))
            return false;
    } else if (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Swallowed over the box, so that a double click toggles twice, not edits.
        return checkRect(option, option.widget).contains(mouse->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
    } else {
        return false;
    }
    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // A partly checked cell counts as not checked and becomes checked. The model's answer is
    // passed on, so a refused change reports the event as not handled.
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}
