#include "LongCalls.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace server {

namespace {

// The nice value this thread had before it gave way; none while it has not.
thread_local bool gaveWay = false;
thread_local int ownNice = 0;
thread_local bool shortTurns = false;

pid_t threadId()
{
    return pid_t(syscall(SYS_gettid));
}

// The argument of sched_setattr(2), which the C library does not wrap.
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime; // for the usual policy: the turn asked for, 0 for the usual one
    uint64_t deadline;
    uint64_t period;
};
constexpr uint64_t ResetOnFork = 0x01; // threads started get the usual turns

// Sets the calling thread's nice value and turn at once. Once asked for,
// resetting on fork stays: an unprivileged thread may not drop it.
bool setTurns(int nice, std::chrono::nanoseconds turn)
{
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.flags = ResetOnFork;
    attr.nice = nice;
    attr.runtime = uint64_t(turn.count());
    return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

// Gives way, or takes the thread's own priority back; one that takes short
// turns takes the usual ones while it gives way.
bool setNice(int nice, bool givingWay)
{
    if (!shortTurns)
        return setpriority(PRIO_PROCESS, threadId(), nice) == 0;
    return setTurns(nice, givingWay ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(ShortTurn));
}

} // namespace

bool LongCalls::isLong(const std::string& operation) const
{
    std::lock_guard lock(mutex_);
    const auto it = average_.find(operation);
    return it != average_.end() && it->second >= double(std::chrono::nanoseconds(Long).count());
}

void LongCalls::took(const std::string& operation, std::chrono::nanoseconds processor)
{
    std::lock_guard lock(mutex_);
    // Each call weighs a quarter, from nothing: the first call of an
    // operation takes longer (a connection opened, statements prepared)
    // and alone does not make it long unless it took four times as long,
    // and an operation whose calls become short stops giving way soon.
    double& average = average_[operation];
    average += (double(processor.count()) - average) / 4;
}

std::chrono::nanoseconds LongCalls::threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void giveWay()
{
    if (gaveWay)
        return;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, threadId());
    if (errno != 0)
        return;
    // Above the password checks, which give way further.
    if (setNice(std::min(nice + GivenWay, 19), true)) {
        gaveWay = true;
        ownNice = nice;
    }
}

bool givingWay()
{
    return gaveWay;
}

bool atOwnPriority()
{
    if (!gaveWay)
        return true;
    if (!setNice(ownNice, false))
        return false;
    gaveWay = false;
    return true;
}

void letWaitingRun()
{
    // The clock of the thread's own processor time costs a system call,
    // which the callers here run too often to pay: the time between calls
    // counts instead, as the processor's unless it is longer than a turn
    // (the thread waited since, and its turn starts over).
    thread_local std::chrono::steady_clock::time_point last;
    thread_local std::chrono::steady_clock::duration ran{};
    const auto now = std::chrono::steady_clock::now();
    const auto since = now - last;
    last = now;
    if (since > YieldEvery) {
        ran = {};
        return;
    }
    ran += since;
    if (ran < YieldEvery)
        return;
    ran = {};
    sched_yield();
    last = std::chrono::steady_clock::now();
}

void takeShortTurns()
{
    if (shortTurns || gaveWay)
        return;
    // A policy the server was started under (chrt --batch, --idle) stays.
    if ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) != SCHED_OTHER)
        return;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, threadId());
    if (errno == 0)
        shortTurns = setTurns(nice, ShortTurn);
}

} // namespace server
