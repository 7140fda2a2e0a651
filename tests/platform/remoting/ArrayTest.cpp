// Arrays: growth steps, index guards, ownership, copies and their encoding.
#include "Bytes.h"
#include "RecordingSerializer.h"

#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

namespace {

// Returns the message of the remoting exception that f raises, or the text "no exception", so one
// string comparison covers success and failure. Exceptions of other types pass through and fail
// the test.
template <class F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const remoting::Exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(Array, CapacityGrowsInFixedSteps)
{
    zrIntegerArray a;
    std::vector<int> seen;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(a.Add(i), i);
        // Notes a capacity only when it changes, which leaves the list of steps.
        if (seen.empty() || seen.back() != a.Capacity())
            seen.push_back(a.Capacity());
    }
    // The steps are 4 up to 12, then 16 up to 76, then a quarter of the capacity rounded down: 76
    // + 19 = 95 and 95 + 23 = 118.
    EXPECT_EQ(seen, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
    // Object arrays grow alike: the thirteenth element no longer fits in 12 and takes the capacity
    // to 28.
    zrVehicleArray v;
    for (int i = 0; i < 13; ++i)
        v.AddNew();
    EXPECT_EQ(v.Capacity(), 28);
}

TEST(Array, IndexGuardsUseTheirOwnTexts)
{
    zrVehicleArray a;
    a.AddNew();
    a.AddNew();
    zrStringArray s;
    s.Add("x");
    // With two vehicles and one string, an index equal to the count is the first invalid one.
    // Element access has one wording, Delete another and Resize a third.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { a.GetItems(-1); }, "Array index out of bounds (-1)."},
        {[&] { a.GetItems(2); }, "Array index out of bounds (2)."},
        {[&] { a.SetItems(2, nullptr); }, "Array index out of bounds (2)."},
        {[&] { s.GetItems(1); }, "Array index out of bounds (1)."},
        {[&] { s.GetItemRef(-1); }, "Array index out of bounds (-1)."},
        {[&] { a.Delete(-1); }, "Invalid index -1"},
        {[&] { a.Delete(2); }, "Invalid index 2"},
        {[&] { s.Delete(1); }, "Invalid index 1"},
        {[&] { a.Resize(-1); }, "Invalid array size -1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message);
    // The refused calls must leave both arrays as they were.
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(s.Count(), 1);
}

TEST(Array, DeleteMovesDownAndShrinksToFit)
{
    zrVehicleArray a;
    for (int i = 0; i < 3; ++i)
        a.AddNew()->setVehicleID(i);
    // Three adds left a capacity of 4; deleting one brings it down to the new count of 2.
    a.Delete(0);
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Capacity(), 2);
    EXPECT_EQ(a.GetItems(0)->VehicleID(), 1);
    EXPECT_EQ(a.GetItems(1)->VehicleID(), 2);
}

TEST(Array, DeleteRangeEndsAsDeletingOneByOne)
{
    struct Case {
        int index, count;
        std::vector<int> left;
        std::string error;
    };
    // A range that runs past the end names the first missing index, 5, and deletes nothing, not
    // even the elements that do exist. The largest int as count checks that index + count does not
    // overflow on the way to that answer.
    const std::vector<Case> cases = {
        {1, 3, {0, 4}, "no exception"},
        {0, 5, {}, "no exception"},
        {3, 2, {0, 1, 2}, "no exception"},
        {2, 0, {0, 1, 2, 3, 4}, "no exception"},
        {-1, 2, {0, 1, 2, 3, 4}, "Invalid index -1"},
        {4, 2, {0, 1, 2, 3, 4}, "Invalid index 5"},
        {1, 2147483647, {0, 1, 2, 3, 4}, "Invalid index 5"},
    };
    for (const Case& c : cases) {
        zrVehicleArray a;
        for (int i = 0; i < 5; ++i)
            a.AddNew()->setVehicleID(i);
        EXPECT_EQ(errorOf([&] { a.DeleteRange(c.index, c.count); }), c.error) << c.index << "+" << c.count;
        std::vector<int> left;
        for (int i = 0; i < a.Count(); ++i)
            left.push_back(a.GetItems(i)->VehicleID());
        EXPECT_EQ(left, c.left) << c.index << "+" << c.count;
        // A count of zero deletes nothing, so no shrinking is demanded: five adds leave a capacity
        // of 8.
        if (c.error == "no exception" && c.count > 0) {
            EXPECT_EQ(a.Capacity(), a.Count()) << "shrunk to fit";
        }
    }
}

TEST(Array, SetItemsWithTheStoredObjectKeepsIt)
{
    zrVehicleArray a;
    zrVehicle* v = a.AddNew();
    v->setVehicleID(7);
    // The array already owns v, so this pointer is a second owner of the same object. SetItems has
    // to notice that and neither delete the stored element nor let the argument do so; otherwise
    // the reads below would touch freed memory.
    a.SetItems(0, std::unique_ptr<zrVehicle>(v));
    EXPECT_EQ(a.GetItems(0), v);
    EXPECT_EQ(a.GetItems(0)->VehicleID(), 7);
}

TEST(Array, ResizeCreatesDistinctElementsAndFreesOnShrink)
{
    zrVehicleArray a;
    a.Resize(3);
    ASSERT_EQ(a.Count(), 3);
    // Each new slot gets an object of its own, not one shared instance.
    EXPECT_NE(a.GetItems(0), a.GetItems(1));
    EXPECT_NE(a.GetItems(1), a.GetItems(2));
    a.Resize(1);
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(a.Capacity(), 1);

    zrStringArray s;
    s.Resize(2);
    EXPECT_EQ(s.GetItems(1), "");
}

TEST(Array, AssignKeepsEachElementsClassAndEmptySlots)
{
    zrVehicleArray source;
    auto v2 = std::make_unique<zrVehicle2>();
    v2->setRightHandDrive(true);
    v2->Make()->setMake("Volvo");
    source.Add(std::move(v2));
    source.Add(nullptr);

    zrVehicleArray copy;
    // Gives the target an element beforehand, to show that Assign replaces the content instead of
    // appending to it.
    copy.AddNew();
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 2);
    // The copy must be a zrVehicle2 although the array is declared for zrVehicle. The cast on the
    // next line relies on this check, hence ASSERT.
    ASSERT_EQ(&copy.GetItems(0)->classInfo(), &zrVehicle2::classInfo_);
    EXPECT_TRUE(static_cast<zrVehicle2*>(copy.GetItems(0))->RightHandDrive());
    // Nested objects are copied too: a shared Make would have two owners.
    EXPECT_NE(copy.GetItems(0)->Make(), source.GetItems(0)->Make());
    EXPECT_EQ(copy.GetItems(1), nullptr);

    // The array classes must match, even though a zrVehicle2 is accepted as an element above. A
    // refused Assign leaves the two elements in place.
    zrVehicle2Array other;
    EXPECT_EQ(errorOf([&] { copy.Assign(&other); }), "Cannot assign a zrVehicle2Array to a zrVehicleArray");
    EXPECT_EQ(errorOf([&] { copy.Assign(nullptr); }), "Cannot assign a nil to a zrVehicleArray");
    EXPECT_EQ(copy.Count(), 2);
}

// Clearing the target before reading the source would lose everything here, as both are the same
// array.
TEST(Array, AssignToItselfKeepsTheElements)
{
    zrVehicleArray a;
    a.AddNew()->setVehicleID(3);
    a.Assign(&a);
    ASSERT_EQ(a.Count(), 1);
    EXPECT_EQ(a.GetItems(0)->VehicleID(), 3);
    zrIntegerArray i;
    i.Add(4);
    i.Assign(&i);
    EXPECT_EQ(i.values(), std::vector<int32_t>{4});
}

TEST(Array, SimpleArrayReferencesAndIndexOf)
{
    zrIntegerArray ints;
    ints.Add(1);
    *ints.GetItemRef(0) = 9;
    EXPECT_EQ(ints.GetItems(0), 9);
    // IndexOf finds nothing in an array of simple values, even though the element is 9.
    EXPECT_EQ(ints.IndexOf("", "9", false), -1);

    zrStringArray strings;
    strings.Add("a");
    // For strings SetItemRef leaves the element unchanged, so "a" is still there.
    strings.SetItemRef(0, "b");
    EXPECT_EQ(strings.GetItems(0), "a");
}

TEST(Array, ObjectIndexOfComparesAsText)
{
    // The empty slot in the middle must be passed over for the search to reach index 2. The third
    // argument ignores case and the fourth is the start index; a start beyond the end gives -1,
    // not an exception.
    zrVehicleArray a;
    a.AddNew()->setTrim("Base");
    a.Add(nullptr);
    a.AddNew()->setTrim("SPORT");
    EXPECT_EQ(a.IndexOf("Trim", "sport", true), 2);
    EXPECT_EQ(a.IndexOf("Trim", "sport", false), -1);
    EXPECT_EQ(a.IndexOf("Trim", "Base", false, 1), -1);
    EXPECT_EQ(a.IndexOf("Trim", "Base", false, 5), -1);
}

TEST(Array, GoldenBytes)
{
    zrIntegerArray ints;
    ints.Add(5);
    ints.Add(-1);
    // After the leading byte come the count and then the elements, each as four bytes with the
    // lowest first, so -1 is FF four times.
    EXPECT_EQ(hex(remoting::encodeBinary(ints)), hex(bytes("01 02 00 00 00 05 00 00 00 FF FF FF FF")));
    zrStringArray empty;
    EXPECT_EQ(hex(remoting::encodeBinary(empty)), "01 00 00 00 00");
}

TEST(Array, ElementsCarryTheirIndex)
{
    zrVehicleArray a;
    a.AddNew();
    a.Add(nullptr);
    RecordingSerializer rec(false);
    a.WriteComplex(rec);
    const auto structs = rec.names("WriteStruct");
    // An empty slot is still written under its index, but without nested structures, so positions
    // survive the stream.
    EXPECT_EQ(structs, (std::vector<std::string>{"zrVehicle[0]", "BodyType", "Make", "Model", "VideoBodyType",
                                                 "zrVehicle[1]"}));
}

TEST(Array, RoundTripOfNestedTree)
{
    tfNode root;
    root.setName("1");
    tfNode* child = root.Children()->AddNew();
    child->setName("1.1");
    child->Children()->AddNew()->setName("1.1.1");
    root.Children()->Add(nullptr);
    auto back = remoting::decodeBinary(remoting::encodeBinary(root), tfNode::classInfo_);
    // The decoded tree belongs to back; node only borrows it.
    auto* node = static_cast<tfNode*>(back.get());
    ASSERT_EQ(node->Children()->Count(), 2);
    EXPECT_EQ(node->Children()->GetItems(0)->Children()->GetItems(0)->Name(), "1.1.1");
    EXPECT_EQ(node->Children()->GetItems(1), nullptr);
}
