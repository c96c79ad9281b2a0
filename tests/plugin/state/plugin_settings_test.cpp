/*
 * Checks how a plug-in's own settings and the settings shared between instances travel between
 * properties, the registry store and the global state behind the pluginsettings functions. Most
 * tests plant raw values under the product key, register a plug-in, then look at the clamped
 * properties, the save counters or the store itself. Registration runs in a fixed order: create
 * the settings objects, load them, and then switch auto-save on. Shared settings, editor layout
 * and module flags are static and outlive a plug-in, so the fixture resets them around each test.
 */
#include "plugin/state/plugin_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/settings_fixtures.h"
#include "plugin/snapshot_test_plugin.h"
#include "support/scoped_app_data.h"
#include "support/temp_folder.h"

namespace {

using testsupport::CountingSettings;
using testsupport::CountingSharedSettings;
using testsupport::productLayout;
using testsupport::SnapshotTestPlugin;

class SettingsPlugin final : public SnapshotTestPlugin
{
public:
    explicit SettingsPlugin(const VersionInfo& version) : version(version) {}
    const VersionInfo* versionInfo() const override { return &version; }
    // Index -1 yields the attached manager, which may still be null; other indices give null.
    PresetManager* presetManager(std::int32_t index) const override { return index == -1 ? manager : nullptr; }
    // The fixture's settings() downcasts to CountingSettings, so this override must keep returning
    // that type.
    Settings* newSettings() override { return new CountingSettings(*this, version); }

    // Held by reference, so the VersionInfo must outlive the plug-in.
    const VersionInfo& version;
    // Borrowed from the test that sets it; this class does not delete it. It stays null for
    // plug-ins made by registerPlugin().
    PresetManager* manager = nullptr;
};

class PluginSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("QX_DOCUMENTS_DIR", documents.path().c_str(), 1);
        GenericPlugin::setEditorLayout(productLayout());
        version = std::make_unique<VersionInfo>("Quellix");
        // The key depends on the major version, so values of another major version sit under a
        // different key. The legacy folder test relies on that.
        productKey = getRegistryKeyPath(version->productName(), version->version().major);
        // Loading settings can change these globals, so each test starts again from no flags, mode
        // 1 and no scale override.
        pluginsettings::setModuleFlags(0);
        pluginsettings::setGraphicsAccelerationMode(1);
        pluginsettings::setBackingScaleOverride(0.0f);
    }
    void TearDown() override
    {
        // The plug-in is destroyed while the shared settings and the layout it was registered with
        // are still in place.
        plugin.reset();
        GenericPlugin::setSharedSettings(nullptr);
        GenericPlugin::setEditorLayout(EditorLayout{});
        ::unsetenv("QX_DOCUMENTS_DIR");
    }

    // Registration order: objects, first load, then auto-save on.
    void registerPlugin()
    {
        // The new plug-in is built before the assignment destroys the previous one, so calling
        // this repeatedly briefly has two instances alive.
        plugin = std::make_unique<SettingsPlugin>(*version);
        // Existing shared settings are kept, which makes a second call behave like a later
        // instance. Tests that want a fresh first load set them to null beforehand.
        if (GenericPlugin::sharedSettings() == nullptr)
            GenericPlugin::setSharedSettings(std::make_unique<CountingSharedSettings>(*version));
        plugin->createSettings();
        plugin->loadRegistrySettings();
        // Auto-save comes on after the load, so the values arriving from the store do not count as
        // edits and are not written straight back. Shared settings kept from an earlier
        // registration already have it on while they load again.
        plugin->settings()->autoSave = true;
        GenericPlugin::sharedSettings()->autoSave = true;
    }
    // Both accessors dereference without a check, so they are valid only after registerPlugin()
    // has created the objects.
    CountingSettings& settings() { return static_cast<CountingSettings&>(*plugin->settings()); }
    CountingSharedSettings& shared() { return static_cast<CountingSharedSettings&>(*GenericPlugin::sharedSettings()); }

    void writeInt(const std::string& key, const char* name, std::int32_t value)
    {
        // The writer's lifetime ends with this call, before a plug-in loads from the same key.
        RegistryWriter writer(key);
        writer.serializeInt(name, value, value);
    }
    std::int32_t readInt(const std::string& key, const char* name)
    {
        RegistryReader reader(key);
        // No test stores -12345, so getting it back means that the value is absent.
        return reader.serializeInt(name, -12345, -12345);
    }
    // Takes the whole store, so a comparison notices a write to any key and not just those the
    // test names.
    std::string storeBytes()
    {
        std::string bytes;
        readFileBytes(platform::registryStorePath(), bytes);
        return bytes;
    }

    // Members are destroyed in reverse order: the plug-in goes before the version it refers to,
    // and both go before the two folders.
    testsupport::ScopedAppDataFolder appData;
    testsupport::TempFolder documents;
    std::unique_ptr<VersionInfo> version;
    std::string productKey;
    std::unique_ptr<SettingsPlugin> plugin;
};

TEST_F(PluginSettingsTest, DefaultsAndRanges)
{
    // Nothing was stored beforehand, so these are the built-in defaults. With no saved size the
    // editor starts at its minimum, 740 wide.
    registerPlugin();
    EXPECT_EQ(settings().layout.get(), 2);
    EXPECT_EQ(settings().layout.min(), -1);
    EXPECT_EQ(settings().layout.max(), 3);
    EXPECT_EQ(settings().panels.max(), 2);
    EXPECT_EQ(settings().width.min(), 740); // the smallest full size
    EXPECT_EQ(settings().height.min(), 450);
    EXPECT_EQ(settings().width.get(), 740);
    EXPECT_EQ(settings().width.max(), 16000);
    EXPECT_EQ(settings().height.max(), 12000);
    EXPECT_TRUE(shared().presetBrowserTypeToSearch.get());
    EXPECT_FALSE(shared().enableMidiProgramChanges.get());
    EXPECT_EQ(shared().graphicsAcceleration.get(), 1);
    // A retina value of 1 is a switch and not a percentage; it maps to scale 0.0, meaning no
    // override.
    EXPECT_EQ(shared().retinaEnabled.get(), 1);
    EXPECT_TRUE(shared().showComponentDisplays.get());
    EXPECT_TRUE(shared().showInteractiveHelp.get());
}

// The lower bound follows the layout: a resizable editor accepts -1 to 3, a fixed one 0 to 3. A
// stored -1 therefore loads as -1 in the first case and as 0 in the second, while 7 becomes 3 in
// both.
TEST_F(PluginSettingsTest, StoredLayoutOutsideTheRangeIsClamped)
{
    struct Case
    {
        bool resizable;
        std::int32_t stored;
        std::int32_t loaded;
    };
    const Case cases[] = {{true, 7, 3}, {true, -1, -1}, {true, -5, -1}, {false, -1, 0}, {false, 7, 3}, {true, 1, 1}};
    for (const Case& c : cases) {
        // Set before registration, because the range of the layout property depends on it.
        GenericPlugin::setEditorLayout(productLayout(c.resizable));
        writeInt(productKey, "InterfaceLayout", c.stored);
        registerPlugin();
        EXPECT_EQ(settings().layout.get(), c.loaded) << c.resizable << " " << c.stored;
        // Without this the next round would reload the old shared settings with auto-save on,
        // instead of making a first load.
        GenericPlugin::setSharedSettings(nullptr);
    }
}

TEST_F(PluginSettingsTest, RetinaValueClampsAndSetsTheScale)
{
    struct Case
    {
        std::int32_t stored;
        std::int32_t loaded;
        float scale;
    };
    // The stored value is first clamped to 0 to 300 and the scale is then derived from the result.
    // 500 loads as 300 and gives 3.0, -4 loads as 0 and gives 1.0, and 50 stays 50 but its scale
    // is raised to 1.0.
    const Case cases[] = {{500, 300, 3.0f}, {0, 0, 1.0f}, {1, 1, 0.0f}, {50, 50, 1.0f}, {150, 150, 1.5f}, {-4, 0, 1.0f}};
    for (const Case& c : cases) {
        writeInt(productKey, "RetinaEnabled", c.stored);
        registerPlugin();
        EXPECT_EQ(shared().retinaEnabled.get(), c.loaded) << c.stored;
        EXPECT_FLOAT_EQ(pluginsettings::backingScaleOverride(), c.scale) << c.stored;
        GenericPlugin::setSharedSettings(nullptr);
    }
}

// The maker key wins for the global values, but the properties keep what the product key says.
// Acceleration is 2 in the property and 0 globally; retina 200 gives scale 2.0 while the property
// stays at its default of 1.
TEST_F(PluginSettingsTest, MakerWideValuesOverrideOnlyWhatTheToolkitSees)
{
    writeInt(productKey, "GraphicsAcceleration", 2);
    writeInt(std::string(makerRegistryKey), "GraphicsAcceleration", 0);
    writeInt(std::string(makerRegistryKey), "RetinaEnabled", 200);
    registerPlugin();
    EXPECT_EQ(shared().graphicsAcceleration.get(), 2);
    EXPECT_EQ(pluginsettings::graphicsAccelerationMode(), 0);
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleOverride(), 2.0f);
    EXPECT_EQ(shared().retinaEnabled.get(), 1);
}

TEST_F(PluginSettingsTest, FirstLoadWritesNothing)
{
    // Out of range on purpose: loading clamps it to 3 in memory, and a load that saved would
    // replace the 7 in the store.
    writeInt(productKey, "InterfaceLayout", 7);
    writeInt(productKey, "showInteractiveHelp", 0);
    const std::string before = storeBytes();
    // The time stamp can reveal a rewrite with identical contents, which comparing the bytes
    // cannot.
    const auto stamp = std::filesystem::last_write_time(platform::registryStorePath());
    registerPlugin();
    EXPECT_EQ(settings().layout.get(), 3);
    EXPECT_FALSE(shared().showInteractiveHelp.get());
    EXPECT_EQ(settings().saves, 0);
    EXPECT_EQ(shared().saves, 0);
    EXPECT_EQ(storeBytes(), before);
    EXPECT_EQ(std::filesystem::last_write_time(platform::registryStorePath()), stamp);
    EXPECT_EQ(readInt(productKey, "InterfaceLayout"), 7);
}

TEST_F(PluginSettingsTest, EveryChangeSavesOnceAndABatchSavesOnce)
{
    registerPlugin();
    settings().width = 900;
    EXPECT_EQ(settings().saves, 1);
    EXPECT_EQ(readInt(productKey, "InterfaceWidth"), 900);
    // Assigning an equal value is not a change, so the counter stays at 1.
    settings().width = 900; // unchanged
    EXPECT_EQ(settings().saves, 1);

    {
        // The scope holds saves back until its destructor runs, so the four changes below leave
        // the counter at 1 inside the braces and raise it to 2 at the closing one.
        UpdateScope batch(settings());
        settings().layout = -1;
        settings().width = 1200;
        settings().height = 800;
        settings().panels = 1;
        EXPECT_EQ(settings().saves, 1);
    }
    EXPECT_EQ(settings().saves, 2);
    EXPECT_EQ(readInt(productKey, "InterfaceLayout"), -1);
    EXPECT_EQ(readInt(productKey, "InterfaceWidth"), 1200);
    EXPECT_EQ(readInt(productKey, "InterfaceHeight"), 800);
    EXPECT_EQ(readInt(productKey, "InterfacePanels"), 1);

    // The hint starts as true here, so assigning false is a real change and accounts for the first
    // of the two saves.
    shared().showWelcomeHint = false; // set by the first start
    shared().enableMidiProgramChanges = true;
    EXPECT_EQ(shared().saves, 2);
    EXPECT_EQ(readInt(productKey, "EnableMIDIProgramChanges"), 1);
}

TEST_F(PluginSettingsTest, LaterInstanceLoadsWithOneSaveOfTheSharedSettings)
{
    registerPlugin();
    // Keeps the first instance alive while a second one registers against the same shared
    // settings.
    auto first = std::move(plugin);
    writeInt(productKey, "showInteractiveHelp", 0);
    writeInt(productKey, "GraphicsAcceleration", 3);
    writeInt(productKey, "RetinaEnabled", 125);
    // The three values written above all differ from what the shared settings hold. Loading them
    // again has auto-save on, yet must end in a single save and not three.
    const int before = shared().saves;
    registerPlugin();
    EXPECT_EQ(shared().saves, before + 1);
    EXPECT_FALSE(shared().showInteractiveHelp.get());
    EXPECT_EQ(shared().graphicsAcceleration.get(), 3);
    // The second instance has its own settings object, whose auto-save was still off during its
    // load.
    EXPECT_EQ(settings().saves, 0);
    // Ends the later instance first; the other follows at the end of the test body, before
    // TearDown drops the shared settings.
    plugin.reset();
}

TEST_F(PluginSettingsTest, KeysStoredFollowTheLayout)
{
    // A fixed-size editor has no size to remember, so writing stores the layout and the panels but
    // no width.
    GenericPlugin::setEditorLayout(productLayout(false));
    registerPlugin();
    plugin->writeRegistrySettings();
    EXPECT_EQ(readInt(productKey, "InterfaceLayout"), 2);
    EXPECT_EQ(readInt(productKey, "InterfacePanels"), 0);
    EXPECT_EQ(readInt(productKey, "InterfaceWidth"), -12345);
    RegistryReader reader(productKey);
    // The fallback text tells a key that was written from one that is absent.
    EXPECT_EQ(reader.serializeString("ScalingAdjustments", "x", "missing"), "");

    pluginsettings::setModuleFlags(pluginsettings::noScalingAdjustments);
    // Clears what the first write left behind; otherwise the old entry would hide whether the flag
    // suppresses the key.
    platform::deleteRegistryKey(productKey);
    plugin->writeRegistrySettings();
    EXPECT_EQ(reader.serializeString("ScalingAdjustments", "x", "missing"), "missing");
}

// The stored value feeds a module flag, but writing the settings does not create it again once the
// key is deleted.
TEST_F(PluginSettingsTest, SideChainDefaultIsOnlyRead)
{
    writeInt(productKey, "VST2_DefaultToNoSideChain", 1);
    registerPlugin();
    EXPECT_EQ(pluginsettings::moduleFlags() & pluginsettings::vst2DefaultToNoSideChain, 1);
    platform::deleteRegistryKey(productKey);
    plugin->writeRegistrySettings();
    EXPECT_EQ(readInt(productKey, "VST2_DefaultToNoSideChain"), -12345);
}

TEST_F(PluginSettingsTest, FirstStartOfTheVersionShowsTheWelcomeHint)
{
    ASSERT_TRUE(version->firstStartOfVersion());
    registerPlugin();
    EXPECT_TRUE(shared().showWelcomeHint.get());
    // A second VersionInfo for the same product no longer reports a first start, so the start has
    // been recorded by this point.
    VersionInfo again("Quellix");
    EXPECT_FALSE(again.firstStartOfVersion());
}

TEST_F(PluginSettingsTest, MissingPresetFolderFallsBackToTheDefault)
{
    testsupport::TempFolder presets;
    const std::string defaultFolder = version->getDefaultPresetFolder();
    // The fallback folder must exist, since the point of the test is that a stored folder which
    // does not exist gets replaced.
    std::filesystem::create_directories(defaultFolder);
    PresetManager manager(presets.path().string() + "/", ".klp", presetScanBudgetMs, nullptr);

    struct Case
    {
        std::string stored;
        std::string expected;
    };
    testsupport::TempFolder other;
    const Case cases[] = {
        {presets.path().string() + "/gone/", defaultFolder},
        {other.path().string() + "/", other.path().string() + "/"},
    };
    for (const Case& c : cases) {
        RegistryWriter(productKey).serializeString("PresetFolder", c.stored, c.stored);
        // Built by hand because registerPlugin() loads at once, leaving no moment to attach the
        // manager whose path the load changes.
        plugin = std::make_unique<SettingsPlugin>(*version);
        plugin->manager = &manager;
        plugin->loadRegistrySettings();
        EXPECT_EQ(manager.path(), c.expected) << c.stored;
    }
    // The last case left the manager on the other folder, and that path must reach the store.
    plugin->writeRegistrySettings();
    RegistryReader reader(productKey);
    EXPECT_EQ(reader.serializeString("PresetFolder", "", ""), manager.path());
}

TEST_F(PluginSettingsTest, LegacyPresetFolderBecomesAnExtraRoot)
{
    testsupport::TempFolder presets;
    testsupport::TempFolder legacy;
    PresetManager manager(presets.path().string() + "/", ".klp", presetScanBudgetMs, nullptr);
    plugin = std::make_unique<SettingsPlugin>(*version);
    plugin->manager = &manager;
    // With no key for version 1, the call has to leave the list of extra roots empty.
    plugin->addLegacyPresetFolder(1); // nothing stored
    EXPECT_TRUE(manager.extraRoots().empty());
    // Built with major version 2, the number passed below, which also appears in the name of the
    // new root.
    const std::string key = getRegistryKeyPath(version->productName(), 2);
    RegistryWriter(key).serializeString("PresetFolder", legacy.path().string(), "");
    plugin->addLegacyPresetFolder(2);
    ASSERT_EQ(manager.extraRoots().size(), 1u);
    EXPECT_EQ(manager.extraRoots()[0]->name(), "V2 Preset Folder");
}

// 1 means no override, values below 100 are raised to 1.0, and from 100 on the value is a
// percentage, so 300 gives 3.0.
TEST(BackingScaleTest, ScaleRule)
{
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleFromRetinaValue(1), 0.0f);
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleFromRetinaValue(0), 1.0f);
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleFromRetinaValue(99), 1.0f);
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleFromRetinaValue(100), 1.0f);
    EXPECT_FLOAT_EQ(pluginsettings::backingScaleFromRetinaValue(300), 3.0f);
}

} // namespace

// The audio thread asks whether program changes are on; it sees the setting
// as loaded and as changed later.
TEST_F(PluginSettingsTest, ProgramChangeSettingReachesItsAtomicMirror)
{
    writeInt(productKey, "EnableMIDIProgramChanges", 1);
    registerPlugin();
    EXPECT_TRUE(shared().enableMidiProgramChanges.get());
    EXPECT_TRUE(shared().midiProgramChangesOn());
    // No load happens between the assignment and the check, so the mirror must follow the property
    // change itself.
    shared().enableMidiProgramChanges = false;
    EXPECT_FALSE(shared().midiProgramChangesOn());
}
