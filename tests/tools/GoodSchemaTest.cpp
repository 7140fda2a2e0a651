// A small good schema (good/*.schema), generated at build time: its C++
// compiles, a record of every kind of field survives the binary message,
// the proxy carries results other than Boolean, and registration is undone.
#include "goodschema.h"
#include "tgAlpha_Intf.h"
#include "tgBeta_Intf.h"
#include "tgGamma_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BinarySerializer.h"
#include "remoting/Channel.h"
#include "remoting/Registry.h"
#include "remoting/ServerCall.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a kit with a value in each kind of field, sends it through the binary serializer and
// through the generated proxies, and checks what comes back. everyField() makes the kit and
// expectEveryField() holds the same values, so the two must change together. serve() plays the
// server behind an in-process channel and answers by operation name; it never reads the session
// string that the tests pass. The registry is shared state: main() fills it once and the last test
// empties it, so tests that need registered classes must run before that one.
const std::string Session = "{11111111-2222-3333-4444-555555555555}";

void fill(tgPart& part, int id, const std::string& label)
{
    part.setPartId(id);
    part.setLabel(label);
    part.setShade(tsDark);
}

// The values show losses that plain ones would hide: 1 << 40 does not fit in 32 bits, the
// picture's bytes start with 0 and end with 255, and 45292.5 and -0.125 are exact in binary, so
// expectEveryField() can compare them for equality.
std::unique_ptr<tgKit> everyField()
{
    auto kit = std::make_unique<tgKit>();
    fill(*kit, 7, "Kit");
    kit->setCount(int64_t(1) << 40);
    kit->setFitted(true);
    kit->setMade(45292.5);
    kit->setWeight(-0.125);
    kit->setPrice(remoting::Currency::fromRaw(123456));
    kit->setPicture(std::make_unique<remoting::BinaryStream>(std::vector<uint8_t>{0, 1, 2, 255}));
    fill(*kit->Main(), 1, "Main");
    fill(*kit->Parts()->AddNew(), 2, "First");
    kit->Parts()->Add(nullptr); // an absent element stays absent
    kit->Sizes()->Add(-3);
    // A lone F4 byte before a 't' is neither ASCII nor valid UTF-8, yet the name must come back
    // byte for byte. The escape ends at the 't', which is no hex digit.
    kit->Names()->Add("C\xF4te");
    // The field is named by a C++ keyword: its setter can carry the name as it stands, its getter
    // has to be delete_().
    kit->setdelete("keyword");
    return kit;
}

void expectEveryField(const tgKit& kit)
{
    EXPECT_EQ(kit.PartId(), 7);
    EXPECT_EQ(kit.Label(), "Kit");
    EXPECT_EQ(kit.Shade(), tsDark);
    EXPECT_EQ(kit.Count(), int64_t(1) << 40);
    EXPECT_TRUE(kit.Fitted());
    EXPECT_EQ(kit.Made(), 45292.5);
    EXPECT_EQ(kit.Weight(), -0.125);
    EXPECT_EQ(kit.Price().raw, 123456);
    EXPECT_EQ(kit.Picture()->bytes(), (std::vector<uint8_t>{0, 1, 2, 255}));
    EXPECT_EQ(kit.Main()->Label(), "Main");
    // Stops before GetItems() when the count is wrong. An ASSERT leaves only this function; the
    // calling test goes on.
    ASSERT_EQ(kit.Parts()->Count(), 2);
    EXPECT_EQ(kit.Parts()->GetItems(0)->PartId(), 2);
    EXPECT_EQ(kit.Parts()->GetItems(1), nullptr);
    ASSERT_EQ(kit.Sizes()->Count(), 1);
    EXPECT_EQ(kit.Sizes()->GetItems(0), -3);
    ASSERT_EQ(kit.Names()->Count(), 1);
    EXPECT_EQ(kit.Names()->GetItems(0), "C\xF4te");
    EXPECT_EQ(kit.delete_(), "keyword");
}

// Serves the kit service in the same process, as a server would.
std::vector<uint8_t> serve(std::span<const uint8_t> request)
{
    remoting::BinaryMessage in, out;
    in.load(request);
    const auto ref = remoting::findOperation(goodschema::services(), in.library(), in.interfaceName(), in.operation());
    remoting::ServerCall call(*ref.service, *ref.operation);
    call.readRequest(in);
    const std::string name = in.operation();
    if (name == "CountKits") {
        // The caller gets 3 only if its enum argument arrived as tsDark; another value gives 0.
        call.result().integer = call.param("Shade").integer == tsDark ? 3 : 0;
        call.param("Note").text = "counted";
    } else if (name == "GetKit") {
        call.result().object = everyField();
    } else if (name == "FirstPart") {
        auto part = std::make_unique<tgPart>();
        fill(*part, 1, "First");
        call.result().object = std::move(part);
    } else if (name == "SwapKit") {
        // Changes the received kit in place. The parameter keeps ownership, and writeResponse()
        // below sends the changed object back. Ping has no branch here, so its response is written
        // with nothing set.
        auto* sent = static_cast<tgKit*>(call.param("Kit").object.get());
        sent->setLabel(sent->Label() + " back");
    }
    out.initializeResponse(in.library(), in.interfaceName(), in.operation());
    call.writeResponse(out);
    out.finalize();
    return out.data();
}

} // namespace

TEST(GoodSchema, ARecordOfEveryKindOfFieldRoundTrips)
{
    const auto kit = everyField();
    const std::vector<uint8_t> bytes = remoting::encodeBinary(*kit);
    auto back = remoting::decodeBinary(bytes, tgPart::classInfo_); // arrives as its own class
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(&back->classInfo(), &tgKit::classInfo_);
    expectEveryField(static_cast<const tgKit&>(*back));
    // Encoding the decoded record again must give the same bytes, which also shows differences
    // that expectEveryField() does not look at.
    EXPECT_EQ(remoting::encodeBinary(*back), bytes);

    tgKit copy;
    copy.Assign(kit.get());
    expectEveryField(copy);
}

TEST(GoodSchema, TheProxyCarriesEveryKindOfResult)
{
    remoting::BinaryMessage message;
    remoting::InProcessChannel channel(serve);
    auto kits = CotgKitServices::Create(message, channel);

    std::string note = "stale";
    EXPECT_EQ(kits->CountKits(Session, tsDark, note), 3);
    EXPECT_EQ(note, "counted");

    std::unique_ptr<tgKit> kit = kits->GetKit(Session, 7);
    ASSERT_NE(kit, nullptr);
    expectEveryField(*kit);

    kit->setLabel("Swapped");
    // The kit is argument and result at once: "Swapped" goes out and serve() appends " back".
    kits->SwapKit(Session, kit, "ignored");
    ASSERT_NE(kit, nullptr);
    EXPECT_EQ(kit->Label(), "Swapped back");
    kits->Ping();

    std::unique_ptr<tgPart> part = CotgPartServices::Create(message, channel)->FirstPart(Session);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Label(), "First");
}

// The checks before finalize() show that the names were registered, so a null afterwards means
// removal and not a misspelt name. "TGKIT" finds tgKit because the lookup ignores letter case.
TEST(GoodSchema, FinalizeUndoesEveryRegistration)
{
    // main() initialized the set.
    EXPECT_EQ(remoting::findClass("TGKIT"), &tgKit::classInfo_);
    EXPECT_EQ(remoting::findClass("tgPartArray"), &tgPartArray::classInfo_);
    EXPECT_EQ(remoting::findExceptionClass("tgRefused"), &tgRefused::classInfo_);
    EXPECT_EQ(remoting::findProxyClass("{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}"), &tgKitServices_ServiceInfo);
    EXPECT_EQ(remoting::findEventInvokerClass("tgKitEvents"), &tgKitEvents_EventSinkInfo);
    EXPECT_EQ(remoting::enumMappings("tgShade").size(), 2u);

    goodschema::finalize();
    for (const char* name : {"tgPart", "tgKit", "tgEmpty", "tgPartArray", "tgNumbers", "tgNames"})
        EXPECT_EQ(remoting::findClass(name), nullptr) << name;
    EXPECT_EQ(remoting::findExceptionClass("tgRefused"), nullptr);
    EXPECT_EQ(remoting::findProxyClass("{6F0E2B51-93C4-4D8A-A1F7-2C5B8E94D306}"), nullptr);
    EXPECT_EQ(remoting::findProxyClass("{3C9A51E7-0D42-4B6F-9E18-7A2F5C0D8B94}"), nullptr);
    EXPECT_EQ(remoting::findEventWriterClass("{0B7D3E6A-5F21-4C98-8E4D-9A1C7F2B6E53}"), nullptr);
    EXPECT_EQ(remoting::findEventInvokerClass("tgKitEvents"), nullptr);
    EXPECT_EQ(remoting::findEnumType("tgShade"), nullptr);
    EXPECT_TRUE(remoting::enumMappings("tgShade").empty());
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Has to come before the tests, which look classes up in the registry. The counterpart,
    // finalize(), is called by the last test and not here.
    goodschema::initialize();
    return RUN_ALL_TESTS();
}
