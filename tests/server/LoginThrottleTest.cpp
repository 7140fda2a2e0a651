// The throttle of failed logins and the turns at the password check, on
// their own and in the real server.
#include "AddressedClient.h"
#include "HeldLogins.h"
#include "ServerClient.h"

#include "core/LoginThrottle.h"
#include "core/Server.h"

#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes the process holds from malloc right now.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(LoginThrottle, RefusedNamesAreNotKeptWhole)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    const size_t before = heapInUse();
    // Failures are remembered per name; these names are as long as a request may be.
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(i) + std::string(size_t(8) << 20, 'n');
        ASSERT_TRUE(throttle.admit(name, "10.0.0.1", now));
        throttle.finish(name, "10.0.0.1", false, now);
    }
    EXPECT_LT(heapInUse() - before, size_t(1) << 20);
}

TEST(LoginThrottle, NamesDifferingOnlyInLetterCaseShareTheirFailures)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    for (const char* name : {"Editor", "EDITOR", "editor", "eDitor", "editoR"}) {
        ASSERT_TRUE(throttle.admit(name, {}, now));
        throttle.finish(name, {}, false, now);
    }
    EXPECT_FALSE(throttle.admit("EdItOr", {}, now));
    EXPECT_TRUE(throttle.admit("viewer", {}, now));
    throttle.finish("viewer", {}, true, now);
    // After the first delay, one attempt is checked again.
    EXPECT_TRUE(throttle.admit("editor", {}, now + server::LoginThrottle::FirstDelay));
}

TEST(LoginThrottle, FailuresCountPerNameAndAddressPerAddressAndPerName)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    const auto login = [&](const std::string& name, const std::string& address, bool right) {
        ASSERT_TRUE(throttle.admit(name, address, now)) << name << " from " << address;
        throttle.finish(name, address, right, now);
    };
    // Where the editor logs in, and a colleague behind the router the flood
    // comes from.
    login("editor", "10.0.0.1", true);
    login("viewer", "10.0.0.2", true);
    // A flood for the editor from one address, in all letter cases...
    for (const char* name : {"editor", "EDITOR", "Editor", "eDitor", "editoR"})
        login(name, "10.0.0.2", false);
    // ...and fresh names from addresses of one IPv6 block.
    for (int i = 1; i <= 5; ++i)
        login("guess" + std::to_string(i), "2001:db8:1:2::" + std::to_string(i), false);

    struct Case {
        const char* why;
        const char* name;
        const char* address;
        bool admitted;
    };
    const Case cases[] = {
        {"the flood's name and address", "EdItOr", "10.0.0.2", false},
        {"another name from the flooding address", "admin", "10.0.0.2", false},
        {"the flooding address through an IPv6 socket", "admin", "::ffff:10.0.0.2", false},
        {"a name that logged in from the flooding address before", "Viewer", "10.0.0.2", true},
        {"the flooded name where it logged in before", "Editor", "10.0.0.1", true},
        {"the flooded name from where it never logged in", "editor", "10.0.0.3", false},
        {"the flooded name in-process", "editor", "", false},
        {"another name from elsewhere", "admin", "10.0.0.3", true},
        {"another address of the sprayed IPv6 block", "admin", "2001:db8:1:2:ffff::9", false},
        {"the next IPv6 block", "admin", "2001:db8:1:3::1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(throttle.admit(c.name, c.address, now), c.admitted) << c.why;
        if (c.admitted)
            throttle.finish(c.name, c.address, true, now);
    }
    // The right passwords in between let nothing in from the flood.
    EXPECT_FALSE(throttle.admit("editor", "10.0.0.2", now));
    EXPECT_FALSE(throttle.admit("admin", "10.0.0.2", now));
    EXPECT_FALSE(throttle.admit("editor", "10.0.0.4", now));
}

TEST(LoginThrottle, GuessesAtANameFromEverFreshAddressesAreCheckedOnlyAsTheDelaysAllow)
{
    using namespace std::chrono_literals;
    using Throttle = server::LoginThrottle;
    Throttle throttle;
    const auto start = Throttle::Clock::now();
    ASSERT_TRUE(throttle.admit("editor", "10.0.0.1", start));
    throttle.finish("editor", "10.0.0.1", true, start);

    // A minute of guesses, ten a second, each from an address never seen;
    // the user logs in from where he did before every second meanwhile.
    int checked = 0, userRefused = 0;
    auto now = start;
    for (int i = 0; now < start + 60s; ++i, now += 100ms) {
        const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        if (throttle.admit("Editor", address, now)) {
            ++checked;
            throttle.finish("Editor", address, false, now);
        }
        if (i % 10 == 0) {
            if (throttle.admit("editor", "10.0.0.1", now))
                throttle.finish("editor", "10.0.0.1", true, now);
            else
                ++userRefused;
        }
    }
    // The free failures, then one after each delay, doubling from a second.
    EXPECT_LE(checked, Throttle::FreeFailures + 6);
    EXPECT_EQ(userRefused, 0);

    // A day after his last login there, the user's address is one like any other.
    now = now + Throttle::TrustMemory;
    ASSERT_TRUE(throttle.admit("editor", "10.2.0.1", now));
    throttle.finish("editor", "10.2.0.1", false, now);
    EXPECT_FALSE(throttle.admit("editor", "10.0.0.1", now));
}

TEST(LoginThrottle, ASuccessClearsOnlyTheFailuresOfItsOwnNameThere)
{
    // An account holder logs in after every few attempts from his address.
    struct Case {
        const char* why;
        std::function<std::string(int)> attempt; // the name of attempt i, each with a wrong password
        int admitted;                            // of the 80 attempts
    };
    const int free = server::LoginThrottle::FreeFailures;
    const Case cases[] = {
        {"guesses at other names", [](int i) { return "user" + std::to_string(i); }, free},
        {"guesses at one other name", [](int) { return std::string("viewer"); }, free},
        {"his own mistakes", [](int) { return std::string("Admin"); }, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server::LoginThrottle throttle;
        const auto now = server::LoginThrottle::Clock::now();
        int admitted = 0, ownRefused = 0;
        for (int i = 0; i < 80; ++i) {
            const std::string name = c.attempt(i);
            if (throttle.admit(name, "10.0.0.4", now)) {
                ++admitted;
                throttle.finish(name, "10.0.0.4", false, now);
            }
            if (i % 4 == 3) {
                if (throttle.admit("admin", "10.0.0.4", now))
                    throttle.finish("admin", "10.0.0.4", true, now);
                else
                    ++ownRefused;
            }
        }
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(ownRefused, 0);
    }
}

TEST(LoginThrottle, ANameGoesFirstWhereItLoggedInLatelyThenCleanAddresses)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    ASSERT_TRUE(throttle.admit("editor", "10.0.0.5", now));
    throttle.finish("editor", "10.0.0.5", true, now);
    ASSERT_TRUE(throttle.admit("guess", "10.0.0.6", now));
    throttle.finish("guess", "10.0.0.6", false, now);
    struct Case {
        const char* why;
        const char* name;
        const char* address;
        int rank;
    };
    const Case cases[] = {
        {"where it logged in", "EDITOR", "10.0.0.5", 0},
        {"another name from there", "viewer", "10.0.0.5", 1},
        {"from a clean address", "editor", "10.0.0.7", 1},
        {"from a failing address", "editor", "10.0.0.6", 2},
        {"in-process", "anyone", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(throttle.rank(c.name, c.address, now), c.rank) << c.why;
    EXPECT_EQ(throttle.rank("editor", "10.0.0.5", now + server::LoginThrottle::TrustMemory), 1);
}

namespace {

// A check that runs until it is let go.
class HeldCheck {
public:
    void operator()()
    {
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    void waitUntilStarted()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, released_ = false;
};

void waitFor(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(CheckTurns, TheLineIsServedByRankAndGivesWayToBetterRanks)
{
    server::CheckTurns turns({.checks = 1, .waiting = 2, .longestWait = std::chrono::seconds(30)});
    HeldCheck held;
    std::thread running([&] { EXPECT_TRUE(turns.run(1, std::ref(held))); });
    held.waitUntilStarted();

    std::mutex mutex;
    std::vector<std::string> served;
    std::map<std::string, bool> answers;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    const auto arrive = [&](std::string who, int rank) {
        threads.emplace_back([&, who, rank] {
            const bool turn = turns.run(rank, [&] {
                std::lock_guard lock(mutex);
                served.push_back(who);
            });
            std::lock_guard lock(mutex);
            answers[who] = turn;
            ++done;
        });
    };
    arrive("worst", 3);
    waitFor([&] { return turns.waiting() == 1; });
    arrive("middle", 2);
    waitFor([&] { return turns.waiting() == 2; });
    // The line is full and holds no worse rank: an equal one gets no turn.
    bool ran = false;
    EXPECT_FALSE(turns.run(3, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    // A better one takes the place of the latest of the worst.
    arrive("better", 1);
    waitFor([&] { return done.load() == 1; });
    // Rank 0 has a checker of its own: it waits for no one and drops no one.
    arrive("first", 0);
    waitFor([&] { return done.load() == 2; });
    EXPECT_EQ(turns.waiting(), 2);
    held.release();
    running.join();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(answers, (std::map<std::string, bool>{
                           {"worst", false}, {"middle", true}, {"better", true}, {"first", true}}));
    EXPECT_EQ(served, (std::vector<std::string>{"first", "better", "middle"}));
    EXPECT_EQ(turns.waiting(), 0);
}

TEST(CheckTurns, AWaiterGivesUpAfterTheLongestWait)
{
    server::CheckTurns turns({.checks = 1, .waiting = 1, .longestWait = std::chrono::milliseconds(50)});
    HeldCheck held;
    std::thread running([&] { turns.run(1, std::ref(held)); });
    held.waitUntilStarted();
    bool ran = false;
    EXPECT_FALSE(turns.run(1, [&] { ran = true; }));
    EXPECT_EQ(turns.waiting(), 0);
    held.release();
    running.join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(turns.run(1, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(CheckTurns, ChecksBelowRankZeroRunBelowTheCallersPriorityAndTheirFailuresReachIt)
{
    server::CheckTurns turns({});
    const int callers = getpriority(PRIO_PROCESS, 0);
    for (const int rank : {0, 1, 2}) {
        int inCheck = callers;
        turns.run(rank, [&] { inCheck = getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid))); });
        if (rank == 0)
            EXPECT_EQ(inCheck, callers);
        else
            EXPECT_GT(inCheck, callers) << "rank " << rank;
        EXPECT_THROW(turns.run(rank, [] { throw std::runtime_error("password hashing failed"); }),
                     std::runtime_error);
    }
    EXPECT_TRUE(turns.run(1, [] {}));
}

TEST(LoginThrottle, AnAttemptWithoutATurnCountsNoFailure)
{
    using Outcome = server::LoginThrottle::Outcome;
    server::LoginThrottle throttle({.checks = 1, .waiting = 0});
    HeldCheck held;
    std::thread running([&] { throttle.check("someone", "10.0.0.9", [&] { held(); return false; }); });
    held.waitUntilStarted();
    for (int i = 0; i < 2 * server::LoginThrottle::FreeFailures; ++i)
        EXPECT_EQ(throttle.check("editor", "10.0.0.3", [] { return true; }), Outcome::Busy);
    held.release();
    running.join();
    EXPECT_EQ(throttle.check("editor", "10.0.0.3", [] { return true; }), Outcome::LoggedIn);
}

TEST(LoginThrottle, WhereANameLoggedInItSkipsTheLineAndCleanAddressesGoAheadOfFailingOnes)
{
    using Outcome = server::LoginThrottle::Outcome;
    server::LoginThrottle throttle({.checks = 1, .waiting = 1, .longestWait = std::chrono::seconds(30)});
    ASSERT_EQ(throttle.check("editor", "10.0.0.5", [] { return true; }), Outcome::LoggedIn);
    ASSERT_EQ(throttle.check("guess", "10.0.0.6", [] { return false; }), Outcome::Refused);

    HeldCheck held;
    std::thread running([&] { throttle.check("someone", "10.0.0.7", [&] { held(); return false; }); });
    held.waitUntilStarted();
    // Each would get in, given its turn.
    std::atomic<int> done{0};
    std::atomic<Outcome> failing{Outcome::LoggedIn}, clean{Outcome::Busy};
    std::vector<std::thread> threads;
    const auto arrive = [&](std::atomic<Outcome>& answer, const char* name, const char* address) {
        threads.emplace_back([&, name, address] {
            answer = throttle.check(name, address, [] { return true; });
            ++done;
        });
    };
    arrive(failing, "a", "10.0.0.6");
    waitFor([&] { return throttle.turns().waiting() == 1; });
    arrive(clean, "b", "10.0.0.8");
    waitFor([&] { return done.load() == 1; });
    EXPECT_EQ(failing, Outcome::Busy) << "a failing address gives way to a clean one";
    // The running check and the full line do not hold up the name where it
    // logged in.
    EXPECT_EQ(throttle.check("editor", "10.0.0.5", [] { return true; }), Outcome::LoggedIn);
    EXPECT_EQ(throttle.turns().waiting(), 1);
    held.release();
    running.join();
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(clean, Outcome::LoggedIn);
}

TEST(CheckTurns, TheWorkersFollowTheSettingOrTheProcessorsThisProcessMayUse)
{
    struct Case {
        const char* what;
        int workerThreads, processors;
        int checks, waiting, workers;
    };
    const Case cases[] = {
        {"unset, eight processors", 0, 8, 4, 32, 8 + 4 + 1 + 32},
        {"unset, pinned to two: the line still holds thirty-two", 0, 2, 1, 32, 2 + 1 + 1 + 32},
        {"unset, one processor", 0, 1, 1, 32, 1 + 1 + 1 + 32},
        {"unset, sixty-four processors", 0, 64, 32, 64, 64 + 32 + 1 + 64},
        {"set below the processors", 3, 8, 4, 3, 3 + 4 + 1 + 3},
        {"set above the processors", 16, 2, 1, 16, 16 + 1 + 1 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto limits = server::CheckTurns::Limits::forWorkers(c.workerThreads, c.processors);
        EXPECT_EQ(limits.checks, c.checks);
        EXPECT_EQ(limits.waiting, c.waiting);
        EXPECT_EQ(server::Server::workersFor(c.workerThreads, c.processors), c.workers);
    }
}

// Through the real server, from chosen loopback addresses.

namespace {

// A server that runs on two of the processors this process may use.
std::unique_ptr<ServerProcess> serverOnTwoProcessors(const std::map<std::string, std::string>& extra)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0)
        throw std::runtime_error("no processors to pin the server to");
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &own)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two); // the server inherits it
    std::unique_ptr<ServerProcess> server;
    try {
        server = std::make_unique<ServerProcess>(SERVER_EXECUTABLE, extra);
    } catch (...) {
        sched_setaffinity(0, sizeof own, &own);
        throw;
    }
    sched_setaffinity(0, sizeof own, &own);
    return server;
}

// Wrong passwords checked by the server while `attempts` run.
uint64_t checkedDuring(const ServerProcess& server, const std::function<void()>& attempts)
{
    const uint64_t before = logins::state(server.port()).derivations;
    attempts();
    return logins::state(server.port()).derivations - before;
}

} // namespace

TEST(LoginsUnderAttack, SixteenLoginsAtOnceOnAServerPinnedToTwoProcessorsAllGetIn)
{
    // Each may wait far longer for its turn than a loaded machine needs:
    // what is judged is whether the server finds each a place.
    const auto server = serverOnTwoProcessors({{"login-wait-seconds", "600"}});
    constexpr int Logins = 16;
    std::atomic<int> ready{0}, refused{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < Logins; ++i)
        logins.emplace_back([&, i] {
            loopback::AddressedClient client(server->port(), "127.0.3." + std::to_string(i + 1), 600);
            ++ready;
            while (ready < Logins)
                std::this_thread::yield();
            try {
                refused += client.login("editor", ServerProcess::EditorPassword).empty();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        });
    for (auto& t : logins)
        t.join();
    EXPECT_EQ(refused, 0);
}

TEST(LoginsUnderAttack, AFloodForAUserFromOneAddressLeavesItsRightPasswordInWhereItLoggedInBefore)
{
    ServerProcess server(SERVER_EXECUTABLE);
    logins::moveClock(server.port(), {});
    ServerClient editor(server);
    ASSERT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    loopback::AddressedClient attacker(server.port(), "127.0.0.2");
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(attacker.login(i % 2 ? "editor" : "EDITOR", "guess" + std::to_string(i)).empty());

    struct Case {
        const char* why;
        const char* from;
        const char* name;
        const char* password;
        bool in;
    };
    const Case cases[] = {
        {"the flooding address, the flooded name", "127.0.0.2", "editor", ServerProcess::EditorPassword, false},
        {"the flooding address, another name", "127.0.0.2", "viewer", ServerProcess::ViewerPassword, false},
        {"where the flooded name logged in before", "127.0.0.1", "Editor", ServerProcess::EditorPassword, true},
        {"the flooded name where it never logged in", "127.0.0.3", "editor", ServerProcess::EditorPassword, false},
        {"another name from elsewhere", "127.0.0.3", "admin", ServerProcess::AdminPassword, true},
    };
    for (const Case& c : cases) {
        loopback::AddressedClient client(server.port(), c.from);
        EXPECT_EQ(!client.login(c.name, c.password).empty(), c.in) << c.why;
    }
}

TEST(LoginsUnderAttack, GuessesAtANameFromAnyNumberOfAddressesAreCheckedOnlyAFewTimes)
{
    ServerProcess server(SERVER_EXECUTABLE);
    logins::moveClock(server.port(), {});
    ServerClient editor(server);
    ASSERT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    loopback::AddressedClient attacker(server.port());
    const auto guesses = [&](int first, int count) {
        return checkedDuring(server, [&] {
            for (int i = first; i < first + count; ++i) {
                attacker.setFrom("127.0.4." + std::to_string(i + 1));
                EXPECT_TRUE(attacker.login("editor", "guess" + std::to_string(i)).empty());
            }
        });
    };
    EXPECT_EQ(guesses(0, 40), uint64_t(server::LoginThrottle::FreeFailures));
    EXPECT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    logins::moveClock(server.port(), server::LoginThrottle::FirstDelay);
    EXPECT_EQ(guesses(40, 20), 1u);
}

TEST(LoginsUnderAttack, AnAccountHolderLoggingInBetweenGuessesAtOtherNamesIsSlowedAsAnyone)
{
    ServerProcess server(SERVER_EXECUTABLE);
    logins::moveClock(server.port(), {});
    loopback::AddressedClient holder(server.port(), "127.0.0.5");
    int ownRefused = 0;
    const uint64_t checked = checkedDuring(server, [&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_TRUE(holder.login("user" + std::to_string(i), "guess").empty());
            if (i % 4 == 3)
                ownRefused += holder.login("admin", ServerProcess::AdminPassword).empty();
        }
    });
    EXPECT_EQ(ownRefused, 0);
    EXPECT_EQ(checked - 10, uint64_t(server::LoginThrottle::FreeFailures)) << "the holder's own ten logins aside";
}

TEST(LoginsUnderAttack, ALoginWithoutATurnIsToldTheServerIsBusyAndCountsNoFailure)
{
    ServerProcess server(SERVER_EXECUTABLE, {{"worker-threads", "1"}, {"login-wait-seconds", "600"}});
    std::string fault;
    {
        logins::HeldLogins held(server);
        ASSERT_GT(held.held(), 0);
        loopback::AddressedClient client(server.port(), "127.0.0.6");
        for (int i = 0; i < 2 * server::LoginThrottle::FreeFailures; ++i)
            try {
                client.login("editor", ServerProcess::EditorPassword);
                ADD_FAILURE() << "answered without a fault";
            } catch (const remoting::UnregisteredServerError& e) {
                EXPECT_EQ(e.serverClassName(), "ServerBusy");
                fault = e.what();
            }
    }
    EXPECT_NE(fault.find("The server is busy with other logins; try again in a moment."), std::string::npos)
        << fault;
    loopback::AddressedClient client(server.port(), "127.0.0.6");
    EXPECT_FALSE(client.login("editor", ServerProcess::EditorPassword).empty());
}

TEST(LoginsUnderAttack, AUserWhoLoggedInBeforeGetsInDuringASpray)
{
    ServerProcess server(SERVER_EXECUTABLE);
    ServerClient editor(server);
    ASSERT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    // Fresh names from fresh addresses, more than the checks and their line.
    std::atomic<bool> stop{false};
    std::atomic<int> next{0};
    std::vector<std::thread> spray;
    for (int i = 0; i < 16; ++i)
        spray.emplace_back([&] {
            loopback::AddressedClient attacker(server.port());
            while (!stop) {
                const int n = next++;
                attacker.setFrom("127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1));
                try {
                    attacker.login("spray" + std::to_string(n), "guess");
                } catch (const std::exception&) {
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int refused = 0;
    for (int i = 0; i < 5; ++i)
        refused += editor.login("editor", ServerProcess::EditorPassword).empty();
    stop = true;
    for (auto& t : spray)
        t.join();
    EXPECT_EQ(refused, 0) << "sprayed logins: " << next.load();
}
