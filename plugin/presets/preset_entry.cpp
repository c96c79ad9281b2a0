/*
 * Gives a preset its display name, numbered label and joined tag text; the label copies the name
 * when the preset is numbered, so a later name change needs setProgramNumber again.
 */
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
    label.assign(1, '(');
    label += std::to_string(bank);
    label += '/';
    label += std::to_string(program);
    label += ") ";
    label += name;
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
