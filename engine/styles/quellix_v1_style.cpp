/*
 * Builds the three first-generation styles from fixed constants and turns attack and release
 * positions into seconds. Each style's curves are sampled into tables once, and the time functions
 * afterwards only read its constants. The release mapping starts from the style's own attack time,
 * so changing attack constants also moves the release.
 */
#include "engine/styles/quellix_v1_style.h"

#include "core/maths/static_tables.h"

#include <algorithm>
#include <cmath>

namespace {

// Filled by position in the three tables below, so a field moved here must move there too.
struct StyleConstants
{
    double attackOffset, attackFloor, attackScale;
    double releaseBase, releaseDepth, releaseScale;
    double autoReleaseOffset, autoReleaseScale;
    float kneeX1, kneeY1, kneeX2, kneeY2, kneeOffset, kneeScale;
    double autoX1, autoY1, autoX2, autoY2;
};

constexpr StyleConstants cleanConstants{0.0001, 0.0002, 0.2499, 0.025, 0.09, 1.975, 0.05, 0.4,
                                        0.093f, 0.287f, 0.52f, 0.822f, -11.0f, 0.83f,
                                        0.0, 0.372, 0.492, 0.304};
constexpr StyleConstants classicConstants{0.003, 0.003, 0.997, 0.04, 0.13, 2.46, 0.05, 0.7,
                                          0.0f, 1.492f, 0.541f, 1.0f, -3.0f, 0.9f,
                                          0.0, 0.372, 0.492, 0.304};
// The negative auto-release scale shortens the time as its curve rises: a curve value of 0 gives
// 0.1 s, 1 gives 0.02 s, before the scaling by k.
constexpr StyleConstants optoConstants{0.001, 0.004, 0.249, 0.005, 0.02, 1.195, 0.1, -0.08,
                                       0.022f, 0.284f, 0.76f, 0.943f, -13.3f, 0.7338f,
                                       0.07, 0.438, 0.771, 0.84};

void configure(QuellixV1Style& style, const StyleConstants& k)
{
    buildKneeTable(style, k.kneeX1, k.kneeY1, k.kneeX2, k.kneeY2, k.kneeOffset, k.kneeScale);
    style.attackOffset = k.attackOffset;
    style.attackFloor = k.attackFloor;
    style.attackScale = k.attackScale;
    style.releaseBase = k.releaseBase;
    style.releaseDepth = k.releaseDepth;
    style.releaseScale = k.releaseScale;
    style.autoReleaseOffset = k.autoReleaseOffset;
    style.autoReleaseScale = k.autoReleaseScale;
    FunctionTable::sampleRange(style.autoReleaseTable, Spline(k.autoX1, k.autoY1, k.autoX2, k.autoY2), 0.0, 4.0);
    // A copy of the differences, so the shared table must already hold its final values.
    buildSlopes(sharedExpTable(), style.expSlopes);
}

} // namespace

// ---------------------------------------------------------------------------
// QuellixV1Style

QuellixV1Style::KneeSpline::KneeSpline(double x1, double y1, double x2, double y2, double offset, double scale)
    : Spline(x1, y1, x2, y2), offset(offset), scale(scale)
{
}

double QuellixV1Style::KneeSpline::evaluate(double x) const
{
    // Zero up to the offset: with Clean's -11 the knee starts 11 dB below the threshold, and x =
    // 37 gives d = 48, spline position 1.
    const double d = std::max(x - offset, 0.0);
    return Spline::evaluate(d / 48.0) * d * scale;
}

double QuellixV1Style::attackTime(double x) const
{
    return x * attackScale + attackOffset;
}

namespace {

// A longer attack takes more off the release, by the square root of its place between floor and
// top. Clean's slowest attack at L = 0 gives 0.025 - 0.081, so the lower limit of a tenth of the
// base applies: 0.0025 s.
double releaseFromAttack(const QuellixV1Style& s, double a, double L)
{
    const double top = s.attackOffset + s.attackScale;
    const double clamped = std::clamp(a, s.attackFloor, top);
    const double f = (clamped - s.attackFloor) / (top - s.attackFloor);
    return std::max(L * s.releaseScale + s.releaseBase - std::sqrt(f) * 0.9 * s.releaseDepth, 0.1 * s.releaseBase);
}

} // namespace

double QuellixV1Style::releaseTime(double L, double h) const
{
    return releaseFromAttack(*this, attackTime(h), L);
}


// ---------------------------------------------------------------------------
// Envelope steps

double ClassicStyle::releaseTime(double L, double h) const
{
    // h is a cubed position, so Attack positions up to 0.1 all count as the shortest attack here.
    return releaseFromAttack(*this, attackTime(std::max(h - 0.001, 0.0)), L);
}



// ---------------------------------------------------------------------------
// Tables

void buildKneeTable(QuellixV1Style& style, float x1, float y1, float x2, float y2, float offset, float scale)
{
    const QuellixV1Style::KneeSpline spline(x1, y1, x2, y2, offset, scale);
    FunctionTable::sampleRange(style.kneeTable, spline, -20.0, 100.0);
    // Read back from the table so that the straight line above 100 dB joins it without a step; 110
    // dB gives kneeTop + 10 kneeSlope.
    style.kneeTop = style.kneeTable.lookup(100.0);
    style.kneeSlope = style.kneeTop - style.kneeTable.lookup(99.0);
    buildSlopes(style.kneeTable, style.kneeSlopes);
}

void buildSlopes(const FunctionTable& table, std::vector<double>& slopes)
{
    // The last entry has no right neighbour and keeps 0: values 1, 3, 6 give 2, 3, 0.
    slopes.assign(table.values.size(), 0.0);
    for (std::size_t i = 0; i + 1 < table.values.size(); ++i)
        slopes[i] = table.values[i + 1] - table.values[i];
}

void createV1Styles(QuellixV1Style* table[3])
{
    QuellixV1Style* clean = new CleanStyle;
    configure(*clean, cleanConstants);
    QuellixV1Style* classic = new ClassicStyle;
    configure(*classic, classicConstants);
    QuellixV1Style* opto = new OptoStyle;
    configure(*opto, optoConstants);
    table[0] = clean;
    table[1] = classic;
    table[2] = opto;
}

void destroyV1Styles(QuellixV1Style* table[3])
{
    for (int i = 0; i < 3; ++i) {
        delete table[i];
        // Deleting null does nothing, so a second call is harmless.
        table[i] = nullptr;
    }
}

namespace {

QuellixV1Style* loadedStyles[3] = {nullptr, nullptr, nullptr};

void buildLoadedStyles()
{
    createV1Styles(loadedStyles);
}

void freeLoadedStyles()
{
    destroyV1Styles(loadedStyles);
}

} // namespace

QX_STATIC_TABLE(StaticTableOrder::compressorStyles, loadedV1Styles, buildLoadedStyles, freeLoadedStyles);

// The array's address never changes, but its entries are null before the build and after the free.
QuellixV1Style* const* loadedV1Styles()
{
    return loadedStyles;
}
