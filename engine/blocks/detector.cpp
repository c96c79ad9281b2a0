#include "engine/blocks/detector.h"
#include "core/maths/numeric.h"
#include "engine/blocks/pairing.h"
#include "engine/blocks/repeat_run.h"

#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float epsilon = wave::floatTolerance;
constexpr float dbToLn = float(decibelsToNepers);
constexpr float floorDb = -180.0f;

// Quadratic approach of width `width` centred on 0; the identity outside it.
inline float softKnee(float width, float v)
{
    const float half = width * 0.5f;
    if (width > epsilon && v >= -half && v <= half) {
        const float q = (half + v) / width;
        return q * q * half;
    }
    return v;
}

// 20 log10 |x| floored at -180; silence and NaN read as -180.
inline float levelDecibels(float x)
{
    const float db = vmath::decibels1(x);
    return db > floorDb ? db : floorDb;
}

inline float sampleAt(const wave::Block* block, int i)
{
    return block->isConstant() ? block->data()[0] : block->data()[i];
}

inline __m128 samples4(const wave::Block* block, int i)
{
    return block->isConstant() ? _mm_set1_ps(block->data()[0]) : _mm_loadu_ps(block->data() + i);
}

// softKnee on four lanes.
inline __m128 softKnee4(__m128 width, __m128 v)
{
    const __m128 half = _mm_mul_ps(width, _mm_set1_ps(0.5f));
    const __m128 minusHalf = _mm_xor_ps(half, _mm_set1_ps(-0.0f));
    const __m128 inside = _mm_and_ps(_mm_cmpgt_ps(width, _mm_set1_ps(epsilon)),
                                     _mm_and_ps(_mm_cmpge_ps(v, minusHalf), _mm_cmple_ps(v, half)));
    // Far from the knee (a quiet input) no lane needs the quadratic.
    if (_mm_movemask_ps(inside) == 0)
        return v;
    const __m128 q = _mm_div_ps(_mm_add_ps(half, v), width);
    return vmath::select4(inside, _mm_mul_ps(_mm_mul_ps(q, q), half), v);
}

// The downward and upward curves (no expander) of Detector::process on four
// levels in dB, as the scalar steps compute them.
inline __m128 curve4(__m128 level, __m128 threshold, __m128 ratio, __m128 knee, __m128 rangeKnee, __m128 range,
                     bool upwardCurve)
{
    const __m128 excess = softKnee4(knee, _mm_sub_ps(level, threshold));
    __m128 b;
    if (upwardCurve)
        b = _mm_mul_ps(excess, _mm_sub_ps(ratio, _mm_set1_ps(1.0f)));
    else
        b = vmath::select4(_mm_cmpge_ps(ratio, _mm_set1_ps(100.0f)), excess,
                           _mm_sub_ps(excess, _mm_div_ps(excess, ratio)));
    const __m128 bent = _mm_cmpgt_ps(rangeKnee, _mm_set1_ps(epsilon));
    if (_mm_movemask_ps(bent) != 0)
        b = vmath::select4(bent, _mm_sub_ps(range, softKnee4(rangeKnee, _mm_sub_ps(range, b))), b);
    b = vmath::select4(_mm_cmpgt_ps(b, range), range, b);
    return vmath::select4(_mm_cmpgt_ps(b, _mm_setzero_ps()), b, _mm_setzero_ps());
}

} // namespace

struct Detector::Settings
{
    float threshold = 0.0f;
    float ratio = 1.0f;
    float knee = 0.0f;
    float rangeKnee = 0.0f;
    float range = 0.0f;
    float hysteresis = 0.0f;
    Purpose purpose = downward;
    bool logarithmic = false;
    bool linear = false;
};

Detector::Detector(wave::Environment* environment)
    : wave::Filter(environment)
    , hysteresis(environment, 0.0f)
    , knee(environment, 0.0f)
    , rangeKnee(environment, 0.0f)
    , range(environment, 180.0f)
    , ratio(environment, 1.0f)
    , threshold(environment, 0.0f)
    , spreadThreshold(environment)
    , spreadRatio(environment)
    , spreadRange(environment)
    , levels(environment)
{
    hysteresis.setSmoothedValueRange(0.0f, 30.0f);
    knee.setSmoothedValueRange(0.0f, 30.0f);
    rangeKnee.setSmoothedValueRange(0.0f, 30.0f);
    range.setSmoothedValueRange(0.0f, 180.0f);
    ratio.setSmoothedValueRange(1.0f, 100.0f);
    threshold.setSmoothedValueRange(-180.0f, 180.0f);
    registerForReset();
}

Detector::~Detector()
{
    link(nullptr);
}

void Detector::link(Detector* other)
{
    made = false;
    pairBothWays(this, other, &Detector::partner);
}

// The settings and modes of a fixed-settings run, bit for bit.
inline void Detector::settingsOf(const Detector::Settings& s, float (&values)[6], std::int32_t (&modes)[3])
{
    values[0] = s.threshold;
    values[1] = s.ratio;
    values[2] = s.knee;
    values[3] = s.rangeKnee;
    values[4] = s.range;
    values[5] = s.hysteresis;
    modes[0] = s.purpose;
    modes[1] = s.logarithmic ? 1 : 0;
    modes[2] = s.linear ? 1 : 0;
}

bool Detector::madeFrom(const float* in, int count, const Settings& s, bool open) const
{
    if (!made || madeFrame != env->frame() || lastFrame() != env->frame() || madeCount != count ||
        madeOpen != open || output() != block() || block()->isConstant())
        return false;
    float values[6];
    std::int32_t modes[3];
    settingsOf(s, values, modes);
    return std::memcmp(values, madeValues, sizeof values) == 0 && std::memcmp(modes, madeModes, sizeof modes) == 0 &&
           sameSamples(in, madeInput, count);
}

// Out of line: unlinked detectors (most of them) keep process's code as it was.
[[gnu::noinline]] bool Detector::takeFromPartner(const float* in, float* out, int count, const Settings& s)
{
    if (partner->environment() == env && partner->madeFrom(in, count, s, expanderOpen)) {
        if (handsOnPartnerBlock)
            setOutput(partner->block());
        else
            std::memcpy(out, partner->block()->data(), sizeof(float) * std::size_t(count));
        expanderOpen = partner->expanderOpen;
        ++copiedBlocks;
        return true;
    }
    // Noted ahead of the run: the partner reads it only once this frame's pull is done.
    settingsOf(s, madeValues, madeModes);
    madeOpen = expanderOpen;
    madeInput = in;
    madeCount = count;
    madeFrame = env->frame();
    made = true;
    return false;
}

void Detector::propertyChanged(AbstractProperty* property)
{
    if (property == &domain || property == &purpose)
        reset();
}

// The gain change in dB (0 = none, at most the range) of one level sample;
// advances the expander state.
float Detector::gainChange(float d, const Settings& s)
{
    float b;
    if (s.logarithmic) {
        const float level = s.linear ? d : vmath::expf1(d * dbToLn);
        if (s.threshold >= -epsilon) {
            b = 0.0f;
        } else {
            const float a = std::fabs((vmath::expf1(-s.threshold * dbToLn) - 1.0f) * level) + 1.0f;
            b = a <= 1e-10f ? floorDb : levelDecibels(a);
        }
    } else {
        const float level = s.linear ? levelDecibels(d) : d;
        if (s.purpose == expander) {
            const float excess = s.threshold - level; // (level - threshold) * -1
            float r = s.ratio;
            if (expanderOpen) {
                if (s.hysteresis - excess >= 0.0f)
                    r = 1.0f;
                else
                    expanderOpen = false;
            }
            if (!expanderOpen && excess < 0.0f) {
                expanderOpen = true;
                r = 1.0f;
            }
            const float k = s.knee;
            if (k > epsilon && excess >= 0.0f && excess <= k) {
                const float q = excess / k;
                b = q * q * (k * 0.5f) * (r - 1.0f);
            } else {
                b = (excess - k * 0.5f) * (r - 1.0f);
            }
        } else {
            const float excess = softKnee(s.knee, level - s.threshold);
            if (s.purpose == upward)
                b = excess * (s.ratio - 1.0f);
            else
                b = s.ratio >= 100.0f ? excess : excess - excess / s.ratio;
        }
    }
    if (s.rangeKnee > epsilon)
        b = s.range - softKnee(s.rangeKnee, s.range - b);
    b = b > s.range ? s.range : b;
    return b > 0.0f ? b : 0.0f; // NaN gives no change
}

namespace {

// Output of a gain change in the block's domain.
inline float outputOf(float b, bool linear, Detector::Purpose purpose)
{
    if (!linear)
        return b;
    const float g = vmath::expf1((purpose == Detector::upward ? b : -b) * dbToLn);
    return purpose == Detector::downward ? 1.0f - g : g;
}

} // namespace

// Threshold, ratio, knee, range knee, range and hysteresis for the next
// count samples: the held values, or a pull of the buses.
inline void Detector::readSettings(int count, wave::Block* (&b)[6])
{
    settingsReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    if (!heldSettings.heldBlocks(*env, b)) {
        FloatParameterBus* const buses[6] = {&threshold, &ratio, &knee, &rangeKnee, &range, &hysteresis};
        heldSettings.pull(*env, buses, b, count, &settingsReadEnd);
    }
}

void Detector::process(wave::Block* input, wave::Block* output, int count, int)
{
    wave::Block* b[6];
    readSettings(count, b);
    wave::Block* t = b[0];
    wave::Block* r = b[1];
    wave::Block* k = b[2];
    wave::Block* w = b[3];
    wave::Block* g = b[4];
    wave::Block* h = b[5];

    Settings s;
    const int p = purpose.get();
    s.purpose = (p == expander || p == upward) ? Purpose(p) : downward;
    s.logarithmic = kneeStyle.get() == logarithmicKnee;
    s.linear = domain.get() == GainChangeDomain::linear;

    // While every setting holds, the blocks are the held ones, constant at
    // the held values: those are read without touching the blocks.
    const bool held = heldSettings.allHeld(*env);

    // Ratio 1 changes nothing.
    if (!s.logarithmic && (held || r->isConstant()) &&
        std::fabs((held ? heldSettings.value(1) : r->data()[0]) - 1.0f) <= epsilon) {
        if (s.purpose == downward || !s.linear) {
            steadyState = 0.0f;
            setOutput(env->zeroBlock());
        } else {
            steadyState = 1.0f;
            output->fillConstant(1.0f, count);
        }
        return;
    }

    s.threshold = held ? heldSettings.value(0) : t->data()[0];
    s.ratio = held ? heldSettings.value(1) : r->data()[0];
    s.knee = held ? heldSettings.value(2) : k->data()[0];
    s.rangeKnee = held ? heldSettings.value(3) : w->data()[0];
    s.range = held ? heldSettings.value(4) : g->data()[0];
    s.hysteresis = held ? heldSettings.value(5) : h->data()[0];

    // The change a silent input gets, where a smoother settles.
    if (s.purpose == expander && !s.logarithmic) {
        float v = (s.threshold + 180.0f - s.knee * 0.5f) * (s.ratio - 1.0f);
        v = v < s.range ? v : s.range;
        steadyState = s.linear ? float(std::exp(-double(v) * decibelsToNepers)) : v;
    } else if (s.purpose == upward && s.linear) {
        steadyState = 1.0f;
    } else {
        steadyState = 0.0f;
    }

    const bool constantSettings = held || (t->isConstant() && r->isConstant() && k->isConstant() &&
                                           w->isConstant() && g->isConstant() && h->isConstant());
    const bool constantInput = unityInput.get() || input->isConstant();
    if (constantSettings && constantInput) {
        // The expander state settles on the first sample, so all samples agree.
        const float d = unityInput.get() ? 1.0f : input->data()[0];
        output->fillConstant(outputOf(gainChange(d, s), s.linear, s.purpose), count);
        return;
    }
    if (constantSettings) {
        const float* in = input->data();
        float* out = output->data();
        if (partner != nullptr && takeFromPartner(in, out, count, s)) {
            output->setConstant(false);
            return;
        }
        // A held level (silence): one group of samples gives the block.
        if (count >= 8 && vectorRepeatsFirst(in, count))
            runRepeatedInput(out, count, [&](int n) { processConstantSettings(in, out, n, s); });
        else
            processConstantSettings(in, out, count, s);
        output->setConstant(false);
        return;
    }

    const float* in = input->data();
    float* out = output->data();
    if (!constantInput && !s.logarithmic && s.purpose != expander) {
        // Stateless curves with moving settings: the logarithms and
        // exponentials four at a time (each lane as the one-sample forms
        // compute it), the curve per sample.
        const float* level = in;
        // Linear levels of a moving signal go eight wide where the processor
        // can, through all three steps (every lane with the bits below);
        // the rest continue below from `done`.
        int done = 0;
        if (s.linear && count >= 16 && vectorAvx2Available() && !vectorRepeatsFirst(in, count)) {
            const DetectorCurveSettings c{{t->data(), r->data(), k->data(), w->data(), g->data()},
                                          {t->isConstant() ? 0 : 1, r->isConstant() ? 0 : 1, k->isConstant() ? 0 : 1,
                                           w->isConstant() ? 0 : 1, g->isConstant() ? 0 : 1},
                                          s.purpose == upward ? dbToLn : -dbToLn,
                                          s.purpose == upward,
                                          s.purpose == downward};
            done = vectorDetectorCurveAvx2(in, out, count, c);
        }
        int i = done;
        // Groups of four, then the rest one by one.
        const int grouped = count & ~3;
        if (s.linear) {
            float* db = levels.data();
            const __m128 floor = _mm_set1_ps(floorDb);
            if (done == 0 && count >= 8 && vectorRepeatsFirst(in, count)) {
                // A held level (silence): one group and one single sample give every level.
                alignas(16) float v[4];
                _mm_store_ps(v, _mm_max_ps(vmath::decibels4(_mm_set1_ps(in[0])), floor));
                std::fill(db, db + grouped, v[0]);
                std::fill(db + grouped, db + count, levelDecibels(in[0]));
                i = count;
            }
            for (; i + 4 <= count; i += 4)
                _mm_storeu_ps(db + i, _mm_max_ps(vmath::decibels4(_mm_loadu_ps(in + i)), floor));
            for (; i < count; ++i)
                db[i] = levelDecibels(in[i]);
            level = db;
        }
        // The curve four at a time: the scalar steps lane by lane, both sides
        // of each choice computed and selected, so every lane has the bits of
        // the loop below.
        if (!s.linear && count >= 16 && vectorAvx2Available()) {
            // Levels in dB already: eight at a time, the same steps per lane.
            const DetectorCurveSettings c{{t->data(), r->data(), k->data(), w->data(), g->data()},
                                          {t->isConstant() ? 0 : 1, r->isConstant() ? 0 : 1, k->isConstant() ? 0 : 1,
                                           w->isConstant() ? 0 : 1, g->isConstant() ? 0 : 1},
                                          0.0f,
                                          s.purpose == upward,
                                          false};
            done = vectorDetectorCurveDecibelsAvx2(level, out, count, c);
        }
        for (i = done; i < grouped; i += 4)
            _mm_storeu_ps(out + i, curve4(_mm_loadu_ps(level + i), samples4(t, i), samples4(r, i), samples4(k, i),
                                          samples4(w, i), samples4(g, i), s.purpose == upward));
        for (; i < count; ++i) {
            s.threshold = sampleAt(t, i);
            s.ratio = sampleAt(r, i);
            s.knee = sampleAt(k, i);
            s.rangeKnee = sampleAt(w, i);
            s.range = sampleAt(g, i);
            const float excess = softKnee(s.knee, level[i] - s.threshold);
            float b;
            if (s.purpose == upward)
                b = excess * (s.ratio - 1.0f);
            else
                b = s.ratio >= 100.0f ? excess : excess - excess / s.ratio;
            if (s.rangeKnee > epsilon)
                b = s.range - softKnee(s.rangeKnee, s.range - b);
            b = b > s.range ? s.range : b;
            out[i] = b > 0.0f ? b : 0.0f;
        }
        if (s.linear) {
            const __m128 scale = _mm_set1_ps(s.purpose == upward ? dbToLn : -dbToLn);
            const __m128 one = _mm_set1_ps(1.0f);
            i = done;
            if (done == 0 && grouped >= 8 && vectorRepeatsFirst(out, grouped)) {
                // One change over the groups (a silent input below the threshold).
                const __m128 gain = vmath::exp4(_mm_mul_ps(_mm_set1_ps(out[0]), scale));
                alignas(16) float v[4];
                _mm_store_ps(v, s.purpose == downward ? _mm_sub_ps(one, gain) : gain);
                std::fill(out, out + grouped, v[0]);
                i = grouped;
            }
            for (; i + 4 <= count; i += 4) {
                const __m128 gain = vmath::exp4(_mm_mul_ps(_mm_loadu_ps(out + i), scale));
                _mm_storeu_ps(out + i, s.purpose == downward ? _mm_sub_ps(one, gain) : gain);
            }
            for (; i < count; ++i)
                out[i] = outputOf(out[i], true, s.purpose);
        }
        output->setConstant(false);
        return;
    }
    for (int i = 0; i < count; ++i) {
        s.threshold = sampleAt(t, i);
        s.ratio = sampleAt(r, i);
        s.knee = sampleAt(k, i);
        s.rangeKnee = sampleAt(w, i);
        s.range = sampleAt(g, i);
        s.hysteresis = sampleAt(h, i);
        const float d = constantInput ? (unityInput.get() ? 1.0f : in[0]) : in[i];
        out[i] = outputOf(gainChange(d, s), s.linear, s.purpose);
    }
    output->setConstant(false);
}

bool Detector::prepareCurveRun(int count, DetectorCurveSettings& curve)
{
    const int p = purpose.get();
    if (count <= 0 || !vectorAvx2Available() || unityInput.get() || kneeStyle.get() == logarithmicKnee ||
        domain.get() != GainChangeDomain::linear || (p != downward && p != upward))
        return false;
    FloatParameterBus* const buses[6] = {&threshold, &ratio, &knee, &rangeKnee, &range, &hysteresis};
    wave::Block* b[6];
    settingsReadEnd = env->samplePosition() + std::uint64_t(count);
    heldSettings.pull(*env, buses, b, count, &settingsReadEnd);
    // Ratio 1 and constant settings take process's other paths.
    wave::Block* r = b[1];
    if (r->isConstant() && std::fabs(r->data()[0] - 1.0f) <= epsilon)
        return false;
    bool constantSettings = true;
    for (wave::Block* x : b)
        constantSettings = constantSettings && x->isConstant();
    if (constantSettings)
        return false;
    steadyState = p == upward ? 1.0f : 0.0f;
    const bool up = p == upward;
    curve = DetectorCurveSettings{{b[0]->data(), b[1]->data(), b[2]->data(), b[3]->data(), b[4]->data()},
                                  {b[0]->isConstant() ? 0 : 1, b[1]->isConstant() ? 0 : 1, b[2]->isConstant() ? 0 : 1,
                                   b[3]->isConstant() ? 0 : 1, b[4]->isConstant() ? 0 : 1},
                                  up ? dbToLn : -dbToLn,
                                  up,
                                  p == downward};
    return true;
}

bool Detector::prepareLinearRun(const wave::Block* input, int count, LinearRun& run)
{
    const int p = purpose.get();
    if (count <= 0 || unityInput.get() || input->isConstant() || kneeStyle.get() == logarithmicKnee ||
        domain.get() != GainChangeDomain::linear || p == expander || p == upward)
        return false;
    wave::Block* b[6];
    readSettings(count, b);
    // process's choices: ratio 1 passes; constant settings take the plain
    // knee law (no range knee, a range of at least 0); moving ones the
    // eight-wide curve, which needs AVX2.
    const bool held = heldSettings.allHeld(*env);
    bool constant = held;
    if (!held) {
        constant = true;
        for (const wave::Block* x : b)
            constant = constant && x->isConstant();
    }
    auto value = [&](int k) { return held ? heldSettings.value(k) : b[k]->data()[0]; };
    if ((held || b[1]->isConstant()) && std::fabs(value(1) - 1.0f) <= epsilon)
        return false;
    if (constant) {
        if (value(3) > epsilon || !(value(4) >= 0.0f))
            return false;
        run.fixed = true;
        run.threshold = value(0);
        run.knee = value(2);
        run.ratio = value(1);
        run.range = value(4);
    } else {
        if (count < 16 || !vectorAvx2Available() || vectorRepeatsFirst(input->data(), count))
            return false;
        run.fixed = false;
        run.curve = DetectorCurveSettings{{b[0]->data(), b[1]->data(), b[2]->data(), b[3]->data(), b[4]->data()},
                                          {b[0]->isConstant() ? 0 : 1, b[1]->isConstant() ? 0 : 1,
                                           b[2]->isConstant() ? 0 : 1, b[3]->isConstant() ? 0 : 1,
                                           b[4]->isConstant() ? 0 : 1},
                                          -dbToLn,
                                          false,
                                          true};
    }
    steadyState = 0.0f;
    return true;
}

void Detector::finishCurveRun()
{
    wave::Block* output = block();
    output->setConstant(false);
    setOutput(output);
    stamp();
}

namespace {

// The stateless downward or upward curve on levels in dB with fixed settings,
// eight at a time where eightWide says, then four at a time, then one by one.
void curveOnDecibels(const float* level, float* out, int count, float threshold, float ratioValue, float kneeWidth,
                     float rangeWidth, float limit, bool upwardCurve, bool eightWide)
{
    const float slope = upwardCurve ? ratioValue - 1.0f : (ratioValue >= 100.0f ? 1.0f : 0.0f);
    const bool divide = !upwardCurve && ratioValue < 100.0f;
    // Four at a time with the moving-settings curve: the same division
    // per lane (a reciprocal would change the bits), same steps.
    const __m128 threshold4 = _mm_set1_ps(threshold);
    const __m128 ratio4 = _mm_set1_ps(ratioValue);
    const __m128 knee4 = _mm_set1_ps(kneeWidth);
    const __m128 rangeKnee4 = _mm_set1_ps(rangeWidth);
    const __m128 range4 = _mm_set1_ps(limit);
    int i = 0;
    // Eight at a time: the same steps per lane.
    if (eightWide) {
        const DetectorCurveSettings c{{&threshold, &ratioValue, &kneeWidth, &rangeWidth, &limit},
                                      {0, 0, 0, 0, 0},
                                      0.0f,
                                      upwardCurve,
                                      false};
        i = vectorDetectorCurveDecibelsAvx2(level, out, count, c);
    }
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i,
                      curve4(_mm_loadu_ps(level + i), threshold4, ratio4, knee4, rangeKnee4, range4, upwardCurve));
    for (; i < count; ++i) {
        const float excess = softKnee(kneeWidth, level[i] - threshold);
        float b = divide ? excess - excess / ratioValue : excess * slope;
        if (rangeWidth > epsilon)
            b = limit - softKnee(rangeWidth, limit - b);
        b = b > limit ? limit : b;
        out[i] = b > 0.0f ? b : 0.0f;
    }
}

} // namespace

bool Detector::prepareDecibelRun(int count, DecibelRun& run)
{
    const int p = purpose.get();
    if (count <= 0 || unityInput.get() || kneeStyle.get() == logarithmicKnee ||
        domain.get() != GainChangeDomain::decibels || p == expander || p == upward)
        return false;
    wave::Block* b[6];
    readSettings(count, b);
    // process's choices: ratio 1 passes; fixed settings take the curve of
    // processConstantSettings.
    const bool held = heldSettings.allHeld(*env);
    if (!held)
        for (const wave::Block* x : b)
            if (!x->isConstant())
                return false;
    auto value = [&](int k) { return held ? heldSettings.value(k) : b[k]->data()[0]; };
    if (std::fabs(value(1) - 1.0f) <= epsilon)
        return false;
    run.threshold = value(0);
    run.ratio = value(1);
    run.knee = value(2);
    run.rangeKnee = value(3);
    run.range = value(4);
    run.eightWideEnd = count >= 16 && vectorAvx2Available() ? count & ~7 : 0;
    steadyState = 0.0f;
    return true;
}

void Detector::fillDecibelRun(const DecibelRun& run, const float* level, int begin, int end)
{
    float* out = block()->data();
    // The whole frame's split: groups of eight up to eightWideEnd, then fours, then single samples.
    const int wide = std::clamp(run.eightWideEnd, begin, end);
    if (wide > begin)
        curveOnDecibels(level + begin, out + begin, wide - begin, run.threshold, run.ratio, run.knee, run.rangeKnee,
                        run.range, false, true);
    if (end > wide)
        curveOnDecibels(level + wide, out + wide, end - wide, run.threshold, run.ratio, run.knee, run.rangeKnee,
                        run.range, false, false);
}

void Detector::processConstantSettings(const float* in, float* out, int count, const Settings& s)
{
    // The vector laws cover the plain curves (no range knee, a range of at least 0).
    const bool plain = !s.logarithmic && !(s.rangeKnee > epsilon) && s.range >= 0.0f;
    if (plain && s.linear && s.purpose == downward) {
        vectorDetectorKneeFixed(in, s.threshold, s.knee, s.ratio, s.range, out, count);
        return;
    }
    if (plain && s.purpose == expander) {
        std::uint8_t open = expanderOpen ? 1 : 0;
        const float* t = spreadThreshold.constant(s.threshold, count);
        const float* r = spreadRatio.constant(s.ratio, count);
        const float* g = spreadRange.constant(s.range, count);
        if (s.linear)
            vectorDetectorSoftKnee(in, t, r, g, s.hysteresis, s.knee, open, out, count);
        else
            vectorDetectorHardKnee(in, t, r, g, s.hysteresis, s.knee, open, out, count);
        expanderOpen = open != 0;
        return;
    }
    if (s.logarithmic) {
        // Stateless: four at a time with the kernels the one-sample forms use,
        // so every lane equals gainChange and outputOf of its sample.
        int i = 0;
        if (!(s.rangeKnee > epsilon)) {
            const __m128 scaleIn = _mm_set1_ps(dbToLn);
            const bool open = !(s.threshold >= -epsilon);
            const float factorValue = vmath::expf1(-s.threshold * dbToLn) - 1.0f;
            if (count >= 16 && vectorAvx2Available()) {
                const DetectorLogCurve c{dbToLn,        factorValue, s.range, s.purpose == upward ? dbToLn : -dbToLn,
                                         open,          s.linear,    s.linear, s.purpose == downward};
                i = vectorDetectorLogarithmicAvx2(in, out, count, c);
            }
            const __m128 factor = _mm_set1_ps(factorValue);
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 tiny = _mm_set1_ps(1e-10f);
            const __m128 floor = _mm_set1_ps(floorDb);
            const __m128 range = _mm_set1_ps(s.range);
            const __m128 scaleOut = _mm_set1_ps(s.purpose == upward ? dbToLn : -dbToLn);
            for (; i + 4 <= count; i += 4) {
                __m128 level = _mm_loadu_ps(in + i);
                if (!s.linear)
                    level = vmath::exp4(_mm_mul_ps(level, scaleIn));
                __m128 b = _mm_setzero_ps();
                if (open) {
                    const __m128 a = _mm_add_ps(vmath::abs4(_mm_mul_ps(factor, level)), one);
                    const __m128 db = _mm_max_ps(vmath::decibels4(a), floor);
                    b = vmath::select4(_mm_cmple_ps(a, tiny), floor, db);
                }
                b = _mm_max_ps(_mm_min_ps(range, b), _mm_setzero_ps());
                if (s.linear) {
                    b = vmath::exp4(_mm_mul_ps(b, scaleOut));
                    if (s.purpose == downward)
                        b = _mm_sub_ps(one, b);
                }
                _mm_storeu_ps(out + i, b);
            }
        }
        for (; i < count; ++i)
            out[i] = outputOf(gainChange(in[i], s), s.linear, s.purpose);
        return;
    }

    // Levels in dB, the curve, then back to the linear domain with the kernels.
    const float* level = in;
    if (s.linear) {
        vectorGainToDecibels(in, levels.data(), count);
        level = levels.data();
    }
    Settings dbSettings = s;
    dbSettings.linear = false;
    if (s.purpose == expander) {
        for (int i = 0; i < count; ++i)
            out[i] = gainChange(level[i], dbSettings);
    } else {
        curveOnDecibels(level, out, count, s.threshold, s.ratio, s.knee, s.rangeKnee, s.range, s.purpose == upward,
                        count >= 16 && vectorAvx2Available());
    }
    if (!s.linear)
        return;
    const float sign = s.purpose == upward ? 1.0f : -1.0f;
    for (int i = 0; i < count; ++i)
        out[i] *= sign;
    vectorDecibelsToGain(out, out, count);
    if (s.purpose == downward)
        for (int i = 0; i < count; ++i)
            out[i] = 1.0f - out[i];
}
