// mimalloc gives freed pages back to the system 25 ms after they empty, and
// the next long list faults them in again: a 10,000-product reply every few
// tens of milliseconds cost some 3,000 page faults each time. Freed pages
// are kept for a second instead. A delay set in the environment still wins.
//
// mimalloc 2.0 (Debian 12) gives back the free pages of a segment that
// still holds live objects only when its thread next takes a page there,
// which an idle worker never does, and mi_collect does not either: the
// server kept some 170 MB after a 100,000-product list. So a worker idle
// for a while hands its heap to the process (mi_thread_done), its free
// pages go back at once, and its next call starts a new heap.
//
// mimalloc's own operator new ends the process when the system has no
// memory left for it: built as C, it cannot throw, and it never sees the
// program's new handler. One request too large for what remains (under an
// address-space limit, or with the system's memory spent) then took the
// server down with every call under way. The operators below throw
// std::bad_alloc instead, as the standard has it, so that only the call
// that asked fails.
#include "remoting/Workers.h"

#include <mimalloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// After a failure: the program's new handler, as long as it frees
// something, then std::bad_alloc.
[[gnu::noinline]] void* allocateAfterFailure(std::size_t size, std::size_t alignment)
{
    for (;;) {
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
        if (void* block = alignment ? mi_malloc_aligned(size, alignment) : mi_malloc(size))
            return block;
    }
}

// The strings and vectors of a long list come through here: the way without a
// failure is one call.
inline void* allocate(std::size_t size)
{
    if (void* block = mi_malloc(size)) [[likely]]
        return block;
    return allocateAfterFailure(size, 0);
}

void* allocate(std::size_t size, std::align_val_t alignment)
{
    if (void* block = mi_malloc_aligned(size, static_cast<std::size_t>(alignment)))
        return block;
    return allocateAfterFailure(size, static_cast<std::size_t>(alignment));
}

template <class... Alignment>
void* allocateOrNull(std::size_t size, Alignment... alignment) noexcept
{
    try {
        return allocate(size, alignment...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void releaseThreadHeap()
{
    // Empty segments back to the system now, not after the cache's delay;
    // then the rest of the heap, whose live objects other threads may free
    // or take over.
    mi_collect(true);
    mi_thread_done();
}

// For a thread that goes on: pages freed with the delay set go back only
// once it has passed and the thread next takes or frees a page beside
// them, which an idle window never does; mi_collect does not hasten them.
// Freed and collected without the delay, they go at once.
void collectNow(void (*freeing)())
{
    const long delay = mi_option_get(mi_option_decommit_delay);
    mi_option_set(mi_option_decommit_delay, 0);
    freeing();
    mi_collect(true);
    mi_option_set(mi_option_decommit_delay, delay);
}

struct ListAllocatorOptions {
    ListAllocatorOptions()
    {
        if (!std::getenv("MIMALLOC_DECOMMIT_DELAY") && !std::getenv("MIMALLOC_RESET_DELAY"))
            mi_option_set(mi_option_decommit_delay, 1000);
        // What a thread leaves, at its end or in releaseThreadHeap, gives
        // its free pages back at once, not after the delay: the blocks it
        // gave back last are freed just before. A thread that ends after
        // each call costs its successor some 40 page faults a call.
        if (!std::getenv("MIMALLOC_ABANDONED_PAGE_DECOMMIT"))
            mi_option_enable(mi_option_abandoned_page_decommit);
        // Not mimalloc's large OS pages: of the segments it takes in them it
        // gives back only those wholly free, never free pages among live
        // ones, so an editor that had shown 100,000 products kept some
        // 120 MB showing three, against 70 without. They saved it some 6%
        // of its processor time over such a login: the kernel zeroes each
        // fresh page whatever its size, and that is most of the cost.
        remoting::setAllocatorRelease(releaseThreadHeap);
        remoting::setAllocatorCollect(collectNow);
    }
} listAllocatorOptions;

} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size, alignment);
}

void operator delete(void* block) noexcept { mi_free(block); }
void operator delete[](void* block) noexcept { mi_free(block); }
void operator delete(void* block, std::size_t) noexcept { mi_free(block); }
void operator delete[](void* block, std::size_t) noexcept { mi_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { mi_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { mi_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { mi_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { mi_free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { mi_free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { mi_free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(block); }
