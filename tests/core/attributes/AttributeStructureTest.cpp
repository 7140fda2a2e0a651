// The client-side attribute tree: filled from the server's arrays, searched
// by id, and written to and read from its XML form.
#include "AttributeTestSupport.h"

#include "attributes/AttributeStructureLoader.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

using namespace attributes;

namespace {

// Needs a structure that already has its root, as newStructure gives it: the server's categories
// go below category 0, and GetCategory throws on an empty list.
void fill(TzrAttributeStructure& structure, const zrStructureResult& result)
{
    structure.Categories().GetCategory(0).Categories().LoadFromArray(*result.AttributeCategories());
    structure.AttributeTypes().LoadFromArray(*result.AttributeTypes());
}

std::unique_ptr<TzrAttributeStructure> newStructure()
{
    auto structure = std::make_unique<TzrAttributeStructure>();
    AttributeStructureLoader::AddRootCategory(*structure);
    return structure;
}

// Writes the structure below an AttributeCache root element, as in the cache file. SaveToXML also
// hands back the node it made, which isn't needed here.
std::string toXml(const TzrAttributeStructure& structure)
{
    XmlDocument document("AttributeCache");
    XmlNode* node = nullptr;
    structure.SaveToXML(document.documentElement(), node);
    return document.toBytes().toStdString();
}

} // namespace

// In the dump, the digits after "has" stand for categories, groups and attributes, and for groups
// they stand for groups and attributes. Wiring with 110 thus has sub-categories and groups but no
// attributes of its own. "parents 10/101" gives the category id and then the group id, with 0 for
// no group. The root keeps 000 although it has children, because filling the list below it doesn't
// touch its flags.
TEST(AttributeStructure, FilledFromArraysWithParentIdsAndTextsAsUtf8)
{
    auto structure = newStructure();
    fill(*structure, *sampleResult());
    EXPECT_EQ(dump(*structure),
              "type 1 [Wire] [Wire Color] [Black]\n"
              " pick 1 [Black] of 1\n"
              " pick 2 [Rouge °] of 1\n"
              "type 2 [Text] [Text] []\n"
              "category 0 [Vehicle Information] order 0 has 000 parent 0\n"
              " category 10 [Wiring] order 1 has 110 parent 0\n"
              "  group 100 [Power] order 1 has 11 parents 10/0\n"
              "   attribute 1001 type 1 [Constant 12V] [Live with the ignition off ®] [Red] order 1 parents 10/100\n"
              "   attribute 1002 type 1 [Accessory 12V] [Line 1\r\nLine 2\tand <&> \"quoted\" 'single'] [] order 2 "
              "parents 10/100\n"
              "   group 101 [Fuses] order 1 has 01 parents 10/100\n"
              "    attribute 1011 type 2 [Fuse rating °C] [] [] order 1 parents 10/101\n"
              "  category 11 [Door Wiring] order 1 has 010 parent 10\n"
              "   group 110 [Driver Door] order 1 has 01 parents 11/0\n"
              "    attribute 1101 type 1 [Lock] [] [] order 1 parents 11/110\n"
              " category 20 [Côte d'Ivoire Market] order 2 has 001 parent 0\n"
              "  attribute 2001 type 2 [Measurement Notes] [] [] order 1 parents 20/0\n");

    // Each item points to the very list object that holds it, so the addresses are compared, not
    // the contents.
    const TzrAttributeCategory& wiring = structure->Categories().GetCategory(0).Categories().GetCategory(0);
    EXPECT_EQ(wiring.ParentList(), &structure->Categories().GetCategory(0).Categories());
    EXPECT_EQ(wiring.Groups().GetGroup(0).Attributes().GetAttribute(0).ParentList(),
              &wiring.Groups().GetGroup(0).Attributes());
}

TEST(AttributeStructure, NestedArraysCountOnlyWhenAnnouncedAndEmptySlotsAreSkipped)
{
    zrAttributeCategoryArray categories;
    // All three nested arrays of this category are filled but its flags stay off, so none of their
    // items may turn up in the tree.
    zrAttributeCategory* quiet = addCategory(categories, 1, "Flags off", 1);
    addGroup(*quiet->Groups(), 10, "Unannounced", 1);
    addAttribute(*quiet->Attributes(), 100, 1, "Unannounced");
    addCategory(*quiet->Categories(), 2, "Unannounced", 1);
    categories.Add(nullptr);
    zrAttributeCategory* loud = addCategory(categories, 3, "Flags on", 2);
    loud->setHasGroups(true);
    // The empty slot takes index 0, which is why the real group is reached with GetItems(1) below.
    // In the loaded list that group moves up to index 0.
    loud->Groups()->Add(nullptr);
    addGroup(*loud->Groups(), 30, "Real", 1)->setHasAttributes(true);
    loud->Groups()->GetItems(1)->Attributes()->Add(nullptr);

    zrAttributeTypeArray types;
    types.Add(nullptr);
    // Pick items have no flag that announces them; the list stays empty here because its one slot
    // is empty.
    addType(types, 5, "Plain", "Plain", {})->PickItems()->Add(nullptr);

    TzrAttributeCategoryList list;
    list.LoadFromArray(categories);
    ASSERT_EQ(list.Count(), 2);
    const TzrAttributeCategory& first = list.GetCategory(0);
    // The counts can't be negative, so a sum of 0 means that each one is 0.
    EXPECT_EQ(first.Groups().Count() + first.Attributes().Count() + first.Categories().Count(), 0);
    ASSERT_EQ(list.GetCategory(1).Groups().Count(), 1);
    EXPECT_EQ(list.GetCategory(1).Groups().GetGroup(0).GroupId(), 30);
    EXPECT_EQ(list.GetCategory(1).Groups().GetGroup(0).Attributes().Count(), 0);

    TzrAttributeTypeList typeList;
    typeList.LoadFromArray(types);
    ASSERT_EQ(typeList.Count(), 1);
    EXPECT_EQ(typeList.GetItem(0).PickList().Count(), 0);

    // Index 2 is the first one past the end of a list of two. A negative index is refused as well,
    // and the message names the index asked for.
    EXPECT_THROW(list.GetCategory(2), std::out_of_range);
    try {
        list.GetCategory(-1);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
    }
}

TEST(AttributeStructure, LoadingShowsTheWaitAndHandsTheSessionManagerDown)
{
    // Declared before the structure and so destroyed after it, since the structure keeps a pointer
    // to the context.
    FakeContext context;
    auto structure = newStructure();
    structure->SetSessionManager(&context);
    // The root was added before any manager was set, so it gets its own here. The lists filled
    // below it then take the manager from their parents.
    structure->Categories().GetCategory(0).SetSessionManager(&context);
    fill(*structure, *sampleResult());
    EXPECT_EQ(context.waitDepth, 0);
    // The wait of an outer list is still on while its items load their own lists, so a category,
    // its sub-lists and theirs add up to at least three.
    EXPECT_GE(context.maxWaitDepth, 3) << "nested lists nest the wait";
    const TzrAttributeCategory* doors = structure->Categories().FindCategory(11);
    // Category 11 lies two levels below the root, so finding the manager there, and on the
    // attributes of its group, shows that it was passed on at each level.
    ASSERT_TRUE(doors);
    EXPECT_EQ(doors->SessionManager(), &context);
    EXPECT_EQ(doors->Groups().GetGroup(0).Attributes().SessionManager(), &context);
}

// Duplicate ids show which branch each search visits first:
//   1: sub-category 2 (group 7: attribute 50), group 7 (attribute 51),
//      group 8 (attribute 70; sub-group 9: attribute 70), attribute 60
TEST(AttributeStructure, LookUpsVisitBranchesInTheirOrder)
{
    zrStructureResult result;
    zrAttributeCategory* one = addCategory(*result.AttributeCategories(), 1, "One", 1);
    // Without these flags the nested arrays would be ignored and the searches would find nothing.
    one->setHasCategories(true);
    one->setHasGroups(true);
    one->setHasAttributes(true);
    zrAttributeCategory* two = addCategory(*one->Categories(), 2, "Two", 1);
    two->setHasGroups(true);
    // Id 7 is used again for a group directly in category 1. The captions differ, so the result
    // tells which of the two was met first.
    zrAttributeGroup* inner = addGroup(*two->Groups(), 7, "Seven below", 1);
    inner->setHasAttributes(true);
    addAttribute(*inner->Attributes(), 50, 1, "Fifty");
    zrAttributeGroup* outer = addGroup(*one->Groups(), 7, "Seven", 1);
    outer->setHasAttributes(true);
    addAttribute(*outer->Attributes(), 51, 1, "Fifty-one");
    zrAttributeGroup* eight = addGroup(*one->Groups(), 8, "Eight", 2);
    eight->setHasAttributes(true);
    eight->setHasGroups(true);
    addAttribute(*eight->Attributes(), 70, 1, "Seventy in eight");
    zrAttributeGroup* nine = addGroup(*eight->Groups(), 9, "Nine", 1);
    nine->setHasAttributes(true);
    // Same id as the attribute directly in group 8, which was added first. The order in which
    // items were added therefore doesn't decide the search.
    addAttribute(*nine->Attributes(), 70, 1, "Seventy in nine");
    addAttribute(*one->Attributes(), 60, 1, "Sixty");
    auto structure = newStructure();
    fill(*structure, result);
    const TzrAttributeCategoryList& root = structure->Categories();

    const TzrAttributeGroup* seven = root.FindGroup(7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->Group(), "Seven below") << "sub-categories before the category's own groups";
    const TzrAttribute* seventy = root.FindAttribute(70);
    ASSERT_TRUE(seventy);
    EXPECT_EQ(seventy->Caption(), "Seventy in nine") << "a group's sub-groups before its own attributes";
    ASSERT_TRUE(root.FindAttribute(50));
    EXPECT_EQ(root.FindAttribute(50)->ParentGroupId(), 7);
    ASSERT_TRUE(root.FindAttribute(60));
    // Attribute 60 sits directly in the category, so its parent group id is 0.
    EXPECT_EQ(root.FindAttribute(60)->ParentGroupId(), 0);
    ASSERT_TRUE(root.FindCategory(0));
    EXPECT_EQ(root.FindCategory(0)->Category(), "Vehicle Information");
    ASSERT_TRUE(root.FindCategory(2));
    EXPECT_EQ(root.FindCategory(2)->ParentCategoryId(), 1);
    // IndexOfId looks at one list and gives a position, not an id: group 8 comes after group 7,
    // hence 1. The Find methods go down through the whole tree.
    EXPECT_EQ(root.GetCategory(0).Categories().GetCategory(0).Groups().IndexOfId(8), 1);
    EXPECT_EQ(root.GetCategory(0).Categories().IndexOfId(1), 0);

    // An unknown id is an ordinary result, a null pointer or -1, and not an exception as with an
    // index out of range.
    for (int unknown : {-1, 3, 99}) {
        EXPECT_EQ(root.FindCategory(unknown), nullptr) << unknown;
        EXPECT_EQ(root.FindGroup(unknown), nullptr) << unknown;
        EXPECT_EQ(root.FindAttribute(unknown), nullptr) << unknown;
        EXPECT_EQ(root.IndexOfId(unknown), -1) << unknown;
    }
}

// The text is compared as a whole, so any change to the form shows up here. Attributes stand in
// alphabetical order, true is written as -1 and false as 0, and each list names itself in a Name
// attribute. Empty texts are written as empty attributes, while empty lists get no element at all:
// category 5 has a Groups list but no Attributes list.
TEST(AttributeStructure, XmlFormHasTheCacheNamesInOrder)
{
    zrStructureResult result;
    zrAttributeCategory* category = addCategory(*result.AttributeCategories(), 5, "Cat", 1);
    category->setHasGroups(true);
    zrAttributeGroup* group = addGroup(*category->Groups(), 6, "Grp", 1);
    group->setHasAttributes(true);
    addAttribute(*group->Attributes(), 7, 1, "Attr");
    addType(*result.AttributeTypes(), 1, "Wire", "Wire Color", {{3, "Black"}});
    auto structure = newStructure();
    fill(*structure, result);

    EXPECT_EQ(toXml(*structure),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<AttributeCache><zrAttributeStructure>"
              "<zrAttributeTypeList Name=\"AttributeTypes\">"
              "<zrAttributeType AttributeType=\"Wire\" AttributeTypeId=\"1\" Caption=\"Wire Color\" DefaultValue=\"Black\">"
              "<zrAttributePickList Name=\"PickList\">"
              "<zrAttributePickItem AttributeTypeId=\"1\" PickItem=\"Black\" PickItemId=\"3\"/>"
              "</zrAttributePickList></zrAttributeType></zrAttributeTypeList>"
              "<zrAttributeCategoryList Name=\"Categories\">"
              "<zrAttributeCategory Category=\"Vehicle Information\" CategoryId=\"0\" HasAttributes=\"0\" "
              "HasCategories=\"0\" HasGroups=\"0\" Order=\"0\" ParentCategoryId=\"0\">"
              "<zrAttributeCategoryList Name=\"Categories\">"
              "<zrAttributeCategory Category=\"Cat\" CategoryId=\"5\" HasAttributes=\"0\" HasCategories=\"0\" "
              "HasGroups=\"-1\" Order=\"1\" ParentCategoryId=\"0\">"
              "<zrAttributeGroupList Name=\"Groups\">"
              "<zrAttributeGroup Group=\"Grp\" GroupId=\"6\" HasAttributes=\"-1\" HasGroups=\"0\" Order=\"1\" "
              "ParentCategoryId=\"5\" ParentGroupId=\"0\">"
              "<zrAttributeList Name=\"Attributes\">"
              "<zrAttribute AttributeId=\"7\" AttributeTypeId=\"1\" Caption=\"Attr\" DefaultValue=\"\" Description=\"\" "
              "Order=\"7\" ParentCategoryId=\"5\" ParentGroupId=\"6\"/>"
              "</zrAttributeList></zrAttributeGroup></zrAttributeGroupList>"
              "</zrAttributeCategory></zrAttributeCategoryList>"
              "</zrAttributeCategory></zrAttributeCategoryList>"
              "</zrAttributeStructure></AttributeCache>");
}

TEST(AttributeStructure, XmlRoundTripRestoresTheWholeTreeAndItsTexts)
{
    auto source = newStructure();
    fill(*source, *sampleResult());
    const std::string xml = toXml(*source);
    // The bytes C3 B4 are the UTF-8 form of ô, and C2 B0 below are that of the degree sign.
    // Finding them as they are shows that neither was turned into a character reference.
    EXPECT_NE(xml.find("Category=\"C\xC3\xB4te d'Ivoire Market\""), std::string::npos) << "UTF-8 in the file";
    EXPECT_NE(xml.find("PickItem=\"Rouge \xC2\xB0\""), std::string::npos);

    const XmlDocument document = XmlDocument::parse(QByteArray::fromStdString(xml));
    auto target = newStructure();
    // The target already has a root. The new name makes it visible whether loading replaces that
    // root or leaves it standing beside the one from the file.
    target->Categories().GetCategory(0).SetCategory("replaced by the file's root");
    // The structure is the first child of the AttributeCache element, and LoadFromXML expects that
    // child, not the document's root.
    target->LoadFromXML(document.documentElement().child(0));
    EXPECT_EQ(dump(*target), dump(*source));
    // Saving the loaded tree has to give the same bytes again, which also covers what the dump
    // might not show.
    EXPECT_EQ(toXml(*target), xml);
    ASSERT_TRUE(target->Categories().FindAttribute(1011));
    // Parent pointers aren't part of the XML, so loading has to set them anew, to the lists of the
    // target.
    EXPECT_EQ(target->Categories().FindAttribute(1011)->ParentList(),
              &target->Categories().FindGroup(101)->Attributes())
        << "items read from the file are wired to their lists";
}

TEST(AttributeStructure, TextsXmlCannotHoldStillLeaveAReadableFile)
{
    zrStructureResult result;
    // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage return,
    // not even as character references. Written as they are, these two would make the whole file
    // unreadable.
    addAttribute(*addCategory(*result.AttributeCategories(), 1, "Bell\x07 and form feed\x0C", 1)->Attributes(), 2, 1,
                 "x");
    auto source = newStructure();
    fill(*source, result);
    const XmlDocument document = XmlDocument::parse(QByteArray::fromStdString(toXml(*source)));
    auto target = newStructure();
    target->LoadFromXML(document.documentElement().child(0));
    ASSERT_TRUE(target->Categories().FindCategory(1));
    // Each forbidden character becomes one question mark and the rest of the text is kept, so the
    // text changes but the file can still be parsed.
    EXPECT_EQ(target->Categories().FindCategory(1)->Category(), "Bell? and form feed?");
}
