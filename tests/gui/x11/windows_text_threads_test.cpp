/*
 * Renders four text styles one after another, then draws them again from three threads at once and
 * compares the pixels. Every rendering has its own backing and text object, so the threads meet in
 * the state that the text rendering itself shares. Differences are counted in an atomic, and the
 * main thread checks the count once all threads are joined.
 */
#include "gui/x11/windows_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace gui {
namespace {

struct Style
{
    const char* text;
    const char* font;
    bool bold;
    bool italic;
    float size;
    float scale;
};

const Style styles[] = {
    {"Threshold -18.0 dB", "", false, false, 8, 1},
    {"Attack & Release", "", true, false, 9, 1.25f},
    {"Italic text", "DejaVu Serif", false, true, 12, 2},
    {"Mono 0123456789", "DejaVu Sans Mono", false, false, 10, 1.5f},
};

std::vector<Pixel> renderStyle(const Style& s)
{
    DeviceBacking backing;
    backing.setDeviceScale(s.scale);
    WindowsText text(backing);
    text.text = s.text;
    text.fontName = s.font;
    text.bold = s.bold;
    text.italic = s.italic;
    text.size = s.size;
    Bitmap& image = text.render();
    const Pixel* p = image.pixels();
    // Copied by value because the text and its backing are destroyed on return.
    return std::vector<Pixel>(p, p + std::size_t(image.pixelWidth()) * std::size_t(image.pixelHeight()));
}

// The UI thread and a render thread draw texts at the same time through the
// one font library: every rendering equals the one made alone.
TEST(WindowsTextThreads, ConcurrentRenderingMatchesSerialRendering)
{
    std::vector<std::vector<Pixel>> expected;
    for (const Style& s : styles)
        expected.push_back(renderStyle(s));
    std::atomic<int> mismatches{0};
    auto work = [&](int offset) {
        for (int round = 0; round < 12; ++round) {
            // The offset starts the threads at different styles: round 0 draws styles 0, 1 and 2
            // side by side.
            const std::size_t i = std::size_t(round + offset) % std::size(styles);
            if (renderStyle(styles[i]) != expected[i])
                ++mismatches;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(work, t);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace gui
