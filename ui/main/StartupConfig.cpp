#include "StartupConfig.h"

#include <cctype>
#include <fstream>

namespace startup {

namespace {

std::string trimmed(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

} // namespace

std::optional<std::string> ReadConfigValue(const std::filesystem::path& file, const std::string& key)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#')
            continue;
        const size_t equals = content.find('=');
        if (equals == std::string::npos || trimmed(content.substr(0, equals)) != key)
            continue;
        const std::string value = trimmed(content.substr(equals + 1));
        // The last line for a key counts, as with the other settings.
        found = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    return found;
}

bool IsBracedGuid(const std::string& text)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string ApplicationGuid(const std::filesystem::path& file, bool* usedDefault)
{
    const std::optional<std::string> value = ReadConfigValue(file, ApplicationIdKey);
    const bool fallback = !value || !IsBracedGuid(*value);
    if (usedDefault)
        *usedDefault = fallback;
    return fallback ? std::string(DefaultApplicationGuid) : *value;
}

} // namespace startup
