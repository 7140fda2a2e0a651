// Facts about the contracts as a whole: which classes each unit registers and
// in what order, class names, field types, bases, and the services' operations.
#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUpdates_Intf.h"
#include "zrUsers_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

using remoting::ClassInfo;
using remoting::ClassKind;
using remoting::Kind;

namespace {

// Letters compare as capitals, then by character code; a prefix sorts first.
bool lessNoCase(std::string_view a, std::string_view b)
{
    // The order is that of the capital forms, so "AddProducts2" comes before "AddProductToCart"
    // because S precedes T. By plain character codes the small s would sort after the capital T
    // and reverse them.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold.
        return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
    });
}

// Works on its own copy of the argument, so the caller's name stays as it was and can still be
// shown in a failure message.
std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keeps the order and length of the list, so index i in the result belongs to class i. unitRuns
// depends on this when it turns a position among the names into a position among the classes.
std::vector<std::string> namesOf(const std::vector<const ClassInfo*>& classes)
{
    std::vector<std::string> out;
    for (const ClassInfo* c : classes)
        out.push_back(c->name);
    return out;
}

// Each unit registers its classes in one run, and the units run one after
// another; a run starts at the first of the unit's classes and ends where the
// next unit's begins. The update unit's first class is not fixed, so any of
// its three may open its run.
struct UnitStart {
    const char* unit;
    // The classes that may open the run; the earliest one found in the registry marks its start.
    std::vector<std::string> members;
};

// Cuts the registry into one slice per unit. It looks up where each unit starts, sorts the starts,
// and lets each slice reach to the next start or to the end of the registry. The order in which
// the units registered is therefore free, but a class added ahead of a listed first class would
// fall into the preceding unit's run.
std::map<std::string, std::vector<const ClassInfo*>> unitRuns()
{
    static const std::vector<UnitStart> starts = {
        {"shared", {"zrApplicationInfo"}},
        {"product", {"zrCompanyProduct"}},
        {"update", {"zrVersion", "zrUpdatesRequest", "zrUpdatesResponse"}},
        {"user", {"zrCompany8"}},
        {"vehicle", {"zrAttributePickItem"}},
    };
    const std::vector<const ClassInfo*> all = remoting::registeredClasses();
    const std::vector<std::string> names = namesOf(all);
    std::vector<std::pair<size_t, std::string>> begins;
    for (const UnitStart& u : starts) {
        // Starts at one past the last index. A name that is not found also gives that value, so a
        // unit with none of its members registered keeps it.
        size_t first = all.size();
        for (const std::string& m : u.members)
            first = std::min(first, size_t(std::find(names.begin(), names.end(), m) - names.begin()));
        begins.emplace_back(first, u.unit);
    }
    // The pairs sort by position first, which puts the units in the order they registered; the
    // unit name decides between equal positions.
    std::sort(begins.begin(), begins.end());
    std::map<std::string, std::vector<const ClassInfo*>> runs;
    for (size_t i = 0; i < begins.size(); ++i) {
        const size_t begin = begins[i].first;
        // For example, with the shared unit first, its 67 records and 53 arrays fill places 0 to
        // 119, and the next unit's start at 120 is its end.
        const size_t end = i + 1 < begins.size() ? begins[i + 1].first : all.size();
        // A unit that was not found begins at the registry's end and gets an empty run. It still
        // has an entry in the map, so at() in the tests finds it and the counts report the
        // problem.
        runs[begins[i].second] = begin < end ? std::vector<const ClassInfo*>(all.begin() + long(begin), all.begin() + long(end))
                                             : std::vector<const ClassInfo*>{};
    }
    return runs;
}

bool isRecord(const ClassInfo* c) { return c->classKind == ClassKind::Record; }

// Matches the name exactly, case included, which matters because records differ in spellings such
// as CategoryID and CategoryId. Returns null when there is no such field.
const remoting::FieldInfo* fieldOf(const ClassInfo& cls, std::string_view name)
{
    for (const remoting::FieldInfo* f : cls.strictOrder()) {
        if (name == f->name)
            return f;
    }
    return nullptr;
}

} // namespace

TEST(Schema, EachUnitRegistersItsRecordsThenItsArrays)
{
    struct Row {
        const char* unit;
        size_t records;
        size_t arrays;
    };
    const Row rows[] = {
        {"shared", 67, 53}, {"product", 40, 28}, {"update", 3, 0}, {"user", 108, 47}, {"vehicle", 60, 34},
    };
    const auto runs = unitRuns();
    // Sums the expected numbers, not the runs found, and so comes to 440. Comparing that with the
    // registry's size also catches classes registered ahead of the first run, which belong to no
    // slice.
    size_t total = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit);
        const auto& run = runs.at(row.unit);
        // Holds when no record follows an array within the run. The counts below would not notice
        // a mixture, since they ignore position.
        EXPECT_TRUE(std::is_partitioned(run.begin(), run.end(), isRecord));
        EXPECT_EQ(size_t(std::count_if(run.begin(), run.end(), isRecord)), row.records);
        EXPECT_EQ(size_t(std::count_if(run.begin(), run.end(), [](const ClassInfo* c) { return c->isArray(); })),
                  row.arrays);
        total += row.records + row.arrays;
    }
    // Nothing registered outside the units above.
    EXPECT_EQ(remoting::registeredClasses().size(), total);

    // Exception classes are kept in a list of their own and do not count towards the total above.
    // The comparison covers their order as well.
    EXPECT_EQ(namesOf(remoting::registeredExceptionClasses()),
              (std::vector<std::string>{"zrInsufficientPrivileges", "zrModuleNotFound", "zrInvalidSession",
                                        "zrConflict", "LoginException", "zrBulkEmailException"}));
}

TEST(Schema, RegistrationOrderWithinUnits)
{
    struct Row {
        const char* unit;
        // Counted from 0 within the unit's run, so the first array stands at the number of
        // records: place 67 for shared, 40 for product, 60 for vehicle and 108 for user.
        size_t position;
        const char* name;
    };
    // Besides the first and last places, the rows pin the spots where the order departs from the
    // alphabet or from version numbers, such as zrProductCategory4 registering long after
    // zrProductCategory2. Inserting a record shifts the later rows of its unit.
    const Row rows[] = {
        {"shared", 0, "zrApplicationInfo"},
        {"shared", 1, "zrApplicationInfo2"},
        {"shared", 2, "zrApplicationInfo3"},
        {"shared", 3, "zrVehicle"},
        {"shared", 7, "zrVehicleBodyType"}, // before zrVehicleModel
        {"shared", 8, "zrVehicleModel"},
        {"shared", 11, "zrProduct"},
        {"shared", 26, "zrProduct16"},
        {"shared", 27, "zrProductCategory2"},
        {"shared", 56, "zrIntegerIntegerArray"}, // a record despite its name
        {"shared", 64, "zrDocumentRequest"},
        {"shared", 65, "zrProductCategory4"},
        {"shared", 66, "zrProductFeature"},
        {"shared", 67, "zrAppService2Array"},
        {"shared", 119, "zrVehicleArray"},
        {"product", 40, "zrCatalogProductArray"},
        {"product", 67, "zrVehicleProductGroupArray"},
        {"vehicle", 0, "zrAttributePickItem"},
        {"vehicle", 59, "zrVehicleView"},
        {"vehicle", 60, "zrAdvisoryArray"},
        {"vehicle", 93, "zrVehicleViewArray"},
        {"user", 0, "zrCompany8"},
        {"user", 4, "zrCompanyBrowse"},
        {"user", 107, "zrFitGuideProductAttribute"},
        {"user", 108, "zrApplicationArray"},
        {"user", 154, "zrWebLinkArray"},
    };
    const auto runs = unitRuns();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.unit) + " " + row.name);
        const auto& run = runs.at(row.unit);
        // Guards the index on the next line; a run that is too short ends the test here.
        ASSERT_LT(row.position, run.size());
        EXPECT_STREQ(run[row.position]->name, row.name);
    }
    // Arrays follow the records in the order of their names, character by character.
    for (const auto& [unit, run] : runs) {
        SCOPED_TRACE(unit);
        std::vector<std::string> arrays;
        for (const ClassInfo* c : run) {
            if (c->isArray())
                arrays.push_back(c->name);
        }
        // Uses plain string order, in which digits compare as characters and capitals come before
        // small letters: "zrProduct13Array" precedes "zrProduct5Array" because 1 is less than 5.
        EXPECT_TRUE(std::is_sorted(arrays.begin(), arrays.end()));
    }
}

TEST(Schema, ProductRecordsRegisterInTheirStatedOrder)
{
    // The order follows neither the alphabet nor the version numbers: zrVehicleProductGroup3 comes
    // after zrSizeType, well apart from zrVehicleProductGroup2. A new record has to be entered
    // here at the place where it registers.
    const std::vector<std::string> expected = {
        "zrCompanyProduct", "zrCompanyProduct2", "zrCompanyProduct3", "zrCompanyProduct4",
        "zrCompanyProduct5", "zrCompanyProduct6", "zrCompanyProduct7", "zrCompanyProduct8",
        "zrCompanyProduct9", "zrVehicleProductGroup", "zrVehicleProductGroup2", "zrVehicleProduct",
        "zrProductCategory", "zrProductCategory3", "zrRetailerVehicleRequest", "zrRetailerVehicleRequest2",
        "zrRetailerVehicleRequest3", "zrRetailerVehicleRequest4", "zrRetailerVehicleResponse", "zrOpeningInformation",
        "zrKeyValue", "zrInstallPartInformation", "zrSizeType", "zrVehicleProductGroup3",
        "zrRetailerVehicleResponse2", "zrRetailerVehicleResponse3", "zrRetailerVehicleResponse4",
        "zrRetailerVehicleResponse5", "zrRetailerVehicleResponse6", "zrRetailerVehicleResponse7",
        "zrRetailerVehicleResponse8", "zrCatalogVehicle", "zrCatalogProduct", "zrCatalogVehicleProducts",
        "zrProductDump", "zrProductDump2", "zrProductDumpCompany", "zrRetailerVehicleResponse9",
        "zrProductAccessory", "zrProductWire",
    };
    const auto run = unitRuns().at("product");
    // Without enough classes the iterator below would run past the end of the run, so this has to
    // stop the test.
    ASSERT_GE(run.size(), expected.size());
    // Compares the first 40 classes alone; the arrays that follow them are covered by the two
    // tests above.
    EXPECT_EQ(namesOf(std::vector<const ClassInfo*>(run.begin(), run.begin() + long(expected.size()))), expected);
}

TEST(Schema, AddNewOnlyWhereTheContractOffersIt)
{
    const auto runs = unitRuns();
    // A set, because this test is about which arrays offer AddNew and not about their order.
    // Comparing whole sets reports a missing array as well as one that offers it without being
    // listed.
    std::set<std::string> withAddNew;
    for (const char* unit : {"shared", "product"}) {
        for (const ClassInfo* c : runs.at(unit)) {
            if (c->isArray() && c->hasAddNew)
                withAddNew.insert(c->name);
        }
    }
    EXPECT_EQ(withAddNew, (std::set<std::string>{"zrVehicleArray", "zrProduct13Array", "zrProductAttributeValueArray",
                                                 "zrProductSizeArray", "zrProductSpecArray", "zrProduct5Array",
                                                 "zrProductWireArray", "zrVehicleProductArray",
                                                 "zrVehicleProductGroup2Array"}));

    // The vehicle contract gives AddNew to every object array, and none to its string list.
    for (const ClassInfo* c : runs.at("vehicle")) {
        // Arrays of plain values are passed over here, and the string list is checked by itself
        // after the loop.
        if (c->classKind == ClassKind::ObjectArray) {
            EXPECT_TRUE(c->hasAddNew) << c->name;
        }
    }
    EXPECT_FALSE(zrVehicleTrimArray::classInfo_.hasAddNew);
}

TEST(Schema, ClassNamesDifferEvenIgnoringCase)
{
    std::map<std::string, std::string> seen;
    for (const ClassInfo* c : contracts::classes()) {
        // If the capital form is already taken, emplace leaves the first entry in place and
        // returns it, so the message can name both clashing classes. Names that differ in case
        // alone must not coexist, since a fault's class name is matched in any case.
        const auto [it, added] = seen.emplace(upper(c->name), c->name);
        EXPECT_TRUE(added) << c->name << " clashes with " << it->second;
    }
}

TEST(Schema, EveryDeclaredAndReferencedClassIsRegistered)
{
    // Null is accepted because the links are optional: a record may have no base, and a field of a
    // simple type has no class.
    auto expectRegistered = [](const ClassInfo* c, const std::string& where) {
        if (!c)
            return;
        // Exceptions and other classes live in separate registries, so the kind decides where to
        // look.
        const ClassInfo* found = c->classKind == ClassKind::Exception ? remoting::findExceptionClass(c->name)
                                                                      : remoting::findClass(c->name);
        // Compares addresses. A second descriptor with the same name would pass a comparison by
        // name but fails here.
        EXPECT_EQ(found, c) << c->name << " (" << where << ")";
    };
    for (const ClassInfo* c : contracts::classes()) {
        expectRegistered(c, "declared");
        expectRegistered(c->base, std::string("base of ") + c->name);
        expectRegistered(c->itemClass, std::string("element of ") + c->name);
        for (const remoting::FieldInfo& f : c->fields)
            expectRegistered(f.cls, std::string(c->name) + "." + f.name);
    }
    // Parameters and results can refer to classes that no record mentions, so the services are
    // walked as well.
    for (const remoting::ServiceInfo* s : contracts::services()) {
        for (const remoting::OperationInfo& op : s->operations) {
            for (const remoting::ParamInfo& p : op.params)
                expectRegistered(p.cls, std::string(s->name) + "." + op.name + " " + p.name);
            if (op.result)
                expectRegistered(op.result->cls, std::string(s->name) + "." + op.name + " Result");
        }
    }
}

// Fields whose type is easy to get wrong: look-alikes in other records carry
// another type, or the nested class changes between versions.
TEST(Schema, FieldTypes)
{
    struct Row {
        const char* record;
        const char* field;
        Kind kind;
        const char* typeClass; // nested records and arrays, enums
    };
    // Many rows set two versions side by side: CreateDate is text in zrCompany7 and a date in
    // zrCompany8, and StructureDates changes its nested class between zrLoginResult14, 15 and 19.
    // Copying a declaration from the neighbouring version would break such a row.
    const Row rows[] = {
        {"zrVehicle", "CreateDate", Kind::String, nullptr},
        {"zrProductCategory2", "CreateDate", Kind::String, nullptr},
        {"zrProductCategory4", "CreateDate", Kind::DateTime, nullptr},
        {"zrProductCategory3", "UpdateDate", Kind::DateTime, nullptr},
        {"zrPendingAttributeValue", "CreateDate", Kind::DateTime, nullptr},
        {"zrCompany7", "CreateDate", Kind::String, nullptr},
        {"zrCompany8", "CreateDate", Kind::DateTime, nullptr},
        {"zrProductDump", "CreateDate", Kind::DateTime, nullptr},
        {"zrProductDump", "ProductId", Kind::String, nullptr},
        {"zrProductDump", "IgnoreState", Kind::Enum, "zrDumpIgnoreState"},
        {"zrProductDump2", "SpecialPrice", Kind::Currency, nullptr},
        {"zrCompanyProduct5", "MSRPPrice", Kind::Double, nullptr},
        {"zrCompanyProduct8", "CorrelatedId", Kind::String, nullptr},
        {"zrProduct9", "MSRPPrice", Kind::Currency, nullptr},
        {"zrProductSize", "Depth", Kind::Double, nullptr},
        {"zrOpeningInformation", "Depth", Kind::Double, nullptr},
        {"zrCall", "TotalTime", Kind::Int64, nullptr},
        {"zrCall", "Startdate", Kind::DateTime, nullptr},
        {"zrCall", "StartTime", Kind::Double, nullptr},
        {"zrAppService3", "Price", Kind::Currency, nullptr},
        {"zrAppService3", "NonMemberPrice", Kind::Double, nullptr},
        {"zrApplicationInfo", "BillingRate", Kind::Double, nullptr},
        {"zrDealerLocator", "Cost", Kind::Currency, nullptr},
        {"zrDealerLocator", "Paid", Kind::String, nullptr},
        {"zrDocumentAppService", "AppServiceId", Kind::String, nullptr},
        {"zrLoginResult5", "BillingRate", Kind::Currency, nullptr},
        {"zrCompany11", "BillingRate", Kind::Double, nullptr},
        {"zrCompany11", "TotalBillingRate", Kind::Currency, nullptr},
        {"zrEmailAttachment", "Content", Kind::Binary, nullptr},
        {"zrRetailerVehicleResponse", "RadioInformation", Kind::Struct, "zrOpeningInformation"},
        {"zrRetailerVehicleResponse4", "FitGuideAttributes", Kind::Array, "zrFitGuideAttribute2Array"},
        {"zrRetailerVehicleResponse9", "Products", Kind::Array, "zrProduct15Array"},
        {"zrProduct15", "ProductAttributeValues", Kind::Array, "zrAttributeValueArray"},
        {"zrProduct9", "AttributeValues", Kind::Array, "zrProductAttributeValueArray"},
        {"zrLoginResult14", "StructureDates", Kind::Struct, "zrStructureDates"},
        {"zrLoginResult15", "StructureDates", Kind::Struct, "zrStructureDates2"},
        {"zrLoginResult19", "StructureDates", Kind::Struct, "zrStructureDates3"},
        {"zrCompany7", "Users", Kind::Array, "zrUser2Array"},
        {"zrCompany8", "Users", Kind::Array, "zrUser3Array"},
        {"zrVehicleInfo", "ValueList", Kind::Array, "zrAttributeValueArray"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.record) + "." + row.field);
        const ClassInfo* cls = remoting::findClass(row.record);
        ASSERT_NE(cls, nullptr);
        const remoting::FieldInfo* f = fieldOf(*cls, row.field);
        ASSERT_NE(f, nullptr);
        // Compares the names of the kinds and not their numeric values, so a failure reads as two
        // words. The std::string makes it a comparison of text.
        EXPECT_EQ(remoting::kindName(f->kind), std::string(remoting::kindName(row.kind)));
        // An enum field carries its type in enumType, while nested records and arrays carry theirs
        // in cls, so the expected name is checked against a different member.
        if (row.kind == Kind::Enum) {
            EXPECT_STREQ(f->enumType ? f->enumType->name : "", row.typeClass);
        } else if (row.typeClass) {
            // A field without a class counts as an empty name, which turns a missing link into an
            // ordinary mismatch and avoids following a null pointer. Rows with no typeClass do not
            // reach this check.
            EXPECT_STREQ(f->cls ? f->cls->name : "", row.typeClass);
        }
    }
}

// Where a family restarts, and where a record builds on another family.
TEST(Schema, Bases)
{
    struct Row {
        const char* record;
        const char* base; // nullptr: the record base itself
    };
    // Each row names the direct base alone. A record without one starts a family afresh, which is
    // why Assign copies nothing between zrLoginResult16 and zrLoginResult17 despite their equal
    // field names.
    const Row rows[] = {
        {"zrVehicle3", "zrVehicle2"},
        {"zrProduct16", "zrProduct15"},
        {"zrProductCategory4", nullptr},
        {"zrDocumentCategory2", nullptr},
        {"zrVehicleProductGroup", "zrProduct2"},
        {"zrVehicleProductGroup3", "zrProduct4"},
        {"zrRetailerVehicleResponse2", nullptr},
        {"zrRetailerVehicleResponse3", "zrRetailerVehicleResponse2"},
        {"zrRetailerVehicleResponse4", nullptr},
        {"zrRetailerVehicleResponse7", nullptr},
        {"zrRetailerVehicleResponse8", "zrRetailerVehicleResponse7"},
        {"zrRetailerVehicleResponse9", nullptr},
        {"zrLoginResult", "zrLogoutInfo"},
        {"zrLoginResult15", nullptr},
        {"zrLoginResult16", "zrLoginResult15"},
        {"zrLoginResult17", nullptr},
        {"zrCompany8", nullptr},
        {"zrCompany11", "zrCompany10"},
        {"zrCompany12", nullptr},
        {"zrRequestCompanies2", "zrRequestCompanies"},
        {"zrPendingAttributeValue2", "zrPendingAttributeValue"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        const ClassInfo* cls = remoting::findClass(row.record);
        ASSERT_NE(cls, nullptr);
        // Both sides use the same word for a missing base, so two nulls match and a failure
        // message stays readable.
        EXPECT_STREQ(cls->base ? cls->base->name : "(none)", row.base ? row.base : "(none)");
    }
}

TEST(Schema, ServiceOperationCountsSessionSpellingsAndResults)
{
    struct Row {
        const remoting::ServiceInfo* service;
        size_t operations;
        // The next three columns count operations by the spelling of their first parameter, and a
        // negative value here turns off all the count checks but the number of operations.
        int sessionId; // -1: not checked
        int sessionID;
        int sessioId;
        int booleanResults;
    };
    // In the checked rows the spellings add up to the number of operations: 159 + 19 + 1 = 179, 90
    // + 61 = 151 and 40 + 18 = 58. A new operation has to raise its spelling's column together
    // with the total.
    const Row rows[] = {
        // 176 of the peer's, and this server's AddUpdateProductsByPart5 and ReplaceVehicleProductGroups(2).
        {&zrProductServices_ServiceInfo, 179, 159, 19, 1, 16},
        {&zrVehicleServices_ServiceInfo, 151, 90, 61, 0, 65},
        {&zrDocumentServices_ServiceInfo, 58, 40, 18, 0, 24},
        {&zrUserServices_ServiceInfo, 258, -1, -1, -1, -1},
        {&zrUpdateServices_ServiceInfo, 1, 1, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.service->name);
        EXPECT_EQ(row.service->operations.size(), row.operations);
        std::map<std::string, int> spellings;
        int booleans = 0;
        for (const remoting::OperationInfo& op : row.service->operations) {
            // The first parameter decides the spelling. An operation without parameters is counted
            // under its own label, so params[0] is not read from an empty list.
            spellings[op.params.empty() ? std::string("(none)") : std::string(op.params[0].name)]++;
            if (op.result) {
                // Checked for the user service too, since it comes before the early continue:
                // whichever operation has a result must return a Boolean.
                EXPECT_EQ(op.result->kind, Kind::Boolean) << op.name;
                ++booleans;
            }
        }
        if (row.sessionId < 0)
            continue;
        // The three spellings account for every operation.
        EXPECT_EQ(spellings["SessionId"], row.sessionId);
        EXPECT_EQ(spellings["SessionID"], row.sessionID);
        EXPECT_EQ(spellings["SessioId"], row.sessioId);
        EXPECT_EQ(booleans, row.booleanResults);
    }
    const remoting::OperationInfo& paged2 = *std::find_if(
        zrProductServices_ServiceInfo.operations.begin(), zrProductServices_ServiceInfo.operations.end(),
        [](const remoting::OperationInfo& op) { return std::string(op.name) == "GetCompanyProductsByCategoryPaged2"; });
    // This is the one operation behind the 1 in the product row's sessioId column. The spelling is
    // part of the contract and must not be tidied.
    EXPECT_STREQ(paged2.params[0].name, "SessioId");
}

TEST(Schema, VehicleSessionSpellingGoesWithTheResult)
{
    // Collects the exceptions to the pairing: operations that return a result although their first
    // parameter is not spelled SessionID.
    std::vector<std::string> sessionIdWithResult;
    for (const remoting::OperationInfo& op : zrVehicleServices_ServiceInfo.operations) {
        if (std::string(op.params[0].name) == "SessionID") {
            EXPECT_NE(op.result, nullptr) << op.name;
        } else if (op.result) {
            sessionIdWithResult.push_back(op.name);
        }
    }
    // These four together with the 61 operations spelled SessionID make up the 65 Boolean results
    // that the previous test expects of the vehicle service.
    EXPECT_EQ(sessionIdWithResult,
              (std::vector<std::string>{"GetDataStatistics", "GetVehicle2", "GetVehicle3", "GetVehicleId2"}));
}

TEST(Schema, OperationsStandInCaseInsensitiveNameOrder)
{
    auto names = [](const remoting::ServiceInfo& s) {
        std::vector<std::string> out;
        for (const remoting::OperationInfo& op : s.operations)
            out.push_back(op.name);
        return out;
    };
    // Requires strict order, so two names equal but for case fail as well. It stops at the first
    // offending pair, because one misplaced name can upset several comparisons. Lists of fewer
    // than two names pass.
    auto ascending = [](const std::vector<std::string>& v) {
        for (size_t i = 1; i < v.size(); ++i) {
            if (!lessNoCase(v[i - 1], v[i])) {
                ADD_FAILURE() << v[i - 1] << " stands before " << v[i];
                return;
            }
        }
    };
    for (const remoting::ServiceInfo* s : {&zrProductServices_ServiceInfo, &zrDocumentServices_ServiceInfo,
                                           &zrUserServices_ServiceInfo}) {
        SCOPED_TRACE(s->name);
        ascending(names(*s));
    }

    // The vehicle service has one pair out of order, at places 36 and 37.
    std::vector<std::string> vehicle = names(zrVehicleServices_ServiceInfo);
    // The checks below read index 36, so at least 37 names are needed.
    ASSERT_GE(vehicle.size(), 37u);
    EXPECT_EQ(vehicle[35], "GetAttributeGroups");
    EXPECT_EQ(vehicle[36], "GetAttributeGroup");
    // Swaps the pair in the local list and leaves the service as it is. GetAttributeGroup is the
    // beginning of GetAttributeGroups and so sorts first; with that put right, the whole list must
    // pass, which shows that this is the single deviation.
    std::swap(vehicle[35], vehicle[36]);
    ascending(vehicle);

    // Spot checks of the product service's order.
    const std::vector<std::string> product = names(zrProductServices_ServiceInfo);
    // Gives the position of a name in the list, or the list's length if it is not there.
    auto at = [&](const char* name) { return std::find(product.begin(), product.end(), name) - product.begin(); };
    EXPECT_LT(at("GetProducts"), at("GetProductsByPartNumber"));
    // Shows that case is ignored: after "GetProduct" the letters s and V are compared as S and V.
    // By character code V would come first.
    EXPECT_LT(at("GetProductsByPartNumber"), at("GetProductVehicles"));
    EXPECT_LT(at("AddProducts2"), at("AddProductToCart"));
    // Digits compare one character at a time and not as numbers, so 11 stands before 2.
    EXPECT_LT(at("GetRetailerVehicleInformation11"), at("GetRetailerVehicleInformation2"));
}
