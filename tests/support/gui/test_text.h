#pragma once
// A deterministic text for GUI tests: every character advances 6 logical
// pixels and the text is 12 high at size 8 (both scale with size / 8); its
// glyph mask inks each character cell fully except the cell's last column
// and the top and bottom two rows, so pictures are predictable. With line
// style 2 a line feed starts a new line (a trailing one adds none, as with
// real text) and lines longer than maxWidth wrap by characters.
#include <memory>

#include "gui/core/bitmap.h"
#include "gui/core/text.h"

namespace gui::test {

class TestText : public Text
{
public:
    explicit TestText(DeviceBacking* backing = nullptr) : image(backing) {}

    static constexpr float advance = 6.0f;
    static constexpr float lineHeight = 12.0f;

    void update() override
    {
        stale = true;
        Text::update();
    }
    Bitmap& render() override;
    float height() override { return lineHeight * size.get() / 8.0f * static_cast<float>(lineCount()); }
    float width() override;
    // The number of lines the text takes.
    int lineCount();

    int renders = 0;

private:
    Bitmap image;
    bool stale = true;
};

} // namespace gui::test
