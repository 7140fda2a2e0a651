/*
 * Formats message texts of whatever length and raises the failed-assignment error with one.
 */
#include "Errors.h"

#include <cstdarg>
#include <cstdio>

namespace remoting {

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // Measuring uses up a va_list, so args stays fresh for printing.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    va_end(args);
    return out;
}

void throwConvert(const char* sourceName, const char* targetName)
{
    // Only the source may be null.
    throw ConvertError(format("Cannot assign a %s to a %s", sourceName ? sourceName : "nil", targetName));
}

} // namespace remoting
