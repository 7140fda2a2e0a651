#pragma once

// A binary message's body compressed in blocks, each a zlib stream: blocks
// are compressed by workers while the body is still being written, and
// inflated by helpers while the values are already being read. The format
// is in docs/protocol.md.
#include "BinarySerializer.h"
#include "Envelope.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// igzip's state for inflating, kept by the reader between blocks.
struct inflate_state;

namespace remoting {

// The binary message's fixed header: a streamed body's first block is sent
// with it and the body's total before it.
constexpr size_t HeaderSize = 24;
// The largest block a compressed body may hold.
constexpr size_t MaxBlock = size_t(16) << 20;
// Deflate cannot expand data more than this: a total beyond it is a lie,
// refused before anything is allocated for it.
constexpr size_t MaxExpansion = 1032;
// Blocks this long are worth handing to a worker.
constexpr size_t ParallelBlock = 64 * 1024;

inline void put32(uint8_t* at, uint32_t v)
{
    std::memcpy(at, &v, 4);
}

inline uint32_t get32(std::span<const uint8_t> in, size_t at)
{
    uint32_t v;
    std::memcpy(&v, in.data() + at, 4);
    return v;
}

// Raises the reading error of a compressed body that is not what it says.
[[noreturn]] void badData();

// The total a compressed body announces, checked against the limit.
size_t compressedTotal(std::span<const uint8_t> data, size_t maxSize);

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
        const std::function<void(std::span<const uint8_t>)>* send = nullptr; // a Message::Piece
    };

    Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends one block: raw size, compressed size, zlib stream.
    void addBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size);

    // The last block of a body that has blocks still being compressed: it
    // is compressed here meanwhile, and joins `out` after them.
    void addLastBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size);

    // A full block is compressed by a worker while the body is still being
    // written; the results join `out` in order. The worker reads the block
    // where it lies in `buffer`, kept until it is done.
    void queueBlock(std::vector<uint8_t>& out, const Buffer& buffer, size_t at, size_t size);

    // The blocks at the front that are compressed already, without waiting:
    // each goes on as soon as it and every one before it is done.
    void collectDone(std::vector<uint8_t>& out);

    // Every queued block, in order.
    void finish(std::vector<uint8_t>& out);

    // Drops what was queued for a body that is not sent after all.
    void discard();

    // From here on, blocks are sent as `streaming` says rather than joining
    // `out`, the next as segment `index`; null: no longer. Nothing may be
    // queued when it changes.
    void stream(const Streaming* streaming, uint32_t index);
    // The segments sent or queued so far.
    uint32_t blocks() const { return blocks_; }

    // A body buffer no block reads any more, to write on again, or one
    // kept from an earlier message; empty when there is none.
    ByteBuffer spareBuffer();
    // A body buffer no block reads any more, for writing on. Every one is
    // kept while the body is written: a buffer freed is soon allocated
    // again for a later block, and its pages faulted in again.
    void keepSpare(ByteBuffer&& buffer);
    // The body is written: its buffers go where the next message finds them.
    void shelveSpares();
    // Keeps a body buffer for later messages, and hands one out.
    static void keepBuffer(ByteBuffer&& buffer);
    static ByteBuffer keptBuffer(size_t atLeast = 0);

    ~Deflater();

private:
    struct Work;

    struct Pending {
        std::future<void> done;
        std::unique_ptr<Work> work;
        Buffer buffer;
    };

    // A block compressed, in its turn: sent, or put after the others.
    void append(std::vector<uint8_t>& out, const Work& work);

    static size_t inFlight();

    class Shelf;

    // Null once destroyed.
    static Shelf* shelf();

    static std::unique_ptr<Work> takeWork();

    Work& own();

    void collectOne(std::vector<uint8_t>& out);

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
    Inflation(std::span<const uint8_t> data, uint8_t* out, size_t total, std::vector<uint8_t> packed = {});

    // Blocks to come by add(), up to close().
    Inflation(uint8_t* out, size_t total);

    Inflation(const Inflation&) = delete;
    Inflation& operator=(const Inflation&) = delete;

    ~Inflation() override;

    // Helpers take no more blocks; answers once none writes any more.
    void stop();

    // The next `raw` bytes of the body, compressed in `data`.
    void add(std::unique_ptr<uint8_t[]> data, size_t size, size_t raw);

    // No more blocks come; they are known to add up to the total.
    void close();

    // The blocks stopped coming: a reader waiting for them stops.
    void fail();

    // Helpers for all blocks but the one the reader starts on, on threads
    // kept between messages. Made by make_shared: a helper not started yet
    // keeps the inflation until it finds it stopped.
    void startHelpers();

    size_t await(size_t wanted) override;

private:
    struct Block {
        const uint8_t* in;
        size_t size, out, raw;
    };

    // A helper's part: blocks taken in turn until none is left, unless the
    // inflation was stopped before it began.
    void help();

    // Takes the next block and inflates it; false when none is left (after
    // waiting for one, if asked to) or it does not inflate.
    bool inflateNext(inflate_state& inflater, bool wait);

    bool allDoneLocked() const { return closed_ && inOrder_ == blocks_.size(); }

    size_t readyLocked() const;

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

// Splits data into zlib blocks of at most `blockSize` bytes each, and back.
std::vector<uint8_t> compressBlocks(std::span<const uint8_t> data, size_t blockSize);
std::vector<uint8_t> decompressBlocks(std::span<const uint8_t> data, size_t maxSize);

} // namespace remoting
