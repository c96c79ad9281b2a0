/*
 * Turns a frequency in Hz into a grid index and answers the response there, so a subclass need
 * only supply responseAt, or computeResponse when cached; the batch and squared-magnitude defaults
 * lead back to it. The grid and the cached source both fill lazily: a `filled` count marks the
 * valid prefix, asking for the index equal to it extends the prefix by one, and zeroing it
 * discards every value. A mapping property change resets the mapping's own table, while cached
 * responses last until invalidate() is called. The peak finder stands apart, making one pass over
 * a plain array before sorting.
 */
#include "dsp/filters/frequency_response.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------
// Sources

FrequencyResponse FrequencyResponseSource::response(float)
{
    return {1.0f, 0.0f};
}

void FrequencyResponseSource::update(int) {}

FrequencyResponse DiscreteFrequencyResponseSource::response(float frequency)
{
    // The index can lie outside the grid, so responseAt overrides must cope with negative and
    // oversized values; without a mapping it is 0.
    return responseAt(map != nullptr ? map->nearestIndex(frequency) : 0);
}

FrequencyResponse DiscreteFrequencyResponseSource::responseAt(int)
{
    return {1.0f, 0.0f};
}

void DiscreteFrequencyResponseSource::responsesAt(int first, FrequencyResponse* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = responseAt(first + i);
}

float DiscreteFrequencyResponseSource::magnitudeSquaredAt(int index)
{
    // std::norm is already the squared magnitude, so 3+4i gives 25.
    return std::norm(responseAt(index));
}

void DiscreteFrequencyResponseSource::magnitudesSquaredAt(int first, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = magnitudeSquaredAt(first + i);
}

// ---------------------------------------------------------------------------
// Mapping

DiscreteFrequencyResponseSource::Mapping::Mapping(bool log, float minimum, float maximum, int points)
    : logarithmic(this, log), maximumFrequency(this, maximum), pointCount(this, points), minimumFrequency(this, minimum)
{
    recompute();
}

void DiscreteFrequencyResponseSource::Mapping::propertyChanged(AbstractProperty*)
{
    recompute();
    // Notified after recompute(), so listeners read the new step.
    changed.notify(this);
}

int DiscreteFrequencyResponseSource::Mapping::points() const
{
    return std::clamp(pointCount.get(), 0, maximumPoints);
}

void DiscreteFrequencyResponseSource::Mapping::recompute()
{
    const int n = points();
    // The array only grows, so capacity() can exceed the current point count plus one.
    if (static_cast<int>(frequencies.size()) < n + 1)
        frequencies.resize(static_cast<std::size_t>(n) + 1, 0.0f);
    const float lo = minimumFrequency.get();
    const float hi = maximumFrequency.get();
    float step = 0.0f;
    if (n > 0) {
        // From 100 to 1600 in 4 steps the logarithmic step is ln(16)/4 = 0.693, so index 2 gives
        // 100 * exp(1.386) = 400.
        if (logarithmic.get())
            step = (lo > 0.0f && hi > 0.0f) ? std::log(hi / lo) / static_cast<float>(n) : 0.0f;
        else
            step = (hi - lo) / static_cast<float>(n);
    }
    stepValue = std::isfinite(step) ? step : 0.0f;
    filled = 0;
}

float DiscreteFrequencyResponseSource::Mapping::compute(int index) const
{
    const float lo = minimumFrequency.get();
    if (logarithmic.get())
        return lo * std::exp(static_cast<float>(index) * stepValue);
    return lo + static_cast<float>(index) * stepValue;
}

float DiscreteFrequencyResponseSource::Mapping::frequency(int index)
{
    if (index >= 0 && index < filled)
        return frequencies[static_cast<std::size_t>(index)];
    const float f = compute(index);
    // Only the next unfilled index is stored; a skip ahead is computed but leaves no gap in the
    // prefix.
    if (index == filled && index < capacity()) {
        frequencies[static_cast<std::size_t>(index)] = f;
        ++filled;
    }
    return f;
}

int DiscreteFrequencyResponseSource::Mapping::nearestIndex(float frequency) const
{
    if (stepValue == 0.0f)
        return 0;
    const float lo = minimumFrequency.get();
    const float position = logarithmic.get() ? std::log(frequency / lo) / stepValue : (frequency - lo) / stepValue;
    // A logarithmic grid gives minus infinity for 0 Hz and NaN for a negative frequency; both
    // answer 0.
    if (!std::isfinite(position))
        return position > 0.0f ? maximumPoints : 0;
    // Clamped before the cast, since converting an out-of-range float to int is undefined.
    return static_cast<int>(std::clamp(std::round(position), -static_cast<float>(maximumPoints),
                                       static_cast<float>(maximumPoints)));
}

// ---------------------------------------------------------------------------
// Cached source

CachedDiscreteFrequencyResponseSource::CachedDiscreteFrequencyResponseSource(Mapping* mapping)
    : DiscreteFrequencyResponseSource(mapping)
{
    invalidate();
}

void CachedDiscreteFrequencyResponseSource::invalidate()
{
    const int size = mapping() != nullptr ? mapping()->capacity() : 0;
    // Old entries may survive the resize; zeroing `filled` is what makes them unreachable.
    cache.resize(static_cast<std::size_t>(size), FrequencyResponse(0.0f, 0.0f));
    filled = 0;
}

FrequencyResponse CachedDiscreteFrequencyResponseSource::responseAt(int index)
{
    if (index >= 0 && index < filled)
        return cache[static_cast<std::size_t>(index)];
    const FrequencyResponse r = computeResponse(index);
    if (index == filled && index < static_cast<int>(cache.size())) {
        cache[static_cast<std::size_t>(index)] = r;
        ++filled;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Peak finder

void findSpectrumPeaks(SpectrumPeakFinder& finder)
{
    auto& peaks = finder.peaks;
    peaks.clear();
    if (finder.magnitudes == nullptr)
        return;
    const float* m = finder.magnitudes;
    const bool absolute = finder.absolute;
    auto magnitude = [m, absolute](int i) { return absolute ? std::fabs(m[i]) : m[i]; };

    const int W = finder.window;
    const float w = static_cast<float>(std::max(W, 1));
    const int first = std::max(finder.firstIndex, 0);
    double sum = 0.0;
    float previous = 0.0f;
    bool rising = false;

    for (int i = first; i < finder.endIndex; ++i) {
        const float v = magnitude(i);
        // Equal values count as rising, so a plateau peaks at its last sample; a rise still going
        // at the end yields no peak.
        if (v >= previous) {
            rising = true;
        } else {
            if (rising && v >= finder.threshold) {
                // A peak at i - 1; v is what it is compared by.
                const SpectrumPeakFinder::Peak candidate{i - 1, static_cast<float>(v - 0.5 * sum / w)};
                if (!peaks.empty() && (i - 1) - peaks.back().index < W) {
                    if (magnitude(peaks.back().index) <= v)
                        peaks.back() = candidate;
                } else {
                    peaks.push_back(candidate);
                }
            }
            rising = false;
        }
        if (W > 1) {
            sum += v;
            const int j = i - W;
            if (j >= first) {
                sum -= magnitude(j);
                // The sum now covers the W values after j, so the height becomes the lower of the
                // two estimates. Peaks nearer the end than W keep their first one.
                if (!peaks.empty() && peaks.back().index == j)
                    peaks.back().height = std::min(peaks.back().height, static_cast<float>(magnitude(j) - 0.5 * sum / w));
            }
        }
        previous = v;
    }

    // Sorting must precede the cut so the highest peaks survive; equal heights stay in index
    // order.
    std::stable_sort(peaks.begin(), peaks.end(),
                     [](const SpectrumPeakFinder::Peak& a, const SpectrumPeakFinder::Peak& b) { return a.height > b.height; });
    if (finder.maximumPeaks > 0 && finder.maximumPeaks < static_cast<int>(peaks.size()))
        peaks.resize(static_cast<std::size_t>(finder.maximumPeaks));
}
