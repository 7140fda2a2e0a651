// Many clients at once against the real server on loopback: each thread
// logs in once and then calls the product service over HTTP with the
// envelope, as the editor does.
#include "ServerClient.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

ServerProcess& server()
{
    static const bool registered = (contracts::initialize(), true);
    (void)registered;
    static ServerProcess instance(SERVER_EXECUTABLE); // stopped at exit
    return instance;
}

std::atomic<int64_t> errors{0};

void BM_ConcurrentClients(benchmark::State& state)
{
    ServerClient client(server());
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    auto products = CozrProductServices::Create(client.message, client.channel);
    int64_t failed = 0;
    for (auto _ : state) {
        try {
            std::unique_ptr<zrProductManufacturer> m;
            products->GetSessionManufacturer(session, m);
            benchmark::DoNotOptimize(m.get());
        } catch (const std::exception&) {
            ++failed;
        }
    }
    errors += failed;
    state.SetItemsProcessed(state.iterations());
    state.counters["errors"] = benchmark::Counter(double(failed), benchmark::Counter::kAvgThreads);
}

} // namespace

// Bounded in count and time: a fixed number of calls per thread.
BENCHMARK(BM_ConcurrentClients)->Threads(1)->Threads(4)->Threads(16)->Iterations(300)->UseRealTime();
