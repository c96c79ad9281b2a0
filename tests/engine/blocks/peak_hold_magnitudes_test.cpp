// A peak hold without hold time hands a block of plain magnitudes on as it
// is; any sample that is not one (a sign bit, NaN, a denormal) makes it take
// the per-sample maximum instead. Each such sample at every place of a long
// block (the eight-wide test's groups, their edges and the tail) must give
// the per-sample result: |x|, 0 for NaN and for denormals under the
// processing control word.
#include "engine/blocks/averaging.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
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

// While the hold time holds, the hold reads it from the value kept with it
// rather than from its block: every output bit must be that of a hold whose
// hold time comes from a producer that never holds (its block read every
// time), through jumps of the hold time, at every block size, on signed and
// rectified stretches with NaN, infinity, -0 and denormals.
TEST(PeakHoldMagnitudes, HeldHoldTimeGivesTheBitsOfOneReadFromItsBlock)
{
    testsupport::MxcsrGuard guard;
    constexpr std::size_t length = 6000;
    testsupport::TestRandom rnd(7);
    std::vector<float> x = rnd.whiteNoise(length);
    for (std::size_t k = 0; k < 2500; ++k)
        x[k] = std::fabs(x[k]); // a rectified level: blocks handed on
    for (std::size_t k = 3; k < length; k += 211)
        x[k] = std::fabs(x[k]) * 1e-39f; // denormal
    x[1301] = std::numeric_limits<float>::quiet_NaN();
    x[1302] = -0.0f;
    x[4400] = -std::numeric_limits<float>::infinity();
    std::fill(x.begin() + 5000, x.begin() + 5300, 0.0f);
    struct Jump
    {
        std::size_t at;
        float ms;
    };
    for (unsigned controlWord : {0x1F80u, 0x9FC0u}) {
        _mm_setcsr(controlWord);
        for (int block : {1, 37, 256})
            for (float ms : {0.0f, 0.01f, 3.0f}) {
                const Jump jumps[] = {{1900, 0.5f}, {3100, ms}, {4700, 0.0f}};
                BlockRunner r(48000.0f);
                wave::Producer* in = r.input(x);
                PeakHold held(&r.env, 5.0f), read(&r.env, 5.0f);
                testsupport::ConstantSource readHold(&r.env, ms);
                held.holdTime.setValue(ms, 0.0f);
                read.holdTime.connect(&readHold);
                held.setInput(in);
                read.setInput(in);
                std::size_t next = 0;
                int heldFrames = 0;
                const auto y = r.run(
                    {&held, &read}, length, block,
                    [&](std::size_t pos) {
                        for (; next < std::size(jumps) && jumps[next].at <= pos; ++next) {
                            held.holdTime.setValue(jumps[next].ms, 0.0f);
                            readHold.value = jumps[next].ms;
                        }
                    },
                    [&](std::size_t, int) { heldFrames += held.holdTimeHeld() ? 1 : 0; });
                for (std::size_t t = 0; t < length; ++t) {
                    std::uint32_t a = 0, b = 0;
                    std::memcpy(&a, &y[0][t], sizeof a);
                    std::memcpy(&b, &y[1][t], sizeof b);
                    ASSERT_EQ(a, b) << "control word " << controlWord << " block " << block << " hold " << ms
                                    << " ms, sample " << t;
                }
                EXPECT_GT(heldFrames, 0);
                EXPECT_FALSE(read.holdTimeHeld());
            }
    }
}

} // namespace
