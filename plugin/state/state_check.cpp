/*
 * Runs readState against a throwaway owner, so that the check accepts the same headers and custom
 * values as the real load. The parameter block comes first in the stream and is walked without an
 * owner, since its values need no keeping. The check uses up the stream: to apply the state
 * afterwards, the caller has to go back to its start.
 */
#include "plugin/state/state_check.h"

#include <istream>

#include "core/io/binary_data.h"
#include "plugin/state/plugin_state.h"

namespace {

// Takes the instance header and custom values without touching the plug-in:
// a stream is checked whole before any of it is applied.
class ScratchStateOwner final : public PluginStateOwner
{
public:
    explicit ScratchStateOwner(std::string code) : code(std::move(code)) {}

    std::string stateCode() const override { return code; }
    bool writeCurrentParameterBlock(BinaryDataWriter&) override { return false; }
    std::string statePresetName() const override { return presetName; }
    void setStatePresetName(const std::string& name) override { presetName = name; }
    bool statePresetModified() const override { return modified; }
    void setStatePresetModified(bool on) override { modified = on; }
    std::int32_t stateInstanceNumber() const override { return -1; }
    void setStateInstanceNumber(std::int32_t) override {}
    // Refusing every number keeps readState from calling the setter and leaves the process-wide
    // instance list out of the check.
    bool reserveStateInstanceNumber(std::int32_t) override { return false; }
    bool stateUseTrackName() const override { return useTrackName; }
    void setStateUseTrackName(bool on) override { useTrackName = on; }
    std::string stateInstanceName() const override { return instanceName; }
    void setStateInstanceName(const std::string& name) override { instanceName = name; }
    // With false, readState skips the refresh from the track and the name notification.
    bool followsTrackContext() const override { return false; }
    void refreshInstanceNameFromTrack() override {}
    CustomValueMap& stateCustomValues() override { return values; }
    std::int32_t statePerTrackIndex() const override { return perTrackIndex; }
    void setStatePerTrackIndex(std::int32_t index) override
    {
        perTrackIndex = index;
        customBlockRead = true; // only a block that was there sets it
    }
    void notifyStateEditor(std::int32_t, std::int32_t) override {}

private:
    std::string code;
    std::string presetName;
    std::string instanceName;
    CustomValueMap values;
    std::int32_t perTrackIndex = -1;
    bool modified = false;
    bool useTrackName = false;

public:
    // Also set for a damaged block, but then readState has already failed and the flag is not
    // looked at.
    bool customBlockRead = false;
};

// The parameter block as readParameterBlock takes it, read to its end.
bool parameterBlockIsWhole(BinaryDataReader& reader)
{
    if (!reader.checkSignature("KLBS"))
        return false;
    const std::int32_t stored = reader.readInt32();
    if (!reader.good() || stored < 0)
        return false;
    // A huge count costs no memory: the loop ends at the first value that is not there.
    for (std::int32_t i = 0; i < stored; ++i) {
        reader.readFloat();
        if (!reader.good())
            return false;
    }
    return true;
}

} // namespace

bool stateIsWhole(BinaryDataReader& reader, const std::string& code, bool requireCustomValues)
{
    if (!parameterBlockIsWhole(reader))
        return false;
    std::int32_t headerVersion = 0;
    if (requireCustomValues) {
        std::istream& in = reader.stream();
        // The tag is read ahead just to learn the version, then the stream goes back here because
        // readState reads the same tag itself.
        const std::istream::pos_type start = in.tellg();
        if (start == std::istream::pos_type(-1) || !reader.checkSignature(code))
            return false;
        headerVersion = reader.version;
        in.seekg(start);
    }
    ScratchStateOwner scratch(code);
    if (!readState(reader, scratch))
        return false;
    // Headers of version 3 and later carry the custom values.
    return !requireCustomValues || headerVersion < 3 || scratch.customBlockRead;
}
