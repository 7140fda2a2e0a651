// What the server's HTTP edge still reads itself, the library having parsed
// the request: the fields of a head, and a body taken in as it arrives,
// within a size limit and the shared budget, its first bytes screened for
// the envelope. The body is fed whole, in random pieces and byte by byte;
// the three must come to the same verdict.
//
// Input: one byte picks the limits, four seed the pieces, then a head
// ("METHOD PATH VERSION", then "name: value" lines) up to an empty line,
// then the body.
#include "core/HttpServer.h"

#include "remoting/Envelope.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using server::http::BodyIntake;
using server::http::BufferedBytes;
using server::http::Screen;

Screen envelopeScreen(std::string_view first)
{
    switch (remoting::envelopeStart({reinterpret_cast<const uint8_t*>(first.data()), first.size()}, "AES")) {
    case remoting::EnvelopeStart::Partial: return Screen::More;
    case remoting::EnvelopeStart::Whole: return Screen::Accept;
    case remoting::EnvelopeStart::Wrong: break;
    }
    return Screen::Refuse;
}

struct Verdict {
    int status = 0;
    std::string body;
    bool operator==(const Verdict&) const = default;
};

Verdict feed(std::string_view body, size_t maxBytes, size_t budgetBytes, size_t heldByOthers,
             const std::vector<size_t>& pieces)
{
    BufferedBytes budget(budgetBytes);
    budget.add(heldByOthers);
    BodyIntake intake(maxBytes, budget, envelopeScreen);
    size_t at = 0;
    for (size_t i = 0; at < body.size(); ++i) {
        const size_t n = i < pieces.size() ? std::min(pieces[i], body.size() - at) : body.size() - at;
        if (const int status = intake.add(body.substr(at, n)))
            return {status, {}};
        at += n;
    }
    Verdict v{0, std::string(intake.body())};
    intake.release();
    if (budget.held() != heldByOthers) // what it took went back
        std::abort();
    return v;
}

server::http::Request headOf(std::string_view text)
{
    server::http::Request r;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == text.npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            const size_t sp1 = line.find(' ');
            const size_t sp2 = sp1 == line.npos ? line.npos : line.find(' ', sp1 + 1);
            r.method = std::string(line.substr(0, sp1));
            if (sp1 != line.npos)
                r.path = std::string(line.substr(sp1 + 1, sp2 == line.npos ? line.npos : sp2 - sp1 - 1));
            r.minorVersion = line.ends_with("1.0") ? 0 : 1;
            first = false;
            continue;
        }
        const size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        for (char& c : name)
            c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        r.headers.emplace_back(name, colon == line.npos ? std::string() : std::string(line.substr(colon + 1)));
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    static constexpr size_t Limits[] = {16, 64, 1000, 70000, 300000, size_t(1) << 20};
    static constexpr size_t Budgets[] = {size_t(1) << 20, size_t(256) << 10, size_t(128) << 10, 64};
    const size_t maxBytes = Limits[data[0] % 6];
    const size_t budget = Budgets[(data[0] / 6) % 4];
    const size_t heldByOthers = (data[0] / 24) % 2 ? budget / 2 + 1000 : 0;
    std::mt19937 random(uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                        uint32_t(data[4]) << 24);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
    const size_t split = rest.find("\n\n");
    const std::string_view headText = split == rest.npos ? std::string_view() : rest.substr(0, split);
    std::string_view body = split == rest.npos ? rest : rest.substr(split + 2);

    // The head's verdict is the head's alone.
    const server::http::Request head = headOf(headText);
    const server::http::Limits limits{.maxHeadBytes = 256, .maxHeaders = 8, .maxBodyBytes = maxBytes};
    const int refused = server::http::refuseHead(head, headText.size(), limits);
    if (refused != server::http::refuseHead(head, headText.size(), limits))
        std::abort();

    // A body may pass the uncounted size without a large input: the input
    // repeated (now and then, as it is slow to feed byte by byte).
    std::string grown;
    if (!body.empty() && (data[0] & 0xC0) == 0xC0) {
        while (grown.size() < 70000)
            grown.append(body);
        body = grown;
    }
    std::vector<size_t> pieces;
    for (size_t left = body.size(); left > 0;) {
        const size_t n = std::min(left, size_t(1 + random() % 40000));
        pieces.push_back(n);
        left -= n;
    }
    const Verdict whole = feed(body, maxBytes, budget, heldByOthers, {});
    if (feed(body, maxBytes, budget, heldByOthers, pieces) != whole)
        std::abort();
    if (feed(body, maxBytes, budget, heldByOthers, std::vector<size_t>(body.size(), 1)) != whole)
        std::abort();
    return 0;
}
