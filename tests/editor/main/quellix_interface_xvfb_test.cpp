// The main editor in a real X window under Xvfb, on an instance that plays a
// steady tone: the window maps and paints at 1x and 2x, its placed pictures
// show, the input meter lights below the tone's level, and the editor closes
// and opens again cleanly.
#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/channel_layout.h"
#include "editor/displays/level_meter_display.h"
#include "editor/main/main_slider.h"
#include "editor/main/quellix_interface.h"
#include "engine/quellix_plugin.h"
#include "gui/controls/image.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "platform/x11/x11_window.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/state/plugin_settings.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/mxcsr_guard.h"
#include "support/png_writer.h"
#include "tools/offline_host.h"
// Last: Xlib's macros would break the toolkit's headers.
#include "support/gui/xvfb_harness.h"

namespace {

using gui::test::NoListener;

using testsupport::X11Host;

constexpr float sampleRate = 48000.0f;
// The tone's peak: -6 dBFS.
constexpr float toneAmplitude = 0.5f;

struct Shot
{
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    static int brightness(std::uint32_t p) { return int((p >> 16) & 255) + int((p >> 8) & 255) + int(p & 255); }
    // Distinct colours in a rectangle (device pixels): more than one means ink.
    int colours(int left, int top, int right, int bottom) const
    {
        std::vector<std::uint32_t> seen;
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, width); ++x)
                if (std::find(seen.begin(), seen.end(), at(x, y)) == seen.end() && seen.size() < 16)
                    seen.push_back(at(x, y));
        return int(seen.size());
    }
};

// Window coordinates of a control's rectangle.
gui::BasicRect<float> windowRect(const gui::Control* c)
{
    gui::BasicRect<float> r{0, 0, c->width(), c->height()};
    for (; c != nullptr && c->parentControl() != nullptr; c = c->parentControl()) {
        r.left += c->bounds.get().left;
        r.right += c->bounds.get().left;
        r.top += c->bounds.get().top;
        r.bottom += c->bounds.get().top;
    }
    return r;
}

class MainEditorX11 : public ::testing::Test
{
protected:
    void SetUp() override { QX_REQUIRE_X11(); }

    // Plays the tone into the instance for ms milliseconds of real time
    // while the window runs.
    void play(gui::WindowsInterface& window, OfflineHost& host, int ms)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
            std::vector<std::vector<float>> block(2, std::vector<float>(480));
            for (std::size_t i = 0; i < 480; ++i, ++phase) {
                const float v = toneAmplitude
                    * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(phase) / double(sampleRate)));
                block[0][i] = block[1][i] = v;
            }
            host.process(block, 240);
            window.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::int64_t phase = 0;
    NoListener listener;
    testsupport::MxcsrGuard mxcsr;
};

TEST_F(MainEditorX11, MapsPaintsShowsItsPicturesAndALitMeterAtBothScales)
{
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        OfflineHost host(chl::layoutStereo, sampleRate);
        X11Host x(1600, 1000);
        // The input column shows only with its parameter on. The size is
        // Small, whatever an earlier run left in the settings.
        QuellixPlugin& plugin = host.quellixPlugin();
        plugin.parameter(QuellixParameters::paramShowInputLevelMeter)->setValue(1.0f, GenericPlugin::fromHost);
        plugin.setEditorSize(740, 450);
        ASSERT_EQ(plugin.settings()->layout.get(), 1);
        // As the host adapters open it: the rectangle is the editor's size,
        // which the root keeps in window units while the scale makes the
        // window that size times the scale in device pixels.
        const platform::X11Rect rect{0, 0, plugin.editorWidth(), plugin.editorHeight()};
        const int w = int(float(rect.width) * scale), h = int(float(rect.height) * scale);
        auto* window = new gui::WindowsInterface(platform::X11Id(x.window()), rect, {}, scale);
        ASSERT_TRUE(window->hasWindow());
        auto editor = std::make_unique<QuellixInterface>(window, &host.quellixPlugin(), &listener);
        EXPECT_EQ(plugin.settings()->layout.get(), 1);
        window->windowControl()->window()->show();
        window->windowControl()->window()->flush();
        play(*window, host, 1200);

        Shot shot{w, h, x.capture(x.window(), 0, 0, w, h)};
        // Device pixels per window unit as the window settled on them.
        ASSERT_FLOAT_EQ(window->rootControl()->width(), 740);
        const float units = float(w) / window->rootControl()->width();
        ASSERT_EQ(shot.pixels.size(), std::size_t(w) * std::size_t(h));
        testsupport::writeRgbPng(testsupport::captureFolder()
                                     / (scale == 1.0f ? "main_editor_x11.png" : "main_editor_x11_2x.png"),
                                 w, h, shot.pixels.data());

        // Each placed picture carries ink where it sits.
        std::vector<const gui::Control*> placed = {editor->controlsGradient, editor->ratioKneeLabels,
                                                   editor->lookaheadLabel, editor->kneeToggle,
                                                   editor->auditionButton, editor->styleSelect,
                                                   editor->autoThresholdButton, editor->autoReleaseButton,
                                                   editor->autoGainButton, editor->lockButton};
        for (const auto* c : editor->mainKnobs)
            placed.push_back(c);
        for (const auto* c : editor->curvedSliders)
            placed.push_back(c);
        for (const gui::Control* c : placed) {
            const gui::BasicRect<float> r = windowRect(c);
            EXPECT_GT(shot.colours(int(r.left * units), int(r.top * units), int(r.right * units),
                                   int(r.bottom * units)),
                      3)
                << typeid(*c).name() << " at " << r.left << ", " << r.top;
        }

        // The input meter: lit well below the tone's level, dark just under
        // 0 dB. Its own strip is the part the next column does not cover.
        const LevelMeterDisplay* meter = editor->verticalMeters[0];
        const gui::BasicRect<float> m = windowRect(meter);
        const gui::BasicRect<float> next = windowRect(editor->verticalMeters[1]);
        auto brightest = [&](float level) {
            const int y = int((m.top + meter->levelToPixel(level)) * units);
            int best = 0;
            for (int px = int((m.left + 2) * units); px < int(next.left * units); ++px)
                best = std::max(best, Shot::brightness(shot.at(px, y)));
            return best;
        };
        EXPECT_GT(brightest(-30.0f), brightest(-0.5f) + 60);
        EXPECT_GT(brightest(-10.0f), brightest(-0.5f) + 60);

        // Close, then open again on the same instance.
        editor.reset();
        auto* again = new gui::WindowsInterface(platform::X11Id(x.window()), rect, {}, scale);
        ASSERT_TRUE(again->hasWindow());
        editor = std::make_unique<QuellixInterface>(again, &host.quellixPlugin(), &listener);
        again->windowControl()->window()->show();
        play(*again, host, 200);
        editor.reset();
    }
}

} // namespace
