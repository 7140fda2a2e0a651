/*
 * Turns structures into the binary encoding, works out how long that encoding would be, and reads
 * it back. Writer, sizer and reader walk the same field tables, so a change to how one of them
 * treats a kind of value has to be made in the other two. Field names are ignored here: a value is
 * known by its position, and only records carry their class's name. The writer fills a buffer
 * through a raw position and can hand it to a sink between elements; the reader can run ahead of
 * bytes still arriving and waits for them. The reader counts memory, nesting and lengths as it
 * goes, before it makes objects.
 */
#include "BinarySerializer.h"

#include "Array.h"
#include "EncodedArray.h"
#include "Errors.h"
#include "Registry.h"
#include "Structure.h"
#include "Workers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

namespace remoting {

// Numbers are copied as they lie in memory, and integer arrays go in and out with a single memcpy,
// so host byte order is wire byte order.
static_assert(std::endian::native == std::endian::little, "the binary encoding is written for little-endian hosts");

namespace {

[[noreturn]] void unavailable()
{
    throw RemoteError("Operation not supported by this serializer");
}

} // namespace

// Only ever enlarges. The contents are copied to a new buffer that is swapped in, so pointers into
// the old storage are dead after a call that grew it.
void reserveBytes(ByteBuffer& buffer, size_t capacity)
{
    if (capacity <= buffer.capacity())
        return;
    ByteBuffer larger;
    larger.reserve(capacity);
    larger.resize(buffer.size());
    if (!buffer.empty())
        std::memcpy(larger.data(), buffer.data(), buffer.size());
    buffer.swap(larger);
}

void assignBytes(ByteBuffer& buffer, std::span<const uint8_t> data)
{
    // Emptied first, so that a resize that has to reallocate has no old bytes to carry over.
    buffer.clear();
    buffer.resize(data.size());
    // memcpy may not be given a null pointer even for no bytes, and an empty span may hold one.
    if (!data.empty())
        std::memcpy(buffer.data(), data.data(), data.size());
}

// ---- writer

namespace {

using wire::copyBytes;
using wire::put;

template <class T>
const T& memberAt(const char* base, const FieldPlace& f)
{
    return *reinterpret_cast<const T*>(base + f.offset);
}

// How many records ahead of the one being written are fetched, and how much
// of each: most records' plain fields lie within their first few lines.
constexpr int PrefetchAhead = 8;
// Four lines of 64 bytes, so the first 256 bytes of a record.
constexpr size_t PrefetchLines = 4;

inline void prefetchRecord(const Structure* record)
{
    const auto* p = reinterpret_cast<const char*>(record);
    if (p)
        for (size_t line = 0; line < PrefetchLines; ++line)
            __builtin_prefetch(p + line * 64);
}

// Lengthening steps: small messages stay small, long ones do not zero more
// at a time than stays in the cache for the values written over it.
constexpr size_t FirstStep = 256;
// In grow(), 100 bytes used lengthen by 256, 1000 by 1000, and 100000 by 16384, unless a single
// value needs more.
constexpr size_t LargestStep = 16 * 1024;

} // namespace

// Leaves no free space between `cur_` and `end_`: the buffer is lengthened when the first value
// asks for room.
void BinaryWriter::open()
{
    cur_ = out_.data() + out_.size();
    end_ = cur_;
}

// While open, the buffer is longer than what was written; this cuts it back to the written bytes.
// Until then its size() is not the length of the encoding.
void BinaryWriter::close()
{
    out_.resize(size_t(cur_ - out_.data()));
    cur_ = end_ = nullptr;
}

// Size and capacity grow apart: the size by the small step, the capacity at least twofold whenever
// it runs out, so copying stays rare in a long message. Storage may move here, so both pointers
// are worked out afresh, and a caller must use the pointer it is given afterwards and not one from
// before.
void BinaryWriter::grow(size_t n)
{
    const size_t used = size_t(cur_ - out_.data());
    const size_t step = std::clamp(used, FirstStep, LargestStep);
    const size_t wanted = used + std::max(n, step);
    if (wanted > out_.capacity())
        reserveBytes(out_, std::max(wanted, 2 * out_.capacity()));
    out_.resize(wanted);
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
}

// The sink gets the buffer cut to the written bytes and may take some out of it, so the position
// is set anew from whatever size it leaves.
void BinaryWriter::drain()
{
    const size_t used = size_t(cur_ - out_.data());
    out_.resize(used);
    sink_->drain(out_);
    open();
}

void BinaryWriter::append(const void* data, size_t size)
{
    uint8_t* p = room(size);
    if (size)
        std::memcpy(p, data, size);
    cur_ = p + size;
}

// A 4-byte length and the text with no terminator: "abc" takes 7 bytes. Like append() and the
// private put functions for blocks, records and arrays, it has no Open of its own and relies on
// the caller's.
void BinaryWriter::appendString(std::string_view s)
{
    uint8_t* p = room(4 + s.size());
    p = put(p, int32_t(s.size()));
    copyBytes(p, s.data(), s.size());
    cur_ = p + s.size();
}

void BinaryWriter::putByte(uint8_t b)
{
    // Room is counted from `cur_` and `end_`, which are null once the writer is closed, so every
    // write has to happen within an Open.
    Open open(*this);
    *room(1) = b;
    ++cur_;
}

void BinaryWriter::putInt32(int32_t v)
{
    Open open(*this);
    cur_ = put(room(4), v);
}

void BinaryWriter::putInt64(int64_t v)
{
    Open open(*this);
    cur_ = put(room(8), v);
}

void BinaryWriter::putDouble(double v)
{
    Open open(*this);
    cur_ = put(room(8), v);
}

void BinaryWriter::putString(std::string_view s)
{
    Open open(*this);
    appendString(s);
}

void BinaryWriter::writeInteger(std::string_view, int32_t value, int) { putInt32(value); }
void BinaryWriter::writeInt64(std::string_view, int64_t value, int) { putInt64(value); }
// An enumerated value goes out as its 4-byte ordinal without a range check; the reader checks it
// against the type.
void BinaryWriter::writeEnumerated(std::string_view, const EnumInfo&, int32_t ordinal, int) { putInt32(ordinal); }
void BinaryWriter::writeAnsiString(std::string_view, const std::string& value, int) { putString(value); }
void BinaryWriter::writeDateTime(std::string_view, double value, int) { putDouble(value); }
void BinaryWriter::writeDouble(std::string_view, double value, int) { putDouble(value); }
void BinaryWriter::writeCurrency(std::string_view, Currency value, int) { putInt64(value.raw); }

void BinaryWriter::writeBinary(std::string_view, const BinaryStream* value, int)
{
    Open open(*this);
    putBlock(value);
}

// An absent block is the single byte 0. A present one is 1, a 4-byte length and the bytes, so an
// empty block takes 5 bytes and stays distinct from an absent one.
void BinaryWriter::putBlock(const BinaryStream* value)
{
    if (!value) {
        *room(1) = 0;
        ++cur_;
        return;
    }
    uint8_t* p = room(5);
    *p = 1;
    cur_ = put(p + 1, int32_t(value->size()));
    append(value->data(), value->size());
    drainIfFull();
}

void BinaryWriter::writeStruct(std::string_view, const Structure* value, const ClassInfo&, int)
{
    Open open(*this);
    putRecord(value);
}

void BinaryWriter::writeArray(std::string_view, const Array* value, const ClassInfo&, int)
{
    Open open(*this);
    putArray(value);
}

// Writes one element of a list whose elements are supplied one by one, giving the sink its chance
// after each as putArray() does.
void BinaryWriter::writeElement(const Structure* record)
{
    Open open(*this);
    putRecord(record);
    drainIfFull();
}

// A present record is the byte 1, its class name with a 4-byte length, then its fields in table
// order with nothing between them. The name lets the reader make a descendant of the declared
// class.
void BinaryWriter::putRecord(const Structure* value)
{
    if (!value) {
        *room(1) = 0;
        ++cur_;
        return;
    }
    const ClassInfo& info = value->classInfo();
    // Nothing has been written yet, so the class's own function must put out the presence byte and
    // the name too. The sizer does not consult it and counts by the field table, so its bytes must
    // come to the same length as the general path's.
    if (info.writeBinary) {
        info.writeBinary(*value, *this);
        return;
    }
    const std::string_view name = info.nameView();
    // Records are driven by their descriptions alone; anything else keeps
    // its own way of writing itself.
    if (info.classKind != ClassKind::Record) {
        uint8_t* p = room(5 + name.size());
        *p = 1;
        p = put(p + 1, int32_t(name.size()));
        std::memcpy(p, name.data(), name.size());
        // The position is stored before WriteComplex, which goes on writing through this same
        // writer.
        cur_ = p + name.size();
        value->WriteComplex(*this);
        return;
    }
    // From here the position lives in the local `p`, and `cur_` is set from it only at the end.
    // The fixed-size puts cannot check for room: leadBytes() covers those up to the first nested
    // field, and the calls given `f.ahead` must return a position with room for the ones after
    // them. They return it because the buffer may have moved.
    const std::vector<FieldPlace>& places = info.places(value);
    // Room for the header and the plain fields up to the first nested one.
    uint8_t* p = room(5 + name.size() + info.leadBytes());
    *p = 1;
    p = put(p + 1, int32_t(name.size()));
    copyBytes(p, name.data(), name.size());
    p += name.size();
    const auto* base = reinterpret_cast<const char*>(value);
    for (const FieldPlace& f : places) {
        switch (f.kind) {
        case Kind::Integer:
        case Kind::Enum:
            p = put(p, memberAt<int32_t>(base, f));
            break;
        case Kind::Boolean:
            // Booleans take 4 bytes on the wire like ordinals, and go out as exactly 0 or 1, the
            // values the reader accepts.
            p = put(p, int32_t(memberAt<bool>(base, f) ? 1 : 0));
            break;
        case Kind::Int64:
            p = put(p, memberAt<int64_t>(base, f));
            break;
        case Kind::DateTime:
        case Kind::Double:
            p = put(p, memberAt<double>(base, f));
            break;
        case Kind::Currency:
            p = put(p, memberAt<Currency>(base, f).raw);
            break;
        case Kind::String:
            p = stringAt(p, memberAt<std::string>(base, f), f.ahead);
            break;
        // Nested values go out through the lazy accessor: an outgoing record
        // never carries an absent nested value.
        case Kind::Binary:
            p = blockAt(p, memberAt<BinarySlot>(base, f).get(), f.ahead);
            break;
        case Kind::Struct:
            p = recordAt(p, memberAt<ObjectSlot>(base, f).get(*f.field->cls), f.ahead);
            break;
        case Kind::Array:
            p = arrayAt(p, static_cast<const Array*>(memberAt<ObjectSlot>(base, f).get(*f.field->cls)), f.ahead);
            break;
        }
    }
    cur_ = p;
}

// Unlike a record, an array carries no class name: presence, a 4-byte count, then the elements.
// The reader has to know the array's class from the declaration.
void BinaryWriter::putArray(const Array* value)
{
    if (!value) {
        *room(1) = 0;
        ++cur_;
        return;
    }
    const ClassInfo& info = value->classInfo();
    // A list may hold its records already encoded; then the count comes from that encoding and its
    // bytes are copied without making any record.
    const EncodedArray* encoded =
        info.classKind == ClassKind::ObjectArray ? static_cast<const ObjectArray*>(value)->encoded() : nullptr;
    const int count = encoded ? encoded->count() : value->Count();
    uint8_t* p = room(5);
    *p = 1;
    cur_ = put(p + 1, int32_t(count));
    if (encoded) {
        // A slice at a time, each handed to the sink as the elements of a
        // list are.
        constexpr size_t Slice = 256 * 1024;
        // A piece of 600 KiB goes out as 256, 256 and 88 KiB, so the buffer does not have to take
        // it whole before the sink sees it.
        encoded->pieces([&](const uint8_t* data, size_t n) {
            for (size_t at = 0; at < n; at += Slice) {
                append(data + at, std::min(Slice, n - at));
                drainIfFull();
            }
        });
    } else if (info.classKind == ClassKind::ObjectArray) {
        const auto& records = static_cast<const ObjectArray*>(value)->items_;
        for (int i = 0; i < count; ++i) {
            // Records lie apart on the heap: the ones a little ahead are
            // fetched while this one is written.
            if (i + PrefetchAhead < count)
                prefetchRecord(records[size_t(i + PrefetchAhead)].get());
            putRecord(records[size_t(i)].get());
            drainIfFull();
        }
    } else if (info.classKind == ClassKind::SimpleArray && info.itemKind == Kind::Integer) {
        const auto& values = static_cast<const SimpleArray<int32_t>*>(value)->items_;
        // The items lie in memory just as the encoding wants them, so the whole array is one copy.
        append(values.data(), size_t(count) * 4);
        drainIfFull();
    } else if (info.classKind == ClassKind::SimpleArray && info.itemKind == Kind::String) {
        const auto& values = static_cast<const SimpleArray<std::string>*>(value)->items_;
        for (int i = 0; i < count; ++i)
            appendString(values[size_t(i)]);
        drainIfFull();
    } else {
        // Presence and count are already out; the class's own method adds only what follows them.
        value->WriteComplex(*this);
    }
}

// The reading half of the interface, refused by serializers that only write; BinaryReader refuses
// the writing half in the same way.
void WritingSerializer::readInteger(std::string_view, int32_t&, int) { unavailable(); }
void WritingSerializer::readInt64(std::string_view, int64_t&, int) { unavailable(); }
void WritingSerializer::readEnumerated(std::string_view, const EnumInfo&, int32_t&, int) { unavailable(); }
void WritingSerializer::readAnsiString(std::string_view, std::string&, int) { unavailable(); }
void WritingSerializer::readDateTime(std::string_view, double&, int) { unavailable(); }
void WritingSerializer::readDouble(std::string_view, double&, int) { unavailable(); }
void WritingSerializer::readCurrency(std::string_view, Currency&, int) { unavailable(); }
std::optional<std::unique_ptr<BinaryStream>> WritingSerializer::readBinary(std::string_view, BinaryStream*, int) { unavailable(); }
std::optional<std::unique_ptr<Structure>> WritingSerializer::readStruct(std::string_view, const ClassInfo&, Structure*, int) { unavailable(); }
std::optional<std::unique_ptr<Structure>> WritingSerializer::readArray(std::string_view, const ClassInfo&, Structure*, int) { unavailable(); }

// ---- sizer: what the writer above writes, case by case

void BinarySizer::writeBinary(std::string_view, const BinaryStream* value, int)
{
    size_ += value ? 5 + value->size() : 1;
}

// A class that writes itself has no field table to count from, so it is really written, into a
// scratch buffer without a sink, and only the length is kept.
void BinarySizer::addWrittenBy(const Structure& value)
{
    ByteBuffer scratch;
    BinaryWriter writer(scratch);
    value.WriteComplex(writer);
    size_ += scratch.size();
}

// Gives the length putRecord() would write. For a class named "Item" with an integer and the
// string "abc": 5 + 4 for the header, 4 + 4 for the plain fields, 3 for the text, 20 in all.
void BinarySizer::addRecord(const Structure* value)
{
    if (!value) {
        size_ += 1;
        return;
    }
    const ClassInfo& info = value->classInfo();
    size_ += 5 + info.nameView().size();
    if (info.classKind != ClassKind::Record) {
        addWrittenBy(*value);
        return;
    }
    const auto* base = reinterpret_cast<const char*>(value);
    // Called for its effect, its answer unused. The layout figures below take no object to work
    // from, so this call has to stay ahead of them, as it does in putRecord().
    info.places(value);
    // The plain fields take the same bytes in every record of the class
    // but for the strings' texts: only those are looked at.
    size_t n = info.plainBytes();
    for (const uint32_t at : info.stringPlaces())
        n += reinterpret_cast<const std::string*>(base + at)->size();
    for (const FieldPlace& f : info.nestedPlaces()) {
        switch (f.kind) {
        // The writer's lazy accessors: an absent nested value goes out as
        // the empty one they make.
        case Kind::Binary:
            writeBinary({}, memberAt<BinarySlot>(base, f).get(), -1);
            break;
        case Kind::Struct:
            addRecord(memberAt<ObjectSlot>(base, f).get(*f.field->cls));
            break;
        case Kind::Array:
            addArray(static_cast<const Array*>(memberAt<ObjectSlot>(base, f).get(*f.field->cls)));
            break;
        default:
            break;
        }
    }
    size_ += n;
}

// Adds the records from `from` up to but not including `to`.
void BinarySizer::addRecords(const std::vector<std::unique_ptr<Structure>>& records, int from, int to)
{
    // Unlike the writer, the sizer does little with a record but load its
    // fields, which lie all over it: all of it is fetched ahead.
    size_t lines = PrefetchLines;
    if (from < to && records[size_t(from)] && records[size_t(from)]->classInfo().classKind == ClassKind::Record) {
        const Structure* first = records[size_t(from)].get();
        size_t end = 0;
        // Each field is taken to be as wide as a string, which is enough for a hint. With 32-byte
        // strings and the last field at offset 400, the end is 432 and 7 lines are fetched.
        // Records of other classes in the list get the same count; a prefetch past an object's end
        // does no harm.
        for (const FieldPlace& f : first->classInfo().places(first))
            end = std::max<size_t>(end, f.offset + sizeof(std::string));
        lines = std::max<size_t>(lines, (end + 63) / 64);
    }
    for (int i = from; i < to; ++i) {
        if (i + PrefetchAhead < to)
            if (const auto* p = reinterpret_cast<const char*>(records[size_t(i + PrefetchAhead)].get()))
                for (size_t line = 0; line < lines; ++line)
                    __builtin_prefetch(p + line * 64);
        addRecord(records[size_t(i)].get());
    }
}

// Adds the same total as addRecords() over the whole list. Lists long enough to be split come here
// only when measuring exactly, since addArray() samples the long ones while estimating.
void BinarySizer::addInParts(const std::vector<std::unique_ptr<Structure>>& records, int count)
{
    // Measuring waits on memory, record after record: a long list is
    // measured in parts side by side. The records of a part, and what they
    // make on being measured, are its own.
    constexpr int PartRecords = 2048;
    // Worked out once per process: between one and four parts, however many processors there are.
    static const int cores = int(std::clamp<size_t>(usableProcessors(), 1, 4));
    // A list inside a part is measured where it is.
    const int parts = Workers::onWorker() ? 1 : std::max(1, std::min(cores, count / PartRecords));
    // Rounded up, so that the parts cover the list. With four cores, 10000 records make 4 parts of
    // 2500, 5000 make 2 of 2500, and fewer than 4096 stay in one part on this thread.
    const int step = (count + parts - 1) / parts;
    // Each part measured elsewhere, with where its size goes.
    std::vector<size_t> sizes(size_t(parts), 0);
    // `sizes` is never resized after this, as the tasks hold pointers into it. Its first entry
    // stays 0: this thread adds its own part straight to `size_`.
    std::vector<std::future<void>> others;
    // The parts write into `sizes`: waited for however this ends.
    struct Awaited {
        std::vector<std::future<void>>& parts;
        ~Awaited()
        {
            // Locals are destroyed in reverse order, so this wait comes before `others` and
            // `sizes` go. Futures already collected by get() are no longer valid and are passed
            // over.
            for (auto& p : parts)
                if (p.valid())
                    p.wait();
        }
    } awaited{others};
    int handed = step; // the records up to here are taken
    try {
        for (int from = step, part = 1; from < count; from += step, ++part) {
            const int to = std::min(count, from + step);
            size_t* size = &sizes[size_t(part)];
            others.push_back(Workers::shared().run([&records, from, to, size] {
                // A sizer of its own for each task, so that no two threads add to one `size_`.
                BinarySizer measured;
                measured.addRecords(records, from, to);
                *size = measured.size_;
            }));
            // Moved on only once the part is really handed over. If the third of four parts of
            // 2500 fails to start, this stays at 5000, and this thread measures 0 to 2500 and then
            // 5000 to 10000.
            handed = to;
        }
    } catch (const std::system_error&) {
        // Fewer threads: this one measures what they would have.
    }
    addRecords(records, 0, std::min(step, count));
    if (handed < count)
        addRecords(records, handed, count);
    // get() passes on an exception thrown in a part, and makes its size visible here, so the sum
    // may only be taken after this loop.
    for (auto& part : others)
        part.get();
    for (const size_t size : sizes)
        size_ += size;
}

// Gives the length putArray() would write, except while estimating, when a long list of records is
// reckoned from its first ones.
void BinarySizer::addArray(const Array* value)
{
    if (!value) {
        size_ += 1;
        return;
    }
    const int count = value->Count();
    size_ += 5;
    const ClassInfo& info = value->classInfo();
    if (info.classKind == ClassKind::ObjectArray) {
        if (const EncodedArray* encoded = static_cast<const ObjectArray*>(value)->encoded()) {
            size_ += encoded->size();
            return;
        }
        const auto& records = static_cast<const ObjectArray*>(value)->items_;
        // Most nested lists are a few records long: nothing to fetch ahead
        // or to share out.
        constexpr int Sampled = 64;
        if (estimating_ && count > 4 * Sampled) {
            BinarySizer first(true);
            first.addRecords(records, 0, Sampled);
            // The sampled size times count / 64, with quotient and remainder multiplied apart so
            // that the product stays small. If 64 records take 6500 bytes and there are 1000, that
            // is 101 * 1000 + 36 * 1000 / 64 = 101562.
            size_ += first.size_ / Sampled * size_t(count) + first.size_ % Sampled * size_t(count) / Sampled;
            // Tells that the total is no longer exact and cannot stand in for a measured length.
            estimated_ = true;
        } else if (count <= PrefetchAhead) {
            for (int i = 0; i < count; ++i)
                addRecord(records[size_t(i)].get());
        } else {
            addInParts(records, count);
        }
    } else if (info.classKind == ClassKind::SimpleArray && info.itemKind == Kind::Integer) {
        size_ += size_t(count) * 4;
    } else if (info.classKind == ClassKind::SimpleArray && info.itemKind == Kind::String) {
        const auto& values = static_cast<const SimpleArray<std::string>*>(value)->items_;
        for (int i = 0; i < count; ++i)
            size_ += 4 + values[size_t(i)].size();
    } else {
        addWrittenBy(*value);
    }
}

// ---- reader

namespace {

// The strings a reader fills are those of records and arrays it has just
// made, nearly always empty: building the text in place costs a fraction of
// assigning over it.
inline void putText(std::string* to, std::string_view text)
{
    // From here until the construction there is no live string at `to`, so `text` must not point
    // into the old one.
    std::destroy_at(to);
    try {
        std::construct_at(to, text.data(), text.size());
    } catch (...) {
        // Building the text may fail for want of memory. An empty string is put in its place, as
        // the record or array owning it will still destroy it.
        std::construct_at(to);
        throw;
    }
}

} // namespace

// Bounds the recursion between takeRecord(), takeArray() and takeFields(), so that nested input
// cannot use up the stack. Arrays count as levels too: a record in a list in a record is three
// deep.
struct DepthGuard {
    explicit DepthGuard(BinaryReader& r) : reader(r)
    {
        if (++reader.depth_ > reader.maxDepth_) {
            // A constructor that throws gets no destructor call, so the level is given back here.
            --reader.depth_;
            throw RemoteError(format("Stream read error: nesting deeper than %d levels", reader.maxDepth_));
        }
    }
    ~DepthGuard() { --reader.depth_; }
    BinaryReader& reader;
};

int64_t BinaryReader::getInt64()
{
    return take<int64_t>();
}

double BinaryReader::getDouble()
{
    return take<double>();
}

void BinaryReader::badPresence(uint8_t b)
{
    throw RemoteError(format("Stream read error: invalid presence flag %d", int(b)));
}

void BinaryReader::badStringLength(int32_t length)
{
    throw RemoteError(format("Stream read error: Invalid string length \"%d\"", length));
}

std::string BinaryReader::getString()
{
    return std::string(getStringView());
}

void BinaryReader::readInteger(std::string_view, int32_t& value, int) { value = getInt32(); }
void BinaryReader::readInt64(std::string_view, int64_t& value, int) { value = getInt64(); }

[[noreturn]] static void badOrdinal(int32_t v, const EnumInfo& type)
{
    throw RemoteError(format("Stream read error: invalid value %d for type \"%s\"", v, type.name));
}

static inline int32_t checkedOrdinal(int32_t v, const EnumInfo& type)
{
    // As unsigned, -1 becomes 4294967295, so one comparison refuses both negative and too large
    // values. For a type of three values, 0 to 2 pass.
    if (uint32_t(v) >= uint32_t(type.count()))
        badOrdinal(v, type);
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

// The optional answered is always filled: an absent block is a null pointer inside it, which lets
// takeFields() dereference it unchecked. The existing block passed in is ignored and a new one
// made.
std::optional<std::unique_ptr<BinaryStream>> BinaryReader::readBinary(std::string_view, BinaryStream*, int)
{
    if (!getPresence())
        return std::unique_ptr<BinaryStream>();
    const int32_t length = getInt32();
    // Checked before anything is allocated, so a corrupt length fails here and not as a huge
    // allocation.
    if (length < 0 || size_t(length) > remaining())
        throw RemoteError(format("Stream read error: Invalid binary length \"%d\"", length));
    // Only the object itself is counted; its contents were counted with the whole input in
    // limitMemory().
    memory_.charge(sizeof(BinaryStream));
    need(size_t(length));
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

// Finds the class a record names, cheapest comparison first, and leaves the registry lookup for
// names that match neither the declared class nor the last one found.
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
    // Asked for the remembered class as well: it may have been found under a different
    // declaration, which says nothing about this one.
    if (cls != &declared && !cls->derivesFrom(declared))
        throw RemoteError(format("Unexpected class found in stream; class \"%.*s\" does not descend from \"%s\".",
                                 int(name.size()), name.data(), declared.name));
    return *cls;
}

// Reads what putRecord() writes. Absent records return before the guard and so use up no nesting
// level.
std::unique_ptr<Structure> BinaryReader::takeRecord(const ClassInfo& declared)
{
    if (!getPresence())
        return nullptr;
    DepthGuard guard(*this);
    const ClassInfo& cls = classNamed(getStringView(), declared);
    // Counted before the object is created, so that the limit applies ahead of the allocation.
    memory_.charge(DecodeMemory::object(cls));
    std::unique_ptr<Structure> object(cls.create());
    if (cls.classKind == ClassKind::Record)
        takeFields(cls, object.get());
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
    // An element can take far more memory than input, an absent record being one byte here but a
    // whole slot in the list, so the count check alone does not bound the allocation.
    memory_.charge(DecodeMemory::array(declared, size_t(count)));
    std::unique_ptr<Structure> object(declared.create());
    auto* array = static_cast<Array*>(object.get());
    // Must leave `items_` with `count` entries, as the loops and the copy below write into them by
    // index.
    array->prepareForRead(count);
    if (declared.classKind == ClassKind::ObjectArray) {
        auto* records = static_cast<ObjectArray*>(array);
        const ClassInfo& itemClass = records->GetItemClass();
        for (int i = 0; i < count; ++i)
            records->items_[size_t(i)] = takeRecord(itemClass);
    } else if (declared.classKind == ClassKind::SimpleArray && declared.itemKind == Kind::Integer) {
        auto& values = static_cast<SimpleArray<int32_t>*>(array)->items_;
        // The count was checked against what remains.
        need(size_t(count) * 4);
        if (count)
            std::memcpy(values.data(), data_ + pos_, size_t(count) * 4);
        pos_ += size_t(count) * 4;
    } else if (declared.classKind == ClassKind::SimpleArray && declared.itemKind == Kind::String) {
        auto& values = static_cast<SimpleArray<std::string>*>(array)->items_;
        for (int i = 0; i < count; ++i)
            putText(&values[size_t(i)], getStringView());
    } else {
        array->ReadComplex(*this);
    }
    return object;
}

void BinaryReader::limitMemory(size_t bytes)
{
    // Set before the charge below, so that the input's own size already counts against the new
    // limit.
    memory_.setLimit(bytes);
    // Texts and binaries are copies of the input, byte for byte, each from
    // bytes of its own: the input's size is what they can take together,
    // counted at once rather than text by text on the way of every field.
    memory_.charge(size_);
}

// Called for when the next `n` bytes are not there yet. Without a source nothing more will come,
// so that is the end of the data. The first check also keeps `pos_ + n` within the input, so the
// sum cannot overflow.
void BinaryReader::awaitMore(size_t n)
{
    if (n > size_ - pos_ || !source_)
        endOfData();
    // The source may have more than this input's share, so its answer is capped at `size_`. If it
    // stopped short of what was asked, the check after this reports the end of the data.
    ready_ = std::min(source_->await(pos_ + n), size_);
    if (n > ready_ - pos_)
        endOfData();
}

void BinaryReader::endOfData()
{
    throw RemoteError("Stream read error: unexpected end of data");
}

// The counterpart of the loop in putRecord(): same table, same order, same widths. Nothing in the
// input marks where a field begins, so a difference between the two would shift every field after
// it.
void BinaryReader::takeFields(const ClassInfo& info, Structure* object)
{
    const std::vector<FieldPlace>& places = info.places(object);
    auto* base = reinterpret_cast<char*>(object);
    for (const FieldPlace& f : places) {
        char* at = base + f.offset;
        switch (f.kind) {
        case Kind::Integer:
            *reinterpret_cast<int32_t*>(at) = take<int32_t>();
            break;
        case Kind::Int64:
            *reinterpret_cast<int64_t*>(at) = take<int64_t>();
            break;
        // Held to the ordinals of BooleanType before it is stored, so any other number is an error
        // and is not taken for true.
        case Kind::Boolean:
            *reinterpret_cast<bool*>(at) = checkedOrdinal(take<int32_t>(), BooleanType) != 0;
            break;
        case Kind::Enum:
            *reinterpret_cast<int32_t*>(at) = checkedOrdinal(take<int32_t>(), *f.field->enumType);
            break;
        case Kind::String:
            putText(reinterpret_cast<std::string*>(at), getStringView());
            break;
        case Kind::DateTime:
        case Kind::Double:
            *reinterpret_cast<double*>(at) = take<double>();
            break;
        case Kind::Currency:
            reinterpret_cast<Currency*>(at)->raw = take<int64_t>();
            break;
        case Kind::Binary:
            reinterpret_cast<BinarySlot*>(at)->reset(std::move(*readBinary(f.field->name, nullptr, -1)));
            break;
        case Kind::Struct:
            reinterpret_cast<ObjectSlot*>(at)->reset(takeRecord(*f.field->cls));
            break;
        case Kind::Array:
            reinterpret_cast<ObjectSlot*>(at)->reset(takeArray(*f.field->cls));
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

// Encodes one value with no message around it. There is no sink, so the whole encoding is in
// memory, and it is copied once more into the vector answered.
std::vector<uint8_t> encodeBinary(const Structure& value)
{
    ByteBuffer out;
    BinaryWriter writer(out);
    if (value.classInfo().isArray())
        writer.writeArray({}, static_cast<const Array*>(&value), value.classInfo(), -1);
    else
        writer.writeStruct({}, &value, value.classInfo(), -1);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The input carries no class name for an array, so `declared` must be the class it was encoded
// from; for a record, a base class will do. An absent value gives a null pointer.
std::unique_ptr<Structure> decodeBinary(std::span<const uint8_t> bytes, const ClassInfo& declared)
{
    BinaryReader reader(bytes);
    auto answer = declared.isArray() ? reader.readArray({}, declared, nullptr, -1)
                                     : reader.readStruct({}, declared, nullptr, -1);
    // The value must use up the input exactly: bytes left over mean that it was read by a
    // different layout or is not one value.
    if (!reader.atEnd())
        throw RemoteError(format("Stream read error: %zu bytes left after the value", reader.remaining()));
    return answer ? std::move(*answer) : nullptr;
}

} // namespace remoting
