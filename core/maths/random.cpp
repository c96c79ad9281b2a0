/*
 * Advances one process-wide state by compare-and-swap, so concurrent callers each take their own
 * step of one sequence.
 */
#include "core/maths/random.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> sharedState{1};

} // namespace

std::int32_t sharedRandom()
{
    std::uint32_t old = sharedState.load(std::memory_order_relaxed);
    std::uint32_t next = RandomGenerator::step(old);
    // A failed exchange reloads old, so next must be recomputed from it.
    while (!sharedState.compare_exchange_weak(old, next, std::memory_order_relaxed))
        next = RandomGenerator::step(old);
    return RandomGenerator::output(next);
}

void seedSharedRandom(std::uint32_t seed)
{
    sharedState.store(seed, std::memory_order_relaxed);
}
