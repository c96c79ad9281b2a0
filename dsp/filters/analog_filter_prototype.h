#pragma once
// Analog filter design: a family, shape, order, Q and gain become a cascade of
// up to eight analog second-order sections in the normalised variable
// s = j w' / w. The sections' responses can be evaluated at any frequency
// (the EQ display draws from them) and each section turns into a digital
// biquad by the prewarped bilinear transform, so audio and display share one
// design.
#include "dsp/filters/biquad_coefficients.h"

#include <complex>
#include <cstdint>

// Frequency-domain view of an analog response. Frequencies are radians per
// sample; the design frequency w is kept with its reciprocal.
class AnalogFilterPrototypeBase
{
public:
    AnalogFilterPrototypeBase() = default;
    virtual ~AnalogFilterPrototypeBase() = default;
    AnalogFilterPrototypeBase(const AnalogFilterPrototypeBase&) = default;
    AnalogFilterPrototypeBase& operator=(const AnalogFilterPrototypeBase&) = default;

    virtual std::complex<double> response(double w) const = 0;
    // Squared magnitudes at count frequencies.
    virtual void magnitudeSquared(const float* frequencies, float* out, int count) const;
    virtual double magnitudeSquaredAt(double w) const;
    // Phase (atan2 of the response) at count frequencies.
    virtual void phaseArray(const float* frequencies, float* out, int count) const;
    // Design frequency (at most 1e6) and its reciprocal (at least 1e-6).
    virtual void setFrequency(double w, double reciprocal);

    double frequency() const { return designFrequency; }
    double reciprocalFrequency() const { return designReciprocal; }

protected:
    double designReciprocal = 1.0;
    double designFrequency = 1.0;
};

class AnalogFilterPrototype : public AnalogFilterPrototypeBase
{
public:
    enum Shape : int32_t
    {
        LowPass = 0,
        LowShelfCorner = 1,
        LowShelf = 2,
        HighPass = 3,
        HighShelfCorner = 4,
        HighShelf = 5,
        TiltShelf = 6,
        Bell = 7,
        BandPass = 8,
        BandPassConstantSkirt = 9,
        Notch = 10,
        AllPass = 11,
        FlatTilt = 12,
    };

    // Bell, the band passes and the notch: shapes built from band sections.
    static bool isBandShape(Shape shape) { return shape >= Bell && shape <= Notch; }

    enum Family : int32_t
    {
        Butterworth = 0,
        ChebyshevI = 1,
        ChebyshevII = 2,
        Elliptic = 3,
    };

    static constexpr int kMaxSections = 8;
    static constexpr int kMaxGroups = 8;

    // One analog section H(s) = (N2 s^2 + N1 s + N0) / (D2 s^2 + D1 s + D0).
    class BiquadPrototype : public AnalogFilterPrototypeBase
    {
    public:
        std::complex<double> response(double w) const override;
        void magnitudeSquared(const float* frequencies, float* out, int count) const override;
        double magnitudeSquaredAt(double w) const override;
        void setFrequency(double w, double reciprocal) override;
        // Adds the section's phase at count frequencies to phases.
        virtual void addPhase(const float* frequencies, float* phases, int count) const;

        void setPolynomials(double n2, double n1, double n0, double d2, double d1, double d0);
        void scaleNumerator(double factor);
        void setN1(double value);
        void setD1(double value);

        double n2() const { return N2; }
        double n1() const { return N1; }
        double n0() const { return N0; }
        double d2() const { return D2; }
        double d1() const { return D1; }
        double d0() const { return D0; }

        // Second order when |N2| or |D2| exceeds 2^-23 (as floats).
        bool isSecondOrder() const;

        // Frequencies (ascending, up to two) where the squared magnitude has a
        // peak or dip; 0 for a first-order section.
        int findExtremumFrequencies(double* frequencies) const;

        // The digital section for K = tan(w/2) of the design frequency.
        void bilinear(double k, BiquadStructure structure, double* coefficients) const;

        // Squared-magnitude terms c4, c2, c0 over d4, d2, d0 in y = w'^2.
        void updateMagnitudeTerms() const;
        const double* magnitudeTerms() const
        {
            updateMagnitudeTerms();
            return terms;
        }

        double frequencyMultiplier = 1.0;
        int32_t partIndex = -1; // 0 / 1: lower / upper section of a band-transformed group
        float damping = 0.70710677f; // 1/(2Q) of the section

    private:
        mutable bool cacheValid = false;
        mutable double terms[6] = {};
        double N2 = 0.0, N1 = 0.0, N0 = 1.0, D2 = 0.0, D1 = 0.0, D0 = 1.0;
    };

    // One design group: up to four poles and zeros (a zero at infinity has an
    // infinite real part).
    struct PoleZeroGroup
    {
        std::complex<double> poles[4];
        std::complex<double> zeros[4];
        int32_t poleCount = 0;
        double gain = 1.0;
        double frequencyMultiplier = 1.0;
        double damping = 1.0;

        // Appends ceil(poleCount / 2) sections; returns how many.
        int toSections(BiquadPrototype* sections) const;
    };

    AnalogFilterPrototype() = default;

    // Designs the groups and sections; the frequency stays as set.
    void design(int32_t family, Shape shape, float order, float q, float gain);

    std::complex<double> response(double w) const override;
    void magnitudeSquared(const float* frequencies, float* out, int count) const override;
    double magnitudeSquaredAt(double w) const override;
    void phaseArray(const float* frequencies, float* out, int count) const override;
    void setFrequency(double w, double reciprocal) override;

    // Multiplies the overall gain by x, spread evenly over the sections.
    void scaleGain(double x);

    int sectionCount() const { return sections; }
    int groupCount() const { return groups; }
    const BiquadPrototype& section(int index) const { return sectionList[index]; }
    BiquadPrototype& section(int index) { return sectionList[index]; }
    const PoleZeroGroup& group(int index) const { return groupList[index]; }

    int32_t family() const { return designFamily; }
    Shape shape() const { return designShape; }
    float order() const { return designOrder; }
    float q() const { return designQ; }
    float gain() const { return designGain; }

    // Family constants.
    static const double kChebyshevRippleDb;   // type I pass-band ripple
    static const double kChebyshevA;          // 10^(ripple/20)
    static const double kChebyshevEpsilon;    // type I
    static const double kChebyshevIIEpsilon;  // type II stop band (60 dB)
    static const double kEllipticInverseEpsilon; // 1/eps for 0.025 dB ripple
    static const double kEllipticM1;          // selectivity parameter (90 dB)
    static const double kEllipticM1Complement;
    static const double kMinimumCoefficient;  // smallest |N1|, |D1| after the Q scaling

private:
    // Builds the low-pass (or shelf) groups of the given low-pass order.
    int designGroups(float lowPassOrder, double gain);
    void designButterworth(float order, double gain);
    void designChebyshev(int order, double gain);
    void designElliptic(int order);
    void designLowSlope(float order);
    void designFlatTilt(double gain);

    BiquadPrototype sectionList[kMaxSections];
    int32_t designFamily = Butterworth;
    float designGain = 1.0f;
    int32_t sections = 0;
    int32_t groups = 0;
    float designOrder = 0.0f;
    PoleZeroGroup groupList[kMaxGroups];
    float designQ = 0.70710677f;
    Shape designShape = LowPass;
};

// Numeric helpers of the elliptic design.
double ellipticK(double m);
// Amplitude of u for parameter m: sn = sin, cn = cos of the result.
double ellipticSn(double u, double m);
// Incomplete integral of the first kind F(atan x) with complementary modulus kc.
double ellipticArcSn(double x, double kc);
