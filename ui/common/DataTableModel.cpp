/*
 * Mirrors a table that exposes one record at a time into a row-by-column Qt model and writes edits
 * back through the table's cursor. A change event goes from the handlers set in Attach to
 * OnTableChanged, where ReadRows builds a fresh copy and Apply turns the difference from the old
 * copy into the smallest model signals it can. Edits take the other way: setData moves the cursor,
 * edits and posts, and the views see the result when the table reports it. reading_ mutes the
 * events that the model's own walk causes, and editing_ keeps setData from being entered again.
 */
#include "DataTableModel.h"

#include "util/WireText.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <exception>

namespace {

// Day 0 of the tables' date-times.
QDate DayZero()
{
    return QDate(1899, 12, 30);
}

constexpr qint64 MsPerDay = 86400000;

} // namespace

// What the table's handlers reach: the model while it listens, else nothing.
struct TDataTableModel::Hooks {
    // Both handlers hold this object through a shared_ptr, so it lives as long as they stay in the
    // table. Clearing this one pointer silences both of them, even after the model is gone.
    TDataTableModel* model = nullptr;
};

TDataTableModel::TDataTableModel(QObject* parent) : QAbstractTableModel(parent) {}

TDataTableModel::~TDataTableModel()
{
    // Detach does not touch table_, so it does not matter here whether the table still exists.
    Detach();
}

void TDataTableModel::SetTable(data::DataTable* table)
{
    // Binding the same table again must not pass through Detach and Attach, which would put
    // another pair of handlers in front of the ones already there.
    if (table == table_) {
        Refresh();
        return;
    }
    beginResetModel();
    // The old table's handlers are silenced before table_ changes, so a late event from it can't
    // make the model read the new one.
    Detach();
    table_ = table;
    rows_.clear();
    fields_.clear();
    // Captions and read-only marks go by column number, so they mean nothing for another table's
    // fields.
    captions_.clear();
    readOnlyColumns_.clear();
    if (table_) {
        ReadFields();
        bool complete = true;
        // The first read comes before Attach: events set off by this walk reach no handler of this
        // binding while the reset is still open.
        rows_ = ReadRows(complete);
        Attach();
    }
    endResetModel();
}

void TDataTableModel::Attach()
{
    // A new object for each binding: handlers left in an earlier table keep their own, whose model
    // pointer stays null.
    hooks_ = std::make_shared<Hooks>();
    hooks_->model = this;
    // Whoever handled the events before keeps getting them, first.
    auto changed = table_->events.dataChanged;
    table_->events.dataChanged = [hooks = hooks_, changed](data::DataTable& table) {
        if (changed)
            changed(table);
        if (hooks->model)
            hooks->model->OnTableChanged();
    };
    auto scrolled = table_->events.afterScroll;
    table_->events.afterScroll = [hooks = hooks_, scrolled](data::DataTable& table) {
        if (scrolled)
            scrolled(table);
        if (hooks->model)
            hooks->model->OnTableScrolled();
    };
}

void TDataTableModel::Detach()
{
    // The handlers stay with the table and only pass events on from now.
    if (hooks_)
        hooks_->model = nullptr;
    hooks_.reset();
}

void TDataTableModel::ReadFields()
{
    // The definitions are copied, so that Apply can later compare them with the table's and notice
    // a changed structure.
    fields_.clear();
    if (table_)
        fields_ = table_->fields().defs();
}

int TDataTableModel::ColumnOf(std::string_view fieldName) const
{
    // Names are compared by data::sameName, and the first match wins. A linear search is enough
    // for a table's few fields.
    for (size_t i = 0; i < fields_.size(); ++i)
        if (data::sameName(fields_[i].name, fieldName))
            return int(i);
    return -1;
}

const data::FieldDef* TDataTableModel::FieldOf(int column) const
{
    return column >= 0 && size_t(column) < fields_.size() ? &fields_[size_t(column)] : nullptr;
}

bool TDataTableModel::IsHiddenColumn(int column) const
{
    const data::FieldDef* f = FieldOf(column);
    return f && f->has(data::FieldFlag::Hidden);
}

void TDataTableModel::SetColumnCaption(int column, const QString& caption)
{
    // The caption is stored even for a column that does not exist yet and shows once the fields
    // are there; the signal goes out only for a column the views know.
    captions_.insert(column, caption);
    if (column >= 0 && column < columnCount())
        emit headerDataChanged(Qt::Horizontal, column, column);
}

void TDataTableModel::SetColumnReadOnly(int column, bool readOnly)
{
    readOnlyColumns_.insert(column, readOnly);
}

int TDataTableModel::RecIdOfRow(int row) const
{
    // 0 stands for "no record", which is why RowOfRecId refuses to look it up.
    return row >= 0 && size_t(row) < rows_.size() ? rows_[size_t(row)].recId : 0;
}

int TDataTableModel::RowOfRecId(int recId) const
{
    if (recId == 0)
        return -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].recId == recId)
            return int(i);
    return -1;
}

int TDataTableModel::CurrentRow() const
{
    if (!table_ || !table_->active())
        return -1;
    // The row is found by identifier in the model's copy, not by the table's own record number, so
    // it fits what the views show.
    return RowOfRecId(table_->recId());
}

bool TDataTableModel::MoveToRow(int row)
{
    // The row is checked against the table's count, not the copy's, because the cursor moves in
    // the table.
    if (!table_ || !table_->active() || row < 0 || row >= table_->recordCount())
        return false;
    if (table_->recNo() == row)
        return true;
    return table_->moveTo(row);
}

data::Value TDataTableModel::RowValue(int row, int column) const
{
    if (row < 0 || size_t(row) >= rows_.size() || column < 0 || size_t(column) >= rows_[size_t(row)].values.size())
        return {};
    return rows_[size_t(row)].values[size_t(column)];
}

bool TDataTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Either the whole range lies within the copy or nothing is deleted: with 5 rows, row 3 and
    // count 3 are refused because 3 + 3 > 5.
    if (parent.isValid() || !table_ || !table_->active() || row < 0 || count <= 0 ||
        size_t(row) + size_t(count) > rows_.size())
        return false;
    // The rows' identities first: the model follows each delete.
    std::vector<int> recIds;
    for (int r = row + count - 1; r >= row; --r)
        recIds.push_back(rows_[size_t(r)].recId);
    // True as soon as one row was deleted, even if others had already left the table.
    bool removed = false;
    for (int recId : recIds) {
        if (table_->gotoRecId(recId)) {
            table_->remove();
            removed = true;
        }
    }
    return removed;
}

void TDataTableModel::Refresh()
{
    OnTableChanged();
}

void TDataTableModel::OnTableChanged()
{
    // Events raised while ReadRows walks the table come from its own moves; following them would
    // start another walk inside the first.
    if (reading_)
        return;
    bool complete = true;
    std::vector<Row> rows = ReadRows(complete);
    Apply(std::move(rows));
    emit TableChanged();
}

void TDataTableModel::OnTableScrolled()
{
    if (reading_)
        return;
    emit CurrentChanged();
}

std::vector<TDataTableModel::Row> TDataTableModel::ReadRows(bool& complete)
{
    complete = true;
    std::vector<Row> rows;
    if (!table_ || !table_->active())
        return rows;
    const int fieldCount = table_->fieldCount();
    auto readCurrent = [&] {
        Row row;
        row.recId = table_->recId();
        row.values.reserve(size_t(fieldCount));
        for (int i = 0; i < fieldCount; ++i)
            row.values.push_back(table_->value(i));
        return row;
    };

    // Outside browse state the result starts from the rows held so far, and at most one of them is
    // read anew.
    if (table_->state() != data::TableState::Browse) {
        // Moving now would post the row being edited: read that row only.
        rows = rows_;
        // With 5 rows held, a count of 6 and current row 5 mean a new last row, which is appended.
        // An equal count means an existing row is being edited, and only that one is replaced. Any
        // other count can't be matched to the copy, so the old rows are returned and complete is
        // set to false.
        const int count = table_->recordCount();
        const int current = table_->recNo();
        if (current < 0)
            return rows;
        if (size_t(count) == rows.size() + 1 && current == count - 1)
            rows.push_back(readCurrent());
        else if (size_t(count) == rows.size())
            rows[size_t(current)] = readCurrent();
        else
            complete = false;
        return rows;
    }

    reading_ = true;
    table_->disableControls();
    // Remembered by identifier, not by position; 0 means there was no current record to go back
    // to.
    const int keep = table_->recId();
    try {
        for (int i = 0; i < table_->recordCount(); ++i) {
            table_->moveTo(i);
            rows.push_back(readCurrent());
        }
        if (keep != 0)
            table_->gotoRecId(keep);
    } catch (...) {
        // The controls are enabled again before the error passes on, and reading_ is cleared after
        // that, in the same order as on the normal way out.
        table_->enableControls();
        reading_ = false;
        throw;
    }
    // Still marked as reading: the data change this reports is the walk's own.
    table_->enableControls();
    reading_ = false;
    return rows;
}

void TDataTableModel::Apply(std::vector<Row> rows)
{
    // Other field definitions mean other columns, and row signals can't tell the views about
    // those, so the whole model is reset.
    const bool fieldsChanged = !table_ || table_->fields().defs() != fields_;
    if (fieldsChanged) {
        beginResetModel();
        ReadFields();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    const int lastColumn = columnCount() - 1;
    // Compares row by row at equal positions, so it may run only once the first count rows of both
    // lists have the same identifiers. A changed row is reported over its full width.
    auto updateValues = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (rows_[i].values != rows[i].values) {
                rows_[i].values = rows[i].values;
                emit dataChanged(index(int(i), 0), index(int(i), lastColumn));
            }
        }
    };

    auto sameIds = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            if (rows_[i].recId != rows[i].recId)
                return false;
        return true;
    };

    // The common case: the same rows as before, perhaps with new ones at the end. Held 7, 8 and
    // read 7, 8, 9 update the first two and insert row 2; a new row in the middle fails sameIds
    // and ends in the reset below.
    if (rows.size() >= rows_.size() && sameIds(rows_.size())) {
        updateValues(rows_.size());
        if (rows.size() > rows_.size()) {
            beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
            rows_.insert(rows_.end(), rows.begin() + long(rows_.size()), rows.end());
            endInsertRows();
        }
        return;
    }

    // Rows gone, the others in the same order: remove them, so that views
    // keep their selection of the rest. Each run of neighbours goes in one
    // step: a grouped grid sorts all its rows again after every step, and a
    // closed table of thousands of rows took minutes one row at a time.
    std::vector<size_t> gone;
    // Both lists are walked together. Held 1, 2, 3, 4, 5 and read 1, 4, 5: 1 matches, 2 and 3 go
    // to gone, 4 and 5 match, and j ends at 3, the size of the new list, so nothing was added or
    // reordered.
    size_t j = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (j < rows.size() && rows_[i].recId == rows[j].recId)
            ++j;
        else
            gone.push_back(i);
    }
    if (j == rows.size()) {
        // Runs are taken from the end, so the positions still waiting in gone stay right after
        // each erase. For gone = 1, 2 the run is first = 1, last = 2, removed in one step.
        for (size_t k = gone.size(); k > 0;) {
            const size_t last = gone[--k];
            size_t first = last;
            while (k > 0 && gone[k - 1] == first - 1)
                first = gone[--k];
            beginRemoveRows({}, int(first), int(last));
            rows_.erase(rows_.begin() + long(first), rows_.begin() + long(last) + 1);
            endRemoveRows();
        }
        // Only now do both lists line up position by position, as updateValues needs.
        updateValues(rows_.size());
        return;
    }

    // Rows were reordered or put between others: there is no cheap way to describe that, so the
    // views start afresh and lose selection and focus.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int TDataTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int TDataTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(fields_.size());
}

QVariant TDataTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()) || index.column() >= int(fields_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    // Answered before the column is looked at, so the identifier can be asked for through any cell
    // of the row.
    if (role == RecIdRole)
        return row.recId;
    const data::FieldDef& field = fields_[size_t(index.column())];
    // A row may hold fewer values than there are fields; the missing ones count as null.
    const data::Value value =
        size_t(index.column()) < row.values.size() ? row.values[size_t(index.column())] : data::Value();
    const bool boolean = field.type == data::FieldType::Boolean;
    switch (role) {
    case Qt::CheckStateRole:
        if (boolean)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DisplayRole:
        // No text beside the check box, which already shows the value; EditRole still gives it,
        // for sorting or comparing.
        if (boolean)
            return {};
        return ToVariant(value, field.type);
    case Qt::EditRole:
        return ToVariant(value, field.type);
    case Qt::ToolTipRole:
        if (field.type == data::FieldType::String)
            return ToVariant(value, field.type);
        return {};
    default:
        return {};
    }
}

QVariant TDataTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(fields_.size()))
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        // A caption that was set wins over the field's label, even when it is empty.
        if (captions_.contains(section))
            return captions_.value(section);
        return fromWire(fields_[size_t(section)].label());
    }
    if (role == FieldNameRole)
        return fromWire(fields_[size_t(section)].name);
    return {};
}

Qt::ItemFlags TDataTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const data::FieldDef* field = FieldOf(index.column());
    // A column without a mark gives false, so only columns marked through SetColumnReadOnly are
    // closed here.
    if (!field || readOnly_ || field->has(data::FieldFlag::ReadOnly) || readOnlyColumns_.value(index.column()))
        return flags;
    // A Boolean is checkable but not editable: a click toggles it, and no text editor opens over
    // the box.
    if (field->type == data::FieldType::Boolean)
        return flags | Qt::ItemIsUserCheckable;
    return flags | Qt::ItemIsEditable;
}

bool TDataTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // editing_ is set while an edit of this model is running; a second one, started by a view
    // reacting to the first, is turned away.
    if (!table_ || !index.isValid() || editing_)
        return false;
    const Qt::ItemFlags f = flags(index);
    const data::FieldDef* field = FieldOf(index.column());
    const bool boolean = field && field->type == data::FieldType::Boolean;
    // Each kind of column takes one role only: Booleans the check state, all others the edit
    // value. Any other combination is refused before the table is touched.
    if (boolean ? (role != Qt::CheckStateRole || !(f & Qt::ItemIsUserCheckable))
                : (role != Qt::EditRole || !(f & Qt::ItemIsEditable)))
        return false;
    // field can't be null here: without a field, flags gives no ItemIsEditable, and the test above
    // has returned. Only Qt::Checked counts as true; a partly checked state becomes false.
    const data::Value newValue = boolean ? data::Value(value.toInt() == Qt::Checked) : FromVariant(value, field->type);
    editing_ = true;
    try {
        // The cursor has to be on the row before edit(), because the table edits its current
        // record.
        if (!MoveToRow(index.row())) {
            editing_ = false;
            return false;
        }
        table_->edit();
        table_->setValue(index.column(), newValue);
        if (postOnEdit_)
            table_->post();
    } catch (const std::exception& e) {
        // An edited row goes back to what it was; a new row stays for its
        // owner to finish or cancel.
        try {
            if (table_->state() == data::TableState::Edit)
                table_->cancel();
        } catch (...) {
        }
        editing_ = false;
        // Reading again brings back the values the table really holds, in place of whatever was
        // shown during the failed edit. It runs before EditFailed, so a handler that opens a
        // message finds the rows settled.
        Refresh();
        emit EditFailed(QString::fromLocal8Bit(e.what()));
        return false;
    }
    editing_ = false;
    return true;
}

QString TDataTableModel::ToText(const data::Value& value)
{
    if (value.isNull())
        return {};
    // Goes by the kind of the value itself, as no field is known here; ToVariant goes by the
    // field's type instead.
    switch (value.kind()) {
    case data::ValueKind::String:
        return fromWire(value.toString());
    case data::ValueKind::DateTime:
        // Short form in the user's locale, after the change to local time. Blobs below give no
        // text.
        return QLocale().toString(ToDateTime(value.toDateTime()), QLocale::ShortFormat);
    case data::ValueKind::Blob:
        return {};
    default:
        return QString::fromStdString(value.toString());
    }
}

QVariant TDataTableModel::ToVariant(const data::Value& value, data::FieldType type)
{
    if (value.isNull())
        return {};
    // The variant's type decides which editor a view opens and how values sort, so numbers and
    // date-times stay what they are and don't become text.
    switch (type) {
    case data::FieldType::String:
        return fromWire(value.toString());
    case data::FieldType::Integer:
    case data::FieldType::AutoInc:
        return value.toInt32();
    case data::FieldType::LargeInt:
        return qlonglong(value.toInt64());
    case data::FieldType::Boolean:
        return value.toBool();
    case data::FieldType::DateTime:
        return ToDateTime(value.toDateTime());
    case data::FieldType::Float:
        return value.toDouble();
    case data::FieldType::Guid:
        return QString::fromStdString(value.toGuid());
    case data::FieldType::Blob: {
        const std::vector<uint8_t> bytes = value.toBlob();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    }
    return {};
}

data::Value TDataTableModel::FromVariant(const QVariant& value, data::FieldType type)
{
    // An empty variant becomes a null value, the counterpart of ToVariant, so null survives a
    // round trip.
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case data::FieldType::String:
        return data::Value(toWire(value.toString()));
    case data::FieldType::Integer:
    case data::FieldType::AutoInc:
        return data::Value(int32_t(value.toInt()));
    case data::FieldType::LargeInt:
        return data::Value(int64_t(value.toLongLong()));
    case data::FieldType::Boolean:
        return data::Value(value.toBool());
    case data::FieldType::DateTime:
        return data::Value::dateTime(FromDateTime(value.toDateTime()));
    case data::FieldType::Float:
        return data::Value(value.toDouble());
    case data::FieldType::Guid:
        return data::Value::guid(value.toString().toStdString());
    case data::FieldType::Blob: {
        const QByteArray bytes = value.toByteArray();
        return data::Value::blob(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    }
    return {};
}

// The server's day counts are in UTC; the user sees local time, as in the
// product list.
QDateTime TDataTableModel::ToDateTime(double days)
{
    // Date and time of day apart, so that no daylight-saving shift creeps in.
    const double whole = std::floor(days);
    QDate date = DayZero().addDays(qint64(whole));
    // Rounding can reach a full day: a fraction of 0.999999999 gives 86399999.9 and rounds to
    // 86400000, which is no valid QTime. It becomes midnight of the next day.
    qint64 ms = std::llround((days - whole) * double(MsPerDay));
    if (ms >= MsPerDay) {
        date = date.addDays(1);
        ms -= MsPerDay;
    }
    // The date-time is built in UTC and converted once: 2.5 is 1 January 1900, 12:00 UTC, shown in
    // the local zone.
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(ms)), QTimeZone::utc()).toLocalTime();
}

double TDataTableModel::FromDateTime(const QDateTime& dateTime)
{
    const QDateTime utc = dateTime.toUTC();
    // The way back from ToDateTime: whole days since day 0 plus the part of the day, both taken in
    // UTC. 12:00 UTC on 1 January 1900 gives 2 + 43200000 / 86400000 = 2.5.
    return double(DayZero().daysTo(utc.date())) + double(utc.time().msecsSinceStartOfDay()) / double(MsPerDay);
}
