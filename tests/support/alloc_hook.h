#pragma once
// Counts heap allocations made by the calling thread while a scope is armed,
// so tests can show that a processing path allocates nothing.
#include <cstddef>

namespace testsupport {

struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
    std::size_t start;
};

} // namespace testsupport
