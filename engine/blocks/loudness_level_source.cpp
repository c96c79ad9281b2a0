/*
 * Answers each level query by asking the processor for the meter again; no meter pointer is kept,
 * so a meter may appear or go between calls.
 */
#include "engine/blocks/loudness_level_source.h"

LoudnessLevelSource::LoudnessLevelSource(Meters* meters, std::int32_t kindIndex, std::int32_t channelIndex)
    : channel(channelIndex)
    , k(kindIndex)
    , processor(meters)
{
}

ILevelSource::Detection LoudnessLevelSource::detection()
{
    ILevelSource* meter = processor != nullptr ? processor->channelOutputMeter(channel) : nullptr;
    return meter != nullptr ? meter->detection() : maximumType;
}

float LoudnessLevelSource::level(Info info)
{
    if (processor == nullptr)
        return silence;
    // For the held value the overall meter is asked for its current integrated level, not its own
    // peak. Every other info goes unchanged to the channel's momentary source.
    if (info == heldPeak) {
        LoudnessMeter* overall = processor->overallLoudnessMeter(k);
        return overall != nullptr ? overall->source(LoudnessMeter::integratedSource)->level(currentLevel) : silence;
    }
    LoudnessMeter* own = processor->channelLoudnessMeter(channel, k);
    return own != nullptr ? own->source(LoudnessMeter::momentarySource)->level(info) : silence;
}
