// Objects written to and read from XML through their declared persistent
// properties alone: value texts, order, nesting, ranges and partial loads.
#include "attributes/XObjects.h"

#include <QByteArray>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace attributes;

namespace {

// The smallest persistent object, with one integer property. The saved element is named TestItem,
// the class name without its leading T.
class TTestItem : public TXObject {
public:
    std::string_view ClassName() const override { return "TTestItem"; }
    const XPropertyList& PersistentProperties() const override
    {
        // Built on the first call and shared by all instances, which works because the list holds
        // member pointers and no values of an object.
        static const XPropertyList list = SortedProperties({IntegerProperty("Id", &TTestItem::Id, &TTestItem::SetId)});
        return list;
    }
    int32_t Id() const { return id_; }
    void SetId(int32_t value) { id_ = value; }

private:
    int32_t id_ = 0;
};

// Items are held through unique_ptr, so a reference returned by NewItem stays valid while the
// vector grows. Clear destroys the items and ends that.
class TTestList : public TXList {
public:
    std::string_view ClassName() const override { return "TTestList"; }
    // The return type is narrowed to TTestItem, which lets the tests chain SetId onto the call
    // without a cast.
    TTestItem& NewItem() override
    {
        items_.push_back(std::make_unique<TTestItem>());
        return *items_.back();
    }
    // A negative index becomes a huge size_t, so at() throws out_of_range for it just as for one
    // past the end.
    TTestItem& GetItem(int index) const override { return *items_.at(size_t(index)); }
    int Count() const override { return int(items_.size()); }
    void Clear() override { items_.clear(); }

private:
    std::vector<std::unique_ptr<TTestItem>> items_;
};

// One property of every handled kind, declared out of order on purpose.
class TTestObject : public TXObject {
public:
    std::string_view ClassName() const override { return "TTestObject"; }
    const XPropertyList& PersistentProperties() const override
    {
        using C = TTestObject;
        // SortedProperties brings these into name order, which decides the order of saving and
        // loading. Version has no setter and is therefore written but not read back. Missing
        // yields no object, so it must leave no trace in the XML and not disturb a load.
        static const XPropertyList list = SortedProperties({
            IntegerProperty("Version", &C::Version, nullptr),
            IntegerProperty("Unsigned", &C::Unsigned, &C::SetUnsigned),
            IntegerProperty("Total", &C::Total, &C::SetTotal),
            StringProperty("Title", &C::Title, &C::SetTitle),
            IntegerProperty("Small", &C::Small, &C::SetSmall),
            FloatProperty("Ratio", &C::Ratio, &C::SetRatio),
            ObjectProperty<C>("Missing", [](const C&) -> TXObject* { return nullptr; }),
            ObjectProperty<C>("Items", [](const C& c) -> TXObject* { return c.items.get(); }),
            BooleanProperty("Flag", &C::Flag, &C::SetFlag),
            ObjectProperty<C>("Child", [](const C& c) -> TXObject* { return c.child.get(); }),
            Int64Property("Big", &C::Big, &C::SetBig),
        });
        return list;
    }

    int64_t Big() const { return big; }
    void SetBig(int64_t v) { big = v; }
    bool Flag() const { return flag; }
    void SetFlag(bool v) { flag = v; }
    double Ratio() const { return ratio; }
    void SetRatio(double v) { ratio = v; }
    int8_t Small() const { return small; }
    void SetSmall(int8_t v) { small = v; }
    const std::string& Title() const { return title; }
    void SetTitle(std::string v) { title = std::move(v); }
    int32_t Total() const { return total; }
    void SetTotal(int32_t v) { total = v; }
    uint32_t Unsigned() const { return unsignedValue; }
    void SetUnsigned(uint32_t v) { unsignedValue = v; }
    int32_t Version() const { return version; }

    // The fields are public so that tests can set up and check state directly, apart from the
    // accessors that the property list uses.
    int64_t big = 0;
    bool flag = false;
    double ratio = 0;
    int8_t small = 0;
    std::string title;
    int32_t total = 0;
    uint32_t unsignedValue = 0;
    // Not zero, so that a load which wrongly changed it would be noticed.
    int32_t version = 3;
    // The list and the child exist from the start, because loading fills the object that the
    // property's getter returns.
    std::unique_ptr<TTestList> items = std::make_unique<TTestList>();
    std::unique_ptr<TTestItem> child = std::make_unique<TTestItem>();
};

// Saves the object under a fresh Root element and returns the whole document, XML declaration
// included, for comparison as text.
std::string saved(const TXObject& object)
{
    XmlDocument document("Root");
    XmlNode* node = nullptr;
    EXPECT_TRUE(object.SaveToXML(document.documentElement(), node));
    return document.toBytes().toStdString();
}

// The first child of the parsed document's root.
struct Parsed {
    // The document member owns the tree that node() refers into, so the node must not be used
    // after this object is gone. A temporary Parsed inside a call's arguments lives until the full
    // expression ends, which is after the load has returned.
    explicit Parsed(const std::string& xml) : document(XmlDocument::parse(QByteArray::fromStdString(xml))) {}
    const XmlNode& node() const { return document.documentElement().child(0); }
    XmlDocument document;
};

} // namespace

TEST(XObjects, WritesSimpleValuesAsAttributesInNameOrderAndNestedObjectsNamedLast)
{
    TTestObject object;
    // Needs more than 32 bits, as the unsigned value below needs the full 32: either would change
    // if it passed through a signed 32-bit integer.
    object.big = -9000000000;
    object.flag = true;
    object.ratio = 0.1;
    object.small = -5;
    object.total = 42;
    object.unsignedValue = 4294967295u;
    object.child->SetId(7);
    object.items->NewItem().SetId(1);
    object.items->NewItem().SetId(2);

    // True is written as -1 and false as 0. Child and Items follow as elements, each with its
    // property name in a Name attribute, while the items inside the list carry none.
    EXPECT_EQ(saved(object),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<Root><TestObject Big=\"-9000000000\" Flag=\"-1\" Ratio=\"0.1\" Small=\"-5\" Title=\"\" Total=\"42\" "
              "Unsigned=\"4294967295\" Version=\"3\">"
              "<TestItem Id=\"7\" Name=\"Child\"/>"
              "<TestList Name=\"Items\"><TestItem Id=\"1\"/><TestItem Id=\"2\"/></TestList>"
              "</TestObject></Root>");

    object.flag = false;
    object.items->Clear();
    EXPECT_EQ(saved(object),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<Root><TestObject Big=\"-9000000000\" Flag=\"0\" Ratio=\"0.1\" Small=\"-5\" Title=\"\" Total=\"42\" "
              "Unsigned=\"4294967295\" Version=\"3\">"
              "<TestItem Id=\"7\" Name=\"Child\"/>"
              "</TestObject></Root>")
        << "a list without items has no element";
}

TEST(XObjects, ObjectWithNothingToWriteGetsNoElement)
{
    TTestList list;
    XmlDocument document("Root");
    // Starts as a valid pointer so that the null found afterwards proves SaveToXML reset it.
    // Having nothing to write still counts as success.
    XmlNode* node = &document.documentElement();
    EXPECT_TRUE(list.SaveToXML(document.documentElement(), node));
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(document.documentElement().childCount(), 0u);
}

TEST(XObjects, RoundTripRestoresEveryWritableValue)
{
    TTestObject source;
    // Lowest values of their types, where code that negates first and adds the sign later would
    // overflow.
    source.big = INT64_MIN;
    source.flag = true;
    // One third has no exact decimal text, so the check below allows 1e-14. Fifteen digits,
    // 0.333333333333333, are off by about 3e-16.
    source.ratio = 1.0 / 3;
    source.small = -128;
    source.title = "Côte d'Ivoire ° ® <&> \"x\"";
    source.total = INT32_MIN;
    source.unsignedValue = 123;
    source.child->SetId(-1);
    for (int id : {5, 6, 7})
        source.items->NewItem().SetId(id);

    // The target starts with other contents, so the test shows that loading replaces old values
    // and does not merge with them: item 99 must be gone.
    TTestObject target;
    target.title = "old";
    target.items->NewItem().SetId(99);
    const Parsed parsed(saved(source));
    EXPECT_TRUE(target.LoadFromXML(parsed.node()));
    EXPECT_EQ(target.big, source.big);
    EXPECT_TRUE(target.flag);
    EXPECT_NEAR(target.ratio, source.ratio, 1e-14);
    EXPECT_EQ(target.small, -128);
    EXPECT_EQ(target.title, source.title);
    EXPECT_EQ(target.total, INT32_MIN);
    EXPECT_EQ(target.unsignedValue, 123u);
    EXPECT_EQ(target.child->Id(), -1);
    ASSERT_EQ(target.items->Count(), 3) << "the list is cleared before it is refilled";
    EXPECT_EQ(target.items->GetItem(2).Id(), 7);
}

// Numbers in a file do not follow the user's locale: a cache written before
// a change of locale reads the same after it.
TEST(XObjects, NumbersIgnoreTheUsersLocale)
{
    // A default-constructed QLocale is a copy of the current default. The guard puts it back
    // however the test ends, because setDefault acts on the whole process and would affect later
    // tests.
    const QLocale before;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // German writes a comma as the decimal sign, so any conversion that followed the locale would
    // change the texts below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TTestObject source;
    source.ratio = 1234.5;
    const std::string xml = saved(source);
    EXPECT_NE(xml.find("Ratio=\"1234.5\""), std::string::npos) << xml;

    TTestObject target;
    // An integer property accepts a number in floating-point form: 1.5e3 gives 1500.
    target.LoadFromXML(Parsed("<R><TestObject Ratio=\"0.25\" Total=\"1.5e3\"/></R>").node());
    EXPECT_EQ(target.ratio, 0.25);
    EXPECT_EQ(target.total, 1500);
    TTestObject comma;
    // The comma form is refused even though it is the current locale's own way of writing the
    // number.
    EXPECT_THROW(comma.LoadFromXML(Parsed("<R><TestObject Ratio=\"0,25\"/></R>").node()), XConversionError);
}

TEST(XObjects, NumbersAreTruncatedAndRangeChecked)
{
    enum Outcome { Value, Range, Conversion };
    // Fractions are cut towards zero, so -12.9 gives -12 and not -13. Spaces around a number are
    // accepted, but trailing letters are not. One past a type's limit is a range error, as 128 is
    // for the 8-bit Small. Flags are cut the same way before the test for zero: 0.9 becomes 0 and
    // reads false, 2 reads true. The value column counts only for the Value outcome.
    const struct {
        const char* attribute;
        const char* text;
        Outcome outcome;
        int64_t value;
    } cases[] = {
        {"Total", "12.9", Value, 12},
        {"Total", "-12.9", Value, -12},
        {"Total", " 7 ", Value, 7},
        {"Total", "+5", Value, 5},
        {"Total", "1.5e2", Value, 150},
        {"Total", "2147483647", Value, INT32_MAX},
        {"Total", "2147483648", Range, 0},
        {"Total", "-2147483649", Range, 0},
        {"Total", "99999999999999999999", Range, 0},
        {"Total", "abc", Conversion, 0},
        {"Total", "", Conversion, 0},
        {"Total", "12abc", Conversion, 0},
        {"Total", "nan", Conversion, 0},
        {"Total", "+-3", Conversion, 0},
        {"Small", "127", Value, 127},
        {"Small", "128", Range, 0},
        {"Small", "-129", Range, 0},
        {"Unsigned", "4294967295", Value, 4294967295ll},
        {"Unsigned", "4294967296", Range, 0},
        {"Unsigned", "-1", Range, 0},
        {"Big", "-9223372036854775808", Value, INT64_MIN},
        {"Big", "9223372036854775808", Range, 0},
        {"Flag", "-1", Value, 1},
        {"Flag", "1", Value, 1},
        {"Flag", "2", Value, 1},
        {"Flag", "0", Value, 0},
        {"Flag", "0.9", Value, 0},
        {"Flag", "True", Conversion, 0},
    };
    // Widens each field to int64_t so that one comparison serves them all; even the largest
    // unsigned value, 4294967295, fits.
    const std::map<std::string, std::function<int64_t(const TTestObject&)>> read = {
        {"Total", [](const TTestObject& o) { return int64_t(o.total); }},
        {"Small", [](const TTestObject& o) { return int64_t(o.small); }},
        {"Unsigned", [](const TTestObject& o) { return int64_t(o.unsignedValue); }},
        {"Big", [](const TTestObject& o) { return o.big; }},
        {"Flag", [](const TTestObject& o) { return int64_t(o.flag); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + "=\"" + c.text + "\"");
        // The text goes into the XML as it is, so a case must not contain quotes or markup
        // characters.
        const Parsed parsed(std::string("<R><TestObject ") + c.attribute + "=\"" + c.text + "\"/></R>");
        TTestObject object;
        switch (c.outcome) {
        case Value:
            object.LoadFromXML(parsed.node());
            EXPECT_EQ(read.at(c.attribute)(object), c.value);
            break;
        case Range:
            EXPECT_THROW(object.LoadFromXML(parsed.node()), XRangeError);
            // Zero is what these fields hold in a new object, so it shows that the value was not
            // stored before the range check failed.
            EXPECT_EQ(read.at(c.attribute)(object), 0) << "left unchanged";
            break;
        case Conversion:
            EXPECT_THROW(object.LoadFromXML(parsed.node()), XConversionError);
            break;
        }
    }
    // Looks at the message alone; that this text throws is already covered by its row in the
    // table.
    try {
        TTestObject object;
        object.LoadFromXML(Parsed("<R><TestObject Total=\"2147483648\"/></R>").node());
    } catch (const XRangeError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
}

TEST(XObjects, FailedLoadKeepsWhatWasSetBeforeInNameOrder)
{
    TTestObject object;
    object.total = 9;
    object.title = "old";
    // Properties are loaded in name order, not in the order of the attributes here. Big and Flag
    // are set, then Small fails because 999 exceeds 127, so Title and Total are not reached
    // although Title stands first in the XML.
    const Parsed parsed("<R><TestObject Title=\"new\" Big=\"5\" Small=\"999\" Flag=\"-1\" Total=\"7\"/></R>");
    EXPECT_THROW(object.LoadFromXML(parsed.node()), XRangeError);
    EXPECT_EQ(object.big, 5);
    EXPECT_TRUE(object.flag);
    EXPECT_EQ(object.title, "old") << "Title comes after Small";
    EXPECT_EQ(object.total, 9);
}

TEST(XObjects, AbsentValuesReadOnlyPropertiesAndUnnamedChildrenAreLeftAlone)
{
    TTestObject object;
    object.title = "kept";
    object.items->NewItem().SetId(4);
    object.child->SetId(1);
    // Version has no setter and Unknown matches no property. Of the four child elements, one is
    // named for no property, one has no name and two are called Child, of which the first, with Id
    // 6, is used.
    const Parsed parsed("<R><TestObject Version=\"8\" Unknown=\"1\">"
                        "<TestItem Id=\"5\" Name=\"Other\"/><TestItem Id=\"6\" Name=\"Child\"/>"
                        "<TestItem Id=\"7\" Name=\"Child\"/><TestItem Id=\"8\"/></TestObject></R>");
    EXPECT_TRUE(object.LoadFromXML(parsed.node()));
    EXPECT_EQ(object.title, "kept");
    EXPECT_EQ(object.version, 3) << "a property without a setter is only written";
    EXPECT_EQ(object.child->Id(), 6) << "the first child with the property's name";
    ASSERT_EQ(object.items->Count(), 1) << "no element for the list: the list stays as it was";
    EXPECT_EQ(object.items->GetItem(0).Id(), 4);

    // Loaded into the same object: a Title that is present but empty replaces "kept", where an
    // absent one left it alone.
    const Parsed empty("<R><TestObject Title=\"\"/></R>");
    object.LoadFromXML(empty.node());
    EXPECT_EQ(object.title, "") << "an empty attribute is an empty string";
}

TEST(XObjects, ListReadsEveryChildNodeAsOneItemButNotLayoutWhitespace)
{
    // An item's element name is not checked, so Whatever gives an item with Id 3. A comment also
    // counts as a node and gives an item that keeps its initial Id 0, while line breaks and
    // indentation give none.
    const struct {
        const char* xml;
        std::vector<int32_t> ids;
    } cases[] = {
        {"<R><TestList><TestItem Id=\"1\"/><TestItem Id=\"2\"/></TestList></R>", {1, 2}},
        {"<R><TestList>\n  <TestItem Id=\"1\"/>\n  <TestItem Id=\"2\"/>\n</TestList></R>", {1, 2}},
        {"<R><TestList><Whatever Id=\"3\"/><!-- note --></TestList></R>", {3, 0}},
        {"<R><TestList/></R>", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        TTestList list;
        // Put in beforehand to show that loading clears the list first. Even the empty TestList
        // element removes it, unlike an absent element, which leaves a list as it was.
        list.NewItem().SetId(99);
        EXPECT_TRUE(list.LoadFromXML(Parsed(c.xml).node()));
        std::vector<int32_t> ids;
        for (int i = 0; i < list.Count(); ++i)
            ids.push_back(list.GetItem(i).Id());
        EXPECT_EQ(ids, c.ids);
    }
}
