#pragma once

#include "BinarySerializer.h"
#include "Message.h"

#include <memory>

namespace remoting {

class Deflater;
class Inflation;

// The binary message: a fixed header, then the names and the values in the
// binary encoding, optionally compressed in blocks. See docs/protocol.md.
class BinaryMessage : public Message, private BinaryWriter::Sink {
public:
    static constexpr size_t CompressionThreshold = 4096;
    static constexpr size_t DefaultCompressionBuffer = 0x80000;
    // The share of decoding's memory content of `bytes` gives its values
    // (see Message::setDecodeLimit): eight times its size. The editor's
    // products take 4.2 to 6.2 times their bytes (texts count as the
    // content's size); a string of no text is 4 bytes here and 32 in
    // memory, an absent record 1 and a slot of 8.
    static size_t decodeShare(size_t bytes) { return bytes > SIZE_MAX / 8 ? SIZE_MAX : bytes * 8; }

    BinaryMessage();
    ~BinaryMessage() override;

    void setCompression(bool on) { compress_ = on; }
    bool compression() const { return compress_; }
    void setCompressionBuffer(size_t bytes) { compressionBuffer_ = bytes ? bytes : DefaultCompressionBuffer; }
    size_t compressionBuffer() const { return compressionBuffer_; }

    std::string contentType() const override { return "application/octet-stream"; }
    void endRead() override;
    size_t readingHeld() const override;

protected:
    void beginBody() override;
    Serializer& writer() override;
    Serializer& reader() override;
    void writeFaultBody(const Exception& error) override;
    std::vector<uint8_t> encode() override;
    void decode(std::span<const uint8_t> bytes) override;
    void decodeOwned(std::vector<uint8_t> bytes) override;
    void resetBody() override;
    bool encodeInPieces(StreamSealer& sealer, const Piece& send) override;
    Deferral deferValues(const Values& write) override;
    // Bodies estimated up to this long are written whole before they are
    // compressed and sent, rather than measured first.
    static constexpr size_t WriteAheadLimit = size_t(16) << 20;
    void measure(BinarySizer& sizer, const Values& write);
    void writeAhead(const Values& write, size_t estimate);
    // The body's writer hands full blocks on to be compressed, when the
    // body is compressed at all.
    void attachSink();
    // Room for `room` bytes of body, in a buffer kept from an earlier
    // message where one is large enough.
    void reserveBody(size_t room);
    std::unique_ptr<ReplyStream::Unpacker> unpacker() const override;
    void adopt(ReplyStream::Unpacker& unpacked) override;

private:
    class Unpacker;
    void writeHeader(uint8_t* out, bool packed) const;
    // Reads the names once the body is in place; `header` is the message's.
    void readNames(std::span<const uint8_t> header);
    // A long body is compressed block by block while it is written, so the
    // whole of it is never held uncompressed.
    void drain(ByteBuffer& body) override;
    void packBlocks(bool all);
    [[noreturn]] void mismatch(size_t written) const;
    // `holder`, when not empty, is what `bytes` lie in, given to the message.
    void decodeHeld(std::span<const uint8_t> bytes, std::vector<uint8_t> holder);

    // The body not yet compressed.
    ByteBuffer body_;
    BinaryWriter writer_;
    // Header room, the total and the blocks compressed so far; `packed_`
    // bytes of the body are in it.
    std::vector<uint8_t> blocks_;
    size_t packed_ = 0;
    std::unique_ptr<Deflater> deflater_;
    // While values are measured, what writer() answers.
    BinarySizer* sizer_ = nullptr;
    // The body's size as measured before its values were written; 0 when
    // it was not.
    size_t measured_ = 0;
    // The body read: uninitialised storage, filled once by decompressing
    // or copying.
    std::unique_ptr<uint8_t[]> in_;
    size_t inSize_ = 0, inCapacity_ = 0;
    // The storage of the last long body read, for the next: first touches
    // of fresh pages cost more than inflating into them. Handed to the
    // reply's unpacker, hence mutable.
    mutable std::unique_ptr<uint8_t[]> spareIn_;
    mutable size_t spareInCapacity_ = 0;
    // A compressed body still being inflated into `in_`.
    std::shared_ptr<Inflation> inflation_;
    std::unique_ptr<BinaryReader> reader_;
    bool compress_ = true;
    size_t compressionBuffer_ = DefaultCompressionBuffer;
};

// Splits data into zlib blocks of at most `blockSize` bytes each, and back.
std::vector<uint8_t> compressBlocks(std::span<const uint8_t> data, size_t blockSize);
std::vector<uint8_t> decompressBlocks(std::span<const uint8_t> data, size_t maxSize);

} // namespace remoting
