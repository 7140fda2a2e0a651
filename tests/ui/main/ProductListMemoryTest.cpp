// The product list gives back the memory of a list that went, from the
// window's event loop after a delay: an editor that once showed a long list
// must not keep its memory while it shows a short one.
#include "main/ProductList.h"

#include "common/GridView.h"

#include "remoting/Structure.h"
#include "remoting/Workers.h"

#include "zrCommon_Intf.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

int collects = 0;

void countCollect(void (*freeing)())
{
    freeing();
    ++collects;
}

std::unique_ptr<zrProduct13Array> products(int count)
{
    auto list = std::make_unique<zrProduct13Array>();
    for (int i = 0; i < count; ++i) {
        auto product = std::make_unique<zrProduct13>();
        product->setProductID(i + 1);
        product->setPartNumber("HA-" + std::to_string(i));
        list->Add(std::move(product));
    }
    return list;
}

// Until the allocator was asked to collect `wanted` times in all.
bool collectedBy(int wanted)
{
    QElapsedTimer waited;
    waited.start();
    while (collects < wanted && waited.elapsed() < 10000)
        QTest::qWait(5);
    return collects >= wanted;
}

TEST(ProductListMemoryTest, AListThatWentIsGivenBackFromTheEventLoop)
{
    collects = 0;
    remoting::setAllocatorCollect(countCollect);
    {
        TGridView view;
        TProductList list(view, nullptr);
        list.SetReleaseDelay(std::chrono::milliseconds(0));
        auto longList = products(5000);
        list.SetProducts(longList.get());
        ASSERT_TRUE(collectedBy(1));
        // Once for each change of the list.
        QApplication::processEvents();
        EXPECT_EQ(collects, 1);

        auto shortList = products(3);
        list.BeginReload();
        longList.reset();
        list.EndReload(shortList.get());
        EXPECT_EQ(collects, 1);
        ASSERT_TRUE(collectedBy(2));
        // The long list's record blocks went back with it: none are left
        // for the thread to give back.
        EXPECT_EQ(remoting::Structure::releaseFreeBlocks(), 0u);
        EXPECT_EQ(list.Count(), 3);

        list.SetProducts(nullptr);
        EXPECT_TRUE(collectedBy(3));
    }
    remoting::setAllocatorCollect(nullptr);
}

} // namespace
