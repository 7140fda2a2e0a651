/*
 * Answers the requests by which a test reads a running server's counters and steers its clocks,
 * faults and sessions. answer() takes the hook's name from the path, tries the GET reports first,
 * refuses what is then not a POST, and runs the one action that matches. Some actions leave a
 * value in the shared TestHooks, whose strings and call list are guarded by its mutex; others go
 * straight to the Server. The edge clock's offset is kept here, as an atomic that edgeNow() adds
 * to the steady clock.
 */
#include "TestHookRouter.h"

#include "Passwords.h"
#include "Server.h"
#include "SqlWork.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

namespace server {

TestHookRouter::TestHookRouter(Server& app) : app_(app)
{
}

std::chrono::steady_clock::time_point TestHookRouter::edgeNow() const
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(edgeClockAhead_.load());
}

http::Response TestHookRouter::answer(http::Request& req)
{
    using server::http::Response;
    TestHooks* hooks = app_.hooks();
    const auto text = [](std::string body) { return Response{200, "text/plain", std::move(body)}; };
    // Drops the seven characters of "/_test/", so "/_test/calls" gives "calls"; the path must be
    // at least that long, or substr throws.
    const std::string hook = req.path.substr(7);
    if (hook == "reading" && req.method == "GET") {
        // The most one request's reading held, and the most the
        // large requests took of their room at once, since the last call.
        return text("held " + std::to_string(hooks->mostRead.exchange(0)) + "\nat once " +
                    std::to_string(app_.takeMostBodyBytes()) + "\n");
    }
    if (hook == "calls" && req.method == "GET") {
        std::string out;
        // Listing leaves the calls in place, so a second GET shows them again until a reset clears
        // them.
        std::lock_guard lock(hooks->mutex);
        for (const auto& c : hooks->calls)
            out += c.interfaceName + "." + c.operation + " " + c.sessionId + (c.gaveWay ? " gave-way" : "") +
                   (c.fault ? " fault" : "") + "\n";
        return text(out);
    }
    if (hook == "work" && req.method == "GET") {
        const server::SqlWork work = server::sqlWork();
        return text("statements " + std::to_string(work.statements) + "\nsteps " +
                    std::to_string(work.steps) + "\nfull-scan-steps " + std::to_string(work.fullScanSteps) +
                    "\nkept-statement-bytes " + std::to_string(app_.keptStatementBytes()) + "\n");
    }
    if (hook == "logins" && req.method == "GET") {
        const server::PasswordWork work = server::passwordWork();
        server::CheckTurns& turns = app_.logins().turns();
        return text("checking " + std::to_string(turns.checking()) + "\nwaiting " +
                    std::to_string(turns.waiting()) + "\nderivations " + std::to_string(work.derivations) +
                    "\nrounds " + std::to_string(work.rounds) + "\n");
    }
    // A GET that matched no report ends here with 405, even for an unknown name; 404 is left for
    // POSTs.
    if (req.method != "POST")
        return Response{405, "text/plain", "Method Not Allowed\n"};
    if (hook == "expire") {
        app_.expireSession(std::string(req.body));
    } else if (hook == "forget") {
        app_.forgetSessions();
    } else if (hook == "edge-clock") {
        // Adds to the offset, so two posts of 500 move the clock on by 1000 ms; text that is no
        // number counts as 0.
        edgeClockAhead_ += std::atoll(std::string(req.body).c_str());
    } else if (hook == "delay") {
        hooks->delayMs = std::atoi(std::string(req.body).c_str());
    } else if (hook == "fail") {
        // The operations, then on a line of its own the fault's message, if given.
        const std::string body(req.body);
        const size_t line = body.find('\n');
        std::lock_guard lock(hooks->mutex);
        hooks->failOperation = body.substr(0, line);
        // Without a line break, line is npos and line + 1 wraps to 0, which would make the whole
        // body the message too.
        hooks->failMessage = line == std::string::npos ? std::string() : body.substr(line + 1);
    } else if (hook == "unanswered") {
        std::lock_guard lock(hooks->mutex);
        hooks->unanswered = std::string(req.body);
    } else if (hook == "login-clock") {
        // The login throttle's clock stands still from now on, and moves by this many milliseconds.
        hooks->logins.moveClock(std::chrono::milliseconds(std::atoll(std::string(req.body).c_str())));
        app_.logins().clockMoved();
    } else if (hook == "hold-logins") {
        hooks->logins.hold(req.body == "1");
    } else if (hook == "long") {
        std::lock_guard lock(hooks->mutex);
        hooks->longCalls = std::string(req.body);
    } else if (hook == "reset") {
        // Leaves the edge clock, the login clock, held logins and the reading counters as they
        // are.
        std::lock_guard lock(hooks->mutex);
        hooks->calls.clear();
        hooks->failOperation.clear();
        hooks->failMessage.clear();
        hooks->unanswered.clear();
        hooks->longCalls.clear();
        hooks->delayMs = 0;
    } else {
        return Response{404, "text/plain", "Not Found\n"};
    }
    return text("ok\n");
}

} // namespace server
