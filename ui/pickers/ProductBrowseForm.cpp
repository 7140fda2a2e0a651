/*
 * Shows the product browser as a dialog: two combo boxes, tool bar actions and a list in several
 * styles, all fed by the TProductBrowser it holds. User input goes to the browser through
 * RunHandled, which turns an exception into a message; the browser answers through its models and
 * signals, and UpdateActions then reads its state again. Both list views share one model and one
 * selection, so a change of style swaps only the view. Construction connects the models before it
 * initializes the browser, and destruction stores the settings before it deletes the views.
 */
#include "ProductBrowseForm.h"

#include "ui_ProductBrowseForm.h"

#include "controls/LookHelpers.h"

#include <QHeaderView>
#include <QMenu>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>

namespace {

constexpr int PartNumberWidth = 150;
constexpr QSize LargeIconSize(32, 32);
constexpr QSize SmallIconSize(16, 16);
// Room for a large icon with two lines of caption below it.
constexpr QSize LargeIconCell(100, 76);
constexpr int SmallIconCellWidth = 160;

} // namespace

// RequireApplicationData raises std::logic_error while the members are being built, so without the
// data module no dialog comes into being and its destructor does not run.
TProductBrowseForm::TProductBrowseForm(QWidget* owner, IMessageBoxes* boxes)
    : QDialog(owner), ui_(std::make_unique<Ui::TProductBrowseForm>()), boxes_(boxes, this),
      browser_(pickers::RequireApplicationData())
{
    ui_->setupUi(this);
    FormCreate();
}

TProductBrowseForm::~TProductBrowseForm()
{
    // Stored first, while the window still has its bounds and the browser its open category.
    SaveSettings();
    // The views go before the models they show.
    pickers::DeleteChildWidgets(this);
}

void TProductBrowseForm::FormCreate()
{
    SetVistaFonts(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    formSaver_ = pickers::CreateFormSaver(this, QStringLiteral("ProductBrowse"));

    ui_->BackAction->setIcon(pickers::BackPicture());
    ui_->UpAction->setIcon(pickers::UpPicture());
    ui_->ViewsAction->setIcon(pickers::ViewsPicture());
    viewsMenu_ = new QMenu(this);
    viewsMenu_->addAction(ui_->IconsAction);
    viewsMenu_->addAction(ui_->ListAction);
    viewsMenu_->addAction(ui_->DetailsAction);
    // The tool bar may have no button for the action, hence the null check. With MenuButtonPopup a
    // click on the button itself still triggers ViewsAction, and only the arrow opens the menu.
    if (auto* viewsButton = qobject_cast<QToolButton*>(ui_->CategoryToolBar->widgetForAction(ui_->ViewsAction))) {
        viewsButton->setMenu(viewsMenu_);
        viewsButton->setPopupMode(QToolButton::MenuButtonPopup);
    }

    QHeaderView* header = ui_->ProductReportView->header();
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    // The header has no sections until its view has a model, so the column width can be set only
    // after this call.
    ConnectModels();
    header->resizeSection(TProductBrowseModel::PartNumberColumn, PartNumberWidth);

    connect(ui_->BackAction, &QAction::triggered, this, [this] {
        pickers::RunHandled(boxes_.Get(), [this] { browser_.Back(); });
    });
    connect(ui_->UpAction, &QAction::triggered, this, [this] {
        pickers::RunHandled(boxes_.Get(), [this] { browser_.Up(); });
    });
    // A click on the button steps to the next style: icons, list, details and back to icons.
    connect(ui_->ViewsAction, &QAction::triggered, this,
            [this] { SetViewStyle(TProductBrowser::NextViewStyle(viewStyle_)); });
    connect(ui_->IconsAction, &QAction::triggered, this, [this] { SetViewStyle(TViewStyle::Icon); });
    connect(ui_->ListAction, &QAction::triggered, this, [this] { SetViewStyle(TViewStyle::List); });
    connect(ui_->DetailsAction, &QAction::triggered, this, [this] { SetViewStyle(TViewStyle::Report); });
    connect(ui_->OkAction, &QAction::triggered, this, &QDialog::accept);
    // The button is enabled with the action, which UpdateActions allows only while a product is
    // selected.
    pickers::BindButton(ui_->OkButton, ui_->OkAction);
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(selectAll, &QShortcut::activated, this, &TProductBrowseForm::SelectAllRows);

    // Runs after ConnectModels, so the indexes the browser announces reach the combo boxes. An
    // error is shown and the construction goes on with what was loaded.
    pickers::RunHandled(boxes_.Get(), [this] { browser_.Initialize(); });
    // Known only after Initialize, which works out whether this user may switch manufacturers.
    ui_->ManufacturerLabel->setVisible(browser_.ManufacturersVisible());
    ui_->ManufacturerComboBox->setVisible(browser_.ManufacturersVisible());
    // Until the window shows: a dialog freed unseen keeps the stored style.
    SetViewStyle(browser_.SavedViewStyle());
}

void TProductBrowseForm::ConnectModels()
{
    QComboBox* categories = ui_->CategoryComboBox;
    categories->setModel(&browser_.CategoryItems());
    // The combo box is the delegate's parent and so deletes it; setItemDelegate does not take
    // ownership.
    categories->setItemDelegate(new TIndentDelegate(categories));
    // The list view's own default would pick the 24-pixel pictures.
    categories->view()->setIconSize(categories->iconSize());
    // Replacing the items resets the model and can lose the combo box's index, so the browser
    // sends the index after each refill. The blocker keeps the combo box silent while it is set.
    connect(&browser_, &TProductBrowser::CategoryIndexChanged, categories, [categories](int index) {
        const QSignalBlocker quiet(categories);
        categories->setCurrentIndex(index);
    });
    // Only the user's choices open a category; the browser sets the index.
    connect(categories, &QComboBox::activated, this, &TProductBrowseForm::CategoryComboBoxChange);

    QComboBox* manufacturers = ui_->ManufacturerComboBox;
    manufacturers->setModel(&browser_.ManufacturerItems());
    connect(&browser_, &TProductBrowser::ManufacturerIndexChanged, manufacturers, [manufacturers](int index) {
        const QSignalBlocker quiet(manufacturers);
        manufacturers->setCurrentIndex(index);
    });
    connect(manufacturers, &QComboBox::activated, this, &TProductBrowseForm::ManufacturerComboBoxPropertiesChange);

    // Both views show the same rows and the same selection.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ui_->ProductListView),
                                    static_cast<QAbstractItemView*>(ui_->ProductReportView)}) {
        view->setModel(&browser_.ListModel());
        // This must follow setModel, which gives the view a fresh selection model of its own and
        // would undo the sharing.
        view->setSelectionModel(&browser_.Selection());
        connect(view, &QAbstractItemView::doubleClicked, this, &TProductBrowseForm::ProductListView1DblClick);
    }
    // Two sources feed the actions: the selection decides OK, and the browser's state decides Back
    // and Up.
    connect(&browser_.Selection(), &QItemSelectionModel::selectionChanged, this, &TProductBrowseForm::UpdateActions);
    connect(&browser_, &TProductBrowser::StateChanged, this, &TProductBrowseForm::UpdateActions);
}

void TProductBrowseForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window
    // returns. Only the program's first show prepares the dialog.
    if (event->spontaneous() || !firstShow_)
        return;
    firstShow_ = false;
    FormShow();
    // Centring replaces the position but keeps the size.
    pickers::CenterOnScreen(this);
}

void TProductBrowseForm::FormShow()
{
    // Reads the stored style again, so a style set between construction and the first show is
    // replaced.
    SetViewStyle(browser_.SavedViewStyle());
}

void TProductBrowseForm::SaveSettings()
{
    pickers::SaveFormPosition(formSaver_);
    browser_.SaveSettings(viewStyle_);
}

void TProductBrowseForm::SetManufacturer(const zrProductManufacturer* manufacturer)
{
    browser_.SetManufacturer(manufacturer);
}

bool TProductBrowseForm::OpenLastCategory()
{
    bool opened = false;
    // The result starts as false and is set only when the call returns, so an error that was shown
    // counts as not opened.
    pickers::RunHandled(boxes_.Get(), [this, &opened] { opened = browser_.OpenLastCategory(); });
    return opened;
}

bool TProductBrowseForm::OpenCategory(int32_t categoryId)
{
    bool opened = false;
    pickers::RunHandled(boxes_.Get(), [this, categoryId, &opened] { opened = browser_.OpenCategory(categoryId); });
    return opened;
}

const zrProduct5Array& TProductBrowseForm::GetSelectedProducts()
{
    return browser_.GetSelectedProducts();
}

void TProductBrowseForm::SetMultiSelect(bool multiSelect)
{
    // Both views get the mode because they work on the same selection.
    const auto mode = multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection;
    ui_->ProductListView->setSelectionMode(mode);
    ui_->ProductReportView->setSelectionMode(mode);
    if (!multiSelect) {
        // Keep one row of a selection made before.
        const QList<int> rows = browser_.SelectedRows();
        if (rows.size() > 1) {
            const QModelIndex first = browser_.ListModel().index(rows.first(), 0);
            // ClearAndSelect drops the other rows in the same step, and Rows widens the cell to
            // its whole row. With rows 2, 5 and 7 selected, row 2 stays.
            browser_.Selection().select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
}

QAbstractItemView* TProductBrowseForm::CurrentListView() const
{
    // The icon, small icon and list styles are all shown by the one QListView; only the report has
    // its own view.
    if (viewStyle_ == TViewStyle::Report)
        return ui_->ProductReportView;
    return ui_->ProductListView;
}

void TProductBrowseForm::SetViewStyle(TViewStyle style)
{
    // Asked before viewStyle_ changes, because CurrentListView depends on it. Turning the page
    // hides the old view, so the focus is handed to the new one at the end.
    const bool hadFocus = CurrentListView()->hasFocus();
    viewStyle_ = style;
    QListView* list = ui_->ProductListView;
    if (style != TViewStyle::Report) {
        // The mode first: it resets flow, wrapping and movement.
        if (style == TViewStyle::Icon) {
            list->setViewMode(QListView::IconMode);
            list->setFlow(QListView::LeftToRight);
            list->setIconSize(LargeIconSize);
            list->setGridSize(LargeIconCell);
            list->setWordWrap(true);
        } else {
            list->setViewMode(QListView::ListMode);
            list->setFlow(QListView::TopToBottom);
            list->setIconSize(SmallIconSize);
            // Small icons stand in fixed cells: a font 15 pixels high gives cells of 160 by 21.
            // The list style passes an empty size, which turns the grid off and lets each item
            // take its own size.
            list->setGridSize(style == TViewStyle::SmallIcon
                                  ? QSize(SmallIconCellWidth, list->fontMetrics().height() + 6)
                                  : QSize());
            list->setWordWrap(false);
        }
        list->setWrapping(true);
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        ui_->ProductListPages->setCurrentWidget(ui_->ListPage);
    } else {
        ui_->ProductListPages->setCurrentWidget(ui_->ReportPage);
    }
    // CurrentListView now answers for the new style.
    if (hadFocus)
        CurrentListView()->setFocus();
    UpdateActions();
}

void TProductBrowseForm::CategoryComboBoxChange(int index)
{
    pickers::RunHandled(boxes_.Get(), [this, index] { browser_.CategoryComboBoxChange(index); });
}

void TProductBrowseForm::ManufacturerComboBoxPropertiesChange(int index)
{
    pickers::RunHandled(boxes_.Get(), [this, index] { browser_.ManufacturerComboBoxChange(index); });
}

void TProductBrowseForm::ProductListView1DblClick()
{
    // Stays None if the open raises an error, so the dialog remains. The selection decides, not
    // the index that was clicked: a category is opened, a product closes the dialog.
    TProductBrowser::TActivation activation = TProductBrowser::TActivation::None;
    pickers::RunHandled(boxes_.Get(), [this, &activation] { activation = browser_.ActivateSelected(); });
    if (activation == TProductBrowser::TActivation::Accept)
        accept();
}

void TProductBrowseForm::SelectAllRows()
{
    // In single selection mode selectAll does nothing, so the shortcut respects
    // SetMultiSelect(false).
    CurrentListView()->selectAll();
}

void TProductBrowseForm::UpdateActions()
{
    // Everything is read afresh from the browser and viewStyle_, so this may be called at any time
    // and in any order. Neither setEnabled nor setChecked emits triggered, so the handlers of the
    // actions do not run from here.
    ui_->BackAction->setEnabled(browser_.CanGoBack());
    ui_->UpAction->setEnabled(browser_.CanGoUp());
    ui_->IconsAction->setChecked(viewStyle_ == TViewStyle::Icon);
    ui_->ListAction->setChecked(viewStyle_ == TViewStyle::List);
    ui_->DetailsAction->setChecked(viewStyle_ == TViewStyle::Report);
    ui_->OkAction->setEnabled(browser_.HasSelectedProducts());
}
