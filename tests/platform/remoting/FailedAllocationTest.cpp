// Shared pieces of the remoting layer when an allocation fails: nothing is
// left half changed for the next one to meet.
#include "FailingAllocations.h"

#include "remoting/BlockCompression.h"
#include "remoting/Workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct SentBlock {
    std::vector<uint8_t> packed;
    size_t raw = 0;
};

// The blocks of a compressed body, as they arrive one by one.
std::vector<SentBlock> blocksOf(const std::vector<uint8_t>& body)
{
    const std::vector<uint8_t> compressed = remoting::compressBlocks(body, 4096);
    std::vector<SentBlock> blocks;
    for (size_t at = 4; at < compressed.size();) {
        SentBlock b;
        b.raw = remoting::get32(compressed, at);
        const size_t size = remoting::get32(compressed, at + 4);
        b.packed.assign(compressed.begin() + ptrdiff_t(at + 8), compressed.begin() + ptrdiff_t(at + 8 + size));
        blocks.push_back(std::move(b));
        at += 8 + size;
    }
    return blocks;
}

std::unique_ptr<uint8_t[]> bytesOf(const SentBlock& b)
{
    auto bytes = std::make_unique<uint8_t[]>(b.packed.size());
    std::copy(b.packed.begin(), b.packed.end(), bytes.get());
    return bytes;
}

} // namespace

// A block that arrives when there is no memory to list it, at whichever
// allocation: it is not taken at all, so that it can come again, and the
// body inflates to what was sent. A block listed without its bytes would be
// inflated from memory already freed.
TEST(FailedAllocation, ABlockThatCannotBeAddedIsNotTakenInPart)
{
    std::vector<uint8_t> body(64 * 4096);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = uint8_t(i * 7 / 4096 + i % 13);
    const std::vector<SentBlock> blocks = blocksOf(body);
    ASSERT_GT(blocks.size(), 32u);
    std::vector<uint8_t> out(body.size());
    const auto inflation = std::make_shared<remoting::Inflation>(out.data(), out.size());
    for (const SentBlock& b : blocks)
        for (size_t skip = 0;; ++skip) {
            failing_allocations::FailOne fail(skip);
            try {
                inflation->add(bytesOf(b), b.packed.size(), b.raw);
                break;
            } catch (const std::bad_alloc&) {
                ASSERT_TRUE(fail.struck());
            }
        }
    inflation->close();
    EXPECT_EQ(inflation->await(out.size()), out.size());
    EXPECT_TRUE(out == body);
}

// A worker that leaves its pool after its job finds no memory to do so
// with: it leaves all the same, and the pool runs the next job.
TEST(FailedAllocation, AWorkerLeavesItsPoolWithoutMemory)
{
    remoting::Workers pool(2, std::chrono::minutes(1));
    pool.run([] {
           remoting::Workers::endAfterThisJob();
           failing_allocations::arm(0); // the thread's next allocation fails, as it ends
       }).get();
    bool ran = false;
    pool.run([&ran] { ran = true; }).get();
    EXPECT_TRUE(ran);
}
