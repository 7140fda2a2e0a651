#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace data {

// The stream a typed accessor hands out for a binary field. The rules that
// own it refill it from the field and are told of every write, so writing
// a file's content into it while the row is edited replaces the field.
// Writes made between beginUpdate and endUpdate are not reported, and the
// owner does not refill the stream meanwhile.
class FieldStream {
public:
    FieldStream() = default;
    FieldStream(const FieldStream&) = delete;
    FieldStream& operator=(const FieldStream&) = delete;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    size_t position() const { return position_; }
    void setPosition(size_t pos) { position_ = pos > bytes_.size() ? bytes_.size() : pos; }

    // Writes at the position, growing the stream as needed.
    void write(const void* data, size_t size)
    {
        if (position_ + size > bytes_.size())
            bytes_.resize(position_ + size);
        if (size)
            std::memcpy(bytes_.data() + position_, data, size);
        position_ += size;
        changed();
    }
    void write(const std::vector<uint8_t>& data) { write(data.data(), data.size()); }
    // Cuts or grows the stream to `size` bytes.
    void setSize(size_t size)
    {
        bytes_.resize(size);
        setPosition(position_);
        changed();
    }
    // The content becomes `data`: what writing a whole file means.
    void assign(std::vector<uint8_t> data)
    {
        bytes_ = std::move(data);
        position_ = bytes_.size();
        changed();
    }
    size_t read(void* data, size_t size)
    {
        const size_t n = size < bytes_.size() - position_ ? size : bytes_.size() - position_;
        if (n)
            std::memcpy(data, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

    // For the owner: replaces the content without reporting it, position 0.
    void load(std::vector<uint8_t> data)
    {
        bytes_ = std::move(data);
        position_ = 0;
    }

    void beginUpdate() { ++updating_; }
    void endUpdate()
    {
        if (updating_ > 0)
            --updating_;
    }
    bool updating() const { return updating_ > 0; }

    // Called after each write outside update mode.
    std::function<void()> onChange;

private:
    void changed()
    {
        if (!updating() && onChange)
            onChange();
    }

    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    int updating_ = 0;
};

} // namespace data
