#include "BinarySerializer.h"

#include "Array.h"
#include "Errors.h"
#include "Registry.h"
#include "Structure.h"

#include <bit>
#include <cstring>

namespace remoting {

static_assert(std::endian::native == std::endian::little, "the binary encoding is written for little-endian hosts");

namespace {

[[noreturn]] void unavailable()
{
    throw RemoteError("Operation not supported by this serializer");
}

} // namespace

// ---- writer

void BinaryWriter::putInt32(int32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out_.insert(out_.end(), b, b + 4);
}

void BinaryWriter::putInt64(int64_t v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out_.insert(out_.end(), b, b + 8);
}

void BinaryWriter::putDouble(double v)
{
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    out_.insert(out_.end(), b, b + 8);
}

void BinaryWriter::putString(std::string_view s)
{
    putInt32(int32_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
}

void BinaryWriter::writeInteger(std::string_view, int32_t value, int) { putInt32(value); }
void BinaryWriter::writeInt64(std::string_view, int64_t value, int) { putInt64(value); }
void BinaryWriter::writeEnumerated(std::string_view, const EnumInfo&, int32_t ordinal, int) { putInt32(ordinal); }
void BinaryWriter::writeAnsiString(std::string_view, const std::string& value, int) { putString(value); }
void BinaryWriter::writeDateTime(std::string_view, double value, int) { putDouble(value); }
void BinaryWriter::writeDouble(std::string_view, double value, int) { putDouble(value); }
void BinaryWriter::writeCurrency(std::string_view, Currency value, int) { putInt64(value.raw); }

void BinaryWriter::writeBinary(std::string_view, const BinaryStream* value, int)
{
    if (!value) {
        putByte(0);
        return;
    }
    putByte(1);
    putInt32(int32_t(value->size()));
    out_.insert(out_.end(), value->bytes().begin(), value->bytes().end());
}

void BinaryWriter::writeStruct(std::string_view, const Structure* value, const ClassInfo&, int)
{
    if (!value) {
        putByte(0);
        return;
    }
    putByte(1);
    putString(value->ClassName());
    value->WriteComplex(*this);
}

void BinaryWriter::writeArray(std::string_view, const Array* value, const ClassInfo&, int)
{
    if (!value) {
        putByte(0);
        return;
    }
    putByte(1);
    putInt32(value->Count());
    value->WriteComplex(*this);
}

void BinaryWriter::readInteger(std::string_view, int32_t&, int) { unavailable(); }
void BinaryWriter::readInt64(std::string_view, int64_t&, int) { unavailable(); }
void BinaryWriter::readEnumerated(std::string_view, const EnumInfo&, int32_t&, int) { unavailable(); }
void BinaryWriter::readAnsiString(std::string_view, std::string&, int) { unavailable(); }
void BinaryWriter::readDateTime(std::string_view, double&, int) { unavailable(); }
void BinaryWriter::readDouble(std::string_view, double&, int) { unavailable(); }
void BinaryWriter::readCurrency(std::string_view, Currency&, int) { unavailable(); }
std::optional<std::unique_ptr<BinaryStream>> BinaryWriter::readBinary(std::string_view, BinaryStream*, int) { unavailable(); }
std::optional<std::unique_ptr<Structure>> BinaryWriter::readStruct(std::string_view, const ClassInfo&, Structure*, int) { unavailable(); }
std::optional<std::unique_ptr<Structure>> BinaryWriter::readArray(std::string_view, const ClassInfo&, Structure*, int) { unavailable(); }

// ---- reader

struct DepthGuard {
    explicit DepthGuard(BinaryReader& r) : reader(r)
    {
        if (++reader.depth_ > reader.maxDepth_) {
            --reader.depth_;
            throw RemoteError(format("Stream read error: nesting deeper than %d levels", reader.maxDepth_));
        }
    }
    ~DepthGuard() { --reader.depth_; }
    BinaryReader& reader;
};

void BinaryReader::need(size_t n) const
{
    if (n > size_ - pos_)
        throw RemoteError("Stream read error: unexpected end of data");
}

int32_t BinaryReader::getInt32()
{
    need(4);
    int32_t v;
    std::memcpy(&v, data_ + pos_, 4);
    pos_ += 4;
    return v;
}

int64_t BinaryReader::getInt64()
{
    need(8);
    int64_t v;
    std::memcpy(&v, data_ + pos_, 8);
    pos_ += 8;
    return v;
}

double BinaryReader::getDouble()
{
    need(8);
    double v;
    std::memcpy(&v, data_ + pos_, 8);
    pos_ += 8;
    return v;
}

uint8_t BinaryReader::getByte()
{
    need(1);
    return data_[pos_++];
}

bool BinaryReader::getPresence()
{
    const uint8_t b = getByte();
    if (b > 1)
        throw RemoteError(format("Stream read error: invalid presence flag %d", int(b)));
    return b == 1;
}

std::string BinaryReader::getString()
{
    const int32_t length = getInt32();
    if (length < 0 || size_t(length) > remaining())
        throw RemoteError(format("Stream read error: Invalid string length \"%d\"", length));
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_t(length));
    pos_ += size_t(length);
    return s;
}

void BinaryReader::readInteger(std::string_view, int32_t& value, int) { value = getInt32(); }
void BinaryReader::readInt64(std::string_view, int64_t& value, int) { value = getInt64(); }

void BinaryReader::readEnumerated(std::string_view, const EnumInfo& type, int32_t& ordinal, int)
{
    const int32_t v = getInt32();
    if (v < 0 || v >= type.count())
        throw RemoteError(format("Stream read error: invalid value %d for type \"%s\"", v, type.name));
    ordinal = v;
}

void BinaryReader::readAnsiString(std::string_view, std::string& value, int) { value = getString(); }
void BinaryReader::readDateTime(std::string_view, double& value, int) { value = getDouble(); }
void BinaryReader::readDouble(std::string_view, double& value, int) { value = getDouble(); }
void BinaryReader::readCurrency(std::string_view, Currency& value, int) { value.raw = getInt64(); }

std::optional<std::unique_ptr<BinaryStream>> BinaryReader::readBinary(std::string_view, BinaryStream*, int)
{
    if (!getPresence())
        return std::unique_ptr<BinaryStream>();
    const int32_t length = getInt32();
    if (length < 0 || size_t(length) > remaining())
        throw RemoteError(format("Stream read error: Invalid binary length \"%d\"", length));
    auto block = std::make_unique<BinaryStream>(data_ + pos_, size_t(length));
    pos_ += size_t(length);
    return block;
}

std::optional<std::unique_ptr<Structure>> BinaryReader::readStruct(std::string_view, const ClassInfo& declared,
                                                                   Structure*, int)
{
    if (!getPresence())
        return std::unique_ptr<Structure>();
    DepthGuard guard(*this);
    const std::string className = getString();
    const ClassInfo* cls = findClass(className);
    if (!cls)
        throw RemoteError(format("Unknown class \"%s\" found in stream.", className.c_str()));
    if (!cls->derivesFrom(declared))
        throw RemoteError(format("Unexpected class found in stream; class \"%s\" does not descend from \"%s\".",
                                 className.c_str(), declared.name));
    std::unique_ptr<Structure> object(cls->create());
    object->ReadComplex(*this);
    return object;
}

std::optional<std::unique_ptr<Structure>> BinaryReader::readArray(std::string_view, const ClassInfo& declared,
                                                                  Structure*, int)
{
    if (!getPresence())
        return std::unique_ptr<Structure>();
    DepthGuard guard(*this);
    const int32_t count = getInt32();
    // Every element takes at least one byte (an absent record), values four.
    const size_t minimum = declared.classKind == ClassKind::ObjectArray ? 1 : 4;
    if (count < 0 || size_t(count) > remaining() / minimum)
        throw RemoteError(format("Stream read error: Invalid array count \"%d\"", count));
    std::unique_ptr<Structure> object(declared.create());
    auto* array = static_cast<Array*>(object.get());
    array->prepareForRead(count);
    array->ReadComplex(*this);
    return object;
}

void BinaryReader::writeInteger(std::string_view, int32_t, int) { unavailable(); }
void BinaryReader::writeInt64(std::string_view, int64_t, int) { unavailable(); }
void BinaryReader::writeEnumerated(std::string_view, const EnumInfo&, int32_t, int) { unavailable(); }
void BinaryReader::writeAnsiString(std::string_view, const std::string&, int) { unavailable(); }
void BinaryReader::writeDateTime(std::string_view, double, int) { unavailable(); }
void BinaryReader::writeDouble(std::string_view, double, int) { unavailable(); }
void BinaryReader::writeCurrency(std::string_view, Currency, int) { unavailable(); }
void BinaryReader::writeBinary(std::string_view, const BinaryStream*, int) { unavailable(); }
void BinaryReader::writeStruct(std::string_view, const Structure*, const ClassInfo&, int) { unavailable(); }
void BinaryReader::writeArray(std::string_view, const Array*, const ClassInfo&, int) { unavailable(); }

std::vector<uint8_t> encodeBinary(const Structure& value)
{
    std::vector<uint8_t> out;
    BinaryWriter writer(out);
    if (value.classInfo().isArray())
        writer.writeArray({}, static_cast<const Array*>(&value), value.classInfo(), -1);
    else
        writer.writeStruct({}, &value, value.classInfo(), -1);
    return out;
}

std::unique_ptr<Structure> decodeBinary(std::span<const uint8_t> bytes, const ClassInfo& declared)
{
    BinaryReader reader(bytes);
    auto answer = declared.isArray() ? reader.readArray({}, declared, nullptr, -1)
                                     : reader.readStruct({}, declared, nullptr, -1);
    if (!reader.atEnd())
        throw RemoteError(format("Stream read error: %zu bytes left after the value", reader.remaining()));
    return answer ? std::move(*answer) : nullptr;
}

} // namespace remoting
