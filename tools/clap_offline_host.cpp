/*
 * Loads a CLAP library, creates the first plug-in of its factory and drives it from the calling
 * thread. Parameter changes go in as single events while the plug-in is inactive; after activate,
 * process cuts the audio into blocks and writes the result back over the input. Requests for a
 * main-thread call only set a flag, which is served after construction, after each parameter
 * change and after each block.
 */
#include "tools/clap_offline_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

ClapOfflineHost::ClapOfflineHost(const std::string& libraryPath)
{
    host.clap_version = CLAP_VERSION_INIT;
    // Set before create_plugin, because the plug-in may request a callback while it is being
    // created and hostCallback finds this object through host_data.
    host.host_data = this;
    host.name = "Quellix offline host";
    host.vendor = "Kelvarine";
    host.url = "";
    host.version = "1.0";
    host.get_extension = hostExtension;
    host.request_restart = hostRequest;
    host.request_process = hostRequest;
    host.request_callback = hostCallback;

    library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        throw std::runtime_error("Cannot load " + libraryPath + ": " + dlerror());
    entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
    if (entry == nullptr || !entry->init(libraryPath.c_str())) {
        entry = nullptr;
        throw std::runtime_error(libraryPath + " has no usable clap_entry");
    }
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_descriptor_t* descriptor =
        factory != nullptr && factory->get_plugin_count(factory) > 0 ? factory->get_plugin_descriptor(factory, 0)
                                                                      : nullptr;
    plugin = descriptor != nullptr ? factory->create_plugin(factory, &host, descriptor->id) : nullptr;
    // A plug-in that was created but fails its init still has to be destroyed.
    if (plugin == nullptr || !plugin->init(plugin)) {
        if (plugin != nullptr)
            plugin->destroy(plugin);
        plugin = nullptr;
        throw std::runtime_error(libraryPath + " made no plug-in");
    }
    // Each extension pointer stays null when the plug-in lacks it, so users of these pointers
    // depend on a null check first.
    params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    latencyExtension = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    gainMetering = static_cast<const clap_plugin_gain_adjustment_metering_t*>(
        plugin->get_extension(plugin, CLAP_EXT_GAIN_ADJUSTMENT_METERING));
    // Serves requests raised during creation and init, which had to wait until the plug-in was
    // ready.
    serviceMainThread();
}

// Teardown mirrors the set-up: stop, deactivate, destroy, deinit. The library is unloaded last
// because the earlier calls run code inside it.
ClapOfflineHost::~ClapOfflineHost()
{
    if (plugin != nullptr) {
        if (active) {
            plugin->stop_processing(plugin);
            plugin->deactivate(plugin);
        }
        plugin->destroy(plugin);
    }
    if (entry != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose(library);
}

const void* ClapOfflineHost::hostExtension(const clap_host_t*, const char*)
{
    return nullptr; // a plain host: no extensions of its own
}

void ClapOfflineHost::hostRequest(const clap_host_t*) {}

void ClapOfflineHost::hostCallback(const clap_host_t* h)
{
    static_cast<ClapOfflineHost*>(h->host_data)->callbackRequested = true;
}

void ClapOfflineHost::serviceMainThread()
{
    while (callbackRequested) {
        // Cleared before the call, so a request made inside on_main_thread survives and causes
        // another round.
        callbackRequested = false;
        plugin->on_main_thread(plugin);
    }
}

// The match is exact and case-sensitive, and the first hit wins; id is left untouched on failure.
// A true result also proves that params is not null.
bool ClapOfflineHost::findParameter(const std::string& name, clap_id& id) const
{
    if (params == nullptr)
        return false;
    const std::uint32_t count = params->count(plugin);
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info_t info{};
        if (params->get_info(plugin, i, &info) && name == std::string(info.name, strnlen(info.name, sizeof info.name))) {
            id = info.id;
            return true;
        }
    }
    return false;
}

namespace {

// An input event list holding one event or none. The plug-in gets it back through ctx, so the
// object must outlive the call it is passed to.
struct EventList
{
    const clap_event_header_t* event;
    static std::uint32_t size(const clap_input_events_t* list)
    {
        return static_cast<const EventList*>(list->ctx)->event != nullptr ? 1 : 0;
    }
    static const clap_event_header_t* get(const clap_input_events_t* list, std::uint32_t index)
    {
        return index == 0 ? static_cast<const EventList*>(list->ctx)->event : nullptr;
    }
};

// Reports each output event as accepted while discarding it.
bool dropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }

} // namespace

// Needs params to be non-null, which callers ensure by calling findParameter first.
void ClapOfflineHost::flush(clap_id id, double value)
{
    clap_event_param_value_t event{};
    event.header.size = sizeof event;
    event.header.type = CLAP_EVENT_PARAM_VALUE;
    event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event.param_id = id;
    // In note, port, channel and key, -1 is a wildcard: the value applies to the whole plug-in,
    // not to single notes.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    EventList list{&event.header};
    const clap_input_events_t in{&list, EventList::size, EventList::get};
    const clap_output_events_t out{nullptr, dropEvent};
    params->flush(plugin, &in, &out);
    serviceMainThread();
}

bool ClapOfflineHost::setText(const std::string& name, const std::string& text)
{
    clap_id id = 0;
    double value = 0.0;
    if (active || !findParameter(name, id) || !params->text_to_value(plugin, id, text.c_str(), &value))
        return false;
    flush(id, value);
    return true;
}

bool ClapOfflineHost::setValue(const std::string& name, double value)
{
    clap_id id = 0;
    if (active || !findParameter(name, id))
        return false;
    flush(id, value);
    return true;
}

bool ClapOfflineHost::activate(double sampleRate, std::uint32_t maxFrames)
{
    // The minimum block is 1 frame because the last block of a run can be short.
    if (active || !plugin->activate(plugin, sampleRate, 1, maxFrames))
        return false;
    maxBlock = maxFrames;
    active = plugin->start_processing(plugin);
    // If processing does not start, the activation is undone, so active is true only when both
    // steps succeeded.
    if (!active)
        plugin->deactivate(plugin);
    return active;
}

std::uint32_t ClapOfflineHost::latency() const
{
    return latencyExtension != nullptr ? latencyExtension->get(plugin) : 0;
}

// Every channel must be as long as the first. The output is not shifted, so it stays late by
// latency(). On an error, blocks already done remain overwritten and the rest keeps its input.
bool ClapOfflineHost::process(std::vector<std::vector<float>>& channels)
{
    if (!active || channels.empty())
        return false;
    const std::size_t length = channels[0].size();
    std::vector<float*> in(channels.size()), out(channels.size());
    std::vector<std::vector<float>> outputs(channels.size(), std::vector<float>(maxBlock));
    EventList none{nullptr};
    const clap_input_events_t inEvents{&none, EventList::size, EventList::get};
    const clap_output_events_t outEvents{nullptr, dropEvent};
    for (std::size_t pos = 0; pos < length;) {
        // With maxBlock 256, 1000 frames run as 256, 256, 256 and 232.
        const std::uint32_t n = std::uint32_t(std::min<std::size_t>(maxBlock, length - pos));
        for (std::size_t c = 0; c < channels.size(); ++c) {
            in[c] = channels[c].data() + pos;
            out[c] = outputs[c].data();
        }
        clap_audio_buffer_t input{in.data(), nullptr, std::uint32_t(in.size()), 0, 0};
        clap_audio_buffer_t output{out.data(), nullptr, std::uint32_t(out.size()), 0, 0};
        // Zeroing leaves the transport pointer null, which tells the plug-in that the host runs
        // freely.
        clap_process_t p{};
        p.steady_time = steadyTime;
        p.frames_count = n;
        p.audio_inputs = &input;
        p.audio_outputs = &output;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = &inEvents;
        p.out_events = &outEvents;
        if (plugin->process(plugin, &p) == CLAP_PROCESS_ERROR)
            return false;
        for (std::size_t c = 0; c < channels.size(); ++c)
            std::copy(outputs[c].begin(), outputs[c].begin() + n, channels[c].begin() + std::ptrdiff_t(pos));
        pos += n;
        // Kept in the object, so the time runs on across calls, as does the gain trace with its
        // one reading per block.
        steadyTime += n;
        if (gainMetering != nullptr)
            gainTrace.push_back(gainMetering->get(plugin));
        serviceMainThread();
    }
    return true;
}
