/*
 * Runs the main window of the product editor: it builds the bars, panes and actions, logs the user
 * in, loads the first list and takes everything apart again at the end. The work goes to panes and
 * controllers (product list, category browser, editor, vehicles, detail tabs, look), which the
 * window connects by signals. User actions pass through RunCommand, which catches errors, repeats
 * a command after a lost session and then refreshes the actions. A pane's change signal refreshes
 * just the handlers registered for that source. The started_ flag becomes true only at the end of
 * a successful StartSession, and activation, saving and the close question depend on it.
 */
#include "MainForm.h"
#include "ui_MainForm.h"

#include "CategoryBrowser.h"
#include "CategoryPopupEdit.h"
#include "CategoryTreeModel.h"
#include "Conflicts.h"
#include "DetailTabs.h"
#include "ProductList.h"
#include "ProductEditor.h"
#include "ProductListModel.h"
#include "StartupConfig.h"
#include "VehiclePane.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "common/KeyboardStatePanel.h"
#include "common/ProgramIcon.h"
#include "common/ProgramModules.h"

#include "constants/Constants.h"
#include "controls/LookHelpers.h"
#include "login/LoginForm.h"
#include "login/LoginLogic.h"
#include "login/LoginManager.h"
#include "login/LoginSession.h"
#include "session/ServerWideEncryption.h"
#include "session/TzrSessionManager.h"
#include "settings/ProgramSettings.h"
#include "util/FormSaver.h"
#include "util/RegistryHelpers.h"
#include "util/WireText.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "installation/InstallationFile.h"
#include "remoting/BinaryStream.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QActionGroup>
#include <QComboBox>
#include <QMenu>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdint>

#include <optional>

namespace {

// Where the window keeps its position, below the program's key.
const char* const PositionPath = "Software\\Brisvane Technologies, Inc.\\TARVO Corvantis (Draftwell Edition)\\Position\\";
// Both the window title and the caption of the default message boxes made in StartSession.
const char* const ProgramTitle = "Corvantis (Draftwell Edition)";
// The height in force until RestoreSettings reads a stored one. If none is stored, this value
// stays, because the current height is passed as the default.
constexpr int DefaultProductHeight = 326;
// Applies to the first three status panels; the fourth stretches instead.
constexpr int StatusPanelWidth = 150;

// A value given in the options wins, even when it is an empty string. Otherwise the installation's
// configuration file is asked, and a missing key yields an empty string rather than an error.
QString configValue(const std::optional<QString>& given, const char* key)
{
    // The test is for presence, not content, so a caller can switch an entry off by passing an
    // empty string.
    if (given)
        return *given;
    const auto value = installation::InstallationFile::value(session::EnvelopeConfigPath(), key);
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

// Options, prompts, application id and addresses must be in place before FormCreate, because
// FormCreate already runs the login, which uses them.
TMainForm::TMainForm(TMainFormOptions options, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()), options_(std::move(options))
{
    // Prompts given by the caller replace the window's own message boxes, so the whole start can
    // run without a dialog of this class.
    prompts_ = options_.prompts ? options_.prompts : std::make_shared<TMainFormPrompts>(this);
    if (options_.applicationGuid) {
        applicationGuid_ = *options_.applicationGuid;
    } else {
        // The installation names its application id in the configuration
        // file; a bare development set-up without one uses the built-in
        // default so that it can still log in.
        applicationGuid_ = startup::ApplicationGuid(session::EnvelopeConfigPath());
    }
    websiteUrl_ = configValue(options_.websiteUrl, "website-url");
    applicationSupportMail_ = configValue(options_.applicationSupportMail, "application-support-mail");
    vehicleSupportMail_ = configValue(options_.vehicleSupportMail, "vehicle-support-mail");
    // Last, since it does not return before the login has been answered or the start has failed.
    FormCreate();
}

// The teardown runs here and not in the base class, because it still needs the members, which are
// gone by the time Qt deletes the remaining child widgets.
TMainForm::~TMainForm()
{
    FormDestroy();
}

// ---- Creation

void TMainForm::FormCreate()
{
    // Registered before anything else is built, so code that asks for the main form during the
    // creation already finds this window.
    SetMainForm(this);
    ui->setupUi(this);
    setWindowTitle(QString::fromLatin1(ProgramTitle));
    // Before the login dialog, which takes it from its parent, as every
    // dialog of the window does.
    setWindowIcon(ProgramIcon());

    // The order of the set-up steps matters. CreateBars hands the search box to the product list,
    // and ConnectViews connects to the list and the category browser, so both panes are made
    // first.
    SetupCategoryTrees();
    SetupProductView();
    CreateBars();
    CreateStatusPanels();
    SetActionIcons();
    ConnectActions();
    ConnectViews();

    ApplyFonts();
    productHeight_ = DefaultProductHeight;
    FocusProductId = -1;
    SetSearchState(TSearchBoxState::Shown::Prompt);
    SetupVehiclePane();
    SetupDetailArea();
    SetupDetailTabs();
    // Comes after the vehicle pane and the detail tabs, because the controller is given their
    // grids and bars. ConnectActionSources follows, as it captures the controller, the editor and
    // the tabs.
    CreateLookController();
    ConnectActionSources();

    // Nothing may be set up after this call, since it can return early when the login is refused,
    // and the window must be complete by then.
    StartSession();
}

void TMainForm::SetupCategoryTrees()
{
    // The browse tree only serves as the pop-up of "Look in:".
    categories_ = new TCategoryBrowser(*ui->CategoryPopupEdit, this);
    categories_->setObjectName(QStringLiteral("CategoryBrowser"));
}

// Makes the list pane and its context menu. The menu shares its actions with the bars and the main
// menu, so their enabled state is kept in one place.
void TMainForm::SetupProductView()
{
    products_ = new TProductList(*ui->ProductView, this);
    products_->setObjectName(QStringLiteral("ProductList"));
    // The list asks this before it moves to another product, which gives the window the chance to
    // deal with unsaved edits first. FormCloseQuery asks the same question.
    products_->SetMayLeaveProduct([this] { return MayLeaveProduct(); });
    TGridView* view = products_->View();
    ProductPopupMenu = new QMenu(this);
    ProductPopupMenu->setObjectName(QStringLiteral("ProductPopupMenu"));
    ProductPopupMenu->addAction(ui->NewProductAction);
    ProductPopupMenu->addAction(ui->DeleteProductAction);
    ProductPopupMenu->addSeparator();
    ProductPopupMenu->addAction(ui->RefreshAction);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area Qt reports the position in the coordinates of the viewport, not of the
    // widget, so the viewport must do the mapping. Otherwise the menu would be off by the height
    // of the header.
    connect(view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ProductPopupMenu->popup(products_->View()->viewport()->mapToGlobal(at)); });
}

// Works for any grid view; either action may be null, and that key is then left to the view.
void TMainForm::ConnectRowKeys(TGridView* view, QAction* onInsert, QAction* onDelete)
{
    // Insert and Delete run the view's add and remove commands, as far as
    // they are enabled.
    connect(view, &TGridView::KeyDown, this, [this, onInsert, onDelete](QKeyEvent* event, bool& handled) {
        QAction* action = event->key() == Qt::Key_Delete   ? onDelete
                          : event->key() == Qt::Key_Insert ? onInsert
                                                           : nullptr;
        // Only the bare keys count: Ctrl+Delete, for example, passes on to the view unhandled.
        if (!action || event->modifiers() != Qt::NoModifier)
            return;
        // The key counts as handled even if the action turns out to be disabled, so the view does
        // not act on it in its own way.
        handled = true;
        // Refreshed right before the trigger, because triggering a disabled action does nothing
        // and the state must match the row that has the focus now.
        UpdateActions();
        action->trigger();
    });
}

// Arranges the widgets of the designed form into bars and makes the bars the form does not have.
// It needs the product list, to which it hands the search box.
void TMainForm::CreateBars()
{
    ui->StandardBar->setIconSize(QSize(16, 16));
    ui->ManufacturerBar->setIconSize(QSize(16, 16));
    ui->StandardBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The wizards' long names would push the bar off a small screen.
    for (QAction* wizard : {ui->ExportAction, ui->ImportAction, ui->WizardAction, ui->AccessoryWizardAction}) {
        // The cast gives null when the bar has no tool button for the action, and the action is
        // then skipped.
        if (auto* button = qobject_cast<QToolButton*>(ui->StandardBar->widgetForAction(wizard)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }

    // The search box sits on the menu bar, as "Product Search".
    ui->SearchButton->setDefaultAction(ui->SearchAction);
    ui->SearchButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ui->SearchPanel->setParent(ui->MenuBar);
    ui->SearchPanel->setAccessibleName(QStringLiteral("Product Search"));
    ui->MenuBar->setCornerWidget(ui->SearchPanel, Qt::TopRightCorner);
    // Qt hides a widget when it gets a new parent, so the panel has to be shown again explicitly.
    ui->SearchPanel->show();
    products_->SetSearchBox(*ui->SearchEdit);

    ui->SwitchManuButton->setDefaultAction(ui->SwitchManuAction);
    ui->ManufacturerBar->addWidget(ui->ManufacturerPanel);
    ui->ManufacturerPanel->show();

    // "Categories" above the product list: "Look in:" | Back, Up.
    CategoriesBar = new QToolBar(QStringLiteral("Categories"), this);
    // The object name identifies the bar for code that looks widgets up by name; keep it stable.
    CategoriesBar->setObjectName(QStringLiteral("CategoriesBar"));
    CategoriesBar->setMovable(false);
    CategoriesBar->setFloatable(false);
    CategoriesBar->setIconSize(QSize(16, 16));
    CategoriesBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    CategoriesBar->addWidget(ui->CategoryPanel);
    ui->CategoryPanel->show();
    CategoriesBar->addSeparator();
    CategoriesBar->addAction(ui->CategoryBackAction);
    CategoriesBar->addAction(ui->CategoryUpAction);
    // Position 0 puts the bar above whatever the layout already holds, which is the product list.
    ui->ProductPanelLayout->insertWidget(0, CategoriesBar);
    ui->PanelHolder->hide();

    ProductBar = PlaceTabBar(this, QStringLiteral("ProductBar"), QStringLiteral("Product"), ui->DetailSheet);
    ProductBar->addAction(ui->SaveAction);
    ProductBar->addAction(ui->CancelAction);

    VehiclesBar = PlaceTabBar(this, QStringLiteral("VehiclesBar"), QStringLiteral("Vehicles"), ui->VehicleSheet);
    VehiclesBar->addAction(ui->AddVehicleAction);
    VehiclesBar->addAction(ui->RemoveVehicleAction);
    VehiclesBar->addSeparator();
    VehiclesBar->addAction(ui->CollapseAction);
    VehiclesBar->addAction(ui->ExpandAction);
    VehiclesBar->addSeparator();
    VehiclesBar->addAction(ui->SelectAllVehiclesAction);
    VehiclesBar->addSeparator();
    VehiclesBar->addAction(ui->ExportVehiclesAction);

    // Only the first pane has a stretch factor: when the splitter grows by 100 pixels, the first
    // pane takes them and the second keeps its size.
    ui->VehicleSplitter->setStretchFactor(0, 1);
    ui->VehicleSplitter->setStretchFactor(1, 0);
    // Qt scales these numbers to the space there is, so they act as a ratio of three to one.
    ui->VehicleSplitter->setSizes({600, 200});
    ui->ApplyLink->SetAction(ui->ApplySolutionsAction);
    ui->CancelLink->SetAction(ui->CancelSolutionsAction);
    ui->ApplyLink->SetUnderline(true);
    ui->CancelLink->SetUnderline(true);
}

// Makes panels 0 to 3 and the keyboard panel. SetStatusText relies on there being four, so its
// bound has to change together with this loop.
void TMainForm::CreateStatusPanels()
{
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        if (i < 3)
            panel->setFixedWidth(StatusPanelWidth);
        // Stretch 1 for panel 3 only: panels 0 to 2 stay 150 pixels wide and the last one takes
        // the rest of the bar.
        ui->StatusBar->addWidget(panel, i == 3 ? 1 : 0);
        statusPanels_.append(panel);
    }
    KeyboardPanel = new TKeyboardStatePanel(this);
    // A permanent widget sits at the right end, where temporary status messages do not cover it.
    ui->StatusBar->addPermanentWidget(KeyboardPanel);
}

// A panel number outside 0 to 3 is ignored. The panels must exist already, so CreateStatusPanels
// comes before the connections that report counts.
void TMainForm::SetStatusText(int panel, const QString& text)
{
    if (panel >= 0 && panel < 4)
        statusPanels_.at(panel)->setText(text);
}

QString TMainForm::StatusText(int panel) const
{
    // Gives an empty string for a number out of range, such as -1 or 4, and also before the panels
    // are made.
    return panel >= 0 && panel < statusPanels_.size() ? statusPanels_.at(panel)->text() : QString();
}

void TMainForm::SetActionIcons()
{
    // The icons are fetched from the style in force at the time of this call and then stored in
    // the actions, so they do not change by themselves when the style does.
    QStyle* style = QApplication::style();
    const auto set = [style](QAction* action, QStyle::StandardPixmap pixmap) { action->setIcon(style->standardIcon(pixmap)); };
    set(ui->NewProductAction, QStyle::SP_FileIcon);
    set(ui->DeleteProductAction, QStyle::SP_TrashIcon);
    set(ui->RefreshAction, QStyle::SP_BrowserReload);
    set(ui->ExitAction, QStyle::SP_DialogCloseButton);
    set(ui->SaveAction, QStyle::SP_DialogSaveButton);
    set(ui->CancelAction, QStyle::SP_DialogCancelButton);
    set(ui->CategoryBackAction, QStyle::SP_ArrowBack);
    set(ui->CategoryUpAction, QStyle::SP_FileDialogToParent);
    set(ui->SearchAction, QStyle::SP_FileDialogContentsView);
    set(ui->SwitchManuAction, QStyle::SP_DialogApplyButton);
    set(ui->ExportAction, QStyle::SP_ArrowRight);
    set(ui->ImportAction, QStyle::SP_ArrowLeft);
    set(ui->WizardAction, QStyle::SP_FileDialogDetailedView);
    set(ui->AccessoryWizardAction, QStyle::SP_FileDialogListView);
    set(ui->ProductCatalogAction, QStyle::SP_FileDialogInfoView);
    set(ui->AddVehicleAction, QStyle::SP_FileDialogNewFolder);
    set(ui->RemoveVehicleAction, QStyle::SP_TrashIcon);
    set(ui->ExportVehiclesAction, QStyle::SP_DriveFDIcon);
    set(ui->AddProductAccessoryAction, QStyle::SP_FileDialogNewFolder);
    set(ui->RemoveProductAccessoryAction, QStyle::SP_TrashIcon);
    set(ui->AddAccessoryProductAction, QStyle::SP_FileDialogNewFolder);
    set(ui->RemoveAccessoryProductAction, QStyle::SP_TrashIcon);
    set(ui->ToggleRequiredAction, QStyle::SP_DialogYesButton);
    set(ui->AddNoteAction, QStyle::SP_FileDialogNewFolder);
    set(ui->RemoveNoteAction, QStyle::SP_TrashIcon);
    set(ui->AddProductFeatureAction, QStyle::SP_FileDialogNewFolder);
    set(ui->RemoveProductFeature, QStyle::SP_TrashIcon);
    set(ui->NewImageAction, QStyle::SP_FileDialogNewFolder);
    set(ui->DeleteImageAction, QStyle::SP_TrashIcon);
    set(ui->UpdateImageAction, QStyle::SP_BrowserReload);
    set(ui->MoveImageUpAction, QStyle::SP_ArrowUp);
    set(ui->MoveImageDownAction, QStyle::SP_ArrowDown);
    set(ui->ShowImageAction, QStyle::SP_DesktopIcon);
    set(ui->AboutAction, QStyle::SP_MessageBoxInformation);
    set(ui->UpdateAction, QStyle::SP_BrowserReload);
    set(ui->WebsiteAction, QStyle::SP_DriveNetIcon);
    set(ui->ManufacturerAction, QStyle::SP_DirHomeIcon);
    set(ui->OptionsAction, QStyle::SP_FileDialogDetailedView);
}

// Connects each action to its handler and fills two registries: updateHandlers_, which
// UpdateActions runs in full, and sourceHandlers_, from which ActionSourceChanged picks the
// handlers of one source. A new command needs a row in the table; without an update handler its
// enabled state is not touched from here.
void TMainForm::ConnectActions()
{
    using S = TActionSource;
    // Each command's handlers and what the state of its action follows
    // (nothing: it is set once the window is up).
    struct Command {
        QAction* action;
        void (TMainForm::*execute)();
        void (TMainForm::*update)();
        QList<TActionSource> follows;
    };
    // A handler with an empty follows list runs only in the full update. One with two sources,
    // such as that of AddVehicleAction, is stored once in updateHandlers_ and under both Products
    // and Vehicles in sourceHandlers_.
    const Command commands[] = {
        {ui->RefreshAction, &TMainForm::RefreshActionExecute, nullptr, {}},
        {ui->CategoryBackAction, &TMainForm::CategoryBackActionExecute, &TMainForm::CategoryBackActionUpdate, {S::Categories}},
        {ui->CategoryUpAction, &TMainForm::CategoryUpActionExecute, &TMainForm::CategoryUpActionUpdate, {S::Categories}},
        // Save and Cancel follow the editor's ModifiedChanged.
        {ui->SaveAction, &TMainForm::SaveActionExecute, nullptr, {}},
        {ui->CancelAction, &TMainForm::CancelActionExecute, nullptr, {}},
        {ui->NewProductAction, &TMainForm::NewProductActionExecute, &TMainForm::NewProductActionUpdate, {S::Categories}},
        {ui->DeleteProductAction, &TMainForm::DeleteProductActionExecute, &TMainForm::DeleteProductActionUpdate, {S::Products}},
        {ui->AddVehicleAction, &TMainForm::AddVehicleActionExecute, &TMainForm::AddVehicleActionUpdate, {S::Products, S::Vehicles}},
        {ui->RemoveVehicleAction, &TMainForm::RemoveVehicleActionExecute, &TMainForm::RemoveVehicleActionUpdate, {S::Vehicles}},
        {ui->SelectAllVehiclesAction, &TMainForm::SelectAllVehiclesActionExecute,
         &TMainForm::SelectAllVehiclesActionUpdate, {S::Vehicles}},
        {ui->ExpandAction, &TMainForm::ExpandActionExecute, &TMainForm::ExpandActionUpdate, {S::Vehicles}},
        {ui->CollapseAction, &TMainForm::CollapseActionExecute, &TMainForm::CollapseActionUpdate, {S::Vehicles}},
        {ui->ApplySolutionsAction, &TMainForm::ApplySolutionsActionExecute, &TMainForm::ApplySolutionsActionUpdate, {S::Solutions}},
        {ui->CancelSolutionsAction, &TMainForm::CancelSolutionsActionExecute,
         &TMainForm::CancelSolutionsActionUpdate, {S::Solutions}},
        {ui->StandardAction, &TMainForm::StandardActionExecute, &TMainForm::StandardActionUpdate, {S::Look}},
        {ui->Office10Action, &TMainForm::Office10ActionExecute, &TMainForm::Office10ActionUpdate, {S::Look}},
        {ui->Office11Action, &TMainForm::Office11ActionExecute, &TMainForm::Office11ActionUpdate, {S::Look}},
        {ui->StatusBarAction, &TMainForm::StatusBarActionExecute, &TMainForm::StatusBarActionUpdate, {S::Look}},
        {ui->DetailsAction, &TMainForm::DetailsActionExecute, &TMainForm::DetailsActionUpdate, {S::Look}},
        {ui->CheckSpellingAction, &TMainForm::CheckSpellingActionExecute, &TMainForm::CheckSpellingActionUpdate, {S::Look}},
        {ui->SearchAction, &TMainForm::SearchActionExecute, &TMainForm::SearchActionUpdate, {S::Search}},
        {ui->SwitchManuAction, &TMainForm::SwitchManuActionExecute, &TMainForm::SwitchManuActionUpdate, {S::Manufacturer}},
        {ui->ExportVehiclesAction, &TMainForm::ExportVehiclesActionExecute, &TMainForm::ExportVehiclesActionUpdate, {S::Vehicles}},
        {ui->WebsiteAction, &TMainForm::WebsiteActionExecute, &TMainForm::WebsiteActionUpdate, {}},
        {ui->ApplicationSupportAction, &TMainForm::ApplicationSupportActionExecute,
         &TMainForm::ApplicationSupportActionUpdate, {}},
        {ui->VehicleSupportAction, &TMainForm::VehicleSupportActionExecute,
         &TMainForm::VehicleSupportActionUpdate, {}},
        {ui->ExitAction, &TMainForm::ExitActionExecute, nullptr, {}},
        {ui->AboutAction, &TMainForm::AboutActionExecute, nullptr, {}},
        {ui->ManufacturerAction, &TMainForm::ManufacturerActionExecute, nullptr, {}},
        {ui->OptionsAction, &TMainForm::OptionsActionExecute, nullptr, {}},
        {ui->ProductFeaturesAction, &TMainForm::ProductFeaturesActionExecute,
         &TMainForm::ProductFeaturesActionUpdate, {S::Manufacturer}},
        {ui->WizardAction, &TMainForm::WizardActionExecute, nullptr, {}},
        {ui->ImportAction, &TMainForm::ImportActionExecute, nullptr, {}},
        {ui->ExportAction, &TMainForm::ExportActionExecute, nullptr, {}},
        {ui->AccessoryWizardAction, &TMainForm::AccessoryWizardActionExecute, nullptr, {}},
        {ui->ProductCatalogAction, &TMainForm::ProductCatalogActionExecute, nullptr, {}},
        {ui->UpdateAction, &TMainForm::UpdateActionExecute, nullptr, {}},
    };
    for (const Command& command : commands) {
        // Copied into a variable so that the connection holds the pointer by value; the table is
        // local and gone once this method returns.
        const auto execute = command.execute;
        connect(command.action, &QAction::triggered, this, [this, execute] { RunCommand([this, execute] { (this->*execute)(); }); });
        if (!command.update)
            continue;
        updateHandlers_.append(command.update);
        for (const TActionSource source : command.follows)
            sourceHandlers_[source].append(command.update);
    }
    // One handler serves the whole group of tab actions, so it is registered by hand here instead
    // of once for each of their rows.
    updateHandlers_.append(&TMainForm::UpdateTabActions);
    sourceHandlers_[S::DetailTabs].append(&TMainForm::UpdateTabActions);
    sourceHandlers_[S::Products].append(&TMainForm::UpdateTabActions);

    const std::pair<QAction*, TReportKind> reports[] = {
        {ui->AllProductsAction, TReportKind::AllProducts},
        {ui->CurrentProductsAction, TReportKind::CurrentProducts},
        {ui->NewProductsAction, TReportKind::NewProducts},
        {ui->UpdatedProductsAction, TReportKind::UpdatedProducts},
        {ui->UnmatchedProductsAction, TReportKind::UnmatchedProducts},
        {ui->MissingMediaAction, TReportKind::MissingMedia},
        {ui->ProductVisibilityAction, TReportKind::ProductVisibility},
        {ui->NewVehiclesAction, TReportKind::NewVehicles},
    };
    for (const auto& [action, kind] : reports) {
        // A structured binding cannot be captured by a lambda in C++17, hence the named copy.
        const TReportKind report = kind;
        connect(action, &QAction::triggered, this, [this, report] { RunCommand([this, report] { ReportActionExecute(report); }); });
    }

    QAction* const tabActions[] = {
        ui->AddProductAccessoryAction, ui->RemoveProductAccessoryAction, ui->CollapseProductAccessoriesAction,
        ui->ExpandProductAccessoriesAction, ui->SelectProductAccessoriesAction, ui->AddAccessoryProductAction,
        ui->RemoveAccessoryProductAction, ui->CollapseAccessoryProductsAction, ui->ExpandAccessoryProductsAction,
        ui->SelectAccessoryProductsAction, ui->ToggleRequiredAction, ui->AddNoteAction, ui->RemoveNoteAction,
        ui->CollapseNotesAction, ui->ExpandNotesAction, ui->SelectNotesAction, ui->AddProductFeatureAction,
        ui->RemoveProductFeature, ui->NewImageAction, ui->DeleteImageAction, ui->UpdateImageAction,
        ui->MoveImageUpAction, ui->MoveImageDownAction, ui->ShowImageAction,
    };
    // The tab actions share one entry point, which gets the action itself to tell them apart.
    for (QAction* action : tabActions)
        connect(action, &QAction::triggered, this, [this, action] { RunCommand([this, action] { ExecuteTabAction(action); }); });

    // The look actions are one radio group (their Update handlers check them).
    auto* lookGroup = new QActionGroup(this);
    // At most one of the three is checked, and none may be: while a skin is applied, no plain look
    // is the one shown.
    lookGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    lookGroup->addAction(ui->StandardAction);
    lookGroup->addAction(ui->Office10Action);
    lookGroup->addAction(ui->Office11Action);

    // The window previews this key whatever has the focus.
    auto* switchUser = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+L")), this);
    switchUser->setObjectName(QStringLiteral("SwitchUserShortcut"));
    switchUser->setContext(Qt::WindowShortcut);
    connect(switchUser, &QShortcut::activated, this, [this] { RunCommand([this] { SwitchUser(); }); });
}

// Turns the panes' signals into commands. The handlers go through RunCommand, so an error raised
// while a row is being selected is shown and does not escape into Qt's event loop.
void TMainForm::ConnectViews()
{
    TGridView* view = products_->View();
    connect(products_, &TProductList::CurrentProductChanged, this,
            [this] { RunCommand([this] { ProductViewFocusedRecordChanged(); }); });
    connect(products_, &TProductList::SelectionChanged, this,
            [this] { RunCommand([this] { ProductViewSelectionChanged(); }); });
    connect(products_, &TProductList::ProductActivated, this,
            [this] { RunCommand([this] { ProductViewCellDblClick(); }); });
    // A negative count stands for no count and clears the panel, whereas 0 is shown as "0
    // Product(s)".
    connect(products_, &TProductList::CountChanged, this, [this](int count) {
        SetStatusText(0, count < 0 ? QString() : QStringLiteral("%1 Product(s)").arg(count));
    });
    ConnectRowKeys(view, ui->NewProductAction, ui->DeleteProductAction);

    connect(categories_, &TCategoryBrowser::CategoryChosen, this,
            [this](int categoryId) { RunCommand([this, categoryId] { CategoryChosen(categoryId); }); });

    // Mouse releases on the panel then arrive in eventFilter, which treats them as clicks.
    ui->UserPanel->installEventFilter(this);
    ui->Splitter->setCollapsible(0, false);
    ui->Splitter->setCollapsible(1, false);
    // Extra height or width goes to the first pane, while the second keeps the size the user gave
    // it. Neither can be dragged shut.
    ui->Splitter->setStretchFactor(0, 1);
    ui->Splitter->setStretchFactor(1, 0);
    // The state is brought up to date before the trigger, because a disabled action would swallow
    // the request. The trigger then takes the same path as a click on the button.
    connect(products_, &TProductList::SearchRequested, this, [this] {
        SearchActionUpdate();
        ui->SearchAction->trigger();
    });
}

// Gives the controller plain pointers to widgets and prompts that stay owned by the window. The
// bars and grids named here must exist already, otherwise null pointers would be handed over.
void TMainForm::CreateLookController()
{
    TLookController::Parts parts;
    parts.Window = this;
    parts.Skins = ui->SkinsSubItem;
    parts.Office2007Skins = ui->Office2007SkinItem;
    parts.Office2010Skins = ui->Office2010SkinItem;
    parts.SeasonalSkins = ui->SeasonalSkinItem;
    parts.Toolbars = ui->ToolbarsSubItem;
    // Only these two take part in the advanced bar options; the bars inside the panes are listed
    // in the menu but stay where they are.
    parts.MovableBars = {ui->StandardBar, ui->ManufacturerBar};
    parts.AllBars = QList<QToolBar*>{ui->StandardBar, ui->ManufacturerBar, CategoriesBar, ProductBar, VehiclesBar} +
                    tabs_->Bars();
    parts.ProductGrid = products_->Grid();
    parts.VehicleGrid = vehicles_->Grid();
    parts.Prompts = prompts_.get();
    parts.ProgramFolder = ProgramFolder();
    parts.Today = options_.today;
    parts.DictionaryFolders = options_.dictionaryFolders;
    // Menu commands of the controller thereby get the same error handling and action refresh as
    // those of the window.
    parts.RunCommand = [this](const std::function<void()>& command) { RunCommand(command); };
    look_ = new TLookController(std::move(parts), this);
    look_->setObjectName(QStringLiteral("LookController"));
    connect(look_, &TLookController::LookChanged, this, [this] {
        ApplyLookColors();
        ActionSourceChanged(TActionSource::Look);
    });
}

// Links the panes' change signals to the partial action refresh. These connections hang on a
// separate context object, so FormDestroy can cut them all at once by deleting it.
void TMainForm::ConnectActionSources()
{
    using S = TActionSource;
    // The connections end with this context, before the widgets go.
    actionSources_ = new QObject(this);
    QObject* context = actionSources_;
    // Builds a slot for one source. It takes no arguments, so it fits signals with and without
    // parameters, which Qt allows.
    const auto changed = [this](TActionSource source) { return [this, source] { ActionSourceChanged(source); }; };
    connect(categories_, &TCategoryBrowser::StateChanged, context, changed(S::Categories));
    connect(categories_, &TCategoryBrowser::CurrentCategoryChanged, context, changed(S::Categories));
    connect(products_, &TProductList::StateChanged, context, changed(S::Products));
    connect(products_, &TProductList::SearchStateChanged, context, changed(S::Search));
    connect(vehicles_, &TVehiclePane::StateChanged, context, changed(S::Vehicles));
    connect(editor_, &TProductEditor::StateChanged, context, changed(S::Editor));
    connect(vehicles_, &TVehiclePane::SolutionsStateChanged, context, changed(S::Solutions));
    connect(ui->ManufacturerCombo, &QComboBox::currentTextChanged, context, changed(S::Manufacturer));
    connect(ui->ManufacturerCombo, &QComboBox::editTextChanged, context, changed(S::Manufacturer));
    connect(tabs_, &TDetailTabs::StateChanged, context, changed(S::DetailTabs));
    // The editor's dirty test counts the rows the detail pages hold back.
    connect(tabs_, &TDetailTabs::StateChanged, context, [editor = editor_] { editor->RecheckModified(); });
    // Spelling follows the focus into memo editors.
    connect(qApp, &QApplication::focusChanged, context, [look = look_](QWidget*, QWidget* now) { look->AttachSpelling(now); });
}

// Runs once the bars are filled, as the font has to reach the search box before it is measured.
void TMainForm::ApplyFonts()
{
    // Child widgets, bars and the status bar take the form's font from Qt.
    SetVistaFonts(this);
    // The size hint depends on the font, so it is read after the font is set.
    ui->SearchPanel->setFixedHeight(ui->SearchEdit->sizeHint().height());
}

// ---- Start

void TMainForm::StartSession()
{
    // A copy, because the defaults filled in below must not end up in options_, whose registry
    // root is still read further down.
    TApplicationDataOptions dataOptions = options_.data;
    if (options_.programModules)
        AddProgramModules(dataOptions);
    // Called while the module is still being constructed, when data_ is not assigned yet. The
    // handler therefore uses the module it is passed.
    dataOptions.applyLook = [this](TApplicationData& data) { look_->LoadLookAndFeel(data); };
    if (!dataOptions.prompter)
        dataOptions.prompter = std::make_shared<appdata::MessageBoxPrompter>(QString::fromLatin1(ProgramTitle));
    // Declared outside the try block so that it lasts until the method returns, whichever way the
    // start ends. It stays empty when the module cannot be constructed.
    std::optional<TqlbSettings::Batch> batch;
    try {
        data_ = std::make_unique<TApplicationData>(std::move(dataOptions), nullptr);
        // What the login and the restored layout write is stored in one go.
        batch.emplace(data_->GetSettings());
        // The panes get the module before the login, since the login may already run code that
        // asks them for something.
        look_->SetData(data_.get());
        editor_->SetData(data_.get());
        vehicles_->SetData(data_.get());
        WireLogin();
        if (!data_->ConnectionOk())
            return;
        if (!data_->Login())
            return;

        FormSaver = new TFormSaver(this);
        FormSaver->setObjectName(QStringLiteral("FormSaver"));
        // Switched off here, so restoring and saving happen at fixed points: below, after the
        // login, and in SaveSettings.
        FormSaver->SetAutomatic(false);
        FormSaver->SetDefaultMaximized(true);
        FormSaver->SetKeepOnScreen(true);
        FormSaver->SetKey(QStringLiteral("Main"));
        FormSaver->SetRootKey(options_.data.registryRoot);
        FormSaver->SetPath(QString::fromLatin1(PositionPath));
        FormSaver->Restore();

        ShowManufacturerName();
        ApplyLinkColors();
        vehicles_->FillSolutionList();
        // Arms FormActivate, which does the first load. It still waits for started_, so an
        // activation in the middle of the start does nothing.
        FirstActivation = true;
        ui->AboutAction->setText(QStringLiteral("&About Corvantis Draftwell"));
        ui->AboutAction->setToolTip(QStringLiteral("About Corvantis (Draftwell Edition)"));
        ui->WebsiteAction->setText(QStringLiteral("Quarnel, Inc. Online"));
        ui->WebsiteAction->setToolTip(QStringLiteral("Visit the Quarnel, Inc. website"));
        setWindowTitle(QString::fromLatin1(ProgramTitle));
        ui->PageControl->setCurrentIndex(0);
        ui->AccessoryPageControl->setCurrentIndex(0);
        SetupGridView(products_->Grid());
        SetupGridView(vehicles_->Grid());
        // While started_ is false, change signals set off by the restored settings do not refresh
        // actions; the single UpdateActions below covers them together.
        RestoreSettings();
        ClearProductDetails();
        UpdateDetailState();
        // Set only when everything above has succeeded. After an exception it stays false, so a
        // half-restored layout is not written back on closing.
        started_ = true;
        UpdateActions();
    } catch (const std::exception& error) {
        // A start that fails shows why; the program then ends.
        prompts_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
    }
}

// Builds the login chain: the session login, the logic that uses it, and the manager that uses the
// logic. Each holds a reference to the one before, so FormDestroy releases them in reverse order.
void TMainForm::WireLogin()
{
    TApplicationData* data = data_.get();
    loginSession_ = std::make_unique<TSessionLogin>(data->GetSessionManager());
    loginLogic_ = std::make_unique<TLoginLogic>(*loginSession_, data->GetSettings(), *prompts_, applicationGuid_,
                                                [data] { data->FetchManufacturer(); });
    auto showDialog = [this]() -> bool {
        // While the dialog waits for the user, the dictionaries load on a
        // thread of their own: not after the login, when the list loads.
        if (!look_->SpellChecker())
            look_->StartSpellChecker();
        // A replacement from the options answers the login without a dialog; its result means the
        // same as that of the form.
        if (options_.showLoginDialog)
            return options_.showLoginDialog(*loginLogic_);
        return ShowLoginForm(*loginLogic_, this);
    };
    loginManager_ = std::make_unique<TLoginManager>(*loginLogic_, showDialog, [data] { data->DropManufacturer(); });
    // After a lost session another user logged in, in the middle of a call:
    // the window changes once the command around it has ended (its message
    // box runs the event loop before that).
    loginManager_->SetUserChangedHandler([this] {
        // Only noted here, as a command may be half-way through. RunCommand and PostNewUser pick
        // the flag up later.
        newUserPending_ = true;
        PostNewUser();
    });
    // From now on the module calls the manager before it needs a session, which is what brings up
    // the login dialog.
    data->SetBeforeSessionHandler([this](TApplicationData&) { loginManager_->SessionManagerBeforeSession(); });
}

void TMainForm::ShowManufacturerName()
{
    QString name = fromWire(data_->GetManufacturer().Manufacturer());
    // Trimming is only for the test: a name made of blanks gets the substitute text, while a real
    // name is shown as it is stored.
    if (name.trimmed().isEmpty())
        name = QStringLiteral("Unnamed Manufacturer");
    ui->UserPanel->setText(name);
}

void TMainForm::ApplyLinkColors()
{
    // Blue is the fallback for calls made before the module exists, for example when a look is
    // applied during the start.
    const QColor color = data_ ? data_->GetLinkColor() : QColor(Qt::blue);
    for (QWidget* link : {static_cast<QWidget*>(ui->ApplyLink), static_cast<QWidget*>(ui->CancelLink)}) {
        // Disabled links take the grey of the look just applied, as the rest
        // of the panel does; the link's own palette may still hold the last
        // look's at this point.
        QPalette palette = link->palette();
        // Active and inactive get the same colour, so the links do not change when another window
        // takes the focus.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::Link, color);
        }
        const QColor grey = QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, grey);
        palette.setColor(QPalette::Disabled, QPalette::Link, grey);
        link->setPalette(palette);
    }
}

// Applies the stored settings to the finished window. It runs after the login and before started_
// is set.
void TMainForm::RestoreSettings()
{
    TqlbSettings& store = data_->GetSettings();
    if (settings::Read(store, settings::RestoreDefaults))
        prompts_->ShowMessage(TMessageKind::Information,
                              QStringLiteral("Your default tool bar and data grid settings have been restored."));
    look_->SetupSpellChecker();
    look_->ApplyBarOptions();
    look_->PackToolBars();
    // Follows the packing, so that the stored positions are applied last and packing cannot
    // disturb them.
    look_->LoadToolBarLayout();
    look_->BuildSkinMenu();
    look_->ApplyGridOptions();
    look_->LoadGridLayouts();
    // Without a stored value the present height is passed back in and nothing changes.
    SetProductHeight(store.ReadInteger(QString::fromLatin1(settings::ProductHeight), ProductHeight()));
    // Cleared after the loads above, so whatever they read still finds the flag set. The message
    // about restored defaults then appears at this start only.
    settings::Write(store, settings::RestoreDefaults, false);
    ui->StatusBar->setVisible(settings::Read(store, settings::StatusBar));
    if (!settings::Read(store, settings::Details))
        SplitterBeforeClose();
    SetupManufacturerBar();
}

// True only for a session of company 1, and false while there is no data module.
bool TMainForm::SwitchesManufacturers() const
{
    return data_ && data_->GetSessionManager().LoginResult().CompanyId() == 1;
}

// Shows or hides everything that belongs to switching manufacturers, then fills the box. It
// depends on the logged-in company, so it has to run again when another user takes over.
void TMainForm::SetupManufacturerBar()
{
    const bool switching = SwitchesManufacturers();
    ui->ManufacturerCombo->setVisible(switching);
    ui->SwitchManuButton->setVisible(switching);
    ui->ManufacturerBar->setVisible(switching);
    ui->ExportVehiclesAction->setVisible(switching);
    FillManufacturerCombo();
}

void TMainForm::FillManufacturerCombo()
{
    QComboBox* combo = ui->ManufacturerCombo;
    if (!SwitchesManufacturers()) {
        // Only company 1 sees the box: nobody else waits for every
        // manufacturer at the start.
        const bool blocked = combo->blockSignals(true);
        combo->clear();
        combo->blockSignals(blocked);
        return;
    }
    // Fetched before the box is cleared or its signals are blocked: if the call throws, the box
    // still has its old entries and works as before.
    const zrProductManufacturer2Array& all = data_->GetAllManufacturers();
    const QString session = fromWire(data_->GetManufacturer().Manufacturer());
    // Clearing and filling would otherwise send text changes, each of which refreshes the
    // manufacturer actions. The earlier blocking state is put back at the end rather than simply
    // switched on.
    const bool blocked = combo->blockSignals(true);
    combo->clear();
    int current = -1;
    for (int i = 0; i < all.Count(); ++i) {
        const zrProductManufacturer2* manufacturer = all.GetItems(i);
        // A null entry is added as an empty line instead of being skipped, so that row numbers in
        // the box equal the indexes in the array.
        const QString name = manufacturer ? fromWire(manufacturer->Manufacturer()) : QString();
        combo->addItem(name);
        // Ignores case and keeps the first match: with the session name "beta" and the entries
        // Alpha, Beta, BETA, current becomes 1.
        if (current < 0 && name.compare(session, Qt::CaseInsensitive) == 0)
            current = i;
    }
    // With no match current is still -1, which leaves the box without a selection.
    combo->setCurrentIndex(current);
    combo->blockSignals(blocked);
}

// ---- Activation

bool TMainForm::event(QEvent* event)
{
    // The flag themeChanging_ keeps a theme event that arrives while the look is being applied
    // from starting the same work again.
    if (event->type() == QEvent::ThemeChange && started_ && !themeChanging_) {
        // The desktop's look changed: the plain standard look takes the
        // system's style and colours again, and every look its bar and
        // link colours.
        themeChanging_ = true;
        // Applying the look again emits LookChanged, which recolours the links as well. The other
        // looks keep their style, so only the colours are renewed.
        if (look_->ShowsPlainLook(TLookKind::Standard))
            look_->SetLookKind(TLookKind::Standard);
        else
            ApplyLookColors();
        update();
        themeChanging_ = false;
    }
    // Queued, so Qt finishes the activation before the list loads. This and showEvent may both
    // post the call; the one that runs second finds FirstActivation cleared and returns.
    if (event->type() == QEvent::WindowActivate && FirstActivation)
        QMetaObject::invokeMethod(this, [this] { RunCommand([this] { FormActivate(); }); }, Qt::QueuedConnection);
    return QMainWindow::event(event);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The restored height is applied at the first show only, so hiding and showing the window
    // again does not undo what the user has dragged since.
    if (!shownOnce_) {
        shownOnce_ = true;
        ApplyProductHeight();
    }
    // Not every platform activates a window it shows.
    if (FirstActivation)
        QMetaObject::invokeMethod(this, [this] { RunCommand([this] { FormActivate(); }); }, Qt::QueuedConnection);
}

// Does the first load of the list, once per start. It returns at once if the start has not
// succeeded.
void TMainForm::FormActivate()
{
    if (!FirstActivation || !started_)
        return;
    // Cleared first: a login dialog opened by the load activates us again.
    FirstActivation = false;
    ReloadCategories();
    // Posted rather than called, so events already waiting, such as painting the new list, get
    // their turn before the follow-up work.
    QMetaObject::invokeMethod(this, [this] { RunCommand([this] { AfterFirstActivation(); }); }, Qt::QueuedConnection);
}

// Takes up the work that was put off to let the first list appear quickly.
void TMainForm::AfterFirstActivation()
{
    editor_->SizeRowHeaders();
    look_->LoadWaitingDictionaries();
    // The weekly check is a call to the server the user did not ask for:
    // made here, a fresh installation's list was painted only after it.
    // It waits until the user has the list before them. Not a command: it
    // changes nothing the actions depend on.
    QTimer::singleShot(UpdateCheckDelay, this, [this] {
        // Asked again when the timer fires, since the window may have begun to close in the
        // meantime.
        if (started_)
            RunGuarded([this] { CheckForUpdatesWhenDue(); });
    });
}

// ---- Close and destruction

bool TMainForm::FormCloseQuery()
{
    if (!started_)
        return true;
    // Starts as false because RunCommand does not pass errors on: if the question fails, the error
    // is shown and the window stays open.
    bool mayClose = false;
    closing_ = true;
    RunCommand([this, &mayClose] { mayClose = MayLeaveProduct(); });
    closing_ = false;
    return mayClose;
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

// Takes the window apart in a fixed order: save, cut the signals, detach the models from the
// caches, delete the panes, then end the login parts and finally the data module. It also has to
// cope with a start that failed, so most parts may be null here.
void TMainForm::FormDestroy()
{
    if (started_) {
        try {
            SaveSettings();
        } catch (const std::exception& error) {
            // Logged and not thrown on, because this runs in the destructor, and an exception
            // leaving that would end the program.
            qWarning("The window settings could not be saved: %s", error.what());
        }
    }
    // Cleared after the save, so handlers that still get called see a window that is no longer
    // running.
    started_ = false;
    // What the widgets say while they go reaches no one.
    delete actionSources_;
    actionSources_ = nullptr;
    look_->DropSpellChecker();
    // The models refer to the module's caches.
    if (products_)
        products_->SetProducts(nullptr);
    if (categories_)
        categories_->SetCategories(nullptr);
    if (editor_)
        editor_->SetCategories(nullptr);
    // The panes go before the views they work: nothing the views say while
    // they go reaches the window.
    delete products_;
    // Set to null after each delete because methods such as CurrentProductId may still be asked
    // and test the pointer.
    products_ = nullptr;
    delete categories_;
    categories_ = nullptr;
    delete editor_;
    editor_ = nullptr;
    delete vehicles_;
    vehicles_ = nullptr;
    delete tabs_;
    tabs_ = nullptr;
    if (data_)
        data_->SetBeforeSessionHandler({});
    // The controller is a child of the window and outlives the module, so it must not keep the
    // pointer.
    look_->SetData(nullptr);
    // The login's parts use the module's session manager to their end.
    loginManager_.reset();
    loginLogic_.reset();
    loginSession_.reset();
    data_.reset();
    // Only if this window is still the registered one; another that has registered since is left
    // alone.
    if (MainForm() == this)
        SetMainForm(nullptr);
}

// Needs the data module, so FormDestroy calls it only for a window that has started.
void TMainForm::SaveSettings()
{
    TqlbSettings& store = data_->GetSettings();
    look_->SaveSpelling();
    if (FormSaver)
        FormSaver->Save();
    store.WriteInteger(QString::fromLatin1(settings::ProductHeight), ProductHeight());
    // The test is isHidden and not isVisible: children of a closed window are not visible, so
    // isVisible would store the bar as switched off at each exit. isHidden tells whether the bar
    // itself was hidden.
    settings::Write(store, settings::StatusBar, !ui->StatusBar->isHidden());
    settings::Write(store, settings::Details, !ui->PageControl->isHidden());
    look_->SaveToolBarLayout();
    look_->SaveGridLayouts();
    look_->SaveLookAndFeel();
}

// ---- Action states

void TMainForm::UpdateActions()
{
    if (!data_)
        return;
    ++actionUpdates_;
    // Each handler is guarded by itself, so one that fails does not keep the rest from running.
    // RunCommand must not be used here: it ends by calling UpdateActions and would never stop.
    for (const auto handler : updateHandlers_)
        RunGuarded([this, handler] { (this->*handler)(); });
}

// The partial refresh. For a change of the solutions, for instance, the table in ConnectActions
// leads to the two handlers of the apply and cancel actions, and the others are left alone.
void TMainForm::ActionSourceChanged(TActionSource source)
{
    // Within a command the update waits for its end, which updates all.
    if (!data_ || !started_ || commandDepth_ > 0)
        return;
    ++actionUpdates_;
    for (const auto handler : sourceHandlers_.value(source))
        RunGuarded([this, handler] { (this->*handler)(); });
}

// Runs the function and turns what it throws into a message, so that exceptions do not pass
// through Qt's event loop. It neither counts as a command nor refreshes the actions.
void TMainForm::RunGuarded(const std::function<void()>& command)
{
    try {
        command();
    } catch (const zrConflict& fault) {
        // A product another user deleted, found out by any command that
        // changes it: the user is told, and it leaves the list and panes.
        const TConflict conflict = TConflict::Of(fault);
        // Other conflicts get the plain message. So does a deleted product once the editor has
        // gone, as there is no pane left to clear.
        if (conflict.Reason != TConflict::Kind::ProductDeleted || !editor_) {
            prompts_->ShowMessage(TMessageKind::Error, QString::fromUtf8(fault.what()));
            return;
        }
        // The edits are dropped before the message appears, because the message box runs the event
        // loop and the editor must not try to save the deleted product meanwhile.
        if (editor_->ProductId() == conflict.ProductId)
            editor_->Discard();
        // Queued, because the failing command may still be working on the list further up the
        // stack. The id is copied, as the conflict object ends with this block.
        QMetaObject::invokeMethod(
            this, [this, id = conflict.ProductId] { TakeOutProduct(id); }, Qt::QueuedConnection);
        prompts_->ShowMessage(TMessageKind::Error, conflict_text::ProductDeleted(conflict.PartNumber, false));
    } catch (const std::exception& error) {
        prompts_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
    } catch (...) {
        prompts_->ShowMessage(TMessageKind::Error, QStringLiteral("An unexpected error occurred."));
    }
}

// The way in for user actions. Commands can nest, for example when one selects a product and the
// list's signal starts another. commandDepth_ counts the levels, and only the outermost one
// resumes after a lost session and refreshes the actions.
void TMainForm::RunCommand(const std::function<void()>& command)
{
    ++commandDepth_;
    bool sessionEnded = false;
    RunGuarded([&] {
        try {
            command();
        } catch (const std::exception&) {
            // The server would not take the session back: the user logs in
            // again, and then the command goes on.
            if (commandDepth_ != 1 || !SessionEnded())
                throw;
            // Only noted here: the login dialog and the second run come after the handler has been
            // left, under a guard of their own.
            sessionEnded = true;
        }
    });
    // The depth is still 1, so signals during the login and the repeat do not refresh the actions
    // early. The command starts again from its beginning, so it must bear being run twice.
    if (sessionEnded)
        RunGuarded([&] { ResumeAfterLogin(command); });
    --commandDepth_;
    // A post that came due while a command was running has returned without doing anything, so it
    // is made again here.
    if (commandDepth_ == 0 && newUserPending_)
        PostNewUser();
    // A command may have changed what any action can do.
    if (commandDepth_ == 0)
        UpdateActions();
}

bool TMainForm::SessionEnded() const
{
    // False without a data module, in which case RunCommand shows the error as it is.
    return data_ && data_->GetSessionManager().SessionLost();
}

// Logs in again and repeats the command. If the user gives up the login, the error thrown here is
// shown by the guard in RunCommand.
void TMainForm::ResumeAfterLogin(const std::function<void()>& command)
{
    // Another user logging in instead raises: what this one began is not
    // done under that user's session, and the window changes to theirs.
    loginManager_->SessionManagerBeforeSession();
    // The call above can return without a session, when the dialog was cancelled, so this has to
    // be asked before the command runs again.
    if (!data_->GetSessionManager().LoggedIn())
        throw std::runtime_error(
            "Your session on the server has ended and could not be renewed, so this was not done. To go on, log in "
            "again: the next command that needs the server asks for your user name and password.");
    command();
}

// May be called several times for one change of user: the first call to run clears the flag and
// the later ones find nothing to do.
void TMainForm::PostNewUser()
{
    // After the events already queued (the rest of the click that led to
    // the login), and outside any command.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (commandDepth_ > 0 || !newUserPending_)
                return; // the command's end posts it again
            // Cleared before the work, so that yet another change of user during ShowNewUser sets
            // it again and is dealt with in its own turn.
            newUserPending_ = false;
            RunCommand([this] { ShowNewUser(); });
        },
        Qt::QueuedConnection);
}

// The user panel only; the window watches nothing else.
bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Reacts to the release of any mouse button. Returning true ends the event here, so the panel
    // itself does not see it.
    if (watched == ui->UserPanel && event->type() == QEvent::MouseButtonRelease) {
        RunCommand([this] { UserPanelClick(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- IMainWindow

QAction* TMainForm::RefreshAction() const
{
    return ui->RefreshAction;
}

int TMainForm::CurrentCategoryId() const
{
    // -1 means no category, and is also the answer once FormDestroy has deleted the browser.
    return categories_ ? categories_->CurrentCategoryId() : -1;
}

int TMainForm::CurrentProductId() const
{
    // The editor decides which product is current, not the list's focused row. -1 is returned when
    // there is no editor.
    return editor_ ? editor_->ProductId() : -1;
}
