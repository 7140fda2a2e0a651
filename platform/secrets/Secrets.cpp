#include "secrets/Secrets.h"

#include "secrets/GcryptError.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace secrets {

using detail::check;

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            throw Error(std::string("libgcrypt ") + GCRYPT_VERSION + " or later is required");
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

void randomBytes(std::span<uint8_t> out)
{
    initialise();
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
}

void nonceBytes(std::span<uint8_t> out)
{
    initialise();
    gcry_create_nonce(out.data(), out.size());
}

void wipe(void* data, size_t size)
{
    // An empty buffer may have no address at all.
    if (size)
        explicit_bzero(data, size);
}

void wipe(std::string& text)
{
    wipe(text.data(), text.size());
    text.clear();
}

void deriveKey(std::string_view password, std::span<const uint8_t> salt, unsigned long iterations,
               std::span<uint8_t> out)
{
    initialise();
    check(gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                          salt.size(), iterations, out.size(), out.data()));
}

void hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data, std::span<uint8_t> out)
{
    initialise();
    gcry_md_hd_t md = nullptr;
    check(gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE));
    const gcry_error_t err = gcry_md_setkey(md, key.data(), key.size());
    if (err) {
        gcry_md_close(md);
        check(err);
    }
    gcry_md_write(md, data.data(), data.size());
    std::memcpy(out.data(), gcry_md_read(md, GCRY_MD_SHA256), std::min<size_t>(out.size(), 32));
    gcry_md_close(md);
}

bool sameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    if (a.size() != b.size())
        return false;
    uint8_t difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= uint8_t(a[i] ^ b[i]);
    return difference == 0;
}

std::string toHex(std::span<const uint8_t> data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * data.size());
    for (const uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::array<uint8_t, 32> sha256(std::span<const uint8_t> data)
{
    initialise();
    std::array<uint8_t, 32> out;
    gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
    return out;
}

Sha512::Sha512()
{
    initialise();
    check(gcry_md_open(&handle_, GCRY_MD_SHA512, 0));
}

Sha512::~Sha512()
{
    gcry_md_close(handle_);
}

void Sha512::add(std::span<const uint8_t> data)
{
    gcry_md_write(handle_, data.data(), data.size());
}

std::array<uint8_t, 64> Sha512::digest()
{
    std::array<uint8_t, 64> out;
    const unsigned char* value = gcry_md_read(handle_, GCRY_MD_SHA512);
    std::memcpy(out.data(), value, out.size());
    return out;
}

} // namespace secrets
