// The replay guard against someone holding the envelope password, on the
// real server on loopback:
//   flood    for 60 s, sealed requests stamped 290 s ahead, as fast as they
//            go, from 4 addresses (127.0.0.2 to .5) on 2 connections each,
//            while a logged-in client from 127.0.0.1 calls the product
//            service every 100 ms and logs in afresh every 5 s: every one
//            of its calls must be answered;
//   restart  a request captured on the way is sent again after the server
//            was stopped and started again, cleanly and as after a crash:
//            it must be refused as opened before.
// Prints what it measured; the exit status is 1 when a target is missed.
//   replay_flood [flood] [restart] [--seconds=N] [--flooders=N]
//                [--remembered=N]  (the server's max-remembered-envelopes)
// CATALOGUE_SERVER names another server executable to try.
#include "Loopback.h"
#include "ServerClient.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Errors.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int seconds = 60;
    int flooders = 4;
    std::string remembered; // empty: the server's default
};

std::string serverExecutable()
{
    const char* other = std::getenv("CATALOGUE_SERVER");
    return other && *other ? other : SERVER_EXECUTABLE;
}

// The fault a reply carries ("" when it carries none or cannot be read).
std::string faultOf(std::span<const uint8_t> body)
{
    try {
        remoting::BinaryMessage reply;
        reply.addEnvelope(ServerClient::envelope());
        reply.load(body);
        reply.raiseFault();
    } catch (const remoting::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// One request and its reply on a kept-open connection; false once the
// connection is of no further use.
bool exchange(int fd, const std::vector<uint8_t>& body, int& status, std::string& reply)
{
    // Head and body in one send: apart, the second waits for the
    // acknowledgement of the first.
    std::string request = "POST /BIN HTTP/1.1\r\nHost: flood\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n";
    request.append(reinterpret_cast<const char*>(body.data()), body.size());
    if (!loopback::sendAll(fd, request))
        return false;
    std::string received;
    char buffer[16384];
    size_t end = std::string::npos;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, size_t(n));
    }
    const size_t at = received.find("Content-Length: ");
    if (at == std::string::npos || at > end || received.size() < 12)
        return false;
    status = std::atoi(received.c_str() + 9);
    const size_t length = std::stoul(received.substr(at + 16));
    while (received.size() - end - 4 < length) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        received.append(buffer, size_t(n));
    }
    reply.assign(received, end + 4, length);
    return true;
}

// What the flood's connections saw.
struct Tally {
    std::atomic<long> sent{0};
    std::atomic<long> reconnects{0};
    std::mutex mutex;
    std::map<std::string, long> sampled; // every 64th reply's fault
};

void floodFrom(int port, const std::string& from, const std::vector<uint8_t>& plain, remoting::Envelope& ahead,
               const std::atomic<bool>& stop, Tally& tally)
{
    int fd = -1;
    std::string reply;
    for (long n = 0; !stop; ++n) {
        if (fd < 0) {
            fd = loopback::connectFrom(port, from.c_str());
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            ++tally.reconnects;
        }
        int status = 0;
        if (!exchange(fd, ahead.seal(plain), status, reply)) {
            ::close(fd);
            fd = -1;
            continue;
        }
        ++tally.sent;
        if (n % 64 == 0) {
            const std::string fault = status == 200 ? "answered" : faultOf({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
            std::lock_guard lock(tally.mutex);
            ++tally.sampled[fault];
        }
    }
    if (fd >= 0)
        ::close(fd);
}

// The plain bytes of a call with a session that does not exist: cheap for
// the server, and opened (so remembered) before it is refused.
std::vector<uint8_t> plainRequest()
{
    std::vector<uint8_t> captured;
    remoting::InProcessChannel keep([&](std::span<const uint8_t> request) {
        captured.assign(request.begin(), request.end());
        return std::vector<uint8_t>();
    });
    remoting::BinaryMessage message;
    std::unique_ptr<zrProductManufacturer> m;
    try {
        CozrProductServices::Create(message, keep)->GetSessionManufacturer("{00000000-0000-0000-0000-000000000000}", m);
    } catch (const std::exception&) {
    }
    return captured;
}

bool flood(const Options& options)
{
    std::map<std::string, std::string> settings;
    if (!options.remembered.empty())
        settings["max-remembered-envelopes"] = options.remembered;
    ServerProcess server(serverExecutable(), settings);
    ServerClient honest(server);
    const std::string session = honest.login("editor", ServerProcess::EditorPassword);
    if (session.empty())
        throw std::runtime_error("the honest client cannot log in");

    auto ahead = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
    ahead->setClock([] { return remoting::systemEnvelopeTime() + 290000; });
    const std::vector<uint8_t> plain = plainRequest();
    std::atomic<bool> stop{false};
    Tally tally;
    std::vector<std::thread> flooders;
    for (int a = 0; a < options.flooders; ++a)
        for (int c = 0; c < 2; ++c)
            flooders.emplace_back(floodFrom, server.port(), "127.0.0." + std::to_string(2 + a), std::cref(plain),
                                  std::ref(*ahead), std::cref(stop), std::ref(tally));

    int asked = 0, answered = 0, logins = 0, loggedIn = 0;
    std::string firstRefusal;
    const auto start = Clock::now();
    auto nextLogin = start;
    auto products = CozrProductServices::Create(honest.message, honest.channel);
    while (Clock::now() - start < std::chrono::seconds(options.seconds)) {
        ++asked;
        try {
            std::unique_ptr<zrProductManufacturer> m;
            products->GetSessionManufacturer(session, m);
            if (m && m->Manufacturer() == "Northwind Audio")
                ++answered;
        } catch (const std::exception& e) {
            if (firstRefusal.empty())
                firstRefusal = e.what();
        }
        if (Clock::now() >= nextLogin) {
            nextLogin += std::chrono::seconds(5);
            ++logins;
            ServerClient fresh(server);
            try {
                if (!fresh.login("editor", ServerProcess::EditorPassword).empty())
                    ++loggedIn;
            } catch (const std::exception& e) {
                if (firstRefusal.empty())
                    firstRefusal = e.what();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (auto& t : flooders)
        t.join();

    std::cout << "flood: " << options.seconds << " s from " << options.flooders
              << " addresses, stamped 290 s ahead, max-remembered-envelopes "
              << (options.remembered.empty() ? "default" : options.remembered) << "\n"
              << "  flood requests answered: " << tally.sent.load() << " (" << long(double(tally.sent) / elapsed)
              << " a second), connections made: " << tally.reconnects.load() << "\n";
    for (const auto& [fault, count] : tally.sampled)
        std::cout << "  of every 64th flood reply: " << count << " x " << (fault.empty() ? "<no fault>" : fault) << "\n";
    std::cout << "  honest calls answered: " << answered << " of " << asked << "; logins: " << loggedIn << " of "
              << logins << "\n"
              << "  server memory: peak " << loopback::statusMiB(server.pid(), "VmHWM:") << " MiB, now "
              << loopback::statusMiB(server.pid(), "VmRSS:") << " MiB\n";
    if (!firstRefusal.empty())
        std::cout << "  first refusal of the honest client: " << firstRefusal << "\n";
    const bool met = answered == asked && loggedIn == logins;
    std::cout << (met ? "met" : "MISSED") << ": every honest call and login served during the flood" << std::endl;
    return met;
}

bool restart()
{
    ServerProcess server(serverExecutable());
    std::string session;
    {
        ServerClient client(server);
        session = client.login("editor", ServerProcess::EditorPassword);
    }
    if (session.empty())
        throw std::runtime_error("the client cannot log in");
    bool met = true;
    for (const int signal : {SIGTERM, SIGKILL}) {
        ServerClient client(server);
        std::vector<uint8_t> captured;
        remoting::InProcessChannel onTheWay([&](std::span<const uint8_t> request) {
            captured.assign(request.begin(), request.end());
            httplib::Client http("127.0.0.1", server.port());
            auto res = http.Post("/BIN", std::string(captured.begin(), captured.end()), "application/octet-stream");
            return res ? std::vector<uint8_t>(res->body.begin(), res->body.end()) : std::vector<uint8_t>();
        });
        std::unique_ptr<zrProductManufacturer> m;
        CozrProductServices::Create(client.message, onTheWay)->GetSessionManufacturer(session, m);
        if (!m)
            throw std::runtime_error("the captured call was not answered");
        server.restart(signal);
        httplib::Client http("127.0.0.1", server.port());
        auto res = http.Post("/BIN", std::string(captured.begin(), captured.end()), "application/octet-stream");
        const std::string fault =
            !res ? "no reply"
                 : res->status == 200 ? "answered"
                                      : faultOf({reinterpret_cast<const uint8_t*>(res->body.data()), res->body.size()});
        const bool refused = fault.find("Envelope was opened before") != std::string::npos;
        std::cout << "restart by " << (signal == SIGTERM ? "SIGTERM" : "SIGKILL") << ": the captured request got: "
                  << fault << "\n"
                  << (refused ? "met" : "MISSED") << ": refused after the restart" << std::endl;
        met = refused && met;
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    Options options;
    std::set<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0)
            options.seconds = std::stoi(arg.substr(10));
        else if (arg.rfind("--flooders=", 0) == 0)
            options.flooders = std::stoi(arg.substr(11));
        else if (arg.rfind("--remembered=", 0) == 0)
            options.remembered = arg.substr(13);
        else
            wanted.insert(arg);
    }
    const auto run = [&](const char* name) { return wanted.empty() || wanted.count(name); };
    bool met = true;
    try {
        if (run("flood"))
            met = flood(options) && met;
        if (run("restart"))
            met = restart() && met;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
