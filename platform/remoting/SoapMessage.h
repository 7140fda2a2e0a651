#pragma once

#include "Message.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace remoting {

class SoapWriter;
class SoapReader;
struct SoapDocument;

// The XML message: a SOAP 1.1 envelope whose body holds one element per
// call, named by the operation (or operation + "Response", or the event),
// with one child element per value. See docs/protocol.md.
class SoapMessage : public Message {
public:
    // Limits on what decode accepts, whatever the size allows. A document
    // may hold no more than one element per eight bytes, so that a list
    // that fits the size limit as a binary message fits here too; and
    // reading it, expat included, may hold no more than one and a half
    // times its size plus 2 MiB, whatever its shape.
    static constexpr int MaxDepth = 64;

    SoapMessage();
    ~SoapMessage() override;

    // Untyped: only a record whose class differs from the declared one says
    // its type. Typed (the default): every value carries xsi:type.
    void setSendUntyped(bool on) { sendUntyped_ = on; }
    bool sendUntyped() const { return sendUntyped_; }

    // The share of decoding's memory a document of `bytes` gives its values
    // (see Message::setDecodeLimit): one and a quarter times its size. XML
    // spends many bytes on each value (the editor's products take about
    // 0.9 times their XML), and the parsed document is held beside them,
    // so that a request costs at most about four times its size.
    static size_t decodeShare(size_t bytes) { return bytes + bytes / 4; }

    std::string contentType() const override { return "text/xml; charset=utf-8"; }
    size_t readingHeld() const override;
    // The SOAPAction header value, quoted.
    std::string httpHeaderValue() const override;

protected:
    void beginBody() override;
    Serializer& writer() override;
    Serializer& reader() override;
    void writeFaultBody(const Exception& error) override;
    std::vector<uint8_t> encode() override;
    void decode(std::span<const uint8_t> bytes) override;
    void resetBody() override;

private:
    std::string namespaceUri() const;

    std::string body_;
    std::unique_ptr<SoapWriter> writer_;
    std::unique_ptr<SoapDocument> document_;
    std::unique_ptr<SoapReader> reader_;
    // What parsing the document took in last held at its end.
    size_t parseHeld_ = 0;
    bool sendUntyped_ = false;
};

// Day counts since 1899-12-30 (time of day as the fraction) to
// "YYYY-MM-DDThh:mm:ss.zzz" and back, to the millisecond. A negative count
// keeps its time of day as a positive fraction (-1.25 is 1899-12-29 06:00).
// Dates run from the year -32767 to 32767, the years of <chrono>'s
// calendar: formatting raises RemoteError for a value outside them (or not
// finite), parsing answers nothing for such a year, for malformed text, and
// ignores a time zone suffix.
std::string formatXmlDateTime(double value);
std::optional<double> parseXmlDateTime(std::string_view text);

} // namespace remoting
