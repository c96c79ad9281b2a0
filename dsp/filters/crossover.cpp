/*
 * Splits a signal into frequency bands with a binary tree of low-pass/high-pass crossovers whose
 * bands can be summed with matching phase. The model holds the settings, arranges its crossovers
 * into a balanced tree and computes each band's response for display; its update notification
 * makes the audio side rewire its filters if the band count changed, then copy frequencies and
 * slopes. In the audio tree, both sides of a crossover and the all-passes that compensate for it
 * read one shared frequency, in log2 Hz. Each filter picks its sections when response or slope
 * changes, and turns the frequency into biquad coefficients while blocks are processed.
 */
#include "dsp/filters/crossover.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Digital frequencies are capped below pi before tan(w / 2).
constexpr double kMaxOmega = 3.1315928;
// Default crossover frequency (log2 Hz) when a frequency input is unusable.
constexpr float kFallbackFrequency = 10.0f;

// Maps a frequency in Hz to tan(w / 2), the bilinear transform's analog frequency. At 48000 Hz,
// 1000 Hz gives w = 0.1309 and a result of about 0.0655. Input below 1 Hz counts as 1 Hz, so the
// result stays above zero and callers can divide by it; the cap limits it to about 200.
inline double prewarp(double hz, double sampleRate)
{
    const double w = 2.0 * kPi * std::max(hz, 1.0) / sampleRate;
    return std::tan(std::min(w, kMaxOmega) * 0.5);
}

} // namespace

// ---------------------------------------------------------------------------
// CrossoverFilter

CrossoverFilter::CrossoverFilter(wave::Environment* environment)
    : BiquadFilter(environment, maximumSections, 4, 0), frequency(environment, 10.0f)
{
    // Values are log2 Hz, so this range spans 1 Hz to 32768 Hz.
    frequency.setSmoothedValueRange(0.0f, 15.0f);
}

// Filter order for a slope, at 6 dB per octave for each order. Values outside the four cases clamp
// to the nearest end: negative ones give 1, larger ones 8.
int CrossoverFilter::order(Slope s)
{
    switch (static_cast<int>(s)) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 6;
    default: return static_cast<int>(s) < 0 ? 1 : 8;
    }
}

// Snaps a free slope to the nearest supported one. The limits are midpoints between neighbours,
// with a tie going to the steeper: 17.9 becomes 12 dB, 18 becomes 24 dB. lowPassAt uses the same
// limits for its exponent, so the displayed curve and the audio filter change order together.
CrossoverFilter::Slope CrossoverFilter::slopeFromDbPerOctave(float db)
{
    if (db < 9.0f)
        return Slope::Db6;
    if (db < 18.0f)
        return Slope::Db12;
    if (db < 30.0f)
        return Slope::Db24;
    if (db < 42.0f)
        return Slope::Db36;
    return Slope::Db48;
}

void CrossoverFilter::propertyChanged(AbstractProperty* property)
{
    // Only marks the design stale. The sections are rebuilt at the next computeCoefficients, so
    // changing both properties costs one redesign, and repeatsCoefficients refuses to reuse the
    // old set meanwhile.
    if (property == &response || property == &slope)
        designed = false;
    else
        BiquadFilter::propertyChanged(property);
}

void CrossoverFilter::reset()
{
    BiquadFilter::reset();
    // Frequencies in range are 0 or more, so -1 differs from them by more than the tolerance and
    // forces fresh coefficients on the next block.
    cachedFrequency = -1.0f;
}


// Chooses the section types and Q values, which depend on slope and response but not on frequency.
// For 36 dB, c = 6 and d = 3: one second-order section with Q = 0.5 / cos(60 degrees) = 1, plus
// one first-order section. coefficientsAt later doubles these to reach order 6.
void CrossoverFilter::design()
{
    const int c = order(slope.get());
    int d = c;
    linkwitzRiley = false;
    if (c % 2 == 0) {
        // Two identical Butterworth halves.
        linkwitzRiley = true;
        d = c / 2;
    }
    // An odd half order leaves the Linkwitz-Riley high side in opposite phase.
    invert = response.get() == Response::HighPass && (d % 2) == 1 && c != 1;
    int e = d;
    // The sum of a Linkwitz-Riley pair is an all-pass of half the order, so order 4 needs a single
    // second-order section. First-order sides already sum to unity: c = 1 gives e = 0, no
    // sections, and coefficientsAt emits a pass-through.
    if (response.get() == Response::AllPass) {
        // The phase of the matching low-pass plus high-pass sum.
        e = (c % 2 == 1) ? c / 2 : d;
        linkwitzRiley = false;
        invert = false;
    }
    const int pairs = e / 2;
    sectionCount = 0;
    for (int k = 0; k < pairs; ++k) {
        kind[sectionCount] = 2;
        // Butterworth pole-pair Q. For e = 2 it is 0.707; for e = 4 the two pairs get about 1.307
        // and 0.541.
        q[sectionCount] = static_cast<float>(0.5 / std::cos((0.5 - (2.0 * k + 1.0) / (2.0 * e)) * kPi));
        ++sectionCount;
    }
    if (e % 2 == 1) {
        kind[sectionCount] = 1;
        q[sectionCount] = 0.0f;
        ++sectionCount;
    }
    designed = true;
    // The cached coefficients belong to the old sections, so the same frequency must be computed
    // again.
    cachedFrequency = -1.0f;
    state().restartWithoutPriming();
}

// Fills five doubles per section, ordered b0, b1, b2, a1, a2 with a0 scaled to 1. x is in log2 Hz,
// so 10 means 1024 Hz. The buffer needs room for the doubled Linkwitz-Riley set, which at 48 dB is
// 4 sections or 20 values. Expects design() to have run.
void CrossoverFilter::coefficientsAt(double x, double* out) const
{
    const double K = prewarp(std::exp2(x), environment()->sampleRate());
    const Response r = response.get();
    for (int s = 0; s < sectionCount; ++s) {
        double* c = out + 5 * s;
        if (kind[s] == 1) {
            const double h = 1.0 / (K + 1.0);
            const double a1 = (K - 1.0) * h;
            double b0, b1;
            if (r == Response::LowPass) {
                b0 = b1 = K * h;
            } else if (r == Response::HighPass) {
                b0 = h;
                b1 = -h;
            } else {
                // An all-pass numerator is its denominator reversed, which keeps the magnitude at
                // 1 while the phase turns.
                b0 = a1;
                b1 = 1.0;
            }
            c[0] = b0;
            c[1] = b1;
            c[2] = 0.0;
            c[3] = a1;
            c[4] = 0.0;
        } else {
            // The high-pass is the low-pass mirrored: with f = K in place of 1 / K the same m and
            // a2 formulas hold, and only the odd coefficients b1 and a1 change sign.
            const double f = r == Response::HighPass ? K : 1.0 / K;
            const double Q = q[s];
            const double m = 1.0 / (f / Q + 1.0 + f * f);
            const double a2 = (1.0 - f / Q + f * f) * m;
            if (r == Response::LowPass) {
                c[0] = c[2] = m;
                c[1] = 2.0 * m;
                c[3] = 2.0 * (1.0 - f * f) * m;
            } else if (r == Response::HighPass) {
                c[0] = c[2] = m;
                c[1] = -2.0 * m;
                c[3] = 2.0 * (f * f - 1.0) * m;
            } else {
                c[0] = a2;
                c[1] = c[3] = 2.0 * (1.0 - f * f) * m;
                c[2] = 1.0;
            }
            c[4] = a2;
        }
    }
    if (sectionCount == 0) {
        // Leaves one unity section, so the 6 dB all-pass passes its input through unchanged.
        out[0] = 1.0;
        out[1] = out[2] = out[3] = out[4] = 0.0;
        return;
    }
    if (linkwitzRiley) {
        // Cascades the Butterworth half with itself. At 48 dB the two sections in values 0 to 9
        // are repeated in 10 to 19.
        std::copy(out, out + 5 * sectionCount, out + 5 * sectionCount);
        if (invert) {
            // Negating the numerator of just one section flips the whole cascade's polarity and
            // leaves the poles alone. Doing it in both halves would cancel out.
            double* last = out + 5 * (2 * sectionCount - 1);
            last[0] = -last[0];
            last[1] = -last[1];
            last[2] = -last[2];
        }
    }
}

// Queues the current set for the next count samples, converting it first when the state runs the
// state-variable structure. An empty run is skipped, which the moving-frequency path relies on
// when it redesigns at the first sample.
void CrossoverFilter::pushSet(int count, BiquadState& st)
{
    if (count <= 0)
        return;
    if (st.structure() == BiquadStructure::DirectForm) {
        st.pushRun(count, set.values, 1.0f);
        return;
    }
    const int n = activeSections();
    for (int s = 0; s < n; ++s)
        directFormToStateVariable(set.section(s), converted + 5 * s);
    st.pushRun(count, converted, 1.0f);
}

// Tells whether computeCoefficients would keep its current set for this block, without changing
// that set or cachedFrequency. The tests for constant input, unusable values and tolerance must
// stay in step with that method, or a block could run with outdated coefficients.
bool CrossoverFilter::repeatsCoefficients(int count, const BiquadState& st)
{
    // computeCoefficients' constant-frequency path when it keeps the set.
    if (!designed || count <= 0 || st.structure() != BiquadStructure::DirectForm ||
        st.activeSections() != std::clamp(activeSections(), 0, st.maximumSections()))
        return false;
    float value;
    SharedFrequency* shared = sharedFrequency;
    // The shared value counts only while the frequency input is still fed by the shared source.
    // After a reconnection the filter pulls its own input instead.
    if (shared != nullptr && frequency.producer() == shared->source) {
        if (shared->frame != env->frame())
            shared->read(count);
    } else {
        shared = nullptr;
    }
    if (shared != nullptr && shared->version == env->settingsVersion()) {
        // The bus's block this frame is constant at the held value.
        value = shared->value;
    } else {
        const wave::Block* block = frequency.pull(count);
        if (!block->isConstant())
            return false;
        value = block->data()[0];
    }
    if (!std::isfinite(value))
        value = cachedFrequency >= 0.0f ? cachedFrequency : kFallbackFrequency;
    // The same comparison as in computeCoefficients, negated, so both agree on a change that
    // exactly equals the tolerance.
    return !(std::fabs(value - cachedFrequency) > wave::floatTolerance);
}

// Answers for this filter and its partner together. A positive answer is remembered with the
// settings version, partner and shared frequencies it rested on; while these still match, later
// blocks skip the full test.
bool CrossoverFilter::repeatsJointCoefficients(BiquadFilter& partner, int count)
{
    const std::uint64_t version = env->settingsVersion();
    SharedFrequency* shared = pairShared;
    SharedFrequency* otherShared = pairPartnerShared;
    // The version and partner are compared before pairPartner is dereferenced, so a remembered
    // pointer is followed only when it equals the partner passed in now.
    if (pairVersion == version && &partner == pairPartner && count > 0 && sharedFrequency == shared &&
        pairPartner->sharedFrequency == otherShared && designed && pairPartner->designed &&
        cachedFrequency >= 0.0f && pairPartner->cachedFrequency >= 0.0f) {
        // Both sides kept their set at this version with the frequencies they
        // read held (one frequency, or each its own, as the all-passes of two
        // splitters); a setting that moves one, a reconnection or a rate
        // moves the version, a redesign or reset clears designed or
        // cachedFrequency. Their reads go on, in the order the full test
        // makes them (the first reader of a block reads it).
        if (shared->frame != env->frame())
            shared->read(count);
        if (shared->version == version) {
            if (otherShared->frame != env->frame())
                otherShared->read(count);
            if (otherShared->version == version)
                return true;
        }
    }
    const bool repeats = BiquadFilter::repeatsJointCoefficients(partner, count);
    shared = sharedFrequency;
    // Drops the remembered pair before deciding anew; it is stored again only if both sides repeat
    // and both shared frequencies were read this frame at the current version.
    pairVersion = 0;
    if (repeats && shared != nullptr && shared->frame == env->frame() && shared->version == version &&
        frequency.producer() == shared->source) {
        auto* other = dynamic_cast<CrossoverFilter*>(&partner);
        otherShared = other != nullptr ? other->sharedFrequency : nullptr;
        if (otherShared != nullptr && otherShared->frame == env->frame() && otherShared->version == version &&
            other->frequency.producer() == otherShared->source) {
            pairPartner = other;
            pairShared = shared;
            pairPartnerShared = otherShared;
            pairVersion = version;
        }
    }
    return repeats;
}

// Covers the block with runs of coefficients whose lengths add up to count. A stale design is
// rebuilt first, because the active section count and the coefficients depend on it.
void CrossoverFilter::computeCoefficients(int count, BiquadState& st)
{
    if (!designed)
        design();
    st.setActiveSections(activeSections());

    const wave::Block* block = frequency.pull(count);
    const float* x = block->data();
    auto usable = [this](float value) {
        if (std::isfinite(value))
            return value;
        // A NaN or infinite input holds the last good frequency. Before there is one, the fallback
        // of 10 gives 1024 Hz.
        return cachedFrequency >= 0.0f ? cachedFrequency : kFallbackFrequency;
    };

    if (block->isConstant()) {
        const float value = usable(x[0]);
        if (std::fabs(value - cachedFrequency) > wave::floatTolerance) {
            cachedFrequency = value;
            coefficientsAt(value, set.values);
        }
        pushSet(count, st);
        return;
    }

    // A moving frequency: checked every 4 samples; a large move redesigns at
    // once, any move at multiples of 32 samples.
    int runStart = 0;
    for (int i = 0; i < count; i += 4) {
        const float value = usable(x[i]);
        const float change = std::fabs(value - cachedFrequency);
        // 0.1 octave is a change of about 7 percent. Smaller moves wait for the next multiple of
        // 32, which bounds the number of redesigns in a slow sweep.
        if (change > 0.1f || (i % 32 == 0 && change > 0.0f)) {
            // Samples before i must keep the old set, so they are pushed before it is overwritten.
            // With 64 samples and redesigns at 0 and 32, the pushes are 0, 32 and finally 32.
            pushSet(i - runStart, st);
            cachedFrequency = value;
            coefficientsAt(value, set.values);
            runStart = i;
        }
    }
    pushSet(count - runStart, st);
}

// ---------------------------------------------------------------------------
// Model: crossovers

FrequencyResponse CrossoverMultiBandModel::CrossoverResponseSource::computeResponse(int index)
{
    // Only the low-pass is stored per grid point; the high side is derived from it in
    // Crossover::response.
    return crossover->lowPassAt(mapping()->frequency(index));
}

CrossoverMultiBandModel::Crossover::Crossover(CrossoverMultiBandModel* model, int index)
    : crossoverIndex(index), owner(model), source(this, &model->grid)
{
    cachedFreq = frequency.get();
    recompute();
}

// Stores reciprocals so that lowPassAt needs a multiplication rather than a division for each grid
// point, and drops the cached curve. It must run after a change of cachedFreq, slope, sample rate
// or processing mode.
void CrossoverMultiBandModel::Crossover::recompute()
{
    const double fc = std::exp2(static_cast<double>(cachedFreq));
    inverseFrequency = 1.0 / fc;
    inverseTangent = 1.0 / prewarp(fc, owner->sampleRate.get());
    // A frequency below 1 Hz prewarps like 1 Hz; keep 1 / fc consistent with it.
    source.invalidate();
}

void CrossoverMultiBandModel::Crossover::propertyChanged(AbstractProperty* property)
{
    if (property == &frequency) {
        // While frequencies are bound to an external array, Band::update supplies cachedFreq and
        // the property is ignored.
        if (boundFrequencies != nullptr)
            return;
        cachedFreq = frequency.get();
        recompute();
    } else if (property == &slope) {
        // The slope does not enter the reciprocals; this call is needed to invalidate the cached
        // curve.
        recompute();
    } else {
        return;
    }
    owner->changed();
}

// Low-pass response at f in Hz, equal to one half at the crossover frequency for 12 dB and up.
// Those slopes return a real value, leaving out the phase both sides share. Ideal mode uses the
// plain frequency ratio and allows any slope: one octave up at 24 dB gives 1 / (2^4 + 1), about
// 0.059.
FrequencyResponse CrossoverMultiBandModel::Crossover::lowPassAt(float f) const
{
    const float s = slope.get();
    if (owner->processingMode.get() == ProcessingMode::Ideal) {
        const double ratio = static_cast<double>(f) * inverseFrequency;
        return {static_cast<float>(1.0 / (std::pow(ratio, static_cast<double>(s) / 6.0) + 1.0)), 0.0f};
    }
    const double t = prewarp(f, owner->sampleRate.get());
    // prewarp tops out near 200, so this treats the region just below half the sample rate, and
    // all above it, as full attenuation.
    if (t >= 199.0)
        return {0.0f, 0.0f};
    const double b = t * inverseTangent;
    if (s >= 9.0f) {
        const int n = s < 18.0f ? 2 : s < 30.0f ? 4 : s < 42.0f ? 6 : 8;
        return {static_cast<float>(1.0 / (std::pow(b, n) + 1.0)), 0.0f};
    }
    if (!std::isfinite(b))
        return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    // 1 / (1 + jb), arranged so that neither part overflows.
    if (std::fabs(b) >= 1.0) {
        const double k = 1.0 / (b + 1.0 / b);
        return {static_cast<float>(k / b), static_cast<float>(-k)};
    }
    const double d = 1.0 / (1.0 + b * b);
    return {static_cast<float>(d), static_cast<float>(-b * d)};
}

// Response at a grid index from the root of the tree down to one side of this crossover. The high
// side is 1 minus the low side, so the two always add up to the parent's response. The recursion
// passes this crossover's own highSide, the parent output it hangs on.
FrequencyResponse CrossoverMultiBandModel::Crossover::response(int index, bool high)
{
    FrequencyResponse r = source.responseAt(index);
    if (high)
        r = {1.0f - r.real(), -r.imag()};
    if (parentCrossover != nullptr)
        r *= parentCrossover->response(index, highSide);
    return r;
}

// ---------------------------------------------------------------------------
// Model: bands

CrossoverMultiBandModel::Band::Band(CrossoverMultiBandModel* model, int index)
    : DiscreteFrequencyResponseSource(&model->grid), bandIndex(index), owner(model)
{
}

void CrossoverMultiBandModel::Band::propertyChanged(AbstractProperty*)
{
    owner->changed();
}

// With a single band there is no crossover above it, and the response is flat.
FrequencyResponse CrossoverMultiBandModel::Band::responseAt(int index)
{
    if (nearest == nullptr)
        return {1.0f, 0.0f};
    return nearest->response(index, highSide);
}

// Takes the nearest crossover's frequency from the bound array at this index. Moves within the
// tolerance are ignored, which keeps the cached curve alive while the value is steady.
void CrossoverMultiBandModel::Band::update(int index)
{
    if (nearest == nullptr || nearest->boundFrequencies == nullptr || index < 0)
        return;
    const float x = nearest->boundFrequencies[index];
    if (std::fabs(x - nearest->cachedFreq) > wave::floatTolerance) {
        nearest->cachedFreq = x;
        nearest->recompute();
    }
}

// ---------------------------------------------------------------------------
// Model

CrossoverMultiBandModel::CrossoverMultiBandModel()
{
    for (int i = 0; i < maximumBands; ++i)
        bands[i] = new Band(this, i);
    for (int i = 0; i < maximumBands - 1; ++i)
        crossovers[i] = new Crossover(this, i);
    // A new grid empties every cached response.
    grid.changed.addHandler([this] {
        recomputeAll();
        changed();
    });
    // Set after the arrays are filled, since a band count change leads to buildTree, which walks
    // all bands and crossovers.
    bandCount = 1;
}

CrossoverMultiBandModel::~CrossoverMultiBandModel()
{
    for (Crossover* c : crossovers)
        delete c;
    for (Band* b : bands)
        delete b;
}

int CrossoverMultiBandModel::activeBands() const
{
    return std::clamp(bandCount.get(), 1, maximumBands);
}

void CrossoverMultiBandModel::propertyChanged(AbstractProperty* property)
{
    if (property == &bandCount)
        buildTree();
    else if (property == &processingMode || property == &sampleRate)
        recomputeAll();
    else
        return;
    changed();
}

void CrossoverMultiBandModel::update()
{
    // MultiBand listens to this event, so edits to the model reach the audio filters when update
    // is called.
    updated.notify(this);
    flushDeferredNotifications();
}

void CrossoverMultiBandModel::recomputeAll()
{
    for (Crossover* c : crossovers)
        c->recompute();
}

// Clears every link first, so crossovers and bands beyond the active count keep no trace of a
// larger tree. One band leaves root at -1 and no crossovers in use.
void CrossoverMultiBandModel::buildTree()
{
    for (Crossover* c : crossovers) {
        c->parentCrossover = nullptr;
        c->parentCrossoverIndex = -1;
        c->highSide = false;
        c->lowCount = 0;
        c->highCount = 0;
    }
    for (Band* b : bands) {
        b->nearest = nullptr;
        b->highSide = false;
    }
    bandCounter = 0;
    root = -1;
    const int b = activeBands();
    if (b <= 1)
        return;
    buildRange(0, b - 1, nullptr, false);
}

// Builds the subtree for crossovers low up to but not including high, splitting at the middle. For
// 4 bands the range 0 to 3 puts crossover 1 at the root with 0 and 2 below it. The low side is
// visited first, so bands are numbered from lowest to highest frequency.
void CrossoverMultiBandModel::buildRange(int low, int high, Crossover* parent, bool onHighSide)
{
    if (low >= high) {
        // An empty subtree is a band, hanging on its parent's side.
        if (bandCounter < maximumBands) {
            Band* band = bands[bandCounter++];
            band->nearest = parent;
            band->highSide = onHighSide;
        }
        return;
    }
    const int r = low + (high - low) / 2;
    Crossover* c = crossovers[r];
    c->parentCrossover = parent;
    c->parentCrossoverIndex = parent != nullptr ? parent->crossoverIndex : -1;
    c->highSide = onHighSide;
    c->lowCount = r - low;
    c->highCount = high - r - 1;
    if (parent == nullptr)
        root = r;
    buildRange(low, r, c, false);
    buildRange(r + 1, high, c, true);
}

// ---------------------------------------------------------------------------
// MultiBand

MultiBand::Crossover::Crossover(wave::Environment* environment)
    : frequency(environment, 10.0f),
      frequencyForwarder(environment, &frequency),
      lowPass(environment),
      highPass(environment),
      low(environment),
      high(environment)
{
    frequency.setSmoothedValueRange(0.0f, 15.0f);
    lowPass.response = CrossoverFilter::Response::LowPass;
    highPass.response = CrossoverFilter::Response::HighPass;
    lowPass.frequency.connect(&frequencyForwarder);
    highPass.frequency.connect(&frequencyForwarder);
    // Filters compare this with the producer feeding their frequency input before they trust the
    // shared value.
    source = &frequencyForwarder;
    lowPass.readFrequencyFrom(this);
    highPass.readFrequencyFrom(this);
    low.setInput(&lowPass);
    high.setInput(&highPass);
}

// Reads the frequency once per frame for all filters of this crossover. Stamping the frame lets
// the first reader do the work and the others reuse it. A version of 0 means the value is not
// known to be held, and readers then pull the block themselves.
void MultiBand::Crossover::read(int count)
{
    wave::Environment& env = *lowPass.environment();
    frame = env.frame();
    frequencyReadEnd = env.samplePosition() + std::uint64_t(std::max(count, 0));
    wave::Block* b[1];
    if (!heldFrequency.heldBlocks(env, b)) {
        FloatParameterBus* const buses[1] = {&frequency};
        heldFrequency.pull(env, buses, b, count, &frequencyReadEnd);
    }
    // The filters read the bus through the forwarder: while it hands the bus
    // on and the bus holds, their block is constant at the held value.
    const bool held = heldFrequency.allHeld(env) && frequencyForwarder.bus() == &frequency;
    version = held ? env.settingsVersion() : 0;
    value = heldFrequency.value(0);
}

// The all-passes must follow the slope along with both sides, since their phase has to match this
// crossover's low-plus-high sum.
void MultiBand::Crossover::propertyChanged(AbstractProperty* property)
{
    if (property != &slope)
        return;
    lowPass.slope = slope.get();
    highPass.slope = slope.get();
    for (CrossoverFilter* f : allPasses)
        f->slope = slope.get();
}

// Number of all-passes needed with every band in use. Each crossover in a subtree of k needs k -
// 1, one for every other crossover below it. For 4 bands this gives 4 + 0 + 0 - 2 = 2, matching
// what rebuild takes.
int MultiBand::allPassPoolSizeFor(int bandObjects)
{
    // All-passes a balanced tree of k crossovers needs below its root.
    struct Count
    {
        static int n(int k)
        {
            if (k <= 0)
                return 0;
            return n(k - k / 2 - 1) + n(k / 2) + k - 1;
        }
    };
    const int a = bandObjects - 1;
    if (a <= 0)
        return 0;
    return std::max(bandObjects + Count::n(a - a / 2 - 1) + Count::n(a / 2) - 2, 0);
}

MultiBand::MultiBand(wave::Environment* environment, CrossoverMultiBandModel* bandModel)
    : wave::MultiProducer(environment, bandModel->bandObjectCount(), wave::noOwnBlock),
      model(bandModel),
      inputForwarder(environment)
{
    const int bandObjects = model->bandObjectCount();
    for (int i = 0; i < bandObjects; ++i)
        outputs.push_back(new wave::Forwarder(environment));
    for (int i = 0; i < bandObjects - 1; ++i)
        crossovers.push_back(new Crossover(environment));
    const int poolSize = allPassPoolSizeFor(bandObjects);
    for (int i = 0; i < poolSize; ++i) {
        auto* f = new CrossoverFilter(environment);
        f->response = CrossoverFilter::Response::AllPass;
        pool.push_back(f);
    }
    // Any crossover could at most receive the whole pool, so reserving that much keeps push_back
    // in rebuild from allocating.
    for (Crossover* c : crossovers)
        c->allPasses.reserve(pool.size());
    model->updated.addHandler(this, &MultiBand::modelUpdated);
    modelUpdated();
}

MultiBand::~MultiBand()
{
    // The handler goes first, so no update can reach the filters being deleted. The model must
    // outlive this object, as it is used here.
    model->updated.removeHandler(this, &MultiBand::modelUpdated);
    for (CrossoverFilter* f : pool)
        delete f;
    for (Crossover* c : crossovers)
        delete c;
    for (wave::Forwarder* f : outputs)
        delete f;
}

void MultiBand::setInput(wave::Producer* producer)
{
    inputForwarder.setInput(producer);
}

// Rewires only when the band count changes, because that resets the filters. Settings follow
// afterwards, so slopes also reach all-passes that were just assigned.
void MultiBand::modelUpdated()
{
    const int b = std::clamp(model->activeBands(), 1, static_cast<int>(outputs.size()));
    if (b != bands) {
        bands = b;
        rebuild();
    }
    applySettings();
}

void MultiBand::resetFilters()
{
    for (Crossover* c : crossovers) {
        c->lowPass.reset();
        c->highPass.reset();
    }
    for (CrossoverFilter* f : pool)
        f->reset();
}

// Makes the two sides of each crossover partners; they share input, frequency and slope.
void MultiBand::pairCrossoverSides()
{
    for (Crossover* c : crossovers) {
        c->lowPass.setPartner(&c->highPass);
        c->highPass.setPartner(&c->lowPass);
        c->lowPass.link(2);
    }
}

// Pairs all-passes by pool position with those of another splitter. Old pairings are undone first,
// so passing null only unpairs. Both pools must be the same size, and filters already taken by a
// third splitter are left alone.
void MultiBand::pairAllPassesWith(MultiBand* other)
{
    for (CrossoverFilter* f : pool) {
        auto* p = static_cast<CrossoverFilter*>(f->partner());
        if (p == nullptr)
            continue;
        f->link(0);
        // The partner's back link is cleared only if it still points here; it may have been paired
        // elsewhere since.
        if (p->partner() == f)
            p->setPartner(nullptr);
        f->setPartner(nullptr);
    }
    if (other == nullptr || other == this || other->environment() != env || other->pool.size() != pool.size())
        return;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        CrossoverFilter* f = pool[i];
        CrossoverFilter* p = other->pool[i];
        if (p->partner() != nullptr)
            continue;
        f->setPartner(p);
        p->setPartner(f);
        f->link(2);
    }
}

namespace {

// Another splitter whose crossovers can pair with this one's, band for band.
bool splitsLike(const MultiBand& self, const MultiBand* other)
{
    return other != nullptr && other != &self && other->environment() == self.environment() &&
           other->crossoverCount() == self.crossoverCount();
}

} // namespace

// Releases existing mirrors and twins, then ties each crossover to the one at the same index in
// the other splitter. Twins are set in both directions, mirrors only from this splitter to the
// other. Null, this object itself, or a different environment or crossover count leaves it
// unpaired.
void MultiBand::pairCrossoversWith(MultiBand* other)
{
    for (Crossover* c : crossovers)
        for (CrossoverFilter* f : {&c->lowPass, &c->highPass})
            f->state().setMirror(nullptr);
    twinCrossoversWith(other);
    if (!splitsLike(*this, other))
        return;
    // Both trees split the same signal in the common case: the second of a
    // frame's passes then copies the first.
    for (std::size_t i = 0; i < crossovers.size(); ++i) {
        Crossover& a = *crossovers[i];
        Crossover& b = *other->crossovers[i];
        a.lowPass.state().setMirror(&b.lowPass.state());
        a.highPass.state().setMirror(&b.highPass.state());
    }
}

void MultiBand::twinCrossoversWith(MultiBand* other)
{
    auto release = [](CrossoverFilter& f) {
        if (f.twin() != nullptr && f.twin()->twin() == &f)
            f.twin()->setTwin(nullptr);
        f.setTwin(nullptr);
    };
    for (Crossover* c : crossovers) {
        release(c->lowPass);
        release(c->highPass);
    }
    if (!splitsLike(*this, other))
        return;
    for (std::size_t i = 0; i < crossovers.size(); ++i) {
        Crossover& a = *crossovers[i];
        Crossover& b = *other->crossovers[i];
        // The other splitter may still be twinned with a third one; releasing it here clears that
        // third filter's link as well.
        release(b.lowPass);
        release(b.highPass);
        a.lowPass.setTwin(&b.lowPass);
        b.lowPass.setTwin(&a.lowPass);
        a.highPass.setTwin(&b.highPass);
        b.highPass.setTwin(&a.highPass);
    }
}

// Rewires the graph from the model's tree, which must already match the band count. With 4 bands,
// crossover 1 feeds 0 and 2; its low side passes through an all-pass for 2 and its high side
// through one for 0. All four bands then carry the same phase and can be summed.
void MultiBand::rebuild()
{
    poolCounter = 0;
    for (Crossover* c : crossovers) {
        c->low.setInput(&c->lowPass);
        c->high.setInput(&c->highPass);
        c->allPasses.clear();
    }
    if (bands <= 1) {
        outputs[0]->setInput(&inputForwarder);
        return;
    }

    // Compensates a chain with crossover j's all-pass, when the pool has one left.
    auto compensate = [this](int j, wave::Producer* chain) -> wave::Producer* {
        if (poolCounter >= static_cast<int>(pool.size()))
            return chain;
        CrossoverFilter* ap = pool[static_cast<std::size_t>(poolCounter++)];
        Crossover* compensated = crossovers[static_cast<std::size_t>(j)];
        ap->setInput(chain);
        ap->frequency.connect(&compensated->frequencyForwarder);
        ap->readFrequencyFrom(compensated);
        // The crossover passes its slope on only when it changes, so a newly assigned all-pass has
        // to copy the current one.
        ap->slope = compensated->slope.get();
        ap->reset();
        compensated->allPasses.push_back(ap);
        return ap;
    };

    int next = 0;
    for (int k = 0; k < bands - 1; ++k) {
        CrossoverMultiBandModel::Crossover& m = model->crossover(k);
        Crossover& c = *crossovers[static_cast<std::size_t>(k)];
        wave::Producer* source = &inputForwarder;
        if (m.parent() != nullptr) {
            Crossover& p = *crossovers[static_cast<std::size_t>(m.parentIndex())];
            // A child reads the parent's forwarder rather than its filter, so it gets the
            // compensated signal. It may be wired before its parent, as crossover 0 is before 1
            // with 4 bands, because the forwarder object stays the same.
            source = m.isOnHighSide() ? static_cast<wave::Producer*>(&p.high) : &p.low;
        }
        c.lowPass.setInput(source);
        c.highPass.setInput(source);
        c.lowPass.reset();
        c.highPass.reset();

        // Each side takes the phase of the crossovers on the other side.
        wave::Producer* chain = &c.lowPass;
        // Crossovers are numbered by frequency, so the high subtree is the run just above k and
        // the low subtree the run just below it.
        for (int j = k + 1; j <= k + m.highSubtreeSize(); ++j)
            chain = compensate(j, chain);
        c.low.setInput(chain);
        chain = &c.highPass;
        for (int j = k - m.lowSubtreeSize(); j < k; ++j)
            chain = compensate(j, chain);
        c.high.setInput(chain);

        // A side without a subtree is a finished band. Going through k in rising order hands out
        // the outputs from low to high: with 3 bands, crossover 0 gives outputs 0 and 1, and
        // crossover 1 gives output 2.
        if (m.lowSubtreeSize() == 0 && next < static_cast<int>(outputs.size()))
            outputs[static_cast<std::size_t>(next++)]->setInput(&c.low);
        if (m.highSubtreeSize() == 0 && next < static_cast<int>(outputs.size()))
            outputs[static_cast<std::size_t>(next++)]->setInput(&c.high);
    }
}

void MultiBand::applySettings()
{
    // Covers unused crossovers too, so their settings are current when more bands are switched on.
    for (int k = 0; k < static_cast<int>(crossovers.size()); ++k) {
        CrossoverMultiBandModel::Crossover& m = model->crossover(k);
        Crossover& c = *crossovers[static_cast<std::size_t>(k)];
        c.frequency.setValue(m.frequency.get(), -1.0f);
        c.slope = CrossoverFilter::slopeFromDbPerOctave(m.slope.get());
    }
}

void MultiBand::produceAll(wave::Block** current, int count, int)
{
    // The number of outputs is fixed at construction; those beyond the active bands deliver
    // silence.
    for (int i = 0; i < static_cast<int>(outputs.size()); ++i)
        current[i] = i < bands ? outputs[static_cast<std::size_t>(i)]->pull(count) : env->zeroBlock();
}
