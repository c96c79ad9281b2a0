#pragma once
// The level source through which the editor reads one channel's loudness:
// the channel's own momentary loudness, and as the held value the loudness of
// all channels together (the processor's overall meter, integrated).
#include "dsp/meters/level_source.h"
#include "dsp/meters/loudness_meter.h"

#include <cstdint>

class LoudnessLevelSource : public ILevelSource
{
public:
    // What the product's processor offers the source; any answer may be null.
    class Meters
    {
    public:
        virtual ~Meters() = default;
        // Meter k (0 input, 1 output) of all channels, with loudness-range statistics.
        virtual LoudnessMeter* overallLoudnessMeter(int k) = 0;
        // The channel's own loudness meter k.
        virtual LoudnessMeter* channelLoudnessMeter(int channel, int k) = 0;
        // The channel's output level meter.
        virtual ILevelSource* channelOutputMeter(int channel) = 0;
    };

    LoudnessLevelSource(Meters* processor, std::int32_t k, std::int32_t channel);

    // As the channel's output level meter.
    Detection detection() override;
    float level(Info info) override;
    void resetPeak() override {}
    void resetClip() override {}

    std::int32_t channelIndex() const { return channel; }
    std::int32_t kind() const { return k; }

private:
    std::int32_t channel;
    std::int32_t k;
    Meters* processor;
};
