#pragma once
// Small helpers shared by the third-generation styles: their piecewise-linear
// setting tables, the release law of the Release position, and the set-up
// and pairing of mixer inputs and envelopes.
#include "dsp/routing/mixer.h"
#include "dsp/filters/biquad_filter.h"
#include "engine/blocks/capacitor.h"
#include "engine/blocks/detector.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace styles {

struct TablePoint
{
    float input;
    float value;
};

// Linear interpolation on the segment that ends at the first point whose input
// is not below x; the first value at or below the first point, the last value
// past the last point (and for NaN).
template <int N>
float piecewiseLinear(const TablePoint (&points)[N], float x)
{
    if (x <= points[0].input)
        return points[0].value;
    for (int i = 1; i < N; ++i) {
        if (points[i].input >= x) {
            const TablePoint& a = points[i - 1];
            const TablePoint& b = points[i];
            return a.value + (x - a.input) * (b.value - a.value) / (b.input - a.input);
        }
    }
    return points[N - 1].value;
}

// A setting times a constant written with many digits: the product in double.
inline float scaled(float value, double factor)
{
    return float(double(value) * factor);
}

// |tan(1.2 r^2)| k + offset, r^2 in float and the rest in double: the release
// time of a Release position r.
inline float releaseLaw(float r, double k, double offset)
{
    const float r2 = r * r;
    return float(std::fabs(std::tan(double(r2) * double(1.2f))) * k + offset);
}

inline void setupMixerInput(Mixer& mixer, int index, wave::Producer* source, float gain, float minimum,
                            float maximum)
{
    Mixer::Input* in = mixer.input(index);
    in->gain.setSmoothedValueRange(minimum, maximum);
    in->gain.setValue(gain, -1.0f);
    in->setSource(source);
}

// Largest float: the limits of a parameter that has none.
inline constexpr float unbounded = 3.4028235e38f;

// A downward detector on reduction fractions, without hysteresis or range knee.
inline void setupLinearDetector(Detector& d)
{
    d.domain = GainChangeDomain::linear;
    d.purpose = Detector::downward;
    d.kneeStyle = Detector::quadraticKnee;
    d.hysteresis.setSmoothedValueRange(0.0f, 1.0f);
    d.hysteresis.setValue(0.0f, -1.0f);
    d.rangeKnee.setSmoothedValueRange(0.0f, 1.0f);
    d.rangeKnee.setValue(0.0f, -1.0f);
}

inline void pairCapacitors(Capacitor& a, Capacitor& b)
{
    a.partner = &b;
    b.partner = &a;
}

// Dissolves a's pairing on both sides.
inline void unpairCapacitor(Capacitor& a)
{
    if (a.partner != nullptr && a.partner->partner == &a)
        a.partner->partner = nullptr;
    a.partner = nullptr;
}

// Both filters point at each other and the other's filter links with the given mode.
inline void pairFilters(BiquadFilter& a, BiquadFilter& b, int mode)
{
    a.setPartner(&b);
    b.setPartner(&a);
    b.link(mode);
}

// Dissolves a's pairing on both sides; both filters' states unlink while
// they still know each other and take their own enabled setting again.
inline void unpairFilter(BiquadFilter& a)
{
    BiquadFilter* b = a.partner();
    if (b == nullptr)
        return;
    a.resyncEnabled();
    if (b->partner() == &a)
        b->setPartner(nullptr);
    a.setPartner(nullptr);
}

// True while none of these nodes ran in this frame and each is enabled in
// env: a pass that renders them itself may do so in their place.
inline bool noneRanThisFrame(const wave::Environment* env, std::initializer_list<const wave::Producer*> nodes)
{
    const std::uint32_t now = env->frame();
    for (const wave::Producer* p : nodes)
        if (p->lastFrame() == now || !p->isEnabled() || p->environment() != env)
            return false;
    return true;
}

} // namespace styles
