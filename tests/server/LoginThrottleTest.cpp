// The throttle of failed logins and the turns at the password check, on
// their own and in the real server.
#include "AddressedClient.h"
#include "ServerClient.h"

#include "core/LoginThrottle.h"
#include "core/Server.h"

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
    const size_t before = heapInUse();
    // Failures are remembered per name; these names are as long as a request may be.
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(i) + std::string(size_t(8) << 20, 'n');
        ASSERT_TRUE(throttle.admit(name, {}));
        throttle.finish(name, {}, false);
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

TEST(LoginThrottle, FailuresCountPerNameAndAddressAndPerAddress)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    const auto fail = [&](const std::string& name, const std::string& address) {
        ASSERT_TRUE(throttle.admit(name, address, now)) << name << " from " << address;
        throttle.finish(name, address, false, now);
    };
    // A flood for the editor from one address, in all letter cases...
    for (const char* name : {"editor", "EDITOR", "Editor", "eDitor", "editoR"})
        fail(name, "10.0.0.2");
    // ...and fresh names from addresses of one IPv6 block.
    for (int i = 1; i <= 5; ++i)
        fail("guess" + std::to_string(i), "2001:db8:1:2::" + std::to_string(i));

    struct Case {
        const char* why;
        const char* name;
        const char* address;
        bool admitted;
    };
    const Case cases[] = {
        {"the flood's name and address", "EdItOr", "10.0.0.2", false},
        {"another name from the flooding address", "viewer", "10.0.0.2", false},
        {"the flooding address through an IPv6 socket", "viewer", "::ffff:10.0.0.2", false},
        {"the flooded name from elsewhere", "editor", "10.0.0.1", true},
        {"the flooded name in-process", "editor", "", true},
        {"another address of the sprayed IPv6 block", "editor", "2001:db8:1:2:ffff::9", false},
        {"the next IPv6 block", "editor", "2001:db8:1:3::1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(throttle.admit(c.name, c.address, now), c.admitted) << c.why;
        if (c.admitted)
            throttle.finish(c.name, c.address, true, now);
    }
    // The right password from elsewhere lets nothing in from the flood.
    EXPECT_FALSE(throttle.admit("editor", "10.0.0.2", now));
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
    server::LoginThrottle throttle({.checks = 1, .waiting = 0});
    HeldCheck held;
    std::thread running([&] { throttle.check("someone", "10.0.0.9", [&] { held(); return false; }); });
    held.waitUntilStarted();
    for (int i = 0; i < 2 * server::LoginThrottle::FreeFailures; ++i)
        EXPECT_FALSE(throttle.check("editor", "10.0.0.3", [] { return true; }));
    held.release();
    running.join();
    EXPECT_TRUE(throttle.check("editor", "10.0.0.3", [] { return true; }));
}

TEST(LoginThrottle, AnAddressThatLoggedInGoesFirstThenCleanOnes)
{
    server::LoginThrottle throttle({.checks = 1, .waiting = 1, .longestWait = std::chrono::seconds(30)});
    ASSERT_TRUE(throttle.check("editor", "10.0.0.5", [] { return true; }));
    ASSERT_FALSE(throttle.check("guess", "10.0.0.6", [] { return false; }));

    HeldCheck held;
    std::thread running([&] { throttle.check("someone", "10.0.0.7", [&] { held(); return false; }); });
    held.waitUntilStarted();
    // Each would get in, given its turn.
    std::atomic<int> done{0};
    std::atomic<bool> failing{true}, clean{false};
    std::vector<std::thread> threads;
    const auto arrive = [&](std::atomic<bool>& answer, const char* name, const char* address) {
        threads.emplace_back([&, name, address] {
            answer = throttle.check(name, address, [] { return true; });
            ++done;
        });
    };
    arrive(failing, "a", "10.0.0.6");
    waitFor([&] { return throttle.turns().waiting() == 1; });
    arrive(clean, "b", "10.0.0.8");
    waitFor([&] { return done.load() == 1; });
    EXPECT_FALSE(failing) << "a failing address gives way to a clean one";
    // The running check and the full line do not hold up the address that
    // logged in.
    EXPECT_TRUE(throttle.check("editor", "10.0.0.5", [] { return true; }));
    EXPECT_EQ(throttle.turns().waiting(), 1);
    held.release();
    running.join();
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(clean);
}

TEST(CheckTurns, TheWorkersFollowTheSettingOrTheProcessorsThisProcessMayUse)
{
    struct Case {
        const char* what;
        int workerThreads, processors;
        int checks, waiting, workers;
    };
    const Case cases[] = {
        {"unset, eight processors", 0, 8, 4, 8, 8 + 4 + 1 + 8},
        {"unset, pinned to two: the line still holds eight", 0, 2, 1, 8, 2 + 1 + 1 + 8},
        {"unset, one processor", 0, 1, 1, 8, 1 + 1 + 1 + 8},
        {"unset, sixteen processors", 0, 16, 8, 16, 16 + 8 + 1 + 16},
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

TEST(LoginsUnderAttack, EightLoginsAtOnceOnAServerPinnedToTwoProcessorsAllGetIn)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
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
        server = std::make_unique<ServerProcess>(SERVER_EXECUTABLE);
    } catch (...) {
        sched_setaffinity(0, sizeof own, &own);
        throw;
    }
    sched_setaffinity(0, sizeof own, &own);

    std::atomic<int> ready{0}, refused{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < 8; ++i)
        logins.emplace_back([&, i] {
            loopback::AddressedClient client(server->port(), "127.0.3." + std::to_string(i + 1));
            ++ready;
            while (ready < 8)
                std::this_thread::yield();
            refused += client.login("editor", ServerProcess::EditorPassword).empty();
        });
    for (auto& t : logins)
        t.join();
    EXPECT_EQ(refused, 0);
}

TEST(LoginsUnderAttack, AFloodForAUserFromElsewhereLeavesItsRightPasswordIn)
{
    ServerProcess server(SERVER_EXECUTABLE);
    loopback::AddressedClient attacker(server.port(), "127.0.0.2");
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(attacker.login(i % 2 ? "editor" : "EDITOR", "guess" + std::to_string(i)).empty());
    // The flooding address is slowed, for that name and for any other. Asked
    // at once: the first delay is a second, and a slow machine's honest
    // logins below may outlast it.
    EXPECT_TRUE(attacker.login("editor", ServerProcess::EditorPassword).empty());
    EXPECT_TRUE(attacker.login("viewer", ServerProcess::ViewerPassword).empty());
    ServerClient editor(server);
    EXPECT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    loopback::AddressedClient elsewhere(server.port(), "127.0.0.3");
    EXPECT_FALSE(elsewhere.login("Editor", ServerProcess::EditorPassword).empty());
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
