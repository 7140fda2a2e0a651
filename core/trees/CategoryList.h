#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class zrProductCategoryArray;

namespace session {
class RemoteContext;
}

class TkvoCategory;

// One level of the client-side copy of the product category tree. The root
// list is filled by Load with the whole tree in one remote call; every level
// below is filled from the same answer.
class TkvoCategoryList {
public:
    TkvoCategoryList() = default;
    explicit TkvoCategoryList(session::RemoteContext& sessionManager) : sessionManager_(&sessionManager) {}
    virtual ~TkvoCategoryList();
    TkvoCategoryList(const TkvoCategoryList&) = delete;
    TkvoCategoryList& operator=(const TkvoCategoryList&) = delete;

    // Not owned; used by Load. Set on this list only.
    void SetSessionManager(session::RemoteContext* manager) { sessionManager_ = manager; }
    session::RemoteContext* SessionManager() const { return sessionManager_; }

    // The node whose children this list holds; none for the root list.
    TkvoCategory* OwnerCategory() const { return ownerCategory_; }

    // Whose sub-categories Load asks for: 0, the whole tree, for the root.
    int32_t ParentCategoryId() const { return parentCategoryId_; }
    void SetParentCategoryId(int32_t id) { parentCategoryId_ = id; }

    // Replaces the content with the server's tree below ParentCategoryId.
    // A False answer keeps the content; a fault raises and keeps it too.
    void Load();
    // Replaces Target's content with the nodes of the array, recursively.
    void LoadFromArray(const zrProductCategoryArray* Categories, TkvoCategoryList& Target);

    // Each level is searched whole before any subtree below it.
    TkvoCategory* FindById(int32_t Id) const;
    // Index on this level only, -1 when absent.
    int IndexOfId(int32_t Id) const;

    TkvoCategory* Add();
    void Clear();
    int Count() const { return int(items_.size()); }
    // Raises std::out_of_range for an index outside 0..Count-1.
    TkvoCategory* GetItem(int Index) const;

protected:
    // Makes the node that Add appends.
    virtual std::unique_ptr<TkvoCategory> CreateCategory();

private:
    friend class TkvoCategory;

    std::vector<std::unique_ptr<TkvoCategory>> items_;
    TkvoCategory* ownerCategory_ = nullptr;
    int32_t parentCategoryId_ = 0;
    session::RemoteContext* sessionManager_ = nullptr;
};

// One product category with its sub-categories.
class TkvoCategory {
public:
    TkvoCategory();
    virtual ~TkvoCategory();
    TkvoCategory(const TkvoCategory&) = delete;
    TkvoCategory& operator=(const TkvoCategory&) = delete;

    TkvoCategoryList& Children() { return *children_; }
    const TkvoCategoryList& Children() const { return *children_; }

    const QString& Category() const { return category_; }
    void SetCategory(const QString& name) { category_ = name; }
    int32_t CategoryId() const { return categoryId_; }
    void SetCategoryId(int32_t id) { categoryId_ = id; }
    int32_t ParentCategoryId() const { return parentCategoryId_; }
    void SetParentCategoryId(int32_t id) { parentCategoryId_ = id; }

    // The list holding this node; its OwnerCategory is this node's parent.
    TkvoCategoryList* ParentList() const { return parentList_; }
    // The parent category, none for a top-level node.
    TkvoCategory* Parent() const { return parentList_ ? parentList_->OwnerCategory() : nullptr; }

    session::RemoteContext* SessionManager() const { return sessionManager_; }
    void SetSessionManager(session::RemoteContext* manager) { sessionManager_ = manager; }

private:
    friend class TkvoCategoryList;

    std::unique_ptr<TkvoCategoryList> children_;
    QString category_;
    int32_t categoryId_ = 0;
    TkvoCategoryList* parentList_ = nullptr;
    int32_t parentCategoryId_ = 0;
    session::RemoteContext* sessionManager_ = nullptr;
};
