#pragma once
// Rest shortcut for sample kernels fed one repeated value (digital silence,
// a settled level).
#include <algorithm>

// `run(n)` computes the first n output samples of a kernel that works four
// samples at a time from the start of its block and ends a last partial
// group its own way. When every input repeats one value and the kernel's
// state (if any) is set by its first sample, groups differ from the first
// only in that last partial group: run 4 + count % 4 samples and copy. The
// result is bit for bit that of run(count).
template <typename Run>
void runRepeatedInput(float* out, int count, Run run)
{
    const int rest = count % 4;
    if (count < 8) {
        run(count);
        return;
    }
    run(4 + rest);
    // The partial group (at 4) goes to the end; the first repeats in the middle.
    std::copy(out + 4, out + 4 + rest, out + count - rest);
    for (int i = 4; i < count - rest; i += 4)
        std::copy(out, out + 4, out + i);
}
