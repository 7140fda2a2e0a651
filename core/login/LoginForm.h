#pragma once

#include "LoginLogic.h"

#include <QDialog>

#include <memory>

class TImageList;

namespace Ui {
class TLoginForm;
}

// The login dialog: user name (the stored users to pick from), password,
// "Save Password", OK and Cancel. It fills itself as it is shown, before it
// is on screen, with the last user and that user's stored password; typing or picking another
// user name shows that user's stored values. OK logs the user in and
// closes only when that succeeded; a refused login is shown as an error and
// the entries stay. Cancel, Esc and closing the window close with Cancel.
class TLoginForm : public QDialog {
    Q_OBJECT

public:
    explicit TLoginForm(TLoginLogic& logic, QWidget* parent = nullptr);
    ~TLoginForm() override;

    // The header shows picture 0 of the list (the main window's 48-pixel
    // pictures); a picture of its own while no list is given.
    void SetHeaderImages(TImageList* images);

    // Fills the dialog: the users, the last user and its values, the last
    // password; then the password gets the focus when a user is named.
    void LoadInitialValues();
    void LoadUsers();
    // The values stored for the user name as typed.
    void LoadUserSettings();
    bool ValidateInput();
    bool DoLogin();
    void SaveUserSettings();
    void OkButtonClick();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormActivate();
    void CenterOnScreen();
    void FocusField(TLoginField field);
    void ShowError(const QString& text);

    std::unique_ptr<Ui::TLoginForm> ui_;
    TLoginLogic& logic_;
    TImageList* ownImages_ = nullptr;
    bool FirstActivation = true;
};

// The dialog while ShowLoginForm shows it; null otherwise.
extern TLoginForm* LoginForm;

// Every opening of the login dialog: a new dialog over popupParent, shown
// modally and freed afterwards, also on an error. True when it closed with
// OK. A wait cursor of the caller is lifted while the user types.
bool ShowLoginForm(TLoginLogic& logic, QWidget* popupParent = nullptr, TImageList* headerImages = nullptr);
