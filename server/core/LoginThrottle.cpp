#include "LoginThrottle.h"

#include "remoting/Envelope.h"

#include <gcrypt.h>

#include <algorithm>
#include <cctype>

namespace server {

namespace {

// User names are matched without regard to case. A name is kept as its
// digest: a refused name may be as long as a request, and its record stays.
std::string nameKey(const std::string& userName)
{
    std::string lowered = userName;
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    remoting::initialiseCrypto();
    std::string key(32, '\0');
    gcry_md_hash_buffer(GCRY_MD_SHA256, key.data(), lowered.data(), lowered.size());
    return key;
}

constexpr size_t MaxRecords = 100000;

} // namespace

bool LoginThrottle::allows(const Record& r, Clock::time_point now)
{
    // Logins at once from one address are ordinary (an office behind one
    // router); once failures pile up, one attempt at a time, after the delay.
    if (r.failures < FreeFailures)
        return true;
    return r.checking == 0 && now >= r.until;
}

bool LoginThrottle::admit(const std::string& userName, const std::string& address, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (names_.size() + addresses_.size() > MaxRecords)
        forgetOld(now);
    const std::string name = nameKey(userName);
    const auto n = names_.find(name);
    if (n != names_.end() && !allows(n->second, now))
        return false;
    if (!address.empty()) {
        const auto a = addresses_.find(address);
        if (a != addresses_.end() && !allows(a->second, now))
            return false;
        ++addresses_[address].checking;
    }
    ++names_[name].checking;
    return true;
}

void LoginThrottle::settle(Map& map, const std::string& key, bool succeeded, Clock::time_point now)
{
    const auto it = map.find(key);
    if (it == map.end())
        return;
    Record& r = it->second;
    r.checking = std::max(0, r.checking - 1);
    if (succeeded) {
        if (r.checking == 0)
            map.erase(it);
        else
            r.failures = 0;
        return;
    }
    ++r.failures;
    r.last = now;
    if (r.failures >= FreeFailures) {
        const int doublings = std::min(r.failures - FreeFailures, 16);
        r.until = now + std::min<std::chrono::milliseconds>(FirstDelay * (1 << doublings), LongestDelay);
    }
}

void LoginThrottle::finish(const std::string& userName, const std::string& address, bool succeeded,
                           Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    settle(names_, nameKey(userName), succeeded, now);
    if (!address.empty())
        settle(addresses_, address, succeeded, now);
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    for (Map* map : {&names_, &addresses_})
        std::erase_if(*map, [&](const auto& entry) {
            return entry.second.checking == 0 && now - entry.second.last > Memory;
        });
    // Still too many: a spray of names from many addresses. Forgetting is
    // better than growing without end.
    if (names_.size() + addresses_.size() > MaxRecords) {
        std::erase_if(names_, [](const auto& entry) { return entry.second.checking == 0; });
        std::erase_if(addresses_, [](const auto& entry) { return entry.second.checking == 0; });
    }
}

} // namespace server
