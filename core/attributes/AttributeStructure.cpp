/*
 * Fills the attribute tree from the server's arrays, searches it by id and publishes its
 * properties by name. Each LoadFromArray empties its list, then makes one item per filled slot
 * with Add, copies the fields and, for groups and categories, loads the sub-lists recursively. Two
 * things travel down this path and must be in place before a sub-list loads: the session manager,
 * which Add hands to new groups and categories, and the parent ids, which the lists stamp on the
 * items they load. The look-ups walk the same tree and return pointers to items the lists still
 * own.
 */
#include "AttributeStructure.h"

#include "session/RemoteContext.h"

#include "remoting/Charset.h"
#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include <optional>

namespace attributes {

namespace {

// Loading a large list shows the wait indication, when there is a manager.
class OptionalWait {
public:
    // A null manager leaves the optional empty and the load runs without an indication. A sub-list
    // that has a manager opens its own bracket inside that of the list above it.
    explicit OptionalWait(SessionManagerRef manager)
    {
        if (manager)
            wait_.emplace(*manager);
    }

private:
    std::optional<session::WaitBracket> wait_;
};

std::string text(const std::string& wire)
{
    // The result can be longer than the input: the single byte E9 for é becomes C3 A9, and 80 for
    // the euro sign becomes three bytes.
    return remoting::cp1252ToUtf8(wire);
}

} // namespace

// Persistent properties, in ascending name order.

const XPropertyList& TzrAttributePickItem::PersistentProperties() const
{
    using C = TzrAttributePickItem;
    // Built on the first call and shared by all objects of the class, so the entries hold member
    // accessors and no object's state.
    static const XPropertyList list = SortedProperties({
        IntegerProperty("AttributeTypeId", &C::AttributeTypeId, &C::SetAttributeTypeId),
        StringProperty("PickItem", &C::PickItem, &C::SetPickItem),
        IntegerProperty("PickItemId", &C::PickItemId, &C::SetPickItemId),
    });
    return list;
}

TzrAttributeType::TzrAttributeType() : PickList_(std::make_unique<TzrAttributePickList>()) {}
TzrAttributeType::~TzrAttributeType() = default;

const XPropertyList& TzrAttributeType::PersistentProperties() const
{
    using C = TzrAttributeType;
    static const XPropertyList list = SortedProperties({
        StringProperty("AttributeType", &C::AttributeType, &C::SetAttributeType),
        IntegerProperty("AttributeTypeId", &C::AttributeTypeId, &C::SetAttributeTypeId),
        StringProperty("Caption", &C::Caption, &C::SetCaption),
        StringProperty("DefaultValue", &C::DefaultValue, &C::SetDefaultValue),
        ObjectProperty<C>("PickList", [](const C& c) -> TXObject* { return &c.PickList(); }),
    });
    return list;
}

const XPropertyList& TzrAttribute::PersistentProperties() const
{
    using C = TzrAttribute;
    static const XPropertyList list = SortedProperties({
        IntegerProperty("AttributeId", &C::AttributeId, &C::SetAttributeId),
        ObjectProperty<C>("AttributeType", [](const C& c) -> TXObject* { return c.AttributeType(); }),
        IntegerProperty("AttributeTypeId", &C::AttributeTypeId, &C::SetAttributeTypeId),
        StringProperty("Caption", &C::Caption, &C::SetCaption),
        StringProperty("DefaultValue", &C::DefaultValue, &C::SetDefaultValue),
        StringProperty("Description", &C::Description, &C::SetDescription),
        IntegerProperty("Order", &C::Order, &C::SetOrder),
        IntegerProperty("ParentCategoryId", &C::ParentCategoryId, &C::SetParentCategoryId),
        IntegerProperty("ParentGroupId", &C::ParentGroupId, &C::SetParentGroupId),
    });
    return list;
}

// Both lists start empty, so making a group creates no further groups and the mutual nesting of
// groups and lists ends here.
TzrAttributeGroup::TzrAttributeGroup()
    : Attributes_(std::make_unique<TzrAttributeList>()), Groups_(std::make_unique<TzrAttributeGroupList>())
{
}
TzrAttributeGroup::~TzrAttributeGroup() = default;

const XPropertyList& TzrAttributeGroup::PersistentProperties() const
{
    using C = TzrAttributeGroup;
    static const XPropertyList list = SortedProperties({
        ObjectProperty<C>("Attributes", [](const C& c) -> TXObject* { return &c.Attributes(); }),
        StringProperty("Group", &C::Group, &C::SetGroup),
        IntegerProperty("GroupId", &C::GroupId, &C::SetGroupId),
        ObjectProperty<C>("Groups", [](const C& c) -> TXObject* { return &c.Groups(); }),
        BooleanProperty("HasAttributes", &C::HasAttributes, &C::SetHasAttributes),
        BooleanProperty("HasGroups", &C::HasGroups, &C::SetHasGroups),
        IntegerProperty("Order", &C::Order, &C::SetOrder),
        IntegerProperty("ParentCategoryId", &C::ParentCategoryId, &C::SetParentCategoryId),
        IntegerProperty("ParentGroupId", &C::ParentGroupId, &C::SetParentGroupId),
    });
    return list;
}

// Reaches the group's two lists but not items already in them, since a list's setter only stores
// the pointer. Set the manager before adding or loading; groups added later get it from their list
// in Add.
void TzrAttributeGroup::SetSessionManager(SessionManagerRef manager)
{
    SessionManager_ = manager;
    Attributes_->SetSessionManager(manager);
    Groups_->SetSessionManager(manager);
}

TzrAttributeCategory::TzrAttributeCategory()
    : Attributes_(std::make_unique<TzrAttributeList>()),
      Categories_(std::make_unique<TzrAttributeCategoryList>()),
      Groups_(std::make_unique<TzrAttributeGroupList>())
{
}
TzrAttributeCategory::~TzrAttributeCategory() = default;

const XPropertyList& TzrAttributeCategory::PersistentProperties() const
{
    using C = TzrAttributeCategory;
    static const XPropertyList list = SortedProperties({
        ObjectProperty<C>("Attributes", [](const C& c) -> TXObject* { return &c.Attributes(); }),
        ObjectProperty<C>("Categories", [](const C& c) -> TXObject* { return &c.Categories(); }),
        StringProperty("Category", &C::Category, &C::SetCategory),
        IntegerProperty("CategoryId", &C::CategoryId, &C::SetCategoryId),
        ObjectProperty<C>("Groups", [](const C& c) -> TXObject* { return &c.Groups(); }),
        BooleanProperty("HasAttributes", &C::HasAttributes, &C::SetHasAttributes),
        BooleanProperty("HasCategories", &C::HasCategories, &C::SetHasCategories),
        BooleanProperty("HasGroups", &C::HasGroups, &C::SetHasGroups),
        IntegerProperty("Order", &C::Order, &C::SetOrder),
        IntegerProperty("ParentCategoryId", &C::ParentCategoryId, &C::SetParentCategoryId),
    });
    return list;
}

void TzrAttributeCategory::SetSessionManager(SessionManagerRef manager)
{
    SessionManager_ = manager;
    Attributes_->SetSessionManager(manager);
    Categories_->SetSessionManager(manager);
    Groups_->SetSessionManager(manager);
}

TzrAttributeStructure::TzrAttributeStructure()
    : AttributeTypes_(std::make_unique<TzrAttributeTypeList>()),
      Categories_(std::make_unique<TzrAttributeCategoryList>())
{
}
TzrAttributeStructure::~TzrAttributeStructure() = default;

const XPropertyList& TzrAttributeStructure::PersistentProperties() const
{
    using C = TzrAttributeStructure;
    static const XPropertyList list = SortedProperties({
        ObjectProperty<C>("AttributeTypes", [](const C& c) -> TXObject* { return &c.AttributeTypes(); }),
        ObjectProperty<C>("Categories", [](const C& c) -> TXObject* { return &c.Categories(); }),
    });
    return list;
}

// Call this before the two lists are loaded. The category list then passes the manager on through
// Add to every category it makes, while the type list uses it only for its own wait indication.
void TzrAttributeStructure::SetSessionManager(SessionManagerRef manager)
{
    SessionManager_ = manager;
    AttributeTypes_->SetSessionManager(manager);
    Categories_->SetSessionManager(manager);
}

// Only the owning pointers trade places. The lists stay at their addresses, so the ParentList of
// the categories inside remains right, and references to a list stay usable.
void TzrAttributeStructure::Swap(TzrAttributeStructure& other)
{
    AttributeTypes_.swap(other.AttributeTypes_);
    Categories_.swap(other.Categories_);
}

// Adding items.

TzrAttributePickItem& TzrAttributePickList::Add()
{
    return Append(std::make_unique<TzrAttributePickItem>());
}

TzrAttributeType& TzrAttributeTypeList::Add()
{
    return Append(std::make_unique<TzrAttributeType>());
}

// The back link points at this list, which owns the item, so it is valid as long as the item stays
// here. Add sets no parent ids; LoadFromArray does that.
TzrAttribute& TzrAttributeList::Add()
{
    TzrAttribute& item = Append(std::make_unique<TzrAttribute>());
    item.SetParentList(this);
    return item;
}

// The new group takes the manager through its own setter, so its still empty sub-lists have it
// before anything is loaded into them.
TzrAttributeGroup& TzrAttributeGroupList::Add()
{
    TzrAttributeGroup& item = Append(std::make_unique<TzrAttributeGroup>());
    item.SetSessionManager(SessionManager_);
    item.SetParentList(this);
    return item;
}

TzrAttributeCategory& TzrAttributeCategoryList::Add()
{
    TzrAttributeCategory& item = Append(std::make_unique<TzrAttributeCategory>());
    item.SetSessionManager(SessionManager_);
    item.SetParentList(this);
    return item;
}

// Loading from the server's arrays. A slot of an array may arrive empty;
// it yields no item.

void TzrAttributeTypeList::LoadFromArray(const zrAttributeTypeArray& types)
{
    OptionalWait wait(SessionManager_);
    // Destroys the earlier types with their pick lists, so pointers and references to them end
    // here.
    Clear();
    // Count includes empty slots, so this is an upper bound: 10 slots with 2 empty reserve 10
    // places and fill 8, and ShrinkToFit asks for the other 2 back.
    Reserve(types.Count());
    for (const zrAttributeType* element : types) {
        if (!element)
            continue;
        TzrAttributeType& type = Add();
        type.SetAttributeTypeId(element->AttributeTypeID());
        type.SetAttributeType(text(element->AttributeType()));
        type.SetCaption(text(element->Caption()));
        type.SetDefaultValue(text(element->DefaultValue()));
        const zrAttributePickItemArray& picks = *element->PickItems();
        type.PickList().Reserve(picks.Count());
        for (const zrAttributePickItem* pick : picks) {
            if (!pick)
                continue;
            TzrAttributePickItem& item = type.PickList().Add();
            item.SetPickItemId(pick->PickItemID());
            item.SetPickItem(text(pick->PickItem()));
            // The id comes from the enclosing type, not from the pick item, so it matches the
            // owner.
            item.SetAttributeTypeId(element->AttributeTypeID());
        }
        type.PickList().ShrinkToFit();
    }
    ShrinkToFit();
}

// Items take both parent ids from this list, because the loop reads none from the array. They must
// be set on the list before the call.
void TzrAttributeList::LoadFromArray(const zrAttributeArray& attributes)
{
    OptionalWait wait(SessionManager_);
    Clear();
    Reserve(attributes.Count());
    for (const zrAttribute* element : attributes) {
        if (!element)
            continue;
        TzrAttribute& attribute = Add();
        attribute.SetAttributeId(element->AttributeID());
        attribute.SetParentCategoryId(ParentCategoryId_);
        attribute.SetParentGroupId(ParentGroupId_);
        // Only the id of the type is stored; the AttributeType pointer stays null after a load.
        attribute.SetAttributeTypeId(element->AttributeTypeID());
        attribute.SetCaption(text(element->Caption()));
        attribute.SetDefaultValue(text(element->DefaultValue()));
        attribute.SetDescription(text(element->Description()));
        attribute.SetOrder(element->Order());
    }
    ShrinkToFit();
}

void TzrAttributeGroupList::LoadFromArray(const zrAttributeGroupArray& groups)
{
    OptionalWait wait(SessionManager_);
    Clear();
    Reserve(groups.Count());
    for (const zrAttributeGroup* element : groups) {
        if (!element)
            continue;
        TzrAttributeGroup& group = Add();
        group.SetSessionManager(SessionManager_);
        group.SetGroupId(element->GroupID());
        group.SetParentCategoryId(ParentCategoryId_);
        group.SetParentGroupId(ParentGroupId_);
        // These ids must be set before the nested loads below, which copy them to their items, and
        // they need GroupId filled in first. If this list has category 3 and the group has id 7,
        // its sub-groups and attributes get parent category 3 and parent group 7.
        group.Groups().SetParentCategoryId(group.ParentCategoryId());
        group.Groups().SetParentGroupId(group.GroupId());
        group.Attributes().SetParentCategoryId(group.ParentCategoryId());
        group.Attributes().SetParentGroupId(group.GroupId());
        group.SetGroup(text(element->Group()));
        group.SetOrder(element->Order());
        group.SetHasGroups(element->HasGroups());
        group.SetHasAttributes(element->HasAttributes());
        // The flag decides whether the array is touched at all. When it is false the pointer is
        // not dereferenced and the sub-list stays empty; when it is true the array must be
        // present.
        if (group.HasGroups())
            group.Groups().LoadFromArray(*element->Groups());
        if (group.HasAttributes())
            group.Attributes().LoadFromArray(*element->Attributes());
    }
    ShrinkToFit();
}

void TzrAttributeCategoryList::LoadFromArray(const zrAttributeCategoryArray& categories)
{
    OptionalWait wait(SessionManager_);
    Clear();
    Reserve(categories.Count());
    for (const zrAttributeCategory* element : categories) {
        if (!element)
            continue;
        TzrAttributeCategory& category = Add();
        category.SetSessionManager(SessionManager_);
        category.SetCategoryId(element->CategoryID());
        // The three sub-lists get this category's id, while the category itself gets the id held
        // by the list it sits in. For category 4 below category 3, CategoryId is 4,
        // ParentCategoryId is 3, and its groups carry 4.
        category.Categories().SetParentCategoryId(category.CategoryId());
        // No parent group is set here, so groups and attributes directly under a category keep the
        // lists' default of 0.
        category.Groups().SetParentCategoryId(category.CategoryId());
        category.Attributes().SetParentCategoryId(category.CategoryId());
        category.SetParentCategoryId(ParentCategoryId_);
        category.SetCategory(text(element->Category()));
        category.SetOrder(element->Order());
        category.SetHasCategories(element->HasCategories());
        category.SetHasGroups(element->HasGroups());
        category.SetHasAttributes(element->HasAttributes());
        if (category.HasCategories())
            category.Categories().LoadFromArray(*element->Categories());
        if (category.HasGroups())
            category.Groups().LoadFromArray(*element->Groups());
        if (category.HasAttributes())
            category.Attributes().LoadFromArray(*element->Attributes());
    }
    ShrinkToFit();
}

// Look-ups: first match wins, in the order of each level.

TzrAttribute* TzrAttributeList::FindAttribute(int32_t attributeId) const
{
    for (const auto& attribute : Items_)
        if (attribute->AttributeId() == attributeId)
            return attribute.get();
    return nullptr;
}

int TzrAttributeGroupList::IndexOfId(int32_t groupId) const
{
    for (size_t i = 0; i < Items_.size(); ++i)
        if (Items_[i]->GroupId() == groupId)
            return int(i);
    return -1;
}

TzrAttributeGroup* TzrAttributeGroupList::FindGroup(int32_t groupId) const
{
    // The whole level is checked before any sub-group, so a group 5 at position 2 here wins over a
    // group 5 nested below position 0.
    const int index = IndexOfId(groupId);
    if (index >= 0)
        return Items_[size_t(index)].get();
    for (const auto& group : Items_)
        if (TzrAttributeGroup* found = group->Groups().FindGroup(groupId))
            return found;
    return nullptr;
}

// Depth first, with sub-groups ahead of the group's own attributes: if group 1 and its sub-group 2
// both hold attribute 8, the one in sub-group 2 is returned. An empty list ends the recursion with
// null.
TzrAttribute* TzrAttributeGroupList::FindAttribute(int32_t attributeId) const
{
    for (const auto& group : Items_) {
        if (TzrAttribute* found = group->Groups().FindAttribute(attributeId))
            return found;
        if (TzrAttribute* found = group->Attributes().FindAttribute(attributeId))
            return found;
    }
    return nullptr;
}

int TzrAttributeCategoryList::IndexOfId(int32_t categoryId) const
{
    for (size_t i = 0; i < Items_.size(); ++i)
        if (Items_[i]->CategoryId() == categoryId)
            return int(i);
    return -1;
}

TzrAttributeCategory* TzrAttributeCategoryList::FindCategory(int32_t categoryId) const
{
    const int index = IndexOfId(categoryId);
    if (index >= 0)
        return Items_[size_t(index)].get();
    for (const auto& category : Items_)
        if (TzrAttributeCategory* found = category->Categories().FindCategory(categoryId))
            return found;
    return nullptr;
}

// Goes down into sub-categories first, so with duplicate group ids the nested category's group
// hides the one held directly by the outer category.
TzrAttributeGroup* TzrAttributeCategoryList::FindGroup(int32_t groupId) const
{
    for (const auto& category : Items_) {
        if (TzrAttributeGroup* found = category->Categories().FindGroup(groupId))
            return found;
        if (TzrAttributeGroup* found = category->Groups().FindGroup(groupId))
            return found;
    }
    return nullptr;
}

// Unlike FindGroup, this begins with what the category itself holds and visits sub-categories
// last. With attribute 8 both directly in category 3 and in its sub-category 4, the one in
// category 3 is returned.
TzrAttribute* TzrAttributeCategoryList::FindAttribute(int32_t attributeId) const
{
    for (const auto& category : Items_) {
        if (TzrAttribute* found = category->Attributes().FindAttribute(attributeId))
            return found;
        if (TzrAttribute* found = category->Groups().FindAttribute(attributeId))
            return found;
        if (TzrAttribute* found = category->Categories().FindAttribute(attributeId))
            return found;
    }
    return nullptr;
}

} // namespace attributes
