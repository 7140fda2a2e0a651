// What the editor learns to warm for its next start from this one.
#include "main/HeapWarmer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr size_t MB = size_t(1) << 20;

TEST(HeapWarmerTest, TheNextStartWarmsWhatTheListsNeededWithoutGrowingByItself)
{
    const struct {
        const char* why;
        size_t stored, grown, warmed, next;
    } cases[] = {
        {"a start that warmed nothing learns what it grew by", 0, 90 * MB, 0, 90 * MB},
        {"a list that fit the warmed memory leaves the figure", 90 * MB, 150 * MB, 90 * MB, 90 * MB},
        {"the warmed memory alone, no list", 90 * MB, 90 * MB, 90 * MB, 90 * MB},
        {"a list that needed more than was warmed raises it", 90 * MB, 400 * MB, 90 * MB, 310 * MB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(THeapWarmer::NeededBytes(c.stored, c.grown, c.warmed), c.next);
    }
    // Start after start with the same list, whether the allocator hands the
    // warmed memory out again or takes new memory beside it: the figure
    // stays what the list needs.
    for (const size_t reused : {size_t(100) * MB, size_t(0)}) {
        SCOPED_TRACE(reused);
        size_t stored = 0;
        for (int start = 0; start < 5; ++start) {
            const size_t warmed = stored;
            const size_t grown = warmed + 100 * MB - std::min(reused, warmed);
            stored = THeapWarmer::NeededBytes(stored, grown, warmed);
        }
        EXPECT_EQ(stored, 100 * MB);
    }
}

} // namespace
