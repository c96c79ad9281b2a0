#pragma once
// Digital second-order section coefficients in the two structures the biquad
// cascade runs, and the conversions between them that let a running section
// change structure without a step in its output.
#include <cstdint>

enum class BiquadStructure : int32_t
{
    DirectForm = 0,    // b0, b1, b2, a1, a2
    StateVariable = 1, // g, k, mLP, mBP, mHP (k = 2R + g)
};

// Five doubles per section, sections one after the other.
struct BiquadCoefficients
{
    static constexpr int kMaxSections = 8;
    static constexpr int kValuesPerSection = 5;

    double values[kMaxSections * kValuesPerSection] = {};

    double* section(int index) { return values + index * kValuesPerSection; }
    const double* section(int index) const { return values + index * kValuesPerSection; }
    // A section that passes its input unchanged, in the given structure.
    static void setUnity(double* section, BiquadStructure structure);
};

// State-variable coefficients of the section whose direct-form coefficients
// are given (the same transfer function). All five are 0 when the section has
// no state-variable form (its poles are not a stable conjugate or real pair
// that the trapezoidal integrators can express).
void directFormToStateVariable(const double* directForm, double* stateVariable);
// Direct-form coefficients of a state-variable section.
void stateVariableToDirectForm(const double* stateVariable, double* directForm);

// Converts the four state values of one section between the structures. The
// state-variable form keeps the last two inputs (x1, x2) so a switch back to
// direct form finds its input history.
class BiquadStateConverter
{
public:
    // Built from the section's coefficients in the structure it runs now.
    BiquadStateConverter(const double* coefficients, BiquadStructure from);

    // Rewrites state[4] (x1, x2, y1, y2 or x1, x2, s1, s2) for the other
    // structure so the section continues with the outputs its history implies.
    void convert(double* state) const;

    // The section's coefficients in the other structure.
    const double* convertedCoefficients() const { return target; }

private:
    BiquadStructure from;
    double directForm[5];
    double stateVariable[5];
    double target[5];
    bool degenerate;
};
