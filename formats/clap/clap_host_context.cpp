// State, preset loading and the host's track context of the CLAP plug-in.
#include "formats/clap/clap_host_context.h"

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "core/io/binary_data.h"
#include "core/error_result.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "plugin/generic_plugin_base.h"
#include "plugin/state/state_check.h"
#include "plugin/presets/preset_entry.h"

namespace {

// Bytes asked for in one read of the state stream; the buffer lives on the stack.
constexpr std::int32_t readChunkBytes = 2048;

// A host string from a fixed-size field that may lack its terminator.
std::string boundedText(const char* field, std::size_t size)
{
    return std::string(field, ::strnlen(field, size));
}

// Packs to alpha, red, green, blue from the top byte down: alpha 255, red 16, green 32, blue 48
// gives 0xFF102030. Callers store it as a signed number, so an alpha of 128 or more turns
// negative.
std::uint32_t colourFrom(const clap_color_t& c)
{
    return (std::uint32_t(c.alpha) << 24) | (std::uint32_t(c.red) << 16) | (std::uint32_t(c.green) << 8)
        | std::uint32_t(c.blue);
}

// The entry points here turn a plug-in structure without an adapter into false or no action
// instead of calling through null.
bool clapStateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    return adapter != nullptr && adapter->saveState(stream);
}

bool clapStateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    return adapter != nullptr && adapter->loadState(stream);
}

bool clapPresetLoadFromLocationEntry(const clap_plugin_t* plugin, std::uint32_t locationKind, const char* location,
    const char*)
{
    ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin);
    return adapter != nullptr && adapter->presetLoadFromLocation(locationKind, location);
}

void clapTrackInfoChanged(const clap_plugin_t* plugin)
{
    if (ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin))
        adapter->trackInfoChanged();
}

void clapProjectLocationSet(const clap_plugin_t* plugin, const clap_project_location_element_t* path,
    std::uint32_t count)
{
    if (ClapPluginAdapter* adapter = ClapPluginAdapter::from(plugin))
        adapter->projectLocationSet(path, count);
}

const clap_plugin_state_t stateTable = {clapStateSave, clapStateLoad};
const clap_plugin_preset_load_t presetLoadTable = {clapPresetLoadFromLocationEntry};
const clap_plugin_track_info_t trackInfoTable = {clapTrackInfoChanged};
const clap_plugin_project_location_t projectLocationTable = {clapProjectLocationSet};

} // namespace

// Compares by text, not by address, since the host brings its own copy of the id. Older spellings
// share the table of the current one, and null tells getExtension() to go on looking.
const void* clapHostContextExtension(const char* id)
{
    if (id == nullptr)
        return nullptr;
    auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(CLAP_EXT_STATE))
        return &stateTable;
    if (is(CLAP_EXT_PRESET_LOAD) || is(CLAP_EXT_PRESET_LOAD_COMPAT))
        return &presetLoadTable;
    if (is(CLAP_EXT_TRACK_INFO) || is(CLAP_EXT_TRACK_INFO_COMPAT))
        return &trackInfoTable;
    if (is(CLAP_EXT_PROJECT_LOCATION))
        return &projectLocationTable;
    return nullptr;
}

// --- State ----------------------------------------------------------------------------------

bool ClapPluginAdapter::saveState(const clap_ostream_t* stream)
{
    // The whole state is built in memory before the host sees a byte, so a failure while composing
    // it leaves the host's stream untouched. The parameter block comes first and the plug-in state
    // second; loadState() reads them in that order.
    GenericPlugin* p = plugin();
    if (p == nullptr || stream == nullptr || stream->write == nullptr)
        return false;
    std::ostringstream bytes;
    BinaryDataWriter writer(&bytes);
    if (!p->writeParameterBlock(writer) || !p->writeState(writer))
        return false;
    const std::string data = bytes.str();
    std::uint64_t position = 0;
    // A host may take less than it is offered, so the rest is offered again. With 5000 bytes and a
    // host that takes 2048 at a time, the steps are 2048, 2048 and 904.
    while (position < data.size()) {
        const std::uint64_t left = data.size() - position;
        const std::int64_t taken = stream->write(stream, data.data() + position, left);
        // More than was offered is as wrong as nothing at all.
        if (taken <= 0 || std::uint64_t(taken) > left)
            return false;
        position += std::uint64_t(taken);
    }
    return true;
}

// Works in three stages: collect the stream up to the size limit, check the collected bytes, then
// read them into the plug-in object and pass the values to the processor. Refusals in the first
// two stages happen before any parameter is touched.
bool ClapPluginAdapter::loadState(const clap_istream_t* stream)
{
    GenericPlugin* p = plugin();
    if (p == nullptr || stream == nullptr || stream->read == nullptr)
        return false;
    std::string data;
    char buffer[readChunkBytes];
    for (;;) {
        const std::int64_t got = stream->read(stream, buffer, readChunkBytes);
        if (got == 0)
            break;
        // Results outside the standard end the load too: reading again could
        // go on for ever.
        if (got < 0 || got > readChunkBytes)
            return false;
        // Tested before the append, so data never grows past 16777216 bytes however long the host
        // keeps delivering.
        if (data.size() + std::uint64_t(got) > clapMaxStateBytes)
            return false;
        data.append(buffer, std::size_t(got));
    }

    {
        // The check reads through a stream of its own, which leaves the real one below at its
        // start.
        std::istringstream check(data);
        BinaryDataReader reader(&check);
        if (!stateIsWhole(reader, p->info().code))
            return false;
    }

    std::istringstream in(data);
    BinaryDataReader reader(&in);
    if (!p->readParameterBlock(reader) || !p->readState(reader))
        return false;
    // The reads above filled the plug-in object only. This brings the processor to the same
    // values, with the full reset that the command asks for.
    pushAllParameters(GenericPlugin::allParametersFullReset);
    return true;
}

// --- Preset load ----------------------------------------------------------------------------

bool ClapPluginAdapter::presetLoadFromLocation(std::uint32_t locationKind, const char* location)
{
    // Only files can be loaded; other location kinds are refused without a report to the host.
    GenericPlugin* p = plugin();
    if (p == nullptr || locationKind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr)
        return false;

    // Failures are collected here rather than returned at once, so that each of them reaches the
    // host's on_error below.
    ErrorResult result;
    std::error_code error;
    const std::filesystem::path path(location);
    // The error_code overloads keep a bad path from throwing. If the size cannot be read,
    // file_size returns the largest possible number, so the limit test catches that case as well.
    if (!std::filesystem::is_regular_file(path, error))
        result.setError(1, "The preset file does not exist.");
    else if (std::filesystem::file_size(path, error) > clapMaxStateBytes || error)
        result.setError(1, "The preset file is too large.");
    else
        result = ErrorResult(p->loadPreset(PresetEntry(location)));

    // The host hears the outcome through its own extension, if it has one, besides the return
    // value. Either callback may be missing on its own.
    if (hostPresetLoad != nullptr) {
        if (result.failed()) {
            if (hostPresetLoad->on_error != nullptr)
                hostPresetLoad->on_error(host, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location, nullptr, 0,
                    result.text.c_str());
        } else if (hostPresetLoad->loaded != nullptr) {
            hostPresetLoad->loaded(host, CLAP_PRESET_DISCOVERY_LOCATION_FILE, location, nullptr);
        }
    }
    return !result.failed();
}

// --- Track context --------------------------------------------------------------------------

void ClapPluginAdapter::trackInfoChanged()
{
    // Source 1 means projectLocationSet() has already named the track. That description wins, so
    // the simpler track info is ignored from then on.
    GenericPlugin* p = plugin();
    if (p == nullptr || trackContextSource == 1)
        return;
    if (hostTrackInfo == nullptr || hostTrackInfo->get == nullptr)
        return;
    clap_track_info_t info{};
    if (!hostTrackInfo->get(host, &info))
        return;
    if (!p->info().has(GenericPluginInfo::featureHostContext))
        return;
    // Source 2 marks track info as the origin, which a later project location may still replace.
    trackContextSource = 2;
    bool taken = false;
    // The flags say which fields the host filled in. A field without its flag keeps its earlier
    // value, and with neither flag set the plug-in object is not told.
    if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_NAME) != 0) {
        trackContext.trackName = boundedText(info.name, sizeof info.name);
        taken = true;
    }
    if ((info.flags & CLAP_TRACK_INFO_HAS_TRACK_COLOR) != 0) {
        trackContext.trackColour = std::int32_t(colourFrom(info.color));
        taken = true;
    }
    if (taken)
        p->updateTrackContext(trackContext);
}

// Rebuilds the path from the project downwards. An empty location is allowed, with path null if
// count is 0; it clears the path and leaves name, colour and document as they were.
void ClapPluginAdapter::projectLocationSet(const clap_project_location_element_t* path, std::uint32_t count)
{
    GenericPlugin* p = plugin();
    if (p == nullptr || (path == nullptr && count != 0))
        return;
    trackContext.path.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_project_location_element_t& element = path[i];
        if (element.kind == CLAP_PROJECT_LOCATION_TRACK) {
            // Taken before the track's own index is appended, so it is the track's place within
            // path. For a project, a group with index 2 and a track with index 5, path becomes 2,
            // 5 and the position is 1.
            trackContext.trackPosition = std::int32_t(trackContext.path.size());
            trackContextSource = 1;
            trackContext.trackName = boundedText(element.name, sizeof element.name);
            trackContext.trackColour = std::int32_t(colourFrom(element.color));
        }
        // The project gives its id as the document and adds no index, so path holds only the
        // levels below it.
        if (element.kind == CLAP_PROJECT_LOCATION_PROJECT)
            trackContext.document = boundedText(element.id, sizeof element.id);
        else
            trackContext.path.push_back(std::int32_t(element.index));
    }
    p->updateTrackContext(trackContext);
}
