#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

// Slows repeated failed logins per user name and per client address. The
// first few failures cost nothing extra; after them each key may be
// checked only once a growing delay has passed, and by one attempt at a
// time. An attempt refused here is answered at once, without the
// password work, so a flood of guesses occupies no worker for long and
// cannot crowd out the other calls.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FreeFailures = 5;
    static constexpr std::chrono::milliseconds FirstDelay{1000};
    static constexpr std::chrono::milliseconds LongestDelay{60000};
    // Records without a failure for this long are forgotten.
    static constexpr std::chrono::minutes Memory{15};

    // True when the password may be checked now; then finish() must follow.
    // An empty address (an in-process caller) is not limited by address.
    bool admit(const std::string& userName, const std::string& address, Clock::time_point now = Clock::now());
    void finish(const std::string& userName, const std::string& address, bool succeeded,
                Clock::time_point now = Clock::now());

private:
    struct Record {
        int failures = 0;
        int checking = 0;
        Clock::time_point until{};
        Clock::time_point last{};
    };
    using Map = std::unordered_map<std::string, Record>;
    static bool allows(const Record& r, Clock::time_point now);
    static void settle(Map& map, const std::string& key, bool succeeded, Clock::time_point now);
    void forgetOld(Clock::time_point now);

    std::mutex mutex_;
    Map names_, addresses_;
};

} // namespace server
