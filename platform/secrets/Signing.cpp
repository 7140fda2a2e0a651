/*
 * Makes Ed25519 key pairs, signs and verifies by translating between raw byte arrays and
 * libgcrypt's S-expressions. Signing and verifying build their expressions from the raw keys and
 * the message, sharing buildData so that both describe the message in the same way. The numbers in
 * a new key or signature come back through token as fixed 32-byte fields. Failures while making
 * keys or signing are thrown, while verification turns a bad size or a libgcrypt error code into
 * false.
 */
#include "secrets/Signing.h"

#include "secrets/Secrets.h"

#include <gcrypt.h>

#include <algorithm>
#include <string>

namespace secrets {

namespace {

// Frees a libgcrypt expression on every way out.
struct Sexp {
    gcry_sexp_t value = nullptr;
    Sexp() = default;
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(value); }
};

void checkSigning(gcry_error_t err)
{
    if (err)
        throw Error(gcry_strerror(err));
}

// The value of a named token as SigningKeySize bytes: libgcrypt drops the
// leading zeros of a number, and may give a point with the 0x40 prefix of
// its compact form.
SigningKey token(gcry_sexp_t sexp, const char* name)
{
    // The data read below points into this expression, so it must live until the copy is made.
    Sexp found;
    found.value = gcry_sexp_find_token(sexp, name, 0);
    if (!found.value)
        throw Error(std::string("libgcrypt gave no ") + name);
    size_t length = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(gcry_sexp_nth_data(found.value, 1, &length));
    // The prefix is dropped only at 33 bytes: a 32-byte value may itself begin with 0x40.
    if (data && length == SigningKeySize + 1 && data[0] == 0x40) {
        ++data;
        --length;
    }
    if (!data || length > SigningKeySize)
        throw Error(std::string("libgcrypt gave a ") + name + " of an unexpected size");
    SigningKey out{};
    // Right-aligned: a 31-byte number goes to out[1] onwards and out[0] stays zero.
    std::copy(data, data + length, out.end() - length);
    return out;
}

// %b takes an int length, and both callers have already held the message to MaxSignedSize, so the
// cast loses nothing.
gcry_error_t buildData(Sexp& data, std::span<const uint8_t> message)
{
    return gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                           int(message.size()), message.data());
}

} // namespace

SigningKeyPair newSigningKeyPair()
{
    initialise();
    Sexp params, key;
    checkSigning(gcry_sexp_build(&params.value, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"));
    checkSigning(gcry_pk_genkey(&key.value, params.value));
    return {token(key.value, "d"), token(key.value, "q")};
}

Signature sign(std::span<const uint8_t> message, std::span<const uint8_t> secret, std::span<const uint8_t> pub)
{
    if (secret.size() != SigningKeySize || pub.size() != SigningKeySize)
        throw Error("an Ed25519 key is 32 bytes");
    if (message.size() > MaxSignedSize)
        throw Error("the message is too long to be signed whole");
    initialise();
    Sexp key, data, sig;
    checkSigning(gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                          int(pub.size()), pub.data(), int(secret.size()), secret.data()));
    checkSigning(buildData(data, message));
    checkSigning(gcry_pk_sign(&sig.value, data.value, key.value));
    // Each half is padded to 32 bytes, so S starts at byte 32 even when R came back shorter.
    const SigningKey r = token(sig.value, "r"), s = token(sig.value, "s");
    Signature out;
    std::copy(r.begin(), r.end(), out.begin());
    std::copy(s.begin(), s.end(), out.begin() + SigningKeySize);
    return out;
}

bool verifySignature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                     std::span<const uint8_t> pub)
{
    if (signature.size() != SignatureSize || pub.size() != SigningKeySize || message.size() > MaxSignedSize)
        return false;
    initialise();
    Sexp key, sig, data;
    if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        int(pub.size()), pub.data()))
        return false;
    if (gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", int(SigningKeySize),
                        signature.data(), int(SigningKeySize), signature.data() + SigningKeySize))
        return false;
    if (buildData(data, message))
        return false;
    // Any non-zero code counts as no match, be it a wrong signature or another error.
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

} // namespace secrets
