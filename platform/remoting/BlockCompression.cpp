#include "BlockCompression.h"

#include "Errors.h"
#include "Workers.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace remoting {

namespace {

// Compressing, not sending, dominates large replies on a LAN: igzip's level
// 2 is as fast as its first and compresses a little better.
constexpr int Level = 2;
constexpr uint32_t LevelBuffer = ISAL_DEF_LVL2_DEFAULT;

} // namespace

[[noreturn]] void badData()
{
    throw RemoteError("Stream read error: invalid compressed data");
}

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

// What compressing a block needs: igzip's level buffer and room for the
// stream, kept from block to block. The stream lies behind room for the
// framing of a segment and the message's header, so that a block is
// sealed and sent where it was compressed.
struct Deflater::Work {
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

// Compressing buffers and body buffers kept between messages: new
// ones cost a page fault every few kilobytes, and giving them back
// makes the system flush its mappings on every processor.
class Deflater::Shelf {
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
            size_t(std::count_if(buffers_.begin(), buffers_.end(),
                                 [](const ByteBuffer& k) { return k.capacity() > LargeBuffer; })) >= KeptLarge)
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

Deflater::Deflater() = default;

void Deflater::addBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
{
    Work& own = this->own();
    own.deflate(data, size, streaming_, blocks_++);
    append(out, own);
}

void Deflater::addLastBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size)
{
    Work& own = this->own();
    own.deflate(data, size, streaming_, blocks_++);
    finish(out);
    append(out, own);
}

void Deflater::queueBlock(std::vector<uint8_t>& out, const Buffer& buffer, size_t at, size_t size)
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

void Deflater::collectDone(std::vector<uint8_t>& out)
{
    while (!pending_.empty() &&
           pending_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        collectOne(out);
}

void Deflater::finish(std::vector<uint8_t>& out)
{
    while (!pending_.empty())
        collectOne(out);
}

void Deflater::discard()
{
    for (auto& p : pending_) {
        p.done.wait();
        spare_.push_back(std::move(p.work));
    }
    pending_.clear();
}

void Deflater::stream(const Streaming* streaming, uint32_t index)
{
    streaming_ = streaming;
    blocks_ = index;
}

ByteBuffer Deflater::spareBuffer()
{
    if (spareBuffers_.empty())
        return keptBuffer();
    ByteBuffer b = std::move(spareBuffers_.back());
    spareBuffers_.pop_back();
    return b;
}

void Deflater::keepSpare(ByteBuffer&& buffer)
{
    if (buffer.capacity() >= ParallelBlock && spareBuffers_.size() < MaxSpares)
        spareBuffers_.push_back(std::move(buffer));
}

void Deflater::shelveSpares()
{
    for (auto& b : spareBuffers_)
        keepBuffer(std::move(b));
    spareBuffers_.clear();
}

void Deflater::keepBuffer(ByteBuffer&& buffer)
{
    if (Shelf* kept = shelf())
        kept->give(std::move(buffer));
}

ByteBuffer Deflater::keptBuffer(size_t atLeast)
{
    Shelf* kept = shelf();
    return kept ? kept->takeBuffer(atLeast) : ByteBuffer{};
}

Deflater::~Deflater()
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

void Deflater::append(std::vector<uint8_t>& out, const Work& work)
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

size_t Deflater::inFlight()
{
    static const size_t n = std::clamp<size_t>(usableProcessors(), 1, 4);
    return n;
}

Deflater::Shelf* Deflater::shelf()
{
    static Shelf kept;
    return Shelf::gone() ? nullptr : &kept;
}

std::unique_ptr<Deflater::Work> Deflater::takeWork()
{
    Shelf* kept = shelf();
    return kept ? kept->take() : std::make_unique<Work>();
}

Deflater::Work& Deflater::own()
{
    if (!own_)
        own_ = takeWork();
    return *own_;
}

void Deflater::collectOne(std::vector<uint8_t>& out)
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

Inflation::Inflation(std::span<const uint8_t> data, uint8_t* out, size_t total, std::vector<uint8_t> packed)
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

Inflation::Inflation(uint8_t* out, size_t total) : out_(out), total_(total) {}

Inflation::~Inflation()
{
    stop();
}

void Inflation::stop()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    more_.notify_all();
    changed_.wait(lock, [&] { return helping_ == 0; });
}

void Inflation::add(std::unique_ptr<uint8_t[]> data, size_t size, size_t raw)
{
    {
        std::lock_guard lock(mutex_);
        // Room in all three first: a block listed without its flag or its
        // bytes would be inflated by a helper from memory already freed.
        const auto room = [](auto& list) {
            if (list.size() == list.capacity())
                list.reserve(std::max<size_t>(16, list.capacity() * 2));
        };
        room(blocks_);
        room(done_);
        room(owned_);
        const size_t at = blocks_.empty() ? 0 : blocks_.back().out + blocks_.back().raw;
        owned_.push_back(std::move(data));
        done_.push_back(0);
        blocks_.push_back({owned_.back().get(), size, at, raw});
    }
    more_.notify_one();
    changed_.notify_all();
}

void Inflation::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    more_.notify_all();
    changed_.notify_all();
}

void Inflation::fail()
{
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    more_.notify_all();
    changed_.notify_all();
}

void Inflation::startHelpers()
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

size_t Inflation::await(size_t wanted)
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

void Inflation::help()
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

bool Inflation::inflateNext(inflate_state& inflater, bool wait)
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

size_t Inflation::readyLocked() const
{
    if (inOrder_ < blocks_.size())
        return blocks_[inOrder_].out;
    if (closed_)
        return total_;
    return blocks_.empty() ? 0 : blocks_.back().out + blocks_.back().raw;
}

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

} // namespace remoting
