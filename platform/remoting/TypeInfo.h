#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace remoting {

class Structure;
class ContractException;
class BinaryWriter;

// What a value is on the wire. The generator fixes one per field and parameter.
enum class Kind : uint8_t {
    Integer,
    Int64,
    Boolean,
    Enum,
    String,
    DateTime,
    Double,
    Currency,
    Binary,
    Struct,
    Array,
};

const char* kindName(Kind kind);

struct EnumValue {
    const char* name;
    const char* externalName; // name in text messages
};

struct EnumInfo {
    const char* name;
    std::span<const EnumValue> values; // in ordinal order

    int32_t count() const { return int32_t(values.size()); }
    // Ordinal of a value name or external name (case-insensitive), or -1.
    int32_t ordinalOf(std::string_view name) const;
};

// Boolean travels as an enumerated type of two values.
extern const EnumInfo BooleanType;

struct ClassInfo;

struct FieldInfo {
    const char* name;          // wire name, exact case
    Kind kind;
    const char* typeName;      // as the schema spells it, for display
    const ClassInfo* cls;      // Struct and Array: the declared class
    const EnumInfo* enumType;  // Boolean and Enum
    // Address of the member inside an object. `self` is the object as a
    // Structure* (records) or ContractException* (exceptions), cast to void*.
    void* (*slot)(void* self);
};

enum class ClassKind : uint8_t { Record, ObjectArray, SimpleArray, Exception };

// A record field as the binary reader and writer reach it: the member's
// distance from the object, so that no call is made per field.
struct FieldPlace {
    uint32_t offset; // from the object as a Structure
    // The fixed wire bytes of the plain fields after this one up to the
    // next nested value (strings count their length prefix): what a writer
    // makes room for at once.
    uint32_t ahead;
    Kind kind;
    const FieldInfo* field;
};

struct ClassInfo {
    const char* name;
    ClassKind classKind;
    const ClassInfo* base;             // previous version, or none
    std::span<const FieldInfo> fields; // own fields in declaration order
    Structure* (*create)();            // records and arrays
    ContractException* (*createException)(std::string_view message); // exceptions
    const ClassInfo* itemClass;        // object arrays
    Kind itemKind;                     // simple arrays: Integer or String
    bool hasAddNew;
    // Records: writes an object of exactly this class in the binary
    // encoding, field by field without a description in between. Classes
    // without one are written from their field places.
    void (*writeBinary)(const Structure& self, BinaryWriter& out) = nullptr;
    // Records and arrays: the bytes a decoded object of exactly this class
    // takes, its size rounded up to the 16-byte blocks records come in
    // (Structure's pools), which a reader counts against what decoding may
    // hold; 0 when not given (a class described by hand).
    uint32_t instanceSize = 0;

    bool isArray() const { return classKind == ClassKind::ObjectArray || classKind == ClassKind::SimpleArray; }
    bool derivesFrom(const ClassInfo& other) const;

    // All fields, inherited ones first, each level in declaration order.
    const std::vector<const FieldInfo*>& strictOrder() const;
    // All fields, inherited included, sorted by name without regard to case:
    // the order of every non-strict serializer, the binary one above all.
    const std::vector<const FieldInfo*>& wireOrder() const
    {
        return ordered_.load(std::memory_order_acquire) ? sorted_ : setUpOrders();
    }
    // This class and its bases, the oldest level first.
    const std::vector<const ClassInfo*>& levels() const;
    // The name with its length, for comparing without counting it again.
    std::string_view nameView() const
    {
        wireOrder();
        return {name, nameSize_};
    }
    // A record's fields in wire order as places inside `sample`, an object
    // of exactly this class; found once, from the first object asked with.
    const std::vector<FieldPlace>& places(const void* sample) const
    {
        return placed_.load(std::memory_order_acquire) ? places_ : setUpPlaces(sample);
    }
    // The fixed wire bytes of the plain fields before the first nested one;
    // valid once the places are.
    size_t leadBytes() const { return leadBytes_; }
    // For measuring a record without going through its fields one by one:
    // the wire bytes of all its plain fields but the strings' texts, the
    // places of its strings, and its nested values. Valid once the places
    // are.
    size_t plainBytes() const { return plainBytes_; }
    const std::vector<uint32_t>& stringPlaces() const { return stringPlaces_; }
    const std::vector<FieldPlace>& nestedPlaces() const { return nestedPlaces_; }

    // Lazily computed orders; set up once, then read-only.
    mutable std::atomic<bool> ordered_{false}; // the orders below are set up
    mutable size_t nameSize_ = 0;
    mutable std::once_flag ordersOnce_{};
    mutable std::vector<const FieldInfo*> strict_{};
    mutable std::vector<const FieldInfo*> sorted_{};
    mutable std::vector<const ClassInfo*> levels_{};
    mutable std::atomic<bool> placed_{false};
    mutable std::once_flag placesOnce_{};
    mutable std::vector<FieldPlace> places_{};
    mutable size_t leadBytes_ = 0;
    mutable size_t plainBytes_ = 0;
    mutable std::vector<uint32_t> stringPlaces_{};
    mutable std::vector<FieldPlace> nestedPlaces_{};

private:
    const std::vector<const FieldInfo*>& setUpOrders() const;
    const std::vector<FieldPlace>& setUpPlaces(const void* sample) const;
};

// Case-insensitive comparison of field names: a..z compare as A..Z, then by
// character code; a name that begins another sorts first.
int compareNoCase(std::string_view a, std::string_view b);
bool equalsNoCase(std::string_view a, std::string_view b);

enum class Direction : uint8_t { In, Out, Var };

struct ParamInfo {
    const char* name; // wire name, exact case
    Direction direction;
    Kind kind;
    const char* typeName;
    const ClassInfo* cls;
    const EnumInfo* enumType;
};

struct OperationInfo {
    const char* name;
    std::span<const ParamInfo> params;
    const ParamInfo* result; // travels as "Result"; none when the operation returns nothing
};

struct ServiceInfo {
    const char* name;          // interface name
    const char* library;
    const char* interfaceId;
    const ServiceInfo* base;   // operations inherited, under the base's library
    std::span<const OperationInfo> operations;
    bool emptiesOutStrings;    // out strings are cleared before the call starts
};

struct EventSinkInfo {
    const char* name;
    const char* library;
    const char* interfaceId;
    std::span<const OperationInfo> events;
};

} // namespace remoting
