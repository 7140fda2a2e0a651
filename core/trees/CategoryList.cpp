/*
 * Builds and searches a tree of product categories. Load makes one remote call and hands the
 * answer to LoadFromArray, which calls itself for sub-arrays, so a node is added before its
 * children. A list owns its nodes and a node owns its child list; the links back up, parentList_
 * and ownerCategory_, are plain pointers set by Add and by the node's constructor.
 */
#include "trees/CategoryList.h"

#include "trees/LoadSupport.h"

#include "session/RemoteContext.h"

#include "zrProducts_Intf.h"

#include <stdexcept>
#include <string>

TkvoCategoryList::~TkvoCategoryList() = default;

void TkvoCategoryList::Load()
{
    session::RemoteContext& context = trees::requireSessionManager(sessionManager_, "category list");
    session::WaitBracket wait(context);
    remoting::Channel& channel = context.channel();
    remoting::Message& message = context.message();
    const std::unique_ptr<IzrProductServices> service = CozrProductServices::Create(message, channel);
    // After the proxy, so that the channel it runs on is the one hooked for re-login.
    const std::string sessionId = context.sessionId();
    std::unique_ptr<zrProductCategoryArray> categories;
    if (!service->GetProductCategories(sessionId, parentCategoryId_, true, categories))
        return;
    // True without an array: the server has no categories to send.
    LoadFromArray(categories.get(), *this);
}

void TkvoCategoryList::LoadFromArray(const zrProductCategoryArray* Categories, TkvoCategoryList& Target)
{
    trees::OptionalWait wait(sessionManager_);
    // Destroys the old nodes with their subtrees, so pointers to them from Add, FindById or
    // GetItem are dead after this. It comes before the null test: a null array leaves the list
    // empty.
    Target.Clear();
    if (!Categories)
        return;
    Target.items_.reserve(size_t(Categories->Count()));
    for (const zrProductCategory* element : *Categories) {
        if (!element)
            continue; // a nil slot carries no category
        TkvoCategory* node = Target.Add();
        node->SetCategoryId(element->CategoryID());
        node->SetCategory(fromWire(element->Category()));
        node->SetParentCategoryId(element->ParentCategoryID());
        // The flag decides, not the presence of a sub-array.
        if (element->HasCategories())
            LoadFromArray(element->Categories(), node->Children());
    }
    Target.items_.shrink_to_fit();
}

TkvoCategory* TkvoCategoryList::FindById(int32_t Id) const
{
    const int index = IndexOfId(Id);
    if (index >= 0)
        return items_[size_t(index)].get();
    // Goes down one branch at a time: with roots A and B, a match among A's grandchildren is
    // returned before one among B's children.
    for (const auto& node : items_)
        if (TkvoCategory* found = node->Children().FindById(Id))
            return found;
    return nullptr;
}

int TkvoCategoryList::IndexOfId(int32_t Id) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->CategoryId() == Id)
            return int(i);
    return -1;
}

TkvoCategory* TkvoCategoryList::Add()
{
    std::unique_ptr<TkvoCategory> node = CreateCategory();
    node->parentList_ = this;
    node->SetSessionManager(sessionManager_);
    // Passed down here because the child list gives its own manager to the nodes added to it
    // later.
    node->Children().SetSessionManager(sessionManager_);
    // Nodes are held by pointer, so the returned address survives growth of the vector.
    items_.push_back(std::move(node));
    return items_.back().get();
}

void TkvoCategoryList::Clear()
{
    items_.clear();
}

TkvoCategory* TkvoCategoryList::GetItem(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return items_[size_t(Index)].get();
}

std::unique_ptr<TkvoCategory> TkvoCategoryList::CreateCategory()
{
    // An override must return a node, as Add uses the result unchecked.
    return std::make_unique<TkvoCategory>();
}

TkvoCategory::TkvoCategory() : children_(std::make_unique<TkvoCategoryList>())
{
    children_->ownerCategory_ = this;
}

TkvoCategory::~TkvoCategory() = default;
