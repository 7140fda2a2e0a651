// sign-update: signs an update package for the editor's update wizard.
//
//   sign-update --new-key KEYFILE                       makes a key pair; prints the public key line
//   sign-update --version VERSION KEYFILE PACKAGE...    writes PACKAGE.sig beside each package
//
// The key file holds "key = value" lines ('#' starts a comment):
//   update-private-key = BASE64 of the 32-byte Ed25519 secret
//   update-public-key  = BASE64 of the 32-byte public key
// The editor's configuration file takes the public line as it stands.
//
// The signature covers the package's version together with its digest, so
// an older package cannot be passed off for a newer one. What is signed is
// the text
//   "catalogue-editor-update\nversion A.B.C.D\nsha512 HEX\n"
// with the version as four numbers and HEX the lower-case SHA-512 digest of
// the whole package. A NAME.sig file holds two lines:
//   version = A.B.C.D
//   signature = BASE64 of the 64-byte Ed25519 signature
#include "installation/InstallationFile.h"
#include "secrets/Secrets.h"

#include <gcrypt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr const char* PrivateKeySetting = "update-private-key";
constexpr const char* PublicKeySetting = "update-public-key";
constexpr size_t KeySize = 32;
constexpr size_t SignatureSize = 64;

int usage()
{
    std::cerr << "usage: sign-update --new-key KEYFILE\n"
                 "       sign-update --version VERSION KEYFILE PACKAGE...\n"
                 "--new-key writes a new Ed25519 key pair to KEYFILE (which must not exist) and\n"
                 "prints the line to put into the editor's configuration file.\n"
                 "Otherwise each PACKAGE is signed, as the given version (1 to 4 numbers, such as\n"
                 "1.3.0), with the key of KEYFILE into PACKAGE.sig.\n";
    return 2;
}

// Frees a libgcrypt expression on every way out.
struct Sexp {
    gcry_sexp_t value = nullptr;
    Sexp() = default;
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp() { gcry_sexp_release(value); }
};

void check(gcry_error_t error, const char* what)
{
    if (error)
        throw std::runtime_error(std::string(what) + ": " + gcry_strerror(error));
}

// The value of a named token, left-padded to `size` bytes.
Bytes tokenData(gcry_sexp_t sexp, const char* name, size_t size)
{
    Sexp token;
    token.value = gcry_sexp_find_token(sexp, name, 0);
    if (!token.value)
        throw std::runtime_error(std::string("libgcrypt gave no ") + name);
    size_t length = 0;
    const char* data = gcry_sexp_nth_data(token.value, 1, &length);
    Bytes out(data, data + length);
    // A public point may come with the 0x40 prefix of its compact form.
    if (out.size() == size + 1 && out.front() == 0x40)
        out.erase(out.begin());
    if (out.size() > size)
        throw std::runtime_error(std::string("libgcrypt gave a ") + name + " of an unexpected size");
    out.insert(out.begin(), size - out.size(), 0);
    return out;
}

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const Bytes& data)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += Alphabet[(v >> shift) & 63];
    }
    if (i + 1 == data.size()) {
        const unsigned v = data[i] << 16;
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        const unsigned v = (data[i] << 16) | (data[i + 1] << 8);
        out += Alphabet[(v >> 18) & 63];
        out += Alphabet[(v >> 12) & 63];
        out += Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> fromBase64(const std::string& text)
{
    Bytes out;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding)
            return std::nullopt; // data after padding
        const char* at = std::strchr(Alphabet, c);
        if (!at || c == '\0')
            return std::nullopt;
        buffer = (buffer << 6) | unsigned(at - Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2 || (text.size() % 4) != 0)
        return std::nullopt;
    return out;
}

struct KeyPair {
    Bytes secret;
    Bytes pub;
};

// The key file has the installation file's format, and holds a secret.
KeyPair readKeyFile(const std::filesystem::path& file)
{
    KeyPair pair;
    const bool readable = installation::InstallationFile::read(file, [&](const auto& line) {
        const std::string key(line.key);
        Bytes* target = key == PrivateKeySetting ? &pair.secret : key == PublicKeySetting ? &pair.pub : nullptr;
        if (!line.assignment || !target)
            return;
        const std::optional<Bytes> decoded = fromBase64(std::string(line.value));
        if (!decoded || decoded->size() != KeySize)
            throw std::runtime_error(key + " in " + file.string() + " is not a Base64 Ed25519 key");
        *target = *decoded;
    });
    if (!readable)
        throw std::runtime_error("cannot read the key file " + file.string());
    if (pair.secret.empty() || pair.pub.empty())
        throw std::runtime_error(file.string() + " needs both " + PrivateKeySetting + " and " + PublicKeySetting);
    return pair;
}

int newKey(const std::filesystem::path& file)
{
    Sexp params, key;
    check(gcry_sexp_build(&params.value, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))"), "key parameters");
    check(gcry_pk_genkey(&key.value, params.value), "key generation");
    const KeyPair pair{tokenData(key.value, "d", KeySize), tokenData(key.value, "q", KeySize)};

    // Readable by its owner only, and never over an existing key.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
    const std::string text = std::string("# Ed25519 key for signing editor updates. Keep this file secret.\n") +
                             PrivateKeySetting + " = " + toBase64(pair.secret) + "\n" + PublicKeySetting + " = " +
                             toBase64(pair.pub) + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        std::filesystem::remove(file);
        throw std::runtime_error("cannot write " + file.string());
    }
    std::cout << PublicKeySetting << " = " << toBase64(pair.pub) << "\n";
    return 0;
}

// The SHA-512 digest of a file, read in pieces: packages may be large.
Bytes fileDigest(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    gcry_md_hd_t hash = nullptr;
    check(gcry_md_open(&hash, GCRY_MD_SHA512, 0), "digest");
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            gcry_md_write(hash, buffer.data(), size_t(in.gcount()));
    }
    if (in.bad()) {
        gcry_md_close(hash);
        throw std::runtime_error("cannot read " + file.string());
    }
    const unsigned char* value = gcry_md_read(hash, GCRY_MD_SHA512);
    Bytes digest(value, value + gcry_md_get_algo_dlen(GCRY_MD_SHA512));
    gcry_md_close(hash);
    return digest;
}

Bytes sign(const Bytes& message, const KeyPair& pair)
{
    Sexp key, data, sig;
    check(gcry_sexp_build(&key.value, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                          int(pair.pub.size()), pair.pub.data(), int(pair.secret.size()), pair.secret.data()),
          "private key");
    check(gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                          int(message.size()), message.data()),
          "package data");
    check(gcry_pk_sign(&sig.value, data.value, key.value), "signing");
    Bytes signature = tokenData(sig.value, "r", KeySize);
    const Bytes s = tokenData(sig.value, "s", KeySize);
    signature.insert(signature.end(), s.begin(), s.end());

    // The public key must be the secret's own, or every editor would refuse the package.
    Sexp pub, sigVal;
    check(gcry_sexp_build(&pub.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                          int(pair.pub.size()), pair.pub.data()),
          "public key");
    check(gcry_sexp_build(&sigVal.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", int(KeySize), signature.data(),
                          int(KeySize), signature.data() + KeySize),
          "signature");
    if (gcry_pk_verify(sigVal.value, data.value, pub.value) != 0)
        throw std::runtime_error("the public key of the key file does not belong to its private key");
    return signature;
}

// "A.B.C.D" of a version of one to four numbers, each at most 65535.
std::string canonicalVersion(const std::string& text)
{
    std::vector<unsigned long> parts;
    size_t pos = 0;
    while (true) {
        size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == pos || end - pos > 5 || parts.size() == 4)
            throw std::runtime_error("the version \"" + text + "\" is not 1 to 4 numbers such as 1.3.0");
        const unsigned long part = std::stoul(text.substr(pos, end - pos));
        if (part > 65535)
            throw std::runtime_error("the version \"" + text + "\" has a number above 65535");
        parts.push_back(part);
        if (end == text.size())
            break;
        if (text[end] != '.')
            throw std::runtime_error("the version \"" + text + "\" is not 1 to 4 numbers such as 1.3.0");
        pos = end + 1;
    }
    parts.resize(4, 0);
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

// What is signed: the version and the package's digest.
Bytes signedText(const std::string& version, const Bytes& digest)
{
    static const char Hex[] = "0123456789abcdef";
    std::string text = "catalogue-editor-update\nversion " + version + "\nsha512 ";
    for (unsigned char c : digest) {
        text += Hex[c >> 4];
        text += Hex[c & 15];
    }
    text += "\n";
    return Bytes(text.begin(), text.end());
}

void signPackage(const std::filesystem::path& package, const std::string& version, const KeyPair& pair)
{
    const Bytes signature = sign(signedText(version, fileDigest(package)), pair);
    if (signature.size() != SignatureSize)
        throw std::runtime_error("unexpected signature size");
    std::filesystem::path target = package;
    target += ".sig";
    const std::filesystem::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << "version = " << version << "\nsignature = " << toBase64(signature) << "\n";
        out.close();
        if (!out)
            throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, target);
    std::cout << target.string() << "\n";
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 3 && std::string(argv[1]) == "--new-key") {
            secrets::initialise();
            return newKey(argv[2]);
        }
        if (argc < 5 || std::string(argv[1]) != "--version")
            return usage();
        const std::string version = canonicalVersion(argv[2]);
        secrets::initialise();
        const KeyPair pair = readKeyFile(argv[3]);
        for (int i = 4; i < argc; ++i)
            signPackage(argv[i], version, pair);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "sign-update: " << e.what() << "\n";
        return 1;
    }
}
