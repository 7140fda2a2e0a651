// The throttle of failed logins and the turns at the password check, on
// their own and in the real server.
#include "AddressedClient.h"
#include "HeldLogins.h"
#include "ServerClient.h"

#include "core/LoginThrottle.h"
#include "core/LongCalls.h"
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Attempt = server::LoginThrottle::Attempt;

// Whether the throttle lets the attempt be checked now.
bool isAdmitted(server::LoginThrottle& throttle, const Attempt& attempt, server::LoginThrottle::Clock::time_point now)
{
    return !throttle.admit(attempt, now);
}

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
        ASSERT_TRUE(isAdmitted(throttle, {name, "10.0.0.1"}, now));
        throttle.finish({name, "10.0.0.1"}, false, now);
    }
    EXPECT_LT(heapInUse() - before, size_t(1) << 20);
}

TEST(LoginThrottle, NamesDifferingOnlyInLetterCaseShareTheirFailures)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    for (const char* name : {"Editor", "EDITOR", "editor", "eDitor", "editoR"}) {
        ASSERT_TRUE(isAdmitted(throttle, {name, {}}, now));
        throttle.finish({name, {}}, false, now);
    }
    EXPECT_FALSE(isAdmitted(throttle, {"EdItOr", {}}, now));
    EXPECT_TRUE(isAdmitted(throttle, {"viewer", {}}, now));
    throttle.finish({"viewer", {}}, true, now);
    // After the first delay, one attempt is checked again.
    EXPECT_TRUE(isAdmitted(throttle, {"editor", {}}, now + server::LoginThrottle::FirstDelay));
}

TEST(LoginThrottle, FailuresCountPerNameAndAddressPerAddressAndPerName)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    const auto login = [&](const std::string& name, const std::string& address, bool right) {
        ASSERT_TRUE(isAdmitted(throttle, {name, address}, now)) << name << " from " << address;
        throttle.finish({name, address}, right, now);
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
        EXPECT_EQ(isAdmitted(throttle, {c.name, c.address}, now), c.admitted) << c.why;
        if (c.admitted)
            throttle.finish({c.name, c.address}, true, now);
    }
    // The right passwords in between let nothing in from the flood.
    EXPECT_FALSE(isAdmitted(throttle, {"editor", "10.0.0.2"}, now));
    EXPECT_FALSE(isAdmitted(throttle, {"admin", "10.0.0.2"}, now));
    EXPECT_FALSE(isAdmitted(throttle, {"editor", "10.0.0.4"}, now));
}

TEST(LoginThrottle, GuessesAtANameFromEverFreshAddressesAreCheckedOnlyAsTheDelaysAllow)
{
    using namespace std::chrono_literals;
    using Throttle = server::LoginThrottle;
    Throttle throttle;
    const auto start = Throttle::Clock::now();
    ASSERT_TRUE(isAdmitted(throttle, {"editor", "10.0.0.1"}, start));
    throttle.finish({"editor", "10.0.0.1"}, true, start);

    // A minute of guesses, ten a second, each from an address never seen;
    // the user logs in from where he did before every second meanwhile.
    int checked = 0, userRefused = 0;
    auto now = start;
    for (int i = 0; now < start + 60s; ++i, now += 100ms) {
        const std::string address = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        if (isAdmitted(throttle, {"Editor", address}, now)) {
            ++checked;
            throttle.finish({"Editor", address}, false, now);
        }
        if (i % 10 == 0) {
            if (isAdmitted(throttle, {"editor", "10.0.0.1"}, now))
                throttle.finish({"editor", "10.0.0.1"}, true, now);
            else
                ++userRefused;
        }
    }
    // The free failures, then one after each delay, doubling from a second.
    EXPECT_LE(checked, Throttle::FreeFailures + 6);
    EXPECT_EQ(userRefused, 0);

    // A day after his last login there, the user's address is one like any other.
    now = now + Throttle::TrustMemory;
    ASSERT_TRUE(isAdmitted(throttle, {"editor", "10.2.0.1"}, now));
    throttle.finish({"editor", "10.2.0.1"}, false, now);
    EXPECT_FALSE(isAdmitted(throttle, {"editor", "10.0.0.1"}, now));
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
            if (isAdmitted(throttle, {name, "10.0.0.4"}, now)) {
                ++admitted;
                throttle.finish({name, "10.0.0.4"}, false, now);
            }
            if (i % 4 == 3) {
                if (isAdmitted(throttle, {"admin", "10.0.0.4"}, now))
                    throttle.finish({"admin", "10.0.0.4"}, true, now);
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
    ASSERT_TRUE(isAdmitted(throttle, {"editor", "10.0.0.5"}, now));
    throttle.finish({"editor", "10.0.0.5"}, true, now);
    ASSERT_TRUE(isAdmitted(throttle, {"guess", "10.0.0.6"}, now));
    throttle.finish({"guess", "10.0.0.6"}, false, now);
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
        EXPECT_EQ(throttle.rank({c.name, c.address}, now), c.rank) << c.why;
    EXPECT_EQ(throttle.rank({"editor", "10.0.0.5"}, now + server::LoginThrottle::TrustMemory), 1);
}

TEST(LoginThrottle, ALoginWithItsDeviceTokenIsCountedByTheTokenAloneAndGoesFirst)
{
    using Throttle = server::LoginThrottle;
    using Count = Throttle::Count;
    Throttle throttle;
    auto now = Throttle::Clock::now();
    // The editor logged in from 10.0.0.1; its name is guessed at from
    // fresh addresses, and 10.0.0.9 guesses at other names.
    ASSERT_TRUE(isAdmitted(throttle, {"editor", "10.0.0.1"}, now));
    throttle.finish({"editor", "10.0.0.1"}, true, now);
    for (int i = 0; i < 10; ++i) {
        const Attempt guess{"editor", "10.1.0." + std::to_string(i + 1)};
        if (isAdmitted(throttle, guess, now))
            throttle.finish(guess, false, now);
        const Attempt other{"user" + std::to_string(i), "10.0.0.9"};
        if (isAdmitted(throttle, other, now))
            throttle.finish(other, false, now);
    }
    // A token's own failures: the holder mistyped on that editor.
    for (int i = 0; i < Throttle::FreeFailures; ++i) {
        ASSERT_TRUE(isAdmitted(throttle, {"admin", "10.0.0.4", "admin's mistyped token"}, now));
        throttle.finish({"admin", "10.0.0.4", "admin's mistyped token"}, false, now);
    }

    struct Case {
        const char* why;
        Attempt attempt;
        Count heldBy; // None: admitted
        int rank;
    };
    const Case cases[] = {
        {"the guessed name from a new address", {"editor", "10.0.0.3"}, Count::Name, 1},
        {"the guessed name with its token from a new address", {"editor", "10.0.0.3", "editor's token"}, Count::None,
         0},
        {"with its token from the address that guesses at other names", {"editor", "10.0.0.9", "editor's token"},
         Count::None, 0},
        {"another name from that address", {"viewer", "10.0.0.9"}, Count::Address, 2},
        {"a token after its own failures", {"admin", "10.0.0.4", "admin's mistyped token"}, Count::Name, 1},
        {"the same name without that token, elsewhere", {"admin", "10.0.0.5"}, Count::None, 1},
        {"the same name with another token", {"admin", "10.0.0.4", "admin's other token"}, Count::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(throttle.rank(c.attempt, now), c.rank);
        const Throttle::HeldBack held = throttle.admit(c.attempt, now);
        EXPECT_EQ(held.by, c.heldBy);
        if (!held)
            throttle.withdraw(c.attempt);
    }

    // After its delay the token gets in, and its failures are gone.
    now += Throttle::FirstDelay;
    const Attempt mistyped{"admin", "10.0.0.4", "admin's mistyped token"};
    ASSERT_TRUE(isAdmitted(throttle, mistyped, now));
    throttle.finish(mistyped, true, now);
    EXPECT_EQ(throttle.rank({"admin", "10.0.3.3", "admin's mistyped token"}, now), 0);
}

TEST(LoginThrottle, AHeldBackAttemptIsToldWhichCountHoldsItAndForHowLong)
{
    using namespace std::chrono_literals;
    using Throttle = server::LoginThrottle;
    using Count = Throttle::Count;
    struct Case {
        const char* why;
        std::function<Attempt(int)> failure; // the i-th failure before
        Attempt attempt;
        std::chrono::milliseconds after; // since the last failure
        bool oneBeingChecked;            // another attempt of the count is at the check
        Count by;
        std::chrono::milliseconds wait;
    };
    const auto guessAtEditor = [](int i) { return Attempt{"editor", "10.1.0." + std::to_string(i + 1)}; };
    const auto sprayFromOneAddress = [](int i) { return Attempt{"user" + std::to_string(i), "10.0.0.9"}; };
    const Case cases[] = {
        {"the name, at once", guessAtEditor, {"editor", "10.0.0.3"}, 0ms, false, Count::Name, 1000ms},
        {"the name, part of the delay gone", guessAtEditor, {"EDITOR", "10.0.0.3"}, 400ms, false, Count::Name, 600ms},
        {"the name, the delay over", guessAtEditor, {"editor", "10.0.0.3"}, 1000ms, false, Count::None, 0ms},
        {"the name, the delay over but one at the check", guessAtEditor, {"editor", "10.0.0.3"}, 1000ms, true,
         Count::Name, 1000ms},
        {"the address", sprayFromOneAddress, {"viewer", "10.0.0.9"}, 250ms, false, Count::Address, 750ms},
        {"the name from the address", [](int) { return Attempt{"viewer", "10.0.0.8"}; }, {"viewer", "10.0.0.8"},
         0ms, false, Count::Name, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Throttle throttle;
        const auto start = Throttle::Clock::now();
        for (int i = 0; i < Throttle::FreeFailures; ++i) {
            ASSERT_TRUE(isAdmitted(throttle, c.failure(i), start));
            throttle.finish(c.failure(i), false, start);
        }
        const auto now = start + c.after;
        if (c.oneBeingChecked) {
            ASSERT_TRUE(isAdmitted(throttle, c.attempt, now));
        }
        const Throttle::HeldBack held = throttle.admit(c.attempt, now);
        EXPECT_EQ(held.by, c.by);
        EXPECT_EQ(held.wait, c.wait);
    }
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

// A clock that moves only when the test moves it.
class TestClock {
public:
    using Clock = std::chrono::steady_clock;
    Clock::time_point now()
    {
        std::lock_guard lock(mutex_);
        return at_;
    }
    void move(Clock::duration by)
    {
        std::lock_guard lock(mutex_);
        at_ += by;
    }
    std::function<Clock::time_point()> source()
    {
        return [this] { return now(); };
    }

private:
    std::mutex mutex_;
    Clock::time_point at_ = Clock::now();
};

void waitFor(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace

TEST(CheckTurns, TheLineIsServedByRankAndGivesWayToBetterRanks)
{
    using Turn = server::CheckTurns::Turn;
    TestClock clock;
    server::CheckTurns turns({.checks = 1, .waiting = 2, .longestWait = std::chrono::seconds(5)}, clock.source());
    HeldCheck held;
    std::thread running([&] { EXPECT_EQ(turns.run(1, std::ref(held)), Turn::Done); });
    held.waitUntilStarted();

    std::mutex mutex;
    std::vector<std::string> served;
    std::map<std::string, Turn> answers;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    const auto arrive = [&](std::string who, int rank) {
        threads.emplace_back([&, who, rank] {
            const Turn turn = turns.run(rank, [&] {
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
    EXPECT_EQ(turns.run(3, [&] { ran = true; }), Turn::None);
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
    EXPECT_EQ(answers, (std::map<std::string, Turn>{
                           {"worst", Turn::None}, {"middle", Turn::Done}, {"better", Turn::Done}, {"first", Turn::Done}}));
    EXPECT_EQ(served, (std::vector<std::string>{"first", "better", "middle"}));
    EXPECT_EQ(turns.waiting(), 0);
}

TEST(CheckTurns, TheLongestWaitCoversTheLineAndTheCheckAndAStartedCheckStillEnds)
{
    using Turn = server::CheckTurns::Turn;
    TestClock clock;
    server::CheckTurns turns({.checks = 1, .waiting = 1, .longestWait = std::chrono::seconds(5)}, clock.source());
    // A check starved of processor time: it has started and does not end.
    HeldCheck starved;
    std::atomic<bool> starvedEnded{false};
    std::atomic<Turn> starvedTurn{Turn::Done}, waiterTurn{Turn::Done};
    std::thread first([&] {
        starvedTurn = turns.run(1, [&] {
            starved();
            starvedEnded = true;
        });
    });
    starved.waitUntilStarted();
    bool waiterRan = false;
    std::thread second([&] { waiterTurn = turns.run(1, [&] { waiterRan = true; }); });
    waitFor([&] { return turns.waiting() == 1; });

    // Short of the wait nobody gives up, however long the test takes.
    clock.move(std::chrono::milliseconds(4999));
    turns.clockMoved();
    EXPECT_EQ(turns.checking(), 1);
    EXPECT_EQ(turns.waiting(), 1);
    // At the wait both callers are answered: the one in the line without a
    // turn, the one whose check runs with its check left to end on its own.
    clock.move(std::chrono::milliseconds(1));
    turns.clockMoved();
    first.join();
    second.join();
    EXPECT_EQ(starvedTurn, Turn::LeftRunning);
    EXPECT_EQ(waiterTurn, Turn::None);
    EXPECT_FALSE(waiterRan);
    EXPECT_EQ(turns.waiting(), 0);
    // Until it ends it holds its checker: no more checks run at once.
    EXPECT_EQ(turns.checking(), 1);
    starved.release();
    waitFor([&] { return turns.checking() == 0; });
    EXPECT_TRUE(starvedEnded);
    EXPECT_EQ(turns.run(1, [&] { waiterRan = true; }), Turn::Done);
    EXPECT_TRUE(waiterRan);
}

TEST(CheckTurns, ChecksRunBelowTheCallersPriorityThoseOfRankZeroAsALongCallAndTheirFailuresReachIt)
{
    server::CheckTurns turns({});
    const int callers = getpriority(PRIO_PROCESS, 0);
    const int asLongCall = std::min(callers + server::GivenWay, 19);
    for (const int rank : {0, 1, 2}) {
        int inCheck = callers;
        turns.run(rank, [&] { inCheck = getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid))); });
        if (rank == 0)
            EXPECT_EQ(inCheck, asLongCall);
        else
            EXPECT_GT(inCheck, asLongCall) << "rank " << rank;
        EXPECT_THROW(turns.run(rank, [] { throw std::runtime_error("password hashing failed"); }),
                     std::runtime_error);
    }
    EXPECT_EQ(turns.run(1, [] {}), server::CheckTurns::Turn::Done);
}

TEST(LoginThrottle, AnAttemptWithoutATurnCountsNoFailure)
{
    using Outcome = server::LoginThrottle::Outcome;
    server::LoginThrottle throttle({.checks = 1, .waiting = 0});
    HeldCheck held;
    std::thread running([&] { throttle.check({"someone", "10.0.0.9"}, [&] { held(); return false; }); });
    held.waitUntilStarted();
    for (int i = 0; i < 2 * server::LoginThrottle::FreeFailures; ++i)
        EXPECT_EQ(throttle.check({"editor", "10.0.0.3"}, [] { return true; }).outcome, Outcome::Busy);
    held.release();
    running.join();
    EXPECT_EQ(throttle.check({"editor", "10.0.0.3"}, [] { return true; }).outcome, Outcome::LoggedIn);
}

TEST(LoginThrottle, ACheckThatOutlastsTheWaitIsAnsweredBusyAndCountedWhenItEnds)
{
    using Outcome = server::LoginThrottle::Outcome;
    TestClock clock;
    server::LoginThrottle throttle({.checks = 1, .waiting = 1, .longestWait = std::chrono::seconds(5)},
                                   clock.source());
    // Wrong passwords whose checks are starved past the wait, one by one.
    for (int i = 0; i < server::LoginThrottle::FreeFailures; ++i) {
        HeldCheck starved;
        std::atomic<Outcome> answer{Outcome::LoggedIn};
        std::thread caller([&] {
            answer = throttle.check({"editor", "10.0.0.3"}, [&] {
                starved();
                return false;
            }).outcome;
        });
        starved.waitUntilStarted();
        clock.move(std::chrono::seconds(5));
        throttle.clockMoved();
        caller.join();
        EXPECT_EQ(answer, Outcome::Busy);
        starved.release();
        waitFor([&] { return throttle.turns().checking() == 0; });
    }
    // Each was counted as it ended: the next waits out the delay.
    const server::LoginThrottle::Verdict next = throttle.check({"editor", "10.0.0.3"}, [] { return true; });
    EXPECT_EQ(next.outcome, Outcome::HeldBack);
    EXPECT_EQ(next.held.wait, server::LoginThrottle::FirstDelay);
}

TEST(LoginThrottle, WhereANameLoggedInItSkipsTheLineAndCleanAddressesGoAheadOfFailingOnes)
{
    using Outcome = server::LoginThrottle::Outcome;
    TestClock clock;
    server::LoginThrottle throttle({.checks = 1, .waiting = 1, .longestWait = std::chrono::seconds(5)},
                                   clock.source());
    ASSERT_EQ(throttle.check({"editor", "10.0.0.5"}, [] { return true; }).outcome, Outcome::LoggedIn);
    ASSERT_EQ(throttle.check({"guess", "10.0.0.6"}, [] { return false; }).outcome, Outcome::Refused);

    HeldCheck held;
    std::thread running([&] { throttle.check({"someone", "10.0.0.7"}, [&] { held(); return false; }); });
    held.waitUntilStarted();
    // Each would get in, given its turn.
    std::atomic<int> done{0};
    std::atomic<Outcome> failing{Outcome::LoggedIn}, clean{Outcome::Busy};
    std::vector<std::thread> threads;
    const auto arrive = [&](std::atomic<Outcome>& answer, const char* name, const char* address) {
        threads.emplace_back([&, name, address] {
            answer = throttle.check({name, address}, [] { return true; }).outcome;
            ++done;
        });
    };
    arrive(failing, "a", "10.0.0.6");
    waitFor([&] { return throttle.turns().waiting() == 1; });
    arrive(clean, "b", "10.0.0.8");
    waitFor([&] { return done.load() == 1; });
    EXPECT_EQ(failing, Outcome::Busy) << "a failing address gives way to a clean one";
    // The running check and the full line do not hold up the name where it
    // logged in, nor the name with its device token from anywhere.
    EXPECT_EQ(throttle.check({"editor", "10.0.0.5"}, [] { return true; }).outcome, Outcome::LoggedIn);
    EXPECT_EQ(throttle.check({"viewer", "10.0.0.9", "viewer's token"}, [] { return true; }).outcome,
              Outcome::LoggedIn);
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

// How the server answered a login: "in", "wrong password" (Result
// False), or the class of its fault; `message` takes the fault's words.
std::string answer(loopback::AddressedClient& client, const std::string& name, const std::string& password,
                   std::string* token = nullptr, std::string* message = nullptr)
{
    try {
        const std::string session = token ? client.login(name, password, *token) : client.login(name, password);
        return session.empty() ? "wrong password" : "in";
    } catch (const remoting::UnregisteredServerError& e) {
        if (message)
            *message = e.what();
        return e.serverClassName();
    }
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
        EXPECT_NE(answer(attacker, i % 2 ? "editor" : "EDITOR", "guess" + std::to_string(i)), "in");

    const std::string held = "TooManyFailedLogins";
    struct Case {
        const char* why;
        const char* from;
        const char* name;
        const char* password;
        std::string answer;
    };
    const Case cases[] = {
        {"the flooding address, the flooded name", "127.0.0.2", "editor", ServerProcess::EditorPassword, held},
        {"the flooding address, another name", "127.0.0.2", "viewer", ServerProcess::ViewerPassword, held},
        {"where the flooded name logged in before", "127.0.0.1", "Editor", ServerProcess::EditorPassword, "in"},
        {"the flooded name where it never logged in", "127.0.0.3", "editor", ServerProcess::EditorPassword, held},
        {"another name from elsewhere", "127.0.0.3", "admin", ServerProcess::AdminPassword, "in"},
    };
    for (const Case& c : cases) {
        loopback::AddressedClient client(server.port(), c.from);
        EXPECT_EQ(answer(client, c.name, c.password), c.answer) << c.why;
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
                EXPECT_NE(answer(attacker, "editor", "guess" + std::to_string(i)), "in");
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
            EXPECT_NE(answer(holder, "user" + std::to_string(i), "guess"), "in");
            if (i % 4 == 3)
                ownRefused += answer(holder, "admin", ServerProcess::AdminPassword) != "in";
        }
    });
    EXPECT_EQ(ownRefused, 0);
    EXPECT_EQ(checked - 10, uint64_t(server::LoginThrottle::FreeFailures)) << "the holder's own ten logins aside";
}

// The owner of a name under attack, from an address the server has not
// seen him at: told how long to wait, never that his password is wrong;
// through an editor he logged in with lately, in at once.
TEST(LoginsUnderAttack, AHeldBackLoginIsToldHowLongToWaitAndTheOwnersDeviceTokenLetsHimIn)
{
    ServerProcess server(SERVER_EXECUTABLE);
    logins::moveClock(server.port(), {});
    // The tokens of two editors, handed out at their logins from elsewhere;
    // a client that does not ask gets none.
    std::string editorToken, adminToken;
    {
        loopback::AddressedClient office(server.port(), "127.0.0.1");
        ASSERT_EQ(answer(office, "editor", ServerProcess::EditorPassword, &editorToken), "in");
        ASSERT_EQ(answer(office, "admin", ServerProcess::AdminPassword, &adminToken), "in");
        std::unique_ptr<zrLoginResult19> result;
        ServerClient plain(server);
        ASSERT_FALSE(plain.login("viewer", ServerProcess::ViewerPassword, &result).empty());
        EXPECT_EQ(result->AssocDistributorId(), "");
    }
    ASSERT_FALSE(editorToken.empty());
    ASSERT_NE(editorToken, adminToken);
    std::string forged = editorToken;
    forged.back() = forged.back() == '0' ? '1' : '0';

    // Guesses at the name from ever new addresses, and at other names from one.
    loopback::AddressedClient attacker(server.port());
    for (int i = 0; i < 20; ++i) {
        attacker.setFrom("127.0.6." + std::to_string(i + 1));
        EXPECT_NE(answer(attacker, "editor", "guess" + std::to_string(i)), "in");
        attacker.setFrom("127.0.7.1");
        EXPECT_NE(answer(attacker, "user" + std::to_string(i), "guess"), "in");
    }

    const std::string byName = "Too many failed logins for this user name lately; try again in 1 second.";
    const std::string byAddress = "Too many failed logins from this address lately; try again in 1 second.";
    struct Case {
        const char* why;
        const char* from;
        std::optional<std::string> token; // presented, and a new one asked for; none: not asked
        const char* answer;
        std::string message; // of a fault
    };
    const Case cases[] = {
        {"from a new address", "127.0.8.1", std::nullopt, "TooManyFailedLogins", byName},
        {"from a new address, asking for a token", "127.0.8.2", "", "TooManyFailedLogins", byName},
        {"with its token from a new address", "127.0.8.3", editorToken, "in", ""},
        {"with its token from the address guessing at other names", "127.0.7.1", editorToken, "in", ""},
        {"with a forged token", "127.0.8.4", forged, "TooManyFailedLogins", byName},
        {"with another name's token", "127.0.8.5", adminToken, "TooManyFailedLogins", byName},
        {"another name from the address guessing at names", "127.0.7.1", std::nullopt, "TooManyFailedLogins",
         byAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        loopback::AddressedClient client(server.port(), c.from);
        std::string token = c.token.value_or("");
        std::string message;
        const std::string name = std::string(c.from) == "127.0.7.1" && !c.token ? "viewer" : "editor";
        const char* password = name == "viewer" ? ServerProcess::ViewerPassword : ServerProcess::EditorPassword;
        EXPECT_EQ(answer(client, name, password, c.token ? &token : nullptr, &message), c.answer);
        if (!c.message.empty()) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        if (std::string(c.answer) == "in") {
            EXPECT_FALSE(token.empty() || token == editorToken) << "a new token with every login that asks";
        }
    }

    // A token is good for a month: after it, a flood keeps its holder out too.
    logins::moveClock(server.port(), std::chrono::seconds(server::DeviceTokens::LifeSeconds));
    for (int i = 0; i < 10; ++i) {
        attacker.setFrom("127.0.9." + std::to_string(i + 1));
        EXPECT_NE(answer(attacker, "editor", "guess" + std::to_string(i)), "in");
    }
    loopback::AddressedClient late(server.port(), "127.0.8.6");
    std::string token = editorToken;
    EXPECT_EQ(answer(late, "editor", ServerProcess::EditorPassword, &token), "TooManyFailedLogins");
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
    // The clock stands still: nobody's wait in the line runs out, however
    // busy the machine, so a refusal is the line's doing alone.
    logins::moveClock(server.port(), {});
    ServerClient editor(server);
    ASSERT_FALSE(editor.login("editor", ServerProcess::EditorPassword).empty());
    std::string token;
    {
        loopback::AddressedClient office(server.port(), "127.0.0.1");
        ASSERT_EQ(answer(office, "admin", ServerProcess::AdminPassword, &token), "in");
    }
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
    // The spray has come round more than once before the users come.
    while (next < 32)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int refused = 0;
    std::vector<std::string> tokenAnswers;
    for (int i = 0; i < 5; ++i) {
        refused += editor.login("editor", ServerProcess::EditorPassword).empty();
        // Another user from an address never seen, through the editor he
        // logged in with before.
        loopback::AddressedClient away(server.port(), "127.0.5." + std::to_string(i + 1));
        tokenAnswers.push_back(answer(away, "admin", ServerProcess::AdminPassword, &token));
    }
    stop = true;
    for (auto& t : spray)
        t.join();
    EXPECT_EQ(refused, 0) << "sprayed logins: " << next.load();
    EXPECT_EQ(tokenAnswers, std::vector<std::string>(5, "in")) << "sprayed logins: " << next.load();
}
