/*
 * Turns an instance into tagged binary blocks and applies such blocks to an owner again, field by
 * field as they come off the stream. Nothing is rolled back, so a caller that needs all or nothing
 * has to check the data first. Fields carry no names or offsets: writeState, readState and
 * stateEquals have to agree on order and width. The version read with a tag stays in
 * reader.version until the next tag, and the header's version decides which later fields exist.
 */
#include "plugin/state/plugin_state.h"

#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <sstream>
#include <string_view>

#include "core/io/binary_data.h"
#include "core/io/key_value_text.h"
#include "plugin/parameters/generic_parameter_owner.h"
#include "plugin/parameters/plugin_parameter.h"

namespace {

constexpr std::string_view parameterBlockTag = "KLBS";
constexpr std::int32_t parameterBlockVersion = 1;
// readState and stateEquals expect the modified flag from version 2, and readState the custom
// values from version 3; a further field needs a higher number here and a branch in both.
constexpr std::int32_t instanceHeaderVersion = 3;
constexpr std::string_view customValuesTag = "CuSV";
constexpr std::int32_t customValuesVersion = 1;
constexpr std::string_view perTrackIndexKey = "_PerTrackIndex";

constexpr std::int32_t instanceNameChanged = -1031;
constexpr std::int32_t customValuesChanged = -1032;

// Bit 0 of setValue's flags: the change comes from the host side.
constexpr int fromHost = 1;

// The whole text has to be one decimal number that fits 32 bits: "12" and "-1" pass, while "12a",
// " 12" and "+12" fail. On failure index keeps its value.
bool parsePerTrackIndex(const std::string& text, std::int32_t& index)
{
    const char* first = text.data();
    const char* last = first + text.size();
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last || text.empty())
        return false;
    index = value;
    return true;
}

// The value a parameter gets from a stored float: NaN cannot be clamped into
// range, so it counts as missing.
void applyStoredValue(AbstractPluginParameter& parameter, float value)
{
    parameter.setValue(std::isnan(value) ? parameter.defaultValue() : value, fromHost);
}

// Measures by seeking to the end and back. -1 means unknown, as for a stream that cannot report
// its position; the caller then goes without its check.
std::int64_t bytesLeftIn(std::istream& in)
{
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || end < here)
        return -1;
    return static_cast<std::int64_t>(end - here);
}

} // namespace

bool writeParameterBlock(BinaryDataWriter& writer, const GenericParameterOwner& owner)
{
    const int count = owner.parameterCount();
    writer.writeSignature(parameterBlockTag, parameterBlockVersion);
    writer.writeInt32(count);
    if (!writer.good())
        return false;
    // Exactly the announced number of values, even if the list changed meanwhile.
    for (int i = 0; i < count; ++i) {
        // A gap is filled with 0.0 rather than skipped: with 3 announced and 2 left, a third value
        // still has to go out, or the reader would take the next block's first bytes for it.
        const AbstractPluginParameter* parameter = i < owner.parameterCount() ? owner.parameter(i) : nullptr;
        writer.writeFloat(parameter ? parameter->value() : 0.0f);
    }
    return writer.good();
}

bool readParameterBlock(
    BinaryDataReader& reader, GenericParameterOwner& owner, const std::function<void()>& markAllParametersChanged)
{
    if (!reader.checkSignature(parameterBlockTag))
        return false;
    const std::int32_t stored = reader.readInt32();
    if (!reader.good() || stored < 0)
        return false;

    // No early return from here on: a cut block leaves the loop by break, so that endEdit still
    // matches this call.
    owner.beginEdit();
    const int count = owner.parameterCount();
    bool complete = true;
    // The loop ends at the end of the data whatever the stored count says.
    for (std::int32_t i = 0; i < stored; ++i) {
        const float value = reader.readFloat();
        if (!reader.good()) {
            complete = false;
            break;
        }
        // Surplus values are read all the same: with 5 stored and 3 parameters, values 3 and 4 are
        // dropped and the reader ends up behind the block.
        if (i < count)
            if (AbstractPluginParameter* parameter = owner.parameter(i))
                applyStoredValue(*parameter, value);
    }
    // With 3 stored and 5 parameters, parameters 3 and 4 go to their defaults.
    if (complete)
        for (int i = stored; i < count; ++i)
            if (AbstractPluginParameter* parameter = owner.parameter(i))
                parameter->setValue(parameter->defaultValue(), fromHost);
    if (markAllParametersChanged)
        markAllParametersChanged();
    owner.endEdit();
    return complete && reader.good();
}

void writeCustomValues(
    BinaryDataWriter& writer, const CustomValueMap& values, std::int32_t perTrackIndex, bool omitPerTrackIndex)
{
    // The index counts as a pair of its own: two values plus the index announce 3.
    const std::size_t pairs = values.size() + (omitPerTrackIndex ? 0 : 1);
    writer.writeSignature(customValuesTag, customValuesVersion);
    writer.writeInt32(static_cast<std::int32_t>(
        std::min<std::size_t>(pairs, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))));
    for (const auto& [key, value] : values) {
        writer.writeString(key);
        writer.writeString(value);
    }
    if (!omitPerTrackIndex) {
        writer.writeString(perTrackIndexKey);
        writer.writeString(std::to_string(perTrackIndex));
    }
}

void writeCustomValues(BinaryDataWriter& writer, PluginStateOwner& owner, bool omitPerTrackIndex)
{
    writeCustomValues(writer, owner.stateCustomValues(), owner.statePerTrackIndex(), omitPerTrackIndex);
}

CustomBlock readCustomValuePairs(BinaryDataReader& reader, CustomValueMap& pairs, std::int32_t* perTrackIndex)
{
    if (!reader.good())
        return CustomBlock::Damaged;
    std::istream& in = reader.stream();
    char tag[4] = {0, 0, 0, 0};
    // Read straight from the stream rather than through checkSignature, since the number of bytes
    // got tells an absent block from a cut one.
    in.read(tag, 4);
    const std::streamsize got = in.gcount();
    if (got == 0)
        return CustomBlock::Absent; // the data ends where the block would start
    if (got < 4)
        return CustomBlock::Damaged; // no block has a shorter tag: the data was cut
    if (std::string_view(tag, 4) != customValuesTag)
        return CustomBlock::Absent;
    // Kept but not compared: a block of any version is read as plain pairs.
    reader.version = reader.readInt32();
    const std::int32_t count = reader.readInt32();
    if (!reader.good() || count < 0)
        return CustomBlock::Damaged;
    // Every pair takes at least its two lengths.
    const std::int64_t left = bytesLeftIn(in);
    // With 20 bytes left at most 2 pairs fit, so a count of 3 is refused before the loop. An
    // unknown size (-1) skips this, and the loop stops at the first failed read instead.
    if (left >= 0 && count > left / 8)
        return CustomBlock::Damaged;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string key = reader.readString();
        std::string value = reader.readString();
        if (!reader.good())
            return CustomBlock::Damaged;
        if (perTrackIndex != nullptr && key == perTrackIndexKey) {
            if (!parsePerTrackIndex(value, *perTrackIndex))
                *perTrackIndex = -1;
        } else {
            // A repeated key keeps its last value. Pairs the caller already had in the map stay
            // unless the block names them too.
            pairs.insert_or_assign(std::move(key), std::move(value));
        }
    }
    return CustomBlock::Read;
}

bool readCustomValues(BinaryDataReader& reader, PluginStateOwner& owner)
{
    if (!reader.good())
        return false;
    CustomValueMap& values = owner.stateCustomValues();
    // Emptied up front, so that an absent block leaves no values of the earlier state behind.
    values.clear();

    std::istream& in = reader.stream();
    const std::istream::pos_type start = in.tellg();
    // Starts from the present index, so a block without that pair leaves it as it is.
    std::int32_t perTrackIndex = owner.statePerTrackIndex();
    const CustomBlock block = readCustomValuePairs(reader, values, &perTrackIndex);
    // Running into the end sets the stream's fail bit, and seekg does not move while that is set,
    // so clear comes first. The index is not set on this path, which is how ScratchStateOwner
    // tells that no block was there.
    if (block == CustomBlock::Absent) {
        // No block here: the next reader starts where it would have been.
        in.clear();
        if (start != std::istream::pos_type(-1))
            in.seekg(start);
    } else {
        owner.setStatePerTrackIndex(perTrackIndex);
    }
    // The values were replaced even when the block broke off: tell the editor.
    owner.notifyStateEditor(customValuesChanged, 0);
    return block != CustomBlock::Damaged;
}

void writeSettingsSection(KeyValueTextWriter& writer, const CustomValueMap& values)
{
    bool sectionWritten = false;
    for (const auto& [key, value] : values) {
        if (key == "AUTHOR" || key == "DESCRIPTION" || key == "TAGS")
            continue;
        if (!sectionWritten) {
            writer.writeSection("Settings");
            sectionWritten = true;
        }
        writer.writeValue(key, value);
    }
}

bool writeState(BinaryDataWriter& writer, PluginStateOwner& owner)
{
    writer.writeSignature(owner.stateCode(), instanceHeaderVersion);
    writer.writeString(owner.statePresetName());
    writer.writeInt32(owner.stateInstanceNumber());
    writer.writeInt32(owner.stateUseTrackName() ? 1 : 0);
    writer.writeString(owner.stateInstanceName());
    writer.writeInt32(owner.statePresetModified() ? 1 : 0);
    writeCustomValues(writer, owner, false);
    return writer.good();
}

bool readState(BinaryDataReader& reader, PluginStateOwner& owner)
{
    const std::string code = owner.stateCode();
    if (code.size() != 4 || !reader.checkSignature(code))
        return false;
    // Newer headers are read with the newest layout known here.
    const std::int32_t version = reader.version;

    const std::string presetName = reader.readString();
    if (!reader.good())
        return false;
    owner.setStatePresetName(presetName);

    // Held back until the instance name has been read: a header cut in between leaves the owner's
    // number as it was.
    const std::int32_t number = reader.readInt32();
    if (!reader.good())
        return false;

    const std::int32_t useTrackName = reader.readInt32();
    if (!reader.good())
        return false;
    owner.setStateUseTrackName(useTrackName != 0);

    // Taken before the stored name goes in, because the track refresh may replace that name at
    // once: the editor is told when the final name differs from this one.
    const std::string nameBefore = owner.stateInstanceName();
    const std::string instanceName = reader.readString();
    if (!reader.good())
        return false;
    owner.setStateInstanceName(instanceName);
    if (owner.followsTrackContext()) {
        owner.refreshInstanceNameFromTrack();
        if (owner.stateInstanceName() != nameBefore)
            owner.notifyStateEditor(instanceNameChanged, 0);
    }

    // The list refuses a number another instance holds; then ours stays.
    if (number != -1 && number != owner.stateInstanceNumber() && owner.reserveStateInstanceNumber(number))
        owner.setStateInstanceNumber(number);

    if (version > 1) {
        const std::int32_t modified = reader.readInt32();
        if (!reader.good())
            return false;
        owner.setStatePresetModified(modified != 0);
    }

    // Older headers end here. The values are cleared all the same, or those of the state before
    // would survive the load.
    if (version < 3) {
        owner.stateCustomValues().clear();
        owner.notifyStateEditor(customValuesChanged, 0);
        return reader.good();
    }
    return readCustomValues(reader, owner) && reader.good();
}

bool stateEquals(BinaryDataReader& reader, PluginStateOwner& owner)
{
    std::ostringstream current;
    BinaryDataWriter currentWriter(&current);
    if (!owner.writeCurrentParameterBlock(currentWriter))
        return false;
    const std::string expected = current.str();
    // Raw bytes are compared, so another parameter count or a float with other bits already makes
    // the states differ.
    std::string stored(expected.size(), '\0');
    if (!reader.readBytes(stored.data(), stored.size()) || stored != expected)
        return false;

    const std::string code = owner.stateCode();
    if (code.size() != 4 || !reader.checkSignature(code))
        return false;
    const std::int32_t version = reader.version;

    const std::string presetName = reader.readString();
    if (!reader.good() || presetName != owner.statePresetName())
        return false;
    reader.readInt32(); // the instance number does not count
    const std::int32_t useTrackName = reader.readInt32();
    if (!reader.good() || (useTrackName != 0) != owner.stateUseTrackName())
        return false;
    const std::string instanceName = reader.readString();
    if (!reader.good())
        return false;
    if (!owner.stateUseTrackName() && instanceName != owner.stateInstanceName())
        return false;
    if (version < 2)
        return true;
    const std::int32_t modified = reader.readInt32();
    return reader.good() && (modified != 0) == owner.statePresetModified();
}
