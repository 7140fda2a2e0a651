/*
 * Runs every registered test between contracts::initialize and contracts::finalize, then returns
 * the result.
 */
#include "contracts.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    contracts::initialize();
    const int result = RUN_ALL_TESTS();
    contracts::finalize();
    return result;
}
