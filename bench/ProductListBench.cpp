// The server's answer to GetManufacturerProducts8 for a manufacturer with
// 10,000 products and for one with 100,000, in process over a database
// made for the run: the handler's reading alone, then the whole answer
// (request read, session checked, list read, reply encoded, compressed
// and sealed). Each larger list reports its time as a ratio of the
// smaller one's, and the whole answer its peak heap use per reply byte.
// Beside the handler's reading, the same rows and columns read by a bare
// sqlite3_step loop over the same file, as the yardstick of what SQLite
// itself needs; that run reports the handler's time as a multiple of it,
// once more on a connection that has seen many other statements.

#include "LargeCatalogue.h"
#include "SeededServer.h"

#include "core/Server.h"
#include "services/ProductLists.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/EncodedArray.h"
#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <time.h>

// Heap use through operator new, for the peak during one answer.
namespace {
std::atomic<int64_t> heapNow{0}, heapPeak{0};

void* tracked(size_t n)
{
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const int64_t now = heapNow += int64_t(malloc_usable_size(p));
    int64_t peak = heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void untracked(void* p) noexcept
{
    if (!p)
        return;
    heapNow -= int64_t(malloc_usable_size(p));
    std::free(p);
}
} // namespace

void* operator new(size_t n) { return tracked(n); }
void* operator new[](size_t n) { return tracked(n); }
void operator delete(void* p) noexcept { untracked(p); }
void operator delete[](void* p) noexcept { untracked(p); }
void operator delete(void* p, size_t) noexcept { untracked(p); }
void operator delete[](void* p, size_t) noexcept { untracked(p); }

namespace {

constexpr int SmallManufacturer = 901, LargeManufacturer = 902;
constexpr const char* EnvelopePassword = "bench-envelope-passphrase";

struct Fixture {
    std::filesystem::path folder;
    std::unique_ptr<server::Server> server;
    // The bench's own connection to the server's file, for seeding and for
    // calling the list reader directly.
    std::unique_ptr<server::Database> db;
    std::string session;

    Fixture()
    {
        contracts::initialize();
        char pattern[] = "/tmp/product-list-bench-XXXXXX";
        folder = mkdtemp(pattern);
        server::ServerConfig config;
        config.envelopePassword = EnvelopePassword;
        config.databasePath = (folder / "catalogue.db").string();
        server = bench::seededServer(config, db, [&](server::Database& seeded) {
            bench::seedManufacturer(seeded, SmallManufacturer, 10000, 1000000, 24);
            bench::seedManufacturer(seeded, LargeManufacturer, 100000, 2000000, 24);
            seeded.prepare("INSERT INTO users(company_id, username, password) VALUES (1, 'bench', '-')").run();
            session = server::createSession(seeded, int(seeded.lastInsertId()), config.sessionTimeoutMinutes);
        });
    }
    ~Fixture()
    {
        db.reset();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

int manufacturerOf(int count)
{
    return count == 10000 ? SmallManufacturer : LargeManufacturer;
}

// Seconds per iteration of the 10,000-product runs, for the larger one's ratio.
std::map<std::string, double> smallTimes;

void reportScaling(benchmark::State& state, const char* name, double seconds)
{
    const double perIteration = seconds / double(state.iterations());
    if (state.range(0) == 10000)
        smallTimes[name] = perIteration;
    else if (smallTimes.count(name))
        state.counters["x_of_10000"] = perIteration / smallTimes[name];
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ProductListHandler(benchmark::State& state)
{
    auto& f = fixture();
    const int manufacturer = manufacturerOf(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto list = server::encodeManufacturerProducts(*f.db, manufacturer, -1);
        const auto stop = std::chrono::steady_clock::now();
        if (list->count() != state.range(0)) {
            state.SkipWithError("the list is not whole");
            break;
        }
        const double seconds = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        list.reset(); // not the handler's time: the server frees it after replying
    }
    reportScaling(state, "handler", total);
}

// The rows and columns of a manufacturer's list straight through the C
// API: one statement per table for the whole list in list order, prepared
// once, each value taken as the handler takes it (text as bytes, numbers
// as numbers) and nothing built from it.
class BareRead {
public:
    explicit BareRead(sqlite3* db)
    {
        const std::string listed = " FROM products p CROSS JOIN {} x ON x.product_id = p.id WHERE p.manufacturer_id "
                                   "= ?1 AND p.deleted = 0 ORDER BY p.part_number, p.id, ";
        add(db, "SELECT name FROM manufacturers WHERE id = ?1", "t");
        add(db,
            "SELECT id, category_id, part_number, description, created, updated, link, image, instructions, "
            "universal, application_notes, vehicle_guides, fit_guides, large_description, start_year, end_year, "
            "active, dynamic_details, msrp_price, map_price, online_price, store_price, special_price, order_forms, "
            "on_landing, custom_category, upc FROM products p WHERE manufacturer_id = ?1 AND deleted = 0 "
            "ORDER BY part_number, id",
            "iitttttttitiitttiiiiiiiiitt");
        add(db, child(listed, "product_sizes", "x.size_type, x.size, x.depth, x.deleted", "x.id"), "ittri");
        add(db, child(listed, "product_categories", "x.category_id", "x.category_id"), "ii");
        add(db, child(listed, "product_specs", "x.id, x.spec, x.sort_order", "x.sort_order, x.id"), "iiti");
        add(db, child(listed, "product_attribute_values", "x.attribute_id, x.value, x.any_value", "x.id"), "iiti");
    }
    ~BareRead()
    {
        for (auto& [stmt, types] : statements_)
            sqlite3_finalize(stmt);
    }

    // The number of product rows; every value goes into `sink`.
    int64_t read(int manufacturerId, uint64_t& sink)
    {
        int64_t products = 0;
        for (size_t n = 0; n < statements_.size(); ++n) {
            auto& [stmt, types] = statements_[n];
            sqlite3_bind_int(stmt, 1, manufacturerId);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                products += n == 1;
                for (int c = 0; c < int(types.size()); ++c) {
                    switch (types[size_t(c)]) {
                    case 'i': sink += uint64_t(sqlite3_column_int64(stmt, c)); break;
                    case 'r': sink += uint64_t(sqlite3_column_double(stmt, c)); break;
                    default:
                        sink += reinterpret_cast<uintptr_t>(sqlite3_column_text(stmt, c));
                        sink += uint64_t(sqlite3_column_bytes(stmt, c));
                    }
                }
            }
            sqlite3_reset(stmt);
        }
        return products;
    }

private:
    static std::string child(const std::string& listed, const char* table, const char* columns, const char* order)
    {
        std::string from = listed;
        from.replace(from.find("{}"), 2, table);
        return std::string("SELECT x.product_id, ") + columns + from + order;
    }
    void add(sqlite3* db, const std::string& sql, const char* types)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        statements_.emplace_back(stmt, types);
    }

    std::vector<std::pair<sqlite3_stmt*, std::string>> statements_;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The processor time of the calling thread: on a shared machine the wall
// clock also counts the time others had the processor.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The handler's reading and the bare loop by turns, each in a read
// transaction as the server runs a call, the order swapped every round so
// that neither always finds the caches the other left. The time shown is
// the handler's; bare_ms is the loop's median, x_bare_step the ratio of
// the two medians, x_bare_step_cpu the same in the thread's processor time.
void compareWithBareStep(benchmark::State& state, server::Database& db)
{
    const int manufacturer = manufacturerOf(int(state.range(0)));
    BareRead bare(db.handle());
    std::vector<double> handlerTimes, bareTimes, handlerCpu, bareCpu;
    uint64_t sink = 0;
    bool bareFirst = false;
    for (auto _ : state) {
        double handlerSeconds = 0, bareSeconds = 0;
        int64_t handlerRows = 0, bareRows = 0;
        for (int turn = 0; turn < 2; ++turn) {
            server::Transaction tx(db, server::Transaction::Read);
            const double cpu = threadSeconds();
            const auto start = std::chrono::steady_clock::now();
            if ((turn == 0) == bareFirst) {
                bareRows = bare.read(manufacturer, sink);
                bareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                bareCpu.push_back(threadSeconds() - cpu);
            } else {
                // As a binary reply lists them: encoded batch by batch.
                auto list = server::encodeManufacturerProducts(db, manufacturer, -1);
                handlerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                handlerCpu.push_back(threadSeconds() - cpu);
                handlerRows = list->count();
            }
        }
        bareFirst = !bareFirst;
        if (handlerRows != state.range(0) || bareRows != state.range(0)) {
            state.SkipWithError("a list is not whole");
            break;
        }
        state.SetIterationTime(handlerSeconds);
        handlerTimes.push_back(handlerSeconds);
        bareTimes.push_back(bareSeconds);
    }
    benchmark::DoNotOptimize(sink);
    if (handlerTimes.empty())
        return;
    state.counters["bare_ms"] = median(bareTimes) * 1000;
    state.counters["x_bare_step"] = median(handlerTimes) / median(bareTimes);
    state.counters["x_bare_step_cpu"] = median(handlerCpu) / median(bareCpu);
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_HandlerVersusBareStep(benchmark::State& state)
{
    compareWithBareStep(state, *fixture().db);
}

// The same on a connection of its own that has already kept as many
// statements as it may, as a server's connection has after many kinds of
// calls: the list's statements are to stay prepared all the same.
void BM_HandlerVersusBareStepAfterManyStatements(benchmark::State& state)
{
    server::Database db(fixture().db->path());
    for (int i = 0; i < 1000; ++i)
        db.prepare("SELECT " + std::to_string(i) + " AS other").step();
    compareWithBareStep(state, db);
}

std::vector<uint8_t> request(const std::string& session, int manufacturer)
{
    remoting::BinaryMessage m;
    m.addEnvelope(std::make_shared<remoting::AesEnvelope>(EnvelopePassword));
    m.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetManufacturerProducts8");
    const auto ref = remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices",
                                             "GetManufacturerProducts8");
    const int32_t category = -1;
    m.writeValue(ref.operation->params[0], &session);
    m.writeValue(ref.operation->params[1], &category);
    m.writeValue(ref.operation->params[2], &manufacturer);
    m.finalize();
    return m.data();
}

void BM_ServerAnswer(benchmark::State& state)
{
    auto& f = fixture();
    double total = 0;
    int64_t peak = 0;
    size_t replySize = 0;
    for (auto _ : state) {
        // Sealed afresh each time: the server refuses a replayed message.
        const auto bytes = request(f.session, manufacturerOf(int(state.range(0))));
        const int64_t before = heapNow.load();
        heapPeak = before;
        const auto start = std::chrono::steady_clock::now();
        auto reply = f.server->handle(bytes, server::MessageFormat::Binary);
        const auto stop = std::chrono::steady_clock::now();
        if (reply.fault) {
            state.SkipWithError("the server answered with a fault");
            break;
        }
        peak = std::max(peak, heapPeak.load() - before);
        replySize = reply.data.size();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    reportScaling(state, "answer", total);
    state.counters["reply_bytes"] = double(replySize);
    state.counters["peak_heap_per_reply_byte"] = replySize ? double(peak) / double(replySize) : 0;
}

} // namespace

// The larger lists a few times over, so that one slow run does not decide.
BENCHMARK(BM_ProductListHandler)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProductListHandler)->Arg(100000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerVersusBareStep)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerVersusBareStep)->Arg(100000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerVersusBareStepAfterManyStatements)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerAnswer)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerAnswer)->Arg(100000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
