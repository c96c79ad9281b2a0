/*
 * Implements the common core of an audio plug-in object between the host adapter and the editor.
 * Parameter changes pass through setParameter, which reports them at once or, inside a
 * beginEdit/endEdit group, leaves them for one joint report at the group's end. Adapter calls that
 * arise off the main thread are posted to an AsyncEventQueue and carried out in
 * handleAsyncMessage. Meter, spectrum, audio and MIDI data arrive as one byte stream and are
 * spread over proxies that createDisplaySources must have built first. The editor pointer, queue
 * pointer and edit state are atomics because several threads use them.
 */
#include "plugin/generic_plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/threads/async_event_queue.h"
#include "core/io/binary_data.h"
#include "core/channel_layout.h"
#include "core/error_result.h"
#include "core/threads/lock.h"
#include "core/release_assert.h"
#include "core/version_info.h"
#include "dsp/meters/display_sources.h"
#include "platform/x11/x11_window.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/state/plugin_snapshots.h"

namespace {

// The module's main thread: the thread of the first plug-in object.
std::atomic<std::thread::id> moduleMainThread;

// Level proxies are allocated for this many channels whatever the current layout, so a layout
// change never has to rebuild them.
constexpr int maxMeterChannels = 16;

} // namespace

// Hands out a pointer into path rather than a copy, so it holds only until path is next changed.
// An empty path gives null and a count of 0.
std::int32_t GenericPlugin::TrackContext::indexPath(const std::int32_t*& values, std::int32_t& count) const
{
    values = path.empty() ? nullptr : path.data();
    count = static_cast<std::int32_t>(path.size());
    return trackPosition;
}

// Takes a deep copy, so nothing here depends on the host's strings or index array after the call.
// Null texts become empty strings, and a null or empty index array clears the path.
void GenericPlugin::TrackContext::fill(const ITrackContext& other)
{
    trackColour = other.colour();
    const std::int32_t* values = nullptr;
    std::int32_t count = 0;
    trackPosition = other.indexPath(values, count);
    if (values != nullptr && count > 0)
        path.assign(values, values + count);
    else
        path.clear();
    const char* text = other.name();
    trackName = text != nullptr ? text : "";
    text = other.documentId();
    document = text != nullptr ? text : "";
}

GenericPlugin::GenericPlugin(GenericPluginInfo info, std::int32_t channelLayout)
    : GenericPluginBase(std::move(info), channelLayout), interfaceParameters(this), mainParameters(this),
      mainThread(std::this_thread::get_id())
{
    setParameterCollection(&mainParameters);
    interfaceParameters.name = std::string("InterfaceSettings");
    productFolder = this->info().productName;

    const std::thread::id self = std::this_thread::get_id();
    // A default-constructed id stands for no thread. The exchange therefore succeeds just for the
    // first object of the module; later ones leave moduleMainThread as it is.
    std::thread::id none;
    const bool firstThread = moduleMainThread.compare_exchange_strong(none, self);
    // A thread showing a window pumps an event loop that can deliver the
    // queue's messages.
    if (firstThread || moduleMainThread.load() == self || platform::threadHasVisibleWindow())
        createAsyncQueue();
}

GenericPlugin::~GenericPlugin()
{
    // The product unregisters first; should it not have, the process-wide
    // list must not keep pointing at a destroyed object.
    if (isRegistered)
        unregisterInstance();
    // Nothing may reach this object through a queue any more.
    asyncEvents.store(nullptr);
    // asyncEvents is a raw pointer into this list, so it has to be cleared before the queues are
    // destroyed.
    ownedQueues.clear();
}

// Adds a queue and makes it the current one. Earlier queues stay in ownedQueues until the
// destructor, so a thread that has just loaded the old pointer can still post to it.
void GenericPlugin::createAsyncQueue()
{
    std::unique_ptr<AsyncEventQueue> queue = AsyncEventQueue::create();
    queue->event.setPrimaryHandler(this, &GenericPlugin::handleAsyncMessage);
    asyncEvents.store(queue.get());
    ownedQueues.push_back(std::move(queue));
}

void GenericPlugin::handleAsyncMessage(void* sender)
{
    auto* queue = static_cast<AsyncEventQueue*>(sender);
    const std::intptr_t parameter = queue->lastParameter();
    switch (queue->lastId()) {
    case asyncLatencyChanged:
        if (hostAdapter != nullptr)
            hostAdapter->latencyChanged();
        break;
    case asyncProgramChange:
        // Two numbers share one parameter: the low 8 bits are the second argument and the rest is
        // the first. A parameter of 773 (0x305) calls loadProgram(3, 5).
        loadProgram(static_cast<std::int32_t>(parameter >> 8), static_cast<std::int32_t>(parameter & 0xFF));
        break;
    case asyncParameterChanged:
        // The range is tested on delivery, not on posting. The lower bound also lets the special
        // value allParametersPartialReset through, which stands for no single parameter.
        if (hostAdapter != nullptr && parameter >= allParametersPartialReset && parameter < parameterCount())
            hostAdapter->parameterChanged(static_cast<std::int32_t>(parameter));
        break;
    default:
        break;
    }
}

// --- Parameters and edit groups ----------------------------------------------

int GenericPlugin::parameterCount() const
{
    return mainParameters.parameterCount();
}

AbstractPluginParameter* GenericPlugin::parameter(int index) const
{
    return mainParameters.parameter(index);
}

int GenericPlugin::registerParameter(AbstractPluginParameter* parameter)
{
    return mainParameters.addParameter(parameter);
}

void GenericPlugin::addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias)
{
    if (parameter != nullptr)
        mainParameters.addAlias(alias, parameter->index());
}

// Returns the position of the text in interned, adding it when it is new. Equal texts share one
// index, and since entries are only appended here, an index handed out earlier keeps its meaning.
int GenericPlugin::internString(const std::string& text)
{
    auto it = std::find(interned.begin(), interned.end(), text);
    if (it != interned.end())
        return static_cast<int>(it - interned.begin());
    interned.push_back(text);
    return static_cast<int>(interned.size()) - 1;
}

// Groups nest: only the endEdit that brings the depth back to 0 sends the collected report.
void GenericPlugin::beginEdit()
{
    editDepthValue.fetch_add(1);
}

void GenericPlugin::endEdit()
{
    // The loop lowers the depth by one without ever passing below 0, even when several threads end
    // groups together. Afterwards depth holds the value before the decrement, so 1 means that this
    // call closed the outermost group.
    std::int32_t depth = editDepthValue.load();
    do {
        if (depth <= 0) {
            // An end without a begin: keep the depth at 0 rather than let a
            // later group never end.
            releaseAssert(false);
            return;
        }
    } while (!editDepthValue.compare_exchange_weak(depth, depth - 1));
    if (depth != 1)
        return;

    // Taken in one step, so a change arriving while the group ends opens a
    // new report instead of being lost.
    const std::int32_t pending = pendingState.exchange(0);
    if (pending == 0)
        return; // the pending adapter index waits for the next group
    // State 1 means at least one change came from somewhere other than the host, so the adapter
    // must hear of it. State 2 means host changes only, which the host already knows; then just
    // the editor is told.
    if (pending == 1)
        notifyAdapterParameterChanged(pendingAdapterIndexValue.load());
    // Back to the plain value, so that a reset marked for this group does not colour the report of
    // the next one.
    pendingAdapterIndexValue.store(allParameters);
    notifyEditor(parametersChanged, -1);
}

// Tells the parameter's listeners, marks the preset as modified and then reports the change. An
// index without a parameter skips only the listener call. Changes flagged fromHost are not sent
// back to the adapter, but the editor still hears of them.
void GenericPlugin::setParameter(int index, float value, int flags)
{
    if (AbstractPluginParameter* p = parameter(index))
        p->notifyListeners(value);
    parameterChanged(index);
    changeCounter.fetch_add(1);
    if (currentPresetState != nullptr)
        currentPresetState->modified = true;

    const bool hostChange = (flags & fromHost) != 0;
    if (editDepthValue.load() > 0) {
        if (!hostChange) {
            pendingState.store(1);
        } else {
            // Only an empty state becomes 2. A 1 already stored stays, because the adapter must
            // still be told about that other change; the store above, in turn, may replace a 2.
            std::int32_t none = 0;
            pendingState.compare_exchange_strong(none, 2);
        }
        // Read again: a group that ended meanwhile has not seen this change.
        if (editDepthValue.load() > 0)
            return;
    }
    if (!hostChange)
        notifyAdapterParameterChanged(index);
    notifyEditor(parametersChanged, index);
}

// Raises the pending adapter report to a full reset, but only from the plain allParameters value.
// A partial reset set by markProcessorReset is kept, so that one wins whichever of the two is
// called first.
void GenericPlugin::markAllParametersChanged()
{
    std::int32_t expected = allParameters;
    pendingAdapterIndexValue.compare_exchange_strong(expected, allParametersFullReset);
}

void GenericPlugin::markProcessorReset()
{
    pendingAdapterIndexValue.store(allParametersPartialReset);
}

void GenericPlugin::notifyAdapterParameterChanged(std::int32_t index)
{
    if (hostAdapter == nullptr)
        return;
    // On the main thread, or when there is no queue, the adapter is called directly. Otherwise the
    // index travels through the queue and handleAsyncMessage makes the call.
    AsyncEventQueue* queue = asyncEvents.load();
    if (!onMainThread() && queue != nullptr)
        queue->post(asyncParameterChanged, index);
    else
        hostAdapter->parameterChanged(index);
}

// --- Host edits ------------------------------------------------------------------

void GenericPlugin::hostBeginEdit(std::int32_t index)
{
    if (hostAdapter != nullptr)
        hostAdapter->beginEdit(index);
}

void GenericPlugin::hostPerformEdit(std::int32_t index, float value)
{
    if (hostAdapter != nullptr)
        hostAdapter->performEdit(index, value);
}

void GenericPlugin::hostEndEdit(std::int32_t index)
{
    if (hostAdapter != nullptr)
        hostAdapter->endEdit(index);
}

void GenericPlugin::receive(const MidiRecord& message)
{
    if (hostAdapter != nullptr)
        hostAdapter->sendMidiMessage(message);
}

void GenericPlugin::handleControllerMapChanged()
{
    if (hostAdapter != nullptr)
        hostAdapter->controllerMappingChanged();
    notifyEditor(controllerMapChanged, 0);
}

void GenericPlugin::setLatency(std::int32_t samples)
{
    // The exchange stores the new value and returns the old one, so an unchanged latency is not
    // reported. Without an adapter the value is still kept.
    if (latencySamples.exchange(samples) == samples || hostAdapter == nullptr)
        return;
    AsyncEventQueue* queue = asyncEvents.load();
    if (!onMainThread() && queue != nullptr)
        queue->post(asyncLatencyChanged, 0);
    else
        hostAdapter->latencyChanged();
}

// --- Editor ------------------------------------------------------------------------

void GenericPlugin::notifyEditor(std::int32_t code, std::int32_t value)
{
    // The scope opens before the listener is loaded and lasts through the call;
    // setInterfaceListener relies on this order when it waits for notificationGuard.
    NotificationScope scope(*this);
    if (Listener* listener = editorListener.load())
        listener->notify(code, value);
}

void GenericPlugin::setInterfaceListener(Listener* listener)
{
    // An editor attached from another thread, or when no queue exists yet, makes the calling
    // thread the main thread and gives it a queue. Detaching with null leaves both alone.
    if (listener != nullptr && (!onMainThread() || asyncEvents.load() == nullptr)) {
        mainThread.store(std::this_thread::get_id());
        createAsyncQueue();
    }
    editorListener.store(listener);
    editorAttachedOnce = true;
    // MIDI events in the next display block date from before this listener, so readDisplayData
    // reads past them once and then clears the flag.
    discardDisplayEvents = true;
    // The new pointer is stored before the wait, so calls still running with the old listener can
    // finish before this returns, and later ones see the new listener.
    while (notificationGuard.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::int64_t GenericPlugin::currentMilliseconds() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Drives the real-time data exchange. Only the attached listener may tick, or a null caller while
// no editor is attached, so two timers cannot both drive it.
void GenericPlugin::idleTick(const void* caller)
{
    Listener* listener = editorListener.load();
    const bool attachedEditor = listener != nullptr && caller == static_cast<const void*>(listener);
    const bool noEditor = listener == nullptr && caller == nullptr;
    if (!attachedEditor && !noEditor)
        return;
    const std::int64_t now = currentMilliseconds();
    // Ticks 4 ms or less after the last accepted one are dropped without moving lastTickMs. Ticks
    // at 0, 3 and 6 ms thus give two exchanges, the second with 6 ms elapsed.
    if (ticked && now - lastTickMs <= 4)
        return;
    const std::int64_t elapsed = ticked ? now - lastTickMs : 0;
    lastTickMs = now;
    ticked = true;
    NotificationScope scope(*this);
    if (hostAdapter != nullptr)
        hostAdapter->exchangeRealTimeData(static_cast<std::int32_t>(std::min<std::int64_t>(elapsed, INT32_MAX)));
}

void GenericPlugin::addLifetimeListener(LifetimeListener* listener)
{
    if (listener != nullptr && std::find(lifetimeListeners.begin(), lifetimeListeners.end(), listener) == lifetimeListeners.end())
        lifetimeListeners.push_back(listener);
}

void GenericPlugin::removeLifetimeListener(LifetimeListener* listener)
{
    lifetimeListeners.erase(std::remove(lifetimeListeners.begin(), lifetimeListeners.end(), listener), lifetimeListeners.end());
}

// --- Identity --------------------------------------------------------------------------

std::string GenericPlugin::defaultPresetName() const
{
    return info().type == GenericPluginInfo::soundSource ? "Default Sound" : "Default Setting";
}

// Fetched from the list on first use; -1 means not yet assigned. Without a list it stays -1 and
// the next call tries again.
std::int32_t GenericPlugin::instanceNumber()
{
    if (instanceNumberValue == -1 && instanceListValue != nullptr)
        instanceNumberValue = instanceListValue->newInstanceNumber();
    return instanceNumberValue;
}

// The pointer refers to a member string and holds only until that name changes. A track name is
// returned as the host gave it, without the number applyInstanceName may append.
const char* GenericPlugin::displayName()
{
    if (useTrackNameFlag && !track.trackName.empty())
        return track.trackName.c_str();
    return instanceNameText.c_str();
}

void GenericPlugin::setInstanceName(const char* name)
{
    const std::string text = name != nullptr ? name : "";
    // An empty name means following the track. Nothing happens if that mode is already on, or if
    // the same fixed name is set again.
    if (text.empty() ? useTrackNameFlag : (!useTrackNameFlag && text == instanceNameText))
        return;
    // Must be set before applyInstanceName, which chooses the name by this flag.
    useTrackNameFlag = text.empty();
    applyInstanceName(text);
    if (hostAdapter != nullptr)
        hostAdapter->presetNameChanged(1);
}

// While the name follows the track, the order is track name, product name from the version info,
// then product name from the plug-in info.
std::string GenericPlugin::instanceNameCandidate(const std::string& text) const
{
    if (!useTrackNameFlag)
        return text;
    if (!track.trackName.empty())
        return track.trackName;
    const VersionInfo* version = versionInfo();
    return version != nullptr ? version->productName() : info().productName;
}

void GenericPlugin::applyInstanceName(const std::string& text)
{
    if (!useTrackNameFlag && (text.empty() || text == instanceNameText))
        return;
    // Names are made unique against every instance of the process, so the
    // list stays locked from the search until the list is sorted again.
    IGenericPluginInstanceList* list = instanceListValue;
    if (list != nullptr)
        list->lock();
    LockGuard unlock(list);
    std::string candidate = instanceNameCandidate(text);
    // Only names that follow the track are numbered; a name given by the user is taken as it is.
    // With "Bass" and "Bass (2)" held by others, the candidate becomes "Bass (3)".
    if (useTrackNameFlag && list != nullptr) {
        const std::string base = candidate;
        // The loop can test instanceCount() + 1 different candidates, one more than there are
        // instances, so it ends with a free name as long as each instance holds one.
        const std::int32_t limit = list->instanceCount() + 2;
        for (std::int32_t n = 2; n <= limit; ++n) {
            IGenericPluginInstance* holder = list->findInstanceByName(candidate.c_str());
            // Finding this object itself counts as free, so an instance keeps the name it already
            // has.
            if (holder == nullptr || holder == static_cast<IGenericPluginInstance*>(this))
                break;
            candidate = base + " (" + std::to_string(n) + ")";
        }
    }
    if (candidate == instanceNameText)
        return;
    instanceNameText = std::move(candidate);
    if (list != nullptr)
        list->sortInstances();
    notifyEditor(instanceNameChanged, 0);
}

void GenericPlugin::updateTrackContext(const TrackContext& context)
{
    if (!info().has(GenericPluginInfo::featureHostContext))
        return;
    // Compared before the copy below overwrites the old name.
    const bool nameChanged = context.trackName != track.trackName;
    if (!nameChanged && context.trackColour == track.trackColour && context.document == track.document &&
        context.path == track.path)
        return;
    track.trackColour = context.trackColour;
    track.trackName = context.trackName;
    track.path = context.path;
    track.trackPosition = context.trackPosition;
    track.document = context.document;
    notifyEditor(trackContextChanged, 0);
    // An empty text makes applyInstanceName derive the name from the track context just stored, so
    // this has to come after the copy.
    if (nameChanged && useTrackNameFlag)
        applyInstanceName(std::string());
}

// Sets the name directly: no numbering, no sorting of the list and no message to the editor.
void GenericPlugin::refreshInstanceNameFromTrack()
{
    if (useTrackNameFlag)
        instanceNameText = instanceNameCandidate(std::string());
}

// Packs the first three characters of the code and a variant character into 32 bits, first
// character highest. Flag 8 outranks 4, which outranks 1 and 2; with none of them set the fourth
// character stays. "ABCD" gives 0x41424344 with flags 0 and 0x41424332 ("ABC2") with flags 1.
// Missing characters count as 0.
std::int32_t GenericPlugin::makeVariantId(const std::string& code, std::int32_t flags)
{
    auto at = [&code](std::size_t i) { return i < code.size() ? static_cast<unsigned char>(code[i]) : 0u; };
    unsigned variant;
    if (flags & 8)
        variant = (flags & 1) ? '6' : '5';
    else if (flags & 4)
        variant = '1';
    else if (flags & 1)
        variant = (flags & 2) ? '3' : '2';
    else if (flags & 2)
        variant = '4';
    else
        variant = at(3);
    return static_cast<std::int32_t>((at(0) << 24) | (at(1) << 16) | (at(2) << 8) | variant);
}

// --- Channel layout and sample rate -------------------------------------------

void GenericPlugin::setChannelConfiguration(std::int32_t layout)
{
    if (layout == channelLayout())
        return;
    // Has to precede the loop, because levelSource checks channels against the current layout.
    // Channels beyond the new layout get a null source. Empty slots are skipped, as
    // combinedLevelSource fills them from the layout in force when first asked.
    setChannelLayout(layout);
    for (std::size_t row = 0; row < combinedLevels.size(); ++row) {
        CombinedLevelSource* combined = combinedLevels[row].get();
        if (combined == nullptr)
            continue;
        for (int channel = 0; channel < maxMeterChannels; ++channel)
            combined->setSource(channel, levelSource(channel, static_cast<std::int32_t>(row)));
    }
    notifyEditor(channelConfigurationChanged, 0);
}

void GenericPlugin::setSampleRate(float value)
{
    // The tolerance is 2^-23. Floats near 44100 lie 1/256 apart, so at usual rates this amounts to
    // a test for equality.
    if (std::abs(value - rate) <= 1.0f / 8388608.0f)
        return;
    rate = value;
    for (auto& proxy : audioProxies)
        proxy->setSampleRate(value);
    rateChanged();
}

// --- Display sources -----------------------------------------------------------------

void GenericPlugin::createDisplaySources()
{
    deleteDisplaySources();
    // Created before the audio proxies, which are given its address.
    displayLockObject = CriticalSection::create();
    for (std::int32_t i = 0; i < audioSourceTotal(); ++i)
        audioProxies.push_back(std::make_unique<AudioSourceProxy>(displayLockObject.get(), rate));
    // With 3 sources per channel and 2 extra ones this makes 16 * 3 + 2 = 50 proxies.
    const std::int32_t levels = maxMeterChannels * levelSourcesPerChannelCount() + extraLevelSourceTotal();
    for (std::int32_t i = 0; i < levels; ++i)
        levelProxies.push_back(std::make_unique<LevelSourceProxy>());
    combinedLevels.resize(static_cast<std::size_t>(levelSourcesPerChannelCount()));
    for (std::int32_t i = 0; i < spectrumSourceTotal(); ++i)
        spectrumProxies.push_back(std::make_unique<SpectrumSourceProxy>());
    if (info().has(GenericPluginInfo::featureMidiToEditor))
        midiEvents = std::make_unique<LockFreeQueue<MidiRecord>>(1024);
}

void GenericPlugin::deleteDisplaySources()
{
    // Combined sources go first because they were given pointers to level proxies, and the lock
    // goes last because the audio proxies were given its address.
    combinedLevels.clear();
    audioProxies.clear();
    levelProxies.clear();
    spectrumProxies.clear();
    midiEvents.reset();
    displayLockObject.reset();
}

ILock* GenericPlugin::displayLock() const
{
    return displayLockObject.get();
}

IAudioSource* GenericPlugin::audioSource(std::int32_t index)
{
    return static_cast<AudioSourceProxy*>(audioSourceProxy(index));
}

IAudioSourceBuffer* GenericPlugin::audioSourceProxy(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= audioProxies.size())
        return nullptr;
    return audioProxies[static_cast<std::size_t>(index)].get();
}

ILevelSource* GenericPlugin::levelSource(std::int32_t channel, std::int32_t index)
{
    if (channel < 0 || channel >= chl::getLayoutChannels(channelLayout()) || index < 0 || index >= levelSourcesPerChannelCount())
        return nullptr;
    // The extra sources come first, followed by one block per channel. With 3 sources per channel
    // and 2 extra ones, channel 1, index 2 is at 1 * 3 + 2 + 2 = 7.
    const std::size_t at = static_cast<std::size_t>(channel * levelSourcesPerChannelCount() + extraLevelSourceTotal() + index);
    return at < levelProxies.size() ? levelProxies[at].get() : nullptr;
}

ILevelSource* GenericPlugin::extraLevelSource(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= levelProxies.size())
        return nullptr;
    return levelProxies[static_cast<std::size_t>(index)].get();
}

SpectrumSource* GenericPlugin::spectrumSource(std::int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= spectrumProxies.size())
        return nullptr;
    return spectrumProxies[static_cast<std::size_t>(index)].get();
}

// Builds the row's combined source on first request and keeps it in its slot, so later calls
// return the same object. Channels outside the layout are passed as null.
CombinedLevelSource* GenericPlugin::combinedLevelSource(std::int32_t row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= combinedLevels.size())
        return nullptr;
    auto& slot = combinedLevels[static_cast<std::size_t>(row)];
    if (slot == nullptr) {
        ILevelSource* sources[maxMeterChannels];
        for (int channel = 0; channel < maxMeterChannels; ++channel)
            sources[channel] = levelSource(channel, row);
        slot = std::make_unique<CombinedLevelSource>(sources, maxMeterChannels);
    }
    return slot.get();
}

// Writes one byte per level proxy in list order, so the reader needs the same number of proxies in
// the same order.
void GenericPlugin::writeMeterResets(BinaryDataWriter& writer)
{
    for (auto& proxy : levelProxies) {
        const std::uint8_t resets = static_cast<std::uint8_t>(proxy->takePendingResets());
        writer.writeBytes(&resets, 1);
    }
}

// Reads in a fixed order: audio, levels, spectra, tempo, four 64-bit positions, then MIDI. The
// stream carries no sizes here, so the writer must match the proxy counts. On false, proxies read
// earlier keep their new values.
bool GenericPlugin::readDisplayData(BinaryDataReader& reader)
{
    if (!audioProxies.empty()) {
        std::lock_guard<ILock> guard(*displayLockObject);
        for (auto& proxy : audioProxies)
            if (!proxy->readRealTimeData(reader))
                return false;
    }

    for (auto& proxy : levelProxies) {
        float values[LevelSourceProxy::valueCount];
        for (float& v : values)
            v = reader.readFloat();
        const std::int32_t detection = reader.readInt32();
        // A level record is applied only once it has been read completely, so a short stream
        // leaves no half-updated meter.
        if (!reader.good())
            return false;
        for (int i = 0; i < LevelSourceProxy::valueCount; ++i)
            proxy->setLevel(i, values[i]);
        proxy->setDetection(detection);
    }

    for (auto& proxy : spectrumProxies)
        if (!proxy->readRealTimeData(reader))
            return false;

    const float newTempo = reader.readFloat();
    std::int64_t table[4];
    for (std::int64_t& stamp : table)
        stamp = reader.readInt64();
    if (!reader.good())
        return false;
    tempo = newTempo;
    std::copy(std::begin(table), std::end(table), positions);

    if (midiEvents != nullptr) {
        std::uint8_t marker = 0;
        // Each event is a marker byte of 1 and three data bytes; any other marker, or the end of
        // the data, closes the list. An incomplete event is dropped without failing the block.
        while (reader.readBytes(&marker, 1) && marker == 1) {
            std::uint8_t bytes[3];
            if (!reader.readBytes(bytes, 3))
                break;
            if (!discardDisplayEvents)
                midiEvents->push(MidiRecord{bytes[0], bytes[1], bytes[2], 0});
        }
    }
    // Reached only after a complete block, so a failed read leaves the discarding in force for the
    // next one.
    discardDisplayEvents = false;
    return true;
}

// Runs readDisplayData under the editor's GUI lock if a listener is attached and supplies one;
// otherwise it reads without that lock.
bool GenericPlugin::readProcessData(BinaryDataReader& reader)
{
    NotificationScope scope(*this);
    Listener* listener = editorListener.load();
    ILock* lock = listener != nullptr ? listener->guiLock() : nullptr;
    if (lock != nullptr)
        lock->lock();
    LockGuard unlock(lock);
    return readDisplayData(reader);
}
