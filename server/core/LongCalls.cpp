#include "LongCalls.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace server {

namespace {

// The nice value this thread had before it gave way; none while it has not.
thread_local bool gaveWay = false;
thread_local int ownNice = 0;

pid_t threadId()
{
    return pid_t(syscall(SYS_gettid));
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
    if (setpriority(PRIO_PROCESS, threadId(), std::min(nice + GivenWay, 19)) == 0) {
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
    if (setpriority(PRIO_PROCESS, threadId(), ownNice) != 0)
        return false;
    gaveWay = false;
    return true;
}

} // namespace server
