#pragma once

// Ed25519 keys and signatures made with libgcrypt, as the publisher's
// signing tool makes them, for the tests of the update verification.

#include "secrets/Secrets.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <gcrypt.h>

#include <stdexcept>

namespace testkeys {

struct KeyPair {
    QByteArray secret; // 32 bytes
    QByteArray pub;    // 32 bytes
};

inline QByteArray tokenData(gcry_sexp_t sexp, const char* name)
{
    gcry_sexp_t token = gcry_sexp_find_token(sexp, name, 0);
    if (!token)
        throw std::runtime_error(std::string("no ") + name);
    size_t length = 0;
    const char* data = gcry_sexp_nth_data(token, 1, &length);
    QByteArray out(data, qsizetype(length));
    gcry_sexp_release(token);
    return out;
}

inline KeyPair generate()
{
    secrets::initialise();
    gcry_sexp_t params = nullptr, key = nullptr;
    if (gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") ||
        gcry_pk_genkey(&key, params))
        throw std::runtime_error("key generation failed");
    KeyPair pair;
    pair.secret = tokenData(key, "d");
    pair.pub = tokenData(key, "q");
    if (pair.pub.size() == 33 && pair.pub[0] == 0x40)
        pair.pub.remove(0, 1);
    gcry_sexp_release(params);
    gcry_sexp_release(key);
    return pair;
}

inline QByteArray sign(const QByteArray& message, const KeyPair& pair)
{
    gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                        int(pair.pub.size()), pair.pub.constData(), int(pair.secret.size()), pair.secret.constData()) ||
        gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))", int(message.size()),
                        message.constData()) ||
        gcry_pk_sign(&sig, data, key))
        throw std::runtime_error("signing failed");
    QByteArray r = tokenData(sig, "r"), s = tokenData(sig, "s");
    gcry_sexp_release(key);
    gcry_sexp_release(data);
    gcry_sexp_release(sig);
    while (r.size() < 32)
        r.prepend('\0');
    while (s.size() < 32)
        s.prepend('\0');
    return r + s;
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
