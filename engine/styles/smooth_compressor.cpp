/*
 * Computes a compressor's gain reduction in two stages and hands it on in decibels. The first
 * stage detects a tilted copy of the input and turns the input down by the resulting envelope. The
 * second stage detects that reduced signal and keeps the larger of a fast and a slow envelope as
 * the reduction. Each stage can be linked to the same stage of a second instance. The linked side
 * that is processed first tries to compute both sides' envelopes in one pass, and ordinary pulls
 * do the work when it cannot.
 */
#include "engine/styles/smooth_compressor.h"

#include "dsp/kernels/function_table.h"
#include "engine/styles/style_helpers.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

using namespace styles;

namespace {

constexpr float feedbackThreshold = -18.0f;          // dB
constexpr float tiltFrequency = 9.781359672546387f;  // log2 of 880 Hz
// The fast envelope's gain before interaction. fastGainMixer adds a small negative product to it:
// with both fast envelopes at 1 that is -0.0123463 * 0.610426 = -0.00754, so the gain sinks from
// 1.00809 to about 1.00056.
constexpr float fastGainOffsetValue = 1.008093237876892f;

// Main detector threshold scale against ratio / 10.
constexpr TablePoint thresholdScaleTable[] = {
    {0.1f, 0.1f},          {0.16f, 0.1048f},     {0.21f, 0.1084f},      {0.3f, 0.1092f},
    {0.41f, 0.110653877f}, {0.5f, 0.112482071f}, {0.6f, 0.113397598f},  {0.8f, 0.114312172f},
    {0.9f, 0.114768982f},  {1.0f, 0.1154f},      {1.1f, 0.1158f},       {1.2f, 0.1178f},
    {2.0f, 0.1187f},       {2.5f, 0.118f},       {3.5f, 0.114768982f},  {4.5f, 0.1138f},
    {5.0f, 0.113f},
};

// Feedback detector ratio / 10 against ratio / 10.
constexpr TablePoint feedbackRatioTable[] = {
    {0.0f, 0.0f}, {1.0f, 1.0f}, {1.2f, 1.1f}, {3.0f, 1.4f}, {4.0f, 1.6f},
};

// Auto-release time against the release position's 3.6 r^2 + 0.1.
constexpr TablePoint autoReleaseTable[] = {
    {0.1f, 0.1f}, {1.6f, 1.6f}, {1.9f, 2.25f}, {2.4f, 3.0f}, {3.3f, 4.5f}, {3.7f, 5.1f},
};

// Sets limits but no values: ratio, range and knee come from each stage's propertyChanged, the
// threshold from a fixed value or a connection. The range limit of 61 leaves room above the
// style's maximum of 60.
void setupDetector(Detector& d, float thresholdMin, float ratioMin, float ratioMax)
{
    setupLinearDetector(d);
    d.threshold.setSmoothedValueRange(thresholdMin, 1.0f);
    d.ratio.setSmoothedValueRange(ratioMin, ratioMax);
    d.range.setSmoothedValueRange(0.0f, 61.0f);
    d.knee.setSmoothedValueRange(0.0f, 73.0f);
}

// Filled by position in braces, so the field order is part of each call. {4, 24, 0.904, 0, 2, ...}
// means attack up to 4, release up to 24, and an attack amount of 0.904 within 0 to 2. Since all
// fields are floats, reordering them would swap values without a compile error.
struct CapacitorShape
{
    float attackMax, releaseMax;
    float attackAmount, attackAmountMin, attackAmountMax;
    float releaseAmount, releaseAmountMin, releaseAmountMax;
    float releaseCurve;
};

// Attack and release times get only their limits here because propertyChanged supplies the values.
// The level amounts and curves are set once, each after its own range.
void setupCapacitor(Capacitor& c, const CapacitorShape& s)
{
    c.attackTime.setSmoothedValueRange(0.0f, s.attackMax);
    c.releaseTime.setSmoothedValueRange(0.0f, s.releaseMax);
    c.attackLevelAmount.setSmoothedValueRange(s.attackAmountMin, s.attackAmountMax);
    c.attackLevelAmount.setValue(s.attackAmount, -1.0f);
    c.attackCurve.setSmoothedValueRange(0.0f, 1.0f);
    c.attackCurve.setValue(0.0f, -1.0f);
    c.releaseLevelAmount.setSmoothedValueRange(s.releaseAmountMin, s.releaseAmountMax);
    c.releaseLevelAmount.setValue(s.releaseAmount, -1.0f);
    c.releaseCurve.setSmoothedValueRange(0.0f, 1.0f);
    c.releaseCurve.setValue(s.releaseCurve, -1.0f);
    c.releaseBehavior = Capacitor::releaseToInput;
}

} // namespace

// ---------------------------------------------------------------- scaled threshold

SmoothCompressor_ScaledThreshold::SmoothCompressor_ScaledThreshold(wave::Environment* environment,
                                                                   FloatParameterBus* threshold,
                                                                   wave::Producer* scale)
    : wave::Source(environment)
    , threshold(threshold)
    , scale(scale)
{
}

// Scales a threshold in dB, so a negative one moves down: -18 at ratio 50 becomes -18 * 1.13 =
// -20.34. A threshold of 0 stays at 0 whatever the ratio.
void SmoothCompressor_ScaledThreshold::produce(wave::BasicBlock<float>* block, int count, int)
{
    const wave::Block* t = threshold->pull(count);
    const wave::Block* s = scale->pull(count);
    float* out = block->data();
    // Rounds up to whole groups of four, so 5 samples become 8. The output must have room for the
    // padded length, and varying inputs must be readable that far.
    const int n = (count + 3) & ~3;
    const float* x = t->data();
    const float* y = s->data();
    // The mixer's reads: the first group of four from both blocks, later
    // groups from sample 0 of a constant threshold, and of a constant scale
    // after a constant threshold. Each input times its gain first: with
    // flushing on, that product turns a subnormal into 0 before the two meet.
    const bool spreadThreshold = t->isConstant();
    const bool spreadScale = spreadThreshold && s->isConstant();
    const __m128 g = _mm_set1_ps(unityGain);
    const __m128 t0 = _mm_set1_ps(x[0]), s0 = _mm_set1_ps(y[0]);
    auto group = [&](int i, __m128 tv, __m128 sv) {
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(g, tv), _mm_mul_ps(g, sv)));
    };
    if (n > 0)
        group(0, _mm_loadu_ps(x), _mm_loadu_ps(y));
    for (int i = 4; i < n; i += 4)
        group(i, spreadThreshold ? t0 : _mm_loadu_ps(x + i), spreadScale ? s0 : _mm_loadu_ps(y + i));
    block->setConstant(false);
}

// ---------------------------------------------------------------- feedback stage

SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm(
    wave::Environment* environment)
    : wave::MultiProducer(environment, 2, wave::noOwnBlock)
    , inputForwarder(environment)
    , outputs(environment, 2)
    , frequencySource(environment, tiltFrequency)
    , fastCapacitor(environment, &sharedExpTable())
    , slowCapacitor(environment, &sharedExpTable())
    , detector(environment)
    , eq(environment, 1, 0)
    , envelopeMixer(environment, 2)
    , frequencyMixer(environment, 2)
    , frequencyModulator(environment)
    , gainTransform(environment)
    , inputGain(environment)
{
    // The limits are in octaves like the value itself: 9 is 512 Hz and 11 is 2048 Hz.
    frequencySource.parameter.setRange(9.0f, 11.0f);
    frequencySource.setValue(tiltFrequency, -1.0f);

    setupCapacitor(fastCapacitor, {101.0f, 102.0f, 1.0f, 1.0f, 2.0f, 0.9866940975189209f, 0.0f, 2.0f, 0.0f});
    setupCapacitor(slowCapacitor, {900.0f, 101.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f, 2.0f, 0.00419999985024333f});

    setupDetector(detector, -180.0f, 0.0f, 17.0f);
    // propertyChanged leaves this value alone. The style's threshold setting reaches only the main
    // stage's detector, so this stage starts reducing at the same level whatever that setting is.
    detector.threshold.setValue(feedbackThreshold, -1.0f);

    // The tilt shapes only what the detector hears. inputGain takes the untilted input, so the
    // filter changes when the stage reacts but does not colour the signal passed on.
    eq.coefficientCalculation = EQFilter::Matched;
    eq.shape = AnalogFilterPrototype::TiltShelf;
    eq.gain.setSmoothedValueRange(-1.0f, 1.0f);
    eq.gain.setValue(-0.11600112915039062f, -1.0f);
    eq.q.setSmoothedValueRange(0.0f, 1.0f);
    eq.q.setValue(0.25f, -1.0f);
    eq.slope = 1.0f;
    eq.enabled = true;
    eq.perSampleGain = false;

    envelopeMixer.operation = Mixer::MaxAbs;
    frequencyMixer.operation = Mixer::Add;

    frequencyModulator.rate.setRange(0.0f, 10.0f);
    frequencyModulator.rate = 6.0f;
    frequencyModulator.depth = 0.407f;
    frequencyModulator.interpolationMode = RandomModulator::InterpolationMode::Linear;
    frequencyModulator.polarity = Polarity::Unipolar;

    // Turns an envelope into a gain by swapping the output ends: envelope 0 gives gain 1 and
    // envelope 1 gives gain 0. The input ends must stay in rising order, because stepsAsBuilt
    // turns down the joint run otherwise.
    gainTransform.inputLow = 0.0f;
    gainTransform.inputHigh = 1.0f;
    gainTransform.outputLow = 1.0f;
    gainTransform.outputHigh = 0.0f;

    inputGain.gain.setSmoothedValueRange(0.0f, 1.0f);
    inputGain.gain.setValue(1.0f, -1.0f);

    // Fixed wiring.
    outputs.setInput(0, &inputGain);
    // Output 0 carries the turned-down signal to the main detector. Output 1 exposes this stage's
    // fast envelope, which the main stage multiplies with its own in interactionMixer.
    outputs.setInput(1, &fastCapacitor);
    fastCapacitor.setInput(&detector);
    slowCapacitor.setInput(&detector);
    // Both follow the detector and both run linked: one pass for the two.
    fastCapacitor.sibling = &slowCapacitor;
    slowCapacitor.sibling = &fastCapacitor;
    // Both this path and inputGain start at inputForwarder, so despite the stage's name nothing
    // loops back from its output. A pull on inputGain can therefore run through transform, mixer,
    // capacitors, detector and filter to the input without meeting itself.
    detector.setInput(&eq);
    eq.frequency.connect(&frequencyMixer);
    eq.setInput(&inputForwarder);
    setupMixerInput(envelopeMixer, 0, &fastCapacitor, 0.760859489440918f, 0.0f, 2.0f);
    setupMixerInput(envelopeMixer, 1, &slowCapacitor, 0.7686328887939453f, 0.0f, 2.0f);
    setupMixerInput(frequencyMixer, 0, &frequencyModulator, 1.0f, 0.0f, 2.0f);
    setupMixerInput(frequencyMixer, 1, &frequencySource, 1.0f, 1.0f, 2.0f);
    gainTransform.setInput(&envelopeMixer);
    inputGain.gain.connect(&gainTransform);
    inputGain.setInput(&inputForwarder);

    // Brings times, ratio and the modulator's gain in line with the properties' starting values,
    // which would otherwise not reach the blocks until a property changed.
    propertyChanged(nullptr);
}

SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::~SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm()
{
    // A linked partner holds a raw pointer to this stage, which must be cleared before the stage
    // goes away.
    unlink();
}

void SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::produceAll(wave::Block** current, int count, int)
{
    // After a joint run the samples are already in inputGain's block although inputGain itself did
    // not run, so pulling it would compute them a second time. The flag says that a frame has been
    // recorded at all; the frame number rejects results left from an earlier frame.
    if (stepsFilled && stepsFrame == env->frame()) {
        // The joint run left the reduced signal in inputGain's block.
        current[0] = inputGain.block();
        current[1] = fastCapacitor.pull(count);
        return;
    }
    for (int i = 0; i < 2; ++i)
        current[i] = outputs.output(i)->pull(count);
}

void SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::propertyChanged(AbstractProperty*)
{
    frequencySource.setValue(tiltFrequency, -1.0f);

    // The two capacitors share one attack setting about nine times apart: 0.002 gives roughly
    // 0.002 here and 0.018 for the slow one. The releases arrive already split by the main stage
    // and get only a small correction.
    fastCapacitor.attackTime.setValue(scaled(attack, 0.999086380004883), -1.0f);
    fastCapacitor.releaseTime.setValue(scaled(fastRelease, 1.00868797302246), -1.0f);
    fastCapacitor.autoRelease = autoRelease.get();
    fastCapacitor.autoReleaseTime = scaled(autoReleaseTime, 1.0904595820011311);

    slowCapacitor.attackTime.setValue(scaled(attack, 8.99405670166016), -1.0f);
    slowCapacitor.releaseTime.setValue(scaled(slowRelease, 1.00228691101074), -1.0f);
    slowCapacitor.autoRelease = autoRelease.get();
    slowCapacitor.autoReleaseTime = scaled(autoReleaseTime, 1.23502540588379);

    const float q = scaled(ratio, 0.100000001490116);
    // The table works on ratio / 10, hence the factor of 10 on the way out. Ratio 30 looks up 3.0,
    // finds 1.4 and sets 14; ratio 40 sets 16. High ratios are flattened this way, under the
    // detector's limit of 17.
    detector.ratio.setValue(10.0f * piecewiseLinear(feedbackRatioTable, q), -1.0f);
    detector.range.setValue(range, -1.0f);
    detector.knee.setValue(knee, -1.0f);

    // Switches the modulation by gain, leaving the wiring as it is. At 0 the tilt stays at 880 Hz.
    // At 1 the modulator's output is added in octaves, so a value of 0.4 moves it to 880 * 2^0.4,
    // about 1161 Hz.
    frequencyMixer.input(0)->gain.setValue(characterProcessing.get() ? 1.0f : 0.0f, -1.0f);
}

// Returns at once when unlinked, so calling it twice does no harm. The partner's pointer is
// cleared only if it still points here, which keeps a link the partner may have to another stage.
void SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::unlink()
{
    if (partner == nullptr)
        return;
    SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm* other = partner;
    unpairCapacitor(fastCapacitor);
    unpairCapacitor(slowCapacitor);
    unpairFilter(eq);
    if (other->partner == this)
        other->partner = nullptr;
    partner = nullptr;
}

// Replaces any earlier link on both sides before making the new one, so no former partner is left
// pointing at either stage. Null or the stage itself just unlinks, which is how the main stage
// drops this link.
void SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm::link(
    SmoothCompressor_MainCompressorAlgorithm_FeedbackAlgorithm* other)
{
    unlink();
    if (other == nullptr || other == this)
        return;
    other->unlink();
    partner = other;
    other->partner = this;
    pairCapacitors(fastCapacitor, other->fastCapacitor);
    pairCapacitors(slowCapacitor, other->slowCapacitor);
    pairFilters(eq, other->eq, 2);
}

// ---------------------------------------------------------------- main stage

SmoothCompressor_MainCompressorAlgorithm::SmoothCompressor_MainCompressorAlgorithm(wave::Environment* environment)
    : wave::Filter(environment)
    , thresholdBus(environment, 0.0f)
    , thresholdScale(environment, 1.0f)
    , fastGainOffset(environment, fastGainOffsetValue)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , fastGainMixer(environment, 2)
    , interactionMixer(environment, 2)
    , fastCapacitor(environment, &sharedExpTable())
    , slowCapacitor(environment, &sharedExpTable())
    , feedback(environment)
    , detector(environment)
    , peakMixer(environment, 2)
    , scaledThreshold(environment, &thresholdBus, &thresholdScale)
{
    thresholdBus.setSmoothedValueRange(-60.0f, 1.0f);
    thresholdBus.setValue(0.0f, -1.0f);
    thresholdScale.parameter.setRange(1.0f, 2.0f);
    fastGainOffset.parameter.setRange(1.0f, 2.0f);
    fastGainOffset.setValue(fastGainOffsetValue, -1.0f);

    fastGainMixer.operation = Mixer::Add;
    interactionMixer.operation = Mixer::Multiply;
    peakMixer.operation = Mixer::MaxAbs;

    setupCapacitor(fastCapacitor, {1.0f, 5.0f, 1.0f, 1.0f, 2.0f, 1.0f, 1.0f, 2.0f, 0.0f});
    setupCapacitor(slowCapacitor, {4.0f, 24.0f, 0.9040000438690186f, 0.0f, 2.0f, 1.0f, 1.0f, 2.0f, 0.00419999985024333f});
    setupDetector(detector, -143.0f, 1.0f, 101.0f);

    propertyChanged(nullptr);

    // Fixed wiring.
    feedback.inputForwarder.setInput(&inputForwarder);
    // The negative weight lowers the fast gain as the fast envelopes of both stages rise together.
    // Because they are multiplied, either one at 0 leaves the offset alone. The range has to reach
    // below 0 for this weight.
    setupMixerInput(fastGainMixer, 0, &interactionMixer, -0.012346267700195312f, -1.0f, 1.0f);
    setupMixerInput(fastGainMixer, 1, &fastGainOffset, 1.0f, 1.0f, 2.0f);
    setupMixerInput(interactionMixer, 0, &fastCapacitor, 0.6104259490966797f, 0.0f, 2.0f);
    setupMixerInput(interactionMixer, 1, feedback.output(1), 1.0f, 1.0f, 2.0f);
    fastCapacitor.setInput(&detector);
    slowCapacitor.setInput(&detector);
    // The slow pair runs linked, the fast one plain: one pass for the four.
    fastCapacitor.companion = &slowCapacitor;
    slowCapacitor.companion = &fastCapacitor;
    // The main detector hears the signal after the first stage has reduced it, so the second stage
    // reacts to what is left of the peaks.
    detector.setInput(feedback.output(0));
    // The threshold comes from this connection, which is why propertyChanged sets the detector's
    // ratio, range and knee but no threshold.
    detector.threshold.connect(&scaledThreshold);
    // The fast envelope's gain follows fastGainMixer sample by sample.
    peakMixer.input(0)->gain.setSmoothedValueRange(-unbounded, unbounded);
    peakMixer.input(0)->gain.setValue(1.0f, -1.0f);
    peakMixer.input(0)->gain.connect(&fastGainMixer);
    peakMixer.input(0)->setSource(&fastCapacitor);
    setupMixerInput(peakMixer, 1, &slowCapacitor, 1.0f, 1.0f, 2.0f);
    outputForwarder.setInput(&peakMixer);
}

SmoothCompressor_MainCompressorAlgorithm::~SmoothCompressor_MainCompressorAlgorithm()
{
    unlink();
}

// The result of runJointly is not needed: if it declines, the pulls below compute the envelopes in
// the usual way. The lastFrame test skips the joint run when this side's slow capacitor has
// already run in the current frame.
void SmoothCompressor_MainCompressorAlgorithm::process(wave::Block*, wave::Block* output, int count, int)
{
    // The side pulled first runs both sides' envelopes jointly where it can.
    if (partner != nullptr && slowCapacitor.lastFrame() != env->frame())
        runJointly(count);
    // On success the samples are already in output. Otherwise the mixers run and their block is
    // passed on as the output.
    if (!renderOutputStage(output, count))
        setOutput(outputForwarder.pull(count));
}

namespace {

// Pointers are for values that may change per sample, plain floats for gains held over the block.
// slowGain is read beyond its first value only when constantSlowGain is false.
struct OutputStageTerms
{
    const float *fast, *feedbackFast, *offset, *slow, *slowGain;
    float interaction0, interaction1, gain0, gain1;
    bool constantSlowGain, unitySlowGain;
};

// renderOutputStage's loop eight at a time over whole groups of n, each lane
// with the four-wide loop's operations; returns the samples done.
__attribute__((target("avx2"))) int outputStageEightWide(const OutputStageTerms& t, float* out, int n)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 i0 = _mm256_set1_ps(t.interaction0), i1 = _mm256_set1_ps(t.interaction1);
    const __m256 g0 = _mm256_set1_ps(t.gain0), g1 = _mm256_set1_ps(t.gain1);
    const __m256 slowGain = _mm256_set1_ps(t.slowGain[0]);
    int i = 0;
    // Stops at the last whole group of eight: for n = 12 it does 8 samples and returns 8, and the
    // four-wide loop does the other 4.
    for (; i + 8 <= n; i += 8) {
        const __m256 f = _mm256_loadu_ps(t.fast + i);
        const __m256 product =
            _mm256_mul_ps(_mm256_mul_ps(i0, f), _mm256_mul_ps(i1, _mm256_loadu_ps(t.feedbackFast + i)));
        // Multiplying and adding stay separate steps, as in the four-wide loop. A fused
        // multiply-add rounds once instead of twice, so samples done here could differ in the last
        // bit from those done there.
        const __m256 sum =
            _mm256_add_ps(_mm256_mul_ps(g0, product), _mm256_mul_ps(g1, _mm256_loadu_ps(t.offset + i)));
        // Adding +0 turns a sum of -0 into +0 and leaves other numbers as they are. Both loop
        // widths need this step to give the same bits.
        const __m256 g = _mm256_add_ps(_mm256_setzero_ps(), sum);
        const __m256 level = _mm256_mul_ps(_mm256_and_ps(f, absMask), g);
        __m256 other = _mm256_and_ps(_mm256_loadu_ps(t.slow + i), absMask);
        if (!t.unitySlowGain)
            other = _mm256_mul_ps(other, t.constantSlowGain ? slowGain : _mm256_loadu_ps(t.slowGain + i));
        _mm256_storeu_ps(out + i, _mm256_max_ps(level, other));
    }
    return i;
}

} // namespace

// Computes max(|fast| * gain, |slow| * slowGain) in one loop instead of running four blocks, where
// gain is gg[0] * (ig[0] * fast * ig[1] * fb) + gg[1] * offset. It returns false before writing
// any output when a block has already run this frame, the wiring or an operation differs, or a
// gain does not suit the formula.
bool SmoothCompressor_MainCompressorAlgorithm::renderOutputStage(wave::Block* output, int count)
{
    if (!noneRanThisFrame(env, {&outputForwarder, &peakMixer, &fastGainMixer, &interactionMixer}))
        return false;
    Mixer& peak = peakMixer;
    Mixer& gain = fastGainMixer;
    Mixer& inter = interactionMixer;
    // The wiring is looked at again only after it or a bus connection may have changed.
    if (!outputWiring.holds(*env) &&
        !outputWiring.note(
            *env, outputForwarder.input() == &peak && peak.operation.get() == Mixer::MaxAbs &&
                      peak.inputCount.get() == 2 && peak.input(0)->source() == &fastCapacitor &&
                      peak.input(0)->gain.producer() == &gain && peak.input(1)->source() == &slowCapacitor &&
                      gain.operation.get() == Mixer::Add && gain.isFastPath() && gain.inputCount.get() == 2 &&
                      gain.input(0)->source() == &inter && gain.input(1)->source() == &fastGainOffset &&
                      inter.operation.get() == Mixer::Multiply && inter.inputCount.get() == 2 &&
                      inter.input(0)->source() == &fastCapacitor && inter.input(1)->source() == feedback.output(1)))
        return false;
    // Fast gain: both inputs heard, not both at unity (the mixer's plain weighted sum).
    float gg[2], ig[2];
    auto zero = [](float g) { return std::fabs(g) <= wave::floatTolerance; };
    auto unity = [](float g) { return std::fabs(g - 1.0f) <= wave::floatTolerance; };
    // The loops spread one gain per input over the whole block, so gains that cannot be read as
    // held values have to go through the mixer itself.
    if (!gain.readHeldGains(count, gg, 2))
        return false;
    if (zero(gg[0]) || zero(gg[1]) || (unity(gg[0]) && unity(gg[1])) || !inter.readHeldGains(count, ig, 2))
        return false;
    // The pulls in the mixers' order.
    const float* fast = fastCapacitor.pull(count)->data();
    const float* fb = feedback.output(1)->pull(count)->data();
    const float* offset = fastGainOffset.pull(count)->data();
    const float* slow = slowCapacitor.pull(count)->data();
    // This gain is pulled as a block because it may move. The loops therefore know three cases:
    // constant and near 1, where the multiplication is skipped; constant, where one value is
    // spread; and moving, where it is loaded per group.
    const wave::Block* sg = peak.input(1)->gain.pull(count);
    peak.noteGainRead(count);
    float* out = output->data();
    const int n = (count + 3) & ~3;
    const bool constantSlowGain = sg->isConstant();
    const bool unitySlowGain = constantSlowGain && unity(sg->data()[0]);
    const OutputStageTerms terms{fast, fb, offset, slow, sg->data(), ig[0], ig[1], gg[0], gg[1], constantSlowGain,
                                 unitySlowGain};
    // The eight-wide function is compiled for AVX2 whatever the rest of the file targets, so it
    // may be called only after this check; a processor without AVX2 would fault. Without it done
    // is 0 and the loop below covers all samples.
    const int done = vectorAvx2Available() ? outputStageEightWide(terms, out, n) : 0;
    // Four at a time (blocks are padded to groups of four). std::max(a, b)
    // gives a unless a < b: that is _mm_max_ps(b, a), NaNs included.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 i0 = _mm_set1_ps(ig[0]), i1 = _mm_set1_ps(ig[1]);
    const __m128 g0 = _mm_set1_ps(gg[0]), g1 = _mm_set1_ps(gg[1]);
    const __m128 slowGain = _mm_set1_ps(sg->data()[0]);
    for (int i = done; i < n; i += 4) {
        const __m128 f = _mm_loadu_ps(fast + i);
        const __m128 product = _mm_mul_ps(_mm_mul_ps(i0, f), _mm_mul_ps(i1, _mm_loadu_ps(fb + i)));
        const __m128 sum = _mm_add_ps(_mm_mul_ps(g0, product), _mm_mul_ps(g1, _mm_loadu_ps(offset + i)));
        const __m128 g = _mm_add_ps(_mm_setzero_ps(), sum);
        // The absolute value is taken before the gain, so a negative gain gives a negative level.
        // With fast at 0.5 and gain at -1 the level is -0.5, and a slow envelope of 0 wins.
        const __m128 level = _mm_mul_ps(_mm_and_ps(f, absMask), g);
        __m128 other = _mm_and_ps(_mm_loadu_ps(slow + i), absMask);
        if (!unitySlowGain)
            other = _mm_mul_ps(other, constantSlowGain ? slowGain : _mm_loadu_ps(sg->data() + i));
        // The operand order decides what a NaN does, since _mm_max_ps returns its second operand
        // when either is NaN. A NaN level next to a slow value of 0.3 gives 0.3, while a NaN in
        // the slow value passes through.
        _mm_storeu_ps(out + i, _mm_max_ps(level, other));
    }
    output->setConstant(false);
    return true;
}

// The joint run replaces the envelope mixer, transform, input gain and detector with direct
// calculations, so this has to confirm that the blocks still form that exact chain. An extra gain
// input, a mute, another source or a block that already ran this frame sends the work back to
// ordinary pulls.
bool SmoothCompressor_MainCompressorAlgorithm::stepsAsBuilt() const
{
    const FeedbackAlgorithm& f = feedback;
    const Mixer& m = f.envelopeMixer;
    const TransformFilter& t = f.gainTransform;
    const VolumeFilter& v = f.inputGain;
    if (!noneRanThisFrame(env, {&m, &t, &v, &detector}))
        return false;
    // Plain fields, read every call: the transform's range as it maps it
    // (rising and not empty) and the capacitors' pairings.
    if (!(t.inputHigh - t.inputLow > wave::floatTolerance) || slowCapacitor.companion != &fastCapacitor ||
        f.fastCapacitor.sibling != &f.slowCapacitor)
        return false;
    // The wiring is looked at again only after it or a bus connection may have changed.
    return stepsWiring.holds(*env) ||
           stepsWiring.note(*env, m.operation.get() == Mixer::MaxAbs && m.inputCount.get() == 2 &&
                                      m.input(0)->source() == &f.fastCapacitor &&
                                      m.input(1)->source() == &f.slowCapacitor && t.input() == &m &&
                                      v.input() == &f.inputForwarder && v.gain.producer() == &t &&
                                      v.secondGainInput() == nullptr && v.mute() == nullptr &&
                                      f.outputs.input(0) == &v && detector.input() == f.output(0) &&
                                      fastCapacitor.input() == &detector && slowCapacitor.input() == &detector);
}

// Needs both sides linked to each other, in the same environment, with their capacitors paired to
// match and their chains unchanged. Any mismatch returns false before jointSteps is touched.
bool SmoothCompressor_MainCompressorAlgorithm::runJointly(int count)
{
    SmoothCompressor_MainCompressorAlgorithm* other = partner;
    if (other->partner != this || other->environment() != env || !stepsAsBuilt() || !other->stepsAsBuilt() ||
        feedback.fastCapacitor.partner != &other->feedback.fastCapacitor ||
        slowCapacitor.partner != &other->slowCapacitor || fastCapacitor.partner != &other->fastCapacitor)
        return false;
    // prepare, fill and finish reach all blocks through side, so both entries must be set before
    // the call. Side 0 is this instance, the same order as in laterIn.
    jointSteps.side[0] = this;
    jointSteps.side[1] = other;
    // Only addresses are taken here. The detector blocks get this frame's samples from fill, and
    // the main capacitors must read them after that.
    const float* const laterIn[2] = {detector.block()->data(), other->detector.block()->data()};
    return Capacitor::runLinkedTwiceThenCompanion(&feedback.fastCapacitor, jointSteps, &slowCapacitor, laterIn,
                                                  count);
}

// Pulls the inputs and settings of both sides and reduces them to pointers and numbers for fill.
// It gives up if an envelope gain moves within the block, since EnvelopeGain holds one number for
// each, or if either detector cannot prepare its curve.
bool SmoothCompressor_MainCompressorAlgorithm::JointSteps::prepare(int count)
{
    // Each side's pulls in its blocks' order: input gain, envelope gains, detector settings.
    for (int k = 0; k < 2; ++k) {
        FeedbackAlgorithm& f = side[k]->feedback;
        input[k] = f.inputForwarder.pull(count)->data();
        const wave::Block* g0 = f.envelopeMixer.input(0)->gain.pull(count);
        const wave::Block* g1 = f.envelopeMixer.input(1)->gain.pull(count);
        if (!g0->isConstant() || !g1->isConstant())
            return false;
        // The mixer takes a unity gain as none.
        auto applied = [](float g) { return std::fabs(g - 1.0f) <= wave::floatTolerance ? 1.0f : g; };
        const TransformFilter& t = f.gainTransform;
        // Filled by position: the two envelope gains, the transform's input ends, then the output
        // values at those ends.
        gain[k] = EnvelopeGain{applied(g0->data()[0]), applied(g1->data()[0]), t.inputLow, t.inputHigh,
                               t.outputLow, t.outputHigh};
        if (!side[k]->detector.prepareCurveRun(count, curve[k]))
            return false;
    }
    // The kernel's parts take a downward curve with only the threshold moving and no range knee.
    partsHold = true;
    for (int k = 0; k < 2; ++k) {
        const DetectorCurveSettings& c = curve[k];
        // For settings 1 to 4 parts takes at most the first value, so they must not step through
        // the block; the threshold keeps its pointer and a moving flag. One unsuitable side clears
        // partsHold for both. prepare still succeeds, because fill follows every step itself.
        partsHold = partsHold && !c.upward && c.oneMinus && c.steps[1] == 0 && c.steps[2] == 0 &&
                    c.steps[3] == 0 && c.steps[4] == 0 && !(c.values[3][0] > 1.1920929e-7f);
        FeedbackAlgorithm& f = side[k]->feedback;
        parts.a[k] = f.fastCapacitor.block()->data();
        parts.b[k] = f.slowCapacitor.block()->data();
        parts.x[k] = input[k];
        parts.envelope[k] = f.envelopeMixer.block()->data();
        parts.gain[k] = f.gainTransform.block()->data();
        parts.level[k] = f.inputGain.block()->data();
        parts.out[k] = side[k]->detector.block()->data();
        parts.threshold[k] = c.values[0];
        parts.moving[k] = c.steps[0] != 0;
        const EnvelopeGain& g = gain[k];
        parts.ga[k] = g.ga;
        parts.gb[k] = g.gb;
        parts.low[k] = g.low;
        parts.high[k] = g.high;
        parts.atLow[k] = g.atLow;
        parts.atHigh[k] = g.atHigh;
        parts.ratio[k] = c.values[1][0];
        parts.knee[k] = c.values[2][0];
        parts.range[k] = c.values[4][0];
        parts.scaleOut[k] = c.scaleOut;
    }
    return true;
}

// Handles samples begin up to but not including end. The first-stage capacitors must already have
// written that stretch, since it is read here. The reduced level is written first because the
// detector curve then reads it.
void SmoothCompressor_MainCompressorAlgorithm::JointSteps::fill(int begin, int end)
{
    const int n = end - begin;
    for (int k = 0; k < 2; ++k) {
        FeedbackAlgorithm& f = side[k]->feedback;
        float* level = f.inputGain.block()->data() + begin;
        vectorEnvelopeGainAvx2(f.fastCapacitor.block()->data() + begin, f.slowCapacitor.block()->data() + begin,
                               input[k] + begin, f.envelopeMixer.block()->data() + begin,
                               f.gainTransform.block()->data() + begin, level, n, gain[k]);
        // Works on a copy so that each call offsets from the start of the block and offsets do not
        // add up across calls. At begin = 64 a setting with step 1 moves on 64 values, while one
        // with step 0 stays on its single value.
        DetectorCurveSettings c = curve[k];
        for (int s = 0; s < 5; ++s)
            c.values[s] += c.steps[s] * begin;
        vectorDetectorCurveAllAvx2(level, side[k]->detector.block()->data() + begin, n, c);
    }
}

void SmoothCompressor_MainCompressorAlgorithm::JointSteps::finish()
{
    // The mixer, transform and input gain are not run this frame: only the
    // detector reads them, and its block is done.
    for (auto* s : side) {
        s->detector.finishCurveRun();
        // Tells produceAll that this frame's reduced signal is ready, so later pulls on the first
        // stage reuse the block.
        s->feedback.stepsFrame = s->environment()->frame();
        s->feedback.stepsFilled = true;
    }
}

void SmoothCompressor_MainCompressorAlgorithm::propertyChanged(AbstractProperty*)
{
    const float q = scaled(ratio, 0.100000001490116);
    // Ratio 10 looks up 1.0, finds 0.1154 and sets a scale of 1.154. Ratio 1 gives 0.1 and so a
    // scale of 1, which leaves the threshold unchanged.
    thresholdScale.setValue(10.0f * piecewiseLinear(thresholdScaleTable, q), -1.0f);
    fastGainOffset.setValue(fastGainOffsetValue, -1.0f);

    // One release setting is split about five to one: a release of 10 gives 4.35 and 22.5, within
    // the capacitors' limits of 5 and 24. Both stages use these two values.
    const float fastRelease = scaled(release, 0.434842109680176);
    const float slowRelease = scaled(release, 2.25011444091797);

    fastCapacitor.attackTime.setValue(attack, -1.0f);
    fastCapacitor.releaseTime.setValue(fastRelease, -1.0f);
    fastCapacitor.autoRelease = autoRelease.get();
    fastCapacitor.autoReleaseTime = scaled(autoReleaseTime, 0.851851463317871);

    slowCapacitor.attackTime.setValue(attack * 9.0f, -1.0f);
    slowCapacitor.releaseTime.setValue(slowRelease, -1.0f);
    slowCapacitor.autoRelease = autoRelease.get();
    slowCapacitor.autoReleaseTime = autoReleaseTime.get();

    feedback.ratio = ratio.get();
    feedback.knee = knee.get();
    feedback.fastRelease = fastRelease;
    // The attack is passed on unsplit, because the first stage applies its own factor of about
    // nine to its slow capacitor.
    feedback.attack = attack.get();
    feedback.slowRelease = slowRelease;
    feedback.range = range.get();
    feedback.autoRelease = autoRelease.get();
    feedback.autoReleaseTime = autoReleaseTime.get();
    feedback.characterProcessing = characterProcessing.get();

    detector.ratio.setValue(ratio, -1.0f);
    detector.range.setValue(range, -1.0f);
    detector.knee.setValue(knee, -1.0f);
}

// Unpairs the capacitors and the first stage before the partner pointers are cleared. Without a
// partner it does nothing.
void SmoothCompressor_MainCompressorAlgorithm::unlink()
{
    if (partner == nullptr)
        return;
    SmoothCompressor_MainCompressorAlgorithm* other = partner;
    unpairCapacitor(fastCapacitor);
    unpairCapacitor(slowCapacitor);
    feedback.link(nullptr);
    if (other->partner == this)
        other->partner = nullptr;
    partner = nullptr;
}

// other->unlink() also frees the partner's first stage, so the two first stages can be linked to
// each other at the end. Null or the stage itself leaves this one unlinked.
void SmoothCompressor_MainCompressorAlgorithm::link(SmoothCompressor_MainCompressorAlgorithm* other)
{
    unlink();
    if (other == nullptr || other == this)
        return;
    other->unlink();
    partner = other;
    other->partner = this;
    pairCapacitors(fastCapacitor, other->fastCapacitor);
    pairCapacitors(slowCapacitor, other->slowCapacitor);
    feedback.link(&other->feedback);
}

// ---------------------------------------------------------------- style

namespace {

// Attack and release are control positions and pass through the curves in
// SmoothCompressor::propertyChanged: an attack of 0.2 becomes 0.002. The ratio of 50 is used as it
// stands.
ThirdGenerationStyle::Defaults smoothDefaults()
{
    ThirdGenerationStyle::Defaults d;
    d.attack = 0.2f;
    d.knee = 6.0f;
    d.characterProcessing = false;
    d.rangeMaximum = 60.0f;
    d.range = 60.0f;
    d.ratio = 50.0f;
    d.release = 0.5f;
    d.threshold = -18.0f;
    d.modulatorRate = 6.816186428070068f;
    d.modulatorDepth = 0.029f;
    d.modulatorPolarity = Polarity::Unipolar;
    return d;
}

} // namespace

SmoothCompressor::SmoothCompressor(wave::Environment* environment)
    : ThirdGenerationStyle(environment, smoothDefaults())
    , converter(environment)
    , main(environment)
{
    converter.conversion = DBConverter::reductionToDecibels;
    wire();
    propertyChanged(nullptr);
}

SmoothCompressor::~SmoothCompressor()
{
    // Has to happen here, while main and converter still exist. Members are destroyed before the
    // base destructor runs, so unlinking there would come too late.
    link(nullptr);
}

void SmoothCompressor::wire()
{
    main.setInput(&inputForwarder);
    // The bus carries the threshold as a signal, so it can change within a block; scaledThreshold
    // multiplies it by the ratio's scale before the main detector reads it.
    main.thresholdBus.connect(&thresholdMixer);
    // The stereo link acts on the reduction fraction, before the conversion to dB.
    converter.setInput(throughTap(&main));
    outputForwarder.setInput(&converter);
}

// The cast is unchecked, so other must be a SmoothCompressor too.
void SmoothCompressor::pairBlocks(ThirdGenerationStyle& other)
{
    main.link(&static_cast<SmoothCompressor&>(other).main);
    converter.link(&static_cast<SmoothCompressor&>(other).converter);
}

// The argument is not needed for main, which remembers its own partner and clears both sides of
// the link.
void SmoothCompressor::unpairBlocks(ThirdGenerationStyle&)
{
    main.link(nullptr);
    converter.link(nullptr);
}

void SmoothCompressor::propertyChanged(AbstractProperty*)
{
    applyThresholdSettings();
    main.ratio = ratio.get();
    main.knee = knee.get();

    const float a = attack;
    // A cubic law, a^3 / 4, which gives short attacks most of the control's travel: position 0.5
    // gives 0.03125 and position 1 gives 0.25.
    main.attack = a * a * (0.25f * a);

    const float r = release;
    main.release = releaseLaw(r, 0.9641732355355818, double(0.02f));
    main.range = range.get();
    main.autoRelease = autoRelease.get();

    // Maps position 0 to 0.1 and position 1 to 3.7, the two ends of autoReleaseTable. Position 0.5
    // gives 0.25 * 3.6 + 0.1 = 1.0, which the table leaves at 1.0, and the final factor makes it
    // about 0.847.
    const float v = float(double(r * r) * double(3.6f) + double(0.1f));
    main.autoReleaseTime = scaled(piecewiseLinear(autoReleaseTable, v), 0.846822738647461);

    main.characterProcessing = characterProcessing.get();
}
