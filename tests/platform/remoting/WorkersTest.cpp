#include "remoting/Workers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

using namespace remoting;

namespace {

// Jobs for the transfer of a reply run one at a time on one thread kept
// between them; a job that throws ends no more than itself.
TEST(KeptThread, RunsEachJobOnTheSameThreadAndOutlivesOneThatThrows)
{
    KeptThread kept;
    std::thread::id first, second;
    kept.start([&] { first = std::this_thread::get_id(); });
    kept.wait();
    kept.start([] { throw std::runtime_error("lost"); });
    kept.wait();
    kept.start([&] { second = std::this_thread::get_id(); });
    kept.wait();
    EXPECT_NE(first, std::thread::id());
    EXPECT_NE(first, std::this_thread::get_id());
    EXPECT_EQ(first, second);
}

TEST(KeptThread, WaitsForTheJobItIsRunningBeforeItEnds)
{
    std::atomic<bool> done{false};
    {
        KeptThread kept;
        kept.start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        });
    }
    EXPECT_TRUE(done);
}

// A pool of its own, as the server's calls run on: never more threads than
// its most, and the jobs queued when it goes are done first.
TEST(Workers, APoolOfItsOwnKeepsToItsMostAndFinishesWhatIsQueued)
{
    std::atomic<int> done{0};
    std::atomic<int> atOnce{0}, most{0};
    {
        Workers pool(2, std::chrono::milliseconds(30000));
        for (int i = 0; i < 6; ++i)
            pool.run([&] {
                most = std::max(most.load(), ++atOnce);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --atOnce;
                ++done;
            });
        EXPECT_LE(pool.running(), 2u);
        EXPECT_FALSE(Workers::onWorker());
    }
    EXPECT_EQ(done, 6);
    EXPECT_LE(most, 2);
}

int threadNice()
{
    return getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)));
}

// A job that left its thread changed (a call that lowered its priority)
// ends its thread. A call queued behind it meanwhile still runs: on another
// thread when there is one, else on that one before it ends; never on a
// thread that one started, which would inherit the change.
TEST(Workers, AJobMayEndItsThreadAndTheJobsQueuedBehindItStillRun)
{
    thread_local bool used = false; // set by the first job on its thread
    const int ownNice = threadNice();
    const struct {
        bool end;
        size_t most;
        bool onUsedThread;
    } cases[] = {{false, 1, true}, {true, 1, true}, {true, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "end " << c.end << ", most " << c.most);
        Workers pool(c.most, std::chrono::milliseconds(30000));
        std::promise<void> release;
        auto released = release.get_future().share();
        auto first = pool.run([&, released] {
            used = true;
            released.wait();
            if (c.end) {
                setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), std::min(ownNice + 1, 19));
                Workers::endAfterThisJob();
            }
        });
        bool onUsedThread = false;
        auto second = pool.run([&] { onUsedThread = used; });
        if (c.most > 1) // another thread takes it while the first waits
            second.wait();
        release.set_value();
        first.get();
        // Never on a sound pool; a stranded job would wait for ever.
        ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(onUsedThread, c.onUsedThread);
        if (c.end) {
            // Once its queue is done, the thread that was changed is gone.
            // It leaves a moment after its last job's future is ready: a
            // job queued before that would still be its own.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (pool.running() >= c.most && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            ASSERT_LT(pool.running(), c.most);
            bool onChanged = true;
            int nice = 0;
            pool.run([&] {
                onChanged = used;
                nice = threadNice();
            }).get();
            EXPECT_FALSE(onChanged);
            EXPECT_EQ(nice, ownNice);
        }
        EXPECT_LE(pool.running(), c.most);
    }
}

} // namespace
