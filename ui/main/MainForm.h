#pragma once

#include "LookController.h"
#include "MainFormLogic.h"
#include "MainFormPrompts.h"
#include "ProductEditorHost.h"

#include "appdata/ApplicationData.h"
#include "common/MainWindowAccess.h"

#include <QDate>
#include <QMap>
#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QToolBar;

class TCategoryBrowser;
class TDetailTabs;
class TFormSaver;
class TGridView;
class TLoginLogic;
class TLoginManager;
class TGrid;
class TProductEditor;
class TProductList;
class TProductListModel;
class TSessionLogin;
class TLookController;
class TVehiclePane;

class zrProduct13;

namespace Ui {
class TMainForm;
}

// What the state of an action depends on. Each source says when it changed,
// and the Update handlers of the actions that follow it run.
enum class TActionSource {
    Categories,   // the chosen category, its tree and the history
    Products,     // the product list: its rows, focus and selection
    Editor,       // the product's details and their changes
    Vehicles,     // the product's vehicles: rows, selection, open groups
    Solutions,    // the focused vehicle's Integration Solutions
    DetailTabs,   // the frames of the other detail pages
    Search,       // the part-number search box
    Manufacturer, // the session manufacturer and the manufacturer combo
    Look,         // the look, the bars and spelling
};

// The report commands of the "&Reports" menu.
enum class TReportKind { AllProducts, CurrentProducts, NewProducts, UpdatedProducts, UnmatchedProducts, MissingMedia,
                         ProductVisibility, NewVehicles };

// What the main window is built with. The running program uses the
// defaults; tests replace what needs a person, the network or the user's
// own files.
struct TMainFormOptions {
    // How the application data module is built. The window adds its look
    // and, with programModules, the data-table module and printing.
    TApplicationDataOptions data;
    bool programModules = true;
    // Shows the login dialog for the logic; true when it closed with OK.
    // Default: the login form over the main window.
    std::function<bool(TLoginLogic&)> showLoginDialog;
    // Message boxes, questions, file dialogs and the desktop. Default: the
    // real ones over the window.
    std::shared_ptr<IMainFormPrompts> prompts;
    // The application id sent at login. Default: the installation's
    // (startup::ApplicationGuid).
    std::optional<std::string> applicationGuid;
    // The day the seasonal skins go by. Default: today.
    std::function<QDate()> today;
    // The folders searched for the US English word list and its affix
    // file, in order. Default: the program's working folder's
    // "Dictionaries/English (United States)/", the same in the shared
    // folder, then the system's hunspell folder.
    std::optional<QStringList> dictionaryFolders;
    // The maker's web site and the two support mail addresses. Default:
    // the installation's "website-url", "application-support-mail" and
    // "vehicle-support-mail"; a command without its address is disabled.
    std::optional<QString> websiteUrl;
    std::optional<QString> applicationSupportMail;
    std::optional<QString> vehicleSupportMail;
};

// The main window: the category tree ("Look in:") and the session
// manufacturer's products of the chosen category above, the detail pages of
// the focused product below, the menus, tool bars and status bar. It creates
// the application data module, logs the user in, restores the user's
// settings and layouts, and saves them when it goes.
//
// Construct it, then show it when Started() (a failed connection check or
// login leaves it not started, and the program ends). Its commands are
// QActions of the form (objectName as below); each has an Execute handler
// and, where its state depends on something, an Update handler. The Update
// handlers run when what they depend on says it changed (TActionSource), and
// all of them after each command; an idle window runs none.
class TMainForm : public QMainWindow, public IMainWindow, private IProductEditorHost {
    Q_OBJECT

public:
    explicit TMainForm(TMainFormOptions options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The connection check and the login succeeded and the window is set up.
    bool Started() const { return started_; }
    // The application data module of this window; null when its creation failed.
    TApplicationData* Data() const { return data_.get(); }
    IMainFormPrompts& Prompts() const { return *prompts_; }

    // ---- IMainWindow
    QAction* RefreshAction() const override;
    int CurrentCategoryId() const override;
    int CurrentProductId() const override;
    QWidget* PopupParent() const override { return const_cast<TMainForm*>(this); }

    // ---- Frame, start and shutdown
    void FormCreate();
    // The first activation: loads the category trees and the last category.
    void FormActivate();
    // Whether the window may close now (asks about unsaved changes).
    bool FormCloseQuery();
    void FormDestroy();
    // After the first activation: the product editor's row headers sized,
    // and the weekly update check UpdateCheckDelay later.
    void AfterFirstActivation();
    static constexpr std::chrono::milliseconds UpdateCheckDelay{1000};
    void RestoreSettings();
    void SaveSettings();
    void ApplyFonts();
    void ApplyLinkColors();
    // Only company 1 may switch between manufacturers.
    bool SwitchesManufacturers() const;
    void SetupManufacturerBar();
    void FillManufacturerCombo();
    // The session manufacturer's name in the header panel.
    void ShowManufacturerName();
    // Runs every Update handler: enabled and checked states from the state.
    void UpdateActions();
    // The source changed: the Update handlers of the actions that follow it
    // run now, or all of them once the running command ends.
    void ActionSourceChanged(TActionSource source);
    // How often Update handlers ran (all, or a source's); an idle window
    // runs none.
    int ActionUpdateCount() const { return actionUpdates_; }
    // The text of a status-bar panel (0 products, 1 part number, 2 vehicles, 3 free).
    void SetStatusText(int panel, const QString& text);
    QString StatusText(int panel) const;
    // Runs a command; an error it raises is shown, and the window goes on.
    // When the outermost command ends, every action's state is updated.
    void RunCommand(const std::function<void()>& command);

    // ---- Category tree and product list
    // The category browser: the "Look in:" tree, the shown category and
    // the history.
    TCategoryBrowser& Categories() const { return *categories_; }
    void ReloadCategories();
    // Shows the category's products unless it is shown already, and
    // visits it; a failed load leaves the browser on the category before.
    void SelectCategory(int categoryId);
    void LoadCategoryProducts(int categoryId);
    // The user chose a category in "Look in:".
    void CategoryChosen(int categoryId);
    // The product list: the shown category's products, the focused row
    // and the selection.
    TProductList& Products() const { return *products_; }
    // The list element of the focused product row; null when none.
    zrProduct13* FocusedProduct() const;
    void RefreshActionExecute();
    void CategoryBackActionUpdate();
    void CategoryBackActionExecute();
    void CategoryUpActionUpdate();
    void CategoryUpActionExecute();
    void ProductViewFocusedRecordChanged();
    void ProductViewSelectionChanged();
    void ProductViewCellDblClick();

    // ---- Product detail area (the editor's commands). The window calls
    // these at the moments named; their bodies live in MainFormDetails.cpp.
    // The commands of the vehicles tab and the other detail tabs forward to
    // their panes (MainFormPanes.cpp).
    // The product editor: the detail grid of the shown product, its edits,
    // saving, new products and deleting.
    TProductEditor& Editor() const { return *editor_; }
    // Builds the product editor into DetailArea; runs in FormCreate before
    // the settings and layouts are restored.
    void SetupDetailArea();
    // The detail tabs and the vehicle pane show the product.
    void LoadDetailTables(int productId);
    void ShowProductVehicles(zrProduct13& product);
    // The one guard of every command that leaves the current product (focus
    // change, double-click, refresh, search, category change, new product,
    // wizards, switch user, manufacturer switch, close). It asks, in this
    // order: the product's unsaved changes, then the focused vehicle's
    // unsaved solutions. False when the user chose Cancel or a save failed:
    // the command then changes nothing.
    virtual bool MayLeaveProduct();
    void ClearProductDetails();
    void UpdateDetailState();
    void SaveActionExecute();
    void CancelActionExecute();
    void NewProductActionUpdate();
    void NewProductActionExecute();
    void DeleteProductActionUpdate();
    void DeleteProductActionExecute();
    // After a delete the server refused: the list is loaded again.
    void ReloadAfterFailedDelete();
    void AddVehicleActionUpdate();
    void AddVehicleActionExecute();
    void RemoveVehicleActionUpdate();
    void RemoveVehicleActionExecute();
    void SelectAllVehiclesActionUpdate();
    void SelectAllVehiclesActionExecute();
    void ExpandActionUpdate();
    void ExpandActionExecute();
    void CollapseActionUpdate();
    void CollapseActionExecute();
    void ApplySolutionsActionUpdate();
    void ApplySolutionsActionExecute();
    void CancelSolutionsActionUpdate();
    void CancelSolutionsActionExecute();
    // The detail tabs: accessories, vehicle notes, features and images.
    TDetailTabs& DetailTabs() const { return *tabs_; }
    // The tab actions: each Update sets Enabled from its frame, each
    // Execute forwards to its frame.
    void UpdateTabActions();
    void ExecuteTabAction(QAction* action);

    // The vehicle pane: the shown product's vehicles and the focused
    // vehicle's Integration Solutions.
    TVehiclePane& Vehicles() const { return *vehicles_; }

    // ---- Look and layout
    // The look, skins, bar and grid layouts and spelling.
    TLookController& Look() const { return *look_; }
    // The colours of the window's own panels and links, after a look change.
    void ApplyLookColors();
    void StandardActionExecute();
    void StandardActionUpdate();
    void Office10ActionExecute();
    void Office10ActionUpdate();
    void Office11ActionExecute();
    void Office11ActionUpdate();
    void StatusBarActionExecute();
    void StatusBarActionUpdate();
    void DetailsActionExecute();
    void DetailsActionUpdate();
    // Refuses every close request of the splitter: the detail pages stay.
    bool SplitterBeforeClose();
    void CheckSpellingActionExecute();
    void CheckSpellingActionUpdate();
    // Height of the detail pages below the product list.
    int ProductHeight() const;
    void SetProductHeight(int height);

    // ---- Commands
    void SetSearchState(TSearchBoxState::Shown state);
    void SearchActionExecute();
    void SearchActionUpdate();
    void SwitchManuActionExecute();
    void SwitchManuActionUpdate();
    // Ctrl+Alt+L: log in as another user.
    void SwitchUser();
    // Another user logged in: nothing of the previous one stays on screen.
    void ShowNewUser();
    void PostNewUser();
    void ExportVehiclesActionExecute();
    void ExportVehiclesActionUpdate();
    void WebsiteActionExecute();
    void WebsiteActionUpdate();
    void ApplicationSupportActionExecute();
    void ApplicationSupportActionUpdate();
    void VehicleSupportActionExecute();
    void VehicleSupportActionUpdate();
    void SendSupportMail(const QString& address, const QString& subject);
    // Hands the file, page or mail link to the desktop; says why when no
    // program takes it (false then).
    bool OpenWithDesktop(const QUrl& url);
    void ExitActionExecute();
    void AboutActionExecute();
    void ManufacturerActionExecute();
    void UserPanelClick();
    void OptionsActionExecute();
    void ProductFeaturesActionExecute();
    void ProductFeaturesActionUpdate();
    void WizardActionExecute();
    void ImportActionExecute();
    void ExportActionExecute();
    void AccessoryWizardActionExecute();
    void ProductCatalogActionExecute();
    void UpdateActionExecute();
    void ReportActionExecute(TReportKind kind);

    // ---- The windows other parts of the program provide; each is opened
    // here, modally, with this window as pop-up parent.
    // Opens the about box.
    void OpenAboutForm();
    // Opens the session manufacturer's information.
    void OpenManufacturerForm();
    // Opens the options dialog.
    void OpenOptionsForm();
    // Opens the product features administration; then the features tab
    // reloads its feature list.
    void OpenProductFeaturesForm();
    // Opens the product association wizard.
    virtual void OpenWizardForm();
    // Opens the product import wizard.
    virtual void OpenImportForm();
    // Opens the product export wizard.
    virtual void OpenExportForm();
    // Opens the product catalogue wizard.
    virtual void OpenCatalogWizardForm();
    // Opens the product accessory wizard.
    virtual void OpenAccessoryWizardForm();
    // Opens the update wizard on its first page.
    void OpenUpdatesForm();
    // Opens a report: a report form, one report routine, the form freed.
    void ShowReport(TReportKind kind);
    // Runs the weekly update check once the window is up.
    void CheckForUpdatesWhenDue();
    // Opens a wizard whose run ends with a refresh of the product list: the
    // save question comes first, and never during the run.
    void RunRefreshingWizard(void (TMainForm::*open)());

    // The product a list reload focuses again; -1 when none is pending.
    int PendingFocusProductId() const { return FocusProductId; }
    // The checker of the memo editors' spelling (tests).
    TSpellChecker* SpellChecker() const { return look_->SpellChecker(); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    // ---- IProductEditorHost
    void RunEditorCommand(const std::function<void()>& command) override;
    void ShowProductPages(int productId) override;
    void ListNewProduct(int productId) override;
    void ShowFocusedProduct() override;
    void ShowVehiclesAgain(int productId, bool universal) override;
    bool ProductBarShown() const override;

    // The selected products leave the list; the row that takes the focused
    // one's place is shown.
    void RemoveSelectedProducts();
    // A product found deleted on the server leaves the list and the panes.
    void TakeOutProduct(int productId);

    void CreateBars();
    void CreateStatusPanels();
    void SetActionIcons();
    void ConnectActions();
    void ConnectViews();
    // Insert and Delete on the view trigger the two actions.
    void ConnectRowKeys(TGridView* view, QAction* onInsert, QAction* onDelete);
    // The vehicle pane over the vehicles tab, and the window's keys and
    // pop-up menu on its view.
    void SetupVehiclePane();
    // The detail tabs' pane, its frames and bars.
    void SetupDetailTabs();
    void SetupProductView();
    void SetupCategoryTrees();
    void StartSession();
    void WireLogin();
    // Ties each action source to the signals that say it changed.
    void ConnectActionSources();
    // Runs a handler; an error it raises is shown. Updates nothing.
    void RunGuarded(const std::function<void()>& command);
    // The server refused to revive the session during a call: nobody is
    // logged in until the user logs in again.
    bool SessionEnded() const;
    // After a command failed because the session ended: the login, then the
    // command once more; without a login, what the user is to do is raised.
    void ResumeAfterLogin(const std::function<void()>& command);
    void ApplyProductHeight();
    void CreateLookController();
    void CreateProductEditor();
    // The product the editor shows; null when none (and once it went).
    const zrProduct13* ShownProduct() const;
    // After a save: the focused product is shown again with its vehicles.
    void ShowFocusedProductAgain();
    QString ProgramFolder() const;

    int FocusProductId = -1;
    // While a list just read focuses its product: its record is what the
    // server holds.
    bool listJustRead_ = false;
    bool FirstActivation = false;
    // The status bar's keyboard panel.
    class TKeyboardStatePanel* KeyboardPanel = nullptr;
    bool themeChanging_ = false;
    QToolBar* CategoriesBar = nullptr;
    QToolBar* ProductBar = nullptr;
    QToolBar* VehiclesBar = nullptr;
    QMenu* ProductPopupMenu = nullptr;
    TFormSaver* FormSaver = nullptr;
    std::unique_ptr<Ui::TMainForm> ui;

    TMainFormOptions options_;
    std::shared_ptr<IMainFormPrompts> prompts_;
    std::string applicationGuid_;
    QString websiteUrl_;
    QString applicationSupportMail_;
    QString vehicleSupportMail_;
    std::unique_ptr<TApplicationData> data_;
    std::unique_ptr<TSessionLogin> loginSession_;
    std::unique_ptr<TLoginLogic> loginLogic_;
    std::unique_ptr<TLoginManager> loginManager_;
    TLookController* look_ = nullptr;
    TCategoryBrowser* categories_ = nullptr;
    TProductList* products_ = nullptr;
    TProductEditor* editor_ = nullptr;
    TVehiclePane* vehicles_ = nullptr;
    TDetailTabs* tabs_ = nullptr;
    QObject* actionSources_ = nullptr;
    bool started_ = false;
    bool shownOnce_ = false;
    int productHeight_ = 326;
    int actionUpdates_ = 0;
    // Commands running (one inside another counts twice).
    int commandDepth_ = 0;
    // Another user logged in during a command: their view is shown once
    // no command is running any more.
    bool newUserPending_ = false;
    // A wizard that refreshes the list is running; a refresh it asks for
    // while the product has unsaved changes waits for its end.
    bool wizardRunning_ = false;
    // The close query is asking: the product's edits may go with the window.
    bool closing_ = false;
    bool refreshPending_ = false;
    QString lastExportFile_;
    QList<QLabel*> statusPanels_;
    QList<void (TMainForm::*)()> updateHandlers_;
    QMap<TActionSource, QList<void (TMainForm::*)()>> sourceHandlers_;
};
