#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

// Downloaded installers are run only with a valid Ed25519 signature by the
// publisher's key, and only when the version signed with them is newer
// than the running one. The public key is a setting of the installation:
// the line "update-public-key = BASE64" (32 bytes) of the configuration
// file that also holds the envelope password. The signature is published
// beside the installer as NAME.sig (tools/sign-update makes it), two lines:
//   version = A.B.C.D
//   signature = BASE64 of the 64-byte signature
// of the text "catalogue-editor-update\nversion A.B.C.D\nsha512 HEX\n", HEX
// being the lower-case SHA-512 digest of the whole file.
namespace updates {

// Major, minor, release and build.
using TUpdateVersion = std::array<uint16_t, 4>;

// One to four numbers of at most 65535 joined by full stops; the missing
// ones are 0.
std::optional<TUpdateVersion> ParseUpdateVersion(const QString& text);
QString UpdateVersionText(const TUpdateVersion& version); // "A.B.C.D"
// What the signature covers.
QByteArray SignedText(const TUpdateVersion& version, const QByteArray& sha512Digest);

inline constexpr const char* PublicKeySetting = "update-public-key";
inline constexpr int PublicKeySize = 32;
inline constexpr int SignatureSize = 64;

// The raw public key of a "key = value" file ('#' starts a comment line);
// nothing, with the reason, when the file, the line or a usable key is
// missing.
std::optional<QByteArray> ReadUpdatePublicKey(const std::filesystem::path& configFile, QString& why);

struct TSignatureFile {
    TUpdateVersion Version{};
    QByteArray Signature; // 64 bytes
};
// The version and raw signature of the text of a NAME.sig file; nothing,
// with the reason, when it is not exactly that.
std::optional<TSignatureFile> ParseSignatureFile(const QByteArray& signatureText, QString& why);

struct TSignatureCheck {
    bool Valid = false;
    QString Reason; // why it is not valid; empty when it is
    TUpdateVersion Version{}; // the version signed, once the signature is good
};

// Checks the whole file (its SHA-512 digest) and the version beside it
// against the signature text and the raw public key, and the version
// against the running one: only a newer one passes.
TSignatureCheck VerifyFileSignature(const QString& fileName, const QByteArray& signatureText,
                                    const QByteArray& publicKey, const TUpdateVersion& running);
// The signature of `message` itself (for a file: of its digest), which
// may be at most secrets::MaxSignedSize bytes.
bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

} // namespace updates
