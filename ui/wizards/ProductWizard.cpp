/*
 * Builds the pages of a wizard that links a list of products to vehicles and runs the association
 * at the end. The user first picks products, then either lists vehicles and solutions or names one
 * product whose vehicles and solutions are to be reused; the two radio buttons decide both the
 * page route and which of the two runs is started. The vehicle page is a cascade of five combo
 * boxes in which filling one level selects its first item and so fills the next. The controls
 * themselves hold the user's choices: vehicle ids sit in the list items and solutions are matched
 * by row, and the run takes them from there. User actions and combo box changes that do work go
 * through Guard.
 */
#include "ProductWizard.h"

#include "dialogs/DialogPrompts.h"
#include "pickers/PickerSupport.h"
#include "pickers/ProductBrowseForm.h"
#include "pickers/ProductListFrame.h"
#include "pickers/VehicleBrowseForm.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "constants/Constants.h"
#include "session/RemoteContext.h"
#include "trees/VehicleList.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Initial text of the four value labels on the associated product page, shown until
// BrowseButtonClick fills them.
const QString NoneSelected = QStringLiteral("None selected");

// The text of a radio button that wraps, next to it; a click on it
// chooses the button.
class RadioText : public QLabel {
public:
    // The button is neither owned nor watched here, so it must live as long as the label;
    // CreateMatchKindSheet gives both the same parent sheet.
    RadioText(const QString& text, QRadioButton* button, QWidget* parent) : QLabel(text, parent), button_(button)
    {
        // A QRadioButton draws its own text on one line, which is why the long explanations sit in
        // a wrapping label.
        setWordWrap(true);
        setBuddy(button);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // click() takes the same path as a press on the button itself, so the other radio button
        // is unchecked and the usual signals are sent; setChecked alone would send no clicked
        // signal.
        if (event->button() == Qt::LeftButton && button_->isEnabled())
            button_->click();
        QLabel::mousePressEvent(event);
    }

private:
    QRadioButton* button_;
};

// A button that shows and triggers the action; its caption is its own
// where the action has only a hint.
QPushButton* ActionButton(QAction* action, const QString& caption, QWidget* parent)
{
    // An action created without a caption has an empty text, so its caller must pass a caption or
    // the button stays blank.
    auto* button = new QPushButton(caption.isEmpty() ? action->text() : caption, parent);
    // Cuts the six letters of "Action" off the name, so "AddProductAction" gives
    // "AddProductButton". Action names must keep that ending; a name shorter than six characters
    // would break chopped's precondition.
    button->setObjectName(action->objectName().chopped(6) + QStringLiteral("Button"));
    button->setToolTip(action->toolTip());
    // Push buttons in a QDialog are auto-default, so without this the Enter key could press Add or
    // Clear instead of the dialog's own default button.
    button->setAutoDefault(false);
    pickers::BindButton(button, action);
    return button;
}

// Gives back the pointer that AddNodeItem stored, or null when nothing is chosen. The cast from
// void* is unchecked, so Node must be exactly the type the combo box was filled with.
template <class Node>
Node* NodeOf(const QComboBox* combo)
{
    const int index = combo->currentIndex();
    return index < 0 ? nullptr : static_cast<Node*>(combo->itemData(index).value<void*>());
}

// The item holds only a plain pointer to the node and does not own it, so the node must outlive
// the item.
template <class Node>
void AddNodeItem(QComboBox* combo, const QString& text, Node* node)
{
    combo->addItem(text, QVariant::fromValue(static_cast<void*>(node)));
}

// Selects no item and then the first, so that the change handler runs
// for the first item even when it was the current one.
void SelectFirstItem(QComboBox* combo)
{
    // An empty combo box sends no signal from here, which ends the cascade at that level.
    if (combo->count() == 0)
        return;
    // A combo box makes its first item current by itself when it is filled, and the fill runs with
    // signals blocked. Setting 0 directly would then change nothing and send nothing. The step
    // over -1 runs the handler twice: first with no node, which it ignores, then with the first
    // item.
    combo->setCurrentIndex(-1);
    combo->setCurrentIndex(0);
}

} // namespace

// The sheets are created before the closing calls, because FillSolutions and UpdateActions work on
// their controls. Solutions are filled before the last UpdateActions, since the Check All and
// Uncheck All states depend on the rows.
TWizardForm::TWizardForm(TApplicationData& data, QWidget* parent, TWizardOptions options)
    : TWizardFrame(data, parent,
                   {QStringLiteral("Product Association Wizard"), QStringLiteral("SkipProductWizardWelcome"),
                    QStringLiteral("RestartProductWizard"), QStringLiteral("Associating Products")},
                   std::move(options))
{
    setObjectName(QStringLiteral("WizardForm"));
    AddWelcomeSheet(QStringLiteral(
        "This wizard will guide you through the steps necessary to attach vehicle products to one-or-more "
        "destination vehicles, optionally specifying integration issues these products solve."));
    CreateProductSheet();
    CreateVehicleSheet();
    CreateSolutionSheet();
    AddStartSheet({QStringLiteral("The wizard has gathered enough information to begin the vehicle-product "
                                  "association process. This process may take some time, depending on the number "
                                  "of products and vehicles specified."),
                   QStringLiteral("Click the Next button to begin associating your product list with your "
                                  "specified vehicles.")});
    AddProgressSheet({QStringLiteral("The wizard is now attaching each of the selected products to each of your "
                                     "specified destination vehicles with your optional solutions to integration "
                                     "challenges."),
                      QStringLiteral("Please be patient while this process runs.  Depending on the number of "
                                     "products and vehicles selected, the process may take some time.")},
                     {QStringLiteral("Preparing vehicle-product association information"),
                      QStringLiteral("Assocating products to vehicles"),
                      QStringLiteral("Finalizing product associations")});
    AddFinishSheet(QStringLiteral("The Product Association Wizard has completed succesfully."));
    // These two sheets are added after the finish sheet, out of the order in which the user meets
    // them. NextPage and PreviousPage name them explicitly, so a change of the route belongs
    // there.
    CreateMatchKindSheet();
    CreateAssociatedProductSheet();

    FormCreate();
    // -1 stands for no associated product chosen; CanGoNext accepts ids from 0 up.
    associatedProductId_ = -1;
    FillSolutions();
    UpdateActions();
}

TWizardForm::~TWizardForm() = default;

// The function is copied into the connection and called through Guard, so the page code can pass
// short lambdas without wrapping them itself. The form is the action's parent and deletes it.
QAction* TWizardForm::NewAction(const QString& objectName, const QString& caption, const QString& hint,
                                const std::function<void()>& execute)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint);
    connect(action, &QAction::triggered, this, [this, execute] { Guard(execute); });
    return action;
}

// ---- pages

void TWizardForm::CreateProductSheet()
{
    const TPage page = AddPage(QStringLiteral("ProductSheet"), QStringLiteral("Select Products"),
                               {QStringLiteral("Click the Add button below to browse for one or more products.  You "
                                               "can add and remove products using the buttons below.  Click the Next "
                                               "button once your list is complete.")});
    // Kept as the page's identity: routing, CanGoNext and PreparePage compare against this
    // pointer.
    productSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Vehicle Products"));
    auto* row = new QHBoxLayout(group);
    productList_ = new TProductListFrame(group);
    productList_->setObjectName(QStringLiteral("ProductList"));
    // The list shows its questions through the same message boxes as the wizard, so replacing
    // those covers both.
    productList_->SetMessageBoxes(&Prompts());
    row->addWidget(productList_, 1);

    addProductAction_ = NewAction(QStringLiteral("AddProductAction"), QStringLiteral("Add"),
                                  QStringLiteral("Browse for Product(s)"), [this] { AddProductActionExecute(); });
    removeProductAction_ = NewAction(QStringLiteral("RemoveProductAction"), QString(),
                                     QStringLiteral("Remove Product(s)"), [this] { RemoveProductActionExecute(); });
    clearProductsAction_ = NewAction(QStringLiteral("ClearProductsAction"), QString(),
                                     QStringLiteral("Clear Product(s)"), [this] { ClearProductsActionExecute(); });
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ActionButton(addProductAction_, QString(), group));
    buttons->addWidget(ActionButton(removeProductAction_, QStringLiteral("Remove"), group));
    buttons->addWidget(ActionButton(clearProductsAction_, QStringLiteral("Clear"), group));
    buttons->addStretch(1);
    row->addLayout(buttons);

    // Clear depends on the list's content and Remove on its selection, so both signals must
    // refresh the actions.
    connect(productList_, &TProductListFrame::ProductsChanged, this, &TWizardForm::UpdateActions);
    connect(productList_, &TProductListFrame::SelectionChanged, this, &TWizardForm::UpdateActions);
}

// The combo boxes run from the widest choice to the narrowest, and the signal connections at the
// end turn them into a cascade: a new make fills the models, whose first item fills the years, and
// so on down to the trim levels.
void TWizardForm::CreateVehicleSheet()
{
    const TPage page = AddPage(QStringLiteral("VehicleSheet"), QStringLiteral("Destination Vehicles"),
                               {QStringLiteral("Use the controls below to build a list of destination vehicles.  You "
                                               "can add, remove, clear, and browse for vehicles.")});
    vehicleSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Destination Vehicles"));
    auto* grid = new QGridLayout(group);

    auto* choices = new QFormLayout;
    choices->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto combo = [&](const QString& name, const QString& label) {
        auto* box = new QComboBox(group);
        box->setObjectName(name);
        box->setEditable(false);
        // The width follows the minimum of 12 characters instead of the longest item, so a long
        // model or trim name does not widen the page when the boxes are refilled.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(12);
        choices->addRow(label, box);
        return box;
    };
    makeComboBox_ = combo(QStringLiteral("MakeComboBox"), QStringLiteral("Make:"));
    modelComboBox_ = combo(QStringLiteral("ModelComboBox"), QStringLiteral("Model:"));
    yearComboBox_ = combo(QStringLiteral("YearComboBox"), QStringLiteral("Year:"));
    bodyTypeComboBox_ = combo(QStringLiteral("BodyTypeComboBox"), QStringLiteral("Body Type:"));
    trimLevelComboBox_ = combo(QStringLiteral("TrimLevelComboBox"), QStringLiteral("Trim Level:"));
    grid->addLayout(choices, 0, 0);

    vehicleListBox_ = new QListWidget(group);
    vehicleListBox_->setObjectName(QStringLiteral("VehicleListBox"));
    // Lets several vehicles be marked at once, which RemoveVehicleActionExecute relies on to
    // delete them together.
    vehicleListBox_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vehicleListBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid->addWidget(vehicleListBox_, 1, 0);

    addVehicleAction_ = NewAction(QStringLiteral("AddVehicleAction"), QStringLiteral("Add"),
                                  QStringLiteral("Add Selected Vehicle"), [this] { AddVehicleActionExecute(); });
    removeVehicleAction_ = NewAction(QStringLiteral("RemoveVehicleAction"), QString(),
                                     QStringLiteral("Remove Vehicle(s)"), [this] { RemoveVehicleActionExecute(); });
    clearVehiclesAction_ = NewAction(QStringLiteral("ClearVehiclesAction"), QString(),
                                     QStringLiteral("Clear Vehicle(s)"), [this] { ClearVehiclesActionExecute(); });
    vehicleBrowseAction_ = NewAction(QStringLiteral("VehicleBrowseAction"), QString(),
                                     QStringLiteral("Browse for Vehicles"), [this] { VehicleBrowseActionExecute(); });
    // Add sits beside the choices it adds; the list's own buttons beside the list.
    auto* addColumn = new QVBoxLayout;
    addColumn->addStretch(1);
    addColumn->addWidget(ActionButton(addVehicleAction_, QString(), group));
    grid->addLayout(addColumn, 0, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ActionButton(removeVehicleAction_, QStringLiteral("Remove"), group));
    buttons->addWidget(ActionButton(clearVehiclesAction_, QStringLiteral("Clear"), group));
    buttons->addWidget(ActionButton(vehicleBrowseAction_, QStringLiteral("Browse"), group));
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    grid->setRowStretch(1, 1);

    // Programmatic changes send this signal too, which is what carries SelectFirstItem's choice on
    // to the next level. The fill methods block it while they add items.
    connect(makeComboBox_, &QComboBox::currentIndexChanged, this,
            [this] { Guard([this] { MakeComboBoxPropertiesChange(); }); });
    connect(modelComboBox_, &QComboBox::currentIndexChanged, this,
            [this] { Guard([this] { ModelComboBoxPropertiesChange(); }); });
    connect(yearComboBox_, &QComboBox::currentIndexChanged, this,
            [this] { Guard([this] { YearComboBoxPropertiesChange(); }); });
    connect(bodyTypeComboBox_, &QComboBox::currentIndexChanged, this,
            [this] { Guard([this] { BodyTypeComboBoxPropertiesChange(); }); });
    // Choosing the same item again fills the next level when it could not
    // be fetched before.
    const std::pair<QComboBox*, void (TWizardForm::*)()> retries[] = {
        {makeComboBox_, &TWizardForm::MakeComboBoxPropertiesChange},
        {modelComboBox_, &TWizardForm::ModelComboBoxPropertiesChange},
        {yearComboBox_, &TWizardForm::YearComboBoxPropertiesChange},
        {bodyTypeComboBox_, &TWizardForm::BodyTypeComboBoxPropertiesChange},
    };
    // Runs parallel to retries: entry i is the combo box that change handler i fills, so make
    // stands with model and body type with trim level. Both arrays must be kept in the same order.
    QComboBox* const below[] = {modelComboBox_, yearComboBox_, bodyTypeComboBox_, trimLevelComboBox_};
    for (size_t i = 0; i < std::size(retries); ++i) {
        // activated is sent when the user picks an item, even the current one, and after any index
        // change has been handled. A filled next level therefore means nothing is left to do, and
        // the count test avoids filling it twice. The pointers are captured by value because the
        // arrays end with this function.
        connect(retries[i].first, &QComboBox::activated, this, [this, next = below[i], change = retries[i].second] {
            if (next->count() == 0)
                Guard([this, change] { (this->*change)(); });
        });
    }
    // The trim level needs no follow-up; Add follows the choice.
    connect(trimLevelComboBox_, &QComboBox::currentIndexChanged, this, &TWizardForm::UpdateActions);
    // Remove is enabled only while something is selected.
    connect(vehicleListBox_, &QListWidget::itemSelectionChanged, this, &TWizardForm::UpdateActions);
}

void TWizardForm::CreateSolutionSheet()
{
    const TPage page = AddPage(QStringLiteral("SolutionSheet"), QStringLiteral("Select Solutions"),
                               {QStringLiteral("Use the controls below to specify the integration solutions solved "
                                               "by the vehicle-product assocations described on previous screens.")});
    solutionSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Integration Solutions"));
    auto* row = new QHBoxLayout(group);
    auto* text = new QLabel(
        QStringLiteral("This wizard will attach each of the products from the product list to each of the vehicles "
                       "specified on the previous screen.  These products may or may not solve an integration "
                       "problem present on those vehicles.  Select solutions in the list to the right if the "
                       "products solve one-or-more of the presented challenges."),
        group);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text, 1);

    auto* column = new QVBoxLayout;
    solutionCheckListBox_ = new QListWidget(group);
    solutionCheckListBox_->setObjectName(QStringLiteral("SolutionCheckListBox"));
    column->addWidget(solutionCheckListBox_, 1);
    checkSolutionsAction_ = NewAction(QStringLiteral("CheckSolutionsAction"), QStringLiteral("Check All"),
                                      QStringLiteral("Check All Solutions"), [this] { SetAllSolutions(true); });
    clearSolutionsAction_ = NewAction(QStringLiteral("ClearSolutionsAction"), QString(),
                                      QStringLiteral("Uncheck All Solutions"), [this] { SetAllSolutions(false); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ActionButton(checkSolutionsAction_, QString(), group));
    buttons->addWidget(ActionButton(clearSolutionsAction_, QStringLiteral("Uncheck All"), group));
    column->addLayout(buttons);
    row->addLayout(column, 1);

    // A changed check box arrives as itemChanged; the bulk changes in FillSolutions and
    // SetAllSolutions block it.
    connect(solutionCheckListBox_, &QListWidget::itemChanged, this, &TWizardForm::UpdateActions);
}

void TWizardForm::CreateMatchKindSheet()
{
    const TPage page = AddPage(
        QStringLiteral("MatchKindSheet"), QStringLiteral("Type of Match"),
        {QStringLiteral("Use the controls below to choose the kind of match you would like to perform.  You can "
                        "either specify a list of vehicles for matching, or specify a product whose vehicles and "
                        "solutions you would like to apply to your selected products.")});
    matchKindSheet_ = page.Sheet;
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(12);
    // Builds one choice as a bare radio button with its text in a separate label beside it. Both
    // buttons get the same parent, which makes Qt treat them as one exclusive group without a
    // QButtonGroup.
    const auto choice = [&](const QString& name, const QString& text, int row) {
        auto* button = new QRadioButton(page.Sheet);
        button->setObjectName(name);
        // The button has no text of its own, so a screen reader needs the explanation as its
        // accessible name.
        button->setAccessibleName(text);
        button->setToolTip(QString());
        grid->addWidget(button, row, 0, Qt::AlignTop);
        grid->addWidget(new RadioText(text, button, page.Sheet), row, 1);
        return button;
    };
    specificMatchRadioButton_ = choice(QStringLiteral("SpecificMatchRadioButton"),
                                       QStringLiteral("Specific match.  Choose this option if you would like to "
                                                      "specify a list of matching vehicles and solutions for your "
                                                      "selected products."),
                                       0);
    associatedMatchRadioButton_ = choice(QStringLiteral("AssociatedMatchRadioButton"),
                                         QStringLiteral("Associated match.  Choose this option if you would like to "
                                                        "choose another product whose vehicles and solutions will be "
                                                        "applied to your selected products."),
                                         1);
    // One option must be checked from the start, because NextPage and Run test only the associated
    // button and take everything else as a specific match.
    specificMatchRadioButton_->setChecked(true);
    page.Content->addLayout(grid);
    page.Content->addStretch(1);
}

void TWizardForm::CreateAssociatedProductSheet()
{
    const TPage page = AddPage(QStringLiteral("AssociatedProductSheet"), QStringLiteral("Associated Product"),
                               {QStringLiteral("Use the controls below to select an associated product.  All of "
                                               "your selected products will be matched to the same vehicles and with "
                                               "the same solutions as the product chosen below.")});
    associatedProductSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Associated Product"));
    auto* column = new QVBoxLayout(group);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const auto value = [&](const QString& name, const QString& label) {
        auto* text = new QLabel(NoneSelected, group);
        text->setObjectName(name);
        // The labels stay greyed until a product is chosen; BrowseButtonClick enables them
        // together with their texts.
        text->setEnabled(false);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, text);
        return text;
    };
    manufacturerLabel_ = value(QStringLiteral("ManufacturerLabel"), QStringLiteral("Manufacturer:"));
    partNumberLabel_ = value(QStringLiteral("PartNumberLabel"), QStringLiteral("Part Number:"));
    descriptionLabel_ = value(QStringLiteral("DescriptionLabel"), QStringLiteral("Description:"));
    categoryLabel_ = value(QStringLiteral("CategoryLabel"), QStringLiteral("Category:"));
    column->addLayout(form);
    column->addStretch(1);
    browseButton_ = new QPushButton(QStringLiteral("Browse"), group);
    browseButton_->setObjectName(QStringLiteral("BrowseButton"));
    browseButton_->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(browseButton_);
    column->addLayout(buttons);
    // This button has no action behind it, so the Guard wrapper that NewAction would supply is
    // added by hand.
    connect(browseButton_, &QPushButton::clicked, this, [this] { Guard([this] { BrowseButtonClick(); }); });
}

// ---- routing

QWidget* TWizardForm::NextPage(QWidget* page) const
{
    // The match kind page comes after the products in both routes; the radio buttons there then
    // split the way into the vehicle page or the associated product page.
    if (page == productSheet_)
        return matchKindSheet_;
    if (page == matchKindSheet_)
        return associatedMatchRadioButton_->isChecked() ? associatedProductSheet_ : vehicleSheet_;
    // The associated match takes vehicles and solutions from the chosen product, so it skips both
    // of those pages and goes straight to the start sheet.
    if (page == associatedProductSheet_)
        return StartSheet();
    // Null means that no special route is named for the page, as for the vehicle and solution
    // sheets.
    return nullptr;
}

// Mirrors NextPage and must change with it, or Back would lead to a page the user never passed.
QWidget* TWizardForm::PreviousPage(QWidget* page) const
{
    // The start sheet is reached from two pages, so the radio button decides which one Back
    // returns to; for a specific match the method falls through to null.
    if (page == StartSheet() && associatedMatchRadioButton_->isChecked())
        return associatedProductSheet_;
    if (page == associatedProductSheet_)
        return matchKindSheet_;
    if (page == matchKindSheet_)
        return productSheet_;
    if (page == vehicleSheet_)
        return matchKindSheet_;
    return nullptr;
}

bool TWizardForm::CanGoNext(QWidget* page) const
{
    if (page == vehicleSheet_)
        return vehicleListBox_->count() > 0;
    if (page == productSheet_)
        return productList_->HasProducts();
    if (page == associatedProductSheet_)
        return associatedProductId_ >= 0;
    // Solutions are optional, so that page never holds the user back.
    return true;
}

void TWizardForm::PreparePage(QWidget* page)
{
    if (page == vehicleSheet_) {
        // Makes are fetched only when the vehicle page is about to show, so an associated match
        // does not load them. Later visits return at once from FillMakes and keep the user's
        // choices.
        FillMakes();
        makeComboBox_->setFocus();
    } else if (page == solutionSheet_) {
        solutionCheckListBox_->setFocus();
    }
}

void TWizardForm::UpdatePageActions()
{
    // Called by the frame before this form's controls exist.
    if (!clearSolutionsAction_)
        return;
    // The test above looks at clearSolutionsAction_ because it is created last among the controls
    // used below, so its presence means the others exist too. A control from a later sheet used
    // here would need a different test.
    removeProductAction_->setEnabled(productList_->HasSelection());
    clearProductsAction_->setEnabled(productList_->HasProducts());
    // Add needs a choice at all five levels and a vehicle text that is not in the list yet.
    addVehicleAction_->setEnabled(IsVehicleComplete() && !IsVehicleListed());
    removeVehicleAction_->setEnabled(!vehicleListBox_->selectedItems().isEmpty());
    clearVehiclesAction_->setEnabled(vehicleListBox_->count() > 0);
    checkSolutionsAction_->setEnabled(AnySolutionInState(false));
    clearSolutionsAction_->setEnabled(AnySolutionInState(true));
}

// ---- solutions

void TWizardForm::FillSolutions()
{
    // Setting flags and check states sends itemChanged, which would run UpdateActions for every
    // row of a half-filled list.
    const QSignalBlocker quiet(solutionCheckListBox_);
    solutionCheckListBox_->clear();
    for (const TSolution& solution : IntegrationSolutions) {
        // Giving the list as parent appends the item. Row i must stay solution i, because
        // PlanAssociations reads the ids back by row; sorting or skipping rows would attach the
        // wrong solutions.
        auto* item = new QListWidgetItem(ConstantText(solution.Name), solutionCheckListBox_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// An empty list gives false for both states, which disables both Check All and Uncheck All.
bool TWizardForm::AnySolutionInState(bool checked) const
{
    const Qt::CheckState state = checked ? Qt::Checked : Qt::Unchecked;
    for (int i = 0; i < solutionCheckListBox_->count(); ++i) {
        if (solutionCheckListBox_->item(i)->checkState() == state)
            return true;
    }
    return false;
}

void TWizardForm::SetAllSolutions(bool checked)
{
    {
        // Keeps itemChanged from running UpdateActions, which scans the list again, once for each
        // changed row. The inner block ends the silence before the repaint is requested.
        const QSignalBlocker quiet(solutionCheckListBox_);
        for (int i = 0; i < solutionCheckListBox_->count(); ++i)
            solutionCheckListBox_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    solutionCheckListBox_->viewport()->update();
}

// ---- vehicle choices

void TWizardForm::FillMakes()
{
    // A filled box is left alone, so going back and forth between pages does not reset the vehicle
    // being chosen. If an earlier load raised an error, the box is still empty and the next visit
    // tries again.
    if (makeComboBox_->count() > 0)
        return;
    // The list belongs to the application data, not to the wizard, so makes that are already there
    // are used without a new load.
    TpvxMakeList& makes = Data().GetVehicleList().Makes();
    if (makes.Count() == 0)
        makes.Load();
    {
        // The first item added to an empty box becomes current and would start the cascade in the
        // middle of the fill.
        const QSignalBlocker quiet(makeComboBox_);
        for (int i = 0; i < makes.Count(); ++i)
            AddNodeItem(makeComboBox_, makes.GetItem(i)->GetMake(), makes.GetItem(i));
    }
    // Runs after the blocker is gone, so the make handler fires and fills the lower levels.
    SelectFirstItem(makeComboBox_);
}

// Pattern shared by the four lower fills: empty this level and those below, load the node's
// children if there are none yet, add them silently, then select the first one to continue the
// cascade.
void TWizardForm::FillModels(TpvxMake* make)
{
    TpvxModelList& models = make->Models();
    // Done before the load, so that if Load raises an error no models of the previous make stay on
    // screen. The empty box is also what lets the activated handler retry.
    ClearChoicesFrom(modelComboBox_);
    // The children stay in the tree node, so choosing the same make again later needs no second
    // load.
    if (models.Count() == 0)
        models.Load();
    {
        const QSignalBlocker quiet(modelComboBox_);
        modelComboBox_->clear();
        for (int i = 0; i < models.Count(); ++i)
            AddNodeItem(modelComboBox_, models.GetItem(i)->GetModel(), models.GetItem(i));
    }
    SelectFirstItem(modelComboBox_);
}

void TWizardForm::FillYears(TpvxModel* model)
{
    TpvxYearList& years = model->Years();
    ClearChoicesFrom(yearComboBox_);
    if (years.Count() == 0)
        years.Load();
    {
        const QSignalBlocker quiet(yearComboBox_);
        yearComboBox_->clear();
        // LookupVehicleId converts this text back with toInt, so the item must remain a plain
        // number.
        for (int i = 0; i < years.Count(); ++i)
            AddNodeItem(yearComboBox_, QString::number(years.GetItem(i)->Year()), years.GetItem(i));
    }
    SelectFirstItem(yearComboBox_);
}

void TWizardForm::FillBodyTypes(TpvxYear* year)
{
    TpvxBodyTypeList& bodyTypes = year->BodyTypes();
    ClearChoicesFrom(bodyTypeComboBox_);
    if (bodyTypes.Count() == 0)
        bodyTypes.Load();
    {
        const QSignalBlocker quiet(bodyTypeComboBox_);
        bodyTypeComboBox_->clear();
        for (int i = 0; i < bodyTypes.Count(); ++i)
            AddNodeItem(bodyTypeComboBox_, bodyTypes.GetItem(i)->GetBodyType(), bodyTypes.GetItem(i));
    }
    SelectFirstItem(bodyTypeComboBox_);
}

// The last level of the cascade: its selection leads only to UpdateActions, not to another fill.
void TWizardForm::FillTrims(TpvxBodyType* bodyType)
{
    TpvxTrimList& trims = bodyType->Trims();
    ClearChoicesFrom(trimLevelComboBox_);
    if (trims.Count() == 0)
        trims.Load();
    {
        const QSignalBlocker quiet(trimLevelComboBox_);
        trimLevelComboBox_->clear();
        for (int i = 0; i < trims.Count(); ++i)
            AddNodeItem(trimLevelComboBox_, trims.GetItem(i)->GetTrim(), trims.GetItem(i));
    }
    SelectFirstItem(trimLevelComboBox_);
    // With a single trim level, which is already selected, there is nothing to choose and the box
    // is disabled; the same holds for none.
    trimLevelComboBox_->setEnabled(trimLevelComboBox_->count() > 1);
}

// Empties the given level and everything under it. For yearComboBox_ the model is kept, while
// year, body type and trim level are cleared. The make box is not in the list, so passing it would
// clear nothing.
void TWizardForm::ClearChoicesFrom(QComboBox* combo)
{
    bool below = false;
    for (QComboBox* level : {modelComboBox_, yearComboBox_, bodyTypeComboBox_, trimLevelComboBox_}) {
        // Once the loop has met the given box the flag stays true, so the order of the list must
        // follow the cascade from top to bottom.
        below = below || level == combo;
        if (!below)
            continue;
        // Clearing changes the current index, which would call the change handlers and
        // UpdateActions for levels that are only half cleared.
        const QSignalBlocker quiet(level);
        level->clear();
    }
    trimLevelComboBox_->setEnabled(trimLevelComboBox_->count() > 1);
}

// Without a chosen make nothing happens, which absorbs the -1 that SelectFirstItem passes through.
// The handlers of the other levels work the same way.
void TWizardForm::MakeComboBoxPropertiesChange()
{
    if (TpvxMake* make = NodeOf<TpvxMake>(makeComboBox_))
        FillModels(make);
}

void TWizardForm::ModelComboBoxPropertiesChange()
{
    if (TpvxModel* model = NodeOf<TpvxModel>(modelComboBox_))
        FillYears(model);
}

void TWizardForm::YearComboBoxPropertiesChange()
{
    if (TpvxYear* year = NodeOf<TpvxYear>(yearComboBox_))
        FillBodyTypes(year);
}

void TWizardForm::BodyTypeComboBoxPropertiesChange()
{
    if (TpvxBodyType* bodyType = NodeOf<TpvxBodyType>(bodyTypeComboBox_))
        FillTrims(bodyType);
}

// Gives texts such as "2004 MakeA ModelB Sedan LX". The text is also the key by which duplicates
// are found, so VehicleBrowseActionExecute must build it in the same order and with the same
// spaces.
QString TWizardForm::GetVehicleText() const
{
    QString text = QStringList{yearComboBox_->currentText(), makeComboBox_->currentText(),
                               modelComboBox_->currentText(), bodyTypeComboBox_->currentText()}
                       .join(QLatin1Char(' '));
    const QString trim = trimLevelComboBox_->currentText();
    // An empty trim name adds no trailing space, which would otherwise make two texts of one
    // vehicle differ.
    if (!trim.isEmpty())
        text += QLatin1Char(' ') + trim;
    return text;
}

// Tests the index and not the text, so a trim level with an empty name still counts as chosen,
// while a body type without any trim levels does not make a complete vehicle.
bool TWizardForm::IsVehicleComplete() const
{
    for (const QComboBox* combo :
         {makeComboBox_, modelComboBox_, yearComboBox_, bodyTypeComboBox_, trimLevelComboBox_}) {
        if (combo->currentIndex() < 0)
            return false;
    }
    return true;
}

// Compares texts and not ids, because the id is known only after a server call; this also runs at
// every refresh of the actions.
bool TWizardForm::IsVehicleListed() const
{
    const QString text = GetVehicleText();
    for (int i = 0; i < vehicleListBox_->count(); ++i) {
        if (vehicleListBox_->item(i)->text().compare(text, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Asks the server for the id of the vehicle in the combo boxes. Returns -1 when a needed node is
// missing or the server finds none; callers treat 0 and below as unknown.
int32_t TWizardForm::LookupVehicleId()
{
    const auto* make = NodeOf<TpvxMake>(makeComboBox_);
    const auto* model = NodeOf<TpvxModel>(modelComboBox_);
    const auto* bodyType = NodeOf<TpvxBodyType>(bodyTypeComboBox_);
    if (!make || !model || !bodyType)
        return -1;
    session::RemoteContext& context = Data().GetRemoteContext();
    // Named so that it lives until the method returns and spans the remote call; an unnamed
    // temporary would end on this line.
    const session::WaitBracket wait(context);
    const std::unique_ptr<IzrVehicleServices> service =
        CozrVehicleServices::Create(context.message(), context.channel());
    const std::string sessionId = context.sessionId();
    int32_t vehicleId = -1;
    // The id comes back through the last argument, and the result tells whether it counts. Make,
    // model and body type go as ids, the year as a number and the trim level as text.
    const bool found = service->GetVehicleID(sessionId, make->MakeId(), model->ModelId(),
                                             yearComboBox_->currentText().toInt(), bodyType->BodyTypeId(),
                                             toWire(trimLevelComboBox_->currentText()), vehicleId);
    return found ? vehicleId : -1;
}

// Repeats the duplicate test because the browse route does not check beforehand. A duplicate
// leaves the list unchanged and returns false; the first entry keeps its id.
bool TWizardForm::AddVehicleItem(const QString& text, int32_t vehicleId)
{
    for (int i = 0; i < vehicleListBox_->count(); ++i) {
        if (vehicleListBox_->item(i)->text().compare(text, Qt::CaseInsensitive) == 0)
            return false;
    }
    auto* item = new QListWidgetItem(text, vehicleListBox_);
    // PlanAssociations reads the id from this role; the visible text is never turned back into a
    // vehicle.
    item->setData(Qt::UserRole, vehicleId);
    return true;
}

// ---- vehicle actions

void TWizardForm::AddVehicleActionExecute()
{
    // Checked again here, so that the server is not asked for an incomplete or already listed
    // vehicle even if the action was still enabled.
    if (!IsVehicleComplete() || IsVehicleListed())
        return;
    const QString text = GetVehicleText();
    const int32_t vehicleId = LookupVehicleId();
    // A vehicle the server does not know would fail the whole batch.
    if (vehicleId <= 0) {
        Prompts().ShowMessage(TMessageKind::Warning, NotFoundText({text}));
        return;
    }
    AddVehicleItem(text, vehicleId);
}

// Expects at least one vehicle: a single name goes into the sentence, several are listed one to a
// line.
QString TWizardForm::NotFoundText(const QStringList& vehicles)
{
    return vehicles.size() == 1
               ? QStringLiteral("The vehicle \"%1\" was not found on the server, so it was not added.").arg(vehicles[0])
               : QStringLiteral("These vehicles were not found on the server, so they were not added:\n\n%1")
                     .arg(vehicles.join(QLatin1Char('\n')));
}

void TWizardForm::RemoveVehicleActionExecute()
{
    if (!Confirm(QStringLiteral("Remove selected vehicle(s)?")))
        return;
    // selectedItems returns its own list of pointers, so deleting an item, which also takes it out
    // of the widget, does not disturb the loop.
    for (QListWidgetItem* item : vehicleListBox_->selectedItems())
        delete item;
}

void TWizardForm::ClearVehiclesActionExecute()
{
    if (Confirm(QStringLiteral("Clear vehicles?")))
        vehicleListBox_->clear();
}

void TWizardForm::VehicleBrowseActionExecute()
{
    // Freed whatever the outcome.
    const auto browser = std::make_unique<TVehicleBrowseForm>(this, NodeOf<TpvxMake>(makeComboBox_), &Prompts());
    // A runner, when set, takes the place of the modal exec and supplies the dialog result itself,
    // so the rest of the method can run without a user at the dialog.
    const int result = vehicleBrowserRunner_ ? vehicleBrowserRunner_(*browser) : browser->exec();
    if (result != QDialog::Accepted)
        return;
    // The vehicles carry no make text that is used here, so the name comes from the make current
    // in the browser, which need not be the one in the wizard's combo box.
    const TpvxMake* make = browser->CurrentMake();
    const QString makeName = make ? make->GetMake() : QString();
    // A reference into the browser, which must therefore stay alive until the loop is done.
    const zrVehicleBrowseArray& vehicles = browser->GetSelectedVehicles();
    QStringList notFound;
    vehicleListBox_->setUpdatesEnabled(false);
    // Turns painting back on if something in the loop throws; otherwise the list would stay
    // frozen.
    auto update = qScopeGuard([this] { vehicleListBox_->setUpdatesEnabled(true); });
    for (const zrVehicleBrowse* vehicle : vehicles) {
        if (!vehicle)
            continue;
        // Same layout as GetVehicleText, so a vehicle added by the combo boxes and picked again
        // here is recognised as a duplicate.
        QString text = QStringList{QString::number(vehicle->Year()), makeName, fromWire(vehicle->Model()),
                                   fromWire(vehicle->BodyType())}
                           .join(QLatin1Char(' '));
        const QString trim = fromWire(vehicle->Trim());
        if (!trim.isEmpty())
            text += QLatin1Char(' ') + trim;
        // Vehicles without a positive id are collected and reported in one message after the loop,
        // while the others are still added.
        if (vehicle->VehicleID() <= 0)
            notFound.append(text);
        else
            AddVehicleItem(text, vehicle->VehicleID());
    }
    // Painting is turned on by hand before the message box opens, so the new rows show behind it;
    // the dismissed guard then has nothing left to do.
    update.dismiss();
    vehicleListBox_->setUpdatesEnabled(true);
    if (!notFound.isEmpty())
        Prompts().ShowMessage(TMessageKind::Warning, NotFoundText(notFound));
}

// ---- product actions

void TWizardForm::AddProductActionExecute()
{
    productList_->BrowseProducts();
}

void TWizardForm::RemoveProductActionExecute()
{
    if (Confirm(QStringLiteral("Remove selected product(s)?")))
        productList_->DeleteSelected();
}

void TWizardForm::ClearProductsActionExecute()
{
    if (Confirm(QStringLiteral("Clear product(s)?")))
        productList_->Clear();
}

void TWizardForm::BrowseButtonClick()
{
    // Freed whatever the outcome.
    const auto browser = std::make_unique<TProductBrowseForm>(this, &Prompts());
    // Only the first selected product is read below, so the dialog allows just one.
    browser->SetMultiSelect(false);
    browser->OpenLastCategory();
    const int result = productBrowserRunner_ ? productBrowserRunner_(*browser) : browser->exec();
    if (result != QDialog::Accepted)
        return;
    // Lets pending events, such as repaints after the dialog has closed, run before the labels
    // change. The browser is still alive, so its selection can be read afterwards.
    QCoreApplication::processEvents();
    const zrProduct5Array& products = browser->GetSelectedProducts();
    // Accepting without a product keeps the earlier choice, both labels and id.
    if (products.Count() == 0 || !products[0])
        return;
    const zrProduct5& product = *products[0];
    const zrProductManufacturer* manufacturer = browser->Manufacturer();
    manufacturerLabel_->setText(manufacturer ? fromWire(manufacturer->Manufacturer()) : QString());
    // A category the tree does not hold shows no name.
    QString category;
    Data().GetCategoryName(product.CategoryID(), category);
    categoryLabel_->setText(category);
    partNumberLabel_->setText(fromWire(product.PartNumber()));
    descriptionLabel_->setText(fromWire(product.Description()));
    for (QLabel* label : {manufacturerLabel_, partNumberLabel_, descriptionLabel_, categoryLabel_})
        label->setEnabled(true);
    // Set last, so an error while the labels are filled leaves the former id in place. From here
    // on CanGoNext lets the page pass.
    associatedProductId_ = product.ProductID();
}

// ---- the run

void TWizardForm::Run()
{
    // Uses the same test as NextPage, so the run matches the pages the user went through.
    if (associatedMatchRadioButton_->isChecked())
        AssociateByProduct();
    else
        AssociateVehicles();
}

// Collects the choices into plain lists of ids, so that building the rows no longer depends on the
// controls.
TWizardForm::TAssociationPlan TWizardForm::PlanAssociations() const
{
    TAssociationPlan plan;
    // Row i stands for IntegrationSolutions[i], as FillSolutions laid them out; the second bound
    // keeps the index inside the table.
    for (int i = 0; i < solutionCheckListBox_->count() && i < int(IntegrationSolutions.size()); ++i) {
        if (solutionCheckListBox_->item(i)->checkState() == Qt::Checked)
            plan.solutionIds.append(IntegrationSolutions[size_t(i)].Id);
    }
    // With no solution checked a single -1 takes its place, so every vehicle and product pair
    // still gives one row. It also keeps the solution count above 0, which
    // BuildVehicleProductGroups divides by.
    if (plan.solutionIds.isEmpty())
        plan.solutionIds.append(-1);

    // Vehicles cannot be associated with a universal product: the server
    // would take them all the same.
    for (const TProductListRecord& product : productList_->Products()) {
        // Universal products leave the plan, and their part numbers are kept for the report.
        if (product.Universal)
            plan.universal.append(product.PartNumber);
        else
            plan.productIds.append(product.ProductId);
    }
    for (int v = 0; v < vehicleListBox_->count(); ++v) {
        const int32_t vehicleId = vehicleListBox_->item(v)->data(Qt::UserRole).toInt();
        if (vehicleId > 0) // an unknown vehicle is never listed, and never sent
            plan.vehicleIds.append(vehicleId);
    }
    return plan;
}

// Builds rows first to first + count - 1 of all vehicle, product and solution combinations without
// storing the whole set. The solution changes fastest, then the product, then the vehicle. The
// range must lie within the plan's total; a count of 0 gives an empty array and divides by
// nothing.
std::unique_ptr<zrVehicleProductGroup2Array>
TWizardForm::BuildVehicleProductGroups(const TAssociationPlan& plan, qsizetype first, qsizetype count)
{
    const qsizetype solutions = plan.solutionIds.size();
    const qsizetype perVehicle = plan.productIds.size() * solutions;
    auto groups = std::make_unique<zrVehicleProductGroup2Array>();
    // The array is sized once and filled by index; its size is an int, so count must fit in one.
    groups->Resize(int(count));
    for (qsizetype k = 0; k < count; ++k) {
        const qsizetype row = first + k;
        auto group = std::make_unique<zrVehicleProductGroup2>();
        // With 2 vehicles, 3 products and 2 solutions perVehicle is 6. Row 9 gives vehicle 9 / 6 =
        // 1, product (9 % 6) / 2 = 1 and solution 9 % 2 = 1, all counted from 0.
        group->setVehicleId(plan.vehicleIds[row / perVehicle]);
        group->setProductID(plan.productIds[(row % perVehicle) / solutions]);
        group->setAttributeGroupID(plan.solutionIds[row % solutions]);
        // Ownership of the row passes to the array, which is why k, the place in this part, is
        // used here and not the overall row number.
        groups->SetItems(int(k), std::move(group));
    }
    return groups;
}

// Builds the full set in one array; AssociateVehicles uses the ranged form instead, so that its
// memory use is bounded by one part.
std::unique_ptr<zrVehicleProductGroup2Array> TWizardForm::BuildVehicleProductGroups() const
{
    const TAssociationPlan plan = PlanAssociations();
    return BuildVehicleProductGroups(plan, 0, plan.Count());
}

void TWizardForm::AssociateVehicles()
{
    // The step numbers count from 1 and follow the three texts given to AddProgressSheet.
    BeginStep(1);
    // Taken once for the whole run. The events processed between parts cannot shift the rows, so
    // the parts join without gaps or repeats.
    const TAssociationPlan plan = PlanAssociations();
    const qsizetype total = plan.Count();
    EndStep(1);
    BeginStep(2);
    // One message of millions of rows is more than the server takes; the
    // rows go in parts, built as they are sent. When a part fails, or the
    // user stops the run between parts, the report says what was stored.
    qsizetype saved = 0;
    try {
        while (saved < total) {
            // Before the first part nothing is stored yet, so there is no point between parts at
            // which to stop.
            if (saved > 0) {
                // Waiting clicks are handled first, so that StopPoint can take a request made
                // during the previous call into account.
                QCoreApplication::processEvents();
                StopPoint();
            }
            // The last part takes the remainder: 2500 rows at 1000 per call go as 1000, 1000 and
            // 500. rowsPerCall_ must be positive, or saved would never grow and the loop would not
            // end.
            const qsizetype count = std::min<qsizetype>(rowsPerCall_, total - saved);
            Data().AddVehicleProductGroups(*BuildVehicleProductGroups(plan, saved, count));
            // Raised only after the call has returned, so a part that fails is not reported as
            // saved.
            saved += count;
        }
    } catch (...) {
        // Earlier parts stay stored when a later one fails, so the main window is refreshed and
        // the partial count noted before the error goes on.
        if (saved > 0) {
            RefreshMainWindow();
            NoteDone(QStringLiteral("%1 of %2 were saved.")
                         .arg(QString::number(saved),
                              CountText(total, QStringLiteral("association"), QStringLiteral("associations"))));
        }
        // Passing the error on skips the success note and the remaining steps below.
        throw;
    }
    if (saved > 0)
        RefreshMainWindow();
    // Reached only when all parts went through, so the total is the saved number. It can be 0, for
    // instance when all listed products are universal.
    NoteDone(QStringLiteral("%1 of %2 with %3 %4 saved.")
                 .arg(CountText(total, QStringLiteral("association"), QStringLiteral("associations")),
                      CountText(plan.productIds.size(), QStringLiteral("product"), QStringLiteral("products")),
                      CountText(vehicleListBox_->count(), QStringLiteral("vehicle"), QStringLiteral("vehicles")),
                      total == 1 ? QStringLiteral("was") : QStringLiteral("were")));
    NoteUniversalSkipped(plan.universal);
    EndStep(2);
    BeginStep(3);
}

// Sends only product ids and the id of the chosen product, in a single call; the vehicle list and
// the checked solutions play no part here.
void TWizardForm::AssociateByProduct()
{
    BeginStep(1);
    auto products = std::make_unique<zrProduct5Array>();
    // The chosen product itself is listed too, but gets nothing from itself.
    qsizetype others = 0;
    QStringList universal;
    for (const TProductListRecord& product : productList_->Products()) {
        if (product.Universal) {
            universal.append(product.PartNumber);
            continue;
        }
        products->AddNew()->setProductID(product.ProductId);
        // Counts for the report only. With three products, one universal and one the chosen
        // product itself, two are sent and the report speaks of one.
        if (product.ProductId != associatedProductId_)
            ++others;
    }
    EndStep(1);
    BeginStep(2);
    // With only universal products in the list there is nothing to send, so the server call and
    // the refresh are left out while the report is still written.
    if (products->Count() > 0) {
        Data().AddVehicleProductsByProduct(associatedProductId_, *products);
        RefreshMainWindow();
    }
    NoteDone(QStringLiteral("The vehicles and solutions of %1 were applied to %2.")
                 .arg(partNumberLabel_->text(),
                      CountText(others, QStringLiteral("product"), QStringLiteral("products"))));
    NoteUniversalSkipped(universal);
    EndStep(2);
    BeginStep(3);
}

// Shared by both kinds of run; an empty list adds no note.
void TWizardForm::NoteUniversalSkipped(const QStringList& partNumbers)
{
    if (!partNumbers.isEmpty())
        NoteDone(QStringLiteral("Skipped, as vehicles cannot be associated with universal products: %1.")
                     .arg(partNumbers.join(QStringLiteral(", "))));
}

void TWizardForm::ResetWizard()
{
    // Closes the associated product page again until a new product is browsed.
    associatedProductId_ = -1;
    // Checking this button unchecks the other one, which brings back the route through the vehicle
    // page.
    specificMatchRadioButton_->setChecked(true);
    productList_->Clear();
    vehicleListBox_->clear();
    SetAllSolutions(false);
    // Selecting the first make again runs the cascade and sets all lower levels back to their
    // first items. If the vehicle page was never opened there are no makes, and FillMakes does
    // this on the first visit.
    if (makeComboBox_->count() > 0)
        SelectFirstItem(makeComboBox_);
    // The frame's own reset comes last, when this form's lists and choices are already back at
    // their start.
    TWizardFrame::ResetWizard();
}
