#include "Envelope.h"

#include "Errors.h"

#include "secrets/AesGcm.h"
#include "secrets/Secrets.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace remoting {

namespace {

constexpr uint8_t kMagic[] = {'Z', 'R', 'E', 'V'};
constexpr uint8_t kUnstamped = 1; // no time stamp: opened, never sealed any more
constexpr uint8_t kVersion = 2;
constexpr uint8_t kStreamed = 3;
constexpr uint32_t kLastSegment = 0x80000000u;
// A compression block and its framing fit; a longer length is a fault.
constexpr size_t kMaxSegment = size_t(17) << 20;
constexpr size_t kPrefixSize = sizeof kMagic + 2; // magic, version, marker length
constexpr size_t kStampSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kSalt[] = "zr-envelope-v1";
constexpr unsigned long kIterations = 100000;

using secrets::wipe;

// A set-up failure surfaces as the envelope's own error, as its cipher's do.
void initialiseCrypto()
{
    try {
        secrets::initialise();
    } catch (const secrets::Error& e) {
        throw RemoteError(e.what());
    }
}

[[noreturn]] void cipherFailed(const secrets::Error& e)
{
    throw RemoteError(format("Envelope cipher error: %s", e.what()));
}

// Runs WORK on the cipher, its failures the envelope's own error.
template <class Work>
void guarded(Work&& work)
{
    try {
        work();
    } catch (const secrets::Error& e) {
        cipherFailed(e);
    }
}

// The envelope's cipher: the wire format's nonces and authenticated data
// around AES-256-GCM, every failure the envelope's own error. One per
// message, or per stream, keeps a shared envelope free of per-message state.
class Cipher {
public:
    static_assert(kNonceSize == secrets::AesGcm::NonceSize && kTagSize == secrets::AesGcm::TagSize);

    explicit Cipher(std::span<const uint8_t> key)
    try : aead_(key) {
    } catch (const secrets::Error& e) {
        cipherFailed(e);
    }

    // Nonce and header; the header is authenticated so it cannot be swapped.
    void start(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t> header)
    {
        guarded([&] {
            aead_.setNonce(nonce);
            aead_.authenticate(header);
        });
    }

    // The next segment of a stream: the base nonce with the segment's index
    // folded into its last four bytes, and the stream's header, the index
    // and the length word authenticated, so that segments cannot be moved,
    // dropped, cut short or appended to unnoticed.
    void startSegment(std::span<const uint8_t, kNonceSize> baseNonce, std::span<const uint8_t> header,
                      uint32_t index, uint32_t word)
    {
        std::array<uint8_t, kNonceSize> nonce;
        std::copy(baseNonce.begin(), baseNonce.end(), nonce.begin());
        for (size_t i = 0; i < 4; ++i)
            nonce[kNonceSize - 1 - i] ^= uint8_t(index >> (8 * i));
        uint8_t extra[8];
        for (size_t i = 0; i < 4; ++i) {
            extra[i] = uint8_t(index >> (8 * i));
            extra[4 + i] = uint8_t(word >> (8 * i));
        }
        guarded([&] {
            aead_.reset();
            aead_.setNonce(nonce);
            aead_.authenticate(header);
            aead_.authenticate(extra);
        });
    }

    // Encrypts PLAIN into SEALED, the tag right after the text.
    void seal(std::span<const uint8_t> plain, std::span<uint8_t> sealed)
    {
        guarded([&] {
            aead_.encrypt(plain, sealed.first(plain.size()));
            aead_.tag(sealed.subspan(plain.size()).first<kTagSize>());
        });
    }

    // Encrypts the text at the start of SEALED where it lies, the tag into
    // the room after it.
    void sealInPlace(std::span<uint8_t> sealed)
    {
        const size_t size = sealed.size() - kTagSize;
        guarded([&] {
            aead_.encrypt(sealed.first(size));
            aead_.tag(sealed.subspan(size).first<kTagSize>());
        });
    }

    // Decrypts SEALED (the text, then its tag) into OUT and checks the tag.
    // OUT is wiped when that fails: plaintext that failed the check must
    // not linger for anyone to reuse.
    void open(std::span<const uint8_t> sealed, std::span<uint8_t> out)
    {
        const size_t size = sealed.size() - kTagSize;
        bool right = false;
        try {
            aead_.decrypt(sealed.first(size), out.first(size));
            right = aead_.checkTag(sealed.subspan(size).first<kTagSize>());
        } catch (const secrets::Error& e) {
            wipe(out.data(), out.size());
            cipherFailed(e);
        }
        if (!right) {
            wipe(out.data(), out.size());
            throw RemoteError("Envelope check failed");
        }
    }

private:
    secrets::AesGcm aead_;
};

// Length of magic, version and marker, or 0 when `data` does not start that way.
size_t headerSize(std::span<const uint8_t> data)
{
    if (data.size() < kPrefixSize || !std::equal(std::begin(kMagic), std::end(kMagic), data.begin()))
        return 0;
    const size_t size = kPrefixSize + data[kPrefixSize - 1];
    return size <= data.size() ? size : 0;
}

void putStamp(uint8_t* out, int64_t stamp)
{
    const uint64_t bits = uint64_t(stamp);
    for (size_t i = 0; i < kStampSize; ++i)
        out[i] = uint8_t(bits >> (8 * i));
}

int64_t getStamp(std::span<const uint8_t> in)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < kStampSize; ++i)
        bits |= uint64_t(in[i]) << (8 * i);
    return int64_t(bits);
}

} // namespace

int64_t systemEnvelopeTime()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// The sender named by the innermost ReplayGuard::From on this thread.
thread_local std::string currentSender;

} // namespace

// An admission waiting for its batch to be written.
struct ReplayGuard::Waiting {
    Opened opened;
    bool done = false;
    bool known = false;  // kept before: a replay
    bool failed = false; // it could not be kept
    // Why, when there was memory to say it; shared by the whole batch, so
    // that telling a waiter needs none.
    std::shared_ptr<const std::string> failure;
};

ReplayGuard::From::From(std::string sender) : previous_(std::exchange(currentSender, std::move(sender)))
{
}

ReplayGuard::From::~From()
{
    currentSender = std::move(previous_);
}

ReplayGuard::ReplayGuard(int64_t windowMs, size_t capacity, EnvelopeClock clock)
    : windowMs_(windowMs > 0 ? windowMs : DefaultWindowMs),
      capacity_(capacity > 0 ? capacity : DefaultCapacity),
      clock_(clock ? std::move(clock) : EnvelopeClock(&systemEnvelopeTime))
{
}

ReplayGuard::~ReplayGuard() = default;

void ReplayGuard::sweep(int64_t now)
{
    // Once a second is enough: what has left the window is refused by its
    // time stamp alone, whether still remembered or not.
    nextSweep_ = now + 1000;
    const int64_t oldest = now - windowMs_;
    held_.erase(held_.begin(), held_.lower_bound({oldest, Nonce{}}));
}

void ReplayGuard::admit(int64_t timestamp, std::span<const uint8_t, 12> nonce)
{
    const int64_t now = clock_();
    // Far from this clock either way: whatever it is, it cannot be checked
    // against what is remembered.
    if (timestamp < now - windowMs_ || timestamp > now + windowMs_)
        throw RemoteError(format("Envelope time stamp is more than %lld seconds away from the receiver's clock "
                                 "(check the clocks of both computers)",
                                 static_cast<long long>(windowMs_ / 1000)));
    std::pair<int64_t, Nonce> key{timestamp, {}};
    std::copy(nonce.begin(), nonce.end(), key.second.begin());
    std::shared_ptr<Store> target;
    {
        std::lock_guard lock(mutex_);
        // A clock set back starts the sweeps afresh.
        if (now >= nextSweep_ || now < nextSweep_ - 1000)
            sweep(now);
        if (timestamp <= floor_)
            throw RemoteError("Envelope time stamp is older than the receiver can check");
        // Whoever sends it: a captured envelope comes back from anywhere.
        if (held_.count(key))
            throw RemoteError("Envelope was opened before");
        held_.insert(key);
        while (held_.size() > capacity_) {
            // The store still has what memory lets go of; without one, what
            // is forgotten can no longer be checked.
            if (!store_)
                floor_ = std::max(floor_, held_.begin()->first);
            held_.erase(held_.begin());
        }
        if (timestamp <= floor_)
            throw RemoteError("Envelope time stamp is older than the receiver can check");
        if (!store_)
            return;
        target = store_;
    }
    Waiting waiting;
    waiting.opened = {timestamp, key.second, currentSender};
    store(waiting, *target);
    // What could not be kept stays held, so that a copy sent meanwhile is
    // refused too; the operation does not run either way.
    if (waiting.failed)
        throw RemoteError(waiting.failure ? *waiting.failure : "The receiver could not record the envelope");
    if (waiting.known)
        throw RemoteError("Envelope was opened before");
}

void ReplayGuard::keepIn(std::shared_ptr<Store> target)
{
    const int64_t now = clock_();
    std::lock_guard lock(mutex_);
    // What the store lost may have been stamped up to now.
    if (target && !target->complete())
        floor_ = std::max(floor_, now - 1);
    store_ = std::move(target);
}

void ReplayGuard::store(Waiting& waiting, Store& target)
{
    std::unique_lock lock(storeMutex_);
    queued_.push_back(&waiting);
    while (!waiting.done) {
        if (writing_) {
            stored_.wait(lock);
            continue;
        }
        // Everything waiting goes in one write: a store's cost is per
        // write far more than per envelope.
        writing_ = true;
        std::vector<Waiting*> batch;
        batch.swap(queued_);
        lock.unlock();
        // From here on whatever fails, a failed allocation among them, is
        // the batch's failure: a flag left set or a waiter never told
        // would hold every later request for ever.
        std::vector<bool> known;
        bool failed = false;
        std::shared_ptr<const std::string> failure;
        try {
            std::vector<Opened> added;
            added.reserve(batch.size());
            for (Waiting* w : batch)
                added.push_back(std::move(w->opened));
            known = target.keep(added, clock_() - windowMs_);
            failed = known.size() != batch.size();
        } catch (const std::exception& e) {
            failed = true;
            try {
                failure = std::make_shared<const std::string>(e.what());
            } catch (...) {
                // Told without the reason.
            }
        } catch (...) {
            failed = true;
        }
        lock.lock();
        for (size_t i = 0; i < batch.size(); ++i) {
            batch[i]->failed = failed;
            batch[i]->failure = failure;
            batch[i]->known = !failed && known[i];
            batch[i]->done = true;
        }
        writing_ = false;
        stored_.notify_all();
    }
}

size_t ReplayGuard::remembered() const
{
    std::lock_guard lock(mutex_);
    return held_.size();
}

AesEnvelope::AesEnvelope(std::string_view password)
{
    setPassword(password);
}

AesEnvelope::~AesEnvelope()
{
    wipe(key_.data(), key_.size());
}

const std::string& AesEnvelope::marker() const
{
    static const std::string m = "AES";
    return m;
}

void AesEnvelope::setPassword(std::string_view password)
{
    if (password.empty())
        throw RemoteError("Envelope password is empty");
    initialiseCrypto();
    std::array<uint8_t, 32> fresh;
    try {
        secrets::deriveKey(password, {reinterpret_cast<const uint8_t*>(kSalt), sizeof kSalt - 1}, kIterations, fresh);
    } catch (const secrets::Error& e) {
        wipe(fresh.data(), fresh.size());
        throw RemoteError(format("Envelope cipher error: %s", e.what()));
    }
    {
        // Derived before locking: the KDF is slow and messages keep flowing meanwhile.
        std::unique_lock lock(keyLock_);
        key_ = fresh;
    }
    wipe(fresh.data(), fresh.size());
}

void AesEnvelope::setReplayGuard(std::shared_ptr<ReplayGuard> guard)
{
    std::unique_lock lock(keyLock_);
    guard_ = std::move(guard);
}

void AesEnvelope::setClock(EnvelopeClock clock)
{
    std::unique_lock lock(keyLock_);
    clock_ = std::move(clock);
}

std::vector<uint8_t> AesEnvelope::seal(std::span<const uint8_t> message)
{
    const std::string& name = marker();
    const size_t header = kPrefixSize + name.size() + kStampSize;
    std::vector<uint8_t> out(header + kNonceSize + message.size() + kTagSize);
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    out[4] = kVersion;
    out[5] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), out.begin() + kPrefixSize);

    const std::span<uint8_t, kNonceSize> nonce(out.data() + header, kNonceSize);
    secrets::nonceBytes(nonce);

    std::shared_lock lock(keyLock_);
    putStamp(out.data() + header - kStampSize, clock_ ? clock_() : systemEnvelopeTime());
    Cipher cipher(key_);
    lock.unlock();
    cipher.start(nonce, std::span(out.data(), header));
    cipher.seal(message, std::span(out).subspan(header + kNonceSize));
    return out;
}

class AesEnvelope::Sealer : public StreamSealer {
public:
    static_assert(SegmentTail == kTagSize);

    Sealer(const AesEnvelope& owner, std::span<const uint8_t> key) : cipher_(key)
    {
        std::copy(key.begin(), key.end(), key_.begin());
        const std::string& name = owner.marker();
        header_.resize(kPrefixSize + name.size() + kStampSize);
        std::copy(std::begin(kMagic), std::end(kMagic), header_.begin());
        header_[4] = kStreamed;
        header_[5] = uint8_t(name.size());
        std::copy(name.begin(), name.end(), header_.begin() + kPrefixSize);
        putStamp(header_.data() + header_.size() - kStampSize, owner.clock_ ? owner.clock_() : systemEnvelopeTime());
        secrets::nonceBytes(nonce_);
        head_ = header_;
        head_.insert(head_.end(), nonce_.begin(), nonce_.end());
    }

    ~Sealer() override { wipe(key_.data(), key_.size()); }

    std::span<const uint8_t> head() const override { return head_; }

    void sealInPlace(uint32_t index, std::span<uint8_t> frame) const override
    {
        if (frame.size() < SegmentLead + SegmentTail || frame.size() - SegmentLead - SegmentTail > kMaxSegment)
            throw RemoteError(format("A segment of %zu bytes is longer than a stream allows", frame.size()));
        const size_t size = frame.size() - SegmentLead - SegmentTail;
        const uint32_t word = uint32_t(size);
        for (size_t i = 0; i < 4; ++i)
            frame[i] = uint8_t(word >> (8 * i));
        // A handle of its own, as segments are sealed on several threads;
        // one an earlier segment gave back when there is one, since opening
        // a handle (secure memory, key schedule) took about a third of
        // sealing a whole segment.
        std::unique_ptr<Cipher> cipher = takeCipher();
        cipher->startSegment(nonce_, header_, index, word);
        cipher->sealInPlace(frame.subspan(SegmentLead));
        std::lock_guard lock(ciphersLock_);
        ciphers_.push_back(std::move(cipher));
    }

    void end(uint32_t count, std::vector<uint8_t>& out) override
    {
        if (done_ || index_ > count)
            throw RemoteError("The stream's last segment was sealed already");
        // The header went out with head(), unless nothing went before.
        if (count == 0)
            out.insert(out.end(), head_.begin(), head_.end());
        index_ = count;
        append({}, true, out);
    }

    void segment(std::span<const uint8_t> plain, bool last, std::vector<uint8_t>& out) override
    {
        if (done_)
            throw RemoteError("The stream's last segment was sealed already");
        if (plain.size() > kMaxSegment)
            throw RemoteError(format("A segment of %zu bytes is longer than a stream allows", plain.size()));
        if (index_ == 0)
            out.insert(out.end(), head_.begin(), head_.end());
        append(plain, last, out);
    }

private:
    std::unique_ptr<Cipher> takeCipher() const
    {
        {
            std::lock_guard lock(ciphersLock_);
            if (!ciphers_.empty()) {
                auto cipher = std::move(ciphers_.back());
                ciphers_.pop_back();
                return cipher;
            }
        }
        return std::make_unique<Cipher>(key_);
    }

    // Segment `index_` after what `out` holds.
    void append(std::span<const uint8_t> plain, bool last, std::vector<uint8_t>& out)
    {
        const uint32_t word = uint32_t(plain.size()) | (last ? kLastSegment : 0);
        const size_t at = out.size();
        out.resize(at + 4 + plain.size() + kTagSize);
        for (size_t i = 0; i < 4; ++i)
            out[at + i] = uint8_t(word >> (8 * i));
        cipher_.startSegment(nonce_, header_, index_, word);
        cipher_.seal(plain, std::span(out).subspan(at + 4));
        ++index_;
        done_ = last;
    }

    Cipher cipher_;
    std::array<uint8_t, 32> key_{};
    // Handles for sealing in place, one per thread at work at once; they
    // go with the sealer, as its key does.
    mutable std::mutex ciphersLock_;
    mutable std::vector<std::unique_ptr<Cipher>> ciphers_;
    std::vector<uint8_t> header_; // magic to time stamp
    std::vector<uint8_t> head_;   // the header and the base nonce
    std::array<uint8_t, kNonceSize> nonce_{};
    uint32_t index_ = 0;
    bool done_ = false;
};

class AesEnvelope::Opener : public StreamOpener {
public:
    Opener(const AesEnvelope& owner, std::span<const uint8_t> key, std::shared_ptr<ReplayGuard> guard)
        : owner_(owner), cipher_(key), guard_(std::move(guard))
    {
    }

    ~Opener() override { wipe(plain_.data(), plain_.size()); }

    void feed(std::span<const uint8_t> bytes, const Plain& plain) override
    {
        while (!bytes.empty()) {
            if (last_)
                throw RemoteError("Envelope check failed"); // bytes after the last segment
            // A segment that lies whole in what came is opened where it
            // lies: gathering it first would copy every byte of a reply
            // once more.
            if (!header_.empty() && pending_.empty() && bytes.size() >= 4) {
                const size_t size = wordAt(bytes.data()) & ~kLastSegment;
                if (size > kMaxSegment)
                    throw RemoteError("Envelope check failed");
                if (bytes.size() >= 4 + size + kTagSize) {
                    const size_t opened = open(bytes.first(4 + size + kTagSize));
                    bytes = bytes.subspan(4 + size + kTagSize);
                    plain(std::span<const uint8_t>(plain_.data(), opened));
                    continue;
                }
            }
            const size_t wanted = needed();
            const size_t n = std::min(wanted - pending_.size(), bytes.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + ptrdiff_t(n));
            bytes = bytes.subspan(n);
            if (pending_.size() == wanted)
                step(plain);
        }
    }

    void finish() override
    {
        if (!last_)
            throw RemoteError(header_.empty() ? "Not an enveloped message" : "Envelope check failed");
    }

private:
    // How many bytes the next step needs in `pending_`.
    size_t needed() const
    {
        if (header_.empty())
            return pending_.size() < kPrefixSize ? kPrefixSize
                                                 : kPrefixSize + pending_[kPrefixSize - 1] + kStampSize + kNonceSize;
        if (pending_.size() < 4)
            return 4;
        return 4 + (word() & ~kLastSegment) + kTagSize;
    }

    static uint32_t wordAt(const uint8_t* at)
    {
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    }
    uint32_t word() const { return wordAt(pending_.data()); }

    void step(const Plain& plain)
    {
        if (header_.empty()) {
            if (pending_.size() == kPrefixSize) {
                if (!std::equal(std::begin(kMagic), std::end(kMagic), pending_.begin()) || pending_[5] == 0)
                    throw RemoteError("Not an enveloped message");
                if (pending_[4] != kStreamed)
                    throw RemoteError(format("Unsupported envelope version %d", pending_[4]));
                return;
            }
            const std::string found(pending_.begin() + kPrefixSize, pending_.begin() + kPrefixSize + pending_[5]);
            if (found != owner_.marker())
                throw RemoteError(format("Unknown envelope \"%s\"", found.c_str()));
            header_.assign(pending_.begin(), pending_.end() - kNonceSize);
            std::copy(pending_.end() - kNonceSize, pending_.end(), nonce_.begin());
            pending_.clear();
            return;
        }
        if (pending_.size() == 4) {
            if ((word() & ~kLastSegment) > kMaxSegment)
                throw RemoteError("Envelope check failed");
            pending_.reserve(needed());
            if (needed() > 4)
                return;
        }
        const size_t size = open(pending_);
        pending_.clear();
        plain(std::span<const uint8_t>(plain_.data(), size));
    }

    // Opens one whole segment (length word, ciphertext, tag) into `plain_`;
    // answers its plain length.
    size_t open(std::span<const uint8_t> segment)
    {
        const uint32_t w = wordAt(segment.data());
        const size_t size = w & ~kLastSegment;
        if (plain_.size() < size) {
            wipe(plain_.data(), plain_.size());
            plain_.resize(size);
        }
        cipher_.startSegment(nonce_, header_, index_, w);
        cipher_.open(segment.subspan(4), plain_);
        if (index_ == 0 && guard_)
            guard_->admit(getStamp(std::span(header_).last(kStampSize)), nonce_);
        ++index_;
        last_ = (w & kLastSegment) != 0;
        return size;
    }

    const AesEnvelope& owner_;
    Cipher cipher_;
    std::shared_ptr<ReplayGuard> guard_;
    std::vector<uint8_t> pending_; // the header or segment being received
    std::vector<uint8_t> header_;  // magic to time stamp, once received
    std::array<uint8_t, kNonceSize> nonce_{};
    std::vector<uint8_t> plain_;
    uint32_t index_ = 0;
    bool last_ = false;
};

std::unique_ptr<StreamSealer> AesEnvelope::sealStream()
{
    std::shared_lock lock(keyLock_);
    return std::make_unique<Sealer>(*this, key_);
}

std::unique_ptr<StreamOpener> AesEnvelope::openStream()
{
    std::shared_lock lock(keyLock_);
    return std::make_unique<Opener>(*this, key_, guard_);
}

std::vector<uint8_t> AesEnvelope::open(std::span<const uint8_t> data)
{
    const size_t named = headerSize(data);
    if (named == 0)
        throw RemoteError("Not an enveloped message");
    const uint8_t version = data[4];
    if (version == kStreamed) {
        std::vector<uint8_t> out;
        try {
            const auto opener = openStream();
            opener->feed(data, [&](std::span<const uint8_t> plain) { out.insert(out.end(), plain.begin(), plain.end()); });
            opener->finish();
        } catch (...) {
            wipe(out.data(), out.size());
            throw;
        }
        return out;
    }
    if (version != kVersion && version != kUnstamped)
        throw RemoteError(format("Unsupported envelope version %d", version));
    const std::string found(reinterpret_cast<const char*>(data.data()) + kPrefixSize, named - kPrefixSize);
    if (found != marker())
        throw RemoteError(format("Unknown envelope \"%s\"", found.c_str()));
    const size_t header = named + (version == kVersion ? kStampSize : 0);
    if (data.size() < header || data.size() - header < kNonceSize + kTagSize)
        throw RemoteError("Not an enveloped message");

    const std::span<const uint8_t, kNonceSize> nonceBytes(data.data() + header, kNonceSize);
    const auto sealed = data.subspan(header + kNonceSize); // the text and its tag

    std::shared_lock lock(keyLock_);
    Cipher cipher(key_);
    const std::shared_ptr<ReplayGuard> guard = guard_;
    lock.unlock();
    cipher.start(nonceBytes, data.first(header));
    std::vector<uint8_t> out(sealed.size() - kTagSize);
    cipher.open(sealed, out);
    if (guard) {
        // Only now is the time stamp known to be the sender's.
        try {
            if (version != kVersion)
                throw RemoteError("Envelope carries no time stamp");
            guard->admit(getStamp(data.subspan(named, kStampSize)), nonceBytes);
        } catch (...) {
            wipe(out.data(), out.size());
            throw;
        }
    }
    return out;
}

bool isSealedStream(std::span<const uint8_t> data)
{
    return data.size() >= kPrefixSize && std::equal(std::begin(kMagic), std::end(kMagic), data.begin()) &&
           data[4] == kStreamed;
}

bool isEnveloped(std::span<const uint8_t> data)
{
    return headerSize(data) != 0;
}

std::string envelopeMarker(std::span<const uint8_t> data)
{
    const size_t header = headerSize(data);
    if (header == 0)
        return {};
    return std::string(reinterpret_cast<const char*>(data.data()) + kPrefixSize, header - kPrefixSize);
}

EnvelopeStart envelopeStart(std::span<const uint8_t> first, std::string_view marker)
{
    // Each byte is judged as soon as it is there, so that the verdict on a
    // prefix never changes when more bytes come.
    const size_t named = kPrefixSize + marker.size();
    for (size_t i = 0; i < first.size() && i < named; ++i) {
        const uint8_t b = first[i];
        bool fits = false;
        if (i < sizeof kMagic)
            fits = b == kMagic[i];
        else if (i == 4)
            fits = b == kUnstamped || b == kVersion || b == kStreamed;
        else if (i == 5)
            fits = b == marker.size();
        else
            fits = b == static_cast<uint8_t>(marker[i - kPrefixSize]);
        if (!fits)
            return EnvelopeStart::Wrong;
    }
    return first.size() >= named && !marker.empty() ? EnvelopeStart::Whole : EnvelopeStart::Partial;
}

} // namespace remoting
