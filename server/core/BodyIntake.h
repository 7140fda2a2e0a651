#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace server::http {

// What the first bytes of a body say about the rest of it.
enum class Screen { More, Accept, Refuse };

// Request bytes held in memory across all connections. Bodies of up to
// UncountedBytes are not counted: every connection may hold that much, so a
// small call passes however full the budget is.
class BufferedBytes {
public:
    static constexpr size_t UncountedBytes = size_t(64) << 10;

    explicit BufferedBytes(size_t limit) : limit_(limit) {}

    bool take(size_t bytes);
    // Counts bytes already held, whether they fit or not.
    void add(size_t bytes) { held_.fetch_add(bytes); }
    void give(size_t bytes) { held_.fetch_sub(bytes); }
    // What may still be taken.
    size_t free() const;
    size_t held() const { return held_.load(); }

private:
    const size_t limit_;
    std::atomic<size_t> held_{0};
};

// Takes one request body in the pieces it arrives in, within a size limit
// and the shared budget, showing its first bytes to a screen. Its storage
// grows with what has arrived, never with what a head announced, to the
// power of two above it; so the verdict on a body depends on its bytes
// alone, not on how they were cut into pieces. A counted body is mapped
// from the system on its own, grown in place and given back the moment it
// is released: the budget is what the bodies hold, with no copies half-way
// through growing and no freed storage an allocator keeps for later.
class BodyIntake {
public:
    using Screener = std::function<Screen(std::string_view first)>;

    BodyIntake(size_t maxBytes, BufferedBytes& budget, Screener screen = nullptr)
        : maxBytes_(maxBytes), budget_(budget), screen_(std::move(screen))
    {
    }
    ~BodyIntake() { release(); }
    BodyIntake(const BodyIntake&) = delete;
    BodyIntake& operator=(const BodyIntake&) = delete;

    // 0 when the piece is taken, else the status the body is refused with:
    // 400 (the screen refused it), 413 (over the size limit) or 503 (over
    // the budget), whichever its earliest byte meets first.
    int add(std::string_view piece);

    std::string_view body() const;
    // Gives the storage and its share of the budget back.
    void release();

private:
    // The storage a body of `size` bytes takes, and what of it is counted.
    size_t storageFor(size_t size) const;
    static size_t countedFor(size_t storage);
    // How long the body may grow with what the budget has left.
    size_t room() const;

    // Makes room for `storage` bytes; false when the system has none.
    bool grow(size_t storage);

    const size_t maxBytes_;
    BufferedBytes& budget_;
    Screener screen_;
    std::string small_;       // an uncounted body
    char* mapped_ = nullptr;  // a counted one
    size_t mappedBytes_ = 0;
    size_t size_ = 0;
    size_t counted_ = 0;
    bool screened_ = false;
};

} // namespace server::http
