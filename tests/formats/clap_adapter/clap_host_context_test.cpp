// State, preset loading and the host's track context of the CLAP adapter,
// driven through the extension tables as a host drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/io/binary_data.h"
#include "formats/clap/clap_host_context.h"
#include "formats/clap/clap_plugin_adapter.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/presets/preset_entry.h"
#include "support/mxcsr_guard.h"
#include "support/temp_folder.h"

namespace {

// A host with track-info and preset-load whose answers the test sets.
class ContextHost
{
public:
    // The callbacks are lambdas without captures, as C function pointers require. They find their
    // object through host_data, so the host must stay at its address for as long as a plug-in uses
    // it.
    ContextHost()
    {
        host.clap_version = CLAP_VERSION_INIT;
        host.host_data = this;
        host.name = "context host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        // Only two extensions are known and any other id gets null. The tables are members, so the
        // pointers stay valid as long as this object.
        host.get_extension = [](const clap_host_t* h, const char* id) -> const void* {
            ContextHost* t = self(h);
            if (std::strcmp(id, CLAP_EXT_TRACK_INFO) == 0)
                return &t->trackInfoTable;
            if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0)
                return &t->presetLoadTable;
            return nullptr;
        };
        // Requests are accepted and dropped, so a test that needs a follow-up has to make that
        // call itself.
        host.request_restart = [](const clap_host_t*) {};
        host.request_process = [](const clap_host_t*) {};
        host.request_callback = [](const clap_host_t*) {};
    }

    const clap_host_t* clapHost() const { return &host; }

    clap_track_info_t trackInfo{};
    bool trackInfoAnswers = true;
    int trackInfoGets = 0;
    std::vector<std::string> presetCalls;

private:
    static ContextHost* self(const clap_host_t* h) { return static_cast<ContextHost*>(h->host_data); }

    clap_host_t host{};
    clap_host_track_info_t trackInfoTable{[](const clap_host_t* h, clap_track_info_t* info) {
        ContextHost* t = self(h);
        // Counts the questions, so a test can prove that the plug-in never asked.
        ++t->trackInfoGets;
        *info = t->trackInfo;
        // The data is filled in even when the answer is false, so a plug-in that ignores the
        // answer would be caught using it.
        return t->trackInfoAnswers;
    }};
    clap_host_preset_load_t presetLoadTable{
        [](const clap_host_t* h, std::uint32_t kind, const char* location, const char* key, std::int32_t os,
            const char* msg) {
            // Arguments are joined with colons in the order of the call, and a missing key is
            // written as the word null. A file at /a without a key starts "on_error:0:/a:null:0:".
            self(h)->presetCalls.push_back("on_error:" + std::to_string(kind) + ":" + location + ":"
                + (key == nullptr ? "null" : key) + ":" + std::to_string(os) + ":" + msg);
        },
        [](const clap_host_t* h, std::uint32_t kind, const char* location, const char* key) {
            self(h)->presetCalls.push_back("loaded:" + std::to_string(kind) + ":" + location + ":"
                + (key == nullptr ? "null" : key));
        }};
};

// An output stream that takes at most `limit` bytes a call, or refuses.
struct WriteStream
{
    std::string bytes;
    // Small enough to split nearly every write: 20 bytes need three calls that take 7, 7 and 6.
    std::int64_t limit = 7;
    // The stream points back at its own object, so a WriteStream has to be used where it was made
    // and not copied.
    clap_ostream_t stream{this, [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto* w = static_cast<WriteStream*>(s->ctx);
        // Zero and negative limits are returned as they are and nothing is stored.
        if (w->limit <= 0)
            return w->limit;
        const std::uint64_t n = std::min<std::uint64_t>(size, std::uint64_t(w->limit));
        w->bytes.append(static_cast<const char*>(buffer), std::size_t(n));
        return std::int64_t(n);
    }};
};

// An input stream over bytes, `step` bytes a call; errorAt makes the call
// that would pass that offset answer -1; endless never runs dry.
struct ReadStream
{
    std::string bytes;
    std::size_t step = 1;
    std::size_t position = 0;
    std::size_t errorAt = std::string::npos;
    bool endless = false;
    std::uint64_t calls = 0;
    clap_istream_t stream{this, [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
        auto* r = static_cast<ReadStream*>(s->ctx);
        ++r->calls;
        if (r->endless) {
            // Fills the whole request, so an endless stream delivers as many bytes as the reader
            // asks for each time.
            std::memset(buffer, 'x', std::size_t(size));
            return std::int64_t(size);
        }
        // Tested against the position at the start of the call. With a step of 5 and an error at
        // 12, the reads from 0, 5 and 10 succeed and the one from 15 fails. An error at 0 fails
        // the first call.
        if (r->position >= r->errorAt)
            return -1;
        // The smallest of step, buffer size and bytes left. Once nothing is left this is 0, which
        // CLAP defines as the end of the stream.
        const std::size_t n = std::min<std::size_t>({r->step, std::size_t(size), r->bytes.size() - r->position});
        std::memcpy(buffer, r->bytes.data() + r->position, n);
        r->position += n;
        return std::int64_t(n);
    }};
};

// Gives each test one initialised plug-in and the means to read, change and save its state. Tests
// compare either the parameter values or the saved bytes, which also cover the instance state.
class ClapHostContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        adapter = new ClapPluginAdapter(host.clapHost(), &descriptor);
        plugin = adapter->clapPlugin();
        ASSERT_TRUE(plugin->init(plugin));
    }
    void TearDown() override { plugin->destroy(plugin); }

    template <class T>
    const T* extension(const char* id) const
    {
        return static_cast<const T*>(plugin->get_extension(plugin, id));
    }
    const clap_plugin_state_t* state() const { return extension<clap_plugin_state_t>(CLAP_EXT_STATE); }

    std::vector<float> values() const
    {
        std::vector<float> out;
        for (int i = 0; i < adapter->plugin()->parameterCount(); ++i)
            out.push_back(adapter->plugin()->parameter(i)->value());
        return out;
    }
    // Moves every continuous parameter to another value.
    void changeValues()
    {
        GenericPlugin* p = adapter->plugin();
        for (int i = 0; i < p->parameterCount(); ++i) {
            AbstractPluginParameter* q = p->parameter(i);
            // Jumps to the maximum, or to the minimum when already there, so each call changes
            // every parameter it touches. In a range of 0 to 1, 0.3 goes to 1 on the first call
            // and to 0 on the second.
            if (q->kind() == AbstractPluginParameter::Continuous && q->maxValue() > q->minValue())
                q->setValue(q->value() == q->maxValue() ? q->minValue() : q->maxValue(), 0);
        }
    }
    std::string savedBytes()
    {
        // Uses the default limit, so every state saved through this helper is written in small
        // pieces.
        WriteStream out;
        EXPECT_TRUE(state()->save(plugin, &out.stream));
        return out.bytes;
    }

    clap_plugin_descriptor_t descriptor{};
    ContextHost host;
    ClapPluginAdapter* adapter = nullptr;
    const clap_plugin_t* plugin = nullptr;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapHostContextTest, OffersTheFourExtensions)
{
    EXPECT_NE(state(), nullptr);
    // Read as void because only the presence of the table is checked.
    EXPECT_NE(extension<void>(CLAP_EXT_PRESET_LOAD), nullptr);
    EXPECT_NE(extension<void>(CLAP_EXT_PRESET_LOAD_COMPAT), nullptr);
    EXPECT_NE(extension<void>(CLAP_EXT_TRACK_INFO), nullptr);
    EXPECT_NE(extension<void>(CLAP_EXT_PROJECT_LOCATION), nullptr);
}

TEST_F(ClapHostContextTest, StateIsTheParameterBlockThenTheInstanceStateThroughPartialWritesAndOneByteReads)
{
    changeValues();
    const std::vector<float> changed = values();
    WriteStream out;
    out.limit = 7;
    ASSERT_TRUE(state()->save(plugin, &out.stream));

    std::ostringstream expected;
    BinaryDataWriter writer(&expected);
    // The expected bytes come from the plug-in object itself, in the order block then state.
    // Equality shows that the adapter adds nothing of its own and loses nothing between partial
    // writes.
    ASSERT_TRUE(adapter->plugin()->writeParameterBlock(writer));
    ASSERT_TRUE(adapter->plugin()->writeState(writer));
    EXPECT_EQ(out.bytes, expected.str());

    // Into a fresh instance, one byte a read.
    ContextHost otherHost;
    // A new plug-in with its own host, so matching values can only have come from the stream.
    ClapPluginAdapter* other = new ClapPluginAdapter(otherHost.clapHost(), &descriptor);
    const clap_plugin_t* otherPlugin = other->clapPlugin();
    ASSERT_TRUE(otherPlugin->init(otherPlugin));
    ReadStream in;
    in.bytes = out.bytes;
    in.step = 1;
    auto* table = static_cast<const clap_plugin_state_t*>(otherPlugin->get_extension(otherPlugin, CLAP_EXT_STATE));
    EXPECT_TRUE(table->load(otherPlugin, &in.stream));
    // One call for each byte and a last one that answers 0, by which the adapter learns that the
    // stream has ended.
    EXPECT_EQ(in.calls, out.bytes.size() + 1);
    for (int i = 0; i < other->plugin()->parameterCount(); ++i)
        EXPECT_FLOAT_EQ(other->plugin()->parameter(i)->value(), changed[std::size_t(i)]) << i;
    WriteStream again;
    EXPECT_TRUE(table->save(otherPlugin, &again.stream));
    // Saving again covers the parts of the state that the value comparison does not look at.
    EXPECT_EQ(again.bytes, out.bytes);
    otherPlugin->destroy(otherPlugin);
}

TEST_F(ClapHostContextTest, AStateLongerThanOneReadLoadsAcrossSeveralReads)
{
    // One long custom value is enough to make the state span more than two reads.
    adapter->plugin()->customValues()["Notes"] = std::string(5000, 'n');
    changeValues();
    const std::string bytes = savedBytes();
    ASSERT_GT(bytes.size(), 2 * 2048u);

    ContextHost otherHost;
    ClapPluginAdapter* other = new ClapPluginAdapter(otherHost.clapHost(), &descriptor);
    const clap_plugin_t* otherPlugin = other->clapPlugin();
    ASSERT_TRUE(otherPlugin->init(otherPlugin));
    ReadStream in;
    in.bytes = bytes;
    // The stream would give up to 4096 bytes a call, so the 2048 bytes the adapter asks for are
    // what limits each read.
    in.step = 4096;
    auto* table = static_cast<const clap_plugin_state_t*>(otherPlugin->get_extension(otherPlugin, CLAP_EXT_STATE));
    EXPECT_TRUE(table->load(otherPlugin, &in.stream));
    // The full reads, one partial read and the final empty one. A state of 5200 bytes is read as
    // 2048, 2048, 1104 and 0, which is 5200 / 2048 + 2 = 4 calls.
    EXPECT_EQ(in.calls, bytes.size() / 2048 + 2);
    EXPECT_EQ(other->plugin()->customValues()["Notes"], std::string(5000, 'n'));
    otherPlugin->destroy(otherPlugin);
}

TEST_F(ClapHostContextTest, ARefusedWriteFailsTheSave)
{
    // Zero means that nothing was taken and -1 is an error. Both must end the save, since retrying
    // after zero might never finish.
    for (std::int64_t answer : {0, -1}) {
        WriteStream out;
        out.limit = answer;
        EXPECT_FALSE(state()->save(plugin, &out.stream)) << answer;
    }
}

TEST_F(ClapHostContextTest, LoadsThatFailApplyNothing)
{
    const std::string good = savedBytes();
    // The plug-in moves away from the saved state before any load, so a load that applied even
    // part of it would show in the values.
    changeValues();
    const std::string changedState = savedBytes();
    const std::vector<float> before = values();
    ASSERT_NE(changedState, good);

    struct Case
    {
        const char* what;
        std::string bytes;
        std::size_t errorAt;
    };
    std::string badTag = good;
    badTag[0] = 'X';
    // The end of the parameter block: 12 fixed bytes and 4 for each parameter. With 10 parameters
    // that is 52, so byte 52 is the first of the instance state.
    const std::size_t blockBytes = 12 + 4 * std::size_t(adapter->plugin()->parameterCount());
    std::string badHeader = good;
    // An exclusive or with a non-zero constant changes the byte whatever it was.
    badHeader[blockBytes] ^= 0x55;
    // The later cases hold a complete parameter block followed by a damaged instance state. They
    // show that the block is not applied until the rest has been accepted.
    const Case cases[] = {
        {"read error midway", good, good.size() / 2},
        {"read error at once", good, 0},
        {"parameter block with another tag", badTag, std::string::npos},
        {"parameter block cut short", good.substr(0, blockBytes - 2), std::string::npos},
        {"instance header with another tag", badHeader, std::string::npos},
        {"instance state cut short", good.substr(0, good.size() - 3), std::string::npos},
        {"empty", std::string(), std::string::npos},
    };
    for (const Case& c : cases) {
        ReadStream in;
        in.bytes = c.bytes;
        in.step = 5;
        in.errorAt = c.errorAt;
        // All cases share one plug-in, which works because each failed load must leave it exactly
        // as it was.
        EXPECT_FALSE(state()->load(plugin, &in.stream)) << c.what;
        EXPECT_EQ(values(), before) << c.what;
        EXPECT_EQ(savedBytes(), changedState) << c.what;
    }
}

TEST_F(ClapHostContextTest, AStateBeyondTheCapIsRefused)
{
    const std::vector<float> before = values();
    ReadStream in;
    in.endless = true;
    EXPECT_FALSE(state()->load(plugin, &in.stream));
    // The stream never ends, so only the cap can stop the load. Reads up to the cap are allowed
    // and the next one goes past it: a cap of 8192 would give 4 + 1 calls.
    EXPECT_EQ(in.calls, clapMaxStateBytes / 2048 + 1);
    EXPECT_EQ(values(), before);
}

// --- Preset load ------------------------------------------------------------------------------

class ClapPresetLoadTest : public ClapHostContextTest
{
protected:
    const clap_plugin_preset_load_t* presetLoad() const
    {
        return extension<clap_plugin_preset_load_t>(CLAP_EXT_PRESET_LOAD);
    }
    testsupport::TempFolder folder;
};

TEST_F(ClapPresetLoadTest, OnlyFileLocationsAreLoaded)
{
    const std::string path = folder.file("Any.klp");
    // The file exists, so the refusal can only come from the kind of location.
    std::ofstream(path) << "x";
    EXPECT_FALSE(presetLoad()->from_location(plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, path.c_str(), "key"));
    // An unsupported kind is refused without even an error report.
    EXPECT_TRUE(host.presetCalls.empty());
}

TEST_F(ClapPresetLoadTest, FilesThatCannotLoadReportTheirErrorText)
{
    const std::string missing = folder.file("Missing.klp");
    const std::string directory = folder.file("Folder.klp");
    std::filesystem::create_directories(directory);
    const std::string huge = folder.file("Huge.klp");
    std::ofstream(huge) << "[Preset]\n";
    // Extends the file to one byte past the cap without writing the content out.
    std::filesystem::resize_file(huge, clapMaxStateBytes + 1);
    const std::string garbage = folder.file("Garbage.klp");
    // The explicit length of 9 covers the two control bytes and the seven letters, and binary mode
    // keeps them unchanged.
    std::ofstream(garbage, std::ios::binary) << std::string("\x01\x02garbage", 9);

    const std::vector<float> before = values();
    for (const std::string& path : {missing, directory, huge, garbage}) {
        // Cleared for each path, so exactly one report per failure can be required.
        host.presetCalls.clear();
        EXPECT_FALSE(presetLoad()->from_location(plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr))
            << path;
        ASSERT_EQ(host.presetCalls.size(), 1u) << path;
        // Kind 0 is a file location. The null key passed in is reported as null, and the system
        // error number is 0 for all four files.
        const std::string prefix = "on_error:0:" + path + ":null:0:";
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(host.presetCalls[0].rfind(prefix, 0), 0u) << host.presetCalls[0];
        EXPECT_GT(host.presetCalls[0].size(), prefix.size()) << "no error text for " << path;
        EXPECT_EQ(values(), before) << path;
    }
}

TEST_F(ClapPresetLoadTest, AGoodPresetLoadsAndIsReported)
{
    const std::string path = folder.file("Good.klp");
    changeValues();
    const std::vector<float> saved = values();
    ASSERT_TRUE(adapter->plugin()->savePreset(PresetEntry(path)));
    // Moves the values away from those in the file, so the load has something to restore.
    changeValues();
    ASSERT_NE(values(), saved);
    EXPECT_TRUE(presetLoad()->from_location(plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), "ignored"));
    // The report is searched for and not compared with the whole list, so other reports may stand
    // beside it. The key given by the caller comes back as null.
    EXPECT_NE(std::find(host.presetCalls.begin(), host.presetCalls.end(), "loaded:0:" + path + ":null"),
        host.presetCalls.end());
    EXPECT_EQ(values(), saved);
}

// --- Track context ----------------------------------------------------------------------------

clap_project_location_element_t element(std::uint32_t kind, std::uint32_t index, const char* id, const char* name)
{
    clap_project_location_element_t e{};
    e.kind = kind;
    e.index = index;
    // Copies at most one byte less than the array holds, and the zeroed struct supplies the
    // terminator.
    std::strncpy(e.id, id, sizeof e.id - 1);
    std::strncpy(e.name, name, sizeof e.name - 1);
    return e;
}

TEST_F(ClapHostContextTest, ProjectLocationFillsTheTrackContextAndWinsOverTrackInfo)
{
    // Ordered from the outermost element to the innermost, with the track last.
    clap_project_location_element_t path[3] = {element(CLAP_PROJECT_LOCATION_PROJECT, 9, "P", "Song"),
        element(CLAP_PROJECT_LOCATION_TRACK_GROUP, 2, "G", "Drums"),
        element(CLAP_PROJECT_LOCATION_TRACK, 5, "T", "N")};
    // The fields are alpha, red, green and blue, which are packed in that order into 0x80112233
    // below.
    path[2].color = {0x80, 0x11, 0x22, 0x33};
    extension<clap_plugin_project_location_t>(CLAP_EXT_PROJECT_LOCATION)->set(plugin, path, 3);

    const GenericPlugin::TrackContext& shown = adapter->plugin()->hostTrack();
    // Holds the indices of the group and the track. The project's index, 9, is left out.
    EXPECT_EQ(shown.path, (std::vector<std::int32_t>{2, 5}));
    EXPECT_EQ(shown.trackPosition, 1);
    EXPECT_EQ(shown.trackName, "N");
    // The document is the project's id and not its name, Song.
    EXPECT_EQ(shown.document, "P");
    EXPECT_EQ(std::uint32_t(shown.trackColour), 0x80112233u);
    // 1 stands for project location, and the next test shows 2 for track info.
    EXPECT_EQ(adapter->hostTrackContextSource(), 1);

    host.trackInfo.flags = CLAP_TRACK_INFO_HAS_TRACK_NAME;
    std::strcpy(host.trackInfo.name, "Other");
    extension<clap_plugin_track_info_t>(CLAP_EXT_TRACK_INFO)->changed(plugin);
    // The count starts at 0 with the host, so neither init nor this notification asked for the
    // track info.
    EXPECT_EQ(host.trackInfoGets, 0);
    EXPECT_EQ(adapter->plugin()->hostTrack().trackName, "N");
}

TEST_F(ClapHostContextTest, TrackInfoWithOnlyAColourKeepsTheName)
{
    auto* trackInfo = extension<clap_plugin_track_info_t>(CLAP_EXT_TRACK_INFO);
    host.trackInfo.flags = CLAP_TRACK_INFO_HAS_TRACK_NAME | CLAP_TRACK_INFO_HAS_TRACK_COLOR;
    std::strcpy(host.trackInfo.name, "Bass");
    host.trackInfo.color = {0xFF, 0x01, 0x02, 0x03};
    trackInfo->changed(plugin);
    EXPECT_EQ(adapter->hostTrackContextSource(), 2);
    EXPECT_EQ(adapter->plugin()->hostTrack().trackName, "Bass");

    // Resets the name as well, so taking it over without looking at the flags would leave an empty
    // one.
    host.trackInfo = {};
    host.trackInfo.flags = CLAP_TRACK_INFO_HAS_TRACK_COLOR;
    host.trackInfo.color = {0xFF, 0xA0, 0xB0, 0xC0};
    trackInfo->changed(plugin);
    EXPECT_EQ(adapter->plugin()->hostTrack().trackName, "Bass");
    EXPECT_EQ(std::uint32_t(adapter->plugin()->hostTrack().trackColour), 0xFFA0B0C0u);

    // A failed get changes nothing.
    host.trackInfoAnswers = false;
    // The struct now holds a flagged name that would replace Bass if the answer were not checked.
    host.trackInfo.flags = CLAP_TRACK_INFO_HAS_TRACK_NAME;
    std::strcpy(host.trackInfo.name, "Lost");
    trackInfo->changed(plugin);
    EXPECT_EQ(adapter->plugin()->hostTrack().trackName, "Bass");
}

TEST_F(ClapHostContextTest, FixedSizeHostStringsWithoutTerminatorAreReadToTheirSize)
{
    host.trackInfo.flags = CLAP_TRACK_INFO_HAS_TRACK_NAME;
    // Fills the array to its last byte, so reading up to a terminator would run past the end of
    // the name.
    std::memset(host.trackInfo.name, 'n', sizeof host.trackInfo.name);
    extension<clap_plugin_track_info_t>(CLAP_EXT_TRACK_INFO)->changed(plugin);
    EXPECT_EQ(adapter->hostTrackContext().trackName, std::string(CLAP_NAME_SIZE, 'n'));

    clap_project_location_element_t path[2]{};
    path[0].kind = CLAP_PROJECT_LOCATION_PROJECT;
    // The id and the name have different sizes, so each must be limited by its own array.
    std::memset(path[0].id, 'p', sizeof path[0].id);
    path[1].kind = CLAP_PROJECT_LOCATION_TRACK;
    std::memset(path[1].name, 't', sizeof path[1].name);
    extension<clap_plugin_project_location_t>(CLAP_EXT_PROJECT_LOCATION)->set(plugin, path, 2);
    EXPECT_EQ(adapter->hostTrackContext().document, std::string(CLAP_PATH_SIZE, 'p'));
    EXPECT_EQ(adapter->hostTrackContext().trackName, std::string(CLAP_NAME_SIZE, 't'));
}

} // namespace
