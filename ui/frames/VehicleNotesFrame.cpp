/*
 * Edits one note per vehicle: a grid grouped by make lists the rows of ProductVehicleNotesTable
 * and a memo holds the note of the focused row. A focus change in the grid decides whether the
 * memo is bound, then ShowNote copies the note from the table to the memo. Typing goes the other
 * way through NoteEdited, which trims the text and posts it to the table. Both directions share
 * showingNote_, which stops the frame's own memo changes from being taken for typing, and
 * memoText_, the text the next edit is compared with. BindData gives the grid its table; until
 * then the memo stays disabled and unbound.
 */
#include "VehicleNotesFrame.h"

#include "ui_VehicleNotesFrame.h"
#include "util/WireText.h"

#include "appdata/ApplicationData.h"
#include "common/GridFuncs.h"
#include "common/ViewState.h"
#include "controls/LookHelpers.h"
#include "datatables/DataAbstractData.h"
#include "pickers/VehicleBrowseForm.h"
#include "trees/VehicleList.h"
#include "util/StorableText.h"

#include "zrVehicles_Intf.h"

#include <algorithm>

namespace {

// The longest note the table stores.
constexpr int NoteLength = 750;

} // namespace

TVehicleNotesFrame::TVehicleNotesFrame(QWidget* parent)
    : QFrame(parent), ui_(std::make_unique<Ui::TVehicleNotesFrame>()),
      prompts_(std::make_shared<TFramePrompts>(this))
{
    ui_->setupUi(this);
    setObjectName(QStringLiteral("VehicleNotes"));
    TDataGridView* view = ui_->VehicleGrid;
    WatchViewState(*view->View(), this, [this] { emit StateChanged(); });
    view->SetVisibleFields({QStringLiteral("Model"), QStringLiteral("Year"), QStringLiteral("BodyType")});
    view->SetCaption(QStringLiteral("Make"), QStringLiteral("Make"));
    view->SetCaption(QStringLiteral("BodyType"), QStringLiteral("Body Type"));
    view->SetCaption(QStringLiteral("TrimLevel"), QStringLiteral("Trim Level"));
    view->SetGroupField(QStringLiteral("Make"));
    view->SetSortFields({{QStringLiteral("Model"), Qt::AscendingOrder},
                         {QStringLiteral("Year"), Qt::DescendingOrder},
                         {QStringLiteral("BodyType"), Qt::AscendingOrder},
                         {QStringLiteral("TrimLevel"), Qt::AscendingOrder}});
    view->SetPreviewField(QStringLiteral("TrimLevel"));
    view->SetFindField(QStringLiteral("Model"));
    view->SetColumnWidth(QStringLiteral("Model"), 22);
    view->SetColumnWidth(QStringLiteral("Year"), 8);
    view->SetStretchField(QStringLiteral("BodyType"));
    SetupGridTableView(view, false);
    // The grid's default options: the user may filter, sort, move columns
    // and group from the header menu (no group-by box at first).
    TGridOptions options;
    options.Filtering = options.Grouping = options.Sorting = options.ColumnMoving = options.ColumnHiding = true;
    view->SetOptions(options);
    ui_->Splitter->setStretchFactor(0, 3);
    ui_->Splitter->setStretchFactor(1, 2);

    connect(view, &TDataGridView::FocusedRecordChanged, this, &TVehicleNotesFrame::VehicleViewFocusedRecordChanged);
    connect(view, &TDataGridView::DataChanged, this, &TVehicleNotesFrame::VehicleViewDataControllerDataChanged);
    connect(view, &TDataGridView::MoveFailed, this,
            [this](const QString& message) { prompts_->ShowMessage(TMessageKind::Error, message); });
    connect(&view->Records(), &TDataTableModel::CurrentChanged, this, &TVehicleNotesFrame::ShowNote);
    connect(ui_->NoteMemo, &QPlainTextEdit::textChanged, this, &TVehicleNotesFrame::NoteEdited);
    Loaded();
}

TVehicleNotesFrame::~TVehicleNotesFrame()
{
    // The grid outlives this object's members while the widget tree is torn
    // down; its last signals must not reach them.
    disconnect(ui_->VehicleGrid, nullptr, this, nullptr);
    disconnect(&ui_->VehicleGrid->Records(), nullptr, this, nullptr);
    disconnect(ui_->NoteMemo, nullptr, this, nullptr);
    UnwatchViewState(*ui_->VehicleGrid->View(), this);
}

void TVehicleNotesFrame::Loaded()
{
    ui_->NoteMemo->setEnabled(false);
    memoBound_ = false;
}

TDataGridView* TVehicleNotesFrame::VehicleView() const
{
    return ui_->VehicleGrid;
}

QWidget* TVehicleNotesFrame::NoteMemoWidget() const
{
    return ui_->NoteMemo;
}

void TVehicleNotesFrame::SetPrompts(std::shared_ptr<IFramePrompts> prompts)
{
    // A null argument brings back the default prompts, so prompts_ can be used without a check.
    prompts_ = prompts ? std::move(prompts) : std::make_shared<TFramePrompts>(this);
}

void TVehicleNotesFrame::BindData()
{
    TWaitCursor wait;
    TDataGridView* view = ui_->VehicleGrid;
    view->setUpdatesEnabled(false);
    view->SetTable(&FramesData().ProductVehicleNotesTable);
    view->setUpdatesEnabled(true);
    TApplicationData::FocusFirstRecord(*view->View());
    // Called directly because focusing may leave the current index as it was and signal nothing.
    // With an empty table this also unbinds the memo.
    VehicleViewFocusedRecordChanged();
}

void TVehicleNotesFrame::AddNotes()
{
    // A picker set from outside takes the place of the dialog. No result, or a result without
    // vehicles, adds nothing.
    if (const VehiclePicker& picker = GetVehiclePicker()) {
        std::optional<TPickedVehicles> picked = picker(this);
        if (picked && picked->Vehicles)
            AddVehicles(picked->Make, *picked->Vehicles);
        return;
    }
    TVehicleBrowseForm form(this, nullptr, prompts_.get());
    if (form.exec() != QDialog::Accepted || !form.CurrentMake())
        return;
    const QString make = form.CurrentMake()->GetMake();
    AddVehicles(make, form.GetSelectedVehicles());
}

void TVehicleNotesFrame::AddVehicles(const QString& Make, const zrVehicleBrowseArray& Vehicles)
{
    TDataGridView* view = ui_->VehicleGrid;
    // Added rows go to the end, so the old count is the index of the first new one: with 3 records
    // before, it is record 3. If each vehicle already had a row, the count stays the same and the
    // focus is left alone.
    const int count = view->RecordCount();
    view->BeginUpdate();
    try {
        for (const zrVehicleBrowse* vehicle : Vehicles)
            if (vehicle)
                AddVehicle(Make, *vehicle);
    } catch (...) {
        // Balances BeginUpdate when adding a vehicle fails, before the error goes on to the
        // caller. Rows posted before the failure stay.
        view->EndUpdate();
        throw;
    }
    view->EndUpdate();
    if (view->RecordCount() > count)
        view->FocusRecord(count);
}

void TVehicleNotesFrame::AddVehicle(const QString& Make, const zrVehicleBrowse& Vehicle)
{
    datatables::IzrProductVehicleNotes& notes = FramesData().GetProductVehicleNotes();
    // Each row is posted before the next vehicle is looked up, so a vehicle that occurs twice in
    // one pick also gets a single row.
    if (notes.locate("VehicleId", data::Value(Vehicle.VehicleID())))
        return;
    notes.append();
    notes.SetVehicleId(Vehicle.VehicleID());
    notes.SetMake(toWire(Make));
    notes.SetModel(Vehicle.Model());
    notes.SetYear(Vehicle.Year());
    notes.SetBodyType(Vehicle.BodyType());
    notes.SetTrimLevel(Vehicle.Trim());
    notes.post();
}

void TVehicleNotesFrame::RemoveNotes()
{
    if (!prompts_->Confirm(QStringLiteral("Remove the selected vehicle notes?")))
        return;
    TDataGridView* view = ui_->VehicleGrid;
    data::DataTable* table = view->Table();
    if (!table || !table->active())
        return;
    DeleteSelectedGridRecords(*view);
}

void TVehicleNotesFrame::SelectAll()
{
    ui_->VehicleGrid->SelectAllRecords();
}

void TVehicleNotesFrame::ExpandAll()
{
    ui_->VehicleGrid->ExpandAllGroups();
}

void TVehicleNotesFrame::CollapseAll()
{
    ui_->VehicleGrid->CollapseAllGroups();
}

bool TVehicleNotesFrame::CanRemoveNotes() const
{
    return ui_->VehicleGrid->HasSelectedDataRows();
}

bool TVehicleNotesFrame::CanSelectAll() const
{
    return ui_->VehicleGrid->RecordCount() > 0;
}

bool TVehicleNotesFrame::CanExpand() const
{
    const TDataGridView* view = ui_->VehicleGrid;
    return view->RecordCount() > 0 && view->HasGroupingColumn() && TApplicationData::CanExpandOrCollapse(*view->View(), true);
}

bool TVehicleNotesFrame::CanCollapse() const
{
    const TDataGridView* view = ui_->VehicleGrid;
    return view->RecordCount() > 0 && view->HasGroupingColumn() &&
           TApplicationData::CanExpandOrCollapse(*view->View(), false);
}

void TVehicleNotesFrame::VehicleViewDataControllerDataChanged()
{
    TApplicationData* application = ApplicationData();
    const bool noTables = !application || !application->GetDataAbstractDataAs<datatables::TDataAbstractData>();
    // Enabling the memo does not bind it: memoBound_ changes with the focus, and ShowNote keeps an
    // unbound memo read-only.
    ui_->NoteMemo->setEnabled(noTables || ui_->VehicleGrid->RecordCount() > 0);
    ShowNote();
}

void TVehicleNotesFrame::VehicleViewFocusedRecordChanged()
{
    const TDataGridView* view = ui_->VehicleGrid;
    const QModelIndex focused = view->View()->currentIndex();
    // A group header can be the current index too. It stands for no single vehicle, so the memo is
    // unbound there.
    const bool onRecord = focused.isValid() && view->FocusedRecordIndex() >= 0 && !view->IsGroupRow(focused);
    ui_->NoteMemo->setEnabled(onRecord);
    memoBound_ = onRecord;
    ShowNote();
}

void TVehicleNotesFrame::ShowNote()
{
    // Unbound, the memo shows nothing and takes nothing: typing there would go nowhere.
    QString text;
    data::DataTable* table = ui_->VehicleGrid->Table();
    // The flag alone is not enough: the table may have been closed or have lost its current record
    // since the last focus change.
    const bool bound = memoBound_ && table && table->active() && table->recNo() >= 0;
    if (bound)
        text = fromWire(FramesData().GetProductVehicleNotes().GetApplicationNotes());
    ui_->NoteMemo->setReadOnly(!bound);
    // Showing a note starts afresh, so its next edit may warn about characters already warned
    // about before.
    warnedUnstorable_.clear();
    // Setting the same text again would move the cursor to the start and drop the undo history,
    // which matters when a change in the table leads back here during typing.
    if (ui_->NoteMemo->toPlainText() != text) {
        showingNote_ = true;
        ui_->NoteMemo->setPlainText(text);
        showingNote_ = false;
    }
    // Read back from the memo, not taken from the table's text, so that NoteEdited compares two
    // texts in the form the memo gives them.
    memoText_ = ui_->NoteMemo->toPlainText();
}

void TVehicleNotesFrame::NoteEdited()
{
    if (showingNote_ || !memoBound_)
        return;
    data::DataTable* table = ui_->VehicleGrid->Table();
    if (!table || !table->active() || table->recNo() < 0)
        return;
    QString text = ui_->NoteMemo->toPlainText();
    if (text.size() > NoteLength) {
        // The table stores no more; the memo shows what is kept. What was
        // just typed or pasted is refused, never the text already there.
        const QString& before = memoText_;
        // Finds the edited stretch as what lies between the common start and the common end of the
        // old and new text. From "abcd" to "abXYcd", start stops at 2 and end moves back from 6 to
        // 4, which leaves "XY".
        qsizetype start = 0;
        while (start < before.size() && start < text.size() && before[start] == text[start])
            ++start;
        qsizetype end = text.size();
        // The length test ends the backward scan before the common end overlaps the common start,
        // which also keeps the index into the old text from falling below start.
        while (end > start && end - start > text.size() - before.size() &&
               before[before.size() - (text.size() - end) - 1] == text[end - 1])
            --end;
        showingNote_ = true;
        // Cuts the excess from the end of the new stretch, and no more than that stretch. Pasting
        // 10 characters into a note of 745 gives 755, so the last 5 pasted ones go and the first 5
        // stay.
        if (const qsizetype cut = std::min(text.size() - NoteLength, end - start); cut > 0) {
            QTextCursor cursor = ui_->NoteMemo->textCursor();
            cursor.setPosition(int(end - cut));
            cursor.setPosition(int(end), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            ui_->NoteMemo->setTextCursor(cursor);
        }
        // A note that came in longer than that keeps its start.
        if (ui_->NoteMemo->toPlainText().size() > NoteLength) {
            // Reached when the old text was over the limit itself: one character typed into a note
            // of 760 is removed above, and the remaining 760 are cut to 750 here.
            ui_->NoteMemo->setPlainText(ui_->NoteMemo->toPlainText().left(NoteLength));
            ui_->NoteMemo->moveCursor(QTextCursor::End);
        }
        showingNote_ = false;
        text = ui_->NoteMemo->toPlainText();
    }
    // Stored before the check below, since the next edit must be compared with what the memo shows
    // even when this text is not posted.
    memoText_ = text;
    // A note the catalogue would store with "?" in it is not posted; the
    // memo keeps it to be mended.
    if (const QString unstorable = UnstorableCharacters(text); !unstorable.isEmpty()) {
        // Warns again only when the set of offending characters changes. Until they are gone, the
        // row keeps the last note that was posted.
        if (unstorable != warnedUnstorable_)
            prompts_->ShowMessage(TMessageKind::Warning,
                                  UnstorableTextMessage(QStringLiteral("vehicle note"), unstorable));
        warnedUnstorable_ = unstorable;
        return;
    }
    warnedUnstorable_.clear();
    // Posted at once, so that the change log always holds the note as shown.
    datatables::IzrProductVehicleNotes& notes = FramesData().GetProductVehicleNotes();
    // A failed post is cancelled so that the row does not stay in edit mode. An error from the
    // cancel itself is dropped, and the user sees the first one.
    try {
        notes.edit();
        notes.SetApplicationNotes(toWire(text));
        notes.post();
    } catch (const std::exception& e) {
        try {
            notes.cancel();
        } catch (...) {
        }
        prompts_->ShowMessage(TMessageKind::Error, QString::fromLocal8Bit(e.what()));
    }
}
