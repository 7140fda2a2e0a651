#pragma once

#include "Array.h"
#include "BinarySerializer.h"

#include <memory>
#include <vector>

namespace remoting {

// A long list of records kept as their binary encoding instead of as the
// records: each is written as soon as it is complete and may be freed
// right after, while it is still in the processor's caches. A server lists
// 100,000 products this way without holding them all as records, and the
// reply copies bytes instead of walking records that left the caches long
// ago. The binary writer and sizer take the bytes as they are; any other
// writer (SOAP, text) gets the records read back from them.
//
// It is filled by `add` only; the array operations of its base see it
// empty.
class EncodedArray final : public ObjectArray {
public:
    // `arrayClass` is the object array class it stands for.
    explicit EncodedArray(const ClassInfo& arrayClass);
    ~EncodedArray() override;
    EncodedArray(const EncodedArray&) = delete;
    EncodedArray& operator=(const EncodedArray&) = delete;

    const ClassInfo& classInfo() const override { return *class_; }

    // Appends the record, of the array's item class or one descending from
    // it, as the binary writer writes an element.
    void add(const Structure& record);
    // Appends the elements of `part`, an array of the same class, after
    // these, taking its bytes over where they lie; `part` is left empty. A
    // list encoded in parts side by side becomes one without a copy.
    void append(EncodedArray& part);

    int count() const { return records_; }
    // Bytes of the elements, in order, as `pieces` hands them.
    size_t size() const;
    template <class F>
    void pieces(F&& f) const
    {
        for (const Chunk& chunk : chunks_)
            f(chunk.data, chunk.size);
        if (!open_.empty())
            f(open_.data(), open_.size());
    }

    // The elements read back, as an array of the class it stands for.
    std::unique_ptr<Structure> decode() const;

    void WriteComplex(Serializer& serializer) const override;

private:
    struct Pieces;
    // Written bytes, in mappings of their own: see EncodedArray.cpp.
    struct Chunk {
        uint8_t* data = nullptr;
        size_t size = 0;
    };
    void keep(const uint8_t* data, size_t size);

    const ClassInfo* class_;
    int records_ = 0;
    std::vector<Chunk> chunks_;
    // Where the records are written, a piece at a time, then kept.
    ByteBuffer open_;
    std::unique_ptr<Pieces> sink_;
    std::unique_ptr<BinaryWriter> writer_;
};

} // namespace remoting
