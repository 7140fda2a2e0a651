#include "ServerWideEncryption.h"

#include "remoting/Errors.h"
#include "util/StringFuncs.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace session {

namespace {

constexpr const char* PasswordKey = "envelope-password";
constexpr const char* ConfigRelative = "catalogue-editor/catalogue-editor.conf";

struct PasswordState {
    std::mutex mutex;
    bool loaded = false;
    std::optional<std::string> password;
};

PasswordState& state()
{
    static PasswordState s;
    return s;
}

void forget(std::optional<std::string>& password)
{
    if (password)
        wipe(*password);
    password.reset();
}

std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

std::filesystem::path EnvelopeConfigPath()
{
    namespace fs = std::filesystem;
    if (const char* explicitPath = environment("CATALOGUE_EDITOR_CONFIG"))
        return explicitPath;
    fs::path userDir;
    const char* xdg = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and is ignored.
    if (xdg && fs::path(xdg).is_absolute())
        userDir = xdg;
    else if (const char* home = environment("HOME"))
        userDir = fs::path(home) / ".config";
    if (!userDir.empty()) {
        const fs::path user = userDir / ConfigRelative;
        std::error_code ec;
        if (fs::is_regular_file(user, ec))
            return user;
    }
    return fs::path("/etc") / ConfigRelative;
}

std::optional<std::string> ReadEnvelopePassword(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // A UTF-8 file may begin with the byte-order mark some editors write.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != PasswordKey)
            continue;
        // Only whole-line comments: a password may contain '#'.
        const std::string_view value = trim(text.substr(equals + 1));
        forget(found);
        if (!value.empty())
            found = std::string(value);
    }
    wipe(line);
    return found;
}

void LoadEnvelopePassword()
{
    PasswordState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.loaded)
        return;
    s.password = ReadEnvelopePassword(EnvelopeConfigPath());
    s.loaded = true;
}

void SetEnvelopePassword(std::string password)
{
    PasswordState& s = state();
    std::lock_guard lock(s.mutex);
    forget(s.password);
    if (!password.empty())
        s.password = std::move(password);
    s.loaded = true;
}

void ClearEnvelopePassword()
{
    PasswordState& s = state();
    std::lock_guard lock(s.mutex);
    forget(s.password);
    s.loaded = false;
}

void GetEnvelopePassword(std::string& out)
{
    LoadEnvelopePassword();
    PasswordState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.password)
        throw remoting::RemoteError("No envelope password is configured");
    out = *s.password;
}

} // namespace session
