#pragma once

#include "frames/DataGridView.h"
#include "frames/FrameSupport.h"

#include "zrCommon_Intf.h"

#include "data/DataTable.h"

#include <QFrame>

#include <memory>

class zrProduct5Array;

// Said when a product picked as accessory (or as the product to go with)
// is the current product itself.
inline constexpr const char* SelfAccessoryText = "A product cannot be an accessory of itself.";

// One list of accessory links of the current product: a grid over one of
// the two link tables of the data-table module, sorted by manufacturer and
// part number, the description under each row and the Required check box
// the one thing to edit. The two frames differ in their table and in which
// end of the link a picked product takes.
class TProductAccessoriesBaseFrame : public QFrame {
    Q_OBJECT

public:
    explicit TProductAccessoriesBaseFrame(QWidget* parent = nullptr);
    ~TProductAccessoriesBaseFrame() override;

    // ---- what each list does its own way
    // Links the product unless it is listed already.
    virtual void AddProduct(const zrProduct5& Product) = 0;
    // Shows the table's rows; after every product load.
    virtual void BindData() = 0;
    // Flips Required of every selected row.
    virtual void ToggleRequired() = 0;

    // ---- commands
    // Opens the product picker and adds what was picked.
    void BrowseProducts();
    // Adds the products in order; the first one added ends up focused and selected.
    void AddProducts(const zrProduct5Array& Products);
    // Asks, then removes the selected rows from the table.
    void RemoveProducts();
    void SelectAll();
    void ExpandAll();
    void CollapseAll();

    // ---- when the commands are enabled
    bool CanAddProducts() const { return true; }
    bool CanRemoveProducts() const;
    bool CanSelectAll() const;
    bool CanExpand() const;
    bool CanCollapse() const;
    bool CanToggleRequired() const { return true; }

    TDataGridView* ProductView() const { return ProductGrid; }
    void SetPrompts(std::shared_ptr<IFramePrompts> prompts);

    // The Required check box posts its row at once.
    void ProductViewRequiredPropertiesEditValueChanged();
    // Runs RemoveProducts.
    void Button2Click();

signals:
    // What the frame's commands may do changed: its rows, selection, focus
    // or open groups.
    void StateChanged();

protected:
    // Binds the grid to the table and focuses its first row.
    void BindTable(data::DataTable& table);
    // ToggleRequired on the table behind the grid, through its typed rules.
    template <class Rules>
    void ToggleRequiredOf(Rules& rules);
    // Adds one product unless the key field already holds its id.
    template <class Rules>
    void AddLink(Rules& rules, const char* keyField, const zrProduct5& product);

    TDataGridView* ProductGrid = nullptr;
    std::shared_ptr<IFramePrompts> prompts_;
};

template <class Rules>
void TProductAccessoriesBaseFrame::AddLink(Rules& rules, const char* keyField, const zrProduct5& product)
{
    if (rules.locate(keyField, data::Value(product.ProductID())))
        return;
    rules.append();
    // The other end of the link is the current product, by the table's insert rule.
    if (std::string_view(keyField) == "AccessoryId")
        rules.SetAccessoryId(product.ProductID());
    else
        rules.SetProductId(product.ProductID());
    rules.SetPartNumber(product.PartNumber());
    rules.SetManufacturer(product.Manufacturer());
    rules.SetDescription(product.Description());
    rules.post();
}

template <class Rules>
void TProductAccessoriesBaseFrame::ToggleRequiredOf(Rules& rules)
{
    data::DataTable* table = ProductGrid->Table();
    if (!table || !table->active())
        return;
    TWaitCursor wait;
    const TDataTableModel& records = ProductGrid->Records();
    const int productColumn = records.ColumnOf("ProductId");
    const int accessoryColumn = records.ColumnOf("AccessoryId");
    // The grid is held back meanwhile: it must not follow each row.
    ProductGrid->BeginUpdate();
    try {
        const int keep = table->recId();
        for (int recId : ProductGrid->SelectedRecIds()) {
            const int row = records.RowOfRecId(recId);
            const std::vector<data::Value> key = {records.RowValue(row, productColumn),
                                                  records.RowValue(row, accessoryColumn)};
            // A row no longer in the table is skipped.
            if (!rules.locate("ProductId;AccessoryId", key))
                continue;
            rules.edit();
            rules.SetRequired(!rules.GetRequired());
            rules.post();
        }
        if (keep != 0)
            table->gotoRecId(keep);
    } catch (...) {
        ProductGrid->EndUpdate();
        throw;
    }
    ProductGrid->EndUpdate();
}
