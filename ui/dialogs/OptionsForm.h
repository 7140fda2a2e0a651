#pragma once

#include "OptionsLogic.h"

#include <QDialog>

#include <memory>

class IMessageBoxes;
class QAction;
class QLabel;
class TImageEx;
class TApplicationData;
class TImageList;
class TqlbSettings;

namespace Ui {
class TOptionsForm;
}

// "Application Options": advanced tool bars and grids on or off, and the
// default layouts at the next start. Each option is a picture with a title
// and a description; a click on any of them toggles the option (the
// defaults option can only be chosen). OK stores and closes, Apply stores,
// Cancel forgets the pending choices. The caller applies the tool-bar and
// grid options once the dialog has closed.
class TOptionsForm : public QDialog {
    Q_OBJECT

public:
    TOptionsForm(TqlbSettings& settings, IMessageBoxes& messages, QWidget* parent = nullptr);
    // The running program's: the settings of `data`, message boxes over the dialog.
    TOptionsForm(TApplicationData& data, QWidget* parent);
    ~TOptionsForm() override;

    // The header shows picture 2 of the main window's 48-pixel list; a
    // picture of its own while none is given.
    void SetHeaderImages(TImageList* images);

    TOptionsLogic& Logic() { return logic_; }
    QAction* OkAction() const { return okAction_; }
    QAction* ApplyAction() const { return applyAction_; }
    TImageEx* OptionImage(TOptionKind option) const;
    QLabel* OptionTitle(TOptionKind option) const;
    QLabel* OptionDescription(TOptionKind option) const;

    void LoadOptions();
    void ShowOptionState(TOptionKind option);
    bool IsModified() const { return logic_.IsModified(); }
    bool ApplyOptions();

    void OkActionExecute();
    void ApplyActionExecute();
    void ApplyActionUpdate();
    void CancelButtonClick();
    void BarImageClick();
    void GridImageClick();
    void DefaultImageClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOptionsForm(TqlbSettings& settings, std::unique_ptr<IMessageBoxes> messages, QWidget* parent);
    void FormCreate();

    // Owned by the program's constructor only.
    std::unique_ptr<IMessageBoxes> ownMessages_;

    std::unique_ptr<Ui::TOptionsForm> ui_;
    TOptionsLogic logic_;
    TImageList* ownHeaderImages_ = nullptr;
    TImageList* optionImages_ = nullptr;
    QAction* okAction_ = nullptr;
    QAction* applyAction_ = nullptr;
};

// How the main window opens it: over `popupParent`, modal, freed after.
// True when it closed with OK; either way the caller then applies the
// tool-bar and grid options again.
bool ShowOptionsForm(TqlbSettings& settings, QWidget* popupParent, TImageList* headerImages = nullptr);
