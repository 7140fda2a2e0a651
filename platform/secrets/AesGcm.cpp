#include "secrets/AesGcm.h"

#include "secrets/Secrets.h"

#include <gcrypt.h>

#include <string>

namespace secrets {

namespace {

void checkGcm(gcry_error_t err)
{
    if (err)
        throw Error(gcry_strerror(err));
}

} // namespace

AesGcm::AesGcm(std::span<const uint8_t> key)
{
    // libgcrypt takes a 16- or 24-byte key too, and quietly runs AES-128 or
    // AES-192 with it.
    if (key.size() != KeySize)
        throw Error("AES-256 takes a key of 32 bytes, not " + std::to_string(key.size()));
    initialise();
    checkGcm(gcry_cipher_open(&handle_, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, GCRY_CIPHER_SECURE));
    const gcry_error_t err = gcry_cipher_setkey(handle_, key.data(), key.size());
    if (err) {
        gcry_cipher_close(handle_);
        checkGcm(err);
    }
}

AesGcm::~AesGcm()
{
    gcry_cipher_close(handle_);
}

void AesGcm::reset()
{
    checkGcm(gcry_cipher_reset(handle_));
}

void AesGcm::setNonce(std::span<const uint8_t, NonceSize> nonce)
{
    checkGcm(gcry_cipher_setiv(handle_, nonce.data(), nonce.size()));
}

void AesGcm::authenticate(std::span<const uint8_t> data)
{
    checkGcm(gcry_cipher_authenticate(handle_, data.data(), data.size()));
}

// The whole text comes in one call, so each call is the message's last.
// An empty text is no call at all: the tag covers the nonce and the
// additional data alone.

void AesGcm::encrypt(std::span<uint8_t> text)
{
    checkGcm(gcry_cipher_final(handle_));
    if (!text.empty())
        checkGcm(gcry_cipher_encrypt(handle_, text.data(), text.size(), nullptr, 0));
}

void AesGcm::encrypt(std::span<const uint8_t> plain, std::span<uint8_t> out)
{
    checkGcm(gcry_cipher_final(handle_));
    if (!plain.empty())
        checkGcm(gcry_cipher_encrypt(handle_, out.data(), out.size(), plain.data(), plain.size()));
}

void AesGcm::decrypt(std::span<uint8_t> text)
{
    checkGcm(gcry_cipher_final(handle_));
    if (!text.empty())
        checkGcm(gcry_cipher_decrypt(handle_, text.data(), text.size(), nullptr, 0));
}

void AesGcm::decrypt(std::span<const uint8_t> sealed, std::span<uint8_t> out)
{
    checkGcm(gcry_cipher_final(handle_));
    if (!sealed.empty())
        checkGcm(gcry_cipher_decrypt(handle_, out.data(), out.size(), sealed.data(), sealed.size()));
}

void AesGcm::tag(std::span<uint8_t, TagSize> out)
{
    checkGcm(gcry_cipher_gettag(handle_, out.data(), out.size()));
}

bool AesGcm::checkTag(std::span<const uint8_t, TagSize> tag)
{
    const gcry_error_t err = gcry_cipher_checktag(handle_, tag.data(), tag.size());
    if (gcry_err_code(err) == GPG_ERR_CHECKSUM)
        return false;
    checkGcm(err);
    return true;
}

} // namespace secrets
