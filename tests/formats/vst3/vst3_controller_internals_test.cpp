// What the controller's binary interface cannot reach: host quirks seen from
// the plug-in object's side, the adapter operations the plug-in object calls,
// notifications to the editor listener and the parameter-list state form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vst/vst3_plugin_controller.h"
#include "formats/vst/vst3_plugin_processor.h"
#include "formats/vst3/vst3_test_host.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_settings.h"

namespace {

using namespace testsupport::vst3host;

// Keeps each notification as a pair of code and value in order of arrival, so tests can count
// them.
struct RecordingListener final : GenericPlugin::Listener
{
    ILock* guiLock() override { return nullptr; }
    void notify(std::int32_t code, std::int32_t value) override { calls.emplace_back(code, value); }
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
};

struct Instance
{
    explicit Instance(const std::u16string& name = u"Test Host")
    {
        // Set before initialize(), which hands the host to the controller.
        host->name = name;
        controller = new Vst3PluginController;
        // The same object seen through its interface. There is one reference, so the destructor
        // releases it once, through edit.
        edit = controller;
        edit->initialize(host);
        edit->setComponentHandler(&handler);
    }
    ~Instance()
    {
        if (plugin() != nullptr)
            plugin()->setInterfaceListener(nullptr);
        // The handler is a plain member, so the controller must let go of it before this object is
        // destroyed.
        edit->setComponentHandler(nullptr);
        edit->terminate();
        edit->release();
        host->release();
    }
    GenericPlugin* plugin() const { return controller->pluginObject(); }

    // Created before the constructor body runs and released last, after the controller has been
    // terminated.
    HostApplication* host = new HostApplication;
    ComponentHandler handler;
    Vst3PluginController* controller;
    IEditController* edit;
};

TEST(Vst3ControllerInternals, QuirksFromTheHostName)
{
    const struct
    {
        const char16_t* name;
        // Names with further text after the product still match, while names that are cut short,
        // or "Live" alone, give 0.
        std::int32_t quirks;
    } cases[] = {{u"Cubase 13", 3}, {u"Nuendo", 3}, {u"Ableton Live 12 Suite", 4}, {u"Bitwig Studio", 4}, {u"Live", 0},
        {u"Bitwi", 0}, {u"Cubas", 0}, {u"", 0}};
    for (const auto& k : cases) {
        Instance i(k.name);
        EXPECT_EQ(i.controller->hostQuirks(), k.quirks) << std::string(k.name, k.name + std::char_traits<char16_t>::length(k.name));
    }
}

TEST(Vst3ControllerInternals, BulkChangesUseRestartWithTheQuirk)
{
    for (bool cubase : {true, false}) {
        Instance i(cubase ? u"Cubase 13" : u"Test Host");
        AbstractPluginParameter* p = i.plugin()->parameter(0);
        // Two parameters change in the plug-in object, and the handler's log is then cleared, so
        // only the bulk notification is judged.
        p->setValue(p->denormalise(0.2f), GenericPlugin::fromHost);
        AbstractPluginParameter* q = i.plugin()->parameter(1);
        q->setValue(q->denormalise(0.9f), GenericPlugin::fromHost);
        i.handler.calls.clear();
        i.controller->parameterChanged(GenericPlugin::allParameters);
        if (cubase) {
            // 4 is the VST 3 restart flag for changed parameter values: one call stands for all of
            // them, with no single edits.
            EXPECT_EQ(i.handler.calls, std::vector<std::string>{"restart:4"});
        } else {
            EXPECT_EQ(i.handler.count("restart:4"), 0);
            EXPECT_EQ(i.handler.count("perform:0"), 1);
            EXPECT_EQ(i.handler.count("perform:1"), 1);
        }
        // By either route, the controller must end up with the plug-in object's new value.
        EXPECT_NEAR(i.edit->getParamNormalized(0), p->normalisedValue(), 1e-6);
    }
}

TEST(Vst3ControllerInternals, ResetCommandsNudgeTheSpecialIds)
{
    Instance i;
    i.controller->parameterChanged(GenericPlugin::allParametersFullReset);
    // 1073741826 is 0x40000002 in decimal, the id read on the next line; 1073741827 below is
    // 0x40000003.
    EXPECT_EQ(i.handler.count("perform:1073741826"), 1);
    EXPECT_NEAR(i.edit->getParamNormalized(0x40000002), 1.0 / 65536.0, 1e-12);
    i.controller->parameterChanged(GenericPlugin::allParametersPartialReset);
    EXPECT_EQ(i.handler.count("perform:1073741827"), 1);
}

TEST(Vst3ControllerInternals, EditGesturesReachTheHost)
{
    Instance i;
    i.controller->beginEdit(4);
    // performEdit takes the real value and the host must receive the normalised one. The check
    // allows 1e-3 for the conversion there and back, but the controller's own value has to match
    // what the host got within 1e-7.
    i.controller->performEdit(4, i.plugin()->parameter(4)->denormalise(0.75f));
    i.controller->endEdit(4);
    EXPECT_EQ(i.handler.calls, (std::vector<std::string>{"begin:4", "perform:4", "end:4"}));
    EXPECT_NEAR(i.handler.performed.back().second, 0.75, 1e-3);
    EXPECT_NEAR(i.edit->getParamNormalized(4), i.handler.performed.back().second, 1e-7);
    i.controller->presetNameChanged(0);
    EXPECT_EQ(i.handler.count("dirty:1"), 1);
}

TEST(Vst3ControllerInternals, MidiLearnNotificationsReachTheListenerOnce)
{
    Instance i;
    RecordingListener listener;
    i.plugin()->setInterfaceListener(&listener);
    // 0x0100 + 8 is 264, and 264 / 65536 is about 0.00403. The low byte is the controller number
    // plus one, so 8 is reported as 7.
    const double value = double((0x0100 + 8) & 0xFFFF) / 65536.0; // controller 7
    i.edit->setParamNormalized(0x40000001, value);
    // The same value again is no new event, so the count below must stay at one.
    i.edit->setParamNormalized(0x40000001, value);
    int learned = 0;
    for (const auto& call : listener.calls)
        if (call.first == GenericPlugin::midiActivity) {
            ++learned;
            EXPECT_EQ(call.second, 7);
        }
    EXPECT_EQ(learned, 1);
    // A code outside 0 ... 127 is ignored.
    listener.calls.clear();
    // The low byte 0xF0 is 240 and would mean controller 239. The value also differs from the one
    // before, so it is not dropped merely as a repeat.
    i.edit->setParamNormalized(0x40000001, double(0x0200 + 0xF0) / 65536.0);
    for (const auto& call : listener.calls)
        EXPECT_NE(call.first, GenericPlugin::midiActivity);
}

TEST(Vst3ControllerInternals, ProgramChangeNeedsTheSetting)
{
    Instance i;
    const GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    // The rest of the test only means something while the setting is off.
    ASSERT_TRUE(shared == nullptr || !shared->enableMidiProgramChanges.get());
    const std::string before = i.plugin()->presetState() != nullptr ? i.plugin()->presetState()->name.get() : "";
    // The call reports success although nothing is loaded, and the same holds for a value that is
    // not a number. Only the unchanged preset name shows that both were ignored.
    EXPECT_EQ(i.edit->setParamNormalized(0x40000088, 5.0 / 4194304.0), kResultOk);
    EXPECT_EQ(i.edit->setParamNormalized(0x40000088, std::nan("")), kResultOk);
    EXPECT_EQ(i.plugin()->presetState() != nullptr ? i.plugin()->presetState()->name.get() : "", before);
}

TEST(Vst3ControllerInternals, ChannelContext)
{
    Instance i;
    auto* list = new AttributeList;
    const std::u16string name = u"Drums \u00fcber";
    list->setString("channel name", name.c_str());
    // Cuts the ten characters to "Drums": the given length counts, not the terminating zero.
    list->setInt("channel name length", 5);
    list->setInt("channel index", 3);
    list->setInt("channel color", 0x11223344);
    EXPECT_EQ(i.controller->setChannelContextInfos(list), kResultOk);
    EXPECT_EQ(i.plugin()->hostTrack().trackName, "Drums");
    EXPECT_EQ(i.plugin()->hostTrack().path, (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(i.plugin()->hostTrack().trackColour, 0x11223344);
    // Longer than the text, so reading must stop at the terminating zero and give the whole name.
    list->setInt("channel name length", 200);
    i.controller->setChannelContextInfos(list);
    // The name is stored as UTF-8. The literal is split because the letters b and e after \xbc
    // would otherwise be read as further hex digits.
    EXPECT_EQ(i.plugin()->hostTrack().trackName, "Drums \xc3\xbc" "ber");
    list->release();
    EXPECT_EQ(i.controller->setChannelContextInfos(nullptr), kResultFalse);
}

// The parameter-list form, which products without program chunks write.
struct ListFormComponent
{
    ListFormComponent()
    {
        processor = new Vst3PluginProcessor;
        component = processor;
        component->initialize(host);
        // Clearing this bit switches the state to the list form, so it must happen before the
        // first get() or set().
        processor->processorObject()->info().featureFlags &= ~0x80;
    }
    ~ListFormComponent()
    {
        component->terminate();
        component->release();
        host->release();
    }
    tresult set(const std::string& bytes)
    {
        auto* stream = new MemoryStream(bytes);
        const tresult r = component->setState(stream);
        stream->release();
        return r;
    }
    std::string get()
    {
        auto* stream = new MemoryStream;
        component->getState(stream);
        // Copied before the release, which can destroy the stream together with its data.
        std::string out = stream->data;
        stream->release();
        return out;
    }
    HostApplication* host = new HostApplication;
    Vst3PluginProcessor* processor;
    IComponent* component;
};

// Appends the four bytes in the machine's own order, unlike the wrapper state in the last test,
// which is big-endian.
void putInt(std::string& bytes, std::int32_t v)
{
    bytes.append(reinterpret_cast<const char*>(&v), 4);
}

void putFloat(std::string& bytes, float v)
{
    bytes.append(reinterpret_cast<const char*>(&v), 4);
}

TEST(Vst3ControllerInternals, ListFormStates)
{
    ListFormComponent c;
    GenericPluginProcessor* p = c.processor->processorObject();
    const std::string written = c.get();
    EXPECT_EQ(written.substr(0, 4), "Kelv");

    // Version 1: no bypass; two values of many: the rest take their defaults; no flag words: flag 0.
    AbstractPluginParameter* third = p->parameter(2);
    // Moved off its default first, so that the return to the default is visible after loading.
    third->setValue(third->maxValue(), GenericPluginProcessor::noEcho);
    std::string v1 = "Kelv";
    putInt(v1, 1);
    // The length of the name, whose four characters follow without a terminating zero.
    putInt(v1, 4);
    v1 += "Name";
    putInt(v1, 2);
    putFloat(v1, p->parameter(0)->minValue());
    putFloat(v1, p->parameter(1)->maxValue());
    ASSERT_EQ(c.set(v1), kResultOk);
    // Version 1 carries no bypass value, so it must read as 0 after loading.
    EXPECT_EQ(c.processor->specialValue(0), 0.0f);
    EXPECT_EQ(c.processor->presetName(), "Name");
    EXPECT_FLOAT_EQ(third->value(), third->defaultValue());
    EXPECT_FLOAT_EQ(p->parameter(1)->value(), p->parameter(1)->maxValue());
    const std::string back = c.get();
    EXPECT_EQ(std::memcmp(back.data() + back.size() - 4, "\0\0\0\0", 4), 0); // flag 0

    // Version 2 with more values than parameters: the flag word after all of them.
    std::string v2 = "Kelv";
    putInt(v2, 2);
    putInt(v2, 0);
    putFloat(v2, 1.0f);
    // Three values too many, each 77. A reader that stopped at its own parameter count would take
    // the first of them for the data that follows the list.
    const int n = p->parameterCount() + 3;
    putInt(v2, n);
    for (int k = 0; k < n; ++k)
        putFloat(v2, k < p->parameterCount() ? p->parameter(k)->defaultValue() : 77.0f);
    putInt(v2, 1);
    putInt(v2, 1);
    ASSERT_EQ(c.set(v2), kResultOk);
    EXPECT_EQ(c.processor->specialValue(0), 1.0f);
    const std::string flagged = c.get();
    std::int32_t flag = 0;
    std::memcpy(&flag, flagged.data() + flagged.size() - 4, 4);
    EXPECT_EQ(flag, 1);

    // Hostile: empty, wrong version, absurd lengths: refused, nothing changes.
    const std::string before = c.get();
    std::string hugeName = "Kelv";
    putInt(hugeName, 2);
    // Claims almost 2 GB of name with no bytes behind it, so the length has to be checked against
    // the data.
    putInt(hugeName, 0x7FFFFFF0);
    std::string negative = "Kelv";
    putInt(negative, 2);
    putInt(negative, 0);
    putFloat(negative, 0.0f);
    putInt(negative, -5);
    std::string version3 = "Kelv";
    putInt(version3, 3);
    // One state, compared after each input, shows that a refused one has not been applied in part.
    for (const std::string& bad : {std::string(), std::string("Kel"), hugeName, negative, version3}) {
        EXPECT_EQ(c.set(bad), kResultFalse);
        EXPECT_EQ(c.get(), before);
    }
}

TEST(Vst3ControllerInternals, ListFormWrapperStateTakesTheFirstProgram)
{
    ListFormComponent c;
    GenericPluginProcessor* p = c.processor->processorObject();
    // Writes the highest byte first, so 0x51583370 becomes 51 58 33 70.
    auto be = [](std::string& out, std::int32_t v) {
        for (int k = 3; k >= 0; --k)
            out.push_back(char((std::uint32_t(v) >> (8 * k)) & 0xFF));
    };
    auto befloat = [&](std::string& out, float v) {
        std::int32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        be(out, bits);
    };
    std::string program = "CcnK";
    be(program, 0);
    program += "FxCk";
    be(program, 1);
    be(program, 0x51583370);
    be(program, 1);
    be(program, 3);
    std::string name = "Warm Bus";
    // The name field has a fixed width of 28 bytes, filled up with zeros.
    name.resize(28, '\0');
    program += name;
    for (float v : {0.0f, 1.0f, 0.5f})
        befloat(program, v);
    std::string state = "VstW";
    be(state, 8);
    be(state, 1);
    be(state, 0);
    state += "CcnK";
    be(state, 0);
    state += "FxBk";
    be(state, 2);
    be(state, 0x51583370);
    be(state, 1);
    be(state, 1);
    // In a version 2 bank, these bytes hold the current program number, here 0, and the reserved
    // area before the first program.
    state.append(128, '\0');
    state += program;
    ASSERT_EQ(c.set(state), kResultOk);
    EXPECT_EQ(c.processor->presetName(), "Warm Bus");
    EXPECT_FLOAT_EQ(p->parameter(0)->value(), p->parameter(0)->denormalise(0.0f));
    EXPECT_FLOAT_EQ(p->parameter(1)->value(), p->parameter(1)->denormalise(1.0f));
    // The program holds only three values, so the parameter with index 5 must stand at its
    // default.
    EXPECT_FLOAT_EQ(p->parameter(5)->value(), p->parameter(5)->defaultValue());
    const std::string before = c.get();
    // Two bytes short, the last of the three values is incomplete. The whole state must be
    // refused, including the values that could still be read.
    EXPECT_EQ(c.set(state.substr(0, state.size() - 2)), kResultFalse);
    EXPECT_EQ(c.get(), before);
}

} // namespace
