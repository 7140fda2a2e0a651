// A call during which an allocation fails, at whichever allocation it is:
// the call is refused, and the server serves the next one as before.
// Nothing it shares between calls (the replay guard's batch, the pool of
// connections, the open transaction) is left half changed.
#include "FailingAllocations.h"

#include "core/BodyIntake.h"
#include "core/LoginThrottle.h"
#include "core/Server.h"
#include "library/AllServices.h"

#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Channel.h"
#include "remoting/Envelope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr const char* EnvelopePassword = "allocation-failure-test";
constexpr const char* EditorPassword = "editor-secret";

// The editor's side of calls to a server in this process. A request may be
// answered with one allocation of the server's failing.
struct Caller {
    explicit Caller(server::Server& app)
        : app(app), channel([this](std::span<const uint8_t> request) { return answer(request); })
    {
        message.addEnvelope(std::make_shared<remoting::AesEnvelope>(EnvelopePassword));
    }

    std::vector<uint8_t> answer(std::span<const uint8_t> request)
    {
        if (!failAt)
            return app.handle(request, server::MessageFormat::Binary).data;
        server::Reply reply;
        {
            failing_allocations::FailOne fail(*std::exchange(failAt, std::nullopt));
            try {
                reply = app.handle(request, server::MessageFormat::Binary);
            } catch (const std::bad_alloc&) {
                // The HTTP edge answers this with an empty 503.
            }
            struck = fail.struck();
        }
        if (reply.data.empty())
            throw remoting::RemoteError("The server answered nothing");
        return reply.data;
    }

    std::string login()
    {
        zrLoginInfo5 request;
        request.setUsername("editor");
        request.setPassword(EditorPassword);
        request.setApplicationID("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
        std::unique_ptr<zrLoginResult19> result;
        if (!CozrUserServices::Create(message, channel)->Login25(&request, result) || !result)
            return {};
        return result->SessionId();
    }

    int addProduct(const std::string& session, const std::string& partNumber)
    {
        zrProduct13 p;
        p.setProductID(-1);
        p.setManufacturerID(2);
        p.setCategoryID(3);
        p.setPartNumber(partNumber);
        p.setDescription("Marine speakers");
        int32_t id = -1;
        CozrProductServices::Create(message, channel)->AddProduct8(session, &p, nullptr, nullptr, id);
        return id;
    }

    server::Server& app;
    remoting::InProcessChannel channel;
    remoting::BinaryMessage message;
    std::optional<size_t> failAt; // for the next request: the allocation that fails
    bool struck = false;           // whether it failed
};

// Whether the server stores a product, asked on a thread of its own: a
// server left wedged would hold the asker for ever. A minute is some
// thousand times what the call takes.
bool storesAnother(server::Server& app, const std::string& session, const std::string& partNumber)
{
    auto answer = std::make_shared<std::promise<bool>>();
    auto stored = answer->get_future();
    std::thread asker([&app, answer, session, partNumber] {
        try {
            Caller caller(app);
            answer->set_value(caller.addProduct(session, partNumber) > 0);
        } catch (...) {
            answer->set_value(false);
        }
    });
    if (stored.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        asker.detach();
        return false;
    }
    asker.join();
    return stored.get();
}

} // namespace

TEST(AllocationFailureTest, EveryAllocationOfACallFailingInTurnLeavesTheServerServing)
{
    char pattern[] = "/tmp/allocation-failure-test-XXXXXX";
    const std::filesystem::path folder = mkdtemp(pattern);
    server::ServerConfig config;
    config.envelopePassword = EnvelopePassword;
    config.databasePath = (folder / "catalogue.db").string();
    config.demoPasswords["editor"] = EditorPassword;
    auto app = std::make_unique<server::Server>(config);
    server::registerServices(*app);
    app->open();
    Caller caller(*app);
    const std::string session = caller.login();
    ASSERT_FALSE(session.empty());

    for (size_t skip = 0;; ++skip) {
        caller.failAt = skip;
        try {
            caller.addProduct(session, "FAILING-" + std::to_string(skip));
        } catch (const std::exception&) {
        }
        const bool struck = caller.struck;
        if (!storesAnother(*app, session, "AFTER-" + std::to_string(skip))) {
            // A call may still be held inside it.
            app.release();
            FAIL() << "after allocation " << skip << " of a call failed, the next call was not served";
        }
        if (!struck)
            break;
    }
    app.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A login during which an allocation fails, at whichever allocation of the
// caller's it is: the name is not held back for it. Were the attempt left
// counted as being checked, the name would be let through once its
// failures passed the free ones no more, however long it waited.
TEST(AllocationFailureTest, ALoginWhoseAllocationFailsLeavesNoAttemptCounted)
{
    using server::LoginThrottle;
    auto now = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
    LoginThrottle throttle(server::CheckTurns::Limits{}, [&now] { return now; });
    const std::string address = "10.0.0.1";
    const auto wrong = [] { return false; };
    for (size_t skip = 0;; ++skip) {
        // Each time a name of its own, whose records the failing call makes.
        const std::string name = "user" + std::to_string(skip);
        bool struck = false;
        {
            failing_allocations::FailOne fail(skip);
            try {
                throttle.check(name, address, wrong);
            } catch (const std::exception&) {
            }
            struck = fail.struck();
        }
        for (int i = 0; i < LoginThrottle::FreeFailures; ++i) {
            now += LoginThrottle::LongestDelay;
            throttle.check(name, address, wrong);
        }
        now += LoginThrottle::LongestDelay;
        ASSERT_EQ(throttle.check(name, address, [] { return true; }), LoginThrottle::Outcome::LoggedIn)
            << "after allocation " << skip << " of a login failed";
        if (!struck)
            break;
    }
}

// A body whose piece cannot be taken for want of memory, at whichever
// allocation: the budget holds nothing of it once it is gone, and a body
// as large as the budget still fits.
TEST(AllocationFailureTest, ABodyWhoseAllocationFailsLeavesNothingOfTheBudgetTaken)
{
    using server::http::BodyIntake;
    constexpr size_t Budget = size_t(1) << 20;
    server::http::BufferedBytes budget(Budget);
    const std::string piece(200000, 'x'); // counted against the budget
    for (size_t skip = 0;; ++skip) {
        bool struck = false;
        {
            BodyIntake body(Budget, budget, nullptr, "10.0.0." + std::to_string(skip % 200));
            failing_allocations::FailOne fail(skip);
            try {
                body.add(piece);
            } catch (const std::bad_alloc&) {
            }
            struck = fail.struck();
        }
        ASSERT_EQ(budget.held(), 0u) << "after allocation " << skip << " of a body failed";
        if (!struck)
            break;
    }
    BodyIntake whole(Budget, budget, nullptr, "10.0.0.1");
    EXPECT_EQ(whole.add(std::string(Budget, 'x')), 0);
}
