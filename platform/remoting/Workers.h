#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>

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

// A few threads kept for the whole run that compress and measure the parts
// of long messages for every message at once: a thread started for each
// part cost more than compressing a small one, and more parts at work than
// processors only take turns.
class Workers {
public:
    // The process's workers: up to one per processor it may run on; each
    // message has at most four parts at work at once.
    static Workers& shared();

    // Runs `job` on a worker as soon as one is free; jobs never wait on one
    // another. Raises std::system_error when no worker thread can be had.
    std::future<void> run(std::function<void()> job);
    // Whether the calling thread is a worker: a job must not wait for
    // others, which may be queued behind it.
    static bool onWorker();

private:
    explicit Workers(size_t wanted) : wanted_(wanted) {}
    struct State;
    State* state();

    const size_t wanted_;
};

} // namespace remoting
