#pragma once

#include "PickerSupport.h"
#include "VehicleBrowser.h"

#include <QDialog>

#include <memory>

class TFormSaver;
class TpvxMake;
class zrVehicleBrowseArray;

namespace Ui {
class TVehicleBrowseForm;
}

// "Browse for vehicles": the catalogue editor picks one or more vehicles
// of one make, narrowed by model year.
//
// Use: create it with the make to show first (or none: the one shown last
// time), exec(); on Accepted copy GetSelectedVehicles and read the make
// name from CurrentMake()->GetMake() before it is destroyed. The
// destructor stores the make shown and the window's bounds.
//
// Errors of the remote calls are shown as error messages (through the
// message boxes given, else its own) and never raised to the caller.
class TVehicleBrowseForm : public QDialog {
    Q_OBJECT

public:
    TVehicleBrowseForm(QWidget* owner, TpvxMake* make, IMessageBoxes* boxes = nullptr);
    ~TVehicleBrowseForm() override;

    // Owned by the dialog and rebuilt by each call; copy it before the
    // dialog goes.
    const zrVehicleBrowseArray& GetSelectedVehicles();
    // The make listed (a node of the application's vehicle tree); null
    // while none could be shown.
    TpvxMake* CurrentMake() const { return browser_.CurrentMake(); }

    TVehicleBrowser& Browser() { return browser_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void ConnectModels();
    void MakeComboBoxPropertiesChange(int index);
    void YearComboBoxPropertiesChange(int index);
    void VehicleListViewDblClick();
    void SelectAllRows();
    void UpdateActions();

    std::unique_ptr<Ui::TVehicleBrowseForm> ui_;
    pickers::TMessageBoxesHolder boxes_;
    TVehicleBrowser browser_;
    TFormSaver* formSaver_ = nullptr;
    bool firstShow_ = true;
};
