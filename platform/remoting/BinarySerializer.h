#pragma once

#include "DecodeMemory.h"
#include "Serializer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace remoting {

// Lengthening a vector with it leaves the new elements unset: a writer
// fills them at once, and zeroing them first costs as much as a copy.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// What a BinaryWriter writes into. Its bytes are moved elsewhere one by
// one when the vector grows (the allocator is not the standard one): the
// functions below move them in one copy.
using ByteBuffer = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

// Storage for at least `capacity` bytes, the bytes held kept.
void reserveBytes(ByteBuffer& buffer, size_t capacity);
// `buffer` holds a copy of `data` and nothing else.
void assignBytes(ByteBuffer& buffer, std::span<const uint8_t> data);

// The generated record writers are many in one large unit, where the
// compiler stops inlining small helpers it would inline elsewhere. A
// sanitized build leaves it to the compiler: forced, the instrumented
// units take twice as long to compile.
#if defined(__SANITIZE_ADDRESS__)
#define REMOTING_HOT inline
#else
#define REMOTING_HOT [[gnu::always_inline]] inline
#endif

namespace wire {

template <class T>
REMOTING_HOT uint8_t* put(uint8_t* at, T value)
{
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

// Names and most texts are short: copied without a call.
REMOTING_HOT void copyBytes(uint8_t* to, const void* from, size_t n)
{
    const auto* src = static_cast<const uint8_t*>(from);
    if (n > 32) {
        std::memcpy(to, src, n);
    } else if (n >= 16) {
        uint8_t a[16], b[16];
        std::memcpy(a, src, 16);
        std::memcpy(b, src + n - 16, 16);
        std::memcpy(to, a, 16);
        std::memcpy(to + n - 16, b, 16);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n) {
        to[0] = src[0];
        to[n / 2] = src[n / 2];
        to[n - 1] = src[n - 1];
    }
}

} // namespace wire

// A serializer that only writes: every read raises.
class WritingSerializer : public Serializer {
public:
    void readInteger(std::string_view, int32_t&, int) final;
    void readInt64(std::string_view, int64_t&, int) final;
    void readEnumerated(std::string_view, const EnumInfo&, int32_t&, int) final;
    void readAnsiString(std::string_view, std::string&, int) final;
    void readDateTime(std::string_view, double&, int) final;
    void readDouble(std::string_view, double&, int) final;
    void readCurrency(std::string_view, Currency&, int) final;
    std::optional<std::unique_ptr<BinaryStream>> readBinary(std::string_view, BinaryStream*, int) final;
    std::optional<std::unique_ptr<Structure>> readStruct(std::string_view, const ClassInfo&, Structure*, int) final;
    std::optional<std::unique_ptr<Structure>> readArray(std::string_view, const ClassInfo&, Structure*, int) final;
};

// Writes values in the binary encoding: little-endian integers, strings with a
// 4-byte length, records and arrays behind a presence byte. Names are not
// carried, and records always go out in sorted field order.
class BinaryWriter : public WritingSerializer {
public:
    // Takes the written bytes away as they grow: a message compresses its
    // body block by block while the values are still being written.
    class Sink {
    public:
        virtual ~Sink() = default;
        // Called between values once `out` holds at least the threshold;
        // may remove bytes from its front.
        virtual void drain(ByteBuffer& out) = 0;
    };

    explicit BinaryWriter(ByteBuffer& out) : out_(out) {}

    // `sink` is asked to drain whenever the output reaches `threshold`
    // bytes; none stops that.
    void setSink(Sink* sink, size_t threshold)
    {
        sink_ = sink;
        threshold_ = sink ? threshold : SIZE_MAX;
    }

    bool recordStrictOrder() const override { return false; }

    void writeInteger(std::string_view name, int32_t value, int index) override;
    void writeInt64(std::string_view name, int64_t value, int index) override;
    void writeEnumerated(std::string_view name, const EnumInfo& type, int32_t ordinal, int index) override;
    void writeAnsiString(std::string_view name, const std::string& value, int index) override;
    void writeDateTime(std::string_view name, double value, int index) override;
    void writeDouble(std::string_view name, double value, int index) override;
    void writeCurrency(std::string_view name, Currency value, int index) override;
    void writeBinary(std::string_view name, const BinaryStream* value, int index) override;
    void writeStruct(std::string_view name, const Structure* value, const ClassInfo& declared, int index) override;
    void writeArray(std::string_view name, const Array* value, const ClassInfo& declared, int index) override;
    // One element of a list, written on its own (EncodedArray): what is
    // written is handed to the sink as it fills, as between a list's
    // elements.
    void writeElement(const Structure* record);

    // A record class's own writer (ClassInfo::writeBinary) goes through
    // these. `header` is the presence byte, name length and name; `lead`
    // the fixed bytes that follow it up to the first string or nested
    // value. Each step after it answers where the next value goes, with
    // room for the `ahead` fixed bytes that follow it.
    REMOTING_HOT uint8_t* beginRecord(std::string_view header, size_t lead)
    {
        uint8_t* p = room(header.size() + lead);
        wire::copyBytes(p, header.data(), header.size());
        return p + header.size();
    }
    REMOTING_HOT uint8_t* stringAt(uint8_t* p, const std::string& s, size_t ahead)
    {
        const size_t n = s.size();
        if (size_t(end_ - p) < 4 + n + ahead) {
            cur_ = p;
            p = room(4 + n + ahead);
        }
        p = wire::put(p, int32_t(n));
        wire::copyBytes(p, s.data(), n);
        return p + n;
    }
    REMOTING_HOT uint8_t* recordAt(uint8_t* p, const Structure* value, size_t ahead)
    {
        cur_ = p;
        putRecord(value);
        return room(ahead);
    }
    REMOTING_HOT uint8_t* arrayAt(uint8_t* p, const Array* value, size_t ahead)
    {
        cur_ = p;
        putArray(value);
        return room(ahead);
    }
    REMOTING_HOT uint8_t* blockAt(uint8_t* p, const BinaryStream* value, size_t ahead)
    {
        cur_ = p;
        putBlock(value);
        return room(ahead);
    }
    REMOTING_HOT void endRecord(uint8_t* p) { cur_ = p; }

    void putInt32(int32_t v);
    void putInt64(int64_t v);
    void putDouble(double v);
    void putString(std::string_view s);
    void putByte(uint8_t b);

private:
    // Values are written through a cursor into `out_`, which is lengthened
    // ahead in steps and cut back to what was written whenever control goes
    // back to the caller or to the sink. Every public entry holds one.
    class Open {
    public:
        explicit Open(BinaryWriter& w) : w_(w)
        {
            if (w_.depth_++ == 0)
                w_.open();
        }
        ~Open()
        {
            if (--w_.depth_ == 0)
                w_.close();
        }
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        BinaryWriter& w_;
    };

    void open();
    void close();
    // At least `n` bytes writable at the cursor, which it answers.
    REMOTING_HOT uint8_t* room(size_t n)
    {
        if (size_t(end_ - cur_) < n)
            grow(n);
        return cur_;
    }
    void grow(size_t n);
    void append(const void* data, size_t size);
    void appendString(std::string_view s);
    // Records and arrays without the serializer interface in between: a
    // record through its class's own writer, or else one switch over each
    // field's kind, members reached by their places.
    void putRecord(const Structure* value);
    void putArray(const Array* value);
    void putBlock(const BinaryStream* value);
    void drainIfFull()
    {
        if (size_t(cur_ - out_.data()) >= threshold_)
            drain();
    }
    void drain();

    ByteBuffer& out_;
    uint8_t* cur_ = nullptr;
    uint8_t* end_ = nullptr;
    int depth_ = 0;
    Sink* sink_ = nullptr;
    size_t threshold_ = SIZE_MAX;
};

// Measures exactly what a BinaryWriter writes for the same values, copying
// nothing: a compressed body begins with its total, so a long reply can go
// out while its values are still being written only once that is known.
// It walks the field places, in the order and with the lazy accessors of
// the writer's putRecord and the record classes' own writers; the tests
// hold the three equal.
class BinarySizer : public WritingSerializer {
public:
    // An estimating sizer measures only the first records of a long list
    // and counts the others as their like.
    explicit BinarySizer(bool estimating = false) : estimating_(estimating) {}

    size_t size() const { return size_; }
    // Whether any list was counted from its first records rather than
    // measured: the size is then an estimate.
    bool estimated() const { return estimated_; }

    bool recordStrictOrder() const override { return false; }

    void writeInteger(std::string_view, int32_t, int) override { size_ += 4; }
    void writeInt64(std::string_view, int64_t, int) override { size_ += 8; }
    void writeEnumerated(std::string_view, const EnumInfo&, int32_t, int) override { size_ += 4; }
    void writeAnsiString(std::string_view, const std::string& value, int) override { size_ += 4 + value.size(); }
    void writeDateTime(std::string_view, double, int) override { size_ += 8; }
    void writeDouble(std::string_view, double, int) override { size_ += 8; }
    void writeCurrency(std::string_view, Currency, int) override { size_ += 8; }
    void writeBinary(std::string_view, const BinaryStream* value, int) override;
    void writeStruct(std::string_view, const Structure* value, const ClassInfo&, int) override { addRecord(value); }
    void writeArray(std::string_view, const Array* value, const ClassInfo&, int) override { addArray(value); }

private:
    void addRecord(const Structure* value);
    void addArray(const Array* value);
    void addRecords(const std::vector<std::unique_ptr<Structure>>& records, int from, int to);
    void addInParts(const std::vector<std::unique_ptr<Structure>>& records, int count);
    // What a class that writes itself writes, measured by writing it.
    void addWrittenBy(const Structure& value);

    size_t size_ = 0;
    bool estimating_ = false;
    bool estimated_ = false;
};

// Reads the binary encoding. Every length, count, ordinal and nesting level
// taken from the input is checked against what remains before use.
class BinaryReader : public Serializer {
public:
    static constexpr int DefaultMaxDepth = 64;

    // Where the bytes of an input still being produced come from: the reader
    // waits on it when it reaches the end of what is ready.
    class Source {
    public:
        virtual ~Source() = default;
        // Answers how many bytes from the start are ready once at least
        // `wanted` are (never more than the input's size); raises when the
        // rest cannot be produced.
        virtual size_t await(size_t wanted) = 0;
    };

    BinaryReader(const uint8_t* data, size_t size) : data_(data), size_(size), ready_(size) {}
    explicit BinaryReader(std::span<const uint8_t> bytes)
        : data_(bytes.data()), size_(bytes.size()), ready_(bytes.size())
    {
    }
    // `size` bytes of which the first `ready` can be read now; `source`
    // produces the others in order.
    BinaryReader(const uint8_t* data, size_t size, size_t ready, Source& source)
        : data_(data), size_(size), ready_(ready), source_(&source)
    {
    }

    bool recordStrictOrder() const override { return false; }

    void readInteger(std::string_view name, int32_t& value, int index) override;
    void readInt64(std::string_view name, int64_t& value, int index) override;
    void readEnumerated(std::string_view name, const EnumInfo& type, int32_t& ordinal, int index) override;
    void readAnsiString(std::string_view name, std::string& value, int index) override;
    void readDateTime(std::string_view name, double& value, int index) override;
    void readDouble(std::string_view name, double& value, int index) override;
    void readCurrency(std::string_view name, Currency& value, int index) override;
    std::optional<std::unique_ptr<BinaryStream>> readBinary(std::string_view name, BinaryStream* current,
                                                            int index) override;
    std::optional<std::unique_ptr<Structure>> readStruct(std::string_view name, const ClassInfo& declared,
                                                         Structure* current, int index) override;
    std::optional<std::unique_ptr<Structure>> readArray(std::string_view name, const ClassInfo& declared,
                                                        Structure* current, int index) override;

    // Writes are not available on a reader.
    void writeInteger(std::string_view, int32_t, int) override;
    void writeInt64(std::string_view, int64_t, int) override;
    void writeEnumerated(std::string_view, const EnumInfo&, int32_t, int) override;
    void writeAnsiString(std::string_view, const std::string&, int) override;
    void writeDateTime(std::string_view, double, int) override;
    void writeDouble(std::string_view, double, int) override;
    void writeCurrency(std::string_view, Currency, int) override;
    void writeBinary(std::string_view, const BinaryStream*, int) override;
    void writeStruct(std::string_view, const Structure*, const ClassInfo&, int) override;
    void writeArray(std::string_view, const Array*, const ClassInfo&, int) override;

    int32_t getInt32() { return take<int32_t>(); }
    int64_t getInt64();
    double getDouble();
    std::string getString();
    // The string's bytes in place, valid as long as the input is.
    std::string_view getStringView()
    {
        const int32_t length = take<int32_t>();
        if (length < 0 || size_t(length) > remaining())
            badStringLength(length);
        need(size_t(length));
        const std::string_view s(reinterpret_cast<const char*>(data_ + pos_), size_t(length));
        pos_ += size_t(length);
        return s;
    }
    uint8_t getByte() { return take<uint8_t>(); }
    bool getPresence()
    {
        const uint8_t b = take<uint8_t>();
        if (b > 1)
            badPresence(b);
        return b == 1;
    }

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }
    void setMaxDepth(int depth) { maxDepth_ = depth; }
    // What the values read so far take, with what their texts and
    // binaries can take counted from the start.
    const DecodeMemory& memory() const { return memory_; }
    // At most `bytes` for what the values make; past it, reading raises
    // RemoteError naming the limit.
    void limitMemory(size_t bytes);

private:
    // `n` bytes readable at the position: waits for them when the input is
    // still being produced.
    void need(size_t n)
    {
        if (n > ready_ - pos_)
            awaitMore(n);
    }
    void awaitMore(size_t n);
    [[noreturn]] static void endOfData();
    [[noreturn]] static void badPresence(uint8_t b);
    [[noreturn]] static void badStringLength(int32_t length);
    template <class T>
    T take()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    void enter();
    // Records and arrays read straight into their fields, without the
    // serializer interface and without default objects thrown away.
    std::unique_ptr<Structure> takeRecord(const ClassInfo& declared);
    std::unique_ptr<Structure> takeArray(const ClassInfo& declared);
    void takeFields(const ClassInfo& info, Structure* object);
    const ClassInfo& classNamed(std::string_view name, const ClassInfo& declared);

    const uint8_t* data_;
    size_t size_;
    size_t ready_; // bytes from the start that can be read now
    Source* source_ = nullptr;
    size_t pos_ = 0;
    int depth_ = 0;
    int maxDepth_ = DefaultMaxDepth;
    // The last class found in the registry: a list of one derived class
    // looks it up once.
    const ClassInfo* lastFound_ = nullptr;
    DecodeMemory memory_;

    friend struct DepthGuard;
};

// Convenience: one record or array as a present nested value.
std::vector<uint8_t> encodeBinary(const Structure& value);
std::unique_ptr<Structure> decodeBinary(std::span<const uint8_t> bytes, const ClassInfo& declared);

} // namespace remoting

#undef REMOTING_HOT
