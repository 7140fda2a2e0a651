#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Ed25519 signatures with raw keys: a 32-byte secret, a 32-byte public key
// and a 64-byte signature (R, then S), as update packages are signed.
namespace secrets {

inline constexpr size_t SigningKeySize = 32;
inline constexpr size_t SignatureSize = 64;
// The longest message signed or checked whole. libgcrypt 1.10 refuses a
// message near 64 KiB, and at some lengths from 65490 bytes on aborts the
// process instead; a file is signed by its digest.
inline constexpr size_t MaxSignedSize = 60 * 1024;

using SigningKey = std::array<uint8_t, SigningKeySize>;
using Signature = std::array<uint8_t, SignatureSize>;

struct SigningKeyPair {
    SigningKey secret{};
    SigningKey pub{};
};

// A new key pair from libgcrypt's strong random level. Raises Error.
SigningKeyPair newSigningKeyPair();

// The signature of MESSAGE (at most MaxSignedSize bytes) by SECRET, whose
// public key is PUB. A PUB that is not the secret's own gives a signature
// that no one can check. Raises Error, also for sizes out of bounds.
Signature sign(std::span<const uint8_t> message, std::span<const uint8_t> secret, std::span<const uint8_t> pub);

// Whether SIGNATURE is PUB's signature of MESSAGE. False for sizes out of
// bounds and for anything libgcrypt cannot read.
bool verifySignature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                     std::span<const uint8_t> pub);

} // namespace secrets
