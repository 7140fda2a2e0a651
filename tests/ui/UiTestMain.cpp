// GoogleTest main of the editor's tests: a Qt application offscreen and the
// contracts registered, as the program itself starts.
#include "contracts.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    contracts::initialize();
    const int result = RUN_ALL_TESTS();
    contracts::finalize();
    return result;
}
