// Crossover filters, the band model and the multiband splitter: bands that sum
// back to an all-pass, magnitudes against the analog prototypes, the band
// tree, and the model's cached responses.
#include "dsp/filters/crossover.h"
#include "dsp/graph/wave.h"
#include "support/alloc_hook.h"
#include "support/mxcsr_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Slope = CrossoverFilter::Slope;
using Response = CrossoverFilter::Response;
constexpr double kPi = 3.14159265358979323846;
const float kSampleRates[] = {44100.0f, 48000.0f, 96000.0f};
const int kBlockSizes[] = {1, 7, 256};
const Slope kSlopes[] = {Slope::Db6, Slope::Db12, Slope::Db24, Slope::Db36, Slope::Db48};

std::vector<float> noise(size_t n, std::uint32_t seed = 12345)
{
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<float>((seed >> 16) & 0x7fff) / 16384.0f - 1.0f;
    }
    return v;
}

std::vector<float> sine(size_t n, double hz, double sampleRate)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / sampleRate));
    return v;
}

double rms(const std::vector<float>& v, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        s += double(v[i]) * v[i];
    return std::sqrt(s / double(v.size() - from));
}

// RMS over the last whole periods (about 10000 samples) of a sine at hz.
double sineRms(const std::vector<float>& v, double hz, double sampleRate)
{
    const double periods = std::floor(10000.0 * hz / sampleRate);
    const auto length = static_cast<size_t>(std::lround(periods * sampleRate / hz));
    return rms(v, v.size() - length);
}

// Runs producers that read one input through the whole signal, block by block.
struct Graph
{
    explicit Graph(float sampleRate) : env(256, true), input(&env) { env.setSampleRate(sampleRate); }

    std::vector<std::vector<float>> run(const std::vector<float>& x, const std::vector<wave::Producer*>& outputs,
                                        int blockSize)
    {
        std::vector<std::vector<float>> result(outputs.size());
        size_t pos = 0;
        while (pos < x.size()) {
            const int n = static_cast<int>(std::min<size_t>(blockSize, x.size() - pos));
            env.advanceFrame();
            input.setReadPointer(x.data() + pos, n);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const wave::Block* b = outputs[k]->pull(n);
                for (int i = 0; i < n; ++i)
                    result[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
            }
            env.processBlock(n, 0);
            pos += static_cast<size_t>(n);
        }
        return result;
    }

    testsupport::MxcsrGuard mxcsr;
    wave::Environment env;
    wave::Input input;
};

std::unique_ptr<CrossoverFilter> makeFilter(Graph& g, Response r, Slope s, float log2Hz)
{
    auto f = std::make_unique<CrossoverFilter>(&g.env);
    f->response = r;
    f->slope = s;
    f->frequency.setValue(log2Hz, 0.0f);
    f->setInput(&g.input);
    return f;
}

TEST(CrossoverFilter, OrdersAndSlopeSteps)
{
    EXPECT_EQ(CrossoverFilter::order(Slope::Db6), 1);
    EXPECT_EQ(CrossoverFilter::order(Slope::Db12), 2);
    EXPECT_EQ(CrossoverFilter::order(Slope::Db24), 4);
    EXPECT_EQ(CrossoverFilter::order(Slope::Db36), 6);
    EXPECT_EQ(CrossoverFilter::order(Slope::Db48), 8);
    EXPECT_EQ(CrossoverFilter::order(static_cast<Slope>(9)), 8);
    const struct { float db; Slope slope; } steps[] = {
        {6, Slope::Db6}, {8.9f, Slope::Db6}, {9, Slope::Db12}, {17.9f, Slope::Db12}, {18, Slope::Db24},
        {24, Slope::Db24}, {30, Slope::Db36}, {41.9f, Slope::Db36}, {42, Slope::Db48}, {96, Slope::Db48},
    };
    for (const auto& s : steps)
        EXPECT_EQ(CrossoverFilter::slopeFromDbPerOctave(s.db), s.slope) << s.db;
}

TEST(CrossoverFilter, DesignFlagsAndSections)
{
    Graph g(48000.0f);
    const struct { Response r; Slope s; bool lr; bool invert; int sections; } cases[] = {
        {Response::LowPass, Slope::Db6, false, false, 1},  {Response::HighPass, Slope::Db6, false, false, 1},
        {Response::HighPass, Slope::Db12, true, true, 2},  {Response::HighPass, Slope::Db24, true, false, 2},
        {Response::HighPass, Slope::Db36, true, true, 4},  {Response::LowPass, Slope::Db36, true, false, 4},
        {Response::HighPass, Slope::Db48, true, false, 4}, {Response::AllPass, Slope::Db6, false, false, 1},
        {Response::AllPass, Slope::Db12, false, false, 1}, {Response::AllPass, Slope::Db48, false, false, 2},
    };
    for (const auto& c : cases) {
        auto f = makeFilter(g, c.r, c.s, 10.0f);
        f->design();
        EXPECT_EQ(f->isLinkwitzRiley(), c.lr);
        EXPECT_EQ(f->isInverted(), c.invert);
        EXPECT_EQ(f->activeSections(), c.sections);
    }
    // A 6 dB/oct crossover's all-pass passes its input unchanged.
    auto ap = makeFilter(g, Response::AllPass, Slope::Db6, 10.0f);
    ap->design();
    double c[20];
    ap->coefficientsAt(10.0, c);
    EXPECT_EQ(c[0], 1.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[3], 0.0);
    const std::vector<float> x = noise(1000);
    const auto y = g.run(x, {ap.get()}, 256)[0];
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_FLOAT_EQ(y[i], x[i]);
}

TEST(CrossoverFilter, LowAndHighSumToTheAllPass)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (Slope s : kSlopes) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs << ", slope " << static_cast<int>(s));
                Graph g(sr);
                const float fc = std::log2(1234.0f);
                auto lp = makeFilter(g, Response::LowPass, s, fc);
                auto hp = makeFilter(g, Response::HighPass, s, fc);
                auto ap = makeFilter(g, Response::AllPass, s, fc);
                const std::vector<float> x = noise(6000);
                const auto y = g.run(x, {lp.get(), hp.get(), ap.get()}, bs);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, std::fabs(double(y[0][i]) + y[1][i] - y[2][i]));
                EXPECT_LT(worst, 2e-5);
                // The all-pass keeps the power of the signal.
                EXPECT_NEAR(rms(y[2], 500) / rms(x, 500), 1.0, 0.02);
            }
}

TEST(CrossoverFilter, MagnitudesFollowThePrewarpedPrototype)
{
    // |LP|^2 of a Butterworth of order d is 1 / (1 + b^2d) with b = tan(w/2) / tan(wc/2);
    // a Linkwitz-Riley of order 2d is the square of it.
    const double sr = 48000.0, fc = 1000.0;
    for (Slope s : kSlopes)
        for (double f : {250.0, 1000.0, 3000.0}) {
            const int order = CrossoverFilter::order(s);
            const bool lr = order % 2 == 0;
            const int d = lr ? order / 2 : order;
            const double b = std::tan(kPi * f / sr) / std::tan(kPi * fc / sr);
            const double half = 1.0 / std::sqrt(1.0 + std::pow(b, 2 * d));
            const double halfHigh = std::pow(b, d) * half;
            for (Response r : {Response::LowPass, Response::HighPass}) {
                Graph g(static_cast<float>(sr));
                auto filter = makeFilter(g, r, s, static_cast<float>(std::log2(fc)));
                const std::vector<float> x = sine(24000, f, sr);
                const auto y = g.run(x, {filter.get()}, 256)[0];
                const double h = r == Response::LowPass ? half : halfHigh;
                const double expected = lr ? h * h : h;
                EXPECT_NEAR(sineRms(y, f, sr) / sineRms(x, f, sr), expected, 1e-4)
                    << "slope " << static_cast<int>(s) << " at " << f << " Hz, response " << static_cast<int>(r);
            }
        }
}

// Records the runs each block pushes.
class RunProbe : public CrossoverFilter
{
public:
    using CrossoverFilter::CrossoverFilter;

    void computeCoefficients(int count, BiquadState& state) override
    {
        CrossoverFilter::computeCoefficients(count, state);
        const auto& runs = state.coefficientRuns();
        lengths.assign(runs.lengths(), runs.lengths() + runs.runCount());
    }

    std::vector<std::int32_t> lengths;
};

TEST(CrossoverFilter, MovingFrequencyRedesignsInRuns)
{
    Graph g(48000.0f);
    RunProbe lp(&g.env);
    lp.frequency.setValue(8.0f, 0.0f);
    lp.setInput(&g.input);
    const std::vector<float> x = noise(256);
    g.run(x, {&lp}, 256);
    EXPECT_EQ(lp.lengths, std::vector<std::int32_t>({256}));

    // A slow glide (0.2 over 960 samples): redesigned at multiples of 32 samples.
    lp.frequency.setValue(8.2f, 20.0f);
    g.run(x, {&lp}, 256);
    EXPECT_EQ(lp.lengths, std::vector<std::int32_t>(8, 32));

    // A fast sweep (4 over 96 samples) moves more than 0.1 every 4 samples.
    g.run(std::vector<float>(2048, 0.0f), {&lp}, 256);
    lp.frequency.setValue(12.0f, 2.0f);
    g.run(x, {&lp}, 256);
    std::vector<std::int32_t> expected(24, 4);
    expected.push_back(160);
    EXPECT_EQ(lp.lengths, expected);

    // The sweep ends on the target: the output settles like a filter designed at 12.
    auto reference = makeFilter(g, Response::LowPass, Slope::Db24, 12.0f);
    const std::vector<float> tail = sine(4096, 3000.0, 48000.0);
    const auto y = g.run(tail, {&lp, reference.get()}, 256);
    for (size_t i = 2048; i < tail.size(); ++i)
        ASSERT_NEAR(y[0][i], y[1][i], 1e-4f) << i;
}

TEST(CrossoverFilter, NoAllocationWhileProcessing)
{
    Graph g(44100.0f);
    auto lp = makeFilter(g, Response::LowPass, Slope::Db48, 9.0f);
    const std::vector<float> x = noise(256 * 40);
    g.run(std::vector<float>(x.begin(), x.begin() + 512), {lp.get()}, 256);
    testsupport::AllocationCounter counter;
    size_t pos = 0;
    for (int i = 0; i < 30; ++i) {
        if (i % 5 == 0)
            lp->frequency.setValue(9.0f + 0.1f * i, 5.0f);
        const int n = 1 + (i * 37) % 256;
        g.env.advanceFrame();
        g.input.setReadPointer(x.data() + pos, n);
        lp->pull(n);
        g.env.processBlock(n, 0);
        pos += n;
    }
    EXPECT_EQ(counter.count(), 0u);
}

// ---------------------------------------------------------------------------
// Model

TEST(CrossoverMultiBandModel, TreeOfThreeBands)
{
    CrossoverMultiBandModel m;
    EXPECT_EQ(m.bandCount.get(), 1);
    EXPECT_EQ(m.rootCrossover(), -1);
    EXPECT_EQ(m.band(0).crossover(), nullptr);
    EXPECT_EQ(m.band(0).responseAt(17), FrequencyResponse(1.0f, 0.0f));

    m.bandCount = 3;
    EXPECT_EQ(m.rootCrossover(), 1);
    EXPECT_EQ(m.crossover(1).parent(), nullptr);
    EXPECT_EQ(m.crossover(1).parentIndex(), -1);
    EXPECT_EQ(m.crossover(1).lowSubtreeSize(), 1);
    EXPECT_EQ(m.crossover(1).highSubtreeSize(), 0);
    EXPECT_EQ(m.crossover(0).parent(), &m.crossover(1));
    EXPECT_EQ(m.crossover(0).parentIndex(), 1);
    EXPECT_FALSE(m.crossover(0).isOnHighSide());
    EXPECT_EQ(m.band(0).crossover(), &m.crossover(0));
    EXPECT_FALSE(m.band(0).isOnHighSide());
    EXPECT_EQ(m.band(1).crossover(), &m.crossover(0));
    EXPECT_TRUE(m.band(1).isOnHighSide());
    EXPECT_EQ(m.band(2).crossover(), &m.crossover(1));
    EXPECT_TRUE(m.band(2).isOnHighSide());

    m.bandCount = 2;
    EXPECT_EQ(m.rootCrossover(), 0);
    EXPECT_EQ(m.band(0).crossover(), &m.crossover(0));
    EXPECT_EQ(m.band(1).crossover(), &m.crossover(0));
    EXPECT_EQ(m.band(2).crossover(), nullptr);
    m.bandCount = 50;
    EXPECT_EQ(m.activeBands(), 3);
}

TEST(CrossoverMultiBandModel, BandResponsesSumToOne)
{
    for (auto mode : {CrossoverMultiBandModel::ProcessingMode::Ideal, CrossoverMultiBandModel::ProcessingMode::Digital})
        for (float slope : {6.0f, 12.0f, 24.0f, 48.0f}) {
            CrossoverMultiBandModel m;
            m.processingMode = mode;
            m.bandCount = 3;
            m.crossover(0).frequency = std::log2(200.0f);
            m.crossover(1).frequency = std::log2(3000.0f);
            m.crossover(0).slope = slope;
            m.crossover(1).slope = slope;
            for (int i = 0; i <= 255; ++i) {
                const FrequencyResponse sum = m.band(0).responseAt(i) + m.band(1).responseAt(i) + m.band(2).responseAt(i);
                ASSERT_NEAR(sum.real(), 1.0f, 1e-5f) << i;
                ASSERT_NEAR(sum.imag(), 0.0f, 1e-5f) << i;
            }
        }
}

TEST(CrossoverMultiBandModel, CrossoverResponsesAtKnownPoints)
{
    CrossoverMultiBandModel m;
    m.sampleRate = 48000.0f;
    m.bandCount = 2;
    auto& x = m.crossover(0);
    m.grid.minimumFrequency = 0.0f;
    m.grid.maximumFrequency = 24000.0f;
    m.grid.pointCount = 240; // 100 Hz steps
    x.frequency = std::log2(1000.0f);

    // Ideal: 1 / ((f / fc)^(slope / 6) + 1).
    EXPECT_NEAR(x.response(10, false).real(), 0.5f, 1e-6f);
    EXPECT_NEAR(x.response(20, false).real(), 1.0f / 17.0f, 1e-6f);
    EXPECT_NEAR(x.response(20, true).real(), 16.0f / 17.0f, 1e-6f);

    // Digital, 24 dB/oct: 1 / (b^4 + 1) with prewarped b.
    m.processingMode = CrossoverMultiBandModel::ProcessingMode::Digital;
    const double b = std::tan(kPi * 3000.0 / 48000.0) / std::tan(kPi * 1000.0 / 48000.0);
    EXPECT_NEAR(x.response(30, false).real(), 1.0 / (std::pow(b, 4) + 1.0), 1e-6);
    EXPECT_EQ(x.response(240, false), FrequencyResponse(0.0f, 0.0f)); // at the Nyquist cap
    // 6 dB/oct: the complex first order 1 / (1 + jb).
    x.slope = 6.0f;
    const std::complex<double> first = 1.0 / std::complex<double>(1.0, b);
    EXPECT_NEAR(x.response(30, false).real(), first.real(), 1e-6);
    EXPECT_NEAR(x.response(30, false).imag(), first.imag(), 1e-6);
    EXPECT_NEAR(x.response(10, false).real(), 0.5, 1e-6);
    EXPECT_NEAR(x.response(10, false).imag(), -0.5, 1e-6);
    const double small = std::tan(kPi * 200.0 / 48000.0) / std::tan(kPi * 1000.0 / 48000.0);
    const std::complex<double> low = 1.0 / std::complex<double>(1.0, small);
    EXPECT_NEAR(x.response(2, false).real(), low.real(), 1e-6);
    EXPECT_NEAR(x.response(2, false).imag(), low.imag(), 1e-6);
}

TEST(CrossoverMultiBandModel, DigitalResponseMatchesTheFilter)
{
    // The model's digital low-pass magnitude is what the filter measures.
    CrossoverMultiBandModel m;
    m.sampleRate = 48000.0f;
    m.processingMode = CrossoverMultiBandModel::ProcessingMode::Digital;
    m.bandCount = 2;
    m.crossover(0).frequency = std::log2(1500.0f);
    Graph g(48000.0f);
    auto lp = makeFilter(g, Response::LowPass, Slope::Db24, std::log2(1500.0f));
    const int index = 40; // 20 + 40 x 78.35 Hz
    const float f = m.grid.frequency(index);
    const std::vector<float> x = sine(24000, f, 48000.0);
    const auto y = g.run(x, {lp.get()}, 256)[0];
    EXPECT_NEAR(sineRms(y, f, 48000.0) / sineRms(x, f, 48000.0), std::abs(m.band(0).responseAt(index)), 1e-4);
}

TEST(CrossoverMultiBandModel, CachesUntilSomethingChanges)
{
    CrossoverMultiBandModel m;
    m.bandCount = 3;
    int updates = 0;
    m.updated.addHandler([&](void* sender) {
        EXPECT_EQ(sender, &m);
        ++updates;
    });
    auto& cache = m.crossover(0).responseSource();
    for (int i = 0; i <= 255; ++i)
        m.band(1).responseAt(i);
    EXPECT_EQ(cache.filledCount(), 256);
    EXPECT_EQ(m.crossover(1).responseSource().filledCount(), 256);

    m.crossover(0).frequency = 8.0f;
    EXPECT_EQ(cache.filledCount(), 0);
    EXPECT_EQ(m.crossover(1).responseSource().filledCount(), 256);
    EXPECT_EQ(updates, 1);

    for (int i = 0; i <= 255; ++i)
        m.band(0).responseAt(i);
    m.grid.pointCount = 100; // a new grid empties every cache
    EXPECT_EQ(cache.filledCount(), 0);
    EXPECT_EQ(m.crossover(1).responseSource().filledCount(), 0);
    EXPECT_EQ(updates, 2);

    m.sampleRate = 96000.0f;
    m.processingMode = CrossoverMultiBandModel::ProcessingMode::Digital;
    m.band(2).enabled = false;
    EXPECT_EQ(updates, 5);

    // A batch notifies once.
    {
        UpdateScope batch(m);
        m.crossover(0).frequency = 9.0f;
        m.crossover(1).slope = 12.0f;
    }
    EXPECT_EQ(updates, 6);
}

TEST(CrossoverMultiBandModel, BoundFrequencyArrayDrivesTheCrossover)
{
    CrossoverMultiBandModel m;
    m.bandCount = 2;
    std::vector<float> frequencies(256, 10.0f);
    frequencies[5] = 11.0f;
    m.crossover(0).bindFrequencies(frequencies.data());
    m.crossover(0).frequency = 7.0f; // ignored while bound
    EXPECT_NEAR(m.crossover(0).cachedFrequency(), 9.965784f, 1e-6f);
    m.band(0).update(4);
    EXPECT_EQ(m.crossover(0).cachedFrequency(), 10.0f);
    EXPECT_NEAR(m.band(0).responseAt(4).real(), 1.0 / (std::pow(m.grid.frequency(4) / 1024.0, 4.0) + 1.0), 1e-6);
    m.band(0).update(5);
    EXPECT_EQ(m.crossover(0).cachedFrequency(), 11.0f);
}

// ---------------------------------------------------------------------------
// MultiBand

TEST(MultiBand, PoolSizes)
{
    EXPECT_EQ(MultiBand::allPassPoolSizeFor(1), 0);
    EXPECT_EQ(MultiBand::allPassPoolSizeFor(2), 0);
    EXPECT_EQ(MultiBand::allPassPoolSizeFor(3), 1);
    EXPECT_EQ(MultiBand::allPassPoolSizeFor(4), 2);
}

TEST(MultiBand, WiresTheTreeWithCompensation)
{
    Graph g(48000.0f);
    CrossoverMultiBandModel m;
    m.bandCount = 3;
    MultiBand split(&g.env, &m);
    split.setInput(&g.input);
    EXPECT_EQ(split.outputCount(), 3);
    EXPECT_EQ(split.activeBands(), 3);
    EXPECT_EQ(split.allPassPoolSize(), 1);
    EXPECT_EQ(split.allPassesInUse(), 1);
    // Crossover 0's all-pass sits on the high output of the root crossover 1.
    ASSERT_EQ(split.crossover(0).allPasses.size(), 1u);
    EXPECT_TRUE(split.crossover(1).allPasses.empty());
    EXPECT_EQ(split.crossover(1).high.input(), &split.allPass(0));
    EXPECT_EQ(split.allPass(0).input(), &split.crossover(1).highPass);
    EXPECT_EQ(split.crossover(0).lowPass.input(), &split.crossover(1).low);
    EXPECT_EQ(split.crossover(1).lowPass.input(), split.crossover(1).highPass.input());
    EXPECT_EQ(split.crossover(0).highPass.input(), &split.crossover(1).low);
    EXPECT_EQ(split.bandOutput(0).input(), &split.crossover(0).low);
    EXPECT_EQ(split.bandOutput(1).input(), &split.crossover(0).high);
    EXPECT_EQ(split.bandOutput(2).input(), &split.crossover(1).high);
    EXPECT_EQ(split.allPass(0).response.get(), Response::AllPass);

    m.crossover(0).slope = 12.0f;
    EXPECT_EQ(split.crossover(0).slope.get(), Slope::Db12);
    EXPECT_EQ(split.crossover(0).lowPass.slope.get(), Slope::Db12);
    EXPECT_EQ(split.allPass(0).slope.get(), Slope::Db12);
    EXPECT_EQ(split.crossover(1).highPass.slope.get(), Slope::Db24);
    m.crossover(1).frequency = 12.5f;
    EXPECT_EQ(split.crossover(1).frequency.parameter().target(), 12.5f);
}

TEST(MultiBand, BandsSumToTheCompensatedAllPass)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (float slope : {6.0f, 12.0f, 24.0f, 36.0f, 48.0f}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs << ", " << slope << " dB/oct");
                Graph g(sr);
                CrossoverMultiBandModel m;
                m.bandCount = 3;
                m.crossover(0).frequency = std::log2(150.0f);
                m.crossover(1).frequency = std::log2(2500.0f);
                m.crossover(0).slope = slope;
                m.crossover(1).slope = slope;
                MultiBand split(&g.env, &m);
                split.setInput(&g.input);

                // Reference: the two crossovers' all-passes in series.
                const Slope step = CrossoverFilter::slopeFromDbPerOctave(slope);
                auto ap1 = makeFilter(g, Response::AllPass, step, std::log2(2500.0f));
                auto ap0 = makeFilter(g, Response::AllPass, step, std::log2(150.0f));
                ap0->setInput(ap1.get());

                const std::vector<float> x = noise(5000);
                const auto y = g.run(x, {split.output(0), split.output(1), split.output(2), ap0.get()}, bs);
                double worst = 0.0;
                for (size_t i = 0; i < x.size(); ++i)
                    worst = std::max(worst, std::fabs(double(y[0][i]) + y[1][i] + y[2][i] - y[3][i]));
                EXPECT_LT(worst, 3e-5);
            }
}

TEST(MultiBand, SumHasFlatMagnitude)
{
    for (double hz : {60.0, 150.0, 700.0, 2500.0, 9000.0}) {
        Graph g(48000.0f);
        CrossoverMultiBandModel m;
        m.bandCount = 3;
        m.crossover(0).frequency = std::log2(150.0f);
        m.crossover(1).frequency = std::log2(2500.0f);
        MultiBand split(&g.env, &m);
        split.setInput(&g.input);
        const std::vector<float> x = sine(24000, hz, 48000.0);
        const auto y = g.run(x, {split.output(0), split.output(1), split.output(2)}, 256);
        std::vector<float> sum(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            sum[i] = y[0][i] + y[1][i] + y[2][i];
        EXPECT_NEAR(sineRms(sum, hz, 48000.0) / sineRms(x, hz, 48000.0), 1.0, 1e-4) << hz;
        // Each band dominates in its own range.
        const double lowShare = sineRms(y[0], hz, 48000.0), midShare = sineRms(y[1], hz, 48000.0),
                     highShare = sineRms(y[2], hz, 48000.0);
        if (hz < 100) {
            EXPECT_GT(lowShare, 5 * std::max(midShare, highShare));
        } else if (hz == 700.0) {
            EXPECT_GT(midShare, 3 * std::max(lowShare, highShare));
        } else if (hz > 5000) {
            EXPECT_GT(highShare, 5 * std::max(lowShare, midShare));
        }
    }
}

TEST(MultiBand, OneBandPassesTheInputAndFollowsBandCountChanges)
{
    Graph g(44100.0f);
    CrossoverMultiBandModel m;
    MultiBand split(&g.env, &m);
    split.setInput(&g.input);
    EXPECT_EQ(split.activeBands(), 1);
    g.env.advanceFrame();
    const std::vector<float> x = noise(64);
    g.input.setReadPointer(x.data(), 64);
    const wave::Block* b0 = split.output(0)->pull(64);
    const wave::Block* inputBlock = g.input.pull(64);
    EXPECT_EQ(b0, inputBlock);
    EXPECT_EQ(split.output(1)->pull(64), g.env.zeroBlock());
    EXPECT_EQ(split.output(2)->pull(64), g.env.zeroBlock());
    g.env.processBlock(64, 0);

    m.bandCount = 2;
    EXPECT_EQ(split.activeBands(), 2);
    EXPECT_EQ(split.allPassesInUse(), 0);
    EXPECT_EQ(split.bandOutput(0).input(), &split.crossover(0).low);
    EXPECT_EQ(split.bandOutput(1).input(), &split.crossover(0).high);
    const std::vector<float> more = noise(3000, 7);
    const auto y = g.run(more, {split.output(0), split.output(1), split.output(2)}, 7);
    for (float v : y[2])
        ASSERT_EQ(v, 0.0f);
    m.bandCount = 1;
    const std::vector<float> last = noise(100, 9);
    const auto z = g.run(last, {split.output(0)}, 256);
    EXPECT_EQ(z[0], last);
}

// Two lone splitters (the reference) and two whose sides and all-passes run
// in shared passes, the first pair on the graph's input, the second pair on
// a second input; all at 88 Hz / 2.5 kHz with one slope.
// The four splitters' models, set up before the splitters read them.
struct QuartetModels
{
    explicit QuartetModels(float slope)
    {
        for (CrossoverMultiBandModel& model : models) {
            model.bandCount = 3;
            model.crossover(0).frequency = std::log2(88.0f);
            model.crossover(1).frequency = std::log2(2500.0f);
            model.crossover(0).slope = slope;
            model.crossover(1).slope = slope;
        }
    }
    CrossoverMultiBandModel models[4];
};

struct SplitterQuartet : QuartetModels
{
    SplitterQuartet(Graph& graph, float slope)
        : QuartetModels(slope)
        , g(graph)
        , second(&graph.env)
        , alone(&graph.env, &models[0])
        , aloneToo(&graph.env, &models[1])
        , paired(&graph.env, &models[2])
        , pairedToo(&graph.env, &models[3])
    {
        alone.setInput(&g.input);
        paired.setInput(&g.input);
        aloneToo.setInput(&second);
        pairedToo.setInput(&second);
        paired.pairCrossoverSides();
        pairedToo.pairCrossoverSides();
        paired.pairAllPassesWith(&pairedToo);
    }

    // Feeds x and x2 in blocks of bs, resets every filter at sample 2000 and
    // moves the upper crossover at 4000; returns each output's samples, in
    // the order pulled. afterPull(k) runs after output k's pull.
    std::vector<std::vector<float>> run(const std::vector<float>& x, const std::vector<float>& x2, int bs,
                                        const std::vector<wave::Producer*>& outputs,
                                        const std::function<void(size_t)>& afterPull = {})
    {
        return feed(x, x2, bs, outputs, [&](size_t pos, int n) {
            if (pos <= 2000 && 2000 < pos + size_t(n))
                for (MultiBand* s : {&alone, &aloneToo, &paired, &pairedToo})
                    s->resetFilters();
            if (pos <= 4000 && 4000 < pos + size_t(n))
                for (CrossoverMultiBandModel& m : models)
                    m.crossover(1).frequency = std::log2(3000.0f);
        }, afterPull);
    }

    // Feeds x and x2 in blocks of bs; beforeBlock(pos, n) runs before each
    // block's frame, afterPull(k) after output k's pull. Returns each
    // output's samples, in the order pulled.
    std::vector<std::vector<float>> feed(const std::vector<float>& x, const std::vector<float>& x2, int bs,
                                         const std::vector<wave::Producer*>& outputs,
                                         const std::function<void(size_t, int)>& beforeBlock,
                                         const std::function<void(size_t)>& afterPull = {})
    {
        std::vector<std::vector<float>> y(outputs.size());
        for (size_t pos = 0; pos < x.size();) {
            const int n = static_cast<int>(std::min<size_t>(size_t(bs), x.size() - pos));
            beforeBlock(pos, n);
            g.env.advanceFrame();
            g.input.setReadPointer(x.data() + pos, n);
            second.setReadPointer(x2.data() + pos, n);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const wave::Block* b = outputs[k]->pull(n);
                for (int i = 0; i < n; ++i)
                    y[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
                if (afterPull)
                    afterPull(k);
            }
            g.env.processBlock(n, 0);
            pos += size_t(n);
        }
        return y;
    }

    Graph& g;
    wave::Input second;
    MultiBand alone, aloneToo, paired, pairedToo;
};

std::vector<wave::Producer*> bandOutputs(std::initializer_list<MultiBand*> splitters)
{
    std::vector<wave::Producer*> outputs;
    for (MultiBand* s : splitters)
        for (int k = 0; k < 3; ++k)
            outputs.push_back(s->output(k));
    return outputs;
}

// Every crossover side and pooled all-pass of a splitter.
std::vector<CrossoverFilter*> filtersOf(MultiBand& s)
{
    std::vector<CrossoverFilter*> f;
    for (int k = 0; k < s.crossoverCount(); ++k) {
        f.push_back(&s.crossover(k).lowPass);
        f.push_back(&s.crossover(k).highPass);
    }
    for (int i = 0; i < s.allPassPoolSize(); ++i)
        f.push_back(&s.allPass(i));
    return f;
}

// Twin crossovers for the paired splitters, whose filters then take a held
// crossover frequency read once per block; the lone splitters' filters pull
// their own buses.
void shareHeldFrequencies(SplitterQuartet& q)
{
    q.paired.pairCrossoversWith(&q.pairedToo);
    for (MultiBand* s : {&q.alone, &q.aloneToo})
        for (CrossoverFilter* f : filtersOf(*s))
            f->readFrequencyFrom(nullptr);
}

// The lone splitters' six outputs (first) against the paired ones' (last),
// sample for sample in bits; names the first difference.
testing::AssertionResult loneAndPairedAgree(const std::vector<std::vector<float>>& y)
{
    for (size_t k = 0; k < 6; ++k)
        for (size_t i = 0; i < y[k].size(); ++i)
            if (std::memcmp(&y[k][i], &y[k + 6][i], sizeof(float)) != 0)
                return testing::AssertionFailure()
                       << "output " << k << " sample " << i << ": " << y[k][i] << " " << y[k + 6][i];
    return testing::AssertionSuccess();
}

// Splitters whose sides and all-passes run in shared passes give the bits of
// splitters that run every filter alone, for any slope, through a reset and
// a frequency change.
TEST(MultiBand, PairedPassesMatchLoneFiltersBitForBit)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (float slope : {6.0f, 12.0f, 24.0f, 36.0f, 48.0f}) {
                SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs << ", " << slope << " dB/oct");
                Graph g(sr);
                SplitterQuartet q(g, slope);
                for (int i = 0; i < q.paired.allPassPoolSize(); ++i)
                    EXPECT_EQ(q.paired.allPass(i).partner(), &q.pairedToo.allPass(i));

                const std::vector<float> x = noise(6000, 5), x2 = noise(6000, 9);
                const auto y = q.run(x, x2, bs, bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo}));
                for (size_t k = 0; k < 6; ++k)
                    for (size_t i = 0; i < x.size(); ++i)
                        ASSERT_EQ(std::memcmp(&y[k][i], &y[k + 6][i], sizeof(float)), 0)
                            << "output " << k << " sample " << i << ": " << y[k][i] << " " << y[k + 6][i];
            }
}

// Splitters whose crossovers also run with the other splitter's (four
// cascades in one pass) give the bits of lone filters, for any slope, either
// splitter pulled first, through held input, a NaN, a reset and a frequency
// change.
TEST(MultiBand, TwinCrossoversMatchLoneFiltersBitForBit)
{
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes)
            for (float slope : {12.0f, 24.0f, 36.0f, 48.0f})
                for (bool secondFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs << ", " << slope << " dB/oct"
                                                    << (secondFirst ? ", second first" : ""));
                    Graph g(sr);
                    SplitterQuartet q(g, slope);
                    q.paired.pairCrossoversWith(&q.pairedToo);
                    EXPECT_EQ(q.paired.crossover(1).highPass.twin(), &q.pairedToo.crossover(1).highPass);
                    EXPECT_EQ(q.pairedToo.crossover(0).lowPass.twin(), &q.paired.crossover(0).lowPass);

                    std::vector<float> x = noise(6000, 5), x2 = noise(6000, 9);
                    // Held input (the settled shortcut) in one splitter only, and a NaN.
                    std::fill(x2.begin() + 3000, x2.begin() + 3500, 0.25f);
                    x2[5000] = std::numeric_limits<float>::quiet_NaN();
                    const std::vector<wave::Producer*> outputs =
                        secondFirst ? bandOutputs({&q.alone, &q.aloneToo, &q.pairedToo, &q.paired})
                                    : bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo});
                    MultiBand& other = secondFirst ? q.paired : q.pairedToo;
                    int twinRuns = 0;
                    const auto y = q.run(x, x2, bs, outputs, [&](size_t k) {
                        // After the first splitter's first band: the other's crossover ran in its pass.
                        if (k == 6 && other.crossover(0).lowPass.lastFrame() == g.env.frame())
                            ++twinRuns;
                    });
                    const size_t a = secondFirst ? 9 : 6, b = secondFirst ? 6 : 9;
                    for (size_t k = 0; k < 3; ++k)
                        for (size_t i = 0; i < x.size(); ++i) {
                            ASSERT_EQ(std::memcmp(&y[k][i], &y[a + k][i], sizeof(float)), 0)
                                << "band " << k << " sample " << i << ": " << y[k][i] << " " << y[a + k][i];
                            ASSERT_EQ(std::memcmp(&y[3 + k][i], &y[b + k][i], sizeof(float)), 0)
                                << "second band " << k << " sample " << i << ": " << y[3 + k][i] << " "
                                << y[b + k][i];
                        }
                    // Steady blocks of two-section or longer cascades are the common case.
                    if (slope >= 24.0f) {
                        EXPECT_GT(twinRuns, int(x.size() / size_t(bs)) / 2);
                    }
                }
}

// Four cascades in one pass run their steps of four samples with the later
// sections a step behind: every count of whole steps and every remainder
// gives the lone filters' bits, through a reset and a frequency change.
TEST(MultiBand, TwinCrossoversMatchLoneFiltersAtEveryStepCount)
{
    for (int bs : {2, 4, 5, 8, 11, 12, 16, 33, 64, 67})
        for (float slope : {24.0f, 48.0f}) {
            SCOPED_TRACE(testing::Message() << "block " << bs << ", " << slope << " dB/oct");
            Graph g(48000.0f);
            SplitterQuartet q(g, slope);
            q.paired.pairCrossoversWith(&q.pairedToo);
            int twinRuns = 0;
            const std::vector<float> x = noise(6000, 5), x2 = noise(6000, 9);
            const auto y = q.run(x, x2, bs, bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo}),
                                 [&](size_t k) {
                                     if (k == 6 && q.pairedToo.crossover(0).lowPass.lastFrame() == g.env.frame())
                                         ++twinRuns;
                                 });
            ASSERT_TRUE(loneAndPairedAgree(y));
            EXPECT_GT(twinRuns, int(x.size() / size_t(bs)) / 2);
        }
}

// Splitters whose filters take a held crossover frequency read once per
// block (twin crossovers and paired all-passes included) give the bits of
// splitters whose filters pull their buses, through jumps, timed and
// automatic ramps and model changes after long held stretches.
TEST(MultiBand, SharedFrequencyFollowsEveryMove)
{
    struct Move
    {
        size_t at;
        int crossover;
        float hz, rampMs; // rampMs < -1: through the model
    };
    const Move moves[] = {
        {1500, 0, 150.0f, 0.0f}, {2600, 1, 1800.0f, 30.0f}, {3300, 1, 2200.0f, -2.0f},
        {5200, 0, 100.0f, -1.0f}, {6100, 0, 120.0f, 0.0f},
    };
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            Graph g(sr);
            SplitterQuartet q(g, 24.0f);
            shareHeldFrequencies(q);
            const std::vector<float> x = noise(7000, 5), x2 = noise(7000, 9);
            const std::vector<wave::Producer*> outputs = bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo});
            size_t next = 0;
            int heldBlocks = 0;
            const auto y = q.feed(
                x, x2, bs, outputs,
                [&](size_t pos, int) {
                    for (; next < std::size(moves) && moves[next].at <= pos; ++next) {
                        const Move& m = moves[next];
                        if (m.rampMs < -1.0f) {
                            for (int k = 0; k < 4; ++k)
                                q.models[k].crossover(m.crossover).frequency = std::log2(m.hz);
                            continue;
                        }
                        for (MultiBand* s : {&q.alone, &q.aloneToo, &q.paired, &q.pairedToo})
                            s->crossover(m.crossover).frequency.setValue(std::log2(m.hz), m.rampMs);
                    }
                },
                [&](size_t k) {
                    if (k + 1 == outputs.size() && q.paired.crossover(0).version == g.env.settingsVersion() &&
                        q.pairedToo.crossover(1).version == g.env.settingsVersion())
                        ++heldBlocks;
                });
            ASSERT_TRUE(loneAndPairedAgree(y));
            // Between the ramps (20 to 150 ms each) the blocks take the held frequencies.
            EXPECT_GT(heldBlocks, int(x.size() / size_t(bs)) / 4);
        }
}

// A paired all-pass of each splitter reads its own splitter's crossover
// frequency: the pair repeats its run while both hold, and a move of either
// splitter's frequency alone (jump, ramp) must end the repeats. Bits of
// splitters whose filters pull their buses.
TEST(MultiBand, PairedAllPassesFollowEitherSplittersFrequency)
{
    struct Move
    {
        size_t at;
        int splitter; // 0: the first of each pair (alone, paired), 1: the second
        int crossover;
        float hz, rampMs;
    };
    const Move moves[] = {
        {1300, 1, 0, 150.0f, 0.0f}, {2100, 0, 1, 1800.0f, 0.0f}, {2900, 1, 1, 3100.0f, 25.0f},
        {4200, 0, 0, 70.0f, 15.0f}, {5100, 1, 0, 110.0f, 0.0f},
    };
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            Graph g(sr);
            SplitterQuartet q(g, 24.0f);
            shareHeldFrequencies(q);
            const std::vector<float> x = noise(6000, 5), x2 = noise(6000, 9);
            const std::vector<wave::Producer*> outputs = bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo});
            size_t next = 0;
            const auto y = q.feed(x, x2, bs, outputs, [&](size_t pos, int) {
                for (; next < std::size(moves) && moves[next].at <= pos; ++next) {
                    const Move& m = moves[next];
                    MultiBand* const moved[2][2] = {{&q.alone, &q.paired}, {&q.aloneToo, &q.pairedToo}};
                    for (MultiBand* s : moved[m.splitter])
                        s->crossover(m.crossover).frequency.setValue(std::log2(m.hz), m.rampMs);
                }
            });
            ASSERT_TRUE(loneAndPairedAgree(y));
        }
}

// Held shared frequencies let a joint pair repeat its run without asking
// either side; what moves without a settings change (slope, reset, enable,
// structure, the frequency's reader) must still end the repeats: the
// splitters keep the bits of splitters whose filters pull their buses.
TEST(MultiBand, SharedFrequencyRepeatsEndOnUnversionedChanges)
{
    enum class Change { slope, reset, disable, enable, stateVariable, directForm, ownBus, sharedBus };
    struct Move
    {
        size_t at;
        Change change;
    };
    const Move moves[] = {
        {900, Change::slope},   {1700, Change::reset},         {2300, Change::disable},
        {2500, Change::enable}, {3100, Change::stateVariable}, {3150, Change::directForm},
        {3900, Change::ownBus}, {4400, Change::sharedBus},     {5200, Change::slope},
    };
    for (float sr : kSampleRates)
        for (int bs : kBlockSizes) {
            SCOPED_TRACE(testing::Message() << sr << " Hz, block " << bs);
            Graph g(sr);
            SplitterQuartet q(g, 24.0f);
            shareHeldFrequencies(q);
            const std::vector<float> x = noise(6000, 5), x2 = noise(6000, 9);
            const std::vector<wave::Producer*> outputs = bandOutputs({&q.alone, &q.aloneToo, &q.paired, &q.pairedToo});
            size_t next = 0;
            int step = 0;
            const auto y = q.feed(x, x2, bs, outputs, [&](size_t pos, int) {
                for (; next < std::size(moves) && moves[next].at <= pos; ++next) {
                    const Change c = moves[next].change;
                    const std::uint64_t version = g.env.settingsVersion();
                    for (MultiBand* s : {&q.alone, &q.aloneToo, &q.paired, &q.pairedToo}) {
                        const bool lone = s == &q.alone || s == &q.aloneToo;
                        switch (c) {
                        case Change::slope:
                            s->crossover(1).slope = step == 0 ? Slope::Db48 : Slope::Db24;
                            break;
                        case Change::reset: s->resetFilters(); break;
                        case Change::disable: s->crossover(0).highPass.enabled = false; break;
                        case Change::enable: s->crossover(0).highPass.enabled = true; break;
                        case Change::stateVariable:
                        case Change::directForm:
                            for (CrossoverFilter* f : filtersOf(*s))
                                f->setStructure(c == Change::directForm ? BiquadStructure::DirectForm
                                                                        : BiquadStructure::StateVariable);
                            break;
                        case Change::ownBus:
                        case Change::sharedBus:
                            if (!lone)
                                for (CrossoverFilter* f : {&s->crossover(0).lowPass, &s->crossover(0).highPass})
                                    f->readFrequencyFrom(c == Change::ownBus ? nullptr : &s->crossover(0));
                            break;
                        }
                    }
                    // None of them is a settings change.
                    EXPECT_EQ(g.env.settingsVersion(), version);
                    step += c == Change::slope ? 1 : 0;
                }
            });
            ASSERT_TRUE(loneAndPairedAgree(y));
        }
}

// Two channels' splitter pairs wired as a linked compressor wires them: each
// channel's two splitters mirror each other, each splitter twins the other
// channel's same splitter. Lone splitters on the same inputs give the bits.
struct MirroredChannels
{
    MirroredChannels(Graph& graph, float slope) : g(graph)
    {
        for (CrossoverMultiBandModel& model : models) {
            model.bandCount = 3;
            model.crossover(0).frequency = std::log2(88.0f);
            model.crossover(1).frequency = std::log2(2500.0f);
            model.crossover(0).slope = slope;
            model.crossover(1).slope = slope;
        }
        for (int k = 0; k < 4; ++k) {
            inputs.push_back(std::make_unique<wave::Input>(&g.env));
            paired.push_back(std::make_unique<MultiBand>(&g.env, &models[k]));
            lone.push_back(std::make_unique<MultiBand>(&g.env, &models[4 + k]));
            paired[size_t(k)]->setInput(inputs[size_t(k)].get());
            lone[size_t(k)]->setInput(inputs[size_t(k)].get());
            paired[size_t(k)]->pairCrossoverSides();
        }
        // 0, 1: the first channel's audio and detector splitters; 2, 3: the second's.
        for (int c : {0, 2}) {
            paired[size_t(c)]->pairAllPassesWith(paired[size_t(c + 1)].get());
            paired[size_t(c)]->pairCrossoversWith(paired[size_t(c + 1)].get());
        }
        paired[0]->twinCrossoversWith(paired[2].get());
        paired[1]->twinCrossoversWith(paired[3].get());
    }

    // Feeds xs[k] to input k in blocks of bs, pulling the paired splitters in
    // order (then the lone ones); resets every filter at sample 2000 and moves
    // the upper crossover at 4000. Returns the paired outputs, then the lone.
    std::vector<std::vector<float>> run(const std::vector<std::vector<float>>& xs, int bs, const int (&order)[4])
    {
        std::vector<wave::Producer*> outputs;
        for (int k : order)
            for (int b = 0; b < 3; ++b)
                outputs.push_back(paired[size_t(k)]->output(b));
        for (int k : order)
            for (int b = 0; b < 3; ++b)
                outputs.push_back(lone[size_t(k)]->output(b));
        std::vector<std::vector<float>> y(outputs.size());
        const size_t length = xs[0].size();
        for (size_t pos = 0; pos < length;) {
            const int n = static_cast<int>(std::min<size_t>(size_t(bs), length - pos));
            if (pos <= 2000 && 2000 < pos + size_t(n)) {
                for (auto& s : paired)
                    s->resetFilters();
                for (auto& s : lone)
                    s->resetFilters();
            }
            if (pos <= 4000 && 4000 < pos + size_t(n))
                for (CrossoverMultiBandModel& m : models)
                    m.crossover(1).frequency = std::log2(3000.0f);
            for (const auto& [at, slope] : slopeMoves)
                if (pos <= at && at < pos + size_t(n))
                    for (CrossoverMultiBandModel& m : models)
                        for (int c = 0; c < 2; ++c)
                            m.crossover(c).slope = slope;
            g.env.advanceFrame();
            for (size_t k = 0; k < 4; ++k)
                inputs[k]->setReadPointer(xs[k].data() + pos, n);
            for (size_t k = 0; k < outputs.size(); ++k) {
                const wave::Block* b = outputs[k]->pull(n);
                for (int i = 0; i < n; ++i)
                    y[k].push_back(b->isConstant() ? b->data()[0] : b->data()[i]);
            }
            g.env.processBlock(n, 0);
            pos += size_t(n);
        }
        return y;
    }

    // Blocks the crossover filters of splitter k took from their mirrors.
    std::uint32_t mirroredBlocks(int k)
    {
        std::uint32_t total = 0;
        for (int c = 0; c < paired[size_t(k)]->crossoverCount(); ++c)
            for (CrossoverFilter* f : {&paired[size_t(k)]->crossover(c).lowPass, &paired[size_t(k)]->crossover(c).highPass})
                total += f->state().mirroredBlockCount();
        return total;
    }

    Graph& g;
    CrossoverMultiBandModel models[8];
    std::vector<std::unique_ptr<wave::Input>> inputs;
    std::vector<std::unique_ptr<MultiBand>> paired, lone;
    // Samples at which every crossover takes another slope.
    std::vector<std::pair<size_t, float>> slopeMoves;
};

// Splitters that take a pass from their mirror when it ran the same block
// give the bits of lone splitters: either channel or either splitter of a
// channel pulled first, through inputs that part and meet again, -0 against
// +0, held input, a NaN, a reset and a frequency change.
TEST(MultiBand, MirroredCrossoversMatchLoneFiltersBitForBit)
{
    const int orders[][4] = {{1, 3, 0, 2}, {0, 2, 1, 3}, {2, 3, 0, 1}};
    for (int bs : kBlockSizes)
        for (float slope : {12.0f, 24.0f, 48.0f})
            for (const auto& order : orders) {
                SCOPED_TRACE(testing::Message() << "block " << bs << ", " << slope << " dB/oct, first "
                                                << order[0] << order[1] << order[2] << order[3]);
                Graph g(48000.0f);
                MirroredChannels m(g, slope);
                EXPECT_EQ(m.paired[0]->crossover(0).lowPass.state().mirror(),
                          &m.paired[1]->crossover(0).lowPass.state());
                EXPECT_EQ(m.paired[1]->crossover(1).highPass.twin(), &m.paired[3]->crossover(1).highPass);

                std::vector<std::vector<float>> xs(4);
                xs[0] = noise(6000, 5);
                xs[2] = noise(6000, 9);
                // The first channel's detector parts from its audio until the
                // reset, and sees -0 where the audio has +0.
                xs[1] = xs[0];
                for (size_t i = 1000; i < 1100; ++i)
                    xs[1][i] = 0.5f * xs[0][i];
                xs[0][2500] = 0.0f;
                xs[1][2500] = -0.0f;
                // Held input and a NaN in both of the second channel's.
                std::fill(xs[2].begin() + 3000, xs[2].begin() + 3500, 0.25f);
                xs[2][5000] = std::numeric_limits<float>::quiet_NaN();
                xs[3] = xs[2];

                const auto y = m.run(xs, bs, order);
                for (size_t k = 0; k < 12; ++k)
                    for (size_t i = 0; i < y[k].size(); ++i)
                        ASSERT_EQ(std::memcmp(&y[k][i], &y[k + 12][i], sizeof(float)), 0)
                            << "output " << k << " sample " << i << ": " << y[k][i] << " " << y[k + 12][i];
                // The second pass of a frame copies the four states of both
                // crossovers in most blocks (steady, the same signal); only
                // the four-lane passes, which need AVX, copy.
                if (slope >= 24.0f && bs > 1 && __builtin_cpu_supports("avx")) {
                    const std::uint32_t copied =
                        m.mirroredBlocks(0) + m.mirroredBlocks(1) + m.mirroredBlocks(2) + m.mirroredBlocks(3);
                    EXPECT_GT(copied, 4u * 6000u / unsigned(bs));
                }
            }
}

// A mirror's record holds the set and states at the section count of its
// last pass: across slopes that change the count between blocks (and back),
// the taking splitters still give the lone ones' bits, and take again once
// both run one count.
TEST(MultiBand, MirroredCrossoversFollowSectionCountChanges)
{
    for (int bs : {7, 64}) {
        SCOPED_TRACE(testing::Message() << "block " << bs);
        Graph g(48000.0f);
        MirroredChannels m(g, 24.0f);
        m.slopeMoves = {{1500, 48.0f}, {2600, 12.0f}, {3300, 36.0f}, {4500, 24.0f}};
        std::vector<std::vector<float>> xs(4);
        xs[0] = noise(6000, 11);
        xs[1] = xs[0];
        xs[2] = noise(6000, 12);
        xs[3] = xs[2];
        const int order[4] = {0, 2, 1, 3};
        const auto y = m.run(xs, bs, order);
        for (size_t k = 0; k < 12; ++k)
            for (size_t i = 0; i < y[k].size(); ++i)
                ASSERT_EQ(std::memcmp(&y[k][i], &y[k + 12][i], sizeof(float)), 0)
                    << "output " << k << " sample " << i << ": " << y[k][i] << " " << y[k + 12][i];
        if (__builtin_cpu_supports("avx")) {
            EXPECT_GT(m.mirroredBlocks(1) + m.mirroredBlocks(3), 4u * 6000u / unsigned(bs));
        }
    }
}

// A state that takes its mirror's pass hands on the mirror's block: the
// filters of the splitter run second read as the first's, no copy between.
TEST(MultiBand, MirroredCrossoversHandOnTheMirrorsBlocks)
{
    if (!__builtin_cpu_supports("avx"))
        GTEST_SKIP() << "the four-lane passes need AVX";
    Graph g(48000.0f);
    MirroredChannels m(g, 24.0f);
    std::vector<std::vector<float>> xs(4);
    xs[0] = noise(512, 3);
    xs[1] = xs[0];
    xs[2] = noise(512, 4);
    xs[3] = xs[2];
    const int order[4] = {0, 2, 1, 3};
    const auto y = m.run(xs, 64, order);
    for (size_t k = 0; k < 12; ++k)
        for (size_t i = 0; i < y[k].size(); ++i)
            ASSERT_EQ(std::memcmp(&y[k][i], &y[k + 12][i], sizeof(float)), 0) << "output " << k << " sample " << i;
    EXPECT_GT(m.mirroredBlocks(1) + m.mirroredBlocks(3), 0u);
    for (int c = 0; c < 2; ++c)
        for (int k : {1, 3}) {
            MultiBand::Crossover& taker = m.paired[size_t(k)]->crossover(c);
            MultiBand::Crossover& mirror = m.paired[size_t(k - 1)]->crossover(c);
            EXPECT_EQ(taker.lowPass.output(), mirror.lowPass.block()) << "crossover " << c << " splitter " << k;
            EXPECT_EQ(taker.highPass.output(), mirror.highPass.block()) << "crossover " << c << " splitter " << k;
        }
}

TEST(MultiBand, CrossoverMirrorsDissolve)
{
    Graph g(48000.0f);
    CrossoverMultiBandModel a, b, c;
    for (CrossoverMultiBandModel* m : {&a, &b, &c})
        m->bandCount = 3;
    auto first = std::make_unique<MultiBand>(&g.env, &a);
    MultiBand second(&g.env, &b), third(&g.env, &c);
    first->pairCrossoversWith(&second);
    EXPECT_EQ(second.crossover(1).highPass.state().mirror(), &first->crossover(1).highPass.state());
    // Twins move to the third splitter; the mirrors stay.
    first->twinCrossoversWith(&third);
    EXPECT_EQ(first->crossover(0).lowPass.twin(), &third.crossover(0).lowPass);
    EXPECT_EQ(second.crossover(0).lowPass.twin(), nullptr);
    EXPECT_EQ(first->crossover(0).lowPass.state().mirror(), &second.crossover(0).lowPass.state());
    first->pairCrossoversWith(nullptr);
    EXPECT_EQ(second.crossover(0).lowPass.state().mirror(), nullptr);
    EXPECT_EQ(third.crossover(0).lowPass.twin(), nullptr);
    first->pairCrossoversWith(&second);
    first.reset();
    EXPECT_EQ(second.crossover(1).lowPass.state().mirror(), nullptr);
    EXPECT_EQ(second.crossover(1).lowPass.twin(), nullptr);
}

TEST(MultiBand, CrossoverTwinsDissolve)
{
    Graph g(48000.0f);
    CrossoverMultiBandModel a, b;
    for (CrossoverMultiBandModel* m : {&a, &b})
        m->bandCount = 3;
    auto first = std::make_unique<MultiBand>(&g.env, &a);
    MultiBand second(&g.env, &b);
    first->pairCrossoversWith(&second);
    EXPECT_EQ(second.crossover(0).highPass.twin(), &first->crossover(0).highPass);
    first->pairCrossoversWith(nullptr);
    EXPECT_EQ(first->crossover(0).lowPass.twin(), nullptr);
    EXPECT_EQ(second.crossover(0).lowPass.twin(), nullptr);
    first->pairCrossoversWith(&second);
    first.reset();
    EXPECT_EQ(second.crossover(1).lowPass.twin(), nullptr);
}

TEST(MultiBand, AllPassPairingDissolves)
{
    Graph g(48000.0f);
    CrossoverMultiBandModel a, b;
    for (CrossoverMultiBandModel* m : {&a, &b})
        m->bandCount = 3;
    MultiBand first(&g.env, &a), second(&g.env, &b);
    ASSERT_GT(first.allPassPoolSize(), 0);
    first.pairAllPassesWith(&second);
    EXPECT_EQ(second.allPass(0).partner(), &first.allPass(0));
    EXPECT_EQ(first.allPass(0).state().linkMode(), 2);
    first.pairAllPassesWith(nullptr);
    EXPECT_EQ(first.allPass(0).partner(), nullptr);
    EXPECT_EQ(second.allPass(0).partner(), nullptr);
    EXPECT_EQ(second.allPass(0).state().linkMode(), 0);
}

} // namespace
