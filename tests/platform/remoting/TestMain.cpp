/*
 * Runs the registered tests with the fixture set up inside contracts.
 */
#include "contracts.h"
#include "fixture.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    contracts::initialize();
    fixture::initialize();
    // Held so both finalizers run before the exit status is returned.
    const int result = RUN_ALL_TESTS();
    fixture::finalize();
    contracts::finalize();
    return result;
}
