/*
 * Holds a table's rows in memory with a cursor, a change log and links to master and detail
 * tables. Rows live in rows_, and rebuildView() derives from them view_, the indexes of the rows
 * that pass the filter and the master link; cur_ is a position in view_. Edits run from append()
 * or edit() through setValue() to post(), which marks the row with a status and a sequence number,
 * while removed rows move to deleted_. delta() turns those marks into changes to send and
 * mergeResult() applies the answers to them. A cursor move or a post reaches the details through
 * masterMoved(). Most calls need an open table, and moving the cursor posts an unfinished edit
 * first.
 */
#include "DataTable.h"

#include "Rules.h"

#include <algorithm>

namespace data {

using remoting::format;

namespace {

// Changes ASCII letters only, whatever the locale: 'a' (97) becomes 'A' (65). The result is the
// key into provisional_, so "Id" and "ID" share one counter.
std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

// Splits at semicolons, strips spaces around each name and drops empty parts: "Id; ;Name " gives
// "Id" and "Name".
std::vector<std::string> splitNames(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty()) {
        // find() returns npos when no semicolon is left; min() turns that into "the rest of the
        // text". The min() further down does the same for the step past the separator, which would
        // otherwise run beyond the end.
        const size_t end = std::min(text.find(';'), text.size());
        std::string_view part = text.substr(0, end);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ')
            part.remove_suffix(1);
        if (!part.empty())
            names.emplace_back(part);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return names;
}

} // namespace

// ---- Field

const FieldDef& Field::def() const { return table_->fields_.at(position_); }
// A Field keeps a table and a position but no row, so it reads and writes whichever row is current
// at the time of the call.
Value Field::value() const { return table_->value(position_); }
void Field::setValue(const Value& v) const { table_->setValue(position_, v); }

// ---- construction

DataTable::DataTable(std::string logicalName) : logicalName_(std::move(logicalName)) {}

// Links are raw pointers in both directions, so both ends are undone here; otherwise a detail
// would keep a dangling master_, or the master a dangling entry in details_.
DataTable::~DataTable()
{
    // The rules were created with a reference to this table, so they go first, while its members
    // and links are still whole.
    rules_.reset();
    for (auto* d : details_)
        d->master_ = nullptr;
    if (master_)
        std::erase(master_->details_, this);
}

// ---- field definitions

int DataTable::addField(FieldDef def)
{
    // Rows hold their values by field position. Each vector that mirrors the fields has to grow
    // with them: current values, saved originals, deleted rows and the backup of an edit in
    // progress.
    const int position = fields_.add(std::move(def));
    auto grow = [](Row& r) {
        // An empty original means that no fetched values are saved for the row, so it must stay
        // empty.
        r.values.emplace_back();
        if (!r.original.empty())
            r.original.emplace_back();
    };
    std::for_each(rows_.begin(), rows_.end(), grow);
    std::for_each(deleted_.begin(), deleted_.end(), grow);
    if (state_ == TableState::Edit)
        editBackup_.emplace_back();
    changed();
    return position;
}

bool DataTable::removeField(std::string_view name)
{
    const int position = fields_.indexOf(name);
    if (position < 0)
        return false;
    // The name is read from the definition, so the provisional counter has to go before removeAt()
    // drops that definition.
    provisional_.erase(upper(fields_[position].name));
    fields_.removeAt(position);
    // The counterpart of the growth in addField(): the same position leaves each vector, so later
    // values shift down together with their fields.
    auto shrink = [position](Row& r) {
        r.values.erase(r.values.begin() + position);
        if (!r.original.empty())
            r.original.erase(r.original.begin() + position);
    };
    std::for_each(rows_.begin(), rows_.end(), shrink);
    std::for_each(deleted_.begin(), deleted_.end(), shrink);
    if (state_ == TableState::Edit)
        editBackup_.erase(editBackup_.begin() + position);
    changed();
    return true;
}

// ---- request settings

void DataTable::setParam(std::string_view name, Value value)
{
    // Setting a name a second time replaces its value, so a request carries one entry per name.
    for (auto& p : params_) {
        if (sameName(p.name, name)) {
            p.value = std::move(value);
            return;
        }
    }
    params_.push_back({std::string(name), std::move(value)});
}

Value DataTable::param(std::string_view name) const
{
    for (const auto& p : params_)
        if (sameName(p.name, name))
            return p.value;
    return {};
}

// An unfinished edit is posted before the filter changes. If that post throws, the old filter is
// still in place. The current row stays current if it passes the new filter; otherwise the cursor
// lands at the same index, or on the last row when the view got shorter.
void DataTable::setFilter(WhereClause filter)
{
    if (active())
        checkBrowseMode();
    filter_ = std::move(filter);
    if (active()) {
        rebuildView(recId(), cur_);
        scrolled();
        changed();
    }
}

// ---- open and close

void DataTable::open()
{
    if (active())
        return;
    if (!adapter_) {
        openLocal();
        return;
    }
    // The adapter is expected to load this table during the call, and loading is what makes it
    // active. The check below turns a fill that brought nothing into an error.
    adapter_->fill({this});
    if (!active())
        throw DataError(format("No data arrived for table \"%s\"", logicalName_.c_str()));
}

// Opens the table empty without asking the adapter. The flag given to afterFill() makes cascaded
// details open the same way.
void DataTable::openLocal()
{
    if (active())
        return;
    rows_.clear();
    deleted_.clear();
    editBackup_.clear();
    resetCounters();
    state_ = TableState::Browse;
    rebuildView(0, 0);
    afterFill(nullptr, true);
}

// Drops the rows together with unposted edits and logged changes; nothing is posted or sent.
// Details that cascade are closed first.
void DataTable::close()
{
    if (!active())
        return;
    for (auto* d : details_)
        if (d->link_.cascadeOpenClose)
            d->close();
    rows_.clear();
    deleted_.clear();
    editBackup_.clear();
    view_.clear();
    cur_ = -1;
    eof_ = bof_ = true;
    state_ = TableState::Inactive;
    resetCounters();
    if (events.afterClose)
        events.afterClose(*this);
    changed();
}

void DataTable::applyUpdates()
{
    if (!adapter_)
        throw DataError(format("Table \"%s\" has no adapter", logicalName_.c_str()));
    adapter_->apply({this});
}

// Row identifiers start again at 1, so one kept from before a close or a new fill may name another
// row afterwards.
void DataTable::resetCounters()
{
    provisional_.clear();
    nextRecId_ = 1;
    nextChangeSeq_ = 1;
}

// ---- cursor

void DataTable::first()
{
    checkActive();
    checkBrowseMode();
    // An empty view has no current row: cur_ is -1 and both end flags are set.
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    scrolled();
}

void DataTable::last()
{
    checkActive();
    checkBrowseMode();
    // On an empty view this gives -1, the same "no row" value that first() sets.
    cur_ = int(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
    scrolled();
}

// eof_ is set by trying to move past the last row, not by reaching it. With three rows, two calls
// from the first row reach index 2 with eof_ still false; a third leaves the cursor there and sets
// eof_. A loop that runs until eof() therefore visits the last row too.
void DataTable::next()
{
    checkActive();
    checkBrowseMode();
    if (cur_ + 1 < int(view_.size())) {
        ++cur_;
        bof_ = eof_ = false;
        scrolled();
    } else {
        eof_ = true;
    }
}

// Mirrors next(): bof_ is set when a move before the first row is tried, and the cursor stays
// where it is.
void DataTable::prior()
{
    checkActive();
    checkBrowseMode();
    if (cur_ > 0) {
        --cur_;
        bof_ = eof_ = false;
        scrolled();
    } else {
        bof_ = true;
    }
}

bool DataTable::moveTo(int index)
{
    checkActive();
    if (index < 0 || index >= int(view_.size()))
        return false;
    checkBrowseMode();
    // Posting runs event handlers, which may shrink the view, so the index is tested again before
    // use.
    if (index >= int(view_.size()))
        return false;
    cur_ = index;
    bof_ = eof_ = false;
    scrolled();
    return true;
}

bool DataTable::eof() const { return eof_ || view_.empty(); }
bool DataTable::bof() const { return bof_ || view_.empty(); }

// Returns 0 when there is no current row. Real identifiers start at 1, and rebuildView() reads 0
// as "no row to keep".
int DataTable::recId() const
{
    const Row* r = currentRow();
    return r ? r->recId : 0;
}

// Searches the view, so a row hidden by the filter or the master link is not found even though the
// table holds it.
bool DataTable::gotoRecId(int id)
{
    checkActive();
    for (size_t i = 0; i < view_.size(); ++i)
        if (rows_[view_[i]].recId == id)
            return moveTo(int(i));
    return false;
}

// Moves to the first row in view order whose listed fields all equal the given values, and leaves
// the cursor where it is when none does. For two fields, "Id;Line" needs exactly two values.
bool DataTable::locate(std::string_view fieldNames, const std::vector<Value>& values)
{
    checkActive();
    const auto names = splitNames(fieldNames);
    if (names.empty() || names.size() != values.size())
        throw DataError(format("Locate needs one value per field (%zu fields, %zu values)", names.size(),
                               values.size()));
    std::vector<int> positions;
    std::vector<Value> wanted;
    for (size_t i = 0; i < names.size(); ++i) {
        positions.push_back(fields_.require(names[i]));
        // Converts each wanted value to its field's kind once, before the scan, so the loop
        // compares values of like kind.
        wanted.push_back(values[i].as(valueKindOf(fields_[positions.back()].type)));
    }
    // Posts before the scan, so the comparison sees the row as posted, including changes made by
    // beforePost.
    checkBrowseMode();
    for (size_t v = 0; v < view_.size(); ++v) {
        const Row& row = rows_[view_[v]];
        bool all = true;
        for (size_t i = 0; i < positions.size() && all; ++i)
            all = row.values[size_t(positions[i])] == wanted[i];
        if (all) {
            cur_ = int(v);
            bof_ = eof_ = false;
            scrolled();
            return true;
        }
    }
    return false;
}

// ---- editing

void DataTable::append()
{
    checkActive();
    checkBrowseMode();
    Row row;
    // Identifiers are not handed back when an insert is cancelled, so a number is not reused until
    // the counters are reset.
    row.recId = nextRecId_++;
    row.values.resize(size_t(fieldCount()));
    for (int i = 0; i < fieldCount(); ++i) {
        const FieldDef& f = fields_[i];
        // A new counter starts at 0 and is decreased before use, so the first rows get -1, -2 and
        // so on. These stand in until the server's value arrives in mergeResult(), which also
        // carries it to linked tables.
        if (f.type == FieldType::AutoInc)
            row.values[size_t(i)] = Value(--provisional_[upper(f.name)]);
        else if (!f.defaultValue.empty())
            row.values[size_t(i)] = f.defaultAsValue();
    }
    // A new detail row belongs to the master's current row; an
    // auto-increment detail field keeps its provisional key instead.
    if (master_ && master_->active()) {
        if (const Row* m = master_->currentRow()) {
            for (size_t k = 0; k < link_fields_.detailFields.size(); ++k) {
                const int d = fields_.require(link_fields_.detailFields[k]);
                if (fields_[d].type == FieldType::AutoInc)
                    continue;
                const int mp = master_->fields_.require(link_fields_.masterFields[k]);
                row.values[size_t(d)] = m->values[size_t(mp)].as(valueKindOf(fields_[d].type));
            }
        }
    }
    rows_.push_back(std::move(row));
    // The new row enters the view without a visible() test, so the user can fill it in even if it
    // does not match the filter yet. A later rebuild applies the filter to it.
    view_.push_back(rows_.size() - 1);
    cur_ = int(view_.size()) - 1;
    bof_ = eof_ = false;
    // The state is set before the event because setValue() refuses to write outside edit and
    // insert state, and a handler may want to fill in fields.
    state_ = TableState::Insert;
    if (events.afterInsert)
        events.afterInsert(*this);
    scrolled();
    changed();
}

// Does nothing if an edit or insert is already running, so the first backup survives repeated
// calls.
void DataTable::edit()
{
    checkActive();
    if (state_ != TableState::Browse)
        return;
    const Row* r = currentRow();
    if (!r)
        throw DataError(format("Cannot edit table \"%s\": it has no current row", logicalName_.c_str()));
    // The backup serves twice: cancel() restores it, and post() compares against it and saves it
    // as the fetched values.
    editBackup_ = r->values;
    state_ = TableState::Edit;
}

// Checks the row, logs the change and returns to browse state. A missing required value throws
// before the state changes, so the table stays in edit or insert state with the entered values.
// The table's own view is not rebuilt, so a row that no longer matches the filter stays in sight
// for now.
void DataTable::post()
{
    checkActive();
    if (state_ == TableState::Browse)
        return;
    // The event runs before the required check, so a handler can still supply missing values.
    if (events.beforePost)
        events.beforePost(*this);
    Row* r = currentRow();
    for (int i = 0; i < fieldCount(); ++i)
        if (fields_[i].has(FieldFlag::Required) && r->values[size_t(i)].isNull())
            throw DataError(format("Field \"%s\" must have a value", fields_[i].name.c_str()));
    // A row already marked Inserted matches no branch when edited again: it stays one insert, sent
    // with its latest values. A Modified row keeps its first sequence number. If rows A and B are
    // edited and then A again, A stays before B in the delta.
    if (logChanges_) {
        if (state_ == TableState::Insert) {
            r->status = RowStatus::Inserted;
            r->changeSeq = nextChangeSeq_++;
        } else if (r->status == RowStatus::Unchanged) {
            // Editing a price from 10 to 12 marks the row Modified and saves 10 in original. An
            // edit that touches no logged field leaves the row Unchanged.
            if (!loggedEqual(editBackup_, r->values)) {
                r->status = RowStatus::Modified;
                r->original = editBackup_;
                r->changeSeq = nextChangeSeq_++;
            }
        } else if (r->status == RowStatus::Modified && loggedEqual(r->original, r->values)) {
            // Edited back to what was fetched: nothing left to send.
            r->status = RowStatus::Unchanged;
            r->original.clear();
        }
    }
    editBackup_.clear();
    // Browse state is restored before the event and the details run, so a handler that moves the
    // cursor does not post this row again.
    state_ = TableState::Browse;
    if (events.afterPost)
        events.afterPost(*this);
    // The posted row may carry new link values.
    for (auto* d : details_)
        d->masterMoved();
    changed();
}

void DataTable::cancel()
{
    checkActive();
    if (state_ == TableState::Browse)
        return;
    if (state_ == TableState::Edit) {
        // The restored values are those from the start of this edit, which may include changes
        // posted earlier.
        currentRow()->values = std::move(editBackup_);
        editBackup_.clear();
        state_ = TableState::Browse;
    } else {
        const int at = cur_;
        // An unposted insert is removed altogether, with no entry in deleted_. The cursor then
        // falls back by index: with four other rows, the new one was at 4 and the clamp gives 3.
        rows_.erase(rows_.begin() + long(view_[size_t(cur_)]));
        state_ = TableState::Browse;
        rebuildView(0, at);
    }
    if (events.afterCancel)
        events.afterCancel(*this);
    scrolled();
    changed();
}

void DataTable::remove()
{
    checkActive();
    // A row that was never posted has nothing to delete, so removing it is the same as cancelling
    // it.
    if (state_ == TableState::Insert) {
        cancel();
        return;
    }
    // Unposted edits are undone first, so the row is logged with values that were fetched or
    // posted.
    if (state_ == TableState::Edit) {
        currentRow()->values = std::move(editBackup_);
        editBackup_.clear();
        state_ = TableState::Browse;
    }
    if (!currentRow())
        throw DataError(format("Cannot delete from table \"%s\": it has no current row", logicalName_.c_str()));
    const int at = cur_;
    eraseRow(view_[size_t(cur_)]);
    // The same index is kept: removing index 2 of five rows makes the following row current, and
    // removing the last one makes its predecessor current.
    rebuildView(0, at);
    if (events.afterDelete)
        events.afterDelete(*this);
    scrolled();
    changed();
}

// Takes a row out of rows_ and logs the deletion if the server knows the row. Callers rebuild the
// view afterwards, which lets deleteDetailRows() erase several rows before one rebuild.
void DataTable::eraseRow(size_t index)
{
    // The details go first, while the master row still holds the link values they are matched by.
    // They erase through this method too, so their own cascading details follow.
    for (auto* d : details_)
        if (d->active() && d->link_.cascadeDelete)
            d->deleteDetailRows(rows_[index]);
    Row gone = std::move(rows_[index]);
    rows_.erase(rows_.begin() + long(index));
    // A row inserted since the fetch leaves no trace; others are logged as
    // fetched, whatever edits they had.
    if (!logChanges_ || gone.status == RowStatus::Inserted)
        return;
    if (gone.status == RowStatus::Modified)
        gone.values = std::move(gone.original);
    gone.original.clear();
    gone.status = RowStatus::Unchanged;
    // The deletion takes a new number, so it sorts by when the row was removed and not by an
    // earlier edit.
    gone.changeSeq = nextChangeSeq_++;
    deleted_.push_back(std::move(gone));
}

void DataTable::deleteDetailRows(const Row& masterRow)
{
    // An edit in progress here is dropped and not posted, since its row may be among those about
    // to go.
    if (state_ == TableState::Insert)
        cancel();
    else if (state_ == TableState::Edit) {
        currentRow()->values = std::move(editBackup_);
        editBackup_.clear();
        state_ = TableState::Browse;
    }
    std::vector<Value> keys;
    for (size_t k = 0; k < link_fields_.masterFields.size(); ++k) {
        const int mp = master_->fields_.require(link_fields_.masterFields[k]);
        const int dp = fields_.require(link_fields_.detailFields[k]);
        keys.push_back(masterRow.values[size_t(mp)].as(valueKindOf(fields_[dp].type)));
        // A null link value links to no detail rows, just as in visible(), so nothing is deleted.
        if (keys.back().isNull())
            return;
    }
    bool any = false;
    // Runs over all rows, not the view, so details hidden by a filter are deleted as well. Going
    // backwards keeps the indexes still to visit valid after each erase.
    for (size_t i = rows_.size(); i-- > 0;) {
        bool match = true;
        for (size_t k = 0; k < keys.size() && match; ++k)
            match = rows_[i].values[size_t(fields_.require(link_fields_.detailFields[k]))] == keys[k];
        if (match) {
            eraseRow(i);
            any = true;
        }
    }
    if (any) {
        rebuildView(recId(), cur_);
        scrolled();
        changed();
    }
}

Field DataTable::field(int position)
{
    fields_.at(position);
    return Field(*this, position);
}

// Without a current row the result is an empty Value, while a table that is not open throws.
Value DataTable::value(int position) const
{
    checkActive();
    fields_.at(position);
    const Row* r = currentRow();
    return r ? r->values[size_t(position)] : Value();
}

void DataTable::setValue(int position, const Value& v)
{
    checkActive();
    checkEditing();
    const FieldDef& f = fields_.at(position);
    // The value takes the field's kind and goes straight into the row. The change log does not
    // learn of it until post().
    currentRow()->values[size_t(position)] = v.as(valueKindOf(f.type));
    changed();
}

// ---- change log

bool DataTable::hasPendingChanges() const { return changeCount() > 0; }

// Counts rows, not edits: a row edited three times counts once, and an inserted row that was
// deleted again not at all.
int DataTable::changeCount() const
{
    const auto edited = std::count_if(rows_.begin(), rows_.end(),
                                      [](const Row& r) { return r.status != RowStatus::Unchanged; });
    return int(deleted_.size()) + int(edited);
}

// Returns to the rows as fetched: inserted rows vanish, modified ones get their originals back and
// deleted ones return.
void DataTable::cancelUpdates()
{
    if (!active())
        return;
    if (state_ != TableState::Browse)
        cancel();
    const int keep = recId();
    std::erase_if(rows_, [](const Row& r) { return r.status == RowStatus::Inserted; });
    for (auto& r : rows_) {
        if (r.status == RowStatus::Modified) {
            r.values = std::move(r.original);
            r.original.clear();
            r.status = RowStatus::Unchanged;
        }
    }
    // eraseRow() has already put the fetched values and the Unchanged status into these rows, so
    // they can be moved back as they are.
    for (auto& r : deleted_)
        rows_.push_back(std::move(r));
    deleted_.clear();
    // Identifiers follow the fetch order, so this is the order of the fetch.
    std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.recId < b.recId; });
    rebuildView(keep, cur_);
    scrolled();
    changed();
}

// Compares logged fields only, so an edit to any other field does not count as a change to send.
// Both vectors need one value per field.
bool DataTable::loggedEqual(const std::vector<Value>& a, const std::vector<Value>& b) const
{
    for (int i = 0; i < fieldCount(); ++i)
        if (fields_[i].logged() && !(a[size_t(i)] == b[size_t(i)]))
            return false;
    return true;
}

// ---- master-detail

void DataTable::setMaster(DataTable* master, std::string masterFields, std::string detailFields, LinkOptions options)
{
    Link fields;
    if (master) {
        // Walks up from the new master. If B already has A as its master, giving A the master B
        // would make visits to the details run in a circle, so it is refused.
        for (const DataTable* t = master; t; t = t->master_)
            if (t == this)
                throw DataError("A table cannot be its own master");
        fields.masterFields = splitNames(masterFields);
        fields.detailFields = splitNames(detailFields);
        if (fields.masterFields.empty() || fields.masterFields.size() != fields.detailFields.size())
            throw DataError("Master and detail fields must pair up");
    }
    // All checks are done by now, so a refused call leaves the old link untouched. A null master
    // just removes it.
    if (master_)
        std::erase(master_->details_, this);
    master_ = master;
    link_fields_ = std::move(fields);
    link_ = options;
    if (master_)
        master_->details_.push_back(this);
    if (active()) {
        checkBrowseMode();
        rebuildView(recId(), cur_);
        scrolled();
        changed();
    }
}

// Called when the master's current row or its link values may have changed. An unfinished detail
// edit is posted, the view is built for the new master row and the cursor goes to the first
// detail. scrolled() then takes the same step one level down.
void DataTable::masterMoved()
{
    if (!active())
        return;
    checkBrowseMode();
    rebuildView(0, 0);
    scrolled();
    changed();
}

// Without an adapter the rows at hand are merely matched against the master again.
void DataTable::refetch()
{
    if (adapter_)
        adapter_->fill({this});
    else
        masterMoved();
}

// Finishes an opening or a fill. Details loaded in the same fill are skipped, since their rows are
// already fresh. Of the others, closed ones open if they cascade, and open ones are fetched again
// if the link asks for it and the fill was not local.
void DataTable::afterFill(const std::vector<DataTable*>* filledTogether, bool local)
{
    if (events.afterOpen)
        events.afterOpen(*this);
    for (auto* d : details_) {
        if (filledTogether && std::find(filledTogether->begin(), filledTogether->end(), d) != filledTogether->end())
            continue;
        if (!d->active()) {
            if (d->link_.cascadeOpenClose)
                local ? d->openLocal() : d->open();
        } else if (!local && d->link_.autoFetch) {
            d->refetch();
        }
    }
    scrolled(); // the details follow the master's first row
    changed();
}

// Carries a replaced key to the tables linked by that field, in both directions. If a master's Id
// changes from -1 to 42, detail rows whose linked field holds -1 get 42. A link whose detail field
// is the changed key updates the master's rows instead.
void DataTable::propagateKey(const std::string& field, const Value& from, const Value& to)
{
    for (auto* d : details_)
        for (size_t k = 0; k < d->link_fields_.masterFields.size(); ++k)
            if (sameName(d->link_fields_.masterFields[k], field))
                d->replaceLinked(d->link_fields_.detailFields[k], from, to);
    if (master_)
        for (size_t k = 0; k < link_fields_.detailFields.size(); ++k)
            if (sameName(link_fields_.detailFields[k], field))
                master_->replaceLinked(link_fields_.masterFields[k], from, to);
}

void DataTable::replaceLinked(const std::string& field, const Value& from, const Value& to)
{
    const int p = fields_.indexOf(field);
    if (p < 0 || !active())
        return;
    const ValueKind kind = valueKindOf(fields_[p].type);
    // The two sides of a link may have different types, so both values are converted to this
    // field's kind before comparing and storing.
    const Value a = from.as(kind);
    const Value b = to.as(kind);
    // Row statuses stay as they are, so replacing a key is not logged as an edit.
    for (auto& r : rows_)
        if (r.values[size_t(p)] == a)
            r.values[size_t(p)] = b;
    rebuildView(recId(), cur_);
    changed();
}

// ---- rules

void DataTable::setBusinessRulesId(std::string id)
{
    // The new rules are created before the old ones are released, so an exception from the
    // registry leaves the table with its old rules and id. An empty id removes the rules.
    std::unique_ptr<TableRules> rules;
    if (!id.empty())
        rules = tableRulesRegistry().create(id, *this);
    rules_ = std::move(rules);
    rulesId_ = std::move(id);
}

// ---- controls

void DataTable::enableControls()
{
    // Disabling nests. After two disables the first call here goes from 2 to 1 and returns; the
    // second reaches 0 and raises one dataChanged for everything held back. A surplus call at 0
    // does nothing.
    if (controlsDisabled_ == 0 || --controlsDisabled_ > 0 || !heldBack_)
        return;
    heldBack_ = false;
    if (events.dataChanged)
        events.dataChanged(*this);
}

// Disabled controls hold back this table's event, but the details are still moved, so their views
// match the master's current row.
void DataTable::scrolled()
{
    if (controlsDisabled_ > 0)
        heldBack_ = true;
    else if (events.afterScroll)
        events.afterScroll(*this);
    for (auto* d : details_)
        d->masterMoved();
}

void DataTable::changed()
{
    if (controlsDisabled_ > 0)
        heldBack_ = true;
    else if (events.dataChanged)
        events.dataChanged(*this);
}

// ---- helpers

void DataTable::checkActive() const
{
    if (!active())
        throw DataError(format("Table \"%s\" is not open", logicalName_.c_str()));
}

void DataTable::checkEditing() const
{
    if (state_ != TableState::Edit && state_ != TableState::Insert)
        throw DataError(format("Table \"%s\" is not in edit or insert state", logicalName_.c_str()));
}

// Finishes an open edit by posting, not by cancelling. An exception from post() passes through and
// so stops the move or filter change that asked for browse state.
void DataTable::checkBrowseMode()
{
    if (state_ == TableState::Edit || state_ == TableState::Insert)
        post();
}

// The pointer leads into rows_ and must not be kept across a call that adds, removes or reloads
// rows. It is null when no row is current.
DataTable::Row* DataTable::currentRow()
{
    return cur_ >= 0 && size_t(cur_) < view_.size() ? &rows_[view_[size_t(cur_)]] : nullptr;
}

const DataTable::Row* DataTable::currentRow() const
{
    return cur_ >= 0 && size_t(cur_) < view_.size() ? &rows_[view_[size_t(cur_)]] : nullptr;
}

// Returns an index into rows_, not into the view, so hidden rows are found too.
int DataTable::rowIndexOf(int id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].recId == id)
            return int(i);
    return -1;
}

// Each term has to hold, and a term holds if any of its values equals the field. A term with no
// values matches no row.
bool DataTable::matches(const Row& row, const std::vector<WhereTerm>& terms) const
{
    for (const auto& t : terms) {
        const int p = fields_.require(t.field);
        const ValueKind kind = valueKindOf(fields_[p].type);
        const Value& v = row.values[size_t(p)];
        if (std::none_of(t.values.begin(), t.values.end(), [&](const Value& w) { return w.as(kind) == v; }))
            return false;
    }
    return true;
}

// Combines the master link with the filter. An open master without a current row hides all
// details, and so does a null link value; while the master is closed, the link is ignored.
bool DataTable::visible(const Row& row) const
{
    if (master_ && master_->active()) {
        const Row* m = master_->currentRow();
        if (!m)
            return false;
        for (size_t k = 0; k < link_fields_.masterFields.size(); ++k) {
            const Value& mv = m->values[size_t(master_->fields_.require(link_fields_.masterFields[k]))];
            const int dp = fields_.require(link_fields_.detailFields[k]);
            if (mv.isNull() || !(row.values[size_t(dp)] == mv.as(valueKindOf(fields_[dp].type))))
                return false;
        }
    }
    return filter_.empty() || matches(row, filter_.terms());
}

// Derives view_ from rows_ and places the cursor. The row with keepRecId wins if it is still
// visible; otherwise fallbackIndex is clamped into the new view, so 4 becomes 3 when four rows are
// left. An empty view leaves cur_ at -1 with both end flags set. The method raises no events,
// which is left to the callers.
void DataTable::rebuildView(int keepRecId, int fallbackIndex)
{
    view_.clear();
    cur_ = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (!visible(rows_[i]))
            continue;
        if (keepRecId != 0 && rows_[i].recId == keepRecId)
            cur_ = int(view_.size());
        view_.push_back(i);
    }
    if (cur_ < 0 && !view_.empty())
        cur_ = std::clamp(fallbackIndex, 0, int(view_.size()) - 1);
    eof_ = view_.empty();
    bof_ = cur_ <= 0;
}

// Names a row in messages about refused changes, for instance "Id=5, Line=2".
std::string DataTable::keyText(const std::vector<Value>& values) const
{
    std::string text;
    for (int i = 0; i < fieldCount(); ++i) {
        if (!fields_[i].has(FieldFlag::Key))
            continue;
        if (!text.empty())
            text += ", ";
        const Value& v = values[size_t(i)];
        text += fields_[i].name + "=" + (v.isNull() ? std::string("null") : v.toString());
    }
    return text;
}

// ---- streaming

RequestInfo DataTable::requestInfo() const
{
    RequestInfo q;
    q.tableName = logicalName_;
    q.params = params_;
    q.where = where_.terms();
    q.maxRows = maxRecords_;
    // The schema is requested while the table has no fields, the same case in which loadRows()
    // takes its fields from the packet.
    q.includeSchema = fields_.empty();
    if (master_) {
        for (size_t k = 0; k < link_fields_.masterFields.size(); ++k) {
            WhereTerm t{link_fields_.detailFields[k], {}};
            if (master_->active()) {
                const int mp = master_->fields_.require(link_fields_.masterFields[k]);
                // Collects the link values of all master rows, not just the current one, with
                // nulls and duplicates left out. One fetch then covers every master row, and
                // visible() picks the details of the current one. Masters 1, 2 and 2 give the list
                // 1, 2.
                for (const auto& r : master_->rows_) {
                    const Value& v = r.values[size_t(mp)];
                    if (!v.isNull() && std::find(t.values.begin(), t.values.end(), v) == t.values.end())
                        t.values.push_back(v);
                }
            }
            q.where.push_back(std::move(t));
        }
    }
    return q;
}

// Replaces the contents with a packet's rows. They are built in a local vector first, so a row of
// the wrong length throws while the present rows are still in place.
void DataTable::loadRows(const TablePacket& packet)
{
    if (fields_.empty())
        for (const auto& f : packet.fields)
            fields_.add(f);
    // Maps each table field to its packet column by name, so the packet may order its columns
    // differently. A field it lacks keeps -1 and its values stay empty.
    std::vector<int> from(size_t(fieldCount()), -1);
    for (int i = 0; i < fieldCount(); ++i)
        for (size_t j = 0; j < packet.fields.size(); ++j)
            if (sameName(fields_[i].name, packet.fields[j].name))
                from[size_t(i)] = int(j);

    std::vector<Row> rows;
    rows.reserve(packet.rows.size());
    for (const auto& values : packet.rows) {
        if (values.size() != packet.fields.size())
            throw DataError(format("A row of table \"%s\" has %zu values for %zu fields", packet.tableName.c_str(),
                                   values.size(), packet.fields.size()));
        Row r;
        // Identifiers run from 1 in the order of the packet. cancelUpdates() and mergeResult()
        // rely on this to put returned rows in their old places.
        r.recId = int(rows.size()) + 1;
        r.values.resize(size_t(fieldCount()));
        for (int i = 0; i < fieldCount(); ++i)
            if (from[size_t(i)] >= 0)
                r.values[size_t(i)] = values[size_t(from[size_t(i)])].as(valueKindOf(fields_[i].type));
        rows.push_back(std::move(r));
    }

    rows_ = std::move(rows);
    deleted_.clear();
    editBackup_.clear();
    resetCounters();
    // Comes after resetCounters(), which sets 1. With three rows loaded, the next appended row
    // gets 4.
    nextRecId_ = int(rows_.size()) + 1;
    state_ = TableState::Browse;
    rebuildView(0, 0);
}

void DataTable::loadPacket(const TablePacket& packet)
{
    loadRows(packet);
    afterFill(nullptr, false);
}

// Writes all rows, including those hidden by the filter or the master link, but only the streamed
// fields. Without the schema, a field is reduced to its name and type, which still lets loadRows()
// match columns.
TablePacket DataTable::toPacket(bool includeSchema) const
{
    TablePacket p;
    p.tableName = logicalName_;
    p.schemaIncluded = includeSchema;
    std::vector<size_t> streamed;
    for (int i = 0; i < fieldCount(); ++i) {
        if (!fields_[i].streamed())
            continue;
        streamed.push_back(size_t(i));
        p.fields.push_back(fields_[i]);
        if (!includeSchema)
            p.fields.back() = FieldDef{.name = fields_[i].name, .type = fields_[i].type};
    }
    for (const auto& r : rows_) {
        std::vector<Value> values;
        for (size_t i : streamed)
            values.push_back(r.values[i]);
        p.rows.push_back(std::move(values));
    }
    return p;
}

// Lists the logged changes in the order they were made. An insert has nulls as old values, a
// delete has nulls as new ones and an update has both sides.
DeltaTable DataTable::delta() const
{
    DeltaTable d;
    d.tableName = logicalName_;
    std::vector<size_t> streamed;
    for (int i = 0; i < fieldCount(); ++i) {
        if (fields_[i].streamed()) {
            streamed.push_back(size_t(i));
            d.fields.push_back(fields_[i]);
        }
    }
    const std::vector<Value> nulls(streamed.size());
    auto pick = [&](const std::vector<Value>& values) {
        std::vector<Value> out;
        // An unlogged field gets a null instead of being left out, so each value list lines up
        // with d.fields.
        for (size_t i : streamed)
            out.push_back(fields_[int(i)].logged() ? values[i] : Value());
        return out;
    };

    std::vector<std::pair<uint64_t, DeltaChange>> changes;
    for (const auto& r : rows_) {
        if (r.status == RowStatus::Inserted)
            changes.push_back({r.changeSeq, {r.recId, ChangeStatus::Insert, nulls, pick(r.values)}});
        else if (r.status == RowStatus::Modified)
            changes.push_back({r.changeSeq, {r.recId, ChangeStatus::Update, pick(r.original), pick(r.values)}});
    }
    for (const auto& r : deleted_)
        changes.push_back({r.changeSeq, {r.recId, ChangeStatus::Delete, pick(r.values), nulls}});
    // Rows and deletions were collected separately; the sequence numbers bring them into one
    // order.
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& c : changes)
        d.changes.push_back(std::move(c.second));
    return d;
}

// Applies the server's answers to the changes that were sent. An accepted change loses its mark, a
// refused one stays pending and is reported in refused. Without an answer for the table, each
// change still found here is reported as unanswered.
void DataTable::mergeResult(const DeltaTable& sent, const TableResult* answer, std::vector<RefusedChange>& refused)
{
    if (!active())
        return;
    checkBrowseMode();
    std::map<int, const RowResult*> answers;
    if (answer)
        for (const auto& r : answer->rows)
            answers.emplace(r.recId, &r);

    struct KeyChange {
        std::string field;
        Value from;
        Value to;
    };
    std::vector<KeyChange> keyChanges;
    const std::string unanswered = "The server did not answer this change.";
    const int keep = recId();
    for (const auto& c : sent.changes) {
        const auto it = answers.find(c.recId);
        // A refusal that carries values brings the row as the server has it now. The local change
        // is then given up in favour of those values and does not stay pending.
        const bool stored = it != answers.end() && !it->second->applied && !it->second->values.empty();
        if (c.status == ChangeStatus::Delete) {
            const auto gone = std::find_if(deleted_.begin(), deleted_.end(),
                                           [&](const Row& r) { return r.recId == c.recId; });
            if (gone == deleted_.end())
                continue;
            if (stored) {
                // The key text is taken before the row is moved out of deleted_, as the move
                // empties its values.
                refused.push_back({logicalName_, c.recId, keyText(gone->values), it->second->message, true});
                Row row = std::move(*gone);
                deleted_.erase(gone);
                // Back where it was fetched.
                if (takeStored(row, *it->second)) {
                    // Inserts before the first row with a higher identifier: row 3 goes between 2
                    // and 4.
                    const auto at = std::find_if(rows_.begin(), rows_.end(),
                                                 [&](const Row& r) { return r.recId > row.recId; });
                    rows_.insert(at, std::move(row));
                }
            } else if (it == answers.end() || !it->second->applied) {
                refused.push_back({logicalName_, c.recId, keyText(gone->values),
                                   it == answers.end() ? unanswered : it->second->message});
            } else {
                deleted_.erase(gone);
            }
            continue;
        }
        const int index = rowIndexOf(c.recId);
        if (index < 0)
            continue;
        Row& row = rows_[size_t(index)];
        if (stored) {
            refused.push_back({logicalName_, c.recId, keyText(row.values), it->second->message, true});
            // Gone on the server: it goes here too, unlogged, and its
            // details stay for the server to keep or drop.
            if (!takeStored(row, *it->second))
                rows_.erase(rows_.begin() + index);
            continue;
        }
        if (it == answers.end() || !it->second->applied) {
            refused.push_back({logicalName_, c.recId, keyText(row.values),
                               it == answers.end() ? unanswered : it->second->message});
            continue;
        }
        // The server's values go into logged fields only.
        for (const auto& [name, value] : it->second->values) {
            const int p = fields_.indexOf(name);
            if (p < 0 || !fields_[p].logged())
                continue;
            const Value v = value.as(valueKindOf(fields_[p].type));
            // Noted before the value is overwritten, because the linked tables still hold the old
            // key and are searched for it.
            if (fields_[p].type == FieldType::AutoInc && !(row.values[size_t(p)] == v))
                keyChanges.push_back({fields_[p].name, row.values[size_t(p)], v});
            row.values[size_t(p)] = v;
        }
        row.status = RowStatus::Unchanged;
        row.original.clear();
    }
    for (const auto& k : keyChanges)
        propagateKey(k.field, k.from, k.to);
    rebuildView(keep, cur_);
    changed();
}

// Overwrites a row with the values the server holds and clears its change mark. A null in a key
// field means that the server no longer has the row; the result is then false and the caller
// leaves the row out. Keys are checked in a pass of their own, so a false result leaves the row
// unaltered.
bool DataTable::takeStored(Row& row, const RowResult& answer) const
{
    for (const auto& [name, value] : answer.values) {
        const int p = fields_.indexOf(name);
        if (p >= 0 && fields_[p].has(FieldFlag::Key) && value.isNull())
            return false;
    }
    // Display fields too: the row is shown as the server has it.
    for (const auto& [name, value] : answer.values) {
        const int p = fields_.indexOf(name);
        if (p >= 0 && fields_[p].streamed())
            row.values[size_t(p)] = value.as(valueKindOf(fields_[p].type));
    }
    row.status = RowStatus::Unchanged;
    row.original.clear();
    return true;
}

} // namespace data
