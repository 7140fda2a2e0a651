/*
 * Keeps a byte vector and a single position shared by reading and writing, so bytes just written
 * can be read back only after setPosition moves back to them.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace remoting {

// An owned block of bytes with a read/write position, as binary fields and
// parameters (pictures, documents, data tables) carry them.
class BinaryStream {
public:
    BinaryStream() = default;
    explicit BinaryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    BinaryStream(const void* data, size_t size)
        : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

    // Copies bytes and position; the source is left exactly as it was.
    void Assign(const BinaryStream& other)
    {
        if (&other == this)
            return;
        bytes_ = other.bytes_;
        position_ = other.position_;
    }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

    size_t position() const { return position_; }
    // A position past the end becomes the end: with 10 bytes, 25 gives 10.
    void setPosition(size_t pos) { position_ = pos > bytes_.size() ? bytes_.size() : pos; }

    void setBytes(std::vector<uint8_t> bytes)
    {
        bytes_ = std::move(bytes);
        // The old position could lie past the end of the new bytes.
        position_ = 0;
    }
    void write(const void* data, size_t size)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        // Grows only by what passes the end: at position 8 of 10, writing 5 overwrites two bytes
        // and resizes to 13.
        if (position_ + size > bytes_.size())
            bytes_.resize(position_ + size);
        // memcpy needs valid pointers even for zero bytes, and an empty vector's may be null.
        if (size)
            std::memcpy(bytes_.data() + position_, p, size);
        position_ += size;
    }
    size_t read(void* data, size_t size)
    {
        // A short read is no error: at position 8 of 10, asking for 5 returns 2.
        const size_t n = size < bytes_.size() - position_ ? size : bytes_.size() - position_;
        if (n)
            std::memcpy(data, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }

    // Positions are ignored.
    friend bool operator==(const BinaryStream& a, const BinaryStream& b) { return a.bytes_ == b.bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

} // namespace remoting
