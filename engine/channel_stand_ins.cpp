#include "engine/channel_stand_ins.h"

namespace standin {

QuellixCompressor::QuellixCompressor(wave::Environment* environment)
    : wave::Filter(environment), mix(environment, 1.0f), tapFeed(environment, &inputProducer)
{
    mix.setSmoothedValueRange(0.0f, 2.0f);
}

void QuellixCompressor::setDetectorTap(wave::MultiFilter::Channel* port)
{
    tap = port;
    if (tap != nullptr)
        tap->setInput(&tapFeed);
}

void QuellixCompressor::linkWith(QuellixCompressor* other)
{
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

TTMCompressor::TTMCompressor(wave::Environment* environment, int mode)
    : wave::MultiProducer(environment, 3), gainScale(environment, 1.0f), pairMode(mode)
{
    gainScale.setSmoothedValueRange(0.0f, 2.0f);
}

void TTMCompressor::setInput(int index, wave::Producer* producer)
{
    inputs[std::size_t(index & 1)] = producer;
}

void TTMCompressor::setBandLinkPort(int band, wave::MultiFilter::Channel* port)
{
    linkPorts[std::size_t(band)] = port;
}

void TTMCompressor::setBandGainPort(int band, wave::Producer* port)
{
    gainPorts[std::size_t(band)] = port;
}

void TTMCompressor::setBandMidSideInputs(int band, wave::Producer* mid, wave::Producer* side)
{
    midInputs[std::size_t(band)] = mid;
    sideInputs[std::size_t(band)] = side;
}

void TTMCompressor::unlinkBands()
{
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
    partner = nullptr;
}

void TTMCompressor::linkBands(TTMCompressor* other)
{
    unlinkBands();
    partner = other;
    if (other != nullptr)
        other->partner = this;
}

void TTMCompressor::produceAll(wave::Block** current, int count, int)
{
    wave::Block* main = inputs[0] != nullptr ? inputs[0]->pull(count) : env->zeroBlock();
    if (inputs[1] != nullptr)
        inputs[1]->pull(count);
    current[0] = main;
    current[1]->fillConstant(1.0f, count);
    current[2] = main;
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

SafetyLimiter::SafetyLimiter(wave::Environment* environment) : wave::Filter(environment) {}

void SafetyLimiter::process(wave::Block*, wave::Block* block, int count, int)
{
    block->fillConstant(1.0f, count);
}

SideChainLeveler::SideChainLeveler(wave::Environment* environment, int channels)
    : wave::MultiFilter(environment, channels), level(environment, 1.0f)
{
    level.setSmoothedValueRange(0.0316228f, 31.6228f);
}

void SideChainLeveler::process(wave::Block* const* inputBlocks, wave::Block** current, int count, int)
{
    const wave::Block* gain = level.pull(count);
    const int n = (count + 3) & ~3;
    for (int c = 0; c < outputCount(); ++c) {
        const wave::Block* in = inputBlocks[c];
        wave::Block* out = current[c];
        if (in->isConstant() && gain->isConstant()) {
            out->fillConstant(in->data()[0] * gain->data()[0], count);
            continue;
        }
        for (int i = 0; i < n; ++i)
            out->data()[i] = (in->isConstant() ? in->data()[0] : in->data()[i])
                * (gain->isConstant() ? gain->data()[0] : gain->data()[i]);
        out->setConstant(false);
    }
}

MidSideStereoProcessorChannel::MidSideStereoProcessorChannel(MidSideStereoProcessor* processor, int slot, int output)
    : wave::Filter(processor->environment(), wave::noOwnBlock),
      owner(processor),
      outputIndex(output),
      forwarder(processor->environment(), &inputProducer)
{
    if (slot >= 0)
        owner->setInput(slot, &forwarder);
}

void MidSideStereoProcessorChannel::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(owner->output(outputIndex)->pull(count));
    stamp();
}

LoudnessLevelSource::LoudnessLevelSource(LoudnessMeter* channelMeter, LoudnessMeter* overallMeter)
    : own(channelMeter), overall(overallMeter)
{
}

float LoudnessLevelSource::level(Info info)
{
    if (info == heldPeak)
        return overall != nullptr ? overall->source(0)->level(currentLevel) : silence;
    return own != nullptr ? own->source(0)->level(info) : silence;
}

} // namespace standin
