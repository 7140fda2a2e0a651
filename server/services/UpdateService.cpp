// The update service: tells the editor whether a newer version of it is on
// offer, and where to download it.
//
// The offer is the file "latest.txt" in the server's updates directory, of
// "key = value" lines ('#' starts a comment line, blank lines are ignored):
//
//   version = 1.2.3.45                         the version on offer: 1 to 4 numbers
//   file = CatalogueEditorSetup-1.2.3.45.run   the package, beside latest.txt
//   whats-new = whats-new.html                 optional: HTML (UTF-8) about the changes
//
// File names are plain names inside the updates directory. Without
// latest.txt, with a line it does not understand, or when it names a
// package that is not there, nothing is on offer. The package itself is served by the HTTP front end at
// /updates/<file>; the answer carries that path, which the editor resolves
// against the server's address.
#include "Services.h"

#include "core/RecordValues.h"
#include "core/Server.h"

#include "zrUpdates_Intf.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace server {

namespace {

using Version = std::array<int32_t, 4>; // major, minor, release, build

constexpr std::streamsize MaxWhatsNewBytes = 1 << 20;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<Version> parseVersion(const std::string& text)
{
    Version v{};
    size_t part = 0, pos = 0;
    while (true) {
        size_t end = pos;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == pos || end - pos > 9 || part == v.size())
            return std::nullopt;
        v[part++] = std::stoi(text.substr(pos, end - pos));
        if (end == text.size())
            return v;
        if (text[end] != '.')
            return std::nullopt;
        pos = end + 1;
    }
}


struct Offer {
    Version version{};
    std::string file;
    std::string whatsNewFile;
};

std::optional<Offer> readOffer(const std::filesystem::path& directory)
{
    std::ifstream in(directory / "latest.txt");
    if (!in)
        return std::nullopt;
    Offer offer;
    bool hasVersion = false;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : trimmed(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trimmed(line.substr(eq + 1));
        bool understood = false;
        if (key == "version") {
            const auto version = parseVersion(value);
            if ((understood = version.has_value())) {
                offer.version = *version;
                hasVersion = true;
            }
        } else if (key == "file") {
            understood = plainFileName(value);
            offer.file = value;
        } else if (key == "whats-new") {
            understood = value.empty() || plainFileName(value);
            offer.whatsNewFile = value;
        }
        if (!understood) {
            std::cerr << "server: latest.txt line " << number << ": not understood, nothing is on offer" << std::endl;
            return std::nullopt;
        }
    }
    if (!hasVersion || offer.file.empty()) {
        std::cerr << "server: latest.txt needs both a version and a file" << std::endl;
        return std::nullopt;
    }
    return offer;
}

// The editor asks with the build left at 0, so the build only counts when
// the request names one; otherwise every build of a release would be
// offered again to the release it updates.
bool newer(const Version& offered, const Version& running)
{
    for (size_t i = 0; i < 3; ++i)
        if (offered[i] != running[i])
            return offered[i] > running[i];
    return running[3] != 0 && offered[3] > running[3];
}

// The wire is Windows-1252; characters it cannot hold travel as HTML
// character references instead of becoming '?'.
std::string htmlToWire(const std::string& utf8)
{
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t length = 1;
        if ((lead & 0xE0) == 0xC0)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0)
            length = 4;
        const std::string sequence = utf8.substr(i, length);
        i += sequence.size();
        std::string wire = toWire(sequence);
        bool wellFormed = length > 1 && sequence.size() == length;
        for (size_t k = 1; wellFormed && k < length; ++k)
            wellFormed = (static_cast<unsigned char>(sequence[k]) & 0xC0) == 0x80;
        if (wire == "?" && wellFormed) {
            uint32_t code = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k)
                code = (code << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
            wire = "&#" + std::to_string(code) + ";";
        }
        out += wire;
    }
    return out;
}

std::string readWhatsNew(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string text(size_t(MaxWhatsNewBytes), '\0');
    in.read(text.data(), MaxWhatsNewBytes);
    text.resize(size_t(in.gcount()));
    return htmlToWire(text);
}

void checkForUpdates(CallContext& ctx)
{
    ctx.call.result().boolean = false;
    const auto* request = static_cast<const zrUpdatesRequest*>(ctx.call.param("Request").object.get());
    if (!request || ctx.config.updatesDirectory.empty())
        return;
    const std::filesystem::path directory(ctx.config.updatesDirectory);
    const auto offer = readOffer(directory);
    if (!offer)
        return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(directory / offer->file, ec)) {
        std::cerr << "server: latest.txt offers " << offer->file << ", which is not in the updates directory"
                  << std::endl;
        return;
    }
    const zrVersion* asked = request->Version();
    if (!newer(offer->version, {asked->Major(), asked->Minor(), asked->Release(), asked->Build()}))
        return;

    auto response = std::make_unique<zrUpdatesResponse>();
    response->Version()->setMajor(offer->version[0]);
    response->Version()->setMinor(offer->version[1]);
    response->Version()->setRelease(offer->version[2]);
    response->Version()->setBuild(offer->version[3]);
    if (!offer->whatsNewFile.empty())
        response->setWhatsNew(readWhatsNew(directory / offer->whatsNewFile));
    response->setDownloadUrl("/updates/" + offer->file);
    ctx.call.param("Response").object = std::move(response);
    ctx.call.result().boolean = true;
}

} // namespace

void registerUpdateService(Server& server)
{
    server.on("zrUpdateServices", "CheckForUpdates", checkForUpdates);
}

} // namespace server
