#pragma once
// Persistent preferences of the plug-in, kept in the current user's registry
// below the product key. Each object loads and saves itself through one
// serialize function; once auto-save is on, every property change saves it
// (a change inside an update group saves once when the group ends).
#include <atomic>
#include <cstdint>
#include <string>

#include "core/events/property.h"
#include "core/io/setting_serializer.h"
#include "core/events/updated_object.h"
#include "plugin/generic_plugin.h"

class GenericPlugin::SettingsBase : public PropertyOwner, public UpdatedObject
{
public:
    explicit SettingsBase(const VersionInfo& version);
    ~SettingsBase() override;

    void propertyChanged(AbstractProperty* property) override;
    // Reads (reader) or writes (writer) every value; empty here.
    virtual void serialize(SettingSerializer& serializer);

    // "Software\Kelvarine\<product>\<major>.0".
    std::string registryKeyPath() const;
    const VersionInfo& version() const { return versionInfo; }

    // False at creation; the plug-in switches it on after registering.
    Property<bool> autoSave;

protected:
    // Writes the object to the product key.
    void update() override;

private:
    const VersionInfo& versionInfo;
};

class GenericPlugin::Settings : public GenericPlugin::SettingsBase
{
public:
    // Ranges follow the plug-in's editor layout and minimum size.
    Settings(GenericPlugin& plugin, const VersionInfo& version);

    void serialize(SettingSerializer& serializer) override;

    LimitedProperty<std::int32_t> layout;  // size index; -1 custom size
    LimitedProperty<std::int32_t> height;  // custom height
    LimitedProperty<std::int32_t> panels;  // bit i shows panel i
    LimitedProperty<std::int32_t> width;   // custom width
    Property<std::string> scalingAdjustments;

private:
    bool storesLayout;
    bool storesSize;
    bool storesPanels;
};

class GenericPlugin::SharedSettings : public GenericPlugin::SettingsBase
{
public:
    explicit SharedSettings(const VersionInfo& version);

    void serialize(SettingSerializer& serializer) override;
    void propertyChanged(AbstractProperty* property) override;

    // enableMidiProgramChanges as the audio thread may read it.
    bool midiProgramChangesOn() const { return programChangesOn.load(std::memory_order_relaxed); }

    Property<bool> presetBrowserTypeToSearch;
    Property<bool> enableMidiProgramChanges;
    Property<std::int32_t> graphicsAcceleration;
    LimitedProperty<std::int32_t> retinaEnabled; // 0 ... 300
    Property<bool> showComponentDisplays;
    Property<bool> showInteractiveHelp;
    Property<bool> showWelcomeHint;

private:
    std::atomic<bool> programChangesOn{false};
};

// Module-wide values for the GUI toolkit and the host adapters.
namespace pluginsettings {

// Renderer choice; 1 until settings are read.
std::int32_t graphicsAccelerationMode();
// 0 follows the monitor, else a fixed scale; 0 until settings are read.
float backingScaleOverride();
void setGraphicsAccelerationMode(std::int32_t mode);
void setBackingScaleOverride(float scale);
// From a "RetinaEnabled" value: 1 follows the monitor (0), other values below
// 100 give 1, 100 and more give value / 100.
float backingScaleFromRetinaValue(std::int32_t value);

enum ModuleFlag : std::int32_t
{
    vst2DefaultToNoSideChain = 1,
    noScalingAdjustments = 2
};
std::int32_t moduleFlags();
void setModuleFlags(std::int32_t flags);

} // namespace pluginsettings
