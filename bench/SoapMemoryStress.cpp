// Requests of hostile shapes against the real server on loopback, one fresh
// server each: the server's peak resident memory while it reads and answers
// one SOAP request may grow by at most 4 times the request's size, and by
// at most 256 MiB for a compressed binary request that inflates to 57 MB of
// absent records. Then ten SOAP requests of tiny records in a row against
// one server whose address space is limited to 2 GiB: it must still run and
// answer an ordinary call. Prints what it measured and what the server
// answered; the exit status is 1 when a target is missed.
//   soap_memory_stress [shape... | series]
// CATALOGUE_SERVER names another server executable to try.
#include "Loopback.h"
#include "ServerProcess.h"
#include "ServerExecutable.h"

#include "contracts.h"

#include "remoting/BinaryMessage.h"
#include "remoting/BlockCompression.h"
#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t MiB = size_t(1) << 20;

const std::string Head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                         "<SOAP-ENV:Body><NS:GetSessionManufacturer xmlns:NS=\"urn:zrProducts-zrProductServices\">";
const std::string Tail = "</NS:GetSessionManufacturer></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Fills the call's element with `make(out)` until it reaches `bytes`.
std::string call(size_t bytes, const std::function<void(std::string&)>& piece, const std::string& before = {},
                 const std::string& after = {}, const std::string& head = Head, const std::string& tail = Tail)
{
    std::string xml;
    xml.reserve(bytes + 4096);
    xml = head + before;
    while (xml.size() + after.size() + tail.size() < bytes)
        piece(xml);
    return xml + after + tail;
}

// A call whose array holds one record per 17 bytes, each empty but for a
// processing instruction the reader passes over.
std::string tinyRecords(size_t bytes)
{
    static const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><NS:AddUpdateProductsByPart4 xmlns:NS=\"urn:zrProducts-zrProductServices\">";
    static const std::string tail = "</NS:AddUpdateProductsByPart4></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return call(bytes, [](std::string& x) { x += "<a><?x yyyy?></a>"; }, "<Products>", "</Products>", head, tail);
}

// A binary request, compressed, whose array holds `count` absent records:
// a byte each once inflated, a few bytes per thousand on the wire.
std::string absentRecords(uint32_t count)
{
    std::vector<uint8_t> plain;
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            plain.push_back(uint8_t(v >> (8 * i)));
    };
    for (std::string_view text : {"zrProducts", "zrProductServices", "AddUpdateProductsByPart4",
                                  "{00000000-0000-0000-0000-000000000001}"}) {
        put32(uint32_t(text.size()));
        plain.insert(plain.end(), text.begin(), text.end());
    }
    plain.push_back(1); // the array is present
    put32(count);
    plain.resize(plain.size() + count, 0); // each element absent
    std::string message = {'Z', 'R', 'M', 'B', 1, 1, 1, 0};
    message.resize(24, 0);
    const auto packed = remoting::compressBlocks(plain, 524288);
    return message + std::string(packed.begin(), packed.end());
}

struct Shape {
    const char* name;
    std::function<std::string()> make;
    // A binary request, sealed as it is, with this bound on the growth in
    // MiB rather than 4 times its size.
    double binaryLimitMiB = 0;
};

std::vector<Shape> shapes()
{
    static size_t n = 0;
    const auto numbered = [](const char* prefix) { return std::string(prefix) + std::to_string(n++); };
    return {
        {"2M empty attributes",
         [=] {
             std::string xml = Head + "<a";
             for (size_t i = 0; i < 2000000; ++i)
                 xml += " a" + std::to_string(i) + "=\"\"";
             return xml + "/>" + Tail;
         }},
        {"attributes on many elements",
         [=] { return call(60 * MiB, [&](std::string& x) { x += "<a " + numbered("b") + "=\"\" " + numbered("c") + "=\"\"/>"; }); }},
        {"many namespaces",
         [=] {
             return call(23 * MiB, [&](std::string& x) { x += " xmlns:" + numbered("p") + "=\"" + numbered("u") + "\""; },
                         "<a", "/>");
         }},
        {"many namespaces in use",
         [=] {
             return call(23 * MiB, [&](std::string& x) {
                 const std::string p = numbered("p");
                 x += "<" + p + ":a xmlns:" + p + "=\"urn:" + p + "\"/>";
             });
         }},
        {"long attribute values",
         [=] {
             std::string xml = Head + "<a";
             for (int i = 0; i < 6; ++i)
                 xml += " v" + std::to_string(i) + "=\"" + std::string(10 * MiB, 'v') + "\"";
             return xml + "/>" + Tail;
         }},
        {"deep nesting",
         [=] {
             std::string chain;
             for (int i = 0; i < 60; ++i)
                 chain += "<d>";
             for (int i = 0; i < 60; ++i)
                 chain += "</d>";
             return call(23 * MiB, [&](std::string& x) { x += chain; });
         }},
        {"many tiny elements", [=] { return call(23 * MiB, [](std::string& x) { x += "<a/>"; }); }},
        {"many elements of distinct names", [=] { return call(23 * MiB, [&](std::string& x) { x += "<" + numbered("e") + "/>"; }); }},
        {"an array of 1.2M small values", [=] { return call(23 * MiB, [](std::string& x) { x += "<item>1</item>"; }, "<Numbers>", "</Numbers>"); }},
        {"many character references",
         [=] { return call(23 * MiB, [](std::string& x) { x += "&amp;&#65;&lt;"; }, "<Text>", "</Text>"); }},
        {"many references in attribute values",
         [=] { return call(23 * MiB, [](std::string& x) { x += "&amp;&#65;&lt;"; }, "<a v=\"", "\"/>"); }},
        {"a 62 MB text",
         [=] { return call(62 * MiB, [](std::string& x) { x.append(MiB, 'x'); }, "<Text>", "</Text>"); }},
        {"a 62 MB request of mixed text",
         [=] { return call(62 * MiB, [](std::string& x) { x += "<t>x</t>\n  "; }, "<Record>", "</Record>"); }},
        {"8 MiB of tiny records", [] { return tinyRecords(8 * MiB); }},
        {"23 MiB of tiny records", [] { return tinyRecords(23 * MiB); }},
        {"60 MiB of tiny records", [] { return tinyRecords(60 * MiB); }},
        {"57M absent records compressed", [] { return absentRecords(57000000); }, 256},
    };
}

// What the server answered, in a few words.
std::string answerOf(const std::string& received, bool binary)
{
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return "no answer";
    const std::string status = received.substr(9, 3);
    const std::string body = received.substr(end + 4);
    try {
        std::unique_ptr<remoting::Message> m;
        if (binary)
            m = std::make_unique<remoting::BinaryMessage>();
        else
            m = std::make_unique<remoting::SoapMessage>();
        m->addEnvelope(std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword));
        m->processReply({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
        return status + " reply";
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const size_t colon = what.find(": "); colon != std::string::npos)
            what.erase(0, colon + 2);
        return status + " \"" + what.substr(0, 60) + "\"";
    }
}

std::vector<uint8_t> seal(const std::string& plain)
{
    remoting::AesEnvelope envelope(ServerProcess::EnvelopePassword);
    return envelope.seal({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
}

// Sends one sealed request on a connection of its own and answers what came back.
std::string post(const ServerProcess& server, const std::vector<uint8_t>& sealed, bool binary)
{
    std::string received;
    const int fd = loopback::connectFrom(server.port());
    const std::string head = std::string("POST ") + (binary ? "/BIN" : "/SOAP") +
                             " HTTP/1.1\r\nHost: stress\r\nContent-Type: " +
                             (binary ? "application/octet-stream" : "text/xml; charset=utf-8") +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(sealed.size()) +
                             "\r\n\r\n";
    if (fd >= 0 && loopback::sendAll(fd, head) &&
        loopback::sendAll(fd, {reinterpret_cast<const char*>(sealed.data()), sealed.size()})) {
        char buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, size_t(n));
    }
    if (fd >= 0)
        ::close(fd);
    return received;
}

// Whether the server's process is there and not a zombie that ended.
bool alive(const ServerProcess& server)
{
    std::ifstream stat("/proc/" + std::to_string(server.pid()) + "/stat");
    std::string pid, name, state;
    return server.running() && stat >> pid >> name >> state && state != "Z";
}

bool measure(const Shape& shape)
{
    const bool binary = shape.binaryLimitMiB > 0;
    const std::vector<uint8_t> sealed = seal(shape.make());
    ServerProcess server(bench::serverExecutable());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The peak from here on: writing 5 to clear_refs resets VmHWM.
    std::ofstream(std::string("/proc/") + std::to_string(server.pid()) + "/clear_refs") << "5";
    const double before = loopback::statusMiB(server.pid(), "VmRSS:");

    const auto start = std::chrono::steady_clock::now();
    const std::string received = post(server, sealed, binary);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = loopback::statusMiB(server.pid(), "VmHWM:");
    const double size = double(sealed.size()) / double(MiB);
    const double grown = peak - before;
    const double limit = binary ? shape.binaryLimitMiB : 4 * size;
    const bool met = grown <= limit && alive(server);
    if (binary)
        std::printf("%s %-36s %6.3f MiB request: +%6.1f MiB (at most %.0f MiB), %5.2f s, %s\n",
                    met ? "met   " : "MISSED", shape.name, size, grown, limit, seconds,
                    answerOf(received, true).c_str());
    else
        std::printf("%s %-36s %6.1f MiB request: +%6.1f MiB (%.2fx, at most 4x), %5.2f s, %s\n",
                    met ? "met   " : "MISSED", shape.name, size, grown, grown / size, seconds,
                    answerOf(received, false).c_str());
    std::fflush(stdout);
    return met;
}

// An ordinary call, GetSessionManufacturer with no valid session: served
// when the server answers it with its fault.
bool serves(const ServerProcess& server)
{
    const std::string received = post(server, seal(Head + "<SessionId>{00000000-0000-0000-0000-000000000001}"
                                                          "</SessionId>" + Tail), false);
    return answerOf(received, false).find("Session is invalid") != std::string::npos;
}

// Ten requests of 60 MiB of tiny records in a row, against one server
// whose address space is limited to 2 GiB once it listens (as prlimit
// --as=2147483648 --pid would).
bool series()
{
    constexpr int Requests = 10;
    constexpr rlim_t AddressSpace = rlim_t(2) << 30;
    const std::vector<uint8_t> sealed = seal(tinyRecords(60 * MiB));
    ServerProcess server(bench::serverExecutable());
    const rlimit limit{AddressSpace, AddressSpace};
    if (prlimit(server.pid(), RLIMIT_AS, &limit, nullptr) != 0) {
        std::printf("MISSED cannot limit the server's address space\n");
        return false;
    }
    std::string answers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Requests && alive(server); ++i) {
        const std::string received = post(server, sealed, false);
        answers += (i ? ", " : "") + (received.size() > 12 ? received.substr(9, 3) : std::string("none"));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool running = alive(server);
    const bool served = running && serves(server);
    const bool met = served;
    std::printf("%s %d x %.1f MiB of tiny records under a 2 GiB address space: %s, %.1f s; answered %s; "
                "then %s\n",
                met ? "met   " : "MISSED", Requests, double(sealed.size()) / double(MiB),
                running ? "still running" : "ENDED", seconds, answers.c_str(),
                served ? "served an ordinary call" : "did NOT serve an ordinary call");
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    contracts::initialize();
    const std::set<std::string> wanted(argv + 1, argv + argc);
    bool met = true;
    try {
        for (const Shape& shape : shapes())
            if (wanted.empty() || wanted.count(shape.name))
                met = measure(shape) && met;
        if (wanted.empty() || wanted.count("series"))
            met = series() && met;
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
