#pragma once
// Numeric level readouts: one value of a level source as dB text, coloured by
// how close it is to an over level. UI thread only.
#include <cstdint>
#include <memory>

#include "core/events/property.h"
#include "dsp/meters/level_source.h"
#include "editor/displays/level_display.h"
#include "gui/controls/label.h"
#include "gui/core/animator.h"
#include "gui/core/color.h"
#include "gui/core/gradient.h"

class WindowsIntervalTimer;

// 0: one decimal fewer for each power of ten the value reaches; 1: always
// the given decimals.
enum FloatPrecisionInterpretation : std::int32_t {
    precisionSignificant = 0,
    precisionFixed = 1,
};

class LevelMeterLabel : public gui::Label, public gui::AnimatedObject
{
public:
    // The animator may be null: the readout then only refreshes when told.
    LevelMeterLabel(gui::UserInterface& userInterface, gui::Animator* animator);
    LevelMeterLabel(const LevelMeterLabel&) = delete;
    LevelMeterLabel& operator=(const LevelMeterLabel&) = delete;

    void propertyChanged(AbstractProperty* property) override;
    ~LevelMeterLabel() override;
    // Fires the click event, then restarts the source's held peak.
    void click() override;

    void animate() { refreshText(); }
    void step() override { animate(); }
    void release() override {}

    // Reads the source and updates text and colour.
    void refreshText();

    Property<gui::Color> overColour{this, gui::Color{255, 0, 0, 255}};
    Property<float> overLevel{this, 0.0f};
    Property<float> colourRange{this, 0.0f};
    Property<gui::Color> gradientWarningColour{this, gui::Color{255, 186, 0, 255}};
    Property<ILevelSource::Info> info{this, ILevelSource::currentLevel};
    Property<LevelInterpretation> levelInterpretation{this, levelInterpretationLevel};
    Property<float> offset{this, 0.0f};
    Property<gui::Color> normalColour{this, gui::Color{255, 255, 255, 255}};
    Property<int> precision{this, 1};
    Property<FloatPrecisionInterpretation> precisionInterpretation{this, precisionSignificant};
    Property<float> warningLevel{this, 0.0f};
    Property<gui::Color> warningColour{this, gui::Color{255, 186, 0, 255}};

    gui::Animator* animator;
    ILevelSource* source = nullptr;
    gui::Gradient gradient;
    std::unique_ptr<WindowsIntervalTimer> stopwatch;

private:
    void rebuildGradient();
};

// The peak readouts above the meter columns.
class LevelPeakLabel : public LevelMeterLabel
{
public:
    using LevelMeterLabel::LevelMeterLabel;
};
