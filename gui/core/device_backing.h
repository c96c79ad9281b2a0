#pragma once
// The backing scale of a window: the monitor's scale quantised to a step, with
// per-step overrides (windowed and full screen) chosen by the user and stored
// as text such as "150:125,F200:250".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/events/property.h"

namespace gui {

class IDeviceBacking
{
public:
    virtual ~IDeviceBacking() = default;
    // Places a logical coordinate on a device pixel edge: floor(v·s + 0.7) / s.
    virtual float snap(float value) = 0;
};

class DeviceBacking : public PropertyOwner, public IDeviceBacking
{
public:
    static constexpr std::int32_t stepCount = 8;
    static constexpr std::array<float, stepCount> steps {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.25f, 2.5f, 3.0f};

    class BackingScaleListener
    {
    public:
        virtual ~BackingScaleListener() = default;
        virtual void backingScaleChanged() = 0;
    };

    DeviceBacking();
    ~DeviceBacking() override = default;
    DeviceBacking(const DeviceBacking&) = delete;
    DeviceBacking& operator=(const DeviceBacking&) = delete;

    static float quantiseScale(float scale);
    static std::int32_t stepIndex(float scale);

    void setDeviceScale(float scale);
    void recompute();
    std::int32_t effectiveScaleIndex() const;
    float snap(float value) override;
    float scale() const { return interfaceScale; }
    std::int32_t deviceStepIndex() const { return deviceIndex; }

    void addListener(BackingScaleListener* listener) { listeners.push_back(listener); }
    void removeListener(BackingScaleListener* listener);

    void parseScaleOverrides(std::string_view text);
    std::string formatScaleOverrides() const;
    static float lookupScale(float deviceScale, std::string_view text);

    void propertyChanged(AbstractProperty* property) override;

    std::int32_t fullScreenDefault = -1;
    Property<bool> fullScreen;
    std::array<std::int32_t, stepCount> windowedOverrides;
    std::array<std::int32_t, stepCount> fullScreenOverrides;

private:
    float interfaceScale = 1.0f;
    std::vector<BackingScaleListener*> listeners; // not owned
    std::int32_t deviceIndex = 0;
};

} // namespace gui
