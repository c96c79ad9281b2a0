#include "plugin/presets/preset_entry.h"

#include "platform/paths.h"

PresetEntry::PresetEntry(std::string path) : path(std::move(path))
{
    name = getFileBaseName(this->path);
}

void PresetEntry::setProgramNumber(std::int32_t newBank, std::int32_t newProgram)
{
    bank = newBank;
    program = newProgram;
    label = "(" + std::to_string(bank) + "/" + std::to_string(program) + ") " + name;
}

std::string PresetEntry::joinTags() const
{
    std::string joined;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0)
            joined += ',';
        joined += tags[i];
    }
    return joined;
}
