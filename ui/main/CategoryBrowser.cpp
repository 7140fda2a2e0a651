/*
 * Puts a category tree into the pop-up of a TCategoryPopupEdit and tracks which category is
 * current. Moving through the tree only changes the edit's text; a click or Enter emits
 * CategoryChosen, and it is SetCurrentCategory that makes a category current. When the pop-up
 * closes, the selection is put back to the current category if the two differ. Back and Up move
 * the selection and return the category id to the caller.
 */
#include "CategoryBrowser.h"

#include "CategoryPopupEdit.h"
#include "CategoryTreeModel.h"

#include "common/ViewState.h"

#include <QTreeView>

TCategoryBrowser::TCategoryBrowser(TCategoryPopupEdit& lookIn, QWidget* parent)
    : QObject(parent), lookIn_(&lookIn)
{
    tree_ = new QTreeView(parent);
    tree_->setObjectName(QStringLiteral("CategoryTreeView"));
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setUniformRowHeights(true);
    model_ = new TCategoryTreeModel(nullptr, true, tree_);
    // Must come before the connection to selectionModel() below, because setModel gives the view a
    // new selection model.
    tree_->setModel(model_);
    lookIn.SetPopupControl(tree_);

    // From here until PopupShown, NodeChosen ignores clicks and activations, so opening the pop-up
    // cannot count as a choice.
    connect(&lookIn, &TCategoryPopupEdit::InitPopup, this, [this] { popupInitializing_ = true; });
    connect(&lookIn, &TCategoryPopupEdit::Popup, this, &TCategoryBrowser::PopupShown);
    connect(&lookIn, &TCategoryPopupEdit::CloseUp, this, &TCategoryBrowser::PopupClosed);
    // A click or Enter on a node is the user's choice.
    connect(tree_, &QAbstractItemView::clicked, this, &TCategoryBrowser::NodeChosen);
    connect(tree_, &QAbstractItemView::activated, this, &TCategoryBrowser::NodeChosen);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& node) { ShowText(node); });
    WatchViewState(*tree_, this, [this] { emit StateChanged(); });
}

TCategoryBrowser::~TCategoryBrowser()
{
    // The tree may outlive us in the pop-up: its last signals stay there.
    if (tree_) {
        UnwatchViewState(*tree_, this);
        tree_->disconnect(this);
        // The selection model is a sender of its own, so disconnecting the tree does not cover it.
        tree_->selectionModel()->disconnect(this);
    }
}

void TCategoryBrowser::SetCategories(TkvoCategoryList* list)
{
    model_->SetList(list);
}

void TCategoryBrowser::BeginReload()
{
    model_->BeginReload();
}

void TCategoryBrowser::EndReload()
{
    model_->EndReload();
}

void TCategoryBrowser::SetCurrentCategory(int categoryId)
{
    const QModelIndex node = model_->FindCategory(categoryId);
    // Done before the comparison below, so the text is refreshed even when the id stays the same,
    // as after a renaming. An id that is not found shows the root's text.
    if (lookIn_)
        lookIn_->SetText(node.isValid() ? node.data().toString() : QString::fromLatin1(TCategoryTreeModel::RootText));
    if (categoryId == currentCategoryId_)
        return;
    currentCategoryId_ = categoryId;
    emit CurrentCategoryChanged(categoryId);
}

void TCategoryBrowser::ForgetCurrentCategory()
{
    if (currentCategoryId_ == -1)
        return;
    // Leaves selection and text alone. Setting the forgotten category again then counts as a
    // change and emits the signal.
    currentCategoryId_ = -1;
    emit CurrentCategoryChanged(-1);
}

bool TCategoryBrowser::HasCategory(int categoryId) const
{
    return categoryId >= 0 && TCategoryTreeModel::Category(model_->FindCategory(categoryId));
}

QModelIndex TCategoryBrowser::SelectedNode() const
{
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    if (!selected.isEmpty())
        return selected.first();
    return model_->RootIndex();
}

int TCategoryBrowser::SelectedCategoryId() const
{
    return TCategoryTreeModel::CategoryId(SelectedNode());
}

bool TCategoryBrowser::SelectCategory(int categoryId)
{
    const QModelIndex node = model_->FindCategory(categoryId);
    if (!node.isValid())
        return false;
    // Changing the current node also updates the edit's text through ShowText, but does not emit
    // CategoryChosen. An unknown id returns above with the selection untouched.
    tree_->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    return true;
}

void TCategoryBrowser::SelectCategoryOrRoot(int categoryId)
{
    tree_->selectionModel()->clearSelection();
    QModelIndex node = categoryId >= 0 ? model_->FindCategory(categoryId) : QModelIndex();
    // A category that is gone leaves "My Products".
    if (!node.isValid())
        node = model_->RootIndex();
    tree_->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect);
    tree_->expandAll();
}

void TCategoryBrowser::Visit(int categoryId)
{
    history_.Visit(categoryId);
    emit StateChanged();
}

void TCategoryBrowser::SetHistory(const TCategoryHistory& history)
{
    history_ = history;
    emit StateChanged();
}

int TCategoryBrowser::GoBack()
{
    const int categoryId = history_.Back();
    emit StateChanged();
    SelectCategory(categoryId);
    // The id is returned even if the tree no longer has that category and the selection stayed
    // where it was.
    return categoryId;
}

bool TCategoryBrowser::CanGoUp() const
{
    // Asks the selection itself, not SelectedNode, which would answer with the root when nothing
    // is selected.
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    return !selected.isEmpty() && selected.first().parent().isValid();
}

int TCategoryBrowser::GoUp()
{
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || !selected.first().parent().isValid())
        return SelectedCategoryId();
    const QModelIndex parent = selected.first().parent();
    tree_->selectionModel()->setCurrentIndex(parent, QItemSelectionModel::ClearAndSelect);
    return TCategoryTreeModel::CategoryId(parent);
}

void TCategoryBrowser::PopupShown()
{
    const QModelIndex selected = SelectedNode();
    if (selected.isValid())
        tree_->scrollTo(selected);
    popupInitializing_ = false;
}

// With category 7 listed and the keys moved to 9, Esc selects 7 again, and ShowText restores its
// name. If 7 is gone, -1 is selected instead.
void TCategoryBrowser::PopupClosed()
{
    // Closed without a choice (Esc, a click elsewhere): the keys may have
    // moved the selection, but the tree, the text, Up and Refresh go by
    // the category whose products are listed.
    if (SelectedCategoryId() != currentCategoryId_ && !SelectCategory(currentCategoryId_))
        SelectCategory(-1);
}

void TCategoryBrowser::NodeChosen(const QModelIndex& node)
{
    if (popupInitializing_ || !lookIn_ || !lookIn_->PopupVisible() || !node.isValid())
        return;
    // A release over a node closes the pop-up, whatever the choice became;
    // once the current event is handled.
    QMetaObject::invokeMethod(this, [this] {
            // Tested again because this runs later, when the edit may no longer be there.
            if (lookIn_)
                lookIn_->ClosePopup();
        }, Qt::QueuedConnection);
    // Goes out before the queued close, so a directly connected handler can make the category
    // current before PopupClosed compares. If it does not, PopupClosed puts the selection back.
    emit CategoryChosen(TCategoryTreeModel::CategoryId(node));
}

void TCategoryBrowser::ShowText(const QModelIndex& node)
{
    if (node.isValid() && lookIn_)
        lookIn_->SetText(node.data().toString());
}
