/*
 * Checks a plug-in instance from the outside: its reported latency, parameter texts, curve
 * requests, editor sizes, parameter collections and the state a new instance starts with. The
 * tests set parameters or call the plug-in directly and compare what it reports back. The latency
 * tests attach a counting adapter and detach it before it goes out of scope; one of them also
 * pumps the event queue by hand, because a change made on another thread waits there. The last two
 * tests hand state from one instance to the next through stored files, so the first instance is
 * closed before the second is made.
 */
#include "engine/quellix_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "core/threads/async_event_queue.h"
#include "core/channel_layout.h"
#include "dsp/routing/oversampling.h"
#include "engine/quellix_curve_services.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/presets/preset_state.h"
#include "support/scoped_app_data.h"

namespace {

// Counts latency notifications and ignores the other callbacks. The counter is a plain int, which
// is enough because the tests expect the callback on the thread that reads it.
class LatencyAdapter final : public GenericPlugin::Adapter
{
public:
    void performEdit(std::int32_t, float) override {}
    void controllerMappingChanged() override {}
    void endEdit(std::int32_t) override {}
    void latencyChanged() override { ++latencyCalls; }
    void sendMidiMessage(const MidiRecord&) override {}
    void parameterChanged(std::int32_t) override {}
    void presetNameChanged(std::int32_t) override {}
    void exchangeRealTimeData(std::int32_t) override {}
    void sendGenericData(std::int32_t, std::intptr_t) override {}
    void beginEdit(std::int32_t) override {}
    void automateParameter(std::int32_t, float) override {}

    int latencyCalls = 0;
};

class QuellixPluginTest : public ::testing::Test
{
protected:
    // Ownership goes to the caller, so a test can hold several instances at once or end one early
    // by closing a scope.
    std::unique_ptr<QuellixPlugin> make(std::int32_t layout = chl::layoutStereo)
    {
        return createQuellixPlugin(layout);
    }

    // A fixture member exists before the test body creates its first plug-in and outlives the
    // instances that body owns.
    testsupport::ScopedAppDataFolder appData;
};

TEST_F(QuellixPluginTest, LatencyFollowsMaximumLookaheadAndOversampling)
{
    auto plugin = make();
    LatencyAdapter adapter;
    plugin->setAdapter(&adapter);
    plugin->setSampleRate(44100.0f);
    EXPECT_EQ(plugin->latency(), 0);

    // 10 ms at 44100 Hz is 441 samples. The switch must notify the adapter exactly once,
    // synchronously, since this is the main thread.
    plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookahead10ms);
    EXPECT_EQ(plugin->latency(), 441);
    EXPECT_EQ(adapter.latencyCalls, 1);

    // The knob itself never moves the latency.
    for (float ms : {0.0f, 3.0f, 10.0f, 20.0f})
        plugin->lookaheadParam.setValue(ms, 0);
    EXPECT_EQ(plugin->latency(), 441);
    EXPECT_EQ(adapter.latencyCalls, 1);

    // Lookahead goes off first so that the oversampling converters are the sole source of latency
    // in the next check.
    plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookaheadOff);
    plugin->setSampleRate(48000.0f);
    plugin->oversamplingParam.setIndexedValue(oversampling2x);
    EXPECT_EQ(plugin->latency(), 34);
    // The literal 34 pins the helper's result once, so the later checks can take their expected
    // values from the helper.
    EXPECT_EQ(sr::computeConverterLatency(2, 48000.0f, 90.0f, 20000.0f), 34);

    // Both parts add up: 20 ms at 48000 Hz is 960 samples, plus 34 for the 2x converters.
    plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookahead20ms);
    EXPECT_EQ(plugin->latency(), 960 + 34);

    // Each factor adds its own converter pair's latency.
    for (int k = 2; k <= 5; ++k) {
        // The mode's number is the exponent of the factor: k = 2 selects 4x and k = 5 selects 32x,
        // hence 1 << k in the expected value.
        plugin->oversamplingParam.setIndexedValue(static_cast<OversamplingMode>(k));
        EXPECT_EQ(plugin->latency(), 960 + sr::computeConverterLatency(1 << k, 48000.0f, 90.0f, 20000.0f)) << k;
    }
    // The steps above sent notifications that were not counted one by one, so the comparison
    // starts from the present total.
    const int calls = adapter.latencyCalls;
    plugin->rateChanged(); // same rate, same latency: the host is not bothered
    EXPECT_EQ(adapter.latencyCalls, calls);
    // The adapter was declared after the plug-in and is therefore destroyed first. Detaching it
    // keeps the plug-in's destructor from reaching a dead object.
    plugin->setAdapter(nullptr);
}

// A rate change on the audio thread reaches the host on the main thread.
TEST_F(QuellixPluginTest, LatencyChangeOffTheMainThreadIsPosted)
{
    auto plugin = make();
    ASSERT_NE(plugin->asyncQueue(), nullptr);
    // Empties the queue before the adapter is attached, so that events left over from creation
    // cannot be mistaken for the one under test.
    while (AsyncEventQueue::pumpThread() > 0) {
    }
    LatencyAdapter adapter;
    plugin->setAdapter(&adapter);
    plugin->maximumLookaheadParam.setIndexedValue(QuellixParameters::lookahead1ms);
    ASSERT_EQ(adapter.latencyCalls, 1);

    // Joining straight away orders the two threads: the rate change is complete before the latency
    // is read.
    std::thread audio([&plugin] { plugin->setSampleRate(96000.0f); });
    audio.join();
    // The new value, 1 ms at 96000 Hz, is readable at once, while the callback count stays at 1
    // until this thread pumps the queue.
    EXPECT_EQ(plugin->latency(), 96);
    EXPECT_EQ(adapter.latencyCalls, 1);
    while (AsyncEventQueue::pumpThread() > 0) {
    }
    EXPECT_EQ(adapter.latencyCalls, 2);
    plugin->setAdapter(nullptr);
}

TEST_F(QuellixPluginTest, ReleaseShowsPercentWhileAutoReleaseIsOn)
{
    auto plugin = make();
    FloatPluginParameter& release = plugin->releaseParam;
    // The stored value stays the same through the switching below; what changes is its display, as
    // 200 ms or as 40.1876 rounded to 40.2%.
    release.setValue(0.401876f, 0);
    EXPECT_EQ(release.currentText(), "200 ms");

    plugin->autoReleaseParam.setIndexedValue(true);
    EXPECT_EQ(release.currentText(), "40.2%");
    EXPECT_EQ(release.unitText(), "%");
    // Typed text has to follow the same switch: 55 means 0.55 in percent mode, whereas 200 in
    // milliseconds leads back to 0.401876.
    EXPECT_NEAR(release.displayToValue(55.0f), 0.55f, 1e-6f);

    plugin->autoReleaseParam.setIndexedValue(false);
    EXPECT_EQ(release.currentText(), "200 ms");
    EXPECT_EQ(release.unitText(), "ms");
    EXPECT_NEAR(release.displayToValue(200.0f), 0.401876f, 1e-4f);

    // -1 (every parameter) re-derives the display from the switch.
    plugin->autoReleaseParam.setIndexedValue(true);
    // Removes the unit that the switch has just installed, so the percent text can come back only
    // through the notification that follows.
    plugin->releaseParam.setUnit(nullptr);
    plugin->parameterChanged(GenericPlugin::allParameters);
    EXPECT_EQ(release.currentText(), "40.2%");
}

TEST_F(QuellixPluginTest, CurveRequestsFollowTheCurrentSettings)
{
    auto plugin = make();
    plugin->thresholdParam.setValue(-30.0f, 0);
    plugin->kneeParam.setValue(6.0f, 0);
    plugin->styleParam.setIndexedValue(styleOpto);
    // The points lie far below the threshold of -30, on it, 3 dB to either side of it, and up to
    // above 0 dB.
    const std::vector<float> input = {-90.0f, -40.0f, -33.0f, -30.0f, -27.0f, -10.0f, 0.0f, 6.0f};
    // The filler is far from any plausible level, so an element the request failed to write would
    // stand out.
    std::vector<float> output(input.size(), 1234.0f);

    ASSERT_TRUE(plugin->handleRequest(QuellixPlugin::requestTransferCurve, input.data(), output.data(),
        static_cast<std::int32_t>(input.size())));
    // The knob stores a scaled value, while the curve function needs the real ratio. The ratio is
    // read back because this part of the test leaves it at its initial setting.
    const float ratio = plugin->ratioParam.valueToPlain(plugin->ratioParam.value());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const float expected = quellixcurve::staticCurve(input[i], -30.0f, ratio, 6.0f, 60.0f, styleOpto);
        EXPECT_FLOAT_EQ(output[i], expected) << input[i];
        // The object behind the display must give the same curve as the request, or the drawing
        // and the answer would disagree.
        EXPECT_FLOAT_EQ(plugin->transformSource().curve(input[i]), expected);
    }
    EXPECT_FLOAT_EQ(plugin->transformSource().threshold(), -30.0f);

    // A hard knee at 4:1 on a second-generation style, by hand.
    plugin->styleParam.setIndexedValue(styleVersatile);
    plugin->kneeParam.setValue(0.0f, 0);
    plugin->thresholdParam.setValue(-20.0f, 0);
    plugin->ratioParam.setValue(plugin->ratioParam.plainToValue(4.0f), 0);
    plugin->rangeParam.setValue(60.0f, 0);
    const float levels[] = {-40.0f, -20.0f, 0.0f};
    float out[3] = {};
    ASSERT_TRUE(plugin->handleRequest(3, levels, out, 3));
    EXPECT_NEAR(out[0], -40.0f, 1e-3f);
    EXPECT_NEAR(out[1], -20.0f, 1e-3f);
    // 0 dB lies 20 dB above the threshold; at 4:1 that leaves 5 dB, so -20 + 5 = -15. Levels at or
    // below the threshold pass unchanged.
    EXPECT_NEAR(out[2], -15.0f, 2e-2f);

    std::vector<float> untouched(2, 7.0f);
    // Other request codes are refused and must leave the output buffer as it was.
    EXPECT_FALSE(plugin->handleRequest(1, input.data(), untouched.data(), 2));
    EXPECT_FALSE(plugin->handleRequest(0, input.data(), untouched.data(), 2));
    EXPECT_EQ(untouched, std::vector<float>(2, 7.0f));
    // A null input is an error when there are points to read, but with a count of zero nothing is
    // read and the request succeeds.
    EXPECT_FALSE(plugin->handleRequest(3, nullptr, untouched.data(), 2));
    EXPECT_TRUE(plugin->handleRequest(3, nullptr, nullptr, 0));
}

TEST_F(QuellixPluginTest, InstanceSizeMap)
{
    // The output is flat up to 44 and then rises at changing rates. Midpoints test straight
    // segments: 62 is halfway from 44 to 80, and 245 is halfway from 190 to 300; likewise 130
    // gives 393, between 341 and 445.
    const struct
    {
        float x;
        float out;
    } cases[] = {
        {0.0f, 190.0f}, {44.0f, 190.0f}, {62.0f, 245.0f}, {80.0f, 300.0f}, {110.0f, 341.0f},
        {130.0f, 393.0f}, {150.0f, 445.0f}, {200.0f, 477.0f}, {300.0f, 537.0f},
    };
    auto plugin = make();
    for (const auto& c : cases) {
        float out = 0.0f;
        plugin->instanceHook(out, c.x);
        EXPECT_FLOAT_EQ(out, c.out) << c.x;
    }
}

TEST_F(QuellixPluginTest, MeterStripNeedsExtraSpaceOnlyBeyondStereo)
{
    auto stereo = make(chl::layoutStereo);
    EXPECT_EQ(stereo->meterStripExtra(0), 0);
    EXPECT_EQ(stereo->meterStripExtra(1), 0);

    // Six channels, two meter columns. Full size: strips of 6 x 7 + 5 x 5 + 4
    // and 6 apart, against two stereo strips of 14 + 5 + 4. Compact: 6 x 7 +
    // 5 x 2, 4 apart, against 14 + 2.
    auto surround = make(chl::layout51);
    EXPECT_EQ(surround->meterStripWidth(chl::layout51, 0), 2 * 71 + 6);
    // The extra is the strip's width less what two stereo strips and their gap take: 148 - 2 - 46
    // = 100. In compact size it is 108 - 4 - 32 = 72.
    EXPECT_EQ(surround->meterStripExtra(0), 148 - 2 - 2 * 23);
    EXPECT_EQ(surround->meterStripWidth(chl::layout51, 1), 2 * 52 + 4);
    EXPECT_EQ(surround->meterStripExtra(1), 108 - 4 - 2 * 16);

    std::int32_t w = 740;
    // Full size puts the 100 extra pixels into the width, 740 + 100 = 840, and leaves the height
    // alone.
    surround->adjustEditorWidth(w, 0);
    EXPECT_EQ(w, 840);
    w = 900;
    surround->adjustEditorWidth(w, 2); // custom: no extra, but never below the minimum
    EXPECT_EQ(w, 900);
    w = 500;
    surround->adjustEditorWidth(w, 2);
    EXPECT_EQ(w, 840);
    w = 680;
    surround->adjustEditorWidth(w, 1);
    EXPECT_EQ(w, 680);

    std::int32_t h = 450;
    surround->adjustEditorHeight(h, 0);
    EXPECT_EQ(h, 450);
    h = 328;
    // Compact size puts its 72 extra pixels into the height instead, 328 + 72 = 400, which is why
    // the width of 680 stayed as it was.
    surround->adjustEditorHeight(h, 1);
    EXPECT_EQ(h, 400);

    // Mono and stereo add an input meter column and row when it is shown.
    stereo->showInputLevelMeterParam.setIndexedValue(true);
    h = 328;
    stereo->adjustEditorHeight(h, 1);
    EXPECT_EQ(h, 346);
    // Three strips of 19 with two gaps of 2 make 61. Mono has two strips, giving 40 in full size
    // and 34 in compact size.
    EXPECT_EQ(stereo->meterStripWidth(chl::layoutStereo, 0), 3 * (14 + 1 + 4) + 2 * 2);
    auto mono = make(chl::layoutMono);
    EXPECT_EQ(mono->meterStripWidth(chl::layoutMono, 0), 2 * 19 + 2);
    EXPECT_EQ(mono->meterStripWidth(chl::layoutMono, 1), 2 * 15 + 4);
}

TEST_F(QuellixPluginTest, CreationSetsUpCollectionsLayoutAndSettings)
{
    auto plugin = make();
    // Code and format are the signature and version that a current preset carries in its header.
    EXPECT_EQ(plugin->info().code, "QX3p");
    EXPECT_EQ(plugin->info().presetFormat, 2);
    EXPECT_STREQ(plugin->productFolderName(), "Quellix 3");

    const std::vector<AbstractPluginParameter*>& interface = plugin->interfaceCollection().list();
    ASSERT_EQ(interface.size(), 3u);
    EXPECT_EQ(interface[0], &plugin->meterScaleParam);
    EXPECT_EQ(interface[1], &plugin->kneeDisplayEnabledParam);
    EXPECT_EQ(interface[2], &plugin->showInputLevelMeterParam);

    for (int band = 0; band < QuellixPlugin::bandCount; ++band) {
        PresetParameterCollection* c = plugin->bandCollection(band);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name.get(), "Band");
        ASSERT_EQ(c->parameterCount(), 9);
        // Comparing the first and last of the nine entries by address shows that the collection
        // refers to the plug-in's own parameters, at the indices the index function gives.
        EXPECT_EQ(c->parameter(0), plugin->parameter(QuellixParameters::eqBandParameterIndex(band, 0)));
        EXPECT_EQ(c->parameter(8), plugin->parameter(QuellixParameters::eqBandParameterIndex(band, 8)));
        // The bands count from 0 in code but from 1 in names, so band 0 has the prefix "Side Chain
        // EQ Band 1 ". The trailing space belongs to it.
        EXPECT_EQ(c->commonNamePrefix(), "Side Chain EQ Band " + std::to_string(band + 1) + " ");
    }
    EXPECT_EQ(plugin->bandCollection(6), nullptr);

    // The side-chain panel follows "Show Side Chain".
    ASSERT_NE(plugin->settings(), nullptr);
    EXPECT_EQ(plugin->settings()->layout.get(), 2);
    plugin->settings()->layout = 1;
    // With layout 1 the side-chain panel adds 160 to the height, 450 to 610, and nothing to the
    // width.
    EXPECT_EQ(plugin->editorHeight(), 450);
    plugin->showSideChainParam.setIndexedValue(true);
    EXPECT_EQ(plugin->editorHeight(), 610);
    EXPECT_EQ(plugin->editorWidth(), 740);
}

TEST_F(QuellixPluginTest, NewInstanceTakesTheInterfaceDefaults)
{
    {
        auto first = make();
        first->meterScaleParam.setIndexedValue(meterScale18dB);
        // Setting a parameter affects this instance alone; saving it as a default is what the next
        // instance picks up.
        first->saveComponentDefault(&first->meterScaleParam);
        first->kneeDisplayEnabledParam.setIndexedValue(false);
        first->saveComponentDefault(&first->kneeDisplayEnabledParam);
    }
    auto second = make();
    EXPECT_EQ(second->meterScaleParam.indexedValue(), meterScale18dB);
    EXPECT_FALSE(second->kneeDisplayEnabledParam.indexedValue());
    // This parameter was not saved, so it shows that the stored defaults leave the others alone.
    EXPECT_FALSE(second->showInputLevelMeterParam.indexedValue());
}

// The default preset sets up a new instance completely, "Show Side Chain"
// included; the interface parameters still come from their defaults file.
TEST_F(QuellixPluginTest, NewInstanceLoadsTheDefaultPreset)
{
    std::string root;
    {
        auto first = make();
        first->meterScaleParam.setIndexedValue(meterScale36dB);
        first->saveComponentDefault(&first->meterScaleParam);
        ASSERT_NE(first->presetManager(-1), nullptr);
        root = first->presetManager(-1)->path();
        ASSERT_FALSE(root.empty());
        // The stream closes at the end of this scope, so the text is on disk before the second
        // instance looks for it. The folder path is joined directly to the name and must end in a
        // separator.
        std::ofstream file(root + "Default Setting.klp", std::ios::binary);
        file << "[Preset]\nSignature=QX3p\nVersion=2\n\n[Parameters]\nThreshold=-31\nShow Side Chain=1\n"
                "Meter Scale=0\n";
    }
    auto second = make();
    EXPECT_FLOAT_EQ(second->thresholdParam.value(), -31.0f);
    EXPECT_TRUE(second->showSideChainParam.indexedValue());
    // The preset says 0 for the meter scale, so 36 dB here proves that the saved default wins for
    // interface parameters.
    EXPECT_EQ(second->meterScaleParam.indexedValue(), meterScale36dB);
    // The loading flag must be down again after creation, because while it is up a load also
    // replaces "Show Side Chain".
    EXPECT_FALSE(second->loadingDefaultPreset());
    ASSERT_NE(second->presetState(), nullptr);
    EXPECT_EQ(second->presetState()->name.get(), "Default Setting");
    std::remove((root + "Default Setting.klp").c_str());
}

} // namespace
