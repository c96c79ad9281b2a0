#pragma once
// Pieces the display tests share: a level source set by hand, a display
// painted alone into a bitmap of its size, and a colour match that allows for
// premultiplied rounding.
#include <cstdlib>
#include <memory>
#include <string>

#include "dsp/meters/level_source.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/device_backing.h"
#include "support/gui/picture.h"

namespace displaytest {

struct FakeLevelSource : ILevelSource
{
    Detection detection() override { return maximumType; }
    float level(Info info) override
    {
        ++reads;
        return info == heldPeak ? peak : current;
    }
    void resetPeak() override { ++resets; }
    void resetClip() override {}
    float current = -180.0f;
    float peak = -180.0f;
    int reads = 0;
    int resets = 0;
};

// Paints the control alone into a bitmap of its size; keeps a picture under
// the name unless it is empty.
inline std::unique_ptr<gui::Bitmap> renderAlone(gui::DeviceBacking& backing, gui::Control& c,
                                                const std::string& pictureName)
{
    auto image = std::make_unique<gui::Bitmap>(&backing);
    image->setSize(c.width(), c.height());
    image->clear();
    gui::Canvas canvas(image.get());
    canvas.clip = c.localRect;
    c.paint(canvas);
    if (!pictureName.empty())
        testsupport::savePicture(*image, pictureName);
    return image;
}

// Within one step per colour channel, alpha exact.
inline bool nearColour(gui::Color a, gui::Color b)
{
    return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1 && a.a == b.a;
}

} // namespace displaytest
