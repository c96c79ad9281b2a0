/*
 * Declares the component that joins one spectrum source to one display. It holds its presenter by
 * value, so rise, fall and averaging state belong to this plotter alone, and it is itself a level
 * source through spectrum(). The enabled, representation and lineWidth properties name the plotter
 * as their owner, whereas the colours and column limits have none.
 */
#pragma once
// One spectrum on a frequency spectrum display: keeps its presenter in step
// with the display's geometry and draws the curve or heat columns.
#include "core/maths/aligned_buffer.h"
#include "editor/displays/analyser_presenter.h"
#include "gui/core/color.h"
#include "gui/core/component.h"
#include "gui/curves/curve.h"

class FrequencySpectrumDisplay;
namespace gui {
class Canvas;
}

class SpectrumPlotter : public gui::Component, public ISpectrumLevelSource
{
public:
    enum Representation : int
    {
        Graph = 0,
        Heat = 1,
    };

    SpectrumPlotter(FrequencySpectrumDisplay& display, SpectrumSource* source);
    void propertyChanged(AbstractProperty* property) override;
    ~SpectrumPlotter() override;
    // True when something visible changed.
    virtual bool update(int milliseconds);
    const float* spectrum(int& pointCount, float& floor, float& tilt) override;

    void draw(gui::Canvas& canvas, int opacity);
    void syncPresenter();
    bool normaliseColumns();

    // Hands out the live presenter, so a setting changed through it acts on this plotter's own
    // curve.
    SpectrumPresenter& spectrumPresenter() { return presenter; }
    const AlignedFloatBuffer& graphValues() const { return graphBuffer; }

    Property<gui::Color> lineColour{nullptr, gui::Color{255, 255, 255, 90}};
    Property<bool> enabled{this, false};
    Property<gui::Color> fillColour{nullptr, gui::Color{255, 255, 255, 20}};
    Property<gui::Color> fillEndColour{nullptr, gui::Color{0, 0, 0, 0}};
    Property<float> columnTop{nullptr, 0.0f};
    // The default bottom equals the presenter's default floorDb of -60.
    Property<float> columnBottom{nullptr, -60.0f};
    Property<Representation> representation{this, Graph};
    Property<float> lineWidth{this, 1.0f};

private:
    bool convert();

    gui::ComplexGraph graph;
    AlignedFloatBuffer graphBuffer;
    FrequencySpectrumDisplay* display; // not owned
    SpectrumPresenter presenter;
};
