/*
 * Counts the bytes of large bodies under a mutex and makes take block until they fit; a Share
 * returns its bytes on destruction or when assigned over.
 */
#include "BodyBudget.h"

#include <algorithm>
#include <utility>

namespace server {

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept
{
    if (this != &other) {
        if (budget_)
            budget_->give(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BodyBudget::Share::~Share()
{
    if (budget_)
        budget_->give(bytes_);
}

BodyBudget::Share BodyBudget::take(size_t bytes)
{
    Share share;
    if (bytes < SmallBody)
        return share;
    std::unique_lock lock(mutex_);
    // A body larger than the room goes alone.
    freed_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= room_; });
    used_ += bytes;
    mostUsed_ = std::max(mostUsed_, used_);
    share.budget_ = this;
    share.bytes_ = bytes;
    return share;
}

size_t BodyBudget::takeMostUsed()
{
    std::lock_guard lock(mutex_);
    // Shares still held open the next period: with 100 KiB in use, the new peak starts there, not
    // at 0.
    return std::exchange(mostUsed_, used_);
}

void BodyBudget::give(size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    // Wakes all, as waiters need different amounts and one alone may still not fit.
    freed_.notify_all();
}

} // namespace server
