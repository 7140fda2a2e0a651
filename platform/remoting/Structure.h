#pragma once

#include "BinaryStream.h"
#include "Currency.h"
#include "TypeInfo.h"

#include <memory>
#include <optional>
#include <string>

namespace remoting {

class Serializer;

// Base of every contract record and array. A record's behaviour (copy, read,
// write) is driven entirely by its class description, so generated classes
// only declare members, accessors and that description.
class Structure {
public:
    Structure() = default;
    Structure(const Structure&) = delete;
    Structure& operator=(const Structure&) = delete;
    virtual ~Structure() = default;

    // Records and arrays are made and freed by the hundred thousand in a
    // long list: they come from pools of blocks of their size, which a
    // thread takes and gives back without the general heap's bookkeeping.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
    // Gives the calling thread's free blocks back to the system, for a
    // thread that goes idle after long lists; returns their bytes.
    static size_t releaseFreeBlocks();
    // From a long list's second mapping of blocks on, the next ones are
    // mapped ahead and their pages faulted in on a thread of its own: some
    // 30,000 page faults of a 100,000-product list off the decoding
    // thread's way. For a program that reads long lists while a processor
    // waits; once is enough.
    static void populateRunsAhead();

    virtual const ClassInfo& classInfo() const = 0;
    const char* ClassName() const { return classInfo().name; }

    // Deep copy, level by level; a source of an unrelated record class copies
    // nothing. No source at all raises ConvertError.
    virtual void Assign(const Structure* source);
    virtual void WriteComplex(Serializer& serializer) const;
    virtual void ReadComplex(Serializer& serializer);

    // A new object of the same class holding a deep copy.
    std::unique_ptr<Structure> clone() const;

    // Descriptor-level access, for generic tools and tests.
    const FieldInfo* findField(std::string_view name) const;
    // The nested object a field holds, without creating one.
    const Structure* peekObject(std::string_view fieldName) const;
    const BinaryStream* peekBinary(std::string_view fieldName) const;

protected:
    void* self() { return static_cast<void*>(this); }
    const void* self() const { return static_cast<const void*>(this); }
};

// An owned nested record or array, created empty on first read.
class ObjectSlot {
public:
    ObjectSlot() = default;
    ObjectSlot(const ObjectSlot&) = delete;
    ObjectSlot& operator=(const ObjectSlot&) = delete;

    Structure* peek() const { return object_.get(); }
    [[gnu::always_inline]] Structure* get(const ClassInfo& cls) const
    {
        if (!object_)
            object_.reset(cls.create());
        return object_.get();
    }
    // Stores a new object and hands the previous one back to the caller.
    std::unique_ptr<Structure> exchange(std::unique_ptr<Structure> object)
    {
        object_.swap(object);
        return object;
    }
    void reset(std::unique_ptr<Structure> object = {}) { object_ = std::move(object); }

private:
    mutable std::unique_ptr<Structure> object_;
};

template <class T>
class Nested : public ObjectSlot {
public:
    [[gnu::always_inline]] T* get() const { return static_cast<T*>(ObjectSlot::get(T::classInfo_)); }
    T* peek() const { return static_cast<T*>(ObjectSlot::peek()); }
    std::unique_ptr<T> exchange(std::unique_ptr<T> object)
    {
        return std::unique_ptr<T>(static_cast<T*>(ObjectSlot::exchange(std::move(object)).release()));
    }
};

// An owned binary block, created empty on first read.
class BinarySlot {
public:
    BinaryStream* peek() const { return block_.get(); }
    BinaryStream* get() const
    {
        if (!block_)
            block_ = std::make_unique<BinaryStream>();
        return block_.get();
    }
    std::unique_ptr<BinaryStream> exchange(std::unique_ptr<BinaryStream> block)
    {
        block_.swap(block);
        return block;
    }
    void reset(std::unique_ptr<BinaryStream> block = {}) { block_ = std::move(block); }

private:
    mutable std::unique_ptr<BinaryStream> block_;
};

// Generic field copy, read and write over descriptors; shared by records
// and contract exceptions.
namespace fields {
// Copies every level of `target` that `source` is an instance of.
void assignAll(const ClassInfo& target, void* self, const ClassInfo& source, const void* other);
void writeAll(const ClassInfo& info, const void* self, Serializer& serializer);
void readAll(const ClassInfo& info, void* self, Serializer& serializer);
const FieldInfo* find(const ClassInfo& info, std::string_view name);
// The nested object or block a field holds, without creating one.
const Structure* peekObject(const ClassInfo& info, const void* self, std::string_view name);
const BinaryStream* peekBinary(const ClassInfo& info, const void* self, std::string_view name);
} // namespace fields

} // namespace remoting
