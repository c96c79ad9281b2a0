#include "engine/styles/ttm_compressor.h"
#include "engine/blocks/pairing.h"

#include "dsp/kernels/function_table.h"
#include "dsp/kernels/vector_kernels.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace {

// Wide enough for any gain a tap can carry.
constexpr float unboundedGain = 1e9f;

void setBusRange(FloatParameterBus& bus, float minimum, float maximum, float value)
{
    bus.setSmoothedValueRange(minimum, maximum);
    bus.setValue(value, -1.0f);
}

void setMixerGains(Mixer& mixer, const float* gains, const float (*ranges)[2])
{
    for (int i = 0; i < mixer.inputCount.get(); ++i)
        setBusRange(mixer.input(i)->gain, ranges[i][0], ranges[i][1], gains[i]);
}

// Twins each all-pass of a with the one at the same pool position of b (null:
// none), both ways; earlier twins of either let go.
void twinAllPasses(MultiBand& a, MultiBand* b)
{
    auto release = [](CrossoverFilter& f) {
        if (f.twin() != nullptr && f.twin()->twin() == &f)
            f.twin()->setTwin(nullptr);
        f.setTwin(nullptr);
    };
    for (int i = 0; i < a.allPassPoolSize(); ++i) {
        CrossoverFilter& f = a.allPass(i);
        release(f);
        if (b == nullptr || b == &a || i >= b->allPassPoolSize() || b->environment() != a.environment())
            continue;
        CrossoverFilter& g = b->allPass(i);
        release(g);
        f.setTwin(&g);
        g.setTwin(&f);
    }
}

// The producer behind a band output of a splitter: the forwarders of its
// outputs and crossover sides only hand blocks on.
wave::Producer* bandSource(MultiBand& splitter, int band)
{
    wave::Producer* p = &splitter.bandOutput(band);
    while (auto* f = dynamic_cast<wave::Forwarder*>(p)) {
        if (f->input() == nullptr)
            break;
        p = f->input();
    }
    return p;
}

} // namespace

// ---------------------------------------------------------------- hold stage

TTMCompressor_BandProcessor1_QuellixHoldProcessor1::TTMCompressor_BandProcessor1_QuellixHoldProcessor1(
    wave::Environment* environment, std::int32_t bandMode)
    : wave::Filter(environment)
    , mode(bandMode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , holdSmoother(environment, nullptr)
    , holdPeak(environment, longestHoldMs)
    , scaler(environment)
{
    setBusRange(holdSmoother.attackTime, 0.0f, 1.0f, 0.0f);
    setBusRange(holdSmoother.releaseTime, -unboundedGain, unboundedGain, 0.0f);
    setBusRange(holdPeak.holdTime, 0.0f, longestHoldMs, 0.0f);
    setBusRange(scaler.gain, 0.0f, 1.0f, 0.0f);

    holdPeak.setInput(&inputForwarder);
    scaler.setInput(&holdPeak);
    holdSmoother.setInput(&holdPeak);
    // The release time follows the held level, sample by sample.
    holdSmoother.releaseTime.connect(&scaler);
    outputForwarder.setInput(&holdSmoother);
    propertyChanged(nullptr);
}

TTMCompressor_BandProcessor1_QuellixHoldProcessor1::~TTMCompressor_BandProcessor1_QuellixHoldProcessor1()
{
    link(nullptr);
}

void TTMCompressor_BandProcessor1_QuellixHoldProcessor1::propertyChanged(AbstractProperty*)
{
    endSkip();
    const float h = hold.get();
    holdPeak.holdTime.setValue(h, -1.0f);
    scaler.gain.setValue(h * 9.99999974737875e-5f, -1.0f);
}

void TTMCompressor_BandProcessor1_QuellixHoldProcessor1::process(wave::Block*, wave::Block*, int count, int)
{
    // Without hold both smoother times are 0 and the smoother copies the
    // held level: hand that on and only keep the smoother's state in step.
    skipVersion = 0; // this run reads the settings itself
    wave::Block* held = holdPeak.pull(count);
    if (holdSmoother.followInputIfCopy(held, count)) {
        setOutput(held);
        // Till the version moves every run is this copy: readers may skip it.
        const std::uint64_t version = env->settingsVersion();
        if (skipping && holdSmoother.copyHoldsAt(version) && scaler.holdsZeroAt(version))
            skipVersion = version;
        return;
    }
    setOutput(holdSmoother.pull(count));
}

void TTMCompressor_BandProcessor1_QuellixHoldProcessor1::endSkip()
{
    if (skipVersion == 0)
        return;
    // The skipped runs pulled the peak hold and read their settings up to
    // where it read its own.
    const std::uint64_t end = holdPeak.readEnd();
    holdSmoother.setParametersReadTo(end);
    scaler.setGainReadTo(end);
    skipVersion = 0;
}

void TTMCompressor_BandProcessor1_QuellixHoldProcessor1::setSkipping(bool on)
{
    endSkip();
    skipping = on;
}

void TTMCompressor_BandProcessor1_LookaheadHold::produce(wave::Block* block, int count, int mode)
{
    if (stage != nullptr && inputProducer == stage && stage->skippable()) {
        PeakHold::process(stage->followSkipped(count), block, count, mode);
        return;
    }
    wave::Filter::produce(block, count, mode);
}

void TTMCompressor_BandProcessor1_QuellixHoldProcessor1::link(TTMCompressor_BandProcessor1_QuellixHoldProcessor1* other)
{
    if (partner != nullptr) {
        if (partner->holdSmoother.partner == &holdSmoother)
            partner->holdSmoother.partner = nullptr;
        if (partner->partner == this)
            partner->partner = nullptr;
    }
    holdSmoother.partner = nullptr;
    partner = other;
    if (other != nullptr) {
        holdSmoother.partner = &other->holdSmoother;
        other->holdSmoother.partner = &holdSmoother;
    }
}

// ---------------------------------------------------------------- look-ahead smoothing

TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing::TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing(
    wave::Environment* environment, std::int32_t bandMode)
    : wave::Filter(environment)
    , mode(bandMode)
    , inputForwarder(environment, &inputProducer)
    , outputForwarder(environment)
    , first(environment, 50.0f)
    , second(environment, 50.0f)
{
    for (AveragingFilter* a : {&first, static_cast<AveragingFilter*>(&second)}) {
        setBusRange(a->windowTime, 0.0f, 11.0f, 0.0f);
        a->exponent = 1.0f;
        a->conversion = AveragingFilter::averageValues;
        a->enabled = true;
        a->signedPower = true;
    }
    first.setInput(&inputForwarder);
    second.setInput(&first);
    // Look-ahead off, both pass the gain through: one ring serves both.
    second.followInSeries(&first);
    outputForwarder.setInput(&second);
    propertyChanged(nullptr);
}

void TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing::propertyChanged(AbstractProperty*)
{
    // Two windows of about half the look-ahead each; with the peak hold in
    // front they spread every change over the look-ahead time.
    const float window = std::clamp(0.5f * lookahead.get() - 0.125f, 0.0f, 20.0f);
    first.windowTime.setValue(window, -1.0f);
    second.windowTime.setValue(window, -1.0f);
}

void TTMCompressor_BandProcessor1_SecondAverage::produce(wave::Block* block, int count, int mode)
{
    if (skipVersion == env->settingsVersion() && passSeriesOn(block, count, mode)) {
        readEnd = env->samplePosition() + std::uint64_t(count);
        ++runs;
        return;
    }
    AveragingFilter::produce(block, count, mode);
    // Till the version moves every frame passes as this one did.
    skipVersion = 0;
    readEnd = env->samplePosition() + std::uint64_t(count);
    if (skipping && seriesPassedNow() && windowsHoldAfter(count, &readEnd))
        skipVersion = env->settingsVersion();
}

void TTMCompressor_BandProcessor1_QuellixLookaheadSmoothing::process(wave::Block*, wave::Block*, int count, int)
{
    setOutput(second.pull(count));
}

// ---------------------------------------------------------------- band

TTMCompressor_BandProcessor1::TTMCompressor_BandProcessor1(wave::Environment* environment, std::int32_t bandMode)
    : wave::MultiProducer(environment, 2, wave::noOwnBlock)
    , mode(bandMode)
    , inputForwarder(environment, 2)
    , outputForwarder(environment, 2)
    , offsetSource(environment, 1.0f)
    , scaler(environment)
    , dbToGain(environment)
    , levelToDb(environment)
    , downward(environment)
    , audioGain(environment)
    , levelSmoother(environment, &sharedExpTable())
    , gainMixer(environment, 3)
    , channelPort(environment, bandMode)
    , holdProcessor(environment, bandMode)
    , lookaheadHold(environment, 21.0f)
    , lookaheadAverages(environment, bandMode)
    , rectifier(environment)
    , squarer(environment)
    , upward(environment)
{
    offsetSource.parameter.setRange(-30.0f, 31.0f);
    setBusRange(scaler.gain, 0.0f, 3.0f, 1.0f);
    dbToGain.conversion = DBConverter::decibelsToLinear;
    setBusRange(audioGain.gain, -unboundedGain, unboundedGain, 1.0f);

    downward.purpose = Detector::downward;
    downward.domain = GainChangeDomain::decibels;
    downward.kneeStyle = Detector::quadraticKnee;
    setBusRange(downward.threshold, -60.0f, 1.0f, -20.0f);
    setBusRange(downward.ratio, 1.0f, 101.0f, 100.0f);
    setBusRange(downward.range, 0.0f, 61.0f, 60.0f);
    setBusRange(downward.knee, 0.0f, 73.0f, 0.0f);
    setBusRange(downward.rangeKnee, 0.0f, 1.0f, 0.0f);
    setBusRange(downward.hysteresis, 0.0f, 1.0f, 0.0f);

    // Expansion below the threshold, used as a gain increase.
    upward.purpose = Detector::expander;
    upward.domain = GainChangeDomain::decibels;
    upward.kneeStyle = Detector::quadraticKnee;
    setBusRange(upward.threshold, -60.0f, 37.0f, -20.0f);
    setBusRange(upward.ratio, 1.0f, 3.0f, 1.5f);
    setBusRange(upward.range, 0.0f, 37.0f, 0.0f);
    setBusRange(upward.knee, 0.0f, 73.0f, 0.0f);
    setBusRange(upward.rangeKnee, 0.0f, 1.0f, 0.0f);
    setBusRange(upward.hysteresis, 0.0f, 1.0f, 0.0f);

    setBusRange(levelSmoother.attackTime, 0.0f, 26.0f, 0.05f);
    setBusRange(levelSmoother.releaseTime, 0.0f, 2.0f, 0.25f);
    setBusRange(levelSmoother.attackLevelAmount, 1.0f, 2.0f, 1.0f);
    setBusRange(levelSmoother.releaseLevelAmount, 1.0f, 2.0f, 1.0f);
    setBusRange(levelSmoother.attackCurve, 0.0f, 1.0f, 0.0f);
    setBusRange(levelSmoother.releaseCurve, 0.0f, 1.0f, 0.0f);
    levelSmoother.releaseBehavior = Capacitor::releaseToInput;
    levelSmoother.autoRelease = false;
    levelSmoother.autoReleaseTime = 1.0f;

    // The offset rides on the third input's gain over a source of 1 (1 x
    // offset is the offset's bits): at offset 0 the input is silent and goes
    // unread, and a 0 added changes no sum's bits. The gain bus ramps as the
    // offset's own parameter did, over the same range.
    const float mixerGains[3] = {1.0f, -1.0f, 0.0f};
    const float mixerRanges[3][2] = {{1.0f, 2.0f}, {-1.0f, 0.0f}, {-30.0f, 31.0f}};
    gainMixer.operation = Mixer::Add;
    setMixerGains(gainMixer, mixerGains, mixerRanges);

    squarer.transform = CustomTransformFilter::signedSquare;

    if (mode == 0) {
        pairGain = new MultiVolumeFilter(environment);
        pairGain->processingOrder = MultiVolumeFilter::midSideFirst;
        setBusRange(pairGain->midGain, -unboundedGain, unboundedGain, 1.0f);
        setBusRange(pairGain->sideGain, -unboundedGain, unboundedGain, 1.0f);
        setBusRange(pairGain->leftGain, 1.0f, 2.0f, 1.0f);
        setBusRange(pairGain->rightGain, 1.0f, 2.0f, 1.0f);
    }

    propertyChanged(nullptr);
}

TTMCompressor_BandProcessor1::~TTMCompressor_BandProcessor1()
{
    // Leave no pointer into this band behind in the other channel.
    if (paired != nullptr) {
        if (paired->holdProcessor.partner == &holdProcessor)
            paired->holdProcessor.link(nullptr);
        if (paired->partner == this)
            paired->partner = nullptr;
        TTMCompressor_BandProcessor1* other = paired;
        other->pairWith(nullptr);
        pairWith(nullptr);
    }
    holdProcessor.link(nullptr);
    channelPort.setOwner(nullptr);
    delete pairGain;
}

void TTMCompressor_BandProcessor1::propertyChanged(AbstractProperty*)
{
    gainMixer.input(2)->gain.setValue(gainOffset.get(), -1.0f);
    scaler.gain.setValue(gainScale.get(), -1.0f);

    downward.threshold.setValue(downwardThreshold.get(), -1.0f);
    downward.ratio.setValue(downwardRatio.get(), -1.0f);
    downward.range.setValue(range.get(), -1.0f);
    downward.knee.setValue(knee.get(), -1.0f);

    levelSmoother.attackTime.setValue(attack.get() * 0.25f, -1.0f);
    levelSmoother.releaseTime.setValue(release.get() * 0.25f, -1.0f);
    levelSmoother.autoRelease = autoRelease.get();
    const double r = double(std::clamp(release.get(), 0.0f, 2.5f));
    levelSmoother.autoReleaseTime = float(double(0.1f) + double(3.6f * 0.16f) * (r * r));

    holdProcessor.hold = hold.get();
    lookaheadHold.holdTime.setValue(lookahead.get(), -1.0f);
    lookaheadAverages.lookahead = lookahead.get();

    upward.threshold.setValue(0.5f * knee.get() + upwardThresholdOffset.get(), -1.0f);
    upward.ratio.setValue(2.0f - 1.0f / std::fabs(upwardRatio.get()), -1.0f);
    upward.range.setValue(0.6f * std::clamp(range.get(), 0.0f, 60.0f), -1.0f);
    upward.knee.setValue(knee.get(), -1.0f);
}

void TTMCompressor_BandProcessor1::rewire()
{
    // Detector band -> |x| -> link port -> hold -> look-ahead peak -> x|x|
    // -> smoother -> root -> dB: the smoother works on the squared level.
    // Every block the band runs reads both of its inputs, its averages and
    // its outputs: the nodes read each other directly, without the hops
    // through the forwarders of the band and its stages.
    rectifier.setInput(inputForwarder.input(1));
    wave::Producer* level = &rectifier;
    if (port != nullptr) {
        port->setInput(&rectifier);
        level = port;
    }
    holdProcessor.setInput(level);
    holdProcessor.peakHold().setInput(level);
    lookaheadHold.setInput(&holdProcessor);
    lookaheadHold.readsThrough(&holdProcessor);
    // Without hold the hold stage hands its peak hold's block on.
    lookaheadHold.readsHandOnsOf(&holdProcessor.peakHold());
    squarer.setInput(&lookaheadHold);
    levelSmoother.setInput(&squarer);
    levelToDb.setInput(&levelSmoother);

    downward.setInput(&levelToDb);
    upward.setInput(&levelToDb);
    gainMixer.input(0)->setSource(&upward);
    gainMixer.input(1)->setSource(&downward);
    gainMixer.input(2)->setSource(&offsetSource);

    lookaheadAverages.setInput(&gainMixer);
    lookaheadAverages.average(0).setInput(&gainMixer);
    scaler.setInput(&lookaheadAverages.average(1));
    dbToGain.setInput(&scaler);
    for (wave::FilterBase* tap : {tapA, tapB, tapC})
        if (tap != nullptr)
            tap->setInput(&dbToGain);

    audioGain.setInput(inputForwarder.input(0));
    audioGain.gain.connect(tapA);
    channelPort.setInput(&audioGain);
    if (pairGain != nullptr) {
        pairGain->midGain.connect(tapB);
        pairGain->sideGain.connect(tapC);
        channelPort.setOwner(pairGain);
    }

    outputForwarder.setInput(0, &channelPort);
    outputForwarder.setInput(1, &scaler);
}

void TTMCompressor_BandProcessor1::setChannelInput(wave::FilterBase* tap)
{
    tapA = tap;
    rewire();
}

void TTMCompressor_BandProcessor1::setMidInput(wave::FilterBase* tap)
{
    tapB = tap;
    rewire();
}

void TTMCompressor_BandProcessor1::setSideInput(wave::FilterBase* tap)
{
    tapC = tap;
    rewire();
}

void TTMCompressor_BandProcessor1::setLinkPort(wave::FilterBase* linkPort)
{
    port = linkPort;
    rewire();
}

void TTMCompressor_BandProcessor1::resetState()
{
    downward.reset();
    upward.reset();
    levelSmoother.reset();
    holdProcessor.smoother().reset();
    holdProcessor.peakHold().reset();
    lookaheadHold.reset();
    lookaheadAverages.average(0).reset();
    lookaheadAverages.average(1).reset();
}

bool TTMCompressor_BandProcessor1::restsOnSilence(int count)
{
    // A level of at most 1e-10 (its square 1e-20) converts to the floor of
    // -180 dB, as silence does: the detectors then give the gain they give
    // silence. Each hold's last output is the largest it still holds, so
    // later ones stay below on silent input. The smoothers, their states
    // within 1e-9 of nothing and their inputs too, are settled: they hand
    // their inputs on and keep their states, resting or not.
    constexpr float quietLevel = 1e-10f;
    constexpr double settledState = 1e-9;
    auto lastBelow = [count](wave::Producer& p) {
        const wave::Block* b = p.output();
        return count <= 0 || std::fabs(b->data()[b->isConstant() ? 0 : count - 1]) <= quietLevel;
    };
    auto settled = [](const Capacitor& c) { return c.needsInit || std::fabs(c.state) <= settledState; };
    if (!lastBelow(holdProcessor.peakHold()) || !lastBelow(lookaheadHold) || !settled(holdProcessor.smoother()) ||
        !settled(levelSmoother))
        return false;
    // Look-ahead off, both averages pass the gain through; their rings keep
    // the newest gains for a window opened later, and must hold silence's.
    AveragingFilter& first = lookaheadAverages.average(0);
    AveragingFilter& second = lookaheadAverages.average(1);
    return first.span() == 1 && second.span() == 1 && first.ringHoldsOneValue() &&
           (second.sharesStateOfFirst() || second.ringHoldsOneValue());
}

void TTMCompressor_BandProcessor1::link(TTMCompressor_BandProcessor1* other)
{
    if (partner != nullptr) {
        partner->levelSmoother.sharesEqualRuns = false;
        partner->pairWith(nullptr);
        holdProcessor.link(nullptr);
    }
    partner = other;
    pairWith(other);
    if (other != nullptr) {
        other->pairWith(this);
        holdProcessor.link(&other->holdProcessor);
    }
    twinWith(other);
}

void TTMCompressor_BandProcessor1::twinWith(TTMCompressor_BandProcessor1* other)
{
    // Fully linked, both bands of a pair get the same level: the second to
    // run hands on the first's blocks from the squarer to the dB-to-gain
    // conversion, while they match.
    squarer.setTwin(other != nullptr ? &other->squarer : nullptr);
    levelToDb.setTwin(other != nullptr ? &other->levelToDb : nullptr);
    downward.link(other != nullptr ? &other->downward : nullptr);
    upward.link(other != nullptr ? &other->upward : nullptr);
    dbToGain.link(other != nullptr ? &other->dbToGain : nullptr);
    // Every reader of these takes whatever block it is given: the second of
    // the pair hands on the first's block rather than copy it (the gain
    // mixer's twin check then finds the same blocks without comparing).
    handOnPartnerBlocks(other != nullptr);
    if (other != nullptr)
        other->handOnPartnerBlocks(true);
    gainMixer.setTwin(other != nullptr ? &other->gainMixer : nullptr);
    if (levelSmoother.partner != nullptr)
        levelSmoother.partner->sharesEqualRuns = other != nullptr;
    levelSmoother.sharesEqualRuns = other != nullptr;
}

void TTMCompressor_BandProcessor1::handOnPartnerBlocks(bool on)
{
    downward.handsOnPartnerBlock = on;
    upward.handsOnPartnerBlock = on;
    dbToGain.handsOnPartnerBlock = on;
}

void TTMCompressor_BandProcessor1::pairWith(TTMCompressor_BandProcessor1* other)
{
    if (levelSmoother.partner != nullptr && levelSmoother.partner->partner == &levelSmoother)
        levelSmoother.partner->partner = nullptr;
    levelSmoother.partner = nullptr;
    if (other != nullptr) {
        if (other->levelSmoother.partner != nullptr && other->levelSmoother.partner != &levelSmoother &&
            other->levelSmoother.partner->partner == &other->levelSmoother)
            other->levelSmoother.partner->partner = nullptr;
        levelSmoother.partner = &other->levelSmoother;
        other->levelSmoother.partner = &levelSmoother;
    }
    paired = other;
    if (mode == 1)
        channelPort.setOwner(other != nullptr ? other->pairGain : nullptr);
}

void TTMCompressor_BandProcessor1::produceAll(wave::Block** current, int count, int)
{
    // Both bands of a linked pair run in every block: their level smoothers
    // can share one pass (the second band then finds its smoother done).
    levelSmoother.runPlainWithPartner(count);
    current[0] = channelPort.pull(count);
    current[1] = scaler.pull(count);
}

// ---------------------------------------------------------------- smallest gain

TTMCompressor_SmallestGain::TTMCompressor_SmallestGain(wave::Environment* environment) : wave::Source(environment) {}

void TTMCompressor_SmallestGain::setTwin(TTMCompressor_SmallestGain* other)
{
    pairBothWays(this, other, &TTMCompressor_SmallestGain::twin);
}

bool TTMCompressor_SmallestGain::takeTwin(int count)
{
    const TTMCompressor_SmallestGain* t = twin;
    const std::uint32_t now = env->frame();
    if (t->lastFrame() != now || t->environment() != env)
        return false;
    for (int k = 0; k < 3; ++k) {
        if ((inputs[k] == nullptr) != (t->inputs[k] == nullptr))
            return false;
        if (inputs[k] != nullptr &&
            (t->inputs[k]->lastFrame() != now || !sameSamples(inputs[k]->pull(count), t->inputs[k]->output(), count)))
            return false;
    }
    setOutput(t->output());
    ++takes;
    return true;
}

void TTMCompressor_SmallestGain::produce(wave::Block* block, int count, int)
{
    if (twin != nullptr && takeTwin(count))
        return;
    const float* x[3];
    const wave::Block* pulled[3];
    int n = 0;
    for (wave::Producer* p : inputs)
        if (p != nullptr) {
            pulled[n] = p->pull(count);
            x[n] = pulled[n]->data();
            ++n;
        }
    if (n == 0) {
        // The mixer's silence, negated and converted.
        block->fillConstant(1.0f, count);
        return;
    }
    float* out = block->data();
    int done = 0;
    // Short blocks keep the plain pass: the checks would cost what the groups save.
    if (takingConverted && n == 3 && count >= 32)
        done = takeConverted(pulled, out, count);
    // The mixer's first input times its gain, then std::max(g x, out) for
    // the others (maxps with out first keeps out on ties and NaN), then
    // the negating volume's x g. A constant block holds its value in every
    // lane, as the mixer's spread and the converter's held-input pass give.
    const int rounded = (count + 3) & ~3;
    const __m128 g = _mm_set1_ps(-1.0f);
    for (int i = done; i < rounded; i += 4) {
        __m128 m = _mm_mul_ps(g, _mm_loadu_ps(x[0] + i));
        for (int k = 1; k < n; ++k)
            m = _mm_max_ps(m, _mm_mul_ps(g, _mm_loadu_ps(x[k] + i)));
        _mm_storeu_ps(out + i, _mm_mul_ps(m, g));
    }
    vectorDecibelsToGain(out + done, out + done, count - done);
    block->setConstant(false);
}

// ---------------------------------------------------------------- compressor

TTMCompressor::RestCheck::RestCheck(wave::Environment* environment, TTMCompressor* compressor)
    : wave::Source(environment, wave::noOwnBlock), owner(compressor)
{
    registerForReset();
}

TTMCompressor::TTMCompressor(wave::Environment* environment, std::int32_t compressorMode)
    : wave::MultiProducer(environment, 3, wave::noOwnBlock)
    , mode(compressorMode)
    , inputForwarder(environment, 2)
    , outputForwarder(environment, 3)
    , restCheck(environment, this)
{
    for (Band*& b : bands)
        b = new Band(environment, compressorMode);
    smallestGain = new TTMCompressor_SmallestGain(environment);

    const float unity[3] = {1.0f, 1.0f, 1.0f};
    const float unityRanges[3][2] = {{1.0f, 2.0f}, {1.0f, 2.0f}, {1.0f, 2.0f}};

    dryMixer = new Mixer(environment, 3);
    dryMixer->operation = Mixer::Add;
    setMixerGains(*dryMixer, unity, unityRanges);

    for (CrossoverMultiBandModel* m : {&audioBands, &detectorBands}) {
        m->sampleRate = environment->sampleRate();
        m->processingMode = CrossoverMultiBandModel::ProcessingMode::Digital;
        m->bandCount = 3;
        m->crossover(0).slope = 24.0f;
        m->crossover(1).slope = 24.0f;
    }
    audioSplit = new MultiBand(environment, &audioBands);

    processedMixer = new Mixer(environment, 3);
    processedMixer->operation = Mixer::Add;
    setMixerGains(*processedMixer, unity, unityRanges);

    detectorSplit = new MultiBand(environment, &detectorBands);
    // Every band of both splitters is pulled in every block the compressor runs.
    audioSplit->pairCrossoverSides();
    detectorSplit->pairCrossoverSides();
    // Both splitters build the same tree: their phase-compensating all-passes
    // share one pass too.
    audioSplit->pairAllPassesWith(detectorSplit);
    // Their crossovers are alike too: four cascades of one crossover in one pass.
    audioSplit->pairCrossoversWith(detectorSplit);

    propertyChanged(nullptr);
    connectBands();
}

TTMCompressor::~TTMCompressor()
{
    if (partner != nullptr && partner->partner == this)
        partner->partner = nullptr;
    for (Band*& b : bands) {
        delete b;
        b = nullptr;
    }
    audioSplit->pairAllPassesWith(nullptr);
    audioSplit->pairCrossoversWith(nullptr);
    delete smallestGain;
    delete dryMixer;
    delete processedMixer;
    delete audioSplit;
    delete detectorSplit;
}

void TTMCompressor::propertyChanged(AbstractProperty*)
{
    const float a = attack.get();
    const float a3 = a * a * a;
    const float r = release.get();
    const float t = threshold.get();
    const float q = ratio.get();

    // |tan(1.2 r^2)| scaled so that r = 1 gives 2.5 (low, mid) and 1.125 (high).
    const double bend = std::fabs(std::tan(double(1.2f) * double(r * r)));
    const float wideRelease = float(bend * 0.9680610271025669 + double(0.01f));
    const float highRelease = float(bend * 0.4356274506559683 + double(0.0045f));
    const float up = 1.0f + 3.17f * std::sqrt((std::clamp(q, 1.0f, 100.0f) - 1.0f) * 0.010101010f);
    const float softRatio = std::clamp(0.6667f * q, 1.0f, 100.0f);

    const float attacks[3] = {0.5f * a3, 0.25f * a3, 0.125f * a3};
    const float releases[3] = {wideRelease, wideRelease, highRelease};
    const float thresholds[3] = {t, t + 3.0f, t - 2.0f};
    const float ratios[3] = {softRatio, softRatio, q};

    for (int k = 0; k < 3; ++k) {
        Band& b = *bands[k];
        b.attack = attacks[k];
        b.release = releases[k];
        b.upwardThresholdOffset = t - 7.0f;
        b.upwardRatio = up;
        b.downwardThreshold = thresholds[k];
        b.downwardRatio = ratios[k];
        b.knee = knee.get();
        b.range = range.get();
        b.hold = hold.get();
        b.lookahead = lookahead.get();
        b.autoRelease = autoRelease.get();
        b.gainScale = gainScale.get();
    }
    for (CrossoverMultiBandModel* m : {&audioBands, &detectorBands}) {
        m->crossover(0).frequency = lowCrossover;
        m->crossover(1).frequency = highCrossover;
    }
}

void TTMCompressor::resetState()
{
    audioSplit->resetFilters();
    detectorSplit->resetFilters();
    for (Band* b : bands)
        b->resetState();
}

namespace {

bool filterStateIsZero(const BiquadFilter& f)
{
    const BiquadState& st = f.state();
    if (st.crossfadePosition() >= 0)
        return false; // the fade's other state is not looked at
    const double* s = st.sectionState(0);
    for (int i = 0; i < 4 * st.maximumSections(); ++i)
        if (s[i] != 0.0)
            return false;
    return true;
}

bool splitterStatesAreZero(MultiBand& split)
{
    for (int i = 0; i < split.crossoverCount(); ++i) {
        const MultiBand::Crossover& c = split.crossover(i);
        if (!filterStateIsZero(c.lowPass) || !filterStateIsZero(c.highPass))
            return false;
    }
    for (int i = 0; i < split.allPassPoolSize(); ++i)
        if (!filterStateIsZero(split.allPass(i)))
            return false;
    return true;
}

} // namespace

bool TTMCompressor::restsOnSilence()
{
    if (!heard)
        return true;
    // A run may come after the graph is asked (side-chain audition pulls it
    // in the always-run pass): the last frame's run then stands.
    return env->frame() - ranFrame <= 1 && quietAfterRun;
}

void TTMCompressor::setInput(int index, wave::Producer* producer)
{
    inputForwarder.setInput(index, producer);
    if (index == 0)
        audioSplit->setInput(producer);
    else if (index == 1)
        detectorSplit->setInput(producer);
}

void TTMCompressor::connectBands()
{
    audioSplit->setInput(inputForwarder.input(0));
    detectorSplit->setInput(inputForwarder.input(1));
    // Every block runs a fixed graph of many small nodes: the bands and
    // mixers read the crossover and all-pass filters and the bands' last
    // stages directly, without the hops through the splitters' and bands'
    // outputs and forwarders (the splitters' trees of three bands never
    // change). Every band of both splitters is still pulled in every block:
    // the dry mixer reads each audio band, each band its detector band.
    for (int k = 0; k < 3; ++k) {
        Band& b = *bands[k];
        b.setInput(0, bandSource(*audioSplit, k));
        b.setInput(1, bandSource(*detectorSplit, k));
        b.rewire();
        // produceAll runs the bands' level smoother pairs before the mixers pull.
        processedMixer->input(k)->setSource(&b.outputChannel());
        smallestGain->setInput(k, &b.gainScaler());
        smallestGain->setConverted(k, &b.decibelsToGain());
        dryMixer->input(k)->setSource(bandSource(*audioSplit, k));
    }
    outputForwarder.setInput(0, processedMixer);
    outputForwarder.setInput(1, smallestGain);
    outputForwarder.setInput(2, dryMixer);
}

TTMCompressor::Band* TTMCompressor::bandForTapIndex(int index)
{
    if (index < 1)
        return bands[midBand];
    if (index == 1)
        return bands[lowBand];
    if (index == 2)
        return bands[highBand];
    return nullptr;
}

void TTMCompressor::setBandChannelInput(int index, wave::FilterBase* tap)
{
    if (Band* b = bandForTapIndex(index))
        b->setChannelInput(tap);
}

void TTMCompressor::setBandMidInput(int index, wave::FilterBase* tap)
{
    if (Band* b = bandForTapIndex(index))
        b->setMidInput(tap);
}

void TTMCompressor::setBandSideInput(int index, wave::FilterBase* tap)
{
    if (Band* b = bandForTapIndex(index))
        b->setSideInput(tap);
}

void TTMCompressor::setBandLinkPort(int index, wave::FilterBase* port)
{
    if (Band* b = bandForTapIndex(index))
        b->setLinkPort(port);
}

void TTMCompressor::link(TTMCompressor* other)
{
    for (Band* b : bands)
        b->link(nullptr);
    twinAllPasses(*audioSplit, nullptr);
    twinAllPasses(*detectorSplit, nullptr);
    // Unlinked, each channel's two splitters share the crossover passes.
    audioSplit->twinCrossoversWith(detectorSplit);
    if (partner != nullptr && partner->partner == this) {
        partner->audioSplit->twinCrossoversWith(partner->detectorSplit);
        partner->partner = nullptr;
    }
    partner = other;
    smallestGain->setTwin(nullptr);
    if (other == nullptr)
        return;
    other->partner = this;
    for (int k = 0; k < 3; ++k)
        bands[k]->link(other->bands[k]);
    setTwinning(twinning);
    // Both channels run every block and build the same trees: each all-pass
    // pair of ours and the same pair of theirs share one pass when steady.
    twinAllPasses(*audioSplit, other->audioSplit);
    twinAllPasses(*detectorSplit, other->detectorSplit);
    // The crossovers likewise, splitter with splitter: when a channel's
    // splitters see the same signal, the second pair of passes copies the
    // first (the splitters' crossovers mirror each other).
    audioSplit->twinCrossoversWith(other->audioSplit);
    detectorSplit->twinCrossoversWith(other->detectorSplit);
}

void TTMCompressor::setTwinning(bool on)
{
    twinning = on;
    TTMCompressor* other = partner != nullptr && partner->partner == this ? partner : nullptr;
    if (other != nullptr)
        other->twinning = on;
    for (int k = 0; k < 3; ++k)
        bands[k]->twinWith(on && other != nullptr ? other->bands[k] : nullptr);
    smallestGain->setTwin(on && other != nullptr ? other->smallestGain : nullptr);
}

void TTMCompressor::renderHeldSplitters(int count)
{
    // Parents before children, so that each pair's input is rendered already;
    // a pair left out is rendered when its band pulls it.
    const int root = audioBands.rootCrossover();
    // The partner's run of this frame rendered every pair of ours as its
    // twins: each call below would find its filter stamped and do nothing.
    if (partner != nullptr && partner->partner == this && partner->ranFrame == env->frame() &&
        partner->renderedPartnerSplits) {
        renderedPartnerSplits = false;
        return;
    }
    renderedPartnerSplits = false;
    if (!heldSplitRendering || root < 0 || audioSplit->crossoverCount() != 2 || detectorSplit->crossoverCount() != 2)
        return;
    TTMCompressor* other = partner != nullptr && partner->partner == this && partner->env == env ? partner : nullptr;
    MultiBand* ours[2] = {audioSplit, detectorSplit};
    MultiBand* theirs[2] = {};
    // Whether each pair rendered so far took the partner's same pair as its twin.
    bool twinsAll = other != nullptr && other->audioBands.rootCrossover() == root &&
                    other->audioSplit->crossoverCount() == 2 && other->detectorSplit->crossoverCount() == 2 &&
                    other->audioSplit->allPassesInUse() == audioSplit->allPassesInUse();
    if (twinsAll) {
        theirs[0] = other->audioSplit;
        theirs[1] = other->detectorSplit;
    }
    auto render = [this, count, &twinsAll](CrossoverFilter& f, const BiquadFilter* twin) {
        const bool held = f.renderHeldWithTwin(count);
        heldSplits += held ? 1 : 0;
        twinsAll = twinsAll && held && f.twin() == twin;
    };
    for (int k : {root, 1 - root})
        for (int j = 0; j < 2; ++j)
            render(ours[j]->crossover(k).lowPass, twinsAll ? &theirs[j]->crossover(k).lowPass : nullptr);
    for (int i = 0; i < audioSplit->allPassesInUse(); ++i)
        render(audioSplit->allPass(i), twinsAll ? &theirs[0]->allPass(i) : nullptr);
    renderedPartnerSplits = twinsAll;
}

void TTMCompressor::produceAll(wave::Block** current, int count, int)
{
    // Every band of a linked pair runs in every block: the three bands' level
    // smoother pairs share one pass (each band then finds its smoother done).
    renderHeldSplitters(count);
    Capacitor* smoothers[3] = {&bands[0]->smoother(), &bands[1]->smoother(), &bands[2]->smoother()};
    Capacitor::runPlainWithPartners(smoothers, 3, count);
    current[0] = processedMixer->pull(count);
    current[1] = smallestGain->pull(count);
    current[2] = dryMixer->pull(count);
    ranFrame = env->frame();
    // Exact zero states with flush-to-zero: decaying on silence they get
    // there, and then every band is exactly silent at any gain. On signal
    // the first state read ends the test.
    quietAfterRun = splitterStatesAreZero(*audioSplit) && splitterStatesAreZero(*detectorSplit);
    for (int k = 0; k < 3 && quietAfterRun; ++k)
        quietAfterRun = bands[k]->restsOnSilence(count);
}

// ---------------------------------------------------------------- smallest gain from the converters

bool TTMCompressor_SmallestGain::convertedUsable(const wave::Block* const* x, const float** gains) const
{
    const std::uint32_t now = env->frame();
    for (int k = 0; k < 3; ++k) {
        const DBConverter* c = converters[k];
        // A constant block converts in double precision, unlike the lanes here.
        if (c == nullptr || c->lastFrame() != now || c->input() != inputs[k] || c->environment() != env ||
            c->conversion.get() != DBConverter::decibelsToLinear || x[k]->isConstant() || c->output() == nullptr ||
            c->output()->isConstant())
            return false;
        gains[k] = c->output()->data();
    }
    return true;
}

namespace {

// The smallest of three band gains, eight samples a step, as the four-wide
// loop below picks it; its linear gain is the converted gain of a band whose
// dB has the same bits (the conversion depends on a sample's bits alone).
// A group where no band matches (a signalling NaN, quieted by the negation)
// is converted itself. Returns the samples done (whole groups of eight).
__attribute__((target("avx2"))) int smallestOfConverted(const float* const* x, const float* const* gains, float* out,
                                                        int count)
{
    const __m256 g = _mm256_set1_ps(-1.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x0 = _mm256_loadu_ps(x[0] + i), x1 = _mm256_loadu_ps(x[1] + i), x2 = _mm256_loadu_ps(x[2] + i);
        __m256 m = _mm256_mul_ps(g, x0);
        m = _mm256_max_ps(m, _mm256_mul_ps(g, x1));
        m = _mm256_max_ps(m, _mm256_mul_ps(g, x2));
        const __m256i bits = _mm256_castps_si256(_mm256_mul_ps(m, g));
        const __m256i is0 = _mm256_cmpeq_epi32(bits, _mm256_castps_si256(x0));
        const __m256i is1 = _mm256_cmpeq_epi32(bits, _mm256_castps_si256(x1));
        const __m256i is2 = _mm256_cmpeq_epi32(bits, _mm256_castps_si256(x2));
        __m256 y = _mm256_blendv_ps(_mm256_loadu_ps(gains[2] + i), _mm256_loadu_ps(gains[1] + i),
                                    _mm256_castsi256_ps(is1));
        y = _mm256_blendv_ps(y, _mm256_loadu_ps(gains[0] + i), _mm256_castsi256_ps(is0));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(is0, is1), is2);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(any)) != 0xff) {
            _mm256_storeu_ps(out + i, _mm256_castsi256_ps(bits));
            vectorDecibelsToGain(out + i, out + i, 8);
            continue;
        }
        _mm256_storeu_ps(out + i, y);
    }
    return i;
}

} // namespace

int TTMCompressor_SmallestGain::takeConverted(const wave::Block* const* x, float* out, int count)
{
    const float* gains[3];
    if (!vectorAvx2Available() || !convertedUsable(x, gains))
        return 0;
    const float* in[3] = {x[0]->data(), x[1]->data(), x[2]->data()};
    ++convertedRuns;
    return smallestOfConverted(in, gains, out, count);
}
