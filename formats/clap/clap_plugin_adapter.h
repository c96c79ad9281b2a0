#pragma once
// The CLAP plug-in object: one per instance the host creates. It embeds the
// standard's plug-in structure, owns the product plug-in object and processor
// (through the adapter base) and answers the extensions.
//
// Threads: the host's main thread runs init, activation, the parameter
// functions and everything the plug-in object reports; the audio thread runs
// process (and flush while active). Parameter values that arrive on the audio
// thread go straight into the processor's lock-free queue and wait in atomic
// slots for the plug-in object, which takes them in on_main_thread (asked for
// through the host's request_callback), where the instance's async queue is
// pumped as well.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/clap/parameter_event_queue.h"
#include "plugin/unified_plugin_adapter.h"
#include "sdk/clap/clap_ext.h"
#include "sdk/clap/clap_ext_context.h"
#include "sdk/clap/clap_ext_gui.h"

class ClapPluginEditor;

class ClapPluginAdapter final : public UnifiedPluginAdapter
{
public:
    ClapPluginAdapter(const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);
    ~ClapPluginAdapter() override;

    const clap_plugin_t* clapPlugin() const { return &pluginStruct; }
    static ClapPluginAdapter* from(const clap_plugin_t* plugin)
    {
        return plugin != nullptr ? static_cast<ClapPluginAdapter*>(plugin->plugin_data) : nullptr;
    }

    // --- clap_plugin ------------------------------------------------------------------
    bool init();
    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate() { active.store(false); }
    void resetProcessor();
    clap_process_status process(const clap_process_t* process);
    const void* getExtension(const char* id) const;
    void onMainThread();

    // --- GenericPlugin::Adapter -------------------------------------------------------
    void performEdit(std::int32_t index, float value) override;
    void endEdit(std::int32_t index) override;
    void latencyChanged() override;
    void parameterChanged(std::int32_t index) override;
    void presetNameChanged(std::int32_t kind) override;
    void beginEdit(std::int32_t index) override;
    void automateParameter(std::int32_t index, float value) override;

    // --- GenericPluginProcessor::ProcessorAdapter -------------------------------------
    void programChangeReceived(std::int32_t bank, std::int32_t program) override;

    // --- Extensions -------------------------------------------------------------------
    std::uint32_t paramsCount() const;
    bool paramsGetInfo(std::uint32_t index, clap_param_info_t* info) const;
    bool paramsGetValue(clap_id id, double* out) const;
    bool paramsValueToText(clap_id id, double value, char* buffer, std::uint32_t size) const;
    bool paramsTextToValue(clap_id id, const char* text, double* out) const;
    void paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out);
    std::uint32_t latencyGet() const;
    std::uint32_t tailGet() const;
    double gainAdjustment() const;
    std::uint32_t audioPortCount(bool isInput) const;
    bool audioPortGet(std::uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    std::uint32_t audioPortsConfigCount() const;
    bool audioPortsConfigGet(std::uint32_t index, clap_audio_ports_config_t* config) const;
    bool audioPortsConfigSelect(clap_id id);

    // A new processor for the layout in place of the current one; the plug-in
    // object keeps its values and hands them on. Main thread, not while active.
    bool switchChannelLayout(std::int32_t layout);
    // Puts the given processor in place of the current one (the layout switch
    // and tests use it). Main thread, not while active.
    void installProcessor(std::unique_ptr<GenericPluginProcessor> replacement);

    // State, preset-load, track-info and project-location (clap_host_context.cpp).
    bool saveState(const clap_ostream_t* stream);
    bool loadState(const clap_istream_t* stream);
    bool presetLoadFromLocation(std::uint32_t locationKind, const char* location);
    void trackInfoChanged();
    void projectLocationSet(const clap_project_location_element_t* path, std::uint32_t count);
    const GenericPlugin::TrackContext& hostTrackContext() const { return trackContext; }
    std::int32_t hostTrackContextSource() const { return trackContextSource; }

    // Rebuilds the input-port list, the channel total, the channels per port
    // and the tail from the processor.
    void buildAudioPorts();

    // The gui extension (clap_plugin_editor.cpp). create answers false unless
    // an embedded X11 window is asked for, the host can run it (timer-support)
    // and no editor exists yet.
    bool guiCreate(const char* api, bool floating);
    void guiDestroy();
    ClapPluginEditor* pluginEditor() const { return editor.get(); }
    const clap_host_t* clapHost() const { return host; }
    const clap_host_gui_t* hostGuiExtension() const { return hostGui; }
    const clap_host_context_menu_t* hostContextMenuExtension() const { return hostContextMenu; }
    const clap_host_timer_support_t* hostTimerSupport() const { return hostTimer; }
    const clap_host_posix_fd_support_t* hostFdSupport() const { return hostFd; }

    bool isActive() const { return active.load(); }
    std::int32_t inputChannelCount() const { return inputChannelTotal; }
    bool latencyChangePending() const { return latencyChangedFlag; }

private:
    void fillPluginStruct(const clap_plugin_descriptor_t* descriptor);
    // A parameter value from the host: into the processor at once, into the
    // plug-in object now on the main thread, else at the next main-thread callback.
    void applyHostValue(std::int32_t index, float value);
    // Scans the events from the cursor: MIDI and notes into the processor,
    // parameter values at the sub-block start applied; returns where the
    // sub-block ends (the next later parameter event, else limit).
    std::int32_t processInputEvents(const clap_input_events_t* in, std::int32_t limit);
    bool layoutOffered(std::int32_t layout) const;
    void routeMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int32_t offset);
    void requestMainThread();
    bool validParameter(clap_id id) const;

    std::int32_t subBlockStart = 0;
    std::uint32_t eventCursor = 0;
    std::int32_t maxFramesActive = 0;
    // Read by every process call as well: kept with the fields above.
    std::int32_t inputChannelTotal = 0;
    std::int32_t channelsPerPort = 0;
    std::vector<float> zeroBuffer;
    std::vector<clap_audio_port_info_t> inputPorts;
    ParameterEventQueue outputEvents;
    clap_plugin_t pluginStruct{};
    const clap_host_t* host = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimer = nullptr;
    const clap_host_posix_fd_support_t* hostFd = nullptr;
    const clap_host_track_info_t* hostTrackInfo = nullptr;
    const clap_host_context_menu_t* hostContextMenu = nullptr;
    const clap_host_preset_load_t* hostPresetLoad = nullptr;
    std::unique_ptr<ClapPluginEditor> editor; // null without a GUI
    std::atomic<bool> active{false};
    bool latencyChangedFlag = false;
    std::int32_t tailSamples = -1;

    // Host values waiting for the plug-in object, one slot per parameter.
    std::unique_ptr<std::atomic<float>[]> pendingValues;
    std::unique_ptr<std::atomic<bool>[]> pendingFlags;
    std::int32_t pendingCount = 0;
    std::atomic<bool> callbackRequested{false};

    // 0 none yet, 1 from project-location (wins over track-info), 2 from track-info.
    GenericPlugin::TrackContext trackContext;
    std::int32_t trackContextSource = 0;
};
