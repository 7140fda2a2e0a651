#include "LoginThrottle.h"

#include "remoting/Workers.h"
#include "secrets/Secrets.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

namespace server {

namespace {

// User names are matched without regard to case. A name is kept as its
// digest: a refused name may be as long as a request, and its record stays.
std::string nameKey(const std::string& userName)
{
    std::string lowered = userName;
    for (char& c : lowered)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto digest = secrets::sha256({reinterpret_cast<const uint8_t*>(lowered.data()), lowered.size()});
    return std::string(digest.begin(), digest.end());
}

// One client, one key: an IPv4 address seen through an IPv6 socket is the
// IPv4 address, and an IPv6 client is its /64, the block a single host or
// network is handed and may pick addresses from at will.
std::string addressKey(const std::string& address)
{
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
        return text;
    }
    std::memset(&v6.s6_addr[8], 0, 8);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

constexpr size_t MaxRecords = 100000;

} // namespace

// --- turns at the password check ---------------------------------------------

CheckTurns::Limits CheckTurns::Limits::forWorkers(int workers)
{
    return forWorkers(workers, int(remoting::usableProcessors()));
}

CheckTurns::Limits CheckTurns::Limits::forWorkers(int workers, int processors)
{
    processors = std::max(1, processors);
    Limits limits;
    limits.checks = std::max(1, processors / 2);
    // Unset, the line holds at least LoginsTogether: an office's editors who
    // log in together wait their turns instead of being refused, on a
    // server pinned to a processor or two as on a large one.
    limits.waiting = workers > 0 ? workers : std::max(processors, LoginsTogether);
    return limits;
}

CheckTurns::~CheckTurns()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : checkers_)
        t.join();
}

bool CheckTurns::run(int rank, const std::function<void()>& check)
{
    std::unique_lock lock(mutex_);
    // Those that could not be started before (no memory, no thread) are
    // started by the next check: the first is rank 0's.
    while (checkers_.size() < size_t(limits_.checks) + 1) {
        const bool firstRankOnly = checkers_.empty();
        checkers_.emplace_back([this, firstRankOnly] { serve(firstRankOnly); });
    }
    const int room = limits_.waiting + std::max(0, limits_.checks - running_);
    const bool firstRankTakenAtOnce = rank == 0 && !firstRankBusy_;
    if (!firstRankTakenAtOnce && int(line_.size()) >= room) {
        // The latest of the worst rank gives way to a better one.
        auto worst = line_.end();
        for (auto it = line_.begin(); it != line_.end(); ++it)
            if ((*it)->rank > rank && (worst == line_.end() || (*it)->rank >= (*worst)->rank))
                worst = it;
        if (worst == line_.end())
            return false;
        (*worst)->state = Job::State::Dropped;
        (*worst)->changed.notify_one();
        line_.erase(worst);
    }
    Job job(rank, check);
    line_.push_back(&job);
    // Whichever checker is free and may take it.
    queued_.notify_all();
    if (!job.changed.wait_for(lock, limits_.longestWait, [&] { return job.state != Job::State::Waiting; })) {
        line_.remove(&job);
        return false;
    }
    // Once running, the check is seen to its end: it takes a bounded time.
    job.changed.wait(lock, [&] { return job.state != Job::State::Running; });
    if (job.state == Job::State::Dropped)
        return false;
    if (job.failure)
        std::rethrow_exception(job.failure);
    return true;
}

void CheckTurns::serve(bool firstRankOnly)
{
    // The checks give way to everything else the server does; they cannot
    // be made faster, only kept from holding up the other calls.
    if (!firstRankOnly) {
        const int nice = getpriority(PRIO_PROCESS, 0);
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), std::min(nice + 10, 19));
    }
    // Rank 0 is left to its own checker while that one is free.
    const auto next = [&] {
        auto best = line_.end();
        for (auto it = line_.begin(); it != line_.end(); ++it) {
            const bool mine = firstRankOnly ? (*it)->rank == 0 : (*it)->rank > 0 || firstRankBusy_;
            if (mine && (best == line_.end() || (*it)->rank < (*best)->rank))
                best = it;
        }
        return best;
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || next() != line_.end(); });
        if (stopping_)
            return;
        const auto best = next();
        Job& job = **best;
        line_.erase(best);
        job.state = Job::State::Running;
        (firstRankOnly ? firstRankBusy_ : running_) += 1;
        lock.unlock();
        try {
            job.work();
        } catch (...) {
            job.failure = std::current_exception();
        }
        lock.lock();
        (firstRankOnly ? firstRankBusy_ : running_) -= 1;
        job.state = Job::State::Done;
        job.changed.notify_one();
        if (firstRankOnly)
            queued_.notify_all(); // rank 0 waiting meanwhile may go to the others
    }
}

int CheckTurns::waiting()
{
    std::lock_guard lock(mutex_);
    return int(line_.size());
}

int CheckTurns::checking()
{
    std::lock_guard lock(mutex_);
    return running_ + firstRankBusy_;
}

// --- the throttle ------------------------------------------------------------

LoginThrottle::Keys LoginThrottle::keysOf(const std::string& userName, const std::string& rawAddress)
{
    Keys keys{nameKey(userName), addressKey(rawAddress), {}};
    // The digest has a fixed length: name and address cannot run into each other.
    keys.pair = keys.name + keys.address;
    return keys;
}

bool LoginThrottle::allows(const Map& map, const std::string& key, Clock::time_point now)
{
    const auto it = map.find(key);
    if (it == map.end())
        return true;
    const Record& r = it->second;
    // Logins at once from one address are ordinary (an office behind one
    // router); once failures pile up, one attempt at a time, after the delay.
    if (r.failures < FreeFailures)
        return true;
    return r.checking == 0 && now >= r.until;
}

bool LoginThrottle::trusted(const std::string& pair, Clock::time_point now) const
{
    const auto t = trusted_.find(pair);
    return t != trusted_.end() && now - t->second < TrustMemory;
}

int LoginThrottle::rank(const std::string& userName, const std::string& rawAddress, Clock::time_point now)
{
    return rank(keysOf(userName, rawAddress), now);
}

int LoginThrottle::rank(const Keys& keys, Clock::time_point now)
{
    if (keys.address.empty())
        return 0;
    std::lock_guard lock(mutex_);
    const auto p = pairs_.find(keys.pair);
    if (trusted(keys.pair, now) && (p == pairs_.end() || p->second.failures < FreeFailures))
        return 0;
    const auto a = addresses_.find(keys.address);
    return a == addresses_.end() || a->second.failures == 0 ? 1 : 2;
}

bool LoginThrottle::admit(const std::string& userName, const std::string& rawAddress, Clock::time_point now)
{
    return admit(keysOf(userName, rawAddress), now);
}

bool LoginThrottle::admit(const Keys& keys, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (pairs_.size() + addresses_.size() + names_.size() > MaxRecords || trusted_.size() > MaxRecords)
        forgetOld(now);
    if (!allows(pairs_, keys.pair, now))
        return false;
    if (!trusted(keys.pair, now)) {
        if (!allows(names_, keys.name, now))
            return false;
        if (!keys.address.empty() && !allows(addresses_, keys.address, now))
            return false;
    }
    // Counted everywhere, trusted or not, so that finish() and withdraw()
    // find what admit() added whatever the trust is by then. Every record
    // is made before any is counted: one counted while the next could not
    // be made would hold its key back for ever.
    Record& pair = pairs_[keys.pair];
    Record& name = names_[keys.name];
    Record* address = keys.address.empty() ? nullptr : &addresses_[keys.address];
    ++pair.checking;
    ++name.checking;
    if (address)
        ++address->checking;
    return true;
}

void LoginThrottle::withdraw(const std::string& userName, const std::string& rawAddress)
{
    withdraw(keysOf(userName, rawAddress));
}

void LoginThrottle::withdraw(const Keys& keys)
{
    std::lock_guard lock(mutex_);
    release(pairs_, keys.pair);
    release(names_, keys.name);
    if (!keys.address.empty())
        release(addresses_, keys.address);
}

LoginThrottle::Outcome LoginThrottle::check(const std::string& userName, const std::string& address,
                                            const std::function<bool()>& passwordRight)
{
    const Keys keys = keysOf(userName, address);
    if (!admit(keys, now_()))
        return Outcome::Refused;
    bool right = false;
    bool turn = false;
    try {
        turn = turns_.run(rank(keys, now_()), [&] {
            if (beforeCheck_)
                beforeCheck_();
            right = passwordRight();
        });
    } catch (...) {
        finish(keys, false, now_());
        throw;
    }
    if (!turn) {
        // As if the attempt had not come: no failure either.
        withdraw(keys);
        return Outcome::Busy;
    }
    finish(keys, right, now_());
    return right ? Outcome::LoggedIn : Outcome::Refused;
}

void LoginThrottle::release(Map& map, const std::string& key, int failuresCleared)
{
    const auto it = map.find(key);
    if (it == map.end())
        return;
    Record& r = it->second;
    r.checking = std::max(0, r.checking - 1);
    r.failures = std::max(0, r.failures - failuresCleared);
    if (r.checking == 0 && r.failures == 0)
        map.erase(it);
}

void LoginThrottle::fail(Map& map, const std::string& key, Clock::time_point now)
{
    Record& r = map[key];
    r.checking = std::max(0, r.checking - 1);
    ++r.failures;
    r.last = now;
    if (r.failures >= FreeFailures) {
        const int doublings = std::min(r.failures - FreeFailures, 16);
        r.until = now + std::min<std::chrono::milliseconds>(FirstDelay * (1 << doublings), LongestDelay);
    }
}

void LoginThrottle::finish(const std::string& userName, const std::string& rawAddress, bool succeeded,
                           Clock::time_point now)
{
    finish(keysOf(userName, rawAddress), succeeded, now);
}

void LoginThrottle::finish(const Keys& keys, bool succeeded, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (!succeeded) {
        fail(pairs_, keys.pair, now);
        fail(names_, keys.name, now);
        if (!keys.address.empty())
            fail(addresses_, keys.address, now);
        return;
    }
    // The name's failures from this address are taken back from the name's
    // and the address's counts; those of other names there, and of this
    // name elsewhere, stay.
    const auto p = pairs_.find(keys.pair);
    const int own = p == pairs_.end() ? 0 : p->second.failures;
    release(pairs_, keys.pair, own);
    release(names_, keys.name, own);
    if (!keys.address.empty())
        release(addresses_, keys.address, own);
    trusted_[keys.pair] = now;
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    const std::initializer_list<Map*> maps = {&pairs_, &addresses_, &names_};
    const auto count = [&] { return pairs_.size() + addresses_.size() + names_.size(); };
    for (Map* map : maps)
        std::erase_if(*map, [&](const auto& entry) {
            return entry.second.checking == 0 && now - entry.second.last > Memory;
        });
    std::erase_if(trusted_, [&](const auto& entry) { return now - entry.second >= TrustMemory; });
    // Still too many: a spray of names from many addresses. Forgetting is
    // better than growing without end; the few failures of each sprayed
    // name go first, so that a spray does not wipe out the count of a name
    // under attack. Trust is earned only by logging in, so it goes last.
    if (count() > MaxRecords)
        for (Map* map : maps)
            std::erase_if(*map, [](const auto& entry) {
                return entry.second.checking == 0 && entry.second.failures < FreeFailures;
            });
    if (count() > MaxRecords)
        for (Map* map : maps)
            std::erase_if(*map, [](const auto& entry) { return entry.second.checking == 0; });
    if (trusted_.size() > MaxRecords)
        trusted_.clear();
}

} // namespace server
