// Sealed messages come back intact, keep their wire layout and refuse any
// alteration; a receiver with a replay guard takes each envelope once, and
// only near the time it was sealed.
#include "remoting/Envelope.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

using remoting::AesEnvelope;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string textOf(std::span<const uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The error `open` raises, or "opened" when it accepts the data.
std::string openError(AesEnvelope& envelope, const Bytes& data)
{
    try {
        envelope.open(data);
    } catch (const remoting::RemoteError& e) {
        return e.message();
    }
    return "opened";
}

constexpr size_t kHeader = 4 + 1 + 1 + 3 + 8; // magic, version, marker, time stamp
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

class Envelope : public testing::Test {
protected:
    // Key derivation is slow on purpose, so the suite shares its envelopes.
    static void SetUpTestSuite()
    {
        one = std::make_unique<AesEnvelope>("test password one");
        two = std::make_unique<AesEnvelope>("test password two");
    }
    static void TearDownTestSuite()
    {
        one.reset();
        two.reset();
    }

    static inline std::unique_ptr<AesEnvelope> one;
    static inline std::unique_ptr<AesEnvelope> two;
};

TEST_F(Envelope, RoundTrips)
{
    Bytes large(1 << 20);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = uint8_t(i * 31 + (i >> 8));
    const struct {
        Bytes message;
        const char* what;
    } cases[] = {
        {{}, "empty"},
        {bytesOf("hello, world"), "small"},
        {large, "1 MB"},
    };
    for (const auto& c : cases) {
        const Bytes sealed = one->seal(c.message);
        ASSERT_EQ(sealed.size(), kHeader + kNonce + c.message.size() + kTag) << c.what;
        if (!c.message.empty()) {
            EXPECT_NE(Bytes(sealed.begin() + kHeader + kNonce, sealed.end() - kTag), c.message) << c.what;
        }
        EXPECT_EQ(one->open(sealed), c.message) << c.what;
    }
}

TEST_F(Envelope, EachSealTakesAFreshNonce)
{
    const Bytes message = bytesOf("same message twice");
    const Bytes a = one->seal(message);
    const Bytes b = one->seal(message);
    EXPECT_NE(Bytes(a.begin() + kHeader, a.begin() + kHeader + kNonce),
              Bytes(b.begin() + kHeader, b.begin() + kHeader + kNonce));
    EXPECT_NE(a, b);
    EXPECT_EQ(one->open(a), message);
    EXPECT_EQ(one->open(b), message);
}

TEST_F(Envelope, KeepsTheWireLayout)
{
    AesEnvelope envelope("test password one");
    envelope.setClock([] { return int64_t(0x0102030405060708); });
    const Bytes message = bytesOf("layout");
    const Bytes sealed = envelope.seal(message);
    ASSERT_EQ(sealed.size(), 4 + 1 + 1 + 3 + 8 + 12 + message.size() + 16);
    EXPECT_EQ(textOf(std::span(sealed).first(4)), "ZREV");
    EXPECT_EQ(sealed[4], 2);
    EXPECT_EQ(sealed[5], 3);
    EXPECT_EQ(textOf(std::span(sealed).subspan(6, 3)), "AES");
    EXPECT_EQ(Bytes(sealed.begin() + 9, sealed.begin() + 17), (Bytes{8, 7, 6, 5, 4, 3, 2, 1})) << "little-endian";
    EXPECT_EQ(one->open(sealed), message);

    // Sealed by a separate implementation with the time stamp 1700000000000
    // and the nonce 00..0b: pins the key derivation, the authenticated
    // header with its time stamp and the order of nonce, body and tag.
    const std::string_view foreign("\x5a\x52\x45\x56\x02\x03\x41\x45\x53\x00\x68\xe5\xcf\x8b\x01\x00\x00\x00"
                                   "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x04\xfd\x00\x14\x5e\x8b"
                                   "\x20\xe5\xf3\x86\x8b\x35\x12\x6e\x01\x32\x7d\x57\xd7\xee\x3a\xac\x7a"
                                   "\x66\x47\x1f\xc8\xf6\x11",
                                   58);
    EXPECT_EQ(textOf(one->open(bytesOf(foreign))), "known message");

    // Version 1 envelopes, without a time stamp, still open: what older
    // peers sealed stays readable.
    const std::string_view version1("\x5a\x52\x45\x56\x01\x03\x41\x45\x53\x00\x01\x02\x03\x04\x05\x06\x07"
                                    "\x08\x09\x0a\x0b\x04\xfd\x00\x14\x5e\x8b\x20\xe5\xf3\x86\x8b\x35\x12"
                                    "\x97\xaf\x15\x69\x18\xad\x06\x3a\x75\x27\x6f\x21\xd3\xca\xed\x10",
                                    50);
    EXPECT_EQ(textOf(one->open(bytesOf(version1))), "known message");
}

TEST_F(Envelope, RefusesAnythingAltered)
{
    const Bytes message = bytesOf("a message worth protecting");
    const Bytes sealed = one->seal(message);
    const Bytes sealedEmpty = one->seal({});
    const size_t body = kHeader + kNonce;
    const size_t tag = sealed.size() - kTag;
    const std::string checkFailed = "Envelope check failed";
    const std::string notEnveloped = "Not an enveloped message";

    const struct {
        const char* what;
        Bytes data;
        std::function<void(Bytes&)> alter;
        AesEnvelope* opener;
        std::string error;
    } cases[] = {
        {"magic", sealed, [](Bytes& d) { d[0] ^= 0x20; }, one.get(), notEnveloped},
        {"version", sealed, [](Bytes& d) { d[4] = 3; }, one.get(), "Unsupported envelope version 3"},
        {"version 1 claimed", sealed, [](Bytes& d) { d[4] = 1; }, one.get(), checkFailed},
        {"time stamp", sealed, [](Bytes& d) { d[9] ^= 1; }, one.get(), checkFailed},
        {"marker length", sealed, [](Bytes& d) { d[5] = 2; }, one.get(), "Unknown envelope \"AE\""},
        {"marker text", sealed, [](Bytes& d) { d[8] = 'X'; }, one.get(), "Unknown envelope \"AEX\""},
        {"longer marker", sealed,
         [](Bytes& d) {
             d[5] = 4;
             d.insert(d.begin() + 9, '2');
         },
         one.get(), "Unknown envelope \"AES2\""},
        {"marker past the end", bytesOf("ZREV\x01\x03" "AE"), nullptr, one.get(), notEnveloped},
        {"nonce", sealed, [](Bytes& d) { d[kHeader] ^= 1; }, one.get(), checkFailed},
        {"first ciphertext byte", sealed, [&](Bytes& d) { d[body] ^= 1; }, one.get(), checkFailed},
        {"last ciphertext byte", sealed, [&](Bytes& d) { d[tag - 1] ^= 0x80; }, one.get(), checkFailed},
        {"tag", sealed, [&](Bytes& d) { d[tag] ^= 1; }, one.get(), checkFailed},
        {"last tag byte", sealed, [](Bytes& d) { d.back() ^= 1; }, one.get(), checkFailed},
        {"truncated by one", sealed, [](Bytes& d) { d.pop_back(); }, one.get(), checkFailed},
        {"one byte appended", sealed, [](Bytes& d) { d.push_back(0); }, one.get(), checkFailed},
        {"empty message truncated by one", sealedEmpty, [](Bytes& d) { d.pop_back(); }, one.get(), notEnveloped},
        {"empty message, byte appended", sealedEmpty, [](Bytes& d) { d.push_back(0); }, one.get(), checkFailed},
        {"empty message, tag", sealedEmpty, [](Bytes& d) { d.back() ^= 1; }, one.get(), checkFailed},
        {"wrong password", sealed, nullptr, two.get(), checkFailed},
        {"plain data", message, nullptr, one.get(), notEnveloped},
        {"nothing", {}, nullptr, one.get(), notEnveloped},
    };
    for (const auto& c : cases) {
        Bytes data = c.data;
        if (c.alter)
            c.alter(data);
        EXPECT_EQ(openError(*c.opener, data), c.error) << c.what;
    }
    EXPECT_EQ(one->open(sealed), message) << "the originals stay intact";
}

TEST_F(Envelope, AGuardedReceiverTakesEachEnvelopeOnceAndOnlyNearItsTime)
{
    int64_t now = 1700000000000;
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 1000, [&now] { return now; });
    AesEnvelope receiver("test password one");
    receiver.setReplayGuard(guard);
    AesEnvelope sender("test password one");
    int64_t sealedAt = now;
    sender.setClock([&sealedAt] { return sealedAt; });
    const Bytes message = bytesOf("UpdateData");

    const Bytes first = sender.seal(message);
    EXPECT_EQ(receiver.open(first), message);
    EXPECT_EQ(openError(receiver, first), "Envelope was opened before");
    EXPECT_EQ(openError(receiver, first), "Envelope was opened before");
    // The same content sealed again is a new envelope (a resend).
    EXPECT_EQ(receiver.open(sender.seal(message)), message);

    const std::string away =
        "Envelope time stamp is more than 300 seconds away from the receiver's clock (check the clocks of both "
        "computers)";
    const struct {
        int64_t offset; // of the sender's clock
        bool opens;
    } clocks[] = {{-300000, true}, {300000, true}, {-300001, false}, {300001, false}, {-86400000, false}};
    for (const auto& c : clocks) {
        sealedAt = now + c.offset;
        EXPECT_EQ(openError(receiver, sender.seal(message)), c.opens ? "opened" : away) << c.offset;
    }

    // As the receiver's clock moves on, what it remembers leaves with the
    // window: a replay of an old envelope is refused by its time stamp.
    sealedAt = now;
    const Bytes old = sender.seal(message);
    EXPECT_EQ(receiver.open(old), message);
    now += 300001;
    EXPECT_EQ(openError(receiver, old), away);
    sealedAt = now;
    EXPECT_EQ(receiver.open(sender.seal(message)), message);
    EXPECT_EQ(guard->remembered(), 2u) << "this one and the one stamped 300 s ahead; the rest left with the window";

    // Version 1 carries no time stamp: a guarded receiver cannot check it.
    const std::string_view version1("\x5a\x52\x45\x56\x01\x03\x41\x45\x53\x00\x01\x02\x03\x04\x05\x06\x07"
                                    "\x08\x09\x0a\x0b\x04\xfd\x00\x14\x5e\x8b\x20\xe5\xf3\x86\x8b\x35\x12"
                                    "\x97\xaf\x15\x69\x18\xad\x06\x3a\x75\x27\x6f\x21\xd3\xca\xed\x10",
                                    50);
    EXPECT_EQ(openError(receiver, bytesOf(version1)), "Envelope carries no time stamp");
    // Nor does the guard count what fails the check.
    Bytes altered = sender.seal(message);
    altered.back() ^= 1;
    EXPECT_EQ(openError(receiver, altered), "Envelope check failed");
    altered.back() ^= 1;
    EXPECT_EQ(receiver.open(altered), message);
}

TEST_F(Envelope, AFullGuardForgetsTheOldestAndRefusesWhatItCanNoLongerCheck)
{
    const int64_t now = 1700000000000;
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 3, [now] { return now; });
    AesEnvelope receiver("test password one");
    receiver.setReplayGuard(guard);
    AesEnvelope sender("test password one");
    int64_t sealedAt = now;
    sender.setClock([&sealedAt] { return sealedAt; });
    std::vector<Bytes> sent;
    for (int64_t at : {now - 40, now - 30, now - 20, now - 10}) {
        sealedAt = at;
        sent.push_back(sender.seal(bytesOf("x")));
        EXPECT_EQ(openError(receiver, sent.back()), "opened");
    }
    EXPECT_EQ(guard->remembered(), 3u);
    // The oldest was forgotten, so it and anything as old is refused.
    EXPECT_EQ(openError(receiver, sent[0]), "Envelope time stamp is older than the receiver can check");
    sealedAt = now - 40;
    EXPECT_EQ(openError(receiver, sender.seal(bytesOf("y"))), "Envelope time stamp is older than the receiver can check");
    EXPECT_EQ(openError(receiver, sent[1]), "Envelope was opened before");
    // A newer one pushes out the next oldest, which is then refused too.
    sealedAt = now - 5;
    EXPECT_EQ(openError(receiver, sender.seal(bytesOf("z"))), "opened");
    EXPECT_EQ(openError(receiver, sent[1]), "Envelope time stamp is older than the receiver can check");
    EXPECT_EQ(openError(receiver, sent[2]), "Envelope was opened before");
}

TEST_F(Envelope, RecognisesEnvelopedData)
{
    const struct {
        Bytes data;
        bool enveloped;
        std::string marker;
    } cases[] = {
        {one->seal(bytesOf("x")), true, "AES"},
        {bytesOf("ZREV\x01\x03" "AES"), true, "AES"},
        {bytesOf("ZREV\x09\x02" "XY"), true, "XY"},
        {bytesOf("ZREV\x01\x03" "AE"), false, ""},
        {bytesOf("ZREV\x01"), false, ""},
        {bytesOf("zrev\x01\x03" "AES"), false, ""},
        {bytesOf("plain message"), false, ""},
        {{}, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(remoting::isEnveloped(c.data), c.enveloped) << textOf(c.data);
        EXPECT_EQ(remoting::envelopeMarker(c.data), c.marker) << textOf(c.data);
    }
}

TEST_F(Envelope, ChangesPasswords)
{
    try {
        AesEnvelope refused("");
        FAIL() << "an empty password was accepted";
    } catch (const remoting::RemoteError& e) {
        EXPECT_EQ(e.message(), "Envelope password is empty");
    }

    AesEnvelope envelope("test password one");
    const Bytes message = bytesOf("before the change");
    const Bytes before = envelope.seal(message);
    EXPECT_THROW(envelope.setPassword(""), remoting::RemoteError);
    EXPECT_EQ(envelope.open(before), message) << "a refused password keeps the key";

    envelope.setPassword("test password two");
    EXPECT_EQ(openError(envelope, before), "Envelope check failed");
    EXPECT_EQ(two->open(envelope.seal(message)), message);
}

} // namespace
