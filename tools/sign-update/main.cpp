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
#include "secrets/Signing.h"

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
constexpr size_t KeySize = secrets::SigningKeySize;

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
    const secrets::SigningKeyPair made = secrets::newSigningKeyPair();
    const KeyPair pair{Bytes(made.secret.begin(), made.secret.end()), Bytes(made.pub.begin(), made.pub.end())};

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
    secrets::Sha512 hash;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        if (in.gcount() > 0)
            hash.add({reinterpret_cast<const uint8_t*>(buffer.data()), size_t(in.gcount())});
    }
    if (in.bad())
        throw std::runtime_error("cannot read " + file.string());
    const auto digest = hash.digest();
    return Bytes(digest.begin(), digest.end());
}

Bytes sign(const Bytes& message, const KeyPair& pair)
{
    const secrets::Signature signature = secrets::sign(message, pair.secret, pair.pub);
    // The public key must be the secret's own, or every editor would refuse the package.
    if (!secrets::verifySignature(message, signature, pair.pub))
        throw std::runtime_error("the public key of the key file does not belong to its private key");
    return Bytes(signature.begin(), signature.end());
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
