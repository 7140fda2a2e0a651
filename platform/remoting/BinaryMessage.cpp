#include "BinaryMessage.h"

#include "ContractException.h"
#include "Errors.h"
#include "Workers.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace remoting {

namespace {

constexpr uint8_t Signature[4] = {'Z', 'R', 'M', 'B'};
constexpr uint8_t Version = 1;
constexpr uint8_t FlagCompressed = 0x01;
constexpr size_t HeaderSize = 24;
constexpr size_t MaxBlock = size_t(16) << 20;
// Deflate cannot expand data more than this: a total beyond it is a lie,
// refused before anything is allocated for it.
constexpr size_t MaxExpansion = 1032;
// Compressing, not sending, dominates large replies on a LAN: igzip's level
// 2 is as fast as its first and compresses a little better.
constexpr int Level = 2;
constexpr uint32_t LevelBuffer = ISAL_DEF_LVL2_DEFAULT;
// Blocks this long are worth handing to a worker.
constexpr size_t ParallelBlock = 64 * 1024;

void put32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}

uint32_t get32(std::span<const uint8_t> in, size_t at)
{
    uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

[[noreturn]] void badData()
{
    throw RemoteError("Stream read error: invalid compressed data");
}

} // namespace

// Compresses blocks into zlib streams (RFC 1950), the format zlib's
// compress() writes, so every peer reads them as before.
class Deflater {
public:
    // The body bytes a block is taken from; shared by the blocks cut from it.
    using Buffer = std::shared_ptr<ByteBuffer>;

    // A body that leaves as it is compressed: each block is one segment of
    // a sealed stream, the first with the message's header and total before
    // it, sealed where it was compressed by the thread that compressed it.
    // `send` takes the segments in order.
    struct Streaming {
        const StreamSealer* sealer = nullptr;
        uint8_t head[HeaderSize + 4] = {};
        const Message::Piece* send = nullptr;
    };

    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends one block: raw size, compressed size, zlib stream.
    void addBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
    {
        Work& own = this->own();
        own.deflate(data, size, streaming_, blocks_++);
        append(out, own);
    }

    // The last block of a body that has blocks still being compressed: it
    // is compressed here meanwhile, and joins `out` after them.
    void addLastBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
    {
        Work& own = this->own();
        own.deflate(data, size, streaming_, blocks_++);
        finish(out);
        append(out, own);
    }

    // A full block is compressed by a worker while the body is still being
    // written; the results join `out` in order. The worker reads the block
    // where it lies in `buffer`, kept until it is done.
    void queueBlock(std::vector<uint8_t>& out, const Buffer& buffer, size_t at, size_t size)
    {
        std::unique_ptr<Work> work;
        if (!spare_.empty()) {
            work = std::move(spare_.back());
            spare_.pop_back();
        } else {
            work = takeWork();
        }
        try {
            Work* w = work.get();
            const uint8_t* data = buffer->data() + at;
            const Streaming* streaming = streaming_;
            const uint32_t index = blocks_;
            auto done = Workers::shared().run(
                [w, data, size, streaming, index] { w->deflate(data, size, streaming, index); });
            pending_.push_back({std::move(done), std::move(work), buffer});
            ++blocks_;
        } catch (const std::system_error&) {
            // No worker to be had: this thread compresses it.
            finish(out);
            addBlock(out, buffer->data() + at, size);
            return;
        }
        while (pending_.size() > inFlight())
            collectOne(out);
        collectDone(out);
    }

    // The blocks at the front that are compressed already, without waiting:
    // each goes on as soon as it and every one before it is done.
    void collectDone(std::vector<uint8_t>& out)
    {
        while (!pending_.empty() &&
               pending_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            collectOne(out);
    }

    // Every queued block, in order.
    void finish(std::vector<uint8_t>& out)
    {
        while (!pending_.empty())
            collectOne(out);
    }

    // Drops what was queued for a body that is not sent after all.
    void discard()
    {
        for (auto& p : pending_) {
            p.done.wait();
            spare_.push_back(std::move(p.work));
        }
        pending_.clear();
    }

    // From here on, blocks are sent as `streaming` says rather than joining
    // `out`, the next as segment `index`; null: no longer. Nothing may be
    // queued when it changes.
    void stream(const Streaming* streaming, uint32_t index)
    {
        streaming_ = streaming;
        blocks_ = index;
    }
    // The segments sent or queued so far.
    uint32_t blocks() const { return blocks_; }

    // A body buffer no block reads any more, to write on again, or one
    // kept from an earlier message; empty when there is none.
    ByteBuffer spareBuffer()
    {
        if (spareBuffers_.empty())
            return keptBuffer();
        ByteBuffer b = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
        return b;
    }
    // A body buffer no block reads any more, for writing on. Every one is
    // kept while the body is written: a buffer freed is soon allocated
    // again for a later block, and its pages faulted in again.
    void keepSpare(ByteBuffer&& buffer)
    {
        if (buffer.capacity() >= ParallelBlock && spareBuffers_.size() < MaxSpares)
            spareBuffers_.push_back(std::move(buffer));
    }
    // The body is written: its buffers go where the next message finds them.
    void shelveSpares()
    {
        for (auto& b : spareBuffers_)
            keepBuffer(std::move(b));
        spareBuffers_.clear();
    }
    // Keeps a body buffer for later messages, and hands one out.
    static void keepBuffer(ByteBuffer&& buffer)
    {
        if (Shelf* kept = shelf())
            kept->give(std::move(buffer));
    }
    static ByteBuffer keptBuffer(size_t atLeast = 0)
    {
        Shelf* kept = shelf();
        return kept ? kept->takeBuffer(atLeast) : ByteBuffer{};
    }

    ~Deflater()
    {
        discard();
        Shelf* kept = shelf();
        if (!kept)
            return;
        if (own_)
            kept->give(std::move(own_));
        for (auto& w : spare_)
            kept->give(std::move(w));
        shelveSpares();
    }

private:
    // What compressing a block needs: igzip's level buffer and room for the
    // stream, kept from block to block. The stream lies behind room for the
    // framing of a segment and the message's header, so that a block is
    // sealed and sent where it was compressed.
    struct Work {
        static constexpr size_t Lead = StreamSealer::SegmentLead + HeaderSize + 4;
        static constexpr size_t Tail = StreamSealer::SegmentTail;

        std::unique_ptr<uint8_t[]> level{new uint8_t[LevelBuffer]};
        std::unique_ptr<uint8_t[]> stream;
        size_t room = 0;
        // The block: raw size, compressed size, zlib stream.
        size_t raw = 0, packed = 0;
        // The segment sealed, when streaming; an error raised meanwhile.
        std::span<const uint8_t> segment;
        uint32_t index = 0;
        std::exception_ptr failed;

        const uint8_t* block() const { return stream.get() + Lead; }
        size_t blockSize() const { return 8 + packed; }

        // The block's zlib stream after its sizes, and the segment it makes
        // when streaming. Raises nothing: a thread's failure is kept for
        // the one that collects the block.
        void deflate(const uint8_t* data, size_t size, const Streaming* streaming, uint32_t index) noexcept
        {
            failed = nullptr;
            this->index = index;
            try {
                raw = size;
                packed = compress(data, size);
                uint8_t* at = stream.get() + Lead;
                put32(at, uint32_t(raw));
                put32(at + 4, uint32_t(packed));
                if (streaming) {
                    size_t from = HeaderSize + 4;
                    if (index == 0) {
                        from = 0;
                        std::memcpy(at - sizeof streaming->head, streaming->head, sizeof streaming->head);
                    }
                    const std::span<uint8_t> frame(stream.get() + from, Lead - from + 8 + packed + Tail);
                    streaming->sealer->sealInPlace(index, frame);
                    segment = frame;
                }
            } catch (...) {
                failed = std::current_exception();
            }
        }

        size_t compress(const uint8_t* data, size_t size)
        {
            // Room for the data stored as it is, which igzip falls back to
            // when it does not compress: 5 bytes per stored piece of 64 KiB,
            // the zlib header and check value.
            const size_t bound = size + (size / 65535 + 1) * 5 + 64;
            if (room < bound) {
                stream.reset(new uint8_t[Lead + 8 + bound + Tail]);
                room = bound;
            }
            isal_zstream z;
            isal_deflate_stateless_init(&z);
            z.level = Level;
            z.level_buf = level.get();
            z.level_buf_size = LevelBuffer;
            z.gzip_flag = IGZIP_ZLIB;
            z.next_in = const_cast<uint8_t*>(data);
            z.avail_in = uint32_t(size);
            z.end_of_stream = 1;
            z.flush = NO_FLUSH;
            z.next_out = stream.get() + Lead + 8;
            z.avail_out = uint32_t(bound);
            if (isal_deflate_stateless(&z) != COMP_OK || z.total_out == 0)
                throw RemoteError("Compression failed");
            return z.total_out;
        }
    };

    struct Pending {
        std::future<void> done;
        std::unique_ptr<Work> work;
        Buffer buffer;
    };

    // A block compressed, in its turn: sent, or put after the others.
    void append(std::vector<uint8_t>& out, const Work& work)
    {
        if (work.failed)
            std::rethrow_exception(work.failed);
        if (streaming_) {
            // The stream's header goes with its first segment.
            if (work.index == 0)
                (*streaming_->send)(streaming_->sealer->head());
            (*streaming_->send)(work.segment);
            return;
        }
        const size_t at = out.size();
        if (out.capacity() < at + work.blockSize())
            out.reserve(std::max(at + work.blockSize(), out.capacity() * 2));
        out.insert(out.end(), work.block(), work.block() + work.blockSize());
    }

    static size_t inFlight()
    {
        static const size_t n = std::clamp<size_t>(usableProcessors(), 1, 4);
        return n;
    }

    // Compressing buffers and body buffers kept between messages: new
    // ones cost a page fault every few kilobytes, and giving them back
    // makes the system flush its mappings on every processor.
    class Shelf {
    public:
        ~Shelf() { gone() = true; }

        // Set once the shelf is destroyed, with the program or the library:
        // a message destroyed later keeps nothing.
        static bool& gone()
        {
            static bool destroyed = false;
            return destroyed;
        }

        std::unique_ptr<Work> take()
        {
            std::lock_guard lock(mutex_);
            if (works_.empty())
                return std::make_unique<Work>();
            auto w = std::move(works_.back());
            works_.pop_back();
            return w;
        }
        void give(std::unique_ptr<Work> w)
        {
            std::lock_guard lock(mutex_);
            if (works_.size() < Kept)
                works_.push_back(std::move(w));
        }
        // The last one kept; with `atLeast`, the smallest of that size.
        ByteBuffer takeBuffer(size_t atLeast)
        {
            std::lock_guard lock(mutex_);
            auto pick = buffers_.end();
            if (!atLeast) {
                if (!buffers_.empty())
                    pick = buffers_.end() - 1;
            } else {
                for (auto b = buffers_.begin(); b != buffers_.end(); ++b)
                    if (b->capacity() >= atLeast && (pick == buffers_.end() || b->capacity() < pick->capacity()))
                        pick = b;
            }
            if (pick == buffers_.end())
                return {};
            auto b = std::move(*pick);
            buffers_.erase(pick);
            return b;
        }
        void give(ByteBuffer&& b)
        {
            if (b.capacity() < ParallelBlock)
                return;
            b.clear();
            std::lock_guard lock(mutex_);
            if (buffers_.size() >= Kept)
                return;
            // A body written whole is kept for the next such reply, but only
            // a few: they are many megabytes each.
            if (b.capacity() > LargeBuffer &&
                std::count_if(buffers_.begin(), buffers_.end(),
                              [](const ByteBuffer& k) { return k.capacity() > LargeBuffer; }) >= KeptLarge)
                return;
            buffers_.push_back(std::move(b));
        }

    private:
        // As many as a few long replies at once use.
        static constexpr size_t Kept = 8;
        static constexpr size_t LargeBuffer = size_t(4) << 20;
        static constexpr size_t KeptLarge = 2;
        std::mutex mutex_;
        std::vector<std::unique_ptr<Work>> works_;
        std::vector<ByteBuffer> buffers_;
    };

    // Null once destroyed.
    static Shelf* shelf()
    {
        static Shelf kept;
        return Shelf::gone() ? nullptr : &kept;
    }

    static std::unique_ptr<Work> takeWork()
    {
        Shelf* kept = shelf();
        return kept ? kept->take() : std::make_unique<Work>();
    }

    Work& own()
    {
        if (!own_)
            own_ = takeWork();
        return *own_;
    }

    void collectOne(std::vector<uint8_t>& out)
    {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        p.done.get();
        append(out, *p.work);
        spare_.push_back(std::move(p.work));
        // The last block cut from a buffer gives it back for writing.
        if (p.buffer.use_count() == 1)
            keepSpare(std::move(*p.buffer));
    }

    std::unique_ptr<Work> own_;
    std::vector<std::unique_ptr<Work>> spare_;
    // As many as are written and compressed at once, and a few more.
    static constexpr size_t MaxSpares = 8;
    std::vector<ByteBuffer> spareBuffers_;
    std::deque<Pending> pending_;
    const Streaming* streaming_ = nullptr;
    uint32_t blocks_ = 0;
};

// Inflates the blocks of a compressed body into `out`, on helper threads and
// on the reading thread whenever it waits, so that the first blocks are read
// while the later ones are still being inflated. The blocks are either all
// known at the start, every one's sizes checked before any is inflated, or
// added as they arrive and then closed. A block that does not inflate to
// exactly its announced size stops the reading.
class Inflation : public BinaryReader::Source, public std::enable_shared_from_this<Inflation> {
public:
    // `data` is the compressed body from its total on; `packed`, when given,
    // is what holds it, kept for the helpers.
    Inflation(std::span<const uint8_t> data, uint8_t* out, size_t total, std::vector<uint8_t> packed = {})
        : packed_(std::move(packed)), out_(out), total_(total)
    {
        size_t at = 4, done = 0;
        while (done < total) {
            if (data.size() - at < 8)
                badData();
            const uint32_t raw = get32(data, at), size = get32(data, at + 4);
            at += 8;
            if (raw == 0 || raw > MaxBlock || raw > total - done || size > data.size() - at)
                badData();
            blocks_.push_back({data.data() + at, size, done, raw});
            done += raw;
            at += size;
        }
        if (at != data.size())
            badData();
        done_.assign(blocks_.size(), 0);
        closed_ = true;
    }

    // Blocks to come by add(), up to close().
    Inflation(uint8_t* out, size_t total) : out_(out), total_(total) {}

    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;

    ~Inflation() override { stop(); }

    // Helpers take no more blocks; answers once none writes any more.
    void stop()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        more_.notify_all();
        changed_.wait(lock, [&] { return helping_ == 0; });
    }

    // The next `raw` bytes of the body, compressed in `data`.
    void add(std::unique_ptr<uint8_t[]> data, size_t size, size_t raw)
    {
        {
            std::lock_guard lock(mutex_);
            const size_t at = blocks_.empty() ? 0 : blocks_.back().out + blocks_.back().raw;
            blocks_.push_back({data.get(), size, at, raw});
            done_.push_back(0);
            owned_.push_back(std::move(data));
        }
        more_.notify_one();
        changed_.notify_all();
    }

    // No more blocks come; they are known to add up to the total.
    void close()
    {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        more_.notify_all();
        changed_.notify_all();
    }

    // The blocks stopped coming: a reader waiting for them stops.
    void fail()
    {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        more_.notify_all();
        changed_.notify_all();
    }

    // Helpers for all blocks but the one the reader starts on, on threads
    // kept between messages. Made by make_shared: a helper not started yet
    // keeps the inflation until it finds it stopped.
    void startHelpers()
    {
        // Handing blocks over costs more than inflating a small body here.
        constexpr size_t ParallelFrom = 1 << 20;
        size_t wanted = total_ < ParallelFrom ? 0 : std::clamp<size_t>(usableProcessors(), 1, 4) - 1;
        if (closed_)
            wanted = std::min(wanted, blocks_.empty() ? 0 : blocks_.size() - 1);
        try {
            for (size_t i = 0; i < wanted; ++i)
                Workers::waiting().run([self = shared_from_this()] { self->help(); });
        } catch (const std::system_error&) {
            // Fewer threads: the reader inflates what they would have.
        }
    }

    size_t await(size_t wanted) override
    {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (failed_)
                    badData();
                if (readyLocked() >= wanted || allDoneLocked())
                    return readyLocked();
            }
            // Rather than wait, inflate the next block not yet taken.
            if (!own_)
                own_ = std::make_unique<inflate_state>();
            if (inflateNext(*own_, false))
                continue;
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return failed_ || readyLocked() >= wanted || allDoneLocked() || next_ < blocks_.size();
            });
        }
    }

private:
    struct Block {
        const uint8_t* in;
        size_t size, out, raw;
    };

    // A helper's part: blocks taken in turn until none is left, unless the
    // inflation was stopped before it began.
    void help()
    {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            ++helping_;
        }
        // On the helper's stack, whose pages stay with the thread between
        // messages. Not a thread_local block: the C library registers that
        // for the thread's end in memory it allocates, and ends the
        // process when a thread starts where there is none left.
        inflate_state inflater;
        while (inflateNext(inflater, true)) {
        }
        {
            std::lock_guard lock(mutex_);
            --helping_;
        }
        changed_.notify_all();
    }

    // Takes the next block and inflates it; false when none is left (after
    // waiting for one, if asked to) or it does not inflate.
    bool inflateNext(inflate_state& inflater, bool wait)
    {
        size_t i;
        Block b;
        {
            std::unique_lock lock(mutex_);
            if (wait)
                more_.wait(lock, [&] { return stopping_ || failed_ || closed_ || next_ < blocks_.size(); });
            if (stopping_ || failed_ || next_ >= blocks_.size())
                return false;
            i = next_++;
            b = blocks_[i];
        }
        // A whole zlib stream whose check value matches, of exactly `raw`
        // bytes, or the block is refused.
        isal_inflate_init(&inflater);
        inflater.crc_flag = ISAL_ZLIB;
        inflater.next_in = const_cast<uint8_t*>(b.in);
        inflater.avail_in = uint32_t(b.size);
        inflater.next_out = out_ + b.out;
        inflater.avail_out = uint32_t(b.raw);
        const bool good = isal_inflate_stateless(&inflater) == ISAL_DECOMP_OK &&
                          inflater.block_state == ISAL_BLOCK_FINISH && inflater.avail_out == 0;
        {
            std::lock_guard lock(mutex_);
            if (!good) {
                failed_ = true;
            } else {
                done_[i] = 1;
                while (inOrder_ < blocks_.size() && done_[inOrder_])
                    ++inOrder_;
            }
        }
        changed_.notify_all();
        if (!good)
            more_.notify_all();
        return good;
    }

    bool allDoneLocked() const { return closed_ && inOrder_ == blocks_.size(); }

    size_t readyLocked() const
    {
        if (inOrder_ < blocks_.size())
            return blocks_[inOrder_].out;
        if (closed_)
            return total_;
        return blocks_.empty() ? 0 : blocks_.back().out + blocks_.back().raw;
    }

    std::vector<uint8_t> packed_;
    std::vector<std::unique_ptr<uint8_t[]>> owned_; // blocks added, under the mutex
    uint8_t* out_;
    size_t total_;
    std::mutex mutex_;
    std::condition_variable changed_; // a block inflated or added, or a failure: for the reader
    std::condition_variable more_;    // a block to take, or the end: for the helpers
    std::vector<Block> blocks_;       // under the mutex
    size_t next_ = 0;                 // the next block to take, under the mutex
    std::vector<uint8_t> done_;       // by block, under the mutex
    size_t inOrder_ = 0;              // blocks inflated from the first on, under the mutex
    bool closed_ = false;             // under the mutex
    bool failed_ = false;             // under the mutex
    bool stopping_ = false;           // under the mutex
    size_t helping_ = 0;              // helpers at work, under the mutex
    std::unique_ptr<inflate_state> own_; // the reader's
};

namespace {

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

// The total a compressed body announces, checked against the limit.
size_t compressedTotal(std::span<const uint8_t> data, size_t maxSize)
{
    if (data.size() < 4)
        badData();
    const uint32_t total = get32(data, 0);
    if (total > maxSize)
        throw RemoteError(format("Message of %u bytes exceeds the limit of %zu bytes", total, maxSize));
    if (total / MaxExpansion > data.size())
        badData();
    return total;
}

} // namespace

std::vector<uint8_t> compressBlocks(std::span<const uint8_t> data, size_t blockSize)
{
    std::vector<uint8_t> out(4);
    put32(out.data(), uint32_t(data.size()));
    Deflater deflater;
    for (size_t at = 0; at < data.size(); at += blockSize)
        deflater.addBlock(out, data.data() + at, std::min(blockSize, data.size() - at));
    return out;
}

std::vector<uint8_t> decompressBlocks(std::span<const uint8_t> data, size_t maxSize)
{
    std::vector<uint8_t> out(compressedTotal(data, maxSize));
    const auto inflation = std::make_shared<Inflation>(data, out.data(), out.size());
    // Helpers write into `out`: they are done however this ends.
    struct Stop {
        Inflation& inflation;
        ~Stop() { inflation.stop(); }
    } stop{*inflation};
    inflation->startHelpers();
    inflation->await(out.size());
    return out;
}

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
