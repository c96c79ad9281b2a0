#pragma once
// Attack/release smoothers of gain changes.
#include "core/events/property.h"
#include "dsp/graph/float_parameter.h"
#include "dsp/kernels/function_table.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/graph/wave.h"
#include "engine/blocks/block_samples.h"
#include "engine/blocks/gain_change.h"

#include <cmath>
#include <cstdint>

class LinearCapacitor;
class Mixer;

// One-pole attack/release smoother. A time t covers 90 % of a step in t
// seconds; 0 follows at once. Optional shaping: times proportional to the
// step (level amounts), extra time for small steps (curves), a release time
// that depends on the state (auto release) and a release towards the steady
// state of a source that never falls below the input. Two capacitors of a
// stereo pair that point at each other through `partner` are computed in one
// pass when their shaping allows it; both must live in one environment.
class Capacitor : public wave::Filter
{
public:
    enum ReleaseBehavior : std::int32_t
    {
        releaseToInput = 0,
        releaseToSteadyState = 1, // towards the steady value, never below the input
    };

    // expTable: exp(x) over -25 .. 0 (sharedExpTable ()).
    Capacitor(wave::Environment* environment, const FunctionTable* expTable);

    bool isIdle() const override;
    void reset() override { needsInit = true; }
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;
    // With both times at (nearly) nothing and no shaping, a run copies its
    // input. When this frame's settings make it such a copy, leaves the state
    // as the run over input would and returns true, so an owner may hand the
    // input on in its place; otherwise changes nothing and returns false.
    bool followInputIfCopy(wave::Block* input, int count);
    // What a run that copies its input leaves in the state, the settings
    // unread: for an owner that knows they still make the run a copy.
    void followCopiedInput(const wave::Block* input, int count)
    {
        if (settledOn(input, count))
            return;
        if (needsInit)
            initialise();
        if (count > 0)
            state = double(input->data()[input->isConstant() ? 0 : count - 1]);
        if (!std::isfinite(state))
            needsInit = true;
    }
    // Whether every setting but the release time held at copy values at
    // this settings version (followInputIfCopy then reads the release alone).
    bool copyHoldsAt(std::uint64_t version) const
    {
        return copyVersion == version && !autoRelease.get() && releaseBehavior.get() != releaseToSteadyState;
    }
    // An owner that skipped this one's copy runs names where their setting
    // reads would have got to (see FloatParameterBus::holdsAfter).
    void setParametersReadTo(std::uint64_t end) { parameterReadEnd = end; }
    // Runs this capacitor and its partner for this frame in one pass when
    // both would take the plain run with fixed times (no start, no settled
    // shortcut); each output is bit for bit its own run's. For owners that
    // pull both in every frame. Returns false, and runs nothing, otherwise.
    bool runPlainWithPartner(int count);
    // runPlainWithPartner for several leads at once: the pairs that can run
    // share one pass, where their short recursions overlap. For owners that
    // pull every lead and partner in every frame, none of them upstream of
    // another lead's input. Returns how many pairs ran.
    static int runPlainWithPartners(Capacitor* const* leads, int n, int count);
    // Runs n (2 or 3) stereo pairs in series in one pass, where their
    // recursions overlap: leads[k] and its partner are stage k; stage k > 0
    // reads mixers[2k] (lead side) and mixers[2k + 1] (partner side), each
    // the maximum of |its input 0| and |stage k - 1| at unity gains, or,
    // where those are null, stage k - 1 directly. Only when every pair would
    // run plain with fixed times or linked on its own, none of them settled,
    // starting or run this frame; each output and state is then bit for bit
    // its own run's and every capacitor is current, as its process leaves it
    // (the mixers are not run; their blocks hold what they would give).
    // Returns false otherwise, having run no capacitor (its inputs may be
    // pulled already, as their own runs would pull them). With after (n 2
    // only), the last stage's outputs go to after->fill piece by piece
    // inside the pass (see vectorCapacitorChainThen), only when it runs.
    static bool runChain(Capacitor* const* leads, Mixer* const* mixers, int n, int count,
                         const CapacitorPieceFill* after = nullptr);
    // What runPlainChain found: the four capacitors of a chain of two plain
    // pairs, every setting held and neither stage shaped, at the wiring and
    // settings versions noted.
    struct PlainChainPlan
    {
        Capacitor* planned[4] = {};
        wave::WiringCheck plan;
    };
    // runChain (leads, no mixers, 2, count), with the same pulls and results:
    // while the plan holds, only what moves from frame to frame (frames,
    // starts, settled states, pairings, shaping switches) is looked at again
    // and the stages are set up from the held values.
    static bool runPlainChain(Capacitor* const* leads, PlainChainPlan& plan, int count);
    // The steps between the stages of runLinkedTwiceThenCompanion.
    class SeriesSteps
    {
    public:
        // Called after the first stage's pulls, before the later stage's:
        // pulls what the steps read, as their own runs would; false when
        // they would not run as fill makes them (nothing then runs jointly).
        virtual bool prepare(int count) = 0;
        // The later stage's inputs over samples [begin, end) from the first
        // stage's outputs there, as the steps' own runs give them.
        virtual void fill(int begin, int end) = 0;
        // After the joint run: the steps' blocks are handed on.
        virtual void finish() = 0;
        // After prepare: when every part is a fixed-settings knee detector
        // the kernel may run itself, those parts; else null.
        virtual const CapacitorKneeParts* kneeParts() const { return nullptr; }
        // After prepare: when fill makes exactly such parts, which the
        // kernel may make itself, those parts; else null.
        virtual const CapacitorCurveParts* curveParts() const { return nullptr; }

    protected:
        ~SeriesSteps() = default;

    private:
        friend class Capacitor;
        // The eight capacitors of the last joint run that found every
        // setting held and the run's fixed conditions met: while the wiring
        // and settings versions stand, a run with the same ones checks only
        // what moves from frame to frame.
        Capacitor* planned[8] = {};
        wave::WiringCheck plan;
    };
    // first's pair and its sibling's pair, run linked in one pass as
    // first's process would run them, and in the same loop, a piece behind,
    // later's pair linked with its companion's pair plain, on the inputs
    // laterIn (later's side, then its partner's) that steps fills. Only when
    // every capacitor would take that run, none of them current, starting
    // or settled; each output and state is then bit for bit its own run's
    // and every capacitor is current. Otherwise runs the first stage as its
    // own process would (when it would take the joint pass) or nothing, and
    // returns false.
    static bool runLinkedTwiceThenCompanion(Capacitor* first, SeriesSteps& steps, Capacitor* later,
                                            const float* const laterIn[2], int count);
    // first's pair plain with fixed times, as runPlainWithPartner runs it,
    // and in the same loop, a piece behind, later's pair linked on its own
    // (no sibling, companion or slew limiters) on the inputs laterIn (later's
    // side, then its partner's) and the settings that steps fills from the
    // first pair's outputs. steps.prepare hands on the blocks that later's
    // settings read, before later pulls them; once it succeeds they are
    // filled whatever runs. Only when later would take that linked run, none
    // of the four current, starting or (for later) settled; each output and
    // state is then bit for bit its own run's and all four are current.
    // Otherwise runs the first pair as runPlainWithPartner would (when it
    // would) and returns false.
    static bool runPlainThenLinked(Capacitor* first, SeriesSteps& steps, Capacitor* later,
                                   const float* const laterIn[2], int count);
    // The steps that make a pair's and its slew limiters' inputs for
    // runLinkedWithSlewOn and runLinkedOn, each part over the whole run
    // before the recursion starts.
    class InputSteps
    {
    public:
        // Pulls what the steps read, as their own runs would; false when
        // they would not run as fill makes them (nothing then runs jointly).
        virtual bool prepare(int count) = 0;
        // Independent parts of the inputs (one step's block, say).
        virtual int parts() const = 0;
        // Part `part` of the inputs over samples [begin, end), as the steps'
        // own runs give them.
        virtual void fill(int part, int begin, int end) = 0;
        // After the joint run: the steps' blocks are handed on.
        virtual void finish() = 0;
        // After prepare: when every part is a fixed-settings knee detector
        // the kernel may run itself, those parts; else null.
        virtual const CapacitorKneeParts* kneeParts() const { return nullptr; }

    protected:
        ~InputSteps() = default;
    };
    // This pair and both slew limiters in one pass, as this one's process
    // would run them (linked, with its slew limiters) on inputs that steps
    // fills, part by part, just before that pass: in (this side, then the
    // partner's) for the pair, slewIn for the slew limiters. Only when that
    // is the run process would take and this one cannot be settled (its
    // state away from the steady value), none of the four current or
    // starting; each output and state is then bit for bit its own run's,
    // the four are current and true is returned. Otherwise runs nothing and
    // returns false (steps may have pulled what they read).
    bool runLinkedWithSlewOn(InputSteps& steps, const float* const in[2], const float* const slewIn[2], int count);

    // The inputs, blocks, coefficients and states of a plain pair run (this and partner).
    struct PlainPairRun
    {
        const float* in[2];
        wave::Block* out[2];
        double attack[2];
        double release[2];
        double states[2];
    };
    // For an owner that makes this pair's inputs itself, beside the run:
    // true when this one and its partner take the plain run with fixed
    // times whatever their inputs bring (neither current, starting or at
    // its steady value, so not settled); r then holds their coefficients,
    // states and output blocks (in null) from the settings pulled as their
    // runs pull them. The owner runs the pair on its inputs into r.out,
    // updating r.states, and hands r to finishPlainPair. Pulls no input.
    bool preparePlainPairOn(int count, PlainPairRun& r);
    // The pair's states and outputs as its own runs leave them.
    void finishPlainPair(const PlainPairRun& r);

    // This pair alone (no slew limiters, sibling or companion), as this
    // one's process would run it linked, on inputs `in` (this side, then the
    // partner's) that steps fills, part by part, just before that pass; the same
    // conditions and results as runLinkedWithSlewOn.
    bool runLinkedOn(InputSteps& steps, const float* const in[2], int count);

    // The state and links every block reads come before the settings, so
    // that they share the object's first lines.
    double attackCoefficient = 0.0;
    float attackKey = -1.0f; // time in samples the coefficient belongs to
    double state = 0.0;
    Capacitor* partner = nullptr;
    // Another capacitor on the same input whose partner shares our partner's
    // input: when both pairs run linked in a frame, they run in one pass.
    Capacitor* sibling = nullptr;
    // Another capacitor on the same input whose partner shares our partner's
    // input, set both ways: when one pair would run linked (with no sibling
    // run) and the other plain with fixed times in a frame, the four run in
    // one pass, each output bit for bit its own run's. For owners that pull
    // all four in every frame, none of them upstream of another.
    Capacitor* companion = nullptr;
    bool releasing = false;
    // Set on both of a pair: when runPlainWithPartners finds the two would
    // make the same samples (same input samples, state and coefficients),
    // one lane runs and the partner hands on the lead's block. The partner's
    // own block() then lags, so not for capacitors whose block() siblings,
    // companions or chains read.
    bool sharesEqualRuns = false;
    double releaseCoefficient = 0.0;
    float releaseKey = -1.0f;
    float curveKey = 0.0f;
    float curveValue = 1.0f;
    float initialState = 0.0f;
    // How near initialState the state counts as idle: resting the graph then
    // moves what follows by at most this much (1e-8 dB of gain by default;
    // smoothers of linear or squared levels want less).
    float idleTolerance = 1e-8f;
    bool needsInit = true;
    SteadyStateSource* steadyStateSource = nullptr;
    const FunctionTable* expTable;
    // A slew limiter of this channel whose partner is the partner's `slew`,
    // both pulled in every frame with this pair and none of the four upstream
    // of another: when this pair runs linked on its own, the two slew limiters
    // run in its pass (their short recursions in the shadow of its long one),
    // each output bit for bit its own run's.
    LinearCapacitor* slew = nullptr;

private:
    // The settings in the order of Blocks, unread while they hold.
    // parameterReadEnd is where the reads got to, named to the held parameters.
    HeldSettings<6> heldSettings;
    std::uint64_t parameterReadEnd = 0;
    // Settings version at which every setting but the release time held at
    // values that make a run a copy (no shaping, attack of nothing): till it
    // moves, followInputIfCopy reads the release time alone.
    std::uint64_t copyVersion = 0;
    int curveAge = 0; // samples since the release-curve value was read
    bool pullingCompanion = false; // inside this one's process, pulling the companion

public:
    FloatParameterBus attackTime;        // s
    FloatParameterBus attackLevelAmount; // 1: fixed time; towards 0 the time grows with the step
    FloatParameterBus attackCurve;       // extra attack time for small steps
    Property<bool> autoRelease{nullptr, false};
    Property<float> autoReleaseTime{nullptr, 1.0f}; // s, release time at state 0 with auto release
    FloatParameterBus releaseTime;                  // s
    Property<ReleaseBehavior> releaseBehavior{nullptr, releaseToInput};
    FloatParameterBus releaseLevelAmount;
    FloatParameterBus releaseCurve;

private:
    struct Blocks
    {
        wave::Block* attack;
        wave::Block* attackAmount;
        wave::Block* attackShape;
        wave::Block* release;
        wave::Block* releaseAmount;
        wave::Block* releaseShape;
    };

    float steadyValue() const;
    // Pulls the six settings; those that hold (see
    // FloatParameterBus::holdsAfter) stand at the blocks of the last pull,
    // unread, until the settings version moves on.
    Blocks pullParameters(int count);
    // pullParameters with its blocks unwanted: while every setting holds,
    // all such a pull leaves behind is where the reads got to.
    void pullUnwanted(int count)
    {
        if (heldSettings.allHeld(*env))
            parameterReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
        else
            pullParameters(count);
    }
    bool shapingActive(const Blocks& b) const;
    // shapingActive while every setting holds: from the held values alone.
    __attribute__((always_inline)) bool heldShaping() const
    {
        auto away = [](float v, float neutral) { return std::fabs(v - neutral) > wave::floatTolerance; };
        return away(heldSettings.value(1), 1.0f) || away(heldSettings.value(4), 1.0f) ||
               away(heldSettings.value(2), 0.0f) || away(heldSettings.value(5), 0.0f) || autoRelease.get() ||
               releaseBehavior.get() == releaseToSteadyState;
    }
    bool canRunWithPartner(const Blocks& b, int count);
    void initialise();
    void initialiseSelf();
    void runPlain(const float* in, float* out, const Blocks& b, int count);
    void runShaped(const float* in, float* out, const Blocks& b, int count);
    void runLinked(wave::Block* input, wave::Block* output, const Blocks& b, int count);
    // runLinked's kernel with the slew limiters in its pass, when they would
    // take their fixed-time loop; false, having run nothing, otherwise.
    bool runLinkedWithSlew(const CapacitorPair& linked, int count);
    // The arrays and states of one linked run, gathered before and handed back after the kernel.
    struct LinkedRun
    {
        const float* in[2];
        const float* attack[2];
        const float* release[2];
        const float* extraAttack[2];
        const float* extraRelease[2];
        float* out[2];
        double states[2];
        float attackAmount; // this one's level amounts (the pair's, as they agree)
        float releaseAmount;
        bool curves;
        bool fixedTimes; // the times and extras hold over the block (both sides)
        wave::Block* partnerOutput;
    };
    void prepareLinked(wave::Block* input, wave::Block* output, const Blocks& b, int count, LinkedRun& r);
    // prepareLinked with the inputs and the partner's settings at hand.
    void prepareLinkedOn(const float* in0, const float* in1, wave::Block* output, const Blocks& b, const Blocks& pb,
                         int count, LinkedRun& r);
    // prepareLinked and prepareLinkedOn for a run whose own settings this
    // frame already pulled (pullUnwanted): while both sides' settings hold,
    // their values spread with no block read; else as those, pulled again.
    void prepareHeldLinked(wave::Block* input, wave::Block* output, int count, LinkedRun& r);
    void prepareHeldLinkedOn(const float* in0, const float* in1, wave::Block* output, int count, LinkedRun& r);
    void spreadHeld(wave::Block* output, int count, LinkedRun& r);
    void finishLinked(const LinkedRun& r, int count);
    // The kernel's view of a linked run with its amounts.
    static CapacitorPair kernelPair(LinkedRun& r);
    // Hands on a block this one's run filled outside its own process: as its process leaves it.
    void finishFrame(wave::Block* output);
    bool settledOn(const wave::Block* input, int count) const;
    // The sibling, when it would now run linked itself (its own checks, in its order).
    Capacitor* siblingForLinkedRun(int count, Blocks& siblingBlocks, wave::Block*& siblingInput);
    // What runPlainWithPartner checks, in its order; on success fills r.
    bool preparePlainPair(int count, PlainPairRun& r);
    // Fills r for this and the partner from their inputs and fixed times.
    void setUpPlainPair(const float* in0, const float* in1, const Blocks& b, const Blocks& pb, PlainPairRun& r);
    // setUpPlainPair from the held values while both sides' settings hold,
    // else from the blocks pulled again.
    void setUpHeldPlainPair(const float* in0, const float* in1, int count, PlainPairRun& r);
    // runPlainWithPartners' runs where some pairs (equal[j]) would make the
    // same samples on both sides: those run their leads alone and leave
    // the leads' blocks and states to their partners in runs.
    static void runPlainPairsSharing(PlainPairRun* runs, const bool* equal, int kept, int count);
    bool runLinkedWithCompanion(wave::Block* input, wave::Block* output, const Blocks& b, int count);
    // Whether the conditions of runLinkedTwiceThenCompanion that stand from
    // frame to frame (pairings, wiring, held settings, no auto release or
    // steady-state release) still hold for the eight that steps planned for.
    static bool planHolds(const SeriesSteps& steps, const Capacitor* first, const Capacitor* later);
    // runChain from its unity-gain checks on, the inputs pulled (first) and
    // the detectors read.
    static bool runPulledChain(Capacitor* const (*c)[2], Mixer* const* mixers, int n, int count,
                               const CapacitorPieceFill* after, wave::Block* const* first,
                               const float* const (*detector)[2]);
    // runPulledChain for two plain stages without mixers, out of line.
    static bool runPulledChainOutlined(Capacitor* const (*c)[2], int count, wave::Block* const* first);
    // runPlainChain's run through runChain, noting the plan when it holds.
    static bool runPlainChainUnplanned(Capacitor* const* leads, PlainChainPlan& plan, int count);
    float coefficient(float samples, float& key, double& cached);

    SampleSpreader spreadAttack;
    SampleSpreader spreadRelease;
    SampleSpreader spreadAttackCurve;
    SampleSpreader spreadReleaseCurve;
    SampleSpreader spreadInput;
};

// Slew-rate limiter: the output moves towards the input by at most
// u / (time * sample rate) per sample, u being 24 dB or 1.
class LinearCapacitor : public wave::Filter
{
public:
    explicit LinearCapacitor(wave::Environment* environment);

    void reset() override { state = 0.0f; }
    void process(wave::Block* input, wave::Block* output, int count, int mode) override;

    FloatParameterBus attackTime;  // s
    FloatParameterBus releaseTime; // s
    Property<GainChangeDomain> domain{nullptr, GainChangeDomain::linear};
    float state = 0.0f;
    // The other channel's (set both ways), for Capacitor::slew.
    LinearCapacitor* partner = nullptr;

private:
    friend class Capacitor;
    // Pulls what its process would, in its order; when that process would
    // take the fixed-time loop over a moving input, gives its input, output
    // and limits and returns true (nothing runs).
    bool prepareFixedRun(int count, const float*& in, float*& out, float& rise, float& fall);
    // prepareFixedRun's pulls and checks but for the input's, which the
    // caller makes moving (not constant).
    bool prepareFixedTimes(int count, float*& out, float& rise, float& fall);
    // Hands on the block filled outside process with the state it ends in.
    void finishFixedRun(float endState);
};
