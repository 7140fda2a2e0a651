// Long lists from a client that repeat what the server needs once: a
// product listed many times, a pair, a category, changes by the ten
// thousand. What a call costs is counted, not timed: the statements the
// server's database runs and the steps and full-scan rows they take, which
// a busy machine does not change. Where the cost is the server's own loop
// over the list, no database count sees it; its processor time (not the
// time that passes) is compared at two sizes with a tenfold margin.
//
// One server for the suite: each test counts only its own calls.
#include "CatalogueSession.h"

#include "DataAbstract_Intf.h"
#include "DataTables_Intf.h"

#include "data/TableStream.h"

#include "remoting/Errors.h"

#include <pthread.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The server's database work so far, from its test hook.
struct Work {
    uint64_t statements = 0;
    uint64_t steps = 0;
    uint64_t fullScanSteps = 0;

    Work operator-(const Work& o) const
    {
        return {statements - o.statements, steps - o.steps, fullScanSteps - o.fullScanSteps};
    }
};

std::ostream& operator<<(std::ostream& out, const Work& w)
{
    return out << w.statements << " statements, " << w.steps << " steps, " << w.fullScanSteps << " full-scan steps";
}

// The server's test hook's counts by name.
std::map<std::string, uint64_t> hookCounts(const ServerProcess& server)
{
    httplib::Client http("127.0.0.1", server.port());
    const auto res = http.Get("/_test/work");
    if (!res || res->status != 200)
        throw std::runtime_error("the test server does not count its work");
    std::map<std::string, uint64_t> counts;
    std::istringstream in(res->body);
    std::string name;
    uint64_t value = 0;
    while (in >> name >> value)
        counts[name] = value;
    return counts;
}

Work workSoFar(const ServerProcess& server)
{
    auto counts = hookCounts(server);
    return {counts["statements"], counts["steps"], counts["full-scan-steps"]};
}

template <class Call>
Work workOf(const ServerProcess& server, Call&& call)
{
    const Work before = workSoFar(server);
    call();
    return workSoFar(server) - before;
}

// Processor time the server has used so far, all its threads.
double processorSeconds(pid_t pid)
{
    clockid_t clock;
    timespec t{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        throw std::runtime_error("cannot read the server's processor time");
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <class Call>
double processorSecondsOf(const ServerProcess& server, Call&& call)
{
    const double before = processorSeconds(server.pid());
    call();
    return processorSeconds(server.pid()) - before;
}

// The least processor time each of two calls takes, each run once to warm
// up and then twice in turn with the other, so that what the server
// does meanwhile (a worker giving back memory) weighs on neither.
template <class First, class Second>
std::pair<double, double> leastProcessorSecondsOf(const ServerProcess& server, First&& first, Second&& second)
{
    first();
    second();
    double a = 1e9, b = 1e9;
    for (int i = 0; i < 2; ++i) {
        a = std::min(a, processorSecondsOf(server, first));
        b = std::min(b, processorSecondsOf(server, second));
    }
    return {a, b};
}

class HostileLists : public testing::Test {
protected:
    static void SetUpTestSuite() { server = new ServerProcess(SERVER_EXECUTABLE, {{"max-changes-per-update", "100000"}}); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    // New features; without names each is refused on its own.
    static data::DeltaTable newFeatures(int changes, const std::string& namePrefix = {})
    {
        data::DeltaTable t;
        t.tableName = "ProductFeatures";
        for (const auto& f : ProductFeaturesDefinition::Fields())
            if (f.streamed())
                t.fields.push_back(f);
        for (int i = 0; i < changes; ++i) {
            std::vector<data::Value> row(t.fields.size());
            row.at(size_t(t.fieldIndex("ProductFeatureId"))) = data::Value(-1 - i);
            if (!namePrefix.empty())
                row.at(size_t(t.fieldIndex("ProductFeature"))) = data::Value(namePrefix + std::to_string(i));
            t.changes.push_back({i + 1, data::ChangeStatus::Insert, std::vector<data::Value>(t.fields.size()), row});
        }
        return t;
    }

    static ServerProcess* server;
};

ServerProcess* HostileLists::server = nullptr;

} // namespace

TEST_F(HostileLists, AProductListedManyTimesGetsTheVehiclesOfAnotherOnce)
{
    CatalogueSession editor = editorOf(*server);
    // Demo product 16 fits some sixty vehicles; products 2 and 3 are others
    // of the editor's. Each listing associated every vehicle again.
    const auto give = [&](int target, int times) {
        zrProduct5Array targets;
        for (int i = 0; i < times; ++i)
            targets.AddNew()->setProductID(target);
        return workOf(*server, [&] { editor.products()->AddVehicleProductsByProduct2(editor.session, 16, &targets); });
    };
    const Work once = give(2, 1), often = give(3, 1000);
    EXPECT_LT(often.statements, once.statements + 50) << "once: " << once << "; listed 1,000 times: " << often;

    std::unique_ptr<zrVehicleArray> source;
    editor.products()->GetProductVehicles(editor.session, 16, source);
    std::set<int> sourceIds;
    for (const zrVehicle* v : *source)
        sourceIds.insert(v->VehicleID());
    ASSERT_GT(sourceIds.size(), 10u);
    for (int target : {2, 3}) {
        std::unique_ptr<zrVehicleArray> given;
        editor.products()->GetProductVehicles(editor.session, target, given);
        std::set<int> givenIds;
        for (const zrVehicle* v : *given)
            givenIds.insert(v->VehicleID());
        EXPECT_TRUE(std::includes(givenIds.begin(), givenIds.end(), sourceIds.begin(), sourceIds.end())) << target;
    }
}

TEST_F(HostileLists, APairListedManyTimesIsClearedOnce)
{
    CatalogueSession editor = editorOf(*server);
    std::unique_ptr<zrVehicleArray> vehicles;
    editor.products()->GetProductVehicles(editor.session, 1, vehicles);
    ASSERT_GT(vehicles->Count(), 1);
    const int vehicle = vehicles->GetItems(0)->VehicleID();
    std::unique_ptr<zrIntegerArray> groups;
    editor.products()->GetVehicleProductGroups(editor.session, vehicle, 1, groups);
    ASSERT_GT(groups->Count(), 0) << "the demo pair has solutions";
    // A thousand listings of one pair of demo product 1: one that is not
    // associated (a look-up each), then one with solutions, which costs the
    // same look-ups and one clearing. Each listing removed the pair and
    // stored it again.
    const auto clear = [&](int vehicleId) {
        zrVehicleProductArray pairs;
        for (int i = 0; i < 1000; ++i) {
            auto* pair = pairs.AddNew();
            pair->setVehicleId(vehicleId);
            pair->setProductId(1);
        }
        return workOf(*server, [&] { editor.products()->ClearVehicleProductGroups2(editor.session, &pairs); });
    };
    const Work reading = clear(987654321), clearing = clear(vehicle);
    EXPECT_LT(clearing.statements, reading.statements + 20) << "reading: " << reading << "; clearing: " << clearing;

    editor.products()->GetVehicleProductGroups(editor.session, vehicle, 1, groups);
    EXPECT_EQ(groups->Count(), 0);
    editor.products()->GetProductVehicles(editor.session, 1, vehicles);
    bool stillFits = false;
    for (const zrVehicle* v : *vehicles)
        stillFits = stillFits || v->VehicleID() == vehicle;
    EXPECT_TRUE(stillFits);
}

TEST_F(HostileLists, ACategoryListedManyTimesIsStoredOnce)
{
    CatalogueSession editor = editorOf(*server);
    std::unique_ptr<zrProduct10> stored;
    editor.products()->GetProduct2(editor.session, 1, stored);
    ASSERT_EQ(stored->ProductID(), 1);
    // Saved with no categories, then with one category listed ten thousand
    // times: each entry was stored again.
    const auto save = [&](int times) {
        zrProduct13 product;
        product.setProductID(1);
        product.setPartNumber(stored->PartNumber());
        constexpr int Uncategorized = 24;
        for (int i = 0; i < times; ++i)
            product.CategoryIds()->Add(Uncategorized);
        return workOf(*server, [&] { editor.products()->SetProduct8(editor.session, &product, nullptr, nullptr); });
    };
    const Work none = save(0), often = save(10000);
    EXPECT_LT(often.statements, none.statements + 50) << "none: " << none << "; listed 10,000 times: " << often;

    std::unique_ptr<zrProduct10> after;
    editor.products()->GetProduct2(editor.session, 1, after);
    EXPECT_EQ(after->CategoryID(), stored->CategoryID());
}

TEST_F(HostileLists, CategoryIdsThatHoldNoProductCostNoQuery)
{
    CatalogueSession editor = editorOf(*server);
    // Category ids half of which are no category at all; the first few hold
    // the editor's products. Each id was asked for with a query of its own.
    const auto ask = [&](int count) {
        zrIntegerArray ids;
        for (int i = 0; i < count; ++i)
            ids.Add(i % 2 ? 1000000 + i : i);
        std::unique_ptr<zrProduct5Array> products;
        const Work work = workOf(
            *server, [&] { editor.products()->GetManufacturerProductsByCategories2(editor.session, 2, &ids, products); });
        EXPECT_GT(products->Count(), 0);
        return work;
    };
    const Work few = ask(100), many = ask(10000);
    EXPECT_LT(many.statements, few.statements + 20) << "100 ids: " << few << "; 10,000 ids: " << many;
}

TEST_F(HostileLists, NewFeaturesCostTheSameHoweverManyThereAre)
{
    CatalogueSession editor = editorOf(*server);
    TDataAbstractService_Proxy proxy(editor.client.message, editor.client.channel, "zrProductDAServices");
    const auto store = [&](int changes, const std::string& prefix) {
        const remoting::BinaryStream delta(data::encodeDelta({newFeatures(changes, prefix)}));
        return workOf(*server, [&] {
            const auto rows = data::decodeUpdateResult(proxy.UpdateData(&delta)->bytes()).at(0).rows;
            EXPECT_EQ(rows.size(), size_t(changes));
            EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.applied; })) << prefix;
        });
    };
    // A hundred new features among the few of the demo, then among some
    // two thousand: each name was compared with every stored one.
    const Work few = store(100, "Few ");
    store(2000, "Many ");
    const Work many = store(100, "Later ");
    EXPECT_LT(many.steps, 2 * few.steps) << "among few: " << few << "; among many: " << many;
}

TEST_F(HostileLists, ARowChangedTwiceIsFoundAsCheaplyAtTheEndOfALongDeltaAsAtItsStart)
{
    CatalogueSession editor = editorOf(*server);
    TDataAbstractService_Proxy proxy(editor.client.message, editor.client.channel, "zrProductDAServices");
    // Every change is answered, each refused on its own.
    {
        const remoting::BinaryStream delta(data::encodeDelta({newFeatures(2000)}));
        EXPECT_EQ(data::decodeUpdateResult(proxy.UpdateData(&delta)->bytes()).at(0).rows.size(), 2000u);
    }
    // The changes are checked before any is applied, and a delta that
    // changes a row twice is refused: as its second change, after reading
    // the whole delta, or as its last, after checking every change too.
    // Comparing every pair of 60,000 changes took forty times as long as
    // reading them.
    const auto repeatingAt = [&](size_t at) {
        data::DeltaTable t = newFeatures(60000);
        t.changes.at(at).recId = t.changes.front().recId;
        return remoting::BinaryStream(data::encodeDelta({t}));
    };
    const auto refused = [&](const remoting::BinaryStream& delta) {
        return [&proxy, &delta] { EXPECT_THROW(proxy.UpdateData(&delta), remoting::RemoteError); };
    };
    const auto early = repeatingAt(1), late = repeatingAt(59999);
    const auto [atStart, atEnd] = leastProcessorSecondsOf(*server, refused(early), refused(late));
    EXPECT_LT(atEnd, 10 * atStart) << "found at the start: " << atStart << " s, at the end: " << atEnd
                                  << " s of processor time";
}

TEST_F(HostileLists, ACatalogueOfManyProductIdsCostsALookUpEach)
{
    CatalogueSession editor = editorOf(*server);
    // A demo product that fits vehicles, then 40,000 ids that are stored
    // nowhere: all different, or one id again and again. Looking each one
    // up among those before it made the different ones cost over a hundred
    // times as much.
    const auto idsOf = [](bool different) {
        auto ids = std::make_unique<zrIntegerArray>();
        ids->Add(1);
        for (int i = 0; i < 40000; ++i)
            ids->Add(1000000 + (different ? i : 0));
        return ids;
    };
    Work same, different;
    const auto catalogue = [&](const zrIntegerArray& ids, Work& work) {
        return [&] {
            std::unique_ptr<zrCatalogVehicleProductsArray> catalog;
            work = workOf(*server, [&] { editor.products()->GetProductCatalog(editor.session, &ids, catalog); });
            EXPECT_EQ(catalog->Count(), 40);
        };
    };
    const auto again = idsOf(false), all = idsOf(true);
    const auto [sameCost, differentCost] =
        leastProcessorSecondsOf(*server, catalogue(*again, same), catalogue(*all, different));
    EXPECT_LT(differentCost, 10 * sameCost) << "one id again: " << sameCost << " s, all different: " << differentCost
                                           << " s of processor time";
    // A look-up each, and no more.
    EXPECT_LT(different.statements, 40001u + 20) << different;
}

TEST_F(HostileLists, TablesAskedForWithLongValueListsKeepNoStatementOfTheirOwn)
{
    CatalogueSession viewer = viewerOf(*server);
    TDataAbstractService_Proxy proxy(viewer.client.message, viewer.client.channel, "zrProductDAServices");
    zrStringArray names;
    names.Add("ProductFeatures");
    const auto ask = [&](int values) {
        data::RequestInfo request;
        request.tableName = "ProductFeatures";
        request.where.assign(8, data::WhereTerm{"ProductFeatureId", {}});
        // The six demo features, then ids of none.
        for (int i = 0; i < values; ++i)
            request.where.front().values.push_back(data::Value(i < 6 ? i + 1 : -i));
        for (auto& term : request.where)
            term.values = request.where.front().values;
        const remoting::BinaryStream info(data::encodeRequests({request}));
        EXPECT_EQ(data::decodeTables(proxy.GetData(&names, &info)->bytes()).at(0).rows.size(), 6u);
    };
    // Each list length made a statement of its own, of most of a megabyte
    // here, kept in the connection for the next request of the same length.
    const auto kept = [&] { return int64_t(hookCounts(*server)["kept-statement-bytes"]); };
    ask(500);
    const int64_t before = kept();
    for (int i = 1; i <= 8; ++i)
        ask(500 + i);
    EXPECT_LT(kept() - before, int64_t(1) << 20) << "kept before: " << before << " bytes";
}
