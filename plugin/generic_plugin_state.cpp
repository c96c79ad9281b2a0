/*
 * Lets the free state functions save, restore and compare a GenericPlugin through the
 * PluginStateOwner interface. Each GenericPlugin method here wraps the object in a short-lived
 * view and passes it, with the caller's reader or writer, to a free function that reaches the
 * plug-in through that view. The view keeps no copies, so what is set through it lands in the
 * plug-in at once.
 */
#include <string>

#include "plugin/generic_plugin.h"
#include "plugin/instances/generic_plugin_instance_list.h"
#include "plugin/state/plugin_state.h"

// The plug-in object as the state code sees it.
namespace {

class PluginStateView final : public PluginStateOwner
{
public:
    explicit PluginStateView(GenericPlugin& plugin) : plugin(plugin) {}

    std::string stateCode() const override { return plugin.info().code; }
    bool writeCurrentParameterBlock(BinaryDataWriter& writer) override { return plugin.writeParameterBlock(writer); }

    std::string statePresetName() const override
    {
        return plugin.presetState() != nullptr ? plugin.presetState()->name.get() : std::string();
    }
    // Dropped without notice when there is no preset state; statePresetName then still returns an
    // empty string.
    void setStatePresetName(const std::string& name) override
    {
        if (plugin.presetState() != nullptr)
            plugin.presetState()->name = name;
    }
    bool statePresetModified() const override
    {
        return plugin.presetState() != nullptr && plugin.presetState()->modified.get();
    }
    void setStatePresetModified(bool modified) override
    {
        if (plugin.presetState() != nullptr)
            plugin.presetState()->modified = modified;
    }

    std::int32_t stateInstanceNumber() const override { return plugin.currentInstanceNumber(); }
    void setStateInstanceNumber(std::int32_t number) override { plugin.setInstanceNumber(number); }
    // Claims the number in the list but does not store it here; that takes setStateInstanceNumber.
    // With the list's counter at 5, reserving 7 succeeds and moves the counter to 8. A list
    // refuses negative numbers and any number that one of its instances, this one included,
    // reports as held.
    bool reserveStateInstanceNumber(std::int32_t number) override
    {
        // Outside any list no other instance can hold the number.
        IGenericPluginInstanceList* list = plugin.instanceList();
        return list == nullptr || list->reserveInstanceNumber(number);
    }

    bool stateUseTrackName() const override { return plugin.useTrackName(); }
    void setStateUseTrackName(bool on) override { plugin.setUseTrackName(on); }
    std::string stateInstanceName() const override { return plugin.instanceName(); }
    void setStateInstanceName(const std::string& name) override { plugin.storeInstanceName(name); }
    bool followsTrackContext() const override { return plugin.info().has(GenericPluginInfo::featureHostContext); }
    void refreshInstanceNameFromTrack() override { plugin.refreshInstanceNameFromTrack(); }

    CustomValueMap& stateCustomValues() override { return plugin.customValues(); }
    std::int32_t statePerTrackIndex() const override { return plugin.perTrackIndex(); }
    void setStatePerTrackIndex(std::int32_t index) override { plugin.setPerTrackIndex(index); }

    void notifyStateEditor(std::int32_t code, std::int32_t value) override { plugin.notifyEditor(code, value); }

private:
    // Not owned: the plug-in must outlive the view, which holds because each view lives for one
    // call only.
    GenericPlugin& plugin;
};

} // namespace

bool GenericPlugin::writeState(BinaryDataWriter& writer)
{
    PluginStateView view(*this);
    // The leading :: is needed, since the member of the same name would otherwise hide the free
    // function.
    return ::writeState(writer, view);
}

bool GenericPlugin::readState(BinaryDataReader& reader)
{
    PluginStateView view(*this);
    return ::readState(reader, view);
}

bool GenericPlugin::stateEquals(BinaryDataReader& reader)
{
    PluginStateView view(*this);
    return ::stateEquals(reader, view);
}

bool GenericPlugin::readCustomValueBlock(BinaryDataReader& reader)
{
    PluginStateView view(*this);
    return ::readCustomValues(reader, view);
}

void GenericPlugin::writeCustomValueBlock(BinaryDataWriter& writer)
{
    PluginStateView view(*this);
    ::writeCustomValues(writer, view, true);
}
