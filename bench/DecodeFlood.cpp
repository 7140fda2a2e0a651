// Many senders, each from an address of its own and without a session,
// posting compressed product lists that inflate far past what decoding
// them may hold, against the real server on loopback with its default
// settings, beside a logged-in client whose calls carry 2 MiB each:
//   rss            the server's peak resident memory while they send may
//                  be 600 MB at most;
//   address-space  the same under a 2 GiB address space (as prlimit
//                  --as=2147483648 sets it): the client must get at least
//                  90% of its calls answered.
// Prints what it measured; the exit status is 1 when a target is missed.
// --inflated sets the requests' size once inflated, in MiB (28.4).
//   decode_flood [rss] [address-space] [--senders N] [--seconds S] [--inflated MIB]
#include "AddressedClient.h"
#include "Loopback.h"
#include "ServerProcess.h"

#include "contracts.h"
#include "zrDocuments_Intf.h"
#include "zrProducts_Intf.h"

#include "remoting/BinaryMessage.h"
#include "remoting/Envelope.h"
#include "remoting/ServerCall.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t MiB = size_t(1) << 20;
const std::string NoSession = "{00000000-0000-0000-0000-000000000001}";

// AddUpdateProductsByPart5 with `count` products as a new record has them,
// compressed as the editor sends it, before its envelope.
std::vector<uint8_t> defaultProducts(int count, bool compressed)
{
    const auto& op = *remoting::findOperation(contracts::services(), "zrProducts", "zrProductServices",
                                              "AddUpdateProductsByPart5")
                          .operation;
    remoting::BinaryMessage m;
    m.setCompression(compressed);
    m.initializeRequest(nullptr, "zrProducts", "zrProductServices", "AddUpdateProductsByPart5");
    m.writeValue(op.params[0], &NoSession);
    m.writeObject(op.params[1], nullptr);
    zrProduct13Array products;
    for (int i = 0; i < count; ++i)
        products.AddNew();
    m.writeObject(op.params[2], &products);
    m.finalize();
    return m.data();
}

// The request of about `inflated` MiB once inflated.
std::vector<uint8_t> floodRequest(double inflated)
{
    constexpr int Sample = 1000;
    const double perRecord = double(defaultProducts(2 * Sample, false).size() - defaultProducts(Sample, false).size()) /
                             Sample;
    return defaultProducts(int(inflated * double(MiB) / perRecord), true);
}

struct Run {
    double peakMB = 0;
    int sent = 0, answered = 0; // the senders' requests
    int asked = 0, served = 0;  // the client's calls
    bool running = false;
};

// Senders for `seconds`, beside the client; the server's address space
// limited to `addressSpace` bytes when not 0.
Run flood(const std::vector<uint8_t>& plain, int senders, int seconds, rlim_t addressSpace)
{
    ServerProcess server(SERVER_EXECUTABLE);
    Run run;
    if (addressSpace) {
        const rlimit limit{addressSpace, addressSpace};
        if (prlimit(server.pid(), RLIMIT_AS, &limit, nullptr) != 0)
            throw std::runtime_error("cannot limit the server's address space");
    }
    loopback::AddressedClient client(server.port(), "127.0.0.1", 30);
    const std::string session = client.login("editor", ServerProcess::EditorPassword);
    if (session.empty())
        throw std::runtime_error("the client cannot log in");
    // The peak from here on: writing 5 to clear_refs resets VmHWM.
    std::ofstream(std::string("/proc/") + std::to_string(server.pid()) + "/clear_refs") << "5";

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0}, answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; ++i)
        threads.emplace_back([&, i] {
            const std::string from = "127.0.1." + std::to_string(1 + i);
            remoting::AesEnvelope envelope(ServerProcess::EnvelopePassword);
            while (!stop) {
                // Sealed afresh each time: the server takes an envelope once.
                const std::vector<uint8_t> sealed = envelope.seal(plain);
                ++sent;
                if (!loopback::postFrom(server.port(), from, sealed, 60).empty())
                    ++answered;
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The client's calls: a file name of 2 MiB of random bytes, which no
    // compression shrinks.
    auto documents = CozrDocumentServices::Create(client.message(), client.channel());
    std::mt19937 random(1);
    std::string name(2 * MiB, '\0');
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the flood first
    while (std::chrono::steady_clock::now() < until) {
        for (char& c : name)
            c = char(1 + random() % 255);
        ++run.asked;
        try {
            std::unique_ptr<remoting::BinaryStream> document;
            documents->GetDocument(session, dtProductImage, name, document);
            ++run.served;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    stop = true;
    for (auto& t : threads)
        t.join();
    run.peakMB = loopback::statusMiB(server.pid(), "VmHWM:") * 1.048576;
    run.sent = sent;
    run.answered = answered;
    run.running = server.running();
    return run;
}

bool report(bool met, const std::string& what, const Run& run, const std::string& target)
{
    std::printf("%s %s: peak RSS %.0f MB, the client answered %d of %d (%.0f%%), %s; the senders' requests %d, "
                "answered %d%s\n",
                met ? "met   " : "MISSED", what.c_str(), run.peakMB, run.served, run.asked,
                run.asked ? 100.0 * run.served / run.asked : 0.0, target.c_str(), run.sent, run.answered,
                run.running ? "" : "; the server is GONE");
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    std::set<std::string> wanted;
    int senders = 32, seconds = 25;
    double inflated = 28.4;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--senders") && i + 1 < argc)
            senders = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--inflated") && i + 1 < argc)
            inflated = std::atof(argv[++i]);
        else
            wanted.insert(argv[i]);
    }
    const auto run = [&](const char* name) { return wanted.empty() || wanted.count(name); };
    bool met = true;
    try {
        const std::vector<uint8_t> plain = floodRequest(inflated);
        std::printf("each request: %.1f MiB inflated, %.0f KiB compressed\n", inflated, double(plain.size()) / 1024);
        const std::string who = std::to_string(senders) + " senders of default products for " +
                                std::to_string(seconds) + " s";
        if (run("rss")) {
            const Run r = flood(plain, senders, seconds, 0);
            met = report(r.peakMB <= 600 && r.running, who, r, "peak at most 600 MB") && met;
        }
        if (run("address-space")) {
            const Run r = flood(plain, senders, seconds, rlim_t(2) << 30);
            met = report(r.running && r.asked > 0 && r.served * 10 >= r.asked * 9, who + ", 2 GiB of address space",
                         r, "at least 90% answered") &&
                  met;
        }
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
