/*
 * Exercises saving and loading of plugin presets in text and binary form, along with interface
 * defaults, band presets, version conversion and the MIDI map file. PresetPlugin and ManyPlugin
 * are small plugins built from RangeParameter, and PresetPlugin also wires in a CallLog that
 * records what the plugin reports. Tests either save through the plugin and read the file back, or
 * feed handmade bytes through binaryPreset and loadText. Failure tests take a PluginSnapshot
 * before the load and compare it afterwards, since a refused preset must leave the plugin as it
 * was. One kind of error, an unknown parameter name, still applies the other values.
 */
#include "plugin/presets/preset_loader.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/io/binary_data.h"
#include "core/channel_layout.h"
#include "core/error_result.h"
#include "core/io/key_value_text.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/presets/custom_preset_loader.h"
#include "plugin/generic_plugin.h"
#include "plugin/parameters/plugin_parameter_set.h"
#include "plugin/presets/preset_parameter_collection.h"
#include "plugin/state/plugin_state.h"
#include "support/file_size_limit.h"
#include "support/scoped_app_data.h"
#include "support/temp_folder.h"
#include "support/numbered_name.h"

namespace {

// A parameter with a range and a default; values are clamped into the range.
class RangeParameter final : public AbstractPluginParameter
{
public:
    // The stored value is set to the default directly rather than through setValue, so building a
    // parameter reports no change to the owner.
    RangeParameter(GenericParameterOwner* owner, const std::string& name, float lo, float hi, float def)
        : AbstractPluginParameter(owner, Continuous, name), lo(lo), hi(hi), def(def), stored(def)
    {
    }

    // Maps the range onto 0 ... 1 and denormalise is its inverse: for -60 ... 0, the value -15
    // gives 45 / 60 = 0.75, and -60 + 0.75 * 60 gives -15 again. The range must not be empty,
    // because hi - lo is the divisor.
    float normalise(float v) const override { return (v - lo) / (hi - lo); }
    float denormalise(float n) const override { return lo + n * (hi - lo); }
    std::string valueText(float v) const override { return std::to_string(v); }
    float defaultValue() const override { return def; }
    float maxValue() const override { return hi; }
    float minValue() const override { return lo; }
    float value() const override { return stored; }
    void setValue(float v, int flags) override
    {
        // Clamping comes before the comparison, so an out-of-range value that lands on the stored
        // one counts as no change. With a range of 0 ... 1 and 1 stored, setting 5 clamps to 1 and
        // returns without calling the owner.
        v = std::clamp(v, lo, hi);
        if (v == stored)
            return;
        // Stored before the owner is told, so an owner that reads value() during the call already
        // gets the new one.
        stored = v;
        if (owner() != nullptr)
            owner()->setParameter(index(), v, flags);
    }

private:
    float lo;
    float hi;
    float def;
    float stored;
};

// Serves as adapter and interface listener at once. It keeps the arguments of
// parameterless-looking events the tests check, name changes and notification codes, and ignores
// the other callbacks.
class CallLog final : public GenericPlugin::Adapter, public GenericPlugin::Listener
{
public:
    void performEdit(std::int32_t, float) override {}
    void controllerMappingChanged() override {}
    void endEdit(std::int32_t) override {}
    void latencyChanged() override {}
    void sendMidiMessage(const MidiRecord&) override {}
    void parameterChanged(std::int32_t) override {}
    void presetNameChanged(std::int32_t what) override { nameChanges.push_back(what); }
    void exchangeRealTimeData(std::int32_t) override {}
    void sendGenericData(std::int32_t, std::intptr_t) override {}
    void beginEdit(std::int32_t) override {}
    void automateParameter(std::int32_t, float) override {}

    ILock* guiLock() override { return nullptr; }
    void notify(std::int32_t code, std::int32_t) override { notes.push_back(code); }

    // Notes pile up from construction on, so a test that counts the effect of a single action
    // clears the vector first.
    int count(std::int32_t code) const { return static_cast<int>(std::count(notes.begin(), notes.end(), code)); }

    std::vector<std::int32_t> nameChanges;
    std::vector<std::int32_t> notes;
};

// The flag picks the form in which the plugin saves: text with the feature bit set, binary with no
// flags. The code turns up as the signature in saved presets.
GenericPluginInfo presetInfo(bool text, const std::string& code)
{
    GenericPluginInfo info;
    info.code = code;
    info.productName = "Quellix Test";
    info.featureFlags = text ? GenericPluginInfo::featureTextPresets : 0;
    return info;
}

// Four main parameters, two side-chain bands of two parameters and one
// editor-only parameter.
class PresetPlugin : public GenericPlugin
{
public:
    // The order of creation matters. Binary presets carry no names and fill the parameters by
    // position, so tests rely on Threshold being first and Ratio second. With four main
    // parameters, two bands of two and the meter scale there are nine in total.
    explicit PresetPlugin(bool text = true, const std::string& code = "QX3p")
        : GenericPlugin(presetInfo(text, code), chl::layoutStereo)
    {
        add("Threshold", -60.0f, 0.0f, -20.0f);
        add("Ratio", 1.0f, 20.0f, 4.0f);
        add("Attack", 0.0f, 100.0f, 10.0f);
        add("Mix", 0.0f, 1.0f, 1.0f);
        for (int b = 1; b <= 2; ++b) {
            auto set = std::make_unique<PluginParameterSet>(this, "Side Chain EQ Band " + std::to_string(b));
            // The parameter name starts with the name of its set, which is what lets a band preset
            // store "Side Chain EQ Band 1 Frequency" as plain "Frequency".
            auto freq = std::make_unique<RangeParameter>(set.get(), set->name() + " Frequency", 0.0f, 20.0f, 10.0f);
            auto gain = std::make_unique<RangeParameter>(set.get(), set->name() + " Gain", -30.0f, 30.0f, 0.0f);
            // Names count the bands from 1 and the array from 0, so band[1] is "Side Chain EQ Band
            // 2".
            band[b - 1] = std::make_unique<PresetParameterCollection>(this);
            band[b - 1]->name = set->name();
            band[b - 1]->addParameter(freq.get());
            band[b - 1]->addParameter(gain.get());
            // Moving the unique_ptr hands over ownership without moving the parameter itself, so
            // the raw pointers just given to the band collection stay valid.
            params.push_back(std::move(freq));
            params.push_back(std::move(gain));
            sets.push_back(std::move(set));
        }
        // Meter Scale is listed in the interface collection and can also be found by name in the
        // main one. It is therefore written into presets, although an ordinary load does not apply
        // it.
        interfaceCollection().addParameter(add("Meter Scale", 0.0f, 3.0f, 0.0f));
        setPresetState(std::make_unique<PresetState>());
        setAdapter(&log);
        setInterfaceListener(&log);
    }
    // The destructor body runs while the log member still exists, so the base class drops its
    // listener pointer before the log is destroyed.
    ~PresetPlugin() override { setInterfaceListener(nullptr); }

    // The returned pointer is borrowed; params keeps ownership. It stays valid when the vector
    // grows, because only the unique_ptrs are moved.
    RangeParameter* add(const std::string& name, float lo, float hi, float def)
    {
        params.push_back(std::make_unique<RangeParameter>(this, name, lo, hi, def));
        return params.back().get();
    }

    ControllerMapping* globalControllerMapping() const override { return &map; }

    // The name has to exist in the main collection, since the index found is passed on without a
    // check. The same goes for set().
    float value(const std::string& name) const { return parameter(mainParameters().indexOfName(name))->value(); }
    void set(const std::string& name, float v) { parameter(mainParameters().indexOfName(name))->setValue(v, 0); }
    // The cast lets the const helpers reach mainCollection(); the result is handed out as const
    // again, so callers can only read it.
    const PresetParameterCollection& mainParameters() const { return const_cast<PresetPlugin*>(this)->mainCollection(); }

    std::vector<float> values() const
    {
        std::vector<float> out;
        getParameterValues(const_cast<PresetPlugin*>(this)->mainCollection(), out);
        return out;
    }

    // Members are destroyed in reverse order, and the declarations depend on it: the band
    // collections go before the parameters they point to, and those go before the sets they were
    // created with.
    std::vector<std::unique_ptr<PluginParameterSet>> sets;
    std::vector<std::unique_ptr<RangeParameter>> params;
    std::unique_ptr<PresetParameterCollection> band[2];
    // Mutable because globalControllerMapping() is const but has to return a pointer through which
    // the map can be changed.
    mutable ControllerMapping map;
    CallLog log;
};

// Builds a binary preset by hand: signature, version, value count, then the floats. The smallest
// int32 stands for "use the real number of values"; another count is written as given, even if it
// is negative or does not match.
std::string binaryPreset(const std::string& signature, std::int32_t version, const std::vector<float>& values,
    std::int32_t count = std::numeric_limits<std::int32_t>::min())
{
    std::ostringstream out(std::ios::binary);
    BinaryDataWriter writer(&out);
    writer.writeSignature(signature, version);
    // With two values and a count of 9 the header promises nine floats while only eight bytes
    // follow, which is how the truncated case is made.
    writer.writeInt32(count == std::numeric_limits<std::int32_t>::min() ? static_cast<std::int32_t>(values.size()) : count);
    for (const float v : values)
        writer.writeFloat(v);
    return out.str();
}

// Takes the bytes of either form despite its name, since the string is only wrapped in a stream.
// Tests pass binary presets through it as well, including to plugins that save as text.
ErrorResult loadText(GenericPlugin& plugin, const std::string& text)
{
    std::istringstream in(text);
    return plugin.loadPresetFromStream(in);
}

std::string readAll(const std::string& path)
{
    std::string bytes;
    readFileBytes(path, bytes);
    return bytes;
}

// Everything a load may change.
struct PluginSnapshot
{
    // Copies the values out, so the snapshot does not follow later changes to the plugin. The
    // values come from the main collection, which here includes the band and interface parameters.
    explicit PluginSnapshot(const PresetPlugin& p)
        : values(p.values()), custom(p.customValues()), name(p.presetState()->name.get()),
          path(p.presetState()->path.get()), modified(p.presetState()->modified.get())
    {
    }
    // Compares member by member, the floats exactly. No tolerance is wanted, because a refused
    // load must not rewrite a value at all.
    bool operator==(const PluginSnapshot&) const = default;

    std::vector<float> values;
    std::map<std::string, std::string> custom;
    std::string name;
    std::string path;
    bool modified;
};

// GoogleTest creates a new fixture object for each test, so each one starts with its own folder.
// The test that counts files after a failed save depends on that.
class PresetTest : public ::testing::Test
{
protected:
    testsupport::ScopedAppDataFolder appData;
    testsupport::TempFolder folder;
};

// --- Round trips -----------------------------------------------------------------

TEST_F(PresetTest, TextPresetRoundTripsValuesMetadataAndSettings)
{
    PresetPlugin plugin;
    // The values differ from the defaults, so a load that merely reset the parameters would be
    // noticed. Fractions such as .25 and .5 are exact in a float, so the text form can be compared
    // exactly after the round trip.
    plugin.set("Threshold", -33.25f);
    plugin.set("Ratio", 7.5f);
    plugin.band[1]->parameter(0)->setValue(3.0f, 0);
    // The two custom values take different paths: AUTHOR is written into the header as Author,
    // while LAYOUT has no header key and goes into the Settings section.
    plugin.customValues()["AUTHOR"] = "Jo Smith";
    plugin.customValues()["LAYOUT"] = "wide";
    const PresetEntry entry(folder.file("Loud.klp"));
    ASSERT_TRUE(plugin.savePreset(entry));
    EXPECT_EQ(plugin.presetState()->name.get(), "Loud");

    const std::string text = readAll(entry.path);
    // Searching with rfind from position 0 can match only at the very start, so this is a "starts
    // with" test. The quotes appear around a value with a space in it, and not around plain words
    // such as QX3p.
    EXPECT_EQ(text.rfind("[Preset]\nSignature=QX3p\nVersion=1\nAuthor=\"Jo Smith\"\n\n[Parameters]\nThreshold=-33.25\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("Side Chain EQ Band 2 Frequency=3\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[Settings]\nLAYOUT=wide\n"), std::string::npos);

    const std::vector<float> saved = plugin.values();
    // Everything the load should restore is first moved away from the saved state, including the
    // modified flag. The log is cleared too, so that the count below covers the load alone.
    plugin.set("Threshold", -1.0f);
    plugin.set("Ratio", 2.0f);
    plugin.customValues().clear();
    plugin.presetState()->modified = true;
    plugin.log.notes.clear();
    plugin.log.nameChanges.clear();

    const ErrorResult result = plugin.loadPreset(entry);
    EXPECT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(plugin.values(), saved);
    EXPECT_EQ(plugin.customValues().at("LAYOUT"), "wide");
    EXPECT_EQ(plugin.customValues().at("AUTHOR"), "Jo Smith");
    EXPECT_EQ(plugin.presetState()->path.get(), entry.path);
    EXPECT_FALSE(plugin.presetState()->modified.get());
    EXPECT_EQ(plugin.log.count(GenericPlugin::presetLoaded), 1);
    // A changed preset name is reported as 0; the metadata change in PresetNameAndMetadata is
    // reported as 1.
    EXPECT_EQ(plugin.log.nameChanges.back(), 0);
}

TEST_F(PresetTest, BinaryPresetRoundTripsWithAndWithoutCustomValues)
{
    for (const int settingsFormat : {0, 1}) {
        SCOPED_TRACE(settingsFormat);
        PresetPlugin plugin(false);
        // Decides whether custom values are appended after the floats: 0 leaves them out, 1 writes
        // them.
        plugin.info().presetSettingsFormat = settingsFormat;
        plugin.set("Attack", 55.5f);
        plugin.set("Mix", 0.25f);
        plugin.customValues()["LAYOUT"] = "narrow";
        const PresetEntry entry(folder.file("Bin" + std::to_string(settingsFormat) + ".klp"));
        ASSERT_TRUE(plugin.savePreset(entry));
        const std::string bytes = readAll(entry.path);
        // The header takes twelve bytes, four each for signature, version and count, followed by
        // four per value. Nine parameters make 12 + 36 = 48, so a file larger than 48 bytes must
        // hold the custom value block.
        ASSERT_GE(bytes.size(), 12u + 4u * plugin.values().size());
        EXPECT_EQ(bytes.substr(0, 4), "QX3p");
        EXPECT_EQ(bytes.size() > 12u + 4u * plugin.values().size(), settingsFormat > 0);

        const std::vector<float> saved = plugin.values();
        plugin.set("Attack", 1.0f);
        plugin.customValues()["LAYOUT"] = "other";
        EXPECT_EQ(plugin.loadPreset(entry).code, 0);
        EXPECT_EQ(plugin.values(), saved);
        if (settingsFormat > 0)
            EXPECT_EQ(plugin.customValues().at("LAYOUT"), "narrow");
        else
            EXPECT_TRUE(plugin.customValues().empty()); // a preset without the block clears them
    }
}

TEST_F(PresetTest, BinaryPresetWithFewerOrMoreValues)
{
    PresetPlugin plugin(false);
    // Ratio and Mix are moved off their defaults to show both effects of a short preset: Ratio is
    // overwritten by the second value, and Mix has to fall back from 0.5 to 1. Attack is at its
    // default from the start and must simply stay there.
    plugin.set("Ratio", 9.0f);
    plugin.set("Mix", 0.5f);
    // Two values: the rest go back to their defaults.
    EXPECT_EQ(loadText(plugin, binaryPreset("QX3p", 1, {-10.0f, 3.0f})).code, 0);
    EXPECT_EQ(plugin.value("Threshold"), -10.0f);
    EXPECT_EQ(plugin.value("Ratio"), 3.0f);
    EXPECT_EQ(plugin.value("Mix"), 1.0f);
    EXPECT_EQ(plugin.value("Attack"), 10.0f);

    // More values than parameters: the first ones apply, the rest are ignored.
    std::vector<float> many(plugin.values().size() + 3, 0.5f);
    // Twelve values for nine parameters, 0.5 in the remaining places. That lies inside the range
    // of Mix, so it arrives there unchanged, while Ratio would be clamped up to 1.
    many[0] = -5.0f;
    EXPECT_EQ(loadText(plugin, binaryPreset("QX3p", 1, many)).code, 0);
    EXPECT_EQ(plugin.value("Threshold"), -5.0f);
    EXPECT_EQ(plugin.value("Mix"), 0.5f);
}

TEST_F(PresetTest, TextPresetEdgeCases)
{
    PresetPlugin plugin;
    // Neither value is in the first document, so both must end at their defaults: Attack goes from
    // 70 to 10 and Mix from 0.3 to 1.
    plugin.set("Attack", 70.0f);
    plugin.set("Mix", 0.3f);
    plugin.customValues()["LAYOUT"] = "wide";
    plugin.presetState()->name = "Before";
    // Omitted values reset, a value that is no number reads 0, no Settings
    // section clears the custom values, a second header ends the document.
    const ErrorResult result = loadText(plugin,
        "; comment\n[Preset]\nSignature=QX3p\nVersion=1\nName=\"\"\n\n[Parameters]\nThreshold=abc\nRatio=12\n"
        "\n[Other]\nX=1\n\n[Preset]\nSignature=QX3p\n\n[Parameters]\nMix=0.1\n");
    EXPECT_EQ(result.code, 0) << result.text;
    // The 0 read from "abc" is also the upper end of the range -60 ... 0, so clamping does not
    // alter it.
    EXPECT_EQ(plugin.value("Threshold"), 0.0f);
    EXPECT_EQ(plugin.value("Ratio"), 12.0f);
    EXPECT_EQ(plugin.value("Attack"), 10.0f);
    // Mix=0.1 stands after the second header and is not applied. The result is the default rather
    // than the earlier 0.3, because the first document leaves Mix out.
    EXPECT_EQ(plugin.value("Mix"), 1.0f);
    EXPECT_TRUE(plugin.customValues().empty());
    EXPECT_EQ(plugin.presetState()->name.get(), "Before"); // empty Name leaves it

    // A named header (clipboard copy) without "Modified" marks the preset modified.
    plugin.presetState()->modified = false;
    EXPECT_EQ(loadText(plugin, "[Preset]\nSignature=QX3p\nVersion=1\nName=Pasted\n\n[Parameters]\nRatio=5\n").code, 0);
    EXPECT_EQ(plugin.presetState()->name.get(), "Pasted");
    EXPECT_TRUE(plugin.presetState()->modified.get());
    // The previous load left the flag set, so the false below must come from "Modified=0". The
    // document has no Parameters section and still loads without an error.
    EXPECT_EQ(loadText(plugin, "[Preset]\nSignature=QX3p\nVersion=1\nName=Kept\nModified=0\n").code, 0);
    EXPECT_FALSE(plugin.presetState()->modified.get());
}

TEST_F(PresetTest, ClipboardDocumentCarriesNameAndModified)
{
    PresetPlugin plugin;
    plugin.presetState()->name = "Vocal Bus";
    plugin.presetState()->modified = true;
    std::ostringstream out;
    // The last argument asks for the Name and Modified lines. A preset saved to a file starts
    // without them, as the round trip test shows.
    ASSERT_TRUE(plugin.mainCollection().writePresetDocument(out, 1, true));
    EXPECT_EQ(out.str().rfind("[Preset]\nSignature=QX3p\nVersion=1\nName=\"Vocal Bus\"\nModified=1\n\n[Parameters]\n", 0), 0u);

    PresetPlugin other;
    // Loading into a second plugin makes sure the name and the flag come from the document and not
    // from state left in the first.
    EXPECT_EQ(loadText(other, out.str()).code, 0);
    EXPECT_EQ(other.presetState()->name.get(), "Vocal Bus");
    EXPECT_TRUE(other.presetState()->modified.get());
}

TEST_F(PresetTest, ReadHeaderFromStreamStopsAtTheNextSection)
{
    PresetPlugin plugin;
    CustomPresetLoader loader(&plugin);
    std::istringstream in("[Preset]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nRatio=2\n");
    ErrorResult result;
    EXPECT_EQ(loader.readHeaderFromStream(result, in, -1, "").code, 0);
    std::string line;
    std::getline(in, line);
    // The header reader may or may not have consumed the blank line after the header, and both are
    // accepted. What matters is that the section line is still unread, because the reading of
    // parameters continues from there.
    if (line.empty())
        std::getline(in, line);
    EXPECT_EQ(line, "[Parameters]");

    std::istringstream foreign("[Preset]\nSignature=ABCD\nVersion=1\n");
    ErrorResult other;
    EXPECT_EQ(loader.readHeaderFromStream(other, foreign, -1, "").code, -1);
}

// --- Errors ---------------------------------------------------------------------------

TEST_F(PresetTest, ErrorTextsLeaveThePluginAsItWas)
{
    const std::string good = "[Preset]\nSignature=QX3p\nVersion=1\n\n[Parameters]\n";
    // The count of 9 equals the number of parameters, so the count itself is plausible and the
    // load has to fail on the missing floats.
    const std::string truncated = binaryPreset("QX3p", 1, {-10.0f, 3.0f}, 9);
    // The cases also pin down the order of the checks: a header without a signature gives the
    // signature error with nothing after the colon, although its version is fine. The last two put
    // a good value before the broken line, so a loader that applied values while reading would
    // leave -3 where -42 was.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Incorrect file permissions or corrupt preset file."},
        {"QX3", "Incorrect file permissions or corrupt preset file."},
        {binaryPreset("ABCD", 1, {1.0f}), "Unknown preset signature (likely intended for another Kelvarine plug-in): ABCD"},
        {binaryPreset("QX3p", 7, {1.0f}), "Preset version not supported: 7"},
        {binaryPreset("QX3p", 0, {1.0f}), "Preset version not supported: 0"},
        {binaryPreset("QX3p", -3, {1.0f}), "Preset version not supported: -3"},
        {truncated, "Invalid file format."},
        {binaryPreset("QX3p", 1, {1.0f}, -5), "Invalid file format."},
        {"[Preset]\nSignature=XY2p\nVersion=1\n", "Unknown preset signature (likely intended for another Kelvarine plug-in): XY2p"},
        {"[Preset]\nVersion=1\n", "Unknown preset signature (likely intended for another Kelvarine plug-in): "},
        {"[Preset]\nSignature=QX3p\nVersion=2\n", "Preset version not supported: 2"},
        {"Threshold=1\n[Preset]\nSignature=QX3p\n", "Invalid preset header."},
        {"[Presets]\nSignature=QX3p\nVersion=1\n", "Invalid preset header."},
        {good + "Threshold=-3\nbroken line\n", "Invalid file format."},
        {good + "Threshold=-3\n[Settings\n", "Invalid file format."},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(text);
        // A new plugin for each case, so that a state change caused by one cannot hide or cause a
        // failure in the next.
        PresetPlugin plugin;
        plugin.set("Threshold", -42.0f);
        plugin.customValues()["LAYOUT"] = "wide";
        plugin.presetState()->name = "Current";
        const PluginSnapshot before(plugin);
        const ErrorResult result = loadText(plugin, bytes);
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.text, text);
        EXPECT_TRUE(PluginSnapshot(plugin) == before);
    }
}

TEST_F(PresetTest, MissingFileFailsAndKeepsThePresetState)
{
    PresetPlugin plugin;
    plugin.presetState()->name = "Current";
    const ErrorResult result = plugin.loadPreset(PresetEntry(folder.file("missing.klp")));
    EXPECT_EQ(result.text, "Incorrect file permissions or corrupt preset file.");
    EXPECT_EQ(plugin.presetState()->name.get(), "Current");
    // The log has not been cleared, so this covers everything since construction: a failed load
    // must not announce a preset.
    EXPECT_EQ(plugin.log.count(GenericPlugin::presetLoaded), 0);
}

// A small generator of our own, fixed seed, values 0 ... 32767.
class TestRandom
{
public:
    explicit TestRandom(std::uint32_t seed) : state(seed) {}
    int next()
    {
        // Unsigned arithmetic wraps around by definition, so a seed gives the same sequence on
        // each platform. The result is taken from the upper bits, as the low bits of such a
        // generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7fff);
    }
    // Gives 0 ... n - 1. The bound must be positive, since it is used as a divisor.
    int below(int n) { return next() % n; }

private:
    std::uint32_t state;
};

TEST_F(PresetTest, CorruptPresetsFailWithoutChangingTheState)
{
    PresetPlugin source;
    source.set("Threshold", -12.0f);
    source.set("Attack", 33.0f);
    std::ostringstream textOut;
    ASSERT_TRUE(source.mainCollection().writePresetDocument(textOut, 1, false));
    const std::string text = textOut.str();
    std::vector<float> values = source.values();
    const std::string binary = binaryPreset("QX3p", 1, values);

    // The seed is fixed so that a failing variant number refers to the same bytes on the next run.
    TestRandom random(20261214);
    // The cut lengths come from below(size), which never returns the size itself. Each cut preset
    // therefore lacks at least its last byte, and a length of zero is possible.
    std::vector<std::string> corpus;
    // Binary presets cut short anywhere.
    for (int i = 0; i < 16; ++i)
        corpus.push_back(binary.substr(0, static_cast<std::size_t>(random.below(static_cast<int>(binary.size())))));
    // A damaged byte in the signature of either form.
    for (int i = 0; i < 8; ++i) {
        std::string bytes = i % 2 == 0 ? binary : text;
        const std::size_t at = static_cast<std::size_t>(random.below(4)) + (i % 2 == 0 ? 0u : 21u);
        bytes[at] = static_cast<char>('0' + random.below(10));
        corpus.push_back(bytes);
    }
    // A line that is no entry, an unclosed header or a name-less value at any line.
    const char* junk[] = {"garbage\n", "[Broken\n", "=5\n", "[Parameters] x\n"};
    // Sixteen rounds over four kinds of junk, so each kind is inserted four times at places of its
    // own.
    for (int i = 0; i < 16; ++i) {
        std::vector<std::size_t> starts;
        // Collects the start of each line after the first. The final newline is skipped because no
        // line follows it, so the junk always lands between the first line and the last one.
        for (std::size_t p = text.find('\n'); p != std::string::npos && p + 1 < text.size(); p = text.find('\n', p + 1))
            starts.push_back(p + 1);
        std::string bytes = text;
        bytes.insert(starts[static_cast<std::size_t>(random.below(static_cast<int>(starts.size())))], junk[i % 4]);
        corpus.push_back(bytes);
    }
    // Versions this build does not know, absurd or negative counts.
    for (int i = 0; i < 6; ++i) {
        std::string bytes = binary;
        // Even rounds give -1 ... -32768. Odd rounds give 0x7fff0000 plus at most 32767, which
        // still fits in an int32, but four bytes for each value would no longer fit in 32 bits.
        const std::int32_t count = i % 2 == 0 ? -1 - random.next() : 0x7fff0000 + random.next();
        // The count sits at offset 8, after the four signature bytes and the four version bytes.
        std::memcpy(bytes.data() + 8, &count, 4);
        corpus.push_back(bytes);
    }
    // The loops above add 16 + 8 + 16 + 6 = 46 variants. The check keeps the test from passing
    // with little to do if one of them is changed.
    ASSERT_GE(corpus.size(), 40u);

    // One plugin takes the whole corpus. Since the snapshot is taken once, damage done by one
    // variant also fails the later ones, so the first failing variant is the one to look at.
    PresetPlugin plugin;
    plugin.set("Ratio", 15.0f);
    plugin.customValues()["LAYOUT"] = "wide";
    plugin.presetState()->name = "Current";
    const PluginSnapshot before(plugin);
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        const ErrorResult result = loadText(plugin, corpus[i]);
        EXPECT_EQ(result.code, -1);
        EXPECT_FALSE(result.text.empty());
        EXPECT_TRUE(PluginSnapshot(plugin) == before);
    }
    // The same through a file.
    const PresetEntry entry(folder.file("Corrupt.klp"));
    // The first sixteen entries are the shortened binary presets, so number 3 is one of those.
    ASSERT_TRUE(writeFileAtomically(entry.path, corpus[3]));
    EXPECT_EQ(plugin.loadPreset(entry).code, -1);
    EXPECT_TRUE(PluginSnapshot(plugin) == before);
}

// --- Interface parameters, bands and defaults -------------------------------------------------------

TEST_F(PresetTest, InterfaceParametersSurvivePresetLoads)
{
    PresetPlugin plugin;
    plugin.set("Meter Scale", 1.0f);
    const PresetEntry entry(folder.file("Scale.klp"));
    ASSERT_TRUE(plugin.savePreset(entry));
    EXPECT_NE(readAll(entry.path).find("Meter Scale=1\n"), std::string::npos);

    // Neither the 1 in the file nor the default of 0, so the checks can tell "kept" from "loaded"
    // and from "reset". The file and the stream route are tested separately.
    plugin.set("Meter Scale", 2.0f);
    EXPECT_EQ(plugin.loadPreset(entry).code, 0);
    EXPECT_EQ(plugin.value("Meter Scale"), 2.0f);
    std::istringstream in(readAll(entry.path));
    EXPECT_EQ(plugin.loadPresetFromStream(in).code, 0);
    EXPECT_EQ(plugin.value("Meter Scale"), 2.0f);
}

TEST_F(PresetTest, DefaultPresetTakesTheInterfaceDefaults)
{
    PresetPlugin plugin;
    plugin.set("Meter Scale", 3.0f);
    // Stores the current value of the parameter, 3, as its default in the interface defaults file,
    // which is a document of its own with an InterfaceSettings header.
    plugin.saveComponentDefault(plugin.parameter(plugin.mainParameters().indexOfName("Meter Scale")));
    const std::string defaults = readAll(plugin.openInterfaceDefaults().path);
    EXPECT_EQ(defaults, "[InterfaceSettings]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nMeter Scale=3\n");

    // Only interface parameters are stored there.
    plugin.saveComponentDefault(plugin.parameter(0));
    EXPECT_EQ(readAll(plugin.openInterfaceDefaults().path), defaults);

    const PresetEntry entry(folder.file("Default.klp"));
    // The preset is saved with 0, so the 3 expected after the load can come only from the
    // interface defaults.
    plugin.set("Meter Scale", 0.0f);
    ASSERT_TRUE(plugin.savePreset(entry));
    // The flag is set just around this load. Without it the load would leave the interface
    // parameter alone, as InterfaceParametersSurvivePresetLoads shows, so it has to be switched
    // off again afterwards.
    plugin.setLoadingDefaultPreset(true);
    EXPECT_EQ(plugin.loadPreset(entry).code, 0);
    plugin.setLoadingDefaultPreset(false);
    EXPECT_EQ(plugin.value("Meter Scale"), 3.0f);

    plugin.set("Meter Scale", 1.0f);
    plugin.loadInterfaceDefaults();
    EXPECT_EQ(plugin.value("Meter Scale"), 3.0f);
}

TEST_F(PresetTest, InterfaceDefaultsUpdateInPlaceOnlyWhenFullyRead)
{
    PresetPlugin plugin;
    // Added after the constructor's own interface parameter, so Meter Scale remains number 0 of
    // the interface collection and Knob Mode becomes number 1.
    RangeParameter* extra = plugin.add("Knob Mode", 0.0f, 2.0f, 0.0f);
    plugin.interfaceCollection().addParameter(extra);
    const PresetEntry entry = plugin.openInterfaceDefaults();
    // The test writes the defaults file itself before the plugin has saved anything there, so it
    // creates the folder first.
    std::filesystem::create_directories(std::filesystem::path(entry.path).parent_path());

    // The selected value changes; the others keep their old text; other sections stay.
    ASSERT_TRUE(writeFileAtomically(entry.path,
        "[InterfaceSettings]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nKnob Mode=2\n\n[Extra]\nNote=\"a b\"\n"));
    // The file has no Meter Scale line yet, so the update has to add one. Knob Mode is 0 in the
    // plugin but 2 in the file and must stay 2: values that were not selected come from the file,
    // not from the plugin.
    plugin.set("Meter Scale", 2.0f);
    plugin.saveComponentDefault(plugin.interfaceCollection().parameter(0));
    EXPECT_EQ(readAll(entry.path), "[InterfaceSettings]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nKnob Mode=2\n"
                                   "Meter Scale=2\n\n[Extra]\nNote=\"a b\"\n");

    // Unknown names, a damaged tail or another version: the file is not touched.
    const std::vector<std::string> refused = {
        "[InterfaceSettings]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nGone=1\nMeter Scale=0\n",
        "[InterfaceSettings]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nMeter Scale=0\n[Broken\n",
        "[InterfaceSettings]\nSignature=QX3p\nVersion=4\n\n[Parameters]\nMeter Scale=0\n",
        "[InterfaceSettings]\nSignature=XX3p\nVersion=1\n\n[Parameters]\nMeter Scale=0\n",
    };
    for (const std::string& old : refused) {
        ASSERT_TRUE(writeFileAtomically(entry.path, old));
        // The parameter is selected by its own index() with a count of one, not by its position in
        // the interface collection, where it is number 0.
        EXPECT_FALSE(plugin.interfaceCollection().updatePresetDocument(entry, 1, plugin.interfaceCollection().parameter(0)->index(), 1));
        EXPECT_EQ(readAll(entry.path), old);
    }
}

TEST_F(PresetTest, BandPresetLoadsIntoAnotherBand)
{
    PresetPlugin plugin;
    PresetParameterCollection& band1 = *plugin.band[0];
    PresetParameterCollection& band2 = *plugin.band[1];
    // The trailing space belongs to the prefix; without it the stored names would begin with a
    // blank.
    EXPECT_EQ(band1.commonNamePrefix(), "Side Chain EQ Band 1 ");
    EXPECT_FALSE(band1.isWholePlugin());
    // Both values differ from the defaults of band 2, 10 and 0, so they can be recognised there
    // after the load.
    band1.parameter(0)->setValue(15.0f, 0);
    band1.parameter(1)->setValue(-6.0f, 0);
    const PresetEntry entry(folder.file("Band.klp"));
    ASSERT_TRUE(band1.savePresetFile(entry, 1, -1, 0));
    EXPECT_EQ(readAll(entry.path),
        "[Side Chain EQ Band 1]\nSignature=QX3p\nVersion=1\n\n[Parameters]\nFrequency=15\nGain=-6\n");

    // Loaded into band 2 under band 2's section name.
    std::string text = readAll(entry.path);
    // Renaming the section is enough, because the parameter lines no longer contain the band name.
    // The closing bracket is part of the search, so the match is the header and both strings are 7
    // characters long.
    text.replace(text.find("Band 1]"), 7, "Band 2]");
    std::istringstream in(text);
    ErrorResult result;
    EXPECT_TRUE(band2.loadPresetStream(result, in, 1)) << result.text;
    EXPECT_EQ(band2.parameter(0)->value(), 15.0f);
    EXPECT_EQ(band2.parameter(1)->value(), -6.0f);

    // Binary band presets load by position.
    std::stringstream binary;
    // The binary form carries no section name, so unlike the text it goes into the other band
    // without being edited.
    ASSERT_TRUE(band1.writeBinaryPreset(binary, 1, -1, 0));
    // Band 2 already holds 15 from the text load and is moved away, so that the binary load has to
    // bring the value back.
    band2.parameter(0)->setValue(1.0f, 0);
    ErrorResult second;
    EXPECT_TRUE(band2.loadPresetStream(second, binary, 1));
    EXPECT_EQ(band2.parameter(0)->value(), 15.0f);
}

TEST(PresetNames, StoredNamesDropTheCommonPrefix)
{
    // The name functions are given all they need as arguments, so a collection without a plugin is
    // enough here.
    PresetParameterCollection c(nullptr);
    EXPECT_TRUE(PresetParameterCollection::hasCommonPrefix("Band 1 Gain", "Band 1 "));
    // The prefix may also follow "Num Active ". When the name is stored, just the prefix is cut
    // out and the words before it stay, which gives "Num Active Gain".
    EXPECT_TRUE(PresetParameterCollection::hasCommonPrefix("Num Active Band 1 Gain", "Band 1 "));
    EXPECT_FALSE(PresetParameterCollection::hasCommonPrefix("Band 2 Gain", "Band 1 "));
    EXPECT_EQ(c.storedParameterName("Band 1 Gain", "Band 1 "), "Gain");
    EXPECT_EQ(c.storedParameterName("Num Active Band 1 Gain", "Band 1 "), "Num Active Gain");
    EXPECT_EQ(c.storedParameterName("Gain", ""), "Gain");
}

// --- Saving --------------------------------------------------------------------------

TEST_F(PresetTest, FailedSaveLeavesTheOldFileAndThePresetState)
{
    PresetPlugin plugin;
    const PresetEntry entry(folder.file("Keep.klp"));
    ASSERT_TRUE(plugin.savePreset(entry));
    const std::string old = readAll(entry.path);
    // The name and a value are changed after the good save. If the failing save took over the
    // file's name or rewrote its contents, the checks below would show it.
    plugin.presetState()->name = "Other";
    plugin.set("Threshold", -50.0f);

    // Writes beyond a few bytes fail for this process.
    bool saved_ok = true;
    {
        // The limit holds until the end of this block. The checks come after it, so reading the
        // file and reporting a failure are not affected, and saved_ok starts as true so that the
        // false must come from savePreset.
        testsupport::FileSizeLimit limit;
        saved_ok = plugin.savePreset(entry);
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(readAll(entry.path), old);
    EXPECT_EQ(plugin.presetState()->name.get(), "Other");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path()))
        ++files;
    EXPECT_EQ(files, 1u); // no temporary left behind
}

TEST_F(PresetTest, PartialBinarySaveKeepsUnselectedValues)
{
    PresetPlugin plugin(false);
    plugin.set("Threshold", -30.0f);
    plugin.set("Ratio", 6.0f);
    const PresetEntry entry(folder.file("Part.klp"));
    // With -1 and 0 the whole collection is written. The later call with 1 and 1 selects one
    // parameter starting at index 1.
    ASSERT_TRUE(plugin.mainCollection().savePresetFile(entry, 1, -1, 0));
    // Both values change in the plugin, but the second save patches Ratio alone. The file then
    // holds -30 from the first save and 8 from the second, and Ratio is set to 2 so that the 8 has
    // to come from the file.
    plugin.set("Threshold", -40.0f);
    plugin.set("Ratio", 8.0f);
    ASSERT_TRUE(plugin.mainCollection().savePresetFile(entry, 1, 1, 1)); // only Ratio
    plugin.set("Ratio", 2.0f);
    EXPECT_EQ(plugin.loadPreset(entry).code, 0);
    EXPECT_EQ(plugin.value("Threshold"), -30.0f);
    EXPECT_EQ(plugin.value("Ratio"), 8.0f);

    // A truncated old file is not patched.
    const std::string cut = readAll(entry.path).substr(0, 14);
    ASSERT_TRUE(writeFileAtomically(entry.path, cut));
    EXPECT_FALSE(plugin.mainCollection().savePresetFile(entry, 1, 1, 1));
    EXPECT_EQ(readAll(entry.path), cut);
}

TEST_F(PresetTest, PresetNameAndMetadata)
{
    PresetPlugin plugin;
    plugin.presetState()->name = "Same";
    plugin.presetState()->path = "/x/Same.klp";
    plugin.log.notes.clear();
    EXPECT_FALSE(plugin.setPresetName("Same", -1));
    // The second argument limits the length: the first four characters of "Samey" are "Same", the
    // name already set, so nothing changes and nothing is reported.
    EXPECT_FALSE(plugin.setPresetName("Samey", 4));
    EXPECT_TRUE(plugin.log.notes.empty());
    EXPECT_TRUE(plugin.setPresetName("Unknown", -2));
    EXPECT_EQ(plugin.presetState()->path.get(), "");
    EXPECT_EQ(plugin.log.count(GenericPlugin::presetLoaded), 1);
    // This list was not cleared above, so a single entry also shows that neither the setup nor the
    // two refused calls reported a name change.
    EXPECT_EQ(plugin.log.nameChanges, std::vector<std::int32_t>{0});

    // Metadata item 3 is kept among the custom values under TAGS.
    plugin.setMetadataValue(3, "drums,bus");
    EXPECT_EQ(plugin.customValues().at("TAGS"), "drums,bus");
    EXPECT_EQ(plugin.log.nameChanges.back(), 1);
}

// --- Version conversion ------------------------------------------------------------------

class ManyPlugin : public GenericPlugin
{
public:
    // The parameters share one range and default, so values from 0 to 100 pass unclamped and a 50
    // after a load means "reset". The version passed in is the one that presets are checked
    // against.
    ManyPlugin(const std::string& code, int count, std::int32_t version)
        : GenericPlugin(presetInfo(true, code), chl::layoutStereo)
    {
        info().presetFormat = version;
        for (int i = 0; i < count; ++i)
            params.push_back(std::make_unique<RangeParameter>(this, "P" + std::to_string(i), 0.0f, 100.0f, 50.0f));
        setPresetState(std::make_unique<PresetState>());
    }
    std::vector<std::unique_ptr<RangeParameter>> params;
};

TEST(PresetVersions, OlderBinaryPresetGoesThroughTheBuiltInMap)
{
    ManyPlugin plugin("QX2p", 46, 2);
    std::vector<float> old(45);
    // Each old value equals its own position, so a loaded value tells which old slot it came from.
    for (int i = 0; i < 45; ++i)
        old[static_cast<std::size_t>(i)] = static_cast<float>(i);
    // Moved off the default so that the 50 expected below must be set by the load.
    plugin.params[28]->setValue(99.0f, 0);
    std::istringstream in(binaryPreset("QX2p", 1, old));
    const ErrorResult result = plugin.loadPresetFromStream(in);
    ASSERT_EQ(result.code, 0) << result.text;
    EXPECT_EQ(plugin.params[27]->value(), 27.0f);
    EXPECT_EQ(plugin.params[28]->value(), 50.0f); // new since version 1: default
    // From the inserted parameter on, everything moves up by one: new 27 takes old 27, new 28 has
    // no source, new 29 takes old 28, and the last one, 45, takes old 44.
    EXPECT_EQ(plugin.params[29]->value(), 28.0f);
    EXPECT_EQ(plugin.params[45]->value(), 44.0f);

    CustomPresetLoader loader(&plugin);
    EXPECT_EQ(loader.presetMapName(1), "PresetMap_QX2p_1.klpresetmap");
    std::vector<std::int32_t> oldToNew, added;
    // Starts at -1 so that the 0 checked below must have been written by readPresetMap.
    std::int32_t removed = -1;
    ASSERT_TRUE(loader.readPresetMap(1, oldToNew, added, removed));
    EXPECT_EQ(oldToNew.size(), 45u);
    EXPECT_EQ(added, std::vector<std::int32_t>{28});
    EXPECT_EQ(removed, 0);
}

TEST(PresetVersions, RejectedVersions)
{
    ManyPlugin plugin("QX3p", 46, 2);
    // The last case shows that the signature is checked first: QX2p with version 1 is refused for
    // its signature, although version 1 would be refused here too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {binaryPreset("QX3p", 1, std::vector<float>(45, 1.0f)), "Preset version not supported: 1"}, // no map for QX3p
        {binaryPreset("QX3p", 0, {1.0f}), "Preset version not supported: 0"},
        {binaryPreset("QX3p", 3, {1.0f}), "Preset version not supported: 3"},
        {"[Preset]\nSignature=QX3p\nVersion=1\n", "Preset version not supported: 1"},
        {binaryPreset("QX2p", 1, {1.0f}), "Unknown preset signature (likely intended for another Kelvarine plug-in): QX2p"},
    };
    for (const auto& [bytes, text] : cases) {
        std::istringstream in(bytes);
        EXPECT_EQ(plugin.loadPresetFromStream(in).text, text);
    }
    // The current version loads through an identity table.
    std::istringstream current(binaryPreset("QX3p", 2, std::vector<float>(46, 7.0f)));
    // The version equals the plugin's presetFormat and the count its 46 parameters, so no
    // conversion map is needed.
    EXPECT_EQ(plugin.loadPresetFromStream(current).code, 0);
    EXPECT_EQ(plugin.params[45]->value(), 7.0f);
}

// The version of a binary preset header: the range is checked before the
// loader's table, whose version is -1 until it was built.
TEST(PresetVersions, BinaryHeaderVersionsTable)
{
    struct Case
    {
        std::int32_t version;
        const char* error; // null: loads
    };
    // The bytes written below are a complete preset for each case, with the right signature and
    // count, so the version alone decides the outcome. The -1 is there because it equals the
    // version of a table that has not been built, and must not be taken for a match.
    const Case cases[] = {
        {-1, "Preset version not supported: -1"},
        {0, "Preset version not supported: 0"},
        {1, "Preset version not supported: 1"}, // no map for this signature
        {2, nullptr},
        {3, "Preset version not supported: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ManyPlugin plugin("QX3p", 46, 2);
        plugin.params[5]->setValue(20.0f, 0);
        plugin.customValues()["LAYOUT"] = "wide";
        plugin.presetState()->name = "Current";
        std::vector<float> before;
        getParameterValues(plugin.mainCollection(), before);
        std::ostringstream bytes(std::ios::binary);
        {
            BinaryDataWriter writer(&bytes);
            writer.writeSignature("QX3p", c.version);
            writer.writeInt32(46);
            for (int i = 0; i < 46; ++i)
                writer.writeFloat(77.0f);
            // The preset carries a different key from the plugin's LAYOUT. After a good load just
            // AUTHOR may remain, which shows that custom values are replaced and not merged.
            writeCustomValues(writer, CustomValueMap{{"AUTHOR", "Other"}}, -1, true);
        }
        std::istringstream in(bytes.str());
        const ErrorResult result = plugin.loadPresetFromStream(in);
        std::vector<float> after;
        getParameterValues(plugin.mainCollection(), after);
        if (c.error == nullptr) {
            EXPECT_EQ(result.code, 0) << result.text;
            EXPECT_EQ(after, std::vector<float>(46, 77.0f));
            EXPECT_EQ(plugin.customValues(), (CustomValueMap{{"AUTHOR", "Other"}}));
        } else {
            EXPECT_EQ(result.code, -1);
            EXPECT_EQ(result.text, c.error);
            EXPECT_EQ(after, before);
            EXPECT_EQ(plugin.customValues(), (CustomValueMap{{"LAYOUT", "wide"}}));
            EXPECT_EQ(plugin.presetState()->name.get(), "Current");
        }
    }
}

// A preset from a newer version names a parameter this one lacks: the other
// values load, the error names it, and the preset's name is not taken.
TEST(PresetVersions, UnknownNamesAreReportedWhileTheOtherValuesLoad)
{
    // These tests do not use the PresetTest fixture, so the folders are created here.
    testsupport::ScopedAppDataFolder appData;
    testsupport::TempFolder folder;
    std::string text = "[Preset]\nSignature=QX3p\nVersion=2\nName=\"Future\"\n\n[Parameters]\n";
    // Fills P0 to P98 of a plugin with 100 parameters and leaves P99 out, so the test covers an
    // unknown name and a missing one together.
    for (int i = 0; i < 99; ++i)
        text += testsupport::numberedName("P", i, "=") + std::to_string(i) + "\n";
    text += "Future Knob=3\n";
    const PresetEntry entry(folder.file("Future.klp"));
    ASSERT_TRUE(writeFileAtomically(entry.path, text));

    for (const bool fromFile : {true, false}) {
        SCOPED_TRACE(fromFile ? "file" : "stream");
        ManyPlugin plugin("QX3p", 100, 2);
        // No value in the file is 99, and the default is 50, so a parameter the load did not touch
        // would stand out.
        for (auto& p : plugin.params)
            p->setValue(99.0f, 0);
        plugin.presetState()->name = "Current";
        std::istringstream in(text);
        const ErrorResult result = fromFile ? plugin.loadPreset(entry) : plugin.loadPresetFromStream(in);
        // Here -1 does not mean that nothing changed. The known values are applied and missing
        // ones reset; only the preset name stays as it was.
        EXPECT_EQ(result.code, -1);
        EXPECT_EQ(result.text, "Unknown parameter: Future Knob");
        for (int i = 0; i < 99; ++i)
            EXPECT_EQ(plugin.params[static_cast<std::size_t>(i)]->value(), static_cast<float>(i)) << i;
        EXPECT_EQ(plugin.params[99]->value(), 50.0f) << "missing from the preset: its default";
        EXPECT_EQ(plugin.presetState()->name.get(), "Current");
    }
}

TEST(PresetVersions, AcceptedSignaturesAndSharedAliases)
{
    ManyPlugin plugin("QX3p", 3, 2);
    plugin.params[0]->addAlias("Shared");
    plugin.params[1]->addAlias("Shared");
    CustomPresetLoader loader(&plugin);
    // The loader is used directly rather than through the plugin, so its version and accepted
    // signatures are set by hand.
    loader.currentVersion = 2;
    loader.acceptedSignatures.push_back({"QX2p", 1});
    // A foreign signature matches together with the version it was listed with. The plugin's own
    // matches even for version 9 while the current one is 2, so a match alone does not mean the
    // version is supported.
    EXPECT_TRUE(loader.matchesSignature("QX2p", 1));
    EXPECT_FALSE(loader.matchesSignature("QX2p", 2));
    EXPECT_TRUE(loader.matchesSignature("QX3p", 9));

    std::istringstream in("[Preset]\nSignature=QX3p\nVersion=2\n\n[Parameters]\nShared=12\n");
    ErrorResult result;
    EXPECT_EQ(loader.loadPreset(result, in, -1, "").code, 0);
    // With an alias shared by two parameters, the first one gets the value. The second counts as
    // missing from the preset and has its default.
    EXPECT_EQ(plugin.params[0]->value(), 12.0f);
    EXPECT_EQ(plugin.params[1]->value(), 50.0f);

    float external = 0.0f;
    // Registers a plain float as a target and writes the given start value into it at once. The
    // loader writes through the address later, so the variable has to exist as long as values are
    // set.
    loader.addValueTarget(&external, 3.5f, "Old Knob");
    EXPECT_EQ(external, 3.5f);
    // The return value is the position of the target that was set. The new target was added last,
    // so it is the final one.
    EXPECT_EQ(loader.setByName("Old Knob", 8.0f), loader.targetCount() - 1);
    EXPECT_EQ(external, 8.0f);
}

// --- MIDI map file ------------------------------------------------------------------------

TEST_F(PresetTest, MidiMapFileOperations)
{
    PresetPlugin plugin;
    EXPECT_FALSE(plugin.loadMidiMapFile()); // no file yet
    plugin.map.assign(7, 2);
    ASSERT_TRUE(plugin.saveMidiMapFile());
    EXPECT_TRUE(std::filesystem::exists(plugin.settingsFolder() + "MidiControllerMap.klm"));
    // Returns true even without a built-in map, because clearing the assignments is then the valid
    // result. The saved file is not affected, as the next load brings controller 7 back.
    EXPECT_TRUE(plugin.loadDefaultMidiMap()); // no built-in map: all cleared
    EXPECT_EQ(plugin.map.entry(7), ControllerMapping::unmapped);
    EXPECT_TRUE(plugin.loadMidiMapFile());
    EXPECT_EQ(plugin.map.entry(7), 2);

    // A built-in default map replaces the cleared one.
    std::ostringstream block(std::ios::binary);
    BinaryDataWriter writer(&block);
    ControllerMapping other;
    // Assigns controller 11 and leaves 7 out, so the checks can show that the default replaces the
    // current map instead of being merged into it.
    other.assign(11, 1);
    other.write(writer);
    // The overrides outlive this test unless the entry is erased. The check in between is an
    // EXPECT, which continues after a failure; an ASSERT would return early and leave the entry
    // for later tests.
    resourceOverrides()["MidiControllerMap.klm"] = block.str();
    EXPECT_TRUE(plugin.loadDefaultMidiMap());
    resourceOverrides().erase("MidiControllerMap.klm");
    EXPECT_EQ(plugin.map.entry(7), ControllerMapping::unmapped);
    EXPECT_EQ(plugin.map.entry(11), 1);
}

} // namespace
