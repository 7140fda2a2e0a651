#pragma once

#include "ManufacturerLogic.h"

#include <QDialog>

#include <memory>
#include <optional>

class IMessageBoxes;
class QAction;
class QLineEdit;
class QWidget;
class TApplicationData;
class TImageList;

namespace Ui {
class TManufacturerForm;
}

// "Manufacturer Details": the address and contact details of the session
// manufacturer. Apply saves on the server and keeps the dialog open; OK
// saves what changed and closes; Cancel closes, leaving what Apply saved.
// A missing entry is reported and focused; a failing save is shown as an
// error and the dialog stays open with the entries as typed.
class TManufacturerForm : public QDialog {
    Q_OBJECT

public:
    // Takes its copy of the manufacturer from `store` at once (raises what
    // fetching it raises). `messages` answers the warnings and errors.
    TManufacturerForm(IManufacturerStore& store, IMessageBoxes& messages, QWidget* parent = nullptr);
    // The running program's: the session manufacturer of `data`, message
    // boxes over the dialog. Raises what fetching the manufacturer raises.
    TManufacturerForm(TApplicationData& data, QWidget* parent);
    ~TManufacturerForm() override;

    // The header shows picture 1 of the main window's 48-pixel list; a
    // picture of its own while none is given.
    void SetHeaderImages(TImageList* images);

    TManufacturerLogic& Logic() { return logic_; }
    QAction* OkAction() const { return okAction_; }
    QAction* ApplyAction() const { return applyAction_; }
    QLineEdit* Edit(TManufacturerBox box) const;
    QWidget* BoxWidget(TManufacturerBox box) const;

    void LoadFields();
    TManufacturerFields CurrentFields() const;
    void ShowFields(const TManufacturerFields& fields);
    bool IsModified() const;
    bool ApplyChanges();

    void OkActionExecute();
    void ApplyActionExecute();
    void ApplyActionUpdate();
    void CancelButtonClick();
    void ApplyButtonClick() { ApplyActionExecute(); }

private:
    TManufacturerForm(std::unique_ptr<IManufacturerStore> store, std::unique_ptr<IMessageBoxes> messages,
                      QWidget* parent);
    void FormCreate();
    void FitToScreen();
    void FocusBox(TManufacturerBox box);

    // Owned by the program's constructor only.
    std::unique_ptr<IManufacturerStore> ownStore_;
    std::unique_ptr<IMessageBoxes> ownMessages_;

    std::unique_ptr<Ui::TManufacturerForm> ui_;
    IMessageBoxes& messages_;
    TManufacturerLogic logic_;
    TImageList* ownImages_ = nullptr;
    QAction* okAction_ = nullptr;
    QAction* applyAction_ = nullptr;
};

// How the main window opens it: over `popupParent`, modal, freed after.
// Errors of fetching the manufacturer are shown as an error message.
// True when it closed with OK.
bool ShowManufacturerForm(TApplicationData& data, QWidget* popupParent, TImageList* headerImages = nullptr);
