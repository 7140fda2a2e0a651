#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The string cipher: protects the passwords kept in the user's settings.
// The cipher itself is secrets::PasswordCipher; here are its text form
// (Base64) and the installation's default key.
//
// An empty key means the default key, a setting of the installation: the
// line "string-cipher-key = ..." of the configuration file that also holds
// the envelope password. It is never compiled in and never logged.

// Raised when a text has to be enciphered under the default key and none
// is configured: no weak stand-in key is ever used.
class CipherKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Standard Base64 (no line breaks) of the cipher text; empty for an empty
// source. Raises CipherKeyError without a usable key, std::runtime_error on
// a failure of the cipher.
std::string EncryptString(std::string_view source, std::string_view key = {});
// The plain text, or nothing when the source is not a cipher text made
// under this key (another key, a damaged or hand-edited value, no key
// configured): a cipher text must never pass for the plain text. Never raises.
std::string DecryptString(std::string_view source, std::string_view key = {});
// Whether a default key is configured (reads the configuration file once).
bool HasStringCipherKey();

// The "string-cipher-key" value of the installation's settings file, or
// nothing when the file, the key or a value is missing.
std::optional<std::string> ReadStringCipherKey(const std::filesystem::path& file);
// Reads the default key from the configuration file once; later calls do
// nothing. The program calls it at start-up; the cipher calls it on first use.
void LoadStringCipherKey();
// Replaces the default key; an empty key means none. Counts as loaded.
void SetStringCipherKey(std::string key);
// Wipes the default key from memory; the next use reads the file again.
void ClearStringCipherKey();
