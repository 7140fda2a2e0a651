// The table stream: golden bytes, round trips, and input that must be
// refused before anything is allocated for it.
#include "Bytes.h"
#include "ProtocolDocument.h"

#include "data/Errors.h"
#include "data/TableStream.h"

#include <gtest/gtest.h>

#include <functional>

using namespace data;

namespace {

// Writes a text the way the stream stores it, as a 32-bit length followed by the characters, in
// the notation that bytes() reads: hex pairs and quoted text. str("Id") gives the length 2 in four
// bytes, low byte first, and then 'Id'.
std::string str(std::string_view s) { return le32(int32_t(s.size())) + " '" + std::string(s) + "' "; }

// A full field definition: name, type code, size, flags, three empty texts
// and a display width around them.
std::string fieldDef(std::string_view name, const char* type, int size = 0, int flags = 0)
{
    // After the flags come the default value, the display label, the display width and the
    // generator name, with the three texts empty. The type is passed as a hex byte and not as a
    // FieldType, which also allows codes that do not exist.
    return str(name) + type + " " + le32(size) + " " + le32(flags) + " " + str("") + str("") + le32(0) + " " +
           str("");
}

// The four signature letters, the version 1, and a byte for the kind of stream: 1 for tables, 2
// for requests, 3 for a delta, 4 for an update result. A decoder refuses a kind other than its
// own.
const char* const TablesHeader = "'ZRDT' 01 01 ";
const char* const RequestsHeader = "'ZRDT' 01 02 ";
const char* const DeltaHeader = "'ZRDT' 01 03 ";
const char* const ResultHeader = "'ZRDT' 01 04 ";

// Nine fields of nine different types, with flags, defaults and labels spread over them, and two
// rows: one with a value in every field, one with nulls throughout. The tests on damaged streams
// reuse the fields and rows for a delta.
TablePacket allTypes()
{
    TablePacket p;
    p.tableName = "Everything";
    p.fields = {
        {.name = "S", .type = FieldType::String, .size = 20, .flags = FieldFlag::Required, .defaultValue = "x",
         .displayLabel = "Text", .displayWidth = 12},
        {.name = "I", .type = FieldType::Integer, .flags = FieldFlag::Key},
        {.name = "A", .type = FieldType::AutoInc, .flags = FieldFlag::Key | FieldFlag::Hidden, .generatorName = "gen"},
        {.name = "L", .type = FieldType::LargeInt, .flags = FieldFlag::ServerRefresh | FieldFlag::ReadOnly},
        {.name = "B", .type = FieldType::Boolean, .defaultValue = "False"},
        {.name = "D", .type = FieldType::DateTime, .flags = FieldFlag::ServerCalculated | FieldFlag::NotLogged},
        {.name = "F", .type = FieldType::Float},
        {.name = "X", .type = FieldType::Blob},
        {.name = "G", .type = FieldType::Guid},
    };
    // The values stand in field order. \xF4 makes the text invalid as UTF-8, so it must pass
    // through as raw bytes; 1 << 40 does not fit into 32 bits; the blob contains a zero byte,
    // which would cut it short if it were handled as a C string. The second row needs its nine
    // nulls, because a row with fewer values than fields is refused.
    p.rows = {
        {Value("C\xF4te"), Value(-7), Value(-1), Value(int64_t(1) << 40), Value(true), Value::dateTime(45000.25),
         Value(0.5), Value::blob({0, 1, 255}), Value::guid("{11111111-2222-3333-4444-555555555555}")},
        std::vector<Value>(9),
    };
    return p;
}

} // namespace

// Pins the layout byte by byte. A round trip alone would not notice a change made to the encoder
// and the decoder alike, while streams written before it could no longer be read.
TEST(TableStream, GoldenBytesOfOneSmallTable)
{
    TablePacket p;
    p.tableName = "T";
    p.fields = {{.name = "Id", .type = FieldType::Integer, .flags = FieldFlag::Key},
                {.name = "Name", .type = FieldType::String, .size = 10}};
    // The first row becomes 01, the four bytes of 1, then 01, the length 2 and 'ab'. The null in
    // the second row is a lone 00, with no value bytes after it.
    p.rows = {{Value(1), Value("ab")}, {Value(2), Value()}};

    const auto expected = bytes("5A 52 44 54 01 01"        // "ZRDT", version 1, table data
                                " 01 00 00 00"             // one table
                                " 01 00 00 00 'T'"         // logical name
                                " 01"                      // with schema
                                " 02 00 00 00"             // two fields
                                " 02 00 00 00 'Id' 02"     // name, type Integer
                                " 00 00 00 00 01 00 00 00" // size 0, flags key
                                " 00 00 00 00 00 00 00 00" // no default, no label
                                " 00 00 00 00 00 00 00 00" // width 0, no generator
                                " 04 00 00 00 'Name' 01"   // name, type String
                                " 0A 00 00 00 00 00 00 00" // size 10, no flags
                                " 00 00 00 00 00 00 00 00"
                                " 00 00 00 00 00 00 00 00"
                                " 02 00 00 00"             // two rows
                                " 01 01 00 00 00 01 02 00 00 00 'ab'"
                                " 01 02 00 00 00 00");     // Name null
    // Compared as hex text, so that a mismatch is readable in the output.
    EXPECT_EQ(hex(encodeTables({p})), hex(expected));
    // The decoder gets the written-out bytes and not the encoder's output, so each direction is
    // checked by itself.
    EXPECT_EQ(decodeTables(expected), std::vector<TablePacket>{p});
    // The same table is the protocol document's example.
    EXPECT_EQ(hex(encodeTables({p})),
              hex(protocol_document::bytesAfter("Example: table \"T\" with the fields Id (Integer, key)")));
}

TEST(TableStream, TablesRoundTrip)
{
    TablePacket namesOnly = allTypes();
    namesOnly.tableName = "NamesOnly";
    // Without the schema the stream carries just the name and type of a field, so the other
    // properties come back as defaults. The expected packet is reset in the same way below, or the
    // comparison would fail. The rows still decode, since the types are there.
    namesOnly.schemaIncluded = false;
    for (auto& f : namesOnly.fields)
        f = FieldDef{.name = f.name, .type = f.type};
    // No fields and no rows, which is valid as long as the table has a name.
    TablePacket empty;
    empty.tableName = "Empty";

    const std::vector<TablePacket> tables = {allTypes(), namesOnly, empty};
    EXPECT_EQ(decodeTables(encodeTables(tables)), tables);
    // A list without tables is a valid stream as well: the header and a count of 0.
    EXPECT_TRUE(decodeTables(encodeTables({})).empty());
}

TEST(TableStream, EncodingStoresValuesAsTheFieldType)
{
    TablePacket p;
    p.tableName = "T";
    p.fields = {{.name = "N", .type = FieldType::Integer}, {.name = "B", .type = FieldType::Boolean}};
    // Text in an Integer and a Boolean field. The bytes of a value have to follow the field's
    // type, since the decoder goes by it when it reads them: "12" is written as the number 12 and
    // "True" as true.
    p.rows = {{Value("12"), Value("True")}};
    const auto back = decodeTables(encodeTables({p}));
    EXPECT_EQ(back[0].rows[0], (std::vector<Value>{Value(12), Value(true)}));
}

TEST(TableStream, RequestsRoundTrip)
{
    // The edge cases are a null parameter, a where term with an empty value list and a row limit
    // of -1, the lowest one accepted. Values here carry a type code of their own, as there is no
    // field list to give it.
    const std::vector<RequestInfo> requests = {
        {.tableName = "ProductAccessories",
         .params = {{"ProductId", Value(5)}, {"Note", Value("x")}, {"None", Value()}, {"When", Value::dateTime(1.5)}},
         .where = {{"ManufacturerId", {Value(3)}}, {"DocumentId", {Value(1), Value(2), Value(3)}}, {"Nothing", {}}},
         .maxRows = 100,
         .includeSchema = true},
        {.tableName = "ProductFeatures", .params = {}, .where = {}, .maxRows = -1, .includeSchema = false},
    };
    EXPECT_EQ(decodeRequests(encodeRequests(requests)), requests);
}

TEST(TableStream, DeltaRoundTrip)
{
    DeltaTable d;
    d.tableName = "Documents2";
    d.fields = {{.name = "DocumentId", .type = FieldType::AutoInc, .flags = FieldFlag::Key},
                {.name = "Name", .type = FieldType::String},
                {.name = "SessionId", .type = FieldType::Guid, .flags = FieldFlag::NotLogged}};
    // One null for each of the three fields: an insert has no old values and a deletion no new
    // ones, but the lists keep their full length.
    const std::vector<Value> nulls(3);
    d.changes = {
        {1, ChangeStatus::Insert, nulls, {Value(-1), Value("new"), Value()}},
        {2, ChangeStatus::Update, {Value(7), Value("old"), Value()}, {Value(7), Value("new"), Value()}},
        {3, ChangeStatus::Delete, {Value(8), Value(), Value()}, nulls},
    };
    // A table without fields and changes must keep its place in the list.
    DeltaTable none;
    none.tableName = "Untouched";
    const std::vector<DeltaTable> delta = {d, none};
    EXPECT_EQ(decodeDelta(encodeDelta(delta)), delta);
}

TEST(TableStream, UpdateResultRoundTrip)
{
    // An accepted row with values to merge, a refused one with its message, and a table without
    // any answered rows.
    const UpdateResult result = {
        {"Documents2",
         {{.recId = 1,
           .applied = true,
           .message = {},
           .values = {{"DocumentId", Value(501)}, {"UpdateDate", Value::dateTime(45000.5)}}},
          {.recId = 2, .applied = false, .message = "Violation of PRIMARY KEY", .values = {}}}},
        {"ProductDocuments", {}},
    };
    EXPECT_EQ(decodeUpdateResult(encodeUpdateResult(result)), result);
}

TEST(TableStream, EncodersRefuseWhatDecodersWouldRefuse)
{
    TablePacket duplicate;
    duplicate.tableName = "T";
    // Field names are compared without letter case, so A and a collide.
    duplicate.fields = {{.name = "A", .type = FieldType::Integer}, {.name = "a", .type = FieldType::String}};
    EXPECT_THROW(encodeTables({duplicate}), DataError);

    TablePacket shortRow;
    shortRow.tableName = "T";
    shortRow.fields = {{.name = "A", .type = FieldType::Integer}};
    // One row without a value for the one field. If it were written, a decoder would take whatever
    // bytes follow for the missing value.
    shortRow.rows = {{}};
    EXPECT_THROW(encodeTables({shortRow}), DataError);

    // Starts from the packet above and drops its row, so that the flags are the one thing left to
    // refuse.
    TablePacket badFlags = shortRow;
    badFlags.rows.clear();
    badFlags.fields[0].flags = 1u << 20;
    EXPECT_THROW(encodeTables({badFlags}), DataError);

    // -1 is the lowest row limit; -5 is refused here just as the decoder refuses -2.
    EXPECT_THROW(encodeRequests({{.tableName = "T", .params = {}, .where = {}, .maxRows = -5, .includeSchema = false}}),
                 DataError);
    EXPECT_THROW(encodeTables({TablePacket{}}), DataError); // no name
}

TEST(TableStream, MalformedInputIsRefused)
{
    using Decode = std::function<void(std::span<const uint8_t>)>;
    // Wrapping the decoders in one function type lets the cases below name theirs. The results are
    // dropped, as a case is about the exception.
    const Decode tables = [](auto b) { decodeTables(b); };
    const Decode requests = [](auto b) { decodeRequests(b); };
    const Decode delta = [](auto b) { decodeDelta(b); };
    const Decode result = [](auto b) { decodeUpdateResult(b); };
    // A well-formed stream can still exceed the caller's limits: these two set them so low that a
    // small table is too much.
    const Decode fewItems = [](auto b) { decodeTables(b, {.maxFields = 1024, .maxItems = 5}); };
    const Decode fewFields = [](auto b) { decodeTables(b, {.maxFields = 1, .maxItems = 100}); };

    // The shared beginnings end at a known place, and a case adds its own bytes from there: t ends
    // after the table name, where the schema flag is next, and oneIntTable after its field Id,
    // where the row count is next.
    const std::string t = std::string(TablesHeader) + "01 00 00 00 " + str("T");
    // Type code 2 is Integer. Code 3, auto-increment, is valid for a field but not for a parameter
    // value in a request, where a case below has it refused.
    const std::string idField = fieldDef("Id", "02");
    const std::string oneIntTable = t + "01 01 00 00 00 " + idField;

    // Counts and lengths are held against the bytes left. In "more rows than bytes" the count is
    // 6, but five bytes follow, and a row with one field takes at least its presence flag. In
    // "change count beyond the bytes" two changes are announced with six bytes left, while the
    // record id and the status alone take five for each. Rows without fields would take no bytes,
    // so their count could not be checked that way; they are refused outright.
    const struct {
        const char* why;
        const Decode& decode;
        std::string input;
        // Without the common prefix "Stream read error: ", which the check below adds.
        const char* message;
    } cases[] = {
        {"empty input", tables, "", "not a table stream"},
        {"other signature", tables, "'ZRMB' 01 01 00 00 00 00", "not a table stream"},
        {"later version", tables, "'ZRDT' 02 01 00 00 00 00", "unsupported table stream version 2"},
        {"another kind of stream", tables, std::string(RequestsHeader) + "00 00 00 00",
         "expected table data, found a request list"},
        {"unknown kind", delta, "'ZRDT' 01 09 00 00 00 00", "expected a delta, found an unknown kind"},
        {"huge table count", tables, std::string(TablesHeader) + le32(0x7FFFFFFF),
         "invalid table count \"2147483647\""},
        {"negative table count", tables, std::string(TablesHeader) + le32(-1), "invalid table count \"-1\""},
        {"name longer than the rest", tables,
         std::string(TablesHeader) + "01 00 00 00 " + le32(1000) + " 'T' 01 00 00 00 00 00 00 00 00",
         "invalid table name length \"1000\""},
        {"empty table name", tables,
         std::string(TablesHeader) + "01 00 00 00 " + str("") + "01 00 00 00 00 00 00 00 00",
         "empty table name"},
        {"schema flag 2", tables, t + "02 00 00 00 00 00 00 00 00", "invalid schema flag 2"},
        {"huge field count", tables, t + "01 " + le32(100000) + " 00 00 00 00", "invalid field count \"100000\""},
        {"more fields than allowed", fewFields, t + "01 02 00 00 00 " + idField + fieldDef("B", "01") + "00 00 00 00",
         "2 fields, more than 1"},
        {"field type 0", tables, t + "01 01 00 00 00 " + fieldDef("Id", "00") + "00 00 00 00",
         "unknown field type 0 of field \"Id\""},
        {"field type 10", tables, t + "01 01 00 00 00 " + fieldDef("Id", "0A") + "00 00 00 00",
         "unknown field type 10 of field \"Id\""},
        {"unknown flag", tables, t + "01 01 00 00 00 " + fieldDef("Id", "02", 0, 0x100) + "00 00 00 00",
         "invalid definition of field \"Id\""},
        {"negative size", tables, t + "01 01 00 00 00 " + fieldDef("Id", "01", -1) + "00 00 00 00",
         "invalid definition of field \"Id\""},
        {"duplicate field, other case", tables,
         t + "01 02 00 00 00 " + idField + fieldDef("ID", "01") + "00 00 00 00", "duplicate field \"ID\""},
        {"rows without fields", tables, t + "01 00 00 00 00 " + le32(1000000), "rows without fields in table \"T\""},
        {"more rows than bytes", tables, oneIntTable + le32(6) + " 01 05 00 00 00", "invalid row count \"6\""},
        {"presence flag 2", tables, oneIntTable + "01 00 00 00 02 05 00 00 00", "invalid presence flag 2"},
        {"Boolean value 2", tables,
         t + "01 01 00 00 00 " + fieldDef("B", "05") + "01 00 00 00 01 02", "invalid Boolean value 2"},
        {"string value longer than the rest", tables,
         t + "01 01 00 00 00 " + fieldDef("S", "01") + "01 00 00 00 01 " + le32(50) + " 'ab'",
         "invalid string length \"50\""},
        {"negative blob length", tables,
         t + "01 01 00 00 00 " + fieldDef("X", "08") + "01 00 00 00 01 " + le32(-3), "invalid blob length \"-3\""},
        {"cut inside a value", tables, oneIntTable + "01 00 00 00 01 05 00", "unexpected end of data"},
        {"trailing byte", tables, oneIntTable + "01 00 00 00 01 05 00 00 00 FF", "1 bytes left after the stream"},
        {"too many items", fewItems, oneIntTable + "03 00 00 00 00 00 00", "more than 5 items"},
        {"auto-increment as a value type", requests,
         std::string(RequestsHeader) + "01 00 00 00 " + str("T") + "01 00 00 00 " + str("P") +
             "03 01 00 00 00 00 00 00 00 FF FF FF FF 00",
         "unknown value type 3"},
        {"row limit below -1", requests,
         std::string(RequestsHeader) + "01 00 00 00 " + str("T") + "00 00 00 00 00 00 00 00 " + le32(-2) + " 00",
         "invalid row limit -2"},
        {"huge where value count", requests,
         std::string(RequestsHeader) + "01 00 00 00 " + str("T") + "00 00 00 00 01 00 00 00 " + str("F") +
             le32(50000000) + " 00 00 00 00 00",
         "invalid value count \"50000000\""},
        {"schema flag of a request", requests,
         std::string(RequestsHeader) + "01 00 00 00 " + str("T") + "00 00 00 00 00 00 00 00 FF FF FF FF 07",
         "invalid schema flag 7"},
        {"change status 4", delta,
         std::string(DeltaHeader) + "01 00 00 00 " + str("T") + "01 00 00 00 " + idField + "01 00 00 00 " + le32(1) +
             " 04 00",
         "unknown change status 4"},
        {"change count beyond the bytes", delta,
         std::string(DeltaHeader) + "01 00 00 00 " + str("T") + "01 00 00 00 " + idField + le32(2) + " " + le32(1) +
             " 01 00",
         "invalid change count \"2\""},
        {"outcome 2", result,
         std::string(ResultHeader) + "01 00 00 00 " + str("T") + "01 00 00 00 " + le32(1) + " 02 " + str("") +
             "00 00 00 00",
         "invalid outcome 2"},
        {"empty field name of a merged value", result,
         std::string(ResultHeader) + "01 00 00 00 " + str("T") + "01 00 00 00 " + le32(1) + " 01 " + str("") +
             "01 00 00 00 " + str("") + "00 00",
         "empty field name"},
    };
    for (const auto& c : cases) {
        // Just StreamError is caught: an exception of another type leaves the test and fails it.
        try {
            c.decode(bytes(c.input));
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const StreamError& e) {
            // The full text is compared, so input that is refused for some other reason than the
            // intended one fails too.
            EXPECT_EQ(e.what(), "Stream read error: " + std::string(c.message)) << c.why;
        }
    }
}

TEST(TableStream, CutOrAlteredStreamsFailCleanly)
{
    DeltaTable d;
    d.tableName = "Everything";
    d.fields = allTypes().fields;
    // The old values are the row of nulls and the new ones the full row, so the delta holds both
    // forms of each type.
    d.changes = {{1, ChangeStatus::Update, allTypes().rows[1], allTypes().rows[0]}};
    using Decode = std::function<void(std::span<const uint8_t>)>;
    // Valid streams of the four kinds, each with its decoder; the loops below damage them in two
    // ways.
    const std::vector<std::pair<std::vector<uint8_t>, Decode>> streams = {
        {encodeTables({allTypes()}), [](auto b) { decodeTables(b); }},
        {encodeRequests({{.tableName = "T", .params = {{"P", Value("x")}}, .where = {{"F", {Value(1), Value()}}},
                          .maxRows = 5, .includeSchema = true}}),
         [](auto b) { decodeRequests(b); }},
        {encodeDelta({d}), [](auto b) { decodeDelta(b); }},
        {encodeUpdateResult({{"T", {{.recId = 1, .applied = false, .message = "m", .values = {{"F", Value(2.5)}}}}}}),
         [](auto b) { decodeUpdateResult(b); }},
    };
    for (const auto& [full, decode] : streams) {
        // Every proper prefix, from no bytes to all but the last one, must be refused. That works
        // because the format has no optional end: a missing byte is one that some count, length or
        // value still needs.
        for (size_t n = 0; n < full.size(); ++n)
            EXPECT_THROW(decode(std::span(full.data(), n)), StreamError) << "cut at " << n;
        // Any single byte changed: a clean refusal or a stream that still parses.
        for (size_t i = 0; i < full.size(); ++i) {
            // XOR with these flips the lowest bit, the highest bit or the whole byte. A count of
            // 1, stored as 01 00 00 00, turns into 0 when 01 hits its first byte, and into a
            // negative number when 80 hits its last.
            for (uint8_t x : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
                // A new copy each time, so exactly one byte differs from the valid stream.
                auto altered = full;
                altered[i] ^= x;
                try {
                    // No result is checked, as a changed letter in a text still leaves a valid
                    // stream. What fails the test is an exception of another type, such as
                    // std::bad_alloc from a count that was believed.
                    decode(altered);
                } catch (const StreamError&) {
                }
            }
        }
    }
}
