// A secret held in memory: read from its source once, until cleared.
#include "secrets/HeldSecret.h"

#include <gtest/gtest.h>

TEST(HeldSecret, ReadsItsSourceOnceUntilCleared)
{
    int reads = 0;
    std::optional<std::string> source = "first";
    secrets::HeldSecret held([&] {
        ++reads;
        return source;
    });
    EXPECT_EQ(held.get(), "first");
    source = "second";
    EXPECT_EQ(held.get(), "first");
    EXPECT_TRUE(held.has());
    EXPECT_EQ(reads, 1);

    held.clear();
    EXPECT_EQ(held.get(), "second");
    EXPECT_EQ(reads, 2);

    // A value set counts as loaded; an empty one means none.
    held.set("given");
    EXPECT_EQ(held.get(), "given");
    held.set("");
    EXPECT_FALSE(held.has());
    EXPECT_EQ(reads, 2);

    source.reset();
    held.clear();
    EXPECT_EQ(held.get(), std::nullopt);
    EXPECT_EQ(reads, 3);
}
