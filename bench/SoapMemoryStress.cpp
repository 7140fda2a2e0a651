// SOAP requests of hostile shapes against the real server on loopback, one
// fresh server each: the server's peak resident memory while it reads and
// answers one request may grow by at most 4 times the request's size.
// Prints what it measured and what the server answered; the exit status is
// 1 when a target is missed.
//   soap_memory_stress [shape...]
#include "Loopback.h"
#include "ServerProcess.h"

#include "contracts.h"

#include "remoting/Envelope.h"
#include "remoting/Errors.h"
#include "remoting/SoapMessage.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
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
                 const std::string& after = {})
{
    std::string xml;
    xml.reserve(bytes + 4096);
    xml = Head + before;
    while (xml.size() + after.size() + Tail.size() < bytes)
        piece(xml);
    return xml + after + Tail;
}

struct Shape {
    const char* name;
    std::function<std::string()> make;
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
    };
}

// What the server answered, in a few words.
std::string answerOf(const std::string& received)
{
    const size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return "no answer";
    const std::string status = received.substr(9, 3);
    const std::string body = received.substr(end + 4);
    try {
        remoting::SoapMessage m;
        m.addEnvelope(std::make_shared<remoting::AesEnvelope>(ServerProcess::EnvelopePassword));
        m.processReply({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
        return status + " reply";
    } catch (const std::exception& e) {
        std::string what = e.what();
        if (const size_t colon = what.find(": "); colon != std::string::npos)
            what.erase(0, colon + 2);
        return status + " \"" + what.substr(0, 60) + "\"";
    }
}

bool measure(const Shape& shape)
{
    const std::string xml = shape.make();
    remoting::AesEnvelope envelope(ServerProcess::EnvelopePassword);
    const std::vector<uint8_t> sealed = envelope.seal({reinterpret_cast<const uint8_t*>(xml.data()), xml.size()});
    ServerProcess server(SERVER_EXECUTABLE);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The peak from here on: writing 5 to clear_refs resets VmHWM.
    std::ofstream(std::string("/proc/") + std::to_string(server.pid()) + "/clear_refs") << "5";
    const double before = loopback::statusMiB(server.pid(), "VmRSS:");

    const auto start = std::chrono::steady_clock::now();
    std::string received;
    const int fd = loopback::connectFrom(server.port());
    const std::string head = "POST /SOAP HTTP/1.1\r\nHost: stress\r\nContent-Type: text/xml; charset=utf-8\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(sealed.size()) + "\r\n\r\n";
    if (fd >= 0 && loopback::sendAll(fd, head) &&
        loopback::sendAll(fd, {reinterpret_cast<const char*>(sealed.data()), sealed.size()})) {
        char buffer[65536];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, size_t(n));
    }
    if (fd >= 0)
        ::close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = loopback::statusMiB(server.pid(), "VmHWM:");
    const double size = double(sealed.size()) / double(MiB);
    const double grown = peak - before;
    const bool met = grown <= 4 * size && server.running();
    std::printf("%s %-36s %6.1f MiB request: +%6.1f MiB (%.2fx, at most 4x), %5.2f s, %s\n", met ? "met   " : "MISSED",
                shape.name, size, grown, grown / size, seconds, answerOf(received).c_str());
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
    } catch (const std::exception& e) {
        std::cout << "MISSED: " << e.what() << std::endl;
        met = false;
    }
    contracts::finalize();
    return met ? 0 : 1;
}
