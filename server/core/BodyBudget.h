#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace server {

// Memory for the requests being read and answered. A body of 64 KiB or
// more (once inflated) takes a share as large as itself and waits while the
// bodies already in work leave no room for it; the room is what one body at
// the size limit needs. Decoding costs several times a body's size, so
// large requests that arrive together are read one after another instead
// of all at once. Smaller bodies pass freely: what they take is small
// enough for every worker to read one at once.
class BodyBudget {
public:
    static constexpr size_t SmallBody = size_t(64) << 10;

    explicit BodyBudget(size_t room) : room_(room) {}

    // Held until the request is answered; gives its bytes back when dropped.
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept { *this = std::move(other); }
        Share& operator=(Share&& other) noexcept;
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        friend class BodyBudget;
        BodyBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // Waits for room for a body of that size (none needed for a small one).
    Share take(size_t bytes);
    // The most bytes the shares held at once since the last call.
    size_t takeMostUsed();

private:
    void give(size_t bytes);

    std::mutex mutex_;
    std::condition_variable freed_;
    const size_t room_;
    size_t used_ = 0;
    size_t mostUsed_ = 0;
};

} // namespace server
