// The reader takes no length, count, ordinal or depth from the input on trust.
#include "Bytes.h"

#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

namespace {

// Turns the outcome into one string, so a case that decodes and a case that is refused can both be
// checked with a plain comparison. Only RemoteError is caught; an exception of another type leaves
// the function and fails the test.
std::string decodeError(const std::vector<uint8_t>& data, const remoting::ClassInfo& declared)
{
    try {
        remoting::decodeBinary(data, declared);
    } catch (const remoting::RemoteError& e) {
        return e.what();
    }
    return "no exception";
}

// A tfNode with `levels` of nested children, each level one element.
std::vector<uint8_t> deepTree(int levels)
{
    // Children sorts before Name, so each level opens with its child list
    // and closes with its (empty) name after all deeper levels.
    std::string nested;
    // Each level opens with a presence byte, the name length 6 with its letters, a presence byte
    // for the list, and a count. For levels = 2 the counts are 1 and then 0, so the innermost node
    // ends the nesting.
    for (int i = 0; i < levels; ++i)
        nested += "01 06 00 00 00 'tfNode' 01 " + le32(i + 1 < levels ? 1 : 0) + " ";
    // One zero length per level gives each node its empty name. With fewer, the reader would run
    // out of data instead of finishing the tree.
    for (int i = 0; i < levels; ++i)
        nested += "00 00 00 00 ";
    return bytes(nested);
}

} // namespace

TEST(BinaryReader, MalformedInputGivesClearErrors)
{
    // Presence byte, then the length 0x0D = 13 and the 13 letters of the class name. The rows
    // append field bytes to it; the first field is a four-byte Boolean, which is why valid rows go
    // on with 01 00 00 00.
    const std::string make = "01 0D 00 00 00 'zrVehicleMake' ";
    // Lengths and counts are set against what is left: 1000 is claimed with two letters following,
    // and three integers need 12 bytes where 4 remain.
    const struct {
        const char* why;
        std::string input;
        const remoting::ClassInfo* declared;
        const char* message;
    } cases[] = {
        {"empty input", "", &zrVehicleMake::classInfo_, "Stream read error: unexpected end of data"},
        {"cut inside a field", make + "01 00 00", &zrVehicleMake::classInfo_,
         "Stream read error: unexpected end of data"},
        {"string longer than the rest", make + "01 00 00 00 " + le32(1000) + " 'ab'", &zrVehicleMake::classInfo_,
         "Stream read error: Invalid string length \"1000\""},
        {"negative string length", make + "01 00 00 00 " + le32(-5), &zrVehicleMake::classInfo_,
         "Stream read error: Invalid string length \"-5\""},
        {"class name longer than the rest", "01 " + le32(0x7FFFFFFF), &zrVehicleMake::classInfo_,
         "Stream read error: Invalid string length \"2147483647\""},
        {"Boolean ordinal 2", make + "02 00 00 00 00 00 00 00 07 00 00 00", &zrVehicleMake::classInfo_,
         "Stream read error: invalid value 2 for type \"Boolean\""},
        {"presence flag 7", "07", &zrVehicleMake::classInfo_, "Stream read error: invalid presence flag 7"},
        {"unknown class", "01 05 00 00 00 'zrFoo'", &zrVehicleMake::classInfo_,
         "Unknown class \"zrFoo\" found in stream."},
        {"class outside the declared hierarchy", make, &zrVehicle::classInfo_,
         "Unexpected class found in stream; class \"zrVehicleMake\" does not descend from \"zrVehicle\"."},
        {"base class where a derived one is declared", "01 09 00 00 00 'zrVehicle'", &zrVehicle2::classInfo_,
         "Unexpected class found in stream; class \"zrVehicle\" does not descend from \"zrVehicle2\"."},
        {"negative element count", "01 " + le32(-1), &zrIntegerArray::classInfo_,
         "Stream read error: Invalid array count \"-1\""},
        {"more integers than bytes", "01 " + le32(3) + " 01 00 00 00", &zrIntegerArray::classInfo_,
         "Stream read error: Invalid array count \"3\""},
        {"huge record count", "01 " + le32(100000000), &zrVehicleArray::classInfo_,
         "Stream read error: Invalid array count \"100000000\""},
        {"trailing bytes", "01 00 00 00 00 FF", &zrIntegerArray::classInfo_,
         "Stream read error: 1 bytes left after the value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeError(bytes(c.input), *c.declared), c.message) << c.why;
}

TEST(BinaryReader, EnumOrdinalOutOfRangeIsRefused)
{
    remoting::ByteBuffer out;
    remoting::BinaryWriter w(out);
    w.putInt32(3);
    remoting::BinaryReader r(out);
    int32_t ordinal = 0;
    try {
        r.readEnumerated("AColour", tfColour_TypeInfo, ordinal, -1);
        // FAIL() returns from the test and does not throw, so the handler below cannot swallow it.
        FAIL();
    } catch (const remoting::RemoteError& e) {
        EXPECT_STREQ(e.what(), "Stream read error: invalid value 3 for type \"tfColour\"");
    }
    // The refused value must not have been stored: the variable keeps the 0 it started with.
    EXPECT_EQ(ordinal, 0);
}

TEST(BinaryReader, NestingDepthIsBounded)
{
    // Ten levels show that ordinary nesting passes, so the refusal of a thousand is due to depth
    // and not to the way the tree is built.
    EXPECT_EQ(decodeError(deepTree(10), tfNode::classInfo_), "no exception");
    EXPECT_EQ(decodeError(deepTree(1000), tfNode::classInfo_), "Stream read error: nesting deeper than 64 levels");
}
