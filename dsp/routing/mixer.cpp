/*
 * Combines the blocks of several producers into one: weighted sums and other per-sample
 * operations, faded or immediate switching, dry/wet mixing and volume. Each produce pulls its
 * inputs for count samples, then either fills its own block or hands on another producer's block
 * through setOutput. Two shortcuts run through the code: a block flagged constant is worked out
 * from few samples, and gains found to hold are kept under the environment's settings version and
 * reused without being read. In the mixer, updateFastPath must run after any change of inputs or
 * operation, because the choice of path and the cached sources come from it.
 */
#include "dsp/routing/mixer.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "dsp/kernels/vector_math.h"

#include <algorithm>
#include <cmath>

namespace {

using wave::BasicBlock;

// A gain within the tolerance on either side of zero counts as silence. A NaN gain fails the
// comparison, so it is treated as an ordinary gain and its input is not skipped.
inline bool isZero(float g)
{
    return std::fabs(g) <= wave::floatTolerance;
}

// Gains this close to one are dropped, not multiplied in, which is what lets an input's block be
// handed on unchanged.
inline bool isUnity(float g)
{
    return std::fabs(g - 1.0f) <= wave::floatTolerance;
}

// Loops run over groups of four samples.
inline int roundedCount(int count)
{
    // Rounds up to a multiple of four: 5 gives 8, 8 stays 8, 0 stays 0. The loops therefore read
    // and write up to three samples past count, so every block they touch must have room for them.
    return (count + 3) & ~3;
}

// out = (add ? out : 0) + the sum of k (1 to 3) inputs x times gains g over n
// samples; constant gains are read as their first value.
#define QX_SUM_LOOP(ATTRIBUTES)                                                                                        \
    ATTRIBUTES void sumLoop(const float* x0, const float* x1, const float* x2, const float* g0, const float* g1,      \
                            const float* g2, int k, bool gainsConstant, bool add, float* __restrict out, int n)       \
    {                                                                                                                  \
        if (gainsConstant) {                                                                                           \
            const float a = g0[0];                                                                                     \
            const float b = k > 1 ? g1[0] : 0.0f;                                                                      \
            const float c = k > 2 ? g2[0] : 0.0f;                                                                      \
            if (k == 1) {                                                                                              \
                for (int i = 0; i < n; ++i)                                                                            \
                    out[i] = (add ? out[i] : 0.0f) + a * x0[i];                                                        \
            } else if (k == 2 && isUnity(a) && isUnity(b)) {                                                           \
                for (int i = 0; i < n; ++i)                                                                            \
                    out[i] = (add ? out[i] : 0.0f) + (x0[i] + x1[i]);                                                  \
            } else if (k == 2) {                                                                                       \
                for (int i = 0; i < n; ++i)                                                                            \
                    out[i] = (add ? out[i] : 0.0f) + (a * x0[i] + b * x1[i]);                                          \
            } else {                                                                                                   \
                for (int i = 0; i < n; ++i)                                                                            \
                    out[i] = (add ? out[i] : 0.0f) + (a * x0[i] + b * x1[i] + c * x2[i]);                              \
            }                                                                                                          \
        } else {                                                                                                       \
            for (int i = 0; i < n; ++i) {                                                                              \
                float s = g0[i] * x0[i];                                                                               \
                if (k > 1)                                                                                             \
                    s += g1[i] * x1[i];                                                                                \
                if (k > 2)                                                                                             \
                    s += g2[i] * x2[i];                                                                                \
                out[i] = (add ? out[i] : 0.0f) + s;                                                                    \
            }                                                                                                          \
        }                                                                                                              \
    }

// out = x g, x g g2 (both gains moving) or x g2 (g unity) over n samples;
// scaleLoop: out = x g, g a held constant.
#define QX_VOLUME_LOOP                                                                                                 \
    void volumeLoop(const float* x, const float* g, const float* g2, bool unity, float* out, int n)                   \
    {                                                                                                                  \
        if (unity) {                                                                                                   \
            for (int i = 0; i < n; ++i)                                                                                \
                out[i] = x[i] * g2[i];                                                                                 \
        } else if (g2 != nullptr) {                                                                                    \
            for (int i = 0; i < n; ++i)                                                                                \
                out[i] = x[i] * g[i] * g2[i];                                                                          \
        } else {                                                                                                       \
            for (int i = 0; i < n; ++i)                                                                                \
                out[i] = x[i] * g[i];                                                                                  \
        }                                                                                                              \
    }                                                                                                                  \
                                                                                                                       \
    void scaleLoop(const float* x, float g, float* out, int n)                                                         \
    {                                                                                                                  \
        for (int i = 0; i < n; ++i)                                                                                    \
            out[i] = x[i] * g;                                                                                         \
    }

// A two-input sum whose first gain is itself a two-input sum at constant
// gains a, b: gain = 0 + (a m + b c) (kept in gainOut), then
// out = 0 + (gain read (x0) + g1 x1); the steps of the two sums apart. Read
// is the identity, or the clamp of a range limiter in front of x0, made from
// its bounds lo, hi (two floats pass in registers, a struct of them does not).
#define QX_GAIN_SUM_LOOP(ATTRIBUTES)                                                                                   \
    template <class Read>                                                                                              \
    ATTRIBUTES void gainSumLoop(const float* m, const float* c, float a, float b, const float* x0, float lo,         \
                                float hi, const float* g1, const float* x1, float* __restrict gainOut,               \
                                float* __restrict out, int n)                                                         \
    {                                                                                                                  \
        const Read read{lo, hi};                                                                                       \
        for (int i = 0; i < n; ++i) {                                                                                  \
            const float g = 0.0f + (a * m[i] + b * c[i]);                                                              \
            gainOut[i] = g;                                                                                            \
            float s = g * read(x0[i]);                                                                                 \
            s += g1[i] * x1[i];                                                                                        \
            out[i] = 0.0f + s;                                                                                         \
        }                                                                                                              \
    }

// Lets gainSumLoop run without a clamp. It has the same two members as a range clamp because the
// loop builds its reader as Read{lo, hi} whichever type it is given.
struct Unclamped
{
    float lo, hi; // unused
    [[gnu::always_inline]] float operator()(float x) const { return x; }
};

namespace plain {
// volumeLoop reads g2 without a null check when unity is set, so a caller may pass unity only
// together with a second gain. In the other branches a null g2 means that g alone scales the
// input.
QX_VOLUME_LOOP
// Inlined as before: short blocks pay no call.
QX_SUM_LOOP([[gnu::always_inline]] inline)
QX_GAIN_SUM_LOOP([[gnu::always_inline]] inline)
} // namespace plain

// The same loop built for AVX2 runs eight wide, with the same bits.
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
// These copies contain AVX2 instructions, so they may be called only after vectorAvx2Available()
// has returned true; each caller also asks for at least 32 samples.
QX_VOLUME_LOOP
QX_SUM_LOOP()
QX_GAIN_SUM_LOOP()
} // namespace wide
#pragma GCC pop_options
#undef QX_VOLUME_LOOP
#undef QX_SUM_LOOP
#undef QX_GAIN_SUM_LOOP

} // namespace

// ---------------------------------------------------------------------------
// Mixer

Mixer::Input::Input(Mixer* owner) : gain(owner->environment(), 1.0f), ownerMixer(owner)
{
    // The range is read from the owner once, when the input is made. Inputs that already exist
    // when the range is widened are updated by extendGainRange.
    const float lo = owner->minGain();
    const float hi = owner->maxGain();
    gain.setSmoothedValueRange(lo, hi, hi - lo);
}

void Mixer::Input::setSource(wave::Producer* source)
{
    // Setting the same source again must cost nothing: going on would clear the held gains and
    // report a wiring change.
    if (source == sourceProducer)
        return;
    sourceProducer = source;
    // An unconnected input's gain is no longer read.
    if (source == nullptr)
        gain.releaseHeldReader(&ownerMixer->gainReadEnd);
    // Comes after sourceProducer is set, since the fast path caches every input's source and would
    // otherwise keep the old one.
    ownerMixer->updateFastPath();
}

Mixer::Mixer(wave::Environment* environment, int count) : wave::Source(environment)
{
    // Needed for a count of 0, where inputCount is not assigned. The mixer then has no inputs, and
    // either path answers with the zero block.
    updateFastPath();
    if (count != 0)
        inputCount = count;
}

Mixer::~Mixer() = default;

// Makes the input list follow inputCount. A negative count is taken as 0; shrinking drops inputs
// from the end, so going from 4 to 2 leaves inputs 0 and 1 with their sources and gains. Any other
// property, such as the operation, only needs the path chosen again.
void Mixer::propertyChanged(AbstractProperty* property)
{
    if (property == &inputCount) {
        const std::size_t n = std::size_t(std::max(inputCount.get(), 0));
        if (inputs.size() > n)
            inputs.resize(n);
        while (inputs.size() < n)
            inputs.push_back(std::make_unique<Input>(this));
    }
    updateFastPath();
}

void Mixer::updateFastPath()
{
    // Every change of sources, count or operation comes through here.
    env->wiringChanged();
    // 0 is the mark for nothing held. Held gains are stored by input index and the hand-on source
    // is a bare pointer, so neither may outlive a change of the inputs.
    heldVersion = 0;
    handOnVersion = 0;
    // A single unconnected input is enough to send the mixer to produceGeneral, which tests each
    // source for null; produceFast pulls its sources without looking. With no inputs at all an Add
    // mixer still counts as fast.
    bool fast = operation.get() == Add && inputs.size() <= std::size_t(maxFastInputs);
    for (const auto& in : inputs)
        fast = fast && in->source() != nullptr;
    // fastSources is refreshed only when the fast path is on. Otherwise it may still hold pointers
    // from earlier wiring, so it must not be read unless fastPath is set.
    fastPath = fast;
    if (fast)
        for (std::size_t k = 0; k < inputs.size(); ++k)
            fastSources[k] = inputs[k]->source();
}

// Widens the range to 0 to 2 for the inputs that exist now, and stores the bounds in the mixer as
// well.
void Mixer::extendGainRange()
{
    maximumGain = 2.0f;
    minimumGain = 0.0f;
    for (const auto& in : inputs)
        in->gain.setSmoothedValueRange(0.0f, 2.0f, 2.0f);
}

// Gives another mixer this one's constant gains without pulling them, as produceWithGainMixer
// does. It succeeds only while the gains are held for the current settings version, and n must fit
// both the inputs and the held slots. On false, neither gains nor this mixer has been changed.
bool Mixer::readHeldGains(int count, float* gains, int n)
{
    // The version is compared first: a slot in heldGains may contain the first sample of a moving
    // gain, and only a matching version says that it is the value for the whole block.
    if (heldVersion != env->settingsVersion() || n > int(inputs.size()) || n > maxFastInputs)
        return false;
    noteGainRead(count);
    std::copy(heldGains, heldGains + n, gains);
    return true;
}

// Records the sample position up to which the gains have been used: a block of 64 at position 1024
// gives 1088. A negative count is raised to 0 first, because converted to an unsigned value it
// would become a huge position.
void Mixer::noteGainRead(int count)
{
    gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
}

// Tries the fused pass first where a gain mixer is set. When that returns false this block has not
// been written, and produceFast starts over with the same inputs in the same frame.
void Mixer::produce(BasicBlock<float>* block, int count, int)
{
    if (fastPath) {
        if (fusedGainMixer != nullptr && produceWithGainMixer(block, count))
            return;
        produceFast(block, count);
    } else {
        produceGeneral(block, count);
    }
}

bool Mixer::produceWithGainMixer(BasicBlock<float>* block, int count)
{
    // Only the case both fast paths would run as two moving sums; anything
    // else (a constant or silent input, a gain block read again, wiring
    // changed) goes the usual way. Every pull below is one the usual way
    // makes in the same order, so a late fallback pulls nothing twice.
    Mixer& gm = *fusedGainMixer;
    // If this mixer's own gains are held, produceFast uses them without running the gain mixer, so
    // there is nothing to fuse. The gain mixer must not have run this frame either, since the
    // fused loop writes its block and would replace what a reader already has.
    const std::uint64_t version = env->settingsVersion();
    if (inputs.size() != 2 || heldVersion == version || inputs[0]->gain.producer() != &gm || &gm == this ||
        !gm.fastPath || gm.inputs.size() != 2 || gm.lastFrame() == env->frame())
        return false;
    float ab[2];
    // Taking the gain mixer's gains as held makes a and b constants for the whole loop. It also
    // notes the read in the gain mixer, as its own produce would.
    if (!gm.readHeldGains(count, ab, 2))
        return false;
    const float a = ab[0];
    const float b = ab[1];
    // These are cases the gain mixer's fast path treats differently: an input at zero gain is not
    // pulled at all, and two unity gains are added without multiplying. Fusing them would pull too
    // much or change the result's bits.
    if (isZero(a) || isZero(b) || (isUnity(a) && isUnity(b)))
        return false;
    const BasicBlock<float>* mb = gm.fastSources[0]->pull(count);
    const BasicBlock<float>* cb = gm.fastSources[1]->pull(count);
    // With both inputs constant and the gains held, the gain mixer would produce a constant block,
    // and this mixer's first gain would then not be moving.
    if (mb->isConstant() && cb->isConstant())
        return false;
    noteGainRead(count);
    // A fused clamp not yet run this frame: its input, clamped in the pass
    // (the clamp stays unstamped, so a later pull still makes its block).
    wave::FilterBase* const clamp = fusedClamp;
    // The clamp can be absorbed only if it feeds input 0 directly and has not run this frame; once
    // it has run, its finished block is pulled like that of any other source. An absorbed clamp
    // without an input reads the zero block.
    const bool clamped = clamp != nullptr && clamp == fastSources[0] && clamp->lastFrame() != env->frame();
    const BasicBlock<float>* x0 = clamped ? (clamp->input() != nullptr ? clamp->input()->pull(count) : env->zeroBlock())
                                          : fastSources[0]->pull(count);
    // The second gain is pulled before the second source because a constant zero gain means that
    // source must not be pulled, just as in produceFast.
    const BasicBlock<float>* gb1 = inputs[1]->gain.pull(count);
    if (gb1->isConstant() && isZero(gb1->data()[0]))
        return false;
    const BasicBlock<float>* x1 = fastSources[1]->pull(count);
    // A reader inside the inputs' graphs ran the gain mixer: its block stands.
    if (gm.lastFrame() == env->frame())
        return false;

    // The sums are written into the gain mixer's own block, not a scratch buffer, so a later
    // reader of the gain mixer in this frame finds the samples it would have produced itself.
    BasicBlock<float>* gainBlock = gm.block();
    float* gainOut = gainBlock->data();
    float* out = block->data();
    const int n = roundedCount(count);
    const bool wideLoop = n >= 32 && vectorAvx2Available();
    // The type of read selects the loop: it becomes a template argument, so the clamp or the
    // identity is compiled into the loop and costs no call per sample.
    auto run = [&](auto read) {
        using Read = decltype(read);
        if (wideLoop)
            wide::gainSumLoop<Read>(mb->data(), cb->data(), a, b, x0->data(), read.lo, read.hi, gb1->data(), x1->data(),
                                    gainOut, out, n);
        else
            plain::gainSumLoop<Read>(mb->data(), cb->data(), a, b, x0->data(), read.lo, read.hi, gb1->data(),
                                     x1->data(), gainOut, out, n);
    };
    if (clamped) {
        // The clamp's bounds are read once here and stay fixed for the whole block.
        run(vmath::RangeClamp::of(clampMinimum->get(), clampMaximum->get()));
        ++clampedRuns;
    } else {
        run(Unclamped{0.0f, 0.0f});
    }
    // Must follow the loop. It stamps the gain mixer as run for this frame, so that its next
    // reader takes the block just filled.
    gm.handOnFilled();
    // What the usual way leaves: gains read, nothing held.
    heldGains[0] = gainOut[0];
    heldGains[1] = gb1->data()[0];
    heldVersion = 0;
    block->setConstant(false);
    ++fusedRuns;
    return true;
}

// Tells whether every connected input is at constant unity gain for this block, without pulling
// any source. Unconnected inputs are ignored. Gains that hold are stored along the way, so later
// calls under the same settings version compare stored values only.
bool Mixer::readUnityGains(int count)
{
    const std::uint64_t version = env->settingsVersion();
    noteGainRead(count);
    if (heldVersion == version) {
        for (std::size_t k = 0; k < inputs.size(); ++k)
            if (inputs[k]->source() != nullptr && !isUnity(heldGains[k]))
                return false;
        return true;
    }
    // There is one slot for each of the first maxFastInputs inputs. A larger mixer starts as not
    // holding, which also keeps the writes to heldGains within the array.
    bool held = inputs.size() <= std::size_t(maxFastInputs);
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (inputs[k]->source() == nullptr)
            continue;
        const BasicBlock<float>* gb = inputs[k]->gain.pull(count);
        // Leaving here may have overwritten some slots. That does no harm because heldVersion
        // differs from the current version at this point, so the slots do not count as held.
        if (!gb->isConstant() || !isUnity(gb->data()[0]))
            return false;
        held = held && inputs[k]->gain.holdsAfter(gb, count, &gainReadEnd);
        // Only a mixer that can hold keeps its gains (and has a slot for each).
        if (held)
            heldGains[k] = gb->data()[0];
    }
    // Settings set while pulling (none in practice) leave it unheld.
    heldVersion = held && env->settingsVersion() == version ? version : 0;
    return true;
}

// Makes this mixer look as if it had just produced its own block, after produceWithGainMixer has
// filled that block from outside. The constant flag is cleared because it may remain from an
// earlier block.
void Mixer::handOnFilled()
{
    wave::Block* output = block();
    output->setConstant(false);
    setOutput(output);
    stamp();
}

// Sums the inputs in two stages: the loop over the inputs gathers the audible ones into entries,
// then the cheapest way to give their sum is chosen. That may be the zero block, one input's own
// block, a single constant, or the sample loops.
void Mixer::produceFast(BasicBlock<float>* block, int count)
{
    BasicBlock<float>* single = nullptr;
    int recorded = 0;
    bool allConstant = true;
    const std::uint64_t version = env->settingsVersion();
    gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    // While every gain holds, its constant value is used without reading it.
    const bool useHeld = heldVersion == version;
    // Held gains that left one input at unity and silenced the others give
    // the same choice every block of the version: that input's block.
    if (useHeld && handOnVersion == version) {
        setOutput(handOnSource->pull(count));
        return;
    }
    bool held = true;
    std::size_t singleIndex = 0;
    const std::size_t inputCount = inputs.size();
    for (std::size_t k = 0; k < inputCount; ++k) {
        // With held gains this points at a single slot, not at a block: g[1] would be the next
        // input's gain. Marking the gain as constant is what limits the loops to g[0].
        const float* g = heldGains + k;
        bool gc = true;
        if (!useHeld) {
            const BasicBlock<float>* gb = inputs[k]->gain.pull(count);
            gc = gb->isConstant();
            // Once one gain does not hold, the others are no longer asked. Their first values
            // still go into the slots, but heldVersion then stays 0 and the slots are not used.
            held = held && inputs[k]->gain.holdsAfter(gb, count, &gainReadEnd);
            heldGains[k] = gb->data()[0];
            g = gb->data();
        }
        if (gc && isZero(g[0]))
            continue; // a silent input is not pulled at all
        BasicBlock<float>* x = fastSources[k]->pull(count);
        // Silent inputs leave no entry, so an entry's position can differ from its input's index.
        // With gains 0, 1, 0 the only entry is entries[0], while singleIndex is 1.
        entries[recorded] = {x->data(), g, x->isConstant(), gc};
        allConstant = allConstant && gc && x->isConstant();
        if (recorded == 0) {
            single = x;
            singleIndex = k;
        }
        ++recorded;
    }
    // Settings set while pulling (none in practice) leave it unheld.
    if (!useHeld)
        heldVersion = held && env->settingsVersion() == version ? version : 0;

    // Every input was silent or there were none. The shared zero block is handed on and this
    // mixer's own block is left untouched.
    if (recorded == 0) {
        setOutput(env->zeroBlock());
        return;
    }
    const FastEntry& e0 = entries[0];
    // A single audible input at unity needs no arithmetic, so its block goes out as it is, without
    // a copy.
    if (recorded == 1 && e0.gainConstant && isUnity(e0.gain[0])) {
        // The choice is remembered only when it was made from held gains. Under one settings
        // version the first block stores the gains, the second records the source here, and from
        // the third on the method returns at its top.
        if (useHeld) {
            handOnVersion = version;
            handOnSource = fastSources[singleIndex];
        }
        setOutput(single);
        return;
    }
    // Constant inputs with constant gains give one value. Inputs at 0.5 and 0.2 with gains 1 and
    // 0.5 give 0.5 + 0.1 = 0.6 for the whole block.
    if (allConstant) {
        float sum = 0.0f;
        for (int i = 0; i < recorded; ++i)
            sum += entries[i].gain[0] * entries[i].source[0];
        block->fillConstant(sum, count);
        return;
    }

    float* out = block->data();
    const int n = roundedCount(count);
    // Eight wide pays for its set-up from a few groups on.
    const bool eightWide = n >= 32 && vectorAvx2Available();
    // Three inputs at a time; the first group writes, later groups add.
    for (int first = 0; first < recorded; first += 3) {
        // Seven entries run as groups of 3, 3 and 1. Only the first group overwrites out; the
        // others are called with add set.
        const int k = std::min(3, recorded - first);
        const FastEntry* e = entries + first;
        // One moving gain makes the whole group read its gains sample by sample, constant gain
        // blocks included. Held gains never get there: they are all marked constant, so a slot is
        // read only at index 0.
        bool gainsConstant = true;
        for (int q = 0; q < k; ++q)
            gainsConstant = gainsConstant && e[q].gainConstant;
        const float* x1 = k > 1 ? e[1].source : nullptr;
        const float* x2 = k > 2 ? e[2].source : nullptr;
        const float* g1 = k > 1 ? e[1].gain : nullptr;
        const float* g2 = k > 2 ? e[2].gain : nullptr;
        if (eightWide)
            wide::sumLoop(e[0].source, x1, x2, e[0].gain, g1, g2, k, gainsConstant, first > 0, out, n);
        else
            plain::sumLoop(e[0].source, x1, x2, e[0].gain, g1, g2, k, gainsConstant, first > 0, out, n);
    }
    block->setConstant(false);
}

namespace {

// A constant gain block read as its one value: the loops below then give the
// bits they give reading every sample of it.
struct HeldGain
{
    float value;
    float operator[](int) const { return value; }
};

// One input of the general operations into out; first: no earlier input.
template <class Gain>
[[gnu::always_inline]] inline void combine(Mixer::Operation op, bool first, bool unity, const float* x, Gain g, float* out, int n, int count,
             float& carriedQuotient)
{
    // The first input sets out, since there is nothing yet to combine with. MaxAbs and the ratios
    // start from its magnitude; the gain is applied outside the absolute value, so 2 at gain -0.5
    // starts as -1.
    if (first) {
        switch (op) {
        case Mixer::MaxAbs:
        case Mixer::ClampedRatio:
        case Mixer::Ratio:
        case Mixer::HeldRatio:
            if (unity)
                for (int i = 0; i < n; ++i)
                    out[i] = std::fabs(x[i]);
            else
                for (int i = 0; i < n; ++i)
                    out[i] = std::fabs(x[i]) * g[i];
            return;
        case Mixer::Max:
        case Mixer::Min:
            // At unity the samples are copied bit for bit; any other gain falls through to the
            // plain product below.
            if (unity) {
                std::copy(x, x + n, out);
                return;
            }
            [[fallthrough]];
        default:
            for (int i = 0; i < n; ++i)
                out[i] = g[i] * x[i];
            return;
        }
    }

    // Each later input acts on the result so far, so the order of the inputs matters: three inputs
    // under Subtract give a - b - c, and the ratios divide again for each further input.
    switch (op) {
    case Mixer::Add:
        for (int i = 0; i < n; ++i)
            out[i] += g[i] * x[i];
        break;
    case Mixer::Subtract:
        for (int i = 0; i < n; ++i)
            out[i] -= g[i] * x[i];
        break;
    case Mixer::MaxAbs:
        if (unity)
            for (int i = 0; i < n; ++i)
                out[i] = std::max(std::fabs(x[i]), out[i]);
        else
            for (int i = 0; i < n; ++i)
                out[i] = std::max(std::fabs(x[i]) * g[i], out[i]);
        break;
    case Mixer::Multiply:
        for (int i = 0; i < n; ++i)
            out[i] *= g[i] * x[i];
        break;
    case Mixer::ClampedRatio:
        for (int i = 0; i < n; ++i) {
            // Divides by the magnitude and limits the quotient to 0 to 1: 0.3 over -0.5 gives 0.6,
            // and 2 over 0.5 gives 1. A zero or NaN divisor, like a negative or NaN quotient,
            // gives 0.
            const float u = g[i] * x[i];
            if (u == 0.0f || std::isnan(u)) {
                out[i] = 0.0f;
                continue;
            }
            const float q = out[i] / std::fabs(u);
            out[i] = (q < 0.0f || std::isnan(q)) ? 0.0f : std::min(q, 1.0f);
        }
        break;
    case Mixer::Ratio:
        for (int i = 0; i < n; ++i) {
            // Both sides are raised to at least 1e-9, so there is no division by zero: zero over
            // zero comes out as about 1, and 1 over zero as about 1e9. A negative running value is
            // raised to the same floor.
            const float w = std::max(std::fabs(g[i] * x[i]), 1e-9f);
            out[i] = std::max(out[i], 1e-9f) * (1.0f / w);
        }
        break;
    case Mixer::HeldRatio:
        for (int i = 0; i < n; ++i) {
            // A divisor of 1e-9 or less repeats the last quotient instead of dividing: 0.4 over
            // 0.2 gives 2, and a following zero divisor gives 2 again. The quotient lives outside
            // the call, so a gap at the start of a block continues the previous block's value.
            const float w = std::fabs(g[i] * x[i]);
            if (w > 1e-9f) {
                const float q = out[i] / w;
                out[i] = q;
                // Samples past count only pad the group; they must not
                // become the quotient carried into the next block.
                if (i < count)
                    carriedQuotient = q;
            } else {
                out[i] = carriedQuotient;
            }
        }
        break;
    case Mixer::Max:
        if (unity)
            for (int i = 0; i < n; ++i)
                out[i] = std::max(x[i], out[i]);
        else
            for (int i = 0; i < n; ++i)
                out[i] = std::max(g[i] * x[i], out[i]);
        break;
    case Mixer::Min:
        if (unity)
            for (int i = 0; i < n; ++i)
                out[i] = std::min(out[i], x[i]);
        else
            for (int i = 0; i < n; ++i)
                out[i] = std::min(out[i], g[i] * x[i]);
        break;
    }
}

// The same loops built for AVX2 run eight wide, with the same bits (no FMA
// here: each product is rounded before it is added or compared).
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wide {
// The forwarded function is always inlined, so its loops are compiled here under the AVX2 target.
// The leading :: is needed: without it the name would find this template and call itself.
template <class Gain>
void combine(Mixer::Operation op, bool first, bool unity, const float* x, Gain g, float* out, int n, int count,
             float& carriedQuotient)
{
    ::combine(op, first, unity, x, g, out, n, count, carriedQuotient);
}
} // namespace wide
#pragma GCC pop_options

// combine, eight wide where a long enough run pays for the call.
template <class Gain>
inline void combineRun(bool eightWide, Mixer::Operation op, bool first, bool unity, const float* x, Gain g,
                       float* out, int n, int count, float& carriedQuotient)
{
    // n is tested again because it can be much shorter than the block: while all inputs are
    // constant only one group of four is worked out, and that goes through the plain loops.
    if (eightWide && n >= 32)
        wide::combine(op, first, unity, x, g, out, n, count, carriedQuotient);
    else
        combine(op, first, unity, x, g, out, n, count, carriedQuotient);
}

} // namespace

// Applies any operation to any number of inputs, in index order, straight into out. Unlike
// produceFast it pulls a source before its gain and keeps zero-gain inputs, because under Multiply
// or Min a zero changes the result.
void Mixer::produceGeneral(BasicBlock<float>* block, int count)
{
    float* out = block->data();
    const int n = roundedCount(count);
    const Operation op = operation.get();
    const std::uint64_t version = env->settingsVersion();
    gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    // While every gain holds, its constant value is used without reading it.
    const bool useHeld = heldVersion == version;
    bool held = inputs.size() <= std::size_t(maxFastInputs);
    bool any = false;
    const bool eightWide = n >= 32 && vectorAvx2Available();
    // While every input so far is constant with a constant gain, each
    // sample gets the first one's bits: one group of four is worked out.
    int done = std::min(n, 4);
    // Takes out from one worked-out group to the full length, once; later calls find done equal to
    // n and do nothing. For n = 64, two constant inputs cost four samples each, then a moving
    // third input has out[0] copied to samples 4 to 63 and runs over all 64.
    auto spread = [&] {
        if (done < n) {
            // Before the first input there is nothing to spread: it writes all n.
            if (any)
                std::fill(out + done, out + n, out[0]);
            done = n;
        }
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        Input& in = *inputs[k];
        wave::Producer* src = in.source();
        // An unconnected input is left out altogether instead of counting as zero. Under Subtract
        // with input 0 unconnected, input 1 becomes the starting value and is not negated.
        if (src == nullptr)
            continue;
        const BasicBlock<float>* xb = src->pull(count);
        const float* x = xb->data();
        // Must come before this input is combined, as a varying input needs the earlier result at
        // every sample.
        if (!xb->isConstant())
            spread();
        if (useHeld) {
            const float g = heldGains[k];
            combineRun(eightWide, op, !any, isUnity(g), x, HeldGain{g}, out, done, count, carriedQuotient);
            any = true;
            continue;
        }
        const BasicBlock<float>* gb = in.gain.pull(count);
        const float* g = gb->data();
        if (gb->isConstant()) {
            // holdsAfter is asked, and the slot written, only while all gains so far hold. That
            // also keeps k inside heldGains, since held starts false for a mixer with too many
            // inputs.
            if (held) {
                held = in.gain.holdsAfter(gb, count, &gainReadEnd);
                heldGains[k] = g[0];
            }
            combineRun(eightWide, op, !any, isUnity(g[0]), x, HeldGain{g[0]}, out, done, count, carriedQuotient);
        } else {
            // A moving gain rules out holding for this block and differs from sample to sample, so
            // the constant result so far has to be spread first.
            held = false;
            spread();
            combineRun(eightWide, op, !any, false, x, g, out, done, count, carriedQuotient);
        }
        any = true;
    }
    // Settings set while pulling (none in practice) leave it unheld.
    if (!useHeld)
        heldVersion = held && env->settingsVersion() == version ? version : 0;
    if (!any) {
        setOutput(env->zeroBlock());
        return;
    }
    // If every input was constant, only the first group has been worked out so far. The rest must
    // be filled because the block goes out flagged as varying and readers may use every sample.
    spread();
    block->setConstant(false);
}

// ---------------------------------------------------------------------------
// StaticMixer

StaticMixer::StaticMixer(wave::Environment* environment) : wave::Source(environment), entries(2) {}

// Only the lowest bit of index is used, so 0 and 1 name the two entries and 2 lands on entry 0
// again. The gain is a plain number without smoothing and takes full effect with the next block
// produced.
void StaticMixer::setInput(int index, wave::Producer* producer, float gain)
{
    Entry& e = entries[std::size_t(index & 1)];
    e.producer = producer;
    e.gain = gain;
}

void StaticMixer::produce(BasicBlock<float>* block, int count, int)
{
    float* out = block->data();
    const int full = roundedCount(count);
    int contributions = 0;
    // A first input at unity is not copied. Its block is kept here, becomes the base that the
    // second input is added to, and is handed on as it is when no second input follows.
    BasicBlock<float>* remembered = nullptr;
    bool summed = false;
    bool allConstant = true;
    for (const Entry& e : entries) {
        if (e.producer == nullptr)
            continue;
        BasicBlock<float>* xb = e.producer->pull(count);
        // The sum so far exists only in the first four samples, so it is spread over the block
        // before a varying input is added. A remembered block needs no spreading, as out holds
        // nothing yet.
        if (allConstant && !xb->isConstant()) {
            allConstant = false;
            if (summed)
                std::fill(out + 1, out + full, out[0]);
        }
        // Constant contributions cost one group of four samples.
        const int n = allConstant ? 4 : full;
        const float* x = xb->data();
        const float g = e.gain;
        const bool unity = isUnity(g);
        ++contributions;
        if (contributions == 1 && unity) {
            remembered = xb;
            continue;
        }
        // The base is the remembered block, the sum already in out, or nothing. With x at unity
        // and y at 0.5, x is remembered first and the second pass writes x + 0.5 y.
        const float* base = remembered != nullptr ? remembered->data() : out;
        const bool add = summed || remembered != nullptr;
        if (unity) {
            for (int i = 0; i < n; ++i)
                out[i] = (add ? base[i] : 0.0f) + x[i];
        } else {
            for (int i = 0; i < n; ++i)
                out[i] = (add ? base[i] : 0.0f) + g * x[i];
        }
        remembered = nullptr;
        summed = true;
    }

    if (contributions == 0) {
        setOutput(env->zeroBlock());
        return;
    }
    if (remembered != nullptr) {
        setOutput(remembered);
        return;
    }
    // When everything was constant, out[0] is the complete sum. The flag has to be cleared in the
    // other case because the same block may have been constant last time.
    if (allConstant)
        block->fillConstant(out[0], count);
    else
        block->setConstant(false);
}

// ---------------------------------------------------------------------------
// EffectMixer

EffectMixer::EffectMixer(wave::Environment* environment) : wave::Source(environment), mix(environment, 0.0f)
{
    // -1 is dry only and 1 is wet only.
    mix.setSmoothedValueRange(-1.0f, 1.0f, 2.0f);
}

// Turns a mix position into the two gains under the chosen law. Positions outside -1 to 1 are
// brought to the nearer end, and a NaN position fails the comparison and becomes -1, which is
// fully dry.
void EffectMixer::lawGains(int law, float m, float& dryGain, float& wetGain)
{
    // A modulating producer may leave the range; the laws hold only inside it.
    m = m >= -1.0f ? std::min(m, 1.0f) : -1.0f;
    switch (law) {
    case Linear:
        // The two gains always add up to one: the centre gives 0.5 each, and a position of 0.5
        // gives 0.75 wet and 0.25 dry.
        wetGain = (m + 1.0f) * 0.5f;
        dryGain = 1.0f - wetGain;
        break;
    case EqualPower:
        // The squares of the two gains add up to one: at the centre both are sin(pi/4), about
        // 0.707. Rounding could push the square of the wet gain just above one, so the difference
        // is kept from going negative before the root.
        wetGain = std::sin((m + 1.0f) * 0.25f * 3.14159265f);
        dryGain = std::sqrt(std::max(1.0f - wetGain * wetGain, 0.0f));
        break;
    default:
        // Both sides stay at full level in the centre and only one is turned down away from it:
        // 0.5 gives wet 1 and dry 0.5, -0.5 gives wet 0.5 and dry 1.
        wetGain = std::min(m, 0.0f) + 1.0f;
        dryGain = 1.0f - std::max(m, 0.0f);
        break;
    }
}

void EffectMixer::produce(BasicBlock<float>* block, int count, int)
{
    const BasicBlock<float>* mb = mix.pull(count);
    const bool mixConstant = mb->isConstant();
    const float m0 = mb->data()[0];
    // At either end each law gives one side unity and the other zero, so the law need not be
    // looked up. The audible side's block is handed on, and the other side is not pulled for this
    // block.
    if (mixConstant && std::fabs(m0 + 1.0f) <= wave::floatTolerance) {
        setOutput(dry != nullptr ? dry->pull(count) : env->zeroBlock());
        return;
    }
    if (mixConstant && std::fabs(m0 - 1.0f) <= wave::floatTolerance) {
        setOutput(wet != nullptr ? wet->pull(count) : env->zeroBlock());
        return;
    }
    const BasicBlock<float>* db = dry != nullptr ? dry->pull(count) : env->zeroBlock();
    const BasicBlock<float>* wb = wet != nullptr ? wet->pull(count) : env->zeroBlock();
    const float* d = db->data();
    const float* w = wb->data();
    float* out = block->data();
    const int n = roundedCount(count);
    const int law = panningLaw.get();
    if (mixConstant) {
        // With a constant mix the law is worked out once for the whole block.
        float dg = 0.0f, wg = 0.0f;
        lawGains(law, m0, dg, wg);
        if (db->isConstant() && wb->isConstant()) {
            block->fillConstant(d[0] * dg + w[0] * wg, count);
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] = d[i] * dg;
        for (int i = 0; i < n; ++i)
            out[i] = out[i] + w[i] * wg;
    } else {
        // A moving mix needs the law for each sample; under EqualPower that means a sine and a
        // square root every time.
        const float* m = mb->data();
        for (int i = 0; i < n; ++i) {
            float dg = 0.0f, wg = 0.0f;
            lawGains(law, m[i], dg, wg);
            out[i] = d[i] * dg + w[i] * wg;
        }
    }
    block->setConstant(false);
}

// Pulls the connected inputs for this block and ignores what they return: nothing is mixed and no
// output is set. The entries' gains play no part.
void StaticMixer::pullUnread(int count)
{
    if (isCurrent())
        return;
    for (const Entry& e : entries)
        if (e.producer != nullptr)
            e.producer->pull(count);
}

// ---------------------------------------------------------------------------
// Router

Router::Router(wave::Environment* environment, int routeCount) : wave::Source(environment)
{
    for (int i = 0; i < routeCount; ++i)
        routes.push_back(std::make_unique<Route>(environment));
}

// Starts a fade: the selected route heads for 1 and all others for 0 over switchTime. A selection
// outside the routes matches none, so everything fades to silence. Clearing settled sends the next
// blocks through produceRoutes, where the fades advance.
void Router::propertyChanged(AbstractProperty*)
{
    const int selected = selectedRoute.get();
    for (std::size_t i = 0; i < routes.size(); ++i)
        routes[i]->gain.setValue(int(i) == selected ? 1.0f : 0.0f, switchTime.get());
    settled = nullptr;
}

// index must name an existing route, as it is not checked. The gain is set with a time of zero, so
// a newly connected source is at its final level at once and does not fade in.
void Router::setInput(int index, wave::Producer* producer)
{
    Route& r = *routes[std::size_t(index)];
    r.source = producer;
    r.gain.setValue(index == selectedRoute.get() ? 1.0f : 0.0f, 0.0f);
    settled = nullptr;
}

void Router::produce(BasicBlock<float>* block, int count, int)
{
    // While settled is set only that one source is pulled and no route gain is advanced. This
    // holds until propertyChanged or setInput clears it.
    if (settled != nullptr) {
        setOutput(settled->pull(count));
        return;
    }
    produceRoutes(block, count);
}

// Out of line: the settled hand-on, nearly every block, then saves only the
// registers it needs.
[[gnu::noinline]] void Router::produceRoutes(BasicBlock<float>* block, int count)
{
    float* out = block->data();
    const int n = roundedCount(count);
    int contributions = 0;
    BasicBlock<float>* remembered = nullptr;
    wave::Producer* rememberedSource = nullptr;
    bool summed = false;
    bool allConstant = true;
    for (const auto& r : routes) {
        // The gain is advanced before any test that may skip the route, so a fade keeps its time
        // even on a route without a source.
        const BasicBlock<float>* gb = r->gain.advanceAndRender(count);
        const bool gc = gb->isConstant();
        const float* g = gb->data();
        if ((gc && isZero(g[0])) || r->source == nullptr)
            continue;
        BasicBlock<float>* xb = r->source->pull(count);
        const float* x = xb->data();
        // A route counts as constant only if both its gain and its source are; a fade over a
        // constant source still gives a varying block.
        allConstant = allConstant && gc && xb->isConstant();
        ++contributions;
        const bool unity = gc && isUnity(g[0]);
        if (contributions == 1 && unity) {
            remembered = xb;
            rememberedSource = r->source;
            continue;
        }
        // During a switch the first route may already be remembered at unity when a second one
        // contributes. Its block then serves as the base, and clearing remembered afterwards keeps
        // the router from settling.
        const float* base = remembered != nullptr ? remembered->data() : out;
        const bool add = summed || remembered != nullptr;
        if (unity) {
            for (int i = 0; i < n; ++i)
                out[i] = (add ? base[i] : 0.0f) + x[i];
        } else {
            for (int i = 0; i < n; ++i)
                out[i] = (add ? base[i] : 0.0f) + x[i] * g[i];
        }
        remembered = nullptr;
        summed = true;
    }

    if (contributions == 0) {
        setOutput(env->zeroBlock());
        return;
    }
    // Reached with a remembered block only if one route at constant unity gave the whole output
    // and all the others were at zero or unconnected. From the next block on produce hands that
    // source on directly.
    if (remembered != nullptr) {
        setOutput(remembered);
        settled = rememberedSource;
        return;
    }
    if (allConstant)
        block->fillConstant(out[0], count);
    else
        block->setConstant(false);
}

// ---------------------------------------------------------------------------
// StaticRouter

StaticRouter::StaticRouter(wave::Environment* environment, int inputCount)
    : wave::Source(environment, wave::noOwnBlock), inputs(std::size_t(std::max(inputCount, 0)), nullptr)
{
}

// Hands on the selected input's block, or the zero block if the selection is out of range or
// unconnected. A change of selection takes effect at once without a fade, and the inputs not
// selected are not pulled. The block parameter goes unused, as this source is created without a
// block of its own.
void StaticRouter::produce(BasicBlock<float>*, int count, int)
{
    wave::Producer* p = (selected >= 0 && selected < int(inputs.size())) ? inputs[std::size_t(selected)] : nullptr;
    setOutput(p != nullptr ? p->pull(count) : env->zeroBlock());
}

// ---------------------------------------------------------------------------
// VolumeFilter

VolumeFilter::VolumeFilter(wave::Environment* environment) : wave::Filter(environment), gain(environment, 1.0f) {}

void VolumeFilter::produce(BasicBlock<float>* block, int count, int mode)
{
    // The mute test comes first, so while muted neither the input nor the gain is pulled.
    if (muteTest != nullptr && muteTest->isMuted()) {
        setOutput(env->zeroBlock());
        return;
    }
    BasicBlock<float>* input = pullInput(count);
    // process's held case first, without the call and its register saves.
    if (!handOnHeld(input, block, count))
        VolumeFilter::process(input, block, count, mode);
}

// Scales by the gain that process stored, without reading the gain. It is meaningful only while
// that hold stands and heldScaled is set. A constant input stays constant.
void VolumeFilter::scaleHeld(BasicBlock<float>* input, BasicBlock<float>* block, int count)
{
    const float* x = input->data();
    const float g = heldGain;
    if (input->isConstant()) {
        block->fillConstant(x[0] * g, count);
        return;
    }
    float* out = block->data();
    const int n = roundedCount(count);
    if (n >= 32 && vectorAvx2Available())
        wide::scaleLoop(x, g, out, n);
    else
        plain::scaleLoop(x, g, out, n);
    block->setConstant(false);
}

void VolumeFilter::process(BasicBlock<float>* input, BasicBlock<float>* block, int count, int)
{
    // Repeats the test produce makes, for a call that enters here directly.
    if (handOnHeld(input, block, count))
        return;
    const std::uint64_t version = env->settingsVersion();
    gainReadEnd = env->samplePosition() + std::uint64_t(std::max(count, 0));
    const BasicBlock<float>* gb = gain.pull(count);
    const bool gc = gb->isConstant();
    const float* g = gb->data();
    const bool zero = gc && isZero(g[0]);
    // Without a second gain, a constant gain other than zero or unity holds
    // too: later blocks scale by its value without reading it.
    heldVersion = (zero || (secondGain == nullptr && gc))
            && gain.holdsAfter(gb, count, &gainReadEnd) && env->settingsVersion() == version
        ? version
        : 0;
    // Together the two flags tell three held cases apart: silence, scaling by heldGain, and unity
    // when neither is set. They are written for moving gains too, but count only while heldVersion
    // matches.
    heldZero = zero;
    heldScaled = !zero && !isUnity(g[0]);
    heldGain = g[0];
    // A zero gain silences the output whatever the second gain is, so the second gain is not
    // pulled. For the same reason a zero gain can be held even when a second gain is set.
    if (zero) {
        setOutput(env->zeroBlock());
        return;
    }
    const BasicBlock<float>* g2b = secondGain != nullptr ? secondGain->pull(count) : nullptr;
    const float* x = input->data();
    float* out = block->data();
    const int n = roundedCount(count);
    const bool unity = gc && isUnity(g[0]);
    // With nothing to multiply by, the input's own block is passed on without a copy.
    if (unity && g2b == nullptr) {
        setOutput(input);
        return;
    }
    const bool allConstant = input->isConstant() && gc && (g2b == nullptr || g2b->isConstant());
    if (allConstant) {
        // One value stands for the block: an input of 0.5 with gains 0.8 and 0.5 gives 0.4, then
        // 0.2.
        float v = unity ? x[0] : x[0] * g[0];
        if (g2b != nullptr)
            v *= g2b->data()[0];
        block->fillConstant(v, count);
        return;
    }
    // A null g2 tells volumeLoop that there is no second gain. It cannot meet unity here, because
    // unity without a second gain has already returned above.
    const float* g2 = g2b != nullptr ? g2b->data() : nullptr;
    // Eight wide pays for its set-up from a few groups on.
    if (n >= 32 && vectorAvx2Available())
        wide::volumeLoop(x, g, g2, unity, out, n);
    else
        plain::volumeLoop(x, g, g2, unity, out, n);
    block->setConstant(false);
}
