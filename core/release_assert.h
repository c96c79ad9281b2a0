#pragma once
// Failed range and consistency checks are reported, remembered and survived:
// the message goes to standard error, a process-wide byte flag is raised and
// the caller carries on with its own fallback.
#include <atomic>
#include <cstdint>

// 1 once any check in the process has failed, else 0. Atomic because checks
// fail on the audio thread as well as on the main thread.
extern std::atomic<std::uint8_t> releaseAssertFailed;

// Writes "release_assert failed" to standard error and raises the flag.
void releaseAssertFail() noexcept;

// Returns the condition; a false condition is reported through releaseAssertFail.
inline bool releaseAssert(bool condition) noexcept
{
    if (!condition)
        releaseAssertFail();
    return condition;
}
