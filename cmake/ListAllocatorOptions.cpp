// mimalloc gives freed pages back to the system 25 ms after they empty, and
// the next long list faults them in again: a 10,000-product reply every few
// tens of milliseconds cost some 3,000 page faults each time. Freed pages
// are kept for a second instead. A delay set in the environment still wins.
#include <mimalloc.h>

#include <cstdlib>

namespace {

struct ListAllocatorOptions {
    ListAllocatorOptions()
    {
        if (!std::getenv("MIMALLOC_DECOMMIT_DELAY") && !std::getenv("MIMALLOC_RESET_DELAY"))
            mi_option_set(mi_option_decommit_delay, 1000);
    }
} listAllocatorOptions;

} // namespace
