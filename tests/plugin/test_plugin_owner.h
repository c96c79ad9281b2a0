#pragma once
// A bare plug-in base for parameter tests: keeps the parameter list, records
// aliases and value changes, and lets a test switch the channel layout.
#include <string>
#include <utility>
#include <vector>

#include "plugin/generic_plugin_base.h"
#include "plugin/parameters/plugin_parameter.h"

namespace testsupport {

class TestPluginOwner : public GenericPluginBase
{
public:
    explicit TestPluginOwner(int layout = 1) : GenericPluginBase(GenericPluginInfo{}, layout)
    {
        setParameterCollection(&collection);
    }

    void beginEdit() override {}
    void endEdit() override {}
    std::string name() const override { return "Test"; }
    void setParameter(int index, float value, int) override { changes.emplace_back(index, value); }
    void addParameterAlias(AbstractPluginParameter* parameter, const std::string& alias) override
    {
        aliases.emplace_back(alias, parameter);
    }
    int internString(const std::string&) override { return 0; }

    void setLayout(int layout) { setChannelLayout(layout); }

    ParameterCollection collection;
    std::vector<std::pair<int, float>> changes;
    std::vector<std::pair<std::string, AbstractPluginParameter*>> aliases;
};

} // namespace testsupport
