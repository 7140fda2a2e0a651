// The throttle of failed logins, on its own.
#include "core/LoginThrottle.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <string>

namespace {

// Bytes the process holds from malloc right now.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(LoginThrottle, RefusedNamesAreNotKeptWhole)
{
    server::LoginThrottle throttle;
    const size_t before = heapInUse();
    // Failures are remembered per name; these names are as long as a request may be.
    for (int i = 0; i < 5; ++i) {
        const std::string name = std::to_string(i) + std::string(size_t(8) << 20, 'n');
        ASSERT_TRUE(throttle.admit(name, {}));
        throttle.finish(name, {}, false);
    }
    EXPECT_LT(heapInUse() - before, size_t(1) << 20);
}

TEST(LoginThrottle, NamesDifferingOnlyInLetterCaseShareTheirFailures)
{
    server::LoginThrottle throttle;
    const auto now = server::LoginThrottle::Clock::now();
    for (const char* name : {"Editor", "EDITOR", "editor", "eDitor", "editoR"}) {
        ASSERT_TRUE(throttle.admit(name, {}, now));
        throttle.finish(name, {}, false, now);
    }
    EXPECT_FALSE(throttle.admit("EdItOr", {}, now));
    EXPECT_TRUE(throttle.admit("viewer", {}, now));
    throttle.finish("viewer", {}, true, now);
    // After the first delay, one attempt is checked again.
    EXPECT_TRUE(throttle.admit("editor", {}, now + server::LoginThrottle::FirstDelay));
}
