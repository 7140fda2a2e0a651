#pragma once

#include "WizardFrame.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

class QAction;
class QBoxLayout;
class TProductListFrame;
struct TProductListRecord;

namespace data {
class DataTable;
}
namespace datatables {
class IzrProductAccessories;
}

// "Product Accessory Wizard": makes every product of one list an accessory
// of every product of another, optionally required, in one batch of
// product-accessory rows sent through a data table of its own.
class TAccessoryWizardForm : public TWizardFrame {
    Q_OBJECT

public:
    TAccessoryWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options = {});
    ~TAccessoryWizardForm() override;

    QWidget* ProductSheet() const { return productSheet_; }
    QWidget* AccessorySheet() const { return accessorySheet_; }
    TProductListFrame* ProductList() const { return productList_; }
    // With the "Required" column the user ticks per accessory.
    TProductListFrame* AccessoryList() const { return accessoryList_; }
    // The rows of the last run; rows a server refused stay pending here.
    data::DataTable& ProductAccessoriesTable() const { return *productAccessoriesTable_; }

    QAction* AddProductAction() const { return addProductAction_; }
    QAction* RemoveProductAction() const { return removeProductAction_; }
    QAction* ClearProductsAction() const { return clearProductsAction_; }
    QAction* AddAccessoryAction() const { return addAccessoryAction_; }
    QAction* RemoveAccessoryAction() const { return removeAccessoryAction_; }
    QAction* ClearAccessoriesAction() const { return clearAccessoriesAction_; }

    // A run sends at most this many links per update; servers take 20,000
    // changes per update unless set otherwise.
    static constexpr int DefaultRowsPerUpdate = 10000;
    void SetRowsPerUpdate(int rows) { rowsPerUpdate_ = rows > 0 ? rows : DefaultRowsPerUpdate; }

protected:
    QWidget* NextPage(QWidget* page) const override;
    QWidget* PreviousPage(QWidget* page) const override;
    bool CanGoNext(QWidget* page) const override;
    void UpdatePageActions() override;
    void Run() override;
    void ResetWizard() override;

private:
    TPage AddListPage(const QString& objectName, const QString& caption, const QString& groupTitle,
                      const QString& listName, TProductListFrame*& list);
    QAction* NewAction(const QString& objectName, const QString& caption, const QString& hint,
                       const std::function<void()>& execute);
    void AddButtons(QWidget* group, QBoxLayout* row, std::initializer_list<QAction*> actions);
    void AddRequiredColumn();
    void BindTable();
    datatables::IzrProductAccessories& GetTableRules() const;
    // Saves every pair of a product and an accessory, but for a product
    // with itself and pairs the server has already; says what it skipped.
    void SaveAccessories();
    // The accessories the server holds for each of the products (it may
    // name other products too).
    QHash<int32_t, QSet<int32_t>> ExistingLinks(const QList<TProductListRecord>& products,
                                                 const QList<TProductListRecord>& accessories) const;

    QWidget* productSheet_ = nullptr;
    QWidget* accessorySheet_ = nullptr;
    TProductListFrame* productList_ = nullptr;
    TProductListFrame* accessoryList_ = nullptr;
    QAction* addProductAction_ = nullptr;
    QAction* removeProductAction_ = nullptr;
    QAction* clearProductsAction_ = nullptr;
    QAction* addAccessoryAction_ = nullptr;
    QAction* removeAccessoryAction_ = nullptr;
    QAction* clearAccessoriesAction_ = nullptr;
    std::unique_ptr<data::DataTable> productAccessoriesTable_;
    int rowsPerUpdate_ = DefaultRowsPerUpdate;
};
