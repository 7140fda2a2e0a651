// The schema generator's check: every schema below would give C++ that does
// not compile, does not register, or cannot be read back, and each must be
// refused with exactly these diagnostics, file and line included.
#include "Schema.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Feeds small schemas to the generator's parser and checker and compares the diagnostics word for
// word, then runs the command itself to check its exit code and output. diagnose() parses the
// files of one case into one schema and checks it only when parsing gave no error, so a case
// yields the messages of one stage. BadSchemas holds the cases as text, and a single test walks
// through them. run() starts a shell command and gathers its exit code and both output streams for
// the second test, which works in a temporary directory.
std::vector<std::string> diagnose(const Files& files)
{
    // The files of one case share the schema and the error list, which lets a case span several
    // units. Both are new for each call, so no case sees names that another one declared.
    schemagen::Schema schema;
    schemagen::Diagnostics diag;
    for (const auto& [name, text] : files)
        schemagen::parseText(name, text, schema, diag);
    // As the command does: no cross-checks on a schema that did not parse.
    if (diag.errors.empty())
        schemagen::check(schema, diag);
    // Empty when the schema passes both parsing and checking, so a bad schema that slips through
    // shows up as a missing message.
    return diag.errors;
}

// The registration blocks that a one-record unit needs to be sound.
const std::string RegisterRecords = "register { records * }\nunregister { records * }\n";

// One refused schema. To add a case, give it just one mistake: a second one would add its own
// message and break the comparison.
struct BadSchema {
    // Printed only when the case fails, to tell which one it was.
    const char* why;
    // Name and text of each file, parsed in this order. The order can decide which file is blamed:
    // with tsDark in an enum of a.schema and one of b.schema, the message points at b.schema. A
    // type may still be declared in a later file: a.schema uses tgKit of b.schema without an
    // "unknown type" message.
    Files files;
    // Compared as a whole list, so number, order and wording all count. Lines are counted from 1
    // within each file's text: a field that stands after two line breaks, such as Size in the
    // unknown type case, is reported as a.schema:3.
    std::vector<std::string> diagnostics;
};

// Records, arrays and exceptions need registration, or the checker adds a message for each, so
// cases with sound records append RegisterRecords. It goes at the end, where it does not shift the
// line numbers before it. Services, event sinks and enums may stay unregistered: the case of the
// operation named 'delete' has no register block and expects only the keyword message.
// RegisterRecords must stay defined above this table, since both are built at start-up in the
// order they are written.
const BadSchema BadSchemas[] = {
    {"a file that does not name its unit",
     {{"a.schema", "record tgPart {}\n"}},
     {"a.schema:1: a schema file begins with 'unit <name>'"}},
    {"a field of a type nobody declares",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {\n  Size: tgMissing\n}\n" + RegisterRecords}},
     {"a.schema:3: unknown type 'tgMissing'"}},
    {"two names that differ only in letter case: readers look classes up that way",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nrecord TGPART {}\n" + RegisterRecords}},
     {"a.schema:3: 'TGPART' is already declared at a.schema:2"}},
    {"a base that is not declared",
     {{"a.schema", "unit tgA_Intf\nrecord tgKit : tgPart {}\n" + RegisterRecords}},
     {"a.schema:2: base 'tgPart' of 'tgKit' is not a record"}},
    {"a field that repeats an inherited name, letter case aside",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart { Label: string }\nrecord tgKit : tgPart {\n  LABEL: string\n}\n" +
                       RegisterRecords}},
     {"a.schema:4: field 'LABEL' repeats a name of 'tgKit' or its bases"}},

    // Names the C++ of a record or exception cannot carry.
    {"a field named like its record: its accessor would be a constructor",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {\n  tgPart: Integer\n}\n" + RegisterRecords}},
     {"a.schema:3: field 'tgPart' is named like its record"}},
    {"a field named like its type: the accessor changes what the name means",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart { Label: string }\nrecord tgKit {\n  tgPart: tgPart\n}\n" +
                       RegisterRecords}},
     {"a.schema:4: field 'tgPart' of 'tgKit' is named like its type"}},
    {"a field named like the type of another field of its record",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart { Label: string }\nrecord tgKit {\n  tgPart: Integer\n"
                   "  Main: tgPart\n}\n" + RegisterRecords}},
     {"a.schema:4: field 'tgPart' of 'tgKit' is named like the type of field 'Main'"}},
    {"an exception field named like its exception",
     {{"a.schema", "unit tgA_Intf\nexception tgRefused {\n  tgRefused: string\n}\n"
                   "register { exceptions tgRefused }\nunregister { exceptions tgRefused }\n"}},
     {"a.schema:3: field 'tgRefused' is named like its exception"}},

    // Enum values are constants of the one global namespace.
    {"one enum value name in two enums of one unit",
     {{"a.schema", "unit tgA_Intf\nenum tgShade { tsLight, tsDark }\nenum tgLamp {\n  tsAmber,\n  tsDark\n}\n"}},
     {"a.schema:5: enum value 'tsDark' of 'tgLamp' is already a value of 'tgShade' at a.schema:2"}},
    {"one enum value name in two units",
     {{"a.schema", "unit tgA_Intf\nenum tgShade { tsLight, tsDark }\n"},
      {"b.schema", "unit tgB_Intf\nenum tgLamp { tsDark }\n"}},
     {"b.schema:2: enum value 'tsDark' of 'tgLamp' is already a value of 'tgShade' at a.schema:2"}},
    {"an enum value repeated, letter case aside: text messages name values in any case",
     {{"a.schema", "unit tgA_Intf\nenum tgShade {\n  tsLight,\n  TSLIGHT\n}\n"}},
     {"a.schema:4: enum value 'TSLIGHT' repeated in 'tgShade'"}},
    {"an enum value named like a record",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nenum tgShade { tgPart }\n" + RegisterRecords}},
     {"a.schema:3: enum value 'tgPart' of 'tgShade' is named like a declared type"}},

    // Headers include the headers of the units they use.
    {"two units that use each other",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {\n  Kit: tgKit\n}\n" + RegisterRecords},
      {"b.schema", "unit tgB_Intf\nrecord tgKit {\n  Label: string\n  Part: tgPart\n}\n" + RegisterRecords}},
     {"a.schema:3: units depend on each other: tgA_Intf -> tgB_Intf (a.schema:3) -> tgA_Intf (b.schema:4)"}},
    {"three units in a circle, through a base, an array and a parameter",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart : tgBase {}\n" + RegisterRecords},
      {"b.schema", "unit tgB_Intf\nrecord tgBase {}\narray tgBaseArray of tgBase\nrecord tgHolder {\n"
                   "  Parts: tgPartArray\n}\nregister { records *\n arrays * }\nunregister { records *\n arrays * }\n"},
      {"c.schema", "unit tgC_Intf\narray tgPartArray of tgPart\n"
                   "register { arrays * }\nunregister { arrays * }\n"}},
     {"a.schema:2: units depend on each other: tgA_Intf -> tgB_Intf (a.schema:2) -> tgC_Intf (b.schema:5) -> "
      "tgA_Intf (c.schema:2)"}},

    // Proxies and event classes are registered and found by their identifier.
    {"a service without an identifier",
     {{"a.schema", "unit tgA_Intf\nservice tgKitServices {\n  library \"tgKits\"\n  op Ping()\n}\n"}},
     {"a.schema:2: service 'tgKitServices' has no id"}},
    {"a malformed identifier",
     {{"a.schema", "unit tgA_Intf\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306\"\n}\n"}},
     {"a.schema:4: id of 'tgKitServices' is not a GUID in braces"}},
    {"an identifier that a service and an event sink share, letter case aside",
     {{"a.schema", "unit tgA_Intf\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}\"\n}\n"
                   "eventsink tgKitEvents {\n  library \"tgKits\"\n  id \"{6f0e2b51-93c4-4d8a-a1f7-2c5b8e94d306}\"\n}\n"}},
     {"a.schema:8: identifier {6f0e2b51-93c4-4d8a-a1f7-2c5b8e94d306} of 'tgKitEvents' is already used by "
      "tgKitServices"}},
    {"an event sink without an identifier",
     {{"a.schema", "unit tgA_Intf\neventsink tgKitEvents {\n  library \"tgKits\"\n}\n"}},
     {"a.schema:2: event sink 'tgKitEvents' has no id"}},

    // Registration: a reader finds only registered classes, and what start-up
    // registers shutdown removes.
    {"classes the unit never registers",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\narray tgNumbers of Integer\nexception tgRefused\n"
                   "register { records * }\nunregister { records * }\n"}},
     {"a.schema:3: array 'tgNumbers' is not registered by unit tgA_Intf",
      "a.schema:4: exception 'tgRefused' is not registered by unit tgA_Intf"}},
    {"a unit without an unregister block",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nregister {\n  records *\n}\n"}},
     {"a.schema:4: class 'tgPart' is registered but not unregistered"}},
    {"unregistration that does not mirror registration",
     {{"a.schema", "unit tgA_Intf\nenum tgShade { tsLight }\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}\"\n}\n"
                   "register {\n  proxies tgKitServices\n  enums tgShade\n}\n"
                   "unregister {\n  enums tgShade\n  mappings tgShade\n}\n"}},
     {"a.schema:8: proxy 'tgKitServices' is registered but not unregistered",
      "a.schema:13: mapping 'tgShade' is unregistered but not registered"}},
    {"a class registered twice",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nregister {\n  records *\n  classes tgPart\n}\n"
                   "unregister {\n  records *\n}\n"}},
     {"a.schema:5: class 'tgPart' is registered twice"}},
    {"an event sink registered by a unit that does not declare it",
     {{"a.schema", "unit tgA_Intf\neventsink tgKitEvents {\n  library \"tgKits\"\n"
                   "  id \"{0B7D3E6A-5F21-4C98-8E4D-9A1C7F2B6E53}\"\n}\n"},
      {"b.schema", "unit tgB_Intf\nregister { eventwriters tgKitEvents }\nunregister { eventwriters tgKitEvents }\n"}},
     {"b.schema:2: 'tgKitEvents' belongs to unit tgA_Intf, not tgB_Intf",
      "b.schema:3: 'tgKitEvents' belongs to unit tgA_Intf, not tgB_Intf"}},

    // Names the C++ of a proxy or an event class cannot carry.
    {"an operation named like a type its interface uses",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}\"\n  op GetPart(out Part: tgPart)\n"
                   "  op tgPart()\n}\n" + RegisterRecords}},
     {"a.schema:7: operation 'tgPart' of 'tgKitServices' is named like a type that its interface uses"}},
    {"a parameter named like its operation's result type",
     {{"a.schema", "unit tgA_Intf\nrecord tgPart {}\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}\"\n  op GetPart(in tgPart: Integer) -> tgPart\n"
                   "}\n" + RegisterRecords}},
     {"a.schema:6: parameter 'tgPart' of 'GetPart' is named like a type that 'GetPart' uses"}},
    {"an operation named by a C++ keyword",
     {{"a.schema", "unit tgA_Intf\nservice tgKitServices {\n  library \"tgKits\"\n"
                   "  id \"{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}\"\n  op delete(in Id: Integer)\n}\n"}},
     {"a.schema:5: operation 'delete' of 'tgKitServices' is a C++ keyword"}},
    {"an event parameter named like the writer's own first parameter",
     {{"a.schema", "unit tgA_Intf\neventsink tgKitEvents {\n  library \"tgKits\"\n"
                   "  id \"{0B7D3E6A-5F21-4C98-8E4D-9A1C7F2B6E53}\"\n  event KitDone(Sender: string)\n}\n"}},
     {"a.schema:5: parameter 'Sender' of 'KitDone' has the name of the event writer's own first parameter"}},
};

} // namespace

// Adding a case to BadSchemas is enough to have it tested here.
TEST(Schemagen, BadSchemasAreRefusedWithTheirLine)
{
    // EXPECT and not ASSERT, so that one failing case does not hide the ones after it.
    for (const BadSchema& c : BadSchemas)
        EXPECT_EQ(diagnose(c.files), c.diagnostics) << c.why;
}

namespace {

// Runs the command; its exit code and everything it printed.
std::pair<int, std::string> run(const std::string& command)
{
    std::string output;
    // popen() hands the text to a shell, so spaces part the arguments and shell signs keep their
    // meaning. Its pipe carries standard output only; 2>&1 sends the error stream down the same
    // way, so diagnostics are caught whichever stream they use.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // No pipe could be opened. The -1 cannot be mistaken for an exit code, which lies between 0
    // and 255.
    if (!pipe)
        return {-1, {}};
    char buffer[256];
    // Reads until fread() gives 0, at the end of the output. The length is passed to append()
    // because the buffer has no closing zero byte; 300 bytes of output arrive as 256 and then 44.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // Waits for the command to end and gives its wait status, which is not yet the exit code.
    // Reading everything first matters: a command with much output would block on a full pipe or
    // fail on a closed one.
    const int status = pclose(pipe);
    // WEXITSTATUS means something only after a normal exit. A command ended by a signal gives -1,
    // so a crash does not pass for the expected 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

} // namespace

// Covers what diagnose() leaves out: reading a real file, printing, the exit code, and writing no
// output after a failed check.
TEST(Schemagen, TheCommandReportsAndFailsOnABadSchema)
{
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the
    // six X's.
    char dir[] = "/tmp/schemagen-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The full path is kept because the command prints it in front of the line number, as the
    // expected output below shows.
    const std::string bad = std::string(dir) + "/bad.schema";
    FILE* f = fopen(bad.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The field named like its record stands on the third line. The register blocks make the rest
    // of the schema sound, so this is the only message.
    fputs("unit tgA_Intf\nrecord tgPart {\n  tgPart: Integer\n}\nregister { records * }\nunregister { records * }\n",
          f);
    // Closing writes out the buffered text; before that the command could find an empty file.
    fclose(f);

    const auto [badCode, badOutput] = run(std::string(SCHEMAGEN) + " --check " + bad);
    EXPECT_EQ(badCode, 1);
    // The whole output is compared, so a summary or a second message after the diagnostic would
    // fail here as well.
    EXPECT_EQ(badOutput, bad + ":3: field 'tgPart' is named like its record\n");
    // Nothing is generated from a schema that fails its check.
    const auto [genCode, genOutput] = run(std::string(SCHEMAGEN) + " --out " + dir + " " + bad);
    EXPECT_EQ(genCode, 1) << genOutput;
    // A generated header is named after its unit, not after the schema file: bad.schema would give
    // tgA_Intf.h.
    EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/tgA_Intf.h"));

    std::string good = GOOD_SCHEMAS;
    // GOOD_SCHEMAS holds its paths in one string parted by '|', which the shell would take for a
    // pipe. With spaces, "a.schema|b.schema" becomes two arguments.
    std::replace(good.begin(), good.end(), '|', ' ');
    const auto [goodCode, goodOutput] = run(std::string(SCHEMAGEN) + " --check " + good);
    EXPECT_EQ(goodCode, 0);
    // The counts belong to the good schemas, so a declaration added there has to be counted here.
    // The nouns stay plural even after a 1.
    EXPECT_EQ(goodOutput, "3 units, 3 records, 3 arrays, 1 enums, 1 exceptions, 2 services, 5 operations, 0 tables\n");
    // Reached even when an EXPECT above has failed, since EXPECT does not leave the test.
    std::filesystem::remove_all(dir);
}
