#pragma once
// Placeholder until the device backing lands; replaced on merge.
#include <vector>

#include "core/events/property.h"

namespace gui {

class IDeviceBacking
{
public:
    virtual ~IDeviceBacking() = default;
    virtual float snap(float value) = 0;
};

class DeviceBacking : public PropertyOwner, public IDeviceBacking
{
public:
    class BackingScaleListener
    {
    public:
        virtual ~BackingScaleListener() = default;
        virtual void backingScaleChanged() = 0;
    };

    void propertyChanged(AbstractProperty*) override {}
    float snap(float value) override { return value; }
    float scale() const { return interfaceScale; }
    void addListener(BackingScaleListener* l) { listeners.push_back(l); }
    void removeListener(BackingScaleListener* l) { std::erase(listeners, l); }

    Property<bool> fullScreen{this, false};

private:
    float interfaceScale = 1.0f;
    std::vector<BackingScaleListener*> listeners;
};

} // namespace gui
