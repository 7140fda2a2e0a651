/*
 * Carries field values between data tables and SQLite in both directions. sqlValueOf turns a table
 * value into a SqlValue and bindAll binds a list of them; readValue reads a column back by field
 * type. Null stays null both ways. Dates are stored as text and held as day counts, which
 * dateValue and dateText convert.
 */
#include "SqlValue.h"

#include "core/Database.h"
#include "core/RecordValues.h"

#include <cmath>
#include <ctime>

namespace server {

namespace {

// Day count since 1899-12-30 of 1970-01-01.
constexpr double UnixEpochDays = 25569.0;

} // namespace

data::Value dateValue(const std::string& text)
{
    std::tm tm{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // Text that does not parse, or has anything left after the seconds, becomes null.
    if (!end || *end)
        return {};
    // timegm reads the fields as UTC. "1970-01-02 12:00:00" is 129600 seconds, or 1.5 days, giving
    // 25570.5.
    return data::Value::dateTime(double(timegm(&tm)) / 86400.0 + UnixEpochDays);
}

std::string dateText(double days)
{
    // Rounds to the nearest second, since a fraction of a day is seldom exact in a double and
    // truncating could lose one.
    return timeText(std::time_t(std::llround((days - UnixEpochDays) * 86400.0)));
}

void bindAll(Statement& s, const std::vector<SqlValue>& values)
{
    // SQLite numbers parameters from 1.
    int index = 1;
    for (const SqlValue& v : values) {
        switch (v.kind) {
        case SqlValue::Kind::Integer: s.bind(index, v.integer); break;
        case SqlValue::Kind::Real: s.bind(index, v.real); break;
        case SqlValue::Kind::Text: s.bind(index, v.text); break;
        case SqlValue::Kind::Blob: s.bindBlob(index, v.blob); break;
        case SqlValue::Kind::Null: s.bindNull(index); break;
        }
        ++index;
    }
}

SqlValue sqlValueOf(data::FieldType type, const data::Value& v)
{
    if (v.isNull())
        return {};
    switch (type) {
    case data::FieldType::Integer:
    case data::FieldType::AutoInc:
    case data::FieldType::LargeInt: return v.toInt64();
    // The cast picks the integer constructor; a plain int would be ambiguous with double.
    case data::FieldType::Boolean: return int64_t(v.toBool() ? 1 : 0);
    case data::FieldType::DateTime: return dateText(v.toDateTime());
    case data::FieldType::Float: return v.toDouble();
    case data::FieldType::Blob: return v.toBlob();
    case data::FieldType::String: return fromWire(v.toString());
    case data::FieldType::Guid: return v.toGuid();
    }
    return {};
}

data::Value readValue(const Statement& q, int column, data::FieldType type)
{
    if (q.isNull(column))
        return {};
    switch (type) {
    case data::FieldType::Integer:
    case data::FieldType::AutoInc: return data::Value(int32_t(q.int32(column)));
    case data::FieldType::LargeInt: return data::Value(int64_t(q.integer(column)));
    case data::FieldType::Boolean: return data::Value(q.boolean(column));
    case data::FieldType::DateTime: return dateValue(q.text(column));
    case data::FieldType::Float: return data::Value(q.real(column));
    case data::FieldType::Blob: return data::Value::blob(q.blob(column));
    case data::FieldType::String: return data::Value(toWire(q.text(column)));
    case data::FieldType::Guid: return data::Value::guid(q.text(column));
    }
    return {};
}

} // namespace server
