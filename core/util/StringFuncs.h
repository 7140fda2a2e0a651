#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Text routines shared by the client. Texts are 8-bit strings in the
// system's code page, which is UTF-8 here.

// S without its first "{" and its first "}".
std::string RemoveGuidBraces(std::string_view s);
// A GUID text with or without braces, with exactly one pair.
std::string AddGuidBraces(std::string_view s);

// The characters "0".."9" of S, in order.
std::string ExtractDigits(std::string_view s);

// Hyphenated telephone number by the count of digits in S: 7 ddd-dddd,
// 8 d-ddd-dddd, 9 dd-ddd-dddd, 10 ddd-ddd-dddd, 11 1-ddd-ddd-dddd or
// ddd-dddd-dddd, 12 and more ddd-dddd- and every further digit. Fewer than
// seven digits: S unchanged.
std::string FormatPhoneNumber(std::string_view s);

// S with every run of spaces reduced to one space.
std::string RemoveDoubleSpaces(std::string_view s);

// Overwrites TEXT with zeros and empties it, for secrets. Best effort:
// copies made before may survive elsewhere in the heap.
void wipe(std::string& text);

// ---- String cipher: protects the passwords kept in the user's settings.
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

// The "string-cipher-key" value of a "key = value" file ('#' starts a
// comment line), or nothing when the file, the key or a value is missing.
std::optional<std::string> ReadStringCipherKey(const std::filesystem::path& file);
// Reads the default key from the configuration file once; later calls do
// nothing. The program calls it at start-up; the cipher calls it on first use.
void LoadStringCipherKey();
// Replaces the default key; an empty key means none. Counts as loaded.
void SetStringCipherKey(std::string key);
// Wipes the default key from memory; the next use reads the file again.
void ClearStringCipherKey();

// ---- Readable quantities.

// "0 bytes", "1 byte", "1023 bytes", "1.0 kilobyte", "1.5 kilobytes", up to
// the 1024^4 unit; one decimal with the user's decimal separator.
std::string FormatByteSize(int64_t size);

// "999 milliseconds", "1 second", "1 minute, 1 second", "1 hour, 0 minutes,
// 0 seconds", up to years; a month counts 30 days and a year 12 months.
std::string FormatElapsedTime(int64_t milliseconds);

// The 194 country names offered for a manufacturer's address, in a fixed
// order, joined by CR LF.
std::string GetCountryList();
