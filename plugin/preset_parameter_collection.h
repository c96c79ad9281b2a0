#pragma once
// A named list of a plug-in's parameters as preset files store them: the
// plug-in's main collection (empty name), its editor-only "InterfaceSettings"
// and component collections. Every parameter name and alias maps to its
// index; the first registration of a text wins.
#include <map>
#include <string>

#include "core/property.h"
#include "plugin/plugin_parameter.h"

class GenericPlugin;

class PresetParameterCollection : public ParameterCollection
{
public:
    explicit PresetParameterCollection(GenericPlugin* owner) : collectionOwner(owner) {}

    // Appends, maps the parameter's name and aliases to the new index.
    int addParameter(AbstractPluginParameter* parameter) override;
    // Maps one more name to an index already in the collection.
    void addAlias(const std::string& alias, int index);
    // Exact match through the name map; -1 when unknown.
    int indexOfName(const std::string& name) const;

    GenericPlugin* owner() const { return collectionOwner; }

    Property<std::string> name;

private:
    GenericPlugin* collectionOwner;
    std::map<std::string, int> nameMap;
};
