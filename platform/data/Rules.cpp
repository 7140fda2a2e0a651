/*
 * Implements rules objects over two targets: a live table, to which the operations are forwarded,
 * and one change of a delta, whose values are reached by field name. For a change, the name
 * becomes a position in the delta's fields, and that position indexes the old or new value list;
 * an unknown name or a change index out of range throws DataError. The two registries that create
 * such objects are process-wide.
 */
#include "Rules.h"

#include "DataTable.h"

namespace data {

// ---- client rules

void TableRules::open() { table_.open(); }
void TableRules::close() { table_.close(); }
bool TableRules::active() const { return table_.active(); }
void TableRules::append() { table_.append(); }
void TableRules::edit() { table_.edit(); }
void TableRules::post() { table_.post(); }
void TableRules::cancel() { table_.cancel(); }
void TableRules::remove() { table_.remove(); }
void TableRules::first() { table_.first(); }
void TableRules::next() { table_.next(); }
bool TableRules::eof() const { return table_.eof(); }
int TableRules::recordCount() const { return table_.recordCount(); }
bool TableRules::locate(std::string_view fields, const std::vector<Value>& values)
{
    return table_.locate(fields, values);
}

Field TableRules::field(int position) const { return table_.field(position); }

// ---- change rules

DeltaChange& ChangeRules::change() const
{
    // Tested at each access, because setChangeIndex stores the index unchecked and the list of
    // changes may shrink.
    if (index_ >= delta_.changes.size())
        throw DataError(remoting::format("Change %zu out of range", index_));
    return delta_.changes[index_];
}

int ChangeRules::position(std::string_view field) const
{
    const int i = delta_.fieldIndex(field);
    if (i < 0)
        throw DataError(remoting::format("Field \"%.*s\" not found", int(field.size()), field.data()));
    return i;
}

namespace {

// A list shorter than the fields reads as null past its end; the static null outlives the call, so
// the returned reference stays valid.
const Value& valueAt(const std::vector<Value>& values, int i)
{
    static const Value null;
    return size_t(i) < values.size() ? values[size_t(i)] : null;
}

} // namespace

Value ChangeRules::newValue(std::string_view field) const { return valueAt(change().newValues, position(field)); }
Value ChangeRules::oldValue(std::string_view field) const { return valueAt(change().oldValues, position(field)); }

void ChangeRules::setNewValue(std::string_view field, const Value& value)
{
    const int i = position(field);
    auto& values = change().newValues;
    // Converting before the resize means that an exception here leaves the change as it was. With
    // three fields and an empty list, setting position 1 gives null, the value, null.
    const Value stored = value.as(valueKindOf(delta_.fields[size_t(i)].type));
    if (values.size() < delta_.fields.size())
        values.resize(delta_.fields.size());
    values[size_t(i)] = stored;
}

void ChangeRules::setNewIsNull(std::string_view field, bool flag)
{
    if (flag)
        setNewValue(field, Value());
}

void ChangeRules::open() { throw NotSupportedError(); }
void ChangeRules::close() { throw NotSupportedError(); }
bool ChangeRules::active() const { throw NotSupportedError(); }
void ChangeRules::append() { throw NotSupportedError(); }
void ChangeRules::edit() { throw NotSupportedError(); }
void ChangeRules::post() { throw NotSupportedError(); }
void ChangeRules::cancel() { throw NotSupportedError(); }
void ChangeRules::remove() { throw NotSupportedError(); }
void ChangeRules::first() { throw NotSupportedError(); }
void ChangeRules::next() { throw NotSupportedError(); }
// Throws instead of returning false, so a loop over rows fails at its first test.
bool ChangeRules::eof() const { throw NotSupportedError(); }
int ChangeRules::recordCount() const { throw NotSupportedError(); }
bool ChangeRules::locate(std::string_view, const std::vector<Value>&) { throw NotSupportedError(); }

// ---- registries

TableRulesRegistry& tableRulesRegistry()
{
    // Built on first use, so registrations made while other statics are initialised find it ready.
    static TableRulesRegistry registry;
    return registry;
}

ChangeRulesRegistry& changeRulesRegistry()
{
    static ChangeRulesRegistry registry;
    return registry;
}

} // namespace data
