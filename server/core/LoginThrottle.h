#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

// Turns for the password checks. The checks run on a few threads of their
// own, at a lower priority than the rest of the server: a spray of logins
// then leaves the processors to the other calls. One more thread, at the
// server's priority, takes only checks of rank 0, so that those never wait
// behind a spray. A check waits for a turn in a short line, served by rank
// (lower first) and in order of arrival within a rank. When the line is
// full, a newcomer takes the place of the latest waiter of a worse rank, or
// gets no turn.
class CheckTurns {
public:
    struct Limits {
        int checks = 1;  // run at once, besides one of rank 0
        int waiting = 1; // in the line
        std::chrono::milliseconds longestWait{5000};

        // For a server with this many workers (0: one per processor) on
        // this many processors (by default those this process may use): the
        // checks take half of the processors, the line is as long as the
        // workers are many, and at least LoginsTogether when they are not
        // set. A login holds a worker while it waits and while it is
        // checked; the server adds that many workers, so that a spray of
        // logins leaves the others to the other calls.
        static constexpr int LoginsTogether = 32;
        static Limits forWorkers(int workers);
        static Limits forWorkers(int workers, int processors);
        int workersHeld() const { return checks + 1 + waiting; }
    };

    explicit CheckTurns(Limits limits) : limits_(limits) {}
    ~CheckTurns();
    CheckTurns(const CheckTurns&) = delete;
    CheckTurns& operator=(const CheckTurns&) = delete;

    // Runs `check` in a turn and waits for it; false when no turn was had
    // and it did not run. What it throws is thrown here.
    bool run(int rank, const std::function<void()>& check);
    // How many wait now, and how many are being checked.
    int waiting();
    int checking();
    const Limits& limits() const { return limits_; }

private:
    struct Job {
        Job(int r, const std::function<void()>& w) : rank(r), work(w) {}
        int rank;
        const std::function<void()>& work;
        enum class State { Waiting, Running, Done, Dropped } state = State::Waiting;
        std::exception_ptr failure;
        std::condition_variable changed;
    };
    void serve(bool firstRankOnly);

    const Limits limits_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::list<Job*> line_; // in order of arrival
    int running_ = 0;       // on the checkers for all ranks
    int firstRankBusy_ = 0; // the checker of rank 0 is
    bool stopping_ = false;
    std::vector<std::thread> checkers_; // started with the first check
};

// Slows repeated failed logins per user name and client address together,
// per client address, and per user name across all addresses. The first
// few failures cost nothing extra; after them each key may be checked only
// once a growing delay has passed, and by one attempt at a time. An attempt
// refused here is answered at once, without the password work, so a flood
// of guesses occupies no worker for long and cannot crowd out the other
// calls.
//
// A name that logged in from an address lately is not held back there by
// the failures of that name elsewhere or of other names there: guesses
// from a crowd of addresses cannot keep a user out of where he logs in,
// nor a colleague behind the same router. A success clears only the
// failures that name made from that address, so an account holder cannot
// wipe out his guesses at other names by logging in between them.
//
// The attempts admitted then wait for a turn at the password check. Those
// of a name from an address where it logged in lately go first, then those
// from addresses without failures, then the rest: a spray of guesses
// cannot keep out a user who logs in from where he did before.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr int FreeFailures = 5;
    static constexpr std::chrono::milliseconds FirstDelay{1000};
    static constexpr std::chrono::milliseconds LongestDelay{60000};
    // Records without a failure for this long are forgotten.
    static constexpr std::chrono::minutes Memory{15};
    // A name keeps its way in from an address this long after it logged in there.
    static constexpr std::chrono::hours TrustMemory{24};

    enum class Outcome {
        LoggedIn,
        Refused, // a wrong password, or an attempt the throttle did not let be checked
        Busy,    // no turn at the check came within the longest wait: nothing was checked
    };

    // The default limits: one check at a time, one waiting.
    LoginThrottle() : LoginThrottle(CheckTurns::Limits{}) {}
    // `now` is the throttle's clock; `beforeCheck` runs on the checker
    // before each password check (tests hold the checks there).
    explicit LoginThrottle(CheckTurns::Limits limits, Now now = Clock::now, std::function<void()> beforeCheck = {})
        : now_(std::move(now)), beforeCheck_(std::move(beforeCheck)), turns_(limits)
    {
    }

    // The whole login: admitted by the throttle, given a turn, and
    // `passwordRight` answers. The outcome is counted; an attempt without a
    // turn counts as none. An empty address is an in-process caller: it has
    // no address record and goes first.
    Outcome check(const std::string& userName, const std::string& address,
                  const std::function<bool()>& passwordRight);

    // The throttle's parts of it. admit: true when the password may be
    // checked now; then finish() or withdraw() must follow.
    bool admit(const std::string& userName, const std::string& address, Clock::time_point now);
    void finish(const std::string& userName, const std::string& address, bool succeeded, Clock::time_point now);
    void withdraw(const std::string& userName, const std::string& address);
    // The place at the check of an attempt (lower first).
    int rank(const std::string& userName, const std::string& address, Clock::time_point now);

    CheckTurns& turns() { return turns_; }
    const CheckTurns& turns() const { return turns_; }

private:
    struct Record {
        int failures = 0;
        int checking = 0;
        Clock::time_point until{};
        Clock::time_point last{};
    };
    using Map = std::unordered_map<std::string, Record>;
    // The records of one attempt.
    struct Keys {
        std::string name, address, pair;
    };
    static Keys keysOf(const std::string& userName, const std::string& rawAddress);
    // The same on keys made beforehand: check() makes them before it
    // counts anything, so that no allocation fails with an attempt counted
    // and never taken back.
    bool admit(const Keys& keys, Clock::time_point now);
    void finish(const Keys& keys, bool succeeded, Clock::time_point now);
    void withdraw(const Keys& keys);
    int rank(const Keys& keys, Clock::time_point now);
    static bool allows(const Map& map, const std::string& key, Clock::time_point now);
    static void fail(Map& map, const std::string& key, Clock::time_point now);
    static void release(Map& map, const std::string& key, int failuresCleared = 0);
    bool trusted(const std::string& pair, Clock::time_point now) const;
    void forgetOld(Clock::time_point now);

    const Now now_;
    const std::function<void()> beforeCheck_;
    std::mutex mutex_;
    Map pairs_, addresses_, names_;
    std::unordered_map<std::string, Clock::time_point> trusted_; // name and address: last successful login
    CheckTurns turns_;
};

} // namespace server
