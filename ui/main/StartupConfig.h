#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Settings of the installation that the program reads at start from the
// configuration file that also holds the envelope password.
namespace startup {

// The key of the application identifier sent at every login and with the
// update request: a GUID in braces.
inline constexpr const char* ApplicationIdKey = "application-id";
// Used only when the installation names none, so that a bare development
// set-up still logs in; an installation sets its own.
inline constexpr const char* DefaultApplicationGuid = "{8E4C1F0A-6B2D-4A7E-9C35-1D0F7B2E6A49}";

// A GUID in braces, 38 characters: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
bool IsBracedGuid(const std::string& text);

// The application id of the configuration file; the default when it names
// none or a value that is no braced GUID (`usedDefault` tells which).
std::string ApplicationGuid(const std::filesystem::path& file, bool* usedDefault = nullptr);

} // namespace startup
