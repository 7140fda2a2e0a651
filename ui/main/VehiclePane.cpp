/*
 * Runs the grid of a product's vehicles and the check list of Integration Solutions beside it.
 * Focusing a vehicle reads its stored solutions into solutionIds_ and sets the marks from them;
 * the difference between marks and ids is what counts as an unsaved change, and it is asked about
 * before the focus leaves the row. Applying sends the marks for the selected vehicles, together
 * with the ids they were based on, so that a change by another user is noticed.
 * vehiclesProductId_, solutionsVehicleId_ and solutionsProductId_ tell whom the loaded data belong
 * to and have to change along with it.
 */
#include "VehiclePane.h"

#include "Conflicts.h"
#include "MainFormPrompts.h"
#include "VehicleListModel.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "common/Grid.h"
#include "common/GridFuncs.h"
#include "common/GridView.h"
#include "common/ViewState.h"
#include "frames/FrameSupport.h"
#include "pickers/VehicleBrowseForm.h"

#include "constants/Constants.h"
#include "session/RemoteContext.h"
#include "session/TzrSessionManager.h"
#include "trees/VehicleList.h"
#include "util/SystemFuncs.h"

#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Errors.h"

#include <QHeaderView>
#include <QListWidget>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

TVehiclePane::TVehiclePane(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)), view_(parts_.View)
{
    // The vehicles of the product, grouped by make.
    TGridView& view = *parts_.View;
    // A child of the view and not of this pane, since the view may outlive the pane and still
    // needs its model.
    model_ = new TVehicleListModel(&view);
    grid_ = TGrid::Around(&view, QStringLiteral("VehicleGrid"));
    grid_->SetSourceModel(model_);
    grid_->SetColumnKeys({QStringLiteral("Make"), QStringLiteral("Model"), QStringLiteral("Year"),
                          QStringLiteral("BodyType"), QStringLiteral("TrimLevel")});
    // Grouped by the hidden make; model, year (newest first), body type and
    // trim; the trim as each vehicle's preview line; type-ahead on the model.
    grid_->SetDesignGroupColumns({TVehicleListModel::MakeColumn});
    grid_->SetSortKeys({{TVehicleListModel::ModelColumn, Qt::AscendingOrder},
                        {TVehicleListModel::YearColumn, Qt::DescendingOrder},
                        {TVehicleListModel::BodyTypeColumn, Qt::AscendingOrder},
                        {TVehicleListModel::TrimLevelColumn, Qt::AscendingOrder}});
    grid_->SetPreviewColumn(TVehicleListModel::TrimLevelColumn);
    grid_->SetFindColumn(TVehicleListModel::ModelColumn);
    view.SetRowLines(TGridView::RowLines::Separators);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.header()->setSectionHidden(TVehicleListModel::MakeColumn, true);
    view.header()->setStretchLastSection(true);
    view.header()->resizeSection(TVehicleListModel::ModelColumn, 200);
    view.header()->resizeSection(TVehicleListModel::YearColumn, 70);
    view.header()->resizeSection(TVehicleListModel::BodyTypeColumn, 150);
    // Asked before the focus moves to another row; false keeps it where it is. The lambda holds
    // this pane, so the destructor has to take it out again.
    view.CanFocusRecord = [this](const QModelIndex& focused, const QModelIndex& wanted) {
        return CanFocusRecord(focused, wanted);
    };
    // FocusedRecordChanged raises when the solutions cannot be read, so both signals reach it
    // through RunCommand and not by a bare call from the slot.
    connect(view.selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { parts_.RunCommand([this] { FocusedRecordChanged(); }); });
    connect(grid_, &TGrid::FocusLost, this, [this] { parts_.RunCommand([this] { FocusedRecordChanged(); }); });
    WatchViewState(view, this, [this] { emit StateChanged(); });
    connect(parts_.Solutions, &QListWidget::itemChanged, this, [this] { emit SolutionsStateChanged(); });
}

TVehiclePane::~TVehiclePane()
{
    // The view and the list may outlive us: their last signals and
    // questions stay there.
    if (view_) {
        view_->CanFocusRecord = nullptr;
        UnwatchViewState(*view_, this);
        view_->selectionModel()->disconnect(this);
        view_->disconnect(this);
        grid_->disconnect(this);
        // The array is the data module's, which the window frees before
        // its views: a view hidden while it goes must not read it.
        model_->SetVehicles(nullptr);
    }
    if (parts_.Solutions)
        parts_.Solutions->disconnect(this);
}

void TVehiclePane::FillSolutionList()
{
    QListWidget* list = parts_.Solutions;
    list->setUpdatesEnabled(false);
    list->clear();
    // Item i of the list stands for IntegrationSolutions[i]. Loading, comparing and applying the
    // marks go by that position, so the list must not be sorted or have items put in between.
    for (const TSolution& solution : IntegrationSolutions) {
        auto* item = new QListWidgetItem(ConstantText(solution.Name), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    list->setUpdatesEnabled(true);
    EnableSolutions(false);
}

void TVehiclePane::ShowProduct(int productId, bool universal)
{
    hasProduct_ = true;
    productId_ = productId;
    // The previous vehicle's marks go first; they come back, if at all, with the focus set at the
    // end.
    EnableSolutions(false);
    // A universal product has a panel in place of its list, and -1 reports that there is no count,
    // where 0 would mean an empty list. vehiclesProductId_ stays as it is: product 7, then a
    // universal one, then 7 again loads the vehicles of 7 once.
    if (universal) {
        model_->SetVehicles(nullptr);
        emit CountChanged(-1);
        parts_.UniversalPanel->show();
        return;
    }
    parts_.UniversalPanel->hide();
    if (productId != vehiclesProductId_) {
        data_->LoadProductVehicles(productId);
        // Set only after the load has returned, so that a load that raises is tried again when the
        // product is next shown.
        vehiclesProductId_ = productId;
    }
    // Fetched after the load, which may have replaced the array.
    zrVehicleArray* vehicles = data_->ProductVehicles();
    const int count = vehicles ? vehicles->Count() : 0;
    emit CountChanged(count);
    model_->SetVehicles(vehicles);
    // Focusing the first record also sets off FocusedRecordChanged, which loads that vehicle's
    // solutions.
    if (count > 0)
        TApplicationData::FocusFirstRecord(*view_);
}

void TVehiclePane::Clear()
{
    // The loaded vehicles are not forgotten here: showing the same product again takes them from
    // the data module. ForgetLoaded is the call that forces a new read.
    hasProduct_ = false;
    productId_ = -1;
    model_->SetVehicles(nullptr);
    EnableSolutions(false);
    emit CountChanged(-1);
    parts_.UniversalPanel->hide();
}

void TVehiclePane::ForgetLoaded()
{
    // No loaded product or vehicle has the id -1, so the next ShowProduct and the next focused
    // vehicle read from the server again.
    vehiclesProductId_ = -1;
    solutionsVehicleId_ = -1;
}

void TVehiclePane::ForgetSolutions()
{
    ForgetLoaded();
    solutionIds_.clear();
}

void TVehiclePane::SetEnabled(bool enabled)
{
    // Tells a real change from a repeated call. Without it, a second SetEnabled(true) would reload
    // the focused vehicle and wipe marks the user has not applied yet.
    const bool wasEnabled = view_->isEnabled();
    view_->setEnabled(enabled);
    if (!enabled)
        EnableSolutions(false);
    else if (!wasEnabled && hasProduct_)
        // The row focused while the grid was off gets its solutions now.
        FocusedRecordChanged();
}

bool TVehiclePane::IsEnabled() const
{
    return view_->isEnabled();
}

int TVehiclePane::FocusedRecord() const
{
    return grid_->FocusedSourceRow();
}

QList<int> TVehiclePane::SelectedRecords() const
{
    // In the order the user selected them, not as the rows show.
    QList<int> records;
    // Rows that stand for no record, such as group rows, give a negative number and are passed
    // over.
    for (const QModelIndex& row : view_->selectionModel()->selectedRows(0))
        if (const int record = grid_->SourceRow(row); record >= 0 && !records.contains(record))
            records.append(record);
    return records;
}

bool TVehiclePane::MayFocusRecord(int record)
{
    // The make column is hidden, so the index is taken in the model column.
    return view_->MayFocus(grid_->IndexOfSourceRow(record, TVehicleListModel::ModelColumn));
}

// ---- Integration Solutions

void TVehiclePane::EnableSolutions(bool enabled)
{
    QListWidget* list = parts_.Solutions;
    // Unchecks in both directions. Enabling therefore leaves an empty list, and the caller has to
    // set the marks after this call, not before it.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    parts_.SolutionsPanel->setEnabled(enabled);
    list->setEnabled(enabled);
    if (!enabled)
        list->setCurrentRow(-1);
    emit SolutionsStateChanged();
}

void TVehiclePane::FocusedRecordChanged()
{
    // The solutions are those of the focused vehicle, and may be changed
    // only while its grid may be worked on (SetEnabled brings them back).
    const QModelIndex focused = view_->currentIndex();
    EnableSolutions(view_->isEnabled() && focused.isValid() && !grid_->IsGroupRow(focused));
    // Asks the panel itself, because a disabled parent widget makes this false even when the call
    // above enabled the panel.
    if (parts_.SolutionsPanel->isEnabled())
        LoadVehicleSolutions();
}

bool TVehiclePane::CanFocusRecord(const QModelIndex& focused, const QModelIndex& wanted)
{
    // Moving between the cells of one row keeps the record and asks nothing. Row numbers start
    // again in each group, so the parents have to match as well: row 0 of two makes is not the
    // same vehicle.
    if (focused.isValid() && wanted.isValid() && focused.row() == wanted.row() && focused.parent() == wanted.parent())
        return true;
    return QuerySaveSolutions();
}

void TVehiclePane::LoadVehicleSolutions()
{
    // Brings the marks in line with what is stored for the focused vehicle. The server is asked
    // unless the ids at hand were read for this very vehicle and product; a group row or an empty
    // grid has no vehicle and leaves the marks alone.
    const int record = FocusedRecord();
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    const zrVehicle* vehicle = vehicles && record >= 0 ? vehicles->GetItems(record) : nullptr;
    if (!vehicle || !hasProduct_)
        return;
    const int vehicleId = vehicle->VehicleID();
    // Another product may fit the same vehicle with other solutions.
    if (vehicleId != solutionsVehicleId_ || productId_ != solutionsProductId_ || productId_ != vehiclesProductId_) {
        try {
            data_->GetVehicleProductGroups(vehicleId, productId_, solutionIds_);
        } catch (...) {
            // Marks that could not be read are neither shown nor offered for
            // a change: the previous vehicle's, applied, would replace what
            // the server holds for this one.
            solutionIds_.clear();
            solutionsVehicleId_ = -1;
            EnableSolutions(false);
            throw;
        }
    }
    // Reached only with ids that belong to this vehicle, whether read just now or kept from
    // before; the failed read above does not get here.
    solutionsVehicleId_ = vehicleId;
    solutionsProductId_ = productId_;
    QListWidget* list = parts_.Solutions;
    // Ids are kept as decimal text, so a solution with the id 12 is looked up as "12". Both bounds
    // are needed, as the list is empty until FillSolutionList has run.
    for (int i = 0; i < list->count() && i < int(IntegrationSolutions.size()); ++i)
        list->item(i)->setCheckState(solutionIds_.contains(QString::number(IntegrationSolutions[i].Id)) ? Qt::Checked
                                                                                                       : Qt::Unchecked);
}

bool TVehiclePane::SolutionsChanged() const
{
    const QModelIndex focused = view_->currentIndex();
    if (grid_->IsGroupRow(focused))
        return false;
    QListWidget* list = parts_.Solutions;
    // Disabled marks are blank and stand for no vehicle; compared with ids still held, they would
    // look like a change.
    if (!list->isEnabled() || !parts_.SolutionsPanel->isEnabled())
        return false;
    // The comparison goes both ways. With 3 and 5 loaded and 3 and 7 marked, this loop finds that
    // 5 was taken off. An id without an item in the list is ignored, since the user had no mark to
    // change for it.
    for (const QString& id : solutionIds_) {
        const int index = SolutionIndexOfId(id.toInt());
        if (index >= 0 && index < list->count() && list->item(index)->checkState() != Qt::Checked)
            return true;
    }
    // The other direction: with 3 loaded and 3 and 7 marked, only this loop finds the added 7.
    for (int i = 0; i < list->count() && i < int(IntegrationSolutions.size()); ++i)
        if (list->item(i)->checkState() == Qt::Checked &&
            !solutionIds_.contains(QString::number(IntegrationSolutions[i].Id)))
            return true;
    return false;
}

bool TVehiclePane::QuerySaveSolutions()
{
    // The result says whether the focus may move on. This has to run before the move, because
    // applying works on the rows selected and the marks shown at that moment.
    if (!SolutionsChanged())
        return true;
    switch (parts_.Prompts->AskYesNoCancel(QStringLiteral("Would you like to save your changes to the current solutions?"))) {
    case TYesNoCancel::Yes:
        // An apply that fails keeps the user where he is; the question
        // comes from inside the grids' clicks and keys, where nothing else
        // would report it.
        try {
            ApplySolutions();
        } catch (const std::exception& error) {
            parts_.Prompts->ShowMessage(TMessageKind::Error, QString::fromUtf8(error.what()));
            return false;
        }
        return true;
    case TYesNoCancel::No:
        // Puts the loaded marks back, so SolutionsChanged turns false and the same change is not
        // asked about a second time.
        CancelSolutions();
        return true;
    case TYesNoCancel::Cancel:
        break;
    }
    return false;
}

bool TVehiclePane::CanApplySolutions() const
{
    return parts_.SolutionsPanel->isEnabled() && SolutionsChanged();
}

// Stores one change by the best call the server knows. `clear` names the vehicle and product pairs
// to empty, `groups` what they hold afterwards, and `loaded` what the user's marks were based on,
// with group -1 for a pair that had none. The first call takes all three and leaves the comparison
// to the server.
void TVehiclePane::ReplaceVehicleProductGroups(const zrVehicleProductArray& clear,
                                               const zrVehicleProductGroup2Array& loaded,
                                               const zrVehicleProductGroup2Array& groups)
{
    session::RemoteContext& context = data_->GetRemoteContext();
    // Each attempt gets a service and a wait bracket of its own, and both end before the next
    // attempt begins.
    const auto call = [&](const auto& replace) {
        session::WaitBracket wait(context);
        const std::unique_ptr<IzrProductServices> service =
            CozrProductServices::Create(context.message(), context.channel());
        replace(*service, context.sessionId());
    };
    // Only a server that does not answer a call at all gets the next one
    // instead. A refusal, whatever its words, is the caller's to report:
    // the next calls would store what it refused.
    try {
        call([&](IzrProductServices& service, const std::string& session) {
            service.ReplaceVehicleProductGroups2(session, &clear, &loaded, &groups);
        });
        return;
    } catch (const remoting::UnknownOperationError&) {
    }
    // Neither of the remaining ways takes `loaded`, so the comparison is made here, before
    // anything is written. It raises when the stored groups differ.
    RequireLoadedStored(loaded);
    try {
        call([&](IzrProductServices& service, const std::string& session) {
            service.ReplaceVehicleProductGroups(session, &clear, &groups);
        });
        return;
    } catch (const remoting::UnknownOperationError&) {
    }
    // The last way takes two calls, and their order matters: clearing second would remove the
    // groups just added. With no marks `groups` is empty, and the clearing alone does the work.
    if (clear.Count() > 0)
        data_->ClearVehicleProductGroups(clear);
    if (groups.Count() > 0)
        data_->AddVehicleProductGroups(groups);
}

void TVehiclePane::RequireLoadedStored(const zrVehicleProductGroup2Array& loaded)
{
    std::map<std::pair<int, int>, std::set<int>> expected; // (vehicle, product): groups
    for (const zrVehicleProductGroup2* row : loaded)
        if (row) {
            // The lookup creates the entry even for a row with group -1. A vehicle loaded without
            // solutions is thus expected to have an empty set, and is still compared with what is
            // stored.
            std::set<int>& groups = expected[{row->VehicleId(), row->ProductID()}];
            if (row->AttributeGroupID() != -1)
                groups.insert(row->AttributeGroupID());
        }
    for (const auto& [pair, groups] : expected) {
        QStringList ids;
        data_->GetVehicleProductGroups(pair.first, pair.second, ids);
        // Compared as sets, so the order of the ids and repeated ones make no difference.
        std::set<int> stored;
        for (const QString& id : ids)
            stored.insert(id.toInt());
        if (stored == groups)
            continue;
        // Raised as the server's own kind of fault, so ApplySolutions handles a difference found
        // here in the same way as a refusal from the server.
        zrConflict conflict(toWire(QStringLiteral("The Integration Solutions of the vehicle %1 have been changed "
                                                  "since they were loaded")
                                       .arg(VehicleText(pair.first))));
        conflict.setReason("SolutionsChanged");
        conflict.setProductId(pair.second);
        conflict.setPartNumber(toWire(parts_.PartNumber ? parts_.PartNumber() : QString()));
        conflict.setVehicleId(pair.first);
        conflict.setVehicle(toWire(VehicleText(pair.first)));
        throw conflict;
    }
}

QString TVehiclePane::VehicleText(int vehicleId) const
{
    // A vehicle that is not in the loaded list is named by its number alone.
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    for (int i = 0; vehicles && i < vehicles->Count(); ++i) {
        const zrVehicle* vehicle = vehicles->GetItems(i);
        if (!vehicle || vehicle->VehicleID() != vehicleId)
            continue;
        // Make and model go in with one call: filled one after the other, a "%" with a digit in
        // the make would be taken for the next place.
        QString text = QStringLiteral("%1 %2 %3")
                           .arg(vehicle->Year())
                           .arg(fromWire(vehicle->Make()->Make()), fromWire(vehicle->Model()->Model()));
        if (const QString trim = fromWire(vehicle->Trim()).trimmed(); !trim.isEmpty())
            text += QLatin1Char(' ') + trim;
        return text;
    }
    return QString::number(vehicleId);
}

void TVehiclePane::ApplySolutions()
{
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles || !hasProduct_)
        return;
    const int32_t productId = productId_;
    zrVehicleProductArray clear;
    zrVehicleProductGroup2Array groups;
    // The solutions loaded for the focused vehicle, which the marks were
    // made against: the server refuses them when another user changed what
    // is stored since. The other selected vehicles take the marks as they
    // are.
    zrVehicleProductGroup2Array loaded;
    QListWidget* list = parts_.Solutions;
    for (const int record : SelectedRecords()) {
        const zrVehicle* vehicle = vehicles->GetItems(record);
        if (!vehicle)
            continue;
        // Added even when nothing is marked, because an apply without marks removes the vehicle's
        // solutions. Two selected vehicles and three marks give two rows here and six in `groups`.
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
        // solutionIds_ describes a single vehicle. Only that one, if it is among the selected, can
        // be sent with a loaded state.
        if (vehicle->VehicleID() == solutionsVehicleId_ && productId == solutionsProductId_) {
            const auto addLoaded = [&](int groupId) {
                zrVehicleProductGroup2* row = loaded.AddNew();
                row->setProductID(productId);
                row->setVehicleId(vehicle->VehicleID());
                row->setAttributeGroupID(groupId);
            };
            for (const QString& id : solutionIds_)
                addLoaded(id.toInt());
            // A row with -1 says that the vehicle had no solutions. Without a row,
            // RequireLoadedStored would have nothing to compare for it.
            if (solutionIds_.isEmpty())
                addLoaded(-1);
        }
    }
    if (clear.Count() > 0) {
        try {
            ReplaceVehicleProductGroups(clear, loaded, groups);
        } catch (const zrConflict& fault) {
            const TConflict conflict = TConflict::Of(fault);
            // Refused ends by raising on both of its paths, so the throw below serves the other
            // kinds of conflict.
            if (conflict.Reason == TConflict::Kind::VehicleRemoved ||
                conflict.Reason == TConflict::Kind::SolutionsChanged)
                Refused(conflict);
            // The product itself went: the window takes it out.
            throw;
        } catch (const std::exception& error) {
            // A session the server ended stored nothing: the marks stay for
            // the command to go on with once the user has logged in again.
            if (data_->GetSessionManager().SessionLost())
                throw;
            // Whatever reached the server, the marks show what it holds now.
            QString shown = QStringLiteral("The marks show the solutions stored now.");
            // Kept aside because a failed reload unchecks the list, disables it and clears
            // solutionIds_.
            QList<Qt::CheckState> marks;
            for (int i = 0; i < list->count(); ++i)
                marks.append(list->item(i)->checkState());
            const QStringList stored = solutionIds_;
            const int storedVehicleId = solutionsVehicleId_;
            // No vehicle has this id, so LoadVehicleSolutions has to ask the server and cannot
            // reuse the ids at hand.
            solutionsVehicleId_ = -1;
            try {
                LoadVehicleSolutions();
            } catch (const std::exception& again) {
                // Nothing is known of the server's: the marks stay as they
                // were left, to be applied again once it answers.
                solutionIds_ = stored;
                solutionsVehicleId_ = storedVehicleId;
                // Comes before the marks are put back, since enabling unchecks the items.
                EnableSolutions(true);
                for (int i = 0; i < list->count() && i < marks.size(); ++i)
                    list->item(i)->setCheckState(marks[i]);
                emit SolutionsStateChanged();
                shown = QStringLiteral("The stored solutions could not be read either: %1\n"
                                       "Your marks are kept; apply them again once the server answers.")
                            .arg(QString::fromUtf8(again.what()));
            }
            // Raised whether or not the reload worked: the message gives the reason of the failure
            // and then what the marks show now.
            throw std::runtime_error(QStringLiteral("The Integration Solutions were not applied: %1\n%2")
                                         .arg(QString::fromUtf8(error.what()), shown)
                                         .toStdString());
        }
    }
    // What was sent is now what is stored, so the marks no longer count as changed. `groups`
    // repeats the ids for each vehicle: 3, 5, 3, 5 for two vehicles becomes 3, 5.
    QStringList sent;
    for (const zrVehicleProductGroup2* group : groups) {
        const QString id = QString::number(group->AttributeGroupID());
        if (!sent.contains(id))
            sent.append(id);
    }
    solutionIds_ = sent;
}

void TVehiclePane::Refused(const TConflict& conflict)
{
    QListWidget* list = parts_.Solutions;
    // Taken first, as the reload further down unchecks the list.
    QList<Qt::CheckState> marks;
    for (int i = 0; i < list->count(); ++i)
        marks.append(list->item(i)->checkState());
    // By reference: the list is loaded again below and the old one freed.
    const zrVehicleArray* vehicles = data_->ProductVehicles();
    const auto vehicleIdOf = [&vehicles](int record) {
        const zrVehicle* vehicle = vehicles ? vehicles->GetItems(record) : nullptr;
        return vehicle ? vehicle->VehicleID() : -1;
    };
    // Vehicles are remembered by id, because the record numbers may shift when the list is loaded
    // again.
    const int focusedId = vehicleIdOf(FocusedRecord());
    // The conflict's own texts come first; what is known here fills in where they are empty.
    const QString vehicle = conflict.Vehicle.isEmpty() ? VehicleText(conflict.VehicleId) : conflict.Vehicle;
    const QString partNumber =
        !conflict.PartNumber.isEmpty() ? conflict.PartNumber : (parts_.PartNumber ? parts_.PartNumber() : QString());
    const auto keepMarks = [&] {
        for (int i = 0; i < list->count() && i < marks.size(); ++i)
            list->item(i)->setCheckState(marks[i]);
        emit SolutionsStateChanged();
    };

    if (conflict.Reason == TConflict::Kind::SolutionsChanged) {
        // What is stored now becomes what the marks are held against:
        // Cancel Changes shows it, Apply Solutions stores the marks over it.
        data_->GetVehicleProductGroups(focusedId, productId_, solutionIds_);
        // The ids just read belong to the focused vehicle of this product; both numbers have to
        // say so, or the next load would read again and overwrite the marks.
        solutionsVehicleId_ = focusedId;
        solutionsProductId_ = productId_;
        // The marks themselves did not move, but what they are compared with did, so the commands
        // that depend on it are told.
        keepMarks();
        throw std::runtime_error(conflict_text::SolutionsChanged(vehicle, partNumber).toStdString());
    }

    // The vehicle went: the list as stored now, the user's vehicles
    // selected again and the marks kept, when the focused one is still there.
    QList<int> selectedIds;
    for (const int record : SelectedRecords())
        selectedIds.append(vehicleIdOf(record));
    // Without this, ShowProduct would take the product for loaded and go on showing the vehicle
    // that was removed.
    ForgetLoaded();
    ShowProduct(productId_, false);
    vehicles = data_->ProductVehicles();
    int focusedRecord = -1;
    QItemSelection selection;
    for (int record = 0; vehicles && record < vehicles->Count(); ++record) {
        const int id = vehicleIdOf(record);
        if (id == focusedId)
            focusedRecord = record;
        if (selectedIds.contains(id)) {
            const QModelIndex row = grid_->IndexOfSourceRow(record);
            selection.select(row, row.siblingAtColumn(view_->model()->columnCount(row.parent()) - 1));
        }
    }
    // When the focused vehicle is the one that went, its marks have no place to go: the list stays
    // as ShowProduct left it, and the message says so.
    const bool marksKept = focusedRecord >= 0;
    if (marksKept) {
        // The order counts. Moving the focus loads that vehicle's stored solutions and sets the
        // marks anew, so the user's marks go back last, and the other vehicles join the selection
        // without clearing it.
        grid_->FocusSourceRow(focusedRecord);
        view_->selectionModel()->select(selection, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        keepMarks();
    }
    throw std::runtime_error(conflict_text::VehicleRemoved(vehicle, partNumber, marksKept).toStdString());
}

void TVehiclePane::CancelSolutions()
{
    QListWidget* list = parts_.Solutions;
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setCheckState(Qt::Unchecked);
    // Restored from the ids held in memory; the server is not asked. Ids without an item in the
    // list are passed over.
    for (const QString& id : solutionIds_) {
        const int index = SolutionIndexOfId(id.toInt());
        if (index >= 0 && index < list->count())
            list->item(index)->setCheckState(Qt::Checked);
    }
}

// ---- Vehicles

void TVehiclePane::AddVehicles(int productId)
{
    if (productId <= 0) {
        parts_.Prompts->ShowMessage(TMessageKind::Information,
                                    QStringLiteral("New products must be saved before associating vehicles."));
        return;
    }
    QString make;
    std::unique_ptr<zrVehicleBrowseArray> picked;
    // A picker that has been set takes the place of the browse form. Cancelling either one leaves
    // `picked` null, and nothing happens.
    if (const VehiclePicker& picker = GetVehiclePicker()) {
        if (std::optional<TPickedVehicles> choice = picker(parts_.Window)) {
            make = choice->Make;
            picked = std::move(choice->Vehicles);
        }
    } else {
        TVehicleBrowseForm form(parts_.Window, nullptr, parts_.Prompts);
        if (form.exec() == QDialog::Accepted) {
            picked = std::make_unique<zrVehicleBrowseArray>();
            // The form ends with this block, so the selection goes into an array that outlives it.
            picked->Assign(&form.GetSelectedVehicles());
            if (form.CurrentMake())
                make = form.CurrentMake()->GetMake();
        }
    }
    make = make.trimmed().toUpper();
    if (!picked)
        return;

    // The list may not have been loaded yet; it is needed both to find duplicates and to take the
    // new rows.
    if (!data_->ProductVehicles()) {
        data_->LoadProductVehicles(productId);
        vehiclesProductId_ = productId;
    }
    zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles)
        return;
    // Vehicles the product has already are not sent again.
    for (int i = picked->Count() - 1; i >= 0; --i) {
        // Runs from the end because a deletion moves the later elements down: the indexes still to
        // come stay right.
        const zrVehicleBrowse* candidate = picked->GetItems(i);
        // An empty element counts as known and is deleted too, which is why the loops below use
        // the elements without a test.
        bool known = !candidate;
        for (int k = 0; candidate && !known && k < vehicles->Count(); ++k)
            known = vehicles->GetItems(k) && vehicles->GetItems(k)->VehicleID() == candidate->VehicleID();
        if (known)
            picked->Delete(i);
    }
    if (picked->Count() == 0)
        return;
    {
        TWaitCursor wait;
        zrVehicleProductGroup2Array groups;
        for (const zrVehicleBrowse* vehicle : *picked) {
            zrVehicleProductGroup2* group = groups.AddNew();
            group->setVehicleId(vehicle->VehicleID());
            group->setProductID(productId);
            // Joins the vehicle to the product without a solution; those are marked and applied
            // afterwards.
            group->setAttributeGroupID(-1);
        }
        // The server comes first: when it refuses, this raises before the array or the grid has
        // changed.
        data_->AddVehicleProductGroups(groups);
    }
    // The make as the product's other vehicles spell it, when one has it:
    // the browser knows the name in capitals only.
    std::string makeName = toWire(make);
    for (int k = 0; k < vehicles->Count(); ++k) {
        const zrVehicle* known = vehicles->GetItems(k);
        if (known && fromWire(known->Make()->Make()).compare(make, Qt::CaseInsensitive) == 0) {
            makeName = known->Make()->Make();
            break;
        }
    }
    // The count before appending is the number of the first new row, which RowsAppended and the
    // focus both need.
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
    model_->RowsAppended(first);
    emit CountChanged(vehicles->Count());
    // The first vehicle added is focused and selected, its group opened.
    grid_->FocusSourceRow(first);
}

bool TVehiclePane::CanRemoveVehicles() const
{
    return HasSelectedDataRows(*grid_) && view_->isEnabled();
}

void TVehiclePane::RemoveSelectedVehicles()
{
    if (!parts_.Prompts->AskYesNo(QStringLiteral("Delete the currently selected vehicle association(s)?")))
        return;
    zrVehicleArray* vehicles = data_->ProductVehicles();
    if (!vehicles || !hasProduct_)
        return;
    // The focused row's place among the rows shown (groups too).
    auto shownRows = [this] {
        // Walks the rows as displayed, so vehicles inside a collapsed group are not counted.
        std::vector<QModelIndex> rows;
        for (QModelIndex row = view_->model()->index(0, 0); row.isValid(); row = view_->indexBelow(row))
            rows.push_back(row);
        return rows;
    };
    const std::vector<QModelIndex> before = shownRows();
    // The rows were collected in column 0, while the current index may stand in another column and
    // would then not be found.
    const auto focusedAt = std::find(before.begin(), before.end(), view_->currentIndex().siblingAtColumn(0));
    int focusedRow = focusedAt == before.end() ? -1 : int(focusedAt - before.begin());
    zrVehicleProductArray removed;
    for (const QModelIndex& row : view_->SelectedRows()) {
        const int record = grid_->SourceRow(row);
        // A selected group row has no record and adds no pair; with group rows alone selected,
        // nothing is sent.
        const zrVehicle* vehicle = record >= 0 ? vehicles->GetItems(record) : nullptr;
        if (!vehicle)
            continue;
        zrVehicleProduct* pair = removed.AddNew();
        pair->setVehicleId(vehicle->VehicleID());
        pair->setProductId(productId_);
    }
    if (removed.Count() == 0)
        return;
    // As with adding, the server comes first: if it raises, the array and the grid keep the
    // vehicles.
    data_->RemoveVehicleProducts(removed);
    // The selected vehicles leave the product's array and the grid together.
    DeleteSelectedGridRecords(*grid_);
    emit CountChanged(vehicles->Count());
    view_->selectionModel()->clearSelection();
    EnableSolutions(false);
    const std::vector<QModelIndex> rows = shownRows();
    // The row that moved up into the old place gets the focus. With nine rows, the focus on 7 and
    // two removed, seven are left and the smaller of 7 and 6 gives the last one. An empty grid
    // gives -1 and no focus.
    focusedRow = qMin(focusedRow, int(rows.size()) - 1);
    if (focusedRow >= 0) {
        // The new focus loads the solutions of the vehicle it lands on, after the marks were
        // switched off above.
        view_->selectionModel()->setCurrentIndex(rows[size_t(focusedRow)],
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view_->setFocus();
    }
}

bool TVehiclePane::CanSelectAll() const
{
    return grid_->FilteredRecordCount() > 0;
}

void TVehiclePane::SelectAll()
{
    grid_->SelectAll();
}

bool TVehiclePane::CanExpand() const
{
    // Besides records and a grouping, something must be left to open; true asks about expanding,
    // false in CanCollapse about collapsing.
    return grid_->FilteredRecordCount() > 0 && grid_->HasGroupingColumn() &&
           TApplicationData::CanExpandOrCollapse(*view_, true);
}

void TVehiclePane::ExpandAll()
{
    TWaitCursor wait;
    view_->expandAll();
    // Sets the focus once the groups are open. It moves like a focus set by the user, so the
    // solutions shown follow it.
    TApplicationData::FocusFirstRecord(*view_);
}

bool TVehiclePane::CanCollapse() const
{
    return grid_->FilteredRecordCount() > 0 && grid_->HasGroupingColumn() &&
           TApplicationData::CanExpandOrCollapse(*view_, false);
}

void TVehiclePane::CollapseAll()
{
    TWaitCursor wait;
    grid_->CollapseAll();
}
