/*
 * Turns table packets, requests, deltas and update results into byte streams and back. Each encode
 * function drives a Writer and each decode function a Reader, and the two must go through the same
 * elements in the same order, since nothing in the stream names its elements. A six-byte header of
 * signature, version and stream kind comes first; counts and lengths are signed 32-bit numbers.
 * The Writer side refuses bad input with DataError, while the Reader throws StreamError for
 * malformed bytes, checks counts against the bytes left and charges them to one item budget per
 * stream. A decode ends with finish, which refuses leftover bytes.
 */
#include "TableStream.h"

#include "Errors.h"

#include <bit>
#include <cstring>

namespace data {

// Numbers are copied byte for byte with no swapping, so the host's order becomes the wire order:
// the 32-bit number 1 is written as 01 00 00 00.
static_assert(std::endian::native == std::endian::little, "the table stream is written for little-endian hosts");

namespace {

using remoting::format;

constexpr char Signature[4] = {'Z', 'R', 'D', 'T'};
constexpr uint8_t Version = 1;

enum class StreamKind : uint8_t { Tables = 1, Requests = 2, Delta = 3, Result = 4 };

const char* streamKindName(uint8_t kind)
{
    switch (kind) {
    case uint8_t(StreamKind::Tables): return "table data";
    case uint8_t(StreamKind::Requests): return "a request list";
    case uint8_t(StreamKind::Delta): return "a delta";
    case uint8_t(StreamKind::Result): return "an update result";
    }
    return "an unknown kind";
}

// Wire codes. A value's code is that of the field type holding it; 0 is a
// null, and AutoInc (3) is a field type only.
constexpr uint8_t NullCode = 0;
constexpr uint8_t AutoIncCode = 3;

// The enumerator plus one, which keeps 0 for null; the order of FieldType is therefore part of the
// stream format, and reordering it would change the meaning of existing codes.
uint8_t typeCode(FieldType type) { return uint8_t(uint8_t(type) + 1); }

bool fieldTypeFromCode(uint8_t code, FieldType& type)
{
    // Leaves type untouched on false. The bounds must follow FieldType: code 9 is enumerator 8,
    // and a type added after it would be refused here.
    if (code < 1 || code > 9)
        return false;
    type = FieldType(code - 1);
    return true;
}

// DateTime and Double share an eight-byte payload but keep separate codes, so the kind survives
// the round trip.
uint8_t kindCode(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Null: return NullCode;
    case ValueKind::String: return typeCode(FieldType::String);
    case ValueKind::Int32: return typeCode(FieldType::Integer);
    case ValueKind::Int64: return typeCode(FieldType::LargeInt);
    case ValueKind::Boolean: return typeCode(FieldType::Boolean);
    case ValueKind::DateTime: return typeCode(FieldType::DateTime);
    case ValueKind::Double: return typeCode(FieldType::Float);
    case ValueKind::Blob: return typeCode(FieldType::Blob);
    case ValueKind::Guid: return typeCode(FieldType::Guid);
    }
    return NullCode;
}

// ---- writing

class Writer {
public:
    // Writes the header that the Reader's constructor expects: four signature bytes, then version
    // and kind at offsets 4 and 5.
    explicit Writer(StreamKind kind)
        : out_{uint8_t(Signature[0]), uint8_t(Signature[1]), uint8_t(Signature[2]), uint8_t(Signature[3]), Version,
               uint8_t(kind)}
    {
    }

    void byte(uint8_t b) { out_.push_back(b); }
    void i32(int32_t v) { raw(&v, 4); }
    void i64(int64_t v) { raw(&v, 8); }
    void f64(double v) { raw(&v, 8); }
    void str(std::string_view s)
    {
        i32(length(s.size()));
        raw(s.data(), s.size());
    }
    void count(size_t n) { i32(length(n)); }

    // The value's payload, without a type code.
    void payload(const Value& v)
    {
        switch (v.kind()) {
        case ValueKind::Null: break;
        case ValueKind::String: str(v.toString()); break;
        case ValueKind::Int32: i32(v.toInt32()); break;
        case ValueKind::Int64: i64(v.toInt64()); break;
        case ValueKind::Boolean: byte(v.toBool() ? 1 : 0); break;
        case ValueKind::DateTime:
        case ValueKind::Double: f64(v.toDouble()); break;
        case ValueKind::Blob: {
            const auto b = v.toBlob();
            count(b.size());
            raw(b.data(), b.size());
            break;
        }
        case ValueKind::Guid: str(v.toGuid()); break;
        }
    }

    // The code lets a value be read without a field definition: an Int32 takes five bytes, a null
    // just its code.
    void typedValue(const Value& v)
    {
        byte(kindCode(v.kind()));
        payload(v);
    }

    // A row: per field a presence byte and the value as the field's type.
    void row(const std::vector<FieldDef>& fields, const std::vector<Value>& values)
    {
        // The row carries no count of its own; the reader takes one value per field definition, so
        // a mismatch would shift everything after it.
        if (values.size() != fields.size())
            throw DataError(format("A row has %zu values for %zu fields", values.size(), fields.size()));
        for (size_t i = 0; i < fields.size(); ++i) {
            if (values[i].isNull()) {
                byte(0);
            } else {
                byte(1);
                // Converted to the field's kind, as the reader picks the payload's form from the
                // field and not from the value: an Int32 in a LargeInt field goes out as a
                // presence byte and eight bytes.
                payload(values[i].as(valueKindOf(fields[i].type)));
            }
        }
    }

    void fieldDefs(const std::vector<FieldDef>& fields, bool schema)
    {
        count(fields.size());
        for (const auto& f : fields) {
            str(f.name);
            byte(typeCode(f.type));
            // Without the schema, name and type still go, because rows cannot be decoded without
            // the types.
            if (!schema)
                continue;
            i32(f.size);
            i32(int32_t(f.flags));
            str(f.defaultValue);
            str(f.displayLabel);
            i32(f.displayWidth);
            str(f.generatorName);
        }
    }

    std::vector<uint8_t> take() { return std::move(out_); }

private:
    static int32_t length(size_t n)
    {
        // Lengths and counts travel as signed 32-bit numbers; a larger size would come back
        // negative or cut short.
        if (n > size_t(INT32_MAX))
            throw DataError("Too large for the table stream");
        return int32_t(n);
    }
    void raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        out_.insert(out_.end(), b, b + n);
    }

    std::vector<uint8_t> out_;
};

// The same rules the reader applies, so that an encoded stream decodes.
void checkFields(const std::vector<FieldDef>& fields)
{
    FieldList names;
    for (const auto& f : fields) {
        // Tested even for a packet sent without its schema; the mask finds flag bits outside
        // FieldFlag::All.
        if (f.size < 0 || f.displayWidth < 0 || (f.flags & ~FieldFlag::All) != 0)
            throw DataError(format("Field \"%s\" has an invalid definition", f.name.c_str()));
        names.add(f); // refuses empty and duplicate names
    }
}

// ---- reading

class Reader {
public:
    Reader(std::span<const uint8_t> bytes, const DecodeLimits& limits, StreamKind kind)
        : data_(bytes.data()), size_(bytes.size()), limits_(limits), itemsLeft_(limits.maxItems)
    {
        // The size test comes first, so that the comparison and the reads at offsets 4 and 5 stay
        // inside the data.
        if (size_ < 6 || std::memcmp(data_, Signature, 4) != 0)
            fail("not a table stream");
        if (data_[4] != Version)
            fail(format("unsupported table stream version %d", int(data_[4])));
        if (data_[5] != uint8_t(kind))
            fail(format("expected %s, found %s", streamKindName(uint8_t(kind)), streamKindName(data_[5])));
        pos_ = 6;
    }

    // Static, so that the decode functions can raise the same error for their own checks.
    [[noreturn]] static void fail(const std::string& what) { throw StreamError("Stream read error: " + what); }

    // Does not wrap, because pos_ moves only after a check that the bytes are there.
    size_t remaining() const { return size_ - pos_; }

    uint8_t byte()
    {
        need(1);
        return data_[pos_++];
    }
    int32_t i32()
    {
        int32_t v;
        raw(&v, 4);
        return v;
    }
    int64_t i64()
    {
        int64_t v;
        raw(&v, 8);
        return v;
    }
    double f64()
    {
        double v;
        raw(&v, 8);
        return v;
    }
    bool flag(const char* what)
    {
        const uint8_t b = byte();
        if (b > 1)
            fail(format("invalid %s %d", what, int(b)));
        return b == 1;
    }
    std::string str(const char* what = "string")
    {
        const int32_t n = i32();
        // The sign is tested before the cast, which would turn -1 into a huge size. Comparing with
        // the bytes left also stops a false length before memory is taken for it.
        if (n < 0 || size_t(n) > remaining())
            fail(format("invalid %s length \"%d\"", what, n));
        std::string s(reinterpret_cast<const char*>(data_ + pos_), size_t(n));
        pos_ += size_t(n);
        return s;
    }
    std::string name(const char* what)
    {
        std::string s = str(what);
        if (s.empty())
            fail(format("empty %s", what));
        return s;
    }

    // A count of elements that each take at least `minimum` bytes.
    size_t count(const char* what, size_t minimum)
    {
        const int32_t n = i32();
        // Dividing avoids the overflow that n times minimum could have: with 100 bytes left and a
        // minimum of 13, at most 7 elements pass. The minimum must not be zero.
        if (n < 0 || size_t(n) > remaining() / minimum)
            fail(format("invalid %s count \"%d\"", what, n));
        spend(size_t(n));
        return size_t(n);
    }

    // One budget serves the whole stream, because elements can take more memory decoded than
    // encoded. With maxItems 10, one table, four fields and two rows leave 3, so the first row's
    // four values are refused.
    void spend(size_t items)
    {
        if (items > itemsLeft_)
            fail(format("more than %zu items", limits_.maxItems));
        itemsLeft_ -= items;
    }

    Value payload(ValueKind kind)
    {
        switch (kind) {
        case ValueKind::Null: return {};
        case ValueKind::String: return Value(str());
        case ValueKind::Int32: return Value(i32());
        case ValueKind::Int64: return Value(i64());
        case ValueKind::Boolean: return Value(flag("Boolean value"));
        case ValueKind::DateTime: return Value::dateTime(f64());
        case ValueKind::Double: return Value(f64());
        case ValueKind::Blob: {
            const int32_t n = i32();
            if (n < 0 || size_t(n) > remaining())
                fail(format("invalid blob length \"%d\"", n));
            std::vector<uint8_t> b(data_ + pos_, data_ + pos_ + n);
            pos_ += size_t(n);
            return Value::blob(std::move(b));
        }
        case ValueKind::Guid: return Value::guid(str("GUID"));
        }
        return {};
    }

    Value typedValue()
    {
        const uint8_t code = byte();
        if (code == NullCode)
            return {};
        FieldType type;
        // The Writer gives no value the AutoInc code, so a stream holding it here is malformed.
        if (code == AutoIncCode || !fieldTypeFromCode(code, type))
            fail(format("unknown value type %d", int(code)));
        return payload(valueKindOf(type));
    }

    std::vector<Value> row(const std::vector<FieldDef>& fields)
    {
        // Charged before the reserve, so the budget bounds the memory taken.
        spend(fields.size());
        std::vector<Value> values;
        values.reserve(fields.size());
        for (const auto& f : fields)
            values.push_back(flag("presence flag") ? payload(valueKindOf(f.type)) : Value());
        return values;
    }

    std::vector<FieldDef> fieldDefs(bool schema)
    {
        // 29 bytes are the type code and seven four-byte parts: the lengths of name, default
        // value, display label and generator name, plus size, flags and display width. Without the
        // schema, a name length and the type code make 5.
        const size_t n = count("field", schema ? 29 : 5);
        if (n > size_t(limits_.maxFields))
            fail(format("%zu fields, more than %d", n, limits_.maxFields));
        std::vector<FieldDef> fields;
        fields.reserve(n);
        FieldList names;
        for (size_t i = 0; i < n; ++i) {
            FieldDef f;
            f.name = name("field name");
            const uint8_t code = byte();
            if (!fieldTypeFromCode(code, f.type))
                fail(format("unknown field type %d of field \"%s\"", int(code), f.name.c_str()));
            if (schema) {
                f.size = i32();
                f.flags = uint32_t(i32());
                f.defaultValue = str();
                f.displayLabel = str();
                f.displayWidth = i32();
                f.generatorName = str();
                if (f.size < 0 || f.displayWidth < 0 || (f.flags & ~FieldFlag::All) != 0)
                    fail(format("invalid definition of field \"%s\"", f.name.c_str()));
            }
            // Tested before add, which refuses duplicates itself, so that a bad stream raises
            // StreamError.
            if (names.indexOf(f.name) >= 0)
                fail(format("duplicate field \"%s\"", f.name.c_str()));
            names.add(f);
            fields.push_back(std::move(f));
        }
        return fields;
    }

    void finish() const
    {
        if (pos_ != size_)
            fail(format("%zu bytes left after the stream", size_ - pos_));
    }

private:
    void need(size_t n) const
    {
        if (n > size_ - pos_)
            fail("unexpected end of data");
    }
    void raw(void* out, size_t n)
    {
        need(n);
        // Copied with memcpy, because the position need not be aligned for the number read.
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    // Held by reference, so the limits must outlive the Reader, which is a local of each decode
    // function.
    const DecodeLimits& limits_;
    size_t itemsLeft_;
};

} // namespace

// ---- table data

std::vector<uint8_t> encodeTables(const std::vector<TablePacket>& tables)
{
    Writer w(StreamKind::Tables);
    w.count(tables.size());
    for (const auto& t : tables) {
        if (t.tableName.empty())
            throw DataError("A table packet needs a table name");
        checkFields(t.fields);
        if (t.fields.empty() && !t.rows.empty())
            throw DataError("A table packet without fields cannot have rows");
        w.str(t.tableName);
        w.byte(t.schemaIncluded ? 1 : 0);
        w.fieldDefs(t.fields, t.schemaIncluded);
        w.count(t.rows.size());
        for (const auto& r : t.rows)
            w.row(t.fields, r);
    }
    return w.take();
}

std::vector<TablePacket> decodeTables(std::span<const uint8_t> bytes, const DecodeLimits& limits)
{
    Reader r(bytes, limits, StreamKind::Tables);
    // 13 is name length 4, schema flag 1, field count 4 and row count 4; the name's characters are
    // not counted, which makes the bound slightly loose.
    const size_t tableCount = r.count("table", 13);
    std::vector<TablePacket> tables(tableCount);
    for (auto& t : tables) {
        t.tableName = r.name("table name");
        t.schemaIncluded = r.flag("schema flag");
        t.fields = r.fieldDefs(t.schemaIncluded);
        if (t.fields.empty()) {
            // Rows of no fields take no bytes, so no count of them could be checked.
            if (r.i32() != 0)
                Reader::fail(format("rows without fields in table \"%s\"", t.tableName.c_str()));
            continue;
        }
        // Each row has at least one presence byte per field: 20 bytes left and 4 fields allow 5
        // rows. The fields are not empty here, so count has a divisor above zero.
        const size_t rowCount = r.count("row", t.fields.size());
        t.rows.reserve(rowCount);
        for (size_t i = 0; i < rowCount; ++i)
            t.rows.push_back(r.row(t.fields));
    }
    r.finish();
    return tables;
}

// ---- requests

std::vector<uint8_t> encodeRequests(const std::vector<RequestInfo>& requests)
{
    Writer w(StreamKind::Requests);
    w.count(requests.size());
    for (const auto& q : requests) {
        if (q.tableName.empty())
            throw DataError("A request needs a table name");
        // -1 is the only negative limit accepted; 0 passes as a limit of its own.
        if (q.maxRows < -1)
            throw DataError(format("Invalid row limit %d", q.maxRows));
        w.str(q.tableName);
        w.count(q.params.size());
        for (const auto& p : q.params) {
            if (p.name.empty())
                throw DataError("A parameter needs a name");
            w.str(p.name);
            // Parameters and where values have no field definition beside them, so each carries
            // its own type code.
            w.typedValue(p.value);
        }
        w.count(q.where.size());
        for (const auto& t : q.where) {
            if (t.field.empty())
                throw DataError("A where term needs a field name");
            w.str(t.field);
            // An empty list is sent as count 0, which keeps a term that matches no row distinct
            // from a missing term.
            w.count(t.values.size());
            for (const auto& v : t.values)
                w.typedValue(v);
        }
        w.i32(q.maxRows);
        w.byte(q.includeSchema ? 1 : 0);
    }
    return w.take();
}

std::vector<RequestInfo> decodeRequests(std::span<const uint8_t> bytes, const DecodeLimits& limits)
{
    Reader r(bytes, limits, StreamKind::Requests);
    // 17 is name length, parameter count, term count and row limit at 4 bytes each, and the schema
    // flag.
    std::vector<RequestInfo> requests(r.count("request", 17));
    for (auto& q : requests) {
        q.tableName = r.name("table name");
        q.params.resize(r.count("parameter", 5));
        for (auto& p : q.params) {
            p.name = r.name("parameter name");
            p.value = r.typedValue();
        }
        // A term has at least a name length and a value count, 4 bytes each; a value may be a lone
        // null code.
        q.where.resize(r.count("where term", 8));
        for (auto& t : q.where) {
            t.field = r.name("field name");
            t.values.resize(r.count("value", 1));
            for (auto& v : t.values)
                v = r.typedValue();
        }
        q.maxRows = r.i32();
        if (q.maxRows < -1)
            Reader::fail(format("invalid row limit %d", q.maxRows));
        q.includeSchema = r.flag("schema flag");
    }
    r.finish();
    return requests;
}

// ---- delta

std::vector<uint8_t> encodeDelta(const std::vector<DeltaTable>& delta)
{
    Writer w(StreamKind::Delta);
    w.count(delta.size());
    for (const auto& t : delta) {
        if (t.tableName.empty())
            throw DataError("A delta needs a table name");
        checkFields(t.fields);
        if (t.fields.empty() && !t.changes.empty())
            throw DataError("A delta without fields cannot have changes");
        w.str(t.tableName);
        // A delta has no schema flag, so both sides must pass true.
        w.fieldDefs(t.fields, true);
        w.count(t.changes.size());
        for (const auto& c : t.changes) {
            w.i32(c.recId);
            w.byte(uint8_t(c.status));
            // An insert sends only its new row, a delete only its old one and an update both, old
            // first. Values in the list that is not sent are dropped.
            if (c.status != ChangeStatus::Insert)
                w.row(t.fields, c.oldValues);
            if (c.status != ChangeStatus::Delete)
                w.row(t.fields, c.newValues);
        }
    }
    return w.take();
}

std::vector<DeltaTable> decodeDelta(std::span<const uint8_t> bytes, const DecodeLimits& limits)
{
    Reader r(bytes, limits, StreamKind::Delta);
    std::vector<DeltaTable> delta(r.count("delta table", 12));
    for (auto& t : delta) {
        t.tableName = r.name("table name");
        t.fields = r.fieldDefs(true);
        if (t.fields.empty()) {
            if (r.i32() != 0)
                Reader::fail(format("changes without fields in table \"%s\"", t.tableName.c_str()));
            continue;
        }
        // A change is its identifier, its status and at least one row.
        t.changes.resize(r.count("change", 5 + t.fields.size()));
        for (auto& c : t.changes) {
            c.recId = r.i32();
            const uint8_t status = r.byte();
            if (status < uint8_t(ChangeStatus::Insert) || status > uint8_t(ChangeStatus::Delete))
                Reader::fail(format("unknown change status %d", int(status)));
            c.status = ChangeStatus(status);
            // Fills the list the stream leaves out, so that both lists have one value per field
            // and can be indexed by field position.
            const std::vector<Value> nulls(t.fields.size());
            c.oldValues = c.status != ChangeStatus::Insert ? r.row(t.fields) : nulls;
            c.newValues = c.status != ChangeStatus::Delete ? r.row(t.fields) : nulls;
        }
    }
    r.finish();
    return delta;
}

// ---- update result

std::vector<uint8_t> encodeUpdateResult(const UpdateResult& result)
{
    Writer w(StreamKind::Result);
    w.count(result.size());
    for (const auto& t : result) {
        if (t.tableName.empty())
            throw DataError("An update result needs a table name");
        w.str(t.tableName);
        w.count(t.rows.size());
        for (const auto& row : t.rows) {
            w.i32(row.recId);
            w.byte(row.applied ? 1 : 0);
            // Written for applied rows too, where it may be empty; the reader expects it either
            // way.
            w.str(row.message);
            w.count(row.values.size());
            for (const auto& [field, value] : row.values) {
                if (field.empty())
                    throw DataError("A merged value needs a field name");
                w.str(field);
                w.typedValue(value);
            }
        }
    }
    return w.take();
}

UpdateResult decodeUpdateResult(std::span<const uint8_t> bytes, const DecodeLimits& limits)
{
    Reader r(bytes, limits, StreamKind::Result);
    UpdateResult result(r.count("result table", 8));
    for (auto& t : result) {
        t.tableName = r.name("table name");
        // 13 is row identifier 4, outcome 1, message length 4 and value count 4.
        t.rows.resize(r.count("row result", 13));
        for (auto& row : t.rows) {
            row.recId = r.i32();
            row.applied = r.flag("outcome");
            row.message = r.str();
            // 6 is name length 4, one character, as empty names are refused, and a type code.
            row.values.resize(r.count("value", 6));
            for (auto& [field, value] : row.values) {
                field = r.name("field name");
                value = r.typedValue();
            }
        }
    }
    r.finish();
    return result;
}

} // namespace data
