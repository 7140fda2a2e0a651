// How a request body is taken in while it arrives: the verdict is the same
// whether it comes whole, in random pieces or byte by byte, the budget
// counts what bodies hold and is shared between them and given back, small
// bodies always pass, and room goes to bodies that arrive from those that
// lag or hold more than their even split.
#include "core/BodyIntake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

using server::http::BodyIntake;
using server::http::BufferedBytes;
using server::http::Screen;

namespace {

// A status of 0 means the body was taken, anything else is the answer that stopped it, and body
// then stays empty. The defaulted comparison covers both fields, so two equal verdicts also hold
// the same bytes.
struct Verdict {
    int status = 0;
    std::string body; // when taken
    bool operator==(const Verdict&) const = default;
};

// Feeds a body in pieces of the given sizes (the last one takes the rest).
Verdict feed(const std::string& body, size_t maxBytes, BufferedBytes& budget, const std::vector<size_t>& cuts,
             BodyIntake::Screener screen)
{
    // A local, so what it holds goes back to the budget when feed returns, refused or not. The
    // next feed of the same case needs that room.
    BodyIntake intake(maxBytes, budget, std::move(screen));
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
        // With cuts {4, 3} a body of 10 bytes goes in as 4, 3 and 3; without cuts it goes in at
        // once. An empty body never reaches add and counts as taken.
        const size_t n = i < cuts.size() ? std::min(cuts[i], body.size() - at) : body.size() - at;
        if (const int status = intake.add(std::string_view(body).substr(at, n)))
            return {status, {}};
        at += n;
    }
    return {0, std::string(intake.body())};
}

// Judges the start of the body gathered so far, not the latest piece: when bytes come singly, a
// "k" on its own would be refused. "oX" is refused at its second byte, while "o" or nothing at all
// asks for more.
Screen startsWithOk(std::string_view first)
{
    const std::string_view wanted = "ok";
    const size_t n = std::min(first.size(), wanted.size());
    if (first.substr(0, n) != wanted.substr(0, n))
        return Screen::Refuse;
    return n == wanted.size() ? Screen::Accept : Screen::More;
}

} // namespace

TEST(BodyIntake, TheVerdictOnABodyDoesNotDependOnItsPieces)
{
    constexpr size_t K = 1024;
    // With 800 KiB of 1 MiB held by others, 224 are left: a body of 300 KiB gets 503 even under a
    // limit of 290, since the budget runs out first. With 700 held, 324 are left, so a limit of
    // 200 is met first and gives 413.
    const struct {
        const char* why;
        std::string body;
        size_t maxBytes;
        size_t budget;
        size_t heldByOthers;
        int status;
    } cases[] = {
        {"small", "ok, a body", 64, 0, 0, 0},
        {"empty", "", 64, 0, 0, 0},
        {"at the limit", "ok" + std::string(62, 'a'), 64, 0, 0, 0},
        {"past the limit", "ok" + std::string(63, 'a'), 64, 0, 0, 413},
        {"refused by its first byte", "x" + std::string(100, 'a'), 64, 0, 0, 400},
        // The screen's byte comes first, whatever else the body breaks.
        {"refused and past the limit", "oX" + std::string(100, 'a'), 64, 0, 0, 400},
        {"a short body the screen waits on", "o", 64, 0, 0, 0},
        {"uncounted while small, however full", "ok" + std::string(60 * K, 'a'), 1 << 20, 1 << 20, 1 << 20, 0},
        {"past what the budget leaves", "ok" + std::string(300 * K, 'a'), 1 << 20, 1 << 20, 800 * K, 503},
        {"within what the budget leaves", "ok" + std::string(200 * K, 'a'), 1 << 20, 1 << 20, 700 * K, 0},
        {"past the limit before the budget", "ok" + std::string(300 * K, 'a'), 200 * K, 1 << 20, 700 * K, 413},
        {"past the budget before the limit", "ok" + std::string(300 * K, 'a'), 290 * K, 1 << 20, 800 * K, 503},
        // Counted by the pages it holds, not the power of two above.
        {"what it holds fits what is left", "ok" + std::string(600 * K, 'a'), 1 << 20, 1 << 20, 400 * K, 0},
    };
    // The fixed seed gives the same pieces on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A budget of 0 in a case stands for 1 GiB, far more than its body could fill.
        BufferedBytes budget(c.budget ? c.budget : size_t(1) << 30);
        // Stands in for other bodies and is not given back within the case, so the count must
        // return to this number, not to zero.
        ASSERT_TRUE(budget.take(c.heldByOthers));
        std::vector<size_t> randomCuts;
        // Pieces of 1 to 70000 bytes that add up to exactly the body.
        for (size_t left = c.body.size(); left > 0;) {
            const size_t n = std::min(left, size_t(1 + random() % 70000));
            randomCuts.push_back(n);
            left -= n;
        }
        const Verdict whole = feed(c.body, c.maxBytes, budget, {}, startsWithOk);
        EXPECT_EQ(whole.status, c.status);
        if (c.status == 0) {
            // Comparing inside EXPECT_TRUE keeps a failure from printing bodies of up to 600 KiB.
            EXPECT_TRUE(whole.body == c.body);
        }
        EXPECT_TRUE(feed(c.body, c.maxBytes, budget, randomCuts, startsWithOk) == whole) << "in random pieces";
        EXPECT_TRUE(feed(c.body, c.maxBytes, budget, std::vector<size_t>(c.body.size(), 1), startsWithOk) == whole)
            << "byte by byte";
        // What each took went back.
        EXPECT_EQ(budget.held(), c.heldByOthers);
    }
}

TEST(BodyIntake, BodiesShareTheBudgetAndGiveItBackWhenReleased)
{
    BufferedBytes budget(size_t(1) << 20);
    const std::string big(600 << 10, 'a');
    BodyIntake first(size_t(1) << 20, budget);
    ASSERT_EQ(first.add(big), 0);
    EXPECT_EQ(budget.held(), size_t(600) << 10) << "counted by the pages it holds";

    BodyIntake second(size_t(1) << 20, budget);
    // The first body holds 600 of 1024 KiB, so only 424 are left for this one.
    EXPECT_EQ(second.add(big), 503);
    EXPECT_EQ(budget.held(), size_t(1) << 20) << "the refused one holds what it took until released";
    BodyIntake small(size_t(1) << 20, budget);
    EXPECT_EQ(small.add(std::string(60 << 10, 's')), 0) << "a small body passes however full";

    first.release();
    second.release();
    // The small body is still alive here, so zero also shows that its 60 KiB were never counted.
    EXPECT_EQ(budget.held(), 0u);
    BodyIntake third(size_t(1) << 20, budget);
    EXPECT_EQ(third.add(big), 0);
}

TEST(BodyIntake, RoomGoesFromBodiesThatLagOrHoldMoreThanAnEvenSplit)
{
    // A budget of 1 MiB whose largest body is 512 KiB: a sender's share is
    // 512 KiB. Each held body announced 512 KiB, must be whole 30 s after
    // `now` and took its bytes at once, `quiet` before `now`; the one that
    // comes last asks at `now`.
    using std::chrono::milliseconds;
    constexpr size_t K = 1024;
    struct Held {
        std::string sender;
        milliseconds quiet;          // since its bytes came
        // Includes the two bytes of "ok"; trickled bytes come on top.
        size_t bytes = 400 * K;
        bool whole = false;          // handed on: it no longer gives way
        bool trickles = false;       // a byte every 400 ms since
        // A negative one has already passed when the last body asks.
        milliseconds deadline{30000}; // after `now`
    };
    // Two bodies of 400 KiB leave 224 of 1024, so a newcomer of 400 fits only if one gives way.
    // Two of 500 leave 24, and 500 with 450 leave 74, both too little for 200. Divided among three
    // senders the budget is about 341 KiB each: 200 lies below that, 400 above.
    const struct {
        const char* why;
        std::vector<Held> held;
        // If this sender also has a held body, the two add up: 400 and 400 KiB pass the share of
        // 512, although 624 of the budget are free.
        std::string sender; // of the body that comes last
        std::string start;  // its first bytes, arriving with the rest
        size_t bytes;       // and the rest
        int status;         // of the body that comes last
        // In the order of held, one flag for each body.
        std::vector<bool> gaveWay;
    } cases[] = {
        {"bodies that stopped give way, the longest quiet first",
         {{"a", milliseconds(3500)}, {"b", milliseconds(4000)}}, "c", "ok", 400 * K, 0, {false, true}},
        {"a body that paused after a burst keeps its room while its burst can finish it",
         {{"a", milliseconds(1500)}, {"b", milliseconds(2000)}}, "c", "ok", 400 * K, 503, {false, false}},
        {"a body that trickles gives way once its burst is past",
         {{"a", milliseconds(4000), 400 * K, false, true}, {"b", milliseconds(2000)}}, "c", "ok", 400 * K, 0,
         {true, false}},
        {"a body that cannot finish by its deadline gives way",
         {{"a", milliseconds(0), 400 * K, false, false, milliseconds(-1)}, {"b", milliseconds(0)}}, "c", "ok",
         400 * K, 0, {true, false}},
        {"whole bodies keep their room", {{"a", milliseconds(5000), 400 * K, true}, {"b", milliseconds(5000), 400 * K, true}},
         "c", "ok", 400 * K, 503, {false, false}},
        {"a body within its even split waits for whole ones to be answered",
         {{"a", milliseconds(5000), 500 * K, true}, {"b", milliseconds(5000), 500 * K, true}}, "c", "ok", 200 * K,
         BodyIntake::Wait, {false, false}},
        {"a body within its even split takes room from the sender that holds the most",
         {{"a", milliseconds(0), 500 * K}, {"b", milliseconds(0), 450 * K}}, "c", "ok", 200 * K, 0, {true, false}},
        {"a body past its even split takes none from bodies that go on",
         {{"a", milliseconds(0), 500 * K}, {"b", milliseconds(0), 450 * K}}, "c", "ok", 400 * K, 503,
         {false, false}},
        {"a sender holds no more than its share", {{"a", milliseconds(0)}}, "a", "ok", 400 * K, 503, {false}},
        {"other senders keep theirs", {{"a", milliseconds(0)}}, "b", "ok", 400 * K, 0, {false}},
        {"only its own lagging body helps a sender past its share",
         {{"a", milliseconds(3500)}, {"b", milliseconds(5000)}}, "a", "ok", 400 * K, 0, {true, false}},
        {"a body the screen refuses pushes none out", {{"a", milliseconds(4000)}, {"b", milliseconds(4000)}}, "c",
         "no", 400 * K, 400, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        BufferedBytes budget(size_t(1) << 20, 512 * K);
        // Read once per case and the base of each time passed on below, so seconds of quiet are
        // played through without waiting for them.
        const auto now = BodyIntake::Clock::now();
        std::vector<std::unique_ptr<BodyIntake>> held;
        std::vector<bool> gaveWay(c.held.size(), false);
        for (size_t i = 0; i < c.held.size(); ++i) {
            const Held& h = c.held[i];
            // The callback copies the index, which changes with the loop, but refers to the flags,
            // which therefore have their full size before the loop starts.
            held.push_back(std::make_unique<BodyIntake>(512 * K, budget, startsWithOk, h.sender,
                                                        [&gaveWay, i] { gaveWay[i] = true; }));
            held.back()->expect(512 * K, now + h.deadline);
            const auto at = now - h.quiet;
            ASSERT_EQ(held.back()->add("ok", at), 0);
            ASSERT_EQ(held.back()->add(std::string(h.bytes - 2, 'h'), at), 0);
            if (h.trickles) {
                // A body quiet for 4000 ms gets ten single bytes, the last at `now` itself. It has
                // not stopped, so it gives way for its pace and not for silence.
                for (auto t = at + milliseconds(400); t <= now; t += milliseconds(400)) {
                    ASSERT_EQ(held.back()->add("t", t), 0);
                }
            }
            if (h.whole)
                held.back()->whole();
        }
        BodyIntake last(512 * K, budget, startsWithOk, c.sender);
        last.expect(512 * K, now + milliseconds(30000));
        EXPECT_EQ(last.add(c.start + std::string(c.bytes, 'l'), now), c.status);
        // Compares the whole list, so a body pushed out without need fails the case just as one
        // that wrongly kept its room.
        EXPECT_EQ(gaveWay, c.gaveWay);
        for (size_t i = 0; i < held.size(); ++i)
            if (gaveWay[i]) {
                EXPECT_EQ(held[i]->body().size(), 0u) << "its storage went back";
                EXPECT_EQ(held[i]->add("more", now), 503) << "the rest of it is refused";
            }
    }
}

TEST(BodyIntake, ABodyThatWaitsTakesTheRestOnceWholeBodiesAreAnswered)
{
    constexpr size_t K = 1024;
    BufferedBytes budget(size_t(1) << 20, 512 * K);
    int freed = 0;
    budget.onFreed([&] { ++freed; });
    std::vector<std::unique_ptr<BodyIntake>> answered;
    for (const char* sender : {"a", "b"}) {
        answered.push_back(std::make_unique<BodyIntake>(512 * K, budget, nullptr, sender));
        // Each stays within its sender's 512 KiB, and together they leave 24 of the 1024.
        ASSERT_EQ(answered.back()->add(std::string(500 * K, 'w')), 0);
        // A whole body no longer gives way, so the next sender can only wait until one is
        // released.
        answered.back()->whole();
    }
    BodyIntake waiting(512 * K, budget, nullptr, "c");
    const std::string body(300 * K, 'c');
    ASSERT_EQ(waiting.add(body), BodyIntake::Wait);
    // An add that answers Wait may have kept the front of its piece. The caller goes on from this
    // offset, or bytes would be doubled.
    const size_t taken = waiting.taken();
    EXPECT_LT(taken, body.size());
    // This call must take nothing more, because the last add below starts from the same offset.
    EXPECT_EQ(waiting.add(std::string_view(body).substr(taken)), BodyIntake::Wait) << "nothing was given back yet";

    // Gives back 500 KiB, which is room enough for all 300 of the waiting body.
    answered.front()->release();
    EXPECT_GT(freed, 0) << "the waiting are told";
    ASSERT_EQ(waiting.add(std::string_view(body).substr(taken)), 0);
    // A byte skipped or taken twice where the two pieces meet would show here.
    EXPECT_TRUE(waiting.body() == body);
}
