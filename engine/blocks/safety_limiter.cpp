/*
 * Turns a level signal into a linear gain by pulling it through a chain of forwarder, detector,
 * peak hold and capacitor. The chain's result is a reduction, which process subtracts from 1. The
 * audio path reads the inner blocks' settings, not this class's properties, so a property takes
 * effect only once propertyChanged has copied it inwards.
 */
#include "engine/blocks/safety_limiter.h"

namespace {

constexpr float longestHoldMs = 50.0f;
// Pure limiting: the whole overshoot is taken off.
constexpr float limitingRatio = 100.0f;

} // namespace

SafetyLimiter::SafetyLimiter(wave::Environment* environment)
    : wave::Filter(environment)
    , forwarder(new wave::InputForwarder(environment, &inputProducer))
    , detectorBlock(new Detector(environment))
    , peakHoldBlock(new PeakHold(environment, longestHoldMs))
    , capacitorBlock(new Capacitor(environment, nullptr))
{
    detectorBlock->domain = GainChangeDomain::linear;
    detectorBlock->ratio.setValue(limitingRatio, -1.0f);
    detectorBlock->setInput(forwarder);
    peakHoldBlock->setInput(detectorBlock);
    capacitorBlock->setInput(peakHoldBlock);
    // Null stands for all four properties, so the chain starts from this class's defaults.
    propertyChanged(nullptr);
}

SafetyLimiter::~SafetyLimiter()
{
    // Deleted from the end of the chain backwards, so no block outlives the input it reads.
    delete capacitorBlock;
    delete peakHoldBlock;
    delete detectorBlock;
    delete forwarder;
}

void SafetyLimiter::propertyChanged(AbstractProperty* property)
{
    // The capacitor takes seconds: a release of 250 ms is passed as 0.25. The hold time below
    // stays in milliseconds.
    if (property == nullptr || property == &attackTime)
        capacitorBlock->attackTime.setValue(attackTime.get() * 0.001f, -1.0f);
    if (property == nullptr || property == &releaseTime)
        capacitorBlock->releaseTime.setValue(releaseTime.get() * 0.001f, -1.0f);
    if (property == nullptr || property == &holdTime)
        peakHoldBlock->holdTime.setValue(holdTime.get(), -1.0f);
    if (property == nullptr || property == &threshold)
        detectorBlock->threshold.setValue(threshold.get(), -1.0f);
}

void SafetyLimiter::process(wave::Block*, wave::Block* output, int count, int)
{
    const wave::Block* s = capacitorBlock->pull(count);
    const float* x = s->data();
    // One subtraction covers a constant block: a reduction of 0.25 gives a constant gain of 0.75.
    if (s->isConstant()) {
        output->fillConstant(1.0f - x[0], count);
        return;
    }
    float* y = output->data();
    for (int i = 0; i < count; ++i)
        y[i] = 1.0f - x[i];
    output->setConstant(false);
}
