#pragma once

#include "BinaryStream.h"
#include "TypeInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace remoting {

class Structure;

// What the values a reader makes take in memory, counted as they are made
// and before they are allocated, against a limit. A message's bytes say
// little about what its values take: a byte of an absent record is a slot
// of eight, seventeen bytes of XML a record of hundreds; without the count
// a request of a few megabytes could take gigabytes.
class DecodeMemory {
public:
    void setLimit(size_t bytes)
    {
        left_ = bytes > held() ? bytes - held() : 0;
        limit_ = bytes;
    }
    size_t limit() const { return limit_; }
    // What has been counted so far, whether there is a limit or not.
    size_t held() const { return limit_ - left_; }

    void charge(size_t bytes)
    {
        if (bytes > left_)
            exceeded();
        left_ -= bytes;
    }

    // What each kind of value takes. A record or array object: what its
    // class says (nothing for a class described by hand, in tests).
    static size_t object(const ClassInfo& cls) { return cls.instanceSize; }
    // An array and the slots of its elements.
    static size_t array(const ClassInfo& cls, size_t count)
    {
        size_t slot = sizeof(std::unique_ptr<Structure>);
        if (cls.classKind == ClassKind::SimpleArray)
            slot = cls.itemKind == Kind::Integer ? sizeof(int32_t) : sizeof(std::string);
        return object(cls) + count * slot;
    }
    // A string's text beyond what the string holds in its own place.
    static size_t text(size_t length) { return length > InPlaceText ? length + 1 : 0; }
    static size_t binary(size_t length) { return sizeof(BinaryStream) + length; }

private:
    // libstdc++ keeps a text of up to 15 bytes inside the string.
    static constexpr size_t InPlaceText = 15;

    [[noreturn]] void exceeded() const;

    size_t limit_ = SIZE_MAX;
    size_t left_ = SIZE_MAX;
};

} // namespace remoting
