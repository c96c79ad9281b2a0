#include "plugin/generic_plugin_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QX_HAS_MXCSR 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/io/binary_data.h"
#include "core/channel_layout.h"
#include "core/threads/lock.h"
#include "dsp/routing/delay.h"
#include "dsp/meters/display_sources.h"
#include "dsp/meters/level_source.h"
#include "platform/shared_memory.h"
#include "plugin/midi/controller_mapping.h"

namespace {

// Shared by every processor of this module.
struct ModuleProcessors
{
    LockedObject lock;
    int count = 0;
    std::atomic<std::int32_t> localCounter{0};
    std::atomic<std::atomic<std::int32_t>*> counter{nullptr};
};

ModuleProcessors& moduleProcessors()
{
    static ModuleProcessors* instance = new ModuleProcessors; // lives as long as the module
    return *instance;
}

constexpr std::size_t processBlockSize = 32;
constexpr int levelInfoCount = 5; // current, held peak, maximum, loudness range and its low end
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t));
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

std::atomic<std::int32_t>* openProcessCounter()
{
    // Every module of the process counts in the same word, so transport stamps
    // order all instances.
    if (void* block = openProcessSharedMemory("KelvarineProcess2", processBlockSize))
        return static_cast<std::atomic<std::int32_t>*>(block);
    return &moduleProcessors().localCounter;
}

bool equalWithinTolerance(float a, float b)
{
    return std::fabs(a - b) <= wave::floatTolerance;
}

} // namespace

// --- Construction ---------------------------------------------------------------------

GenericPluginProcessor::GenericPluginProcessor(GenericPluginInfo info, std::int32_t channelLayout)
    : GenericPluginBase(std::move(info), channelLayout)
{
    setParameterCollection(&collection);
    layoutChannels = std::clamp(chl::getLayoutChannels(channelLayout), 0, maxChannels);
}

GenericPluginProcessor::~GenericPluginProcessor()
{
    shutdown();
}

void GenericPluginProcessor::initialize()
{
    if (initialized)
        return;
    ModuleProcessors& module = moduleProcessors();
    {
        std::lock_guard<ILock> guard(module.lock);
        if (++module.count == 1) {
            if (module.counter.load() == nullptr)
                module.counter.store(openProcessCounter());
            initStaticTables();
        }
    }

    rootEnvironment = std::make_unique<wave::Environment>(rootBlockSize, true);
    rootEnvironment->sampleRateChanged.setPrimaryHandler(this, &GenericPluginProcessor::handleSampleRateChange);
    silence.assign(static_cast<std::size_t>(rootBlockSize), 0.0f);

    mapping = std::make_unique<ControllerMapping>();
    receiver = newEventReceiver();
    decoder = std::make_unique<MidiDecoder>(receiver.get());
    bypass = std::make_unique<BypassProcessor>(this);
    bypass->setSampleRate(rootEnvironment->sampleRate());

    audioSourceList.assign(static_cast<std::size_t>(audioSourceTotal()), nullptr);
    // Sized for the most channels any layout has, as the plug-in object's
    // proxies are: the display stream carries every slot.
    levelSourceList.assign(static_cast<std::size_t>(maxChannels * levelSourcesPerChannelCount() + extraLevelSourceTotal()),
        nullptr);
    spectrumSourceList.assign(static_cast<std::size_t>(spectrumSourceTotal()), nullptr);

    if (info().has(GenericPluginInfo::featureMidiToEditor))
        displayEvents = std::make_unique<LockFreeQueue<MidiRecord>>(32, 32);
    initialized = true;
}

void GenericPluginProcessor::shutdown()
{
    if (!initialized)
        return;
    initialized = false;
    ModuleProcessors& module = moduleProcessors();
    {
        std::lock_guard<ILock> guard(module.lock);
        if (--module.count == 0)
            freeStaticTables();
    }
    if (rootEnvironment)
        rootEnvironment->requestReset(); // producers deleted from here on leave the lists alone
    channelList.clear();
    displayEvents.reset();
    bypass.reset();
    decoder.reset();
    receiver.reset();
    mapping.reset();
    rootEnvironment.reset();
}

std::atomic<std::int32_t>* GenericPluginProcessor::processCounterForTests()
{
    return moduleProcessors().counter.load();
}

void GenericPluginProcessor::handleSampleRateChange(void*)
{
    if (bypass && rootEnvironment)
        bypass->setSampleRate(rootEnvironment->sampleRate());
    notifyChannels();
    if (bypass)
        bypass->prepareDelays(); // room for the longest latency at the new rate
}

// --- Parameters ----------------------------------------------------------------------

void GenericPluginProcessor::beginEdit()
{
    editDepthValue.fetch_add(1);
}

void GenericPluginProcessor::endEdit()
{
    editDepthValue.fetch_sub(1);
}

void GenericPluginProcessor::setParameter(int index, float value, int flags)
{
    latencyParameterChanged(index, value, flags);
    pushParameterChange(index, value);
    if ((flags & noEcho) == 0 && adapter != nullptr)
        adapter->processorParameterChanged(index);
}

void GenericPluginProcessor::pushParameterChange(std::int32_t index, float value)
{
    parameterEvents.push(ParameterRecord{index, value}); // a full pool drops the record
}

void GenericPluginProcessor::requestFullReset()
{
    pushParameterChange(fullResetCommand, 0.0f);
}

void GenericPluginProcessor::requestPartialReset()
{
    pushParameterChange(partialResetCommand, 0.0f);
}

void GenericPluginProcessor::parameterChanged(int index)
{
    for (auto& channel : channelList)
        channel->parameterChanged(index);
    AbstractPluginParameter* p = parameter(index);
    if (p == nullptr)
        return;
    if (p == midiStateParameter()) {
        midiStateValue = static_cast<std::int32_t>(drainedValue);
        if (midiStateValue == 1)
            noteOff(0, 1.0f); // note 0: every held note
    }
    if (p == bypassParameter())
        setBypassed(static_cast<std::int32_t>(drainedValue) != 0, 1);
}

void GenericPluginProcessor::drainParameterQueue()
{
    ParameterRecord record;
    if (parameterEvents.empty() || !parameterEvents.pop(record))
        return; // the usual call: no batch to open
    EventForwarderList& list = forwarders();
    list.beginUpdate();
    do {
        if (record.index >= 0) {
            AbstractPluginParameter* p = parameter(record.index);
            if (p == nullptr)
                continue;
            drainedValue = record.value;
            p->notifyListeners(record.value);
            parameterChanged(record.index);
        } else if (rootEnvironment) {
            if (record.index == fullResetCommand)
                rootEnvironment->resetProducers(wave::resetRamps);
            else if (record.index == partialResetCommand)
                resetGraph();
        }
    } while (parameterEvents.pop(record));
    list.endUpdate();
}

void GenericPluginProcessor::setParameterFromController(int index, float normalisedValue)
{
    if (AbstractPluginParameter* p = parameter(index))
        p->setValue(p->denormalise(normalisedValue), 0);
}

int GenericPluginProcessor::controllerTargetCount() const
{
    return static_cast<int>(const_cast<GenericPluginProcessor*>(this)->extraMidiTargets().size());
}

MidiControllerTarget* GenericPluginProcessor::controllerTarget(int index) const
{
    auto& targets = const_cast<GenericPluginProcessor*>(this)->extraMidiTargets();
    return index >= 0 && index < static_cast<int>(targets.size()) ? targets[static_cast<std::size_t>(index)] : nullptr;
}

void GenericPluginProcessor::programChangeReceived(std::int32_t bank, std::int32_t program)
{
    if (adapter != nullptr)
        adapter->programChangeReceived(bank, program);
}

std::unique_ptr<DefaultEventReceiver> GenericPluginProcessor::newEventReceiver()
{
    return std::make_unique<DefaultEventReceiver>(*this);
}

std::int32_t GenericPluginProcessor::tailSamples() const
{
    return info().type == GenericPluginInfo::soundSource ? -2 : -1;
}

int GenericPluginProcessor::maxBlockSize() const
{
    return rootEnvironment ? rootEnvironment->blockSize() : rootBlockSize;
}

void GenericPluginProcessor::notifyChannels()
{
    for (auto& channel : channelList)
        channel->environmentChanged();
}

// --- Graph -----------------------------------------------------------------------------

void GenericPluginProcessor::resetGraph()
{
    wave::Environment& root = *rootEnvironment;
    root.resetProducers(wave::resetEnabledLocal); // both reset positions, enabled producers
    for (wave::Producer* p : root.resetList())
        if (!p->isEnabled())
            p->reset();
    for (wave::SubEnvironment* child : root.children())
        child->resetProducers(wave::resetEnabled);
}

void GenericPluginProcessor::reset()
{
    if (!rootEnvironment)
        return;
    resetGraph();
    bypass->requestReset();
    bypass->prepareDelays();
    beatPositionValue = 0.0;
    samplesSinceTransport = 0;
    if (editDepthValue.load() == 0)
        drainParameterQueue();
}

void GenericPluginProcessor::setChannelBuffers(const float* const* inputs, int inputCount, int frames)
{
    if (info().type == GenericPluginInfo::soundSource)
        return;
    // Hosts may hand over fewer buffers than the layout has channels, or no
    // side-chain bus: what is missing reads as silence.
    auto buffer = [&](int i) -> const float* {
        return inputs != nullptr && i >= 0 && i < inputCount ? inputs[i] : nullptr;
    };
    const bool sideChain = hasActiveSideChain();
    for (auto& channel : channelList) {
        const int i = channel->index();
        const float* main = buffer(i);
        const float* side = sideChain ? buffer(layoutChannels + i) : main;
        const int mainFrames = main != nullptr ? frames : 0;
        const int sideFrames = side != nullptr ? frames : 0;
        channel->mainInput()->setReadPointer(main, mainFrames);
        channel->rawSideChainInput()->setReadPointer(side, sideFrames);
        channel->connectedSideChainInput()->setReadPointer(side, sideFrames);
    }
}

void GenericPluginProcessor::collectOutputs(const float** pointers, int channels, int frames)
{
    const float* zeros = rootEnvironment->zeroBlock()->data();
    for (int i = 0; i < channels; ++i) {
        wave::Producer* producer =
            i < static_cast<int>(channelList.size()) ? channelList[static_cast<std::size_t>(i)]->outputProducer() : nullptr;
        pointers[i] = producer != nullptr ? producer->pull(frames)->data() : zeros;
    }
}

bool GenericPluginProcessor::isSilent(const float* const* buffers, int channels, int frames) const
{
    for (int c = 0; c < channels; ++c) {
        const float* b = buffers[c];
        if (b == nullptr)
            continue;
        for (int i = 0; i < frames; ++i)
            if (!(std::fabs(b[i]) < 1e-7f))
                return false;
    }
    return true;
}

// --- Block processing -------------------------------------------------------------------

namespace {

// True when every sample of every given buffer is zero (either sign).
bool allZero(const float* const* buffers, int count, int frames)
{
    for (int c = 0; c < count; ++c) {
        const float* b = buffers[c];
        if (b == nullptr)
            continue;
        int i = 0;
#if defined(__SSE2__)
        // Four registers a step, written out: at the -O2 this file is built
        // with (for a smaller per-call path) the plain loop stays scalar.
        const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
        for (; i + 16 <= frames; i += 16) {
            const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 4)));
            const __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 12)));
            const __m128i bits = _mm_and_si128(_mm_or_si128(a, c), magnitude);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(bits, _mm_setzero_si128())) != 0xFFFF)
                return false;
        }
#else
        for (; i + 16 <= frames; i += 16) {
            std::uint32_t bits = 0;
            for (int k = 0; k < 16; ++k)
                bits |= std::bit_cast<std::uint32_t>(b[i + k]);
            if ((bits & 0x7FFFFFFFu) != 0)
                return false;
        }
#endif
        std::uint32_t bits = 0;
        for (; i < frames; ++i)
            bits |= std::bit_cast<std::uint32_t>(b[i]);
        if ((bits & 0x7FFFFFFFu) != 0)
            return false;
    }
    return true;
}

} // namespace

void GenericPluginProcessor::process(const float* const* inputs, int inputCount, float* const* outputs, int outputCount,
    int frames, std::int32_t* flags)
{
    if (!rootEnvironment || frames <= 0)
        return;

    std::int32_t seen = samplesSinceDisplay.load();
    // At the cap the count stays where it is: no store (the usual case while
    // no display reads).
    while (seen < samplesSinceDisplayReadCap && !samplesSinceDisplay.compare_exchange_weak(seen,
        static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t(seen) + frames, samplesSinceDisplayReadCap)))) {
    }
    rootEnvironment->setStartupFlag(static_cast<float>(samplesSinceDisplay.load()) < rootEnvironment->sampleRate());
    samplesSinceTransport += frames;

#ifdef QX_HAS_MXCSR
    // Denormals flushed and read as zero, exceptions masked while we run; the
    // host's own control word (and its status flags) come back on return.
    struct ControlWordScope
    {
        unsigned saved = _mm_getcsr();
        ControlWordScope() { _mm_setcsr(processControlWord); }
        ~ControlWordScope() { _mm_setcsr(saved); }
    } controlWord;
#endif

    lastControllerValue = -1;
    if (editDepthValue.load() == 0)
        drainParameterQueue();

    if (transportChanged) {
        setHostPosition(tempo(), static_cast<float>(beatPositionValue));
        transportChanged = false;
    }

    int channels = outputs != nullptr ? std::clamp(std::min(layoutChannels, outputCount), 0, maxChannels) : 0;
    for (int c = 0; c < channels; ++c)
        if (outputs[c] == nullptr) {
            channels = c; // write only the leading channels the host gave
            break;
        }
    const int limit = static_cast<int>(silence.size());
    int subBlock = std::clamp(maxBlockSize(), 1, limit);
    setChannelBuffers(inputs, inputCount, frames);

    // Many hosts never flag silent buffers, so digital silence is also found
    // here and lets the graph rest the same way. Only the host's own flag is
    // reported back; a caller without a flags word runs every block.
    const bool hostSilent = flags != nullptr && (*flags & inputSilent) != 0;
    const bool foundSilent = !hostSilent && flags != nullptr && inputs != nullptr && inputCount > 0
        && info().type != GenericPluginInfo::soundSource && findsSilentInput() && allZero(inputs, inputCount, frames);
    std::int32_t state = hostSilent || foundSilent ? (inputSilent | outputSilent) : 0;

    LockFreeQueue<MidiRecord>* queue = eventQueueForBlock(&midiEvents, frames);
    bool dispatched = false;
    bool holding = false;
    MidiRecord held;
    const bool soundSource = info().type == GenericPluginInfo::soundSource;

    // Filled up to the layout's and the host's channels, all the bypass reads.
    std::array<const float*, maxChannels> in;
    std::array<float*, maxChannels> out;
    // Host buffers stand for the leading channels, silence for the rest: one
    // bound, not a test per channel.
    const int hostChannels = !soundSource && inputs != nullptr ? std::max(inputCount, 0) : 0;
    int position = 0;
    while (position < frames) {
        if (!holding && queue != nullptr && !queue->empty())
            holding = queue->pop(held);
        int end = holding ? std::min(held.sampleOffset, frames) : frames;
        while (position < end) {
            const int n = std::min(subBlock, end - position);
            const int lead = std::min(hostChannels, layoutChannels);
            for (int c = 0; c < lead; ++c) {
                const float* buffer = inputs[c];
                in[static_cast<std::size_t>(c)] = buffer != nullptr ? buffer + position : silence.data();
            }
            for (int c = std::max(lead, 0); c < layoutChannels; ++c)
                in[static_cast<std::size_t>(c)] = silence.data();
            for (int c = 0; c < channels; ++c)
                out[static_cast<std::size_t>(c)] = outputs[c] + position;
            bypass->process(in.data(), out.data(), channels, n, state);
            position += n;
        }
        if (holding) {
            decoder->receive(held.status, held.data1, held.data2);
            dispatched = true;
            holding = false;
            // Controller changes apply to the rest of the block.
            if (editDepthValue.load() == 0)
                drainParameterQueue();
            if (foundSilent && !findsSilentInput())
                state &= ~(inputSilent | outputSilent); // a controller turned finding off
            subBlock = std::clamp(maxBlockSize(), 1, limit);
        }
    }

    if (flags != nullptr)
        *flags = foundSilent ? 0 : state;

    if (queue != nullptr && !queue->empty()) {
        while (queue->pop(held)) {
            decoder->receive(held.status, held.data1, held.data2);
            dispatched = true;
        }
    }
    if (dispatched && adapter != nullptr)
        adapter->notifyInterface(lastControllerValue);
}

// --- Transport -----------------------------------------------------------------------------

void GenericPluginProcessor::setTransport(float tempo, float beatPosition, std::int64_t samplePosition, bool playing)
{
    if (std::fabs(tempo) <= wave::floatTolerance)
        tempo = 120.0f;
    if (std::fabs(beatPosition - lastPosition) > wave::floatTolerance || playing) {
        beatPositionValue = beatPosition;
        if (playing && !playingFlag)
            transportStarted();
    } else {
        // Stopped and not moved: the position runs on with the clock.
        const double rate = rootEnvironment ? rootEnvironment->sampleRate() : 44100.0;
        double beats = beatPositionValue + double(samplesSinceTransport) * tempo / 60.0 / rate;
        beats /= 256.0;
        beatPositionValue = (beats - std::floor(beats)) * 256.0;
    }

    if (std::atomic<std::int32_t>* counter = moduleProcessors().counter.load()) {
        const std::int64_t seq = std::int64_t(std::uint32_t(counter->fetch_add(1) + 1));
        if (presentationLatency >= 0) {
            if (playing) {
                positions[static_cast<std::size_t>(positionWriteIndex)].store(
                    ((std::int64_t(presentationLatency) + samplePosition) & 0x7FFFFFFF) | (seq << 32),
                    std::memory_order_relaxed);
                positionWriteIndex = (positionWriteIndex + 1) % 4;
            }
        } else if (playing) {
            for (std::atomic<std::int64_t>& entry : positions)
                if (entry.load(std::memory_order_relaxed) == -1) {
                    entry.store((seq << 32) | 0xFFFFFFFE, std::memory_order_relaxed);
                    break;
                }
        } else {
            for (std::atomic<std::int64_t>& entry : positions)
                entry.store(-1, std::memory_order_relaxed);
        }
    }

    tempoValue.store(tempo, std::memory_order_relaxed);
    lastPosition = beatPosition;
    playingFlag = playing;
    transportChanged = true;
    samplesSinceTransport = 0;
}

// --- Bypass --------------------------------------------------------------------------------

bool GenericPluginProcessor::isBypassed() const
{
    return bypass && bypass->bypassed;
}

void GenericPluginProcessor::setBypassed(bool on, int source)
{
    if (source < 0 || source > 1 || !bypass)
        return;
    if (bypassSources[static_cast<std::size_t>(source)] == on)
        return;
    bypassSources[static_cast<std::size_t>(source)] = on;
    const bool combined = bypassSources[0] || bypassSources[1];
    BypassProcessor& b = *bypass;
    const bool previous = b.bypassed;
    if (combined == previous)
        return;

    const std::int32_t latencyNow = latency();
    b.delayedStart = latencyNow;
    if (combined || latencyNow < 1) {
        b.bypassed = combined;
        b.startPending = false;
        b.amount.setValue(combined ? 1.0f : 0.0f, bypassRampMs);
    } else {
        // Wait until the delay lines hold a full latency of new input.
        b.bypassed = false;
        b.startPending = true;
    }
    if (previous)
        resetGraph(); // nothing stale is heard when processing resumes
}

void GenericPluginProcessor::restartFromDry()
{
    if (!bypass || bypass->bypassed || info().type == GenericPluginInfo::soundSource)
        return;
    BypassProcessor& b = *bypass;
    b.amount.setValue(1.0f, 0.0f);
    b.delayedStart = latency();
    b.startPending = true;
}

// --- Display stream ------------------------------------------------------------------------

void GenericPluginProcessor::applyMeterResets(BinaryDataReader& reader)
{
    for (ILevelSource* source : levelSourceList) {
        std::uint8_t bits = 0;
        if (!reader.readBytes(&bits, 1))
            return;
        if (source == nullptr)
            continue;
        if (bits & 1)
            source->resetPeak();
        if (bits & 2)
            source->resetClip();
    }
}

void GenericPluginProcessor::writeProcessState(BinaryDataWriter& writer)
{
    samplesSinceDisplay.store(0);
    for (IAudioSource* s : audioSourceList)
        if (s != nullptr)
            s->lock();
    for (SpectrumSource* s : spectrumSourceList)
        if (s != nullptr)
            s->lock();

    for (IAudioSource* s : audioSourceList) {
        const std::int32_t c = s != nullptr ? s->channelCount() : 0;
        const std::int32_t b = s != nullptr ? s->blockCount() : 0;
        const std::int32_t l = s != nullptr ? s->blockLength() : 0;
        writer.writeInt32(c);
        writer.writeInt32(b);
        writer.writeInt32(l);
        if (s != nullptr && std::int64_t(b) * l > 0 && b > 0 && c > 0)
            for (std::int32_t k = 0; k < b; ++k)
                for (std::int32_t ch = 0; ch < c; ++ch)
                    writer.writeBytes(s->blockData(k, ch), static_cast<std::size_t>(l) * sizeof(float));
    }
    for (ILevelSource* s : levelSourceList) {
        for (int i = 0; i < levelInfoCount; ++i)
            writer.writeFloat(s != nullptr ? s->level(static_cast<ILevelSource::Info>(i)) : ILevelSource::silence);
        writer.writeInt32(s != nullptr ? s->detection() : ILevelSource::maximumType);
    }
    for (SpectrumSource* s : spectrumSourceList) {
        const std::int32_t n = s != nullptr ? std::max(s->fftSize(), 0) : 0;
        writer.writeInt32(s != nullptr ? s->frameCount() : 0);
        writer.writeInt32(n);
        if (n > 0)
            writer.writeBytes(s->spectrum(), static_cast<std::size_t>(n) * sizeof(float));
    }

    for (SpectrumSource* s : spectrumSourceList)
        if (s != nullptr)
            s->unlock();
    for (IAudioSource* s : audioSourceList)
        if (s != nullptr)
            s->unlock();

    writer.writeFloat(tempo());
    for (const std::atomic<std::int64_t>& stamp : positions)
        writer.writeInt64(stamp.load(std::memory_order_relaxed));

    if (displayEvents) {
        MidiRecord record;
        while (displayEvents->pop(record)) {
            const std::uint8_t bytes[4] = {1, record.status, record.data1, record.data2};
            writer.writeBytes(bytes, 4);
        }
        const std::uint8_t end = 0;
        writer.writeBytes(&end, 1);
    }
}

// --- Channel -------------------------------------------------------------------------------

GenericPluginProcessor::Channel::ConnectedSideChainInput::ConnectedSideChainInput(wave::Environment* environment,
    GenericPluginProcessor* processor)
    : wave::Input(environment), owner(processor)
{
}

void GenericPluginProcessor::Channel::ConnectedSideChainInput::produce(wave::BasicBlock<float>* block, int count, int mode)
{
    wave::Input::produce(block, count, mode); // the read pointer moves on either way
    const bool connected = owner->info().has(GenericPluginInfo::featureSideChain) && owner->sideChainEnabled()
        && owner->sideChainConnected();
    if (!connected)
        setOutput(env->zeroBlock());
}

GenericPluginProcessor::Channel::Channel(GenericPluginProcessor* processor, int index)
    : connectedSideChain(std::make_unique<ConnectedSideChainInput>(processor->environment(), processor)),
      channelIndex(index),
      main(std::make_unique<wave::Input>(processor->environment())),
      rawSideChain(std::make_unique<wave::Input>(processor->environment())),
      owner(processor),
      speakers(chl::speakerDescriptor(processor->channelLayout(), index))
{
}

GenericPluginProcessor::Channel::~Channel() = default;

int GenericPluginProcessor::Channel::pairSide() const
{
    if (speakers & chl::speakerLeft)
        return 0;
    if (speakers & chl::speakerRight)
        return 1;
    return -1;
}

void GenericPluginProcessor::Channel::setLevelSource(int slot, ILevelSource* source)
{
    const int at = channelIndex * owner->levelSourcesPerChannelCount() + owner->extraLevelSourceTotal() + slot;
    auto& list = owner->levelSources();
    if (slot >= 0 && at >= 0 && at < static_cast<int>(list.size()))
        list[static_cast<std::size_t>(at)] = source;
}

// --- Bypass processor ----------------------------------------------------------------------

GenericPluginProcessor::BypassProcessor::BypassProcessor(GenericPluginProcessor* processor) : owner(processor)
{
    tail = processor->tailSamples() == -2 ? -1 : 0;
    prepareDelays();
}

GenericPluginProcessor::BypassProcessor::~BypassProcessor() = default;

void GenericPluginProcessor::BypassProcessor::setSampleRate(float rate)
{
    clock.setSampleRate(rate);
}

void GenericPluginProcessor::BypassProcessor::prepareDelays()
{
    if (owner->info().type == GenericPluginInfo::soundSource)
        return;
    const std::int32_t needed = std::max(owner->maximumLatency(), owner->latency());
    if (needed > capacity || (needed < 1 && capacity > 0) || delays[0] == nullptr) {
        for (auto& d : delays)
            d.reset();
        capacity = std::max(needed, 0);
        if (capacity >= 1)
            for (int c = 0; c < owner->layoutChannels; ++c)
                delays[static_cast<std::size_t>(c)] = std::make_unique<wave::Delay>(owner->environment(), capacity);
        delayLengthValue = 0;
    }
    followLatency();
}

void GenericPluginProcessor::BypassProcessor::followLatency()
{
    const std::int32_t latency = owner->latency();
    if (owner->info().type == GenericPluginInfo::soundSource || latency == delayLengthValue)
        return;
    if (latency > capacity) {
        for (auto& d : delays)
            d.reset();
        capacity = latency;
        for (int c = 0; c < owner->layoutChannels; ++c)
            delays[static_cast<std::size_t>(c)] = std::make_unique<wave::Delay>(owner->environment(), capacity);
    }
    // The lines keep their history: the dry signal stays continuous.
    if (latency >= 1)
        for (int c = 0; c < owner->layoutChannels; ++c)
            if (wave::Delay* d = delays[static_cast<std::size_t>(c)].get())
                d->setDelay(latency);
    delayLengthValue = latency;
}

void GenericPluginProcessor::BypassProcessor::process(const float* const* inputs, float* const* outputs, int channels,
    int frames, std::int32_t& state)
{
    GenericPluginProcessor& p = *owner;
    wave::Environment& root = *p.rootEnvironment;
    const std::int32_t latency = p.latency();
    const bool soundSource = p.info().type == GenericPluginInfo::soundSource;

    followLatency();
    root.advanceFrame();

    if (resetRequested) {
        resetRequested = false;
        tail = p.tailSamples() == -2 ? -1 : 0;
        if (startPending) {
            amount.setValue(0.0f, -1.0f);
            startPending = false;
        }
        clock.resetProducers(wave::resetRamps); // the amount jumps to its target

    }

    if (startPending) {
        if (delayedStart > 0) {
            delayedStart -= frames;
        } else {
            amount.setValue(0.0f, bypassRampMs);
            startPending = false;
        }
    }

    const wave::BasicBlock<float>* ramp = amount.advanceAndRender(frames);
    clock.processBlock(frames, 0);
    const float* amounts = ramp->data();
    const bool rampConstant = ramp->isConstant();

    if (latency >= 1)
        for (int c = 0; c < p.layoutChannels; ++c)
            if (wave::Delay* d = delays[static_cast<std::size_t>(c)].get())
                d->write(inputs[c], frames);

    int graphFlags = 0; // skipGraph (bypassed), with restGraph (resting on silence)
    const bool fullyBypassed = rampConstant && equalWithinTolerance(amounts[0], 1.0f);
    if (fullyBypassed && !startPending) {
        graphFlags = wave::skipGraph;
    } else {
        const std::int32_t tailLength = p.tailSamplesForSilence();
        const bool silentInput = (state & inputSilent) != 0;
        if (silentInput) {
            if (tail == -1) {
                const std::int32_t total = tailLength + latency;
                tail = total >= 0 ? total : (latency > 0 ? latency : -1);
            }
            if (tail == 0) {
                for (int c = 0; c < channels; ++c)
                    processed[static_cast<std::size_t>(c)] = inputs[c];
                graphFlags = wave::skipGraph | wave::restGraph;
            }
        } else {
            tail = -1;
        }

        if (graphFlags == 0) {
            p.collectOutputs(processed.data(), channels, frames);
            if (tail >= 0) {
                tail = std::max(tail - frames, 0);
                if (tail == 0) {
                    if (tailLength < 0)
                        tail = -2;
                    else if (!root.isIdle())
                        tail = 1; // keep running until the graph has died away
                }
                state &= ~outputSilent;
            } else if (silentInput && tailLength == -1 && root.isIdle() && p.isSilent(processed.data(), channels, frames)) {
                tail = 0;
            } else {
                state &= ~outputSilent;
            }
        }
    }

    root.processBlock(frames, graphFlags);

    if (rampConstant && equalWithinTolerance(amounts[0], 0.0f)) {
        for (int c = 0; c < channels; ++c)
            std::copy(processed[static_cast<std::size_t>(c)], processed[static_cast<std::size_t>(c)] + frames, outputs[c]);
        return;
    }

    for (int c = 0; c < channels; ++c) {
        float* out = outputs[c];
        if (soundSource)
            std::fill(out, out + frames, 0.0f);
        else if (latency < 1 || delays[static_cast<std::size_t>(c)] == nullptr)
            std::copy(inputs[c], inputs[c] + frames, out);
        else
            delays[static_cast<std::size_t>(c)]->read(latency, out, frames);
    }

    const bool constantlyDry = rampConstant && equalWithinTolerance(amounts[0], 1.0f);
    if (!constantlyDry) {
        for (int c = 0; c < channels; ++c) {
            float* out = outputs[c];
            const float* wet = processed[static_cast<std::size_t>(c)];
            for (int i = 0; i < frames; ++i) {
                const float a = rampConstant ? amounts[0] : amounts[i];
                out[i] = (out[i] - wet[i]) * a + wet[i];
            }
        }
    } else if (latency > 0) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                if (std::fabs(outputs[c][i]) > wave::floatTolerance) {
                    state &= ~outputSilent;
                    break;
                }
    }
}
