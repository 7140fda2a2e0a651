/*
 * Takes a message through its life. An initialize function sets the kind and names and begins a
 * fresh body, the write functions fill it, and finalize encodes it and seals the bytes into out_.
 * In the other direction load opens the envelope and decodes, and checkReply compares the result
 * with the names that the request recorded. A reply may also arrive as a stream, which is opened
 * piece by piece into an unpacker that the message then adopts. freeStream drops the content and
 * lets the message carry another request.
 */
#include "Message.h"

#include "Array.h"
#include "ContractException.h"
#include "Errors.h"
#include "Registry.h"
#include "Structure.h"

#include "secrets/Secrets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace remoting {

Message::Message() : clientId_(NullGuid) {}

Message::~Message() = default;

void Message::setAttributes(const Channel* channel, const std::vector<std::string>& names,
                            const std::vector<std::string>& values)
{
    // Adds to what the channel already has. A name with no value at its index gets an empty
    // string: names {a, b} with values {x} set a to x and b to "".
    auto& map = attributes_[channel];
    for (size_t i = 0; i < names.size(); ++i)
        map[names[i]] = i < values.size() ? values[i] : std::string();
}

void Message::unsetAttributes(const Channel* channel)
{
    attributes_.erase(channel);
}

std::string Message::attribute(const Channel* channel, std::string_view name) const
{
    // An unknown channel, an unknown name and an attribute set to empty all give the same empty
    // string.
    auto it = attributes_.find(channel);
    if (it == attributes_.end())
        return {};
    auto a = it->second.find(std::string(name));
    return a == it->second.end() ? std::string() : a->second;
}

bool Message::hasAttributes(const Channel* channel) const
{
    return attributes_.count(channel) != 0;
}

void Message::start(MessageKind kind, std::string_view library, std::string_view interfaceName,
                    std::string_view operation)
{
    kind_ = kind;
    library_ = library;
    interface_ = interfaceName;
    operation_ = operation;
    faultClass_.clear();
    faultMessage_.clear();
    out_.clear();
    // A writer left over from the previous message would otherwise run into the new body at
    // finalize.
    dropDeferred();
    resetBody();
    beginBody();
}

void Message::initializeRequest(const Channel*, std::string_view library, std::string_view interfaceName,
                                std::string_view operation)
{
    // A failure handler that calls out again must not reuse the message of
    // the call it is handling.
    if (inUse_)
        throw RemoteError("The message is already carrying a call");
    // Stays set until freeStream, so a request that failed also needs that call before the message
    // can carry the next one.
    inUse_ = true;
    // Kept apart from library_, interface_ and operation_, so that checkReply can hold the reply's
    // names against them.
    expectLibrary_ = library;
    expectInterface_ = interfaceName;
    expectOperation_ = operation;
    start(MessageKind::Request, library, interfaceName, operation);
}

void Message::initializeEvent(std::string_view library, std::string_view sink, std::string_view event)
{
    start(MessageKind::Event, library, sink, event);
}

void Message::initializeResponse(std::string_view library, std::string_view interfaceName,
                                 std::string_view operation)
{
    start(MessageKind::Response, library, interfaceName, operation);
}

// v must point at the C++ type that p.kind selects, for example int32_t for Integer and double for
// both DateTime and Double.
void Message::writeValue(const ParamInfo& p, const void* v)
{
    Serializer& s = writer();
    switch (p.kind) {
    case Kind::Integer: s.writeInteger(p.name, *static_cast<const int32_t*>(v), -1); break;
    case Kind::Int64: s.writeInt64(p.name, *static_cast<const int64_t*>(v), -1); break;
    case Kind::Boolean: s.writeEnumerated(p.name, BooleanType, *static_cast<const bool*>(v) ? 1 : 0, -1); break;
    case Kind::Enum: {
        int32_t ordinal; // enums have int32_t underneath; copy rather than alias
        std::memcpy(&ordinal, v, sizeof ordinal);
        s.writeEnumerated(p.name, *p.enumType, ordinal, -1);
        break;
    }
    case Kind::String: s.writeAnsiString(p.name, *static_cast<const std::string*>(v), -1); break;
    case Kind::DateTime: s.writeDateTime(p.name, *static_cast<const double*>(v), -1); break;
    case Kind::Double: s.writeDouble(p.name, *static_cast<const double*>(v), -1); break;
    case Kind::Currency: s.writeCurrency(p.name, *static_cast<const Currency*>(v), -1); break;
    case Kind::Binary: writeBinary(p, static_cast<const BinaryStream*>(v)); break;
    case Kind::Struct:
    case Kind::Array: writeObject(p, static_cast<const Structure*>(v)); break;
    }
}

void Message::writeObject(const ParamInfo& p, const Structure* value)
{
    // A null value skips the check and reaches the serializer as null. For an Array parameter the
    // cast below relies on this check.
    if (value && !value->classInfo().derivesFrom(*p.cls))
        throw RemoteError(format("Parameter \"%s\" expects a %s, not a %s", p.name, p.cls->name, value->ClassName()));
    if (p.kind == Kind::Array)
        writer().writeArray(p.name, static_cast<const Array*>(value), *p.cls, -1);
    else
        writer().writeStruct(p.name, value, *p.cls, -1);
}

void Message::writeBinary(const ParamInfo& p, const BinaryStream* value)
{
    writer().writeBinary(p.name, value, -1);
}

void Message::readValue(const ParamInfo& p, void* v)
{
    Serializer& s = reader();
    switch (p.kind) {
    case Kind::Integer: s.readInteger(p.name, *static_cast<int32_t*>(v), -1); break;
    case Kind::Int64: s.readInt64(p.name, *static_cast<int64_t*>(v), -1); break;
    case Kind::Boolean: {
        // The temporary starts from the caller's value, so a reader that leaves it alone leaves
        // the caller's value unchanged. Enums below work the same way.
        int32_t ordinal = *static_cast<bool*>(v) ? 1 : 0;
        s.readEnumerated(p.name, BooleanType, ordinal, -1);
        *static_cast<bool*>(v) = ordinal != 0;
        break;
    }
    case Kind::Enum: {
        int32_t ordinal;
        std::memcpy(&ordinal, v, sizeof ordinal);
        s.readEnumerated(p.name, *p.enumType, ordinal, -1);
        std::memcpy(v, &ordinal, sizeof ordinal);
        break;
    }
    case Kind::String: s.readAnsiString(p.name, *static_cast<std::string*>(v), -1); break;
    case Kind::DateTime: s.readDateTime(p.name, *static_cast<double*>(v), -1); break;
    case Kind::Double: s.readDouble(p.name, *static_cast<double*>(v), -1); break;
    case Kind::Currency: s.readCurrency(p.name, *static_cast<Currency*>(v), -1); break;
    // These kinds yield newly owned objects, which readObject and readBinary return.
    case Kind::Binary:
    case Kind::Struct:
    case Kind::Array: throw RemoteError(format("Parameter \"%s\" is not a plain value", p.name));
    }
}

std::unique_ptr<Structure> Message::readObject(const ParamInfo& p)
{
    auto answer = p.kind == Kind::Array ? reader().readArray(p.name, *p.cls, nullptr, -1)
                                        : reader().readStruct(p.name, *p.cls, nullptr, -1);
    // An answer without content and one that holds a null pointer both come out as null.
    return answer ? std::move(*answer) : nullptr;
}

std::unique_ptr<BinaryStream> Message::readBinary(const ParamInfo& p)
{
    auto answer = reader().readBinary(p.name, nullptr, -1);
    return answer ? std::move(*answer) : nullptr;
}

void Message::writeFault(const Exception& error)
{
    // Replaces whatever the message held. The unfinished body and any deferred writer go, so that
    // no result values end up beside the fault.
    faultClass_ = error.className();
    faultMessage_ = error.message();
    kind_ = MessageKind::Fault;
    out_.clear();
    dropDeferred();
    resetBody();
    writeFaultBody(error);
}

void Message::writeValues(Values write)
{
    dropDeferred();
    // Only a reply sealed as a stream can go out before its values are all written.
    if (kind_ != MessageKind::Request && envelopes_.size() == 1 && envelopes_.front()->streams()) {
        // later_ holds a writer that has still to run. written_ holds one that must not run again
        // but is kept, with all it captured, until dropDeferred.
        switch (deferValues(write)) {
        case Deferral::Deferred:
            later_ = std::move(write);
            return;
        case Deferral::Written:
            written_ = std::move(write);
            return;
        case Deferral::WriteNow:
            break;
        }
    }
    // Requests come here, as do messages with no envelope, several envelopes or one that does not
    // stream.
    write(*this);
}

void Message::writeDeferred()
{
    if (!later_)
        return;
    written_ = std::move(later_);
    // A moved-from std::function has an unspecified state. Without this the test above could pass
    // on a second call and write the values twice.
    later_ = nullptr;
    written_(*this);
}

void Message::dropDeferred()
{
    later_ = nullptr;
    written_ = nullptr;
}

void Message::finalize()
{
    forgetEncoded();
    // Must come before encode, or the deferred values would be missing from the bytes.
    writeDeferred();
    std::vector<uint8_t> bytes = encode();
    // Only a request is ever sent again; a reply's plain bytes are not kept.
    if (!envelopes_.empty() && kind_ == MessageKind::Request)
        encoded_ = bytes;
    // Envelopes apply in the order they were added: with A and then B, B seals what A produced.
    for (const auto& envelope : envelopes_)
        bytes = envelope->seal(bytes);
    out_ = std::move(bytes);
}

// Returns true when the message went out through send, and out_ is then empty. On false the whole
// message is in out_ and the caller has yet to send it.
bool Message::finalizeStreamed(const Piece& send)
{
    forgetEncoded();
    std::unique_ptr<StreamSealer> sealer;
    if (kind_ != MessageKind::Request && envelopes_.size() == 1)
        sealer = envelopes_.front()->sealStream();
    // A false result leads to finalize, which encodes the message from its start, so
    // encodeInPieces must not have sent a piece by then.
    if (sealer && encodeInPieces(*sealer, send)) {
        out_.clear();
        return true;
    }
    finalize();
    return false;
}

void ReplyStream::take(std::span<const uint8_t> bytes)
{
    opener_->feed(bytes, [this](std::span<const uint8_t> plain) { unpacker_->take(plain); });
}

void ReplyStream::finish()
{
    // The opener goes first, so that an error it raises at the end keeps the unpacker from taking
    // a cut stream for a complete one.
    opener_->finish();
    unpacker_->finish();
}

namespace {

// Gathers a streamed message's plain bytes for a format that reads them whole.
class Gatherer : public ReplyStream::Unpacker {
public:
    explicit Gatherer(size_t limit) : limit_(limit) {}
    ~Gatherer() override
    {
        // Covers bytes that were never adopted, such as those of a stream that failed part way.
        secrets::wipe(bytes.data(), bytes.size());
    }
    void take(std::span<const uint8_t> plain) override
    {
        // min keeps the subtraction from wrapping below zero. With a limit of 100 and 90 bytes
        // held, 10 more are taken and 11 are refused.
        if (plain.size() > limit_ - std::min(limit_, bytes.size()))
            throw RemoteError(format("Message of more than %zu bytes exceeds the limit", limit_));
        bytes.insert(bytes.end(), plain.begin(), plain.end());
    }
    void finish() override {}

    std::vector<uint8_t> bytes;

private:
    size_t limit_;
};

} // namespace

std::unique_ptr<ReplyStream::Unpacker> Message::unpacker() const
{
    return std::make_unique<Gatherer>(maxMessageSize_ + 64);
}

void Message::adopt(ReplyStream::Unpacker& unpacked)
{
    // The cast throws std::bad_cast for an unpacker of another type, so this function and
    // unpacker() must change together.
    decodeOwned(std::move(dynamic_cast<Gatherer&>(unpacked).bytes));
}

// Null means that the reply is not streamed; HttpChannel then goes on collecting it as a whole
// body. It asks once per reply, when at least six bytes are there.
std::unique_ptr<ReplyStream> Message::openReplyStream(std::span<const uint8_t> first) const
{
    // The one envelope there is names the marker the stream must carry.
    if (!isSealedStream(first) || envelopes_.size() != 1)
        return nullptr;
    auto opener = envelopes_.front()->openStream();
    if (!opener)
        return nullptr;
    return std::make_unique<ReplyStream>(std::move(opener), unpacker());
}

void Message::processReply(ReplyStream& reply)
{
    const std::string own = clientId_;
    // The end of the stream has to be accepted before any of its content is decoded.
    reply.finish();
    adopt(reply.unpacker());
    checkReply(own);
}

// Unlike processReply, this does not finish the stream, so that values can be read while the rest
// arrives. HttpChannel calls finish once the transfer is complete.
void Message::beginReply(ReplyStream& reply)
{
    const std::string own = clientId_;
    adopt(reply.unpacker());
    checkReply(own);
}

std::vector<uint8_t> Message::sealAgain() const
{
    if (envelopes_.empty())
        return out_;
    // finalize keeps these plain bytes only for a request that has envelopes. Without envelopes
    // out_ is itself the plain message, hence the early return.
    std::vector<uint8_t> bytes = encoded_;
    for (const auto& envelope : envelopes_)
        bytes = envelope->seal(bytes);
    return bytes;
}

void Message::forgetEncoded()
{
    // A request's plain bytes may hold a password.
    secrets::wipe(encoded_.data(), encoded_.size());
    // Comes after the wipe, because it sets the size to 0 and leaves the bytes in memory.
    encoded_.clear();
}

void Message::writeToStream(BinaryStream& stream) const
{
    stream.write(out_.data(), out_.size());
}

void Message::load(std::span<const uint8_t> bytes, const std::function<void()>& opened)
{
    if (isEnveloped(bytes)) {
        const std::string marker = envelopeMarker(bytes);
        Envelope* match = nullptr;
        // The loop runs to its end, so of two envelopes with the same marker the one added last is
        // used.
        for (const auto& e : envelopes_)
            if (e->marker() == marker)
                match = e.get();
        if (!match)
            throw RemoteError(format("Unknown envelope \"%s\"", marker.c_str()));
        std::vector<uint8_t> plain = match->open(bytes);
        // Runs after the envelope has opened and before the content is decoded; a message without
        // an envelope does not trigger it.
        if (opened)
            opened();
        decodeOwned(std::move(plain));
        return;
    }
    // The envelope is what proves the peer knows the password.
    if (!envelopes_.empty())
        throw RemoteError("Message is not enveloped");
    decode(bytes);
}

void Message::processReply(std::span<const uint8_t> bytes)
{
    // The client identifier is ours to set, not the reply's.
    const std::string own = clientId_;
    load(bytes);
    checkReply(own);
}

void Message::checkReply(const std::string& own)
{
    // Restored before anything below can throw, so a fault reply does not change the identifier
    // either.
    clientId_ = own;
    // Faults are raised before the names are compared, so a fault need not repeat the operation it
    // answers.
    if (kind_ == MessageKind::Fault)
        raiseFault();
    if (kind_ != MessageKind::Response || library_ != expectLibrary_ || interface_ != expectInterface_ ||
        operation_ != expectOperation_)
        throw RemoteError(format("The reply does not answer %s.%s", expectInterface_.c_str(),
                                 expectOperation_.c_str()));
}

void Message::raiseFault()
{
    try {
        // The reader is passed along because some faults carry fields of their own. The three
        // types caught below end the read before they go on to the caller; if endRead throws, its
        // error replaces the fault.
        raiseServerFault(faultClass_, faultMessage_, &reader());
    } catch (const ContractException&) {
        endRead(); // its fields were read; nothing may follow them
        throw;
    } catch (const SessionNotFoundError&) {
        endRead();
        throw;
    } catch (const UnknownOperationError&) {
        endRead();
        throw;
    }
}

void Message::freeStream()
{
    forgetEncoded();
    out_.clear();
    // clear alone would keep the buffer of a large message allocated between calls.
    out_.shrink_to_fit();
    dropDeferred();
    resetBody();
    inUse_ = false;
}

void Message::setClientId(std::string_view guid)
{
    // Brings each accepted spelling to one form, with braces and upper-case digits. A malformed
    // text throws before clientId_ changes.
    clientId_ = formatGuid(parseGuid(guid));
}

void Message::addEnvelope(std::shared_ptr<Envelope> envelope)
{
    envelopes_.push_back(std::move(envelope));
}

// ---- GUIDs

std::array<uint8_t, 16> parseGuid(std::string_view text)
{
    // Braces are optional but come as a pair. With only one of them the text has 37 characters and
    // fails the length check below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    std::array<uint8_t, 16> out{};
    auto bad = [&] { throw RemoteError(format("Invalid GUID \"%.*s\"", int(text.size()), text.data())); };
    if (text.size() != 36)
        bad();
    size_t j = 0;
    // i walks the text and j the bytes. Without its 4 hyphens the text has 32 digits, which fill
    // the 16 bytes. Each group has an even length, so a pair never straddles a hyphen.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                bad();
            ++i;
            continue;
        }
        auto nibble = [&](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            bad();
            // Not reached, as bad() throws; it gives the lambda a value to return on this path.
            return 0;
        };
        // The first digit is the high half: "3F" gives 3 << 4 | 15, which is 63.
        out[j++] = uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1]));
        i += 2;
    }
    return out;
}

std::string formatGuid(std::span<const uint8_t, 16> b)
{
    // The text takes 38 characters and a terminating null, 39 in all. Bytes are printed in array
    // order with no swapping, so parseGuid gives the same array back.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

std::string newGuid()
{
    // One device per thread, so concurrent callers need no lock.
    static thread_local std::random_device device;
    std::array<uint8_t, 16> b;
    for (size_t i = 0; i < b.size(); i += 4) {
        const uint32_t r = device();
        std::memcpy(&b[i], &r, 4);
    }
    // The masks keep the random low bits: 0xA7 in byte 6 becomes 0x47, and 0xE5 in byte 8 becomes
    // 0xA5.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80); // variant
    return formatGuid(b);
}

} // namespace remoting
