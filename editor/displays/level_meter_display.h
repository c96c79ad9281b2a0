#pragma once
// The segmented bar meter: up to 16 channels, each with a main and an
// optional secondary level source, drawn as bars with a held-peak marker,
// ordered and grouped by the channel layout, with speaker labels beside the
// bars. The meter renders an unlit and a fully lit picture of itself once per
// size, scale or layout and paints each frame by copying rectangles of the
// lit picture over the unlit one. UI thread only.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/channel_layout.h"
#include "editor/control_change_manager.h"
#include "editor/displays/level_display.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/component.h"
#include "gui/core/geometry.h"
#include "gui/core/gradient.h"

class ILevelSource;

namespace gui {
class Bitmap;
class Canvas;
} // namespace gui

class LevelMeterDisplay : public LevelDisplay
{
public:
    enum ChannelGrouping : std::int32_t {
        groupByLayout = 0,
        groupNone = 1,
        groupAllCombined = 2,
    };

    // The look of one or more meters; the window owns it.
    class Style : public gui::Component
    {
    public:
        explicit Style(gui::UserInterface& userInterface);

        // Bar and background image of the same size (two empty images count).
        bool hasFullSizeBarImage() const;

        Property<int> gapAlpha{nullptr, 128};
        Property<ChannelGrouping> channelGrouping{nullptr, groupByLayout};
        gui::ImageRef backgroundImage;
        gui::Gradient backgroundGradient;
        gui::Gradient unlitGradient;
        gui::ImageRef labelImage;
        gui::ImageRef barImage;
        gui::Gradient litGradient;
        gui::ImageRef capImage;
    };

    struct Slot
    {
        ILevelSource* source = nullptr; // not owned
        float level = -180.0f;
        float peak = -180.0f;
    };

    static constexpr int maxChannels = 16;

    // The style must outlive the meter.
    LevelMeterDisplay(Style& style, gui::Animator* animator);

    void propertyChanged(AbstractProperty* property) override;
    ~LevelMeterDisplay() override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void updateValueRange() override;
    virtual std::int32_t channelGroup(std::int32_t position) const;
    virtual std::int32_t barPosition(std::int32_t index) const;
    virtual std::int32_t channelAt(std::int32_t position) const;
    void animate() override;

    std::int32_t channelCount() const;
    gui::BasicRect<float> channelLabelRect(std::int32_t position) const;
    float levelToPixel(float value) const;

    // Display order, group ids and label cells of a layout, 16 per layout.
    static const std::int8_t layoutOrder[chl::layoutCount][maxChannels];
    static const std::int8_t layoutGroups[chl::layoutCount][maxChannels];

    Property<float> labelInset{this, 0.0f};
    Property<chl::Layout> channelLayout{this, chl::layoutMono};
    Property<int> barGap{this, 1};
    Property<bool> overBlock{nullptr, true};
    Property<LevelInterpretation> levelInterpretation{this, levelInterpretationLevel};
    // Opacity of bars and peak markers (the control's own alpha is gui::Control::alpha).
    Property<int> alpha{this, 255};
    Property<int> margin{this, 0};
    Property<float> step{this, 1.0f};
    Property<int> secondaryAlpha{nullptr, 100};
    Property<bool> clipAtZero{nullptr, false};

    bool bitmapsValid = false;
    gui::Bitmap* backgroundBitmap = nullptr; // owned
    gui::Bitmap* litBitmap = nullptr;        // owned
    float topValue = 0.0f;
    float bottomValue = 0.0f;
    std::vector<std::pair<float, float>> colourBoundaries;
    std::array<Slot, maxChannels> secondaryChannels{};
    std::array<Slot, maxChannels> mainChannels{};
    Style* style;
    // How often both pictures were rendered.
    std::int32_t rebuildCount = 0;

private:
    bool vertical() const { return orientation.get() == gui::orientationVertical; }
    bool reduction() const { return levelInterpretation.get() == levelInterpretationReduction; }
    void litBitmapChanged();
    void rebuildBitmaps();
    void drawSegments(gui::Bitmap& target, const gui::BasicRect<float>& rect, const gui::Gradient& gradient, float g0);
    void drawBar(const Slot& slot, float start, float thickness, int opacity, gui::Canvas& canvas);
    void resetStoredValues();
};

// Binds a meter to the plug-in's level sources whenever the channel layout
// changes. The control change manager owns it.
class ChannelLayoutLevelMeterDelegate : public ControlChangeManager::ChannelLayoutDelegate
{
public:
    enum Kind : std::int32_t {
        kindGainReduction = 1,
        kindOutput = 2,
    };

    ChannelLayoutLevelMeterDelegate(std::int32_t mainSlot, LevelMeterDisplay* meter, std::int32_t secondarySlot = -1);
    // The instance panel's form: the kind picks the slots the main editor
    // uses (gain reduction: slot 1 alone; output: slot 5 with slot 2 behind
    // it); the meter starts at the given layout.
    ChannelLayoutLevelMeterDelegate(Kind kind, LevelMeterDisplay* meter, chl::Layout startLayout);

    void layoutChanged(std::int32_t layout) override;
    void channelCountChanged(std::int32_t) override {}

    std::int32_t mainSlot;
    LevelMeterDisplay* meter; // not owned
    std::int32_t secondarySlot;
};
