// Sealed messages come back intact, keep their wire layout and refuse any
// alteration; a receiver with a replay guard takes each envelope once, and
// only near the time it was sealed.
#include "FailingAllocations.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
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
        {"version", sealed, [](Bytes& d) { d[4] = 4; }, one.get(), "Unsupported envelope version 4"},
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

// The error opening `data` raises when it arrives from `sender`.
std::string openErrorFrom(AesEnvelope& envelope, const Bytes& data, const std::string& sender)
{
    const remoting::ReplayGuard::From from(sender);
    return openError(envelope, data);
}

// A store that keeps in memory, and can be told to fail or to have lost
// what it held.
struct KeptInMemory : remoting::ReplayGuard::Store {
    std::set<std::pair<int64_t, remoting::ReplayGuard::Nonce>> rows;
    std::vector<remoting::ReplayGuard::Opened> last; // the last write's envelopes
    bool whole = true;
    std::string failure;

    bool complete() const override { return whole; }
    std::vector<bool> keep(std::span<const remoting::ReplayGuard::Opened> added, int64_t before) override
    {
        if (!failure.empty())
            throw std::runtime_error(failure);
        last.assign(added.begin(), added.end());
        std::vector<bool> known;
        for (const auto& a : added)
            known.push_back(!rows.insert({a.stamp, a.nonce}).second);
        std::erase_if(rows, [&](const auto& row) { return row.first < before; });
        return known;
    }
};

TEST_F(Envelope, AFloodMakesTheGuardForgetNothingWithinTheWindow)
{
    // Flooders stamp far ahead, so that whatever they fill the guard with
    // outlives the honest envelopes; the honest client seals one envelope
    // a second with a true clock.
    const struct {
        const char* what;
        int flooders;
        int each;
    } floods[] = {
        {"one address", 1, 2000},
        {"a few addresses", 8, 250},
        {"many addresses, each sending less than the honest client", 400, 3},
    };
    constexpr size_t capacity = 100;
    const std::string older = "Envelope time stamp is older than the receiver can check";
    for (const auto& f : floods)
        for (const bool stored : {true, false}) {
            SCOPED_TRACE(std::string(f.what) + (stored ? ", kept in a store" : ", in memory only"));
            int64_t now = 1700000000000;
            auto guard = std::make_shared<remoting::ReplayGuard>(300000, capacity, [&now] { return now; });
            if (stored)
                guard->keepIn(std::make_shared<KeptInMemory>());
            AesEnvelope receiver("test password one");
            receiver.setReplayGuard(guard);
            AesEnvelope sender("test password one");
            int64_t sealedAt = now;
            sender.setClock([&sealedAt] { return sealedAt; });
            auto sealAt = [&](int64_t at) {
                sealedAt = at;
                return sender.seal(bytesOf("GetSessionManufacturer"));
            };

            std::vector<Bytes> honest;
            for (int i = 0; i < 5; ++i, now += 1000) {
                honest.push_back(sealAt(now));
                EXPECT_EQ(openErrorFrom(receiver, honest.back(), "10.0.0.1"), "opened");
            }
            for (int a = 0; a < f.flooders; ++a) {
                const std::string from = "10.1." + std::to_string(a / 250) + "." + std::to_string(a % 250);
                for (int i = 0; i < f.each; ++i)
                    openErrorFrom(receiver, sealAt(now + 290000 + i), from);
            }
            // Without a store the flood's time stamps refuse these until
            // they are past.
            for (int i = 0; i < 5; ++i, now += 1000) {
                honest.push_back(sealAt(now));
                EXPECT_EQ(openErrorFrom(receiver, honest.back(), "10.0.0.1"), stored ? "opened" : older) << i;
            }
            EXPECT_LE(guard->remembered(), capacity);
            // Whoever sends them again: a captured envelope comes back from
            // another address. Without a store the guard refuses what it
            // can no longer check, honest envelopes among them.
            for (const Bytes& again : honest) {
                const std::string refused = openErrorFrom(receiver, again, "10.2.0.1");
                if (stored) {
                    EXPECT_EQ(refused, "Envelope was opened before");
                } else {
                    EXPECT_TRUE(refused == "Envelope was opened before" || refused == older) << refused;
                }
            }
            // A flooder is served again as soon as it seals as a client does.
            if (stored) {
                EXPECT_EQ(openErrorFrom(receiver, sealAt(now), "10.1.0.0"), "opened");
            }
        }
}

TEST_F(Envelope, AGuardKeepsWhatItOpenedForTheNextReceiverToRefuse)
{
    int64_t now = 1700000000000;
    auto clock = [&now] { return now; };
    auto store = std::make_shared<KeptInMemory>();
    AesEnvelope sender("test password one");
    int64_t sealedAt = now;
    sender.setClock([&sealedAt] { return sealedAt; });
    auto sealAt = [&](int64_t at) {
        sealedAt = at;
        return sender.seal(bytesOf("UpdateData"));
    };

    std::vector<Bytes> sent;
    {
        AesEnvelope receiver("test password one");
        auto guard = std::make_shared<remoting::ReplayGuard>(300000, 2, clock);
        guard->keepIn(store);
        receiver.setReplayGuard(guard);
        for (int64_t at : {now - 296000, now - 295000, now - 20, now - 10, now}) {
            sent.push_back(sealAt(at));
            EXPECT_EQ(openErrorFrom(receiver, sent.back(), "10.0.0.1"), "opened");
            ASSERT_EQ(store->last.size(), 1u);
            EXPECT_EQ(store->last[0].stamp, at) << "kept before it was admitted";
            EXPECT_EQ(store->last[0].sender, "10.0.0.1");
        }
        EXPECT_EQ(guard->remembered(), 2u);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(openErrorFrom(receiver, sent[i], "10.9.9.9"), "Envelope was opened before")
                << i << ": memory let go of it, the store did not";
    }
    // A receiver started afterwards, ten seconds on: the two oldest left
    // the window meanwhile, the rest are refused as by the first receiver.
    now += 10001;
    AesEnvelope receiver("test password one");
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 2, clock);
    guard->keepIn(store);
    receiver.setReplayGuard(guard);
    for (size_t i : {0, 1})
        EXPECT_NE(openErrorFrom(receiver, sent[i], "10.9.9.9").find("more than 300 seconds away"), std::string::npos);
    for (size_t i : {2, 3, 4})
        EXPECT_EQ(openErrorFrom(receiver, sent[i], "10.9.9.9"), "Envelope was opened before") << i;
    EXPECT_EQ(openErrorFrom(receiver, sealAt(now), "10.0.0.1"), "opened");
}

TEST_F(Envelope, AGuardWhoseStoreLostOrCannotKeepRefusesRatherThanForget)
{
    int64_t now = 1700000000000;
    AesEnvelope sender("test password one");
    int64_t sealedAt = now;
    sender.setClock([&sealedAt] { return sealedAt; });
    auto sealAt = [&](int64_t at) {
        sealedAt = at;
        return sender.seal(bytesOf("UpdateData"));
    };
    const Bytes before = sealAt(now - 1);
    const Bytes ahead = sealAt(now + 200000); // a client whose clock runs ahead

    // Taken up after it lost what it held: whatever was stamped before
    // this moment may have been opened already.
    auto store = std::make_shared<KeptInMemory>();
    store->whole = false;
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 100, [&now] { return now; });
    guard->keepIn(store);
    AesEnvelope receiver("test password one");
    receiver.setReplayGuard(guard);
    EXPECT_EQ(openError(receiver, before), "Envelope time stamp is older than the receiver can check");
    EXPECT_EQ(openError(receiver, sealAt(now)), "opened");
    EXPECT_EQ(openError(receiver, ahead), "opened");

    // A write that fails refuses its envelope, and a copy sent meanwhile.
    store->failure = "The disk is full";
    const size_t kept = store->rows.size();
    const Bytes refused = sealAt(now + 1);
    EXPECT_EQ(openError(receiver, refused), "The disk is full");
    EXPECT_EQ(store->rows.size(), kept);
    store->failure.clear();
    EXPECT_EQ(openError(receiver, refused), "Envelope was opened before");
    EXPECT_EQ(openError(receiver, sealAt(now + 2)), "opened");
}

// Whether the guard admits a fresh envelope, asked on a thread of its own:
// a guard left wedged would hold the asker for ever. A minute is some
// thousand times what an admission takes.
bool admitsAnother(const std::shared_ptr<remoting::ReplayGuard>& guard, int64_t stamp,
                   const remoting::ReplayGuard::Nonce& nonce)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto admitted = answer->get_future();
    std::thread asker([guard, answer, stamp, nonce] {
        try {
            guard->admit(stamp, nonce);
            answer->set_value(true);
        } catch (...) {
            answer->set_value(false);
        }
    });
    if (admitted.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        asker.detach();
        return false;
    }
    asker.join();
    return admitted.get();
}

// Every allocation an admission makes, failing in turn: the admission is
// refused, and the guard admits the next envelope as before.
TEST_F(Envelope, AFailedAllocationLeavesTheGuardAdmitting)
{
    constexpr int64_t now = 1700000000000;
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 100, [] { return now; });
    guard->keepIn(std::make_shared<KeptInMemory>());
    uint16_t made = 0;
    const auto fresh = [&made] {
        remoting::ReplayGuard::Nonce nonce{};
        ++made;
        nonce[0] = uint8_t(made);
        nonce[1] = uint8_t(made >> 8);
        return nonce;
    };
    for (size_t skip = 0;; ++skip) {
        bool struck = false;
        {
            const auto nonce = fresh();
            failing_allocations::FailOne fail(skip);
            try {
                guard->admit(now, nonce);
            } catch (const std::exception&) {
            }
            struck = fail.struck();
        }
        ASSERT_TRUE(admitsAnother(guard, now, fresh())) << "after allocation " << skip << " of an admission failed";
        if (!struck)
            break;
    }
}

TEST_F(Envelope, AnEnvelopeSentManyTimesAtOnceIsOpenedOnce)
{
    // Memory holds almost nothing, so that most copies are caught only by
    // the store, some in the same write as the first.
    auto guard = std::make_shared<remoting::ReplayGuard>(300000, 2);
    guard->keepIn(std::make_shared<KeptInMemory>());
    AesEnvelope receiver("test password one");
    receiver.setReplayGuard(guard);
    std::vector<Bytes> sent;
    for (int i = 0; i < 64; ++i)
        sent.push_back(one->seal(bytesOf("UpdateData")));
    std::vector<std::vector<int>> opened(4, std::vector<int>(sent.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < opened.size(); ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < sent.size(); ++i)
                opened[t][(i + t * 16) % sent.size()] += openError(receiver, sent[(i + t * 16) % sent.size()]) == "opened";
        });
    for (auto& t : threads)
        t.join();
    for (size_t i = 0; i < sent.size(); ++i) {
        int times = 0;
        for (const auto& each : opened)
            times += each[i];
        EXPECT_EQ(times, 1) << i;
    }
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

namespace {

// A stream sealed from `segments`, the last marked so, and where each
// segment begins in it.
struct SealedStream {
    Bytes bytes;
    std::vector<size_t> starts;
};

SealedStream sealStream(AesEnvelope& envelope, const std::vector<std::string>& segments)
{
    SealedStream out;
    const auto sealer = envelope.sealStream();
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t before = out.bytes.size();
        sealer->segment(bytesOf(segments[i]), i + 1 == segments.size(), out.bytes);
        out.starts.push_back(i == 0 ? kHeader + kNonce : before);
    }
    return out;
}

// Feeds `data` in pieces of `step` bytes; answers the error, or "opened",
// and the plain pieces handed on before it.
std::string feedError(AesEnvelope& envelope, const Bytes& data, size_t step, std::vector<std::string>* handed)
{
    const auto opener = envelope.openStream();
    try {
        for (size_t at = 0; at < data.size(); at += step)
            opener->feed(std::span(data).subspan(at, std::min(step, data.size() - at)),
                         [&](std::span<const uint8_t> plain) { handed->push_back(textOf(plain)); });
        opener->finish();
    } catch (const remoting::RemoteError& e) {
        return e.message();
    }
    return "opened";
}

} // namespace

TEST_F(Envelope, AStreamOpensWholeOrPieceByPieceAndKeepsItsLayout)
{
    const std::vector<std::string> segments = {"first ", "second part", ""};
    const SealedStream sealed = sealStream(*one, segments);
    EXPECT_TRUE(remoting::isSealedStream(sealed.bytes));
    EXPECT_EQ(sealed.bytes[4], 3);
    EXPECT_EQ(textOf(std::span(sealed.bytes).subspan(6, 3)), "AES");
    // Each segment: a little-endian length word, its top bit set on the last
    // segment only, then the ciphertext and the tag.
    EXPECT_EQ(Bytes(sealed.bytes.begin() + 29, sealed.bytes.begin() + 33), (Bytes{6, 0, 0, 0}));
    EXPECT_EQ(sealed.starts[1], 29 + 4 + 6 + kTag);
    EXPECT_EQ(Bytes(sealed.bytes.end() - 20, sealed.bytes.end() - 16), (Bytes{0, 0, 0, 0x80}));
    EXPECT_EQ(textOf(one->open(sealed.bytes)), "first second part");

    // Pieces of 40 and 60 bytes hold some segments whole and cut others,
    // so that segments gathered across pieces and segments opened where
    // they lie follow each other both ways.
    for (const size_t step : {size_t(1), size_t(7), size_t(40), size_t(60), sealed.bytes.size()}) {
        std::vector<std::string> handed;
        EXPECT_EQ(feedError(*one, sealed.bytes, step, &handed), "opened") << step;
        EXPECT_EQ(handed, segments) << "one piece per segment, whatever the bytes' arrival";
    }

    // Sealed by a separate implementation ("known " and "stream", then an
    // empty last segment; time stamp 1700000000000, nonce 00..0b): pins the
    // nonce of each segment and what each authenticates.
    const std::string_view foreign(
        "\x5a\x52\x45\x56\x03\x03\x41\x45\x53\x00\x68\xe5\xcf\x8b\x01\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08"
        "\x09\x0a\x0b\x06\x00\x00\x00\x04\xfd\x00\x14\x5e\x8b\xfe\x66\x63\x02\xe4\xd8\x99\x1e\x81\xa2\x7e\x3c\x77"
        "\x76\x2c\x5d\x06\x00\x00\x00\x42\xaf\x2b\x27\x66\xf5\x93\xbf\xe5\xa3\x61\x53\x9f\x01\xac\x9e\x71\x45\x3b"
        "\xf1\xc1\xc7\x00\x00\x00\x80\x18\x00\x65\x46\x63\x8f\x8c\xb9\xc9\x1c\xdf\xa7\xae\x99\xd2\x12",
        101);
    EXPECT_EQ(textOf(one->open(bytesOf(foreign))), "known stream");
}

TEST_F(Envelope, AStreamRefusesAnySegmentAlteredMovedDroppedOrAdded)
{
    const std::vector<std::string> segments = {"segment zero", "segment one", "segment two"};
    const SealedStream s = sealStream(*one, segments);
    const Bytes& good = s.bytes;
    const size_t s1 = s.starts[1], s2 = s.starts[2];
    const std::string checkFailed = "Envelope check failed";
    auto cut = [](size_t from, size_t to) { return [=](Bytes& d) { d.erase(d.begin() + long(from), d.begin() + long(to)); }; };

    const struct {
        const char* what;
        std::function<void(Bytes&)> alter;
        AesEnvelope* opener;
        size_t verified; // segments that may be handed on before the refusal
    } cases[] = {
        {"time stamp", [](Bytes& d) { d[10] ^= 1; }, one.get(), 0},
        {"nonce", [](Bytes& d) { d[kHeader + 11] ^= 1; }, one.get(), 0},
        {"ciphertext of the middle segment", [&](Bytes& d) { d[s1 + 5] ^= 1; }, one.get(), 1},
        {"tag of the last segment", [](Bytes& d) { d.back() ^= 1; }, one.get(), 2},
        {"middle segment dropped", cut(s1, s2), one.get(), 1},
        {"first two segments swapped",
         [&](Bytes& d) {
             Bytes swapped(d.begin(), d.begin() + long(s.starts[0]));
             swapped.insert(swapped.end(), d.begin() + long(s1), d.begin() + long(s2));
             swapped.insert(swapped.end(), d.begin() + long(s.starts[0]), d.begin() + long(s1));
             swapped.insert(swapped.end(), d.begin() + long(s2), d.end());
             d = swapped;
         },
         one.get(), 0},
        {"last segment dropped", [&](Bytes& d) { d.resize(s2); }, one.get(), 2},
        {"cut inside a segment", [&](Bytes& d) { d.resize(s2 + 6); }, one.get(), 2},
        {"a byte after the last segment", [](Bytes& d) { d.push_back(0); }, one.get(), 3},
        {"the last segment again", [&](Bytes& d) { d.insert(d.end(), good.begin() + long(s2), good.end()); },
         one.get(), 3},
        {"last bit set on the first segment", [&](Bytes& d) { d[s.starts[0] + 3] |= 0x80; }, one.get(), 0},
        {"last bit taken off the last segment", [&](Bytes& d) { d[s2 + 3] &= 0x7f; }, one.get(), 2},
        {"a length beyond any block", [&](Bytes& d) { d[s1 + 3] = 0x7f; }, one.get(), 1},
        {"wrong password", nullptr, two.get(), 0},
    };
    for (const auto& c : cases) {
        Bytes data = good;
        if (c.alter)
            c.alter(data);
        EXPECT_EQ(openError(*c.opener, data), checkFailed) << c.what;
        for (const size_t step : {size_t(1), size_t(13), data.size()}) {
            std::vector<std::string> handed;
            EXPECT_EQ(feedError(*c.opener, data, step, &handed), checkFailed) << c.what << ", by " << step;
            // Nothing of a segment is handed on before its tag verifies.
            EXPECT_EQ(handed, std::vector<std::string>(segments.begin(), segments.begin() + long(c.verified)))
                << c.what << ", by " << step;
        }
    }
    EXPECT_EQ(textOf(one->open(good)), "segment zerosegment onesegment two");

    Bytes relabelled = good;
    relabelled[4] = 2;
    EXPECT_EQ(openError(*one, relabelled), checkFailed) << "read as a whole envelope";
    std::vector<std::string> handed;
    EXPECT_EQ(feedError(*one, Bytes(good.begin(), good.begin() + kHeader), 1, &handed), "Not an enveloped message");
}

// Segments sealed where they lie, on several threads and in any order, are
// the very bytes sealed one after the other, and the stream they make opens
// as any other.
TEST_F(Envelope, SegmentsSealedInPlaceAreThoseSealedInTurn)
{
    using remoting::StreamSealer;
    const std::vector<std::string> segments = {"segment zero", "", "the third, longer than the others"};
    const auto sealer = one->sealStream();
    Bytes inTurn;
    for (const auto& s : segments)
        sealer->segment(bytesOf(s), false, inTurn);

    std::vector<Bytes> frames(segments.size());
    std::vector<std::thread> threads;
    for (size_t i = segments.size(); i-- > 0;) {
        frames[i].assign(StreamSealer::SegmentLead, 0);
        frames[i].insert(frames[i].end(), segments[i].begin(), segments[i].end());
        frames[i].resize(frames[i].size() + StreamSealer::SegmentTail);
        threads.emplace_back([&, i] { sealer->sealInPlace(uint32_t(i), frames[i]); });
    }
    for (auto& t : threads)
        t.join();
    Bytes inPlace(sealer->head().begin(), sealer->head().end());
    for (const auto& f : frames)
        inPlace.insert(inPlace.end(), f.begin(), f.end());
    EXPECT_EQ(inPlace, inTurn);

    // Sealed again one after the other on one thread, each segment with the
    // handle the one before it used: nothing of that one's carries over.
    Bytes again(sealer->head().begin(), sealer->head().end());
    for (size_t i = 0; i < segments.size(); ++i) {
        Bytes frame(StreamSealer::SegmentLead, 0);
        frame.insert(frame.end(), segments[i].begin(), segments[i].end());
        frame.resize(frame.size() + StreamSealer::SegmentTail);
        sealer->sealInPlace(uint32_t(i), frame);
        again.insert(again.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(again, inTurn);

    sealer->end(uint32_t(segments.size()), inPlace);
    EXPECT_EQ(textOf(one->open(inPlace)), "segment zerothe third, longer than the others");
    EXPECT_THROW(sealer->end(uint32_t(segments.size()), inPlace), remoting::RemoteError) << "ended twice";

    // Nothing sealed in place: the header and the last segment alone.
    Bytes empty;
    one->sealStream()->end(0, empty);
    EXPECT_EQ(textOf(one->open(empty)), "");
}

TEST_F(Envelope, AGuardedReceiverTakesAStreamOnce)
{
    auto guard = std::make_shared<remoting::ReplayGuard>();
    AesEnvelope receiver("test password one");
    receiver.setReplayGuard(guard);
    const Bytes stream = sealStream(*one, {"reply", ""}).bytes;
    EXPECT_EQ(textOf(receiver.open(stream)), "reply");
    EXPECT_EQ(openError(receiver, stream), "Envelope was opened before");
}
