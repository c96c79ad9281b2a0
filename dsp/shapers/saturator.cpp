/*
 * Distorts audio with a waveshaper placed between two gains that depend on the drive, and adds a
 * level-derived knee signal, triangular noise and a hard limit. Saturator pulls its clipper, which
 * pulls the drive in turn through a mixer and a normalizer that turn dB into a table position. The
 * clipper takes its knee from an outside producer or from an oscillator it owns. Both gains come
 * from tables held in a Style, so a style's ranges and shaper must be set and its tables built
 * before the clipper gets it. The converters and work blocks for oversampling are set up outside
 * processing.
 */
#include "dsp/shapers/saturator.h"

#include "core/maths/random.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// exp(dB * dbToExponent) is the amplitude factor: 20 dB gives 10, -60 dB gives 0.001.
constexpr double dbToExponent = 0.1151292546497023; // ln 10 / 20

inline bool isUnity(float v)
{
    return std::fabs(v - 1.0f) <= wave::floatTolerance;
}

// Limits to lo .. hi; NaN reads as 0 (which every caller's range holds).
inline float limit(float v, float lo, float hi)
{
    // NaN fails both comparisons and reaches the self-comparison at the end, which is false only
    // for NaN. Compiler options that assume there is no NaN would break this.
    if (v > hi)
        return hi;
    if (v < lo)
        return lo;
    return v == v ? v : 0.0f;
}

// The drive read as a table position.
inline float drivePosition(float d)
{
    // Keeps lookups within the tables: a drive of 1.2 reads the same entry as 1.
    return limit(d, 0.0f, 1.0f);
}

// A value of a block that may be constant.
inline float sample(const wave::Block* b, int i)
{
    return b->isConstant() ? b->data()[0] : b->data()[i];
}

} // namespace

// --- LinearLevelOscillator ----------------------------------------------------

WaveShaper::LinearLevelOscillator::LinearLevelOscillator(wave::Environment* environment)
    : wave::Filter(environment)
    , gain(environment, 1.0f)
    , lowCut(environment, 1, 0)
    , highCut(environment, 1, 0)
    , filterInput(environment)
{
    // In dB this is -60 to 60.
    gain.setSmoothedValueRange(0.001f, 1000.0f);
    lowCut.shape = AnalogFilterPrototype::HighPass;
    lowCut.slope = 0.0f;
    lowCut.coefficientCalculation = EQFilter::Bilinear;
    // The cutoff is given as log2 of the frequency in Hz: 2^6.129283 is 70, and 2^12.287712 below
    // is 5000.
    lowCut.frequency.assign(6.129283f); // 70 Hz
    highCut.shape = AnalogFilterPrototype::LowPass;
    highCut.slope = 0.0f;
    highCut.coefficientCalculation = EQFilter::Bilinear;
    highCut.frequency.assign(12.287712f); // 5 kHz
    // Pulling highCut pulls lowCut, which reads filterInput, so filterInput must point at the
    // current samples before the pull.
    lowCut.setInput(&filterInput);
    highCut.setInput(&lowCut);
}

void WaveShaper::LinearLevelOscillator::process(wave::Block* input, wave::Block* block, int count, int)
{
    const float a = amount;
    // The filters are not pulled on this path, so their state stands still while amount is near
    // zero. This holds with mapToKnee off as well.
    if (std::fabs(a) <= wave::floatTolerance) {
        setOutput(env->zeroBlock());
        return;
    }
    const wave::Block* g = gain.pull(count);
    float* y = block->data();
    if (g->isConstant()) {
        const float k = isUnity(g->data()[0]) ? 1.0f : g->data()[0];
        // Limiting before the filters keeps broken samples out of their state: NaN becomes 0 and
        // infinity becomes 2.
        for (int i = 0; i < count; ++i)
            y[i] = limit(sample(input, i) * k, -2.0f, 2.0f);
    } else {
        for (int i = 0; i < count; ++i)
            y[i] = limit(sample(input, i) * g->data()[i], -2.0f, 2.0f);
    }
    filterInput.setReadPointer(y, count);
    wave::Block* z = highCut.pull(count);
    // Without mapping, the filter's own block is handed on, and the caller applies the knee map
    // itself, after any oversampling.
    if (!mapToKnee) {
        setOutput(z);
        return;
    }
    if (z->isConstant()) {
        float k;
        FunctionTableClipper::kneeMap(z->data(), a, &k, 1);
        block->fillConstant(k, count);
        return;
    }
    // The filters have finished reading y by now, so the knee can overwrite it.
    FunctionTableClipper::kneeMap(z->data(), a, y, count);
    block->setConstant(false);
}

// --- FunctionTableClipper -----------------------------------------------------

double FunctionTableClipper::Style::PreScaleFunction::evaluate(double t) const
{
    // Linear in dB between lo and hi. With lo = -44 and hi = 28, t = 0.5 gives -8 dB, a gain of
    // about 0.398.
    return std::exp((double(style.lo) + double(style.hi - style.lo) * t) * dbToExponent);
}

double FunctionTableClipper::Style::PostScaleFunction::evaluate(double t) const
{
    // The reference amplitude, 0.001 at -60 dB; f is what the shaper receives after the pre-gain.
    const double a = std::exp(double(style.referenceLevel) * dbToExponent);
    const double f = PreScaleFunction(style).evaluate(t) * a;
    const WaveShaper* shaper = style.shaper.get();
    if (shaper == nullptr)
        return 1.0;
    // Both polarities are probed with the knee at 0. If the curve is linear down here and the
    // pre-gain is 4, h and l are 0.004 and -0.004, so the result is 0.002 / 0.008 = 0.25, which
    // undoes the pre-gain. A positive l counts as 0, leaving h alone in the denominator.
    const double h = shaper->shape(float(f), 0.0f);
    const double l = shaper->shape(float(-f), 0.0f);
    const double denominator = h - std::min(l, 0.0);
    // A curve that gives nothing back at the reference level cannot be made up for.
    if (!(denominator > 0.0) || !std::isfinite(denominator))
        return 1.0;
    return std::exp(double(style.outputTrim) * dbToExponent) * 2.0 * a / denominator;
}

FunctionTableClipper::Style::Style()
{
    // Room for the tables up front, so later rebuilds reuse it.
    postScale.values.reserve(tablePoints + 1);
    preScale.values.reserve(tablePoints + 1);
}

void FunctionTableClipper::Style::buildTables()
{
    // The post-gain evaluates the pre-gain function directly instead of reading this table, so the
    // two builds do not depend on each other's order. Both need lo and hi, and the second also
    // needs the shaper, reference level and trim.
    buildFunctionTable(preScale, tablePoints, PreScaleFunction(*this));
    buildFunctionTable(postScale, tablePoints, PostScaleFunction(*this));
}

void FunctionTableClipper::WorkBlock::setMultiple(int m)
{
    multiple = std::max(m, 1);
    maxBlockSizeChanged();
}

void FunctionTableClipper::WorkBlock::maxBlockSizeChanged()
{
    // Runs from setMultiple and again when the maximum block size changes, so the capacity follows
    // both: 512 samples at a multiple of 8 need 4096.
    if (environment() != nullptr)
        resize(environment()->maxBlockSize() * multiple);
}

FunctionTableClipper::FunctionTableClipper(wave::Environment* environment, wave::Producer* kneeSource)
    : wave::Filter(environment)
    , drive(environment, 0.0f)
    , kneeFeed(environment)
    , unity(environment, 1.0f)
    , work1(environment)
    , work2(environment)
    , preGain(environment)
    , postGain(environment)
{
    if (kneeSource != nullptr) {
        // An outside source is kept as a plain pointer, so it must outlive the clipper.
        knee = kneeSource;
    } else {
        ownOscillator = std::make_unique<WaveShaper::LinearLevelOscillator>(environment);
        ownOscillator->mapToKnee = false; // the clipper maps with its own kneeAmount
        // process points kneeFeed at the pre-gained signal before it pulls the knee.
        ownOscillator->setInput(&kneeFeed);
        knee = ownOscillator.get();
    }
    registerForReset();
}

FunctionTableClipper::~FunctionTableClipper() = default;

void FunctionTableClipper::setStyle(Style* style)
{
    // Passing the current style again does nothing, so refilling it in place would not reset the
    // converters. Saturator alternates between two styles and so gets a reset with each rebuild.
    if (style == currentStyle)
        return;
    currentStyle = style;
    reset();
}

void FunctionTableClipper::setConverterStyle(sr::ConverterStyleBase* style)
{
    converters = style;
    currentFactor = 0;
    if (style == nullptr) {
        decimator.reset();
        signalInterpolator.reset();
        kneeInterpolator.reset();
        capacityFactor = 1;
    } else {
        decimator = style->createDecimator();
        // Signal and knee are separate streams, so each gets its own interpolator.
        signalInterpolator = style->createInterpolator();
        kneeInterpolator = style->createInterpolator();
        capacityFactor = std::max(1, int(style->maxFactor()));
    }
    // Even without converters work2 must hold one block, because the plain path writes its knee
    // there.
    work1.setMultiple(capacityFactor);
    work2.setMultiple(capacityFactor);
}

void FunctionTableClipper::reset()
{
    // setStyle calls this even when no converters have been created.
    if (converters == nullptr)
        return;
    decimator->prepare();
    signalInterpolator->prepare();
    kneeInterpolator->prepare();
}

int FunctionTableClipper::usableFactor() const
{
    // With a capacity of 8, 4 passes (4 & 3 is 0), while 6 (6 & 5 is 4) and 16 fall back to 1.
    const int f = currentFactor;
    // Only powers of two the work blocks hold keep the converters in step.
    if (f <= 1 || f > capacityFactor || (f & (f - 1)) != 0)
        return 1;
    return f;
}

void FunctionTableClipper::kneeMap(const float* in, float amount, float* out, int count)
{
    if (std::fabs(amount) <= wave::floatTolerance) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    // For amount 1, an input of 0 gives 0.5, 2 gives 0.1325, and 4 or more gives 0.01; -4 or less
    // gives 0.99.
    const float half = amount * 0.5f;
    const float slope = amount * 0.49f;
    for (int i = 0; i < count; ++i) {
        const float u = in[i] * 0.25f;
        // The parabola 2c - c^2 peaks at c = 1 and would fall again beyond it, so larger levels
        // are held there.
        const float c = std::min(std::fabs(u), 1.0f);
        const float w = std::copysign(2.0f * c - c * c, u);
        // NaN levels map as silence.
        out[i] = half - slope * (w == w ? w : 0.0f);
    }
}

void FunctionTableClipper::makeKnee(const float* in, float* out, int count) const
{
    // Runs after any interpolation, so overshoot from the interpolator is still brought into range
    // before the shaper reads it.
    if (ownOscillator != nullptr) {
        kneeMap(in, kneeAmount, out, count);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = limit(in[i], 0.0f, 1.0f);
}

void FunctionTableClipper::process(wave::Block* input, wave::Block* block, int count, int)
{
    // With no style the input passes through unchanged and the drive is not pulled.
    if (currentStyle == nullptr) {
        setOutput(input);
        return;
    }
    const Style& s = *currentStyle;

    // 1. Drive and oversampling factor.
    const wave::Block* d = drive.pull(count);
    // A constant drive needs just one lookup per table; a moving one needs a position for every
    // sample.
    const bool steady = d->isConstant();
    if (converters != nullptr) {
        // The factor is read for every block because it may change, while the work blocks stay
        // sized for the largest one.
        const int f = converters->factor();
        if (f != currentFactor)
            currentFactor = f;
    }
    const int factor = converters != nullptr ? usableFactor() : 1;

    // 2. Pre-gain. The clamped drive positions go into the post-gain block
    // first, where step 5 finds them again.
    float* out = block->data();
    float* position = postGain.data();
    float steadyPosition = 0.0f;
    if (steady) {
        steadyPosition = drivePosition(d->data()[0]);
        const float g = s.preScale.lookup(steadyPosition);
        for (int i = 0; i < count; ++i)
            out[i] = sample(input, i) * g;
    } else {
        for (int i = 0; i < count; ++i)
            position[i] = drivePosition(d->data()[i]);
        float* g = preGain.data();
        lookupFunctionTable(s.preScale, position, g, count);
        for (int i = 0; i < count; ++i)
            out[i] = sample(input, i) * g[i];
    }
    block->setConstant(false);

    // 3. Knee signal.
    const wave::Block* k = nullptr;
    if (s.kneeVariant == 1) {
        // The knee must be pulled here, while out still holds the pre-gained signal; step 4
        // overwrites it.
        kneeFeed.setReadPointer(out, count);
        k = knee->pull(count);
    }
    // A constant knee block holds its value in every sample.
    const float* kneeIn = nullptr;
    if (k != nullptr) {
        if (k->isConstant()) {
            // The pre-gain has already been applied to out, so its block is free to serve as
            // scratch space.
            float* held = preGain.data();
            std::fill(held, held + count, k->data()[0]);
            kneeIn = held;
        } else {
            kneeIn = k->data();
        }
    }

    // 4. The curve, oversampled when a factor above 1 is set.
    float* w1 = work1.data();
    float* w2 = work2.data();
    // The slot must hold a shaper by now; unlike the post-gain function, this path has no fallback
    // for an empty one.
    const WaveShaper& shaper = *s.shaper.get();
    // If the interpolator returns false, the plain branch runs instead, with out still holding the
    // pre-gained signal. usableFactor keeps count * factor within the work blocks as long as count
    // is within the maximum block size.
    if (factor > 1 && signalInterpolator->convert(out, w1, count)) {
        const int n = count * factor;
        const float* kneeBlock = nullptr;
        // If this conversion fails, the shaper runs without a knee.
        if (kneeIn != nullptr && kneeInterpolator->convert(kneeIn, w2, count)) {
            makeKnee(w2, w2, n);
            kneeBlock = w2;
        }
        shaper.process(w1, kneeBlock, w1, n);
        decimator->convert(w1, out, count);
    } else {
        const float* kneeBlock = nullptr;
        if (kneeIn != nullptr) {
            // Written to work2 because kneeIn may point into a block belonging to the knee
            // producer.
            makeKnee(kneeIn, w2, count);
            kneeBlock = w2;
        }
        shaper.process(out, kneeBlock, out, count);
    }

    // 5. Post-gain.
    if (steady) {
        // Uses the same position as the pre-gain, so the two gains match.
        const float g = s.postScale.lookup(steadyPosition);
        if (!isUnity(g))
            for (int i = 0; i < count; ++i)
                out[i] *= g;
    } else {
        // Converts in place: each position is replaced by its post-gain.
        lookupFunctionTable(s.postScale, position, position, count);
        for (int i = 0; i < count; ++i)
            out[i] *= position[i];
    }
}

// --- Saturator ----------------------------------------------------------------

Saturator::Saturator(wave::Environment* environment, bool kneeVariantOn)
    : wave::Filter(environment)
    , driveDb(environment, 0.0f)
    , knee(environment, 0.0f)
    , driveForwarder(environment, &driveDb)
    , kneeForwarder(environment, &knee)
    , kneeVariant(kneeVariantOn ? 1 : 0)
    , offset(environment, driveRange)
    , inputForwarder(environment, &inputProducer)
    , mixer(environment)
    , normalizer(environment)
    , clipper(environment, &kneeForwarder)
{
    driveDb.setSmoothedValueRange(-driveRange, driveRange);
    // The mixer adds 36 dB to the drive, so after scaling -36 dB lands at 0, 0 dB at 0.5 and 36 dB
    // at 1. Rounding past 1 is caught by drivePosition.
    mixer.setInput(0, &driveForwarder, 1.0f);
    mixer.setInput(1, &offset, 1.0f);
    normalizer.setInput(&mixer);
    normalizer.gain.setValue(0.013888889f, 0.0f); // 1 / 72: (drive + 36) / 72
    clipper.setInput(&inputForwarder);
    clipper.drive.connect(&normalizer);
    clipper.kneeAmount = 1.0f;
    // Gives the clipper a style before the first block; without one it would pass its input
    // through.
    rebuildStyle();
}

float Saturator::driveOffset(int type)
{
    // Shifts the pre-gain range for each curve: Tube runs from -56 to 16 dB, Sigmoid from -30 to
    // 42. The post-gain is computed from the shifted range, so this changes how hard the curve is
    // driven.
    switch (type) {
    case WaveShaper::ArcTan:
        return -3.0f;
    case WaveShaper::Sigmoid:
        return 6.0f;
    case WaveShaper::DivAbs:
        return -8.0f;
    case WaveShaper::PolynomeOrder2:
        return -6.0f;
    case WaveShaper::Tube:
        return -20.0f;
    default:
        return 0.0f;
    }
}

void Saturator::rebuildStyle()
{
    // Built into the style the clipper does not use, then handed over.
    FunctionTableClipper::Style& s = style == &styles[0] ? styles[1] : styles[0];
    // On the first call style is null, so styles[0] is filled; later calls alternate.
    const int type = transferFunction.get();
    const float o = driveOffset(type);
    s.lo = o - driveRange;
    s.hi = o + driveRange;
    s.kneeVariant = kneeVariant;
    s.referenceLevel = -60.0f;
    s.outputTrim = 0.0f;
    // Must come before buildTables, which samples this shaper for the post-gain.
    s.shaper.make(type, hardness, asymmetry, kneeVariant != 0);
    s.buildTables();
    style = &s;
    clipper.setStyle(&s);
}

void Saturator::propertyChanged(AbstractProperty* property)
{
    // Only these three properties shape the tables; drive and knee are read while processing.
    if (property == &transferFunction || property == &asymmetry || property == &hardness)
        rebuildStyle();
}

void Saturator::process(wave::Block*, wave::Block*, int count, int)
{
    // Both given blocks are ignored: the clipper takes its input through inputForwarder, and its
    // block becomes the output.
    setOutput(clipper.pull(count));
}

// --- NoiseSource --------------------------------------------------------------

NoiseSource::NoiseSource(wave::Environment* environment)
    : wave::Source(environment)
    , amplitude(environment, 0.0f)
{
    amplitude.setSmoothedValueRange(-FLT_MAX, FLT_MAX, 1.0f);
    const std::uint32_t high = std::uint32_t(sharedRandom());
    const std::uint32_t low = std::uint32_t(sharedRandom());
    // The modulo keeps 24 bits, of which the upper nine come from high, combined with whatever low
    // holds there. Adding 1 keeps the seed from being 0.
    generator = ((high << 15) | low) % (1u << 24) + 1u;
}

void NoiseSource::produce(wave::Block* block, int count, int)
{
    const wave::Block* a = amplitude.pull(count);
    const bool silent = a->isConstant() && a->data()[0] == 0.0f;
    float* out = block->data();
    std::uint32_t s = generator;
    constexpr std::uint32_t multiplier = 0x41C64E6Du; // 1103515245
    constexpr std::uint32_t increment = 12345u;
    constexpr float scale = 4.656612873e-10f; // 2^-31
    // The generator advances even when silent, so the noise sequence does not depend on the
    // amplitude.
    for (int i = 0; i < count; ++i) {
        // Unsigned overflow wraps, which gives the generator its modulus of 2^32.
        const std::uint32_t s1 = s * multiplier + increment;
        const std::uint32_t s2 = s1 * multiplier + increment;
        // The low 31 bits scale to 0 .. 1 and are then centred, so 0x40000000 gives 0. Adding two
        // such uniform values makes the distribution triangular.
        const float u1 = float(std::int32_t(s1 & 0x7FFFFFFFu)) * scale - 0.5f;
        const float u2 = float(std::int32_t(s2 & 0x7FFFFFFFu)) * scale - 0.5f;
        if (!silent)
            out[i] = (u1 + u2) * sample(a, i);
        // Each sample uses two generator steps, so the second value is carried on.
        s = s2;
    }
    generator = s;
    if (silent)
        block->fillConstant(0.0f, count);
    else
        block->setConstant(false);
}

// --- HardClipper --------------------------------------------------------------

void HardClipper::process(wave::Block* input, wave::Block* block, int count, int)
{
    // Read once, so the whole block is clipped at the same threshold.
    const float t = threshold;
    const auto clip = [t](float x) {
        const float y = std::min(std::max(x, -t), t);
        return x == x ? y : 0.0f;
    };
    // Constant input stays constant, at the cost of a single evaluation.
    if (input->isConstant()) {
        block->fillConstant(clip(input->data()[0]), count);
        return;
    }
    const float* x = input->data();
    float* out = block->data();
    for (int i = 0; i < count; ++i)
        out[i] = clip(x[i]);
    block->setConstant(false);
}
