#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace data {

enum class ValueKind : uint8_t { Null, String, Int32, Int64, Boolean, DateTime, Double, Blob, Guid };

const char* kindName(ValueKind kind);

// One field value. Strings are 8-bit Windows-1252 text like the contracts';
// a date-time is the day count since 1899-12-30 with the time as fraction;
// a GUID is its text form. Reading a null as any type gives that type's
// empty value (0, "", False, 0.0, no bytes).
class Value {
public:
    Value() = default;
    Value(int32_t v) : kind_(ValueKind::Int32) { num_.i = v; }
    Value(int64_t v) : kind_(ValueKind::Int64) { num_.i = v; }
    Value(bool v) : kind_(ValueKind::Boolean) { num_.b = v; }
    Value(double v) : kind_(ValueKind::Double) { num_.d = v; }
    Value(std::string v) : kind_(ValueKind::String), text_(std::move(v)) {}
    Value(const char* v) : Value(std::string(v)) {}

    static Value null() { return {}; }
    static Value dateTime(double days);
    static Value blob(std::vector<uint8_t> bytes);
    static Value guid(std::string text);

    ValueKind kind() const { return kind_; }
    bool isNull() const { return kind_ == ValueKind::Null; }

    // Conversions raise ConversionError when the value has no reading as
    // the type (text that is no number, a number out of range, a blob as
    // an integer).
    int32_t toInt32() const;
    int64_t toInt64() const;
    bool toBool() const;
    double toDateTime() const { return toDouble(); }
    double toDouble() const;
    std::string toString() const;
    std::vector<uint8_t> toBlob() const;
    std::string toGuid() const;

    // The same value as another kind; a null stays null.
    Value as(ValueKind kind) const;

    friend bool operator==(const Value& a, const Value& b);

private:
    [[noreturn]] void cannotConvert(ValueKind target) const;

    ValueKind kind_ = ValueKind::Null;
    union {
        int64_t i; // Int32, Int64
        double d;  // DateTime, Double
        bool b;
    } num_{};
    std::string text_; // String, Guid, and the bytes of a Blob
};

} // namespace data
