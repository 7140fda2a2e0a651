// The client-side vehicle tree: each level asks with the key of its parents,
// is kept once loaded, and stays empty (never broken) when a reply brings
// nothing.
#include "FakeContext.h"

#include "trees/VehicleList.h"

#include "zrVehicles_Intf.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using remoting::ServerCall;

// Builds the text that FakeContext::describe gives for a call, with the session id as the first
// argument. "GetVehicleModels2 MakeId=7" becomes "GetVehicleModels2 SessionId={...} MakeId=7", so
// the expected lists below can leave the session out.
std::string withSession(const std::string& call)
{
    const auto space = call.find(' ');
    const std::string operation = call.substr(0, space);
    // Without arguments find gives npos. The substr above then takes the whole text, but
    // substr(npos) would throw, hence the separate case. Otherwise rest keeps its leading blank,
    // which separates it from the session id.
    const std::string rest = space == std::string::npos ? "" : call.substr(space);
    return operation + " SessionId=" + FakeContext::Session + rest;
}

// A small catalogue: make 7 has models, make 13 none.
void serveCatalogue(FakeContext& context)
{
    context.replies["GetVehicleMakes2"] = [](ServerCall& call) {
        auto makes = std::make_unique<zrVehicleMakeArray>();
        const struct {
            int id;
            const char* name;
            bool hasVehicles;
        } rows[] = {{7, " ford\t", true}, {12, "citro\xEBn", true}, {13, "Tesla", false}};
        // The names are sent with stray blanks and in lower or mixed case, so a test that reads
        // FORD has seen the client clean them up.
        for (const auto& r : rows) {
            auto* m = makes->AddNew();
            m->setMakeID(r.id);
            m->setMake(r.name);
            m->setHasVehicles(r.hasVehicles);
        }
        call.param("Makes").object = std::move(makes);
    };
    context.replies["GetVehicleModels2"] = [](ServerCall& call) {
        auto models = std::make_unique<zrVehicleModelArray>();
        // Any make other than 7 and 12 gets an array with no entries. That differs from a reply
        // with no array at all, which a later test covers.
        if (call.param("MakeId").integer == 7) {
            auto* a = models->AddNew();
            a->setModelID(70);
            a->setModel("f-150 ");
            a->setHasVehicles(true);
            auto* b = models->AddNew();
            b->setModelID(71);
            // The flag is left unset for this model, and the client is expected to read it as
            // false.
            b->setModel("Bronco");
        } else if (call.param("MakeId").integer == 12) {
            auto* c = models->AddNew();
            c->setModelID(120);
            c->setModel("C4");
            c->setHasVehicles(true);
        }
        call.param("Models").object = std::move(models);
    };
    context.replies["GetVehicleYears2"] = [](ServerCall& call) {
        auto years = std::make_unique<zrIntegerArray>();
        for (int year : {2014, 2009, 2012}) // not sorted: the client keeps this order
            years->Add(year);
        call.param("Years").object = std::move(years);
    };
    context.replies["GetVehicleBodyTypes2"] = [](ServerCall& call) {
        auto bodyTypes = std::make_unique<zrVehicleBodyTypeArray>();
        auto* b = bodyTypes->AddNew();
        b->setBodyTypeID(5);
        b->setBodyType("pickup");
        call.param("BodyTypes").object = std::move(bodyTypes);
    };
    context.replies["GetVehicleTrims3"] = [](ServerCall& call) {
        auto trims = std::make_unique<zrStringArray>();
        // The empty name is an entry of its own and must survive as the first trim. The other two
        // show trimming and upper-casing.
        for (const char* trim : {"", " xlt", "Lariat"})
            trims->Add(trim);
        call.param("Trims").object = std::move(trims);
    };
}

// With load set it loads even a list that has content, which is how a second answer is tried out.
// If Load throws, no count is returned, so the caller has to ask again with load false.
template <class List>
int countOf(List& list, bool load)
{
    if (load)
        list.Load();
    return list.Count();
}

// What a picker does before it lists a node's children.
template <class List>
List& used(List& list)
{
    // An empty list is the only sign that a level was not loaded yet. A level that was loaded but
    // came back empty therefore looks the same and is asked for again.
    if (list.Count() == 0)
        list.Load();
    return list;
}

TEST(VehicleList, EachLevelAsksWithTheKeyOfItsParents)
{
    FakeContext context;
    serveCatalogue(context);
    TpvxVehicleList vehicles(context);

    TpvxMakeList& makes = vehicles.Makes();
    makes.Load();
    ASSERT_EQ(makes.Count(), 3);
    EXPECT_EQ(makes.GetItem(0)->GetMake(), QStringLiteral("FORD"));
    EXPECT_EQ(makes.GetItem(1)->GetMake(), QString::fromUtf8("CITRO\xC3\x8BN")) << "the accented letter too";
    EXPECT_TRUE(makes.GetItem(0)->HasVehicles());
    EXPECT_FALSE(makes.GetItem(2)->HasVehicles());

    TpvxModelList& models = makes.GetItem(0)->Models();
    models.Load();
    ASSERT_EQ(models.Count(), 2);
    EXPECT_EQ(models.GetItem(0)->GetModel(), QStringLiteral("F-150"));
    EXPECT_TRUE(models.GetItem(0)->HasVehicles());
    EXPECT_FALSE(models.GetItem(1)->HasVehicles());

    TpvxYearList& years = models.GetItem(0)->Years();
    years.Load();
    ASSERT_EQ(years.Count(), 3);
    EXPECT_EQ(years.GetItem(0)->Year(), 2014);
    EXPECT_EQ(years.GetItem(1)->Year(), 2009);
    EXPECT_EQ(years.GetItem(2)->Year(), 2012);

    // Index 2 is the year 2012, since the years stay in the order sent: 2014, 2009, 2012. The two
    // requests that follow must therefore carry Year=2012.
    TpvxBodyTypeList& bodyTypes = years.GetItem(2)->BodyTypes();
    bodyTypes.Load();
    ASSERT_EQ(bodyTypes.Count(), 1);
    EXPECT_EQ(bodyTypes.GetItem(0)->GetBodyType(), QStringLiteral("PICKUP"));

    TpvxTrimList& trims = bodyTypes.GetItem(0)->Trims();
    trims.Load();
    ASSERT_EQ(trims.Count(), 3);
    EXPECT_EQ(trims.GetItem(0)->GetTrim(), QString());
    EXPECT_EQ(trims.GetItem(1)->GetTrim(), QStringLiteral("XLT"));
    EXPECT_EQ(trims.GetItem(2)->GetTrim(), QStringLiteral("LARIAT"));

    // Each request repeats the key of the level above and adds one part: make 7, then model 70,
    // then the year, then body type 5. The full comparison also rules out extra calls made by
    // reading counts or items.
    EXPECT_EQ(context.calls, (std::vector<std::string>{
                                 withSession("GetVehicleMakes2"),
                                 withSession("GetVehicleModels2 MakeId=7"),
                                 withSession("GetVehicleYears2 MakeId=7 ModelId=70"),
                                 withSession("GetVehicleBodyTypes2 MakeId=7 ModelId=70 Year=2012"),
                                 withSession("GetVehicleTrims3 MakeId=7 ModelId=70 Year=2012 BodyTypeId=5"),
                             }));
    EXPECT_EQ(context.server.lastLibrary, "zrVehicles");
    EXPECT_EQ(context.server.lastInterface, "zrVehicleServices");

    // Every load: wait, channel and message for the proxy, then the session id, one call.
    std::vector<std::string> expectedLog;
    for (const char* op :
         {"GetVehicleMakes2", "GetVehicleModels2", "GetVehicleYears2", "GetVehicleBodyTypes2", "GetVehicleTrims3"})
        expectedLog.insert(expectedLog.end(),
                           {"beginWait", "channel", "message", "sessionId", "call " + std::string(op), "endWait"});
    // Five loads with six steps each make 30 entries. As the log is compared whole, a step outside
    // a load or a change of order within one fails.
    EXPECT_EQ(context.log, expectedLog);

    // The leaf carries the whole key, down to the steering sides nobody loads.
    const TpvxTrim* xlt = trims.GetItem(1);
    EXPECT_EQ(xlt->MakeId(), 7);
    EXPECT_EQ(xlt->ModelId(), 70);
    EXPECT_EQ(xlt->Year(), 2012);
    EXPECT_EQ(xlt->BodyTypeId(), 5);
    EXPECT_EQ(xlt->SessionManager(), &context);
    // Nothing is loaded here, so the list is empty, yet it must already know its full key and the
    // session manager. The trim name it holds is the upper-cased one, not the " xlt" that was
    // sent.
    const TpvxSteeringSideList& sides = xlt->SteeringSides();
    EXPECT_EQ(sides.Count(), 0);
    EXPECT_EQ(sides.MakeId(), 7);
    EXPECT_EQ(sides.ModelId(), 70);
    EXPECT_EQ(sides.Year(), 2012);
    EXPECT_EQ(sides.BodyTypeId(), 5);
    EXPECT_EQ(sides.Trim(), QStringLiteral("XLT"));
    EXPECT_EQ(sides.SessionManager(), &context);
}

TEST(VehicleList, ALoadedLevelIsKeptAndAnEmptyOneAskedAgain)
{
    FakeContext context;
    serveCatalogue(context);
    TpvxVehicleList vehicles(context);
    TpvxMakeList& makes = used(vehicles.Makes());
    TpvxMake* ford = makes.GetItem(0);
    TpvxMake* citroen = makes.GetItem(1);
    TpvxMake* tesla = makes.GetItem(2);

    // Back and forth between makes and models.
    used(ford->Models());
    used(citroen->Models());
    // Ford's models were loaded two lines earlier, so this must not cause a second request for
    // make 7.
    TpvxModel* f150 = used(ford->Models()).GetItem(0);
    used(f150->Years());
    // Goes down the whole branch again from the makes. Each level on it has content by now, so it
    // must add no call.
    used(used(makes).GetItem(0)->Models().GetItem(0)->Years());
    // A make without models is asked for every time.
    EXPECT_EQ(used(tesla->Models()).Count(), 0);
    EXPECT_EQ(used(tesla->Models()).Count(), 0);

    // Six calls in all. Make 7 appears once for models although its list was used several times,
    // and make 13 appears twice because its empty list was asked for again.
    EXPECT_EQ(context.calls, (std::vector<std::string>{
                                 withSession("GetVehicleMakes2"),
                                 withSession("GetVehicleModels2 MakeId=7"),
                                 withSession("GetVehicleModels2 MakeId=12"),
                                 withSession("GetVehicleYears2 MakeId=7 ModelId=70"),
                                 withSession("GetVehicleModels2 MakeId=13"),
                                 withSession("GetVehicleModels2 MakeId=13"),
                             }));

    // An explicit new load replaces a level rather than adding to it.
    ford->Models().Load();
    // The same two models come back, so a load that added to the list would give 4.
    EXPECT_EQ(ford->Models().Count(), 2);
}

// Each level loaded once with content, then again with the given answer.
TEST(VehicleList, AReplyWithoutAnArrayOrAFaultLeavesTheLevelEmpty)
{
    // Each level of the first branch: loads it when asked to, answers its count.
    const struct {
        const char* level;
        const char* operation;
        // Reaches its level through the first item of each level above, without loading those.
        // They must already have content, or GetItem(0) would throw, and only the last list is
        // affected by load.
        std::function<int(TpvxVehicleList&, bool load)> count;
    } levels[] = {
        {"makes", "GetVehicleMakes2", [](TpvxVehicleList& v, bool load) { return countOf(v.Makes(), load); }},
        {"models", "GetVehicleModels2",
         [](TpvxVehicleList& v, bool load) { return countOf(v.Makes().GetItem(0)->Models(), load); }},
        {"years", "GetVehicleYears2",
         [](TpvxVehicleList& v, bool load) {
             return countOf(v.Makes().GetItem(0)->Models().GetItem(0)->Years(), load);
         }},
        {"body types", "GetVehicleBodyTypes2",
         [](TpvxVehicleList& v, bool load) {
             return countOf(v.Makes().GetItem(0)->Models().GetItem(0)->Years().GetItem(0)->BodyTypes(), load);
         }},
        {"trims", "GetVehicleTrims3",
         [](TpvxVehicleList& v, bool load) {
             return countOf(
                 v.Makes().GetItem(0)->Models().GetItem(0)->Years().GetItem(0)->BodyTypes().GetItem(0)->Trims(), load);
         }},
    };
    const struct {
        const char* what;
        std::function<void(ServerCall&)> reply;
        bool raises;
    } answers[] = {
        {"no array", [](ServerCall&) {}, false},
        {"a fault", [](ServerCall&) -> void { throw remoting::RemoteError("vehicle data is being rebuilt"); }, true},
    };
    // Five levels with two answers each make ten runs. Each one builds a new context and tree, so
    // an answer swapped in for one run cannot reach the next.
    for (const auto& level : levels)
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(level.level) + ", " + answer.what);
            FakeContext context;
            serveCatalogue(context);
            TpvxVehicleList vehicles(context);
            // Every level along the first branch loaded.
            used(used(used(used(used(vehicles.Makes()).GetItem(0)->Models()).GetItem(0)->Years()).GetItem(0)->BodyTypes())
                     .GetItem(0)
                     ->Trims());
            // Makes sure there was something to lose. Otherwise a count of 0 at the end would
            // prove nothing.
            ASSERT_GT(level.count(vehicles, false), 0);

            // Swapped only now, after the first branch has been loaded with the normal replies.
            // The other operations keep theirs.
            context.replies[level.operation] = answer.reply;
            if (answer.raises)
                EXPECT_THROW(level.count(vehicles, true), remoting::Exception);
            else
                EXPECT_NO_THROW(level.count(vehicles, true));
            // The old entries must be gone after a fault as well, unlike in the category tree,
            // which keeps its content then. The count is read without loading, because a new load
            // would throw again.
            EXPECT_EQ(level.count(vehicles, false), 0);
            EXPECT_EQ(context.waitDepth, 0);
        }
}

TEST(VehicleList, EmptySlotsAreSkipped)
{
    FakeContext context;
    context.replies["GetVehicleMakes2"] = [](ServerCall& call) {
        auto makes = std::make_unique<zrVehicleMakeArray>();
        makes->AddNew()->setMake("Audi");
        // A null entry between two real ones. Two makes must remain and BMW must move up to index
        // 1, so the gap does not show in the indexes.
        makes->Add(nullptr);
        makes->AddNew()->setMake("BMW");
        call.param("Makes").object = std::move(makes);
    };
    TpvxVehicleList vehicles(context);
    vehicles.Makes().Load();
    ASSERT_EQ(vehicles.Makes().Count(), 2);
    EXPECT_EQ(vehicles.Makes().GetItem(1)->GetMake(), QStringLiteral("BMW"));
}

TEST(VehicleList, NamesAreTrimmedAndUpperCased)
{
    // Both columns are UTF-8 and are compared after decoding. Only the ends are trimmed, and a
    // letter without a one-character capital in the same character set stays as it is.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" ford ", "FORD"},
        {"\t\r\nmustang\x01", "MUSTANG"},
        {"grand cherokee", "GRAND CHEROKEE"},   // inner blanks stay
        {"citro\xC3\xABn", "CITRO\xC3\x8BN"},   // accented letters too, as letters
        {"gro\xC3\x9F" "e", "GRO\xC3\x9F" "E"},     // sharp s has no one-letter capital
        {"10\xC2\xB5" "h", "10\xC2\xB5" "H"},       // the micro sign's capital is Greek
        {"\xC3\xA9lan \xC2\xA0", "\xC3\x89LAN \xC2\xA0"}, // a no-break space is no blank
        {"mx-5 miata", "MX-5 MIATA"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QString in = QString::fromUtf8(c.in), out = QString::fromUtf8(c.out);
        // The same result is expected from the function itself and from the setters of a make and
        // a trim, so a name is normalized whichever way it gets in.
        EXPECT_EQ(pvxNormalizedName(in), out) << c.in;
        TpvxMake make;
        make.SetMake(in);
        EXPECT_EQ(make.GetMake(), out) << c.in;
        TpvxTrim trim;
        trim.SetTrim(in);
        EXPECT_EQ(trim.GetTrim(), out) << c.in;
        // The steering side list has to follow the name given to its trim by SetTrim, since that
        // name is part of its key.
        EXPECT_EQ(trim.SteeringSides().Trim(), out) << c.in;
    }
}

TEST(VehicleList, MisuseRaisesInsteadOfCrashing)
{
    TpvxVehicleList vehicles;
    EXPECT_THROW(vehicles.Makes().Load(), std::logic_error) << "no session manager";
    // A list made on its own, outside any tree, must refuse to load in the same way.
    TpvxYearList years;
    EXPECT_THROW(years.Load(), std::logic_error);

    FakeContext context;
    serveCatalogue(context);
    vehicles.SetSessionManager(&context);
    // The makes list was already used before the manager was set, so setting it on the tree has to
    // reach lists that exist by then. The check further down shows that nodes loaded later get it
    // too.
    EXPECT_EQ(vehicles.Makes().SessionManager(), &context);
    vehicles.Makes().Load();
    EXPECT_EQ(vehicles.Makes().GetItem(0)->Models().SessionManager(), &context);
    // The catalogue has three makes, so 0 to 2 are valid and 3 is the first index past the end.
    EXPECT_THROW(vehicles.Makes().GetItem(3), std::out_of_range);
    EXPECT_THROW(vehicles.Makes().GetItem(-1), std::out_of_range);
}

} // namespace
