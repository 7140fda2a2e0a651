#pragma once

#include "PickItemsModel.h"
#include "ProductBrowseModel.h"

#include <QItemSelectionModel>
#include <QObject>
#include <QStringList>

#include <cstdint>
#include <memory>

class TApplicationData;
class TkvoCategory;
class TkvoCategoryList;
class zrProduct5Array;
class zrProductManufacturer;

// How the product browser's list shows its rows.
enum class TViewStyle { Icon, SmallIcon, List, Report };

// What the product browser decides, without its window: which category is
// open, the way back through the categories visited, whose products are
// listed, the rows of the "Look in:" list and of the product list, and
// which products were picked. The window shows the models and passes the
// user's actions on.
//
// Remote errors pass to the caller; the state they leave is described at
// each operation. User-interface thread only.
class TProductBrowser : public QObject {
    Q_OBJECT

public:
    // The root of the category tree.
    static constexpr int32_t RootCategoryId = -1;
    static constexpr int32_t ManufacturerSwitchingCompany = 1;

    explicit TProductBrowser(TApplicationData& data, QObject* parent = nullptr);
    ~TProductBrowser() override;

    // The window's creation: the session manufacturer is the one browsed;
    // a user of the manufacturer-switching company gets the manufacturer
    // list, the session manufacturer chosen in it; an empty category tree
    // is loaded. Each step runs even when one before failed; the first
    // error is raised afterwards.
    void Initialize();

    // Opens the category stored as the last one ("ProductBrowseCategory").
    bool OpenLastCategory();
    // False, doing nothing, while another open is under way. Otherwise the
    // "Look in:" list shows the path to the category and the list its
    // sub-categories, then its products (fetched for the browsed
    // manufacturer); only then does the category become the open one and,
    // unless it is the last one visited already, join the history. An id
    // that is not in the tree shows the root's categories but still
    // becomes the open id. A failed fetch raises with the lists filled so
    // far and the open category and history as they were.
    bool OpenCategory(int32_t categoryId);
    // Only changes whose products the next open fetches; null fetches none.
    void SetManufacturer(const zrProductManufacturer* manufacturer);

    // The products of the selected rows, in row order, each with its
    // Manufacturer set to the browsed manufacturer's name; category rows
    // are left out. Rebuilt by every call; owned here.
    const zrProduct5Array& GetSelectedProducts();
    bool HasSelectedProducts() const;

    // ---- The user's actions

    // Item 0 opens the root, any other item its category; -1 nothing.
    void CategoryComboBoxChange(int index);
    // The chosen manufacturer's products of the open category, without a
    // new history entry.
    void ManufacturerComboBoxChange(int index);
    enum class TActivation { None, OpenedCategory, Accept };
    // A double click: the first selected row, when it is a category, is
    // opened; when it is a product the dialog is to close with OK.
    TActivation ActivateSelected();
    // Back to the category visited before; enabled with more than one entry.
    void Back();
    bool CanGoBack() const { return history_.size() > 1; }
    // To the parent of the open category (the root for a top-level one or
    // one not in the tree); enabled while a category is open.
    void Up();
    bool CanGoUp() const { return currentCategoryId_ >= 0; }

    // ---- Settings

    TViewStyle SavedViewStyle() const;
    // "ProductBrowseView" and "ProductBrowseCategory".
    void SaveSettings(TViewStyle style);
    static TViewStyle StyleFromSetting(int value);
    static int SettingFromStyle(TViewStyle style);
    // The style the Views button steps to.
    static TViewStyle NextViewStyle(TViewStyle style);

    // ---- State

    int32_t CurrentCategoryId() const { return currentCategoryId_; }
    // Visited ids as decimal text, oldest first.
    const QStringList& CategoryHistory() const { return history_; }
    const zrProductManufacturer* Manufacturer() const { return manufacturer_; }
    // Null before the first fetch, for the root and after a failed fetch.
    zrProduct5Array* Products() const { return products_.get(); }
    bool Busy() const { return busy_; }
    bool ManufacturersVisible() const { return manufacturersVisible_; }

    TPickItemsModel& CategoryItems() { return categoryItems_; }
    int CategoryIndex() const { return categoryIndex_; }
    TPickItemsModel& ManufacturerItems() { return manufacturerItems_; }
    int ManufacturerIndex() const { return manufacturerIndex_; }
    TProductBrowseModel& ListModel() { return listModel_; }
    QItemSelectionModel& Selection() { return selection_; }
    // The selected rows, ascending.
    QList<int> SelectedRows() const;

signals:
    void CategoryIndexChanged(int index);
    void ManufacturerIndexChanged(int index);
    // The open category, the history or the lists changed.
    void StateChanged();

private:
    void LoadManufacturers();
    void FillCategoryCombo(TkvoCategory* node);
    void AddCategoryLevel(const TkvoCategoryList& level, int depth, TkvoCategory* node,
                          QList<TPickItemsModel::Item>& items, int& selected) const;
    void FillList(TkvoCategory* node);
    void LoadProducts(int32_t categoryId);
    void SetCategoryIndex(int index);
    void SetManufacturerIndex(int index);
    TkvoCategory* FindCategory(int32_t categoryId) const;

    TApplicationData& data_;
    int32_t currentCategoryId_ = RootCategoryId;
    QStringList history_;
    const zrProductManufacturer* manufacturer_ = nullptr;
    std::unique_ptr<zrProduct5Array> products_;
    std::unique_ptr<zrProduct5Array> selectedProducts_;
    bool busy_ = false;
    bool manufacturersVisible_ = false;

    TPickItemsModel categoryItems_;
    int categoryIndex_ = -1;
    TPickItemsModel manufacturerItems_;
    int manufacturerIndex_ = -1;
    TProductBrowseModel listModel_;
    QItemSelectionModel selection_;
};
