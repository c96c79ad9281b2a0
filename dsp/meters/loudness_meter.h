#pragma once
// Loudness after ITU-R BS.1770 with the EBU R 128 quantities: momentary
// (400 ms), short-term (3 s) and integrated loudness (absolute gate -70 LUFS,
// relative gate -10 LU), and the loudness range of EBU Tech 3342 (relative gate
// -20 LU, 10th to 95th percentile of the short-term values).
//
// Each channel runs through its own ChannelFilter (K weighting, then a 400 ms
// and a 3 s mean-square window); the meter sums the channels' mean squares with
// the BS.1770 channel weights and serves the results through three
// ILevelSources: momentary, short-term and integrated.
//
// The integrated measurement and the range come from two histograms of 0.01 LU
// bins with an implicit binary tree of partial sums over them, so gating and
// percentiles cost O(log bins) per block however long the measurement runs, and
// a restart clears them lazily over the following samples.
//
// Threads: produce, reset and restartMeasurement run on the audio side. The
// sources are read on one display thread; their resets there only post
// requests that the next produce carries out (and show the reset values at once).
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/maths/aligned_buffer.h"
#include "core/threads/interval_timer.h"
#include "core/events/property.h"
#include "dsp/filters/biquad_filter.h"
#include "dsp/meters/level_source.h"
#include "dsp/routing/mixer.h"
#include "dsp/shapers/rms_filter.h"
#include "dsp/graph/wave.h"

class LoudnessMeter : public wave::Source, public PropertyOwner
{
public:
    enum Kind : std::int32_t
    {
        momentaryOnly = 0,
        momentaryAndShortTerm = 1,
        everything = 2, // with integrated loudness and loudness range
    };

    enum SourceIndex : int
    {
        momentarySource = 0,
        shortTermSource = 1,
        integratedSource = 2,
    };

    static constexpr int maxChannels = Mixer::maxFastInputs;

    // The K-weighting filter: a high-shelf pre-filter and the RLB high-pass as
    // two direct-form sections, redesigned for the sample rate on every reset.
    class KFilter : public BiquadFilter
    {
    public:
        explicit KFilter(wave::Environment* environment);

        void reset() override;
        void computeCoefficients(int count, BiquadState& state) override;

        // Designs for the environment's sample rate.
        void design();
        // Ten doubles: b0 b1 b2 a1 a2 of the pre-filter, then of the RLB filter.
        static void design(double sampleRate, double* coefficients);
        const double* coefficients() const { return set; }

    private:
        double set[10] = {};
    };

    // Hands on the channel filter's input; non-finite samples become silence
    // and absurd levels are limited, so that one broken block cannot upset the
    // windows' running sums for good.
    class InputGuard : public wave::Producer
    {
    public:
        static constexpr float limit = 1.0e6f; // +120 dBFS

        InputGuard(wave::Environment* environment, wave::Producer* const* input);

        void produce(wave::Block* block, int count, int mode) override;

    private:
        wave::Producer* const* heldInput;
    };

    // K weighting and the two mean-square windows of one channel. Its output
    // is the 400 ms window.
    class ChannelFilter : public wave::Filter
    {
    public:
        explicit ChannelFilter(wave::Environment* environment);

        void produce(wave::Block* block, int count, int mode) override;
        void process(wave::Block* input, wave::Block* block, int count, int mode) override;

        // Pairs the K filter with another channel's (shared coefficients);
        // null dissolves an existing pairing.
        void link(ChannelFilter* other);
        // The K filter starts from silence and both windows are emptied.
        void restart();

        KFilter& kFilter() { return weighting; }
        RMSFilter& momentaryWindow() { return momentary; }
        RMSFilter& shortTermWindow() { return shortTerm; }

    private:
        InputGuard guard;
        KFilter weighting;
        RMSFilter momentary;
        RMSFilter shortTerm;
    };

    class LoudnessSource : public ILevelSource
    {
    public:
        LoudnessSource(LoudnessMeter* meter, int kind);

        Detection detection() override { return maximumType; }
        float level(Info info) override;
        void resetPeak() override;
        // Restarts the integrated measurement (integrated source only).
        void resetClip() override;

        // The value as stored by the audio side, without the display decay.
        float storedValue(int index) const { return values[index].load(std::memory_order_relaxed); }
        int kind() const { return sourceKind; }

    private:
        friend class LoudnessMeter;

        void store(int index, float value) { values[index].store(value, std::memory_order_relaxed); }
        void restartValues();
        void update(const wave::Block* block, int count);

        std::atomic<float> values[5];
        LoudnessMeter* meter;
        std::int32_t total = 0; // samples since the held maximum was set
        int sourceKind;
    };

    // Levels of 0.01 LU from -70 LUFS up, with partial counts and power sums.
    class Histogram
    {
    public:
        struct Entry
        {
            std::int32_t count;      // entries in this bin
            std::int32_t rangeCount; // entries in the range of this tree node
            double rangeSum;         // their summed power
        };

        static constexpr int binCount = 8192;

        explicit Histogram(int blocksPerWindow);

        // Starts over: the bins are cleared during the first window.
        void restart(int hopSamples);
        // Enters one value per hop from the first full window on.
        void add(const float* values, bool constant, int count);
        // Count and power sum of the entries at or above the ungated level plus
        // relativeGate; (0, 0) until the bins are wholly cleared.
        void gatedSum(double relativeGate, double& sum, std::int64_t& count) const;
        // Level (LUFS) of the (k + 1)-th largest entry.
        double percentile(std::int64_t k) const;

        int position() const { return pos; }
        // Changes whenever the bins or their cleared state change, so gated sums
        // and percentiles need computing again only then (once per hop).
        std::uint32_t revision() const { return changes; }
        int hop() const { return hopLength; }
        int window() const { return blocks * hopLength; }
        bool isCleared() const { return cleared >= binCount; }
        const Entry& entry(int index) const { return entries.data()[index]; }

    private:
        void clearUpTo(std::int64_t samplePosition);
        void enter(float value);
        void addBin(int bin, double& sum, std::int64_t& count) const;

        AlignedBuffer<Entry> entries;
        int blocks;
        int pos = 0;
        int hopLength = 1;
        int cleared = 0;
        std::uint32_t changes = 0;
    };

    LoudnessMeter(wave::Environment* environment, int kind);
    ~LoudnessMeter() override;

    // Channel i (0 .. 15) with its speaker descriptor: the LFE weighs 0, side
    // and rear speakers (60 to 120 degrees) 1.41, the others 1. A null filter
    // disconnects the channel.
    void setChannelInput(int channel, std::int32_t speaker, ChannelFilter* filter);
    static float channelWeight(std::int32_t speaker);

    void produce(wave::Block* block, int count, int mode) override;
    // onlyWhileDisplayActive: the always-run pass leaves the meter out while no
    // display reads (after one visit that restarts the filters).
    void propertyChanged(AbstractProperty* property) override;
    // Restarts every connected channel filter; measurements stay unless the
    // sample rate changed since the measurement began.
    void reset() override;
    // Audio side: empties the integrated measurement and every source.
    void restartMeasurement();
    // Display side: asks the next produce to restart the measurement.
    void requestRestart();

    ILevelSource* source(int index) { return &sources[index]; }
    LoudnessSource& loudnessSource(int index) { return sources[index]; }
    int kind() const { return meterKind; }
    Mixer& momentaryMixer() { return momentary; }
    Mixer& shortTermMixer() { return shortTerm; }
    const Histogram* momentaryHistogram() const { return momentaryBins.get(); }
    const Histogram* shortTermHistogram() const { return shortTermBins.get(); }

    // 10 log10 (p) - 0.691 rounded to decimals places, -180 for p <= 1e-10.
    float toLufs(double p) const;

    Property<int> decimals{nullptr, 1}; // a negative count: no rounding
    Property<bool> enabled{nullptr, true}; // audio thread
    // The audio thread's last view of enabled, for the display's reads on the
    // main thread: atomic, relaxed.
    std::atomic<bool> enabledForDisplay{true};
    Property<bool> onlyWhileDisplayActive{this, false};

private:
    friend class LoudnessSource;

    enum Request : std::uint32_t
    {
        requestRestartBit = 1,
        requestPeakResetBit = 2, // shifted left by the source index
    };

    void carryOutRequests();
    float roundLevel(double level) const;
    void updateStatistics();

    std::unique_ptr<Histogram> momentaryBins;
    bool skipSilence = false;
    int meterKind;
    Mixer momentary;
    std::atomic<std::int32_t> newData{0};
    std::unique_ptr<Histogram> shortTermBins;
    Mixer shortTerm;
    LoudnessSource sources[3];
    std::unique_ptr<IntervalTimer> timer;

    std::atomic<std::uint32_t> requests{0};
    ChannelFilter* channels[maxChannels] = {};
    bool resetWhileInactive = false;
    float measuredRate = 0.0f;
    // What the integrated source's values were last computed from.
    std::uint32_t momentaryRevision = 0;
    std::uint32_t shortTermRevision = 0;
    int statisticsDecimals = 0;
    bool statisticsStale = true;
};
