#include "Envelope.h"

#include "Errors.h"

#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace remoting {

namespace {

constexpr uint8_t kMagic[] = {'Z', 'R', 'E', 'V'};
constexpr uint8_t kUnstamped = 1; // no time stamp: opened, never sealed any more
constexpr uint8_t kVersion = 2;
constexpr size_t kPrefixSize = sizeof kMagic + 2; // magic, version, marker length
constexpr size_t kStampSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kSalt[] = "zr-envelope-v1";
constexpr unsigned long kIterations = 100000;

void wipe(void* p, size_t n)
{
    // Unlike memset, the compiler may not drop this as a dead store. An
    // empty buffer may have no address at all.
    if (n)
        explicit_bzero(p, n);
}

void check(gcry_error_t err)
{
    if (err)
        throw RemoteError(format("Envelope cipher error: %s", gcry_strerror(err)));
}

// One handle per message keeps a shared envelope free of per-message state.
class Cipher {
public:
    explicit Cipher(std::span<const uint8_t> key)
    {
        check(gcry_cipher_open(&handle_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, GCRY_CIPHER_SECURE));
        const gcry_error_t err = gcry_cipher_setkey(handle_, key.data(), key.size());
        if (err) {
            gcry_cipher_close(handle_);
            check(err);
        }
    }
    ~Cipher() { gcry_cipher_close(handle_); }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    // Nonce and header; the header is authenticated so it cannot be swapped.
    void start(std::span<const uint8_t> nonce, std::span<const uint8_t> header)
    {
        check(gcry_cipher_setiv(handle_, nonce.data(), nonce.size()));
        check(gcry_cipher_authenticate(handle_, header.data(), header.size()));
        check(gcry_cipher_final(handle_));
    }

    gcry_cipher_hd_t get() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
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

ReplayGuard::ReplayGuard(int64_t windowMs, size_t capacity, EnvelopeClock clock)
    : windowMs_(windowMs > 0 ? windowMs : DefaultWindowMs),
      capacity_(capacity > 0 ? capacity : DefaultCapacity),
      clock_(clock ? std::move(clock) : EnvelopeClock(&systemEnvelopeTime))
{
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
    Nonce key;
    std::copy(nonce.begin(), nonce.end(), key.begin());
    std::lock_guard lock(mutex_);
    // What has left the window is refused by its time stamp alone.
    while (!byTime_.empty() && byTime_.begin()->first < now - windowMs_) {
        nonces_.erase(byTime_.begin()->second);
        byTime_.erase(byTime_.begin());
    }
    if (timestamp <= floor_)
        throw RemoteError("Envelope time stamp is older than the receiver can check");
    if (nonces_.count(key))
        throw RemoteError("Envelope was opened before");
    while (nonces_.size() >= capacity_) {
        floor_ = std::max(floor_, byTime_.begin()->first);
        nonces_.erase(byTime_.begin()->second);
        byTime_.erase(byTime_.begin());
    }
    if (timestamp <= floor_)
        throw RemoteError("Envelope time stamp is older than the receiver can check");
    nonces_.insert(key);
    byTime_.emplace(timestamp, key);
}

size_t ReplayGuard::remembered() const
{
    std::lock_guard lock(mutex_);
    return nonces_.size();
}

void initialiseCrypto()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            throw RemoteError(format("libgcrypt %s or later is required", GCRYPT_VERSION));
        // A host program that set libgcrypt up itself keeps its own settings.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            return;
        // Key schedules and KDF state live in locked memory where the system
        // grants it; where it does not, a library has no business writing the
        // warning to the host's stderr.
        gcry_control(GCRYCTL_DISABLE_SECMEM_WARN);
        gcry_control(GCRYCTL_INIT_SECMEM, 32768, 0);
        // Many messages sealed at once must not run the fixed pool dry.
        gcry_control(GCRYCTL_AUTO_EXPAND_SECMEM, 32768u);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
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
    const gcry_error_t err = gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                             kSalt, sizeof kSalt - 1, kIterations, fresh.size(), fresh.data());
    if (!err) {
        // Derived before locking: the KDF is slow and messages keep flowing meanwhile.
        std::unique_lock lock(keyLock_);
        key_ = fresh;
    }
    wipe(fresh.data(), fresh.size());
    check(err);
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

    const std::span<uint8_t> nonce(out.data() + header, kNonceSize);
    gcry_create_nonce(nonce.data(), nonce.size());
    uint8_t* body = nonce.data() + kNonceSize;

    std::shared_lock lock(keyLock_);
    putStamp(out.data() + header - kStampSize, clock_ ? clock_() : systemEnvelopeTime());
    Cipher cipher(key_);
    lock.unlock();
    cipher.start(nonce, std::span(out.data(), header));
    if (!message.empty())
        check(gcry_cipher_encrypt(cipher.get(), body, message.size(), message.data(), message.size()));
    check(gcry_cipher_gettag(cipher.get(), body + message.size(), kTagSize));
    return out;
}

std::vector<uint8_t> AesEnvelope::open(std::span<const uint8_t> data)
{
    const size_t named = headerSize(data);
    if (named == 0)
        throw RemoteError("Not an enveloped message");
    const uint8_t version = data[4];
    if (version != kVersion && version != kUnstamped)
        throw RemoteError(format("Unsupported envelope version %d", version));
    const std::string found(reinterpret_cast<const char*>(data.data()) + kPrefixSize, named - kPrefixSize);
    if (found != marker())
        throw RemoteError(format("Unknown envelope \"%s\"", found.c_str()));
    const size_t header = named + (version == kVersion ? kStampSize : 0);
    if (data.size() < header || data.size() - header < kNonceSize + kTagSize)
        throw RemoteError("Not an enveloped message");

    const std::span<const uint8_t, kNonceSize> nonceBytes(data.data() + header, kNonceSize);
    const auto body = data.subspan(header + kNonceSize, data.size() - header - kNonceSize - kTagSize);
    const auto tag = data.last(kTagSize);

    std::shared_lock lock(keyLock_);
    Cipher cipher(key_);
    const std::shared_ptr<ReplayGuard> guard = guard_;
    lock.unlock();
    cipher.start(nonceBytes, data.first(header));
    std::vector<uint8_t> out(body.size());
    gcry_error_t err = 0;
    if (!body.empty())
        err = gcry_cipher_decrypt(cipher.get(), out.data(), out.size(), body.data(), body.size());
    if (!err)
        err = gcry_cipher_checktag(cipher.get(), tag.data(), tag.size());
    if (err) {
        // Plaintext that failed the check must not linger for anyone to reuse.
        wipe(out.data(), out.size());
        if (gcry_err_code(err) == GPG_ERR_CHECKSUM)
            throw RemoteError("Envelope check failed");
        check(err);
    }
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

} // namespace remoting
