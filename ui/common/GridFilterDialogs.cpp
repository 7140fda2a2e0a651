/*
 * Filters a grid by a column's drop-down or by a dialog that edits the filter as a tree. The
 * drop-down fills a flat list model from the grid's distinct values and current filter; a choice
 * there goes straight to the grid, save "(Custom...)", which opens the dialog. The dialog works on
 * its own copy of the tree. A structural edit finds its node by path, changes the copy and builds
 * all editor widgets anew, while typing a value changes the copy alone. The grid gets the result
 * on OK or Apply. Editors keep paths, not node pointers, and a path holds only until the next
 * rebuild.
 */
#include "GridFilterDialogs.h"

#include "Grid.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// The operators offered for a column of any type, in the order the box shows them. The relative
// date operators are left out because ConditionEditor adds them only where they make sense.
constexpr TFilterOperator Operators[] = {
    TFilterOperator::Equals, TFilterOperator::NotEquals, TFilterOperator::Less,
    TFilterOperator::Greater, TFilterOperator::Between, TFilterOperator::Like,
    TFilterOperator::Blank, TFilterOperator::NonBlank, TFilterOperator::InList,
};

// Values of a list are typed one after the other, with ";" between them.
constexpr QChar ListSeparator = QLatin1Char(';');

// Packs a path into a form that a tree item can keep as data. The top group's path is empty and
// gives an empty list.
QVariant pathToVariant(const std::vector<int>& path)
{
    QVariantList list;
    for (int place : path)
        list.append(place);
    return list;
}

// Captions for the drop-down, where a range stands as an entry of its own; FilterOperatorCaption
// words the same operators to fit into a sentence. Other operators give a null string.
QString relativeDateCaption(TFilterOperator op)
{
    switch (op) {
    case TFilterOperator::LastWeek: return QStringLiteral("Last Week");
    case TFilterOperator::ThisWeek: return QStringLiteral("This Week");
    case TFilterOperator::NextWeek: return QStringLiteral("Next Week");
    case TFilterOperator::LastMonth: return QStringLiteral("Last Month");
    case TFilterOperator::ThisMonth: return QStringLiteral("This Month");
    case TFilterOperator::NextMonth: return QStringLiteral("Next Month");
    default: return {};
    }
}

} // namespace

// An operator without a case here gets an empty caption, so a new one has to be added to this
// switch as well as to the list that offers it.
QString FilterOperatorCaption(TFilterOperator op)
{
    switch (op) {
    case TFilterOperator::Equals:
        return QStringLiteral("equals");
    case TFilterOperator::NotEquals:
        return QStringLiteral("does not equal");
    case TFilterOperator::Less:
        return QStringLiteral("is less than");
    case TFilterOperator::Greater:
        return QStringLiteral("is greater than");
    case TFilterOperator::Between:
        return QStringLiteral("is between");
    case TFilterOperator::Like:
        return QStringLiteral("is like");
    case TFilterOperator::Blank:
        return QStringLiteral("is blank");
    case TFilterOperator::NonBlank:
        return QStringLiteral("is not blank");
    case TFilterOperator::InList:
        return QStringLiteral("is any of");
    case TFilterOperator::LastWeek:
        return QStringLiteral("is last week");
    case TFilterOperator::ThisWeek:
        return QStringLiteral("is this week");
    case TFilterOperator::NextWeek:
        return QStringLiteral("is next week");
    case TFilterOperator::LastMonth:
        return QStringLiteral("is last month");
    case TFilterOperator::ThisMonth:
        return QStringLiteral("is this month");
    case TFilterOperator::NextMonth:
        return QStringLiteral("is next month");
    }
    return {};
}

// ---- TFilterValueListModel

void TFilterValueListModel::SetEntries(std::vector<Entry> entries)
{
    // The number and the meaning of the rows may both change, so views are told of a reset and
    // drop the indexes they hold.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

// Changes one row's mark and has just that row repainted. It does not touch the grid's filter;
// Choose reads the marks back and sets the filter from them.
void TFilterValueListModel::SetChecked(int row, bool checked)
{
    if (row < 0 || size_t(row) >= entries_.size())
        return;
    entries_[size_t(row)].checked = checked;
    emit dataChanged(index(row), index(row));
}

int TFilterValueListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has rows, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant TFilterValueListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= entries_.size())
        return {};
    const Entry& entry = entries_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        // Entries that stand for records show their number, so "Smith" with a count of 3 reads
        // "Smith (3)". The fixed entries at the top have no count to show.
        if (entry.kind == Kind::Value || entry.kind == Kind::RelativeDate)
            return QStringLiteral("%1 (%2)").arg(entry.text).arg(entry.count);
        return entry.text;
    case Qt::CheckStateRole:
        // Only values get a check box; an empty variant tells the view to draw none. The box is
        // display only, as a click on the row is handled by the popup's Choose.
        if (entry.kind == Kind::Value)
            return entry.checked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::FontRole:
        // An entry without a check box shows in bold that it is the filter in force.
        if (entry.checked && entry.kind != Kind::Value) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    default:
        return {};
    }
}

// ---- TGridFilterPopup

TGridFilterPopup::TGridFilterPopup(TGrid* grid, int column)
    : QFrame(grid, Qt::Popup), grid_(grid), column_(column)
{
    setObjectName(QStringLiteral("ColumnFilterPopup"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("ValueList"));
    // All rows are one line of text, so the view can measure one and use it for the rest, which
    // matters with many distinct values.
    list_->setUniformItemSizes(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFrameShape(QFrame::NoFrame);
    model_ = new TFilterValueListModel(this);
    list_->setModel(model_);
    layout->addWidget(list_);

    // What the column's filter holds now.
    const std::optional<TFilterNode> current = grid_->Filter().ColumnFilter(grid_->ColumnKey(column_));
    QVariantList chosen;
    // At most one of these four flags ends up true. With a filter by values they all stay false
    // and the value rows are checked instead; with a relative date they stay false too, and that
    // range is marked in the loop further down.
    bool all = !current, blanks = false, nonBlanks = false, custom = false;
    if (current && !current->isGroup && current->op == TFilterOperator::Equals)
        chosen = current->values;
    else if (current && !current->isGroup && current->op == TFilterOperator::InList)
        chosen = current->values;
    else if (current && !current->isGroup && current->op == TFilterOperator::Blank)
        blanks = true;
    else if (current && !current->isGroup && current->op == TFilterOperator::NonBlank)
        nonBlanks = true;
    else if (current && (current->isGroup || !IsRelativeDateOperator(current->op)))
        custom = true;

    using Kind = TFilterValueListModel::Kind;
    std::vector<TFilterValueListModel::Entry> entries = {
        {Kind::All, QStringLiteral("(All)"), {}, 0, all},
        {Kind::Custom, QStringLiteral("(Custom...)"), {}, 0, custom},
        {Kind::Blanks, QStringLiteral("(Blanks)"), {}, 0, blanks},
        {Kind::NonBlanks, QStringLiteral("(Non blanks)"), {}, 0, nonBlanks},
    };
    // Values are matched under the grid's own rule for case, so that the checks agree with the
    // records the filter lets through.
    const bool folded = grid_->Rows()->CaseInsensitive();
    const std::vector<TGrid::DistinctValue> values = grid_->DistinctValues(column_);
    const TRelativeDates relative;
    // A range's count is the sum over the distinct values inside it: two dates of this week with 3
    // and 2 records give "This Week (5)". A range with no records gets no entry, so columns
    // without dates show none of them.
    for (TFilterOperator op : RelativeDateOperators) {
        int count = 0;
        for (const TGrid::DistinctValue& value : values)
            if (relative.Contains(op, value.value))
                count += value.count;
        if (count > 0) {
            const bool checked = current && !current->isGroup && current->op == op;
            // The operator travels as an int in the entry's value, and Choose turns it back into
            // an operator.
            entries.push_back({Kind::RelativeDate, relativeDateCaption(op), int(op), count, checked});
        }
    }
    for (const TGrid::DistinctValue& value : values) {
        const bool checked = std::any_of(chosen.begin(), chosen.end(), [&](const QVariant& item) {
            return CompareGridValues(item, value.value, folded) == 0;
        });
        entries.push_back({Kind::Value, value.text, value.value, value.count, checked});
    }
    model_->SetEntries(std::move(entries));

    // The modifiers are read when the click arrives, since the signal carries only the index.
    // Choose needs them to tell a plain click from Ctrl+click.
    connect(list_, &QListView::clicked, this,
            [this](const QModelIndex& index) { Choose(index.row(), QApplication::keyboardModifiers()); });
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        // Enter; a click came through clicked already.
        if (QApplication::mouseButtons() == Qt::NoButton)
            Choose(index.row(), QApplication::keyboardModifiers());
    });
}

// Sizes the popup to its content, shows it at the point and gives the list the keyboard. It has to
// run after the constructor has filled the model, because the size hints come from the rows.
void TGridFilterPopup::Open(const QPoint& globalPos)
{
    // At most 16 rows are shown at once; a longer list scrolls.
    const int rows = std::min(model_->rowCount(), 16);
    const int height = rows * std::max(list_->sizeHintForRow(0), fontMetrics().height() + 4) + 6;
    // The widest of 180, the text with 30 to spare, and the column itself, but no more than 420 in
    // the end. A text hint of 100 in a column 250 wide gives max(180, 130, 250) = 250.
    const int width = std::max({180, list_->sizeHintForColumn(0) + 30, grid_->Header()->sectionSize(column_)});
    QRect area(globalPos, QSize(std::min(width, 420), height));
    if (const QScreen* screen = QGuiApplication::screenAt(globalPos)) {
        const QRect available = screen->availableGeometry();
        // The popup is moved, not shrunk. With top 900 and height 300 its bottom is 1199; if the
        // screen's usable area ends at 1079, the top moves up to 780.
        if (area.bottom() > available.bottom())
            area.moveBottom(available.bottom());
        if (area.right() > available.right())
            area.moveRight(available.right());
    }
    setGeometry(area);
    show();
    list_->setFocus();
}

// Carries out an entry. Every branch that ends in break closes the popup after setting the filter;
// Ctrl+click returns early to leave it open, and "(Custom...)" closes it first. A row outside the
// list does nothing.
void TGridFilterPopup::Choose(int row, Qt::KeyboardModifiers modifiers)
{
    const std::vector<TFilterValueListModel::Entry>& entries = model_->Entries();
    if (row < 0 || size_t(row) >= entries.size())
        return;
    // A copy, because the model's entry may change while this one is still needed, as when
    // SetChecked flips its mark.
    const TFilterValueListModel::Entry entry = entries[size_t(row)];
    const QString key = grid_->ColumnKey(column_);
    using Kind = TFilterValueListModel::Kind;
    switch (entry.kind) {
    case Kind::All:
        grid_->SetColumnFilter(column_, std::nullopt);
        break;
    case Kind::Blanks:
        grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator::Blank));
        break;
    case Kind::NonBlanks:
        grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator::NonBlank));
        break;
    case Kind::RelativeDate:
        grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator(entry.value.toInt())));
        break;
    case Kind::Custom: {
        // A popup window grabs mouse and keyboard, so it is closed before the builder opens.
        close();
        TGrid* grid = grid_;
        const int column = column_;
        grid->ShowFilterBuilder(column);
        return;
    }
    case Kind::Value:
        if (modifiers & Qt::ControlModifier) {
            // One more value (or one less) in the list.
            model_->SetChecked(row, !entry.checked);
            QVariantList values;
            for (const TFilterValueListModel::Entry& item : model_->Entries())
                if (item.kind == Kind::Value && item.checked)
                    values.append(item.value);
            // No checked value means no condition on the column, not a list that nothing can
            // match.
            if (values.isEmpty())
                grid_->SetColumnFilter(column_, std::nullopt);
            else if (values.size() == 1)
                grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator::Equals, values));
            else
                grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator::InList, values));
            return;
        }
        // A plain click replaces the column's whole filter, including values gathered before by
        // Ctrl+click.
        grid_->SetColumnFilter(column_, TFilterNode::Condition(key, TFilterOperator::Equals, {entry.value}));
        break;
    }
    close();
}

void TGridFilterPopup::keyPressEvent(QKeyEvent* event)
{
    // Closing by Escape takes nothing back: filters already set by Ctrl+click stay in the grid.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- TGridFilterBuilder

TGridFilterBuilder::TGridFilterBuilder(TGrid* grid, int column, QWidget* parent)
    : QDialog(parent), grid_(grid), column_(column)
{
    setObjectName(QStringLiteral("FilterBuilder"));
    setWindowTitle(QString::fromLatin1(Caption));
    resize(620, 360);
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("FilterTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    // The tree only lays out the editors. Without selection or focus of its own, the keyboard goes
    // to the boxes and fields in its rows.
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setFocusPolicy(Qt::NoFocus);
    tree_->setIndentation(24);
    layout->addWidget(tree_, 1);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("FilterText"));
    // The text contains values from the filter, and a label left to itself would take some of them
    // for markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    buttons->button(QDialogButtonBox::Apply)->setObjectName(QStringLiteral("ApplyButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        Apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &TGridFilterBuilder::Apply);

    // The top must be a group, since conditions are added to groups. A single condition is
    // therefore put into an "And" group, and a column without a filter starts with one blank
    // condition ready to fill in.
    TFilterNode root = TFilterNode::Group(false);
    if (column_ >= 0) {
        const std::optional<TFilterNode> current = grid_->Filter().ColumnFilter(grid_->ColumnKey(column_));
        if (current && current->isGroup)
            root = *current;
        else if (current)
            root.children.push_back(*current);
        else
            root.children.push_back(NewCondition());
    } else {
        root = grid_->Filter().root;
    }
    SetRoot(root);
}

// Replaces the edited tree and keeps the rule that root_ is a group: a lone condition is wrapped
// in an "And" group. The grid is not changed.
void TGridFilterBuilder::SetRoot(const TFilterNode& root)
{
    root_ = root.isGroup ? root : TFilterNode::Group(false, {root});
    Rebuild();
}

// Walks down from root_, one child index per step: {1, 0} is the first child of the top group's
// second child, and an empty path is the top group. A path that no longer fits gives null, so
// callers must check. The pointer goes into the children vectors and is not to be kept across an
// edit of the tree.
TFilterNode* TGridFilterBuilder::NodeAt(const std::vector<int>& path)
{
    TFilterNode* node = &root_;
    for (int place : path) {
        if (!node->isGroup || place < 0 || size_t(place) >= node->children.size())
            return nullptr;
        node = &node->children[size_t(place)];
    }
    return node;
}

// Makes "equals" with one empty text on the dialog's column, or on the leftmost visible column if
// the dialog covers them all. If every column is hidden, column 0 is taken.
TFilterNode TGridFilterBuilder::NewCondition() const
{
    int column = column_;
    if (column < 0) {
        // The first column shown.
        const QHeaderView* header = grid_->View()->header();
        // Columns can be dragged about, so the search goes by position on screen and translates
        // each one to its logical index, which is what the grid's column numbers are.
        for (int visual = 0; visual < header->count() && column < 0; ++visual)
            if (!header->isSectionHidden(header->logicalIndex(visual)))
                column = header->logicalIndex(visual);
        if (column < 0)
            column = 0;
    }
    return TFilterNode::Condition(grid_->ColumnKey(column), TFilterOperator::Equals, {QVariant(QString())});
}

void TGridFilterBuilder::AddCondition(const std::vector<int>& groupPath)
{
    TFilterNode* group = NodeAt(groupPath);
    if (!group || !group->isGroup)
        return;
    group->children.push_back(NewCondition());
    Rebuild();
}

void TGridFilterBuilder::AddGroup(const std::vector<int>& groupPath)
{
    TFilterNode* group = NodeAt(groupPath);
    if (!group || !group->isGroup)
        return;
    // A new group starts with one condition and the other kind of joining.
    group->children.push_back(TFilterNode::Group(!group->orGroup, {NewCondition()}));
    Rebuild();
}

// The top group has no parent to be taken from and stays. For {0, 2} the parent is {0} and its
// third child goes, with everything below it. Later siblings move up one place, which makes their
// old paths wrong until Rebuild hands out new ones.
void TGridFilterBuilder::RemoveNode(const std::vector<int>& path)
{
    if (path.empty())
        return;
    std::vector<int> parentPath(path.begin(), path.end() - 1);
    TFilterNode* parent = NodeAt(parentPath);
    if (!parent || !parent->isGroup || path.back() < 0 || size_t(path.back()) >= parent->children.size())
        return;
    parent->children.erase(parent->children.begin() + path.back());
    Rebuild();
}

void TGridFilterBuilder::SetGroupKind(const std::vector<int>& groupPath, bool orGroup)
{
    TFilterNode* group = NodeAt(groupPath);
    if (!group || !group->isGroup)
        return;
    group->orGroup = orGroup;
    Rebuild();
}

// Typed text does not say whether it is a number, a date or plain text; a sample value from the
// column is passed along to decide by.
QVariant TGridFilterBuilder::ValueOf(int column, const QString& text) const
{
    return GridValueFromText(text, grid_->SampleValue(column));
}

QString TGridFilterBuilder::TextOf(const QVariant& value) const
{
    return GridValueText(value);
}

// Overwrites a condition whole and rebuilds, so that its editor gets the fields the new operator
// needs. Ignored if the path leads to a group or nowhere.
void TGridFilterBuilder::SetCondition(const std::vector<int>& path, int column, TFilterOperator op,
                                      const QStringList& values)
{
    TFilterNode* node = NodeAt(path);
    if (!node || node->isGroup)
        return;
    // In a dialog for one column, the caller's column is overruled so that a condition cannot slip
    // over to another one.
    if (column_ >= 0)
        column = column_;
    node->column = grid_->ColumnKey(column);
    node->op = op;
    node->values.clear();
    const int arity = FilterOperatorArity(op);
    QStringList texts = values;
    // The number of values is made to fit the operator: "is between" given only "5" gets an empty
    // second text, and "is blank" drops them all. A negative arity means a list of any length,
    // which keeps its texts but has at least one.
    if (arity >= 0) {
        while (texts.size() < arity)
            texts.append(QString());
        texts = texts.mid(0, arity);
    } else if (texts.isEmpty()) {
        texts.append(QString());
    }
    for (const QString& text : texts)
        node->values.append(ValueOf(column, text));
    Rebuild();
}

// Every structural edit ends here. Editors hold their node's path from the time they were made, so
// after an insert or removal all are replaced, not just the one that changed.
void TGridFilterBuilder::Rebuild()
{
    // The editors go now, not later, so that nothing finds the old ones.
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        delete tree_->itemWidget(*it, 0);
    tree_->clear();
    auto* top = new QTreeWidgetItem(tree_);
    top->setData(0, Qt::UserRole, pathToVariant({}));
    tree_->setItemWidget(top, 0, GroupEditor({}, root_));
    AddItems(top, root_, {});
    tree_->expandAll();
    UpdateText();
}

// Adds the items below a group, depth first and in the order of the children, so that an item's
// place in the tree matches its path. Each editor is given its own path, which its signal handlers
// copy.
void TGridFilterBuilder::AddItems(QTreeWidgetItem* parent, const TFilterNode& node, std::vector<int> path)
{
    for (size_t i = 0; i < node.children.size(); ++i) {
        std::vector<int> childPath = path;
        childPath.push_back(int(i));
        const TFilterNode& child = node.children[i];
        auto* item = new QTreeWidgetItem(parent);
        item->setData(0, Qt::UserRole, pathToVariant(childPath));
        if (child.isGroup) {
            tree_->setItemWidget(item, 0, GroupEditor(childPath, child));
            AddItems(item, child, childPath);
        } else {
            tree_->setItemWidget(item, 0, ConditionEditor(childPath, child));
        }
    }
}

// The row for a group: its kind and the buttons that act on it. The caller's tree takes ownership
// of the widget through setItemWidget.
QWidget* TGridFilterBuilder::GroupEditor(const std::vector<int>& path, const TFilterNode& node)
{
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("GroupEditor"));
    auto* layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 1, 0, 1);
    auto* kind = new QComboBox(editor);
    kind->setObjectName(QStringLiteral("GroupKind"));
    kind->addItems({QStringLiteral("And"), QStringLiteral("Or")});
    kind->setCurrentIndex(node.orGroup ? 1 : 0);
    kind->setToolTip(QStringLiteral("And: every condition must hold; Or: one of them"));
    // The activated signal comes only from a choice by the user, so setting the index above does
    // not start an edit.
    connect(kind, &QComboBox::activated, this, [this, path](int index) {
        Later([this, path, index] { SetGroupKind(path, index == 1); });
    });
    auto* addCondition = new QToolButton(editor);
    addCondition->setObjectName(QStringLiteral("AddConditionButton"));
    addCondition->setText(QStringLiteral("Add Condition"));
    connect(addCondition, &QToolButton::clicked, this, [this, path] { AddCondition(path); });
    layout->addWidget(kind);
    layout->addWidget(addCondition);
    auto* addGroup = new QToolButton(editor);
    addGroup->setObjectName(QStringLiteral("AddGroupButton"));
    addGroup->setText(QStringLiteral("Add Group"));
    connect(addGroup, &QToolButton::clicked, this, [this, path] { AddGroup(path); });
    layout->addWidget(addGroup);
    // The top group gets no Remove button, in line with RemoveNode, which refuses an empty path.
    if (!path.empty()) {
        auto* remove = new QToolButton(editor);
        remove->setObjectName(QStringLiteral("RemoveButton"));
        remove->setText(QStringLiteral("Remove"));
        // The queued connection lets the button finish its click before the rebuild deletes it.
        connect(remove, &QToolButton::clicked, this, [this, path] { RemoveNode(path); }, Qt::QueuedConnection);
        layout->addWidget(remove);
    }
    layout->addStretch(1);
    return editor;
}

// The row for a condition, with its fields shaped by the current operator. Box changes go through
// SetCondition and rebuild the tree; typing writes straight into the node.
QWidget* TGridFilterBuilder::ConditionEditor(const std::vector<int>& path, const TFilterNode& node)
{
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("ConditionEditor"));
    auto* layout = new QHBoxLayout(editor);
    layout->setContentsMargins(0, 1, 0, 1);
    const int column = grid_->ColumnOfKey(node.column);

    auto* columns = new QComboBox(editor);
    columns->setObjectName(QStringLiteral("ColumnBox"));
    const QAbstractItemModel* source = grid_->SourceModel();
    for (int c = 0; source && c < source->columnCount(); ++c) {
        // The preview column is not offered, except to a condition that is already on it and would
        // otherwise have no entry to show.
        if (c == grid_->PreviewColumn() && c != column)
            continue;
        // The column number is kept as data because entries can be skipped, so a position in the
        // box need not equal the column.
        columns->addItem(grid_->ColumnCaption(c), c);
    }
    columns->setCurrentIndex(std::max(0, columns->findData(column)));
    columns->setEnabled(column_ < 0);

    auto* operators = new QComboBox(editor);
    operators->setObjectName(QStringLiteral("OperatorBox"));
    for (TFilterOperator op : Operators)
        operators->addItem(FilterOperatorCaption(op), int(op));
    // Dates also by the weeks and months around today.
    if (IsRelativeDateOperator(node.op) || GridDateMoment(grid_->SampleValue(column)))
        for (TFilterOperator op : RelativeDateOperators)
            operators->addItem(FilterOperatorCaption(op), int(op));
    operators->setCurrentIndex(std::max(0, operators->findData(int(node.op))));

    auto* first = new QLineEdit(editor);
    first->setObjectName(QStringLiteral("ValueEdit"));
    auto* between = new QLabel(QStringLiteral("and"), editor);
    auto* second = new QLineEdit(editor);
    second->setObjectName(QStringLiteral("SecondValueEdit"));
    const int arity = FilterOperatorArity(node.op);
    // A list is edited in one field, its values joined by "; ". The lambda below splits at the ";"
    // and trims, so the added space does not end up in the values.
    if (arity < 0) {
        QStringList texts;
        for (const QVariant& value : node.values)
            texts.append(TextOf(value));
        first->setText(texts.join(QStringLiteral("; ")));
        first->setPlaceholderText(QStringLiteral("value; value; ..."));
    } else {
        first->setText(TextOf(node.values.value(0)));
        second->setText(TextOf(node.values.value(1)));
    }
    // "is blank" shows no field, "is between" shows both, and the others only the first.
    first->setVisible(arity != 0);
    between->setVisible(arity == 2);
    second->setVisible(arity == 2);
    // The column's values, offered while typing.
    QStringList offered;
    for (const TGrid::DistinctValue& value : grid_->DistinctValues(column)) {
        offered.append(value.text);
        // Only the first 500 values are offered, to keep the completer light on columns with many.
        if (offered.size() >= 500)
            break;
    }
    // Both fields share the completer, so it belongs to the editor and not to one of them.
    auto* completer = new QCompleter(offered, editor);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // A completer matches and replaces the whole text of its field, which does not suit several
    // values in one line.
    if (arity >= 0) {
        first->setCompleter(completer);
        second->setCompleter(completer);
    }

    auto* remove = new QToolButton(editor);
    remove->setObjectName(QStringLiteral("RemoveButton"));
    remove->setText(QStringLiteral("Remove"));

    layout->addWidget(columns);
    layout->addWidget(operators);
    layout->addWidget(first, 1);
    layout->addWidget(between);
    layout->addWidget(second, 1);
    layout->addWidget(remove);

    // Reads the fields by the operator now in the box, not the one the editor was built for. "3; ;
    // 5" gives 3 and 5 under "is any of", as empty parts are dropped; under other operators the
    // first text stays as typed and the second is passed along even when hidden, for the callers
    // to cut off.
    auto texts = [first, second, operators]() {
        const auto op = TFilterOperator(operators->currentData().toInt());
        if (FilterOperatorArity(op) < 0) {
            QStringList values;
            for (const QString& part : first->text().split(ListSeparator))
                if (!part.trimmed().isEmpty())
                    values.append(part.trimmed());
            return values;
        }
        return QStringList{first->text(), second->text()};
    };
    // A column or operator change reshapes the editor; typing does not.
    auto chosen = [this, path, columns, operators, texts] {
        const int column = columns->currentData().toInt();
        const auto op = TFilterOperator(operators->currentData().toInt());
        // Everything is read from the widgets now, since they may be gone when the queued work
        // runs.
        const QStringList values = texts();
        Later([this, path, column, op, values] { SetCondition(path, column, op, values); });
    };
    connect(columns, &QComboBox::activated, this, chosen);
    connect(operators, &QComboBox::activated, this, chosen);
    // Updates only the node's values and the summary. A rebuild here would delete the field under
    // the user's cursor after each keystroke.
    auto typed = [this, path, columns, operators, texts] {
        TFilterNode* edited = NodeAt(path);
        if (!edited || edited->isGroup)
            return;
        const int c = columns->currentData().toInt();
        const auto op = TFilterOperator(operators->currentData().toInt());
        edited->values.clear();
        QStringList values = texts();
        const int arity = FilterOperatorArity(op);
        if (arity >= 0)
            values = values.mid(0, arity);
        for (const QString& text : values)
            edited->values.append(ValueOf(c, text));
        UpdateText();
    };
    connect(first, &QLineEdit::textEdited, this, typed);
    connect(second, &QLineEdit::textEdited, this, typed);
    connect(remove, &QToolButton::clicked, this, [this, path] { RemoveNode(path); }, Qt::QueuedConnection);
    return editor;
}

void TGridFilterBuilder::Later(std::function<void()> work)
{
    // A combo box goes on using itself after it told of a choice; the
    // rebuild that deletes it waits until it is done.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TGridFilterBuilder::UpdateText()
{
    // Shows what Apply would set, which in a dialog for one column includes the conditions on the
    // other columns.
    TGridFilter filter = Result();
    const QString text = filter.Text([this](const QString& key) { return grid_->ColumnCaption(grid_->ColumnOfKey(key)); });
    text_->setText(text.isEmpty() ? QStringLiteral("(no filter)") : text);
}

// Starts from the grid's filter as it is at the time of the call. A dialog for one column replaces
// only that column's part, or removes it if nothing is left after simplifying; otherwise the
// edited tree replaces the whole root.
TGridFilter TGridFilterBuilder::Result() const
{
    TGridFilter filter = grid_->Filter();
    if (column_ >= 0) {
        const TFilterNode node = root_.Simplified();
        filter.SetColumnFilter(grid_->ColumnKey(column_), node.IsEmpty() ? std::nullopt : std::optional(node));
    } else {
        filter.root = root_;
    }
    // A filter that was switched off comes back on when it is applied from here.
    filter.active = true;
    return filter;
}

// Leaves the dialog open; the OK button calls accept after it.
void TGridFilterBuilder::Apply()
{
    grid_->SetFilter(Result());
}
