#pragma once
// Frequency responses for displays. A FrequencyResponseSource answers the
// complex response at a frequency; a DiscreteFrequencyResponseSource answers
// it on a shared grid by index, so a curve of N points costs N evaluations,
// and a cached source evaluates each point once until it is invalidated.
// Also the peak finder that picks peaks out of a magnitude spectrum.
//
// Main thread only (displays and their models).
#include "core/events/events.h"
#include "core/events/property.h"

#include <complex>
#include <cstdint>
#include <vector>

using FrequencyResponse = std::complex<float>;

class FrequencyResponseSource
{
public:
    virtual ~FrequencyResponseSource() = default;
    // Response at a frequency in Hz; 1 by default.
    virtual FrequencyResponse response(float frequency);
    // Brings the source up to date for a grid index; nothing by default.
    virtual void update(int index);
};

class DiscreteFrequencyResponseSource : public FrequencyResponseSource
{
public:
    class Mapping;

    explicit DiscreteFrequencyResponseSource(Mapping* mapping) : map(mapping) {}

    Mapping* mapping() const { return map; }

    // The response at the grid index nearest to frequency.
    FrequencyResponse response(float frequency) override;
    // Response at a grid index; 1 by default.
    virtual FrequencyResponse responseAt(int index);
    virtual void responsesAt(int first, FrequencyResponse* out, int count);
    virtual float magnitudeSquaredAt(int index);
    virtual void magnitudesSquaredAt(int first, float* out, int count);

private:
    Mapping* map;
};

// A grid of frequencies, linear or logarithmic from minimum to maximum in
// pointCount steps (pointCount + 1 points). Frequencies are stored as they are
// asked for in index order; any property change recomputes the step and fires
// `changed`.
class DiscreteFrequencyResponseSource::Mapping : public PropertyOwner
{
public:
    // Largest point count honoured; more would only waste memory.
    static constexpr int maximumPoints = 1 << 16;

    Mapping(bool logarithmic, float minimum, float maximum, int points);

    void propertyChanged(AbstractProperty* property) override;

    // Frequency of grid index i in Hz.
    float frequency(int index);
    // The grid index nearest to a frequency (may lie outside the grid).
    int nearestIndex(float frequency) const;

    float step() const { return stepValue; }
    int filledCount() const { return filled; }
    // Room of the frequency array: at least pointCount + 1.
    int capacity() const { return static_cast<int>(frequencies.size()); }
    int points() const;

    Property<bool> logarithmic;
    Property<float> maximumFrequency;
    Property<int> pointCount;
    Property<float> minimumFrequency;
    NotifyEvent changed; // sender: the mapping

private:
    void recompute();
    float compute(int index) const;

    float stepValue = 0.0f;
    int filled = 0;
    std::vector<float> frequencies;
};

// A discrete source that keeps every value it computed in index order; only
// evaluation from index 0 upward fills the cache, other indices are computed
// without caching.
class CachedDiscreteFrequencyResponseSource : public DiscreteFrequencyResponseSource
{
public:
    explicit CachedDiscreteFrequencyResponseSource(Mapping* mapping);

    FrequencyResponse responseAt(int index) override;
    virtual FrequencyResponse computeResponse(int index) = 0;

    // Sizes the cache to the mapping's capacity and forgets every value.
    void invalidate();
    int filledCount() const { return filled; }

private:
    std::vector<FrequencyResponse> cache;
    int filled = 0;
};

// Input and result of findSpectrumPeaks.
struct SpectrumPeakFinder
{
    struct Peak
    {
        std::int32_t index;
        float height;
    };

    std::int32_t maximumPeaks = 0; // 0 keeps all
    std::int32_t window = 1;       // averaging length, also the least distance between peaks
    std::int32_t firstIndex = 0;
    float threshold = 0.0f;
    bool absolute = false; // take |magnitude|
    const float* magnitudes = nullptr;
    std::int32_t endIndex = 0; // exclusive
    std::vector<Peak> peaks;   // highest first
};

// Finds the peaks of finder.magnitudes[firstIndex .. endIndex) into finder.peaks.
void findSpectrumPeaks(SpectrumPeakFinder& finder);
