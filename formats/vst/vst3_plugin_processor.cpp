/*
 * Runs the product's audio processor behind the VST 3 component and audio interfaces. initialize
 * builds the processor, its parameter map and the buses; process then cuts a block wherever a
 * parameter changes and passes the slices on with their MIDI. Results such as gain reduction go
 * back through setOutputParameter, which has a target just while process runs. setBusArrangements
 * may swap in a processor of another layout, carrying its settings over. Messages of the
 * controller arrive in notify, which shares a lock with that swap.
 */
#include "formats/vst/vst3_plugin_processor.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <mutex>
#include <sstream>

#include "core/channel_layout.h"
#include "core/io/binary_data.h"
#include "dsp/meters/level_source.h"
#include "engine/quellix_processor.h"
#include "formats/vst/variant_flags.h"
#include "formats/vst/vst_identities.h"
#include "formats/vst/vst3_state.h"
#include "formats/vst/vst_layouts.h"
#include "formats/vst/vst_midi.h"
#include "plugin/level_readout.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// A special value that moves by no more than this counts as unchanged.
constexpr float valueEpsilon = 1.1920929e-7f;
// Bits of the product's featureFlags, tested in setBusArrangements: without the mono bit a mono
// request falls back to stereo, and without the multichannel bit so does a layout beyond stereo.
constexpr std::int32_t featureMono = 0x2;
constexpr std::int32_t featureMultichannel = 0x4;
constexpr std::int32_t quirkBitwig = 0x1;
// One slot per channel of each possible bus; it sizes the pointer arrays that process keeps on the
// stack.
constexpr std::int32_t maxSlots = Vst3PluginProcessor::maxBuses * Vst3PluginProcessor::maxBusChannels;

// A host value as a normalised float: non-finite values clamp too.
double clampedValue(double value)
{
    // Must come before the clamp, whose comparisons are all false for NaN and would let it
    // through. Infinities need no such test, as they clamp to 0 or 1.
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

int velocityByte(float velocity)
{
    if (!std::isfinite(velocity))
        return 0;
    // Cuts the fraction: 0.5 gives 63.5 and so 63, and 1.0 gives 127.
    return std::clamp(int(velocity * 127.0f), 0, 127);
}

} // namespace

Vst3PluginProcessor::Vst3PluginProcessor() = default;

Vst3PluginProcessor::~Vst3PluginProcessor()
{
    // Covers a host that drops its last reference without calling terminate; after terminate there
    // is nothing left to release.
    releaseProcessor();
}

GenericPluginProcessor* Vst3PluginProcessor::processorObject() const
{
    // Borrowed: the pointer goes stale when a change of layout replaces the processor, and at
    // terminate.
    return processorPointer.get();
}

// --- FUnknown -----------------------------------------------------------------------------------

tresult Vst3PluginProcessor::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    void* found = nullptr;
    // IComponent derives from IPluginBase, so one base serves these three ids and the FUnknown
    // pointer stays the same for identity checks.
    if (sameId(iid, FUnknown_iid) || sameId(iid, IPluginBase_iid) || sameId(iid, IComponent_iid))
        found = static_cast<IComponent*>(this);
    else if (sameId(iid, IAudioProcessor_iid))
        found = static_cast<IAudioProcessor*>(this);
    else if (sameId(iid, IProcessContextRequirements_iid))
        found = static_cast<IProcessContextRequirements*>(this);
    else if (sameId(iid, IConnectionPoint_iid))
        found = static_cast<IConnectionPoint*>(this);
    else if (sameId(iid, IAudioPresentationLatency_iid))
        found = static_cast<IAudioPresentationLatency*>(this);
    *obj = found;
    if (found == nullptr)
        return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 Vst3PluginProcessor::addRef()
{
    return references.add();
}

uint32 Vst3PluginProcessor::release()
{
    // The count is kept in a local, as no member may be read once the object has deleted itself.
    const uint32 left = references.drop();
    if (left == 0)
        delete this;
    return left;
}

// --- Lifecycle ------------------------------------------------------------------------------------

tresult Vst3PluginProcessor::initialize(FUnknown* context)
{
    // A second initialize keeps the instance it has.
    if (base.context() != nullptr || processorPointer)
        return kResultFalse;
    base.setContext(context);
    specialValues.fill(0.0f);
    lock = CriticalSection::create();
    // Starts in stereo; setBusArrangements replaces the processor when the host wants another
    // layout.
    processorPointer = newProcessor(chl::layoutStereo);
    // The map refers to the processor by plain pointer, so it has to be pointed elsewhere or
    // dropped before that processor goes.
    map = std::make_unique<HostParameterMap>(processorPointer.get());
    map->build();
    map->assignNames();
    // Needs the processor in place, since layout and side chain are read from it.
    createBuses(SpeakerArr::kStereo);
    eventInputs.clear();
    Bus midi;
    midi.name = "Midi In";
    midi.channels = 1;
    eventInputs.push_back(midi);
    quirks = 0;
    // A search that may start no later than position 0 is a prefix test: a name that merely
    // contains the word further on does not match.
    if (getHostName(context).rfind("Bitwig", 0) == 0)
        quirks |= quirkBitwig;
    return kResultOk;
}

tresult Vst3PluginProcessor::terminate()
{
    // Remembered before the release, so that a second terminate, or one without initialize,
    // answers kResultFalse.
    const bool had = processorPointer != nullptr;
    releaseProcessor();
    audioInputs.clear();
    audioOutputs.clear();
    eventInputs.clear();
    eventOutputs.clear();
    // The host context goes whatever state the object was in.
    base.dropContext();
    if (IConnectionPoint* other = base.peer())
        base.disconnectPeer(other);
    return had ? kResultOk : kResultFalse;
}

std::unique_ptr<QuellixProcessor> Vst3PluginProcessor::newProcessor(std::int32_t layout)
{
    auto fresh = std::make_unique<QuellixProcessor>(layout);
    // Routes the processor's callbacks, such as changed parameters and received programs, to this
    // object.
    fresh->setProcessorAdapter(this);
    return fresh;
}

void Vst3PluginProcessor::stopAndDelete(std::unique_ptr<QuellixProcessor> old)
{
    if (!old)
        return;
    // Producers deleted with the processor must leave the graph's lists alone.
    if (wave::Environment* environment = old->environment())
        environment->requestReset();
    // Cleared before the deletion, so that nothing done while the processor is torn down can call
    // back here.
    old->setProcessorAdapter(nullptr);
    old.reset();
}

void Vst3PluginProcessor::releaseProcessor()
{
    // The map goes before the processor it points to. With an empty processorPointer each step
    // does nothing.
    map.reset();
    stopAndDelete(std::move(processorPointer));
    lock.reset();
}

// --- Buses ------------------------------------------------------------------------------------------

std::vector<Vst3PluginProcessor::Bus>* Vst3PluginProcessor::busList(MediaType type, BusDirection dir)
{
    // An unknown media type or direction gives null, which callers must check before they use the
    // list.
    if (type == kAudio)
        return dir == kInput ? &audioInputs : dir == kOutput ? &audioOutputs : nullptr;
    if (type == kEvent)
        return dir == kInput ? &eventInputs : dir == kOutput ? &eventOutputs : nullptr;
    return nullptr;
}

void Vst3PluginProcessor::createBuses(SpeakerArrangement requested)
{
    // The host's activation flags outlive a rebuild: they are saved by index here and put back
    // once the new buses exist.
    std::vector<bool> inputFlags;
    for (const Bus& bus : audioInputs)
        inputFlags.push_back(bus.active);
    const bool outputFlag = !audioOutputs.empty() && audioOutputs[0].active;
    audioInputs.clear();
    audioOutputs.clear();
    // Counts the input channels process must supply over all input buses: a stereo main bus with a
    // stereo side chain makes 4.
    expectedInputs = 0;
    if (!processorPointer)
        return;

    const std::int32_t layout = processorPointer->channelLayout();
    // The centre speaker alone shares the mono layout but is a different arrangement. It is kept
    // as requested, or the host would see its own choice answered with another.
    const SpeakerArrangement arrangement =
        requested == centreSpeakerArrangement ? centreSpeakerArrangement : vstLayouts[layout].arrangement;
    const std::string name = speakerArrangementName(arrangement);
    const std::int32_t channels = vstLayouts[layout].channels;
    auto add = [&](std::vector<Bus>& list, const std::string& busName, BusType type, uint32 flags) {
        Bus bus;
        bus.name = busName;
        bus.channels = channels;
        bus.type = type;
        bus.flags = flags;
        bus.arrangement = arrangement;
        list.push_back(bus);
    };
    // A sound source takes no audio, so it gets no main input.
    if (processorPointer->info().type != GenericPluginInfo::soundSource) {
        add(audioInputs, name + " In", kMain, BusInfo::kDefaultActive);
        expectedInputs += channels;
    }
    // An auxiliary bus without the default-active flag: hosts leave it off until the user routes
    // something to it.
    if (processorPointer->hasActiveSideChain()) {
        add(audioInputs, name + " Side Chain", kAux, 0);
        expectedInputs += channels;
    }
    add(audioOutputs, name + " Out", kMain, BusInfo::kDefaultActive);
    // Both limits are needed, as the new list may be shorter or longer than the old one; buses
    // without a saved flag keep their initial state.
    for (std::size_t i = 0; i < inputFlags.size() && i < audioInputs.size(); ++i)
        audioInputs[i].active = inputFlags[i];
    // On the first call no bus existed, so the output starts inactive and waits for activateBus.
    audioOutputs[0].active = outputFlag;
}

int32 Vst3PluginProcessor::getBusCount(MediaType type, BusDirection dir)
{
    const std::vector<Bus>* list = busList(type, dir);
    return list != nullptr ? int32(list->size()) : 0;
}

tresult Vst3PluginProcessor::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const std::vector<Bus>* list = busList(type, dir);
    if (list == nullptr || index < 0 || std::size_t(index) >= list->size())
        return kInvalidArgument;
    const Bus& bus = (*list)[std::size_t(index)];
    info.mediaType = type;
    info.direction = dir;
    info.channelCount = bus.channels;
    vst3::toHostText(bus.name, info.name);
    info.busType = bus.type;
    info.flags = bus.flags;
    return kResultOk;
}

// Nothing but the flag changes here. process reads it later: an inactive input bus is fed silence,
// and an inactive output bus ends the collection of outputs.
tresult Vst3PluginProcessor::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    std::vector<Bus>* list = busList(type, dir);
    if (list == nullptr || index < 0 || std::size_t(index) >= list->size())
        return kInvalidArgument;
    (*list)[std::size_t(index)].active = state != 0;
    return kResultOk;
}

tresult Vst3PluginProcessor::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const std::vector<Bus>* list = busList(kAudio, dir);
    if (list == nullptr || index < 0 || std::size_t(index) >= list->size())
        return kResultFalse;
    arr = (*list)[std::size_t(index)].arrangement;
    return kResultOk;
}

bool Vst3PluginProcessor::busesMatch(const std::vector<Bus>& buses, const SpeakerArrangement* arrangements,
    int32 count) const
{
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    if (count < 0 || std::size_t(count) != buses.size())
        return false;
    // With no buses and a count of 0 the loop never runs, so a null array is accepted then.
    for (int32 i = 0; i < count; ++i)
        if (arrangements == nullptr || buses[std::size_t(i)].arrangement != arrangements[i])
            return false;
    return true;
}

tresult Vst3PluginProcessor::setBusArrangements(
    SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
    if (!processorPointer)
        return kNotInitialized;
    // A null array is allowed as long as its count is 0.
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
        return kInvalidArgument;
    // The audio thread may be inside the processor: nothing changes meanwhile.
    if (processing || activeFlag)
        return kResultFalse;

    const std::int32_t features = processorPointer->info().featureFlags;
    std::int32_t c = chl::layoutStereo;
    if (numOuts > 0) {
        // The first output alone decides the layout; the inputs are merely compared at the end.
        const SpeakerArrangement wanted = outputs[0];
        int found = -1;
        // An empty arrangement matches nothing, which leaves the stereo default in place.
        for (int l = 0; l < vstLayoutCount && wanted != 0; ++l)
            if (vstLayouts[l].arrangement == wanted) {
                found = l;
                break;
            }
        if (found >= 0) {
            // Mono and stereo pass without the multichannel bit. A wider layout without that bit
            // becomes stereo, the comparison at the end then fails, and the host gets
            // kResultFalse.
            c = found <= chl::layoutStereo || (features & featureMultichannel) != 0 ? found : chl::layoutStereo;
            if (c == chl::layoutMono && (features & featureMono) == 0)
                c = chl::layoutStereo;
        } else if (wanted == centreSpeakerArrangement) {
            c = (features & featureMono) != 0 ? chl::layoutMono : chl::layoutStereo;
        }
    }
    // The processor may change even if the answer is then kResultFalse: in VST 3 the host reads
    // the nearest match from getBusArrangement and can ask again.
    if (c != processorPointer->channelLayout())
        replaceProcessor(c, numOuts > 0 ? outputs[0] : vstLayouts[c].arrangement);
    return busesMatch(audioInputs, inputs, numIns) && busesMatch(audioOutputs, outputs, numOuts) ? kResultOk
                                                                                               : kResultFalse;
}

void Vst3PluginProcessor::replaceProcessor(std::int32_t layout, SpeakerArrangement arrangement)
{
    std::unique_ptr<QuellixProcessor> old;
    {
        // notify takes the same lock, so no message meets a half-finished swap.
        std::lock_guard<ILock> guard(*lock);
        std::unique_ptr<QuellixProcessor> fresh = newProcessor(layout);
        // The map has to follow the new processor before the old one is deleted, or it would keep
        // a dangling pointer.
        map->setOwner(fresh.get());
        // The two layouts need not have equally many parameters, so values are copied by index as
        // far as both reach.
        const int count = std::min(fresh->parameterCount(), processorPointer->parameterCount());
        for (int i = 0; i < count; ++i)
            if (AbstractPluginParameter* target = fresh->parameter(i))
                if (const AbstractPluginParameter* source = processorPointer->parameter(i))
                    target->setValue(source->value(), GenericPluginProcessor::noEcho);
        // The controller mapping is copied by writing it to memory and reading it back, provided
        // that both processors own one.
        if (processorPointer->ownControllerMapping() != nullptr && fresh->ownControllerMapping() != nullptr) {
            std::stringstream bytes;
            BinaryDataWriter writer(&bytes);
            processorPointer->ownControllerMapping()->write(writer);
            BinaryDataReader reader(&bytes);
            fresh->ownControllerMapping()->read(reader);
        }
        // These settings live outside the parameters, so the copy above misses them.
        // specialValues[0] holds the host's bypass.
        fresh->setPresentationLatency(presentationLatency);
        fresh->setLatency(processorPointer->latency());
        fresh->setBypassed(specialValues[0] > 0.5f, 0);
        // Without bit 0 of stateFlag the new processor keeps its own sample rate until the next
        // setupProcessing.
        if ((stateFlag & 1) != 0 && fresh->environment() != nullptr && processorPointer->environment() != nullptr)
            fresh->environment()->setSampleRate(processorPointer->environment()->sampleRate());
        old = std::move(processorPointer);
        // Has to precede createBuses, which reads layout and side chain from processorPointer; the
        // old processor is deleted after that, when nothing here uses it any more.
        processorPointer = std::move(fresh);
        createBuses(arrangement);
        stopAndDelete(std::move(old));
        base.sendIntMessage("KL_Msg_ChannelLayout", layout);
    }
}

// --- Processing setup -----------------------------------------------------------------------------------

tresult Vst3PluginProcessor::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 Vst3PluginProcessor::getLatencySamples()
{
    // -1 means that the controller has reported no latency. Once KL_Msg_LatencyChange has come,
    // its value wins over the processor's own.
    if (reportedLatency != -1)
        return uint32(std::max(reportedLatency, 0));
    return processorPointer ? uint32(std::max(processorPointer->latency(), 0)) : 0;
}

uint32 Vst3PluginProcessor::getTailSamples()
{
    if (!processorPointer)
        return kNoTail;
    const std::int32_t tail = processorPointer->tailSamples();
    // A negative length stands for a tail that never ends.
    return tail < 0 ? kInfiniteTail : uint32(tail);
}

tresult Vst3PluginProcessor::setupProcessing(ProcessSetup& newSetup)
{
    if (!processorPointer)
        return kNotInitialized;
    if (processing)
        return kResultFalse;
    setup = newSetup;
    if (canProcessSampleSize(newSetup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    // Written as a negation so that NaN, for which the comparison is false, is refused as well.
    if (!(newSetup.sampleRate > 0.0) || !std::isfinite(newSetup.sampleRate) || newSetup.sampleRate > 1.0e7)
        return kResultFalse;
    if (wave::Environment* environment = processorPointer->environment())
        environment->setSampleRate(float(newSetup.sampleRate));
    // Sized for the largest block in advance, so that process normally need not allocate on the
    // audio thread. The clamp keeps a wild host value between 1 and 1048576 samples.
    silence.resize(std::size_t(std::clamp(newSetup.maxSamplesPerBlock, 1, 1 << 20)), 0.0f);
    // Sent after the environment has its rate, because the message reports the environment's value
    // and uses setup only without one.
    sendSampleRate();
    return kResultOk;
}

void Vst3PluginProcessor::sendSampleRate()
{
    const float rate = processorPointer && processorPointer->environment() != nullptr
        ? processorPointer->environment()->sampleRate()
        : float(setup.sampleRate);
    base.sendIntMessage("KL_Msg_SampleRate", std::int64_t(std::lround(rate)));
}

tresult Vst3PluginProcessor::setProcessing(TBool state)
{
    if (!processorPointer)
        return kNotInitialized;
    // Resets on the step from off to on alone; a repeated start leaves the running sound
    // untouched.
    if (state != 0 && !processing)
        processorPointer->reset();
    processing = state != 0;
    return kResultOk;
}

tresult Vst3PluginProcessor::setAudioPresentationLatencySamples(BusDirection dir, int32 busIndex, uint32 samples)
{
    // Taken from Bitwig alone, and just for the main input; other calls are accepted without
    // effect.
    if ((quirks & quirkBitwig) != 0 && dir == kInput && busIndex == 0) {
        // Limited first, as an unsigned count above INT32_MAX would turn negative. The value is
        // kept so that replaceProcessor can hand it to a new processor.
        presentationLatency = std::int32_t(std::min<uint32>(samples, INT32_MAX));
        if (processorPointer)
            processorPointer->setPresentationLatency(presentationLatency);
    }
    return kResultOk;
}

// --- Processing -----------------------------------------------------------------------------------------

void Vst3PluginProcessor::pushMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t time)
{
    // Dereferences the processor without a check: process and notify have made sure of it before
    // they get here.
    pushMidiRecord(*processorPointer, MidiRecord{status, data1, data2, time});
}

// Applies the points that lie exactly at start and returns the offset of the next later one, or
// the block's length, which becomes the end of the slice. In a block of 512 with points at 0 and
// 128, a call with start 0 applies the first and returns 128; a call with 128 applies the second
// and returns 512.
std::int32_t Vst3PluginProcessor::applyParameterChanges(ProcessData& data, std::int32_t start)
{
    const std::int32_t frames = std::max(data.numSamples, 0);
    std::int32_t result = frames;
    IParameterChanges* changes = data.inputParameterChanges;
    if (changes == nullptr)
        return result;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (queue == nullptr)
            continue;
        const ParamID id = queue->getParameterId();
        const int32 points = queue->getPointCount();
        for (int32 k = 0; k < points; ++k) {
            int32 offset = 0;
            ParamValue raw = 0.0;
            if (queue->getPoint(k, offset, raw) != kResultOk)
                continue;
            // Points past the block act in its last slice.
            offset = std::clamp(offset, 0, std::max(frames - 1, 0));
            if (offset > start) {
                // The nearest change over all queues ends the slice. Points in a queue are ordered
                // by time, so the rest of this one can wait.
                result = std::min(result, offset);
                break;
            }
            // Already applied when an earlier slice began.
            if (offset < start)
                continue;
            const double value = clampedValue(raw);
            // Ids outside the special range are entries of the host parameter map, which passes
            // the value to the processor's parameter.
            if (id < vst3id::first || id > vst3id::last) {
                if (map)
                    map->setFromHost(std::int32_t(std::min<ParamID>(id, INT32_MAX)), float(value));
            } else if (id >= vst3id::pitchBend) {
                // Spreads the value over 14 bits and splits it into two 7-bit bytes: 0.5 gives
                // 8191, so msb 63 and lsb 127. The messages built from it go out on the first MIDI
                // channel with time 0, the start of the slice, which is where the point lies.
                const int v = std::clamp(int(float(value) * 16383.0f), 0, 16383);
                const auto msb = std::uint8_t(v >> 7);
                const auto lsb = std::uint8_t(v & 0x7F);
                // Pitch bend carries its low byte first, as MIDI lays down; pressure and
                // controllers have one byte of value and use the high one.
                if (id == vst3id::pitchBend)
                    pushMidi(0xE0, lsb, msb, 0);
                else if (id == vst3id::channelPressure)
                    pushMidi(0xD0, msb, 0, 0);
                else if (id == vst3id::programChangeIn)
                    pushMidi(0xC0, lsb, 0, 0);
                else
                    pushMidi(0xB0, std::uint8_t(std::clamp<std::int64_t>(std::int64_t(id) - vst3id::firstController, 0, 127)),
                        msb, 0);
            } else {
                // Ids below pitchBend index specialValues directly, so the array must cover that
                // whole range.
                float& special = specialValues[id - vst3id::first];
                // Just a change acts. A reset therefore fires whenever its value moves, up or
                // down, and a host that repeats the same value triggers nothing.
                if (std::fabs(float(value) - special) > valueEpsilon) {
                    special = float(value);
                    if (id == vst3id::hostBypass)
                        processorPointer->setBypassed(value > 0.5, 0);
                    else if (id == vst3id::fullReset)
                        processorPointer->requestFullReset();
                    else if (id == vst3id::partialReset)
                        processorPointer->requestPartialReset();
                }
            }
        }
    }
    return result;
}

// Handles the events from start up to but not including end, so that one lying on a border goes to
// the later slice and is played once.
void Vst3PluginProcessor::applyEvents(IEventList* events, std::int32_t start, std::int32_t end)
{
    if (events == nullptr)
        return;
    const int32 count = events->getEventCount();
    for (int32 i = 0; i < count; ++i) {
        Event e{};
        if (events->getEvent(i, e) != kResultOk)
            continue;
        // Belongs to an earlier slice and was sent with it.
        if (e.sampleOffset < start)
            continue;
        // Relies on the host's list being in time order; the remaining events belong to later
        // slices.
        if (e.sampleOffset >= end)
            break;
        // Record times count from the start of the slice the processor is given.
        const std::int32_t time = e.sampleOffset - start;
        switch (e.type) {
        case Event::kNoteOnEvent:
            // Rebuilds the MIDI bytes: pitch 60 on channel 2 at full velocity becomes 0x92, 60,
            // 127. The masks keep odd host values from spilling into the status bits.
            pushMidi(std::uint8_t(0x90 | (e.noteOn.channel & 0xF)), std::uint8_t(e.noteOn.pitch & 0x7F),
                std::uint8_t(velocityByte(e.noteOn.velocity)), time);
            break;
        case Event::kNoteOffEvent:
            pushMidi(std::uint8_t(0x80 | (e.noteOff.channel & 0xF)), std::uint8_t(e.noteOff.pitch & 0x7F),
                std::uint8_t(velocityByte(e.noteOff.velocity)), time);
            break;
        case Event::kPolyPressureEvent:
            pushMidi(std::uint8_t(0xA0 | (e.polyPressure.channel & 0xF)), std::uint8_t(e.polyPressure.pitch & 0x7F),
                std::uint8_t(velocityByte(e.polyPressure.pressure)), time);
            break;
        default:
            break; // the product has no system-exclusive receiver
        }
    }
}

tresult Vst3PluginProcessor::process(ProcessData& data)
{
    QuellixProcessor* p = processorPointer.get();
    if (p == nullptr)
        return kNotInitialized;
    if (data.symbolicSampleSize != kSample32)
        return kResultFalse;
    // Hosts may send a block of 0 samples just to deliver parameter changes: these are still
    // applied, and the processor is not run.
    const std::int32_t frames = std::max(data.numSamples, 0);
    if (silence.size() < std::size_t(std::max(frames, 1)))
        silence.resize(std::size_t(std::max(frames, 1)), 0.0f); // the one allocation, when a block outgrows it
    // The host's list is valid during this call alone, so the pointer is cleared again at the end.
    outputChanges = data.outputParameterChanges;
    const std::int32_t layout = p->channelLayout();
    const int n = std::min(vstLayouts[layout].channels, maxBusChannels);
    // Gives the host's channel number for each channel position of the processor, as the two may
    // order the speakers differently.
    const std::int8_t* order = vstLayouts[layout].order;
    const float* zeros = silence.data();

    const float* inputs[maxSlots];
    float* outputs[maxSlots];
    bool inputsSilent = true;
    int filled = 0;
    int connected = 0;
    if (data.numInputs > 0 && data.inputs != nullptr) {
        const int buses = std::min({int(data.numInputs), int(audioInputs.size()), maxBuses});
        for (int b = 0; b < buses; ++b) {
            const AudioBusBuffers& buffer = data.inputs[b];
            // A bus that is switched off or has no buffers still fills its slots below, with
            // silence.
            const bool active = audioInputs[std::size_t(b)].active && buffer.channelBuffers32 != nullptr;
            for (int j = 0; j < n; ++j) {
                const int ch = order[j];
                const float* pointer =
                    active && ch < buffer.numChannels ? buffer.channelBuffers32[ch] : nullptr;
                inputs[b * n + j] = pointer != nullptr ? pointer : zeros;
                // One real channel without its silence bit is enough to call the input not silent;
                // missing channels do not count.
                if (pointer != nullptr && ((buffer.silenceFlags >> ch) & 1u) == 0)
                    inputsSilent = false;
            }
            // filled counts the slots laid out and connected just those of live buses. In stereo
            // with a side chain, a host that drives the main bus alone reaches 2 of the 4
            // expected.
            filled += n;
            if (active)
                connected += n;
        }
    }
    const int expected = std::min(expectedInputs, maxSlots);
    // Buses the host did not pass at all get silence, so the processor never sees an unset
    // pointer.
    for (int s = filled; s < expected; ++s)
        inputs[s] = zeros;
    // A bus the host left out or switched off counts as not connected.
    p->setSideChainConnected(connected >= expected);

    int outputCount = 0;
    if (data.numOutputs > 0 && data.outputs != nullptr) {
        const int buses = std::min({int(data.numOutputs), int(audioOutputs.size()), maxBuses});
        for (int b = 0; b < buses && audioOutputs[std::size_t(b)].active; ++b) {
            const AudioBusBuffers& buffer = data.outputs[b];
            for (int k = 0; k < n; ++k) {
                const int ch = order[k];
                // Stops at the first missing channel, so that the pointers collected for a bus
                // have no gap and outputCount matches what is filled.
                if (ch >= buffer.numChannels || buffer.channelBuffers32 == nullptr
                    || buffer.channelBuffers32[ch] == nullptr)
                    break;
                outputs[b * n + k] = buffer.channelBuffers32[ch];
                ++outputCount;
            }
        }
    }

    sliceStart = 0;
    // Parameter changes come before the notes of the same slice; the slice's end is not known
    // until they have been read.
    std::int32_t end = applyParameterChanges(data, 0);
    applyEvents(data.inputEvents, 0, end);

    // These defaults stand when the host gives no context or marks a field as not valid.
    float tempo = 120.0f;
    float position = 0.0f;
    std::int64_t samplePosition = 0;
    bool playing = false;
    if (const ProcessContext* context = data.processContext) {
        if ((context->state & ProcessContext::kTempoValid) != 0 && std::isfinite(context->tempo))
            tempo = float(context->tempo);
        if ((context->state & ProcessContext::kProjectTimeMusicValid) != 0 && std::isfinite(context->projectTimeMusic))
            position = float(context->projectTimeMusic);
        samplePosition = context->projectTimeSamples;
        playing = (context->state & ProcessContext::kPlaying) != 0;
    }
    // Set once per block, so each slice sees the position of the block's start.
    p->setTransport(tempo, position, samplePosition, playing);

    const std::int32_t flagIn = inputsSilent ? GenericPluginProcessor::inputSilent : 0;
    bool outputsSilent = true;
    for (;;) {
        const std::int32_t length = end - sliceStart;
        if (length > 0) {
            const float* in[maxSlots];
            float* out[maxSlots];
            // The shared silence is passed from its start each time; real channels move on with
            // the slice.
            for (int s = 0; s < expected; ++s)
                in[s] = inputs[s] == zeros ? zeros : inputs[s] + sliceStart;
            for (int s = 0; s < outputCount; ++s)
                out[s] = outputs[s] + sliceStart;
            // The flag works both ways: it tells the processor that the input is silent and
            // returns whether the output is, so it has to be set afresh for each slice.
            std::int32_t flag = flagIn;
            p->process(in, expected, outputCount > 0 ? out : nullptr, outputCount, length, &flag);
            outputsSilent = outputsSilent && (flag & GenericPluginProcessor::outputSilent) != 0;
        }
        if (end >= frames)
            break;
        // The loop always moves forward, since the next end is either a later change or the
        // block's end. Changes at 128 and 300 in a block of 512 give the slices 0 to 128, 128 to
        // 300 and 300 to 512.
        sliceStart = end;
        end = applyParameterChanges(data, sliceStart);
        applyEvents(data.inputEvents, sliceStart, end);
    }

    // The bits are written just when the processor received each channel of the bus; otherwise
    // they would also speak for channels it never filled.
    if (data.numOutputs > 0 && data.outputs != nullptr && data.outputs[0].numChannels == outputCount)
        data.outputs[0].silenceFlags = outputsSilent ? 0x00000000FFFFFFFFull : 0;

    // Must run before outputChanges is cleared, as the value travels through it.
    reportGainReduction();
    outputChanges = nullptr;
    sliceStart = 0;
    return kResultOk;
}

void Vst3PluginProcessor::reportGainReduction()
{
    GenericPluginProcessor* p = processorPointer.get();
    float g = 0.0f;
    // Without a level to report nothing is sent, and the host keeps the last value.
    if (!combinedChannelLevel(*p, p->markedLevelSource(0), LevelCombine::lowest, g))
        return;
    // Turns a level in dB into the normalised parameter, with 0 for no reduction: 0 dB gives 0,
    // -18 dB gives 1 - 162 / 180 = 0.1, and -180 dB gives 1.
    setOutputParameter(vst3id::gainReduction, double(1.0f - (g + 180.0f) * 0.0055555557f));
}

void Vst3PluginProcessor::setOutputParameter(ParamID id, double value)
{
    // Outside process there is no list to write to, and the value is dropped.
    if (outputChanges == nullptr)
        return;
    IParamValueQueue* queue = nullptr;
    const int32 count = outputChanges->getParameterCount();
    // An existing queue for this id is reused, so that a parameter reported more than once in a
    // block keeps a single queue.
    for (int32 i = 0; i < count && queue == nullptr; ++i) {
        IParamValueQueue* q = outputChanges->getParameterData(i);
        if (q != nullptr && q->getParameterId() == id)
            queue = q;
    }
    if (queue == nullptr) {
        int32 index = 0;
        queue = outputChanges->addParameterData(id, index);
    }
    // The host may decline to give a queue; the value is then lost without an error.
    if (queue != nullptr) {
        int32 index = 0;
        queue->addPoint(0, value, index);
    }
}

// --- ProcessorAdapter ------------------------------------------------------------------------------

void Vst3PluginProcessor::programChangeReceived(std::int32_t bank, std::int32_t program)
{
    // Packs both numbers into a value below 1: bank 1 and program 5 make 261, divided by 2 to the
    // power of 22. The highest 14-bit bank with program 255 gives 4194303, just under that
    // divisor.
    setOutputParameter(vst3id::programChangeOut, double(bank * 256 + program) * std::ldexp(1.0, -22));
}

void Vst3PluginProcessor::notifyInterface(std::int32_t controller)
{
    const float v = specialValues[1];
    // The value is a 16-bit number: the high byte counts notices and the low byte holds the
    // controller plus 1. From 0, controller 7 gives 264, or 0x0108, and the same controller again
    // gives 0x0208. The count makes a repeated controller a visible change, and the mask lets it
    // wrap.
    const std::int32_t counted = std::int32_t(std::lround(double(v) * 65536.0)) & ~0xFF;
    const std::int32_t n = (counted + 257 + controller) & 0xFFFF;
    specialValues[1] = float(n) / 65536.0f;
    setOutputParameter(vst3id::midiLearn, double(specialValues[1]));
}

void Vst3PluginProcessor::processorParameterChanged(std::int32_t index)
{
    if (!map || !processorPointer)
        return;
    const AbstractPluginParameter* parameter = processorPointer->parameter(index);
    if (parameter == nullptr)
        return;
    const float v = parameter->value();
    // One parameter can stand behind several host entries chained by next. Each of them is told,
    // with the value converted for that entry.
    for (std::int32_t e = map->activeEntryFor(index, v); map->validEntry(e); e = map->entry(e).next)
        setOutputParameter(ParamID(e), double(map->hostValueFor(e, v)));
}

// --- State and messages -----------------------------------------------------------------------------

tresult Vst3PluginProcessor::getState(IBStream* state)
{
    if (!processorPointer || state == nullptr)
        return kResultFalse;
    const std::string bytes = vst3::writeComponentState(*processorPointer, preset, specialValues[0], stateFlag);
    // Empty text means that the state could not be written; nothing reaches the stream then.
    if (bytes.empty())
        return kResultFalse;
    return vst3::writeStreamTo(bytes, state);
}

tresult Vst3PluginProcessor::setState(IBStream* state)
{
    if (!processorPointer)
        return kResultFalse;
    vst3::ComponentStateResult read;
    const tresult result = vst3::readComponentState(state, *processorPointer, nullptr, read);
    // On failure, bypass, preset name and flag keep what they had.
    if (result != kResultOk)
        return result;
    specialValues[0] = read.bypass;
    processorPointer->setBypassed(read.bypass > 0.5f, 0);
    // Just the list form carries a preset name and a flag; after any other form the former ones
    // stay.
    if (read.listForm) {
        preset = read.presetName;
        stateFlag = read.flag;
        // A mono processor restored without bit 0 in the flag runs at 44100 Hz until
        // setupProcessing sets the host's rate.
        if (processorPointer->channelLayout() == chl::layoutMono && (stateFlag & 1) == 0)
            if (wave::Environment* environment = processorPointer->environment())
                environment->setSampleRate(44100.0f);
    }
    // From now on KL_Msg_DefaultParameterState no longer changes parameters, so defaults that
    // arrive late cannot overwrite the restored state.
    stateSet = true;
    return kResultOk;
}

tresult Vst3PluginProcessor::notify(IMessage* message)
{
    if (message == nullptr)
        return kInvalidArgument;
    if (!processorPointer || !lock)
        return kResultFalse;
    // Shared with replaceProcessor, so the processor cannot be swapped while a message is being
    // handled.
    std::lock_guard<ILock> guard(*lock);
    const char* id = message->getMessageID();
    IAttributeList* attributes = message->getAttributes();
    if (id == nullptr || attributes == nullptr)
        return kResultFalse;
    const std::string name = id;
    QuellixProcessor& p = *processorPointer;
    // Copies the payload out of the host's memory. An empty payload is accepted even with a null
    // pointer, but a missing attribute is not.
    auto binary = [&](std::string& out) {
        const void* data = nullptr;
        uint32 size = 0;
        if (attributes->getBinary(vst3::dataAttribute, data, size) != kResultOk || (data == nullptr && size > 0))
            return false;
        out.assign(static_cast<const char*>(data), size);
        return true;
    };
    std::string bytes;
    int64 value = 0;

    if (name == "KL_Msg_DefaultParameterState") {
        // The payload is one 4-byte float per parameter. A short one is refused before the copy
        // below could read past its end; extra bytes are ignored.
        if (!binary(bytes) || bytes.size() < std::size_t(p.parameterCount()) * 4)
            return kResultFalse;
        if (!stateSet) {
            std::vector<float> values(std::size_t(p.parameterCount()));
            // Copied bytewise, as the string's data need not be aligned for floats. Values that
            // are not finite become 0 afterwards.
            std::memcpy(values.data(), bytes.data(), values.size() * 4);
            for (float& v : values)
                if (!std::isfinite(v))
                    v = 0.0f;
            if (const ParameterCollection* collection = p.parameterCollection())
                setParameterValues(*collection, values, GenericPluginProcessor::noEcho);
        }
        return kResultOk;
    }
    if (name == "KL_Msg_PresetName") {
        if (!binary(bytes))
            return kResultFalse;
        preset = bytes;
        return kResultOk;
    }
    if (name == "KL_Msg_ControllerMapping") {
        if (!binary(bytes))
            return kResultFalse;
        if (ControllerMapping* mapping = p.ownControllerMapping()) {
            std::istringstream in(bytes);
            BinaryDataReader reader(&in);
            mapping->read(reader);
        }
        return kResultOk;
    }
    if (name == "KL_Msg_ProcessStateRequest") {
        // The number itself is not used, but a message without it is refused.
        if (attributes->getInt(vst3::dataAttribute, value) != kResultOk)
            return kResultFalse;
        sendSampleRate();
        base.sendIntMessage("KL_Msg_ChannelLayout", p.channelLayout());
        return kResultOk;
    }
    if (name == "KL_Msg_LatencyChange") {
        if (attributes->getInt(vst3::dataAttribute, value) != kResultOk)
            return kResultFalse;
        // Limited to 0 and above, so a report can never look like the -1 that means none.
        reportedLatency = std::int32_t(std::clamp<int64>(value, 0, INT32_MAX));
        p.setLatency(reportedLatency);
        // Answers after the latency is in force, so that a host which asks from here on gets the
        // new value.
        base.sendIntMessage("KL_Msg_LatencyApplied", 0);
        return kResultOk;
    }
    if (name == "KL_Msg_MidiMessage") {
        if (attributes->getInt(vst3::dataAttribute, value) != kResultOk)
            return kResultFalse;
        // Unpacks three bytes, lowest first: 0x643C90 is status 0x90, note 60, velocity 100. It
        // takes effect at the start of a slice.
        pushMidi(std::uint8_t(value & 0xFF), std::uint8_t((value >> 8) & 0xFF), std::uint8_t((value >> 16) & 0xFF), 0);
        return kResultOk;
    }
    if (name == "KL_Msg_RealTimeRequest") {
        // The payload is optional here: without one no meter is reset, and the reply is sent all
        // the same.
        if (binary(bytes)) {
            // One flag per level source as far as the payload reaches.
            std::istringstream in(bytes);
            BinaryDataReader reader(&in);
            p.applyMeterResets(reader);
        }
        std::ostringstream out;
        BinaryDataWriter writer(&out);
        // The channel count leads the reply, so a reader has to take it before the process state.
        writer.writeInt32(chl::getLayoutChannels(p.channelLayout()));
        p.writeProcessState(writer);
        base.sendStreamMessage("KL_Msg_RealTimeData", out.str());
        return kResultOk;
    }
    if (name == "KL_Msg_GenericPluginData") {
        if (!binary(bytes) || attributes->getInt(vst3::dataIdAttribute, value) != kResultOk)
            return kResultFalse;
        std::istringstream in(bytes);
        // The stream is passed as a bare integer, so it is first cast to the istream base that the
        // receiver must cast back to. It lives on this stack frame and must not be kept after the
        // call.
        p.receiveGenericData(std::int32_t(value), reinterpret_cast<std::intptr_t>(static_cast<std::istream*>(&in)));
        return kResultOk;
    }
    // Unknown message names end here and change nothing.
    return kResultFalse;
}

tresult Vst3PluginProcessor::getControllerClassId(TUID classId)
{
    if (classId == nullptr)
        return kInvalidArgument;
    // The host creates the edit controller from this id, so it has to be the one under which the
    // controller class is registered.
    vst3::parseClassId(vstid::controllerClass, classId);
    return kResultOk;
}
