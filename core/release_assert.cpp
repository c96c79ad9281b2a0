/*
 * Prints the message, then raises the flag; relaxed order suffices because the store publishes no
 * other data.
 */
#include "core/release_assert.h"

#include <cstdio>

std::atomic<std::uint8_t> releaseAssertFailed{0};

void releaseAssertFail() noexcept
{
    std::fputs("release_assert failed\n", stderr);
    releaseAssertFailed.store(1, std::memory_order_relaxed);
}
