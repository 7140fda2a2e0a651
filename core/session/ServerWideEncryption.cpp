/*
 * Finds the installation's settings file and keeps the envelope password read from it in one
 * process-wide holder that the load, set, clear and get functions share. Loading is on demand, so
 * a caller may go straight to GetEnvelopePassword.
 */
#include "ServerWideEncryption.h"

#include "installation/InstallationFile.h"
#include "remoting/Errors.h"
#include "secrets/HeldSecret.h"

#include <cstdlib>

namespace session {

namespace {

constexpr const char* PasswordKey = "envelope-password";
constexpr const char* ConfigRelative = "catalogue-editor/catalogue-editor.conf";

secrets::HeldSecret& password()
{
    // Built on first use; the path is worked out inside the reader, so a read after a clear
    // follows the environment of that moment.
    static secrets::HeldSecret held([] { return ReadEnvelopePassword(EnvelopeConfigPath()); });
    return held;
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
    // Taken without checking that the file exists: a wrong path here does not fall back to the
    // other places.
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
        // The error_code form makes an unreadable directory count as no file instead of throwing.
        if (fs::is_regular_file(user, ec))
            return user;
    }
    return fs::path("/etc") / ConfigRelative;
}

std::optional<std::string> ReadEnvelopePassword(const std::filesystem::path& file)
{
    return installation::InstallationFile::value(file, PasswordKey);
}

void LoadEnvelopePassword()
{
    password().load();
}

void SetEnvelopePassword(std::string value)
{
    password().set(std::move(value));
}

void ClearEnvelopePassword()
{
    password().clear();
}

void GetEnvelopePassword(std::string& out)
{
    std::optional<std::string> value = password().get();
    // `out` is still untouched when this throws.
    if (!value)
        throw remoting::RemoteError("No envelope password is configured");
    out = std::move(*value);
}

} // namespace session
