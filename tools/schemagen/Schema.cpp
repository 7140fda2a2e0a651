#include "Schema.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace schemagen {

void Diagnostics::error(const Location& at, const std::string& message)
{
    errors.push_back(at.file + ":" + std::to_string(at.line) + ": " + message);
}

Unit* Schema::unit(const std::string& name)
{
    for (auto& u : units) {
        if (u->name == name)
            return u.get();
    }
    units.push_back(std::make_unique<Unit>());
    units.back()->name = name;
    return units.back().get();
}

std::string Schema::unitOf(const std::string& typeName) const
{
    if (auto it = recordByName.find(typeName); it != recordByName.end())
        return it->second->unit->name;
    if (auto it = arrayByName.find(typeName); it != arrayByName.end())
        return it->second->unit->name;
    if (auto it = enumByName.find(typeName); it != enumByName.end())
        return it->second->unit->name;
    if (auto it = exceptionByName.find(typeName); it != exceptionByName.end())
        return it->second->unit->name;
    if (auto it = serviceByName.find(typeName); it != serviceByName.end())
        return it->second->unit->name;
    return {};
}

namespace {

enum class Tok { Ident, String, Number, Punct, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;
    int line = 0;
};

std::vector<Token> tokenize(const std::string& src, const std::string& file, Diagnostics& diag)
{
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    while (i < src.size()) {
        const char c = src[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
                ++j;
            out.push_back({Tok::Ident, src.substr(i, j - i), line});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j])))
                ++j;
            out.push_back({Tok::Number, src.substr(i, j - i), line});
            i = j;
        } else if (c == '"') {
            size_t j = i + 1;
            while (j < src.size() && src[j] != '"' && src[j] != '\n')
                ++j;
            if (j >= src.size() || src[j] != '"') {
                diag.error({file, line}, "unterminated string");
                return out;
            }
            out.push_back({Tok::String, src.substr(i + 1, j - i - 1), line});
            i = j + 1;
        } else if (c == '-' && i + 1 < src.size() && src[i + 1] == '>') {
            out.push_back({Tok::Punct, "->", line});
            i += 2;
        } else if (std::string("{}():;,=*").find(c) != std::string::npos) {
            out.push_back({Tok::Punct, std::string(1, c), line});
            ++i;
        } else {
            diag.error({file, line}, std::string("unexpected character '") + c + "'");
            ++i;
        }
    }
    out.push_back({Tok::End, "", line});
    return out;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, std::string file, Schema& schema, Diagnostics& diag)
        : t_(std::move(tokens)), file_(std::move(file)), schema_(schema), diag_(diag)
    {
    }

    void run()
    {
        if (!isIdent("unit")) {
            fail("a schema file begins with 'unit <name>'");
            return;
        }
        next();
        const std::string unitName = ident("unit name");
        if (failed_)
            return;
        unit_ = schema_.unit(unitName);
        unit_->files.push_back(file_);
        while (!failed_ && peek().kind != Tok::End) {
            if (isIdent("record"))
                parseRecord();
            else if (isIdent("array"))
                parseArray();
            else if (isIdent("enum"))
                parseEnum();
            else if (isIdent("exception"))
                parseException();
            else if (isIdent("service"))
                parseService();
            else if (isIdent("eventsink"))
                parseSink();
            else if (isIdent("table"))
                parseTable();
            else if (isIdent("register"))
                parseSteps(unit_->registerSteps, unit_->hasRegister);
            else if (isIdent("unregister"))
                parseSteps(unit_->unregisterSteps, unit_->hasUnregister);
            else
                fail("expected record, array, enum, exception, service, eventsink, table, register or unregister, found '" +
                     peek().text + "'");
        }
    }

private:
    const Token& peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
    void next()
    {
        if (pos_ < t_.size() - 1)
            ++pos_;
    }
    Location here() const { return {file_, peek().line}; }
    bool isIdent(const char* word) const { return peek().kind == Tok::Ident && peek().text == word; }
    bool isPunct(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }

    void fail(const std::string& message)
    {
        if (!failed_)
            diag_.error(here(), message);
        failed_ = true;
    }

    std::string ident(const char* what)
    {
        if (peek().kind != Tok::Ident) {
            fail(std::string("expected ") + what + ", found '" + peek().text + "'");
            return {};
        }
        std::string s = peek().text;
        next();
        return s;
    }

    std::string string(const char* what)
    {
        if (peek().kind != Tok::String) {
            fail(std::string("expected ") + what + " in quotes");
            return {};
        }
        std::string s = peek().text;
        next();
        return s;
    }

    void expect(const char* p)
    {
        if (!isPunct(p)) {
            fail(std::string("expected '") + p + "', found '" + peek().text + "'");
            return;
        }
        next();
    }

    bool accept(const char* p)
    {
        if (isPunct(p)) {
            next();
            return true;
        }
        return false;
    }

    TypeRef type()
    {
        TypeRef r;
        r.where = here();
        r.spelling = ident("type");
        return r;
    }

    std::vector<Field> fieldBlock()
    {
        std::vector<Field> fields;
        expect("{");
        while (!failed_ && !isPunct("}")) {
            Field f;
            f.where = here();
            f.name = ident("field name");
            expect(":");
            f.type = type();
            accept(";");
            fields.push_back(std::move(f));
        }
        expect("}");
        return fields;
    }

    void parseRecord()
    {
        auto r = std::make_unique<Record>();
        r->where = here();
        next();
        r->name = ident("record name");
        if (accept(":"))
            r->base = ident("base record");
        r->fields = fieldBlock();
        r->unit = unit_;
        unit_->records.push_back(r.get());
        schema_.records.push_back(std::move(r));
    }

    void parseArray()
    {
        auto a = std::make_unique<ArrayDef>();
        a->where = here();
        next();
        a->name = ident("array name");
        if (!isIdent("of")) {
            fail("expected 'of'");
            return;
        }
        next();
        a->element = type();
        if (isIdent("addnew")) {
            a->addNew = true;
            next();
        }
        a->unit = unit_;
        unit_->arrays.push_back(a.get());
        schema_.arrays.push_back(std::move(a));
    }

    void parseEnum()
    {
        auto e = std::make_unique<EnumDef>();
        e->where = here();
        next();
        e->name = ident("enum name");
        expect("{");
        while (!failed_ && !isPunct("}")) {
            EnumValue v;
            v.name = ident("enum value");
            v.external = v.name;
            if (accept("="))
                v.external = string("external name");
            e->values.push_back(v);
            if (!accept(","))
                break;
        }
        expect("}");
        e->unit = unit_;
        unit_->enums.push_back(e.get());
        schema_.enums.push_back(std::move(e));
    }

    void parseException()
    {
        auto x = std::make_unique<ExceptionDef>();
        x->where = here();
        next();
        x->name = ident("exception name");
        if (isPunct("{"))
            x->fields = fieldBlock();
        x->unit = unit_;
        unit_->exceptions.push_back(x.get());
        schema_.exceptions.push_back(std::move(x));
    }

    Operation operation()
    {
        Operation op;
        op.where = here();
        next(); // op / event
        op.name = ident("operation name");
        expect("(");
        while (!failed_ && !isPunct(")")) {
            Param p;
            if (isIdent("in") || isIdent("out") || isIdent("var")) {
                // "in" etc. may also be a parameter name followed by ':'
                if (!(peek(1).kind == Tok::Punct && peek(1).text == ":")) {
                    const std::string d = peek().text;
                    p.direction = d == "in" ? Direction::In : d == "out" ? Direction::Out : Direction::Var;
                    next();
                }
            }
            p.name = ident("parameter name");
            expect(":");
            p.type = type();
            op.params.push_back(std::move(p));
            if (!accept(";") && !accept(","))
                break;
        }
        expect(")");
        if (accept("->")) {
            op.hasResult = true;
            op.result = type();
        }
        return op;
    }

    void parseService()
    {
        auto s = std::make_unique<Service>();
        s->where = here();
        next();
        s->name = ident("service name");
        if (accept(":"))
            s->base = ident("base service");
        expect("{");
        while (!failed_ && !isPunct("}")) {
            if (isIdent("library")) {
                next();
                s->library = string("library name");
            } else if (isIdent("id")) {
                next();
                s->id = string("interface identifier");
            } else if (isIdent("op")) {
                s->operations.push_back(operation());
            } else if (isIdent("emptyoutstrings")) {
                next();
                s->emptiesOutStrings = true;
            } else {
                fail("expected library, id, emptyoutstrings or op in a service, found '" + peek().text + "'");
            }
            accept(";");
        }
        expect("}");
        s->unit = unit_;
        unit_->services.push_back(s.get());
        schema_.services.push_back(std::move(s));
    }

    void parseSink()
    {
        auto s = std::make_unique<EventSink>();
        s->where = here();
        next();
        s->name = ident("event sink name");
        expect("{");
        while (!failed_ && !isPunct("}")) {
            if (isIdent("library")) {
                next();
                s->library = string("library name");
            } else if (isIdent("id")) {
                next();
                s->id = string("interface identifier");
            } else if (isIdent("event")) {
                s->events.push_back(operation());
            } else {
                fail("expected library, id or event in an event sink, found '" + peek().text + "'");
            }
            accept(";");
        }
        expect("}");
        s->unit = unit_;
        unit_->sinks.push_back(s.get());
        schema_.sinks.push_back(std::move(s));
    }

    int number(const char* what)
    {
        if (peek().kind != Tok::Number || peek().text.size() > 9) {
            fail(std::string("expected ") + what + " as a number");
            return 0;
        }
        const int n = std::stoi(peek().text);
        next();
        return n;
    }

    TableField tableField()
    {
        static const std::set<std::string> flagWords = {"key",      "required",         "notlogged",        "readonly",
                                                        "servercalculated", "serverrefresh", "clientcalculated", "hidden"};
        TableField f;
        f.where = here();
        next(); // field
        f.name = ident("field name");
        expect(":");
        f.type = ident("field type");
        if (accept("(")) {
            f.size = number("string size");
            expect(")");
        }
        while (!failed_ && peek().kind == Tok::Ident && !isIdent("field")) {
            const std::string word = peek().text;
            if (flagWords.count(word)) {
                next();
                if (std::find(f.flags.begin(), f.flags.end(), word) != f.flags.end())
                    fail("flag '" + word + "' repeated on field '" + f.name + "'");
                f.flags.push_back(word);
            } else if (word == "default") {
                next();
                f.hasDefault = true;
                f.defaultValue = string("default value");
            } else if (word == "label") {
                next();
                f.label = string("label");
            } else if (word == "width") {
                next();
                f.width = number("display width");
            } else if (word == "generator") {
                next();
                f.generator = string("generator name");
            } else {
                fail("unknown attribute '" + word + "' of field '" + f.name + "'");
            }
        }
        accept(";");
        return f;
    }

    void parseTable()
    {
        auto t = std::make_unique<TableDef>();
        t->where = here();
        next();
        t->name = ident("table name");
        expect("{");
        const std::pair<const char*, std::string TableDef::*> ids[] = {
            {"interface", &TableDef::interfaceId}, {"rules", &TableDef::rulesId},
            {"zrinterface", &TableDef::zrInterfaceId}, {"zrrules", &TableDef::zrRulesId},
            {"processor", &TableDef::processorId},
        };
        while (!failed_ && !isPunct("}")) {
            if (isIdent("field")) {
                t->fields.push_back(tableField());
                continue;
            }
            bool known = false;
            for (const auto& [word, member] : ids) {
                if (!isIdent(word))
                    continue;
                known = true;
                next();
                if (!((*t).*member).empty())
                    fail(std::string("'") + word + "' given twice in table '" + t->name + "'");
                (*t).*member = string("identifier");
                accept(";");
                break;
            }
            if (!known)
                fail("expected interface, rules, zrinterface, zrrules, processor or field in a table, found '" +
                     peek().text + "'");
        }
        expect("}");
        t->unit = unit_;
        unit_->tables.push_back(t.get());
        schema_.tables.push_back(std::move(t));
    }

    void parseSteps(std::vector<Step>& steps, bool& seen)
    {
        if (seen) {
            fail("a unit has one " + peek().text + " block");
            return;
        }
        seen = true;
        next();
        expect("{");
        static const std::set<std::string> keywords = {"classes", "records", "arrays", "exceptions", "proxies",
                                                       "eventwriters", "eventinvokers", "enums", "mappings"};
        while (!failed_ && !isPunct("}")) {
            Step step;
            step.where = here();
            step.keyword = ident("registration step");
            if (!keywords.count(step.keyword)) {
                fail("unknown registration step '" + step.keyword + "'");
                return;
            }
            if (accept("*")) {
                step.all = true;
            } else {
                do {
                    step.names.push_back(ident("name"));
                } while (!failed_ && accept(","));
            }
            accept(";");
            steps.push_back(std::move(step));
        }
        expect("}");
    }

    std::vector<Token> t_;
    size_t pos_ = 0;
    std::string file_;
    Schema& schema_;
    Diagnostics& diag_;
    Unit* unit_ = nullptr;
    bool failed_ = false;
};

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool resolve(Schema& s, TypeRef& t, Diagnostics& diag, bool allowBinary = true)
{
    static const std::map<std::string, TypeKind> builtin = {
        {"Integer", TypeKind::Integer}, {"Int64", TypeKind::Int64},       {"Boolean", TypeKind::Boolean},
        {"string", TypeKind::String},   {"String", TypeKind::String},     {"Guid", TypeKind::String},
        {"TDateTime", TypeKind::DateTime}, {"DateTime", TypeKind::DateTime}, {"Double", TypeKind::Double},
        {"Currency", TypeKind::Currency}, {"Binary", TypeKind::Binary},
    };
    if (auto it = builtin.find(t.spelling); it != builtin.end()) {
        t.kind = it->second;
        if (t.kind == TypeKind::Binary && !allowBinary) {
            diag.error(t.where, "Binary is not allowed here");
            return false;
        }
        return true;
    }
    if (s.recordByName.count(t.spelling)) {
        t.kind = TypeKind::Record;
        return true;
    }
    if (s.arrayByName.count(t.spelling)) {
        t.kind = TypeKind::Array;
        return true;
    }
    if (s.enumByName.count(t.spelling)) {
        t.kind = TypeKind::Enum;
        return true;
    }
    diag.error(t.where, "unknown type '" + t.spelling + "'");
    return false;
}

bool isGuid(const std::string& text)
{
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

void checkTables(Schema& s, Diagnostics& diag)
{
    static const std::set<std::string> types = {"String", "Integer", "AutoInc", "LargeInt", "Boolean",
                                                "DateTime", "Float", "Blob", "Guid"};
    // Registries and interface queries go by these, so no two may share one.
    std::map<std::string, std::string> ids;
    for (auto& t : s.tables) {
        const std::pair<const char*, const std::string*> named[] = {
            {"interface", &t->interfaceId}, {"rules", &t->rulesId}, {"zrinterface", &t->zrInterfaceId},
            {"zrrules", &t->zrRulesId},     {"processor", &t->processorId},
        };
        for (const auto& [word, id] : named) {
            if (id->empty()) {
                if (std::string(word) != "processor")
                    diag.error(t->where, "table '" + t->name + "' has no " + word + " identifier");
                continue;
            }
            if (!isGuid(*id)) {
                diag.error(t->where, std::string(word) + " identifier of '" + t->name + "' is not a GUID in braces");
                continue;
            }
            const std::string key = lower(*id);
            if (auto it = ids.find(key); it != ids.end())
                diag.error(t->where, "identifier " + *id + " of '" + t->name + "' is already used by " + it->second);
            else
                ids[key] = t->name;
        }
        if (t->fields.empty())
            diag.error(t->where, "table '" + t->name + "' has no fields");
        std::set<std::string> names, members;
        for (auto& f : t->fields) {
            if (f.name.find('_') != std::string::npos)
                diag.error(f.where, "field names are letters and digits only: '" + f.name + "'");
            if (!names.insert(lower(f.name)).second)
                diag.error(f.where, "field '" + f.name + "' repeated in table '" + t->name + "'");
            // Accessor names follow from field names; two fields may not make one.
            for (const char* form : {"Get%", "Set%", "Get%IsNull", "Set%IsNull", "GetOld%", "GetOld%IsNull"}) {
                std::string m = form;
                m.replace(m.find('%'), 1, f.name);
                if (!members.insert(m).second)
                    diag.error(f.where, "field '" + f.name + "' gives an accessor name another field gives: " + m);
            }
            if (!types.count(f.type)) {
                diag.error(f.where, "unknown field type '" + f.type + "'");
                continue;
            }
            if (f.type == "String" && f.size <= 0)
                diag.error(f.where, "string field '" + f.name + "' needs a size: String(n)");
            if (f.type != "String" && f.size != 0)
                diag.error(f.where, "only string fields have a size: '" + f.name + "'");
            if (f.hasDefault) {
                const std::string d = lower(f.defaultValue);
                bool ok = !f.defaultValue.empty();
                if (f.type == "Boolean")
                    ok = d == "true" || d == "false";
                else if (f.type == "Integer" || f.type == "LargeInt")
                    ok = ok && f.defaultValue.find_first_not_of("-0123456789") == std::string::npos;
                else if (f.type == "AutoInc" || f.type == "Blob")
                    ok = false;
                if (!ok)
                    diag.error(f.where, "default \"" + f.defaultValue + "\" does not suit field '" + f.name + "'");
            }
        }
    }
}

} // namespace

void parseFile(const std::string& path, Schema& schema, Diagnostics& diag)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        diag.error({path, 0}, "cannot open file");
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    Parser parser(tokenize(buffer.str(), path, diag), path, schema, diag);
    parser.run();
}

void check(Schema& s, Diagnostics& diag)
{
    // One namespace for every declared name, compared without regard to case:
    // the message reader looks classes up that way.
    std::map<std::string, Location> seen;
    auto declare = [&](const std::string& name, const Location& where) {
        const std::string key = lower(name);
        if (auto it = seen.find(key); it != seen.end()) {
            diag.error(where, "'" + name + "' is already declared at " + it->second.file + ":" +
                                  std::to_string(it->second.line));
            return false;
        }
        seen[key] = where;
        return true;
    };
    for (auto& r : s.records)
        if (declare(r->name, r->where))
            s.recordByName[r->name] = r.get();
    for (auto& a : s.arrays)
        if (declare(a->name, a->where))
            s.arrayByName[a->name] = a.get();
    for (auto& e : s.enums)
        if (declare(e->name, e->where))
            s.enumByName[e->name] = e.get();
    for (auto& x : s.exceptions)
        if (declare(x->name, x->where))
            s.exceptionByName[x->name] = x.get();
    for (auto& v : s.services)
        if (declare(v->name, v->where))
            s.serviceByName[v->name] = v.get();
    for (auto& k : s.sinks)
        if (declare(k->name, k->where))
            s.sinkByName[k->name] = k.get();
    for (auto& t : s.tables)
        if (declare(t->name, t->where))
            s.tableByName[t->name] = t.get();
    checkTables(s, diag);

    for (auto& e : s.enums) {
        std::set<std::string> names;
        for (auto& v : e->values)
            if (!names.insert(lower(v.name)).second)
                diag.error(e->where, "enum value '" + v.name + "' repeated in '" + e->name + "'");
        if (e->values.empty())
            diag.error(e->where, "enum '" + e->name + "' has no values");
    }

    auto checkFields = [&](std::vector<Field>& fields, std::set<std::string>& names, const std::string& owner) {
        for (auto& f : fields) {
            if (f.name.find('_') != std::string::npos)
                diag.error(f.where, "field names are letters and digits only: '" + f.name + "'");
            if (!names.insert(lower(f.name)).second)
                diag.error(f.where, "field '" + f.name + "' repeats a name of '" + owner + "' or its bases");
            resolve(s, f.type, diag);
        }
    };

    for (auto& r : s.records) {
        // Walk the bases for loops and inherited names.
        std::set<std::string> names;
        std::set<const Record*> visited{r.get()};
        std::vector<Record*> chain;
        for (std::string b = r->base; !b.empty();) {
            auto it = s.recordByName.find(b);
            if (it == s.recordByName.end()) {
                diag.error(r->where, "base '" + b + "' of '" + r->name + "' is not a record");
                break;
            }
            if (!visited.insert(it->second).second) {
                diag.error(r->where, "'" + r->name + "' derives from itself");
                break;
            }
            chain.push_back(it->second);
            b = it->second->base;
        }
        for (Record* base : chain)
            for (auto& f : base->fields)
                names.insert(lower(f.name));
        checkFields(r->fields, names, r->name);
    }
    for (auto& x : s.exceptions) {
        std::set<std::string> names;
        checkFields(x->fields, names, x->name);
    }
    for (auto& a : s.arrays) {
        if (!resolve(s, a->element, diag))
            continue;
        const bool simple = a->element.kind == TypeKind::Integer || a->element.kind == TypeKind::String;
        if (!simple && a->element.kind != TypeKind::Record)
            diag.error(a->where, "array element of '" + a->name + "' must be a record, Integer or string");
        if (simple && a->addNew)
            diag.error(a->where, "addnew needs an array of records: '" + a->name + "'");
    }
    auto checkOps = [&](std::vector<Operation>& ops, const std::string& owner) {
        std::set<std::string> opNames;
        for (auto& op : ops) {
            if (!opNames.insert(lower(op.name)).second)
                diag.error(op.where, "operation '" + op.name + "' repeated in '" + owner + "'");
            std::set<std::string> params;
            for (auto& p : op.params) {
                if (!params.insert(lower(p.name)).second)
                    diag.error(op.where, "parameter '" + p.name + "' repeated in '" + op.name + "'");
                resolve(s, p.type, diag);
            }
            if (op.hasResult)
                resolve(s, op.result, diag);
        }
    };
    for (auto& v : s.services) {
        if (!v->base.empty() && !s.serviceByName.count(v->base))
            diag.error(v->where, "base service '" + v->base + "' is not declared");
        if (v->library.empty())
            diag.error(v->where, "service '" + v->name + "' has no library");
        checkOps(v->operations, v->name);
    }
    for (auto& k : s.sinks)
        checkOps(k->events, k->name);

    for (auto& u : s.units) {
        auto checkSteps = [&](const std::vector<Step>& steps) {
            for (const Step& step : steps) {
                for (const std::string& n : step.names) {
                    bool ok = false;
                    const std::string& k = step.keyword;
                    if (k == "classes")
                        ok = s.recordByName.count(n) || s.arrayByName.count(n);
                    else if (k == "records")
                        ok = s.recordByName.count(n);
                    else if (k == "arrays")
                        ok = s.arrayByName.count(n);
                    else if (k == "exceptions")
                        ok = s.exceptionByName.count(n);
                    else if (k == "proxies")
                        ok = s.serviceByName.count(n);
                    else if (k == "eventwriters" || k == "eventinvokers")
                        ok = s.sinkByName.count(n);
                    else if (k == "enums" || k == "mappings")
                        ok = s.enumByName.count(n);
                    if (!ok)
                        diag.error(step.where, "'" + n + "' in step '" + k + "' is not declared as such");
                    else if (s.unitOf(n) != u->name && !s.sinkByName.count(n))
                        diag.error(step.where, "'" + n + "' belongs to unit " + s.unitOf(n) + ", not " + u->name);
                }
                if (step.all && step.keyword != "arrays" && step.keyword != "records")
                    diag.error(step.where, "'*' is allowed for records and arrays only");
            }
        };
        checkSteps(u->registerSteps);
        checkSteps(u->unregisterSteps);
    }
}

} // namespace schemagen
