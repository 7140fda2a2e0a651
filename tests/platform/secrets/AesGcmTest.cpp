// AES-256-GCM against the published test vectors: the envelope's wire bytes
// are exactly what this makes, so every way of feeding it must agree.
#include "secrets/AesGcm.h"
#include "secrets/Secrets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes unhex(std::string_view text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string hexOf(std::span<const uint8_t> bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// The GCM test vector with a 256-bit key, a text that is not a whole number
// of blocks and 20 bytes of additional data.
const Bytes Key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const Bytes Nonce = unhex("cafebabefacedbaddecaf888");
const Bytes Extra = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const Bytes Plain = unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
const std::string Sealed = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                           "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662";
const std::string Tag = "76fc6ece0f4e1768cddf8853bb2d551b";

std::span<const uint8_t, 12> nonce(const Bytes& n)
{
    return std::span<const uint8_t, 12>(n.data(), 12);
}

std::string tagOf(secrets::AesGcm& aead)
{
    std::array<uint8_t, secrets::AesGcm::TagSize> tag{};
    aead.tag(tag);
    return hexOf(tag);
}

// Starts a message of the vector, the additional data cut in two where SPLIT says.
void start(secrets::AesGcm& aead, size_t split)
{
    aead.setNonce(nonce(Nonce));
    aead.authenticate(std::span(Extra).first(split));
    aead.authenticate(std::span(Extra).subspan(split));
}

} // namespace

TEST(AesGcm, SealsAndOpensAsPublishedInPlaceOrNot)
{
    // The additional data whole, and in two pieces of which neither is a
    // whole block, as a stream's segments authenticate theirs.
    for (size_t split : {Extra.size(), size_t(7)}) {
        SCOPED_TRACE(split);
        secrets::AesGcm aead(Key);
        start(aead, split);
        Bytes out(Plain.size());
        aead.encrypt(Plain, out);
        EXPECT_EQ(hexOf(out), Sealed);
        EXPECT_EQ(tagOf(aead), Tag);

        aead.reset();
        start(aead, split);
        Bytes text = Plain;
        aead.encrypt(text);
        EXPECT_EQ(hexOf(text), Sealed);
        EXPECT_EQ(tagOf(aead), Tag);

        aead.reset();
        start(aead, split);
        Bytes opened(text.size());
        aead.decrypt(text, opened);
        EXPECT_EQ(opened, Plain);
        const Bytes tag = unhex(Tag);
        EXPECT_TRUE(aead.checkTag(std::span<const uint8_t, 16>(tag.data(), 16)));

        aead.reset();
        start(aead, split);
        aead.decrypt(text);
        EXPECT_EQ(text, Plain);
        EXPECT_TRUE(aead.checkTag(std::span<const uint8_t, 16>(tag.data(), 16)));
    }
}

TEST(AesGcm, AnEmptyTextIsTaggedAlone)
{
    // The published vector for a zero key and nonce and no text at all.
    const Bytes zero(32);
    secrets::AesGcm aead(zero);
    aead.setNonce(nonce(zero));
    aead.encrypt(std::span<uint8_t>());
    EXPECT_EQ(tagOf(aead), "530f8afbc74536b9a963b4f1c4cb738b");
}

TEST(AesGcm, ATagPassesOnlyTheMessageItWasMadeFor)
{
    const Bytes sealed = unhex(Sealed);
    const Bytes tag = unhex(Tag);
    struct Case {
        const char* why;
        Bytes nonce, extra, sealed, tag;
    };
    const auto changed = [](Bytes b, size_t at) {
        b[at] ^= 1;
        return b;
    };
    const Case cases[] = {
        {"the message as sealed", Nonce, Extra, sealed, tag},
        {"a ciphertext byte changed", Nonce, Extra, changed(sealed, 59), tag},
        {"a tag byte changed", Nonce, Extra, sealed, changed(tag, 0)},
        {"the additional data changed", Nonce, changed(Extra, 19), sealed, tag},
        {"another nonce", changed(Nonce, 11), Extra, sealed, tag},
    };
    for (const Case& c : cases) {
        secrets::AesGcm aead(Key);
        aead.setNonce(nonce(c.nonce));
        aead.authenticate(c.extra);
        Bytes out(c.sealed.size());
        aead.decrypt(c.sealed, out);
        const bool right = &c == &cases[0];
        EXPECT_EQ(aead.checkTag(std::span<const uint8_t, 16>(c.tag.data(), 16)), right) << c.why;
    }
}

TEST(AesGcm, AKeyOfAnotherSizeIsRefused)
{
    for (size_t size : {size_t(0), size_t(16), size_t(31), size_t(33)})
        EXPECT_THROW(secrets::AesGcm(Bytes(size)), secrets::Error) << size;
}
