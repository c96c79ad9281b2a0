#pragma once
// The platform text: measures and renders a gui::Text with FreeType, faces
// found by fontconfig, into a bitmap of its own. Black glyphs on white are
// coloured by the bitmap's text gamma tables. Lines break at line feeds
// (CR LF and lone CR too); a positive maxWidth limits the width and selects
// plain cutting, an end ellipsis or word wrapping. "&" is drawn as it is.
// No complex shaping or bidirectional reordering: one glyph per code point,
// left to right.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/core/bitmap.h"
#include "gui/core/device_backing.h"
#include "gui/core/text.h"
#include "platform/fonts/font_library.h"

namespace gui {

class WindowsText : public Text, public DeviceBacking::BackingScaleListener
{
public:
    explicit WindowsText(DeviceBacking& backing);
    ~WindowsText() override;

    // The font of a text at an interface scale: em height
    // MulDiv(trunc(size), floor(scale x 96 + 0.7), 72) pixels; an empty name
    // gives the default face.
    static platform::FontRequest createFont(const Text& text, float scale);

    void update() override;
    Bitmap& render() override;
    float height() override;
    float baselineOffset() override;
    float width() override;
    void backingScaleChanged() override;

    // The family fontconfig found for the current font.
    std::string faceName();
    // Measured size in device pixels (measures when needed).
    std::int32_t pixelWidth();
    std::int32_t pixelHeight();
    std::int32_t state() const { return layoutState; }
    // The lines as they are drawn (after wrapping and ellipsis), UTF-8.
    std::vector<std::string> lines();

private:
    void measure();
    float scale() const;

    std::int32_t measuredHeight = 0;
    std::int32_t measuredWidth = 0;
    std::unique_ptr<Bitmap> image;
    DeviceBacking* backing;
    // 0 image valid, 1 measured, 2 must be measured and rendered.
    std::int32_t layoutState = 0;
};

} // namespace gui
