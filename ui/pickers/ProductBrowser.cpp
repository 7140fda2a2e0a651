/*
 * Walks the category tree and lists the sub-categories and products of the open category. Every
 * move, whether by combo box, double-click, Back or Up, ends in OpenCategory, which fills the
 * category combo box and the list and then records the place. The busy_ flag guards that path:
 * while it is set, another open is refused. Products are fetched for the current manufacturer and
 * owned here, while the list only points at them, so the list is cleared before they are replaced.
 * Initialize is meant to run before the first open, since it finds the manufacturer and loads the
 * tree.
 */
#include "ProductBrowser.h"

#include "PickerSupport.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "trees/CategoryList.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include <QScopeGuard>

#include <algorithm>
#include <exception>

namespace {

const QString RootCategoryText = QStringLiteral("My Vehicle Products");

// Whether `category` lies above `node` in the tree.
bool IsAncestorOf(const TkvoCategory* category, const TkvoCategory* node)
{
    // Starts at the node's parent, so a node does not count as its own ancestor. A null node has
    // no ancestors.
    for (const TkvoCategory* parent = node ? node->Parent() : nullptr; parent; parent = parent->Parent()) {
        if (parent == category)
            return true;
    }
    return false;
}

} // namespace

TProductBrowser::TProductBrowser(TApplicationData& data, QObject* parent)
    : QObject(parent), data_(data), selectedProducts_(std::make_unique<zrProduct5Array>()),
      selection_(&listModel_)
{
}

TProductBrowser::~TProductBrowser() = default;

void TProductBrowser::Initialize()
{
    // Each step runs even if an earlier one failed, and the first error is raised at the end. A
    // manufacturer list that cannot be fetched thus does not keep the tree from loading.
    std::exception_ptr firstError;
    const auto step = [&firstError](auto&& work) {
        try {
            work();
        } catch (...) {
            if (!firstError)
                firstError = std::current_exception();
        }
    };
    currentCategoryId_ = RootCategoryId;
    step([this] { manufacturer_ = &data_.GetManufacturer(); });
    // Asking for the manufacturer has logged the user in by now.
    manufacturersVisible_ = data_.GetSessionManager().LoginResult().CompanyId() == ManufacturerSwitchingCompany;
    if (manufacturersVisible_)
        step([this] { LoadManufacturers(); });
    // Nothing could be browsed in a tree never loaded.
    step([this] {
        if (data_.GetCategories().Count() == 0)
            data_.RefreshCategories();
    });
    if (firstError)
        std::rethrow_exception(firstError);
}

void TProductBrowser::LoadManufacturers()
{
    // The guard clears the flag on every way out, exceptions included.
    busy_ = true;
    const auto idle = qScopeGuard([this] { busy_ = false; });
    QList<TPickItemsModel::Item> items;
    const zrProductManufacturer2Array& all = data_.GetAllManufacturers();
    for (const zrProductManufacturer2* element : all) {
        if (element)
            items.append({fromWire(element->Manufacturer()), {}, 0, element});
    }
    manufacturerItems_.SetItems(items);
    manufacturerIndex_ = -1;
    // Matched by name, since the session's manufacturer and the list's elements are separate
    // objects. Without a match the index is -1, and the change below then leaves manufacturer_ as
    // it is.
    const int session = manufacturer_ ? manufacturerItems_.IndexOfText(fromWire(manufacturer_->Manufacturer()))
                                      : -1;
    SetManufacturerIndex(session);
    // The change takes the manufacturer; its open is refused while busy.
    ManufacturerComboBoxChange(session);
}

bool TProductBrowser::OpenLastCategory()
{
    return OpenCategory(settings::Read(data_.GetSettings(), settings::ProductBrowseCategory));
}

bool TProductBrowser::OpenCategory(int32_t categoryId)
{
    // Refuses an open that arrives while another is under way.
    if (busy_)
        return false;
    busy_ = true;
    // StateChanged goes out after a failed open too, once the flag is cleared, so listeners may
    // start a new open from it.
    const auto idle = qScopeGuard([this] {
        busy_ = false;
        emit StateChanged();
    });
    TkvoCategory* node = FindCategory(categoryId);
    FillCategoryCombo(node);
    FillList(node);
    // Opening the place already last in the history adds nothing: 5, 7 stays 5, 7 when 7 is
    // reloaded, and becomes 5, 7, 5 when 5 is opened. An exception while filling skips this and
    // keeps the old current id.
    if (history_.isEmpty() || history_.last().toInt() != categoryId)
        history_.append(QString::number(categoryId));
    currentCategoryId_ = categoryId;
    return true;
}

void TProductBrowser::SetManufacturer(const zrProductManufacturer* manufacturer)
{
    manufacturer_ = manufacturer;
}

TkvoCategory* TProductBrowser::FindCategory(int32_t categoryId) const
{
    // The root is not an object in the tree; a null node stands for it throughout.
    return categoryId == RootCategoryId ? nullptr : data_.GetCategories().FindById(categoryId);
}

void TProductBrowser::FillCategoryCombo(TkvoCategory* node)
{
    QList<TPickItemsModel::Item> items;
    items.append({RootCategoryText, pickers::RootCategoryPicture(), 0, nullptr});
    // Without a node the root at index 0 is chosen; otherwise -1 holds until the walk meets the
    // node.
    int selected = node ? -1 : 0;
    AddCategoryLevel(data_.GetCategories(), 0, node, items, selected);
    categoryItems_.SetItems(items);
    SetCategoryIndex(selected);
}

void TProductBrowser::AddCategoryLevel(const TkvoCategoryList& level, int depth, TkvoCategory* node,
                                       QList<TPickItemsModel::Item>& items, int& selected) const
{
    // The top level, and along the path to the node each level's siblings.
    for (int i = 0; i < level.Count(); ++i) {
        // With A, B and C at the top and B1 and B2 in B, opening B1 gives root, A, B, B1, B2, C
        // with the indents 0, 1, 1, 2, 2, 1, and selected becomes 3. Children of the node itself
        // are left to the product list.
        TkvoCategory* category = level.GetItem(i);
        const bool isNode = category == node;
        items.append({category->Category(), pickers::CategoryPicture(isNode), depth + 1, category});
        if (isNode)
            selected = int(items.size()) - 1;
        else if (IsAncestorOf(category, node))
            AddCategoryLevel(category->Children(), depth + 1, node, items, selected);
    }
}

void TProductBrowser::FillList(TkvoCategory* node)
{
    // Must come before LoadProducts, which frees the products these rows point at.
    listModel_.Clear();
    const TkvoCategoryList& level = node ? node->Children() : data_.GetCategories();
    for (int i = 0; i < level.Count(); ++i)
        listModel_.AddCategory(level.GetItem(i));
    // The root shows only the top-level categories; no products are fetched for it.
    if (!node)
        return;
    LoadProducts(node->CategoryId());
    if (products_) {
        for (zrProduct5* product : *products_)
            listModel_.AddProduct(product);
    }
}

void TProductBrowser::LoadProducts(int32_t categoryId)
{
    // The rows pointing at the products are gone by now.
    products_.reset();
    // Without a usable category or manufacturer there is nothing to ask for, and products_ stays
    // null.
    if (categoryId < 0 || !manufacturer_)
        return;
    session::RemoteContext& context = data_.GetRemoteContext();
    session::WaitBracket wait(context);
    remoting::Channel& channel = context.channel();
    remoting::Message& message = context.message();
    const std::unique_ptr<IzrProductServices> service = CozrProductServices::Create(message, channel);
    const std::string sessionId = context.sessionId();
    // The answer lands in a local pointer first, so products_ remains null if the call raises an
    // error.
    std::unique_ptr<zrProduct5Array> answer;
    service->GetManufacturerProducts3(sessionId, categoryId, manufacturer_->ManufacturerID(), answer);
    products_ = std::move(answer);
}

void TProductBrowser::SetCategoryIndex(int index)
{
    // Stored before the signal, so a listener that asks back sees the new index.
    categoryIndex_ = index;
    emit CategoryIndexChanged(index);
}

void TProductBrowser::SetManufacturerIndex(int index)
{
    manufacturerIndex_ = index;
    emit ManufacturerIndexChanged(index);
}

QList<int> TProductBrowser::SelectedRows() const
{
    return pickers::SelectedRowNumbers(selection_);
}

const zrProduct5Array& TProductBrowser::GetSelectedProducts()
{
    // The array is reused, so a reference from an earlier call now shows the new contents.
    selectedProducts_->Clear();
    const std::string name = manufacturer_ ? manufacturer_->Manufacturer() : std::string();
    for (const int row : SelectedRows()) {
        zrProduct5* product = listModel_.ProductAt(row);
        if (!product)
            continue;
        // The name is set before Assign so that the copy carries it; it is empty when there is no
        // manufacturer. Selected category rows have been skipped above.
        product->setManufacturer(name);
        // Copies, because the next LoadProducts destroys the browser's own products.
        auto copy = std::make_unique<zrProduct5>();
        copy->Assign(product);
        selectedProducts_->Add(std::move(copy));
    }
    return *selectedProducts_;
}

bool TProductBrowser::HasSelectedProducts() const
{
    const QList<int> rows = SelectedRows();
    return std::any_of(rows.begin(), rows.end(), [this](int row) { return listModel_.ProductAt(row) != nullptr; });
}

void TProductBrowser::CategoryComboBoxChange(int index)
{
    // A successful open rebuilds the items and may change this index again. Choosing C, index 5 of
    // root, A, B, B1, B2, C, folds B up and leaves C at 3, and the signal at the end sends 3.
    categoryIndex_ = index;
    if (index == 0) {
        OpenCategory(RootCategoryId);
    } else if (index > 0) {
        if (const TkvoCategory* category = categoryItems_.ObjectAt<TkvoCategory>(index))
            OpenCategory(category->CategoryId());
    }
    // A refused open leaves the list showing what it showed.
    emit CategoryIndexChanged(categoryIndex_);
}

void TProductBrowser::ManufacturerComboBoxChange(int index)
{
    // The items hold untyped pointers, so the type asked for here must be the one
    // LoadManufacturers stored.
    const auto* manufacturer = manufacturerItems_.ObjectAt<const zrProductManufacturer2>(index);
    if (!manufacturer)
        return;
    manufacturerIndex_ = index;
    SetManufacturer(manufacturer);
    // Loads the same category again, now with the new manufacturer's products.
    OpenCategory(currentCategoryId_);
}

TProductBrowser::TActivation TProductBrowser::ActivateSelected()
{
    const QList<int> rows = SelectedRows();
    if (rows.isEmpty())
        return TActivation::None;
    // The topmost selected row decides. A category is opened even if products are selected below
    // it.
    if (const TkvoCategory* category = listModel_.CategoryAt(rows.first())) {
        OpenCategory(category->CategoryId());
        return TActivation::OpenedCategory;
    }
    return listModel_.ProductAt(rows.first()) ? TActivation::Accept : TActivation::None;
}

void TProductBrowser::Back()
{
    // busy_ is tested before the history is cut: OpenCategory would refuse, and the entry would be
    // lost.
    if (!CanGoBack() || busy_)
        return;
    // Dropping the current place makes the previous one last, so opening it adds no new entry: 5,
    // 7, 9 becomes 5, 7 and 7 is opened.
    history_.removeLast();
    OpenCategory(history_.last().toInt());
}

void TProductBrowser::Up()
{
    if (!CanGoUp())
        return;
    // The tree's own parent: a top-level category's parent id names the
    // whole tree, which is the root here.
    const TkvoCategory* open = FindCategory(currentCategoryId_);
    const TkvoCategory* parent = open ? open->Parent() : nullptr;
    // From a top-level category this leads to the root.
    OpenCategory(parent ? parent->CategoryId() : RootCategoryId);
}

TViewStyle TProductBrowser::SavedViewStyle() const
{
    return StyleFromSetting(settings::Read(data_.GetSettings(), settings::ProductBrowseView));
}

void TProductBrowser::SaveSettings(TViewStyle style)
{
    TqlbSettings& store = data_.GetSettings();
    settings::Write(store, settings::ProductBrowseView, SettingFromStyle(style));
    // The id changes only when an open succeeds, so a failed one is not stored as the last
    // category.
    settings::Write(store, settings::ProductBrowseCategory, currentCategoryId_);
}

TViewStyle TProductBrowser::StyleFromSetting(int value)
{
    switch (value) {
    case 0:
        return TViewStyle::Icon;
    case 1:
        return TViewStyle::SmallIcon;
    case 2:
        return TViewStyle::List;
    // Stands for 3 as well as for any number that SettingFromStyle does not write.
    default:
        return TViewStyle::Report;
    }
}

int TProductBrowser::SettingFromStyle(TViewStyle style)
{
    // The inverse of StyleFromSetting; the two must change together, or stored styles come back as
    // others.
    switch (style) {
    case TViewStyle::SmallIcon:
        return 1;
    case TViewStyle::List:
        return 2;
    case TViewStyle::Report:
        return 3;
    default:
        return 0;
    }
}

TViewStyle TProductBrowser::NextViewStyle(TViewStyle style)
{
    switch (style) {
    case TViewStyle::List:
        return TViewStyle::Report;
    case TViewStyle::Report:
        return TViewStyle::Icon;
    // Both icon styles lead to the list, so the cycle does not return to SmallIcon.
    default:
        return TViewStyle::List;
    }
}
