#include "BodyIntake.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace server::http {

namespace {

size_t pageSize()
{
    static const size_t size = size_t(sysconf(_SC_PAGESIZE));
    return size;
}

size_t wholePages(size_t bytes)
{
    return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

} // namespace

bool BufferedBytes::take(size_t bytes)
{
    size_t now = held_.load();
    do {
        if (bytes > limit_ || now > limit_ - bytes)
            return false;
    } while (!held_.compare_exchange_weak(now, now + bytes));
    return true;
}

size_t BufferedBytes::free() const
{
    const size_t now = held_.load();
    return now < limit_ ? limit_ - now : 0;
}

size_t BodyIntake::storageFor(size_t size) const
{
    if (size == 0)
        return 0;
    return std::min(std::bit_ceil(std::max(size, size_t(16384))), std::max(maxBytes_, size));
}

size_t BodyIntake::countedFor(size_t storage)
{
    return storage > BufferedBytes::UncountedBytes ? wholePages(storage) : 0;
}

size_t BodyIntake::room() const
{
    // What the other bodies leave: the same however this one was cut up.
    const size_t left = budget_.free() + counted_;
    if (countedFor(storageFor(maxBytes_)) <= left)
        return maxBytes_;
    const size_t uncounted = std::min(BufferedBytes::UncountedBytes, maxBytes_);
    const size_t power = left == 0 ? 0 : std::bit_floor(left);
    return power > BufferedBytes::UncountedBytes ? std::min(power, maxBytes_) : uncounted;
}

std::string_view BodyIntake::body() const
{
    return mapped_ ? std::string_view(mapped_, size_) : std::string_view(small_);
}

bool BodyIntake::grow(size_t storage)
{
    if (countedFor(storage) == 0) {
        try {
            small_.reserve(storage);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    const size_t bytes = wholePages(storage);
    if (bytes <= mappedBytes_)
        return true;
    void* at = mapped_ ? mremap(mapped_, mappedBytes_, bytes, MREMAP_MAYMOVE)
                       : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return false;
    if (!mapped_) {
        std::memcpy(at, small_.data(), small_.size());
        std::string().swap(small_);
    }
    mapped_ = static_cast<char*>(at);
    mappedBytes_ = bytes;
    return true;
}

int BodyIntake::add(std::string_view piece)
{
    const size_t allowed = maxBytes_ - std::min(maxBytes_, size_);
    const size_t space = room();
    const size_t fits = space > size_ ? space - size_ : 0;
    const size_t take = std::min({piece.size(), allowed, fits});
    if (take > 0) {
        const size_t storage = storageFor(size_ + take);
        const size_t counted = countedFor(storage);
        if (counted > counted_ && !budget_.take(counted - counted_))
            return 503;
        if (!grow(storage)) {
            if (counted > counted_)
                budget_.give(counted - counted_);
            return 503;
        }
        counted_ = std::max(counted, counted_);
        if (mapped_)
            std::memcpy(mapped_ + size_, piece.data(), take);
        else
            small_.append(piece.data(), take);
        size_ += take;
    }
    // The screen sees what was taken: a byte it refuses comes before the
    // first byte past a limit.
    if (!screened_ && screen_ && take > 0) {
        const Screen seen = screen_(body());
        if (seen == Screen::Refuse)
            return 400;
        screened_ = seen == Screen::Accept;
    }
    if (take < piece.size())
        return allowed <= fits ? 413 : 503;
    return 0;
}

void BodyIntake::release()
{
    if (mapped_)
        munmap(mapped_, mappedBytes_);
    mapped_ = nullptr;
    mappedBytes_ = 0;
    std::string().swap(small_);
    size_ = 0;
    budget_.give(counted_);
    counted_ = 0;
}

} // namespace server::http
