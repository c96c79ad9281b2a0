/*
 * Smooths a signal with a one-pole follower that rises at one speed and falls at another,
 * optionally bending both by the distance left; a second type limits the move per sample instead.
 * For each frame, process picks a path: hand on a settled input, run plain, run shaped in a scalar
 * loop, or share a kernel call with the partner and other pairs. Shared runs check and pull in the
 * order the separate runs would, copy states and array pointers into a run record, call the
 * kernel, then write the states back and stamp the frame. Comparing lastFrame with the current
 * frame keeps a pair from advancing twice.
 */
#include "engine/blocks/capacitor.h"
#include "engine/blocks/capacitor_lanes_avx2.h"
#include "engine/blocks/pairing.h"

#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/plain_pairs_avx2.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_math.h"
#include "dsp/routing/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

namespace {

// Serves two tests: how far a setting may sit from its neutral value and still count as neutral,
// and how few samples a time may span before coefficient makes it a jump.
constexpr float epsilon = wave::floatTolerance;
// With exp(-ln10 / samples) as the share of the distance kept per step, a tenth is left after that
// many samples. At 48000 Hz a time of 0.01 s is 480 samples, the coefficient is about 0.0048, and
// a step from 0 to 1 stands at 0.9 after 480 samples.
constexpr float ln10 = 2.3025851f;
// Steps within this of the attack side count as attacks.
constexpr double attackEdge = -1.1920928955078125e-07;

// For the scalar loops, which read a setting one sample at a time and so need no spread copy of a
// constant block.
inline float sampleAt(const wave::Block* block, int i)
{
    return block->isConstant() ? block->data()[0] : block->data()[i];
}

// Varies within the block or sits away from its neutral value.
inline bool isActive(const wave::Block* block, float neutral)
{
    return !block->isConstant() || std::fabs(block->data()[0] - neutral) > epsilon;
}

// The joint kernels call back into the steps that fill their inputs.
CapacitorPieceFill pieceFillOf(Capacitor::SeriesSteps& steps)
{
    // The lambda captures nothing and reaches the steps through context, so the steps must outlive
    // the kernel call that receives the result.
    return {[](void* context, int begin, int end) { static_cast<Capacitor::SeriesSteps*>(context)->fill(begin, end); },
            &steps, steps.curveParts()};
}

CapacitorPartsFill partsFillOf(Capacitor::InputSteps& steps)
{
    // As in pieceFillOf, but a call also names the part to fill, so the kernel can ask for one
    // part over one range of samples.
    return {[](void* context, int part, int begin, int end) {
                static_cast<Capacitor::InputSteps*>(context)->fill(part, begin, end);
            },
            &steps, steps.parts(), steps.kneeParts()};
}

} // namespace

Capacitor::Capacitor(wave::Environment* environment, const FunctionTable* table)
    : wave::Filter(environment)
    , expTable(table)
    , attackTime(environment, 0.0005f)
    , attackLevelAmount(environment, 1.0f)
    , attackCurve(environment, 0.0f)
    , releaseTime(environment, 0.1f)
    , releaseLevelAmount(environment, 1.0f)
    , releaseCurve(environment, 0.0f)
    , spreadAttack(environment)
    , spreadRelease(environment)
    , spreadAttackCurve(environment)
    , spreadReleaseCurve(environment)
    , spreadInput(environment)
{
    attackTime.setSmoothedValueRange(0.0f, 10.0f);
    attackLevelAmount.setSmoothedValueRange(0.0f, 1.0f);
    // runShaped adds the curve's share to a time in seconds, so a curve below 0 can push the sum
    // under zero. coefficient then answers 1, a jump, rather than a growing exponential.
    attackCurve.setSmoothedValueRange(-1.0f, 1.0f);
    releaseTime.setSmoothedValueRange(0.0f, 10.0f);
    releaseLevelAmount.setSmoothedValueRange(0.0f, 1.0f);
    releaseCurve.setSmoothedValueRange(-1.0f, 1.0f);
    registerForReset();
}

// Before the first initialise the state means nothing yet, so that counts as idle too. Afterwards
// the distance is measured from the level of the last start, not from the current steady value.
bool Capacitor::isIdle() const
{
    return needsInit || std::fabs(static_cast<float>(state) - initialState) <= idleTolerance;
}

// The level the smoother starts from and settles at: that of the source if one is set, else 0.
float Capacitor::steadyValue() const
{
    return steadyStateSource != nullptr ? steadyStateSource->steadyStateValue() : 0.0f;
}

// Brings the six settings up to this frame and returns their blocks. While the settings hold,
// heldBlocks supplies the blocks and the buses are not pulled.
Capacitor::Blocks Capacitor::pullParameters(int count)
{
    // A negative count is floored to 0 before the cast, as it would otherwise wrap to a huge
    // unsigned position.
    parameterReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    wave::Block* got[6];
    if (!heldSettings.heldBlocks(*env, got)) {
        // The order here fixes the indices used further down: value(0) is the attack time with its
        // amount and curve at 1 and 2, value(3) the release time with its amount and curve at 4
        // and 5. The bit mask in followInputIfCopy counts the same way.
        FloatParameterBus* const buses[6] = {&attackTime, &attackLevelAmount, &attackCurve,
                                             &releaseTime, &releaseLevelAmount, &releaseCurve};
        heldSettings.pull(*env, buses, got, count, &parameterReadEnd);
    }
    return Blocks{got[0], got[1], got[2], got[3], got[4], got[5]};
}

bool Capacitor::shapingActive(const Blocks& b) const
{
    // b comes from this frame's pullParameters: while every setting holds,
    // it is the held blocks, constant at the held values, read without them.
    if (heldSettings.allHeld(*env))
        return heldShaping();
    // Amounts are neutral at 1 and curves at 0, where runShaped leaves the times unchanged. A
    // setting that varies within the block counts as active whatever its values are.
    return isActive(b.attackAmount, 1.0f) || isActive(b.releaseAmount, 1.0f) || isActive(b.attackShape, 0.0f) ||
           isActive(b.releaseShape, 0.0f) || autoRelease.get() || releaseBehavior.get() == releaseToSteadyState;
}

// Restarts this side alone at the steady value and makes that the level isIdle measures from.
// Leaving the partner untouched lets a running pair restart one side.
void Capacitor::initialiseSelf()
{
    needsInit = false;
    releasing = false;
    initialState = steadyValue();
    state = initialState;
}

// Restarts both sides of a pair together. The second test keeps a smoother that is its own partner
// from starting twice.
void Capacitor::initialise()
{
    initialiseSelf();
    if (partner != nullptr && partner != this)
        partner->initialiseSelf();
}

// 1 - exp(-ln10 / samples), cached against the time in samples; a time of
// (nearly) nothing jumps.
float Capacitor::coefficient(float samples, float& key, double& cached)
{
    // key and cached change together, one pair for attack and one for release, so a time that
    // stays put costs one comparison per call. A NaN time never equals the key and is worked out
    // again at each call.
    if (samples != key) {
        key = samples;
        // Zero and negative times land here as well, which keeps the division away from zero.
        cached = samples <= epsilon ? 1.0 : 1.0 - double(vmath::expf1(-ln10 / samples));
    }
    // Narrowing to float can itself give exactly 1: 0.1 samples leaves about 1e-10 of the
    // distance, far below float's spacing next to 1. The loops test for that exact 1 and copy the
    // input.
    return static_cast<float>(cached);
}

// Runs one frame. The settings are pulled before anything else so that they advance even when the
// settled check ends the frame early.
void Capacitor::process(wave::Block* input, wave::Block* output, int count, int)
{
    const Blocks b = pullParameters(count);
    // A settled frame hands on the input block itself instead of copying it, and the state needs
    // no update because it already rests at the steady value.
    if (settledOn(input, count)) {
        setOutput(input);
        return;
    }

    if (needsInit)
        initialise();

    if (!shapingActive(b)) {
        // A companion that runs linked takes this pair into its pass; this
        // one is then current. Only as the first of all four this frame, so
        // that the companion's pair is led by the one it would be led by
        // anyway (not while the companion waits on this one: both plain).
        const std::uint32_t now = env->frame();
        // Pulling the companion makes its process run, and that reaches this pair through
        // runLinkedWithCompanion and preparePlainPair. The tests here cover what would refuse the
        // pair there: times that vary, or a partner already run this frame.
        Capacitor* c = companion;
        if (c != nullptr && !c->pullingCompanion && c->lastFrame() != now && b.attack->isConstant() &&
            b.release->isConstant() && partner != nullptr && partner->lastFrame() != now &&
            c->partner != nullptr && c->partner->lastFrame() != now) {
            // Raised only around the pull. If the companion also takes the plain path, it sees the
            // flag and does not pull back into this one.
            pullingCompanion = true;
            companion->pull(count);
            pullingCompanion = false;
            // True when the companion's run finished this pair through finishPlainPair. Output and
            // state are then complete, and running again would advance the state twice in one
            // frame.
            if (lastFrame() == env->frame())
                return;
        }
        runPlain(spreadInput.samples(input, count), output->data(), b, count);
    } else if (canRunWithPartner(b, count)) {
        Blocks sb{};
        wave::Block* siblingInput = nullptr;
        if (Capacitor* s = siblingForLinkedRun(count, sb, siblingInput)) {
            // Both runs are set up before the call because one kernel call advances the two pairs.
            // finishLinked stamps the partners; the sibling is a lead whose own process is not
            // running, so it needs its finishFrame here.
            LinkedRun mine, theirs;
            prepareLinked(input, output, b, count, mine);
            wave::Block* siblingOutput = s->block();
            s->prepareLinked(siblingInput, siblingOutput, sb, count, theirs);
            const CapacitorPair first = kernelPair(mine);
            const CapacitorPair second = kernelPair(theirs);
            vectorCapacitorVariableLinkedTwice(first, second, env->sampleRate(), count);
            finishLinked(mine, count);
            s->finishLinked(theirs, count);
            // The sibling's block is done for this frame.
            s->finishFrame(siblingOutput);
        } else if (!runLinkedWithCompanion(input, output, b, count))
            runLinked(input, output, b, count);
    } else
        runShaped(spreadInput.samples(input, count), output->data(), b, count);
    // The runs above write a value per sample, so a constant mark left on the block from earlier
    // must go.
    output->setConstant(false);

    // A NaN that got in starts the smoother afresh instead of sticking.
    if (!std::isfinite(state))
        needsInit = true;
}

// Answers whether this frame's output equals its input, and if so follows the input without
// running the smoother. That needs no shaping and both times at or below epsilon in samples. On
// false the settings have been pulled but the state is unchanged.
bool Capacitor::followInputIfCopy(wave::Block* input, int count)
{
    // Both coefficients 1: runPlain sets y = x at every sample.
    const float fs = env->sampleRate();
    // copyVersion remembers the settings version at which everything except the release time was
    // held and passed. While it matches, only the release time and the two release options are
    // looked at again.
    const std::uint64_t version = env->settingsVersion();
    wave::Block* release;
    if (copyVersion == version && !autoRelease.get() && releaseBehavior.get() != releaseToSteadyState) {
        // pullParameters would pull the release time alone (the others hold).
        parameterReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
        release = releaseTime.pull(count);
    } else {
        const Blocks b = pullParameters(count);
        // The comparison is negated so that a NaN time fails it and the frame is not treated as a
        // copy.
        if (shapingActive(b) || !b.attack->isConstant() || !(b.attack->data()[0] * fs <= epsilon))
            return false;
        release = b.release;
        // 0x3f has one bit for each of the six settings and bit 3 is the release time, so the mask
        // is 0x37. Any other mask stores 0, and the next frame takes the full check again.
        constexpr std::uint32_t allButRelease = 0x3fu & ~(1u << 3);
        copyVersion = heldSettings.heldMaskAt(*env) == allButRelease ? version : 0;
    }
    // The release time may have moved since the version was noted, so it is tested on both routes.
    if (!release->isConstant() || !(release->data()[0] * fs <= epsilon))
        return false;
    followCopiedInput(input, count);
    return true;
}

namespace {

// Takes a where the mask bits are set and b where they are clear. Each lane of mask must be all
// ones or all zeros, as the compare instructions give it.
inline __m128d pick(__m128d mask, __m128d a, __m128d b)
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

// One step of both lanes, operation for operation the scalar loop of
// Capacitor::runPlain: both directions' moves are worked out (a coefficient
// of 1 jumps) and the direction picks one last, which keeps the pick off
// the multiply and add.
template <PlainJumps J>
inline __m128d plainStep(__m128d x, __m128d y, __m128d ka, __m128d kr, __m128d jumpA, __m128d jumpR)
{
    const __m128d d = _mm_sub_pd(x, y);
    // The compare is false for a NaN difference, so a NaN takes the fall side, just as d > 0.0
    // does in the scalar loop.
    const __m128d up = _mm_cmpgt_pd(d, _mm_setzero_pd());
    // A coefficient of 1 cannot go through these lines, since y + (x - y) may round to something
    // other than x. The jump masks pick x itself instead.
    const __m128d rise = _mm_add_pd(y, _mm_mul_pd(ka, d)), fall = _mm_add_pd(y, _mm_mul_pd(kr, d));
    // none leaves out the jump tests and attack takes x on every rise, so plainJumpsOf must answer
    // those only when the coefficients of all lanes agree. some tests lane by lane and fits any
    // mix.
    if constexpr (J == PlainJumps::none)
        return pick(up, rise, fall);
    else if constexpr (J == PlainJumps::attack)
        return pick(up, x, fall);
    else
        return pick(up, pick(jumpA, x, rise), pick(jumpR, x, fall));
}

// Two plain smoothers in the two lanes of one register.
template <PlainJumps J>
void plainPairOf(const float* in0, const float* in1, float* out0, float* out1, __m128d ka, __m128d kr,
                 double* states, int count)
{
    const __m128d one = _mm_set1_pd(1.0);
    // Compares with exactly 1, the value coefficient gives for a jump.
    const __m128d jumpA = _mm_cmpeq_pd(ka, one), jumpR = _mm_cmpeq_pd(kr, one);
    __m128d y = _mm_setr_pd(states[0], states[1]);
    for (int i = 0; i < count; ++i) {
        // Two floats go into the low half of a four-float register and widen to the two double
        // lanes; the zeros merely fill the unused half.
        const __m128d x = _mm_cvtps_pd(_mm_setr_ps(in0[i], in1[i], 0.0f, 0.0f));
        y = plainStep<J>(x, y, ka, kr, jumpA, jumpR);
        const __m128 f = _mm_cvtpd_ps(y);
        out0[i] = _mm_cvtss_f32(f);
        // The narrowed pair sits in elements 0 and 1. The shuffle moves element 1 to the front,
        // where it can be read as a scalar.
        out1[i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
    }
    alignas(16) double t[2];
    _mm_store_pd(t, y);
    states[0] = t[0];
    states[1] = t[1];
}

// Runs two independent smoothers over count samples and leaves their end states in states, lane 0
// first. The caller's smoothers are not touched until finishPlainPair copies those states back.
void plainPair(const float* in0, const float* in1, float* out0, float* out1, double ka0, double kr0, double ka1,
               double kr1, double* states, int count)
{
    if (capacitorFusedInUse()) {
        const PlainPairLanes lanes{{in0, in1}, {out0, out1}, {ka0, ka1}, {kr0, kr1}, states};
        plainPairsAvx2(&lanes, 1, false, count);
        return;
    }
    const double a[2] = {ka0, ka1}, r[2] = {kr0, kr1};
    const __m128d ka = _mm_setr_pd(ka0, ka1), kr = _mm_setr_pd(kr0, kr1);
    // The coefficients stay fixed for the block, so the jump case is chosen once out here and the
    // sample loop carries no branch for it.
    switch (plainJumpsOf(a, r, 2)) {
    case PlainJumps::none: plainPairOf<PlainJumps::none>(in0, in1, out0, out1, ka, kr, states, count); break;
    case PlainJumps::attack: plainPairOf<PlainJumps::attack>(in0, in1, out0, out1, ka, kr, states, count); break;
    default: plainPairOf<PlainJumps::some>(in0, in1, out0, out1, ka, kr, states, count); break;
    }
}

// Up to four plainPair runs in one loop, each lane operation for operation
// its own run's: the recursions are independent, so their latencies overlap.
using PlainLanes = PlainPairLanes;

// With firstTwoShare, lanes 0 and 1 read the same inputs (two smoothers of
// one signal): those are loaded and widened once.
template <int K, bool firstTwoShare, PlainJumps J>
[[gnu::always_inline]] inline void plainPairsOf(const PlainLanes* lanes, int count)
{
    // Everything a lane needs is copied to locals first. The states go back through
    // lanes[k].states only after the loop.
    __m128d ka[K], kr[K], jumpA[K], jumpR[K], y[K];
    const float* in0[K];
    const float* in1[K];
    float* out0[K];
    float* out1[K];
    for (int k = 0; k < K; ++k) {
        const PlainLanes& l = lanes[k];
        ka[k] = _mm_setr_pd(l.ka[0], l.ka[1]);
        kr[k] = _mm_setr_pd(l.kr[0], l.kr[1]);
        jumpA[k] = _mm_cmpeq_pd(ka[k], _mm_set1_pd(1.0));
        jumpR[k] = _mm_cmpeq_pd(kr[k], _mm_set1_pd(1.0));
        y[k] = _mm_setr_pd(l.states[0], l.states[1]);
        in0[k] = l.in[0];
        in1[k] = l.in[1];
        out0[k] = l.out[0];
        out1[k] = l.out[1];
    }
    const __m128d zero = _mm_setzero_pd();
    for (int i = 0; i < count; ++i) {
        __m128d shared = zero;
        for (int k = 0; k < K; ++k) {
            // Depends on k running upwards: pair 0 has set shared for this same sample before pair
            // 1 reads it.
            const __m128d x = firstTwoShare && k == 1 ? shared
                                                      : _mm_cvtps_pd(_mm_setr_ps(in0[k][i], in1[k][i], 0.0f, 0.0f));
            if (k == 0)
                shared = x;
            y[k] = plainStep<J>(x, y[k], ka[k], kr[k], jumpA[k], jumpR[k]);
            const __m128 f = _mm_cvtpd_ps(y[k]);
            out0[k][i] = _mm_cvtss_f32(f);
            out1[k][i] = _mm_cvtss_f32(_mm_shuffle_ps(f, f, 1));
        }
    }
    for (int k = 0; k < K; ++k) {
        alignas(16) double t[2];
        _mm_store_pd(t, y[k]);
        lanes[k].states[0] = t[0];
        lanes[k].states[1] = t[1];
    }
}

// Chooses the kernel for K pairs, two smoothers each. The pair count and the sharing are template
// arguments, so the inner loop over k has a fixed length.
template <int K, bool firstTwoShare = false>
[[gnu::always_inline]] inline void plainPairs(const PlainLanes* lanes, int count)
{
    if (capacitorFusedInUse()) {
        plainPairsAvx2(lanes, K, firstTwoShare, count);
        return;
    }
    // Flattens the coefficients of the 2 * K smoothers, because one jump variant has to suit them
    // all: a single release coefficient of 1 among them rules out none and attack.
    double a[2 * K], r[2 * K];
    for (int k = 0; k < K; ++k)
        for (int j = 0; j < 2; ++j) {
            a[2 * k + j] = lanes[k].ka[j];
            r[2 * k + j] = lanes[k].kr[j];
        }
    switch (plainJumpsOf(a, r, 2 * K)) {
    case PlainJumps::none: plainPairsOf<K, firstTwoShare, PlainJumps::none>(lanes, count); break;
    case PlainJumps::attack: plainPairsOf<K, firstTwoShare, PlainJumps::attack>(lanes, count); break;
    default: plainPairsOf<K, firstTwoShare, PlainJumps::some>(lanes, count); break;
    }
}

// Up to four plainPair runs in one loop; three that read the same inputs in
// their first two share the loads.
[[gnu::always_inline]] inline void runPlainLanes(const PlainLanes* lanes, int n, int count)
{
    // n of 0 falls to the default and does nothing. That happens when runPlainPairsSharing has put
    // its whole batch on the wide kernel.
    switch (n) {
    case 1:
        plainPair(lanes[0].in[0], lanes[0].in[1], lanes[0].out[0], lanes[0].out[1], lanes[0].ka[0], lanes[0].kr[0],
                  lanes[0].ka[1], lanes[0].kr[1], lanes[0].states, count);
        break;
    case 2: plainPairs<2>(lanes, count); break;
    case 3:
        // Equal pointers are what counts, not equal contents. Two pairs fed from the same two
        // arrays meet this, with the third free to read others.
        if (lanes[0].in[0] == lanes[1].in[0] && lanes[0].in[1] == lanes[1].in[1])
            plainPairs<3, true>(lanes, count);
        else
            plainPairs<3>(lanes, count);
        break;
    case 4: plainPairs<4>(lanes, count); break;
    default: break;
    }
}

} // namespace

// Runs up to four prepared pairs, of which those marked equal compute one smoother instead of two.
// Pairs not marked go in as ordinary lanes; the leads of the marked ones are gathered and packed
// together.
[[gnu::noinline]] void Capacitor::runPlainPairsSharing(PlainPairRun* runs, const bool* equal, int kept, int count)
{
    // The leads of equal pairs alone: two share a register of the two-lane
    // form, or up to four a wide one; each lane bit for bit its own run.
    constexpr int most = 4;
    // End states of the packed leads. Lead s is at [s / 2][s & 1], so the third, s = 2, is at
    // [1][0]. Both packings below use this layout, which lets one loop read the results.
    double equalStates[most][2];
    int singles[most];
    int singleCount = 0;
    PlainLanes lanes[most];
    int laneCount = 0;
    for (int j = 0; j < kept; ++j) {
        const PlainPairRun& r = runs[j];
        if (equal[j]) {
            singles[singleCount++] = j;
            continue;
        }
        lanes[laneCount++] = PlainLanes{{r.in[0], r.in[1]},
                                        {r.out[0]->data(), r.out[1]->data()},
                                        {r.attack[0], r.attack[1]},
                                        {r.release[0], r.release[1]},
                                        runs[j].states};
    }
    // A single lead gains nothing from the wide form and stays in the two-lane one.
    const bool wide = singleCount >= 2 && capacitorLanesWide();
    if (wide) {
        CapacitorPlainLane wideLanes[most];
        for (int s = 0; s < singleCount; ++s) {
            PlainPairRun& r = runs[singles[s]];
            equalStates[s / 2][s & 1] = r.states[0];
            wideLanes[s] = CapacitorPlainLane{r.in[0], r.out[0]->data(), r.attack[0], r.release[0],
                                              &equalStates[s / 2][s & 1]};
        }
        capacitorPlainLanesAvx2(wideLanes, singleCount, count);
    }
    for (int s = 0; s < singleCount && !wide; s += 2) {
        // An odd one out runs in both lanes of its register.
        const PlainPairRun& a = runs[singles[s]];
        // With three leads the second round has s = 2 and no lead 3, so b is lead 2 again. Both
        // lanes then compute the same samples and write them to the same block, and the result is
        // read from lane 0.
        const PlainPairRun& b = runs[singles[s + 1 < singleCount ? s + 1 : s]];
        equalStates[s / 2][0] = a.states[0];
        equalStates[s / 2][1] = b.states[0];
        lanes[laneCount++] = PlainLanes{{a.in[0], b.in[0]},
                                        {a.out[0]->data(), b.out[0]->data()},
                                        {a.attack[0], b.attack[0]},
                                        {a.release[0], b.release[0]},
                                        equalStates[s / 2]};
    }
    // Lanes cannot overflow: each unmarked pair takes one and two marked pairs share one, so three
    // marked and one unmarked need 1 + 2 = 3 of the four.
    runPlainLanes(lanes, laneCount, count);
    // The partners hand on their leads' blocks.
    for (int s = 0; s < singleCount; ++s) {
        PlainPairRun& r = runs[singles[s]];
        // The partner gets the lead's end state and its block as output, since its own block was
        // not written. finishPlainPair then treats the record like any other.
        r.states[0] = r.states[1] = equalStates[s / 2][s & 1];
        r.out[1] = r.out[0];
    }
}

// Runs the plain pairs of several leads in batches of up to four and returns how many pairs it
// ran. Leads that do not qualify are skipped and still have to run by themselves.
int Capacitor::runPlainWithPartners(Capacitor* const* leads, int n, int count)
{
    constexpr int most = 4;
    int done = 0;
    for (int first = 0; first < n; first += most) {
        const int m = std::min(most, n - first);
        PlainPairRun runs[most];
        Capacitor* ready[most];
        int k = 0;
        for (int j = 0; j < m; ++j) {
            Capacitor* c = leads[first + j];
            // Null entries count as taken. So does a lead already in the batch, directly or as the
            // partner of one, because its pair would otherwise advance twice.
            bool taken = c == nullptr;
            for (int i = 0; i < k && !taken; ++i)
                taken = ready[i] == c || ready[i]->partner == c || ready[i] == c->partner;
            // A refused lead leaves k alone, so the next one reuses its slot in runs.
            if (!taken && c->preparePlainPair(count, runs[k]))
                ready[k++] = c;
        }
        // A pair that a later lead's pulls ran after all keeps that run.
        const std::uint32_t now = k > 0 ? ready[0]->env->frame() : 0;
        // Drops pairs that have been stamped since they were prepared. kept is at most j, so
        // packing the arrays in place does not overwrite an entry still to be read.
        int kept = 0;
        for (int j = 0; j < k; ++j)
            if (ready[j]->lastFrame() != now && ready[j]->partner->lastFrame() != now) {
                runs[kept] = runs[j];
                ready[kept++] = ready[j];
            }
        // A pair whose two would make the same samples runs its lead alone.
        bool equal[most] = {};
        bool anyEqual = false;
        for (int j = 0; j < kept; ++j) {
            const PlainPairRun& r = runs[j];
            // Both sides must allow sharing, and coefficients, states and inputs must match. The
            // states are compared as bytes, so 0.0 and -0.0 count as different and equal output is
            // exact.
            equal[j] = ready[j]->sharesEqualRuns && ready[j]->partner->sharesEqualRuns &&
                       r.attack[0] == r.attack[1] && r.release[0] == r.release[1] &&
                       std::memcmp(&r.states[0], &r.states[1], sizeof(double)) == 0 &&
                       sameSamples(r.in[0], r.in[1], count);
            anyEqual = anyEqual || equal[j];
        }
        if (anyEqual) {
            runPlainPairsSharing(runs, equal, kept, count);
        } else {
            PlainLanes lanes[most];
            for (int j = 0; j < kept; ++j) {
                const PlainPairRun& r = runs[j];
                lanes[j] = PlainLanes{{r.in[0], r.in[1]},
                                      {r.out[0]->data(), r.out[1]->data()},
                                      {r.attack[0], r.attack[1]},
                                      {r.release[0], r.release[1]},
                                      runs[j].states};
            }
            runPlainLanes(lanes, kept, count);
        }
        for (int j = 0; j < kept; ++j)
            ready[j]->finishPlainPair(runs[j]);
        done += kept;
    }
    return done;
}

// Checks and pulls for lead and partner and fills r without changing either state. On false
// nothing has run, but inputs and settings may already have been pulled for this frame.
bool Capacitor::preparePlainPair(int count, PlainPairRun& r)
{
    Capacitor* p = partner;
    const std::uint32_t now = env->frame();
    if (p == nullptr || p == this || p->partner != this || p->environment() != env || lastFrame() == now ||
        p->lastFrame() == now || count <= 0)
        return false;
    // What each one's own process would find, in its order: input, settings.
    wave::Block* in = pullInput(count);
    const Blocks b = pullParameters(count);
    // Tested before the partner is pulled, as the lead's own process would make these decisions
    // first. A smoother awaiting its start is refused and left to its own process.
    if (needsInit || settledOn(in, count) || shapingActive(b) || !b.attack->isConstant() || !b.release->isConstant())
        return false;
    wave::Block* pin = p->pullInput(count);
    const Blocks pb = p->pullParameters(count);
    if (p->needsInit || p->settledOn(pin, count) || p->shapingActive(pb) || !pb.attack->isConstant() ||
        !pb.release->isConstant())
        return false;

    // The spreaders give constant inputs a full array, because the kernels read count samples from
    // both pointers.
    setUpPlainPair(spreadInput.samples(in, count), p->spreadInput.samples(pin, count), b, pb, r);
    return true;
}

bool Capacitor::preparePlainPairOn(int count, PlainPairRun& r)
{
    Capacitor* p = partner;
    const std::uint32_t now = env->frame();
    if (p == nullptr || p == this || p->partner != this || p->environment() != env || lastFrame() == now ||
        p->lastFrame() == now || count <= 0 || needsInit || p->needsInit)
        return false;
    // Not settled whatever the inputs bring (see settledOn).
    if (!(std::fabs(state - double(steadyValue())) > 1e-9) || !(std::fabs(p->state - double(p->steadyValue())) > 1e-9))
        return false;
    // Both states are known to be away from their steady values here, so settledOn could not be
    // true for either side whatever arrives.
    const Blocks b = pullParameters(count);
    if (shapingActive(b) || !b.attack->isConstant() || !b.release->isConstant())
        return false;
    const Blocks pb = p->pullParameters(count);
    if (p->shapingActive(pb) || !pb.attack->isConstant() || !pb.release->isConstant())
        return false;
    setUpPlainPair(nullptr, nullptr, b, pb, r);
    return true;
}

// Turns the first sample of each time block into a coefficient, so the four time blocks must be
// constant. Index 0 is this one and 1 the partner throughout the record.
void Capacitor::setUpPlainPair(const float* in0, const float* in1, const Blocks& b, const Blocks& pb,
                               PlainPairRun& r)
{
    Capacitor* p = partner;
    const float fs = env->sampleRate();
    // Each side uses its own key and cache. Sharing them would make two different times push each
    // other out at every block.
    r.attack[0] = coefficient(b.attack->data()[0] * fs, attackKey, attackCoefficient);
    r.release[0] = coefficient(b.release->data()[0] * fs, releaseKey, releaseCoefficient);
    r.attack[1] = p->coefficient(pb.attack->data()[0] * fs, p->attackKey, p->attackCoefficient);
    r.release[1] = p->coefficient(pb.release->data()[0] * fs, p->releaseKey, p->releaseCoefficient);
    // Copies, not references: the kernel advances these, and dropping the record drops the run.
    r.states[0] = state;
    r.states[1] = p->state;
    r.out[0] = block();
    r.out[1] = p->block();
    r.in[0] = in0;
    r.in[1] = in1;
}

// Does setUpPlainPair's work from the held values, without touching parameter blocks. If either
// side no longer holds, both are pulled and the ordinary set-up takes over.
void Capacitor::setUpHeldPlainPair(const float* in0, const float* in1, int count, PlainPairRun& r)
{
    Capacitor* p = partner;
    if (!heldSettings.allHeld(*env) || !p->heldSettings.allHeld(*env)) {
        setUpPlainPair(in0, in1, pullParameters(count), p->pullParameters(count), r);
        return;
    }
    const float fs = env->sampleRate();
    r.attack[0] = coefficient(heldSettings.value(0) * fs, attackKey, attackCoefficient);
    r.release[0] = coefficient(heldSettings.value(3) * fs, releaseKey, releaseCoefficient);
    r.attack[1] = p->coefficient(p->heldSettings.value(0) * fs, p->attackKey, p->attackCoefficient);
    r.release[1] = p->coefficient(p->heldSettings.value(3) * fs, p->releaseKey, p->releaseCoefficient);
    r.states[0] = state;
    r.states[1] = p->state;
    r.out[0] = block();
    r.out[1] = p->block();
    r.in[0] = in0;
    r.in[1] = in1;
}

// Commits a plain run for both sides. r.out[1] may be the lead's block when the two shared one
// run.
void Capacitor::finishPlainPair(const PlainPairRun& r)
{
    Capacitor* p = partner;
    state = r.states[0];
    p->state = r.states[1];
    finishFrame(r.out[0]);
    p->finishFrame(r.out[1]);
}

// Completes a frame for a smoother that something other than its own process has run: output,
// stamp and the restart test.
void Capacitor::finishFrame(wave::Block* output)
{
    output->setConstant(false);
    setOutput(output);
    // The stamp is what makes the lastFrame checks of the other runs leave this smoother alone for
    // the rest of the frame.
    stamp();
    // A NaN that got in starts the smoother afresh instead of sticking.
    if (!std::isfinite(state))
        needsInit = true;
}

// Only points into r, so r has to stay alive and in place until the kernel returns. Null curve
// arrays tell the kernel that no curve applies.
CapacitorPair Capacitor::kernelPair(LinkedRun& r)
{
    return CapacitorPair{r.in, r.attack, r.release, r.curves ? r.extraAttack : nullptr,
                         r.curves ? r.extraRelease : nullptr, r.out, r.attackAmount, r.releaseAmount, r.states,
                         r.fixedTimes};
}

// The single-pair form of runPlainWithPartners. It returns false with nothing run when the pair
// does not qualify.
bool Capacitor::runPlainWithPartner(int count)
{
    PlainPairRun r;
    if (!preparePlainPair(count, r))
        return false;
    plainPair(r.in[0], r.in[1], r.out[0]->data(), r.out[1]->data(), r.attack[0], r.release[0], r.attack[1],
              r.release[1], r.states, count);
    finishPlainPair(r);
    return true;
}

// Runs this shaped pair and the companion's plain pair in one kernel call. On false the caller
// still has to run this pair. On true the companion's pair is finished, while this one's output
// block is left to process.
bool Capacitor::runLinkedWithCompanion(wave::Block* input, wave::Block* output, const Blocks& b, int count)
{
    Capacitor* c = companion;
    // Both pairs must read the same two sources and share no smoother. Equal sources mean that
    // pulling for the companion asks upstream for nothing the linked run would not ask for.
    if (c == nullptr || c == this || c == partner || c->environment() != env || c->input() != this->input() ||
        c->partner == nullptr || c->partner == this || c->partner == partner || partner == nullptr ||
        c->partner->input() != partner->input())
        return false;
    PlainPairRun plain;
    // The companion is prepared first, so a refusal costs no set-up of this pair and runLinked can
    // follow as usual.
    if (!c->preparePlainPair(count, plain))
        return false;
    LinkedRun r;
    prepareLinked(input, output, b, count, r);
    const CapacitorPair linked = kernelPair(r);
    float* const plainOut[2] = {plain.out[0]->data(), plain.out[1]->data()};
    const PlainCapacitorPair fixed{plain.in, plainOut, plain.attack, plain.release, plain.states};
    vectorCapacitorVariableLinkedWithPlain(linked, fixed, env->sampleRate(), count);
    finishLinked(r, count);
    c->finishPlainPair(plain);
    return true;
}

// Smooths without shaping. Times that vary within the block go to a kernel with per-sample arrays;
// otherwise two coefficients serve the whole block.
void Capacitor::runPlain(const float* in, float* out, const Blocks& b, int count)
{
    const float fs = env->sampleRate();
    if (!b.attack->isConstant() || !b.release->isConstant()) {
        vectorCapacitor(in, spreadAttack.samples(b.attack, count), spreadRelease.samples(b.release, count), out, fs,
                        state, count);
        return;
    }
    const double ka = coefficient(b.attack->data()[0] * fs, attackKey, attackCoefficient);
    const double kr = coefficient(b.release->data()[0] * fs, releaseKey, releaseCoefficient);
    double y = state;
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        const double d = x - y;
        const double c = d > 0.0 ? ka : kr;
        // From a state of 0 with input 1 and ka = 0.1, y goes 0.1, 0.19, 0.271. The state stays
        // double while the output is narrowed, so rounding of the output does not feed back.
        y = c == 1.0 ? x : y + c * d;
        out[i] = static_cast<float>(y);
    }
    state = y;
}

// The scalar run for one smoother with shaping. At each sample it works out a time in seconds from
// the distance still to go, turns it into a coefficient and takes one step. It also serves the
// cases the pair kernels refuse, automatic release and release to the steady value among them.
void Capacitor::runShaped(const float* in, float* out, const Blocks& b, int count)
{
    const float fs = env->sampleRate();
    const bool attackAmountActive = isActive(b.attackAmount, 1.0f);
    const bool attackCurveActive = isActive(b.attackShape, 0.0f);
    const bool releaseAmountActive = isActive(b.releaseAmount, 1.0f);
    const bool releaseCurveActive = isActive(b.releaseShape, 0.0f);
    const bool toSteady = releaseBehavior.get() == releaseToSteadyState;
    const bool automatic = autoRelease.get();
    const float autoTime = autoReleaseTime.get();
    const double steady = steadyValue();

    double y = state;
    for (int i = 0; i < count; ++i) {
        const double x = in[i];
        double level = x - y;
        // level is the signed distance to the input. An input equal to the state gives 0 and takes
        // the attack side; a NaN fails the test and takes the release side.
        if (level > attackEdge) {
            releasing = false;
            float n = sampleAt(b.attack, i);
            if (attackAmountActive) {
                // p is the time scaled by the distance, full at 10: with level 5 and n = 0.02, p
                // is 0.01. An amount of 1 keeps n, 0 takes p and 0.5 gives 0.015. With p, the step
                // per sample is nearly the same at any distance, a straight line instead of a
                // curve.
                const float p = float(0.1 * level * n);
                n = p + (n - p) * sampleAt(b.attackAmount, i);
            }
            // The curve's share is looked up from the distance and added to the time in seconds.
            // From a distance of 10 upwards it is left out.
            if (attackCurveActive && level < 10.0)
                n += float(expTable->lookup(std::max(-level, -25.0))) * sampleAt(b.attackShape, i);
            // The time changes with level here, so the cached coefficient is usually recomputed at
            // each sample once amount or curve is active.
            y += level * coefficient(n * fs, attackKey, attackCoefficient);
        } else {
            releasing = true;
            // Automatic release shortens the time as the state rises: at y = 0 it is autoTime, at
            // y = 9 it is autoTime / 4. The floor at 0 keeps the square root defined for negative
            // states.
            float n = automatic ? float(autoTime / (std::sqrt(std::max(y, 0.0)) + 1.0)) : sampleAt(b.release, i);
            // Aims at the steady value instead of the input. The amount and curve below then work
            // from that distance as well.
            if (toSteady)
                level = steady - y;
            if (releaseAmountActive) {
                // level is negative when falling, so the minus makes p a positive time. The blend
                // is the one used for attack.
                const float p = float(-0.1 * level * n);
                n = p + (n - p) * sampleAt(b.releaseAmount, i);
            }
            if (releaseCurveActive && level > -10.0) {
                const float l = float(level);
                const float l2 = l * l;
                // The table value is reused until the distance has moved by more than the
                // tolerance or 16 samples have passed. At l = -2 the tolerance is 16 * 1e-5 + 4e-5
                // = 0.0002; close to 0 it tightens to 0.00004.
                if (curveAge >= 16 || std::fabs(l - curveKey) > l2 * l2 * 1e-5f + 4e-5f) {
                    curveKey = l;
                    curveValue = float(expTable->lookup(std::max(level, -25.0)));
                    curveAge = 0;
                }
                n += curveValue * sampleAt(b.releaseShape, i);
            }
            double step = level * coefficient(n * fs, releaseKey, releaseCoefficient);
            // Heading for the steady value must not carry the state below the input. With y = 6, x
            // = 5.9 and a step of -0.6 the sum would be 5.4, so the step is cut to -0.1 and y
            // lands on the input.
            if (toSteady && y + step < x)
                step = x - y;
            y += step;
        }
        // Counts attack samples too, so a long attack ages the cached curve value out before the
        // next release.
        ++curveAge;
        out[i] = static_cast<float>(y);
    }
    state = y;
}

// Decides whether this shaped pair can use the linked kernels. b must be this frame's settings;
// the partner's amounts, or all its settings, are pulled here as part of the check.
bool Capacitor::canRunWithPartner(const Blocks& b, int count)
{
    Capacitor* p = partner;
    if (p == nullptr || p == this || p->environment() != env || p->lastFrame() == env->frame())
        return false;
    // The linked run records carry neither of these release options, so a pair using one on either
    // side has to go through runShaped.
    if (autoRelease.get() || p->autoRelease.get() || releaseBehavior.get() == releaseToSteadyState ||
        p->releaseBehavior.get() == releaseToSteadyState)
        return false;
    // Held settings are b, constant at their values (see shapingActive).
    const bool held = heldSettings.allHeld(*env);
    if (!held && (!b.attackAmount->isConstant() || !b.releaseAmount->isConstant()))
        return false;
    // The kernel takes one attack amount and one release amount for both sides. They must
    // therefore be constant over the block and exactly equal between the two.
    const float attackAmount = held ? heldSettings.value(1) : b.attackAmount->data()[0];
    const float releaseAmount = held ? heldSettings.value(4) : b.releaseAmount->data()[0];
    // The partner's amounts this frame: while all its settings hold, their
    // values, as its own pull gives them; else pulled (again for free).
    if (p->heldSettings.allHeld(*env)) {
        // The values are known already. The pull is made so that the partner's settings are read
        // up to the end of this block, as its own run would do.
        p->pullParameters(count);
        return p->heldSettings.value(1) == attackAmount && p->heldSettings.value(4) == releaseAmount;
    }
    wave::Block* pa = p->attackLevelAmount.pull(count);
    wave::Block* pr = p->releaseLevelAmount.pull(count);
    return pa->isConstant() && pr->isConstant() && pa->data()[0] == attackAmount && pr->data()[0] == releaseAmount;
}

// True when running would change nothing, so the input can stand as the output. Comparisons are
// negated so that a NaN in state or input gives false and the run goes ahead.
bool Capacitor::settledOn(const wave::Block* input, int count) const
{
    // Settled: the input rests at the steady value and so does the state.
    const float steady = steadyValue();
    // The cheap test comes first and rejects a moving smoother before any input is read. Next to a
    // steady value of 1 the closest float is about 6e-8 away, so 1e-9 amounts to an exact match
    // there.
    if (!(std::fabs(state - double(steady)) <= 1e-9))
        return false;
    const float* x = input->data();
    // A constant block promises sample 0 only, so no more of it may be read.
    int n = input->isConstant() ? 1 : count;
    if (n > 0 && !(std::fabs(double(x[0]) - double(steady)) <= 1e-9))
        return false;
    // A held input (silence) needs no more than sample 0.
    if (n > 1 && vectorRepeatsFirst(x, n))
        n = 1;
    for (int i = 1; i < n; ++i)
        if (!(std::fabs(double(x[i]) - double(steady)) <= 1e-9))
            return false;
    return true;
}

// Returns the sibling if its pair can join this one's linked run, with its settings and input
// filled in, else null. Its pair must read the same sources as this one and overlap it nowhere.
Capacitor* Capacitor::siblingForLinkedRun(int count, Blocks& sb, wave::Block*& siblingInput)
{
    Capacitor* s = sibling;
    if (s == nullptr || s == this || s == partner || s->environment() != env || s->lastFrame() == env->frame() ||
        s->input() != input() || s->partner == nullptr || s->partner == s || partner == nullptr ||
        s->partner->input() != partner->input() || s->partner == this || s->partner == partner)
        return nullptr;
    // What the sibling's own process would find first.
    sb = s->pullParameters(count);
    siblingInput = s->pullInput(count);
    // A settled sibling hands on its input in its own process, which costs less than a place in
    // the kernel.
    if (s->settledOn(siblingInput, count))
        return nullptr;
    if (!s->shapingActive(sb) || !s->canRunWithPartner(sb, count))
        return nullptr;
    // Its own process would start it at this point. Doing so only after the last refusal leaves a
    // rejected sibling's start to itself.
    if (s->needsInit)
        s->initialise();
    return s;
}

// Pulls what the partner needs and fills r for a linked run on this one's input. The caller has
// already passed canRunWithPartner and, where needed, initialised this side.
void Capacitor::prepareLinked(wave::Block* input, wave::Block* output, const Blocks& b, int count, LinkedRun& r)
{
    Capacitor* p = partner;
    wave::Block* partnerInput = p->pullInput(count);
    const Blocks pb = p->pullParameters(count);
    // The lead is running by now, so only the partner restarts. Calling initialise here would
    // throw the lead's state away.
    if (p->needsInit)
        p->initialiseSelf();
    const float* in0 = spreadInput.samples(input, count);
    prepareLinkedOn(in0, p->spreadInput.samples(partnerInput, count), output, b, pb, count, r);
}

// Inline in both callers, as it was inside prepareLinkedOn before the planned run shared it.
__attribute__((always_inline)) inline void Capacitor::spreadHeld(wave::Block* output, int count, LinkedRun& r)
{
    // Fills the part of r that comes from held settings. Both sides must be holding, and the
    // caller has set the inputs and nulled the curve arrays beforehand.
    Capacitor* p = partner;
    const HeldSettings<6>& h = heldSettings;
    const HeldSettings<6>& ph = p->heldSettings;
    r.attackAmount = h.value(1);
    r.releaseAmount = h.value(4);
    // The kernel wants an array per setting. While a value holds, the spreader finds it already
    // written and returns the same array without filling it again.
    r.attack[0] = spreadAttack.constant(h.value(0), count);
    r.attack[1] = p->spreadAttack.constant(ph.value(0), count);
    r.release[0] = spreadRelease.constant(h.value(3), count);
    r.release[1] = p->spreadRelease.constant(ph.value(3), count);
    // One curve away from 0 on either side brings in all four arrays, since the kernel treats the
    // pair as one.
    r.curves = !(h.value(2) == 0.0f && ph.value(2) == 0.0f && h.value(5) == 0.0f && ph.value(5) == 0.0f);
    if (r.curves) {
        r.extraAttack[0] = spreadAttackCurve.constant(h.value(2), count);
        r.extraAttack[1] = p->spreadAttackCurve.constant(ph.value(2), count);
        r.extraRelease[0] = spreadReleaseCurve.constant(h.value(5), count);
        r.extraRelease[1] = p->spreadReleaseCurve.constant(ph.value(5), count);
    }
    // Held settings cannot vary within the block, so this needs no look at the blocks.
    r.fixedTimes = true;
    r.partnerOutput = p->block();
    r.out[0] = output->data();
    r.out[1] = r.partnerOutput->data();
    r.states[0] = state;
    r.states[1] = p->state;
}

// prepareLinked for a lead whose settings are expected to hold. It checks that again and falls
// back to pulled blocks if something has moved since.
void Capacitor::prepareHeldLinked(wave::Block* input, wave::Block* output, int count, LinkedRun& r)
{
    Capacitor* p = partner;
    if (!heldSettings.allHeld(*env)) {
        prepareLinked(input, output, pullParameters(count), count, r);
        return;
    }
    wave::Block* partnerInput = p->pullInput(count);
    // Its values are not needed as blocks; the call keeps the partner's read position in step with
    // the lead's.
    p->pullUnwanted(count);
    if (p->needsInit)
        p->initialiseSelf();
    const float* in0 = spreadInput.samples(input, count);
    const float* in1 = p->spreadInput.samples(partnerInput, count);
    prepareHeldLinkedOn(in0, in1, output, count, r);
}

// The same for inputs the caller already has. Upstream is not pulled, and a side that needs a
// start must have had it before.
void Capacitor::prepareHeldLinkedOn(const float* in0, const float* in1, wave::Block* output, int count,
                                    LinkedRun& r)
{
    // Both sides are asked, since the lead's settings may hold while the partner's are moving.
    if (!heldSettings.allHeld(*env) || !partner->heldSettings.allHeld(*env)) {
        prepareLinkedOn(in0, in1, output, pullParameters(count), partner->pullParameters(count), count, r);
        return;
    }
    r.in[0] = in0;
    r.in[1] = in1;
    r.extraAttack[0] = r.extraAttack[1] = r.extraRelease[0] = r.extraRelease[1] = nullptr;
    spreadHeld(output, count, r);
}

// Sets every field of r, so callers leave it uninitialised: zeroing it first
// measurably slowed small blocks.
void Capacitor::prepareLinkedOn(const float* in0, const float* in1, wave::Block* output, const Blocks& b,
                                const Blocks& pb, int count, LinkedRun& r)
{
    Capacitor* p = partner;
    r.in[0] = in0;
    r.in[1] = in1;
    r.extraAttack[0] = r.extraAttack[1] = r.extraRelease[0] = r.extraRelease[1] = nullptr;
    if (heldSettings.allHeld(*env) && p->heldSettings.allHeld(*env)) {
        // b and pb are the held blocks (see shapingActive): their values
        // spread without reading them.
        spreadHeld(output, count, r);
        return;
    }
    r.attackAmount = b.attackAmount->data()[0];
    r.releaseAmount = b.releaseAmount->data()[0];
    r.attack[0] = spreadAttack.samples(b.attack, count);
    r.attack[1] = p->spreadAttack.samples(pb.attack, count);
    r.release[0] = spreadRelease.samples(b.release, count);
    r.release[1] = p->spreadRelease.samples(pb.release, count);
    // Curves resting at 0 add nothing, and the kernel then skips their weight.
    auto isZero = [](const wave::Block* block) { return block->isConstant() && block->data()[0] == 0.0f; };
    // An exact comparison with 0, tighter than isActive's tolerance: a curve of any other value
    // still reaches the kernel.
    r.curves = !(isZero(b.attackShape) && isZero(pb.attackShape) && isZero(b.releaseShape) &&
                 isZero(pb.releaseShape));
    if (r.curves) {
        r.extraAttack[0] = spreadAttackCurve.samples(b.attackShape, count);
        r.extraAttack[1] = p->spreadAttackCurve.samples(pb.attackShape, count);
        r.extraRelease[0] = spreadReleaseCurve.samples(b.releaseShape, count);
        r.extraRelease[1] = p->spreadReleaseCurve.samples(pb.releaseShape, count);
    }
    auto constant = [](const wave::Block* block) { return block->isConstant(); };
    // Tells the kernel that the times, and the curves if used, stay the same through the block.
    // Curves are ignored when r.curves is false because their arrays are then null.
    r.fixedTimes = constant(b.attack) && constant(pb.attack) && constant(b.release) && constant(pb.release) &&
                   (!r.curves || (constant(b.attackShape) && constant(pb.attackShape) &&
                                  constant(b.releaseShape) && constant(pb.releaseShape)));
    r.partnerOutput = p->block();
    r.out[0] = output->data();
    r.out[1] = r.partnerOutput->data();
    r.states[0] = state;
    r.states[1] = p->state;
}

// Takes the end states back and finishes the partner's frame. The lead's output is left alone:
// process completes its own, and the other callers follow with finishFrame.
void Capacitor::finishLinked(const LinkedRun& r, int count)
{
    Capacitor* p = partner;
    // An empty block has no last sample to read.
    if (count > 0) {
        releasing = !(double(r.in[0][count - 1]) - state > 0.0);
        p->releasing = !(double(r.in[1][count - 1]) - p->state > 0.0);
    }
    state = r.states[0];
    p->state = r.states[1];

    // The partner's block is done for this frame.
    p->finishFrame(r.partnerOutput);
}

// Runs this pair alone on the linked kernel, together with the two slew limiters when they can
// join.
void Capacitor::runLinked(wave::Block* input, wave::Block* output, const Blocks& b, int count)
{
    LinkedRun r;
    prepareLinked(input, output, b, count, r);
    if (!runLinkedWithSlew(kernelPair(r), count))
        vectorCapacitorVariableLinked(r.in, r.attack, r.release, r.curves ? r.extraAttack : nullptr,
                                      r.curves ? r.extraRelease : nullptr, r.out, r.attackAmount, r.releaseAmount,
                                      env->sampleRate(), r.states, count);
    finishLinked(r, count);
}

// Adds the two limiters to the pair's kernel call. On false no limiter state has moved and the
// caller runs the linked kernel by itself.
bool Capacitor::runLinkedWithSlew(const CapacitorPair& linked, int count)
{
    LinearCapacitor* s0 = slew;
    LinearCapacitor* s1 = partner->slew;
    // The limiters must be two different objects that name each other as partners and live in this
    // environment, so that one call covers exactly their pair.
    if (s0 == nullptr || s1 == nullptr || s0 == s1 || s0->partner != s1 || s1->partner != s0 ||
        s0->environment() != env || s1->environment() != env)
        return false;
    // Each one's pulls, in the order their own runs would come.
    SlewLimiterPair p{};
    const float* in[2];
    float* out[2];
    // If the second limiter refuses, the first has only been pulled and its state is unchanged. It
    // can still run by itself later.
    if (!s0->prepareFixedRun(count, in[0], out[0], p.rise[0], p.fall[0]) ||
        !s1->prepareFixedRun(count, in[1], out[1], p.rise[1], p.fall[1]))
        return false;
    p.in = in;
    p.out = out;
    p.state[0] = s0->state;
    p.state[1] = s1->state;
    vectorCapacitorVariableLinkedWithSlew(linked, p, env->sampleRate(), count);
    // The limiters are stamped here. The linked pair is finished by the caller, which does so
    // whichever kernel ran.
    s0->finishFixedRun(p.state[0]);
    s1->finishFixedRun(p.state[1]);
    return true;
}

namespace {

// A gain that varies is refused even if its samples stay close to 1, because the kernels take no
// gain.
bool isUnityGain(const wave::Block* gain)
{
    return gain->isConstant() && std::fabs(gain->data()[0] - 1.0f) <= wave::floatTolerance;
}

// A mixer that gives max (|input 0|, |previous|): checked before anything is
// pulled through it.
bool isMaxAbsOf(Mixer* m, wave::Producer* previous)
{
    // Input 1 must be the previous stage and input 0 some other source; the chain code reads the
    // latter as the detector.
    if (m == nullptr || m->operation.get() != Mixer::MaxAbs || m->inputCount.get() != 2)
        return false;
    wave::Producer* first = m->input(0)->source();
    return first != nullptr && first != previous && m->input(1)->source() == previous;
}

// Its gains (pulled as its own run pulls them) must hold 1.
bool hasUnityGains(Mixer* m, int count)
{
    // The second gain is pulled only if the first holds 1, since the && stops early.
    return isUnityGain(m->input(0)->gain.pull(count)) && isUnityGain(m->input(1)->gain.pull(count));
}

} // namespace

// Runs two or three stages in a row, each a pair, in one kernel call. Stage k is fed by stage k -
// 1 directly or through a max mixer per side. On false no state has moved, though blocks upstream
// may have been pulled.
bool Capacitor::runChain(Capacitor* const* leads, Mixer* const* mixers, int n, int count,
                         const CapacitorPieceFill* after)
{
    constexpr int most = 3;
    // mixers holds 2 * n entries, at 2 * k + side. Those for stage 0 have no meaning. after is
    // accepted with two stages only.
    if (n < 2 || n > most || count <= 0 || leads[0] == nullptr || (after != nullptr && n != 2))
        return false;
    wave::Environment* e = leads[0]->env;
    const std::uint32_t now = e->frame();
    Capacitor* c[most][2];
    for (int k = 0; k < n; ++k) {
        Capacitor* l = leads[k];
        Capacitor* p = l != nullptr ? l->partner : nullptr;
        if (p == nullptr || p == l || p->partner != l || l->env != e || p->env != e)
            return false;
        c[k][0] = l;
        c[k][1] = p;
        for (Capacitor* x : {l, p})
            if (x->lastFrame() == now || x->needsInit || x->sibling != nullptr || x->companion != nullptr)
                return false;
        if (k == 0)
            continue;
        // Both sides must be wired alike: a mixer on one side only has no counterpart in the stage
        // records.
        Mixer* m0 = mixers[2 * k];
        Mixer* m1 = mixers[2 * k + 1];
        if ((m0 == nullptr) != (m1 == nullptr))
            return false;
        // Without mixers each side must read the previous stage's same side. With them, the stage
        // must read two different mixers, each taking its previous stage as input 1.
        if (m0 == nullptr ? l->input() != c[k - 1][0] || p->input() != c[k - 1][1]
                          : l->input() != m0 || p->input() != m1 || m0 == m1 || !isMaxAbsOf(m0, c[k - 1][0])
                                || !isMaxAbsOf(m1, c[k - 1][1]))
            return false;
    }
    // None may be settled: a state away from the steady value is enough.
    for (int k = 0; k < n; ++k)
        for (Capacitor* x : c[k])
            if (std::fabs(x->state - double(x->steadyValue())) <= 1e-9)
                return false;

    // The blocks upstream, in the order of the stages' own pulls: on each side
    // the mixers' first inputs, then the first stage's input.
    wave::Block* first[2];
    const float* detector[most][2] = {};
    for (int side = 0; side < 2; ++side) {
        // Side 0 goes from the last stage back, as each stage's mixer asks for its detector before
        // it asks for the previous stage. The first stage then pulls its partner's input, so side
        // 1 starts at the front and goes forward.
        if (side == 0)
            for (int k = n - 1; k > 0; --k)
                if (mixers[2 * k] != nullptr)
                    detector[k][0] = mixers[2 * k]->input(0)->source()->pull(count)->data();
        first[side] = c[0][side]->pullInput(count);
        if (side == 1)
            for (int k = 1; k < n; ++k)
                if (mixers[2 * k + 1] != nullptr)
                    detector[k][1] = mixers[2 * k + 1]->input(0)->source()->pull(count)->data();
    }
    return runPulledChain(c, mixers, n, count, after, first, detector);
}

// Inline in runChain, where it was written before the planned run shared it.
__attribute__((always_inline)) inline bool Capacitor::runPulledChain(Capacitor* const (*c)[2], Mixer* const* mixers,
                                                                     int n, int count,
                                                                     const CapacitorPieceFill* after,
                                                                     wave::Block* const* first,
                                                                     const float* const (*detector)[2])
{
    constexpr int most = 3;
    wave::Environment* e = c[0][0]->env;
    // Gains are pulled only now, after the blocks upstream. A gain other than 1 ends the attempt
    // before any state has changed.
    for (int k = 1; k < n; ++k)
        for (int side = 0; side < 2; ++side)
            if (mixers[2 * k + side] != nullptr && !hasUnityGains(mixers[2 * k + side], count))
                return false;

    // What each stage would run: a plain pair with fixed times, or linked.
    Blocks b[most][2];
    CapacitorChainStage stages[most];
    bool held[most];
    const std::uint64_t readEnd = e->samplePosition() + std::uint64_t(count);
    for (int k = 0; k < n; ++k) {
        Capacitor* l = c[k][0];
        Capacitor* p = c[k][1];
        // Both sides' settings holding: their pulls and shaping checks from
        // the held values; a plain pair then takes the held (constant) times.
        held[k] = l->heldSettings.allHeld(*e) && p->heldSettings.allHeld(*e);
        if (held[k]) {
            l->parameterReadEnd = readEnd;
            if (l->heldShaping()) {
                // The linked set-up below is handed blocks, so a shaped stage gives up the held
                // shortcut and pulls them.
                held[k] = false;
                b[k][0] = l->pullParameters(count);
                if (!l->canRunWithPartner(b[k][0], count))
                    return false;
                b[k][1] = p->pullParameters(count);
                stages[k].kind = CapacitorChainStage::linkedPair;
                continue;
            }
            p->parameterReadEnd = readEnd;
            // The lead is plain and the partner shaped. One stage has one kind, so the chain is
            // refused.
            if (p->heldShaping())
                return false;
            stages[k].kind = CapacitorChainStage::plainPair;
            continue;
        }
        b[k][0] = l->pullParameters(count);
        if (!l->shapingActive(b[k][0])) {
            b[k][1] = p->pullParameters(count);
            if (p->shapingActive(b[k][1]))
                return false;
            for (const Blocks& x : b[k])
                if (!x.attack->isConstant() || !x.release->isConstant())
                    return false;
            stages[k].kind = CapacitorChainStage::plainPair;
        } else {
            // Refusals stay within this loop. Once past it, every stage has its kind and the run
            // will take place.
            if (!l->canRunWithPartner(b[k][0], count))
                return false;
            b[k][1] = p->pullParameters(count);
            stages[k].kind = CapacitorChainStage::linkedPair;
        }
    }

    // The stages' arrays.
    const float fs = e->sampleRate();
    PlainPairRun plain[most];
    LinkedRun linked[most];
    float* mixed[most][2] = {};
    float* plainOut[most][2];
    for (int k = 0; k < n; ++k) {
        Capacitor* l = c[k][0];
        const float* in[2];
        for (int side = 0; side < 2; ++side) {
            // Stage 0 reads the pulled inputs. Later stages point at a mixer's block or the
            // previous stage's block, whose samples for this frame do not exist until the kernel
            // has written them.
            if (k == 0)
                in[side] = c[0][side]->spreadInput.samples(first[side], count);
            else if (mixers[2 * k + side] != nullptr)
                in[side] = mixed[k][side] = mixers[2 * k + side]->block()->data();
            else
                in[side] = c[k - 1][side]->block()->data();
        }
        CapacitorChainStage& st = stages[k];
        // The k > 0 test matters because the first two mixer entries have no meaning and may be
        // anything the caller passed. A null detector means the stage reads its predecessor
        // directly.
        st.link = CapacitorChainLink{mixers[2 * k] != nullptr && k > 0 ? detector[k] : nullptr, mixed[k]};
        if (st.kind == CapacitorChainStage::plainPair) {
            PlainPairRun& r = plain[k];
            if (held[k])
                l->setUpHeldPlainPair(in[0], in[1], count, r);
            else
                l->setUpPlainPair(in[0], in[1], b[k][0], b[k][1], r);
            plainOut[k][0] = r.out[0]->data();
            plainOut[k][1] = r.out[1]->data();
            st.plain = PlainCapacitorPair{r.in, plainOut[k], r.attack, r.release, r.states};
        } else {
            LinkedRun& r = linked[k];
            l->prepareLinkedOn(in[0], in[1], l->block(), b[k][0], b[k][1], count, r);
            // Whether curves are in play is known only after prepareLinkedOn, so the kind is
            // refined here.
            if (r.curves)
                st.kind = CapacitorChainStage::weightedPair;
            // Points into linked[k], which is why the run records are arrays outside this loop.
            st.linked = kernelPair(r);
        }
    }

    if (after != nullptr)
        vectorCapacitorChainThen(stages, fs, *after, count);
    else
        vectorCapacitorChain(stages, n, fs, count);

    for (int k = 0; k < n; ++k) {
        Capacitor* l = c[k][0];
        if (stages[k].kind == CapacitorChainStage::plainPair) {
            l->finishPlainPair(plain[k]);
            continue;
        }
        // finishLinked covers only the partner, so the lead needs its own finishFrame.
        // finishPlainPair above covers both.
        l->finishLinked(linked[k], count);
        l->finishFrame(l->block());
    }
    return true;
}

// For runPlainChain when its inputs are already pulled: starts at runChain's second half, with two
// stages, no mixers and nothing after. Kept out of line so that the planned path stays small.
__attribute__((noinline)) bool Capacitor::runPulledChainOutlined(Capacitor* const (*c)[2], int count,
                                                                 wave::Block* const* first)
{
    Mixer* const none[4] = {};
    const float* const detector[2][2] = {};
    return runPulledChain(c, none, 2, count, nullptr, first, detector);
}

// Takes the full route through runChain and records in plan whether the next frame may skip its
// checks.
__attribute__((noinline)) bool Capacitor::runPlainChainUnplanned(Capacitor* const* leads, PlainChainPlan& plan,
                                                                 int count)
{
    Mixer* const none[4] = {};
    if (!runChain(leads, none, 2, count))
        return false;
    // It ran: the wiring stands as it found it. With every setting held and
    // no shaping on either stage, later frames need not look again.
    Capacitor* const all[4] = {leads[0], leads[0]->partner, leads[1], leads[1]->partner};
    const wave::Environment& e = *leads[0]->env;
    bool held = true;
    // Held settings alone are not enough: shaping on any of the four would make a stage linked,
    // which the planned path cannot run.
    for (const Capacitor* x : all)
        held = held && x->heldSettings.allHeld(e) && !x->heldShaping();
    // The entries are replaced only when the plan will hold. Otherwise note records that it does
    // not, and the old ones are not followed.
    if (held)
        std::copy(all, all + 4, plan.planned);
    plan.plan.note(e, held);
    return true;
}

// Runs two plain pairs in series, with a plan that remembers earlier checks. A frame that finds
// something changed falls back to the unplanned route and gets a new plan from it.
bool Capacitor::runPlainChain(Capacitor* const* leads, PlainChainPlan& plan, int count)
{
    Capacitor* const* a = plan.planned;
    Capacitor* const lead = leads[0];
    // A lead run this frame (the other channel's call) fails runChain's
    // checks, all made before anything is pulled.
    if (lead != nullptr && lead->lastFrame() == lead->env->frame())
        return false;
    // Tested in this order so that lead is known to be non-null before its environment is used.
    // a[0] and a[2] must be the leads of this call, as the plan may have been made for others.
    if (count <= 0 || lead == nullptr || a[0] != lead || a[2] != leads[1] || !plan.plan.holds(*lead->env))
        return runPlainChainUnplanned(leads, plan, count);
    // The plan holds: pairings aside, what runChain looks at before its pulls
    // that can move from frame to frame. Each odd entry is read only once its
    // partner has vouched for it.
    wave::Environment* e = lead->env;
    const std::uint32_t now = e->frame();
    for (int i = 0; i < 4; ++i) {
        const Capacitor* x = a[i];
        // i ^ 1 swaps 0 with 1 and 2 with 3, so each entry is checked against its partner. Nothing
        // has been pulled yet, so falling back repeats no work.
        if (x->partner != a[i ^ 1] || x->lastFrame() == now || x->needsInit || x->sibling != nullptr ||
            x->companion != nullptr || std::fabs(x->state - double(x->steadyValue())) <= 1e-9)
            return runPlainChainUnplanned(leads, plan, count);
    }
    Capacitor* const c[2][2] = {{a[0], a[1]}, {a[2], a[3]}};
    wave::Block* const first[2] = {a[0]->pullInput(count), a[1]->pullInput(count)};
    // The stages' checks after the pulls: their settings still held and
    // neither shaped (a pull could in principle have moved them).
    bool same = plan.plan.holds(*e);
    for (int i = 0; i < 4; ++i)
        same = same && !a[i]->autoRelease.get() && a[i]->releaseBehavior.get() != releaseToSteadyState;
    // The inputs are pulled by now, so this goes to the chain's second half and not back to the
    // start.
    if (!same)
        return runPulledChainOutlined(c, count, first);
    const std::uint64_t readEnd = e->samplePosition() + std::uint64_t(count);
    for (Capacitor* x : c[0])
        x->parameterReadEnd = readEnd;
    for (Capacitor* x : c[1])
        x->parameterReadEnd = readEnd;
    // setUpHeldPlainPair's set-up, every setting known to hold.
    const float fs = e->sampleRate();
    PlainPairRun r[2];
    auto setUp = [fs](Capacitor* l, Capacitor* p, const float* in0, const float* in1, PlainPairRun& run)
        __attribute__((always_inline)) {
        run.attack[0] = l->coefficient(l->heldSettings.value(0) * fs, l->attackKey, l->attackCoefficient);
        run.release[0] = l->coefficient(l->heldSettings.value(3) * fs, l->releaseKey, l->releaseCoefficient);
        run.attack[1] = p->coefficient(p->heldSettings.value(0) * fs, p->attackKey, p->attackCoefficient);
        run.release[1] = p->coefficient(p->heldSettings.value(3) * fs, p->releaseKey, p->releaseCoefficient);
        run.states[0] = l->state;
        run.states[1] = p->state;
        run.out[0] = l->block();
        run.out[1] = p->block();
        run.in[0] = in0;
        run.in[1] = in1;
    };
    setUp(a[0], a[1], a[0]->spreadInput.samples(first[0], count), a[1]->spreadInput.samples(first[1], count), r[0]);
    // The second stage reads the first stage's output blocks directly. The kernel has to write a
    // sample there before the second pair reads it.
    setUp(a[2], a[3], a[0]->block()->data(), a[1]->block()->data(), r[1]);
    float* const out[2][2] = {{r[0].out[0]->data(), r[0].out[1]->data()},
                              {r[1].out[0]->data(), r[1].out[1]->data()}};
    vectorCapacitorPlainChain(PlainCapacitorPair{r[0].in, out[0], r[0].attack, r[0].release, r[0].states},
                              PlainCapacitorPair{r[1].in, out[1], r[1].attack, r[1].release, r[1].states}, count);
    a[0]->finishPlainPair(r[0]);
    a[2]->finishPlainPair(r[1]);
    return true;
}

// Tells whether the wiring, pairings and settings noted for this pair of stages still stand.
// Frames, starts and settled states are left for the caller to check.
bool Capacitor::planHolds(const SeriesSteps& steps, const Capacitor* first, const Capacitor* later)
{
    Capacitor* const* a = steps.planned;
    const wave::Environment& e = *first->env;
    // These compare pointers only and reach just first and later, which the caller knows to be
    // alive. They confirm entries 0, 2, 4 and 6, the even ones the loop then reads.
    if (!steps.plan.holds(e) || a[0] != first || a[4] != later || first->sibling != a[2] ||
        later->companion != a[6] || later->sibling != nullptr)
        return false;
    // Each odd entry is read only once its partner has vouched for it: a
    // re-paired side may have left a dangling pointer in the plan.
    for (int i = 0; i < 8; ++i) {
        const Capacitor* x = a[i];
        // The release options are read again here although the settings hold; a plan made without
        // them would be wrong for the linked kernel.
        if (x->partner != a[i ^ 1] || !x->heldSettings.allHeld(e) || x->autoRelease.get() ||
            x->releaseBehavior.get() == releaseToSteadyState)
            return false;
    }
    // Entry 5 is later's partner. Only now has the loop confirmed the pointer, so it can be read.
    return a[5]->sibling == nullptr;
}

// Runs a linked pair and its sibling's pair, then the steps, then later's linked pair and its
// companion's plain pair in one call. True means all of it is done. False means that the later
// stage is still to run; the first may have run already, which its lastFrame shows.
bool Capacitor::runLinkedTwiceThenCompanion(Capacitor* first, SeriesSteps& steps, Capacitor* later,
                                            const float* const laterIn[2], int count)
{
    if (first == nullptr || later == nullptr || count <= 0)
        return false;
    wave::Environment* e = first->env;
    const std::uint32_t now = e->frame();
    Capacitor* const s = first->sibling;
    Capacitor* const c = later->companion;
    Capacitor* const lp = later->partner;
    // With a plan that holds, the pairings, wiring and settings the checks
    // below look at are as they were when they passed: only the frames,
    // starts and settled states can have moved.
    const bool planned = planHolds(steps, first, later);
    if (planned) {
        for (Capacitor* x : steps.planned)
            if (x->lastFrame() == now || x->needsInit)
                return false;
    } else {
        // Clears the plan before the checks begin, so that a return halfway does not leave an old
        // one standing.
        steps.plan.note(*e, false);
        if (first->partner == nullptr || s == nullptr || s->partner == nullptr || lp == nullptr || c == nullptr ||
            c->partner == nullptr)
            return false;
        Capacitor* const all[8] = {first, first->partner, s, s->partner, later, lp, c, c->partner};
        // Eight different smoothers, each paired both ways. The inner loop compares each with the
        // ones before it, since a smoother listed twice would be advanced twice by one kernel
        // call.
        for (int i = 0; i < 8; ++i) {
            Capacitor* x = all[i];
            if (x->env != e || x->lastFrame() == now || x->needsInit || x->partner == nullptr ||
                x->partner->partner != x)
                return false;
            for (int j = 0; j < i; ++j)
                if (all[j] == x)
                    return false;
        }
        // The later pairs as runLinkedWithCompanion takes them.
        if (c->input() != later->input() || c->partner->input() != lp->input() || later->sibling != nullptr ||
            lp->sibling != nullptr)
            return false;
    }

    // The first stage: what first's process finds, in its order. Planned,
    // the settings' pulls (pullUnwanted) only move their read positions
    // while they hold.
    wave::Block* in = first->pullInput(count);
    wave::Block* siblingInput = nullptr;
    LinkedRun mine, theirs;
    wave::Block* siblingOutput = s->block();
    // Both branches make the same pulls in the same order. The planned one replaces answers that
    // cannot have changed with a look at frames and settled states.
    if (planned) {
        // shapingActive, canRunWithPartner and siblingForLinkedRun with
        // their pulls, where only frames and states can answer otherwise.
        first->pullUnwanted(count);
        if (first->settledOn(in, count) || first->partner->lastFrame() == now)
            return false;
        first->partner->pullUnwanted(count);
        // Asked again after pulling, because a pull may have run the sibling in the meantime.
        if (s->lastFrame() == now)
            return false;
        s->pullUnwanted(count);
        siblingInput = s->pullInput(count);
        if (s->settledOn(siblingInput, count) || s->partner->lastFrame() == now)
            return false;
        s->partner->pullUnwanted(count);
        first->prepareHeldLinked(in, first->block(), count, mine);
        s->prepareHeldLinked(siblingInput, siblingOutput, count, theirs);
    } else {
        const Blocks b = first->pullParameters(count);
        Blocks sb;
        if (first->settledOn(in, count) || !first->shapingActive(b) || !first->canRunWithPartner(b, count))
            return false;
        if (first->siblingForLinkedRun(count, sb, siblingInput) != s)
            return false;
        first->prepareLinked(in, first->block(), b, count, mine);
        s->prepareLinked(siblingInput, siblingOutput, sb, count, theirs);
    }
    const CapacitorPair firstPair = kernelPair(mine);
    const CapacitorPair secondPair = kernelPair(theirs);
    const float fs = e->sampleRate();
    // Commits the first stage. Both leads need a finishFrame of their own after finishLinked has
    // done their partners.
    auto finishFirst = [&] {
        first->finishLinked(mine, count);
        s->finishLinked(theirs, count);
        s->finishFrame(siblingOutput);
        first->finishFrame(first->block());
    };
    // The first stage on its own, as first's process runs it.
    auto alone = [&] {
        // The first stage is prepared and pulled at this point, so it is run rather than
        // abandoned. The false tells the caller to run what follows in the ordinary way.
        vectorCapacitorVariableLinkedTwice(firstPair, secondPair, fs, count);
        finishFirst();
        return false;
    };

    // The later stage: the steps' pulls, then what the later pairs' runs find.
    if (!steps.prepare(count))
        return alone();
    PlainPairRun plain;
    LinkedRun r;
    if (planned) {
        later->pullUnwanted(count);
        if (lp->lastFrame() == now)
            return alone();
        lp->pullUnwanted(count);
        c->pullUnwanted(count);
        c->partner->pullUnwanted(count);
        for (Capacitor* x : {later, lp, c, c->partner})
            if (std::fabs(x->state - double(x->steadyValue())) <= 1e-9)
                return alone();
        // laterIn holds the arrays the steps write. Only the pointers are stored now; the kernel
        // calls between to fill them before the later pairs read.
        c->setUpHeldPlainPair(laterIn[0], laterIn[1], count, plain);
        later->prepareHeldLinkedOn(laterIn[0], laterIn[1], later->block(), count, r);
    } else {
        const Blocks lb = later->pullParameters(count);
        if (!later->shapingActive(lb) || !later->canRunWithPartner(lb, count))
            return alone();
        const Blocks lpb = lp->pullParameters(count);
        const Blocks cb = c->pullParameters(count);
        const Blocks cpb = c->partner->pullParameters(count);
        for (const Blocks* x : {&cb, &cpb})
            if (!x->attack->isConstant() || !x->release->isConstant())
                return alone();
        if (c->shapingActive(cb) || c->partner->shapingActive(cpb))
            return alone();
        // Every check that does not move from frame to frame passed: while
        // all eight hold their settings, later frames need not repeat them.
        Capacitor* const all[8] = {first, first->partner, s, s->partner, later, lp, c, c->partner};
        bool held = true;
        for (const Capacitor* x : all)
            held = held && x->heldSettings.allHeld(*e);
        // Copied only if all eight hold. Order matters to planHolds: leads at even places, each
        // followed by its partner, first's side before later's.
        if (held)
            std::copy(all, all + 8, steps.planned);
        steps.plan.note(*e, held);
        // None settled: a state away from the steady value is enough.
        for (Capacitor* x : {later, lp, c, c->partner})
            if (std::fabs(x->state - double(x->steadyValue())) <= 1e-9)
                return alone();
        c->setUpPlainPair(laterIn[0], laterIn[1], cb, cpb, plain);
        later->prepareLinkedOn(laterIn[0], laterIn[1], later->block(), lb, lpb, count, r);
    }
    const CapacitorPair linked = kernelPair(r);
    float* const plainOut[2] = {plain.out[0]->data(), plain.out[1]->data()};
    const PlainCapacitorPair fixed{plain.in, plainOut, plain.attack, plain.release, plain.states};
    const CapacitorPieceFill between = pieceFillOf(steps);
    vectorCapacitorTwiceThenWithPlain(firstPair, secondPair, between, linked, fixed, fs, count);
    // The steps finish after the first stage and before the later one, in the order the signal
    // passes through them.
    finishFirst();
    steps.finish();
    later->finishLinked(r, count);
    later->finishFrame(later->block());
    c->finishPlainPair(plain);
    return true;
}

// Runs a plain pair, the steps and a linked pair in one kernel call. False can mean that nothing
// ran or that the first pair did, with or without the steps; what has run is already finished.
bool Capacitor::runPlainThenLinked(Capacitor* first, SeriesSteps& steps, Capacitor* later,
                                   const float* const laterIn[2], int count)
{
    if (first == nullptr || later == nullptr || count <= 0)
        return false;
    PlainPairRun plain;
    if (!first->preparePlainPair(count, plain))
        return false;
    // Fallback for the first pair: its inputs are pulled and its record is filled, so it runs on
    // the ordinary kernel.
    auto runFirst = [&] {
        plainPair(plain.in[0], plain.in[1], plain.out[0]->data(), plain.out[1]->data(), plain.attack[0],
                  plain.release[0], plain.attack[1], plain.release[1], plain.states, count);
        first->finishPlainPair(plain);
    };
    wave::Environment* e = first->env;
    const std::uint32_t now = e->frame();
    Capacitor* const lp = later->partner;
    Capacitor* const fp = first->partner;
    bool fits = lp != nullptr && lp != later && lp->partner == later && later->env == e && lp->env == e &&
                later != first && later != fp && lp != first && lp != fp;
    // A sibling, companion or slew limiter would be taken along by later's own process. This
    // kernel has no room for one, so such a later stage is left to run by itself.
    if (fits)
        for (Capacitor* x : {later, lp})
            fits = fits && x->lastFrame() != now && !x->needsInit && x->sibling == nullptr &&
                   x->companion == nullptr && x->slew == nullptr;
    // Not settled whatever the input brings (see settledOn).
    if (!fits || !(std::fabs(later->state - double(later->steadyValue())) > 1e-9) || !steps.prepare(count)) {
        runFirst();
        return false;
    }
    // What later's process finds: linked with its partner.
    const Blocks lb = later->pullParameters(count);
    // The steps are prepared by now, so they run over the whole block once the first pair has
    // written its output. Only the linked pair is left to the caller.
    if (!later->shapingActive(lb) || !later->canRunWithPartner(lb, count)) {
        runFirst();
        steps.fill(0, count);
        steps.finish();
        return false;
    }
    const Blocks lpb = lp->pullParameters(count);
    LinkedRun r;
    // later and its partner have passed the start check above, so no initialise is needed before
    // their states are copied.
    later->prepareLinkedOn(laterIn[0], laterIn[1], later->block(), lb, lpb, count, r);
    float* const plainOut[2] = {plain.out[0]->data(), plain.out[1]->data()};
    const PlainCapacitorPair fixed{plain.in, plainOut, plain.attack, plain.release, plain.states};
    const CapacitorPieceFill between = pieceFillOf(steps);
    vectorCapacitorPlainThenLinked(fixed, between, kernelPair(r), e->sampleRate(), count);
    first->finishPlainPair(plain);
    steps.finish();
    later->finishLinked(r, count);
    later->finishFrame(later->block());
    return true;
}

// Runs this linked pair and the two slew limiters on arrays that the steps fill during the kernel
// call. On false no smoother or limiter has moved, but the steps may have been prepared and
// settings pulled.
bool Capacitor::runLinkedWithSlewOn(InputSteps& steps, const float* const in[2], const float* const slewIn[2],
                                    int count)
{
    Capacitor* const p = partner;
    const std::uint32_t now = env->frame();
    if (count <= 0 || p == nullptr || p == this || p->partner != this || p->env != env || lastFrame() == now ||
        p->lastFrame() == now || needsInit || p->needsInit || sibling != nullptr || companion != nullptr)
        return false;
    // As in runLinkedWithSlew, and in addition neither limiter may have run this frame. It is
    // checked here so that a refusal comes before any pull.
    LinearCapacitor* const s0 = slew;
    LinearCapacitor* const s1 = p->slew;
    if (s0 == nullptr || s1 == nullptr || s0 == s1 || s0->partner != s1 || s1->partner != s0 ||
        s0->environment() != env || s1->environment() != env || s0->lastFrame() == now || s1->lastFrame() == now)
        return false;
    // Not settled whatever the input brings (see settledOn).
    if (!(std::fabs(state - double(steadyValue())) > 1e-9))
        return false;

    // What process finds, in its order, the input aside: linked, with no
    // sibling or companion to take along, then runLinkedWithSlew's checks.
    if (!steps.prepare(count))
        return false;
    // The lead's settings are pulled before the partner's and the limiters' last, the order in
    // which process would reach them.
    const Blocks b = pullParameters(count);
    if (!shapingActive(b) || !canRunWithPartner(b, count))
        return false;
    const Blocks pb = p->pullParameters(count);
    SlewLimiterPair sp{};
    float* slewOut[2];
    // The limiters' times alone are pulled. Their input is slewIn, so asking upstream for it would
    // run producers whose work the steps do.
    if (!s0->prepareFixedTimes(count, slewOut[0], sp.rise[0], sp.fall[0]) ||
        !s1->prepareFixedTimes(count, slewOut[1], sp.rise[1], sp.fall[1]))
        return false;
    LinkedRun r;
    prepareLinkedOn(in[0], in[1], block(), b, pb, count, r);
    sp.in = slewIn;
    sp.out = slewOut;
    sp.state[0] = s0->state;
    sp.state[1] = s1->state;
    const CapacitorPartsFill ahead = partsFillOf(steps);
    vectorCapacitorVariableLinkedWithSlewFilled(kernelPair(r), sp, ahead, env->sampleRate(), count);
    // Finishing starts after the kernel returns, when the states in sp and r are final.
    // finishLinked does the partner, so the lead's finishFrame closes the frame.
    steps.finish();
    s0->finishFixedRun(sp.state[0]);
    s1->finishFixedRun(sp.state[1]);
    finishLinked(r, count);
    finishFrame(block());
    return true;
}

// runLinkedWithSlewOn for a pair without limiters. A limiter on either side is refused here,
// because runLinked would have taken it along.
bool Capacitor::runLinkedOn(InputSteps& steps, const float* const in[2], int count)
{
    Capacitor* const p = partner;
    const std::uint32_t now = env->frame();
    if (count <= 0 || p == nullptr || p == this || p->partner != this || p->env != env || lastFrame() == now ||
        p->lastFrame() == now || needsInit || p->needsInit || sibling != nullptr || companion != nullptr ||
        slew != nullptr || p->slew != nullptr)
        return false;
    // Not settled whatever the input brings (see settledOn).
    if (!(std::fabs(state - double(steadyValue())) > 1e-9))
        return false;
    if (!steps.prepare(count))
        return false;
    LinkedRun r;
    // With both sides holding, the questions asked by shapingActive and canRunWithPartner are
    // answered from stored values and no parameter block is read.
    if (heldSettings.allHeld(*env) && p->heldSettings.allHeld(*env)) {
        // The pulls and checks below, in their order, from the held values.
        const std::uint64_t readEnd = env->samplePosition() + std::uint64_t(count);
        parameterReadEnd = readEnd;
        if (!heldShaping() || autoRelease.get() || p->autoRelease.get() ||
            releaseBehavior.get() == releaseToSteadyState || p->releaseBehavior.get() == releaseToSteadyState)
            return false;
        p->parameterReadEnd = readEnd;
        // An exact match is needed, as in canRunWithPartner: the kernel has one attack amount and
        // one release amount for both sides.
        if (p->heldSettings.value(1) != heldSettings.value(1) || p->heldSettings.value(4) != heldSettings.value(4))
            return false;
        prepareHeldLinkedOn(in[0], in[1], block(), count, r);
    } else {
        const Blocks b = pullParameters(count);
        if (!shapingActive(b) || !canRunWithPartner(b, count))
            return false;
        const Blocks pb = p->pullParameters(count);
        prepareLinkedOn(in[0], in[1], block(), b, pb, count, r);
    }
    const CapacitorPartsFill ahead = partsFillOf(steps);
    vectorCapacitorVariableLinkedFilled(kernelPair(r), ahead, env->sampleRate(), count);
    steps.finish();
    finishLinked(r, count);
    finishFrame(block());
    return true;
}

// ---------------------------------------------------------------------------

LinearCapacitor::LinearCapacitor(wave::Environment* environment)
    : wave::Filter(environment)
    , attackTime(environment, 0.0005f)
    , releaseTime(environment, 0.1f)
{
    // Times reach 0, and slewLimit keeps its divisor above zero for that case.
    attackTime.setSmoothedValueRange(0.0f, 2.5f);
    releaseTime.setSmoothedValueRange(0.0f, 10.0f);
    registerForReset();
}

namespace {

// The largest move per sample for a time in seconds.
inline float slewLimit(float fs, float unit, float time)
{
    // At 48000 Hz with unit 24, a time of 0.1 s is 4800 samples, so the move is at most 0.005 per
    // sample. Below a tenth of a sample the divisor stays at 0.1, which at time 0 allows 240 per
    // sample. A NaN time takes the floor as well.
    const float samples = fs * time;
    return unit / (samples > 0.1f ? samples : 0.1f);
}

} // namespace

// Gathers one limiter's arrays and limits for a joint kernel, pulling its input before its times.
// On false the state is unchanged and the limiter has yet to run.
bool LinearCapacitor::prepareFixedRun(int count, const float*& in, float*& out, float& rise, float& fall)
{
    if (count <= 0 || lastFrame() == env->frame())
        return false;
    wave::Block* input = pullInput(count);
    // A constant input is refused because the kernel reads every sample, and only sample 0 of such
    // a block is promised.
    if (!prepareFixedTimes(count, out, rise, fall) || input->isConstant())
        return false;
    in = input->data();
    return true;
}

// The part of prepareFixedRun that does not touch the input. out is the limiter's own block, which
// finishFixedRun later hands on.
bool LinearCapacitor::prepareFixedTimes(int count, float*& out, float& rise, float& fall)
{
    if (count <= 0 || lastFrame() == env->frame())
        return false;
    wave::Block* a = attackTime.pull(count);
    wave::Block* r = releaseTime.pull(count);
    // One rise and one fall must do for the whole block; times that vary are left to process.
    if (!a->isConstant() || !r->isConstant())
        return false;
    const float fs = env->sampleRate();
    // The distance covered in one attack or release time: 24 in the decibel domain, 1 otherwise.
    const float unit = domain.get() == GainChangeDomain::decibels ? 24.0f : 1.0f;
    rise = slewLimit(fs, unit, a->data()[0]);
    fall = slewLimit(fs, unit, r->data()[0]);
    out = block()->data();
    return true;
}

// Commits a run made by a joint kernel. The stamp keeps process from limiting the same frame
// again.
void LinearCapacitor::finishFixedRun(float endState)
{
    state = endState;
    wave::Block* output = block();
    output->setConstant(false);
    setOutput(output);
    stamp();
}

// Follows the input with a bounded move per sample, in contrast to the exponential approach of the
// smoother above. The state carries the last output over to the next block.
void LinearCapacitor::process(wave::Block* input, wave::Block* output, int count, int)
{
    wave::Block* a = attackTime.pull(count);
    wave::Block* r = releaseTime.pull(count);
    const float fs = env->sampleRate();
    const float unit = domain.get() == GainChangeDomain::decibels ? 24.0f : 1.0f;
    auto limit = [&](float time) { return slewLimit(fs, unit, time); };
    // Moves s towards x by at most rise / fall; NaN input holds.
    auto step = [](float s, float x, float rise, float fall) {
        // With s = 0, x = 1 and rise = 0.25 the output goes 0.25, 0.5, 0.75, 1 and then rests,
        // since a distance within the limits returns x itself. A NaN fails both comparisons and
        // leaves s as it was.
        const float d = x - s;
        if (d > rise)
            return s + rise;
        if (d < -fall)
            return s - fall;
        return d == d ? x : s;
    };

    const float* x = input->data();
    float* out = output->data();
    // A stride of 0 reads sample 0 again and again, so a constant input needs no separate loop.
    const int stride = input->isConstant() ? 0 : 1;
    float s = state;
    if (a->isConstant() && r->isConstant()) {
        // Constant times need their divisions once per block instead of once per sample.
        const float rise = limit(a->data()[0]);
        const float fall = limit(r->data()[0]);
        int i = 0;
        // Four steps per round, each starting from the result before it, so the order cannot
        // change. The loop after it takes what is left: a count of 10 gives two rounds and two
        // single steps.
        for (; i + 4 <= count; i += 4) {
            s = step(s, x[i * stride], rise, fall);
            out[i] = s;
            s = step(s, x[(i + 1) * stride], rise, fall);
            out[i + 1] = s;
            s = step(s, x[(i + 2) * stride], rise, fall);
            out[i + 2] = s;
            s = step(s, x[(i + 3) * stride], rise, fall);
            out[i + 3] = s;
        }
        for (; i < count; ++i) {
            s = step(s, x[i * stride], rise, fall);
            out[i] = s;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            // Either time may still be constant here; sampleAt then reads its first sample for
            // each i.
            s = step(s, x[i * stride], limit(sampleAt(a, i)), limit(sampleAt(r, i)));
            out[i] = s;
        }
    }
    // Written back once at the end. With a count of 0 both loops are skipped and the state stays
    // as it was.
    state = s;
    output->setConstant(false);
}
