// Loads the built "Quellix 3.clap" by its path and drives it only through the
// CLAP binary interface, as a host does.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/io/binary_data.h"
#include "core/io/registry_serializer.h"
#include "core/version_info.h"
#include "formats/clap/clap_test_host.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "plugin/presets/preset_entry.h"
#include "support/exported_symbols.h"
#include "support/mxcsr_guard.h"
#include "support/temp_folder.h"
#include "tools/offline_host.h"

#ifndef QX_CLAP_LIBRARY
#error "QX_CLAP_LIBRARY names the built CLAP library"
#endif

namespace {

using testsupport::ClapTestHost;
using testsupport::InputEvents;
using testsupport::OutputEvents;

// The function-local static runs the load once and caches the result, a null included, so later
// calls never try again. The handle is not kept and dlclose is never called, so the library stays
// mapped and its init count carries over from test to test. A test that leaves an init without its
// deinit therefore changes what the following tests see. Null comes back when either the load or
// the symbol lookup fails.
const clap_plugin_entry_t* loadEntry()
{
    static const clap_plugin_entry_t* entry = [] {
        // RTLD_NOW resolves every symbol here, so a library with an unresolved one fails at the
        // load and not in the middle of a later test. RTLD_LOCAL keeps its symbols out of the
        // lookup for libraries loaded afterwards.
        void* handle = ::dlopen(QX_CLAP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return static_cast<const clap_plugin_entry_t*>(nullptr);
        return static_cast<const clap_plugin_entry_t*>(::dlsym(handle, "clap_entry"));
    }();
    return entry;
}

using testsupport::exportedSymbols;

// Dereferences the entry without a check, so a test has to assert that loadEntry() is not null
// before it calls this. It does not need an initialised entry: the factory is handed out at init
// count 0 too, it just has no descriptor then.
const clap_plugin_factory_t* pluginFactory()
{
    return static_cast<const clap_plugin_factory_t*>(loadEntry()->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// One stereo block of silence on an audio thread of its own, between
// start_processing and stop_processing, as a host runs it.
void processSilence(
    const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out, std::uint32_t frames)
{
    // The sample buffers live on the calling thread's stack frame and the audio thread only
    // borrows pointers to them; the join at the end keeps them valid for as long as they are used.
    std::vector<float> l(frames, 0.0f), r(frames, 0.0f), ol(frames), orr(frames);
    float* inPtr[2] = {l.data(), r.data()};
    float* outPtr[2] = {ol.data(), orr.data()};
    clap_audio_buffer_t inputs[1]{};
    inputs[0].data32 = inPtr;
    inputs[0].channel_count = 2;
    clap_audio_buffer_t outputs[1]{};
    outputs[0].data32 = outPtr;
    outputs[0].channel_count = 2;
    // Zeroed first, so that steady_time is 0 and the transport pointer is null: the plug-in is run
    // as by a host without a transport. Only the main input is passed, although the plug-in
    // declares a side-chain port as well.
    clap_process_t p{};
    p.frames_count = frames;
    p.audio_inputs = inputs;
    p.audio_inputs_count = 1;
    p.audio_outputs = outputs;
    p.audio_outputs_count = 1;
    p.in_events = in;
    p.out_events = out;
    // The plug-in must already be active, with a maximum block size of at least the given frames;
    // the function neither activates nor checks. The floating-point control register belongs to a
    // thread, so the guard is made inside the lambda: the one the fixture holds does not reach
    // this thread.
    std::thread audio([&] {
        testsupport::MxcsrGuard guard;
        plugin->start_processing(plugin);
        plugin->process(plugin, &p);
        plugin->stop_processing(plugin);
    });
    // Besides keeping the captured locals alive, the join orders memory: whatever the plug-in
    // wrote to the output events is visible to the caller afterwards without a lock.
    audio.join();
}

// Keeps the entry initialised for one test.
struct EntryScope
{
    // Takes one count of the library's init, on top of any that are held already. A failure is
    // only recorded in ok, since a constructor cannot use the ASSERT macros; the test has to check
    // it.
    EntryScope() { ok = loadEntry()->init(QX_CLAP_LIBRARY); }
    ~EntryScope()
    {
        // A failed init has not counted, so a deinit after it would take away a count that some
        // other init had made.
        if (ok)
            loadEntry()->deinit();
    }
    bool ok = false;
};

TEST(ClapLibrary, ExportsOnlyTheEntry)
{
    ASSERT_NE(loadEntry(), nullptr) << ::dlerror();
    // The comparison of whole sets fails for an extra exported symbol just as for a missing entry.
    EXPECT_EQ(exportedSymbols(QX_CLAP_LIBRARY), std::set<std::string>{"clap_entry"});
    EXPECT_NE(std::string(QX_CLAP_LIBRARY).find("/Quellix 3.clap"), std::string::npos);
    const clap_plugin_entry_t* entry = loadEntry();
    EXPECT_EQ(entry->clap_version.major, 1u);
    EXPECT_EQ(entry->clap_version.minor, 2u);
    EXPECT_EQ(entry->clap_version.revision, 5u);
}

// Follows the count through 0, 1, 2, 1, 0 and uses the descriptor as its visible sign: there is
// one exactly while the count is above 0. The test starts from 0, so every test before it must
// have balanced its inits.
TEST(ClapLibrary, InitAndDeinitAreCounted)
{
    const clap_plugin_entry_t* entry = loadEntry();
    ASSERT_NE(entry, nullptr);
    const clap_plugin_factory_t* factory = pluginFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr) << "no record before init";

    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY));
    const clap_plugin_descriptor_t* first = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(first, nullptr);
    // Kept as a pointer, not as text: the comparison after the second init is one of addresses,
    // which shows that the record was not rebuilt with equal content.
    const char* firstId = first->id;
    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY));
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), first) << "a second init keeps the record";
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0)->id, firstId);
    entry->deinit();
    // An ASSERT, since the next line reads through first, which would dangle if this deinit had
    // already freed the record.
    ASSERT_EQ(factory->get_plugin_descriptor(factory, 0), first) << "the matching deinit keeps it";
    EXPECT_STREQ(first->id, "com.Kelvarine.Quellix.3");
    entry->deinit();
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr) << "the last deinit frees it";

    // init, deinit, init rebuilds with the same content.
    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY));
    // Compared by content only. The first record has been freed, so the new one may or may not
    // land at the same address.
    const clap_plugin_descriptor_t* rebuilt = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_STREQ(rebuilt->id, "com.Kelvarine.Quellix.3");
    EXPECT_STREQ(rebuilt->name, "Quellix 3");
    entry->deinit();

    // Surplus deinits leave the count at 0: one init then builds the record
    // and one deinit frees it again.
    entry->deinit();
    // The count was 0 before the two surplus calls. Were it to go down to -2, the next init would
    // only bring it to -1 and the descriptor expected below would not be there.
    entry->deinit();
    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY));
    EXPECT_NE(factory->get_plugin_descriptor(factory, 0), nullptr);
    entry->deinit();
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr);
}

TEST(ClapLibrary, BuildingTheDescriptorsLeavesTheRegistryAlone)
{
    // The first instance's first-start work depends on the registry's record
    // of the last started version: the entry must not write it.
    ASSERT_NE(loadEntry(), nullptr);
    // Set by whoever runs the tests. A null has to stop the test here, because building a
    // std::string from it is undefined.
    const char* appData = std::getenv("QX_APPDATA_DIR");
    ASSERT_NE(appData, nullptr);
    const std::string registry = std::string(appData) + "/Kelvarine/Registry.dat";
    // The result is ignored on purpose: when no earlier test left the file behind, there is
    // nothing to remove and that is just as good a start.
    std::remove(registry.c_str());
    {
        // The inner block ends before the file is looked for, so the check covers the deinit as
        // well as the init and the building of the descriptors.
        EntryScope scope;
        ASSERT_TRUE(scope.ok);
        ASSERT_NE(pluginFactory()->get_plugin_descriptor(pluginFactory(), 0), nullptr);
    }
    EXPECT_FALSE(std::ifstream(registry).good());
}

TEST(ClapLibrary, InitForAModuleThatIsNotLoadedFails)
{
    const clap_plugin_entry_t* entry = loadEntry();
    ASSERT_NE(entry, nullptr);
    // Neither call may raise the count, and no descriptor may appear. The first path names no
    // loaded module, and the second is no path at all.
    EXPECT_FALSE(entry->init("/nonexistent/Other.clap"));
    EXPECT_FALSE(entry->init(nullptr));
    EXPECT_EQ(pluginFactory()->get_plugin_descriptor(pluginFactory(), 0), nullptr);
    ASSERT_TRUE(entry->init(QX_CLAP_LIBRARY)) << "the count stayed at 0";
    entry->deinit();
    // Had the two failed calls counted, the count would now stand at 2 after the good init and its
    // deinit, and the descriptor would still exist.
    EXPECT_EQ(pluginFactory()->get_plugin_descriptor(pluginFactory(), 0), nullptr);
}

TEST(ClapLibrary, FactoriesByExactId)
{
    ASSERT_NE(loadEntry(), nullptr);
    EntryScope scope;
    ASSERT_TRUE(scope.ok);
    const clap_plugin_entry_t* entry = loadEntry();
    // The ids are spelled out here and not taken from the CLAP headers, so the test pins the very
    // text a host passes.
    const void* plugins = entry->get_factory("clap.plugin-factory");
    const void* presets = entry->get_factory("clap.preset-discovery-factory/2");
    ASSERT_NE(plugins, nullptr);
    ASSERT_NE(presets, nullptr);
    EXPECT_NE(plugins, presets);
    // The older draft id is a second name for the same factory object, not for a copy, hence the
    // comparison of addresses.
    EXPECT_EQ(entry->get_factory("clap.preset-discovery-factory/draft-2"), presets);
    // Each id is a near miss: another case, a trailing blank, a version that is not offered, a
    // missing version, and the empty text. A prefix match or one that ignores case would let some
    // of them through.
    for (const char* id : {"CLAP.plugin-factory", "clap.plugin-factory ", "clap.plugin-factory/1",
             "clap.preset-discovery-factory", "clap.preset-discovery-factory/1", ""})
        EXPECT_EQ(entry->get_factory(id), nullptr) << id;
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);

    const auto* factory = static_cast<const clap_plugin_factory_t*>(plugins);
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    // There is one plug-in, so index 1 is the first one out of range.
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 5u);
    EXPECT_STREQ(d->id, "com.Kelvarine.Quellix.3");
    EXPECT_STREQ(d->name, "Quellix 3");
    EXPECT_STREQ(d->vendor, "Kelvarine");
    EXPECT_STREQ(d->version, "3.00");
    EXPECT_EQ(d->description, nullptr);
    const std::string url = d->url;
    EXPECT_EQ(url.find("https://"), 0u);
    // The manual's address is made by appending a path that begins with a slash, so a slash at the
    // end here would double it.
    EXPECT_NE(url.back(), '/');
    EXPECT_EQ(std::string(d->manual_url), url + "/help/quellix 3") << "the blank stays";
    EXPECT_NE(d->support_url, nullptr);
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "compressor");
    // The list has no length of its own; the host reads up to this null.
    EXPECT_EQ(d->features[2], nullptr);

    const auto* discovery = static_cast<const clap_preset_discovery_factory_t*>(presets);
    EXPECT_EQ(discovery->count(discovery), 1u);
    EXPECT_EQ(discovery->get_descriptor(discovery, 1), nullptr);
    const clap_preset_discovery_provider_descriptor_t* p = discovery->get_descriptor(discovery, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->id, "com.Kelvarine.preset-discovery.Quellix.3");
    EXPECT_STREQ(p->name, "Quellix 3 Preset Indexer");
    EXPECT_STREQ(p->vendor, "Kelvarine");
    EXPECT_EQ(p->clap_version.major, 1u);
}

TEST(ClapLibrary, CreatePluginNeedsTheExactIdAndAVersionedHost)
{
    ASSERT_NE(loadEntry(), nullptr);
    EntryScope scope;
    ASSERT_TRUE(scope.ok);
    const clap_plugin_factory_t* factory = pluginFactory();
    ClapTestHost host;
    // The three wrong ids differ from the right one in case, by a trailing blank and by being only
    // its beginning; each must fail although the host is valid.
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "com.kelvarine.quellix.3"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "com.Kelvarine.Quellix.3 "), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "com.Kelvarine.Quellix"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "com.Kelvarine.Quellix.3"), nullptr);
    // Major version 0 marks a host from before the stable interface. The same host object succeeds
    // once the number is back at 1, so the version alone is what caused the refusal.
    host.mutableHost().clap_version.major = 0;
    EXPECT_EQ(factory->create_plugin(factory, host.clapHost(), "com.Kelvarine.Quellix.3"), nullptr);
    host.mutableHost().clap_version.major = 1;
    const clap_plugin_t* plugin = factory->create_plugin(factory, host.clapHost(), "com.Kelvarine.Quellix.3");
    ASSERT_NE(plugin, nullptr);
    // The plug-in points at the factory's own record and not at a copy, so it relies on the entry
    // staying initialised while it lives.
    EXPECT_EQ(plugin->desc, factory->get_plugin_descriptor(factory, 0));
    // This instance was never given an init call: destroy has to cope with a plug-in that was only
    // created.
    plugin->destroy(plugin);
}

TEST(ClapLibrary, PresetDiscoveryProviderIsCreatedForEveryId)
{
    ASSERT_NE(loadEntry(), nullptr);
    EntryScope scope;
    ASSERT_TRUE(scope.ok);
    const auto* discovery = static_cast<const clap_preset_discovery_factory_t*>(
        loadEntry()->get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
    // Zeroed, so every declare callback starts as null. Filling in two of them further down, with
    // the sound pack one still null, is enough for the provider's init to succeed.
    clap_preset_discovery_indexer_t indexer{};
    indexer.clap_version = CLAP_VERSION_INIT;
    // An indexer that cannot take declarations gets no initialised provider.
    const clap_preset_discovery_provider_t* provider = discovery->create(discovery, &indexer, "anything");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->desc, discovery->get_descriptor(discovery, 0));
    EXPECT_FALSE(provider->init(provider));
    provider->destroy(provider);

    // A lambda without captures converts to the plain C function pointer that the interface asks
    // for. Returning true tells the provider that its declaration was accepted.
    indexer.declare_filetype = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_filetype*) {
        return true;
    };
    indexer.declare_location = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_location*) {
        return true;
    };
    provider = discovery->create(discovery, &indexer, "anything");
    ASSERT_NE(provider, nullptr);
    EXPECT_TRUE(provider->init(provider));
    provider->destroy(provider);
}

// One initialised plug-in instance on a recording host.
class ClapPluginTest : public ::testing::Test
{
protected:
    void SetUp() override { createPlugin(); }
    void TearDown() override
    {
        // Null when the creation failed. Googletest calls TearDown even after a fatal failure in
        // SetUp, so the check is needed.
        if (plugin != nullptr)
            plugin->destroy(plugin);
    }

    // An ASSERT returns from this function only. When it is called from SetUp, googletest then
    // skips the test body; any other caller has to check for itself whether the plug-in exists.
    void createPlugin()
    {
        ASSERT_NE(loadEntry(), nullptr);
        ASSERT_TRUE(scope.ok);
        plugin = pluginFactory()->create_plugin(pluginFactory(), host.clapHost(), "com.Kelvarine.Quellix.3");
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(plugin->init(plugin));
        // The table of functions comes from the plug-in, so it may be asked for only after init
        // and must not be used once the plug-in has been destroyed.
        params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        ASSERT_NE(params, nullptr);
    }

    // The id of the parameter with this short name; CLAP_INVALID_ID when none.
    clap_id findParameter(const std::string& name) const
    {
        // A linear search by the exact name that takes the first match. Tests assert the result
        // before they use it, since the invalid id would only lead to refused calls later.
        for (std::uint32_t i = 0; i < params->count(plugin); ++i) {
            clap_param_info_t info{};
            if (params->get_info(plugin, i, &info) && name == info.name)
                return info.id;
        }
        return CLAP_INVALID_ID;
    }

    // Declared first, so it is constructed before the host and destroyed after it. TearDown has
    // destroyed the plug-in by then, so the entry is deinitialised only when no instance is left.
    EntryScope scope;
    ClapTestHost host;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_params_t* params = nullptr;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(ClapPluginTest, InitAsksForTheHostExtensionsInOrder)
{
    // SetUp has already run the plug-in's init, so the host's record holds these requests. The
    // prefix "get_extension:" has 14 characters, and rfind from position 0 tests only the start of
    // the text; what follows the prefix is the id.
    std::vector<std::string> asked;
    for (const std::string& call : host.calls())
        if (call.rfind("get_extension:", 0) == 0)
            asked.push_back(call.substr(14));
    const std::vector<std::string> expected{"clap.thread-check", "clap.context-menu/1", "clap.params", "clap.state",
        "clap.latency", "clap.track-info/1", "clap.preset-load/2", "clap.gui", "clap.timer-support",
        "clap.posix-fd-support"};
    // Comparing vectors checks order and number together: a request made twice, or one more than
    // listed, fails too.
    EXPECT_EQ(asked, expected);
}

TEST_F(ClapPluginTest, Extensions)
{
    struct Case
    {
        const char* id;
        bool answered;
    };
    for (const Case& c : std::initializer_list<Case>{{"clap.params", true}, {"clap.latency", true},
             {"clap.tail", true}, {"clap.audio-ports", true}, {"clap.note-ports", true},
             {"clap.gain-adjustment-metering/0", true}, {"clap.gui", true}, {"clap.timer-support", true},
             {"clap.posix-fd-support", true}, {"clap.PARAMS", false},
             {"clap.unknown", false}})
        EXPECT_EQ(plugin->get_extension(plugin, c.id) != nullptr, c.answered) << c.id;
    EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);

    const auto* tail = static_cast<const clap_plugin_tail_t*>(plugin->get_extension(plugin, CLAP_EXT_TAIL));
    EXPECT_EQ(tail->get(plugin), 64u);

    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    ASSERT_EQ(ports->count(plugin, true), 2u);
    ASSERT_EQ(ports->count(plugin, false), 1u);
    clap_audio_port_info_t info{};
    ASSERT_TRUE(ports->get(plugin, 0, true, &info));
    EXPECT_STREQ(info.name, "Main In");
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, "stereo");
    EXPECT_EQ(info.flags, std::uint32_t(CLAP_AUDIO_PORT_IS_MAIN));
    // The main input names no partner port, so the host is not offered processing in place.
    EXPECT_EQ(info.in_place_pair, CLAP_INVALID_ID);
    ASSERT_TRUE(ports->get(plugin, 1, true, &info));
    EXPECT_STREQ(info.name, "Sidechain In");
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(info.flags, 0u);
    ASSERT_TRUE(ports->get(plugin, 0, false, &info));
    EXPECT_STREQ(info.name, "Main Out");
    // Cleared so that a write can be seen: index 1 is out of range for the single output, the call
    // returns false, and yet the channel count reads 2 again.
    info.channel_count = 0;
    EXPECT_FALSE(ports->get(plugin, 1, false, &info));
    EXPECT_EQ(info.channel_count, 2u) << "written before the index is checked";
    EXPECT_FALSE(ports->get(plugin, 2, true, &info));
}

TEST_F(ClapPluginTest, ParameterInfoAndValues)
{
    const std::uint32_t count = params->count(plugin);
    EXPECT_EQ(count, 100u);
    bool sawStepped = false, sawContinuous = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        // Ids run from 0 without gaps, the same as the indices. Other tests here rely on it,
        // passing a loop index or an index from the parameter collection as an id.
        EXPECT_EQ(info.id, i);
        EXPECT_LE(info.min_value, info.default_value);
        EXPECT_LE(info.default_value, info.max_value);
        // Masking out the two permitted flags must leave 0, so any other flag on any parameter
        // fails.
        EXPECT_EQ(info.flags & ~std::uint32_t(CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE), 0u);
        (info.flags & CLAP_PARAM_IS_STEPPED ? sawStepped : sawContinuous) = true;
        // Starts outside what many ranges hold, so that a call which reports success without
        // writing is likely to be noticed by the range checks.
        double value = -1.0;
        ASSERT_TRUE(params->get_value(plugin, i, &value));
        EXPECT_GE(value, info.min_value);
        EXPECT_LE(value, info.max_value);
        char text[64];
        EXPECT_TRUE(params->value_to_text(plugin, i, value, text, sizeof(text)));
    }
    EXPECT_TRUE(sawStepped);
    EXPECT_TRUE(sawContinuous);
    EXPECT_NE(findParameter("Bypass"), CLAP_INVALID_ID);
}

TEST_F(ClapPluginTest, RefusesBadParameterIdsValuesAndBuffers)
{
    clap_param_info_t info{};
    double value = 0.0;
    char text[32] = "untouched";
    // There are 100 parameters, with ids 0 to 99, so 100 is the first invalid one and guards
    // against a comparison that is off by one.
    for (clap_id id : {clap_id(100), clap_id(101), clap_id(1000000), CLAP_INVALID_ID}) {
        EXPECT_FALSE(params->get_info(plugin, id, &info)) << id;
        EXPECT_FALSE(params->get_value(plugin, id, &value)) << id;
        EXPECT_FALSE(params->value_to_text(plugin, id, 0.0, text, sizeof(text))) << id;
        EXPECT_FALSE(params->text_to_value(plugin, id, "0", &value)) << id;
    }
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)})
        EXPECT_FALSE(params->value_to_text(plugin, 0, bad, text, sizeof(text)));
    EXPECT_FALSE(params->value_to_text(plugin, 0, 0.0, text, 0));
    // Covers all the refusals above at once: the bad ids, the values that are not finite and the
    // size of 0 must each have left the buffer alone.
    EXPECT_STREQ(text, "untouched");
    EXPECT_FALSE(params->value_to_text(plugin, 0, 0.0, nullptr, 16));
    EXPECT_FALSE(params->get_value(plugin, 0, nullptr));
    EXPECT_FALSE(params->text_to_value(plugin, 0, nullptr, &value));

    // A short buffer holds as much of the text as fits, terminated.
    char small[3];
    // Filled with a visible character, so the terminator can only come from the plug-in. Three
    // bytes leave room for two characters of text, hence the limit of 2.
    std::memset(small, 'x', sizeof(small));
    ASSERT_TRUE(params->value_to_text(plugin, 0, 0.0, small, sizeof(small)));
    EXPECT_LE(std::strlen(small), 2u);

    // Non-finite values from the host are dropped; valid ones are applied.
    InputEvents in;
    OutputEvents out;
    double before = 0.0;
    ASSERT_TRUE(params->get_value(plugin, 0, &before));
    in.paramValue(0, std::nan(""));
    in.paramValue(0, double(INFINITY));
    // The value is fine here and the id is not: 100 is one past the last parameter, and the event
    // has to be passed over without touching another one.
    in.paramValue(100, 0.5);
    params->flush(plugin, in.get(), out.get());
    double after = -1.0;
    ASSERT_TRUE(params->get_value(plugin, 0, &after));
    // Compared exactly, as nothing should have been applied and so nothing rounded.
    EXPECT_EQ(after, before);
}

TEST_F(ClapPluginTest, TextRoundTrip)
{
    const clap_id threshold = findParameter("Threshold");
    ASSERT_NE(threshold, CLAP_INVALID_ID);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &info));
    char text[128];
    ASSERT_TRUE(params->value_to_text(plugin, threshold, info.default_value, text, sizeof(text)));
    double parsed = 12345.0;
    ASSERT_TRUE(params->text_to_value(plugin, threshold, text, &parsed)) << text;
    // The text carries a limited number of digits, so the value read back may differ by 0.1
    // percent of the default, and by 0.001 at least. A default of -20 would allow 0.02; a default
    // of 0 would allow 0.001, where a purely relative limit would allow nothing.
    EXPECT_NEAR(parsed, info.default_value, std::max(1e-3, std::fabs(info.default_value) * 1e-3)) << text;
}

TEST_F(ClapPluginTest, FlushWhileInactiveAppliesAtOnce)
{
    const clap_id threshold = findParameter("Threshold");
    ASSERT_NE(threshold, CLAP_INVALID_ID);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &info));
    // A quarter of the way up the range: limits of -60 and 0, for example, would give -45. Working
    // from the reported limits keeps the target valid if the range changes.
    const double target = info.min_value + 0.25 * (info.max_value - info.min_value);
    InputEvents in;
    OutputEvents out;
    in.paramValue(threshold, target);
    // Drops the calls recorded during init, so that the counts below belong to the flush alone.
    host.clear();
    params->flush(plugin, in.get(), out.get());
    double value = 0.0;
    ASSERT_TRUE(params->get_value(plugin, threshold, &value));
    EXPECT_NEAR(value, target, 1e-4);
    EXPECT_EQ(out.size(), 0u) << "a host change is not reported back";
    // The value was taken during the flush itself, so there is nothing left for the main thread to
    // fetch.
    EXPECT_EQ(host.count("request_callback"), 0);
}

TEST_F(ClapPluginTest, LatencyChangeReportedAtActivateOrByRestart)
{
    const auto* latency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    ASSERT_NE(latency, nullptr);
    const clap_id lookahead = findParameter("Maximum Lookahead");
    ASSERT_NE(lookahead, CLAP_INVALID_ID) << "look-ahead option by short name";
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, lookahead, &info));
    const std::uint32_t before = latency->get(plugin);

    // Inactive: flagged, reported by the next activate.
    InputEvents in;
    OutputEvents out;
    double current = 0.0;
    ASSERT_TRUE(params->get_value(plugin, lookahead, &current));
    // Takes the end of the range that the parameter is not at: from the maximum it goes to the
    // minimum, from anywhere else to the maximum. The value therefore changes whatever the default
    // is.
    const double other = current == info.max_value ? info.min_value : info.max_value;
    in.paramValue(lookahead, other);
    host.clear();
    params->flush(plugin, in.get(), out.get());
    // The latency already follows the flush, but the host has not been told. With the plug-in
    // inactive no restart is needed, as the next activate is the place to report it.
    ASSERT_NE(latency->get(plugin), before);
    EXPECT_EQ(host.count("request_restart"), 0);
    EXPECT_EQ(host.count("latency_changed"), 0);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_EQ(host.count("latency_changed"), 1);
    // Read again after activate, because a latency counted in samples depends on the sample rate;
    // the comparisons below need the figure for 48000.
    const std::uint32_t changed = latency->get(plugin); // at the new rate
    plugin->deactivate(plugin);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_EQ(host.count("latency_changed"), 1) << "reported once";

    // Active: the change arrives through process on the audio thread; the
    // plug-in object takes it on the main thread and asks for a restart.
    host.clear();
    InputEvents back;
    back.paramValue(lookahead, current);
    // 256 frames stay within the maximum of 512 given to activate, which has to hold for every
    // block.
    processSilence(plugin, back.get(), out.get(), 256);
    EXPECT_EQ(host.count("request_callback"), 1);
    double pending = 0.0;
    ASSERT_TRUE(params->get_value(plugin, lookahead, &pending));
    EXPECT_EQ(pending, current) << "the host's value is answered before the main thread took it";
    EXPECT_EQ(latency->get(plugin), changed) << "the plug-in object has not taken it yet";
    // Plays the host's part in answering request_callback. Only now does the plug-in object take
    // the value, so the latency changes here and not on the audio thread.
    plugin->on_main_thread(plugin);
    EXPECT_NE(latency->get(plugin), changed);
    // An active plug-in may not change its latency under the host, so it asks to be restarted. The
    // deactivate and activate that follow are that restart, and the report comes with the
    // activate.
    EXPECT_EQ(host.count("request_restart"), 1);
    plugin->deactivate(plugin);
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 512));
    EXPECT_EQ(host.count("latency_changed"), 1);
    plugin->deactivate(plugin);
}

TEST_F(ClapPluginTest, ProcessOnAnAudioThreadCompressesAndMeters)
{
    const clap_id threshold = findParameter("Threshold");
    ASSERT_NE(threshold, CLAP_INVALID_ID);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &info));
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 256));

    // 200 blocks of 256 frames are 51200 frames, a little over one second at 48000.
    const int frames = 256, blocks = 200;
    std::vector<float> l(frames), r(frames), ol(frames), orr(frames);
    float* inPtr[2] = {l.data(), r.data()};
    float* outPtr[2] = {ol.data(), orr.data()};
    float* sidePtr[2] = {l.data(), r.data()}; // the side chain hears the programme
    clap_audio_buffer_t inputs[2]{};
    inputs[0].data32 = inPtr;
    inputs[0].channel_count = 2;
    inputs[1].data32 = sidePtr;
    inputs[1].channel_count = 2;
    clap_audio_buffer_t outputs[1]{};
    outputs[0].data32 = outPtr;
    outputs[0].channel_count = 2;
    OutputEvents out;
    InputEvents first;
    first.paramValue(threshold, info.min_value); // as much compression as the range allows
    InputEvents none;

    double outputPeak = 0.0, inputPeak = 0.0;
    // Starts positive, so that a meter that is never written cannot pass the check for a negative
    // value.
    double meter = 1.0;
    // Also cleared when process returns anything but CONTINUE, so a failure of the check at the
    // end can mean either a bad sample or a bad status.
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        testsupport::MxcsrGuard guard;
        plugin->start_processing(plugin);
        const auto* metering = static_cast<const clap_plugin_gain_adjustment_metering_t*>(
            plugin->get_extension(plugin, CLAP_EXT_GAIN_ADJUSTMENT_METERING));
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < frames; ++i) {
                // The time comes from the running frame number and not from the position in the
                // block, so the sine goes on without a jump at block borders that could disturb
                // the peaks.
                const double t = double(b * frames + i) / 48000.0;
                l[std::size_t(i)] = r[std::size_t(i)] = float(0.9 * std::sin(2.0 * M_PI * 440.0 * t));
            }
            clap_process_t p{};
            p.steady_time = std::int64_t(b) * frames;
            p.frames_count = frames;
            p.audio_inputs = inputs;
            p.audio_inputs_count = 2;
            p.audio_outputs = outputs;
            p.audio_outputs_count = 1;
            // Only the first block carries the threshold event; the other 199 get an empty list,
            // and the setting has to last.
            p.in_events = (b == 0 ? first : none).get();
            p.out_events = out.get();
            if (plugin->process(plugin, &p) != CLAP_PROCESS_CONTINUE)
                finite = false;
            meter = metering->get(plugin); // hosts read it after every block
            // Peaks are taken from blocks 100 to 199 only. The first 100, about 0.53 seconds, give
            // the compressor time to settle; its attack would let the full level through and spoil
            // the comparison of peaks.
            if (b >= blocks / 2)
                for (int i = 0; i < frames; ++i) {
                    if (!std::isfinite(ol[std::size_t(i)]))
                        finite = false;
                    outputPeak = std::max(outputPeak, double(std::fabs(ol[std::size_t(i)])));
                    inputPeak = std::max(inputPeak, double(std::fabs(l[std::size_t(i)])));
                }
        }
        plugin->stop_processing(plugin);
    });
    audio.join();
    // Lets the plug-in object take what arrived on the audio thread before the plug-in is
    // deactivated and the value is read.
    plugin->on_main_thread(plugin);
    plugin->deactivate(plugin);

    EXPECT_TRUE(finite.load());
    EXPECT_GT(outputPeak, 0.0) << "the host receives audio";
    EXPECT_LT(outputPeak, inputPeak) << "the lowest threshold compresses a loud tone";
    EXPECT_LT(meter, -0.5) << "gain reduction is reported as a negative dB value";
    EXPECT_TRUE(std::isfinite(meter));
    double value = 0.0;
    ASSERT_TRUE(params->get_value(plugin, threshold, &value));
    EXPECT_NEAR(value, info.min_value, 1e-4);
}

// Runs the same programme through a product instance linked into this program and through the
// loaded library, then compares sample by sample. A difference points at the CLAP layer: its
// events, its buffers or its order of calls.
TEST_F(ClapPluginTest, AudioEqualsTheProcessorDrivenDirectly)
{
    const clap_id threshold = findParameter("Threshold");
    const clap_id ratio = findParameter("Ratio");
    ASSERT_NE(threshold, CLAP_INVALID_ID);
    ASSERT_NE(ratio, CLAP_INVALID_ID);
    clap_param_info_t t{}, r{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &t));
    ASSERT_TRUE(params->get_info(plugin, ratio, &r));
    const double thresholdValue = t.min_value + 0.25 * (t.max_value - t.min_value);
    const double ratioValue = r.min_value + 0.6 * (r.max_value - r.min_value);

    // 256 is a usual block size; 97 is odd and prime, so it shows mistakes in handling the samples
    // left over when a block is worked through in groups.
    for (const int frames : {256, 97}) {
        SCOPED_TRACE(frames);
        const float rate = 48000.0f;
        const int blocks = 60;
        // The programme: two tones with a level step, the same for both paths.
        std::vector<std::vector<float>> direct(2, std::vector<float>(std::size_t(frames * blocks)));
        for (std::size_t i = 0; i < direct[0].size(); ++i) {
            const double s = double(i) / rate;
            // The level rises from 0.2 to 0.9 halfway through, so the gain has to move during the
            // run and the timing of both paths is compared, not just a settled state.
            const double g = i < direct[0].size() / 2 ? 0.2 : 0.9;
            direct[0][i] = float(g * std::sin(2.0 * M_PI * 220.0 * s));
            // Another frequency and phase than the left channel, so that swapped or merged
            // channels show up.
            direct[1][i] = float(g * std::sin(2.0 * M_PI * 331.0 * s + 0.3));
        }
        // Copied now, because direct is replaced by the processed result further down while the
        // CLAP path still needs the input.
        const std::vector<std::vector<float>> programme = direct;

        OfflineHost offline(1, rate);
        // The parameter's id serves as its index in the product's own collection, which works
        // because the two run alike.
        offline.automate(int(threshold), float(thresholdValue));
        offline.automate(int(ratio), float(ratioValue));
        {
            // What a host adapter hands the processor: a reset when processing
            // starts, the transport, the main input and a silent side chain.
            GenericPluginProcessor& processor = *offline.processor();
            processor.reset();
            processor.setSideChainConnected(false);
            const std::vector<float> silence(static_cast<std::size_t>(frames), 0.0f);
            // The copy only gives the result its size; every sample is overwritten. Separate
            // output memory keeps the input intact while the blocks are read.
            std::vector<std::vector<float>> result = direct;
            for (int b = 0; b < blocks; ++b) {
                // Four channels in a row: main left and right, then side chain left and right.
                // Both side-chain channels share the one silent buffer.
                const float* in[4] = {direct[0].data() + b * frames, direct[1].data() + b * frames, silence.data(),
                    silence.data()};
                float* outs[2] = {result[0].data() + b * frames, result[1].data() + b * frames};
                processor.setTransport(120.0f, 0.0f, std::int64_t(b) * frames, false);
                std::int32_t flags = 0;
                processor.process(in, 4, outs, 2, frames, &flags);
            }
            direct = result;
        }

        InputEvents settings, none;
        settings.paramValue(threshold, thresholdValue);
        settings.paramValue(ratio, ratioValue);
        OutputEvents out;
        params->flush(plugin, settings.get(), out.get()); // as the direct path, before any audio
        // The same instance serves both block sizes, so audio state left over from the 256 frame
        // run would show as a difference in the 97 frame run. The activate also announces the new
        // maximum block size.
        ASSERT_TRUE(plugin->activate(plugin, double(rate), 1, std::uint32_t(frames)));
        std::vector<float> ol(static_cast<std::size_t>(frames), 0.0f), orr(static_cast<std::size_t>(frames), 0.0f);
        float* outPtr[2] = {ol.data(), orr.data()};
        clap_audio_buffer_t outputs[1]{};
        outputs[0].data32 = outPtr;
        outputs[0].channel_count = 2;
        std::vector<std::vector<float>> viaClap(2, std::vector<float>(programme[0].size()));
        std::thread audio([&] {
            testsupport::MxcsrGuard guard;
            plugin->start_processing(plugin);
            for (int b = 0; b < blocks; ++b) {
                // The interface's buffers hold pointers to non-const samples even for inputs,
                // hence the cast. The programme must stay unchanged, as its peak is compared after
                // the run; the output goes to buffers of its own.
                float* inPtr[2] = {const_cast<float*>(programme[0].data()) + b * frames,
                    const_cast<float*>(programme[1].data()) + b * frames};
                clap_audio_buffer_t inputs[2]{};
                inputs[0].data32 = inPtr;
                inputs[0].channel_count = 2;
                inputs[1].data32 = inPtr;
                inputs[1].channel_count = 0; // side chain not connected, as the direct path has none
                clap_process_t p{};
                p.steady_time = std::int64_t(b) * frames;
                p.frames_count = std::uint32_t(frames);
                p.audio_inputs = inputs;
                p.audio_inputs_count = 2;
                p.audio_outputs = outputs;
                p.audio_outputs_count = 1;
                p.in_events = none.get();
                p.out_events = out.get();
                plugin->process(plugin, &p);
                // Copied out after each block, since the next call writes into the same two
                // buffers.
                std::copy(ol.begin(), ol.end(), viaClap[0].begin() + b * frames);
                std::copy(orr.begin(), orr.end(), viaClap[1].begin() + b * frames);
            }
            plugin->stop_processing(plugin);
        });
        audio.join();
        plugin->on_main_thread(plugin);
        // Needed before the loop comes round again: the next flush is meant to reach an inactive
        // plug-in, and activate must not be called twice in a row.
        plugin->deactivate(plugin);

        // Guards against an empty success: if the settings had reached neither path, both would
        // pass the audio through alike and the comparison below would still hold.
        EXPECT_LT(peakLevel(direct), peakLevel(programme)) << "the settings compress";
        // Two processors driven directly already differ in the last bits
        // (about 1e-9), so the comparison allows that much and no more.
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < direct[0].size(); ++i)
                ASSERT_NEAR(viaClap[std::size_t(c)][i], direct[std::size_t(c)][i], 1e-6)
                    << "channel " << c << " sample " << i;
    }
}


TEST_F(ClapPluginTest, GetInfoFillsEveryField)
{
    for (std::uint32_t i = 0; i < params->count(plugin); ++i) {
        clap_param_info_t info;
        // A field the library leaves unwritten keeps this pattern and shows up: the cookie would
        // not be null, the flags would have stray bits, and the texts would have no terminator
        // where it belongs.
        std::memset(&info, 0xA5, sizeof info); // what a host's stack may hold
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        EXPECT_EQ(info.cookie, nullptr) << i;
        EXPECT_LT(std::strlen(info.name), sizeof info.name);
        EXPECT_LT(std::strlen(info.module), sizeof info.module);
        EXPECT_EQ(info.flags & ~std::uint32_t(CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE), 0u) << i;
    }
}

// A host's typed entry: every text the library writes reads back to a value
// with the same text.
TEST_F(ClapPluginTest, EveryValueTextReadsBack)
{
    int checked = 0;
    for (std::uint32_t i = 0; i < params->count(plugin); ++i) {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        for (const double value : {info.min_value, info.default_value, info.max_value}) {
            char text[256];
            ASSERT_TRUE(params->value_to_text(plugin, i, value, text, sizeof text));
            // Not a number to begin with, so if text_to_value claimed success without writing, the
            // next value_to_text would refuse the value and the test would stop there.
            double parsed = std::nan("");
            ASSERT_TRUE(params->text_to_value(plugin, i, text, &parsed))
                << info.name << " at " << value << ": \"" << text << "\"";
            char again[256];
            ASSERT_TRUE(params->value_to_text(plugin, i, parsed, again, sizeof again));
            // Texts are compared and not values, because a text that rounds can read back as a
            // slightly different number that still prints the same.
            EXPECT_STREQ(again, text) << info.name << " at " << value << " read back as " << parsed;
            ++checked;
        }
    }
    // 100 parameters with three values each, which shows that the loops ran in full.
    EXPECT_EQ(checked, 300);
}

// What the CLAP module reads when its first instance starts: the MIDI map
// file of its settings folder and the product's registry values. Learnt by
// asking a product instance of this program, which finds the same folders.
struct ModuleFiles
{
    ModuleFiles()
    {
        // The probe lives only until the constructor returns; the members keep copies of what it
        // reported.
        OfflineHost probe(1, 48000.0f);
        GenericPlugin& p = *probe.plugin();
        settingsFolder = p.settingsFolder();
        const VersionInfo* version = p.versionInfo();
        registryKey = getRegistryKeyPath(version->productName(), version->version().major);
        threshold = p.mainCollection().indexOfName("Threshold");
        presetVersion = p.info().presetFormat;
    }
    // Nothing is put between the two parts, so the folder's text has to end with its separator.
    std::string mapFile() const { return settingsFolder + "MidiControllerMap.klm"; }

    std::string settingsFolder;
    std::string registryKey;
    int threshold = -1;
    std::int32_t presetVersion = 0;
};

// One instance made after the module's files were prepared; the files are
// put back when the test ends.
class ClapModuleFilesTest : public ClapPluginTest
{
protected:
    void SetUp() override {} // the test prepares the files first
    void TearDown() override
    {
        // The instance goes first, so that it no longer runs while the map file and the registry
        // values it was started with are taken away. This TearDown does not call the base class's,
        // since destroy() does that work.
        destroy();
        removeFile(files.mapFile());
        platform::RegistryKey key;
        // Other tests run against the same folders, so both values must go even when this test
        // never set them; otherwise a later instance would start with this test's preset folder.
        if (key.create(files.registryKey)) {
            key.deleteValue("EnableMIDIProgramChanges");
            key.deleteValue("PresetFolder");
        }
    }

    void create()
    {
        createPlugin();
        // An ASSERT inside createPlugin() leaves only that function, so its failure has to be
        // caught again here before the pointer is used.
        ASSERT_NE(plugin, nullptr);
        // The maximum of 64 frames matches the block that processMidi() sends.
        ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, 64));
    }
    void destroy()
    {
        if (plugin == nullptr)
            return;
        plugin->deactivate(plugin);
        plugin->destroy(plugin);
        // Cleared so that a second call, such as TearDown's after a test has destroyed the
        // instance itself, does nothing.
        plugin = nullptr;
    }

    // One block on an audio thread with a single MIDI message at its start.
    void processMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        clap_event_midi_t midi{};
        // The header's fields are size, time, event space, type and flags. Time 0 puts the message
        // on the first sample of the block.
        midi.header = {sizeof midi, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        midi.port_index = 0;
        midi.data[0] = status;
        midi.data[1] = data1;
        midi.data[2] = data2;
        InputEvents in;
        in.add(midi);
        processSilence(plugin, in.get(), out.get(), 64);
    }

    double value(clap_id id) const
    {
        // Stays not a number if the call fails, and that compares unequal to everything, so a
        // caller's EXPECT_EQ cannot pass by accident.
        double v = std::nan("");
        EXPECT_TRUE(params->get_value(plugin, id, &v));
        return v;
    }

    ModuleFiles files;
    // Collects over all the blocks of a test and is not emptied between them.
    OutputEvents out;
};

TEST_F(ClapModuleFilesTest, ALearnedControllerMovesItsParameter)
{
    ASSERT_GE(files.threshold, 0);
    {
        std::ostringstream block(std::ios::binary);
        BinaryDataWriter writer(&block);
        writer.writeSignature("KLCM", 1);
        // The map is a table of 128 integers, one for each controller number, holding the
        // parameter's index or -1 for none. Entry 74 gets the threshold and the other 127 stay
        // unmapped.
        for (int c = 0; c < 128; ++c)
            writer.writeInt32(c == 74 ? files.threshold : -1);
        ASSERT_TRUE(writeFileAtomically(files.mapFile(), block.str()));
    }
    // Must come after the map file is written, because the module reads it when its first instance
    // starts.
    create();
    const auto threshold = clap_id(files.threshold);
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &info));
    // If the default were already the minimum, moving the controller to 0 would change nothing and
    // the test would prove nothing.
    ASSERT_NE(value(threshold), info.min_value);

    processMidi(0xB0, 74, 0); // controller 74 at its lowest
    EXPECT_EQ(value(threshold), info.min_value) << "the host hears the new value at once";
    bool reported = false;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out.header(i).type == CLAP_EVENT_PARAM_VALUE) {
            const auto event = out.as<clap_event_param_value_t>(i);
            // The id and the value have to match in the same event. The flag gathers over the
            // list, as other events may stand before or after this one.
            reported = reported || (event.param_id == threshold && event.value == info.min_value);
        }
    EXPECT_TRUE(reported) << "the change goes to the host as automation";
    plugin->on_main_thread(plugin);
    EXPECT_EQ(value(threshold), info.min_value);

    processMidi(0xB0, 75, 127); // an unmapped controller moves nothing
    EXPECT_EQ(value(threshold), info.min_value);
    // Status 0xB3 is the same controller message on the fourth channel, the low four bits being
    // the channel. Data 127, the highest, has to give the parameter's maximum.
    processMidi(0xB3, 74, 127); // any channel
    plugin->on_main_thread(plugin);
    EXPECT_EQ(value(threshold), info.max_value);
}

// Takes the parameter interface alone, because the fixture already derives from testing::Test and
// TestWithParam would bring in that base a second time.
class ClapProgramChangeTest : public ClapModuleFilesTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ClapProgramChangeTest, LoadsTheProgramOnTheMainThreadOnlyWhenEnabled)
{
    const bool enabled = GetParam();
    ASSERT_GE(files.threshold, 0);
    // Two programs before the factory presets: "_0 Programs" sorts first.
    testsupport::TempFolder presets;
    const std::string programs = presets.path().string() + "/_0 Programs/";
    ASSERT_TRUE(createDirectories(programs));
    std::vector<float> thresholds;
    {
        OfflineHost writer(1, 48000.0f);
        const AbstractPluginParameter& t = *writer.plugin()->parameter(files.threshold);
        for (const float f : {0.15f, 0.9f}) { // neither is the default
            writer.automate(files.threshold, t.minValue() + f * (t.maxValue() - t.minValue()));
            // Read back from the product and not taken from the formula, so the expected number is
            // the one the preset really stores.
            thresholds.push_back(writer.plugin()->parameter(files.threshold)->value());
            // The size is 1 after the first push, which gives "A", then 2, which gives "B". Sorted
            // by name, A becomes program 0 and B program 1.
            const std::string name = thresholds.size() == 1 ? "A" : "B";
            ASSERT_TRUE(writer.plugin()->savePreset(PresetEntry(programs + name + ".klp")));
        }
    }
    ASSERT_NE(thresholds[0], thresholds[1]);
    {
        platform::RegistryKey key;
        ASSERT_TRUE(key.create(files.registryKey));
        // Both values have to be in place before create(), as the module reads them when its
        // instance starts.
        ASSERT_TRUE(key.setDword("EnableMIDIProgramChanges", enabled ? 1u : 0u));
        ASSERT_TRUE(key.setString("PresetFolder", presets.path().string()));
    }
    create();
    const auto threshold = clap_id(files.threshold);
    const double before = value(threshold);
    // B's threshold must differ from the starting value, or loading the preset could not be told
    // from doing nothing.
    ASSERT_NE(before, double(thresholds[1]));
    host.clear();

    // Program numbers in the message count from 0, so data 1 selects B and not A.
    processMidi(0xC0, 1, 0); // program 1 of bank 0: the second preset
    EXPECT_EQ(value(threshold), before) << "nothing is loaded on the audio thread";
    EXPECT_EQ(host.count("preset_loaded:0"), 0);
    EXPECT_EQ(host.count("request_callback"), enabled ? 1 : 0);

    // Called in the disabled case too, although no callback was requested, to show that nothing is
    // waiting to be loaded.
    plugin->on_main_thread(plugin);
    if (enabled) {
        EXPECT_NEAR(value(threshold), double(thresholds[1]), 1e-6);
        EXPECT_EQ(host.count("preset_loaded:0"), 1);
        EXPECT_EQ(host.loadedLocation, programs + "B.klp");
    } else {
        EXPECT_EQ(value(threshold), before);
        EXPECT_EQ(host.count("preset_loaded:0"), 0);
    }

    // A program beyond the list loads nothing.
    processMidi(0xC0, 127, 0);
    plugin->on_main_thread(plugin);
    // The threshold has to stay where the first message left it: at B's value when enabled, at the
    // starting value when not.
    EXPECT_NEAR(value(threshold), enabled ? double(thresholds[1]) : before, 1e-6);
}

// Bool() gives false and true, so the test runs once with program changes off and once with them
// on.
INSTANTIATE_TEST_SUITE_P(EnabledOrNot, ClapProgramChangeTest, ::testing::Bool());

// A state cut anywhere inside a block changes nothing; only the cut right
// after the instance header (an older state without custom values) loads.
TEST_F(ClapPluginTest, StatesCutInsideABlockAreRefused)
{
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    ASSERT_NE(state, nullptr);
    const clap_id threshold = findParameter("Threshold");
    clap_param_info_t info{};
    ASSERT_TRUE(params->get_info(plugin, threshold, &info));
    InputEvents in;
    OutputEvents out;
    in.paramValue(threshold, info.min_value + 0.25 * (info.max_value - info.min_value));
    params->flush(plugin, in.get(), out.get());

    struct Buffer
    {
        std::string bytes;
        std::size_t at = 0;
    };
    auto save = [&](std::string& bytes) {
        Buffer b;
        clap_ostream_t stream{&b, [](const clap_ostream_t* s, const void* data, std::uint64_t size) -> std::int64_t {
                                  // Takes everything offered and reports the full size, so the
                                  // library never sees a short write here.
                                  static_cast<Buffer*>(s->ctx)->bytes.append(static_cast<const char*>(data), size);
                                  return std::int64_t(size);
                              }};
        ASSERT_TRUE(state->save(plugin, &stream));
        bytes = b.bytes;
    };
    auto load = [&](const std::string& bytes) {
        Buffer b{bytes, 0};
        clap_istream_t stream{&b, [](const clap_istream_t* s, void* data, std::uint64_t size) -> std::int64_t {
                                  auto* buffer = static_cast<Buffer*>(s->ctx);
                                  // Hands out at most what is left. Once the bytes are used up n
                                  // is 0, which the stream interface defines as the end of the
                                  // data, so a cut state looks to the library like a file that
                                  // ends early.
                                  const std::size_t n = std::min<std::size_t>(size, buffer->bytes.size() - buffer->at);
                                  std::memcpy(data, buffer->bytes.data() + buffer->at, n);
                                  buffer->at += n;
                                  return std::int64_t(n);
                              }};
        return state->load(plugin, &stream);
    };

    std::string full;
    save(full);
    // Finds the last place where the tag of the custom values block stands. Cutting there keeps
    // everything before the tag and drops the whole block, the one cut that must load.
    const std::size_t customValues = full.rfind("CuSV");
    ASSERT_NE(customValues, std::string::npos);
    // Tries every length from 0 up to one byte short of the whole, so the cuts fall inside tags,
    // lengths and values alike. The full state is loaded separately at the end.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        // Another value and no custom values, so that a load would show.
        InputEvents other;
        // The saved state holds the threshold at a quarter of its range and the instance is set to
        // three quarters before each cut, so even a partly applied load would make the two saves
        // differ.
        other.paramValue(threshold, info.min_value + 0.75 * (info.max_value - info.min_value));
        params->flush(plugin, other.get(), out.get());
        std::string before;
        save(before);
        const bool loaded = load(full.substr(0, cut));
        std::string after;
        save(after);
        if (cut == customValues) {
            EXPECT_TRUE(loaded) << "a header without its custom values is an older state";
        } else {
            EXPECT_FALSE(loaded) << "cut at " << cut << " of " << full.size();
            EXPECT_EQ(after, before) << "cut at " << cut;
        }
    }
    EXPECT_TRUE(load(full));
    std::string again;
    save(again);
    // The instance stood at three quarters after the last refused cut, so equal bytes show that
    // the load restored everything the state records and that saving it again is stable.
    EXPECT_EQ(again, full);
}

} // namespace
