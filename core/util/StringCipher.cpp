/*
 * Turns texts into Base64 cipher text and back, under the caller's key or a process-wide default.
 * The default sits in one HeldSecret shared by the load, set, clear and cipher functions, so
 * replacing it affects each later call that passes an empty key. Enciphering reports failures by
 * exception, while deciphering turns them into an empty string.
 */
#include "StringCipher.h"

#include "session/ServerWideEncryption.h"

#include "installation/InstallationFile.h"
#include "secrets/HeldSecret.h"
#include "secrets/PasswordCipher.h"
#include "secrets/Secrets.h"

#include <QByteArray>

namespace {

constexpr const char* ConfigKey = "string-cipher-key";

secrets::HeldSecret& defaultKey()
{
    // Built on the first call, so its use does not depend on the initialisation order of other
    // statics.
    static secrets::HeldSecret held([] { return ReadStringCipherKey(session::EnvelopeConfigPath()); });
    return held;
}

// The key text to use, the given one or else the configured default; wiped
// when it goes.
struct KeyText {
    explicit KeyText(std::string_view key)
    {
        if (!key.empty()) {
            text = key;
            return;
        }
        std::optional<std::string> configured = defaultKey().get();
        if (!configured)
            throw CipherKeyError("No string cipher key is configured");
        text = std::move(*configured);
    }
    ~KeyText() { secrets::wipe(text); }
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    std::string text;
};

} // namespace

std::string EncryptString(std::string_view source, std::string_view key)
{
    // Returns before a key is looked up, so an empty text needs no configured key; DecryptString
    // maps it back the same way.
    if (source.empty())
        return {};
    const KeyText keyText(key);
    const std::vector<uint8_t> cipher = secrets::PasswordCipher::encrypt(source, keyText.text);
    const QByteArray raw(reinterpret_cast<const char*>(cipher.data()), qsizetype(cipher.size()));
    return raw.toBase64().toStdString();
}

std::string DecryptString(std::string_view source, std::string_view key)
{
    if (source.empty())
        return {};
    try {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(source.data(), qsizetype(source.size())),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        // Strict decoding rejects stray characters instead of skipping them. A length of Overhead
        // or less is refused before the key is fetched.
        if (!decoded || size_t(decoded.decoded.size()) <= secrets::PasswordCipher::Overhead)
            return {};
        const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(decoded.decoded.constData()),
                                            size_t(decoded.decoded.size()));
        const KeyText keyText(key);
        return secrets::PasswordCipher::decrypt(data, keyText.text).value_or(std::string());
    } catch (...) {
        // The CipherKeyError from KeyText ends here too, so a caller cannot tell a missing key
        // from a wrong one or from an empty source.
        return {};
    }
}

std::optional<std::string> ReadStringCipherKey(const std::filesystem::path& file)
{
    return installation::InstallationFile::value(file, ConfigKey);
}

void LoadStringCipherKey()
{
    defaultKey().load();
}

bool HasStringCipherKey()
{
    return defaultKey().has();
}

void SetStringCipherKey(std::string key)
{
    defaultKey().set(std::move(key));
}

void ClearStringCipherKey()
{
    defaultKey().clear();
}
