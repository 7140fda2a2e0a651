#pragma once

#include "BinaryStream.h"
#include "Envelope.h"
#include "Serializer.h"
#include "TypeInfo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remoting {

class Channel;
class Exception;
class Structure;

enum class MessageKind : uint8_t { Request = 1, Response = 2, Fault = 3, Event = 4 };

// A reply sealed as a stream, taken in as its bytes arrive: each segment is
// opened once its tag verifies, and its content unpacked while the rest is
// still on the way.
class ReplyStream {
public:
    // The format's part: takes the plain bytes in order.
    class Unpacker {
    public:
        virtual ~Unpacker() = default;
        virtual void take(std::span<const uint8_t> plain) = 0;
        // After the last byte: refuses a message that is not whole.
        virtual void finish() = 0;
        // Whether enough is in for the message to be read while the rest
        // arrives.
        virtual bool begun() const { return false; }
        // The stream broke off: a reader waiting for more stops.
        virtual void abandon() {}
    };

    ReplyStream(std::unique_ptr<StreamOpener> opener, std::unique_ptr<Unpacker> unpacker)
        : opener_(std::move(opener)), unpacker_(std::move(unpacker))
    {
    }
    void take(std::span<const uint8_t> bytes);
    // After the last byte: refuses a stream or a message that is not whole.
    void finish();
    // The stream failed: what reads it stops waiting.
    void abandon() { unpacker_->abandon(); }
    Unpacker& unpacker() { return *unpacker_; }

private:
    std::unique_ptr<StreamOpener> opener_;
    std::unique_ptr<Unpacker> unpacker_;
};

// One remote-call message: a request being written, a reply being read (on
// the client), or the reverse (on a server). It carries one call at a time.
//
// Client side: setAttributes, initializeRequest, write..., finalize, then the
// channel sends data() and hands the answer to processReply, then read...,
// unsetAttributes, freeStream.
// Server side: load(request), read..., initializeResponse (or writeFault),
// write..., finalize, data().
class Message {
public:
    Message();
    virtual ~Message();
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Attributes a proxy sets around one call, per channel.
    void setAttributes(const Channel* channel, const std::vector<std::string>& names,
                       const std::vector<std::string>& values);
    void unsetAttributes(const Channel* channel);
    std::string attribute(const Channel* channel, std::string_view name) const;
    bool hasAttributes(const Channel* channel) const;

    // Starts a request. Raises RemoteError when the message already carries a
    // call that has not been freed: one call at a time per message.
    void initializeRequest(const Channel* channel, std::string_view library, std::string_view interfaceName,
                           std::string_view operation);
    void initializeEvent(std::string_view library, std::string_view sink, std::string_view event);
    void initializeResponse(std::string_view library, std::string_view interfaceName, std::string_view operation);

    // Values by parameter description. Scalars point at their variable
    // (int32_t, int64_t, bool, std::string, double, Currency; enums as
    // int32_t); objects travel as objects.
    void writeValue(const ParamInfo& param, const void* value);
    void writeObject(const ParamInfo& param, const Structure* value);
    void writeBinary(const ParamInfo& param, const BinaryStream* value);
    void readValue(const ParamInfo& param, void* value);
    std::unique_ptr<Structure> readObject(const ParamInfo& param);
    std::unique_ptr<BinaryStream> readBinary(const ParamInfo& param);
    // After the last value of a request, reply or event: refuses bytes that
    // no value accounts for, as a value's reader does.
    virtual void endRead() {}

    // A fault in place of a response: the exception's class name, its
    // message, and its own fields when it is a contract exception.
    void writeFault(const Exception& error);

    // A reply's values, for a reply finalized by finalizeStreamed: when it
    // would go out as a stream, they are measured now and written by
    // `write` while its first parts are already on their way; otherwise
    // they are written now. What writing raises before anything of the
    // reply is made is raised here.
    using Values = std::function<void(Message&)>;
    void writeValues(Values write);

    // Completes what was written; data() then holds the bytes to send.
    void finalize();
    // The same for a reply that may go out while its last parts are still
    // being made: when it is long and its envelope can be streamed, it is
    // handed to `send` as sealed segments, each as soon as it is ready, and
    // the answer is true; otherwise the answer is false and data() holds it
    // as finalize() leaves it.
    using Piece = std::function<void(std::span<const uint8_t>)>;
    bool finalizeStreamed(const Piece& send);
    const std::vector<uint8_t>& data() const { return out_; }
    // The same content sealed anew (fresh nonce and time stamp), for sending
    // it a second time: a receiver refuses an envelope it has opened before.
    // Without envelopes, data().
    std::vector<uint8_t> sealAgain() const;
    void writeToStream(BinaryStream& stream) const;

    // Takes incoming bytes: opens the envelope, reads the header and names.
    // `opened` runs once an envelope is opened, before what it held is
    // read: from then on `bytes` are not looked at, and may be freed.
    void load(std::span<const uint8_t> bytes, const std::function<void()>& opened = nullptr);
    // Client: loads a reply; a fault is raised as its exception, and a reply
    // to another operation than the request's is refused.
    void processReply(std::span<const uint8_t> bytes);
    // For a channel that takes the reply in as it arrives: a stream when
    // `first` (at least the reply's first six bytes) begins a sealed stream
    // this message can open, or null.
    std::unique_ptr<ReplyStream> openReplyStream(std::span<const uint8_t> first) const;
    // The same as processReply, for a stream that has taken every byte.
    void processReply(ReplyStream& reply);
    // The same for a stream whose unpacker has begun while the rest is
    // still arriving: values read then wait for their bytes. The one who
    // feeds the stream finishes or abandons it.
    void beginReply(ReplyStream& reply);
    // Raises the exception a loaded fault stands for.
    [[noreturn]] void raiseFault();

    // Releases the request and reply content; the message can carry the next call.
    void freeStream();
    bool inUse() const { return inUse_; }

    MessageKind kind() const { return kind_; }
    const std::string& library() const { return library_; }
    const std::string& interfaceName() const { return interface_; }
    const std::string& operation() const { return operation_; }

    // The client identifier: a GUID in braces, "{00000000-...}" when unset.
    const std::string& clientId() const { return clientId_; }
    void setClientId(std::string_view guid);

    // Largest content accepted when reading (after decompression).
    static constexpr size_t DefaultMaxMessageSize = size_t(256) << 20;
    void setMaxMessageSize(size_t bytes) { maxMessageSize_ = bytes; }
    size_t maxMessageSize() const { return maxMessageSize_; }

    // Limits what decoding a message's values may hold in memory (its
    // records, arrays, strings and binaries, counted as they are made): a
    // share of its content after decompression that its format sets, plus
    // DecodeAllowance, and never more than `ceiling`. Past it, reading
    // raises RemoteError ("Message takes more than N bytes of memory to
    // decode"). Without a call, decoding has no such limit.
    static constexpr size_t DecodeAllowance = size_t(64) << 10;
    void setDecodeLimit(size_t ceiling) { decodeCeiling_ = ceiling; }
    // What reading the message taken in last holds, as counted against its
    // limits: the values decoded so far and, for a format that parses the
    // whole message first, what the parse holds.
    virtual size_t readingHeld() const { return 0; }

    // Called on reading with the size of the content (after decompression)
    // before room is made for it: a server that reads several messages at
    // once may wait there for its share of memory, or refuse by throwing.
    using ContentGate = std::function<void(size_t bytes)>;
    void setContentGate(ContentGate gate) { contentGate_ = std::move(gate); }

    void addEnvelope(std::shared_ptr<Envelope> envelope);
    const std::vector<std::shared_ptr<Envelope>>& envelopes() const { return envelopes_; }

    // What the HTTP channel sends with the data.
    virtual std::string contentType() const = 0;
    virtual std::string httpHeaderValue() const { return {}; } // SOAPAction for SOAP

protected:
    // Format-specific parts.
    virtual void beginBody() = 0;                       // after the names are known
    virtual Serializer& writer() = 0;
    virtual Serializer& reader() = 0;
    virtual void writeFaultBody(const Exception& error) = 0;
    virtual std::vector<uint8_t> encode() = 0;          // header and body, before the envelope
    virtual void decode(std::span<const uint8_t> bytes) = 0; // sets kind_, names, clientId_, fault_*
    // The same for bytes the message may keep, saving a copy of them.
    virtual void decodeOwned(std::vector<uint8_t> bytes) { decode(bytes); }
    // Hands the encoded message to `send` in order as a stream sealed by
    // `sealer`, each part as soon as it is ready; false, having handed
    // nothing, when it is to go whole.
    virtual bool encodeInPieces(StreamSealer&, const Piece&) { return false; }
    // What becomes of the values of a reply that may go in pieces: written
    // at once as any message's; measured now and written as the reply is
    // sent; or written already, by deferValues, ready to go in pieces.
    enum class Deferral { WriteNow, Deferred, Written };
    virtual Deferral deferValues(const Values&) { return Deferral::WriteNow; }
    // Writes the values deferred, once; they are kept until the message
    // is reset, so that freeing them does not hold the reply's end back.
    void writeDeferred();
    bool hasDeferred() const { return bool(later_); }
    // What unpacks a streamed reply, and takes over what it unpacked; by
    // default the bytes are gathered and decoded as a whole.
    virtual std::unique_ptr<ReplyStream::Unpacker> unpacker() const;
    virtual void adopt(ReplyStream::Unpacker& unpacked);
    virtual void resetBody() = 0;
    // What decoding may hold for a message whose format gives its values
    // `share` bytes.
    size_t decodeLimit(size_t share) const
    {
        if (decodeCeiling_ == SIZE_MAX)
            return SIZE_MAX;
        return std::min(decodeCeiling_, share > SIZE_MAX - DecodeAllowance ? SIZE_MAX : share + DecodeAllowance);
    }
    const ContentGate& contentGate() const { return contentGate_; }
    void passContentGate(size_t bytes)
    {
        if (contentGate_)
            contentGate_(bytes);
    }

    MessageKind kind_ = MessageKind::Request;
    std::string library_, interface_, operation_;
    std::string clientId_;
    std::string faultClass_, faultMessage_;
    size_t maxMessageSize_ = DefaultMaxMessageSize;
    size_t decodeCeiling_ = SIZE_MAX;

private:
    void start(MessageKind kind, std::string_view library, std::string_view interfaceName, std::string_view operation);
    void forgetEncoded();
    void dropDeferred();
    void checkReply(const std::string& ownClientId);

    std::map<const Channel*, std::map<std::string, std::string>> attributes_;
    std::vector<std::shared_ptr<Envelope>> envelopes_;
    ContentGate contentGate_;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> encoded_; // out_ before the envelopes, while there are any
    Values later_;                 // the values deferred, until written
    Values written_;               // and after
    std::string expectLibrary_, expectInterface_, expectOperation_;
    bool inUse_ = false;
};

// The empty client identifier.
inline constexpr const char* NullGuid = "{00000000-0000-0000-0000-000000000000}";

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to 16 bytes and back. Braces are
// optional on input; anything else is refused with RemoteError.
std::array<uint8_t, 16> parseGuid(std::string_view text);
std::string formatGuid(std::span<const uint8_t, 16> bytes);
std::string newGuid();

} // namespace remoting
