#pragma once

#include <cstdint>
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
