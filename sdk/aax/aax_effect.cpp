/*
 * Supplies the default behaviour that AAX effect classes build on: a parser for chunks of named
 * numbers, and bases for the parameter model, the editor and the offline processor. Each base
 * keeps the pointers given to Initialize without owning them, so Initialize has to come before the
 * other calls. Optional features answer with an error code until a subclass overrides them, while
 * plain notifications and hooks succeed and do nothing. The parser stands apart: a subclass can
 * fill it and write a chunk, or load a chunk and look values up by name.
 */
#include "sdk/aax/aax_effect.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

// --- AAX_CChunkDataParser ---------------------------------------------------------------------

namespace {

// These codes are stored in front of every entry, so changing one makes chunks saved earlier
// unreadable.
constexpr std::int32_t entryDouble = 0;
constexpr std::int32_t entryInt32 = 1;

// Low byte first whatever the machine's own order: 258 in 4 bytes gives 02 01 00 00. Bits above
// count bytes are dropped.
void putBytes(std::string& out, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

// Reads little-endian values from a bounded buffer; fails once short.
class ChunkCursor
{
public:
    // Keeps the pointer and copies nothing, so the buffer has to outlive the cursor.
    ChunkCursor(const char* data, std::size_t size) : data(data), size(size) {}
    bool take(std::uint64_t& value, int count)
    {
        // The position never passes the size, so this subtraction cannot wrap, whereas adding
        // count to the position could. On failure neither the position nor value changes.
        if (size - at < std::size_t(count))
            return false;
        value = 0;
        // The step through an unsigned byte matters where char is signed: a byte of 0xFF would
        // otherwise spread ones over all higher bits.
        for (int i = 0; i < count; ++i)
            value |= std::uint64_t(std::uint8_t(data[at + std::size_t(i)])) << (8 * i);
        at += std::size_t(count);
        return true;
    }
    bool text(std::string& out, std::size_t length)
    {
        if (size - at < length)
            return false;
        out.assign(data + at, length);
        at += length;
        return true;
    }
    bool atEnd() const { return at == size; }
    std::size_t left() const { return size - at; }

private:
    const char* data;
    std::size_t size;
    std::size_t at = 0;
};

} // namespace

AAX_CChunkDataParser::AAX_CChunkDataParser() = default;

AAX_CChunkDataParser::~AAX_CChunkDataParser() = default;

void AAX_CChunkDataParser::Clear()
{
    entries.clear();
    version = kChunkVersion;
    lastFound = 0;
}

// Appends without looking for the name, so the same name can be held twice. A null identifier is
// stored as the empty name.
void AAX_CChunkDataParser::AddDouble(const char* identifier, double value)
{
    entries.push_back({identifier != nullptr ? identifier : "", true, value, 0});
}

void AAX_CChunkDataParser::AddInt32(const char* identifier, std::int32_t value)
{
    entries.push_back({identifier != nullptr ? identifier : "", false, 0.0, value});
}

// Starts behind the last hit and wraps around, so reading values in the order they were written
// finds each at the first try. With 3 entries and lastFound at 2 it tries 2, 0, 1. The type has to
// match as well as the name, and of two equal entries repeated calls return one after the other.
// With no entries the loop does not run, so the modulo never sees 0.
const AAX_CChunkDataParser::Entry* AAX_CChunkDataParser::find(const char* identifier, bool isDouble)
{
    const std::string_view wanted(identifier != nullptr ? identifier : "");
    const std::size_t count = entries.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = (lastFound + k) % count;
        if (entries[i].isDouble == isDouble && entries[i].identifier == wanted) {
            lastFound = i + 1;
            return &entries[i];
        }
    }
    return nullptr;
}

// On failure the target is left as it was, so a caller can put a default there beforehand.
bool AAX_CChunkDataParser::FindDouble(const char* identifier, double* value)
{
    const Entry* entry = find(identifier, true);
    if (entry == nullptr || value == nullptr)
        return false;
    *value = entry->real;
    return true;
}

bool AAX_CChunkDataParser::FindInt32(const char* identifier, std::int32_t* value)
{
    const Entry* entry = find(identifier, false);
    if (entry == nullptr || value == nullptr)
        return false;
    *value = entry->integer;
    return true;
}

// Has to follow the layout of WriteChunk: 4 bytes of count, then for each entry 4 of type, 4 of
// name length, the name and the value. A double called "gain" takes 8 + 4 + 8 = 20 and an integer
// called "on" 8 + 2 + 4 = 14, so both make 38.
std::int32_t AAX_CChunkDataParser::GetChunkDataSize() const
{
    std::size_t size = 4;
    for (const Entry& entry : entries)
        size += 8 + entry.identifier.size() + (entry.isDouble ? 8 : 4);
    return std::int32_t(std::min<std::size_t>(size, std::size_t(INT32_MAX)));
}

std::int32_t AAX_CChunkDataParser::GetChunkVersion() const
{
    return version;
}

// Takes a chunk whole or not at all: each failure leaves the parser empty with the default
// version, because the old entries are gone from the first line on.
bool AAX_CChunkDataParser::LoadChunk(const AAX_SPlugInChunk* chunk)
{
    Clear();
    if (chunk == nullptr || chunk->fSize < 0)
        return false;
    ChunkCursor cursor(chunk->fData, std::size_t(chunk->fSize));
    std::uint64_t count = 0;
    if (!cursor.take(count, 4))
        return false;
    // Each entry takes at least 12 bytes: an absurd count fails here, not in memory.
    if (count > cursor.left() / 12) {
        Clear();
        return false;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        std::uint64_t type = 0, length = 0, value = 0;
        std::string identifier;
        // The checks run from left to right. The length is compared while still 64 bits wide,
        // before it is narrowed, and the type is checked before it decides how many value bytes to
        // take; an unknown type has no known size and cannot be skipped.
        if (!cursor.take(type, 4) || !cursor.take(length, 4) || length > cursor.left()
            || !cursor.text(identifier, std::size_t(length)) || (type != entryDouble && type != entryInt32)
            || !cursor.take(value, type == entryDouble ? 8 : 4)) {
            Clear();
            return false;
        }
        if (type == entryDouble) {
            double real = 0.0;
            // Copies the bit pattern, not the number, so the double comes back exactly as
            // WriteChunk stored it.
            std::memcpy(&real, &value, sizeof(real));
            AddDouble(identifier.c_str(), real);
        } else {
            // Going through 32 unsigned bits brings the sign back: 0xFFFFFFFF becomes -1.
            AddInt32(identifier.c_str(), std::int32_t(std::uint32_t(value)));
        }
    }
    // Bytes left over mean that the count and the data disagree, so the chunk is refused.
    if (!cursor.atEnd()) {
        Clear();
        return false;
    }
    // Set last, so that a refused chunk does not leave its version behind.
    version = chunk->fVersion;
    return true;
}

// fSize works both ways: on entry it is the room at fData, on success the number of bytes written.
// Only these two fields are touched; the caller fills in the rest of the chunk.
AAX_Result AAX_CChunkDataParser::WriteChunk(AAX_SPlugInChunk* chunk) const
{
    if (chunk == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    std::string data;
    putBytes(data, entries.size(), 4);
    for (const Entry& entry : entries) {
        putBytes(data, entry.isDouble ? entryDouble : entryInt32, 4);
        putBytes(data, entry.identifier.size(), 4);
        data += entry.identifier;
        if (entry.isDouble) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &entry.real, sizeof(bits));
            putBytes(data, bits, 8);
        } else {
            putBytes(data, std::uint32_t(entry.integer), 4);
        }
    }
    // The data is built aside first, so a chunk that is too small is left unchanged.
    if (chunk->fSize < 0 || std::size_t(chunk->fSize) < data.size())
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    std::memcpy(chunk->fData, data.data(), data.size());
    chunk->fSize = std::int32_t(data.size());
    return AAX_SUCCESS;
}

// --- AAX_CEffectParameters --------------------------------------------------------------------

AAX_CEffectParameters::AAX_CEffectParameters() = default;

AAX_CEffectParameters::~AAX_CEffectParameters() = default;

// The dispatcher is given the parameter manager, so the manager is set up first. EffectInit comes
// last: an override can add parameters with everything in place, and its result becomes the result
// of the whole call.
AAX_Result AAX_CEffectParameters::Initialize(AAX_IController* controller)
{
    if (controller == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    mController = controller;
    mTransport = controller->GetTransport();
    mParameterManager.Initialize(controller);
    mPacketDispatcher.Initialize(controller, &mParameterManager);
    return EffectInit();
}

AAX_Result AAX_CEffectParameters::Uninitialize()
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::NotificationReceived(AAX_CTypeID, const void*, std::uint32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfParameters(std::int32_t* count) const
{
    if (count == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    *count = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

// Hands out the identifier's own characters, not a copy, so the caller must not free them.
AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex(std::int32_t index, const char** id) const
{
    if (id == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    const AAX_IParameter* parameter = mParameterManager.GetParameter(index);
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *id = parameter->Identifier().c_str();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue(AAX_CParamID id, double* value) const
{
    if (value == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    const AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *value = parameter->GetNormalizedValue();
    return AAX_SUCCESS;
}

// With a controller this is just a request: the new value arrives through the later update call,
// so reading it back right away may still give the old one. Without a controller the update is
// made directly.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue(AAX_CParamID id, double value)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // Through the host's automation, which answers with UpdateParameterNormalizedValue.
    if (mController != nullptr)
        parameter->SetValueWithNormalized(value);
    else
        return UpdateParameterNormalizedValue(id, value, AAX_eUpdateSource_Unspecified);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue(AAX_CParamID id, double value, AAX_EUpdateSource)
{
    AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    const double old = parameter->GetNormalizedValue();
    parameter->SetNormalizedValue(value);
    const AAX_Result result = mPacketDispatcher.SetDirty(id);
    // Compared with what the parameter now holds, not with the value passed in, since the
    // parameter may have adjusted it. An update that changes nothing still marks the packet dirty
    // but does not count.
    if (parameter->GetNormalizedValue() != old)
        ++mNumPlugInChanges;
    return result;
}

AAX_Result AAX_CEffectParameters::GetParameterValueString(AAX_CParamID id, char* text, std::int32_t size,
    std::int32_t maxLength) const
{
    if (text == nullptr || size <= 0)
        return AAX_ERROR_INVALID_ARGUMENT;
    const AAX_IParameter* parameter = mParameterManager.GetParameterByID(id);
    if (parameter == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    std::string value;
    parameter->GetValueString(maxLength, &value);
    // size includes the closing zero: with size 5, "-12.5 dB" becomes "-12." plus the zero.
    // maxLength is a separate limit for the parameter's own formatting.
    const std::size_t n = std::min(value.size(), std::size_t(size - 1));
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterValueInfo(AAX_CParamID, std::int32_t, std::int32_t*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges(std::int32_t* changes) const
{
    if (changes == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    *changes = mNumPlugInChanges;
    return AAX_SUCCESS;
}

// Fills any field with zero bytes whatever its index; a field that has to start from something
// else needs an override. A null pointer or size 0 counts as success.
AAX_Result AAX_CEffectParameters::ResetFieldData(AAX_CFieldIndex, void* data, std::uint32_t size) const
{
    if (data != nullptr && size > 0)
        std::memset(data, 0, size);
    return AAX_SUCCESS;
}

// Belongs together with the chunk methods below, which refuse every index and ID. A subclass that
// announces chunks here has to override those as well.
AAX_Result AAX_CEffectParameters::GetNumberOfChunks(std::int32_t* count) const
{
    if (count == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    *count = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(std::int32_t, AAX_CTypeID*) const
{
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result AAX_CEffectParameters::GetChunkSize(AAX_CTypeID, std::uint32_t*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetChunk(AAX_CTypeID, AAX_SPlugInChunk*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::SetChunk(AAX_CTypeID, const AAX_SPlugInChunk*)
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::CompareActiveChunk(const AAX_SPlugInChunk*, AAX_CBoolean*) const
{
    return AAX_ERROR_INVALID_CHUNK_ID;
}

AAX_Result AAX_CEffectParameters::GetCurveData(AAX_CTypeID, const float*, std::uint32_t, float*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetCurveDataDisplayRange(AAX_CTypeID, float*, float*, float*, float*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetCustomData(AAX_CTypeID, std::uint32_t, void*, std::uint32_t*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::EffectInit()
{
    return AAX_SUCCESS;
}

// --- AAX_CEffectGUI ---------------------------------------------------------------------------

AAX_CEffectGUI::AAX_CEffectGUI() = default;

// The derived editor closes its own view: virtual calls reach only this base here.
AAX_CEffectGUI::~AAX_CEffectGUI() = default;

// The parameters are stored before the hook runs, so an override of CreateViewContents can use
// them. There is no container yet at that point.
AAX_Result AAX_CEffectGUI::Initialize(AAX_IEffectParameters* effectParameters)
{
    if (effectParameters == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    mEffectParameters = effectParameters;
    CreateViewContents();
    return AAX_SUCCESS;
}

// The view is closed while both pointers are still set, so an override of DeleteViewContainer can
// use them. Without a container the hook is not called.
AAX_Result AAX_CEffectGUI::Uninitialize()
{
    if (mViewContainer != nullptr) {
        DeleteViewContainer();
        mViewContainer = nullptr;
    }
    mEffectParameters = nullptr;
    return AAX_SUCCESS;
}

// Going from one container to another closes the old view before the new one is opened; null just
// closes. The same container again does nothing, so an open view is not rebuilt.
AAX_Result AAX_CEffectGUI::SetViewContainer(AAX_IViewContainer* container)
{
    if (container == mViewContainer)
        return AAX_SUCCESS;
    if (mViewContainer != nullptr) {
        DeleteViewContainer();
        mViewContainer = nullptr;
    }
    if (container != nullptr) {
        // Set before the hook, which takes no argument and has to find the container here.
        mViewContainer = container;
        CreateViewContainer();
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::GetViewSize(AAX_Point*) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectGUI::Idle()
{
    return AAX_SUCCESS;
}

void AAX_CEffectGUI::CreateViewContents()
{
}

void AAX_CEffectGUI::CreateViewContainer()
{
}

void AAX_CEffectGUI::DeleteViewContainer()
{
}

// --- AAX_CHostProcessor -----------------------------------------------------------------------

AAX_CHostProcessor::AAX_CHostProcessor() = default;

AAX_CHostProcessor::~AAX_CHostProcessor() = default;

// The reader may be null, unlike the parameters: the call succeeds, and GetAudio reports the lack
// later.
AAX_Result AAX_CHostProcessor::Initialize(AAX_IEffectParameters* effectParameters, AAX_IAudioReader* reader)
{
    if (effectParameters == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    mEffectParameters = effectParameters;
    mReader = reader;
    mLocation = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::Uninitialize()
{
    mEffectParameters = nullptr;
    mReader = nullptr;
    return AAX_SUCCESS;
}

// Just remembers the position; GetAudio goes by the location passed to it.
AAX_Result AAX_CHostProcessor::SetLocation(std::int64_t location)
{
    mLocation = location;
    return AAX_SUCCESS;
}

// The passes fail by default while their preparation calls succeed, so a subclass that needs no
// preparation overrides just the pass it offers.
AAX_Result AAX_CHostProcessor::RenderAudio(const float* const[], std::int32_t, float* const[], std::int32_t,
    std::int32_t*)
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CHostProcessor::PreRender(std::int32_t, std::int32_t, std::int32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::AnalyzeAudio(const float* const[], std::int32_t, std::int32_t*)
{
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CHostProcessor::PreAnalyze(std::int32_t, std::int32_t)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CHostProcessor::GetAudio(float* const buffers[], std::int32_t count, std::int64_t location,
    std::int32_t* frames)
{
    if (frames == nullptr)
        return AAX_ERROR_INVALID_ARGUMENT;
    // The frame count is set to 0 along with the error, so a caller that looks at the count alone
    // does not take old buffer contents for audio.
    if (mReader == nullptr) {
        *frames = 0;
        return AAX_ERROR_NULL_OBJECT;
    }
    return mReader->GetAudio(buffers, count, location, frames);
}
