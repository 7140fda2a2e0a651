// What decoding a message's values may take: every kind of value a reader
// makes counts, in both formats, compressed or not, and a message past its
// limit is refused with the limit named; without a limit (the editor's
// replies) the same values decode.
#include "tfFixture_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using remoting::Direction;
using remoting::Kind;
using remoting::ParamInfo;

namespace {

const ParamInfo Text{"Text", Direction::In, Kind::String, "string", nullptr, nullptr};
const ParamInfo Block{"Block", Direction::In, Kind::Binary, "Binary", nullptr, nullptr};
const ParamInfo All{"All", Direction::In, Kind::Struct, "tfAll", &tfAll::classInfo_, nullptr};
const ParamInfo Nodes{"Nodes", Direction::In, Kind::Array, "tfNodeArray", &tfNodeArray::classInfo_, nullptr};
const ParamInfo Makes{"Makes", Direction::In, Kind::Array, "zrVehicleMakeArray", &zrVehicleMakeArray::classInfo_,
                      nullptr};
const ParamInfo Numbers{"Numbers", Direction::In, Kind::Array, "tfIntegerList", &tfIntegerList::classInfo_, nullptr};
const ParamInfo Names{"Names", Direction::In, Kind::Array, "tfStringList", &tfStringList::classInfo_, nullptr};

// What a value in each case takes once decoded, at least. A text or a
// binary takes no more than its bytes in a binary message, which count for
// them from the start.
constexpr size_t Weight = 200 * 1000;
constexpr size_t Ceiling = 100 * 1000;

struct Case {
    const char* why;
    const ParamInfo& param;
    std::function<void(remoting::Message&)> write;
    std::function<void(remoting::Message&)> read;
};

void readObject(remoting::Message& m, const ParamInfo& p) { m.readObject(p); }

std::vector<Case> cases()
{
    return {
        // Records holding nothing nested, so that only they count: fewer
        // bytes than the ceiling, more once made.
        {"records of an array", Makes,
         [](remoting::Message& m) {
             zrVehicleMakeArray makes;
             for (size_t i = 0; i < 3000; ++i)
                 makes.AddNew();
             m.writeObject(Makes, &makes);
         },
         [](remoting::Message& m) { readObject(m, Makes); }},
        {"slots of absent records", Nodes,
         [](remoting::Message& m) {
             tfNodeArray nodes;
             for (size_t i = 0; i < Weight / 8; ++i)
                 nodes.Add(nullptr);
             m.writeObject(Nodes, &nodes);
         },
         [](remoting::Message& m) { readObject(m, Nodes); }},
        {"integers of a list", Numbers,
         [](remoting::Message& m) {
             tfIntegerList numbers;
             numbers.Resize(int(Weight / 4));
             m.writeObject(Numbers, &numbers);
         },
         [](remoting::Message& m) { readObject(m, Numbers); }},
        {"texts of a list", Names,
         [](remoting::Message& m) {
             tfStringList names;
             for (size_t i = 0; i < Weight / 100; ++i)
                 names.Add(std::string(100, 'n'));
             m.writeObject(Names, &names);
         },
         [](remoting::Message& m) { readObject(m, Names); }},
        {"texts of records", Nodes,
         [](remoting::Message& m) {
             tfNodeArray nodes;
             for (size_t i = 0; i < Weight / 500; ++i)
                 nodes.AddNew()->setName(std::string(500, 'n'));
             m.writeObject(Nodes, &nodes);
         },
         [](remoting::Message& m) { readObject(m, Nodes); }},
        {"a text parameter", Text,
         [](remoting::Message& m) {
             const std::string text(Weight, 't');
             m.writeValue(Text, &text);
         },
         [](remoting::Message& m) {
             std::string text;
             m.readValue(Text, &text);
         }},
        {"a binary parameter", Block,
         [](remoting::Message& m) {
             remoting::BinaryStream block(std::vector<uint8_t>(Weight, 'b'));
             m.writeBinary(Block, &block);
         },
         [](remoting::Message& m) { m.readBinary(Block); }},
        {"a binary field", All,
         [](remoting::Message& m) {
             tfAll all;
             all.ABlock()->setBytes(std::vector<uint8_t>(Weight, 'b'));
             m.writeObject(All, &all);
         },
         [](remoting::Message& m) { readObject(m, All); }},
    };
}

using Make = std::function<std::unique_ptr<remoting::Message>()>;

std::unique_ptr<remoting::Message> binary()
{
    return std::make_unique<remoting::BinaryMessage>();
}

std::unique_ptr<remoting::Message> soap()
{
    return std::make_unique<remoting::SoapMessage>();
}

struct Format {
    const char* name;
    Make make;
    bool compressed;
};

const Format Formats[] = {
    {"binary", binary, false},
    {"binary compressed", binary, true},
    {"SOAP", soap, false},
};

std::vector<uint8_t> encoded(const Format& format, const Case& c)
{
    auto out = format.make();
    if (auto* b = dynamic_cast<remoting::BinaryMessage*>(out.get()))
        b->setCompression(format.compressed);
    out->initializeRequest(nullptr, "tfLib", "tfService", "Echo");
    c.write(*out);
    out->finalize();
    return out->data();
}

} // namespace

TEST(DecodeMemory, EveryKindOfValueCountsAgainstTheLimit)
{
    for (const Format& format : Formats) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.why);
            const std::vector<uint8_t> bytes = encoded(format, c);

            auto limited = format.make();
            limited->setDecodeLimit(Ceiling);
            std::string error;
            try {
                limited->load(bytes);
                c.read(*limited);
            } catch (const remoting::RemoteError& e) {
                error = e.what();
            }
            EXPECT_EQ(error, "Message takes more than 100000 bytes of memory to decode");

            // Without a limit, as the editor reads replies, the same value
            // decodes, and what it took is counted all the same.
            auto free = format.make();
            free->load(bytes);
            EXPECT_NO_THROW(c.read(*free));
            EXPECT_GE(free->readingHeld(), Weight);
        }
    }
}

TEST(DecodeMemory, ALimitIsTheFormatsShareOfTheContentWithinTheCeiling)
{
    // Seventeen bytes of XML are a record of dozens; eight bytes of slots
    // are a byte of an absent binary record, the densest there is.
    std::string records;
    for (int i = 0; i < 20000; ++i)
        records += "<a><?x yyyy?></a>";
    const std::string xml =
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><NS:Echo xmlns:NS=\"urn:tfLib-tfService\"><All><ANode><Children>" +
        records + "</Children></ANode></All></NS:Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const struct {
        const char* why;
        Make make;
        std::vector<uint8_t> bytes;
        const ParamInfo& param;
        size_t limit; // the limit the share sets; 0: the share allows it all
    } rows[] = {
        {"SOAP records of 17 bytes", soap, {xml.begin(), xml.end()}, All,
         remoting::SoapMessage::decodeShare(xml.size()) + remoting::Message::DecodeAllowance},
        {"absent binary records", binary, encoded(Formats[1], cases()[1]), Nodes, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        auto m = row.make();
        m->setDecodeLimit(size_t(1) << 30);
        m->load(row.bytes);
        std::string error;
        try {
            m->readObject(row.param);
        } catch (const remoting::RemoteError& e) {
            error = e.what();
        }
        if (row.limit)
            EXPECT_EQ(error, "Message takes more than " + std::to_string(row.limit) + " bytes of memory to decode");
        else
            EXPECT_EQ(error, "");
    }
}
