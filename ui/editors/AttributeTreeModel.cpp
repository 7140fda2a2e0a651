/*
 * Shows one attribute category as an item tree built level by level, and decides which branches
 * lead to wires. Fill makes the top level from the structure's objects; a view then asks
 * hasChildren, and its fetchMore runs Populate, which adds one level below a node. A valid index
 * carries a raw pointer to its node, so nodes keep their address until the next Fill throws them
 * away. Nodes point at the structure's objects without owning them, so those must outlive the
 * filled tree. The groups-only and wires-only flags are read as nodes are made, so they have to be
 * set before Fill.
 */
#include "AttributeTreeModel.h"

#include "EditorIcons.h"

#include "attributes/AttributeStructure.h"

using attributes::TXObject;
using attributes::TzrAttribute;
using attributes::TzrAttributeCategory;
using attributes::TzrAttributeGroup;

// An unknown number gives an empty icon, not an error. The model itself asks only for the closed,
// open and attribute pictures.
QIcon AttributeBrowseIcon(int image)
{
    switch (image) {
    case RootImage:
        return EditorIcon(TEditorGlyph::Vehicle);
    case ClosedImage:
        return EditorIcon(TEditorGlyph::FolderClosed);
    case OpenImage:
        return EditorIcon(TEditorGlyph::FolderOpen);
    case UpImage:
        return EditorIcon(TEditorGlyph::UpOneLevel);
    case BackImage:
        return EditorIcon(TEditorGlyph::Back);
    case AttributeImage:
        return EditorIcon(TEditorGlyph::Attribute);
    default:
        return {};
    }
}

// ---- TWireFilter

bool TWireFilter::IsWireAttribute(const TzrAttribute& attribute)
{
    // The server's two wire types: a wire colour and a twisted wire pair.
    return attribute.AttributeTypeId() == 1 || attribute.AttributeTypeId() == 9;
}

// Looks down the sub-groups first and stops at the first wire met. A group with no wire of its
// own, but with a sub-group holding an attribute of type 9, gives true here and false from
// GroupHoldsWire. Nothing is cached, so each call walks the branch again.
bool TWireFilter::GroupHasWire(const TzrAttributeGroup& group)
{
    for (int i = 0; i < group.Groups().Count(); ++i)
        if (GroupHasWire(group.Groups().GetGroup(i)))
            return true;
    return GroupHoldsWire(group);
}

bool TWireFilter::GroupHoldsWire(const TzrAttributeGroup& group)
{
    for (int i = 0; i < group.Attributes().Count(); ++i)
        if (IsWireAttribute(group.Attributes().GetAttribute(i)))
            return true;
    return false;
}

// The order of the three loops affects only the cost, not the answer. An empty category leads to
// no wire.
bool TWireFilter::CategoryHasWire(const TzrAttributeCategory& category)
{
    for (int i = 0; i < category.Categories().Count(); ++i)
        if (CategoryHasWire(category.Categories().GetCategory(i)))
            return true;
    for (int i = 0; i < category.Groups().Count(); ++i)
        if (GroupHasWire(category.Groups().GetGroup(i)))
            return true;
    for (int i = 0; i < category.Attributes().Count(); ++i)
        if (IsWireAttribute(category.Attributes().GetAttribute(i)))
            return true;
    return false;
}

// ---- TAttributeTreeModel

struct TAttributeTreeModel::Node {
    // Names the real type behind `object`; the downcasts from TXObject rely on the two being set
    // as a pair.
    Kind kind = CategoryKind;
    TXObject* object = nullptr;
    QString text;
    // A guess from the unfiltered counts, which hasChildren uses until the children are made.
    bool hasButton = false;
    // True once the children have been made, even when there turned out to be none; this is what
    // stops a second fetch.
    bool populated = false;
    bool opened = false;
    // Not owned. Null marks the root, for which IndexOf gives an invalid index.
    Node* parent = nullptr;
    // Held by pointer, so that a child keeps its address when the vector grows; the indexes depend
    // on that.
    std::vector<std::unique_ptr<Node>> children;
};

// Until the first Fill root_ is null, which the lookups and counts treat as an empty tree.
TAttributeTreeModel::TAttributeTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// Defined here because unique_ptr needs the complete Node to delete it, and the header only
// declares that type.
TAttributeTreeModel::~TAttributeTreeModel() = default;

void TAttributeTreeModel::Fill(const TzrAttributeCategory* category)
{
    // The old nodes die between the two reset calls, which tell the views to drop the indexes
    // pointing at them.
    beginResetModel();
    root_ = std::make_unique<Node>();
    root_->populated = true;
    if (category) {
        for (int i = 0; i < category->Categories().Count(); ++i) {
            TzrAttributeCategory& sub = category->Categories().GetCategory(i);
            if (!wiresOnly_ || TWireFilter::CategoryHasWire(sub))
                AddCategoryNode(*root_, sub);
        }
        for (int i = 0; i < category->Groups().Count(); ++i) {
            TzrAttributeGroup& group = category->Groups().GetGroup(i);
            if (!wiresOnly_ || TWireFilter::GroupHasWire(group))
                AddGroupNode(*root_, group);
        }
        // Attributes are not put to the wire test; only the groups-only mode leaves them out,
        // inside AddAttributeNode.
        for (int i = 0; i < category->Attributes().Count(); ++i)
            AddAttributeNode(*root_, category->Attributes().GetAttribute(i));
    }
    endResetModel();
}

void TAttributeTreeModel::AddCategoryNode(Node& parent, TzrAttributeCategory& category)
{
    auto node = std::make_unique<Node>();
    node->kind = CategoryKind;
    node->object = &category;
    node->text = QString::fromStdString(category.Category());
    // A category with five attributes and nothing else gets a button normally, but none in the
    // groups-only mode.
    node->hasButton = category.Groups().Count() > 0 || category.Categories().Count() > 0 ||
                      (!groupsOnly_ && category.Attributes().Count() > 0);
    node->parent = &parent;
    parent.children.push_back(std::move(node));
}

void TAttributeTreeModel::AddGroupNode(Node& parent, TzrAttributeGroup& group)
{
    auto node = std::make_unique<Node>();
    node->kind = GroupKind;
    node->object = &group;
    node->text = QString::fromStdString(group.Group());
    node->hasButton = group.Groups().Count() > 0 || (!groupsOnly_ && group.Attributes().Count() > 0);
    node->parent = &parent;
    parent.children.push_back(std::move(node));
}

void TAttributeTreeModel::AddAttributeNode(Node& parent, TzrAttribute& attribute)
{
    if (groupsOnly_)
        return;
    auto node = std::make_unique<Node>();
    node->kind = AttributeKind;
    node->object = &attribute;
    node->text = QString::fromStdString(attribute.Caption());
    // An attribute has nothing below it, so it counts as populated from the start and is never
    // fetched.
    node->populated = true;
    node->parent = &parent;
    parent.children.push_back(std::move(node));
}

// Adds one level only: new categories and groups stay unpopulated until they are opened
// themselves. An attribute node matches neither branch and gets nothing.
void TAttributeTreeModel::AddChildren(Node& node)
{
    if (node.kind == CategoryKind) {
        auto& category = static_cast<TzrAttributeCategory&>(*node.object);
        for (int i = 0; i < category.Categories().Count(); ++i) {
            TzrAttributeCategory& sub = category.Categories().GetCategory(i);
            if (!wiresOnly_ || TWireFilter::CategoryHasWire(sub))
                AddCategoryNode(node, sub);
        }
        for (int i = 0; i < category.Groups().Count(); ++i) {
            TzrAttributeGroup& group = category.Groups().GetGroup(i);
            if (!wiresOnly_ || TWireFilter::GroupHasWire(group))
                AddGroupNode(node, group);
        }
        for (int i = 0; i < category.Attributes().Count(); ++i)
            AddAttributeNode(node, category.Attributes().GetAttribute(i));
    } else if (node.kind == GroupKind) {
        auto& group = static_cast<TzrAttributeGroup&>(*node.object);
        for (int i = 0; i < group.Groups().Count(); ++i) {
            TzrAttributeGroup& sub = group.Groups().GetGroup(i);
            if (!wiresOnly_ || TWireFilter::GroupHasWire(sub))
                AddGroupNode(node, sub);
        }
        for (int i = 0; i < group.Attributes().Count(); ++i)
            AddAttributeNode(node, group.Attributes().GetAttribute(i));
    }
}

bool TAttributeTreeModel::Populate(const QModelIndex& index)
{
    Node* node = NodeOf(index);
    if (!node || node->populated)
        return false;
    // Set before the rows are announced, so that a view calling fetchMore while it handles the
    // insertion does not make the children twice.
    node->populated = true;
    // Made in a scratch node first, so that the view learns of them at once.
    Node scratch;
    scratch.kind = node->kind;
    scratch.object = node->object;
    AddChildren(scratch);
    if (scratch.children.empty()) {
        // Opened to nothing: the view lays out again, and the button goes.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return true;
    }
    // The last row is inclusive: three children are announced as rows 0 to 2. None would give -1,
    // which is why the empty case has returned already.
    beginInsertRows(index, 0, int(scratch.children.size()) - 1);
    for (auto& child : scratch.children) {
        // The children were made with the scratch node as parent, and that node ends with this
        // method.
        child->parent = node;
        node->children.push_back(std::move(child));
    }
    endInsertRows();
    return true;
}

// Works in one direction: collapsing a node does not bring the closed picture back, only a new
// Fill does. Repeated calls and attributes emit nothing.
void TAttributeTreeModel::SetOpened(const QModelIndex& index)
{
    Node* node = NodeOf(index);
    if (!node || node->opened || node->kind == AttributeKind)
        return;
    node->opened = true;
    emit dataChanged(index, index, {Qt::DecorationRole});
}

// An invalid index also answers CategoryKind, so test the index first where the difference
// matters.
TAttributeTreeModel::Kind TAttributeTreeModel::NodeKind(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node ? node->kind : CategoryKind;
}

TXObject* TAttributeTreeModel::Object(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node ? node->object : nullptr;
}

TzrAttribute* TAttributeTreeModel::Attribute(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node && node->kind == AttributeKind ? static_cast<TzrAttribute*>(node->object) : nullptr;
}

TzrAttributeGroup* TAttributeTreeModel::Group(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node && node->kind == GroupKind ? static_cast<TzrAttributeGroup*>(node->object) : nullptr;
}

TzrAttributeCategory* TAttributeTreeModel::Category(const QModelIndex& index) const
{
    const Node* node = NodeOf(index);
    return node && node->kind == CategoryKind ? static_cast<TzrAttributeCategory*>(node->object) : nullptr;
}

// Depth first, a node before its own children. Searching makes no nodes, so an object in a branch
// not opened yet is not found until its ancestors have been populated.
template <class Match>
const TAttributeTreeModel::Node* TAttributeTreeModel::FindFirst(const Node& from, const Match& match) const
{
    for (const auto& child : from.children) {
        if (match(*child))
            return child.get();
        if (const Node* found = FindFirst(*child, match))
            return found;
    }
    return nullptr;
}

QModelIndex TAttributeTreeModel::FindObject(const TXObject* object) const
{
    if (!root_ || !object)
        return {};
    return IndexOf(FindFirst(*root_, [object](const Node& node) { return node.object == object; }));
}

QModelIndex TAttributeTreeModel::FindAttributeId(int32_t attributeId) const
{
    if (!root_)
        return {};
    return IndexOf(FindFirst(*root_, [attributeId](const Node& node) {
        // The kind is tested first, so that the cast is never reached for a category or a group.
        return node.kind == AttributeKind && static_cast<TzrAttribute*>(node.object)->AttributeId() == attributeId;
    }));
}

QModelIndex TAttributeTreeModel::FindGroupId(int32_t groupId) const
{
    if (!root_)
        return {};
    return IndexOf(FindFirst(*root_, [groupId](const Node& node) {
        return node.kind == GroupKind && static_cast<TzrAttributeGroup*>(node.object)->GroupId() == groupId;
    }));
}

TAttributeTreeModel::Node* TAttributeTreeModel::NodeOf(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    return static_cast<Node*>(index.internalPointer());
}

// The row is not stored but searched among the siblings, so the cost grows with their number.
QModelIndex TAttributeTreeModel::IndexOf(const Node* node) const
{
    if (!node || !node->parent)
        return {};
    const auto& siblings = node->parent->children;
    for (size_t row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == node)
            return createIndex(int(row), 0, const_cast<Node*>(node));
    return {};
}

QModelIndex TAttributeTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    // Here an invalid parent means the root, while NodeOf answers null for it; rowCount and
    // hasChildren make the same distinction.
    const Node* owner = parent.isValid() ? NodeOf(parent) : root_.get();
    if (!owner || row >= int(owner->children.size()))
        return {};
    return createIndex(row, 0, owner->children[size_t(row)].get());
}

// Top-level nodes have to answer an invalid parent, since the root has no index of its own.
QModelIndex TAttributeTreeModel::parent(const QModelIndex& child) const
{
    const Node* node = NodeOf(child);
    if (!node || !node->parent || node->parent == root_.get())
        return {};
    return IndexOf(node->parent);
}

// Counts only nodes already made: an unopened node gives 0 even while hasChildren says true.
int TAttributeTreeModel::rowCount(const QModelIndex& parent) const
{
    const Node* owner = parent.isValid() ? NodeOf(parent) : root_.get();
    return owner ? int(owner->children.size()) : 0;
}

int TAttributeTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// In the wires-only mode a category with three wireless groups answers true before Populate and
// false after it.
bool TAttributeTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* owner = parent.isValid() ? NodeOf(parent) : root_.get();
    if (!owner)
        return false;
    return owner->populated ? !owner->children.empty() : owner->hasButton;
}

// False for an invalid index, because Fill makes the whole top level at once.
bool TAttributeTreeModel::canFetchMore(const QModelIndex& parent) const
{
    const Node* node = NodeOf(parent);
    return node && !node->populated;
}

void TAttributeTreeModel::fetchMore(const QModelIndex& parent)
{
    Populate(parent);
}

QVariant TAttributeTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->text;
    case Qt::DecorationRole:
        if (node->kind == AttributeKind)
            return AttributeBrowseIcon(AttributeImage);
        return AttributeBrowseIcon(node->opened ? OpenImage : ClosedImage);
    default:
        return {};
    }
}

Qt::ItemFlags TAttributeTreeModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
