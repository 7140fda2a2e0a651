/*
 * Gives attribute tests a temporary directory, in-memory settings, a context over a fake server,
 * builders for server results and a text dump for comparisons. Calls on FakeContext go through its
 * in-process channel to its own server member, while counters record session requests and wait
 * nesting. The builders hand ownership of each new object to an array and return a raw pointer
 * through which the caller adds children, so parents are built before children. The dump functions
 * descend recursively from categories to groups and attributes, so a difference in order or
 * nesting shows up as well as one in values.
 */
#pragma once

#include "FakeServer.h"

#include "attributes/AttributeStructure.h"
#include "attributes/CacheSettings.h"
#include "session/RemoteContext.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/Charset.h"
#include "zrCommon_Intf.h"
#include "zrVehicles_Intf.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer, which data() of a non-const string gives.
        std::string pattern = (std::filesystem::temp_directory_path() / "attributes-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        // Reached only once the directory exists. If the constructor throws instead, the
        // destructor does not run and nothing is removed.
        path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload reports a file system failure without throwing. An exception
        // leaving this destructor would end the whole test run.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Two objects holding one path would both remove it, the first while the second still uses it.
    // Declaring the copy operations also leaves the class without implicit moves.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, the same result as an empty file.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    // An output stream creates a file but no directories, so the parents must exist before the
    // next line opens it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a
    // reader can open the file as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Settings kept in memory, as the settings store keeps them during a run.
struct MemorySettings : attributes::CacheSettings {
    std::map<std::string, double> floats;
    std::map<std::string, std::string> strings;

    double ReadFloat(const std::string& name, double defaultValue) override
    {
        // Looked up with find, since operator[] would insert a zero for an absent name and the
        // caller would get that instead of defaultValue.
        const auto it = floats.find(name);
        return it == floats.end() ? defaultValue : it->second;
    }
    void WriteFloat(const std::string& name, double value) override { floats[name] = value; }
    std::string ReadString(const std::string& name, const std::string& defaultValue) override
    {
        const auto it = strings.find(name);
        return it == strings.end() ? defaultValue : it->second;
    }
    void WriteString(const std::string& name, const std::string& value) override { strings[name] = value; }
};

// The remote context of the application over an in-process fake server.
struct FakeContext : session::RemoteContext {
    static constexpr const char* Session = "{11111111-2222-3333-4444-555555555555}";

    FakeServer server;
    remoting::BinaryMessage binary;
    // The handler captures this, so requests reach the server member of this very object, which
    // must stay in place while the channel is used. Because server is declared earlier, it is
    // built before the channel and destroyed after it.
    remoting::InProcessChannel inProcess{[this](std::span<const uint8_t> r) { return server(r); }};
    int sessionIdCalls = 0;
    int waitDepth = 0;
    // Keeps the deepest nesting after the waits have ended: begin, begin, end, end leaves
    // waitDepth at 0 and this at 2. A waitDepth other than 0 at the end means unpaired calls.
    int maxWaitDepth = 0;

    remoting::Channel& channel() override { return inProcess; }
    remoting::Message& message() override { return binary; }
    std::string sessionId() override
    {
        ++sessionIdCalls;
        return Session;
    }
    void beginWait() override { maxWaitDepth = std::max(maxWaitDepth, ++waitDepth); }
    void endWait() override { --waitDepth; }
};

// Builders of the server's arrays; names are given as UTF-8 and travel as
// Windows-1252, as on the wire.
inline std::string wire(const std::string& utf8)
{
    return remoting::utf8ToCp1252(utf8);
}

// The raw pointer is taken before the move, which empties the unique_ptr. It does not own the
// category and is valid only as long as the array keeps it. The has-flags are not set here, so a
// caller adding children sets them itself.
inline zrAttributeCategory* addCategory(zrAttributeCategoryArray& array, int id, const std::string& name, int order)
{
    auto category = std::make_unique<zrAttributeCategory>();
    category->setCategoryID(id);
    category->setCategory(wire(name));
    category->setOrder(order);
    zrAttributeCategory* raw = category.get();
    array.Add(std::move(category));
    return raw;
}

inline zrAttributeGroup* addGroup(zrAttributeGroupArray& array, int id, const std::string& name, int order)
{
    auto group = std::make_unique<zrAttributeGroup>();
    group->setGroupID(id);
    group->setGroup(wire(name));
    group->setOrder(order);
    zrAttributeGroup* raw = group.get();
    array.Add(std::move(group));
    return raw;
}

inline zrAttribute* addAttribute(zrAttributeArray& array, int id, int typeId, const std::string& caption,
                                 const std::string& description = {}, const std::string& defaultValue = {})
{
    auto attribute = std::make_unique<zrAttribute>();
    attribute->setAttributeID(id);
    attribute->setAttributeTypeID(typeId);
    attribute->setCaption(wire(caption));
    attribute->setDescription(wire(description));
    attribute->setDefaultValue(wire(defaultValue));
    // The last digit of the id serves as the order: 1001 gives 1, 1002 gives 2 and 1011 gives 1
    // again in its own group.
    attribute->setOrder(id % 10);
    zrAttribute* raw = attribute.get();
    array.Add(std::move(attribute));
    return raw;
}

inline zrAttributeType* addType(zrAttributeTypeArray& array, int id, const std::string& name,
                                const std::string& caption, std::vector<std::pair<int, std::string>> picks)
{
    auto type = std::make_unique<zrAttributeType>();
    type->setAttributeTypeID(id);
    type->setAttributeType(wire(name));
    type->setCaption(wire(caption));
    // The first pick's text becomes the default, so Wire gets "Black". The empty check must come
    // first, as front() on an empty vector is undefined.
    type->setDefaultValue(picks.empty() ? std::string() : wire(picks.front().second));
    for (const auto& [pickId, text] : picks) {
        auto pick = std::make_unique<zrAttributePickItem>();
        pick->setPickItemID(pickId);
        pick->setPickItem(wire(text));
        type->PickItems()->Add(std::move(pick));
    }
    zrAttributeType* raw = type.get();
    array.Add(std::move(type));
    return raw;
}

// A small structure with the shapes that matter: a sub-category, groups
// nested two deep, attributes directly in a category, a type without pick
// items, and texts beyond ASCII.
//   10 Wiring: groups 100 Power (attributes 1001, 1002; sub-group 101 Fuses: 1011),
//              sub-category 11 Door Wiring: group 110 Driver Door (1101)
//   20 Côte d'Ivoire Market: attribute 2001 directly
//   types 1 Wire (picks 1 Black, 2 Rouge °), 2 Text (none)
inline std::unique_ptr<zrStructureResult> sampleResult()
{
    auto result = std::make_unique<zrStructureResult>();
    zrAttributeCategory* wiring = addCategory(*result->AttributeCategories(), 10, "Wiring", 1);
    wiring->setHasGroups(true);
    wiring->setHasCategories(true);
    zrAttributeGroup* power = addGroup(*wiring->Groups(), 100, "Power", 1);
    power->setHasAttributes(true);
    power->setHasGroups(true);
    addAttribute(*power->Attributes(), 1001, 1, "Constant 12V", "Live with the ignition off ®", "Red");
    // Line breaks, a tab, markup characters and both kinds of quote: an XML attribute keeps these
    // only if they are escaped, since a parser turns a raw tab or line break there into a space.
    addAttribute(*power->Attributes(), 1002, 1, "Accessory 12V", "Line 1\r\nLine 2\tand <&> \"quoted\" 'single'");
    zrAttributeGroup* fuses = addGroup(*power->Groups(), 101, "Fuses", 1);
    fuses->setHasAttributes(true);
    addAttribute(*fuses->Attributes(), 1011, 2, "Fuse rating °C");
    zrAttributeCategory* doors = addCategory(*wiring->Categories(), 11, "Door Wiring", 1);
    doors->setHasGroups(true);
    zrAttributeGroup* driver = addGroup(*doors->Groups(), 110, "Driver Door", 1);
    driver->setHasAttributes(true);
    addAttribute(*driver->Attributes(), 1101, 1, "Lock");
    zrAttributeCategory* market = addCategory(*result->AttributeCategories(), 20, "Côte d'Ivoire Market", 2);
    market->setHasAttributes(true);
    addAttribute(*market->Attributes(), 2001, 2, "Measurement Notes", "", "");

    addType(*result->AttributeTypes(), 1, "Wire", "Wire Color", {{1, "Black"}, {2, "Rouge °"}});
    addType(*result->AttributeTypes(), 2, "Text", "Text", {});
    return result;
}

// Every field of the structure as text, for comparing two structures whole.
inline void dumpAttributes(std::ostream& out, const attributes::TzrAttributeList& list, int depth)
{
    for (int i = 0; i < list.Count(); ++i) {
        const attributes::TzrAttribute& a = list.GetAttribute(i);
        // Texts stand in brackets so that an empty one or a trailing space stays visible in a
        // failed comparison.
        out << std::string(size_t(depth), ' ') << "attribute " << a.AttributeId() << " type " << a.AttributeTypeId()
            << " [" << a.Caption() << "] [" << a.Description() << "] [" << a.DefaultValue() << "] order " << a.Order()
            << " parents " << a.ParentCategoryId() << "/" << a.ParentGroupId() << "\n";
    }
}

inline void dumpGroups(std::ostream& out, const attributes::TzrAttributeGroupList& list, int depth)
{
    for (int i = 0; i < list.Count(); ++i) {
        const attributes::TzrAttributeGroup& g = list.GetGroup(i);
        // The two flags print side by side, sub-groups first: 11 for a group with both, 01 for one
        // with attributes alone.
        out << std::string(size_t(depth), ' ') << "group " << g.GroupId() << " [" << g.Group() << "] order "
            << g.Order() << " has " << g.HasGroups() << g.HasAttributes() << " parents " << g.ParentCategoryId()
            << "/" << g.ParentGroupId() << "\n";
        dumpAttributes(out, g.Attributes(), depth + 1);
        dumpGroups(out, g.Groups(), depth + 1);
    }
}

// Each category prints its attributes, then its groups, then its sub-categories one space deeper.
// The recursion ends at a category without sub-categories.
inline void dumpCategories(std::ostream& out, const attributes::TzrAttributeCategoryList& list, int depth)
{
    for (int i = 0; i < list.Count(); ++i) {
        const attributes::TzrAttributeCategory& c = list.GetCategory(i);
        // Three flags in the order categories, groups, attributes: 110 for one set up like Wiring,
        // 001 for one like the market category.
        out << std::string(size_t(depth), ' ') << "category " << c.CategoryId() << " [" << c.Category() << "] order "
            << c.Order() << " has " << c.HasCategories() << c.HasGroups() << c.HasAttributes() << " parent "
            << c.ParentCategoryId() << "\n";
        dumpAttributes(out, c.Attributes(), depth + 1);
        dumpGroups(out, c.Groups(), depth + 1);
        dumpCategories(out, c.Categories(), depth + 1);
    }
}

// Types and their picks come first, then the category tree from depth 0. Lists are walked by
// index, so the same items in another order give a different text.
inline std::string dump(const attributes::TzrAttributeStructure& structure)
{
    std::ostringstream out;
    for (int i = 0; i < structure.AttributeTypes().Count(); ++i) {
        const attributes::TzrAttributeType& t = structure.AttributeTypes().GetItem(i);
        out << "type " << t.AttributeTypeId() << " [" << t.AttributeType() << "] [" << t.Caption() << "] ["
            << t.DefaultValue() << "]\n";
        for (int j = 0; j < t.PickList().Count(); ++j) {
            const attributes::TzrAttributePickItem& p = t.PickList().GetItem(j);
            out << " pick " << p.PickItemId() << " [" << p.PickItem() << "] of " << p.AttributeTypeId() << "\n";
        }
    }
    dumpCategories(out, structure.Categories(), 0);
    return out.str();
}
