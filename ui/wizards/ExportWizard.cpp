/*
 * Exports the products of chosen categories to an Excel workbook, with one sheet per category. The
 * user picks categories from a drop-down tree into a list, ticks the columns and names a file; the
 * list box and the checklist hold those choices themselves, and the run reads them from there.
 * ExportProducts first fetches the products of the listed categories, then writes the sheets and
 * saves once at the end. Category ids travel in the user role of tree nodes and list rows, while
 * the row texts become sheet names. The column captions, the checklist rows and the item constants
 * share one numbering.
 */
#include "ExportWizard.h"

#include "common/MainWindowAccess.h"
#include "dialogs/DialogLook.h"
#include "pickers/PickerSupport.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "appdata/Workbook.h"
#include "appdata/WorkbookCells.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Both finish texts end with this, because ShowFinishText replaces the whole label and not just
// its first paragraph.
const QString FinishingSentence =
    QStringLiteral("Click the Finish button below to exit the wizard.  In the future, if you would like the wizard to "
                   "start over upon completion, select that option below before clicking Finish.");

// The position of a caption is its item number: CreateColumnsSheet adds checklist rows in this
// order, and WriteSheetHeader looks captions up by item. A new or moved caption therefore needs
// the matching item constant and a case in WriteProducts. Position 0 must stay the part number,
// which is handled apart from the others.
QStringList columnCaptions()
{
    return {QStringLiteral("Part Number"),          QStringLiteral("Description"),
            QStringLiteral("Application Notes"),    QStringLiteral("Website Link"),
            QStringLiteral("Universal"),            QStringLiteral("Show in Vehicle Guides"),
            QStringLiteral("Show in Fit Guides")};
}

// Flags are written as words, since they share the text variable and the cell call of the other
// optional columns.
QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Characters a file name cannot hold become "_", so that names from the
// server cannot lead the proposed file into another folder.
QString plainFileName(QString name)
{
    // Works on the by-value copy, one character for one, so the length stays the same:
    // "Brakes/Rear: A" becomes "Brakes_Rear_ A".
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QLatin1Char('*') ||
            c == QLatin1Char('?') || c == QLatin1Char('"') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char('|') || c.category() == QChar::Other_Control)
            c = QLatin1Char('_');
    }
    return name;
}

} // namespace

// ---- the category drop-down

TExportCategoryEdit::TExportCategoryEdit(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setReadOnly(true);
    button_ = new QToolButton(this);
    button_->setArrowType(Qt::DownArrow);
    // A click on the arrow leaves the keyboard focus where it is instead of moving it to the
    // button.
    button_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(edit_, 1);
    layout->addWidget(button_);
    // Giving focus to the composite widget puts it in the text field, where the F4 and Alt+Down
    // keys are watched.
    setFocusProxy(edit_);

    // The popup window type makes Qt close the frame on a click outside it, so no code here has to
    // watch for that.
    popup_ = new QFrame(this, Qt::Popup);
    popup_->setFrameShape(QFrame::Box);
    auto* popupLayout = new QVBoxLayout(popup_);
    popupLayout->setContentsMargins(1, 1, 1, 1);
    tree_ = new QTreeWidget(popup_);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    // Always expanded: no expand buttons, no lines.
    tree_->setStyleSheet(QStringLiteral("QTreeView::branch { image: none; border-image: none; }"));
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    popupLayout->addWidget(tree_);
    // Mouse events of an item view arrive at its viewport, not at the tree itself, so a filter on
    // tree_ would miss the releases.
    tree_->viewport()->installEventFilter(this);
    edit_->installEventFilter(this);

    connect(button_, &QToolButton::clicked, this, [this] { PopupVisible() ? ClosePopup() : ShowPopup(); });
}

QString TExportCategoryEdit::Text() const
{
    return edit_->text();
}

void TExportCategoryEdit::SetText(const QString& text)
{
    edit_->setText(text);
}

bool TExportCategoryEdit::PopupVisible() const
{
    return popup_->isVisible();
}

void TExportCategoryEdit::ShowPopup()
{
    // As wide as the deepest names need, within the screen.
    const QAbstractItemView* view = tree_;
    const QMargins margins = popup_->layout()->contentsMargins();
    // Despite its name this is a width in pixels: the widest item plus room for a vertical scroll
    // bar, margins and frames. The hint is asked for through the base class pointer because
    // QTreeWidget does not offer sizeHintForColumn publicly.
    const int rows = view->sizeHintForColumn(0) + 2 * tree_->frameWidth() +
                     tree_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree_) + margins.left() +
                     margins.right() + 2 * popup_->frameWidth();
    // The widest of the field, 248 and the content wins: a field of 200 with content of 310 gives
    // 310. The height is fixed, and longer trees scroll.
    QSize size(std::max({width(), 248, rows}), 320);
    QPoint at = mapToGlobal(QPoint(0, height()));
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        size.setWidth(std::min(size.width(), area.width()));
        // With no room below, the popup goes above the field. If the screen area ends at 1039 and
        // the field's lower edge is at 800, 800 + 320 passes the end, so the popup's bottom is set
        // at the field's top edge.
        if (at.y() + size.height() > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
        // QRect::right() is the last pixel inside, hence the + 1. For an area from 0 to 1919 and a
        // width of 400, the largest left position is 1520. The outer max keeps the left edge on
        // the screen.
        at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - size.width())));
    }
    popup_->setGeometry(QRect(at, size));
    popup_->show();
    if (QTreeWidgetItem* current = tree_->currentItem())
        tree_->scrollToItem(current);
    // The arrow keys should move through the tree as soon as it is open.
    tree_->setFocus();
}

void TExportCategoryEdit::ClosePopup()
{
    popup_->hide();
}

// Turns raw events of the two watched widgets into popup actions. The opening keys are consumed,
// so the line edit does not see them as well; mouse events are passed on, so the tree and the
// field still do their own handling.
bool TExportCategoryEdit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonRelease && mouseUp_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // itemAt gives null for a release on empty space below the rows, so the handler must
        // accept null.
        mouseUp_(tree_->itemAt(mouse->position().toPoint()));
    } else if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && key->modifiers() & Qt::AltModifier)) {
            ShowPopup();
            return true;
        }
    } else if (watched == edit_ && event->type() == QEvent::MouseButtonPress) {
        ShowPopup();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the wizard

TExportForm::TExportForm(TApplicationData& data, QWidget* parent, TWizardOptions options)
    : TWizardFrame(data, parent,
                   {QStringLiteral("Product Export Wizard"), QString::fromLatin1(settings::SkipExportWizardWelcome.Name),
                    QString::fromLatin1(settings::RestartExportWizard.Name), QStringLiteral("Exporting Products")},
                   std::move(options))
{
    setObjectName(QStringLiteral("ExportForm"));
    AddWelcomeSheet(QStringLiteral("This wizard will guide you through the steps necessary to export products to a "
                                   "Microsoft® Excel spreadsheet."));
    CreateCategorySheet();
    CreateColumnsSheet();
    CreateSelectFileSheet();
    AddStartSheet({QStringLiteral("The wizard has gathered enough information to begin exporting products to your "
                                  "specified destination Microsoft® Excel spreadsheet."),
                   QStringLiteral("Click the Next button to begin the export process.")});
    AddProgressSheet({QStringLiteral("Please wait while your products are exported."),
                      QStringLiteral("Depending on the speed of your Internet connection and network conditions, this "
                                     "may take some time.")},
                     {QStringLiteral("Preparing product information"), QStringLiteral("Exporting product information"),
                      QStringLiteral("Saving the spreadsheet")});
    QWidget* finish = AddFinishSheet(QStringLiteral("The Product Export Wizard has completed successfully."));
    // One label holds the whole finishing text, as each run sets it.
    const QList<QLabel*> texts = finish->findChild<QWidget*>(QStringLiteral("FinishSheetInstructions"))
                                     ->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    // The sheet must hold at least one label as a direct child: value(0) gives null for an empty
    // list, and the next line uses the pointer.
    finishedLabel_ = texts.value(0);
    finishedLabel_->setObjectName(QStringLiteral("FinishedLabel"));
    for (qsizetype i = 1; i < texts.size(); ++i)
        texts[i]->hide();
    ShowFinishText(false);

    // Stays last, when the sheets, controls and actions exist: page hooks such as
    // UpdatePageActions use them without a null check.
    FormCreate();
}

TExportForm::~TExportForm() = default;

QAction* TExportForm::NewAction(const QString& objectName, const QString& caption, const QString& hint,
                                const std::function<void()>& execute)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(objectName);
    action->setToolTip(hint);
    // The lambda holds its own copy of execute, because the reference parameter may be gone by the
    // time the action fires.
    connect(action, &QAction::triggered, this, [this, execute] { Guard(execute); });
    return action;
}

// Builds the page where categories are picked. Both the tree's current item and the list's
// selection are connected to UpdateActions, since Add depends on the first and Remove on the
// second.
void TExportForm::CreateCategorySheet()
{
    const TPage page =
        AddPage(QStringLiteral("CategorySheet"), QStringLiteral("Select Category to Export"),
                {QStringLiteral("Product categories from which to export products must be selected."),
                 QStringLiteral("Use the controls below to build a list of product categories from which to export "
                                "products.")});
    categorySheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Export Categories"));
    auto* grid = new QGridLayout(group);
    auto* label = new QLabel(QStringLiteral("Product Category:"), group);
    categoryEdit_ = new TExportCategoryEdit(group);
    categoryEdit_->setObjectName(QStringLiteral("CategoryEdit"));
    categoryEdit_->Tree()->setObjectName(QStringLiteral("CategoryTreeView"));
    categoryEdit_->SetMouseUpHandler([this](QTreeWidgetItem* item) { CategoryTreeViewMouseUp(item); });
    connect(categoryEdit_->Tree(), &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    label->setBuddy(categoryEdit_->Edit());
    categoryListBox_ = new QListWidget(group);
    categoryListBox_->setObjectName(QStringLiteral("CategoryListBox"));
    categoryListBox_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    categoryListBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(categoryListBox_, &QListWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

    addAction_ = NewAction(QStringLiteral("AddAction"), QStringLiteral("Add"), QStringLiteral("Add Selected Category"),
                           [this] { AddActionExecute(); });
    removeAction_ = NewAction(QStringLiteral("RemoveAction"), QStringLiteral("Remove"),
                              QStringLiteral("Remove Selected Category"), [this] { RemoveActionExecute(); });
    clearAction_ = NewAction(QStringLiteral("ClearAction"), QStringLiteral("Clear"),
                             QStringLiteral("Clear all Categories"), [this] { ClearActionExecute(); });
    auto* buttons = new QVBoxLayout;
    for (QAction* action : {addAction_, removeAction_, clearAction_}) {
        auto* button = new QPushButton(group);
        // Button names are derived from the action names: "AddAction" gives "AddButton". Renaming
        // an action therefore renames its button too.
        button->setObjectName(action->objectName().replace(QStringLiteral("Action"), QStringLiteral("Button")));
        // In a dialog an auto-default button would take the Enter key while it has focus.
        button->setAutoDefault(false);
        dialoglook::BindButton(*button, *action);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);

    grid->addWidget(label, 0, 0);
    grid->addWidget(categoryEdit_, 0, 1);
    grid->addWidget(categoryListBox_, 1, 0, 1, 2);
    grid->addLayout(buttons, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
}

void TExportForm::CreateColumnsSheet()
{
    const TPage page = AddPage(
        QStringLiteral("ColumnsSheet"), QStringLiteral("Select Columns to Export"),
        {QStringLiteral("Each product is comprised of several product details.  You can customize which product "
                        "details are exported by the wizard."),
         QStringLiteral("Use the controls below to select which columns are exported to the Excel spreadsheet.")});
    columnsSheet_ = page.Sheet;
    QGroupBox* group = AddGroup(page.Content, QStringLiteral("Output Columns"));
    auto* layout = new QVBoxLayout(group);
    columnsChecklistBox_ = new QListWidget(group);
    columnsChecklistBox_->setObjectName(QStringLiteral("ColumnsChecklistBox"));
    for (const QString& caption : columnCaptions()) {
        // Constructing the item with the list box as parent also appends it, so its row equals its
        // index in columnCaptions().
        auto* item = new QListWidgetItem(caption, columnsChecklistBox_);
        item->setCheckState(Qt::Checked);
    }
    // "Part Number" is always exported.
    QListWidgetItem* partNumber = columnsChecklistBox_->item(0);
    // The row is greyed and the user cannot untick it, but code can still set its state, as
    // ResetWizard does.
    partNumber->setFlags(partNumber->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
    layout->addWidget(columnsChecklistBox_);
}

void TExportForm::CreateSelectFileSheet()
{
    filePage_ = AddFilePage({QStringLiteral("SelectFileSheet"), QStringLiteral("Specify Destination Spreadsheet"),
                             QStringLiteral("Use the controls below to select the Microsoft® Excel spreadsheet you would "
                                            "like saved during the export process."),
                             QStringLiteral("File to Export:"), QStringLiteral("FileEdit"),
                             QStringLiteral("BrowseButton")},
                            [this] { BrowseButtonClick(); });
    selectFileSheet_ = filePage_->Sheet();
}

// ---- first activation and the category tree

void TExportForm::showEvent(QShowEvent* event)
{
    TWizardFrame::showEvent(event);
    // The tree preselects the category the main window shows now.
    if (firstActivation_) {
        // Cleared before the work for two reasons: a later show must not refill the tree and lose
        // the user's choice, and FocusPageControl does nothing while the flag is set.
        firstActivation_ = false;
        Guard([this] {
            FillCategoryTree();
            FocusPageControl();
        });
    }
}

QTreeWidget* TExportForm::CategoryTreeView() const
{
    return categoryEdit_->Tree();
}

// Rebuilds the tree from the current categories and leaves exactly one item current: the main
// window's category if it is found, otherwise the root. Used at the first show and again by
// ResetWizard.
void TExportForm::FillCategoryTree()
{
    QTreeWidget* tree = CategoryTreeView();
    const IMainWindow* main = MainForm();
    // Without a main window the id is -1, the value the root carries.
    const int32_t currentId = main ? main->CurrentCategoryId() : -1;
    tree->setUpdatesEnabled(false);
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, {QStringLiteral("My Products")});
    root->setData(0, Qt::UserRole, -1);
    root->setIcon(0, style()->standardIcon(QStyle::SP_DirHomeIcon));
    // Makes sure nothing is current before the nodes are added, so that the test after the fill
    // can tell whether AddCategoryNodes found the wanted category.
    tree->setCurrentItem(nullptr);
    AddCategoryNodes(root, Data().GetCategories(), currentId);
    tree->expandAll();
    if (!tree->currentItem()) {
        tree->setCurrentItem(root);
        categoryEdit_->SetText(root->text(0));
    }
    tree->setUpdatesEnabled(true);
    tree->scrollToItem(tree->currentItem());
}

// Adds the categories below parent, depth first, and selects the one whose id is currentId on the
// way. The parent must already be in a tree, as node->treeWidget() is used for the selection.
// Should an id occur twice, the later node ends up current.
void TExportForm::AddCategoryNodes(QTreeWidgetItem* parent, const TkvoCategoryList& categories, int32_t currentId)
{
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    for (int i = 0; i < categories.Count(); ++i) {
        const TkvoCategory* category = categories.GetItem(i);
        auto* node = new QTreeWidgetItem(parent, {category->Category()});
        node->setData(0, Qt::UserRole, category->CategoryId());
        node->setIcon(0, icon);
        if (category->CategoryId() == currentId) {
            node->treeWidget()->setCurrentItem(node);
            categoryEdit_->SetText(category->Category());
        }
        AddCategoryNodes(node, category->Children(), currentId);
    }
}

// Accepts the clicked category and closes the popup. A release on empty space or on the root "My
// Products" leaves the popup open and the text as it was, because the root is no category that can
// be exported. The item parameter just tells whether a row was hit; the text comes from the tree's
// current item.
void TExportForm::CategoryTreeViewMouseUp(QTreeWidgetItem* item)
{
    QTreeWidgetItem* selected = CategoryTreeView()->currentItem();
    if (!item || !selected || !selected->parent())
        return;
    categoryEdit_->SetText(selected->text(0));
    categoryEdit_->Edit()->selectAll();
    categoryEdit_->ClosePopup();
    categoryEdit_->Edit()->setFocus();
    UpdateActions();
}

QTreeWidgetItem* TExportForm::SelectedCategoryNode() const
{
    QTreeWidgetItem* node = CategoryTreeView()->currentItem();
    // The root is the one node without a parent, so this test rules it out and callers get a real
    // category or null.
    return node && node->parent() ? node : nullptr;
}

// Walks from the category up to the top and puts each name in front: "Brakes" under "Chassis"
// starts as "Brakes" and ends as "Chassis - Brakes". A null category gives an empty path.
QString TExportForm::CategoryPath(const TkvoCategory* category)
{
    QString path;
    for (; category; category = category->Parent())
        path = path.isEmpty() ? category->Category() : category->Category() + QStringLiteral(" - ") + path;
    return path;
}

// Compares ids and not texts, since two categories may have the same path text.
bool TExportForm::IsCategoryListed(int32_t categoryId) const
{
    for (int i = 0; i < categoryListBox_->count(); ++i)
        if (categoryListBox_->item(i)->data(Qt::UserRole).toInt() == categoryId)
            return true;
    return false;
}

// ---- page flow

QWidget* TExportForm::NextPage(QWidget*) const
{
    return nullptr;
}

QWidget* TExportForm::PreviousPage(QWidget*) const
{
    return nullptr;
}

// Two pages hold the user back: the category page until something is listed, and the file page
// until its name can be used for a workbook. ExportProducts relies on both, as it checks neither
// again.
bool TExportForm::CanGoNext(QWidget* page) const
{
    if (page == categorySheet_)
        return categoryListBox_->count() > 0;
    if (page == selectFileSheet_)
        return filePage_->NamesUsableWorkbook();
    return true;
}

bool TExportForm::MayLeavePage(QWidget* page)
{
    if (page != selectFileSheet_)
        return true;
    // Leaving the file page can ask the user about replacing a file; Confirm is handed in so that
    // the question comes from this form.
    return filePage_->MayReplace([this](const QString& question) { return Confirm(question); });
}

void TExportForm::PreparePage(QWidget*)
{
    FocusPageControl();
}

void TExportForm::FocusPageControl()
{
    // Before the first show the tree is still unfilled; showEvent calls this again once it is.
    if (firstActivation_)
        return;
    QWidget* page = ActivePage();
    if (page == selectFileSheet_)
        filePage_->Edit()->setFocus();
    else if (page == categorySheet_)
        categoryEdit_->Edit()->setFocus();
    else if (page == columnsSheet_)
        columnsChecklistBox_->setFocus();
}

void TExportForm::UpdatePageActions()
{
    const QTreeWidgetItem* node = SelectedCategoryNode();
    // The same two conditions that AddActionExecute checks; keep them in step, or Add would be
    // enabled and do nothing.
    addAction_->setEnabled(node && !IsCategoryListed(node->data(0, Qt::UserRole).toInt()));
    removeAction_->setEnabled(!categoryListBox_->selectedItems().isEmpty());
    clearAction_->setEnabled(categoryListBox_->count() > 0);
}

// ---- actions

void TExportForm::AddActionExecute()
{
    // Repeats the conditions of the enabled state, so that a call from elsewhere adds neither the
    // root nor a duplicate.
    const QTreeWidgetItem* node = SelectedCategoryNode();
    if (!node)
        return;
    const int32_t id = node->data(0, Qt::UserRole).toInt();
    if (IsCategoryListed(id))
        return;
    const TkvoCategory* category = Data().GetCategories().FindById(id);
    QString path;
    if (category) {
        path = CategoryPath(category);
    } else {
        // The tree is a snapshot, so the current data may lack the id. The path is then built from
        // the node texts in the same form as CategoryPath, and stops below the root so that "My
        // Products" does not become part of it.
        for (const QTreeWidgetItem* item = node; item && item->parent(); item = item->parent())
            path = path.isEmpty() ? item->text(0) : item->text(0) + QStringLiteral(" - ") + path;
    }
    auto* item = new QListWidgetItem(path, categoryListBox_);
    // The id is what IsCategoryListed compares and what the export asks the server for; the text
    // serves as sheet name and file name.
    item->setData(Qt::UserRole, id);
}

void TExportForm::RemoveActionExecute()
{
    if (Confirm(QStringLiteral("Remove selected categories?")))
        qDeleteAll(categoryListBox_->selectedItems());
}

void TExportForm::ClearActionExecute()
{
    if (Confirm(QStringLiteral("Clear categories?")))
        categoryListBox_->clear();
}

// A single listed category is named in the file, as in "Maker - Chassis - Brakes - " plus the day
// and ".xlsx"; with none or several the path is left out. The day is a parameter, so the result
// depends on the arguments alone. Month and day have no leading zeros.
QString TExportForm::ProposedFileName(const QString& manufacturer, const QStringList& listedPaths, const QDate& day)
{
    const QString date = day.toString(QStringLiteral("M-d-yyyy"));
    const QString name = listedPaths.size() == 1
                             ? QStringLiteral("%1 - %2 - %3.xlsx").arg(manufacturer, listedPaths.first(), date)
                             : QStringLiteral("%1 - %2.xlsx").arg(manufacturer, date);
    // Applied to the finished name, since both the manufacturer and the path can contain such
    // characters; the dashes and the suffix pass unchanged.
    return plainFileName(name);
}

// Returns the chosen file, or an empty string if the user cancels, in which case the remembered
// folder stays as it was.
QString TExportForm::BrowseForWorkbook()
{
    QStringList paths;
    for (int i = 0; i < categoryListBox_->count(); ++i)
        paths.append(categoryListBox_->item(i)->text());
    TSaveDialogRequest request;
    request.Title = QStringLiteral("Save");
    request.Filter = QStringLiteral("Microsoft® Excel Files (*.xlsx)");
    request.DefaultSuffix = QStringLiteral("xlsx");
    request.Folder = TWizardFilePage::RememberedFolder(Data().GetSettings());
    request.FileName = ProposedFileName(fromWire(Data().GetManufacturer().Manufacturer()), paths,
                                        QDate::currentDate());
    const QString file = saveDialog_(this, request);
    if (!file.isEmpty())
        TWizardFilePage::RememberFolder(Data().GetSettings(), file);
    return file;
}

void TExportForm::BrowseButtonClick()
{
    // Cancelled, the dialog empties the field.
    filePage_->SetChosenWorkbook(BrowseForWorkbook());
    filePage_->Edit()->selectAll();
}

// ---- the run

void TExportForm::Run()
{
    ExportProducts();
}

// Runs in three steps whose numbers follow the captions given to AddProgressSheet. Everything is
// fetched before the workbook is built, and the file is written in a single call at the end, so a
// failure while fetching leaves the destination untouched.
void TExportForm::ExportProducts()
{
    BeginStep(1);
    // Copies the list rows up front, so the later steps do not go back to the list box. Each entry
    // owns its products until its sheet has been written.
    struct Listed {
        QString Path;
        int32_t Id;
        std::unique_ptr<zrProduct5Array> Products;
    };
    std::vector<Listed> listed;
    for (int i = 0; i < categoryListBox_->count(); ++i)
        listed.push_back({categoryListBox_->item(i)->text(), categoryListBox_->item(i)->data(Qt::UserRole).toInt(), {}});
    EndStep(1);

    BeginStep(2);
    // One request per chosen category: a product listed in several
    // categories belongs on the sheet of each, whichever is its own.
    int productCount = 0;
    for (Listed& category : listed) {
        zrIntegerArray ids;
        ids.Add(category.Id);
        category.Products = Data().GetManufacturerProductsByCategories(ids);
        // Counts per category, in line with the sheets: a product in two chosen categories counts
        // twice, so 3 and 2 entries give 5.
        productCount += category.Products->Count();
    }
    EndStep(2);

    BeginStep(3);
    // Leaves before a workbook exists, so a file already at the destination is kept. One empty
    // category among others does not end the run; it gets a sheet with just the header.
    if (productCount == 0) {
        // Said in the summary too: with start-over set, the finish page is never seen.
        NoteDone(QStringLiteral("No file was written: the chosen categories hold no products."));
        ShowFinishText(true);
        return;
    }
    appdata::TWorkbook book;
    book.SetDefaultFont(QStringLiteral("Arial"), 10);
    // Each chosen category has its sheet, in list order.
    for (size_t i = 0; i < listed.size(); ++i) {
        // The new workbook already offers sheet 0, so the first category uses that one; adding a
        // sheet for it as well would leave an unused sheet in front.
        appdata::TWorkbookSheet& sheet = i == 0 ? book.Sheet(0) : book.AddSheet(listed[i].Path);
        sheet.SetCaption(listed[i].Path);
        sheet.SetDefaultColumnWidth(150);
        // The header has to come first, because WriteProducts takes its row numbers from the
        // sheet's row count.
        WriteSheetHeader(sheet);
        WriteProducts(*listed[i].Products, sheet);
    }
    const QString file = filePage_->WorkbookFile();
    // Placed right before saving: if the run is ended here, no file has been written.
    StopPoint();
    book.SaveToFile(file);
    // The arguments come as rows, sheets, file, while the sentence names the file before the
    // sheets. Passing them in one arg() call keeps a "%1" inside the path from being replaced.
    NoteDone(QStringLiteral("%1 written to %3, on %2.")
                 .arg(CountText(productCount, QStringLiteral("product row was"), QStringLiteral("product rows were")),
                      CountText(qsizetype(listed.size()), QStringLiteral("sheet"), QStringLiteral("sheets")),
                      QDir::toNativeSeparators(file)));
    // Needed after a success too, since an earlier run may have left the text about no products.
    ShowFinishText(false);
}

void TExportForm::WriteProducts(const zrProduct5Array& products, appdata::TWorkbookSheet& sheet)
{
    const QList<int> columns = CheckedOptionalColumns();
    for (const zrProduct5* product : products) {
        if (!product)
            continue;
        // Must be read before the first cell of the row is written. With the header in row 0 the
        // first product gets row 1, and a null entry skipped above leaves no gap.
        const int row = sheet.RowCount();
        appdata::WriteCell(sheet, 0, row, fromWire(product->PartNumber()), true);
        // Advances per ticked column and not per item, so the sheet has no empty columns: with
        // Description and Universal ticked, they land in columns 1 and 2.
        int column = 1;
        for (const int item : columns) {
            QString text;
            switch (item) {
            case DescriptionItem:
                text = fromWire(product->Description());
                break;
            case ApplicationNotesItem:
                text = fromWire(product->ApplicationNotes());
                break;
            case LinkItem:
                text = fromWire(product->Link());
                break;
            case UniversalItem:
                text = boolText(product->Universal());
                break;
            case VehicleGuidesItem:
                text = boolText(product->VehicleGuides());
                break;
            case FitGuidesItem:
                text = boolText(product->FitGuides());
                break;
            }
            appdata::WriteCell(sheet, column++, row, text, false);
        }
    }
}

// Uses the same column list as WriteProducts, in the same order, which is what keeps captions
// above their values. The item number picks the caption, and the running counter picks the sheet
// column.
void TExportForm::WriteSheetHeader(appdata::TWorkbookSheet& sheet)
{
    const QStringList captions = columnCaptions();
    appdata::WriteHeaderCell(sheet, 0, 0, captions[0]);
    int column = 1;
    for (const int item : CheckedOptionalColumns())
        appdata::WriteHeaderCell(sheet, column++, 0, captions[item]);
}

QList<int> TExportForm::CheckedOptionalColumns() const
{
    QList<int> columns;
    // Starts after the part number, which callers write to column 0 themselves. The result is in
    // ascending item order; with all optional rows unticked it is empty and the sheet has one
    // column.
    for (int item = DescriptionItem; item < ColumnItemCount; ++item)
        if (columnsChecklistBox_->item(item)->checkState() == Qt::Checked)
            columns.append(item);
    return columns;
}

// Sets the title and text of the finish page together, so that they agree about the outcome of the
// latest run.
void TExportForm::ShowFinishText(bool noProducts)
{
    if (noProducts) {
        FinishSheet()->setWindowTitle(QStringLiteral("No Products to Export"));
        finishedLabel_->setText(QStringLiteral("There were no products to export.  The category or categories you "
                                               "selected contained no products.\n\n") +
                                FinishingSentence);
    } else {
        FinishSheet()->setWindowTitle(QStringLiteral("Finished"));
        finishedLabel_->setText(QStringLiteral("The Product Export Wizard has completed successfully.\n\n") +
                                FinishingSentence);
    }
}

// Puts this form's own controls back to their starting state, then lets the base class do its
// part.
void TExportForm::ResetWizard()
{
    filePage_->Edit()->clear();
    // Filling the tree anew picks up the current categories and the category the main window shows
    // by now, and sets the drop-down text to match.
    FillCategoryTree();
    categoryListBox_->clear();
    // Includes the disabled part number row, which is already checked and stays so.
    for (int i = 0; i < columnsChecklistBox_->count(); ++i)
        columnsChecklistBox_->item(i)->setCheckState(Qt::Checked);
    columnsChecklistBox_->clearSelection();
    TWizardFrame::ResetWizard();
}
