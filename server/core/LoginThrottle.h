#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace server {

// Turns for the password checks. The checks run on a few threads of their
// own, at a lower priority than the rest of the server: a spray of logins
// then leaves the processors to the other calls. One more thread, above
// them, at the priority of a long call, takes only checks of rank 0, so
// that those never wait behind a spray. A check waits for a turn in a
// short line, served by rank (lower first) and in order of arrival within a
// rank. When the line is full, a newcomer takes the place of the latest
// waiter of a worse rank, or gets no turn.
//
// The longest wait covers the check too: a check starved of processor
// time on a busy machine does not keep its caller past it. Such a check
// still runs to its end on its thread, which it keeps meanwhile, so no
// more checks run at once than the limits allow.
class CheckTurns {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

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

    enum class Turn {
        Done,        // the check ran to its end within the longest wait
        None,        // no turn: the check did not run and will not
        LeftRunning, // the longest wait passed while it ran: it ends on its own
    };

    // `now` is what the waits are measured by; a test that moves its own
    // clock calls clockMoved() after each move.
    explicit CheckTurns(Limits limits, Now now = Clock::now) : limits_(limits), now_(std::move(now)) {}
    ~CheckTurns();
    CheckTurns(const CheckTurns&) = delete;
    CheckTurns& operator=(const CheckTurns&) = delete;

    // Runs `check` in a turn and waits for it, at most the longest wait in
    // all. The check must hold whatever it uses: it may outlive the call.
    // What it throws is thrown here when the caller still waits for it.
    Turn run(int rank, std::function<void()> check);
    // The clock jumped: the waits are measured again.
    void clockMoved();
    // How many wait now, and how many are being checked.
    int waiting();
    int checking();
    const Limits& limits() const { return limits_; }

private:
    struct Job {
        Job(int r, std::function<void()> w) : rank(r), work(std::move(w)) {}
        int rank;
        std::function<void()> work;
        enum class State { Waiting, Running, Done, Dropped } state = State::Waiting;
        std::exception_ptr failure;
    };
    void serve(bool firstRankOnly);

    const Limits limits_;
    const Now now_;
    std::mutex mutex_;
    std::condition_variable queued_;  // for the checkers
    std::condition_variable settled_; // for the callers: a job changed, or the clock moved
    std::list<std::shared_ptr<Job>> line_; // in order of arrival
    int running_ = 0;       // on the checkers for all ranks
    int firstRankBusy_ = 0; // the checker of rank 0 is
    bool stopping_ = false;
    std::vector<std::thread> checkers_; // started with the first check
};

// Slows repeated failed logins per user name and client address together,
// per client address, and per user name across all addresses; an address
// counts as its sender (see senderOf: an IPv6 client is its /64). The first
// few failures cost nothing extra; after them each key may be checked only
// once a growing delay has passed, and by one attempt at a time. An attempt
// held back here is answered at once, without the password work, and told
// how long to wait, so a flood of guesses occupies no worker for long and
// cannot crowd out the other calls.
//
// A name that logged in from an address lately is not held back there by
// the failures of that name elsewhere or of other names there: guesses
// from a crowd of addresses cannot keep a user out of where he logs in,
// nor a colleague behind the same router. A success clears only the
// failures that name made from that address, so an account holder cannot
// wipe out his guesses at other names by logging in between them.
//
// A login that presents a device token the server handed out for its name
// (see DeviceTokens) is counted by that token alone, wherever it comes
// from: the owner of a name gets in from the editor he used lately while
// the name is guessed at from everywhere. A stolen token buys no more
// guesses than the name allows, each token counting its own failures.
//
// The attempts admitted then wait for a turn at the password check. Those
// with a good token, and those of a name from an address where it logged
// in lately, go first, then those from addresses without failures, then
// the rest: a spray of guesses cannot keep out a user who logs in from
// where he did before or from his own editor.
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

    // One login attempt.
    struct Attempt {
        Attempt(std::string name, std::string from, std::string token = {})
            : userName(std::move(name)), address(std::move(from)), device(std::move(token))
        {
        }
        std::string userName;
        std::string address; // "": an in-process caller, which has no address record and goes first
        std::string device;  // the id of a good device token presented for the name; "": none
    };

    // Which count held an attempt back.
    enum class Count {
        None,
        Name,    // the name's, the name's from the address, or the device token's
        Address, // the address's, whatever the names
    };
    struct HeldBack {
        Count by = Count::None;
        std::chrono::milliseconds wait{0}; // until the count lets one attempt through
        explicit operator bool() const { return by != Count::None; }
    };

    enum class Outcome {
        LoggedIn,
        Refused,  // a wrong password
        HeldBack, // a count held it back: nothing was checked
        Busy,     // no turn at the check came, or it did not end, within the longest wait
    };
    struct Verdict {
        Outcome outcome;
        HeldBack held = {}; // for HeldBack
        bool operator==(Outcome other) const { return outcome == other; }
    };

    // The default limits: one check at a time, one waiting.
    LoginThrottle() : LoginThrottle(CheckTurns::Limits{}) {}
    // `now` is the throttle's clock, which the waits at the check are
    // measured by too; `beforeCheck` runs on the checker before each
    // password check (tests hold the checks there).
    explicit LoginThrottle(CheckTurns::Limits limits, Now now = Clock::now, std::function<void()> beforeCheck = {})
        : now_(std::move(now)), beforeCheck_(std::move(beforeCheck)), turns_(limits, now_)
    {
    }

    // The whole login: admitted by the throttle, given a turn, and
    // `passwordRight` answers. It must hold whatever it uses: a check that
    // outlasts the longest wait ends on its own. The outcome is counted when
    // the check ends, whoever still waits for it; an attempt that got no
    // turn counts as none.
    Verdict check(const Attempt& attempt, std::function<bool()> passwordRight);
    // The same for an attempt without a device token.
    Verdict check(const std::string& userName, const std::string& address, std::function<bool()> passwordRight)
    {
        return check(Attempt(userName, address), std::move(passwordRight));
    }

    // The throttle's parts of it. admit: nothing held back when the
    // password may be checked now; then finish() or withdraw() must follow.
    HeldBack admit(const Attempt& attempt, Clock::time_point now);
    void finish(const Attempt& attempt, bool succeeded, Clock::time_point now);
    void withdraw(const Attempt& attempt);
    // The place at the check of an attempt (lower first).
    int rank(const Attempt& attempt, Clock::time_point now);
    // A test moved the throttle's clock.
    void clockMoved() { turns_.clockMoved(); }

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
        std::string name, address, pair, device;
    };
    static Keys keysOf(const Attempt& attempt);
    // The same on keys made beforehand: check() makes them before it
    // counts anything, so that no allocation fails with an attempt counted
    // and never taken back.
    HeldBack admitKeys(const Keys& keys, Clock::time_point now);
    void finishKeys(const Keys& keys, bool succeeded, Clock::time_point now);
    void withdrawKeys(const Keys& keys);
    int rankKeys(const Keys& keys, Clock::time_point now);
    static std::chrono::milliseconds holds(const Map& map, const std::string& key, Clock::time_point now);
    static void fail(Map& map, const std::string& key, Clock::time_point now);
    // One attempt less at the check (when `taken`), and so many failures less.
    static void release(Map& map, const std::string& key, bool taken, int failuresCleared = 0);
    bool trusted(const std::string& pair, Clock::time_point now) const;
    void forgetOld(Clock::time_point now);

    const Now now_;
    const std::function<void()> beforeCheck_;
    std::mutex mutex_;
    Map pairs_, addresses_, names_, devices_;
    std::unordered_map<std::string, Clock::time_point> trusted_; // name and address: last successful login
    CheckTurns turns_;
};

} // namespace server
