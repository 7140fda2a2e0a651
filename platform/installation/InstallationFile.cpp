/*
 * Parses "key = value" lines and hands them one at a time to a callback, as views into a single
 * reused line buffer. The lookup by key is built on that: its callback copies the value it wants
 * and wipes superseded copies.
 */
#include "installation/InstallationFile.h"

#include "secrets/Secrets.h"

#include <fstream>

namespace installation {

namespace {

std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Wipes the string on every way out, a throwing visitor's included.
struct Wiped {
    std::string text;
    ~Wiped() { secrets::wipe(text); }
};

} // namespace

bool InstallationFile::read(const std::filesystem::path& file, const std::function<void(const Line&)>& visit)
{
    std::ifstream in(file);
    if (!in)
        return false;
    Wiped line;
    for (int number = 1; std::getline(in, line.text); ++number) {
        // A UTF-8 file may begin with the byte-order mark some editors write.
        if (number == 1 && line.text.rfind("\xEF\xBB\xBF", 0) == 0)
            line.text.erase(0, 3);
        const std::string_view text = trim(line.text);
        if (text.empty() || text.front() == '#')
            continue;
        // Only the first '=' splits, so "a = b=c" gives key "a" and value "b=c".
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            visit({number, false, text, {}});
        else
            visit({number, true, trim(text.substr(0, equals)), trim(text.substr(equals + 1))});
    }
    return true;
}

std::optional<std::string> InstallationFile::value(const std::filesystem::path& file, std::string_view key)
{
    std::optional<std::string> found;
    try {
        read(file, [&](const Line& line) {
            if (!line.assignment || line.key != key)
                return;
            // Wiped before the reset, which would release the memory with the text still in it.
            if (found)
                secrets::wipe(*found);
            // Cleared even when the new value is empty, so "k=1" followed by "k=" yields nothing.
            found.reset();
            if (!line.value.empty())
                found = std::string(line.value);
        });
    } catch (...) {
        // Unwinding would otherwise free the copy unwiped.
        if (found)
            secrets::wipe(*found);
        throw;
    }
    return found;
}

} // namespace installation
