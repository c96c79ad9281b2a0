#pragma once
// One equaliser band as a graph block: a biquad cascade whose sections come
// from an analog prototype designed from the band's shape, frequency, gain, Q
// and slope, made digital by the analog-matched design or the bilinear
// transform. Designs happen only when an input changes: once per block for
// steady inputs, every 4 samples (32 for small drifts) for a moving frequency,
// and with per-sample gain a moving gain interpolates between designs 1 dB
// apart instead of redesigning.
//
// The EQ display uses the same front end (computeEQBandPrototype) and the
// slope rules (eqShapeTableValue, eqShapeFlags) to draw what the audio does.
#include "core/events/property.h"
#include "dsp/filters/analog_filter_prototype.h"
#include "dsp/filters/biquad_filter.h"
#include "dsp/graph/float_parameter.h"

#include <cstdint>
#include <memory>

class EQFilter : public BiquadFilter
{
public:
    using Shape = AnalogFilterPrototype::Shape;

    // Slope menu values; the band stores the slope as a float in -1 ... 9,
    // -1 being 0 dB/oct.
    enum Slope : std::int32_t
    {
        Slope6dB = 0,
        Slope12dB = 1,
        Slope18dB = 2,
        Slope24dB = 3,
        Slope30dB = 4,
        Slope36dB = 5,
        Slope48dB = 6,
        Slope72dB = 7,
        Slope96dB = 8,
        Brickwall = 9,
    };

    enum CoefficientCalculation : std::int32_t
    {
        Matched = 0,           // analog-matched sections
        Bilinear = 1,          // bilinear transform prewarped at the band frequency
        BilinearPrewarped = 2, // as Bilinear, band shapes also prewarp their Q
    };

    enum Flags : std::int32_t
    {
        sampleGranularity = 1, // coefficient runs may be one sample long (else four)
        crossfade = 2,         // redesigns that cannot be smoothed crossfade
        continuousSlope = 4,   // fractional slopes and the alternative match rules
    };

    // Limits of the inputs.
    static constexpr float kMinFrequency = 0.0f, kMaxFrequency = 15.0f; // log2 Hz
    static constexpr float kMinGain = -30.0f, kMaxGain = 30.0f;         // dB
    static constexpr float kMinQ = 0.025f, kMaxQ = 40.0f;
    static constexpr float kMinSlope = -1.0f, kMaxSlope = 9.0f;

    // shareRunsWith: a band of the same size whose run queues this one uses
    // (see constructShared).
    EQFilter(wave::Environment* environment, int maximumSections, int flags, EQFilter* shareRunsWith = nullptr);
    ~EQFilter() override;

    // A band for a linked channel: same size and flags, in the leader's
    // environment, running on the leader's run queues. The owner pairs them.
    static std::unique_ptr<EQFilter> constructShared(EQFilter& leader);

    // Applies the limits, recomputes the slope in use and resets.
    void initLimits();

    void computeCoefficients(int count, BiquadState& state) override;
    // computeCoefficients' steady path when it keeps the set: same pulls, no pushes.
    bool repeatsCoefficients(int count, const BiquadState& state) override;
    void reset() override;
    void resyncEnabled() override;
    void propertyChanged(AbstractProperty* property) override;

    Property<CoefficientCalculation> coefficientCalculation;
    FloatParameterBus frequency; // log2 Hz, 10 = 1024 Hz
    FloatParameterBus gain;      // dB
    Property<bool> perSampleGain;
    FloatParameterBus q;
    Property<Shape> shape;
    LimitedProperty<float> slope;

    int flags() const { return bandFlags; }
    // The slope the design uses (rounded unless continuous).
    float slopeInUse() const { return roundedSlope; }
    const AnalogFilterPrototype& prototype() const { return proto; }
    // The coefficient set of the latest design or interpolation.
    const BiquadCoefficients& currentCoefficients() const { return current; }
    int sectionCount() const { return sections; }
    float wetFactor() const { return wet; }
    // Design frequency in radians per sample.
    double designFrequency() const { return omega; }
    // How many prototypes the band has designed since construction.
    std::uint64_t designCount() const { return designs; }

    // Sections for a slope: 6 for a gentle band pass, 3 for the gentle cuts and
    // the flat tilt, else half the order rounded up.
    static int sectionsFor(Shape shape, float slope);
    // One prototype section as a digital section: matched, or bilinear at
    // k = tan(w/2) of the prototype frequency when matching does not apply.
    static void designSection(const AnalogFilterPrototype& prototype, int index, bool matched, bool alternativeRules,
                              BiquadStructure structure, double* coefficients);

private:
    struct GroupPattern
    {
        std::int32_t poleCount = 0;
        std::int32_t realRoots = 0; // bits 0-3 real poles, 4-7 real zeros (four-root groups)
    };

    void forceRedesign() { cachedFrequency = -1.0f; }
    void updateStructure();
    // Band shapes whose design changes its pole pattern cannot be smoothed.
    void requestRestart(BiquadState& state);
    bool designPassesDC() const;
    // The design gain and wet factor of a gain in dB.
    float designGainFor(float gainDb) const;
    float wetFor(float gainDb) const;
    // Designs the prototype at the given inputs into out.
    void designInto(float frequencyLog2, float designGainDb, float qValue, BiquadCoefficients& out);
    // A full redesign of the current set at exactly these inputs.
    void redesign(float frequencyLog2, float gainDb, float qValue, BiquadState& state);
    // Per-sample gain: the current set for gainDb from the 1 dB brackets.
    void interpolateGain(float gainDb, BiquadState& state);
    void designBrackets(double low, double high);
    void rememberPattern();
    bool patternChanged() const;

    AnalogFilterPrototype proto;
    BiquadCoefficients current;
    BiquadCoefficients bracketLow;
    BiquadCoefficients bracketHigh;
    double bracketLowGain = 0.0;
    double bracketHighGain = 0.0;

    float cachedFrequency = -1.0f;
    float cachedGain = 0.0f;
    float cachedQ = 1.0f;
    double designQ = 1.0;
    double omega = 1.0;
    double omega640 = 0.0;
    float cachedSampleRate = 0.0f;
    int sections = 1;
    float wet = 1.0f;
    bool bracketValid = false;

    int bandFlags;
    float roundedSlope = 1.0f;
    // sectionsFor's last answer, asked every block (-1: none).
    Shape sectionsShape{};
    float sectionsSlope = 0.0f;
    int sectionsAnswer = -1;
    std::uint64_t designs = 0;

    GroupPattern patterns[AnalogFilterPrototype::kMaxGroups];
    int patternGroups = 0;
    bool patternBand = false;
};

// Filter order for a shape and slope: 12 for brickwall cuts, else the slope's
// dB/oct over 6 with the shape's lowest order; fractional for continuous slopes.
float eqShapeTableValue(AnalogFilterPrototype::Shape shape, float slope);
// Whether a slope value is offered for a shape.
bool eqShapeFlags(AnalogFilterPrototype::Shape shape, float slope, bool continuous);
// Gain correction the EQ display applies when a band's Q position x (0 ... 1) changes.
float shapeCurveFactor(float position, float gain);
// Normalised Q position 0 ... 1 <-> Q 0.025 ... 40.
float normalizedToQ(float x);
float qToNormalized(float q);
// Designs a band's prototype: family, gain, Q mapping and order from the band's
// settings; w is the band frequency and w640 the flat-tilt pivot, both in
// radians per sample.
void computeEQBandPrototype(AnalogFilterPrototype::Shape shape, float slope, float gainDb, float q, double w,
                            AnalogFilterPrototype& prototype, double w640);
