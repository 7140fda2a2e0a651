// The server's answer to GetManufacturerProducts8 for a manufacturer with
// 10,000 products and for one with 100,000, in process over a database
// made for the run: the handler's reading alone, then the whole answer
// (request read, session checked, list read, reply encoded, compressed
// and sealed). Each larger list reports its time as a ratio of the
// smaller one's, and the whole answer its peak heap use per reply byte.
#include "LargeCatalogue.h"

#include "core/Server.h"
#include "services/ProductLists.h"
#include "services/Services.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>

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
        server = std::make_unique<server::Server>(config);
        server::registerServices(*server);
        server->open();
        db = std::make_unique<server::Database>(config.databasePath);
        server::Transaction tx(*db);
        bench::seedManufacturer(*db, SmallManufacturer, 10000, 1000000, 24);
        bench::seedManufacturer(*db, LargeManufacturer, 100000, 2000000, 24);
        db->prepare("INSERT INTO users(company_id, username, password) VALUES (1, 'bench', '-')").run();
        session = server::createSession(*db, int(db->lastInsertId()), config.sessionTimeoutMinutes);
        tx.commit();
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
        auto list = server::readManufacturerProducts(*f.db, manufacturer, -1);
        const auto stop = std::chrono::steady_clock::now();
        if (list->Count() != state.range(0)) {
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
BENCHMARK(BM_ServerAnswer)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerAnswer)->Arg(100000)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
