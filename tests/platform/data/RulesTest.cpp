/*
 * Checks business rules: classes registered under an identifier and attached either to a live
 * table or to a delta. Table rules work directly on their table, so a call through the rules and
 * one through the table act on the same current row. Change rules read and write the old and new
 * values of a delta and refuse the table operations they inherit. The registries outlive a single
 * test, so the classes are registered once, during static initialisation.
 */
#include "Tables.h"

#include "data/Errors.h"
#include "data/Rules.h"

#include <gtest/gtest.h>

using data::DataTable;
using data::Value;

namespace {

// Typed rules the way generated classes look: accessors by fixed position.
class LinksRules : public data::TableRules {
public:
    using TableRules::TableRules;
    // Positions count from 0 in the order of the fields that defineLinks sets up: 1 is
    // AccessoryId, 3 is Required.
    int32_t getAccessoryId() const { return field(1).asInt32(); }
    void setAccessoryId(int32_t v) { field(1).setInt32(v); }
    bool getRequired() const { return field(3).asBool(); }
    void setRequired(bool v) { field(3).setBool(v); }
};

// Not attached to a table: it serves as the wrong type for rulesAs and as the second class for an
// identifier already taken.
class OtherRules : public data::TableRules {
public:
    using TableRules::TableRules;
};

// Change rules over a documents delta: accessors by name.
class DocumentChange : public data::ChangeRules {
public:
    using ChangeRules::ChangeRules;
    std::string getDocumentName() const { return newValue("DocumentName").toString(); }
    std::string getOldDocumentName() const { return oldValue("DocumentName").toString(); }
};

const char* const LinksId = "{FE3D7655-8A44-45CF-86D8-09D493F5F478}";
const char* const ChangeId = "{6BDA10B4-D04E-4C25-AD07-31B5BCF71800}";

// An initialiser at namespace scope, so the classes are in the registries before the tests use
// them. It must run once, since an identifier that is already taken is refused with an exception.
const bool registered = [] {
    data::tableRulesRegistry().add<LinksRules>(LinksId);
    data::changeRulesRegistry().add<DocumentChange>(ChangeId);
    return true;
}();

} // namespace

TEST(Rules, TableGetsTheRulesRegisteredUnderItsIdentifier)
{
    ASSERT_TRUE(registered);
    DataTable t;
    fixture::defineLinks(t);
    EXPECT_EQ(t.rules(), nullptr);
    t.setBusinessRulesId("{fe3d7655-8a44-45cf-86d8-09d493f5f478}"); // letter case ignored
    ASSERT_NE(t.rules(), nullptr);
    auto& rules = t.rulesAs<LinksRules>();
    EXPECT_EQ(&rules.table(), &t);
    // The type is checked at run time; a mismatch throws instead of handing out a wrong reference.
    EXPECT_THROW(t.rulesAs<OtherRules>(), data::InterfaceError);

    rules.open();
    EXPECT_TRUE(rules.active());
    for (int id : {5, 6}) {
        rules.append();
        // LinksRules has no accessor for ProductId, so it is set through the table, in the row the
        // rules just appended.
        t.field("ProductId").setInt32(1);
        rules.setAccessoryId(id);
        rules.post();
    }
    EXPECT_EQ(rules.recordCount(), 2);
    // Makes row 5 current for the edit below, which is why 6 stays false in the result.
    EXPECT_TRUE(rules.locate("AccessoryId", Value(5)));
    rules.edit();
    rules.setRequired(true);
    rules.post();
    std::vector<std::pair<int, bool>> seen;
    for (rules.first(); !rules.eof(); rules.next())
        seen.emplace_back(rules.getAccessoryId(), rules.getRequired());
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{5, true}, {6, false}}));

    // A column appended at run time comes after every fixed position.
    t.addField({.name = "SessionId", .type = data::FieldType::Guid, .flags = data::FieldFlag::NotLogged});
    // The loop above ran to the end, so the cursor must go back before a field is read.
    rules.first();
    EXPECT_EQ(rules.getAccessoryId(), 5);
    EXPECT_TRUE(rules.getRequired());
    rules.remove();
    EXPECT_EQ(rules.recordCount(), 1);
    rules.close();
    EXPECT_FALSE(t.active());

    t.setBusinessRulesId("");
    EXPECT_EQ(t.rules(), nullptr);
}

TEST(Rules, UnknownAndDuplicateIdentifiersAreRefused)
{
    ASSERT_TRUE(registered);
    DataTable t;
    try {
        t.setBusinessRulesId("{00000000-0000-0000-0000-000000000000}");
        FAIL() << "no exception";
    } catch (const data::DataError& e) {
        EXPECT_STREQ(e.what(), "No rules are registered under \"{00000000-0000-0000-0000-000000000000}\"");
    }
    // The identifier is what must be unique; a different class does not make it free.
    EXPECT_THROW(data::tableRulesRegistry().add<OtherRules>(LinksId), data::DataError);
    // t has no rules at this point; asking for them by type throws here as well.
    EXPECT_THROW(t.rulesAs<LinksRules>(), data::InterfaceError);
}

TEST(Rules, ChangeRulesReadOldAndNewValuesByName)
{
    ASSERT_TRUE(registered);
    data::DeltaTable delta;
    delta.tableName = "Documents2";
    // The position in fields is also the position in the value lists below.
    delta.fields = {{.name = "DocumentId", .type = data::FieldType::AutoInc},
                    {.name = "DocumentName", .type = data::FieldType::String}};
    delta.changes = {{7, data::ChangeStatus::Update, {Value(7), Value("old")}, {Value(7), Value("new")}}};

    // The rules work on delta itself and not on a copy: what setNewValue writes below is seen in
    // delta.changes.
    const auto rules = data::changeRulesRegistry().create(ChangeId, delta);
    auto& change = dynamic_cast<DocumentChange&>(*rules);
    EXPECT_EQ(change.getDocumentName(), "new");
    EXPECT_EQ(change.getOldDocumentName(), "old");
    // False leaves an existing value alone; true clears it, and the old value stays.
    change.setNewIsNull("DocumentName", false);
    EXPECT_EQ(change.getDocumentName(), "new");
    change.setNewIsNull("DocumentName", true);
    EXPECT_TRUE(change.newIsNull("DocumentName"));
    EXPECT_FALSE(change.oldIsNull("DocumentName"));
    // Text given to an integer field is stored as the number 8.
    change.setNewValue("DocumentId", Value("8"));
    EXPECT_EQ(delta.changes[0].newValues[0], Value(8));
    EXPECT_THROW(change.newValue("Nope"), data::DataError);
}

TEST(Rules, ChangeRulesHaveNoTableOperations)
{
    // An empty delta is enough, since the calls must throw before they need a change.
    data::DeltaTable delta;
    data::ChangeRules rules(delta);
    // Called through the base interface, as code would that does not know which kind of rules it
    // holds.
    data::TableOperations& ops = rules;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"open", [&] { ops.open(); }},
        {"close", [&] { ops.close(); }},
        {"active", [&] { (void)ops.active(); }},
        {"append", [&] { ops.append(); }},
        {"edit", [&] { ops.edit(); }},
        {"post", [&] { ops.post(); }},
        {"cancel", [&] { ops.cancel(); }},
        {"delete", [&] { ops.remove(); }},
        {"first", [&] { ops.first(); }},
        {"next", [&] { ops.next(); }},
        {"eof", [&] { (void)ops.eof(); }},
        {"record count", [&] { (void)ops.recordCount(); }},
        {"locate", [&] { ops.locate("A", Value(1)); }},
    };
    for (const auto& [name, call] : operations) {
        // A try for each operation, so that one failure does not hide the rest.
        try {
            call();
            ADD_FAILURE() << name << ": no exception";
        } catch (const data::NotSupportedError& e) {
            EXPECT_STREQ(e.what(),
                         "This method is not supported on the Business Processor Rule, but only on the client.")
                << name;
        }
    }
}
