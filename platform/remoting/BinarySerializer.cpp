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

template <class T>
static const T& member(const FieldInfo& f, const void* self)
{
    return *static_cast<const T*>(f.slot(const_cast<void*>(self)));
}

void BinaryWriter::append(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
}

void BinaryWriter::putInt32(int32_t v)
{
    append(&v, 4);
}

void BinaryWriter::putInt64(int64_t v)
{
    append(&v, 8);
}

void BinaryWriter::putDouble(double v)
{
    append(&v, 8);
}

void BinaryWriter::putString(std::string_view s)
{
    putInt32(int32_t(s.size()));
    append(s.data(), s.size());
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
    append(value->data(), value->size());
    drainIfFull();
}

void BinaryWriter::writeStruct(std::string_view, const Structure* value, const ClassInfo&, int)
{
    putRecord(value);
}

void BinaryWriter::writeArray(std::string_view, const Array* value, const ClassInfo&, int)
{
    putArray(value);
}

void BinaryWriter::putRecord(const Structure* value)
{
    if (!value) {
        putByte(0);
        return;
    }
    putByte(1);
    const ClassInfo& info = value->classInfo();
    putString(info.nameView());
    // Records are driven by their descriptions alone; anything else keeps
    // its own way of writing itself.
    if (info.classKind == ClassKind::Record)
        putFields(info, value);
    else
        value->WriteComplex(*this);
}

void BinaryWriter::putArray(const Array* value)
{
    if (!value) {
        putByte(0);
        return;
    }
    putByte(1);
    const int count = value->Count();
    putInt32(count);
    if (value->classInfo().classKind != ClassKind::ObjectArray) {
        value->WriteComplex(*this);
        return;
    }
    const auto* records = static_cast<const ObjectArray*>(value);
    for (int i = 0; i < count; ++i) {
        putRecord(records->GetItems(i));
        drainIfFull();
    }
}


namespace {

bool nested(Kind kind)
{
    return kind == Kind::Binary || kind == Kind::Struct || kind == Kind::Array;
}

size_t plainSize(const FieldInfo& f, const void* self)
{
    switch (f.kind) {
    case Kind::Int64:
    case Kind::DateTime:
    case Kind::Double:
    case Kind::Currency:
        return 8;
    case Kind::String:
        return 4 + member<std::string>(f, self).size();
    default:
        return 4;
    }
}

template <class T>
uint8_t* put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

uint8_t* putPlain(uint8_t* at, const FieldInfo& f, const void* self)
{
    switch (f.kind) {
    case Kind::Integer:
    case Kind::Enum:
        return put(at, member<int32_t>(f, self));
    case Kind::Int64:
        return put(at, member<int64_t>(f, self));
    case Kind::Boolean:
        return put(at, int32_t(member<bool>(f, self) ? 1 : 0));
    case Kind::String: {
        const std::string& s = member<std::string>(f, self);
        at = put(at, int32_t(s.size()));
        if (!s.empty())
            std::memcpy(at, s.data(), s.size());
        return at + s.size();
    }
    case Kind::DateTime:
    case Kind::Double:
        return put(at, member<double>(f, self));
    case Kind::Currency:
        return put(at, member<Currency>(f, self).raw);
    default:
        return at;
    }
}

} // namespace

void BinaryWriter::putFields(const ClassInfo& info, const void* object)
{
    // Field slots take the object as the Structure it is.
    const void* self = static_cast<const void*>(static_cast<const Structure*>(object));
    const auto& order = info.wireOrder();
    const size_t count = order.size();
    size_t i = 0;
    while (i < count) {
        // The plain fields up to the next nested value, written in one piece.
        size_t end = i, bytes = 0;
        for (; end < count && !nested(order[end]->kind); ++end)
            bytes += plainSize(*order[end], self);
        if (bytes) {
            const size_t at = out_.size();
            out_.resize(at + bytes);
            uint8_t* p = out_.data() + at;
            for (size_t k = i; k < end; ++k)
                p = putPlain(p, *order[k], self);
        }
        if (end == count)
            break;
        const FieldInfo& f = *order[end];
        // Nested values go out through the lazy accessor: an outgoing record
        // never carries an absent nested value.
        if (f.kind == Kind::Binary)
            writeBinary(f.name, member<BinarySlot>(f, self).get(), -1);
        else if (f.kind == Kind::Struct)
            putRecord(member<ObjectSlot>(f, self).get(*f.cls));
        else
            putArray(static_cast<const Array*>(member<ObjectSlot>(f, self).get(*f.cls)));
        i = end + 1;
    }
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

std::string_view BinaryReader::getStringView()
{
    const int32_t length = getInt32();
    if (length < 0 || size_t(length) > remaining())
        throw RemoteError(format("Stream read error: Invalid string length \"%d\"", length));
    const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), size_t(length));
    pos_ += size_t(length);
    return s;
}

std::string BinaryReader::getString()
{
    return std::string(getStringView());
}

void BinaryReader::readInteger(std::string_view, int32_t& value, int) { value = getInt32(); }
void BinaryReader::readInt64(std::string_view, int64_t& value, int) { value = getInt64(); }

static int32_t checkedOrdinal(int32_t v, const EnumInfo& type)
{
    if (v < 0 || v >= type.count())
        throw RemoteError(format("Stream read error: invalid value %d for type \"%s\"", v, type.name));
    return v;
}

void BinaryReader::readEnumerated(std::string_view, const EnumInfo& type, int32_t& ordinal, int)
{
    ordinal = checkedOrdinal(getInt32(), type);
}

void BinaryReader::readAnsiString(std::string_view, std::string& value, int) { value = getStringView(); }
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
    return takeRecord(declared);
}

std::optional<std::unique_ptr<Structure>> BinaryReader::readArray(std::string_view, const ClassInfo& declared,
                                                                  Structure*, int)
{
    return takeArray(declared);
}

const ClassInfo& BinaryReader::classNamed(std::string_view name, const ClassInfo& declared)
{
    // Nearly always the declared class, or the one the previous record had,
    // spelt as the class spells itself.
    const ClassInfo* cls = nullptr;
    if (name == declared.nameView())
        cls = &declared;
    else if (lastFound_ && name == lastFound_->nameView())
        cls = lastFound_;
    else if (equalsNoCase(name, declared.name))
        cls = &declared;
    if (!cls) {
        cls = findClass(name);
        if (!cls)
            throw RemoteError(format("Unknown class \"%.*s\" found in stream.", int(name.size()), name.data()));
        lastFound_ = cls;
    }
    if (!cls->derivesFrom(declared))
        throw RemoteError(format("Unexpected class found in stream; class \"%.*s\" does not descend from \"%s\".",
                                 int(name.size()), name.data(), declared.name));
    return *cls;
}

std::unique_ptr<Structure> BinaryReader::takeRecord(const ClassInfo& declared)
{
    if (!getPresence())
        return nullptr;
    DepthGuard guard(*this);
    const ClassInfo& cls = classNamed(getStringView(), declared);
    std::unique_ptr<Structure> object(cls.create());
    if (cls.classKind == ClassKind::Record)
        takeFields(cls, static_cast<void*>(object.get()));
    else
        object->ReadComplex(*this);
    return object;
}

std::unique_ptr<Structure> BinaryReader::takeArray(const ClassInfo& declared)
{
    if (!getPresence())
        return nullptr;
    DepthGuard guard(*this);
    const int32_t count = getInt32();
    // Every element takes at least one byte (an absent record), values four.
    const size_t minimum = declared.classKind == ClassKind::ObjectArray ? 1 : 4;
    if (count < 0 || size_t(count) > remaining() / minimum)
        throw RemoteError(format("Stream read error: Invalid array count \"%d\"", count));
    std::unique_ptr<Structure> object(declared.create());
    auto* array = static_cast<Array*>(object.get());
    array->prepareForRead(count);
    if (declared.classKind != ClassKind::ObjectArray) {
        array->ReadComplex(*this);
        return object;
    }
    auto* records = static_cast<ObjectArray*>(array);
    const ClassInfo& itemClass = records->GetItemClass();
    for (int i = 0; i < count; ++i)
        records->SetItems(i, takeRecord(itemClass));
    return object;
}

template <class T>
static T& member(const FieldInfo& f, void* self)
{
    return *static_cast<T*>(f.slot(self));
}

void BinaryReader::takeFields(const ClassInfo& info, void* self)
{
    for (const FieldInfo* f : info.wireOrder()) {
        switch (f->kind) {
        case Kind::Integer:
            member<int32_t>(*f, self) = getInt32();
            break;
        case Kind::Int64:
            member<int64_t>(*f, self) = getInt64();
            break;
        case Kind::Boolean:
            member<bool>(*f, self) = checkedOrdinal(getInt32(), BooleanType) != 0;
            break;
        case Kind::Enum:
            member<int32_t>(*f, self) = checkedOrdinal(getInt32(), *f->enumType);
            break;
        case Kind::String:
            member<std::string>(*f, self) = getStringView();
            break;
        case Kind::DateTime:
        case Kind::Double:
            member<double>(*f, self) = getDouble();
            break;
        case Kind::Currency:
            member<Currency>(*f, self).raw = getInt64();
            break;
        case Kind::Binary:
            member<BinarySlot>(*f, self).reset(std::move(*readBinary(f->name, nullptr, -1)));
            break;
        case Kind::Struct:
            member<ObjectSlot>(*f, self).reset(takeRecord(*f->cls));
            break;
        case Kind::Array:
            member<ObjectSlot>(*f, self).reset(takeArray(*f->cls));
            break;
        }
    }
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
