#include "engine/styles/versatile_compressor.h"

#include "dsp/kernels/function_table.h"
#include "dsp/kernels/vector_kernels.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "engine/styles/style_helpers.h"

#include <cmath>

using namespace styles;

namespace {

// Attack level amount of the envelope against the Attack position.
constexpr TablePoint attackLevelAmountTable[] = {
    {0.0f, 1.0f},
    {0.2f, 1.0f},
    {0.25f, 1.0f},
    {0.28029346466064453f, 1.0502967834472656f},
    {0.32f, 1.175126075744629f},
    {0.33f, 1.2235937118530273f},
    {0.34f, 1.3132143020629883f},
    {0.35f, 1.5304069519042969f},
    {0.39f, 1.8271598815917969f},
    {0.41f, 1.9451313018798828f},
    {0.42f, 2.002743721008301f},
    {0.43f, 2.17f},
    {0.5f, 2.014f},
    {0.6f, 1.784f},
    {1.0f, 1.1f},
};

// Attack curve of the envelope against the Attack position.
constexpr TablePoint attackCurveTable[] = {
    {0.0f, 0.0f},
    {0.2f, 0.0f},
    {0.25f, 0.0f},
    {0.2716054916381836f, -0.0008f},
    {0.3228168487548828f, -0.0012f},
    {0.3342475891113281f, -0.0022869110107421875f},
    {0.34f, -0.003658294677734375f},
    {0.35f, -0.008230209350585938f},
    {0.37f, -0.010517120361328125f},
    {0.38f, -0.014174461364746094f},
    {0.43f, -0.032f},
    {0.5f, -0.04f},
    {0.6f, -0.053f},
    {1.0f, -0.078f},
};

// Slew-limiter attack time against the envelope's attack time.
constexpr TablePoint linearAttackTable[] = {
    {0.0f, 0.08f}, {0.02f, 0.15f}, {0.2f, 0.32f}, {1.0f, 1.0f},
};

// Slew-limiter release time against the envelope's release time.
constexpr TablePoint linearReleaseTable[] = {
    {0.0f, 0.38f}, {0.9f, 1.4f}, {2.0f, 2.8f}, {3.0f, 4.2f},
};

constexpr float lowBlendGainValue = 0.020347507670521736f;
constexpr float negativeBlendGainValue = 0.09f;
constexpr float linearGainBaseValue = 0.9f;

inline float signOf(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

void setupDetector(Detector& d)
{
    setupLinearDetector(d);
    d.threshold.setSmoothedValueRange(-unbounded, unbounded);
    d.ratio.setSmoothedValueRange(-unbounded, unbounded);
    d.range.setSmoothedValueRange(-unbounded, unbounded);
    d.knee.setSmoothedValueRange(-unbounded, unbounded);
}

// A low-pass band of one section.
void setupHighCut(EQFilter& f, float frequency, float minimumFrequency, float maximumFrequency, float q)
{
    f.coefficientCalculation = EQFilter::Matched;
    f.shape = AnalogFilterPrototype::LowPass;
    f.frequency.setSmoothedValueRange(minimumFrequency, maximumFrequency);
    f.frequency.setValue(frequency, -1.0f);
    f.gain.setSmoothedValueRange(0.0f, 1.0f);
    f.gain.setValue(0.0f, -1.0f);
    f.q.setSmoothedValueRange(0.0f, 1.0f);
    f.q.setValue(q, -1.0f);
    f.slope = 1.0f;
    f.enabled = true;
    f.perSampleGain = false;
}

void setupClip(RangeLimiter& clip, float minimum, float maximum)
{
    clip.minimum = minimum;
    clip.maximum = maximum;
}

void setupModulator(RandomModulationProducer& m, float rate, float depth)
{
    m.rate.setRange(0.0f, 10.0f);
    m.rate = rate;
    m.depth = depth;
    m.interpolationMode = RandomModulator::InterpolationMode::Linear;
    m.polarity = Polarity::Unipolar;
}

// An input whose gain follows another producer sample by sample.
void setupModulatedInput(Mixer& mixer, int index, wave::Producer* source, wave::Producer* gainSource, float ownGain,
                         float minimum, float maximum)
{
    setupMixerInput(mixer, index, source, ownGain, minimum, maximum);
    mixer.input(index)->gain.connect(gainSource);
}

} // namespace

// ---------------------------------------------------------------- main stage

VersatileCompressor_MainCompressorAlgorithm::VersatileCompressor_MainCompressorAlgorithm(wave::Environment* environment)
    : wave::Filter(environment)
    , thresholdBus(environment, 0.0f)
    , thresholdForwarder(environment, &thresholdBus)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , lowBlendGain(environment, lowBlendGainValue)
    , negativeBlendGain(environment, negativeBlendGainValue)
    , linearGainBase(environment, linearGainBaseValue)
    , capacitor(environment, &sharedExpTable())
    , detector(environment)
    , linearDetector(environment)
    , linearCapacitor(environment)
    , highCutFilter(environment, 1, 0)
    , lowBandFilter(environment, 1, 0)
    , negativeClip(environment)
    , positiveClip(environment)
    , linearGainLimiter(environment)
    , negativeBlendModulator(environment)
    , lowBlendModulator(environment)
    , peakMixer(environment, 2)
    , linearGainMixer(environment, 2)
    , detectorMixer(environment, 2)
    , linearDetectorMixer(environment, 2)
    , negativeBlendGainMixer(environment, 2)
    , lowBlendGainMixer(environment, 2)
{
    thresholdBus.setSmoothedValueRange(-60.0f, 1.0f);
    lowBlendGain.parameter.setRange(0.0f, 1.0f);
    negativeBlendGain.parameter.setRange(0.0f, 1.0f);
    linearGainBase.parameter.setRange(0.0f, 2.0f);

    capacitor.attackTime.setSmoothedValueRange(-unbounded, unbounded);
    capacitor.releaseTime.setSmoothedValueRange(-unbounded, unbounded);
    capacitor.attackLevelAmount.setSmoothedValueRange(-unbounded, unbounded);
    capacitor.attackCurve.setSmoothedValueRange(-unbounded, unbounded);
    capacitor.releaseLevelAmount.setSmoothedValueRange(1.0f, 2.0f);
    capacitor.releaseLevelAmount.setValue(1.0f, -1.0f);
    capacitor.releaseCurve.setSmoothedValueRange(0.0f, 1.0f);
    capacitor.releaseCurve.setValue(0.0f, -1.0f);
    capacitor.releaseBehavior = Capacitor::releaseToInput;

    setupDetector(detector);
    setupDetector(linearDetector);
    linearCapacitor.attackTime.setSmoothedValueRange(-unbounded, unbounded);
    linearCapacitor.releaseTime.setSmoothedValueRange(-unbounded, unbounded);

    setupHighCut(highCutFilter, 12.64018726348877f, 12.0f, 14.0f, 0.12f);
    setupHighCut(lowBandFilter, 7.672354698181152f, 7.0f, 9.0f, 0.16f);

    setupClip(negativeClip, -10000.0f, 0.0f);
    setupClip(positiveClip, 0.0f, 10000.0f);
    setupClip(linearGainLimiter, 0.7f, 1.06f);

    setupModulator(negativeBlendModulator, 7.822359085083008f, 0.011f);
    setupModulator(lowBlendModulator, 9.058755874633789f, 0.008f);

    peakMixer.operation = Mixer::MaxAbs;
    linearGainMixer.operation = Mixer::Add;
    detectorMixer.operation = Mixer::Add;
    linearDetectorMixer.operation = Mixer::Add;
    negativeBlendGainMixer.operation = Mixer::Add;
    lowBlendGainMixer.operation = Mixer::Add;

    propertyChanged(nullptr);
    connectBlocks();
}

VersatileCompressor_MainCompressorAlgorithm::~VersatileCompressor_MainCompressorAlgorithm()
{
    unpair();
}

void VersatileCompressor_MainCompressorAlgorithm::connectBlocks()
{
    capacitor.setInput(&detector);
    // The peak mixer pulls both smoothers every frame: the slew limiters of
    // both channels run in the capacitors' linked pass. That pass relies on
    // it, and on no slew limiter feeding the pair: keep it to this layout.
    capacitor.slew = &linearCapacitor;
    detector.setInput(&detectorMixer);
    detector.threshold.connect(&thresholdForwarder);
    linearDetector.setInput(&highCutFilter);
    linearDetector.threshold.connect(&thresholdForwarder);
    linearCapacitor.setInput(&linearDetector);
    highCutFilter.setInput(&linearDetectorMixer);
    lowBandFilter.setInput(&inputForwarder);
    negativeClip.setInput(&inputForwarder);
    positiveClip.setInput(&lowBandFilter);
    linearGainLimiter.setInput(&linearGainMixer);

    setupMixerInput(peakMixer, 0, &capacitor, 1.0f, 1.0f, 2.0f);
    setupModulatedInput(peakMixer, 1, &linearCapacitor, &linearGainLimiter, 1.0f, 0.0f, 2.0f);
    setupMixerInput(linearGainMixer, 0, &linearGainBase, 1.0f, 1.0f, 2.0f);
    setupMixerInput(linearGainMixer, 1, &linearCapacitor, 0.0397796630859375f, 0.0f, 1.0f);
    setupModulatedInput(detectorMixer, 0, &positiveClip, &lowBlendGainMixer, 0.019999999552965164f, 0.0f, 1.0f);
    setupMixerInput(detectorMixer, 1, &inputForwarder, 0.9794235229492188f, 0.0f, 2.0f);
    setupModulatedInput(linearDetectorMixer, 0, &negativeClip, &negativeBlendGainMixer, 0.1f, 0.0f, 1.0f);
    setupMixerInput(linearDetectorMixer, 1, &inputForwarder, 0.91f, 0.0f, 2.0f);
    setupMixerInput(negativeBlendGainMixer, 0, &negativeBlendModulator, 0.1f, 0.0f, 1.0f);
    setupMixerInput(negativeBlendGainMixer, 1, &negativeBlendGain, 1.0f, 1.0f, 2.0f);
    setupMixerInput(lowBlendGainMixer, 0, &lowBlendModulator, 0.015089035034179688f, 0.0f, 1.0f);
    setupMixerInput(lowBlendGainMixer, 1, &lowBlendGain, 1.0f, 1.0f, 2.0f);
    // The blend gains wander every block: each is made in its mixer's pass.
    detectorMixer.fuseGainMixer(&lowBlendGainMixer);
    linearDetectorMixer.fuseGainMixer(&negativeBlendGainMixer);
    // Each clip feeds only its mixer: clipped in that pass, without a visit.
    detectorMixer.fuseInputClamp(&positiveClip, &positiveClip.minimum, &positiveClip.maximum);
    linearDetectorMixer.fuseInputClamp(&negativeClip, &negativeClip.minimum, &negativeClip.maximum);

    outputForwarder.setInput(&peakMixer);
}

void VersatileCompressor_MainCompressorAlgorithm::process(wave::Block*, wave::Block*, int count, int)
{
    // The side pulled first runs both sides' smoothers jointly where it can.
    if (partner != nullptr && capacitor.lastFrame() != env->frame() && runJointly(count))
        ++jointRuns;
    setOutput(outputForwarder.pull(count));
}

bool VersatileCompressor_MainCompressorAlgorithm::jointWiring() const
{
    if (!noneRanThisFrame(env, {&detector, &linearDetector, &capacitor, &linearCapacitor}))
        return false;
    return capacitor.input() == &detector && linearCapacitor.input() == &linearDetector &&
           capacitor.slew == &linearCapacitor && detector.input() != nullptr && linearDetector.input() != nullptr;
}

bool VersatileCompressor_MainCompressorAlgorithm::runJointly(int count)
{
    VersatileCompressor_MainCompressorAlgorithm* other = partner;
    if (other->partner != this || other->environment() != env || !jointWiring() || !other->jointWiring() ||
        capacitor.partner != &other->capacitor || linearCapacitor.partner != &other->linearCapacitor)
        return false;
    JointDetectors& j = jointDetectors;
    j.detectors[0] = &detector;
    j.detectors[1] = &other->detector;
    j.detectors[2] = &linearDetector;
    j.detectors[3] = &other->linearDetector;
    const float* const in[2] = {detector.block()->data(), other->detector.block()->data()};
    const float* const slewIn[2] = {linearDetector.block()->data(), other->linearDetector.block()->data()};
    return capacitor.runLinkedWithSlewOn(j, in, slewIn, count);
}

bool VersatileCompressor_MainCompressorAlgorithm::JointDetectors::prepare(int count)
{
    for (int k = 0; k < 4; ++k) {
        Detector& d = *detectors[k];
        const wave::Block* x = d.input()->pull(count);
        if (!d.prepareLinearRun(x, count, run[k]))
            return false;
        input[k] = x->data();
    }
    avx2 = vectorAvx2Available();
    // The kernel makes fixed knee parts itself where it takes them; fill
    // gives the same bits.
    allKnee = avx2;
    for (int k = 0; k < 4; ++k) {
        const Detector::LinearRun& r = run[k];
        allKnee = allKnee && r.fixed;
        knee.in[k] = input[k];
        knee.out[k] = detectors[k]->block()->data();
        knee.threshold[k] = r.threshold;
        knee.knee[k] = r.knee;
        knee.ratio[k] = r.ratio;
        knee.range[k] = r.range;
    }
    return true;
}

void VersatileCompressor_MainCompressorAlgorithm::JointDetectors::fill(int part, int begin, int end)
{
    const Detector::LinearRun& r = run[part];
    float* out = detectors[part]->block()->data() + begin;
    if (r.fixed) {
        const int done = avx2 ? vectorDetectorKneeFixedAvx2(input[part] + begin, r.threshold, r.knee, r.ratio,
                                                            r.range, out, end - begin)
                              : 0;
        if (begin + done < end)
            vectorDetectorKneeFixedGroups(input[part] + begin + done, r.threshold, r.knee, r.ratio, r.range,
                                          out + done, end - begin - done);
        return;
    }
    DetectorCurveSettings c = r.curve;
    for (int s = 0; s < 5; ++s)
        c.values[s] += c.steps[s] * begin;
    vectorDetectorCurveAllAvx2(input[part] + begin, out, end - begin, c);
}

void VersatileCompressor_MainCompressorAlgorithm::JointDetectors::finish()
{
    for (Detector* d : detectors)
        d->finishCurveRun();
}

float VersatileCompressor_MainCompressorAlgorithm::attackLevelAmountFor(float attackPosition)
{
    return piecewiseLinear(attackLevelAmountTable, attackPosition);
}

float VersatileCompressor_MainCompressorAlgorithm::attackCurveFor(float attackPosition)
{
    return piecewiseLinear(attackCurveTable, attackPosition);
}

float VersatileCompressor_MainCompressorAlgorithm::linearAttackFor(float attackTime)
{
    return piecewiseLinear(linearAttackTable, attackTime);
}

float VersatileCompressor_MainCompressorAlgorithm::linearReleaseFor(float releaseTime)
{
    return piecewiseLinear(linearReleaseTable, releaseTime);
}

void VersatileCompressor_MainCompressorAlgorithm::propertyChanged(AbstractProperty*)
{
    lowBlendGain.setValue(lowBlendGainValue, -1.0f);
    negativeBlendGain.setValue(negativeBlendGainValue, -1.0f);
    linearGainBase.setValue(linearGainBaseValue, -1.0f);

    capacitor.attackTime.setValue(attack, -1.0f);
    capacitor.releaseTime.setValue(release, -1.0f);
    capacitor.attackLevelAmount.setValue(attackLevelAmountFor(attackPosition), -1.0f);
    capacitor.attackCurve.setValue(attackCurveFor(attackPosition), -1.0f);
    capacitor.autoRelease = autoRelease.get();
    capacitor.autoReleaseTime = autoReleaseTime.get();

    for (Detector* d : {&detector, &linearDetector}) {
        d->ratio.setValue(ratio, -1.0f);
        d->range.setValue(range, -1.0f);
        d->knee.setValue(knee, -1.0f);
    }

    const float a = attack;
    const float r = release;
    linearCapacitor.attackTime.setValue(signOf(a) * linearAttackFor(std::fabs(a)), -1.0f);
    linearCapacitor.releaseTime.setValue(signOf(r) * linearReleaseFor(std::fabs(r)), -1.0f);
}

void VersatileCompressor_MainCompressorAlgorithm::unpair()
{
    if (partner == nullptr)
        return;
    VersatileCompressor_MainCompressorAlgorithm* other = partner;
    unpairCapacitor(capacitor);
    if (linearCapacitor.partner != nullptr && linearCapacitor.partner->partner == &linearCapacitor)
        linearCapacitor.partner->partner = nullptr;
    linearCapacitor.partner = nullptr;
    unpairFilter(highCutFilter);
    unpairFilter(lowBandFilter);
    lowBandFilter.setTwin(nullptr);
    other->lowBandFilter.setTwin(nullptr);
    if (other->partner == this)
        other->partner = nullptr;
    partner = nullptr;
}

void VersatileCompressor_MainCompressorAlgorithm::pairWith(VersatileCompressor_MainCompressorAlgorithm* other)
{
    unpair();
    if (other == nullptr || other == this)
        return;
    other->unpair();
    partner = other;
    other->partner = this;
    pairCapacitors(capacitor, other->capacitor);
    linearCapacitor.partner = &other->linearCapacitor;
    other->linearCapacitor.partner = &linearCapacitor;
    pairFilters(highCutFilter, other->highCutFilter, 1);
    pairFilters(lowBandFilter, other->lowBandFilter, 1);
    // A low band pulled (it sits out at zero blend gain) runs the high cut
    // pairs, pulled in every frame, in its pass; never the other way round.
    lowBandFilter.setTwin(&highCutFilter);
    other->lowBandFilter.setTwin(&other->highCutFilter);
}

// ---------------------------------------------------------------- style

namespace {

ThirdGenerationStyle::Defaults versatileDefaults()
{
    ThirdGenerationStyle::Defaults d;
    d.attack = 0.44f;
    d.knee = 0.0f;
    d.characterProcessing = true;
    d.rangeMaximum = 60.0f;
    d.range = 60.0f;
    d.ratio = 8.0f;
    d.release = 0.3f;
    d.threshold = -12.846000671386719f;
    d.modulatorRate = 6.264746189117432f;
    d.modulatorDepth = 0.028f;
    d.modulatorPolarity = Polarity::Unipolar;
    return d;
}

} // namespace

VersatileCompressor::VersatileCompressor(wave::Environment* environment)
    : ThirdGenerationStyle(environment, versatileDefaults())
    , converter(environment)
    , main(environment)
{
    converter.conversion = DBConverter::reductionToDecibels;
    wire();
    propertyChanged(nullptr);
}

VersatileCompressor::~VersatileCompressor()
{
    link(nullptr);
}

void VersatileCompressor::wire()
{
    main.setInput(&inputForwarder);
    main.thresholdBus.connect(&thresholdMixer);
    // The stereo link acts on the reduction fraction, before the conversion to dB.
    converter.setInput(throughTap(&main));
    outputForwarder.setInput(&converter);
}

void VersatileCompressor::pairBlocks(ThirdGenerationStyle& other)
{
    main.pairWith(&static_cast<VersatileCompressor&>(other).main);
    converter.link(&static_cast<VersatileCompressor&>(other).converter);
}

void VersatileCompressor::unpairBlocks(ThirdGenerationStyle&)
{
    main.pairWith(nullptr);
    converter.link(nullptr);
}

void VersatileCompressor::propertyChanged(AbstractProperty*)
{
    applyThresholdSettings();
    main.ratio = ratio.get();
    main.knee = knee.get();

    const float a = attack;
    const float a3 = a * a * a;
    main.attack = float(double(a3) * 0.249200001358986 + 0.0007999999797903);

    const float r = release;
    main.release = releaseLaw(r, 0.9680610271025669, 0.00999999977648258);
    main.range = range.get();
    main.autoRelease = autoRelease.get();
    main.autoReleaseTime = float(double(r * r) * 2.049379127722207 + 0.09053482006606829);
    main.attackPosition = a;
}
