#include "UpdateSignature.h"

#include "remoting/Envelope.h"

#include <QCryptographicHash>
#include <QFile>

#include <gcrypt.h>

#include <fstream>
#include <string>

namespace updates {

namespace {

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Frees a libgcrypt expression on every way out.
struct Sexp {
    gcry_sexp_t value = nullptr;
    ~Sexp() { gcry_sexp_release(value); }
};

} // namespace

std::optional<QByteArray> ReadUpdatePublicKey(const std::filesystem::path& configFile, QString& why)
{
    std::ifstream in(configFile);
    if (!in) {
        why = QStringLiteral("The configuration file %1 cannot be read.").arg(QString::fromStdString(configFile.string()));
        return std::nullopt;
    }
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos || trimmed(text.substr(0, equals)) != PublicKeySetting)
            continue;
        found = trimmed(text.substr(equals + 1));
    }
    if (!found || found->empty()) {
        why = QStringLiteral("No public key for updates (\"%1\") is configured in %2.")
                  .arg(QString::fromLatin1(PublicKeySetting), QString::fromStdString(configFile.string()));
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*found),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != PublicKeySize) {
        why = QStringLiteral("The configured public key for updates is not a Base64 Ed25519 key.");
        return std::nullopt;
    }
    return decoded.decoded;
}

std::optional<QByteArray> DecodeSignature(const QByteArray& signatureText)
{
    QByteArray compact;
    for (char c : signatureText)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            compact += c;
    const auto decoded = QByteArray::fromBase64Encoding(compact, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != SignatureSize)
        return std::nullopt;
    return decoded.decoded;
}

bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    if (signature.size() != SignatureSize || publicKey.size() != PublicKeySize)
        return false;
    // libgcrypt's expressions hold at most 64 KiB in one value, and a longer
    // one corrupts them; a file is verified by its digest instead.
    if (message.size() > 0xFFFF)
        return false;
    remoting::initialiseCrypto();
    Sexp key, sig, data;
    if (gcry_sexp_build(&key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        int(publicKey.size()), publicKey.constData()))
        return false;
    if (gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.constData(), 32,
                        signature.constData() + 32))
        return false;
    if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        int(message.size()), message.constData()))
        return false;
    return gcry_pk_verify(sig.value, data.value, key.value) == 0;
}

TSignatureCheck VerifyFileSignature(const QString& fileName, const QByteArray& signatureText,
                                    const QByteArray& publicKey)
{
    TSignatureCheck check;
    if (publicKey.size() != PublicKeySize) {
        check.Reason = QStringLiteral("No public key for updates is configured, so the download cannot be verified.");
        return check;
    }
    const std::optional<QByteArray> signature = DecodeSignature(signatureText);
    if (!signature) {
        check.Reason = signatureText.trimmed().isEmpty()
                           ? QStringLiteral("The update server published no signature for the download.")
                           : QStringLiteral("The signature published for the download is not a valid signature.");
        return check;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        check.Reason = QStringLiteral("The downloaded file cannot be read: %1").arg(file.errorString());
        return check;
    }
    // The signature covers the package's digest: installers are far larger
    // than what one signing expression may hold.
    QCryptographicHash digest(QCryptographicHash::Sha512);
    if (!digest.addData(&file) || file.error() != QFileDevice::NoError) {
        check.Reason = QStringLiteral("The downloaded file cannot be read: %1").arg(file.errorString());
        return check;
    }
    const QByteArray content = digest.result();
    if (!VerifySignature(content, *signature, publicKey)) {
        check.Reason = QStringLiteral("The download does not carry a valid signature of the publisher.");
        return check;
    }
    check.Valid = true;
    return check;
}

} // namespace updates
