/*
 * Runs the dialog in which a product's wires are named, linked to a vehicle wire, ordered and
 * removed. The rows live in a wire model, and the grid shows them through a proxy sorted by Order,
 * so a row number from the grid must be mapped to its record before the model is touched. The
 * caller loads the wires, runs the dialog and reads the result with GetWires. Saving checks the
 * rows and renumbers them before the dialog is accepted. Message boxes and the attribute browser
 * are reached through replaceable members.
 */
#include "ProductWiresForm.h"

#include "ui_ProductWiresForm.h"

#include "EditorData.h"
#include "EditorGrid.h"
#include "EditorHelpers.h"
#include "EditorIcons.h"
#include "EditorMessageBoxes.h"
#include "ProductWireModel.h"

#include "attributes/AttributeStructure.h"
#include "controls/LookHelpers.h"
#include "util/StorableText.h"

#include "zrProducts_Intf.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>

#include <exception>
#include <functional>
#include <set>

TProductWiresForm::TProductWiresForm(QWidget* parent, TEditorData* data)
    : QDialog(parent), ui_(std::make_unique<Ui::TProductWiresForm>()), data_(EditorDataOrDefault(data)),
      model_(new TProductWireModel(this)), view_(new QSortFilterProxyModel(this)),
      ownBoxes_(std::make_unique<TEditorMessageBoxes>(this)), boxes_(ownBoxes_.get()),
      runBrowser_([](TAttributeBrowseForm& browser) { return browser.exec(); })
{
    ui_->setupUi(this);
    SetVistaFonts(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The rows always show in Order; records keep their load and append order.
    view_->setSourceModel(model_);
    // The model gives the Order as a number for this role, so the sort is numeric.
    view_->setSortRole(Qt::EditRole);
    // Makes the proxy sort again when an Order changes, which is what turns an exchange of Orders
    // into a visible move.
    view_->setDynamicSortFilter(true);
    view_->sort(TProductWireModel::OrderColumn, Qt::AscendingOrder);

    TEditorGridView* grid = ui_->WireGrid;
    grid->setModel(view_);
    SetupGridTableView(grid, true);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 10);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Sorting by another column would break MoveWire, which takes the row above or below in the
    // grid as the neighbour in Order. The header is made unclickable for the same reason.
    grid->setSortingEnabled(false);
    // The hidden columns stay in the model because sorting needs the Order and saving needs the
    // ids.
    grid->setColumnHidden(TProductWireModel::GroupIdColumn, true);
    grid->setColumnHidden(TProductWireModel::OrderColumn, true);
    grid->setColumnHidden(TProductWireModel::CategoryIdColumn, true);
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setSectionResizeMode(TProductWireModel::ProductWireColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TProductWireModel::VehicleWireColumn, QHeaderView::Stretch);

    auto* vehicleWire = new TEllipsisDelegate(grid);
    connect(vehicleWire, &TEllipsisDelegate::ButtonClicked, this,
            &TProductWiresForm::VehicleWireColorPropertiesButtonClick);
    grid->setItemDelegateForColumn(TProductWireModel::VehicleWireColumn, vehicleWire);

    ui_->PngBitBtn1->setIcon(EditorIcon(TEditorGlyph::Add));
    ui_->RemoveButton->setIcon(EditorIcon(TEditorGlyph::Remove));
    ui_->UpButton->setIcon(EditorIcon(TEditorGlyph::MoveUp));
    ui_->DownButton->setIcon(EditorIcon(TEditorGlyph::MoveDown));
    ui_->SaveButton->setIcon(EditorIcon(TEditorGlyph::Save));
    ui_->CancelButton->setIcon(EditorIcon(TEditorGlyph::Cancel));

    connect(ui_->PngBitBtn1, &QPushButton::clicked, this, &TProductWiresForm::PngBitBtn1Click);
    connect(ui_->RemoveButton, &QPushButton::clicked, this, &TProductWiresForm::RemoveButtonClick);
    connect(ui_->UpButton, &QPushButton::clicked, this, &TProductWiresForm::UpButtonClick);
    connect(ui_->DownButton, &QPushButton::clicked, this, &TProductWiresForm::DownButtonClick);
    connect(ui_->SaveButton, &QPushButton::clicked, this, &TProductWiresForm::SaveButtonClick);
    // Rejecting does not undo edits in the model: GetWires would still return them, so the caller
    // has to look at the dialog's result.
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The selection model is created by setModel above. Giving the grid another model later would
    // replace it and lose this connection.
    connect(grid->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TProductWiresForm::WireViewFocusedRecordChanged);
    connect(grid, &TEditorGridView::AppendRequested, this, &TProductWiresForm::PngBitBtn1Click);
    // Rows that come, go or move change what Up and Down can do.
    connect(view_, &QAbstractItemModel::rowsInserted, this, &TProductWiresForm::WireViewFocusedRecordChanged);
    connect(view_, &QAbstractItemModel::rowsRemoved, this, &TProductWiresForm::WireViewFocusedRecordChanged);
    connect(view_, &QAbstractItemModel::layoutChanged, this, &TProductWiresForm::WireViewFocusedRecordChanged);
    connect(view_, &QAbstractItemModel::modelReset, this, &TProductWiresForm::WireViewFocusedRecordChanged);
    WireViewFocusedRecordChanged();
}

// Defined here, where the generated Ui class is complete, as the unique_ptr needs it to delete the
// object.
TProductWiresForm::~TProductWiresForm() = default;

void TProductWiresForm::showEvent(QShowEvent* event)
{
    if (!centered_) {
        centered_ = true;
        CenterOnScreen(this);
    }
    QDialog::showEvent(event);
}

void TProductWiresForm::SetMessageBoxes(IEditorMessageBoxes* boxes)
{
    // The boxes passed in are not owned and must outlive the form's use of them.
    boxes_ = boxes ? boxes : ownBoxes_.get();
}

void TProductWiresForm::LoadWires(const zrProductWireArray& wires)
{
    // Must come before the wires are loaded, as their group names are looked up in this structure.
    // An exception from it goes on to the caller and leaves the rows as they were.
    data_.LoadAttributeStructure();
    const attributes::TzrAttributeCategoryList& categories = data_.GetAttributeStructure().Categories();
    // The lambda refers to the categories only during this call; the model does not keep it. An
    // unknown group shows an empty name, but its id stays with the row and is sent back by
    // GetWires.
    model_->LoadWires(wires, [&categories](int32_t groupId) {
        const attributes::TzrAttributeGroup* group = categories.FindGroup(groupId);
        return group ? QString::fromStdString(group->Group()) : QString();
    });
}

std::unique_ptr<zrProductWireArray> TProductWiresForm::GetWires() const
{
    return model_->GetWires();
}

void TProductWiresForm::PngBitBtn1Click()
{
    TEditorGridView* grid = ui_->WireGrid;
    const int row = model_->AppendWire();
    // The new record is last in the model, and its Order, the largest plus 5, puts it last in the
    // grid too. Focus and editing need the proxy's index, not the model's.
    const QModelIndex shown = view_->mapFromSource(model_->index(row, TProductWireModel::ProductWireColumn));
    grid->FocusCell(shown.row(), shown.column());
    grid->setFocus();
    grid->edit(shown);
}

void TProductWiresForm::RemoveButtonClick()
{
    QItemSelectionModel* selection = ui_->WireGrid->selectionModel();
    // Row selection yields an index for more than one cell of a row; the set keeps each record
    // once and sorts them from highest to lowest.
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : selection->selectedIndexes())
        rows.insert(view_->mapToSource(index).row());
    // With nothing selected, the focused row is the one removed.
    if (rows.empty() && selection->currentIndex().isValid())
        rows.insert(view_->mapToSource(selection->currentIndex()).row());
    if (rows.empty())
        return;
    if (!boxes_->Confirm(QString::fromLatin1(RemoveQuestionText)))
        return;
    // Going from the highest down keeps the other numbers right: for records 1 and 3, removing 1
    // first would turn 3 into 2.
    for (const int row : rows)
        model_->removeRows(row, 1);
    WireViewFocusedRecordChanged();
}

void TProductWiresForm::MoveWire(bool up)
{
    const QModelIndex focused = ui_->WireGrid->currentIndex();
    if (!focused.isValid())
        return;
    const int f = focused.row();
    const int g = up ? f - 1 : f + 1;
    // The buttons follow the focus, but a move must never leave the list.
    if (g < 0 || g >= view_->rowCount())
        return;
    // Both neighbours are turned into record numbers before any Order changes. Renumbering may
    // signal the proxy but does not move records, so the two numbers stay right.
    const int recordF = view_->mapToSource(view_->index(f, 0)).row();
    const int recordG = view_->mapToSource(view_->index(g, 0)).row();
    // Equal Orders would exchange to nothing: the rows are numbered first.
    model_->Renumber();
    // With Orders 5, 5, 10 and the second row moved up, numbering gives 5, 10, 15 and the exchange
    // 10, 5, 15, so the second record now shows first.
    model_->ExchangeOrders(recordF, recordG);
    WireViewFocusedRecordChanged();
}

void TProductWiresForm::SaveButtonClick()
{
    // A wire the catalogue would store with "?" in its name is mended first.
    for (int row = 0; row < view_->rowCount(); ++row) {
        // The check goes through the rows as shown, so the focus lands on the topmost wire at
        // fault.
        const QModelIndex cell = view_->index(row, TProductWireModel::ProductWireColumn);
        if (const QString unstorable = UnstorableCharacters(cell.data(Qt::EditRole).toString()); !unstorable.isEmpty()) {
            boxes_->ShowMessage(TMessageKind::Warning, UnstorableTextMessage(QStringLiteral("product wire"), unstorable));
            ui_->WireGrid->FocusCell(row, TProductWireModel::ProductWireColumn);
            ui_->WireGrid->setFocus();
            return;
        }
    }
    // A wire without a name or a vehicle wire tells an installer nothing:
    // saved only when the user says so.
    for (int row = 0; row < view_->rowCount(); ++row) {
        const QString name = view_->index(row, TProductWireModel::ProductWireColumn).data(Qt::EditRole).toString();
        const int record = view_->mapToSource(view_->index(row, 0)).row();
        // A missing group id and a stored 0 both count as no vehicle wire. The name is trimmed, so
        // one made of blanks counts as empty.
        if (!name.trimmed().isEmpty() && model_->Rows()[size_t(record)].GroupId.value_or(0) != 0)
            continue;
        if (!boxes_->Confirm(QString::fromLatin1(IncompleteWireQuestionText))) {
            // The focus goes to the cell to fill in; when both are missing, the name comes first.
            ui_->WireGrid->FocusCell(row, name.trimmed().isEmpty() ? TProductWireModel::ProductWireColumn
                                                                   : TProductWireModel::VehicleWireColumn);
            ui_->WireGrid->setFocus();
            return;
        }
        // One yes covers all incomplete wires, so the question is asked at most once per save.
        break;
    }
    // The list goes out numbered 5, 10, 15, ... as it shows.
    model_->Renumber();
    // Comes after the numbering, so that GetWires, called once the dialog has closed, returns the
    // final Orders.
    accept();
}

void TProductWiresForm::WireViewFocusedRecordChanged()
{
    // With no focus all three buttons are off. A single row allows Remove but neither Up nor Down;
    // the first of three allows Down but not Up.
    const QModelIndex focused = ui_->WireGrid->currentIndex();
    const bool hasFocused = focused.isValid();
    ui_->RemoveButton->setEnabled(hasFocused);
    ui_->UpButton->setEnabled(hasFocused && focused.row() > 0);
    ui_->DownButton->setEnabled(hasFocused && focused.row() < view_->rowCount() - 1);
}

void TProductWiresForm::VehicleWireColorPropertiesButtonClick(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The record is followed through the browser's own event loop.
    const QPersistentModelIndex record = view_->mapToSource(index);
    // Qt does not support exceptions leaving a slot through its event loop, so they are caught
    // here and shown.
    try {
        TAttributeBrowseForm browser(this, &data_);
        browser.SetGroupsOnly(true);
        browser.SetWiresOnly(true);
        // A wire without a group, or with one the structure does not know, opens the browser with
        // nothing preselected.
        if (const auto& groupId = model_->Rows()[size_t(record.row())].GroupId) {
            if (const attributes::TzrAttributeGroup* group =
                    data_.GetAttributeStructure().Categories().FindGroup(*groupId))
                browser.SelectGroup(*group);
        }
        if (runBrowser_(browser) != QDialog::Accepted)
            return;
        const attributes::TzrAttributeGroup* group = browser.GetSelectedGroup();
        // The persistent index turns invalid if its row was removed while the browser was open,
        // and then nothing is written.
        if (!group || !record.isValid())
            return;
        // The category is the chosen group's parent, and both ids and the name are set in one call
        // so that they agree.
        model_->SetVehicleWire(record.row(), group->GroupId(), group->ParentCategoryId(),
                               QString::fromStdString(group->Group()));
    } catch (const std::exception& error) {
        // Loading the attribute structure failed: the row stays as it was.
        boxes_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
    }
}
