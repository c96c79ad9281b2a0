#pragma once
// Restores the SSE control register when a test that runs audio processing ends.
#include <xmmintrin.h>

namespace testsupport {

class MxcsrGuard
{
public:
    MxcsrGuard() : saved(_mm_getcsr()) {}
    ~MxcsrGuard() { _mm_setcsr(saved); }
    MxcsrGuard(const MxcsrGuard&) = delete;
    MxcsrGuard& operator=(const MxcsrGuard&) = delete;

private:
    unsigned saved;
};

} // namespace testsupport
