// Loudness meter: K weighting, channel weights, momentary / short-term /
// integrated loudness and loudness range against the standard's reference
// signals and the EBU conformance cases that can be generated as tones,
// the gating histograms against a brute-force count, the display-side decay,
// restarts requested from the display side, and the audio-side hand-over
// under concurrent reads.
#include "dsp/meters/loudness_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/channel_layout.h"
#include "platform/clock.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"
#include "support/test_random.h"

namespace {

using wave::BasicBlock;
using wave::Environment;

const float sampleRates[] = {44100.0f, 48000.0f, 96000.0f};
const int blockSizes[] = {1, 37, 256};

constexpr std::int32_t left30 = 30 | chl::speakerLeft;
constexpr std::int32_t right30 = 30 | chl::speakerRight;

std::atomic<std::uint32_t> fakeNow{5000};

std::uint32_t fakeClock()
{
    return fakeNow.load();
}

struct TestClock
{
    TestClock() { platform::setMillisecondClock(fakeClock); }
    ~TestClock() { platform::setMillisecondClock(nullptr); }
    void advance(std::uint32_t ms) { fakeNow += ms; }
};

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// A sine of settable peak amplitude, continuous in phase.
class Tone : public wave::Source
{
public:
    Tone(Environment* e, double frequency, double amplitude) : Source(e), frequency(frequency), amplitude(amplitude)
    {
    }

    void produce(BasicBlock<float>* block, int count, int) override
    {
        const double w = 2.0 * M_PI * frequency / double(env->sampleRate());
        for (int i = 0; i < count; ++i)
            block->data()[i] = float(amplitude * std::sin(w * double(position + i)));
        position += count;
        block->setConstant(false);
    }

    double frequency;
    double amplitude;
    long position = 0;
};

// Noise mixed with two tones, for comparisons with a direct computation.
class Noise : public wave::Source
{
public:
    Noise(Environment* e, std::uint32_t seed) : Source(e), random(seed) {}

    float next()
    {
        const double t = double(position++) / double(env->sampleRate());
        return float(0.2 * random.bipolar() + 0.1 * std::sin(2.0 * M_PI * 60.0 * t)
                     + 0.05 * std::sin(2.0 * M_PI * 9000.0 * t));
    }

    void produce(BasicBlock<float>* block, int count, int) override
    {
        for (int i = 0; i < count; ++i)
            block->data()[i] = next();
        block->setConstant(false);
    }

    testsupport::TestRandom random;
    long position = 0;
};

// A meter over tone channels.
struct Rig
{
    Rig(float rate, int kind, std::vector<std::int32_t> speakers, double frequency = 997.0)
        : env(256, true), meter((env.setSampleRate(rate), &env), kind)
    {
        for (std::size_t i = 0; i < speakers.size(); ++i) {
            tones.push_back(std::make_unique<Tone>(&env, frequency, 0.0));
            filters.push_back(std::make_unique<LoudnessMeter::ChannelFilter>(&env));
            filters.back()->setInput(tones.back().get());
            meter.setChannelInput(int(i), speakers[i], filters.back().get());
        }
        meter.decimals = -1;
        env.resetProducers(wave::resetAll); // gains start where they were set
    }

    void setLevels(std::vector<double> dbfs)
    {
        for (std::size_t i = 0; i < tones.size(); ++i)
            tones[i]->amplitude = i < dbfs.size() && dbfs[i] > -200.0 ? dbToGain(dbfs[i]) : 0.0;
    }

    void block(int count)
    {
        env.advanceFrame();
        env.processBlock(count, 0);
    }

    void run(double seconds, int count)
    {
        long samples = std::lround(seconds * double(env.sampleRate()));
        while (samples > 0) {
            const int n = int(std::min<long>(samples, count));
            block(n);
            samples -= n;
        }
    }

    float stored(int source, int info) { return meter.loudnessSource(source).storedValue(info); }

    Environment env;
    LoudnessMeter meter;
    std::vector<std::unique_ptr<Tone>> tones;
    std::vector<std::unique_ptr<LoudnessMeter::ChannelFilter>> filters;
};

// ---------------------------------------------------------------------------
// K weighting

// Magnitude in dB of two direct-form sections at frequency f.
double cascadeGainDb(const double* c, double f, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / rate);
    std::complex<double> h = 1.0;
    for (int s = 0; s < 2; ++s) {
        const double* q = c + 5 * s;
        h *= (q[0] + q[1] * z1 + q[2] * z1 * z1) / (1.0 + q[3] * z1 + q[4] * z1 * z1);
    }
    return 20.0 * std::log10(std::abs(h));
}

TEST(LoudnessMeterKFilter, CoefficientsAt48kHzMatchTheStandard)
{
    double c[10];
    LoudnessMeter::KFilter::design(48000.0, c);
    const double reference[10] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                  0.73248077421585, 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    // The high-pass numerator is designed with unity pass-band gain, the
    // standard's is written as 1, -2, 1: they differ by 0.05 % (0.004 dB).
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(c[i], reference[i], (i >= 5 && i <= 7 ? 6e-4 : 2e-4) * std::fabs(reference[i])) << i;
    for (double f : {20.0, 50.0, 100.0, 500.0, 997.0, 2000.0, 5000.0, 10000.0, 20000.0})
        EXPECT_NEAR(cascadeGainDb(c, f, 48000.0), cascadeGainDb(reference, f, 48000.0), 0.01) << f << " Hz";
}

// The digital sections from the analog forms by the prewarped bilinear
// transform, computed here independently of the filter design code.
void referenceDesign(double rate, double* c)
{
    const double g = 1.5848932;
    const double k1 = std::tan(std::min(2.0 * M_PI * 1681.97 / rate, 3.1315928) * 0.5);
    const double a0 = 1.0 + std::sqrt(2.0) * k1 + k1 * k1;
    c[0] = (g + std::sqrt(2.0 * g) * k1 + k1 * k1) / a0;
    c[1] = 2.0 * (k1 * k1 - g) / a0;
    c[2] = (g - std::sqrt(2.0 * g) * k1 + k1 * k1) / a0;
    c[3] = 2.0 * (k1 * k1 - 1.0) / a0;
    c[4] = (1.0 - std::sqrt(2.0) * k1 + k1 * k1) / a0;
    const double q = 0.50033;
    const double k2 = std::tan(std::min(2.0 * M_PI * 38.135 / rate, 3.1315928) * 0.5);
    const double b0 = 1.0 + k2 / q + k2 * k2;
    c[5] = 1.0045 / b0;
    c[6] = -2.0 * 1.0045 / b0;
    c[7] = 1.0045 / b0;
    c[8] = 2.0 * (k2 * k2 - 1.0) / b0;
    c[9] = (1.0 - k2 / q + k2 * k2) / b0;
}

TEST(LoudnessMeterKFilter, DesignFollowsTheSampleRate)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 16000.0}) {
        SCOPED_TRACE(rate);
        double c[10], r[10];
        LoudnessMeter::KFilter::design(rate, c);
        referenceDesign(rate, r);
        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR(c[i], r[i], 1e-5) << "coefficient " << i;
    }
    // A reset redesigns for a new rate.
    Environment env(256, true);
    env.setSampleRate(48000.0f);
    LoudnessMeter::KFilter k(&env);
    env.setSampleRate(96000.0f);
    double r[10];
    referenceDesign(96000.0, r);
    EXPECT_NEAR(k.coefficients()[3], r[3], 1e-5);
}

TEST(LoudnessMeter, ChannelWeights)
{
    struct Case
    {
        std::int32_t speaker;
        float weight;
    } cases[] = {
        {left30, 1.0f},
        {chl::speakerSingle | chl::speakerCentreLine, 1.0f},
        {chl::speakerSingle | chl::speakerLfe, 0.0f},
        {110 | chl::speakerLeft, 1.41f},
        {90 | chl::speakerRight, 1.41f},
        {60 | chl::speakerLeft, 1.41f},
        {120 | chl::speakerLeft, 1.41f},
        {135 | chl::speakerLeft, 1.0f},
        {180 | chl::speakerSingle | chl::speakerCentreLine, 1.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoudnessMeter::channelWeight(c.speaker), c.weight) << std::hex << c.speaker;
}

// ---------------------------------------------------------------------------
// Reference signal

TEST(LoudnessMeter, ReferenceSineReadsMinus23InEveryQuantity)
{
    testsupport::MxcsrGuard guard;
    for (float rate : sampleRates) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Rig r(rate, LoudnessMeter::everything, {left30, right30});
            r.setLevels({-20.0, -300.0});
            r.run(3.2, count);
            EXPECT_NEAR(r.stored(0, ILevelSource::currentLevel), -23.0f, 0.05f);
            EXPECT_NEAR(r.stored(1, ILevelSource::currentLevel), -23.0f, 0.05f);
            EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.05f);
            EXPECT_NEAR(r.stored(0, ILevelSource::heldPeak), -23.0f, 0.05f);
            EXPECT_NEAR(r.stored(0, ILevelSource::maximumLevel), -23.0f, 0.05f);
        }
    }
}

TEST(LoudnessMeter, DecimalsRoundEveryValue)
{
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.meter.decimals = 1;
    r.setLevels({-20.0, -300.0});
    r.run(3.5, 256);
    for (int s = 0; s < 3; ++s) {
        for (int info = 0; info < 5; ++info) {
            const float v = r.stored(s, info);
            EXPECT_NEAR(v * 10.0f, std::round(v * 10.0f), 1e-3f) << s << " " << info;
        }
    }
    EXPECT_EQ(r.stored(2, ILevelSource::currentLevel), -23.0f);
}

TEST(LoudnessMeter, EveryDecimalCountRoundsToItsGrid)
{
    // An unrounded meter over the same signal gives the values to round.
    Rig raw(44100.0f, LoudnessMeter::everything, {left30, right30});
    raw.setLevels({-17.3, -31.7});
    raw.run(3.2, 100);
    for (int places : {0, 1, 2, 3, 5, 7, 9, 12}) {
        Rig r(44100.0f, LoudnessMeter::everything, {left30, right30});
        r.meter.decimals = places;
        r.setLevels({-17.3, -31.7});
        r.run(3.2, 100);
        const double step = std::pow(10.0, -std::min(places, 9));
        for (int s = 0; s < 3; ++s) {
            for (int info : {ILevelSource::currentLevel, ILevelSource::heldPeak, ILevelSource::maximumLevel}) {
                const double v = r.stored(s, info);
                const double exact = raw.stored(s, info);
                EXPECT_NEAR(v, exact, 0.5 * step + 1e-5) << places << " " << s << " " << info;
                if (places <= 3) {
                    EXPECT_NEAR(v / step, std::round(v / step), 1e-2) << places << " " << s << " " << info;
                }
            }
        }
    }
}

// The integrated loudness and the range are computed once per hop, when the
// bins change; after every block they must still be what the bins give at
// that moment, through level changes, silence, restarts and changes of the
// rounding.
TEST(LoudnessMeter, IntegratedValuesFollowTheBinsAfterEveryBlock)
{
    testsupport::MxcsrGuard guard;
    auto rounded = [](double level, int places) {
        if (places < 0)
            return float(level);
        const double scale = std::pow(10.0, std::min(places, 9));
        return float(std::round(level * scale) / scale);
    };
    for (float rate : {16000.0f, 44100.0f, 96000.0f}) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Rig r(rate, LoudnessMeter::everything, {left30, right30});
            const long total = std::lround(9.0 * double(rate));
            long done = 0;
            int checked = 0;
            int stage = -1;
            while (done < total) {
                const int now = int(done * 12 / total); // twelve stages of 0.75 s
                if (now != stage) {
                    stage = now;
                    const double levels[] = {-20.0, -35.0, -300.0, -12.0, -300.0, -26.0};
                    r.setLevels({levels[stage % 6], stage % 4 == 1 ? -300.0 : levels[(stage + 2) % 6]});
                    r.meter.decimals = stage % 3 == 0 ? -1 : stage % 3 == 1 ? 1 : 3;
                    if (stage == 7)
                        r.meter.source(LoudnessMeter::integratedSource)->resetClip();
                }
                const int n = int(std::min<long>(count, total - done));
                r.block(n);
                done += n;

                const LoudnessMeter::Histogram& m = *r.meter.momentaryHistogram();
                const LoudnessMeter::Histogram& st = *r.meter.shortTermHistogram();
                const int places = r.meter.decimals.get();
                double sum = 0.0;
                std::int64_t c = 0;
                st.gatedSum(-20.0, sum, c);
                float low = -180.0f;
                float high = -180.0f;
                if (c > 0) {
                    low = rounded(st.percentile(c * 9 / 10), places);
                    high = rounded(st.percentile(c / 20), places);
                }
                m.gatedSum(-10.0, sum, c);
                const float integrated = r.meter.toLufs(sum / double(std::max<std::int64_t>(c, 1)));
                ASSERT_EQ(r.stored(2, ILevelSource::currentLevel), integrated) << done;
                ASSERT_EQ(r.stored(2, ILevelSource::loudnessRangeLow), low) << done;
                ASSERT_EQ(r.stored(2, ILevelSource::loudnessRange), rounded(double(high) - double(low), places)) << done;
                checked += c > 0 && low > -180.0f ? 1 : 0;
            }
            EXPECT_GT(checked, 0); // the gates opened and the range was measured
        }
    }
}

// ---------------------------------------------------------------------------
// EBU Tech 3341 and 3342 cases made of tones

struct Segment
{
    double seconds;
    double dbfs; // both channels
};

struct ConformanceCase
{
    const char* name;
    std::vector<Segment> program;
    double integrated; // LUFS, +-0.1 (NaN: not checked)
    double range;      // LU, +-1 (NaN: not checked)
};

TEST(LoudnessMeter, EbuConformanceCases)
{
    testsupport::MxcsrGuard guard;
    const double unchecked = std::nan("");
    const ConformanceCase cases[] = {
        {"3341 case 1", {{20.0, -23.0}}, -23.0, unchecked},
        {"3341 case 2", {{20.0, -33.0}}, -33.0, unchecked},
        {"3341 case 3", {{10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}}, -23.0, unchecked},
        {"3341 case 4", {{10.0, -72.0}, {10.0, -36.0}, {60.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}, -23.0, unchecked},
        {"3341 case 5", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}, -23.0, unchecked},
        {"gated case", {{20.0, -36.0}, {60.0, -23.0}, {20.0, -36.0}}, -23.0, unchecked},
        {"3342 case 1", {{20.0, -20.0}, {20.0, -30.0}}, unchecked, 10.0},
        {"3342 case 2", {{20.0, -20.0}, {20.0, -15.0}}, unchecked, 5.0},
        {"3342 case 3", {{20.0, -40.0}, {20.0, -20.0}}, unchecked, 20.0},
        {"3342 case 4", {{20.0, -50.0}, {20.0, -35.0}, {20.0, -20.0}, {20.0, -35.0}, {20.0, -50.0}}, unchecked, 15.0},
    };
    for (const ConformanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(48000.0f, LoudnessMeter::everything, {left30, right30}, 1000.0);
        for (const Segment& s : c.program) {
            r.setLevels({s.dbfs, s.dbfs});
            r.run(s.seconds, 256);
        }
        if (!std::isnan(c.integrated)) {
            EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), c.integrated, 0.1);
        }
        if (!std::isnan(c.range)) {
            EXPECT_NEAR(r.stored(2, ILevelSource::loudnessRange), c.range, 1.0);
        }
    }
}

// The gated case at the other rates and block sizes (single-sample blocks are
// covered by the reference sine).
TEST(LoudnessMeter, ConformanceAtOtherRatesAndBlockSizes)
{
    testsupport::MxcsrGuard guard;
    for (float rate : {44100.0f, 96000.0f}) {
        for (int count : {37, 256}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Rig r(rate, LoudnessMeter::everything, {left30, right30}, 1000.0);
            r.setLevels({-36.0, -36.0});
            r.run(4.0, count);
            r.setLevels({-23.0, -23.0});
            r.run(12.0, count);
            r.setLevels({-36.0, -36.0});
            r.run(4.0, count);
            EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.1f);
        }
    }
}

// ---------------------------------------------------------------------------
// Direct computation

// The momentary value against K weighting and a 400 ms mean square computed
// here in double precision with the reference design.
TEST(LoudnessMeter, MomentaryMatchesADirectComputation)
{
    testsupport::MxcsrGuard guard;
    for (float rate : sampleRates) {
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << count);
            Environment env(256, true);
            env.setSampleRate(rate);
            Noise a(&env, 1), b(&env, 2);
            LoudnessMeter::ChannelFilter fa(&env), fb(&env);
            fa.setInput(&a);
            fb.setInput(&b);
            LoudnessMeter meter(&env, LoudnessMeter::momentaryOnly);
            meter.decimals = -1;
            meter.setChannelInput(0, left30, &fa);
            meter.setChannelInput(1, 110 | chl::speakerLeft, &fb);
            env.resetProducers(wave::resetAll);

            double c[10];
            referenceDesign(rate, c);
            Noise ra(&env, 1), rb(&env, 2);
            double state[2][4][2] = {};
            const int n = 1 + int(0.4 * double(rate));
            std::vector<double> squares[2];
            const long total = long(rate * 0.7);
            for (long done = 0; done < total;) {
                const int k = int(std::min<long>(count, total - done));
                env.advanceFrame();
                env.processBlock(k, 0);
                done += k;
                for (int i = 0; i < k; ++i) {
                    const float x[2] = {ra.next(), rb.next()};
                    for (int ch = 0; ch < 2; ++ch) {
                        double v = x[ch];
                        for (int s = 0; s < 2; ++s) {
                            const double* q = c + 5 * s;
                            double* st = state[ch][s];
                            const double y = q[0] * v + st[0];
                            st[0] = q[1] * v - q[3] * y + st[1];
                            st[1] = q[2] * v - q[4] * y;
                            v = y;
                        }
                        squares[ch].push_back(v * v);
                    }
                }
            }
            double sum = 0.0;
            for (int ch = 0; ch < 2; ++ch) {
                double s = 0.0;
                for (std::size_t i = squares[ch].size() - std::size_t(n); i < squares[ch].size(); ++i)
                    s += squares[ch][i];
                sum += (ch == 0 ? 1.0 : 1.41) * s / n;
            }
            const double expected = 10.0 * std::log10(sum) - 0.691;
            EXPECT_NEAR(meter.loudnessSource(0).storedValue(ILevelSource::currentLevel), expected, 0.01);
        }
    }
}

TEST(LoudnessMeter, LfeIsIgnoredAndSurroundsWeighMore)
{
    Rig r(48000.0f, LoudnessMeter::momentaryOnly, {left30, chl::speakerSingle | chl::speakerLfe, 110 | chl::speakerLeft});
    r.setLevels({-20.0, -300.0, -300.0});
    r.run(1.0, 256);
    const float front = r.stored(0, ILevelSource::currentLevel);
    r.setLevels({-20.0, 0.0, -300.0});
    r.run(1.0, 256);
    EXPECT_NEAR(r.stored(0, ILevelSource::currentLevel), front, 0.01f);
    r.setLevels({-300.0, -300.0, -20.0});
    r.run(1.0, 256);
    EXPECT_NEAR(r.stored(0, ILevelSource::currentLevel), front + 10.0f * std::log10(1.41f), 0.01f);
}

TEST(LoudnessMeter, LinkedChannelFiltersMeasureLikeUnlinkedOnes)
{
    Rig linked(48000.0f, LoudnessMeter::everything, {left30, right30});
    Rig single(48000.0f, LoudnessMeter::everything, {left30, right30});
    linked.filters[0]->link(linked.filters[1].get());
    EXPECT_EQ(linked.filters[0]->kFilter().state().linkMode(), 1);
    for (Rig* r : {&linked, &single}) {
        r->setLevels({-20.0, -26.0});
        r->tones[1]->frequency = 3000.0;
        r->run(3.5, 100);
    }
    for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(linked.stored(s, ILevelSource::currentLevel), single.stored(s, ILevelSource::currentLevel), 1e-3f);
    linked.filters[0]->link(nullptr);
    EXPECT_EQ(linked.filters[0]->kFilter().partner(), nullptr);
    EXPECT_EQ(linked.filters[1]->kFilter().partner(), nullptr);
    EXPECT_EQ(linked.filters[1]->kFilter().state().linkMode(), 0);
}

// ---------------------------------------------------------------------------
// Histogram against brute force

TEST(LoudnessMeterHistogram, GatingAndPercentilesMatchABruteForceCount)
{
    const int hop = 10;
    const int blocks = 4;
    const int window = hop * blocks;
    // Block powers spread over -80 .. +15 LUFS.
    std::vector<float> values(std::size_t(window + hop * 3000));
    testsupport::TestRandom random(7);
    for (float& v : values) {
        const double lufs = -80.0 + 95.0 * double(random.next()) / 32767.0;
        v = float(std::pow(10.0, (lufs + 0.691) / 10.0));
    }
    // What goes in: one value per hop from the end of the first window.
    std::vector<float> entered;
    for (std::size_t i = std::size_t(window); i < values.size(); i += hop)
        entered.push_back(values[i]);
    auto binOf = [](double v) { return int(std::floor((10.0 * std::log10(v) - 0.691 + 70.0) * 100.0)); };

    for (int count : blockSizes) {
        SCOPED_TRACE(count);
        LoudnessMeter::Histogram h(blocks);
        h.restart(hop);
        for (std::size_t i = 0; i < values.size(); i += std::size_t(count))
            h.add(values.data() + i, false, int(std::min<std::size_t>(std::size_t(count), values.size() - i)));
        EXPECT_TRUE(h.isCleared());
        EXPECT_LE(h.position(), window + hop);

        std::vector<int> bins;
        std::vector<double> powers;
        double total = 0.0;
        for (float v : entered) {
            const int b = binOf(v);
            if (b < 0)
                continue; // below the absolute gate
            bins.push_back(std::min(b, 8191));
            powers.push_back(v);
            total += v;
        }
        ASSERT_EQ(h.entry(4096).rangeCount, int(bins.size()));
        const double ungated = 10.0 * std::log10(total / double(bins.size())) - 0.691;
        for (double gate : {-10.0, -20.0, -40.0, 0.0}) {
            SCOPED_TRACE(gate);
            const int g = int(std::floor((ungated + gate + 70.0) * 100.0));
            std::int64_t n = 0;
            double sum = 0.0;
            for (std::size_t i = 0; i < bins.size(); ++i)
                if (bins[i] >= g) {
                    ++n;
                    sum += powers[i];
                }
            double hs = 0.0;
            std::int64_t hn = 0;
            h.gatedSum(gate, hs, hn);
            EXPECT_EQ(hn, n);
            EXPECT_NEAR(10.0 * std::log10(hs / double(hn)), 10.0 * std::log10(sum / double(n)), 0.01);
        }
        std::vector<int> sorted = bins;
        std::sort(sorted.begin(), sorted.end(), std::greater<int>());
        for (std::size_t k : {std::size_t(0), std::size_t(1), sorted.size() / 20, sorted.size() * 9 / 10,
                              sorted.size() - 1})
            EXPECT_NEAR(h.percentile(std::int64_t(k)), 0.01 * sorted[k] - 70.0, 1e-9) << k;
    }
}

TEST(LoudnessMeterHistogram, RestartClearsLazilyBeforeTheFirstEntry)
{
    for (int hop : {4800, 1600, 1102, 800}) { // 48, 16, 11.025 and 8 kHz
        SCOPED_TRACE(hop);
        LoudnessMeter::Histogram h(4);
        h.restart(hop);
        std::vector<float> loud(std::size_t(hop) * 40, 1.0f);
        h.add(loud.data(), false, int(loud.size()));
        ASSERT_GT(h.entry(4096).rangeCount, 0);
        h.restart(hop);
        EXPECT_FALSE(h.isCleared());
        double s = 0.0;
        std::int64_t n = 0;
        h.gatedSum(-10.0, s, n);
        EXPECT_EQ(n, 0);
        // A window of quieter values: the old entries are gone before the first new one.
        std::vector<float> quiet(std::size_t(hop) * 4 + 1, 0.01f);
        for (std::size_t i = 0; i < quiet.size(); i += 37)
            h.add(quiet.data() + i, false, int(std::min<std::size_t>(37, quiet.size() - i)));
        EXPECT_TRUE(h.isCleared());
        EXPECT_EQ(h.entry(4096).rangeCount, 1);
        int total = 0;
        for (int b = 0; b < LoudnessMeter::Histogram::binCount; ++b)
            total += h.entry(b).count;
        EXPECT_EQ(total, 1);
        h.gatedSum(-10.0, s, n);
        EXPECT_EQ(n, 1);
    }
}

// ---------------------------------------------------------------------------
// Silence, restarts, display side

TEST(LoudnessMeter, SilenceStaysAtMinus180)
{
    TestClock clock;
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.run(4.0, 256);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(r.meter.source(s)->level(ILevelSource::currentLevel), -180.0f);
        EXPECT_EQ(r.meter.source(s)->level(ILevelSource::heldPeak), -180.0f);
        EXPECT_EQ(r.meter.source(s)->level(ILevelSource::maximumLevel), -180.0f);
    }
    EXPECT_EQ(r.stored(2, ILevelSource::loudnessRange), 0.0f);
    EXPECT_EQ(r.stored(2, ILevelSource::loudnessRangeLow), -180.0f);
}

// In long digital silence the K filters' state is taken to zero (with flush
// to zero it would circle in the smallest doubles); signal after the silence
// reads as it does after silence from the start.
TEST(LoudnessMeter, LongSilenceSettlesTheKFilters)
{
    testsupport::MxcsrGuard guard;
    const unsigned word = _mm_getcsr();
    for (bool flushToZero : {true, false}) {
        _mm_setcsr(flushToZero ? (word | 0x8040u) : (word & ~0x8040u));
        for (int count : blockSizes) {
            SCOPED_TRACE(testing::Message() << "flush " << flushToZero << ", block " << count);
            Rig a(48000.0f, LoudnessMeter::momentaryAndShortTerm, {left30, right30});
            Rig b(48000.0f, LoudnessMeter::momentaryAndShortTerm, {left30, right30});
            a.setLevels({-20.0, -26.0});
            a.run(1.0, count);
            a.setLevels({-300.0, -300.0});
            b.run(1.0, count);
            a.run(6.0, count);
            b.run(6.0, count);
            for (auto& f : a.filters)
                for (int i = 0; i < 8; ++i)
                    ASSERT_EQ(f->kFilter().state().sectionState(0)[i], 0.0) << i;
            EXPECT_EQ(a.stored(1, ILevelSource::currentLevel), -180.0f);
            a.setLevels({-20.0, -26.0});
            b.setLevels({-20.0, -26.0});
            for (long done = 0; done < 48000L * 3 / 2; done += count) {
                a.block(count);
                b.block(count);
                ASSERT_NEAR(a.stored(0, ILevelSource::currentLevel), b.stored(0, ILevelSource::currentLevel), 1e-4f);
                ASSERT_NEAR(a.stored(1, ILevelSource::currentLevel), b.stored(1, ILevelSource::currentLevel), 1e-4f);
            }
            EXPECT_NEAR(a.stored(0, ILevelSource::currentLevel), -22.0f, 0.5f);
        }
    }
}

TEST(LoudnessMeter, LeadingSilenceAfterARestartIsNotMeasured)
{
    for (float rate : sampleRates) {
        SCOPED_TRACE(rate);
        Rig r(rate, LoudnessMeter::everything, {left30, right30});
        r.run(5.0, 256);
        r.setLevels({-20.0, -300.0});
        // Integrated loudness appears only after 400 ms of signal, the range after 3 s.
        r.run(0.35, 256);
        EXPECT_EQ(r.stored(2, ILevelSource::currentLevel), -180.0f);
        r.run(0.1, 256);
        EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.1f);
        EXPECT_EQ(r.stored(2, ILevelSource::loudnessRangeLow), -180.0f);
        r.run(2.7, 256);
        EXPECT_NEAR(r.stored(2, ILevelSource::loudnessRangeLow), -23.0f, 0.1f);
        r.run(3.0, 256);
        EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.05f);
        EXPECT_NEAR(r.stored(2, ILevelSource::loudnessRange), 0.0f, 0.1f);
    }
}

// A restart asked for on the display thread is shown at once and carried out
// by the next block on the audio side; the new measurement knows nothing of the
// old one, at every rate (below 20480 Hz the bins are cleared faster).
TEST(LoudnessMeter, RestartFromTheDisplaySide)
{
    TestClock clock;
    for (float rate : {8000.0f, 11025.0f, 16000.0f, 44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Rig r(rate, LoudnessMeter::everything, {left30, right30});
        r.setLevels({-20.0, -300.0});
        r.run(6.05, 256); // not on a zero crossing of the tone
        const float first = r.stored(2, ILevelSource::currentLevel);
        EXPECT_NEAR(first, r.stored(0, ILevelSource::currentLevel), 0.05f); // the gate opened
        EXPECT_GT(r.stored(2, ILevelSource::loudnessRangeLow), -180.0f);

        ILevelSource* integrated = r.meter.source(LoudnessMeter::integratedSource);
        integrated->resetClip();
        EXPECT_EQ(r.stored(2, ILevelSource::currentLevel), -180.0f);
        EXPECT_EQ(r.stored(2, ILevelSource::loudnessRange), 0.0f);
        EXPECT_EQ(r.stored(0, ILevelSource::maximumLevel), -180.0f);
        // Nothing of the audio side has been touched yet.
        EXPECT_GT(r.meter.momentaryHistogram()->position(), 0);
        EXPECT_TRUE(r.meter.momentaryHistogram()->isCleared());

        r.setLevels({-30.0, -300.0});
        r.block(1);
        EXPECT_EQ(r.meter.momentaryHistogram()->position(), 1);
        r.run(8.0, 256);
        EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), first - 10.0f, 0.1f);
        EXPECT_NEAR(r.stored(2, ILevelSource::loudnessRangeLow), first - 10.0f, 0.1f);
        EXPECT_NEAR(r.stored(2, ILevelSource::loudnessRange), 0.0f, 0.1f);
        EXPECT_NEAR(r.stored(0, ILevelSource::maximumLevel), first - 10.0f, 0.1f);
    }
}

TEST(LoudnessMeter, ResetsKeepTheMeasurementUnlessTheRateChanges)
{
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.setLevels({-20.0, -300.0});
    r.run(3.5, 256);
    r.env.resetProducers(wave::resetAll);
    EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.05f);
    EXPECT_EQ(r.meter.momentaryHistogram()->hop(), 4800);

    r.env.setSampleRate(96000.0f);
    EXPECT_EQ(r.stored(2, ILevelSource::currentLevel), -180.0f);
    EXPECT_EQ(r.meter.momentaryHistogram()->hop(), 9600);
    r.setLevels({-30.0, -300.0});
    r.run(3.5, 256);
    EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -33.0f, 0.05f);
}

TEST(LoudnessMeter, ResetPeakOnlyClearsHeldAndMaximum)
{
    Rig r(48000.0f, LoudnessMeter::momentaryAndShortTerm, {left30, right30});
    r.setLevels({-20.0, -300.0});
    r.run(3.5, 256);
    r.meter.source(1)->resetPeak();
    EXPECT_EQ(r.stored(1, ILevelSource::heldPeak), -180.0f);
    EXPECT_EQ(r.stored(1, ILevelSource::maximumLevel), -180.0f);
    EXPECT_NEAR(r.stored(1, ILevelSource::currentLevel), -23.0f, 0.05f);
    EXPECT_NEAR(r.stored(0, ILevelSource::maximumLevel), -23.0f, 0.05f);
    r.meter.source(0)->resetClip(); // nothing for momentary sources
    EXPECT_NEAR(r.stored(0, ILevelSource::maximumLevel), -23.0f, 0.05f);
    r.block(256);
    EXPECT_NEAR(r.stored(1, ILevelSource::maximumLevel), -23.0f, 0.05f);
}

TEST(LoudnessMeter, DisplayDecaysWithoutNewData)
{
    TestClock clock;
    Rig r(48000.0f, LoudnessMeter::momentaryAndShortTerm, {left30, right30});
    r.setLevels({-20.0, -300.0});
    r.run(3.5, 256);
    ILevelSource* m = r.meter.source(0);
    ILevelSource* s = r.meter.source(1);
    EXPECT_NEAR(m->level(ILevelSource::currentLevel), -23.0f, 0.05f);
    clock.advance(100); // up to 100 ms nothing decays
    EXPECT_NEAR(m->level(ILevelSource::currentLevel), -23.0f, 0.05f);
    clock.advance(100); // 200 ms: half of the 400 ms window has emptied
    EXPECT_NEAR(m->level(ILevelSource::currentLevel), -23.0f + 10.0f * std::log10(0.5f), 0.05f);
    EXPECT_NEAR(s->level(ILevelSource::currentLevel), -23.0f + 10.0f * std::log10(1.0f - 200.0f / 3000.0f), 0.05f);
    clock.advance(200);
    EXPECT_EQ(m->level(ILevelSource::currentLevel), -180.0f);
    EXPECT_NEAR(m->level(ILevelSource::heldPeak), -23.0f, 0.05f);
    EXPECT_NEAR(m->level(ILevelSource::maximumLevel), -23.0f, 0.05f);
    clock.advance(1700); // 2.1 s: held maxima expire
    EXPECT_EQ(m->level(ILevelSource::heldPeak), -180.0f);
    EXPECT_EQ(s->level(ILevelSource::heldPeak), -180.0f);
    EXPECT_NEAR(m->level(ILevelSource::maximumLevel), -23.0f, 0.05f);
    EXPECT_GT(s->level(ILevelSource::currentLevel), -180.0f);
    clock.advance(900);
    EXPECT_EQ(s->level(ILevelSource::currentLevel), -180.0f);

    // New data restarts the timer.
    r.block(256);
    EXPECT_NEAR(m->level(ILevelSource::currentLevel), -23.0f, 0.05f);
}

TEST(LoudnessMeter, HeldMaximumExpiresAfterTwoSecondsOfLowerLevels)
{
    // A 200 ms burst, then a steady lower level.
    Rig r(48000.0f, LoudnessMeter::momentaryOnly, {left30, right30});
    r.setLevels({-20.0, -300.0});
    r.run(0.2, 256);
    r.setLevels({-30.0, -300.0});
    r.run(0.8, 256);
    const float held = r.stored(0, ILevelSource::heldPeak);
    EXPECT_GT(held, -27.0f);
    r.run(1.1, 256); // 2.1 s since the start of the burst
    EXPECT_EQ(r.stored(0, ILevelSource::heldPeak), held);
    r.run(0.5, 256);
    EXPECT_NEAR(r.stored(0, ILevelSource::heldPeak), -33.0f, 0.05f);
    EXPECT_EQ(r.stored(0, ILevelSource::maximumLevel), held);
}

TEST(LoudnessMeter, MeasuresOnlyWhileEnabledAndDisplayed)
{
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.meter.onlyWhileDisplayActive = true;
    r.setLevels({-20.0, -300.0});
    r.run(1.0, 256);
    EXPECT_EQ(r.stored(0, ILevelSource::currentLevel), -180.0f);
    EXPECT_EQ(r.filters[0]->momentaryWindow().runningSum(), 0.0);

    r.env.setStartupFlag(true);
    r.run(3.5, 256);
    EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.05f);

    // Pausing restarts the filters once; measuring resumes from silence.
    r.env.setStartupFlag(false);
    r.run(0.1, 256);
    EXPECT_EQ(r.filters[0]->momentaryWindow().runningSum(), 0.0);
    r.env.setStartupFlag(true);
    r.run(0.2, 256);
    EXPECT_LT(r.stored(0, ILevelSource::currentLevel), -24.0f);
    EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.3f); // the refilling window counts too

    r.meter.enabled = false;
    const float before = r.stored(0, ILevelSource::currentLevel);
    r.setLevels({-10.0, -300.0});
    r.run(1.0, 256);
    EXPECT_EQ(r.stored(0, ILevelSource::currentLevel), before);
}

// Without a display the pass leaves the meter out after one visit. Its twin is
// visited every block (as before the meter left the pass): the same values
// bit for bit whenever a display reads, with restarts asked for meanwhile.
TEST(LoudnessMeter, UnvisitedWhileNoDisplayReadsGivesTheValuesOfAMeterVisitedEveryBlock)
{
    for (int count : {1, 37, 256}) {
        SCOPED_TRACE(count);
        Rig subject(48000.0f, LoudnessMeter::everything, {left30, right30});
        Rig twin(48000.0f, LoudnessMeter::everything, {left30, right30});
        subject.meter.onlyWhileDisplayActive = true;
        twin.meter.onlyWhileDisplayActive = true;
        twin.meter.setDisplayOnly(false);
        ASSERT_TRUE(subject.meter.isDisplayOnly());
        const long blocks = 48000L * 9 / count;
        int unvisited = 0;
        for (long b = 0; b < blocks; ++b) {
            // Display on for stretches of about 1.5 s, off for 0.7 s; levels
            // change and restarts come from the display side in both.
            const long at = b * count;
            const bool shown = at % 105600 < 72000;
            const double level = (at / 24000) % 3 == 0 ? -20.0 : -31.0;
            for (Rig* r : {&subject, &twin}) {
                r->env.setStartupFlag(shown);
                r->setLevels({level, -300.0});
            }
            if (b == blocks / 2 || b == blocks / 3) {
                subject.meter.requestRestart();
                twin.meter.requestRestart();
            }
            if (b == blocks / 4) {
                subject.meter.source(0)->resetPeak();
                twin.meter.source(0)->resetPeak();
            }
            subject.block(count);
            twin.block(count);
            if (!shown) {
                unvisited += subject.meter.lastFrame() != subject.env.frame() ? 1 : 0;
                continue;
            }
            for (int source = 0; source < 3; ++source)
                for (int info = ILevelSource::currentLevel; info <= ILevelSource::loudnessRangeLow; ++info) {
                    const float a = subject.stored(source, info), t = twin.stored(source, info);
                    ASSERT_EQ(std::memcmp(&a, &t, sizeof a), 0)
                        << "block " << b << " source " << source << " info " << info << ": " << a << " vs " << t;
                }
        }
        EXPECT_GT(unvisited, int(blocks / 8)) << "the meter was visited without a display";
    }
}

TEST(LoudnessMeter, KindsServeTheirSources)
{
    Rig m(48000.0f, LoudnessMeter::momentaryOnly, {left30});
    Rig s(48000.0f, LoudnessMeter::momentaryAndShortTerm, {left30});
    EXPECT_EQ(m.meter.momentaryHistogram(), nullptr);
    EXPECT_EQ(s.meter.shortTermHistogram(), nullptr);
    for (Rig* r : {&m, &s}) {
        r->setLevels({-20.0});
        r->run(3.5, 256);
        EXPECT_NEAR(r->stored(0, ILevelSource::currentLevel), -23.0f, 0.05f);
        EXPECT_EQ(r->stored(2, ILevelSource::currentLevel), -180.0f);
    }
    EXPECT_EQ(m.stored(1, ILevelSource::currentLevel), -180.0f);
    EXPECT_NEAR(s.stored(1, ILevelSource::currentLevel), -23.0f, 0.05f);
    EXPECT_EQ(m.meter.source(0)->detection(), ILevelSource::maximumType);
}

// Non-finite samples count as silence: the measurement goes on exactly as if
// the broken stretch had been silent.
TEST(LoudnessMeter, BrokenInputCountsAsSilence)
{
    Rig broken(48000.0f, LoudnessMeter::everything, {left30, right30});
    Rig silent(48000.0f, LoudnessMeter::everything, {left30, right30});
    for (Rig* r : {&broken, &silent}) {
        r->setLevels({-20.0, -300.0});
        r->run(3.5, 256);
        r->tones[0]->amplitude = r == &broken ? std::nan("") : 0.0;
        r->run(0.5, 256);
        r->tones[0]->amplitude = r == &broken ? HUGE_VAL : 0.0;
        r->run(0.5, 256);
        r->setLevels({-20.0, -300.0});
        r->run(3.5, 256);
    }
    for (int s = 0; s < 3; ++s)
        for (int info = 0; info < 5; ++info)
            EXPECT_NEAR(broken.stored(s, info), silent.stored(s, info), 1e-3f) << s << " " << info;
    EXPECT_NEAR(broken.stored(0, ILevelSource::currentLevel), -23.0f, 0.05f);
}

TEST(LoudnessMeter, AudioSideAllocatesNothing)
{
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.setLevels({-20.0, -300.0});
    r.run(0.1, 256);
    testsupport::AllocationCounter counter;
    r.run(4.0, 256);
    r.meter.source(2)->resetClip();
    r.meter.source(0)->resetPeak();
    r.run(1.0, 256);
    r.env.resetProducers(wave::resetAll);
    r.run(0.1, 256);
    EXPECT_EQ(counter.count(), 0u);
}

// The audio side runs on one thread while another reads all sources and asks
// for resets. Values stay plausible throughout, and after the last restart the
// measurement settles on the signal.
TEST(LoudnessMeter, ConcurrentReadsAndResets)
{
    Rig r(48000.0f, LoudnessMeter::everything, {left30, right30});
    r.setLevels({-20.0, -300.0});
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int b = 0; b < 4000; ++b)
            r.block(1 + (b * 37) % 256);
        done = true;
    });
    long reads = 0;
    while (!done.load()) {
        for (int s = 0; s < 3; ++s) {
            ILevelSource* source = r.meter.source(s);
            for (int info = 0; info < 5; ++info) {
                const float v = source->level(ILevelSource::Info(info));
                EXPECT_FALSE(std::isnan(v));
                EXPECT_GE(v, -180.0f);
                EXPECT_LE(v, 10.0f);
            }
        }
        if (++reads % 500 == 0) {
            r.meter.source(2)->resetClip();
            r.meter.source(0)->resetPeak();
        }
    }
    audio.join();
    r.meter.source(2)->resetClip();
    r.run(4.0, 256);
    EXPECT_NEAR(r.stored(2, ILevelSource::currentLevel), -23.0f, 0.1f);
    EXPECT_GT(reads, 0);
}

} // namespace
