// The replay guard against someone holding the envelope password, on the
// real server on loopback:
//   flood      for 60 s, sealed requests stamped 290 s ahead, as fast as
//              they go, from 4 addresses (127.0.0.2 to .5) on 2 connections
//              each, while a logged-in client from 127.0.0.1 calls the
//              product service every 100 ms and logs in afresh every 5 s:
//              every one of its calls must be answered;
//   spread     1,050,000 sealed requests stamped 290 s ahead come from
//              2,100 addresses (127.1.0.1 on), 500 each; three quarters
//              in, a client makes 600 calls, so that each flooder holds
//              fewer than it, then calls every 100 ms; after the flood all
//              600 of its captured calls are sent again from another
//              address: every one must be refused as opened before, and a
//              flooder's address must be served again;
//   restart    a request captured on the way is sent again after the server
//              was stopped and started again, cleanly, as after a crash,
//              and with its envelopes file removed while it was stopped: it
//              must be refused;
//   unwritable the envelopes file cannot be written (no room to grow, then
//              read-only at the start): no call may run, and a call refused
//              so must stay refused after a restart.
// Prints what it measured; the exit status is 1 when a target is missed.
//   replay_flood [flood] [spread] [restart] [unwritable] [--seconds=N]
//                [--flooders=N] [--remembered=N]  (max-remembered-envelopes)
//                [--senders=N] [--each=N]  (of the spread flood)
// CATALOGUE_SERVER names another server executable to try.
#include "AddressedClient.h"
#include "Loopback.h"
#include "ServerClient.h"
#include "ServerExecutable.h"
#include "StorageFaults.h"

#include "contracts.h"
#include "zrProducts_Intf.h"

#include "remoting/Channel.h"
#include "remoting/Errors.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    int senders = 2100;
    int each = 500;
};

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

// One sealed request on `fd`, connected from `from` first when it is
// closed; counted in `tally`, and the `n`th reply's fault sampled when `n`
// is a multiple of 64. False when nothing was sent.
bool sendOne(int port, const std::string& from, int& fd, long n, const std::vector<uint8_t>& plain,
             remoting::Envelope& ahead, std::string& reply, Tally& tally)
{
    if (fd < 0) {
        fd = loopback::connectFrom(port, from.c_str());
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        }
        ++tally.reconnects;
    }
    int status = 0;
    if (!exchange(fd, ahead.seal(plain), status, reply)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    ++tally.sent;
    if (n % 64 == 0) {
        const std::string fault =
            status == 200 ? "answered" : faultOf({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
        std::lock_guard lock(tally.mutex);
        ++tally.sampled[fault];
    }
    return true;
}

void floodFrom(int port, const std::string& from, const std::vector<uint8_t>& plain, remoting::Envelope& ahead,
               const std::atomic<bool>& stop, Tally& tally)
{
    int fd = -1;
    std::string reply;
    for (long n = 0; !stop; ++n)
        sendOne(port, from, fd, n, plain, ahead, reply, tally);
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

// A client whose sealed requests are kept as they crossed the network,
// for someone on the way to send again.
struct Recording {
    explicit Recording(const ServerProcess& server, std::string from = "127.0.0.1")
        : channel([this, &server, from](std::span<const uint8_t> request) {
              sent.emplace_back(request.begin(), request.end());
              return loopback::postFrom(server.port(), from, request);
          })
    {
        message.addEnvelope(ServerClient::envelope());
    }

    // The session's manufacturer, or the fault the call raised.
    std::string manufacturer(const std::string& session)
    {
        try {
            std::unique_ptr<zrProductManufacturer> m;
            CozrProductServices::Create(message, channel)->GetSessionManufacturer(session, m);
            return m ? m->Manufacturer() : "no manufacturer";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // Adds a product: "added", or the fault the call raised.
    std::string add(const std::string& session, const std::string& partNumber)
    {
        zrProduct13 p;
        p.setProductID(-1);
        p.setManufacturerID(2);
        p.setCategoryID(3);
        p.setPartNumber(partNumber);
        p.setDescription("Replayed speakers");
        int32_t id = -1;
        try {
            CozrProductServices::Create(message, channel)->AddProduct8(session, &p, nullptr, nullptr, id);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "added";
    }

    remoting::InProcessChannel channel;
    remoting::BinaryMessage message;
    std::vector<std::vector<uint8_t>> sent;
};

const std::string OpenedBefore = "Envelope was opened before";
const std::string TooOld = "Envelope time stamp is older than the receiver can check";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Flood senders one after another, each sending `each` on a connection of
// its own: 127.1.0.1, 127.1.0.2, ... (250 to a third byte).
void spreadFrom(int port, std::atomic<int>& next, int senders, int each, const std::vector<uint8_t>& plain,
                remoting::Envelope& ahead, Tally& tally)
{
    std::string reply;
    for (int s; (s = next++) < senders;) {
        const std::string from = "127.1." + std::to_string(s / 250) + "." + std::to_string(s % 250 + 1);
        int fd = -1;
        for (int n = 0; n < each;)
            if (sendOne(port, from, fd, n, plain, ahead, reply, tally))
                ++n;
        if (fd >= 0)
            ::close(fd);
    }
}

bool spread(const Options& options)
{
    std::map<std::string, std::string> settings;
    if (!options.remembered.empty())
        settings["max-remembered-envelopes"] = options.remembered;
    ServerProcess server(bench::serverExecutable(), settings);
    ServerClient probe(server);
    const std::string session = probe.login("editor", ServerProcess::EditorPassword);
    if (session.empty())
        throw std::runtime_error("the honest client cannot log in");
    auto products = CozrProductServices::Create(probe.message, probe.channel);

    auto ahead = std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword);
    ahead->setClock([] { return remoting::systemEnvelopeTime() + 290000; });
    const std::vector<uint8_t> plain = plainRequest();
    Tally tally;
    std::atomic<int> next{0};
    std::atomic<int> running{0};
    std::vector<std::thread> flooders;
    const auto start = Clock::now();
    for (int t = 0; t < 2 * options.flooders; ++t) {
        ++running;
        flooders.emplace_back([&] {
            spreadFrom(server.port(), next, options.senders, options.each, plain, *ahead, tally);
            --running;
        });
    }
    // More calls than any flooder sends, so that the honest client holds
    // the most of any sender; made three quarters into the flood, so that
    // they are sent again well within the window when it ends.
    constexpr int Calls = 600;
    Recording honest(server);
    while (running > 0 && next < options.senders * 3 / 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto captured = Clock::now();
    for (int i = 0; i < Calls; ++i)
        if (const std::string m = honest.manufacturer(session); m != "Northwind Audio")
            throw std::runtime_error("the honest client's call failed: " + m);
    int asked = 0, answered = 0;
    std::string firstRefusal;
    while (running > 0) {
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
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& t : flooders)
        t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    // Every captured call sent again from an address that never sent.
    probe.hook("/_test/reset");
    std::map<std::string, int> replays;
    for (const auto& again : honest.sent)
        ++replays[loopback::faultFrom(server.port(), "127.0.0.250", again)];
    const std::string ran = probe.hook("/_test/calls");
    const double age = std::chrono::duration<double>(Clock::now() - captured).count();
    // The first flooder's address, sealing as a client does.
    Recording former(server, "127.1.0.1");
    const std::string served = former.manufacturer(session);

    std::cout << "spread: " << tally.sent.load() << " flood requests from " << options.senders << " addresses ("
              << options.each << " each), stamped 290 s ahead, max-remembered-envelopes "
              << (options.remembered.empty() ? "default" : options.remembered) << ", in " << long(elapsed) << " s ("
              << long(double(tally.sent) / elapsed) << " a second)\n";
    for (const auto& [fault, count] : tally.sampled)
        std::cout << "  of every 64th flood reply: " << count << " x " << fault << "\n";
    std::cout << "  honest calls answered during the flood: " << answered << " of " << asked << "\n";
    if (!firstRefusal.empty())
        std::cout << "  first refusal of the honest client: " << firstRefusal << "\n";
    for (const auto& [fault, count] : replays)
        std::cout << "  the " << Calls << " captured calls sent again from 127.0.0.250, " << long(age)
                  << " s after the first: " << count << " x " << fault << "\n";
    std::cout << "  operations the replays reached: " << std::count(ran.begin(), ran.end(), '\n') << "\n"
              << "  a flooder's address calling as a client does: " << served << "\n"
              << "  server memory: peak " << loopback::statusMiB(server.pid(), "VmHWM:") << " MiB\n";
    int refused = 0;
    for (const auto& [fault, count] : replays)
        if (contains(fault, OpenedBefore))
            refused += count;
    const bool inWindow = age < 290;
    const bool met = refused == Calls && ran.empty() && inWindow && served == "Northwind Audio" && answered == asked;
    std::cout << (refused == Calls && ran.empty() ? "met" : "MISSED")
              << ": every captured call refused as opened before from another address\n"
              << (inWindow ? "met" : "MISSED") << ": sent again within the window (else nothing was proven)\n"
              << (answered == asked ? "met" : "MISSED") << ": every honest call served during the flood\n"
              << (served == "Northwind Audio" ? "met" : "MISSED") << ": a flooder's address served after the flood"
              << std::endl;
    return met;
}

bool flood(const Options& options)
{
    std::map<std::string, std::string> settings;
    if (!options.remembered.empty())
        settings["max-remembered-envelopes"] = options.remembered;
    ServerProcess server(bench::serverExecutable(), settings);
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
    ServerProcess server(bench::serverExecutable());
    const std::string session = ServerClient(server).login("editor", ServerProcess::EditorPassword);
    if (session.empty())
        throw std::runtime_error("the client cannot log in");
    const std::string envelopes = (server.directory() / "catalogue.db-envelopes").string();
    const struct {
        const char* what;
        int signal;
        std::function<void()> whileStopped;
        std::string refusal;
    } cases[] = {
        {"SIGTERM", SIGTERM, {}, OpenedBefore},
        {"SIGKILL", SIGKILL, {}, OpenedBefore},
        {"SIGTERM, the envelopes file removed", SIGTERM,
         [&] {
             for (const char* suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(envelopes + suffix);
         },
         TooOld},
    };
    bool met = true;
    for (const auto& c : cases) {
        Recording client(server);
        if (client.manufacturer(session) != "Northwind Audio")
            throw std::runtime_error("the captured call was not answered");
        server.restart(c.signal, c.whileStopped);
        const std::string fault = loopback::faultFrom(server.port(), "127.0.0.9", client.sent.back());
        const bool refused = contains(fault, c.refusal);
        std::cout << "restart by " << c.what << ": the captured request got: " << fault << "\n"
                  << (refused ? "met" : "MISSED") << ": refused after the restart" << std::endl;
        met = refused && met;
    }
    return met;
}

bool unwritable()
{
    bool met = true;
    {
        ServerProcess server(bench::serverExecutable());
        ServerClient client(server);
        const std::string session = client.login("editor", ServerProcess::EditorPassword);
        if (session.empty())
            throw std::runtime_error("the client cannot log in");
        const std::string database = (server.directory() / "catalogue.db").string();
        const std::string envelopes = database + "-envelopes";
        const auto products = [&] { return storage_faults::count(database, "SELECT count(*) FROM products"); };
        const int64_t before = products();
        Recording recorded(server);
        if (recorded.manufacturer(session) != "Northwind Audio")
            throw std::runtime_error("the first call was not answered");
        client.hook("/_test/reset");
        std::string read, save;
        {
            // No write of the file's log of changes may go past its end.
            storage_faults::ServerDiskFull full(server.pid(), std::filesystem::file_size(envelopes + "-wal"));
            read = recorded.manufacturer(session);
            save = recorded.add(session, "REPLAYED-1");
        }
        const std::string ran = client.hook("/_test/calls");
        const std::vector<uint8_t> refusedSave = recorded.sent.back();
        server.restart();
        const std::string again = loopback::faultFrom(server.port(), "127.0.0.9", refusedSave);
        const int64_t after = products();
        std::cout << "no room for the envelopes file: a read got: " << read << "\n"
                  << "  a save got: " << save << "\n"
                  << "  operations run: " << std::count(ran.begin(), ran.end(), '\n') << ", products added: "
                  << after - before << "\n"
                  << "  the refused save sent again after a restart: " << again << "\n";
        const bool none = ran.empty() && after == before && read != "Northwind Audio" && save != "added";
        const bool stays = contains(again, "Envelope");
        std::cout << (none ? "met" : "MISSED") << ": no call ran\n"
                  << (stays ? "met" : "MISSED") << ": the refused call stays refused after a restart" << std::endl;
        met = none && stays && met;
    }
    {
        // As root, permissions do not stop a write: the server runs as nobody.
        storage_faults::Folder folder;
        const std::string database = folder.file("catalogue.db");
        storage_faults::makeCatalogue(bench::serverExecutable(), database);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path))
            chmod(entry.path().c_str(), 0666);
        chmod((database + "-envelopes").c_str(), 0444);
        std::string outcome = "the server refused to start";
        bool none = true;
        try {
            ServerProcess server(storage_faults::withoutRoot(bench::serverExecutable(), folder), {{"database", database}});
            Recording recorded(server);
            ServerClient client(server);
            const std::string session = client.login("editor", ServerProcess::EditorPassword);
            const std::string read = session.empty() ? "no session" : recorded.manufacturer(session);
            none = read != "Northwind Audio";
            outcome = "the server started; a read got: " + read;
        } catch (const std::exception&) {
        }
        std::cout << "a read-only envelopes file at the start: " << outcome << "\n"
                  << (none ? "met" : "MISSED") << ": no call ran" << std::endl;
        met = none && met;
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
        else if (arg.rfind("--senders=", 0) == 0)
            options.senders = std::stoi(arg.substr(10));
        else if (arg.rfind("--each=", 0) == 0)
            options.each = std::stoi(arg.substr(7));
        else
            wanted.insert(arg);
    }
    const auto run = [&](const char* name) { return wanted.empty() || wanted.count(name); };
    bool met = true;
    try {
        if (run("flood"))
            met = flood(options) && met;
        if (run("spread"))
            met = spread(options) && met;
        if (run("restart"))
            met = restart() && met;
        if (run("unwritable"))
            met = unwritable() && met;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
