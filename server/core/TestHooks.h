#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// Hooks for tests, switched on only by the server's command line.
struct TestHooks {
    struct Call {
        std::string interfaceName;
        std::string operation;
        std::string sessionId;
        bool fault = false;
        bool gaveWay = false; // ran below the server's priority
    };
    std::atomic<int> delayMs{0};
    // The most memory reading one request held (what its limits count)
    // since /_test/reading was last asked.
    std::atomic<size_t> mostRead{0};
    std::mutex mutex;
    std::string failOperation; // "Interface.Operation" or "Operation", several apart by commas
    std::string failMessage;   // the message of the failures injected; empty: "Failure injected for ..."
    std::string unanswered;    // operations answered as unknown to the server, listed as failOperation
    std::string longCalls;     // when set, the only operations whose calls give way as long ones, listed as failOperation
    std::vector<Call> calls;
    // The login throttle's clock, which stands still once a test has moved
    // it, and password checks held until let go.
    struct Logins {
        using Clock = std::chrono::steady_clock;
        std::mutex mutex;
        std::condition_variable released;
        std::optional<Clock::time_point> clock;
        bool held = false;
        Clock::time_point now();
        void moveClock(std::chrono::milliseconds by);
        void hold(bool on);
        void waitWhileHeld();
    } logins;

    // Whether a hook's list ("Interface.Operation" or "Operation", apart by
    // commas) names the operation.
    static bool listed(std::string_view list, std::string_view name, std::string_view operation);
};

} // namespace server
