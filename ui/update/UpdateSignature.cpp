/*
 * Decides whether a downloaded package may be installed. VerifyFileSignature parses the signature
 * text, hashes the file, rebuilds the signed text from the claimed version and the digest, and
 * checks it against the public key before it compares versions. The key comes from
 * ReadUpdatePublicKey, which the caller runs first. No state is kept between calls, and a failure
 * comes back as an empty or negative result, mostly with a reason fit to show to the user.
 */
#include "UpdateSignature.h"

#include "installation/InstallationFile.h"
#include "secrets/Signing.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <span>
#include <string>

namespace updates {

std::optional<QByteArray> ReadUpdatePublicKey(const std::filesystem::path& configFile, QString& why)
{
    std::optional<std::string> found;
    const bool readable = installation::InstallationFile::read(configFile, [&](const auto& line) {
        // Assigned at every matching line, so the last one wins when the setting occurs twice. The
        // copy into a string outlives the callback.
        if (line.assignment && line.key == PublicKeySetting)
            found = std::string(line.value);
    });
    if (!readable) {
        why = QStringLiteral("The configuration file %1 cannot be read.").arg(QString::fromStdString(configFile.string()));
        return std::nullopt;
    }
    if (!found || found->empty()) {
        why = QStringLiteral("No public key for updates (\"%1\") is configured in %2.")
                  .arg(QString::fromLatin1(PublicKeySetting), QString::fromStdString(configFile.string()));
        return std::nullopt;
    }
    // Strict decoding refuses stray characters; lenient decoding would skip them and could turn a
    // damaged line into different key bytes. A key of 32 bytes takes 44 Base64 characters with
    // padding.
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*found),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != PublicKeySize) {
        why = QStringLiteral("The configured public key for updates is not a Base64 Ed25519 key.");
        return std::nullopt;
    }
    return decoded.decoded;
}

std::optional<TUpdateVersion> ParseUpdateVersion(const QString& text)
{
    // Empty text still splits into one empty part, which the loop refuses, as it does the gap in
    // "1..2". "2.1" gives 2, 1, 0, 0.
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    TUpdateVersion version{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 5)
            return std::nullopt;
        // Only ASCII digits pass, so signs, inner spaces and digits of other scripts are refused
        // before the conversion.
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const uint value = part.toUInt();
        // At most five digits reach this point, so toUInt cannot overflow; 70000 has five and is
        // refused here.
        if (value > 65535)
            return std::nullopt;
        version[size_t(i)] = uint16_t(value);
    }
    return version;
}

QString UpdateVersionText(const TUpdateVersion& version)
{
    return QStringLiteral("%1.%2.%3.%4").arg(version[0]).arg(version[1]).arg(version[2]).arg(version[3]);
}

QByteArray SignedText(const TUpdateVersion& version, const QByteArray& sha512Digest)
{
    return "catalogue-editor-update\nversion " + UpdateVersionText(version).toLatin1() + "\nsha512 " +
           sha512Digest.toHex() + "\n";
}

std::optional<TSignatureFile> ParseSignatureFile(const QByteArray& signatureText, QString& why)
{
    std::optional<TUpdateVersion> version;
    std::optional<QByteArray> signature;
    for (const QByteArray& raw : signatureText.split('\n')) {
        // Trimming also removes a carriage return, so files with Windows line ends parse. The two
        // lines may come in either order, with blank lines between.
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Split at the first equals sign, because the Base64 value may end in padding made of the
        // same character. A line without one gets an empty key and is refused below as a format
        // error.
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = equals < 0 ? QByteArray() : line.left(equals).trimmed();
        const QByteArray value = equals < 0 ? QByteArray() : line.mid(equals + 1).trimmed();
        // A second version or signature line fails its "not yet set" test and lands in the last
        // branch, so a duplicate is refused instead of replacing the first.
        if (key == "version" && !version) {
            version = ParseUpdateVersion(QString::fromLatin1(value));
            if (!version) {
                why = QStringLiteral("The signature names no valid version.");
                return std::nullopt;
            }
        } else if (key == "signature" && !signature) {
            const auto decoded = QByteArray::fromBase64Encoding(value, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() != SignatureSize) {
                why = QStringLiteral("The signature published for the download is not a valid signature.");
                return std::nullopt;
            }
            signature = decoded.decoded;
        } else {
            why = QStringLiteral("The signature published for the download is not in the signature format.");
            return std::nullopt;
        }
    }
    if (!version || !signature) {
        why = QStringLiteral("The signature published for the download lacks its version or its signature.");
        return std::nullopt;
    }
    return TSignatureFile{*version, *signature};
}

bool VerifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // The spans only point into the byte arrays, which stay alive through the call.
    const auto bytes = [](const QByteArray& data) {
        return std::span(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
    };
    return secrets::verifySignature(bytes(message), bytes(signature), bytes(publicKey));
}

TSignatureCheck VerifyFileSignature(const QString& fileName, const QByteArray& signatureText,
                                    const QByteArray& publicKey, const TUpdateVersion& running)
{
    // Starts out as not valid, so each early return below refuses the file and needs to fill in
    // the reason alone.
    TSignatureCheck check;
    if (publicKey.size() != PublicKeySize) {
        check.Reason = QStringLiteral("No public key for updates is configured, so the download cannot be verified.");
        return check;
    }
    if (signatureText.trimmed().isEmpty()) {
        check.Reason = QStringLiteral("The update server published no signature for the download.");
        return check;
    }
    QString why;
    // The version read here is a mere claim until the signature has been checked.
    const std::optional<TSignatureFile> signature = ParseSignatureFile(signatureText, why);
    if (!signature) {
        check.Reason = why;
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
    // The file is fed to the hash without loading it whole. Its error state is tested too, so a
    // read that broke off does not pass as the digest of the full file.
    if (!digest.addData(&file) || file.error() != QFileDevice::NoError) {
        check.Reason = QStringLiteral("The downloaded file cannot be read: %1").arg(file.errorString());
        return check;
    }
    // The claimed version is part of the signed text, so editing the version line of the signature
    // file makes this check fail.
    if (!VerifySignature(SignedText(signature->Version, digest.result()), signature->Signature, publicKey)) {
        check.Reason = QStringLiteral("The download does not carry a valid signature of the publisher.");
        return check;
    }
    // A genuine but older package must not replace a newer program.
    if (signature->Version <= running) {
        check.Reason = QStringLiteral("The download is version %1, which is not newer than the running version %2.")
                           .arg(UpdateVersionText(signature->Version), UpdateVersionText(running));
        return check;
    }
    check.Valid = true;
    // Filled on success alone; a refused older package names its version just in the reason.
    check.Version = signature->Version;
    return check;
}

} // namespace updates
