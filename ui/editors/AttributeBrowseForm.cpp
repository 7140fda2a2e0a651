/*
 * Lets the user walk through the categories and pick an attribute or a group from a tree.
 * OpenCategory is the hub: the look-in box, Back, Up and the stored setting all lead to it, and it
 * refills the box and the tree, records the history and updates the buttons. Changes of selection
 * go through RestrictSelection, which drops rows the current mode does not accept, and Open is
 * enabled only while something stays selected. SelectAttribute and SelectGroup start from an item
 * instead, collect its parents and open the tree from the outermost one down.
 */
#include "AttributeBrowseForm.h"

#include "ui_AttributeBrowseForm.h"

#include "AttributeTreeModel.h"
#include "EditorData.h"
#include "EditorHelpers.h"

#include "attributes/AttributeStructure.h"
#include "controls/LookHelpers.h"
#include "util/SystemFuncs.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QStyledItemDelegate>

using attributes::TXObject;
using attributes::TzrAttribute;
using attributes::TzrAttributeCategory;
using attributes::TzrAttributeCategoryList;
using attributes::TzrAttributeGroup;

namespace {

// Holds the address of the entry's category as a number; the root entry has none.
constexpr int CategoryRole = Qt::UserRole + 1;
// Holds the entry's depth in steps, 0 for the root entry.
constexpr int IndentRole = Qt::UserRole + 2;
// Parent ids may come from a damaged cache: a chain longer than this is one.
constexpr size_t MaxPathLength = 256;

// The look-in entries stand indented under the category they lie in.
class TLookInDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented = option;
        // Only the left edge moves, 12 pixels a step, so an entry at depth 2 starts 24 pixels in
        // and still ends at the right edge.
        indented.rect.adjust(index.data(IndentRole).toInt() * 12, 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }
};

} // namespace

TAttributeBrowseForm::TAttributeBrowseForm(QWidget* parent, TEditorData* data)
    : QDialog(parent), ui_(std::make_unique<Ui::TAttributeBrowseForm>()), data_(EditorDataOrDefault(data)),
      model_(new TAttributeTreeModel(this))
{
    ui_->setupUi(this);
    FormCreate();
}

TAttributeBrowseForm::~TAttributeBrowseForm() = default;

void TAttributeBrowseForm::FormCreate()
{
    const TWaitCursor wait;
    SetVistaFonts(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    ui_->CategoryCombobox->setItemDelegate(new TLookInDelegate(ui_->CategoryCombobox));
    ui_->BackAction->setIcon(AttributeBrowseIcon(BackImage));
    ui_->UpAction->setIcon(AttributeBrowseIcon(UpImage));
    ui_->BackButton->setDefaultAction(ui_->BackAction);
    ui_->UpButton->setDefaultAction(ui_->UpAction);
    BindButton(ui_->OpenButton, ui_->OpenAction);

    QTreeView* tree = ui_->StructureTreeView;
    // Setting the model gives the view a new selection model, so this must come before the
    // connection to selectionModel() below; setting another model later would lose that
    // connection.
    tree->setModel(model_);
    tree->setRootIsDecorated(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The selection shows as clearly while the tree has no focus.
    QPalette palette = tree->palette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, palette.brush(QPalette::Active, QPalette::Highlight));
    palette.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                     palette.brush(QPalette::Active, QPalette::HighlightedText));
    tree->setPalette(palette);

    connect(ui_->CategoryCombobox, &QComboBox::activated, this, &TAttributeBrowseForm::CategoryComboboxChange);
    connect(ui_->BackAction, &QAction::triggered, this, &TAttributeBrowseForm::BackActionExecute);
    connect(ui_->UpAction, &QAction::triggered, this, &TAttributeBrowseForm::UpActionExecute);
    connect(ui_->OpenAction, &QAction::triggered, this, &TAttributeBrowseForm::OpenActionExecute);
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(tree, &QTreeView::expanded, this, &TAttributeBrowseForm::StructureTreeViewExpanded);
    connect(tree, &QTreeView::doubleClicked, this, &TAttributeBrowseForm::StructureTreeViewDblClick);
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TAttributeBrowseForm::RestrictSelection);

    CurrentCategoryId_ = -1;
    // The structure must be loaded before the last used category can be looked up in it. Without a
    // stored setting the id is -1, which stands for the root.
    data_.LoadAttributeStructure();
    OpenCategory(data_.ReadInteger(QString::fromLatin1(CategorySetting), -1));
}

void TAttributeBrowseForm::showEvent(QShowEvent* event)
{
    // Centred only the first time, so that a dialog shown again stays where the user put it.
    if (!centered_) {
        centered_ = true;
        CenterOnScreen(this);
    }
    QDialog::showEvent(event);
}

attributes::TzrAttributeStructure& TAttributeBrowseForm::Structure() const
{
    return data_.GetAttributeStructure();
}

TzrAttributeCategory* TAttributeBrowseForm::FindCategory(int32_t id) const
{
    return Structure().Categories().FindCategory(id);
}

TzrAttributeCategory* TAttributeBrowseForm::Root() const
{
    // The first category serves as the root; an empty structure gives null, which callers must
    // allow for.
    const TzrAttributeCategoryList& categories = Structure().Categories();
    return categories.Count() > 0 ? &categories.GetCategory(0) : nullptr;
}

void TAttributeBrowseForm::SetGroupsOnly(bool value)
{
    GroupsOnly_ = value;
    model_->SetGroupsOnly(value);
}

void TAttributeBrowseForm::SetWiresOnly(bool value)
{
    WiresOnly_ = value;
    model_->SetWiresOnly(value);
    // The constructor filled the box and the tree before this filter was set, so both are filled
    // again.
    OpenCategory(data_.ReadInteger(QString::fromLatin1(CategorySetting), -1));
    setWindowTitle(QStringLiteral("Select a Wire"));
}

// An id that is not found shows the root, yet is still kept as the current one and in the history;
// Up then leads to -1.
void TAttributeBrowseForm::OpenCategory(int32_t id)
{
    const TzrAttributeCategory* category = FindCategory(id);
    FillLookIn(category);
    FillTree(category);
    // The same id is not recorded twice in a row, and BackActionExecute relies on this: with -1,
    // 5, 9 it removes 9 and opens 5, which is already last, leaving -1, 5.
    if (History_.isEmpty() || History_.last().toInt() != id)
        History_.append(QString::number(id));
    CurrentCategoryId_ = id;
    // FillTree has already updated the actions, but with the previous id; Up depends on the new
    // one.
    UpdateActions();
}

void TAttributeBrowseForm::FillLookIn(const TzrAttributeCategory* category)
{
    QComboBox* combo = ui_->CategoryCombobox;
    const QSignalBlocker quiet(combo);
    combo->setUpdatesEnabled(false);
    combo->clear();
    combo->setCurrentIndex(-1);
    const TzrAttributeCategory* root = Root();
    combo->addItem(AttributeBrowseIcon(RootImage), QString::fromLatin1(RootEntryText));
    combo->setItemData(0, 0, IndentRole);
    if (!category || category == root)
        combo->setCurrentIndex(0);
    if (root)
        AddLookInCategories(0, root->Categories(), category);
    combo->setUpdatesEnabled(true);
}

// Lists a whole level but goes down only into a category in which the target is found, so the box
// shows the way to the current category and its neighbours on each level, not the entire tree.
void TAttributeBrowseForm::AddLookInCategories(int depth, const TzrAttributeCategoryList& list,
                                               const TzrAttributeCategory* target)
{
    QComboBox* combo = ui_->CategoryCombobox;
    for (int i = 0; i < list.Count(); ++i) {
        TzrAttributeCategory& category = list.GetCategory(i);
        if (WiresOnly_ && !TWireFilter::CategoryHasWire(category))
            continue;
        const bool current = target == &category;
        // The current entry shows the open picture, as a selected one does.
        combo->addItem(AttributeBrowseIcon(current ? OpenImage : ClosedImage),
                       QString::fromStdString(category.Category()));
        const int entry = combo->count() - 1;
        // The address is good only as long as the structure keeps this category object, so the box
        // has to be refilled whenever the structure is replaced.
        combo->setItemData(entry, QVariant::fromValue(quintptr(&category)), CategoryRole);
        combo->setItemData(entry, depth + 1, IndentRole);
        if (current) {
            combo->setCurrentIndex(entry);
            continue;
        }
        if (target && category.Categories().FindCategory(target->CategoryId()))
            AddLookInCategories(depth + 1, category.Categories(), target);
    }
}

void TAttributeBrowseForm::FillTree(const TzrAttributeCategory* category)
{
    const TWaitCursor wait;
    if (!category)
        category = Root();
    model_->Fill(category);
    UpdateActions();
}

void TAttributeBrowseForm::CategoryComboboxChange(int entry)
{
    if (entry <= 0) {
        OpenCategory(-1);
        return;
    }
    const auto* category =
        reinterpret_cast<TzrAttributeCategory*>(ui_->CategoryCombobox->itemData(entry, CategoryRole).value<quintptr>());
    if (category)
        OpenCategory(category->CategoryId());
}

void TAttributeBrowseForm::BackActionExecute()
{
    if (History_.size() <= 1)
        return;
    History_.removeLast();
    OpenCategory(History_.last().toInt());
}

void TAttributeBrowseForm::UpActionExecute()
{
    if (CurrentCategoryId_ < 0)
        return;
    if (const TzrAttributeCategory* category = FindCategory(CurrentCategoryId_))
        OpenCategory(category->ParentCategoryId());
    else
        OpenCategory(-1);
}

void TAttributeBrowseForm::OpenActionExecute()
{
    if (!SelectedNode().isValid())
        return;
    // Stored only when the choice is confirmed, so Cancel keeps the earlier starting category for
    // the next time.
    data_.WriteInteger(QString::fromLatin1(CategorySetting), CurrentCategoryId_);
    accept();
}

void TAttributeBrowseForm::UpdateActions()
{
    ui_->BackAction->setEnabled(History_.size() > 1);
    ui_->UpAction->setEnabled(CurrentCategoryId_ >= 0);
    const QItemSelectionModel* selection = ui_->StructureTreeView->selectionModel();
    ui_->OpenAction->setEnabled(selection && selection->hasSelection());
}

// What may stay selected depends on the two flags: without GroupsOnly_ only attributes, with both
// flags only groups that hold a wire, and with GroupsOnly_ alone whatever the tree shows.
void TAttributeBrowseForm::RestrictSelection()
{
    if (restricting_)
        return;
    QItemSelectionModel* selection = ui_->StructureTreeView->selectionModel();
    if (GroupsOnly_ && !WiresOnly_) {
        UpdateActions();
        return;
    }
    // Deselecting below signals another selection change, which calls this method again; the flag
    // ends that inner call at once.
    restricting_ = true;
    QItemSelection drop;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        bool keep = false;
        if (!GroupsOnly_)
            keep = model_->Attribute(index) != nullptr;
        else if (const TzrAttributeGroup* group = model_->Group(index))
            keep = TWireFilter::GroupHoldsWire(*group);
        if (!keep)
            drop.select(index, index);
    }
    if (!drop.isEmpty())
        selection->select(drop, QItemSelectionModel::Deselect);
    restricting_ = false;
    UpdateActions();
}

void TAttributeBrowseForm::StructureTreeViewExpanded(const QModelIndex& index)
{
    // The view fetches a level itself only while it is shown.
    model_->Populate(index);
    model_->SetOpened(index);
}

void TAttributeBrowseForm::StructureTreeViewDblClick()
{
    UpdateActions();
    // A row that RestrictSelection has dropped leaves the action disabled, so a double click on it
    // does not close the dialog.
    if (ui_->OpenAction->isEnabled())
        ui_->OpenAction->trigger();
}

QModelIndex TAttributeBrowseForm::SelectedNode() const
{
    const QItemSelectionModel* selection = ui_->StructureTreeView->selectionModel();
    if (!selection)
        return {};
    // The current node counts only if it is also selected, since RestrictSelection can drop a row
    // that stays current.
    const QModelIndex current = selection->currentIndex();
    if (current.isValid() && selection->isSelected(current))
        return current;
    const QModelIndexList selected = selection->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.first();
}

TzrAttribute* TAttributeBrowseForm::GetSelectedAttribute() const
{
    return model_->Attribute(SelectedNode());
}

TzrAttributeGroup* TAttributeBrowseForm::GetSelectedGroup() const
{
    return model_->Group(SelectedNode());
}

// ---- Opening the tree down to an item

void TAttributeBrowseForm::AddGroupChain(int32_t id, std::vector<TXObject*>& path)
{
    // Parent ids that run in a circle would otherwise recurse without end. A group that is its own
    // parent stops here once the path has 257 entries, and nothing is expanded.
    if (path.size() > MaxPathLength)
        return;
    TzrAttributeGroup* group = Structure().Categories().FindGroup(id);
    if (!group)
        return;
    // The path runs from the item outwards, each parent behind its child. Ids of 0 or less count
    // as no parent.
    path.push_back(group);
    if (group->ParentGroupId() > 0)
        AddGroupChain(group->ParentGroupId(), path);
    else if (group->ParentCategoryId() > 0)
        AddCategoryChain(group->ParentCategoryId(), path);
}

void TAttributeBrowseForm::AddCategoryChain(int32_t id, std::vector<TXObject*>& path)
{
    if (path.size() > MaxPathLength)
        return;
    TzrAttributeCategory* category = FindCategory(id);
    if (!category)
        return;
    path.push_back(category);
    // The path is expanded only when the chain ends at a category without a parent; if a parent id
    // is not found on the way, no node is opened.
    if (category->ParentCategoryId() > 0)
        AddCategoryChain(category->ParentCategoryId(), path);
    else
        ExpandPath(path);
}

void TAttributeBrowseForm::ExpandPath(const std::vector<TXObject*>& path)
{
    QTreeView* tree = ui_->StructureTreeView;
    // Goes from the outermost category inwards, because a node's children have to be made before
    // they can be opened. For a path of attribute, group, category, the category opens first, then
    // the group, and the attribute is passed over.
    for (auto entry = path.rbegin(); entry != path.rend(); ++entry) {
        if (!dynamic_cast<TzrAttributeCategory*>(*entry) && !dynamic_cast<TzrAttributeGroup*>(*entry))
            continue;
        const QModelIndex node = model_->FindObject(*entry);
        if (!node.isValid())
            continue;
        model_->Populate(node);
        tree->expand(node);
    }
}

void TAttributeBrowseForm::SelectNode(const QModelIndex& index, bool expandAll)
{
    if (!index.isValid())
        return;
    QTreeView* tree = ui_->StructureTreeView;
    QItemSelectionModel* selection = tree->selectionModel();
    selection->clearSelection();
    // This signals the selection change, so RestrictSelection runs at once and may drop the row
    // again if the mode does not accept it.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (expandAll) {
        // Every level below is made first, so that all of it opens.
        std::vector<QModelIndex> pending{index};
        while (!pending.empty()) {
            const QModelIndex node = pending.back();
            pending.pop_back();
            model_->Populate(node);
            for (int row = 0; row < model_->rowCount(node); ++row)
                pending.push_back(model_->index(row, 0, node));
        }
        tree->expandRecursively(index);
    } else {
        model_->Populate(index);
        tree->expand(index);
    }
    // Comes last, so that it works with the rows as they stand once everything is open.
    tree->scrollTo(index);
}

void TAttributeBrowseForm::SelectAttribute(const TzrAttribute& attribute)
{
    std::vector<TXObject*> path{const_cast<TzrAttribute*>(&attribute)};
    if (attribute.ParentGroupId() > 0)
        AddGroupChain(attribute.ParentGroupId(), path);
    else if (attribute.ParentCategoryId() > 0)
        AddCategoryChain(attribute.ParentCategoryId(), path);
    // Looked up only after the parents have been opened, since that makes the rows below them. If
    // no node is found, the selection stays as it was.
    SelectNode(model_->FindAttributeId(attribute.AttributeId()), false);
}

void TAttributeBrowseForm::SelectGroup(const TzrAttributeGroup& group)
{
    std::vector<TXObject*> path{const_cast<TzrAttributeGroup*>(&group)};
    if (group.ParentGroupId() > 0)
        AddGroupChain(group.ParentGroupId(), path);
    else if (group.ParentCategoryId() > 0)
        AddCategoryChain(group.ParentCategoryId(), path);
    // Unlike an attribute, a group is opened with all the levels below it.
    SelectNode(model_->FindGroupId(group.GroupId()), true);
}
