// Every style's output at 1x and 4x oversampling against reference outputs
// captured from the processor before its speed work, so that a faster path
// proves it renders what the plain one rendered.
//
// The programme mixes noise and tone with loud and quiet passages, a second of
// digital silence (long enough for every state to die away) and signal again,
// in host blocks of changing size. Further cases switch style or character
// a fifth of a second in, with the character stage drifting, so that what
// ran unheard before the switch is heard after it. The reference keeps every
// 257th sample and per-segment sums of |x| of each channel.
//
// To capture a new reference (only when the audio is meant to change), run the
// program with QX_WRITE_STYLE_OUTPUT=<path of quellix_style_output_reference.inc>.
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "core/maths/random.h"
#include "plugin/parameters/quellix_value_types.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int sampleStride = 257;
constexpr int segmentLength = 1200;
constexpr float rate = 48000.0f;
constexpr std::size_t programmeLength = 72000; // 1.5 s
constexpr int stridedCount = int((programmeLength + sampleStride - 1) / sampleStride);
constexpr int segmentCount = int(programmeLength / segmentLength);

// Captured output of one style at one oversampling option.
struct StyleOutputReference
{
    int style;
    int oversampling;
    int variant;
    std::uint64_t hash;                      // of every output sample's bits
    std::uint32_t samples[2][stridedCount];  // float bits
    std::uint32_t segments[2][segmentCount]; // float bits of sum |x| per segment
};

#include "quellix_style_output_reference.inc"

using Signal = std::vector<std::vector<float>>;
using QP = QuellixParameters;

Signal programme()
{
    Signal p(2, std::vector<float>(programmeLength, 0.0f));
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < programmeLength; ++i) {
        // Signal, then one second of digital silence, then signal again.
        if (i >= 14400 && i < 62400)
            continue;
        seed = seed * 214013u + 2531011u;
        const float noise = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
        const float tone = 0.3f * float(std::sin(double(i) * 0.0576));
        const float envelope = (i / 3000) % 2 == 0 ? 0.9f : 0.05f;
        p[0][i] = envelope * (0.4f * noise + tone);
        p[1][i] = envelope * (0.25f * noise + 0.8f * tone);
    }
    return p;
}

// A case: the style at an oversampling option, plainly (variant 0) or with a
// character stage and a switch.
struct Case
{
    int style;
    int oversampling;
    int variant = 0;
};

struct Variant
{
    int character;       // from the start
    int processingMode;  // 1: the character stage drifts
    int switchStyle;     // -1: none
    int switchCharacter; // -1: none
};

constexpr Variant variants[] = {
    {characterOff, 0, -1, -1},
    {characterOff, 0, styleVariMu, -1},
    {characterOff, 0, styleVersatile, -1},
    {characterTube, 1, -1, characterBright},
    {characterDiode, 1, styleOpEl, -1},
};

void selectStyle(OfflineHost& host, int style)
{
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            host.automate(QP::paramStyle, float(position));
}

Signal render(const Case& c)
{
    const Variant& v = variants[c.variant];
    seedSharedRandom(1);
    OfflineHost host(chl::layoutStereo, rate);
    selectStyle(host, c.style);
    host.automate(QP::paramOversampling, float(c.oversampling));
    host.automate(QP::paramCharacter, float(v.character));
    host.processor()->setProcessingMode(v.processingMode);
    host.automatePlain(host.quellixPlugin().thresholdParam, -30.0f);
    host.automatePlain(host.quellixPlugin().ratioParam, 4.0f);
    host.automatePlain(host.quellixPlugin().attackParam, 10.0f);
    host.automatePlain(host.quellixPlugin().releaseParam, 100.0f);

    Signal signal = programme();
    static constexpr int blockSizes[] = {64, 1, 200, 512, 37, 256, 511};
    std::vector<const float*> in(2);
    std::vector<float*> out(2);
    std::size_t position = 0;
    bool switched = false;
    for (int b = 0; position < programmeLength; ++b) {
        if (!switched && position >= 9600) {
            switched = true;
            if (v.switchStyle >= 0)
                selectStyle(host, v.switchStyle);
            if (v.switchCharacter >= 0)
                host.automate(QP::paramCharacter, float(v.switchCharacter));
        }
        const int n = int(std::min<std::size_t>(std::size_t(blockSizes[b % 7]), programmeLength - position));
        for (std::size_t c = 0; c < 2; ++c)
            in[c] = out[c] = signal[c].data() + position;
        host.processor()->process(in.data(), 2, out.data(), 2, n, nullptr);
        position += std::size_t(n);
    }
    return signal;
}

std::uint64_t hashOf(const Signal& s)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& channel : s)
        for (float x : channel) {
            h ^= std::bit_cast<std::uint32_t>(x);
            h *= 1099511628211ull;
        }
    return h;
}

float segmentSum(const std::vector<float>& x, int segment)
{
    double sum = 0.0;
    for (int i = 0; i < segmentLength; ++i)
        sum += std::fabs(double(x[std::size_t(segment * segmentLength + i)]));
    return float(sum);
}

float peakOf(const Signal& s)
{
    float peak = 0.0f;
    for (const auto& channel : s)
        for (float x : channel)
            peak = std::max(peak, std::fabs(x));
    return peak;
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    for (int oversampling : {int(oversamplingOff), int(oversampling4x)})
        for (int style = 0; style < compressorStyleCount; ++style)
            list.push_back({style, oversampling});
    for (int oversampling : {int(oversamplingOff), int(oversampling4x)}) {
        list.push_back({styleClean, oversampling, 1});
        list.push_back({styleClean, oversampling, 2});
        list.push_back({styleSmooth, oversampling, 3});
        list.push_back({styleUpward, oversampling, 4});
    }
    return list;
}

void writeReference(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "// Generated by quellix_style_output_test (QX_WRITE_STYLE_OUTPUT); do not edit.\n");
    std::fprintf(f, "constexpr StyleOutputReference styleOutputReferences[] = {\n");
    for (const Case& c : cases()) {
        const Signal out = render(c);
        std::fprintf(f, "{%d, %d, %d, 0x%016llxull,\n {", c.style, c.oversampling, c.variant,
            (unsigned long long)hashOf(out));
        for (int ch = 0; ch < 2; ++ch) {
            std::fprintf(f, "{");
            for (int k = 0; k < stridedCount; ++k)
                std::fprintf(f, "0x%08x,%s", std::bit_cast<std::uint32_t>(out[std::size_t(ch)][std::size_t(k * sampleStride)]),
                    k % 8 == 7 ? "\n" : "");
            std::fprintf(f, "},\n");
        }
        std::fprintf(f, "},\n {");
        for (int ch = 0; ch < 2; ++ch) {
            std::fprintf(f, "{");
            for (int k = 0; k < segmentCount; ++k)
                std::fprintf(f, "0x%08x,%s", std::bit_cast<std::uint32_t>(segmentSum(out[std::size_t(ch)], k)),
                    k % 8 == 7 ? "\n" : "");
            std::fprintf(f, "},\n");
        }
        std::fprintf(f, "}},\n");
    }
    std::fprintf(f, "};\n");
    std::fclose(f);
}

class QuellixStyleOutputTest : public ::testing::TestWithParam<Case>
{
protected:
    testsupport::MxcsrGuard guard;
};

// Within 1e-6 of the case's peak output per kept sample, and the segment
// sums within the same bound summed over a segment; bit-exact paths also
// report so.
TEST_P(QuellixStyleOutputTest, MatchesTheReferenceOutput)
{
    const Case c = GetParam();
    const StyleOutputReference* reference = nullptr;
    for (const StyleOutputReference& r : styleOutputReferences)
        if (r.style == c.style && r.oversampling == c.oversampling && r.variant == c.variant)
            reference = &r;
    ASSERT_NE(reference, nullptr);

    const Signal out = render(c);
    const float peak = peakOf(out);
    ASSERT_GT(peak, 0.01f);
    const float tolerance = 1e-6f * peak;
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch) {
        for (int k = 0; k < stridedCount; ++k) {
            const float expected = std::bit_cast<float>(reference->samples[ch][k]);
            const float actual = out[std::size_t(ch)][std::size_t(k * sampleStride)];
            worst = std::max(worst, std::fabs(actual - expected));
            ASSERT_NEAR(actual, expected, tolerance) << "channel " << ch << " sample " << k * sampleStride;
        }
        for (int k = 0; k < segmentCount; ++k) {
            const float expected = std::bit_cast<float>(reference->segments[ch][k]);
            ASSERT_NEAR(segmentSum(out[std::size_t(ch)], k), expected, tolerance * float(segmentLength) + 1e-6f * expected)
                << "channel " << ch << " segment " << k;
        }
    }
    if (hashOf(out) == reference->hash)
        std::printf("[ bit-exact ] style %d oversampling %d variant %d\n", c.style, c.oversampling, c.variant);
    else
        std::printf("[ within    ] style %d oversampling %d variant %d: largest kept-sample deviation %.3g of peak\n",
            c.style, c.oversampling, c.variant, double(worst / peak));
}

INSTANTIATE_TEST_SUITE_P(Styles, QuellixStyleOutputTest, ::testing::ValuesIn(cases()),
    [](const ::testing::TestParamInfo<Case>& info) {
        return "style" + std::to_string(info.param.style) + "_os" + std::to_string(info.param.oversampling) +
            (info.param.variant > 0 ? "_switch" + std::to_string(info.param.variant) : "");
    });

// Versatile at the usual settings makes its knee detector parts beside its
// slew recursion where the processor runs AVX2 and FMA (blocks under 16
// samples keep the old order); the reference above holds its output.
TEST(QuellixStyleOutputPaths, VersatileMakesItsKneePartsBesideItsSlewPass)
{
    if (!capacitorFusedAvailable() || !vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    testsupport::MxcsrGuard guard;
    const long before = capacitorSlewKneeRuns();
    const Signal out = render({styleVersatile, 0});
    EXPECT_GT(peakOf(out), 0.01f);
    EXPECT_GT(capacitorSlewKneeRuns(), before);
}

// Smooth at the usual settings makes its envelope gain and main detector
// curve beside its joint envelope pass where the processor runs AVX2 and
// FMA; the reference above holds its output.
TEST(QuellixStyleOutputPaths, SmoothMakesItsCurvePartsBesideItsEnvelopePass)
{
    if (!capacitorFusedAvailable() || !vectorAvx2Available())
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    testsupport::MxcsrGuard guard;
    const long before = capacitorTwiceThenWithPlainStagedRuns();
    const Signal out = render({styleSmooth, 0});
    EXPECT_GT(peakOf(out), 0.01f);
    EXPECT_GT(capacitorTwiceThenWithPlainStagedRuns(), before);
}

TEST(QuellixStyleOutputReference, CapturesWhenAsked)
{
    const char* path = std::getenv("QX_WRITE_STYLE_OUTPUT");
    if (path == nullptr || *path == '\0')
        GTEST_SKIP() << "reference not being captured";
    testsupport::MxcsrGuard guard;
    writeReference(path);
}

} // namespace
