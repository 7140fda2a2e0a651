#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>

// Downloaded installers are run only with a valid Ed25519 signature by the
// publisher's key. The public key is a setting of the installation: the
// line "update-public-key = BASE64" (32 bytes) of the configuration file
// that also holds the envelope password. The signature is published beside
// the installer as NAME.sig: the Base64 text of the 64-byte signature of
// the SHA-512 digest of the whole file (tools/sign-update makes it).
namespace updates {

inline constexpr const char* PublicKeySetting = "update-public-key";
inline constexpr int PublicKeySize = 32;
inline constexpr int SignatureSize = 64;

// The raw public key of a "key = value" file ('#' starts a comment line);
// nothing, with the reason, when the file, the line or a usable key is
// missing.
std::optional<QByteArray> ReadUpdatePublicKey(const std::filesystem::path& configFile, QString& why);

// The raw signature of the text of a NAME.sig file (Base64, blanks and line
// ends ignored); nothing when it is not exactly one signature.
std::optional<QByteArray> DecodeSignature(const QByteArray& signatureText);

struct TSignatureCheck {
    bool Valid = false;
    QString Reason; // why it is not valid; empty when it is
};

// Checks the whole file (its SHA-512 digest) against the signature text and
// the raw public key.
TSignatureCheck VerifyFileSignature(const QString& fileName, const QByteArray& signatureText,
                                    const QByteArray& publicKey);
// The signature of `message` itself (for a file: of its digest).
bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

} // namespace updates
