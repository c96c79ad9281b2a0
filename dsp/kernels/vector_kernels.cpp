/*
 * Works through blocks of float samples with SSE2: level conversions, detector laws, smoothers,
 * filter sections, a phase sum and peak searches. Laws without memory go through mapGroups four
 * samples at a time; several first hand a prefix to an AVX2 kernel, whose returned count tells the
 * four-wide code where to resume. Latches, smoothers and filters carry memory between samples in
 * state the caller owns, so consecutive blocks of one stream must be passed in order with the same
 * state. The capacitor pair functions contain no arithmetic of their own: they choose between the
 * fused kernels and the sse2 loops once per block.
 */
#include "dsp/kernels/vector_kernels.h"

#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

using namespace vmath;

namespace {

// Knee widths up to this count as no knee, which keeps the result of a division by a zero width
// from being picked.
constexpr float epsilon = 1.1920929e-7f;    // 2^-23
// Turns decibels into the exponent of e: 20 dB times this is 2.302585, and exp of that is a gain
// of 10.
constexpr float dbToLn = 0.115129255f;      // ln 10 / 20
// Levels are raised to at least this, a gain of 1e-9, so that silence stays a finite number in the
// laws that follow.
constexpr float floorDb = -180.0f;

// Applies f to groups of four; a final partial group goes through a
// zero-padded copy so that exactly count samples are read and written.
template <typename F, typename... P>
inline void mapGroups(int count, float* out, F f, const P*... in)
{
    // Every lane is the same function of its own samples, so inputs that
    // repeat one value (digital silence, constant settings) give one value.
    if (count >= 8 && (vectorRepeatsFirst(in, count) && ...)) {
        // The value is worked out before anything is written, so out may be one of the inputs, as
        // it is for the phases in vectorAnalogSectionPhase.
        alignas(16) float r[4];
        _mm_store_ps(r, f(_mm_set1_ps(in[0])...));
        std::fill(out, out + count, r[0]);
        return;
    }
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, f(_mm_loadu_ps(in + i)...));
    const int rest = count - i;
    if (rest > 0) {
        // With count = 10 the loop stops at i = 8 and rest is 2: lanes 2 and 3 hold zeros.
        // Whatever f makes of them, a 0 / 0 included, is dropped because 2 floats are copied back.
        auto load = [&](const float* p) {
            alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            std::memcpy(t, p + i, sizeof(float) * rest);
            return _mm_load_ps(t);
        };
        alignas(16) float r[4];
        _mm_store_ps(r, f(load(in)...));
        std::memcpy(out + i, r, sizeof(float) * rest);
    }
}

// 1 - 1/R below R = 99.9999, else 1 (a limiter).
inline __m128 ratioSlope(__m128 r)
{
    // The share of the overshoot to take away: R = 4 gives 0.75, R = 1 gives 0. A NaN ratio fails
    // the compare below and gets 1.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 s = _mm_sub_ps(one, _mm_div_ps(one, r));
    return select4(_mm_cmplt_ps(r, _mm_set1_ps(99.9999f)), s, one);
}

// Level of the latched knee laws before the factor: quadratic inside [0, W]
// (0 when W <= 0), g - W/2 elsewhere.
inline __m128 latchedKnee(__m128 g, __m128 w)
{
    // With W = 6, g = 3 gives 0.5 * 0.5 * 3 = 0.75, and g = 6 gives 3, the same as g - W/2, so the
    // two pieces meet at the upper end of the knee.
    const __m128 zero = _mm_setzero_ps();
    const __m128 half = _mm_mul_ps(w, _mm_set1_ps(0.5f));
    const __m128 inside = _mm_and_ps(_mm_cmpge_ps(g, zero), _mm_cmple_ps(g, w));
    const __m128 q = _mm_div_ps(g, w);
    // The mask also clears the NaN that 0 / 0 leaves in q when both g and W are 0.
    const __m128 quad = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(q, q), half), _mm_cmpgt_ps(w, zero));
    return select4(inside, quad, _mm_sub_ps(g, half));
}

// The latch over four lanes as a table: index below | above << 4 | off << 8
// (bit k of below: g < 0 in lane k; of above: g > U), entry the lanes' on-bits
// | the off state after lane 3 << 4. On noise the lane-by-lane branches
// mispredicted.
struct LatchTable
{
    std::uint8_t step[512];
    // Lane masks for the sixteen on-patterns. An entry of -1 has all bits set, so the row can be
    // loaded as floats and used with a bitwise and; the alignment is what _mm_load_ps requires.
    alignas(16) std::int32_t masks[16][4];
};

// Plays the latch lane by lane for all 512 inputs at compile time. Index 65 (below in lane 0,
// above in lane 2, latch on at entry) leaves lanes 0 and 1 off and lanes 2 and 3 on, so its entry
// is 12 with the off bit clear.
constexpr LatchTable makeLatchTable()
{
    LatchTable t{};
    for (int index = 0; index < 512; ++index) {
        bool off = (index >> 8) != 0;
        int on = 0;
        for (int k = 0; k < 4; ++k) {
            // Below is tested first, so a lane with both bits set, possible when U is negative,
            // ends up off. A lane with neither bit keeps the state of the lane before it.
            if (index & (1 << k))
                off = true;
            else if (index & (16 << k))
                off = false;
            if (!off)
                on |= 1 << k;
        }
        t.step[index] = std::uint8_t(on | (off ? 16 : 0));
    }
    for (int bits = 0; bits < 16; ++bits)
        for (int k = 0; k < 4; ++k)
            t.masks[bits][k] = (bits & (1 << k)) ? -1 : 0;
    return t;
}

constexpr LatchTable latchTable = makeLatchTable();

// Runs the latch over up to four lanes in order: off when g < 0, on when g > U.
// Returns the on-mask of every lane (0 past `lanes`).
inline __m128 runLatch(__m128 g, __m128 upper, std::uint8_t& latchOff, int lanes)
{
    // Clears the compare bits of padded lanes: 2 lanes give the mask 3. A padded lane then sets
    // neither bit and passes the state on, so the state after lane 3 is the state after the last
    // real sample.
    const int used = (1 << lanes) - 1;
    const int below = _mm_movemask_ps(_mm_cmplt_ps(g, _mm_setzero_ps())) & used;
    const int above = _mm_movemask_ps(_mm_cmpgt_ps(g, upper)) & used;
    const int entry = latchTable.step[below | (above << 4) | (latchOff != 0 ? 256 : 0)];
    // What remains above the four on-bits is 0 or 1, the state the next group starts from. A NaN g
    // fails both compares and leaves the latch as it was.
    latchOff = std::uint8_t(entry >> 4);
    return _mm_load_ps(reinterpret_cast<const float*>(latchTable.masks[entry & used]));
}

// The counterpart of mapGroups for laws with a latch. Groups must run in ascending order because
// latchOff passes from one to the next, and the callback gets an index and a lane count so that it
// can load its own inputs and tell runLatch how many lanes are real.
template <typename G>
inline void latchedGroups(int count, float* out, float upperLimit, std::uint8_t& latchOff, G group)
{
    const __m128 upper = _mm_set1_ps(upperLimit);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(out + i, group(i, 4, upper, latchOff));
    const int rest = count - i;
    if (rest > 0) {
        // The callback fills four lanes here too; the copy keeps the padded ones out of the
        // caller's buffer.
        alignas(16) float r[4];
        _mm_store_ps(r, group(i, rest, upper, latchOff));
        std::memcpy(out + i, r, sizeof(float) * rest);
    }
}

inline __m128 loadPartial(const float* p, int lanes)
{
    // Takes 1 to 4 lanes. A short group goes through a zeroed copy, so nothing past p + lanes is
    // read.
    if (lanes == 4)
        return _mm_loadu_ps(p);
    alignas(16) float t[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(t, p, sizeof(float) * lanes);
    return _mm_load_ps(t);
}

} // namespace

// --- Level conversion ------------------------------------------------------

// Moving blocks go eight wide where the processor can (same bits); held ones
// take mapGroups' one-value shortcut.
namespace {

// Decides whether the eight-wide kernel is worth calling. The result is count rounded down to a
// multiple of eight (21 gives 16) or 0; callers test it for being positive and take the number of
// finished samples from the kernel itself.
int eightWide(const float* in, int count)
{
    return count >= 16 && vectorAvx2Available() && !vectorRepeatsFirst(in, count) ? count & ~7 : 0;
}

} // namespace

void vectorGainToDecibels(const float* in, float* out, int count)
{
    // The kernel returns how many samples it wrote, and mapGroups continues from there. If nothing
    // is left, mapGroups gets a count of 0 and writes nothing.
    const int done = eightWide(in, count) > 0 ? vectorGainToDecibelsAvx2(in, out, count) : 0;
    const __m128 lo = _mm_set1_ps(floorDb);
    mapGroups(count - done, out + done, [&](__m128 x) { return _mm_max_ps(decibels4(x), lo); }, in + done);
}

void vectorDecibelsToGain(const float* in, float* out, int count)
{
    const int done = eightWide(in, count) > 0 ? vectorDecibelsToGainAvx2(in, out, count) : 0;
    // 6 dB becomes 0.6908 in the exponent and a gain of about 1.995.
    const __m128 c = _mm_set1_ps(dbToLn);
    mapGroups(count - done, out + done, [&](__m128 x) { return exp4(_mm_mul_ps(x, c)); }, in + done);
}

// --- Detector laws ---------------------------------------------------------

void vectorDetectorKnee(const float* x, const float* threshold, const float* kneeWidth, const float* ratio,
                        const float* range, float* out, int count)
{
    // Moving levels go eight wide where the processor can (same bits per lane).
    const int done = eightWide(x, count) > 0
                         ? vectorDetectorKneeAvx2(x, threshold, kneeWidth, ratio, range, out, count)
                         : 0;
    // The inputs and out advance together, so the four-wide pass starts at the first sample not
    // yet done with the settings that belong to it.
    x += done;
    threshold += done;
    kneeWidth += done;
    ratio += done;
    range += done;
    out += done;
    count -= done;
    mapGroups(
        count, out,
        [](__m128 v, __m128 t, __m128 w, __m128 r, __m128 m) {
            // Decibels over the threshold, negative below it.
            const __m128 c = _mm_sub_ps(_mm_max_ps(decibels4(v), _mm_set1_ps(floorDb)), t);
            const __m128 half = _mm_mul_ps(w, _mm_set1_ps(0.5f));
            // The knee spans W/2 on both sides of the threshold. With W = 6, c = -3 gives 0, c = 0
            // gives 0.25 * 3 = 0.75 and c = 3 gives 3, which equals c, so the curve joins the
            // straight part without a step.
            const __m128 q = _mm_div_ps(_mm_add_ps(c, half), w);
            const __m128 quad = _mm_mul_ps(_mm_mul_ps(q, q), half);
            // For a width of 0 the quotient above is infinite or NaN; the width test keeps it from
            // being selected.
            const __m128 inKnee =
                _mm_and_ps(_mm_cmpgt_ps(w, _mm_set1_ps(epsilon)), _mm_cmple_ps(abs4(c), half));
            const __m128 o = select4(inKnee, quad, c);
            // Below the knee o is negative, so for ratios above 1 the lower clamp turns it into no
            // reduction; range caps the reduction from above.
            const __m128 g = _mm_min_ps(_mm_max_ps(_mm_mul_ps(o, ratioSlope(r)), _mm_setzero_ps()), m);
            // The output is one minus the gain, 0 meaning untouched. A level 10 dB over the
            // threshold with no knee and R = 4 gives g = 7.5 dB, a gain of 0.422 and an output of
            // 0.578.
            return _mm_sub_ps(_mm_set1_ps(1.0f), exp4(_mm_mul_ps(g, _mm_set1_ps(-dbToLn))));
        },
        x, threshold, kneeWidth, ratio, range);
}

void vectorDetectorKneeFixed(const float* x, float threshold, float kneeWidth, float ratio, float range, float* out,
                             int count)
{
    const int done =
        eightWide(x, count) > 0 ? vectorDetectorKneeFixedAvx2(x, threshold, kneeWidth, ratio, range, out, count) : 0;
    // Leaves before the constants are set up when the wide kernel has covered the block.
    if (done == count)
        return;
    // vectorDetectorKnee's group with the settings' terms once; a group with
    // no level inside the knee skips the division it would not pick.
    const __m128 t = _mm_set1_ps(threshold), w = _mm_set1_ps(kneeWidth), m = _mm_set1_ps(range);
    const __m128 half = _mm_mul_ps(w, _mm_set1_ps(0.5f));
    const __m128 wide = _mm_cmpgt_ps(w, _mm_set1_ps(epsilon));
    const __m128 slope = ratioSlope(_mm_set1_ps(ratio));
    mapGroups(
        count - done, out + done,
        [&](__m128 v) {
            const __m128 c = _mm_sub_ps(_mm_max_ps(decibels4(v), _mm_set1_ps(floorDb)), t);
            const __m128 inKnee = _mm_and_ps(wide, _mm_cmple_ps(abs4(c), half));
            __m128 o = c;
            // With no lane in the knee the selection would return c in all four lanes, so leaving
            // o = c gives the same result.
            if (_mm_movemask_ps(inKnee) != 0) {
                const __m128 q = _mm_div_ps(_mm_add_ps(c, half), w);
                o = select4(inKnee, _mm_mul_ps(_mm_mul_ps(q, q), half), c);
            }
            const __m128 g = _mm_min_ps(_mm_max_ps(_mm_mul_ps(o, slope), _mm_setzero_ps()), m);
            return _mm_sub_ps(_mm_set1_ps(1.0f), exp4(_mm_mul_ps(g, _mm_set1_ps(-dbToLn))));
        },
        x + done);
}

// Asks only whether AVX2 is available, without eightWide's other tests, so blocks under 16 samples
// and blocks repeating one value go to the wide kernel as well. What that leaves is finished by
// vectorDetectorKneeFixed, whose own shortcuts then apply.
void vectorDetectorKneeFixedGroups(const float* x, float threshold, float kneeWidth, float ratio, float range,
                                   float* out, int count)
{
    const int done =
        vectorAvx2Available() ? vectorDetectorKneeFixedAvx2(x, threshold, kneeWidth, ratio, range, out, count) : 0;
    if (done < count)
        vectorDetectorKneeFixed(x + done, threshold, kneeWidth, ratio, range, out + done, count - done);
}

void vectorDetectorLevel(const float* x, const float* threshold, const float* ratio, float* out, int count)
{
    mapGroups(
        count, out,
        [](__m128 v, __m128 t, __m128 r) {
            // The sign is turned round compared with the knee law: d is the negative overshoot,
            // and the minimum makes it 0 for levels under the threshold, which gives an output of
            // 0.
            const __m128 d = _mm_min_ps(_mm_sub_ps(t, decibels4(v)), _mm_setzero_ps());
            // With a threshold of -20 dB, a level of -10 dB and R = 2, d is -10 and the slope 0.5:
            // -5 dB, a gain of 0.562 and an output of 0.438.
            const __m128 a = _mm_mul_ps(_mm_mul_ps(d, ratioSlope(r)), _mm_set1_ps(dbToLn));
            return _mm_sub_ps(_mm_set1_ps(1.0f), exp4(a));
        },
        x, threshold, ratio);
}

void vectorDetectorGain(const float* x, const float* levelDb, float* out, int count)
{
    mapGroups(
        count, out,
        [](__m128 v, __m128 d) {
            // The level setting as a linear gain, so the samples themselves need no logarithm.
            const __m128 c = exp4(_mm_mul_ps(d, _mm_set1_ps(dbToLn)));
            // The maximum keeps the quotient at 1 for samples up to c, hence an output of 0 there.
            // With -20 dB, c is 0.1, and |x| = 0.4 gives 1 - 0.25 = 0.75.
            return _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(c, _mm_max_ps(c, abs4(v))));
        },
        x, levelDb);
}

void vectorDetectorSoftKnee(const float* x, const float* reference, const float* factor, const float* range,
                            float upperLimit, float kneeWidth, std::uint8_t& latchOff, float* out, int count)
{
    const __m128 w = _mm_set1_ps(kneeWidth);
    // Acts on levels under the reference, the opposite side from the threshold laws above. The
    // latch must see the samples in order, and latchOff holds the state after the last one for the
    // next block.
    latchedGroups(count, out, upperLimit, latchOff, [&](int i, int lanes, __m128 upper, std::uint8_t& latch) {
        const __m128 level = _mm_max_ps(decibels4(loadPartial(x + i, lanes)), _mm_set1_ps(floorDb));
        // Decibels under the reference: the further the level falls, the larger g. The latch goes
        // on once g exceeds the upper limit and stays on until g drops below 0, which gives the
        // switch its hysteresis.
        const __m128 g = _mm_sub_ps(loadPartial(reference + i, lanes), level);
        const __m128 on = runLatch(g, upper, latch, lanes);
        const __m128 k = _mm_sub_ps(loadPartial(factor + i, lanes), _mm_set1_ps(1.0f));
        // Lanes with the latch off become 0 dB here and so a gain of 1 at the end.
        const __m128 y = _mm_and_ps(on, _mm_mul_ps(latchedKnee(g, w), k));
        // A level 12 dB under the reference with W = 6 and a factor of 3 gives (12 - 3) * 2 = 18
        // dB while the latch is on. If range allows that much, the gain returned is about 0.126.
        const __m128 db = _mm_min_ps(_mm_max_ps(y, _mm_setzero_ps()), loadPartial(range + i, lanes));
        return exp4(_mm_mul_ps(db, _mm_set1_ps(-dbToLn)));
    });
}

namespace {

// vectorDetectorHardKnee on whole groups of eight: the same steps per lane,
// the latch run over each half in order with the four-lane table. Returns
// the samples done.
__attribute__((target("avx2"))) int hardKneeEightWide(const float* levelDb, const float* reference,
                                                       const float* factor, const float* range, float upperLimit,
                                                       float kneeWidth, std::uint8_t& latchOff, float* out, int count)
{
    // The function is compiled for AVX2 whatever the rest of the build targets, so it may be
    // called only after vectorAvx2Available() has been checked.
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 w = _mm256_set1_ps(kneeWidth), upper = _mm256_set1_ps(upperLimit);
    const __m256 half = _mm256_mul_ps(w, _mm256_set1_ps(0.5f));
    const __m256 wPositive = _mm256_cmp_ps(w, zero, _CMP_GT_OS);
    // The latch state is held as the table's index bit, 0 or 256, so that it can be or-ed straight
    // into the next lookup.
    int off = latchOff != 0 ? 256 : 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 g = _mm256_sub_ps(_mm256_loadu_ps(reference + i), _mm256_loadu_ps(levelDb + i));
        const int below = _mm256_movemask_ps(_mm256_cmp_ps(g, zero, _CMP_LT_OS));
        const int above = _mm256_movemask_ps(_mm256_cmp_ps(g, upper, _CMP_GT_OS));
        // The low half has to be looked up first because its off bit enters the index of the high
        // half. With the latch on, below = 0x21 and above = 0x08, low is entry 129 = 8 (lane 3 on)
        // and high is entry 2 = 17 (lane 4 on, then off from lane 5), so the next group starts
        // off.
        const int low = latchTable.step[(below & 15) | ((above & 15) << 4) | off];
        const int high = latchTable.step[(below >> 4) | ((above >> 4) << 4) | (low & 16 ? 256 : 0)];
        off = high & 16 ? 256 : 0;
        // Joins the two four-lane masks, the earlier samples in the lower half.
        const __m256 on = _mm256_insertf128_ps(
            _mm256_castps128_ps256(_mm_load_ps(reinterpret_cast<const float*>(latchTable.masks[low & 15]))),
            _mm_load_ps(reinterpret_cast<const float*>(latchTable.masks[high & 15])), 1);
        const __m256 k = _mm256_sub_ps(_mm256_loadu_ps(factor + i), one);
        // latchedKnee
        const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(g, zero, _CMP_GE_OS), _mm256_cmp_ps(g, w, _CMP_LE_OS));
        const __m256 q = _mm256_div_ps(g, w);
        const __m256 quad = _mm256_and_ps(_mm256_mul_ps(_mm256_mul_ps(q, q), half), wPositive);
        // A selection spelled out with and, andnot and or: the quadratic where inside is set, g -
        // W/2 elsewhere.
        const __m256 knee = _mm256_or_ps(_mm256_and_ps(inside, quad), _mm256_andnot_ps(inside, _mm256_sub_ps(g, half)));
        const __m256 y = _mm256_and_ps(on, _mm256_mul_ps(knee, k));
        _mm256_storeu_ps(out + i, _mm256_min_ps(_mm256_max_ps(y, zero), _mm256_loadu_ps(range + i)));
    }
    // Back to the 0 or 1 form that runLatch uses, so the four-wide remainder continues from the
    // right state.
    latchOff = off != 0 ? 1 : 0;
    return i;
}

} // namespace

void vectorDetectorHardKnee(const float* levelDb, const float* reference, const float* factor, const float* range,
                            float upperLimit, float kneeWidth, std::uint8_t& latchOff, float* out, int count)
{
    // The wide pass updates latchOff before it returns, so the groups after it must start exactly
    // where it stopped, with the pointers moved by the same amount.
    if (count >= 16 && vectorAvx2Available()) {
        const int done =
            hardKneeEightWide(levelDb, reference, factor, range, upperLimit, kneeWidth, latchOff, out, count);
        levelDb += done;
        reference += done;
        factor += done;
        range += done;
        out += done;
        count -= done;
    }
    const __m128 w = _mm_set1_ps(kneeWidth);
    latchedGroups(count, out, upperLimit, latchOff, [&](int i, int lanes, __m128 upper, std::uint8_t& latch) {
        // The level comes in as decibels already, so neither the logarithm nor the floor of
        // vectorDetectorSoftKnee is applied.
        const __m128 g = _mm_sub_ps(loadPartial(reference + i, lanes), loadPartial(levelDb + i, lanes));
        const __m128 on = runLatch(g, upper, latch, lanes);
        const __m128 k = _mm_sub_ps(loadPartial(factor + i, lanes), _mm_set1_ps(1.0f));
        const __m128 y = _mm_and_ps(on, _mm_mul_ps(latchedKnee(g, w), k));
        // The result stays in decibels of reduction between 0 and range, where
        // vectorDetectorSoftKnee returns a gain.
        return _mm_min_ps(_mm_max_ps(y, _mm_setzero_ps()), loadPartial(range + i, lanes));
    });
}

// --- Capacitors --------------------------------------------------------------

namespace {

// 1 - exp(-ln10 / (T * S)); exactly 1 for T = 0.
inline __m128 capacitorCoefficients(__m128 times, __m128 scale)
{
    // T * S is the number of samples after which a tenth of a step is still missing. For 100
    // samples the exponent is -0.0230 and the coefficient 0.02276; 0.97724 to the power of 100 is
    // 0.1.
    const __m128 a = _mm_div_ps(_mm_set1_ps(-2.3025851f), _mm_mul_ps(times, scale));
    const __m128 k = _mm_sub_ps(_mm_set1_ps(1.0f), exp4(a));
    // A time of 0 makes the division above infinite. Selecting 1 outright gives vectorCapacitor
    // the exact value its jump test looks for.
    return select4(_mm_cmpeq_ps(times, _mm_setzero_ps()), _mm_set1_ps(1.0f), k);
}

} // namespace

void vectorCapacitor(const float* in, const float* attack, const float* release, float* out, float scale,
                     double& state, int count)
{
    const __m128 sv = _mm_set1_ps(scale);
    // The recursion runs in double and rounds to float just for the output, so slow coefficients
    // do not lose their small steps.
    double y = state;
    alignas(16) float ka[4], kr[4];
    __m128 lastA = _mm_setzero_ps(), lastR = _mm_setzero_ps();
    // lastA and lastR start as zeros, which a first group with times of 0 would match before ka
    // and kr hold anything; this flag forces the first computation.
    bool have = false;
    for (int i = 0; i < count; i += 4) {
        const int lanes = std::min(4, count - i);
        const __m128 ta = loadPartial(attack + i, lanes);
        const __m128 tr = loadPartial(release + i, lanes);
        // Coefficients only change with the times; NaN times always recompute.
        const int same = _mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(ta, lastA), _mm_cmpeq_ps(tr, lastR)));
        // One differing lane is enough to recompute the group. A short last group is padded with
        // zero times and so usually recomputes too; its extra lanes are not read below.
        if (!have || same != 0xF) {
            _mm_store_ps(ka, capacitorCoefficients(ta, sv));
            _mm_store_ps(kr, capacitorCoefficients(tr, sv));
            lastA = ta;
            lastR = tr;
            have = true;
        }
        for (int k = 0; k < lanes; ++k) {
            const double x = in[i + k];
            const double d = x - y;
            // Rising input takes the attack coefficient; falling or equal input takes the release
            // one.
            const double c = d > 0.0 ? ka[k] : kr[k];
            // y + 1 * (x - y) can miss x by a rounding error, and an infinite y would turn into
            // NaN; the jump lands on x exactly.
            y = c == 1.0 ? x : y + c * d;
            out[i + k] = static_cast<float>(y);
        }
    }
    state = y;
}

namespace sse2 {
namespace {

// The capacitor loops with plain multiplies and adds.
struct Ops
{
    // The baseline build keeps the plain truncation (only AVX2 machines were measured).
    static constexpr bool guessesTruncation = false;
    // Two roundings, one for the product and one for the sum, where a fused step has a single one;
    // results can differ from it in the last bits.
    static __m128d madd(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static __m128d nmadd(__m128d a, __m128d b, __m128d c) { return _mm_sub_pd(c, _mm_mul_pd(a, b)); }
    // A bitwise choice, so each mask lane must be all ones or all zeros, as the compare
    // instructions give.
    static __m128d select(__m128d mask, __m128d a, __m128d b)
    {
        return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
    }
    // Rounds towards zero and hands back both forms: the integers in the two low lanes of f and
    // the same values as doubles. The value must fit 32 bits, since the conversion returns the
    // most negative integer otherwise.
    static __m128d truncate(__m128d v, __m128i& f)
    {
        f = _mm_cvttpd_epi32(v);
        return _mm_cvtepi32_pd(f);
    }
    static __m128d truncateAbove(__m128d v, double limit, __m128i& f)
    {
        // The limit is the second operand of the maximum, so a NaN in v also becomes the limit
        // before it reaches the integer conversion.
        return truncate(_mm_max_pd(v, _mm_set1_pd(limit)), f);
    }
    // Keeping the low 11 bits wraps negative integers into the table's range: -1 becomes 2047. The
    // first argument is not needed here.
    static __m128i mantissasAt(__m128d, __m128i f) { return mantissas(_mm_and_si128(f, _mm_set1_epi32(2047))); }
    // SSE2 has no gather instruction, so the two entries are loaded one at a time and joined. Both
    // indices must lie within the table, which mantissasAt ensures by masking.
    static __m128i mantissas(__m128i index)
    {
        return _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fastExp2Mantissas + _mm_cvtsi128_si32(index))),
            _mm_loadl_epi64(
                reinterpret_cast<const __m128i*>(fastExp2Mantissas + _mm_cvtsi128_si32(_mm_shuffle_epi32(index, 1)))));
    }
};

#include "dsp/kernels/capacitor_steps.inl"

} // namespace
} // namespace sse2

void vectorCapacitorVariable(const float* const in[2], const float* const attack[2], const float* const release[2],
                             float* const out[2], float attackShape, float releaseShape, float scale,
                             double state[2], int count)
{
    // The same recursion without a second set of times; null pointers stand in their place.
    vectorCapacitorVariableLinked(in, attack, release, nullptr, nullptr, out, attackShape, releaseShape, scale, state,
                                  count);
}

void vectorCapacitorVariableLinked(const float* const in[2], const float* const attack[2],
                                   const float* const release[2], const float* const extraAttack[2],
                                   const float* const extraRelease[2], float* const out[2], float attackShape,
                                   float releaseShape, float scale, double state[2], int count)
{
    // The choice is made once for a whole block, so it costs nothing per sample, and both ways
    // take the same arguments.
    if (capacitorFusedInUse())
        capacitorLinkedFused(in, attack, release, extraAttack, extraRelease, out, attackShape, releaseShape, scale,
                             state, count);
    else
        sse2::linkedOne(in, attack, release, extraAttack, extraRelease, out, attackShape, releaseShape, scale, state,
                        count);
}

void vectorCapacitorVariableLinkedTwice(const CapacitorPair& first, const CapacitorPair& second, float scale,
                                        int count)
{
    if (capacitorFusedInUse())
        capacitorLinkedTwiceFused(first, second, scale, count);
    else
        sse2::linkedTwo(first, second, scale, count);
}

void vectorCapacitorVariableLinkedWithSlew(const CapacitorPair& linked, SlewLimiterPair& slew, float scale,
                                           int count)
{
    if (capacitorFusedInUse())
        capacitorLinkedWithSlewFused(linked, slew, scale, count);
    else
        sse2::linkedWithSlew(linked, slew, scale, count);
}

void vectorCapacitorVariableLinkedWithSlewFilled(const CapacitorPair& linked, SlewLimiterPair& slew,
                                                 const CapacitorPartsFill& ahead, float scale, int count)
{
    if (capacitorFusedInUse())
        capacitorLinkedWithSlewFilledFused(linked, slew, ahead, scale, count);
    else
        sse2::linkedWithSlewFilled(linked, slew, ahead, scale, count);
}

void vectorCapacitorVariableLinkedFilled(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale,
                                         int count)
{
    if (capacitorFusedInUse())
        capacitorLinkedFilledFused(linked, ahead, scale, count);
    else
        sse2::linkedFilled(linked, ahead, scale, count);
}

void vectorCapacitorVariableLinkedWithPlain(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale,
                                            int count)
{
    if (capacitorFusedInUse())
        capacitorLinkedWithPlainFused(linked, plain, scale, count);
    else
        sse2::linkedWithPlain(linked, plain, scale, count);
}

void vectorCapacitorChain(const CapacitorChainStage* stages, int n, float scale, int count)
{
    if (capacitorFusedInUse())
        capacitorChainFused(stages, n, scale, count);
    else
        sse2::chain(stages, n, scale, count);
}

void vectorCapacitorPlainChain(const PlainCapacitorPair& first, const PlainCapacitorPair& second, int count)
{
    // No scale is passed, unlike in the other chains: plain pairs come with fixed coefficients
    // instead of times to convert.
    if (capacitorFusedInUse())
        capacitorPlainChainFused(first, second, count);
    else
        sse2::plainChain(first, second, count);
}

void vectorCapacitorChainThen(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after,
                              int count)
{
    // No stage count is passed on, unlike in vectorCapacitorChain, so the length of the stages
    // array is settled by the kernels and not by the caller.
    if (capacitorFusedInUse())
        capacitorChainThenFused(stages, scale, after, count);
    else
        sse2::chainThen(stages, scale, after, count);
}

void vectorCapacitorTwiceThenWithPlain(const CapacitorPair& first, const CapacitorPair& second,
                                       const CapacitorPieceFill& between, const CapacitorPair& linked,
                                       const PlainCapacitorPair& plain, float scale, int count)
{
    if (capacitorFusedInUse())
        capacitorTwiceThenWithPlainFused(first, second, between, linked, plain, scale, count);
    else
        sse2::twiceThenWithPlain(first, second, between, linked, plain, scale, count);
}

void vectorCapacitorPlainThenLinked(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                                    const CapacitorPair& linked, float scale, int count)
{
    if (capacitorFusedInUse())
        capacitorPlainThenLinkedFused(plain, between, linked, scale, count);
    else
        sse2::plainThenLinked(plain, between, linked, scale, count);
}

// --- Biquad section runs -----------------------------------------------------

namespace {

// Walks a run list, calling body(begin, end, coefficients) for each non-empty run.
template <typename Body>
inline void forEachRun(int count, const std::int32_t* runLengths, const double* table, int stride, Body body)
{
    int pos = 0;
    // The table moves on with empty runs too, so row r stays matched to length r. With count = 10
    // and lengths 4, 0, 9 the calls are 0 to 4 with row 0 and 4 to 10 with row 2. The lengths must
    // add up to at least count, or the walk reads past the list.
    for (int r = 0; pos < count; ++r, table += stride) {
        // Negative lengths count as empty, and the last run is cut off at count.
        const int end = std::min(count, pos + std::max(runLengths[r], 0));
        if (end > pos)
            body(pos, end, table);
        pos = end;
    }
}

inline void directFormRun(const float* in, float* out, int begin, int end, const double* c, double* s)
{
    // Coefficients are already divided by a0, which does not appear; a1 and a2 are subtracted.
    const double b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[3], a2 = c[4];
    // State order: the last two inputs, then the last two outputs, newest first. The outputs are
    // kept in double; only the copy in out is rounded.
    double x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3];
    for (int i = begin; i < end; ++i) {
        // The sample is read before out[i] is written, and older samples come from x1 and x2, so
        // in and out may be the same buffer.
        const double x = in[i];
        // The older terms first: only a1 * y1 waits for the previous output.
        const double y = (b0 * x + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    s[0] = x1;
    s[1] = x2;
    s[2] = y1;
    s[3] = y2;
}

inline void svfRun(const float* in, float* out, int begin, int end, const double* c, double* s)
{
    // The table's k already includes g. The step below solves hp = x - (k - g) * bp - lp for the
    // same sample's bp and lp, which is why one division by k * g + 1 is enough and no delay
    // enters the loop.
    const double g = c[0], k = c[1], mLP = c[2], mBP = c[3], mHP = c[4];
    const double norm = 1.0 / (k * g + 1.0);
    // The two integrator states occupy the slots where directFormRun keeps its last outputs, so
    // slots 2 and 3 mean different things in the two forms. Slots 0 and 1 are left to
    // keepInputHistory.
    double s1 = s[2], s2 = s[3];
    for (int i = begin; i < end; ++i) {
        const double x = in[i];
        const double hp = (x - k * s1 - s2) * norm;
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        out[i] = static_cast<float>(mHP * hp + mBP * bp + mLP * lp);
        // Trapezoidal integration: bp already contains s1 + g * hp, and the second g * hp moves
        // the state by the full 2 * g * hp.
        s1 = bp + g * hp;
        s2 = lp + g * bp;
    }
    s[2] = s1;
    s[3] = s2;
}

// A state-variable section keeps the last two inputs so that a switch back to
// direct form finds its input history. Done before the run because in may be out.
inline void keepInputHistory(const float* in, int count, double* s)
{
    if (count >= 2) {
        s[0] = in[count - 1];
        s[1] = in[count - 2];
    } else if (count == 1) {
        // With a single new sample the previous newest one must move down before it is
        // overwritten.
        s[1] = s[0];
        s[0] = in[0];
    }
}

// Both channels in the lanes of a double pair.
inline void directFormRun2(const float* in0, const float* in1, float* out0, float* out1, int begin, int end,
                           const double* c0, const double* c1, double* s0, double* s1)
{
    // Channel 0 sits in the low lane and channel 1 in the high one. The sums follow the same order
    // as directFormRun, so either way of running a channel does the same steps.
    const __m128d b0 = _mm_setr_pd(c0[0], c1[0]), b1 = _mm_setr_pd(c0[1], c1[1]), b2 = _mm_setr_pd(c0[2], c1[2]);
    const __m128d a1 = _mm_setr_pd(c0[3], c1[3]), a2 = _mm_setr_pd(c0[4], c1[4]);
    __m128d x1 = _mm_setr_pd(s0[0], s1[0]), x2 = _mm_setr_pd(s0[1], s1[1]);
    __m128d y1 = _mm_setr_pd(s0[2], s1[2]), y2 = _mm_setr_pd(s0[3], s1[3]);
    for (int i = begin; i < end; ++i) {
        // Both inputs are read before either output is written, so the channels may run in place.
        const __m128d x = _mm_setr_pd(in0[i], in1[i]);
        __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1));
        y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
        // The older terms first: only a1 * y1 waits for the previous output.
        y = _mm_sub_pd(y, _mm_mul_pd(a2, y2));
        y = _mm_sub_pd(y, _mm_mul_pd(a1, y1));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // The two rounded results are in the lowest lanes of f; the shuffle brings channel 1 down
        // to where it can be extracted.
        const __m128 f = _mm_cvtpd_ps(y);
        out0[i] = _mm_cvtss_f32(f);
        out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }
    // The registers hold one state variable for both channels, so they are split up again into the
    // two separate state arrays.
    alignas(16) double t[2];
    _mm_store_pd(t, x1); s0[0] = t[0]; s1[0] = t[1];
    _mm_store_pd(t, x2); s0[1] = t[0]; s1[1] = t[1];
    _mm_store_pd(t, y1); s0[2] = t[0]; s1[2] = t[1];
    _mm_store_pd(t, y2); s0[3] = t[0]; s1[3] = t[1];
}

inline void svfRun2(const float* in0, const float* in1, float* out0, float* out1, int begin, int end,
                    const double* c0, const double* c1, double* st0, double* st1)
{
    const __m128d g = _mm_setr_pd(c0[0], c1[0]), k = _mm_setr_pd(c0[1], c1[1]);
    const __m128d mLP = _mm_setr_pd(c0[2], c1[2]), mBP = _mm_setr_pd(c0[3], c1[3]),
                  mHP = _mm_setr_pd(c0[4], c1[4]);
    // As in svfRun, but with one norm per channel, since the two may have different coefficients.
    const __m128d norm = _mm_div_pd(_mm_set1_pd(1.0), _mm_add_pd(_mm_mul_pd(k, g), _mm_set1_pd(1.0)));
    // Only the integrator slots are loaded and stored here; the callers have already put the input
    // history into slots 0 and 1.
    __m128d s1 = _mm_setr_pd(st0[2], st1[2]), s2 = _mm_setr_pd(st0[3], st1[3]);
    for (int i = begin; i < end; ++i) {
        const __m128d x = _mm_setr_pd(in0[i], in1[i]);
        const __m128d hp = _mm_mul_pd(_mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(k, s1)), s2), norm);
        const __m128d bp = _mm_add_pd(_mm_mul_pd(g, hp), s1);
        const __m128d lp = _mm_add_pd(_mm_mul_pd(g, bp), s2);
        const __m128d y =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(mHP, hp), _mm_mul_pd(mBP, bp)), _mm_mul_pd(mLP, lp));
        s1 = _mm_add_pd(bp, _mm_mul_pd(g, hp));
        s2 = _mm_add_pd(lp, _mm_mul_pd(g, bp));
        const __m128 f = _mm_cvtpd_ps(y);
        out0[i] = _mm_cvtss_f32(f);
        out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }
    alignas(16) double t[2];
    _mm_store_pd(t, s1); st0[2] = t[0]; st1[2] = t[1];
    _mm_store_pd(t, s2); st0[3] = t[0]; st1[3] = t[1];
}

// Walks two run lists together: each step runs up to the nearer run end.
template <typename Body>
inline void forEachDualRun(int count, const std::int32_t* runs0, const double* table0, const std::int32_t* runs1,
                           const double* table1, int stride, Body body)
{
    // With count = 10, lengths 4, 6 on one side and 10 on the other, the body runs 0 to 4 with
    // rows 0 and 0, then 4 to 10 with rows 1 and 0.
    int pos = 0;
    int end0 = 0, end1 = 0;
    // Both ends start at 0, so the first pass of the loops below steps these to entry 0.
    int r0 = -1, r1 = -1;
    while (pos < count) {
        // Steps over empty runs as well, so both ends lie beyond pos afterwards and the body gets
        // at least one sample. Each list must cover count samples, or this loop reads past its
        // end.
        while (end0 <= pos) {
            ++r0;
            end0 = std::min(count, end0 + std::max(runs0[r0], 0));
        }
        while (end1 <= pos) {
            ++r1;
            end1 = std::min(count, end1 + std::max(runs1[r1], 0));
        }
        const int end = std::min(end0, end1);
        body(pos, end, table0 + r0 * stride, table1 + r1 * stride);
        pos = end;
    }
}

} // namespace

namespace {

// Takes each sample through the whole cascade before the next one. The section count is a template
// argument so that the inner loop has a fixed length, and the working copies live in local arrays
// rather than in the caller's memory.
template <int Sections>
void biquadCascade(const float* in, float* out, int count, const double* c, double* st)
{
    double b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
    double x1[Sections], x2[Sections], y1[Sections], y2[Sections];
    for (int s = 0; s < Sections; ++s) {
        // Each section has five consecutive coefficients and four state values, laid out as in
        // directFormRun.
        b0[s] = c[5 * s];
        b1[s] = c[5 * s + 1];
        b2[s] = c[5 * s + 2];
        a1[s] = c[5 * s + 3];
        a2[s] = c[5 * s + 4];
        x1[s] = st[4 * s];
        x2[s] = st[4 * s + 1];
        y1[s] = st[4 * s + 2];
        y2[s] = st[4 * s + 3];
    }
    for (int i = 0; i < count; ++i) {
        float v = in[i];
        for (int s = 0; s < Sections; ++s) {
            // v is a float, so the signal is rounded between sections just as if each section had
            // run over the block alone and stored its output.
            const double x = v;
            const double y = (b0[s] * x + b1[s] * x1[s] + b2[s] * x2[s] - a2[s] * y2[s]) - a1[s] * y1[s];
            x2[s] = x1[s];
            x1[s] = x;
            y2[s] = y1[s];
            y1[s] = y;
            v = static_cast<float>(y);
        }
        out[i] = v;
    }
    for (int s = 0; s < Sections; ++s) {
        st[4 * s] = x1[s];
        st[4 * s + 1] = x2[s];
        st[4 * s + 2] = y1[s];
        st[4 * s + 3] = y2[s];
    }
}

} // namespace

void vectorBiquadCascade(const float* in, float* out, int count, const double* coefficients, double* state,
                         int sections)
{
    switch (sections) {
    case 1:
        biquadCascade<1>(in, out, count, coefficients, state);
        break;
    case 2:
        biquadCascade<2>(in, out, count, coefficients, state);
        break;
    case 3:
        biquadCascade<3>(in, out, count, coefficients, state);
        break;
    case 4:
        biquadCascade<4>(in, out, count, coefficients, state);
        break;
    // Section counts other than 1 to 4 do nothing: out and state stay as they are, and the input
    // is not copied across.
    default:
        break;
    }
}

void vectorBiquadSegments(const float* in, float* out, int count, const std::int32_t* runLengths,
                          const double* table, int stride, double* state)
{
    // The same state goes through the runs, so a change of coefficients continues from the
    // existing history without a restart.
    forEachRun(count, runLengths, table, stride,
               [&](int b, int e, const double* c) { directFormRun(in, out, b, e, c, state); });
}

void vectorSvfSegments(const float* in, float* out, int count, const std::int32_t* runLengths, const double* table,
                       int stride, double* state)
{
    if (count <= 0)
        return;
    keepInputHistory(in, count, state);
    forEachRun(count, runLengths, table, stride, [&](int b, int e, const double* c) { svfRun(in, out, b, e, c, state); });
}

void vectorBiquadSegmentsStereo(const float* in0, const float* in1, float* out0, float* out1, int count,
                                const std::int32_t* runLengths, const double* table, int stride, double* state0,
                                double* state1)
{
    // Both channels follow one run list, so the same row is passed for each lane while the states
    // stay separate.
    forEachRun(count, runLengths, table, stride, [&](int b, int e, const double* c) {
        directFormRun2(in0, in1, out0, out1, b, e, c, c, state0, state1);
    });
}

void vectorSvfSegmentsStereo(const float* in0, const float* in1, float* out0, float* out1, int count,
                             const std::int32_t* runLengths, const double* table, int stride, double* state0,
                             double* state1)
{
    if (count <= 0)
        return;
    // Both histories are saved before any output is written; with in-place buffers the run would
    // already have replaced the last inputs.
    keepInputHistory(in0, count, state0);
    keepInputHistory(in1, count, state1);
    forEachRun(count, runLengths, table, stride, [&](int b, int e, const double* c) {
        svfRun2(in0, in1, out0, out1, b, e, c, c, state0, state1);
    });
}

void vectorBiquadSegmentsDual(const float* in0, const float* in1, float* out0, float* out1, int count,
                              const std::int32_t* runLengths0, const double* table0, const std::int32_t* runLengths1,
                              const double* table1, int stride, double* state0, double* state1)
{
    // The channels may change coefficients at different samples. Pieces are cut at the run ends of
    // either list, so both rows are constant within one call of directFormRun2.
    forEachDualRun(count, runLengths0, table0, runLengths1, table1, stride,
                   [&](int b, int e, const double* c0, const double* c1) {
                       directFormRun2(in0, in1, out0, out1, b, e, c0, c1, state0, state1);
                   });
}

void vectorSvfSegmentsDual(const float* in0, const float* in1, float* out0, float* out1, int count,
                           const std::int32_t* runLengths0, const double* table0, const std::int32_t* runLengths1,
                           const double* table1, int stride, double* state0, double* state1)
{
    if (count <= 0)
        return;
    keepInputHistory(in0, count, state0);
    keepInputHistory(in1, count, state1);
    // Cutting a run short at the other channel's boundary does not alter it: the integrator states
    // are stored at the end of a piece and loaded again at the next.
    forEachDualRun(count, runLengths0, table0, runLengths1, table1, stride,
                   [&](int b, int e, const double* c0, const double* c1) {
                       svfRun2(in0, in1, out0, out1, b, e, c0, c1, state0, state1);
                   });
}

// --- Other kernels -----------------------------------------------------------

void vectorFir(const float* x, float* out, int count, const float* taps, int tapCount)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // Computes four neighbouring outputs at once. With three taps, out[5] is taps[0] * x[5] +
        // taps[1] * x[4] + taps[2] * x[3], so tapCount - 1 samples must be readable before x. At
        // least one tap is required, and out must not overwrite samples that later outputs still
        // read.
        __m128 acc = _mm_mul_ps(_mm_set1_ps(taps[0]), _mm_loadu_ps(x + i));
        for (int k = 1; k < tapCount; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps[k]), _mm_loadu_ps(x + i - k)));
        _mm_storeu_ps(out + i, acc);
    }
    // The remaining samples add their products in the same order as the lanes above.
    for (; i < count; ++i) {
        float acc = taps[0] * x[i];
        for (int k = 1; k < tapCount; ++k)
            acc += taps[k] * x[i - k];
        out[i] = acc;
    }
}

void vectorAnalogSectionPhase(float scale, const double* section, const float* frequencies, float* phases, int count)
{
    // The section is given as numerator then denominator, highest power first.
    const __m128 n2 = _mm_set1_ps(static_cast<float>(section[0]));
    const __m128 n1 = _mm_set1_ps(static_cast<float>(section[1]));
    const __m128 n0 = _mm_set1_ps(static_cast<float>(section[2]));
    const __m128 d2 = _mm_set1_ps(static_cast<float>(section[3]));
    const __m128 d1 = _mm_set1_ps(static_cast<float>(section[4]));
    const __m128 d0 = _mm_set1_ps(static_cast<float>(section[5]));
    const __m128 s = _mm_set1_ps(scale);
    // phases is both read and written: each call adds one section's phase, so the caller sets the
    // starting values and calls once per section.
    mapGroups(
        count, phases,
        [&](__m128 f, __m128 p) {
            const __m128 w = _mm_mul_ps(s, f);
            const __m128 w2 = _mm_mul_ps(w, w);
            // At s = jw the real part is n0 - n2 * w^2 and the imaginary part n1 * w. For 1 / (s +
            // 1) at w = 1 the numerator gives 0 and the denominator pi/4, so -0.785 is added. The
            // difference of the two angles is not wrapped.
            const __m128 num = atan2_4(_mm_mul_ps(n1, w), _mm_sub_ps(n0, _mm_mul_ps(n2, w2)));
            const __m128 den = atan2_4(_mm_mul_ps(d1, w), _mm_sub_ps(d0, _mm_mul_ps(d2, w2)));
            return _mm_add_ps(p, _mm_sub_ps(num, den));
        },
        frequencies, phases);
}

namespace {

// The value e ends with after e = pick(x[i], e) over x in order from start,
// pick(x, e) being x where x beats e (so NaN samples are skipped); maxps and
// minps are that pick per lane. Four registers of lanes take sixteen samples a
// step apart from one another's chains. Ties between lanes are bit-equal but
// for +0 and -0, where the order decides: `zeroTies` lets the first zero of
// the sequence settle a zero result.
template <bool zeroTies, typename Map, typename Pick>
float reduceInOrder(const float* x, int count, float start, Map map, Pick pick)
{
    // The four registers begin with start, so an empty block returns start and a block of nothing
    // but NaN does too.
    const __m128 s = _mm_set1_ps(start);
    __m128 m0 = s, m1 = s, m2 = s, m3 = s;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        m0 = pick(map(_mm_loadu_ps(x + i)), m0);
        m1 = pick(map(_mm_loadu_ps(x + i + 4)), m1);
        m2 = pick(map(_mm_loadu_ps(x + i + 8)), m2);
        m3 = pick(map(_mm_loadu_ps(x + i + 12)), m3);
    }
    for (; i + 4 <= count; i += 4)
        m0 = pick(map(_mm_loadu_ps(x + i)), m0);
    __m128 m = pick(pick(m1, m0), pick(m3, m2));
    // Folds the four lanes into one: first the halves are swapped and compared, then the
    // neighbours, which leaves the result in lane 0.
    m = pick(_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)), m);
    m = pick(_mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)), m);
    float r = _mm_cvtss_f32(m);
    for (; i < count; ++i)
        r = _mm_cvtss_f32(pick(map(_mm_set_ss(x[i])), _mm_set_ss(r)));
    // A start of zero needs no search, because a tie keeps the value already held and the result
    // is then start itself. Otherwise the first zero in the block supplies the sign that a plain
    // loop in order would have returned.
    if (zeroTies && r == 0.0f && start != 0.0f)
        for (int j = 0; j < count; ++j)
            if (x[j] == 0.0f)
                return std::copysign(0.0f, x[j]); // a denormal read as zero counts as its signed zero
    return r;
}

constexpr auto same = [](__m128 v) { return v; };
constexpr auto magnitude = [](__m128 v) { return abs4(v); };
// The operand order matters: maxps and minps return their second operand for a NaN or a tie of
// zeros, so e must come second for the running value to survive.
constexpr auto larger = [](__m128 v, __m128 e) { return _mm_max_ps(v, e); };
constexpr auto smaller = [](__m128 v, __m128 e) { return _mm_min_ps(v, e); };

} // namespace

float vectorMaxAbs(const float* x, int count, float start)
{
    // |x| is never -0: zero ties are bit-equal or keep the start. So the
    // result is the same however the samples are grouped: eight wide first.
    const int done = count >= 64 && vectorAvx2Available() ? vectorPeakMagnitudeAvx2(x, count, true, start) : 0;
    // Nothing left (a multiple of eight): the reduction would give start back.
    if (done > 0 && done == count)
        return start;
    // The wide pass leaves its running result in start, and the reduction carries on from there
    // with the samples not yet covered.
    return reduceInOrder<false>(x + done, count - done, start, magnitude, larger);
}

float vectorMinAbs(const float* x, int count, float start)
{
    // As in vectorMaxAbs, with the flag asking for the smallest magnitude; below 64 samples the
    // four-wide reduction does the whole block.
    const int done = count >= 64 && vectorAvx2Available() ? vectorPeakMagnitudeAvx2(x, count, false, start) : 0;
    if (done > 0 && done == count)
        return start;
    return reduceInOrder<false>(x + done, count - done, start, magnitude, smaller);
}

float vectorMax(const float* x, int count, float start)
{
    // Samples keep their sign here, so +0 and -0 can both occur. For -0 followed by +0 with a
    // start of -5 the result is -0, the zero that came first.
    return reduceInOrder<true>(x, count, start, same, larger);
}

float vectorMin(const float* x, int count, float start)
{
    return reduceInOrder<true>(x, count, start, same, smaller);
}

int findFirstAbove(const float* x, int count, float threshold)
{
    const __m128 t = _mm_set1_ps(threshold);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        // The comparison is strict and on magnitudes, so a sample equal to the threshold does not
        // count, nor does a NaN. The lowest set bit is the earliest lane: bits 1100 at i = 8 give
        // 10.
        const int bits = _mm_movemask_ps(_mm_cmpgt_ps(abs4(_mm_loadu_ps(x + i)), t));
        if (bits)
            return i + __builtin_ctz(static_cast<unsigned>(bits));
    }
    for (; i < count; ++i)
        if (std::fabs(x[i]) > threshold)
            return i;
    // A return value of count means that no sample was above the threshold; callers must test for
    // it before using it as an index.
    return count;
}
