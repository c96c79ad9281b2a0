#pragma once
// A frequency display that shows spectra. This declares what the spectrum
// plotters read; the labels, readout and frame clock live here too.
#include <memory>
#include <string>
#include <vector>

#include "core/maths/aligned_buffer.h"
#include "editor/displays/frequency_display.h"

class GenericPluginInterfaceBase;
class WindowsIntervalTimer;
class SpectrumPlotter;
namespace gui {
class Bitmap;
class FadeOverlay;
class Text;
class Timer;
class Graph;
}

class FrequencySpectrumDisplay : public FrequencyDisplay, public gui::AnimatedObject
{
public:
    FrequencySpectrumDisplay(gui::UserInterface& userInterface, GenericPluginInterfaceBase* editor);
    ~FrequencySpectrumDisplay() override;

    // Pixel rows of the dB values in the graph's buffer; true when any row
    // lies above the bottom edge.
    bool spectrumToRows(gui::Graph& graph, AlignedFloatBuffer& buffer, const float* values);
    // Told when a plotter's enabled state changes, so that the frame callback
    // runs while any plotter is enabled.
    virtual void updateRegistration() { updateAnimatorRegistration(); }
    void propertyChanged(AbstractProperty* property) override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseExit() override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    bool wheelScroll(gui::BasicPoint<float> point, int modifiers, float pixels, int axis) override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void unlink(gui::Component* component) override;
    void paintGridLine(gui::Canvas& canvas, int frequency) override;
    virtual bool isOffLabelStrip(gui::BasicPoint<float> point) { return !labelStripHit(point); }
    virtual void paintLabels(gui::Canvas& canvas, int opacity);
    virtual void paintSpectra(gui::Canvas& canvas, int opacity);
    bool labelStripHit(gui::BasicPoint<float> point);
    // Whether the frequency readout may show at a point, and its text at x.
    bool readoutAllowedAt(gui::BasicPoint<float> point);
    std::string readoutText(float x) const;
    // Shades over the ends while zoomed in; only with a backdrop.
    void paintEdgeFades(gui::Canvas& canvas);
    // Opacity of the left or right shade: 120 per octave zoomed in, at most 255.
    int edgeShadeOpacity(bool left) const;
    void updateAnimatorRegistration();

    // The frame callback: runs the plotters and repaints when they changed.
    void step() override;
    virtual int gridLineAlpha(float frequency, float x);
    virtual bool anySpectrumEnabled();
    // Locks every enabled plotter's source, updates them all, then unlocks.
    virtual bool updateSpectra(int milliseconds);

    void setRange(float anchorLog, float anchorFraction, float span);
    float snapToLabel(float logFrequency);
    void beginDrag(gui::BasicPoint<float> point, int mode);
    // A one-device-pixel grid line across the display (vertical) or along
    // the horizontal grid, fading out over fadeLength at both ends.
    void buildGridLineImage(gui::Bitmap& bitmap, bool vertical, gui::Color colour);
    // Brings the readout text and the label list with its strip up to date.
    void buildLabels();
    // Rebuilds the label list for the current range and width now.
    void buildLabelFrequencies();
    // The readout follows a resting pointer; the timer shows it.
    void trackReadout(gui::BasicPoint<float> point);
    void readoutTimerFired();

    Property<float> bottomInset{this, 0.0f};
    Property<bool> showFrequencyLabels{this, false};
    Property<float> fadeLength{this, 40.0f};
    Property<int> gridOpacity{this, 128};
    Property<float> gridRightInset{this, 0.0f};
    Property<float> labelOffset{this, 0.0f};
    Property<gui::Color> labelColour{this, gui::Color{0, 0, 0, 255}};
    Property<float> backdropStripHeight{this, 4.0f};
    Property<int> labelOpacity{this, 255};
    Property<float> maxLabelFrequency{this, 20000.0f};
    Property<float> maxDb{this, 0.0f};
    Property<float> minDb{this, -60.0f};
    Property<gui::Color> readoutColour{nullptr, gui::Color{0, 0, 0, 255}};
    Property<bool> showFrequencyReadout{nullptr, false};
    Property<float> spectrumBottomInset{this, 0.0f};
    Property<float> topInset{this, 0.0f};

    gui::Bitmap* backdrop = nullptr; // not owned
    gui::BasicPoint<float> backdropOrigin{};
    // Hidden; its edges are painted over the labels.
    gui::FadeOverlay* overlay = nullptr;
    // The label strip's opacity: the normal one, brighter under the pointer.
    int stripNormalOpacity = 255;
    int stripHoverOpacity = 255;
    int stripOpacity = 255;
    bool hovering = false;
    std::unique_ptr<gui::Bitmap> stripBackground;
    std::unique_ptr<gui::Bitmap> stripBitmap;
    std::unique_ptr<gui::Bitmap> horizontalLineImage;
    std::unique_ptr<gui::Bitmap> verticalLineImage;
    std::vector<float> labelWidths;
    bool labelsValid = false;
    bool readoutTextValid = false;
    std::unique_ptr<gui::Bitmap> readoutImage;
    float hoverX = 0.0f;
    float readoutAnchorX = 0.0f;
    gui::Timer* readoutTimer = nullptr; // owned
    int readoutOpacity = 0;
    bool readoutShown = false;
    bool edgeImagesValid = false;
    std::unique_ptr<gui::Bitmap> leftEdgeImage;
    std::unique_ptr<gui::Bitmap> rightEdgeImage;
    GenericPluginInterfaceBase* editor; // not owned
    std::vector<SpectrumPlotter*> plotters; // not owned
    gui::Animator* animator = nullptr; // not owned; the editor's
    bool registered = false;
    bool repaintPending = false;
    std::unique_ptr<WindowsIntervalTimer> frameTimer;
    std::vector<float> labelLogFrequencies;
    std::unique_ptr<gui::Text> labelText;
    gui::BasicPoint<float> dragVelocity{};

    float dragAnchorLog = 0.0f;
    float dragAnchorFraction = 0.0f;
    gui::BasicPoint<float> dragAnchor{};
    gui::BasicPoint<float> dragLast{};
    float dragSpan = 0.0f;
    int dragMode = 0;

protected:
    void rebuildGridLineImages();

private:
    // The readout's opacity towards 255 or 0 over 350 ms.
    void fadeReadout(bool show);
    void repaintForReadout();
    void overlayChanged();
    // The strip from x0 to x1 at an opacity, from the same place of the strip image.
    void drawStripPiece(gui::Canvas& canvas, float x0, float x1, float y, int opacity);
};
