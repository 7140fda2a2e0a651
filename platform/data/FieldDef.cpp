/*
 * Maps field types to names and value kinds, and keeps the ordered field definitions of a table.
 * Lookups scan the list with sameName, so "id" and "ID" are the same field both to indexOf and to
 * the duplicate check in add. A position is a plain index, so removing a field shifts the ones
 * after it down by one.
 */
#include "FieldDef.h"

#include "Errors.h"

namespace data {

const char* fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::String: return "String";
    case FieldType::Integer: return "Integer";
    case FieldType::AutoInc: return "AutoInc";
    case FieldType::LargeInt: return "LargeInt";
    case FieldType::Boolean: return "Boolean";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Float: return "Float";
    case FieldType::Blob: return "Blob";
    case FieldType::Guid: return "Guid";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "?";
}

ValueKind valueKindOf(FieldType type)
{
    switch (type) {
    case FieldType::String: return ValueKind::String;
    case FieldType::Integer:
    case FieldType::AutoInc: return ValueKind::Int32;
    case FieldType::LargeInt: return ValueKind::Int64;
    case FieldType::Boolean: return ValueKind::Boolean;
    case FieldType::DateTime: return ValueKind::DateTime;
    case FieldType::Float: return ValueKind::Double;
    case FieldType::Blob: return ValueKind::Blob;
    case FieldType::Guid: return ValueKind::Guid;
    }
    return ValueKind::Null;
}

Value FieldDef::defaultAsValue() const
{
    // Empty text stands for no default, so a String field cannot have an empty string as its
    // default; it starts as null.
    if (defaultValue.empty())
        return {};
    return Value(defaultValue).as(valueKindOf(type));
}

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds a to z only: 'a' (97) becomes 'A' (65), while bytes outside that range, such as
        // those of accented letters, must match exactly.
        const auto x = char(a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i]);
        const auto y = char(b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i]);
        if (x != y)
            return false;
    }
    return true;
}

const FieldDef& FieldList::at(int position) const
{
    if (position < 0 || position >= size())
        throw DataError(remoting::format("Field index %d out of range", position));
    return fields_[size_t(position)];
}

int FieldList::indexOf(std::string_view name) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (sameName(fields_[i].name, name))
            return int(i);
    return -1;
}

int FieldList::require(std::string_view name) const
{
    const int i = indexOf(name);
    // A string_view need not end in a zero byte, so its length is passed as the precision.
    if (i < 0)
        throw DataError(remoting::format("Field \"%.*s\" not found", int(name.size()), name.data()));
    return i;
}

int FieldList::add(FieldDef def)
{
    if (def.name.empty())
        throw DataError("A field needs a name");
    if (indexOf(def.name) >= 0)
        throw DataError(remoting::format("Duplicate field name \"%s\"", def.name.c_str()));
    fields_.push_back(std::move(def));
    return size() - 1;
}

void FieldList::removeAt(int position)
{
    // Called for its range check alone, because erasing at an invalid position is undefined
    // behaviour.
    at(position);
    fields_.erase(fields_.begin() + position);
}

} // namespace data
