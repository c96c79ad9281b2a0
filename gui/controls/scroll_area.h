#pragma once
// A window onto children that together are larger than the control: the
// area moves its children as it scrolls by the wheel, touch panning with a
// fling, its scroll bars and their gutters, or on request so that a child
// or a rectangle becomes visible.
#include <cstdint>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/controls/button.h"
#include "gui/core/animator.h"

namespace gui {

class Timer;

class ScrollArea : public AnimatedControl
{
public:
    // The thumb of one axis, supplied by the owner; a press on it drags the area.
    class ScrollBar : public Button
    {
    public:
        explicit ScrollBar(UserInterface& userInterface, Style* style = nullptr) : Button(userInterface, style) {}
        void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    };

    // The track under a scroll bar: a click pages, holding it lets the thumb
    // jump to the pointer and follow it.
    class ScrollBarGutter : public AnimatedControl
    {
    public:
        static constexpr int holdMs = 500;
        static constexpr float snapZone = 20.0f;

        explicit ScrollBarGutter(ScrollArea& area);
        ~ScrollBarGutter() override;
        void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
        void mouseMove(BasicPoint<float> point, int modifiers) override;
        void mouseUp(int button, BasicPoint<float> point, int modifiers) override;

        // 0 along x (the longer side is the width), 1 along y.
        int axis() const { return width() >= height() ? 0 : 1; }
        // Moves the position so that the bar lands at the point along the axis.
        void jumpTo(float p);
        void holdExpired();

        ScrollArea* area;
        ValueAnimation<float, LimitedProperty<float>>* pageAnimation = nullptr;
        Timer* holdTimer;
        BasicPoint<float> pressPoint;
        bool pressed = false;
        bool dragMode = false;

    private:
        // Runs the position to target (clamped and set at once without an animator).
        void moveTo(float target);
    };

    explicit ScrollArea(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~ScrollArea() override;
    void handlePosted(int argument, int channel) override;
    void unlink(Component* component) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void childChanged(Control* child, int kind) override;
    void resized() override;
    void touch(const TouchRecord& record, BasicPoint<float> point) override;

    // Axis 0 x (along the bottom edge), 1 y (along the right edge); the area
    // owns the bar and deletes the one it replaces.
    void setScrollBar(int axis, ScrollBar* bar);
    ScrollBar* scrollBar(int axis) const { return bars[axis & 1]; }
    ScrollBarGutter* gutter(int axis) const { return gutters[axis & 1]; }
    void setScrollX(float x);
    void revealChild(Control* child, bool animate);
    void revealRect(Control* child, BasicRect<float> rect, bool animate);
    // The union of the children's bounds, without bars, gutters and excluded flexible children.
    BasicRect<float> contentBounds() const;

    void updateLimits();
    void updateContentSize();
    void applyScroll();
    void layoutBars();
    void updateGutters();

    LimitedProperty<float>& positionOf(int axis) { return axis == 0 ? scrollX : scrollY; }
    float contentLength(int axis) const { return axis == 0 ? contentWidth.get() : contentHeight.get(); }
    float viewLength(int axis) const { return axis == 0 ? width() : height(); }

    Property<bool> unbounded{this, false};
    Property<bool> marginsWhenScrollable{this, false};
    Property<bool> autoContentSize{this, true};
    Property<bool> showGutters{this, false};
    Property<float> scrollMarginX{this, 0.0f};
    Property<float> contentInsetX{this, 0.0f};
    Property<float> trailingWidth{this, 0.0f};
    LimitedProperty<float> scrollX{this, 0.0f, 0.0f, 0.0f};
    Property<float> contentWidth{this, 0.0f};
    Property<BasicRect<float>> revealInsets{nullptr, BasicRect<float>{}};
    Property<float> scrollMarginY{this, 0.0f};
    Property<float> contentInsetY{this, 0.0f};
    LimitedProperty<float> scrollY{this, 0.0f, 0.0f, 0.0f};
    Property<float> contentHeight{this, 0.0f};

    // Receives every wheel event of the area as well.
    Control* wheelPartner = nullptr;
    NotifyEvent contentSizeChanged;
    NotifyEvent scrolled;
    ScrollBar* draggedBar = nullptr;
    // 0 none, 1 a fling runs, 2 a press stopped a fling.
    std::int32_t flingState = 0;
    // 0 none, 1 dragging a scroll bar, 3 wheel gesture, 4 touch pan.
    std::int32_t dragState = 0;
    BasicPoint<float> pressPoint;
    BasicPoint<float> lastMovePoint;
    BasicPoint<float> pressPosition;
    double lastMoveTime = 0.0;
    // Position units per second.
    BasicPoint<float> velocity;
    BasicPoint<float> appliedOffset;

private:
    bool isOwnPart(const Control* child) const;
    void cancelPositionAnimations();
    void startFling();
    static double nowSeconds();

    ScrollBar* bars[2] = {nullptr, nullptr};
    ScrollBarGutter* gutters[2] = {nullptr, nullptr};
    bool movingChildren = false;
};

} // namespace gui
