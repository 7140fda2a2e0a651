/*
 * Presents a tree of categories to Qt views, optionally under one extra root row and optionally
 * with check boxes. An index carries a raw pointer to its category, or null for the root row, and
 * children and parents are found through the category lists themselves. The categories must
 * therefore outlive the indexes, and a replacement has to happen between BeginReload and EndReload
 * or through SetList. Checks are held apart as a set of category ids; only setData reports them as
 * made by the user.
 */
#include "CategoryTreeModel.h"

#include "trees/CategoryList.h"

#include <QApplication>
#include <QStyle>

namespace {

// The root row's internal pointer: no node.
constexpr quintptr RootId = 0;

} // namespace

TCategoryTreeModel::TCategoryTreeModel(TkvoCategoryList* list, bool withRoot, QObject* parent)
    : QAbstractItemModel(parent), list_(list), withRoot_(withRoot)
{
    QStyle* style = QApplication::style();
    rootIcon_ = style->standardIcon(QStyle::SP_DirHomeIcon);
    // A closed folder, open while selected.
    categoryIcon_.addPixmap(style->standardPixmap(QStyle::SP_DirClosedIcon), QIcon::Normal);
    // Views ask for the Selected mode when they paint a selected row, so the open folder needs no
    // code in data().
    categoryIcon_.addPixmap(style->standardPixmap(QStyle::SP_DirOpenIcon), QIcon::Selected);
}

void TCategoryTreeModel::SetList(TkvoCategoryList* list)
{
    beginResetModel();
    list_ = list;
    endResetModel();
}

// Views drop their indexes at the reset, which matters because those point straight at the
// categories. Each call must be followed by EndReload.
void TCategoryTreeModel::BeginReload()
{
    beginResetModel();
}

void TCategoryTreeModel::EndReload()
{
    endResetModel();
}

// Null stands for the invalid index and for the root row alike; a caller that must tell them apart
// checks isValid() itself.
TkvoCategory* TCategoryTreeModel::Category(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TkvoCategory*>(index.internalPointer()) : nullptr;
}

int TCategoryTreeModel::CategoryId(const QModelIndex& index)
{
    const TkvoCategory* category = Category(index);
    return category ? category->CategoryId() : -1;
}

QModelIndex TCategoryTreeModel::RootIndex() const
{
    return withRoot_ ? createIndex(0, 0, RootId) : QModelIndex();
}

// Gives the list whose items are the parent's child rows. With a root row, the invalid index has
// no list, because its single child is that row and not a category.
const TkvoCategoryList* TCategoryTreeModel::ListOf(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return withRoot_ ? nullptr : list_;
    if (TkvoCategory* category = Category(parent))
        return &category->Children();
    return list_; // the root row
}

// Searches the category's own list, so the cost grows with the number of siblings. Gives -1 when
// the category is in no list.
int TCategoryTreeModel::RowOf(const TkvoCategory* category) const
{
    const TkvoCategoryList* list = category->ParentList();
    if (!list)
        return -1;
    for (int i = 0; i < list->Count(); ++i) {
        if (list->GetItem(i) == category)
            return i;
    }
    return -1;
}

QModelIndex TCategoryTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0)
        return {};
    // The top level then holds exactly one row, so row 1 and beyond give an invalid index.
    if (!parent.isValid() && withRoot_)
        return row == 0 ? RootIndex() : QModelIndex();
    const TkvoCategoryList* list = ListOf(parent);
    if (!list || row >= list->Count())
        return {};
    return createIndex(row, 0, list->GetItem(row));
}

// A top-level category has the root row as its parent, or the invalid index in a tree without one.
// The root row itself has no parent.
QModelIndex TCategoryTreeModel::parent(const QModelIndex& child) const
{
    TkvoCategory* category = Category(child);
    if (!category)
        return {};
    if (TkvoCategory* parentCategory = category->Parent())
        return IndexOf(parentCategory);
    return RootIndex();
}

QModelIndex TCategoryTreeModel::IndexOf(const TkvoCategory* category) const
{
    if (!category)
        return RootIndex();
    const int row = RowOf(category);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TkvoCategory*>(category));
}

int TCategoryTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only the first column has children.
    if (parent.column() > 0)
        return 0;
    if (!parent.isValid() && withRoot_)
        return 1;
    const TkvoCategoryList* list = ListOf(parent);
    return list ? list->Count() : 0;
}

int TCategoryTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TCategoryTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    TkvoCategory* category = Category(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return category ? category->Category() : QString::fromLatin1(RootText);
    case Qt::DecorationRole:
        return category ? categoryIcon_ : rootIcon_;
    case Qt::CheckStateRole:
        if (checkable_ && category)
            return checked_.contains(category->CategoryId()) ? Qt::Checked : Qt::Unchecked;
        return {};
    case CategoryRole:
        // The pointer travels as a number; the root row gives 0.
        return QVariant::fromValue(quintptr(category));
    case CategoryIdRole:
        return category ? category->CategoryId() : -1;
    default:
        return {};
    }
}

bool TCategoryTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TkvoCategory* category = Category(index);
    if (role != Qt::CheckStateRole || !checkable_ || !category)
        return false;
    const bool checked = value.toInt() == Qt::Checked;
    // Setting the state a box already has succeeds without signals, so no change is reported
    // twice.
    if (checked == checked_.contains(category->CategoryId()))
        return true;
    // The set is updated before the signals, so whoever handles them reads the new state.
    SetChecked(category->CategoryId(), checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit CheckChanged(category, checked);
    return true;
}

Qt::ItemFlags TCategoryTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (checkable_ && Category(index))
        result |= Qt::ItemIsUserCheckable;
    return result;
}

void TCategoryTreeModel::SetCheckable(bool checkable)
{
    // The flags and check states of the rows change with this, so views have to ask for everything
    // again.
    beginResetModel();
    checkable_ = checkable;
    endResetModel();
}

// Emits nothing: a caller that changes boxes on display has to see to the repaint. As checks are
// kept by id, replacing the list does not clear them.
void TCategoryTreeModel::SetChecked(int categoryId, bool checked)
{
    if (checked)
        checked_.insert(categoryId);
    else
        checked_.remove(categoryId);
}

void TCategoryTreeModel::ClearChecks()
{
    checked_.clear();
    EmitChecksChanged(QModelIndex());
}

void TCategoryTreeModel::EmitChecksChanged(const QModelIndex& parent)
{
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    // One dataChanged covers only rows under the same parent, so each level is reported on its own
    // before its children.
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {Qt::CheckStateRole});
    for (int row = 0; row < rows; ++row)
        EmitChecksChanged(index(row, 0, parent));
}

// Searches depth first and stops at the first match. The root row also answers -1 as its id, and
// the test for a category keeps it from counting as a match.
QModelIndex TCategoryTreeModel::FindIn(const QModelIndex& parent, int categoryId) const
{
    for (int row = 0; row < rowCount(parent); ++row) {
        const QModelIndex child = index(row, 0, parent);
        if (CategoryId(child) == categoryId && Category(child))
            return child;
        const QModelIndex below = FindIn(child, categoryId);
        if (below.isValid())
            return below;
    }
    return {};
}

QModelIndex TCategoryTreeModel::FindCategory(int categoryId) const
{
    // A negative id means the root row, which matches what CategoryId gives for it. In a tree
    // without a root row the result is an invalid index, the same as for an id not found.
    if (categoryId < 0)
        return RootIndex();
    return FindIn(QModelIndex(), categoryId);
}
