#pragma once
// Blocks that combine, select and scale signals in a graph. All of them avoid
// work where they can: inputs whose gain is a constant zero are not pulled, a
// single input at unity gain is handed on without copying, and constant
// inputs give constant outputs.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/graph/wave.h"

// N inputs with ramped gains, combined by one of nine operations.
class Mixer : public wave::Source, public PropertyOwner
{
public:
    enum Operation : int32_t {
        Add = 0,
        Subtract = 1,
        MaxAbs = 2,
        Multiply = 3,
        ClampedRatio = 4, // first / |further|, 0 .. 1
        Ratio = 5,        // max(first, 1e-9) / max(|further|, 1e-9)
        HeldRatio = 6,    // first / |further|, holding the last quotient while further is ~0
        Max = 7,
        Min = 8,
    };

    class Input
    {
    public:
        explicit Input(Mixer* owner);

        // Stores the source (null = unconnected) and updates the owner's fast path.
        void setSource(wave::Producer* source);
        wave::Producer* source() const { return sourceProducer; }
        Mixer* owner() const { return ownerMixer; }

        FloatParameterBus gain;

    private:
        wave::Producer* sourceProducer = nullptr;
        Mixer* ownerMixer;
    };

    static constexpr int maxFastInputs = 16;

    Mixer(wave::Environment* environment, int inputCount = 0);
    ~Mixer() override;

    void propertyChanged(AbstractProperty* property) override;
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

    // Widens every input gain's range to [0, 2] (and that of inputs added later).
    void extendGainRange();

    Input* input(int index) const { return inputs[std::size_t(index)].get(); }
    bool isFastPath() const { return fastPath; }
    // For an owner that makes this frame's mix itself: reads the gains as
    // produce would (held ones unread) and whether all of them are 1.
    bool readUnityGains(int count);
    // For such an owner once it filled block() (moving): hands it on as the
    // current output, so that pulls read it unmixed.
    void handOnFilled();
    // For an owner that renders this mixer's result itself: notes a read of
    // count samples as produce does and gives the held gains of the first n
    // inputs; false (nothing noted) while they do not hold.
    bool readHeldGains(int count, float* gains, int n);
    // Notes a read of count samples as produce does.
    void noteGainRead(int count);
    // Input 0's gain is read from gainMixer, a sum of two inputs at held
    // gains: while the blocks allow, both are made in one pass (gainMixer's
    // block filled and stamped as its own produce would). Null: apart.
    void fuseGainMixer(Mixer* gainMixer) { fusedGainMixer = gainMixer; }
    // Blocks made in that one pass: shows tests that it ran.
    std::uint32_t fusedRuns = 0;
    // Input 0's source is clamp, a filter whose block is its input clamped to
    // [minimum, max (minimum, maximum)] (a NaN to the minimum): in that one
    // pass the clamp is made inline, the filter not run. Null: apart.
    void fuseInputClamp(wave::FilterBase* clamp, const Property<float>* minimum, const Property<float>* maximum)
    {
        fusedClamp = clamp;
        clampMinimum = minimum;
        clampMaximum = maximum;
    }
    // Passes of those that made the clamp inline: shows tests that it ran.
    std::uint32_t clampedRuns = 0;
    float maxGain() const { return maximumGain; }
    float minGain() const { return minimumGain; }

    Property<int> inputCount{this, 0};
    Property<Operation> operation{this, Add};

private:
    struct FastEntry
    {
        const float* source;
        const float* gain;
        bool sourceConstant;
        bool gainConstant;
    };

    void updateFastPath();
    void produceFast(wave::BasicBlock<float>* block, int count);
    void produceGeneral(wave::BasicBlock<float>* block, int count);
    bool produceWithGainMixer(wave::BasicBlock<float>* block, int count);

    std::vector<std::unique_ptr<Input>> inputs;
    std::uint64_t heldVersion = 0;
    std::uint64_t gainReadEnd = 0;
    float carriedQuotient = 1.0f;
    float maximumGain = 1.0f;
    float minimumGain = 0.0f;
    bool fastPath = false;
    // Every input gain held at settings version heldVersion (0: not held):
    // their values, used without reading the gains.
    float heldGains[maxFastInputs];
    // The inputs' sources on the fast path, next to the held gains: the
    // inputs themselves are not touched while their gains hold.
    wave::Producer* fastSources[maxFastInputs] = {};
    // At settings version handOnVersion (0: none) the held gains hand on
    // handOnSource's block unmixed.
    std::uint64_t handOnVersion = 0;
    wave::Producer* handOnSource = nullptr;
    FastEntry entries[maxFastInputs];
    Mixer* fusedGainMixer = nullptr;
    wave::FilterBase* fusedClamp = nullptr;
    const Property<float>* clampMinimum = nullptr;
    const Property<float>* clampMaximum = nullptr;
};

// Two inputs with fixed gains.
class StaticMixer : public wave::Source
{
public:
    explicit StaticMixer(wave::Environment* environment);

    // index 0 or 1; a null producer removes the entry from the sum.
    void setInput(int index, wave::Producer* producer, float gain);
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;
    // Pulls the inputs without summing them (the mixer has no state).
    void pullUnread(int count) override;

    wave::Producer* producer(int index) const { return entries[std::size_t(index)].producer; }
    float gain(int index) const { return entries[std::size_t(index)].gain; }

private:
    struct Entry
    {
        float gain = 0.0f;
        wave::Producer* producer = nullptr;
    };
    std::vector<Entry> entries;
};

// Dry / wet crossfade; the mix runs from -1 (dry only) through 0 to +1 (wet only).
class EffectMixer : public wave::Source
{
public:
    enum PanningLaw : int32_t {
        UnityCentre = 0, // both at unity in the centre
        Linear = 1,
        EqualPower = 2,
    };

    explicit EffectMixer(wave::Environment* environment);

    void setDryInput(wave::Producer* producer) { dry = producer; }
    void setWetInput(wave::Producer* producer) { wet = producer; }
    wave::Producer* dryInput() const { return dry; }
    wave::Producer* wetInput() const { return wet; }

    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

    // The gains of a law at mix m.
    static void lawGains(int law, float m, float& dryGain, float& wetGain);

    FloatParameterBus mix;
    Property<PanningLaw> panningLaw{nullptr, UnityCentre};

private:
    wave::Producer* dry = nullptr;
    wave::Producer* wet = nullptr;
};

// N routes of which one is heard; a change of selection crossfades over the
// switch time, after which the router hands the selected source's block on.
class Router : public wave::Source, public PropertyOwner
{
public:
    Router(wave::Environment* environment, int routeCount);

    void propertyChanged(AbstractProperty* property) override;
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

    // Stores a route's source; its gain jumps to 1 when it is the selected route, else to 0.
    void setInput(int index, wave::Producer* producer);

    int routeCount() const { return int(routes.size()); }
    wave::Producer* input(int index) const { return routes[std::size_t(index)]->source; }
    FloatParameter& routeGain(int index) { return routes[std::size_t(index)]->gain; }
    // The source handed on without rendering gains (null while crossfading).
    wave::Producer* settledProducer() const { return settled; }

    Property<int> selectedRoute{this, 0};
    // Crossfade time in milliseconds.
    Property<float> switchTime{this, 20.0f};

private:
    struct Route
    {
        explicit Route(wave::Environment* environment) : gain(environment, 1.0f) {}
        FloatParameter gain;
        wave::Producer* source = nullptr;
    };

    // produce while crossfading or not yet settled: renders the routes.
    void produceRoutes(wave::BasicBlock<float>* block, int count);

    std::vector<std::unique_ptr<Route>> routes;
    wave::Producer* settled = nullptr;
};

// Hard selection of one input.
class StaticRouter : public wave::Source
{
public:
    explicit StaticRouter(wave::Environment* environment, int inputCount = 0);

    void setInputCount(int count) { inputs.resize(std::size_t(count > 0 ? count : 0), nullptr); }
    void setInput(int index, wave::Producer* producer) { inputs[std::size_t(index)] = producer; }
    void setSelectedIndex(int index) { selected = index; }
    int selectedIndex() const { return selected; }
    int inputCount() const { return int(inputs.size()); }

    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

private:
    int32_t selected = 0;
    std::vector<wave::Producer*> inputs;
};

// Ramped gain on one signal, with an optional second gain signal and an
// optional test that silences the output.
class VolumeFilter : public wave::Filter
{
public:
    class MuteTest
    {
    public:
        virtual ~MuteTest() = default;
        // True when the output must be silent for this block.
        virtual bool isMuted() = 0;
    };

    explicit VolumeFilter(wave::Environment* environment);

    void setSecondGain(wave::Producer* producer)
    {
        secondGain = producer;
        heldVersion = 0;
        env->wiringChanged();
    }
    wave::Producer* secondGainInput() const { return secondGain; }
    void setMuteTest(MuteTest* test)
    {
        muteTest = test;
        env->wiringChanged();
    }
    MuteTest* mute() const { return muteTest; }

    void produce(wave::BasicBlock<float>* block, int count, int mode) override;
    // Final: produce calls it directly.
    void process(wave::BasicBlock<float>* input, wave::BasicBlock<float>* block, int count, int mode) override final;
    // Whether the gain holds a zero at this settings version: the block is
    // then the zero block until the version moves.
    bool holdsZeroAt(std::uint64_t version) const { return heldZero && heldVersion == version; }
    // An owner that skipped this one's held runs names where their gain
    // reads would have got to.
    void setGainReadTo(std::uint64_t end) { gainReadEnd = end; }

private:
    // While the gain holds a zero or (without a second gain) a constant:
    // hands on zero or the input, or scales the input by the held value, the
    // gain unread. False when it does not hold.
    bool handOnHeld(wave::BasicBlock<float>* input, wave::BasicBlock<float>* block, int count)
    {
        if (heldVersion != env->settingsVersion())
            return false;
        gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
        if (heldScaled) {
            scaleHeld(input, block, count);
            return true;
        }
        setOutput(heldZero ? env->zeroBlock() : input);
        return true;
    }
    // The input times heldGain, as process makes it from the constant gain block.
    void scaleHeld(wave::BasicBlock<float>* input, wave::BasicBlock<float>* block, int count);

    // Before the gain, so that a held block reads only the object's first lines.
    wave::Producer* secondGain = nullptr;
    MuteTest* muteTest = nullptr;
    // The gain held a zero or (without a second gain) a constant at settings
    // version heldVersion (0: not held): the block is then zero, the input or
    // the input scaled.
    std::uint64_t heldVersion = 0;
    bool heldZero = false;
    // In the padding before gainReadEnd: the held gain is neither zero nor
    // unity, and its value.
    bool heldScaled = false;
    float heldGain = 0.0f;
    std::uint64_t gainReadEnd = 0;

public:
    FloatParameterBus gain;
};
