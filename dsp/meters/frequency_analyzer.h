#pragma once
// Magnitude spectra of the audio history that reaches the editor. Runs on the
// thread that draws the spectrum display; the work happens when a display
// locks one of the two measurements.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/aligned_buffer.h"
#include "core/threads/interval_timer.h"
#include "core/events/property.h"
#include "dsp/meters/display_sources.h"

// The shared tables of a real FFT of up to `allocatedSize` points.
class SpectrumFft
{
public:
    // Allocates everything for the power of two at or above maxSize.
    explicit SpectrumFft(int maxSize);

    // N = the power of two at or above n, clamped to the allocated size.
    void setSize(int n);
    // Refills the window (a periodic window: N points of one of length N + 1).
    void setWindow(int type, float parameter);

    int size() const { return n; }
    int log2Size() const { return bits; }
    int allocatedSize() const { return allocated; }
    float outputScale() const { return scale; }
    float inverseSize() const { return inverse; }
    const float* window() const { return windowValues.data(); }
    int totalWork() const { return total; }
    int passCount() const { return static_cast<int>(passCosts.size()); }
    int passCost(int pass) const { return passCosts[static_cast<std::size_t>(pass - 1)]; }

private:
    friend class SpectrumFftFrame;

    void rebuild();
    void rebuildWindow();
    // Twiddles of half-size 2^k (k = 0 .. log2 of allocated / 2).
    const float* twiddles(int k) const { return twiddleValues.data() + twiddleOffsets[static_cast<std::size_t>(k)]; }

    std::vector<std::int32_t> permutation; // of the N / 2 packed complex values
    float inverse = 1.0f;
    int allocated;
    float scale = 2.0f;
    int total = 0;
    std::vector<int> passCosts;
    AlignedBuffer<float> twiddleValues;
    std::vector<int> twiddleOffsets;
    int windowType = 1;
    float windowParameter = 60.0f;
    AlignedBuffer<float> windowValues;
    int n = 0;
    int bits = 0;
};

// One transform in progress. Its result is the spectrum in split form:
// [0] = Re X0, [N/2] = Re X(N/2), [k] = Re Xk and [N/2 + k] = Im Xk.
class SpectrumFftFrame
{
public:
    explicit SpectrumFftFrame(const SpectrumFft* fft);

    // Resets to the first pass and writes count windowed samples at offset;
    // null samples write zeros.
    void load(int offset, const float* samples, int count);
    // Advances by `work` units; a pass may stop in the middle and go on at
    // the next call. Returns true when the transform is complete.
    bool run(int work);
    bool isComplete() const { return pass > lastPass(); }
    // |X_k| x scale for k = 0 .. count - 1 (bins above N/2 mirror); with
    // keepMaximum the larger of that and dst[k].
    void magnitudes(float* dst, int count, bool keepMaximum) const;
    // The result in split form (valid when complete).
    const float* result() const { return output; }

private:
    int lastPass() const;
    void runPass(int first, int last);

    AlignedBuffer<float> bufferA; // input, then every other pass
    int pass = 1;
    int position = 0;
    int workDone = 0;
    const SpectrumFft* fft;
    AlignedBuffer<float> bufferB;
    const float* output = nullptr;
};

class RealTimeFrequencyAnalyzer
{
public:
    static constexpr int maxChannels = 16;
    static constexpr int maxSize = 4096;
    static constexpr int measurementCount = 2;

    class SpectrumMeasurement final : public SpectrumSource
    {
    public:
        explicit SpectrumMeasurement(RealTimeFrequencyAnalyzer* owner);

        void lock() override;
        void unlock() override;
        // The full mirrored spectrum: fftSize() values, bins above N/2
        // repeating N - k, so a reader may take N/2 + 1 or N values.
        const float* spectrum() const override { return output.data(); }
        std::int32_t fftSize() const override { return owner->transform.size(); }
        std::int32_t frameCount() const override { return frames; }

        void setSource(IAudioSource* s) { input = s; }
        IAudioSource* source() const { return input; }

    private:
        friend class RealTimeFrequencyAnalyzer;
        RealTimeFrequencyAnalyzer* owner;
        IAudioSource* input = nullptr;
        AlignedBuffer<float> output;
        std::int32_t frames = 0;
    };

    // timer: the hop timer (a WindowsIntervalTimer when null); tests pass
    // their own clock.
    explicit RealTimeFrequencyAnalyzer(std::unique_ptr<IntervalTimer> timer = nullptr);
    virtual ~RealTimeFrequencyAnalyzer();

    RealTimeFrequencyAnalyzer(const RealTimeFrequencyAnalyzer&) = delete;
    RealTimeFrequencyAnalyzer& operator=(const RealTimeFrequencyAnalyzer&) = delete;

    // Transform length: the power of two at or above it, at most 4096.
    Property<int> fftSize{nullptr, 4096};

    SpectrumMeasurement& measurement(int m) { return *measurements[static_cast<std::size_t>(m)]; }
    const SpectrumFft& fft() const { return transform; }
    bool isPrimed() const { return primed; }
    int writePosition() const { return writePos; }

    // Staleness limit of the history for transform length n, in ms.
    static int staleMilliseconds(int n);

private:
    void lockShared();
    void unlockShared();
    void analyse();
    void analyseHop(bool& firstHop);

    std::vector<std::unique_ptr<SpectrumFftFrame>> frames;
    SpectrumFft transform{maxSize};
    std::vector<AlignedBuffer<float>> rings;
    bool primed = false;
    std::int32_t lockCount = 0;
    std::array<std::unique_ptr<SpectrumMeasurement>, measurementCount> measurements;
    std::int32_t writePos = 0;
    std::unique_ptr<IntervalTimer> hopTimer;
};
