#include "EncodedArray.h"

#include "Errors.h"

#include <cstring>

namespace remoting {

namespace {

// Pieces of about this much: each is handed on whole, so a compressing
// writer gets its blocks a piece at a time.
constexpr size_t PieceBytes = 256 * 1024;

} // namespace

// Takes each full piece away from the writer and keeps it.
struct EncodedArray::Pieces : BinaryWriter::Sink {
    std::vector<ByteBuffer>& done;
    explicit Pieces(std::vector<ByteBuffer>& d) : done(d) {}
    void drain(ByteBuffer& out) override
    {
        done.push_back(std::move(out));
        out = ByteBuffer();
        out.reserve(PieceBytes + PieceBytes / 8);
    }
};

EncodedArray::EncodedArray(const ClassInfo& arrayClass)
    : class_(&arrayClass), sink_(std::make_unique<Pieces>(done_)), writer_(std::make_unique<BinaryWriter>(open_))
{
    if (arrayClass.classKind != ClassKind::ObjectArray || !arrayClass.itemClass)
        throw RemoteError(std::string("Not an array of records: ") + arrayClass.name);
    encoded_ = this;
    writer_->setSink(sink_.get(), PieceBytes);
}

EncodedArray::~EncodedArray() = default;

void EncodedArray::add(const Structure& record)
{
    if (records_ == INT32_MAX)
        throw RemoteError("Array index out of bounds");
    writer_->writeElement(&record);
    ++records_;
}

size_t EncodedArray::size() const
{
    size_t n = open_.size();
    for (const ByteBuffer& piece : done_)
        n += piece.size();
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
