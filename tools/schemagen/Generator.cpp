#include "Generator.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace schemagen {

namespace {

// Keywords, and the members of the record and exception bases, which an
// accessor or parameter named by the schema would clash with.
const std::set<std::string>& reservedNames()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> out = cppKeywords();
        out.insert({"Assign", "WriteComplex", "ReadComplex", "ClassName", "classInfo", "clone", "findField",
                    "peekObject", "peekBinary", "message", "setMessage", "what", "className", "raise",
                    "ReadException", "WriteException"});
        return out;
    }();
    return names;
}

std::string accessorName(const std::string& field)
{
    return reservedNames().count(field) ? field + "_" : field;
}

const char* kindEnum(TypeKind k)
{
    switch (k) {
    case TypeKind::Integer: return "remoting::Kind::Integer";
    case TypeKind::Int64: return "remoting::Kind::Int64";
    case TypeKind::Boolean: return "remoting::Kind::Boolean";
    case TypeKind::Enum: return "remoting::Kind::Enum";
    case TypeKind::String: return "remoting::Kind::String";
    case TypeKind::DateTime: return "remoting::Kind::DateTime";
    case TypeKind::Double: return "remoting::Kind::Double";
    case TypeKind::Currency: return "remoting::Kind::Currency";
    case TypeKind::Binary: return "remoting::Kind::Binary";
    case TypeKind::Record: return "remoting::Kind::Struct";
    case TypeKind::Array: return "remoting::Kind::Array";
    }
    return "";
}

std::string storageType(const TypeRef& t)
{
    switch (t.kind) {
    case TypeKind::Integer: return "int32_t";
    case TypeKind::Int64: return "int64_t";
    case TypeKind::Boolean: return "bool";
    case TypeKind::Enum: return "int32_t";
    case TypeKind::String: return "std::string";
    case TypeKind::DateTime: return "remoting::DateTime";
    case TypeKind::Double: return "double";
    case TypeKind::Currency: return "remoting::Currency";
    case TypeKind::Binary: return "remoting::BinarySlot";
    case TypeKind::Record:
    case TypeKind::Array: return "remoting::Nested<" + t.spelling + ">";
    }
    return "";
}

std::string initializer(const TypeRef& t)
{
    switch (t.kind) {
    case TypeKind::Integer:
    case TypeKind::Int64:
    case TypeKind::Enum: return " = 0";
    case TypeKind::Boolean: return " = false";
    case TypeKind::DateTime:
    case TypeKind::Double: return " = 0.0";
    default: return "";
    }
}

std::string classRef(const TypeRef& t)
{
    return (t.kind == TypeKind::Record || t.kind == TypeKind::Array) ? "&" + t.spelling + "::classInfo_" : "nullptr";
}

std::string enumRef(const TypeRef& t)
{
    if (t.kind == TypeKind::Boolean)
        return "&remoting::BooleanType";
    if (t.kind == TypeKind::Enum)
        return "&" + t.spelling + "_TypeInfo";
    return "nullptr";
}


std::string identifier(const std::string& name)
{
    // Names the generated bodies use for their own locals and parameters.
    static const std::set<std::string> taken = {"result_", "args_", "resultArg_", "handler"};
    return (reservedNames().count(name) || taken.count(name)) ? name + "_" : name;
}

bool isObject(TypeKind k)
{
    return k == TypeKind::Record || k == TypeKind::Array;
}

std::string valueType(const TypeRef& t)
{
    switch (t.kind) {
    case TypeKind::Integer: return "int32_t";
    case TypeKind::Int64: return "int64_t";
    case TypeKind::Boolean: return "bool";
    case TypeKind::Enum: return t.spelling;
    case TypeKind::String: return "std::string";
    case TypeKind::DateTime: return "remoting::DateTime";
    case TypeKind::Double: return "double";
    case TypeKind::Currency: return "remoting::Currency";
    case TypeKind::Binary: return "remoting::BinaryStream";
    case TypeKind::Record:
    case TypeKind::Array: return t.spelling;
    }
    return "";
}

// How a parameter appears in a C++ signature.
std::string paramDecl(const Param& p)
{
    const std::string t = valueType(p.type);
    const std::string n = identifier(p.name);
    if (p.direction == Direction::In) {
        if (isObject(p.type.kind) || p.type.kind == TypeKind::Binary)
            return "const " + t + "* " + n;
        if (p.type.kind == TypeKind::String)
            return "const std::string& " + n;
        return t + " " + n;
    }
    if (isObject(p.type.kind) || p.type.kind == TypeKind::Binary)
        return "std::unique_ptr<" + t + ">& " + n;
    return t + "& " + n;
}

std::string resultType(const Operation& op)
{
    if (!op.hasResult)
        return "void";
    if (isObject(op.result.kind) || op.result.kind == TypeKind::Binary)
        return "std::unique_ptr<" + valueType(op.result) + ">";
    return valueType(op.result);
}

std::string argExpr(const Param& p)
{
    const std::string n = identifier(p.name);
    const bool obj = isObject(p.type.kind), bin = p.type.kind == TypeKind::Binary;
    switch (p.direction) {
    case Direction::In:
        return obj ? "remoting::inObject(" + n + ")" : bin ? "remoting::inBinary(" + n + ")" : "remoting::inValue(" + n + ")";
    case Direction::Out:
        return obj ? "remoting::outObject(" + n + ")" : bin ? "remoting::outBinary(" + n + ")" : "remoting::outValue(" + n + ")";
    case Direction::Var:
        return obj ? "remoting::varObject(" + n + ")" : bin ? "remoting::varBinary(" + n + ")" : "remoting::varValue(" + n + ")";
    }
    return "";
}

std::string signature(const Operation& op, const std::string& qualifier)
{
    std::string out = resultType(op) + " " + qualifier + op.name + "(";
    for (size_t i = 0; i < op.params.size(); ++i)
        out += (i ? ", " : "") + paramDecl(op.params[i]);
    return out + ")";
}

std::string quote(const std::string& s)
{
    return "\"" + s + "\"";
}

// The binary encoding's order of record fields: by name, a..z as A..Z, a
// name that begins another first; equal names keep their order.
bool wireBefore(const std::string& a, const std::string& b)
{
    const auto upper = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned ca = upper(static_cast<unsigned char>(a[i]));
        const unsigned cb = upper(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// The bytes a value of this kind always takes on the wire; 0 for strings
// and nested values, whose length varies.
size_t fixedWireBytes(TypeKind k)
{
    switch (k) {
    case TypeKind::Integer:
    case TypeKind::Enum:
    case TypeKind::Boolean: return 4;
    case TypeKind::Int64:
    case TypeKind::DateTime:
    case TypeKind::Double:
    case TypeKind::Currency: return 8;
    default: return 0;
    }
}

// A C++ string literal of arbitrary bytes.
std::string bytesLiteral(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + "\"";
}

// Writes a file only when its content changes, so that an unchanged unit
// is not compiled again.
bool writeIfChanged(const std::string& path, const std::string& content, std::string& error)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream old;
            old << in.rdbuf();
            if (old.str() == content)
                return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    out << content;
    return bool(out);
}


// ---- data tables

struct Accessor {
    std::string getType;  // what Get<Field> answers
    std::string setParam; // what Set<Field> takes; empty: no setter
    std::string read;     // data::Field member that reads
    std::string write;    // data::Field member that writes
    std::string fromValue; // data::Value member that converts
    std::string toValue;  // expression building a data::Value from `value`
};

Accessor accessorOf(const TableField& f)
{
    const std::string& t = f.type;
    if (t == "String")
        return {"std::string", "const std::string&", "asString", "setString", "toString", "data::Value(value)"};
    if (t == "Integer" || t == "AutoInc")
        return {"int32_t", "int32_t", "asInt32", "setInt32", "toInt32", "data::Value(value)"};
    if (t == "LargeInt")
        return {"int64_t", "int64_t", "asInt64", "setInt64", "toInt64", "data::Value(value)"};
    if (t == "Boolean")
        return {"bool", "bool", "asBool", "setBool", "toBool", "data::Value(value)"};
    if (t == "DateTime")
        return {"double", "double", "asDateTime", "setDateTime", "toDateTime", "data::Value::dateTime(value)"};
    if (t == "Float")
        return {"double", "double", "asDouble", "setDouble", "toDouble", "data::Value(value)"};
    if (t == "Guid")
        return {"std::string", "const std::string&", "asGuid", "setGuid", "toGuid", "data::Value::guid(value)"};
    return {"data::FieldStream&", "", "", "", "toBlob", ""}; // Blob: a stream, no setter
}

bool isBlob(const TableField& f)
{
    return f.type == "Blob";
}

std::string flagExpr(const TableField& f)
{
    static const std::map<std::string, std::string> names = {
        {"key", "Key"},
        {"required", "Required"},
        {"notlogged", "NotLogged"},
        {"readonly", "ReadOnly"},
        {"servercalculated", "ServerCalculated"},
        {"serverrefresh", "ServerRefresh"},
        {"clientcalculated", "ClientCalculated"},
        {"hidden", "Hidden"},
    };
    std::string out;
    for (const std::string& flag : f.flags)
        out += (out.empty() ? "" : " | ") + std::string("data::FieldFlag::") + names.at(flag);
    return out.empty() ? "0" : out;
}

bool hasBlob(const TableDef& t)
{
    return std::any_of(t.fields.begin(), t.fields.end(), isBlob);
}

class UnitEmitter {
public:
    UnitEmitter(const Schema& schema, const Unit& unit) : s_(schema), u_(unit) {}

    std::set<std::string> dependencies() const
    {
        std::set<std::string> deps;
        for (const UnitDependency& d : unitDependencies(s_, u_))
            deps.insert(d.unit);
        return deps;
    }

    std::string header() const
    {
        std::ostringstream h;
        h << "// Generated by schemagen from the contract schema. Do not edit.\n#pragma once\n\n";
        h << "#include \"remoting/Contract.h\"\n";
        if (!u_.services.empty() || !u_.sinks.empty())
            h << "#include \"remoting/Proxy.h\"\n#include \"remoting/Events.h\"\n";
        if (!u_.tables.empty())
            h << "#include \"data/DataTable.h\"\n#include \"data/TypedRules.h\"\n";
        for (const std::string& d : dependencies())
            h << "#include \"" << d << ".h\"\n";
        h << "\n";
        for (const Record* r : u_.records)
            h << "class " << r->name << ";\n";
        for (const ArrayDef* a : u_.arrays)
            h << "class " << a->name << ";\n";
        h << "\n";
        for (const EnumDef* e : u_.enums) {
            h << "enum " << e->name << " : int32_t {";
            for (size_t i = 0; i < e->values.size(); ++i)
                h << (i ? ", " : " ") << e->values[i].name << " = " << i;
            h << " };\nextern const remoting::EnumInfo " << e->name << "_TypeInfo;\n\n";
        }
        for (const Record* r : recordsBaseFirst())
            emitRecordClass(h, *r);
        for (const ArrayDef* a : u_.arrays)
            emitArrayClass(h, *a);
        for (const ExceptionDef* x : u_.exceptions)
            emitExceptionClass(h, *x);
        for (const Service* v : u_.services) {
            h << "extern const remoting::ServiceInfo " << v->name << "_ServiceInfo;\n\n";
            emitServiceClasses(h, *v);
        }
        for (const EventSink* k : u_.sinks) {
            h << "extern const remoting::EventSinkInfo " << k->name << "_EventSinkInfo;\n\n";
            emitSinkClasses(h, *k);
        }
        for (const TableDef* t : u_.tables)
            emitTableClasses(h, *t);
        h << "\n// Registers the unit's classes, exceptions, types and services once.\n";
        h << "void " << u_.name << "_Initialize();\n";
        h << "// Removes what the initialization registered; runs once, and only after it.\n";
        h << "void " << u_.name << "_Finalize();\n\n";
        // Object accessors need complete classes, so they come last.
        for (const Record* r : u_.records)
            emitObjectAccessors(h, r->name, r->fields);
        for (const ExceptionDef* x : u_.exceptions)
            emitObjectAccessors(h, x->name, x->fields);
        return h.str();
    }

    std::string source() const
    {
        std::ostringstream c;
        c << "// Generated by schemagen from the contract schema. Do not edit.\n";
        c << "#include \"" << u_.name << ".h\"\n\n#include \"remoting/BinarySerializer.h\"\n#include \"remoting/Registry.h\"\n\n";
        for (const EnumDef* e : u_.enums) {
            c << "namespace {\nconstexpr remoting::EnumValue " << e->name << "_values[] = {\n";
            for (const EnumValue& v : e->values)
                c << "    {" << quote(v.name) << ", " << quote(v.external) << "},\n";
            c << "};\n} // namespace\n";
            c << "constinit const remoting::EnumInfo " << e->name << "_TypeInfo{" << quote(e->name) << ", "
              << e->name << "_values};\n\n";
        }
        for (const Record* r : u_.records) {
            emitBinaryWriter(c, *r);
            emitClassInfo(c, r->name, r->fields, "remoting::ClassKind::Record", r->base, "remoting::Structure", false);
        }
        for (const ExceptionDef* x : u_.exceptions)
            emitClassInfo(c, x->name, x->fields, "remoting::ClassKind::Exception", "", "remoting::ContractException",
                          true);
        for (const ArrayDef* a : u_.arrays)
            emitArrayInfo(c, *a);
        for (const Service* v : u_.services)
            emitService(c, *v);
        for (const Service* v : u_.services)
            emitProxyMethods(c, *v);
        for (const EventSink* k : u_.sinks)
            emitSink(c, *k);
        for (const TableDef* t : u_.tables)
            emitTableSource(c, *t);
        emitRegistration(c);
        return c.str();
    }

private:
    std::vector<const Record*> recordsBaseFirst() const
    {
        std::vector<const Record*> out;
        std::set<const Record*> done;
        std::function<void(const Record*)> visit = [&](const Record* r) {
            if (done.count(r))
                return;
            done.insert(r);
            if (!r->base.empty()) {
                auto it = s_.recordByName.find(r->base);
                if (it != s_.recordByName.end() && it->second->unit == &u_)
                    visit(it->second);
            }
            out.push_back(r);
        };
        for (const Record* r : u_.records)
            visit(r);
        return out;
    }

    static void emitScalarAccessors(std::ostringstream& h, const Field& f)
    {
        const std::string n = accessorName(f.name);
        const std::string m = "m_" + f.name;
        switch (f.type.kind) {
        case TypeKind::String:
            h << "    const std::string& " << n << "() const { return " << m << "; }\n";
            h << "    void set" << f.name << "(std::string value) { " << m << " = std::move(value); }\n";
            break;
        case TypeKind::Enum:
            h << "    " << f.type.spelling << " " << n << "() const { return static_cast<" << f.type.spelling << ">("
              << m << "); }\n";
            h << "    void set" << f.name << "(" << f.type.spelling << " value) { " << m
              << " = static_cast<int32_t>(value); }\n";
            break;
        case TypeKind::Binary:
            h << "    // The block, created empty on first read.\n";
            h << "    remoting::BinaryStream* " << n << "() const { return " << m << ".get(); }\n";
            h << "    // Stores a block and hands the previous one back.\n";
            h << "    std::unique_ptr<remoting::BinaryStream> set" << f.name
              << "(std::unique_ptr<remoting::BinaryStream> value) { return " << m << ".exchange(std::move(value)); }\n";
            break;
        case TypeKind::Record:
        case TypeKind::Array:
            h << "    " << f.type.spelling << "* " << n << "() const; // created empty on first read\n";
            h << "    std::unique_ptr<" << f.type.spelling << "> set" << f.name << "(std::unique_ptr<"
              << f.type.spelling << "> value); // hands the previous one back\n";
            break;
        default: {
            const std::string t = storageType(f.type);
            h << "    " << t << " " << n << "() const { return " << m << "; }\n";
            h << "    void set" << f.name << "(" << t << " value) { " << m << " = value; }\n";
        }
        }
    }

    static void emitMembers(std::ostringstream& h, const std::vector<Field>& fields)
    {
        if (!fields.empty())
            h << "    static const remoting::FieldInfo fields_[];\n";
        for (const Field& f : fields)
            h << "    " << storageType(f.type) << " m_" << f.name << initializer(f.type) << ";\n";
    }


    // All operations of a service, the inherited ones first, with the
    // service that declares each.
    std::vector<std::pair<const Service*, size_t>> allOperations(const Service& v) const
    {
        std::vector<std::pair<const Service*, size_t>> out;
        if (!v.base.empty())
            out = allOperations(*s_.serviceByName.at(v.base));
        for (size_t i = 0; i < v.operations.size(); ++i)
            out.push_back({&v, i});
        return out;
    }

    void emitServiceClasses(std::ostringstream& h, const Service& v) const
    {
        const std::string iface = "I" + v.name;
        h << "class " << iface;
        if (!v.base.empty())
            h << " : public I" << v.base;
        h << " {\npublic:\n    virtual ~" << iface << "() = default;\n";
        for (const Operation& op : v.operations)
            h << "    virtual " << signature(op, "") << " = 0;\n";
        h << "};\n\n";
        const std::string proxy = "T" + v.name + "_Proxy";
        h << "class " << proxy << " : public remoting::Proxy, public " << iface << " {\npublic:\n";
        h << "    using remoting::Proxy::Proxy;\n";
        h << "    const char* GetInterfaceName() const override { return " << quote(v.name) << "; }\n";
        for (const auto& [owner, index] : allOperations(v))
            h << "    " << signature(owner->operations[index], "") << " override;\n";
        h << "};\n\n";
        h << "class Co" << v.name << " {\npublic:\n";
        h << "    static std::unique_ptr<" << iface
          << "> Create(remoting::Message& message, remoting::Channel& channel)\n    {\n"
          << "        return std::make_unique<" << proxy << ">(message, channel);\n    }\n};\n\n";
    }

    void emitProxyMethods(std::ostringstream& c, const Service& v) const
    {
        const std::string proxy = "T" + v.name + "_Proxy";
        for (const auto& [owner, index] : allOperations(v)) {
            const Operation& op = owner->operations[index];
            c << signature(op, proxy + "::") << "\n{\n";
            if (op.hasResult)
                c << "    " << resultType(op) << " result_{};\n";
            if (!op.params.empty()) {
                c << "    remoting::Arg args_[] = {";
                for (size_t i = 0; i < op.params.size(); ++i)
                    c << (i ? ", " : "") << argExpr(op.params[i]);
                c << "};\n";
            }
            if (op.hasResult) {
                Param r;
                r.direction = Direction::Out;
                r.name = "result_";
                r.type = op.result;
                std::string e = argExpr(r);
                e.replace(e.find("result__"), 8, "result_"); // identifier() escaped it
                c << "    remoting::Arg resultArg_ = " << e << ";\n";
            }
            c << "    remoting::invoke(*this, " << owner->name << "_ServiceInfo.library, " << owner->name
              << "_ServiceInfo.operations[" << index << "], "
              << (op.params.empty() ? "{}" : "args_") << ", " << (op.hasResult ? "&resultArg_" : "nullptr") << ", "
              << owner->name << "_ServiceInfo.emptiesOutStrings);\n";
            if (op.hasResult)
                c << "    return result_;\n";
            c << "}\n\n";
        }
    }

    void emitSinkClasses(std::ostringstream& h, const EventSink& k) const
    {
        const std::string iface = "I" + k.name;
        h << "class " << iface << " {\npublic:\n    virtual ~" << iface << "() = default;\n";
        for (const Operation& e : k.events)
            h << "    virtual " << signature(e, "") << " = 0;\n";
        h << "};\n\n";
        h << "class T" << k.name << "_Writer : public remoting::EventWriter {\npublic:\n";
        h << "    using remoting::EventWriter::EventWriter;\n";
        for (const Operation& e : k.events) {
            Operation withSender = e;
            Param sender;
            sender.name = "Sender";
            sender.type.spelling = "string";
            sender.type.kind = TypeKind::String;
            withSender.params.insert(withSender.params.begin(), sender);
            h << "    " << signature(withSender, "") << ";\n";
        }
        h << "};\n\n";
        h << "class T" << k.name << "_Invoker {\npublic:\n";
        for (const Operation& e : k.events)
            h << "    // Reads one received event and hands it to the handler; what was read\n"
              << "    // is freed when the handler returns, also by an exception.\n"
              << "    static void Invoke_" << e.name << "(remoting::Message& message, " << iface << "* handler);\n";
        h << "};\n\n";
    }

    static void emitIds(std::ostringstream& h, const TableDef& t)
    {
        h << "struct " << t.name << "Definition {\n";
        h << "    static constexpr const char* LogicalName = " << quote(t.name) << ";\n";
        h << "    static constexpr const char* InterfaceId = " << quote(t.interfaceId) << "; // I" << t.name << "\n";
        h << "    static constexpr const char* RulesId = " << quote(t.rulesId) << "; // T" << t.name
          << "DataTableRules\n";
        h << "    // The program layer's interface and rules; the latter is the table's business-rules identifier.\n";
        h << "    static constexpr const char* ZrInterfaceId = " << quote(t.zrInterfaceId) << ";\n";
        h << "    static constexpr const char* ZrRulesId = " << quote(t.zrRulesId) << ";\n";
        if (!t.processorId.empty())
            h << "    static constexpr const char* ProcessorId = " << quote(t.processorId) << "; // I" << t.name
              << "Delta\n";
        h << "    static constexpr int FieldCount = " << t.fields.size() << ";\n";
        h << "    // In position order: the typed rules reach fields by position.\n";
        h << "    static data::FieldList Fields();\n};\n\n";
    }

    static void emitInterface(std::ostringstream& h, const TableDef& t)
    {
        h << "class I" << t.name << " : public data::TableOperations {\npublic:\n";
        h << "    static constexpr const char* InterfaceId = " << t.name << "Definition::InterfaceId;\n";
        for (const TableField& f : t.fields) {
            const Accessor a = accessorOf(f);
            if (isBlob(f))
                h << "    virtual " << a.getType << " Get" << f.name << "() = 0;\n";
            else {
                h << "    virtual " << a.getType << " Get" << f.name << "() const = 0;\n";
                h << "    virtual void Set" << f.name << "(" << a.setParam << " value) = 0;\n";
            }
            h << "    virtual bool Get" << f.name << "IsNull() const = 0;\n";
            h << "    virtual void Set" << f.name << "IsNull(bool flag) = 0;\n";
        }
        h << "};\n\n";
        if (t.processorId.empty())
            return;
        h << "// A change's old values, besides the new ones of I" << t.name << ".\n";
        h << "class I" << t.name << "Delta : public virtual I" << t.name << " {\npublic:\n";
        h << "    static constexpr const char* InterfaceId = " << t.name << "Definition::ProcessorId;\n";
        for (const TableField& f : t.fields) {
            if (isBlob(f))
                h << "    virtual std::unique_ptr<data::FieldStream> GetOld" << f.name << "() const = 0;\n";
            else
                h << "    virtual " << accessorOf(f).getType << " GetOld" << f.name << "() const = 0;\n";
            h << "    virtual bool GetOld" << f.name << "IsNull() const = 0;\n";
        }
        h << "};\n\n";
    }

    static void emitBlobMembers(std::ostringstream& h, const TableDef& t)
    {
        h << "protected:\n";
        for (const TableField& f : t.fields)
            if (isBlob(f))
                h << "    // A write into the stream outside update mode lands here.\n    virtual void " << f.name
                  << "Changed();\n";
        h << "\nprivate:\n";
        for (const TableField& f : t.fields)
            if (isBlob(f))
                h << "    data::FieldStream " << f.name << "Stream_;\n";
    }

    static void emitTableRules(std::ostringstream& h, const TableDef& t)
    {
        const std::string cls = "T" + t.name + "DataTableRules";
        h << "// Reads and writes the current row of a table by field position.\n";
        h << "class " << cls << " : public data::BoundRules<data::TableRules, I" << t.name << "> {\npublic:\n";
        h << "    static constexpr const char* RulesId = " << t.name << "Definition::RulesId;\n";
        if (hasBlob(t))
            h << "    explicit " << cls << "(data::DataTable& table);\n";
        else
            h << "    using BoundRules::BoundRules;\n";
        for (size_t p = 0; p < t.fields.size(); ++p) {
            const TableField& f = t.fields[p];
            const Accessor a = accessorOf(f);
            if (isBlob(f))
                h << "    " << a.getType << " Get" << f.name << "() override;\n";
            else {
                h << "    " << a.getType << " Get" << f.name << "() const override { return field(" << p << ")."
                  << a.read << "(); }\n";
                h << "    void Set" << f.name << "(" << a.setParam << " value) override { field(" << p << ")."
                  << a.write << "(value); }\n";
            }
            h << "    bool Get" << f.name << "IsNull() const override { return field(" << p << ").isNull(); }\n";
            h << "    void Set" << f.name << "IsNull(bool flag) override { field(" << p << ").setIsNull(flag); }\n";
        }
        if (hasBlob(t))
            emitBlobMembers(h, t);
        h << "};\n\n";
    }

    static void emitProcessorRules(std::ostringstream& h, const TableDef& t)
    {
        if (t.processorId.empty())
            return;
        const std::string cls = "T" + t.name + "BusinessProcessorRules";
        h << "// Reads and writes one change of a delta by field name.\n";
        h << "class " << cls << " : public data::BoundRules<data::ChangeRules, I" << t.name << "Delta> {\npublic:\n";
        h << "    static constexpr const char* RulesId = " << t.name << "Definition::ProcessorId;\n";
        if (hasBlob(t))
            h << "    explicit " << cls << "(data::DeltaTable& delta, size_t changeIndex = 0);\n";
        else
            h << "    using BoundRules::BoundRules;\n";
        for (const TableField& f : t.fields) {
            const Accessor a = accessorOf(f);
            const std::string n = quote(f.name);
            if (isBlob(f)) {
                h << "    " << a.getType << " Get" << f.name << "() override;\n";
                h << "    std::unique_ptr<data::FieldStream> GetOld" << f.name << "() const override;\n";
            } else {
                h << "    " << a.getType << " Get" << f.name << "() const override { return newValue(" << n << ")."
                  << a.fromValue << "(); }\n";
                h << "    " << a.getType << " GetOld" << f.name << "() const override { return oldValue(" << n
                  << ")." << a.fromValue << "(); }\n";
                h << "    void Set" << f.name << "(" << a.setParam << " value) override { setNewValue(" << n << ", "
                  << a.toValue << "); }\n";
            }
            h << "    bool Get" << f.name << "IsNull() const override { return newIsNull(" << n << "); }\n";
            h << "    bool GetOld" << f.name << "IsNull() const override { return oldIsNull(" << n << "); }\n";
            h << "    void Set" << f.name << "IsNull(bool flag) override { setNewIsNull(" << n << ", flag); }\n";
        }
        if (hasBlob(t))
            emitBlobMembers(h, t);
        h << "};\n\n";
    }

    static void emitTableClasses(std::ostringstream& h, const TableDef& t)
    {
        h << "// ---- table " << t.name << "\n\n";
        emitIds(h, t);
        emitInterface(h, t);
        emitTableRules(h, t);
        emitProcessorRules(h, t);
    }

    static void emitTableSource(std::ostringstream& c, const TableDef& t)
    {
        c << "data::FieldList " << t.name << "Definition::Fields()\n{\n    data::FieldList fields;\n";
        for (const TableField& f : t.fields)
            c << "    fields.add({" << quote(f.name) << ", data::FieldType::" << f.type << ", " << f.size << ", "
              << flagExpr(f) << ", " << quote(f.defaultValue) << ", " << quote(f.label) << ", " << f.width << ", "
              << quote(f.generator) << "});\n";
        c << "    return fields;\n}\n\n";
        if (!hasBlob(t))
            return;
        const std::string rules = "T" + t.name + "DataTableRules";
        c << rules << "::" << rules << "(data::DataTable& table) : BoundRules(table)\n{\n";
        for (const TableField& f : t.fields)
            if (isBlob(f))
                c << "    " << f.name << "Stream_.onChange = [this] { " << f.name << "Changed(); };\n";
        c << "}\n\n";
        for (size_t p = 0; p < t.fields.size(); ++p) {
            const TableField& f = t.fields[p];
            if (!isBlob(f))
                continue;
            const std::string st = f.name + "Stream_";
            // The same stream every time, refilled unless someone is writing it.
            c << "data::FieldStream& " << rules << "::Get" << f.name << "()\n{\n    " << st
              << ".setPosition(0);\n    if (!" << st << ".updating())\n        " << st << ".load(field(" << p
              << ").asBlob());\n    return " << st << ";\n}\n\n";
            // Outside edit or insert state a write would change the stream
            // only and be lost unseen: it is refused, the stream refilled.
            c << "void " << rules << "::" << f.name << "Changed()\n{\n"
              << "    const data::TableState state = table().state();\n"
              << "    if (state != data::TableState::Edit && state != data::TableState::Insert) {\n"
              << "        " << st << ".load(field(" << p << ").asBlob());\n"
              << "        throw data::DataError(\"Field \\\"" << f.name
              << "\\\" can only be written while its row is edited or inserted\");\n"
              << "    }\n"
              << "    field(" << p << ").setBlob(" << st << ".bytes());\n}\n\n";
        }
        if (t.processorId.empty())
            return;
        const std::string proc = "T" + t.name + "BusinessProcessorRules";
        c << proc << "::" << proc << "(data::DeltaTable& delta, size_t changeIndex) : BoundRules(delta, changeIndex)\n{\n";
        for (const TableField& f : t.fields)
            if (isBlob(f))
                c << "    " << f.name << "Stream_.onChange = [this] { " << f.name << "Changed(); };\n";
        c << "}\n\n";
        for (const TableField& f : t.fields) {
            if (!isBlob(f))
                continue;
            const std::string st = f.name + "Stream_";
            const std::string n = quote(f.name);
            c << "data::FieldStream& " << proc << "::Get" << f.name << "()\n{\n    " << st
              << ".setPosition(0);\n    if (!" << st << ".updating())\n        " << st << ".load(newValue(" << n
              << ").toBlob());\n    return " << st << ";\n}\n\n";
            c << "std::unique_ptr<data::FieldStream> " << proc << "::GetOld" << f.name << "() const\n{\n"
              << "    auto stream = std::make_unique<data::FieldStream>();\n"
              << "    stream->load(oldValue(" << n << ").toBlob());\n    return stream;\n}\n\n";
            c << "void " << proc << "::" << f.name << "Changed()\n{\n    setNewValue(" << n
              << ", data::Value::blob(" << st << ".bytes()));\n}\n\n";
        }
    }

    void emitRecordClass(std::ostringstream& h, const Record& r) const
    {
        const std::string base = r.base.empty() ? "remoting::Structure" : r.base;
        h << "class " << r.name << " : public " << base << " {\npublic:\n";
        h << "    static const remoting::ClassInfo classInfo_;\n";
        h << "    const remoting::ClassInfo& classInfo() const override { return classInfo_; }\n";
        for (const Field& f : r.fields)
            emitScalarAccessors(h, f);
        h << "\nprivate:\n";
        emitMembers(h, r.fields);
        h << "};\n\n";
    }

    void emitArrayClass(std::ostringstream& h, const ArrayDef& a) const
    {
        std::string base;
        if (a.element.kind == TypeKind::Integer)
            base = "remoting::SimpleArray<int32_t>";
        else if (a.element.kind == TypeKind::String)
            base = "remoting::SimpleArray<std::string>";
        else
            base = "remoting::ObjectArrayOf<" + a.element.spelling + ">";
        h << "class " << a.name << " : public " << base << " {\npublic:\n";
        h << "    static const remoting::ClassInfo classInfo_;\n";
        h << "    const remoting::ClassInfo& classInfo() const override { return classInfo_; }\n";
        if (a.addNew)
            h << "    " << a.element.spelling << "* AddNew() { return static_cast<" << a.element.spelling
              << "*>(addNewItem()); }\n";
        h << "};\n\n";
    }

    void emitExceptionClass(std::ostringstream& h, const ExceptionDef& x) const
    {
        h << "class " << x.name << " : public remoting::ContractException {\npublic:\n";
        h << "    static const remoting::ClassInfo classInfo_;\n";
        h << "    explicit " << x.name
          << "(std::string message = {}) : remoting::ContractException(std::move(message)) {}\n";
        h << "    " << x.name << "(const " << x.name << "& other) : remoting::ContractException(other.message()) { "
          << (x.fields.empty() ? "" : "Assign(&other); ") << "}\n";
        h << "    " << x.name << "& operator=(const " << x.name << "&) = delete;\n";
        h << "    const remoting::ClassInfo& classInfo() const override { return classInfo_; }\n";
        h << "    [[noreturn]] void raise() const override { throw *this; }\n";
        for (const Field& f : x.fields)
            emitScalarAccessors(h, f);
        h << "\nprivate:\n";
        emitMembers(h, x.fields);
        h << "};\n\n";
    }

    static void emitObjectAccessors(std::ostringstream& h, const std::string& cls, const std::vector<Field>& fields)
    {
        for (const Field& f : fields) {
            if (f.type.kind != TypeKind::Record && f.type.kind != TypeKind::Array)
                continue;
            const std::string& t = f.type.spelling;
            h << "inline " << t << "* " << cls << "::" << accessorName(f.name) << "() const { return m_" << f.name
              << ".get(); }\n";
            h << "inline std::unique_ptr<" << t << "> " << cls << "::set" << f.name << "(std::unique_ptr<" << t
              << "> value) { return m_" << f.name << ".exchange(std::move(value)); }\n";
        }
    }

    void emitClassInfo(std::ostringstream& c, const std::string& name, const std::vector<Field>& fields,
                       const char* kind, const std::string& base, const char* selfBase, bool exception) const
    {
        if (!fields.empty()) {
            c << "constinit const remoting::FieldInfo " << name << "::fields_[] = {\n";
            for (const Field& f : fields) {
                c << "    {" << quote(f.name) << ", " << kindEnum(f.type.kind) << ", " << quote(f.type.spelling)
                  << ", " << classRef(f.type) << ", " << enumRef(f.type) << ",\n"
                  << "     [](void* self) -> void* { return &static_cast<" << name << "*>(static_cast<" << selfBase
                  << "*>(self))->m_" << f.name << "; }},\n";
            }
            c << "};\n";
        }
        c << "constinit const remoting::ClassInfo " << name << "::classInfo_{\n    " << quote(name) << ", " << kind
          << ", " << (base.empty() ? "nullptr" : "&" + base + "::classInfo_") << ", "
          << (fields.empty() ? "{}" : name + "::fields_") << ",\n";
        if (exception)
            c << "    nullptr, [](std::string_view message) -> remoting::ContractException* { return new " << name
              << "(std::string(message)); },\n";
        else
            c << "    []() -> remoting::Structure* { return new " << name << "; }, nullptr,\n";
        c << "    nullptr, remoting::Kind::Integer, false";
        if (!exception)
            c << ", " << binaryWriterName(name) << ", " << roundedSize(name);
        c << "};\n\n";
    }

    static std::string binaryWriterName(const std::string& record) { return "writeBinary_" + record; }
    // What an object of the class takes in the 16-byte blocks records come in.
    static std::string roundedSize(const std::string& cls) { return "(sizeof(" + cls + ") + 15) / 16 * 16"; }

    // A record's writer for the binary encoding: its fields in wire order,
    // each written straight from its accessor (named with the class that
    // declares it), with room made for runs of fixed-size values at once.
    void emitBinaryWriter(std::ostringstream& c, const Record& r) const
    {
        struct Placed {
            const Field* field;
            std::string owner;
        };
        std::vector<Placed> order;
        std::vector<const Record*> levels;
        for (const Record* level = &r; level;) {
            levels.insert(levels.begin(), level);
            auto it = level->base.empty() ? s_.recordByName.end() : s_.recordByName.find(level->base);
            level = it == s_.recordByName.end() ? nullptr : it->second;
        }
        for (const Record* level : levels)
            for (const Field& f : level->fields)
                order.push_back({&f, level->name});
        std::stable_sort(order.begin(), order.end(),
                         [](const Placed& x, const Placed& y) { return wireBefore(x.field->name, y.field->name); });
        // The fixed bytes that follow each value up to the next value of
        // varying length; the first entry is the run before any such value.
        std::vector<size_t> runs(order.size() + 1, 0);
        size_t run = 0;
        for (size_t i = order.size(); i-- > 0;) {
            const size_t fixed = fixedWireBytes(order[i].field->type.kind);
            runs[i + 1] = run;
            run = fixed ? run + fixed : 0;
        }
        const std::string lead = std::to_string(run);

        std::string header(1, '\x01');
        for (int shift = 0; shift < 32; shift += 8)
            header += char((r.name.size() >> shift) & 0xFF);
        header += r.name;

        c << "namespace {\n";
        c << "void " << binaryWriterName(r.name)
          << "(const remoting::Structure& self_, remoting::BinaryWriter& out_)\n{\n";
        if (order.empty())
            c << "    static_cast<void>(self_);\n";
        else
            c << "    const auto& o_ = static_cast<const " << r.name << "&>(self_);\n";
        c << "    static constexpr char header_[] = " << bytesLiteral(header) << ";\n";
        c << "    uint8_t* p_ = out_.beginRecord({header_, sizeof header_ - 1}, " << lead << ");\n";
        for (size_t i = 0; i < order.size(); ++i) {
            const Field& f = *order[i].field;
            const std::string value = "o_." + order[i].owner + "::" + accessorName(f.name) + "()";
            const std::string ahead = std::to_string(runs[i + 1]);
            c << "    p_ = ";
            switch (f.type.kind) {
            case TypeKind::Integer:
            case TypeKind::Enum: c << "remoting::wire::put(p_, int32_t(" << value << "));\n"; break;
            case TypeKind::Boolean: c << "remoting::wire::put(p_, int32_t(" << value << " ? 1 : 0));\n"; break;
            case TypeKind::Int64: c << "remoting::wire::put(p_, int64_t(" << value << "));\n"; break;
            case TypeKind::DateTime:
            case TypeKind::Double: c << "remoting::wire::put(p_, double(" << value << "));\n"; break;
            case TypeKind::Currency: c << "remoting::wire::put(p_, int64_t(" << value << ".raw));\n"; break;
            case TypeKind::String: c << "out_.stringAt(p_, " << value << ", " << ahead << ");\n"; break;
            case TypeKind::Binary: c << "out_.blockAt(p_, " << value << ", " << ahead << ");\n"; break;
            case TypeKind::Record: c << "out_.recordAt(p_, " << value << ", " << ahead << ");\n"; break;
            case TypeKind::Array: c << "out_.arrayAt(p_, " << value << ", " << ahead << ");\n"; break;
            }
        }
        c << "    out_.endRecord(p_);\n}\n} // namespace\n\n";
    }

    void emitArrayInfo(std::ostringstream& c, const ArrayDef& a) const
    {
        const bool simple = a.element.kind != TypeKind::Record;
        c << "constinit const remoting::ClassInfo " << a.name << "::classInfo_{\n    " << quote(a.name) << ", "
          << (simple ? "remoting::ClassKind::SimpleArray" : "remoting::ClassKind::ObjectArray") << ", nullptr, {},\n"
          << "    []() -> remoting::Structure* { return new " << a.name << "; }, nullptr,\n    "
          << (simple ? "nullptr" : "&" + a.element.spelling + "::classInfo_") << ", " << kindEnum(a.element.kind)
          << ", " << (a.addNew ? "true" : "false") << ", nullptr, " << roundedSize(a.name) << "};\n\n";
    }

    static void emitParam(std::ostringstream& c, const std::string& name, const char* direction, const TypeRef& t)
    {
        c << "    {" << quote(name) << ", " << direction << ", " << kindEnum(t.kind) << ", " << quote(t.spelling)
          << ", " << classRef(t) << ", " << enumRef(t) << "},\n";
    }

    static void emitOperations(std::ostringstream& c, const std::string& owner, const std::vector<Operation>& ops)
    {
        c << "namespace {\n";
        for (const Operation& op : ops) {
            const std::string prefix = owner + "_" + op.name;
            if (!op.params.empty()) {
                c << "constinit const remoting::ParamInfo " << prefix << "_params[] = {\n";
                for (const Param& p : op.params) {
                    const char* d = p.direction == Direction::In    ? "remoting::Direction::In"
                                    : p.direction == Direction::Out ? "remoting::Direction::Out"
                                                                    : "remoting::Direction::Var";
                    emitParam(c, p.name, d, p.type);
                }
                c << "};\n";
            }
            if (op.hasResult) {
                c << "constinit const remoting::ParamInfo " << prefix << "_result = ";
                std::ostringstream r;
                emitParam(r, "Result", "remoting::Direction::Out", op.result);
                std::string text = r.str();
                text = text.substr(4, text.size() - 4 - 2); // strip indent and ",\n"
                c << text << ";\n";
            }
        }
        c << "constinit const remoting::OperationInfo " << owner << "_operations[] = {\n";
        for (const Operation& op : ops) {
            const std::string prefix = owner + "_" + op.name;
            c << "    {" << quote(op.name) << ", " << (op.params.empty() ? "{}" : prefix + "_params") << ", "
              << (op.hasResult ? "&" + prefix + "_result" : "nullptr") << "},\n";
        }
        if (ops.empty())
            c << "    {nullptr, {}, nullptr},\n";
        c << "};\n} // namespace\n";
    }

    void emitService(std::ostringstream& c, const Service& v) const
    {
        emitOperations(c, v.name, v.operations);
        c << "constinit const remoting::ServiceInfo " << v.name << "_ServiceInfo{" << quote(v.name) << ", "
          << quote(v.library) << ", " << quote(v.id) << ", "
          << (v.base.empty() ? "nullptr" : "&" + v.base + "_ServiceInfo") << ", ";
        if (v.operations.empty())
            c << "{}";
        else
            c << v.name << "_operations";
        c << ", " << (v.emptiesOutStrings ? "true" : "false") << "};\n\n";
    }


    void emitSinkMethods(std::ostringstream& c, const EventSink& k) const
    {
        for (size_t index = 0; index < k.events.size(); ++index) {
            const Operation& e = k.events[index];
            Operation withSender = e;
            Param sender;
            sender.name = "Sender";
            sender.type.spelling = "string";
            sender.type.kind = TypeKind::String;
            withSender.params.insert(withSender.params.begin(), sender);
            c << signature(withSender, "T" + k.name + "_Writer::") << "\n{\n";
            c << "    remoting::Arg args_[] = {";
            for (size_t i = 0; i < e.params.size(); ++i)
                c << (i ? ", " : "") << argExpr(e.params[i]);
            c << "};\n";
            c << "    write(Sender, " << k.name << "_EventSinkInfo, " << k.name << "_EventSinkInfo.events[" << index
              << "], args_);\n}\n\n";
            c << "void T" << k.name << "_Invoker::Invoke_" << e.name << "(remoting::Message& message, I" << k.name
              << "* handler)\n{\n";
            for (const Param& p : e.params) {
                const std::string n = identifier(p.name);
                if (isObject(p.type.kind) || p.type.kind == TypeKind::Binary)
                    c << "    std::unique_ptr<" << valueType(p.type) << "> " << n << ";\n";
                else
                    c << "    " << valueType(p.type) << " " << n << "{};\n";
            }
            c << "    remoting::Arg args_[] = {";
            for (size_t i = 0; i < e.params.size(); ++i) {
                Param out = e.params[i];
                out.direction = Direction::Out;
                c << (i ? ", " : "") << argExpr(out);
            }
            c << "};\n";
            c << "    remoting::readEvent(message, " << k.name << "_EventSinkInfo.events[" << index << "], args_);\n";
            c << "    if (!handler)\n        throw remoting::RemoteError(\"The target does not handle "
              << k.name << "\");\n";
            c << "    handler->" << e.name << "(";
            for (size_t i = 0; i < e.params.size(); ++i) {
                const std::string n = identifier(e.params[i].name);
                c << (i ? ", " : "") << ((isObject(e.params[i].type.kind) || e.params[i].type.kind == TypeKind::Binary) ? n + ".get()" : n);
            }
            c << ");\n}\n\n";
        }
    }

    void emitSink(std::ostringstream& c, const EventSink& k) const
    {
        emitOperations(c, k.name, k.events);
        c << "constinit const remoting::EventSinkInfo " << k.name << "_EventSinkInfo{" << quote(k.name) << ", "
          << quote(k.library) << ", " << quote(k.id) << ", ";
        if (k.events.empty())
            c << "{}";
        else
            c << k.name << "_operations";
        c << "};\n\n";
        emitSinkMethods(c, k);
    }

    std::vector<std::string> stepNames(const Step& step) const
    {
        if (!step.all)
            return step.names;
        std::vector<std::string> names;
        if (step.keyword == "records") {
            for (const Record* r : u_.records)
                names.push_back(r->name);
        } else {
            for (const ArrayDef* a : u_.arrays)
                names.push_back(a->name);
            std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                const size_t n = std::min(a.size(), b.size());
                for (size_t i = 0; i < n; ++i) {
                    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
                    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
                    if (ca != cb)
                        return ca < cb;
                }
                return a.size() < b.size();
            });
        }
        return names;
    }

    void emitSteps(std::ostringstream& c, const std::vector<Step>& steps, bool add) const
    {
        for (const Step& step : steps) {
            for (const std::string& n : stepNames(step)) {
                const std::string& k = step.keyword;
                if (k == "classes" || k == "records" || k == "arrays")
                    c << "    remoting::" << (add ? "registerClass" : "unregisterClass") << "(" << n
                      << "::classInfo_);\n";
                else if (k == "exceptions")
                    c << "    remoting::" << (add ? "registerExceptionClass" : "unregisterExceptionClass") << "("
                      << n << "::classInfo_);\n";
                else if (k == "proxies")
                    c << "    remoting::" << (add ? "registerProxyClass" : "unregisterProxyClass") << "(" << n
                      << "_ServiceInfo);\n";
                else if (k == "eventwriters")
                    c << "    remoting::" << (add ? "registerEventWriterClass" : "unregisterEventWriterClass")
                      << "(" << n << "_EventSinkInfo);\n";
                else if (k == "eventinvokers")
                    c << "    remoting::" << (add ? "registerEventInvokerClass" : "unregisterEventInvokerClass")
                      << "(" << n << "_EventSinkInfo);\n";
                else if (k == "enums")
                    c << "    remoting::"
                      << (add ? "registerEnumType(" + n + "_TypeInfo" : "unregisterEnumType(" + quote(n)) << ");\n";
                else if (k == "mappings") {
                    if (!add) {
                        c << "    remoting::unregisterEnumMappings(" << quote(n) << ");\n";
                        continue;
                    }
                    // A mapping pairs the name a value goes by in text messages with itself.
                    const EnumDef* e = s_.enumByName.at(n);
                    for (const EnumValue& v : e->values)
                        c << "    remoting::registerEnumMapping(" << quote(n) << ", " << quote(v.external) << ", "
                          << quote(v.external) << ");\n";
                }
            }
        }
    }

    void emitRegistration(std::ostringstream& c) const
    {
        c << "namespace {\nbool initialized = false;\nbool finalized = false;\n} // namespace\n\n";
        c << "void " << u_.name << "_Initialize()\n{\n    if (initialized)\n        return;\n    initialized = true;\n";
        emitSteps(c, u_.registerSteps, true);
        // Typed rules are looked up by identifier from the first table on; nothing removes them.
        for (const TableDef* t : u_.tables) {
            c << "    data::tableRulesRegistry().add<T" << t->name << "DataTableRules>(T" << t->name
              << "DataTableRules::RulesId);\n";
            if (!t->processorId.empty())
                c << "    data::changeRulesRegistry().add<T" << t->name << "BusinessProcessorRules>(T" << t->name
                  << "BusinessProcessorRules::RulesId);\n";
        }
        c << "}\n\n";
        c << "void " << u_.name << "_Finalize()\n{\n    if (!initialized || finalized)\n        return;\n"
          << "    finalized = true;\n";
        emitSteps(c, u_.unregisterSteps, false);
        c << "}\n";
    }

    const Schema& s_;
    const Unit& u_;
};

} // namespace

std::vector<const Unit*> unitsInOrder(const Schema& schema, Diagnostics& diag)
{
    std::vector<const Unit*> out;
    std::set<const Unit*> done, active;
    std::function<void(const Unit*)> visit = [&](const Unit* u) {
        if (done.count(u))
            return;
        if (active.count(u)) {
            diag.error({u->files.empty() ? "" : u->files.front(), 0}, "units depend on each other: " + u->name);
            return;
        }
        active.insert(u);
        for (const std::string& d : UnitEmitter(schema, *u).dependencies()) {
            for (auto& other : schema.units)
                if (other->name == d)
                    visit(other.get());
        }
        active.erase(u);
        done.insert(u);
        out.push_back(u);
    };
    for (auto& u : schema.units)
        visit(u.get());
    return out;
}

bool generate(const Schema& schema, const std::string& outDir, const std::string& setName, Diagnostics& diag)
{
    const std::vector<const Unit*> order = unitsInOrder(schema, diag);
    if (!diag.errors.empty())
        return false;
    std::string error;
    for (const Unit* u : order) {
        UnitEmitter e(schema, *u);
        if (!writeIfChanged(outDir + "/" + u->name + ".h", e.header(), error) ||
            !writeIfChanged(outDir + "/" + u->name + ".cpp", e.source(), error)) {
            diag.error({outDir, 0}, error);
            return false;
        }
    }

    const std::string& ns = setName;
    std::ostringstream h;
    h << "// Generated by schemagen from the contract schema. Do not edit.\n#pragma once\n\n"
      << "#include \"remoting/TypeInfo.h\"\n\n#include <span>\n\nnamespace " << ns << " {\n\n";
    h << "// Runs every unit's initialization, in dependency order.\nvoid initialize();\n";
    h << "// Runs every unit's finalization, in the reverse order.\nvoid finalize();\n\n";
    h << "// Every service declared, unit by unit.\nstd::span<const remoting::ServiceInfo* const> services();\n";
    h << "// Every record, array and exception class declared.\nstd::span<const remoting::ClassInfo* const> classes();\n";
    h << "\n} // namespace " << ns << "\n";

    std::ostringstream c;
    c << "// Generated by schemagen from the contract schema. Do not edit.\n#include \"" << ns << ".h\"\n\n";
    for (const Unit* u : order)
        c << "#include \"" << u->name << ".h\"\n";
    c << "\nnamespace " << ns << " {\n\nvoid initialize()\n{\n";
    for (const Unit* u : order)
        c << "    " << u->name << "_Initialize();\n";
    c << "}\n\nvoid finalize()\n{\n";
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        c << "    " << (*it)->name << "_Finalize();\n";
    c << "}\n\nnamespace {\nconst remoting::ServiceInfo* const serviceList[] = {\n";
    size_t serviceCount = 0;
    for (const Unit* u : order)
        for (const Service* v : u->services) {
            c << "    &" << v->name << "_ServiceInfo,\n";
            ++serviceCount;
        }
    if (!serviceCount)
        c << "    nullptr,\n";
    c << "};\nconst remoting::ClassInfo* const classList[] = {\n";
    size_t classCount = 0;
    for (const Unit* u : order) {
        for (const Record* r : u->records)
            c << "    &" << r->name << "::classInfo_,\n";
        for (const ArrayDef* a : u->arrays)
            c << "    &" << a->name << "::classInfo_,\n";
        for (const ExceptionDef* x : u->exceptions)
            c << "    &" << x->name << "::classInfo_,\n";
        classCount += u->records.size() + u->arrays.size() + u->exceptions.size();
    }
    if (!classCount)
        c << "    nullptr,\n"; // no array may be empty
    c << "};\n} // namespace\n\n";
    c << "std::span<const remoting::ServiceInfo* const> services()\n{\n    return {serviceList, " << serviceCount
      << "};\n}\n\n";
    c << "std::span<const remoting::ClassInfo* const> classes()\n{\n    return {classList, " << classCount
      << "};\n}\n\n} // namespace " << ns << "\n";

    if (!writeIfChanged(outDir + "/" + ns + ".h", h.str(), error) ||
        !writeIfChanged(outDir + "/" + ns + ".cpp", c.str(), error)) {
        diag.error({outDir, 0}, error);
        return false;
    }
    return true;
}

} // namespace schemagen
