#pragma once
// The static transfer curve of the compressor: output level over input level
// on two axes that share one scale, a grid on each, the part below the current
// input level in the active colours and a dashed pair of threshold lines. The
// curve is sampled once per pixel column and kept until it goes stale.
// UI thread only.
#include <memory>

#include "core/events/property.h"
#include "core/maths/aligned_buffer.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/level_display.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/color.h"
#include "gui/core/geometry.h"
#include "gui/core/gradient.h"
#include "gui/curves/curve.h"

class ILevelSource;
class TransformSource;

class KneeDisplay : public LevelDisplay
{
public:
    // The grid of the input axis, mapped through the mirrored axis.
    class HorGrid : public DisplayGrid
    {
    public:
        explicit HorGrid(KneeDisplay& display);
        ~HorGrid() override;
        float valueToPixel(float value) override;
        float pixelToValue(float pixel) override;
        bool usesDisplayMapping() override { return true; }

        KneeDisplay& display;
    };

    KneeDisplay(gui::UserInterface& userInterface, gui::Animator* animator);

    void propertyChanged(AbstractProperty* property) override;
    ~KneeDisplay() override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void animate() override;
    float mirrorEdgePixel() const override;

    // The fill gradient for one part, continuous across both parts.
    gui::Gradient gradientForSpan(const gui::BasicRect<float>& span) const;
    void rebuildDashStrips();
    void updateGridRange();

    Property<gui::Color> activeFillColour{this, gui::Color{255, 0, 0, 60}};
    Property<gui::Color> inactiveFillColour{this, gui::Color{255, 255, 255, 20}};
    Property<gui::BasicRect<float>> curveInsets{nullptr, gui::BasicRect<float>{}};
    Property<gui::Color> activeLineColour{this, gui::Color{255, 0, 0, 255}};
    Property<gui::Color> inactiveLineColour{this, gui::Color{255, 255, 255, 255}};
    Property<gui::Gradient> fillGradient{this, gui::Gradient{}};
    Property<gui::Color> thresholdColour{this, gui::Color{0, 0, 0, 0}};
    Property<gui::BasicRect<float>> thresholdInsets{nullptr, gui::BasicRect<float>{}};
    Property<float> dashLength{this, 0.0f};
    Property<float> mirrorEdge{this, -1.0f};
    float inputLevel = 0.0f;
    AlignedFloatBuffer curveColumns;
    gui::Graph curve{&curveColumns, 2};
    gui::CurveStyle curveStyle;
    HorGrid inputGrid{*this};
    ILevelSource* levelSource = nullptr;
    bool curveValid = false;
    TransformSource* transformSource = nullptr;
    std::unique_ptr<gui::Bitmap> horizontalDashStrip;
    std::unique_ptr<gui::Bitmap> verticalDashStrip;
    DisplayGrid outputGrid{*this};

private:
    void sampleCurve();
    void drawPart(gui::Canvas& canvas, const gui::BasicRect<float>& part, gui::Color line, gui::Color fill);
    void drawThresholdLines(gui::Canvas& canvas);
};
