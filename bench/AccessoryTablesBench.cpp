// The two accessory tables the editor asks for on every product it shows
// (the product's accessories and the products it is an accessory of), for
// a manufacturer with 10,000 and with 100,000 products, in process: the
// server's whole answer, beside the reading alone as the server did it
// before (the same SELECTs with the joins left to the planner, which
// walked every product of the manufacturer) and as it does it now. The
// counter "ratio" is old reading / whole answer, "reading_ratio" old
// reading / new reading; "x_of_10000" shows how each grows.
#include "SeededServer.h"

#include "core/Server.h"

#include "DataAbstract_Intf.h"
#include "contracts.h"

#include "data/TableStream.h"
#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/Envelope.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr const char* EnvelopePassword = "bench-envelope-passphrase";
constexpr int AccessoryCount = 50;

// Carries a request straight to the server in the same process.
class InProcessChannel : public remoting::Channel {
public:
    explicit InProcessChannel(server::Server& server) : server_(server) {}
    std::string target() const override { return "in-process"; }

protected:
    std::vector<uint8_t> transmit(std::span<const uint8_t> request, const remoting::Message&) override
    {
        return server_.handle(request, server::MessageFormat::Binary).data;
    }

private:
    server::Server& server_;
};

struct Catalogue {
    int manufacturer;
    int shown; // the product with accessories
    int accessory; // one of them, an accessory of several products
    std::string session;
};

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<server::Server> server;
    std::unique_ptr<server::Database> db;
    std::map<int, Catalogue> catalogues; // by product count

    Fixture()
    {
        contracts::initialize();
        char pattern[] = "/tmp/accessory-tables-bench-XXXXXX";
        folder = mkdtemp(pattern);
        server::ServerConfig config;
        config.envelopePassword = EnvelopePassword;
        config.databasePath = (folder / "catalogue.db").string();
        server = bench::seededServer(config, db, [&](server::Database&) {
            catalogues[10000] = seed(901, 10000, 1000000, config.sessionTimeoutMinutes);
            catalogues[100000] = seed(902, 100000, 2000000, config.sessionTimeoutMinutes);
        });
    }
    ~Fixture()
    {
        db.reset();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    Catalogue seed(int manufacturer, int count, int firstId, int timeout)
    {
        db->prepare("INSERT INTO manufacturers(id, name) VALUES (?, ?)")
            .bind(1, manufacturer)
            .bind(2, "Harbor Audio " + std::to_string(manufacturer))
            .run();
        auto product = db->prepare("INSERT INTO products(id, manufacturer_id, category_id, part_number, "
                                   "description, created, updated) VALUES (?, ?, 24, ?, ?, "
                                   "'2024-05-01 10:00:00', '2024-05-01 10:00:00')");
        for (int i = 0; i < count; ++i) {
            product.reset();
            product.bind(1, firstId + i).bind(2, manufacturer).bind(3, "HA-" + std::to_string(firstId + i));
            product.bind(4, "Harbor product " + std::to_string(i)).run();
        }
        auto link = db->prepare("INSERT INTO product_accessories(product_id, accessory_id, required, created, "
                                "updated) VALUES (?, ?, 0, '2024-05-01 10:00:00', '2024-05-01 10:00:00')");
        const int shown = firstId + count / 2, accessory = firstId + 7;
        for (int a = 0; a < AccessoryCount; ++a) {
            link.reset();
            link.bind(1, shown).bind(2, firstId + 7 + a * 13).run();
            link.reset();
            link.bind(1, firstId + 100 + a).bind(2, accessory).run();
        }
        db->prepare("INSERT INTO companies(id, name, manufacturer_id) VALUES (?, 'Harbor', ?)")
            .bind(1, manufacturer)
            .bind(2, manufacturer)
            .run();
        db->prepare("INSERT INTO users(company_id, username, password) VALUES (?, ?, '-')")
            .bind(1, manufacturer)
            .bind(2, "bench" + std::to_string(manufacturer))
            .run();
        return {manufacturer, shown, accessory, server::createSession(*db, int(db->lastInsertId()), timeout)};
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

std::map<std::string, double> smallTimes;

void reportScaling(benchmark::State& state, const char* name, double perIteration)
{
    if (state.range(0) == 10000)
        smallTimes[name] = perIteration;
    else if (smallTimes.count(name))
        state.counters[std::string("x_of_10000_") + name] = perIteration / smallTimes[name];
}

// The tables as the editor asks for them when it shows a product.
size_t askServer(Fixture& f, const Catalogue& c)
{
    InProcessChannel channel(*f.server);
    remoting::BinaryMessage message;
    // One envelope for the run, as the editor keeps it: deriving its key
    // each time would be most of what is measured.
    static const auto envelope = std::make_shared<remoting::AesEnvelope>(EnvelopePassword);
    message.addEnvelope(envelope);
    message.setClientId(c.session);
    TDataAbstractService_Proxy proxy(message, channel, "zrProductDAServices");
    std::vector<data::RequestInfo> requests(2);
    requests[0].tableName = "ProductAccessories";
    requests[0].params = {{"ProductId", data::Value(c.shown)}};
    requests[1].tableName = "AccessoryProducts";
    requests[1].params = {{"AccessoryId", data::Value(c.accessory)}};
    for (auto& r : requests)
        r.where = {{"ManufacturerId", {data::Value(c.manufacturer)}}};
    zrStringArray names;
    for (const auto& r : requests)
        names.Add(r.tableName);
    const remoting::BinaryStream info(data::encodeRequests(requests));
    const auto reply = proxy.GetData(&names, &info);
    const auto tables = data::decodeTables(reply->bytes());
    return tables.at(0).rows.size() + tables.at(1).rows.size();
}

// The two readings with the joins the server had before (old) and with
// the links driving them as it has now (new): like for like, without the
// message, session and envelope work around them.
size_t read(Fixture& f, const Catalogue& c, bool old)
{
    static const char* const newSql[] = {
        "SELECT pa.product_id, pa.accessory_id, o.manufacturer_id, m.name, o.part_number, o.description, "
        "pa.required, pa.created, pa.updated FROM product_accessories pa CROSS JOIN products o ON o.id = "
        "pa.accessory_id CROSS JOIN manufacturers m ON m.id = o.manufacturer_id WHERE pa.product_id = ? AND "
        "o.deleted = 0 AND o.manufacturer_id = ? AND (o.manufacturer_id IN (?)) ORDER BY m.name, o.part_number, "
        "pa.accessory_id LIMIT ?",
        "SELECT pa.product_id, pa.accessory_id, o.manufacturer_id, m.name, o.part_number, o.description, "
        "pa.required, pa.created, pa.updated FROM product_accessories pa CROSS JOIN products o ON o.id = "
        "pa.product_id CROSS JOIN manufacturers m ON m.id = o.manufacturer_id WHERE pa.accessory_id = ? AND "
        "o.deleted = 0 AND o.manufacturer_id = ? AND (o.manufacturer_id IN (?)) ORDER BY m.name, o.part_number, "
        "pa.product_id LIMIT ?",
    };
    static const char* const oldSql[] = {
        "SELECT pa.product_id, pa.accessory_id, o.manufacturer_id, m.name, o.part_number, o.description, "
        "pa.required, pa.created, pa.updated FROM product_accessories pa JOIN products o ON o.id = pa.accessory_id "
        "JOIN manufacturers m ON m.id = o.manufacturer_id WHERE pa.product_id = ? AND o.deleted = 0 AND "
        "o.manufacturer_id = ? AND (o.manufacturer_id IN (?)) ORDER BY m.name, o.part_number, pa.accessory_id "
        "LIMIT ?",
        "SELECT pa.product_id, pa.accessory_id, o.manufacturer_id, m.name, o.part_number, o.description, "
        "pa.required, pa.created, pa.updated FROM product_accessories pa JOIN products o ON o.id = pa.product_id "
        "JOIN manufacturers m ON m.id = o.manufacturer_id WHERE pa.accessory_id = ? AND o.deleted = 0 AND "
        "o.manufacturer_id = ? AND (o.manufacturer_id IN (?)) ORDER BY m.name, o.part_number, pa.product_id "
        "LIMIT ?",
    };
    server::Transaction tx(*f.db, server::Transaction::Read);
    size_t rows = 0;
    for (int i = 0; i < 2; ++i) {
        auto q = f.db->prepare(old ? oldSql[i] : newSql[i]);
        q.bind(1, i == 0 ? c.shown : c.accessory).bind(2, c.manufacturer).bind(3, c.manufacturer).bind(4, -1);
        while (q.step()) {
            benchmark::DoNotOptimize(q.text(5));
            ++rows;
        }
    }
    return rows;
}

void BM_AccessoryTables(benchmark::State& state)
{
    auto& f = fixture();
    const Catalogue& c = f.catalogues.at(int(state.range(0)));
    double oldWay = 0, newWay = 0, newReading = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const size_t oldRows = read(f, c, true);
        auto stop = std::chrono::steady_clock::now();
        oldWay += std::chrono::duration<double>(stop - start).count();
        start = std::chrono::steady_clock::now();
        const size_t newRead = read(f, c, false);
        stop = std::chrono::steady_clock::now();
        newReading += std::chrono::duration<double>(stop - start).count();
        start = std::chrono::steady_clock::now();
        const size_t newRows = askServer(f, c);
        stop = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        newWay += seconds;
        state.SetIterationTime(seconds);
        // The shown product is also one of the products of the accessory.
        if (oldRows != 2 * AccessoryCount + 1 || newRows != oldRows || newRead != oldRows) {
            state.SkipWithError("the tables are not whole");
            break;
        }
    }
    const double n = double(state.iterations());
    state.counters["old_ms"] = 1000 * oldWay / n;
    state.counters["new_ms"] = 1000 * newWay / n;
    state.counters["reading_ms"] = 1000 * newReading / n;
    state.counters["ratio"] = oldWay / newWay;
    state.counters["reading_ratio"] = oldWay / newReading;
    reportScaling(state, "old", oldWay / n);
    reportScaling(state, "new", newWay / n);
}

} // namespace

BENCHMARK(BM_AccessoryTables)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
