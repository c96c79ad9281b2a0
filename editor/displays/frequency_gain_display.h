#pragma once
// A spectrum display with a symmetric gain scale: gain lines around 0 dB,
// the gain numbers at the right and the spectrum levels at the left. The
// drawn range follows gainRange smoothly. UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor/displays/frequency_analyser_display.h"
#include "gui/core/alignment.h"

class AbstractPluginParameter;

class FrequencyGainDisplay : public FrequencySpectrumDisplay
{
public:
    FrequencyGainDisplay(gui::UserInterface& userInterface, GenericPluginInterfaceBase* editor);
    void propertyChanged(AbstractProperty* property) override;
    ~FrequencyGainDisplay() override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void paintGainGrid(gui::Canvas& canvas);
    virtual void paintGainLabels(gui::Canvas& canvas, int gainOpacity, int levelOpacity);
    virtual void setRangeFromSelector(int parameterIndex);
    virtual int gainLineAlpha(float gain, float y);
    virtual float selectorValue();
    virtual int levelLineAlpha(float y);

    // Height of the gain scale and half of it in whole pixels.
    float gainHeight() const;
    int halfHeight() const;
    float gainToY(float gain) const;
    // The displayed range rounded, and the spacing of its lines.
    int roundedRange() const;
    int lineStep() const;
    // The gains that get a line, from the top down.
    std::vector<int> lineGains() const;
    // Spectrum level of a row, and the row of a level.
    float rowToLevel(float y) const;
    float levelToRow(float level) const;
    // Steps the range selector when a dragged gain passes the range.
    void stepRangeAt(float gain);

    Property<bool> autoGainRange{nullptr, true};
    Property<bool> levelLabelsNeedSpectrum{nullptr, true};
    Property<float> gainBottomInset{this, 0.0f};
    Property<gui::Color> gainLabelColour{this, gui::Color{0, 0, 0, 255}};
    Property<float> gainRange{this, 30.0f};
    Property<bool> showGainLabels{this, true};
    Property<gui::Alignment> levelLabelAlignment{this, gui::Alignment(0)};
    Property<int> levelLabelStep{this, 0};

    std::unique_ptr<gui::Bitmap> gainLabelImage;
    float labelsRange = 0.0f;
    float displayedRange = 30.0f;
    const float* rangeTable = nullptr; // not owned
    std::vector<float> rangeStack;
    bool stepping = false;
    AbstractPluginParameter* rangeSelector = nullptr; // not owned
    const std::int32_t* selectorMap = nullptr; // not owned
    std::unique_ptr<gui::Bitmap> levelLabelImage;
    float pressRange = 30.0f;

private:
    // Renders the gain numbers and the level column for the displayed range.
    void updateLabelImages();
    void drawLabel(gui::Bitmap& image, const std::string& text, float y, bool alignLeft);
};

// Rows of band gains on the display's gain scale; returns the end of out.
float* gainsToY(const float* first, const float* last, float* out, const FrequencyGainDisplay& display);
