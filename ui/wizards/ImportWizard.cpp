/*
 * Builds the pages of a wizard that imports products from a spreadsheet, and runs the import.
 * Leaving the file page loads the workbook; the sheet taken from it sits in currentSheet_ and
 * feeds the preview grids, which are refilled when the sheet or, for two of them, the starting row
 * changes. The mapping grid's model both shows and stores what the columns mean: an edit goes from
 * the delegate to the model and on to ColumnMappingChange, which keeps a detail on one column.
 * ImportProducts then makes a batch from that model and the chosen category, and a TImportSender
 * sends it in parts.
 */
#include "ImportWizard.h"

#include "ImportBatch.h"
#include "ImportSender.h"
#include "ImportSheetModel.h"

#include "common/MainWindowAccess.h"

#include "appdata/ApplicationData.h"
#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "trees/CategoryList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// The category every new product starts in, and the wizard's default
// destination.
constexpr int UncategorizedCategoryId = 24;

constexpr int CategoryIdRole = Qt::UserRole;
// Tells a category node from the root, which carries no id: a missing id would read as 0 through
// toInt, so the id alone cannot say.
constexpr int HasCategoryRole = Qt::UserRole + 1;

// Only the part number: it tells which product a row is; every other
// detail left unmapped keeps what the product has.
const QStringList& RequiredImportColumns()
{
    // The text has to match an entry of ImportMappingChoices apart from case; otherwise
    // CheckRequiredColumns could not be satisfied and the mapping page would not let the user on.
    static const QStringList columns{QStringLiteral("Part Number")};
    return columns;
}

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A mapping cell's drop-down list. Stepping through the closed list with
// the arrow keys or the wheel passes over choices the user did not pick:
// one that another column holds is posted only when the cell is left, as
// posting it takes it from that column.
class MappingBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    bool Browsing() const { return browsing_; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The base class emits activated from inside this call, so the handler connected in
        // createEditor sees the flag set. The rollback restores it on return, and a later pick
        // from the open list counts as deliberate.
        const QScopedValueRollback<bool> browsing(browsing_, true);
        QComboBox::keyPressEvent(event);
    }
    void wheelEvent(QWheelEvent* event) override
    {
        const QScopedValueRollback<bool> browsing(browsing_, true);
        QComboBox::wheelEvent(event);
    }

private:
    bool browsing_ = false;
};

// The drop-down list of a mapping cell: the sixteen choices, posted as soon
// as one is picked.
class MappingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* box = new MappingBox(parent);
        box->setObjectName(QStringLiteral("MappingEditor"));
        box->addItems(ImportMappingChoices());
        // Lets the opened list show its entries without scrolling.
        box->setMaxVisibleItems(ImportMappingChoices().size());
        // createEditor is const, but commitData is a signal and so not const; the cast makes it
        // possible to emit it from the handler.
        auto* self = const_cast<MappingDelegate*>(this);
        // The handler outlives this call, so it needs an index that follows the cell. After a
        // model reset the index is invalid, its model is null, and heldElsewhere answers false.
        const QPersistentModelIndex cell(index);
        connect(box, &QComboBox::activated, self, [self, box, cell] {
            // Suppose another column holds "UPC" and the user steps down from "Universal Flag":
            // arriving at "UPC" posts nothing, and the next step, to "Show in Vehicle Guides",
            // posts that. The other column keeps "UPC" although the selection passed over it.
            if (!box->Browsing() || !heldElsewhere(cell, box->currentText()))
                emit self->commitData(box);
        });
        return box;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* box = static_cast<QComboBox*>(editor);
        // MatchFixedString ignores case. A text that is not in the list gives -1, which leaves the
        // box without a current entry; should that be posted, setData turns the empty text into
        // "Ignore".
        box->setCurrentIndex(box->findText(index.data(Qt::EditRole).toString(), Qt::MatchFixedString));
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // Goes through setData rather than SetMapping, because setData raises MappingChanged and
        // so takes the choice away from a column that held it before.
        model->setData(index, static_cast<QComboBox*>(editor)->currentText());
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        editor->setGeometry(option.rect);
    }

private:
    // Whether a column other than the cell's has the choice.
    static bool heldElsewhere(const QPersistentModelIndex& cell, const QString& choice)
    {
        const auto* model = qobject_cast<const TImportSheetModel*>(cell.model());
        // "Ignore" may stand in many columns at once, so it does not count as held.
        if (!model || sameText(choice, ImportIgnoreChoice()))
            return false;
        // Mapping counts sheet columns from 0, while the cell counts grid columns with the row
        // numbers first; hence the + 1.
        for (int column = 0; column < model->SheetColumnCount(); ++column)
            if (column + 1 != cell.column() && sameText(model->Mapping(column), choice))
                return true;
        return false;
    }
};

// The category drop-down's tree: every node stays expanded, so it shows
// no expand buttons.
class CategoryTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;

protected:
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}
};

// The drop-down button's arrow, as the style draws a combo box's.
QIcon dropDownIcon(const QWidget* widget)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it is cleared before the arrow is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QStyleOption option;
    option.initFrom(widget);
    // Centres a 10 by 8 arrow in the 16 by 16 pixmap: 3 pixels are left at either side, 4 above
    // and below.
    option.rect = QRect(3, 4, 10, 8);
    widget->style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &option, &painter, widget);
    return QIcon(pixmap);
}

QString defaultOpenDialog(QWidget* parent, const QString& initialFolder)
{
    QFileDialog dialog(parent, QStringLiteral("Open"), initialFolder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("xls"));
    dialog.setOption(QFileDialog::ReadOnly);
    // The editor's own exports are .xlsx workbooks, so those are offered too.
    dialog.setNameFilter(QStringLiteral("Microsoft\u00AE Excel Files (*.xls *.xlsx)"));
    // A cancelled dialog gives an empty name, which BrowseForWorkbook takes as nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

QLabel* fieldLabel(const QString& text, QWidget* buddy)
{
    // Made without a parent; the layout it is added to hands it to the group box, which then owns
    // it.
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

} // namespace

TImportForm::TImportForm(TApplicationData& data, QWidget* parent, TWizardOptions options)
    : TWizardFrame(data, parent,
                   TWizardKind{QStringLiteral("Product Import Wizard"), QStringLiteral("SkipImportWizardWelcome"),
                               QStringLiteral("RestartImportWizard"), QStringLiteral("Importing Products")},
                   std::move(options)),
      openDialog_(defaultOpenDialog)
{
    // Runs in the constructor's body because it uses the base class throughout: the frame's page
    // functions and, for the category tree, Data().
    BuildPages();
    FormCreate();
}

TImportForm::~TImportForm()
{
    // Hiding the window moves the focus, which posts an open mapping
    // editor's choice; no handler of this half-destroyed form may run then.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

// ---- pages

void TImportForm::BuildPages()
{
    // The pages are added in the order the user goes through them. NextPage and PreviousPage name
    // just the exceptions to that order.
    AddWelcomeSheet(QStringLiteral("This wizard will guide you through the steps necessary to import products from "
                                   "Microsoft\u00AE Excel spreadsheets.\n\nBefore beginning, make sure you have the "
                                   "spreadsheet you would like to import saved somewhere accessible on the computer."));

    filePage_ = AddFilePage({QStringLiteral("SelectFileSheet"),
                             QStringLiteral("Select Microsoft\u00AE Excel Spreadsheet"),
                             QStringLiteral("Use the controls below to select the Microsoft\u00AE Excel spreadsheet or "
                                            "work book you would like to import."),
                             QStringLiteral("File to import:"), QStringLiteral("FileEdit"),
                             QStringLiteral("FileBrowseButton")},
                            [this] { PngSpeedButton2Click(); });
    selectFileSheet_ = filePage_->Sheet();

    {
        const TPage page = AddPage(
            QStringLiteral("SelectSheetSheet"), QStringLiteral("Select Work Book Sheet"),
            {QStringLiteral("The file you selected is a work book which contains more than one spreadsheet."),
             QStringLiteral("Use the controls below to select the sheet you would like to import.")});
        selectSheetSheet_ = page.Sheet;
        QGroupBox* group = AddGroup(page.Content, QStringLiteral("Source Sheet"));
        auto* layout = new QGridLayout(group);
        sheetComboBox_ = new QComboBox(group);
        sheetComboBox_->setObjectName(QStringLiteral("SheetComboBox"));
        // The box's width comes from the minimum length set below, not from its entries, so a long
        // sheet name does not widen the page.
        sheetComboBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        sheetComboBox_->setMinimumContentsLength(20);
        // CreateSheetView also makes the model and stores it in the member passed last.
        selectSheetView_ = CreateSheetView(group, QStringLiteral("SelectSheetView"), selectSheetModel_);
        layout->addWidget(fieldLabel(QStringLiteral("Sheet to Import:"), sheetComboBox_), 0, 0);
        layout->addWidget(sheetComboBox_, 0, 1, Qt::AlignLeft);
        layout->addWidget(new QLabel(QStringLiteral("Data Preview:")), 1, 0, 1, 2);
        layout->addWidget(selectSheetView_, 2, 0, 1, 2);
        layout->setColumnStretch(1, 1);
        layout->setRowStretch(2, 1);
        // Fires when the index changes, not when it is set to what it was. FillSheetList relies on
        // this and goes through -1 to have the first sheet read.
        connect(sheetComboBox_, &QComboBox::currentIndexChanged, this,
                [this] { Guard([this] { SheetComboBoxPropertiesChange(); }); });
    }

    {
        const TPage page = AddPage(QStringLiteral("DestinationSheet"), QStringLiteral("Select a Destination Category"),
                                   {QStringLiteral("Select the product category into which you would like your "
                                                   "products imported.  By default this is the Uncategorized category.")});
        destinationSheet_ = page.Sheet;
        QGroupBox* group = AddGroup(page.Content, QStringLiteral("Destination Category"));
        auto* layout = new QGridLayout(group);
        categoryEdit_ = new QLineEdit(group);
        categoryEdit_->setObjectName(QStringLiteral("CategoryEdit"));
        // The edit merely shows a name. The chosen category is the tree's current item, which
        // CanGoNext and DestinationCategoryId read.
        categoryEdit_->setReadOnly(true);
        categoryEdit_->setMinimumWidth(250);
        QAction* dropDown = categoryEdit_->addAction(dropDownIcon(categoryEdit_), QLineEdit::TrailingPosition);
        dropDown->setObjectName(QStringLiteral("CategoryDropDownAction"));
        connect(dropDown, &QAction::triggered, this, [this] { ShowCategoryDropDown(); });
        // Lets a click or a key on the edit open the list, as on a combo box; see eventFilter.
        categoryEdit_->installEventFilter(this);
        destinationView_ = CreateSheetView(group, QStringLiteral("DestinationView"), destinationModel_);
        layout->addWidget(fieldLabel(QStringLiteral("Product Category:"), categoryEdit_), 0, 0);
        layout->addWidget(categoryEdit_, 0, 1, Qt::AlignLeft);
        layout->addWidget(new QLabel(QStringLiteral("Data Preview:")), 1, 0, 1, 2);
        layout->addWidget(destinationView_, 2, 0, 1, 2);
        layout->setColumnStretch(1, 1);
        layout->setRowStretch(2, 1);

        // The drop-down of CategoryEdit: a tree that never collapses.
        categoryDropDown_ = new QFrame(this, Qt::Popup);
        categoryDropDown_->setObjectName(QStringLiteral("CategoryDropDown"));
        categoryDropDown_->setFrameShape(QFrame::Box);
        auto* popupLayout = new QVBoxLayout(categoryDropDown_);
        popupLayout->setContentsMargins(1, 1, 1, 1);
        categoryTreeView_ = new CategoryTree(categoryDropDown_);
        categoryTreeView_->setObjectName(QStringLiteral("CategoryTreeView"));
        categoryTreeView_->setHeaderHidden(true);
        categoryTreeView_->setFrameShape(QFrame::NoFrame);
        categoryTreeView_->setRootIsDecorated(false);
        categoryTreeView_->setItemsExpandable(false);
        categoryTreeView_->setExpandsOnDoubleClick(false);
        categoryTreeView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        categoryTreeView_->setSelectionMode(QAbstractItemView::SingleSelection);
        categoryTreeView_->setIconSize(QSize(16, 16));
        popupLayout->addWidget(categoryTreeView_);
        // Expands a node again at once should something still collapse it, since the tree draws no
        // button to open it with.
        connect(categoryTreeView_, &QTreeWidget::itemCollapsed, categoryTreeView_, &QTreeWidget::expandItem);
        // A click and an activation by keyboard end in the same handler. Where the platform also
        // activates on a click, it runs twice with the same item, and the second run changes
        // nothing more.
        connect(categoryTreeView_, &QTreeWidget::itemClicked, this,
                [this](QTreeWidgetItem* item) { Guard([this, item] { CategoryTreeViewMouseUp(item); }); });
        connect(categoryTreeView_, &QTreeWidget::itemActivated, this,
                [this](QTreeWidgetItem* item) { Guard([this, item] { CategoryTreeViewMouseUp(item); }); });
        // CanGoNext depends on the current item, so the buttons are updated whenever it moves.
        connect(categoryTreeView_, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    }

    {
        const TPage page = AddPage(
            QStringLiteral("HeadersSheet"), QStringLiteral("Select Starting Row"),
            {QStringLiteral("Most spreadsheets contain one or more rows at the top of the sheet which describe the data "
                            "below.  These are commonly called headers.  The wizard needs to know where the actual "
                            "data describing your products starts."),
             QStringLiteral("Use the controls below to select on which row your product data begins.")});
        headersSheet_ = page.Sheet;
        QGroupBox* group = AddGroup(page.Content, QStringLiteral("Starting Row"));
        auto* layout = new QGridLayout(group);
        rowEdit_ = new QSpinBox(group);
        rowEdit_->setObjectName(QStringLiteral("RowEdit"));
        // Rows are counted from 1 here, as in the spreadsheet. The grids want a row index from 0,
        // so the handlers pass value() - 1: row 3 becomes first row 2.
        rowEdit_->setRange(1, 100);
        rowEdit_->setValue(1);
        headersView_ = CreateSheetView(group, QStringLiteral("HeadersView"), headersModel_);
        layout->addWidget(fieldLabel(QStringLiteral("Start import at row:"), rowEdit_), 0, 0);
        layout->addWidget(rowEdit_, 0, 1, Qt::AlignLeft);
        layout->addWidget(new QLabel(QStringLiteral("Data Preview:")), 1, 0, 1, 2);
        layout->addWidget(headersView_, 2, 0, 1, 2);
        layout->setColumnStretch(1, 1);
        layout->setRowStretch(2, 1);
        connect(rowEdit_, &QSpinBox::valueChanged, this, [this] { Guard([this] { RowEditPropertiesChange(); }); });
    }

    {
        const TPage page = AddPage(
            QStringLiteral("MappingSheet"), QStringLiteral("Describe Column Mapping"),
            {QStringLiteral("Most spreadsheets contain one or more columns of data.  The wizard needs to know what "
                            "product details these columns contain in order to apply that data to your new and "
                            "updated products."),
             QStringLiteral("Use the controls below to select which columns describe which product details.")});
        mappingSheet_ = page.Sheet;
        QGroupBox* group = AddGroup(page.Content, QStringLiteral("Column Mapping"));
        auto* layout = new QVBoxLayout(group);
        mappingView_ = CreateSheetView(group, QStringLiteral("MappingView"), mappingModel_);
        // The view does not take ownership of a delegate, so it is given the view as its parent.
        mappingView_->setItemDelegate(new MappingDelegate(mappingView_));
        // Replaces the NoEditTriggers that CreateSheetView sets. CurrentChanged opens the list as
        // soon as a mapping cell becomes current; the data records below stay closed, because the
        // model's flags do not make them editable.
        mappingView_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                                      QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                      QAbstractItemView::AnyKeyPressed);
        auto* required =
            new QLabel(QStringLiteral("The Part Number column is required."),
                       group);
        required->setObjectName(QStringLiteral("RequiredLabel"));
        required->setWordWrap(true);
        QPalette blue = required->palette();
        blue.setColor(QPalette::WindowText, QColor(Qt::blue));
        required->setPalette(blue);
        layout->addWidget(mappingView_, 1);
        layout->addWidget(required);
        connect(mappingModel_, &TImportSheetModel::MappingChanged, this,
                [this](int column) { Guard([this, column] { ColumnMappingChange(column); }); });
    }

    AddStartSheet({QStringLiteral("The wizard has gathered enough information to begin importing products from your "
                                  "specified Microsoft\u00AE Excel spreadsheet."),
                   QStringLiteral("Click the Next button to begin the import process.")});
    // The three step texts belong to the step numbers 1 to 3 in ImportProducts; a change in one
    // place needs the same change in the other.
    AddProgressSheet({QStringLiteral("Please wait while your products are imported."),
                      QStringLiteral("Depending on the speed of your Internet connection and network conditions, this "
                                     "may take some time.")},
                     {QStringLiteral("Preparing product information"), QStringLiteral("Importing product information"),
                      QStringLiteral("Finalizing product import")});
    AddFinishSheet(QStringLiteral("The Product Import Wizard has completed successfully."));

    // Needs the tree and the edit built above. ResetWizard calls it again to return to the default
    // category.
    FillCategoryTree();
}

QTableView* TImportForm::CreateSheetView(QWidget* parent, const QString& objectName, TImportSheetModel*& model)
{
    auto* view = new QTableView(parent);
    view->setObjectName(objectName);
    // The view is the model's parent, because setModel does not take ownership. The reference
    // parameter gives the caller's member the same model, so it must not be used after the view is
    // gone.
    model = new TImportSheetModel(view);
    // The colours are read from the form's palette once, when the view is made.
    model->SetColors(palette().color(QPalette::Disabled, QPalette::Text), palette().color(QPalette::Button),
                     palette().color(QPalette::Base));
    view->setModel(model);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->horizontalHeader()->setDefaultSectionSize(100);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setWordWrap(false);
    view->setMinimumSize(540, 150);
    // Hidden until FillSheetView decides, with each fill, whether the row numbers show.
    view->setColumnHidden(0, true);
    return view;
}

// ---- routing and enabling

QWidget* TImportForm::NextPage(QWidget* page) const
{
    if (page != selectFileSheet_)
        return nullptr;
    // Reading the workbook is part of leaving the file page.
    auto* self = const_cast<TImportForm*>(this);
    // The frame asks through a const method, but loading changes the form, hence the cast. It has
    // to come before the sheet count is read, as that count decides the next page. An exception
    // from it leaves this method without a page being chosen.
    self->LoadWorkbook();
    return workbook_.SheetCount() < 2 ? destinationSheet_ : selectSheetSheet_;
}

QWidget* TImportForm::PreviousPage(QWidget* page) const
{
    // A workbook of one sheet never showed the sheet page.
    if (page == destinationSheet_ && workbook_.SheetCount() < 2)
        return selectFileSheet_;
    return nullptr;
}

bool TImportForm::CanGoNext(QWidget* page) const
{
    if (page == selectFileSheet_)
        return filePage_->NamesExistingFile();
    if (page == selectSheetSheet_)
        return sheetComboBox_->currentIndex() >= 0 && currentSheet_;
    if (page == destinationSheet_) {
        const QTreeWidgetItem* item = categoryTreeView_->currentItem();
        // The root has no parent and is not a category, so having a parent is what makes an item a
        // valid destination.
        return item && item->parent();
    }
    if (page == mappingSheet_)
        return CheckRequiredColumns();
    return true;
}

void TImportForm::PreparePage(QWidget* page)
{
    FocusPageControl();
    // The text was left by SheetComboBoxPropertiesChange when the sheet failed before this page
    // was showing. The exchange empties it as it is shown, so returning to the page does not
    // repeat the message.
    if (page == selectSheetSheet_ && !sheetError_.isEmpty())
        Prompts().ShowMessage(TMessageKind::Error, std::exchange(sheetError_, QString()));
}

bool TImportForm::event(QEvent* event)
{
    const bool result = TWizardFrame::event(event);
    if (event->type() == QEvent::WindowActivate && firstActivation_) {
        // Cleared before the call, because FocusPageControl returns at once while it is set.
        firstActivation_ = false;
        FocusPageControl();
    }
    return result;
}

bool TImportForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == categoryEdit_) {
        if (event->type() == QEvent::MouseButtonPress) {
            ShowCategoryDropDown();
            // Returning true keeps the press from the line edit, which would otherwise handle it
            // as a click in its text.
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // F4 and Alt+Down are the usual keys for opening a combo box. The modifier is tested
            // as a bit, so further modifiers reported with the arrow key do not matter.
            if (key->key() == Qt::Key_F4 || (key->key() == Qt::Key_Down && key->modifiers() & Qt::AltModifier)) {
                ShowCategoryDropDown();
                return true;
            }
        }
    }
    return TWizardFrame::eventFilter(watched, event);
}

void TImportForm::FocusPageControl()
{
    // Before the window is first activated there is no focus to place; event() calls again when
    // that happens.
    if (firstActivation_)
        return;
    QWidget* page = ActivePage();
    if (page == selectFileSheet_) {
        filePage_->Edit()->setFocus();
    } else if (page == selectSheetSheet_) {
        sheetComboBox_->setFocus();
    } else if (page == destinationSheet_) {
        categoryEdit_->setFocus();
    } else if (page == headersSheet_) {
        rowEdit_->setFocus();
    } else if (page == mappingSheet_) {
        mappingView_->setFocus();
        // There must be a mapping record and at least one sheet column, or the index made below
        // would be invalid.
        if (mappingModel_->rowCount() > 0 && mappingModel_->columnCount() > 1) {
            // Without a current cell the column is -1, which becomes 1, the first sheet column.
            // The next line bounds it on the right: with 3 sheet columns, a column of 6 becomes 3.
            const int column = std::max(1, mappingView_->currentIndex().column());
            const QModelIndex index = mappingModel_->index(0, std::min(column, mappingModel_->columnCount() - 1));
            mappingView_->setCurrentIndex(index);
            // Setting the current index opens the list just when the index changes. On a return to
            // the page the cell may be current already, so the editor is asked for here.
            mappingView_->edit(index);
        }
    }
}

// ---- file and workbook

QString TImportForm::BrowseForWorkbook()
{
    TqlbSettings& settings = Data().GetSettings();
    // An unset dialog function counts as a cancelled dialog.
    const QString fileName = openDialog_ ? openDialog_(this, TWizardFilePage::RememberedFolder(settings)) : QString();
    if (fileName.isEmpty())
        return {};
    // Remembered as soon as a name is picked, before PngSpeedButton2Click checks that it is a
    // file.
    TWizardFilePage::RememberFolder(settings, fileName);
    return fileName;
}

void TImportForm::PngSpeedButton2Click()
{
    const QString fileName = BrowseForWorkbook();
    // Cancelling, or a name that is no file, leaves the edit's text as it was; it is selected in
    // either case.
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile())
        filePage_->Edit()->setText(fileName);
    filePage_->Edit()->selectAll();
}

bool TImportForm::SameFile(const QString& fileName) const
{
    // An empty loaded name means that no workbook is held. ResetWizard empties it, so the same
    // file is read afresh in the next run.
    if (loadedFileName_.isEmpty() || !sameText(fileName, loadedFileName_))
        return false;
    // Names differing in case only are one file where the file system says so.
    return fileName == loadedFileName_ ||
           QFileInfo(fileName).canonicalFilePath() == QFileInfo(loadedFileName_).canonicalFilePath();
}

void TImportForm::LoadWorkbook()
{
    // Reads into a local workbook and moves it in when reading has succeeded. If LoadFromFile
    // raises an error, the earlier workbook, its sheet and loadedFileName_ are still in place and
    // still belong together.
    const QString fileName = filePage_->Edit()->text();
    sheetError_.clear();
    // Going back to the file page and on again with the same name keeps the sheet, the starting
    // row and the mapping choices made so far.
    if (SameFile(fileName)) {
        // No sheet of it was taken: the sheet page starts over, and says
        // again why the first sheet cannot be taken when it cannot.
        if (workbook_.SheetCount() >= 2 && !currentSheet_)
            FillSheetList();
        return;
    }
    TImportWorkbook book;
    {
        BeginWait();
        // The destructor ends the wait state on an exception as well. The inner scope makes it end
        // before the form is changed.
        struct EndWaitOnExit {
            ~EndWaitOnExit() { EndWait(); }
        } endWait;
        book.LoadFromFile(fileName);
        // A workbook of one sheet is as good as that sheet.
        if (book.SheetCount() < 2)
            book.ActiveSheet();
    }
    workbook_ = std::move(book);
    // Has to come before the row is set back to 1: that may run RowEditPropertiesChange, which
    // returns early when there is no sheet and would otherwise refill grids from the old one.
    currentSheet_.reset();
    rowEdit_->setValue(1);
    if (workbook_.SheetCount() < 2) {
        // The sheet page must not offer the sheets of an earlier workbook.
        {
            // Clearing the box changes its index. Unblocked, that would run
            // SheetComboBoxPropertiesChange for a list that is no longer in use.
            const QSignalBlocker block(sheetComboBox_);
            sheetComboBox_->clear();
        }
        selectSheetModel_->Clear();
        currentSheet_ = workbook_.ActiveSheet();
        // The sheet page is passed over for a single sheet, so its grid stays empty and the other
        // three are filled directly.
        FillSheetView(destinationView_, false, false, 0);
        FillSheetView(headersView_, true, false, rowEdit_->value() - 1);
        FillSheetView(mappingView_, false, true, rowEdit_->value() - 1);
    } else {
        // Nothing is filled here for several sheets: choosing the first entry raises the box's
        // signal, and SheetComboBoxPropertiesChange fills the grids.
        FillSheetList();
    }
    loadedFileName_ = fileName;
}

void TImportForm::FillSheetList()
{
    BeginWait();
    struct EndWaitOnExit {
        ~EndWaitOnExit() { EndWait(); }
    } endWait;
    {
        // Adding entries to an empty box makes the first one current by itself. With signals
        // blocked that goes unnoticed, and the index is put back to -1.
        const QSignalBlocker block(sheetComboBox_);
        sheetComboBox_->clear();
        sheetComboBox_->addItems(workbook_.SheetNames());
        sheetComboBox_->setCurrentIndex(-1);
    }
    // A real change from -1 to 0 with signals on, so the handler runs once and reads the first
    // sheet.
    sheetComboBox_->setCurrentIndex(0);
}

void TImportForm::SheetComboBoxPropertiesChange()
{
    // A sheet that cannot be read leaves nothing to go on with.
    currentSheet_.reset();
    // Emptied before reading, so a failure below leaves no grid showing the sheet chosen before.
    // The mapping choices go with it.
    for (TImportSheetModel* model : {selectSheetModel_, destinationModel_, headersModel_, mappingModel_})
        model->Clear();
    std::shared_ptr<const TImportSheet> sheet;
    try {
        // A list left from another workbook may name sheets this one lacks.
        sheet = workbook_.Sheet(sheetComboBox_->currentIndex());
    } catch (const ImportWorkbookError& error) {
        // The sheet is not taken: none is chosen, so that choosing it again
        // says why again, and Next waits for a sheet that reads.
        {
            // Without the blocker, setting -1 would call this same handler again from within
            // itself.
            const QSignalBlocker block(sheetComboBox_);
            sheetComboBox_->setCurrentIndex(-1);
        }
        const QString text =
            QString::fromUtf8(error.what()) + QStringLiteral("  Please choose another sheet of the workbook.");
        // Said on the sheet page, where another sheet can be chosen.
        if (ActivePage() == selectSheetSheet_)
            Prompts().ShowMessage(TMessageKind::Error, text);
        else
            sheetError_ = text;
        return;
    }
    // With no sheet the grids stay empty and currentSheet_ stays null, which keeps Next disabled
    // on the sheet page.
    if (!sheet)
        return;
    currentSheet_ = std::move(sheet);
    FillSheetView(selectSheetView_, false, false, 0);
    FillSheetView(destinationView_, false, false, 0);
    FillSheetView(headersView_, true, false, rowEdit_->value() - 1);
    FillSheetView(mappingView_, false, true, rowEdit_->value() - 1);
}

void TImportForm::RowEditPropertiesChange()
{
    // The row is also set while no sheet is held, by LoadWorkbook and ResetWizard; there is
    // nothing to show then.
    if (!currentSheet_)
        return;
    // Just these two grids begin at the starting row. The sheet and destination previews show the
    // sheet from its top.
    FillSheetView(headersView_, true, false, rowEdit_->value() - 1);
    // The fill rebuilds the mapping row, so choices made earlier go back to "Ignore" when the
    // starting row changes.
    FillSheetView(mappingView_, false, true, rowEdit_->value() - 1);
}

void TImportForm::FillSheetView(QTableView* view, bool showRowNumbers, bool withMappingRow, int firstRow)
{
    BeginWait();
    struct EndWaitOnExit {
        ~EndWaitOnExit() { EndWait(); }
    } endWait;
    // Holds back painting while the model is reset and the widths are set one by one, so the grid
    // is drawn once with its final look.
    view->setUpdatesEnabled(false);
    // Valid for views made by CreateSheetView, which gives them this type of model.
    auto* model = static_cast<TImportSheetModel*>(view->model());
    model->Fill(currentSheet_, showRowNumbers, withMappingRow, firstRow);
    view->setColumnWidth(0, 35);
    view->setColumnHidden(0, !showRowNumbers);
    // The mapping row's choices are wider than a plain column.
    int width = 100;
    // The 40 pixels leave room beside the text for the drop-down button. If the widest choice
    // measures 130 pixels, the columns become 170 wide; at 60 or less they keep the plain 100.
    if (withMappingRow) {
        for (const QString& choice : ImportMappingChoices())
            width = std::max(width, view->fontMetrics().horizontalAdvance(choice) + 40);
    }
    // Starts at 1, as column 0 has its own width. Done after Fill, which sets the number of
    // columns.
    for (int column = 1; column < model->columnCount(); ++column)
        view->setColumnWidth(column, width);
    view->setUpdatesEnabled(true);
}

// ---- mapping

void TImportForm::ChooseMapping(int sheetColumn, const QString& choice)
{
    // Takes the same way as the drop-down list, so ColumnMappingChange runs and the choice stays
    // on one column. A column out of range gives an invalid index, which setData refuses.
    mappingModel_->setData(mappingModel_->index(0, sheetColumn + 1), choice);
}

void TImportForm::ColumnMappingChange(int sheetColumn)
{
    QString choice = mappingModel_->Mapping(sheetColumn);
    if (choice.isEmpty()) {
        choice = ImportIgnoreChoice();
        mappingModel_->SetMapping(sheetColumn, choice);
    }
    // Every choice but "Ignore" belongs to one column at most: the latest.
    for (int column = 0; column < mappingModel_->SheetColumnCount(); ++column)
        if (column != sheetColumn && sameText(mappingModel_->Mapping(column), choice))
            mappingModel_->SetMapping(column, ImportIgnoreChoice());
}

bool TImportForm::CheckRequiredColumns() const
{
    // Every required detail needs a column: without a part number the
    // server cannot tell which product a row is.
    for (const QString& required : RequiredImportColumns()) {
        bool mapped = false;
        // Stops at the first column that matches. A model without columns finds none, so the
        // answer is false while no sheet is loaded.
        for (int column = 0; column < mappingModel_->SheetColumnCount() && !mapped; ++column)
            mapped = sameText(ImportTrimText(mappingModel_->Mapping(column)), required);
        if (!mapped)
            return false;
    }
    return true;
}

bool TImportForm::IsUniversalText(const QString& text)
{
    return ImportIsUniversalText(text);
}

bool TImportForm::IsTrueText(const QString& text)
{
    return ImportIsTrueText(text);
}

// ---- destination category

void TImportForm::FillCategoryTree()
{
    // Rebuilding moves the current item. The blocker keeps that from running UpdateActions, also
    // when this is called during construction.
    const QSignalBlocker block(categoryTreeView_);
    categoryTreeView_->clear();
    QIcon rootIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    auto* root = new QTreeWidgetItem(categoryTreeView_, {QStringLiteral("My Products")});
    root->setIcon(0, rootIcon);
    // Marks the root as no category, for the search below and for DestinationCategoryId.
    root->setData(0, HasCategoryRole, false);
    AddCategoryNodes(root, Data().GetCategories());
    categoryTreeView_->expandAll();

    QTreeWidgetItem* selected = nullptr;
    // Walks the tree in display order and stops at the first match. The flag is tested before the
    // id, as the root has none.
    for (QTreeWidgetItemIterator it(categoryTreeView_); *it && !selected; ++it)
        if ((*it)->data(0, HasCategoryRole).toBool() && (*it)->data(0, CategoryIdRole).toInt() == UncategorizedCategoryId)
            selected = *it;
    if (!selected)
        selected = root;
    // When the default category is absent, this is the root: the edit then shows "My Products",
    // DestinationCategoryId gives -1, and the page waits for a real category.
    categoryTreeView_->setCurrentItem(selected);
    categoryEdit_->setText(selected->text(0));
    categoryTreeView_->scrollToItem(selected);
}

void TImportForm::AddCategoryNodes(QTreeWidgetItem* parent, TkvoCategoryList& list)
{
    QIcon icon(style()->standardIcon(QStyle::SP_DirClosedIcon));
    // The open folder is used for the Selected mode, so the chosen category looks opened.
    icon.addPixmap(style()->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
    for (int i = 0; i < list.Count(); ++i) {
        TkvoCategory* category = list.GetItem(i);
        auto* item = new QTreeWidgetItem(parent, {category->Category()});
        item->setIcon(0, icon);
        item->setData(0, CategoryIdRole, category->CategoryId());
        item->setData(0, HasCategoryRole, true);
        // Descends before going on to the next sibling, so items appear in list order under their
        // parent. It ends at a category whose child list is empty.
        AddCategoryNodes(item, category->Children());
    }
}

void TImportForm::ShowCategoryDropDown()
{
    // The drop-down is a window of its own and is placed in screen coordinates, so the edit's
    // lower left corner is converted to them.
    QPoint below = categoryEdit_->mapToGlobal(QPoint(0, categoryEdit_->height()));
    // As wide as the deepest names need, within the screen.
    const QAbstractItemView* view = categoryTreeView_;
    const QMargins margins = categoryDropDown_->layout()->contentsMargins();
    // The width the tree needs: its widest item, the frames and margins around it, and a scroll
    // bar, so that one appearing does not cover the names. The hint is asked through the base
    // class, where it is public; QTreeView declares it protected.
    const int rows = view->sizeHintForColumn(0) + 2 * categoryTreeView_->frameWidth() +
                     categoryTreeView_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, categoryTreeView_) +
                     margins.left() + margins.right() + 2 * categoryDropDown_->frameWidth();
    // At least as wide as the edit and at least 260: an edit of 250 with content of 340 gives 340,
    // and content of 200 gives 260.
    QSize size(std::max({categoryEdit_->width(), 260, rows}), 260);
    if (const QScreen* screen = categoryEdit_->screen()) {
        const QRect area = screen->availableGeometry();
        // Shortened to the room below the edit: with the screen ending at 1000 and the edit at
        // 850, the height is 150. It does not go below 100, even if less room is left.
        size.setHeight(std::min(size.height(), std::max(100, area.bottom() - below.y())));
        size.setWidth(std::min(size.width(), area.width()));
        // Uses the width already limited above. right() is the last pixel inside, hence the + 1:
        // on a screen from 0 to 1919, a list 340 wide that would start at 1700 is moved left to
        // 1580.
        below.setX(std::max(area.left(), std::min(below.x(), area.right() + 1 - size.width())));
    }
    categoryDropDown_->setGeometry(QRect(below, size));
    categoryDropDown_->show();
    // Given after the popup is shown, so that the arrow keys and Enter work in the tree at once.
    categoryTreeView_->setFocus();
    if (QTreeWidgetItem* item = categoryTreeView_->currentItem())
        categoryTreeView_->scrollToItem(item);
}

void TImportForm::CategoryTreeViewMouseUp(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // An activation or a call may name an item that is not current yet, and the choice is read
    // from the current item.
    if (categoryTreeView_->currentItem() != item)
        categoryTreeView_->setCurrentItem(item);
    if (!item->parent())
        return; // "My Products" is no category
    categoryEdit_->setText(item->text(0));
    categoryEdit_->selectAll();
    categoryDropDown_->hide();
    categoryEdit_->setFocus();
}

int TImportForm::DestinationCategoryId() const
{
    const QTreeWidgetItem* item = categoryTreeView_->currentItem();
    // The root has no id and would read as 0, so the flag is checked and -1 returned instead.
    // CanGoNext does not let the destination page be left in that state.
    if (!item || !item->data(0, HasCategoryRole).toBool())
        return -1;
    return item->data(0, CategoryIdRole).toInt();
}

// ---- the run

void TImportForm::Run()
{
    ImportProducts();
}

void TImportForm::ImportProducts()
{
    BeginStep(1);
    const int destinationId = DestinationCategoryId();
    // The mapping grid's model holds the sheet, the starting row and the column choices together,
    // so besides it the batch needs just the two ids.
    TImportBatch batch = TImportBatch::FromMapping(*mappingModel_, destinationId, Data().GetManufacturer().ManufacturerID());
    EndStep(1);

    BeginStep(2);
    // Updated products keep their categories, so any list shown may hold them.
    const auto noteWhatLanded = [&] {
        // Called on success and on failure alike: parts that the server stored before an error
        // stay stored, so the main window and the summary must show them then too.
        if (batch.Added + batch.Updated > 0)
            RefreshMainWindow();
        NoteDone(batch.SummaryText());
    };
    try {
        // The sender cuts the batch into parts and calls the first function for each part, and the
        // second between two calls.
        TImportSender(productsPerCall_).Send(
            batch,
            [this](const zrStringArray& fields, std::unique_ptr<zrProduct13Array>& products) {
                return Data().AddUpdateProductsByPart(fields, products);
            },
            [this] {
                // The window stays alive between the parts, and a close stops the run.
                QCoreApplication::processEvents();
                // An exception from here goes through Send, which first records the remaining
                // products as not sent, and then reaches the catch below.
                StopPoint();
            });
    } catch (...) {
        noteWhatLanded();
        // Passed on after the summary is noted, so steps 2 and 3 are not reported as done.
        throw;
    }
    // Send also returns normally when the server refused some parts. With 1200 products at 500 a
    // call, a refused second part leaves 700 sent, and the run goes on. A batch with nothing to
    // import and nothing refused passes the check below as well.
    noteWhatLanded();
    // Refused whole: that is no completed import.
    if (batch.Added + batch.Updated == 0 && !batch.NotImported.isEmpty())
        throw std::runtime_error("No product was imported: the server refused the import.");
    EndStep(2);

    BeginStep(3);
}

void TImportForm::ResetWizard()
{
    workbook_.Clear();
    // Dropped before the row is set back, for the same reason as in LoadWorkbook: the row's
    // handler then finds no sheet and does nothing.
    currentSheet_.reset();
    loadedFileName_.clear();
    filePage_->Edit()->clear();
    rowEdit_->setValue(1);
    FillCategoryTree();
    // Comes last, so the frame resets itself when the form's own fields already hold their
    // starting values.
    TWizardFrame::ResetWizard();
}
