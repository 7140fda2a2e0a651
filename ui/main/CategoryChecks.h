#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class QTreeView;
class QWidget;

class TApplicationData;
class TCategoryTreeModel;
class TDetailGrid;
class TProductModel;
class TkvoCategoryList;
class zrProduct13;

// The Category row of the product editor: the categories with check boxes
// as a drop-down under the row, the row's text, and the categories checked
// or cleared since the load, which stay pending until the save takes them.
// The product is the one the model shows.
class TCategoryChecks : public QObject {
    Q_OBJECT

public:
    // Runs what the user does in the pop-up as a command of the editor.
    using CommandRunner = std::function<void(std::function<void()>)>;

    // The pop-up's parent is the window; it shows under the grid's
    // Category row.
    TCategoryChecks(QWidget* window, TDetailGrid* grid, TProductModel* model, CommandRunner run);
    ~TCategoryChecks() override;

    void SetData(TApplicationData* data) { data_ = data; }

    QTreeView* CategoryCheckTree() const;
    TCategoryTreeModel* CategoryCheckModel() const { return checkModel_; }

    // The categories; they may be replaced only between BeginReload and
    // EndReload. Null empties the tree.
    void BeginReload();
    void SetCategories(TkvoCategoryList* list);
    void EndReload();

    // Whether the category is assigned (true), removed (false) or not
    // changed (none) since the load.
    std::optional<bool> CategoryChange(int categoryId) const;
    const QStringList& CategoryChanges() const { return categoryChanges_; }
    bool CategoriesChanged() const { return categoriesChanged_; }
    QString ShowCategoriesText() const;
    // Whether the product is in a category of the tree, whatever its name.
    bool HasActiveCategory() const;

    // Shows the pop-up under the Category row.
    void CategoryRowEditPropertiesPopup();
    // The pending changes, in the order they were made, into a record to
    // be saved.
    void MergeCategoryChanges(zrProduct13& product) const;
    // The pending changes go; whether any were made stays known.
    void DropPending() { categoryChanges_.clear(); }
    // No change is pending, and none was made.
    void Forget()
    {
        categoryChanges_.clear();
        categoriesChanged_ = false;
    }

private:
    void ShowCategoryChecks();
    void CategoryRowEditPropertiesCloseUp();
    void CategoryCheckTreeViewStateChange(int categoryId, bool checked);

    QWidget* window_;
    QPointer<TDetailGrid> grid_;
    TProductModel* model_;
    TApplicationData* data_ = nullptr;
    QPointer<QTreeView> checkTree_;
    TCategoryTreeModel* checkModel_ = nullptr;
    QObject* popupWatcher_ = nullptr;

    QStringList categoryChanges_;
    bool categoriesChanged_ = false;
};
