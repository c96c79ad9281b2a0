/*
 * Measures and draws text by counting characters instead of shaping glyphs, so the results do not
 * depend on installed fonts. render() takes its size from width() and height() and its rows from
 * lineCount(), and keeps the mask until update() marks it stale. Characters are bytes here, so a
 * UTF-8 letter outside ASCII fills several cells.
 */
#include "support/gui/test_text.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gui/core/pixel.h"

namespace gui::test {

namespace {

// The lines of a word-wrapped text before wrapping; a trailing line feed
// starts no line of its own.
std::vector<std::string> splitLines(const std::string& s)
{
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == '\n')
            out.emplace_back();
        else
            out.back() += c;
    }
    if (out.size() > 1 && out.back().empty())
        out.pop_back();
    return out;
}

} // namespace

int TestText::lineCount()
{
    if (lineStyle.get() != WordWrap)
        return 1;
    const float cell = advance * size.get() / 8.0f;
    // At size 8 a maxWidth of 20 holds 20 / 6 = 3 characters. Zero means no wrapping, and a width
    // below one cell still takes one character per line.
    const int perLine = maxWidth.get() > 0 ? std::max(1, static_cast<int>(maxWidth.get() / cell)) : 0;
    int count = 0;
    for (const std::string& line : splitLines(text.get())) {
        const int n = static_cast<int>(line.size());
        // Rounds up: 7 characters at 3 per line take (7 + 2) / 3 = 3 lines. An empty line still
        // counts as one.
        count += perLine > 0 ? std::max(1, (n + perLine - 1) / perLine) : 1;
    }
    return count;
}

float TestText::width()
{
    std::size_t chars = text.get().size();
    if (lineStyle.get() == WordWrap) {
        chars = 0;
        for (const std::string& line : splitLines(text.get()))
            chars = std::max(chars, line.size());
    }
    float w = static_cast<float>(chars) * advance * size.get() / 8.0f;
    if (maxWidth.get() > 0)
        w = std::min(w, maxWidth.get());
    return w;
}

Bitmap& TestText::render()
{
    if (!stale)
        return image;
    stale = false;
    ++renders;
    image.setSize(width(), height());
    Pixel* p = image.pixels();
    const int w = image.pixelWidth();
    const int h = image.pixelHeight();
    if (p == nullptr)
        return image;
    // Black ink on white: blue byte 0 under ink, 255 elsewhere.
    const int cell = std::max(1, static_cast<int>(advance * size.get() / 8.0f * image.scale()));
    // With rows of 12 pixels and cells of 6, ink covers pixel rows 2 to 9 and columns 0 to 4 of
    // each cell.
    const int rowHeight = std::max(1, h / lineCount());
    for (int y = 0; y < h; ++y) {
        const int row = y % rowHeight;
        for (int x = 0; x < w; ++x) {
            const bool ink = row >= 2 && row < rowHeight - 2 && (x % cell) != cell - 1;
            p[y * w + x] = ink ? makePixel(0, 0, 0, 0) : makePixel(0, 255, 255, 255);
        }
    }
    image.buildTextGammaTables(colour.get());
    return image;
}

} // namespace gui::test
