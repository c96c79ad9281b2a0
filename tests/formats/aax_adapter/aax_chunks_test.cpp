// AAX state chunks with a fake host that hands chunk records of a real size:
// the full state 'KLPs', the preset name 'KLPr', the controls 'elck', and
// damaged or changing chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/binary_data.h"
#include "formats/aax/aax_plugin_adapter.h"
#include "formats/aax_adapter/aax_instance_host.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_state.h"
#include "sdk/aax/aax_effect.h"

namespace {

using testsupport::AaxFakeInstance;

// Plays the host's part in saving and restoring an effect: ask for a chunk's size, allocate a
// record, fetch into it, compare it with the live state and set it back. The adapter remembers the
// size it reported, and a fetch is refused when no size was requested or the data has changed
// length since. Records are filled with a known byte pattern, which shows what a call wrote and
// what it left alone. The tests change the plug-in between saving and restoring, so that a restore
// has something to undo. The last test exercises the chunk parser without an effect.
constexpr AAX_CTypeID KLPs = AAX_MakeTypeID('K', 'L', 'P', 's');
constexpr AAX_CTypeID KLPr = AAX_MakeTypeID('K', 'L', 'P', 'r');
constexpr AAX_CTypeID elck = AAX_MakeTypeID('e', 'l', 'c', 'k');

// A chunk record as a host allocates it: the header and room for `room` data bytes.
class ChunkRecord
{
public:
    // Room and size are separate so that a test can declare a size that differs from the space
    // behind it, such as a negative one. The 64-bit elements keep the header aligned, and adding 7
    // before dividing by 8 rounds the byte count up to whole elements.
    ChunkRecord(AAX_CTypeID id, std::size_t room, std::int32_t size)
        : storage((AAX_PLUGIN_CHUNK_HEADER_SIZE + std::max<std::size_t>(room, 1) + 7) / 8)
    {
        std::memset(storage.data(), 0xAB, storage.size() * 8);
        chunk = new (storage.data()) AAX_SPlugInChunk();
        // Filled again because constructing the record may have cleared the start of the data.
        // Without this, bytes a call never wrote could not be told from zeros it did write.
        std::memset(chunk->fData, 0xAB, std::max<std::size_t>(room, 1));
        chunk->fSize = size;
        chunk->fChunkID = id;
    }
    ChunkRecord(AAX_CTypeID id, const std::string& data) : ChunkRecord(id, data.size(), std::int32_t(data.size()))
    {
        std::memcpy(chunk->fData, data.data(), data.size());
    }

    // Goes by the declared size, which must not exceed the room. A negative size gives an empty
    // string.
    std::string data() const { return std::string(chunk->fData, std::size_t(std::max(chunk->fSize, 0))); }
    AAX_SPlugInChunk* operator->() { return chunk; }
    AAX_SPlugInChunk* get() { return chunk; }

private:
    std::vector<std::uint64_t> storage;
    // Points into the storage above, so it is valid only as long as that buffer lives.
    AAX_SPlugInChunk* chunk;
};

AaxPluginAdapter& adapterOf(AaxFakeInstance& instance)
{
    return *dynamic_cast<AaxPluginAdapter*>(instance.effect);
}

// Size request, then the fetch into a record of that size.
std::unique_ptr<ChunkRecord> fetch(AaxFakeInstance& instance, AAX_CTypeID id, AAX_Result* result = nullptr)
{
    std::uint32_t size = 0;
    EXPECT_EQ(instance.effect->GetChunkSize(id, &size), AAX_SUCCESS);
    // The declared size is the one just reported, because the fetch checks the record against that
    // request.
    auto record = std::make_unique<ChunkRecord>(id, size, std::int32_t(size));
    const AAX_Result r = instance.effect->GetChunk(id, record->get());
    if (result != nullptr)
        *result = r;
    else
        EXPECT_EQ(r, AAX_SUCCESS);
    return record;
}

bool compare(AaxFakeInstance& instance, ChunkRecord& record)
{
    // Starts non-zero, so an answer that was never written would read as equal and fail the tests
    // that expect a difference.
    AAX_CBoolean equal = 7;
    EXPECT_EQ(instance.effect->CompareActiveChunk(record.get(), &equal), AAX_SUCCESS);
    return equal != 0;
}

bool bypassOf(AaxFakeInstance& instance)
{
    // If the effect does not write a value, the bypass reads as off.
    double v = -1.0;
    instance.effect->GetParameterNormalizedValue("MasterBypassID", &v);
    return v >= 0.5;
}

std::vector<float> valuesOf(GenericPlugin& plugin)
{
    std::vector<float> values;
    for (int i = 0; i < plugin.parameterCount(); ++i)
        values.push_back(plugin.parameter(i)->value());
    return values;
}

// Moves every plug-in parameter through the host to another value.
void changeEverything(AaxFakeInstance& instance)
{
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        AbstractPluginParameter* p = plugin.parameter(i);
        // Goes to the far end of the range: 0.3 becomes 1.0 and 0.5 becomes 0.0, a move of at
        // least half the range. The bypass has its own ID and is not touched here, so tests set it
        // separately.
        const double n = p->normalisedValue() < 0.5f ? 1.0 : 0.0;
        instance.effect->UpdateParameterNormalizedValue(std::to_string(i).c_str(), n, AAX_eUpdateSource_Parameter);
    }
}

std::string stateWithoutExtension(GenericPlugin& plugin)
{
    // The parameter block must come before the state, since the result is compared byte for byte
    // with the start of a fetched chunk. It captures the current values, so take it before
    // changing the plug-in.
    std::ostringstream bytes;
    BinaryDataWriter writer(&bytes);
    EXPECT_TRUE(plugin.writeParameterBlock(writer));
    EXPECT_TRUE(plugin.writeState(writer));
    return bytes.str();
}

std::string extension(std::int32_t version, std::int32_t bypass)
{
    std::ostringstream bytes;
    BinaryDataWriter writer(&bytes);
    // Four tag bytes and two 32-bit integers make 12 bytes, which the truncation test cuts at each
    // length.
    writer.writeBytes("KLEx", 4);
    writer.writeInt32(version);
    writer.writeInt32(bypass);
    return bytes.str();
}

TEST(AaxChunks, ProductOffersTheStateChunkOnly)
{
    AaxFakeInstance instance;
    std::int32_t count = 0;
    ASSERT_EQ(instance.effect->GetNumberOfChunks(&count), AAX_SUCCESS);
    EXPECT_EQ(count, 1);
    // With a single chunk on offer the index is not checked, so 5 and -1 name the state chunk too.
    for (std::int32_t index : {0, 5, -1}) {
        AAX_CTypeID id = 0;
        EXPECT_EQ(instance.effect->GetChunkIDFromIndex(index, &id), AAX_SUCCESS);
        EXPECT_EQ(id, KLPs) << index;
    }
    // Starts at 99 so that the zero below proves the refusal wrote the size.
    std::uint32_t size = 99;
    EXPECT_EQ(instance.effect->GetChunkSize(AAX_MakeTypeID('a', 'b', 'c', 'd'), &size), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(size, 0u);
    ChunkRecord other(AAX_MakeTypeID('a', 'b', 'c', 'd'), "xyz");
    EXPECT_EQ(instance.effect->GetChunk(AAX_MakeTypeID('a', 'b', 'c', 'd'), other.get()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_EQ(instance.effect->SetChunk(AAX_MakeTypeID('a', 'b', 'c', 'd'), other.get()), AAX_ERROR_INVALID_CHUNK_ID);
    EXPECT_TRUE(compare(instance, other)); // other IDs are reported equal
}

TEST(AaxChunks, WithoutTheFlagTwoChunksAreOffered)
{
    AaxFakeInstance instance;
    // Clearing this bit replaces the one state chunk with the controls chunk at index 0 and the
    // preset name at index 1. It is done before the first chunk query.
    adapterOf(instance).plugin()->info().featureFlags &= ~0x80;
    std::int32_t count = 0;
    instance.effect->GetNumberOfChunks(&count);
    ASSERT_EQ(count, 2);
    AAX_CTypeID id = 0;
    EXPECT_EQ(instance.effect->GetChunkIDFromIndex(0, &id), AAX_SUCCESS);
    EXPECT_EQ(id, elck);
    EXPECT_EQ(instance.effect->GetChunkIDFromIndex(1, &id), AAX_SUCCESS);
    EXPECT_EQ(id, KLPr);
    for (std::int32_t bad : {2, -1, 5}) {
        // Preset to a non-zero value to show that a bad index also clears the ID.
        id = 1;
        EXPECT_EQ(instance.effect->GetChunkIDFromIndex(bad, &id), AAX_ERROR_INVALID_CHUNK_INDEX) << bad;
        EXPECT_EQ(id, 0u);
    }
}

TEST(AaxChunks, StateRoundTripsWithTheBypass)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    // A custom value is not a parameter, so it shows that the chunk carries the rest of the state
    // as well.
    plugin.customValues()["aax.test"] = "alpha";
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter);
    const std::vector<float> saved = valuesOf(plugin);
    auto chunk = fetch(instance, KLPs);
    EXPECT_STREQ((*chunk)->fName, "Kelvarine Plugin State");
    // The CLAP state's bytes, then the extension.
    EXPECT_EQ(chunk->data(), stateWithoutExtension(plugin) + extension(1, 1));
    EXPECT_TRUE(compare(instance, *chunk));

    changeEverything(instance);
    plugin.customValues()["aax.test"] = "beta";
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 0.0, AAX_eUpdateSource_Parameter);
    // Makes sure the changes took hold, otherwise the checks after the restore would pass without
    // proving anything.
    ASSERT_NE(valuesOf(plugin), saved);
    EXPECT_FALSE(compare(instance, *chunk));

    ASSERT_EQ(instance.effect->SetChunk(KLPs, chunk->get()), AAX_SUCCESS);
    EXPECT_EQ(valuesOf(plugin), saved);
    EXPECT_EQ(plugin.customValues()["aax.test"], "alpha");
    EXPECT_TRUE(bypassOf(instance));
    EXPECT_TRUE(compare(instance, *chunk));
    // The host was told every restored value.
    std::size_t told = 0;
    for (auto& [id, value] : instance.controller.automation)
        told += id != "MasterBypassID";
    EXPECT_GE(told, std::size_t(plugin.parameterCount()));
}

TEST(AaxChunks, ExtensionIsOptionalAndDecidesTheBypass)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    const std::vector<float> saved = valuesOf(plugin);
    const std::string state = stateWithoutExtension(plugin);

    ChunkRecord plain(KLPs, state);
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter);
    EXPECT_TRUE(compare(instance, plain)); // no extension: the bypass does not count
    changeEverything(instance);
    ASSERT_EQ(instance.effect->SetChunk(KLPs, plain.get()), AAX_SUCCESS);
    EXPECT_EQ(valuesOf(plugin), saved);
    EXPECT_TRUE(bypassOf(instance)); // left alone

    ChunkRecord off(KLPs, state + extension(1, 0));
    ChunkRecord on(KLPs, state + extension(1, 1));
    // The plain chunk left the bypass on, so an extension that says 0 now differs and one that
    // says 1 matches, with the same state bytes in both.
    EXPECT_FALSE(compare(instance, off));
    EXPECT_TRUE(compare(instance, on));

    // A higher version number is still accepted and its bypass field is still read.
    ChunkRecord later(KLPs, state + extension(2, 0));
    ASSERT_EQ(instance.effect->SetChunk(KLPs, later.get()), AAX_SUCCESS);
    EXPECT_FALSE(bypassOf(instance));
}

TEST(AaxChunks, DamagedStateChangesNothing)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    plugin.customValues()["aax.test"] = "alpha";
    // Captured while the custom value is "alpha" and before the parameters move, so even a partly
    // applied chunk would show in the checks after the loop.
    const std::string state = stateWithoutExtension(plugin);
    changeEverything(instance);
    plugin.customValues()["aax.test"] = "beta";
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter);
    const std::vector<float> current = valuesOf(plugin);

    // Tries each shorter length from empty to one byte missing. The adapter has to reject the data
    // before it applies any of it.
    for (std::size_t cut = 0; cut < state.size(); ++cut) {
        ChunkRecord record(KLPs, state.substr(0, cut));
        ASSERT_EQ(instance.effect->SetChunk(KLPs, record.get()), AAX_ERROR_MALFORMED_CHUNK) << cut;
    }
    EXPECT_EQ(valuesOf(plugin), current);
    EXPECT_EQ(plugin.customValues()["aax.test"], "beta");
    EXPECT_TRUE(bypassOf(instance));

    // Cut inside the extension: the state is restored, the bypass left alone.
    const std::string whole = state + extension(1, 0);
    for (std::size_t cut = state.size(); cut < whole.size(); ++cut) {
        // Moves the parameters away again so that each pass has something to restore.
        changeEverything(instance);
        ChunkRecord record(KLPs, whole.substr(0, cut));
        ASSERT_EQ(instance.effect->SetChunk(KLPs, record.get()), AAX_SUCCESS) << cut;
        EXPECT_EQ(plugin.customValues()["aax.test"], "alpha");
        EXPECT_TRUE(bypassOf(instance)) << cut;
    }

    ChunkRecord negative(KLPs, 16, -5);
    EXPECT_EQ(instance.effect->SetChunk(KLPs, negative.get()), AAX_ERROR_MALFORMED_CHUNK);
    // One byte over 16 MiB. The record begins with a complete state and extension, so the refusal
    // does not come from missing data.
    const std::size_t huge = 16u * 1024u * 1024u + 1u;
    ChunkRecord tooLarge(KLPs, huge, std::int32_t(huge));
    std::memcpy(tooLarge->fData, whole.data(), whole.size());
    EXPECT_EQ(instance.effect->SetChunk(KLPs, tooLarge.get()), AAX_ERROR_MALFORMED_CHUNK);
    EXPECT_FALSE(compare(instance, tooLarge));
}

TEST(AaxChunks, StateThatGrewAfterTheSizeRequestIsNotCopied)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    std::uint32_t size = 0;
    ASSERT_EQ(instance.effect->GetChunkSize(KLPs, &size), AAX_SUCCESS);
    ChunkRecord record(KLPs, size, std::int32_t(size));
    // Makes the state longer than the size just reported, as when a plug-in changes between the
    // host's two calls.
    plugin.customValues()["aax.grown"] = std::string(40, 'g');
    EXPECT_EQ(instance.effect->GetChunk(KLPs, record.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
    EXPECT_EQ(record->fSize, std::int32_t(size));
    // The fill pattern must survive over the whole record, which shows that the length is checked
    // before the first byte is copied.
    for (std::uint32_t k = 0; k < size; ++k)
        ASSERT_EQ(std::uint8_t(record->fData[k]), 0xAB) << k;
    // Without any size request there is nothing to match either.
    AaxFakeInstance fresh;
    // The room is ample, so the refusal comes from the missing request and not from lack of space.
    ChunkRecord unasked(KLPs, 100000, 100000);
    EXPECT_EQ(fresh.effect->GetChunk(KLPs, unasked.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

TEST(AaxChunks, PresetNameChunk)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    std::string name;
    // Seventy characters, longer than the 64 the chunk stores, so truncation is exercised.
    for (int k = 0; k < 70; ++k)
        name.push_back(char('A' + k % 26));
    plugin.setPresetName(name, -1);

    std::uint32_t size = 0;
    ASSERT_EQ(instance.effect->GetChunkSize(KLPr, &size), AAX_SUCCESS);
    EXPECT_EQ(size, 124u);
    auto chunk = fetch(instance, KLPr);
    EXPECT_EQ((*chunk)->fSize, 124);
    EXPECT_STREQ((*chunk)->fName, "Kelvarine Preset Name");
    // All 64 positions hold characters here, so a name this long has no terminator in the chunk.
    EXPECT_EQ(std::string((*chunk)->fData, 64), name.substr(0, 64));
    EXPECT_EQ(std::uint8_t((*chunk)->fData[64]), 0xAB); // the rest is the host's
    EXPECT_TRUE(compare(instance, *chunk));

    plugin.setPresetName("Other", -1);
    EXPECT_FALSE(compare(instance, *chunk));
    ASSERT_EQ(instance.effect->SetChunk(KLPr, chunk->get()), AAX_SUCCESS);
    // Setting keeps at most 63 characters, one fewer than fetching stores. A 64-character name
    // therefore does not survive a round trip unchanged.
    EXPECT_EQ(plugin.presetState()->name.get(), name.substr(0, 63));
    // 63 against 64 stored characters: not equal; the first 64 decide.
    EXPECT_FALSE(compare(instance, *chunk));
    plugin.setPresetName(name.substr(0, 64) + "tail", -1);
    EXPECT_TRUE(compare(instance, *chunk));

    // A short name is padded with zeros.
    plugin.setPresetName("Short", -1);
    auto shortChunk = fetch(instance, KLPr);
    // Six bytes cover the five letters and the first zero, where the fill pattern would otherwise
    // still show.
    EXPECT_EQ(std::string((*shortChunk)->fData, 6), std::string("Short\0", 6));
    EXPECT_TRUE(compare(instance, *shortChunk));

    // A record of 10 bytes is read as 10 bytes.
    ChunkRecord small(KLPr, 64, 10);
    // XYZ lies within the room but past the declared size of 10, so it must not appear in the
    // name.
    std::memcpy(small->fData, "abcdefghijXYZ", 13);
    ASSERT_EQ(instance.effect->SetChunk(KLPr, small.get()), AAX_SUCCESS);
    EXPECT_EQ(plugin.presetState()->name.get(), "abcdefghij");
}

TEST(AaxChunks, ControlsChunkRoundTrips)
{
    AaxFakeInstance instance;
    GenericPlugin& plugin = *adapterOf(instance).plugin();
    // The controls chunk follows the same rule as the state chunk: no fetch without a size
    // request.
    ChunkRecord unasked(elck, 100000, 100000);
    EXPECT_EQ(instance.effect->GetChunk(elck, unasked.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);

    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 1.0, AAX_eUpdateSource_Parameter);
    const std::vector<float> saved = valuesOf(plugin);
    auto chunk = fetch(instance, elck);
    EXPECT_STREQ((*chunk)->fName, "Complete Controls State");
    EXPECT_EQ((*chunk)->fVersion, AAX_CChunkDataParser::kChunkVersion);
    EXPECT_TRUE(compare(instance, *chunk));

    changeEverything(instance);
    instance.effect->UpdateParameterNormalizedValue("MasterBypassID", 0.0, AAX_eUpdateSource_Parameter);
    EXPECT_FALSE(compare(instance, *chunk));
    ASSERT_EQ(instance.effect->SetChunk(elck, chunk->get()), AAX_SUCCESS);
    EXPECT_EQ(valuesOf(plugin), saved);
    EXPECT_TRUE(bypassOf(instance));
    EXPECT_TRUE(compare(instance, *chunk));

    // A float parameter compares as float: a double that rounds to it is equal.
    int index = -1;
    // Picks the first continuous parameter, the one whose stored value is nudged below.
    for (int i = 0; i < plugin.parameterCount() && index < 0; ++i)
        if (plugin.parameter(i)->kind() == AbstractPluginParameter::Continuous)
            index = i;
    ASSERT_GE(index, 0);
    AAX_CChunkDataParser parser;
    ASSERT_TRUE(parser.LoadChunk(chunk->get()));
    AAX_CChunkDataParser nudged;
    std::int32_t n = 0;
    double d = 0.0;
    ASSERT_TRUE(parser.FindInt32("MasterBypassID", &n));
    nudged.AddInt32("MasterBypassID", n);
    const AAX_CParameterManager& table = adapterOf(instance).ParameterManager();
    // Entry 0 of the table is the bypass, which is copied by name above, so plug-in parameter i
    // sits at table index i + 1. The other entries have empty names and are found by order alone,
    // so they must be read and added in table order.
    for (int i = 1; i < table.NumParameters(); ++i) {
        float f = 0;
        // Whether the value can be read as a float decides if the entry is stored as a double or
        // as an integer.
        if (table.GetParameter(i)->GetValueAsFloat(&f)) {
            ASSERT_TRUE(parser.FindDouble("", &d));
            // The nudge is far below float precision: 0.5 becomes 0.5000000000005, which rounds
            // back to 0.5 as a float.
            nudged.AddDouble("", i == index + 1 ? double(f) + double(f) * 1e-12 : d);
        } else {
            ASSERT_TRUE(parser.FindInt32("", &n));
            nudged.AddInt32("", n);
        }
    }
    ChunkRecord record(elck, std::size_t(nudged.GetChunkDataSize()), nudged.GetChunkDataSize());
    ASSERT_EQ(nudged.WriteChunk(record.get()), AAX_SUCCESS);
    EXPECT_TRUE(compare(instance, record));

    // Nine bytes are too few for the entries. Setting reports an error, while comparing succeeds
    // and answers not equal.
    ChunkRecord damaged(elck, chunk->data().substr(0, 9));
    EXPECT_EQ(instance.effect->SetChunk(elck, damaged.get()), AAX_ERROR_MALFORMED_CHUNK);
    EXPECT_FALSE(compare(instance, damaged));
    EXPECT_EQ(valuesOf(plugin), saved);
}

TEST(AaxChunkDataParser, FindsByOrderAndWraps)
{
    AAX_CChunkDataParser parser;
    // Mixes types under the same empty name, so a search has to match the type as well as the
    // name: 7 is found between the two doubles.
    parser.AddInt32("MasterBypassID", 1);
    parser.AddDouble("", 0.25);
    parser.AddInt32("", 7);
    parser.AddDouble("", 0.5);
    double d = 0;
    std::int32_t n = 0;
    ASSERT_TRUE(parser.FindDouble("", &d));
    EXPECT_EQ(d, 0.25);
    ASSERT_TRUE(parser.FindDouble("", &d));
    EXPECT_EQ(d, 0.5);
    ASSERT_TRUE(parser.FindDouble("", &d)); // wraps to the first
    EXPECT_EQ(d, 0.25);
    ASSERT_TRUE(parser.FindInt32("", &n));
    EXPECT_EQ(n, 7);
    ASSERT_TRUE(parser.FindInt32("MasterBypassID", &n));
    EXPECT_EQ(n, 1);
    // Wrapping must end after one round, so an unknown name fails instead of searching on.
    EXPECT_FALSE(parser.FindInt32("missing", &n));

    ChunkRecord record(elck, std::size_t(parser.GetChunkDataSize()), parser.GetChunkDataSize());
    ASSERT_EQ(parser.WriteChunk(record.get()), AAX_SUCCESS);
    const std::string bytes = record.data();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        ChunkRecord part(elck, bytes.substr(0, cut));
        AAX_CChunkDataParser reader;
        EXPECT_FALSE(reader.LoadChunk(part.get())) << cut;
        // A failed load leaves no entries behind, and an empty parser still reports 4 bytes, the
        // space of the entry count.
        EXPECT_EQ(reader.GetChunkDataSize(), 4);
    }
    std::string absurd = bytes;
    // Stored with the low byte first, a count of 4 becomes 0x7F000004. That is still positive, so
    // the loader has to check it against the data and not just its sign.
    absurd[3] = char(0x7F); // entry count far beyond the data
    ChunkRecord wrong(elck, absurd);
    AAX_CChunkDataParser reader;
    EXPECT_FALSE(reader.LoadChunk(wrong.get()));
    // Four bytes hold the count but none of the entries, so writing is refused.
    ChunkRecord tooSmall(elck, 4, 4);
    EXPECT_EQ(parser.WriteChunk(tooSmall.get()), AAX_ERROR_INCORRECT_CHUNK_SIZE);
}

} // namespace
