/*
 * Changes what image loading finds under a name for as long as an object lives: one class puts an
 * encoded PNG into the override map, the other adds names to the hidden set. Both tables are
 * shared, so scopes on the same name must end in the reverse order of their start to bring the
 * earlier state back.
 */
#include "support/gui/scoped_image_resource.h"

#include "gui/core/bitmap.h"
#include "gui/core/pixel.h"
#include "gui/render/png_writer.h"
#include "platform/paths.h"
#include "platform/resources.h"

namespace gui::test {

Color ScopedImageResource::patternColour(Pattern pattern, Color colour, int x, int y)
{
    switch (pattern) {
    case Pattern::checker:
        // Pixel (0, 0) gets the colour and (1, 0) white, which is opaque even when the colour is
        // not.
        return ((x + y) & 1) != 0 ? Color{255, 255, 255, 255} : colour;
    case Pattern::columns:
        // Red repeats after 256 columns: column 300 gets 44.
        return Color{static_cast<std::uint8_t>(x & 255), colour.g, colour.b, colour.a};
    default:
        return colour;
    }
}

ScopedImageResource::ScopedImageResource(const std::string& fileName, int width, int height, Pattern pattern,
                                         bool twoX, Color colour)
{
    // The names image loading asks the override map for.
    resourceKey = twoX ? makeHiResName(fileName) : fileName;

    Bitmap image;
    image.setPixelSize(width, height);
    Pixel* p = image.pixels();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Color c = patternColour(pattern, colour, x, y);
            const std::uint32_t a = c.a;
            // Premultiplies with rounding to nearest: 201 at alpha 128 is about 100.9 and becomes
            // 101.
            auto pre = [a](std::uint32_t v) { return (v * a + 127) / 255; };
            p[y * width + x] = makePixel(255 - a, pre(c.r), pre(c.g), pre(c.b));
        }
    }
    image.transparency = colour.a != 255;

    ResourceOverrideMap& map = resourceOverrides();
    // If the name is absent, previous stays empty and the destructor erases the entry instead of
    // restoring one.
    auto it = map.find(resourceKey);
    if (it != map.end())
        previous = it->second;
    map[resourceKey] = encodePng(image);
}

ScopedImageResource::~ScopedImageResource()
{
    ResourceOverrideMap& map = resourceOverrides();
    if (previous)
        map[resourceKey] = *previous;
    else
        map.erase(resourceKey);
}

ScopedMissingResource::ScopedMissingResource(const std::string& fileName, bool bothScales)
{
    std::vector<std::string> names{fileName};
    if (bothScales)
        names.push_back(makeHiResName(fileName));
    // Remembers just the names this object hid itself, so an inner scope does not reveal what an
    // outer one still hides.
    for (const std::string& name : names)
        if (hiddenResources().insert(name).second)
            added.push_back(name);
}

ScopedMissingResource::~ScopedMissingResource()
{
    for (const std::string& name : added)
        hiddenResources().erase(name);
}

} // namespace gui::test
