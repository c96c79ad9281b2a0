#pragma once
// The labelled grid of value lines behind a display. It belongs to an owner
// control and maps values either through the owner's level-display mapping or
// through its own linear range, keeps lines and labels a minimum pixel
// distance apart, fades lines towards the edges and renders all labels once
// into a cached bitmap. UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "editor/displays/vector_property.h"
#include "gui/core/alignment.h"
#include "gui/core/bitmap.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/device_backing.h"
#include "gui/core/geometry.h"

namespace gui {
class Canvas;
class Text;
} // namespace gui

class LevelDisplay;

class DisplayGrid : public PropertyOwner, public gui::DeviceBacking::BackingScaleListener
{
public:
    enum LabelPosition : std::int32_t {
        labelsInside = 0, // inside the grid area
        labelsInMargin = 1, // in the inset margin
    };

    struct Line
    {
        float pixel = 0;
        float value = 0;
        bool labelled = false;
        bool isExplicit = false;
    };

    explicit DisplayGrid(gui::Control& owner);
    DisplayGrid(const DisplayGrid&) = delete;
    DisplayGrid& operator=(const DisplayGrid&) = delete;

    void propertyChanged(AbstractProperty* property) override;
    ~DisplayGrid() override;
    virtual float valueToPixel(float value);
    virtual float pixelToValue(float pixel);
    virtual bool usesDisplayMapping();
    void backingScaleChanged() override;

    void paint(gui::Canvas& canvas);
    // Places the lines; leaves state 0 when the axis is degenerate.
    void computeLines();
    // The grid area in owner coordinates.
    gui::BasicRect<float> area() const;

    Property<gui::BasicRect<float>> insets{this, gui::BasicRect<float>{}};
    Property<float> valueOffset{this, 0.0f};
    Property<float> origin{this, 0.0f};
    // Zero-terminated steps for level axes; null means 3, 6, 10, then +10.
    Property<const float*> stepTable{this, nullptr};
    Property<bool> showLabels{this, true};
    Property<bool> visible{this, true};
    VectorProperty<gui::BasicRect<float>> exclusions{this};
    Property<gui::BasicRect<float>> fades{this, gui::BasicRect<float>{}};
    Property<gui::Alignment> labelAlignment{this, gui::alignLeft};
    Property<std::string> labelFormat{this, std::string("%.2f")};
    Property<float> labelValueOffset{this, 0.0f};
    Property<float> labelGap{this, 8.0f};
    Property<LabelPosition> labelPosition{this, labelsInMargin};
    Property<LevelDisplay*> levelDisplay{this, nullptr};
    Property<gui::Color> lineColour{this, gui::Color{0, 0, 0, 255}};
    Property<float> maximum{this, 1.0f};
    Property<float> maximumInset{this, 0.0f};
    Property<float> minSpacing{this, 30.0f};
    Property<float> minimum{this, -1.0f};
    Property<float> minimumInset{this, 0.0f};
    Property<gui::Orientation> orientation{this, gui::orientationVertical};
    Property<float> pixelShift{this, 0.0f};
    VectorProperty<float> values{this};
    Property<gui::Color> zeroLineColour{this, gui::Color{0, 0, 0, 255}};

    gui::Control& owner; // not owned
    std::unique_ptr<gui::Bitmap> labelBitmap;
    gui::Point labelOrigin;
    std::vector<Line> lines;
    std::unique_ptr<gui::Text> labelText;
    // 0 stale, 1 lines placed, 2 labels rendered.
    std::int32_t state = 0;

private:
    void sizeLabelBitmap();
    void drawLabel(float pixel);
    void paintLine(gui::Canvas& canvas, const Line& line, float scale);
    float backingScale() const;
};

// A plain control that shows one grid.
class DisplayGridControl : public gui::Control
{
public:
    explicit DisplayGridControl(gui::UserInterface& userInterface);
    ~DisplayGridControl() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;

    DisplayGrid grid{*this};
};
