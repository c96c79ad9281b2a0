#pragma once
// A real product plug-in object whose host adapter records every call, for
// editor tests. Tests that use it link the engine library.
#include <cstdint>
#include <memory>

#include "core/channel_layout.h"
#include "engine/quellix_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/recording_plugin_adapter.h"

namespace gui::test {

class RecordingPluginAdapter : public testsupport::RecordingAdapter
{
public:
    explicit RecordingPluginAdapter(std::int32_t layout = chl::layoutStereo) : object(createQuellixPlugin(layout))
    {
        object->setAdapter(this);
    }
    ~RecordingPluginAdapter() override { object.reset(); }

    QuellixPlugin& plugin() { return *object; }

private:
    std::unique_ptr<QuellixPlugin> object;
};

// A host that applies every edit at once, as a host's automation would.
struct EchoingPluginAdapter : RecordingPluginAdapter
{
    using RecordingPluginAdapter::RecordingPluginAdapter;
    void performEdit(std::int32_t index, float value) override
    {
        RecordingPluginAdapter::performEdit(index, value);
        if (AbstractPluginParameter* p = plugin().parameter(index))
            p->setValue(value, GenericPlugin::fromHost);
    }
};

} // namespace gui::test
