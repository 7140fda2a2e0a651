#pragma once

#include "data/TableStream.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace server {

class Statement;

// Between the data-table services' values and SQLite's.

// A value to bind, as SQLite stores it.
struct SqlValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;
    std::vector<uint8_t> blob;

    SqlValue() = default;
    SqlValue(int64_t v) : kind(Kind::Integer), integer(v) {}
    SqlValue(double v) : kind(Kind::Real), real(v) {}
    SqlValue(std::string v) : kind(Kind::Text), text(std::move(v)) {}
    SqlValue(std::vector<uint8_t> v) : kind(Kind::Blob), blob(std::move(v)) {}
};

// Binds the values to the statement's parameters from the first on.
void bindAll(Statement& s, const std::vector<SqlValue>& values);
// A table value as the database holds it.
SqlValue sqlValueOf(data::FieldType type, const data::Value& v);
// The column's value as a field of that type.
data::Value readValue(const Statement& q, int column, data::FieldType type);
// A stored date ("YYYY-MM-DD HH:MM:SS") as a table's date value, and back.
data::Value dateValue(const std::string& text);
std::string dateText(double days);

} // namespace server
