#pragma once

#include "BinaryStream.h"
#include "Currency.h"
#include "TypeInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace remoting {

class Structure;
class Array;

// Turns values into message content and back. Every call carries the value's
// name and, for array elements, the element's index (-1 for record fields).
//
// The object reads answer what the caller must store: no answer means the
// serializer read into the current object in place; an answer (possibly
// empty, for an absent value) replaces the current object.
class Serializer {
public:
    virtual ~Serializer() = default;

    // True: records go out inherited fields first, each level in declaration
    // order, announced by changeClass. False: all fields sorted by name.
    virtual bool recordStrictOrder() const = 0;
    virtual void changeClass(const ClassInfo&) {}
    virtual std::string_view arrayElementName(const Array& array, int index) const;

    virtual void writeInteger(std::string_view name, int32_t value, int index) = 0;
    virtual void writeInt64(std::string_view name, int64_t value, int index) = 0;
    virtual void writeEnumerated(std::string_view name, const EnumInfo& type, int32_t ordinal, int index) = 0;
    virtual void writeAnsiString(std::string_view name, const std::string& value, int index) = 0;
    virtual void writeDateTime(std::string_view name, double value, int index) = 0;
    virtual void writeDouble(std::string_view name, double value, int index) = 0;
    virtual void writeCurrency(std::string_view name, Currency value, int index) = 0;
    virtual void writeBinary(std::string_view name, const BinaryStream* value, int index) = 0;
    virtual void writeStruct(std::string_view name, const Structure* value, const ClassInfo& declared, int index) = 0;
    virtual void writeArray(std::string_view name, const Array* value, const ClassInfo& declared, int index) = 0;

    virtual void readInteger(std::string_view name, int32_t& value, int index) = 0;
    virtual void readInt64(std::string_view name, int64_t& value, int index) = 0;
    virtual void readEnumerated(std::string_view name, const EnumInfo& type, int32_t& ordinal, int index) = 0;
    virtual void readAnsiString(std::string_view name, std::string& value, int index) = 0;
    virtual void readDateTime(std::string_view name, double& value, int index) = 0;
    virtual void readDouble(std::string_view name, double& value, int index) = 0;
    virtual void readCurrency(std::string_view name, Currency& value, int index) = 0;
    virtual std::optional<std::unique_ptr<BinaryStream>> readBinary(std::string_view name, BinaryStream* current,
                                                                    int index) = 0;
    virtual std::optional<std::unique_ptr<Structure>> readStruct(std::string_view name, const ClassInfo& declared,
                                                                 Structure* current, int index) = 0;
    virtual std::optional<std::unique_ptr<Structure>> readArray(std::string_view name, const ClassInfo& declared,
                                                                Structure* current, int index) = 0;
};

} // namespace remoting
