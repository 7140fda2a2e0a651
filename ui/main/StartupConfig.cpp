/*
 * Reads the application id from the configuration file and tests its form character by character,
 * so that a missing or malformed value gives way to the default.
 */
#include "StartupConfig.h"

#include "installation/InstallationFile.h"

#include <cctype>

namespace startup {

bool IsBracedGuid(const std::string& text)
{
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        // With the brace at 0, groups of 8, 4, 4, 4 and 12 digits put the dashes at 9, 14, 19 and
        // 24 and the last digit at 36.
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string ApplicationGuid(const std::filesystem::path& file, bool* usedDefault)
{
    const std::optional<std::string> value = installation::InstallationFile::value(file, ApplicationIdKey);
    const bool fallback = !value || !IsBracedGuid(*value);
    if (usedDefault)
        *usedDefault = fallback;
    return fallback ? std::string(DefaultApplicationGuid) : *value;
}

} // namespace startup
