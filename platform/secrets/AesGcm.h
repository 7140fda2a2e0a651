#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct gcry_cipher_handle;

// AES-256-GCM, one message after another under one key: set the nonce,
// authenticate the additional data (in as many pieces as it comes), then
// encrypt or decrypt the whole text in one call, then take or check the tag;
// reset() before the next message. The key schedule lives in libgcrypt's
// secure memory. Not for use by two threads at once.
namespace secrets {

class AesGcm {
public:
    static constexpr size_t KeySize = 32;
    static constexpr size_t NonceSize = 12;
    static constexpr size_t TagSize = 16;

    // Raises Error, also for a key not of KeySize bytes.
    explicit AesGcm(std::span<const uint8_t> key);
    ~AesGcm();
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;

    // Each of these raises Error with the library's text.
    void reset();
    void setNonce(std::span<const uint8_t, NonceSize> nonce);
    void authenticate(std::span<const uint8_t> data);
    void encrypt(std::span<uint8_t> text);                                 // in place
    void encrypt(std::span<const uint8_t> plain, std::span<uint8_t> out); // out as long as plain
    void decrypt(std::span<uint8_t> text);                                 // in place
    void decrypt(std::span<const uint8_t> sealed, std::span<uint8_t> out); // out as long as sealed
    void tag(std::span<uint8_t, TagSize> out);
    // Whether TAG is the message's, compared whole: text decrypted under a
    // tag that does not match is not the sender's. Raises Error for any
    // other failure.
    bool checkTag(std::span<const uint8_t, TagSize> tag);

private:
    gcry_cipher_handle* handle_ = nullptr;
};

} // namespace secrets
