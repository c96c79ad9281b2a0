#include "dsp/shapers/vari_mu_compressor.h"

#include <algorithm>
#include <cmath>

namespace {

inline float decibelsToGain(float db)
{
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
    if (property == &shaperDrive || property == &transferFunction || property == &shaperKnee ||
        property == &inputGain || property == &signalGain || property == &triodeBlend)
        propertiesChanged();
}

void VariMuCompressor::reset()
{
    envelopeValue = 0.0;
    feedback = 0.0;
}

namespace {

constexpr float dbToNeper = 0.1151292546497023f;

inline float gainToDbFloored(float g)
{
    g = std::fabs(g);
    if (!(g > 1e-10f))
        return -180.0f;
    return std::max(20.0f * std::log10(g), -180.0f);
}

// A linear stage blended (m) with the triode's curve.
inline float triode(float u, float m)
{
    const float d = std::clamp(-0.6933333f * u, -12.5f, 7.902206f);
    return (1.0f - m) * u - (0.05769231f - d * 2.844789e-07f * (d + 25.0f) * d * (d + 25.0f)) * (d + 25.0f) * (m * d);
}

// 1 - 10^(-1 / (seconds * rate)): 90 % of a step in the given time; 0 s follows at once.
inline float smoothingCoefficient(float seconds, float rate)
{
    const float t = seconds * rate;
    if (!(t > 0.0f))
        return 1.0f;
    return 1.0f - std::exp(-2.3025851f / t);
}

} // namespace

void VariMuCompressor::process(wave::Block* input, wave::Block* block, int count, int)
{
    const wave::Block* kneeBlock = kneeWidth.pull(count);
    const wave::Block* thresholdBlock = threshold.pull(count);
    const wave::Block* ratioBlock = ratio.pull(count);
    const wave::Block* attackBlock = attackTime.pull(count);
    const wave::Block* releaseBlock = releaseTime.pull(count);
    const float rate = env->sampleRate();
    const bool automatic = autoRelease.get();
    const float autoTime = autoReleaseTime.get();
    const float limit = maxGainReduction.get();
    const float blend = triodeBlend.get();
    const float amount = shaperKnee.get();
    const WaveShaper* curve = stageShaper.get();

    // Detector and smoothing settings of one sample; the release is the
    // fixed one (auto release recomputes it from the envelope).
    struct Settings
    {
        float knee, threshold, thresholdGain, controlGain, attack, release;
    };
    auto settingsAt = [&](int i) {
        Settings s;
        s.knee = kneeBlock->isConstant() ? kneeBlock->data()[0] : kneeBlock->data()[i];
        s.threshold = thresholdBlock->isConstant() ? thresholdBlock->data()[0] : thresholdBlock->data()[i];
        s.thresholdGain = std::exp(s.threshold * dbToNeper);
        const float r = ratioBlock->isConstant() ? ratioBlock->data()[0] : ratioBlock->data()[i];
        float a = (1.0f - 0.5f * std::sqrt(std::max(s.knee, 0.0f) * 0.016666668f)) * r;
        a = a - a / std::max(a, 1.0f);
        s.controlGain = std::max(a, 0.0f);
        s.attack = smoothingCoefficient(attackBlock->isConstant() ? attackBlock->data()[0] : attackBlock->data()[i], rate);
        s.release =
            smoothingCoefficient(releaseBlock->isConstant() ? releaseBlock->data()[0] : releaseBlock->data()[i], rate);
        return s;
    };
    const bool constantSettings = kneeBlock->isConstant() && thresholdBlock->isConstant() &&
                                  ratioBlock->isConstant() && attackBlock->isConstant() && releaseBlock->isConstant();
    Settings s = settingsAt(0);

    const float* x = input->data();
    const int inputStride = input->isConstant() ? 0 : 1;
    float* y = block->data();
    double e = envelopeValue;
    double j = feedback;
    for (int i = 0; i < count; ++i) {
        if (!constantSettings && i > 0)
            s = settingsAt(i);
        // Detector on the fed-back output.
        const float level = std::fabs(float(j));
        float f;
        if (s.knee > 1.1920929e-7f) {
            float v = gainToDbFloored(level) - s.threshold;
            const float half = 0.5f * s.knee;
            if (v >= -half && v <= half) {
                const float k = (half + v) / s.knee;
                v = k * k * half;
            }
            f = (1.0f - std::exp(-std::max(v, 0.0f) * dbToNeper)) * level;
        } else {
            f = std::max(level - s.thresholdGain, 0.0f);
        }
        float release = s.release;
        if (automatic)
            release = smoothingCoefficient(autoTime / (std::sqrt(std::max(float(double(s.controlGain) * e), 0.0f)) + 1.0f),
                                           rate);
        e += (double(f) - e) * double(double(f) > e ? s.attack : release);

        float in = x[i * inputStride];
        if (!std::isfinite(in))
            in = 0.0f; // a broken sample must not poison the loop state
        const float bias = float(double(s.controlGain) * e);
        const float sig = std::max(std::fabs(in * inputFactor), 1e-4f) * (in < 0.0f ? -1.0f : 1.0f) * signalFactor;
        const float knee = std::max(amount / float(e + 1.0), 0.0f);
        const float a = curve->shape(triode(bias + sig, blend) * inverseSignalFactor * shaperInGain, knee) * shaperOutGain;
        const float b = curve->shape(triode(bias - sig, blend) * inverseSignalFactor * shaperInGain, knee) * shaperOutGain;
        const float w = (a - b) * 0.5f;
        y[i] = std::min(-gainToDbFloored(w / sig), limit);
        j = double(w) * double(inverseInputFactor);
        if (!std::isfinite(j) || !std::isfinite(e)) {
            j = 0.0;
            e = 0.0;
        }
    }
    envelopeValue = e;
    feedback = j;
    block->setConstant(false);
}
