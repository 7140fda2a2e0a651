// When the attribute structure comes from the cache file and when from the
// server, what the server is asked, and what a damaged, hostile or missing
// file or reply does.
#include "AttributeTestSupport.h"
#include "FullDisk.h"

#include "attributes/AttributeStructureLoader.h"
#include "attributes/TqlbCacheSettings.h"
#include "util/FileCrc32.h"

#include "remoting/Errors.h"
#include "remoting/ServerCall.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

using namespace attributes;

namespace {

constexpr double LoginDate = 45291.75; // the structure date the server announces

// Gives the checksum as eight upper-case hex digits padded with zeros, so a checksum of 0xAB
// becomes "000000AB". The tests compare this text with the AttributeCacheCrc setting and also
// plant it there themselves.
std::string crcText(const std::string& file)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(GetFileCrc32(file)));
    return text;
}

// What one request asked for. The member order matters: the handler in Machine fills the struct by
// position, and as all six are bool, a swapped pair would still compile.
struct Flags {
    bool categories, groups, attributes, types, documents, products;
    bool operator==(const Flags&) const = default;
};

// One user's machine: settings, data folder and the server, across runs.
struct Machine {
    // The handler keeps a pointer to this object, so a Machine has to stay where it was built. The
    // tests create it in place and never copy or move it.
    Machine()
    {
        context.server.handle = [this](remoting::ServerCall& call) {
            // A failing ASSERT inside the lambda leaves only the lambda. The test goes on and then
            // sees a reply without a structure.
            ASSERT_STREQ(call.operation().name, "GetMultipleStructures");
            // Counted before the fault and absent-reply switches are looked at, so failed requests
            // count as well. The tests on failures rely on this.
            ++calls;
            sessionIds.push_back(call.param("SessionId").text);
            const auto* request = static_cast<const zrStructureRequest*>(call.param("Request").object.get());
            // The cast is unchecked, so the ASSERT on the next line catches a missing request
            // object but not one of another type.
            ASSERT_TRUE(request);
            // Positional, in the order of the members of Flags.
            flags = {request->AttributeCategories(), request->AttributeGroups(), request->Attributes(),
                     request->AttributeTypes(),      request->DocumentCategories(), request->ProductCategories()};
            // Thrown only after the request has been recorded, so a test can still see what was
            // asked.
            if (fault)
                throw remoting::RemoteError("The structure service is down");
            // The call itself succeeds here, but the Structures parameter stays unset. That is a
            // different failure from a fault, which arrives as an exception.
            if (absentReply)
                return;
            auto result = sampleResult();
            // Later answers differ, so a fetched structure tells itself from a cached one.
            if (calls > 1)
                result->AttributeCategories()->GetItems(0)->setCategory("Wiring, fetched again");
            call.param("Structures").object = std::move(result);
        };
    }

    // A new start of the program, logged in with the given structure date.
    std::unique_ptr<AttributeStructureLoader> run(double serverDate = LoginDate)
    {
        // Each call builds a new loader over the same context, settings and folder. Nothing passes
        // from one run to the next except the settings and the cache file, which is what makes two
        // calls act as two program starts.
        return std::make_unique<AttributeStructureLoader>(context, settings, folder(), [serverDate] { return serverDate; });
    }

    std::string folder() const { return data.path() + "/Data"; }
    std::string cacheFile() const { return folder() + "/Structure/AttributeCache.xml"; }
    // The default "none" can't be mistaken for a checksum, since crcText gives eight hex digits. A
    // test can therefore tell that nothing was stored.
    std::string storedCrc() { return settings.ReadString("AttributeCacheCrc", "none"); }
    // The cache holds what the file holds, and the settings match it.
    void storeCache(const std::string& content)
    {
        // The file has to be written first, because the checksum on the next line is read back
        // from it.
        writeFile(cacheFile(), content);
        settings.WriteString("AttributeCacheCrc", crcText(cacheFile()));
        settings.WriteFloat("AttributeCacheDate", LoginDate);
    }

    FakeContext context;
    MemorySettings settings;
    TempDir data;
    int calls = 0;
    std::vector<std::string> sessionIds;
    Flags flags{};
    bool fault = false;
    bool absentReply = false;
};

// Builds the expected tree straight from the sample arrays, with no loader run, cache file or
// server involved. With fetchedAgain it renames the first category just as the handler does from
// its second answer on, so the two texts must stay identical.
std::string sampleDump(bool fetchedAgain = false)
{
    TzrAttributeStructure structure;
    // The root has to exist before the arrays are loaded, because the server's categories go below
    // it at index 0.
    AttributeStructureLoader::AddRootCategory(structure);
    auto result = sampleResult();
    if (fetchedAgain)
        result->AttributeCategories()->GetItems(0)->setCategory("Wiring, fetched again");
    structure.Categories().GetCategory(0).Categories().LoadFromArray(*result->AttributeCategories());
    structure.AttributeTypes().LoadFromArray(*result->AttributeTypes());
    return dump(structure);
}

// A cache as the program writes it for the sample structure.
std::string sampleCache()
{
    Machine machine;
    // The loader is a temporary that is gone at the end of this statement. The file is read on the
    // next line, and its text is returned by value, so it outlives the Machine and its folder.
    machine.run()->LoadAttributeStructure();
    return readFile(machine.cacheFile());
}

// Changes the first occurrence only. If the text isn't found, the test is marked as failed and the
// input comes back unchanged, so a table case can't pass unnoticed with an undamaged file.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(AttributeCache, FirstRunFetchesTheAttributePartsAndWritesTheCache)
{
    Machine machine;
    auto loader = machine.run();
    loader->LoadAttributeStructure();

    EXPECT_EQ(machine.calls, 1);
    // The two false flags are document and product categories: the loader asks for the attribute
    // parts alone.
    EXPECT_EQ(machine.flags, (Flags{true, true, true, true, false, false}));
    EXPECT_EQ(machine.context.server.lastLibrary, "zrVehicles");
    EXPECT_EQ(machine.context.server.lastInterface, "zrVehicleServices");
    EXPECT_EQ(machine.sessionIds, std::vector<std::string>{FakeContext::Session});
    EXPECT_TRUE(loader->Loaded());
    EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump());
    // The depth is back at zero after loading, and the maximum of at least one shows that the wait
    // was on in between.
    EXPECT_EQ(machine.context.waitDepth, 0);
    EXPECT_GE(machine.context.maxWaitDepth, 1);

    ASSERT_TRUE(std::filesystem::is_regular_file(machine.cacheFile())) << "the folder is created with its parents";
    const std::string file = readFile(machine.cacheFile());
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(file.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    EXPECT_NE(file.find("<AttributeCache><zrAttributeStructure>"), std::string::npos);
    EXPECT_EQ(machine.storedCrc(), crcText(machine.cacheFile()));
    // Exact comparison works because 45291.75 has an exact binary form.
    EXPECT_EQ(machine.settings.ReadFloat("AttributeCacheDate", 0), LoginDate);
}

TEST(AttributeCache, LoadsAtMostOncePerRunAndNotAtAllFromACurrentCache)
{
    Machine machine;
    auto first = machine.run();
    first->LoadAttributeStructure();
    first->LoadAttributeStructure();
    // Asking for a path needs the structure too, so this is a third chance to load. The count of
    // one covers all three.
    EXPECT_EQ(first->GetAttributePath(1011), "Power\\Fuses\\Fuse rating °C");
    EXPECT_EQ(machine.calls, 1);

    // Both values are taken before the second start, so that the checks below show what that start
    // adds.
    const int sessionIdCalls = machine.context.sessionIdCalls;
    const std::string file = readFile(machine.cacheFile());
    auto second = machine.run();
    second->LoadAttributeStructure();
    EXPECT_EQ(machine.calls, 1);
    EXPECT_EQ(machine.context.sessionIdCalls, sessionIdCalls) << "no session is needed for the cache";
    EXPECT_TRUE(second->Loaded());
    // The second answer of the server would carry the renamed category. A dump with the original
    // name therefore proves that the tree came from the file.
    EXPECT_EQ(dump(second->GetAttributeStructure()), sampleDump());
    EXPECT_EQ(readFile(machine.cacheFile()), file) << "a cache that was read is not rewritten";
    EXPECT_EQ(machine.context.waitDepth, 0);
}

// The cache serves when the file matches the stored checksum and the stored date is not older than
// the server's. In each case a first run writes the cache, one thing is changed, and a second run
// has to choose.
TEST(AttributeCache, DecidesBetweenCacheAndServer)
{
    // Dates are compared by order, not equality: a server date one lower, or 0, keeps the cache,
    // while 0.001 more fetches. Ordering comparisons with NaN are false, so a check written as
    // "not older" would accept NaN; here NaN on either side has to fetch. The edited file keeps
    // its length and stays well-formed, which leaves the checksum to give it away.
    const struct {
        const char* name;
        double serverDate;
        std::function<void(Machine&)> change;
        bool fetches;
    } cases[] = {
        {"same date, file untouched", LoginDate, [](Machine&) {}, false},
        {"server date older", LoginDate - 1, [](Machine&) {}, false},
        {"server date newer", LoginDate + 0.001, [](Machine&) {}, true},
        {"server date unknown", 0, [](Machine&) {}, false},
        {"server date not a number", std::nan(""), [](Machine&) {}, true},
        {"one character of the file edited", LoginDate,
         [](Machine& m) { writeFile(m.cacheFile(), replaced(readFile(m.cacheFile()), "Wiring", "Wirinh")); }, true},
        {"stored CRC in lower case", LoginDate,
         [](Machine& m) {
             std::string crc = m.storedCrc();
             // The cast matters because tolower is undefined for negative char values other than
             // EOF.
             for (char& c : crc)
                 c = char(std::tolower(static_cast<unsigned char>(c)));
             m.settings.WriteString("AttributeCacheCrc", crc);
         },
         false},
        {"stored CRC missing", LoginDate, [](Machine& m) { m.settings.strings.erase("AttributeCacheCrc"); }, true},
        {"stored date missing", LoginDate, [](Machine& m) { m.settings.floats.erase("AttributeCacheDate"); }, true},
        {"stored date not a number", LoginDate,
         [](Machine& m) { m.settings.WriteFloat("AttributeCacheDate", std::numeric_limits<double>::quiet_NaN()); }, true},
        {"file deleted", LoginDate, [](Machine& m) { std::filesystem::remove(m.cacheFile()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Machine for each case, so that no change to settings or file reaches the next one.
        Machine machine;
        machine.run()->LoadAttributeStructure();
        c.change(machine);

        auto loader = machine.run(c.serverDate);
        loader->LoadAttributeStructure();
        EXPECT_TRUE(loader->Loaded());
        // The first run always accounts for one call, so 2 means that the second run went to the
        // server.
        EXPECT_EQ(machine.calls, c.fetches ? 2 : 1);
        EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump(c.fetches));
        if (c.fetches) {
            EXPECT_EQ(machine.storedCrc(), crcText(machine.cacheFile())) << "the rewritten file's CRC is stored";
            // The default of -1 equals none of the server dates in the table, so a date that was
            // not stored fails the next check.
            const double stored = machine.settings.ReadFloat("AttributeCacheDate", -1);
            // NaN is unequal even to itself, so the NaN case needs its own test. The date is
            // stored as the server gave it, and a stored NaN leads to another fetch at the next
            // start.
            EXPECT_TRUE(stored == c.serverDate || (std::isnan(stored) && std::isnan(c.serverDate)));
            EXPECT_NE(readFile(machine.cacheFile()).find("Wiring, fetched again"), std::string::npos);
        }
    }
}

// The checksum and date are made to agree with each planted file, so it is the reading of the
// content that has to refuse it, not the checks before. The answer is the server's first, hence
// the dump without the renamed category.
TEST(AttributeCache, DamagedOrHostileFileFallsBackToTheServer)
{
    const std::string valid = sampleCache();
    // Well-formed but 100000 levels deep. A reader that calls itself once per level could use up
    // the stack here.
    std::string deepElements;
    for (int i = 0; i < 100000; ++i)
        deepElements += "<a>";
    for (int i = 0; i < 100000; ++i)
        deepElements += "</a>";
    // Uses the element names that the loader knows, so the nesting concerns the category lists and
    // not just the XML reader. The 200 rounds add two levels each, which makes 403 with the three
    // outer elements.
    std::string deepCategories = "<AttributeCache><zrAttributeStructure><zrAttributeCategoryList Name=\"Categories\">";
    for (int i = 0; i < 200; ++i)
        deepCategories += "<zrAttributeCategory CategoryId=\"0\"><zrAttributeCategoryList Name=\"Categories\">";
    for (int i = 0; i < 200; ++i)
        deepCategories += "</zrAttributeCategoryList></zrAttributeCategory>";
    deepCategories += "</zrAttributeCategoryList></zrAttributeStructure></AttributeCache>";
    // Each entity repeats the one before it ten times, so b holds 10 copies of a, c holds 100, and
    // f holds 100000. A few hundred bytes of file would grow to megabytes if expanded.
    const std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE A [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                               "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><AttributeCache>&f;</AttributeCache>";

    // The binary case gives its length of 6 because the text starts with a zero byte, where a
    // plain C string would end. The cases on roots show that a file must hold exactly one root
    // category, with id 0. The last two keep the valid content and tighten the limits instead: one
    // byte less than the file has, and 50 items.
    const struct {
        const char* name;
        std::string content;
        XmlLimits limits;
    } cases[] = {
        {"truncated", valid.substr(0, valid.size() / 2), {}},
        {"not XML", "This is not XML at all.", {}},
        {"empty", "", {}},
        {"binary", std::string("\x00\xFF\xFE\x01<\x80", 6), {}},
        {"deeply nested elements", deepElements, {}},
        {"deeply nested categories", deepCategories, {}},
        {"entity expansion", laughs, {}},
        {"id out of range", replaced(valid, "CategoryId=\"10\"", "CategoryId=\"99999999999\""), {}},
        {"order not a number", replaced(valid, "Order=\"1\"", "Order=\"first\""), {}},
        {"nothing in the root", "<AttributeCache/>", {}},
        {"only a comment in the root", "<AttributeCache><!-- nothing --></AttributeCache>", {}},
        {"no categories",
         "<AttributeCache><zrAttributeStructure><zrAttributeCategoryList Name=\"Categories\"/></zrAttributeStructure>"
         "</AttributeCache>",
         {}},
        {"root with another id",
         "<AttributeCache><zrAttributeStructure><zrAttributeCategoryList Name=\"Categories\">"
         "<zrAttributeCategory CategoryId=\"4\"/></zrAttributeCategoryList></zrAttributeStructure></AttributeCache>",
         {}},
        {"two roots",
         "<AttributeCache><zrAttributeStructure><zrAttributeCategoryList Name=\"Categories\">"
         "<zrAttributeCategory/><zrAttributeCategory/></zrAttributeCategoryList></zrAttributeStructure>"
         "</AttributeCache>",
         {}},
        {"larger than allowed", valid, {.maxBytes = valid.size() - 1}},
        {"more nodes than allowed", valid, {.maxItems = 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.storeCache(c.content);
        auto loader = machine.run();
        // The limits have to be set before loading, as they apply to the reading of the file.
        loader->SetCacheLimits(c.limits);
        EXPECT_NO_THROW(loader->LoadAttributeStructure());
        EXPECT_TRUE(loader->Loaded());
        // For the two limit cases the file and the server hold the same tree, so only this count
        // shows that the file was refused.
        EXPECT_EQ(machine.calls, 1);
        EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump());
        EXPECT_EQ(machine.storedCrc(), crcText(machine.cacheFile()));
        EXPECT_EQ(machine.context.waitDepth, 0);
    }
}

TEST(AttributeCache, LinkOrSpecialFileInTheCachesPlaceIsReplacedNotWrittenThrough)
{
    const struct {
        const char* name;
        bool link;
    } cases[] = {{"link to another file", true}, {"named pipe", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const std::string other = machine.data.path() + "/other.txt";
        writeFile(other, "not to be overwritten");
        // No run has come before, so the Structure folder has to be made here for the link or pipe
        // to go in.
        std::filesystem::create_directories(std::filesystem::path(machine.cacheFile()).parent_path());
        if (c.link)
            std::filesystem::create_symlink(other, machine.cacheFile());
        else
            ASSERT_EQ(mkfifo(machine.cacheFile().c_str(), 0600), 0);
        // Taken from the other file, so that a reader following the link would find a matching
        // checksum. It also avoids reading the pipe, where an ordinary open waits until a writer
        // appears.
        machine.settings.WriteString("AttributeCacheCrc", crcText(other));
        machine.settings.WriteFloat("AttributeCacheDate", LoginDate);

        auto loader = machine.run();
        loader->LoadAttributeStructure();
        EXPECT_EQ(machine.calls, 1);
        EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump());
        // symlink_status looks at the entry itself. Plain status would follow a link that was left
        // in place and report its target as a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(machine.cacheFile())));
        EXPECT_EQ(readFile(other), "not to be overwritten");
    }
}

TEST(AttributeCache, AbsentReplyIsAnErrorAndNothingIsCached)
{
    Machine machine;
    machine.absentReply = true;
    auto loader = machine.run();
    EXPECT_THROW(loader->LoadAttributeStructure(), AttributeStructureError);
    EXPECT_FALSE(loader->Loaded());
    EXPECT_FALSE(std::filesystem::exists(machine.cacheFile()));
    // Neither checksum nor date may be stored, or the settings would describe a cache that was
    // never written.
    EXPECT_TRUE(machine.settings.strings.empty());
    EXPECT_TRUE(machine.settings.floats.empty());
    const TzrAttributeStructure& structure = loader->GetAttributeStructure();
    // ASSERT, because GetCategory(0) below throws when the list is empty.
    ASSERT_EQ(structure.Categories().Count(), 1) << "the root stays for the rest of the program";
    EXPECT_EQ(structure.Categories().GetCategory(0).Categories().Count(), 0);
    EXPECT_THROW(loader->GetAttributePath(1011), AttributeStructureError) << "each request asks again";
    // A group path doesn't trigger a request. With no groups loaded, the given text comes back
    // unchanged.
    EXPECT_EQ(loader->GetGroupPath(101, "x"), "x");
    EXPECT_EQ(machine.context.waitDepth, 0);

    machine.absentReply = false;
    loader->LoadAttributeStructure();
    EXPECT_TRUE(loader->Loaded());
    // One call for the first load, one for GetAttributePath, and one for the load that succeeds.
    EXPECT_EQ(machine.calls, 3);
}

TEST(AttributeCache, RemoteFaultPassesToTheCallerAndTheNextRequestTriesAgain)
{
    Machine machine;
    machine.fault = true;
    auto loader = machine.run();
    EXPECT_THROW(loader->LoadAttributeStructure(), remoting::Exception);
    EXPECT_FALSE(loader->Loaded());
    // The wait has to end on the way out of an exception too, or it would stay on for the rest of
    // the program.
    EXPECT_EQ(machine.context.waitDepth, 0);
    EXPECT_EQ(loader->GetAttributeStructure().Categories().Count(), 1);
    EXPECT_FALSE(std::filesystem::exists(machine.cacheFile()));

    machine.fault = false;
    loader->LoadAttributeStructure();
    EXPECT_TRUE(loader->Loaded());
    EXPECT_EQ(machine.calls, 2);
}

TEST(AttributeCache, CacheThatCannotBeWrittenIsToldOnceAndTheFetchedStructureServes)
{
    Machine machine;
    // A plain file with the folder's name keeps the folder from being created, which makes every
    // attempt to write the cache fail.
    writeFile(machine.folder() + "/Structure", "a file where the folder belongs");
    auto loader = machine.run();
    std::vector<std::string> told;
    loader->SetCacheFailureHandler([&](const std::string& reason) { told.push_back(reason); });
    EXPECT_NO_THROW(loader->LoadAttributeStructure());
    EXPECT_TRUE(loader->Loaded());
    EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump());
    // The checksum is stored only for a cache that was written.
    EXPECT_EQ(machine.storedCrc(), "none");
    EXPECT_EQ(machine.context.waitDepth, 0);
    // ASSERT, since told[0] is read next.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].empty());

    // The run goes on with what it fetched: no request and no message more.
    loader->LoadAttributeStructure();
    EXPECT_FALSE(loader->GetAttributePath(1011).empty());
    EXPECT_EQ(machine.calls, 1);
    EXPECT_EQ(told.size(), 1u);

    // The next start fetches again, and writes the cache once it can.
    std::filesystem::remove(machine.folder() + "/Structure");
    // A new loader is needed here, because the first one has its structure and would not ask
    // again.
    auto next = machine.run();
    next->LoadAttributeStructure();
    EXPECT_EQ(machine.calls, 2);
    EXPECT_EQ(machine.storedCrc(), crcText(machine.cacheFile()));
}

// A disk too full for the whole cache: told, as any write failure, and
// nothing is taken as stored.
TEST(AttributeCache, ACacheCutShortByAFullDiskIsToldAndNotTakenAsWritten)
{
    Machine machine;
    auto loader = machine.run();
    std::vector<std::string> told;
    loader->SetCacheFailureHandler([&](const std::string& reason) { told.push_back(reason); });
    {
        // The block limits FullDisk to the load itself, so it is gone before the checks look at
        // the disk.
        FullDisk full(100);
        loader->LoadAttributeStructure();
    }
    EXPECT_TRUE(loader->Loaded());
    EXPECT_EQ(dump(loader->GetAttributeStructure()), sampleDump());
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(machine.storedCrc(), "none");
    // The part that did fit must not stay behind under the cache's name.
    EXPECT_FALSE(std::filesystem::exists(machine.cacheFile()));
}

TEST(AttributeCache, PathsListGroupNamesOutermostFirst)
{
    Machine machine;
    auto loader = machine.run();
    EXPECT_EQ(loader->GetGroupPath(101, "x"), "x") << "group paths do not load the structure";
    EXPECT_EQ(machine.calls, 0);

    // A path is made of the group names and then the caption; category names are left out.
    // Attribute 1101 lies in Door Wiring below Wiring, yet its path starts at Driver Door.
    // Attribute 2001 has no group and gives its caption alone, and an unknown id gives an empty
    // path. The first lookup loads the structure.
    const struct {
        int32_t attributeId;
        const char* path;
    } cases[] = {
        {1011, "Power\\Fuses\\Fuse rating °C"},
        {1001, "Power\\Constant 12V"},
        {1101, "Driver Door\\Lock"},
        {2001, "Measurement Notes"},
        {4242, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loader->GetAttributePath(c.attributeId), c.path) << c.attributeId;
    // Each group name is followed by a backslash, so an empty text leaves the bare prefix. The
    // next check shows that an unknown group adds nothing.
    EXPECT_EQ(loader->GetGroupPath(101, ""), "Power\\Fuses\\");
    EXPECT_EQ(loader->GetGroupPath(999, "kept"), "kept");

    // Parent ids may come from a cache file: a cycle among them still ends.
    TzrAttributeCategoryList& categories = loader->GetAttributeStructure().Categories();
    // Groups 100 and 101 now name each other as parent. Walking up from 101 gives Fuses, then
    // Power, and must stop on meeting 101 again. Group 110 is its own parent and may appear only
    // once.
    categories.FindGroup(100)->SetParentGroupId(101);
    categories.FindGroup(110)->SetParentGroupId(110);
    EXPECT_EQ(loader->GetGroupPath(101, "x"), "Power\\Fuses\\x");
    EXPECT_EQ(loader->GetGroupPath(110, "x"), "Driver Door\\x");
}

TEST(AttributeCache, SettingsStoreCarriesTheCacheStateToTheNextRun)
{
    TempDir data;
    const QString registry = QString::fromStdString(data.path() + "/registry.ini");
    const QString key = "Software\\Attribute Cache Test\\";
    FakeContext context;
    int calls = 0;
    // This server gives the same answer each time, so the dump can't tell where the tree came
    // from. The call count does: it has to stay at 1 through the second pass.
    context.server.handle = [&calls](remoting::ServerCall& call) {
        ++calls;
        call.param("Structures").object = sampleResult();
    };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Created inside the loop so that it is destroyed at the end of each pass, after the
        // loader and the adapter declared below it. The second pass can then know only what
        // reached the ini file.
        TqlbSettings store;
        store.SetRootKey(registry);
        store.SetKeyPath(key); // saved when the store goes, as at program end
        TqlbCacheSettings settings(store);
        AttributeStructureLoader loader(context, settings, data.path(), [] { return LoginDate; });
        loader.LoadAttributeStructure();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(dump(loader.GetAttributeStructure()), sampleDump());
        // In the second pass this value has been through the ini file, and it must come back
        // without rounding.
        EXPECT_EQ(store.ReadFloat("AttributeCacheDate", 0), LoginDate);
        EXPECT_EQ(store.ReadString("AttributeCacheCrc", ""),
                  QString::fromStdString(crcText(data.path() + "/Structure/AttributeCache.xml")));
    }
}
