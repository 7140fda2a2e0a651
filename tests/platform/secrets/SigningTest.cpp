// Ed25519 signing and checking against RFC 8032's vectors and, made with
// another implementation, signatures whose R or S starts or ends with a zero
// byte, which libgcrypt may hand back shortened.
#include "secrets/Secrets.h"
#include "secrets/Signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns each pair of digits into one byte, so "af82" gives AF 82. An empty text gives no bytes,
// and a last digit without a partner is dropped. With i + 1 on the left, an empty text cannot wrap
// the unsigned size round.
std::vector<uint8_t> fromHex(std::string_view text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

// The characters alone, with no terminating zero, since a signature covers exactly the bytes it is
// given.
std::vector<uint8_t> textBytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Writes lower-case digits and keeps leading zeros, so that the result can be compared as text
// with the signatures below: 0x0c gives "0c".
std::string toHex(std::span<const uint8_t> data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One key pair for three of the vectors. It stands above Vectors because the constants of a file
// are initialised from top to bottom and Vectors copies these strings.
const std::string Secret3 = "c5a42b1e6cff00cb6cbe1ff0f18390338fae4f0723a630deeafe7afc8a040c84";
const std::string Public3 = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";

// The keys and the signature are hex, the message is bytes. A signature has 128 digits: the first
// 64 are R, the last 64 are S.
struct Vector {
    const char* why;
    std::string secret, pub;
    std::vector<uint8_t> message;
    std::string signature;
};

// The refusal test picks rows by position, 0 for a foreign public key and 2 for its message, so
// new rows belong at the end.
const Vector Vectors[] = {
    {"RFC 8032 test 1: the empty message",
     "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", {},
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"RFC 8032 test 2: S ends with a zero byte",
     "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", fromHex("72"),
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"RFC 8032 test 3", Secret3, Public3, fromHex("af82"),
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"R starts with a zero byte", Secret3, Public3, textBytes("update 1378"),
     "00219d8a870dc7aad8a8ed6ad235a09bbfe122a3869bbc147b7c3bdd1636048e"
     "cb399a9237fd5aa7cc83f0d51c30d51f5fe72982754a3d1380e8d7bac714130a"},
    {"S starts with a zero byte", Secret3, Public3, textBytes("update 12"),
     "ce8454cbabf6fe54e99921f4ee0445485cd49b61c62f5ebd5fafe264ea5d6bd7"
     "00a0bf2af00aced49d20e41e6c4b2b2c2dfcaf3b83481f51b1c442fe0f279605"},
};

} // namespace

TEST(Signing, SignsAndChecksTheKnownVectorsByteForByte)
{
    for (const Vector& v : Vectors) {
        const auto secret = fromHex(v.secret), pub = fromHex(v.pub);
        // Ed25519 draws no random number when it signs, so one key and message give one signature,
        // which can be compared with a fixed text. A zero byte lost from R or S would shift or
        // shorten the digits.
        EXPECT_EQ(toHex(secrets::sign(v.message, secret, pub)), v.signature) << v.why;
        EXPECT_TRUE(secrets::verifySignature(v.message, fromHex(v.signature), pub)) << v.why;
    }
}

// The rows start from a call that the test above shows to pass and change one argument each, so a
// refusal comes from that change.
TEST(Signing, RefusesAnythingButThatSignatureOfThatMessageByThatKey)
{
    const Vector& v = Vectors[2];
    const auto pub = fromHex(v.pub), signature = fromHex(v.signature);
    // Works on a copy, so the originals stay whole for the other rows. The message AF 82 becomes
    // AF 83. In a signature, byte 3 lies in R (0 to 31) and byte 40 in S (32 to 63).
    auto flipped = [](std::vector<uint8_t> data, size_t at) {
        data[at] ^= 0x01;
        return data;
    };
    const struct {
        const char* why;
        std::vector<uint8_t> message, signature, pub;
    } refused[] = {
        {"another message", flipped(v.message, 1), signature, pub},
        {"a changed R", v.message, flipped(signature, 3), pub},
        {"a changed S", v.message, flipped(signature, 40), pub},
        {"another key", v.message, signature, fromHex(Vectors[0].pub)},
        {"a signature one byte short", v.message, {signature.begin(), signature.end() - 1}, pub},
        {"a signature one byte long", v.message, [&] { auto s = signature; s.push_back(0); return s; }(), pub},
        {"a key one byte short", v.message, signature, {pub.begin(), pub.end() - 1}},
        {"no key", v.message, signature, {}},
        {"a message too long to be signed whole", std::vector<uint8_t>(secrets::MaxSignedSize + 1), signature, pub},
        {"a message of 64 KiB less a byte, on which libgcrypt aborts", std::vector<uint8_t>(0xFFFF), signature, pub},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(secrets::verifySignature(c.message, c.signature, c.pub)) << c.why;

    const auto secret = fromHex(v.secret);
    // Where checking answers false, signing throws: it has no signature to return for a short
    // secret or a message past the limit.
    EXPECT_THROW(secrets::sign(v.message, {secret.begin(), secret.end() - 1}, pub), secrets::Error);
    EXPECT_THROW(secrets::sign(std::vector<uint8_t>(secrets::MaxSignedSize + 1), secret, pub), secrets::Error);
    // The longest message that is signed whole is checked whole.
    const std::vector<uint8_t> longest(secrets::MaxSignedSize, 'x');
    EXPECT_TRUE(secrets::verifySignature(longest, secrets::sign(longest, secret, pub), pub));
}

TEST(Signing, ANewKeyPairSignsForItsOwnPublicKeyOnly)
{
    const secrets::SigningKeyPair one = secrets::newSigningKeyPair(), two = secrets::newSigningKeyPair();
    EXPECT_NE(one.secret, two.secret);
    EXPECT_NE(one.pub, two.pub);
    const auto message = textBytes("catalogue-editor-update\nversion 1.2.0.0\n");
    const secrets::Signature signature = secrets::sign(message, one.secret, one.pub);
    EXPECT_TRUE(secrets::verifySignature(message, signature, one.pub));
    // Message and signature are those that just passed, so only the key differs.
    EXPECT_FALSE(secrets::verifySignature(message, signature, two.pub));
    // Signed with a public key that is not the secret's own: nobody can check it.
    EXPECT_FALSE(secrets::verifySignature(message, secrets::sign(message, one.secret, two.pub), two.pub));
}
