// Key derivation and HMAC against published test vectors, random bytes and
// wiping.
#include "secrets/Secrets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(std::span<const uint8_t> bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

std::span<const uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

} // namespace

// Stored password hashes and envelope keys depend on exactly this function.
TEST(Secrets, DeriveKeyIsPbkdf2HmacSha256)
{
    std::array<uint8_t, 64> key{};
    secrets::deriveKey("passwd", bytes("salt"), 1, key);
    EXPECT_EQ(hex(key), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
}

TEST(Secrets, HmacSha256AndItsShortenedForm)
{
    std::array<uint8_t, 32> mac{};
    secrets::hmacSha256(bytes("Jefe"), bytes("what do ya want for nothing?"), mac);
    const std::string full = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
    EXPECT_EQ(hex(mac), full);
    std::array<uint8_t, 16> tag{};
    secrets::hmacSha256(bytes("Jefe"), bytes("what do ya want for nothing?"), tag);
    EXPECT_EQ(hex(tag), full.substr(0, 32));
}

TEST(Secrets, RandomAndNonceBytesFillTheWholeBufferFreshly)
{
    for (auto fill : {&secrets::randomBytes, &secrets::nonceBytes}) {
        std::vector<uint8_t> a(64), b(64);
        fill(a);
        fill(b);
        EXPECT_NE(a, b);
        // The last bytes are drawn too, not only the first.
        EXPECT_FALSE(std::all_of(a.end() - 16, a.end(), [](uint8_t x) { return x == 0; }));
    }
}

TEST(Secrets, WipeZeroesAndEmpties)
{
    std::string text = "secret";
    const char* const at = text.data();
    secrets::wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(std::string(at, 6), std::string(6, '\0')); // the short string's own buffer

    std::array<uint8_t, 4> key{1, 2, 3, 4};
    secrets::wipe(key.data(), key.size());
    EXPECT_EQ(key, (std::array<uint8_t, 4>{}));
    secrets::wipe(nullptr, 0); // nothing to wipe, no address needed
}

// The login throttle keeps user names by this digest, the update signatures
// cover a package's SHA-512.
TEST(Secrets, Sha256AndSha512InPiecesAreTheDigestsOfTheWhole)
{
    EXPECT_EQ(hex(secrets::sha256(bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(secrets::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    secrets::Sha512 pieces;
    pieces.add(bytes("a"));
    pieces.add({});
    pieces.add(bytes("bc"));
    EXPECT_EQ(hex(pieces.digest()), "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}
