#pragma once
// The cascade of second-order sections on which every recursive filter of the
// system is built. Subclasses design coefficients (computeCoefficients) and
// push them as runs: a coefficient set may change many times inside a block at
// the cost of one more run, equal consecutive sets merge. The filter owns what
// all of them share: a smooth enable ramp, a per-run wet amount, a crossfade
// for redesigns that cannot be smoothed, lossless switching between direct
// form and state-variable sections, and the pairing of two channels (shared
// coefficients, or both channels in one pass).
//
// A subclass's computeCoefficients (count, state) must call
// state.setActiveSections (n) and then push runs whose lengths add up to count:
//     state.setActiveSections(2);
//     state.pushRun(count, coefficients, 1.0f);
#include "core/events/property.h"
#include "dsp/filters/biquad_coefficients.h"
#include "dsp/graph/wave.h"

#include <algorithm>
#include <cstdint>
#include <vector>

class BiquadFilter;

// Copies an entry of n values. Entries are short (a wet amount, up to four
// sections of five coefficients): the usual widths copy inline, where a
// library call would cost more than the copy.
template <typename T>
inline void copyBiquadEntry(const T* from, int n, T* to)
{
    if (n == 1)
    {
        to[0] = from[0];
        return;
    }
    if constexpr (sizeof(T) == sizeof(double))
        switch (n)
        {
        case 5: __builtin_memcpy(to, from, 5 * sizeof(T)); return;
        case 10: __builtin_memcpy(to, from, 10 * sizeof(T)); return;
        case 15: __builtin_memcpy(to, from, 15 * sizeof(T)); return;
        case 20: __builtin_memcpy(to, from, 20 * sizeof(T)); return;
        default: break;
        }
    std::copy(from, from + n, to);
}

// Run-length list of value sets: run r covers lengths ()[r] samples with the
// set at values () + r * width (). Sized once; an overfull list keeps growing
// its last run with the newest values.
template <typename T>
class BiquadRunQueue
{
public:
    void allocate(int capacityRuns, int maximumWidth);

    int width() const { return entryWidth; }
    void setWidth(int width) { entryWidth = width; }
    int capacity() const { return runCapacity; }
    int runCount() const { return runs; }
    int totalLength() const;
    const std::int32_t* lengths() const { return runLengths.data(); }
    const T* values() const { return store.data(); }
    const T* entry(int index) const { return store.data() + index * entryWidth; }

    // The first run of a block is the common case: inline.
    void push(int count, const T* values)
    {
        if (runs == 0 && count > 0)
        {
            copyBiquadEntry(values, entryWidth, store.data());
            runLengths[0] = count;
            runs = 1;
            return;
        }
        pushMore(count, values);
    }
    // Makes the runs add up to exactly count (the last run grows or shrinks;
    // an empty list gets one run of fallback).
    void fitTo(int count, const T* fallback);
    // Copies the last entry to the front and empties the list.
    void finishBlock()
    {
        if (runs > 1)
            std::copy(store.data() + (runs - 1) * entryWidth, store.data() + runs * entryWidth, store.data());
        runs = 0;
    }

private:
    void pushMore(int count, const T* values);

    std::vector<std::int32_t> runLengths;
    std::vector<T> store;
    int runCapacity = 0;
    int runs = 0;
    int entryWidth = 0;
};

// Per-channel working block of one BiquadFilter.
class BiquadState
{
public:
    BiquadState(wave::Environment* environment, int maximumSections, int granularity, bool crossfade,
                BiquadState* shareRunsWith);
    ~BiquadState();

    BiquadState(const BiquadState&) = delete;
    BiquadState& operator=(const BiquadState&) = delete;

    // --- for computeCoefficients ---------------------------------------------

    // Active section count (at most the maximum); the coefficient entries
    // become 5 x sections doubles wide.
    void setActiveSections(int sections);
    int activeSections() const { return active; }
    int maximumSections() const { return maxSections; }
    BiquadStructure structure() const { return currentStructure; }
    wave::Environment* environment() const { return env; }
    const float* input() const { return inPtr; }
    int blockCount() const { return count; }

    // Appends count samples of this coefficient set (5 x active sections
    // doubles in the current structure) and wet amount.
    void pushRun(int count, const double* coefficients, float wet);

    // A redesign that cannot be smoothed: a crossfade when the filter has
    // crossfade support, else a restart (primed with the first input sample
    // when prime is set, for designs that pass DC).
    void requestRedesign(bool prime);
    // Restarts the cascade from zero state at the next render and cancels a
    // crossfade. Inline: an inactive filter asks for it every block.
    void restartWithoutPriming()
    {
        if (pendingRestart == 0)
        {
            pendingRestart = 1;
            primeOnRestart = false;
        }
        xfadePosition = -1;
        xfadeRequest = hasCrossfade() ? 0 : 2;
    }
    // Full reset: zero state, no crossfade, the enable ramp at its target.
    void requestReset();

    // --- enable ramp, mixing -------------------------------------------------

    void setEnabled(bool enabled);
    // Not fully off: the ramp value is not 0 or a ramp runs.
    bool isActive() const { return rampValue != 0.0f || rampRemaining > 0; }
    // Fully on: value exactly 1 and no ramp running.
    bool isFullyOn() const { return rampValue == 1.0f && rampRemaining == 0; }
    float enableValue() const { return rampValue; }
    int enableRampRemaining() const { return rampRemaining; }
    // The dry signal becomes input x multiplier (none by default).
    void setDryMultiplier(const wave::Block* multiplier) { dryMultiplier = multiplier; }

    // --- observation -----------------------------------------------------------

    bool hasCrossfade() const { return crossfadeOutput != nullptr; }
    int crossfadePosition() const { return xfadePosition; }
    int crossfadeRequest() const { return xfadeRequest; }
    int restartPending() const { return pendingRestart; }
    int linkMode() const { return link; }
    BiquadState* partner() const { return partnerState; }
    const double* sectionState(int section) const { return stateBlock.data() + 4 * section; }
    double* sectionState(int section) { return stateBlock.data() + 4 * section; }
    // The coefficient set in use at the end of the last block, and its size.
    const double* savedCoefficients() const { return saved.data(); }
    int savedSectionCount() const { return savedSections; }
    const BiquadRunQueue<double>& coefficientRuns() const { return *coefficients; }
    const BiquadRunQueue<float>& factorRuns() const { return *factors; }

    // --- mirrors ---------------------------------------------------------------

    // A state that runs the same cascade as this one, typically on the same
    // signal (set both ways; null dissolves). When the one rendered second in
    // a frame finds the first ran this block's four-lane pass from its own
    // starting state, on equal input and coefficients, it takes the first
    // one's output and end state instead of running: the same bits.
    void setMirror(BiquadState* other);
    BiquadState* mirror() const { return mirrorState; }
    // Frames in which this state took its block from its mirror.
    std::uint32_t mirroredBlockCount() const { return mirroredBlocks; }

private:
    friend class BiquadFilter;

    struct Channel;

    void beginBlock(const float* input, float* output, int count);
    // Renders count samples at the run offset (both channels when linked).
    // Returns true when the output is the input unchanged and nothing was
    // written, so that the caller can hand the input block on.
    bool render(int count);
    // The common block after computeCoefficients: one coefficient set and wet
    // amount 1 over the whole block, fully on, no restart, crossfade or ramp
    // pending, no dry multiplier (the full path takes those blocks),
    // 1 to 4 direct-form sections. Then the block needs none of the run
    // bookkeeping of fitRuns and render.
    bool isSteady(int count) const;
    // Renders a steady block (this state alone, or with its joint partner)
    // exactly as fitRuns and render would.
    void renderSteady(int count);
    // A shared-coefficient pair's block after fitRuns whose render runs both
    // cascades over one set with nothing to do before them: fully on, no
    // restart (either state), crossfade, ramp or dry multiplier, 1 to 4
    // direct-form sections in both states.
    bool isSteadyShared(int count) const;
    // Renders a steady shared pair's block without a twin (both cascades on
    // this state's one set) exactly as render would.
    void renderSteadyShared(int count);
    // Whether this shared pair's last block was steady and the next one,
    // repeating its run (repeatSteadyRun), is steady shared too.
    bool repeatsSharedRun() const
    {
        const BiquadState* p = partnerState;
        return link == 1 && p != nullptr && repeatsSteadyRun() && active >= 1 && active <= 4 &&
               p->pendingRestart == 0 && p->currentStructure == BiquadStructure::DirectForm &&
               p->maxSections >= active;
    }
    // Runs the cascades of this steady shared pair and other's four lanes
    // wide when all four would take the pair kernel (no held input), each
    // output and state bit for bit render's; the next render of either pair
    // skips its cascades. Returns false, having run nothing, otherwise.
    bool runCascadesSharedWith(BiquadState& other, int count);
    // Renders this steady joint pair and other's in one pass, four lanes
    // wide, when the four cascades have one section count and would all take
    // the pair kernel (no held input); each output and state bit for bit
    // renderSteady's. Where the four states' mirrors ran this frame on
    // bit-equal input, coefficients and state, their outputs and end states
    // are copied in place of the pass. Returns false, having run nothing,
    // otherwise.
    bool renderSteadyWith(BiquadState& other, int count);
    // renderSteady's bookkeeping after the cascade (this state and its joint partner).
    void finishSteady(int count);
    void finishSteadyState(int count);
    // A non-finite value stays in the recursion for good: the cascade starts
    // again from silence at the next call; a non-finite fading cascade is cleared.
    void restartIfNotFinite();
    // Whether the last block was steady and nothing since has touched what
    // made it so: pushing that block's coefficient set again over the next
    // block (repeatSteadyRun) makes a steady block.
    bool repeatsSteadyRun() const
    {
        return steadyLast && ownsRuns && rampValue == 1.0f && rampRemaining == 0 && pendingRestart == 0 &&
               dryMultiplier == nullptr && currentStructure == BiquadStructure::DirectForm &&
               (crossfadeOutput == nullptr || (xfadeRequest != 1 && xfadePosition < 0));
    }
    // The last block's one run again, without the pushes: saved holds its
    // set and the queues stay empty, so the block touches neither queue.
    void repeatSteadyRun() { repeatedRun = true; }
    // The one coefficient set of a steady block.
    const double* steadySet() const { return repeatedRun ? saved.data() : coefficients->values(); }
    void fitRuns(int count);
    void finishBlock();
    void advanceRamp(int samples);
    bool isPassive() const;
    void prime(int section, float value);
    void setStructure(BiquadStructure structure);
    void convertSections(double* state, double* coefficientSet, int sections, BiquadStructure to);
    void mixChannel(const float* in, float* out, int count, const BiquadState& control);
    void runCascade(const Channel* channels, int channelCount, int count);
    void runSettledOrCascade(const Channel& channel, int count);
    // What the mirror's pass this frame leaves for this state, or null: the
    // mirror ran count samples of set from this state's section states on
    // the same input samples (known equal when inputChecked).
    const float* mirroredOutput(const float* input, const double* set, int count, bool inputChecked) const;
    // Takes the mirror's output and end state (after mirroredOutput found it).
    void takeMirrored(const float* output, int count);
    // Records this block's pass for the mirror: before the cascade, then after.
    void recordBefore(const float* input, const double* set, int count);
    void recordAfter();

    wave::Environment* env;
    bool ownsRuns;
    BiquadRunQueue<double>* coefficients;
    const wave::Block* dryMultiplier = nullptr;

    float rampTarget = 1.0f;
    float rampStep = 0.0f;
    int rampRemaining = 0;
    float rampValue = 1.0f;

    int runOffset = 0;

    wave::Block* crossfadeOutput = nullptr;
    int xfadePosition = -1;
    int savedSections = 0;
    int oldSections = 0;
    int xfadeRequest = 0;

    bool primeOnRestart = false;
    int pendingRestart = 2;

    BiquadStructure currentStructure = BiquadStructure::DirectForm;

    BiquadRunQueue<float>* factors;

    int active = 0;
    int maxSections;

    int link = 0;
    BiquadState* partnerState = nullptr;

    const float* inPtr = nullptr;
    float* outPtr = nullptr;
    int count = 0;

    std::uint64_t lastSeen = 0;

    // The last block ended in finishSteady: the queues' front entries are
    // its set and wet amount, and saved holds that set.
    bool steadyLast = false;
    // This block repeats the last one's run: saved already holds its set,
    // the queues are empty.
    bool repeatedRun = false;
    // This block's cascades (ours and the shared partner's) ran in a twin's pass.
    bool cascadesDone = false;
    // This block's end state was taken from the mirror, which found it finite.
    bool takenFinite = false;

    // The last pass recorded for the mirror: frame, samples, input, output,
    // sections, set, and section states before and after. The three arrays
    // lie packed at the recorded section count, so that a pass reads and
    // writes four lines of the record (two sections) rather than seven.
    struct alignas(64) PassRecord
    {
        std::uint32_t frame = ~0u;
        int count = 0;
        int sections = 0;
        const float* input = nullptr;
        const float* output = nullptr;
        wave::Block* outputBlock = nullptr; // the block output lies in, when it is the filter's own
        double words[5 * 4 + 4 * 4 + 4 * 4] = {};
        // At the recorded section count n.
        double* before(int n) { return words + 5 * n; }
        double* after(int n) { return words + 9 * n; }
        const double* before(int n) const { return words + 5 * n; }
        const double* after(int n) const { return words + 9 * n; }
    };
    BiquadState* mirrorState = nullptr;
    PassRecord* record = nullptr; // allocated with the mirror
    // The owning filter's block, and the mirror's block this frame's output
    // is to be handed on from instead of copied (null: none).
    wave::Block* ownOutput = nullptr;
    wave::Block* takenBlock = nullptr;
    std::uint32_t mirroredBlocks = 0;

    // The buffers last, so that the flags and counts every block reads share
    // the state's first lines; the two every block reads first of them.
    wave::BasicBlock<double> stateBlock;
    wave::BasicBlock<double> saved;     // set in use at the end of the last block
    wave::BasicBlock<double> oldSet;    // set of the fading-out cascade
    wave::BasicBlock<double> secondary; // state of the fading-out cascade
};

class BiquadFilter : public wave::Filter, public PropertyOwner
{
public:
    using Structure = BiquadStructure;

    // Flags: bit 0 creates the crossfade buffers.
    enum Flags : int32_t
    {
        crossfadeSupport = 1,
    };

    // granularity: the smallest run length the subclass pushes (1, 4, 16);
    // the run queues hold maximum block size / granularity runs. A filter
    // given shareRunsWith uses that filter's run queues as its own.
    BiquadFilter(wave::Environment* environment, int maximumSections, int granularity, int flags,
                 BiquadFilter* shareRunsWith = nullptr);
    ~BiquadFilter() override;

    void reset() override;
    void process(wave::Block* input, wave::Block* block, int count, int mode) override;
    virtual void computeCoefficients(int count, BiquadState& state) = 0;
    // Whether computeCoefficients would push, over count samples, exactly the
    // one run it pushed in the last block (the set in the state's queue
    // front, wet amount 1), so that the push can be skipped. Takes effect
    // only on a state whose last block was steady.
    virtual bool repeatsCoefficients(int /*count*/, const BiquadState& /*state*/) { return false; }
    // repeatsCoefficients of both filters of this joint pair (partner's with
    // its own state), for pairs that can tell both at once.
    virtual bool repeatsJointCoefficients(BiquadFilter& partner, int count)
    {
        return repeatsCoefficients(count, st) && partner.repeatsCoefficients(count, partner.st);
    }
    // 1: shared coefficients, 2: both channels in one pass, 0: unlinked.
    virtual void link(int mode);
    // Dissolves the link and re-applies each filter's own enabled value.
    virtual void resyncEnabled();
    void propertyChanged(AbstractProperty* property) override;

    // Switches the section structure, converting the running states so the
    // output continues without a step. currentCoefficients (5 doubles per
    // section in the old structure) defaults to the set in use.
    void setStructure(Structure structure, const double* currentCoefficients = nullptr);
    Structure structure() const { return st.structure(); }

    // The other channel of a pair (set by the owner on both filters).
    void setPartner(BiquadFilter* partner) { partnerFilter = partner; }
    BiquadFilter* partner() const { return partnerFilter; }
    // A block read as the partner's input instead of pulling it.
    void setPartnerInput(wave::Block* block) { partnerInputOverride = block; }
    // A filter of another joint pair (set both ways, on both filters of each
    // pair): when both pairs are steady in a frame, the one pulled first
    // pulls the other and runs the four cascades in one pass. For owners that
    // pull both pairs in every frame, neither upstream of the other.
    // Shared-coefficient pairs (mode 1) twin one way: the filter given a
    // twin pulls it when pulled itself, so the twin must be pulled in every
    // frame the filter is, neither pair upstream of the other; the twin,
    // pulled first, runs alone.
    void setTwin(BiquadFilter* twin) { twinFilter = twin; }
    BiquadFilter* twin() const { return twinFilter; }
    // Frames in which this shared pair ran its twin's cascades with its own.
    std::uint32_t sharedPassCount() const { return sharedPasses; }

    BiquadState& state() { return st; }
    const BiquadState& state() const { return st; }

    // For the last filter of a chain (filters[i] reads filters[i - 1], this
    // is filters[count - 1]): while every filter of it and each partner is
    // off with its restart already pending, one visit hands on the first
    // filter's input. Skipped visits change nothing: an off filter only
    // repeats that restart, and the missed block a filter sees when it runs
    // again asks for it once more. The array must outlive the setting.
    void setChain(BiquadFilter* const* filters, int count)
    {
        chainFilters = filters;
        chainLength = count;
    }
    // Whether a filter and its partner would only hand on their inputs now.
    bool restsOff() const
    {
        return !enabled.get() && !st.isActive() && st.restartPending() != 0 && twinFilter == nullptr;
    }
    void produce(wave::Block* block, int count, int mode) override;

    // For an owner that pulls this joint pair and its twin pair in every
    // frame: when neither is stamped yet and both repeat their last steady
    // run, renders the four filters now as a pull of this one would, without
    // the visits through produce, process and the twin's pull; the later
    // pulls find them stamped. Returns false, having rendered nothing,
    // otherwise (inputs may have been pulled).
    bool renderHeldWithTwin(int count);

    Property<bool> enabled;

private:
    void processJoint(wave::Block* input, wave::Block* block, int count);
    // For a steady joint block: pulls the twin and, when its block is steady
    // too, renders both pairs. Returns whether ours was rendered.
    bool runWithTwin(int count);
    // For a steady shared-coefficient block: pulls the twin and, when its
    // block is steady too, runs both pairs' cascades in one pass and renders
    // the twin's block. Our render follows (without its cascades when they ran).
    void runWithSharedTwin(int count);
    // The twin that may be pulled now: another pair of this link mode, neither
    // of its filters run this frame.
    BiquadFilter* twinToPull(int mode) const;
    // Both states of a joint pair repeat the last block's steady run: the
    // runs are set up without computeCoefficients. Returns false, having
    // changed nothing, otherwise.
    bool repeatJointRuns(BiquadFilter* p, int count);
    // Whether this joint pair with partner p repeats its last steady runs
    // (repeatJointRuns's test, without taking them).
    bool jointRunsRepeat(BiquadFilter& p, int count)
    {
        return st.repeatsSteadyRun() && p.st.repeatsSteadyRun() && st.partnerState == &p.st &&
               p.st.coefficients != st.coefficients && repeatsJointCoefficients(p, count);
    }
    wave::Block* partnerInput(int count);
    // Hands on the mirror's block a pass took in place of its own output.
    void handOnTaken()
    {
        if (st.takenBlock != nullptr) {
            setOutput(st.takenBlock);
            st.takenBlock = nullptr;
        }
    }

    BiquadFilter* partnerFilter = nullptr;
    wave::Block* partnerInputOverride = nullptr;
    BiquadFilter* const* chainFilters = nullptr;
    int chainLength = 0;
    BiquadFilter* twinFilter = nullptr;
    // Pulled by the twin: a steady block leaves its cascades to the twin's pass.
    bool pulledByTwin = false;
    bool leftToTwin = false;
    std::uint32_t sharedPasses = 0;
    std::uint64_t lastEnd = 0;
    BiquadState st;
};
