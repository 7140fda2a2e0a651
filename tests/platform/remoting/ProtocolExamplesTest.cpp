// The worked examples of docs/protocol.md, built with the real writers and
// compared with the bytes the document shows: a second client written from
// the document meets what this code sends.
#include "Bytes.h"
#include "FakeServer.h"
#include "ProtocolDocument.h"

#include "contracts.h"
#include "zrCommon_Intf.h"
#include "zrProducts_Intf.h"
#include "zrVehicles_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BinarySerializer.h"
#include "remoting/Channel.h"
#include "remoting/Charset.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <gtest/gtest.h>

namespace pdoc = protocol_document;

namespace {

using ExampleBytes = std::vector<uint8_t>;

const std::string ExampleSession = "{11111111-2222-3333-4444-555555555555}";
constexpr int64_t ExampleStamp = 1700000000000;

ExampleBytes exampleBytes(std::string_view s)
{
    return {s.begin(), s.end()};
}

std::string exampleText(std::span<const uint8_t> b)
{
    return {b.begin(), b.end()};
}

// The request of the examples, as the proxy writes it into `message`.
template <class M>
ExampleBytes sizeTypesRequest(M& message)
{
    FakeServer server;
    remoting::InProcessChannel channel([&](std::span<const uint8_t> r) { return server(r); });
    message.setClientId(ExampleSession);
    std::unique_ptr<zrSizeTypeArray> sizeTypes;
    CozrProductServices::Create(message, channel)->GetSizeTypes(ExampleSession, sizeTypes);
    return server.requests.at(0);
}

} // namespace

TEST(ProtocolExamples, ValuesAreWrittenAsShown)
{
    zrVehicleMake make;
    make.setMakeID(7);
    make.setMake("abc");
    make.setHasVehicles(true);
    EXPECT_EQ(hex(remoting::encodeBinary(make)), hex(pdoc::bytesAfter("Example: `zrVehicleMake` with MakeID 7")));

    zrIntegerArray numbers;
    numbers.Add(5);
    numbers.Add(-1);
    EXPECT_EQ(hex(remoting::encodeBinary(numbers)), hex(pdoc::inlineBytesAfter("A `zrIntegerArray` holding 5 and -1")));

    remoting::ByteBuffer price;
    remoting::BinaryWriter(price).writeCurrency("Price", remoting::Currency::fromDouble(12.3456), -1);
    EXPECT_EQ(hex(price), hex(pdoc::inlineBytesAfter("(12.3456 is")));

    EXPECT_EQ(hex(exampleBytes(remoting::utf8ToCp1252("Côte d'Ivoire"))),
              hex(pdoc::inlineBytesAfter("\"Côte d'Ivoire\" travels as")));
}

TEST(ProtocolExamples, ARequestAndItsFaultAreWrittenAsShown)
{
    remoting::BinaryMessage message;
    const ExampleBytes request = sizeTypesRequest(message);
    EXPECT_EQ(hex(request), hex(pdoc::bytesAfter("### Example: a complete request")));

    // The fault as this server writes it: the request's names and client
    // identifier, then the class and the message.
    remoting::BinaryMessage fault;
    fault.setClientId(ExampleSession);
    fault.initializeResponse("zrProducts", "zrProductServices", "GetSizeTypes");
    fault.writeFault(remoting::SessionNotFoundError("Session is invalid or has expired"));
    fault.finalize();
    const ExampleBytes shown = pdoc::bytesAfter("### Example: a fault");
    EXPECT_EQ(hex(fault.data()), hex(shown));

    // And a client reads it as the document says.
    remoting::BinaryMessage client;
    client.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
    try {
        client.processReply(shown);
        ADD_FAILURE() << "the fault was not raised";
    } catch (const remoting::SessionNotFoundError& e) {
        EXPECT_STREQ(e.what(), "An exception was raised on the server: Session is invalid or has expired");
    }
}

TEST(ProtocolExamples, TheSoapRequestAndFaultAreWrittenAsShown)
{
    remoting::SoapMessage message;
    message.setSendUntyped(true); // as the editor sends
    const ExampleBytes request = sizeTypesRequest(message);
    EXPECT_EQ(exampleText(request), pdoc::joinedAfter("Example: the request above as a SOAP message"));
    remoting::SoapMessage action;
    action.initializeRequest(nullptr, "zrProducts", "zrProductServices", "GetSizeTypes");
    EXPECT_EQ(action.httpHeaderValue(), pdoc::inlineAfter("blanks between elements), with the SOAPAction"));

    remoting::SoapMessage fault; // typed, as this server answers
    fault.setClientId(ExampleSession);
    fault.initializeResponse("zrProducts", "zrProductServices", "GetSizeTypes");
    fault.writeFault(remoting::SessionNotFoundError("Session is invalid or has expired"));
    fault.finalize();
    EXPECT_EQ(exampleText(fault.data()), pdoc::joinedAfter("Example: this server's fault for it"));
}

// A sealed example cannot be remade byte for byte, its nonce being random;
// but GCM is deterministic once the nonce is fixed, so an example that our
// envelope opens to the message, whose header is what our envelope writes
// with the same clock and whose length is that of our sealing, is the very
// sealing our envelope makes with the example's nonce.
TEST(ProtocolExamples, EnvelopesAreSealedAsShown)
{
    remoting::AesEnvelope envelope("test password one");
    envelope.setClock([] { return ExampleStamp; });
    constexpr size_t Header = 4 + 1 + 1 + 3 + 8; // up to the nonce

    const ExampleBytes shown = pdoc::bytesAfter("Example: the message \"known message\"");
    const ExampleBytes sealed = envelope.seal(exampleBytes("known message"));
    ASSERT_EQ(shown.size(), sealed.size());
    EXPECT_EQ(hex(std::span(shown).first(Header)), hex(std::span(sealed).first(Header)));
    EXPECT_EQ(exampleText(envelope.open(shown)), "known message");

    const ExampleBytes stream = pdoc::bytesAfter("Example: the message \"known stream\"");
    const auto sealer = envelope.sealStream();
    ExampleBytes made;
    sealer->segment(exampleBytes("known "), false, made);
    sealer->segment(exampleBytes("stream"), false, made);
    sealer->segment({}, true, made);
    ASSERT_EQ(stream.size(), made.size());
    EXPECT_EQ(hex(std::span(stream).first(Header)), hex(std::span(made).first(Header)));
    // The length words: 6, 6 and the empty last one.
    constexpr size_t Segments = Header + 12;
    EXPECT_EQ(hex(std::span(stream).subspan(Segments, 4)), "06 00 00 00");
    EXPECT_EQ(hex(std::span(stream).subspan(Segments + 26, 4)), "06 00 00 00");
    EXPECT_EQ(hex(std::span(stream).subspan(Segments + 52, 4)), "00 00 00 80");
    std::vector<std::string> pieces;
    const auto opener = envelope.openStream();
    opener->feed(stream, [&](std::span<const uint8_t> plain) { pieces.push_back(exampleText(plain)); });
    opener->finish();
    EXPECT_EQ(pieces, (std::vector<std::string>{"known ", "stream", ""}));
}
