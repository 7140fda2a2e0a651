/*
 * Converts tagged field values between their kinds. Numbers and flags sit in a union while
 * strings, GUIDs and blob bytes share one text member, so the kind tag decides which member is
 * read. as() goes through the reader methods and rebuilds a value of the wanted kind; readers
 * given text use the parse helpers. A reading that does not exist ends in cannotConvert, which
 * throws ConversionError, while a null reads as the empty value.
 */
#include "Value.h"

#include "Errors.h"
#include "FieldDef.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace data {

namespace {

// Strips spaces only; a tab or line break stays and makes the number parsers fail.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Succeeds only when the whole text is a decimal integer that fits 64 bits: " 12 " gives 12, while
// "1.5" and blank text fail.
bool parseInt(std::string_view text, int64_t& out)
{
    text = trimmed(text);
    // from_chars takes a minus sign but no plus, so a leading plus has to go first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check rejects trailing characters: for "12x" the parse itself succeeds with 12 but
    // stops before the x.
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseDouble(std::string_view text, double& out)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string doubleText(double v)
{
    char buf[64];
    // Without a precision argument to_chars writes the shortest text that reads back as the same
    // double, so 0.1 gives "0.1".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

} // namespace

const char* kindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Null: return "Null";
    case ValueKind::String: return "String";
    case ValueKind::Int32: return "Integer";
    case ValueKind::Int64: return "LargeInt";
    case ValueKind::Boolean: return "Boolean";
    case ValueKind::DateTime: return "DateTime";
    case ValueKind::Double: return "Float";
    case ValueKind::Blob: return "Blob";
    case ValueKind::Guid: return "Guid";
    }
    return "?";
}

Value Value::dateTime(double days)
{
    Value v(days);
    // The double constructor has tagged the value Double; changing the tag is enough, since both
    // kinds keep their number in num_.d.
    v.kind_ = ValueKind::DateTime;
    return v;
}

Value Value::blob(std::vector<uint8_t> bytes)
{
    Value v;
    v.kind_ = ValueKind::Blob;
    v.text_.assign(bytes.begin(), bytes.end());
    return v;
}

// Kinds must match before contents are compared, so Int32 5 differs from Int64 5, and a String
// from a Guid with the same text. Two nulls are equal; a NaN is unequal even to itself.
bool operator==(const Value& a, const Value& b)
{
    if (a.kind_ != b.kind_)
        return false;
    switch (a.kind_) {
    case ValueKind::Null: return true;
    case ValueKind::Int32:
    case ValueKind::Int64: return a.num_.i == b.num_.i;
    case ValueKind::Boolean: return a.num_.b == b.num_.b;
    case ValueKind::DateTime:
    case ValueKind::Double: return a.num_.d == b.num_.d;
    case ValueKind::String:
    case ValueKind::Guid:
    case ValueKind::Blob: return a.text_ == b.text_;
    }
    return false;
}

Value Value::guid(std::string text)
{
    Value v(std::move(text));
    v.kind_ = ValueKind::Guid;
    return v;
}

// Does not return, which is why the readers can end in a call to it without a return statement.
void Value::cannotConvert(ValueKind target) const
{
    throw ConversionError(remoting::format("Could not convert value of type %s into type %s", kindName(kind_),
                                           kindName(target)));
}

// Floating values are rounded, not truncated: 2.5 gives 2 and 3.5 gives 4. Text is not rounded,
// since parseInt takes whole numbers only, so the string "2.5" raises an error.
int64_t Value::toInt64() const
{
    switch (kind_) {
    case ValueKind::Null: return 0;
    case ValueKind::Int32:
    case ValueKind::Int64: return num_.i;
    case ValueKind::Boolean: return num_.b ? 1 : 0;
    case ValueKind::DateTime:
    case ValueKind::Double: {
        // Half-way cases go to the even neighbour, as the default rounding mode does.
        const double r = std::nearbyint(num_.d);
        // Negating the range test also refuses NaN, for which both comparisons are false. The
        // upper bound is exclusive because 2^63 is a valid double but one more than the largest
        // int64_t.
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
            cannotConvert(ValueKind::Int64);
        return int64_t(r);
    }
    case ValueKind::String: {
        int64_t v;
        if (!parseInt(text_, v))
            cannotConvert(ValueKind::Int64);
        return v;
    }
    case ValueKind::Blob:
    case ValueKind::Guid: break;
    }
    cannotConvert(ValueKind::Int64);
}

int32_t Value::toInt32() const
{
    int64_t v;
    try {
        v = toInt64();
    } catch (const ConversionError&) {
        // Raised again so that the message names the 32-bit target, not the 64-bit one of the
        // inner call.
        cannotConvert(ValueKind::Int32);
    }
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        cannotConvert(ValueKind::Int32);
    return int32_t(v);
}

bool Value::toBool() const
{
    switch (kind_) {
    case ValueKind::Null: return false;
    case ValueKind::Int32:
    case ValueKind::Int64: return num_.i != 0;
    case ValueKind::Boolean: return num_.b;
    case ValueKind::DateTime:
    case ValueKind::Double: return num_.d != 0.0;
    case ValueKind::String: {
        const std::string_view text = trimmed(text_);
        if (sameName(text, "True"))
            return true;
        if (sameName(text, "False"))
            return false;
        // Other text counts as a number: "0.0" is false, "2" is true, and empty text raises an
        // error.
        double d;
        if (parseDouble(text, d))
            return d != 0.0;
        break;
    }
    case ValueKind::Blob:
    case ValueKind::Guid: break;
    }
    cannotConvert(ValueKind::Boolean);
}

double Value::toDouble() const
{
    switch (kind_) {
    case ValueKind::Null: return 0.0;
    case ValueKind::Int32:
    // Integers beyond 2^53 may be rounded to a neighbouring double.
    case ValueKind::Int64: return double(num_.i);
    case ValueKind::Boolean: return num_.b ? 1.0 : 0.0;
    case ValueKind::DateTime:
    case ValueKind::Double: return num_.d;
    case ValueKind::String: {
        double d;
        if (parseDouble(text_, d))
            return d;
        break;
    }
    case ValueKind::Blob:
    case ValueKind::Guid: break;
    }
    cannotConvert(ValueKind::Double);
}

// A DateTime comes out as its day count, so one and a half days gives "1.5" and no calendar text.
std::string Value::toString() const
{
    switch (kind_) {
    case ValueKind::Null: return {};
    case ValueKind::Int32:
    case ValueKind::Int64: return std::to_string(num_.i);
    case ValueKind::Boolean: return num_.b ? "True" : "False";
    case ValueKind::DateTime:
    case ValueKind::Double: return doubleText(num_.d);
    case ValueKind::String:
    case ValueKind::Guid: return text_;
    case ValueKind::Blob: return text_;
    }
    return {};
}

std::vector<uint8_t> Value::toBlob() const
{
    switch (kind_) {
    case ValueKind::Null: return {};
    case ValueKind::Blob:
    case ValueKind::String: return std::vector<uint8_t>(text_.begin(), text_.end());
    default: break;
    }
    cannotConvert(ValueKind::Blob);
}

// A string is passed on as it stands; its form is not examined.
std::string Value::toGuid() const
{
    switch (kind_) {
    case ValueKind::Null: return {};
    case ValueKind::String:
    case ValueKind::Guid: return text_;
    default: break;
    }
    cannotConvert(ValueKind::Guid);
}

Value Value::as(ValueKind kind) const
{
    // Nulls must leave here, because the readers below would turn them into 0, "" or False.
    if (kind_ == kind || isNull())
        return *this;
    switch (kind) {
    case ValueKind::Null: return {};
    case ValueKind::String: return Value(toString());
    case ValueKind::Int32: return Value(toInt32());
    case ValueKind::Int64: return Value(toInt64());
    case ValueKind::Boolean: return Value(toBool());
    case ValueKind::DateTime: return dateTime(toDouble());
    case ValueKind::Double: return Value(toDouble());
    case ValueKind::Blob: return blob(toBlob());
    case ValueKind::Guid: return guid(toGuid());
    }
    return {};
}

} // namespace data
