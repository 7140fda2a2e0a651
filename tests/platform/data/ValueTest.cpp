/*
 * Pins down how Value converts between kinds and when two values count as equal, then how FieldDef
 * turns its default text into a Value. The conversion tests walk tables of cases: one expects a
 * result, the other a ConversionError with an exact message. The result table compares with
 * Value's own equality, which needs matching kinds, so a conversion that yields the right number
 * in the wrong kind fails too. Nulls are tested apart because they never raise here.
 */
#include "data/Errors.h"
#include "data/FieldDef.h"
#include "data/Value.h"

#include <gtest/gtest.h>

#include <cmath>

using data::Value;
using data::ValueKind;

TEST(Value, NullReadsAsTheEmptyValueOfEveryType)
{
    const Value null;
    EXPECT_EQ(null.toInt32(), 0);
    EXPECT_EQ(null.toInt64(), 0);
    EXPECT_FALSE(null.toBool());
    EXPECT_EQ(null.toDateTime(), 0.0);
    EXPECT_EQ(null.toDouble(), 0.0);
    EXPECT_EQ(null.toString(), "");
    EXPECT_TRUE(null.toBlob().empty());
    EXPECT_EQ(null.toGuid(), "");
    // The typed readers above turn null into an empty value, but as() keeps it null, so converting
    // does not lose the difference between null and 0 or "".
    for (auto kind : {ValueKind::String, ValueKind::Int32, ValueKind::Boolean, ValueKind::Guid})
        EXPECT_TRUE(null.as(kind).isNull()) << data::kindName(kind);
}

TEST(Value, ConversionsBetweenKinds)
{
    const struct {
        const char* why;
        Value from;
        ValueKind to;
        Value expected;
    } cases[] = {
        {"text to integer", Value("42"), ValueKind::Int32, Value(42)},
        {"text with blanks and sign", Value(" +7 "), ValueKind::Int64, Value(int64_t(7))},
        {"Boolean to integer", Value(true), ValueKind::Int32, Value(1)},
        {"half rounds to even", Value(2.5), ValueKind::Int32, Value(2)},
        {"other half rounds to even", Value(3.5), ValueKind::Int32, Value(4)},
        {"default text False", Value("false"), ValueKind::Boolean, Value(false)},
        {"default text True", Value("TRUE"), ValueKind::Boolean, Value(true)},
        {"numeric text to Boolean", Value("0"), ValueKind::Boolean, Value(false)},
        {"integer to text", Value(-12), ValueKind::String, Value("-12")},
        {"Boolean to text", Value(true), ValueKind::String, Value("True")},
        {"double to text, shortest", Value(0.1), ValueKind::String, Value("0.1")},
        {"integer to date-time", Value(3), ValueKind::DateTime, Value::dateTime(3.0)},
        {"large integer to integer in range", Value(int64_t(-5)), ValueKind::Int32, Value(-5)},
        {"text to blob", Value("ab"), ValueKind::Blob, Value::blob({'a', 'b'})},
        {"text to GUID", Value("{X}"), ValueKind::Guid, Value::guid("{X}")},
    };
    // Equality includes the kind, which is why " +7 " to Int64 expects Value(int64_t(7)): a plain
    // Value(7) would not match.
    for (const auto& c : cases)
        EXPECT_EQ(c.from.as(c.to), c.expected) << c.why;
}

TEST(Value, ImpossibleConversionsRaise)
{
    // The Int32 limit is tested at its first value outside: 1 << 31 is 2147483648, one more than
    // the largest 32-bit integer.
    const struct {
        const char* why;
        Value from;
        ValueKind to;
        const char* message;
    } cases[] = {
        {"text that is no number", Value("12a"), ValueKind::Int32,
         "Could not convert value of type String into type Integer"},
        {"empty text", Value(""), ValueKind::Int64, "Could not convert value of type String into type LargeInt"},
        {"beyond 32 bits", Value(int64_t(1) << 31), ValueKind::Int32,
         "Could not convert value of type LargeInt into type Integer"},
        {"not a number", Value(std::nan("")), ValueKind::Int64,
         "Could not convert value of type Float into type LargeInt"},
        {"blob as integer", Value::blob({1}), ValueKind::Int32,
         "Could not convert value of type Blob into type Integer"},
        {"text that is no truth value", Value("yes"), ValueKind::Boolean,
         "Could not convert value of type String into type Boolean"},
        {"integer as GUID", Value(1), ValueKind::Guid, "Could not convert value of type Integer into type Guid"},
    };
    for (const auto& c : cases) {
        // The failure line is reached only when as() returns. An exception of another type is not
        // caught here, so it fails the test as well.
        try {
            c.from.as(c.to);
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const data::ConversionError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.why;
        }
    }
}

TEST(Value, EqualityNeedsTheSameKind)
{
    EXPECT_EQ(Value(1), Value(1));
    EXPECT_FALSE(Value(1) == Value(int64_t(1)));
    EXPECT_FALSE(Value(2.0) == Value::dateTime(2.0));
    EXPECT_FALSE(Value("a") == Value::guid("a"));
    EXPECT_FALSE(Value() == Value(0));
}

TEST(FieldDef, DefaultTextReadsAsTheFieldType)
{
    using data::FieldDef;
    using data::FieldType;
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((FieldDef{.name = "A", .type = FieldType::Boolean, .defaultValue = "False"}.defaultAsValue()),
              Value(false));
    EXPECT_EQ((FieldDef{.name = "A", .type = FieldType::Integer, .defaultValue = "4"}.defaultAsValue()), Value(4));
    // Without default text the result is null, not the type's zero.
    EXPECT_TRUE((FieldDef{.name = "A", .type = FieldType::Integer}.defaultAsValue().isNull()));
}
