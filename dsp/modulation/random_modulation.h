#pragma once
// A slow random modulation signal: a walk of alternately rising and falling
// segments between two bounds, each from one random target to the next.
#include "core/events/property.h"
#include "dsp/graph/wave.h"

#include <cstdint>

enum class Polarity : std::int32_t
{
    Unipolar = 0, // 0 .. depth
    Bipolar = 1,  // -depth / 2 .. depth / 2
};

// Settings of the segment generator, derived from the producer's properties.
struct RandomModulator
{
    enum class InterpolationMode : std::int32_t
    {
        Linear = 0,
        Smooth = 1, // cubic ease in and out
    };

    Property<InterpolationMode> interpolation{nullptr, InterpolationMode::Linear};
    Property<float> top{nullptr, 1.0f};
    Property<float> upRange{nullptr, 0.0f};   // largest rise of a segment
    Property<float> bottom{nullptr, 0.0f};
    Property<float> downRange{nullptr, 0.0f}; // largest fall of a segment
    Property<float> rateStep{nullptr, 0.0f};  // segments per sample
};

class RandomModulationProducer : public wave::Producer, public PropertyOwner
{
public:
    explicit RandomModulationProducer(wave::Environment* environment);

    void propertyChanged(AbstractProperty* property) override;
    void produce(wave::Block* block, int count, int mode) override;
    void reset() override;

    // Joins the always-run list (once), widens the rate range to 0 .. 10 and
    // derives the modulator's settings. After the first segment it cuts the
    // running segment where it is and starts a new one from there.
    void propertiesChanged();
    // Starts the next segment; the first call makes two.
    void nextSegment();
    // At the segment's end (phase 1 or past it): on to the next segment.
    void wrapSegment();

    // One step of the 24-bit shift register; the new state over 2^24, in [0, 1).
    float nextUniform();
    // Moves the walk on by count samples without rendering them.
    void advance(int count);

    // Running state, for observers. The value the output has reached on the
    // running segment's curve: where the next sample continues after a change.
    float modulationValue() const;
    float segmentStart() const { return settled().current; }
    float delta() const { return settled().deltaValue; }
    double phase() const { return settled().phaseValue; }
    float phaseIncrement() const { return settled().increment; }
    bool restartPending() const { return settled().restart; }
    std::int32_t randomState() const { return settled().state; }
    float currentValue() const override;

    Property<RandomModulator::InterpolationMode> interpolationMode{this, RandomModulator::InterpolationMode::Linear};
    Property<Polarity> polarity{this, Polarity::Unipolar};
    Property<float> depth{this, 1.0f};
    // Segments per second.
    LimitedProperty<float> rate{this, 0.75f, 0.0f, 1.0f};
    RandomModulator modulator;

    // Restarts the walk from 0 with the register seeded from r (0 .. 32767),
    // as construction does with a value of the process-wide generator. Tests
    // use it to make producers inside a graph reproducible.
    void seed(std::int32_t r);

private:
    // Samples from here whose phases the walk's additions give exactly as
    // phase + j x increment, all below 1 (at most `most`); 0 when not provable.
    int exactRun(int most) const;
    // Unread blocks only count their samples; the walk moves on when it is
    // next read, changed or observed (or the count grows large), and lands
    // exactly where moving on every block would have left it.
    void catchUp();
    // Takes the environment's count of this producer's unread pass samples
    // into owed; each was an unread block.
    void foldCounted()
    {
        if (countedSamples() != 0) {
            owed += takeCountedSamples();
            unreadLast = true;
        }
    }
    void settle()
    {
        foldCounted();
        if (owed != 0)
            catchUp();
    }
    const RandomModulationProducer& settled() const
    {
        if (owed != 0 || countedSamples() != 0)
            const_cast<RandomModulationProducer*>(this)->settle();
        return *this;
    }

    std::int64_t owed = 0;
    bool unreadLast = false;
    float increment = 0.0f;
    float current = 0.0f;
    bool restart = true;
    std::int32_t state = 0;
    double phaseValue = 0.0;
    float deltaValue = 0.0f;
    bool configured = false;
    bool inPropertiesChanged = false;
};
