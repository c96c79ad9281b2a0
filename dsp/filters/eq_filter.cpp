#include "dsp/filters/eq_filter.h"

#include "dsp/filters/matched_section_design.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using Proto = AnalogFilterPrototype;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10Over20 = 0.11512925464970229;
constexpr double kSqrtHalf = 0.70710677;
constexpr double kMaxDigitalFrequency = 3.1315928;
constexpr float kTolerance = wave::floatTolerance;
// 2 pi x 640 Hz: the flat tilt's pivot times the sample rate.
constexpr double kPivotTimesRate = 4021.238596594935;
// A redesign once the frequency has moved this far (log2 units).
constexpr float kFrequencyJump = 0.1f;
constexpr float kDefaultFrequency = 10.0f;
constexpr float kDefaultGain = 0.0f;
constexpr float kDefaultQ = 1.0f;

bool isGainShape(Proto::Shape shape)
{
    switch (shape)
    {
    case Proto::LowShelfCorner:
    case Proto::LowShelf:
    case Proto::HighShelfCorner:
    case Proto::HighShelf:
    case Proto::TiltShelf:
    case Proto::Bell:
    case Proto::FlatTilt:
        return true;
    default:
        return false;
    }
}


bool isCut(Proto::Shape shape)
{
    return shape == Proto::LowPass || shape == Proto::HighPass;
}

// Shelves and tilts map their Q geometrically onto 0.125 ... 4.
bool usesShelfQ(Proto::Shape shape)
{
    switch (shape)
    {
    case Proto::LowShelfCorner:
    case Proto::LowShelf:
    case Proto::HighShelfCorner:
    case Proto::HighShelf:
    case Proto::TiltShelf:
    case Proto::FlatTilt:
        return true;
    default:
        return false;
    }
}

float sample(const wave::Block* block, int index, float fallback)
{
    const float value = block->isConstant() ? block->data()[0] : block->data()[index];
    return std::isnan(value) ? fallback : value;
}

bool differs(float a, float b)
{
    return std::fabs(a - b) > kTolerance;
}

bool allFinite(const double* values, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Slope and display helpers

float eqShapeTableValue(AnalogFilterPrototype::Shape shape, float slope)
{
    if (isCut(shape) && slope > 8.01f)
        return 12.0f;
    const float s = std::min(slope, 8.0f);
    float db;
    if (!(s > -1.0f))
        db = 0.0f;
    else if (s <= 5.0f)
        db = (s + 1.0f) * 6.0f;
    else if (s <= 6.0f)
        db = 36.0f + (s - 5.0f) * 12.0f;
    else if (s <= 7.0f)
        db = 48.0f + (s - 6.0f) * 24.0f;
    else
        db = 72.0f + (s - 7.0f) * 24.0f;
    float order = db / 6.0f;

    switch (shape)
    {
    case Proto::LowPass:
    case Proto::HighPass:
    case Proto::BandPass:
        order = order > 0.0f ? order : 0.0f;
        break;
    case Proto::Bell:
    case Proto::BandPassConstantSkirt:
    case Proto::Notch:
        order = std::max(order, 2.0f);
        break;
    default:
        order = std::max(order, 1.0f);
        break;
    }
    const float nearest = std::round(order);
    if (std::fabs(order - nearest) < 0.001f)
        return nearest;
    return order;
}

bool eqShapeFlags(AnalogFilterPrototype::Shape shape, float slope, bool continuous)
{
    if (slope > 8.01f)
        return isCut(shape);
    if (!continuous)
    {
        if (AnalogFilterPrototype::isBandShape(shape))
        {
            if (!(slope >= 1.0f))
                return false;
            const float order = eqShapeTableValue(shape, slope);
            return std::fmod(order, 2.0f) == 0.0f;
        }
        if (shape == Proto::FlatTilt)
            return false;
        return slope >= 0.0f;
    }
    switch (shape)
    {
    case Proto::LowPass:
    case Proto::HighPass:
    case Proto::BandPass:
        return true;
    case Proto::Bell:
    case Proto::BandPassConstantSkirt:
    case Proto::Notch:
        return slope >= 1.0f && slope <= 8.0f;
    case Proto::FlatTilt:
        return false;
    default:
        return slope >= 0.0f && slope <= 8.0f;
    }
}

float shapeCurveFactor(float x, float gain)
{
    const float c = 0.317f - 0.317f / std::exp(9.1f * std::max(x - 0.47f, 0.016f));
    if (x > 0.486f)
        return gain * c;
    const float d = std::clamp(x, 0.34f, 0.486f) - 0.34f;
    return gain * 46.913116f * c * d * d;
}

float normalizedToQ(float x)
{
    return std::pow(40.0f, 2.0f * x - 1.0f);
}

float qToNormalized(float q)
{
    return std::log(q) * 0.13554251f + 0.5f;
}

void computeEQBandPrototype(AnalogFilterPrototype::Shape shape, float slope, float gainDb, float q, double w,
                            AnalogFilterPrototype& prototype, double w640)
{
    // 1. Brickwall cuts are elliptic, at the neutral Q.
    int32_t family = Proto::Butterworth;
    if (isCut(shape) && slope > 8.01f)
    {
        family = Proto::Elliptic;
        q = 1.0f;
    }

    // 2. Gain; a flat tilt far from its pivot gives up some of its gain so that
    //    the far end stays within reach.
    double db = 0.0;
    double linear = 1.0;
    if (isGainShape(shape))
    {
        db = std::clamp(static_cast<double>(gainDb), -30.0, 30.0);
        if (std::isnan(db))
            db = 0.0;
        if (shape == Proto::FlatTilt && ((db > 0.0 && w < w640) || (db < 0.0 && w > w640)))
        {
            const double o = std::fabs(std::log2(w / w640) * std::fabs(0.2 * db)) + std::fabs(db);
            db = db * 30.0 / std::max(o, 30.0);
        }
        linear = std::exp(db * kLn10Over20);
    }

    // 3. Prototype Q.
    double pq;
    if (usesShelfQ(shape))
        pq = std::pow(32.0, std::log(static_cast<double>(q)) * 0.13554251 + 0.5) * 0.125;
    else
        pq = static_cast<double>(q) * kSqrtHalf;

    // 4.
    const float order = eqShapeTableValue(shape, slope);
    prototype.design(family, shape, order, static_cast<float>(pq), static_cast<float>(linear));

    // 5. The flat tilt is designed around its pivot and shifted so that it
    //    passes 0 dB at the band frequency.
    if (shape == Proto::FlatTilt)
    {
        prototype.setFrequency(w640, 1.0 / w640);
        prototype.scaleGain(std::exp(-0.2 * db * std::log2(w / w640) * kLn10Over20));
    }
    else
    {
        prototype.setFrequency(w, 1.0 / w);
    }
}

// ---------------------------------------------------------------------------
// Band

EQFilter::EQFilter(wave::Environment* environment, int maximumSections, int flags, EQFilter* shareRunsWith)
    : BiquadFilter(environment, maximumSections, (flags & sampleGranularity) != 0 ? 1 : 4,
                   (flags & crossfade) != 0 ? BiquadFilter::crossfadeSupport : 0, shareRunsWith),
      coefficientCalculation(this, Matched),
      frequency(environment, kDefaultFrequency),
      gain(environment, kDefaultGain),
      perSampleGain(this, false),
      q(environment, kDefaultQ),
      shape(this, Proto::Bell),
      slope(this, 1.0f, kMinSlope, kMaxSlope),
      bandFlags(flags)
{
    initLimits();
}

EQFilter::~EQFilter() = default;

std::unique_ptr<EQFilter> EQFilter::constructShared(EQFilter& leader)
{
    return std::make_unique<EQFilter>(leader.environment(), leader.state().maximumSections(), leader.flags(), &leader);
}

void EQFilter::initLimits()
{
    frequency.setSmoothedValueRange(kMinFrequency, kMaxFrequency);
    gain.setSmoothedValueRange(kMinGain, kMaxGain);
    q.setSmoothedValueRange(kMinQ, kMaxQ);
    slope.setRange(kMinSlope, kMaxSlope);
    const float s = slope.get();
    roundedSlope = (bandFlags & continuousSlope) != 0 ? s : std::round(s);
    reset();
}

void EQFilter::reset()
{
    BiquadFilter::reset();
    cachedGain = 0.0f;
    bracketLowGain = 0.0;
    bracketHighGain = 0.0;
    bracketValid = false;
    cachedFrequency = -1.0f;
    sections = 1;
    cachedQ = 1.0f;
    omega = 1.0;
    cachedSampleRate = environment()->sampleRate();
    omega640 = kPivotTimesRate / cachedSampleRate;
}

void EQFilter::resyncEnabled()
{
    BiquadFilter::resyncEnabled();
    forceRedesign();
}

void EQFilter::propertyChanged(AbstractProperty* property)
{
    BiquadFilter::propertyChanged(property);
    if (property == &enabled)
    {
        if (enabled.get())
            forceRedesign();
        return;
    }
    if (property == &shape || property == &slope)
    {
        const float s = slope.get();
        roundedSlope = (bandFlags & continuousSlope) != 0 ? s : std::round(s);
        forceRedesign();
        // Before anything has run since a reset there is nothing to smooth.
        const wave::Environment* e = environment();
        if (e->samplePosition() != e->rampResetPosition())
            requestRestart(state());
    }
    if (property == &shape || property == &perSampleGain)
    {
        updateStructure();
        forceRedesign();
    }
}

void EQFilter::updateStructure()
{
    const bool variable = perSampleGain.get() && isGainShape(shape.get());
    setStructure(variable ? Structure::StateVariable : Structure::DirectForm);
    bracketValid = false;
}

bool EQFilter::designPassesDC() const
{
    const Shape s = shape.get();
    if (!isCut(s))
        return true;
    return roundedSlope <= 8.01f && eqShapeTableValue(s, roundedSlope) >= 1.0f;
}

void EQFilter::requestRestart(BiquadState& st)
{
    st.requestRedesign(designPassesDC());
}

int EQFilter::sectionsFor(Shape s, float slopeValue)
{
    const float order = eqShapeTableValue(s, slopeValue);
    if (s == Proto::BandPass && slopeValue < 1.0f)
        return 6;
    if ((isCut(s) && order < 1.0f) || s == Proto::FlatTilt)
        return 3;
    const int n = static_cast<int>(std::ceil(order));
    return std::max((n + 1) / 2, 1);
}

float EQFilter::designGainFor(float gainDb) const
{
    if (!isGainShape(shape.get()))
        return 0.0f;
    const float g = std::clamp(gainDb, kMinGain, kMaxGain);
    if (std::fabs(g) < 0.01f)
        return g < 0.0f ? -0.01f : 0.01f;
    return g;
}

float EQFilter::wetFor(float gainDb) const
{
    if (!isGainShape(shape.get()))
        return 1.0f;
    const float a = std::fabs(gainDb);
    return a < 0.05f ? a * 20.0f : 1.0f;
}

void EQFilter::designSection(const AnalogFilterPrototype& prototype, int index, bool matched, bool alternativeRules,
                             BiquadStructure structure, double* out)
{
    const AnalogFilterPrototype::BiquadPrototype& section = prototype.section(index);
    bool done = false;
    if (matched)
    {
        SectionMatchContext context;
        setUpSectionMatch(context, section, index, prototype.shape(), prototype.q(), alternativeRules);
        done = solveMatchedSection(context, structure, out) && allFinite(out, 5);
    }
    if (!done)
    {
        const double k = std::tan(std::min(section.frequency(), kMaxDigitalFrequency) / 2.0);
        section.bilinear(k, structure, out);
    }
    if (!allFinite(out, 5))
        BiquadCoefficients::setUnity(out, structure);
}

void EQFilter::designInto(float frequencyLog2, float designGainDb, float qValue, BiquadCoefficients& out)
{
    const Shape s = shape.get();
    const double rate = cachedSampleRate;
    const double hz = std::max(std::exp2(static_cast<double>(std::min(frequencyLog2, 20.0f))), 1.0);
    omega = 2.0 * kPi * hz / rate;

    designQ = std::clamp(static_cast<double>(qValue), static_cast<double>(kMinQ), static_cast<double>(kMaxQ));
    if (coefficientCalculation.get() == BilinearPrewarped && AnalogFilterPrototype::isBandShape(s))
    {
        const double w = std::min(omega, kMaxDigitalFrequency);
        designQ *= (w / 2.0) / std::tan(w / 2.0);
    }

    computeEQBandPrototype(s, roundedSlope, designGainDb, static_cast<float>(designQ), omega, proto, omega640);
    ++designs;

    const BiquadStructure structure = state().structure();
    const bool matched = coefficientCalculation.get() == Matched && proto.family() == Proto::Butterworth
        && s != Proto::AllPass;
    const bool alternative = (bandFlags & continuousSlope) != 0;
    // The gentle low cut's lower sections sit far below the audio band: flat.
    const bool gentleLowCut = s == Proto::HighPass && eqShapeTableValue(s, roundedSlope) < 1.0f;
    const double lowest = 2.5 * kPi / rate;
    const int designed = std::min(sections, proto.sectionCount());
    for (int i = 0; i < sections; ++i)
    {
        double* c = out.section(i);
        if (i >= designed || (gentleLowCut && i > 0 && omega * proto.section(i).frequencyMultiplier < lowest))
            BiquadCoefficients::setUnity(c, structure);
        else
            designSection(proto, i, matched, alternative, structure, c);
    }
}

void EQFilter::rememberPattern()
{
    patternGroups = proto.groupCount();
    patternBand = AnalogFilterPrototype::isBandShape(proto.shape());
    for (int i = 0; i < patternGroups; ++i)
    {
        const AnalogFilterPrototype::PoleZeroGroup& g = proto.group(i);
        GroupPattern& p = patterns[i];
        p.poleCount = g.poleCount;
        p.realRoots = 0;
        if (g.poleCount == 4)
        {
            for (int r = 0; r < 4; ++r)
            {
                if (g.poles[r].imag() == 0.0)
                    p.realRoots |= 1 << r;
                if (g.zeros[r].imag() == 0.0)
                    p.realRoots |= 1 << (4 + r);
            }
        }
    }
}

bool EQFilter::patternChanged() const
{
    if (!patternBand || !AnalogFilterPrototype::isBandShape(proto.shape()))
        return false;
    const int n = std::min(patternGroups, proto.groupCount());
    for (int i = 0; i < n; ++i)
    {
        const AnalogFilterPrototype::PoleZeroGroup& g = proto.group(i);
        const GroupPattern& p = patterns[i];
        if (g.poleCount != p.poleCount)
            return true;
        if (g.poleCount != 4)
            continue;
        int real = 0;
        for (int r = 0; r < 4; ++r)
        {
            if (g.poles[r].imag() == 0.0)
                real |= 1 << r;
            if (g.zeros[r].imag() == 0.0)
                real |= 1 << (4 + r);
        }
        if (real != p.realRoots)
            return true;
    }
    return false;
}

void EQFilter::redesign(float frequencyLog2, float gainDb, float qValue, BiquadState& st)
{
    cachedFrequency = frequencyLog2;
    cachedGain = gainDb;
    cachedQ = qValue;
    bracketValid = false;
    wet = wetFor(gainDb);
    designInto(frequencyLog2, designGainFor(gainDb), qValue, current);
    if (patternChanged())
        requestRestart(st);
    rememberPattern();
}

namespace {

// Moves a 1 dB bracket into the gain range and off 0 dB.
void fitBracket(double& low, double& high, double gain)
{
    if (high > 30.0)
    {
        high = 30.0;
        low = 29.0;
    }
    if (low < -30.0)
    {
        low = -30.0;
        high = -29.0;
    }
    if (low <= 0.0 && high >= 0.0)
    {
        low = gain >= 0.0 ? 0.01 : -1.01;
        high = low + 1.0;
    }
}

} // namespace

void EQFilter::designBrackets(double low, double high)
{
    const int values = 5 * sections;
    if (bracketValid && low == bracketHighGain)
    {
        std::copy(bracketHigh.values, bracketHigh.values + values, bracketLow.values);
        designInto(cachedFrequency, static_cast<float>(high), cachedQ, bracketHigh);
    }
    else if (bracketValid && high == bracketLowGain)
    {
        std::copy(bracketLow.values, bracketLow.values + values, bracketHigh.values);
        designInto(cachedFrequency, static_cast<float>(low), cachedQ, bracketLow);
    }
    else
    {
        designInto(cachedFrequency, static_cast<float>(low), cachedQ, bracketLow);
        designInto(cachedFrequency, static_cast<float>(high), cachedQ, bracketHigh);
    }
    bracketLowGain = low;
    bracketHighGain = high;

    if (state().structure() != BiquadStructure::StateVariable)
        return;
    // A flat section (g = 0) takes the other set's poles, so that no step of
    // the interpolation passes through a degenerate section.
    for (int s = 0; s < sections; ++s)
    {
        double* a = bracketLow.section(s);
        double* b = bracketHigh.section(s);
        if (a[0] == 0.0 && b[0] != 0.0)
            std::swap(a, b);
        else if (!(b[0] == 0.0 && a[0] != 0.0))
            continue;
        // b is flat, a is not.
        const double c = b[4];
        b[0] = a[0];
        b[1] = a[1];
        b[2] = c;
        b[4] = c;
        b[3] = (a[1] - a[0]) * c;
    }
}

void EQFilter::interpolateGain(float gainDb, BiquadState&)
{
    cachedGain = gainDb;
    wet = wetFor(gainDb);
    const double g = designGainFor(gainDb);
    if (!bracketValid || g < bracketLowGain || g > bracketHighGain)
    {
        double low = 0.0, high = 0.0;
        bool inside = false;
        if (bracketValid)
        {
            if (g > bracketHighGain)
            {
                low = bracketHighGain;
                high = low + 1.0;
            }
            else
            {
                high = bracketLowGain;
                low = high - 1.0;
            }
            fitBracket(low, high, g);
            inside = g >= low && g <= high;
        }
        if (!inside)
        {
            low = std::floor(g);
            high = low + 1.0;
            fitBracket(low, high, g);
        }
        designBrackets(low, high);
        bracketValid = true;
    }
    const double width = bracketHighGain - bracketLowGain;
    const double x = width > 0.0 ? std::clamp((g - bracketLowGain) / width, 0.0, 1.0) : 0.0;
    const int values = 5 * sections;
    for (int i = 0; i < values; ++i)
        current.values[i] = bracketLow.values[i] + (bracketHigh.values[i] - bracketLow.values[i]) * x;
}

bool EQFilter::repeatsCoefficients(int count, const BiquadState& st)
{
    // Anything computeCoefficients would update first (rate, section count)
    // leaves the work to it; its pulls then meet this frame's blocks.
    wave::Environment* e = environment();
    const Shape s = shape.get();
    if (count <= 0 || e->sampleRate() != cachedSampleRate || sectionsAnswer < 0 || s != sectionsShape ||
        !(roundedSlope == sectionsSlope) ||
        std::min(sectionsAnswer, std::max(st.maximumSections(), 1)) != sections ||
        st.activeSections() != std::clamp(sections, 0, st.maximumSections()) ||
        st.structure() != BiquadStructure::DirectForm)
        return false;

    const wave::Block* f = frequency.pull(count);
    const wave::Block* qb = q.pull(count);
    const wave::Block* g = isGainShape(s) ? gain.pull(count) : e->zeroBlock();
    if (!f->isConstant() || !qb->isConstant() || !g->isConstant() || bracketValid || !(wet == 1.0f) ||
        differs(sample(f, 0, kDefaultFrequency), cachedFrequency) ||
        differs(sample(g, 0, kDefaultGain), cachedGain) || differs(sample(qb, 0, kDefaultQ), cachedQ))
        return false;
    // The set it would push again is the one the last block ran.
    const int n = 5 * st.activeSections();
    return st.savedSectionCount() == st.activeSections() &&
           std::memcmp(current.values, st.savedCoefficients(), sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

void EQFilter::computeCoefficients(int count, BiquadState& st)
{
    wave::Environment* e = environment();
    if (e->sampleRate() != cachedSampleRate)
    {
        cachedSampleRate = e->sampleRate();
        omega640 = kPivotTimesRate / cachedSampleRate;
        forceRedesign();
    }

    const Shape s = shape.get();
    if (sectionsAnswer < 0 || s != sectionsShape || !(roundedSlope == sectionsSlope))
    {
        sectionsShape = s;
        sectionsSlope = roundedSlope;
        sectionsAnswer = sectionsFor(s, roundedSlope);
    }
    const int wanted = std::min(sectionsAnswer, std::max(st.maximumSections(), 1));
    if (wanted != sections)
    {
        sections = wanted;
        forceRedesign();
    }
    st.setActiveSections(sections);

    const bool gainShape = isGainShape(s);
    const wave::Block* f = frequency.pull(count);
    const wave::Block* qb = q.pull(count);
    const wave::Block* g = gainShape ? gain.pull(count) : e->zeroBlock();

    // Steady inputs: at most one design for the whole block.
    if (f->isConstant() && qb->isConstant() && g->isConstant())
    {
        const float fv = sample(f, 0, kDefaultFrequency);
        const float gv = sample(g, 0, kDefaultGain);
        const float qv = sample(qb, 0, kDefaultQ);
        if (bracketValid || differs(fv, cachedFrequency) || differs(gv, cachedGain) || differs(qv, cachedQ))
            redesign(fv, gv, qv, st);
        st.pushRun(count, current.values, wet);
        return;
    }

    int runStart = 0;
    auto flush = [&](int upTo) {
        if (upTo > runStart)
            st.pushRun(upTo - runStart, current.values, wet);
        runStart = upTo;
    };

    if (!perSampleGain.get() || g->isConstant())
    {
        // Moving inputs: a redesign every 4 samples for large frequency moves,
        // every 32 samples for any change.
        for (int i = 0; i < count; i += 4)
        {
            const float fv = sample(f, i, kDefaultFrequency);
            bool change = std::fabs(fv - cachedFrequency) > kFrequencyJump;
            float gv = 0.0f, qv = 0.0f;
            if (change || (i & 31) == 0)
            {
                gv = sample(g, i, kDefaultGain);
                qv = sample(qb, i, kDefaultQ);
                change = change || bracketValid || fv != cachedFrequency || gv != cachedGain || qv != cachedQ;
            }
            if (change)
            {
                flush(i);
                redesign(fv, gv, qv, st);
            }
        }
        flush(count);
        return;
    }

    // Per-sample gain: frequency and Q as above, the gain interpolated between
    // designs 1 dB apart.
    for (int i = 0; i < count; ++i)
    {
        const float gv = sample(g, i, kDefaultGain);
        bool full = false;
        float fv = cachedFrequency, qv = cachedQ;
        if ((i & 3) == 0)
        {
            fv = sample(f, i, kDefaultFrequency);
            qv = sample(qb, i, kDefaultQ);
            full = std::fabs(fv - cachedFrequency) > kFrequencyJump
                || ((i & 31) == 0 && (fv != cachedFrequency || qv != cachedQ));
        }
        if (full)
        {
            flush(i);
            redesign(fv, gv, qv, st);
        }
        else if (gv != cachedGain)
        {
            flush(i);
            interpolateGain(gv, st);
        }
    }
    flush(count);
}
