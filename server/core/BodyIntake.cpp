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

BufferedBytes::BufferedBytes(size_t limit, size_t largestBody)
    : limit_(limit), perSender_(largestBody >= limit ? limit : std::max(limit / 2, wholePages(largestBody)))
{
}

bool BufferedBytes::take(size_t bytes)
{
    std::lock_guard lock(mutex_);
    if (bytes > limit_ || held_ > limit_ - bytes)
        return false;
    held_ += bytes;
    return true;
}

void BufferedBytes::add(size_t bytes)
{
    std::lock_guard lock(mutex_);
    held_ += bytes;
}

size_t BufferedBytes::held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

size_t BufferedBytes::free(const BodyIntake& body) const
{
    std::lock_guard lock(mutex_);
    return roomFor(body);
}

size_t BufferedBytes::roomFor(const BodyIntake& body) const
{
    const auto mine = bySender_.find(body.sender_);
    const size_t sent = mine == bySender_.end() ? 0 : mine->second;
    return std::min(held_ < limit_ ? limit_ - held_ : 0, sent < perSender_ ? perSender_ - sent : 0);
}

bool BufferedBytes::take(BodyIntake& body, size_t bytes)
{
    std::lock_guard lock(mutex_);
    if (roomFor(body) < bytes)
        return false;
    // What may fail for want of memory comes before anything is counted:
    // bytes counted for a body that does not know it took them would stay
    // counted for ever.
    const bool listed = std::find(arriving_.begin(), arriving_.end(), &body) != arriving_.end();
    if (!listed && arriving_.size() == arriving_.capacity())
        arriving_.reserve(std::max<size_t>(8, arriving_.capacity() * 2));
    size_t& sent = bySender_[body.sender_];
    sent += bytes;
    held_ += bytes;
    if (!listed)
        arriving_.push_back(&body);
    return true;
}

void BufferedBytes::give(BodyIntake& body, size_t bytes, bool settled)
{
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        if (body.whole_)
            wholeHeld_ -= bytes;
        const auto mine = bySender_.find(body.sender_);
        if (mine != bySender_.end() && (mine->second -= bytes) == 0)
            bySender_.erase(mine);
        if (settled)
            std::erase(arriving_, &body);
    }
    if (bytes > 0 && freed_)
        freed_();
}

void BufferedBytes::settle(BodyIntake& body)
{
    std::lock_guard lock(mutex_);
    if (body.whole_)
        return;
    body.whole_ = true;
    wholeHeld_ += body.counted_;
    std::erase(arriving_, &body);
}

bool BufferedBytes::mayWait(const BodyIntake& body, size_t bytes) const
{
    std::lock_guard lock(mutex_);
    const auto found = bySender_.find(body.sender_);
    const size_t mine = found == bySender_.end() ? 0 : found->second;
    if (mine + bytes > perSender_)
        return false;
    const size_t senders = bySender_.size() + (found == bySender_.end() ? 1 : 0);
    const size_t free = held_ < limit_ ? limit_ - held_ : 0;
    return wholeHeld_ > 0 && mine + bytes <= limit_ / senders && free + wholeHeld_ >= bytes;
}

void BufferedBytes::makeRoom(const BodyIntake& body, size_t bytes, Clock::time_point now)
{
    for (;;) {
        BodyIntake* going = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (roomFor(body) >= bytes)
                return;
            const auto heldBy = [&](const std::string& sender) {
                const auto found = bySender_.find(sender);
                return found == bySender_.end() ? size_t(0) : found->second;
            };
            // When it is the sender's share that is short, only its own
            // bodies help.
            const size_t mine = heldBy(body.sender_);
            const bool ownShort = mine + bytes > perSender_;
            for (BodyIntake* other : arriving_)
                if (other != &body && other->counted_ > 0 && (!ownShort || other->sender_ == body.sender_) &&
                    (!going || other->lastByte_ < going->lastByte_) && other->lags(now))
                    going = other;
            // None lags: a sender that holds no more than an even split of
            // the budget, this body's bytes included, takes room from the
            // arriving bodies of those holding more, the most first. Bodies
            // arriving whole, one after another, would otherwise leave the
            // budget to two senders and cut every other body that grows.
            const size_t senders = bySender_.size() + (bySender_.count(body.sender_) ? 0 : 1);
            const size_t even = limit_ / senders;
            if (!going && !ownShort && mine + bytes <= even) {
                size_t most = even;
                for (BodyIntake* other : arriving_) {
                    const size_t theirs = other->sender_ == body.sender_ ? 0 : heldBy(other->sender_);
                    if (other->counted_ > 0 &&
                        (theirs > most || (going && theirs == most && other->counted_ > going->counted_))) {
                        going = other;
                        most = theirs;
                    }
                }
            }
            if (!going)
                return;
            std::erase(arriving_, going);
        }
        going->yield();
    }
}

size_t BodyIntake::storageFor(size_t size) const
{
    if (size == 0)
        return 0;
    return std::min(std::bit_ceil(std::max(size, size_t(16384))), std::max(maxBytes_, size));
}

size_t BodyIntake::countedFor(size_t size)
{
    return size > BufferedBytes::UncountedBytes ? wholePages(size) : 0;
}

size_t BodyIntake::room() const
{
    // What the other bodies leave, in whole pages: the same however this
    // one was cut up.
    const size_t left = budget_.free(*this) + counted_;
    const size_t pages = left / pageSize() * pageSize();
    return std::max(std::min(pages, maxBytes_), std::min(BufferedBytes::UncountedBytes, maxBytes_));
}

void BodyIntake::notePace(Clock::time_point now)
{
    // A new mark an eighth of the window after the last; the marks before
    // the window but the last one go.
    if (paced_.empty() || now - paced_.back().first >= BufferedBytes::Pace / 8)
        paced_.emplace_back(now, size_);
    else
        paced_.back().second = size_;
    while (paced_.size() > 1 && paced_[1].first <= now - BufferedBytes::Pace)
        paced_.pop_front();
}

bool BodyIntake::lags(Clock::time_point now) const
{
    const size_t toCome = announced_ == 0 ? size_ : announced_ - std::min(announced_, size_);
    if (toCome == 0)
        return false;
    if (now >= deadline_)
        return true;
    // What it took in the window; a body younger than that is judged over
    // its age.
    size_t before = 0;
    Clock::duration window = BufferedBytes::Pace;
    if (!paced_.empty() && paced_.front().first > now - BufferedBytes::Pace)
        window = std::max<Clock::duration>(now - paced_.front().first, BufferedBytes::Pace / 30);
    for (const auto& [at, size] : paced_) {
        if (at > now - BufferedBytes::Pace)
            break;
        before = size;
    }
    const double lately = double(size_ - before);
    const double left = std::chrono::duration<double>(deadline_ - now).count();
    return lately * BufferedBytes::Slack * left / std::chrono::duration<double>(window).count() < double(toCome);
}

std::string_view BodyIntake::body() const
{
    return mapped_ ? std::string_view(mapped_, size_) : std::string_view(small_);
}

bool BodyIntake::grow(size_t storage)
{
    if (storage <= BufferedBytes::UncountedBytes) {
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

// Only a body the screen lets through may push others out.
bool BodyIntake::letThrough(std::string_view piece) const
{
    if (screened_ || !screen_)
        return true;
    std::string start(body());
    start.append(piece);
    return screen_(start) == Screen::Accept;
}

int BodyIntake::add(std::string_view piece, Clock::time_point now)
{
    taken_ = 0;
    if (yielded_)
        return 503;
    if (!piece.empty())
        lastByte_ = now;
    const size_t allowed = maxBytes_ - std::min(maxBytes_, size_);
    const size_t needed = countedFor(std::min(size_ + piece.size(), maxBytes_));
    if (needed > counted_ && letThrough(piece))
        budget_.makeRoom(*this, needed - counted_, now);
    const size_t space = room();
    const size_t fits = space > size_ ? space - size_ : 0;
    const size_t take = std::min({piece.size(), allowed, fits});
    if (take > 0) {
        const size_t storage = storageFor(size_ + take);
        const size_t counted = countedFor(size_ + take);
        if (counted > counted_ && !budget_.take(*this, counted - counted_))
            return 503;
        if (!grow(storage)) {
            if (counted > counted_)
                budget_.give(*this, counted - counted_, false);
            return 503;
        }
        counted_ = std::max(counted, counted_);
        if (mapped_)
            std::memcpy(mapped_ + size_, piece.data(), take);
        else
            small_.append(piece.data(), take);
        size_ += take;
        taken_ = take;
        notePace(now);
    }
    // The screen sees what was taken: a byte it refuses comes before the
    // first byte past a limit.
    if (!screened_ && screen_ && take > 0) {
        const Screen seen = screen_(body());
        if (seen == Screen::Refuse)
            return 400;
        screened_ = seen == Screen::Accept;
    }
    if (take < piece.size()) {
        if (allowed <= fits)
            return 413;
        // Room that bodies already whole hold comes back as soon as they
        // are answered: a body within its even split waits for it.
        const size_t more = countedFor(std::min(size_ + piece.size() - take, maxBytes_)) -
                            std::min(counted_, countedFor(std::min(size_ + piece.size() - take, maxBytes_)));
        return (screened_ || !screen_) && budget_.mayWait(*this, more) ? Wait : 503;
    }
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
    paced_.clear();
    budget_.give(*this, counted_, true);
    counted_ = 0;
}

void BodyIntake::whole()
{
    budget_.settle(*this);
}

void BodyIntake::yield()
{
    yielded_ = true;
    release();
    if (gaveWay_)
        gaveWay_();
}

} // namespace server::http
