#pragma once

#include "MainFormLogic.h"

#include <QModelIndex>
#include <QObject>
#include <QPointer>

class QTreeView;
class QWidget;

class TCategoryPopupEdit;
class TCategoryTreeModel;
class TkvoCategoryList;

// The category browser of the main window: the category tree that serves as
// the pop-up of "Look in:", the box's text, the category whose products are
// shown and the history of the visited ones. It asks nobody before the
// shown category changes: a choice in the pop-up is a request
// (CategoryChosen) that the window grants by showing the category.
class TCategoryBrowser : public QObject {
    Q_OBJECT

public:
    // The tree is made here and moved into the pop-up of lookIn.
    TCategoryBrowser(TCategoryPopupEdit& lookIn, QWidget* parent);
    ~TCategoryBrowser() override;

    QTreeView* Tree() const { return tree_; }
    TCategoryTreeModel* Model() const { return model_; }

    // The tree's categories; they may be replaced only between BeginReload
    // and EndReload. Null empties the tree.
    void SetCategories(TkvoCategoryList* list);
    void BeginReload();
    void EndReload();

    // The category whose products are shown; -1 for none ("My Products").
    int CurrentCategoryId() const { return currentCategoryId_; }
    // The category is shown now: the "Look in:" text follows it.
    void SetCurrentCategory(int categoryId);
    // No category counts as shown any more (the next one shown loads, even
    // "My Products"); the text stays.
    void ForgetCurrentCategory();

    // Whether the tree holds a category of the id.
    bool HasCategory(int categoryId) const;
    // The selected node; the root row when none is.
    QModelIndex SelectedNode() const;
    // The category id of the selected node; -1 for the root row.
    int SelectedCategoryId() const;
    // Selects the node of the category; false (nothing changes) when the
    // tree has none.
    bool SelectCategory(int categoryId);
    // Selects the node of the category, or the root row when the tree has
    // none, with the whole tree open.
    void SelectCategoryOrRoot(int categoryId);

    // The history of the visited categories.
    const TCategoryHistory& History() const { return history_; }
    void Visit(int categoryId);
    void SetHistory(const TCategoryHistory& history);
    bool CanGoBack() const { return history_.CanGoBack(); }
    // Steps back in the history and selects the category gone back to;
    // returns its id.
    int GoBack();
    // Whether the selected node has a parent node.
    bool CanGoUp() const;
    // Selects the parent of the selected node; returns its category id.
    int GoUp();

signals:
    // The shown category changed.
    void CurrentCategoryChanged(int categoryId);
    // The user chose a category in the pop-up; the pop-up closes.
    void CategoryChosen(int categoryId);
    // What the category commands depend on changed: the tree, its
    // selection or the history.
    void StateChanged();

private:
    void PopupShown();
    void PopupClosed();
    void NodeChosen(const QModelIndex& node);
    void ShowText(const QModelIndex& node);

    QPointer<TCategoryPopupEdit> lookIn_;
    QPointer<QTreeView> tree_;
    TCategoryTreeModel* model_ = nullptr;
    TCategoryHistory history_;
    int currentCategoryId_ = -1;
    // The pop-up is opening: what the tree does meanwhile is no choice.
    bool popupInitializing_ = false;
};
