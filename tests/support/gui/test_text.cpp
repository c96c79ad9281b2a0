#include "support/gui/test_text.h"

#include <algorithm>

#include "gui/core/pixel.h"

namespace gui::test {

float TestText::width()
{
    float w = static_cast<float>(text.get().size()) * advance * size.get() / 8.0f;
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
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool ink = y >= 2 && y < h - 2 && (x % cell) != cell - 1;
            p[y * w + x] = ink ? makePixel(0, 0, 0, 0) : makePixel(0, 255, 255, 255);
        }
    }
    image.buildTextGammaTables(colour.get());
    return image;
}

} // namespace gui::test
