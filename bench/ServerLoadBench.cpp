// Many clients at once against the real server on loopback: each logs in
// once and then calls the product service over HTTP with the envelope, as
// the editor does. Calls per second with 16 clients over those with one is
// how well small calls scale with clients. Only answered calls count; a
// refused login or a failed call ends the program with status 1.
#include "ServerClient.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <vector>

namespace {

ServerProcess& server()
{
    static const bool registered = (contracts::initialize(), true);
    (void)registered;
    static ServerProcess instance(SERVER_EXECUTABLE); // stopped at exit
    return instance;
}

// Started from the main thread: the server ends with the thread that
// started it, and benchmark threads end after each run.
ServerProcess& started = server();

std::atomic<int64_t> errors{0};

// Clients as threads of one process.
void BM_ConcurrentClients(benchmark::State& state)
{
    ServerClient client(server());
    std::string session;
    try {
        session = client.login("editor", ServerProcess::EditorPassword);
    } catch (const std::exception&) {
    }
    if (session.empty()) {
        ++errors;
        state.SkipWithError("the login was refused");
        return;
    }
    auto products = CozrProductServices::Create(client.message, client.channel);
    int64_t failed = 0;
    for (auto _ : state) {
        try {
            std::unique_ptr<zrProductManufacturer> m;
            products->GetSessionManufacturer(session, m);
            failed += !m;
            benchmark::DoNotOptimize(m.get());
        } catch (const std::exception&) {
            ++failed;
        }
    }
    errors += failed;
    state.SetItemsProcessed(state.iterations() - failed);
    state.counters["errors"] = benchmark::Counter(double(failed), benchmark::Counter::kAvgThreads);
}

// Clients as processes of their own, as editors are: what clients would
// share inside one process (the crypto library's locks, the allocator)
// does not hide the server's own scaling.
void BM_ClientProcesses(benchmark::State& state)
{
    const int clients = int(state.range(0));
    constexpr int Calls = 4000;
    int64_t failed = 0; // clients whose login or calls went wrong
    for (auto _ : state) {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::vector<pid_t> children;
        for (int i = 0; i < clients; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                int wrong = 0;
                try {
                    ServerClient client(server());
                    std::string session;
                    try {
                        session = client.login("editor", ServerProcess::EditorPassword);
                    } catch (const std::exception&) {
                    }
                    // Ready either way: the parent waits for every client.
                    char c = 'r';
                    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1 || session.empty())
                        _exit(100);
                    auto products = CozrProductServices::Create(client.message, client.channel);
                    for (int call = 0; call < Calls; ++call) {
                        std::unique_ptr<zrProductManufacturer> m;
                        products->GetSessionManufacturer(session, m);
                        wrong += !m;
                    }
                } catch (const std::exception&) {
                    wrong = 100;
                }
                _exit(std::min(wrong, 100)); // no exit handlers: the server is the parent's
            }
            children.push_back(pid);
        }
        char c;
        for (int i = 0; i < clients; ++i)
            if (read(ready[0], &c, 1) != 1)
                ++failed;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<char> all(size_t(clients), 'g');
        if (write(go[1], all.data(), all.size()) != ssize_t(all.size()))
            ++failed;
        for (const pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                ++failed;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        for (int fd : {ready[0], ready[1], go[0], go[1]})
            close(fd);
    }
    errors += failed;
    // A client that went wrong counts none of its calls.
    state.SetItemsProcessed((state.iterations() * clients - failed) * Calls);
    state.counters["errors"] = double(failed);
}

} // namespace

// Bounded in count and time: a fixed number of calls per client, repeated
// for a median.
BENCHMARK(BM_ConcurrentClients)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->Iterations(2000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_ClientProcesses)->Arg(1)->Arg(4)->Arg(16)->Iterations(3)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (errors > 0) {
        std::cout << "MISSED: " << errors << " logins or calls failed" << std::endl;
        return 1;
    }
    return 0;
}
