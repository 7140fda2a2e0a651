#include "BinaryMessage.h"

#include "BlockCompression.h"
#include "ContractException.h"
#include "Errors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace remoting {

namespace {

constexpr uint8_t Signature[4] = {'Z', 'R', 'M', 'B'};
constexpr uint8_t Version = 1;
constexpr uint8_t FlagCompressed = 0x01;

// Bodies from this size on are read into kept storage.
constexpr size_t KeptBodyFrom = 1 << 20;

// Uninitialised storage for a body of `size` bytes, in `spare` when that is
// large enough and not much larger; `capacity` answers how large the
// storage is. A spare not used is freed: storage is kept from one long
// body to the next, not for the rest of the run.
std::unique_ptr<uint8_t[]> bodyStorage(size_t size, std::unique_ptr<uint8_t[]>& spare, size_t& spareCapacity,
                                       size_t& capacity)
{
    if (size >= KeptBodyFrom && spare && spareCapacity >= size && spareCapacity / 4 <= size) {
        capacity = std::exchange(spareCapacity, 0);
        return std::move(spare);
    }
    spare.reset();
    spareCapacity = 0;
    capacity = std::max<size_t>(size, 1);
    return std::unique_ptr<uint8_t[]>(new uint8_t[capacity]);
}

} // namespace

BinaryMessage::BinaryMessage() : writer_(body_) {}

BinaryMessage::~BinaryMessage()
{
    // Its helpers write into the body read, freed with the message.
    if (inflation_)
        inflation_->stop();
    Deflater::keepBuffer(std::move(body_));
}

void BinaryMessage::resetBody()
{
    body_.clear();
    if (deflater_) {
        deflater_->discard();
        deflater_->shelveSpares();
    }
    blocks_.clear();
    blocks_.shrink_to_fit();
    packed_ = 0;
    measured_ = 0;
    reader_.reset();
    if (inflation_) {
        // Its helpers write into the body read, which may be kept.
        inflation_->stop();
        inflation_.reset();
    }
    if (inCapacity_ >= KeptBodyFrom) {
        spareIn_ = std::move(in_);
        spareInCapacity_ = inCapacity_;
    }
    in_.reset();
    inSize_ = inCapacity_ = 0;
}

void BinaryMessage::attachSink()
{
    writer_.setSink(compress_ ? this : nullptr, std::max(compressionBuffer_, CompressionThreshold));
}

void BinaryMessage::reserveBody(size_t room)
{
    if (body_.capacity() >= room)
        return;
    ByteBuffer kept = Deflater::keptBuffer(room);
    assignBytes(kept, body_);
    reserveBytes(kept, room);
    body_.swap(kept);
}

void BinaryMessage::beginBody()
{
    attachSink();
    writer_.putString(library_);
    writer_.putString(interface_);
    writer_.putString(operation_);
}

Serializer& BinaryMessage::writer()
{
    if (sizer_)
        return *sizer_;
    return writer_;
}

void BinaryMessage::endRead()
{
    if (reader_ && !reader_->atEnd())
        throw RemoteError(format("Stream read error: %zu bytes left after the message", reader_->remaining()));
}

size_t BinaryMessage::readingHeld() const
{
    return reader_ ? reader_->memory().held() : 0;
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

void BinaryMessage::drain(ByteBuffer&)
{
    packBlocks(false);
}

void BinaryMessage::packBlocks(bool all)
{
    // Whether the body is compressed at all is known once it is long enough.
    if (packed_ + body_.size() < CompressionThreshold)
        return;
    // Nothing beyond the measured total may be sent as part of it.
    if (measured_ && packed_ + body_.size() > measured_)
        mismatch(packed_ + body_.size());
    if (blocks_.empty())
        blocks_.resize(HeaderSize + 4); // the header and the total, filled in at the end
    if (!deflater_)
        deflater_ = std::make_unique<Deflater>();
    // Blocks handed to threads are read where they were written: the body's
    // buffer goes with them, and writing goes on in another.
    Deflater::Buffer handed;
    const uint8_t* const data = body_.data();
    const size_t size = body_.size();
    size_t at = 0;
    while (size - at >= compressionBuffer_ || (all && at < size)) {
        const size_t n = std::min(compressionBuffer_, size - at);
        // A full block of a long body goes to a thread of its own; the last,
        // or the only one, is compressed here.
        if (n == compressionBuffer_ && n >= ParallelBlock && (!all || size - at > n)) {
            if (!handed)
                handed = std::make_shared<ByteBuffer>(std::move(body_));
            deflater_->queueBlock(blocks_, handed, at, n);
        } else {
            deflater_->addLastBlock(blocks_, data + at, n);
        }
        at += n;
    }
    if (all)
        deflater_->finish(blocks_);
    else
        deflater_->collectDone(blocks_);
    packed_ += at;
    // What is left is less than a block: the end of the last value written.
    if (handed) {
        body_ = deflater_->spareBuffer();
        body_.clear();
        reserveBytes(body_, compressionBuffer_ + compressionBuffer_ / 4);
        assignBytes(body_, {data + at, size - at});
        // Its blocks may all be compressed already.
        if (handed.use_count() == 1)
            deflater_->keepSpare(std::move(*handed));
    } else {
        body_.erase(body_.begin(), body_.begin() + ptrdiff_t(at));
    }
}

void BinaryMessage::writeHeader(uint8_t* out, bool packed) const
{
    std::memcpy(out, Signature, 4);
    out[4] = Version;
    out[5] = uint8_t(kind_);
    out[6] = packed ? FlagCompressed : 0;
    out[7] = 0;
    const auto guid = parseGuid(clientId_);
    std::memcpy(out + 8, guid.data(), guid.size());
}

void BinaryMessage::mismatch(size_t written) const
{
    throw RemoteError(format("The reply's body took %zu bytes, but %zu were measured", written, measured_));
}

std::vector<uint8_t> BinaryMessage::encode()
{
    const size_t total = packed_ + body_.size();
    if (measured_ && total != measured_)
        mismatch(total);
    const bool packed = compress_ && total >= CompressionThreshold;
    std::vector<uint8_t> out;
    if (packed) {
        packBlocks(true);
        out = std::move(blocks_);
        blocks_.clear();
        put32(out.data() + HeaderSize, uint32_t(total));
    } else {
        out.resize(HeaderSize + body_.size());
        if (!body_.empty())
            std::memcpy(out.data() + HeaderSize, body_.data(), body_.size());
    }
    writeHeader(out.data(), packed);
    return out;
}

void BinaryMessage::measure(BinarySizer& sizer, const Values& write)
{
    sizer_ = &sizer;
    try {
        write(*this);
    } catch (...) {
        sizer_ = nullptr;
        throw;
    }
    sizer_ = nullptr;
}

BinaryMessage::Deferral BinaryMessage::deferValues(const Values& write)
{
    if (!compress_)
        return Deferral::WriteNow;
    // Measuring walks every record once more than writing: a long list of
    // records, whose walk waits on memory, is estimated from its first
    // records instead.
    BinarySizer estimate(true);
    measure(estimate, write);
    size_t total = packed_ + body_.size() + estimate.size();
    if (estimate.estimated()) {
        if (total <= WriteAheadLimit) {
            writeAhead(write, total);
            return Deferral::Written;
        }
        BinarySizer sizer;
        measure(sizer, write);
        total = packed_ + body_.size() + sizer.size();
    }
    if (total < CompressionThreshold || total <= compressionBuffer_ || total > UINT32_MAX)
        return Deferral::WriteNow;
    measured_ = total;
    // The body is written up to a block before its first is compressed.
    reserveBody(std::min(total, compressionBuffer_ + compressionBuffer_ / 4));
    return Deferral::Deferred;
}

void BinaryMessage::writeAhead(const Values& write, size_t estimate)
{
    // The whole body is written before any of it is compressed: its blocks
    // are compressed and sent once its total is known.
    reserveBody(estimate + estimate / 8);
    writer_.setSink(nullptr, SIZE_MAX);
    struct Reattach {
        BinaryMessage& message;
        ~Reattach() { message.attachSink(); }
    } reattach{*this};
    write(*this);
}

bool BinaryMessage::encodeInPieces(StreamSealer& sealer, const Piece& send)
{
    // A body of one block has nothing to overlap. Values still to be
    // written were measured.
    const size_t total = hasDeferred() ? measured_ : packed_ + body_.size();
    if (!compress_ || total < CompressionThreshold || total <= compressionBuffer_)
        return false;
    if (!deflater_)
        deflater_ = std::make_unique<Deflater>();
    Deflater::Streaming streaming;
    streaming.sealer = &sealer;
    streaming.send = &send;
    writeHeader(streaming.head, true);
    put32(streaming.head + HeaderSize, uint32_t(total));
    // Values written at once may have made blocks already: they go first,
    // one segment each.
    deflater_->finish(blocks_);
    uint32_t index = 0;
    if (blocks_.size() > HeaderSize + 4) {
        send(sealer.head());
        std::vector<uint8_t> frame;
        for (size_t at = HeaderSize + 4; at < blocks_.size(); ++index) {
            const size_t end = at + 8 + get32(blocks_, at + 4);
            frame.assign(StreamSealer::SegmentLead, 0);
            if (index == 0)
                frame.insert(frame.end(), std::begin(streaming.head), std::end(streaming.head));
            frame.insert(frame.end(), blocks_.begin() + ptrdiff_t(at), blocks_.begin() + ptrdiff_t(end));
            frame.resize(frame.size() + StreamSealer::SegmentTail);
            sealer.sealInPlace(index, frame);
            send(frame);
            at = end;
        }
    }
    blocks_.clear();
    // Each later block is sealed where it was compressed and leaves as soon
    // as it and every block before it are done, while the later values are
    // still being written.
    deflater_->stream(&streaming, index);
    try {
        writeDeferred();
        packBlocks(true);
        if (packed_ != total)
            mismatch(packed_);
    } catch (...) {
        deflater_->discard();
        deflater_->stream(nullptr, 0);
        throw;
    }
    const uint32_t count = deflater_->blocks();
    deflater_->stream(nullptr, 0);
    blocks_.clear();
    blocks_.shrink_to_fit();
    packed_ = 0;
    std::vector<uint8_t> last;
    sealer.end(count, last);
    send(last);
    return true;
}

// Takes a streamed message's plain bytes as its segments open: the header
// and total first, then each compressed block, handed to the inflation as
// soon as it is whole. Every size is checked as the whole-body reader does.
class BinaryMessage::Unpacker : public ReplyStream::Unpacker {
public:
    // `spare`, when not null, is storage of `spareCapacity` bytes to read
    // a body into.
    Unpacker(size_t maxSize, Message::ContentGate gate, std::unique_ptr<uint8_t[]> spare, size_t spareCapacity)
        : maxSize_(maxSize), gate_(std::move(gate)), spareIn_(std::move(spare)), spareInCapacity_(spareCapacity)
    {
    }

    ~Unpacker() override
    {
        // A body never handed to the message is freed here: its helpers
        // stop writing into it first.
        if (inflation_ && in_)
            inflation_->stop();
    }

    void take(std::span<const uint8_t> plain) override
    {
        while (!plain.empty()) {
            if (gathering_) {
                if (plain.size() > HeaderSize + maxSize_ - head_.size())
                    throw RemoteError(format("Message of %zu bytes exceeds the limit of %zu bytes",
                                             head_.size() + plain.size() - HeaderSize, maxSize_));
                head_.insert(head_.end(), plain.begin(), plain.end());
                return;
            }
            if (head_.size() < HeaderSize + 4) {
                // The header first: whether a total follows depends on it.
                const size_t wanted = head_.size() < HeaderSize ? HeaderSize : HeaderSize + 4;
                const size_t n = std::min(plain.size(), wanted - head_.size());
                head_.insert(head_.end(), plain.begin(), plain.begin() + ptrdiff_t(n));
                plain = plain.subspan(n);
                // A body not compressed is read whole, as it would be unstreamed.
                if (head_.size() == HeaderSize && head_[6] == 0)
                    gathering_ = true;
                else if (head_.size() == HeaderSize + 4)
                    begin();
                continue;
            }
            if (done_ == total_)
                badData();
            if (blockHave_ < 8) {
                const size_t n = std::min(plain.size(), 8 - blockHave_);
                std::memcpy(blockHead_ + blockHave_, plain.data(), n);
                blockHave_ += n;
                plain = plain.subspan(n);
                if (blockHave_ == 8)
                    beginBlock();
                continue;
            }
            const size_t n = std::min(plain.size(), blockSize_ - blockFill_);
            std::memcpy(block_.get() + blockFill_, plain.data(), n);
            blockFill_ += n;
            plain = plain.subspan(n);
            if (blockFill_ == blockSize_)
                endBlock();
        }
    }

    bool begun() const override { return inflation_ != nullptr; }

    void abandon() override
    {
        if (inflation_)
            inflation_->fail();
    }

    void finish() override
    {
        if (gathering_)
            return;
        if (head_.size() < HeaderSize || std::memcmp(head_.data(), Signature, 4) != 0)
            throw RemoteError("Not a binary message");
        if (!inflation_ || done_ != total_ || blockHave_ != 0)
            badData();
        inflation_->close();
    }

    std::vector<uint8_t> head_; // the whole message while gathering
    bool gathering_ = false;
    std::unique_ptr<uint8_t[]> in_;
    size_t inCapacity_ = 0;
    size_t total_ = 0;
    // Shared with the message, which may read while blocks still arrive.
    std::shared_ptr<Inflation> inflation_;

private:
    void begin()
    {
        if (std::memcmp(head_.data(), Signature, 4) != 0)
            throw RemoteError("Not a binary message");
        if (head_[4] != Version)
            throw RemoteError(format("Unsupported binary message version %d", int(head_[4])));
        if (head_[5] < uint8_t(MessageKind::Request) || head_[5] > uint8_t(MessageKind::Event) ||
            head_[6] != FlagCompressed || head_[7] != 0)
            throw RemoteError("Invalid binary message header");
        total_ = get32(head_, HeaderSize);
        if (total_ > maxSize_)
            throw RemoteError(format("Message of %zu bytes exceeds the limit of %zu bytes", total_, maxSize_));
        if (gate_)
            gate_(total_);
        in_ = bodyStorage(total_, spareIn_, spareInCapacity_, inCapacity_);
        inflation_ = std::make_shared<Inflation>(in_.get(), total_);
        inflation_->startHelpers();
    }

    void beginBlock()
    {
        const uint32_t raw = get32({blockHead_, 8}, 0), size = get32({blockHead_, 8}, 4);
        // Deflate neither expands nor shrinks beyond these bounds.
        if (raw == 0 || raw > MaxBlock || raw > total_ - done_ || size > raw + raw / 8 + 1024 ||
            raw / MaxExpansion > size)
            badData();
        blockSize_ = size;
        blockRaw_ = raw;
        blockFill_ = 0;
        block_.reset(new uint8_t[std::max<size_t>(size, 1)]);
        if (size == 0)
            endBlock();
    }

    void endBlock()
    {
        inflation_->add(std::move(block_), blockSize_, blockRaw_);
        done_ += blockRaw_;
        blockHave_ = 0;
    }

    size_t maxSize_;
    Message::ContentGate gate_;
    size_t done_ = 0; // raw bytes of the blocks received
    uint8_t blockHead_[8] = {};
    size_t blockHave_ = 0, blockSize_ = 0, blockRaw_ = 0, blockFill_ = 0;
    std::unique_ptr<uint8_t[]> block_;
    std::unique_ptr<uint8_t[]> spareIn_;
    size_t spareInCapacity_;
};

std::unique_ptr<ReplyStream::Unpacker> BinaryMessage::unpacker() const
{
    return std::make_unique<Unpacker>(maxMessageSize_, contentGate(), std::move(spareIn_),
                                      std::exchange(spareInCapacity_, 0));
}

void BinaryMessage::adopt(ReplyStream::Unpacker& unpacked)
{
    auto& u = dynamic_cast<Unpacker&>(unpacked);
    if (u.gathering_) {
        decodeOwned(std::move(u.head_));
        return;
    }
    resetBody();
    // The unpacker may still be adding blocks: it keeps the inflation but
    // never touches the body or the header again.
    in_ = std::move(u.in_);
    inSize_ = u.total_;
    inCapacity_ = u.inCapacity_;
    inflation_ = u.inflation_;
    reader_ = std::make_unique<BinaryReader>(in_.get(), inSize_, 0, *inflation_);
    reader_->limitMemory(decodeLimit(decodeShare(inSize_)));
    readNames(std::vector<uint8_t>(u.head_));
}

void BinaryMessage::decode(std::span<const uint8_t> bytes)
{
    decodeHeld(bytes, {});
}

void BinaryMessage::decodeOwned(std::vector<uint8_t> bytes)
{
    const std::span<const uint8_t> view(bytes);
    decodeHeld(view, std::move(bytes));
}

void BinaryMessage::decodeHeld(std::span<const uint8_t> bytes, std::vector<uint8_t> holder)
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
        const size_t total = compressedTotal(body, maxMessageSize_);
        passContentGate(total);
        in_ = bodyStorage(total, spareIn_, spareInCapacity_, inCapacity_);
        inSize_ = total;
        // The blocks are inflated while the values are read: the compressed
        // bytes stay with them until then.
        if (holder.empty()) {
            holder.assign(body.begin(), body.end());
            inflation_ = std::make_shared<Inflation>(std::span<const uint8_t>(holder), in_.get(), total,
                                                     std::move(holder));
        } else {
            inflation_ = std::make_shared<Inflation>(body, in_.get(), total, std::move(holder));
        }
        inflation_->startHelpers();
    } else {
        if (body.size() > maxMessageSize_)
            throw RemoteError(format("Message of %zu bytes exceeds the limit of %zu bytes", body.size(),
                                     maxMessageSize_));
        passContentGate(body.size());
        in_ = bodyStorage(body.size(), spareIn_, spareInCapacity_, inCapacity_);
        inSize_ = body.size();
        if (!body.empty())
            std::memcpy(in_.get(), body.data(), body.size());
    }
    if (inflation_)
        reader_ = std::make_unique<BinaryReader>(in_.get(), inSize_, 0, *inflation_);
    else
        reader_ = std::make_unique<BinaryReader>(in_.get(), inSize_);
    reader_->limitMemory(decodeLimit(decodeShare(inSize_)));
    readNames(bytes);
}

void BinaryMessage::readNames(std::span<const uint8_t> header)
{
    kind_ = MessageKind(header[5]);
    clientId_ = formatGuid(std::span<const uint8_t, 16>(header.data() + 8, 16));
    library_ = reader_->getString();
    interface_ = reader_->getString();
    operation_ = reader_->getString();
    if (kind_ == MessageKind::Fault) {
        faultClass_ = reader_->getString();
        faultMessage_ = reader_->getString();
    }
}

} // namespace remoting
