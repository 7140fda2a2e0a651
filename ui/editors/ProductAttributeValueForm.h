#pragma once

#include "AttributeBrowseForm.h"
#include "VehicleMatchEditor.h"

#include <memory>

class TProductAttributeValueModel;
class zrProductAttributeValueArray;

namespace Ui {
class TProductAttributeValueForm;
}

// The product attribute values dialog, the twin of the sizes dialog: each
// row names a vehicle attribute, chosen in the attribute browser, and a
// value of it or any value. Refresh previews the vehicles they match.
//
// The caller: LoadValues(its working values); exec(); on Accepted mark
// every value it holds Deleted and append a copy of each of GetValues()
// (MarkDeletedAndAppend), then mark the attribute values changed.
class TProductAttributeValueForm : public TVehicleMatchEditor {
    Q_OBJECT

public:
    // `data` null: the running program's application data. Loads the
    // attribute structure (once per run).
    explicit TProductAttributeValueForm(QWidget* parent = nullptr, TEditorData* data = nullptr);
    ~TProductAttributeValueForm() override;

    // Shows the non-deleted values; the array is neither kept nor owned.
    void LoadValues(const zrProductAttributeValueArray& values);
    // One value per row; owned by the form, valid until it is destroyed.
    const zrProductAttributeValueArray& GetValues();

    // The ellipsis of a row's Attribute cell: the browser in its normal
    // mode, the row's attribute preselected; OK puts the chosen attribute
    // in the row.
    void AttributeColumnPropertiesButtonClick(const QModelIndex& index);
    void SetBrowserRunner(TAttributeBrowserRunner runner) { runBrowser_ = std::move(runner); }

    TProductAttributeValueModel* ValueModel() const { return model_; }
    Ui::TProductAttributeValueForm* Form() const { return ui_.get(); }

protected:
    std::unique_ptr<zrVehicle2Array> QueryVehicles() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TProductAttributeValueForm> ui_;
    TProductAttributeValueModel* model_;
    TAttributeBrowserRunner runBrowser_;
    std::unique_ptr<zrProductAttributeValueArray> ResultValues;
};
