#pragma once
// Sample loops over float arrays, four samples at a time.
//
// Element-wise kernels handle a final partial group of four through a local
// copy, so they read and write exactly count samples. Recursive kernels
// (capacitors, biquad runs, FIR, scans) stop at count. Nothing allocates.
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

// --- Block tests -------------------------------------------------------------

// Whether all count samples have the bits of the first (true for count <= 1):
// a held value lets kernels work once per block instead of once per sample.
inline bool vectorRepeatsFirst(const float* p, int count)
{
    std::uint32_t first = 0;
    std::memcpy(&first, p, sizeof first);
    int i = 1;
    // Moving signals usually differ at once; held ones are compared 16 at a time.
    for (; i < count && i < 4; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, p + i, sizeof bits);
        if (bits != first)
            return false;
    }
    const __m128i f = _mm_set1_epi32(std::int32_t(first));
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), f);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4)), f);
        const __m128i c = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8)), f);
        const __m128i d = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 12)), f);
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) != 0xffff)
            return false;
    }
    for (; i < count; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, p + i, sizeof bits);
        if (bits != first)
            return false;
    }
    return true;
}

// --- Level conversion ------------------------------------------------------

// max(dB(x), -180), dB(x) = ln(max(|x|, 1e-10)) * 8.685889. NaN gives -180.
void vectorGainToDecibels(const float* in, float* out, int count);
// exp(x * ln 10 / 20), exponent clamped so huge levels stay finite.
void vectorDecibelsToGain(const float* in, float* out, int count);

// --- Detector laws (outputs are gain-reduction amounts) --------------------

// Soft-knee compressor law with per-sample threshold, knee width, ratio and
// range: out = 1 - gain, the gain being the reduction in dB turned linear.
void vectorDetectorKnee(const float* x, const float* threshold, const float* kneeWidth, const float* ratio,
                        const float* range, float* out, int count);
// vectorDetectorKnee with fixed settings (the same samples, less work).
void vectorDetectorKneeFixed(const float* x, float threshold, float kneeWidth, float ratio, float range, float* out,
                             int count);
// vectorDetectorKneeFixed for a few samples at a time: whole groups of eight
// go eight wide wherever the processor can (every lane is its own sample's,
// so the samples are the same).
void vectorDetectorKneeFixedGroups(const float* x, float threshold, float kneeWidth, float ratio, float range,
                                   float* out, int count);
// out = 1 - exp(ln10/20 * min(T - dB(x), 0) * s), s = 1 - 1/R (1 from R = 99.9999 up).
void vectorDetectorLevel(const float* x, const float* threshold, const float* ratio, float* out, int count);
// c = exp(ln10/20 * D); out = 1 - c / max(c, |x|).
void vectorDetectorGain(const float* x, const float* levelDb, float* out, int count);
// Latched soft-knee law; latchOff is 0 while the latch is on and 1 while it is
// off and carries over between blocks. Output is a linear gain.
void vectorDetectorSoftKnee(const float* x, const float* reference, const float* factor, const float* range,
                            float upperLimit, float kneeWidth, std::uint8_t& latchOff, float* out, int count);
// The same law on a level already in dB; output is the reduction in dB.
void vectorDetectorHardKnee(const float* levelDb, const float* reference, const float* factor, const float* range,
                            float upperLimit, float kneeWidth, std::uint8_t& latchOff, float* out, int count);

// --- Smoothing (capacitor) laws; state in double ----------------------------

// One-pole attack/release smoothing, times in units of 1/scale samples
// (time * scale samples to cover 90 % of a step). A time of 0 follows at once.
void vectorCapacitor(const float* in, const float* attack, const float* release, float* out, float scale,
                     double& state, int count);
// Two channels with level-dependent times shaped by attackShape / releaseShape.
void vectorCapacitorVariable(const float* const in[2], const float* const attack[2], const float* const release[2],
                             float* const out[2], float attackShape, float releaseShape, float scale,
                             double state[2], int count);
// As above plus per-sample extra attack and release times weighted by exp(-|u|).
// Null extraAttack or extraRelease: both extras are zero throughout.
void vectorCapacitorVariableLinked(const float* const in[2], const float* const attack[2],
                                   const float* const release[2], const float* const extraAttack[2],
                                   const float* const extraRelease[2], float* const out[2], float attackShape,
                                   float releaseShape, float scale, double state[2], int count);
// The arguments of one vectorCapacitorVariableLinked call.
struct CapacitorPair
{
    const float* const* in;
    const float* const* attack;
    const float* const* release;
    const float* const* extraAttack;  // null with extraRelease: no extras
    const float* const* extraRelease;
    float* const* out;
    float attackShape;
    float releaseShape;
    double* state;
    // Every sample of attack, release and the extras (both lanes) holds its
    // sample 0: the kernels read them once.
    bool fixedTimes = false;
};
// Two independent vectorCapacitorVariableLinked calls of one scale in one
// loop, each pair's results exactly as its own call gives them.
void vectorCapacitorVariableLinkedTwice(const CapacitorPair& first, const CapacitorPair& second, float scale,
                                        int count);
// Two plain one-pole smoothers with fixed coefficients (1: follow at once).
struct PlainCapacitorPair
{
    const float* const* in;
    float* const* out;
    const double* attack;  // coefficient per lane
    const double* release;
    double* state;
};
// Which lanes' coefficients are 1 (a jump to the input) over a run of plain
// smoothers: with none, or every attack and no release, a step leaves out the
// picks that would always take the same side, with the same bits.
enum class PlainJumps
{
    some,
    none,
    attack,
};
inline PlainJumps plainJumpsOf(const double* ka, const double* kr, int lanes)
{
    bool anyA = false, allA = true, anyR = false;
    for (int j = 0; j < lanes; ++j) {
        anyA = anyA || ka[j] == 1.0;
        allA = allA && ka[j] == 1.0;
        anyR = anyR || kr[j] == 1.0;
    }
    if (anyR)
        return PlainJumps::some;
    return !anyA ? PlainJumps::none : allA ? PlainJumps::attack : PlainJumps::some;
}
// Two slew limiters: per sample s moves towards x by at most rise[lane] up
// or fall[lane] down (both above 0); a NaN x holds s. State in float.
struct SlewLimiterPair
{
    const float* const* in;
    float* const* out;
    float rise[2];
    float fall[2];
    float state[2];
};
// A vectorCapacitorVariableLinked call and a slew-limiter pair in one loop,
// each result exactly as its own run gives it.
void vectorCapacitorVariableLinkedWithSlew(const CapacitorPair& linked, SlewLimiterPair& slew, float scale,
                                           int count);
// A vectorCapacitorVariableLinked call and a plain pair in one loop, each
// result exactly as its own run gives it.
void vectorCapacitorVariableLinkedWithPlain(const CapacitorPair& linked, const PlainCapacitorPair& plain, float scale,
                                            int count);
// Capacitor pairs in series: the input of stage k > 0 is, per lane and
// sample, max (|detector|, |output of stage k - 1|) in float (or that output
// itself without a detector). One loop runs all stages, so their recursions
// overlap; each stage's outputs and state are bit for bit those of its own
// run (vectorCapacitorVariableLinked or the plain pair) over that input.
struct CapacitorChainLink
{
    const float* const* detector; // per lane; null: the previous outputs as they are
    float* const* mixed;          // per lane: where the stage's inputs go (with a detector)
};
struct CapacitorChainStage
{
    enum Kind { plainPair, linkedPair, weightedPair }; // weighted: linked with extras
    Kind kind;
    CapacitorPair linked;     // linked, weighted; in only for stage 0
    PlainCapacitorPair plain; // plain; in only for stage 0
    CapacitorChainLink link;  // stage > 0
};
// n is 2 or 3.
void vectorCapacitorChain(const CapacitorChainStage* stages, int n, float scale, int count);
// vectorCapacitorChain of two plain stages, the second reading the first's
// outputs with no detector.
void vectorCapacitorPlainChain(const PlainCapacitorPair& first, const PlainCapacitorPair& second, int count);

// Samples per piece of vectorCapacitorTwiceThenWithPlain.
constexpr int capacitorPiece = 16;
// fill (context, begin, end) makes the later stages' inputs for samples
// [begin, end) once the earlier stages' outputs there are done.
struct CapacitorCurveParts; // capacitor_curve_parts.h
struct CapacitorPieceFill
{
    void (*fill)(void* context, int begin, int end);
    void* context;
    // When not null: fill makes exactly these parts (see
    // capacitor_curve_parts.h), and a kernel may make them itself over whole
    // groups of eight (or four), calling fill for the rest, pieces still in
    // order.
    const CapacitorCurveParts* curve = nullptr;
    // When not null (vectorCapacitorChainThen): fill makes exactly
    // -vectorGainToDecibels (1 - out) of the last stage's outputs (each lane
    // into its own array here, neither read by the chain), and the kernel
    // may make them itself over whole groups of eight, calling fill for the
    // rest, pieces still in order.
    float* const* reductionDecibels = nullptr;
};
// A two-stage chain (vectorCapacitorChain, n = 2) that hands the last
// stage's outputs on piece by piece (capacitorPiece samples, in order, each
// once) to after.fill, a piece behind the recursions, so the work fill does
// on them runs in their shadow (or, with after.reductionDecibels, makes
// those itself where it can). after.curve is not used. Outputs and states
// are vectorCapacitorChain's; fill must not write anything the chain reads.
void vectorCapacitorChainThen(const CapacitorChainStage* stages, float scale, const CapacitorPieceFill& after,
                              int count);
// Two independent linked pairs (as vectorCapacitorVariableLinkedTwice), then
// a linked pair with a plain pair (as vectorCapacitorVariableLinkedWithPlain)
// whose inputs between.fill makes, piece by piece (capacitorPiece samples,
// in order), from the first two pairs' outputs. One loop, the later pairs a
// piece behind, so all four recursions overlap; every output and state is
// bit for bit its own call's. The later pairs' inputs must not overlap the
// first two pairs' outputs: a piece's inputs may be read before any of its
// outputs are stored.
void vectorCapacitorTwiceThenWithPlain(const CapacitorPair& first, const CapacitorPair& second,
                                       const CapacitorPieceFill& between, const CapacitorPair& linked,
                                       const PlainCapacitorPair& plain, float scale, int count);
// A plain pair (as Capacitor's plain run), then a linked pair (as
// vectorCapacitorVariableLinked) whose inputs and times between.fill makes,
// piece by piece, from the plain pair's outputs: one loop, the linked pair a
// piece behind, so both recursions overlap; every output and state is bit
// for bit its own run's. The linked pair's times are read per sample (its
// fixedTimes is not used: they are filled inside the loop).
void vectorCapacitorPlainThenLinked(const PlainCapacitorPair& plain, const CapacitorPieceFill& between,
                                    const CapacitorPair& linked, float scale, int count);
// Four parts that are each vectorDetectorKneeFixed (in, settings, out).
struct CapacitorKneeParts
{
    const float* in[4];
    float* out[4];
    float threshold[4], knee[4], ratio[4], range[4];
};
// fill (context, part, begin, end) makes part `part` (0 .. parts - 1) of
// the inputs for samples [begin, end); the parts are independent.
struct CapacitorPartsFill
{
    void (*fill)(void* context, int part, int begin, int end);
    void* context;
    int parts;
    // When not null: the four parts are vectorDetectorKneeFixed of these
    // blocks, and a kernel may make them itself over whole groups of eight
    // (fill still makes any samples after the last such group). It must
    // describe exactly what fill writes, into the blocks the kernel reads,
    // and no part may read another part's output.
    const CapacitorKneeParts* knee = nullptr;
};
// vectorCapacitorVariableLinkedWithSlew on inputs (the pair's and the slew
// limiters') that ahead.fill makes first, part by part over all count
// samples (or, given knee parts, made beside the recursion a group ahead);
// every output and state is bit for bit that call's.
void vectorCapacitorVariableLinkedWithSlewFilled(const CapacitorPair& linked, SlewLimiterPair& slew,
                                                 const CapacitorPartsFill& ahead, float scale, int count);

// vectorCapacitorVariableLinked on inputs that ahead.fill makes first,
// part by part over all count samples, as
// vectorCapacitorVariableLinkedWithSlewFilled makes its pair's; every output
// and state is bit for bit that call's.
void vectorCapacitorVariableLinkedFilled(const CapacitorPair& linked, const CapacitorPartsFill& ahead, float scale,
                                         int count);

// --- Biquad section runs ----------------------------------------------------
// Runs: run r covers runLengths[r] samples with the coefficient set at
// table + r * stride (five doubles). State: four doubles per channel,
// x1 x2 y1 y2 (direct form) or x1 x2 s1 s2 (state variable). in may equal out.

// Direct-form sections in cascade with one coefficient set each (five doubles
// per section, consecutive), all in one pass: every section's output is
// rounded to float before the next takes it, exactly as section-by-section
// runs do, but the sections' recursions overlap. State: four doubles per
// section, consecutive. 1 to 4 sections.
void vectorBiquadCascade(const float* in, float* out, int count, const double* coefficients, double* state,
                         int sections);
void vectorBiquadSegments(const float* in, float* out, int count, const std::int32_t* runLengths,
                          const double* table, int stride, double* state);
void vectorSvfSegments(const float* in, float* out, int count, const std::int32_t* runLengths, const double* table,
                       int stride, double* state);
// Two channels sharing one run list and table.
void vectorBiquadSegmentsStereo(const float* in0, const float* in1, float* out0, float* out1, int count,
                                const std::int32_t* runLengths, const double* table, int stride, double* state0,
                                double* state1);
void vectorSvfSegmentsStereo(const float* in0, const float* in1, float* out0, float* out1, int count,
                             const std::int32_t* runLengths, const double* table, int stride, double* state0,
                             double* state1);
// Two channels, each with its own run list and table (same stride).
void vectorBiquadSegmentsDual(const float* in0, const float* in1, float* out0, float* out1, int count,
                              const std::int32_t* runLengths0, const double* table0, const std::int32_t* runLengths1,
                              const double* table1, int stride, double* state0, double* state1);
void vectorSvfSegmentsDual(const float* in0, const float* in1, float* out0, float* out1, int count,
                           const std::int32_t* runLengths0, const double* table0, const std::int32_t* runLengths1,
                           const double* table1, int stride, double* state0, double* state1);

// --- Other kernels ----------------------------------------------------------

// out[i] = sum_k taps[k] * x[i - k]; x has tapCount - 1 samples of history before x[0].
void vectorFir(const float* x, float* out, int count, const float* taps, int tapCount);
// Adds the phase of one analog section (N2 N1 N0 D2 D1 D0) at omega = scale * f[i].
void vectorAnalogSectionPhase(float scale, const double* section, const float* frequencies, float* phases, int count);
// max(start, max |x[i]|).
float vectorMaxAbs(const float* x, int count, float start);
// The e that `if (v > e) e = v` leaves over x in order from e = start, with v
// x[i] (vectorMax) or |x[i]| (vectorMaxAbs), and the same with v < e
// (vectorMin, vectorMinAbs): NaN samples never win; of equal values the first
// stays (+0 or -0).
float vectorMinAbs(const float* x, int count, float start);
float vectorMax(const float* x, int count, float start);
float vectorMin(const float* x, int count, float start);
// Smallest i with |x[i]| > threshold, or count.
int findFirstAbove(const float* x, int count, float threshold);
