/*
 * Reads the author, description and tags out of preset files and writes changed ones back. Both
 * directions load the file into memory first and let the number after the four-byte signature
 * choose between the text and the binary form. A text preset passes section by section from a
 * reader to a writer, while a binary one keeps its raw values and has its custom pairs edited. The
 * file on disk is not replaced until the old header, values and metadata have been read.
 */
#include "plugin/presets/preset_metadata.h"

#include <map>
#include <sstream>

#include "core/io/binary_data.h"
#include "core/io/file_enumerator.h"
#include "core/io/key_value_text.h"
#include "core/text/text_utils.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugin/state/plugin_state.h"
#include "plugin/presets/preset_cache.h"

namespace {

constexpr std::int32_t maxPresetValues = 10000;

// A text preset has characters where a binary one has its version. Four printable characters read
// as one number give at least 0x20202020, far above 65535. The unsigned cast makes negative
// numbers count as text too.
bool isTextForm(std::int32_t version)
{
    return static_cast<std::uint32_t>(version) > 65535u;
}

// The pairs of a "CuSV" block at the reader's position; an absent block gives
// none. False when the block is damaged.
bool readCustomPairs(BinaryDataReader& reader, CustomValueMap& pairs)
{
    return readCustomValuePairs(reader, pairs, nullptr) != CustomBlock::Damaged;
}

void setMetadata(PresetEntry& entry, const std::string& key, const std::string& value, bool text)
{
    if (key == (text ? "Author" : "AUTHOR"))
        entry.author = value;
    else if (key == (text ? "Description" : "DESCRIPTION"))
        entry.description = value;
    else if (key == (text ? "Tags" : "TAGS")) {
        // Tags from the file replace those the entry already had.
        entry.tags.clear();
        splitString(value, ',', entry.tags);
    }
}

} // namespace

// The index counts from 1, so index 2 takes keys[1], "Description". An empty value writes no line,
// which is how a cleared field disappears from a rewritten text preset.
void writeMetadataValue(KeyValueTextWriter& writer, std::int32_t index, std::string_view value)
{
    static const char* const keys[] = {"Author", "Description", "Tags"};
    if (index < 1 || index > 3 || value.empty())
        return;
    writer.writeValue(keys[index - 1], value);
}

bool readTextPresetMetadata(std::istream& in, PresetEntry& entry)
{
    KeyValueTextReader reader(&in);
    // The reader gives an empty key when it reaches a section header, so a non-empty first key
    // means a pair stands before any section.
    if (!reader.readKeyValue().empty() || reader.section() != "Preset")
        return false;
    for (std::string key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue())
        setMetadata(entry, key, reader.value(), true);
    // A read error ends the loop with an empty key as well, so the error code has to tell a
    // finished section from a damaged one.
    return reader.error() == KeyValueTextReader::NoError;
}

bool readPresetMetadata(const std::string& path, PresetEntry& entry)
{
    if (fileLargerThan(path, maxPresetFileBytes))
        return false; // refused unread
    std::string bytes;
    readFileBytes(path, bytes, maxPresetFileBytes); // an unreadable file reads as a binary one without metadata
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    // A mismatch does not end the read here, because a text preset has other characters in these
    // bytes.
    reader.checkSignature("KLPR");
    if (isTextForm(reader.version)) {
        // A short file can leave the stream in a failed state, in which seekg would do nothing.
        in.clear();
        in.seekg(0);
        return readTextPresetMetadata(in, entry);
    }
    const std::int32_t count = reader.readInt32();
    // Each value takes four bytes, so a 400-byte file can hold at most 100. A count beyond that is
    // treated as a binary preset without metadata.
    if (count < 0 || static_cast<std::size_t>(count) > bytes.size() / 4)
        return true;
    in.seekg(4 * static_cast<std::streamoff>(count), std::ios::cur);
    CustomValueMap pairs;
    readCustomPairs(reader, pairs);
    for (const auto& [key, value] : pairs)
        setMetadata(entry, key, value, false);
    return true;
}

bool rewriteTextPresetMetadata(const PresetEntry& entry, std::istream& in)
{
    KeyValueTextReader reader(&in);
    if (!reader.readKeyValue().empty() || reader.section() != "Preset")
        return false;
    std::ostringstream out;
    KeyValueTextWriter writer(&out);
    writer.terminator = std::string("\n");
    std::string section = reader.section();
    for (;;) {
        writer.writeSection(section);
        const bool presetSection = section == "Preset";
        std::string key;
        for (key = reader.readKeyValue(); !key.empty(); key = reader.readKeyValue()) {
            // Old metadata lines are held back here; the entry's current values follow once at the
            // end of the section.
            if (presetSection && (key == "Name" || key == "Author" || key == "Description" || key == "Tags"))
                continue;
            writer.writeValue(key, reader.value());
        }
        if (presetSection) {
            writeMetadataValue(writer, 1, entry.author);
            writeMetadataValue(writer, 2, entry.description);
            writeMetadataValue(writer, 3, entry.joinTags());
        }
        if (reader.error() != KeyValueTextReader::NoError)
            return false; // a damaged preset is never rewritten
        if (reader.section().empty())
            break;
        // The reader has already passed the next header, so section() names the section whose
        // pairs come next.
        section = reader.section();
    }
    if (!writer.good())
        return false;
    return writeFileAtomically(entry.path, out.str());
}

bool writePresetMetadata(PresetEntry& entry)
{
    std::string bytes;
    if (!readFileBytes(entry.path, bytes, maxPresetFileBytes))
        return false;
    std::istringstream in(bytes);
    BinaryDataReader reader(&in);
    char signature[4];
    if (!reader.readBytes(signature, 4))
        return false;
    const std::int32_t version = reader.readInt32();
    if (!reader.good())
        return false;
    if (isTextForm(version)) {
        in.clear();
        in.seekg(0);
        return rewriteTextPresetMetadata(entry, in);
    }
    const std::int32_t count = reader.readInt32();
    if (!reader.good() || count < 0 || count > maxPresetValues)
        return false;
    // The values are carried as raw bytes and never turned into floats, so they come back bit for
    // bit.
    std::string values(4 * static_cast<std::size_t>(count), '\0');
    if (!reader.readBytes(values.data(), values.size()))
        return false;
    CustomValueMap pairs;
    if (!readCustomPairs(reader, pairs))
        return false; // a damaged metadata block: leave the file as it is
    // Pairs under other keys stay in the map and are written back with these three.
    pairs["AUTHOR"] = entry.author;
    pairs["DESCRIPTION"] = entry.description;
    pairs["TAGS"] = entry.joinTags();

    {
        // The inner block destroys the writer before the file's time is read below.
        BinaryFileWriter writer(entry.path);
        writer.writeBytes(signature, 4);
        writer.writeInt32(version);
        writer.writeInt32(count);
        writer.writeBytes(values.data(), values.size());
        writeCustomValues(writer, pairs, 0, true);
        if (!writer.commit())
            return false;
    }
    const std::string name = getFileName(entry.path);
    auto files = FileEnumerator::create(entry.path, FileEnumerator::Files);
    while (files && files->next())
        if (files->name() == name) { // the pattern matches without case
            // Without an exact name match the entry keeps its old time, and the call still
            // succeeds.
            entry.fileTime = files->lastWriteTime();
            break;
        }
    return true;
}

bool PresetCache::readEntryMetadata(PresetEntry& entry)
{
    return readPresetMetadata(entry.path, entry);
}

bool PresetCache::writeEntryMetadata(PresetEntry& entry)
{
    return writePresetMetadata(entry);
}
