#pragma once
// A sliding switch: a thumb image moving along a track image, with an
// optional fill on one side of the thumb. With fewer than 100 steps it is a
// stepped selector (a click on the track jumps there, a drag snaps from
// position to position); with more it is a slider. Its orientation follows
// its shape.
#include <cstdint>
#include <memory>

#include "gui/controls/drag_tracker.h"
#include "gui/controls/rollover_value_control.h"
#include "gui/core/alignment.h"
#include "gui/core/bitmap.h"

namespace gui {

class Switch : public RolloverValueControl
{
public:
    // The images shared by several switches; the user interface owns it.
    class Style : public Component
    {
    public:
        explicit Style(UserInterface& userInterface);
        ~Style() override;

        // Only the thumb is hit and reported as the painted area.
        Property<bool> thumbOnly{nullptr, false};
        std::unique_ptr<Bitmap> track;
        std::unique_ptr<Bitmap> trackHover; // may be null
        std::unique_ptr<Bitmap> thumb;
        std::unique_ptr<Bitmap> thumbHover;
        std::unique_ptr<Bitmap> fill;      // may be null
        std::unique_ptr<Bitmap> fillHover; // may be null
    };

    Switch(UserInterface& userInterface, Style* style);

    ~Switch() override;
    BasicRect<float> drawRect() override;
    int hitAlpha(BasicPoint<float> point) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void paint(Canvas& canvas) override;
    void resized() override;
    void valuePropertyChanged(AbstractProperty* property) override;

    virtual bool thumbHit(BasicPoint<float> point);
    // Fewer than 100 steps.
    virtual bool isStepped();
    virtual void updateThumbHover(BasicPoint<float> point);

    // The thumb's offset along the axis for the point, -1 outside.
    float positionAt(BasicPoint<float> point) const;
    // The nearest position's value, minimum - 1 outside.
    std::int32_t valueAt(BasicPoint<float> point) const;
    // The thumb's length along the axis, whole pixels.
    float thumbLength() const;
    // The rectangle the thumb is drawn and hit in.
    BasicRect<float> thumbRect() const;
    Style* currentStyle() const { return style; }

    Property<bool> autoSize{this, true};
    Property<float> startMargin{this, 0.0f};
    Property<float> endMargin{this, 0.0f};
    Property<Direction> direction{this, Direction(2)};
    Property<bool> trackInHalves{this, false};
    NotifyEvent hoverPositionEvent;
    bool savedAcceleration = false;
    // 1 while a value change should glide the thumb.
    std::int32_t animateThumb = 0;
    BasicPoint<float> thumbPosition{0.0f, 0.0f};
    RolloverManager trackRollover;
    float travel = 0.0f;
    bool dragging = false;
    std::int32_t dragValue = 0;
    DragTracker tracker;
    BasicPoint<float> lastPoint{0.0f, 0.0f};
    bool ignoreNextMove = false;
    std::int32_t vertical = 1;
    std::int32_t hoverPosition = -1;
    Style* style;

protected:
    void computeTravel();
    void placeThumb();
    void applyAutoSize();
    void setHoverPosition(std::int32_t v);
    // The track or fill pair at the track's hover opacity; null for nothing to draw.
    Bitmap* trackImage(Bitmap* normal, Bitmap* hover, int& opacity);
    std::unique_ptr<Bitmap> fillBlend;
};

} // namespace gui
