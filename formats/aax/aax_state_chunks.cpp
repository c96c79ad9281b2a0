// The instance's state as AAX hosts store it: the full state 'KLPs', the
// preset name 'KLPr' and the per-parameter controls 'elck'. Main thread.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "core/io/binary_data.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_state.h"
#include "plugin/state/state_check.h"

namespace {

// SetChunk accepts only these three, so a changed value would make chunks already stored
// unrecognised.
constexpr AAX_CTypeID stateChunkId = AAX_MakeTypeID('K', 'L', 'P', 's');
constexpr AAX_CTypeID presetNameChunkId = AAX_MakeTypeID('K', 'L', 'P', 'r');
constexpr AAX_CTypeID controlsChunkId = AAX_MakeTypeID('e', 'l', 'c', 'k');

// Feature flag: the plug-in keeps its whole state in one chunk.
constexpr std::int32_t featureStateChunkOnly = 0x80;

constexpr std::int32_t presetNameChunkSize = 124;
// The name fills the start of the chunk, padded with zeros. A 64-byte name has no terminator, so
// readers must stop at this bound.
constexpr std::size_t presetNameBytes = 64;
// As the CLAP state load: no state is larger.
constexpr std::int32_t maxStateChunkBytes = 16 * 1024 * 1024;

// Clearing the field first and copying one byte less than it holds leaves a terminator however
// long the name is.
void setChunkName(AAX_SPlugInChunk& chunk, const char* name)
{
    std::memset(chunk.fName, 0, sizeof(chunk.fName));
    std::strncpy(chunk.fName, name, sizeof(chunk.fName) - 1);
}

// Copies the data with any zero bytes in it. The callers check fSize first: a negative one would
// turn into a huge length here.
std::string chunkData(const AAX_SPlugInChunk& chunk)
{
    return std::string(chunk.fData, std::size_t(chunk.fSize));
}

// The stored preset name: at most the data size and 64 bytes, up to the first zero.
std::string storedPresetName(const AAX_SPlugInChunk& chunk)
{
    const std::size_t size = std::min(std::size_t(std::max(chunk.fSize, 0)), presetNameBytes);
    return std::string(chunk.fData, ::strnlen(chunk.fData, size));
}

// The master bypass of a "KLEx" extension where the reader stands; false when there is none whole.
bool readExtension(BinaryDataReader& reader, bool& bypass)
{
    if (!reader.checkSignature("KLEx"))
        return false;
    const std::int32_t value = reader.readInt32();
    if (!reader.good())
        return false;
    bypass = value != 0;
    return true;
}

} // namespace

bool AaxPluginAdapter::offersStateChunkOnly() const
{
    return plugin() != nullptr && (plugin()->info().featureFlags & featureStateChunkOnly) != 0;
}

bool AaxPluginAdapter::masterBypass() const
{
    bool on = false;
    if (const AAX_IParameter* bypass = mParameterManager.GetParameterByID(AAX_MASTER_BYPASS_ID))
        bypass->GetValueAsBool(&on);
    return on;
}

// Either the single state chunk, or the controls and the preset name. Only the listing depends on
// the flag: size, read and write requests answer all three identifiers in both cases.
AAX_Result AaxPluginAdapter::GetNumberOfChunks(std::int32_t* count) const
{
    if (count == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    *count = offersStateChunkOnly() ? 1 : 2;
    return AAX_SUCCESS;
}

AAX_Result AaxPluginAdapter::GetChunkIDFromIndex(std::int32_t index, AAX_CTypeID* id) const
{
    if (id == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (offersStateChunkOnly()) {
        *id = stateChunkId;
        return AAX_SUCCESS;
    }
    std::int32_t count = 0;
    GetNumberOfChunks(&count);
    // With two chunks, index 0 gives the controls and index 1 the name; any other, negative ones
    // included, is refused with id 0.
    if (index == count - 1) {
        *id = presetNameChunkId;
    } else if (index == 0) {
        *id = controlsChunkId;
    } else {
        *id = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    return AAX_SUCCESS;
}

// Parameter block, state, then the extension. setStateChunk reads the first two back in this order
// and looks for the extension behind them, so the order is part of the stored format.
bool AaxPluginAdapter::writeStateChunk(BinaryDataWriter& writer) const
{
    GenericPlugin* object = plugin();
    if (object == nullptr || !object->writeParameterBlock(writer) || !object->writeState(writer))
        return false;
    writer.writeBytes("KLEx", 4);
    writer.writeInt32(1);
    writer.writeInt32(masterBypass() ? 1 : 0);
    return writer.good();
}

// Refills the shared parser with the values of the unfiltered parameters. The first getter that
// succeeds decides the stored type, so SetChunk and compareControls must try float, int32, bool
// and double in this same order or they would look up the wrong type.
void AaxPluginAdapter::collectControlsState() const
{
    // Values left from an earlier collect or load would otherwise be counted in the size.
    mChunkParser.Clear();
    const std::int32_t count = mParameterManager.NumParameters();
    for (std::int32_t i = 0; i < count; ++i) {
        const AAX_IParameter* parameter = mParameterManager.GetParameter(i);
        if (parameter == nullptr || mFilteredParameterIDs.count(parameter->Identifier()) != 0)
            continue;
        const char* identifier = parameter->Identifier() == AAX_MASTER_BYPASS_ID ? AAX_MASTER_BYPASS_ID : "";
        float f = 0.0f;
        std::int32_t n = 0;
        bool b = false;
        double d = 0.0;
        if (parameter->GetValueAsFloat(&f))
            mChunkParser.AddDouble(identifier, double(f));
        else if (parameter->GetValueAsInt32(&n))
            mChunkParser.AddInt32(identifier, n);
        else if (parameter->GetValueAsBool(&b))
            mChunkParser.AddInt32(identifier, b ? 1 : 0);
        else if (parameter->GetValueAsDouble(&d))
            mChunkParser.AddDouble(identifier, d);
    }
}

// Must come before GetChunk for the same id: the state and controls sizes are remembered, and
// GetChunk refuses to write if the data then has another size. The state is measured by writing it
// whole into memory.
AAX_Result AaxPluginAdapter::GetChunkSize(AAX_CTypeID id, std::uint32_t* size) const
{
    if (size == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (id == stateChunkId) {
        std::ostringstream bytes;
        BinaryDataWriter writer(&bytes);
        if (!writeStateChunk(writer)) {
            // No data has this size, so GetChunk refuses the state until a later size request
            // succeeds.
            stateChunkSize = -1;
            return AAX_ERROR_INVALID_INTERNAL_DATA;
        }
        stateChunkSize = std::int64_t(bytes.str().size());
        *size = std::uint32_t(stateChunkSize);
        return AAX_SUCCESS;
    }
    if (id == presetNameChunkId) {
        *size = presetNameChunkSize;
        return AAX_SUCCESS;
    }
    if (id == controlsChunkId) {
        // Collected again here and in GetChunk, because loading or comparing a chunk replaces what
        // the parser holds.
        collectControlsState();
        controlsChunkSize = mChunkParser.GetChunkDataSize();
        *size = std::uint32_t(controlsChunkSize);
        return AAX_SUCCESS;
    }
    *size = 0;
    return AAX_ERROR_INVALID_CHUNK_ID;
}

// Serialises anew instead of keeping the bytes from GetChunkSize. For the state and name chunks,
// chunk->fSize comes in as the room available and goes out as the size of the chunk.
AAX_Result AaxPluginAdapter::GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const
{
    if (chunk == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (id == stateChunkId) {
        std::ostringstream bytes;
        BinaryDataWriter writer(&bytes);
        if (!writeStateChunk(writer))
            return AAX_ERROR_INVALID_INTERNAL_DATA;
        const std::string data = bytes.str();
        // The host's record has room for what the size request answered; a
        // state that changed size since then is not copied at all.
        if (std::int64_t(data.size()) != stateChunkSize || chunk->fSize < 0
            || std::size_t(chunk->fSize) < data.size())
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        chunk->fSize = std::int32_t(data.size());
        setChunkName(*chunk, "Kelvarine Plugin State");
        std::memcpy(chunk->fData, data.data(), data.size());
        return AAX_SUCCESS;
    }
    if (id == presetNameChunkId) {
        if (chunk->fSize < presetNameChunkSize)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        const PresetState* state = plugin() != nullptr ? plugin()->presetState() : nullptr;
        const std::string name = state != nullptr ? state->name.get() : std::string();
        chunk->fSize = presetNameChunkSize;
        setChunkName(*chunk, "Kelvarine Preset Name");
        std::memset(chunk->fData, 0, presetNameBytes);
        // A name of 70 bytes keeps its first 64; one of 10 is followed by 54 zeros.
        std::memcpy(chunk->fData, name.data(), std::min(name.size(), presetNameBytes));
        return AAX_SUCCESS;
    }
    if (id == controlsChunkId) {
        collectControlsState();
        const std::int32_t size = mChunkParser.GetChunkDataSize();
        // An empty collection is refused too, as is a size other than the one GetChunkSize last
        // reported.
        if (size == 0 || size != controlsChunkSize)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        chunk->fVersion = mChunkParser.GetChunkVersion();
        setChunkName(*chunk, "Complete Controls State");
        return mChunkParser.WriteChunk(chunk);
    }
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AaxPluginAdapter::SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk)
{
    if (chunk == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    if (id == stateChunkId)
        return setStateChunk(*chunk);
    if (id == presetNameChunkId) {
        if (plugin() == nullptr)
            return AAX_ERROR_NULL_OBJECT;
        std::string name = storedPresetName(*chunk);
        if (name.size() > 63)
            name.resize(63);
        plugin()->setPresetName(name, 63);
        return AAX_SUCCESS;
    }
    if (id == controlsChunkId) {
        // The load comes before the loop, so a malformed chunk leaves the parameters untouched.
        if (!mChunkParser.LoadChunk(chunk))
            return AAX_ERROR_MALFORMED_CHUNK;
        const std::int32_t count = mParameterManager.NumParameters();
        for (std::int32_t i = 0; i < count; ++i) {
            AAX_IParameter* parameter = mParameterManager.GetParameter(i);
            if (parameter == nullptr || mFilteredParameterIDs.count(parameter->Identifier()) != 0)
                continue;
            const char* identifier = parameter->Identifier() == AAX_MASTER_BYPASS_ID ? AAX_MASTER_BYPASS_ID : "";
            float f = 0.0f;
            std::int32_t n = 0;
            bool b = false;
            double d = 0.0;
            // The getters serve here to find the type; what they read is not used. A parameter
            // whose value is not found in the chunk keeps its current one. Floats survive the trip
            // through double exactly.
            if (parameter->GetValueAsFloat(&f)) {
                if (mChunkParser.FindDouble(identifier, &d))
                    parameter->SetValueWithFloat(float(d));
            } else if (parameter->GetValueAsInt32(&n)) {
                if (mChunkParser.FindInt32(identifier, &n))
                    parameter->SetValueWithInt32(n);
            } else if (parameter->GetValueAsBool(&b)) {
                if (mChunkParser.FindInt32(identifier, &n))
                    parameter->SetValueWithBool(n != 0);
            } else if (parameter->GetValueAsDouble(&d)) {
                if (mChunkParser.FindDouble(identifier, &d))
                    parameter->SetValueWithDouble(d);
            }
        }
        return AAX_SUCCESS;
    }
    return AAX_ERROR_INVALID_CHUNK_ID;
}

// Checks the whole chunk on one stream, then applies it from a second, since the check uses up the
// first. After that the master bypass and the parameter values are passed to the host.
AAX_Result AaxPluginAdapter::setStateChunk(const AAX_SPlugInChunk& chunk)
{
    GenericPlugin* object = plugin();
    if (object == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // Bounded before the copy, so a damaged size is not used as a length.
    if (chunk.fSize < 0 || chunk.fSize > maxStateChunkBytes)
        return AAX_ERROR_MALFORMED_CHUNK;
    const std::string data = chunkData(chunk);

    // Both parts are checked whole before any of it is applied.
    bool hasBypass = false, bypass = false;
    {
        std::istringstream check(data);
        BinaryDataReader reader(&check);
        if (!stateIsWhole(reader, object->info().code, true))
            return AAX_ERROR_MALFORMED_CHUNK;
        hasBypass = readExtension(reader, bypass);
    }

    std::istringstream in(data);
    BinaryDataReader reader(&in);
    if (!object->readParameterBlock(reader) || !object->readState(reader))
        return AAX_ERROR_MALFORMED_CHUNK;
    // A chunk without the extension leaves the bypass as it is.
    if (hasBypass)
        SetParameterNormalizedValue(AAX_MASTER_BYPASS_ID, bypass ? 1.0 : 0.0);
    // Through the host's automation, so that the host shows the restored values.
    const std::int32_t count = object->parameterCount();
    // Plug-in parameter n is entry n + 1 of the manager: three parameters occupy entries 1 to 3,
    // and entry 0 is not touched by this loop. The values come from the object, so this must
    // follow the reads above.
    for (std::int32_t n = 0; n < count; ++n) {
        const AbstractPluginParameter* p = object->parameter(n);
        const AAX_IParameter* parameter = mParameterManager.GetParameter(n + 1);
        if (p != nullptr && parameter != nullptr)
            SetParameterNormalizedValue(parameter->Identifier().c_str(), double(p->normalisedValue()));
    }
    return AAX_SUCCESS;
}

// Tells the host whether a stored chunk matches the current state. An unknown chunk id counts as
// equal.
AAX_Result AaxPluginAdapter::CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* isEqual) const
{
    if (chunk == nullptr || isEqual == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    bool equal = true;
    if (chunk->fChunkID == stateChunkId) {
        equal = compareStateChunk(*chunk);
    } else if (chunk->fChunkID == presetNameChunkId) {
        const PresetState* state = plugin() != nullptr ? plugin()->presetState() : nullptr;
        std::string name = state != nullptr ? state->name.get() : std::string();
        // Cut as GetChunk cuts it, or a 70-byte name would differ from its own chunk.
        if (name.size() > presetNameBytes)
            name.resize(presetNameBytes);
        equal = storedPresetName(*chunk) == name;
    } else if (chunk->fChunkID == controlsChunkId) {
        equal = compareControls(*chunk);
    }
    *isEqual = equal ? 1 : 0;
    return AAX_SUCCESS;
}

// A size that setStateChunk would refuse counts as different. The second part opens its own stream
// because stateEquals has already read from the first.
bool AaxPluginAdapter::compareStateChunk(const AAX_SPlugInChunk& chunk) const
{
    GenericPlugin* object = plugin();
    if (object == nullptr || chunk.fSize < 0 || chunk.fSize > maxStateChunkBytes)
        return false;
    const std::string data = chunkData(chunk);
    {
        std::istringstream in(data);
        BinaryDataReader reader(&in);
        if (!object->stateEquals(reader))
            return false;
    }
    // The extension follows the whole state; without one the bypass does not count.
    std::istringstream in(data);
    BinaryDataReader reader(&in);
    bool bypass = false;
    // The order matters: stateIsWhole moves the reader to the extension before readExtension looks
    // for it.
    if (stateIsWhole(reader, object->info().code, true) && readExtension(reader, bypass))
        return bypass == masterBypass();
    return true;
}

// Stops at the first value that is missing or differs. Loading the chunk overwrites the shared
// parser; size and read requests collect afresh, so they do not depend on what is left there.
bool AaxPluginAdapter::compareControls(const AAX_SPlugInChunk& chunk) const
{
    if (!mChunkParser.LoadChunk(&chunk))
        return false;
    const std::int32_t count = mParameterManager.NumParameters();
    for (std::int32_t i = 0; i < count; ++i) {
        const AAX_IParameter* parameter = mParameterManager.GetParameter(i);
        if (parameter == nullptr || mFilteredParameterIDs.count(parameter->Identifier()) != 0)
            continue;
        const char* identifier = parameter->Identifier() == AAX_MASTER_BYPASS_ID ? AAX_MASTER_BYPASS_ID : "";
        float f = 0.0f;
        std::int32_t n = 0, stored = 0;
        bool b = false;
        double d = 0.0, storedReal = 0.0;
        if (parameter->GetValueAsFloat(&f)) {
            // The stored double is narrowed before comparing, so the test is made on the same
            // float that SetChunk would set.
            if (!mChunkParser.FindDouble(identifier, &storedReal) || float(storedReal) != f)
                return false;
        } else if (parameter->GetValueAsInt32(&n)) {
            if (!mChunkParser.FindInt32(identifier, &stored) || stored != n)
                return false;
        } else if (parameter->GetValueAsBool(&b)) {
            if (!mChunkParser.FindInt32(identifier, &stored) || (stored != 0) != b)
                return false;
        } else if (parameter->GetValueAsDouble(&d)) {
            // Compared at float precision: 0.1 and 0.1 + 1e-12 count as equal.
            if (!mChunkParser.FindDouble(identifier, &storedReal) || float(storedReal) != float(d))
                return false;
        }
    }
    // Parameters that no getter accepts are not compared and do not affect the answer.
    return true;
}
