/*
 * Multiplies every channel by the smoothed level and, with autoThreshold on, also by the inverse
 * envelope of the loudest channel. The level is pulled before the two paths part, so its smoothing
 * advances in either mode. The automatic path keeps its intermediate signals in the output blocks,
 * which makes the order of its loops matter.
 */
#include "engine/blocks/side_chain_leveler.h"

#include <algorithm>
#include <cmath>

namespace {

// A ramp that passes through 1 does not count; the block has to be constant.
inline bool isUnity(const wave::Block* b)
{
    return b->isConstant() && std::fabs(b->data()[0] - 1.0f) <= wave::floatTolerance;
}

} // namespace

SideChainLeveler::SideChainLeveler(wave::Environment* environment, int channelCount)
    : wave::MultiFilter(environment, channelCount)
    , level(environment, 1.0f)
    , normaliser(environment)
{
    level.setSmoothedValueRange(minimumLevel, maximumLevel);
    normaliser.outputType = NormalizerStub::inverseEnvelope;
    normaliser.outputDb = false;
    if (outputCount() > 0)
        output(0)->registerForReset();
}

void SideChainLeveler::reset()
{
    normaliser.main.state = 0.0;
    normaliser.secondary.state = 0.0;
    normaliser.transitionSamples = 0;
}

void SideChainLeveler::propertyChanged(AbstractProperty* property)
{
    // Clears the envelope on a switch in either direction, so turning the normaliser on never
    // resumes from what it last heard.
    if (property == &autoThreshold)
        reset();
}

void SideChainLeveler::process(wave::Block* const* inputs, wave::Block** outputs, int count, int)
{
    const int channels = outputCount();
    const wave::Block* levelBlock = level.pull(count);
    const float* g = levelBlock->data();
    // A stride of 0 rereads sample 0 throughout the run, so one loop serves constant and moving
    // blocks alike.
    const int gStride = levelBlock->isConstant() ? 0 : 1;

    if (!autoThreshold.get()) {
        for (int c = 0; c < channels; ++c) {
            wave::Block* in = inputs[c];
            if (isUnity(levelBlock)) {
                outputs[c] = in; // hand on, no copy
                continue;
            }
            const float* x = in->data();
            // Two constants give a constant: 0.5 at a level of 2 fills the block with 1.0, and
            // later stages can keep using their own shortcuts.
            if (in->isConstant() && levelBlock->isConstant()) {
                outputs[c]->fillConstant(x[0] * g[0], count);
                continue;
            }
            const int xStride = in->isConstant() ? 0 : 1;
            float* y = outputs[c]->data();
            for (int i = 0; i < count; ++i)
                y[i] = x[i * xStride] * g[i * gStride];
            outputs[c]->setConstant(false);
        }
        return;
    }
    if (channels <= 0)
        return;

    // Loudest channel per sample, into the first output.
    float* p = outputs[0]->data();
    for (int i = 0; i < count; ++i)
        p[i] = 0.0f;
    // Magnitudes are compared, so samples of 0.2 and -0.5 leave 0.5 here.
    for (int c = 0; c < channels; ++c) {
        const float* x = inputs[c]->data();
        const int xStride = inputs[c]->isConstant() ? 0 : 1;
        for (int i = 0; i < count; ++i)
            p[i] = std::max(p[i], std::fabs(x[i * xStride]));
    }
    // Its inverse envelope into the last output; each gain sample is read
    // before the last channel's output overwrites it.
    float* gain = outputs[channels - 1]->data();
    // With a single channel p and gain are the same memory, and the normaliser then works in
    // place.
    normaliser.process(p, gain, count, false);
    // The channels must run in ascending order. The gain lies in the last output, so writing that
    // one earlier would multiply the remaining channels by finished audio. Overwriting p in the
    // first pass does no harm, as it has been used up.
    for (int c = 0; c < channels; ++c) {
        const float* x = inputs[c]->data();
        const int xStride = inputs[c]->isConstant() ? 0 : 1;
        float* y = outputs[c]->data();
        for (int i = 0; i < count; ++i)
            y[i] = x[i * xStride] * gain[i] * g[i * gStride];
        outputs[c]->setConstant(false);
    }
}
