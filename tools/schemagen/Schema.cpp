/*
 * Reads schema text, builds the in-memory model from it and checks that model. For each file,
 * tokenize() cuts the text into tokens and a Parser adds the declarations to the shared Schema,
 * keeping type names as plain spellings. Once the files are parsed, check() fills the name maps,
 * turns the spellings into kinds and tests the rules that span declarations. unitOf() and
 * unitDependencies() read those maps, so they find nothing before check() has filled them. Schema
 * errors are gathered in Diagnostics instead of being thrown, so a caller learns of failure there.
 */
#include "Schema.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace schemagen {

// Messages are compared as finished text, so the same complaint at the same file and line is kept
// once, while the order of first reports is preserved.
void Diagnostics::error(const Location& at, const std::string& message)
{
    // A base service's operation is checked again with each service built on it.
    std::string text = at.file + ":" + std::to_string(at.line) + ": " + message;
    if (std::find(errors.begin(), errors.end(), text) == errors.end())
        errors.push_back(std::move(text));
}

// Finds the unit or creates it, so several files that open with the same unit name add to one
// Unit. The returned pointer stays good while more units are added: the vector may move its
// unique_ptrs, but not the Unit objects they own.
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

// Needs the maps that check() fills. A builtin such as Integer, a table or an undeclared name
// gives an empty string, which callers take as "no unit to depend on". The order of lookups does
// not matter, since check() lets a name into one map at most.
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
    if (auto it = sinkByName.find(typeName); it != sinkByName.end())
        return it->second->unit->name;
    return {};
}

namespace {

enum class Tok { Ident, String, Number, Punct, End };

// For a String token the text excludes the quotes; the line is the one the token stands on.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    int line = 0;
};

// Scans once from left to right; each pass of the loop looks at one character and consumes at
// least that one. Words of the schema language are not told apart from other names here: they come
// out as Ident, and the Parser decides by position.
std::vector<Token> tokenize(const std::string& src, const std::string& file, Diagnostics& diag)
{
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    while (i < src.size()) {
        // The <cctype> calls below cast to unsigned char because a negative char value, as in
        // non-ASCII text, is undefined behaviour for them.
        const char c = src[i];
        if (c == '\n') {
            // Newlines are handled ahead of other white space because they drive the line count
            // that error messages use.
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            // A carriage return lands here too, so files with CRLF line ends read the same,
            // although parseFile() opens them in binary mode.
            ++i;
        } else if (c == '#') {
            // Stops in front of the newline and leaves it to the branch above; skipping it here
            // would put later line numbers one too low.
            while (i < src.size() && src[i] != '\n')
                ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_'))
                ++j;
            out.push_back({Tok::Ident, src.substr(i, j - i), line});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // A number is an unsigned run of digits. "12ab" becomes the Number 12 followed by the
            // Ident ab.
            size_t j = i;
            while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j])))
                ++j;
            out.push_back({Tok::Number, src.substr(i, j - i), line});
            i = j;
        } else if (c == '"') {
            size_t j = i + 1;
            // There are no escape sequences and a string may not cross a line end, so its text can
            // contain neither a quote nor a newline.
            while (j < src.size() && src[j] != '"' && src[j] != '\n')
                ++j;
            if (j >= src.size() || src[j] != '"') {
                diag.error({file, line}, "unterminated string");
                return out;
            }
            // With the opening quote at i = 4 and the closing one at j = 7, this takes the two
            // characters from position 5.
            out.push_back({Tok::String, src.substr(i + 1, j - i - 1), line});
            i = j + 1;
        } else if (c == '-' && i + 1 < src.size() && src[i + 1] == '>') {
            // A '-' has meaning as part of "->" alone; by itself it is not in the punctuation set
            // below and is reported as unexpected.
            out.push_back({Tok::Punct, "->", line});
            i += 2;
        } else if (std::string("{}():;,=*").find(c) != std::string::npos) {
            out.push_back({Tok::Punct, std::string(1, c), line});
            ++i;
        } else {
            // Reports the character and carries on, so one run can show several of them.
            diag.error({file, line}, std::string("unexpected character '") + c + "'");
            ++i;
        }
    }
    // End carries the last line number, which is where "found ''" errors about a file that stops
    // too early will point.
    out.push_back({Tok::End, "", line});
    return out;
}

// Recursive-descent parser for the tokens of one file. A parse method starts with its keyword as
// the current token and leaves the position behind its declaration. Errors are sticky: the first
// one sets failed_, the loops test it and wind down, and the rest of the file is not read. A
// declaration that was being read at that moment may still be added with partial contents. The
// Schema and Diagnostics are held by reference and must outlive the parser.
class Parser {
public:
    Parser(std::vector<Token> tokens, std::string file, Schema& schema, Diagnostics& diag)
        : t_(std::move(tokens)), file_(std::move(file)), schema_(schema), diag_(diag)
    {
    }

    // Reads the 'unit' header, then dispatches on the keyword of each declaration until the end or
    // the first error. Declarations may come in any order, since names are looked up later by
    // check().
    void run()
    {
        if (!isIdent("unit")) {
            fail("a schema file begins with 'unit <name>'");
            return;
        }
        next();
        // ident() returns an empty string on failure, so failed_ has to be tested before the name
        // is used; otherwise a unit without a name would be created.
        const std::string unitName = ident("unit name");
        if (failed_)
            return;
        unit_ = schema_.unit(unitName);
        // The order of this list matters: unitDependencies() ranks positions by the index of their
        // file here, and so expects the same path text as in the Locations.
        unit_->files.push_back(file_);
        while (!failed_ && peek().kind != Tok::End) {
            // The keyword is left unread for the method called, which takes its position as the
            // place of the declaration.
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
    // Looking beyond the end yields the last token again, so lookahead needs no bounds test at the
    // call.
    const Token& peek(size_t ahead = 0) const { return t_[std::min(pos_ + ahead, t_.size() - 1)]; }
    // Stays on the last token instead of running past it, which keeps pos_ a valid index.
    void next()
    {
        if (pos_ < t_.size() - 1)
            ++pos_;
    }
    // Gives the position of the current token, so callers that want the start of a construct must
    // ask before they call next().
    Location here() const { return {file_, peek().line}; }
    bool isIdent(const char* word) const { return peek().kind == Tok::Ident && peek().text == word; }
    bool isPunct(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }

    // Reports the first error of the file and swallows later ones, which are mostly consequences
    // of it. It does not throw: control returns to the caller, which goes on until something tests
    // failed_.
    void fail(const std::string& message)
    {
        if (!failed_)
            diag_.error(here(), message);
        failed_ = true;
    }

    // Schema keywords are accepted as names as well, because they are ordinary Ident tokens; a
    // field may be called "record". On failure the position does not move and the result is empty.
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

    // An empty result can mean an empty literal or a failure; failed_ tells the two apart.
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

    // For optional tokens: consumes the token if it is there, and otherwise leaves the position
    // alone without an error. expect() is the counterpart for required ones.
    bool accept(const char* p)
    {
        if (isPunct(p)) {
            next();
            return true;
        }
        return false;
    }

    // Records just the spelling and its position. The kind is settled later by resolve(), because
    // the type may be declared further down or in another file.
    TypeRef type()
    {
        TypeRef r;
        r.where = here();
        r.spelling = ident("type");
        return r;
    }

    // Reads "{ Name: Type; ... }" for records and exceptions. The semicolon is optional, since the
    // next name or the closing brace marks the end of a field well enough. An early end of input
    // stops the loop through the failure in ident().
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
        // An absent base leaves r->base empty, which check() reads as the end of the base chain.
        r->fields = fieldBlock();
        r->unit = unit_;
        // The unit gets a plain pointer and the Schema takes ownership. The pointer has to be
        // taken before the move, which leaves r null; the other declarations follow the same
        // order.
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
            // Leaves before the array is added, so a declaration without 'of' does not reach the
            // Schema.
            return;
        }
        next();
        // Any type is accepted at this point; check() narrows it to records, Integer and string,
        // and ties 'addnew' to records.
        a->element = type();
        if (isIdent("addnew")) {
            a->addNew = true;
            next();
        }
        a->unit = unit_;
        unit_->arrays.push_back(a.get());
        schema_.arrays.push_back(std::move(a));
    }

    // Reads "enum Name { A, B = "x" }". An empty list is grammatical here and is refused by
    // check().
    void parseEnum()
    {
        auto e = std::make_unique<EnumDef>();
        e->where = here();
        next();
        e->name = ident("enum name");
        expect("{");
        while (!failed_ && !isPunct("}")) {
            EnumValue v;
            v.where = here();
            v.name = ident("enum value");
            // The external name starts as the identifier itself and is replaced if '= "..."'
            // follows. In { Open, Done = "finished" } the external names are "Open" and
            // "finished".
            v.external = v.name;
            if (accept("="))
                v.external = string("external name");
            e->values.push_back(v);
            // A comma before the closing brace is allowed, because the loop condition is tested
            // again after it. Without a comma the list must end, and the expect() below reports
            // anything else.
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
        // The field block is optional; an exception without one has no fields.
        if (isPunct("{"))
            x->fields = fieldBlock();
        x->unit = unit_;
        unit_->exceptions.push_back(x.get());
        schema_.exceptions.push_back(std::move(x));
    }

    // Shared by services ('op') and event sinks ('event'). The caller has already matched that
    // word, so it is skipped without a look at which of the two it was.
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
                    // Copied before next() moves on to the parameter name. In "in Id: Integer" the
                    // word is a direction; in "in: Integer" the lookahead sees the colon and "in"
                    // becomes the name.
                    const std::string d = peek().text;
                    p.direction = d == "in" ? Direction::In : d == "out" ? Direction::Out : Direction::Var;
                    next();
                }
            }
            p.name = ident("parameter name");
            expect(":");
            p.type = type();
            op.params.push_back(std::move(p));
            // Either separator will do, and one before the closing parenthesis is accepted.
            if (!accept(";") && !accept(","))
                break;
        }
        expect(")");
        // The arrow decides whether there is a result; op.result has meaning when hasResult is
        // set.
        if (accept("->")) {
            op.hasResult = true;
            op.result = type();
        }
        return op;
    }

    // The entries between the braces may come in any order. Which of them are required is left to
    // check(), so a service with no library or id gets through the parser.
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
                // Keeps the place of the 'id' word for errors about its value. It is not set when
                // the entry is absent, so checkIdentifier() then reports at the service itself.
                s->idWhere = here();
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

    // The same shape as parseService(), but a sink has no base and lists 'event' entries.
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
                s->idWhere = here();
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

    // Nine digits is the limit because 999999999 fits a 32-bit int while ten digits may not, in
    // which case std::stoi would throw. Length is what counts: 0000000001 is refused as well.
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

    // Reads a line such as: field Name: String(40) required label "Name". The type is kept as a
    // plain word, not a TypeRef, since table columns have their own set of types, which
    // checkTables() tests.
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
        // Attributes run on, in any order, until something that is not a word or until the next
        // 'field', which is why the semicolon can be left out between two fields. Before another
        // table entry such as 'rules' it is needed, as that word would be taken for an unknown
        // attribute.
        while (!failed_ && peek().kind == Tok::Ident && !isIdent("field")) {
            const std::string word = peek().text;
            if (flagWords.count(word)) {
                next();
                // Flags are collected in a vector, so the order written is kept and repetition has
                // to be looked for.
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
        // Maps each identifier keyword to the member it fills, so the five entries share one piece
        // of code below. A new identifier needs a line here and one in checkTables().
        const std::pair<const char*, std::string TableDef::*> ids[] = {
            {"interface", &TableDef::interfaceId}, {"rules", &TableDef::rulesId},
            {"zrinterface", &TableDef::zrInterfaceId}, {"zrrules", &TableDef::zrRulesId},
            {"processor", &TableDef::processorId},
        };
        while (!failed_ && !isPunct("}")) {
            if (isIdent("field")) {
                t->fields.push_back(tableField());
                // tableField() has already taken the optional semicolon.
                continue;
            }
            bool known = false;
            for (const auto& [word, member] : ids) {
                if (!isIdent(word))
                    continue;
                known = true;
                next();
                // A value that is already filled in is the sign that the keyword came before.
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

    // Serves both 'register' and 'unregister'; the caller passes the list and the flag to use.
    // Both live in the Unit, so the limit of one block holds across the files of a unit, not just
    // within one.
    void parseSteps(std::vector<Step>& steps, bool& seen)
    {
        if (seen) {
            // The message takes the block's name from the current token, so this has to happen
            // before next().
            fail("a unit has one " + peek().text + " block");
            return;
        }
        seen = true;
        next();
        expect("{");
        // The same words are keys in stepEntries(), whose lookup throws for one it lacks, and
        // cases in check(), which rejects names under a word it does not handle. Extend the three
        // together.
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
                // Accepted after any keyword here; check() restricts '*' to records and arrays,
                // where the message can still point at this step.
                step.all = true;
            } else {
                // Runs at least once, so a step without '*' must give a name.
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
    // Index of the current token; next() keeps it within t_.
    size_t pos_ = 0;
    std::string file_;
    Schema& schema_;
    Diagnostics& diag_;
    // Null until run() has read the header. The parse methods store it in what they create, and
    // unitOf() later follows it without a test.
    Unit* unit_ = nullptr;
    // Never reset, so a Parser serves for one file.
    bool failed_ = false;
};

// Folds case for comparisons: names, GUIDs and defaults. The originals are kept for messages and
// for the exact-case name maps.
std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sets t.kind from the spelling. Builtins are tried first, so a declared type of the same name
// would not be reached. Matching is by exact case: "integer" is not Integer. Exceptions, services
// and sinks are not usable as types and come out as unknown. The name maps must be filled before
// this is called.
bool resolve(Schema& s, TypeRef& t, Diagnostics& diag, bool allowBinary = true)
{
    // Several spellings share a kind: "string", "String" and "Guid" all become TypeKind::String.
    // Code that has to tell them apart must look at the spelling.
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

// The length is tested first, so front(), back() and the fixed indexes below are within the text.
bool isGuid(const std::string& text)
{
    // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        // Index 0 is the brace, so eight digits fill 1 to 8 and the first dash is at 9; groups of
        // four then put the others at 14, 19 and 24, leaving 25 to 36 for the last twelve digits.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Registries and interface queries go by identifier, so no two services,
// event sinks or tables may share one: lower-case identifier -> its owner.
using IdOwners = std::map<std::string, std::string>;

// Checks the tables and enters their identifiers in ids. check() passes the same map on to
// services and sinks afterwards, so a clash between a table and a service is reported at the
// service.
void checkTables(Schema& s, IdOwners& ids, Diagnostics& diag)
{
    static const std::set<std::string> types = {"String", "Integer", "AutoInc", "LargeInt", "Boolean",
                                                "DateTime", "Float", "Blob", "Guid"};
    for (auto& t : s.tables) {
        const std::pair<const char*, const std::string*> named[] = {
            {"interface", &t->interfaceId}, {"rules", &t->rulesId}, {"zrinterface", &t->zrInterfaceId},
            {"zrrules", &t->zrRulesId},     {"processor", &t->processorId},
        };
        for (const auto& [word, id] : named) {
            if (id->empty()) {
                // 'processor' is the one identifier a table may omit. The word is made a
                // std::string because comparing two const char* would compare addresses.
                if (std::string(word) != "processor")
                    diag.error(t->where, "table '" + t->name + "' has no " + word + " identifier");
                continue;
            }
            if (!isGuid(*id)) {
                diag.error(t->where, std::string(word) + " identifier of '" + t->name + "' is not a GUID in braces");
                continue;
            }
            // Hex digits mean the same in either case, so the key is folded. The first owner stays
            // in the map; a table that uses one GUID for two of its own entries is caught too.
            const std::string key = lower(*id);
            if (auto it = ids.find(key); it != ids.end())
                diag.error(t->where, "identifier " + *id + " of '" + t->name + "' is already used by " + it->second);
            else
                ids[key] = t->name;
        }
        if (t->fields.empty())
            diag.error(t->where, "table '" + t->name + "' has no fields");
        // Field names are compared without regard to case, but accessor names by exact spelling,
        // as C++ sees them.
        std::set<std::string> names, members;
        for (auto& f : t->fields) {
            if (f.name.find('_') != std::string::npos)
                diag.error(f.where, "field names are letters and digits only: '" + f.name + "'");
            if (!names.insert(lower(f.name)).second)
                diag.error(f.where, "field '" + f.name + "' repeated in table '" + t->name + "'");
            // Accessor names follow from field names; two fields may not make one.
            for (const char* form : {"Get%", "Set%", "Get%IsNull", "Set%IsNull", "GetOld%", "GetOld%IsNull"}) {
                // For example, 'Price' gives GetPriceIsNull through "Get%IsNull", and a field
                // 'PriceIsNull' gives the same through "Get%". Likewise 'Price' and 'OldPrice'
                // meet in GetOldPrice.
                std::string m = form;
                m.replace(m.find('%'), 1, f.name);
                if (!members.insert(m).second)
                    diag.error(f.where, "field '" + f.name + "' gives an accessor name another field gives: " + m);
            }
            if (!types.count(f.type)) {
                diag.error(f.where, "unknown field type '" + f.type + "'");
                // The size and default rules depend on a known type, so they are skipped to avoid
                // follow-on errors.
                continue;
            }
            if (f.type == "String" && f.size <= 0)
                diag.error(f.where, "string field '" + f.name + "' needs a size: String(n)");
            if (f.type != "String" && f.size != 0)
                diag.error(f.where, "only string fields have a size: '" + f.name + "'");
            if (f.hasDefault) {
                const std::string d = lower(f.defaultValue);
                // The general rule is that a default is not empty; hasDefault tells an empty one
                // from none. Boolean takes true or false in any case, and AutoInc and Blob take no
                // default at all. String, DateTime, Float and Guid are held to the general rule
                // alone.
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

// Defined between the two unnamed namespaces, so it can be called from other source files. The
// comparison is by exact case: an operation 'delete' is refused while 'Delete' passes. The set is
// built on the first call and the reference stays good from then on.
const std::set<std::string>& cppKeywords()
{
    static const std::set<std::string> words = {
        "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const",
        "continue", "default", "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false",
        "float", "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "not",
        "operator", "or", "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
        "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typeid",
        "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "xor",
    };
    return words;
}

namespace {

std::string where(const Location& at)
{
    return at.file + ":" + std::to_string(at.line);
}

// True for kinds that stand for a name declared in a schema, whose spelling can therefore clash
// with a member. It reads the kind, so resolve() must have run on the type first.
bool declaredType(TypeKind k)
{
    return k == TypeKind::Record || k == TypeKind::Array || k == TypeKind::Enum;
}

// Inside a generated class a member may not bear the name of a type that the
// class uses: the member would change what the name means there.
void checkFieldNames(const std::vector<Field>& fields, const std::string& owner, const char* ownerKind,
                     Diagnostics& diag)
{
    for (const Field& f : fields) {
        if (f.name == owner) {
            diag.error(f.where, "field '" + f.name + "' is named like its " + ownerKind);
            // One report is enough for this field, so the comparison with types is skipped.
            continue;
        }
        // The field itself is included on purpose, which catches "Item: Item". With "Item:
        // Integer; First: Item", field Item is refused because of the type of First. Builtin types
        // are passed over.
        for (const Field& other : fields) {
            if (!declaredType(other.type.kind) || other.type.spelling != f.name)
                continue;
            if (&other == &f)
                diag.error(f.where, "field '" + f.name + "' of '" + owner + "' is named like its type");
            else
                diag.error(f.where, "field '" + f.name + "' of '" + owner + "' is named like the type of field '" +
                                        other.name + "'");
            // A field is reported once, even if several others use the type it is named after.
            break;
        }
    }
}

// Every declared type an operation's signature names.
std::set<std::string> typesOf(const Operation& op)
{
    std::set<std::string> out;
    for (const Param& p : op.params)
        if (declaredType(p.type.kind))
            out.insert(p.type.spelling);
    if (op.hasResult && declaredType(op.result.kind))
        out.insert(op.result.spelling);
    return out;
}

// Holds pointers into the Schema, so it is valid only while the services, sinks and their
// operation lists are left unchanged.
struct OwnedOperation {
    const Operation* op;
    const std::string* owner; // the service or sink that declares it
};

// `ops` are the operations one generated interface class declares.
void checkOperationNames(const std::vector<OwnedOperation>& ops, bool events, Diagnostics& diag)
{
    // The types of all operations are gathered before any name is tested, since an operation's
    // name can clash with a type used further down the list.
    std::set<std::string> used;
    for (const OwnedOperation& o : ops)
        used.merge(typesOf(*o.op));
    for (const auto& [op, owner] : ops) {
        if (cppKeywords().count(op->name))
            diag.error(op->where, "operation '" + op->name + "' of '" + *owner + "' is a C++ keyword");
        else if (used.count(op->name))
            diag.error(op->where, "operation '" + op->name + "' of '" + *owner +
                                      "' is named like a type that its interface uses");
        // A parameter is visible in its own operation alone, so it is compared with that
        // operation's types. "op Load(Order: Integer) -> Order" is refused, while a parameter
        // Order in an operation that does not use the type is fine.
        const std::set<std::string> own = typesOf(*op);
        for (const Param& p : op->params) {
            if (own.count(p.name))
                diag.error(op->where, "parameter '" + p.name + "' of '" + op->name + "' is named like a type that '" +
                                          op->name + "' uses");
            if (events && p.name == "Sender")
                diag.error(op->where, "parameter 'Sender' of '" + op->name +
                                          "' has the name of the event writer's own first parameter");
        }
    }
}

// Tests one service or sink identifier: present, well formed, then unique. A missing one is
// reported at the owner, as idWhere has no position then. The first owner of an identifier keeps
// it in ids, so each later clash names that one.
void checkIdentifier(const std::string& id, const Location& idWhere, const Location& ownerWhere,
                     const std::string& owner, const char* ownerKind, IdOwners& ids, Diagnostics& diag)
{
    if (id.empty()) {
        diag.error(ownerWhere, std::string(ownerKind) + " '" + owner + "' has no id");
        return;
    }
    if (!isGuid(id)) {
        diag.error(idWhere, "id of '" + owner + "' is not a GUID in braces");
        return;
    }
    if (auto it = ids.find(lower(id)); it != ids.end())
        diag.error(idWhere, "identifier " + id + " of '" + owner + "' is already used by " + it->second);
    else
        ids[lower(id)] = owner;
}

// Units include each other's headers, so their uses may not run in a circle.
void checkUnitCycles(const Schema& s, Diagnostics& diag)
{
    // Completed before the walk starts and not changed afterwards, because path keeps pointers to
    // the UnitDependency elements inside.
    std::map<const Unit*, std::vector<UnitDependency>> edges;
    std::map<std::string, const Unit*> byName;
    for (const auto& u : s.units) {
        edges[u.get()] = unitDependencies(s, *u);
        byName[u->name] = u.get();
    }
    // Units whose uses have been followed to the end.
    std::set<const Unit*> done;
    // Holds the members of circles already reported, so a circle with the same units is not
    // reported again from another entry point.
    std::set<std::set<const Unit*>> reported;
    std::vector<std::pair<const Unit*, const UnitDependency*>> path; // a unit and the use that leaves it
    // Depth-first walk. Meeting a unit that is still on the path means the uses from there onwards
    // form a circle.
    std::function<void(const Unit*)> visit = [&](const Unit* u) {
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i].first != u)
                continue;
            std::set<const Unit*> members;
            std::string chain = u->name;
            // Say A uses B, B uses C and C uses B. On reaching B again the path holds A, B, C, so
            // i is 1: the members are B and C, the chain reads "B -> C (...) -> B (...)", and A,
            // which merely leads there, is left out.
            for (size_t k = i; k < path.size(); ++k) {
                members.insert(path[k].first);
                chain += " -> " + path[k].second->unit + " (" + where(path[k].second->where) + ")";
            }
            if (reported.insert(members).second)
                diag.error(path[i].second->where, "units depend on each other: " + chain);
            return;
        }
        // A finished unit is not walked again, so the uses of a unit are followed once, however
        // many ways lead to it.
        if (done.count(u))
            return;
        for (const UnitDependency& d : edges[u]) {
            auto it = byName.find(d.unit);
            if (it == byName.end())
                continue;
            path.emplace_back(u, &d);
            visit(it->second);
            path.pop_back();
        }
        done.insert(u);
    };
    // Started from each unit, as some may not be reachable from the others.
    for (const auto& u : s.units)
        visit(u.get());
}

// What each step adds or removes, as (kind, name); '*' stands for every
// record or array class of the unit.
std::vector<std::pair<std::string, std::string>> stepEntries(const Unit& u, const Step& step)
{
    // 'classes', 'records' and 'arrays' share the kind "class", so a record named under two of
    // them counts as the same entry and shows up as a duplicate.
    static const std::map<std::string, std::string> kinds = {
        {"classes", "class"}, {"records", "class"}, {"arrays", "class"}, {"exceptions", "exception"},
        {"proxies", "proxy"}, {"eventwriters", "event writer"}, {"eventinvokers", "event invoker"},
        {"enums", "enum"}, {"mappings", "mapping"},
    };
    // at() throws for an unknown word; parseSteps() has let through only the words listed above.
    const std::string& kind = kinds.at(step.keyword);
    std::vector<std::pair<std::string, std::string>> out;
    // Expands '*' into the names of this unit's records or arrays, so the comparisons in
    // checkRegistration() need not know about it. With other keywords '*' adds nothing here, and
    // check() reports it.
    if (step.all && step.keyword == "records")
        for (const Record* r : u.records)
            out.emplace_back(kind, r->name);
    else if (step.all && step.keyword == "arrays")
        for (const ArrayDef* a : u.arrays)
            out.emplace_back(kind, a->name);
    for (const std::string& n : step.names)
        out.emplace_back(kind, n);
    return out;
}

// Every record, array and exception class of a unit is registered once, and
// its unregistration removes exactly what its registration added.
void checkRegistration(const Unit& u, Diagnostics& diag)
{
    using Entry = std::pair<std::string, std::string>;
    // Expands the steps of one block into entries with their positions. emplace() keeps the first
    // position of an entry and reports the repeat at the later step; "records *; classes Order"
    // gives Order twice if Order is a record of this unit.
    auto collect = [&](const std::vector<Step>& steps, const char* verb) {
        std::map<Entry, Location> seen;
        for (const Step& step : steps)
            for (const Entry& e : stepEntries(u, step))
                if (!seen.emplace(e, step.where).second)
                    diag.error(step.where, e.first + " '" + e.second + "' is " + verb + " twice");
        return seen;
    };
    const std::map<Entry, Location> added = collect(u.registerSteps, "registered");
    const std::map<Entry, Location> removed = collect(u.unregisterSteps, "unregistered");
    // Applied to records, arrays and exceptions. Enums, services and sinks may go unregistered,
    // but if they are registered, the symmetry test below covers them too.
    auto mustRegister = [&](const std::string& kind, const std::string& name, const char* what, const Location& at) {
        if (!added.count({kind, name}))
            diag.error(at, std::string(what) + " '" + name + "' is not registered by unit " + u.name);
    };
    for (const Record* r : u.records)
        mustRegister("class", r->name, "record", r->where);
    for (const ArrayDef* a : u.arrays)
        mustRegister("class", a->name, "array", a->where);
    for (const ExceptionDef* x : u.exceptions)
        mustRegister("exception", x->name, "exception", x->where);
    // The two loops compare the blocks in both directions. Order does not matter, so a unit may
    // unregister in a different sequence from the one it registered in.
    for (const auto& [entry, at] : added)
        if (!removed.count(entry))
            diag.error(at, entry.first + " '" + entry.second + "' is registered but not unregistered");
    for (const auto& [entry, at] : removed)
        if (!added.count(entry))
            diag.error(at, entry.first + " '" + entry.second + "' is unregistered but not registered");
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
    parseText(path, buffer.str(), schema, diag);
}

// Also works on text that is not in a file: path serves as the name in messages and in
// Unit::files. Unexpected characters found by tokenize() do not stop the parser, so both can
// report on the same text.
void parseText(const std::string& path, const std::string& text, Schema& schema, Diagnostics& diag)
{
    Parser parser(tokenize(text, path, diag), path, schema, diag);
    parser.run();
}

// Lists the other units that u uses, each with the place of its earliest use, sorted by that
// place. Bases, field and element types, and operation signatures count as uses; tables and
// registration steps do not. It depends on unitOf(), so check() must have filled the name maps.
std::vector<UnitDependency> unitDependencies(const Schema& s, const Unit& u)
{
    std::map<std::string, Location> first;
    // Position of a file in the order the unit's files were read. A file not in the list gets the
    // highest index and sorts last.
    auto fileIndex = [&](const std::string& file) {
        return size_t(std::find(u.files.begin(), u.files.end(), file) - u.files.begin());
    };
    auto use = [&](const std::string& name, const Location& at) {
        // Builtin and undeclared names give an empty unit and are passed over, as are uses within
        // u itself.
        const std::string unit = s.unitOf(name);
        if (unit.empty() || unit == u.name)
            return;
        auto it = first.find(unit);
        if (it == first.end())
            first.emplace(unit, at);
        else if (std::make_pair(fileIndex(at.file), at.line) < std::make_pair(fileIndex(it->second.file), it->second.line))
            it->second = at;
    };
    auto useOps = [&](const std::vector<Operation>& ops) {
        for (const Operation& op : ops) {
            for (const Param& p : op.params)
                use(p.type.spelling, p.type.where);
            if (op.hasResult)
                use(op.result.spelling, op.result.where);
        }
    };
    for (const Record* r : u.records) {
        // A base name has no position of its own, so the place of the record stands in for it.
        if (!r->base.empty())
            use(r->base, r->where);
        for (const Field& f : r->fields)
            use(f.type.spelling, f.type.where);
    }
    for (const ArrayDef* a : u.arrays)
        use(a->element.spelling, a->element.where);
    for (const ExceptionDef* x : u.exceptions)
        for (const Field& f : x->fields)
            use(f.type.spelling, f.type.where);
    for (const Service* v : u.services) {
        if (!v->base.empty())
            use(v->base, v->where);
        useOps(v->operations);
    }
    for (const EventSink* k : u.sinks)
        useOps(k->events);
    std::vector<UnitDependency> out;
    for (const auto& [unit, at] : first)
        out.push_back({unit, at});
    // The map is in alphabetical order of unit names; sorting by place makes the result follow the
    // text instead.
    std::sort(out.begin(), out.end(), [&](const UnitDependency& a, const UnitDependency& b) {
        return std::make_pair(fileIndex(a.where.file), a.where.line) <
               std::make_pair(fileIndex(b.where.file), b.where.line);
    });
    return out;
}

// The order of the steps matters. Names are declared first, since resolve() and unitOf() look them
// up; types are resolved next; and the tests for clashes with type names come after that, as they
// read the kinds. Errors do not end the run, so later steps must cope with names and types that
// failed earlier ones.
void check(Schema& s, Diagnostics& diag)
{
    // One namespace for every declared name, compared without regard to case:
    // the message reader looks classes up that way.
    std::map<std::string, Location> seen;
    // On a clash the first declaration wins: the second is reported and stays out of the name
    // maps, but it remains in its list and is still checked. 'Order' and 'ORDER' clash here
    // although the maps themselves are by exact spelling.
    auto declare = [&](const std::string& name, const Location& where) {
        const std::string key = lower(name);
        if (auto it = seen.find(key); it != seen.end()) {
            // The parameter hides the function where() in this lambda, so it cannot be called
            // here.
            diag.error(where, "'" + name + "' is already declared at " + it->second.file + ":" +
                                  std::to_string(it->second.line));
            return false;
        }
        seen[key] = where;
        return true;
    };
    // Kinds are taken in turn, so if a record and an array share a name, the array is the one
    // reported, even if it was written first. The maps hold plain pointers to objects the Schema
    // owns.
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
    // One map for tables, services and sinks, so it must live until the sinks have been checked.
    IdOwners ids;
    checkTables(s, ids, diag);

    // Enum values are constants of the global namespace, which every unit's
    // header shares with all the others.
    std::map<std::string, std::pair<const EnumDef*, Location>> values;
    for (auto& e : s.enums) {
        std::set<std::string> names;
        for (auto& v : e->values) {
            // Within one enum the comparison ignores case, so 'Open' and 'open' cannot stand
            // together there.
            if (!names.insert(lower(v.name)).second) {
                diag.error(v.where, "enum value '" + v.name + "' repeated in '" + e->name + "'");
                continue;
            }
            if (s.recordByName.count(v.name) || s.arrayByName.count(v.name) || s.enumByName.count(v.name) ||
                s.exceptionByName.count(v.name)) {
                diag.error(v.where, "enum value '" + v.name + "' of '" + e->name + "' is named like a declared type");
                continue;
            }
            // Between enums the exact spelling counts, as it does for C++ constants: 'Open' in one
            // and 'open' in another are allowed. The first enum to use a name stays in the map and
            // is the one later messages refer to.
            auto [it, fresh] = values.emplace(v.name, std::make_pair(e.get(), v.where));
            if (!fresh)
                diag.error(v.where, "enum value '" + v.name + "' of '" + e->name + "' is already a value of '" +
                                        it->second.first->name + "' at " + where(it->second.second));
        }
        if (e->values.empty())
            diag.error(e->where, "enum '" + e->name + "' has no values");
    }

    // Besides testing names, this resolves the field types, so it must run before
    // checkFieldNames(). The caller supplies names: for a record it already holds the inherited
    // ones, for an exception it starts empty.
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
        // Starts with the record itself. With A : B and B : A, the walk from A adds B, then meets
        // A, which is already in the set, and stops; without the set it would not end.
        std::set<const Record*> visited{r.get()};
        std::vector<Record*> chain;
        // The step to the next base is at the end of the body. An undeclared base ends the walk,
        // and the bases found up to there still count below.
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
        // Repeats among the bases are ignored here, as they are reported when those records have
        // their own turn.
        for (Record* base : chain)
            for (auto& f : base->fields)
                names.insert(lower(f.name));
        checkFields(r->fields, names, r->name);
        checkFieldNames(r->fields, r->name, "record", diag);
    }
    for (auto& x : s.exceptions) {
        std::set<std::string> names;
        checkFields(x->fields, names, x->name);
        checkFieldNames(x->fields, x->name, "exception", diag);
    }
    for (auto& a : s.arrays) {
        // An unknown element type has been reported already, and its kind would only cause a
        // second message.
        if (!resolve(s, a->element, diag))
            continue;
        // The test is by kind, so Guid passes as a string. Int64, enums and arrays of arrays are
        // refused.
        const bool simple = a->element.kind == TypeKind::Integer || a->element.kind == TypeKind::String;
        if (!simple && a->element.kind != TypeKind::Record)
            diag.error(a->where, "array element of '" + a->name + "' must be a record, Integer or string");
        if (simple && a->addNew)
            diag.error(a->where, "addnew needs an array of records: '" + a->name + "'");
    }
    // Resolves parameter and result types as well as testing names. Names are unique within the
    // one service or sink, without regard to case, and parameters do not tell operations apart, so
    // there is no overloading.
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
        checkIdentifier(v->id, v->idWhere, v->where, v->name, "service", ids, diag);
        checkOps(v->operations, v->name);
    }
    for (auto& k : s.sinks) {
        if (k->library.empty())
            diag.error(k->where, "event sink '" + k->name + "' has no library");
        checkIdentifier(k->id, k->idWhere, k->where, k->name, "event sink", ids, diag);
        checkOps(k->events, k->name);
    }
    // A second pass, because a base may come later in the list than the service built on it, and
    // the types of its operations must be resolved before they are compared with names.
    for (auto& v : s.services) {
        // The proxy class declares the base's operations as well as its own.
        std::vector<OwnedOperation> ops;
        std::set<const Service*> visited;
        // Goes from the service up through its bases. The visited set ends the walk if the bases
        // run in a circle, and a base that is not in the map ends it too.
        for (const Service* level = v.get(); level && visited.insert(level).second;) {
            for (const Operation& op : level->operations)
                ops.push_back({&op, &level->name});
            auto base = s.serviceByName.find(level->base);
            level = base == s.serviceByName.end() ? nullptr : base->second;
        }
        checkOperationNames(ops, false, diag);
    }
    for (auto& k : s.sinks) {
        std::vector<OwnedOperation> ops;
        for (const Operation& op : k->events)
            ops.push_back({&op, &k->name});
        checkOperationNames(ops, true, diag);
    }

    for (auto& u : s.units) {
        auto checkSteps = [&](const std::vector<Step>& steps) {
            for (const Step& step : steps) {
                for (const std::string& n : step.names) {
                    bool ok = false;
                    const std::string& k = step.keyword;
                    // 'classes' covers records and arrays alike; the other words accept one sort
                    // of declaration each.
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
                    else if (s.unitOf(n) != u->name)
                        diag.error(step.where, "'" + n + "' belongs to unit " + s.unitOf(n) + ", not " + u->name);
                }
                if (step.all && step.keyword != "arrays" && step.keyword != "records")
                    diag.error(step.where, "'*' is allowed for records and arrays only");
            }
        };
        checkSteps(u->registerSteps);
        checkSteps(u->unregisterSteps);
        // Runs once per unit, on both blocks together, after the names in them have been tested.
        checkRegistration(*u, diag);
    }
    // Last, because it finds the owner of each used name through the maps; uses of undeclared
    // names were reported above and form no link here.
    checkUnitCycles(s, diag);
}

} // namespace schemagen
