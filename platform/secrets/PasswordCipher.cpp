#include "secrets/PasswordCipher.h"

#include "secrets/Secrets.h"

#include <gcrypt.h>

#include <array>
#include <cstring>

// Format: C || T. C is Twofish-256 in CBC mode with cipher-text stealing
// over R || P under a zero IV, where R is one block of fresh random bytes
// and P the plain text. R does the work of a random IV (equal passwords
// never give equal texts) and makes every input longer than one block,
// which cipher-text stealing needs, without any padding to undo. T is the
// first 16 bytes of HMAC-SHA256 over C, so a text made under another key,
// altered or never enciphered is recognised and not turned into garbage.
// Both keys are HMAC-SHA256 of a fixed label keyed with the key text.

namespace secrets {

namespace {

constexpr size_t BlockSize = 16;
constexpr size_t TagSize = 16;
constexpr size_t KeySize = 32;

using KeyBytes = std::array<uint8_t, KeySize>;

static_assert(PasswordCipher::Overhead == BlockSize + TagSize);

void checkCipher(gcry_error_t err)
{
    if (err)
        throw Error(gcry_strerror(err));
}

std::span<const uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The two keys of one key text, wiped when done.
struct CipherKeys {
    explicit CipherKeys(std::string_view text)
    {
        hmacSha256(bytes(text), bytes("string-cipher/twofish"), cipher);
        hmacSha256(bytes(text), bytes("string-cipher/hmac"), mac);
    }
    ~CipherKeys()
    {
        wipe(cipher.data(), cipher.size());
        wipe(mac.data(), mac.size());
    }
    CipherKeys(const CipherKeys&) = delete;
    CipherKeys& operator=(const CipherKeys&) = delete;

    void tag(std::span<const uint8_t> data, uint8_t* out) const { hmacSha256(mac, data, {out, TagSize}); }

    KeyBytes cipher{};
    KeyBytes mac{};
};

class Twofish {
public:
    explicit Twofish(const KeyBytes& key)
    {
        checkCipher(gcry_cipher_open(&handle_, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC,
                               GCRY_CIPHER_CBC_CTS | GCRY_CIPHER_SECURE));
        gcry_error_t err = gcry_cipher_setkey(handle_, key.data(), key.size());
        const std::array<uint8_t, BlockSize> zero{};
        if (!err)
            err = gcry_cipher_setiv(handle_, zero.data(), zero.size());
        if (err) {
            gcry_cipher_close(handle_);
            checkCipher(err);
        }
    }
    ~Twofish() { gcry_cipher_close(handle_); }
    Twofish(const Twofish&) = delete;
    Twofish& operator=(const Twofish&) = delete;

    void encrypt(std::span<uint8_t> data)
    {
        checkCipher(gcry_cipher_encrypt(handle_, data.data(), data.size(), nullptr, 0));
    }
    void decrypt(std::span<uint8_t> data)
    {
        checkCipher(gcry_cipher_decrypt(handle_, data.data(), data.size(), nullptr, 0));
    }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

// Plain-text buffers are wiped on every way out.
struct WipedBuffer {
    explicit WipedBuffer(size_t size) : bytes(size) {}
    ~WipedBuffer() { wipe(bytes.data(), bytes.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    std::vector<uint8_t> bytes;
};

} // namespace

std::vector<uint8_t> PasswordCipher::encrypt(std::string_view plain, std::string_view keyText)
{
    initialise();
    const CipherKeys keys(keyText);
    WipedBuffer data(BlockSize + plain.size() + TagSize);
    uint8_t* const text = data.bytes.data();
    nonceBytes({text, BlockSize});
    std::memcpy(text + BlockSize, plain.data(), plain.size());
    const std::span<uint8_t> cipherText(text, BlockSize + plain.size());
    Twofish(keys.cipher).encrypt(cipherText);
    keys.tag(cipherText, text + cipherText.size());
    return data.bytes;
}

std::optional<std::string> PasswordCipher::decrypt(std::span<const uint8_t> source, std::string_view keyText)
{
    if (source.size() <= Overhead)
        return std::nullopt;
    initialise();
    const CipherKeys keys(keyText);
    WipedBuffer data(source.size());
    std::memcpy(data.bytes.data(), source.data(), source.size());
    const std::span<uint8_t> cipherText(data.bytes.data(), data.bytes.size() - TagSize);
    std::array<uint8_t, TagSize> expected{};
    keys.tag(cipherText, expected.data());
    uint8_t difference = 0;
    for (size_t i = 0; i < TagSize; ++i)
        difference |= uint8_t(expected[i] ^ data.bytes[cipherText.size() + i]);
    if (difference)
        return std::nullopt;
    Twofish(keys.cipher).decrypt(cipherText);
    return std::string(reinterpret_cast<const char*>(cipherText.data()) + BlockSize, cipherText.size() - BlockSize);
}

} // namespace secrets
