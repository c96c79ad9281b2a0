#pragma once
// The state an instance hands its host: the parameter block ("KLBS") followed
// by the instance header (tagged with the plug-in's code) and its custom
// values ("CuSV"). Presets and the undo history reuse the parameter and
// custom-value blocks. Every reader stops at the first read that fails; what
// was applied before it stays applied.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class BinaryDataReader;
class BinaryDataWriter;
class GenericParameterOwner;
class KeyValueTextWriter;

// Text keys to text values, in byte order of the keys.
using CustomValueMap = std::map<std::string, std::string>;

// Tag, version 1, the owner's parameter count N and the N current values.
// True when the stream is good.
bool writeParameterBlock(BinaryDataWriter& writer, const GenericParameterOwner& owner);

// Applies a parameter block inside one edit group of the owner: stored values
// for the parameters the block holds, defaults for the ones it lacks, extra
// values dropped; markAllParametersChanged is called before the group ends.
// False (nothing changed) for a wrong tag or a negative count, false when the
// values run out early (the ones read stay applied, the rest keep theirs).
bool readParameterBlock(BinaryDataReader& reader, GenericParameterOwner& owner,
    const std::function<void()>& markAllParametersChanged);

// What the instance header and the custom values are read from and written
// to: the plug-in object, or a stand-in that forwards to it.
class PluginStateOwner
{
public:
    virtual ~PluginStateOwner() = default;

    // Four characters that tag the instance header ("QX3p").
    virtual std::string stateCode() const = 0;
    // The current parameter block, as writeParameterBlock writes it.
    virtual bool writeCurrentParameterBlock(BinaryDataWriter& writer) = 0;

    virtual std::string statePresetName() const = 0;
    // No length limit.
    virtual void setStatePresetName(const std::string& name) = 0;
    virtual bool statePresetModified() const = 0;
    // Tells the preset state's owner when the flag changes.
    virtual void setStatePresetModified(bool modified) = 0;

    // The number as held, -1 while none was drawn; reading it draws none.
    virtual std::int32_t stateInstanceNumber() const = 0;
    virtual void setStateInstanceNumber(std::int32_t number) = 0;
    // Asks the process-wide instance list; true when the number may be taken.
    virtual bool reserveStateInstanceNumber(std::int32_t number) = 0;

    virtual bool stateUseTrackName() const = 0;
    virtual void setStateUseTrackName(bool on) = 0;
    virtual std::string stateInstanceName() const = 0;
    // Replaces the name as it is; no uniqueness rule, no notification.
    virtual void setStateInstanceName(const std::string& name) = 0;
    // Whether the plug-in follows the host's track context (feature 0x20),
    // and bringing the instance name up to date from it.
    virtual bool followsTrackContext() const = 0;
    virtual void refreshInstanceNameFromTrack() = 0;

    virtual CustomValueMap& stateCustomValues() = 0;
    virtual std::int32_t statePerTrackIndex() const = 0;
    virtual void setStatePerTrackIndex(std::int32_t index) = 0;

    // Editor notification inside the plug-in's notification guard.
    virtual void notifyStateEditor(std::int32_t code, std::int32_t value) = 0;
};

// The instance header (version 3) followed by the custom values with the
// per-track index. True when the stream is good.
bool writeState(BinaryDataWriter& writer, PluginStateOwner& owner);

// Reads an instance header of any version; see the definition for the order in
// which fields are applied. False for a wrong tag, a truncated header or a
// damaged custom-values block.
bool readState(BinaryDataReader& reader, PluginStateOwner& owner);

// "CuSV", version 1, the pairs in key order and, unless omitted (preset files
// omit it), the per-track index as the pair "_PerTrackIndex" = decimal text.
void writeCustomValues(BinaryDataWriter& writer, PluginStateOwner& owner, bool omitPerTrackIndex);
void writeCustomValues(
    BinaryDataWriter& writer, const CustomValueMap& values, std::int32_t perTrackIndex, bool omitPerTrackIndex);

enum class CustomBlock { Absent, Read, Damaged };

// The one reader of a "CuSV" block at the reader's position: its pairs go into
// pairs, the "_PerTrackIndex" pair into perTrackIndex when that is given (-1
// when it does not parse). Absent when the data ends right there or another
// tag follows (the reader is then not put back). Damaged when the data ends
// inside the block (tag, version, count or a pair) or the count is more than
// the bytes left can hold; the pairs read before stay in pairs.
CustomBlock readCustomValuePairs(BinaryDataReader& reader, CustomValueMap& pairs, std::int32_t* perTrackIndex);

// Replaces the custom values with the block at the reader's position. An
// absent block (another tag, or the end of the data) is not an error: the
// reader is put back where the block would have started, the values stay
// empty and the result is true. False for a damaged block (the pairs read so
// far stay). The editor is told (-1032) unless it failed.
bool readCustomValues(BinaryDataReader& reader, PluginStateOwner& owner);

// The "[Settings]" section of a text preset: every custom value but the
// preset metadata keys "AUTHOR", "DESCRIPTION" and "TAGS"; no section when
// nothing is left.
void writeSettingsSection(KeyValueTextWriter& writer, const CustomValueMap& values);

// True when the stream starts with the owner's current parameter block,
// byte for byte, followed by an instance header that matches its code,
// preset name, use-track-name flag, instance name (only while the track name
// is not used) and, from version 2, the preset's modified flag. The instance
// number and the custom values are not compared.
bool stateEquals(BinaryDataReader& reader, PluginStateOwner& owner);
