/*
 * Adds a lookup from parameter names and aliases to indices, filled as parameters are registered;
 * unknown names give -1.
 */
#include "plugin/preset_parameter_collection.h"

int PresetParameterCollection::addParameter(AbstractPluginParameter* parameter)
{
    int index = ParameterCollection::addParameter(parameter);
    // A null parameter still goes through the base class but gets no name.
    if (parameter != nullptr) {
        nameMap.emplace(parameter->name(), index);
        for (const std::string& alias : parameter->aliases())
            nameMap.emplace(alias, index);
    }
    return index;
}

void PresetParameterCollection::addAlias(const std::string& alias, int index)
{
    // Indices outside the list are silently ignored.
    if (index >= 0 && index < parameterCount())
        nameMap.emplace(alias, index);
}

int PresetParameterCollection::indexOfName(const std::string& name) const
{
    auto it = nameMap.find(name);
    return it != nameMap.end() ? it->second : -1;
}
