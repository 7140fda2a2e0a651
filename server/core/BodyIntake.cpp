#include "BodyIntake.h"

#include <algorithm>
#include <bit>
#include <new>

namespace server::http {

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

int BodyIntake::add(std::string_view piece)
{
    const size_t allowed = maxBytes_ - std::min(maxBytes_, body_.size());
    const size_t space = room();
    const size_t fits = space > body_.size() ? space - body_.size() : 0;
    const size_t take = std::min({piece.size(), allowed, fits});
    if (take > 0) {
        const size_t storage = storageFor(body_.size() + take);
        if (storage > body_.capacity()) {
            const size_t counted = countedFor(storage);
            if (counted > counted_ && !budget_.take(counted - counted_))
                return 503;
            try {
                body_.reserve(storage);
            } catch (const std::bad_alloc&) {
                if (counted > counted_)
                    budget_.give(counted - counted_);
                return 503;
            }
            counted_ = counted;
            // The string may round a capacity up: count what it holds.
            if (const size_t held = countedFor(body_.capacity()); held > counted_) {
                budget_.add(held - counted_);
                counted_ = held;
            }
        }
        body_.append(piece.data(), take);
    }
    // The screen sees what was taken: a byte it refuses comes before the
    // first byte past a limit.
    if (!screened_ && screen_ && take > 0) {
        const Screen seen = screen_(body_);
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
    budget_.give(counted_);
    counted_ = 0;
    std::string().swap(body_);
}

} // namespace server::http
