#include "engine/styles/quellix_compressor.h"
#include "engine/blocks/pairing.h"
#include "core/maths/numeric.h"

#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/function_table.h"
#include "dsp/kernels/plain_pairs_avx2.h"
#include "dsp/kernels/series_steps_avx2.h"
#include "dsp/kernels/vector_kernels.h"
#include "engine/styles/third_generation_style.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>

namespace {

constexpr float epsilon = 1.1920929e-7f;

bool isFirstGeneration(int s) { return s >= styleClean && s <= styleOpto; }
bool isSecondGeneration(int s) { return s >= styleVocal && s <= stylePumping; }
bool isThirdGeneration(int s) { return s >= styleSmooth && s <= styleUpward; }

void setTime(FloatParameterBus& bus, float seconds) { bus.setValue(seconds, -1.0f); }

} // namespace

QuellixCompressor::QuellixCompressor(wave::Environment* environment, QuellixV1Style* const* styles)
    : wave::Filter(environment)
    , mix(environment, 1.0f)
    , inputForwarder(environment, &inputProducer)
    , vocalReleaseSource(environment, 0.0f)
    , v1Styles(styles)
    , detector(environment)
    , capacitors{new Capacitor(environment, &sharedExpTable()), new Capacitor(environment, &sharedExpTable()),
                 new Capacitor(environment, &sharedExpTable())}
    , mixers{new Mixer(environment, 2), new Mixer(environment, 2)}
    , releaseScaler(environment)
    , detectorFilter(environment, 8, 0)
    , peakHold(environment, 10.0f)
    , curve(environment)
    , converter(environment)
{
    mix.setSmoothedValueRange(0.0f, 2.0f);
    vocalReleaseSource.parameter.setRange(0.0f, 20.0f);
    registerForReset();

    detector.knee.setSmoothedValueRange(0.0f, 72.0f);
    for (Mixer* m : mixers)
        m->operation = Mixer::MaxAbs;
    releaseScaler.gain.setSmoothedValueRange(0.0f, 1000.0f);
    detectorFilter.shape = EQFilter::Shape(0);
    detectorFilter.slope.setRange(-1.0f, 9.0f);
    detectorFilter.slope = 0.0f;
    detectorFilter.frequency.setValue(3.321928f, 0.0f);
    peakHold.holdTime.setValue(10.0f, 0.0f);
    // Read only by the detector filter, which takes any block.
    peakHold.handsOnPartnerBlock = true;
    curve.amount.setSmoothedValueRange(0.0f, 1.0f);
    curve.amount.setValue(1.0f, 0.0f);
    converter.conversion = DBConverter::reductionToDecibels;

    // Smooth, Versatile, Vari-Mu, Op-El, Upward.
    createThirdGenerationStyles(environment, algorithms);

    updateTimeConstants();
    configureStyle();
}

QuellixCompressor::~QuellixCompressor()
{
    if (pairedCompressor != nullptr && pairedCompressor->pairedCompressor == this)
        pairedCompressor->pairedCompressor = nullptr;
    for (ThirdGenerationStyle*& a : algorithms) {
        delete a;
        a = nullptr;
    }
    for (Mixer*& m : mixers)
        delete m;
    for (Capacitor*& c : capacitors)
        delete c;
}

ThirdGenerationStyle* QuellixCompressor::algorithm(CompressorStyle s) const
{
    return isThirdGeneration(s) ? algorithms[s - styleSmooth] : nullptr;
}

bool QuellixCompressor::isIdle() const
{
    for (double s : v1State)
        if (!(std::fabs(float(s)) <= 1e-8f))
            return false;
    return true;
}

void QuellixCompressor::reset()
{
    updateTimeConstants();
    v1State[0] = v1State[1] = v1State[2] = 0.0;
}

void QuellixCompressor::process(wave::Block* input, wave::Block* output, int count, int)
{
    wave::Block* mixBlock = mix.pull(count);
    const int s = style.get();
    if (s == styleTtm) {
        setOutput(env->zeroBlock());
        return;
    }

    wave::Block* source = output;
    if (isFirstGeneration(s))
        processFirstGeneration(input, output->data(), count);
    else {
        runCapacitorChain(count);
        source = activeOutput != nullptr ? activeOutput->pull(count) : env->zeroBlock();
    }
    applyMix(mixBlock, source, output, count);
}

void QuellixCompressor::applyMix(wave::Block* mixBlock, wave::Block* source, wave::Block* output, int count)
{
    float* out = output->data();
    const float* src = source->data();
    if (mixBlock->isConstant()) {
        const float m = mixBlock->data()[0];
        if (std::fabs(m - 1.0f) <= epsilon) {
            setOutput(source);
            return;
        }
        if (source->isConstant()) {
            output->fillConstant(src[0] * m, count);
            return;
        }
        for (int i = 0; i < count; ++i)
            out[i] = src[i] * m;
    } else {
        const float* m = mixBlock->data();
        for (int i = 0; i < count; ++i)
            out[i] = src[i] * m[i];
    }
    output->setConstant(false);
}

// Settings of one block of the first-generation gain computer.
struct FirstGenerationBlock
{
    bool feedback;
    double thr, rat, slope, releaseFactor, attackSamples, releaseSamples;
    float kneeWidth, rng, fs;
    bool autoRel;
};

namespace {

// A style's static curve times the slope, at least 0, with the knee's
// constants folded once per block and the table read and the blend each fused
// into multiply-adds: with feedback it sits on the recursion; without, it
// saves the per-sample division of the targets worked out ahead.
struct FusedCurve
{
    enum Mode { straight, table, wide, narrow };
    Mode mode = straight;
    float knee = 0.0f, half = 0.0f;
    // With feedback the quadratic takes the knee's reciprocal: the division
    // would sit on the recursion.
    bool feedback = false;
    float inverseKnee = 0.0f;
    double xScale = 1.0;        // x to the knee table's argument
    double positionScale = 0.0; // x to the table's position
    double tableGain = 1.0, quadraticGain = 0.0;
    double slope = 1.0;
    // Classic's fed-back curve: the ratio, and the ratio times positionScale,
    // so that the table position comes from the state in one multiply-add.
    double ratio = 1.0, ratioPositionScale = 0.0;

    void prepare(const QuellixV1Style& st, float kneeWidth, double ratio, double ratioSlope, bool withFeedback)
    {
        constexpr float epsilon = 1.1920929e-7f;
        knee = kneeWidth;
        half = kneeWidth * 0.5f;
        feedback = withFeedback;
        inverseKnee = kneeWidth > 0.0f ? 1.0f / kneeWidth : 0.0f;
        slope = ratio < 100.0 ? ratioSlope : 1.0;
        xScale = 1.0;
        tableGain = slope;
        quadraticGain = 0.0;
        if (kneeWidth < epsilon) {
            mode = straight;
        } else if (std::fabs(kneeWidth - 24.0f) <= epsilon) {
            mode = table;
        } else {
            const float k = kneeWidth * 0.013888889f;
            if (k >= 0.33333334f) {
                // blend (c - t) + t
                const double blend = static_cast<double>((k - 0.33333334f) * 1.5f);
                mode = wide;
                tableGain = (1.0 - blend) * slope;
                quadraticGain = blend * slope;
            } else {
                // (t(x / w) w - c) w^2 + c
                const float e = 3.0f * k;
                const double width = static_cast<double>(e), square = static_cast<double>(e * e);
                mode = narrow;
                xScale = 1.0 / width;
                tableGain = width * square * slope;
                quadraticGain = (1.0 - square) * slope;
            }
        }
        positionScale = xScale * st.kneeTable.scale;
        this->ratio = ratio;
        ratioPositionScale = ratio * positionScale;
    }

    // Classic's fed-back argument x = (g - s1 - s2) ratio and the knee
    // table's position of x, each a multiply-add away from s2 (the last state
    // ready), from gr = g ratio.
    __attribute__((always_inline)) inline void fedBackArguments(const QuellixV1Style& st, double gr, double s1,
                                                                double s2, double& x, double& position) const
    {
        using libraryexp::fusedMultiplyAdd;
        x = fusedMultiplyAdd(s2, -ratio, fusedMultiplyAdd(s1, -ratio, gr));
        position = fusedMultiplyAdd(s2, -ratioPositionScale,
                                    fusedMultiplyAdd(s1, -ratioPositionScale,
                                                     fusedMultiplyAdd(gr, positionScale, -st.kneeTable.offset)));
    }

    // operator() with feedback for fedBackArguments' x and position. The
    // read truncates, as the two-lane loop's does: where it counts (z above
    // the floor and below 100) the position lies in (-1, 2^30).
    __attribute__((always_inline)) inline double fedBack(const QuellixV1Style& st, double x, double position) const
    {
        if (mode == straight)
            return std::max(x * slope, 0.0);
        float c = static_cast<float>(x);
        const float q = (half + c) * inverseKnee;
        const float inside = q * q * half;
        c = (-half <= c && c <= half) ? inside : c;
        constexpr double kneeFloor = -19.99999988079071;
        const double z = x * xScale;
        double t = 0.0;
        if (z >= 100.0)
            t = (z - 100.0) * st.kneeSlope + st.kneeTop;
        else if (z > kneeFloor) {
            const int whole = _mm_cvttsd_si32(_mm_set_sd(position));
            const unsigned index = unsigned(whole & st.kneeTable.mask());
            t = libraryexp::fusedMultiplyAdd(st.kneeSlopes[index], position - double(whole),
                                             st.kneeTable.values[index]);
        }
        const double y = mode == table ? t * tableGain
                                       : libraryexp::fusedMultiplyAdd(static_cast<double>(c), quadraticGain, t * tableGain);
        return std::max(y, 0.0);
    }

    __attribute__((always_inline)) inline double operator()(const QuellixV1Style& st, double x) const
    {
        if (mode == straight)
            return std::max(x * slope, 0.0);
        float c = static_cast<float>(x);
        if (feedback) {
            // On the recursion: no branch for noise to mispredict.
            const float q = (half + c) * inverseKnee;
            const float inside = q * q * half;
            c = (-half <= c && c <= half) ? inside : c;
        } else if (-half <= c && c <= half) {
            const float q = (half + c) / knee;
            c = q * q * half;
        }
        // kneeCurve at x * xScale.
        constexpr double kneeFloor = -19.99999988079071;
        const double z = x * xScale;
        double t = 0.0;
        if (z >= 100.0)
            t = (z - 100.0) * st.kneeSlope + st.kneeTop;
        else if (z > kneeFloor)
            t = fusedLookup(st.kneeTable, st.kneeSlopes.data(), x, positionScale);
        // The quadratic's float steps are the longer path: it goes last.
        const double y = mode == table ? t * tableGain
                                       : libraryexp::fusedMultiplyAdd(static_cast<double>(c), quadraticGain, t * tableGain);
        return std::max(y, 0.0);
    }
};

// a * b + c in one rounding, four lanes (the compiler is not asked to contract).
__attribute__((target("avx2"), always_inline)) inline __m256d fusedMultiplyAdd4(__m256d a, __m256d b, __m256d c)
{
    asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
    return c;
}

// table[index[0..3]] by four loads: on the processors measured a gather of
// four took several times as long.
__attribute__((target("avx2"), always_inline)) inline __m256d loadFour(const double* table, __m128i index)
{
    // Masked indices are not negative: unsigned, the address takes no sign extension.
    const unsigned i0 = unsigned(_mm_cvtsi128_si32(index)), i1 = unsigned(_mm_extract_epi32(index, 1));
    const unsigned i2 = unsigned(_mm_extract_epi32(index, 2)), i3 = unsigned(_mm_extract_epi32(index, 3));
    return _mm256_setr_m128d(_mm_loadh_pd(_mm_load_sd(table + i0), table + i1),
                             _mm_loadh_pd(_mm_load_sd(table + i2), table + i3));
}

// The targets without feedback, max(min(float(curve(in - thr)), rng), 0),
// four samples at a time with the same steps and roundings as FusedCurve
// (std::max(a, b) is max(b, a) in the lanes: NaN stays NaN). Returns how
// many samples it worked out: the largest multiple of four up to n.
__attribute__((target("avx2"))) int fusedTargets4(const FusedCurve& f, const QuellixV1Style& st, double thr, float rng,
                                                  const float* in, int n, double* y)
{
    const __m256d zero = _mm256_setzero_pd();
    const __m128 rangeLimit = _mm_set1_ps(rng);
    const __m256d threshold = _mm256_set1_pd(thr);
    const __m256d slope = _mm256_set1_pd(f.slope);
    const __m128 half = _mm_set1_ps(f.half), lowHalf = _mm_set1_ps(-f.half), knee = _mm_set1_ps(f.knee);
    const __m256d xScale = _mm256_set1_pd(f.xScale), positionScale = _mm256_set1_pd(f.positionScale);
    const __m256d negOffset = _mm256_set1_pd(-st.kneeTable.offset);
    const __m256d hundred = _mm256_set1_pd(100.0), kneeFloor = _mm256_set1_pd(-19.99999988079071);
    const __m256d kneeSlope = _mm256_set1_pd(st.kneeSlope), kneeTop = _mm256_set1_pd(st.kneeTop);
    const __m256d guardLow = _mm256_set1_pd(-1073741824.0), guardHigh = _mm256_set1_pd(1073741824.0);
    const __m256d tableGain = _mm256_set1_pd(f.tableGain), quadraticGain = _mm256_set1_pd(f.quadraticGain);
    const __m128i mask = _mm_set1_epi32(st.kneeTable.mask());
    const double* values = st.kneeTable.values.data();
    const double* slopes = st.kneeSlopes.data();
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d x = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + j)), threshold);
        __m256d curve;
        if (f.mode == FusedCurve::straight)
            curve = _mm256_max_pd(zero, _mm256_mul_pd(x, slope));
        else {
            __m128 c = _mm256_cvtpd_ps(x);
            const __m128 inside = _mm_and_ps(_mm_cmple_ps(lowHalf, c), _mm_cmple_ps(c, half));
            const __m128 q = _mm_div_ps(_mm_add_ps(half, c), knee);
            c = _mm_blendv_ps(c, _mm_mul_ps(_mm_mul_ps(q, q), half), inside);
            const __m256d z = _mm256_mul_pd(x, xScale);
            const __m256d high = _mm256_cmp_pd(z, hundred, _CMP_GE_OQ);
            const __m256d middle = _mm256_cmp_pd(z, kneeFloor, _CMP_GT_OQ);
            const __m256d top = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(z, hundred), kneeSlope), kneeTop);
            const __m256d position = fusedMultiplyAdd4(x, positionScale, negOffset);
            const __m256d held = _mm256_and_pd(_mm256_cmp_pd(position, guardLow, _CMP_GT_OQ),
                                               _mm256_cmp_pd(position, guardHigh, _CMP_LT_OQ));
            const __m256d i = _mm256_and_pd(_mm256_floor_pd(position), held);
            const __m256d fraction = _mm256_and_pd(_mm256_sub_pd(position, i), held);
            const __m128i index = _mm_and_si128(_mm256_cvttpd_epi32(i), mask);
            const __m256d read = fusedMultiplyAdd4(loadFour(slopes, index), fraction, loadFour(values, index));
            const __m256d t = _mm256_blendv_pd(_mm256_and_pd(read, middle), top, high);
            const __m256d scaled = _mm256_mul_pd(t, tableGain);
            const __m256d sum = f.mode == FusedCurve::table
                                    ? scaled
                                    : fusedMultiplyAdd4(_mm256_cvtps_pd(c), quadraticGain, scaled);
            curve = _mm256_max_pd(zero, sum);
        }
        const __m128 limited = _mm_min_ps(rangeLimit, _mm256_cvtpd_ps(curve));
        _mm256_storeu_pd(y + j, _mm256_max_pd(zero, _mm256_cvtps_pd(limited)));
    }
    return j;
}

// The feedback curve's inputs min(float(in - thr), rng) in double, four
// samples at a time (the same roundings as the per-sample step); returns how
// many it worked out.
__attribute__((target("avx2"))) int feedbackInputs4(double thr, float rng, const float* in, int n, double* g)
{
    const __m256d threshold = _mm256_set1_pd(thr);
    const __m128 rangeLimit = _mm_set1_ps(rng);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d x = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(in + j)), threshold);
        _mm256_storeu_pd(g + j, _mm256_cvtps_pd(_mm_min_ps(rangeLimit, _mm256_cvtpd_ps(x))));
    }
    return j;
}

// One compressor's run of the gain computer's per-sample loop. For the three
// styles of this module the curve and the envelope step are called directly
// (inlined, with the exp that Exp names); any other style object goes through
// its virtual functions.
template <typename Style, bool direct, typename Exp = LibraryExp>
struct FirstGenerationLane
{
    const FunctionTable& expTable = sharedExpTable();
    const Style& st;
    const FirstGenerationBlock& k;
    double* v1State;
    V1CoefficientCache& cache;
    float* out;
    double state[3];
    V1CoefficientCache c;
    V1FixedCoefficients fixed;
    FusedCurve fusedCurve;
    static constexpr bool fusedTargets = direct && Exp::fused;

    FirstGenerationLane(const Style& st, const FirstGenerationBlock& k, double* v1State, V1CoefficientCache& cache,
                        float* out)
        : st(st), k(k), v1State(v1State), cache(cache), out(out), state{v1State[0], v1State[1], v1State[2]},
          c(cache)
    {
        if constexpr (direct)
            if (!k.autoRel)
                Style::template fixCoefficients<Exp>(fixed, k.attackSamples, k.releaseSamples, c, k.fs);
        if constexpr (fusedTargets)
            fusedCurve.prepare(st, k.kneeWidth, k.rat, k.slope, k.feedback);
        fixed.expSlopes = st.expSlopes.data();
    }

    // The curve's argument for an input sample (dB) at the present state.
    __attribute__((always_inline)) inline double curveInput(float in) const
    {
        double x = double(in) - k.thr;
        if (k.feedback) {
            // Classic's state[0] is state[2] + state[1]: the fused loop takes
            // state[1] off first, before state[2] is out of its step.
            if constexpr (fusedTargets && std::is_same_v<Style, ClassicStyle>)
                x = ((double(std::min(float(x), k.rng)) - state[1]) - state[2]) * k.rat;
            else
                x = (double(std::min(float(x), k.rng)) - state[0]) * k.rat;
        }
        return x;
    }

    // The reduction the envelope follows for a curve argument.
    __attribute__((always_inline)) inline double target(double x) const
    {
        if constexpr (fusedTargets) {
            if (k.feedback)
                return fusedCurve(st, x);
            return std::max(static_cast<double>(std::min(static_cast<float>(fusedCurve(st, x)), k.rng)), 0.0);
        }
        double y = direct ? st.staticGainCurve(x, k.kneeWidth) : st.gainCurve(x, k.kneeWidth);
        if (k.rat < 100.0)
            y *= k.slope;
        if (!k.feedback)
            y = std::min(float(y), k.rng);
        return std::max(y, 0.0);
    }

    // Classic's fused loop with feedback: the curve's argument and the table
    // position from the state (FusedCurve::fedBackArguments).
    static constexpr bool classicFedBack = fusedTargets && std::is_same_v<Style, ClassicStyle>;

    // feedbackInputs' g of an input sample.
    __attribute__((always_inline)) inline double feedbackInput(float in) const
    {
        return double(std::min(float(double(in) - k.thr), k.rng));
    }

    __attribute__((always_inline)) inline void step(int i)
    {
        if constexpr (classicFedBack)
            if (k.feedback) {
                feedbackStep(i, feedbackInput(out[i]));
                return;
            }
        follow(i, target(curveInput(out[i])));
    }

    // With feedback: the part of the curve's argument that does not depend
    // on the state, worked out ahead over a run (FusedCurve's loop only).
    __attribute__((always_inline)) inline void feedbackInputs(int from, int n, double* g) const
    {
        int j = feedbackInputs4(k.thr, k.rng, out + from, n, g);
        for (; j < n; ++j)
            g[j] = feedbackInput(out[from + j]);
    }
    // step with feedbackInputs' g for sample i.
    __attribute__((always_inline)) inline void feedbackStep(int i, double g)
    {
        double x;
        if constexpr (classicFedBack) {
            double position;
            fusedCurve.fedBackArguments(st, g * k.rat, state[1], state[2], x, position);
            follow(i, fusedCurve.fedBack(st, x, position));
            return;
        } else if constexpr (std::is_same_v<Style, ClassicStyle>)
            x = ((g - state[1]) - state[2]) * k.rat;
        else
            x = (g - state[0]) * k.rat;
        follow(i, target(x));
    }

    // Without feedback the targets do not depend on the state: worked out
    // ahead over a run of samples, off the recursion.
    static constexpr int run = 64;
    __attribute__((always_inline)) inline void targets(int from, int n, double* y) const
    {
        int j = 0;
        if constexpr (fusedTargets)
            j = fusedTargets4(fusedCurve, st, k.thr, k.rng, out + from, n, y);
        for (; j < n; ++j)
            y[j] = target(curveInput(out[from + j]));
    }

    // The envelope's step towards the target y; writes output sample i.
    __attribute__((always_inline)) inline void follow(int i, double y)
    {
        double rel = k.releaseSamples;
        if (k.autoRel)
            rel = (direct ? st.QuellixV1Style::autoReleaseTime(state[0], k.releaseFactor)
                          : st.autoReleaseTime(state[0], k.releaseFactor)) *
                  k.fs;
        if constexpr (direct) {
            if (k.autoRel)
                Style::template step<Exp>(expTable, state, y, k.attackSamples, rel, c, k.fs);
            else
                Style::template fixedStep<Exp>(expTable, state, y, k.attackSamples, fixed, c, k.fs);
        } else
            st.envelopeStep(state, y, k.attackSamples, rel, c, k.fs);
        // A broken sample must not stick in the envelope.
        if constexpr (fusedTargets && std::is_same_v<Style, OptoStyle>) {
            // s * 0 is an exact 0 for a finite s and NaN otherwise: one test
            // for the three.
            if (std::isnan(libraryexp::fusedMultiplyAdd(state[2], 0.0, libraryexp::fusedMultiplyAdd(state[1], 0.0, state[0] * 0.0)))) [[unlikely]]
                state[0] = state[1] = state[2] = 0.0;
        } else if (!std::isfinite(state[0]) || !std::isfinite(state[1]) || !std::isfinite(state[2]))
            state[0] = state[1] = state[2] = 0.0;
        out[i] = float(state[0]);
    }

    // Runs sample 0. When the block's input holds still (inputRepeats) and
    // that step left the state as it was, every later step would repeat it bit
    // for bit: the rest of the block is sample 0 again (true). A held input
    // whose state still moves (a release dying away in double) runs the rest
    // of the block here (true): the target is a function of the curve's
    // argument alone, which moves only with a fed-back state, so it is worked
    // out again only when the argument's bits change.
    bool firstStepRests(bool inputRepeats, int count)
    {
        if (count <= 0)
            return true;
        const float held = out[0];
        double before[3] = {state[0], state[1], state[2]};
        step(0);
        if (count == 1 || !inputRepeats)
            return false;
        if (std::memcmp(before, state, sizeof before) == 0) {
            std::fill(out + 1, out + count, out[0]);
            return true;
        }
        if constexpr (classicFedBack)
            if (k.feedback) {
                // The target is a function of the argument and the position.
                const double gr = feedbackInput(held) * k.rat;
                double x[2], y = 0.0;
                for (int i = 1; i < count; ++i) {
                    double now[2];
                    fusedCurve.fedBackArguments(st, gr, state[1], state[2], now[0], now[1]);
                    if (i == 1 || std::memcmp(now, x, sizeof x) != 0) {
                        std::memcpy(x, now, sizeof x);
                        y = fusedCurve.fedBack(st, x[0], x[1]);
                    }
                    follow(i, y);
                }
                return true;
            }
        double x = curveInput(held), y = target(x);
        for (int i = 1; i < count; ++i) {
            if (k.feedback) {
                const double now = curveInput(held);
                if (std::memcmp(&now, &x, sizeof x) != 0) {
                    x = now;
                    y = target(x);
                }
            }
            follow(i, y);
        }
        return true;
    }

    void finish()
    {
        v1State[0] = state[0];
        v1State[1] = state[1];
        v1State[2] = state[2];
        cache = c;
    }
};

// a * b + c in one rounding, two lanes (the compiler is not asked to contract).
__attribute__((target("avx2"), always_inline)) inline __m128d fusedMultiplyAdd2(__m128d a, __m128d b, __m128d c)
{
    asm("vfmadd231pd %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
    return c;
}

// fusedPosition and the slope read of two lanes where every lane that is used
// has a position in [0, 2^30): the truncation is the floor and the guard
// holds, so neither sits on the chain; two loads each, shorter than a gather.
// Lanes outside read some entry of the table, to be discarded.
__attribute__((target("avx2"), always_inline)) inline __m128d positiveRead2(__m128d position, const double* values,
                                                                            const double* slopes, unsigned mask)
{
    const __m128i whole = _mm_cvttpd_epi32(position);
    const __m128d fraction = _mm_sub_pd(position, _mm_cvtepi32_pd(whole));
    // Both lanes' integers in one move to a general register, each masked
    // there: shorter than an extract. Masked indices are not negative:
    // unsigned, the address takes no sign extension.
    const unsigned long long both = static_cast<unsigned long long>(_mm_cvtsi128_si64(whole));
    const unsigned i0 = unsigned(both) & mask, i1 = unsigned(both >> 32) & mask;
    return fusedMultiplyAdd2(_mm_loadh_pd(_mm_load_sd(slopes + i0), slopes + i1), fraction,
                             _mm_loadh_pd(_mm_load_sd(values + i0), values + i1));
}

// g ratio (gr) and gr * positionScale - offset, each lane a's from ga and
// lane b's from gb, as lane pairs: gr[2j], gr[2j + 1] of sample j. The
// operations and roundings of runClassicPairLanes' per-sample step.
__attribute__((target("avx2"), always_inline)) inline void pairFeedbackArguments(const double* ga, const double* gb,
                                                                                 int n, __m128d rat,
                                                                                 __m128d positionScale,
                                                                                 __m128d negOffset, double* gr,
                                                                                 double* base)
{
    const __m256d rat4 = _mm256_broadcast_pd(&rat), scale4 = _mm256_broadcast_pd(&positionScale);
    const __m256d offset4 = _mm256_broadcast_pd(&negOffset);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m256d ra = _mm256_loadu_pd(ga + j), rb = _mm256_loadu_pd(gb + j);
        // Samples j, j + 2 and j + 1, j + 3.
        const __m256d even = _mm256_mul_pd(_mm256_unpacklo_pd(ra, rb), rat4);
        const __m256d odd = _mm256_mul_pd(_mm256_unpackhi_pd(ra, rb), rat4);
        const __m256d evenBase = fusedMultiplyAdd4(even, scale4, offset4);
        const __m256d oddBase = fusedMultiplyAdd4(odd, scale4, offset4);
        _mm256_store_pd(gr + 2 * j, _mm256_permute2f128_pd(even, odd, 0x20));
        _mm256_store_pd(gr + 2 * j + 4, _mm256_permute2f128_pd(even, odd, 0x31));
        _mm256_store_pd(base + 2 * j, _mm256_permute2f128_pd(evenBase, oddBase, 0x20));
        _mm256_store_pd(base + 2 * j + 4, _mm256_permute2f128_pd(evenBase, oddBase, 0x31));
    }
    for (; j < n; ++j) {
        const __m128d r = _mm_mul_pd(_mm_loadh_pd(_mm_load_sd(ga + j), gb + j), rat);
        _mm_store_pd(gr + 2 * j, r);
        _mm_store_pd(base + 2 * j, fusedMultiplyAdd2(r, positionScale, negOffset));
    }
}

// Three neighbouring knee table entries per lane from a position guessed a
// sample early: the loads leave the recursion, which keeps a subtraction, a
// multiply-add and two blends. The entry whose integer is the position's
// truncation gives positiveRead2's bits.
struct KneeWindow
{
    __m128d low, middle, high, end;
    __m128d value[3], slope[3];
};

__attribute__((target("avx2"), always_inline)) inline void loadKneeWindow(KneeWindow& w, __m128d guess, __m128i lead,
                                                                           const double* values,
                                                                           const double* slopes, unsigned mask)
{
    // From the guess's truncation less one plus lead (1 or -1), not below 0:
    // at or above 0 the truncation is the floor.
    const __m128i base =
        _mm_max_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_cvttpd_epi32(guess), _mm_set1_epi32(1)), lead),
                      _mm_setzero_si128());
    w.low = _mm_cvtepi32_pd(base);
    w.middle = _mm_add_pd(w.low, _mm_set1_pd(1.0));
    w.high = _mm_add_pd(w.low, _mm_set1_pd(2.0));
    w.end = _mm_add_pd(w.low, _mm_set1_pd(3.0));
    const unsigned long long both = static_cast<unsigned long long>(_mm_cvtsi128_si64(base));
    const unsigned b0 = unsigned(both), b1 = unsigned(both >> 32);
    for (unsigned k = 0; k < 3; ++k) {
        const unsigned i0 = (b0 + k) & mask, i1 = (b1 + k) & mask;
        w.value[k] = _mm_loadh_pd(_mm_load_sd(values + i0), values + i1);
        w.slope[k] = _mm_loadh_pd(_mm_load_sd(slopes + i0), slopes + i1);
    }
}

// Classic's linked pair with fed-back curves and fixed release slots: both
// compressors' steps in the two lanes of one register, each lane with the
// operations and roundings of FirstGenerationLane::feedbackStep. The attack
// branch is taken when either lane attacks; a lane whose attack time leaves
// the short series, or whose exp position leaves [0, 2^30), takes the scalar
// steps. Not inlined: in the flattened caller the register allocator left the
// states in memory, a store and a reload on the recursion every sample.
template <typename Lane>
__attribute__((target("avx2"), noinline)) void runClassicPairLanes(Lane& a, Lane& b, int first, int count)
{
    const FusedCurve& fa = a.fusedCurve;
    const FusedCurve& fb = b.fusedCurve;
    const QuellixV1Style& st = a.st;
    const FunctionTable& expTable = a.expTable;
    auto pair = [](double x, double y) { return _mm_setr_pd(x, y); };
    auto pairF = [](float x, float y) { return _mm_setr_ps(x, y, 0.0f, 0.0f); };
    const __m128d zero = _mm_setzero_pd();
    const __m128d rat = pair(a.k.rat, b.k.rat), negRat = pair(-fa.ratio, -fb.ratio);
    const __m128d negRatioPositionScale = pair(-fa.ratioPositionScale, -fb.ratioPositionScale);
    const __m128d slope = pair(fa.slope, fb.slope);
    const __m128 half = pairF(fa.half, fb.half), lowHalf = pairF(-fa.half, -fb.half);
    const __m128 inverseKnee = pairF(fa.inverseKnee, fb.inverseKnee);
    const __m128d xScale = pair(fa.xScale, fb.xScale), positionScale = pair(fa.positionScale, fb.positionScale);
    const __m128d negOffset = _mm_set1_pd(-st.kneeTable.offset);
    const __m128d hundred = _mm_set1_pd(100.0), kneeFloor = _mm_set1_pd(-19.99999988079071);
    const __m128d kneeSlope = _mm_set1_pd(st.kneeSlope), kneeTop = _mm_set1_pd(st.kneeTop);
    const __m128d tableGain = pair(fa.tableGain, fb.tableGain), quadraticGain = pair(fa.quadraticGain, fb.quadraticGain);
    const unsigned kneeMask = unsigned(st.kneeTable.mask());
    const double* kneeValues = st.kneeTable.values.data();
    const double* kneeSlopes = st.kneeSlopes.data();
    const FusedCurve::Mode mode = fa.mode;

    const __m128d slot0 = pair(a.fixed.slot[0], b.fixed.slot[0]), slot1 = pair(a.fixed.slot[1], b.fixed.slot[1]);
    const __m128d slot3 = pair(a.fixed.slot[3], b.fixed.slot[3]);
    const __m128d keep0 = pair(a.fixed.keep[0], b.fixed.keep[0]), keep1 = pair(a.fixed.keep[1], b.fixed.keep[1]);
    const __m128d keep3 = pair(a.fixed.keep[3], b.fixed.keep[3]);
    const __m128d attackSpan = pair(a.fixed.attackSpan, b.fixed.attackSpan);
    const __m128d attackTime = pair(a.k.attackSamples, b.k.attackSamples);
    const __m128d expScale = _mm_set1_pd(expTable.scale), negExpOffset = _mm_set1_pd(-expTable.offset);
    const __m128d negExpScale = _mm_set1_pd(-expTable.scale);
    const __m128d expFloor = _mm_set1_pd(libraryexp::fusedMultiplyAdd(-25.0, expTable.scale, -expTable.offset));
    // The short series' positions: at or above 0 and the exp's floor.
    const __m128d shortLowest = _mm_max_pd(expFloor, zero);
    const unsigned expMask = unsigned(expTable.mask());
    const double* expValues = expTable.values.data();
    const double* expSlopes = a.fixed.expSlopes;
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d tiny = _mm_set1_pd(1.1920928955078125e-07), shortRange = _mm_set1_pd(0.015625);
    const __m128d ln10 = _mm_set1_pd(2.3025851249694824), guard = _mm_set1_pd(1073741824.0);
    const __m128d infinity = _mm_set1_pd(std::numeric_limits<double>::infinity());

    __m128d s0 = pair(a.state[0], b.state[0]);
    __m128d s1 = pair(a.state[1], b.state[1]);
    __m128d s2 = pair(a.state[2], b.state[2]);
    double ga[Lane::run], gb[Lane::run];
    // Per sample, both lanes: g ratio and the knee position's part without
    // the state, made over the run before the loop (fewer operations wait
    // in the loop for the recursion).
    alignas(32) double grs[2 * Lane::run], bases[2 * Lane::run];
    // One sample of both lanes. likelyAttack only lays out the attack branch
    // for the side the guess below expects.
    auto sample = [&]<bool likelyAttack>(int i, int j, const KneeWindow& w)
                      __attribute__((target("avx2"), always_inline)) {
        // FusedCurve::fedBackArguments: x and the knee table's position.
        const __m128d gr = _mm_load_pd(grs + 2 * j);
        const __m128d x = fusedMultiplyAdd2(s2, negRat, fusedMultiplyAdd2(s1, negRat, gr));
        const __m128d kneePosition =
            fusedMultiplyAdd2(s2, negRatioPositionScale,
                              fusedMultiplyAdd2(s1, negRatioPositionScale, _mm_load_pd(bases + 2 * j)));
        __m128d y, sum;
        if (mode == FusedCurve::straight) {
            sum = _mm_mul_pd(x, slope);
            y = _mm_max_pd(zero, sum);
        } else {
            __m128 c = _mm_cvtpd_ps(x);
            const __m128 q = _mm_mul_ps(_mm_add_ps(half, c), inverseKnee);
            const __m128 inside = _mm_and_ps(_mm_cmple_ps(lowHalf, c), _mm_cmple_ps(c, half));
            c = _mm_blendv_ps(c, _mm_mul_ps(_mm_mul_ps(q, q), half), inside);
            const __m128d z = _mm_mul_pd(x, xScale);
            const __m128d high = _mm_cmpge_pd(z, hundred);
            const __m128d middle = _mm_cmpgt_pd(z, kneeFloor);
            // The read counts only where z > kneeFloor (a position above 0)
            // and z < 100 (below the table's end).
            // The window's entry for the position; outside the window (a
            // lane that counts only) the read is made again the long way.
            const __m128d up = _mm_cmpge_pd(kneePosition, w.middle), top2 = _mm_cmpge_pd(kneePosition, w.high);
            __m128d read = _mm_blendv_pd(
                _mm_blendv_pd(
                    fusedMultiplyAdd2(w.slope[0], _mm_sub_pd(kneePosition, w.low), w.value[0]),
                    fusedMultiplyAdd2(w.slope[1], _mm_sub_pd(kneePosition, w.middle), w.value[1]), up),
                fusedMultiplyAdd2(w.slope[2], _mm_sub_pd(kneePosition, w.high), w.value[2]), top2);
            const __m128d outside =
                _mm_or_pd(_mm_cmp_pd(kneePosition, w.low, _CMP_NGE_UQ), _mm_cmpge_pd(kneePosition, w.end));
            if (_mm_movemask_pd(_mm_and_pd(outside, middle)) != 0) [[unlikely]]
                read = positiveRead2(kneePosition, kneeValues, kneeSlopes, kneeMask);
            __m128d t = _mm_and_pd(read, middle);
            // Past the table's end (seldom): a branch keeps the blend off the recursion.
            if (_mm_movemask_pd(high) != 0) [[unlikely]]
                t = _mm_blendv_pd(t, _mm_add_pd(_mm_mul_pd(_mm_sub_pd(z, hundred), kneeSlope), kneeTop), high);
            const __m128d scaled = _mm_mul_pd(t, tableGain);
            sum = mode == FusedCurve::table ? scaled : fusedMultiplyAdd2(_mm_cvtps_pd(c), quadraticGain, scaled);
            y = _mm_max_pd(zero, sum);
        }
        // ClassicStyle::fixedStep, fused.
        s1 = _mm_blendv_pd(fusedMultiplyAdd2(y, slot1, _mm_mul_pd(s1, keep1)),
                           fusedMultiplyAdd2(y, slot0, _mm_mul_pd(s1, keep0)), _mm_cmpgt_pd(y, s1));
        const __m128d m = _mm_max_pd(y, s1);
        const __m128d attack = _mm_cmpgt_pd(m, s2);
        const __m128d released = fusedMultiplyAdd2(m, slot3, _mm_mul_pd(s2, keep3));
        if (const int attacking = _mm_movemask_pd(attack); __builtin_expect(attacking != 0, likelyAttack)) {
            // In an attack the target is nearly always above the new s1, and
            // m = max(y, s1) is then y bit for bit: a branch on that, rather
            // than a wait for s1, starts the attack's chain from y.
            // Where an attack is expected, a sum above s1 and 0 is y bit for
            // bit: the chain skips the max (in the other copy it was slower).
            __m128d top = m;
            if constexpr (likelyAttack) {
                if ((_mm_movemask_pd(_mm_cmpgt_pd(sum, _mm_max_pd(zero, s1))) & attacking) == attacking) [[likely]]
                    top = sum;
            } else if ((_mm_movemask_pd(_mm_cmpgt_pd(y, s1)) & attacking) == attacking) [[likely]]
                top = y;
            // fusedExpFactor(s2, m), then attackCoefficient of b + t * span.
            // m times -scale: the product of -m and scale, one step sooner.
            // Taken unfloored: at or above the floor the floor changes no
            // bits, and below it the lane takes the scalar steps.
            const __m128d position =
                fusedMultiplyAdd2(top, negExpScale, fusedMultiplyAdd2(s2, expScale, negExpOffset));
            const __m128d t = positiveRead2(position, expValues, expSlopes, expMask);
            const __m128d samples = fusedMultiplyAdd2(t, attackSpan, attackTime);
            // -(-a / b) is a / b when rounding to nearest, which process sets.
            const __m128d u = _mm_div_pd(ln10, samples);
            const __m128d inShort =
                _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(samples, tiny), _mm_cmple_pd(u, shortRange)),
                           _mm_and_pd(_mm_cmpge_pd(position, shortLowest), _mm_cmplt_pd(position, guard)));
            __m128d coefficient;
            if ((_mm_movemask_pd(inShort) & attacking) == attacking) [[likely]] {
                // ShortChainExp::oneMinusExp's terms to u^6.
                const __m128d u2 = _mm_mul_pd(u, u);
                const __m128d p01 = fusedMultiplyAdd2(u, _mm_set1_pd(-0.5), _mm_set1_pd(1.0));
                const __m128d p23 = fusedMultiplyAdd2(u, _mm_set1_pd(-1.0 / 24.0), _mm_set1_pd(1.0 / 6.0));
                const __m128d p45 = fusedMultiplyAdd2(u, _mm_set1_pd(-1.0 / 720.0), _mm_set1_pd(1.0 / 120.0));
                const __m128d p46 = fusedMultiplyAdd2(u2, _mm_set1_pd(1.0 / 5040.0), p45);
                coefficient = _mm_mul_pd(
                    u, fusedMultiplyAdd2(p46, _mm_mul_pd(u2, u2), fusedMultiplyAdd2(p23, u2, p01)));
            } else {
                // The scalar steps from the start of the attack.
                double from[2], to[2], lanes[2];
                _mm_storeu_pd(from, s2);
                _mm_storeu_pd(to, top);
                for (int lane = 0; lane < 2; ++lane) {
                    const Lane& l = lane == 0 ? a : b;
                    const double e = fusedExpFactor(expTable, expSlopes, from[lane], to[lane]);
                    lanes[lane] = attackCoefficient<ShortChainExp>(
                        libraryexp::fusedMultiplyAdd(e, l.fixed.attackSpan, l.k.attackSamples));
                }
                coefficient = _mm_loadu_pd(lanes);
            }
            const __m128d moved = fusedMultiplyAdd2(_mm_sub_pd(top, s2), coefficient, s2);
            // Both lanes attacking (the usual case in an attack) need no blend.
            if (attacking == 3) [[likely]]
                s2 = moved;
            else
                s2 = _mm_blendv_pd(released, moved, attack);
        } else
            s2 = released;
        s0 = _mm_add_pd(s2, s1);
        // A broken sample must not stick in the envelope. s * 0 is an
        // exact 0 for a finite s and NaN otherwise: the sum of the three
        // is a number only when all are finite.
        const __m128d broken = _mm_cmpunord_pd(
            fusedMultiplyAdd2(s2, zero, fusedMultiplyAdd2(s1, zero, _mm_mul_pd(s0, zero))), zero);
        if (_mm_movemask_pd(broken) != 0) [[unlikely]] {
            const __m128d finite = _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(_mm_andnot_pd(sign, s0), infinity),
                                                         _mm_cmplt_pd(_mm_andnot_pd(sign, s1), infinity)),
                                              _mm_cmplt_pd(_mm_andnot_pd(sign, s2), infinity));
            s0 = _mm_and_pd(s0, finite);
            s1 = _mm_and_pd(s1, finite);
            s2 = _mm_and_pd(s2, finite);
        }
        const __m128 o = _mm_cvtpd_ps(s0);
        _mm_store_ss(a.out + i + j, o);
        _mm_store_ss(b.out + i + j, _mm_movehdup_ps(o));
    };
    // Whether a sample attacks follows the noise of the input, and a branch
    // that waits for the curve mispredicts about every other sample on noise.
    // A straight-line guess from the states two samples back, known long
    // before the curve, picks one of two copies of the step; in each the
    // exact test then mostly goes one way. The output does not depend on it.
    __m128d s1Back = s1, s2Back = s2, s1Last = s1, s2Last = s2;
    bool lastGuessAttack = false;
    for (int i = first; i < count; i += Lane::run) {
        const int n = std::min(Lane::run, count - i);
        a.feedbackInputs(i, n, ga);
        b.feedbackInputs(i, n, gb);
        pairFeedbackArguments(ga, gb, n, rat, positionScale, negOffset, grs, bases);
        for (int j = 0; j < n; ++j) {
            const __m128d guessX =
                fusedMultiplyAdd2(s2Back, negRat, fusedMultiplyAdd2(s1Back, negRat, _mm_load_pd(grs + 2 * j)));
            const bool guessAttack =
                _mm_movemask_pd(_mm_cmpgt_pd(_mm_max_pd(_mm_mul_pd(guessX, slope), s1Back), s2Back)) != 0;
            // The knee position from the states one sample back. It moves
            // down after an attack and up after a release: the window starts
            // two entries below the guess's truncation when the last sample
            // was expected to attack, at it otherwise.
            KneeWindow w;
            if (mode != FusedCurve::straight)
                loadKneeWindow(w,
                               fusedMultiplyAdd2(s2Last, negRatioPositionScale,
                                                 fusedMultiplyAdd2(s1Last, negRatioPositionScale,
                                                                   _mm_load_pd(bases + 2 * j))),
                               lastGuessAttack ? _mm_set1_epi32(-1) : _mm_set1_epi32(1), kneeValues, kneeSlopes,
                               kneeMask);
            lastGuessAttack = guessAttack;
            s1Back = s1Last;
            s2Back = s2Last;
            s1Last = s1;
            s2Last = s2;
            if (guessAttack)
                sample.template operator()<true>(i, j, w);
            else
                sample.template operator()<false>(i, j, w);
        }
    }
    double lanes[2];
    _mm_storeu_pd(lanes, s0);
    a.state[0] = lanes[0];
    b.state[0] = lanes[1];
    _mm_storeu_pd(lanes, s1);
    a.state[1] = lanes[0];
    b.state[1] = lanes[1];
    _mm_storeu_pd(lanes, s2);
    a.state[2] = lanes[0];
    b.state[2] = lanes[1];
}

// Opto's fixed-release step (OptoStyle::fixedStep, fused) for one lane of
// a linked pair, states in registers. Which of its three moves a sample takes
// (attack, the root of a large fall, the plain move) follows the noise of the
// input, and a branch that waits for the state mispredicts often. The caller
// picks one of three laid-out copies by a guess from the states two samples
// back, known long before the state is; in each copy the exact tests then
// mostly go one way. The output does not depend on the guess.
enum class OptoMove { attack, root, plain };

template <OptoMove Guess, typename Lane>
__attribute__((target("avx2"), always_inline)) inline void optoGuessedStep(const Lane& l, int i, double y,
                                                                           double s0Guess, double& s0, double& s1,
                                                                           double& s2)
{
    using libraryexp::fusedMultiplyAdd;
    if (__builtin_expect(y > s0, Guess == OptoMove::attack)) {
        // fusedExpFactor with its table entry read from the position the
        // earlier state gives: an attack moves the state little, so the
        // entry mostly holds and its reads leave the recursion. Where the
        // position's truncation differs, the full read.
        const FunctionTable& table = l.expTable;
        const double floor = fusedMultiplyAdd(-25.0, table.scale, -table.offset);
        const double guess = fusedMultiplyAdd(-y, table.scale, fusedMultiplyAdd(s0Guess, table.scale, -table.offset));
        const int whole = static_cast<int>(std::min(std::max(0.0, guess), 1073741823.0));
        const int entry = whole & table.mask();
        const double value = table.values[entry], slope = l.fixed.expSlopes[entry];
        const double position = fusedMultiplyAdd(-y, table.scale, fusedMultiplyAdd(s0, table.scale, -table.offset));
        double t;
        if (position >= std::max(floor, 0.0) && position < 1073741824.0 && static_cast<int>(position) == whole)
            [[likely]]
            t = fusedMultiplyAdd(slope, position - double(whole), value);
        else
            t = fusedExpFactor(table, l.fixed.expSlopes, s0, y);
        const double k = attackCoefficient<ShortChainExp>(fusedMultiplyAdd(t, l.fixed.attackSpan, l.k.attackSamples));
        s0 += (y - s0) * k;
        s1 = s0;
        s2 = 0.0;
    } else {
        const double fall = s1 - y;
        if (__builtin_expect(fall > 1.0, Guess == OptoMove::root))
            s1 -= l.fixed.slot[1] * _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(fall)));
        else
            s1 += l.fixed.slot[1] * (y - s1);
        s0 += l.fixed.slot[2] * (s1 - s0);
        s2 = s0 - s1;
    }
    // s * 0 is an exact 0 for a finite s and NaN otherwise.
    if (std::isnan(fusedMultiplyAdd(s2, 0.0, fusedMultiplyAdd(s1, 0.0, s0 * 0.0)))) [[unlikely]]
        s0 = s1 = s2 = 0.0;
    l.out[i] = float(s0);
}

// A lane's step with the copy its guess picks.
template <typename Lane>
__attribute__((target("avx2"), always_inline)) inline void optoGuessStep(const Lane& l, int i, double y,
                                                                         double s0Back, double s1Back, double& s0,
                                                                         double& s1, double& s2)
{
    if (y > s0Back)
        optoGuessedStep<OptoMove::attack>(l, i, y, s0Back, s0, s1, s2);
    else if (s1Back - y > 1.0)
        optoGuessedStep<OptoMove::root>(l, i, y, s0Back, s0, s1, s2);
    else
        optoGuessedStep<OptoMove::plain>(l, i, y, s0Back, s0, s1, s2);
}

// Opto's linked pair without feedback or auto release from sample first on:
// the steps of FirstGenerationLane::follow, each lane's states in registers
// and its move guessed (optoGuessedStep). Not inlined: in the flattened
// caller the states may stay in memory.
template <typename Lane>
__attribute__((target("avx2"), noinline)) void runOptoPairLanes(Lane& a, Lane& b, int first, int count)
{
    double a0 = a.state[0], a1 = a.state[1], a2 = a.state[2];
    double b0 = b.state[0], b1 = b.state[1], b2 = b.state[2];
    // The states a step took, one sample before the present ones.
    double a0Back = a0, a1Back = a1, b0Back = b0, b1Back = b1;
    alignas(32) double ya[Lane::run], yb[Lane::run];
    for (int i = first; i < count; i += Lane::run) {
        const int n = std::min(Lane::run, count - i);
        a.targets(i, n, ya);
        b.targets(i, n, yb);
        for (int j = 0; j < n; ++j) {
            const double a0Guess = a0Back, a1Guess = a1Back, b0Guess = b0Back, b1Guess = b1Back;
            a0Back = a0;
            a1Back = a1;
            b0Back = b0;
            b1Back = b1;
            optoGuessStep(a, i + j, ya[j], a0Guess, a1Guess, a0, a1, a2);
            optoGuessStep(b, i + j, yb[j], b0Guess, b1Guess, b0, b1, b2);
        }
    }
    a.state[0] = a0;
    a.state[1] = a1;
    a.state[2] = a2;
    b.state[0] = b0;
    b.state[1] = b1;
    b.state[2] = b2;
}

// Clean's fixed-release step (CleanStyle::fixedStep, fused) for one lane of
// a linked pair, states in registers. Whether a sample attacks follows the
// noise of the input; as Opto's, the caller picks a laid-out copy by a guess
// from the slow state one sample back. The output does not depend on the
// guess.
template <bool GuessAttack, typename Lane>
__attribute__((target("avx2"), always_inline)) inline void cleanGuessedStep(const Lane& l, double m, double& s0)
{
    using libraryexp::fusedMultiplyAdd;
    double k2 = l.fixed.slot[3];
    if (__builtin_expect(m > s0, GuessAttack)) {
        const double t = fusedExpFactor(l.expTable, l.fixed.expSlopes, s0, m);
        k2 = attackCoefficient<ShortChainExp>(fusedMultiplyAdd(t, l.fixed.attackSpan, l.k.attackSamples));
    }
    s0 += (m - s0) * k2;
}

// One lane's step of a linked Clean pair. The guess takes the fast state
// before its move (which moves it little): the copy is then picked without
// waiting on that move either.
template <typename Lane>
__attribute__((target("avx2"), always_inline)) inline void cleanPairStep(const Lane& l, int i, double y,
                                                                         double s0Guess, double& s0, double& s1,
                                                                         double& s2)
{
    const bool guessAttack = std::max(s1, y) > s0Guess;
    s1 += (y - s1) * selectGreater(y, s1, l.fixed.slot[0], l.fixed.slot[1]);
    const double m = std::max(s1, y);
    if (guessAttack)
        cleanGuessedStep<true>(l, m, s0);
    else
        cleanGuessedStep<false>(l, m, s0);
    s2 = s0 - s1;
    // A broken sample must not stick in the envelope. s * 0 is an exact 0
    // for a finite s and NaN otherwise: one test for the three.
    using libraryexp::fusedMultiplyAdd;
    if (std::isnan(fusedMultiplyAdd(s2, 0.0, fusedMultiplyAdd(s1, 0.0, s0 * 0.0)))) [[unlikely]]
        s0 = s1 = s2 = 0.0;
    l.out[i] = float(s0);
}

// Clean's linked pair without feedback or auto release from sample first on:
// the steps of FirstGenerationLane::follow, each lane's states in registers
// and its attack guessed (cleanPairStep). Not inlined: in the flattened
// caller the states stay in memory.
template <typename Lane>
__attribute__((target("avx2"), noinline, flatten)) void runCleanPairLanes(Lane& a, Lane& b, int first, int count)
{
    double a0 = a.state[0], a1 = a.state[1], a2 = a.state[2];
    double b0 = b.state[0], b1 = b.state[1], b2 = b.state[2];
    double a0Back = a0, b0Back = b0;
    alignas(32) double ya[Lane::run], yb[Lane::run];
    for (int i = first; i < count; i += Lane::run) {
        const int n = std::min(Lane::run, count - i);
        a.targets(i, n, ya);
        b.targets(i, n, yb);
        for (int j = 0; j < n; ++j) {
            const double a0Guess = a0Back, b0Guess = b0Back;
            a0Back = a0;
            b0Back = b0;
            cleanPairStep(a, i + j, ya[j], a0Guess, a0, a1, a2);
            cleanPairStep(b, i + j, yb[j], b0Guess, b0, b1, b2);
        }
    }
    a.state[0] = a0;
    a.state[1] = a1;
    a.state[2] = a2;
    b.state[0] = b0;
    b.state[1] = b1;
    b.state[2] = b2;
}

// One compressor, or two (second not null) in one loop: their recursions are
// independent and overlap.
template <typename Style, bool direct, typename Exp = LibraryExp>
__attribute__((always_inline)) inline void runFirstGeneration(const Style& st, const FirstGenerationBlock& k,
                                                              double* v1State, V1CoefficientCache& cache, float* out,
                                                              const FirstGenerationBlock* k2, double* v1State2,
                                                              V1CoefficientCache* cache2, float* out2, int count,
                                                              bool twoLanes = false)
{
    FirstGenerationLane<Style, direct, Exp> a(st, k, v1State, cache, out);
    // Asked before sample 0 overwrites its input.
    const bool aRepeats = vectorRepeatsFirst(out, count);
    using Lane = FirstGenerationLane<Style, direct, Exp>;
    double ya[Lane::run], yb[Lane::run];
    if (k2 == nullptr) {
        if (!a.firstStepRests(aRepeats, count)) {
            if (k.feedback && Lane::fusedTargets)
                for (int i = 1; i < count; i += Lane::run) {
                    const int n = std::min(Lane::run, count - i);
                    a.feedbackInputs(i, n, ya);
                    for (int j = 0; j < n; ++j)
                        a.feedbackStep(i + j, ya[j]);
                }
            else if (k.feedback)
                for (int i = 1; i < count; ++i)
                    a.step(i);
            else
                for (int i = 1; i < count; i += Lane::run) {
                    const int n = std::min(Lane::run, count - i);
                    a.targets(i, n, ya);
                    for (int j = 0; j < n; ++j)
                        a.follow(i + j, ya[j]);
                }
        }
    } else {
        FirstGenerationLane<Style, direct, Exp> b(st, *k2, v1State2, *cache2, out2);
        const bool bRepeats = vectorRepeatsFirst(out2, count);
        bool pairLanes = false;
        if constexpr (std::is_same_v<Style, ClassicStyle> && Lane::fusedTargets)
            pairLanes = twoLanes && k.feedback && k2->feedback && !k.autoRel && !k2->autoRel &&
                        a.fusedCurve.mode == b.fusedCurve.mode;
        bool optoLanes = false;
        if constexpr (std::is_same_v<Style, OptoStyle> && Lane::fusedTargets)
            optoLanes = twoLanes && !k.feedback && !k2->feedback && !k.autoRel && !k2->autoRel;
        bool cleanLanes = false;
        if constexpr (std::is_same_v<Style, CleanStyle> && Lane::fusedTargets)
            cleanLanes = twoLanes && !k.feedback && !k2->feedback && !k.autoRel && !k2->autoRel;
        // Neither input holds still, so neither would rest after sample 0:
        // the two lanes' loop takes it too, rather than two one-lane steps in
        // a row (a step is the loop's sample, worked out the same way).
        // Classic and Opto do so in their pair lanes only: their other loops
        // stay as they were, and so does their cells' code.
        constexpr bool loopsFromZero = !std::is_same_v<Style, ClassicStyle> && !std::is_same_v<Style, OptoStyle>;
        const bool pairFromZero = (pairLanes || optoLanes || loopsFromZero) && !aRepeats && !bRepeats && count > 0;
        const bool aRests = !pairFromZero && a.firstStepRests(aRepeats, count);
        const bool bRests = !pairFromZero && b.firstStepRests(bRepeats, count);
        if (!aRests && !bRests) {
            const int first = loopsFromZero && pairFromZero ? 0 : 1;
            if (pairLanes) {
                if constexpr (std::is_same_v<Style, ClassicStyle> && Lane::fusedTargets)
                    runClassicPairLanes(a, b, pairFromZero ? 0 : 1, count);
            } else if (optoLanes) {
                if constexpr (std::is_same_v<Style, OptoStyle> && Lane::fusedTargets)
                    runOptoPairLanes(a, b, pairFromZero ? 0 : 1, count);
            } else if (cleanLanes) {
                if constexpr (std::is_same_v<Style, CleanStyle> && Lane::fusedTargets)
                    runCleanPairLanes(a, b, first, count);
            }
            else if (k.feedback && k2->feedback && Lane::fusedTargets)
                for (int i = first; i < count; i += Lane::run) {
                    const int n = std::min(Lane::run, count - i);
                    a.feedbackInputs(i, n, ya);
                    b.feedbackInputs(i, n, yb);
                    for (int j = 0; j < n; ++j) {
                        a.feedbackStep(i + j, ya[j]);
                        b.feedbackStep(i + j, yb[j]);
                    }
                }
            else if (k.feedback || k2->feedback)
                for (int i = first; i < count; ++i) {
                    a.step(i);
                    b.step(i);
                }
            else
                for (int i = first; i < count; i += Lane::run) {
                    const int n = std::min(Lane::run, count - i);
                    a.targets(i, n, ya);
                    b.targets(i, n, yb);
                    for (int j = 0; j < n; ++j) {
                        a.follow(i + j, ya[j]);
                        b.follow(i + j, yb[j]);
                    }
                }
        } else if (!aRests)
            for (int i = 1; i < count; ++i)
                a.step(i);
        else if (!bRests)
            for (int i = 1; i < count; ++i)
                b.step(i);
        b.finish();
    }
    a.finish();
}

template <typename Style>
void runFirstGenerationBaseline(const Style& st, const FirstGenerationBlock& k, double* v1State,
                                V1CoefficientCache& cache, float* out, const FirstGenerationBlock* k2,
                                double* v1State2, V1CoefficientCache* cache2, float* out2, int count)
{
    runFirstGeneration<Style, true, LibraryExp>(st, k, v1State, cache, out, k2, v1State2, cache2, out2, count);
}

// The same loop for processors with AVX2 and FMA, where exp runs inline: the
// table reads' floors take one instruction, and the attack coefficient
// 1 - exp comes from the double attack time by the shorter series of
// ShortChainExp (within 1e-15 of the true value; the baseline rounds its
// time key to float). The engine is built without contraction; the fused
// steps are written out: the series, the table reads of the knee and exp
// curves, Classic's folded feedback curve, its envelope steps and the attack
// time b + t * span. These, the knee's reciprocal and the reordered curve
// input round differently from the baseline loop.
template <typename Style>
__attribute__((target("avx2"), flatten)) void runFirstGenerationAvx2(const Style& st, const FirstGenerationBlock& k,
                                                             double* v1State, V1CoefficientCache& cache, float* out,
                                                             const FirstGenerationBlock* k2, double* v1State2,
                                                             V1CoefficientCache* cache2, float* out2, int count,
                                                             bool twoLanes)
{
    runFirstGeneration<Style, true, ShortChainExp>(st, k, v1State, cache, out, k2, v1State2, cache2, out2, count,
                                                   twoLanes);
}

} // namespace

FirstGenerationBlock QuellixCompressor::prepareFirstGeneration(wave::Block* input, float* out, int count,
                                                               DetectorLevels* read, const DetectorLevels* same)
{
    const QuellixV1Style* st = v1Styles[style.get()];
    wave::Block* detectorBlock = detectorTap != nullptr ? detectorTap->pull(count) : input;
    const float* d = detectorBlock->data();
    const std::size_t bytes = sizeof(float) * std::size_t(count);
    // The same bits give the same levels; short blocks convert sooner than
    // they compare, but one block read twice needs no compare.
    if (same != nullptr && (same->detector == d || (count >= 32 && std::memcmp(same->detector, d, bytes) == 0)))
        std::memcpy(out, same->levels, bytes);
    else
        vectorGainToDecibels(d, out, count);
    if (read != nullptr)
        *read = DetectorLevels{d, out};

    FirstGenerationBlock k;
    k.feedback = st->isFeedback() != 0;
    k.thr = threshold.get();
    k.rat = ratio.get();
    k.kneeWidth = knee.get();
    k.rng = range.get();
    k.slope = 1.0 - 1.0 / k.rat;
    k.fs = env->sampleRate();
    k.autoRel = autoRelease.get();
    k.releaseFactor = double(release.get()) * 1.5 + 0.25;
    k.attackSamples = attackSamples;
    k.releaseSamples = releaseSamples;
    return k;
}

QuellixCompressor* QuellixCompressor::partnerForFirstGeneration() const
{
    QuellixCompressor* p = pairedCompressor;
    if (p == nullptr || p == this || p->pairedCompressor != this || p->environment() != env || !p->isEnabled() ||
        p->lastFrame() == env->frame() || p->style.get() != style.get() || v1Styles[p->style.get()] != v1Styles[style.get()])
        return nullptr;
    return p;
}

QuellixCompressor::V1Loop QuellixCompressor::v1LoopFor(const QuellixV1Style* st)
{
    if (st != loopStyle) {
        const std::type_info& type = typeid(*st);
        loopKind = type == typeid(CleanStyle)     ? V1Loop::clean
                   : type == typeid(ClassicStyle) ? V1Loop::classic
                   : type == typeid(OptoStyle)    ? V1Loop::opto
                                                  : V1Loop::other;
        loopStyle = st;
    }
    return loopKind;
}

void QuellixCompressor::processFirstGeneration(wave::Block* input, float* out, int count)
{
    const QuellixV1Style* st = v1Styles[style.get()];
    DetectorLevels levels;
    const FirstGenerationBlock k = prepareFirstGeneration(input, out, count, &levels);

    // The other channel's compressor, when its own pull is still to come this
    // frame, runs in the same loop. Its blocks are pulled in the order of its
    // own process, and its output is left as that process would leave it.
    QuellixCompressor* p = partnerForFirstGeneration();
    wave::Block* partnerMix = nullptr;
    wave::Block* partnerOutput = nullptr;
    FirstGenerationBlock pk;
    if (p != nullptr) {
        wave::Block* partnerInput = p->pullInput(count);
        partnerMix = p->mix.pull(count);
        partnerOutput = p->block();
        pk = p->prepareFirstGeneration(partnerInput, partnerOutput->data(), count, nullptr, &levels);
    }
    const FirstGenerationBlock* k2 = p != nullptr ? &pk : nullptr;
    double* state2 = p != nullptr ? p->v1State : nullptr;
    V1CoefficientCache* cache2 = p != nullptr ? &p->coefficientCache : nullptr;
    float* out2 = p != nullptr ? partnerOutput->data() : nullptr;

    // The styles' own loops; where FMA exists the loop built for AVX2. Under
    // 44.1 kHz Classic's feedback at short attack and high ratio cycles, and
    // any changed rounding moves its jumps by whole decibels: there it keeps
    // the earlier loop's bits.
    const V1Loop loop = v1LoopFor(st);
    const bool shortChain = inlineExpAvailable() && !libraryExpLoop &&
                            !(loop == V1Loop::classic && env->sampleRate() < 44100.0f);
    auto runStyle = [&](auto* style) {
        if (shortChain)
            runFirstGenerationAvx2(*style, k, v1State, coefficientCache, out, k2, state2, cache2, out2, count,
                                   !scalarPairLoop);
        else
            runFirstGenerationBaseline(*style, k, v1State, coefficientCache, out, k2, state2, cache2, out2, count);
    };
    if (loop == V1Loop::clean)
        runStyle(static_cast<const CleanStyle*>(st));
    else if (loop == V1Loop::classic)
        runStyle(static_cast<const ClassicStyle*>(st));
    else if (loop == V1Loop::opto)
        runStyle(static_cast<const OptoStyle*>(st));
    else
        runFirstGeneration<QuellixV1Style, false>(*st, k, v1State, coefficientCache, out, k2, state2, cache2, out2,
                                                  count);

    if (p != nullptr) {
        p->setOutput(partnerOutput);
        p->applyMix(partnerMix, partnerOutput, partnerOutput, count);
        p->stamp();
    }
}

void QuellixCompressor::runCapacitorChain(int count)
{
    // Bus and Mastering smooth in stages in series, each stage reading the
    // maximum of the detector and the stage before; Pumping's first two
    // stages read the stage before directly. One pass for both channels'
    // stages lets their recursions overlap. Capacitor::runChain checks the
    // wiring and runs only where each stage's own run would give the same;
    // otherwise the pulls that follow run the stages one by one.
    const int s = style.get();
    QuellixCompressor* p = pairedCompressor;
    if ((s != styleBus && s != styleMastering && s != stylePumping && s != styleVocal && s != stylePunch) ||
        p == nullptr || p->pairedCompressor != this || p->style.get() != s || p->environment() != env)
        return;
    if (s == stylePunch) {
        if (!separateSteps)
            runDetectorStageJointly(p, 0, count);
        return;
    }
    if (s == styleVocal) {
        // Vocal's first stage is plain with fixed times: both channels in one
        // loop, the second stage a piece behind where it can.
        if (separateSteps || !runVocalStagesJointly(p, count))
            capacitors[0]->runPlainWithPartner(count);
        return;
    }
    Capacitor* leads[3] = {capacitors[0], capacitors[1], capacitors[2]};
    if (s == stylePumping) {
        Capacitor::runPlainChain(leads, pumpingPlan, count);
        if (!separateSteps)
            runDetectorStageJointly(p, 2, count);
        return;
    }
    Mixer* const stageMixers[6] = {nullptr, nullptr, mixers[0], p->mixers[0], mixers[1], p->mixers[1]};
    if (s == styleMastering && !separateSteps && runMasteringChain(p, leads, stageMixers, count))
        return;
    Capacitor::runChain(leads, stageMixers, s == styleBus ? 3 : 2, count);
}

bool QuellixCompressor::runMasteringChain(QuellixCompressor* other, Capacitor* const* leads,
                                          Mixer* const* stageMixers, int count)
{
    // The converters that read the last stage make their dB just behind its
    // recursion, in the chain's pass, where their own runs would.
    const std::uint32_t now = env->frame();
    for (QuellixCompressor* q : {this, other})
        if (q->activeOutput != &q->converter || q->converter.input() != q->capacitors[1] ||
            q->converter.conversion.get() != DBConverter::reductionToDecibels || q->converter.lastFrame() == now)
            return false;
    if (capacitors[1]->partner != other->capacitors[1])
        return false;
    struct Converters
    {
        DBConverter* converter[2];
        const float* in[2];
    };
    Converters c{{&converter, &other->converter},
                 {capacitors[1]->block()->data(), other->capacitors[1]->block()->data()}};
    float* const decibels[2] = {converter.block()->data(), other->converter.block()->data()};
    const CapacitorPieceFill after{[](void* context, int begin, int end) {
                                       auto& v = *static_cast<Converters*>(context);
                                       v.converter[0]->reductionDecibelsOfBoth(*v.converter[1], v.in[0], v.in[1],
                                                                               begin, end);
                                   },
                                   &c, nullptr, decibels};
    if (Capacitor::runChain(leads, stageMixers, 2, count, &after)) {
        for (DBConverter* d : c.converter)
            d->finishRun();
        ++jointFrames;
    }
    return true;
}

namespace {

// The steps before a smoother stage, both channels: the levels in dB (parts
// 0 and 1), then the detector curves (parts 2 and 3).
class DetectorSteps final : public Capacitor::InputSteps
{
public:
    DetectorSteps(DBConverter* const (&c)[2], Detector* const (&d)[2])
        : converters{c[0], c[1]}, detectors{d[0], d[1]}
    {
    }

    bool prepare(int count) override
    {
        for (int k = 0; k < 2; ++k) {
            DBConverter& c = *converters[k];
            const wave::Block* x = c.input()->pull(count);
            // A constant input takes the converter's constant path.
            if (x->isConstant() || !detectors[k]->prepareDecibelRun(count, runs[k]))
                return false;
            linear[k] = x->data();
        }
        // A linked pair often reads the same levels with the same settings:
        // then the second side's parts are copies of the first's. This needs
        // the caller to fill part 0 (2) of a range before part 1 (3), as every
        // caller does; these steps have no knee parts that run ahead.
        sameSides = std::memcmp(&runs[0], &runs[1], sizeof runs[0]) == 0 &&
                    std::memcmp(linear[0], linear[1], sizeof(float) * std::size_t(count)) == 0;
        return true;
    }
    int parts() const override { return 4; }
    void fill(int part, int begin, int end) override
    {
        const int k = part & 1;
        if (k == 1 && sameSides) {
            const wave::Block* from = part < 2 ? converters[0]->block() : detectors[0]->block();
            wave::Block* to = part < 2 ? converters[1]->block() : detectors[1]->block();
            std::memcpy(to->data() + begin, from->data() + begin, sizeof(float) * std::size_t(end - begin));
            return;
        }
        if (part < 2)
            converters[k]->decibelsOf(linear[k], begin, end);
        else
            detectors[k]->fillDecibelRun(runs[k], converters[k]->block()->data(), begin, end);
    }
    void finish() override
    {
        for (int k = 0; k < 2; ++k) {
            converters[k]->finishRun();
            detectors[k]->finishCurveRun();
        }
    }

private:
    DBConverter* converters[2];
    Detector* detectors[2];
    // Set by prepare before any read (runs has no padding for the compare):
    // zeroing them each frame measurably slowed small blocks.
    static_assert(sizeof(Detector::DecibelRun) == 5 * sizeof(float) + sizeof(int));
    const float* linear[2];
    Detector::DecibelRun runs[2];
    bool sameSides = false;
};

} // namespace

bool QuellixCompressor::runDetectorStageJointly(QuellixCompressor* other, int stage, int count)
{
    // The wiring configureStyle gives the style on both sides, none of the
    // converters and detectors run this frame.
    const std::uint32_t now = env->frame();
    Capacitor* const lead = capacitors[stage];
    for (QuellixCompressor* q : {this, other})
        if (q->converter.conversion.get() != DBConverter::linearToDecibels || q->converter.input() == nullptr ||
            q->detector.input() != &q->converter || q->capacitors[stage]->input() != &q->detector ||
            q->activeOutput != q->capacitors[stage] || q->converter.lastFrame() == now ||
            q->detector.lastFrame() == now)
            return false;
    if (lead->partner != other->capacitors[stage])
        return false;
    DBConverter* const converters[2] = {&converter, &other->converter};
    Detector* const detectors[2] = {&detector, &other->detector};
    DetectorSteps steps(converters, detectors);
    const float* const in[2] = {detector.block()->data(), other->detector.block()->data()};
    if (!lead->runLinkedOn(steps, in, count))
        return false;
    ++jointFrames;
    return true;
}

namespace {

// Vocal's steps between its smoothers, both channels: the second stage's
// input max (|detector|, |first|) and its release time source +
// gain * first^5.5, as the mixers, the curve and the scaler give them.
class VocalSteps final : public Capacitor::SeriesSteps
{
public:
    struct Side
    {
        Mixer* input;   // max of |detector| and |first stage|
        Mixer* release; // release source + scaled curve
        TransferCurveProcessor* curve;
        VolumeFilter* scaler;
        const float* first;
    };

    explicit VocalSteps(const Side (&s)[2]) : sides{s[0], s[1]} {}

    bool prepare(int count) override
    {
        // The pulls of each block's own run; each must take the path fill copies.
        for (int k = 0; k < 2; ++k) {
            Side& s = sides[k];
            if (!s.input->readUnityGains(count) || !s.release->readUnityGains(count))
                return false;
            detector[k] = s.input->input(0)->source()->pull(count)->data();
            const wave::Block* base = s.release->input(0)->source()->pull(count);
            const wave::Block* gain = s.scaler->gain.pull(count);
            const wave::Block* amount = s.curve->amount.pull(count);
            if (!base->isConstant() || !gain->isConstant() || !amount->isConstant() ||
                amount->data()[0] != 0.3f || std::fabs(gain->data()[0]) <= wave::floatTolerance ||
                std::fabs(gain->data()[0] - 1.0f) <= wave::floatTolerance)
                return false;
            releaseBase[k] = base->data()[0];
            scale[k] = gain->data()[0];
        }
        for (Side& s : sides)
            s.release->handOnFilled();
        return true;
    }

    void fill(int begin, int end) override
    {
        // Four at a time up to the group that holds end: samples past end pad
        // the blocks as the mixers' own groups do (pieces end on a group but
        // for the block's last).
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const bool wide = capacitorFusedInUse();
        for (int k = 0; k < 2; ++k) {
            const Side& s = sides[k];
            const float* x = s.first;
            const float* d = detector[k];
            float* in = s.input->block()->data();
            float* release = s.release->block()->data();
            if (wide) {
                seriesMaxAndPowerAvx2(x, d, in, release, releaseBase[k], scale[k], begin, end);
                continue;
            }
            const __m128 base = _mm_set1_ps(releaseBase[k]);
            const __m128 g = _mm_set1_ps(scale[k]);
            for (int i = begin; i < end; i += 4) {
                const __m128 v = _mm_loadu_ps(x + i);
                // std::max (|first|, |detector|): maxps gives its second operand on a tie or NaN.
                _mm_storeu_ps(in + i, _mm_max_ps(_mm_and_ps(_mm_loadu_ps(d + i), magnitude), _mm_and_ps(v, magnitude)));
                const __m128 scaled = _mm_mul_ps(TransferCurveProcessor::fivePointFive(v), g);
                _mm_storeu_ps(release + i, _mm_add_ps(_mm_setzero_ps(), _mm_add_ps(base, scaled)));
            }
        }
    }

    void finish() override {}

private:
    Side sides[2];
    const float* detector[2] = {};
    float releaseBase[2] = {};
    float scale[2] = {};
};

} // namespace

bool QuellixCompressor::runVocalStagesJointly(QuellixCompressor* other, int count)
{
    // The wiring configureStyle gives Vocal on both sides, none of the steps run this frame.
    const std::uint32_t now = env->frame();
    VocalSteps::Side sides[2];
    int k = 0;
    for (QuellixCompressor* q : {this, other}) {
        Capacitor* c0 = q->capacitors[0];
        Capacitor* c1 = q->capacitors[1];
        Mixer* m0 = q->mixers[0];
        Mixer* m1 = q->mixers[1];
        if (m0->lastFrame() == now || m1->lastFrame() == now || q->curve.lastFrame() == now ||
            q->releaseScaler.lastFrame() == now || q->curve.function.get() != TransferCurveProcessor::power)
            return false;
        // The wiring is looked at again only after it or a bus connection may have changed.
        if (!q->vocalWiring.holds(*q->env) &&
            !q->vocalWiring.note(
                *q->env, c0->input() == &q->detector && c1->input() == m0 && c1->releaseTime.producer() == m1 &&
                             m0->operation.get() == Mixer::MaxAbs && m0->inputCount.get() == 2 &&
                             m0->input(0)->source() == &q->detector && m0->input(1)->source() == c0 &&
                             m1->operation.get() == Mixer::Add && m1->isFastPath() && m1->inputCount.get() == 2 &&
                             m1->input(1)->source() == &q->releaseScaler && q->releaseScaler.input() == &q->curve &&
                             q->releaseScaler.secondGainInput() == nullptr && q->releaseScaler.mute() == nullptr &&
                             q->curve.input() == c0))
            return false;
        sides[k++] = VocalSteps::Side{m0, m1, &q->curve, &q->releaseScaler, c0->block()->data()};
    }
    if (capacitors[0]->partner != other->capacitors[0] || capacitors[1]->partner != other->capacitors[1])
        return false;
    VocalSteps steps(sides);
    const float* const in[2] = {mixers[0]->block()->data(), other->mixers[0]->block()->data()};
    if (!Capacitor::runPlainThenLinked(capacitors[0], steps, capacitors[1], in, count))
        return false;
    ++jointFrames;
    return true;
}

void QuellixCompressor::updateTimeConstants()
{
    const int s = style.get();
    const float a = attack.get();
    const float h = a * a * a;
    const float r = release.get() * release.get();
    const float L = float(double(std::tan(1.2f * r)) * 0.38877956936820496);
    const float fs = env->sampleRate();

    if (isFirstGeneration(s)) {
        const QuellixV1Style* st = v1Styles[s];
        attackSamples = st->attackTime(h) * fs;
        releaseSamples = st->releaseTime(L, h) * fs;
        return;
    }
    if (!isSecondGeneration(s))
        return;

    float o = 3.6f * r + 0.1f;
    const float t = 0.25f * h;
    const float u = 2.5f * L;
    Capacitor** c = capacitors;
    Capacitor* receiver = c[0];
    switch (s) {
    case styleVocal:
        setTime(c[1]->attackTime, 0.4f * h);
        vocalReleaseSource.setValue(L + std::min(0.5f * std::sqrt(h), 10.0f) + 0.005f, -1.0f);
        o = 0.5f * o;
        receiver = c[1];
        break;
    case styleMastering:
        setTime(c[0]->attackTime, std::max(0.025f - 0.1f * u, 0.0f) + t + 0.025f);
        setTime(c[1]->attackTime, t + 5e-05f);
        setTime(c[1]->releaseTime, u + 0.1f);
        receiver = c[1];
        break;
    case styleBus:
        setTime(c[1]->releaseTime, 0.1f * u + 0.015f);
        setTime(c[2]->attackTime, t + 0.0003f);
        setTime(c[2]->releaseTime, u + 0.015f);
        receiver = c[2];
        break;
    case stylePunch:
        setTime(c[0]->attackTime, t + 0.0001f);
        setTime(c[0]->releaseTime, u + 0.05f);
        receiver = c[0];
        break;
    case stylePumping: {
        const float half = 0.5f * u;
        setTime(c[0]->releaseTime, half + 0.025f);
        setTime(c[1]->attackTime, t);
        setTime(c[1]->releaseTime, half + 0.025f);
        setTime(c[2]->releaseTime, half + 0.005f);
        receiver = c[2];
        break;
    }
    default:
        break;
    }
    receiver->autoRelease = autoRelease.get();
    receiver->autoReleaseTime = o;
}

void QuellixCompressor::neutraliseCapacitors()
{
    for (Capacitor* c : capacitors) {
        c->attackTime.connect(nullptr);
        c->releaseTime.connect(nullptr);
        c->attackTime.setValue(0.0f, 0.0f);
        c->attackLevelAmount.setValue(1.0f, 0.0f);
        c->attackCurve.setValue(0.0f, 0.0f);
        c->releaseTime.setValue(0.0f, 0.0f);
        c->releaseLevelAmount.setValue(1.0f, 0.0f);
        c->releaseCurve.setValue(0.0f, 0.0f);
        c->autoRelease = false;
        c->autoReleaseTime = 1.0f;
        c->reset();
    }
}

void QuellixCompressor::configureStyle()
{
    wave::Producer* S = &inputForwarder;
    if (detectorTap != nullptr) {
        detectorTap->setInput(&inputForwarder);
        S = detectorTap;
    }
    const int s = style.get();
    if (isFirstGeneration(s))
        return;
    if (s == styleTtm) {
        activeOutput = &inputForwarder;
        return;
    }
    if (isThirdGeneration(s)) {
        ThirdGenerationStyle* a = algorithms[s - styleSmooth];
        if (a != nullptr)
            a->connect(&inputForwarder, detectorTap);
        activeOutput = a;
        return;
    }

    neutraliseCapacitors();
    Capacitor& c0 = *capacitors[0];
    Capacitor& c1 = *capacitors[1];
    Capacitor& c2 = *capacitors[2];
    Mixer& m0 = *mixers[0];
    Mixer& m1 = *mixers[1];
    m0.operation = Mixer::MaxAbs;
    m1.operation = Mixer::MaxAbs;

    const bool linearDetector = s == styleVocal || s == styleMastering;
    detector.domain = linearDetector ? GainChangeDomain::linear : GainChangeDomain::decibels;
    converter.conversion = linearDetector ? DBConverter::reductionToDecibels : DBConverter::linearToDecibels;
    detector.kneeStyle = s == styleVocal ? Detector::logarithmicKnee : Detector::quadraticKnee;

    switch (s) {
    case styleVocal:
        detector.setInput(S);
        c0.setInput(&detector);
        c0.attackTime.setValue(0.25f, 0.0f);
        c0.releaseTime.setValue(0.5f, 0.0f);
        m0.input(0)->setSource(&detector);
        m0.input(1)->setSource(&c0);
        curve.setInput(&c0);
        curve.function = TransferCurveProcessor::power;
        curve.amount.setValue(0.3f, 0.0f);
        releaseScaler.setInput(&curve);
        releaseScaler.gain.setValue(10.0f, 0.0f);
        m1.operation = Mixer::Add;
        m1.input(0)->setSource(&vocalReleaseSource);
        m1.input(1)->setSource(&releaseScaler);
        c1.setInput(&m0);
        c1.releaseTime.connect(&m1);
        c1.releaseLevelAmount.setValue(0.25f, 0.0f);
        converter.setInput(&c1);
        activeOutput = &converter;
        break;
    case styleMastering:
        detector.setInput(S);
        peakHold.setInput(&detector);
        detectorFilter.setInput(&peakHold);
        c0.setInput(&detectorFilter);
        c0.releaseCurve.setValue(1.0f, 0.0f);
        m0.input(0)->setSource(&detector);
        m0.input(1)->setSource(&c0);
        c1.setInput(&m0);
        converter.setInput(&c1);
        activeOutput = &converter;
        break;
    case styleBus:
        converter.setInput(S);
        detector.setInput(&converter);
        c0.setInput(&detector);
        c0.attackTime.setValue(0.35f, 0.0f);
        c0.releaseTime.setValue(0.8f, 0.0f);
        m0.input(0)->setSource(&detector);
        m0.input(1)->setSource(&c0);
        c1.setInput(&m0);
        c1.releaseLevelAmount.setValue(0.0f, 0.0f);
        m1.input(0)->setSource(&detector);
        m1.input(1)->setSource(&c1);
        c2.setInput(&m1);
        c2.attackLevelAmount.setValue(0.5f, 0.0f);
        c2.releaseLevelAmount.setValue(0.75f, 0.0f);
        c2.releaseCurve.setValue(0.3f, 0.0f);
        activeOutput = &c2;
        break;
    case stylePunch:
        converter.setInput(S);
        detector.setInput(&converter);
        c0.setInput(&detector);
        c0.attackLevelAmount.setValue(0.9f, 0.0f);
        activeOutput = &c0;
        break;
    case stylePumping:
        c0.setInput(S);
        c1.setInput(&c0);
        converter.setInput(&c1);
        detector.setInput(&converter);
        c2.setInput(&detector);
        c2.attackTime.setValue(5e-05f, 0.0f);
        c2.releaseLevelAmount.setValue(0.25f, 0.0f);
        activeOutput = &c2;
        break;
    default:
        break;
    }
}

void QuellixCompressor::sendDetectorSettings(AbstractProperty* only)
{
    if (only == nullptr || only == &knee)
        detector.knee.setValue(knee.get(), -1.0f);
    if (only == nullptr || only == &range)
        detector.range.setValue(range.get(), -1.0f);
    if (only == nullptr || only == &threshold)
        detector.threshold.setValue(threshold.get(), -1.0f);
    if (only == nullptr || only == &ratio)
        detector.ratio.setValue(ratio.get(), -1.0f);
}

void QuellixCompressor::propertyChanged(AbstractProperty* property)
{
    const bool styleChange = property == &style;
    if (styleChange)
        configureStyle();
    const int s = style.get();
    if (isThirdGeneration(s)) {
        applySettingsToAlgorithm(algorithms[s - styleSmooth]);
        return;
    }
    if (s == styleTtm)
        return;
    if (styleChange) {
        updateTimeConstants();
        sendDetectorSettings(nullptr);
    } else if (property == &attack || property == &release || property == &autoRelease) {
        updateTimeConstants();
    } else if (property == &knee || property == &range || property == &threshold || property == &ratio) {
        sendDetectorSettings(property);
    }
}

void QuellixCompressor::applySettingsToAlgorithm(ThirdGenerationStyle* a)
{
    if (a == nullptr)
        return;
    a->threshold = threshold.get();
    a->ratio = ratio.get();
    a->knee = knee.get();
    a->range = range.get();
    a->attack = attack.get();
    a->release = release.get();
    a->autoRelease = autoRelease.get();
    a->characterProcessing = characterProcessing.get();
}

void QuellixCompressor::linkWith(QuellixCompressor* other)
{
    if (other == this)
        other = nullptr;
    if (pairedCompressor != nullptr && pairedCompressor->pairedCompressor == this)
        pairedCompressor->pairedCompressor = nullptr;
    pairedCompressor = other;
    if (other != nullptr) {
        if (other->pairedCompressor != nullptr && other->pairedCompressor->pairedCompressor == other)
            other->pairedCompressor->pairedCompressor = nullptr;
        other->pairedCompressor = this;
    }
    for (int i = 0; i < 3; ++i) {
        Capacitor* mine = capacitors[i];
        if (other != nullptr) {
            mine->partner = other->capacitors[i];
            other->capacitors[i]->partner = mine;
        } else {
            if (mine->partner != nullptr && mine->partner->partner == mine)
                mine->partner->partner = nullptr;
            mine->partner = nullptr;
        }
    }
    if (other != nullptr) {
        detectorFilter.setPartner(&other->detectorFilter);
        other->detectorFilter.setPartner(&detectorFilter);
    } else {
        BiquadFilter* partner = detectorFilter.partner();
        detectorFilter.resyncEnabled();
        if (partner != nullptr && partner->partner() == &detectorFilter) {
            partner->resyncEnabled();
            partner->setPartner(nullptr);
        }
        detectorFilter.setPartner(nullptr);
    }
    converter.link(other != nullptr ? &other->converter : nullptr);
    detector.link(other != nullptr ? &other->detector : nullptr);
    peakHold.link(other != nullptr ? &other->peakHold : nullptr);
    for (int i = 0; i < 5; ++i)
        if (algorithms[i] != nullptr)
            algorithms[i]->link(other != nullptr ? other->algorithms[i] : nullptr);
}

// --- Hold ---------------------------------------------------------------------

namespace {

bool holdsNothing(const wave::Block* hold)
{
    return hold->isConstant() && std::fabs(hold->data()[0]) <= epsilon;
}

// One sample of the hold recursion. The held value rises at once. Its release
// time is taken from the value the release starts from: a release time that
// followed the peak hold would fall to 0 the moment the hold ends and drop the
// reduction at once. With a hold time held over the block the release time is
// worked out once a release starts (fresh), as only `from` moves it then.
template <bool heldTime>
inline void holdSample(HoldProcessor::State& s, bool& fresh, double p, float h, float fs)
{
    if (p >= s.y || !std::isfinite(s.y)) {
        s.y = p;
        s.from = p;
        fresh = true;
    } else {
        if (!heldTime || fresh) {
            fresh = false;
            const float samples = float(s.from * double(h) * 0.0001 * double(fs));
            if (samples != s.key) {
                s.key = samples;
                s.k = samples <= epsilon ? 1.0 : 1.0 - std::exp(-2.302585092994046 / double(samples));
            }
        }
        s.y += (p - s.y) * s.k;
    }
}

struct HoldRun
{
    const float* peak;
    const float* hold;
    int holdStep; // 0 for a constant hold block
    float* out;
};

// The state in locals: the stores to out could alias the members, which
// would put a store and a reload on the recursion.
template <bool heldTime>
void runHold(const HoldRun& r, HoldProcessor::State& state, float fs, int count)
{
    HoldProcessor::State s = state;
    bool fresh = true;
    for (int i = 0; i < count; ++i) {
        holdSample<heldTime>(s, fresh, r.peak[i], r.hold[i * r.holdStep], fs);
        r.out[i] = float(s.y);
    }
    state = s;
}

// A release's coefficient for the wide pair, as holdSample makes it.
struct HoldRelease
{
    HoldProcessor::State* state[2];
    float hold[2];
    float fs;

    static double of(void* context, int lane, double from)
    {
        const HoldRelease& c = *static_cast<const HoldRelease*>(context);
        HoldProcessor::State& s = *c.state[lane];
        const float samples = float(from * double(c.hold[lane]) * 0.0001 * double(c.fs));
        if (samples != s.key) {
            s.key = samples;
            s.k = samples <= epsilon ? 1.0 : 1.0 - std::exp(-2.302585092994046 / double(samples));
        }
        return s.k;
    }
};

// Two channels' recursions side by side, so that each waits less on its own.
template <bool heldTime>
void runHoldPair(const HoldRun (&r)[2], HoldProcessor::State (&state)[2], float fs, int count)
{
    if (heldTime && capacitorFusedInUse()) {
        // Both lanes in one register (the hold times are held over the run).
        HoldRelease release{{&state[0], &state[1]}, {r[0].hold[0], r[1].hold[0]}, fs};
        HoldPairLanes lanes{{r[0].peak, r[1].peak},
                            {r[0].out, r[1].out},
                            {state[0].y, state[1].y},
                            {state[0].from, state[1].from},
                            {state[0].k, state[1].k},
                            &HoldRelease::of,
                            &release};
        holdPairAvx2(lanes, count);
        for (int j = 0; j < 2; ++j) {
            state[j].y = lanes.y[j];
            state[j].from = lanes.from[j];
            state[j].k = lanes.k[j];
        }
        return;
    }
    HoldProcessor::State a = state[0], b = state[1];
    bool freshA = true, freshB = true;
    for (int i = 0; i < count; ++i) {
        holdSample<heldTime>(a, freshA, r[0].peak[i], r[0].hold[i * r[0].holdStep], fs);
        holdSample<heldTime>(b, freshB, r[1].peak[i], r[1].hold[i * r[1].holdStep], fs);
        r[0].out[i] = float(a.y);
        r[1].out[i] = float(b.y);
    }
    state[0] = a;
    state[1] = b;
}

} // namespace

HoldProcessor::HoldProcessor(wave::Environment* environment)
    : wave::Filter(environment)
    , holdTime(environment, 0.0f)
    , inputForwarder(environment, &inputProducer)
    , holdForwarder(environment, &holdTime)
    , peakHold(environment, 500.0f)
{
    holdTime.setSmoothedValueRange(0.0f, 500.0f);
    peakHold.holdTime.connect(&holdForwarder);
    peakHold.setInput(&inputForwarder);
    registerForReset();
}

HoldProcessor::~HoldProcessor()
{
    link(nullptr);
}

void HoldProcessor::link(HoldProcessor* other)
{
    pairBothWays(this, other, &HoldProcessor::partner);
}

void HoldProcessor::reset()
{
    held.y = 0.0;
    held.from = 0.0;
}

HoldProcessor* HoldProcessor::partnerForRun(int count, wave::Block*& partnerHold, const float*& partnerPeak)
{
    HoldProcessor* q = partner;
    const std::uint32_t now = env->frame();
    if (running || q == nullptr || q->partner != this || q->environment() != env || q->running ||
        q->lastFrame() == now)
        return nullptr;
    // As its own produce would pull: its input, its hold time, its peak hold.
    running = true;
    q->pullInput(count);
    partnerHold = q->holdTime.pull(count);
    const bool holds = !holdsNothing(partnerHold);
    if (holds)
        partnerPeak = q->peakHold.pull(count)->data();
    running = false;
    // Owners pull both holds in every frame, neither upstream of the other
    // (see link); a hold already current is left as it is.
    return holds && q->lastFrame() != now && lastFrame() != now ? q : nullptr;
}

void HoldProcessor::finishPartnerRun(const State& s, wave::Block* output)
{
    held = s;
    output->setConstant(false);
    setOutput(output);
    stamp();
}

void HoldProcessor::process(wave::Block*, wave::Block* output, int count, int)
{
    wave::Block* hold = holdTime.pull(count);
    if (holdsNothing(hold)) {
        setOutput(inputForwarder.pull(count));
        held.y = held.from = 0.0;
        return;
    }
    const float* peak = peakHold.pull(count)->data();
    const float fs = env->sampleRate();
    const HoldRun mine{peak, hold->data(), hold->isConstant() ? 0 : 1, output->data()};
    wave::Block* partnerHold = nullptr;
    const float* partnerPeak = nullptr;
    if (HoldProcessor* q = partnerForRun(count, partnerHold, partnerPeak)) {
        wave::Block* theirOutput = q->block();
        const HoldRun runs[2] = {
            mine, {partnerPeak, partnerHold->data(), partnerHold->isConstant() ? 0 : 1, theirOutput->data()}};
        State states[2] = {held, q->held};
        if (runs[0].holdStep == 0 && runs[1].holdStep == 0)
            runHoldPair<true>(runs, states, fs, count);
        else
            runHoldPair<false>(runs, states, fs, count);
        held = states[0];
        q->finishPartnerRun(states[1], theirOutput);
    } else if (lastFrame() == env->frame()) {
        return; // already current this frame
    } else if (mine.holdStep == 0) {
        runHold<true>(mine, held, fs, count);
    } else {
        runHold<false>(mine, held, fs, count);
    }
    output->setConstant(false);
}

// --- Static curve and auto gain ------------------------------------------------

namespace {

float softKnee(float d, float knee)
{
    const float w = knee * 0.5f;
    if (knee > epsilon && -w <= d && d <= w) {
        const float q = (w + d) / knee;
        return q * q * w;
    }
    return d;
}

float clampTo(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

} // namespace

float computeStaticCurve(float x, float threshold, float ratio, float knee, float range, int style,
                         QuellixV1Style* const* v1Styles)
{
    const float w = knee * 0.5f;
    float g = 0.0f;
    if (style == styleVocal) {
        if (threshold >= -epsilon) {
            g = 0.0f;
        } else {
            const float k = float(std::exp(double(-threshold) * decibelsToNepers) - 1.0);
            const float v = float(std::exp(double(x) * decibelsToNepers));
            const float m = std::fabs(k * v) + 1.0f;
            g = m <= 1e-10f ? -180.0f : std::max(20.0f * std::log10(m), -180.0f);
        }
        g = clampTo(g, 0.0f, range);
    } else if (style == styleUpward) {
        float d = threshold - x;
        if (knee > epsilon && d >= 0.0f && d <= knee) {
            const float q = d / knee;
            d = q * q * w;
        } else {
            d = d - w;
        }
        g = -clampTo((1.0f - 1.0f / ratio) * d, 0.0f, range);
    } else if (style == styleTtm) {
        const float r = clampTo(ratio, 1.0f, 100.0f);
        const float T = 2.0f - 1.0f / (1.0f + 3.17f * std::sqrt((r - 1.0f) * 0.01010101f));
        const float e = threshold - 7.0f - x;
        float U;
        if (knee > epsilon && -w <= e && e <= w) {
            const float q = (w + e) / knee;
            U = (T - 1.0f) * q * q * w;
        } else {
            U = (T - 1.0f) * e;
        }
        U = std::max(std::min(U, range), 0.0f);
        const float D = clampTo((1.0f - 1.0f / ratio) * softKnee(x - threshold, knee), 0.0f, range);
        g = D - U;
    } else if (style >= styleClean && style <= styleOpto) {
        const float y = float(v1Styles[style]->gainCurve(double(x - threshold), knee));
        g = clampTo((1.0f - 1.0f / ratio) * y, 0.0f, range);
    } else {
        g = clampTo((1.0f - 1.0f / ratio) * softKnee(x - threshold, knee), 0.0f, range);
    }
    return x - g;
}

float estimateAutoGain(float threshold, float ratio, float knee, float range, float mix, float attack, int style,
                       QuellixV1Style* const* v1Styles)
{
    if (style == styleUpward) {
        const float r = std::min(range, 36.0f);
        const float v = computeStaticCurve(-180.0f, threshold, ratio, knee, r, style, v1Styles) + 180.0f;
        const float l = std::min(-threshold / std::max(r, 0.001f), 1.0f);
        return v * (1.0f - std::sqrt(attack)) * ((1.0f - l) * (1.0f - 1.0f / ratio) * (knee * 0.0069444445f - 0.6f))
               * mix;
    }
    if (style == styleTtm) {
        const float v = computeStaticCurve(-180.0f, threshold, ratio, knee, range * 0.6f, style, v1Styles) + 180.0f;
        const float z = computeStaticCurve(0.0f, threshold, ratio, knee, range, style, v1Styles);
        const float A = float(double(z * mix) * std::exp(-1.0 - 0.3125 * double(attack * attack)) * 1.399999976158142);
        const float l = std::min(-threshold / std::max(range, 0.001f), 1.0f);
        const float B = (1.0f - std::sqrt(attack)) * ((1.0f - l) * (1.0f - 1.0f / ratio)) * (v * mix * 0.4f);
        return -(A + B);
    }
    const float z = computeStaticCurve(0.0f, threshold, ratio, knee, range, style, v1Styles);
    const double k = style == styleVocal ? -0.4 : -1.0;
    return float(-double(z * mix) * std::exp(k - 5.0 * double(attack * attack)));
}
