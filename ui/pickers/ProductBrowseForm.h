#pragma once

#include "ProductBrowser.h"
#include "PickerSupport.h"

#include <QDialog>

#include <cstdint>
#include <memory>

class QAbstractItemView;
class QMenu;
class TFormSaver;
class zrProduct5Array;
class zrProductManufacturer;

namespace Ui {
class TProductBrowseForm;
}

// "Browse for products": the catalogue editor picks one or more products
// of one manufacturer by walking the category tree like a file dialog.
//
// Use: create it, optionally SetManufacturer, OpenLastCategory (required),
// optionally SetMultiSelect(false), exec(); on Accepted read
// GetSelectedProducts (and Manufacturer) before it is destroyed. The
// destructor stores the window's bounds, the list style and the open
// category for the next time.
//
// Errors of the remote calls are shown as error messages (through the
// message boxes given, else its own) and never raised to the caller; the
// dialog then shows what it could fill.
class TProductBrowseForm : public QDialog {
    Q_OBJECT

public:
    explicit TProductBrowseForm(QWidget* owner = nullptr, IMessageBoxes* boxes = nullptr);
    ~TProductBrowseForm() override;

    // Whose products the next open lists; neither reloads nor changes the
    // manufacturer list.
    void SetManufacturer(const zrProductManufacturer* manufacturer);
    // The manufacturer browsed; null only when the session's could not be
    // fetched. Valid while the application data module keeps its caches.
    const zrProductManufacturer* Manufacturer() const { return browser_.Manufacturer(); }
    // False when an open is under way or the open failed.
    bool OpenLastCategory();
    bool OpenCategory(int32_t categoryId);
    int32_t CurrentCategoryId() const { return browser_.CurrentCategoryId(); }
    // Owned by the dialog and rebuilt by each call; copy it before the
    // dialog goes.
    const zrProduct5Array& GetSelectedProducts();
    // Multiple selection is on until switched off.
    void SetMultiSelect(bool multiSelect);

    TViewStyle ViewStyle() const { return viewStyle_; }
    void SetViewStyle(TViewStyle style);

    TProductBrowser& Browser() { return browser_; }
    // The view showing the list in the current style.
    QAbstractItemView* CurrentListView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void SaveSettings();
    void ConnectModels();
    void CategoryComboBoxChange(int index);
    void ManufacturerComboBoxPropertiesChange(int index);
    void ProductListView1DblClick();
    void SelectAllRows();
    void UpdateActions();

    std::unique_ptr<Ui::TProductBrowseForm> ui_;
    pickers::TMessageBoxesHolder boxes_;
    TProductBrowser browser_;
    TFormSaver* formSaver_ = nullptr;
    QMenu* viewsMenu_ = nullptr;
    TViewStyle viewStyle_ = TViewStyle::Icon;
    bool firstShow_ = true;
};
