#pragma once
// Small helpers the character stage and its saturation types share for
// setting up and pairing their inner blocks.
#include "dsp/eq_filter.h"
#include "dsp/float_parameter.h"

#include <cfloat>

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

// Pairs two bands of a stereo pair (1: shared coefficients, 2: one pass).
inline void linkEq(EQFilter& a, EQFilter& b, int mode)
{
    a.setPartner(&b);
    b.setPartner(&a);
    a.link(mode);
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

} // namespace character
