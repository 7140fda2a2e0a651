#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace session {

// The password of the message envelope is a setting of the installation,
// shared with the server. It is read from the configuration file, never
// compiled in, and never written to a log.

// The configuration file: $CATALOGUE_EDITOR_CONFIG when set; otherwise
// catalogue-editor/catalogue-editor.conf under $XDG_CONFIG_HOME (default
// ~/.config) when that file exists; otherwise the one under /etc.
std::filesystem::path EnvelopeConfigPath();

// The envelope-password value of the installation's settings file, or
// nothing when the file, the key or a value is missing.
std::optional<std::string> ReadEnvelopePassword(const std::filesystem::path& file);

// Reads the password from the configuration file once; later calls do nothing.
void LoadEnvelopePassword();
// Replaces the password, for the server and for tests. Counts as loaded.
void SetEnvelopePassword(std::string password);
// Wipes the password from memory; the next use reads the file again.
void ClearEnvelopePassword();
// Copies the password into `out`, loading it first when needed. Raises
// remoting::RemoteError when none is configured.
void GetEnvelopePassword(std::string& out);

} // namespace session
