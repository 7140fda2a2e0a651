// Class lookup by name, registration rules, and server faults as exceptions.
#include "RecordingSerializer.h"

#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"
#include "remoting/Registry.h"

#include <gtest/gtest.h>

namespace {

// A class whose name clashes with a registered one, letter case aside.
constinit const remoting::ClassInfo impostor{"ZRVEHICLE2", remoting::ClassKind::Record, nullptr, {}, nullptr, nullptr,
                                             nullptr, remoting::Kind::Integer, false};

} // namespace

// A hit is compared by address: findClass answers a pointer to the class's own static classInfo_,
// not a copy of it. An unknown name gives nullptr rather than an exception.
TEST(Registry, ClassesAreFoundWhateverTheCase)
{
    EXPECT_EQ(remoting::findClass("zrvehicle2"), &zrVehicle2::classInfo_);
    EXPECT_EQ(remoting::findClass("ZRVEHICLE2ARRAY"), &zrVehicle2Array::classInfo_);
    EXPECT_EQ(remoting::findClass("zrVehicle9"), nullptr);
}

TEST(Registry, RegisteringTwiceIsIgnoredButANameClashIsRefused)
{
    // The size is compared with itself, not with a fixed number, so adding contract classes
    // doesn't disturb the check.
    const size_t before = remoting::registeredClasses().size();
    remoting::registerClass(zrVehicle2::classInfo_);
    EXPECT_EQ(remoting::registeredClasses().size(), before);
    try {
        // The same ClassInfo passed again is ignored, but here a different object claims a name
        // already held, so it throws. The message quotes the newcomer's spelling, in capitals.
        remoting::registerClass(impostor);
        FAIL();
    } catch (const remoting::RemoteError& e) {
        EXPECT_STREQ(e.what(), "Class \"ZRVEHICLE2\" is already registered");
    }
}

TEST(Registry, SharedContractRegistersInItsOrder)
{
    const auto classes = remoting::registeredClasses();
    // Answers a position in the registration order, matching letter case exactly, unlike
    // findClass. An absent name gives the list's size, so a missing left-hand class fails the
    // EXPECT_LT.
    auto at = [&](const char* name) {
        return std::find_if(classes.begin(), classes.end(),
                            [&](const remoting::ClassInfo* c) { return std::string(c->name) == name; }) -
               classes.begin();
    };
    EXPECT_LT(at("zrApplicationInfo3"), at("zrVehicle"));
    EXPECT_LT(at("zrVehicleBodyType"), at("zrVehicleModel"));
    EXPECT_LT(at("zrProductFeature"), at("zrAppService2Array")); // records, then arrays
    EXPECT_LT(at("zrAppService2Array"), at("zrAppServiceArray"));
    EXPECT_EQ(remoting::enumMappings("zrDocumentType").size(), 4u);
    EXPECT_EQ(remoting::findEnumType("ZRDOCUMENTTYPE"), &zrDocumentType_TypeInfo);
}

TEST(Registry, ServerFaultsBecomeTheirRegisteredClass)
{
    try {
        // A null reader stands for a fault that brings no fields. The call has to throw, so
        // reaching FAIL means it returned.
        remoting::raiseServerFault("ZRINVALIDSESSION", "Session not found", nullptr);
        FAIL();
    } catch (const zrInvalidSession& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Session not found");
    }
    try {
        remoting::raiseServerFault("SomethingElse", "boom", nullptr);
        FAIL();
    } catch (const zrInvalidSession&) {
        FAIL() << "wrong class";
    } catch (const remoting::UnregisteredServerError& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: boom");
        EXPECT_EQ(e.serverClassName(), "SomethingElse");
    }
}

TEST(Registry, FaultFieldsAreReadAfterTheMessage)
{
    // This text never arrives: class name and message are arguments of raiseServerFault, and the
    // reader supplies just the Details.
    tfDetailedFault sent("ignored");
    sent.Details()->Add("one");
    remoting::ByteBuffer data;
    remoting::BinaryWriter writer(data);
    sent.WriteException(writer);
    remoting::BinaryReader reader(data);
    try {
        remoting::raiseServerFault("tfDetailedFault", "bad", &reader);
        FAIL();
    } catch (const tfDetailedFault& e) {
        ASSERT_EQ(e.Details()->Count(), 1);
        EXPECT_EQ(e.Details()->GetItems(0), "one");
    }
    // In strict order the fault announces its class before its fields.
    RecordingSerializer rec(true);
    sent.WriteException(rec);
    EXPECT_EQ(rec.calls.front(), "ChangeClass tfDetailedFault");
    RecordingSerializer plain(true);
    // A fault class without fields writes nothing, not even the ChangeClass call seen above.
    tfPlainFault().WriteException(plain);
    EXPECT_TRUE(plain.calls.empty());
}
