// The XML message: its envelope, the text form of every kind of value, that
// it reads back what it wrote, faults, and hostile documents.
#include "tfFixture_Intf.h"
#include "zrCommon_Intf.h"

#include "remoting/BinarySerializer.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

using remoting::Currency;
using remoting::Direction;
using remoting::Kind;
using remoting::MessageKind;
using remoting::ParamInfo;
using remoting::SoapMessage;

namespace {

// Each descriptor gives the element name, direction, kind and type name, then the class for
// records and lists or the type info for enums. The same descriptor serves writing and reading,
// which is how a value is found again by its name.
const ParamInfo Count{"Count", Direction::In, Kind::Integer, "Integer", nullptr, nullptr};
const ParamInfo Big{"Big", Direction::In, Kind::Int64, "Int64", nullptr, nullptr};
const ParamInfo Flag{"Flag", Direction::In, Kind::Boolean, "Boolean", nullptr, nullptr};
const ParamInfo Colour{"Colour", Direction::In, Kind::Enum, "tfColour", nullptr, &tfColour_TypeInfo};
const ParamInfo Text{"Text", Direction::In, Kind::String, "string", nullptr, nullptr};
const ParamInfo When{"When", Direction::In, Kind::DateTime, "TDateTime", nullptr, nullptr};
const ParamInfo Ratio{"Ratio", Direction::In, Kind::Double, "Double", nullptr, nullptr};
const ParamInfo Price{"Price", Direction::In, Kind::Currency, "Currency", nullptr, nullptr};
const ParamInfo Block{"Block", Direction::In, Kind::Binary, "Binary", nullptr, nullptr};
// NoBlock and NoRecord repeat the types of Block and All under names of their own, so that one
// message can carry a null value beside a filled one.
const ParamInfo NoBlock{"NoBlock", Direction::In, Kind::Binary, "Binary", nullptr, nullptr};
// tfNode holds Children that are tfNode again, which makes this the descriptor for the checks on
// nesting and on unknown classes deep inside a record.
const ParamInfo Record{"Record", Direction::In, Kind::Struct, "tfNode", &tfNode::classInfo_, nullptr};
const ParamInfo All{"All", Direction::In, Kind::Struct, "tfAll", &tfAll::classInfo_, nullptr};
const ParamInfo NoRecord{"NoRecord", Direction::In, Kind::Struct, "tfAll", &tfAll::classInfo_, nullptr};
const ParamInfo Numbers{"Numbers", Direction::In, Kind::Array, "tfIntegerList", &tfIntegerList::classInfo_, nullptr};
const ParamInfo Nodes{"Nodes", Direction::In, Kind::Array, "tfNodeArray", &tfNodeArray::classInfo_, nullptr};
// Declared as the base zrVehicle, while the value written through it is a zrVehicle3. The two
// classes must differ for the derived class to be named in the XML.
const ParamInfo Vehicle{"Vehicle", Direction::In, Kind::Struct, "zrVehicle", &zrVehicle::classInfo_, nullptr};
const ParamInfo Result{"Result", Direction::Out, Kind::Integer, "Integer", nullptr, nullptr};

std::vector<uint8_t> raw(std::string_view s)
{
    return {s.begin(), s.end()};
}

std::string text(const remoting::Message& m)
{
    return std::string(m.data().begin(), m.data().end());
}

bool contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// Writes a request, then loads its bytes into a fresh message to read from.
template <class Write>
std::unique_ptr<SoapMessage> roundTrip(Write write, bool untyped = false, std::string* xml = nullptr)
{
    // The order is fixed: the request is opened, the values are written, finalize ends the
    // message, and only then are its bytes taken. The writer is gone when the caller starts
    // reading, so what is read can come only from the message that loaded those bytes.
    SoapMessage out;
    out.setSendUntyped(untyped);
    out.initializeRequest(nullptr, "tfLib", "tfService", "Echo");
    write(out);
    out.finalize();
    if (xml)
        *xml = text(out);
    auto in = std::make_unique<SoapMessage>();
    in->load(out.data());
    return in;
}

// The text of the first element of that name.
std::string elementText(const std::string& xml, const std::string& name)
{
    // The opening tag is matched without attributes, so this finds elements of untyped messages
    // only. A typed <Count xsi:type="xsd:int"> would give the "(no <Count>)" answer, which then
    // fails the caller's comparison visibly.
    const std::string open = "<" + name + ">";
    const size_t from = xml.find(open);
    if (from == std::string::npos)
        return "(no <" + name + ">)";
    // The text is cut from the raw XML, so escapes such as &lt; stay as they are on the wire.
    const size_t start = from + open.size();
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

// Sends one value untyped; answers its text on the wire and reads it back.
template <class T>
std::string sendOne(const ParamInfo& p, const T& value, T& back)
{
    std::string xml;
    // Untyped is required here, or the tag would carry a type attribute and elementText would miss
    // it. T is the same for the value and its target, so enums have to be passed as int32_t on
    // both sides.
    auto in = roundTrip([&](remoting::Message& m) { m.writeValue(p, &value); }, true, &xml);
    in->readValue(p, &back);
    return elementText(xml, p.name);
}

std::unique_ptr<tfAll> filledAll()
{
    // Sets values that a faulty encoding would change: a negative number, one beyond 32 bits, an
    // accented byte next to markup characters, an empty string in a list, and a tree whose second
    // child has no name but a child of its own.
    auto all = std::make_unique<tfAll>();
    all->setAnInteger(-5);
    all->setAnInt64(int64_t(1) << 40);
    all->setABoolean(true);
    all->setAColour(tcGreen);
    all->setAString("C\xF4te d'Ivoire <&>");
    all->setADate(45000.75);
    all->setADouble(0.1);
    // The raw number counts ten-thousandths, so this price is 12.3456.
    all->setAPrice(Currency::fromRaw(123456));
    all->ABlock()->setBytes({0, 1, 2, 255});
    all->ANode()->setName("root");
    all->ANode()->Children()->AddNew()->setName("child");
    all->ANode()->Children()->AddNew()->Children()->AddNew()->setName("grandchild");
    all->Numbers()->Add(5);
    all->Numbers()->Add(-6);
    all->Names()->Add("x");
    all->Names()->Add("");
    all->setvalue("lower");
    all->setValue2(2);
    return all;
}

// Records compare through the binary encoding: every field, every level.
std::vector<uint8_t> image(const remoting::Structure& s)
{
    return remoting::encodeBinary(s);
}

// The header argument must bring its own SOAP-ENV:Header element, as it is pasted in unchanged
// before the Body. The xsi prefix is declared here so that bodies can use xsi:type.
std::string envelope(const std::string& body, const std::string& header = {})
{
    return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           header + "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string call(const std::string& values)
{
    // The namespace is "urn:", the library, a dash and the service. Loading such a call takes
    // library and interface name from it and the operation from the element name.
    return envelope("<NS:Echo xmlns:NS=\"urn:tfLib-tfService\">" + values + "</NS:Echo>");
}

} // namespace

TEST(SoapMessage, RequestEnvelopeAndHttpValues)
{
    SoapMessage m;
    m.setClientId("{0123ABCD-0000-1111-2222-333344445555}");
    m.initializeRequest(nullptr, "tfLib", "tfService", "Echo");
    const int32_t five = 5;
    m.writeValue(Count, &five);
    m.finalize();
    // The whole text is compared, so a change to the order of attributes, a prefix or the layout
    // shows here even where a reader would not mind it. The client id travels in the header, ahead
    // of the call.
    EXPECT_EQ(text(m), "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
                       " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
                       " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                       "<SOAP-ENV:Header><ClientID>{0123ABCD-0000-1111-2222-333344445555}</ClientID></SOAP-ENV:Header>"
                       "<SOAP-ENV:Body><NS:Echo xmlns:NS=\"urn:tfLib-tfService\">"
                       "<Count xsi:type=\"xsd:int\">5</Count>"
                       "</NS:Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    EXPECT_EQ(m.contentType(), "text/xml; charset=utf-8");
    // The quotation marks are part of the value, and the operation follows the call's namespace
    // after a "#".
    EXPECT_EQ(m.httpHeaderValue(), "\"urn:tfLib-tfService#Echo\"");
}

TEST(SoapMessage, EveryKindOfValueRoundTrips)
{
    const auto all = filledAll();
    tfIntegerList numbers;
    numbers.Add(INT32_MIN);
    numbers.Add(0);
    numbers.Add(INT32_MAX);
    tfNodeArray nodes;
    nodes.AddNew()->setName("first");
    // A null item in the middle has to keep its place, or "third" would move to index 1 on the way
    // back.
    nodes.Add(nullptr);
    nodes.AddNew()->setName("third");
    // The block holds each byte value from 0 to 255 once, so no byte may be lost or changed by the
    // text encoding.
    std::vector<uint8_t> every(256);
    for (size_t i = 0; i < every.size(); ++i)
        every[i] = uint8_t(i);
    const remoting::BinaryStream block(every);

    // The numbers sit at the ends of their ranges, where a sign or an overflow goes wrong first.
    const int32_t count = INT32_MIN;
    const int64_t big = INT64_MIN;
    const bool flag = true;
    const int32_t colour = tcBlue;
    const std::string str = "plain";
    const double when = -1.25;
    // One third has no finite decimal form, so the text needs enough digits to give back the very
    // same double.
    const double ratio = 1.0 / 3.0;
    const Currency price = Currency::fromRaw(INT64_MAX);

    for (const bool untyped : {false, true}) {
        SCOPED_TRACE(untyped ? "untyped" : "typed");
        auto in = roundTrip(
            [&](remoting::Message& m) {
                m.writeValue(Count, &count);
                m.writeValue(Big, &big);
                m.writeValue(Flag, &flag);
                m.writeValue(Colour, &colour);
                m.writeValue(Text, &str);
                m.writeValue(When, &when);
                m.writeValue(Ratio, &ratio);
                m.writeValue(Price, &price);
                // Binary values and objects have write calls of their own that take a pointer, and
                // null is a legal value there. It comes back as nullptr, not as an empty block or
                // record.
                m.writeBinary(Block, &block);
                m.writeBinary(NoBlock, nullptr);
                m.writeObject(All, all.get());
                m.writeObject(NoRecord, nullptr);
                m.writeObject(Numbers, &numbers);
                m.writeObject(Nodes, &nodes);
            },
            untyped);
        EXPECT_EQ(in->kind(), MessageKind::Request);
        EXPECT_EQ(in->library(), "tfLib");
        EXPECT_EQ(in->interfaceName(), "tfService");
        EXPECT_EQ(in->operation(), "Echo");

        // Read in another order than written: values are found by name.
        auto nodesBack = in->readObject(Nodes);
        // The targets start at zero, false or empty because readValue leaves its target alone when
        // an element is missing. A lost count or flag would therefore show in the comparisons
        // below.
        int32_t count2 = 0, colour2 = 0;
        int64_t big2 = 0;
        bool flag2 = false;
        std::string str2;
        double when2 = 0, ratio2 = 0;
        Currency price2;
        in->readValue(Price, &price2);
        in->readValue(Count, &count2);
        in->readValue(Big, &big2);
        in->readValue(Flag, &flag2);
        in->readValue(Colour, &colour2);
        in->readValue(Text, &str2);
        in->readValue(When, &when2);
        in->readValue(Ratio, &ratio2);
        EXPECT_EQ(count2, count);
        EXPECT_EQ(big2, big);
        EXPECT_EQ(flag2, flag);
        EXPECT_EQ(colour2, colour);
        EXPECT_EQ(str2, str);
        // Exact equality is meant for both doubles. The date survives as well, because a quarter
        // of a day is a whole number of milliseconds and exact in binary.
        EXPECT_EQ(when2, when);
        EXPECT_EQ(ratio2, ratio);
        EXPECT_EQ(price2, price);

        auto blockBack = in->readBinary(Block);
        ASSERT_TRUE(blockBack);
        EXPECT_EQ(*blockBack, block);
        EXPECT_EQ(in->readBinary(NoBlock), nullptr);

        auto allBack = in->readObject(All);
        ASSERT_TRUE(allBack);
        // The addresses are compared first: the record must be a tfAll and not merely hold the
        // same fields.
        EXPECT_EQ(&allBack->classInfo(), &tfAll::classInfo_);
        EXPECT_EQ(image(*allBack), image(*all));
        EXPECT_EQ(in->readObject(NoRecord), nullptr);

        auto numbersBack = in->readObject(Numbers);
        ASSERT_TRUE(numbersBack);
        // readObject answers the general base type, so the list has to be cast to its declared
        // class before its values can be reached.
        EXPECT_EQ(static_cast<tfIntegerList&>(*numbersBack).values(), numbers.values());
        ASSERT_TRUE(nodesBack);
        auto& n = static_cast<tfNodeArray&>(*nodesBack);
        ASSERT_EQ(n.Count(), 3);
        EXPECT_EQ(n[0]->Name(), "first");
        EXPECT_EQ(n[1], nullptr);
        EXPECT_EQ(n[2]->Name(), "third");
    }
}

TEST(SoapMessage, ResponseAnswersTheRequestWithResultAndOutValues)
{
    // One object plays each side. The server loads the request and writes its reply with the same
    // message, so it reads what it needs before initializeResponse starts the reply.
    SoapMessage client, server;
    client.setClientId("{0123ABCD-0000-1111-2222-333344445555}");
    client.initializeRequest(nullptr, "tfLib", "tfService", "Echo");
    const std::string question = "ping";
    client.writeValue(Text, &question);
    client.finalize();

    server.load(client.data());
    EXPECT_EQ(server.clientId(), "{0123ABCD-0000-1111-2222-333344445555}");
    std::string received;
    server.readValue(Text, &received);
    EXPECT_EQ(received, "ping");
    // Library, interface and operation are handed on from the loaded request, so the reply names
    // the call it answers.
    server.initializeResponse(server.library(), server.interfaceName(), server.operation());
    const int32_t answer = 42;
    const std::string echoed = received + " back";
    server.writeValue(Result, &answer);
    server.writeValue(Text, &echoed);
    server.finalize();
    // The reply's element is the operation name with "Response" added. Reading takes that ending
    // off again, so the client still sees "Echo" as the operation and Response as the kind.
    EXPECT_TRUE(contains(text(server), "<NS:EchoResponse xmlns:NS=\"urn:tfLib-tfService\">"));

    // The client takes a reply through processReply rather than load, since that call also turns a
    // fault into an exception.
    client.processReply(server.data());
    EXPECT_EQ(client.kind(), MessageKind::Response);
    EXPECT_EQ(client.operation(), "Echo");
    int32_t result = 0;
    std::string out;
    client.readValue(Result, &result);
    client.readValue(Text, &out);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(out, "ping back");
}

TEST(SoapMessage, EventIsNotTakenForARequest)
{
    SoapMessage out, in;
    out.initializeEvent("tfLib", "tfSink", "Changed");
    out.finalize();
    EXPECT_TRUE(contains(text(out), "<NS:Changed xmlns:NS=\"urn:tfLib-tfSink\">"));
    // The receiver is a fresh message that gets nothing but the bytes, and the call element has
    // the same form as a request's. What marks an event must therefore travel somewhere else in
    // the message.
    in.load(out.data());
    EXPECT_EQ(in.kind(), MessageKind::Event);
    EXPECT_EQ(in.interfaceName(), "tfSink");
    EXPECT_EQ(in.operation(), "Changed");
}

TEST(SoapMessage, RecordsGoOutInheritedFieldsFirst)
{
    zrVehicle3 v;
    v.setVehicleID(3);
    v.setRightHandDrive(true);
    v.setDefaultTrimLevel(true);
    // Declared as zrVehicle3 itself, unlike the shared Vehicle descriptor, so the record's class
    // equals the declared one and needs no xsi:type.
    const ParamInfo declared{"Vehicle", Direction::In, Kind::Struct, "zrVehicle3", &zrVehicle3::classInfo_, nullptr};
    std::string xml;
    // The message read back is dropped, as only the order of the elements in the text matters.
    roundTrip([&](remoting::Message& m) { m.writeObject(declared, &v); }, true, &xml);
    const size_t id = xml.find("<VehicleID>3</VehicleID>");
    const size_t rightHand = xml.find("<RightHandDrive>true</RightHandDrive>");
    const size_t trim = xml.find("<DefaultTrimLevel>true</DefaultTrimLevel>");
    // These must stop the test: find answers npos for a missing element, and as the largest size_t
    // it could satisfy an EXPECT_LT below.
    ASSERT_NE(id, std::string::npos);
    ASSERT_NE(rightHand, std::string::npos);
    ASSERT_NE(trim, std::string::npos);
    EXPECT_LT(id, rightHand);
    EXPECT_LT(rightHand, trim);
    // Untyped, and every record is of its declared class.
    EXPECT_FALSE(contains(xml, "xsi:type"));
}

TEST(SoapMessage, DerivedRecordKeepsItsClassWhereItsBaseIsDeclared)
{
    zrVehicle3 v;
    v.setVehicleID(7);
    v.setRightHandDrive(true);
    v.setDefaultTrimLevel(true);
    for (const bool untyped : {false, true}) {
        SCOPED_TRACE(untyped ? "untyped" : "typed");
        std::string xml;
        auto in = roundTrip([&](remoting::Message& m) { m.writeObject(Vehicle, &v); }, untyped, &xml);
        // The type is written even in an untyped message, because the reader would otherwise build
        // the declared zrVehicle and lose the fields of the derived class.
        EXPECT_TRUE(contains(xml, "<Vehicle xsi:type=\"NS:zrVehicle3\">"));
        auto back = in->readObject(Vehicle);
        ASSERT_TRUE(back);
        ASSERT_EQ(&back->classInfo(), &zrVehicle3::classInfo_);
        EXPECT_EQ(image(*back), image(v));
    }
}

TEST(SoapMessage, EightBitTextTravelsAsUtf8AndComesBackIntact)
{
    std::string everyByte;
    for (int c = 0; c < 256; ++c)
        everyByte += char(c);
    // Strings hold eight-bit text. Byte 0xF4 goes out as U+00F4 and 0x80 as the euro sign U+20AC.
    // Control characters, which XML 1.0 can't carry, move to U+E000 plus their value, so 0x01
    // becomes U+E001 and a nul U+E000. Tab and line feed go out unchanged, and a carriage return
    // goes out as a character reference.
    const struct {
        const char* why;
        // A std::string and not a char pointer, since one case has a nul in its middle and another
        // one at its start.
        std::string value;
        std::string onWire; // empty: not checked
    } cases[] = {
        {"accented letter", "C\xF4te d'Ivoire", "C\xC3\xB4te d'Ivoire"},
        {"degree sign", "\xB0", "\xC2\xB0"},
        {"registered sign", "\xAE", "\xC2\xAE"},
        {"euro sign from the 0x80 row", "\x80", "\xE2\x82\xAC"},
        {"control character", "a\x01z", "a\xEE\x80\x81z"},
        {"nul", std::string("a\0z", 3), "a\xEE\x80\x80z"},
        {"carriage return, which a parser would turn into a line feed", "a\r\nb", "a&#13;\nb"},
        {"markup", "<a & b>", "&lt;a &amp; b&gt;"},
        {"surrounding blanks", "  \t x \n", "  \t x \n"},
        {"every byte", everyByte, ""},
    };
    for (const auto& c : cases) {
        // Starts with a text that is in none of the cases, so a read that does nothing can't pass.
        std::string back = "unchanged";
        const std::string wire = sendOne(Text, c.value, back);
        if (!c.onWire.empty()) {
            EXPECT_EQ(wire, c.onWire) << c.why;
        }
        EXPECT_EQ(back, c.value) << c.why;
    }
}

TEST(SoapMessage, NumbersHaveTheirTextForms)
{
    // Raw prices count ten-thousandths and are written with four decimals throughout: -100 gives
    // "-0.0100", keeping its sign although the whole part is zero. INT64_MIN is a case of its own,
    // since its positive counterpart doesn't fit into an int64_t.
    const struct {
        int64_t raw;
        const char* text;
    } prices[] = {
        {123456, "12.3456"},
        {-100, "-0.0100"},
        {0, "0.0000"},
        {INT64_MIN, "-922337203685477.5808"},
        {INT64_MAX, "922337203685477.5807"},
    };
    for (const auto& c : prices) {
        Currency back;
        EXPECT_EQ(sendOne(Price, Currency::fromRaw(c.raw), back), c.text);
        EXPECT_EQ(back.raw, c.raw) << c.text;
    }

    // The text is short but exact: 0.1 is written as "0.1", and the smallest double, 5e-324, still
    // reads back as itself. Infinities use the XML Schema spellings INF and -INF.
    const struct {
        double value;
        const char* text;
    } doubles[] = {
        {0.1, "0.1"},
        {-1e300, "-1e+300"},
        {5e-324, "5e-324"},
        {-0.0, "-0"},
        {HUGE_VAL, "INF"},
        {-HUGE_VAL, "-INF"},
    };
    for (const auto& c : doubles) {
        double back = 1;
        EXPECT_EQ(sendOne(Ratio, c.value, back), c.text);
        EXPECT_EQ(back, c.value) << c.text;
        // The sign is checked apart from the value because -0.0 == 0.0 holds, so the line above
        // can't notice a lost minus.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
    }
    // Decimals from other writers: further places round half away from zero.
    const struct {
        const char* text;
        int64_t raw;
    } decimals[] = {
        {"12.34565", 123457}, {"-12.34565", -123457}, {"12.34564", 123456}, {"7", 70000}, {"+.5", 5000},
    };
    // Our writer doesn't produce these forms, so the document is built by hand. "12.34565" is
    // 123456.5 ten-thousandths and becomes 123457, its negative becomes -123457, and "+.5" without
    // a whole part is 5000.
    for (const auto& c : decimals) {
        SoapMessage m;
        m.load(raw(call(std::string("<Price>") + c.text + "</Price>")));
        Currency back;
        m.readValue(Price, &back);
        EXPECT_EQ(back.raw, c.raw) << c.text;
    }

    // NaN is unequal to itself, so it can't stand in the table above, which compares with ==.
    double nan = 0;
    EXPECT_EQ(sendOne(Ratio, std::nan(""), nan), "NaN");
    EXPECT_TRUE(std::isnan(nan));

    int32_t colour = tcRed;
    EXPECT_EQ(sendOne(Colour, int32_t(tcGreen), colour), "Green"); // the external name
    EXPECT_EQ(colour, tcGreen);
}

TEST(SoapMessage, DateTimeTextAndDayCounts)
{
    // Day 0 is 1899-12-30 and the fraction is the time of day. For a negative count the whole part
    // goes back and the fraction still goes forward: -1.25 is one day back, 1899-12-29, and a
    // quarter day on, 06:00.
    const struct {
        double days;
        const char* text;
    } both[] = {
        {0, "1899-12-30T00:00:00.000"},
        {1.5, "1899-12-31T12:00:00.000"},
        {-1.25, "1899-12-29T06:00:00.000"}, // the time of day stays positive
        {-693593, "0001-01-01T00:00:00.000"},
        {60, "1900-02-28T00:00:00.000"},
        {61, "1900-03-01T00:00:00.000"},    // 1900 was no leap year
        {45351, "2024-02-29T00:00:00.000"}, // 2024 was
        {45000.75, "2023-03-15T18:00:00.000"},
        {36526 + 1234.0 / 86400000, "2000-01-01T00:00:01.234"},
        {2958465 + 86399999.0 / 86400000, "9999-12-31T23:59:59.999"},
    };
    for (const auto& c : both) {
        EXPECT_EQ(remoting::formatXmlDateTime(c.days), c.text);
        EXPECT_EQ(remoting::parseXmlDateTime(c.text), c.days) << c.text;
    }
    // Less than half a millisecond before midnight rounds into the next day.
    EXPECT_EQ(remoting::formatXmlDateTime(1 - 0.4 / 86400000), "1899-12-31T00:00:00.000");

    // Forms that are accepted but not written. A zone is read and dropped, not applied:
    // 12:00:00.5+01:00 stays at half past a second after noon. 24:00:00 is midnight of the next
    // day. A text that is refused gives nullopt, not an exception.
    const struct {
        const char* text;
        std::optional<double> days;
    } readOnly[] = {
        {"2000-01-01", 36526},
        {" 2000-01-01T12:00:00Z ", 36526.5},
        {"2000-01-01T12:00:00.5+01:00", 36526.5 + 500.0 / 86400000},
        {"2000-01-01T24:00:00", 36527},
        {"2023-02-29T00:00:00", std::nullopt},
        {"2000-13-01T00:00:00", std::nullopt},
        {"2000-01-01T23:60:00", std::nullopt},
        {"2000-01-01T00:00:00.", std::nullopt},
        {"2000-1-01T00:00:00", std::nullopt},
        {"2000-01-01T00:00:00 trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : readOnly)
        EXPECT_EQ(remoting::parseXmlDateTime(c.text), c.days) << c.text;

    EXPECT_THROW(remoting::formatXmlDateTime(std::nan("")), remoting::RemoteError);
}

// The calendar holds the years -32767 to 32767: the first and last days
// travel both ways, a day or a year beyond them is refused instead of
// coming out as a date of another year.
TEST(SoapMessage, DatesEndWithTheCalendarsYears)
{
    const double firstDay = -12661859, lastDay = 11274306;
    // The days around the year 0 join without a gap: 0001-01-01 is -693593, the day before it is
    // -693594, and 0000-01-01 lies another 365 days back, which makes that year 366 days long.
    const struct {
        double days;
        const char* text;
    } edges[] = {
        {firstDay, "-32767-01-01T00:00:00.000"},
        {lastDay + 86399999.0 / 86400000, "32767-12-31T23:59:59.999"},
        {-693594, "0000-12-31T00:00:00.000"},
        {-693959, "0000-01-01T00:00:00.000"}, // the year 0 is a leap year
        {-693960, "-0001-12-31T00:00:00.000"},
    };
    for (const auto& c : edges) {
        EXPECT_EQ(remoting::formatXmlDateTime(c.days), c.text);
        EXPECT_EQ(remoting::parseXmlDateTime(c.text), c.days) << c.text;
    }

    // The third value still lies within the last day, but less than half a millisecond before its
    // end, so rounding would carry it into the year 32768. The largest values are far beyond the
    // calendar, and -1e300 is beyond an int64_t too.
    for (const double days : {firstDay - 1, lastDay + 1, lastDay + 1 - 0.4 / 86400000, 1e8, -1e8, 1e9, -1e300})
        EXPECT_THROW(remoting::formatXmlDateTime(days), remoting::RemoteError) << days;
    // Formatting throws, parsing answers nullopt. Some of these years would look valid if cut to
    // 16 bits: 65536 would turn into the year 0.
    for (const char* text : {"32768-01-01T00:00:00", "-32768-12-31T00:00:00", "65536-01-01", "98304-01-01",
                             "999999999-01-01", "-999999999-01-01"})
        EXPECT_EQ(remoting::parseXmlDateTime(text), std::nullopt) << text;
}

TEST(SoapMessage, ReadsWhatOtherWritersSend)
{
    // Another prefix, blanks around values, booleans and enums in other
    // spellings, nil and missing values.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
        "    xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "  <soap:Body>\n"
        "    <m:EchoResponse xmlns:m=\"urn:tfLib-tfService\">\n"
        "      <Result> 42 </Result>\n"
        "      <Colour>tcblue</Colour>\n"
        "      <Flag>1</Flag>\n"
        "      <count>7</count>\n"
        "      <Ratio i:nil=\"true\"/>\n"
        "      <Record i:nil=\"true\"/>\n"
        "      <Numbers><int>3</int><long>4</long></Numbers>\n"
        "    </m:EchoResponse>\n"
        "  </soap:Body>\n"
        "</soap:Envelope>\n";
    SoapMessage m;
    m.load(raw(xml));
    EXPECT_EQ(m.kind(), MessageKind::Response);
    EXPECT_EQ(m.operation(), "Echo");
    // There is no header in this document, and a missing client id reads as the null GUID.
    EXPECT_EQ(m.clientId(), remoting::NullGuid);
    int32_t result = 0, colour = 0, count = 0;
    bool flag = false;
    // The next two targets start with marked values: a nil element and a missing one both leave
    // the caller's variable as it was.
    double ratio = 2.5;
    std::string missing = "kept";
    m.readValue(Result, &result);
    m.readValue(Colour, &colour);
    m.readValue(Flag, &flag);
    // The document spells this element "count" while the descriptor says "Count", so names match
    // without regard to letter case.
    m.readValue(Count, &count);
    m.readValue(Ratio, &ratio);
    m.readValue(Text, &missing);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(colour, tcBlue);
    EXPECT_TRUE(flag);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(ratio, 2.5);
    EXPECT_EQ(missing, "kept");
    // For objects there is no target to keep: a nil Record and a Nodes element that isn't there
    // both give nullptr.
    EXPECT_EQ(m.readObject(Record), nullptr);
    EXPECT_EQ(m.readObject(Nodes), nullptr);
    auto numbers = m.readObject(Numbers);
    ASSERT_TRUE(numbers);
    // The items are named "int" and "long", and both are taken, so an item's value counts and not
    // its element name.
    EXPECT_EQ(static_cast<tfIntegerList&>(*numbers).values(), (std::vector<int32_t>{3, 4}));
}

TEST(SoapMessage, ContractFaultIsRaisedAsItsClassWithItsFields)
{
    SoapMessage client, server;
    client.initializeRequest(nullptr, "tfLib", "tfService", "Echo");
    client.finalize();
    // The server has to load the request first, as the fault is written in answer to it, without
    // an initializeResponse call.
    server.load(client.data());
    tfDetailedFault fault("Bad <input>");
    fault.Details()->Add("first");
    // Strings inside a fault's fields go through the same text mapping as ordinary values, so the
    // accented letter and the control character must both come back.
    fault.Details()->Add("C\xF4te\x01");
    server.writeFault(fault);
    server.finalize();
    const std::string xml = text(server);
    // The wire carries the bare message. The words "An exception was raised on the server: " are
    // put in front when the client raises it, as the check on e.what() shows.
    EXPECT_TRUE(contains(xml, "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                              "<faultstring>Bad &lt;input&gt;</faultstring><detail"));
    // The class name stands before the fields, so the reader knows which exception to build before
    // it meets Details. The search ends before the tag's end, leaving room for attributes.
    EXPECT_TRUE(contains(xml, "<ExceptionClass>tfDetailedFault</ExceptionClass><Details"));

    try {
        client.processReply(server.data());
        FAIL() << "no exception";
    } catch (const tfDetailedFault& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Bad <input>");
        ASSERT_EQ(e.Details()->Count(), 2);
        EXPECT_EQ(e.Details()->GetItems(0), "first");
        EXPECT_EQ(e.Details()->GetItems(1), "C\xF4te\x01");
    }
}

TEST(SoapMessage, OtherFaultsKeepTheirClassName)
{
    const struct {
        const char* why;
        std::function<void(SoapMessage&)> writeFault;
        std::string expectClass; // empty: raised as the registered class
    } cases[] = {
        {"registered, no fields", [](SoapMessage& m) { m.writeFault(tfPlainFault("plain")); }, ""},
        {"not a contract exception", [](SoapMessage& m) { m.writeFault(remoting::RemoteError("plain")); },
         "RemoteError"},
    };
    // Each case needs a new pair of messages, because the reply is read by the client that made
    // the request. A registered class arrives as itself; any other arrives as
    // UnregisteredServerError with its name, written without the namespace.
    for (const auto& c : cases) {
        SoapMessage client, server;
        client.initializeRequest(nullptr, "tfLib", "tfService", "Echo");
        client.finalize();
        server.load(client.data());
        c.writeFault(server);
        server.finalize();
        try {
            client.processReply(server.data());
            // ADD_FAILURE and not FAIL, so the remaining case still runs.
            ADD_FAILURE() << c.why << ": no exception";
        } catch (const tfPlainFault& e) {
            // Both handlers compare with expectClass, so an exception that lands in the wrong one
            // fails there: the empty name belongs to the registered class alone.
            EXPECT_EQ(c.expectClass, "") << c.why;
            EXPECT_STREQ(e.what(), "An exception was raised on the server: plain");
        } catch (const remoting::UnregisteredServerError& e) {
            EXPECT_EQ(e.serverClassName(), c.expectClass) << c.why;
            EXPECT_STREQ(e.what(), "An exception was raised on the server: plain");
        }
    }
}

TEST(SoapMessage, HostileOrMalformedDocumentsGiveClearErrors)
{
    // 62 records below the Envelope, Body and call elements make 65 levels, one more than the 64
    // allowed.
    std::string deep;
    for (int i = 0; i < 62; ++i)
        deep += "<Record>";
    for (int i = 0; i < 62; ++i)
        deep += "</Record>";
    // Numeric limits are tried just past their ends: 2147483648 is INT32_MAX plus one, and
    // 922337203685477.5808 is one ten-thousandth above the largest price. In xsi:type only the
    // part after the colon names the class, so "x:nope" is looked up as "nope" though no prefix x
    // is declared.
    const struct {
        const char* why;
        std::string xml;
        const char* message; // the start of the error
    } cases[] = {
        {"not XML", "hello", "Malformed XML at line 1, column 0: syntax error"},
        {"empty", "", "Malformed XML at line 1, column 0: no element found"},
        {"cut short", call("<Count>1</Count>").substr(0, 150), "Malformed XML at line 1"},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
         "<lolz>&lol2;</lolz>",
         "XML document type declarations are not accepted"},
        {"undeclared entity", call("<Text>&lol;</Text>"), "Malformed XML at line 1, column"},
        {"wrong root", "<Envelope/>", "Not a SOAP envelope: the document element is \"Envelope\""},
        {"no Body",
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Header/>"
         "</SOAP-ENV:Envelope>",
         "SOAP envelope has no Body"},
        {"empty Body", envelope(""), "SOAP Body holds no element"},
        {"call outside a namespace", envelope("<Echo/>"), "Unexpected namespace \"\" for \"Echo\""},
        {"bad client id",
         envelope("<NS:Echo xmlns:NS=\"urn:a-b\"/>", "<SOAP-ENV:Header><ClientID>nope</ClientID></SOAP-ENV:Header>"),
         "Invalid GUID \"nope\""},
        {"deep nesting", call(deep), "XML nesting deeper than 64 levels"},
        {"unknown class", call("<Record xsi:type=\"NS:zrFoo\"/>"), "Unknown class \"zrFoo\" found in stream."},
        {"class outside the declared hierarchy", call("<Record xsi:type=\"NS:zrVehicleMake\"/>"),
         "Unexpected class found in stream; class \"zrVehicleMake\" does not descend from \"tfNode\"."},
        {"unknown class deep inside",
         call("<Record><Children><tfNode/><tfNode xsi:type=\"x:nope\"/></Children></Record>"),
         "Unknown class \"nope\" found in stream."},
        {"not a number", call("<Count>12x</Count>"), "Stream read error: invalid value \"12x\" for \"Count\""},
        {"integer too large", call("<Count>2147483648</Count>"),
         "Stream read error: invalid value \"2147483648\" for \"Count\""},
        {"empty integer", call("<Count/>"), "Stream read error: invalid value \"\" for \"Count\""},
        {"unknown enum name", call("<Colour>purple</Colour>"),
         "Stream read error: invalid value \"purple\" for \"Colour\""},
        {"enum ordinal out of range", call("<Colour>3</Colour>"),
         "Stream read error: invalid value \"3\" for \"Colour\""},
        {"no such day", call("<When>2023-02-29T00:00:00</When>"),
         "Stream read error: invalid value \"2023-02-29T00:00:00\" for \"When\""},
        {"bad currency", call("<Price>1.2.3</Price>"), "Stream read error: invalid value \"1.2.3\" for \"Price\""},
        {"currency too large", call("<Price>922337203685477.5808</Price>"),
         "Stream read error: invalid value \"922337203685477.5808\" for \"Price\""},
        {"bad base64", call("<Block>QQ=A</Block>"), "Stream read error: invalid value \"QQ=A\" for \"Block\""},
        {"long bad value is cut", call("<Count>" + std::string(100, '9') + "</Count>"),
         "Stream read error: invalid value \"9999999999999999999999999999999999999999999999999999999999999999...\""},
    };
    for (const auto& c : cases) {
        // A document that is accepted leaves this text in place, which matches none of the
        // expected messages.
        std::string error = "no exception";
        try {
            SoapMessage m;
            m.load(raw(c.xml));
            int32_t number = 0;
            double when = 0;
            Currency price;
            // All cases share this list of reads. An element that is absent does nothing, so only
            // the case's own bad value can throw; malformed documents never get past load.
            m.readObject(Record);
            m.readValue(Count, &number);
            // The enum shares the integer's variable, as enum values are read into an int32_t as
            // well.
            m.readValue(Colour, &number);
            m.readValue(When, &when);
            m.readValue(Price, &price);
            m.readBinary(Block);
        } catch (const remoting::RemoteError& e) {
            error = e.what();
        }
        // Only the start is compared, so a case can leave out details such as the column of a
        // parse error.
        EXPECT_EQ(error.substr(0, std::strlen(c.message)), c.message) << c.why << ": " << error;
    }
}

TEST(SoapMessage, SizeDepthAndElementCountAreBounded)
{
    {
        // Envelope, Body and the call take three of the 64 levels.
        std::string deepest;
        // 61 records and the three outer elements reach exactly 64 levels, the last depth that is
        // still accepted.
        for (int i = 0; i < 61; ++i)
            deepest += "<Record>";
        for (int i = 0; i < 61; ++i)
            deepest += "</Record>";
        SoapMessage m;
        EXPECT_NO_THROW(m.load(raw(call(deepest))));
    }
    {
        SoapMessage m;
        // The limit has to be set before load, which compares it with the size of the whole
        // document in bytes.
        m.setMaxMessageSize(100);
        const std::string xml = call("<Count>1</Count>");
        try {
            m.load(raw(xml));
            FAIL() << "no exception";
        } catch (const remoting::RemoteError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Message of " + std::to_string(xml.size()) + " bytes exceeds the limit of 100 bytes");
        }
    }
    {
        // A million empty elements: refused for what reading them would
        // hold long before the absolute count, so parsing holds little
        // more than the text; a few of them, for their density.
        for (const size_t count : {size_t(1000000), size_t(1000)}) {
            // Two limits are at work. A thousand elements make about 4,250 bytes, and one element
            // per 8 bytes plus 256 allows fewer than 800 of them. With a million, the memory
            // budget of one and a half times the size plus 2 MiB runs out first.
            std::string many;
            many.reserve(4 * count);
            for (size_t i = 0; i < count; ++i)
                many += "<a/>";
            const std::string xml = call(many);
            SoapMessage m;
            try {
                m.load(raw(xml));
                FAIL() << "no exception";
            } catch (const remoting::RemoteError& e) {
                EXPECT_EQ(std::string(e.what()),
                          count > 1000 ? "XML document takes more than " +
                                             std::to_string(xml.size() + xml.size() / 2 + (2 << 20)) +
                                             " bytes of memory to read"
                                       : "XML document has more than " + std::to_string(xml.size() / 8 + 256) +
                                             " elements");
            }
        }
    }
    {
        // The same count of elements that carry a value each is a message.
        std::string array;
        // At 14 bytes an item, the text allows more than 175,000 elements, so 100,000 stay well
        // within the density limit.
        for (size_t i = 0; i < 100000; ++i)
            array += "<item>1</item>";
        SoapMessage m;
        EXPECT_NO_THROW(m.load(raw(call("<Numbers>" + array + "</Numbers>"))));
    }
    {
        // A list the binary message carries within the size limit is no
        // message of too many elements here.
        std::string array;
        // The default size limit must leave room for this document of nearly 17 million bytes,
        // since setMaxMessageSize isn't called.
        array.reserve(size_t(15) * 1200000);
        for (size_t i = 0; i < 1200000; ++i)
            array += "<item>1</item>";
        SoapMessage m;
        EXPECT_NO_THROW(m.load(raw(call("<Numbers>" + array + "</Numbers>"))));
    }
}

TEST(SoapMessage, ReadingHoldsLittleMoreThanTheDocumentWhateverItsShape)
{
    // Shapes whose parts cost expat or the document far more than the bytes
    // they take: each is refused for what reading it would hold, within a
    // budget of one and a half times its size plus 2 MiB.
    const auto repeat = [](size_t count, const std::function<std::string(size_t)>& piece) {
        // The piece gets its index so that it can build a new name each time, which keeps the
        // parser from sharing one stored name among all of them.
        std::string out;
        for (size_t i = 0; i < count; ++i)
            out += piece(i);
        return out;
    };
    // 60 levels and the three outer ones make 63, so the depth limit doesn't refuse the chains
    // before the memory budget can.
    std::string chain;
    for (int i = 0; i < 60; ++i)
        chain += "<d>";
    for (int i = 0; i < 60; ++i)
        chain += "</d>";
    const struct {
        const char* why;
        std::string xml;
    } cases[] = {
        {"empty attributes of distinct names",
         call("<a" + repeat(300000, [](size_t i) { return " a" + std::to_string(i) + "=\"\""; }) + "/>")},
        {"namespace declarations",
         call("<a" + repeat(300000, [](size_t i) { return " xmlns:p" + std::to_string(i) + "=\"u\""; }) + "/>")},
        {"elements of distinct names", call(repeat(300000, [](size_t i) { return "<e" + std::to_string(i) + "/>"; }))},
        {"deep chains of empty elements", call(repeat(10000, [&](size_t) { return chain; }))},
        {"a long attribute value", call("<a v=\"" + std::string(size_t(4) << 20, 'v') + "\"/>")},
    };
    for (const auto& c : cases) {
        std::string error = "no exception";
        try {
            SoapMessage m;
            // Nothing is read from the message: the refusal has to come out of load itself, while
            // the document is being parsed.
            m.load(raw(c.xml));
        } catch (const remoting::RemoteError& e) {
            error = e.what();
        }
        // The budget grows with each document. The attribute of 4 MiB, for example, gets about 8
        // MiB, and holding it still takes more than that.
        const size_t limit = c.xml.size() + c.xml.size() / 2 + (size_t(2) << 20);
        EXPECT_EQ(error, "XML document takes more than " + std::to_string(limit) + " bytes of memory to read")
            << c.why;
    }
}

TEST(SoapMessage, BlanksBesideElementsAreLayoutWhileTextIsKept)
{
    // A value's text is kept as it is, text around elements inside it too;
    // the blanks that lay out a record or a list are not, so an indented
    // list of many items costs no more than its items.
    const struct {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<Text>  padded  </Text>", "  padded  "},
        {"<Text>ab<x/>cd<y/>ef</Text>", "abcdef"},
        {"<Text>\n  <x/>\n  <y/>\n</Text>", ""},
        {"<Text> <x/>tail</Text>", "tail"},
        {"<Text>a&amp;b<x/>&#65;</Text>", "a&bA"},
    };
    for (const auto& c : cases) {
        SoapMessage m;
        m.load(raw(call(c.xml)));
        // In the case of blanks alone the result is an empty string, and this start value shows
        // that it was really written.
        std::string text = "unread";
        m.readValue(Text, &text);
        EXPECT_EQ(text, c.text) << c.xml;
    }

    std::string items = "<Numbers>\n";
    // Each number goes on a line of its own, indented by eight blanks. If those blanks were kept
    // as text, each item would cost a second piece of text beside its value.
    for (int i = 0; i < 200000; ++i)
        items += "        <Integer>" + std::to_string(i) + "</Integer>\n";
    items += "    </Numbers>\n";
    SoapMessage m;
    m.load(raw(call(items)));
    auto numbers = m.readObject(Numbers);
    ASSERT_TRUE(numbers);
    const auto& values = static_cast<tfIntegerList&>(*numbers).values();
    // The count must be right before front and back are looked at; together the three show that no
    // item was lost or added at either end.
    ASSERT_EQ(values.size(), 200000u);
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 199999);
}
