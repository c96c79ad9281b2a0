/*
 * Keeps the graph's pulls and links working without changing any audio. The compressor draws its
 * detector signal through the tap and then reports a constant 0, while the hold and saturator
 * blocks hand on the very block they receive. Linking only records partner pointers, which no
 * process method here reads.
 */
#include "engine/channel_stand_ins.h"

namespace standin {

QuellixCompressor::QuellixCompressor(wave::Environment* environment)
    : wave::Filter(environment), mix(environment, 1.0f), tapFeed(environment, &inputProducer)
{
    mix.setSmoothedValueRange(0.0f, 2.0f);
}

void QuellixCompressor::setDetectorTap(wave::MultiFilter::Channel* port)
{
    // The tap is fed from this block's own input through tapFeed, so pulling the tap in process is
    // what draws the detector signal.
    tap = port;
    if (tap != nullptr)
        tap->setInput(&tapFeed);
}

void QuellixCompressor::linkWith(QuellixCompressor* other)
{
    // The old partner lets go only if it still points back here; it may have been linked to
    // another block since.
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
    partner = other;
    if (other != nullptr)
        other->partner = this;
}

void QuellixCompressor::process(wave::Block*, wave::Block* block, int count, int)
{
    // The detector still runs through the link tap, so linkers are pulled as
    // the real gain computer pulls them.
    if (tap != nullptr)
        tap->pull(count);
    block->fillConstant(0.0f, count);
}

HoldProcessor::HoldProcessor(wave::Environment* environment) : wave::Filter(environment), holdTime(environment, 0.0f)
{
    holdTime.setSmoothedValueRange(0.0f, 1000.0f);
}

void HoldProcessor::process(wave::Block* input, wave::Block*, int, int)
{
    setOutput(input);
}

CharacterSaturator::CharacterSaturator(wave::Environment* environment, int mode)
    : wave::Filter(environment), pairMode(mode)
{
}

void CharacterSaturator::process(wave::Block* input, wave::Block*, int, int)
{
    setOutput(input);
}

void CharacterSaturator::link(CharacterSaturator* other)
{
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
    partner = other;
    if (other != nullptr)
        other->partner = this;
}

} // namespace standin
