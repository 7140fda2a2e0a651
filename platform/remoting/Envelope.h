#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remoting {

// Milliseconds since 1970-01-01 UTC: the time stamps envelopes carry.
using EnvelopeClock = std::function<int64_t()>;
int64_t systemEnvelopeTime();

// What a receiver remembers to refuse an envelope it has opened before: the
// time stamp and nonce of every envelope whose time stamp lies within the
// window around its own clock. Older and newer time stamps are refused
// outright, so what is remembered stays bounded by the window. With a
// store, every envelope admitted is kept there before admit() returns and
// looked up there whoever sends it again; memory only holds the newest
// `capacity` of them, to refuse a replay without a write. Without one,
// memory is all there is: once `capacity` are held the oldest is
// forgotten, and nothing stamped at or before it is accepted any more.
// Safe to share between threads.
class ReplayGuard {
public:
    static constexpr int64_t DefaultWindowMs = 300000;
    static constexpr size_t DefaultCapacity = 1000000;
    using Nonce = std::array<uint8_t, 12>;

    // One remembered envelope.
    struct Opened {
        int64_t stamp = 0;
        Nonce nonce{};
        std::string sender;
    };

    // Keeps what a guard admitted beyond its memory and beyond the process.
    class Store {
    public:
        virtual ~Store() = default;
        // False when the store may have lost envelopes admitted before it
        // was taken up (a file missing, emptied or damaged): the guard then
        // refuses every envelope stamped before that moment.
        virtual bool complete() const = 0;
        // Keeps `added` in one write, and lets go of whatever is stamped
        // before `before`. Answers, for each of `added`, whether it was
        // kept already. Raises, with a message for whoever sent them, when
        // they cannot be kept; none of them is then.
        virtual std::vector<bool> keep(std::span<const Opened> added, int64_t before) = 0;
    };

    // Names the sender of the envelopes opened on this thread while it
    // lives (an address, kept with each envelope for the operator); without
    // one they count as the sender "".
    class From {
    public:
        explicit From(std::string sender);
        ~From();
        From(const From&) = delete;
        From& operator=(const From&) = delete;

    private:
        std::string previous_;
    };

    explicit ReplayGuard(int64_t windowMs = DefaultWindowMs, size_t capacity = DefaultCapacity,
                         EnvelopeClock clock = {});
    ~ReplayGuard();

    // From now on every envelope admitted is kept in `store` first.
    void keepIn(std::shared_ptr<Store> store);

    // Raises RemoteError for a time stamp outside the window or an envelope
    // already admitted, or when it cannot be kept; otherwise remembers it.
    void admit(int64_t timestamp, std::span<const uint8_t, 12> nonce);
    // How many envelopes are held in memory.
    size_t remembered() const;
    int64_t windowMs() const { return windowMs_; }

private:
    struct Waiting;
    void sweep(int64_t now);
    void store(Waiting& waiting, Store& target);

    const int64_t windowMs_;
    const size_t capacity_;
    EnvelopeClock clock_;
    mutable std::mutex mutex_;
    // Ordered by time stamp, so the oldest leave first; ordered rather than
    // hashed, as a sender holding the password picks its nonces and could
    // pick them to collide in a hash table.
    std::set<std::pair<int64_t, Nonce>> held_;
    int64_t floor_ = std::numeric_limits<int64_t>::min(); // nothing stamped at or before it is accepted
    int64_t nextSweep_ = std::numeric_limits<int64_t>::min();

    // Written in batches: whoever finds none being written writes all that
    // waits, the others wait for it.
    std::shared_ptr<Store> store_;
    std::mutex storeMutex_;
    std::condition_variable stored_;
    std::vector<Waiting*> queued_;
    bool writing_ = false;
};

// Seals one long message as a stream of segments, each of which can be sent
// as soon as it is sealed.
class StreamSealer {
public:
    virtual ~StreamSealer() = default;
    // Appends the next segment to `out`; the stream's header goes before the
    // first. Nothing may follow the segment marked last.
    virtual void segment(std::span<const uint8_t> plain, bool last, std::vector<uint8_t>& out) = 0;

    // A long message's segments may instead be sealed where their plain
    // bytes lie, on several threads at once and in any order: head() goes
    // first, then the segments in order, then end().
    // Room a segment sealed in place takes before and after its plain bytes.
    static constexpr size_t SegmentLead = 4;
    static constexpr size_t SegmentTail = 16;
    // The stream's header, sent before its first segment.
    virtual std::span<const uint8_t> head() const = 0;
    // Seals segment `index`, not the last: `frame` holds SegmentLead bytes
    // of room, the plain bytes and SegmentTail bytes of room, and then the
    // segment as it is sent.
    virtual void sealInPlace(uint32_t index, std::span<uint8_t> frame) const = 0;
    // Appends the empty last segment after `count` sealed in place.
    virtual void end(uint32_t count, std::vector<uint8_t>& out) = 0;
};

// Opens a sealed stream as its bytes arrive: each segment's plain bytes are
// handed on only once its tag verifies. Raises RemoteError on the first
// fault; the opener is of no further use then.
class StreamOpener {
public:
    using Plain = std::function<void(std::span<const uint8_t>)>;
    virtual ~StreamOpener() = default;
    virtual void feed(std::span<const uint8_t> bytes, const Plain& plain) = 0;
    // After the last byte: refuses a stream that ended before its last segment.
    virtual void finish() = 0;
};

// Wraps whole messages in authenticated encryption. One envelope object is
// shared by every message that carries it; its marker names it on the wire.
class Envelope {
public:
    virtual ~Envelope() = default;
    virtual const std::string& marker() const = 0;
    virtual std::vector<uint8_t> seal(std::span<const uint8_t> message) = 0;
    // Raises RemoteError when the data is not an intact envelope of this kind.
    virtual std::vector<uint8_t> open(std::span<const uint8_t> data) = 0;
    // Null where this envelope has no streamed form.
    virtual std::unique_ptr<StreamSealer> sealStream() { return nullptr; }
    virtual std::unique_ptr<StreamOpener> openStream() { return nullptr; }
    // Whether sealStream() makes one.
    virtual bool streams() const { return false; }
};

// AES-256-GCM with a key derived from a password (PBKDF2-HMAC-SHA256), a
// fresh random nonce and the sender's time stamp per message. Marker "AES".
// The password is never logged. Envelopes of format version 1 (no time
// stamp) are still opened, unless a replay guard is set: then only
// version 2 envelopes that the guard admits are.
class AesEnvelope : public Envelope {
public:
    explicit AesEnvelope(std::string_view password);
    ~AesEnvelope() override;

    const std::string& marker() const override;
    std::vector<uint8_t> seal(std::span<const uint8_t> message) override;
    std::vector<uint8_t> open(std::span<const uint8_t> data) override;
    std::unique_ptr<StreamSealer> sealStream() override;
    std::unique_ptr<StreamOpener> openStream() override;
    bool streams() const override { return true; }

    void setPassword(std::string_view password);
    // A receiver's defence against replayed envelopes; null: none.
    void setReplayGuard(std::shared_ptr<ReplayGuard> guard);
    // Where seal takes its time stamps; empty: the system clock.
    void setClock(EnvelopeClock clock);

private:
    class Sealer;
    class Opener;

    // seal/open may run on several threads while setPassword swaps the key.
    mutable std::shared_mutex keyLock_;
    std::array<uint8_t, 32> key_{};
    std::shared_ptr<ReplayGuard> guard_;
    EnvelopeClock clock_;
};

// True when `data` begins like a sealed stream (its first six bytes tell).
bool isSealedStream(std::span<const uint8_t> data);
// True when `data` begins like an enveloped message.
bool isEnveloped(std::span<const uint8_t> data);
// The marker of an enveloped message, or an empty string.
std::string envelopeMarker(std::span<const uint8_t> data);

// What the first bytes of a message, as they arrive, say of its envelope
// header: Wrong as soon as a byte rules out an envelope with `marker`
// (a known format version included), Whole once the header up to the
// marker is there, else Partial.
enum class EnvelopeStart { Partial, Whole, Wrong };
EnvelopeStart envelopeStart(std::span<const uint8_t> first, std::string_view marker);

} // namespace remoting
