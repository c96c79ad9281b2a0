/*
 * Replaces the global new and delete operators so that a thread's heap allocations can be counted.
 * The new operators go through allocate, which updates thread-local totals while an
 * AllocationCounter is alive on that thread. Counters take their results from those totals, and
 * scopes may nest.
 */
#include "support/alloc_hook.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t allocations = 0;
// A depth rather than a flag, so the end of an inner scope leaves the outer one counting.
thread_local int armed = 0;
thread_local std::size_t largestAllocation = 0;

void* allocate(std::size_t size, std::size_t align)
{
    if (armed > 0) {
        ++allocations;
        if (size > largestAllocation)
            largestAllocation = size;
    }
    // malloc(0) may return null, which would be mistaken for a failure below.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (align > alignof(std::max_align_t)) {
        // Rounds the size up to a multiple of the alignment: 100 bytes at 64 become 128.
        if (posix_memalign(&p, align, (size + align - 1) / align * align) != 0)
            p = nullptr;
    } else {
        p = std::malloc(size);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace testsupport {
AllocationCounter::AllocationCounter() : start(allocations), outerLargest(largestAllocation)
{
    // Starts a fresh peak for this scope; the destructor puts the outer one back if it was larger.
    largestAllocation = 0;
    ++armed;
}
AllocationCounter::~AllocationCounter()
{
    --armed;
    if (outerLargest > largestAllocation)
        largestAllocation = outerLargest;
}
std::size_t AllocationCounter::count() const { return allocations - start; }
std::size_t AllocationCounter::largest() const { return largestAllocation; }
} // namespace testsupport

void* operator new(std::size_t n) { return allocate(n, 0); }
void* operator new[](std::size_t n) { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate(n, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate(n, 0); } catch (...) { return nullptr; }
}
// free accepts memory from both malloc and posix_memalign, so all delete forms can share it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
