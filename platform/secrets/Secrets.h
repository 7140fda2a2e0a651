#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

struct gcry_md_handle;

// Every use of libgcrypt starts here: its set-up, random bytes, wiping, key
// derivation and digests. Key material never leaves through an error message.
namespace secrets {

// A failure of the cryptography library; the text is the library's own.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets up libgcrypt once; every user of it calls this first. A host program
// that set it up itself keeps its own settings. Raises Error when the
// installed library is older than the one built against.
void initialise();

// Bytes for keys and salts: libgcrypt's strong random level.
void randomBytes(std::span<uint8_t> out);
// Unpredictable bytes that need not be secret (nonces, IVs): cheaper.
void nonceBytes(std::span<uint8_t> out);

// Overwrites the bytes with zeros in a way the compiler may not drop as a
// dead store. Best effort: copies made before may survive elsewhere.
void wipe(void* data, size_t size);
// Overwrites TEXT with zeros and empties it.
void wipe(std::string& text);

// PBKDF2-HMAC-SHA256 of PASSWORD and SALT into OUT. Raises Error.
void deriveKey(std::string_view password, std::span<const uint8_t> salt, unsigned long iterations,
               std::span<uint8_t> out);

// HMAC-SHA256 of DATA under KEY, its first OUT.size() bytes (at most 32)
// into OUT. Raises Error.
void hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data, std::span<uint8_t> out);

// Whether A and B hold the same bytes, in a time that depends only on
// their lengths (for tags and keys).
bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

// DATA as lower-case hex, two digits a byte.
std::string toHex(std::span<const uint8_t> data);

// SHA-256 of DATA.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> data);

// SHA-512 of data given in pieces, for files too large to hold whole.
class Sha512 {
public:
    Sha512(); // Raises Error.
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;

    void add(std::span<const uint8_t> data);
    // The digest of all that was added; nothing may be added after.
    std::array<uint8_t, 64> digest();

private:
    gcry_md_handle* handle_ = nullptr;
};

} // namespace secrets
