#pragma once

#include <string>

namespace remoting {

class Structure;

// A readable, indented rendering of a record or array and everything it
// holds, fields in binary wire order. For diagnostics and tools.
std::string dumpText(const Structure* value, int indent = 0);

// A string value quoted, with control and non-ASCII bytes escaped.
std::string quoteText(const std::string& text);

} // namespace remoting
