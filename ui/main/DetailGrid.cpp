/*
 * Shows and edits the fields of one product as a two-column tree, with categories on top and named
 * rows below them. Two static tables define the rows; the model builds its tree from them and
 * keeps values, errors and button states by row name. The delegate makes the editors, fills them
 * from Qt::EditRole and posts changes through setData, whose ValueEdited signal the grid passes
 * on. Rows with buttons or a popup keep their editors open while there is a record: SetHasRecord
 * closes them before the model resets, and the reset handler opens them again.
 */
#include "DetailGrid.h"

#include "util/StorableText.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// The open, browse and clear buttons' icons of the style in use, kept by
// the style (they go with it). Each product shown makes its row editors
// anew, and the style reads an icon's image file on every request.
struct ButtonIcons : QObject {
    using QObject::QObject;
    QIcon icons[3];
};

// The holder is a child of the style, so it is deleted with it and the QPointer turns null. A
// different style fails the parent test and gets a holder of its own. A button number outside 0 to
// 2 is clamped to the nearest icon.
QIcon buttonIcon(QStyle& style, int button)
{
    static QPointer<ButtonIcons> kept;
    if (!kept || kept->parent() != &style) {
        kept = new ButtonIcons(&style);
        kept->icons[0] = style.standardIcon(QStyle::SP_DialogOpenButton);
        kept->icons[1] = style.standardIcon(QStyle::SP_DirOpenIcon);
        kept->icons[2] = style.standardIcon(QStyle::SP_DialogDiscardButton);
    }
    return kept->icons[std::clamp(button, 0, 2)];
}

// Row heights in pixels. They are minimums: sizeHint keeps a larger height that the style asks
// for.
constexpr int RowHeight = 22;
constexpr int LargeDescriptionHeight = 67;
// Amounts are stored as whole ten-thousandths: 125000 stands for 12.50. Display, editor and
// posting all convert with this factor, and the four decimals of the editor match it.
constexpr double CurrencyScale = 10000.0;

struct CategorySpec {
    const char* Caption;
    QVector<const char*> Rows;
};

// The order here is the order on screen, for the categories and for the rows in them. The names
// must match those in RowSpecs: the model's constructor passes over a name it does not find there,
// and a row listed only in RowSpecs gets no index.
const QVector<CategorySpec>& categorySpecs()
{
    static const QVector<CategorySpec> specs = {
        {"Standard",
         {"CategoryRow", "PartNumberRow", "DescriptionRow", "StartYearRow", "EndYearRow", "ProductUrlRow",
          "ProductSpecsRow", "LargeDescriptionRow"}},
        {"Advanced",
         {"UniversalRow", "UPCRow", "ImageRow", "InstructionsRow", "SizesRow", "ValuesRow", "WiresRow", "NotesRow"}},
        {"History", {"CreateDateRow", "UpdateDateRow"}},
        {"Visibility", {"VehicleGuidesRow", "FitGuidesRow", "OrderFormsRow", "ActiveRow"}},
        {"Pricing", {"MSRPPriceRow", "MAPPriceRow", "StorePriceRow", "OnlinePriceRow", "SpecialPriceRow"}},
    };
    return specs;
}

// These editors are opened for every such row at once and stay open, so that their buttons can be
// clicked without first starting an edit. PostEditor passes over them.
bool isPersistent(TDetailEditor editor)
{
    return editor == TDetailEditor::Buttons || editor == TDetailEditor::Popup;
}

// The memo editors of the grid. Tab and Shift+Tab end the edit and go to
// the next or previous row, as in the other rows: left to the text edit,
// Tab would type a tab or hand the focus out of the grid.
class TGridMemo : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    // Set by the delegate's EndEditOnRequest. While it is empty, the keys handled below go to the
    // text edit as usual.
    std::function<void(QAbstractItemDelegate::EndEditHint)> Ended;

protected:
    // The base delegate leaves Tab, Backtab, Enter and Return to a plain text edit, so the memo
    // has to end its edit itself. With Ctrl or Alt held the key is not taken here.
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (plain && Ended && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
            // Shift+Tab may arrive as Key_Backtab or as Key_Tab with the Shift modifier; both go
            // back.
            const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
            Ended(back ? QAbstractItemDelegate::EditPreviousItem : QAbstractItemDelegate::EditNextItem);
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    bool focusNextPrevChild(bool) override { return false; } // Tab reaches keyPressEvent
};

// The Description row's editor: a memo, so that its spelling is checked as
// in the other memos, that holds one line: Enter ends the edit and pasted
// line breaks become spaces.
class TOneLineMemo : public TGridMemo {
public:
    explicit TOneLineMemo(QWidget* parent) : TGridMemo(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        document()->setDocumentMargin(2);
    }

protected:
    // Enter is caught before the base class sees it, with or without modifiers, since the text
    // edit would insert a line break. Tab goes on to TGridMemo.
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Ended) {
            Ended(QAbstractItemDelegate::EditNextItem);
            return;
        }
        TGridMemo::keyPressEvent(event);
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        QString text = source->text();
        // The pair is replaced before the single characters, so that a "\r\n" becomes one space
        // and not two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        insertPlainText(text);
    }
};

} // namespace

// ---- Model

const QVector<TDetailRowSpec>& TDetailGridModel::RowSpecs()
{
    using E = TDetailEditor;
    // Each entry gives the row, its name, caption and editor, then the number of buttons and the
    // length limit, where 0 means no limit. The vector is static and constant, so the pointers
    // that Spec returns stay valid and the model can refer to a row by its position here.
    static const QVector<TDetailRowSpec> rows = {
        {ProductRow::Category, "CategoryRow", "Category", E::Popup, 1},
        {ProductRow::PartNumber, "PartNumberRow", "Part Number", E::UpperText},
        {ProductRow::Description, "DescriptionRow", "Description", E::Memo},
        {ProductRow::StartYear, "StartYearRow", "Start Year", E::Text},
        {ProductRow::EndYear, "EndYearRow", "End Year", E::Text},
        {ProductRow::ProductUrl, "ProductUrlRow", "Website", E::Hyperlink},
        {ProductRow::ProductSpecs, "ProductSpecsRow", "Specifications", E::Buttons, 1},
        {ProductRow::LargeDescription, "LargeDescriptionRow", "Large Description", E::LongMemo, 0, 2000},
        {ProductRow::Universal, "UniversalRow", "Universal", E::Check},
        {ProductRow::UPC, "UPCRow", "UPC", E::Text},
        {ProductRow::Image, "ImageRow", "Product Image", E::Buttons, 3},
        {ProductRow::Instructions, "InstructionsRow", "Installation Instructions", E::Buttons, 3},
        {ProductRow::Sizes, "SizesRow", "Product Sizes", E::Buttons, 1},
        {ProductRow::Values, "ValuesRow", "Attribute Values", E::Buttons, 1},
        {ProductRow::Wires, "WiresRow", "Product Wires", E::Buttons, 1},
        {ProductRow::Notes, "NotesRow", "Application Notes", E::PopupMemo, 0, 750},
        {ProductRow::CreateDate, "CreateDateRow", "Created", E::DateTime},
        {ProductRow::UpdateDate, "UpdateDateRow", "Updated", E::DateTime},
        {ProductRow::VehicleGuides, "VehicleGuidesRow", "Show in Vehicle Guides", E::Check},
        {ProductRow::FitGuides, "FitGuidesRow", "Show in Fit Guides", E::Check},
        {ProductRow::OrderForms, "OrderFormsRow", "Show on Order Forms", E::Check},
        {ProductRow::Active, "ActiveRow", "Active", E::Check},
        {ProductRow::MSRPPrice, "MSRPPriceRow", "MSRP", E::Currency},
        {ProductRow::MAPPrice, "MAPPriceRow", "MAP", E::Currency},
        {ProductRow::StorePrice, "StorePriceRow", "Store", E::Currency},
        {ProductRow::OnlinePrice, "OnlinePriceRow", "Online", E::Currency},
        {ProductRow::SpecialPrice, "SpecialPriceRow", "Special", E::Currency},
    };
    return rows;
}

QString TDetailGridModel::RowName(ProductRow row)
{
    for (const TDetailRowSpec& spec : RowSpecs())
        if (spec.Row == row)
            return QString::fromLatin1(spec.Name);
    return {};
}

// Null for a name that is not in the table, which includes the empty name that category rows give.
// Callers that use the result unchecked rely on a row name taken from the table.
const TDetailRowSpec* TDetailGridModel::Spec(const QString& row)
{
    for (const TDetailRowSpec& spec : RowSpecs())
        if (row == QLatin1String(spec.Name))
            return &spec;
    return nullptr;
}

// Resolves the names of each category to positions in RowSpecs once; index, parent and RowIndex
// then work on these lists, which do not change afterwards. Every button starts out enabled.
TDetailGridModel::TDetailGridModel(QObject* parent) : QAbstractItemModel(parent)
{
    const QVector<TDetailRowSpec>& rows = RowSpecs();
    for (const CategorySpec& spec : categorySpecs()) {
        Category category;
        category.Caption = QString::fromLatin1(spec.Caption);
        for (const char* name : spec.Rows) {
            for (int i = 0; i < rows.size(); ++i)
                if (qstrcmp(rows[i].Name, name) == 0)
                    category.Rows.append(i);
        }
        categories_.append(category);
    }
    for (const TDetailRowSpec& spec : rows)
        if (spec.Buttons > 0)
            buttons_.insert(QString::fromLatin1(spec.Name), QVector<bool>(spec.Buttons, true));
}

// A reset is used because the change affects the text, check boxes and flags of all value rows at
// once. Losing the record drops values and errors, but the button states stay as they were last
// set. The same state again does nothing, so no editors are closed or rebuilt for it.
void TDetailGridModel::SetHasRecord(bool hasRecord)
{
    if (hasRecord_ == hasRecord)
        return;
    beginResetModel();
    hasRecord_ = hasRecord;
    if (!hasRecord) {
        values_.clear();
        errors_.clear();
    }
    endResetModel();
}

// An empty error clears the row's entry. The change is announced for both columns, because the
// caption turns red and shows the tooltip too.
void TDetailGridModel::SetRowError(const QString& row, const QString& error)
{
    if (errors_.value(row) == error)
        return;
    if (error.isEmpty())
        errors_.remove(row);
    else
        errors_.insert(row, error);
    const QModelIndex caption = RowIndex(row, CaptionColumn);
    if (caption.isValid())
        emit dataChanged(caption, RowIndex(row, ValueColumn));
}

// Stores a value without emitting ValueEdited, so filling the grid does not count as an edit by
// the user. The dataChanged signal for the single cell also makes the view refill an editor open
// on it.
void TDetailGridModel::SetValue(const QString& row, const QVariant& value)
{
    values_.insert(row, value);
    const QModelIndex index = RowIndex(row);
    if (index.isValid())
        emit dataChanged(index, index);
}

bool TDetailGridModel::ButtonEnabled(const QString& row, int button) const
{
    const QVector<bool> states = buttons_.value(row);
    return button >= 0 && button < states.size() && states[button];
}

// The announced change reaches an open editor through setEditorData, which is where the button
// itself is enabled or disabled. An unknown row or button number is ignored.
void TDetailGridModel::SetButtonEnabled(const QString& row, int button, bool enabled)
{
    auto found = buttons_.find(row);
    if (found == buttons_.end() || button < 0 || button >= found->size())
        return;
    (*found)[button] = enabled;
    const QModelIndex index = RowIndex(row);
    if (index.isValid())
        emit dataChanged(index, index);
}

// An index carries its level in the internal id: 0 for a category row, and the category's position
// plus one for a value row. ImageRow is third in the second category, so it gets row 2 and id 2,
// and parent() turns that id back into category row 1.
QModelIndex TDetailGridModel::RowIndex(const QString& row, int column) const
{
    const QVector<TDetailRowSpec>& rows = RowSpecs();
    for (int c = 0; c < categories_.size(); ++c) {
        const QVector<int>& members = categories_[c].Rows;
        for (int r = 0; r < members.size(); ++r)
            if (row == QLatin1String(rows[members[r]].Name))
                return createIndex(r, column, quintptr(c + 1));
    }
    return {};
}

QString TDetailGridModel::RowName(const QModelIndex& index) const
{
    if (!index.isValid() || index.internalId() == 0)
        return {};
    const int c = int(index.internalId()) - 1;
    return QString::fromLatin1(RowSpecs()[categories_[c].Rows[index.row()]].Name);
}

// Blank without a record, for check rows, which show only their box, and for a date that is not
// valid. Amounts are shown with two decimals though four are stored: 123456 reads 12.35 in an
// English locale. A missing amount counts as 0.
QString TDetailGridModel::DisplayText(const QString& row) const
{
    const TDetailRowSpec* spec = Spec(row);
    if (!spec || !hasRecord_)
        return {};
    const QVariant value = values_.value(row);
    switch (spec->Editor) {
    case TDetailEditor::Check:
        return {};
    case TDetailEditor::DateTime: {
        const QDateTime time = value.toDateTime();
        return time.isValid() ? QLocale().toString(time, QLocale::ShortFormat) : QString();
    }
    case TDetailEditor::Currency:
        return QLocale().toString(double(value.toLongLong()) / CurrencyScale, 'f', 2);
    default:
        return value.toString();
    }
}

QModelIndex TDetailGridModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= ColumnCount || row < 0)
        return {};
    if (!parent.isValid())
        return row < categories_.size() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    // A parent with an id other than 0 is a value row, and those have no children.
    if (parent.internalId() != 0)
        return {};
    if (row >= categories_[parent.row()].Rows.size())
        return {};
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex TDetailGridModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(int(child.internalId()) - 1, 0, quintptr(0));
}

int TDetailGridModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(categories_.size());
    // Only the first column of a category has children, as is usual for tree models.
    if (parent.internalId() == 0 && parent.column() == 0)
        return int(categories_[parent.row()].Rows.size());
    return 0;
}

int TDetailGridModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QVariant TDetailGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == 0) {
        if (index.column() == CaptionColumn && role == Qt::DisplayRole)
            return categories_[index.row()].Caption;
        if (role == Qt::FontRole) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    }
    const QString row = RowName(index);
    // Answered before the column is looked at, so the caption cell gives its row name as well. The
    // delegate depends on this, since it serves both columns.
    if (role == RowNameRole)
        return row;
    // An error replaces only the tooltip and the text colour; the other roles go on below, so the
    // value stays readable and editable.
    if (const QString error = errors_.value(row); !error.isEmpty()) {
        if (role == Qt::ToolTipRole)
            return error;
        if (role == Qt::ForegroundRole)
            return QColor(Qt::red);
    }
    if (index.column() == CaptionColumn)
        return role == Qt::DisplayRole ? QVariant(QString::fromLatin1(Spec(row)->Caption)) : QVariant();
    const TDetailRowSpec* spec = Spec(row);
    switch (role) {
    case Qt::DisplayRole:
        return DisplayText(row);
    case Qt::EditRole:
        return values_.value(row);
    case Qt::CheckStateRole:
        if (spec->Editor == TDetailEditor::Check && hasRecord_)
            return values_.value(row).toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    default:
        return {};
    }
}

// The way in for edits, from the delegate, from a click on a check box and from EditValue. It
// stores the value, announces the cell and then emits ValueEdited, so a listener already finds the
// new value in the model. It does not compare with the old value; setModelData does that for the
// editors.
bool TDetailGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!hasRecord_ || !index.isValid() || index.internalId() == 0 || index.column() != ValueColumn)
        return false;
    const QString row = RowName(index);
    const TDetailRowSpec* spec = Spec(row);
    QVariant stored = value;
    if (spec->Editor == TDetailEditor::Check) {
        // The view sends a Qt::CheckState as a number, which becomes a plain bool here. A partly
        // checked state counts as unchecked.
        if (role == Qt::CheckStateRole)
            stored = value.toInt() == Qt::Checked;
        else if (role == Qt::EditRole)
            stored = value.toBool();
        else
            return false;
    } else if (role != Qt::EditRole) {
        return false;
    }
    values_.insert(row, stored);
    emit dataChanged(index, index);
    emit ValueEdited(row);
    return true;
}

// Without a record the value rows can be selected but not changed. Dates are never editable, and
// check rows are changed through their box instead of an editor.
Qt::ItemFlags TDetailGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (index.internalId() == 0 || index.column() == CaptionColumn)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!hasRecord_)
        return flags;
    switch (Spec(RowName(index))->Editor) {
    case TDetailEditor::Check:
        return flags | Qt::ItemIsUserCheckable;
    case TDetailEditor::DateTime:
        return flags;
    default:
        return flags | Qt::ItemIsEditable;
    }
}

// ---- Button editor

TDetailButtonEdit::TDetailButtonEdit(int buttons, bool dropDown, QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setReadOnly(true);
    edit_->setFrame(false);
    layout->addWidget(edit_, 1);
    QStyle* style = QApplication::style();
    for (int i = 0; i < buttons; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("Button%1").arg(i));
        button->setAutoRaise(true);
        // The buttons take no focus, so a click on one leaves the focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        if (dropDown)
            button->setArrowType(Qt::DownArrow);
        else if (buttons == 3)
            button->setIcon(buttonIcon(*style, i));
        else
            button->setText(QStringLiteral("..."));
        connect(button, &QToolButton::clicked, this, [this, i] { emit Clicked(i); });
        layout->addWidget(button);
        buttons_.append(button);
    }
    // Focusable, so that the grid hands the focus to the editor when its
    // row becomes the current one.
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(edit_);
}

// A Tab in the line edit reaches this parent because QWidget passes the request up. Returning true
// tells Qt that it is dealt with; the grid moves on from the signal.
bool TDetailButtonEdit::focusNextPrevChild(bool next)
{
    // Left to the focus chain, Tab would jump to the next row with buttons
    // and pass over the rows between.
    emit TabPressed(next);
    return true;
}

// ---- Delegate

void TDetailGridDelegate::EndEditOnRequest(QWidget* memo) const
{
    // createEditor is const while emitting the delegate's signals is not, hence the cast. The memo
    // must be a TGridMemo, as the static_cast does not check it.
    auto* self = const_cast<TDetailGridDelegate*>(this);
    static_cast<TGridMemo*>(memo)->Ended = [self, memo](QAbstractItemDelegate::EndEditHint hint) {
        // The text is committed before the editor closes; once closed, there would be nothing left
        // to read it from.
        emit self->commitData(memo);
        emit self->closeEditor(memo, hint);
    };
}

QWidget* TDetailGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const QString row = index.data(TDetailGridModel::RowNameRole).toString();
    const TDetailRowSpec* spec = TDetailGridModel::Spec(row);
    if (!spec)
        return nullptr;
    switch (spec->Editor) {
    case TDetailEditor::Buttons:
    case TDetailEditor::Popup: {
        const bool dropDown = spec->Editor == TDetailEditor::Popup;
        auto* editor = new TDetailButtonEdit(spec->Buttons, dropDown, parent);
        auto* self = const_cast<TDetailGridDelegate*>(this);
        // The row is captured by name, not as an index, because an index does not outlive a model
        // reset.
        connect(editor, &TDetailButtonEdit::Clicked, self, [self, row, dropDown](int button) {
            if (dropDown)
                emit self->PopupRequested(row);
            else
                emit self->ButtonClicked(row, button);
        });
        connect(editor, &TDetailButtonEdit::TabPressed, self,
                [self, row](bool next) { emit self->TabPressed(row, next); });
        return editor;
    }
    case TDetailEditor::Memo: {
        auto* editor = new TOneLineMemo(parent);
        EndEditOnRequest(editor);
        return editor;
    }
    case TDetailEditor::LongMemo:
    case TDetailEditor::PopupMemo: {
        auto* editor = new TGridMemo(parent);
        EndEditOnRequest(editor);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        if (const int limit = spec->MaxLength; limit > 0) {
            // The limit has to be kept by hand, as QPlainTextEdit has no maximum length. Cutting
            // changes the text and so calls this handler again, which then finds no excess and
            // returns. With a limit of 750, a text of 760 and the cursor at 300, the characters
            // from 290 to 300 go.
            connect(editor, &QPlainTextEdit::textChanged, editor, [editor, limit] {
                const int excess = int(editor->toPlainText().size()) - limit;
                if (excess <= 0)
                    return;
                // What was just typed or pasted ends at the cursor: cut the
                // overflow from there, never the text already after it.
                QTextCursor cursor = editor->textCursor();
                const int end = cursor.position();
                if (end >= excess) {
                    cursor.setPosition(end - excess);
                    cursor.setPosition(end, QTextCursor::KeepAnchor);
                    cursor.removeSelectedText();
                    editor->setTextCursor(cursor);
                } else {
                    // With fewer characters before the cursor than there are too many, as when a
                    // long text is set and the cursor stands at its start, the end of the text is
                    // cut instead.
                    editor->setPlainText(editor->toPlainText().left(limit));
                }
            });
        }
        return editor;
    }
    case TDetailEditor::Currency: {
        auto* editor = new QDoubleSpinBox(parent);
        editor->setFrame(false);
        editor->setButtonSymbols(QAbstractSpinBox::NoButtons);
        editor->setDecimals(4);
        // The largest whole amount whose ten-thousandths still fit a signed 64-bit integer: times
        // 10000 it gives 9223372036854770000, just below the maximum.
        editor->setRange(-922337203685477.0, 922337203685477.0);
        return editor;
    }
    case TDetailEditor::Check:
    case TDetailEditor::DateTime:
        return nullptr;
    default: {
        auto* editor = new QLineEdit(parent);
        editor->setFrame(false);
        if (spec->MaxLength > 0)
            editor->setMaxLength(spec->MaxLength);
        if (spec->Editor == TDetailEditor::UpperText) {
            // textEdited is emitted for the user's typing only, so the setText below does not call
            // this handler again. setText also moves the cursor to the end, so its position is put
            // back; otherwise typing in the middle of a part number would jump.
            connect(editor, &QLineEdit::textEdited, editor, [editor](const QString& text) {
                const QString upper = StorableUpperCase(text);
                if (upper != text) {
                    const int cursor = editor->cursorPosition();
                    editor->setText(upper);
                    editor->setCursorPosition(cursor);
                }
            });
        }
        return editor;
    }
    }
}

// Called when an editor opens and again whenever its cell is announced as changed, so it must be
// able to run in the middle of an edit.
void TDetailGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString row = index.data(TDetailGridModel::RowNameRole).toString();
    const auto* model = qobject_cast<const TDetailGridModel*>(index.model());
    const QVariant value = index.data(Qt::EditRole);
    if (auto* buttons = qobject_cast<TDetailButtonEdit*>(editor)) {
        buttons->Edit()->setText(value.toString());
        // A long value reads from its start, as the other rows do.
        buttons->Edit()->setCursorPosition(0);
        // The only button of a row is enabled whatever the model says; the grid makes the same
        // exception when it passes clicks on.
        for (int i = 0; i < buttons->ButtonCount(); ++i)
            buttons->Button(i)->setEnabled(!model || model->ButtonEnabled(row, i) || buttons->ButtonCount() == 1);
        return;
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        // Setting the same text again would move the cursor to the start and clear the undo
        // history.
        if (memo->toPlainText() != value.toString())
            memo->setPlainText(value.toString());
        return;
    }
    if (auto* amount = qobject_cast<QDoubleSpinBox*>(editor)) {
        amount->setValue(double(value.toLongLong()) / CurrencyScale);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value.toString());
        return;
    }
}

void TDetailGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (qobject_cast<TDetailButtonEdit*>(editor))
        return; // read-only: its buttons do the work
    // Only a changed value is posted, as the user's edit of the row.
    const auto post = [&](const QVariant& value) {
        // Without this test, merely passing through a row would emit ValueEdited, since the view
        // commits an editor when it is left.
        if (value != index.data(Qt::EditRole))
            model->setData(index, value);
    };
    if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        post(memo->toPlainText());
        return;
    }
    if (auto* amount = qobject_cast<QDoubleSpinBox*>(editor)) {
        // An amount the user did not touch keeps its exact stored value.
        const qint64 stored = index.data(Qt::EditRole).toLongLong();
        // Rounded, not truncated, because the product of a decimal amount and the factor may fall
        // just short of the whole number: 12.3456 has to give 123456.
        const qint64 typed = qRound64(amount->value() * CurrencyScale);
        post(qAbs(typed - stored) <= 1 ? stored : typed);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        post(line->text());
        return;
    }
}

QSize TDetailGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString row = index.data(TDetailGridModel::RowNameRole).toString();
    const int height = row == QLatin1String("LargeDescriptionRow") ? LargeDescriptionHeight : RowHeight;
    size.setHeight(qMax(size.height(), height));
    return size;
}

// Places the editor over its cell. For NotesRow it is at least 134 pixels high, twice
// LargeDescriptionHeight, so it covers the rows beneath while open; the row itself keeps its
// height.
void TDetailGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    QRect rect = option.rect;
    // The memo of the application notes drops down below its row.
    if (index.data(TDetailGridModel::RowNameRole).toString() == QLatin1String("NotesRow"))
        rect.setHeight(qMax(rect.height(), LargeDescriptionHeight * 2));
    editor->setGeometry(rect);
}

// ---- Grid

TDetailGrid::TDetailGrid(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("DetailGrid"));
    model_ = new TDetailGridModel(this);
    delegate_ = new TDetailGridDelegate(this);
    setModel(model_);
    setItemDelegateForColumn(TDetailGridModel::ValueColumn, delegate_);
    // The caption column uses the delegate too, so that both cells of a row ask for the same
    // minimum height.
    setItemDelegateForColumn(TDetailGridModel::CaptionColumn, delegate_);
    header()->hide();
    header()->setStretchLastSection(true);
    // LargeDescriptionRow is taller than the others, so the view must measure each row.
    setUniformRowHeights(false);
    setAllColumnsShowFocus(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // With CurrentChanged, moving to an editable row opens its editor at once; the Tab and Enter
    // handling below relies on it.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Tab on the grid itself (after a save, say) goes on to the next row
    // too, not out of the grid.
    setTabKeyNavigation(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    expandAll();
    connect(model_, &TDetailGridModel::ValueEdited, this, &TDetailGrid::ValueEdited);
    connect(delegate_, &TDetailGridDelegate::ButtonClicked, this, [this](const QString& row, int button) {
        if (model_->ButtonEnabled(row, button) || TDetailGridModel::Spec(row)->Buttons == 1)
            emit ButtonClicked(row, button);
    });
    connect(delegate_, &TDetailGridDelegate::PopupRequested, this, &TDetailGrid::PopupRequested);
    connect(delegate_, &TDetailGridDelegate::TabPressed, this, &TDetailGrid::TabFromRow);
    // Connected after setModel, so it runs after the view's own reset, which collapses the tree
    // and drops the editors. Run earlier, its work would be undone.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        expandAll();
        if (model_->HasRecord())
            OpenPersistentEditors();
    });
}

// The order matters when the record goes: first the open edit is given up without being committed,
// then the persistent editors are closed while their indexes are still valid, and only then does
// the model reset. When a record comes, the reset handler opens the editors.
void TDetailGrid::SetHasRecord(bool hasRecord)
{
    if (hasRecord == model_->HasRecord())
        return;
    if (!hasRecord) {
        if (state() == EditingState)
            if (QWidget* editor = indexWidget(currentIndex()))
                closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        ClosePersistentEditors();
    }
    model_->SetHasRecord(hasRecord);
}

// Sets a value as if the user had entered it, so ValueEdited is emitted, even for an equal value.
// Without a record the model refuses it. The row must be a name from RowSpecs.
void TDetailGrid::EditValue(const QString& row, const QVariant& value)
{
    const QModelIndex index = model_->RowIndex(row);
    if (TDetailGridModel::Spec(row)->Editor == TDetailEditor::Check)
        model_->setData(index, value.toBool() ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    else
        model_->setData(index, value, Qt::EditRole);
}

// Does from code what a click in the row does, under the same conditions: a popup row asks for its
// popup, and a disabled button does nothing unless it is the only one.
void TDetailGrid::ClickButton(const QString& row, int button)
{
    const TDetailRowSpec* spec = TDetailGridModel::Spec(row);
    if (!spec || !model_->HasRecord())
        return;
    if (spec->Editor == TDetailEditor::Popup) {
        emit PopupRequested(row);
        return;
    }
    if (spec->Buttons == 1 || model_->ButtonEnabled(row, button))
        emit ButtonClicked(row, button);
}

// Calls may be nested: painting stops at the first BeginUpdate and resumes at the EndUpdate that
// matches it. An EndUpdate too many is ignored.
void TDetailGrid::BeginUpdate()
{
    if (updates_++ == 0)
        setUpdatesEnabled(false);
}

void TDetailGrid::EndUpdate()
{
    if (updates_ > 0 && --updates_ == 0)
        setUpdatesEnabled(true);
}

void TDetailGrid::FocusRow(const QString& row, bool openEditor)
{
    const QModelIndex index = model_->RowIndex(row);
    if (!index.isValid())
        return;
    scrollTo(index);
    setCurrentIndex(index);
    // Making the row current may already have opened its editor through the CurrentChanged
    // trigger, hence the test of the state. A persistent editor is open anyway.
    if (openEditor && model_->HasRecord() && state() != EditingState && !isPersistentEditorOpen(index))
        edit(index);
}

QString TDetailGrid::FocusedRow() const
{
    return model_->RowName(currentIndex());
}

QWidget* TDetailGrid::RowEditor(const QString& row) const
{
    return indexWidget(model_->RowIndex(row));
}

// Commits the text of the row being edited and closes its editor without moving to another row. It
// does nothing when no edit is under way.
void TDetailGrid::PostEditor()
{
    const QModelIndex current = currentIndex();
    if (state() != EditingState || !current.isValid())
        return;
    // The rows that keep their editor open have nothing to post; every open
    // editor counts as persistent to isPersistentEditorOpen.
    QWidget* editor = indexWidget(current);
    const TDetailRowSpec* spec = TDetailGridModel::Spec(model_->RowName(current));
    if (!editor || !spec || isPersistent(spec->Editor))
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDetailGrid::SetRowHeaderWidth(int width)
{
    header()->resizeSection(TDetailGridModel::CaptionColumn, width);
}

QModelIndex TDetailGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // The next (or previous) value row, over the category rows.
    if (cursorAction == MoveNext || cursorAction == MovePrevious || cursorAction == MoveDown ||
        cursorAction == MoveUp) {
        const bool forward = cursorAction == MoveNext || cursorAction == MoveDown;
        QVector<QModelIndex> rows;
        for (int c = 0; c < model_->rowCount(); ++c) {
            const QModelIndex category = model_->index(c, 0);
            // The rows of a collapsed category are out of sight: what is
            // typed next must not go there.
            if (!isExpanded(category))
                continue;
            for (int r = 0; r < model_->rowCount(category); ++r)
                rows.append(model_->index(r, TDetailGridModel::ValueColumn, category));
        }
        // Compared by row name, so a current caption cell counts as its row. A category row has no
        // name and is not found, and the move then goes to the first visible value row, whatever
        // the direction.
        const QString current = model_->RowName(currentIndex());
        int at = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (model_->RowName(rows[i]) == current)
                at = i;
        if (rows.isEmpty())
            return {};
        if (at < 0)
            return rows.first();
        // The position stops at both ends, so on the last row MoveNext gives that same row back;
        // TabFromRow recognises the end of the grid by this. With Advanced collapsed, the row
        // after LargeDescriptionRow is CreateDateRow.
        const int next = forward ? qMin(at + 1, int(rows.size()) - 1) : qMax(at - 1, 0);
        return rows[next];
    }
    return QTreeView::moveCursor(cursorAction, modifiers);
}

// Qt sends ShortcutOverride ahead of the shortcut itself, and an editor that does not accept it
// passes it to its parents, which is how the grid sees a key pressed in the editor.
bool TDetailGrid::event(QEvent* event)
{
    // The save key while a row is being edited: what was typed is posted
    // first, so that the save sees it (and is offered at all).
    if (event->type() == QEvent::ShortcutOverride && state() == EditingState &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Save))
        PostEditor();
    return QTreeView::event(event);
}

void TDetailGrid::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
        const QModelIndex next = moveCursor(MoveNext, event->modifiers());
        if (next.isValid())
            setCurrentIndex(next);
        // The key is used up even when there is no row to go to, so it does not travel on to the
        // parent widget.
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TDetailGrid::TabFromRow(const QString& row, bool next)
{
    const QModelIndex from = model_->RowIndex(row);
    // moveCursor starts from the current index, and the row whose editor sent the Tab need not be
    // the current one.
    setCurrentIndex(from);
    const QModelIndex to = moveCursor(next ? MoveNext : MovePrevious, Qt::NoModifier);
    if (!to.isValid() || to == from) {
        // The first or last row: the focus leaves the grid.
        setFocus();
        // The call names QWidget to pass over the item view's own version, which with tab
        // navigation on would take the Tab as a move between cells.
        QWidget::focusNextPrevChild(next);
        return;
    }
    // The grid takes the focus before the row changes, so that an editor opened by the change gets
    // it afterwards. The other way round, the focus would be taken from that editor again.
    setFocus();
    setCurrentIndex(to);
}

// The ends of edits asked for by the delegate and by the grid itself both pass through here.
// NoHint and RevertModelCache are left as they are, so PostEditor and SetHasRecord close an editor
// without moving on.
void TDetailGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Enter posts the value and goes on to the next row, as Tab does. (A
    // row left by a click or a key closes its editor with the same hint,
    // but by then the editor is no longer the current row's.)
    if (hint == QAbstractItemDelegate::SubmitModelCache && editor == indexWidget(currentIndex()))
        hint = QAbstractItemDelegate::EditNextItem;
    QTreeView::closeEditor(editor, hint);
}

// Called only after a reset with a record. The reset has dropped the earlier editors, so each row
// gets a new one.
void TDetailGrid::OpenPersistentEditors()
{
    for (const TDetailRowSpec& spec : TDetailGridModel::RowSpecs())
        if (isPersistent(spec.Editor))
            openPersistentEditor(model_->RowIndex(QString::fromLatin1(spec.Name)));
}

// Must run before the model resets, as the editors are found through the model's present indexes.
void TDetailGrid::ClosePersistentEditors()
{
    for (const TDetailRowSpec& spec : TDetailGridModel::RowSpecs())
        if (isPersistent(spec.Editor))
            closePersistentEditor(model_->RowIndex(QString::fromLatin1(spec.Name)));
}
