#pragma once
// Control values entering the signal graph: clamped to a range and ramped
// linearly per sample so that changes do not click.
#include <cstdint>

#include "core/events/property.h"
#include "dsp/graph/wave.h"

// A ramped float value. setValue starts a linear ramp from the value reached
// so far to the new (clamped) target; the ramp time is given in milliseconds,
// 0 jumps, and a negative time chooses 20 .. 150 ms from the size of the
// change. Nothing ramps across a reset of the environment.
class FloatParameter : public wave::Component, public ValueAssignable<float>
{
public:
    // The value block: filled count is how many leading samples already hold the target.
    class ValueBlock : public wave::BasicBlock<float>
    {
    public:
        explicit ValueBlock(wave::Environment* environment);
        void maxBlockSizeChanged() override;

        int filled = 0;
    };

    FloatParameter(wave::Environment* environment, float initialValue);

    // Clamps value into the range and ramps to it over rampMs milliseconds
    // (negative or NaN: automatic; 0: jump).
    void setValue(float value, float rampMs);
    void assign(float value) override { setValue(value, -1.0f); }

    // Catches up on samples that went by unrendered, then renders count samples.
    // Inline: a held value rendered up to now only moves its render position.
    wave::BasicBlock<float>* advanceAndRender(int count)
    {
        const std::uint64_t position = env->samplePosition();
        if (lastRenderPosition == position && position > env->rampResetPosition() && rampPos >= rampLen
            && count >= 0 && count <= valueBlock.filled) {
            lastRenderPosition = position + std::uint64_t(count);
            valueBlock.setConstant(true);
            return &valueBlock;
        }
        return advanceAndRenderGeneral(count);
    }
    // Renders count samples of the ramp, then the target.
    wave::BasicBlock<float>* renderBlock(int count);

    // Sets the range; span scales changes for the automatic ramp time (span <= 0:
    // maximum - minimum). A target outside the new range jumps into it.
    void setRange(float minimum, float maximum, float span = 0.0f);

    float target() const { return targetValue; }
    float minimum() const { return minValue; }
    float maximum() const { return maxValue; }
    float span() const { return spanValue; }
    bool isRamping() const { return rampPos < rampLen; }
    int rampPosition() const { return rampPos; }
    int rampLength() const { return rampLen; }
    float rampStart() const { return rampStartValue; }
    float rampStep() const { return rampStepValue; }
    // The value the ramp has reached (the target when holding).
    float currentValue() const;
    wave::BasicBlock<float>* block() { return &valueBlock; }
    const wave::BasicBlock<float>* block() const { return &valueBlock; }

    // A reader that skips reading this parameter while it holds (see
    // FloatParameterBus::holdsAfter) names where its reads got to, so that a
    // later setValue counts the skipped blocks as rendered. One reader at a
    // time; false when another one is named.
    bool setHeldReader(const std::uint64_t* readEnd)
    {
        if (heldReaderEnd != nullptr && heldReaderEnd != readEnd)
            return false;
        heldReaderEnd = readEnd;
        return true;
    }
    // The bus reads another producer: the reader's skips no longer stand
    // for renders of this parameter.
    void dropHeldReader() { heldReaderEnd = nullptr; }
    // Drops the held reader if it is readEnd.
    void releaseHeldReader(const std::uint64_t* readEnd)
    {
        if (heldReaderEnd == readEnd)
            heldReaderEnd = nullptr;
    }
    wave::Environment* environment() const { return env; }

private:
    wave::BasicBlock<float>* advanceAndRenderGeneral(int count);

    // What the held read touches comes first, next to each other: most
    // settings are read every block and stay idle, so their reads should
    // cost as few cache lines as possible.
    wave::Environment* env;
    int rampPos = 0;
    int rampLen = 0;
    std::uint64_t lastRenderPosition = 0;
    ValueBlock valueBlock;
    float rampStartValue = 0.0f;
    float rampStepValue = 0.0f;
    float maxValue = 1.0f;
    float minValue = 0.0f;
    float spanValue = 1.0f;
    float targetValue = 0.0f;
    const std::uint64_t* heldReaderEnd = nullptr;

public:
    // Period of a cyclic value (0: not periodic); changes take the shorter way round.
    Property<float> wrapPeriod{nullptr, 0.0f};
    // Automatic ramp limits in milliseconds.
    Property<float> slowestRamp{nullptr, 150.0f};
    Property<float> fastestRamp{nullptr, 20.0f};
};

// A FloatParameter as a graph producer; its output is the value block.
class FloatParameterSource : public wave::Source, public ValueAssignable<float>
{
public:
    FloatParameterSource(wave::Environment* environment, float initialValue);

    void assign(float value) override { parameter.setValue(value, -1.0f); }
    void setValue(float value, float rampMs) { parameter.setValue(value, rampMs); }
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

    // The pull rule with produce inlined: what a bus reading its own
    // parameter uses, once per setting and frame.
    wave::BasicBlock<float>* pullOwn(int count)
    {
        if (!isCurrent()) {
            setOutput(parameter.advanceAndRender(count));
            stamp();
        }
        return output();
    }

    FloatParameter parameter;
};

// A multi-producer some of whose outputs hand on, unchanged, the value block
// of a FloatParameter of the same environment (null for other outputs). A
// bus connected to such an output lets its reader skip it while it holds,
// as it does for its own parameter. Each output then stays current only
// through its own reader (an output nobody reads falls behind, and an
// automatic ramp set on it jumps). The owner must outlive the buses
// connected to it: they release their held readers through it.
class ParameterOutputs
{
public:
    virtual FloatParameter* outputParameter(int index) = 0;

protected:
    ~ParameterOutputs() = default;
};

// A modulatable setting: blocks read the current producer, which is the bus's
// own ramped parameter unless another producer is connected in its place.
class FloatParameterBus : public ValueAssignable<float>
{
public:
    FloatParameterBus(wave::Environment* environment, float initialValue);
    ~FloatParameterBus() override;
    FloatParameterBus(const FloatParameterBus&) = delete;
    FloatParameterBus& operator=(const FloatParameterBus&) = delete;

    void assign(float value) override { source.parameter.setValue(value, -1.0f); }
    void setValue(float value, float rampMs) { source.parameter.setValue(value, rampMs); }

    // Null restores the own parameter.
    void connect(wave::Producer* producer);
    wave::Producer* producer() const { return current; }
    FloatParameter& parameter() { return source.parameter; }
    const FloatParameter& parameter() const { return source.parameter; }
    FloatParameterSource& ownSource() { return source; }

    void setSmoothedValueRange(float minimum, float maximum, float span = 0.0f);

    // Pulls the current producer for count samples (inline: every block
    // setting is read this way once per frame).
    wave::BasicBlock<float>* pull(int count)
    {
        return current == &source ? source.pullOwn(count) : current->pull(count);
    }
    // samples[i] *= value[i]; a constant unity value leaves them alone.
    void multiplyInto(float* samples, int count);

    // After a pull that gave `block`: whether the bus reads its own parameter
    // (or an output handing on a parameter's value block, see ParameterOutputs,
    // or a producer of this environment that holds its output, see
    // wave::Producer::holdsOutput) and every later block is that block's
    // constant value until the environment's settings version moves on.
    // readEnd (the reader's position after its last block, kept up to date
    // by the reader for every block in which it would have pulled) is then
    // named to the parameter. The value is block->data()[0].
    bool holdsAfter(const wave::BasicBlock<float>* block, int count, const std::uint64_t* readEnd)
    {
        if (current == &source)
            return count > 0 && block->isConstant() && !source.parameter.isRamping()
                && source.parameter.setHeldReader(readEnd);
        if (connected == nullptr)
            return current->mayHoldOutput() && count > 0 && block->isConstant()
                && current->environment() == source.parameter.environment() && current->holdsOutput(block);
        if (count <= 0 || !block->isConstant() || connected->isRamping() || !connected->setHeldReader(readEnd))
            return false;
        connectedReader = readEnd;
        return true;
    }

    // Whether the parameter a hold would rest on (the own one, or the one a
    // connected output hands on) is ramping: once it ends, the bus may hold.
    bool holdWaitsOnRamp() const
    {
        if (current == &source)
            return source.parameter.isRamping();
        return connected != nullptr && connected->isRamping();
    }

    // A reader that stops reading (its input went away) gives up the held
    // read end it named, so that later settings jump or ramp as unread.
    void releaseHeldReader(const std::uint64_t* readEnd)
    {
        source.parameter.releaseHeldReader(readEnd);
        if (connectedReader == readEnd) {
            connected->releaseHeldReader(readEnd);
            connectedReader = nullptr;
        }
    }

private:
    // Gives up the reader named to the connected parameter.
    void releaseConnected();

    // Before the source, so that a read of the own parameter starts on the
    // source's first line.
    wave::Producer* current;
    FloatParameterSource source;
    // The parameter whose value block the connected producer hands on, and
    // the read end this bus named to it.
    FloatParameter* connected = nullptr;
    const std::uint64_t* connectedReader = nullptr;
};

// Exposes a bus's current producer, whatever it is, as a producer.
class FloatParameterBusForwarder : public wave::Source
{
public:
    FloatParameterBusForwarder(wave::Environment* environment, FloatParameterBus* bus);

    void setBus(FloatParameterBus* bus) { target = bus; }
    FloatParameterBus* bus() const { return target; }
    void produce(wave::BasicBlock<float>* block, int count, int mode) override;

private:
    FloatParameterBus* target;
};

// The settings of a reader that go unread while they hold: a pull gives each
// bus's block, or, for settings that held (FloatParameterBus::holdsAfter)
// since the settings version last moved, their last block (constant at its
// value). A setting read through another producer is pulled still. readEnd
// is the reader's position after this block, named to the held parameters.
template <int N>
class HeldSettings
{
public:
    void pull(const wave::Environment& env, FloatParameterBus* const (&buses)[N], wave::Block* (&out)[N], int count,
        const std::uint64_t* readEnd)
    {
        const std::uint64_t version = env.settingsVersion();
        if (heldBlocks(env, out))
            return;
        if (heldVersion == version && !rampEnded(buses)) {
            for (int i = 0; i < N; ++i)
                out[i] = (heldMask >> i) & 1u ? held[i] : buses[i]->pull(count);
            return;
        }
        for (int i = 0; i < N; ++i)
            out[i] = buses[i]->pull(count);
        std::uint32_t mask = 0, ramps = 0;
        for (int i = 0; i < N; ++i) {
            if (buses[i]->holdsAfter(out[i], count, readEnd))
                mask |= 1u << i;
            else if (buses[i]->holdWaitsOnRamp())
                ramps |= 1u << i;
            held[i] = out[i];
            values[i] = out[i]->data()[0];
        }
        // Settings set while pulling (none in practice) leave them unheld.
        const bool stands = env.settingsVersion() == version;
        heldVersion = (mask != 0 || ramps != 0) && stands ? version : 0;
        heldMask = mask;
        rampMask = stands ? ramps : 0;
    }

    // While every setting holds at the environment's settings version: the
    // blocks of the last pull, without the buses. False (out untouched) else.
    bool heldBlocks(const wave::Environment& env, wave::Block* (&out)[N]) const
    {
        if (heldMask != (1u << N) - 1u || heldVersion != env.settingsVersion())
            return false;
        for (int i = 0; i < N; ++i)
            out[i] = held[i];
        return true;
    }

    // Whether every setting holds at the environment's settings version.
    bool allHeld(const wave::Environment& env) const
    {
        return heldMask == (1u << N) - 1u && heldVersion == env.settingsVersion();
    }
    // The settings (bit k: setting k) that hold at the environment's
    // settings version with no ramp left to end: until the version moves,
    // pull reads exactly the others. 0 when none holds.
    std::uint32_t heldMaskAt(const wave::Environment& env) const
    {
        return heldVersion == env.settingsVersion() && rampMask == 0 ? heldMask : 0u;
    }
    // Sample 0 of setting i's block in the last pull that worked the mask
    // out: while allHeld, the setting's value, read without touching its block.
    float value(int i) const { return values[i]; }

private:
    // A setting that was ramping when the mask was worked out holds once its
    // ramp ends, though the version may not move again: the mask is then
    // worked out afresh.
    bool rampEnded(FloatParameterBus* const (&buses)[N]) const
    {
        if (rampMask == 0)
            return false;
        for (int i = 0; i < N; ++i)
            if ((rampMask >> i) & 1u && !buses[i]->holdWaitsOnRamp())
                return true;
        return false;
    }

    std::uint64_t heldVersion = 0; // 0: none held
    std::uint32_t heldMask = 0;    // bit k: setting k
    std::uint32_t rampMask = 0;    // bit k: setting k waits on its ramp
    wave::Block* held[N] = {};
    float values[N] = {};
};
