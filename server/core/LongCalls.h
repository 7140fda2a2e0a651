#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

// Long calls give way to short ones. On a few processors a short call
// otherwise waits behind the long ones (a product list takes milliseconds
// of processor time) for a processor at each of its hand-overs: from the
// client to the connection's thread, to a worker and back. So a call of an
// operation whose calls lately took a processor long runs at a lower
// priority, and the short calls are served first.
class LongCalls {
public:
    // Processor time of a call, on average, from which calls of its
    // operation give way.
    static constexpr std::chrono::microseconds Long{2000};

    bool isLong(const std::string& operation) const;
    // Counts a call of `operation` that took `processor` time.
    void took(const std::string& operation, std::chrono::nanoseconds processor);

    // The processor time the calling thread has taken so far.
    static std::chrono::nanoseconds threadTime();

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, double> average_; // nanoseconds, the recent calls weighing most
};

// Lowers the calling thread's priority for the rest of its call, by
// GivenWay nice steps.
constexpr int GivenWay = 5;
void giveWay();
// Whether the calling thread runs below its own priority.
bool givingWay();
// After a call: true when the calling thread runs at its own priority;
// false when it gave way and may not take its priority back (only a
// privileged thread may raise it), and should end.
bool atOwnPriority();

// Short calls are served in short turns of a processor. A thread that wakes
// waits for the one running to end its turn, a few milliseconds, unless its
// own turn is shorter: then it takes the processor at once (Linux 6.12 and
// later; earlier kernels ignore the request). Each hand-over of a call
// (from the client to the connections' thread, to a worker and back) could
// otherwise wait that long behind a long call or a password check.
// Not much shorter than a short call: a thread past its turn may be put
// back behind the others at the next tick (4 ms apart at 250 Hz), and one
// that gave way to them waits out their turns.
constexpr std::chrono::microseconds ShortTurn{500};
// The calling thread takes short turns from now on, and the usual ones
// while it gives way; threads it starts take the usual ones.
void takeShortTurns();

// A long call that gives way lets the threads waiting for its processor
// have it every YieldEvery, as its statements run. A thread woken
// behind it takes the processor at once only when the scheduler counts it
// owed a turn; one that ran a moment before (the connections' thread, a
// worker, a client on the same machine) waits for the next tick otherwise,
// 4 ms apart at 250 Hz, at each hand-over of a short call. Each time, the
// call that gave way waits behind all the others, so not much more often.
// The password checks do not: beside threads that never rest, they would
// wait behind them until a login timed out.
constexpr std::chrono::microseconds YieldEvery{500};
// Lets the threads waiting for the calling thread's processor have it,
// when it has not in the last YieldEvery.
void letWaitingRun();

} // namespace server
