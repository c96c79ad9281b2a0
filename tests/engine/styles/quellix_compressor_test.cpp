// The gain computer over all fourteen styles: steady state against the static
// curve, ratio 1 and silence, style switching, mix scaling, the hold stage,
// the static curve and auto-gain estimate, and broken input samples.
#include "engine/styles/quellix_compressor.h"
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "support/alloc_hook.h"
#include "support/block_runner.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using testsupport::BlockRunner;

std::vector<float> sine(float sampleRate, float seconds, float amplitude, float hz = 1000.0f)
{
    std::vector<float> v(std::size_t(sampleRate * seconds));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / sampleRate));
    return v;
}

struct V1Table
{
    V1Table() { createV1Styles(styles); }
    ~V1Table() { destroyV1Styles(styles); }
    QuellixV1Style* styles[3] = {};
};

struct Rig
{
    Rig(float sampleRate, std::vector<float> x) : runner(sampleRate)
    {
        wave::Input* in = runner.input(std::move(x));
        compressor = std::make_unique<QuellixCompressor>(&runner.env, v1.styles);
        compressor->setInput(in);
    }

    void settings(int style, float threshold, float ratio, float knee = 0.0f, float range = 60.0f)
    {
        QuellixCompressor& c = *compressor;
        c.style = CompressorStyle(style);
        c.threshold = threshold;
        c.ratio = ratio;
        c.knee = knee;
        c.range = range;
    }

    std::vector<float> run(std::size_t length, int blockSize) { return runner.run(*compressor, length, blockSize); }

    testsupport::MxcsrGuard mxcsr;
    V1Table v1;
    BlockRunner runner;
    std::unique_ptr<QuellixCompressor> compressor;
};

double meanOf(const std::vector<float>& v, std::size_t from, std::size_t to)
{
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += v[i];
    return s / double(to - from);
}

bool allFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// Each style's settled reduction for a -6 dBFS 1 kHz sine, threshold -20,
// ratio 4, against its static curve at the sine's peak level. Styles that
// measure a mean rather than the peak, or shape the reduction on purpose,
// settle lower; the tolerance says how far each may stray.
struct SteadyCase
{
    int style;
    const char* name;
    double tolerance; // dB
};

const SteadyCase steadyCases[] = {
    {styleClean, "Clean", 0.5},
    {styleClassic, "Classic", 0.6},
    {styleOpto, "Opto", 0.3},
    {styleVocal, "Vocal", 1.0},
    {styleMastering, "Mastering", 0.05},
    {styleBus, "Bus", 0.05},
    {stylePunch, "Punch", 0.05},
    {stylePumping, "Pumping", 0.05},
    {styleSmooth, "Smooth", 3.0}, // its feedback stage settles below the feed-forward curve
    {styleVersatile, "Versatile", 0.3},
    {styleVariMu, "Vari-Mu", 2.0}, // the tube cell's own soft curve
    {styleOpEl, "Op-El", 0.2},
    {styleUpward, "Upward", 0.05},
    {styleTtm, "TTM", 0.0},
};

TEST(QuellixCompressorTest, EveryStyleSettlesNearItsStaticCurve)
{
    for (float rate : {44100.0f, 96000.0f}) {
        for (const SteadyCase& sc : steadyCases) {
            SCOPED_TRACE(std::string(sc.name) + " at " + std::to_string(int(rate)));
            Rig rig(rate, sine(rate, 3.0f, 0.5f));
            rig.settings(sc.style, -20.0f, 4.0f);
            const std::vector<float> gr = rig.run(std::size_t(rate * 3.0f), 256);
            EXPECT_TRUE(allFinite(gr));
            const double settled = meanOf(gr, std::size_t(rate * 2.5f), gr.size());
            const float level = 20.0f * std::log10(0.5f);
            auto change = [&](float x) {
                return x - computeStaticCurve(x, -20.0f, 4.0f, 0.0f, 60.0f, sc.style, rig.v1.styles);
            };
            // Upward reduces loud material by the boost silence would get, and
            // the make-up gain lifts everything: its output is the curve's
            // change at the level less its change at silence (range at most 36).
            const double expected = sc.style == styleUpward ? std::min(change(level) - change(-180.0f), 36.0f)
                                                            : change(level);
            if (sc.style == styleTtm)
                EXPECT_EQ(settled, 0.0); // computed by the channel's own TTM block
            else
                EXPECT_NEAR(settled, expected, sc.tolerance);
        }
    }
}

TEST(QuellixCompressorTest, RatioOneAndSilenceGiveNoReduction)
{
    for (int style = 0; style < compressorStyleCount; ++style) {
        SCOPED_TRACE(style);
        {
            Rig rig(48000.0f, sine(48000.0f, 1.0f, 0.9f));
            rig.settings(style, -30.0f, 1.0f);
            const std::vector<float> gr = rig.run(48000, 256);
            // The vocal law does not use the ratio; the vari-mu tube curve bends
            // the peaks of a loud signal (here up to ~0.57 dB) even without
            // control gain.
            const float tolerance = style == styleVariMu ? 0.6f : 0.05f;
            if (style != styleVocal) {
                for (std::size_t i = 24000; i < gr.size(); ++i)
                    ASSERT_NEAR(gr[i], 0.0f, tolerance) << i;
            }
        }
        {
            // A burst, then two seconds of silence: the reduction dies away.
            std::vector<float> x = sine(48000.0f, 6.0f, 0.9f);
            std::fill(x.begin() + 24000, x.end(), 0.0f);
            Rig rig(48000.0f, x);
            rig.settings(style, -30.0f, 4.0f);
            rig.compressor->release = 0.3f;
            const std::vector<float> gr = rig.run(x.size(), 256);
            EXPECT_NEAR(gr.back(), 0.0f, 0.1f);
            EXPECT_TRUE(allFinite(gr));
        }
    }
}

TEST(QuellixCompressorTest, BlockSizesAgree)
{
    for (int style : {int(styleClean), int(styleClassic), int(styleOpto), int(styleVocal), int(styleMastering),
                      int(styleBus), int(stylePunch), int(stylePumping)}) {
        SCOPED_TRACE(style);
        std::vector<float> reference;
        for (int block : {1, 7, 256}) {
            Rig rig(44100.0f, testsupport::noise(20000, 0.7f));
            rig.settings(style, -24.0f, 3.0f, 6.0f);
            const std::vector<float> gr = rig.run(20000, block);
            if (reference.empty())
                reference = gr;
            else
                EXPECT_LT(testsupport::maxAbsDifference(gr, reference), 1e-3);
        }
    }
}

TEST(QuellixCompressorTest, VocalAfterPunchBehavesLikeTheFirstVocal)
{
    // Each run feeds the same noise from its start. Selecting Vocal again
    // returns every capacitor to neutral, so the second Vocal run matches a
    // fresh compressor's first.
    const std::vector<float> x = testsupport::noise(12000, 0.8f);
    Rig fresh(48000.0f, x);
    fresh.settings(styleVocal, -30.0f, 4.0f);
    const std::vector<float> a = fresh.run(x.size(), 256);

    Rig detour(48000.0f, x);
    detour.settings(styleVocal, -30.0f, 4.0f);
    detour.run(x.size(), 256);
    detour.compressor->style = stylePunch;
    const std::vector<float> punch = detour.run(x.size(), 256);
    detour.compressor->style = styleVocal;
    const std::vector<float> b = detour.run(x.size(), 256);

    EXPECT_GT(*std::max_element(punch.begin(), punch.end()), 1.0f);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 1.0f);
    EXPECT_LT(testsupport::maxAbsDifference(a, b), 1e-5);
}

TEST(QuellixCompressorTest, MixScalesTheReduction)
{
    const std::vector<float> x = sine(48000.0f, 0.5f, 0.8f);
    Rig one(48000.0f, x);
    one.settings(styleClean, -30.0f, 4.0f);
    const std::vector<float> base = one.run(x.size(), 256);
    for (float m : {0.0f, 1.0f, 2.0f}) {
        Rig rig(48000.0f, x);
        rig.settings(styleClean, -30.0f, 4.0f);
        rig.compressor->mix.setValue(m, 0.0f);
        const std::vector<float> gr = rig.run(x.size(), 256);
        for (std::size_t i = 0; i < gr.size(); ++i)
            ASSERT_EQ(gr[i], base[i] * m) << i;
    }
}

// The compressors of a linked pair run the first-generation loop together
// when the first of them is pulled; each keeps its own settings, state and
// mix, and the output is that of two lone compressors.
TEST(QuellixCompressorTest, PairedFirstGenerationMatchesLoneCompressors)
{
    const float fs = 48000.0f;
    std::vector<float> left = sine(fs, 0.25f, 0.8f, 440.0f);
    std::vector<float> right = sine(fs, 0.25f, 0.3f, 3000.0f);
    right[777] = std::numeric_limits<float>::quiet_NaN();
    auto setup = [](QuellixCompressor& c, int style, int side) {
        c.style = CompressorStyle(style);
        c.threshold = side == 0 ? -30.0f : -12.0f;
        c.ratio = side == 0 ? 4.0f : 20.0f;
        c.knee = side == 0 ? 6.0f : 0.0f;
        c.autoRelease = side == 1;
        if (side == 1)
            c.mix.setValue(0.5f, 0.0f);
    };
    for (int style : {int(styleClean), int(styleClassic), int(styleOpto)})
        for (int blockSize : {1, 37, 256}) {
            std::vector<float> want[2];
            for (int side = 0; side < 2; ++side) {
                Rig rig(fs, side == 0 ? left : right);
                setup(*rig.compressor, style, side);
                want[side] = rig.run(left.size(), blockSize);
            }
            for (bool rightFirst : {false, true}) {
                testsupport::MxcsrGuard mxcsr;
                V1Table v1;
                BlockRunner r(fs);
                QuellixCompressor a(&r.env, v1.styles), b(&r.env, v1.styles);
                a.setInput(r.input(left));
                b.setInput(r.input(right));
                b.linkWith(&a);
                setup(a, style, 0);
                setup(b, style, 1);
                const auto ys = rightFirst ? r.run({&b, &a}, left.size(), blockSize)
                                           : r.run({&a, &b}, left.size(), blockSize);
                EXPECT_EQ(ys[rightFirst ? 1 : 0], want[0]) << style << " " << blockSize << " " << rightFirst;
                EXPECT_EQ(ys[rightFirst ? 0 : 1], want[1]) << style << " " << blockSize << " " << rightFirst;
            }
        }
}

// Linked first-generation compressors whose inputs both move take sample 0
// in their joint loop; a compressor on its own steps it by itself first. Both
// must give the same bits: noise in loud and quiet stretches, silence, a NaN,
// a threshold moved while running, with and without auto release.
TEST(QuellixCompressorTest, PairedFirstGenerationFromSampleZeroMatchesLoneCompressors)
{
    const float fs = 48000.0f;
    const testsupport::StretchedStereo signal = testsupport::stretchedStereoNoise(9000, 3, 7);
    struct Case
    {
        int style;
        bool autoRelease;
        float knee;
    };
    const Case cases[] = {{styleClean, false, 0.0f}, {styleClean, true, 6.0f}, {styleClassic, false, 6.0f},
                          {styleClassic, true, 0.0f}, {styleOpto, false, 0.0f}, {styleOpto, true, 6.0f}};
    auto setup = [](QuellixCompressor& c, const Case& k, int side) {
        c.style = CompressorStyle(k.style);
        c.threshold = side == 0 ? -30.0f : -18.0f;
        c.ratio = side == 0 ? 4.0f : 8.0f;
        c.knee = k.knee;
        c.autoRelease = k.autoRelease;
    };
    auto moveThreshold = [](QuellixCompressor& c) {
        return [&c](std::size_t position) {
            if (position >= 6000)
                c.threshold = -24.0f;
        };
    };
    for (const Case& k : cases)
        for (int blockSize : {1, 37, 256}) {
            std::vector<float> want[2];
            for (int side = 0; side < 2; ++side) {
                Rig rig(fs, side == 0 ? signal.left : signal.right);
                setup(*rig.compressor, k, side);
                want[side] = rig.runner.run(*rig.compressor, signal.left.size(), blockSize,
                                            moveThreshold(*rig.compressor));
            }
            testsupport::MxcsrGuard mxcsr;
            V1Table v1;
            BlockRunner r(fs);
            QuellixCompressor a(&r.env, v1.styles), b(&r.env, v1.styles);
            a.setInput(r.input(signal.left));
            b.setInput(r.input(signal.right));
            b.linkWith(&a);
            setup(a, k, 0);
            setup(b, k, 1);
            const auto moveA = moveThreshold(a), moveB = moveThreshold(b);
            const auto ys = r.run({&a, &b}, signal.left.size(), blockSize, [&](std::size_t position) {
                moveA(position);
                moveB(position);
            });
            EXPECT_EQ(ys[0], want[0]) << k.style << " " << k.autoRelease << " " << blockSize;
            EXPECT_EQ(ys[1], want[1]) << k.style << " " << k.autoRelease << " " << blockSize;
        }
}

// Linked channels whose detectors carry the same bits share one conversion
// to levels: blocks where the inputs agree, blocks where they part (a stretch
// and one sample differ), one input feeding both (shared at any block size),
// and blocks below and above the 32 samples where comparing starts.
TEST(QuellixCompressorTest, PairedFirstGenerationSharesLevelsOfTheSameBits)
{
    const float fs = 48000.0f;
    const std::vector<float> left = sine(fs, 0.25f, 0.8f, 440.0f);
    std::vector<float> right = left;
    for (std::size_t i = 3000; i < 5000; ++i)
        right[i] = 0.5f * left[i];
    right[9001] = -right[9001];
    auto setup = [](QuellixCompressor& c, int style, int side) {
        c.style = CompressorStyle(style);
        c.threshold = side == 0 ? -30.0f : -12.0f;
        c.ratio = side == 0 ? 4.0f : 20.0f;
        c.knee = side == 0 ? 6.0f : 0.0f;
    };
    for (int style : {int(styleClean), int(styleClassic), int(styleOpto)})
        for (bool oneInput : {false, true})
            for (int blockSize : {1, 16, 31, 32, 64, 100, 256}) {
                const std::vector<float>& other = oneInput ? left : right;
                std::vector<float> want[2];
                for (int side = 0; side < 2; ++side) {
                    Rig rig(fs, side == 0 ? left : other);
                    setup(*rig.compressor, style, side);
                    want[side] = rig.run(left.size(), blockSize);
                }
                testsupport::MxcsrGuard mxcsr;
                V1Table v1;
                BlockRunner r(fs);
                QuellixCompressor a(&r.env, v1.styles), b(&r.env, v1.styles);
                wave::Input* in = r.input(left);
                a.setInput(in);
                b.setInput(oneInput ? in : r.input(right));
                b.linkWith(&a);
                setup(a, style, 0);
                setup(b, style, 1);
                const auto ys = r.run({&a, &b}, left.size(), blockSize);
                EXPECT_EQ(ys[0], want[0]) << style << " " << oneInput << " " << blockSize;
                EXPECT_EQ(ys[1], want[1]) << style << " " << oneInput << " " << blockSize;
            }
}

// Bus, Mastering and Pumping run both channels' capacitor stages in one pass
// when the first compressor of a linked pair is pulled: the partner's stages
// are done for the frame before it is pulled itself.
TEST(QuellixCompressorTest, PairedCapacitorStagesRunInOnePass)
{
    const float fs = 48000.0f;
    const std::vector<float> left = sine(fs, 0.1f, 0.8f, 440.0f);
    const std::vector<float> right = sine(fs, 0.1f, 0.5f, 3000.0f);
    for (auto [style, stages] : {std::pair{int(styleBus), 3}, {int(styleMastering), 2}, {int(stylePumping), 2}}) {
        testsupport::MxcsrGuard mxcsr;
        V1Table v1;
        BlockRunner r(fs);
        QuellixCompressor a(&r.env, v1.styles), b(&r.env, v1.styles);
        a.setInput(r.input(left));
        b.setInput(r.input(right));
        b.linkWith(&a);
        for (QuellixCompressor* c : {&a, &b}) {
            c->style = CompressorStyle(style);
            c->threshold = -30.0f;
            c->ratio = 4.0f;
        }
        std::size_t pos = 0;
        for (; pos < 2048; pos += 64)
            r.frame({&a, &b}, pos, 64);
        r.frame({&a}, pos, 64);
        for (int k = 0; k < stages; ++k)
            EXPECT_EQ(b.capacitor(k).lastFrame(), r.env.frame()) << style << " stage " << k;
    }
}

// Silence after signal: once a step leaves the envelope as it was, the rest
// of a block repeats that sample; the output is that of single-sample blocks.
TEST(QuellixCompressorTest, FirstGenerationRestMatchesSingleSampleBlocks)
{
    std::vector<float> x = sine(48000.0f, 0.05f, 0.9f);
    x.resize(48000, 0.0f);
    for (int style : {int(styleClean), int(styleClassic), int(styleOpto)}) {
        std::vector<float> want;
        for (int block : {1, 37, 256}) {
            Rig rig(48000.0f, x);
            rig.settings(style, -20.0f, 4.0f);
            rig.compressor->attack = 0.0f;
            rig.compressor->release = 0.0f;
            const std::vector<float> gr = rig.run(x.size(), block);
            if (want.empty())
                want = gr;
            else
                EXPECT_EQ(gr, want) << style << " " << block;
        }
    }
}

// Silence while the envelope still dies away in double: the output and the
// state (read where blocks of 1, 37 and 256 all end) are those of
// single-sample blocks, back into signal and through a broken sample in the
// silence; lone and paired, with and without auto release and knee.
TEST(QuellixCompressorTest, FirstGenerationHeldInputMatchesSingleSampleBlocks)
{
    const float fs = 48000.0f;
    std::vector<float> x = sine(fs, 0.05f, 0.9f);
    x.resize(40000, 0.0f);
    const std::vector<float> more = sine(fs, 0.1f, 0.5f, 300.0f);
    x.insert(x.end(), more.begin(), more.end());
    x.resize(100000, 0.0f);
    x[70001] = std::numeric_limits<float>::quiet_NaN();
    constexpr std::size_t common = 37 * 256;
    auto setup = [](QuellixCompressor& c, int style, int variant) {
        c.style = CompressorStyle(style);
        c.threshold = -20.0f;
        c.ratio = 4.0f;
        c.knee = variant == 1 ? 6.0f : 0.0f;
        c.autoRelease = variant == 2;
    };
    for (int style : {int(styleClean), int(styleClassic), int(styleOpto)})
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<float> want;
            std::vector<double> wantState;
            for (int block : {1, 37, 256})
                for (bool paired : {false, true}) {
                    if (block == 1 && paired)
                        continue;
                    testsupport::MxcsrGuard mxcsr;
                    V1Table v1;
                    BlockRunner r(fs);
                    QuellixCompressor a(&r.env, v1.styles), b(&r.env, v1.styles);
                    a.setInput(r.input(x));
                    b.setInput(r.input(x));
                    if (paired)
                        b.linkWith(&a);
                    setup(a, style, variant);
                    setup(b, style, variant);
                    std::vector<double> state;
                    auto keep = [&](std::size_t pos, int count) {
                        if ((pos + std::size_t(count)) % common == 0 || pos + std::size_t(count) == x.size())
                            for (QuellixCompressor* c : {&a, &b})
                                state.insert(state.end(), c->v1State, c->v1State + 3);
                    };
                    const auto ys = r.run({&a, &b}, x.size(), block, {}, keep);
                    EXPECT_EQ(ys[0], ys[1]);
                    if (want.empty()) {
                        want = ys[0];
                        wantState = state;
                        EXPECT_GT(state[state.size() - 3], 0.0) << "the envelope still moves at the end";
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << style << " " << variant << " " << block << " " << paired);
                    EXPECT_EQ(ys[0], want);
                    ASSERT_EQ(state.size(), wantState.size());
                    EXPECT_EQ(std::memcmp(state.data(), wantState.data(), state.size() * sizeof(double)), 0);
                }
        }
}

TEST(QuellixCompressorTest, BrokenSamplesNeverStick)
{
    const float bad[] = {0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         1e30f,
                         -1e30f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int style = 0; style < compressorStyleCount; ++style) {
        for (float b : bad) {
            SCOPED_TRACE(testing::Message() << "style " << style << " sample " << b);
            std::vector<float> x = sine(48000.0f, 1.0f, 0.5f);
            for (std::size_t i = 1000; i < 1100; ++i)
                x[i] = b;
            Rig rig(48000.0f, x);
            rig.settings(style, -20.0f, 4.0f, 6.0f);
            const std::vector<float> gr = rig.run(x.size(), 64);
            ASSERT_TRUE(allFinite(gr));
        }
    }
}

// Noise loud for `on` samples of every `period`, nearly silent between; a
// period of 1 is steady noise at `level`.
static std::vector<float> burstNoise(std::size_t n, std::uint32_t seed, float level, std::size_t on,
                                     std::size_t period)
{
    testsupport::TestRandom random(seed);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = (period == 1 || i % period < on ? level : level * 0.001f) * random.bipolar();
    return x;
}

// Noise whose level jumps every few thousand samples, with runs of silence,
// a held level, signed zeros and NaN in it.
static std::vector<float> firstGenerationProgramme(std::size_t n, std::uint32_t seed)
{
    testsupport::TestRandom random(seed);
    std::vector<float> x(n);
    float level = 0.5f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 3001 == 0)
            level = std::pow(10.0f, -float(random.next() % 60) / 20.0f);
        x[i] = level * random.bipolar();
    }
    std::fill(x.begin() + std::ptrdiff_t(n / 5), x.begin() + std::ptrdiff_t(n / 5 + 2000), 0.0f);
    std::fill(x.begin() + std::ptrdiff_t(n / 2), x.begin() + std::ptrdiff_t(n / 2 + 1500), 0.7f);
    for (std::size_t i = n / 3; i < n / 3 + 40; ++i)
        x[i] = (i % 2 == 0) ? 0.0f : -0.0f;
    x[n / 4] = std::numeric_limits<float>::quiet_NaN();
    x[n / 4 + 1] = -std::numeric_limits<float>::infinity();
    x[3 * n / 4] = std::numeric_limits<float>::quiet_NaN();
    return x;
}

// Two compressors of one style on left and right, linked when asked, at the
// settings the pair tests start from.
struct CompressorPair
{
    CompressorPair(float fs, const std::vector<float>& left, const std::vector<float>& right, int style, bool linked)
        : r(fs), a(&r.env, v1.styles), b(&r.env, v1.styles)
    {
        a.setInput(r.input(left));
        b.setInput(r.input(right));
        if (linked)
            b.linkWith(&a);
        for (QuellixCompressor* c : {&a, &b}) {
            c->style = CompressorStyle(style);
            c->threshold = -30.0f;
            c->ratio = 4.0f;
            c->attack = 0.3f;
            c->release = 0.5f;
        }
    }

    // Both sides run each step on its own (the reference) or as built.
    void setSeparateSteps(bool separate)
    {
        for (QuellixCompressor* c : {&a, &b})
            c->separateSteps = separate;
    }

    // Appends the states of both sides' first smoothers up to `lastStage`, left side first.
    void keepStates(std::vector<double>& into, int lastStage)
    {
        for (QuellixCompressor* c : {&a, &b})
            for (int k = 0; k <= lastStage; ++k)
                into.push_back(c->capacitor(k).state);
    }

    V1Table v1;
    BlockRunner r;
    QuellixCompressor a, b;
};

// The scripted change due at pos, each once and in order; -1 when none is.
template <std::size_t N>
int changeDue(const std::size_t (&at)[N], std::size_t& next, std::size_t pos)
{
    if (next >= N || pos < at[next])
        return -1;
    return int(next++);
}

// Both runs' outputs and kept states, bit for bit.
void expectSameBits(const std::vector<std::vector<float>> (&ys)[2], const std::vector<double> (&states)[2],
                    std::size_t length)
{
    for (int c = 0; c < 2; ++c)
        ASSERT_EQ(std::memcmp(ys[0][std::size_t(c)].data(), ys[1][std::size_t(c)].data(), length * sizeof(float)), 0)
            << c;
    ASSERT_EQ(states[0].size(), states[1].size());
    EXPECT_EQ(std::memcmp(states[0].data(), states[1].data(), states[0].size() * sizeof(double)), 0);
}

// A linked pair (Classic unless style says otherwise) at 48 kHz through its
// pair lanes and through the lanes one after the other, set up alike by
// setUp(compressor): both runs' outputs and the states after every block,
// bit for bit.
template <class SetUp>
void expectPairLanesKeepTheirBits(const std::vector<float>& left, const std::vector<float>& right,
                                  std::size_t length, int blockSize, const SetUp& setUp, int style = styleClassic)
{
    std::vector<std::vector<float>> ys[2];
    std::vector<double> states[2];
    for (int scalar = 0; scalar < 2; ++scalar) {
        testsupport::MxcsrGuard mxcsr;
        CompressorPair pair(48000.0f, left, right, style, true);
        for (QuellixCompressor* c : {&pair.a, &pair.b}) {
            c->scalarPairLoop = scalar == 1;
            setUp(*c);
        }
        auto keep = [&](std::size_t, int) {
            for (QuellixCompressor* c : {&pair.a, &pair.b})
                states[scalar].insert(states[scalar].end(), c->v1State, c->v1State + 3);
        };
        ys[scalar] = pair.r.run({&pair.a, &pair.b}, length, blockSize, {}, keep);
    }
    ASSERT_NO_FATAL_FAILURE(expectSameBits(ys, states, length));
}

// Where FMA exists the loop takes a shorter series for the attack
// coefficients; its output stays within a hair of the library exp's loop
// (the reference), lone and paired, through settings that change between
// blocks, auto release, broken samples, silence and held input.
TEST(QuellixCompressorTest, ShortChainLoopFollowsTheLibraryLoop)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "both runs take the library's exp here";
    constexpr std::size_t length = 30000;
    const std::vector<float> left = firstGenerationProgramme(length, 7), right = firstGenerationProgramme(length, 8);
    double worst = 0.0;
    for (float fs : {44100.0f, 48000.0f, 96000.0f})
        for (int style : {int(styleClean), int(styleClassic), int(styleOpto)})
            for (int blockSize : {1, 37, 256})
                for (bool paired : {false, true}) {
                    SCOPED_TRACE(testing::Message() << fs << " " << style << " " << blockSize << " " << paired);
                    std::vector<std::vector<float>> ys[2];
                    for (int libraryLoop = 0; libraryLoop < 2; ++libraryLoop) {
                        testsupport::MxcsrGuard mxcsr;
                        CompressorPair pair(fs, left, right, style, paired);
                        BlockRunner& r = pair.r;
                        QuellixCompressor &a = pair.a, &b = pair.b;
                        for (QuellixCompressor* c : {&a, &b}) {
                            c->libraryExpLoop = libraryLoop == 1;
                            c->knee = 18.0f;
                        }
                        // New settings at the first block from each position on.
                        std::size_t next = 0;
                        auto change = [&](std::size_t pos) {
                            const std::size_t at[] = {4000, 9000, 14000, 20000, 26000};
                            switch (changeDue(at, next, pos)) {
                            case -1: break;
                            case 0: a.threshold = -12.0f; b.ratio = 20.0f; break;
                            case 1: a.attack = 0.0f; b.attack = 1.0f; a.knee = 0.0f; break;
                            case 2: a.autoRelease = true; b.release = 0.0f; b.knee = 40.0f; break;
                            case 3: a.ratio = 100.0f; b.autoRelease = true; a.range = 20.0f; break;
                            default: a.threshold = -50.0f; b.threshold = -50.0f; b.knee = 24.0f; break;
                            }
                        };
                        ys[libraryLoop] = r.run({&a, &b}, length, blockSize, change);
                    }
                    for (int c = 0; c < 2; ++c) {
                        double peak = 0.0, deviation = 0.0;
                        for (std::size_t i = 0; i < length; ++i) {
                            const float want = ys[1][std::size_t(c)][i], got = ys[0][std::size_t(c)][i];
                            ASSERT_EQ(std::isnan(want), std::isnan(got)) << i;
                            ASSERT_TRUE(std::isfinite(got)) << i;
                            peak = std::max(peak, std::fabs(double(want)));
                            deviation = std::max(deviation, std::fabs(double(got) - double(want)));
                        }
                        // The reduction in dB, rounded to float: a step or two
                        // in the last place of the largest reduction.
                        EXPECT_LE(deviation, 2.5e-7 * peak) << c << " peak " << peak;
                        EXPECT_GT(peak, 5.0) << c;
                        worst = std::max(worst, deviation);
                    }
                }
    RecordProperty("largestDeviationDb", testing::PrintToString(worst));
}

// A first-generation style chosen on a running compressor runs that style's
// own loop: after a silent lead-in under the first style, the output matches
// a compressor that ran the second style from the start, bit for bit.
TEST(QuellixCompressorTest, StyleChosenWhileRunningRunsItsOwnLoop)
{
    constexpr std::size_t lead = 1000, length = 12000;
    std::vector<float> x(lead, 0.0f);
    const std::vector<float> programme = firstGenerationProgramme(length - lead, 11);
    x.insert(x.end(), programme.begin(), programme.end());
    const struct
    {
        int from, to;
    } switches[] = {{styleClean, styleOpto},    {styleOpto, styleClassic}, {styleClassic, styleClean},
                    {styleOpto, styleClean},    {styleClean, styleClassic}, {styleClassic, styleOpto}};
    for (float fs : {32000.0f, 44100.0f, 96000.0f})
        for (const auto& sw : switches)
            for (int blockSize : {1, 37, 256}) {
                SCOPED_TRACE(testing::Message() << fs << " " << sw.from << " -> " << sw.to << " block " << blockSize);
                Rig fresh(fs, x), switched(fs, x);
                fresh.settings(sw.to, -30.0f, 6.0f, 12.0f);
                switched.settings(sw.from, -30.0f, 6.0f, 12.0f);
                const std::vector<float> want = fresh.run(length, blockSize);
                bool changed = false;
                const std::vector<float> got = switched.runner.run(*switched.compressor, length, blockSize, [&](std::size_t pos) {
                    if (!changed && pos + std::size_t(blockSize) > lead / 2) {
                        switched.compressor->style = CompressorStyle(sw.to);
                        changed = true;
                    }
                });
                ASSERT_TRUE(changed);
                EXPECT_GT(*std::max_element(want.begin(), want.end()), 5.0f);
                EXPECT_EQ(std::memcmp(want.data(), got.data(), length * sizeof(float)), 0);
            }
}

// A linked Classic pair runs its steps in the two lanes of one register; the
// output and the envelope state are those of the lanes run one after the
// other, bit for bit: every knee shape, short attacks (outside the short
// series), auto release on one side, settings changed between blocks,
// broken samples, silence and held input.
TEST(QuellixCompressorTest, ClassicPairLanesMatchOneLaneAfterTheOther)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 24000;
    const std::vector<float> left = firstGenerationProgramme(length, 11), right = firstGenerationProgramme(length, 12);
    for (float fs : {44100.0f, 48000.0f, 96000.0f})
        for (int blockSize : {1, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " " << blockSize);
            std::vector<std::vector<float>> ys[2];
            std::vector<double> states[2];
            for (int scalar = 0; scalar < 2; ++scalar) {
                testsupport::MxcsrGuard mxcsr;
                CompressorPair pair(fs, left, right, styleClassic, true);
                BlockRunner& r = pair.r;
                QuellixCompressor &a = pair.a, &b = pair.b;
                for (QuellixCompressor* c : {&a, &b}) {
                    c->scalarPairLoop = scalar == 1;
                    c->knee = 6.0f;
                }
                std::size_t next = 0;
                auto change = [&](std::size_t pos) {
                    const std::size_t at[] = {3000, 6000, 9000, 12000, 15000, 18000, 21000};
                    switch (changeDue(at, next, pos)) {
                    case -1: break;
                    case 0: a.knee = 24.0f; b.knee = 24.0f; break;
                    case 1: a.knee = 40.0f; b.knee = 40.0f; a.ratio = 20.0f; break;
                    case 2: a.knee = 0.0f; b.knee = 0.0f; a.attack = 0.0f; b.attack = 0.0f; break;
                    case 3: a.knee = 12.0f; b.knee = 0.0f; a.attack = 1.0f; break;
                    case 4: b.knee = 12.0f; a.autoRelease = true; b.range = 12.0f; break;
                    case 5: a.autoRelease = false; a.threshold = -50.0f; b.ratio = 100.0f; break;
                    default: a.threshold = -6.0f; b.attack = 0.05f; break;
                    }
                };
                auto keep = [&](std::size_t, int) {
                    for (QuellixCompressor* c : {&a, &b})
                        states[scalar].insert(states[scalar].end(), c->v1State, c->v1State + 3);
                };
                ys[scalar] = r.run({&a, &b}, length, blockSize, change, keep);
            }
            ASSERT_NO_FATAL_FAILURE(expectSameBits(ys, states, length));
        }
}

// The pair lanes take one of two copies of a step by a guess of whether it
// attacks, made from the states two samples back; a wrong guess changes
// nothing. Inputs that fool it (noise at the threshold, level jumps every few
// samples, one side loud and the other silent) match the lanes run one after
// the other bit for bit, at every knee shape and at blocks around the loop's
// run of 64.
TEST(QuellixCompressorTest, ClassicPairLanesGuessChangesNoBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 6000;
    auto noise = [](std::uint32_t seed, float level, std::size_t period) {
        testsupport::TestRandom random(seed);
        std::vector<float> x(length);
        for (std::size_t i = 0; i < length; ++i)
            x[i] = (period == 0 || (i / period) % 2 == 0 ? level : level * 0.001f) * random.bipolar();
        return x;
    };
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"noise at the threshold", noise(41, 0.03f, 0), noise(42, 0.03f, 0)},
        {"same noise both sides", noise(43, 0.5f, 0), noise(43, 0.5f, 0)},
        {"jumps every 5 samples", noise(44, 0.8f, 5), noise(45, 0.8f, 7)},
        {"loud left, silent right", noise(46, 0.9f, 0), std::vector<float>(length, 0.0f)},
    };
    for (const auto& in : inputs)
        for (float knee : {0.0f, 18.0f, 24.0f, 48.0f})
            for (int blockSize : {1, 2, 63, 64, 65, 256}) {
                SCOPED_TRACE(testing::Message() << in.name << " knee " << knee << " block " << blockSize);
                ASSERT_NO_FATAL_FAILURE(expectPairLanesKeepTheirBits(
                    in.left, in.right, length, blockSize, [&](QuellixCompressor& c) { c.knee = knee; }));
            }
}

// The pair lanes start an attack's chain from the target where it lies above
// the new fast state (m is the target then) and from m where it does not, and
// take sample 0 as well when neither input holds still. Bursts that end while
// the fast state is still above the slow one (attacks below the new fast
// state), noise near the threshold, a held input on one side, several attack
// and release times, three knees and blocks of 1 to 256 match the lanes run
// one after the other bit for bit.
TEST(QuellixCompressorTest, ClassicPairLanesAttackFromEitherStateAndSampleZeroKeepTheirBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 6000;
    // Loud for `on` samples of every `period`, nearly silent between; a
    // period of 1 is steady noise at the threshold (a target that rises
    // just above s1, where the new s1 may round above it).
    auto bursts = [](std::uint32_t seed, std::size_t on, std::size_t period) {
        testsupport::TestRandom random(seed);
        std::vector<float> x(length);
        for (std::size_t i = 0; i < length; ++i)
            x[i] = (period == 1 ? 0.03f : i % period < on ? 0.8f : 0.0008f) * random.bipolar();
        return x;
    };
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"noise near the threshold", bursts(56, 1, 1), bursts(57, 1, 1)},
        {"bursts of 4 in 8 and 6 in 12", bursts(51, 4, 8), bursts(52, 6, 12)},
        {"bursts of 11 in 22 and 3 in 40", bursts(53, 11, 22), bursts(54, 3, 40)},
        {"bursts left, held right", bursts(55, 5, 10), std::vector<float>(length, 0.25f)},
    };
    for (const auto& in : inputs)
        for (auto [attack, release] : {std::pair{0.05f, 0.1f}, {0.3f, 0.5f}, {1.0f, 0.9f}})
            for (float knee : {0.0f, 18.0f, 24.0f})
                for (int blockSize : {1, 2, 3, 64, 65, 256}) {
                    SCOPED_TRACE(testing::Message() << in.name << " attack " << attack << " release " << release
                                                    << " knee " << knee << " block " << blockSize);
                    ASSERT_NO_FATAL_FAILURE(expectPairLanesKeepTheirBits(
                        in.left, in.right, length, blockSize, [&](QuellixCompressor& c) {
                            c.knee = knee;
                            c.attack = attack;
                            c.release = release;
                        }));
                }
}

// A linked Opto pair without auto release takes each lane's step in one of
// three laid-out copies, picked by a guess from its states one sample back,
// and takes sample 0 too when neither input holds still. Inputs that fool the
// guess (noise at the threshold, bursts, level jumps every few samples, one
// side silent or held), the programme's silence, held level and broken
// samples, several attack and release times, auto release (the one-lane
// steps) and blocks of 1 to 256 match the lanes run one after the other bit
// for bit.
TEST(QuellixCompressorTest, OptoPairLanesGuessChangesNoBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 6000;
    auto bursts = [](std::uint32_t seed, float level, std::size_t on, std::size_t period) {
        return burstNoise(length, seed, level, on, period);
    };
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"noise at the threshold", bursts(61, 0.03f, 1, 1), bursts(62, 0.03f, 1, 1)},
        {"loud noise", bursts(63, 0.5f, 1, 1), bursts(64, 0.9f, 1, 1)},
        {"jumps every 5 and 7 samples", bursts(65, 0.8f, 5, 10), bursts(66, 0.8f, 7, 14)},
        {"bursts left, silent right", bursts(67, 0.9f, 11, 40), std::vector<float>(length, 0.0f)},
        {"bursts left, held right", bursts(68, 0.9f, 3, 8), std::vector<float>(length, 0.25f)},
        {"programme", firstGenerationProgramme(length, 69), firstGenerationProgramme(length, 70)},
    };
    for (const auto& in : inputs)
        for (auto [attack, release] : {std::pair{0.05f, 0.1f}, {0.3f, 0.5f}, {1.0f, 0.9f}})
            for (bool autoRelease : {false, true})
                for (int blockSize : {1, 2, 63, 64, 65, 256}) {
                    SCOPED_TRACE(testing::Message() << in.name << " attack " << attack << " release " << release
                                                    << " auto " << autoRelease << " block " << blockSize);
                    ASSERT_NO_FATAL_FAILURE(expectPairLanesKeepTheirBits(
                        in.left, in.right, length, blockSize,
                        [&](QuellixCompressor& c) {
                            c.knee = 18.0f;
                            c.attack = attack;
                            c.release = release;
                            c.autoRelease = autoRelease;
                        },
                        styleOpto));
                }
}

// A linked Clean pair without auto release keeps each lane's states in
// registers, picks its step's copy by a guess from the fast state before its
// move and the slow state one sample back, and takes sample 0 too when
// neither input holds still. Inputs that fool the guess,
// the programme's silence, held level and broken samples, a loud burst after
// silence (the exp position leaves the table's range), two knees, attack
// and release times, auto release (the one-lane steps) and blocks of 1 to 256
// match the lanes run one after the other bit for bit.
TEST(QuellixCompressorTest, CleanPairLanesGuessChangesNoBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 6000;
    auto bursts = [](std::uint32_t seed, float level, std::size_t on, std::size_t period) {
        return burstNoise(length, seed, level, on, period);
    };
    std::vector<float> wake(length, 0.0f);
    for (std::size_t i = length / 2; i < length; ++i)
        wake[i] = (i % 2 == 0 ? 1.0f : -1.0f);
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"noise at the threshold", bursts(71, 0.03f, 1, 1), bursts(72, 0.03f, 1, 1)},
        {"loud noise", bursts(73, 0.5f, 1, 1), bursts(74, 0.9f, 1, 1)},
        {"jumps every 5 and 7 samples", bursts(75, 0.8f, 5, 10), bursts(76, 0.8f, 7, 14)},
        {"bursts left, silent right", bursts(77, 0.9f, 11, 40), std::vector<float>(length, 0.0f)},
        {"bursts left, held right", bursts(78, 0.9f, 3, 8), std::vector<float>(length, 0.25f)},
        {"full scale after silence", wake, bursts(79, 0.9f, 1, 1)},
        {"programme", firstGenerationProgramme(length, 80), firstGenerationProgramme(length, 81)},
    };
    for (const auto& in : inputs)
        for (float knee : {0.0f, 18.0f})
            for (auto [attack, release] : {std::pair{0.0f, 0.0f}, {0.3f, 0.5f}, {1.0f, 0.9f}})
                for (bool autoRelease : {false, true})
                    for (int blockSize : {1, 2, 63, 64, 65, 256}) {
                        SCOPED_TRACE(testing::Message() << in.name << " knee " << knee << " attack " << attack
                                                        << " release " << release << " auto " << autoRelease
                                                        << " block " << blockSize);
                        ASSERT_NO_FATAL_FAILURE(expectPairLanesKeepTheirBits(
                            in.left, in.right, length, blockSize,
                            [&](QuellixCompressor& c) {
                                c.knee = knee;
                                c.attack = attack;
                                c.release = release;
                                c.autoRelease = autoRelease;
                            },
                            styleClean));
                    }
}

// The pair lanes read the knee table from a window of entries around the
// position the states one sample back give, and the long way where the
// position leaves it. Slow swells (the position stays in the window), level
// steps (it jumps out), levels just above the knee's floor (the window meets
// the table's first entry) and a swell on one side with steps on the other
// match the lanes run one after the other bit for bit, at each knee shape
// that reads the table and blocks of 1 to 256.
TEST(QuellixCompressorTest, ClassicPairLanesKneeWindowKeepsTheBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 6000;
    // Noise whose level moves from `from` to `to` dB over the run, in `steps`
    // equal steps (0: smoothly).
    auto levels = [](std::uint32_t seed, float from, float to, int steps) {
        testsupport::TestRandom random(seed);
        std::vector<float> x(length);
        for (std::size_t i = 0; i < length; ++i) {
            float t = float(i) / float(length);
            if (steps > 1)
                t = std::floor(t * float(steps)) / float(steps - 1);
            x[i] = std::pow(10.0f, (from + (to - from) * t) / 20.0f) * random.bipolar();
        }
        return x;
    };
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"slow swells", levels(61, -50.0f, -5.0f, 0), levels(62, -5.0f, -45.0f, 0)},
        {"level steps", levels(63, -40.0f, 0.0f, 9), levels(64, 0.0f, -50.0f, 13)},
        {"near the knee's floor", levels(65, -38.0f, -33.0f, 0), levels(66, -36.0f, -34.0f, 0)},
        {"swell left, steps right", levels(67, -45.0f, -10.0f, 0), levels(68, -10.0f, -40.0f, 7)},
    };
    for (const auto& in : inputs)
        for (float knee : {12.0f, 24.0f, 40.0f})
            for (int blockSize : {1, 37, 64, 256}) {
                SCOPED_TRACE(testing::Message() << in.name << " knee " << knee << " block " << blockSize);
                ASSERT_NO_FATAL_FAILURE(expectPairLanesKeepTheirBits(
                    in.left, in.right, length, blockSize, [&](QuellixCompressor& c) { c.knee = knee; }));
            }
}

// After a sample expected to attack the knee window starts two entries below
// the guess, after one expected to release at it: levels that jump up and down
// every few samples (attacks and releases in turns, either side of the
// window's reach) and quick bursts on one side against a held level on the
// other keep the bits of the lanes one after the other.
TEST(QuellixCompressorTest, ClassicPairLanesLeaningKneeWindowKeepsTheBits)
{
    if (!inlineExpAvailable())
        GTEST_SKIP() << "without FMA both runs take the one-lane steps";
    constexpr std::size_t length = 4000;
    // Noise at `low` dB with `high` dB for `on` samples out of every `period`.
    auto bursts = [](std::uint32_t seed, float low, float high, std::size_t on, std::size_t period) {
        testsupport::TestRandom random(seed);
        std::vector<float> x(length);
        for (std::size_t i = 0; i < length; ++i)
            x[i] = std::pow(10.0f, (i % period < on ? high : low) / 20.0f) * random.bipolar();
        return x;
    };
    const struct
    {
        const char* name;
        std::vector<float> left, right;
    } inputs[] = {
        {"turns every few samples", bursts(71, -40.0f, -4.0f, 3, 7), bursts(72, -30.0f, -8.0f, 5, 9)},
        {"short bursts", bursts(73, -45.0f, -2.0f, 40, 300), bursts(74, -38.0f, -12.0f, 90, 220)},
        {"bursts against a held level", bursts(75, -50.0f, 0.0f, 2, 5), bursts(76, -20.0f, -20.0f, 1, 1)},
    };
    for (const auto& in : inputs)
        for (float knee : {12.0f, 24.0f})
            for (float attack : {0.0f, 0.5f})
                for (int blockSize : {1, 37, 256}) {
                    SCOPED_TRACE(testing::Message() << in.name << " knee " << knee << " attack " << attack
                                                    << " block " << blockSize);
                    ASSERT_NO_FATAL_FAILURE(
                        expectPairLanesKeepTheirBits(in.left, in.right, length, blockSize, [&](QuellixCompressor& c) {
                            c.knee = knee;
                            c.attack = attack;
                        }));
                }
}

// A linked Punch or Pumping pair makes both channels' levels in dB and
// detector curves inside the pass of the smoothers that read them, and a
// linked Vocal pair runs its second smoothers a piece behind its first ones,
// with the input and release-time steps between made inside that pass, and
// a linked Mastering pair makes its converters' dB inside its chain's pass;
// outputs and states are bit for bit those of each block running on its own pull,
// through settings that change between blocks, auto release, broken
// samples, silence and held input, with either compressor pulled first (the
// same in both runs: the side that leads leads the linked pass) and with
// either capacitor kernel.
TEST(QuellixCompressorTest, DetectorStageJointPassMatchesItsOwnPulls)
{
    constexpr std::size_t length = 24000;
    const std::vector<float> left = firstGenerationProgramme(length, 21), right = firstGenerationProgramme(length, 22);
    for (auto [style, stage] :
         {std::pair{int(stylePunch), 0}, {int(stylePumping), 2}, {int(styleVocal), 1}, {int(styleMastering), 1}})
    for (bool fused : {true, false})
        for (float fs : {44100.0f, 48000.0f, 96000.0f})
            for (int blockSize : {1, 8, 15, 37, 256}) {
                SCOPED_TRACE(testing::Message() << style << " " << fused << " " << fs << " " << blockSize);
                capacitorUseFused(fused);
                std::vector<std::vector<float>> ys[2];
                std::vector<double> states[2];
                std::uint32_t jointFrames = 0;
                for (int separate = 0; separate < 2; ++separate) {
                    testsupport::MxcsrGuard mxcsr;
                    CompressorPair pair(fs, left, right, style, true);
                    BlockRunner& r = pair.r;
                    QuellixCompressor &a = pair.a, &b = pair.b;
                    pair.setSeparateSteps(separate == 1);
                    std::size_t next = 0;
                    auto change = [&](std::size_t pos) {
                        const std::size_t at[] = {3000, 6000, 9000, 12000, 15000, 18000, 21000};
                        switch (changeDue(at, next, pos)) {
                        case -1: break;
                        case 0: a.knee = 24.0f; b.knee = 24.0f; break;
                        case 1: a.knee = 40.0f; a.ratio = 20.0f; b.mix.setValue(0.5f, 0.0f); break;
                        case 2: a.knee = 0.0f; b.knee = 0.0f; a.attack = 0.0f; b.attack = 0.0f; break;
                        case 3: a.autoRelease = true; b.range = 12.0f; b.ratio = 1.0f; break;
                        case 4: a.autoRelease = false; b.ratio = 100.0f; a.release = 1.0f; break;
                        case 5: a.threshold = -50.0f; b.threshold = -6.0f; b.autoRelease = true; break;
                        default: a.attack = 1.0f; b.knee = 6.0f; break;
                        }
                    };
                    auto keep = [&](std::size_t, int) { pair.keepStates(states[separate], stage); };
                    const bool rightFirst = blockSize == 37;
                    ys[separate] = r.run(rightFirst ? std::vector<wave::Producer*>{&b, &a}
                                                    : std::vector<wave::Producer*>{&a, &b},
                                         length, blockSize, change, keep);
                    if (rightFirst)
                        std::swap(ys[separate][0], ys[separate][1]);
                    if (separate == 0)
                        jointFrames = a.jointFrames + b.jointFrames;
                    else
                        EXPECT_EQ(a.jointFrames + b.jointFrames, 0u);
                }
                ASSERT_NO_FATAL_FAILURE(expectSameBits(ys, states, length));
                // The joint pass ran where the smoothers were not at rest.
                EXPECT_GT(jointFrames, std::uint32_t(length) / std::uint32_t(blockSize) / 10);
            }
    capacitorUseFused(true);
}

// A linked Vocal pair whose smoothers are rewired while running (the second
// smoother's input or release-time bus, the first smoother's input) leaves
// its joint pass from the first frame of the change and takes it up again
// once the wiring is as built; the outputs and states keep the bits of each
// block running on its own pull.
TEST(QuellixCompressorTest, VocalPairRewiredWhileRunningLeavesItsJointPassAndComesBack)
{
    constexpr std::size_t part = 2000, length = 7 * part;
    const std::vector<float> left = firstGenerationProgramme(length, 31), right = firstGenerationProgramme(length, 32);
    for (float fs : {44100.0f, 48000.0f, 96000.0f})
        for (int blockSize : {1, 15, 37, 256}) {
            SCOPED_TRACE(testing::Message() << fs << " " << blockSize);
            std::vector<std::vector<float>> ys[2];
            std::vector<double> states[2];
            std::uint32_t builtFrames = 0;
            for (int separate = 0; separate < 2; ++separate) {
                testsupport::MxcsrGuard mxcsr;
                CompressorPair pair(fs, left, right, styleVocal, true);
                BlockRunner& r = pair.r;
                QuellixCompressor &a = pair.a, &b = pair.b;
                testsupport::ConstantSource slow(&r.env, 0.4f);
                QuellixCompressor* const both[2] = {&a, &b};
                // The wiring as built, put back in the even parts.
                wave::Producer* secondInput[2] = {};
                wave::Producer* secondRelease[2] = {};
                wave::Producer* firstInput[2] = {};
                pair.setSeparateSteps(separate == 1);
                for (int c = 0; c < 2; ++c) {
                    secondInput[c] = both[c]->capacitor(1).input();
                    secondRelease[c] = both[c]->capacitor(1).releaseTime.producer();
                    firstInput[c] = both[c]->capacitor(0).input();
                }
                std::size_t current = std::size_t(-1);
                std::uint32_t frames = 0;
                auto change = [&](std::size_t pos) {
                    if (pos / part == current)
                        return;
                    current = pos / part;
                    // Odd parts rewire one thing on both sides, even parts restore it;
                    // each setter is called only in its own two parts, so no other
                    // change (the bus connection moves the settings) vouches for it.
                    for (int c = 0; c < 2; ++c) {
                        Capacitor& c0 = both[c]->capacitor(0);
                        Capacitor& c1 = both[c]->capacitor(1);
                        if (current == 1 || current == 2)
                            c1.setInput(current == 1 ? firstInput[c] : secondInput[c]);
                        else if (current == 3 || current == 4)
                            c1.releaseTime.connect(current == 3 ? &slow : secondRelease[c]);
                        else if (current == 5 || current == 6)
                            c0.setInput(current == 5 ? &slow : firstInput[c]);
                    }
                };
                auto keep = [&](std::size_t, int) {
                    const std::uint32_t joint = a.jointFrames + b.jointFrames;
                    if (current % 2 == 1)
                        EXPECT_EQ(joint, frames) << "part " << current;
                    else if (separate == 0)
                        builtFrames += joint - frames;
                    frames = joint;
                    pair.keepStates(states[separate], 1);
                };
                ys[separate] = r.run({&a, &b}, length, blockSize, change, keep);
                if (separate == 1) {
                    EXPECT_EQ(frames, 0u);
                }
            }
            ASSERT_NO_FATAL_FAILURE(expectSameBits(ys, states, length));
            // The joint pass ran in the parts as built.
            EXPECT_GT(builtFrames, std::uint32_t(length) / std::uint32_t(blockSize) / 10);
        }
}

// Classic under 44.1 kHz, short attack, high ratio: its feedback cycles and
// a changed rounding would move the jumps by decibels, so it keeps the
// library loop's bits there.
TEST(QuellixCompressorTest, ClassicUnder44kKeepsTheLibraryLoopBits)
{
    for (float fs : {8000.0f, 16000.0f, 22050.0f, 32000.0f})
        for (float ratio : {50.0f, 100.0f}) {
            std::vector<float> x = sine(fs, 0.5f, 0.5f, 440.0f);
            for (std::size_t i = 0; i < x.size(); i += 2000)
                x[i] = 8.0f;
            std::vector<float> ys[2];
            for (int library = 0; library < 2; ++library) {
                Rig rig(fs, x);
                rig.settings(styleClassic, -60.0f, ratio, 72.0f);
                rig.compressor->attack = 0.0f;
                rig.compressor->release = 0.0f;
                rig.compressor->libraryExpLoop = library == 1;
                ys[library] = rig.run(x.size(), 256);
            }
            ASSERT_EQ(std::memcmp(ys[0].data(), ys[1].data(), x.size() * sizeof(float)), 0) << fs << " " << ratio;
        }
}

TEST(QuellixCompressorTest, NoAllocationWhileProcessing)
{
    for (int style = 0; style < compressorStyleCount; ++style) {
        SCOPED_TRACE(style);
        Rig rig(48000.0f, testsupport::noise(48000, 0.5f));
        rig.settings(style, -20.0f, 4.0f);
        const std::vector<wave::Producer*> outputs{rig.compressor.get()};
        for (std::size_t pos = 0; pos < 4096; pos += 256)
            rig.runner.frame(outputs, pos, 256);
        testsupport::AllocationCounter counter;
        for (std::size_t pos = 4096; pos < 16384; pos += 256)
            rig.runner.frame(outputs, pos, 256);
        EXPECT_EQ(counter.count(), 0u);
    }
}

TEST(QuellixCompressorTest, IdleFollowsTheFirstGenerationState)
{
    Rig rig(48000.0f, sine(48000.0f, 0.2f, 0.9f));
    rig.settings(styleClean, -30.0f, 4.0f);
    rig.run(9600, 256);
    EXPECT_FALSE(rig.compressor->isIdle());
    rig.compressor->style = stylePunch; // other family: still not idle
    EXPECT_FALSE(rig.compressor->isIdle());
    rig.compressor->reset();
    EXPECT_TRUE(rig.compressor->isIdle());
}

// --- Static curve and auto gain --------------------------------------------------

TEST(StaticCurveTest, UpwardBoostsBelowThresholdOnly)
{
    V1Table v1;
    for (float x = -100.0f; x <= 0.0f; x += 5.0f) {
        const float y = computeStaticCurve(x, -20.0f, 4.0f, 0.0f, 20.0f, styleUpward, v1.styles);
        if (x < -20.0f)
            EXPECT_GT(y, x);
        else
            EXPECT_EQ(y, x);
    }
    // 20 dB below, ratio 4: (1 - 1/4) * 20 = 15 dB of boost.
    EXPECT_NEAR(computeStaticCurve(-40.0f, -20.0f, 4.0f, 0.0f, 20.0f, styleUpward, v1.styles), -25.0f, 1e-4f);
    // Range limits the boost.
    EXPECT_NEAR(computeStaticCurve(-80.0f, -20.0f, 4.0f, 0.0f, 20.0f, styleUpward, v1.styles), -60.0f, 1e-4f);
}

TEST(StaticCurveTest, TtmBoostsFarBelowAndCutsAbove)
{
    V1Table v1;
    for (float x = -60.0f; x <= 0.0f; x += 1.0f) {
        const float y = computeStaticCurve(x, -20.0f, 4.0f, 0.0f, 40.0f, styleTtm, v1.styles);
        if (x < -27.0f)
            EXPECT_GT(y, x) << x;
        else if (x > -20.0f)
            EXPECT_LT(y, x) << x;
        else
            EXPECT_EQ(y, x) << x;
    }
}

TEST(StaticCurveTest, DownwardStylesFollowTheSoftKnee)
{
    V1Table v1;
    const double threshold = -20.0, ratio = 4.0, knee = 10.0, range = 30.0;
    auto reference = [&](double x) {
        double d = x - threshold;
        if (std::fabs(d) <= knee / 2)
            d = std::pow((knee / 2 + d) / knee, 2) * knee / 2;
        return x - std::clamp((1 - 1 / ratio) * d, 0.0, range);
    };
    for (int style = styleMastering; style <= styleOpEl; ++style)
        for (double x = -60.0; x <= 20.0; x += 0.5)
            EXPECT_NEAR(computeStaticCurve(float(x), float(threshold), float(ratio), float(knee), float(range), style,
                                           v1.styles),
                        reference(x), 1e-4)
                << style << " " << x;
}

TEST(StaticCurveTest, VocalFollowsItsLogarithmicLaw)
{
    V1Table v1;
    for (double x = -60.0; x <= 0.0; x += 2.0) {
        const double k = std::exp(20.0 * 0.1151292546497023) - 1.0;
        const double g = std::clamp(20.0 * std::log10(k * std::exp(x * 0.1151292546497023) + 1.0), 0.0, 40.0);
        EXPECT_NEAR(computeStaticCurve(float(x), -20.0f, 4.0f, 0.0f, 40.0f, styleVocal, v1.styles), x - g, 1e-3);
    }
    // Threshold 0: no reduction at all.
    EXPECT_EQ(computeStaticCurve(-3.0f, 0.0f, 4.0f, 0.0f, 40.0f, styleVocal, v1.styles), -3.0f);
}

TEST(AutoGainTest, RatioOneNeedsNoMakeUpExceptVocal)
{
    V1Table v1;
    for (int style = 0; style < compressorStyleCount; ++style) {
        const float g = estimateAutoGain(-30.0f, 1.0f, 6.0f, 40.0f, 1.0f, 0.2f, style, v1.styles);
        if (style == styleVocal)
            EXPECT_GT(g, 0.0f);
        else
            EXPECT_NEAR(g, 0.0f, 1e-6f) << style;
    }
    // Downward styles: reduction at 0 dB times mix times exp(-1 - 5 a^2).
    const float g = estimateAutoGain(-20.0f, 4.0f, 0.0f, 60.0f, 1.0f, 0.0f, styleBus, v1.styles);
    EXPECT_NEAR(g, 15.0 * std::exp(-1.0), 1e-4);
    EXPECT_NEAR(estimateAutoGain(-20.0f, 4.0f, 0.0f, 60.0f, 2.0f, 0.0f, styleBus, v1.styles), 2.0f * g, 1e-4);
}

TEST(StyleDisplayOrderTest, MatchesTheMenu)
{
    const int expected[] = {styleClean, styleVersatile, styleSmooth, stylePunch,  styleUpward,
                            styleTtm,   styleOpEl,      styleVariMu, styleClassic, styleOpto,
                            styleVocal, styleMastering, styleBus,    stylePumping};
    for (int i = 0; i < compressorStyleCount; ++i)
        EXPECT_EQ(styleDisplayOrder[i], expected[i]);
}

// --- Hold -------------------------------------------------------------------

TEST(HoldProcessorTest, HoldsThenReleasesWithTheHoldTimeConstant)
{
    testsupport::MxcsrGuard mxcsr;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (int block : {1, 7, 256}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block);
            BlockRunner runner(rate);
            // 10 dB of reduction for 10 ms, then none.
            std::vector<float> x(std::size_t(rate * 0.5f), 0.0f);
            const std::size_t end = std::size_t(rate * 0.01f);
            std::fill(x.begin(), x.begin() + end, 10.0f);
            wave::Input* in = runner.input(x);
            HoldProcessor hold(&runner.env);
            hold.setInput(in);
            hold.holdTime.setValue(100.0f, 0.0f);
            const std::vector<float> y = runner.run(hold, x.size(), block);
            const std::size_t holdSamples = std::size_t(rate * 0.1f);
            for (std::size_t i = 0; i + 2 < end + holdSamples; ++i)
                ASSERT_NEAR(y[i], 10.0f, 1e-4f) << i;
            // Then a release of 0.1 s: 90 % of the way down after 0.1 s.
            const std::size_t released = end + holdSamples + std::size_t(rate * 0.1f);
            EXPECT_NEAR(y[released], 1.0f, 0.25f);
            EXPECT_LT(y.back(), 0.05f);
        }
    }
}

// Reduction in dB that rises, holds and falls in ramps with jitter, with
// broken samples: NaN, both infinities, a huge, a negative and a tiny value.
std::vector<float> holdProgramme(std::size_t n, std::uint32_t seed)
{
    testsupport::TestRandom random(seed);
    std::vector<float> x(n);
    float level = 0.0f, target = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 97 == 0)
            target = float(random.next() % 24);
        level += (target - level) * 0.05f;
        x[i] = level + 0.2f * random.bipolar();
    }
    const float broken[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -3.0f, 1e-40f};
    for (std::size_t k = 0; k < std::size(broken); ++k)
        x[1500 + k * 331 + seed % 7] = broken[k];
    return x;
}

// The hold law on the peak hold's output, sample by sample, the release time
// worked out at every release sample; hold 0 passes the input.
struct HoldLaw
{
    void run(const float* x, const float* p, float h, float fs, float* out, std::size_t count)
    {
        if (std::fabs(h) <= 1.1920929e-7f) {
            std::copy(x, x + count, out);
            y = from = 0.0;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (p[i] >= y || !std::isfinite(y)) {
                y = from = p[i];
            } else {
                const float samples = float(from * double(h) * 0.0001 * double(fs));
                if (samples != key) {
                    key = samples;
                    k = samples <= 1.1920929e-7f ? 1.0 : 1.0 - std::exp(-2.302585092994046 / double(samples));
                }
                y += (p[i] - y) * k;
            }
            out[i] = float(y);
        }
    }
    double y = 0.0, from = 0.0, k = 1.0;
    float key = -1.0f;
};

// Counts the frames in which `watched` is current when the probe is pulled.
class FrameProbe : public wave::Source
{
public:
    FrameProbe(wave::Environment* environment, const wave::Producer* watched)
        : wave::Source(environment), watched(watched)
    {
    }
    void produce(wave::Block* block, int count, int) override
    {
        current += watched->lastFrame() == env->frame() ? 1 : 0;
        block->fillConstant(0.0f, count);
    }
    const wave::Producer* watched;
    int current = 0;
};

// Pulls `source` only while *gate is not 0 (as a hold reads its peak hold), else gives zeros.
class GatedPull : public wave::Source
{
public:
    GatedPull(wave::Environment* environment, wave::Producer* source, const float* gate)
        : wave::Source(environment), source(source), gate(gate)
    {
    }
    void produce(wave::Block* block, int count, int) override
    {
        if (*gate == 0.0f) {
            block->fillConstant(0.0f, count);
            return;
        }
        const wave::Block* b = source->pull(count);
        for (int i = 0; i < count; ++i)
            block->data()[i] = b->isConstant() ? b->data()[0] : b->data()[i];
        block->setConstant(false);
    }
    wave::Producer* source;
    const float* gate;
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// A linked pair of holds against two holds on their own and the law: hold
// times that move between blocks (0 on one side or both, ramps), resets,
// either side pulled first; every output bit for bit.
TEST(HoldProcessorTest, LinkedPairMatchesLoneHoldsAndTheLaw)
{
    testsupport::MxcsrGuard mxcsr;
    const float holds[] = {1.5f, 0.0f, 20.0f, 0.3f, 200.0f, 5.0f, 0.0f, 0.05f};
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        const std::size_t length = std::size_t(rate * 0.25f);
        for (int block : {1, 7, 37, 256}) {
            for (bool ramps : {false, true}) {
                for (bool partnerFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block << (ramps ? ", ramps" : "")
                                                    << (partnerFirst ? ", partner pulled first" : ""));
                    BlockRunner runner(rate);
                    const std::vector<float> x[2] = {holdProgramme(length, 3), holdProgramme(length, 8)};
                    wave::Input* in[2] = {runner.input(x[0]), runner.input(x[1])};
                    HoldProcessor a(&runner.env), b(&runner.env), loneA(&runner.env), loneB(&runner.env);
                    PeakHold peakA(&runner.env, 500.0f), peakB(&runner.env, 500.0f);
                    b.link(&a);
                    ASSERT_EQ(a.linked(), &b);
                    HoldProcessor* pair[2] = {&a, &b};
                    HoldProcessor* lone[2] = {&loneA, &loneB};
                    PeakHold* peak[2] = {&peakA, &peakB};
                    // A hold reads its peak hold only while it holds.
                    float gate[2] = {0.0f, 0.0f};
                    GatedPull gatedA(&runner.env, &peakA, &gate[0]), gatedB(&runner.env, &peakB, &gate[1]);
                    for (int c = 0; c < 2; ++c) {
                        pair[c]->setInput(in[c]);
                        lone[c]->setInput(in[c]);
                        peak[c]->setInput(in[c]);
                    }
                    std::vector<float> h[2] = {std::vector<float>(length), std::vector<float>(length)};
                    std::vector<std::size_t> resets;
                    std::size_t lastSegment = ~std::size_t(0);
                    int frames = 0;
                    const auto before = [&](std::size_t pos) {
                        const std::size_t segment = pos * 8 / length;
                        if (segment != lastSegment) {
                            lastSegment = segment;
                            for (int c = 0; c < 2; ++c) {
                                // Side b is 0 alone in one segment, both in another.
                                const float v = holds[(segment + std::size_t(c) * (segment % 3 == 0 ? 1 : 0)) % 8];
                                gate[c] = v;
                                for (HoldProcessor* hp : {pair[c], lone[c]})
                                    hp->holdTime.setValue(v, ramps ? 3.0f : 0.0f);
                                peak[c]->holdTime.setValue(v, ramps ? 3.0f : 0.0f);
                            }
                            if (segment == 5) {
                                runner.env.resetProducers(wave::resetAll);
                                resets.push_back(pos);
                            }
                        }
                        for (int c = 0; c < 2; ++c)
                            std::fill(h[c].begin() + std::ptrdiff_t(pos),
                                      h[c].begin() + std::ptrdiff_t(std::min(length, pos + std::size_t(block))),
                                      holds[(segment + std::size_t(c) * (segment % 3 == 0 ? 1 : 0)) % 8]);
                    };
                    const auto after = [&](std::size_t, int) { ++frames; };
                    // Pulled right after the first of the pair: whether the second is current then.
                    FrameProbe probe(&runner.env, partnerFirst ? &a : &b);
                    const std::vector<wave::Producer*> outputs =
                        partnerFirst ? std::vector<wave::Producer*>{&b, &probe, &a, &loneB, &loneA, &gatedA, &gatedB}
                                     : std::vector<wave::Producer*>{&a, &probe, &b, &loneA, &loneB, &gatedA, &gatedB};
                    const auto ys = runner.run(outputs, length, block, before, after);
                    const std::vector<float>& yA = ys[partnerFirst ? 2 : 0];
                    const std::vector<float>& yB = ys[partnerFirst ? 0 : 2];
                    const std::vector<float>& yLoneA = ys[partnerFirst ? 4 : 3];
                    const std::vector<float>& yLoneB = ys[partnerFirst ? 3 : 4];
                    ASSERT_EQ(frames, int((length + std::size_t(block) - 1) / std::size_t(block)));
                    for (std::size_t i = 0; i < length; ++i) {
                        ASSERT_TRUE(sameBits(yA[i], yLoneA[i])) << i << ": " << yA[i] << " " << yLoneA[i];
                        ASSERT_TRUE(sameBits(yB[i], yLoneB[i])) << i << ": " << yB[i] << " " << yLoneB[i];
                    }
                    if (!ramps) {
                        for (int c = 0; c < 2; ++c) {
                            HoldLaw law;
                            std::vector<float> expected(length);
                            const std::vector<float>& p = ys[5 + std::size_t(c)];
                            for (std::size_t pos = 0; pos < length; pos += std::size_t(block)) {
                                const std::size_t n = std::min(std::size_t(block), length - pos);
                                if (std::find(resets.begin(), resets.end(), pos) != resets.end())
                                    law.y = law.from = 0.0;
                                law.run(&x[c][pos], &p[pos], h[c][pos], rate, &expected[pos], n);
                            }
                            const std::vector<float>& y = c == 0 ? yA : yB;
                            for (std::size_t i = 0; i < length; ++i)
                                ASSERT_TRUE(sameBits(y[i], expected[i]))
                                    << "side " << c << " at " << i << ": " << y[i] << " " << expected[i];
                        }
                    }
                    // Both sides hold in most segments: the pair must have run together there.
                    EXPECT_GT(probe.current, frames / 3);
                }
            }
        }
    }
}

// A hold whose direct input is its partner: the partner's pulls run it
// alone, and each output stays its own run.
TEST(HoldProcessorTest, PartnerAsDirectInputRunByItsOwnPullsKeepsThatRun)
{
    testsupport::MxcsrGuard mxcsr;
    BlockRunner runner(48000.0f);
    const std::size_t length = 6000;
    wave::Input* in = runner.input(holdProgramme(length, 5));
    HoldProcessor a(&runner.env), b(&runner.env), loneA(&runner.env), loneB(&runner.env);
    // b reads a: a's pulls of b's input run a again from inside.
    a.setInput(in);
    b.setInput(&a);
    loneA.setInput(in);
    loneB.setInput(&loneA);
    a.link(&b);
    for (HoldProcessor* hp : {&a, &b, &loneA, &loneB})
        hp->holdTime.setValue(3.0f, 0.0f);
    const auto ys = runner.run({&b, &loneB}, length, 37);
    for (std::size_t i = 0; i < length; ++i)
        ASSERT_TRUE(sameBits(ys[0][i], ys[1][i])) << i;
}

TEST(HoldProcessorTest, HoldZeroPassesTheInput)
{
    BlockRunner runner(48000.0f);
    const std::vector<float> x = testsupport::noise(4000, 12.0f);
    wave::Input* in = runner.input(x);
    HoldProcessor hold(&runner.env);
    hold.setInput(in);
    EXPECT_EQ(runner.run(hold, x.size(), 256), x);
}

} // namespace
