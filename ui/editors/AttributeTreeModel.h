#pragma once

#include <QAbstractItemModel>
#include <QIcon>

#include <cstdint>
#include <memory>
#include <vector>

namespace attributes {
class TXObject;
class TzrAttribute;
class TzrAttributeCategory;
class TzrAttributeGroup;
} // namespace attributes

// The pictures of the attribute browser, by the numbers its lists use.
enum TAttributeImage {
    RootImage = 0,
    ClosedImage = 1,
    OpenImage = 2,
    UpImage = 3,
    BackImage = 4,
    AttributeImage = 5,
};
QIcon AttributeBrowseIcon(int image);

// Which parts of the attribute structure lead to wire attributes: those of
// attribute types 1 and 9.
struct TWireFilter {
    static bool IsWireAttribute(const attributes::TzrAttribute& attribute);
    // A sub-group (at any depth) or one of its own attributes is a wire.
    static bool GroupHasWire(const attributes::TzrAttributeGroup& group);
    // One of its own attributes is a wire; sub-groups are not looked at.
    static bool GroupHoldsWire(const attributes::TzrAttributeGroup& group);
    // A sub-category, a group leading to a wire or an own attribute.
    static bool CategoryHasWire(const attributes::TzrAttributeCategory& category);
};

// The content of one attribute category as a tree whose deeper levels are
// made when a node is first expanded. In the groups-only mode attributes
// are left out; in the wires-only mode categories and groups that lead to
// no wire are. A node shows an expand button from the unfiltered counts,
// so in the wires-only mode it may open to nothing.
class TAttributeTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Kind { CategoryKind, GroupKind, AttributeKind };

    explicit TAttributeTreeModel(QObject* parent = nullptr);
    ~TAttributeTreeModel() override;

    void SetGroupsOnly(bool value) { groupsOnly_ = value; }
    void SetWiresOnly(bool value) { wiresOnly_ = value; }
    bool GroupsOnly() const { return groupsOnly_; }
    bool WiresOnly() const { return wiresOnly_; }

    // The sub-categories, groups and attributes of the category (null: an
    // empty tree) as the top level.
    void Fill(const attributes::TzrAttributeCategory* category);
    // Makes the node's children once; true when they were made now.
    bool Populate(const QModelIndex& index);
    // The node shows the open picture from now on.
    void SetOpened(const QModelIndex& index);

    Kind NodeKind(const QModelIndex& index) const;
    attributes::TXObject* Object(const QModelIndex& index) const;
    attributes::TzrAttribute* Attribute(const QModelIndex& index) const;
    attributes::TzrAttributeGroup* Group(const QModelIndex& index) const;
    attributes::TzrAttributeCategory* Category(const QModelIndex& index) const;

    // The first node made so far, in node order, whose object is `object`;
    // invalid when none.
    QModelIndex FindObject(const attributes::TXObject* object) const;
    // The same for an attribute with that id, or a group with that id.
    QModelIndex FindAttributeId(int32_t attributeId) const;
    QModelIndex FindGroupId(int32_t groupId) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Node;
    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const Node* node) const;
    void AddCategoryNode(Node& parent, attributes::TzrAttributeCategory& category);
    void AddGroupNode(Node& parent, attributes::TzrAttributeGroup& group);
    void AddAttributeNode(Node& parent, attributes::TzrAttribute& attribute);
    void AddChildren(Node& node);
    template <class Match>
    const Node* FindFirst(const Node& from, const Match& match) const;

    std::unique_ptr<Node> root_;
    bool groupsOnly_ = false;
    bool wiresOnly_ = false;
};
