// Every style comes back after a burst of NaN, infinities and huge values in
// the input: the output is finite again and compresses as it did before.
#include "engine/quellix_test_host.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testsupport::Host;

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

std::vector<float> runStyle(CompressorStyle style, const std::vector<float>& input, float rate)
{
    QuellixProcessor p(chl::layoutMono);
    Host host(p);
    host.set(p.styleParam, float(p.styleParam.indexOfValue(style)));
    host.set(p.thresholdParam, -30.0f);
    host.set(p.ratioParam, 4.0f);
    host.setRate(rate);
    return host.run({input}, 256)[0];
}

TEST(QuellixStyleRecovery, EveryStyleRecoversFromBrokenInput)
{
    testsupport::MxcsrGuard guard;
    const float rate = 48000.0f;
    const std::size_t n = 3 * 48000;
    std::vector<float> clean(n);
    for (std::size_t i = 0; i < n; ++i)
        clean[i] = float(0.5 * std::sin(2.0 * 3.141592653589793 * 441.0 * double(i) / rate));
    std::vector<float> broken = clean;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 3e38f, -1e30f};
    for (std::size_t i = 0; i < 300; ++i)
        broken[24000 + i] = bad[i % 5];

    for (int s = 0; s < 14; ++s) {
        const auto style = static_cast<CompressorStyle>(s);
        SCOPED_TRACE(testing::Message() << "style " << s);
        const auto reference = runStyle(style, clean, rate);
        const auto y = runStyle(style, broken, rate);
        // Finite again within a second of the burst, then for good.
        for (std::size_t i = 24000 + 48000; i < n; ++i)
            ASSERT_TRUE(std::isfinite(y[i])) << i;
        // And compressing as before: the level of the last half second
        // within 0.5 dB of a run that never saw the burst.
        const double a = rms(y, n - 24000, n);
        const double b = rms(reference, n - 24000, n);
        ASSERT_GT(b, 0.01);
        EXPECT_NEAR(20.0 * std::log10(a / b), 0.0, 0.5);
    }
}

} // namespace
