#pragma once

#include <string>
#include <string_view>

namespace remoting {

// The 8-bit strings of the contracts are Windows-1252, as Windows peers of
// the protocol expect. These convert where they meet UTF-8 text (Qt, XML,
// SQLite). A character Windows-1252 cannot hold becomes '?', and so does a
// malformed UTF-8 sequence.
std::string cp1252ToUtf8(std::string_view text);
std::string utf8ToCp1252(std::string_view text);
// Whether Windows-1252 holds the character, so that it crosses the wire
// unchanged.
bool cp1252Holds(char32_t c);

} // namespace remoting
