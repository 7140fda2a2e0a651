// What the replay guard costs each request: admitting a fresh envelope's
// nonce with nothing kept beyond the process, and kept in the file beside
// the database, where each admission waits for its row to be written (the
// rows of admissions waiting together go in one write). Senders: one
// address per thread.
#include "core/OpenedEnvelopes.h"

#include "remoting/Envelope.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::shared_ptr<remoting::ReplayGuard> guard;
std::string folder;

void BM_Admit(benchmark::State& state, bool kept)
{
    if (state.thread_index() == 0) {
        guard = std::make_shared<remoting::ReplayGuard>();
        if (kept) {
            folder = (std::filesystem::temp_directory_path() / "replay-guard-bench-XXXXXX").string();
            if (!mkdtemp(folder.data()))
                std::abort();
            guard->keepIn(std::make_shared<server::OpenedEnvelopes>(folder + "/catalogue.db-envelopes", false));
        }
    }
    const remoting::ReplayGuard::From from("10.0.0." + std::to_string(state.thread_index()));
    remoting::ReplayGuard::Nonce nonce{};
    nonce[0] = uint8_t(state.thread_index());
    uint64_t count = 0;
    for (auto _ : state) {
        ++count;
        for (size_t i = 0; i < 8; ++i)
            nonce[4 + i] = uint8_t(count >> (8 * i));
        guard->admit(remoting::systemEnvelopeTime(), nonce);
    }
    if (state.thread_index() == 0) {
        state.counters["remembered"] = double(guard->remembered());
        guard.reset();
        if (kept)
            std::filesystem::remove_all(folder);
    }
}

BENCHMARK_CAPTURE(BM_Admit, inMemory, false)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_Admit, keptInFile, true)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
