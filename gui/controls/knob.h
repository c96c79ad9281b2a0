#pragma once
// The rotary value control: a background with a hover fade and a knob image
// rotated to the value's angle. Dragged linearly, turned on its ring, moved
// by the wheel, reset by the reset modifier and, without a background, set
// by clicking an angle. Angles are in turns: 0 points up, growing clockwise.
#include <array>
#include <cstdint>
#include <memory>

#include "gui/controls/drag_tracker.h"
#include "gui/controls/rollover_value_control.h"
#include "gui/core/alignment.h"
#include "gui/core/bitmap_resource_list.h"

namespace gui {

class Knob : public RolloverValueControl
{
public:
    // The look shared by several knobs; the user interface owns it and its
    // settings notify nobody.
    class Style : public Component
    {
    public:
        explicit Style(UserInterface& userInterface);
        ~Style() override;

        // Indices into the window's shared image list (-1 none) for images
        // 0 to 3; images 4 and 5 become empty; a zero ringOuterRadius becomes
        // half the background's width less 2.
        void setImages(int background, int backgroundHover, int knob, int knobHover);

        Property<float> ringAngleMargin{nullptr, 30.0f};
        Property<float> ringOuterRadius{nullptr, 0.0f};
        Property<float> ringInnerRadius{nullptr, 2.0f};
        Property<float> inset{nullptr, 0.0f};
        Property<BasicRect<float>> edgeInsets{nullptr, BasicRect<float>{}};
        // 0 background, 1 background hover, 2 knob, 3 knob hover, 4 knob with
        // the pointer on its ring, 5 knob while turned on its ring.
        std::array<ImageRef, 6> images;
    };

    Knob(UserInterface& userInterface, Style* style);

    ~Knob() override;
    BasicRect<float> drawRect() override;
    void paintState(Canvas& canvas, int which) override;
    int hitAlpha(BasicPoint<float> point) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void refreshForScale() override;
    void paint(Canvas& canvas) override;
    void valuePropertyChanged(AbstractProperty* property) override;

    virtual void setStyle(Style* newStyle);
    // False when the modifiers mean Fine and the knob has a background.
    virtual bool canTurn(std::int32_t modifiers);

    float angleOfValue(std::int32_t v) const;
    std::int32_t valueAtAngle(float x) const;
    float pointAngle(BasicPoint<float> point) const;
    // The value's angle on a circle of radius 4 x height around the centre.
    BasicPoint<float> pointOfValue(std::int32_t v) const;
    // Within halfWidth degrees of the centre angle and between the ring radii.
    bool onRing(BasicPoint<float> point, float centre, float halfWidth) const;
    void sizeToImage();
    Style* currentStyle() const { return style; }
    bool rotatedImageStale() const;
    // How many times the rotated knob image was rendered.
    std::int32_t rotatedRenders() const { return renders; }

    Property<bool> acceleration{this, true};
    Property<Orientation> orientation{this, orientationVertical};
    Property<bool> roundHit{nullptr, false};
    Property<bool> limitRotaryJump{nullptr, true};
    Property<float> angleRange{this, 300.0f};
    Property<float> angleOffset{this, 0.0f};
    Property<bool> showDefaultWhenDisabled{this, false};
    Property<float> fineFactor{this, 0.1f};
    Property<BasicRect<float>> drawOffsets{nullptr, BasicRect<float>{}};
    float angle = 0;
    float rotaryStartAngle = 0;
    DragTracker tracker;
    float pressAngle = 0;
    float lastCoordinate = 0;
    // 0 none, 1 linear drag, 2 turning on the ring.
    std::int32_t dragMode = 0;
    std::unique_ptr<Bitmap> rotatedImage;
    float cachedAngle = -10.0f;
    bool cachedDragging = false;
    std::int32_t cachedRingState = 0;
    // 0 pointer outside, 1 over the knob, 2 over the ring near the pointer.
    std::int32_t ringState = 0;
    // 0 normal, 1 the pointer came near the centre, 2 the move after that.
    std::int32_t rotaryJumpState = 0;
    Style* style;

protected:
    void updateAngle();
    bool hasBackground() const;
    // Renders rotatedImage again when it is stale.
    void refreshRotatedImage();

private:
    std::int32_t renders = 0;
};

} // namespace gui
