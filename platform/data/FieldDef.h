#pragma once

#include "Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace data {

// AutoInc is a 32-bit integer the server assigns; LargeInt is 64-bit.
enum class FieldType : uint8_t { String, Integer, AutoInc, LargeInt, Boolean, DateTime, Float, Blob, Guid };

const char* fieldTypeName(FieldType type);
// The kind of value a field of the type holds.
ValueKind valueKindOf(FieldType type);

namespace FieldFlag {
enum : uint32_t {
    Key = 1u << 0,              // part of the primary key
    Required = 1u << 1,         // post refuses a null
    NotLogged = 1u << 2,        // changes neither logged nor sent
    ReadOnly = 1u << 3,         // for grids; the table itself does not enforce it
    ServerCalculated = 1u << 4, // the server computes the value
    ServerRefresh = 1u << 5,    // the server's value is merged back after an update
    ClientCalculated = 1u << 6, // exists only on the client; never streamed
    Hidden = 1u << 7,           // not shown by default grids
};
inline constexpr uint32_t All = (1u << 8) - 1;
} // namespace FieldFlag

struct FieldDef {
    std::string name{};
    FieldType type = FieldType::String;
    int32_t size = 0; // maximum characters of a String field, else 0
    uint32_t flags = 0;
    std::string defaultValue{}; // text put into new rows; empty for none
    std::string displayLabel{};
    int32_t displayWidth = 0; // in characters; 0 for the grid's choice
    std::string generatorName{};

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    // Whether edits count as changes; key fields always do.
    bool logged() const { return has(FieldFlag::Key) || !has(FieldFlag::NotLogged | FieldFlag::ClientCalculated); }
    // Whether the field exists on the server and goes into packets and deltas.
    bool streamed() const { return !has(FieldFlag::ClientCalculated); }
    const std::string& label() const { return displayLabel.empty() ? name : displayLabel; }
    // The default value text read as the field's type; null when empty.
    Value defaultAsValue() const;

    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// Field and parameter names compare without regard to ASCII letter case.
bool sameName(std::string_view a, std::string_view b);

// The field definitions of a table, in position order. Names are unique.
class FieldList {
public:
    int size() const { return int(fields_.size()); }
    bool empty() const { return fields_.empty(); }
    const FieldDef& operator[](int position) const { return fields_[size_t(position)]; }
    const FieldDef& at(int position) const;
    // Position of the field with that name, or -1.
    int indexOf(std::string_view name) const;
    // Like indexOf, but raises DataError for an unknown name.
    int require(std::string_view name) const;

    // Appends and returns the new position; a duplicate name is refused.
    int add(FieldDef def);
    void removeAt(int position);
    void clear() { fields_.clear(); }

    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }
    const std::vector<FieldDef>& defs() const { return fields_; }

private:
    std::vector<FieldDef> fields_;
};

} // namespace data
