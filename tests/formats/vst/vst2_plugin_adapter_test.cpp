// What the VST 2 binary interface cannot show: the processor slot each host
// channel reaches, the side-chain connection, the transport without time
// information and the process-wide release-assert flag.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/release_assert.h"
#include "formats/vst/vst2_plugin_adapter.h"
#include "plugin/parameters/plugin_parameter.h"
#include "formats/vst2/vst2_test_host.h"
#include "support/mxcsr_guard.h"

namespace {

using namespace testsupport::vst2host;

// Opens an adapter on its own test host and closes it again. The host member is constructed before
// the constructor body and destroyed after the destructor body, so it exists during both effOpen
// and effClose. The object is not deleted here; effClose is the last call made on it.
struct Adapter
{
    explicit Adapter(VariantFlags variant = 0)
    {
        object = new Vst2PluginAdapter(Host::callback, variant);
        effect = object->getAeffect();
        call(effect, effOpen);
        call(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        // The tests process 64 frames at a time, well inside this maximum.
        call(effect, effSetBlockSize, 0, 256);
    }
    ~Adapter() { call(effect, effClose); }
    GenericPluginProcessor* p() const { return object->processor(); }

    Host host;
    Vst2PluginAdapter* object;
    AEffect* effect;
};

TEST(Vst2Adapter, DefaultLayoutsForChannelCounts)
{
    // Indexed by channel count: 1 gives layout 0, 6 gives 6 and 8 gives 11. The counts 0 and 17
    // have no layout and give -1.
    const std::int32_t expected[18] = {-1, 0, 1, 2, 3, 5, 6, 9, 11, 19, 20, 21, 22, 25, 26, 27, 28, -1};
    for (int n = 0; n < 18; ++n)
        EXPECT_EQ(Vst2PluginAdapter::defaultLayoutForChannels(n), expected[n]) << n;
}

TEST(Vst2Adapter, SurroundReachesTheProcessorInItsOrder)
{
    // Declared before the adapter, so it is destroyed only after the adapter has closed.
    testsupport::MxcsrGuard mxcsr;
    Adapter a;
    VstSpeakerArrangement arrangement{};
    arrangement.type = 15;
    arrangement.numChannels = 6;
    // The value argument carries the input arrangement and the pointer the output one; the same
    // structure serves for both. This comes before effMainsChanged because the layout has to be
    // settled before processing is switched on.
    ASSERT_EQ(call(a.effect, effSetSpeakerArrangement, 0, VstIntPtr(&arrangement), &arrangement), 1);
    ASSERT_EQ(a.p()->channelLayout(), 6);
    call(a.effect, effMainsChanged, 0, 1);
    // Twelve inputs are six main channels followed by six side-chain channels. Each has its own
    // buffer, so a pointer tells which host channel a slot reads.
    std::vector<std::vector<float>> in(12, std::vector<float>(64, 0.0f)), out(6, std::vector<float>(64, 0.0f));
    float* inputs[12];
    float* outputs[6];
    for (int c = 0; c < 12; ++c)
        inputs[c] = in[std::size_t(c)].data();
    for (int c = 0; c < 6; ++c)
        outputs[c] = out[std::size_t(c)].data();
    a.effect->processReplacing(a.effect, inputs, outputs, 64);
    // Host input index for each processor slot: slot 2 reads input 4, slot 3 reads 5, and slots 4
    // and 5 read 2 and 3.
    const int order[6] = {0, 1, 4, 5, 2, 3};
    for (int slot = 0; slot < 6; ++slot) {
        const float* read = a.p()->channels()[std::size_t(slot)]->mainInput()->readPointer();
        // Processing may have advanced the read pointer, so any position in the 64 samples is
        // accepted, including one past the last.
        EXPECT_TRUE(read >= inputs[order[slot]] && read <= inputs[order[slot]] + 64) << slot;
    }
    EXPECT_TRUE(a.p()->sideChainConnected());
}

TEST(Vst2Adapter, MainPointerAsSideChainIsNotConnected)
{
    testsupport::MxcsrGuard mxcsr;
    Adapter a;
    std::vector<float> left(64, 0.0f), right(64, 0.0f), l2(64), r2(64);
    // The side-chain pair repeats the main pointers, which counts as no side chain. The decision
    // follows the pointers of the current call, so the next call with separate buffers connects
    // it.
    float* same[4] = {left.data(), right.data(), left.data(), right.data()};
    float* other[4] = {left.data(), right.data(), l2.data(), r2.data()};
    float* outputs[2] = {l2.data(), r2.data()};
    a.effect->processReplacing(a.effect, same, outputs, 64);
    EXPECT_FALSE(a.p()->sideChainConnected());
    // l2 and r2 are side-chain inputs in the second call, so the output needs buffers of its own.
    std::vector<float> o1(64), o2(64);
    float* outs[2] = {o1.data(), o2.data()};
    a.effect->processReplacing(a.effect, other, outs, 64);
    EXPECT_TRUE(a.p()->sideChainConnected());
}

TEST(Vst2Adapter, TransportFromTheHost)
{
    testsupport::MxcsrGuard mxcsr;
    Adapter a;
    std::vector<float> buffer(64, 0.0f), o1(64), o2(64);
    float* inputs[4] = {buffer.data(), buffer.data(), buffer.data(), buffer.data()};
    float* outputs[2] = {o1.data(), o2.data()};
    a.effect->processReplacing(a.effect, inputs, outputs, 64);
    // Without time information from the host, the tempo falls back to 120 and the transport counts
    // as stopped.
    EXPECT_FLOAT_EQ(a.p()->tempo(), 120.0f);
    EXPECT_FALSE(a.p()->isPlaying());
    a.host.giveTime = true;
    a.host.time.flags = kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying;
    a.host.time.tempo = 97.0;
    a.host.time.ppqPos = 8.0;
    a.effect->processReplacing(a.effect, inputs, outputs, 64);
    EXPECT_FLOAT_EQ(a.p()->tempo(), 97.0f);
    EXPECT_TRUE(a.p()->isPlaying());
    // Tempo without a position is not taken.
    a.host.time.flags = kVstTempoValid;
    // The host's tempo field still holds 97, so 120 shows a return to the fallback and not the
    // last tempo being kept.
    a.effect->processReplacing(a.effect, inputs, outputs, 64);
    EXPECT_FLOAT_EQ(a.p()->tempo(), 120.0f);
}

TEST(Vst2Adapter, MakerCommandFiveReportsReleaseAssertFailures)
{
    Adapter a;
    const VstIntPtr kelv = 0x4B656C76;
    // The flag is shared by the whole process, so its value is put back at the end. EXPECT_EQ does
    // not leave the test on failure, so the restore is still reached.
    const std::uint8_t saved = releaseAssertFailed.load();
    releaseAssertFailed.store(0);
    EXPECT_EQ(call(a.effect, effVendorSpecific, 5, kelv), 0);
    releaseAssertFailed.store(1);
    EXPECT_EQ(call(a.effect, effVendorSpecific, 5, kelv), 1);
    releaseAssertFailed.store(saved);
}

TEST(Vst2Adapter, BulkChangesAreAutomatedForMaschineAndEchoesIgnored)
{
    Host host;
    // Vendor and product must be set before the adapter is constructed, because the quirks are
    // already fixed when the constructor returns.
    host.vendor = "Native Instruments";
    host.product = "Maschine 2";
    auto* adapter = new Vst2PluginAdapter(Host::callback, 0);
    AEffect* effect = adapter->getAeffect();
    EXPECT_EQ(adapter->hostQuirks(), Vst2PluginAdapter::quirkBulkAutomation);
    // A preset load: values change without the host, then every value is reported.
    std::vector<int> moved;
    for (int i = 0; i < adapter->plugin()->parameterCount() && moved.size() < 3; ++i) {
        AbstractPluginParameter* p = adapter->plugin()->parameter(i);
        // Aims at the far side of the range, at least 0.4 away in normalised terms, so that the
        // change is large enough to be noticed.
        const float target = p->denormalise(p->normalisedValue() > 0.5f ? 0.1f : 0.9f);
        p->setValue(target, GenericPlugin::fromHost);
        moved.push_back(i);
    }
    // Drops the calls made so far, so the count below covers only the bulk report.
    host.calls.clear();
    // Plays a host that writes a different value back from inside the automation callback. The
    // adapter must not take it as a new change.
    host.onAutomate = [](AEffect* e, VstInt32 index, float) { e->setParameter(e, index, 0.5f); };
    adapter->parameterChanged(GenericPlugin::allParameters);
    host.onAutomate = nullptr;
    // One call per moved parameter: those that kept their value are not reported.
    EXPECT_EQ(host.count(audioMasterAutomate), int(moved.size()));
    for (int i : moved)
        EXPECT_FLOAT_EQ(effect->getParameter(effect, i), adapter->plugin()->parameter(i)->normalisedValue()) << i;
    call(effect, effClose);
}

TEST(Vst2Adapter, QuirkBitsFromTheHost)
{
    Host host;
    host.vendor = "Ableton";
    host.product = "Live";
    auto* adapter = new Vst2PluginAdapter(Host::callback, 0);
    EXPECT_EQ(adapter->hostQuirks(), Vst2PluginAdapter::quirkDelayWhileResumed);
    // The host's question itself sets the second quirk bit, and the bit found at construction
    // stays set.
    call(adapter->getAeffect(), effCanDo, 0, 0, const_cast<char*>("hasCockosViewAsConfig"));
    EXPECT_EQ(adapter->hostQuirks(), Vst2PluginAdapter::quirkDelayWhileResumed | Vst2PluginAdapter::quirkViewAsConfig);
    call(adapter->getAeffect(), effClose);
}

} // namespace
