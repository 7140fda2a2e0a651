#include "LoginThrottle.h"

#include "LongCalls.h"
#include "Sender.h"

#include "remoting/Workers.h"
#include "secrets/Secrets.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

CheckTurns::Turn CheckTurns::run(int rank, std::function<void()> check)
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
            return Turn::None;
        (*worst)->state = Job::State::Dropped;
        line_.erase(worst);
        settled_.notify_all();
    }
    const auto job = std::make_shared<Job>(rank, std::move(check));
    line_.push_back(job);
    // Whichever checker is free and may take it.
    queued_.notify_all();
    const auto deadline = now_() + limits_.longestWait;
    for (;;) {
        switch (job->state) {
        case Job::State::Done:
            if (job->failure)
                std::rethrow_exception(job->failure);
            return Turn::Done;
        case Job::State::Dropped:
            return Turn::None;
        case Job::State::Waiting:
        case Job::State::Running:
            break;
        }
        const auto left = deadline - now_();
        if (left <= Clock::duration::zero()) {
            if (job->state == Job::State::Running)
                return Turn::LeftRunning;
            line_.remove(job);
            return Turn::None;
        }
        // Woken when the job changes or the clock is moved; a clock that
        // stands still only brings the caller back here to wait again.
        settled_.wait_for(lock, left);
    }
}

void CheckTurns::clockMoved()
{
    std::lock_guard lock(mutex_);
    settled_.notify_all();
}

void CheckTurns::serve(bool firstRankOnly)
{
    // The checks give way to everything else the server does; they cannot
    // be made faster, only kept from holding up the other calls. Those of
    // rank 0 give way as a long call does, still above the others: a check
    // takes a processor for many milliseconds, which a short call woken
    // meanwhile would otherwise wait out.
    const int nice = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), std::min(nice + (firstRankOnly ? GivenWay : 10), 19));
    // Told apart from the workers in a list of the server's threads.
    pthread_setname_np(pthread_self(), "password checks");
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
        const std::shared_ptr<Job> job = *best;
        line_.erase(best);
        job->state = Job::State::Running;
        (firstRankOnly ? firstRankBusy_ : running_) += 1;
        lock.unlock();
        try {
            job->work();
        } catch (...) {
            job->failure = std::current_exception();
        }
        lock.lock();
        (firstRankOnly ? firstRankBusy_ : running_) -= 1;
        job->state = Job::State::Done;
        settled_.notify_all();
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

LoginThrottle::Keys LoginThrottle::keysOf(const Attempt& attempt)
{
    Keys keys{nameKey(attempt.userName), senderOf(attempt.address), {}, attempt.device};
    // The digest has a fixed length: name and address cannot run into each other.
    keys.pair = keys.name + keys.address;
    return keys;
}

std::chrono::milliseconds LoginThrottle::holds(const Map& map, const std::string& key, Clock::time_point now)
{
    using std::chrono::milliseconds;
    const auto it = map.find(key);
    if (it == map.end())
        return milliseconds::zero();
    const Record& r = it->second;
    // Logins at once from one address are ordinary (an office behind one
    // router); once failures pile up, one attempt at a time, after the delay.
    if (r.failures < FreeFailures)
        return milliseconds::zero();
    milliseconds wait = std::chrono::ceil<milliseconds>(std::max(r.until - now, Clock::duration::zero()));
    // The attempt being checked takes well under a second.
    if (r.checking > 0)
        wait = std::max(wait, FirstDelay);
    return wait;
}

bool LoginThrottle::trusted(const std::string& pair, Clock::time_point now) const
{
    const auto t = trusted_.find(pair);
    return t != trusted_.end() && now - t->second < TrustMemory;
}

int LoginThrottle::rank(const Attempt& attempt, Clock::time_point now)
{
    return rankKeys(keysOf(attempt), now);
}

int LoginThrottle::rankKeys(const Keys& keys, Clock::time_point now)
{
    if (keys.address.empty())
        return 0;
    std::lock_guard lock(mutex_);
    if (!keys.device.empty()) {
        const auto d = devices_.find(keys.device);
        if (d == devices_.end() || d->second.failures < FreeFailures)
            return 0;
    }
    const auto p = pairs_.find(keys.pair);
    if (trusted(keys.pair, now) && (p == pairs_.end() || p->second.failures < FreeFailures))
        return 0;
    const auto a = addresses_.find(keys.address);
    return a == addresses_.end() || a->second.failures == 0 ? 1 : 2;
}

LoginThrottle::HeldBack LoginThrottle::admit(const Attempt& attempt, Clock::time_point now)
{
    return admitKeys(keysOf(attempt), now);
}

LoginThrottle::HeldBack LoginThrottle::admitKeys(const Keys& keys, Clock::time_point now)
{
    using std::chrono::milliseconds;
    std::lock_guard lock(mutex_);
    if (pairs_.size() + addresses_.size() + names_.size() + devices_.size() > MaxRecords ||
        trusted_.size() > MaxRecords)
        forgetOld(now);
    if (!keys.device.empty()) {
        // Counted by its token alone: what the name or the address did
        // elsewhere does not hold it back.
        if (const milliseconds wait = holds(devices_, keys.device, now); wait > milliseconds::zero())
            return {Count::Name, wait};
        ++devices_[keys.device].checking;
        return {};
    }
    if (const milliseconds wait = holds(pairs_, keys.pair, now); wait > milliseconds::zero())
        return {Count::Name, wait};
    if (!trusted(keys.pair, now)) {
        if (const milliseconds wait = holds(names_, keys.name, now); wait > milliseconds::zero())
            return {Count::Name, wait};
        if (!keys.address.empty())
            if (const milliseconds wait = holds(addresses_, keys.address, now); wait > milliseconds::zero())
                return {Count::Address, wait};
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
    return {};
}

void LoginThrottle::withdraw(const Attempt& attempt)
{
    withdrawKeys(keysOf(attempt));
}

void LoginThrottle::withdrawKeys(const Keys& keys)
{
    std::lock_guard lock(mutex_);
    if (!keys.device.empty()) {
        release(devices_, keys.device, true);
        return;
    }
    release(pairs_, keys.pair, true);
    release(names_, keys.name, true);
    if (!keys.address.empty())
        release(addresses_, keys.address, true);
}

LoginThrottle::Verdict LoginThrottle::check(const Attempt& attempt, std::function<bool()> passwordRight)
{
    // The check counts its own outcome: its caller may have stopped
    // waiting. It is made, with the keys, before anything is counted.
    struct Answer {
        bool right = false;
        bool counted = false;
    };
    const Keys keys = keysOf(attempt);
    const auto answer = std::make_shared<Answer>();
    std::function<void()> job = [this, keys, answer, passwordRight = std::move(passwordRight)] {
        bool right = false;
        try {
            if (beforeCheck_)
                beforeCheck_();
            right = passwordRight();
        } catch (...) {
            answer->counted = true;
            finishKeys(keys, false, now_());
            throw;
        }
        answer->counted = true;
        finishKeys(keys, right, now_());
        answer->right = right;
    };
    const auto arrived = now_();
    if (const HeldBack held = admitKeys(keys, arrived))
        return {Outcome::HeldBack, held};
    CheckTurns::Turn turn = CheckTurns::Turn::None;
    try {
        turn = turns_.run(rankKeys(keys, arrived), std::move(job));
    } catch (...) {
        // Failed before it ran (no memory for its place in the line):
        // taken back, as one without a turn.
        if (!answer->counted)
            withdrawKeys(keys);
        throw;
    }
    switch (turn) {
    case CheckTurns::Turn::Done:
        return {answer->right ? Outcome::LoggedIn : Outcome::Refused};
    case CheckTurns::Turn::None:
        // As if the attempt had not come: no failure either.
        withdrawKeys(keys);
        return {Outcome::Busy};
    case CheckTurns::Turn::LeftRunning:
        break;
    }
    return {Outcome::Busy};
}

void LoginThrottle::release(Map& map, const std::string& key, bool taken, int failuresCleared)
{
    const auto it = map.find(key);
    if (it == map.end())
        return;
    Record& r = it->second;
    if (taken)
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

void LoginThrottle::finish(const Attempt& attempt, bool succeeded, Clock::time_point now)
{
    finishKeys(keysOf(attempt), succeeded, now);
}

void LoginThrottle::finishKeys(const Keys& keys, bool succeeded, Clock::time_point now)
{
    const bool byDevice = !keys.device.empty();
    std::lock_guard lock(mutex_);
    if (!succeeded) {
        if (byDevice) {
            fail(devices_, keys.device, now);
            return;
        }
        fail(pairs_, keys.pair, now);
        fail(names_, keys.name, now);
        if (!keys.address.empty())
            fail(addresses_, keys.address, now);
        return;
    }
    if (byDevice) {
        const auto d = devices_.find(keys.device);
        release(devices_, keys.device, true, d == devices_.end() ? 0 : d->second.failures);
    }
    // The name's failures from this address are taken back from the name's
    // and the address's counts; those of other names there, and of this
    // name elsewhere, stay.
    const auto p = pairs_.find(keys.pair);
    const int own = p == pairs_.end() ? 0 : p->second.failures;
    release(pairs_, keys.pair, !byDevice, own);
    release(names_, keys.name, !byDevice, own);
    if (!keys.address.empty())
        release(addresses_, keys.address, !byDevice, own);
    trusted_[keys.pair] = now;
}

void LoginThrottle::forgetOld(Clock::time_point now)
{
    const std::initializer_list<Map*> maps = {&pairs_, &addresses_, &names_, &devices_};
    const auto count = [&] { return pairs_.size() + addresses_.size() + names_.size() + devices_.size(); };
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
