/*
 * Runs the shared life of a dialog whose grid rows select vehicles. A derived form hands its
 * widgets to Bind once, and from then on the model's and selection's signals drive the modified
 * flag and the enabling of Remove, Save and Refresh. Add, Save and Refresh go through ValidateRows
 * first, which leads the user to the first cell that needs mending. Save only accepts the dialog,
 * while Refresh asks the derived form's QueryVehicles and shows the answer in the vehicles pane.
 */
#include "VehicleMatchEditor.h"

#include "EditorData.h"
#include "EditorGrid.h"
#include "EditorHelpers.h"
#include "EditorMessageBoxes.h"
#include "MatchingVehicles.h"

#include "util/StorableText.h"

#include "zrCommon_Intf.h"

#include <QAbstractButton>
#include <QAction>
#include <QItemSelectionModel>

#include <algorithm>
#include <exception>
#include <set>
#include <vector>

namespace {

// Rows with any selected cell, last first.
std::vector<int> selectedRowsDescending(const QItemSelectionModel* selection)
{
    // The set drops duplicates, since a row gives one index per selected cell: cells in rows 4, 4
    // and 7 give 7, 4.
    std::set<int, std::greater<int>> rows;
    if (selection)
        for (const QModelIndex& index : selection->selectedIndexes())
            rows.insert(index.row());
    return {rows.begin(), rows.end()};
}

} // namespace

TVehicleMatchEditor::TVehicleMatchEditor(TEditorData* data, QWidget* parent)
    : QDialog(parent), data_(EditorDataOrDefault(data)), ownBoxes_(std::make_unique<TEditorMessageBoxes>(this)),
      boxes_(ownBoxes_.get())
{
}

// Defined here because the header only forward-declares IEditorMessageBoxes, and the unique_ptr
// needs the full type to delete it.
TVehicleMatchEditor::~TVehicleMatchEditor() = default;

void TVehicleMatchEditor::showEvent(QShowEvent* event)
{
    if (!centered_) {
        centered_ = true;
        CenterOnScreen(this);
    }
    QDialog::showEvent(event);
}

void TVehicleMatchEditor::SetMessageBoxes(IEditorMessageBoxes* boxes)
{
    // Null goes back to the editor's own boxes, so boxes_ is never null.
    boxes_ = boxes ? boxes : ownBoxes_.get();
}

void TVehicleMatchEditor::Bind(const Parts& parts)
{
    parts_ = parts;
    TEditorGridView* grid = parts_.Grid;
    TMatchRowsModel* model = parts_.Model;

    // Every change of the rows, by typing, adding or removing, is a change.
    connect(model, &QAbstractItemModel::dataChanged, this, &TVehicleMatchEditor::DataChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TVehicleMatchEditor::DataChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TVehicleMatchEditor::DataChanged);
    // A reset only refreshes the enabling and does not set the modified flag, unlike the three
    // signals above.
    connect(model, &QAbstractItemModel::modelReset, this, &TVehicleMatchEditor::UpdateActions);
    // Setting a model on a view makes a new selection model, so the grid must have its model
    // before Bind, or this connection would watch the wrong one.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TVehicleMatchEditor::UpdateActions);
    connect(grid, &TEditorGridView::AppendRequested, this, &TVehicleMatchEditor::AddButtonClick);

    connect(parts_.AddButton, &QAbstractButton::clicked, this, &TVehicleMatchEditor::AddButtonClick);
    connect(parts_.RemoveAction, &QAction::triggered, this, &TVehicleMatchEditor::RemoveActionExecute);
    connect(parts_.SaveAction, &QAction::triggered, this, &TVehicleMatchEditor::SaveActionExecute);
    connect(parts_.RefreshAction, &QAction::triggered, this, &TVehicleMatchEditor::RefreshActionExecute);
    connect(parts_.CancelButton, &QAbstractButton::clicked, this, &QDialog::reject);
    BindButton(parts_.RemoveButton, parts_.RemoveAction);
    BindButton(parts_.SaveButton, parts_.SaveAction);
    BindButton(parts_.RefreshButton, parts_.RefreshAction);

    // The grid's own deletion key, with its question.
    parts_.RemoveAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // The shortcut works while the focus is in the grid or a child of it, such as an open cell
    // editor, and not in the rest of the dialog.
    parts_.RemoveAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    grid->addAction(parts_.RemoveAction);
    UpdateActions();
}

void TVehicleMatchEditor::DataChanged()
{
    Modified_ = true;
    UpdateActions();
}

void TVehicleMatchEditor::UpdateActions()
{
    // ClearModified and SetModified can come before Bind, when there are no widgets to enable.
    if (!parts_.Model)
        return;
    const bool hasRows = parts_.Model->rowCount() > 0;
    parts_.RemoveAction->setEnabled(!selectedRowsDescending(parts_.Grid->selectionModel()).empty());
    parts_.SaveAction->setEnabled(Modified_);
    // An empty grid has no missing cell and so counts as complete; hasRows keeps Refresh off for
    // it.
    parts_.RefreshAction->setEnabled(hasRows && RowsComplete());
}

bool TVehicleMatchEditor::RowsComplete() const
{
    return parts_.Model->RowsComplete();
}

bool TVehicleMatchEditor::ValidateRows()
{
    TEditorGridView* grid = parts_.Grid;
    const QModelIndex missing = parts_.Model->FirstMissingCell();
    if (missing.isValid()) {
        grid->FocusCell(missing.row(), missing.column());
        boxes_->ShowMessage(TMessageKind::Information, QString::fromLatin1(ValueRequiredText));
        grid->setFocus();
        grid->EditCell(missing);
        return false;
    }
    // Text the catalogue would store with "?" in it is mended first.
    const QAbstractItemModel* model = parts_.Model;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(row, column);
            const QVariant value = cell.data(Qt::EditRole);
            if (value.typeId() != QMetaType::QString)
                continue;
            const QString unstorable = UnstorableCharacters(value.toString());
            if (unstorable.isEmpty())
                continue;
            grid->FocusCell(row, column);
            boxes_->ShowMessage(TMessageKind::Warning,
                                UnstorableTextMessage(model->headerData(column, Qt::Horizontal).toString(), unstorable));
            grid->setFocus();
            grid->EditCell(cell);
            return false;
        }
    }
    return true;
}

void TVehicleMatchEditor::AddButtonClick()
{
    if (!ValidateRows())
        return;
    TEditorGridView* grid = parts_.Grid;
    grid->setFocus();
    parts_.Model->AppendRow();
    const int last = parts_.Model->rowCount() - 1;
    const int first = grid->FirstVisibleColumn();
    grid->FocusCell(last, first);
    grid->EditCell(parts_.Model->index(last, first));
    SetModified();
}

void TVehicleMatchEditor::RemoveActionExecute()
{
    UpdateActions();
    if (!parts_.RemoveAction->isEnabled())
        return;
    if (!boxes_->Confirm(QString::fromLatin1(DeleteSelectedText)))
        return;
    // The row list is taken once, before the first removal. Going from the last row up keeps the
    // remaining numbers right: with rows 2 and 5 selected, removing 2 first would turn 5 into 4.
    for (const int row : selectedRowsDescending(parts_.Grid->selectionModel()))
        parts_.Model->removeRows(row, 1);
    UpdateActions();
}

void TVehicleMatchEditor::SaveActionExecute()
{
    if (!Modified_)
        return;
    if (ValidateRows())
        accept();
}

void TVehicleMatchEditor::RefreshActionExecute()
{
    if (!ValidateRows())
        return;
    std::unique_ptr<zrVehicle2Array> vehicles;
    try {
        vehicles = QueryVehicles();
    } catch (const std::exception& error) {
        // The dialog stays open with its grids as they were.
        boxes_->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
        return;
    }
    // The array is freed when this method ends, so the pane gets a pointer good for this call
    // only; it is null when the server sent no vehicles.
    parts_.Vehicles->ShowVehicles(vehicles.get());
}
