/*
 * Provides a plug-in whose parameters hold plain numbers, plus a host that logs selected calls. A
 * parameter change is clamped and stored in PlainParameter and then passed to the owning plug-in,
 * from where notifications can reach RecordingHost. Tests set values through setAll or p, and
 * compare them through values.
 */
#pragma once
// A plug-in object with a few plain 0 ... 1 parameters and recording editor
// and host hooks, for the editor-size, settings and snapshot tests.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/channel_layout.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/numbered_name.h"

namespace testsupport {

// Plain and normalised values are the same number here, so both conversions return their argument
// and expected values can be written down directly.
class PlainParameter : public AbstractPluginParameter
{
public:
    PlainParameter(GenericParameterOwner* owner, const std::string& name) : AbstractPluginParameter(owner, Continuous, name) {}

    float normalise(float v) const override { return v; }
    float denormalise(float n) const override { return n; }
    std::string valueText(float v) const override { return std::to_string(v); }
    float defaultValue() const override { return 0.0f; }
    float maxValue() const override { return 1.0f; }
    float minValue() const override { return 0.0f; }
    float value() const override { return stored; }
    void setValue(float v, int flags) override
    {
        v = std::clamp(v, 0.0f, 1.0f);
        // Compared after clamping, so a request that changes nothing stays silent: at 1.0, setting
        // 1.5 clamps to 1.0 and the owner is not told. The same holds for setting 0 on a new
        // parameter.
        if (std::fabs(v - stored) <= FLT_EPSILON)
            return;
        // Stored before the owner is called, so code that reads value() during the notification
        // already sees the new number.
        stored = v;
        if (owner() != nullptr)
            owner()->setParameter(index(), v, flags);
    }
    void notifyListeners(float) override {}

    float stored = 0.0f;
};

// Plays two roles, adapter and listener, with a list for each. The order within a list is kept,
// but the order between the two lists is not.
class RecordingHost final : public GenericPlugin::Adapter, public GenericPlugin::Listener
{
public:
    void performEdit(std::int32_t, float) override {}
    void controllerMappingChanged() override {}
    void endEdit(std::int32_t) override {}
    void latencyChanged() override {}
    void sendMidiMessage(const MidiRecord&) override {}
    void parameterChanged(std::int32_t index) override { adapterCalls.emplace_back("parameterChanged", index); }
    void presetNameChanged(std::int32_t what) override { adapterCalls.emplace_back("presetNameChanged", what); }
    void exchangeRealTimeData(std::int32_t) override {}
    void sendGenericData(std::int32_t, std::intptr_t) override {}
    void beginEdit(std::int32_t) override {}
    void automateParameter(std::int32_t, float) override {}

    // There is no lock to offer, so callers get null.
    ILock* guiLock() override { return nullptr; }
    void notify(std::int32_t code, std::int32_t value) override { notes.emplace_back(code, value); }

    std::vector<std::pair<std::string, std::int32_t>> adapterCalls;
    std::vector<std::pair<std::int32_t, std::int32_t>> notes;
};

inline GenericPluginInfo snapshotTestInfo()
{
    GenericPluginInfo info;
    info.code = "QX3t";
    info.productName = "Quellix";
    return info;
}

class SnapshotTestPlugin : public GenericPlugin
{
public:
    explicit SnapshotTestPlugin(int count = 6) : GenericPlugin(snapshotTestInfo(), chl::layoutStereo)
    {
        for (int i = 0; i < count; ++i)
            params.push_back(std::make_unique<PlainParameter>(this, testsupport::numberedName("P", i)));
        // Set once the parameters exist, so the state is attached to a plug-in that already has
        // its full parameter list.
        setPresetState(std::make_unique<PresetState>());
    }
    ~SnapshotTestPlugin() override
    {
        // A test's listener may be destroyed separately, so it is detached before the base class
        // is torn down.
        setInterfaceListener(nullptr);
    }

    // Logs the mode and changes the caller's width in place: with widthAdjustment 20, a width of
    // 740 becomes 760. The default of 0 only logs, as the height version does.
    void adjustEditorWidth(std::int32_t& value, std::int32_t mode) override
    {
        widthModes.push_back(mode);
        value += widthAdjustment;
    }
    void adjustEditorHeight(std::int32_t& value, std::int32_t mode) override { heightModes.push_back(mode); }

    // The index is not checked; it must lie between 0 and the constructor's count minus one.
    PlainParameter& p(int i) { return *params[static_cast<std::size_t>(i)]; }
    std::vector<float> values()
    {
        std::vector<float> v;
        for (auto& p : params)
            v.push_back(p->stored);
        return v;
    }
    // Gives neighbouring parameters distinct values 0.01 apart, wrapped below 1: base 0.5 gives
    // parameter 3 about 0.53, and base 0.98 gives it about 0.01. The values go through setValue,
    // so the owner is notified of real changes only.
    void setAll(float base)
    {
        for (std::size_t i = 0; i < params.size(); ++i)
            params[i]->setValue(std::fmod(base + 0.01f * static_cast<float>(i), 1.0f), 0);
    }

    // Held by pointer so that a parameter's address stays the same while the vector grows;
    // references from p remain valid as long as the plug-in lives.
    std::vector<std::unique_ptr<PlainParameter>> params;
    std::vector<std::int32_t> widthModes;
    std::vector<std::int32_t> heightModes;
    std::int32_t widthAdjustment = 0;
};

} // namespace testsupport
