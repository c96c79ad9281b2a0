/*
 * Connects a CLAP host to the two halves of the plug-in: the plug-in object, which belongs to the
 * main thread, and the processor, which renders audio. Static C functions find the adapter through
 * the plug-in structure and forward to its methods. Host values go to the processor at once and
 * reach the plug-in object directly or, from other threads, through pending slots that
 * onMainThread() empties. Changes made on the plug-in's side are queued in outputEvents until
 * process() or paramsFlush() hands them to the host. init() has to come first, activate() before
 * process(), and a change of channel layout is refused while active.
 */
#include "formats/clap/clap_plugin_adapter.h"
#include "formats/clap/clap_host_context.h"
#include "formats/clap/clap_plugin_editor.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/threads/async_event_queue.h"
#include "core/channel_layout.h"
#include "dsp/meters/level_source.h"
#include "engine/quellix_plugin.h"
#include "engine/quellix_processor.h"
#include "plugin/level_readout.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

// Room for two input ports of the largest layout: 9.1.6 has 16 channels, so main and side chain
// need 32. The output is a single port and needs 16.
constexpr int maxInputPointers = 32;
constexpr int maxOutputPointers = 16;

// CLAP names only mono and stereo among these as types of their own; every other layout is
// reported as surround.
const char* portTypeForLayout(std::int32_t layout)
{
    if (layout == chl::layoutMono)
        return CLAP_PORT_MONO;
    if (layout == chl::layoutStereo)
        return CLAP_PORT_STEREO;
    return CLAP_PORT_SURROUND;
}

// Configuration names, by layout index.
const char* const layoutNames[chl::layoutCount] = {"mono", "stereo", "LCR", "quadraphonic", "LCRS", "5.0", "5.1",
    "6.0", "6.1", "7.0 with front centres", "7.0", "7.1 with front centres", "7.1", "9.0.4 with front centres",
    "9.1.4 with front centres", "9.0.6 with front centres", "9.1.6 with front centres", "5.1.2", "5.1.4", "7.0.2",
    "7.1.2", "7.0.4", "7.1.4", "7.0.6", "7.1.6", "9.0.4 with wide pair", "9.1.4 with wide pair",
    "9.0.6 with wide pair", "9.1.6 with wide pair"};

// Bits of the processor's featureFlags. Stereo has no bit because it is offered in any case.
constexpr std::int32_t featureMonoLayout = 0x2;
constexpr std::int32_t featureSurroundLayouts = 0x4;

// Cuts a long text to fit and still terminates it, so a field of 256 bytes keeps at most 255
// characters. Passing the text as an argument to "%s" keeps percent signs in a name from being
// read as a format.
void copyText(char* target, std::size_t size, const std::string& text)
{
    if (size == 0)
        return;
    std::snprintf(target, size, "%s", text.c_str());
}

// --- clap_plugin --------------------------------------------------------------------------

bool clapPluginInit(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->init();
}

void clapPluginDestroy(const clap_plugin_t* plugin)
{
    // The structure the host holds is part of the adapter, so its pointer is dead after this call.
    delete ClapPluginAdapter::from(plugin);
}

bool clapPluginActivate(const clap_plugin_t* plugin, double rate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    return ClapPluginAdapter::from(plugin)->activate(rate, minFrames, maxFrames);
}

void clapPluginDeactivate(const clap_plugin_t* plugin)
{
    ClapPluginAdapter::from(plugin)->deactivate();
}

// Starting goes through the same reset as the host's own reset call and cannot fail.
bool clapPluginStartProcessing(const clap_plugin_t* plugin)
{
    ClapPluginAdapter::from(plugin)->resetProcessor();
    return true;
}

// Nothing to undo here: the next start resets the processor anyway.
void clapPluginStopProcessing(const clap_plugin_t*) {}

void clapPluginReset(const clap_plugin_t* plugin)
{
    ClapPluginAdapter::from(plugin)->resetProcessor();
}

clap_process_status clapPluginProcessEntry(const clap_plugin_t* plugin, const clap_process_t* process)
{
    return ClapPluginAdapter::from(plugin)->process(process);
}

const void* clapPluginGetExtension(const clap_plugin_t* plugin, const char* id)
{
    return ClapPluginAdapter::from(plugin)->getExtension(id);
}

void clapPluginOnMainThread(const clap_plugin_t* plugin)
{
    ClapPluginAdapter::from(plugin)->onMainThread();
}

// --- Extension tables ---------------------------------------------------------------------

std::uint32_t clapParamsCount(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->paramsCount();
}

bool clapParamsGetInfo(const clap_plugin_t* plugin, std::uint32_t index, clap_param_info_t* info)
{
    return ClapPluginAdapter::from(plugin)->paramsGetInfo(index, info);
}

bool clapParamsGetValue(const clap_plugin_t* plugin, clap_id id, double* out)
{
    return ClapPluginAdapter::from(plugin)->paramsGetValue(id, out);
}

bool clapParamsValueToText(const clap_plugin_t* plugin, clap_id id, double value, char* buffer, std::uint32_t size)
{
    return ClapPluginAdapter::from(plugin)->paramsValueToText(id, value, buffer, size);
}

bool clapParamsTextToValue(const clap_plugin_t* plugin, clap_id id, const char* text, double* out)
{
    return ClapPluginAdapter::from(plugin)->paramsTextToValue(id, text, out);
}

void clapParamsFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out)
{
    ClapPluginAdapter::from(plugin)->paramsFlush(in, out);
}

std::uint32_t clapLatencyGet(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->latencyGet();
}

std::uint32_t clapTailGet(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->tailGet();
}

double clapGainAdjustmentMeteringGet(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->gainAdjustment();
}

std::uint32_t clapAudioPortsCount(const clap_plugin_t* plugin, bool isInput)
{
    return ClapPluginAdapter::from(plugin)->audioPortCount(isInput);
}

bool clapAudioPortsGet(const clap_plugin_t* plugin, std::uint32_t index, bool isInput, clap_audio_port_info_t* info)
{
    return ClapPluginAdapter::from(plugin)->audioPortGet(index, isInput, info);
}

std::uint32_t clapAudioPortsConfigCount(const clap_plugin_t* plugin)
{
    return ClapPluginAdapter::from(plugin)->audioPortsConfigCount();
}

bool clapAudioPortsConfigGet(const clap_plugin_t* plugin, std::uint32_t index, clap_audio_ports_config_t* config)
{
    return ClapPluginAdapter::from(plugin)->audioPortsConfigGet(index, config);
}

bool clapAudioPortsConfigSelect(const clap_plugin_t* plugin, clap_id id)
{
    return ClapPluginAdapter::from(plugin)->audioPortsConfigSelect(id);
}

// Notes only come in, so there is one input port and no output port.
std::uint32_t clapNotePortsCount(const clap_plugin_t*, bool isInput)
{
    return isInput ? 1 : 0;
}

bool clapNotePortsGet(const clap_plugin_t*, std::uint32_t index, bool isInput, clap_note_port_info_t* info)
{
    if (!isInput || index != 0 || info == nullptr)
        return false;
    info->id = 0;
    // processInputEvents() takes both CLAP note events and raw MIDI. MIDI is preferred because
    // CLAP notes are turned into MIDI messages there.
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    copyText(info->name, sizeof(info->name), "Note Port");
    return true;
}

// The tables are the same for every instance; each function finds its
// adapter through the plug-in structure.
const clap_plugin_params_t paramsTable = {clapParamsCount, clapParamsGetInfo, clapParamsGetValue, clapParamsValueToText,
    clapParamsTextToValue, clapParamsFlush};
const clap_plugin_latency_t latencyTable = {clapLatencyGet};
const clap_plugin_tail_t tailTable = {clapTailGet};
const clap_plugin_gain_adjustment_metering_t gainAdjustmentTable = {clapGainAdjustmentMeteringGet};
const clap_plugin_audio_ports_t audioPortsTable = {clapAudioPortsCount, clapAudioPortsGet};
const clap_plugin_audio_ports_config_t audioPortsConfigTable = {
    clapAudioPortsConfigCount, clapAudioPortsConfigGet, clapAudioPortsConfigSelect};
const clap_plugin_note_ports_t notePortsTable = {clapNotePortsCount, clapNotePortsGet};

// Returns null if the host lacks the extension. The cast is unchecked, so T must be the structure
// that belongs to the id. Callers test the table and then the single function, since a host may
// leave either out.
template <class T>
const T* hostExtension(const clap_host_t* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

} // namespace

// --- Construction ---------------------------------------------------------------------------

ClapPluginAdapter::ClapPluginAdapter(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor) : host(host)
{
    // Only the structure is filled here. Creating the plug-in halves and asking the host for
    // extensions waits for init(), because CLAP forbids host callbacks while the factory is
    // creating an instance.
    fillPluginStruct(descriptor);
}

ClapPluginAdapter::~ClapPluginAdapter()
{
    // A host that destroys the instance with its editor still open: the
    // editor detaches from the plug-in object before that goes.
    editor.reset();
}

// plugin_data carries the adapter's own address, so an adapter must stay where it was created; a
// copy or move would leave the host's calls going to the old object.
void ClapPluginAdapter::fillPluginStruct(const clap_plugin_descriptor_t* descriptor)
{
    pluginStruct.desc = descriptor;
    pluginStruct.plugin_data = this;
    pluginStruct.init = clapPluginInit;
    pluginStruct.destroy = clapPluginDestroy;
    pluginStruct.activate = clapPluginActivate;
    pluginStruct.deactivate = clapPluginDeactivate;
    pluginStruct.start_processing = clapPluginStartProcessing;
    pluginStruct.stop_processing = clapPluginStopProcessing;
    pluginStruct.reset = clapPluginReset;
    pluginStruct.process = clapPluginProcessEntry;
    pluginStruct.get_extension = clapPluginGetExtension;
    pluginStruct.on_main_thread = clapPluginOnMainThread;
}

// Builds both halves in stereo and gets everything ready that later calls rely on: the processor's
// wiring, the pending slots, the port list and the host's extension tables. It must run before the
// host activates the plug-in or reads parameters.
bool ClapPluginAdapter::init()
{
    if (plugin() != nullptr)
        return true; // a second init keeps the instance
    setHalves(createQuellixPlugin(chl::layoutStereo), std::make_unique<QuellixProcessor>(chl::layoutStereo));
    wireProcessor();

    // One slot per parameter, allocated once so that the audio thread never has to. pendingCount
    // bounds each loop and index check on these arrays.
    pendingCount = plugin()->parameterCount();
    pendingValues = std::make_unique<std::atomic<float>[]>(std::size_t(pendingCount));
    pendingFlags = std::make_unique<std::atomic<bool>[]>(std::size_t(pendingCount));
    for (std::int32_t i = 0; i < pendingCount; ++i) {
        pendingValues[std::size_t(i)].store(0.0f);
        pendingFlags[std::size_t(i)].store(false);
    }

    // Needs the processor from setHalves(), whose layout, type and side chain decide the ports.
    buildAudioPorts();

    // Any of these may come back null.
    hostThreadCheck = hostExtension<clap_host_thread_check_t>(host, CLAP_EXT_THREAD_CHECK);
    hostContextMenu = hostExtension<clap_host_context_menu_t>(host, CLAP_EXT_CONTEXT_MENU);
    hostParams = hostExtension<clap_host_params_t>(host, CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state_t>(host, CLAP_EXT_STATE);
    hostLatency = hostExtension<clap_host_latency_t>(host, CLAP_EXT_LATENCY);
    hostTrackInfo = hostExtension<clap_host_track_info_t>(host, CLAP_EXT_TRACK_INFO);
    hostPresetLoad = hostExtension<clap_host_preset_load_t>(host, CLAP_EXT_PRESET_LOAD);
    // The window and event-loop extensions are fetched only for a plug-in that has an editor to
    // show.
    if (plugin()->hasEditor()) {
        hostGui = hostExtension<clap_host_gui_t>(host, CLAP_EXT_GUI);
        // What runs an embedded X11 window from the host's main-thread loop.
        hostTimer = hostExtension<clap_host_timer_support_t>(host, CLAP_EXT_TIMER_SUPPORT);
        hostFd = hostExtension<clap_host_posix_fd_support_t>(host, CLAP_EXT_POSIX_FD_SUPPORT);
    }
    return true;
}

// Hands the rate to both halves, fixes the longest slice, reports a waiting latency change and
// only then marks the adapter active. Returns false before init() or for an unusable rate.
bool ClapPluginAdapter::activate(double sampleRate, std::uint32_t, std::uint32_t maxFrames)
{
    GenericPlugin* p = plugin();
    if (p == nullptr || processor() == nullptr)
        return false;
    const float rate = static_cast<float>(sampleRate);
    // The negated comparison also catches NaN, and isfinite catches a double that is too large for
    // float.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        return false;
    // Avoids setting an unchanged rate again. Near 44100 neighbouring floats lie about 0.004
    // apart, far more than FLT_EPSILON, so at audio rates any real difference passes.
    if (std::fabs(rate - p->sampleRate()) > FLT_EPSILON)
        p->setSampleRate(rate);
    if (wave::Environment* environment = processor()->environment())
        environment->setSampleRate(rate);
    // Longer blocks than this are processed in slices, so the zero buffer
    // always covers a slice.
    maxFramesActive = std::int32_t(std::clamp<std::uint32_t>(maxFrames, 1, 1u << 20));
    // The clamp keeps the slice length between 1 and 1048576. A host maximum of 0 still gives
    // slices of one frame, so the loop in process() advances, and the buffer is never empty, which
    // process() would take for not activated.
    zeroBuffer.assign(std::size_t(maxFramesActive), 0.0f);
    // CLAP lets a plug-in announce new latency only during activation, so latencyChanged() leaves
    // a flag and the call is made here. Without the host extension the flag simply stays set.
    if (latencyChangedFlag && hostLatency != nullptr && hostLatency->changed != nullptr) {
        hostLatency->changed(host);
        latencyChangedFlag = false;
    }
    // Set last. From here on, switchChannelLayout() and installProcessor() refuse to exchange the
    // processor.
    active.store(true);
    return true;
}

void ClapPluginAdapter::resetProcessor()
{
    if (GenericPluginProcessor* p = processor())
        p->reset();
}

// Hands out the static tables by id. The gain metering table depends on the processor having a
// marked level source and the editor tables on the plug-in having an editor, so a host is not
// offered functions with nothing behind them. Unknown ids give null.
const void* ClapPluginAdapter::getExtension(const char* id) const
{
    if (id == nullptr)
        return nullptr;
    auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(CLAP_EXT_NOTE_PORTS))
        return &notePortsTable;
    if (is(CLAP_EXT_AUDIO_PORTS))
        return &audioPortsTable;
    if (is(CLAP_EXT_AUDIO_PORTS_CONFIG))
        return &audioPortsConfigTable;
    if (is(CLAP_EXT_PARAMS))
        return &paramsTable;
    if (is(CLAP_EXT_LATENCY))
        return &latencyTable;
    if (is(CLAP_EXT_TAIL))
        return &tailTable;
    if (is(CLAP_EXT_GAIN_ADJUSTMENT_METERING)) {
        const GenericPluginProcessor* p = processor();
        return p != nullptr && p->markedLevelSource(0) >= 0 ? &gainAdjustmentTable : nullptr;
    }
    if (const void* table = clapHostContextExtension(id))
        return table;
    if (const void* table = clapEditorExtension(id)) {
        const GenericPlugin* object = plugin();
        return object != nullptr && object->hasEditor() ? table : nullptr;
    }
    return nullptr;
}

// --- Main-thread work -------------------------------------------------------------------------

void ClapPluginAdapter::requestMainThread()
{
    // The exchange lets only the first request through until onMainThread() clears the flag, so a
    // burst of parameter events costs one host callback. CLAP allows request_callback from any
    // thread, the audio thread included.
    if (!callbackRequested.exchange(true) && host != nullptr && host->request_callback != nullptr)
        host->request_callback(host);
}

void ClapPluginAdapter::onMainThread()
{
    // Cleared before the slots are read. A value that arrives during the loop then asks for a new
    // callback; clearing afterwards could swallow that request and leave the value waiting.
    callbackRequested.store(false);
    if (GenericPlugin* p = plugin()) {
        // Each slot holds only the latest value. If 0.2, 0.5 and 0.9 arrive before the callback
        // runs, the plug-in object sees 0.9 alone.
        for (std::int32_t i = 0; i < pendingCount; ++i)
            if (pendingFlags[std::size_t(i)].exchange(false, std::memory_order_acq_rel))
                if (AbstractPluginParameter* parameter = p->parameter(i))
                    parameter->setValue(pendingValues[std::size_t(i)].load(), GenericPlugin::fromHost);
    }
    // Runs queued work such as the program loads that programChangeReceived() leaves behind.
    AsyncEventQueue::pumpThread();
}

// Applies a value from the host or from the processor's own MIDI control. The processor takes it
// at once on the calling thread, so it counts from the next samples on. The plug-in object takes
// it directly on the main thread and otherwise through its pending slot.
void ClapPluginAdapter::applyHostValue(std::int32_t index, float value)
{
    if (GenericPluginProcessor* p = processor())
        if (AbstractPluginParameter* parameter = p->parameter(index))
            parameter->setValue(value, GenericPluginProcessor::noEcho);
    GenericPlugin* object = plugin();
    if (object == nullptr || index < 0 || index >= pendingCount)
        return;
    if (object->onMainThread()) {
        // Drops an older value still waiting in the slot; otherwise the next onMainThread() would
        // put it back over this newer one.
        pendingFlags[std::size_t(index)].store(false);
        if (AbstractPluginParameter* parameter = object->parameter(index))
            parameter->setValue(value, GenericPlugin::fromHost);
    } else {
        // The value is stored before the flag, and the release pairs with the acquire on the
        // reading side. A reader that sees the flag therefore also sees this value or a later one.
        pendingValues[std::size_t(index)].store(value);
        pendingFlags[std::size_t(index)].store(true, std::memory_order_release);
        requestMainThread();
    }
}

// With MIDI program changes switched off, the message ends here and nothing is queued.
void ClapPluginAdapter::programChangeReceived(std::int32_t bank, std::int32_t program)
{
    if (!midiProgramChangesEnabled())
        return;
    UnifiedPluginAdapter::programChangeReceived(bank, program);
    requestMainThread(); // the load waits in the async queue
}

// --- Adapter operations ------------------------------------------------------------------------

void ClapPluginAdapter::performEdit(std::int32_t index, float value)
{
    automateParameter(index, value);
}

// Sets the value in both halves and queues a parameter event so that the host can record it.
// Nothing is sent here: the event leaves with the next process() or paramsFlush(). An index out of
// range or a value that is not finite is dropped before it changes anything.
void ClapPluginAdapter::automateParameter(std::int32_t index, float value)
{
    GenericPlugin* object = plugin();
    if (object == nullptr || index < 0 || index >= object->parameterCount() || !std::isfinite(value))
        return;
    if (object->onMainThread()) {
        if (AbstractPluginParameter* parameter = object->parameter(index))
            parameter->setValue(value, GenericPlugin::fromHost);
        if (GenericPluginProcessor* p = processor())
            if (AbstractPluginParameter* parameter = p->parameter(index))
                parameter->setValue(value, GenericPluginProcessor::noEcho);
    } else {
        // A change the processor made itself (a MIDI controller): its own copy
        // already has it, the plug-in object takes it on the main thread.
        applyHostValue(index, value);
    }

    // The four fields set to -1 are CLAP wildcards: the value applies to the parameter as a whole,
    // not to one note, port, channel or key.
    clap_event_param_value_t event{};
    event.header.size = sizeof(clap_event_param_value_t);
    event.header.time = 0;
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.header.flags = 0;
    event.param_id = clap_id(index);
    event.cookie = nullptr;
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = double(value);
    outputEvents.push(event.header);
}

// Opens a gesture, which lets the host treat the values up to endEdit() as one movement. The flush
// request matters when audio is stopped, since then no process() call would carry the event out.
void ClapPluginAdapter::beginEdit(std::int32_t index)
{
    if (index < 0)
        return;
    clap_event_param_gesture_t event{};
    event.header.size = sizeof(clap_event_param_gesture_t);
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_GESTURE_BEGIN;
    event.param_id = clap_id(index);
    outputEvents.push(event.header);
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush(host);
}

// Closes the gesture opened by beginEdit(); a host that never gets this event may go on treating
// the control as held.
void ClapPluginAdapter::endEdit(std::int32_t index)
{
    if (index < 0)
        return;
    clap_event_param_gesture_t event{};
    event.header.size = sizeof(clap_event_param_gesture_t);
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.header.type = CLAP_EVENT_PARAM_GESTURE_END;
    event.param_id = clap_id(index);
    outputEvents.push(event.header);
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush(host);
}

// Takes a change on the plug-in object's side to the processor and the host. A negative index is a
// command for all parameters, any other index names a single one.
void ClapPluginAdapter::parameterChanged(std::int32_t index)
{
    GenericPlugin* object = plugin();
    if (object == nullptr)
        return;
    // installProcessor() exchanges the processor under the same lock, so the one used here cannot
    // be replaced halfway.
    std::lock_guard<ILock> guard(*adapterLock());
    if (index < 0) {
        // Every value into the processor (with the reset the command asks
        // for); the host reads the values again instead of one event each.
        pushAllParameters(index);
        if (hostParams != nullptr && hostParams->rescan != nullptr)
            hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    } else if (AbstractPluginParameter* parameter = object->parameter(index)) {
        automateParameter(index, parameter->value());
    }
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush(host);
}

// Kind 0 also tells the host which file is loaded, with an empty path if there is no preset state.
// For every kind the host is asked to mark its project as changed. Without the params extension
// nothing is sent at all.
void ClapPluginAdapter::presetNameChanged(std::int32_t kind)
{
    if (hostParams == nullptr)
        return;
    if (kind == 0) {
        if (hostPresetLoad != nullptr && hostPresetLoad->loaded != nullptr) {
            const PresetState* state = plugin() != nullptr ? plugin()->presetState() : nullptr;
            const std::string path = state != nullptr ? state->path.get() : std::string();
            hostPresetLoad->loaded(host, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr);
        }
        if (hostParams->request_flush != nullptr)
            hostParams->request_flush(host);
    }
    if (hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty(host);
}

// Latency may not change under a running plug-in, so an active one asks for a restart, and the
// activate() that follows reports the change. An inactive one just waits for its next activation.
void ClapPluginAdapter::latencyChanged()
{
    if (active.load() && host != nullptr && host->request_restart != nullptr)
        host->request_restart(host);
    latencyChangedFlag = true;
}

// --- Params -----------------------------------------------------------------------------------

bool ClapPluginAdapter::validParameter(clap_id id) const
{
    // The gate for ids from the host. The comparison is unsigned, so CLAP_INVALID_ID, the largest
    // 32-bit value, fails it instead of turning into index -1. An index without a parameter object
    // is refused too.
    const GenericPlugin* object = plugin();
    return object != nullptr && id < clap_id(object->parameterCount()) && object->parameter(int(id)) != nullptr;
}

std::uint32_t ClapPluginAdapter::paramsCount() const
{
    const GenericPlugin* object = plugin();
    return object != nullptr ? std::uint32_t(std::max(object->parameterCount(), 0)) : 0;
}

// The index doubles as the parameter's id, which is why the same gate serves both. The id has to
// keep its meaning between sessions, so the order of parameters is part of what host projects
// depend on.
bool ClapPluginAdapter::paramsGetInfo(std::uint32_t index, clap_param_info_t* info) const
{
    if (info == nullptr || !validParameter(index))
        return false;
    const GenericPlugin* object = plugin();
    const AbstractPluginParameter* parameter = object->parameter(int(index));
    info->id = index;
    info->flags = 0;
    info->cookie = nullptr; // the host passes it back; we address parameters by id
    if (parameter->automatable())
        info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
    // Stepped tells the host that only whole values count.
    if (parameter->kind() == AbstractPluginParameter::Indexed)
        info->flags |= CLAP_PARAM_IS_STEPPED;
    copyText(info->name, sizeof(info->name), parameter->shortName());
    std::string module;
    if (const GenericParameterOwner* owner = parameter->owner()) {
        const std::vector<std::string>& groups = object->internedStrings();
        const int group = owner->groupId();
        // A group id outside the list leaves the module text empty, which places the parameter at
        // the top level.
        if (group >= 0 && std::size_t(group) < groups.size())
            module = groups[std::size_t(group)];
    }
    copyText(info->module, sizeof(info->module), module);
    info->min_value = double(parameter->minValue());
    info->max_value = double(parameter->maxValue());
    info->default_value = double(parameter->defaultValue());
    return true;
}

// Looks at the pending slot before the plug-in object. Otherwise a host that reads back a value it
// has just automated would get the old one until the main thread has run.
bool ClapPluginAdapter::paramsGetValue(clap_id id, double* out) const
{
    if (out == nullptr || !validParameter(id))
        return false;
    // A host value still on its way to the plug-in object is the current one.
    if (pendingFlags[id].load(std::memory_order_acquire))
        *out = double(pendingValues[id].load());
    else
        *out = double(plugin()->parameter(int(id))->value());
    return true;
}

// Formats the value it is given and leaves the parameter's current value alone. The text is cut to
// the host's buffer.
bool ClapPluginAdapter::paramsValueToText(clap_id id, double value, char* buffer, std::uint32_t size) const
{
    if (buffer == nullptr || size == 0 || !validParameter(id) || !std::isfinite(value))
        return false;
    copyText(buffer, size, plugin()->parameter(int(id))->valueText(float(value)));
    return true;
}

bool ClapPluginAdapter::paramsTextToValue(clap_id id, const char* text, double* out) const
{
    if (text == nullptr || out == nullptr || !validParameter(id))
        return false;
    // Parsed into a local first, so out stays untouched if the text makes no sense or gives a
    // number that is not finite.
    float value = 0.0f;
    if (!plugin()->parameter(int(id))->parseText(text, value) || !std::isfinite(value))
        return false;
    *out = double(value);
    return true;
}

// Exchanges events without audio. A limit of 0 puts every event at time 0, so no parameter event
// splits anything and a single pass takes the whole list. Start and cursor are shared with
// process(), which is why they are set back first.
void ClapPluginAdapter::paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out)
{
    subBlockStart = 0;
    eventCursor = 0;
    processInputEvents(in, 0);
    outputEvents.emit(out);
}

// A negative latency is reported as 0, since the cast to unsigned would make it enormous.
std::uint32_t ClapPluginAdapter::latencyGet() const
{
    const GenericPlugin* object = plugin();
    return object != nullptr ? std::uint32_t(std::max(object->latency(), 0)) : 0;
}

// A negative length stands for a tail without end: CLAP reads INT32_MAX as infinite.
std::uint32_t ClapPluginAdapter::tailGet() const
{
    return tailSamples < 0 ? std::uint32_t(INT32_MAX) : std::uint32_t(tailSamples);
}

// Reports the lowest level over the channels of the marked source, or 0 if there is no processor
// or no reading.
double ClapPluginAdapter::gainAdjustment() const
{
    GenericPluginProcessor* p = processor();
    float v = 0.0f;
    if (p == nullptr || !combinedChannelLevel(*p, p->markedLevelSource(0), LevelCombine::lowest, v))
        return 0.0;
    return double(v);
}

// --- Audio ports ----------------------------------------------------------------------------------

void ClapPluginAdapter::buildAudioPorts()
{
    // Describes the current processor's inputs and has to run again after each change of layout.
    // process() relies on channelsPerPort and inputChannelTotal to place the host's channels: 5.1
    // with a side chain gives 6 per port and 12 in all.
    inputPorts.clear();
    inputChannelTotal = 0;
    GenericPluginProcessor* p = processor();
    if (p == nullptr)
        return;
    tailSamples = p->tailSamples();
    const std::int32_t layout = p->channelLayout();
    const std::int32_t channels = chl::getLayoutChannels(layout);
    const char* type = portTypeForLayout(layout);
    channelsPerPort = channels;
    auto add = [&](clap_id id, const char* name, std::uint32_t flags) {
        clap_audio_port_info_t port{};
        port.id = id;
        copyText(port.name, sizeof(port.name), name);
        port.flags = flags;
        port.channel_count = std::uint32_t(channels);
        port.port_type = type;
        // No input is paired with an output, so the host is told not to pass the same buffer for
        // both.
        port.in_place_pair = CLAP_INVALID_ID;
        inputPorts.push_back(port);
        inputChannelTotal += channels;
    };
    // A sound source has no main input. A side chain keeps id 1 even if it is then the first port
    // in the list.
    if (p->info().type != GenericPluginInfo::soundSource)
        add(0, "Main In", CLAP_AUDIO_PORT_IS_MAIN);
    if (p->hasActiveSideChain())
        add(1, "Sidechain In", 0);
}

std::uint32_t ClapPluginAdapter::audioPortCount(bool isInput) const
{
    return isInput ? std::uint32_t(inputPorts.size()) : 1;
}

// Inputs are copied from the list made by buildAudioPorts(). The single output is described on the
// spot from the processor's layout, so both sides show the same channel count.
bool ClapPluginAdapter::audioPortGet(std::uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    const GenericPluginProcessor* p = processor();
    if (info == nullptr || p == nullptr)
        return false;
    info->channel_count = std::uint32_t(chl::getLayoutChannels(p->channelLayout()));
    if (isInput) {
        if (index >= inputPorts.size())
            return false;
        *info = inputPorts[index];
        return true;
    }
    if (index != 0)
        return false;
    info->id = 0;
    copyText(info->name, sizeof(info->name), "Main Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->port_type = portTypeForLayout(p->channelLayout());
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

// Decides for the configuration list as well as for a selection: mono needs its feature bit,
// stereo is open to every plug-in, and the rest need the surround bit.
bool ClapPluginAdapter::layoutOffered(std::int32_t layout) const
{
    const GenericPluginProcessor* p = processor();
    if (p == nullptr || layout < 0 || layout >= chl::layoutCount)
        return false;
    const std::int32_t features = p->info().featureFlags;
    if (layout == chl::layoutMono)
        return (features & featureMonoLayout) != 0;
    return layout == chl::layoutStereo || (features & featureSurroundLayouts) != 0;
}

std::uint32_t ClapPluginAdapter::audioPortsConfigCount() const
{
    const GenericPluginProcessor* p = processor();
    if (p == nullptr)
        return 0;
    const bool mono = (p->info().featureFlags & featureMonoLayout) != 0;
    const bool surround = (p->info().featureFlags & featureSurroundLayouts) != 0;
    // The layout table has 29 entries: mono, stereo and 27 more. Leaving out mono gives 28,
    // leaving out the 27 gives 2, and stereo alone is 1. A layout added to the table changes these
    // numbers too.
    return mono ? (surround ? 29 : 2) : (surround ? 28 : 1);
}

bool ClapPluginAdapter::audioPortsConfigGet(std::uint32_t index, clap_audio_ports_config_t* config) const
{
    const GenericPluginProcessor* p = processor();
    if (p == nullptr || config == nullptr || index >= std::uint32_t(chl::layoutCount))
        return false;
    const bool mono = (p->info().featureFlags & featureMonoLayout) != 0;
    // Mono is layout 0. Without it the list starts at stereo, so index 0 becomes layout 1. For a
    // stereo-only plug-in index 1 becomes layout 2, which layoutOffered() then refuses.
    const std::int32_t layout = mono ? std::int32_t(index) : std::int32_t(index) + 1;
    if (!layoutOffered(layout))
        return false;
    const std::uint32_t channels = std::uint32_t(chl::getLayoutChannels(layout));
    // The id is the layout number, not the position in the list, so audioPortsConfigSelect() can
    // use it directly.
    config->id = clap_id(layout);
    copyText(config->name, sizeof(config->name), layoutNames[layout]);
    // Counts ports by the same two conditions as buildAudioPorts(), so the two have to change
    // together.
    config->input_port_count = (p->info().type != GenericPluginInfo::soundSource ? 1u : 0u)
        + (p->hasActiveSideChain() ? 1u : 0u);
    config->output_port_count = 1;
    config->has_main_input = true;
    config->main_input_channel_count = channels;
    config->main_input_port_type = portTypeForLayout(layout);
    config->has_main_output = true;
    config->main_output_channel_count = channels;
    config->main_output_port_type = portTypeForLayout(layout);
    return true;
}

// The port list is rebuilt only after a successful switch; a refused one leaves the old ports,
// which still fit the processor in place.
bool ClapPluginAdapter::audioPortsConfigSelect(clap_id id)
{
    if (id >= clap_id(chl::layoutCount) || !layoutOffered(std::int32_t(id)))
        return false;
    if (!switchChannelLayout(std::int32_t(id)))
        return false;
    buildAudioPorts();
    return true;
}

// Brings both halves to one layout. The processor cannot change its own, so it is replaced by a
// new one. Asking for the layout already in use succeeds even while active.
bool ClapPluginAdapter::switchChannelLayout(std::int32_t layout)
{
    GenericPlugin* object = plugin();
    if (object == nullptr || processor() == nullptr)
        return false;
    // Both halves are compared, so a processor that differs from the plug-in object is still
    // replaced.
    if (layout == object->channelLayout() && layout == processor()->channelLayout())
        return true;
    // The audio thread may be inside the processor while active.
    if (active.load())
        return false;
    {
        std::lock_guard<ILock> guard(*adapterLock());
        // The plug-in object changes first, because the new processor is wired from it in
        // installProcessor().
        object->setChannelConfiguration(layout);
    }
    installProcessor(std::make_unique<QuellixProcessor>(layout));
    return true;
}

// Exchanges the processor in three steps: swap under the lock, wire the new one, destroy the old
// one. Destruction comes last and outside the lock, so others do not wait for it. An empty
// replacement or an active plug-in leaves things as they are.
void ClapPluginAdapter::installProcessor(std::unique_ptr<GenericPluginProcessor> replacement)
{
    if (!replacement || active.load())
        return;
    std::unique_ptr<GenericPluginProcessor> old;
    {
        std::lock_guard<ILock> guard(*adapterLock());
        old = replaceProcessor(std::move(replacement));
    }
    wireProcessor(); // rate, controller map and every value of the plug-in object
    old.reset(); // its destructor marks its environments as torn down
}

// --- Processing -----------------------------------------------------------------------------------

void ClapPluginAdapter::routeMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t offset)
{
    // Not checked for null here, because processInputEvents() returns early when there is no
    // processor.
    GenericPluginProcessor* p = processor();
    const MidiRecord record{status, data1, data2, offset};
    bool gated = false;
    // A non-zero state parameter keeps messages from the sound. Rounding decides: 0.4 lets them
    // through, 0.6 holds them back. The display queue receives them either way.
    if (const AbstractPluginParameter* state = p->midiStateParameter())
        gated = std::lround(state->value()) != 0;
    if (!gated)
        p->midiQueue().push(record);
    if (LockFreeQueue<MidiRecord>* display = p->displayEventQueue())
        display->push(record);
}

// Scans events from eventCursor on and returns where the current sub-block ends: at the next
// parameter event that lies ahead, or at limit. MIDI and notes are queued with their offset, while
// a parameter value needs a split, because it takes effect for whole calls of the processor.
std::int32_t ClapPluginAdapter::processInputEvents(const clap_input_events_t* in, std::int32_t limit)
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr || processor() == nullptr)
        return limit;
    const std::uint32_t count = in->size(in);
    for (std::uint32_t i = eventCursor; i < count; ++i) {
        const clap_event_header_t* header = in->get(in, i);
        // Events of other spaces reuse the same type numbers with other meanings, so they are
        // passed over before the type is read.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;
        // Times beyond the block act at its last sample (a flush has no time axis).
        const std::int32_t time =
            limit > 0 ? std::int32_t(std::min<std::uint32_t>(header->time, std::uint32_t(limit - 1))) : 0;
        // Counted from the start of the sub-block: with a start of 100, a note at 130 gets offset
        // 30. An event earlier than the start is moved to it.
        const std::int32_t offset = std::max(time - subBlockStart, 0);
        switch (header->type) {
        case CLAP_EVENT_PARAM_VALUE: {
            // The size is checked before each cast, so an event shorter than its structure is
            // skipped rather than read past its end.
            if (header->size < sizeof(clap_event_param_value_t))
                break;
            // With 512 frames and a value at 100, the first scan stops here and returns 100. After
            // samples 0 to 99 the next scan begins at this same event, finds its time equal to the
            // start and applies it. Notes ahead of it in the list were already queued and are not
            // seen twice.
            eventCursor = i;
            if (time > subBlockStart)
                return time; // the sub-block ends here; the next scan starts at this event
            // A value out of order in the list comes late rather than never.
            const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
            if (validParameter(event->param_id) && std::isfinite(event->value))
                applyHostValue(std::int32_t(event->param_id), float(event->value));
            break;
        }
        case CLAP_EVENT_MIDI: {
            if (header->size < sizeof(clap_event_midi_t))
                break;
            const auto* event = reinterpret_cast<const clap_event_midi_t*>(header);
            routeMidi(event->data[0], event->data[1], event->data[2], offset);
            break;
        }
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF: {
            if (header->size < sizeof(clap_event_note_t))
                break;
            const auto* event = reinterpret_cast<const clap_event_note_t*>(header);
            // CLAP velocities run from 0 to 1. The clamp and the check for finite numbers come
            // before the conversion to a byte, which would be undefined for values outside its
            // range.
            const double velocity = std::isfinite(event->velocity) ? std::clamp(event->velocity, 0.0, 1.0) : 0.0;
            // A MIDI note-on with velocity 0 means note-off, so a very soft note is raised to 1:
            // 0.001 gives 0.127 and becomes 1, while 0.5 gives 63.5 and becomes 63. A note-off may
            // keep its 0.
            if (header->type == CLAP_EVENT_NOTE_ON)
                routeMidi(std::uint8_t(0x90 | (event->channel & 0x0F)), std::uint8_t(event->key & 0xFF),
                    std::uint8_t(std::max(velocity * 127.0, 1.0)), offset);
            else
                routeMidi(std::uint8_t(0x80 | (event->channel & 0x0F)), std::uint8_t(event->key & 0xFF),
                    std::uint8_t(velocity * 127.0), offset);
            break;
        }
        default:
            break;
        }
    }
    // The whole list is used up, so another scan of this block finds nothing more.
    eventCursor = count;
    return limit;
}

// Renders one block: collects channel pointers, passes on the transport, then alternates between
// applying events and running the processor up to the next parameter event. Queued output events
// leave at the end. It works on the host's buffers directly and allocates no buffers of its own.
clap_process_status ClapPluginAdapter::process(const clap_process_t* process)
{
    GenericPluginProcessor* p = processor();
    if (process == nullptr || p == nullptr || zeroBuffer.empty())
        return CLAP_PROCESS_ERROR; // not activated
    const std::int32_t frames = std::int32_t(std::min<std::uint32_t>(process->frames_count, INT32_MAX));
    const float* zeros = zeroBuffer.data();

    // Input pointers: the declared ports' channels, port after port; what the
    // host does not supply reads as silence.
    // Only the first `total` entries are read; the rest stay unwritten.
    const float* inputs[maxInputPointers];
    const int total = std::min(inputChannelTotal, maxInputPointers);
    for (int c = 0; c < total; ++c)
        inputs[c] = zeros;
    int supplied = 0;
    bool silent = true;
    // Takes no more ports than were declared, so extra buffers from the host are ignored.
    const int ports = std::min<int>(int(audioPortCount(true)), int(process->audio_inputs_count));
    for (int j = 0; j < ports && process->audio_inputs != nullptr; ++j) {
        const clap_audio_buffer_t& buffer = process->audio_inputs[j];
        if (buffer.data32 == nullptr)
            continue;
        // The cap of 64 matches the bits of constant_mask, so the shift by k stays defined. The
        // second bound keeps a port that is too wide from running into the next port's channels.
        const int n = std::min<int>(int(std::min<std::uint32_t>(buffer.channel_count, 64)), channelsPerPort);
        for (int k = 0; k < n && j * channelsPerPort + k < total; ++k) {
            const float* data = buffer.data32[k];
            // Each port has a fixed stretch of channelsPerPort entries. In stereo the side chain
            // starts at entry 2 even if the host gave the main port only one channel.
            inputs[j * channelsPerPort + k] = data != nullptr ? data : zeros;
            ++supplied;
            const bool constant = (buffer.constant_mask & (std::uint64_t(1) << k)) != 0;
            // Input counts as silent only if every supplied channel is flagged constant and starts
            // with a zero. The samples themselves are not searched, so unflagged silence is
            // treated as sound.
            if (!constant || (data != nullptr && frames > 0 && data[0] != 0.0f))
                silent = false;
        }
    }
    // All declared channels must have come. Stereo with a side chain expects 4, so a host that
    // supplies only the main pair gives 2 and the side chain counts as unconnected.
    p->setSideChainConnected(supplied >= inputChannelTotal);

    // Output pointers: the first output buffer; the processor writes only the
    // leading channels the host gave.
    // Read in place: the host's array stays put for the call.
    float* const* outputs = nullptr;
    int outputCount = 0;
    clap_audio_buffer_t* output =
        process->audio_outputs_count > 0 && process->audio_outputs != nullptr ? &process->audio_outputs[0] : nullptr;
    if (output != nullptr && output->data32 != nullptr) {
        outputCount = std::min<int>(int(std::min<std::uint32_t>(output->channel_count, 64)), channelsPerPort);
        outputs = output->data32;
    }

    // Transport.
    float tempo = 120.0f, beats = 0.0f;
    bool playing = false;
    if (const clap_event_transport_t* transport = process->transport) {
        if ((transport->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 && std::isfinite(transport->tempo))
            tempo = float(transport->tempo);
        // CLAP stores beats in fixed point. Dividing by its factor gives plain beats, and doing so
        // in double keeps precision until the final conversion to float.
        if ((transport->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
            beats = float(double(transport->song_pos_beats) / double(CLAP_BEATTIME_FACTOR));
        playing = (transport->flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    }
    p->setTransport(tempo, beats, process->steady_time, playing);

    // The block is split at parameter events (their values apply before
    // their samples) and, beyond the activated maximum, into slices.
    subBlockStart = 0;
    eventCursor = 0;
    // Without any supplied channel the flag stays off, so an instrument is not told that its input
    // is silent.
    std::int32_t flags = silent && supplied > 0 ? GenericPluginProcessor::inputSilent : 0;
    bool outputSilent = true;
    bool processed = false;
    // The first scan runs before any audio, so values at time 0 already hold for the first sample.
    std::int32_t end = processInputEvents(process->in_events, frames);
    for (;;) {
        // Runs the sub-block in slices no longer than the activated maximum: 1000 frames with a
        // maximum of 512 become 512 and 488.
        for (std::int32_t at = subBlockStart; at < end;) {
            const std::int32_t n = std::min(end - at, maxFramesActive);
            const float* in[maxInputPointers];
            float* out[maxOutputPointers];
            // The zero buffer is only one slice long, so its pointer is not moved on with at;
            // every slice reads it from the start.
            for (int c = 0; c < total; ++c)
                in[c] = inputs[c] == zeros ? zeros : inputs[c] + at;
            for (int c = 0; c < outputCount; ++c)
                out[c] = outputs[c] != nullptr ? outputs[c] + at : nullptr;
            p->process(in, total, outputCount > 0 ? out : nullptr, outputCount, n, &flags);
            // One slice with sound is enough to make the whole block count as sounding.
            outputSilent = outputSilent && (flags & GenericPluginProcessor::outputSilent) != 0;
            processed = true;
            at += n;
        }
        if (end >= frames)
            break;
        // The next sub-block starts where the last one ended. The scan that follows applies the
        // event that caused the split and looks for the next one.
        subBlockStart = end;
        end = processInputEvents(process->in_events, frames);
    }
    // Sets the mask only if the host's channel count is exactly the one rendered, because with
    // extra channels the bits would also speak for channels nobody wrote. A block of 0 frames
    // counts as not processed and clears the mask.
    if (output != nullptr && int(output->channel_count) == channelsPerPort)
        output->constant_mask = processed && outputSilent ? 0xFFFFFFFFull : 0;

    // Sent once for the whole block, after the last slice, so events queued by the processor's own
    // changes during this block still go out with it.
    outputEvents.emit(process->out_events);
    return CLAP_PROCESS_CONTINUE;
}
