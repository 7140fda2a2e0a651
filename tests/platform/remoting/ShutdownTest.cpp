// After every unit's finalization nothing of the contracts stays registered.
#include "contracts.h"
#include "fixture.h"

#include "remoting/Registry.h"

#include <gtest/gtest.h>

TEST(Shutdown, FinalizationEmptiesEveryRegistry)
{
    contracts::initialize();
    fixture::initialize();
    // Checked while the units are still initialized, so that the empty registries below prove
    // removal and not that nothing was ever registered.
    EXPECT_NE(remoting::findClass("zrVehicle2"), nullptr);
    EXPECT_NE(remoting::findExceptionClass("zrInvalidSession"), nullptr);

    // The units are finalized in the reverse of their initialization order.
    fixture::finalize();
    contracts::finalize();
    EXPECT_TRUE(remoting::registeredClasses().empty());
    EXPECT_TRUE(remoting::registeredExceptionClasses().empty());
    EXPECT_TRUE(remoting::registeredServices().empty());
    for (const char* type : {"zrDocumentType", "zrDumpIgnoreState", "zrStatisticType"}) {
        EXPECT_EQ(remoting::findEnumType(type), nullptr) << type;
        EXPECT_TRUE(remoting::enumMappings(type).empty()) << type;
    }
    EXPECT_EQ(remoting::findEventInvokerClass("zrProductEventSink"), nullptr);

    // Both run once: a second initialization registers nothing.
    contracts::initialize();
    // The contracts can't be brought back within this process, so a test that needs them can't run
    // after this one there.
    EXPECT_TRUE(remoting::registeredClasses().empty());
}
