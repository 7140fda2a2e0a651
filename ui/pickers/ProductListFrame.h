#pragma once

#include "PickerSupport.h"
#include "ProductListFrameModel.h"

#include <QList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QSortFilterProxyModel;
class TGrid;
class TGridView;
class TProductBrowseForm;
class zrProduct5;
class zrProduct5Array;

namespace Ui {
class TProductListFrame;
}

// A list of distinct products picked through the product browser, for a
// wizard to embed. The wizard drives it with its own Add, Remove and Clear
// buttons (asking its own questions first), follows ProductsChanged and
// SelectionChanged to enable them, and reads Products() when it runs.
// The grid shows "Part Number" and "Description", sorted by part number.
class TProductListFrame : public QWidget {
    Q_OBJECT

public:
    // How BrowseProducts shows the browser: exec() unless replaced (a test
    // answers the dialog itself). Returns the dialog's result.
    using BrowserRunner = std::function<int(TProductBrowseForm& browser)>;

    explicit TProductListFrame(QWidget* parent = nullptr);
    ~TProductListFrame() override;

    // Shows the product browser on its last category; on OK its products
    // join the list. True when the user chose OK. Errors are shown, not
    // raised.
    bool BrowseProducts();
    // Appends the products not listed yet, in array order; when any was
    // added the first of them becomes the focused and only selected row.
    void AddProducts(const zrProduct5Array& products);
    // Appends one record unless the product is listed already.
    void AddProduct(const zrProduct5& product);
    bool ContainsProduct(const zrProduct5& product) const;
    bool HasProducts() const { return model_.Count() > 0; }
    bool HasSelection() const;
    // No question asked: the wizard has asked.
    void Clear();
    void DeleteSelected();

    // The records in the grid's order.
    QList<TProductListRecord> Products() const;
    QList<int32_t> ProductIds() const;
    int ProductCount() const { return model_.Count(); }

    // Adds the model's "Required" column (95 pixels wide, a check box the
    // user ticks per record); the grid then selects cells, not rows.
    void ShowRequiredColumn();

    TGrid* ProductGrid() const;
    TGridView* ProductView() const;
    const TProductListFrameModel& Model() const { return model_; }

    // The message boxes errors are shown with (null: its own).
    void SetMessageBoxes(IMessageBoxes* boxes) { boxes_.Set(boxes); }
    void SetBrowserRunner(BrowserRunner runner) { runner_ = std::move(runner); }

signals:
    void ProductsChanged();
    void SelectionChanged();

private:
    std::unique_ptr<Ui::TProductListFrame> ui_;
    pickers::TMessageBoxesHolder boxes_;
    TProductListFrameModel model_;
    BrowserRunner runner_;
};
