/*
 * Models the attribute structure as nodes and the lists that own them, with TXItemList supplying
 * storage and bounds checks to each list class. A node reaches its children through lists it
 * creates in its constructor; attributes, groups and categories point back to their list without
 * owning it. Data comes in through LoadFromArray or Add and is found again by index or through the
 * Find methods. Session managers and parent ids flow from a node to its lists and from a list to
 * the items it makes later, so they are set before loading.
 */
#pragma once

#include "XObjects.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class zrAttributeArray;
class zrAttributeCategoryArray;
class zrAttributeGroupArray;
class zrAttributeTypeArray;

namespace session {
class RemoteContext;
}

namespace attributes {

// The client-side copy of the server's vehicle attribute structure: a tree
// of categories holding nested groups and attributes, plus the attribute
// types with their pick lists. Texts are UTF-8 (the wire's Windows-1252 is
// converted on loading). Lists own their items; nodes own their lists.
// The session manager is handed down to the nodes but never called here,
// except for the wait indication around a load.

class TzrAttributeCategoryList;
class TzrAttributeGroupList;
class TzrAttributeList;
class TzrAttributePickList;
class TzrAttributeTypeList;

using SessionManagerRef = session::RemoteContext*;

// Storage and item access shared by the lists.
template <class Item>
class TXItemList : public TXList {
public:
    // Throws for anything outside 0 to Count() - 1: with 3 items, -1 and 3 both raise. The sign is
    // checked before the cast to size_t, which would turn -1 into a huge index. The item is handed
    // out modifiable even from a const list.
    Item& GetItem(int index) const override
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
        return *Items_[size_t(index)];
    }
    int Count() const override { return int(Items_.size()); }
    // Destroys the items, and with a group or category the whole branch below it; pointers from
    // the Find methods are invalid afterwards.
    void Clear() override { Items_.clear(); }

    // Room for a load of known size, given back afterwards.
    void Reserve(int count) { Items_.reserve(size_t(count > 0 ? count : 0)); }
    void ShrinkToFit() { Items_.shrink_to_fit(); }

protected:
    // Takes ownership and returns a reference that stays valid while the list grows, since growth
    // moves the pointers and not the items. Protected, so that outside callers go through Add,
    // which also sets the links an item needs.
    Item& Append(std::unique_ptr<Item> item)
    {
        Items_.push_back(std::move(item));
        return *Items_.back();
    }

    // Holds no null entries: Append is fed from make_unique alone, and the look-ups dereference
    // without a check.
    std::vector<std::unique_ptr<Item>> Items_;
};

// One selectable value of an attribute type. AttributeTypeId repeats the id of the type whose pick
// list holds it, as set on loading.
class TzrAttributePickItem : public TXObject {
public:
    std::string_view ClassName() const override { return "TzrAttributePickItem"; }
    const XPropertyList& PersistentProperties() const override;

    int32_t AttributeTypeId() const { return AttributeTypeId_; }
    void SetAttributeTypeId(int32_t value) { AttributeTypeId_ = value; }
    const std::string& PickItem() const { return PickItem_; }
    void SetPickItem(std::string value) { PickItem_ = std::move(value); }
    int32_t PickItemId() const { return PickItemId_; }
    void SetPickItemId(int32_t value) { PickItemId_ = value; }

private:
    int32_t AttributeTypeId_ = 0;
    std::string PickItem_;
    int32_t PickItemId_ = 0;
};

class TzrAttributeType : public TXObject {
public:
    // Defined in the .cpp, where TzrAttributePickList is complete; here it is only declared and
    // could not be made or deleted through unique_ptr.
    TzrAttributeType();
    ~TzrAttributeType() override;

    std::string_view ClassName() const override { return "TzrAttributeType"; }
    const XPropertyList& PersistentProperties() const override;

    // The type's name.
    const std::string& AttributeType() const { return AttributeType_; }
    void SetAttributeType(std::string value) { AttributeType_ = std::move(value); }
    int32_t AttributeTypeId() const { return AttributeTypeId_; }
    void SetAttributeTypeId(int32_t value) { AttributeTypeId_ = value; }
    const std::string& Caption() const { return Caption_; }
    void SetCaption(std::string value) { Caption_ = std::move(value); }
    const std::string& DefaultValue() const { return DefaultValue_; }
    void SetDefaultValue(std::string value) { DefaultValue_ = std::move(value); }
    // Const, yet gives a modifiable list: the persistent-property getters receive a const object
    // and return the list as a non-const TXObject pointer.
    TzrAttributePickList& PickList() const { return *PickList_; }

private:
    std::string AttributeType_;
    int32_t AttributeTypeId_ = 0;
    std::string Caption_;
    std::string DefaultValue_;
    std::unique_ptr<TzrAttributePickList> PickList_;
};

// A leaf of the tree. Its parent ids are copies made from the list at load time and do not follow
// later changes to the list or to the parents.
class TzrAttribute : public TXObject {
public:
    std::string_view ClassName() const override { return "TzrAttribute"; }
    const XPropertyList& PersistentProperties() const override;

    int32_t AttributeId() const { return AttributeId_; }
    void SetAttributeId(int32_t value) { AttributeId_ = value; }
    // A type held elsewhere, not owned; nothing sets it at present.
    TzrAttributeType* AttributeType() const { return AttributeType_; }
    void SetAttributeType(TzrAttributeType* value) { AttributeType_ = value; }
    int32_t AttributeTypeId() const { return AttributeTypeId_; }
    void SetAttributeTypeId(int32_t value) { AttributeTypeId_ = value; }
    const std::string& Caption() const { return Caption_; }
    void SetCaption(std::string value) { Caption_ = std::move(value); }
    const std::string& DefaultValue() const { return DefaultValue_; }
    void SetDefaultValue(std::string value) { DefaultValue_ = std::move(value); }
    const std::string& Description() const { return Description_; }
    void SetDescription(std::string value) { Description_ = std::move(value); }
    int32_t Order() const { return Order_; }
    void SetOrder(int32_t value) { Order_ = value; }
    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }
    int32_t ParentGroupId() const { return ParentGroupId_; }
    void SetParentGroupId(int32_t value) { ParentGroupId_ = value; }

    TzrAttributeList* ParentList() const { return ParentList_; }
    // Add sets it to the owning list. The link is not ownership, so setting it by hand neither
    // moves the attribute nor changes who deletes it.
    void SetParentList(TzrAttributeList* value) { ParentList_ = value; }

private:
    int32_t AttributeId_ = 0;
    TzrAttributeType* AttributeType_ = nullptr;
    int32_t AttributeTypeId_ = 0;
    std::string Caption_;
    std::string DefaultValue_;
    std::string Description_;
    int32_t Order_ = 0;
    int32_t ParentCategoryId_ = 0;
    int32_t ParentGroupId_ = 0;
    TzrAttributeList* ParentList_ = nullptr;
};

// A node that can hold attributes and further groups to any depth. On loading, groups nested below
// one another share the ParentCategoryId of the category they hang from, while ParentGroupId names
// the group directly above.
class TzrAttributeGroup : public TXObject {
public:
    TzrAttributeGroup();
    ~TzrAttributeGroup() override;

    std::string_view ClassName() const override { return "TzrAttributeGroup"; }
    const XPropertyList& PersistentProperties() const override;

    TzrAttributeList& Attributes() const { return *Attributes_; }
    const std::string& Group() const { return Group_; }
    void SetGroup(std::string value) { Group_ = std::move(value); }
    int32_t GroupId() const { return GroupId_; }
    void SetGroupId(int32_t value) { GroupId_ = value; }
    TzrAttributeGroupList& Groups() const { return *Groups_; }
    bool HasAttributes() const { return HasAttributes_; }
    // A copy of the server's flag that decides whether LoadFromArray fills the list. It is not
    // derived from the list, so adding or clearing attributes leaves it unchanged.
    void SetHasAttributes(bool value) { HasAttributes_ = value; }
    bool HasGroups() const { return HasGroups_; }
    void SetHasGroups(bool value) { HasGroups_ = value; }
    int32_t Order() const { return Order_; }
    void SetOrder(int32_t value) { Order_ = value; }
    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }
    int32_t ParentGroupId() const { return ParentGroupId_; }
    void SetParentGroupId(int32_t value) { ParentGroupId_ = value; }

    TzrAttributeGroupList* ParentList() const { return ParentList_; }
    void SetParentList(TzrAttributeGroupList* value) { ParentList_ = value; }
    SessionManagerRef SessionManager() const { return SessionManager_; }
    // Also sets it on the group's own lists.
    void SetSessionManager(SessionManagerRef manager);

private:
    // Created in the constructor and not replaced later, as is Groups_, so the accessors can
    // dereference without a check.
    std::unique_ptr<TzrAttributeList> Attributes_;
    std::string Group_;
    int32_t GroupId_ = 0;
    std::unique_ptr<TzrAttributeGroupList> Groups_;
    bool HasAttributes_ = false;
    bool HasGroups_ = false;
    int32_t Order_ = 0;
    int32_t ParentCategoryId_ = 0;
    int32_t ParentGroupId_ = 0;
    TzrAttributeGroupList* ParentList_ = nullptr;
    SessionManagerRef SessionManager_ = nullptr;
};

// A node holding attributes, groups and further categories. The attributes and groups in its own
// lists belong to the category itself; those of a sub-category are reached through Categories().
class TzrAttributeCategory : public TXObject {
public:
    TzrAttributeCategory();
    ~TzrAttributeCategory() override;

    std::string_view ClassName() const override { return "TzrAttributeCategory"; }
    const XPropertyList& PersistentProperties() const override;

    TzrAttributeList& Attributes() const { return *Attributes_; }
    TzrAttributeCategoryList& Categories() const { return *Categories_; }
    const std::string& Category() const { return Category_; }
    void SetCategory(std::string value) { Category_ = std::move(value); }
    int32_t CategoryId() const { return CategoryId_; }
    void SetCategoryId(int32_t value) { CategoryId_ = value; }
    TzrAttributeGroupList& Groups() const { return *Groups_; }
    bool HasAttributes() const { return HasAttributes_; }
    void SetHasAttributes(bool value) { HasAttributes_ = value; }
    bool HasCategories() const { return HasCategories_; }
    void SetHasCategories(bool value) { HasCategories_ = value; }
    bool HasGroups() const { return HasGroups_; }
    void SetHasGroups(bool value) { HasGroups_ = value; }
    int32_t Order() const { return Order_; }
    void SetOrder(int32_t value) { Order_ = value; }
    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }

    TzrAttributeCategoryList* ParentList() const { return ParentList_; }
    void SetParentList(TzrAttributeCategoryList* value) { ParentList_ = value; }
    SessionManagerRef SessionManager() const { return SessionManager_; }
    // Also sets it on the category's own lists.
    void SetSessionManager(SessionManagerRef manager);

private:
    std::unique_ptr<TzrAttributeList> Attributes_;
    std::unique_ptr<TzrAttributeCategoryList> Categories_;
    std::string Category_;
    int32_t CategoryId_ = 0;
    std::unique_ptr<TzrAttributeGroupList> Groups_;
    bool HasAttributes_ = false;
    bool HasCategories_ = false;
    bool HasGroups_ = false;
    int32_t Order_ = 0;
    int32_t ParentCategoryId_ = 0;
    TzrAttributeCategoryList* ParentList_ = nullptr;
    SessionManagerRef SessionManager_ = nullptr;
};

// The list classes follow the item classes because NewItem and GetItem narrow the base's return
// type to the item, which the language allows only for a complete class. Pick lists have no load
// of their own; the type list fills them.
class TzrAttributePickList : public TXItemList<TzrAttributePickItem> {
public:
    std::string_view ClassName() const override { return "TzrAttributePickList"; }
    // The way in for code that knows only TXList. It forwards to Add, as in the other lists, so
    // both ways give equally prepared items.
    TzrAttributePickItem& NewItem() override { return Add(); }
    TzrAttributePickItem& Add();
};

class TzrAttributeTypeList : public TXItemList<TzrAttributeType> {
public:
    std::string_view ClassName() const override { return "TzrAttributeTypeList"; }
    TzrAttributeType& NewItem() override { return Add(); }
    TzrAttributeType& Add();

    // Replaces the list's content with the server's types and pick items.
    void LoadFromArray(const zrAttributeTypeArray& types);

    SessionManagerRef SessionManager() const { return SessionManager_; }
    void SetSessionManager(SessionManagerRef manager) { SessionManager_ = manager; }

private:
    SessionManagerRef SessionManager_ = nullptr;
};

// Holds the attributes of one category or one group. The parent ids describe that owner and are
// stamped on items by LoadFromArray, not by Add, so an attribute added by hand starts with 0 for
// both.
class TzrAttributeList : public TXItemList<TzrAttribute> {
public:
    std::string_view ClassName() const override { return "TzrAttributeList"; }
    TzrAttribute& NewItem() override { return Add(); }
    TzrAttribute& Add();
    TzrAttribute& GetAttribute(int index) const { return GetItem(index); }

    void LoadFromArray(const zrAttributeArray& attributes);
    // The first attribute of this list with the id; null when none.
    TzrAttribute* FindAttribute(int32_t attributeId) const;

    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }
    int32_t ParentGroupId() const { return ParentGroupId_; }
    void SetParentGroupId(int32_t value) { ParentGroupId_ = value; }
    SessionManagerRef SessionManager() const { return SessionManager_; }
    void SetSessionManager(SessionManagerRef manager) { SessionManager_ = manager; }

private:
    int32_t ParentCategoryId_ = 0;
    int32_t ParentGroupId_ = 0;
    SessionManagerRef SessionManager_ = nullptr;
};

// Groups of one level. After a load from above, ParentGroupId is the id of the group that owns the
// list, or 0 when a category does, and ParentCategoryId is the category above in both cases.
class TzrAttributeGroupList : public TXItemList<TzrAttributeGroup> {
public:
    std::string_view ClassName() const override { return "TzrAttributeGroupList"; }
    TzrAttributeGroup& NewItem() override { return Add(); }
    TzrAttributeGroup& Add();
    TzrAttributeGroup& GetGroup(int index) const { return GetItem(index); }

    // Replaces the content and loads nested groups and attributes by recursion. Set the parent ids
    // and the manager first, as they are passed down from here.
    void LoadFromArray(const zrAttributeGroupArray& groups);
    // This level first, then each group's sub-groups in order.
    TzrAttributeGroup* FindGroup(int32_t groupId) const;
    // Per group in order: its sub-groups before its own attributes.
    TzrAttribute* FindAttribute(int32_t attributeId) const;
    // Index on this level; -1 when absent.
    int IndexOfId(int32_t groupId) const;

    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }
    int32_t ParentGroupId() const { return ParentGroupId_; }
    void SetParentGroupId(int32_t value) { ParentGroupId_ = value; }
    SessionManagerRef SessionManager() const { return SessionManager_; }
    // Only stored: groups already in the list keep their manager, and new ones get this one from
    // Add.
    void SetSessionManager(SessionManagerRef manager) { SessionManager_ = manager; }

private:
    int32_t ParentCategoryId_ = 0;
    int32_t ParentGroupId_ = 0;
    SessionManagerRef SessionManager_ = nullptr;
};

// Categories of one level. There is no parent group here, because a category hangs only from
// another category or from the structure.
class TzrAttributeCategoryList : public TXItemList<TzrAttributeCategory> {
public:
    std::string_view ClassName() const override { return "TzrAttributeCategoryList"; }
    TzrAttributeCategory& NewItem() override { return Add(); }
    TzrAttributeCategory& Add();
    TzrAttributeCategory& GetCategory(int index) const { return GetItem(index); }

    void LoadFromArray(const zrAttributeCategoryArray& categories);
    // This level first, then each category's sub-categories in order.
    TzrAttributeCategory* FindCategory(int32_t categoryId) const;
    // Per category in order: its sub-categories before its own groups.
    TzrAttributeGroup* FindGroup(int32_t groupId) const;
    // Per category in order: own attributes, then groups, then sub-categories.
    TzrAttribute* FindAttribute(int32_t attributeId) const;
    // Index on this level; -1 when absent.
    int IndexOfId(int32_t categoryId) const;

    int32_t ParentCategoryId() const { return ParentCategoryId_; }
    // Set by the loading of the category above before it loads this list; the structure's own list
    // keeps 0 unless a caller sets it.
    void SetParentCategoryId(int32_t value) { ParentCategoryId_ = value; }
    SessionManagerRef SessionManager() const { return SessionManager_; }
    void SetSessionManager(SessionManagerRef manager) { SessionManager_ = manager; }

private:
    int32_t ParentCategoryId_ = 0;
    SessionManagerRef SessionManager_ = nullptr;
};

// The root that owns the attribute types and the top-level categories. The two are loaded
// separately through their lists, and a loaded attribute refers to its type by AttributeTypeId.
class TzrAttributeStructure : public TXObject {
public:
    TzrAttributeStructure();
    ~TzrAttributeStructure() override;

    std::string_view ClassName() const override { return "TzrAttributeStructure"; }
    const XPropertyList& PersistentProperties() const override;

    TzrAttributeTypeList& AttributeTypes() const { return *AttributeTypes_; }
    TzrAttributeCategoryList& Categories() const { return *Categories_; }

    SessionManagerRef SessionManager() const { return SessionManager_; }
    // Also sets it on both lists.
    void SetSessionManager(SessionManagerRef manager);

    // Exchanges the two lists with another structure's (the session
    // managers stay with their structures' lists as they were).
    void Swap(TzrAttributeStructure& other);

private:
    // Swap exchanges these pointers, so a reference taken earlier from AttributeTypes() or
    // Categories() then belongs to the other structure.
    std::unique_ptr<TzrAttributeTypeList> AttributeTypes_;
    std::unique_ptr<TzrAttributeCategoryList> Categories_;
    SessionManagerRef SessionManager_ = nullptr;
};

} // namespace attributes
