#pragma once
// Author, description and tags inside preset files: in the "Preset" section
// of a text preset ("Author", "Description", "Tags"), in the custom values of
// a binary one ("AUTHOR", "DESCRIPTION", "TAGS"). Tags are stored joined with
// ",".
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "plugin/presets/preset_entry.h"

class KeyValueTextWriter;

// Fills the entry's metadata from the file. True for a binary preset (with or
// without metadata) and for a text preset whose first section is "Preset" and
// that reads without error. False for a file larger than maxPresetFileBytes,
// which is refused unread.
bool readPresetMetadata(const std::string& path, PresetEntry& entry);
bool readTextPresetMetadata(std::istream& in, PresetEntry& entry);

// Writes the entry's metadata into its file, keeping everything else. A file
// whose header, values or metadata block cannot be read completely, or a text
// preset that does not read cleanly, is left untouched, and so is a file that
// cannot be written completely; each gives false. A binary preset's entry
// gets the file's new last-write time.
bool writePresetMetadata(PresetEntry& entry);
bool rewriteTextPresetMetadata(const PresetEntry& entry, std::istream& in);

// Index 1 "Author", 2 "Description", 3 "Tags": the entry line, only when the
// value is not empty.
void writeMetadataValue(KeyValueTextWriter& writer, std::int32_t index, std::string_view value);
