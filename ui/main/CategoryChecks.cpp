// The Category row's pop-up of the product editor: the check tree, the
// row's text and the category changes pending for the save.
#include "CategoryChecks.h"

#include "CategoryTreeModel.h"
#include "DetailGrid.h"
#include "ProductModel.h"

#include "appdata/ApplicationData.h"
#include "trees/CategoryList.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

// Tells when the Category row's pop-up closes.
class PopupCloseWatcher : public QObject {
public:
    // The parent given is the watched tree, so the watcher goes when the tree goes. The callback
    // is kept by value and must not be called once the object it captures is gone.
    PopupCloseWatcher(QObject* parent, std::function<void()> closed) : QObject(parent), closed_(std::move(closed)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The pop-up is a tree view, which takes Escape and every click
        // itself: without this it would close for neither.
        auto* popup = qobject_cast<QWidget*>(watched);
        // The tree only hides here. The Hide event that follows makes the report, so the callback
        // runs once for a close by key. Returning true keeps the key from the tree.
        if (popup && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
            popup->hide();
            return true;
        }
        // An open pop-up also receives the clicks made outside it, with positions relative to
        // itself. In a tree of 265 by 250, a click at (-5, 40) or (300, 10) lies outside its
        // rectangle and closes it.
        if (popup && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            !popup->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            popup->hide();
            return true;
        }
        // Hide arrives whichever way the tree closes, so this one place covers them all. The event
        // is passed on afterwards.
        if (event->type() == QEvent::Hide)
            closed_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> closed_;
};

// Gives the first position of the id, or -1 when the array lacks it or is empty. Callers test for
// >= 0, since 0 is a valid position.
int indexOfId(const zrIntegerArray& ids, int32_t id)
{
    for (int i = 0; i < ids.Count(); ++i)
        if (ids.GetItems(i) == id)
            return i;
    return -1;
}

// Applies the pending category changes, in list order, to a product.
void mergeCategoryChanges(const QStringList& changes, zrProduct13& product)
{
    zrIntegerArray& ids = *product.CategoryIds();
    zrIntegerArray& deleted = *product.DeletedCategoryIds();
    // An entry is the id, "=" and a flag, where "0" means assigned and other text means removed.
    // With ids {5, 12}, the entry "12=1" leaves ids {5} and adds 12 to the deleted ones; a later
    // "7=0" makes the ids {5, 7}.
    for (const QString& entry : changes) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (entry.section(QLatin1Char('='), 1) != QLatin1String("0")) {
            deleted.Add(id);
            if (const int at = indexOfId(ids, id); at >= 0)
                ids.Delete(at);
        } else {
            // An id already present is not added twice, and it leaves the deleted list so that it
            // does not stand in both.
            if (indexOfId(ids, id) < 0)
                ids.Add(id);
            if (const int at = indexOfId(deleted, id); at >= 0)
                deleted.Delete(at);
        }
    }
}

} // namespace

TCategoryChecks::TCategoryChecks(QWidget* window, TDetailGrid* grid, TProductModel* model, CommandRunner run)
    : window_(window), grid_(grid), model_(model)
{
    // The Category row's pop-up: the categories with check boxes, as a
    // drop-down.
    checkTree_ = new QTreeView(window_);
    checkTree_->setObjectName(QStringLiteral("CategoryCheckTreeView"));
    checkTree_->setHeaderHidden(true);
    checkTree_->setRootIsDecorated(false);
    checkTree_->setItemsExpandable(false);
    checkTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The tree starts without a list and has no root row; SetCategories supplies the categories
    // later. The model belongs to this object, while the tree belongs to the window.
    checkModel_ = new TCategoryTreeModel(nullptr, false, this);
    checkModel_->SetCheckable(true);
    checkTree_->setModel(checkModel_);
    checkTree_->hide();
    // Setting the parent again with the Popup flag turns the tree into a window of its own, still
    // owned by the editor's window.
    checkTree_->setParent(window_, Qt::Popup);
    checkTree_->resize(265, 250);
    // The closing goes through the runner like a check does, so the row's text is written as a
    // command of the editor.
    popupWatcher_ =
        new PopupCloseWatcher(checkTree_, [this, run] { run([this] { CategoryRowEditPropertiesCloseUp(); }); });
    checkTree_->installEventFilter(popupWatcher_);
    // Only a check made through the model's setData arrives here; SetChecked is silent. The id is
    // captured instead of the category, so the command does not depend on that object when it
    // runs.
    connect(checkModel_, &TCategoryTreeModel::CheckChanged, this, [this, run](TkvoCategory* category, bool checked) {
        if (category)
            run([this, id = category->CategoryId(), checked] { CategoryCheckTreeViewStateChange(id, checked); });
    });
    // Its nodes never collapse.
    connect(checkTree_, &QTreeView::collapsed, this, [this](const QModelIndex& node) { checkTree_->expand(node); });
}

TCategoryChecks::~TCategoryChecks()
{
    // The pop-up may outlive us: what it says while it goes reaches no one.
    if (checkTree_) {
        // The watcher is a child of the tree, so it may be touched only while the tree lives. It
        // must go before this object does, because its callback captures this.
        checkTree_->removeEventFilter(popupWatcher_);
        delete popupWatcher_;
        checkTree_->disconnect(this);
        // The model is our child and is destroyed after this body, so a tree that lives on has to
        // let go of it first.
        checkTree_->setModel(nullptr);
    }
    checkModel_->disconnect(this);
}

QTreeView* TCategoryChecks::CategoryCheckTree() const
{
    return checkTree_;
}

void TCategoryChecks::BeginReload()
{
    checkModel_->BeginReload();
}

void TCategoryChecks::SetCategories(TkvoCategoryList* list)
{
    checkModel_->SetList(list);
}

void TCategoryChecks::EndReload()
{
    checkModel_->EndReload();
    // A model reset forgets which nodes were open, and the tree offers no way to open them by
    // hand.
    checkTree_->expandAll();
}

std::optional<bool> TCategoryChecks::CategoryChange(int categoryId) const
{
    // The "=" belongs to the prefix: without it, id 1 would also match the entry "12=0". An id has
    // at most one entry, so the first match decides.
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    for (const QString& entry : categoryChanges_)
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size()) == QLatin1String("0");
    return std::nullopt;
}

QString TCategoryChecks::ShowCategoriesText() const
{
    if (!model_->Record())
        return {};
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    // An id without a pending change gives an empty optional, which differs from false and so
    // counts as active. Only a pending removal or a place in the deleted list rules an id out.
    const auto active = [&](int id) { return indexOfId(deleted, id) < 0 && CategoryChange(id) != false; };
    QStringList names;
    const auto add = [&](int id) {
        QString name;
        data_->GetCategoryName(id, name);
        if (!name.isEmpty())
            names.append(name);
    };
    for (int i = 0; i < ids.Count(); ++i)
        if (active(ids.GetItems(i)))
            add(ids.GetItems(i));
    // Ids already in the product's list were handled above, so this adds just the newly assigned
    // ones.
    for (const QString& entry : categoryChanges_) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (CategoryChange(id) == true && active(id) && indexOfId(ids, id) < 0)
            add(id);
    }
    // The product's single category id is held apart from the list and may also be in it, so its
    // name is added only when it is not there yet.
    if (active(product.CategoryID())) {
        QString name;
        data_->GetCategoryName(product.CategoryID(), name);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    // Sorted without regard to case, so "books" and "Apples" give "Apples, books", whatever order
    // they were assigned in.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names.join(QStringLiteral(", "));
}

bool TCategoryChecks::HasActiveCategory() const
{
    if (!model_->Record())
        return false;
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    // The categories the text above names; a category with an empty name
    // is one too, though it adds nothing to the text.
    const auto active = [&](int id) {
        // An id that the loaded categories do not know is not active, even when the product lists
        // it.
        return indexOfId(deleted, id) < 0 && CategoryChange(id) != false && data_->GetCategories().FindById(id);
    };
    for (int i = 0; i < ids.Count(); ++i)
        if (active(ids.GetItems(i)))
            return true;
    // Unlike in the text, an id that is also in the product's list needs no exclusion, since one
    // hit settles the answer.
    for (const QString& entry : categoryChanges_) {
        const int id = entry.section(QLatin1Char('='), 0, 0).toInt();
        if (CategoryChange(id) == true && active(id))
            return true;
    }
    return active(product.CategoryID());
}

void TCategoryChecks::ShowCategoryChecks()
{
    if (!model_->Record())
        return;
    const zrProduct13& product = *model_->Record();
    const zrIntegerArray& ids = *product.CategoryIds();
    const zrIntegerArray& deleted = *product.DeletedCategoryIds();
    QModelIndex first;
    // Visits a node before its children, in row order, so the first checked node found is the
    // topmost one in the open tree. It is a std::function because it calls itself.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < checkModel_->rowCount(parent); ++row) {
            const QModelIndex node = checkModel_->index(row, 0, parent);
            const int id = TCategoryTreeModel::CategoryId(node);
            const std::optional<bool> change = CategoryChange(id);
            const bool active = indexOfId(deleted, id) < 0 && change != false;
            // A category is checked when it is in the list, is the product's single category or
            // was newly assigned, unless it is deleted or pending removal. With ids {5} and the
            // entry "5=1", the box of 5 is clear.
            const bool checked =
                active && (indexOfId(ids, id) >= 0 || id == product.CategoryID() || change == true);
            // SetChecked emits no CheckChanged, so filling in the boxes is not recorded as a
            // change by the user.
            checkModel_->SetChecked(id, checked);
            if (checked && !first.isValid())
                first = node;
            walk(node);
        }
    };
    walk(QModelIndex());
    if (first.isValid() && checkTree_->selectionModel()->selectedIndexes().isEmpty())
        checkTree_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

void TCategoryChecks::CategoryRowEditPropertiesPopup()
{
    if (!model_->Record() || !grid_->HasRecord())
        return;
    checkTree_->setFont(window_->font());
    // The old selection has to go first, because ShowCategoryChecks selects the first checked node
    // only when nothing is selected.
    checkTree_->selectionModel()->clearSelection();
    ShowCategoryChecks();
    const QRect row = grid_->visualRect(grid_->GridModel()->RowIndex(TDetailGridModel::RowName(ProductRow::Category)));
    QPoint at = grid_->viewport()->mapToGlobal(row.bottomLeft());
    // The width below is measured from the rows laid out, so the nodes must be open before it.
    checkTree_->expandAll();
    // Wide enough for the deepest names, within the screen: above the row
    // when there is no room below it.
    const QAbstractItemView* view = checkTree_;
    int width = std::max(265, view->sizeHintForColumn(0) + 2 * checkTree_->frameWidth() +
                                  checkTree_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, checkTree_));
    if (const QScreen* screen = grid_->screen()) {
        const QRect area = screen->availableGeometry();
        width = std::min(width, area.width());
        // Moves the pop-up left when it would pass the right edge. On an area from 0 to 1919 with
        // a width of 400, a left edge of 1700 becomes 1520. The inner max keeps the upper bound
        // from falling below the lower one.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width)));
        // With the area's bottom at 1039, a row ending at 800 would need space down to 1050, so
        // the pop-up's top goes 250 above the row's top instead.
        if (at.y() + 250 > area.bottom() + 1)
            at.setY(grid_->viewport()->mapToGlobal(row.topLeft()).y() - 250);
    }
    checkTree_->resize(width, 250);
    checkTree_->move(at);
    checkTree_->show();
    checkTree_->scrollTo(checkTree_->currentIndex());
}

// The row's value is written once, when the pop-up closes, and not at each check. Until then the
// pending changes alone hold what was done.
void TCategoryChecks::CategoryRowEditPropertiesCloseUp()
{
    if (grid_->HasRecord())
        model_->SetValue(ProductRow::Category, ShowCategoriesText());
}

void TCategoryChecks::CategoryCheckTreeViewStateChange(int categoryId, bool checked)
{
    const QString prefix = QString::number(categoryId) + QLatin1Char('=');
    // The older entry of the same id goes, so the latest choice wins and takes its place at the
    // end of the order.
    categoryChanges_.erase(std::remove_if(categoryChanges_.begin(), categoryChanges_.end(),
                                         [&](const QString& entry) { return entry.startsWith(prefix); }),
                          categoryChanges_.end());
    // A category in the record's deleted list counts as inactive whatever the pending change says,
    // so checking it again would have no effect if the id stayed there.
    if (model_->Record()) {
        zrIntegerArray& deleted = *model_->Record()->DeletedCategoryIds();
        if (const int at = indexOfId(deleted, categoryId); at >= 0)
            deleted.Delete(at);
    }
    // Checking category 12 stores "12=0" and clearing it afterwards leaves just "12=1".
    categoryChanges_.append(prefix + (checked ? QStringLiteral("0") : QStringLiteral("1")));
    // Stays set even when a later click restores the earlier state.
    categoriesChanged_ = true;
}

// Changes only the product passed in. The pending entries stay until DropPending or Forget removes
// them.
void TCategoryChecks::MergeCategoryChanges(zrProduct13& product) const
{
    mergeCategoryChanges(categoryChanges_, product);
}
