#pragma once

#include "FieldDef.h"
#include "Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What travels between a table and the server, one struct per stream kind.
// TableStream.h encodes and decodes them.

namespace data {

struct Param {
    std::string name;
    Value value;
    friend bool operator==(const Param&, const Param&) = default;
};

// The field equals one of the values. One value is a plain equality; an
// empty list matches no row.
struct WhereTerm {
    std::string field;
    std::vector<Value> values;
    friend bool operator==(const WhereTerm&, const WhereTerm&) = default;
};

// The rows of one table. Each row holds one value per field, nulls as null
// values. Without the schema only the names and types of the fields come.
struct TablePacket {
    std::string tableName;
    bool schemaIncluded = true;
    std::vector<FieldDef> fields;
    std::vector<std::vector<Value>> rows;
    friend bool operator==(const TablePacket&, const TablePacket&) = default;
};

// What to fetch of one table. Terms are joined with "and".
struct RequestInfo {
    std::string tableName;
    std::vector<Param> params;
    std::vector<WhereTerm> where;
    int32_t maxRows = -1; // -1 for all
    bool includeSchema = false;
    friend bool operator==(const RequestInfo&, const RequestInfo&) = default;
};

enum class ChangeStatus : uint8_t { Insert = 1, Update = 2, Delete = 3 };

// One changed row. Both lists hold one value per field of the delta; the
// old values of an insert and the new values of a delete are all null, and
// so are those of fields whose changes are not logged.
struct DeltaChange {
    int32_t recId = 0; // the row's identifier in its table, to merge the answer
    ChangeStatus status = ChangeStatus::Insert;
    std::vector<Value> oldValues;
    std::vector<Value> newValues;
    friend bool operator==(const DeltaChange&, const DeltaChange&) = default;
};

// The changes of one table, in the order they were made.
struct DeltaTable {
    std::string tableName;
    std::vector<FieldDef> fields;
    std::vector<DeltaChange> changes;

    // Position of the named field in `fields`, or -1.
    int fieldIndex(std::string_view name) const;
    friend bool operator==(const DeltaTable&, const DeltaTable&) = default;
};

// The server's answer for one change: applied, with the values the server
// wants in the row (server-refresh fields, assigned auto-increment keys), or
// refused with a message (values of a refused change are not merged).
struct RowResult {
    int32_t recId = 0;
    bool applied = true;
    std::string message;
    std::vector<std::pair<std::string, Value>> values;
    friend bool operator==(const RowResult&, const RowResult&) = default;
};

struct TableResult {
    std::string tableName;
    std::vector<RowResult> rows;
    friend bool operator==(const TableResult&, const TableResult&) = default;
};

using UpdateResult = std::vector<TableResult>;

} // namespace data
