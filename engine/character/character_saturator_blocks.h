#pragma once
// Small helpers the character stage and its saturation types share for
// setting up and pairing their inner blocks (bands pair with
// styles::pairFilters, 1: shared coefficients, 2: one pass).
#include "dsp/filters/eq_filter.h"
#include "core/maths/numeric.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/routing/mixer.h"
#include "dsp/modulation/random_modulation.h"
#include "dsp/shapers/saturator.h"
#include "engine/styles/style_helpers.h" // pairFilters, unpairCapacitor

#include <cfloat>
#include <cmath>

namespace character {

// Range and value of a bus, the value jumping (construction only).
inline void setBus(FloatParameterBus& bus, float minimum, float maximum, float value)
{
    bus.setSmoothedValueRange(minimum, maximum);
    bus.setValue(value, 0.0f);
}

// A bus without limits; changes ramp as for a span of 1.
inline void setUnbounded(FloatParameterBus& bus, float value)
{
    bus.setSmoothedValueRange(-FLT_MAX, FLT_MAX, 1.0f);
    bus.setValue(value, 0.0f);
}

inline void setUnbounded(FloatParameter& parameter, float value)
{
    parameter.setRange(-FLT_MAX, FLT_MAX, 1.0f);
    parameter.setValue(value, 0.0f);
}

// dB to a gain factor.
inline float dbGain(float db)
{
    return float(std::exp(double(db) * decibelsToNepers));
}

// An adding mixer of two inputs, each gain with its range and jumping value.
inline void setTwoInputs(Mixer& mixer, float lo0, float hi0, float gain0, float lo1, float hi1, float gain1)
{
    mixer.operation = Mixer::Add;
    setBus(mixer.input(0)->gain, lo0, hi0, gain0);
    setBus(mixer.input(1)->gain, lo1, hi1, gain1);
}

// Shape, slope and coefficient calculation of a band.
inline void setBand(EQFilter& eq, AnalogFilterPrototype::Shape shape, float slope,
                    EQFilter::CoefficientCalculation calc)
{
    eq.shape = shape;
    eq.slope = slope;
    eq.coefficientCalculation = calc;
}

// A curve with its drive range and resting drive; the knee ranges from 0.
inline void setCurve(Saturator& stage, WaveShaper::TransferFunction function, float lo, float hi, float drive,
                     float kneeHi = 1.0f, float knee = 0.0f)
{
    stage.transferFunction = function;
    setBus(stage.driveDb, lo, hi, drive);
    setBus(stage.knee, 0.0f, kneeHi, knee);
}

// A drift generator at 0.75 segments per second.
inline void setDrift(RandomModulationProducer& drift, RandomModulator::InterpolationMode interpolation,
                     Polarity polarity, float depth)
{
    drift.interpolationMode = interpolation;
    drift.polarity = polarity;
    drift.depth = depth;
    drift.rate = 0.75f;
}

// Dissolves a band's pairing on both sides.
inline void unlinkEq(EQFilter& a)
{
    BiquadFilter* other = a.partner();
    a.resyncEnabled();
    if (other != nullptr && other->partner() == &a)
        other->setPartner(nullptr);
    a.setPartner(nullptr);
}

// The symmetric pairing of a type with the other channel's: T keeps its
// partner in `partnerType`, links both ways with linkBlocks(T&) and undoes its
// side with unlinkBlocks(); T befriends this struct.
struct Pairing
{
    // Pairs self with other, dissolving both earlier pairings; null (or self)
    // only dissolves.
    template <typename T>
    static void setPartner(T& self, T* other)
    {
        if (other == &self)
            other = nullptr;
        if (other == self.partnerType)
            return;
        if (self.partnerType != nullptr) {
            T* old = self.partnerType;
            self.partnerType = nullptr;
            if (old->partnerType == &self)
                old->partnerType = nullptr;
            self.unlinkBlocks();
        }
        if (other == nullptr)
            return;
        if (other->partnerType != nullptr)
            setPartner<T>(*other, nullptr);
        self.partnerType = other;
        other->partnerType = &self;
        self.linkBlocks(*other);
        other->linkBlocks(self);
    }
};

} // namespace character
