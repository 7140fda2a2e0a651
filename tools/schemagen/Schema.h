#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace schemagen {

struct Location {
    std::string file;
    int line = 0;
};

enum class TypeKind { Integer, Int64, Boolean, Enum, String, DateTime, Double, Currency, Binary, Record, Array };

struct TypeRef {
    std::string spelling; // as written
    TypeKind kind = TypeKind::Integer;
    Location where;
};

struct Field {
    std::string name;
    TypeRef type;
    Location where;
};

struct Unit;

struct Record {
    std::string name;
    std::string base; // empty: derives from the record base
    std::vector<Field> fields;
    Unit* unit = nullptr;
    Location where;
};

struct ArrayDef {
    std::string name;
    TypeRef element;
    bool addNew = false;
    Unit* unit = nullptr;
    Location where;
};

struct EnumValue {
    std::string name;
    std::string external;
    Location where;
};

struct EnumDef {
    std::string name;
    std::vector<EnumValue> values;
    Unit* unit = nullptr;
    Location where;
};

struct ExceptionDef {
    std::string name;
    std::vector<Field> fields;
    Unit* unit = nullptr;
    Location where;
};

enum class Direction { In, Out, Var };

struct Param {
    Direction direction = Direction::In;
    std::string name;
    TypeRef type;
};

struct Operation {
    std::string name;
    std::vector<Param> params;
    bool hasResult = false;
    TypeRef result;
    Location where;
};

struct Service {
    std::string name;
    std::string base;
    std::string library;
    std::string id;
    Location idWhere;
    std::vector<Operation> operations;
    bool emptiesOutStrings = false;
    Unit* unit = nullptr;
    Location where;
};

struct EventSink {
    std::string name;
    std::string library;
    std::string id;
    Location idWhere;
    std::vector<Operation> events;
    Unit* unit = nullptr;
    Location where;
};

// One field of a data table, as declared.
struct TableField {
    std::string name;
    std::string type; // String, Integer, AutoInc, LargeInt, Boolean, DateTime, Float, Blob, Guid
    int size = 0;     // String only: the most characters
    std::vector<std::string> flags;
    bool hasDefault = false;
    std::string defaultValue;
    std::string label;
    int width = 0;
    std::string generator;
    Location where;
};

// A remote data table: its fields in position order and the identifiers
// of its typed rules.
struct TableDef {
    std::string name;           // the logical name
    std::string interfaceId;    // I<Table>
    std::string rulesId;        // T<Table>DataTableRules in the table-rules registry
    std::string zrInterfaceId;  // Izr<Table>
    std::string zrRulesId;      // Tzr<Table>Rules: the table's business-rules identifier
    std::string processorId;    // optional: I<Table>Delta and T<Table>BusinessProcessorRules
    std::vector<TableField> fields;
    Unit* unit = nullptr;
    Location where;
};

struct Step {
    std::string keyword; // classes, records, arrays, exceptions, proxies, eventwriters, eventinvokers, enums, mappings
    std::vector<std::string> names;
    bool all = false; // "*"
    Location where;
};

struct Unit {
    std::string name;
    std::vector<std::string> files;
    std::vector<Record*> records;   // declaration order
    std::vector<ArrayDef*> arrays;
    std::vector<EnumDef*> enums;
    std::vector<ExceptionDef*> exceptions;
    std::vector<Service*> services;
    std::vector<EventSink*> sinks;
    std::vector<TableDef*> tables;
    std::vector<Step> registerSteps;
    std::vector<Step> unregisterSteps;
    bool hasRegister = false;
    bool hasUnregister = false;
};

// Everything read from all schema files, owned in one place.
struct Schema {
    std::vector<std::unique_ptr<Unit>> units;
    std::vector<std::unique_ptr<Record>> records;
    std::vector<std::unique_ptr<ArrayDef>> arrays;
    std::vector<std::unique_ptr<EnumDef>> enums;
    std::vector<std::unique_ptr<ExceptionDef>> exceptions;
    std::vector<std::unique_ptr<Service>> services;
    std::vector<std::unique_ptr<EventSink>> sinks;
    std::vector<std::unique_ptr<TableDef>> tables;

    // Lookups by exact name.
    std::map<std::string, Record*> recordByName;
    std::map<std::string, ArrayDef*> arrayByName;
    std::map<std::string, EnumDef*> enumByName;
    std::map<std::string, ExceptionDef*> exceptionByName;
    std::map<std::string, Service*> serviceByName;
    std::map<std::string, EventSink*> sinkByName;
    std::map<std::string, TableDef*> tableByName;

    Unit* unit(const std::string& name);
    std::string unitOf(const std::string& typeName) const;
};

struct Diagnostics {
    std::vector<std::string> errors;
    void error(const Location& at, const std::string& message);
};

void parseFile(const std::string& path, Schema& schema, Diagnostics& diag);
// The same for text that is already in memory; `path` names it in diagnostics.
void parseText(const std::string& path, const std::string& text, Schema& schema, Diagnostics& diag);
// Resolves type references and checks what the generated code needs in
// order to compile and register: names, bases, identifiers, unit
// dependencies and registration steps.
void check(Schema& schema, Diagnostics& diag);

// The C++ keywords, which no generated member or parameter may be named.
const std::set<std::string>& cppKeywords();

// Another unit that a unit's declarations use, with the first place that
// uses it.
struct UnitDependency {
    std::string unit;
    Location where;
};
// In the order of first use.
std::vector<UnitDependency> unitDependencies(const Schema& schema, const Unit& unit);

} // namespace schemagen
