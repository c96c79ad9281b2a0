/*
 * Turns the decibel properties into linear factors with their reciprocals and keeps a shaper for
 * the chosen curve. The constructor sets the ranges first and then calls propertiesChanged, so the
 * factors exist before propertyChanged starts to refresh them. Each process call outputs the
 * environment's zero block, whatever the factors hold.
 */
#include "dsp/vari_mu_compressor.h"

#include <cmath>

namespace {

inline float decibelsToGain(float db)
{
    // The factor is ln(10) / 20: -6 dB gives about 0.501, 0 dB gives 1.
    return float(std::exp(double(db) * 0.11512925464970229));
}

} // namespace

VariMuCompressor::VariMuCompressor(wave::Environment* environment)
    : wave::Filter(environment, 0)
    , shaperDrive(this, 0.0f)
    , attackTime(environment, 0.005f)
    , autoRelease(nullptr, false)
    , autoReleaseTime(nullptr, 1.0f)
    , transferFunction(this, WaveShaper::TanHyperbolic, 0, 1)
    , shaperKnee(this, 0.0f, 0.0f, 1.0f)
    , inputGain(this, -6.0f)
    , kneeWidth(environment, 0.0f)
    , maxGainReduction(nullptr, 0.0f, 0.0f, 1.0f)
    , ratio(environment, 80.0f)
    , releaseTime(environment, 0.3f)
    , signalGain(this, 0.0f)
    , triodeBlend(this, 1.0f)
    , threshold(environment, -18.0f)
{
    // The real limits, in this order; nothing lies outside them initially.
    transferFunction.setRange(0, WaveShaper::transferFunctionCount - 1);
    shaperKnee.setRange(0.0f, 1.0f);
    threshold.setSmoothedValueRange(-60.0f, 0.0f, 60.0f);
    ratio.setSmoothedValueRange(1.0f, 100.0f, 99.0f);
    maxGainReduction.setRange(0.0f, 60.0f);
    kneeWidth.setSmoothedValueRange(0.0f, 72.0f, 72.0f);
    attackTime.setSmoothedValueRange(0.0f, 10.0f, 10.0f);
    releaseTime.setSmoothedValueRange(0.0f, 10.0f, 10.0f);
    propertiesChanged();
    registerForReset();
}

void VariMuCompressor::propertiesChanged()
{
    const int type = transferFunction;
    const float drive = decibelsToGain(shaperDrive);
    // The inverse slope cancels the curve's slope at 0 and 1 / drive undoes the drive, so the
    // small-signal gain of the three together is 1.
    shaperInGain = drive * waveShaperInverseSlope(type);
    shaperOutGain = 1.0f / drive;
    inputFactor = decibelsToGain(inputGain);
    inverseInputFactor = 1.0f / inputFactor;
    signalFactor = decibelsToGain(signalGain);
    inverseSignalFactor = 1.0f / signalFactor;
    stageShaper.make(type, 1.0f, 1.0f, shaperKnee > 0.0f);
}

void VariMuCompressor::propertyChanged(AbstractProperty* property)
{
    // Threshold, ratio, knee width and the times enter none of the cached factors.
    if (property == &shaperDrive || property == &transferFunction || property == &shaperKnee ||
        property == &inputGain || property == &signalGain || property == &triodeBlend)
        propertiesChanged();
}

void VariMuCompressor::reset()
{
    envelopeValue = 0.0;
    feedback = 0.0;
}

void VariMuCompressor::process(wave::Block*, wave::Block*, int, int)
{
    // The gain computer comes with the compressor engine's vari-mu style.
    // Until then: no gain reduction.
    setOutput(env->zeroBlock());
}
