// The wide form of up to four plain smoothers against a per-sample
// computation of the plain run: every output and state bit for bit.
#include "engine/blocks/capacitor_lanes_avx2.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The plain run of one smoother: towards the input by the attack coefficient
// on the way up, the release one on the way down, a coefficient of 1 jumping.
float plainStep(double& y, float in, double attack, double release)
{
    const double x = double(in), d = x - y;
    if (d > 0.0)
        y = attack == 1.0 ? x : y + attack * d;
    else
        y = release == 1.0 ? x : y + release * d;
    return float(y);
}

struct LaneCase
{
    const char* name;
    double attack[4];
    double release[4];
};

TEST(CapacitorLanesAvx2, EveryLaneHasThePlainRunsBits)
{
    if (!vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 on this processor";
    testsupport::MxcsrGuard guard;
    const LaneCase cases[] = {
        {"no jumps", {0.01, 0.2, 0.0005, 0.7}, {0.001, 0.05, 0.3, 0.0001}},
        {"every attack jumps", {1.0, 1.0, 1.0, 1.0}, {0.001, 0.05, 0.3, 0.0001}},
        {"some jump", {0.01, 1.0, 0.0005, 0.7}, {1.0, 0.05, 0.3, 1.0}},
    };
    for (const LaneCase& c : cases)
        for (int n = 1; n <= 4; ++n)
            for (int count : {1, 7, 256}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << n << " lanes, count " << count);
                std::vector<std::vector<float>> in, out, want;
                double states[4], wantStates[4];
                CapacitorPlainLane lanes[4];
                for (int k = 0; k < n; ++k) {
                    in.push_back(testsupport::noise(std::size_t(count), 1.0f, std::uint32_t(7 + k)));
                    for (float& v : in.back())
                        v = v * v; // squared levels, as the smoothers see them
                    out.emplace_back(std::size_t(count), -1.0f);
                    want.emplace_back(std::size_t(count), 0.0f);
                    states[k] = wantStates[k] = 0.1 * k;
                }
                for (int k = 0; k < n; ++k) {
                    lanes[k] = CapacitorPlainLane{in[std::size_t(k)].data(), out[std::size_t(k)].data(), c.attack[k],
                                                  c.release[k], &states[k]};
                    for (int i = 0; i < count; ++i)
                        want[std::size_t(k)][std::size_t(i)] =
                            plainStep(wantStates[k], in[std::size_t(k)][std::size_t(i)], c.attack[k], c.release[k]);
                }
                capacitorPlainLanesAvx2(lanes, n, count);
                for (int k = 0; k < n; ++k) {
                    EXPECT_EQ(std::memcmp(out[std::size_t(k)].data(), want[std::size_t(k)].data(),
                                          std::size_t(count) * sizeof(float)),
                              0)
                        << "lane " << k;
                    EXPECT_EQ(std::memcmp(&states[k], &wantStates[k], sizeof(double)), 0) << "lane " << k;
                }
            }
}

} // namespace
