#pragma once
// Counts heap allocations made by the calling thread while a scope is armed,
// so tests can show that a processing path allocates nothing, and keeps the
// largest one, so they can show that a file was not read whole.
#include <cstddef>

namespace testsupport {

struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const;
    // The largest single allocation of the thread since this scope began.
    std::size_t largest() const;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
    std::size_t start;
    std::size_t outerLargest;
};

} // namespace testsupport
