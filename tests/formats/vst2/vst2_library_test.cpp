// The VST library loaded by its paths and driven through the VST 2 binary
// interface only: the four variant files, identity, host quirks, chunks,
// layouts and processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/vst2/vst2_test_host.h"
#include "support/mxcsr_guard.h"
#include "tools/offline_host.h"

#ifndef QX_VST2_LIBRARY_DIR
#error "QX_VST2_LIBRARY_DIR names the folder of the built VST 2 libraries"
#endif

namespace {

using namespace testsupport::vst2host;

// The array in library() is built from this string on its first call, which a running test makes,
// so the string is already constructed by then.
const std::string folder = QX_VST2_LIBRARY_DIR;

// The index follows the order of the array below and must lie in 0 to 3; nothing checks it. The
// first call loads all four files, whichever index it asks for, and they stay loaded for the later
// tests. A file that fails to load still has its element, with a null entry.
Library& library(int variant)
{
    static Library libraries[4] = {Library(folder + "/Quellix 3.so"), Library(folder + "/Quellix 3 (Mono).so"),
        Library(folder + "/Quellix 3 (SC).so"), Library(folder + "/Quellix 3 (Mono SC).so")};
    return libraries[variant];
}

// An effect created through a library's entry, closed at the end.
struct Effect
{
    // The Host must exist before this runs, because the entry asks for the host version through
    // Host::callback. The callback finds it by Host::current(), not by this argument. If the
    // library or its entry gives nothing, effect stays null and must not be used through
    // operator->.
    explicit Effect(Host& host, int variant = 0)
    {
        if (library(variant).entry != nullptr)
            effect = library(variant).entry(Host::callback);
        if (effect != nullptr)
            call(effect, effOpen);
        (void)host;
    }
    ~Effect()
    {
        // By the VST 2 convention effClose also frees the effect, so nothing is deleted here and
        // the pointer is dead afterwards.
        if (effect != nullptr)
            call(effect, effClose);
    }
    AEffect* operator->() const { return effect; }
    AEffect* effect = nullptr;
};

// Indices of parameters that keep any value (continuous ones).
std::vector<VstInt32> continuousParameters(AEffect* e)
{
    // Works by trial: each parameter is set, read back and then restored, so the effect keeps its
    // values and only the indices are returned.
    std::vector<VstInt32> found;
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        const float before = e->getParameter(e, i);
        // A stepped parameter snaps to one of its steps. With evenly spaced choices at 0, 0.5 and
        // 1 it would read back 0.5, far outside the tolerance of 1e-6, and so be left out.
        e->setParameter(e, i, 0.37f);
        if (std::fabs(e->getParameter(e, i) - 0.37f) < 1e-6f)
            found.push_back(i);
        e->setParameter(e, i, before);
    }
    return found;
}

// Index 1 asks for the single program, 0 for the whole bank. An empty result means that the effect
// gave no chunk.
std::string chunkOf(AEffect* e, bool preset)
{
    void* data = nullptr;
    const VstIntPtr size = call(e, effGetChunk, preset ? 1 : 0, 0, &data);
    // The effect owns the bytes and only lends a pointer, so they are copied before the next call
    // can change them. The explicit size keeps zero bytes inside the chunk.
    return size > 0 && data != nullptr ? std::string(static_cast<const char*>(data), std::size_t(size)) : std::string();
}

TEST(Vst2Library, FourVariantFilesInOneProcess)
{
    Host host;
    const struct
    {
        VstInt32 id;
        const char* name;
        VstInt32 outputs;
        // Main and side-chain inputs together, hence twice the outputs: 2 + 2 for stereo and 1 + 1
        // for mono.
        VstInt32 inputs;
    } expected[4] = {{0x51583370, "Kelvarine Quellix 3", 2, 4}, {0x51583332, "Kelvarine Quellix 3 (Mono)", 1, 2},
        {0x51583334, "Kelvarine Quellix 3 (SC)", 2, 4}, {0x51583333, "Kelvarine Quellix 3 (Mono SC)", 1, 2}};
    for (int v = 0; v < 4; ++v) {
        ASSERT_NE(library(v).entry, nullptr) << v;
        // Closed at the end of each round, so one effect is open at a time while all four modules
        // stay loaded.
        Effect e(host, v);
        ASSERT_NE(e.effect, nullptr) << v;
        EXPECT_EQ(e->magic, kEffectMagic);
        EXPECT_EQ(e->uniqueID, expected[v].id) << v;
        EXPECT_EQ(text(e.effect, effGetEffectName), expected[v].name);
        EXPECT_EQ(text(e.effect, effGetProductString), expected[v].name);
        EXPECT_EQ(text(e.effect, effGetVendorString), "Kelvarine");
        EXPECT_EQ(e->numOutputs, expected[v].outputs) << v;
        EXPECT_EQ(e->numInputs, expected[v].inputs) << v;
        EXPECT_EQ(e->numPrograms, 1);
        EXPECT_EQ(e->numParams, 100);
        EXPECT_NE(e->flags & effFlagsCanReplacing, 0);
        EXPECT_NE(e->flags & effFlagsProgramChunks, 0);
        EXPECT_NE(e->flags & effFlagsHasEditor, 0);
        EXPECT_EQ(call(e.effect, effGetPlugCategory), kPlugCategMastering);
        EXPECT_EQ(call(e.effect, effGetVstVersion), 2400);
    }
    // Four modules, not one: each file is its own copy.
    EXPECT_NE(library(0).handle, library(1).handle);
    // dlopen returns the same handle for a file it has already loaded, so different handles mean
    // separately loaded modules.
    EXPECT_NE(library(2).handle, library(3).handle);
}

TEST(Vst2Library, HostThatIsNotVst2GetsNothing)
{
    Host host;
    // Set before the entry is called: answer() now returns 0 to the version question, and the
    // entry must then refuse to create an effect.
    host.version = 0;
    ASSERT_NE(library(0).entry, nullptr);
    EXPECT_EQ(library(0).entry(Host::callback), nullptr);
    EXPECT_EQ(library(0).entry(nullptr), nullptr);
}

TEST(Vst2Library, ParametersAndTexts)
{
    Host host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    EXPECT_EQ(text(e.effect, effGetParamName, 0), "Style");
    const std::vector<VstInt32> continuous = continuousParameters(e.effect);
    ASSERT_FALSE(continuous.empty());
    // A continuous parameter is needed here, since a stepped one would not give back 0.25 exactly.
    const VstInt32 k = continuous.front();
    e->setParameter(e.effect, k, 0.25f);
    EXPECT_FLOAT_EQ(e->getParameter(e.effect, k), 0.25f);
    const std::string shown = text(e.effect, effGetParamDisplay, k);
    EXPECT_FALSE(shown.empty());
    char parse[64];
    // effString2Parameter takes its text through a plain void pointer, so it gets a writable copy
    // instead of the const string.
    std::snprintf(parse, sizeof(parse), "%s", shown.c_str());
    // Moves the value away first. Otherwise the text comparison below would also pass if the
    // parser did nothing.
    e->setParameter(e.effect, k, 0.9f);
    EXPECT_EQ(call(e.effect, effString2Parameter, k, 0, parse), 1);
    // Texts are compared, not values, because the display may round and the parsed value can then
    // differ slightly from 0.25.
    EXPECT_EQ(text(e.effect, effGetParamDisplay, k), shown);
    char junk[] = "no number";
    EXPECT_EQ(call(e.effect, effString2Parameter, k, 0, junk), 0);
    // With a null text the call only asks whether text can be converted at all, and the answer is
    // yes.
    EXPECT_EQ(call(e.effect, effString2Parameter, 0, 0, nullptr), 1);
    // Indices outside the list.
    for (VstInt32 bad : {-1, 100, 1 << 30}) {
        // The parameters run from 0 to 99, so 100 is the first index past the end. The write must
        // be ignored, and reads must give 0 or an empty text.
        e->setParameter(e.effect, bad, 0.5f);
        EXPECT_EQ(e->getParameter(e.effect, bad), 0.0f);
        EXPECT_EQ(text(e.effect, effGetParamName, bad), "");
        EXPECT_EQ(text(e.effect, effGetParamDisplay, bad), "");
        EXPECT_EQ(call(e.effect, effCanBeAutomated, bad), 0);
    }
    EXPECT_EQ(call(e.effect, effCanBeAutomated, 0), 1);
    EXPECT_EQ(call(e.effect, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 1);
    // Answers follow the VST 2 convention: 1 is yes and -1 is no. An unknown or null question gets
    // a definite no, not 0 for "don't know".
    EXPECT_EQ(call(e.effect, effCanDo, 0, 0, const_cast<char*>("somethingElse")), -1);
    EXPECT_EQ(call(e.effect, effCanDo, 0, 0, nullptr), -1);
    // REAPER asks this and expects the marker in the upper half of a 32-bit result. Both sides are
    // narrowed to 32 bits, so it does not matter whether the pointer-sized result was
    // sign-extended.
    EXPECT_EQ(VstInt32(call(e.effect, effCanDo, 0, 0, const_cast<char*>("hasCockosViewAsConfig"))), VstInt32(0xBEEF0000u));
    EXPECT_EQ(VstInt32(call(e.effect, effCanDo, 0, 0, const_cast<char*>("hasCockosViewAsConfig"))), VstInt32(0xBEEF0000u));
}

TEST(Vst2Library, ChunksRoundTripAndTruncatedChunksChangeNothing)
{
    Host host;
    Effect a(host), b(host);
    ASSERT_NE(a.effect, nullptr);
    const VstInt32 k = continuousParameters(a.effect).front();
    // Moves a parameter to a known value, so that the chunk carries a setting made by the test.
    a->setParameter(a.effect, k, 0.8f);
    const std::string chunk = chunkOf(a.effect, false);
    ASSERT_GT(chunk.size(), 16u);
    EXPECT_EQ(chunk.substr(0, 4), "KLBS");
    EXPECT_NE(chunk.find("QX3p"), std::string::npos);
    // There is only one program, so the bank chunk and the program chunk are the same bytes.
    EXPECT_EQ(chunkOf(a.effect, true), chunk);

    std::string copy = chunk;
    // The call returns 0 although the chunk is taken, so the comparison that follows is what
    // proves the load.
    EXPECT_EQ(call(b.effect, effSetChunk, 0, VstIntPtr(copy.size()), copy.data()), 0);
    // Only the first 412 bytes must match; nothing is claimed about the rest.
    EXPECT_EQ(chunkOf(b.effect, false).substr(0, 12 + 400), chunk.substr(0, 12 + 400));

    Effect c(host);
    const std::string before = chunkOf(c.effect, false);
    // The cuts range from no data, passed as null, to a chunk that lacks only its last byte. The
    // full state is compared after each one, so a chunk applied in part before the missing end was
    // noticed would show up.
    for (std::size_t n : {std::size_t(0), std::size_t(4), std::size_t(100), std::size_t(412), chunk.size() - 1}) {
        std::string cut = chunk.substr(0, n);
        call(c.effect, effSetChunk, 0, VstIntPtr(cut.size()), cut.empty() ? nullptr : cut.data());
        EXPECT_EQ(chunkOf(c.effect, false), before) << n;
    }
    // The pointer is valid and only the size is wrong. Taken as unsigned, -5 would become a huge
    // length and read far beyond the buffer.
    call(c.effect, effSetChunk, 0, -5, copy.data());
    EXPECT_EQ(chunkOf(c.effect, false), before);
}

TEST(Vst2Library, HostQuirks)
{
    {
        // Ableton Live: the delay is reported once resumed.
        Host host;
        // The names must be set before the effect is created, so that they are in place whenever
        // it asks for them.
        host.vendor = "Ableton";
        host.product = "Live 12";
        Effect e(host);
        ASSERT_NE(e.effect, nullptr);
        EXPECT_EQ(e->initialDelay, 0);
        e->setParameter(e.effect, 0, e->getParameter(e.effect, 0)); // nothing else changes
        call(e.effect, effMainsChanged, 0, 1);
        // A new Host takes over Host::current(), so from here the callbacks of both effects arrive
        // at plain. The delay of e is compared with that of an effect resumed under an ordinary
        // host, so no fixed number is needed. At the end plain goes before e, whose closing calls
        // then get 0 from the callback.
        Host plain;
        Effect reference(plain);
        call(reference.effect, effMainsChanged, 0, 1);
        EXPECT_EQ(e->initialDelay, reference->initialDelay);
    }
    {
        // WaveLab before 7000 offers the side chain only in the side-chain variant.
        Host host;
        host.vendor = "Steinberg";
        host.product = "WaveLab";
        host.vendorVersion = 6000;
        Effect plain(host, 0);
        Effect sc(host, 2);
        EXPECT_EQ(plain->numInputs, 2);
        EXPECT_EQ(sc->numInputs, 4);
        // 7000 is the first version that gets the side chain in the plain variant. A new effect is
        // created to see it, as the other two were made under 6000.
        host.vendorVersion = 7000;
        Effect newer(host, 0);
        EXPECT_EQ(newer->numInputs, 4);
    }
}

TEST(Vst2Library, SpeakerArrangements)
{
    Host host;
    // Everything but type and channel count is zero, so a test that needs a certain speaker must
    // fill it in itself.
    auto arrangement = [](VstInt32 type, VstInt32 channels) {
        auto a = std::make_unique<VstSpeakerArrangement>();
        std::memset(a.get(), 0, sizeof(VstSpeakerArrangement));
        a->type = type;
        a->numChannels = channels;
        return a;
    };
    {
        // Stereo on the mono variant.
        Effect e(host, 1);
        auto in = arrangement(kSpeakerArrStereo, 2), out = arrangement(kSpeakerArrStereo, 2);
        // Forgets the calls made during creation, so the count below covers the layout change
        // alone.
        host.calls.clear();
        // The input arrangement travels as an integer in value and the output arrangement in ptr;
        // 1 means accepted.
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, VstIntPtr(in.get()), out.get()), 1);
        EXPECT_EQ(e->numOutputs, 2);
        EXPECT_EQ(e->numInputs, 4);
        EXPECT_EQ(host.count(audioMasterIOChanged), 1);
        VstPinProperties pin{};
        // Pins are numbered through the main inputs first: 0 and 1 are the stereo pair, so 2 is
        // the first side-chain pin.
        EXPECT_EQ(call(e.effect, effGetInputProperties, 2, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "Stereo Side Chain");
        EXPECT_EQ(call(e.effect, effGetInputProperties, 0, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "Stereo Input");
        EXPECT_NE(pin.flags & kVstPinIsStereo, 0);
        EXPECT_EQ(call(e.effect, effGetOutputProperties, 1, 0, &pin), 1);
        EXPECT_STREQ(pin.label, "Stereo Out");
        EXPECT_EQ(call(e.effect, effGetOutputProperties, 2, 0, &pin), 0);
    }
    {
        Effect e(host);
        auto in = arrangement(15, 6), out = arrangement(15, 6);
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, VstIntPtr(in.get()), out.get()), 1);
        EXPECT_EQ(e->numOutputs, 6);
        // Six main inputs and a side chain of the same width.
        EXPECT_EQ(e->numInputs, 12);
        VstPinProperties pin{};
        call(e.effect, effGetOutputProperties, 0, 0, &pin);
        EXPECT_STREQ(pin.label, "Surround Out");
        // A centre speaker alone: mono.
        auto centre = arrangement(kSpeakerArrUserDefined, 1);
        // A user-defined arrangement says nothing by its type, so the speaker itself has to
        // identify the layout.
        centre->speakers[0].type = kSpeakerC;
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, VstIntPtr(centre.get()), centre.get()), 1);
        EXPECT_EQ(e->numOutputs, 1);
        // No layout has type 24; 64 channels are refused.
        auto cinema = arrangement(24, 8);
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, VstIntPtr(cinema.get()), cinema.get()), 0);
        auto wide = arrangement(kSpeakerArrStereo, 64);
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, VstIntPtr(wide.get()), wide.get()), 0);
        EXPECT_EQ(call(e.effect, effSetSpeakerArrangement, 0, 0, nullptr), 0);
        // Still the mono layout accepted before the three refusals: a refused arrangement leaves
        // the channel counts alone.
        EXPECT_EQ(e->numOutputs, 1);
        VstSpeakerArrangement* gotIn = nullptr;
        VstSpeakerArrangement* gotOut = nullptr;
        // Both arguments are addresses of pointers. The effect points them at its own
        // arrangements, so the test frees nothing.
        EXPECT_EQ(call(e.effect, effGetSpeakerArrangement, 0, VstIntPtr(&gotIn), &gotOut), 1);
        ASSERT_NE(gotOut, nullptr);
        EXPECT_EQ(gotOut->numChannels, 1);
    }
}

TEST(Vst2Library, ProcessingAndAccumulating)
{
    // Declared first and so destroyed last, after the effect has been closed.
    testsupport::MxcsrGuard mxcsr;
    Host host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    // The rate goes in opt and the block size in value. Both are sent while the effect is still
    // suspended; effMainsChanged with 1 then resumes it.
    call(e.effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    call(e.effect, effSetBlockSize, 0, 256);
    call(e.effect, effMainsChanged, 0, 1);
    // Bypassed: the output follows the input.
    const int frames = 4096;
    std::vector<float> in(frames, 0.25f), zero(frames, 0.0f), outL(frames, 1.0f), outR(frames, 1.0f);
    // The stereo variant reads four channels: the main pair, here one shared buffer, and a silent
    // side chain.
    float* inputs[4] = {in.data(), in.data(), zero.data(), zero.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    // 30 blocks of 256 frames make 7680 frames of constant input, which lets the output settle
    // before the two passes below are compared.
    for (int k = 0; k < 30; ++k)
        e->processReplacing(e.effect, inputs, outputs, 256);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(std::isfinite(outL[std::size_t(i)]));
    // Accumulating adds to what the host has, also for blocks longer than the block size.
    std::fill(outL.begin(), outL.end(), 0.0f);
    std::fill(outR.begin(), outR.end(), 0.0f);
    // 4096 frames are 16 times the announced block size, and the whole length must still be
    // processed.
    e->processReplacing(e.effect, inputs, outputs, frames);
    // Copied because the accumulating pass writes into the same buffer.
    const std::vector<float> replaced = outL;
    std::fill(outL.begin(), outL.end(), 10.0f);
    std::fill(outR.begin(), outR.end(), 10.0f);
    // Should leave 10 plus the new output in each sample. Had it replaced the content instead, the
    // difference computed below would be near 10, not under 0.05.
    e->process(e.effect, inputs, outputs, frames);
    float maxDiff = 0.0f;
    for (int i = 0; i < frames; ++i)
        maxDiff = std::max(maxDiff, std::fabs(outL[std::size_t(i)] - 10.0f - replaced[std::size_t(i)]));
    // The effect carries its state from one pass into the next, so the two outputs are close but
    // not identical.
    EXPECT_LT(maxDiff, 0.05f) << "the second pass runs on, close to the first";
    EXPECT_GT(outL[100], 9.0f);
    // Events: null and hostile counts.
    EXPECT_EQ(call(e.effect, effProcessEvents, 0, 0, nullptr), 1);
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof(VstMidiEvent);
    note.midiData[0] = char(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    VstEvents events{};
    events.numEvents = 2;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);
    // A null entry within the stated count must be skipped, and the note before it still accepted.
    events.events[1] = nullptr;
    EXPECT_EQ(call(e.effect, effProcessEvents, 0, 0, &events), 1);
    // A negative count means no events; read as unsigned it would run far past the array.
    events.numEvents = -3;
    EXPECT_EQ(call(e.effect, effProcessEvents, 0, 0, &events), 1);
    // Runs audio after the events were handed over. The next two calls pass null channel lists and
    // have no expectation: they pass if they return.
    e->processReplacing(e.effect, inputs, outputs, 64);
    e->processReplacing(e.effect, nullptr, outputs, 64);
    e->processReplacing(e.effect, inputs, nullptr, 64);
    call(e.effect, effMainsChanged, 0, 0);
}

TEST(Vst2Library, VendorCommands)
{
    Host host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    // Goes in value with each of the vendor's own commands, while index selects the command.
    const VstIntPtr kelv = 0x4B656C76;
    char path[256] = {};
    EXPECT_EQ(call(e.effect, effVendorSpecific, 0, kelv, path), 1);
    EXPECT_EQ(std::string(path), "Software\\Kelvarine\\Quellix\\3.0");
    EXPECT_EQ(call(e.effect, effVendorSpecific, 0, kelv, nullptr), 0);
    // Commands 1 to 3 take a number in opt and a place for a result in ptr. Only their return
    // value of 0 is checked.
    float out = 0.0f;
    EXPECT_EQ(call(e.effect, effVendorSpecific, 1, kelv, &out, -10.0f), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 2, kelv, &out, 1.0f), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 3, kelv, &out, 1.0f), 0);
    std::int32_t mode = 1;
    EXPECT_EQ(call(e.effect, effVendorSpecific, 4, kelv, &mode), 1);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 4, kelv, nullptr), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 5, kelv), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 7, kelv, const_cast<char*>("/nonexistent/preset.klp")), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 7, kelv, nullptr), 0);
    EXPECT_EQ(call(e.effect, effVendorSpecific, 99, kelv), 0);
    // Another pair of codes, this time with the first in index and the second in value: a host's
    // display scale, here 2.0 in opt.
    EXPECT_EQ(call(e.effect, effVendorSpecific, 0x50726553, 0x41654373, nullptr, 2.0f), 0);
}

TEST(Vst2Library, AudioEqualsTheProcessorDrivenDirectly)
{
    testsupport::MxcsrGuard mxcsr;
    Host host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    const float rate = 48000.0f;
    const int frames = 256;
    const int blocks = 40;
    // 40 blocks of 256 frames give 10240 samples per channel, about 0.21 seconds at 48 kHz.
    std::vector<std::vector<float>> programme(2, std::vector<float>(std::size_t(frames * blocks)));
    for (std::size_t i = 0; i < programme[0].size(); ++i) {
        const double s = double(i) / rate;
        // The level jumps from 0.2 to 0.9 at sample 5120, so both runs must also agree while
        // reacting to a change. The channels differ in frequency and phase, so swapped channels
        // would be noticed.
        const double g = i < programme[0].size() / 2 ? 0.2 : 0.9;
        programme[0][i] = float(g * std::sin(2.0 * M_PI * 220.0 * s));
        programme[1][i] = float(g * std::sin(2.0 * M_PI * 331.0 * s + 0.3));
    }
    std::vector<std::vector<float>> direct = programme;
    const std::vector<float> silence(std::size_t(frames), 0.0f);
    {
        OfflineHost offline(1, rate);
        GenericPluginProcessor& p = *offline.processor();
        // The direct route takes real parameter values and setParameter takes normalised ones, so
        // 0.25 and 0.6 are converted here to mean the same settings.
        offline.automate(1, p.parameter(1)->denormalise(0.25f));
        offline.automate(2, p.parameter(2)->denormalise(0.6f));
        // Comes after the parameters, just as the library is resumed only after its setParameter
        // calls. A different order could start the two runs from different states.
        p.reset();
        p.setSideChainConnected(false);
        for (int b = 0; b < blocks; ++b) {
            const float* in[4] = {programme[0].data() + b * frames, programme[1].data() + b * frames, silence.data(),
                silence.data()};
            float* outs[2] = {direct[0].data() + b * frames, direct[1].data() + b * frames};
            // The test host gives the library no time record, so the direct run gets the same
            // fixed transport values in each block.
            p.setTransport(120.0f, 0.0f, 0, false);
            p.process(in, 4, outs, 2, frames, nullptr);
        }
    }
    call(e.effect, effSetSampleRate, 0, 0, nullptr, rate);
    call(e.effect, effSetBlockSize, 0, frames);
    e->setParameter(e.effect, 1, 0.25f);
    e->setParameter(e.effect, 2, 0.6f);
    call(e.effect, effMainsChanged, 0, 1);
    std::vector<std::vector<float>> viaLibrary(2, std::vector<float>(programme[0].size()));
    for (int b = 0; b < blocks; ++b) {
        // No side chain connected: the main input's pointers again, as such hosts pass them.
        float* in[4] = {programme[0].data() + b * frames, programme[1].data() + b * frames,
            programme[0].data() + b * frames, programme[1].data() + b * frames};
        float* out[2] = {viaLibrary[0].data() + b * frames, viaLibrary[1].data() + b * frames};
        e->processReplacing(e.effect, in, out, frames);
    }
    call(e.effect, effMainsChanged, 0, 0);
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < direct[0].size(); ++i)
            ASSERT_NEAR(viaLibrary[std::size_t(c)][i], direct[std::size_t(c)][i], 1e-6) << c << " " << i;
}

} // namespace

namespace {

TEST(Vst2Library, EditorBeforeOpen)
{
    Host host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    ASSERT_NE(e->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    ASSERT_EQ(call(e.effect, effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    // A copy, since the effect lends its own rectangle and may update it in place. Comparing
    // through the pointer alone would then compare it with itself.
    const ERect before = *rect;
    EXPECT_EQ(before.top, 0);
    EXPECT_EQ(before.left, 0);
    EXPECT_GT(before.right, 0);
    EXPECT_GT(before.bottom, 0);
    // A host's scale before open waits for the window: the size stays the
    // one of the default scale.
    constexpr VstInt32 pres = 0x50726553, aecs = 0x41654373; // "PreS", "AeCs"
    EXPECT_EQ(call(e.effect, effVendorSpecific, pres, aecs, nullptr, 2.0f), 0);
    ASSERT_EQ(call(e.effect, effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, before.right);
    EXPECT_EQ(rect->bottom, before.bottom);
    // Nothing open: no keys, idle and close do no harm.
    EXPECT_EQ(call(e.effect, effEditKeyDown, 'a', 0, nullptr, 0.0f), 0);
    call(e.effect, effEditIdle);
    call(e.effect, effEditClose);
    // A parent that is no window opens nothing.
    EXPECT_EQ(call(e.effect, effEditOpen, 0, 0, nullptr), 0);
}

} // namespace
