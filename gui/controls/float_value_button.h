#pragma once
// A button whose value is dragged along one axis and turned by the wheel,
// optionally on a coarse grid of steps; and the level button, which shows
// its value as a bar pre-rendered into a normal and a hover image.
#include <cstdint>
#include <memory>

#include "gui/controls/button.h"
#include "gui/controls/drag_tracker.h"
#include "gui/core/alignment.h"

namespace gui {

class FloatValueButton : public Button
{
public:
    explicit FloatValueButton(UserInterface& userInterface, Style* style = nullptr);

    ~FloatValueButton() override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void valuePropertyChanged(AbstractProperty* property) override;

    // Tracker steps as a value change: on the grid of stepCount steps from
    // 0 to maximum, a value between grid points first moves to the next one.
    std::int32_t snapToGrid(std::int32_t steps);

    // A drag across the axis hands the press to the parent.
    Property<bool> dragToParent{nullptr, false};
    // Vertical: dragging up raises the value; horizontal: dragging right.
    Property<Orientation> orientation{nullptr, orientationVertical};
    // Grid steps over the range; 0: every value is a step.
    Property<int> stepCount{this, 0};
    bool dragging = false;
    DragTracker tracker;
    // The pointer's window coordinate along the axis at the previous event.
    float lastCoordinate = 0.0f;

private:
    float axisCoordinate(BasicPoint<float> window) const
    {
        return orientation.get() == orientationVertical ? window.y : window.x;
    }
};

class LevelButton : public FloatValueButton
{
public:
    explicit LevelButton(UserInterface& userInterface, Style* style = nullptr);

    ~LevelButton() override;
    void paintState(Canvas& canvas, int which) override;
    void refreshForScale() override;
    void resized() override;
    void valuePropertyChanged(AbstractProperty* property) override;
    void setStyle(Style* newStyle) override;

    // Renders the normal and the hover look with their bars.
    void rebuildImages();
    // The bar for the current value, from the bar image.
    void paintLevel(Canvas& canvas, Bitmap& bar, int alpha);

    // Shows the bar image unscaled up to the level instead of stretching it.
    Property<bool> revealBar{this, false};
    // End cap of the stretched bar and its inset at both ends.
    Property<float> barCap{this, 0.0f};
    // Part of the width the bar always covers beyond its caps.
    Property<int> barOffset{this, 0};
    Property<bool> showLevel{this, true};
    std::unique_ptr<Bitmap> levelHoverImage;
    std::unique_ptr<Bitmap> levelImage;

private:
    // Style image 4, or 3 when 4 is empty.
    Bitmap& hoverBar();
};

} // namespace gui
