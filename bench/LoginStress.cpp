// Logins against the real server on loopback, with its default settings:
//   lockout  the editor logs in from 127.0.0.1, then 300 wrong-password
//            logins for "editor" from 127.0.0.2, in changing letter case:
//            the right password from 127.0.0.1 must then log in at once
//            (within a second), and that from 127.0.0.2 stay refused;
//   ceiling  the editor logs in from 127.0.0.1 (keeping the device token
//            it is handed), then 32 clients send wrong passwords for
//            "editor", each from an address never seen, as fast as they
//            are answered, for 60 seconds (seconds=N): at most 60 of them
//            may be checked in all (the server's count of password checks
//            less the editor's own logins). Every quarter second meanwhile
//            the editor logs in from 127.0.0.1, and from an address never
//            seen with its device token: each must get in within a second,
//            every time; and from an address never seen without a token:
//            never answered as a wrong password, but let in or told how
//            long to wait;
//   burst    16 clients from 16 addresses log in as "editor" at once on a
//            server that has seen no login: all 16 must get in, each
//            within 5 seconds;
//   spray    32 clients log in with fresh names from fresh addresses
//            (127.1.x.y onwards), each again as soon as it is answered,
//            while the editor, logged in from 127.0.0.1, calls the product
//            service every 20 ms: the median call during the spray must
//            stay within 10 ms, the editor logging in again from
//            127.0.0.1 must get in every time, and the admin logging in
//            from addresses never seen with the device token he was handed
//            before the spray must get in every time, each within a
//            second. How many of 5 logins from an address never seen
//            without a token get in is only reported;
//   starved  six busy loops (loops=N) run on the server's two processors while 20
//            logins come one after another, each from an address never
//            seen (so checked below the server's priority, where the loops
//            starve it): each must be answered within the login wait
//            (5 s) and a second, in or told the server is busy;
//   spray-pool the same with the spray's addresses taken in turn from 64
//            (an attacker's few): once they have failed, they wait behind
//            an address never seen.
// The server runs on processors 0 and 1, this program on the others it
// may use. Each test is run `runs` times (5 unless given), each against a
// new server, and the median of the runs' figures is judged. Prints what
// it measured; the exit status is 1 when a target is missed.
//   login_stress [lockout] [ceiling] [burst] [spray] [spray-pool] [starved] [runs=N] [seconds=N] [loops=N]
// CATALOGUE_SERVER names another server program to run (an older build).
#include "AddressedClient.h"
#include "HeldLogins.h"
#include "ServerClient.h"
#include "ServerExecutable.h"

#include "contracts.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string ms(double value)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << value << " ms";
    return out.str();
}

bool report(const std::string& what, bool met, const std::string& figures)
{
    std::cout << (met ? "met    " : "MISSED ") << what << ": " << figures << std::endl;
    return met;
}

// Starts the server on processors 0 and 1; this process keeps the others.
std::unique_ptr<ServerProcess> pinnedServer()
{
    cpu_set_t own;
    CPU_ZERO(&own);
    sched_getaffinity(0, sizeof own, &own);
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(0, sizeof two, &two); // the server inherits it
    std::unique_ptr<ServerProcess> server;
    try {
        // The test servers wait long for a login's check; this one as a
        // server does by default.
        server = std::make_unique<ServerProcess>(bench::serverExecutable(),
                                                 std::map<std::string, std::string>{{"login-wait-seconds", "5"}});
    } catch (...) {
        sched_setaffinity(0, sizeof own, &own);
        throw;
    }
    cpu_set_t rest = own;
    CPU_CLR(0, &rest);
    CPU_CLR(1, &rest);
    sched_setaffinity(0, sizeof rest, CPU_COUNT(&rest) ? &rest : &own);
    return server;
}

// How the server answered a login: "in", "wrong password" (Result False),
// or the class of its fault ("TooManyFailedLogins", "ServerBusy", ...).
std::string answer(loopback::AddressedClient& client, const std::string& name, const std::string& password,
                   std::string* token = nullptr)
{
    try {
        const std::string session = token ? client.login(name, password, *token) : client.login(name, password);
        return session.empty() ? "wrong password" : "in";
    } catch (const remoting::UnregisteredServerError& e) {
        return e.serverClassName();
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string freshAddress(int n)
{
    // 127.1.0.1 onwards, never .0 nor .255.
    return "127." + std::to_string(1 + n / (254 * 256)) + "." + std::to_string(n / 254 % 256) + "." +
           std::to_string(n % 254 + 1);
}

bool lockout(int runs)
{
    std::vector<double> took;
    int in = 0, flooderIn = 0;
    for (int run = 0; run < runs; ++run) {
        auto server = pinnedServer();
        ServerClient editor(*server);
        if (editor.login("editor", ServerProcess::EditorPassword).empty())
            throw std::runtime_error("the editor cannot log in");
        loopback::AddressedClient attacker(server->port(), "127.0.0.2");
        const char* names[] = {"editor", "EDITOR", "Editor", "eDiToR"};
        for (int i = 0; i < 300; ++i)
            attacker.login(names[i % 4], "guess" + std::to_string(i));
        const auto start = Clock::now();
        in += !editor.login("editor", ServerProcess::EditorPassword).empty();
        took.push_back(msSince(start));
        flooderIn += !attacker.login("editor", ServerProcess::EditorPassword).empty();
    }
    return report("the right password from 127.0.0.1 after 300 wrong ones from 127.0.0.2",
                  in == runs && flooderIn == 0 && *std::max_element(took.begin(), took.end()) < 1000,
                  std::to_string(in) + " of " + std::to_string(runs) + " runs logged in, in " + ms(median(took)) +
                      " (median; the slowest " + ms(*std::max_element(took.begin(), took.end())) +
                      "); the right password from 127.0.0.2 got in " + std::to_string(flooderIn) + " times");
}

bool ceiling(int runs, int seconds)
{
    bool met = true;
    std::vector<double> checkedFigures, slowestFigures, tokenSlowestFigures, rateFigures;
    int untokenedWrong = 0, untokenedBusy = 0;
    std::cout << "wrong passwords for one name from fresh addresses, " << seconds << " s a run:" << std::endl;
    for (int run = 0; run < runs; ++run) {
        auto server = pinnedServer();
        ServerClient editor(*server);
        if (editor.login("editor", ServerProcess::EditorPassword).empty())
            throw std::runtime_error("the editor cannot log in");
        std::string token;
        {
            loopback::AddressedClient office(server->port(), "127.0.0.1");
            if (answer(office, "editor", ServerProcess::EditorPassword, &token) != "in" || token.empty())
                throw std::runtime_error("the editor is handed no device token");
        }
        const uint64_t before = logins::state(server->port()).derivations;

        std::atomic<bool> stop{false};
        std::atomic<int> next{0}, answered{0};
        std::vector<std::thread> attack;
        for (int i = 0; i < 32; ++i)
            attack.emplace_back([&] {
                loopback::AddressedClient attacker(server->port());
                while (!stop) {
                    const int n = next++;
                    attacker.setFrom(freshAddress(n));
                    try {
                        attacker.login(n % 2 ? "editor" : "Editor", "guess" + std::to_string(n));
                        ++answered;
                    } catch (const std::exception&) {
                        ++answered; // held back: answered too
                    }
                }
            });
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        int logins = 0, refused = 0, tokenRefused = 0, checkedOwn = 0;
        int untokenedIn = 0, untokenedHeld = 0, wrong = 0, busy = 0;
        std::vector<double> took, tokenTook;
        // The editor's other addresses: 127.200.x.y onwards, never the attack's.
        int away = 0;
        const auto awayAddress = [&] {
            const int n = away++;
            return "127.200." + std::to_string(n / 254 % 256) + "." + std::to_string(n % 254 + 1);
        };
        while (Clock::now() < end) {
            auto at = Clock::now();
            try {
                refused += editor.login("editor", ServerProcess::EditorPassword).empty();
            } catch (const std::exception&) {
                ++refused;
            }
            ++logins;
            ++checkedOwn;
            took.push_back(msSince(at));

            loopback::AddressedClient laptop(server->port(), awayAddress());
            at = Clock::now();
            const std::string withToken = answer(laptop, "editor", ServerProcess::EditorPassword, &token);
            tokenTook.push_back(msSince(at));
            tokenRefused += withToken != "in";
            checkedOwn += withToken == "in";

            loopback::AddressedClient stranger(server->port(), awayAddress());
            const std::string without = answer(stranger, "editor", ServerProcess::EditorPassword);
            untokenedIn += without == "in";
            checkedOwn += without == "in" || without == "wrong password";
            untokenedHeld += without == "TooManyFailedLogins";
            wrong += without == "wrong password";
            busy += without == "ServerBusy";
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        stop = true;
        for (auto& t : attack)
            t.join();
        const double rate = answered / (msSince(start) / 1000);
        // Every login of the editor that got in was checked once; the rest were guesses.
        const int64_t checked = int64_t(logins::state(server->port()).derivations - before) - checkedOwn;
        const double slowest = *std::max_element(took.begin(), took.end());
        const double tokenSlowest = *std::max_element(tokenTook.begin(), tokenTook.end());
        std::cout << "  run " << run + 1 << ": " << answered << " guesses answered (" << int(rate) << " a second), "
                  << checked << " checked; the editor from 127.0.0.1: " << logins - refused << " of " << logins
                  << " in, median " << ms(median(took)) << ", slowest " << ms(slowest)
                  << "; from new addresses with its token: " << logins - tokenRefused << " of " << logins
                  << " in, median " << ms(median(tokenTook)) << ", slowest " << ms(tokenSlowest)
                  << "; without a token: " << untokenedIn << " in, " << untokenedHeld << " told how long to wait, "
                  << busy << " busy, " << wrong << " answered as a wrong password" << std::endl;
        met = met && checked <= 60 && refused == 0 && slowest <= 1000 && tokenRefused == 0 && tokenSlowest <= 1000 &&
              wrong == 0 && busy == 0;
        checkedFigures.push_back(double(checked));
        slowestFigures.push_back(slowest);
        tokenSlowestFigures.push_back(tokenSlowest);
        rateFigures.push_back(rate);
        untokenedWrong += wrong;
        untokenedBusy += busy;
    }
    return report("at most 60 guesses checked in " + std::to_string(seconds) +
                      " s; the editor in within a second every time, from its usual address and from new ones "
                      "with its device token; without a token never answered as a wrong password, in every run",
                  met,
                  "median of " + std::to_string(runs) + " runs: " + std::to_string(int(median(checkedFigures))) +
                      " checked of " + std::to_string(int(median(rateFigures))) +
                      " guesses answered a second; the editor's slowest login " + ms(median(slowestFigures)) +
                      " (worst run " + ms(*std::max_element(slowestFigures.begin(), slowestFigures.end())) +
                      "), with its token from new addresses " + ms(median(tokenSlowestFigures)) + " (worst run " +
                      ms(*std::max_element(tokenSlowestFigures.begin(), tokenSlowestFigures.end())) +
                      "); without a token " + std::to_string(untokenedWrong) + " answered as wrong, " +
                      std::to_string(untokenedBusy) + " busy");
}

bool burst(int runs)
{
    constexpr int Clients = 16;
    bool met = true;
    std::vector<double> slowestFigures;
    for (int run = 0; run < runs; ++run) {
        auto server = pinnedServer();
        std::atomic<int> ready{0}, in{0};
        std::atomic<bool> go{false};
        std::vector<double> took(Clients);
        std::vector<std::thread> clients;
        for (int i = 0; i < Clients; ++i)
            clients.emplace_back([&, i] {
                loopback::AddressedClient client(server->port(), "127.0.3." + std::to_string(i + 1));
                ++ready;
                while (!go)
                    std::this_thread::yield();
                const auto at = Clock::now();
                try {
                    in += !client.login("editor", ServerProcess::EditorPassword).empty();
                } catch (const std::exception& e) {
                    std::cout << "  refused: " << e.what() << std::endl;
                }
                took[size_t(i)] = msSince(at);
            });
        while (ready < Clients)
            std::this_thread::yield();
        go = true;
        for (auto& t : clients)
            t.join();
        const double slowest = *std::max_element(took.begin(), took.end());
        std::cout << "  run " << run + 1 << ": " << in << " of " << Clients << " logged in, the slowest in "
                  << ms(slowest) << std::endl;
        met = met && in == Clients && slowest <= 5000;
        slowestFigures.push_back(slowest);
    }
    return report("16 logins at once, all in within 5 s in every run", met,
                  "the slowest " + ms(median(slowestFigures)) + " (median of " + std::to_string(runs) +
                      " runs; worst " + ms(*std::max_element(slowestFigures.begin(), slowestFigures.end())) + ")");
}

struct SprayRun {
    double alone = 0;    // the editor's median call before the spray
    double during = 0;   // ... during it
    double loginMs = 0;  // the editor's slowest login during it
    int loginsRefused = 0;
    int newcomerIn = 0;   // of 5 logins from an address never seen
    int tokenRefused = 0; // of 5 logins from addresses never seen, with a device token
    double tokenMs = 0;   // the slowest of those
    double sprayRate = 0; // sprayed logins answered a second
};

// `pool`: the spray's addresses are taken in turn from so many; 0: each is new.
SprayRun sprayOnce(int pool)
{
    auto server = pinnedServer();
    ServerClient editor(*server);
    const std::string session = editor.login("editor", ServerProcess::EditorPassword);
    if (session.empty())
        throw std::runtime_error("the editor cannot log in");
    std::string token;
    {
        loopback::AddressedClient office(server->port(), "127.0.0.1");
        if (answer(office, "admin", ServerProcess::AdminPassword, &token) != "in" || token.empty())
            throw std::runtime_error("the admin is handed no device token");
    }
    auto products = CozrProductServices::Create(editor.message, editor.channel);
    const auto calls = [&](std::chrono::seconds length) {
        std::vector<double> took;
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            const auto start = Clock::now();
            std::unique_ptr<zrProductManufacturer> m;
            products->GetSessionManufacturer(session, m);
            if (!m || m->Manufacturer() != "Northwind Audio")
                throw std::runtime_error("the editor's call went wrong");
            took.push_back(msSince(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return median(took);
    };
    SprayRun run;
    run.alone = calls(std::chrono::seconds(3));

    std::atomic<bool> stop{false};
    std::atomic<int> next{0}, answered{0};
    std::vector<std::thread> spray;
    for (int i = 0; i < 32; ++i)
        spray.emplace_back([&] {
            loopback::AddressedClient attacker(server->port());
            while (!stop) {
                const int n = next++;
                attacker.setFrom(freshAddress(pool ? n % pool : n));
                try {
                    attacker.login("spray" + std::to_string(n), "guess");
                    ++answered;
                } catch (const std::exception&) {
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto sprayStart = Clock::now();
    const int answeredBefore = answered;
    run.during = calls(std::chrono::seconds(5));
    // The editor logs in again, as after a lost session.
    ServerClient again(*server);
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run.loginsRefused += again.login("editor", ServerProcess::EditorPassword).empty();
        run.loginMs = std::max(run.loginMs, msSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The admin from addresses never seen, through the editor he logged in
    // with before the spray.
    for (int i = 0; i < 5; ++i) {
        loopback::AddressedClient laptop(server->port(), "127.0.0." + std::to_string(210 + i));
        const auto start = Clock::now();
        run.tokenRefused += answer(laptop, "admin", ServerProcess::AdminPassword, &token) != "in";
        run.tokenMs = std::max(run.tokenMs, msSince(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // A first login from an address never seen without a token has nothing
    // to set it apart from the spray: it is only counted.
    loopback::AddressedClient newcomer(server->port(), "127.0.0.200");
    for (int i = 0; i < 5; ++i) {
        try {
            run.newcomerIn += !newcomer.login("editor", ServerProcess::EditorPassword).empty();
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    run.sprayRate = (answered - answeredBefore) / (msSince(sprayStart) / 1000);
    stop = true;
    for (auto& t : spray)
        t.join();
    return run;
}

bool sprayed(int runs, int pool)
{
    std::vector<double> alone, during, login, rate, tokenLogin;
    int refused = 0, newcomerIn = 0, tokenRefused = 0;
    const std::string spray =
        pool ? "a spray of fresh names from " + std::to_string(pool) + " addresses in turn"
             : std::string("a spray of fresh names from fresh addresses");
    std::cout << spray << ":" << std::endl;
    for (int i = 0; i < runs; ++i) {
        const SprayRun r = sprayOnce(pool);
        std::cout << "  run " << i + 1 << ": the editor's median call " << ms(r.alone) << " alone, " << ms(r.during)
                  << " during the spray; its logins: slowest " << ms(r.loginMs) << ", " << r.loginsRefused
                  << " of 5 refused; with a device token from new addresses: slowest " << ms(r.tokenMs) << ", "
                  << r.tokenRefused << " of 5 refused; from a new address without one " << r.newcomerIn
                  << " of 5 in; " << int(r.sprayRate)
                  << " sprayed logins answered a second" << std::endl;
        alone.push_back(r.alone);
        during.push_back(r.during);
        login.push_back(r.loginMs);
        rate.push_back(r.sprayRate);
        refused += r.loginsRefused;
        newcomerIn += r.newcomerIn;
        tokenRefused += r.tokenRefused;
        tokenLogin.push_back(r.tokenMs);
    }
    bool met = report("the editor's median call during " + spray, median(during) <= 10,
                      ms(median(during)) + " (at most 10 ms; alone " + ms(median(alone)) + "), median of " +
                          std::to_string(runs) + " runs; " + std::to_string(int(median(rate))) +
                          " sprayed logins answered a second; from an address never seen without a token " +
                          std::to_string(newcomerIn) + " of " + std::to_string(5 * runs) + " logins got in");
    met = report("the editor logging in again from 127.0.0.1 during the spray", refused == 0,
                 std::to_string(refused) + " of " + std::to_string(5 * runs) + " refused, the slowest " +
                     ms(median(login)) + " (median of the runs)") &&
          met;
    met = report("logins with a device token from addresses never seen during the spray, each within a second",
                 tokenRefused == 0 && *std::max_element(tokenLogin.begin(), tokenLogin.end()) <= 1000,
                 std::to_string(tokenRefused) + " of " + std::to_string(5 * runs) + " refused, the slowest " +
                     ms(median(tokenLogin)) + " (median of the runs; worst " +
                     ms(*std::max_element(tokenLogin.begin(), tokenLogin.end())) + ")") &&
          met;
    return met;
}

bool starved(int runs, int busyLoops)
{
    std::vector<double> slowestFigures;
    int in = 0, busy = 0, other = 0;
    for (int run = 0; run < runs; ++run) {
        auto server = pinnedServer();
        std::atomic<bool> stop{false};
        std::vector<std::thread> loops;
        for (int i = 0; i < busyLoops; ++i)
            loops.emplace_back([&, i] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(i % 2, &one);
                sched_setaffinity(0, sizeof one, &one);
                volatile uint64_t spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        double slowest = 0;
        for (int i = 0; i < 20; ++i) {
            loopback::AddressedClient client(server->port(), freshAddress(i), 600);
            const auto start = Clock::now();
            const std::string answered = answer(client, "editor", ServerProcess::EditorPassword);
            slowest = std::max(slowest, msSince(start));
            in += answered == "in";
            busy += answered == "ServerBusy";
            other += answered != "in" && answered != "ServerBusy";
        }
        stop = true;
        for (auto& t : loops)
            t.join();
        std::cout << "  run " << run + 1 << ": the slowest answer " << ms(slowest) << std::endl;
        slowestFigures.push_back(slowest);
    }
    const double worst = *std::max_element(slowestFigures.begin(), slowestFigures.end());
    return report("logins checked below the server's priority beside " + std::to_string(busyLoops) +
                      " busy loops, each answered within the login wait and a second",
                  worst <= 6000 && other == 0,
                  "the slowest " + ms(median(slowestFigures)) + " (median of " + std::to_string(runs) +
                      " runs; worst " + ms(worst) + "); " + std::to_string(in) + " in, " + std::to_string(busy) +
                      " told the server is busy, " + std::to_string(other) + " otherwise of " +
                      std::to_string(20 * runs));
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    std::set<std::string> wanted;
    int runs = 5, seconds = 60, busyLoops = 6;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("runs=", 0) == 0)
            runs = std::max(1, std::stoi(arg.substr(5)));
        else if (arg.rfind("seconds=", 0) == 0)
            seconds = std::max(1, std::stoi(arg.substr(8)));
        else if (arg.rfind("loops=", 0) == 0)
            busyLoops = std::max(0, std::stoi(arg.substr(6)));
        else
            wanted.insert(arg);
    }
    const auto run = [&](const char* name) { return wanted.empty() || wanted.count(name); };
    bool met = true;
    try {
        if (run("lockout"))
            met = lockout(runs) && met;
        if (run("ceiling"))
            met = ceiling(runs, seconds) && met;
        if (run("burst"))
            met = burst(runs) && met;
        if (run("spray"))
            met = sprayed(runs, 0) && met;
        if (run("spray-pool"))
            met = sprayed(runs, 64) && met;
        if (run("starved"))
            met = starved(runs, busyLoops) && met;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
