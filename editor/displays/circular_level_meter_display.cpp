/*
 * Shows a level as an arc that grows clockwise from the bottom of a ring. animate() fetches and
 * limits the level and asks for a repaint only when it has moved; paint() turns it into an angle,
 * splits that into a quadrant and a remainder, and redraws the mask only if the angle has changed
 * enough. The mask is the size of one quadrant, so finished quadrants are copied directly and just
 * the current one goes through it.
 */
#include "editor/displays/circular_level_meter_display.h"

#include <cmath>

#include "dsp/meters/level_source.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

CircularLevelMeterDisplay::CircularLevelMeterDisplay(gui::UserInterface& userInterface, gui::Animator* animator)
    : gui::Control(userInterface), animator(animator), ringImage(userInterface),
      mask(new gui::Bitmap(&userInterface.deviceBacking))
{
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
}

CircularLevelMeterDisplay::~CircularLevelMeterDisplay()
{
    // The animator was given this object's pointer, so it has to be withdrawn before the object
    // goes.
    if (animator != nullptr)
        animator->cancelAnimation(this);
    delete mask;
}

void CircularLevelMeterDisplay::refreshForScale()
{
    gui::Control::refreshForScale();
    // An angle of -1 lies outside the arc, so the next paint() draws the mask again.
    maskAngle = -1.0f;
}

void CircularLevelMeterDisplay::animate()
{
    // Without a source the last level stays.
    if (!enabled.get() || source == nullptr)
        return;
    float v = source->level(ILevelSource::currentLevel);
    // Written as a negated test so that NaN becomes the minimum too; NaN would differ from level
    // on every frame and repaint without end.
    if (!(v >= minimum.get()))
        v = minimum.get();
    if (v > maximum.get())
        v = maximum.get();
    if (v != level) {
        level = v;
        invalidateRect(localRect);
    }
}

void CircularLevelMeterDisplay::paint(gui::Canvas& canvas)
{
    const float span = maximum.get() - minimum.get();
    // An empty range shows the empty arc rather than dividing by zero.
    const float t = span != 0.0f ? (toDisplay(level) - minimum.get()) / span : 0.0f;
    const float sweepDegrees = static_cast<float>(sweep.get());
    // Twice the angle in degrees, which the factor pi / 360 turns into radians. With a sweep of
    // 300 the arc runs from 30 to 330 degrees; t = 0.25 gives sum = 210, so 105 degrees and
    // quadrant 1.
    const float sum = (360.0f - sweepDegrees) * 0.5f * 2.0f + t * sweepDegrees * 2.0f;
    const float a = static_cast<float>(static_cast<double>(sum) * 0.008726646259971648);
    const int q = static_cast<int>(static_cast<double>(a) * 0.6366197723675814);
    const int maskQuadrant = static_cast<int>(static_cast<double>(maskAngle) * 0.6366197723675814);

    const float W = width(), H = height();
    const float w = mask->logicalWidth(), h = mask->logicalHeight();
    const gui::Point d{-std::sin(a), std::cos(a)};
    auto along = [&d](gui::Point p) { return gui::Point{p.x + 1000.0f * d.x, p.y + 1000.0f * d.y}; };

    // The quadrant is compared as well because a tiny step across its border needs a wedge from
    // another corner.
    if (std::fabs(a - maskAngle) > 0.0025f || q != maskQuadrant) {
        maskAngle = a;
        ++maskRedrawCount;
        mask->clear();
        const gui::Color black{0, 0, 0, 255};
        gui::Point p0, p1;
        switch (q) {
        case 0:
            p0 = {w - 1.0f, 0.0f};
            p1 = {w - 1.0f, H};
            break;
        case 1:
            p0 = {w - 1.0f, h - 1.0f};
            p1 = {0.0f, h - 1.0f};
            break;
        case 2:
            p0 = {0.0f, h - 1.0f};
            p1 = {0.0f, 0.0f};
            break;
        default:
            p0 = {0.0f, 0.0f};
            p1 = {W, -1.0f};
            break;
        }
        // The wedge lies between the quadrant's starting edge and the level's direction; 1000
        // units put its far corner well outside the mask.
        mask->fillTriangle(p0, p1, along(p0), black);
    }

    gui::Bitmap& ring = ringImage.get();
    auto whole = [&](const gui::Rect& r) { canvas.drawBitmap(ring, r, r.topLeft(), 255); };
    auto masked = [&](const gui::Rect& r) { canvas.drawBitmapMasked(ring, r, r.topLeft(), *mask, {0.0f, 0.0f}, 255); };
    switch (q) {
    case 0:
        masked({0.0f, H - h, w, H});
        break;
    case 1:
        whole({0.0f, H - h, w, H});
        masked({0.0f, 0.0f, w, H - h});
        break;
    case 2:
        whole({0.0f, 0.0f, w, H});
        masked({w, 0.0f, W, h});
        break;
    default:
        whole({0.0f, 0.0f, w, H});
        whole({w, 0.0f, W, h});
        masked({w, h, W, H});
        break;
    }
}
