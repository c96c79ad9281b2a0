#pragma once
// Up to eight bubbles on the EQ graph that name the frequencies of the live
// spectrum's strongest peaks. Labels fade in and out as peaks come and go, a
// peak that moves a little keeps its label, and a dragged band can snap to a
// labelled column. UI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/events/property.h"
#include "core/threads/interval_timer.h"
#include "dsp/filters/frequency_response.h"
#include "gui/core/animator.h"

class EQController;
class ISpectrumLevelSource;

namespace gui {
class Canvas;
class Text;
} // namespace gui

class SpectrumPeakLabels
{
public:
    static constexpr int labelCount = 8;
    // A peak closer than this to a label's column keeps that label.
    static constexpr int reuseDistance = 80;
    // Image slots of the owner holding the peak marker and the bubble.
    static constexpr int markerImageSlot = 13;
    static constexpr int bubbleImageSlot = 14;

    struct Label
    {
        Label(EQController& owner);
        ~Label();
        Label(const Label&) = delete;
        Label& operator=(const Label&) = delete;

        std::int32_t x = -1; // column, -1 free
        std::unique_ptr<gui::Text> text;
        std::int32_t alpha = 0;
        gui::AnimationLink fade;
        bool shown = false;
    };

    explicit SpectrumPeakLabels(EQController& owner);
    ~SpectrumPeakLabels();
    SpectrumPeakLabels(const SpectrumPeakLabels&) = delete;
    SpectrumPeakLabels& operator=(const SpectrumPeakLabels&) = delete;

    // After the owner's spectra changed: the values per column of its
    // peak-label spectrum.
    void updatePeakLabels(ISpectrumLevelSource& presenter);
    void paintPeakLabels(gui::Canvas& canvas);
    // The column of a label within 10 px of x, else x.
    float snapToPeakLabel(float x) const;

    // The label text of a frequency in Hz.
    static std::string frequencyText(float hz);

    EQController& owner;
    Property<int> maxPeaks{nullptr, 5};
    Property<int> minDistance{nullptr, 80};
    Property<int> firstColumn{nullptr, 0};
    Property<float> threshold{nullptr, -60.0f};
    Property<bool> useMagnitude{nullptr, false};

    // A copy of the last input, one level per column.
    std::vector<float> input;
    SpectrumPeakFinder finder;
    std::array<std::unique_ptr<Label>, labelCount> labels;
    std::unique_ptr<IntervalTimer> stopwatch;

private:
    void fadeTo(Label& label, std::int32_t alpha);
};
