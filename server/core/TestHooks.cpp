#include "TestHooks.h"

#include <algorithm>

namespace server {

bool TestHooks::listed(std::string_view list, std::string_view name, std::string_view operation)
{
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        const std::string_view one = list.substr(at, end - at);
        if (one == name || one == operation)
            return true;
        at = end + 1;
    }
    return false;
}

TestHooks::Logins::Clock::time_point TestHooks::Logins::now()
{
    std::lock_guard lock(mutex);
    return clock ? *clock : Clock::now();
}

void TestHooks::Logins::moveClock(std::chrono::milliseconds by)
{
    std::lock_guard lock(mutex);
    clock = (clock ? *clock : Clock::now()) + by;
}

void TestHooks::Logins::hold(bool on)
{
    {
        std::lock_guard lock(mutex);
        held = on;
    }
    released.notify_all();
}

void TestHooks::Logins::waitWhileHeld()
{
    // Not for ever: the hook that lets them go needs a worker, and held
    // checks that took every worker would keep the server from stopping.
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::minutes(1), [&] { return !held; });
}

} // namespace server
