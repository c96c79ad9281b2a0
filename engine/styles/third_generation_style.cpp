/*
 * Runs the shared shell around a derived style's detection graph. connect stores the input and the
 * stereo-link tap, then has the derived class wire its blocks; after that, each process call pulls
 * the graph's last block through outputForwarder. The threshold mixer adds a random wander to the
 * set threshold. link keeps the partner pointers of two styles symmetric and calls the derived
 * hooks to pair or unpair their inner blocks.
 */
#include "engine/styles/third_generation_style.h"

#include <typeinfo>

ThirdGenerationStyle::ThirdGenerationStyle(wave::Environment* environment, const Defaults& defaults)
    : wave::Filter(environment)
    , attack(this, defaults.attack, 0.0f, 1.0f)
    , autoRelease(this, false)
    , knee(this, defaults.knee, 0.0f, 72.0f)
    , characterProcessing(this, defaults.characterProcessing)
    , range(this, defaults.range, 0.0f, defaults.rangeMaximum)
    , ratio(this, defaults.ratio, 1.0f, 100.0f)
    , release(this, defaults.release, 0.0f, 1.0f)
    , threshold(this, defaults.threshold, -60.0f, 0.0f)
    , thresholdSource(environment, defaults.threshold)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , thresholdModulator(environment)
    , thresholdMixer(environment, 2)
{
    thresholdSource.parameter.setRange(-60.0f, 1.0f);
    thresholdSource.setValue(threshold.get(), -1.0f);

    // The owner is not complete yet: the modulator's own properties notify the
    // modulator, never this style.
    thresholdModulator.interpolationMode = RandomModulator::InterpolationMode::Linear;
    thresholdModulator.rate = defaults.modulatorRate;
    thresholdModulator.depth = defaults.modulatorDepth;
    thresholdModulator.polarity = defaults.modulatorPolarity;

    thresholdMixer.operation = Mixer::Add;
    Mixer::Input* base = thresholdMixer.input(0);
    base->gain.setSmoothedValueRange(1.0f, 2.0f);
    base->gain.setValue(1.0f, -1.0f);
    base->setSource(&thresholdSource);
    Mixer::Input* wander = thresholdMixer.input(1);
    wander->gain.setSmoothedValueRange(0.0f, 2.0f);
    wander->gain.setValue(1.0f, -1.0f);
    wander->setSource(&thresholdModulator);
}

ThirdGenerationStyle::~ThirdGenerationStyle()
{
    // The partner must not keep pointing at a style that is gone.
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
}

void ThirdGenerationStyle::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(outputForwarder.pull(count));
}

void ThirdGenerationStyle::connect(wave::Producer* input, wave::FilterBase* tap)
{
    setInput(input);
    detectorTap = tap;
    // Comes last because wire may call throughTap, which reads detectorTap.
    wire();
}

void ThirdGenerationStyle::link(ThirdGenerationStyle* other)
{
    if (partner != nullptr) {
        ThirdGenerationStyle* old = partner;
        // The blocks unpair while both styles still point at each other; the pointers are cleared
        // only afterwards.
        unpairBlocks(*old);
        if (old->partner == this)
            old->partner = nullptr;
        partner = nullptr;
    }
    // The exact class must match, since pairBlocks expects blocks of the same roles on both sides.
    if (other == nullptr || other == this || typeid(*other) != typeid(*this))
        return;
    // Frees other from a third style first. The nested call gets null, so it returns after
    // dissolving and cannot recurse further.
    if (other->partner != nullptr)
        other->link(nullptr);
    partner = other;
    pairBlocks(*other);
    other->partner = this;
}

void ThirdGenerationStyle::pairBlocks(ThirdGenerationStyle&)
{
}

void ThirdGenerationStyle::unpairBlocks(ThirdGenerationStyle&)
{
}

void ThirdGenerationStyle::applyThresholdSettings()
{
    thresholdSource.setValue(threshold.get(), -1.0f);
    // At gain 0 the wander drops out of the sum: threshold -18 dB with a wander of 2 dB gives -16
    // dB at gain 1, but -18 dB at gain 0.
    thresholdMixer.input(1)->gain.setValue(characterProcessing.get() ? 1.0f : 0.0f, -1.0f);
}

wave::Producer* ThirdGenerationStyle::throughTap(wave::Producer* from)
{
    if (detectorTap == nullptr)
        return from;
    detectorTap->setInput(from);
    return detectorTap;
}
