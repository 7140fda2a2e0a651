// Hostile clients against the real server on loopback, with its default
// settings, each beside a logged-in client that must go on being served:
//   memory        16 connections, each from an address of its own (so that
//                 no sender's share stops them before the budget does),
//                 each sending 64 MiB less one byte, then waiting (with a
//                 length, then chunked): the server's resident memory may
//                 grow by 300 MB at most;
//   announced     40 heads announcing 64 MiB with no body, the server
//                 limited to 2 GiB of address space: it must go on serving;
//   slow-readers  520 connections from 127.0.0.1 that send requests ahead
//                 and never read a reply: a client from 127.0.0.9 must get
//                 at least 90% of its calls answered;
//   held-budget   two connections each sending a sealed-looking body of
//                 64 MiB less one byte and holding it there, from one
//                 address, then from two: a client from 127.0.0.1 must get
//                 at least 90% of its sealed 1 MiB calls answered;
//   trickled-budget  two senders from two addresses each announcing a
//                 body of 64 MiB, sending half of it and a byte, then a
//                 byte every 0.4 s, anew when cut: a client from 127.0.0.1
//                 must get at least 90% of its 100 KiB and 1 MiB calls
//                 answered;
//   paused-upload two senders from two addresses sending whole bodies of
//                 64 MiB one after another: a client's sealed call of
//                 10 MiB, sent at 1 MiB/s with a pause of 1.5 s after each
//                 MiB (--pause S), must be answered, three times running.
// Prints what it measured; the exit status is 1 when a target is missed.
//   edge_stress [memory] [announced] [slow-readers] [held-budget]
//               [trickled-budget] [paused-upload] [--pause S]
#include "AddressedClient.h"
#include "Loopback.h"
#include "ServerClient.h"

#include "contracts.h"
#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"
#include "zrUsers_Intf.h"

#include "remoting/Channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t MiB = size_t(1) << 20;

double residentMiB(pid_t pid)
{
    return loopback::statusMiB(pid, "VmRSS:");
}

int connectFrom(const char* from, int port)
{
    return loopback::connectFrom(port, from);
}

using loopback::sendAll;

// A logged-in client calling the product service every 100 ms from its
// own address, counting the calls answered.
class Caller {
public:
    Caller(const ServerProcess& server, const char* from)
        : channel_([this, &server, from](std::span<const uint8_t> request) {
              return loopback::postFrom(server.port(), from, request, 5);
          })
    {
        message_.addEnvelope(ServerClient::envelope());
        zrLoginInfo5 login;
        login.setUsername("editor");
        login.setPassword(ServerProcess::EditorPassword);
        login.setApplicationID("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
        std::unique_ptr<zrLoginResult19> result;
        if (!CozrUserServices::Create(message_, channel_)->Login25(&login, result) || !result)
            throw std::runtime_error("the caller cannot log in");
        session_ = result->SessionId();
        message_.setClientId(session_);
        thread_ = std::thread([this] {
            auto products = CozrProductServices::Create(message_, channel_);
            while (!stop_) {
                ++asked_;
                try {
                    std::unique_ptr<zrProductManufacturer> m;
                    products->GetSessionManufacturer(session_, m);
                    if (m && m->Manufacturer() == "Northwind Audio")
                        ++answered_;
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    ~Caller() { finish(); }
    void finish()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int asked() const { return asked_; }
    int answered() const { return answered_; }

private:
    remoting::InProcessChannel channel_;
    remoting::BinaryMessage message_;
    std::string session_;
    std::atomic<bool> stop_{false};
    std::atomic<int> asked_{0}, answered_{0};
    std::thread thread_;
};

bool report(const char* what, bool met, const std::string& figures)
{
    std::cout << (met ? "met    " : "MISSED ") << what << ": " << figures << std::endl;
    return met;
}

const std::string EnvelopeStart = std::string("ZREV\x02\x03", 6) + "AES";

// Connections that each send a body of 64 MiB less one byte, as fast as
// the server takes it, and then wait.
bool bigBodies(bool chunked)
{
    ServerProcess server(SERVER_EXECUTABLE);
    Caller caller(server, "127.0.0.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double before = residentMiB(server.pid());
    double peak = before;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak, residentMiB(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    constexpr size_t Body = 64 * MiB - 1;
    std::atomic<int> whole{0};
    std::vector<int> fds;
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom(("127.0.0." + std::to_string(2 + i)).c_str(), server.port());
        fds.push_back(fd);
        senders.emplace_back([fd, chunked, &whole] {
            std::string head = "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Type: application/octet-stream\r\n";
            head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(Body + 1) + "\r\n\r\n";
            if (fd < 0 || !sendAll(fd, head))
                return;
            const std::string piece = EnvelopeStart + std::string(MiB - EnvelopeStart.size(), 'x');
            size_t sent = 0;
            while (sent < Body) {
                const size_t n = std::min(piece.size(), Body - sent);
                std::string out;
                if (chunked) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", n);
                    out = size + piece.substr(0, n) + "\r\n";
                } else {
                    out = piece.substr(0, n);
                }
                if (!sendAll(fd, out))
                    return;
                sent += n;
            }
            ++whole;
        });
    }
    for (auto& t : senders)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // held while they wait
    sampling = false;
    sampler.join();
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    caller.finish();
    const double grown = (peak - before) * 1.048576; // MB
    return report(chunked ? "16 chunked bodies of 64 MiB less a byte" : "16 bodies of 64 MiB less a byte",
                  grown <= 300 && caller.answered() == caller.asked(),
                  "resident memory +" + std::to_string(int(grown)) + " MB (at most 300), " +
                      std::to_string(whole.load()) + " of 16 sent whole, the caller answered " +
                      std::to_string(caller.answered()) + " of " + std::to_string(caller.asked()));
}

bool announced()
{
    rlimit own{};
    getrlimit(RLIMIT_AS, &own);
    rlimit limited = own;
    limited.rlim_cur = std::min<rlim_t>(rlim_t(2) << 30, own.rlim_max);
    // The server inherits the limit; this process takes it back at once.
    setrlimit(RLIMIT_AS, &limited);
    std::unique_ptr<ServerProcess> started;
    try {
        started = std::make_unique<ServerProcess>(SERVER_EXECUTABLE);
    } catch (...) {
        setrlimit(RLIMIT_AS, &own);
        throw;
    }
    setrlimit(RLIMIT_AS, &own);
    ServerProcess& server = *started;
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectFrom("127.0.0.2", server.port());
        if (fd >= 0)
            sendAll(fd, "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Length: 67108864\r\n\r\n" + EnvelopeStart);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const bool running = kill(server.pid(), 0) == 0;
    int asked = 0, answered = 0;
    if (running) {
        Caller caller(server, "127.0.0.1");
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        caller.finish();
        asked = caller.asked();
        answered = caller.answered();
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return report("40 heads announcing 64 MiB, 2 GiB of address space", running && asked > 0 && answered == asked,
                  std::string(running ? "running" : "GONE") + ", the caller answered " + std::to_string(answered) +
                      " of " + std::to_string(asked));
}

bool slowReaders()
{
    ServerProcess server(SERVER_EXECUTABLE);
    std::string ahead;
    for (int i = 0; i < 200; ++i)
        ahead += "GET /updates/none HTTP/1.1\r\nHost: stress\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 520; ++i) {
        const int fd = connectFrom("127.0.0.1", server.port());
        if (fd < 0)
            continue;
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int nonblocking = 1;
        ioctl(fd, FIONBIO, &nonblocking);
        fds.push_back(fd);
    }
    // They go on sending requests and never read a reply.
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        while (!stop) {
            for (const int fd : fds)
                [[maybe_unused]] const ssize_t n = ::send(fd, ahead.data(), ahead.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    Caller caller(server, "127.0.0.9");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    caller.finish();
    stop = true;
    pusher.join();
    for (const int fd : fds)
        ::close(fd);
    const double share = caller.asked() ? double(caller.answered()) / caller.asked() : 0;
    return report("520 slow readers from 127.0.0.1, a caller from 127.0.0.9", share >= 0.9,
                  "the caller answered " + std::to_string(caller.answered()) + " of " +
                      std::to_string(caller.asked()) + " (at least 90%)");
}

// Holds a body that looks like an envelope at its start: all of it but
// its last byte is sent, then nothing. False when the server refused it
// before it was sent.
bool holdBody(int fd, size_t length)
{
    const std::string head = "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    if (fd < 0 || !sendAll(fd, head + EnvelopeStart))
        return false;
    const std::string piece(MiB, 'x');
    for (size_t sent = EnvelopeStart.size(); sent < length - 1;) {
        const size_t n = std::min(piece.size(), length - 1 - sent);
        if (!sendAll(fd, std::string_view(piece).substr(0, n)))
            return false;
        sent += n;
    }
    return true;
}

bool heldBudget(bool twoAddresses)
{
    ServerProcess server(SERVER_EXECUTABLE);
    std::vector<int> fds;
    std::atomic<int> held{0};
    std::vector<std::thread> holders;
    for (const char* from : {"127.0.0.2", twoAddresses ? "127.0.0.3" : "127.0.0.2"}) {
        const int fd = connectFrom(from, server.port());
        fds.push_back(fd);
        timeval limit{10, 0}; // a refused body stops being read
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        holders.emplace_back([fd, &held] { held += holdBody(fd, 64 * MiB); });
    }
    for (auto& t : holders)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000)); // held, as an attacker holds them

    // The client's calls: a file name of 1 MiB of random bytes, which no
    // compression shrinks.
    remoting::InProcessChannel channel(
        [&](std::span<const uint8_t> request) { return loopback::postFrom(server.port(), "127.0.0.1", request, 10); });
    remoting::BinaryMessage message;
    message.addEnvelope(ServerClient::envelope());
    zrLoginInfo5 login;
    login.setUsername("editor");
    login.setPassword(ServerProcess::EditorPassword);
    login.setApplicationID("{6A4C2E11-3B7D-4F0A-9C5E-2D8B1F6E7A90}");
    std::unique_ptr<zrLoginResult19> session;
    if (!CozrUserServices::Create(message, channel)->Login25(&login, session) || !session)
        throw std::runtime_error("the client cannot log in");
    message.setClientId(session->SessionId());
    auto documents = CozrDocumentServices::Create(message, channel);
    std::mt19937 random(1);
    std::string name(MiB, '\0');
    constexpr int Calls = 25;
    int answered = 0;
    for (int i = 0; i < Calls; ++i) {
        for (char& c : name)
            c = char(1 + random() % 255);
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            documents->GetDocument(session->SessionId(), dtProductImage, name, document);
            ++answered;
        } catch (const std::exception&) {
        }
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return report(twoAddresses ? "two held bodies of 64 MiB from two addresses, 1 MiB calls"
                               : "two held bodies of 64 MiB from one address, 1 MiB calls",
                  answered * 10 >= Calls * 9,
                  std::to_string(held.load()) + " of 2 bodies held, the client answered " + std::to_string(answered) +
                      " of " + std::to_string(Calls) + " (at least 90%)");
}

// A client logged in from 127.0.0.1 whose calls name a document by a
// random name of the size asked: bytes no compression shrinks.
class DocumentCaller {
public:
    explicit DocumentCaller(const ServerProcess& server, int seconds = 10)
        : client_(server.port(), "127.0.0.1", seconds)
    {
        session_ = client_.login("editor", ServerProcess::EditorPassword);
        if (session_.empty())
            throw std::runtime_error("the client cannot log in");
        documents_ = CozrDocumentServices::Create(client_.message(), client_.channel());
    }

    bool call(size_t bytes)
    {
        std::string name(bytes, '\0');
        for (char& c : name)
            c = char(1 + random_() % 255);
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            documents_->GetDocument(session_, dtProductImage, name, document);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    const std::string& session() const { return session_; }

private:
    loopback::AddressedClient client_;
    std::string session_;
    std::unique_ptr<IzrDocumentServices> documents_;
    std::mt19937 random_{5};
};

// Whether the server has answered or closed the connection.
bool answeredOrClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

bool trickledBudget()
{
    ServerProcess server(SERVER_EXECUTABLE);
    std::atomic<bool> stop{false};
    std::atomic<int> cut{0};
    std::vector<std::thread> tricklers;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        tricklers.emplace_back([&, from] {
            constexpr size_t Announced = 64 * MiB, Sent = 32 * MiB + 1;
            const std::string piece = std::string(MiB, 'x');
            while (!stop) {
                const int fd = connectFrom(from, server.port());
                if (fd < 0)
                    return;
                bool going = sendAll(fd, "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Length: " +
                                             std::to_string(Announced) + "\r\n\r\n" + EnvelopeStart);
                for (size_t sent = EnvelopeStart.size(); going && sent < Sent;) {
                    const size_t n = std::min(piece.size(), Sent - sent);
                    going = sendAll(fd, std::string_view(piece).substr(0, n));
                    sent += n;
                }
                while (going && !stop && !answeredOrClosed(fd)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    going = sendAll(fd, "x");
                }
                if (!stop)
                    ++cut;
                ::close(fd);
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // both hold their half
    DocumentCaller caller(server);
    constexpr int Calls = 32;
    int answered = 0;
    for (int i = 0; i < Calls; ++i) {
        answered += caller.call(i % 2 ? MiB : 100 * 1024);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    for (auto& t : tricklers)
        t.join();
    return report("two bodies of 64 MiB trickled from half-way, 100 KiB and 1 MiB calls", answered * 10 >= Calls * 9,
                  "the client answered " + std::to_string(answered) + " of " + std::to_string(Calls) +
                      " (at least 90%); the tricklers were cut " + std::to_string(cut.load()) + " times");
}

// Sends `request` from 127.0.0.1 at 1 MiB/s, in pieces of 64 KiB, pausing
// after each MiB; answers the reply's body, or nothing.
std::vector<uint8_t> pausedPost(int port, std::span<const uint8_t> request, std::chrono::milliseconds pause)
{
    const int fd = connectFrom("127.0.0.1", port);
    if (fd < 0)
        return {};
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    bool going = sendAll(fd, "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Type: application/octet-stream\r\n"
                             "Connection: close\r\nContent-Length: " + std::to_string(request.size()) + "\r\n\r\n");
    constexpr size_t Piece = 64 * 1024;
    for (size_t at = 0; going && at < request.size(); at += Piece) {
        if (at > 0 && at % MiB == 0)
            std::this_thread::sleep_for(pause);
        going = sendAll(fd, {reinterpret_cast<const char*>(request.data()) + at, std::min(Piece, request.size() - at)});
        std::this_thread::sleep_for(std::chrono::microseconds(1000000 * Piece / MiB));
    }
    char buffer[65536];
    for (ssize_t n; going && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, size_t(n));
    ::close(fd);
    const size_t end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 200", 0) != 0 || end == std::string::npos)
        return {};
    return {received.begin() + long(end + 4), received.end()};
}

bool pausedUpload(std::chrono::milliseconds pause)
{
    ServerProcess server(SERVER_EXECUTABLE);
    std::atomic<bool> stop{false};
    std::atomic<int> bodies{0};
    std::vector<std::thread> senders;
    for (const char* from : {"127.0.0.2", "127.0.0.3"})
        senders.emplace_back([&, from] {
            const std::string body = EnvelopeStart + std::string(64 * MiB - EnvelopeStart.size(), 'x');
            while (!stop) {
                const int fd = connectFrom(from, server.port());
                if (fd < 0)
                    return;
                timeval limit{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                if (sendAll(fd, "POST /BIN HTTP/1.1\r\nHost: stress\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n") &&
                    sendAll(fd, body))
                    ++bodies;
                char buffer[4096];
                while (recv(fd, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(fd);
            }
        });
    DocumentCaller caller(server);
    constexpr int Uploads = 3;
    int completed = 0;
    std::string seconds;
    for (int i = 0; i < Uploads; ++i) {
        const auto start = Clock::now();
        remoting::BinaryMessage message;
        message.addEnvelope(ServerClient::envelope());
        message.setClientId(caller.session());
        remoting::InProcessChannel channel(
            [&](std::span<const uint8_t> request) { return pausedPost(server.port(), request, pause); });
        std::string name(10 * MiB, '\0');
        std::mt19937 random(11 + i);
        for (char& c : name)
            c = char(1 + random() % 255);
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            CozrDocumentServices::Create(message, channel)->GetDocument(caller.session(), dtProductImage, name, document);
            ++completed;
        } catch (const std::exception&) {
        }
        char took[32];
        std::snprintf(took, sizeof took, "%s%.1f", i ? ", " : "", std::chrono::duration<double>(Clock::now() - start).count());
        seconds += took;
    }
    stop = true;
    for (auto& t : senders)
        t.join();
    return report("a 10 MiB upload with pauses beside two senders of whole 64 MiB bodies", completed == Uploads,
                  std::to_string(completed) + " of " + std::to_string(Uploads) + " uploads answered (" + seconds +
                      " s each), pauses of " + std::to_string(pause.count()) + " ms; " +
                      std::to_string(bodies.load()) + " bodies of 64 MiB sent whole meanwhile");
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    std::set<std::string> wanted;
    std::chrono::milliseconds pause{1500};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--pause") && i + 1 < argc)
            pause = std::chrono::milliseconds(int(std::atof(argv[++i]) * 1000));
        else
            wanted.insert(argv[i]);
    }
    const auto run = [&](const char* name) { return wanted.empty() || wanted.count(name); };
    bool met = true;
    try {
        if (run("memory")) {
            met = bigBodies(false) && met;
            met = bigBodies(true) && met;
        }
        if (run("announced"))
            met = announced() && met;
        if (run("slow-readers"))
            met = slowReaders() && met;
        if (run("held-budget")) {
            met = heldBudget(false) && met;
            met = heldBudget(true) && met;
        }
        if (run("trickled-budget"))
            met = trickledBudget() && met;
        if (run("paused-upload"))
            met = pausedUpload(pause) && met;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
