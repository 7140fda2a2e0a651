#include "remoting/Workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

} // namespace
