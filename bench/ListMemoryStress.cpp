// Ten lists of 100,000 products from the real server on loopback, one after
// another (GetManufacturerProducts8, as the editor asks for a category of a
// large manufacturer): the server's resident memory before each call, its
// peak during it, and 5 s after it, with its threads. 5 s after every call
// the server must be back within 64 MiB of where it stood before the first;
// prints what it measured and exits 1 when a target is missed.
//   taskset -c 0,1 build/bin/list_memory_stress [calls=N] [worker-threads=N]
// worker-threads=N is written into the server's settings (none: its default).
// CATALOGUE_SERVER names another server program to run (an older build).
#include "Loopback.h"
#include "ServerClient.h"
#include "ServerExecutable.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include <sqlite3.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Manufacturer = 902;
constexpr int Products = 100000;
constexpr double TargetMiB = 64;
constexpr auto Settle = std::chrono::seconds(5);

// 100,000 products with the sizes, specs and attribute values a real
// catalogue has, written straight into the server's file while the server
// is stopped: it refuses a file another program rewrote under it.
void seed(const std::string& databasePath)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(databasePath.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open " + databasePath);
    sqlite3_busy_timeout(db, 10000);
    const std::string sql = R"sql(
BEGIN;
INSERT INTO manufacturers(id, name) VALUES (902, 'Harbor Audio Systems');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < )sql" +
                            std::to_string(Products - 1) + R"sql()
INSERT INTO products(id, manufacturer_id, category_id, part_number, description, large_description,
                     application_notes, link, upc, start_year, end_year, image, instructions, universal,
                     msrp_price, map_price, created, updated)
SELECT 2000000 + i, 902, 24, printf('HA-%05d-%s%d', i, char(65 + i * 7 % 26), i % 100),
       printf('Dash kit %d, %d-%d', i % 97, 1995 + i % 25, 2001 + i % 25),
       printf('Dash kit for vehicles from %d on. Installs with the supplied hardware; see the instructions. Part HA-%05d.',
              1995 + i % 25, i),
       CASE WHEN i % 3 = 0 THEN 'Not for models with the premium sound package.' ELSE '' END,
       printf('https://harbor-audio.example/p/HA-%05d', i), printf('0%d', 70000000000 + i * 97),
       1995 + i % 25, 2001 + i % 25, printf('HA-%05d.jpg', i), printf('HA-%05d.pdf', i), i % 5 = 0,
       (1999 + i % 40000) * 100, (1999 + i % 40000) * 90, '2023-04-12 09:30:00', '2024-06-21 16:05:00'
FROM n;
INSERT INTO product_categories(product_id, category_id) SELECT id, 24 FROM products WHERE manufacturer_id = 902;
INSERT INTO product_sizes(product_id, size_type, size, depth)
SELECT id, 'Speaker', printf('%d.5 in', 4 + id % 8), 1.5 + (id % 40) / 10.0 FROM products WHERE manufacturer_id = 902;
INSERT INTO product_specs(product_id, spec, sort_order)
SELECT id, 'Retains factory chimes', 0 FROM products WHERE manufacturer_id = 902
UNION ALL SELECT id, 'Plug and play', 1 FROM products WHERE manufacturer_id = 902;
INSERT INTO product_attribute_values(product_id, attribute_id, value)
SELECT id, 500 + id % 50, CASE WHEN id % 2 THEN 'Yes' ELSE 'Retained' END FROM products WHERE manufacturer_id = 902;
COMMIT;
)sql";
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot seed the products: " + message);
}

int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    int calls = 10;
    std::map<std::string, std::string> settings;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "calls=", 6))
            calls = std::max(1, std::atoi(argv[i] + 6));
        else if (!std::strncmp(argv[i], "worker-threads=", 15))
            settings["worker-threads"] = argv[i] + 15;
        else {
            std::fprintf(stderr, "usage: list_memory_stress [calls=N] [worker-threads=N]\n");
            return 2;
        }
    }
    contracts::initialize();
    bool met = true;
    std::unique_ptr<ServerProcess> started;
    try {
        started = std::make_unique<ServerProcess>(bench::serverExecutable(), settings);
        ServerProcess& server = *started;
        server.restart(SIGTERM, [&] { seed((server.directory() / "catalogue.db").string()); });
        ServerClient client(server);
        const std::string session = client.login("admin", ServerProcess::AdminPassword);
        if (session.empty())
            throw std::runtime_error("the admin could not log in");
        auto products = CozrProductServices::Create(client.message, client.channel);
        const pid_t pid = server.pid();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double start = loopback::statusMiB(pid, "VmRSS:");
        const int startThreads = threadsOf(pid);
        std::printf("server: %.1f MiB resident, %d threads before the first list\n", start, startThreads);
        int mostThreads = startThreads;
        double worst = 0;
        for (int call = 1; call <= calls; ++call) {
            const double before = loopback::statusMiB(pid, "VmRSS:");
            // The peak from here on: writing 5 to clear_refs resets VmHWM.
            std::ofstream(std::string("/proc/") + std::to_string(pid) + "/clear_refs") << "5";
            const auto began = Clock::now();
            std::unique_ptr<zrProduct13Array> list;
            products->GetManufacturerProducts8(session, -1, Manufacturer, list);
            const auto answered = Clock::now();
            const double peak = loopback::statusMiB(pid, "VmHWM:");
            if (!list || list->Count() != Products)
                throw std::runtime_error("the list came back with " + std::to_string(list ? list->Count() : 0) +
                                         " products");
            list.reset();
            // When the memory came back, looked at every 100 ms.
            double backAfter = -1;
            while (Clock::now() - answered < Settle) {
                if (backAfter < 0 && loopback::statusMiB(pid, "VmRSS:") - start <= TargetMiB)
                    backAfter = std::chrono::duration<double>(Clock::now() - answered).count();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const double after = loopback::statusMiB(pid, "VmRSS:");
            const int threads = threadsOf(pid);
            mostThreads = std::max(mostThreads, threads);
            worst = std::max(worst, after - start);
            const bool back = after - start <= TargetMiB;
            met = met && back;
            std::printf("%s call %2d: %.2f s, before %6.1f MiB, peak %6.1f MiB, 5 s after %6.1f MiB (%+6.1f MiB "
                        "from the start; back after %s), %d threads\n",
                        back ? "met   " : "MISSED", call, std::chrono::duration<double>(answered - began).count(),
                        before, peak, after, after - start,
                        backAfter < 0 ? "more than 5 s" : (std::to_string(backAfter).substr(0, 4) + " s").c_str(),
                        threads);
            std::fflush(stdout);
        }
        std::printf("%s worst 5 s after a list: %+.1f MiB from the start (at most %+.0f MiB); threads %d at the "
                    "start, %d at most\n",
                    met ? "met   " : "MISSED", worst, TargetMiB, startThreads, mostThreads);
    } catch (const std::exception& e) {
        std::printf("MISSED: %s%s\n", e.what(), started && !started->running() ? " (the server has ended)" : "");
        met = false;
    }
    started.reset();
    contracts::finalize();
    return met ? 0 : 1;
}
