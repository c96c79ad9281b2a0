#pragma once
// Analog-matched digital sections. The bilinear transform squeezes a
// response into the band below Nyquist; instead, each analog section is
// sampled at DC, near Nyquist and at up to three match frequencies chosen
// from its own peaks and dips and from rules per shape, and a digital biquad
// with exactly those squared magnitudes is solved for in closed form. Bells,
// shelves and cuts near Nyquist keep their frequency and height.
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/biquad_coefficients.h"

// Everything the solver needs of one section. Frequencies are radians per
// sample; a Nyquist-side frequency of 0 means pi.
struct SectionMatchContext
{
    static constexpr double kDefaultCap1 = 3.078760800517997;  // 0.98 pi
    static constexpr double kDefaultCap2 = 2.827433388230814;  // 0.9 pi
    static constexpr double kDefaultCap3 = 3.0633669965154073; // 0.975 pi

    const AnalogFilterPrototype::BiquadPrototype* section = nullptr;
    int sectionIndex = 0;
    // The shape whose rules apply (flat-tilt sections count as shelves).
    AnalogFilterPrototype::Shape shape = AnalogFilterPrototype::Bell;

    double w1 = 0.0, w2 = 0.0, w3 = 0.0, w4 = 0.0;
    double dcLevel = 0.0;
    double highLevel = 0.0;
    int extrema = 0;      // kept
    int extremaFound = 0; // before pruning
    double tolerance = 0.0001;
    double cap1 = kDefaultCap1, cap2 = kDefaultCap2, cap3 = kDefaultCap3;
    double r = 0.0; // closeness of w1 to Nyquist, 0 ... 1

    bool bandPassLike = false;
    bool symmetric = false;
    bool notch = false;
    bool singlePoint = false;

    // The analog section's squared magnitude at w.
    double level(double w) const { return section->magnitudeSquaredAt(w); }
};

// Picks the match frequencies of one prototype section. q is the prototype Q
// of the band; alternativeRules selects the rules of continuous-slope bands.
void setUpSectionMatch(SectionMatchContext& context, const AnalogFilterPrototype::BiquadPrototype& section,
                       int sectionIndex, AnalogFilterPrototype::Shape shape, double q, bool alternativeRules);

// The digital section (five coefficients in the given structure) whose
// squared magnitude equals the analog one at the context's frequencies.
// False when no stable section meets them (the poles would reach the unit
// circle); out is then left undefined.
bool solveMatchedSection(const SectionMatchContext& context, BiquadStructure structure, double* coefficients);
