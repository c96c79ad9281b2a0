/*
 * Builds the signal graph of one compressor channel and keeps it in step with the parameters. The
 * constructor creates and connects the blocks whose rate is fixed; rebuildSideChain() then creates
 * those whose rate depends on the placement and joins the main path, the detector path and the
 * audition path. In a two-channel layout the left channel also holds the linkers, pan converters
 * and mid/side stages of the pair, so it must exist before the right one, which reaches them
 * through pairOwner(). Parameter changes arrive through parameterChanged(), through forwarders, or
 * directly at properties of the inner blocks.
 */
#include "engine/quellix_channel.h"

#include <algorithm>
#include <cmath>

#include "core/channel_layout.h"
#include "engine/parameter_values.h"
#include "engine/styles/style_helpers.h"

namespace {

using Processor = QuellixProcessor;

// Samples in a time, truncated as the look-ahead option counts them.
std::int32_t samplesIn(double rate, double seconds)
{
    // Truncation, not rounding: 1.5 ms at 44100 Hz are 66.15 samples and count as 66.
    const double n = std::trunc(rate * seconds);
    // Both comparisons are false for NaN, so NaN, negative and too large values give 0 and the
    // cast stays within the 32-bit range.
    return n > 0.0 && n < 2147483647.0 ? static_cast<std::int32_t>(n) : 0;
}

void setRouteInput(Router& router, int index, wave::Producer* producer)
{
    router.setInput(index, producer);
    // The selected route starts at gain 1 and the others at 0, without a ramp. Replacing the
    // producer of a route during a rebuild therefore leaves the selection as it was and starts no
    // fade.
    router.routeGain(index).setValue(index == router.selectedRoute.get() ? 1.0f : 0.0f, 0.0f);
}

// Pairs two side-chain EQ bands so that they design together, or dissolves
// the pairing of one band on both sides.
void pairBands(EQFilter* band, EQFilter* partner)
{
    // The old pairing goes first, so that a band given a new partner, or about to be destroyed,
    // leaves no former partner pointing at it.
    styles::unpairFilter(*band);
    if (partner != nullptr)
        styles::pairFilters(*band, *partner, 1);
}

} // namespace

// --- Construction ---------------------------------------------------------------------

Processor::QuellixChannel::QuellixChannel(QuellixProcessor* owner)
    : GenericPluginProcessor::Channel(owner, owner->channelCount()), processor(owner)
{
    // The order of these calls matters, because each step uses blocks of earlier ones. For example
    // connectDryPath() makes the left channel build the shared linkers that buildGainComputer()
    // attaches its ports to, and buildGainPath() sets the wet pointer that buildOutputPath() feeds
    // to the decimator.
    buildLevelBlocks();
    buildConverters();
    connectInputs();
    buildPorts();
    connectDryPath();
    addSideChainEqForwarders();
    buildGainComputer();
    buildGainPath();
    buildOutputPath();
    buildMeters();
}

// Volumes, routers and delay lines.
void Processor::QuellixChannel::buildLevelBlocks()
{
    wave::Environment* base = processor->environment();
    wave::Environment* over = processor->oversampled();

    // Input 0 takes the wet signal in buildOutputPath(), input 1 the dry signal in
    // connectDryPath().
    outputMixer = std::make_unique<Mixer>(base, 2);
    for (int k = 0; k < 2; ++k)
        outputMixer->input(k)->gain.setSmoothedValueRange(0.0f, levelGainLimit);

    auto volume = [](wave::Environment* e, float limit) {
        auto v = std::make_unique<VolumeFilter>(e);
        v->gain.setValue(1.0f, 0.0f);
        v->gain.setSmoothedValueRange(0.0f, limit);
        return v;
    };
    inputVolume = volume(base, levelGainLimit);
    outputVolume = volume(base, levelGainLimit);
    makeUpVolume = volume(over, makeUpGainLimit);
    compressionVolume = volume(over, levelGainLimit);
    signInverter = volume(over, levelGainLimit);
    auditionVolume = volume(base, levelGainLimit);
    gainDisplayVolume = volume(base, levelGainLimit);
    // The range is widened before the value is set, since the 0 .. limit range given by the lambda
    // does not contain -1.
    signInverter->gain.setSmoothedValueRange(-1.0f, 1.0f);
    signInverter->gain.setValue(-1.0f, 0.0f);

    // This router, the look-ahead line and the side-chain line are first made at the base rate so
    // that the constructor has something to connect. rebuildSideChain() replaces them with ones in
    // the environment the placement needs.
    triggerRouter = std::make_unique<Router>(base, 5);
    outputRouter = std::make_unique<Router>(base, 3);
    gainRouter = std::make_unique<Router>(over, 2);
    processedRouter = std::make_unique<Router>(over, 2);
    // With no switch time here and on the dry router, the processed and the dry signal change over
    // at once when ttmRouting() selects another style.
    processedRouter->switchTime = 0.0f;
    dryRouter = std::make_unique<Router>(base, 2);
    dryRouter->switchTime = 0.0f;

    dryDelay = std::make_unique<wave::DelayFilter>(base, delayCapacity(dryDelayIndex));
    inputMeterDelay = std::make_unique<wave::DelayFilter>(base, delayCapacity(inputMeterDelayIndex));
    lookaheadDelay = std::make_unique<wave::DelayFilter>(base, delayCapacity(lookaheadDelayIndex));
    sideChainDelay = std::make_unique<wave::DelayFilter>(base, delayCapacity(sideChainDelayIndex));
}

// The converters between the base and the oversampled rate.
void Processor::QuellixChannel::buildConverters()
{
    wave::Environment* base = processor->environment();
    wave::Environment* over = processor->oversampled();
    sr::ConverterStyle* style = processor->converters();

    // The FIR converters run every block so their filter state stays continuous.
    mainInterpolator = std::make_unique<sr::InterpolatorFilter>(over, style);
    sideChainInterpolator = std::make_unique<sr::InterpolatorFilter>(over, style);
    mainInterpolator->setAlwaysRun(wave::runLast);
    sideChainInterpolator->setAlwaysRun(wave::runLast);

    wetDecimator = std::make_unique<sr::DecimatorFilter>(base, style);
    auditionDecimator = std::make_unique<sr::DecimatorFilter>(base, style);
    deltaDecimator = std::make_unique<sr::DecimatorFilter>(base, style);
    // The display signal is a linear gain, so the smallest magnitude in a group of oversampled
    // values is the deepest reduction. A dip shorter than one base-rate sample thus still reaches
    // the meter and the history.
    gainDisplayDecimator = std::make_unique<sr::SkipDecimatorFilter>(base, style, sr::SkipDecimator::smallestMagnitude);
    sideChainMeterDecimator = std::make_unique<sr::SkipDecimatorFilter>(base, style, sr::SkipDecimator::pick);
    sideChainHistoryDecimator = std::make_unique<sr::SkipDecimatorFilter>(base, style, sr::SkipDecimator::pick);
    sideChainEqHistoryDecimator = std::make_unique<sr::SkipDecimatorFilter>(base, style, sr::SkipDecimator::pick);
    ttmDryDecimator = std::make_unique<sr::DecimatorFilter>(base, style);
    // The casts give the braced list one element type, which it needs to be deduced. The skip
    // decimators are not in the list, as they are not meant to run when nothing reads them.
    for (wave::Producer* d : {static_cast<wave::Producer*>(wetDecimator.get()), static_cast<wave::Producer*>(auditionDecimator.get()),
             static_cast<wave::Producer*>(deltaDecimator.get()), static_cast<wave::Producer*>(ttmDryDecimator.get())})
        d->setAlwaysRun(wave::runLast);
}

// The host input into the level stage, the dry delay and the audition path.
void Processor::QuellixChannel::connectInputs()
{
    QuellixProcessor* owner = processor;

    // The owner's mixer takes the audition signal ahead of auditionVolume, whose gain in turn
    // comes from the owner's limiter. Tapping it after the volume would put the limited signal
    // into that mixer instead.
    owner->auditionInputs()->input(index())->setSource(auditionDecimator.get());
    auditionVolume->setInput(auditionDecimator.get());
    auditionVolume->gain.connect(owner->limiter());
    inputVolume->setInput(mainInput());
    // The dry line takes the host input ahead of inputVolume, so the input level does not change
    // the dry signal. The input meter line is fed after inputVolume, in buildGainComputer().
    dryDelay->setInput(mainInput());
}

// Ports into the stereo and surround linkers.
void Processor::QuellixChannel::buildPorts()
{
    wave::Environment* over = processor->oversampled();
    QuellixProcessor* owner = processor;

    // The ports are created without an owner. buildGainComputer() attaches linkPort and the TTM
    // ports to a linker or leaves them alone, and rebuildSideChain() does so for detectorPort.
    linkPort = std::make_unique<wave::MultiFilter::Channel>(over, index());
    detectorPort = std::make_unique<wave::MultiFilter::Channel>(over, index());
    for (auto& port : ttmLinkPorts)
        port = std::make_unique<wave::MultiFilter::Channel>(over, index());
    sideChainMeterDecimator->setInput(linkPort.get());
    EventForwarderList& forwarders = owner->forwarders();
    forwarders.addForwarder(this, &QuellixChannel::sideChainMeterTap).addListener<CompressorStyle>(owner->styleParam);
}

// The dry path; a pair owner builds the blocks the pair shares first.
void Processor::QuellixChannel::connectDryPath()
{
    const int side = pairSide();

    setRouteInput(*dryRouter, 0, dryDelay.get());
    setRouteInput(*dryRouter, 1, ttmDryDecimator.get());

    const bool stereo = isStereoLayout();
    // While the left channel is being constructed, pairOwner() below returns the channel itself,
    // so the shared blocks must be in place by then. The right channel later finds them finished
    // in the left one.
    if (stereo && (speakerFlags() & chl::speakerLeft) != 0)
        buildOwnerBlocks();

    QuellixChannel* pair = pairOwner();
    if (stereo) {
        // In the two-channel layout the level and pan converters drive these gains. In other
        // layouts nothing is connected and parameterChanged() sets them directly, with the mix
        // curve applied.
        inputVolume->gain.connect(pair->levelPans[inputLevelPan]->output(side));
        outputVolume->gain.connect(pair->levelPans[outputLevelPan]->output(side));
        // Both channels feed one shared dry stage and each takes back the output of its own side,
        // because the dry pan weighs mid against side and needs both signals.
        pair->dryGainPan->setInput(side, dryRouter.get());
        outputMixer->input(1)->setSource(pair->dryGainPan->output(side));
    } else {
        outputMixer->input(1)->setSource(dryRouter.get());
    }
}

// Each side-chain band follows its parameters.
void Processor::QuellixChannel::addSideChainEqForwarders()
{
    QuellixProcessor* owner = processor;
    EventForwarderList& forwarders = processor->forwarders();

    for (int b = 0; b < eqBandCount; ++b) {
        // A change of any of the ten sources calls updateSideChainBand(), which reads the whole
        // parameter set again, so the order in which they change does not matter. The band number
        // is captured by value, as the loop variable is gone when the call comes.
        ParameterChangeForwarder& f =
            forwarders.addForwarder([this, b](void*) { updateSideChainBand(b); });
        EQParameterSet& set = *owner->sideChainEqParams.bandSet(b);
        f.addBoolListener(set.used);
        f.addBoolListener(set.enabled);
        f.addFloatListener(set.frequency);
        f.addFloatListener(set.gain);
        f.addFloatListener(set.q);
        f.addListener<AnalogFilterPrototype::Shape>(set.shape);
        f.addListener<EQBandSlope>(set.slope);
        f.addListener<StereoPlacement>(set.stereoPlacement);
        f.addListener<chl::SpeakerSet>(set.speakers);
        // The trigger belongs here because the bands are switched off while host sync or MIDI
        // pulses drive the detector.
        f.addListener<TriggerInput>(owner->sideChainInputParam);
    }
}

// Gain computer, TTM compressor and saturator, linked with the pair owner's.
void Processor::QuellixChannel::buildGainComputer()
{
    wave::Environment* over = processor->oversampled();
    const int side = pairSide();
    const bool stereo = isStereoLayout();
    QuellixChannel* pair = pairOwner();
    QuellixProcessor* owner = processor;
    EventForwarderList& forwarders = processor->forwarders();

    inputMeterDelay->setInput(inputVolume.get());
    // A first connection; rebuildSideChain() plugs the interpolator either behind the new
    // look-ahead line or directly behind inputVolume.
    mainInterpolator->setInput(lookaheadDelay.get());

    // Threshold, ratio and the other controls reach the compressor's properties as listeners and
    // do not pass through parameterChanged(). The TTM below listens to the same parameters, so it
    // holds current settings when its style is chosen.
    compressor = std::make_unique<GainComputer>(over, QuellixProcessor::v1Styles());
    compressor->setDetectorTap(linkPort.get());
    compressor->configureStyle();
    owner->thresholdParam.addListener(&compressor->threshold);
    owner->ratioParam.addListener(&compressor->ratio);
    owner->kneeParam.addListener(&compressor->knee);
    owner->rangeParam.addListener(&compressor->range);
    owner->attackParam.addListener(&compressor->attack);
    owner->releaseParam.addListener(&compressor->release);
    owner->autoReleaseParam.addListener(&compressor->autoRelease);
    owner->styleParam.addListener(&compressor->style);

    ttm = std::make_unique<TTM>(over, side);
    owner->thresholdParam.addListener(&ttm->threshold);
    owner->ratioParam.addListener(&ttm->ratio);
    owner->kneeParam.addListener(&ttm->knee);
    owner->rangeParam.addListener(&ttm->range);
    owner->attackParam.addListener(&ttm->attack);
    owner->releaseParam.addListener(&ttm->release);
    owner->autoReleaseParam.addListener(&ttm->autoRelease);
    // The TTM takes the hold time directly. For the compressor path the hold is a separate block,
    // gainHold, which updateHold() sets.
    owner->holdParam.addListener(&ttm->hold);
    ttm->setInput(0, mainInterpolator.get());
    // The TTM's outputs are used by number: 0 is the processed signal for processedRouter, 1 the
    // gain for gainRouter, 2 the dry signal that dryRouter selects while the TTM style is on.
    ttmDryDecimator->setInput(ttm->output(2));
    for (int b = 0; b < ttmBandCount; ++b)
        ttm->setBandLinkPort(b, ttmLinkPorts[std::size_t(b)].get());

    saturator = std::make_unique<Saturator>(over, side);

    forwarders.addForwarder(this, &QuellixChannel::ttmRouting).addListener<CompressorStyle>(owner->styleParam);
    forwarders.addForwarder(this, &QuellixChannel::mixChanged).addFloatListener(owner->mixParam);
    forwarders.addForwarder(this, &QuellixChannel::characterChanged).addListener<CharacterMode>(owner->characterParam);

    // Just the right channel of a pair links, because the left one's blocks exist by then. A
    // speaker that carries both flags, or a right speaker without a predecessor, stays unlinked.
    if ((speakerFlags() & chl::speakerRight) != 0 && (speakerFlags() & chl::speakerLeft) == 0 && pair != this) {
        compressor->linkWith(pair->compressor.get());
        ttm->link(nullptr);
        ttm->link(pair->ttm.get());
        saturator->link(pair->saturator.get());
    }

    // Three cases: a channel without a partner gets no linker, a two-channel layout uses the
    // linkers held by the left channel, and a larger layout uses those of the processor, which
    // span its channels.
    const int layout = owner->channelLayout();
    if (layout == chl::layoutMono || (layout == chl::layoutStereo && side < 0)) {
        linkPort->setOwner(nullptr);
        for (auto& port : ttmLinkPorts)
            port->setOwner(nullptr);
    } else if (stereo) {
        linkPort->setOwner(pair->detectorLinker.get());
        for (int b = 0; b < ttmBandCount; ++b)
            ttmLinkPorts[std::size_t(b)]->setOwner(pair->ttmLinkers[std::size_t(b)].get());
    } else {
        linkPort->setOwner(owner->detectorLinker());
        for (int b = 0; b < ttmBandCount; ++b)
            ttmLinkPorts[std::size_t(b)]->setOwner(owner->ttmLinker(b));
    }
}

// Hold, look-ahead peak hold, dB to gain and smoothing, into the gain stage.
void Processor::QuellixChannel::buildGainPath()
{
    wave::Environment* over = processor->oversampled();
    const bool stereo = isStereoLayout();

    // Upstream of signInverter the chain carries the reduction as a positive number of decibels,
    // so that the peak hold keeps the largest reduction. A reduction of 6 becomes -6 dB and then a
    // linear gain of about 0.5, which the two smoothers average.
    gainHold = std::make_unique<GainHold>(over);
    gainHold->setInput(compressor.get());
    // The pair's mid/side gain stage pulls both holds in every frame.
    if (stereo && pairSide() == 1 && pairOwner() != this)
        gainHold->link(pairOwner()->gainHold.get());
    gainPeakHold = std::make_unique<PeakHold>(over, 20.0f);
    gainPeakHold->setInput(gainHold.get());
    signInverter->setInput(gainPeakHold.get());
    gainConverter = std::make_unique<DBConverter>(over);
    gainConverter->conversion = DBConverter::decibelsToLinear;
    gainConverter->setInput(signInverter.get());
    if (stereo && pairSide() == 1 && pairOwner() != this)
        gainConverter->link(pairOwner()->gainConverter.get());
    gainSmoother1 = std::make_unique<AveragingFilter>(over, 20.0f);
    gainSmoother2 = std::make_unique<AveragingFilter>(over, 20.0f);
    // The smoothers average linear gains, whose rest value is 1. Windows filled with 0 would pull
    // the first output towards silence until real values had replaced the fill.
    gainSmoother1->fillValue = 1.0f;
    gainSmoother2->fillValue = 1.0f;
    gainSmoother1->setInput(gainConverter.get());
    gainSmoother2->setInput(gainSmoother1.get());
    compressionVolume->setInput(mainInterpolator.get());

    if (stereo) {
        connectStereo();
    } else {
        // Without a partner the smoothed gain drives the volume directly; connectStereo() sends it
        // through the mid/side processor first.
        compressionVolume->gain.connect(gainSmoother2.get());
        setRouteInput(*processedRouter, 0, compressionVolume.get());
        setRouteInput(*processedRouter, 1, ttm->output(0));
        for (int b = 0; b < ttmBandCount; ++b) {
            auto port = std::make_unique<wave::Forwarder>(over);
            ttm->setBandChannelInput(b, port.get());
            ttmBandPorts[std::size_t(b)] = std::move(port);
        }
        // The input of makeUpVolume is still open here. rebuildSideChain() connects it, since the
        // placement decides which block ends the wet chain.
        wet = makeUpVolume.get();
    }
}

// Wet and delta signals back to the base rate, mix and output routing.
void Processor::QuellixChannel::buildOutputPath()
{
    wave::Environment* over = processor->oversampled();

    deltaMixer = std::make_unique<StaticMixer>(over);
    // The delta is the unprocessed signal minus the processed one: a sample of 1.0 that leaves the
    // compressor at 0.7 gives 0.3, and no gain reduction gives silence.
    deltaMixer->setInput(0, mainInterpolator.get(), 1.0f);
    deltaMixer->setInput(1, processedRouter.get(), -1.0f);

    // The displayed gain follows the style, from the smoothed compressor gain to the TTM's own
    // gain output. ttmRouting() switches this router together with the dry and the processed one.
    setRouteInput(*gainRouter, 0, gainSmoother2.get());
    setRouteInput(*gainRouter, 1, ttm->output(1));

    wetDecimator->setInput(wet);
    deltaDecimator->setInput(deltaMixer.get());
    gainDisplayDecimator->setInput(gainRouter.get());

    outputMixer->input(0)->setSource(wetDecimator.get());
    outputVolume->setInput(outputMixer.get());
    gainDisplayVolume->setInput(gainDisplayDecimator.get());
    gainDisplayVolume->gain.setSmoothedValueRange(0.0f, levelGainLimit);

    // The route numbers must agree with updateOutputRouting(): 0 is the normal output, 1 the
    // side-chain audition, 2 the delta. Routes 1 and 2 bypass outputMixer and outputVolume.
    setRouteInput(*outputRouter, 0, outputVolume.get());
    setRouteInput(*outputRouter, 1, auditionVolume.get());
    setRouteInput(*outputRouter, 2, deltaDecimator.get());
    setOutputProducer(outputRouter.get());
}

// Level and loudness meters and the history taps.
void Processor::QuellixChannel::buildMeters()
{
    wave::Environment* base = processor->environment();
    const int side = pairSide();
    QuellixChannel* pair = pairOwner();
    QuellixProcessor* owner = processor;

    // A meter runs in the environment of its input, so the producer has to exist and must not be
    // null when this is called.
    auto meter = [](wave::Producer* input) {
        auto m = std::make_unique<LevelMeter>(input->environment());
        m->fastHoldTime = 0.05f;
        m->bottom = -180.0f;
        m->clipDetection = false;
        m->setInput(input);
        return m;
    };
    inputMeter = meter(inputMeterDelay.get());
    gainReductionMeter = meter(gainDisplayVolume.get());
    outputMeter = meter(outputRouter.get());
    sideChainMeter = meter(sideChainMeterDecimator.get());
    // This fall rate is fixed: updateMeterScale() leaves the side-chain meter out of both of its
    // loops.
    sideChainMeter->fastDecay = 60.0f;
    // The meter watches a gain, so more compression means a lower value: it detects minima and has
    // its top at 0 dB. The very high decay lets the fast reading follow the gain back practically
    // at once, and updateMeterScale() changes only this meter's peak decay.
    gainReductionMeter->fastDecay = 100000.0f;
    gainReductionMeter->detection = ILevelSource::minimumType;
    gainReductionMeter->top = 0.0f;
    setLevelSource(0, inputMeter.get());
    setLevelSource(1, gainReductionMeter.get());
    setLevelSource(2, outputMeter.get());
    setLevelSource(3, sideChainMeter.get());

    for (int k = 0; k < 2; ++k) {
        auto& filter = k == 0 ? inputLoudnessFilter : outputLoudnessFilter;
        auto& meterK = k == 0 ? inputLoudnessMeter : outputLoudnessMeter;
        filter = std::make_unique<LoudnessMeter::ChannelFilter>(base);
        // The right channel links each loudness filter with the left one's filter of the same
        // purpose, input with input and output with output.
        if (side == 1 && pair != this)
            filter->link((k == 0 ? pair->inputLoudnessFilter : pair->outputLoudnessFilter).get());
        meterK = std::make_unique<LoudnessMeter>(base, LoudnessMeter::momentaryOnly);
        meterK->onlyWhileDisplayActive = true;
        meterK->setChannelInput(0, speakerFlags(), filter.get());
    }
    inputLoudnessFilter->setInput(inputMeterDelay.get());
    outputLoudnessFilter->setInput(outputRouter.get());
    // The overall meters are built after the channels; the sources read them late.
    inputLoudnessSource = std::make_unique<LoudnessLevelSource>(owner, 0, index());
    outputLoudnessSource = std::make_unique<LoudnessLevelSource>(owner, 1, index());
    setLevelSource(4, inputLoudnessSource.get());
    setLevelSource(5, outputLoudnessSource.get());

    RealTimeAudioBuffer* history = owner->history();
    // Measurements 0 to 2 come from blocks that live as long as the channel. Numbers 3 and 4, the
    // side chain before and after its EQ, are connected by rebuildSideChain() because their
    // sources change there.
    history->measurement(0)->setInput(index(), inputMeterDelay.get());
    history->measurement(1)->setInput(index(), outputRouter.get());
    history->measurement(2)->setInput(index(), gainDisplayVolume.get());
}

// Creates what both channels of a two-channel layout share. It runs once, in the left channel's
// constructor, before either channel connects to these blocks; in the right channel and in other
// layouts these members stay null, so code that uses them must go through pairOwner() or check
// first.
void Processor::QuellixChannel::buildOwnerBlocks()
{
    QuellixProcessor& p = *processor;
    wave::Environment* base = p.environment();
    wave::Environment* over = p.oversampled();

    for (int b = 0; b < ttmBandCount; ++b) {
        auto linker = std::make_unique<MidSideStereoLinker>(over);
        linker->linkOperation = StereoLinkerBase::linkLevelsExtended;
        p.stereoLinkModeParam.addListener(&linker->stereoLinkMode);
        // The processor takes the linker's address. Moving the unique_ptr into the array
        // afterwards hands over ownership but leaves the linker where it is.
        ttmMidSideProcessors[std::size_t(b)] = std::make_unique<MidSideStereoProcessor>(linker.get());
        ttmLinkers[std::size_t(b)] = std::move(linker);
    }
    EventForwarderList& forwarders = p.forwarders();
    ParameterChangeForwarder& weights = forwarders.addForwarder(this, &QuellixChannel::detectorWeights);
    weights.addListener<CompressorStyle>(p.styleParam);
    weights.addFloatListener(p.stereoLinkParam);
    weights.addListener<MidSideStereoLinker::StereoLinkMode>(p.stereoLinkModeParam);
    weights.addListener<TriggerInput>(p.sideChainInputParam);

    levelPans[wetLevelPan] = std::make_unique<StaticLevelPanConverter>(over, 0);
    levelPans[dryLevelPan] = std::make_unique<StaticLevelPanConverter>(base, 1);
    levelPans[inputLevelPan] = std::make_unique<StaticLevelPanConverter>(base, 0);
    levelPans[outputLevelPan] = std::make_unique<StaticLevelPanConverter>(base, 0);
    for (auto& converter : levelPans)
        p.mixParam.addListener(&converter->law);
    // Input, output and dry level and pan are plain listeners. The wet converter is missing here
    // because parameterChanged() overrides its level and pan while the delta is auditioned.
    p.inputLevelParam.addListener(&levelPans[inputLevelPan]->level);
    p.inputPanParam.addListener(&levelPans[inputLevelPan]->pan);
    p.outputLevelParam.addListener(&levelPans[outputLevelPan]->level);
    p.outputPanParam.addListener(&levelPans[outputLevelPan]->pan);
    p.dryGainParam.addListener(&levelPans[dryLevelPan]->level);
    p.dryPanParam.addListener(&levelPans[dryLevelPan]->pan);

    detectorLinker = std::make_unique<MidSideStereoLinker>(over);
    detectorLinker->linkOperation = StereoLinkerBase::linkLevelsExtended;
    forwarders.addForwarder(this, &QuellixChannel::detectorLinkOperation).addListener<CompressorStyle>(p.styleParam);
    // The audition linker works on the signal to be heard rather than on detector levels, hence
    // the signed operation; it follows the same link mode as the detector.
    auditionLinker = std::make_unique<MidSideStereoLinker>(over);
    auditionLinker->linkOperation = StereoLinkerBase::linkSigned;
    p.stereoLinkModeParam.addListener(&detectorLinker->stereoLinkMode);
    p.stereoLinkModeParam.addListener(&auditionLinker->stereoLinkMode);
    midSideProcessor = std::make_unique<MidSideStereoProcessor>(detectorLinker.get());

    wetGainPan = std::make_unique<MultiVolumeFilter>(over);
    dryGainPan = std::make_unique<MultiVolumeFilter>(base);
    makeUpMidSide = std::make_unique<MultiVolumeFilter>(over);
    for (int g = 0; g < 4; ++g)
        makeUpMidSide->gain(g).setSmoothedValueRange(0.0f, makeUpGainLimit);
    compressionMidSide = std::make_unique<MultiVolumeFilter>(over);
    detectorMidSide = std::make_unique<MultiVolumeFilter>(over);

    // Wet Pan and Dry Pan balance mid against side.
    wetGainPan->gain(0).connect(levelPans[wetLevelPan]->output(0));
    wetGainPan->gain(1).connect(levelPans[wetLevelPan]->output(1));
    dryGainPan->gain(0).connect(levelPans[dryLevelPan]->output(0));
    dryGainPan->gain(1).connect(levelPans[dryLevelPan]->output(1));
}

// Connects this side to the pair's shared stages; both channels run it, the left one first. The
// wet path becomes compressionVolume with the left/right gain, compressionMidSide with the
// mid/side gain, processedRouter, then makeUpMidSide and wetGainPan, with the saturator before or
// after the compression according to the placement.
void Processor::QuellixChannel::connectStereo()
{
    QuellixChannel* owner = pairOwner();
    const int side = pairSide();

    owner->midSideProcessor->setInput(side, gainSmoother2.get());
    compressionVolume->gain.connect(owner->midSideProcessor->output(side));
    for (int b = 0; b < ttmBandCount; ++b) {
        auto port = std::make_unique<MidSidePort>(owner->ttmMidSideProcessors[std::size_t(b)].get(), side, side);
        ttm->setBandChannelInput(b, port.get());
        ttmBandPorts[std::size_t(b)] = std::move(port);
    }
    // The mid and side gains depend on both channels, so they are connected once, by the right
    // channel, when the gain chains and TTMs of both sides exist.
    if (side == 1 && owner != this) {
        owner->compressionMidSide->gain(0).connect(owner->midSideProcessor->output(MidSideStereoProcessor::outputMidGain));
        owner->compressionMidSide->gain(1).connect(
            owner->midSideProcessor->output(MidSideStereoProcessor::outputSideGain));
        for (int b = 0; b < ttmBandCount; ++b) {
            MidSideStereoProcessor* ms = owner->ttmMidSideProcessors[std::size_t(b)].get();
            auto mid = std::make_unique<MidSidePort>(ms, -1, MidSideStereoProcessor::outputMidGain);
            auto sideGain = std::make_unique<MidSidePort>(ms, -1, MidSideStereoProcessor::outputSideGain);
            // Both TTMs read the same mid and side port of a band. The left channel keeps the
            // ports, since they belong to the pair and not to one side.
            for (TTM* t : {ttm.get(), owner->ttm.get()}) {
                t->setBandMidInput(b, mid.get());
                t->setBandSideInput(b, sideGain.get());
            }
            owner->ttmMidSideOutputs2[std::size_t(b)] = std::move(mid);
            owner->ttmMidSideOutputs3[std::size_t(b)] = std::move(sideGain);
        }
    }
    owner->compressionMidSide->setInput(side, compressionVolume.get());
    setRouteInput(*processedRouter, 0, owner->compressionMidSide->output(side));
    setRouteInput(*processedRouter, 1, ttm->output(0));
    // The input of makeUpMidSide is not set yet; rebuildSideChain() supplies it for each side.
    owner->wetGainPan->setInput(side, owner->makeUpMidSide->output(side));
    wet = owner->wetGainPan->output(side);
}

Processor::QuellixChannel::~QuellixChannel()
{
    // Ports go before the mid/side processors they read.
    for (auto& port : ttmBandPorts)
        port.reset();
    for (auto& port : ttmMidSideOutputs2)
        port.reset();
    for (auto& port : ttmMidSideOutputs3)
        port.reset();
}

// --- Topology -----------------------------------------------------------------------

Processor::QuellixChannel* Processor::QuellixChannel::pairOwner() const
{
    // The partner is simply the channel before a right one, so a layout must list each right
    // speaker directly after its left one. In plain stereo channel 1 gets channel 0; a right
    // speaker at index 0 owns itself.
    if ((speakerFlags() & chl::speakerRight) != 0 && index() > 0)
        if (QuellixChannel* previous = processor->channel(index() - 1))
            return previous;
    return const_cast<QuellixChannel*>(this);
}

bool Processor::QuellixChannel::isStereoLayout() const
{
    // True for exactly two channels. Pairs inside a larger layout still share linked filters and
    // side-chain EQ through pairOwner(), but have none of the blocks of buildOwnerBlocks().
    return processor->layoutChannelCount() == 2;
}

wave::DelayFilter* Processor::QuellixChannel::delayLine(int i) const
{
    switch (i) {
    case dryDelayIndex: return dryDelay.get();
    case inputMeterDelayIndex: return inputMeterDelay.get();
    case lookaheadDelayIndex: return lookaheadDelay.get();
    case sideChainDelayIndex: return sideChainDelay.get();
    default: return nullptr;
    }
}

// --- Side-chain rebuild ---------------------------------------------------------------

void Processor::QuellixChannel::rebuildSideChain()
{
    // Replaces the blocks tied to the side-chain environment and connects them again. Placement 1
    // runs look-ahead and side chain at the base rate and saturates after the compression;
    // otherwise the signal is oversampled and saturated first. The left channel has to be rebuilt
    // before the right one, which uses its EQ bands and converters.
    QuellixProcessor& p = *processor;
    lookaheadDelay.reset();
    sideChainDelay.reset();
    triggerRouter.reset();
    toMidSide.reset();
    fromMidSide.reset();

    wave::Environment* e = p.sideChainEnvironment();
    QuellixChannel* owner = pairOwner();
    const int side = pairSide();
    const bool paired = side >= 0;

    lookaheadDelay = std::make_unique<wave::DelayFilter>(e, delayCapacity(lookaheadDelayIndex));
    sideChainDelay = std::make_unique<wave::DelayFilter>(e, delayCapacity(sideChainDelayIndex));
    // At unity input gain the look-ahead, dry and input meter lines take the
    // same blocks, the look-ahead line first: the others read its ring
    // instead of writing their own while they do.
    inputMeterDelay->follow(nullptr);
    dryDelay->follow(nullptr);
    if (e == p.environment()) {
        dryDelay->follow(lookaheadDelay.get());
        inputMeterDelay->follow(lookaheadDelay.get());
    } else {
        // The look-ahead line now runs at another rate, so its ring is of no use here and the
        // input meter line can share only with the dry line.
        inputMeterDelay->follow(dryDelay.get());
    }
    triggerRouter = std::make_unique<Router>(e, 5);

    for (int b = 0; b < eqBandCount; ++b) {
        auto& band = sideChainEq[std::size_t(b)];
        // The pairing is dissolved before the band is destroyed, otherwise the other channel's
        // band would keep a pointer to it.
        if (band)
            pairBands(band.get(), nullptr);
        band.reset();
        if (b == 0) {
            band = std::make_unique<EQFilter>(e, 8, 0);
        } else {
            // The bands form a series: band 0 gets its input from the leveler further down, and
            // each later one reads its predecessor, which this loop has already replaced.
            band = EQFilter::constructShared(*sideChainEq[std::size_t(b - 1)]);
            band->setInput(sideChainEq[std::size_t(b - 1)].get());
        }
        band->enabled = false; // until the band's settings make it active
        // Pairing needs the left channel's new band of the same number. Rebuilding the left
        // channel alone dissolves the pairs, and the right one must be rebuilt to form them again.
        if (side == 1 && owner != this)
            pairBands(band.get(), owner->sideChainEq[std::size_t(b)].get());
        sideChainEqChain[std::size_t(b)] = band.get();
    }
    // The last band is the one the following stages read, so it receives the list of the whole
    // series. The list is a member because it must remain after this call.
    sideChainEq[eqBandCount - 1]->setChain(sideChainEqChain.data(), eqBandCount);

    if ((speakerFlags() & chl::speakerLeft) != 0) {
        toMidSide = std::make_unique<MidSideConverter>(e);
        toMidSide->conversion = MidSideConverter::conversionToMidSide;
        fromMidSide = std::make_unique<MidSideConverter>(e);
        fromMidSide->conversion = MidSideConverter::conversionToLeftRight;
    }

    wave::Producer* sideChainInput = connectedSideChainInput();
    wave::Producer* main = nullptr;
    wave::Producer* detector = nullptr;
    if (p.placement() == 1) {
        // Placement 1: input level, look-ahead at the base rate, interpolation, compression,
        // saturation. The side chain is equalised and delayed at the base rate too and
        // interpolated last.
        lookaheadDelay->setInput(inputVolume.get());
        mainInterpolator->setInput(lookaheadDelay.get());
        saturator->setInput(processedRouter.get());
        setRouteInput(*triggerRouter, 0, inputVolume.get());
        setRouteInput(*triggerRouter, 1, sideChainInput);
        sideChainInterpolator->setInput(sideChainDelay.get());
        main = mainInterpolator.get();
        detector = sideChainInterpolator.get();
    } else {
        // Other placements: the signal is interpolated and saturated before the look-ahead line,
        // so the internal trigger hears the saturated signal, and the side-chain input is
        // interpolated ahead of the router because the router now runs oversampled.
        mainInterpolator->setInput(inputVolume.get());
        saturator->setInput(mainInterpolator.get());
        lookaheadDelay->setInput(saturator.get());
        sideChainInterpolator->setInput(sideChainInput);
        setRouteInput(*triggerRouter, 0, saturator.get());
        setRouteInput(*triggerRouter, 1, sideChainInterpolator.get());
        main = lookaheadDelay.get();
        detector = sideChainDelay.get();
    }
    // Make-up gain follows the last block of the wet chain: the saturator when it comes after the
    // compression, otherwise the processed router itself.
    wave::Producer* wetFeed = p.placement() == 1 ? static_cast<wave::Producer*>(saturator.get())
                                                 : static_cast<wave::Producer*>(processedRouter.get());

    // In both placements the two inputs lie on the same side of the saturator, so the delta
    // contains what the compression removes and not the saturation.
    deltaMixer->setInput(0, main, 1.0f);
    deltaMixer->setInput(1, processedRouter.get(), -1.0f);

    setRouteInput(*triggerRouter, 2, p.hostPulse());
    setRouteInput(*triggerRouter, 3, p.midiGateSource());
    setRouteInput(*triggerRouter, 4, p.gatedNoise());

    // Every channel passes through the one leveler of the processor, at its own index, before the
    // EQ.
    SideChainLevelerBlock* leveler = p.leveler();
    leveler->setInput(index(), triggerRouter.get());
    wave::Producer* levelled = leveler->output(index());
    wave::Producer* shaped = nullptr;
    // In a pair the left channel's EQ series works on mid and the right one's on side, and the
    // result is converted back to left and right. The converters belong to the left channel, so
    // both sides plug into the same two blocks.
    if (paired && owner->toMidSide) {
        owner->toMidSide->setInput(side, levelled);
        sideChainEq[0]->setInput(owner->toMidSide->output(side));
        owner->fromMidSide->setInput(side, sideChainEq[eqBandCount - 1].get());
        shaped = owner->fromMidSide->output(side);
    } else {
        sideChainEq[0]->setInput(levelled);
        shaped = sideChainEq[eqBandCount - 1].get();
    }
    sideChainDelay->setInput(shaped);

    wave::Producer* historyA = levelled;
    wave::Producer* historyB = shaped;
    // The history runs at the base rate, so oversampled taps go through the skip decimators first.
    if (e != p.environment()) {
        sideChainHistoryDecimator->setInput(historyA);
        sideChainEqHistoryDecimator->setInput(historyB);
        historyA = sideChainHistoryDecimator.get();
        historyB = sideChainEqHistoryDecimator.get();
    } else {
        // Unused at the base rate; they must not keep blocks of the last build.
        sideChainHistoryDecimator->setInput(nullptr);
        sideChainEqHistoryDecimator->setInput(nullptr);
    }
    p.history()->measurement(3)->setInput(index(), historyA);
    p.history()->measurement(4)->setInput(index(), historyB);

    compressionVolume->setInput(main);
    // The compressor, the TTM and the audition path read the detector through this port, so the
    // pair's detector weights in detectorMidSide act on all three.
    detectorPort->setInput(detector);
    compressor->setInput(detectorPort.get());
    ttm->setInput(0, main);
    ttm->setInput(1, detectorPort.get());

    MidSideStereoLinker* pairLinker = nullptr;
    SurroundStereoLinker* surroundLinker = nullptr;
    if (isStereoLayout()) {
        detectorPort->setOwner(owner->detectorMidSide.get());
        owner->makeUpMidSide->setInput(side, wetFeed);
        pairLinker = owner->auditionLinker.get();
    } else {
        makeUpVolume->setInput(wetFeed);
        surroundLinker = p.auditionLinker();
    }
    if (pairLinker != nullptr) {
        pairLinker->setInput(index(), detectorPort.get());
        audition = pairLinker->output(index());
    } else if (surroundLinker != nullptr) {
        surroundLinker->setInput(index(), detectorPort.get());
        audition = surroundLinker->output(index());
    } else {
        // Without a linker in either form the detector signal is heard as it is.
        audition = detectorPort.get();
    }
    auditionDecimator->setInput(audition);

    // The new lines, router and bands know nothing of the current settings, so these are applied
    // again here.
    updateHold();
    updateLookahead();
    selectTrigger();
    // This has to follow updateLookahead(), which worked out the side-chain delay against the new
    // line's initial length. Here the look-ahead line gets its real length and the side-chain
    // delay is computed again from it.
    updateLatencyDelays();
    for (int b = 0; b < eqBandCount; ++b)
        updateSideChainBand(b);
}

void Processor::QuellixChannel::selectTrigger()
{
    const QuellixProcessor& p = *processor;
    const TriggerInput input = p.sideChainInputParam.indexedValue();
    // In the TTM style both pulse triggers use the gated noise on route 4. Otherwise the value of
    // the trigger is the route number, so the order of TriggerInput and the inputs set in
    // rebuildSideChain() must stay in step.
    const int route = p.styleParam.indexedValue() == styleTtm && isPulseTrigger(input) ? 4 : static_cast<int>(input);
    if (triggerRouter)
        triggerRouter->selectedRoute = std::clamp(route, 0, 4);
}

// --- Delays ---------------------------------------------------------------------------

std::int32_t Processor::QuellixChannel::delayCapacity(int i) const
{
    const float rate = processor->environment()->sampleRate();
    if (i == dryDelayIndex || i == inputMeterDelayIndex)
        // The latency-compensating lines also hold the converters' latency,
        // which reaches 76 samples at 32x.
        return QuellixParameters::lookaheadSamples(rate, lookahead20ms) + maxConverterLatency(rate);
    // At 48 kHz, 20 ms are 960 samples in a base-rate line, while a factor of 32 needs 30720.
    if (processor->placement() == 1)
        return QuellixParameters::lookaheadSamples(rate, lookahead20ms);
    // Oversampled look-ahead: room for the largest factor, so that factor
    // changes only move the read positions.
    return QuellixParameters::lookaheadSamples(double(rate) * sr::ConverterStyle::maximumFactor, lookahead20ms);
}

void Processor::QuellixChannel::blockSizeChanged()
{
    for (int i = 0; i < 4; ++i)
        if (wave::DelayFilter* d = delayLine(i)) {
            // The maximum is renewed first, then the present length is set again so that it takes
            // effect in the resized line. Lines that do not exist are skipped.
            d->delay().setMaxDelay(delayCapacity(i));
            d->delay().setDelay(d->delay().delay());
        }
}

void Processor::QuellixChannel::updateLatencyDelays()
{
    QuellixProcessor& p = *processor;
    const float baseRate = p.environment()->sampleRate();
    // The dry and input meter signals wait for the converters plus the look-ahead. With a
    // converter latency of 60 samples and a look-ahead of 240 that is 300, while the look-ahead
    // line holds 240 times its factor.
    const std::int32_t latency = p.converterLatency() + p.lookaheadSamples(baseRate);
    dryDelay->delay().setDelay(latency);
    inputMeterDelay->delay().setDelay(latency);
    // In the oversampled environment the look-ahead is counted in base-rate
    // samples times the factor, so the wet path stays aligned with the dry
    // delay (whose look-ahead is truncated at the base rate).
    const wave::Environment* e = lookaheadDelay->environment();
    const int factor = e == p.environment() ? 1 : p.oversampled()->factor();
    // A look-ahead of 1.6 ms at 44.1 kHz is 70 base samples, so a factor of 4 gives 280. Counting
    // at 176.4 kHz would give 282 and shift the wet path by half a base-rate sample.
    lookaheadDelay->delay().setDelay(p.lookaheadSamples(baseRate) * factor);
    updateSideChainDelay();
}

std::int32_t Processor::QuellixChannel::sideChainDelayLength(std::int32_t mainLength, double rate, float effectiveMs)
{
    // Example at 44.1 kHz: a main delay of 220 samples and an effective look-ahead of 2 ms, 88
    // samples, leave a side-chain delay of 132, so the detector leads by 88. A look-ahead longer
    // than the main delay gives 0.
    const std::int32_t ahead = samplesIn(rate, static_cast<double>(effectiveMs) * 0.001);
    return std::max(mainLength - ahead, 0);
}

void Processor::QuellixChannel::updateSideChainDelay()
{
    QuellixProcessor& p = *processor;
    // Counted from the main path's look-ahead as its delay holds it, so the
    // detector leads by the effective look-ahead and never by more than the
    // main path waits.
    sideChainDelay->delay().setDelay(sideChainDelayLength(lookaheadDelay->delay().delay(),
        sideChainDelay->environment()->sampleRate(), p.effectiveLookaheadMs()));
}

// --- Hold and look-ahead ----------------------------------------------------------------

void Processor::QuellixChannel::updateHold()
{
    const QuellixProcessor& p = *processor;
    float h = realValue(p.holdParam);
    if (p.styleParam.indexedValue() == styleVocal) {
        // The look-ahead counts only up to the maximum look-ahead option, as that is what the
        // delay can offer.
        const float l = std::min(realValue(p.lookaheadParam),
            QuellixParameters::maxLookaheadMs(static_cast<int>(p.maximumLookaheadParam.indexedValue())));
        // The vocal style has a minimum hold that shrinks as the look-ahead grows: about 1 ms
        // without look-ahead, 0.67 ms at 0.5 ms, and none from 1.5 ms on. A longer hold set by the
        // user wins.
        h = std::max(h, (1.5f - std::min(l, 1.5f)) * 0.67f);
    }
    gainHold->holdTime.setValue(h, -1.0f);
}

void Processor::QuellixChannel::updateLookahead()
{
    const QuellixProcessor& p = *processor;
    const float t = p.effectiveLookaheadMs();
    // The reduction is held for the whole look-ahead, so a gain drop that begins early is still in
    // force when the delayed peak arrives.
    gainPeakHold->holdTime.setValue(t, -1.0f);
    // Two equal averages in series share the look-ahead: 5 ms gives two windows of 2.375 ms,
    // together 4.75 ms. The gain can thus settle within the hold before the peak comes.
    const float w = std::max(t * 0.5f - 0.125f, 0.0f);
    for (AveragingFilter* s : {gainSmoother1.get(), gainSmoother2.get()}) {
        s->windowTime.setValue(w, -1.0f);
        // Up to 0.25 ms of look-ahead the window is 0 and both smoothers are switched off.
        s->enabled = std::fabs(w) > wave::floatTolerance;
    }
    const float maxMs = QuellixParameters::maxLookaheadMs(static_cast<int>(p.maximumLookaheadParam.indexedValue()));
    ttm->lookahead = std::clamp(std::min(p.lookaheadParam.value(), maxMs), 0.0f, 20.0f);
    updateSideChainDelay();
}

bool Processor::QuellixChannel::bandPlacementMatches(std::int32_t speakerFlags, StereoPlacement placement)
{
    if (placement == stereoPlacementStereo)
        return true;
    // In a pair the side chain runs through mid/side: the first channel
    // carries mid, the second side; single speakers carry neither.
    if ((speakerFlags & chl::speakerSingle) != 0)
        return false;
    if (placement == stereoPlacementMid)
        return (speakerFlags & chl::speakerLeft) != 0;
    if (placement == stereoPlacementSide)
        return (speakerFlags & chl::speakerRight) != 0;
    return false;
}

void Processor::QuellixChannel::updateSideChainBand(int band)
{
    const QuellixProcessor& p = *processor;
    // The forwarders are registered in the constructor, but the bands exist only after
    // rebuildSideChain(). A change before that is dropped here and picked up by the loop at the
    // end of the rebuild.
    if (band < 0 || band >= eqBandCount || !sideChainEq[std::size_t(band)])
        return;
    const EQParameterSet& set = *p.sideChainEqParams.bandSet(band);
    EQFilter& filter = *sideChainEq[std::size_t(band)];
    const TriggerInput input = p.sideChainInputParam.indexedValue();
    const bool active = set.used.indexedValue() && set.enabled.indexedValue()
        && chl::speakerMatchesAngle(speakerFlags(), static_cast<std::int32_t>(set.speakers.indexedValue()))
        && bandPlacementMatches(speakerFlags(), set.stereoPlacement.indexedValue()) && !isPulseTrigger(input);
    // The settings are written for inactive bands too, so a band that is switched on already has
    // its current frequency, gain and shape.
    filter.frequency.setValue(realValue(set.frequency), -1.0f);
    filter.gain.setValue(realValue(set.gain), -1.0f);
    filter.q.setValue(realValue(set.q), -1.0f);
    filter.shape = set.shape.indexedValue();
    filter.slope = static_cast<float>(set.slope.indexedValue());
    filter.enabled = active;
}

// --- Parameter handlers -------------------------------------------------------------------

void Processor::QuellixChannel::sideChainMeterTap(void*)
{
    const CompressorStyle s = processor->styleParam.indexedValue();
    // For these three styles, which link internally, the meter shows the detector input; for the
    // others it shows the signal at the link port.
    const bool detector = s == styleSmooth || s == styleVersatile || s == styleVariMu;
    sideChainMeterDecimator->setInput(detector ? detectorPort.get() : linkPort.get());
}

void Processor::QuellixChannel::detectorWeights(void*)
{
    const QuellixProcessor& p = *processor;
    // The forwarder is registered in buildOwnerBlocks() before this filter is made, so an early
    // call must find the null and return.
    if (!detectorMidSide)
        return;
    const CompressorStyle s = p.styleParam.indexedValue();
    float a = 0.0f;
    // The link amount is full at 0.5. Only the part beyond counts here, stretched to 0 .. 1: 0.5
    // gives 0, 0.75 gives 0.5 and 1.0 gives 1.
    if ((s == styleSmooth || s == styleVersatile || s == styleVariMu) && p.layoutChannelCount() == 2)
        a = std::max(2.0f * stereoLinkAmount(p) - 1.0f, 0.0f);
    const MidSideStereoLinker::StereoLinkMode mode = p.stereoLinkModeParam.indexedValue();
    const bool onMid = mode == MidSideStereoLinker::linkModeMid || mode == MidSideStereoLinker::linkModeMidToSide;
    // The favoured part keeps weight 1 and the other fades out. With a at 0.5 and a mid mode, mid
    // counts fully and side by half; at 1 the detector hears mid alone.
    detectorMidSide->gain(0).setValue(onMid ? 1.0f : 1.0f - a, -1.0f);
    detectorMidSide->gain(1).setValue(onMid ? 1.0f - a : 1.0f, -1.0f);
}

void Processor::QuellixChannel::detectorLinkOperation(void*)
{
    const CompressorStyle s = processor->styleParam.indexedValue();
    // These styles link internally; beyond full linking the detector weights
    // take over.
    if (detectorLinker)
        detectorLinker->linkOperation = s == styleSmooth || s == styleVersatile || s == styleVariMu
            ? StereoLinkerBase::linkLevels
            : StereoLinkerBase::linkLevelsExtended;
}

void Processor::QuellixChannel::ttmRouting(void*)
{
    const int s = processor->styleParam.indexedValue() == styleTtm ? 1 : 0;
    gainRouter->selectedRoute = s;
    dryRouter->selectedRoute = s;
    processedRouter->selectedRoute = s;
    // The three-band graph runs only while it is heard: its dry decimator is
    // the one always-run block that pulls it. It starts afresh when chosen.
    const bool running = s == 1;
    ttm->setHeard(running);
    // Acting on a change alone keeps a repeated call from clearing the state of a TTM that is
    // running.
    if (ttmDryDecimator->isEnabled() != running) {
        ttmDryDecimator->setEnabled(running);
        if (running)
            ttm->resetState();
    }
}

void Processor::QuellixChannel::mixChanged(void*)
{
    // Mix can go beyond 1, and the blocks take it differently: at 1.5 the compressor and the TTM
    // get 1.5, while the saturator stays at its full amount of 1.
    const float m = processor->mixParam.value();
    compressor->mix.setValue(m, -1.0f);
    saturator->amount = std::clamp(m, 0.0f, 1.0f);
    ttm->gainScale = std::clamp(m, 0.0f, 2.0f);
}

void Processor::QuellixChannel::characterChanged(void*)
{
    const CharacterMode mode = processor->characterParam.indexedValue();
    compressor->characterProcessing = mode != characterOff && saturator->randomDrift.get();
    saturator->character = mode;
    saturator->setEnabled(mode != characterOff);
}

void Processor::QuellixChannel::updateOutputRouting()
{
    const QuellixProcessor& p = *processor;
    const TriggerInput input = p.sideChainInputParam.indexedValue();
    // The delta audition takes precedence. The side chain is heard when its audition switch and
    // its display are both on and the trigger is audio; the pulse triggers leave the normal output
    // selected.
    int route = 0;
    if (p.auditionTriggeringParam.indexedValue())
        route = 2;
    else if (p.auditionSideChainParam.indexedValue() && p.showSideChainParam.indexedValue()
             && (input == triggerInternal || input == triggerExternal))
        route = 1;
    outputRouter->selectedRoute = route;
}

void Processor::QuellixChannel::updateOutputMeter()
{
    const QuellixProcessor& p = *processor;
    // While the side chain is auditioned the output meter shows silence.
    if (p.auditionSideChainParam.indexedValue() && p.showSideChainParam.indexedValue()) {
        // The check on the input lets the meter be unplugged and reset once per switch, however
        // often a parameter change leads here.
        if (outputMeter->input() != nullptr) {
            outputMeter->setInput(nullptr);
            outputMeter->reset();
        }
    } else if (outputMeter->input() != outputRouter.get()) {
        outputMeter->setInput(outputRouter.get());
    }
}

void Processor::QuellixChannel::updateMeterScale()
{
    static constexpr float scales[] = {9.0f, 18.0f, 36.0f, 72.0f, 90.0f};
    const int option = std::clamp(static_cast<int>(processor->meterScaleParam.indexedValue()), 0, 4);
    // The peaks fall by a third of the scale and the fast reading half as fast again: a scale of
    // 36 gives 12 and 18, and 9 gives 3 and 4.5.
    const float peakFall = scales[option] / 3.0f;
    for (LevelMeter* m : {inputMeter.get(), gainReductionMeter.get(), outputMeter.get()})
        m->peakDecay = peakFall;
    for (LevelMeter* m : {inputMeter.get(), outputMeter.get()})
        m->fastDecay = peakFall * 1.5f;
}

void Processor::QuellixChannel::parameterChanged(int index)
{
    const QuellixProcessor& p = *processor;
    if (isStereoLayout()) {
        // The pan converters and linkers belong to the left channel, so it alone writes to them;
        // the right channel has nothing to do in this branch.
        if (ownsStereoBlocks()) {
            if (matches(index, paramWetGain) || matches(index, paramWetPan) || matches(index, paramAuditionTriggering)) {
                // The delta signal is auditioned unscaled and unpanned.
                const bool audition = p.auditionTriggeringParam.indexedValue();
                StaticLevelPanConverter& wetConverter = *levelPans[wetLevelPan];
                wetConverter.level = audition ? 1.0f : realValue(p.wetGainParam);
                wetConverter.pan = audition ? 0.0f : realValue(p.wetPanParam);
            }
            // One amount goes to the detector, the audition and the three TTM band linkers, so
            // what is auditioned is linked like what is detected. The trigger matters because
            // pulse triggers force full linking.
            if (matches(index, paramStereoLink) || matches(index, paramSideChainInput)) {
                const float a = stereoLinkAmount(p);
                for (MidSideStereoLinker* linker : {detectorLinker.get(), auditionLinker.get(), ttmLinkers[0].get(),
                         ttmLinkers[1].get(), ttmLinkers[2].get()})
                    linker->linkAmount.setValue(a, -1.0f);
            }
        }
    } else {
        // Outside the two-channel layout Mix acts as an exponent on the gains: a gain of 4 becomes
        // 2 at a mix of 0.5, stays 4 at 1 and is 1 at 0. In the two-channel layout the converters
        // get Mix through their law.
        const float m = p.mixParam.value();
        auto curve = [m](float g) {
            if (std::fabs(m) <= wave::floatTolerance)
                return 1.0f;
            if (m >= 0.999f)
                return std::pow(g, m);
            // The floor of 0.001 lets a gain of zero rise smoothly to 1 as Mix goes to 0; without
            // it the result would stay 0 and jump at the end. From 0.999 on a gain of zero is
            // really silent.
            return std::pow(std::max(g, 0.001f), m);
        };
        if (matches(index, paramMix) || matches(index, paramOutputLevel))
            outputVolume->gain.setValue(curve(realValue(p.outputLevelParam)), -1.0f);
        if (matches(index, paramMix) || matches(index, paramInputLevel))
            inputVolume->gain.setValue(curve(realValue(p.inputLevelParam)), -1.0f);
        if (matches(index, paramMix) || matches(index, paramWetGain))
            outputMixer->input(0)->gain.setValue(curve(realValue(p.wetGainParam)), -1.0f);
        // The dry gain is scaled in proportion to Mix instead: 0.8 at a mix of 0.5 gives 0.4, and
        // at 0 the dry signal is gone while the wet gain is 1.
        if (matches(index, paramMix) || matches(index, paramDryGain))
            outputMixer->input(1)->gain.setValue(realValue(p.dryGainParam) * m, -1.0f);
    }
    if (matches(index, paramSideChainInput) || matches(index, paramStyle))
        selectTrigger();
    // The audition switches and the trigger move the effective look-ahead too.
    const bool lookahead = matches(index, paramLookahead) || matches(index, paramMaximumLookahead)
        || matches(index, paramAuditionSideChain) || matches(index, paramShowSideChain)
        || matches(index, paramAuditionTriggering) || matches(index, paramSideChainInput);
    // The look-ahead cases also renew the hold, because the vocal style derives its minimum hold
    // from the look-ahead.
    if (matches(index, paramHold) || lookahead) {
        updateHold();
        if (lookahead)
            updateLookahead();
    } else if (index == paramStyle) {
        updateHold();
    }
    if (matches(index, paramAuditionTriggering) || matches(index, paramAuditionSideChain)
        || matches(index, paramSideChainInput) || matches(index, paramShowSideChain))
        updateOutputRouting();
    if (matches(index, paramAuditionSideChain) || matches(index, paramShowSideChain))
        updateOutputMeter();
    if (matches(index, paramMeterScale))
        updateMeterScale();
}
