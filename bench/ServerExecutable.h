#pragma once

// The server a bench or stress starts: the one built beside it, or another
// executable named by CATALOGUE_SERVER, to compare two builds.
#include <cstdlib>
#include <string>

namespace bench {

inline std::string serverExecutable()
{
    const char* other = std::getenv("CATALOGUE_SERVER");
    return other && *other ? other : SERVER_EXECUTABLE;
}

} // namespace bench
