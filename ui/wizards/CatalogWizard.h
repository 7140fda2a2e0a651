/*
 * Gathers products on one page and a destination file on another, then turns them into a workbook
 * when the wizard frame calls Run. The frame drives the class through the protected overrides,
 * which cover page order, permission to go on and the state of the actions. The accessors hand out
 * the live controls and actions, so a caller can operate the form as a user would. Two replaceable
 * functions stand between the form and the desktop.
 */
#pragma once

#include "SaveWorkbookDialog.h"
#include "WizardFrame.h"

#include "appdata/WorkbookCatalog.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QToolButton;
class TProductListFrame;

// "Product Catalog Wizard": writes a workbook of which vehicles each of the
// chosen products fits, one row per vehicle and one column per product,
// from the server's catalogue of those products.
class TCatalogWizardForm : public TWizardFrame {
    Q_OBJECT

public:
    TCatalogWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options = {});
    ~TCatalogWizardForm() override;

    QWidget* ProductSheet() const { return productSheet_; }
    QWidget* FileNameSheet() const { return fileNameSheet_; }
    TProductListFrame* ProductList() const { return productList_; }
    // filePage_ starts as null and is dereferenced here and in BrowseButton(), so both need the
    // file page to exist; the accessors that return a stored pointer have no such need.
    QLineEdit* FileNameEdit() const { return filePage_->Edit(); }
    QToolButton* BrowseButton() const { return filePage_->BrowseButton(); }
    QCheckBox* LaunchCheckBox() const { return launchCheckBox_; }

    QAction* AddProductAction() const { return addProductAction_; }
    QAction* RemoveProductAction() const { return removeProductAction_; }
    QAction* ClearProductsAction() const { return clearProductsAction_; }

    // The save dialog of the Browse button and what opens the written
    // workbook; tests replace both.
    void SetSaveDialog(TSaveDialogRunner dialog) { saveDialog_ = std::move(dialog); }
    // Takes the function by value and moves it in, replacing the default set at the member.
    void SetFileLauncher(appdata::FileLauncher launcher) { launcher_ = std::move(launcher); }

protected:
    QWidget* NextPage(QWidget* page) const override;
    QWidget* PreviousPage(QWidget* page) const override;
    bool CanGoNext(QWidget* page) const override;
    bool MayLeavePage(QWidget* page) override;
    void PreparePage(QWidget* page) override;
    void UpdatePageActions() override;
    void Run() override;
    void ResetWizard() override;

private:
    void CreateProductSheet();
    void CreateFileNameSheet();
    QAction* NewAction(const QString& objectName, const QString& caption, const QString& hint,
                       const std::function<void()>& execute);

    void RemoveProductActionExecute();
    void ClearProductsActionExecute();
    void BrowseButtonClick();
    void ExportCatalog();

    QWidget* productSheet_ = nullptr;
    QWidget* fileNameSheet_ = nullptr;
    TProductListFrame* productList_ = nullptr;
    TWizardFilePage* filePage_ = nullptr;
    QCheckBox* launchCheckBox_ = nullptr;
    QAction* addProductAction_ = nullptr;
    QAction* removeProductAction_ = nullptr;
    QAction* clearProductsAction_ = nullptr;
    // Preset to the real dialog, as launcher_ is to the real opener, so the form works with
    // neither setter called.
    TSaveDialogRunner saveDialog_ = RunSaveWorkbookDialog;
    appdata::FileLauncher launcher_ = appdata::OpenWithDesktop;
};
