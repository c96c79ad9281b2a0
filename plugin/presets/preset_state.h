#pragma once
// The preset an instance holds: its name, its file path and whether the user
// changed it since it was loaded or saved.
#include <string>

#include "core/events/property.h"

class PresetState
{
public:
    PresetState() = default;
    PresetState(const PresetState&) = delete;
    PresetState& operator=(const PresetState&) = delete;

    // Copies name, path and modified flag; each notifies only on change.
    void assign(const PresetState& other)
    {
        name = other.name.get();
        path = other.path.get();
        modified = other.modified.get();
    }

    Property<std::string> name;
    Property<std::string> path;
    Property<bool> modified;
};
