// Half-band oversampling converters: designs, latencies, responses and graph use.
#include "dsp/routing/oversampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"

namespace {

using wave::BasicBlock;
using wave::Environment;
using wave::SubEnvironment;

constexpr double pi = 3.14159265358979323846;
// LatencyTable pairs its rows with this array and its columns with factors, so the order of both
// arrays and of that table must stay the same.
const float rates[] = {44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
const int factors[] = {2, 4, 8, 16, 32};

// Kaiser-windowed half-band design computed independently in double precision.
std::vector<double> referenceHalfBand(double transition, double attenuation)
{
    // Rounding to 4k + 1 taps makes the half length h even, so the centre tap has an even index
    // and the non-zero side taps have odd ones. With 90 dB and a transition of 8000 / 48000 the
    // estimate is int(68.57) = 68, then floor(70 / 4) = 17, giving 69 taps with h = 34. A
    // transition of 0.5 gives 25 taps.
    const int n = 4 * int(std::floor((2 + int((attenuation - 7.95) * 2.0 / 14.36 / transition)) / 4.0)) + 1;
    const int h = (n - 1) / 2;
    const double beta = 0.1102 * (attenuation - 8.7);
    std::vector<double> taps(static_cast<std::size_t>(n));
    double sum = 0.0;
    for (int i = -h; i <= h; ++i) {
        // The Kaiser window is 1 at the centre and falls to 1 / I0(beta) at i = -h and h, where
        // the square root reaches exactly zero. Going beyond h would take the root of a negative
        // number.
        const double w = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - double(i) * i / (double(h) * h))) /
                         std::cyl_bessel_i(0.0, beta);
        // The centre is given directly because the sinc formula would divide zero by zero there.
        // For other even i the sine is zero up to rounding, which is the half-band property the
        // polyphase branch relies on.
        const double ideal = i == 0 ? 0.5 : std::sin(i * pi / 2) / (pi * i);
        taps[std::size_t(i + h)] = w * ideal;
        sum += w * ideal;
    }
    // Windowing shifts the gain at DC slightly, so the taps are scaled to unit sum. Without this
    // step the comparison with the style's taps would be off by that common factor.
    for (double& t : taps)
        t /= sum;
    return taps;
}

// A base environment at a rate with a sub-environment at factor F, a style
// and a converter pair.
struct Rig
{
    // Rate and factor are set before the style and converters are built, because tests read stage
    // counts and latencies straight after construction without calling prepare. maxBlock is the
    // block size of the base environment, not a limit on what upDown may be asked to convert.
    Rig(float rate, int factor, int maxBlock = 256) : base(maxBlock, false), sub(&base)
    {
        base.setSampleRate(rate);
        sub.setFactor(factor);
        style = std::make_unique<sr::ConverterStyle>(&base, &sub);
        up = std::make_unique<sr::Interpolator>(style.get());
        down = std::make_unique<sr::Decimator>(style.get());
    }

    // Up and down again in blocks of blockSize base-rate samples.
    std::vector<float> upDown(const std::vector<float>& in, int blockSize)
    {
        const int f = std::max(sub.factor(), 1);
        std::vector<float> wide(std::size_t(blockSize * f) + 8), out(in.size());
        for (std::size_t p = 0; p < in.size(); p += std::size_t(blockSize)) {
            // The last block is shorter when blockSize does not divide the input, for example 300
            // samples in blocks of 64 end with one of 44.
            const int n = int(std::min<std::size_t>(std::size_t(blockSize), in.size() - p));
            up->convert(&in[p], wide.data(), n);
            down->convert(wide.data(), &out[p], n);
        }
        return out;
    }

    // Declaration order matters: members are destroyed in reverse, so the converters go before the
    // style they point to, and the style before the two environments it was given.
    Environment base;
    SubEnvironment sub;
    std::unique_ptr<sr::ConverterStyle> style;
    std::unique_ptr<sr::Interpolator> up;
    std::unique_ptr<sr::Decimator> down;
};

std::vector<float> sine(double frequency, double rate, float amplitude, int length)
{
    std::vector<float> s(std::size_t(length), 0.0f);
    for (int i = 0; i < length; ++i)
        s[std::size_t(i)] = float(amplitude * std::sin(2.0 * pi * frequency * i / rate));
    return s;
}

// Amplitude of one frequency in a Hann-windowed stretch of signal.
double toneAmplitude(const std::vector<float>& x, std::size_t start, std::size_t length, double frequency, double rate)
{
    std::complex<double> acc = 0.0;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        // The Hann window keeps a strong tone that does not complete a whole number of cycles from
        // leaking into the bins of the weak images measured next to it.
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * double(i) / double(length));
        acc += w * double(x[start + i]) * std::polar(1.0, -2.0 * pi * frequency * double(i) / rate);
        windowSum += w;
    }
    // A real tone of amplitude A puts only A / 2 at the positive frequency, so acc has a magnitude
    // of about A * windowSum / 2. The factor 2 and the division turn that back into A.
    return 2.0 * std::abs(acc) / windowSum;
}

TEST(ConverterDesign, TapCountsAtEveryRate)
{
    struct Case
    {
        float rate;
        // The sharp transition runs from 20 kHz to the base rate minus 20 kHz, so it narrows as
        // the rate falls. At 44.1 kHz it is 4100 / 44100 = 0.093 of the rate and takes 125 taps;
        // at 192 kHz it is 0.79 and takes 17.
        int sharp;
    } cases[] = {{44100.0f, 125}, {48000.0f, 69}, {88200.0f, 21}, {96000.0f, 21}, {192000.0f, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate, 2);
        // The wide set stays at 25 taps whatever the rate, since its transition is a fixed 0.5.
        EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::wideSet), 25);
        EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::sharpSet), c.sharp);
        // A branch holds only the taps at odd indices: 125 taps have 62 of them, and 25 taps have
        // 12.
        EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::sharpBranchSet), (c.sharp - 1) / 2);
        EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::wideBranchSet), 12);
    }
}

TEST(ConverterDesign, TapsMatchAnIndependentKaiserDesign)
{
    Rig rig(48000.0f, 4);
    struct Case
    {
        int set;
        // Relative to the rate on the low side of the stage. For the sharp set this is (48000 - 2
        // * 20000) / 48000, with the pass band ending at 20 kHz.
        double transition;
    } cases[] = {{sr::ConverterStyle::wideSet, 0.5}, {sr::ConverterStyle::sharpSet, 8000.0 / 48000.0}};
    for (const Case& c : cases) {
        const std::vector<double> ref = referenceHalfBand(c.transition, 90.0);
        ASSERT_EQ(rig.style->tapCount(c.set), int(ref.size()));
        const float* taps = rig.style->taps(c.set);
        for (std::size_t i = 0; i < ref.size(); ++i)
            EXPECT_NEAR(taps[i], ref[i], 2e-7) << "set " << c.set << " tap " << i;

        // The polyphase branch: the odd taps, normalised to unit sum.
        const int branch = c.set == sr::ConverterStyle::wideSet ? sr::ConverterStyle::wideBranchSet
                                                                  : sr::ConverterStyle::sharpBranchSet;
        const float* b = rig.style->taps(branch);
        double oddSum = 0.0;
        // With 69 taps m runs from 0 to 33. The odd taps add up to about one half, the centre tap
        // supplying the rest, so dividing by their sum roughly doubles them and gives the branch
        // unit gain at DC.
        for (std::size_t m = 0; 2 * m + 1 < ref.size(); ++m)
            oddSum += ref[2 * m + 1];
        for (int m = 0; m < rig.style->tapCount(branch); ++m)
            EXPECT_NEAR(b[m], ref[std::size_t(2 * m + 1)] / oddSum, 4e-7) << "branch tap " << m;
    }
}

TEST(ConverterDesign, LatencyTable)
{
    // Each entry is the delay of the way up plus the way down, in base-rate samples. At 48 kHz the
    // sharp stage delays by 34 samples at the doubled rate, 17 at the base rate, so both ways take
    // 34. The next stage delays by 12 samples at four times the rate, 3 each way, giving 40. Later
    // stages are padded to whole samples, adding 4, 2 and 2.
    const int expected[5][5] = {
        {62, 68, 72, 74, 76}, // 44100
        {34, 40, 44, 46, 48}, // 48000
        {10, 16, 20, 22, 24}, // 88200
        {10, 16, 20, 22, 24}, // 96000
        {8, 14, 18, 20, 22},  // 192000
    };
    for (int r = 0; r < 5; ++r) {
        Rig rig(rates[r], 2);
        EXPECT_EQ(rig.style->latency(1), 0);
        for (int f = 0; f < 5; ++f) {
            EXPECT_EQ(rig.style->latency(factors[f]), expected[r][f]) << rates[r] << " x" << factors[f];
            // The free function must agree with a style left at its defaults, here a 90 dB
            // attenuation and a 20 kHz pass band.
            EXPECT_EQ(sr::computeConverterLatency(factors[f], rates[r], 90.0f, 20000.0f), expected[r][f]);
        }
    }
    EXPECT_EQ(sr::computeConverterLatency(1, 44100.0f, 90.0f, 20000.0f), 0);
}

TEST(ConverterDesign, StagesAt48kHz)
{
    Rig rig(48000.0f, 2);
    ASSERT_EQ(rig.down->stageCount(), 1);
    EXPECT_EQ(rig.down->stageTapCount(0), 69);
    ASSERT_EQ(rig.up->stageCount(), 1);
    // The interpolator stage counts only its branch taps, 34, while the decimator stage counts the
    // full 69.
    EXPECT_EQ(rig.up->stageTapCount(0), 34);
    EXPECT_EQ(rig.style->latency(2), 34);

    Rig deep(48000.0f, 32);
    // Each stage changes the rate by two, so a factor of 32 needs five. Stage 0 is next to the
    // base rate and is the only one using the sharp set.
    ASSERT_EQ(deep.down->stageCount(), 5);
    EXPECT_EQ(deep.down->stageTapCount(0), 69);
    EXPECT_EQ(deep.up->stageTapCount(0), 34);
    for (int s = 1; s < 5; ++s) {
        EXPECT_EQ(deep.down->stageTapCount(s), 25);
        EXPECT_EQ(deep.up->stageTapCount(s), 12);
        // Every stage's delay is a whole number of base-rate samples.
        const int v = 2 << s;
        EXPECT_EQ((12 + deep.down->stagePhaseOffset(s)) % v, 0);
        // The interpolator's offset is counted at the lower of the stage's two rates, so it is
        // doubled before it is added to the 12.
        EXPECT_EQ((12 + 2 * deep.up->stagePhaseOffset(s)) % v, 0);
    }
}

TEST(ConverterDesign, SampleRateChangeRedesignsTheSharpSet)
{
    Rig rig(44100.0f, 4);
    EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::sharpSet), 125);
    rig.base.setSampleRate(48000.0f);
    EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::sharpSet), 125); // not before the next prepare
    // One converter's prepare is enough to redesign the taps in the shared style. The wide set
    // does not depend on the rate and keeps its 25 taps.
    rig.down->prepare();
    EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::sharpSet), 69);
    EXPECT_EQ(rig.style->tapCount(sr::ConverterStyle::wideSet), 25);
    EXPECT_EQ(rig.down->stageTapCount(0), 69);
    EXPECT_FLOAT_EQ(rig.style->designedRate(), 48000.0f);
}

TEST(ConverterDesign, ConverterNotPreparedAfterARedesignFollowsTheStyle)
{
    // The decimator's prepare replaces the shared taps; the interpolator, not
    // prepared, must not keep reading the old ones.
    Rig rig(44100.0f, 4);
    rig.base.setSampleRate(48000.0f);
    rig.down->prepare();
    std::vector<float> in(300, 0.0f);
    in[0] = 1.0f;
    // Only the decimator was prepared, so this first convert is where the interpolator has to pick
    // up the new design.
    const std::vector<float> out = rig.upDown(in, 64);
    EXPECT_EQ(rig.up->stageTapCount(0), 34);
    const auto peak = std::max_element(out.begin(), out.end());
    // 40 is the latency for a factor of 4 at 48 kHz; the old 44.1 kHz design would give 68.
    EXPECT_EQ(int(peak - out.begin()), 40);
}

TEST(ConverterDesign, ChangedAttenuationKeepsTapsAndLatencyInStep)
{
    Rig rig(48000.0f, 8);
    // Unlike a call to setFactor, writing this field is followed here by an explicit prepare of
    // both converters. By the formula in referenceHalfBand 120 dB needs 93 sharp taps instead of
    // 69, so the latency must exceed the 44 samples of the 90 dB design.
    rig.style->attenuation = 120.0f;
    rig.up->prepare();
    rig.down->prepare();
    std::vector<float> in(600, 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = rig.upDown(in, 64);
    const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    // Compared with the style's own latency and not a constant, so the reported figure and the
    // taps in use cannot drift apart unnoticed.
    EXPECT_EQ(int(peak - out.begin()), rig.style->latency(8));
    EXPECT_GT(rig.style->latency(8), 44);
}

TEST(Converters, ImpulseReturnsAfterTheLatency)
{
    testsupport::MxcsrGuard guard;
    for (float rate : rates) {
        for (int f : factors) {
            SCOPED_TRACE(testing::Message() << rate << " x" << f);
            Rig rig(rate, f);
            const int latency = rig.style->latency(f);
            std::vector<float> in(512, 0.0f);
            in[0] = 1.0f;
            const std::vector<float> out = rig.upDown(in, 256);
            const auto peak =
                std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(int(peak - out.begin()), latency);
            EXPECT_GT(*peak, 0.85f);
            // The peak stays below 1 because the round trip removes the top of the band, and an
            // impulse spreads its energy over the whole band.
            EXPECT_LT(*peak, 1.0f);
            // Linear phase: symmetric around the latency.
            for (int d = 1; d <= latency; ++d)
                EXPECT_NEAR(out[std::size_t(latency + d)], out[std::size_t(latency - d)], 2e-7) << d;
        }
    }
}

TEST(Converters, ImpulseAtFactorFourIn44kHzTakes68Samples)
{
    Rig rig(44100.0f, 4);
    std::vector<float> in(300, 0.0f);
    in[5] = 1.0f;
    // Blocks of 37 put the impulse in the first block and its peak, sample 73, at the very end of
    // the second, so the result depends on history carried between calls.
    const std::vector<float> out = rig.upDown(in, 37);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(out[i], 0.0f) << i; // causal
    const auto peak = std::max_element(out.begin(), out.end());
    EXPECT_EQ(int(peak - out.begin()), 5 + 68);
}

TEST(Converters, InBandSineKeepsLevelAndPhase)
{
    testsupport::MxcsrGuard guard;
    struct Case
    {
        double frequency;
        // Relative to the amplitude: the sines have amplitude 0.5, hence the 0.5 in the comparison
        // below, so 1e-4 allows an error of 5e-5.
        double tolerance; // of the amplitude
    } cases[] = {{1000.0, 1e-4}, {10000.0, 3e-4}, {19000.0, 1e-3}};
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (int f : factors) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << rate << " x" << f << " " << c.frequency << " Hz");
                Rig rig(rate, f);
                const int latency = rig.style->latency(f);
                const std::vector<float> in = sine(c.frequency, rate, 0.5f, 4096);
                const std::vector<float> out = rig.upDown(in, 256);
                double err = 0.0;
                // The start of the sine is a step that excites the filters. Even the longest
                // response, 153 samples, has passed by sample 1024.
                for (std::size_t i = 1024; i < in.size(); ++i)
                    err = std::max(err, double(std::fabs(out[i] - in[i - std::size_t(latency)])));
                EXPECT_LT(err, 0.5 * c.tolerance);
            }
        }
    }
}

TEST(Converters, DecimatorRejectsContentAboveTheBand)
{
    testsupport::MxcsrGuard guard;
    struct Case
    {
        float rate;
        int factor;
        // Each lies past the stop-band edge of the first stage, the base rate minus 20 kHz: 28.5
        // kHz at 48 kHz is just beyond the edge at 28 kHz, and 24.5 kHz at 44.1 kHz just beyond
        // 24.1 kHz.
        double frequency; // in the oversampled domain
    } cases[] = {
        {48000.0f, 2, 28500.0},  {48000.0f, 2, 40000.0},   {44100.0f, 2, 24500.0},  {44100.0f, 4, 30000.0},
        {44100.0f, 4, 80000.0}, {44100.0f, 8, 150000.0},  {96000.0f, 4, 80000.0},  {96000.0f, 32, 1000000.0},
        {192000.0f, 2, 175000.0}, {48000.0f, 16, 300000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " x" << c.factor << " " << c.frequency << " Hz");
        Rig rig(c.rate, c.factor);
        const int n = 2048;
        const std::vector<float> wide = sine(c.frequency, double(c.rate) * c.factor, 1.0f, n * c.factor);
        std::vector<float> out(static_cast<std::size_t>(n));
        // The count passed to the decimator is in output samples, so each call reads 256 * factor
        // samples of wide.
        for (int p = 0; p < n; p += 256)
            rig.down->convert(&wide[std::size_t(p * c.factor)], &out[std::size_t(p)], 256);
        float peak = 0.0f;
        for (std::size_t i = 512; i < out.size(); ++i)
            peak = std::max(peak, std::fabs(out[i]));
        EXPECT_LT(peak, std::pow(10.0f, -85.0f / 20.0f)); // 90 dB design, a little ripple
    }
}

TEST(Converters, InterpolatorImagesAreAttenuated)
{
    testsupport::MxcsrGuard guard;
    struct Case
    {
        float rate;
        int factor;
        double frequency;
    } cases[] = {{48000.0f, 2, 10000.0}, {44100.0f, 4, 19000.0}, {96000.0f, 8, 15000.0}, {48000.0f, 32, 5000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " x" << c.factor << " " << c.frequency << " Hz");
        Rig rig(c.rate, c.factor);
        const int n = 2048;
        const std::vector<float> in = sine(c.frequency, c.rate, 1.0f, n);
        std::vector<float> wide(static_cast<std::size_t>(n * c.factor));
        for (int p = 0; p < n; p += 128)
            rig.up->convert(&in[std::size_t(p)], &wide[std::size_t(p * c.factor)], 128);
        const double wideRate = double(c.rate) * c.factor;
        const std::size_t start = std::size_t(512 * c.factor), length = std::size_t(1024 * c.factor);
        EXPECT_NEAR(toneAmplitude(wide, start, length, c.frequency, wideRate), 1.0, 1e-3);
        for (int k = 1; k < c.factor; ++k) {
            // Raising the rate copies the tone to both sides of each multiple of the base rate.
            // For 10 kHz at 48 kHz and factor 2 these are 38 and 58 kHz; the second is above the
            // 48 kHz Nyquist limit of the wide signal and is skipped.
            for (double image : {k * double(c.rate) - c.frequency, k * double(c.rate) + c.frequency}) {
                if (image >= wideRate / 2)
                    continue;
                // The branch taps are normalised on their own, which costs a
                // few dB against the 90 dB of the full design.
                EXPECT_LT(toneAmplitude(wide, start, length, image, wideRate), std::pow(10.0, -80.0 / 20.0))
                    << "image at " << image;
            }
        }
    }
}

TEST(Converters, FactorOneConvertsNothing)
{
    Rig rig(48000.0f, 1);
    std::vector<float> in(8, 1.0f), out(8, -1.0f);
    // A false result means that the output was not written, so the caller must go on using its
    // input. The -1 left in out shows this.
    EXPECT_FALSE(rig.up->convert(in.data(), out.data(), 8));
    EXPECT_FALSE(rig.down->convert(in.data(), out.data(), 8));
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(rig.up->stageCount(), 0);
}

TEST(Converters, BlockSizesDoNotChangeTheResult)
{
    const std::vector<float> in = sine(3000.0, 44100.0, 0.7f, 1500);
    for (int f : {2, 8, 32}) {
        Rig reference(44100.0f, f);
        const std::vector<float> expected = reference.upDown(in, 256);
        for (int block : {1, 3, 37, 255}) {
            Rig rig(44100.0f, f);
            const std::vector<float> out = rig.upDown(in, block);
            for (std::size_t i = 0; i < in.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-6) << "x" << f << " block " << block << " at " << i;
        }
    }
}

// Converts in block by block twice: once every block, once keeping only the
// history where skip (position, block number) says; every block the second
// converts is bit for bit the first's. Returns the last block's output.
std::vector<float> keptMatchesConvertingAll(float rate, int f, int block, const std::vector<float>& in,
                                            const std::function<bool(std::size_t, int)>& skip)
{
    // Comparing bytes lets a NaN equal an identical NaN and tells 0 from -0, neither of which ==
    // would do.
    const auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    Rig all(rate, f), kept(rate, f);
    std::vector<float> wide(std::size_t(256 * f) + 8), wideKept(wide.size());
    std::vector<float> out(static_cast<std::size_t>(block)), outKept(out.size());
    int b = 0;
    for (std::size_t p = 0; p < in.size(); p += std::size_t(block), ++b) {
        const int n = int(std::min<std::size_t>(std::size_t(block), in.size() - p));
        EXPECT_TRUE(all.up->convert(&in[p], wide.data(), n));
        EXPECT_TRUE(all.down->convert(wide.data(), out.data(), n));
        if (skip(p, b)) {
            EXPECT_TRUE(kept.up->keepHistory(&in[p], n));
            EXPECT_TRUE(kept.down->keepHistory(wide.data(), n));
            // Nothing is compared for a kept block. Its effect shows in the next converted block,
            // whose output depends on the history stored here.
            continue;
        }
        EXPECT_TRUE(kept.up->convert(&in[p], wideKept.data(), n));
        EXPECT_TRUE(kept.down->convert(wide.data(), outKept.data(), n));
        for (int i = 0; i < n * f; ++i)
            if (!sameBits(wideKept[std::size_t(i)], wide[std::size_t(i)])) {
                ADD_FAILURE() << rate << " x" << f << " block " << block << " up at " << p * f + std::size_t(i);
                return out;
            }
        for (int i = 0; i < n; ++i)
            if (!sameBits(outKept[std::size_t(i)], out[std::size_t(i)])) {
                ADD_FAILURE() << rate << " x" << f << " block " << block << " down at " << p + std::size_t(i);
                return out;
            }
    }
    // If the last block is short, the end of out still holds samples of the block before it.
    return out;
}

// Blocks whose output nobody reads only keep the history; every block
// converted after them is bit for bit that of converters that converted all.
TEST(Converters, KeptHistoryMatchesConvertingEveryBlock)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f})
        for (int f : {2, 4, 8, 32})
            for (int block : {1, 37, 256})
                // Runs of skipped blocks, long and short, between converted ones.
                keptMatchesConvertingAll(rate, f, block, sine(1234.5, rate, 0.6f, 2400),
                                         [](std::size_t, int b) { return (b / 3) % 2 == 1 || b % 5 == 4; });
}

// Kept blocks leave the unrendered start of a later stage's new samples as
// they were; after non-finite input passed through, converted blocks still
// match converters that converted all, bit for bit.
TEST(Converters, KeptHistoryAfterNonFiniteInputMatchesConvertingEveryBlock)
{
    for (int f : {4, 8, 16})
        for (int block : {1, 37, 256}) {
            std::vector<float> in = sine(900.0, 48000.0, 0.5f, 3000);
            // Forty samples alternate between NaN and infinity, so they reach the history of every
            // stage and not just of the first.
            for (std::size_t i = 300; i < 340; ++i)
                in[i] = i % 2 == 0 ? std::nanf("") : INFINITY;
            const std::vector<float> out = keptMatchesConvertingAll(
                48000.0f, f, block, in, [](std::size_t p, int b) { return p > 200 && (b / 2) % 3 != 0; });
            // Proves that the run ended on ordinary samples and did not merely compare NaN with
            // NaN. With blocks of 37 the last one has 3 samples, so this reads the block before
            // it, still long past sample 340.
            EXPECT_TRUE(std::isfinite(out[std::size_t(block) - 1]));
        }
}

TEST(Converters, FactorOneKeepsNoHistory)
{
    Rig rig(48000.0f, 1);
    const float x[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_FALSE(rig.up->keepHistory(x, 4));
    EXPECT_FALSE(rig.down->keepHistory(x, 4));
}

TEST(Converters, CountsAboveTheBlockSizeAreSplit)
{
    const std::vector<float> in = sine(2000.0, 48000.0, 0.5f, 1024);
    // The first rig is built for blocks of 64 but is handed 1024 samples in one call, so its
    // converters must work through them in parts and carry the history across.
    Rig small(48000.0f, 4, 64), large(48000.0f, 4, 1024);
    const std::vector<float> a = small.upDown(in, 1024);
    const std::vector<float> b = large.upDown(in, 1024);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(Converters, PrepareRestartsFromSilence)
{
    Rig rig(48000.0f, 4);
    std::vector<float> in(256, 0.0f);
    // At factor 4 the latency is 40, so the response is centred on sample 240 and runs to about
    // 280. Its tail is still in the converters when the block ends at 256 and would come out in
    // the next call without the two prepares.
    in[200] = 1.0f;
    rig.upDown(in, 256);
    rig.up->prepare();
    rig.down->prepare();
    const std::vector<float> silence(256, 0.0f);
    for (float v : rig.upDown(silence, 256))
        ASSERT_EQ(v, 0.0f);
}

TEST(Converters, NonFiniteInputClearsAfterTheFilterLength)
{
    Rig rig(44100.0f, 8);
    std::vector<float> in = sine(1000.0, 44100.0, 0.5f, 2048);
    in[100] = std::nanf("");
    in[101] = INFINITY;
    const std::vector<float> out = rig.upDown(in, 64);
    // 72 is the latency at factor 8, so this is where the centre of the response to the NaN lands.
    EXPECT_TRUE(std::isnan(out[100 + 72]));
    // The filters have no feedback, so a bad sample is gone after twice the latency. The last one
    // is at 101 and can reach 101 + 144 = 245; the loop starts at 246.
    for (std::size_t i = 100 + 2 * 72 + 2; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out[i])) << i;
}

TEST(SkipDecimator, Modes)
{
    Environment base(256, false);
    SubEnvironment sub(&base);
    sub.setFactor(4);
    sr::ConverterStyle style(&base, &sub);
    // At factor 4 the samples form two groups of four, each giving one output. Pick takes the
    // first of a group with its sign, 0 and -0.5, while the magnitude modes return absolute
    // values, so -3 and -4 come out as 3 and 4.
    const float in[8] = {0.0f, -3.0f, 1.0f, 2.0f, -0.5f, 0.25f, -4.0f, 0.75f};
    struct Case
    {
        int mode;
        float first, second;
    } cases[] = {{sr::SkipDecimator::pick, 0.0f, -0.5f},
                 {sr::SkipDecimator::largestMagnitude, 3.0f, 4.0f},
                 {sr::SkipDecimator::smallestMagnitude, 0.0f, 0.25f}};
    for (const Case& c : cases) {
        sr::SkipDecimator skip(&style, c.mode);
        float out[2] = {9.0f, 9.0f};
        ASSERT_TRUE(skip.convert(in, out, 2));
        EXPECT_EQ(out[0], c.first) << c.mode;
        EXPECT_EQ(out[1], c.second) << c.mode;
    }
    sub.setFactor(1);
    sr::SkipDecimator skip(&style, 1);
    float out[2];
    EXPECT_FALSE(skip.convert(in, out, 2));
}

using Player = testsupport::SignalPlayer;

// base: player -> [sub: interpolator -> gain 1] -> decimator
struct GraphRig
{
    // The filters are constructed before the rate and factor are set, so unlike Rig this relies on
    // them noticing both changes later. The interpolator belongs to the sub-environment and the
    // decimator to the base, which makes the interpolator run on factor times as many samples.
    GraphRig(float rate, int factor, const std::vector<float>* signal)
        : base(256, false), sub(&base), style(&base, &sub), player(&base, signal), up(&sub, &style),
          down(&base, &style)
    {
        base.setSampleRate(rate);
        sub.setFactor(factor);
        up.setInput(&player);
        down.setInput(&up);
    }

    std::vector<float> run(std::size_t length, int blockSize)
    {
        std::vector<float> out;
        while (out.size() < length) {
            const int n = int(std::min<std::size_t>(std::size_t(blockSize), length - out.size()));
            // A new frame must begin before each pull, as the nodes would otherwise have no reason
            // to compute a new block. The pulled samples are copied out at once because the block
            // belongs to the graph, not to the caller.
            base.advanceFrame();
            const BasicBlock<float>* b = down.pull(n);
            out.insert(out.end(), b->data(), b->data() + n);
            base.processBlock(n, 0);
        }
        return out;
    }

    Environment base;
    SubEnvironment sub;
    sr::ConverterStyle style;
    Player player;
    sr::InterpolatorFilter up;
    sr::DecimatorFilter down;
};

TEST(ConverterFilters, GraphMatchesTheConvertersAtEveryBlockSize)
{
    testsupport::MxcsrGuard guard;
    const std::vector<float> signal = sine(5000.0, 48000.0, 0.5f, 1200);
    for (int f : {2, 4, 16}) {
        Rig reference(48000.0f, f);
        const std::vector<float> expected = reference.upDown(signal, 256);
        for (int block : {1, 7, 256}) {
            GraphRig rig(48000.0f, f, &signal);
            const std::vector<float> out = rig.run(signal.size(), block);
            for (std::size_t i = 0; i < signal.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-6) << "x" << f << " block " << block << " at " << i;
        }
    }
}

TEST(ConverterFilters, FactorOnePassesBlocksThrough)
{
    const std::vector<float> signal = sine(1000.0, 48000.0, 0.5f, 64);
    GraphRig rig(48000.0f, 1, &signal);
    rig.base.advanceFrame();
    BasicBlock<float>* out = rig.down.pull(64);
    // Equal pointers, not just equal samples: at factor 1 both filters hand on the player's own
    // block without a copy.
    EXPECT_EQ(out, rig.player.output());
    EXPECT_EQ(rig.up.output(), rig.player.output());
    EXPECT_EQ(out->data()[10], signal[10]);
}

TEST(ConverterFilters, FactorChangePreparesTheFilters)
{
    const std::vector<float> signal(4096, 0.25f);
    GraphRig rig(44100.0f, 2, &signal);
    rig.run(512, 256);
    // Changed after 512 samples have run, so the histories hold a settled signal at the old
    // factor. If any of it survived, the output would differ from that of the fresh converters
    // below.
    rig.sub.setFactor(8);
    // Both filters restarted: the step response begins again after the new latency.
    rig.player.reset();
    const std::vector<float> out = rig.run(512, 128);
    Rig fresh(44100.0f, 8);
    const std::vector<float> expected = fresh.upDown(std::vector<float>(512, 0.25f), 128);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6) << i;
    // The step has settled by then, since the response at factor 8 ends after 2 * 72 = 144
    // samples.
    EXPECT_NEAR(out[400], 0.25f, 1e-4);
}

TEST(ConverterFilters, OwnFactorWithoutSubEnvironmentResetsTheBaseGraph)
{
    Environment base(256, false);
    base.setSampleRate(48000.0f);
    sr::ConverterStyle style(&base);
    EXPECT_EQ(style.factor(), 0);
    sr::DecimatorFilter down(&base, &style);
    sr::SkipDecimatorFilter skip(&base, &style, sr::SkipDecimator::largestMagnitude);
    // The style has no sub-environment to take a factor from, so it reports 0 until one is set
    // here. The filters already exist at this point and are expected to follow without a call to
    // prepare.
    style.setFactor(4);
    EXPECT_EQ(style.factor(), 4);
    auto* decimator = static_cast<sr::Decimator*>(&down.converter());
    // Two stages, one for each doubling in a factor of 4.
    EXPECT_EQ(decimator->stageCount(), 2); // prepared by the reset
    EXPECT_EQ(style.latency(4), 40);
}

TEST(ConverterFilters, PullingABuiltGraphAllocatesNothing)
{
    testsupport::MxcsrGuard guard;
    const std::vector<float> signal = sine(440.0, 44100.0, 0.5f, 8192);
    for (int f : {2, 32}) {
        GraphRig rig(44100.0f, f, &signal);
        // Run once before counting starts, so that work done only on the first pull is not
        // counted. The vector is reserved before the counter is created for the same reason.
        rig.run(256, 256);
        std::vector<float> out;
        out.reserve(4096);
        testsupport::AllocationCounter counter;
        for (int frame = 0; frame < 40; ++frame) {
            // Block sizes jump about from frame to frame, 1, 38, 75 and so on, wrapping at 256, so
            // a buffer resized to fit the current count would show up as an allocation.
            const int n = 1 + (frame * 37) % 256;
            rig.base.advanceFrame();
            const BasicBlock<float>* b = rig.down.pull(n);
            out.push_back(b->data()[n - 1]);
            rig.base.processBlock(n, 0);
        }
        EXPECT_EQ(counter.count(), 0u) << "x" << f;
    }
}

TEST(ConverterFilters, FixedRootEnvironment)
{
    // A fixed root shrinks its block size so that the sub-environment's counts fit.
    const std::vector<float> signal = sine(700.0, 48000.0, 0.5f, 1000);
    Environment base(256, true);
    base.setSampleRate(48000.0f);
    SubEnvironment sub(&base);
    sub.setFactor(8);
    // 256 / 8 = 32, so the sub-environment still handles at most 256 samples per block.
    ASSERT_EQ(base.blockSize(), 32);
    sr::ConverterStyle style(&base, &sub);
    Player player(&base, &signal);
    sr::InterpolatorFilter up(&sub, &style);
    sr::DecimatorFilter down(&base, &style);
    sr::SkipDecimatorFilter peak(&base, &style, sr::SkipDecimator::largestMagnitude);
    up.setInput(&player);
    down.setInput(&up);
    peak.setInput(&up);

    Rig reference(48000.0f, 8);
    const std::vector<float> expected = reference.upDown(signal, 32);
    std::vector<float> out;
    out.reserve(signal.size());
    testsupport::AllocationCounter counter;
    while (out.size() < signal.size()) {
        const int n = int(std::min<std::size_t>(std::size_t(base.blockSize()), signal.size() - out.size()));
        base.advanceFrame();
        const BasicBlock<float>* b = down.pull(n);
        // Both decimators draw on the same interpolator within one frame. It has to convert only
        // once, or its history would advance twice and the output would part from the reference.
        const BasicBlock<float>* p = peak.pull(n);
        const BasicBlock<float>* wide = up.output();
        for (int i = 0; i < n; ++i) {
            float m = 0.0f;
            // Recomputes the peak of the 8 wide samples behind each output sample, straight from
            // the interpolator's current block.
            for (int k = 0; k < 8; ++k)
                m = std::max(m, std::fabs(wide->data()[i * 8 + k]));
            ASSERT_EQ(p->data()[i], m);
            out.push_back(b->data()[i]);
        }
        base.processBlock(n, 0);
    }
    EXPECT_EQ(counter.count(), 0u);
    for (std::size_t i = 0; i < signal.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-6) << i;
}

TEST(ConverterFilters, StyleFactorThatIsNotAPowerOfTwoGivesSilence)
{
    Environment base(256, false);
    sr::ConverterStyle style(&base);
    style.setFactor(3);
    sr::DecimatorFilter down(&base, &style);
    base.advanceFrame();
    // Compares pointers: the filter returns the environment's shared zero block and not a block of
    // its own filled with zeros.
    EXPECT_EQ(down.pull(16), base.zeroBlock());
}

} // namespace

// At 88.2 kHz the first stage's transition runs from the 20 kHz pass band to
// 2 x 44.1 - 20 = 68.2 kHz. Beyond it the full 90 dB design holds; inside it
// content that folds back above 20 kHz is only partly rejected, by design
// (46 kHz folds to 42.2 kHz and loses about 8 dB).
TEST(Converters, StopBandAt88kHz)
{
    testsupport::MxcsrGuard guard;
    auto decimated = [](int factor, double frequency) {
        Rig rig(88200.0f, factor);
        const int n = 2048;
        const std::vector<float> wide = sine(frequency, 88200.0 * factor, 1.0f, n * factor);
        std::vector<float> out(static_cast<std::size_t>(n));
        for (int p = 0; p < n; p += 256)
            rig.down->convert(&wide[std::size_t(p * factor)], &out[std::size_t(p)], 256);
        float peak = 0.0f;
        for (std::size_t i = 512; i < out.size(); ++i)
            peak = std::max(peak, std::fabs(out[i]));
        // The floor of 1e-12 keeps the logarithm finite if the output is exactly zero; it
        // corresponds to -240 dB.
        return 20.0 * std::log10(std::max(double(peak), 1e-12));
    };
    auto worstImage = [](int factor, double frequency) {
        Rig rig(88200.0f, factor);
        const int n = 2048;
        const std::vector<float> in = sine(frequency, 88200.0, 1.0f, n);
        std::vector<float> wide(static_cast<std::size_t>(n * factor));
        for (int p = 0; p < n; p += 128)
            rig.up->convert(&in[std::size_t(p)], &wide[std::size_t(p * factor)], 128);
        const double wideRate = 88200.0 * factor;
        const std::size_t start = std::size_t(512 * factor), length = std::size_t(1024 * factor);
        double worst = 1e-12;
        for (int k = 1; k < factor; ++k)
            for (double image : {k * 88200.0 - frequency, k * 88200.0 + frequency})
                if (image < wideRate / 2)
                    worst = std::max(worst, toneAmplitude(wide, start, length, image, wideRate));
        return 20.0 * std::log10(worst);
    };
    for (int factor : {2, 4, 32}) {
        SCOPED_TRACE(testing::Message() << "x" << factor);
        for (double f : {70000.0, 80000.0, 100000.0, 150000.0})
            if (f < 44100.0 * factor) {
                EXPECT_LT(decimated(factor, f), -85.0) << f << " Hz";
            }
        // The bounds loosen step by step from the edge towards the pass band, following the slope
        // of the transition.
        EXPECT_LT(decimated(factor, 68200.0), -70.0); // the stop-band edge
        EXPECT_LT(decimated(factor, 60000.0), -30.0);
        EXPECT_LT(decimated(factor, 50000.0), -10.0);
        EXPECT_GT(decimated(factor, 46000.0), -10.0); // partly, as designed
        for (double f : {10000.0, 15000.0, 19000.0})
            EXPECT_LT(worstImage(factor, f), -83.0) << f << " Hz";
        // 88.2 - 20 = 68.2 kHz, where the attenuation is still settling, hence the looser bound
        // than for the lower tones.
        EXPECT_LT(worstImage(factor, 20000.0), -72.0); // its image lies on the stop-band edge
    }
}
