/*
 * Wraps a window around a browser object that makes the decisions: the form gives that object's
 * models and selection to the widgets, passes the user's choices in, and mirrors its signals back
 * into the combo boxes and the enabled state of the actions. The order of construction matters:
 * widgets first, then the connections, then the first load, so that the first make arrives through
 * the same signals as later ones. Steps that can make a remote call run through
 * pickers::RunHandled with the form's message boxes. On destruction the settings and bounds are
 * stored before the views go.
 */
#include "VehicleBrowseForm.h"

#include "ui_VehicleBrowseForm.h"

#include "controls/LookHelpers.h"

#include <QHeaderView>
#include <QShortcut>
#include <QShowEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

constexpr int ModelWidth = 95;
constexpr int YearWidth = 50;
constexpr int BodyTypeWidth = 120;

// Rows without pictures would be only as high as their text; give them the
// room a report list gives its rows.
class TRowPaddingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Only the height is raised, and only when it is too small: with a font 15 pixels high a row
    // gets at least 19 pixels, while a taller base hint stays.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 4));
        return size;
    }
};

} // namespace

TVehicleBrowseForm::TVehicleBrowseForm(QWidget* owner, TpvxMake* make, IMessageBoxes* boxes)
    : QDialog(owner), ui_(std::make_unique<Ui::TVehicleBrowseForm>()), boxes_(boxes, this),
      browser_(pickers::RequireApplicationData(), make)
{
    ui_->setupUi(this);
    FormCreate();
}

TVehicleBrowseForm::~TVehicleBrowseForm()
{
    // Members are destroyed after this body but before the base class deletes child widgets.
    // Without the explicit deletion at the end, the views would outlive browser_ and the models in
    // it.
    browser_.SaveSettings();
    pickers::SaveFormPosition(formSaver_);
    // The views go before the models they show.
    pickers::DeleteChildWidgets(this);
}

void TVehicleBrowseForm::FormCreate()
{
    SetVistaFonts(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    formSaver_ = pickers::CreateFormSaver(this, QStringLiteral("VehicleBrowse"));

    ui_->BackAction->setIcon(pickers::BackPicture());
    ui_->UpAction->setIcon(pickers::UpPicture());
    ui_->VehicleListView->setItemDelegate(new TRowPaddingDelegate(ui_->VehicleListView));
    QHeaderView* header = ui_->VehicleListView->header();
    // The trim column is the last one and takes the width left over, so it has no width constant.
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    // The header has no sections until its view has a model, so the widths below can only be set
    // after this call.
    ConnectModels();
    header->resizeSection(TVehicleBrowseModel::ModelColumn, ModelWidth);
    header->resizeSection(TVehicleBrowseModel::YearColumn, YearWidth);
    header->resizeSection(TVehicleBrowseModel::BodyTypeColumn, BodyTypeWidth);

    connect(ui_->BackAction, &QAction::triggered, this, [this] {
        pickers::RunHandled(boxes_.Get(), [this] { browser_.Back(); });
    });
    connect(ui_->UpAction, &QAction::triggered, this, [this] {
        pickers::RunHandled(boxes_.Get(), [this] { browser_.Up(); });
    });
    connect(ui_->OkAction, &QAction::triggered, this, &QDialog::accept);
    pickers::BindButton(ui_->OkButton, ui_->OkAction);
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), this);
    connect(selectAll, &QShortcut::activated, this, &TVehicleBrowseForm::SelectAllRows);

    // Runs after ConnectModels, because the combo boxes learn the chosen make and year only
    // through the browser's signals.
    pickers::RunHandled(boxes_.Get(), [this] { browser_.LoadMakes(); });
    // With an empty make list no StateChanged is emitted, so the actions get their first state
    // here.
    UpdateActions();
}

void TVehicleBrowseForm::ConnectModels()
{
    QComboBox* makes = ui_->MakeComboBox;
    makes->setModel(&browser_.MakeItems());
    connect(&browser_, &TVehicleBrowser::MakeIndexChanged, makes, [makes](int index) {
        // Holds back the combo box's own change signals while the browser's index is mirrored into
        // it.
        const QSignalBlocker quiet(makes);
        makes->setCurrentIndex(index);
    });
    // Only the user's choices reach the browser; it sets the index itself.
    connect(makes, &QComboBox::activated, this, &TVehicleBrowseForm::MakeComboBoxPropertiesChange);

    QComboBox* years = ui_->YearComboBox;
    years->setModel(&browser_.YearItems());
    connect(&browser_, &TVehicleBrowser::YearIndexChanged, years, [years](int index) {
        const QSignalBlocker quiet(years);
        years->setCurrentIndex(index);
    });
    connect(years, &QComboBox::activated, this, &TVehicleBrowseForm::YearComboBoxPropertiesChange);

    ui_->VehicleListView->setModel(&browser_.ListModel());
    // Must follow setModel, which gives the view a new selection model of its own and would
    // replace this one.
    ui_->VehicleListView->setSelectionModel(&browser_.Selection());
    connect(ui_->VehicleListView, &QAbstractItemView::doubleClicked, this, &TVehicleBrowseForm::VehicleListViewDblClick);
    connect(&browser_.Selection(), &QItemSelectionModel::selectionChanged, this, &TVehicleBrowseForm::UpdateActions);
    connect(&browser_, &TVehicleBrowser::StateChanged, this, &TVehicleBrowseForm::UpdateActions);
}

void TVehicleBrowseForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Centring only on the first real show leaves a later position alone.
    if (event->spontaneous() || !firstShow_)
        return;
    firstShow_ = false;
    pickers::CenterOnScreen(this);
}

const zrVehicleBrowseArray& TVehicleBrowseForm::GetSelectedVehicles()
{
    return browser_.GetSelectedVehicles();
}

void TVehicleBrowseForm::MakeComboBoxPropertiesChange(int index)
{
    // The browser may fetch the vehicles of the make here, so an error of that call ends in a
    // message box.
    pickers::RunHandled(boxes_.Get(), [this, index] { browser_.SelectMake(index); });
}

void TVehicleBrowseForm::YearComboBoxPropertiesChange(int index)
{
    // Needs no RunHandled: choosing a year only filters vehicles already fetched.
    browser_.SelectYear(index);
}

void TVehicleBrowseForm::VehicleListViewDblClick()
{
    // This path bypasses OkAction, so it checks the same condition that enables the action.
    if (browser_.CanAccept())
        accept();
}

void TVehicleBrowseForm::SelectAllRows()
{
    // The view works on the browser's selection model, so its selectionChanged signal updates the
    // OK action afterwards.
    ui_->VehicleListView->selectAll();
}

void TVehicleBrowseForm::UpdateActions()
{
    ui_->BackAction->setEnabled(browser_.CanGoBack());
    ui_->UpAction->setEnabled(browser_.CanGoUp());
    ui_->OkAction->setEnabled(browser_.CanAccept());
}
