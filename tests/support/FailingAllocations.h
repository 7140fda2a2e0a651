#pragma once

#include <cstddef>

// Allocations through operator new that fail on demand, on one thread: a
// test program that links FailingAllocations.cpp allocates through it.
// Made for walking a piece of code through every allocation it makes, one
// failing at a time, to show that none of them leaves shared state broken.
namespace failing_allocations {

// While it lives, the allocation `skip` allocations from now on the
// calling thread (0: the next) fails with std::bad_alloc, once; the
// others, before and after it, are served.
class FailOne {
public:
    explicit FailOne(size_t skip);
    ~FailOne();
    FailOne(const FailOne&) = delete;
    FailOne& operator=(const FailOne&) = delete;

    // Whether the allocation failed: false once the code ran out of
    // allocations before it came.
    bool struck() const;
};

// The same for code that runs on past the caller's scope (what a handler's
// caller does after it): armed until disarm(), which answers whether the
// allocation failed.
void arm(size_t skip);
bool disarm();

} // namespace failing_allocations
