#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace remoting {

// The processors this process may run on (at least 1): more threads than
// these at work at once only take turns.
size_t usableProcessors();

// How long a worker finds no work before it gives back what it keeps for
// the next calls: long enough that calls in quick succession keep their
// memory warm.
inline constexpr std::chrono::milliseconds IdleRelease{2000};

// Gives back what the calling thread keeps for its next calls: its free
// record blocks, and the freed pages the program's allocator keeps for it.
void releaseIdleMemory();
// How the program's allocator gives back what it keeps for the calling
// thread; set once as the program starts, by programs whose allocator keeps
// freed pages.
void setAllocatorRelease(void (*release)());

// The same for a thread that goes on with its work, a window's after a long
// list has gone: its free record blocks, and the freed pages the allocator
// keeps, at once rather than after its delay.
void releaseRetainedMemory();
// How the program's allocator does that: runs `freeing`, the pages it frees
// going back to the system at once, then gives back the free pages it keeps
// for the calling thread, which goes on. Set as the program starts, like
// the above.
using AllocatorCollect = void (*)(void (*freeing)());
void setAllocatorCollect(AllocatorCollect collect);

// A few threads kept for the whole run that compress and measure the parts
// of long messages for every message at once: a thread started for each
// part cost more than compressing a small one, and more parts at work than
// processors only take turns.
class Workers {
public:
    // The process's workers: up to one per processor it may run on; each
    // message has at most four parts at work at once.
    static Workers& shared();
    // Threads of their own for jobs that wait on what arrives from elsewhere
    // (the blocks of a reply still being received): queued behind shared
    // workers, they could wait on a server in the same process whose blocks
    // wait for those workers.
    static Workers& waiting();

    // A pool of its own, for jobs that may wait on anything: up to `most`
    // threads, started as jobs find none free; one that has had no job for
    // `linger` ends. The jobs queued are done before the pool goes.
    Workers(size_t most, std::chrono::milliseconds linger);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Runs `job` on a worker as soon as one is free; jobs never wait on one
    // another. Raises std::system_error when no worker thread can be had.
    std::future<void> run(std::function<void()> job);
    // Whether the calling thread is one of the shared workers: a job must
    // not wait for others, which may be queued behind it.
    static bool onWorker();
    // Asked by a job: the thread running it leaves its pool once the job is
    // done (a thread left changed by it), the next job gets another; only
    // the pool's last thread first does the jobs queued meanwhile.
    static void endAfterThisJob();
    // Asked by a job that held much memory: the thread running it gives
    // back what it keeps for its next jobs (see releaseIdleMemory) as soon
    // as the job is done, not when it next goes idle, which a steady
    // stream of jobs never lets it: every thread of a pool would keep the
    // most any of its jobs held.
    static void releaseAfterThisJob();
    // Its threads now.
    size_t running();

private:
    Workers(size_t wanted, int pool);
    struct State;
    State* state();

    const size_t wanted_;
    const int pool_;
    std::unique_ptr<State> own_;
};

// One thread kept for its owner's lifetime, for one job at a time that may
// wait on anything. A thread started for each job began every time with a
// heap of its own, whose pages were faulted in afresh.
class KeptThread {
public:
    KeptThread() = default;
    // Waits for the job, then ends the thread.
    ~KeptThread();
    KeptThread(const KeptThread&) = delete;
    KeptThread& operator=(const KeptThread&) = delete;

    // Runs `job` on the thread, started if need be; the job before must
    // have been waited for. Raises std::system_error when no thread can be
    // had.
    void start(std::function<void()> job);
    // Until the job started is done.
    void wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_; // under the mutex
    bool busy_ = false;         // a job started and not done, under the mutex
    bool stopping_ = false;     // under the mutex
    std::thread thread_;
};

} // namespace remoting
