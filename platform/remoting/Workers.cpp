#include "Workers.h"

#include "BinarySerializer.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace remoting {

namespace {
thread_local bool worker = false;
} // namespace

bool Workers::onWorker()
{
    return worker;
}

struct Workers::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::packaged_task<void()>> jobs;
    std::vector<std::thread> threads;
    size_t idle = 0; // threads waiting for a job

    void work()
    {
        worker = true;
        for (;;) {
            std::packaged_task<void()> job;
            {
                std::unique_lock lock(mutex);
                ++idle;
                ready.wait(lock, [&] { return !jobs.empty(); });
                --idle;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

Workers& Workers::shared()
{
    // Kept to the end of the process, its threads waiting for work: nothing
    // is torn down under them while a static destructor still sends.
    static Workers* const workers = new Workers(usableProcessors());
    return *workers;
}

Workers::State* Workers::state()
{
    static State* const s = new State;
    return s;
}

std::future<void> Workers::run(std::function<void()> job)
{
    State& s = *state();
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    std::lock_guard lock(s.mutex);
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
    s.ready.notify_one();
    return done;
}

} // namespace remoting
