// Frequency grids, cached response sources and the spectrum peak finder.
#include "dsp/filters/frequency_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Mapping = DiscreteFrequencyResponseSource::Mapping;

// The fourth argument counts steps, not points, so 255 steps give 256 points, from index 0 at the
// minimum to index 255 at the maximum. The linear step is 19980 / 255, about 78.35 Hz.
TEST(FrequencyResponseMapping, LinearAndLogarithmicGrids)
{
    Mapping lin(false, 20.0f, 20000.0f, 255);
    EXPECT_FLOAT_EQ(lin.step(), 19980.0f / 255.0f);
    EXPECT_GE(lin.capacity(), 256);
    EXPECT_FLOAT_EQ(lin.frequency(0), 20.0f);
    EXPECT_NEAR(lin.frequency(255), 20000.0f, 0.01f);
    EXPECT_EQ(lin.nearestIndex(20.0f), 0);
    EXPECT_EQ(lin.nearestIndex(20000.0f), 255);
    // Half a step rounds away from zero, on both sides of the grid start.
    EXPECT_EQ(lin.nearestIndex(20.0f + 0.5f * lin.step()), 1);
    // The index is not clamped to the grid: half a step below the start gives -1, so a caller that
    // indexes an array with it has to check the range itself.
    EXPECT_EQ(lin.nearestIndex(20.0f - 0.5f * lin.step()), -1);
    EXPECT_EQ(lin.nearestIndex(20.0f + 0.49f * lin.step()), 0);

    // 10240 / 10 is 1024, or 2^10, so ten logarithmic steps are one octave each and point i lies
    // at 10 * 2^i Hz.
    Mapping log(true, 10.0f, 10240.0f, 10);
    EXPECT_FLOAT_EQ(log.step(), std::log(1024.0f) / 10.0f);
    for (int i = 0; i <= 10; ++i)
        EXPECT_NEAR(log.frequency(i), 10.0 * std::pow(2.0, i), 1e-3 * std::pow(2.0, i)) << i;
    EXPECT_EQ(log.nearestIndex(640.0f), 6);
    // Rounding happens on the logarithmic scale: 700 Hz is log2(70), about 6.13 steps above 10 Hz,
    // so it goes to index 6 (640 Hz).
    EXPECT_EQ(log.nearestIndex(700.0f), 6);
}

// The mapping stores frequencies lazily, and only when the index asked for is the next one after
// those already stored. Other indices still get the right value from the step, but leave the
// filled count alone. Changing a property empties the store and fires the changed event with the
// mapping as sender.
TEST(FrequencyResponseMapping, FillsInIndexOrderAndRestartsOnChange)
{
    Mapping m(false, 0.0f, 100.0f, 10);
    int fired = 0;
    m.changed.addHandler([&](void* sender) {
        EXPECT_EQ(sender, &m);
        ++fired;
    });
    EXPECT_FLOAT_EQ(m.frequency(5), 50.0f); // out of order: computed, not stored
    EXPECT_EQ(m.filledCount(), 0);
    for (int i = 0; i < 4; ++i)
        m.frequency(i);
    EXPECT_EQ(m.filledCount(), 4);
    EXPECT_FLOAT_EQ(m.frequency(-1), -10.0f);
    EXPECT_FLOAT_EQ(m.frequency(40), 400.0f); // beyond the capacity: computed only
    EXPECT_EQ(m.filledCount(), 4);

    m.pointCount = 20;
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(m.filledCount(), 0);
    // Twenty steps need room for 21 points, so the capacity has to grow along with the count. The
    // step is now 100 / 20 = 5 Hz, which the two lookups below confirm with freshly computed
    // values.
    EXPECT_GE(m.capacity(), 21);
    EXPECT_FLOAT_EQ(m.frequency(0), 0.0f);
    EXPECT_FLOAT_EQ(m.frequency(1), 5.0f);
    m.logarithmic = true; // minimum 0: no usable logarithmic step
    EXPECT_EQ(fired, 2);
    // A logarithmic grid from 0 would need the logarithm of a division by zero. The step becomes 0
    // instead, and the nearest index is 0 rather than the result of dividing by that step.
    EXPECT_EQ(m.step(), 0.0f);
    EXPECT_EQ(m.nearestIndex(50.0f), 0);
    m.pointCount = -3;
    EXPECT_EQ(m.points(), 0);
}

// Counts how often each point is computed.
class CountingSource : public CachedDiscreteFrequencyResponseSource
{
public:
    using CachedDiscreteFrequencyResponseSource::CachedDiscreteFrequencyResponseSource;

    // The value depends on the point's frequency in both its real and imaginary parts, so an
    // answer taken from a wrong index fails the comparison. The count rises only when the cache
    // has to ask for a point.
    FrequencyResponse computeResponse(int index) override
    {
        ++computed;
        const float f = mapping()->frequency(index);
        return {1.0f / (1.0f + f / 1000.0f), -f / 1000.0f};
    }

    int computed = 0;
};

TEST(CachedFrequencyResponseSource, HitsAndMisses)
{
    Mapping m(false, 20.0f, 20000.0f, 255);
    CountingSource s(&m);
    // Works from the mapping directly, so building an expected value does not disturb the source's
    // count.
    auto expected = [&](int i) {
        const float f = m.frequency(i);
        return FrequencyResponse(1.0f / (1.0f + f / 1000.0f), -f / 1000.0f);
    };

    // Out of order: correct but not kept.
    EXPECT_EQ(s.responseAt(100), expected(100));
    EXPECT_EQ(s.responseAt(100), expected(100));
    EXPECT_EQ(s.computed, 2);
    EXPECT_EQ(s.filledCount(), 0);

    // In order: each point computed once.
    std::vector<FrequencyResponse> curve(256);
    // Starts at index 0 and runs upward, so each point is the next one due and is kept. The count
    // goes from 2 to 258, and the second identical call adds nothing.
    s.responsesAt(0, curve.data(), 256);
    EXPECT_EQ(s.computed, 2 + 256);
    EXPECT_EQ(s.filledCount(), 256);
    s.responsesAt(0, curve.data(), 256);
    EXPECT_EQ(s.computed, 2 + 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(curve[i], expected(i));

    std::vector<float> magnitudes(256);
    s.magnitudesSquaredAt(0, magnitudes.data(), 256);
    // std::norm is the squared magnitude, not the magnitude.
    EXPECT_FLOAT_EQ(magnitudes[10], std::norm(expected(10)));
    EXPECT_EQ(s.computed, 2 + 256);

    // Frequency lookup goes through the nearest index.
    EXPECT_EQ(s.response(m.frequency(37) + 1.0f), expected(37));

    s.invalidate();
    EXPECT_EQ(s.filledCount(), 0);
    s.responseAt(0);
    // One more than before the invalidation: point 0 was computed again, and the frequency lookup
    // above was answered from the cache.
    EXPECT_EQ(s.computed, 2 + 257);
}

TEST(FrequencyResponseSource, DefaultsAreUnity)
{
    FrequencyResponseSource plain;
    EXPECT_EQ(plain.response(1000.0f), FrequencyResponse(1.0f, 0.0f));
    Mapping m(false, 0.0f, 10.0f, 10);
    DiscreteFrequencyResponseSource discrete(&m);
    EXPECT_EQ(discrete.responseAt(3), FrequencyResponse(1.0f, 0.0f));
    EXPECT_EQ(discrete.magnitudeSquaredAt(3), 1.0f);
}

// One spectrum with the finder's settings and the peaks it must report, highest first. A maximum
// of 0 sets no limit, as the row with two peaks shows.
struct PeakCase
{
    const char* name;
    std::vector<float> magnitudes;
    int window;
    float threshold;
    int maximum;
    bool absolute;
    std::vector<SpectrumPeakFinder::Peak> expected;
};

TEST(SpectrumPeakFinder, KnownSpectra)
{
    // Heights worked out by hand from the running sum of the last W magnitudes.
    const PeakCase cases[] = {
        {"plateau reports its last sample", {0, 1, 2, 2, 1}, 1, 0.0f, 0, false, {{3, 1.0f}}},
        {"two peaks, highest first", {0, 1, 3, 1, 0, 0, 2, 4, 2, 0}, 1, 0.0f, 0, false, {{7, 2.0f}, {2, 1.0f}}},
        {"keeps the N highest", {0, 5, 4, 0, 3, 2, 0, 9, 8, 0}, 1, 0.0f, 2, false, {{7, 8.0f}, {1, 4.0f}}},
        {"threshold on the value after the peak", {0, 5, 0.5f, 0, 3, 2}, 1, 1.0f, 0, false, {{4, 2.0f}}},
        {"close peak dropped when lower", {0, 5, 1, 6, 2, 0}, 4, 0.0f, 0, false, {{1, 0.375f}}},
        {"close peak replaces a lower one", {0, 1, 0, 6, 2, 0}, 4, 0.0f, 0, false, {{3, 1.125f}}},
        {"absolute values", {0, -1, -3, -1, 0}, 1, 0.0f, 0, true, {{2, 1.0f}}},
        {"signed values: the first sample rises from 0", {0, -1, -3, -1, 0}, 1, -5.0f, 0, false, {{0, -1.0f}}},
    };
    // In the rows with a window of 1, the height is the magnitude just after the peak, not the
    // peak itself: 0, 1, 3, 1 gives index 2 with height 1. In the threshold row the peak of 5 is
    // followed by 0.5, below the threshold of 1, and is dropped, while the 3 followed by 2 stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpectrumPeakFinder f;
        f.magnitudes = c.magnitudes.data();
        f.endIndex = static_cast<int>(c.magnitudes.size());
        f.window = c.window;
        f.threshold = c.threshold;
        f.maximumPeaks = c.maximum;
        f.absolute = c.absolute;
        f.peaks.push_back({99, 99.0f}); // emptied first
        findSpectrumPeaks(f);
        // An assertion rather than an expectation, since the loop below indexes the found peaks by
        // the expected count.
        ASSERT_EQ(f.peaks.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(f.peaks[i].index, c.expected[i].index);
            EXPECT_FLOAT_EQ(f.peaks[i].height, c.expected[i].height);
        }
    }
}

TEST(SpectrumPeakFinder, FindsTheResonancesOfAKnownResponse)
{
    // Magnitude of two resonances on a 512-point grid, with a window that
    // lets both through.
    std::vector<float> m(512);
    // The term x is zero at f0, so the magnitude there is exactly 1, and it falls off faster on
    // both sides as q grows.
    auto resonance = [](double f, double f0, double q) {
        const double x = f / f0 - f0 / f;
        return 1.0 / std::sqrt(1.0 + q * q * x * x);
    };
    for (int i = 0; i < 512; ++i) {
        // The grid starts at 20 Hz, which keeps f0 / f finite, and both centres lie exactly on it:
        // 20 + 25 * 40 = 1020 and 20 + 200 * 40 = 8020.
        const double f = 20.0 + i * 40.0;
        m[i] = static_cast<float>(resonance(f, 1020.0, 8.0) + 0.5 * resonance(f, 8020.0, 12.0));
    }
    SpectrumPeakFinder f;
    f.magnitudes = m.data();
    f.endIndex = 512;
    f.window = 8;
    f.firstIndex = 1;
    findSpectrumPeaks(f);
    ASSERT_EQ(f.peaks.size(), 2u);
    EXPECT_EQ(f.peaks[0].index, 25); // 1020 Hz
    EXPECT_EQ(f.peaks[1].index, 200); // 8020 Hz
    EXPECT_GT(f.peaks[0].height, f.peaks[1].height);

    // The end index is still 512 and the list still holds two peaks, so this shows that a null
    // spectrum is not read and that old results are cleared all the same.
    f.magnitudes = nullptr;
    findSpectrumPeaks(f);
    EXPECT_TRUE(f.peaks.empty());
}

} // namespace
