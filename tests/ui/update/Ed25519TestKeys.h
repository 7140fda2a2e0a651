#pragma once

// Ed25519 keys and signatures as the publisher's signing tool makes them,
// for the tests of the update verification.

#include "secrets/Signing.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <array>
#include <span>

namespace testkeys {

struct KeyPair {
    QByteArray secret; // 32 bytes
    QByteArray pub;    // 32 bytes
};

inline std::span<const uint8_t> bytes(const QByteArray& data)
{
    return {reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())};
}

template <size_t N>
QByteArray byteArray(const std::array<uint8_t, N>& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(N));
}

inline KeyPair generate()
{
    const secrets::SigningKeyPair pair = secrets::newSigningKeyPair();
    return {byteArray(pair.secret), byteArray(pair.pub)};
}

inline QByteArray sign(const QByteArray& message, const KeyPair& pair)
{
    return byteArray(secrets::sign(bytes(message), bytes(pair.secret), bytes(pair.pub)));
}

// The NAME.sig text published beside a package, as the signing tool
// writes it: the version (four numbers) and the signature of the version
// with the package's SHA-512 digest.
inline QByteArray signatureFile(const QByteArray& package, const char* version, const KeyPair& pair)
{
    const QByteArray text = QByteArray("catalogue-editor-update\nversion ") + version + "\nsha512 " +
                            QCryptographicHash::hash(package, QCryptographicHash::Sha512).toHex() + "\n";
    return QByteArray("version = ") + version + "\nsignature = " + sign(text, pair).toBase64() + "\n";
}

} // namespace testkeys
