// Digital silence found by the processor itself (a flags word passed, the
// host's flag never set) lets the graph rest; the output must stay that of
// a run without flags, which processes every block: signal, a long silence
// with settings moved inside it (also on the very sample the signal returns),
// signal again.
#include "tools/offline_host.h"

#include "core/channel_layout.h"
#include "core/maths/random.h"
#include "plugin/parameters/quellix_value_types.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using Signal = std::vector<std::vector<float>>;
using QP = QuellixParameters;

constexpr float rate = 48000.0f;
constexpr std::size_t signalFrames = 24000;   // 0.5 s before and after
constexpr std::size_t silenceFrames = 240000; // 5 s

Signal programme()
{
    Signal p(2, std::vector<float>(2 * signalFrames + silenceFrames, 0.0f));
    std::uint32_t seed = 5;
    for (std::size_t i = 0; i < p[0].size(); ++i) {
        if (i >= signalFrames && i < signalFrames + silenceFrames)
            continue;
        seed = seed * 214013u + 2531011u;
        const float noise = float((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
        const float tone = 0.4f * float(std::sin(double(i) * 0.031));
        const float level = (i / 4000) % 3 == 0 ? 0.8f : 0.1f;
        p[0][i] = level * (0.4f * noise + tone);
        p[1][i] = level * (0.3f * noise + 0.7f * tone);
    }
    return p;
}

void selectStyle(OfflineHost& host, int style)
{
    for (int position = 0; position < compressorStyleCount; ++position)
        if (styleDisplayOrder[position] == style)
            host.automate(QP::paramStyle, float(position));
}

struct Rendering
{
    Signal out;
    bool restedBeforeWake = false;
};

// Settings move at these frames (block boundaries of every block size used).
constexpr std::size_t moves[] = {signalFrames + 37 * 1400, signalFrames + 512 * 200, signalFrames + silenceFrames};

// Further settings made before the first block (null: none).
using Settings = void (*)(OfflineHost&);

Rendering render(int style, int blockSize, bool scan, bool hostSync = false, Settings setup = nullptr,
    Settings atWake = nullptr)
{
    seedSharedRandom(1);
    OfflineHost host(chl::layoutStereo, rate);
    selectStyle(host, style);
    QuellixPlugin& q = host.quellixPlugin();
    host.automatePlain(q.thresholdParam, -30.0f);
    host.automatePlain(q.ratioParam, 4.0f);
    // Times by their display values (ms): a release short enough that every
    // state dies away well within the silence.
    host.automate(QP::paramAttack, q.attackParam.displayToValue(10.0f));
    host.automate(QP::paramRelease, q.releaseParam.displayToValue(60.0f));
    if (hostSync) {
        host.automatePlain(q.sideChainInputParam, float(triggerHostSync));
        host.automatePlain(q.hostTriggerLengthParam, 0.1f);
    }
    if (setup != nullptr)
        setup(host);

    Rendering run;
    run.out = programme();
    const std::size_t frames = run.out[0].size();
    std::vector<const float*> in(2);
    std::vector<float*> out(2);
    std::size_t position = 0;
    int move = 0;
    while (position < frames) {
        // Each move lands on the first block starting at or after its frame.
        if (move < int(std::size(moves)) && position >= moves[move]) {
            if (move == 0) {
                host.automatePlain(q.thresholdParam, -18.0f);
                host.automatePlain(q.wetGainParam, 3.0f);
            } else if (move == 1) {
                host.automatePlain(q.ratioParam, 8.0f);
                host.automate(QP::paramMix, 0.7f);
            } else {
                host.automatePlain(q.thresholdParam, -40.0f);
                host.automatePlain(q.wetGainParam, -2.0f);
                host.automate(QP::paramMix, 1.0f);
                if (atWake != nullptr)
                    atWake(host);
            }
            ++move;
        }
        if (hostSync) // beats 3 s apart, one 0.2 s before the wake: time to die away between pulses
            host.processor()->setTransport(20.0f, float((double(position) / rate + 0.7) / 3.0), std::int64_t(position), true);
        const int n = int(std::min<std::size_t>(std::size_t(blockSize), frames - position));
        for (std::size_t c = 0; c < 2; ++c)
            in[c] = out[c] = run.out[c].data() + position;
        std::int32_t flags = 0;
        host.processor()->process(in.data(), 2, out.data(), 2, n, scan ? &flags : nullptr);
        if (scan) {
            EXPECT_EQ(flags, 0); // only the host's own flag is reported back
        }
        position += std::size_t(n);
        if (position + std::size_t(blockSize) > signalFrames + silenceFrames && position <= signalFrames + silenceFrames
            && !run.restedBeforeWake) {
            const wave::Environment* env = host.processor()->environment();
            run.restedBeforeWake = env->restedSince(env->samplePosition());
        }
    }
    return run;
}

struct Case
{
    int style;
    int blockSize;
};

TEST(QuellixSilenceRest, FoundSilenceRestsWithoutMovingTheOutput)
{
    testsupport::MxcsrGuard guard;
    const Case cases[] = {
        {styleClean, 512}, {styleClean, 37}, {styleClean, 1}, {styleClassic, 512}, {styleOpto, 37},
        {styleVocal, 512}, {styleMastering, 37}, {styleBus, 512}, {stylePunch, 37}, {stylePumping, 512},
        {styleSmooth, 37}, {styleVersatile, 512}, {styleVariMu, 512}, {styleVariMu, 37}, {styleVariMu, 1},
        {styleOpEl, 37}, {styleUpward, 512}, {styleTtm, 512}, {styleTtm, 37},
    };
    for (const Case& c : cases) {
        const Rendering plain = render(c.style, c.blockSize, false);
        const Rendering scanned = render(c.style, c.blockSize, true);
        float peak = 0.0f, worst = 0.0f;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < plain.out[ch].size(); ++i) {
                peak = std::max(peak, std::fabs(plain.out[ch][i]));
                worst = std::max(worst, std::fabs(plain.out[ch][i] - scanned.out[ch][i]));
            }
        EXPECT_GT(peak, 0.1f) << c.style;
        EXPECT_LE(worst, 3e-7f * peak) << "style " << c.style << " block " << c.blockSize;
        // The styles whose states die away within the silence rest by its
        // end; a run without flags never does.
        const bool slow = c.style == styleClassic || c.style == styleMastering || c.style == styleBus;
        if (!slow) {
            EXPECT_TRUE(scanned.restedBeforeWake) << "style " << c.style << " block " << c.blockSize;
        }
        EXPECT_FALSE(plain.restedBeforeWake) << c.style;
    }
}

// TTM rests on found silence only once its band filters died to exact zero
// and its gains settled at silence's: the output around the rest and after
// the wake is the continuous run's (zeros of either sign alike). With
// look-ahead on, its windows would carry gains from before the rest into the
// wake: it keeps running then.
TEST(QuellixSilenceRest, TtmRestsOnceItsStatesDied)
{
    testsupport::MxcsrGuard guard;
    struct TtmCase
    {
        const char* name;
        int blockSize;
        Settings setup;
        bool rests;
        Settings atWake = nullptr;
    };
    const TtmCase cases[] = {
        {"plain", 64, nullptr, true},
        {"hold", 37, [](OfflineHost& h) { h.automatePlain(h.quellixPlugin().holdParam, 50.0f); }, true},
        {"4x", 128, [](OfflineHost& h) { h.automatePlain(h.quellixPlugin().oversamplingParam, 2.0f); }, true},
        {"look-ahead", 512,
         [](OfflineHost& h) {
             h.automatePlain(h.quellixPlugin().maximumLookaheadParam, float(QP::lookahead10ms));
             h.automatePlain(h.quellixPlugin().lookaheadParam, 5.0f);
         },
         false},
        // Auditioned, the side chain pulls TTM after the graph is asked
        // whether it may rest; heard again on the wake block.
        {"audition", 64,
         [](OfflineHost& h) {
             h.automatePlain(h.quellixPlugin().sideChainInputParam, float(triggerInternal));
             h.automatePlain(h.quellixPlugin().showSideChainParam, 1.0f);
             h.automatePlain(h.quellixPlugin().auditionSideChainParam, 1.0f);
         },
         true, [](OfflineHost& h) { h.automatePlain(h.quellixPlugin().auditionSideChainParam, 0.0f); }},
    };
    for (const TtmCase& c : cases) {
        const Rendering plain = render(styleTtm, c.blockSize, false, false, c.setup, c.atWake);
        const Rendering scanned = render(styleTtm, c.blockSize, true, false, c.setup, c.atWake);
        EXPECT_EQ(scanned.restedBeforeWake, c.rests) << c.name;
        float peak = 0.0f, worst = 0.0f;
        std::size_t differing = 0;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < plain.out[ch].size(); ++i) {
                peak = std::max(peak, std::fabs(plain.out[ch][i]));
                worst = std::max(worst, std::fabs(plain.out[ch][i] - scanned.out[ch][i]));
                differing += plain.out[ch][i] != scanned.out[ch][i] ? 1 : 0;
            }
        EXPECT_GT(peak, 0.1f) << c.name;
        EXPECT_EQ(differing, 0u) << c.name << ": worst " << worst << " of peak " << peak;
    }
}

// The host's beat keys the detector while the audio is silent: found
// silence never rests the graph then, and the output is the continuous run's.
TEST(QuellixSilenceRest, HostSyncTriggerKeepsRunningThroughFoundSilence)
{
    testsupport::MxcsrGuard guard;
    for (int blockSize : {512, 37}) {
        const Rendering plain = render(styleClean, blockSize, false, true);
        const Rendering scanned = render(styleClean, blockSize, true, true);
        EXPECT_FALSE(scanned.restedBeforeWake) << blockSize;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < plain.out[ch].size(); ++i)
                ASSERT_EQ(plain.out[ch][i], scanned.out[ch][i]) << blockSize << " " << ch << " " << i;
    }
}

} // namespace
