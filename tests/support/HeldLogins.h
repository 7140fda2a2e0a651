#pragma once

// What the test server's login hooks tell and do: the password work done
// so far, the logins at the check and in its line, the throttle's clock,
// and logins held at the check until let go.

#include "AddressedClient.h"
#include "ServerProcess.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace logins {

struct State {
    int checking = 0, waiting = 0;
    uint64_t derivations = 0, rounds = 0; // key derivations since the server started, and their rounds
};

inline std::string hook(int port, const std::string& path, const std::string& body = {})
{
    httplib::Client http("127.0.0.1", port);
    auto res = body.empty() ? http.Get(path) : http.Post(path, body, "text/plain");
    if (!res || res->status != 200)
        throw std::runtime_error("the test hook " + path + " did not answer");
    return res->body;
}

inline State state(int port)
{
    State s;
    std::istringstream lines(hook(port, "/_test/logins"));
    for (std::string key; lines >> key;) {
        if (key == "checking")
            lines >> s.checking;
        else if (key == "waiting")
            lines >> s.waiting;
        else if (key == "derivations")
            lines >> s.derivations;
        else if (key == "rounds")
            lines >> s.rounds;
    }
    return s;
}

// The throttle's clock stands still from now on and moves only by this.
inline void moveClock(int port, std::chrono::milliseconds by)
{
    hook(port, "/_test/login-clock", std::to_string(by.count()));
}

// Password checks wait until released; logins from fresh addresses fill
// the checkers and the line until the server turns one away. The server
// must wait long for a turn (login-wait-seconds), or those in the line
// give up before the test is done.
class HeldLogins {
public:
    explicit HeldLogins(const ServerProcess& server) : port_(server.port())
    {
        hook(port_, "/_test/hold-logins", "1");
        for (int i = 0; i < 250; ++i) {
            const State before = state(port_);
            auto done = std::make_shared<std::atomic<bool>>(false);
            threads_.emplace_back([this, i, done] {
                loopback::AddressedClient client(port_, "127.0.250." + std::to_string(i + 1));
                try {
                    client.login("held" + std::to_string(i), "wrong");
                } catch (const std::exception&) {
                }
                *done = true;
            });
            for (;;) {
                const State now = state(port_);
                if (*done || now.checking + now.waiting > before.checking + before.waiting)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (*done)
                return; // no room left
            ++held_;
        }
        release();
        throw std::runtime_error("the server took every held login");
    }
    ~HeldLogins() { release(); }
    HeldLogins(const HeldLogins&) = delete;
    HeldLogins& operator=(const HeldLogins&) = delete;

    int held() const { return held_; }
    void release()
    {
        if (threads_.empty())
            return;
        hook(port_, "/_test/hold-logins", "0");
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

private:
    int port_;
    int held_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace logins
