// The built bundle "Quellix 3.vst3" loaded by its path: the exports, module
// entry and exit, the factory and its three classes, the compatibility JSON,
// and audio through the bundle's component against the processor driven
// directly.
#include <gtest/gtest.h>

#include <elf.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "formats/vst3/vst3_component_source.h"
#include "formats/vst3/vst3_test_host.h"
#include "support/exported_symbols.h"
#include "support/mxcsr_guard.h"
#include "tools/offline_host.h"

namespace {

using namespace testsupport::vst3host;

using testsupport::exportedSymbols;

// A tiny JSON checker: true when text is one well-formed JSON value.
class JsonChecker
{
public:
    // Keeps a reference to the text, so the string must outlive the checker. A temporary is fine
    // when valid() is called in the same expression.
    explicit JsonChecker(const std::string& text) : s(text) {}
    bool valid()
    {
        at = 0;
        // Blanks after the value are skipped before the end is compared, so trailing blanks pass
        // and a second value does not.
        return value() && (space(), at == s.size());
    }

private:
    void space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\t' || s[at] == '\r'))
            ++at;
    }
    // Skips blanks, then consumes the character only if it matches. After a miss the position is
    // still on the next character, so a caller can try another one.
    bool literal(char c)
    {
        space();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool string()
    {
        if (!literal('"'))
            return false;
        // A backslash takes the following character with it, so an escaped quote does not end the
        // string. If the text ends in a backslash, the position lands one past the end, and the
        // check below still answers false.
        while (at < s.size() && s[at] != '"')
            at += s[at] == '\\' ? 2 : 1;
        return at++ < s.size();
    }
    // Recursive descent over strings, arrays and objects, the kinds the compatibility text uses.
    // Numbers, true, false and null are not recognised and make the result false.
    bool value()
    {
        space();
        if (at >= s.size())
            return false;
        if (s[at] == '"')
            return string();
        if (s[at] == '[') {
            // The empty array is tried first because value() fails on a closing bracket. For the
            // same reason a comma right before the bracket is rejected.
            ++at;
            if (literal(']'))
                return true;
            do {
                if (!value())
                    return false;
            } while (literal(','));
            return literal(']');
        }
        if (s[at] == '{') {
            ++at;
            if (literal('}'))
                return true;
            do {
                if (!string() || !literal(':') || !value())
                    return false;
            } while (literal(','));
            return literal('}');
        }
        return false;
    }
    const std::string& s;
    std::size_t at = 0;
};

TEST(Vst3Bundle, ExportsExactlyTheFiveEntries)
{
    // Compares whole sets, so an extra exported symbol fails the test just as a missing one does.
    EXPECT_EQ(exportedSymbols(QX_VST3_BUNDLE),
        (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit", "VSTPluginMain", "main"}));
}

TEST(Vst3Bundle, ModuleEntryAndExitAreCounted)
{
    void* handle = ::dlopen(QX_VST3_BUNDLE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto entry = reinterpret_cast<ModuleEntryProc>(::dlsym(handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ModuleExitProc>(::dlsym(handle, "ModuleExit"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_NE(testsupport::bundleFactory(), nullptr); // one entry held by the tests
    // With the entry already held, this makes two. The two exits below bring the count to zero,
    // and the third must be refused.
    EXPECT_TRUE(entry(handle));
    EXPECT_TRUE(exit());
    EXPECT_TRUE(exit());
    EXPECT_FALSE(exit()) << "no more entries to leave";
    // Puts back the entry that the tests held before, so that tests running later in this process
    // find the module entered.
    EXPECT_TRUE(entry(handle));
    ::dlclose(handle);
}

TEST(Vst3Bundle, FactoryAndClasses)
{
    Steinberg::IPluginFactory* first = testsupport::bundleFactory();
    ASSERT_NE(first, nullptr);
    // RTLD_NOLOAD looks up the copy that is already in the process and loads nothing, so the
    // second factory comes from the same module as the first.
    auto get = reinterpret_cast<GetFactoryProc>(::dlsym(::dlopen(QX_VST3_BUNDLE, RTLD_NOW | RTLD_NOLOAD), "GetPluginFactory"));
    ASSERT_NE(get, nullptr);
    Steinberg::IPluginFactory* second = get();
    ASSERT_NE(second, nullptr);
    // Each call must give a separate object; the loop below then checks that both describe their
    // classes identically.
    EXPECT_NE(first, second);

    PFactoryInfo info{};
    ASSERT_EQ(first->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Kelvarine");
    EXPECT_EQ(std::string(info.url).find("https://"), 0u);
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(first->countClasses(), 3);

    auto* three = query<IPluginFactory3>(first, IPluginFactory3_iid);
    auto* threeB = query<IPluginFactory3>(second, IPluginFactory3_iid);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(threeB, nullptr);
    const char* categories[3] = {"Audio Module Class", "Component Controller Class", "Plugin Compatibility Class"};
    std::set<std::string> ids;
    for (int32 i = 0; i < 3; ++i) {
        // Both structures start zeroed, because memcmp also covers the bytes behind the string
        // terminators, which the factory may leave untouched.
        PClassInfo2 a{}, b{};
        ASSERT_EQ(three->getClassInfo2(i, &a), kResultOk);
        ASSERT_EQ(threeB->getClassInfo2(i, &b), kResultOk);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0) << "equal class descriptions";
        EXPECT_STREQ(a.category, categories[i]);
        EXPECT_STREQ(a.name, "Quellix 3");
        EXPECT_STREQ(a.subCategories, "Fx|Dynamics");
        EXPECT_STREQ(a.sdkVersion, "VST 3.7.9");
        EXPECT_STREQ(a.vendor, "");
        EXPECT_EQ(a.classFlags, 1u);
        EXPECT_EQ(a.cardinality, 0x7FFFFFFF);
        // The id is 16 raw bytes and may contain zeros, so the length is given. A repeated id
        // would leave the set smaller than three.
        ids.insert(std::string(a.cid, 16));
        PClassInfoW w{};
        ASSERT_EQ(three->getClassInfoUnicode(i, &w), kResultOk);
        EXPECT_EQ(narrow(w.name, 64), "Quellix 3");
        EXPECT_EQ(std::memcmp(w.cid, a.cid, 16), 0);
    }
    EXPECT_EQ(ids.size(), 3u);
    // Valid indices are 0 to 2, so 3 is the first one past the end.
    PClassInfo2 none{};
    EXPECT_NE(three->getClassInfo2(3, &none), kResultOk);
    void* object = nullptr;
    TUID unknown{};
    EXPECT_NE(first->createInstance(unknown, iidOf(IComponent_iid), &object), kResultOk);
    EXPECT_EQ(object, nullptr);
    // A class asked for an interface it does not have.
    PClassInfo processor{};
    first->getClassInfo(0, &processor);
    // Processor and controller are separate classes here, so the processor must refuse the
    // controller interface and leave the pointer null.
    EXPECT_EQ(first->createInstance(processor.cid, iidOf(IEditController_iid), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    three->release();
    threeB->release();
    second->release();
}

TEST(Vst3Bundle, CompatibilityJson)
{
    Steinberg::IPluginFactory* factory = testsupport::bundleFactory();
    ASSERT_NE(factory, nullptr);
    PClassInfo compat{}, processor{};
    // The indices follow the order checked in FactoryAndClasses: 0 is the audio module class, 2
    // the compatibility class.
    ASSERT_EQ(factory->getClassInfo(2, &compat), kResultOk);
    ASSERT_EQ(factory->getClassInfo(0, &processor), kResultOk);
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(compat.cid, iidOf(IPluginCompatibility_iid), &object), kResultOk);
    auto* compatibility = static_cast<IPluginCompatibility*>(object);
    auto* stream = new MemoryStream;
    ASSERT_EQ(compatibility->getCompatibilityJSON(stream), kResultOk);
    std::string p;
    char digits[3];
    for (int i = 0; i < 16; ++i) {
        // The cast prevents sign extension. Where char is signed, byte 0xE5 would otherwise be
        // formatted as FFFFFFE5 and cut to FF by the three-character buffer.
        std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned char>(processor.cid[i]));
        p += digits;
    }
    // The spacing is part of the comparison, so a change of indentation alone fails here. The id
    // under New is built from the factory's answer and not typed in, which ties the text to the
    // class the bundle really offers.
    const std::string expected = "[  {    \"New\": \"" + p
        + "\",    \"Old\": [      \"565354515833706B656C766172696E65\",      \"565354515833326B656C766172696E65\",      "
          "\"565354515833346B656C766172696E65\",      \"565354515833336B656C766172696E65\"    ]  }]";
    EXPECT_EQ(stream->data, expected);
    EXPECT_TRUE(JsonChecker(stream->data).valid());
    // After the first string the checker finds neither a comma nor a closing brace, so it returns
    // false. This shows that the positive result above means something.
    EXPECT_FALSE(JsonChecker("[  {    \"New\": \"x\"    \"Old\": []  }]").valid()) << "the checker sees a missing comma";
    stream->release();
    compatibility->release();
}

TEST(Vst3Bundle, AudioEqualsTheProcessorDrivenDirectly)
{
    testsupport::MxcsrGuard mxcsr;
    IComponent* component = testsupport::createComponent();
    ASSERT_NE(component, nullptr);
    auto* host = new HostApplication;
    ASSERT_EQ(component->initialize(host), kResultOk);
    auto* processor = query<IAudioProcessor>(component, IAudioProcessor_iid);
    const float rate = 48000.0f;
    const int frames = 256;
    // 40 blocks of 256 make 10240 frames, about 213 ms at 48 kHz.
    const int blocks = 40;
    std::vector<std::vector<float>> programme(2, std::vector<float>(std::size_t(frames * blocks)));
    for (std::size_t i = 0; i < programme[0].size(); ++i) {
        const double s = double(i) / rate;
        // The level steps up at frame 5120, exactly where block 20 starts, so the comparison
        // covers quiet and loud material and the change between them. The channels differ in
        // frequency and phase, so swapped channels would show.
        const double g = i < programme[0].size() / 2 ? 0.2 : 0.9;
        programme[0][i] = float(g * std::sin(2.0 * M_PI * 220.0 * s));
        programme[1][i] = float(g * std::sin(2.0 * M_PI * 331.0 * s + 0.3));
    }
    // The same settings on both paths: threshold and ratio moved.
    const float threshold = 0.25f, ratio = 0.6f;
    std::vector<std::vector<float>> direct = programme;
    {
        OfflineHost offline(1, rate);
        GenericPluginProcessor& p = *offline.processor();
        // automate() is given the denormalised value while the bundle gets the normalised one as a
        // parameter change. Both must end in the same setting.
        offline.automate(0, p.parameter(0)->denormalise(threshold));
        offline.automate(1, p.parameter(1)->denormalise(ratio));
        p.reset();
        p.setSideChainConnected(false);
        const std::vector<float> silence(std::size_t(frames), 0.0f);
        for (int b = 0; b < blocks; ++b) {
            // Inputs three and four are silence and the side chain is declared unconnected, to
            // match the bundle's path, where only input bus 0 is activated.
            const float* in[4] = {programme[0].data() + b * frames, programme[1].data() + b * frames, silence.data(),
                silence.data()};
            float* outs[2] = {direct[0].data() + b * frames, direct[1].data() + b * frames};
            p.setTransport(120.0f, 0.0f, 0, false);
            std::int32_t flags = 0;
            p.process(in, 4, outs, 2, frames, &flags);
        }
    }
    component->activateBus(kAudio, kInput, 0, 1);
    component->activateBus(kAudio, kOutput, 0, 1);
    // The order matters in VST 3: setup while inactive, then activate, then start processing. The
    // calls after the loop undo this in reverse.
    ProcessSetup setup{kRealtime, kSample32, frames, double(rate)};
    ASSERT_EQ(processor->setupProcessing(setup), kResultOk);
    component->setActive(1);
    processor->setProcessing(1);
    ProcessBlock block({2}, 2, frames);
    std::vector<std::vector<float>> viaBundle(2, std::vector<float>(programme[0].size()));
    for (int b = 0; b < blocks; ++b) {
        // The block is reused, so without the clear the changes of block 0 would be sent again
        // with each later block.
        block.inputChanges.clear();
        if (b == 0) {
            // Sent with the first block only, as the direct path sets both parameters once before
            // its first frame.
            block.inputChanges.add(0, 0, threshold);
            block.inputChanges.add(1, 0, ratio);
        }
        for (int c = 0; c < 2; ++c)
            std::copy_n(programme[std::size_t(c)].data() + b * frames, frames, block.input(0, c));
        ASSERT_EQ(processor->process(block.data), kResultOk);
        for (int c = 0; c < 2; ++c)
            std::copy_n(block.output(c), frames, viaBundle[std::size_t(c)].data() + b * frames);
    }
    processor->setProcessing(0);
    component->setActive(0);
    // Asserting stops at the first differing sample and prints its channel and index, instead of
    // reporting up to 20480 failures.
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < direct[0].size(); ++i)
            ASSERT_NEAR(viaBundle[std::size_t(c)][i], direct[std::size_t(c)][i], 1e-6) << c << " " << i;
    // Terminate comes before the releases. The processor pointer came from its own query and has
    // its own reference to give back, and the host goes last because the component was initialised
    // with it.
    component->terminate();
    processor->release();
    component->release();
    host->release();
}

} // namespace
