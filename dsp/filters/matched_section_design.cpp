/*
 * Turns one analog section into a digital biquad by fitting squared magnitudes. The set-up call
 * resets the context, measures the levels at DC and infinity, finds the section's extrema and lets
 * a rule for the shape place w1 to w4. It then holds w1, w2 and w3 below Nyquist by their caps.
 * The solver must run afterwards on the same context, while the section it points to still exists.
 * It reads the analog level at each chosen frequency and solves for the coefficients, and a false
 * result tells the caller to use another design.
 */
#include "dsp/filters/matched_section_design.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using Proto = AnalogFilterPrototype;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrtHalf = 0.70710677;
constexpr double kHighestMatch = 3.141278494324434; // 0.9999 pi

double clampTo(double x, double lo, double hi)
{
    // The upper bound is applied last, so hi wins if lo exceeds it. A NaN in x passes through both
    // steps.
    return std::min(std::max(x, lo), hi);
}

double squared(double x)
{
    return x * x;
}

bool isShelf(Proto::Shape shape)
{
    switch (shape)
    {
    case Proto::LowShelfCorner:
    case Proto::LowShelf:
    case Proto::HighShelfCorner:
    case Proto::HighShelf:
    case Proto::TiltShelf:
        return true;
    default:
        return false;
    }
}


// Drops extrema that rise above limit (when limit > 0) or whose level is
// within tolerance of both the DC level and the level at limit (the high
// level when limit is 0); the survivors move down. Returns how many remain.
int prune(const SectionMatchContext& c, double* extrema, int count, double tolerance, double limit)
{
    // With a limit, flatness is judged against the level at that frequency instead of the level at
    // infinity.
    const double reference = limit > 0.0 ? c.level(limit) : c.highLevel;
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const double e = extrema[i];
        const double l = c.level(e);
        const bool above = limit > 0.0 && e > limit;
        const bool flat = tolerance > 0.0 && std::fabs(l - c.dcLevel) <= tolerance * l
            && std::fabs(l - reference) <= tolerance * l;
        // Compacting in place works because kept never passes i, so no unread entry is
        // overwritten. The order of the survivors is kept.
        if (!above && !flat)
            extrema[kept++] = e;
    }
    return kept;
}

void takeExtrema(SectionMatchContext& c, const double* extrema)
{
    // Entries beyond the count leave w1 and w2 as they were, so after pruning a caller must go by
    // c.extrema and not by the values.
    if (c.extrema >= 1)
        c.w1 = extrema[0];
    if (c.extrema >= 2)
        c.w2 = extrema[1];
}

void setShapeFlags(SectionMatchContext& c)
{
    // Both flags depend on c.extrema and must be set again whenever pruning changes the count.
    c.bandPassLike = c.extrema == 1 && c.dcLevel < 1e-10 && c.highLevel < 1e-10;
    c.symmetric = c.extrema == 1
        && std::fabs(static_cast<float>(c.dcLevel) - static_cast<float>(c.highLevel)) <= 1e-4f;
}

// --- main rules ---------------------------------------------------------------

void bellRule(SectionMatchContext& c, int part, double w0, double t, double q)
{
    // b widens the gap between the match points as w1 nears Nyquist or the damping grows. With w1
    // = 1, r = 0 and t = 0.5, b is 0.5, which puts w2 at 0.5 and w3 at 0.975.
    const double b = clampTo(c.r * c.r / 4.0 + t, 0.1, 0.8);
    if (part < 0)
    {
        c.w4 = clampTo(1.2 * c.w1, 0.9 * kPi, kPi);
        c.w2 = (1.0 - b) * c.w1;
        c.w3 = (1.0 - 0.05 * b) * c.w1;
        return;
    }
    // Half a bandwidth as a frequency ratio: q = 1 gives 0.707. Part 0 moves down from w0 by it
    // and the other half moves up. The floor of 0.05 limits the upward move to 20 times w0.
    const double h = std::max(std::exp2(-1.0 / (2.0 * q)), 0.05);
    const double f = std::sqrt(2.0) * q;
    const double g = std::min(f, 1.0);
    c.w4 = clampTo(1.8 * c.w1, 2.607521902479528, kPi);
    const double m = part == 0 ? w0 * h : w0 / h;
    const double G = std::max(g, 0.3);
    if (g < 0.3 || c.extrema == 0)
        c.w1 = std::min(m, kPi / 2.0);
    else if (c.extrema == 2)
        c.w1 = part == 1 ? std::max(c.w1, 0.5 * w0) : std::max(c.w1, 0.05 * w0);
    else
        c.w1 = G * std::min(w0, c.w1);
    // G is at most 1 and both factors are below 1, which keeps w2 < w3 < w1.
    c.w3 = 0.999 * G * G * c.w1;
    c.w2 = (0.995 - 0.5 * std::min(1.0 / f, 1.0)) * c.w3;
    if (part == 1)
    {
        if ((g >= 0.3 && c.extrema > 0) || f >= 0.1)
        {
            c.w2 *= 1.0 - 0.1 * c.r * c.r;
        }
        else
        {
            // For f below 0.1 the points are blended with weight 10 f. At f = 0.05 they lie
            // halfway between the regular values and 0.8 w1 or 0.1 w1. At f = 0.1 the weight is 1,
            // so w3 joins the regular rule without a jump.
            c.w3 = 0.8 * c.w1 + 10.0 * f * (c.w3 - 0.8 * c.w1);
            c.w2 = 0.1 * c.w1 + 10.0 * f * (c.w2 - 0.1 * c.w1);
        }
    }
    const double top = part == 1 ? 3.1353094682826135 : 3.1101767270538954;
    // The final step applies these caps. They are staggered as cap2 < cap3 < cap1, so points
    // pushed against Nyquist stay distinct.
    c.cap1 = top;
    c.cap3 = 0.9995 * top;
    c.cap2 = 0.99 * top;
}

void bandPassRule(SectionMatchContext& c, int part, double q)
{
    const double g = std::min(std::sqrt(2.0) * q, 1.0);
    c.w4 = part < 0 ? clampTo(1.25 * c.w1, 0.85 * kPi, kPi) : clampTo(1.5 * c.w1, 0.9 * kPi, 0.99 * kPi);
    // The gap below w1 grows as the band widens: g = 1 gives 0.999 w1, while g near 0 gives about
    // 0.5 w1.
    c.w3 = (0.999 - 0.5 * squared(1.0 - g)) * c.w1;
    c.w2 = 0.01 * c.w1;
}

// The notch rule of band-transformed halves from the point where d is known.
void notchHalfFrom(SectionMatchContext& c, double d, double w0, double q)
{
    const double f = std::sqrt(2.0) * q;
    const double g = std::min(f, 1.0);
    // The floors relative to w0 keep the three points away from zero and ordered when g is very
    // small.
    c.w1 = std::max(g * d, 0.5 * w0);
    c.w3 = std::max(0.999 * g * g * c.w1, 0.02 * w0);
    // For f up to 1 the factor is 0.095; for f = 3 it is 0.995 - 0.1 = 0.895, so narrow bands
    // gather the points closely under w1.
    c.w2 = std::max((0.995 - 0.9 * squared(std::min(1.0 / f, 1.0))) * c.w3, 0.001 * w0);
}

void notchHalfCaps(SectionMatchContext& c)
{
    c.cap1 = 3.141278494324434;
    c.cap3 = 3.1381372158301097;
    c.cap2 = 3.10986570938119;
    // w4 is derived from the w1 in force on entry, so this has to run before notchHalfFrom
    // replaces w1.
    c.w4 = clampTo(1.8 * c.w1, 2.607521902479528, kPi);
}

double notchHalfD(const SectionMatchContext& c, int part, double w0, double q)
{
    if (part == 1)
        return std::min((0.9998 - 0.0005 * c.r * c.r) * c.w1, 0.9999 * kPi);
    if (part == 0 && c.extrema == 1)
        return std::max(std::exp2(-1.0 / (2.0 * q)), 0.1) * w0;
    return c.w1;
}

void notchRule(SectionMatchContext& c, int part, double w0, double q)
{
    if (part < 0)
    {
        // The match point sits slightly off the extremum. A notch can have zero level there, and
        // the general branch of the solver divides by the level at w1.
        c.w1 = std::min((0.9998 - 0.001 * c.r * c.r) * c.w1, c.cap1);
        c.w4 = clampTo(1.2 * c.w1, 0.95 * kPi, kPi);
        c.cap3 = 0.999 * c.cap1;
        c.w3 = 0.999 * c.w1;
        c.w2 = 0.01 * c.w1;
        return;
    }
    notchHalfCaps(c);
    notchHalfFrom(c, notchHalfD(c, part, w0, q), w0, q);
}

void shelfRule(SectionMatchContext& c, double w0, double t)
{
    const double b = clampTo(c.r * c.r / 4.0 + t, 0.1, 0.8);
    // Shelves arrive here with their two extrema exchanged, so w2 holds the first one found and w1
    // the second.
    if (c.extrema == 2 && c.w1 < 0.95 * kPi && c.shape != Proto::TiltShelf)
    {
        const double x = 2.419026343264141 + 0.06157521601035995 * squared(std::max(c.w1, 0.7));
        const double lo = c.w1 + 0.1 * (kPi - c.w1);
        // w4 stays at least a tenth of the remaining way from w1 to pi. For w1 = 1 the curve gives
        // about 2.48 against a lower bound of 1.21, so the curve wins.
        c.w4 = x >= lo ? std::min(x, kPi) : lo;
        const double a = clampTo(c.w1 - c.w2 - 0.15, 0.0, 1.0);
        // Extrema more than 0.15 apart lower the cap on w1, by up to 0.15 pi, which takes the
        // default 0.98 pi down to 0.83 pi. The other caps follow, with cap3 under cap2 because w3
        // lies just below w2 in this case.
        c.cap1 -= 0.15 * kPi * a;
        c.cap2 = 0.95 * c.cap1;
        c.cap3 = 0.995 * c.cap2;
        c.w3 = (1.0 - 0.05 * b) * c.w2;
        return;
    }
    double d;
    if (c.extrema == 2)
    {
        d = c.w2;
    }
    else if (c.shape == Proto::TiltShelf)
    {
        c.w1 = std::min(w0, 0.6 * kPi);
        c.w2 = 0.05 * c.w1;
        c.w3 = 0.5 * c.w1;
        return;
    }
    else
    {
        // A single extremum is not used here; the points are placed from half of w0.
        d = 0.5 * w0;
    }
    c.w1 = d;
    c.w2 = (1.0 - b) * d;
    c.w3 = (1.0 - 0.05 * b) * d;
}

void lowPassRule(SectionMatchContext& c, double w0)
{
    double corner = 0.5 * w0;
    // An extremum replaces half of w0 as the second match point only when it lies higher.
    if (c.extrema == 1)
        corner = std::max(c.w1, corner);
    c.w1 = w0;
    c.w3 = corner;
    c.w2 = 0.5 * corner;
}

void highPassRule(SectionMatchContext& c, double w0, double t)
{
    if (c.extrema > 0)
    {
        const float e = static_cast<float>(0.44209706414415373 * c.w1 - 0.41666666666666663);
        const double d = 0.785 + 0.2 * static_cast<double>(e) * static_cast<double>(e);
        const double lowest = std::min(c.w1, kPi);
        // d is the Nyquist-side frequency as a fraction of pi. For w1 = 2, e is about 0.47 and d
        // about 0.83, giving w4 near 2.60. Above d = 0.96 w4 falls back to w1 itself, and it never
        // lies below the smaller of w1 and pi.
        c.w4 = d > 0.96 ? lowest : clampTo(d * kPi, lowest, kPi);
    }
    const double tt = 4.0 * t * t - 2.0;
    const double e = tt >= 0.0 ? 0.5 : std::max(std::sqrt(-tt / 2.0), 0.5);
    const double k = clampTo(-tt / 2.0, 0.0, 1.0);
    // From t = 0.707 upwards k is 0 and the corner is w0. With t = 0.5, tt is -1, k is 0.5 and e
    // is 0.707, so the corner moves up to about 1.17 w0.
    const double corner = w0 / ((e - 1.0) * k + 1.0);
    const double o = clampTo(corner - kPi, 0.0, 0.3 * kPi);
    // A corner beyond pi is mirrored back below it: 3.5 gives o = 0.358 and a bound of about 2.78.
    // The mirrored bound stops at 0.7 pi.
    c.w1 = std::min({ 0.7 * kPi + 0.3 * kPi * k, kPi - o, corner });
    // The ratio of w3 to w1 falls linearly from 0.2 at tt = 6 to 0.02 at tt = 20 and stays there
    // for heavier damping.
    const double u = tt < 6.0 ? 0.2 : 0.2 - 0.012857142857142859 * (std::min(tt, 20.0) - 6.0);
    c.w3 = u * c.w1;
    c.w2 = 0.001 * c.w1;
}

// --- alternative rules (continuous-slope bands) -------------------------------

void bellHalfAlternative(SectionMatchContext& c, double* extrema, int part, double w0, double q, double damping)
{
    c.cap1 = c.cap2 = c.cap3 = kPi;
    const bool twoFound = c.extremaFound == 2;
    double s = 0.0;
    // This needs the extrema as found, before pruning, because takeExtrema may overwrite w1 and w2
    // below. The caller therefore skips its own pruning for these bells.
    if (twoFound && c.w2 > 0.0)
        s = std::max(std::sqrt(c.w1 / c.w2), 0.1);

    // The caller has already limited the extrema to pi, so the limit removes none as too high. Its
    // effect is to compare levels with the one at Nyquist.
    c.extrema = prune(c, extrema, c.extrema, 0.0001, kPi);
    c.singlePoint = c.extrema > 0;
    takeExtrema(c, extrema);
    if (c.extrema == 2 && std::fabs(c.level(c.w1) - c.dcLevel) < 0.01 * c.level(c.w1)
        && std::fabs(c.level(c.w2) - c.highLevel) > 0.25 * c.level(c.w2))
    {
        // The first extremum barely differs from the DC level while the second stands clear of the
        // high level, so only the second is kept.
        c.w1 = c.w2;
        c.extrema = 1;
    }
    setShapeFlags(c);

    double inverseQ = 1.0 / q;
    if (c.bandPassLike || c.symmetric)
        inverseQ *= damping;
    // Half the bandwidth as a frequency ratio, bounded so that later divisions and roots of h stay
    // well behaved.
    const double h = clampTo(std::exp2(-inverseQ / 2.0), 0.1, 0.99);
    if (!twoFound)
        s = h;

    double e = kPi;
    if (c.bandPassLike || c.symmetric)
    {
        double centre;
        if (c.singlePoint)
        {
            centre = c.w1;
            e = c.w1;
        }
        else
        {
            centre = std::min(w0, 0.9 * kPi);
            c.w1 = centre;
            e = kPi;
        }
        c.w2 = 0.25 * centre;
        // Takes effect only without a single point; otherwise the final step overwrites w3 with
        // w1.
        c.w3 = 0.01 * centre;
    }
    else if (c.extrema == 2)
    {
        const double m = std::max(s * s, 0.65) * kPi;
        // Above m, w2 is drawn towards s times itself with a weight rising from 0 at m to 1 at pi.
        // With s = 0.8, m is 0.65 pi and a w2 of pi becomes 0.8 pi. As w2 is at most pi, the
        // branch is not entered once m reaches pi, so the divisor stays positive.
        if (c.w2 > m)
            c.w2 += (std::fabs(s) * c.w2 - c.w2) * squared((c.w2 - m) / (kPi - m));
        e = c.w2;
    }
    else if (c.extrema == 1)
    {
        if (inverseQ <= 1.0)
        {
            // w3 is left alone because singlePoint is still set and will make it equal to w1.
            c.w2 = h * h * c.w1;
            e = twoFound ? kPi : c.w1;
        }
        else
        {
            // Wide bands return to three separate points, so both cases below must set w3
            // themselves.
            c.singlePoint = false;
            if (part == 0)
            {
                c.w1 = std::min(h * w0, h * kPi);
                c.w3 = 0.1 * c.w1;
                c.w2 = 0.01 * c.w1;
            }
            else
            {
                c.w3 = std::sqrt(h) * c.w1;
                c.w2 = std::max(h, 0.05) * std::sqrt(h) * c.w1;
            }
            e = kPi;
        }
    }
    else
    {
        if (part == 0)
        {
            c.w1 = h * std::min(w0, c.cap1);
        }
        else
        {
            c.cap1 = 0.95 * kPi;
            c.cap3 = 0.75 * kPi;
            c.cap2 = 0.6 * kPi;
            // Dividing by h can pass Nyquist: w0 = 2 and h = 0.5 give 4. The caps above then bring
            // w1 to 0.95 pi and w3 from 2.83 to 0.75 pi, still apart.
            c.w1 = std::min(w0, kPi) / h;
        }
        c.w3 = std::sqrt(h) * c.w1;
        c.w2 = 0.1 * c.w3;
        e = kPi;
    }
    // The exponent shapes how quickly w4 approaches Nyquist as e rises. With e = pi / 2 and s =
    // 0.5, m is about 0.32 and w4 about 0.86 pi; e = pi gives pi. w4 is never placed below e.
    const double m = std::pow(e / kPi, 3.3 * s);
    const double o = 0.2 * kPi * m + 0.8 * kPi;
    c.w4 = e <= o ? std::min(o, kPi) : e;
}

void bandPassAlternative(SectionMatchContext& c, double* extrema, int part, double w0, double q, double damping)
{
    if ((c.extrema == 1 || c.symmetric) && !c.bandPassLike)
    {
        bellHalfAlternative(c, extrema, part, w0, q, damping);
        return;
    }
    // An extremum that was limited to pi does not count as a second one.
    if (c.extrema == 2 && c.w2 >= 3.1415925343805036)
        c.extrema = 1;
    bool swapped = false;
    if (c.extrema == 2 && part == 1)
    {
        // The upper half is matched at its second extremum. The first becomes w2 and is kept,
        // which is why the swapped case below sets only the caps and w1.
        std::swap(c.w1, c.w2);
        swapped = true;
    }
    // An extremum hardly different from the level at Nyquist gives no useful peak, so w0 takes its
    // place.
    if (c.extrema == 1 && std::fabs(static_cast<float>(c.level(kPi)) - static_cast<float>(c.level(c.w1))) <= 0.01f)
    {
        c.extrema = 0;
        c.w1 = w0;
    }
    if (c.extrema == 0)
        c.w1 = std::min(w0, kPi);
    const double g = std::min(std::sqrt(2.0) * q, 1.0);
    c.w4 = part < 0 ? clampTo(1.25 * c.w1, 0.85 * kPi, kPi) : clampTo(1.5 * c.w1, 0.9 * kPi, 0.99 * kPi);
    if (swapped)
    {
        c.w1 = std::min(c.w1, 0.9 * kPi);
        c.cap3 = 0.999 * c.cap1;
        c.cap2 = 0.999 * c.cap3;
    }
    else
    {
        // The lower point follows the DC gain, the root of the level, between 0.01 and 0.5 of w1.
        c.w2 = c.w1 * clampTo(std::sqrt(c.dcLevel), 0.01, 0.5);
    }
    c.w3 = (0.999 - 0.5 * squared(1.0 - g)) * c.w1;
}

void notchAlternative(SectionMatchContext& c, double* extrema, int part, double w0, double q)
{
    // Opens the solver's branch for a match point with zero level, which is what allows w1 to sit
    // exactly on the notch.
    c.notch = true;
    // A tolerance of 0 switches the flatness test off, so only extrema above 0.98 pi are dropped.
    c.extrema = prune(c, extrema, c.extrema, 0.0, 0.98 * kPi);
    takeExtrema(c, extrema);
    if (c.extrema == 0)
        c.w1 = w0;

    // A negative value means that neither extremum has a level of practically zero.
    double e = -1.0;
    bool notchAtFirst = false;
    if (c.extrema > 0)
    {
        if (c.level(c.w1) < 1e-10)
        {
            e = c.w1;
            notchAtFirst = true;
        }
        else if (c.extrema == 2 && std::norm(c.section->response(c.w2)) < 1e-10)
        {
            e = c.w2;
        }
    }

    if (e >= 0.0)
    {
        c.cap2 = 0.95 * kPi;
        // Runs from 0.99 for a notch near DC to the half-bandwidth ratio at Nyquist. With q = 1
        // and e = pi / 4 it is 0.99 - 0.283 * 0.5, about 0.85.
        const double f = 0.99 + (std::max(std::exp2(-1.0 / (2.0 * q)), 0.01) - 0.99) * std::sqrt(e / kPi);
        if (c.extrema == 1)
        {
            c.w1 = e;
            c.w2 = std::sqrt(f) * e * (1.0 - 0.05 * c.r);
            c.w3 = (1.0 - 0.2 * c.r) * f * c.w2;
            // Very low notches get w2 above them, so that the points straddle the notch. w3 has
            // already been derived from the lower w2 and stays below.
            if (e < 0.01 * kPi)
                c.w2 = 2.0 * e;
        }
        else if (notchAtFirst)
        {
            c.r = 25.0 * squared(clampTo(c.w2 / kPi - 0.8, 0.0, 0.2));
            // Places w3 between the notch and the other extremum, at most 1 % above the notch.
            c.w3 = std::min((c.w1 + c.w2) / 2.0, 1.01 * c.w1);
        }
        else
        {
            // The notch must be at w1 for the solver, so the lower extremum moves to w2.
            const double lower = c.w1;
            c.w2 = lower;
            c.w1 = e;
            c.w3 = f * lower;
        }
        return;
    }

    notchHalfCaps(c);
    if (c.extrema == 0)
    {
        c.r = 25.0 * squared(clampTo(w0 / kPi - 0.8, 0.0, 0.2));
        c.w1 = std::min((1.0 - 0.2 * std::sqrt(c.r)) * w0, 0.93 * kPi);
        // Computed again because notchHalfCaps used the previous w1.
        c.w4 = clampTo(1.8 * c.w1, 2.607521902479528, kPi);
        const double f2 = std::max(std::exp2(-1.0 / (2.0 * q)), 0.05);
        c.w2 = 0.7 * f2 * c.w1;
        c.w3 = 0.5 * f2 * f2 * c.w2;
        return;
    }
    notchHalfFrom(c, notchHalfD(c, part, w0, q), w0, q);
}

} // namespace

// Fills the context for one section in numbered steps. Extrema are found and pruned first, since
// the flags, r and the rules all depend on them, and the caps are applied last, since the rules
// may change them.
void setUpSectionMatch(SectionMatchContext& c, const AnalogFilterPrototype::BiquadPrototype& section, int sectionIndex,
                       AnalogFilterPrototype::Shape shape, double q, bool alternativeRules)
{
    // The reset matters when a context is reused: caps and flags changed by an earlier section's
    // rule would otherwise carry over.
    c = SectionMatchContext();
    // Only the address is kept, and level() reads through it, so the section must outlive the
    // context.
    c.section = &section;
    c.sectionIndex = sectionIndex;
    if (shape == Proto::FlatTilt)
        shape = sectionIndex == 0 ? Proto::LowShelf : (sectionIndex == 1 ? Proto::TiltShelf : Proto::HighShelf);
    c.shape = shape;
    c.tolerance = alternativeRules ? 0.001 : 0.0001;
    // The negated comparison also catches NaN.
    if (!(q > 0.0) || !std::isfinite(q))
        q = kSqrtHalf;

    const bool secondOrder = section.isSecondOrder();
    // The constant terms give the gain at DC, the highest-order terms the gain at infinity. A zero
    // denominator is recorded as level 0.
    c.dcLevel = section.d0() != 0.0 ? squared(section.n0() / section.d0()) : 0.0;
    if (secondOrder)
        c.highLevel = section.d2() != 0.0 ? squared(section.n2() / section.d2()) : 0.0;
    else
        c.highLevel = section.d1() != 0.0 ? squared(section.n1() / section.d1()) : 0.0;

    // 1. The all-pass is left to the bilinear transform.
    if (shape == Proto::AllPass)
        return;

    const int part = section.partIndex;
    const double w0 = section.frequency() * section.frequencyMultiplier;
    const bool bellHalf = shape == Proto::Bell && part >= 0;

    // 2., 3. Peaks and dips, less those that barely rise above the ends.
    double extrema[2] = { 0.0, 0.0 };
    c.extremaFound = section.findExtremumFrequencies(extrema);
    double tolerance = 1e-6;
    if (shape == Proto::Bell && part == 0 && !alternativeRules)
        tolerance = w0 >= 0.5 ? 1e-5 : 1e-4;
    c.extrema = (alternativeRules && bellHalf) ? c.extremaFound : prune(c, extrema, c.extremaFound, tolerance, 0.0);

    // 4.
    for (int i = 0; i < c.extrema; ++i)
        extrema[i] = std::min(extrema[i], kPi);
    if (c.extrema == 0)
    {
        c.w1 = std::min(w0, kPi);
    }
    else
    {
        takeExtrema(c, extrema);
        // For shelves w1 becomes the second extremum found and w2 the first, as shelfRule expects.
        if (c.extrema == 2 && isShelf(shape))
            std::swap(c.w1, c.w2);
    }
    setShapeFlags(c);

    // 5.
    c.r = 25.0 * squared(clampTo(c.w1 / kPi - 0.8, 0.0, 0.2));
    double t = section.damping;
    // The factor is 1 for q = 0.707 and falls as q rises, to about 0.5 for q = 1.414.
    if (AnalogFilterPrototype::isBandShape(shape))
        t = (1.0 / q) * 0.5 / kSqrtHalf * t;

    // 6.
    if (!secondOrder)
    {
        // First-order sections use fixed points whatever their shape, spread widely because there
        // is no resonance to follow.
        c.w1 = 0.9 * kPi;
        c.w2 = 0.0045 * kPi;
        c.w3 = 0.09 * kPi;
    }
    else if (alternativeRules && bellHalf)
    {
        bellHalfAlternative(c, extrema, part, w0, q, section.damping);
    }
    else if (alternativeRules && shape == Proto::BandPass)
    {
        bandPassAlternative(c, extrema, part, w0, q, section.damping);
    }
    else if (alternativeRules && shape == Proto::Notch)
    {
        notchAlternative(c, extrema, part, w0, q);
    }
    else
    {
        switch (shape)
        {
        case Proto::Bell:
            bellRule(c, part, w0, t, q);
            break;
        case Proto::BandPass:
            bandPassRule(c, part, q);
            break;
        case Proto::Notch:
            notchRule(c, part, w0, q);
            break;
        case Proto::LowShelfCorner:
        case Proto::LowShelf:
        case Proto::HighShelfCorner:
        case Proto::HighShelf:
        case Proto::TiltShelf:
            shelfRule(c, w0, t);
            break;
        case Proto::LowPass:
            lowPassRule(c, w0);
            break;
        case Proto::HighPass:
            highPassRule(c, w0, t);
            break;
        default:
            c.w2 = 0.05 * c.w1;
            c.w3 = 0.5 * c.w1;
            break;
        }
    }

    // 7. Nothing matches at Nyquist itself, where tan(w/2) has no value.
    c.w1 = std::min({ c.w1, c.cap1, kHighestMatch });
    c.w2 = std::min({ c.w2, c.cap2, kHighestMatch });
    c.w3 = std::min({ c.w3, c.cap3, kHighestMatch });
    // Must follow the capping, so that w3 equals the final w1.
    if (c.singlePoint)
        c.w3 = c.w1;
}

// With x = tan²(w / 2) the level is ((t0 E - v x)² + D x) / ((E - x)² + S x). DC fixes t0 and the
// Nyquist side gives v; the remaining unknowns E, S and D come from the match points. u, w and B
// are x at w1, w2 and w3.
bool solveMatchedSection(const SectionMatchContext& c, BiquadStructure structure, double* out)
{
    const bool single = c.singlePoint;
    const double c1 = std::tan(c.w1 / 2.0);
    const double c2 = std::tan(c.w2 / 2.0);
    double c3 = single ? c1 : std::tan(c.w3 / 2.0);
    const double F = c.dcLevel;
    // The level at w4 stands in for the digital response at Nyquist itself, so a w4 below pi
    // deliberately borrows a lower analog frequency.
    const double Gn = c.level(c.w4 > 0.0 ? c.w4 : kPi);
    const double M = c.level(c.w1);
    double Lb = c.level(c.w2);
    double Hc = single ? M : c.level(c.w3);

    auto constant = [&](double value) {
        if (structure == BiquadStructure::DirectForm)
        {
            out[0] = value;
            out[1] = out[2] = out[3] = out[4] = 0.0;
        }
        else
        {
            // In the other structure the gain is set equally at DC and at Nyquist, and the
            // frequency term is zero.
            out[0] = out[1] = out[3] = 0.0;
            out[2] = out[4] = value;
        }
    };

    // 1. Flat within the tolerance: a pure gain.
    const double limit = c.tolerance * M;
    // The limit is relative to M and the comparison strict, so a zero M never counts as flat.
    if (std::fabs(M - F) < limit && std::fabs(M - Gn) < limit && std::fabs(M - Lb) < limit && std::fabs(M - Hc) < limit)
    {
        constant(std::sqrt(M));
        return true;
    }

    // 2.
    const double t0 = std::sqrt(F);
    const double u = c1 * c1;
    double v = std::sqrt(Gn);
    double w = c2 * c2;
    double B = c3 * c3;
    double E = 0.0, S = 0.0, D = 0.0;

    if (c.notch && M < 1e-10)
    {
        // The root below needs w at least as large as B, so the two lower points change places
        // together with their levels.
        if (c3 > c2)
        {
            std::swap(w, B);
            std::swap(Lb, Hc);
            c3 = c2;
        }
        const double phi = std::sqrt(std::fabs(u * u * (w - B) * Hc * Lb - F * Lb * w * squared(u - B)
                                                + F * Hc * B * squared(u - w)));
        const double G = phi != 0.0 ? std::sqrt(std::max((w - B) * w * Hc * Lb, 0.0)) * t0 * c3 / phi : 0.0;
        v = std::min(2.0 * v, G);
        // A zero at u requires t0 E = v u and D = 0, which gives E directly.
        E = t0 > 0.0 ? u * v / t0 : 0.0;
        S = (w * Lb) != 0.0 ? std::fabs((squared(w * v - u * v) - squared(w - E) * Lb) / (w * Lb)) : 0.0;
        D = 0.0;
    }
    else if (single)
    {
        const double ratio = (M - F) != 0.0 ? (M - Gn) / (M - F) : 0.0;
        // Makes w1 an extremum of the digital response too: the level equals M there as a double
        // root, so E² / u² = (M - Gn) / (M - F).
        E = std::max(std::sqrt(std::max(ratio, 0.0)) * u, 0.0);
        const double den = (Lb - M) * w;
        const double sNum = (2.0 * E * (Lb - M) + (M - F) * E * E / u + ((Gn - Lb) * w + (M - Gn) * u)) * w
            + (F - Lb) * E * E;
        S = den != 0.0 && u != 0.0 ? std::max(sNum / den, 0.0) : 0.0;
        D = u != 0.0 ? std::max(u * M - 2.0 * E * M + E * E * M / u - u * Gn + 2.0 * v * t0 * E - E * E * F / u + S * M, 0.0)
                     : 0.0;
    }
    else
    {
        const double phi = ((Lb - Hc) * (F - M) * w - (M - Hc) * (F - Lb) * u) * B + (F - Hc) * (M - Lb) * u * w;
        if (phi != 0.0)
        {
            const double I = ((((w - B) * Gn + (u - w) * Lb + (B - u) * Hc) * M
                               + (((B - u) * Lb + (u - w) * Hc) * Gn + (w - B) * Hc * Lb)))
                / phi;
            // This floor keeps E at or above 0.05 c1 sqrt(c2 c3).
            const double J = 0.0025 / (c3 * c2);
            const double kDen = (w - B) * M + (u - w) * Hc + (B - u) * Lb;
            const double K = kDen != 0.0 ? ((u * Hc - u * Lb + w * Lb - B * Hc) * M + (Hc * Lb * (B - w) + J * phi)) / kDen
                                         : 0.0;
            E = c2 * c1 * c3 * std::sqrt(std::max(I, J));
            // With E held at its floor the Nyquist level can no longer be met as well, so v is
            // recomputed to suit the three match points.
            if (I < J)
                v = std::sqrt(std::max(K, 0.0));
        }
        const double H = E * t0;
        const double I2 = u * v - H;
        const double J2 = (M - Lb) * u * w;
        const double X = J2 != 0.0
            ? (I2 * I2 * w * Lb - ((u - w) * Lb * (u * w - E * E) + squared(w * v - H) * u) * M) / J2
            : 0.0;
        D = (J2 != 0.0 && X > 0.0) ? X : 0.0;
        // Solves the level equation at w1 for S. It uses D after clamping, so D has to be settled
        // first.
        const double Y = (u * M) != 0.0 ? (D * u - squared(u - E) * M + I2 * I2) / (u * M) : 0.0;
        S = ((u * M) != 0.0 && Y > 0.0) ? Y : 0.0;
    }

    // Both poles strictly inside the unit circle need E > 0 and S > 0; where
    // the match points admit no such section the caller designs another way.
    if (!std::isfinite(E) || !std::isfinite(S) || !std::isfinite(D) || !std::isfinite(v) || !(E > 0.0)
        || !(S > 0.0))
        return false;

    // 3.
    const double e = std::sqrt(S);
    const double d = std::sqrt(D);
    if (structure == BiquadStructure::DirectForm)
    {
        // Substituting s = (1 - z^-1) / (1 + z^-1) into (v s² + d s + t0 E) / (s² + e s + E), then
        // scaling the leading denominator term to 1.
        const double n = 1.0 / (1.0 + e + E);
        out[0] = (t0 * E + v + d) * n;
        out[1] = -2.0 * (v - t0 * E) * n;
        out[2] = (v - d + t0 * E) * n;
        out[3] = -2.0 * (1.0 - E) * n;
        out[4] = (1.0 + E - e) * n;
    }
    else
    {
        // Here the same section is expressed through g, the root of E, with the gains at DC and
        // Nyquist kept as separate outputs.
        const double g = std::sqrt(E);
        out[0] = g;
        out[2] = t0;
        out[4] = v;
        if (g == 0.0)
        {
            out[1] = 0.0;
            out[3] = 0.0;
        }
        else
        {
            // The damping relative to g is e / g; g is already added to it in this coefficient.
            out[1] = e / g + g;
            out[3] = d / g;
        }
    }
    return true;
}
