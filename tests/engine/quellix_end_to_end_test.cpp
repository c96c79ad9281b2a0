// The whole product driven through the adapter base as a host drives it:
// automation inside a block, latency, host state and random settings.
#include "tools/offline_host.h"

#include "core/io/binary_data.h"
#include "core/channel_layout.h"
#include "core/maths/random.h"
#include "dsp/routing/oversampling.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Signal = std::vector<std::vector<float>>;
using QP = QuellixParameters;

// The offline host with a latency report counter and a block runner that
// allocates nothing, so that processing can be counted.
class Host : public OfflineHost
{
public:
    Host(std::int32_t layout, float rate) : OfflineHost(layout, rate) {}

    void latencyChanged() override { ++latencyReports; }

    // One host block: frames [pos, pos + n) of in into out.
    void block(const Signal& in, Signal& out, std::size_t pos, int n)
    {
        const int count = channelCount();
        for (int c = 0; c < count; ++c) {
            ins[std::size_t(c)] = in[std::size_t(c)].data() + pos;
            outs[std::size_t(c)] = out[std::size_t(c)].data() + pos;
        }
        processor()->process(ins.data(), count, outs.data(), count, n, nullptr);
    }

    // The whole of in, in blocks of blockSize.
    Signal run(const Signal& in, int blockSize)
    {
        Signal out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        for (std::size_t pos = 0; pos < in[0].size(); pos += std::size_t(blockSize))
            block(in, out, pos, int(std::min<std::size_t>(std::size_t(blockSize), in[0].size() - pos)));
        return out;
    }

    int latencyReports = 0;

private:
    std::array<const float*, 16> ins{};
    std::array<float*, 16> outs{};
};

Signal sines(int channels, std::size_t n, float rate, float amplitude)
{
    Signal s(std::size_t(channels), std::vector<float>(n, 0.0f));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            s[std::size_t(c)][i] = float(amplitude
                * (0.7 * std::sin(2.0 * std::numbers::pi * (220.0 * (c + 1)) * t)
                    + 0.3 * std::sin(2.0 * std::numbers::pi * (3100.0 + 450.0 * c) * t + c)));
        }
    return s;
}

void whiteNoise(Signal& s, RandomGenerator& random)
{
    for (std::vector<float>& c : s)
        for (float& x : c)
            x = float(random.next()) / float(RandomGenerator::maximum) * 2.0f - 1.0f;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

std::string hostState(GenericPlugin& plugin)
{
    std::ostringstream out;
    BinaryDataWriter writer(&out);
    EXPECT_TRUE(plugin.writeParameterBlock(writer));
    EXPECT_TRUE(plugin.writeState(writer));
    return out.str();
}

// What a host does when it reloads a project: the stored block into the
// plug-in object, then every value to the processor.
void restore(Host& host, const std::string& bytes)
{
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    ASSERT_TRUE(host.plugin()->readParameterBlock(reader));
    ASSERT_TRUE(host.plugin()->readState(reader));
    host.pushAllParameters(GenericPlugin::allParametersFullReset);
}

class QuellixEndToEndTest : public ::testing::Test
{
protected:
    testsupport::MxcsrGuard guard;
};

// --- Automation inside a block -----------------------------------------------------------

// The host splits its block at the automation point: what was output before
// it is untouched and the gain reduction moves from that sub-block on.
TEST_F(QuellixEndToEndTest, ThresholdAutomationTakesEffectAtItsSampleOffset)
{
    const float rate = 48000.0f;
    const int blockSize = 256;
    const std::size_t changeBlock = 24, n = 48 * 256;
    for (int offset : {1, 37, 128, 255}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        // Two instances run alike only from the same seed of the shared generator.
        seedSharedRandom(99);
        Host reference(chl::layoutStereo, rate);
        seedSharedRandom(99);
        Host automated(chl::layoutStereo, rate);
        for (Host* h : {&reference, &automated}) {
            h->automate(QP::paramThreshold, -20.0f); // already compressing
            h->automate(QP::paramAutoGain, 0.0f);
            h->automate(QP::paramAttack, h->quellixPlugin().attackParam.minValue());
        }
        const Signal in = sines(2, n, rate, 0.25f);
        Signal a(2, std::vector<float>(n)), b(2, std::vector<float>(n));
        const std::size_t at = changeBlock * std::size_t(blockSize) + std::size_t(offset);
        for (std::size_t pos = 0; pos < n; pos += std::size_t(blockSize)) {
            reference.block(in, a, pos, blockSize);
            if (pos == changeBlock * std::size_t(blockSize)) {
                automated.block(in, b, pos, offset);
                automated.automate(QP::paramThreshold, -40.0f);
                automated.block(in, b, pos + std::size_t(offset), blockSize - offset);
            } else {
                automated.block(in, b, pos, blockSize);
            }
        }
        for (int c = 0; c < 2; ++c) {
            const std::vector<float>& x = a[std::size_t(c)];
            const std::vector<float>& y = b[std::size_t(c)];
            std::size_t first = n;
            for (std::size_t i = 0; i < n && first == n; ++i)
                if (x[i] != y[i])
                    first = i;
            SCOPED_TRACE(testing::Message() << "channel " << c);
            EXPECT_GE(first, at) << "the output changed before the automation point";
            EXPECT_LT(first, at + 16) << "the change did not start at the point";
            // Well after the change the reduction is deep.
            const double before = rms(x, n - 4096, n), after = rms(y, n - 4096, n);
            EXPECT_LT(20.0 * std::log10(after / before), -6.0);
        }
    }
}

// --- Latency -------------------------------------------------------------------------------

TEST_F(QuellixEndToEndTest, LatencyIsReportedAndMixZeroDelaysTheInputByIt)
{
    struct Case
    {
        float rate;
        int oversampling;
        int maxLookahead;
    };
    const Case cases[] = {{48000.0f, 0, QP::lookaheadOff}, {48000.0f, 0, QP::lookahead20ms},
        {48000.0f, 2, QP::lookahead5ms}, {44100.0f, 1, QP::lookahead1ms}, {44100.0f, 5, QP::lookahead10ms},
        {48000.0f, 3, QP::lookaheadOff}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.rate << " Hz, oversampling " << k.oversampling << ", maximum look-ahead "
                                        << k.maxLookahead);
        Host host(chl::layoutStereo, k.rate);
        const std::int32_t converter =
            k.oversampling > 0 ? sr::computeConverterLatency(1 << k.oversampling, k.rate, 90.0f, 20000.0f) : 0;
        const auto lookahead = std::int32_t(std::trunc(double(k.rate) * QP::maxLookaheadMs(k.maxLookahead) / 1000.0));
        const std::int32_t expected = converter + lookahead;
        // Each step that moves the latency tells the host once.
        host.automate(QP::paramOversampling, float(k.oversampling));
        EXPECT_EQ(host.plugin()->latency(), converter);
        EXPECT_EQ(host.latencyReports, converter != 0 ? 1 : 0);
        host.automate(QP::paramMaximumLookahead, float(k.maxLookahead));
        EXPECT_EQ(host.latencyReports, (converter != 0 ? 1 : 0) + (lookahead != 0 ? 1 : 0));
        host.automate(QP::paramLookahead, 3.0f);
        host.automate(QP::paramMix, 0.0f);
        host.automate(QP::paramDryGain, host.quellixPlugin().dryGainParam.maxValue());

        EXPECT_EQ(host.plugin()->latency(), expected);
        EXPECT_EQ(host.latency(), expected);

        const std::size_t n = 6144;
        const Signal in = sines(2, n, k.rate, 0.5f);
        const Signal out = host.run(in, 256);
        EXPECT_EQ(host.latency(), expected); // processing leaves it alone
        const std::size_t from = 2048;
        for (int c = 0; c < 2; ++c) {
            auto errorAt = [&](std::int32_t shift) {
                double worst = 0.0;
                for (std::size_t i = from; i < n; ++i)
                    worst = std::max(worst,
                        std::fabs(double(out[std::size_t(c)][i]) - in[std::size_t(c)][i - std::size_t(shift)]));
                return worst;
            };
            SCOPED_TRACE(testing::Message() << "channel " << c);
            EXPECT_LT(errorAt(expected), 1e-3);
            EXPECT_GT(errorAt(expected + 1), 1e-2); // the alignment is exact
        }
    }
}

// --- Host state ------------------------------------------------------------------------------

TEST_F(QuellixEndToEndTest, RestoredStateReproducesTheOutputBitForBit)
{
    struct Setting
    {
        int index;
        float normalised; // as a host automates it
    };
    const std::vector<Setting> common = {{QP::paramStyle, 0.4f}, {QP::paramThreshold, 0.45f},
        {QP::paramRatio, 0.8f}, {QP::paramKnee, 0.125f}, {QP::paramAttack, 0.3f}, {QP::paramRelease, 0.6f},
        {QP::paramHold, 0.2f}, {QP::paramMaximumLookahead, 0.6f}, {QP::paramLookahead, 0.1f},
        {QP::paramOversampling, 0.4f}, {QP::paramMix, 0.4f}, {QP::paramStereoLink, 0.3f},
        {QP::paramStereoLinkMode, 0.5f}, {QP::paramAutoGain, 1.0f}, {QP::paramOutputPan, 0.6f},
        {QP::paramWetGain, 0.7f}, {QP::eqBandParameterIndex(0, 0), 1.0f}, {QP::eqBandParameterIndex(0, 1), 1.0f},
        {QP::eqBandParameterIndex(0, 2), 0.3f}};
    struct Case
    {
        const char* name;
        std::vector<Setting> extra;
    };
    const Case cases[] = {{"character off", {}},
        {"tube before compression", {{QP::paramCharacter, 0.34f}, {QP::paramCharacterRouting, 0.0f},
                                        {QP::paramCharacterDrive, 0.7f}}}};
    const float rate = 48000.0f;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Noise and drift sources take their seeds from the shared generator:
        // two instances run alike only from the same seed.
        seedSharedRandom(99);
        Host original(chl::layoutStereo, rate);
        for (const std::vector<Setting>* list : {&common, &k.extra})
            for (const Setting& s : *list)
                original.automate(s.index, original.plugin()->parameter(s.index)->denormalise(s.normalised));
        const std::string bytes = hostState(*original.plugin());

        seedSharedRandom(99);
        Host restored(chl::layoutStereo, rate);
        restore(restored, bytes);
        for (int i = 0; i < QP::parameterTotal; ++i) {
            ASSERT_EQ(restored.plugin()->parameter(i)->value(), original.plugin()->parameter(i)->value()) << i;
            ASSERT_EQ(restored.processor()->parameter(i)->value(), original.processor()->parameter(i)->value())
                << i;
        }
        // A host in real-time mode: the character stage does not drift.
        original.processor()->setProcessingMode(0);
        restored.processor()->setProcessingMode(0);
        original.pushAllParameters(GenericPlugin::allParametersFullReset);
        EXPECT_EQ(restored.latency(), original.latency());
        EXPECT_EQ(restored.plugin()->latency(), original.plugin()->latency());

        Signal in(2, std::vector<float>(8192));
        RandomGenerator random(7);
        whiteNoise(in, random);
        const Signal a = original.run(in, 256), b = restored.run(in, 256);
        for (int c = 0; c < 2; ++c) {
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < in[0].size(); ++i)
                mismatches += a[std::size_t(c)][i] != b[std::size_t(c)][i] ? 1u : 0u;
            EXPECT_EQ(mismatches, 0u) << "channel " << c;
        }
    }
}

// --- Random settings -------------------------------------------------------------------------

// Every parameter at a random value, on silence and on noise: the output stays
// finite and below +36 dBFS and, once a setting has had its first blocks,
// processing allocates nothing (a new oversampling factor or character
// placement rebuilds blocks only where it changes).
TEST_F(QuellixEndToEndTest, RandomSettingsStayFiniteBoundedAndAllocationFree)
{
    const float rate = 48000.0f;
    const int blockSize = 128; // short sets keep the thousand quick under the sanitizers
    // Per set: two blocks of silence that also warm the setting up, two of
    // noise, one of silence for the tail.
    const int blocks = 5, warmUp = 2, noiseFrom = 2, noiseTo = 4;
    const std::size_t n = std::size_t(blockSize * blocks);
    const double ceiling = std::pow(10.0, 36.0 / 20.0);
    RandomGenerator random(20261214);
    Host host(chl::layoutStereo, rate);
    Signal in(2, std::vector<float>(n, 0.0f)), out(2, std::vector<float>(n));

    int failures = 0;
    for (int set = 0; set < 1000 && failures < 5; ++set) {
        std::array<float, QP::parameterTotal> values{};
        for (int i = 0; i < QP::parameterTotal; ++i) {
            const AbstractPluginParameter* p = host.plugin()->parameter(i);
            float x = float(random.next()) / float(RandomGenerator::maximum);
            // The four level controls reach +36 dB each, so together they
            // could lift any signal past the ceiling: they stay at 0 dB or below.
            if (i == QP::paramInputLevel || i == QP::paramOutputLevel || i == QP::paramWetGain || i == QP::paramDryGain)
                x *= 0.5f;
            values[std::size_t(i)] = p->denormalise(x);
            host.automate(i, values[std::size_t(i)]);
        }
        for (std::vector<float>& c : in)
            for (std::size_t i = std::size_t(noiseFrom * blockSize); i < std::size_t(noiseTo * blockSize); ++i)
                c[i] = float(random.next()) / float(RandomGenerator::maximum) * 2.0f - 1.0f;

        std::size_t allocations = 0;
        for (int b = 0; b < blocks; ++b) {
            const std::size_t pos = std::size_t(b * blockSize);
            if (b < warmUp) {
                host.block(in, out, pos, blockSize);
            } else {
                testsupport::AllocationCounter counter;
                host.block(in, out, pos, blockSize);
                allocations += counter.count();
            }
        }
        double peak = 0.0;
        bool finite = true;
        for (const std::vector<float>& c : out)
            for (float x : c) {
                finite = finite && std::isfinite(x);
                peak = std::max(peak, double(std::fabs(x)));
            }
        if (!finite || peak > ceiling || allocations != 0) {
            ++failures;
            std::ostringstream settings;
            for (int i = 0; i < QP::parameterTotal; ++i)
                settings << i << '=' << values[std::size_t(i)] << ' ';
            ADD_FAILURE() << "set " << set << ": finite " << finite << ", peak "
                          << 20.0 * std::log10(std::max(peak, 1e-30)) << " dBFS, allocations " << allocations << "\n  "
                          << settings.str();
        }
    }
}

} // namespace
