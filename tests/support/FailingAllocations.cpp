/*
 * Replaces the program's global operator new and delete so that one chosen allocation on a thread
 * throws std::bad_alloc. The throwing forms of new call allocate() and the nothrow forms reach it
 * through allocateOrNull(), so both draw on one countdown. arm() starts that countdown and
 * disarm() stops it; FailOne ties the two to a scope. The state is thread_local, so the outcome
 * must be asked for on the thread that was armed.
 */
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace failing_allocations {

namespace {

// Allocations to serve on this thread before the one that fails; negative:
// none fails. Plain data: read inside operator new, which must not allocate.
thread_local long long beforeFailure = -1;
thread_local bool failed = false;

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    // Counts down once per call while armed. With a skip of 2, two calls find 2 and 1 and are
    // served, and the third finds 0 and throws; the counter is then -1, so later calls are served
    // again.
    if (beforeFailure >= 0 && beforeFailure-- == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
    // null.
    if (size == 0)
        size = 1;
    for (;;) {
        void* p = nullptr;
        if (alignment > alignof(std::max_align_t)) {
            if (posix_memalign(&p, alignment, size) != 0)
                p = nullptr;
        } else {
            p = std::malloc(size);
        }
        if (p)
            return p;
        // A handler that returns is expected to have freed some memory, so the allocation is tried
        // again.
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateOrNull(std::size_t size, std::size_t alignment = 0) noexcept
{
    try {
        return allocate(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void arm(size_t skip)
{
    failed = false;
    beforeFailure = static_cast<long long>(skip);
}

bool disarm()
{
    // `failed` is left as it is, so the outcome can still be read until the next arm().
    beforeFailure = -1;
    return failed;
}

FailOne::FailOne(size_t skip)
{
    arm(skip);
}

FailOne::~FailOne()
{
    disarm();
}

bool FailOne::struck() const
{
    return failed;
}

} // namespace failing_allocations

using failing_allocations::allocate;
using failing_allocations::allocateOrNull;

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size, std::size_t(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull(size, std::size_t(a));
}

// One free() fits every form, since it releases memory from malloc and posix_memalign alike.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
