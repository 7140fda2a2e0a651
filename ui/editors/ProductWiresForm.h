#pragma once

#include "AttributeBrowseForm.h"

#include <QDialog>

#include <memory>

class IEditorMessageBoxes;
class QSortFilterProxyModel;
class TEditorData;
class TProductWireModel;
class zrProductWireArray;

namespace Ui {
class TProductWiresForm;
}

// The product wires dialog: each wire has a free description and the
// vehicle wire it connects to, an attribute group holding wire attributes
// chosen in the attribute browser's wire mode. The rows show in Order;
// Up and Down exchange the Orders of two neighbours.
//
// The caller: LoadWires(the product's wires); exec(); on Accepted replace
// its wires by GetWires() (a new array it owns) and mark the wires
// changed. Save asks before it keeps a wire without a name or a vehicle wire.
class TProductWiresForm : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* RemoveQuestionText = "Are you sure you want to remove the selected wire?";
    static constexpr const char* IncompleteWireQuestionText =
        "Some wires have no description or no vehicle wire.  Save them as they are?";

    // `data` null: the running program's application data.
    explicit TProductWiresForm(QWidget* parent = nullptr, TEditorData* data = nullptr);
    ~TProductWiresForm() override;

    // Shows the wires; the array is neither kept nor owned.
    void LoadWires(const zrProductWireArray& wires);
    std::unique_ptr<zrProductWireArray> GetWires() const;

    void SetMessageBoxes(IEditorMessageBoxes* boxes);
    void SetBrowserRunner(TAttributeBrowserRunner runner) { runBrowser_ = std::move(runner); }

    // The handlers.
    void PngBitBtn1Click();
    void RemoveButtonClick();
    void UpButtonClick() { MoveWire(true); }
    void DownButtonClick() { MoveWire(false); }
    void SaveButtonClick();
    // The ellipsis of a row's Vehicle Wire cell (an index of the grid).
    void VehicleWireColorPropertiesButtonClick(const QModelIndex& index);
    void WireViewFocusedRecordChanged();

    TProductWireModel* WireModel() const { return model_; }
    QSortFilterProxyModel* WireView() const { return view_; }
    Ui::TProductWiresForm* Form() const { return ui_.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MoveWire(bool up);

    std::unique_ptr<Ui::TProductWiresForm> ui_;
    TEditorData& data_;
    TProductWireModel* model_;
    QSortFilterProxyModel* view_;
    std::unique_ptr<IEditorMessageBoxes> ownBoxes_;
    IEditorMessageBoxes* boxes_;
    TAttributeBrowserRunner runBrowser_;
    bool centered_ = false;
};
