#pragma once
// The format-neutral plug-in object of one instance. It lives on the host's
// main thread, owns the instance's parameters and identity, groups parameter
// changes into edit groups, forwards them to the host adapter and tells the
// editor through one listener operation with negative codes.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error_result.h"
#include "core/threads/lock_free_queue.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/instances/generic_plugin_instance.h"
#include "plugin/midi/midi_record.h"
#include "plugin/presets/preset_entry.h"
#include "plugin/presets/preset_parameter_collection.h"
#include "plugin/editor_layout.h"
#include "plugin/presets/preset_state.h"

class AsyncEventQueue;
class AudioSourceProxy;
class BinaryDataReader;
class BinaryDataWriter;
class CombinedLevelSource;
class CriticalSection;
class ControllerMapping;
class CustomPresetLoader;
class SettingSerializer;
class VersionInfo;
class IGenericPluginInstanceList;
class ILock;
class LevelSourceProxy;
class PresetManager;
class SpectrumSource;
class SpectrumSourceProxy;

class GenericPlugin : public GenericPluginBase, public IGenericPlugin, public MidiMessageReceiver
{
public:
    // The host side: implemented by the host adapter, which owns the plug-in.
    class Adapter
    {
    public:
        virtual void performEdit(std::int32_t index, float value) = 0;
        virtual void controllerMappingChanged() = 0;
        virtual void endEdit(std::int32_t index) = 0;
        virtual void latencyChanged() = 0;
        virtual void sendMidiMessage(const MidiRecord& message) = 0;
        // index >= 0 one parameter; allParameters, allParametersFullReset or
        // allParametersPartialReset every value.
        virtual void parameterChanged(std::int32_t index) = 0;
        // 0: the current preset was loaded, saved or renamed; 1: the instance
        // name or a preset metadata value changed.
        virtual void presetNameChanged(std::int32_t what) = 0;
        virtual void exchangeRealTimeData(std::int32_t elapsedMs) = 0;
        virtual void sendGenericData(std::int32_t id, std::intptr_t value) = 0;
        virtual void beginEdit(std::int32_t index) = 0;
        virtual ~Adapter() = default;
        virtual void automateParameter(std::int32_t index, float value) = 0;
    };

    // The editor. notify only queues the pair for the editor's timer and never
    // calls back into the plug-in; it is called on the audio thread too.
    class Listener
    {
    public:
        // The lock of the editor's user interface; null while it has none.
        virtual ILock* guiLock() = 0;
        virtual void notify(std::int32_t code, std::int32_t value) = 0;

    protected:
        ~Listener() = default;
    };

    // Told when the plug-in object unregisters; instance-list panels drop
    // their reference to it.
    class LifetimeListener
    {
    public:
        virtual void instanceGone(GenericPlugin* plugin) = 0;

    protected:
        ~LifetimeListener() = default;
    };

    // The host track the instance sits on, as the host adapter reports it.
    class TrackContext final : public ITrackContext
    {
    public:
        std::int32_t colour() const override { return trackColour; }
        std::int32_t indexPath(const std::int32_t*& values, std::int32_t& count) const override;
        const char* name() const override { return trackName.c_str(); }
        const char* documentId() const override { return document.c_str(); }

        // Copies everything another context reports.
        void fill(const ITrackContext& other);

        std::int32_t trackColour = 0;
        std::string trackName;
        std::vector<std::int32_t> path;
        std::int32_t trackPosition = -1;
        std::string document;
    };

    // Persistent preferences: one per instance, one per module.
    class SettingsBase;
    class Settings;
    class SharedSettings;

    // Stands for another instance, maybe in another module, that may vanish
    // at any time (plugin/generic_plugin_instance_proxy.h).
    class InstanceProxy;

    // Snapshots of the whole state: the undo ring and the A/B compare slots.
    struct Snapshot;
    class SnapshotList;
    class UndoHistory;
    class CompareStates;

    // Editor notification codes; each carries one int32 argument.
    enum Notification : std::int32_t
    {
        parametersChanged = -1025,        // parameter index, or -1 for all
        presetLoaded = -1026,             // 0
        midiActivity = -1027,             // last controller of the block, or -1
        snapshotRecalled = -1028,         // 0
        controllerMapChanged = -1029,     // 0
        channelConfigurationChanged = -1030,
        instanceNameChanged = -1031,
        customValuesChanged = -1032,
        trackContextChanged = -1033
    };

    // Message ids of the async event queue.
    enum AsyncMessage : std::int32_t
    {
        asyncLatencyChanged = 0,
        asyncProgramChange = 1,  // parameter: bank << 8 | program
        asyncParameterChanged = 2 // parameter: index or a command below
    };

    // Commands in place of a parameter index.
    enum AdapterCommand : std::int32_t
    {
        allParameters = -1,
        allParametersFullReset = -2,
        allParametersPartialReset = -3
    };

    // Bit 0 of setParameter's flags: the change came from the host.
    static constexpr std::int32_t fromHost = 1;

    // Holds the notification guard up while an editor notification or a
    // display refresh runs; the editor waits for it before it detaches.
    class NotificationScope
    {
    public:
        explicit NotificationScope(const GenericPlugin& plugin) : guard(plugin.notificationGuard) { guard.fetch_add(1); }
        ~NotificationScope() { guard.fetch_sub(1); }
        NotificationScope(const NotificationScope&) = delete;
        NotificationScope& operator=(const NotificationScope&) = delete;

    private:
        std::atomic<std::int32_t>& guard;
    };

    GenericPlugin(GenericPluginInfo info, std::int32_t channelLayout);
    ~GenericPlugin() override;

    GenericPlugin(const GenericPlugin&) = delete;
    GenericPlugin& operator=(const GenericPlugin&) = delete;

    // --- Parameter owner and plug-in slots ---------------------------------
    void beginEdit() override;
    void endEdit() override;
    int parameterCount() const override;
    AbstractPluginParameter* parameter(int index) const override;
    std::string name() const override { return std::string(); }
    // A parameter's value changed; flags bit 0 set for a change from the host.
    void setParameter(int index, float value, int flags) override;
    int registerParameter(AbstractPluginParameter* parameter) override;
    void addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias) override;
    int internString(const std::string& text) override;
    // The next group reports every value to the adapter (and a full or a
    // partial processor reset).
    void markAllParametersChanged() override;
    virtual void markProcessorReset();
    // The module's editor option flags (EditorLayout::resizable and so on).
    virtual std::int32_t editorFlags() const;
    // The state blocks the host stores with its project.
    virtual bool stateEquals(BinaryDataReader& reader);
    virtual void hostPerformEdit(std::int32_t index, float value);
    // The nearest allowed size for a requested one; true when it changed.
    virtual bool constrainEditorSize(std::int32_t& width, std::int32_t& height);
    virtual void hostEndEdit(std::int32_t index);
    // A host's request for data the product computes; kind 3 asks for the
    // transfer curve (count outputs for count input levels). False: refused.
    virtual bool handleRequest(std::int32_t kind, const float* input, float* output, std::int32_t count) { return false; }
    virtual std::string presetExtension() const { return ".klp"; }
    virtual std::string defaultPresetName() const;
    // The larger of the current size and the largest named size.
    virtual std::int32_t maxEditorHeight() const;
    virtual std::int32_t maxEditorWidth() const;
    // -1 the module's main preset manager, else its extra managers; null
    // while the module has none.
    virtual PresetManager* presetManager(std::int32_t index) const;
    // The window size: base size plus the shown panels, after the product's hooks.
    virtual std::int32_t editorHeight() const;
    virtual std::int32_t editorWidth() const;
    virtual bool hasEditor() const { return false; }
    virtual bool readState(BinaryDataReader& reader);
    // Clears the global controller map, then reads the built-in default map
    // ("MidiControllerMap.klm") when the product carries one.
    virtual bool loadDefaultMidiMap();
    // Reads the map file of the settings folder; false when it is missing or bad.
    virtual bool loadMidiMapFile();
    // Called last when the host adapter has wired the processor.
    virtual void processorConnected() {}
    virtual bool writeState(BinaryDataWriter& writer);
    // Replaces the map file through a temporary beside it.
    virtual bool saveMidiMapFile();
    virtual void hostBeginEdit(std::int32_t index);
    // A loader for one whole-plug-in preset load; the caller owns it and sets
    // its current version.
    virtual CustomPresetLoader* newPresetLoader();
    virtual Settings* newSettings() { return nullptr; }
    // The module-wide objects; made once per module by its first instance:
    // version information, controller map, preset cache (with the preset-cache
    // feature), preset manager and shared settings.
    virtual void createGlobals();
    // New shared settings on the module's version information.
    virtual SharedSettings* newSharedSettings();
    // One preset file through a fresh loader; any version it accepts. True
    // when the values were applied, even with unknown names reported in result.
    virtual bool loadPresetFile(ErrorResult& result, const std::string& path);
    // The module-wide MIDI controller map; null while there is none.
    virtual ControllerMapping* globalControllerMapping() const;
    // The entry of "InterfaceDefaults.kld" in the settings folder.
    virtual PresetEntry openInterfaceDefaults() const;
    // The processor's real-time display stream. False when the stream was
    // damaged; what was read before the damage stays applied.
    virtual bool readDisplayData(BinaryDataReader& reader);
    // Product hooks on a computed size; mode 0 minimum sizes, 1 compact
    // layout, 2 custom size.
    virtual void adjustEditorHeight(std::int32_t& value, std::int32_t mode) {}
    virtual void adjustEditorWidth(std::int32_t& value, std::int32_t mode) {}
    // Loads (reader) or saves (writer) both settings objects and the module's
    // values.
    virtual void saveSettings(SettingSerializer& serializer);
    // Called by setParameter after the listeners have the new value.
    virtual void parameterChanged(std::int32_t index) {}
    // The last instance of the module is leaving: saves the MIDI map and
    // deletes the module-wide objects.
    virtual void shutdownGlobals();
    // First-instance work: MIDI map, settings, first-start clean-up and the
    // factory presets.
    virtual void initGlobals();
    // Factory presets that later versions no longer ship, relative to the
    // preset root with "/" separators, and the CRC-32 of the shipped file.
    struct ObsoletePreset
    {
        std::string relativePath;
        std::uint32_t crc;
    };
    virtual std::vector<ObsoletePreset> obsoleteFactoryPresets() const { return {}; }
    // Called after the sample rate changed.
    virtual void rateChanged() {}

    // --- IGenericPluginInstance --------------------------------------------
    std::int32_t interfaceVersion() override { return 16; }
    const char* productFolderName() override { return productFolder.c_str(); }
    IGenericPluginInstanceInterface* createEditor(IInstancePanelHost* host) override { return nullptr; }
    std::int32_t channelConfiguration() override { return channelLayout(); }
    std::int32_t instanceNumber() override;
    std::int32_t code() override { return info().codeValue(); }
    const char* instanceName() override { return instanceNameText.c_str(); }
    std::int32_t changeCount() override { return changeCounter.load(); }
    std::int32_t audioSourceCount() override { return audioSourceTotal(); }
    std::int32_t levelSourcesPerChannel() override { return levelSourcesPerChannelCount(); }
    std::int32_t extraLevelSourceCount() override { return extraLevelSourceTotal(); }
    IAudioSource* audioSource(std::int32_t index) override;
    ILevelSource* levelSource(std::int32_t channel, std::int32_t index) override;
    ILevelSource* extraLevelSource(std::int32_t index) override;
    ITrackContext* trackContext() override { return &track; }
    const char* displayName() override;
    bool hasInstanceNumber(std::int32_t number) override { return number != -1 && number == instanceNumberValue; }
    void setInstanceName(const char* name) override;
    void instanceHook(float& out, float x) override {}
    std::int32_t perTrackIndex() override { return perTrackIndexValue; }
    const std::int64_t* positionTable() override { return positions; }
    IAudioSourceBuffer* audioSourceProxy(std::int32_t index) override;
    void setPerTrackIndex(std::int32_t index) override { perTrackIndexValue = index; }
    void idleTick(const void* caller) override;

    // --- MidiMessageReceiver -----------------------------------------------
    void receive(const MidiRecord& message) override;

    // --- Adapter and editor ------------------------------------------------
    Adapter* adapter() const { return hostAdapter; }
    void setAdapter(Adapter* adapter) { hostAdapter = adapter; }

    // Attaches the editor (null detaches). Returns only when no notification
    // to the previous listener is still running.
    void setInterfaceListener(Listener* listener);
    Listener* interfaceListener() const { return editorListener.load(); }
    // One editor notification inside the notification guard; any thread.
    void notifyEditor(std::int32_t code, std::int32_t value);
    std::int32_t notificationGuardCount() const { return notificationGuard.load(); }

    // The adapter's parameterChanged, posted when called off the main thread.
    void notifyAdapterParameterChanged(std::int32_t index);
    // The global controller map changed.
    void handleControllerMapChanged();

    void addLifetimeListener(LifetimeListener* listener);
    void removeLifetimeListener(LifetimeListener* listener);

    // --- Presets -----------------------------------------------------------------
    // Loads a preset file in one edit group; the interface parameters keep
    // their values. A load that fails changes nothing: parameter values,
    // custom values and the preset state are put back. Unknown parameter names
    // (a preset from a newer version) are reported while the other values load.
    ErrorResult loadPreset(const PresetEntry& entry);
    // The same for a document or binary preset from any stream (paste).
    ErrorResult loadPresetFromStream(std::istream& stream);
    // Writes the whole preset; the old file is replaced only by a complete new one.
    virtual bool savePreset(const PresetEntry& entry);
    // Mode -1 and -2 compare whole names, n >= 0 the first n characters; -2
    // also tells the host adapter. False when the name was already current.
    bool setPresetName(const std::string& name, std::int32_t mode);
    // 0 name, 1 author, 2 description, 3 tags, stored as custom values.
    void setMetadataValue(std::int32_t index, const std::string& text);
    // The interface parameters from "InterfaceDefaults.kld"; a missing or
    // foreign file leaves them as they are.
    void loadInterfaceDefaults();
    // Stores one interface parameter's value in "InterfaceDefaults.kld".
    void saveComponentDefault(AbstractPluginParameter* parameter);
    // Set by the creation code while it loads the default preset.
    void setLoadingDefaultPreset(bool on) { loadingDefault = on; }
    bool loadingDefaultPreset() const { return loadingDefault; }
    // <app data>/Kelvarine/<product folder>/
    std::string settingsFolder() const;
    // The custom-values block of binary presets and states.
    bool readCustomValueBlock(BinaryDataReader& reader);
    void writeCustomValueBlock(BinaryDataWriter& writer);

    // Loads the preset at bank x 128 + program of the main preset manager;
    // nothing when there is none.
    virtual void loadProgram(std::int32_t bank, std::int32_t program);

    // --- Edit groups ---------------------------------------------------------
    std::int32_t editDepth() const { return editDepthValue.load(); }
    std::int32_t pendingAdapterIndex() const { return pendingAdapterIndexValue.load(); }

    // --- Identity, custom values and preset state -----------------------------
    std::map<std::string, std::string>& customValues() { return customValueMap; }
    const std::map<std::string, std::string>& customValues() const { return customValueMap; }
    PresetState* presetState() const { return currentPresetState.get(); }
    void setPresetState(std::unique_ptr<PresetState> state) { currentPresetState = std::move(state); }
    PresetParameterCollection& mainCollection() { return mainParameters; }
    PresetParameterCollection& interfaceCollection() { return interfaceParameters; }
    // Component preset groups: rows of columns of collections (not owned);
    // row i keeps its presets in presetManager(i).
    std::int32_t componentRowCount() const { return std::int32_t(componentGroups.size()); }
    std::int32_t componentColumnCount(std::int32_t row) const
    {
        return row >= 0 && row < componentRowCount() ? std::int32_t(componentGroups[std::size_t(row)].size()) : 0;
    }
    PresetParameterCollection* componentCollection(std::int32_t row, std::int32_t column) const
    {
        return column >= 0 && column < componentColumnCount(row)
                   ? componentGroups[std::size_t(row)][std::size_t(column)]
                   : nullptr;
    }
    std::int32_t componentPresetVersion(std::int32_t) const { return 1; }
    std::vector<std::vector<PresetParameterCollection*>> componentGroups;
    const std::vector<std::string>& internedStrings() const { return interned; }

    void setInstanceNumber(std::int32_t number) { instanceNumberValue = number; }
    std::int32_t currentInstanceNumber() const { return instanceNumberValue; }
    void storeInstanceName(const std::string& text) { instanceNameText = text; }
    bool useTrackName() const { return useTrackNameFlag; }
    void setUseTrackName(bool on) { useTrackNameFlag = on; }
    const std::string& trackName() const { return track.trackName; }
    TrackContext& hostTrack() { return track; }
    void setProductFolderName(const std::string& text) { productFolder = text; }
    // Names the instance: the text, or with use-track-name the track's name
    // (the product name on an unnamed track); -1031 when the name changed.
    virtual void applyInstanceName(const std::string& text);
    // With use-track-name, takes the name the track gives, without telling
    // the editor.
    void refreshInstanceNameFromTrack();

    // --- Threads, latency and sample rate -----------------------------------
    bool onMainThread() const { return std::this_thread::get_id() == mainThread.load(); }
    std::thread::id mainThreadId() const { return mainThread.load(); }
    AsyncEventQueue* asyncQueue() const { return asyncEvents.load(); }
    std::int32_t latency() const { return latencySamples.load(); }
    // Stores the latency and tells the adapter on the main thread.
    void setLatency(std::int32_t samples);
    float sampleRate() const { return rate; }
    void setSampleRate(float value);
    // The host's processing mode as the host adapter reports it; 2 is offline rendering.
    std::int32_t processingMode() const { return hostProcessingMode.load(); }
    void setProcessingMode(std::int32_t mode) { hostProcessingMode.store(mode); }
    void setChannelConfiguration(std::int32_t layout);

    // --- Display sources -------------------------------------------------------
    // Creates the display lock and the proxies from the source counts (and
    // the editor's MIDI queue when the product asks for one).
    void createDisplaySources();
    void deleteDisplaySources();
    ILock* displayLock() const;
    // Inside the notification guard and the editor's lock: readDisplayData.
    bool readProcessData(BinaryDataReader& reader);
    // Pending meter resets, one byte per level source, then cleared.
    void writeMeterResets(BinaryDataWriter& writer);
    // One source over the 16 channels' level sources of a meter row.
    CombinedLevelSource* combinedLevelSource(std::int32_t row);
    float displayTempo() const { return tempo; }
    // MIDI events for the editor; null unless the product asks for them.
    LockFreeQueue<MidiRecord>* midiEventQueue() const { return midiEvents.get(); }
    // Set when an editor attaches or detaches: the next display read drops
    // its MIDI events.
    bool discardsDisplayEvents() const { return discardDisplayEvents; }
    SpectrumSource* spectrumSource(std::int32_t index) const;

    // The unique ID of a variant of a four-character code.
    static std::int32_t makeVariantId(const std::string& code, std::int32_t variantFlags);

    // The process-wide list this instance is entered in; set by registration
    // once the instance was added. Numbers are drawn from it.
    void setInstanceList(IGenericPluginInstanceList* list) { instanceListValue = list; }
    IGenericPluginInstanceList* instanceList() const { return instanceListValue; }

    // Joins the module (the first instance makes the module globals) and the
    // process-wide instance list, and makes the per-instance objects. Called
    // once, right after construction.
    void registerInstance();
    // Tells the lifetime listeners, leaves the instance list (the last
    // instance of the module shuts the globals down) and deletes the
    // per-instance objects.
    void unregisterInstance();
    bool registered() const { return isRegistered; }
    // Unpacks "ApplicationData" into the product's settings folder and
    // "FactoryPresets" into the main preset root, then rescans the preset
    // managers. The result is that of the presets.
    bool installFactoryPresets(bool overwrite);
    // Deletes each obsolete factory preset whose content is unchanged.
    void removeObsoleteFactoryPresets();

    // Module-wide state, for the creation code and tests.
    static std::int32_t moduleInstanceCount();
    static IGenericPluginInstanceList* moduleInstanceList();
    // The lock under which this module registers instances and tells their
    // lifetime listeners; panels add and remove their listeners under it.
    static ILock& moduleInstanceLock();
    // Extra preset managers of the module, deleted with the globals.
    static void addExtraPresetManager(std::unique_ptr<PresetManager> manager);

    // What an instance keeps for one extra preset manager of the module.
    class OwnedObject
    {
    public:
        virtual ~OwnedObject() = default;
    };
    using OwnedObjectList = std::vector<std::unique_ptr<OwnedObject>>;
    // The instance's list for the extra preset manager of that index: one
    // empty list per manager is made at registration and its objects are
    // deleted when the instance unregisters. Null for any other index.
    OwnedObjectList* presetManagerObjects(std::int32_t index);
    std::int32_t presetManagerObjectListCount() const;

    // The host reports the track: stores it and tells the editor (-1033) when
    // anything changed; a new track name renames an instance that follows it.
    void updateTrackContext(const TrackContext& context);

    // --- Editor size -----------------------------------------------------------
    // The module-wide size table and panels, set by the product's createGlobals.
    static void setEditorLayout(EditorLayout layout);
    static const EditorLayout& editorLayout();
    // Base size a in dimension d (0 width, 1 height) to window size, or with
    // inverse a window size back to a base size. forced is set when a hidden
    // panel fixes the size in that dimension.
    std::int32_t totalEditorSize(std::int32_t a, std::int32_t dimension, bool inverse, bool& forced) const;
    std::int32_t panelExtent(std::int32_t panel, std::int32_t dimension) const;
    bool panelShown(std::int32_t panel) const;
    // Base size of the current layout in one dimension.
    std::int32_t baseEditorSize(std::int32_t dimension) const;
    // The user or the host resized a resizable editor: stores the named size
    // it matches (-1 for a custom size) and the custom base size, saving the
    // settings once.
    void setEditorSize(std::int32_t width, std::int32_t height);

    // --- Settings --------------------------------------------------------------
    // The module's version information; null until the module globals exist.
    virtual const VersionInfo* versionInfo() const;
    Settings* settings() const { return instanceSettings.get(); }
    // Makes this instance's settings through newSettings.
    void createSettings();
    void setSettings(std::unique_ptr<Settings> settings);
    // The module's shared settings; null until the first instance made them.
    static SharedSettings* sharedSettings();
    static void setSharedSettings(std::unique_ptr<SharedSettings> settings);
    // Reads all settings from the product key (and the maker-wide overrides).
    void loadRegistrySettings();
    // Writes all settings to the product key.
    void writeRegistrySettings();
    // Adds the preset folder of an earlier major version as an extra root.
    void addLegacyPresetFolder(std::int32_t majorVersion);

    // --- Undo history and A/B compare -----------------------------------------
    // Makes the undo ring (100 snapshots) and the compare states (2).
    void createSnapshotLists();
    UndoHistory* undoHistory() const { return undo.get(); }
    CompareStates* compareStates() const { return compare.get(); }
    // The current A/B slot, 0 without compare states.
    std::int32_t compareSlot() const;
    // Applies a snapshot: all values in one edit group, then the preset
    // state, the extension list and the custom values.
    void recallSnapshot(const Snapshot& snapshot);
    // Product-specific extra state that snapshots carry.
    std::vector<std::string>& extensionList() { return extensions; }
    const std::vector<std::string>& extensionList() const { return extensions; }

protected:
    // The name applyInstanceName would give for a text.
    virtual std::string instanceNameCandidate(const std::string& text) const;
    // Millisecond clock of the idle tick.
    virtual std::int64_t currentMilliseconds() const;
    void createAsyncQueue();
    void handleAsyncMessage(void* sender);
    void nameProductFolder();

private:
    Adapter* hostAdapter = nullptr;
    // The queue of the current main thread. A queue replaced when an editor
    // attaches from another thread stays alive with the plug-in, so a thread
    // that is posting meanwhile never holds a dangling pointer.
    std::atomic<AsyncEventQueue*> asyncEvents{nullptr};
    std::vector<std::unique_ptr<AsyncEventQueue>> ownedQueues;
    std::map<std::string, std::string> customValueMap;
    std::atomic<std::int32_t> latencySamples{0};
    float tempo = 0.0f;
    std::int32_t instanceNumberValue = -1;
    std::string instanceNameText;
    PresetParameterCollection interfaceParameters;
    bool discardDisplayEvents = false;
    bool useTrackNameFlag = true;
    std::vector<LifetimeListener*> lifetimeListeners;
    std::atomic<Listener*> editorListener{nullptr};
    mutable std::atomic<std::int32_t> notificationGuard{0};
    std::vector<std::string> interned{std::string()};
    PresetParameterCollection mainParameters;
    std::unique_ptr<PresetState> currentPresetState;
    std::atomic<std::int32_t> pendingState{0}; // 0 none, 1 forward to the adapter, 2 host only
    std::atomic<std::int32_t> editDepthValue{0};
    std::atomic<std::int32_t> changeCounter{0};
    std::int32_t perTrackIndexValue = -1;
    std::int64_t positions[4] = {0, 0, 0, 0};
    std::string productFolder;
    std::vector<std::unique_ptr<AudioSourceProxy>> audioProxies;
    std::vector<std::unique_ptr<LevelSourceProxy>> levelProxies;
    std::vector<std::unique_ptr<SpectrumSourceProxy>> spectrumProxies;
    std::unique_ptr<CriticalSection> displayLockObject;
    std::unique_ptr<LockFreeQueue<MidiRecord>> midiEvents;
    std::vector<std::unique_ptr<CombinedLevelSource>> combinedLevels;
    std::atomic<std::int32_t> pendingAdapterIndexValue{-1};
    float rate = 44100.0f;
    std::atomic<std::int32_t> hostProcessingMode{0};
    TrackContext track;
    std::atomic<std::thread::id> mainThread;
    bool editorAttachedOnce = false;
    IGenericPluginInstanceList* instanceListValue = nullptr;
    std::int64_t lastTickMs = 0;
    bool ticked = false;
    bool loadingDefault = false;
    bool isRegistered = false;
    // Panel extents (width, height per panel) then the base width and height
    // they were computed for.
    mutable std::vector<std::int32_t> panelSizeCache;
    std::unique_ptr<Settings> instanceSettings;
    std::unique_ptr<UndoHistory> undo;
    std::unique_ptr<CompareStates> compare;
    std::vector<std::string> extensions;
    std::vector<OwnedObjectList> presetManagerLists;
};
