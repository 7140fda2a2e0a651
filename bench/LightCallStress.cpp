// A light call's latency beside a mixed load, on the real server on
// loopback: a probe client calls GetSessionManufacturer every 20 ms, once
// with the server otherwise idle and once beside eight clients of another
// manufacturer that each, with random pauses of up to 100 ms, list its
// 1,105 products, save one of them, save a vehicle note or remove it again,
// or log off and on. Idle and loaded runs alternate, idle first.
// Prints each run's median and 99th percentile and the medians of the
// runs' medians and of their 99th percentiles; the exit status is 1 when
// the loaded median is more than twice the idle one, or the loaded 99th
// percentile more than four times the idle one.
//   light_call_stress [--seconds=N] [--runs=N] [--clients=N] [--pause-ms=N]
// Run it as `taskset -c 0,1 light_call_stress`: the server it starts runs
// where it runs. CATALOGUE_SERVER names another server executable to try.
#include "LargeCatalogue.h"
#include "ServerClient.h"
#include "ServerExecutable.h"

#include "contracts.h"
#include "DataAbstract_Intf.h"
#include "DataTables_Intf.h"
#include "zrProducts_Intf.h"

#include "core/Database.h"
#include "data/TableStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Manufacturer = 903;
constexpr int Products = 1105;
constexpr int FirstProduct = 3000000;
const std::string User = "harbor903";

struct Options {
    int seconds = 15;
    int runs = 5;
    int clients = 8;
    int pauseMs = 100; // longest pause of a loaded client between calls
};

// The loaded clients' manufacturer, with a company and an editing user who
// has the demo editor's password.
void seed(const ServerProcess& server)
{
    server::Database db((server.directory() / "catalogue.db").string());
    server::Transaction tx(db);
    bench::seedManufacturer(db, Manufacturer, Products, FirstProduct, bench::EditorCategory);
    db.prepare("INSERT INTO companies(id, name, manufacturer_id) VALUES (?1, 'Harbor Audio', ?1)")
        .bind(1, Manufacturer)
        .run();
    db.prepare("INSERT INTO users(company_id, username, password, can_edit) "
               "SELECT ?1, ?2, password, 1 FROM users WHERE username = 'editor'")
        .bind(1, Manufacturer)
        .bind(2, User)
        .run();
    tx.commit();
}

// What the loaded clients did, and what of it failed.
struct Work {
    std::mutex mutex;
    std::map<std::string, long> done;
    std::map<std::string, long> failed;
    std::string firstFailure;

    void count(const std::string& what, const std::string& failure)
    {
        std::lock_guard lock(mutex);
        if (failure.empty()) {
            ++done[what];
            return;
        }
        ++failed[what];
        if (firstFailure.empty())
            firstFailure = what + ": " + failure;
    }
};

// One editor of the loaded manufacturer at work, until `stop`.
void client(const ServerProcess& server, int index, int pauseMs, const std::atomic<bool>& stop, Work& work,
            char& noted)
{
    ServerClient c(server);
    std::string session = c.login(User, ServerProcess::EditorPassword);
    auto products = CozrProductServices::Create(c.message, c.channel);
    TDataAbstractService_Proxy tables(c.message, c.channel, "zrProductDAServices");
    const int own = FirstProduct + index;
    std::unique_ptr<zrProduct13> mine;
    std::mt19937 random(uint32_t(index) * 7919u + 1);
    for (long n = 0; !stop; ++n) {
        const unsigned pick = random() % 10;
        std::string what;
        try {
            if (pick < 4 || !mine) {
                what = "list";
                std::unique_ptr<zrProduct13Array> list;
                products->GetManufacturerProducts8(session, bench::EditorCategory, Manufacturer, list);
                if (!list || list->Count() < Products)
                    throw std::runtime_error("a short list");
                for (const zrProduct13* p : *list)
                    if (p->ProductID() == own) {
                        mine = std::make_unique<zrProduct13>();
                        mine->Assign(p);
                    }
            } else if (pick < 6) {
                what = "save a product";
                mine->setDescription("Saved " + std::to_string(n));
                products->SetProduct8(session, mine.get(), nullptr, nullptr);
                // As stored now, for the next save.
                std::unique_ptr<zrProduct10> stored;
                products->GetProduct2(session, own, stored);
                mine->setUpdatedate(stored->Updatedate());
            } else if (pick < 8) {
                what = "save a note";
                data::DeltaTable note;
                note.tableName = "ProductVehicleNotes";
                for (const auto& f : ProductVehicleNotesDefinition::Fields())
                    if (f.streamed())
                        note.fields.push_back(f);
                std::vector<data::Value> row(note.fields.size());
                row.at(size_t(note.fieldIndex("VehicleId"))) = data::Value(1);
                row.at(size_t(note.fieldIndex("ProductId"))) = data::Value(own);
                if (noted) {
                    note.changes.push_back({1, data::ChangeStatus::Delete, row, std::vector<data::Value>(row.size())});
                } else {
                    row.at(size_t(note.fieldIndex("ApplicationNotes"))) = data::Value("Fits with the adapter");
                    note.changes.push_back({1, data::ChangeStatus::Insert, std::vector<data::Value>(row.size()), row});
                }
                const remoting::BinaryStream sent(data::encodeDelta({note}));
                for (const auto& table : data::decodeUpdateResult(tables.UpdateData(&sent)->bytes()))
                    for (const auto& r : table.rows)
                        if (!r.applied)
                            throw std::runtime_error(r.message);
                noted = !noted;
            } else {
                what = "log off and on";
                CozrUserServices::Create(c.message, c.channel)->Logoff(session);
                session = c.login(User, ServerProcess::EditorPassword);
                if (session.empty())
                    throw std::runtime_error("login refused");
            }
            work.count(what, {});
        } catch (const std::exception& e) {
            work.count(what, e.what());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % unsigned(pauseMs + 1)));
    }
}

struct Run {
    double median = 0; // ms
    double p99 = 0;
    size_t calls = 0;
    size_t failed = 0;
};

// The probe: one call every 20 ms for `seconds`, each timed from before it
// is sealed to after its reply is read.
Run probe(const ServerProcess& server, int seconds)
{
    ServerClient c(server);
    const std::string session = c.login("editor", ServerProcess::EditorPassword);
    auto products = CozrProductServices::Create(c.message, c.channel);
    std::vector<double> ms;
    Run run;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next = Clock::now();
    while (Clock::now() < end) {
        const auto start = Clock::now();
        try {
            std::unique_ptr<zrProductManufacturer> m;
            products->GetSessionManufacturer(session, m);
            if (!m || m->Manufacturer() != "Northwind Audio")
                throw std::runtime_error("another manufacturer");
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        } catch (const std::exception&) {
            ++run.failed;
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    std::sort(ms.begin(), ms.end());
    run.calls = ms.size();
    if (!ms.empty()) {
        run.median = ms[ms.size() / 2];
        run.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    return run;
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0)
            options.seconds = std::stoi(arg.substr(10));
        else if (arg.rfind("--runs=", 0) == 0)
            options.runs = std::stoi(arg.substr(7));
        else if (arg.rfind("--clients=", 0) == 0)
            options.clients = std::stoi(arg.substr(10));
        else if (arg.rfind("--pause-ms=", 0) == 0)
            options.pauseMs = std::stoi(arg.substr(11));
        else {
            std::cerr << "usage: light_call_stress [--seconds=N] [--runs=N] [--clients=N] [--pause-ms=N]\n";
            return 2;
        }
    }
    contracts::initialize();
    bool met = false;
    try {
        ServerProcess server(bench::serverExecutable());
        seed(server);
        server.restart();

        std::vector<double> idle, loaded, idleP99, loadedP99;
        Work work;
        std::vector<char> noted(size_t(options.clients), 0); // whose note is there, from one run to the next
        std::cout << std::fixed << std::setprecision(2);
        for (int r = 0; r < options.runs; ++r) {
            const Run quiet = probe(server, options.seconds);
            std::atomic<bool> stop{false};
            std::vector<std::thread> clients;
            for (int c = 0; c < options.clients; ++c)
                clients.emplace_back(client, std::cref(server), c, options.pauseMs, std::cref(stop), std::ref(work),
                                     std::ref(noted[size_t(c)]));
            // Past the clients' first logins.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const Run busy = probe(server, options.seconds);
            stop = true;
            for (auto& t : clients)
                t.join();
            std::cout << "run " << r + 1 << ": idle median " << quiet.median << " ms, 99th " << quiet.p99 << " ms ("
                      << quiet.calls << " calls, " << quiet.failed << " failed); loaded median " << busy.median
                      << " ms, 99th " << busy.p99 << " ms (" << busy.calls << " calls, " << busy.failed << " failed)"
                      << std::endl;
            idle.push_back(quiet.median);
            loaded.push_back(busy.median);
            idleP99.push_back(quiet.p99);
            loadedP99.push_back(busy.p99);
            if (quiet.failed || busy.failed)
                throw std::runtime_error("a probe call failed");
        }
        std::cout << "the loaded clients' work:";
        for (const auto& [what, n] : work.done)
            std::cout << " " << what << " " << n << (work.failed.count(what) ? "" : ",");
        for (const auto& [what, n] : work.failed)
            std::cout << " " << what << " FAILED " << n << ",";
        std::cout << "\n";
        if (!work.firstFailure.empty())
            std::cout << "  first failure: " << work.firstFailure << "\n";
        const double quiet = medianOf(idle), busy = medianOf(loaded);
        const double quietTail = medianOf(idleP99), busyTail = medianOf(loadedP99);
        const bool medianMet = busy <= 2 * quiet, tailMet = busyTail <= 4 * quietTail;
        met = medianMet && tailMet && work.failed.empty();
        std::cout << "median of " << options.runs << " runs: idle " << quiet << " ms, loaded " << busy << " ms ("
                  << busy / quiet << " times); 99th percentile: idle " << quietTail << " ms, loaded " << busyTail
                  << " ms (" << busyTail / quietTail << " times)\n"
                  << (medianMet ? "met" : "MISSED") << ": the loaded median at most twice the idle one\n"
                  << (tailMet ? "met" : "MISSED") << ": the loaded 99th percentile at most four times the idle one\n"
                  << (work.failed.empty() ? "met" : "MISSED") << ": every call of the loaded clients succeeded"
                  << std::endl;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
