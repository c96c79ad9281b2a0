#pragma once
// Minimal stand-ins for the compressor blocks that the channel graph wires but
// that are built elsewhere: the gain computer, its hold stage and the
// character saturator. Each
// keeps the ports and the members the graph touches, passes audio through
// unchanged and computes no gain change, so the graph, its delays and its
// latency can be built and tested before the real blocks land. The channel
// reaches them only through the aliases in quellix_channel.h; swapping an
// alias to the real class retires its stand-in.
#include <array>
#include <cstdint>

#include "core/property.h"
#include "dsp/float_parameter.h"
#include "dsp/wave.h"

namespace standin {

// Gain computer: reads the detector input, routes it through the link tap and
// reports no reduction (0 dB).
class QuellixCompressor : public wave::Filter
{
public:
    explicit QuellixCompressor(wave::Environment* environment);

    void setDetectorTap(wave::MultiFilter::Channel* tap);
    wave::MultiFilter::Channel* detectorTap() const { return tap; }
    void linkWith(QuellixCompressor* other);
    QuellixCompressor* linkedWith() const { return partner; }

    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    FloatParameterBus mix;
    Property<bool> characterProcessing{nullptr, false};

private:
    wave::InputForwarder tapFeed;
    wave::MultiFilter::Channel* tap = nullptr;
    QuellixCompressor* partner = nullptr;
};

// Gain-reduction hold: passes the reduction on.
class HoldProcessor : public wave::Filter
{
public:
    explicit HoldProcessor(wave::Environment* environment);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;

    FloatParameterBus holdTime; // ms
};

// Character stage: passes the signal on.
class CharacterSaturator : public wave::Filter
{
public:
    CharacterSaturator(wave::Environment* environment, int mode);
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;
    void link(CharacterSaturator* other);
    CharacterSaturator* linkedWith() const { return partner; }
    int mode() const { return pairMode; }

    LimitedProperty<float> drive{nullptr, 0.0f, -24.0f, 24.0f};
    LimitedProperty<float> amount{nullptr, 1.0f, 0.0f, 1.0f};
    LimitedProperty<std::int32_t> character{nullptr, 0, 0, 3};
    Property<bool> randomDrift{nullptr, true};

private:
    CharacterSaturator* partner = nullptr;
    int pairMode;
};

} // namespace standin
