#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server::http {

// What the first bytes of a body say about the rest of it.
enum class Screen { More, Accept, Refuse };

class BodyIntake;

// Request bytes held in memory across all connections. Bodies of up to
// UncountedBytes are not counted: every connection may hold that much, so a
// small call passes however full the budget is. So that a few clients
// cannot hold it all, the bodies of one sender (see BodyIntake) hold at
// most half of it, or one body of `largestBody` when that is more. And a
// body that finds too little room is given the room of bodies that lag: at
// the pace they took bytes over the last `Pace`, they would not arrive
// whole by their deadline even at `Slack` times that pace; the longest
// quiet first. So a body that pauses and goes on keeps its room as long as
// what it brought lately can still finish it, and one that stops or
// trickles gives way once its last burst is past.
class BufferedBytes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t UncountedBytes = size_t(64) << 10;
    static constexpr std::chrono::milliseconds Pace{3000};
    static constexpr int Slack = 4;

    explicit BufferedBytes(size_t limit, size_t largestBody = SIZE_MAX);

    // Told, on any thread, when bodies have given bytes back.
    void onFreed(std::function<void()> freed) { freed_ = std::move(freed); }

    // Bytes held by no body of a sender, whether they fit (add) or only if
    // they do (take).
    bool take(size_t bytes);
    void add(size_t bytes);
    size_t held() const;

private:
    friend class BodyIntake;
    // What `body` may still take: the budget's room within its sender's.
    size_t free(const BodyIntake& body) const;
    size_t roomFor(const BodyIntake& body) const; // with mutex_ held
    bool take(BodyIntake& body, size_t bytes);
    // `settled`: the body no longer gives way (released, or whole).
    void give(BodyIntake& body, size_t bytes, bool settled);
    void settle(BodyIntake& body); // it has arrived whole
    // Whether `body`, short of `bytes`, would find them once the bodies
    // that have arrived whole are answered, and holds no more than an
    // even split of the budget with them.
    bool mayWait(const BodyIntake& body, size_t bytes) const;
    // Lagging bodies give way until `body` has `bytes` free, or none is left.
    void makeRoom(const BodyIntake& body, size_t bytes, Clock::time_point now);

    const size_t limit_;
    const size_t perSender_;
    mutable std::mutex mutex_;
    size_t held_ = 0;
    size_t wholeHeld_ = 0; // by bodies that have arrived whole
    std::function<void()> freed_;
    std::unordered_map<std::string, size_t> bySender_;
    std::vector<BodyIntake*> arriving_; // counted bodies not yet whole
};

// Takes one request body in the pieces it arrives in, within a size limit
// and the shared budget, showing its first bytes to a screen. Its storage
// grows with what has arrived, never with what a head announced: its
// address space to the power of two above it, its pages as they are
// written; the budget counts those pages, what the body holds. So the
// verdict on a body depends on its bytes alone, not on how they were cut
// into pieces, unless room is short while it lags. A counted body is
// mapped from the system on its own, grown in place and given back the
// moment it is released: no copies half-way through growing and no freed
// storage an allocator keeps for later.
class BodyIntake {
public:
    using Screener = std::function<Screen(std::string_view first)>;
    using Clock = BufferedBytes::Clock;

    // `sender`: whose share of the budget the body counts against.
    // `gaveWay`: told when the body has given its room to another; it is
    // released then, and every later piece is refused with 503.
    BodyIntake(size_t maxBytes, BufferedBytes& budget, Screener screen = nullptr, std::string sender = {},
               std::function<void()> gaveWay = nullptr)
        : maxBytes_(maxBytes), budget_(budget), screen_(std::move(screen)), sender_(std::move(sender)),
          gaveWay_(std::move(gaveWay))
    {
    }
    ~BodyIntake() { release(); }
    BodyIntake(const BodyIntake&) = delete;
    BodyIntake& operator=(const BodyIntake&) = delete;

    // What the body's pace is judged by: the length its head announced
    // (0: not announced, as for a chunked one, which is judged as if as
    // much again were to come as has come) and when it must have arrived.
    void expect(size_t announced, Clock::time_point deadline)
    {
        announced_ = announced;
        deadline_ = deadline;
    }

    // 0 when the piece is taken, else the status the body is refused with:
    // 400 (the screen refused it), 413 (over the size limit) or 503 (over
    // the budget, or it gave way), whichever its earliest byte meets first.
    // Or Wait: only the first taken() bytes of it were, and the rest waits
    // for the room that bodies already whole hold (see
    // BufferedBytes::mayWait); it is to be offered again once they have
    // given some back.
    static constexpr int Wait = 1;
    int add(std::string_view piece, Clock::time_point now = Clock::now());
    size_t taken() const { return taken_; }
    // The body has arrived whole: it no longer gives way.
    void whole();
    bool gaveWay() const { return yielded_; }

    std::string_view body() const;
    // Gives the storage and its share of the budget back.
    void release();

private:
    friend class BufferedBytes;

    // The storage a body of `size` bytes takes, and what of it is counted.
    size_t storageFor(size_t size) const;
    static size_t countedFor(size_t size);
    // How long the body may grow with what the budget has left.
    size_t room() const;
    // Whether, at its pace, it would not arrive whole by its deadline.
    bool lags(Clock::time_point now) const;
    void notePace(Clock::time_point now);

    // Makes room for `storage` bytes; false when the system has none.
    bool grow(size_t storage);
    bool letThrough(std::string_view piece) const;
    void yield();

    const size_t maxBytes_;
    BufferedBytes& budget_;
    Screener screen_;
    const std::string sender_;
    std::function<void()> gaveWay_;
    std::string small_;       // an uncounted body
    char* mapped_ = nullptr;  // a counted one
    size_t mappedBytes_ = 0;
    size_t size_ = 0;
    size_t counted_ = 0;
    size_t taken_ = 0; // of the last piece
    bool screened_ = false;
    bool yielded_ = false;
    bool whole_ = false;
    Clock::time_point lastByte_{};
    size_t announced_ = 0;
    Clock::time_point deadline_ = Clock::time_point::max();
    // Its size at moments of the last Pace, the oldest first: a few for a
    // window, each standing for the bytes until the next.
    std::deque<std::pair<Clock::time_point, size_t>> paced_;
};

} // namespace server::http
