#include "BinaryMessage.h"

#include "ContractException.h"
#include "Errors.h"

#include <zlib.h>

#include <cstring>

namespace remoting {

namespace {

constexpr uint8_t Signature[4] = {'Z', 'R', 'M', 'B'};
constexpr uint8_t Version = 1;
constexpr uint8_t FlagCompressed = 0x01;
constexpr size_t HeaderSize = 24;
constexpr size_t MaxBlock = size_t(16) << 20;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

uint32_t get32(std::span<const uint8_t> in, size_t at)
{
    uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

} // namespace

std::vector<uint8_t> compressBlocks(std::span<const uint8_t> data, size_t blockSize)
{
    std::vector<uint8_t> out;
    put32(out, uint32_t(data.size()));
    for (size_t at = 0; at < data.size(); at += blockSize) {
        const size_t n = std::min(blockSize, data.size() - at);
        uLongf packedSize = compressBound(uLong(n));
        const size_t headerAt = out.size();
        out.resize(headerAt + 8 + packedSize);
        // The fastest level: compressing, not sending, dominates large replies on a LAN.
        if (compress2(out.data() + headerAt + 8, &packedSize, data.data() + at, uLong(n), Z_BEST_SPEED) !=
            Z_OK)
            throw RemoteError("Compression failed");
        out.resize(headerAt + 8 + packedSize);
        const uint32_t raw = uint32_t(n), packed = uint32_t(packedSize);
        std::memcpy(out.data() + headerAt, &raw, 4);
        std::memcpy(out.data() + headerAt + 4, &packed, 4);
    }
    return out;
}

std::vector<uint8_t> decompressBlocks(std::span<const uint8_t> data, size_t maxSize)
{
    auto bad = [] { throw RemoteError("Stream read error: invalid compressed data"); };
    if (data.size() < 4)
        bad();
    const uint32_t total = get32(data, 0);
    if (total > maxSize)
        throw RemoteError(format("Message of %u bytes exceeds the limit of %zu bytes", total, maxSize));
    std::vector<uint8_t> out;
    size_t at = 4;
    while (out.size() < total) {
        if (data.size() - at < 8)
            bad();
        const uint32_t raw = get32(data, at), packed = get32(data, at + 4);
        at += 8;
        if (raw == 0 || raw > MaxBlock || raw > total - out.size() || packed > data.size() - at)
            bad();
        const size_t start = out.size();
        out.resize(start + raw);
        uLongf produced = raw;
        if (uncompress(out.data() + start, &produced, data.data() + at, packed) != Z_OK || produced != raw)
            bad();
        at += packed;
    }
    if (at != data.size())
        bad();
    return out;
}

BinaryMessage::BinaryMessage() : writer_(body_) {}

BinaryMessage::~BinaryMessage() = default;

void BinaryMessage::resetBody()
{
    body_.clear();
    reader_.reset();
    in_.clear();
    in_.shrink_to_fit();
}

void BinaryMessage::beginBody()
{
    writer_.putString(library_);
    writer_.putString(interface_);
    writer_.putString(operation_);
}

Serializer& BinaryMessage::writer()
{
    return writer_;
}

void BinaryMessage::endRead()
{
    if (reader_ && !reader_->atEnd())
        throw RemoteError(format("Stream read error: %zu bytes left after the message", reader_->remaining()));
}

Serializer& BinaryMessage::reader()
{
    if (!reader_)
        throw RemoteError("The message holds nothing to read");
    return *reader_;
}

void BinaryMessage::writeFaultBody(const Exception& error)
{
    beginBody();
    writer_.putString(faultClass_);
    writer_.putString(faultMessage_);
    if (const auto* contract = dynamic_cast<const ContractException*>(&error))
        contract->WriteException(writer_);
}

std::vector<uint8_t> BinaryMessage::encode()
{
    const bool packed = compress_ && body_.size() >= CompressionThreshold;
    const std::vector<uint8_t> blocks = packed ? compressBlocks(body_, compressionBuffer_) : std::vector<uint8_t>();
    const std::vector<uint8_t>& payload = packed ? blocks : body_;
    std::vector<uint8_t> out(HeaderSize + payload.size());
    std::memcpy(out.data(), Signature, 4);
    out[4] = Version;
    out[5] = uint8_t(kind_);
    out[6] = packed ? FlagCompressed : 0;
    out[7] = 0;
    const auto guid = parseGuid(clientId_);
    std::memcpy(out.data() + 8, guid.data(), guid.size());
    if (!payload.empty())
        std::memcpy(out.data() + HeaderSize, payload.data(), payload.size());
    return out;
}

void BinaryMessage::decode(std::span<const uint8_t> bytes)
{
    resetBody();
    if (bytes.size() < HeaderSize || std::memcmp(bytes.data(), Signature, 4) != 0)
        throw RemoteError("Not a binary message");
    if (bytes[4] != Version)
        throw RemoteError(format("Unsupported binary message version %d", int(bytes[4])));
    const uint8_t kind = bytes[5], flags = bytes[6];
    if (kind < uint8_t(MessageKind::Request) || kind > uint8_t(MessageKind::Event) || (flags & ~FlagCompressed) ||
        bytes[7] != 0)
        throw RemoteError("Invalid binary message header");
    const auto body = bytes.subspan(HeaderSize);
    if (flags & FlagCompressed) {
        in_ = decompressBlocks(body, maxMessageSize_);
    } else {
        if (body.size() > maxMessageSize_)
            throw RemoteError(format("Message of %zu bytes exceeds the limit of %zu bytes", body.size(),
                                     maxMessageSize_));
        in_.assign(body.begin(), body.end());
    }
    kind_ = MessageKind(kind);
    clientId_ = formatGuid(std::span<const uint8_t, 16>(bytes.data() + 8, 16));
    reader_ = std::make_unique<BinaryReader>(in_);
    library_ = reader_->getString();
    interface_ = reader_->getString();
    operation_ = reader_->getString();
    if (kind_ == MessageKind::Fault) {
        faultClass_ = reader_->getString();
        faultMessage_ = reader_->getString();
    }
}

} // namespace remoting
