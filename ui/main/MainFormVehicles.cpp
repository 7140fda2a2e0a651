// The "Associated Vehicles" tab of the main window: the vehicles the shown
// product fits, adding and removing them, and the Integration Solutions of
// the focused vehicle, applied to or cancelled for the selected ones.
#include "MainForm.h"
#include "ui_MainForm.h"

#include "ProductEditor.h"
#include "VehicleListModel.h"

#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "frames/FrameSupport.h"
#include "pickers/VehicleBrowseForm.h"

#include "constants/Constants.h"
#include "session/RemoteContext.h"
#include "trees/VehicleList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Errors.h"

#include <QListWidget>

#include <stdexcept>

namespace {

// Ties the end of a wait to the end of a block, so EndWait also runs when a server call inside
// throws.
class WaitScope {
public:
    WaitScope() { BeginWait(); }
    ~WaitScope() { EndWait(); }
    // A copy would call EndWait a second time for one BeginWait.
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

} // namespace

// Fills the tab for a product: a universal one gets a panel instead of a list, any other gets its
// vehicles, loaded when needed.
void TMainForm::ShowProductVehicles(zrProduct13& product)
{
    // The old marks are cleared and disabled before the rows change. SolutionsChanged reports
    // nothing while the list is disabled, so no question about saving comes from marks of the
    // previous rows.
    EnableSolutions(false);
    if (product.Universal()) {
        // The model lets go of its vehicles, but VehiclesProductId stays, so going back to the
        // product loaded last needs no new load.
        VehicleModel->SetVehicles(nullptr);
        SetStatusText(2, QString());
        ui->UniversalPanel->show();
        return;
    }
    ui->UniversalPanel->hide();
    if (product.ProductID() != VehiclesProductId) {
        data_->LoadProductVehicles(product.ProductID());
        // Set only after loading, so that a load that throws is tried again the next time the
        // product is shown.
        VehiclesProductId = product.ProductID();
    }
    zrVehicleArray* vehicles = data_->ProductVehicles();
    // A missing array counts as no vehicles.
    const int count = vehicles ? vehicles->Count() : 0;
    SetStatusText(2, QStringLiteral("%1 Vehicle(s)").arg(count));
    VehicleModel->SetVehicles(vehicles);
    if (count > 0)
        TApplicationData::FocusFirstRecord(*ui->VehicleView);
}

int TMainForm::FocusedVehicleRecord() const
{
    return VehicleGrid ? VehicleGrid->FocusedSourceRow() : -1;
}

// Clears all marks whether it enables or disables. A caller that enables the list therefore has to
// set the marks afterwards, as VehicleViewFocusedRecordChanged does through LoadVehicleSolutions.
void TMainForm::EnableSolutions(bool enabled)
{
    QListWidget* list = ui->SolutionCheckListBox;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    ui->SolutionsPanel->setEnabled(enabled);
    list->setEnabled(enabled);
    if (!enabled)
        list->setCurrentRow(-1);
    ActionSourceChanged(TActionSource::Solutions);
}

void TMainForm::VehicleViewFocusedRecordChanged()
{
    const QModelIndex focused = ui->VehicleView->currentIndex();
    // A group row stands for no single vehicle, so it leaves the solutions disabled and nothing is
    // loaded.
    EnableSolutions(focused.isValid() && !VehicleGrid->IsGroupRow(focused));
    if (ui->SolutionsPanel->isEnabled())
        LoadVehicleSolutions();
}

// Decides whether the focus may leave the current row; false keeps it there.
bool TMainForm::VehicleViewCanFocusRecord(const QModelIndex& focused, const QModelIndex& wanted)
{
    // Moving between cells of one row asks nothing. The parent is compared too because row numbers
    // start again in each group: row 0 of one group is not row 0 of the next.
    if (focused.isValid() && wanted.isValid() && focused.row() == wanted.row() && focused.parent() == wanted.parent())
        return true;
    return QuerySaveSolutions();
}

void TMainForm::LoadVehicleSolutions()
{
    const int record = FocusedVehicleRecord();
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    // The record is -1 when no vehicle row is focused, so it is tested before it is used as an
    // index.
    const zrVehicle* vehicle = vehicles && record >= 0 ? vehicles->GetItems(record) : nullptr;
    if (!vehicle || !ShownProduct())
        return;
    const int vehicleId = vehicle->VehicleID();
    if (vehicleId != SolutionsVehicleId || ShownProduct()->ProductID() != VehiclesProductId)
        data_->GetVehicleProductGroups(vehicleId, ShownProduct()->ProductID(), VehicleSolutionIds);
    // Set only after the fetch, so that a fetch that throws for a new vehicle is tried again.
    SolutionsVehicleId = vehicleId;
    QListWidget* list = ui->SolutionCheckListBox;
    // Row i of the list stands for IntegrationSolutions[i]. Both lengths are checked, since they
    // are kept separately and may differ.
    for (int i = 0; i < list->count() && i < int(IntegrationSolutions.size()); ++i)
        list->item(i)->setCheckState(VehicleSolutionIds.contains(QString::number(IntegrationSolutions[i].Id))
                                         ? Qt::Checked
                                         : Qt::Unchecked);
}

// Compares the marks with VehicleSolutionIds in both directions. With 3 and 5 stored and only 3
// marked, the first loop finds the missing 5; with 3 stored and 3 and 8 marked, the second finds
// the extra 8.
bool TMainForm::SolutionsChanged()
{
    const QModelIndex focused = ui->VehicleView->currentIndex();
    if (VehicleGrid && VehicleGrid->IsGroupRow(focused))
        return false;
    QListWidget* list = ui->SolutionCheckListBox;
    if (!list->isEnabled() || !ui->SolutionsPanel->isEnabled())
        return false;
    for (const QString& id : VehicleSolutionIds) {
        // A stored id with no row in the list is passed over, since the user has no mark to change
        // for it.
        const int index = SolutionIndexOfId(id.toInt());
        if (index >= 0 && index < list->count() && list->item(index)->checkState() != Qt::Checked)
            return true;
    }
    for (int i = 0; i < list->count() && i < int(IntegrationSolutions.size()); ++i)
        if (list->item(i)->checkState() == Qt::Checked &&
            !VehicleSolutionIds.contains(QString::number(IntegrationSolutions[i].Id)))
            return true;
    return false;
}

// Returns whether the caller may go on: true with nothing to save or after Yes or No, false after
// Cancel. If applying throws, the exception passes through instead of an answer.
bool TMainForm::QuerySaveSolutions()
{
    if (!SolutionsChanged())
        return true;
    switch (prompts_->AskYesNoCancel(QStringLiteral("Would you like to save your changes to the current solutions?"))) {
    case TYesNoCancel::Yes:
        ApplySolutionsActionExecute();
        return true;
    case TYesNoCancel::No:
        // Puts the stored marks back, so the same changes do not raise the question again.
        CancelSolutionsActionExecute();
        return true;
    case TYesNoCancel::Cancel:
        break;
    }
    return false;
}

void TMainForm::ApplySolutionsActionUpdate()
{
    ui->ApplySolutionsAction->setEnabled(ui->SolutionsPanel->isEnabled() && SolutionsChanged());
}

QList<int> TMainForm::SelectedVehicleRecords() const
{
    // In the order the user selected them, not as the rows show.
    QList<int> records;
    // A row without a vehicle record gives a negative number and is skipped, and a record met
    // twice is kept once.
    for (const QModelIndex& row : ui->VehicleView->selectionModel()->selectedRows(0))
        if (const int record = VehicleGrid->SourceRow(row); record >= 0 && !records.contains(record))
            records.append(record);
    return records;
}

// Replaces the solutions of the vehicle and product pairs in clear with those in groups. One
// server call is tried first; the two older calls follow only when the server does not know it.
void TMainForm::ReplaceVehicleProductGroups(const zrVehicleProductArray& clear, const zrVehicleProductGroup2Array& groups)
{
    try {
        session::RemoteContext& context = data_->GetRemoteContext();
        session::WaitBracket wait(context);
        const std::unique_ptr<IzrProductServices> service =
            CozrProductServices::Create(context.message(), context.channel());
        service->ReplaceVehicleProductGroups(context.sessionId(), &clear, &groups);
        return;
    } catch (const remoting::Exception& error) {
        // Only a server that does not know the call gets the two calls
        // instead; any other failure is the caller's to report.
        const QString text = QString::fromUtf8(error.what());
        // The text has to name the call and also say it is unsupported or unknown. "Unknown method
        // ReplaceVehicleProductGroups" leads to the two calls below; an error about a lost
        // connection is thrown on.
        if (!text.contains(QLatin1String("ReplaceVehicleProductGroups")) ||
            !(text.contains(QLatin1String("not supported"), Qt::CaseInsensitive) ||
              text.contains(QLatin1String("unknown"), Qt::CaseInsensitive)))
            throw;
    }
    // Clearing comes first because both arrays concern the same pairs, and clearing last would
    // take the new groups away too. If the second call throws, the first has already taken effect,
    // so the caller reads the stored state again.
    if (clear.Count() > 0)
        data_->ClearVehicleProductGroups(clear);
    if (groups.Count() > 0)
        data_->AddVehicleProductGroups(groups);
}

// Gives every selected vehicle the marks now shown, not only the focused one. Two selected
// vehicles and three marks make 2 pairs to clear and 6 groups to add; with no marks the 2 pairs
// are still cleared, which removes their solutions.
void TMainForm::ApplySolutionsActionExecute()
{
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles || !ShownProduct())
        return;
    const int32_t productId = ShownProduct()->ProductID();
    zrVehicleProductArray clear;
    zrVehicleProductGroup2Array groups;
    QListWidget* list = ui->SolutionCheckListBox;
    for (const int record : SelectedVehicleRecords()) {
        const zrVehicle* vehicle = vehicles->GetItems(record);
        if (!vehicle)
            continue;
        zrVehicleProduct* pair = clear.AddNew();
        pair->setVehicleId(vehicle->VehicleID());
        pair->setProductId(productId);
        for (int j = 0; j < list->count() && j < int(IntegrationSolutions.size()); ++j) {
            if (list->item(j)->checkState() != Qt::Checked)
                continue;
            zrVehicleProductGroup2* group = groups.AddNew();
            group->setProductID(productId);
            group->setVehicleId(vehicle->VehicleID());
            group->setAttributeGroupID(IntegrationSolutions[j].Id);
        }
    }
    if (clear.Count() > 0) {
        try {
            ReplaceVehicleProductGroups(clear, groups);
        } catch (const std::exception& error) {
            // Whatever reached the server, the marks show what it holds now.
            QString shown = QStringLiteral("The marks show the solutions stored now.");
            // No vehicle has this id, so LoadVehicleSolutions asks the server again instead of
            // using the ids it kept.
            SolutionsVehicleId = -1;
            // Caught on its own so that a failed read only changes the second sentence and does
            // not hide why applying failed.
            try {
                LoadVehicleSolutions();
            } catch (const std::exception& again) {
                shown = QStringLiteral("The stored solutions could not be read either: %1").arg(QString::fromUtf8(again.what()));
            }
            // Leaves before VehicleSolutionIds is replaced below, so ids that were not confirmed
            // never count as stored.
            throw std::runtime_error(QStringLiteral("The Integration Solutions were not applied: %1\n%2")
                                         .arg(QString::fromUtf8(error.what()), shown)
                                         .toStdString());
        }
    }
    // The groups repeat the ids for each vehicle: two vehicles with 3 and 5 give 3, 5, 3, 5, kept
    // here as 3, 5. This becomes the state that later changes are compared with.
    QStringList sent;
    for (const zrVehicleProductGroup2* group : groups) {
        const QString id = QString::number(group->AttributeGroupID());
        if (!sent.contains(id))
            sent.append(id);
    }
    VehicleSolutionIds = sent;
}

void TMainForm::CancelSolutionsActionUpdate()
{
    ui->CancelSolutionsAction->setEnabled(ui->SolutionsPanel->isEnabled() && SolutionsChanged());
}

void TMainForm::CancelSolutionsActionExecute()
{
    QListWidget* list = ui->SolutionCheckListBox;
    // All marks go first and the stored ones are then set again. Nothing is sent to the server.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    for (const QString& id : VehicleSolutionIds) {
        const int index = SolutionIndexOfId(id.toInt());
        if (index >= 0 && index < list->count())
            list->item(index)->setCheckState(Qt::Checked);
    }
}

void TMainForm::AddVehicleActionUpdate()
{
    ui->AddVehicleAction->setEnabled(ShownProduct() && !ShownProduct()->Universal() && ui->VehicleView->isEnabled());
}

// Lets the user pick vehicles, drops those already associated, stores the rest on the server and
// only then adds them to the array and the grid.
void TMainForm::AddVehicleActionExecute()
{
    if (!ShownProduct())
        return;
    // An unsaved product has no id yet that an association could refer to.
    if (ShownProduct()->ProductID() <= 0) {
        prompts_->ShowMessage(TMessageKind::Information,
                              QStringLiteral("New products must be saved before associating vehicles."));
        return;
    }
    QString make;
    std::unique_ptr<zrVehicleBrowseArray> picked;
    // A picker that is set replaces the dialog altogether. If it returns nothing, picked stays
    // null, just as when the dialog is cancelled.
    if (const VehiclePicker& picker = GetVehiclePicker()) {
        if (std::optional<TPickedVehicles> choice = picker(this)) {
            make = choice->Make;
            picked = std::move(choice->Vehicles);
        }
    } else {
        TVehicleBrowseForm form(this, nullptr, prompts_.get());
        if (form.exec() == QDialog::Accepted) {
            // The form ends with this block, so the selection goes into an array that outlives it.
            picked = std::make_unique<zrVehicleBrowseArray>();
            picked->Assign(&form.GetSelectedVehicles());
            if (form.CurrentMake())
                make = form.CurrentMake()->GetMake();
        }
    }
    make = make.trimmed().toUpper();
    if (!picked)
        return;

    const int32_t productId = ShownProduct()->ProductID();
    // The array is needed both for finding duplicates and for adding the new rows, so it is loaded
    // if there is none yet.
    if (!data_->ProductVehicles()) {
        data_->LoadProductVehicles(productId);
        VehiclesProductId = productId;
    }
    zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles)
        return;
    // Vehicles the product has already are not sent again.
    for (int i = picked->Count() - 1; i >= 0; --i) {
        // The loop runs from the end so that Delete does not shift entries still to be visited. An
        // empty entry counts as known and is deleted too, which lets the later loops use each
        // entry without a test.
        const zrVehicleBrowse* candidate = picked->GetItems(i);
        bool known = !candidate;
        for (int k = 0; candidate && !known && k < vehicles->Count(); ++k)
            known = vehicles->GetItems(k) && vehicles->GetItems(k)->VehicleID() == candidate->VehicleID();
        if (known)
            picked->Delete(i);
    }
    if (picked->Count() == 0)
        return;
    {
        // The wait covers only the server call and ends before the grid changes.
        WaitScope wait;
        zrVehicleProductGroup2Array groups;
        for (const zrVehicleBrowse* vehicle : *picked) {
            zrVehicleProductGroup2* group = groups.AddNew();
            group->setVehicleId(vehicle->VehicleID());
            group->setProductID(productId);
            group->setAttributeGroupID(-1);
        }
        // Comes before any local change, so if it throws, the array and the grid stay as they
        // were.
        data_->AddVehicleProductGroups(groups);
    }
    // The make as the product's other vehicles spell it, when one has it:
    // the browser knows the name in capitals only.
    std::string makeName = ToWire(make);
    // With "FORD" picked and a "Ford" already listed, the new rows read "Ford" as well; the first
    // match decides. Without a match the capitals stay.
    for (int k = 0; k < vehicles->Count(); ++k) {
        const zrVehicle* known = vehicles->GetItems(k);
        if (known && FromWire(known->Make()->Make()).compare(make, Qt::CaseInsensitive) == 0) {
            makeName = known->Make()->Make();
            break;
        }
    }
    // Taken before the loop appends: with 4 vehicles present, the new ones start at row 4.
    const int first = vehicles->Count();
    for (const zrVehicleBrowse* browsed : *picked) {
        zrVehicle* vehicle = vehicles->AddNew();
        vehicle->setVehicleID(browsed->VehicleID());
        vehicle->Make()->setMake(makeName);
        vehicle->Model()->setModel(browsed->Model());
        vehicle->setYear(browsed->Year());
        vehicle->BodyType()->setBodyType(browsed->BodyType());
        vehicle->setTrim(browsed->Trim());
    }
    // The array was extended directly, so the model has to be told before the new row can be
    // focused.
    VehicleModel->RowsAppended(first);
    SetStatusText(2, QStringLiteral("%1 Vehicle(s)").arg(vehicles->Count()));
    // The first vehicle added is focused and selected, its group opened.
    VehicleGrid->FocusSourceRow(first);
}

void TMainForm::RemoveVehicleActionUpdate()
{
    ui->RemoveVehicleAction->setEnabled(HasSelectedDataRows(*VehicleGrid) && ui->VehicleView->isEnabled());
}

// Removes the associations on the server first, then the rows, and puts the focus near where it
// was.
void TMainForm::RemoveVehicleActionExecute()
{
    if (!prompts_->AskYesNo(QStringLiteral("Delete the currently selected vehicle association(s)?")))
        return;
    zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles || !ShownProduct())
        return;
    // The focused row's place among the rows shown (groups too).
    auto shownRows = [this] {
        // Walks down the rows as displayed, so the children of a collapsed group are not among
        // them.
        std::vector<QModelIndex> rows;
        for (QModelIndex row = ui->VehicleView->model()->index(0, 0); row.isValid(); row = ui->VehicleView->indexBelow(row))
            rows.push_back(row);
        return rows;
    };
    // Taken before the deletion, since these indexes do not stay valid once rows are removed.
    const std::vector<QModelIndex> before = shownRows();
    // The list holds first-column indexes, so a current cell in another column has to be moved to
    // that column to be found.
    const auto focusedAt = std::find(before.begin(), before.end(), ui->VehicleView->currentIndex().siblingAtColumn(0));
    int focusedRow = focusedAt == before.end() ? -1 : int(focusedAt - before.begin());
    zrVehicleProductArray removed;
    for (const QModelIndex& row : ui->VehicleView->SelectedRows()) {
        const int record = VehicleGrid->SourceRow(row);
        // A row that leads to no vehicle is skipped; if nothing else was selected, the method ends
        // below without calling the server.
        const zrVehicle* vehicle = record >= 0 ? vehicles->GetItems(record) : nullptr;
        if (!vehicle)
            continue;
        zrVehicleProduct* pair = removed.AddNew();
        pair->setVehicleId(vehicle->VehicleID());
        pair->setProductId(ShownProduct()->ProductID());
    }
    if (removed.Count() == 0)
        return;
    // If this throws, the rows are still in the grid and match what they showed before.
    data_->RemoveVehicleProducts(removed);
    // The selected vehicles leave the product's array and the grid together.
    DeleteSelectedGridRecords(*VehicleGrid);
    SetStatusText(2, QStringLiteral("%1 Vehicle(s)").arg(vehicles->Count()));
    ui->VehicleView->selectionModel()->clearSelection();
    EnableSolutions(false);
    const std::vector<QModelIndex> rows = shownRows();
    // With row 6 focused and 5 rows left, the focus goes to row 4, the last one. With no rows
    // left, or none focused before, the result is -1 and the focus is not set.
    focusedRow = qMin(focusedRow, int(rows.size()) - 1);
    if (focusedRow >= 0) {
        ui->VehicleView->selectionModel()->setCurrentIndex(
            rows[size_t(focusedRow)], QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ui->VehicleView->setFocus();
    }
}

void TMainForm::SelectAllVehiclesActionUpdate()
{
    // Counts the records that pass the filter, so a filter that hides everything disables the
    // command.
    ui->SelectAllVehiclesAction->setEnabled(VehicleGrid->FilteredRecordCount() > 0);
}

void TMainForm::SelectAllVehiclesActionExecute()
{
    VehicleGrid->SelectAll();
}

void TMainForm::ExpandActionUpdate()
{
    // Needs visible records, a grouping column and a group that can still be opened; the last
    // argument asks about expanding, and the collapse command passes false.
    ui->ExpandAction->setEnabled(VehicleGrid->FilteredRecordCount() > 0 && VehicleGrid->HasGroupingColumn() &&
                                 TApplicationData::CanExpandOrCollapse(*ui->VehicleView, true));
}

void TMainForm::ExpandActionExecute()
{
    WaitScope wait;
    ui->VehicleView->expandAll();
    // Moves the focus to a record once the groups are open.
    TApplicationData::FocusFirstRecord(*ui->VehicleView);
}

void TMainForm::CollapseActionUpdate()
{
    ui->CollapseAction->setEnabled(VehicleGrid->FilteredRecordCount() > 0 && VehicleGrid->HasGroupingColumn() &&
                                   TApplicationData::CanExpandOrCollapse(*ui->VehicleView, false));
}

void TMainForm::CollapseActionExecute()
{
    // Covers the collapsing only; unlike expanding, no new focus is set afterwards.
    WaitScope wait;
    ui->VehicleView->collapseAll();
}
