/*
 * Declares a display that owns a set of curves, the scroll and head state that moves them, the
 * tiles they are drawn into and a ring of peak labels. Each curve has its own source, column queue
 * and saved values, while speed, tile position and the pending reset live in the display and are
 * shared. Curves and the scroll state refer back to the display by reference, so it has to stay at
 * one address; its declared destructor and unique_ptr members rule out implicit copies and moves.
 */
#pragma once
// The scrolling history of levels and gain reduction. Curves are fed by audio
// history sources (reduced to one value per pixel column) or by level sources
// (one value per frame). Finished columns are drawn once into a ring of
// 32-pixel tiles that paint blits at their scrolled positions; each curve also
// keeps its recent values in dB so a change of scale can redraw from data.
// UI thread only.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "core/maths/aligned_buffer.h"
#include "core/maths/spline.h"
#include "core/threads/interval_timer.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/level_display.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/color.h"
#include "gui/core/gradient.h"
#include "gui/curves/curve.h"

class GenericPluginInterfaceBase;
class IAudioSource;
class ILevelSource;

namespace gui {
class Text;
}

class LevelTimeDisplay : public LevelDisplay
{
public:
    // Decides how the frames of one column become one value, so that a short event survives where
    // an average would hide it. Levels 0.2, 0.9, 0.5 give 0.9 with Maximum; gains 1.0, 0.4, 0.8
    // give 0.4 with Minimum.
    enum RealTimeOperation : std::int32_t {
        Maximum = 0, // a column keeps the largest value (levels)
        Minimum = 1, // a column keeps the smallest value (gain)
    };

    class Curve : public PropertyOwner
    {
    public:
        explicit Curve(LevelTimeDisplay& display);
        void propertyChanged(AbstractProperty* property) override;

        void reset(int level);
        // At 48000 frames per second and 120 columns per second, for example, a column covers 400
        // frames.
        void reduceHistory(std::int32_t framesPerColumn);
        void appendLevel(std::int32_t n);
        // The pointer carries no length, so the caller must provide room for n values.
        void consumeHistory(float* output, std::int32_t n);
        void drawColumns(gui::Canvas& canvas, const gui::BasicRect<float>& rect);
        void drawCurve(gui::Canvas& canvas, const gui::BasicRect<float>& rect, gui::ICurve& curve, int opacity);
        void drawIdleLine(gui::Canvas& canvas, const gui::BasicRect<float>& rect, int opacity);
        void rebuildColumns(std::int32_t from, std::int32_t to);
        void updateCompression();
        // Pixel row of a value as the sources deliver it (linear or dB).
        float rowOf(float value) const;
        // The unit matters because 0 is silence as a linear value but unity gain in dB, and the
        // saved values are in dB.
        float idleInDb() const;
        float strokeWidth() const;

        Property<int> bottomInset{nullptr, 0};
        Property<gui::Color> fillColour{this, gui::Color{0, 0, 0, 0}};
        Property<gui::Color> fillEndColour{this, gui::Color{0, 0, 0, 0}};
        Property<gui::Color> secondaryFillEndColour{this, gui::Color{0, 0, 0, 0}};
        Property<gui::Color> secondaryFillColour{this, gui::Color{0, 0, 0, 0}};
        Property<ILevelSource*> levelSource{nullptr, nullptr};
        Property<gui::Color> lineColour{this, gui::Color{255, 255, 255, 255}};
        Property<gui::Gradient> fillGradient{this, gui::Gradient{}};
        Property<int> heatTopOpacity{nullptr, 255};
        Property<float> heatTop{nullptr, 0.0f};
        Property<int> heatBottomOpacity{nullptr, 128};
        Property<float> heatBottom{nullptr, -60.0f};
        Property<bool> heatMode{this, false};
        Property<float> idleValue{this, 0.0f};
        Property<RealTimeOperation> operation{nullptr, Maximum};
        Property<float> smoothing{nullptr, 0.0f};
        Property<IAudioSource*> audioSource{nullptr, nullptr};
        Property<float> lineWidth{nullptr, 1.0f};
        Property<int> topInset{nullptr, 0};

        AlignedFloatBuffer columns;
        // Takes the address of columns, so columns must stay declared before it, and a curve must
        // not be relocated once built. The display holds curves through unique_ptr, which keeps
        // them in place when its vector grows.
        gui::Graph graph{&columns, 2};
        std::int32_t columnCount = 0;
        LevelTimeDisplay& display;
        std::int32_t savedCount = 0;
        AlignedFloatBuffer saved;
        bool primed = false;
        bool hasVisibleStyle = true;
        std::int32_t drawnExtent = 0;
        float levelPoints[4] = {0, 0, 0, 0};
        float peak = 0.0f;
        std::int32_t peakAge = 0;
        // A minimum of positive gains taken against this initial 0 would stay 0, so the first
        // frame of a column has to replace it rather than be compared with it.
        float running = 0.0f;
        std::int32_t runningFrames = 0;
        std::vector<float> history;
        std::int32_t historyPos = 0;
        std::int32_t historyCount = 0;
        std::deque<float> columnQueue;
        std::int32_t maxColumnsPerPull = 0;
        std::deque<std::int32_t> pullCounts;
        float smoothed = 0.0f;
        std::int32_t flatRun = 100000;
        float flatRow = 0.0f;
    };

    class ScrollState
    {
    public:
        explicit ScrollState(LevelTimeDisplay& display) : display(display) {}
        float headPosition() const;

        // Starts at the step that 120 pixels per second, the default speed, gives at 60 frames per
        // second: 120 / 60 = 2.
        float smoothedStep = 2.0f;
        float step = 0.0f;
        float effectivePixelsPerSecond = 0.0f;
        float phase = 0.0f;
        LevelTimeDisplay& display;
        // Deleted through the base type, so IntervalTimer needs a virtual destructor.
        std::unique_ptr<IntervalTimer> timer{new WindowsIntervalTimer()};
    };

    struct PeakLabel
    {
        float value = 0.0f;
        // Position and state share this field, so a real position must never equal either marker.
        std::int32_t x = -1024; // -1024 free, -1023 pending
        // The label has no destructor of its own and does not free these raw pointers.
        gui::Text* text = nullptr;
        gui::Animator* animator = nullptr;
        gui::Control* control = nullptr;
        int flags = 1;
        int hiddenOpacity = 0;
        int shownOpacity = 255;
        int* opacityTarget = nullptr;
        bool visible = false;
        int opacity = 0;

        void show();
        void hide();
    };

    struct PeakLabels
    {
        std::int32_t tracking = 0;
        // Unlike the references in Curve and ScrollState this starts null, so it must be set
        // before use.
        LevelTimeDisplay* display = nullptr;
        std::vector<std::unique_ptr<PeakLabel>> labels;
        // Wraps any index, negative ones included, onto ten slots: 13 gives 3, and -1 gives (-1 +
        // 10) % 10 = 9, where a plain % would leave -1. Indices ten apart share a label, and
        // labels must already hold ten entries because nothing is checked here.
        PeakLabel& at(std::int32_t i) { return *labels[std::size_t(((i % 10) + 10) % 10)]; }
    };

    explicit LevelTimeDisplay(GenericPluginInterfaceBase& editor);

    void propertyChanged(AbstractProperty* property) override;
    ~LevelTimeDisplay() override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void animate() override;

    // Secondary comes before fill and all three colours have the same type, so swapped arguments
    // still compile.
    std::int32_t addCurve(IAudioSource* source, RealTimeOperation op, gui::Color line, gui::Color secondary,
                          gui::Color fill);

    void estimateScrollStep();
    void pullHistory();
    void advanceHead();
    void resetIfNeeded();
    // Keeps the strongest request, so several callers can ask before the reset is handled: 2
    // followed by 1 stays 2.
    void requestReset(std::int32_t level) { resetLevel = std::max(resetLevel, level); }
    void renderTile(std::int32_t index);
    void updateOpaque();
    void backgroundImageChanged();
    void updateLabels();
    void paintLabels(gui::Canvas& canvas);
    void compressLabels();
    // Both speeds start at 120, so switching autoTimeScale before either has changed causes no
    // jump.
    float currentSpeed() const { return autoTimeScale ? autoPixelsPerSecond : pixelsPerSecond.get(); }
    float sampleRate() const;
    float backingScale() const;
    // Signed, so it can be compared with currentTile and other signed indices without an unsigned
    // conversion.
    std::int32_t tileCount() const { return std::int32_t(tiles.size()); }

    Property<bool> sizeToBackground{nullptr, true};
    Property<int> curveOpacity{nullptr, 255};
    Property<float> headImageOffset{nullptr, 0.0f};
    // The default of -1 cannot index curves, so check it before any lookup.
    Property<int> labelledCurve{nullptr, -1};
    Property<gui::Color> fadeColour{this, gui::Color{0, 0, 0, 255}};
    Property<int> fadeWidth{this, 0};
    LimitedProperty<float> sweepAmount{nullptr, 0.0f, 0.0f, 1.0f};
    Property<float> pixelsPerSecond{this, 120.0f};

    std::unique_ptr<gui::Bitmap> backgroundImage;
    std::unique_ptr<gui::Bitmap> headImage;
    std::unique_ptr<gui::Bitmap> labelImage;
    std::vector<std::unique_ptr<Curve>> curves;
    // Receives the display while it is still being constructed; members declared below, such as
    // scroll and tiles, do not exist yet at that point.
    DisplayGrid grid{*this};
    // Starts at 0, unlike headFrames, so it cannot serve as a divisor until it has been set.
    std::int32_t compressFrames = 0;
    float autoPixelsPerSecond = 120.0f;
    std::int32_t compressFrame = 0;
    bool autoTimeScale = false;
    GenericPluginInterfaceBase& editor;
    ScrollState scroll{*this};
    float headEase = 1.0f;
    std::int32_t headFrames = 1;
    int idleLineFade = 255;
    float headX = 0.0f;
    Spline headCurve{0.7, 0.06, 0.6, 0.92};
    std::int32_t headFrame = 1;
    std::int32_t headState = 0;
    PeakLabels peakLabels;
    std::int32_t resetLevel = 0;
    std::int32_t currentTile = 0;
    std::int32_t tileFill = 0;
    // A 300-pixel span fits 10 tiles when aligned (10 * 32 = 320) but can touch 11 when it starts
    // inside a tile.
    std::vector<std::unique_ptr<gui::Bitmap>> tiles;
};
