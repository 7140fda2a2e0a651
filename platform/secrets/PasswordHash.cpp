/*
 * Turns a login password into a salted PBKDF2 text and checks a password against one. Both ways go
 * through derive, which runs the key derivation at a fixed iteration count and adds to two atomic
 * counters that passwordWork reads. Checking splits the stored text with parse, derives a key with
 * the salt found there and compares it with the stored key.
 */
#include "secrets/PasswordHash.h"

#include "secrets/Secrets.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace secrets {

namespace {

constexpr std::string_view Algorithm = "pbkdf2-sha256";
// The count written into each hash is for its reader: every stored hash was
// made with this one, and it is the one a password is checked with.
constexpr unsigned long Iterations = 100000;
constexpr size_t StoredSaltSize = 16;
constexpr size_t StoredKeySize = 32;

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes digits in pairs, high half first: "3f" gives 3 << 4 | 15, or 63. Empty text, an odd length
// or a character that is no hex digit gives nothing.
std::optional<std::vector<uint8_t>> unhex(std::string_view text)
{
    if (text.empty() || text.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(uint8_t(high << 4 | low));
    }
    return out;
}

std::atomic<uint64_t> derivations{0}, rounds{0};

void derive(std::string_view password, std::span<const uint8_t> salt, std::span<uint8_t, StoredKeySize> key)
{
    deriveKey(password, salt, Iterations, key);
    // Counted only once deriveKey has returned, so a failure adds nothing.
    ++derivations;
    rounds += Iterations;
}

struct Parsed {
    std::vector<uint8_t> salt, key;
};

// In a text from hashPassword the separators stand at 13, 20 and 53. A missing one carries npos
// on, since npos + 1 would wrap to 0 and search from the start. The count between a and b is not
// read.
std::optional<Parsed> parse(std::string_view stored)
{
    const size_t a = stored.find('$');
    const size_t b = a == std::string_view::npos ? a : stored.find('$', a + 1);
    const size_t c = b == std::string_view::npos ? b : stored.find('$', b + 1);
    if (c == std::string_view::npos || stored.substr(0, a) != Algorithm)
        return std::nullopt;
    auto salt = unhex(stored.substr(b + 1, c - b - 1));
    auto key = unhex(stored.substr(c + 1));
    if (!salt || !key || key->size() != StoredKeySize)
        return std::nullopt;
    return Parsed{std::move(*salt), std::move(*key)};
}

} // namespace

std::string hashPassword(std::string_view password)
{
    std::array<uint8_t, StoredSaltSize> salt;
    randomBytes(salt);
    std::array<uint8_t, StoredKeySize> key;
    derive(password, salt, key);
    return std::string(Algorithm) + "$" + std::to_string(Iterations) + "$" + toHex(salt) + "$" + toHex(key);
}

bool verifyPassword(std::string_view password, std::string_view stored)
{
    const std::optional<Parsed> parsed = parse(stored);
    // A damaged hash costs what an intact one does.
    static const std::array<uint8_t, StoredSaltSize> noSalt{};
    std::array<uint8_t, StoredKeySize> key;
    derive(password, parsed ? std::span<const uint8_t>(parsed->salt) : noSalt, key);
    if (!parsed)
        return false;
    uint8_t diff = 0; // constant time: how much matched must not show
    for (size_t i = 0; i < StoredKeySize; ++i)
        diff |= uint8_t(key[i] ^ parsed->key[i]);
    return diff == 0;
}

PasswordWork passwordWork()
{
    return {derivations.load(), rounds.load()};
}

} // namespace secrets
