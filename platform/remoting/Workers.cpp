#include "Workers.h"

#include "Structure.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace remoting {

size_t usableProcessors()
{
    static const size_t n = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return size_t(CPU_COUNT(&set));
        return size_t(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return n;
}

namespace {
std::atomic<void (*)()> allocatorRelease{nullptr};
std::atomic<AllocatorCollect> allocatorCollect{nullptr};
} // namespace

void setAllocatorRelease(void (*release)())
{
    allocatorRelease.store(release, std::memory_order_release);
}

void setAllocatorCollect(AllocatorCollect collect)
{
    allocatorCollect.store(collect, std::memory_order_release);
}

void releaseIdleMemory()
{
    // The blocks first: the allocator then gives back their pages too.
    Structure::releaseFreeBlocks();
    if (auto release = allocatorRelease.load(std::memory_order_acquire))
        release();
}

void releaseRetainedMemory()
{
    const auto blocks = [] { Structure::releaseFreeBlocks(); };
    if (auto collect = allocatorCollect.load(std::memory_order_acquire))
        collect(blocks);
    else
        blocks();
}

namespace {
constexpr int SharedPool = 0, WaitingPool = 1, OwnPool = 2;
constexpr auto Forever = std::chrono::milliseconds::max();
// The pool of the calling thread's workers, or -1.
thread_local int workerPool = -1;
// Asked by the job the calling thread runs: it leaves its pool after it,
// or gives back what it keeps.
thread_local bool endAfterJob = false;
thread_local bool releaseAfterJob = false;
// Set once a process pool's workers are stopped (at exit, or when a service
// library is unloaded): a job is then done by whoever asks.
bool stopped[2] = {};
} // namespace

bool Workers::onWorker()
{
    return workerPool == SharedPool;
}

void Workers::endAfterThisJob()
{
    endAfterJob = workerPool >= 0;
}

void Workers::releaseAfterThisJob()
{
    releaseAfterJob = workerPool >= 0;
}

struct Workers::State {
    explicit State(int pool, std::chrono::milliseconds linger = Forever) : pool(pool), linger(linger) {}
    const int pool;
    const std::chrono::milliseconds linger;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::packaged_task<void()>> jobs;
    // Lists: a thread leaves by moving its node over, which takes no
    // memory (it cannot fail on a thread about to end).
    std::list<std::thread> threads;
    std::list<std::thread> ended; // left for want of jobs, to be joined
    size_t idle = 0;                // threads waiting for a job
    bool stopping = false;

    // The threads finish what is queued and end before the code they run
    // goes away with the program or the library.
    ~State()
    {
        std::list<std::thread> all;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            all.swap(threads);
        }
        ready.notify_all();
        for (auto& t : all)
            t.join();
        for (auto& t : ended)
            t.join();
        if (pool != OwnPool)
            stopped[pool] = true;
    }

    void work()
    {
        workerPool = pool;
        std::unique_lock lock(mutex);
        const auto called = [&] { return stopping || !jobs.empty(); };
        for (;;) {
            ++idle;
            bool woken = ready.wait_for(lock, std::min(linger, IdleRelease), called);
            if (!woken && linger > IdleRelease) {
                --idle;
                lock.unlock();
                releaseIdleMemory();
                lock.lock();
                ++idle;
                if (linger == Forever)
                    ready.wait(lock, called);
                woken = linger == Forever || ready.wait_for(lock, linger - IdleRelease, called);
            }
            --idle;
            if (!woken) {
                leave();
                return;
            }
            if (jobs.empty()) // stopping
                return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            if (std::exchange(releaseAfterJob, false))
                releaseIdleMemory();
            lock.lock();
            // A thread started here would take on what the job changed (a
            // lowered priority): when it is the pool's only thread, it does
            // the jobs queued meanwhile before it leaves.
            if (endAfterJob && (jobs.empty() || stopping || threads.size() > 1)) {
                endAfterJob = false;
                leave();
                return;
            }
        }
    }

    // With the mutex held: the calling thread leaves the pool, to be joined
    // by the next run() or when the pool goes.
    void leave()
    {
        const auto self = std::find_if(threads.begin(), threads.end(),
                                       [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
        if (self == threads.end()) // the pool is going and joins it
            return;
        ended.splice(ended.end(), threads, self);
    }
};

Workers::Workers(size_t wanted, int pool) : wanted_(wanted), pool_(pool) {}

Workers::Workers(size_t most, std::chrono::milliseconds linger)
    : wanted_(most), pool_(OwnPool), own_(std::make_unique<State>(OwnPool, linger))
{
}

Workers::~Workers() = default;

Workers& Workers::shared()
{
    static Workers workers(usableProcessors(), SharedPool);
    return workers;
}

Workers& Workers::waiting()
{
    // As many as may help one reply's reading, each message's own threads
    // being at most three.
    static Workers workers(std::clamp<size_t>(usableProcessors(), 1, 4), WaitingPool);
    return workers;
}

Workers::State* Workers::state()
{
    if (pool_ == OwnPool)
        return own_.get();
    if (pool_ == SharedPool) {
        static State s(SharedPool);
        return stopped[SharedPool] ? nullptr : &s;
    }
    static State s(WaitingPool);
    return stopped[WaitingPool] ? nullptr : &s;
}

std::future<void> Workers::run(std::function<void()> job)
{
    State* const stateNow = state();
    if (!stateNow)
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted), "the workers have stopped");
    State& s = *stateNow;
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    std::list<std::thread> gone;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping)
            throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                    "the workers have stopped");
        // A thread starts when a job finds none waiting; when none can be had
        // at all, the caller does the work itself.
        if (s.idle <= s.jobs.size() && s.threads.size() < wanted_) {
            try {
                s.threads.emplace_back([&s] { s.work(); });
            } catch (const std::system_error&) {
                if (s.threads.empty())
                    throw;
            }
        }
        s.jobs.push_back(std::move(task));
        gone.swap(s.ended);
    }
    s.ready.notify_one();
    for (auto& t : gone)
        t.join();
    return done;
}

size_t Workers::running()
{
    State* const s = state();
    if (!s)
        return 0;
    std::lock_guard lock(s->mutex);
    return s->threads.size();
}

KeptThread::~KeptThread()
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !busy_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void KeptThread::start(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
    job_ = std::move(job);
    busy_ = true;
    changed_.notify_all();
}

void KeptThread::wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
}

void KeptThread::run()
{
    std::unique_lock lock(mutex_);
    const auto called = [&] { return stopping_ || job_ != nullptr; };
    for (;;) {
        if (!changed_.wait_for(lock, IdleRelease, called)) {
            lock.unlock();
            releaseIdleMemory();
            lock.lock();
            changed_.wait(lock, called);
        }
        if (!job_)
            return;
        auto job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        // The job reports its own failures; one that escapes ends no more
        // than the job.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace remoting
