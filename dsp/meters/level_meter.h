#pragma once
// Peak / gain-reduction meter. The audio side reduces every block to its
// extreme sample and hands it to the display side without locks; the display
// side runs the ballistics (a fast level with a short hold, a held peak with a
// long hold and a second-peak rule, the maximum since the last reset, the clip
// flag) whenever it reads, and keeps falling in real time when the audio stops.
//
// Threads: produce, reset and property changes belong to the audio side (the
// thread that runs the graph, or any thread while the graph is stopped);
// level, resetPeak and detection (through ILevelSource) belong to one display
// thread. What the audio side asks of the display side (a reset, a new range)
// travels with the measured frames, and the derived constants travel through a
// triple buffer, so neither side ever waits for the other.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/threads/interval_timer.h"
#include "core/events/property.h"
#include "dsp/meters/level_source.h"
#include "dsp/graph/wave.h"

// ILevelSource whose detection is answered by a differently named hook, so that
// a meter can own a property called detection.
class LevelSourceWithDetection : public ILevelSource
{
public:
    Detection detection() final { return sourceDetection(); }

protected:
    virtual Detection sourceDetection() = 0;
};

// Latest value from one writer thread to one reader thread; neither waits.
template <class T>
class LatestValue
{
public:
    void publish(const T& value)
    {
        slots[back] = value;
        back = middle.exchange(back | freshBit, std::memory_order_acq_rel) & indexMask;
    }
    const T& read()
    {
        if (middle.load(std::memory_order_relaxed) & freshBit)
            front = middle.exchange(front, std::memory_order_acq_rel) & indexMask;
        return slots[front];
    }

private:
    static constexpr int freshBit = 4;
    static constexpr int indexMask = 3;
    T slots[3]{};
    int back = 0;  // writer's
    int front = 1; // reader's
    std::atomic<int> middle{2};
};

class LevelMeter : public wave::FilterBase, public LevelSourceWithDetection, public PropertyOwner
{
public:
    enum LevelDomain : std::int32_t
    {
        linear = 0,   // amplitude
        decibels = 1,
        power = 2,    // squared amplitude
    };

    enum TrackerIndex : int
    {
        fastTracker = 0,
        peakTracker = 1,
        maximumTracker = 2,
    };

private:
    // The fields every block reads come first.
    struct Constants
    {
        float start = 0.0f;   // the rest value in the input domain
        bool maximum = true;  // detection follows maxima
        bool clipDetection = true;
        LevelDomain inputDomain = linear;
        LevelDomain displayDomain = decibels;
        float sampleRate = 44100.0f;
        float rest = -90.0f;  // value of a silent meter, display domain
        float top = 6.0f;
        float bottom = -90.0f;
        float idleTimeoutMs = 100.0f;
        std::int32_t fastHold = 0;
        std::int32_t peakHold = 0;
        float fastChange = 0.0f;
        float peakChange = 0.0f;
        Detection detection = maximumType;
    };

    // What produce and post touch every block comes first, on the line of
    // the input pointer rather than behind the settings.
    // Hand-over: -1 = no frame waiting; otherwise the newest frame is in slot
    // counter mod 2.
    std::atomic<std::int64_t> counter{-1};
    std::atomic<std::uint64_t> slots[2]{};
    // Samples posted and reset posts counted; written by the audio side only,
    // so a post that leaves the waiting frame as it is stores no frame.
    std::atomic<std::uint64_t> posted{0};
    Constants audio; // the audio side's copy of the constants

public:
    explicit LevelMeter(wave::Environment* environment);
    ~LevelMeter() override;

    // --- audio side ---------------------------------------------------------

    // Pulls the input, hands its block on and posts the block's extreme.
    void produce(wave::Block* block, int count, int mode) override;
    // Recomputes the constants and asks the display side to return to rest.
    void reset() override;
    void propertyChanged(AbstractProperty* property) override;
    void propertiesChanged(AbstractProperty* changed);
    // Derived values from the settings and the sample rate, published to the
    // display side. Settings without an owner take effect here.
    void updateConstants();

    // Blocks up to these lengths are reduced by the meter itself (the second
    // where AVX2 runs): at small blocks the kernels' calls and set-up cost
    // more than the samples.
    static constexpr int shortBlock = 16;
    static constexpr int wideBlock = 64;
    // What vectorMaxAbs (largest) or vectorMinAbs give, the way produce reduces a block.
    static float blockMagnitudeExtreme(const float* x, int n, float start, bool largest);

    // --- display side -------------------------------------------------------

    float level(Info info) override;
    void resetPeak() override;
    void resetClip() override {}

    bool isClipped() const { return clip; }
    bool isDisplayIdle() const { return idle; }
    float secondPeak() const { return second; }
    float trackerValue(int index) const { return trackers[index].value; }
    int trackerAge(int index) const { return trackers[index].age; }

    // --- settings -----------------------------------------------------------

    Property<Detection> detection{this, maximumType};
    Property<bool> clipDetection{nullptr, true};
    Property<float> fastHoldTime{nullptr, 0.05f}; // seconds
    Property<float> idleTimeout{nullptr, 100.0f}; // milliseconds
    Property<LevelDomain> inputDomain{this, linear};
    Property<float> top{this, 6.0f};
    Property<float> bottom{this, -90.0f};
    Property<LevelDomain> displayDomain{this, decibels};
    Property<float> peakHoldTime{nullptr, 2.0f}; // seconds
    Property<float> peakDecay{this, 15.0f};      // dB per second
    Property<float> fastDecay{this, 150.0f};     // dB per second

protected:
    Detection sourceDetection() override;

private:
    struct Tracker
    {
        float value = 0.0f;
        std::int32_t age = 0;
        std::int32_t hold = 0;
        float change = 0.0f;
    };

    struct Frame
    {
        float value = 0.0f;
        std::int32_t count = 0;
        std::uint32_t flags = 0;
    };

    enum FrameFlags : std::uint32_t
    {
        frameReset = 1,        // return to rest before applying the value
        frameRangeChanged = 2, // top or bottom changed
    };

    static std::uint64_t pack(const Frame& frame);
    static Frame unpack(std::uint64_t bits);

    // Audio side.
    void post(float value, std::int32_t count, std::uint32_t flags, bool merge);

    // Display side.
    bool take(Frame& frame);
    std::int32_t takenCount();
    void adoptConstants();
    void restValues();
    void clampValues();
    void applyFrame(float value, std::int32_t count);
    void updateTracker(int index, float value, std::int32_t count);
    bool beyond(float a, float b) const { return live.maximum ? a > b : a < b; }
    float extreme(float a, float b) const { return beyond(a, b) ? a : b; }
    float clampToRange(float v) const;

    LatestValue<Constants> published;
    std::atomic<std::int32_t> publishedDetection{maximumType};

    // Display side.
    std::uint64_t takenPosted = 0; // posted as read at the last take
    Constants live;
    Tracker trackers[3];
    float second = -90.0f;
    bool clip = false;
    bool idle = false;
    std::unique_ptr<IntervalTimer> timer;
};
