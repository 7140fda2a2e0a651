#include "EncodedArray.h"

#include "Errors.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace remoting {

namespace {

// The records are written a piece at a time into a buffer that stays in
// the processor's caches, each full piece then kept.
constexpr size_t PieceBytes = 256 * 1024;

// The kept bytes lie in 2 MiB mappings of their own, asked for as huge
// pages: a 100,000-product list keeps some 60 MB, which in 4 KiB pages
// is 15,000 page faults per list, a fifth of a second on a virtual
// machine; and unmapped, they go back to the system at once.
constexpr size_t ChunkBytes = size_t(2) << 20;

uint8_t* mapChunk()
{
    // Twice the size, then cut to a 2 MiB boundary, where a huge page fits.
    void* wide = mmap(nullptr, 2 * ChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(wide);
    auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + ChunkBytes - 1) &
                                               ~uintptr_t(ChunkBytes - 1));
    if (aligned > start)
        munmap(start, size_t(aligned - start));
    if (uint8_t* end = aligned + ChunkBytes; end < start + 2 * ChunkBytes)
        munmap(end, size_t(start + 2 * ChunkBytes - end));
#ifdef MADV_HUGEPAGE
    madvise(aligned, ChunkBytes, MADV_HUGEPAGE);
#endif
    return aligned;
}

} // namespace

// Keeps each full piece and writes on in the same buffer.
struct EncodedArray::Pieces : BinaryWriter::Sink {
    EncodedArray& array;
    explicit Pieces(EncodedArray& a) : array(a) {}
    void drain(ByteBuffer& out) override
    {
        array.keep(out.data(), out.size());
        out.clear();
    }
};

EncodedArray::EncodedArray(const ClassInfo& arrayClass)
    : class_(&arrayClass), sink_(std::make_unique<Pieces>(*this)), writer_(std::make_unique<BinaryWriter>(open_))
{
    if (arrayClass.classKind != ClassKind::ObjectArray || !arrayClass.itemClass)
        throw RemoteError(std::string("Not an array of records: ") + arrayClass.name);
    encoded_ = this;
    writer_->setSink(sink_.get(), PieceBytes);
}

void EncodedArray::keep(const uint8_t* data, size_t size)
{
    while (size > 0) {
        if (chunks_.empty() || chunks_.back().size == ChunkBytes) {
            if (chunks_.size() == chunks_.capacity())
                chunks_.reserve(2 * chunks_.size() + 8);
            chunks_.push_back({mapChunk(), 0}); // cannot throw once mapped
        }
        Chunk& last = chunks_.back();
        const size_t n = std::min(size, ChunkBytes - last.size);
        std::memcpy(last.data + last.size, data, n);
        last.size += n;
        data += n;
        size -= n;
    }
}

EncodedArray::~EncodedArray()
{
    for (const Chunk& chunk : chunks_)
        munmap(chunk.data, ChunkBytes);
}

void EncodedArray::add(const Structure& record)
{
    if (records_ == INT32_MAX)
        throw RemoteError("Array index out of bounds");
    writer_->writeElement(&record);
    ++records_;
}

void EncodedArray::append(EncodedArray& part)
{
    if (&part == this || part.class_ != class_)
        throw RemoteError("Arrays of different classes cannot be joined");
    if (part.records_ > INT32_MAX - records_)
        throw RemoteError("Array index out of bounds");
    // What each holds unkept goes to its own chunks first: the order of
    // the bytes is then that of the chunks.
    keep(open_.data(), open_.size());
    open_.clear();
    part.keep(part.open_.data(), part.open_.size());
    part.open_.clear();
    chunks_.reserve(chunks_.size() + part.chunks_.size());
    // Cannot throw now: the room is there.
    chunks_.insert(chunks_.end(), part.chunks_.begin(), part.chunks_.end());
    part.chunks_.clear();
    records_ += part.records_;
    part.records_ = 0;
}

size_t EncodedArray::size() const
{
    size_t n = open_.size();
    for (const Chunk& chunk : chunks_)
        n += chunk.size;
    return n;
}

std::unique_ptr<Structure> EncodedArray::decode() const
{
    ByteBuffer whole;
    whole.reserve(size());
    pieces([&](const uint8_t* data, size_t n) { whole.insert(whole.end(), data, data + n); });
    std::unique_ptr<Structure> made(class_->create());
    auto& array = static_cast<ObjectArray&>(*made);
    BinaryReader reader(whole.data(), whole.size());
    for (int i = 0; i < records_; ++i) {
        auto record = reader.readStruct({}, *class_->itemClass, nullptr, i);
        array.Add(record ? std::move(*record) : nullptr);
    }
    return made;
}

void EncodedArray::WriteComplex(Serializer& serializer) const
{
    decode()->WriteComplex(serializer);
}

} // namespace remoting
