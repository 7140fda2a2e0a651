// The server's side of the call the editor opens a category with
// (GetManufacturerProducts8 for a manufacturer of 10,000 and of 100,000
// products in one category, made as editor_open_bench makes them), against
// the real server over loopback, the sealed request sent and the reply
// read off the socket without opening it: so the server has the
// processors to itself. The time is from the request sent to the reply's
// last byte; "first_byte_ms" is when its first byte came, and
// "server_cpu_ms" the server process's processor time over the call (all
// its threads, the freeing after the reply included, read from /proc at
// 10 ms steps and averaged over the runs).
//
//   taskset -c 0,1 build/bin/list_call_bench --benchmark_repetitions=5
//
// CATALOGUE_SERVER names another server program to run (an older build).
#include "LargeCatalogue.h"
#include "Loopback.h"
#include "ServerClient.h"
#include "ServerExecutable.h"

#include "contracts.h"

#include "core/Database.h"
#include "remoting/ServerCall.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Category = bench::EditorCategory;
using bench::LargeManufacturer;
using bench::SmallManufacturer;

struct Fixture {
    std::unique_ptr<ServerProcess> server;
    std::string sessions[2];

    Fixture()
    {
        server = std::make_unique<ServerProcess>(bench::serverExecutable());
        {
            server::Database db((server->directory() / "catalogue.db").string());
            server::Transaction tx(db);
            bench::seedEditedManufacturers(db);
            tx.commit();
        }
        server->restart();
        ServerClient client(*server);
        sessions[0] = client.login(bench::editingUserOf(SmallManufacturer), ServerProcess::EditorPassword);
        sessions[1] = client.login(bench::editingUserOf(LargeManufacturer), ServerProcess::EditorPassword);
    }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// The process's processor time in seconds, every thread it had included.
double processSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long user = 0, system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            user = std::stoll(field);
        else if (i == 15) {
            system = std::stoll(field);
            break;
        }
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

std::string sealedRequest(const std::string& session, int manufacturer)
{
    remoting::BinaryMessage m;
    m.addEnvelope(ServerClient::envelope());
    m.setClientId(session);
    m.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetManufacturerProducts8");
    const auto ref = remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices",
                                             "GetManufacturerProducts8");
    const int32_t category = Category;
    m.writeValue(ref.operation->params[0], &session);
    m.writeValue(ref.operation->params[1], &category);
    m.writeValue(ref.operation->params[2], &manufacturer);
    m.finalize();
    const auto& bytes = m.data();
    return std::string(bytes.begin(), bytes.end());
}

void BM_ListCall(benchmark::State& state)
{
    Fixture& f = fixture();
    const bool large = state.range(0) == 100000;
    const int manufacturer = large ? LargeManufacturer : SmallManufacturer;
    const std::string& session = f.sessions[large ? 1 : 0];
    double firstByte = 0, cpu = 0;
    int64_t replyBytes = 0;
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        // Sealed afresh each time: the server refuses a replayed message.
        const std::string body = sealedRequest(session, manufacturer);
        const std::string head = "POST /BIN HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        const int fd = loopback::connectFrom(f.server->port());
        if (fd < 0) {
            state.SkipWithError("no connection");
            break;
        }
        const double cpuBefore = processSeconds(f.server->pid());
        const auto start = Clock::now();
        loopback::sendAll(fd, head + body);
        Clock::time_point first{};
        int64_t got = 0;
        std::string tail;
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            if (got == 0)
                first = Clock::now();
            got += n;
            tail.assign(buffer.data() + std::max<ssize_t>(0, n - 16), size_t(std::min<ssize_t>(n, 16)));
        }
        const auto stop = Clock::now();
        ::close(fd);
        // The freeing after the last byte is the server's work for the call too.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cpu += processSeconds(f.server->pid()) - cpuBefore;
        if (got < 1000 || tail.find("0\r\n\r\n") == std::string::npos) {
            state.SkipWithError("no whole reply");
            break;
        }
        replyBytes = got;
        firstByte += std::chrono::duration<double>(first - start).count();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    if (state.iterations() > 0) {
        state.counters["first_byte_ms"] = firstByte * 1000 / double(state.iterations());
        state.counters["server_cpu_ms"] = cpu * 1000 / double(state.iterations());
        state.counters["reply_bytes"] = double(replyBytes);
    }
}

} // namespace

BENCHMARK(BM_ListCall)->Arg(10000)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCall)->Arg(100000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contracts::finalize();
    return 0;
}
