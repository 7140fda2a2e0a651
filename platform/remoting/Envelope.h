#pragma once

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace remoting {

// Wraps whole messages in authenticated encryption. One envelope object is
// shared by every message that carries it; its marker names it on the wire.
class Envelope {
public:
    virtual ~Envelope() = default;
    virtual const std::string& marker() const = 0;
    virtual std::vector<uint8_t> seal(std::span<const uint8_t> message) = 0;
    // Raises RemoteError when the data is not an intact envelope of this kind.
    virtual std::vector<uint8_t> open(std::span<const uint8_t> data) = 0;
};

// AES-256-GCM with a key derived from a password (PBKDF2-HMAC-SHA256) and a
// fresh random nonce per message. Marker "AES". The password is never logged.
class AesEnvelope : public Envelope {
public:
    explicit AesEnvelope(std::string_view password);
    ~AesEnvelope() override;

    const std::string& marker() const override;
    std::vector<uint8_t> seal(std::span<const uint8_t> message) override;
    std::vector<uint8_t> open(std::span<const uint8_t> data) override;

    void setPassword(std::string_view password);

private:
    // seal/open may run on several threads while setPassword swaps the key.
    mutable std::shared_mutex keyLock_;
    std::array<uint8_t, 32> key_{};
};

// Sets up the cryptography library once; every user of it calls this first.
void initialiseCrypto();

// True when `data` begins like an enveloped message.
bool isEnveloped(std::span<const uint8_t> data);
// The marker of an enveloped message, or an empty string.
std::string envelopeMarker(std::span<const uint8_t> data);

} // namespace remoting
