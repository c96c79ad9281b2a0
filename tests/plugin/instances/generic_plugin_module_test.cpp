// Module-wide objects, registration, instance names, track context and
// instance proxies, all within this program's own module.
#include "plugin/generic_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "core/threads/async_event_queue.h"
#include "core/channel_layout.h"
#include "core/version_info.h"
#include "dsp/meters/display_sources.h"
#include "platform/files.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "plugin/instances/generic_plugin_instance_proxy.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/presets/preset_cache.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/quellix_factory_presets.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Shared by the plug-ins in these tests, so they have one code and one product name, from which
// the default instance names are made. The preset cache feature is left out; the cache test adds
// that flag to its own copy.
GenericPluginInfo moduleInfo()
{
    GenericPluginInfo info;
    info.type = GenericPluginInfo::effect;
    info.featureFlags = GenericPluginInfo::featureInstanceList | GenericPluginInfo::featureHostContext;
    info.code = "QX3p";
    info.productName = "Quellix";
    return info;
}

using Note = std::pair<std::int32_t, std::int32_t>;

// One of the factory presets the library carries.
const fs::path factoryPreset = fs::path("Basics") / "Gentle Glue.klp";

// Collects the notes an instance sends to its interface. Both notify and take hold the mutex, so a
// note may arrive on another thread while a test reads the list.
class NoteListener : public GenericPlugin::Listener
{
public:
    ILock* guiLock() override { return nullptr; }
    void notify(std::int32_t code, std::int32_t value) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        notes.emplace_back(code, value);
    }
    // Hands over the collected notes and leaves an empty list, so an expectation covers just what
    // was sent since the previous take. The exchange happens under the lock, so no note is lost
    // between reading and clearing.
    std::vector<Note> take()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return std::exchange(notes, {});
    }

private:
    std::mutex mutex;
    std::vector<Note> notes;
};

// Counts display-data exchanges; every other call is ignored.
class ExchangeCounter final : public GenericPlugin::Adapter
{
public:
    void performEdit(std::int32_t, float) override {}
    void controllerMappingChanged() override { ++mapChanges; }
    void endEdit(std::int32_t) override {}
    void latencyChanged() override {}
    void sendMidiMessage(const MidiRecord&) override {}
    void parameterChanged(std::int32_t) override {}
    void presetNameChanged(std::int32_t) override {}
    void exchangeRealTimeData(std::int32_t) override { ++exchanges; }
    void sendGenericData(std::int32_t, std::intptr_t) override {}
    void beginEdit(std::int32_t) override {}
    void automateParameter(std::int32_t, float) override {}

    int exchanges = 0;
    int mapChanges = 0;
};

// Plug-in with a hand-driven clock and a list of obsolete presets chosen by the test. Both reach
// the base class through virtual overrides, so they take effect once the object is fully
// constructed.
class ModulePlugin final : public GenericPlugin
{
public:
    // Besides the requested audio sources there is one extra level source in every instance, which
    // is why the tests can read extraLevelSource(0) even when they ask for no audio source.
    explicit ModulePlugin(std::vector<ObsoletePreset> obsolete = {}, std::int32_t audioSources = 0)
        : GenericPlugin(moduleInfo(), chl::layoutStereo), obsolete(std::move(obsolete))
    {
        setSourceCounts(audioSources, 0, 1, 0);
    }
    // Unregisters here and not later, because once this destructor has finished, virtual calls no
    // longer reach the overrides below and the members they return are gone.
    ~ModulePlugin() override { unregisterInstance(); }

    std::vector<ObsoletePreset> obsoleteFactoryPresets() const override { return obsolete; }
    std::int64_t currentMilliseconds() const override { return clock; }

    std::vector<ObsoletePreset> obsolete;
    // In milliseconds, and moved by the tests alone. Time limits can therefore be checked to the
    // exact millisecond without sleeping.
    std::int64_t clock = 1000;
};

// Registers after construction is complete, since the constructor could not yet offer the
// overrides to a registration. The caller owns the result; resetting or dropping the pointer
// unregisters the instance, and with the last one the module globals go too.
std::unique_ptr<ModulePlugin> registered(std::vector<GenericPlugin::ObsoletePreset> obsolete = {}, std::int32_t audio = 0)
{
    auto plugin = std::make_unique<ModulePlugin>(std::move(obsolete), audio);
    plugin->registerInstance();
    return plugin;
}

// The inner crc32 call with a null buffer yields zlib's starting value, and the outer one runs
// over the bytes. Tests use it to state the checksum that an untouched factory file must have.
std::uint32_t crcOf(const std::string& bytes)
{
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Creates missing parent folders first, so tests can write below a preset root that does not exist
// yet. A failed assertion here leaves only this helper: the test is marked as failed but its next
// statement still runs.
void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(writeFileAtomically(path.string(), bytes));
}

// Fresh application-data (registry) and documents folders for each test, so
// each starts as the first start of this version.
class ModuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drains events left in this thread's queue by an earlier test, so that they do not run in
        // the middle of this one.
        while (AsyncEventQueue::pumpThread() > 0) {
        }
        // The old values are copied into strings before setenv is called, because the pointer from
        // getenv may become invalid once the environment changes. The new folders must be in place
        // before a test registers its first instance.
        for (const char* name : {"QX_APPDATA_DIR", "QX_DOCUMENTS_DIR"})
            if (const char* old = std::getenv(name))
                saved.emplace_back(name, old);
        ::setenv("QX_APPDATA_DIR", appData.path().c_str(), 1);
        ::setenv("QX_DOCUMENTS_DIR", documents.path().c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Where the main preset manager of this product is expected to have its root. The first test
    // compares it with the manager's own path, and the others create and look for files below it.
    fs::path presetRoot() const { return documents.path() / "Kelvarine" / "Presets" / "Quellix 3"; }

    testsupport::TempFolder appData;
    testsupport::TempFolder documents;
    std::vector<std::pair<std::string, std::string>> saved;
};

// --- Module globals ------------------------------------------------------------------

TEST_F(ModuleTest, FirstInstanceMakesTheGlobalsAndTheLastDeletesThem)
{
    // The globals are static to the module and outlive a fixture, so these checks also fail if an
    // earlier test left an instance registered.
    ASSERT_EQ(GenericPlugin::moduleInstanceCount(), 0);
    ASSERT_EQ(GenericPlugin::sharedSettings(), nullptr);

    auto first = registered();
    EXPECT_TRUE(first->registered());
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 1);
    ASSERT_NE(first->versionInfo(), nullptr);
    EXPECT_EQ(first->versionInfo()->productName(), "Quellix");
    EXPECT_STREQ(first->productFolderName(), "Quellix 3");
    ASSERT_NE(first->presetManager(-1), nullptr);
    // Joining with an empty name adds a trailing separator. The manager's path ends with one, and
    // filesystem paths with and without it compare as different.
    EXPECT_EQ(fs::path(first->presetManager(-1)->path()), presetRoot() / "");
    // Index -1 is the main manager and indexes from 0 are the extra ones. This plug-in adds none,
    // so index 0 gives null and there are no object lists.
    EXPECT_EQ(first->presetManager(0), nullptr);
    EXPECT_EQ(first->presetManagerObjectListCount(), 0);
    EXPECT_EQ(first->presetManagerObjects(0), nullptr);
    EXPECT_NE(first->globalControllerMapping(), nullptr);
    ASSERT_NE(GenericPlugin::sharedSettings(), nullptr);
    EXPECT_TRUE(GenericPlugin::sharedSettings()->autoSave.get());
    ASSERT_NE(first->instanceList(), nullptr);
    EXPECT_EQ(first->instanceList(), GenericPlugin::moduleInstanceList());
    EXPECT_NE(first->undoHistory(), nullptr);
    EXPECT_NE(first->compareStates(), nullptr);
    EXPECT_NE(first->presetState(), nullptr);
    EXPECT_NE(first->extraLevelSource(0), nullptr);

    const VersionInfo* version = first->versionInfo();
    auto second = registered();
    EXPECT_EQ(second->versionInfo(), version);
    EXPECT_EQ(second->instanceList(), first->instanceList());
    EXPECT_EQ(GenericPlugin::moduleInstanceList()->instanceCount(), 2);

    // The global map tells every instance's adapter.
    ExchangeCounter adapter;
    // The adapter hangs on the second instance while the mapping is changed through the first. The
    // count of one shows that both share a single map and that one assignment is reported once.
    second->setAdapter(&adapter);
    first->globalControllerMapping()->assign(7, 0);
    EXPECT_EQ(adapter.mapChanges, 1);

    // The instance that created the globals goes first. They must survive it because the second
    // still uses them, and disappear when the count drops from 1 to 0.
    first.reset();
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 1);
    EXPECT_NE(GenericPlugin::sharedSettings(), nullptr);
    second.reset();
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 0);
    EXPECT_EQ(GenericPlugin::moduleInstanceList(), nullptr);
    EXPECT_EQ(GenericPlugin::sharedSettings(), nullptr);
    // The MIDI map was saved on the way out.
    EXPECT_TRUE(fs::exists(appData.path() / "Kelvarine" / "Quellix 3" / "MidiControllerMap.klm"));
}

// --- First start and factory presets -----------------------------------------------

TEST_F(ModuleTest, FirstStartDeletesAnUntouchedObsoletePresetAndKeepsAModifiedOne)
{
    const std::string factory = "factory version of the preset\n";
    writeFile(presetRoot() / "Keys" / "Dedirividad Sustained.klp", factory);
    writeFile(presetRoot() / "Keys" / "Changed.klp", factory + "edited by the user\n");
    writeFile(presetRoot() / "Mine.klp", "user preset");

    // Three cases in one list: a file whose checksum matches is deleted, one with an added line no
    // longer matches and stays, and a listed file that does not exist is passed over. Mine.klp is
    // not listed and is left alone.
    auto plugin = registered({{"Keys/Dedirividad Sustained.klp", crcOf(factory)}, {"Keys/Changed.klp", crcOf(factory)},
        {"Keys/Missing.klp", crcOf(factory)}});
    ASSERT_TRUE(plugin->versionInfo()->firstStartOfVersion());
    EXPECT_FALSE(fs::exists(presetRoot() / "Keys" / "Dedirividad Sustained.klp"));
    EXPECT_TRUE(fs::exists(presetRoot() / "Keys" / "Changed.klp"));
    EXPECT_TRUE(fs::exists(presetRoot() / "Mine.klp"));
    // A first start always installs the factory presets and application data.
    EXPECT_TRUE(fs::exists(presetRoot() / factoryPreset));
    EXPECT_TRUE(fs::exists(appData.path() / "Kelvarine" / "Quellix 3" / "ReadMe.txt"));
}

TEST_F(ModuleTest, FirstStartInstallsTheFactoryLibrarySearchableByTag)
{
    auto plugin = registered();
    const fs::path deEsser = presetRoot() / "Vocals" / "Vocal De-Esser.klp";
    ASSERT_TRUE(fs::exists(deEsser));
    EXPECT_TRUE(fs::exists(presetRoot() / "Mastering" / "Transparent Master.klp"));

    // Owns the entries, while the list and the cache work with plain pointers to them. It is
    // declared before the cache so that it is destroyed after it.
    std::vector<std::unique_ptr<PresetEntry>> scanned;
    std::vector<PresetEntry*> list;
    for (const auto& item : fs::recursive_directory_iterator(presetRoot()))
        if (item.path().extension() == ".klp") {
            scanned.push_back(std::make_unique<PresetEntry>(item.path().string()));
            list.push_back(scanned.back().get());
        }
    EXPECT_GE(list.size(), 36u);
    PresetCache cache((appData.path() / "FactoryIndex.dat").string());
    cache.setFolders(list, {presetRoot().string()});
    // Indexing needs this thread to pump its event queue, so a plain sleep would not do. The loop
    // gives up after 1000 rounds of 5 ms, about five seconds, and the assertion below then reports
    // the unfinished index.
    for (int i = 0; i < 1000 && cache.isIndexing(); ++i) {
        AsyncEventQueue::pumpThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(cache.isIndexing());
    const std::vector<PresetEntry*> found = cache.search("Sibilance");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->path, deEsser.string());
    EXPECT_EQ(found[0]->author, "Kelvarine");
    EXPECT_GE(cache.search("Mastering").size(), 5u);
}

TEST_F(ModuleTest, LaterStartsInstallOnlyIntoAnEmptyPresetRoot)
{
    registered().reset(); // the first start of this version
    fs::remove_all(presetRoot());

    const std::string factory = "factory";
    writeFile(presetRoot() / "Keys" / "Dedirividad Sustained.klp", factory);
    writeFile(presetRoot() / "Mine.klp", "user preset");
    {
        // The checksum matches, so on a first start this file would be deleted. It survives
        // because obsolete presets are cleared only when a version starts for the first time, and
        // the earlier instance has already used up that start.
        auto plugin = registered({{"Keys/Dedirividad Sustained.klp", crcOf(factory)}});
        EXPECT_FALSE(plugin->versionInfo()->firstStartOfVersion());
    }
    // Not a first start: the filled root is left alone.
    EXPECT_TRUE(fs::exists(presetRoot() / "Keys" / "Dedirividad Sustained.klp"));
    EXPECT_FALSE(fs::exists(presetRoot() / factoryPreset));

    // With the root gone, the next start installs the factory presets although it is not a first
    // start.
    fs::remove_all(presetRoot());
    registered().reset();
    EXPECT_TRUE(fs::exists(presetRoot() / factoryPreset));
}

TEST_F(ModuleTest, RestoringFactoryPresetsOverwritesOnlyWhenAsked)
{
    auto plugin = registered();
    writeFile(presetRoot() / factoryPreset, "changed");
    // Without overwriting, a file that already exists is skipped and the call still reports
    // success. The edited text must therefore come back unchanged.
    EXPECT_TRUE(plugin->installFactoryPresets(false));
    std::string bytes;
    ASSERT_TRUE(readFileBytes((presetRoot() / factoryPreset).string(), bytes));
    EXPECT_EQ(bytes, "changed");
    EXPECT_TRUE(plugin->installFactoryPresets(true));
    ASSERT_TRUE(readFileBytes((presetRoot() / factoryPreset).string(), bytes));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. It shows that the text "changed" was replaced by a real preset file.
    EXPECT_EQ(bytes.rfind("[Preset]", 0), 0u);
    EXPECT_NE(plugin->presetManager(-1)->findPresetByName("Gentle Glue", PresetManager::MainRootOnly), nullptr);
}

// --- Names and track context ----------------------------------------------------------

TEST_F(ModuleTest, NewInstancesOnUnnamedTracksAreNamedAfterTheProductAndMadeUnique)
{
    auto a = registered();
    auto b = registered();
    auto c = registered();
    EXPECT_STREQ(a->instanceName(), "Quellix");
    EXPECT_STREQ(b->instanceName(), "Quellix (2)");
    EXPECT_STREQ(c->instanceName(), "Quellix (3)");
    // The list is kept in name order.
    IGenericPluginInstanceList* list = a->instanceList();
    EXPECT_STREQ(list->getInstance(0)->instanceName(), "Quellix");
    EXPECT_STREQ(list->getInstance(2)->instanceName(), "Quellix (3)");

    // Freed names are taken again.
    b.reset();
    auto d = registered();
    EXPECT_STREQ(d->instanceName(), "Quellix (2)");
}

TEST_F(ModuleTest, TrackRenamesInstancesThatFollowIt)
{
    auto a = registered();
    auto b = registered();
    NoteListener listenerA, listenerB;
    a->setInterfaceListener(&listenerA);
    b->setInterfaceListener(&listenerB);

    GenericPlugin::TrackContext track;
    track.trackName = "Vocals";
    track.trackColour = 0x102030;
    track.path = {1, 4};
    track.trackPosition = 1;
    track.document = "/songs/take.prj";
    a->updateTrackContext(track);
    EXPECT_STREQ(a->instanceName(), "Vocals");
    // The order of the two notes matters. The colour-only update further down produces just the
    // first, so the second goes with the change of name.
    EXPECT_EQ(listenerA.take(), (std::vector<Note>{{-1033, 0}, {-1031, 0}}));
    const std::int32_t* path = nullptr;
    std::int32_t count = 0;
    EXPECT_EQ(a->trackContext()->indexPath(path, count), 1);
    // Must hold before the path is indexed. The path {1, 4} set above comes back as a pointer and
    // a count of 2.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(path[1], 4);

    a->updateTrackContext(track); // nothing new
    EXPECT_TRUE(listenerA.take().empty());
    track.trackColour = 0x405060; // colour only: no rename
    a->updateTrackContext(track);
    EXPECT_EQ(listenerA.take(), (std::vector<Note>{{-1033, 0}}));

    // A typed name stays when the track is renamed; the same track name on a
    // second instance is made unique.
    b->setInstanceName("Lead");
    // Discards the notes caused by typing the name, so that the next check sees only those from
    // the track update.
    listenerB.take();
    track.trackName = "Vocals";
    b->updateTrackContext(track);
    EXPECT_STREQ(b->instanceName(), "Lead");
    EXPECT_EQ(listenerB.take(), (std::vector<Note>{{-1033, 0}}));
    // An empty name drops the typed one and lets the instance follow its track again. The track is
    // "Vocals", which the first instance already uses, hence the added number.
    b->setInstanceName("");
    EXPECT_STREQ(b->instanceName(), "Vocals (2)");

    // The listeners are locals declared after the plug-ins and are destroyed before them, so they
    // are detached while both still exist.
    a->setInterfaceListener(nullptr);
    b->setInterfaceListener(nullptr);
}

// --- Instance proxies --------------------------------------------------------------------

TEST_F(ModuleTest, ProxyForwardsWhileTheInstanceLivesAndIsSafeAfterwards)
{
    // Stays registered to the end, so the module globals and the instance list outlive the target.
    // The proxy is thus tested against a list that exists but no longer holds its instance.
    auto keeper = registered();
    auto target = registered({}, 1);
    target->setInstanceName("Bass");
    GenericPlugin::TrackContext track;
    track.trackName = "Bass Track";
    target->updateTrackContext(track);

    auto proxy = std::make_unique<GenericPlugin::InstanceProxy>(*target);
    EXPECT_EQ(proxy->interfaceVersion(), 0);
    EXPECT_EQ(proxy->productFolderName(), nullptr);
    EXPECT_EQ(proxy->instanceNumber(), target->instanceNumber());
    EXPECT_TRUE(proxy->hasInstanceNumber(target->instanceNumber()));
    EXPECT_STREQ(proxy->instanceName(), "Bass");
    EXPECT_STREQ(proxy->displayName(), "Bass");
    EXPECT_EQ(proxy->code(), target->code());
    EXPECT_EQ(proxy->channelConfiguration(), chl::layoutStereo);
    EXPECT_EQ(proxy->audioSourceCount(), 1);
    EXPECT_EQ(proxy->extraLevelSourceCount(), 1);
    EXPECT_EQ(proxy->levelSourcesPerChannel(), 0);
    EXPECT_STREQ(proxy->trackContext()->name(), "Bass Track");
    proxy->setInstanceName("Sub");
    EXPECT_STREQ(target->instanceName(), "Sub");
    ILevelSource* level = proxy->extraLevelSource(0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->level(ILevelSource::currentLevel), target->extraLevelSource(0)->level(ILevelSource::currentLevel));

    // Fetched while the instance lives and read again after its deletion. It must then point to an
    // empty string, so the proxy has to keep the text in storage of its own and clear it in place.
    const char* nameBefore = proxy->instanceName();
    target.reset(); // unregistered and deleted
    // Everything answers from the proxy's own storage or its defaults.
    EXPECT_STREQ(proxy->instanceName(), "");
    EXPECT_STREQ(nameBefore, "");
    EXPECT_STREQ(proxy->displayName(), "");
    EXPECT_EQ(proxy->code(), 0);
    EXPECT_EQ(proxy->channelConfiguration(), 1);
    EXPECT_EQ(proxy->changeCount(), 0);
    EXPECT_EQ(proxy->createEditor(nullptr), nullptr);
    EXPECT_STREQ(proxy->trackContext()->name(), "Bass Track"); // the last copy
    proxy->setInstanceName("Gone");
    // An arbitrary value that a working hook could change. Finding it untouched shows that the
    // call does nothing without an instance.
    float out = 5.0f;
    proxy->instanceHook(out, 1.0f);
    EXPECT_EQ(out, 5.0f);
    EXPECT_EQ(level->level(ILevelSource::heldPeak), 0.0f);
    level->resetPeak();
    level->resetClip();
    IAudioSource* audio = proxy->audioSource(0);
    ASSERT_NE(audio, nullptr);
    // Locking must still work and stay balanced without an instance. The source then reports no
    // blocks or channels, and the lock depth returns to 0.
    audio->lock();
    EXPECT_EQ(audio->blockCount(), 0);
    EXPECT_EQ(audio->channelCount(), 0);
    EXPECT_EQ(audio->blockLength(), 0);
    audio->unlock();
    EXPECT_EQ(proxy->lockDepthCount(), 0);
    EXPECT_STREQ(keeper->instanceName(), "Quellix");
}

TEST_F(ModuleTest, ProxyFindsItsInstanceAfterOthersMovedInFront)
{
    auto target = registered();
    target->setInstanceName("Zed");
    GenericPlugin::InstanceProxy proxy(*target);
    EXPECT_STREQ(proxy.instanceName(), "Zed");
    std::vector<std::unique_ptr<ModulePlugin>> others;
    // The list is sorted by name, so every "Quellix" goes before "Zed" and the target moves from
    // index 0 to 3. A proxy that trusted a remembered index would now answer for another instance.
    for (int i = 0; i < 3; ++i)
        others.push_back(registered()); // each is inserted in front
    EXPECT_STREQ(target->instanceList()->getInstance(3)->instanceName(), "Zed");
    EXPECT_STREQ(proxy.instanceName(), "Zed");
    EXPECT_EQ(proxy.findInstance(), static_cast<IGenericPluginInstance*>(target.get()));
}

TEST_F(ModuleTest, ProxyAudioLocksTickTheInstanceAtMostEvery5Ms)
{
    auto keeper = registered();
    auto target = registered({}, 1);
    ExchangeCounter adapter;
    target->setAdapter(&adapter);
    GenericPlugin::InstanceProxy proxy(*target);
    IAudioSource* audio = proxy.audioSource(0);
    ASSERT_NE(audio, nullptr);

    audio->lock();
    EXPECT_EQ(proxy.lockDepthCount(), 1);
    audio->lock(); // nested: no second tick
    audio->unlock();
    audio->unlock();
    // Only the outermost lock ticks, so two nested locks make one exchange.
    EXPECT_EQ(adapter.exchanges, 1);

    // The last exchange was at 1000. At 1003 just 3 ms have passed and nothing is exchanged; two
    // more make 1005, exactly 5 ms, which is enough.
    target->clock += 3; // closer than the minimum: display data is exchanged once
    audio->lock();
    audio->unlock();
    EXPECT_EQ(adapter.exchanges, 1);
    target->clock += 2;
    audio->lock();
    audio->unlock();
    EXPECT_EQ(adapter.exchanges, 2);

    // With an editor attached only the editor's own tick runs.
    NoteListener editor;
    target->setInterfaceListener(&editor);
    // Well past the 5 ms limit, so the attached listener is the only thing that can hold the
    // exchange back.
    target->clock += 10;
    audio->lock();
    audio->unlock();
    EXPECT_EQ(adapter.exchanges, 2);
    target->setInterfaceListener(nullptr);
}

TEST_F(ModuleTest, WithThePresetCacheFeatureTheCacheLivesWithTheGlobals)
{
    GenericPluginInfo info = moduleInfo();
    info.featureFlags |= GenericPluginInfo::featurePresetCache;
    // Uses the base class directly, which has no destructor of its own here to unregister it, so
    // the test makes that call before deleting the object.
    auto plugin = std::make_unique<GenericPlugin>(info, chl::layoutStereo);
    plugin->registerInstance();
    ASSERT_NE(plugin->presetManager(-1), nullptr);
    EXPECT_NE(plugin->presetManager(-1)->cache(), nullptr);
    EXPECT_TRUE(plugin->installFactoryPresets(false));
    plugin->unregisterInstance();
    plugin.reset();
    EXPECT_EQ(GenericPlugin::sharedSettings(), nullptr);
}

TEST_F(ModuleTest, PluginDestroyedWithoutUnregisteringLeavesTheList)
{
    auto keeper = registered();
    // A plain base object on purpose: nothing in the test calls unregisterInstance, so the base
    // destructor has to take it off the list. Otherwise the list and the proxy would be left with
    // a pointer to a deleted object.
    auto forgetful = std::make_unique<GenericPlugin>(moduleInfo(), chl::layoutStereo);
    forgetful->registerInstance();
    GenericPlugin::InstanceProxy proxy(*forgetful);
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 2);
    forgetful.reset();
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 1);
    EXPECT_EQ(keeper->instanceList()->instanceCount(), 1);
    EXPECT_STREQ(proxy.instanceName(), "");
}

// A module with two extra preset managers, each on a folder of its own.
class TwoRootsPlugin final : public GenericPlugin
{
public:
    explicit TwoRootsPlugin(std::vector<fs::path> roots) : GenericPlugin(moduleInfo(), chl::layoutStereo), roots(std::move(roots))
    {
    }
    ~TwoRootsPlugin() override { unregisterInstance(); }

    // The base call makes the usual globals first; the extra managers are then added in the order
    // of the roots, so index 0 is the first folder. The managers belong to the module, and later
    // instances share them.
    void createGlobals() override
    {
        GenericPlugin::createGlobals();
        for (const fs::path& root : roots)
            addExtraPresetManager(std::make_unique<PresetManager>(root.string() + "/", ".klp", 2500, nullptr));
    }

    std::vector<fs::path> roots;
};

// Kept for a preset manager; on deletion it reads its manager, so deleting it
// after the manager is caught by the address sanitizer.
class ManagerNote final : public GenericPlugin::OwnedObject
{
public:
    ManagerNote(std::string name, const PresetManager* manager, std::vector<std::string>& gone)
        : name(std::move(name)), manager(manager), gone(gone)
    {
    }
    // Records that the object is gone and reads the manager's path while doing so. The manager
    // must still be alive at this point.
    ~ManagerNote() override { gone.push_back(name + (manager->path().empty() ? " (no root)" : "")); }

    std::string name;
    const PresetManager* manager;
    std::vector<std::string>& gone;
};

TEST_F(ModuleTest, EveryInstanceHasOneListOfOwnedObjectsPerExtraPresetManager)
{
    const std::vector<fs::path> roots = {documents.path() / "Extra A", documents.path() / "Extra B"};
    for (const fs::path& root : roots)
        fs::create_directories(root);
    // Declared before the plug-ins because the notes they own write to it from their destructors.
    std::vector<std::string> gone;
    auto first = std::make_unique<TwoRootsPlugin>(roots);
    first->registerInstance();
    auto second = std::make_unique<TwoRootsPlugin>(roots);
    second->registerInstance();

    for (GenericPlugin* plugin : {static_cast<GenericPlugin*>(first.get()), static_cast<GenericPlugin*>(second.get())}) {
        ASSERT_EQ(plugin->presetManagerObjectListCount(), 2);
        for (std::int32_t index : {0, 1}) {
            ASSERT_NE(plugin->presetManagerObjects(index), nullptr);
            EXPECT_TRUE(plugin->presetManagerObjects(index)->empty());
            EXPECT_NE(plugin->presetManager(index), nullptr);
        }
        EXPECT_EQ(plugin->presetManagerObjects(2), nullptr);
        EXPECT_EQ(plugin->presetManagerObjects(-1), nullptr);
    }
    // The managers are shared, but the lists of owned objects belong to the single instance.
    EXPECT_NE(first->presetManagerObjects(0), second->presetManagerObjects(0));

    auto add = [&](GenericPlugin& plugin, std::int32_t index, const std::string& name) {
        plugin.presetManagerObjects(index)->push_back(
            std::make_unique<ManagerNote>(name, plugin.presetManager(index), gone));
    };
    add(*first, 0, "first A");
    add(*first, 1, "first B1");
    add(*first, 1, "first B2");
    add(*second, 0, "second A");
    add(*second, 1, "second B");

    first.reset();
    // Sorted because the order in which the objects are deleted is not laid down; only which ones
    // are gone counts.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"first A", "first B1", "first B2"}));
    EXPECT_EQ(second->presetManagerObjects(0)->size(), 1u);
    EXPECT_EQ(second->presetManagerObjects(1)->size(), 1u);

    // The last instance: its objects go while the managers still exist.
    gone.clear();
    // Unregisters without deleting, so that the emptied lists can still be queried through the
    // live object. The destructor unregisters a second time, and the unchanged count at the end
    // shows that this deletes nothing more.
    second->unregisterInstance();
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::string>{"second A", "second B"}));
    EXPECT_EQ(second->presetManagerObjectListCount(), 0);
    EXPECT_EQ(second->presetManagerObjects(0), nullptr);
    second.reset();
    EXPECT_EQ(gone.size(), 2u);
}

TEST(GenericPluginModule, ProductListsItsRetiredKeysPreset)
{
    // The path is relative to the preset root and uses a forward slash, the same form as the lists
    // the first-start tests pass in.
    const auto list = quellixObsoleteFactoryPresets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].relativePath, "Keys/Dedirividad Sustained.klp");
}

TEST(GenericPluginModule, UnregisteredPluginsLeaveTheModuleAlone)
{
    ModulePlugin plugin;
    EXPECT_FALSE(plugin.registered());
    EXPECT_EQ(plugin.presetManagerObjectListCount(), 0);
    // Must do nothing for an instance that was never registered. It runs again from the
    // destructor, so the module count may not fall below zero either time.
    plugin.unregisterInstance();
    EXPECT_EQ(GenericPlugin::moduleInstanceCount(), 0);
}

} // namespace
