/*
 * Turns the input into a scaled gain reduction in decibels, using two detectors and three
 * capacitors of different speed. The main detector hears the input through a shelf filter and
 * feeds the fast and medium capacitors, while the auxiliary one hears it directly and feeds the
 * slow one. Detector outputs are squared before smoothing, and the root is taken after the
 * weighted sum. When two instances are linked, process first tries to compute both channels up to
 * the capacitors in one vector pass; the base class's process then runs in either case. The joint
 * pass repeats the wiring in its own code, so wire and runJointly must change together.
 */
#include "engine/styles/op_el_compressor.h"

#include "dsp/kernels/capacitor_kernels_avx2.h"
#include "dsp/kernels/plain_knee_kernels_avx2.h"
#include "dsp/kernels/vector_kernels_avx2.h"
#include "engine/styles/style_helpers.h"

#include <algorithm>
#include <cmath>

using namespace styles;

namespace {

ThirdGenerationStyle::Defaults opElDefaults()
{
    ThirdGenerationStyle::Defaults d;
    d.attack = 0.0f;
    d.knee = 0.0f;
    d.characterProcessing = false;
    d.rangeMaximum = 60.0f;
    d.range = 60.0f;
    d.ratio = 10.0f;
    d.release = 0.0f;
    d.threshold = -19.170001983642578f;
    d.modulatorRate = 0.1743895560503006f;
    d.modulatorDepth = 0.1f;
    d.modulatorPolarity = Polarity::Bipolar;
    return d;
}

// Range and knee spans are parameters because the auxiliary detector holds fixed values, 60 and
// 30, and needs only narrow spans that contain them.
void setupDetector(Detector& d, float rangeMin, float rangeMax, float kneeMin, float kneeMax)
{
    setupLinearDetector(d);
    d.threshold.setSmoothedValueRange(-61.0f, 1.0f);
    d.ratio.setSmoothedValueRange(1.0f, 101.0f);
    d.range.setSmoothedValueRange(rangeMin, rangeMax);
    d.knee.setSmoothedValueRange(kneeMin, kneeMax);
}

void setTimeRanges(Capacitor& c, float attackMax, float releaseMax)
{
    c.attackTime.setSmoothedValueRange(0.0f, attackMax);
    c.releaseTime.setSmoothedValueRange(0.0f, releaseMax);
}

} // namespace

OpElCompressor::OpElCompressor(wave::Environment* environment)
    : ThirdGenerationStyle(environment, opElDefaults())
    , outputGain(this, 1.0f, 0.0f, 2.0f)
    , converter(environment)
    // The attack curves stay 0, so the capacitors need no exponential table.
    , fastCapacitor(environment, nullptr)
    , mediumCapacitor(environment, nullptr)
    , slowCapacitor(environment, nullptr)
    , auxiliarySquareTransform(environment)
    , detector(environment)
    , auxiliaryDetector(environment)
    , envelopeMixer(environment, 3)
    , outputScale(environment)
    , eq(environment, 1, 0)
    , squareTransform(environment)
    , rootTransform(environment)
{
    converter.conversion = DBConverter::reductionToDecibels;
    // Each span leaves room above the largest time propertyChanged can set: 0.25 and 1.5 for the
    // fast capacitor, 2.5 and 4.5 for the medium one, 37.5 and 12 for the slow one.
    setTimeRanges(fastCapacitor, 1.0f, 2.0f);
    setTimeRanges(mediumCapacitor, 3.0f, 5.0f);
    setTimeRanges(slowCapacitor, 38.0f, 13.0f);
    squareTransform.transform = CustomTransformFilter::signedSquare;
    auxiliarySquareTransform.transform = CustomTransformFilter::signedSquare;
    rootTransform.transform = CustomTransformFilter::signedRoot;

    setupDetector(detector, 0.0f, 61.0f, 0.0f, 73.0f);
    // The auxiliary detector keeps a fixed range and knee.
    setupDetector(auxiliaryDetector, 60.0f, 61.0f, 30.0f, 31.0f);
    auxiliaryDetector.range.setValue(60.0f, 0.0f);
    auxiliaryDetector.knee.setValue(30.0f, 0.0f);

    envelopeMixer.operation = Mixer::Add;
    // Fresh gains: the set-up ramp is a jump.
    setupMixerInput(envelopeMixer, 0, &fastCapacitor, 0.8f, 0.0f, 2.0f);
    setupMixerInput(envelopeMixer, 1, &mediumCapacitor, 0.15f, 0.0f, 1.0f);
    setupMixerInput(envelopeMixer, 2, &slowCapacitor, 0.05f, 0.0f, 1.0f);

    // This gain acts after the conversion to decibels, so it scales the amount of reduction: 0.5
    // turns 6 dB into 3 dB, and 0 removes it.
    outputScale.gain.setSmoothedValueRange(0.0f, 3.0f);

    eq.coefficientCalculation = EQFilter::Matched;
    // With its negative gain the shelf makes the main detector less sensitive to high frequencies.
    // propertyChanged leaves these settings alone, so they stay as set here.
    eq.shape = AnalogFilterPrototype::HighShelf;
    eq.frequency.setSmoothedValueRange(14.0f, 16.0f);
    eq.frequency.setValue(14.70455265045166f, 0.0f);
    eq.gain.setSmoothedValueRange(-11.0f, -10.0f);
    eq.gain.setValue(-11.0f, 0.0f);
    eq.q.setSmoothedValueRange(0.0f, 1.0f);
    eq.q.setValue(0.24547985196113586f, 0.0f);
    eq.slope.setRange(-1.0f, 9.0f);
    eq.slope = 1.0f;
    eq.enabled = true;
    eq.perSampleGain = false;

    wire();
    // Loads times, ratio, range, knee and output gain from the properties' initial values. The
    // argument is not used, so null is fine.
    propertyChanged(nullptr);
}

OpElCompressor::~OpElCompressor()
{
    // Has to happen here, while the blocks are alive: once this body is left, the members are
    // destroyed and the base can no longer reach this class's unpairBlocks.
    link(nullptr);
}

void OpElCompressor::wire()
{
    eq.setInput(&inputForwarder);
    detector.setInput(throughTap(&eq));
    auxiliaryDetector.setInput(&inputForwarder);
    // Both detectors take their threshold from the same mixer, so they move together.
    detector.threshold.connect(&thresholdMixer);
    auxiliaryDetector.threshold.connect(&thresholdMixer);
    squareTransform.setInput(&detector);
    auxiliarySquareTransform.setInput(&auxiliaryDetector);
    fastCapacitor.setInput(&squareTransform);
    mediumCapacitor.setInput(&squareTransform);
    slowCapacitor.setInput(&auxiliarySquareTransform);
    rootTransform.setInput(&envelopeMixer);
    converter.setInput(&rootTransform);
    outputScale.setInput(&converter);
    outputForwarder.setInput(&outputScale);
}

void OpElCompressor::process(wave::Block* input, wave::Block* output, int count, int mode)
{
    // Both channels of a linked pair run in every block and pull all three
    // capacitors: the three capacitor pairs share one pass, their short
    // recursions overlapping (the other channel then finds its pairs done).
    // Where the detectors take their fixed knee law, their work and the
    // squares go into that pass too.
    if (runJointly(count)) {
        ++jointRuns;
    } else {
        Capacitor* leads[3] = {&fastCapacitor, &mediumCapacitor, &slowCapacitor};
        Capacitor::runPlainWithPartners(leads, 3, count);
    }
    // Still needed after a joint run, which covers only the stages up to the capacitors; mixing,
    // root, conversion and scaling come later in the chain.
    ThirdGenerationStyle::process(input, output, count, mode);
}

bool OpElCompressor::jointWiring() const
{
    // A block that has already run in this frame must not run again, or its envelope would advance
    // twice for the same samples.
    if (!noneRanThisFrame(env, {&detector, &auxiliaryDetector, &squareTransform, &auxiliarySquareTransform,
                                &fastCapacitor, &mediumCapacitor, &slowCapacitor}))
        return false;
    // The joint kernel has the signed square and these connections built in. With any other
    // transform or input it would compute something else, so the ordinary path is taken.
    return squareTransform.transform.get() == CustomTransformFilter::signedSquare &&
           auxiliarySquareTransform.transform.get() == CustomTransformFilter::signedSquare &&
           squareTransform.input() == &detector && auxiliarySquareTransform.input() == &auxiliaryDetector &&
           fastCapacitor.input() == &squareTransform && mediumCapacitor.input() == &squareTransform &&
           slowCapacitor.input() == &auxiliarySquareTransform && detector.input() != nullptr &&
           auxiliaryDetector.input() != nullptr;
}

bool OpElCompressor::runJointly(int count)
{
    auto* other = static_cast<OpElCompressor*>(partner);
    // The null test comes first because the later ones read through the pointer. The link must be
    // mutual, and each capacitor must be paired with its counterpart in the other instance.
    if (other == nullptr || other->partner != this || other->environment() != env || count <= 0 ||
        !vectorAvx2Available() || !capacitorFusedInUse() || fastCapacitor.partner != &other->fastCapacitor ||
        mediumCapacitor.partner != &other->mediumCapacitor || slowCapacitor.partner != &other->slowCapacitor ||
        !jointWiring() || !other->jointWiring())
        return false;
    // Parts: both main detectors, then both auxiliary ones.
    Detector* const detectors[4] = {&detector, &other->detector, &auxiliaryDetector, &other->auxiliaryDetector};
    PlainKneePairs p; // every field is set before the kernel reads it
    for (int k = 0; k < 4; ++k) {
        Detector& d = *detectors[k];
        const wave::Block* x = d.input()->pull(count);
        Detector::LinearRun r; // read only once prepareLinearRun filled it
        // The kernel takes one threshold, knee, ratio and range per detector for the whole block,
        // so a detector whose settings are not fixed over the block rules out the joint run.
        if (!d.prepareLinearRun(x, count, r) || !r.fixed)
            return false;
        p.knee.in[k] = x->data();
        p.knee.out[k] = d.block()->data();
        p.knee.threshold[k] = r.threshold;
        p.knee.knee[k] = r.knee;
        p.knee.ratio[k] = r.ratio;
        p.knee.range[k] = r.range;
    }
    if (!plainKneePairsFit(p.knee))
        return false;
    Capacitor* const leads[3] = {&fastCapacitor, &mediumCapacitor, &slowCapacitor};
    Capacitor::PlainPairRun runs[3];
    for (int k = 0; k < 3; ++k)
        if (!leads[k]->preparePlainPairOn(count, runs[k]))
            return false;
    // The samples after the last group of eight, as the detectors' own runs make them.
    const int whole = count & ~7;
    for (int k = 0; k < 4; ++k)
        if (whole < count)
            vectorDetectorKneeFixedGroups(p.knee.in[k] + whole, p.knee.threshold[k], p.knee.knee[k],
                                          p.knee.ratio[k], p.knee.range[k], p.knee.out[k] + whole, count - whole);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 2; ++j) {
            p.out[k][j] = runs[k].out[j]->data();
            p.attack[k][j] = runs[k].attack[j];
            p.release[k][j] = runs[k].release[j];
            p.state[k][j] = runs[k].states[j];
        }
    // On failure nothing has been finished yet, so process falls back to the capacitors' own pair
    // run.
    if (!vectorPlainPairsOnKneeSquaresAvx2(p, whole, count))
        return false;
    for (Detector* d : detectors)
        d->finishCurveRun();
    for (int k = 0; k < 3; ++k) {
        // The kernel advances the copies in p.state. They must be copied back before
        // finishPlainPair, or the next block would continue from the old envelopes.
        runs[k].states[0] = p.state[k][0];
        runs[k].states[1] = p.state[k][1];
        leads[k]->finishPlainPair(runs[k]);
    }
    return true;
}

void OpElCompressor::propertyChanged(AbstractProperty*)
{
    applyThresholdSettings();

    const float a = attack.get();
    const float r = release.get();
    // A cubic curve gives fine control over short attacks: 0.5 yields 0.03125 and 1 yields the
    // limit, 0.25.
    const float attackBase = std::clamp(a * a * (0.25f * a), 0.0f, 0.25f);
    const float r2 = r * r;
    // The tangent of the squared setting rises slowly, then steeply: 0.5 gives about 0.30, and 1
    // about 2.5, where the clamp sits.
    const float releaseBase = std::clamp(
        static_cast<float>(std::fabs(std::tan(static_cast<double>(r2) * 1.20000004768372)) * 0.9719488186695558),
        0.0f, 2.5f);

    // The added constants are the shortest times, reached at setting 0: attacks of 0.0005, 0.002
    // and 0.015, releases of 0.01, 0.03 and 0.08.
    fastCapacitor.attackTime.setValue(attackBase * 0.998f + 0.0005f, -1.0f);
    fastCapacitor.releaseTime.setValue(releaseBase * 0.596f + 0.01f, -1.0f);
    mediumCapacitor.attackTime.setValue(attackBase * 9.992f + 0.002f, -1.0f);
    mediumCapacitor.releaseTime.setValue(releaseBase * 1.788f + 0.03f, -1.0f);
    slowCapacitor.attackTime.setValue(attackBase * 149.94f + 0.015f, -1.0f);
    slowCapacitor.releaseTime.setValue(releaseBase * 4.768f + 0.08f, -1.0f);

    detector.ratio.setValue(ratio.get(), -1.0f);
    detector.range.setValue(range.get(), -1.0f);
    detector.knee.setValue(knee.get(), -1.0f);
    // Ratio is the only setting passed on here; the auxiliary detector's range and knee keep their
    // constructor values.
    auxiliaryDetector.ratio.setValue(ratio.get(), -1.0f);
    outputScale.gain.setValue(outputGain.get(), -1.0f);
}

void OpElCompressor::pairBlocks(ThirdGenerationStyle& other)
{
    auto& o = static_cast<OpElCompressor&>(other);
    // runJointly checks these capacitor pairings and declines to run without them.
    pairCapacitors(fastCapacitor, o.fastCapacitor);
    pairCapacitors(mediumCapacitor, o.mediumCapacitor);
    pairCapacitors(slowCapacitor, o.slowCapacitor);
    pairFilters(eq, o.eq, 1);
    converter.link(&o.converter);
    detector.link(&o.detector);
    auxiliaryDetector.link(&o.auxiliaryDetector);
}

void OpElCompressor::unpairBlocks(ThirdGenerationStyle& other)
{
    auto& o = static_cast<OpElCompressor&>(other);
    unpairFilter(eq);
    unpairFilter(o.eq);
    converter.link(nullptr);
    detector.link(nullptr);
    auxiliaryDetector.link(nullptr);
    // Filters and capacitors are released on both sides one by one, whereas link(nullptr) is
    // called on this side's blocks only.
    for (Capacitor* c : {&fastCapacitor, &mediumCapacitor, &slowCapacitor, &o.fastCapacitor, &o.mediumCapacitor,
             &o.slowCapacitor})
        unpairCapacitor(*c);
}
