#pragma once

#include "VehicleMatchEditor.h"

#include <memory>

class TProductSizeModel;
class zrProductSizeArray;

namespace Ui {
class TProductSizeForm;
}

// The product sizes dialog: a size is a size type, one of its values and
// an optional depth. Refresh previews the vehicles the sizes match.
//
// The caller: LoadSizes(the product's sizes); exec(); on Accepted mark
// every size it holds Deleted and append a copy of each of GetSizes()
// (MarkDeletedAndAppend), then mark the product changed. Cancel changes
// nothing.
class TProductSizeForm : public TVehicleMatchEditor {
    Q_OBJECT

public:
    // `data` null: the running program's application data.
    explicit TProductSizeForm(QWidget* parent = nullptr, TEditorData* data = nullptr);
    ~TProductSizeForm() override;

    // Shows the non-deleted sizes; the array is neither kept nor owned.
    void LoadSizes(const zrProductSizeArray& sizes);
    // One size per row; owned by the form, valid until it is destroyed.
    const zrProductSizeArray& GetSizes();

    TProductSizeModel* SizeModel() const { return model_; }
    Ui::TProductSizeForm* Form() const { return ui_.get(); }

protected:
    std::unique_ptr<zrVehicle2Array> QueryVehicles() override;

private:
    void FormCreate();
    void LoadSizeTypes();

    std::unique_ptr<Ui::TProductSizeForm> ui_;
    TProductSizeModel* model_;
    std::unique_ptr<zrProductSizeArray> ResultSizes;
};
