#include "dsp/filters/biquad_coefficients.h"

#include <cmath>

void BiquadCoefficients::setUnity(double* section, BiquadStructure structure)
{
    if (structure == BiquadStructure::DirectForm)
    {
        section[0] = 1.0;
        section[1] = section[2] = section[3] = section[4] = 0.0;
    }
    else
    {
        // g = 0 freezes both integrators; lp (= s2) cancels against hp.
        section[0] = section[1] = section[3] = 0.0;
        section[2] = section[4] = 1.0;
    }
}

void directFormToStateVariable(const double* df, double* sv)
{
    const double b0 = df[0], b1 = df[1], b2 = df[2], a1 = df[3], a2 = df[4];
    const double p = 1.0 + a1 + a2; // denominator at DC
    const double q = 1.0 - a1 + a2; // denominator at Nyquist
    const double pq = p * q;
    if (!(pq > 0.0))
    {
        for (int i = 0; i < 5; ++i)
            sv[i] = 0.0;
        return;
    }
    const double root = std::sqrt(pq);
    const double g = std::sqrt(p / q);
    sv[0] = g;
    sv[1] = 2.0 * (1.0 - a2) / root + g;
    sv[2] = (b0 + b1 + b2) / p;
    sv[3] = 2.0 * (b0 - b2) / root;
    sv[4] = (b0 - b1 + b2) / q;
}

void stateVariableToDirectForm(const double* sv, double* df)
{
    const double g = sv[0], k = sv[1], mLP = sv[2], mBP = sv[3], mHP = sv[4];
    if (g == 0.0)
    {
        // Frozen integrators: the section is the plain gain mHP.
        df[0] = mHP;
        df[1] = df[2] = df[3] = df[4] = 0.0;
        return;
    }
    // Bilinear transform of (mHP u^2 + mBP u + mLP) / (u^2 + 2R u + 1), 2R = k - g.
    const double g2 = g * g;
    const double n = 1.0 / (1.0 + k * g);
    df[0] = (mHP + mBP * g + mLP * g2) * n;
    df[1] = 2.0 * (mLP * g2 - mHP) * n;
    df[2] = (mHP - mBP * g + mLP * g2) * n;
    df[3] = 2.0 * (g2 - 1.0) * n;
    df[4] = (1.0 - k * g + 2.0 * g2) * n;
}

namespace {

// Output of a state-variable section for input 0, and its next state.
double svfFreeStep(const double* sv, double& s1, double& s2)
{
    const double g = sv[0], k = sv[1];
    const double hp = (-k * s1 - s2) / (k * g + 1.0);
    const double bp = g * hp + s1;
    const double lp = g * bp + s2;
    const double y = sv[4] * hp + sv[3] * bp + sv[2] * lp;
    s1 = bp + g * hp;
    s2 = lp + g * bp;
    return y;
}

// The two samples of the free response (input 0) of a state-variable state.
void svfFreeResponse(const double* sv, double s1, double s2, double& y0, double& y1)
{
    y0 = svfFreeStep(sv, s1, s2);
    y1 = svfFreeStep(sv, s1, s2);
}

bool usable(double x)
{
    return std::isfinite(x);
}

} // namespace

BiquadStateConverter::BiquadStateConverter(const double* coefficients, BiquadStructure from) : from(from)
{
    if (from == BiquadStructure::DirectForm)
    {
        for (int i = 0; i < 5; ++i)
            directForm[i] = coefficients[i];
        directFormToStateVariable(directForm, stateVariable);
        for (int i = 0; i < 5; ++i)
            target[i] = stateVariable[i];
    }
    else
    {
        for (int i = 0; i < 5; ++i)
            stateVariable[i] = coefficients[i];
        stateVariableToDirectForm(stateVariable, directForm);
        for (int i = 0; i < 5; ++i)
            target[i] = directForm[i];
    }
    degenerate = !(stateVariable[0] > 0.0);
    for (int i = 0; i < 5; ++i)
        degenerate = degenerate || !usable(stateVariable[i]) || !usable(directForm[i]);
}

void BiquadStateConverter::convert(double* state) const
{
    const double x1 = state[0], x2 = state[1];
    const double b1 = directForm[1], b2 = directForm[2], a1 = directForm[3], a2 = directForm[4];
    if (degenerate)
    {
        state[2] = state[3] = 0.0;
        return;
    }

    if (from == BiquadStructure::DirectForm)
    {
        const double y1 = state[2], y2 = state[3];
        // Free response implied by the direct-form history.
        const double z1 = b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        const double z2 = b2 * x1 - a2 * y1;
        const double f0 = z1;
        const double f1 = z2 - a1 * z1;

        // Free response of the state-variable section is linear in (s1, s2).
        double c00, c10, c01, c11;
        svfFreeResponse(stateVariable, 1.0, 0.0, c00, c10);
        svfFreeResponse(stateVariable, 0.0, 1.0, c01, c11);
        const double det = c00 * c11 - c01 * c10;
        const double scale = std::fabs(c00 * c11) + std::fabs(c01 * c10);
        double s1 = 0.0, s2 = 0.0;
        if (std::fabs(det) > 1e-12 * scale)
        {
            s1 = (f0 * c11 - c01 * f1) / det;
            s2 = (c00 * f1 - c10 * f0) / det;
        }
        else
        {
            // One mode is cancelled in the output (a first-order section):
            // the smallest state that gives the first free sample suffices.
            const double norm = c00 * c00 + c01 * c01;
            if (norm > 0.0)
            {
                s1 = c00 * f0 / norm;
                s2 = c01 * f0 / norm;
            }
        }
        if (!usable(s1) || !usable(s2))
            s1 = s2 = 0.0;
        state[2] = s1;
        state[3] = s2;
    }
    else
    {
        double f0, f1;
        svfFreeResponse(stateVariable, state[2], state[3], f0, f1);
        const double z1 = f0;
        const double z2 = f1 + a1 * f0;
        double y1 = 0.0, y2 = 0.0;
        const double tiny = 1e-12 * (1.0 + std::fabs(a1));
        if (std::fabs(a2) > tiny)
        {
            y1 = (b2 * x1 - z2) / a2;
            y2 = (b1 * x1 + b2 * x2 - a1 * y1 - z1) / a2;
        }
        else if (std::fabs(a1) > tiny)
        {
            y1 = (b1 * x1 + b2 * x2 - z1) / a1;
        }
        if (!usable(y1) || !usable(y2))
            y1 = y2 = 0.0;
        state[2] = y1;
        state[3] = y2;
    }
}
