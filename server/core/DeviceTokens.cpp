#include "DeviceTokens.h"

#include "secrets/Secrets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace server {

namespace {

// A token, before it is written as hex: version, time of issue (seconds
// since 1970, little-endian), random id, tag. The tag is the first bytes
// of HMAC-SHA256 under the server's key of a label, the bytes before the
// tag, and the user name in lower case (the name comes last, so nothing
// can be moved between the parts).
constexpr uint8_t Version = 1;
constexpr size_t IdSize = 8;
constexpr size_t TagSize = 16;
constexpr size_t SignedSize = 1 + 8 + IdSize;
constexpr size_t TokenSize = SignedSize + TagSize;
constexpr std::string_view Label{"device-token-1", 15}; // with its terminating zero

using Bytes = std::span<const uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case is not what this server writes
}

// Exactly out.size() bytes of lower-case hex, or false.
bool unhex(std::string_view text, std::span<uint8_t> out)
{
    if (text.size() != out.size() * 2)
        return false;
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(text[2 * i]), low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = uint8_t(high << 4 | low);
    }
    return true;
}

std::array<uint8_t, TagSize> tagOf(std::span<const uint8_t, DeviceTokens::KeySize> key, Bytes signedPart,
                                   std::string_view userName)
{
    std::string data(Label);
    data.append(reinterpret_cast<const char*>(signedPart.data()), signedPart.size());
    // User names are the same name whatever the letter case of their ASCII letters.
    for (const char c : userName)
        data += char(std::tolower(static_cast<unsigned char>(c)));
    std::array<uint8_t, TagSize> tag{};
    secrets::hmacSha256(key, bytesOf(data), tag);
    return tag;
}

// The key kept in the file, or nothing when there is none or it is not one.
std::optional<std::array<uint8_t, DeviceTokens::KeySize>> readKey(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    char text[2 * DeviceTokens::KeySize + 2] = {};
    size_t got = 0;
    for (ssize_t n; got < sizeof text && (n = ::read(fd, text + got, sizeof text - got)) > 0;)
        got += size_t(n);
    ::close(fd);
    std::array<uint8_t, DeviceTokens::KeySize> key{};
    const bool usable = got == 2 * DeviceTokens::KeySize + 1 && text[got - 1] == '\n' &&
                        unhex({text, got - 1}, key);
    secrets::wipe(text, sizeof text);
    if (!usable)
        return std::nullopt;
    return key;
}

// Writes the key whole under another name and renames it into place, so
// that a start cut short leaves no half key. Throws with the reason.
void writeKey(const std::string& path, std::span<const uint8_t> key)
{
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error(std::strerror(errno));
    std::string text = secrets::toHex(key) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = errno;
    secrets::wipe(text);
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) {
        const int reason = written ? errno : error;
        ::unlink(part.c_str());
        throw std::runtime_error(std::strerror(reason));
    }
}

} // namespace

DeviceTokens::DeviceTokens(std::string keyPath, Seconds now) : keyPath_(std::move(keyPath)), now_(std::move(now)) {}

DeviceTokens::~DeviceTokens()
{
    secrets::wipe(key_.data(), key_.size());
}

std::string DeviceTokens::keyPathFor(const std::string& databasePath)
{
    if (databasePath.empty() || databasePath == ":memory:" || databasePath.rfind("file:", 0) == 0)
        return {};
    return databasePath + "-device-key";
}

const DeviceTokens::Key& DeviceTokens::key()
{
    std::call_once(loaded_, [this] {
        if (!keyPath_.empty()) {
            if (const auto kept = readKey(keyPath_)) {
                key_ = *kept;
                return;
            }
        }
        secrets::randomBytes(key_);
        if (keyPath_.empty())
            return;
        const bool existed = std::filesystem::exists(std::filesystem::symlink_status(keyPath_));
        try {
            writeKey(keyPath_, key_);
            std::cerr << "server: " << (existed ? "the device token key " + keyPath_ + " was unusable; a new one "
                                                  "was made there, and the tokens editors hold are void"
                                                : "made the device token key " + keyPath_)
                      << std::endl;
        } catch (const std::exception& e) {
            std::cerr << "server: the device token key " << keyPath_ << " could not be written (" << e.what()
                      << "); the device tokens handed out are void after a restart" << std::endl;
        }
    });
    return key_;
}

std::string DeviceTokens::make(std::string_view userName)
{
    std::array<uint8_t, TokenSize> token{};
    token[0] = Version;
    const uint64_t issued = uint64_t(now_());
    for (int i = 0; i < 8; ++i)
        token[size_t(1 + i)] = uint8_t(issued >> (8 * i));
    secrets::nonceBytes({token.data() + 9, IdSize});
    const auto tag = tagOf(key(), {token.data(), SignedSize}, userName);
    std::memcpy(token.data() + SignedSize, tag.data(), TagSize);
    return secrets::toHex(token);
}

std::optional<std::string> DeviceTokens::check(std::string_view text, std::string_view userName)
{
    std::array<uint8_t, TokenSize> token{};
    if (!unhex(text, token) || token[0] != Version)
        return std::nullopt;
    const auto tag = tagOf(key(), {token.data(), SignedSize}, userName);
    if (!secrets::sameBytes(tag, {token.data() + SignedSize, TagSize}))
        return std::nullopt;
    uint64_t issued = 0;
    for (int i = 0; i < 8; ++i)
        issued |= uint64_t(token[size_t(1 + i)]) << (8 * i);
    // Either way: a clock set back makes the tokens of the time before look
    // younger, never good for longer than their life.
    const int64_t age = now_() - int64_t(issued);
    if (age >= LifeSeconds || age <= -LifeSeconds)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(token.data() + 9), IdSize);
}

} // namespace server
