// The vehicle operations the editor calls, against the real server and its
// demo catalogue, through the real proxies.
#include "ServerClient.h"

#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Runs the editor's vehicle calls over the real proxies and checks the answers against one another
// as much as against known demo data. One server process serves a suite, while each test logs in
// anew and gets its own proxy. Names are turned into ids by makeId, modelId and bodyTypeId, and
// those ids drive the calls that narrow down from make to trim. Later tests walk the attribute
// tree through visitors, and the matching tests compare a search's answer with vehicle ids
// gathered from the browse lists.
struct VehicleServiceTest : testing::Test {
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    static ServerProcess* server;

    void SetUp() override
    {
        client = std::make_unique<ServerClient>(*server);
        session = client->login("editor", ServerProcess::EditorPassword);
        ASSERT_FALSE(session.empty());
        vehicles = CozrVehicleServices::Create(client->message, client->channel);
    }

    // Compares the name byte for byte, so accents must be given in Windows-1252 as they come over
    // the wire. An unknown name is recorded as a failure but does not stop the test; the -1 then
    // goes into the calls that follow.
    int makeId(const std::string& name)
    {
        std::unique_ptr<zrVehicleMakeArray> makes;
        vehicles->GetVehicleMakes2(session, makes);
        for (const zrVehicleMake* m : *makes)
            if (m->Make() == name)
                return m->MakeID();
        ADD_FAILURE() << "no make " << name;
        return -1;
    }

    // Looks only among the models of the given make, so a wrong make id shows up here as a missing
    // model.
    int modelId(int make, const std::string& name)
    {
        std::unique_ptr<zrVehicleModelArray> models;
        vehicles->GetVehicleModels2(session, make, models);
        for (const zrVehicleModel* m : *models)
            if (m->Model() == name)
                return m->ModelID();
        ADD_FAILURE() << "no model " << name;
        return -1;
    }

    // Body types are listed per model and year: the name is found only if the model has a vehicle
    // of that body type in that year.
    int bodyTypeId(int make, int model, int year, const std::string& name)
    {
        std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
        vehicles->GetVehicleBodyTypes2(session, make, model, year, bodyTypes);
        for (const zrVehicleBodyType* b : *bodyTypes)
            if (b->BodyType() == name)
                return b->BodyTypeID();
        ADD_FAILURE() << "no body type " << name << " in " << year;
        return -1;
    }

    // Members go in reverse order of declaration, so the proxy is destroyed before the client
    // whose message and channel it was created with.
    std::unique_ptr<ServerClient> client;
    std::string session;
    std::unique_ptr<IzrVehicleServices> vehicles;
};

ServerProcess* VehicleServiceTest::server = nullptr;

std::string lower(std::string s)
{
    // The cast to unsigned char matters: bytes such as 0xEB are negative where char is signed, and
    // tolower is undefined for negative values other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// A vehicle as the lists show it.
using Row = std::tuple<std::string, int, std::string, std::string>; // model, year, body type, trim

// The order the lists promise: by name ignoring case, the empty trim first.
bool listedBefore(const Row& a, const Row& b)
{
    // Tuples compare from left to right, so the year counts only between equal models and the trim
    // only when all else is equal. The flag in front of the trim is false for an empty one, and
    // false sorts before true: the F-150 pickup of 2012 without a trim comes before its XL.
    const auto key = [](const Row& r) {
        return std::make_tuple(lower(std::get<0>(r)), std::get<1>(r), lower(std::get<2>(r)), !std::get<3>(r).empty(),
                               lower(std::get<3>(r)));
    };
    return key(a) < key(b);
}

std::time_t parseDate(const std::string& text)
{
    // The text is read as UTC by timegm, whatever the time zone of the machine. Text that does not
    // parse gives 0, the start of 1970, which fails the lower bound of the one-day and seven-day
    // spans.
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm))
        return 0;
    return timegm(&tm);
}

} // namespace

TEST_F(VehicleServiceTest, MakesAndModelsComeByNameAndTellWhetherTheyHaveVehicles)
{
    std::unique_ptr<zrVehicleMakeArray> makes;
    vehicles->GetVehicleMakes2(session, makes);
    ASSERT_TRUE(makes);
    // A lower bound, so the demo catalogue may gain makes without breaking this test.
    ASSERT_GE(makes->Count(), 12);
    std::map<std::string, bool> hasVehicles;
    for (int i = 0; i < makes->Count(); ++i) {
        hasVehicles[(*makes)[i]->Make()] = (*makes)[i]->HasVehicles();
        if (i > 0) {
            // Not a strict comparison: names that differ only in case may stand in either order.
            EXPECT_LE(lower((*makes)[i - 1]->Make()), lower((*makes)[i]->Make()));
        }
    }
    EXPECT_TRUE(hasVehicles.at("Ford"));
    EXPECT_TRUE(hasVehicles.at("Citro\xEBn")); // Windows-1252 on the wire
    // A make without vehicles is still listed, with its flag off. A name missing from the list
    // makes at() throw, which fails the test as well.
    EXPECT_FALSE(hasVehicles.at("Tesla"));

    std::unique_ptr<zrVehicleModelArray> models;
    vehicles->GetVehicleModels2(session, makeId("Ford"), models);
    ASSERT_TRUE(models);
    std::map<std::string, bool> modelHasVehicles;
    for (int i = 0; i < models->Count(); ++i) {
        modelHasVehicles[(*models)[i]->Model()] = (*models)[i]->HasVehicles();
        if (i > 0) {
            EXPECT_LE(lower((*models)[i - 1]->Model()), lower((*models)[i]->Model()));
        }
    }
    EXPECT_TRUE(modelHasVehicles.at("F-150"));
    EXPECT_FALSE(modelHasVehicles.at("Bronco"));
    EXPECT_EQ(modelHasVehicles.count("Camry"), 0u) << "a model of another make";

    // The variable still holds Ford's models from the call above, so an unknown make must replace
    // them with an empty list rather than leave them or give none.
    vehicles->GetVehicleModels2(session, 999999, models);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->Count(), 0);
}

TEST_F(VehicleServiceTest, TheTreeLeadsToTheVehicleOfFiveChoices)
{
    const int ford = makeId("Ford"), f150 = modelId(ford, "F-150");
    std::unique_ptr<zrIntegerArray> years;
    vehicles->GetVehicleYears2(session, ford, f150, years);
    ASSERT_TRUE(years);
    std::vector<int> expectedYears;
    for (int y = 2009; y <= 2020; ++y)
        expectedYears.push_back(y);
    // Compares the whole list at once: twelve years, ascending, each of them once, though most
    // years have several vehicles.
    EXPECT_EQ(years->values(), expectedYears);

    std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
    vehicles->GetVehicleBodyTypes2(session, ford, f150, 2012, bodyTypes);
    ASSERT_TRUE(bodyTypes);
    // Fatal, because the next lines index the first entry.
    ASSERT_EQ(bodyTypes->Count(), 1);
    EXPECT_EQ((*bodyTypes)[0]->BodyType(), "Pickup");
    const int pickup = (*bodyTypes)[0]->BodyTypeID();

    std::unique_ptr<zrStringArray> trims;
    vehicles->GetVehicleTrims3(session, ford, f150, 2012, pickup, trims);
    ASSERT_TRUE(trims);
    EXPECT_EQ(trims->values(), (std::vector<std::string>{"", "XL", "XLT"}));

    int base = -1, xlt = -1;
    // The empty string is a trim like the others here: it names the vehicle without one, and its
    // id differs from that of the XLT.
    EXPECT_TRUE(vehicles->GetVehicleID(session, ford, f150, 2012, pickup, "", base));
    EXPECT_TRUE(vehicles->GetVehicleID(session, ford, f150, 2012, pickup, "XLT", xlt));
    EXPECT_GT(base, 0);
    EXPECT_GT(xlt, 0);
    EXPECT_NE(base, xlt);

    // Each of the five values must match; the empty trim only matches a vehicle without one.
    const int toyota = makeId("Toyota"), coupe = bodyTypeId(ford, modelId(ford, "Mustang"), 2006, "Coupe");
    // The rows vary the hit Ford, F-150, 2012, Pickup, XLT. 2021 lies one year past the last, and
    // the trailing blank in the last row shows that trims are not trimmed. The 2016 row shows that
    // an empty trim does not stand for any trim.
    const struct {
        int make, model, year, bodyType;
        const char* trim;
    } misses[] = {
        {toyota, f150, 2012, pickup, "XLT"}, {ford, modelId(ford, "Focus"), 2012, pickup, "XLT"},
        {ford, f150, 2021, pickup, "XLT"},   {ford, f150, 2012, coupe, "XLT"},
        {ford, f150, 2012, pickup, "Lariat"}, {ford, f150, 2016, pickup, ""},
        {ford, f150, 2012, pickup, "XLT "},
    };
    for (const auto& m : misses) {
        // A value the server would not send back by chance, so the -1 below must have been set by
        // the call.
        int id = 12345;
        EXPECT_FALSE(vehicles->GetVehicleID(session, m.make, m.model, m.year, m.bodyType, m.trim, id))
            << m.make << "/" << m.model << "/" << m.year << "/" << m.bodyType << "/'" << m.trim << "'";
        EXPECT_EQ(id, -1);
    }
}

TEST_F(VehicleServiceTest, ATrimIsFoundWhateverTheLetterCaseOfItsAccents)
{
    // Writes straight into the database file the running server uses; the busy timeout waits up to
    // five seconds for a lock to clear. A failed ASSERT in here leaves only the lambda, not the
    // test.
    const auto run = [this](const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((server->directory() / "catalogue.db").string().c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    };
    const int citroen = makeId("Citro\xEBn"), c4 = modelId(citroen, "C4");
    std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
    vehicles->GetVehicleBodyTypes2(session, citroen, c4, 2011, bodyTypes);
    ASSERT_TRUE(bodyTypes);
    ASSERT_GT(bodyTypes->Count(), 0);
    const int bodyType = (*bodyTypes)[0]->BodyTypeID();
    int exclusive = -1;
    ASSERT_TRUE(vehicles->GetVehicleID(session, citroen, c4, 2011, bodyType, "Exclusive", exclusive));
    // The database holds UTF-8, where the accented letter is the two bytes C3 A9. On the wire the
    // same letter is the single byte E9, or C9 as a capital.
    run("UPDATE vehicles SET trim = 'S\xC3\xA9lection' WHERE id = " + std::to_string(exclusive));

    // The editor's vehicle tree sends the trim in capitals (Windows-1252 on the wire).
    const struct {
        // Case is ignored for the accented letter as for the others, but the accent itself counts:
        // plain SELECTION finds nothing.
        const char* trim;
        int found;
    } cases[] = {
        {"S\xC9LECTION", exclusive},
        {"s\xE9lection", exclusive},
        {"S\xE9lection", exclusive},
        {"SELECTION", -1},
    };
    for (const auto& c : cases) {
        int id = 12345;
        EXPECT_EQ(vehicles->GetVehicleID(session, citroen, c4, 2011, bodyType, c.trim, id), c.found > 0) << c.trim;
        EXPECT_EQ(id, c.found) << c.trim;
    }
    // The other tests of the suite use the same database, so the trim is put back. The checks in
    // the loop are not fatal, so a failed case still gets here.
    run("UPDATE vehicles SET trim = 'Exclusive' WHERE id = " + std::to_string(exclusive));
}

// The browse list of a make holds exactly the vehicles its tree leads to,
// and each of them is the one GetVehicleID finds for its five values.
TEST_F(VehicleServiceTest, BrowseListAgreesWithTheTree)
{
    std::unique_ptr<zrVehicleMakeArray> makes;
    vehicles->GetVehicleMakes2(session, makes);
    for (const zrVehicleMake* make : *makes) {
        SCOPED_TRACE(make->Make());
        const int id = make->MakeID();
        std::unique_ptr<zrVehicleBrowseArray> browse;
        // True even for a make without vehicles, such as Tesla, whose list is just empty. False is
        // the answer for a make that does not exist, as the end of the test shows.
        EXPECT_TRUE(vehicles->GetVehicleBrowse(session, id, browse));
        ASSERT_TRUE(browse);
        std::map<int, Row> browsed;
        for (int i = 0; i < browse->Count(); ++i) {
            const zrVehicleBrowse* v = (*browse)[i];
            browsed[v->VehicleID()] = Row{v->Model(), v->Year(), v->BodyType(), v->Trim()};
            if (i > 0) {
                const zrVehicleBrowse* p = (*browse)[i - 1];
                const Row previous{p->Model(), p->Year(), p->BodyType(), p->Trim()};
                // Asks whether this row belongs before the one above it, so two rows with equal
                // keys pass.
                EXPECT_FALSE(listedBefore(browsed[v->VehicleID()], previous))
                    << "row " << i << " out of order";
            }
        }
        // The map is keyed by vehicle id: a second row with the same id overwrites the first and
        // leaves the map smaller than the list.
        EXPECT_EQ(int(browsed.size()), browse->Count()) << "a vehicle listed twice";

        size_t walked = 0;
        std::unique_ptr<zrVehicleModelArray> models;
        vehicles->GetVehicleModels2(session, id, models);
        for (const zrVehicleModel* model : *models) {
            std::unique_ptr<zrIntegerArray> years;
            vehicles->GetVehicleYears2(session, id, model->ModelID(), years);
            // The flag comes from the model list and the years from a call of their own, so this
            // ties the two answers together.
            EXPECT_EQ(years->Count() > 0, model->HasVehicles()) << model->Model();
            for (int year : years->values()) {
                std::unique_ptr<zrVehicleBodyTypeArray> bodyTypes;
                vehicles->GetVehicleBodyTypes2(session, id, model->ModelID(), year, bodyTypes);
                for (const zrVehicleBodyType* bodyType : *bodyTypes) {
                    std::unique_ptr<zrStringArray> trims;
                    vehicles->GetVehicleTrims3(session, id, model->ModelID(), year, bodyType->BodyTypeID(), trims);
                    for (const std::string& trim : trims->values()) {
                        ++walked;
                        int vehicleId = -1;
                        ASSERT_TRUE(vehicles->GetVehicleID(session, id, model->ModelID(), year, bodyType->BodyTypeID(),
                                                           trim, vehicleId));
                        // Must come before the lookup below: operator[] would add an empty row for
                        // an unknown id and so spoil the count compared after the walk.
                        ASSERT_EQ(browsed.count(vehicleId), 1u) << vehicleId << " missing from the browse list";
                        EXPECT_EQ(browsed[vehicleId], (Row{model->Model(), year, bodyType->BodyType(), trim}));
                    }
                }
            }
        }
        // The walk has found each of its vehicles in the browse list, so a listed vehicle that the
        // tree does not reach makes walked the smaller number.
        EXPECT_EQ(walked, browsed.size());
        EXPECT_EQ(walked > 0, make->HasVehicles());
    }

    std::unique_ptr<zrVehicleBrowseArray> none;
    EXPECT_FALSE(vehicles->GetVehicleBrowse(session, 999999, none));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0);
}

TEST_F(VehicleServiceTest, CreatedVehiclesFollowTheDaySpan)
{
    // Taken before the first call, so the time the calls take can only make a fresh vehicle look
    // younger, not too old.
    const std::time_t now = std::time(nullptr);
    std::map<int, std::set<int>> seen;
    for (int span : {1, 7, 36500, 0, -3}) {
        std::unique_ptr<zrVehicleArray> created;
        vehicles->GetCreatedVehicles(session, span, created);
        ASSERT_TRUE(created) << span;
        // Spans 0 and -3 both become one day here, the rule that the last two checks expect of the
        // server.
        const int days = std::max(span, 1);
        for (const zrVehicle* v : *created) {
            seen[span].insert(v->VehicleID());
            // The two minutes at the end allow for small differences between the clocks. One day
            // gives a bound of 86520 seconds before now. The cast comes before the product because
            // 36500 * 86400 is 3153600000, more than a 32-bit int holds.
            EXPECT_GE(parseDate(v->CreateDate()), now - std::time_t(days) * 86400 - 120)
                << span << ": " << v->VehicleID() << " created " << v->CreateDate();
            EXPECT_FALSE(v->Make()->Make().empty());
            EXPECT_FALSE(v->Model()->Model().empty());
            EXPECT_FALSE(v->BodyType()->BodyType().empty());
            EXPECT_GT(v->Year(), 2000);
        }
    }
    EXPECT_FALSE(seen[1].empty());
    // Strictly less, so the demo data must hold vehicles created between one and seven days ago,
    // and older ones too. Without them the span could be ignored unnoticed.
    EXPECT_LT(seen[1].size(), seen[7].size());
    EXPECT_LT(seen[7].size(), seen[36500].size());
    // std::includes needs both ranges sorted, which the sets give.
    EXPECT_TRUE(std::includes(seen[7].begin(), seen[7].end(), seen[1].begin(), seen[1].end()));
    EXPECT_TRUE(std::includes(seen[36500].begin(), seen[36500].end(), seen[7].begin(), seen[7].end()));
    EXPECT_EQ(seen[0], seen[1]) << "a span below one day counts as one day";
    EXPECT_EQ(seen[-3], seen[1]);
}

namespace {

using GroupVisitor = std::function<void(const zrAttributeGroup&, int categoryId)>;

// Walks the whole tree, checking on the way that every Has flag tells
// whether the nested list has entries.
void walkGroups(const zrAttributeGroupArray& groups, int categoryId, const GroupVisitor& visit)
{
    for (const zrAttributeGroup* g : groups) {
        EXPECT_EQ(g->HasGroups(), g->Groups()->Count() > 0) << "group " << g->GroupID();
        EXPECT_EQ(g->HasAttributes(), g->Attributes()->Count() > 0) << "group " << g->GroupID();
        // A group is visited before its subgroups, and these are passed the id of the category
        // that holds the outermost group, not the id of their parent group.
        visit(*g, categoryId);
        walkGroups(*g->Groups(), categoryId, visit);
    }
}

using CategoryVisitor = std::function<void(const zrAttributeCategory&)>;

// Visits a category, then its subcategories with all they hold, and last its own groups. The
// groups of a subcategory are thus reported under the subcategory's id. The flag checks run on any
// answer walked, including one asked for without groups or attributes, where the flags must be
// off.
void walkCategories(const zrAttributeCategoryArray& categories, const CategoryVisitor& category,
                    const GroupVisitor& group)
{
    for (const zrAttributeCategory* c : categories) {
        EXPECT_EQ(c->HasCategories(), c->Categories()->Count() > 0) << "category " << c->CategoryID();
        EXPECT_EQ(c->HasGroups(), c->Groups()->Count() > 0) << "category " << c->CategoryID();
        EXPECT_EQ(c->HasAttributes(), c->Attributes()->Count() > 0) << "category " << c->CategoryID();
        category(*c);
        walkCategories(*c->Categories(), category, group);
        walkGroups(*c->Groups(), c->CategoryID(), group);
    }
}

// The same two type ids are required to exist, with pick items, in the structures test below.
bool isWire(const zrAttribute* a)
{
    return a->AttributeTypeID() == 1 || a->AttributeTypeID() == 9;
}

// Searches depth first and stops at the first wire. A group with no wire of its own counts if one
// of its subgroups, however deep, has one.
bool leadsToWire(const zrAttributeGroup& g)
{
    for (const zrAttribute* a : *g.Attributes())
        if (isWire(a))
            return true;
    for (const zrAttributeGroup* sub : *g.Groups())
        if (leadsToWire(*sub))
            return true;
    return false;
}

} // namespace

TEST_F(VehicleServiceTest, StructuresCarryTheWholeAttributeTreeAndTypes)
{
    zrStructureRequest request;
    request.setAttributeCategories(true);
    request.setAttributeGroups(true);
    request.setAttributes(true);
    request.setAttributeTypes(true);
    std::unique_ptr<zrStructureResult> result;
    vehicles->GetMultipleStructures(session, &request, result);
    ASSERT_TRUE(result);

    // Holds pointers into the result, so it is good only as long as the result lives. It is filled
    // before the tree is walked, because the attribute check looks types up in it.
    std::map<int, const zrAttributeType*> types;
    for (const zrAttributeType* t : *result->AttributeTypes()) {
        EXPECT_TRUE(types.emplace(t->AttributeTypeID(), t).second) << "type " << t->AttributeTypeID() << " twice";
        // A new set for each type: a pick item id has to be unique within its type, and may come
        // again in another.
        std::set<int> pickIds;
        for (const zrAttributePickItem* p : *t->PickItems()) {
            EXPECT_TRUE(pickIds.insert(p->PickItemID()).second) << "pick item " << p->PickItemID();
            EXPECT_FALSE(p->PickItem().empty());
        }
    }
    for (int wireType : {1, 9}) {
        // Fatal, since operator[] on the next line would insert a null pointer for a missing type
        // and then follow it.
        ASSERT_EQ(types.count(wireType), 1u) << "wire type " << wireType;
        EXPECT_GT(types[wireType]->PickItems()->Count(), 0) << "wire type " << wireType;
    }

    std::map<int, std::string> categoryNames;
    std::map<int, const zrAttributeGroup*> groups;
    std::map<int, int> groupCategory;
    std::set<int> attributeIds;
    int subCategories = 0, subGroups = 0;
    // Shared by both visitors below, so an attribute id may appear once in the whole tree, whether
    // it hangs on a category or on a group.
    const auto checkAttributes = [&](const zrAttributeArray& list) {
        for (const zrAttribute* a : list) {
            EXPECT_TRUE(attributeIds.insert(a->AttributeID()).second) << "attribute " << a->AttributeID() << " twice";
            EXPECT_EQ(types.count(a->AttributeTypeID()), 1u) << "attribute " << a->AttributeID() << " of unknown type";
            EXPECT_FALSE(a->Caption().empty());
        }
    };
    walkCategories(
        *result->AttributeCategories(),
        [&](const zrAttributeCategory& c) {
            EXPECT_TRUE(categoryNames.emplace(c.CategoryID(), c.Category()).second) << "category " << c.CategoryID();
            EXPECT_GT(c.CategoryID(), 0) << "0 is the editor's own root";
            subCategories += c.Categories()->Count();
            checkAttributes(*c.Attributes());
        },
        [&](const zrAttributeGroup& g, int categoryId) {
            EXPECT_TRUE(groups.emplace(g.GroupID(), &g).second) << "group " << g.GroupID() << " twice";
            groupCategory[g.GroupID()] = categoryId;
            subGroups += g.Groups()->Count();
            checkAttributes(*g.Attributes());
        });
    EXPECT_GT(subCategories, 0);
    EXPECT_GT(subGroups, 0);
    for (int id : {501, 502, 503, 504})
        EXPECT_EQ(attributeIds.count(id), 1u) << "attribute " << id << " carries demo product values";

    // The product wires point at these groups; the wire picker needs them to hold wires.
    EXPECT_EQ(categoryNames[100], "Wiring");
    // Each group must sit in category 100, directly or below another group, since the walk notes
    // the category for nested groups too.
    for (int wireGroup = 200; wireGroup <= 203; ++wireGroup) {
        ASSERT_EQ(groups.count(wireGroup), 1u) << wireGroup;
        EXPECT_EQ(groupCategory[wireGroup], 100);
        EXPECT_TRUE(leadsToWire(*groups[wireGroup])) << wireGroup;
    }

    const zrAttributeCategory* solutions = nullptr;
    // Looks at the top level only; the category would not be found below another one.
    for (const zrAttributeCategory* c : *result->AttributeCategories())
        if (c->Category() == "Integration Solutions")
            solutions = c;
    ASSERT_TRUE(solutions);
    const std::vector<std::pair<int, std::string>> expected = {
        {3026, "Mechanical"}, {3027, "Radio"},    {3028, "Front Speakers"}, {3029, "Rear Speakers"},
        {3030, "Subwoofer(s)"}, {3031, "Amplifier"}, {3032, "Security"},     {3033, "Remote Start"},
        {3034, "Integration"}, {3035, "Doorlocks"}, {3036, "Lighting"},
    };
    std::vector<std::pair<int, std::string>> actual;
    for (const zrAttributeGroup* g : *solutions->Groups())
        actual.emplace_back(g->GroupID(), g->Group());
    // Comparing vectors checks ids, names and order together, and an extra group fails as well.
    EXPECT_EQ(actual, expected);
}

TEST_F(VehicleServiceTest, StructuresCarryOnlyWhatWasAskedFor)
{
    const struct {
        // The last row asks for attributes without groups. The walk then meets no group, so the
        // attributes it counts hang directly on categories, and there must be some.
        bool groups, attributes, types;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "groups " << c.groups << ", attributes " << c.attributes);
        zrStructureRequest request;
        request.setAttributeCategories(true);
        request.setAttributeGroups(c.groups);
        request.setAttributes(c.attributes);
        request.setAttributeTypes(c.types);
        std::unique_ptr<zrStructureResult> result;
        vehicles->GetMultipleStructures(session, &request, result);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->AttributeTypes()->Count() > 0, c.types);
        ASSERT_GT(result->AttributeCategories()->Count(), 0);
        int groups = 0, attributes = 0;
        walkCategories(
            *result->AttributeCategories(),
            [&](const zrAttributeCategory& cat) { attributes += cat.Attributes()->Count(); },
            [&](const zrAttributeGroup& g, int) {
                ++groups;
                attributes += g.Attributes()->Count();
            });
        // Checked both ways: what was asked for must be there, and what was not asked for must be
        // absent.
        EXPECT_EQ(groups > 0, c.groups);
        EXPECT_EQ(attributes > 0, c.attributes);
    }

    // With no flag set, both lists still come, but empty.
    zrStructureRequest nothing;
    std::unique_ptr<zrStructureResult> result;
    vehicles->GetMultipleStructures(session, &nothing, result);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->AttributeCategories()->Count(), 0);
    EXPECT_EQ(result->AttributeTypes()->Count(), 0);
}

namespace {

// A criterion of the two matching queries: a size, or an attribute value.
struct Criterion {
    const char* first; // size type, or attribute id as text
    const char* value;
    // Read by the size queries only; 0 stands for a blank depth. The defaults let a row stop after
    // the value, while one that sets deleted has to spell out depth and any before it.
    double depth = 0;
    // Read by the attribute queries only: the value is then left blank and any value the product
    // has will do.
    bool any = false;
    bool deleted = false;
};

// Vehicles of a model in a span of years, as the demo associates products with them.
struct Fit {
    const char* make;
    const char* model;
    // Both years belong to the span: 2015 to 2020 covers six model years.
    int firstYear;
    int lastYear;
};

} // namespace

// Adds to the login a probe for demo products, without which the searches have nothing to match.
// The inherited suite setup runs again for this suite, so these tests get a server process of
// their own.
struct VehicleMatchingTest : VehicleServiceTest {
    void SetUp() override
    {
        VehicleServiceTest::SetUp();
        // The matching goes through the product catalogue and its demo products.
        std::unique_ptr<zrProduct5Array> products;
        try {
            // The products themselves are not used: the call only shows whether the service
            // answers and has demo data. GTEST_SKIP in SetUp also keeps the test body from
            // running.
            CozrProductServices::Create(client->message, client->channel)->GetProductsByPartNumber2(session, "00123",
                                                                                                     products);
        } catch (const remoting::UnregisteredServerError&) {
            GTEST_SKIP() << "the product service is not there yet";
        }
        if (!products || products->Count() == 0)
            GTEST_SKIP() << "no demo products";
    }

    // Turns the expected spans into vehicle ids through the browse list, taking each body type and
    // trim of the model in those years. Ids found by two spans count once, and no spans give an
    // empty set, which is how a case says that nothing may match.
    std::set<int> fitting(const std::vector<Fit>& fits)
    {
        std::set<int> ids;
        for (const Fit& f : fits) {
            std::unique_ptr<zrVehicleBrowseArray> browse;
            vehicles->GetVehicleBrowse(session, makeId(f.make), browse);
            for (const zrVehicleBrowse* v : *browse)
                if (v->Model() == f.model && v->Year() >= f.firstYear && v->Year() <= f.lastYear)
                    ids.insert(v->VehicleID());
        }
        return ids;
    }

    // As a set, so the comparison does not depend on the order in which the server lists the
    // vehicles.
    static std::set<int> ids(const zrVehicle2Array& list)
    {
        std::set<int> out;
        for (const zrVehicle2* v : list)
            out.insert(v->VehicleID());
        return out;
    }
};

TEST_F(VehicleMatchingTest, SizesMatchTheVehiclesOfProductsWithThoseSizes)
{
    const struct {
        // Depths match exactly: 2.5 finds the Civic and the Camry, 2.75 with the tweeter finds the
        // F-150, and 2.6 between them finds nothing. A deleted size is passed over: alone it acts
        // like an empty list, which matches no vehicle, and next to the 4" size it leaves that
        // result unchanged.
        std::vector<Criterion> sizes;
        std::vector<Fit> expected;
    } cases[] = {
        // Blank depth: any opening of the size.
        {{{"Speaker Size", "6.5\""}},
         {{"Ford", "F-150", 2015, 2020}, {"Honda", "Civic", 2016, 2021}, {"Toyota", "Camry", 2018, 2025}}},
        {{{"Speaker Size", "6.5\"", 2.5}}, {{"Honda", "Civic", 2016, 2021}, {"Toyota", "Camry", 2018, 2025}}},
        {{{"Speaker Size", "6.5\"", 2.75}, {"Tweeter Size", "1\""}}, {{"Ford", "F-150", 2015, 2020}}},
        {{{"Speaker Size", "6.5\"", 2.6}}, {}},
        {{{"Speaker Size", "6.5"}}, {}}, // values match exactly
        {{{"Speaker Size", "4\""}}, {{"Jeep", "Wrangler", 2007, 2017}}},
        {{{"Speaker Size", "3.5\""}}, {}}, // a size its product no longer has
        {{{"Speaker Size", "6.5\"", 0, false, true}}, {}},
        {{{"Speaker Size", "4\""}, {"Speaker Size", "6.5\"", 0, false, true}}, {{"Jeep", "Wrangler", 2007, 2017}}},
        {{{"Radio Opening", "Double DIN"}},
         {{"Ford", "F-150", 2015, 2020}, {"Mazda", "CX-5", 2013, 2018}, {"Chevrolet", "Silverado 1500", 2007, 2013}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        zrProductSizeArray sizes;
        std::string trace;
        for (const Criterion& s : c.sizes) {
            auto* size = sizes.AddNew();
            size->setSizeType(s.first);
            size->setSize(s.value);
            size->setDepth(s.depth);
            size->setDeleted(s.deleted);
            // Names the criteria in a failure message, as the rows of the table have no names of
            // their own.
            trace += std::string(s.first) + " " + s.value + " @" + std::to_string(s.depth) +
                     (s.deleted ? " (deleted)" : "") + "; ";
        }
        SCOPED_TRACE(trace);
        std::unique_ptr<zrVehicle2Array> matched;
        vehicles->GetVehiclesByProductSizes(session, &sizes, matched);
        ASSERT_TRUE(matched);
        EXPECT_EQ(ids(*matched), fitting(c.expected));
    }
}

TEST_F(VehicleMatchingTest, AttributeValuesMatchTheVehiclesOfProductsWithThoseValues)
{
    // 501 factory amplifier, 502 speaker impedance, 503 steering wheel controls, 504 factory radio.
    const std::vector<Fit> amplified = {{"Toyota", "Camry", 2018, 2025}, {"BMW", "3 Series", 2012, 2018},
                                        {"Chevrolet", "Silverado 1500", 2010, 2013}};
    const std::vector<Fit> unamplified = {{"Toyota", "Tacoma", 2005, 2015}, {"Jeep", "Wrangler", 2007, 2016}};
    // Asking for any value of 501 is met by products with Yes and by those with No, so the
    // expected vehicles are both lists together.
    std::vector<Fit> either = amplified;
    either.insert(either.end(), unamplified.begin(), unamplified.end());
    const struct {
        // Two values narrow the result: adding 503 to the Yes of 501 drops the Silverado. Any
        // value still needs the attribute to be there, so the unknown id 9999 matches nothing.
        std::vector<Criterion> values;
        std::vector<Fit> expected;
    } cases[] = {
        {{{"501", "Yes"}}, amplified},
        {{{"501", "No"}}, unamplified},
        {{{"501", "", 0, true}}, either},
        {{{"501", "Maybe"}}, {}},
        // Products that take any value of an attribute match every value of it.
        {{{"504", "Any radio at all"}}, unamplified},
        {{{"503", "Not retained"}}, {{"Ford", "F-150", 2009, 2014}}},
        // Every value must be met.
        {{{"501", "Yes"}, {"503", "Retained"}}, {{"Toyota", "Camry", 2018, 2025}, {"BMW", "3 Series", 2012, 2018}}},
        {{{"502", "4 ohm"}},
         {{"Ford", "F-150", 2015, 2020}, {"Honda", "Civic", 2016, 2021}, {"Toyota", "Camry", 2018, 2025}}},
        {{{"502", "4 ohm", 0, false, true}}, {}},
        {{{"9999", "", 0, true}}, {}},
    };
    for (const auto& c : cases) {
        zrProductAttributeValueArray values;
        std::string trace;
        for (const Criterion& v : c.values) {
            auto* value = values.AddNew();
            value->setAttributeId(std::stoi(v.first));
            value->setAttributeValue(v.value);
            value->setAnyValue(v.any);
            value->setDeleted(v.deleted);
            trace += std::string(v.first) + "=" + (v.any ? "*" : v.value) + (v.deleted ? " (deleted)" : "") + "; ";
        }
        SCOPED_TRACE(trace);
        std::unique_ptr<zrVehicle2Array> matched;
        vehicles->GetVehiclesByProductAttributeValues(session, &values, matched);
        ASSERT_TRUE(matched);
        EXPECT_EQ(ids(*matched), fitting(c.expected));
    }
}

TEST_F(VehicleMatchingTest, MatchedVehiclesCarryTheirNamesAndSteeringSide)
{
    zrProductSizeArray sizes;
    auto* size = sizes.AddNew();
    size->setSizeType("Speaker Size");
    size->setSize("5.25\"");
    std::unique_ptr<zrVehicle2Array> matched;
    vehicles->GetVehiclesByProductSizes(session, &sizes, matched);
    ASSERT_TRUE(matched);
    std::set<std::string> makes;
    // Counted because the checks inside the loop run only for flagged vehicles: if the flag never
    // arrived, they would all be passed over and only the count would show it.
    int rightHandDrive = 0;
    for (const zrVehicle2* v : *matched) {
        makes.insert(v->Make()->Make());
        EXPECT_FALSE(v->Model()->Model().empty());
        EXPECT_FALSE(v->BodyType()->BodyType().empty());
        EXPECT_GE(v->Year(), 2010);
        if (v->RightHandDrive()) {
            ++rightHandDrive;
            EXPECT_EQ(v->Model()->Model(), "Berlingo");
            EXPECT_EQ(v->Trim(), "Multispace XTR");
        }
    }
    // Depth is left unset in the search, so both makes with an opening of this size are found at
    // whatever depth.
    EXPECT_EQ(makes, (std::set<std::string>{"Citro\xEBn", "Volkswagen"}));
    EXPECT_EQ(rightHandDrive, 1);
}

TEST_F(VehicleMatchingTest, ASearchGivesAtMostAFewHundredCriteria)
{
    // Each criterion is a query of its own: a long list kept a worker busy for
    // minutes. Deleted entries are not criteria and do not count.
    const auto sizesOf = [](int count, int deleted) {
        // The array belongs to the returned pointer. In the calls below that pointer is a
        // temporary, which lives until the whole statement, and so the remote call, is done.
        auto sizes = std::make_unique<zrProductSizeArray>();
        for (int i = 0; i < count + deleted; ++i) {
            auto* size = sizes->AddNew();
            size->setSizeType("Speaker Size");
            size->setSize("4\"");
            // The first count entries are live and the rest deleted: 256 and 1000 send 1256
            // entries, of which 256 count towards the limit.
            size->setDeleted(i >= count);
        }
        return sizes;
    };
    const auto valuesOf = [](int count) {
        auto values = std::make_unique<zrProductAttributeValueArray>();
        for (int i = 0; i < count; ++i) {
            auto* value = values->AddNew();
            value->setAttributeId(501);
            value->setAttributeValue("No");
        }
        return values;
    };
    std::unique_ptr<zrVehicle2Array> matched;
    vehicles->GetVehiclesByProductSizes(session, sizesOf(256, 1000).get(), matched);
    ASSERT_TRUE(matched);
    // The 256 sizes are all the same, so the answer is that of a single 4" size.
    EXPECT_EQ(ids(*matched), fitting({{"Jeep", "Wrangler", 2007, 2017}}));
    vehicles->GetVehiclesByProductAttributeValues(session, valuesOf(256).get(), matched);
    ASSERT_TRUE(matched);
    EXPECT_EQ(ids(*matched), fitting({{"Toyota", "Tacoma", 2005, 2015}, {"Jeep", "Wrangler", 2007, 2016}}));

    // Gives the server's error text, or "answered" if the call went through. That word does not
    // contain the limit message, so a call that is wrongly accepted fails the checks below.
    const auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const remoting::RemoteError& e) {
            return std::string(e.what());
        }
        return std::string("answered");
    };
    // 257 is the first count past the limit. The text is searched for rather than compared whole,
    // so the error may carry more around it.
    EXPECT_NE(refused([&] { vehicles->GetVehiclesByProductSizes(session, sizesOf(257, 0).get(), matched); })
                  .find("A vehicle search may give at most 256 sizes"),
              std::string::npos);
    EXPECT_NE(refused([&] { vehicles->GetVehiclesByProductAttributeValues(session, valuesOf(257).get(), matched); })
                  .find("A vehicle search may give at most 256 attribute values"),
              std::string::npos);
}
