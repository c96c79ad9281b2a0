/*
 * Assembles one plug-in instance's audio graph and keeps it in step with parameters, notes and
 * host position. The constructor makes the oversampled environment, shared blocks and channels,
 * registers forwarders that turn parameter changes into handler calls, then notifies every
 * parameter once so derived state starts from current values. The trigger blocks live in the
 * environment chosen by the character placement, so a new placement means building them again and
 * having each channel rebuild its side chain. Reported latency is converter latency plus
 * look-ahead, both computed from the base sample rate.
 */
#include "engine/quellix_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/channel_layout.h"
#include "engine/auto_gain.h"
#include "engine/parameter_values.h"
#include "engine/quellix_channel.h"

namespace {

// The module-wide first-generation styles; built and freed under the base's
// processor-initialisation lock.
QuellixV1Style* moduleV1Styles[3] = {nullptr, nullptr, nullptr};

GenericPluginInfo quellixInfo()
{
    GenericPluginInfo info;
    QuellixInit init(info);
    return info;
}

} // namespace

bool QuellixProcessor::findsSilentInput() const
{
    return !isPulseTrigger(sideChainInputParam.indexedValue());
}

// --- Construction -------------------------------------------------------------------

QuellixProcessor::QuellixProcessor(std::int32_t layout)
    : GenericPluginProcessor(quellixInfo(), layout), QuellixParameters(this)
{
    initialize();
    init();

    wave::Environment* base = environment();
    oversampledEnvironment = std::make_unique<wave::SubEnvironment>(base);
    // The handler does nothing until converterStyle exists, because notifyChannels returns early
    // without it. A rate signal during this part of construction is therefore harmless.
    oversampledEnvironment->sampleRateChanged.setPrimaryHandler([this](void*) { notifyChannels(); });

    converterStyle = std::make_unique<sr::ConverterStyle>(base, oversampledEnvironment.get());
    // converterLatencyFor passes these same two constants to sr::computeConverterLatency. If they
    // differed, the reported latency would describe other converters than the ones running.
    converterStyle->attenuation = converterAttenuation;
    converterStyle->passBandEdge = converterPassBand;
    converterStyle->initializeConverterDefaults();

    const int channelTotal = layoutChannelCount();
    audioBuffer = std::make_unique<RealTimeAudioBuffer>(base);
    audioBuffer->setup(channelTotal);
    // Bounded by both the stream count and the number of source slots, so surplus streams on
    // either side are left unconnected.
    for (int k = 0; k < RealTimeAudioBuffer::streamCount && k < static_cast<int>(audioSources().size()); ++k)
        audioSources()[std::size_t(k)] = audioBuffer->measurement(k);

    // The comparison relies on the order of the layout constants. Below layoutLcr all five
    // surround linkers stay null.
    if (layout >= chl::layoutLcr) {
        auto makeLinker = [&]() {
            auto linker = std::make_unique<SurroundStereoLinker>(oversampledEnvironment.get(), layout);
            linker->linkOperation = StereoLinkerBase::linkLevelsExtended;
            // The listeners are members of the linker itself. Returning the unique_ptr moves only
            // the pointer, so the registered addresses stay valid.
            stereoLinkCenterParam.addListener(&linker->linkCentre);
            stereoLinkSurroundsParam.addListener(&linker->linkSurrounds);
            stereoLinkTopsParam.addListener(&linker->linkTops);
            stereoLinkLfeParam.addListener(&linker->linkLfe);
            return linker;
        };
        detectorSurroundLinker = makeLinker();
        auditionSurroundLinker = makeLinker();
        for (auto& linker : ttmSurroundLinkers)
            linker = makeLinker();
        // Replaces the linkLevelsExtended that makeLinker sets; the other four linkers keep it.
        auditionSurroundLinker->linkOperation = StereoLinkerBase::linkSigned;
    }

    auditionMixer = std::make_unique<Mixer>(base, channelTotal);
    auditionMixer->operation = Mixer::MaxAbs;

    safetyLimiter = std::make_unique<SafetyLimiterBlock>(base);
    safetyLimiter->releaseTime = 500.0f;
    safetyLimiter->setInput(auditionMixer.get());

    // A channel is given only this processor and reaches the shared blocks through its accessors,
    // so those blocks are created first. The trigger blocks do not exist yet; buildProcessorGraph
    // makes them and then calls rebuildSideChain on each channel.
    for (int i = 0; i < channelTotal; ++i)
        channels().push_back(std::make_unique<QuellixChannel>(this));

    for (int k = 0; k < 2; ++k) {
        auto meter = std::make_unique<LoudnessMeter>(base, LoudnessMeter::everything);
        // Loudness is only shown: it measures while the editor fetches display data.
        meter->onlyWhileDisplayActive = true;
        for (int i = 0; i < channelTotal; ++i) {
            // Needs finished channels, since the meter takes its inputs from their loudness
            // filters. Meter 0 measures the input and meter 1 the output, the indices
            // overallLoudnessMeter expects.
            QuellixChannel* c = channel(i);
            meter->setChannelInput(i, c->speakerFlags(),
                k == 0 ? c->inputLoudnessFilter.get() : c->outputLoudnessFilter.get());
        }
        loudnessMeters[std::size_t(k)] = std::move(meter);
    }

    EventForwarderList& list = forwarders();
    // Changes in this group make the make-up gain jump (ramp 0), while those in f2 let it glide
    // (ramp -1). Both end in applyAutoGain.
    ParameterChangeForwarder& f1 = list.addForwarder(this, &QuellixProcessor::autoGainJump);
    f1.addBoolListener(autoGainParam);
    f1.addListener<CompressorStyle>(styleParam);
    f1.addListener<TriggerInput>(sideChainInputParam);
    f1.addBoolListener(auditionTriggeringParam);
    f1.addFloatListener(stereoLinkParam);
    f1.addListener<MidSideStereoLinker::StereoLinkMode>(stereoLinkModeParam);
    ParameterChangeForwarder& f2 = list.addForwarder(this, &QuellixProcessor::autoGainRamp);
    for (FloatPluginParameter* p : {&thresholdParam, &ratioParam, &kneeParam, &rangeParam, &mixParam, &attackParam,
             &releaseParam, &holdParam})
        f2.addFloatListener(*p);
    ParameterChangeForwarder& f3 = list.addForwarder(this, &QuellixProcessor::characterDriveChanged);
    f3.addFloatListener(characterDriveParam);
    ParameterChangeForwarder& f4 = list.addForwarder(this, &QuellixProcessor::characterChanged);
    f4.addListener<CharacterMode>(characterParam);
    f4.addListener<CharacterRouting>(characterRoutingParam);

    // Runs once the channels exist, as it rebuilds their side chains. The notifications below may
    // trigger a second build when the stored character routing asks for a placement other than the
    // initial 1.
    buildProcessorGraph();

    ParameterChangeForwarder& f5 = list.addForwarder(this, &QuellixProcessor::hostTriggerChanged);
    f5.addFloatListener(hostTriggerLengthParam);
    f5.addListener<TriggerInput>(sideChainInputParam);

    list.beginUpdate();
    // Listeners and parameterChanged both have to run for each index: forwarder handlers such as
    // characterChanged hang on the first, while the oversampling factor, leveller and linker
    // amounts are set by the second.
    for (int i = 0; i < parameterCount(); ++i) {
        if (AbstractPluginParameter* p = parameter(i))
            p->notifyListeners(p->value());
        parameterChanged(i);
    }
    list.endUpdate();

    setLatency(computeLatency());
}

QuellixProcessor::~QuellixProcessor()
{
    // Producers deleted from here on leave the environments' lists alone.
    if (environment() != nullptr)
        environment()->requestReset();
    // Later channels hold ports into the blocks of their pair owners.
    while (!channels().empty())
        channels().pop_back();
    // The shared blocks go once no channel can point at them. The converter style and the
    // oversampled environment come after the blocks, because the linkers and possibly the trigger
    // blocks were constructed on that environment.
    for (auto& meter : loudnessMeters)
        meter.reset();
    for (auto& linker : ttmSurroundLinkers)
        linker.reset();
    auditionMixer.reset();
    safetyLimiter.reset();
    sideChainLeveler.reset();
    hostTrigger.reset();
    midiGate.reset();
    pulseRouter.reset();
    triggerNoise.reset();
    detectorSurroundLinker.reset();
    auditionSurroundLinker.reset();
    audioBuffer.reset();
    converterStyle.reset();
    oversampledEnvironment.reset();
    shutdown();
}

// The downcast holds because the constructor pushes only QuellixChannel objects into the list. An
// index outside it gives null.
QuellixProcessor::QuellixChannel* QuellixProcessor::channel(int index) const
{
    auto& list = const_cast<QuellixProcessor*>(this)->channels();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return nullptr;
    return static_cast<QuellixChannel*>(list[std::size_t(index)].get());
}

LoudnessMeter* QuellixProcessor::overallLoudnessMeter(int k)
{
    return k == 0 || k == 1 ? loudnessMeters[std::size_t(k)].get() : nullptr;
}

LoudnessMeter* QuellixProcessor::channelLoudnessMeter(int index, int k)
{
    QuellixChannel* c = channel(index);
    if (c == nullptr)
        return nullptr;
    return k == 0 ? c->inputLoudnessMeter.get() : k == 1 ? c->outputLoudnessMeter.get() : nullptr;
}

ILevelSource* QuellixProcessor::channelOutputMeter(int index)
{
    QuellixChannel* c = channel(index);
    return c != nullptr ? c->outputMeter.get() : nullptr;
}

// Placement 1 selects the base environment and any other value the oversampled one. Blocks receive
// this pointer at construction, so changing the placement has no effect on existing blocks; they
// must be rebuilt.
wave::Environment* QuellixProcessor::sideChainEnvironment() const
{
    return characterPlacement == 1 ? environment() : oversampledEnvironment.get();
}

// --- Trigger graph ------------------------------------------------------------------

void QuellixProcessor::buildProcessorGraph()
{
    // The channels still point at the old blocks until their rebuild below;
    // nothing is processed in between.
    midiGate.reset();
    hostTrigger.reset();
    sideChainLeveler.reset();
    pulseRouter.reset();
    triggerNoise.reset();

    wave::Environment* e = sideChainEnvironment();
    midiGate = std::make_unique<FloatParameterSource>(e, 0.0f);

    hostTrigger = std::make_unique<XLFO>(e);
    // A two-step pattern, on then off, forms the pulse. updateHostTrigger sets its width, and
    // setHostPosition its cycle length and place in the song.
    hostTrigger->stepCount = 2;
    hostTrigger->step(0).level = 1.0f;
    hostTrigger->step(1).level = 0.0f;
    hostTrigger->glideOffset.setValue(0.0f, 0.0f);

    pulseRouter = std::make_unique<StaticRouter>(e, 2);
    // These input numbers are used by parameterChanged: 0 is the host pulse, 1 the MIDI gate.
    pulseRouter->setInput(0, hostTrigger.get());
    pulseRouter->setInput(1, midiGate.get());
    pulseRouter->setSelectedIndex(0);

    triggerNoise = std::make_unique<NoiseSource>(e); // seeds itself from the shared generator
    // The noise follows the selected pulse: full amplitude while it is 1, silence while it is 0.
    triggerNoise->amplitude.connect(pulseRouter.get());

    sideChainLeveler = std::make_unique<SideChainLevelerBlock>(e, layoutChannelCount());

    // The new blocks know nothing of the current settings or held notes, so these three calls
    // apply them before the channels connect.
    updateHostTrigger();
    updateMidiGate();
    updateSideChainLeveler();

    for (int i = 0; i < channelCount(); ++i)
        channel(i)->rebuildSideChain();

    // Reset the graph: the reset positions move to now, and the enabled
    // stateful producers here and in the oversampled environment restart.
    environment()->resetProducers(wave::resetEnabled);
    ++graphBuildCount;
}

void QuellixProcessor::updateHostTrigger()
{
    if (!hostTrigger)
        return;
    hostTrigger->width.setValue(realValue(hostTriggerLengthParam), -1.0f);
    // Only the host-sync trigger keeps the pulse generator enabled; its width is still kept up to
    // date for the other inputs.
    hostTrigger->setEnabled(sideChainInputParam.indexedValue() == triggerHostSync);
}

void QuellixProcessor::updateSideChainLeveler()
{
    if (!sideChainLeveler)
        return;
    sideChainLeveler->level.setValue(realValue(sideChainLevelParam), -1.0f);
    const TriggerInput input = sideChainInputParam.indexedValue();
    // Auto threshold counts only when the detector listens to audio. With a pulse trigger selected
    // it stays off even if the parameter is on.
    sideChainLeveler->autoThreshold =
        autoThresholdParam.indexedValue() && (input == triggerInternal || input == triggerExternal);
}

void QuellixProcessor::updateMidiGate()
{
    // The gate is open while at least one note is held. A ramp of 0 makes it switch at once.
    if (midiGate)
        midiGate->setValue(heldNotes >= 1 ? 1.0f : 0.0f, 0.0f);
}

void QuellixProcessor::characterChanged(void*)
{
    // With the character off, the routing is ignored and the placement falls back to 1. For
    // example, routing 2 gives placement 2 while the character is on, and switching it off returns
    // to 1 with a rebuild; with routing 1 the same switch changes nothing and returns early.
    const std::int32_t p = characterParam.indexedValue() != characterOff
        ? static_cast<std::int32_t>(characterRoutingParam.indexedValue())
        : 1;
    if (p == characterPlacement)
        return;
    // Must be stored before the build, which reads it through sideChainEnvironment.
    characterPlacement = p;
    buildProcessorGraph();
}

void QuellixProcessor::hostTriggerChanged(void*)
{
    updateHostTrigger();
}

void QuellixProcessor::characterDriveChanged(void*)
{
    for (int i = 0; i < channelCount(); ++i)
        channel(i)->saturator->drive = characterDriveParam.value();
}

void QuellixProcessor::autoGainJump(void*)
{
    applyAutoGain(0.0f);
}

void QuellixProcessor::autoGainRamp(void*)
{
    applyAutoGain(-1.0f);
}

void QuellixProcessor::applyAutoGain(float rampMs)
{
    const AutoGainSettings g = computeAutoGain(*this, channelCount(), v1Styles());
    // The display gain ignores rampMs and glides even when the audible gain jumps.
    for (int i = 0; i < channelCount(); ++i)
        channel(i)->gainDisplayVolume->gain.setValue(g.display, -1.0f);
    if (channelCount() == 2) {
        // In stereo the pair's make-up sits in channel 0 alone, as four gains in the fixed order
        // mid, side, left, right. The makeUpVolume of each channel is used only for other channel
        // counts.
        MultiVolumeFilter* makeUp = channel(0)->makeUpMidSide.get();
        if (makeUp == nullptr)
            return;
        makeUp->gain(0).setValue(g.mid, rampMs);
        makeUp->gain(1).setValue(g.side, rampMs);
        makeUp->gain(2).setValue(g.left, rampMs);
        makeUp->gain(3).setValue(g.right, rampMs);
        return;
    }
    for (int i = 0; i < channelCount(); ++i)
        channel(i)->makeUpVolume->gain.setValue(g.makeUp, rampMs);
}

void QuellixProcessor::setProcessingMode(std::int32_t mode)
{
    const bool drift = mode == 1;
    const bool character = characterParam.indexedValue() != characterOff;
    for (int i = 0; i < channelCount(); ++i) {
        QuellixChannel* c = channel(i);
        c->saturator->randomDrift = drift;
        // Needs both conditions: in mode 1 with the character off, the saturators drift but this
        // flag stays false.
        c->compressor->characterProcessing = character && drift;
    }
}

// --- MIDI and transport -------------------------------------------------------------

void QuellixProcessor::noteOn(int, float)
{
    ++heldNotes;
    updateMidiGate();
}

void QuellixProcessor::noteOff(int note, float)
{
    // A stray note-off must not push the count below zero, or the next note-on would fail to open
    // the gate.
    if (heldNotes <= 0)
        return;
    // Note 0 releases everything. With three notes held, a note-off for 60 leaves two and the gate
    // stays open, whereas one for 0 closes it.
    heldNotes = note == 0 ? 0 : heldNotes - 1;
    updateMidiGate();
}

void QuellixProcessor::setHostPosition(float tempo, float position)
{
    if (!hostTrigger)
        return;
    // The cycle length follows only these two settings: worked out again when
    // either moves (compared by bits, so any new value counts).
    const float offset = hostTriggerOffsetParam.value();
    const std::int32_t sync = static_cast<std::int32_t>(hostTriggerSyncParam.indexedValue());
    const std::uint32_t offsetBits = std::bit_cast<std::uint32_t>(offset);
    // cycleKnown forces the first calculation: an offset whose bits are all zero with sync 0 would
    // otherwise match the initial fields and leave the length at 0.
    if (!cycleKnown || offsetBits != cycleOffsetBits || sync != cycleSync) {
        // Each sync step halves the length: a plain value of 1 with sync 2 gives 1 / 4 = 0.25, and
        // sync 0 leaves it as it is.
        cycleLength = hostTriggerOffsetParam.valueToPlain(offset) / std::exp2(static_cast<float>(sync));
        cycleOffsetBits = offsetBits;
        cycleSync = sync;
        cycleKnown = true;
    }
    hostTrigger->syncToTempo(tempo, position, cycleLength);
}

// --- Parameters ---------------------------------------------------------------------

void QuellixProcessor::latencyParameterChanged(int index, float value, int)
{
    // The change is still on its way to the queue: count with the new value,
    // as the host reads the latency right after this call.
    if (index == paramOversampling || index == paramMaximumLookahead) {
        AbstractPluginParameter* p = parameter(index);
        const int option = p != nullptr ? static_cast<int>(p->valueToPlain(value)) : 0;
        // Only the parameter being changed uses the incoming value; the other option is read from
        // its stored setting.
        const int oversampling =
            index == paramOversampling ? option : static_cast<int>(oversamplingParam.indexedValue());
        const int lookahead =
            index == paramMaximumLookahead ? option : static_cast<int>(maximumLookaheadParam.indexedValue());
        setLatency(latencyFor(oversampling, lookahead));
    } else if (index == -1) {
        // No single parameter is named here, so both options come from their stored settings. The
        // call also reports the result.
        computeLatency();
    }
}

void QuellixProcessor::parameterChanged(int index)
{
    if (matches(index, paramOversampling)) {
        const int factor = 1 << static_cast<int>(oversamplingParam.indexedValue());
        // Repeated notifications with the same factor, as in the constructor's loop, must not
        // reset the gain stages.
        if (factor != oversampledEnvironment->factor()) {
            oversampledEnvironment->setFactor(factor);
            // The gain stages start again from no reduction while the make-up
            // gain stays: the dry signal covers until they have settled.
            restartFromDry();
        }
        updateChannelDelays();
    }
    if (matches(index, paramSideChainLevel) || matches(index, paramSideChainInput) || matches(index, paramAutoThreshold))
        updateSideChainLeveler();
    // Testing one linker is enough for all five, because the constructor creates them together.
    if (detectorSurroundLinker && (matches(index, paramStereoLink) || matches(index, paramSideChainInput))) {
        const float a = stereoLinkAmount(*this);
        for (SurroundStereoLinker* linker : {detectorSurroundLinker.get(), auditionSurroundLinker.get(),
                 ttmSurroundLinkers[0].get(), ttmSurroundLinkers[1].get(), ttmSurroundLinkers[2].get()})
            linker->amount = a;
    }
    // The router matters here only for the TTM style, so the choice is made again both when that
    // style is selected and when the trigger input changes under it.
    if ((matches(index, paramStyle) || matches(index, paramSideChainInput)) && styleParam.indexedValue() == styleTtm
        && pulseRouter)
        pulseRouter->setSelectedIndex(sideChainInputParam.indexedValue() == triggerMidi ? 1 : 0);
    if (matches(index, paramOversampling) || matches(index, paramMaximumLookahead))
        updateChannelDelays();
    // The look-ahead delays jump to their new lengths: gain and signal meet
    // misaligned for a moment, which the dry signal covers too.
    if (index == paramMaximumLookahead)
        restartFromDry();
    if (matches(index, paramShowInputLevelMeter)) {
        const bool on = showInputLevelMeterParam.indexedValue();
        // Only the input meters follow this switch: the overall one at index 0 and one per
        // channel.
        loudnessMeters[0]->enabled = on;
        for (int i = 0; i < channelCount(); ++i)
            channel(i)->inputLoudnessMeter->enabled = on;
    }
    // Every channel's mapping, then the base's MIDI switch and bypass.
    GenericPluginProcessor::parameterChanged(index);
}

void QuellixProcessor::notifyChannels()
{
    if (!converterStyle)
        return; // still constructing
    for (int i = 0; i < channelCount(); ++i)
        channel(i)->blockSizeChanged();
    // Converter latency and look-ahead in samples both depend on the sample rate, so the delays
    // and the reported latency are worked out again after the channels have adapted.
    updateChannelDelays();
    computeLatency();
}

// --- Latency ------------------------------------------------------------------------

std::int32_t QuellixProcessor::converterLatency() const
{
    return converterLatencyFor(static_cast<int>(oversamplingParam.indexedValue()));
}

std::int32_t QuellixProcessor::converterLatencyFor(int option) const
{
    if (option <= 0)
        return 0;
    // The option is an exponent: 3 gives a factor of 8. Values above 5 are capped, so the factor
    // here never exceeds 32. Option 0 means no converters and returned above.
    return sr::computeConverterLatency(1 << std::min(option, 5), environment()->sampleRate(), converterAttenuation,
        converterPassBand);
}

std::int32_t QuellixProcessor::latencyFor(int oversamplingOption, int maximumLookaheadOption) const
{
    return converterLatencyFor(oversamplingOption)
        + lookaheadSamples(environment()->sampleRate(), maximumLookaheadOption);
}

std::int32_t QuellixProcessor::maximumLatency() const
{
    const float rate = environment()->sampleRate();
    return maxConverterLatency(rate) + lookaheadSamples(rate, lookahead20ms);
}

std::int32_t QuellixProcessor::maxConverterLatency(float sampleRate)
{
    std::int32_t worst = 0;
    // Tries every power of two instead of assuming that the largest factor has the longest
    // converters. Factor 1 is left out because it has no converter latency.
    for (int factor = 2; factor <= sr::ConverterStyle::maximumFactor; factor *= 2)
        worst = std::max(worst, sr::computeConverterLatency(factor, sampleRate, converterAttenuation, converterPassBand));
    return worst;
}

std::int32_t QuellixProcessor::computeLatency()
{
    const std::int32_t latency = converterLatency() + lookaheadSamples(environment()->sampleRate());
    setLatency(latency);
    return latency;
}

void QuellixProcessor::updateChannelDelays()
{
    for (int i = 0; i < channelCount(); ++i)
        channel(i)->updateLatencyDelays();
}

float QuellixProcessor::effectiveLookaheadMs() const
{
    // The leading :: is needed: inside this class the plain name finds this member, which takes no
    // argument, and hides the free function.
    return ::effectiveLookaheadMs(*this);
}

// --- Module-wide tables ------------------------------------------------------------

void QuellixProcessor::initStaticTables()
{
    // The first entry stands for all three, so later instances reuse the styles that are already
    // built.
    if (moduleV1Styles[0] == nullptr)
        createV1Styles(moduleV1Styles);
}

void QuellixProcessor::freeStaticTables()
{
    destroyV1Styles(moduleV1Styles);
}

QuellixV1Style* const* QuellixProcessor::v1Styles()
{
    // The entries are null until initStaticTables has run.
    return moduleV1Styles;
}
