// A peak hold without hold time hands a block of plain magnitudes on as it
// is; any sample that is not one (a sign bit, NaN, a denormal) makes it take
// the per-sample maximum instead. Each such sample at every place of a long
// block (the eight-wide test's groups, their edges and the tail) must give
// the per-sample result: |x|, 0 for NaN and for denormals under the
// processing control word.
#include "engine/blocks/averaging.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using testsupport::BlockRunner;

TEST(PeakHoldMagnitudes, EveryOddSampleAnywhereInTheBlockGivesThePerSampleResult)
{
    testsupport::MxcsrGuard guard;
    _mm_setcsr(0x9FC0); // denormals read as zero, flushed to zero
    const float odd[] = {-0.0f,
                         -0.25f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min() / 2.0f,
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::min()};
    for (int block : {16, 37, 256})
        for (float v : odd)
            for (int place : {0, 7, 8, 15, 16, 31, 32, block - 1}) {
                if (place >= block)
                    continue;
                BlockRunner r(48000.0f);
                std::vector<float> x(std::size_t(3 * block), 0.5f);
                x[std::size_t(block + place)] = v; // in the second block
                PeakHold h(&r.env, 0.0f);
                h.setInput(r.input(x));
                const std::vector<float> y = r.run({&h}, x.size(), block)[0];
                for (std::size_t t = 0; t < x.size(); ++t) {
                    // By the bits: under this control word comparisons read denormals as zero.
                    std::uint32_t bits = 0;
                    std::memcpy(&bits, &x[t], sizeof bits);
                    bits &= 0x7fffffffu;
                    const bool zero = bits > 0x7f800000u || bits < 0x00800000u;
                    float expected = 0.0f;
                    if (!zero)
                        std::memcpy(&expected, &bits, sizeof expected);
                    std::uint32_t got = 0, want = 0;
                    std::memcpy(&got, &y[t], sizeof got);
                    std::memcpy(&want, &expected, sizeof want);
                    ASSERT_EQ(got, want)
                        << "block " << block << " value " << v << " at " << place << ", sample " << t << ": " << y[t] << " expected " << expected;
                }
            }
}

} // namespace
