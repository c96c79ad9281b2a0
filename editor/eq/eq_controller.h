#pragma once
// The interactive equaliser graph: a frequency/gain display on which every
// band is a Curve with a draggable handle and the summed response of the
// bands acting on one set of channels is a ResultCurve. The owning editor
// creates the bands, binds their value slots to parameters and appends them;
// the graph never adds or removes bands, it marks them used or unused.
// UI thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/events/updated_object.h"
#include "core/maths/aligned_buffer.h"
#include "core/threads/interval_timer.h"
#include "editor/displays/frequency_gain_display.h"
#include "editor/generic_plugin_interface.h"
#include "editor/parameter_value_display.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/color.h"
#include "gui/core/geometry.h"
#include "gui/curves/curve.h"
#include "gui/controls/drag_tracker.h"
#include "gui/controls/label.h"
#include "gui/core/alignment.h"

class AbstractPluginParameter;
class EQParameterSet;
class GenericPluginInterfaceBase;
class PresetParameterCollection;
class SpectrumPeakLabels;

namespace gui {
class Canvas;
class MenuItem;
class PopupMenu;
class Text;
class Timer;
} // namespace gui

class EQController : public FrequencyGainDisplay,
                     public GenericPluginInterface::PositionToParameterInfo,
                     public ParameterValueDisplay::Listener
{
public:
    class Curve;
    class ResultCurve;
    class EQParameterValueDisplay;

    enum EQMatchMode : std::int32_t { eqMatchOff = 0 };
    enum PeakLabelStyle : std::int32_t { peakLabelsOff = 0, peakLabelsOnHover = 1, peakLabelsAlways = 2 };
    enum ResultCurveView : std::int32_t { magnitudeView = 0, phaseView = 1 };

    // Value slots of a band.
    enum Slot : std::int32_t
    {
        frequencySlot = 0,
        gainSlot = 1,
        rangeSlot = 4,
        qSlot = 6,
        shapeSlot = 7,
        slopeSlot = 8,
        placementSlot = 9,
        speakerSlot = 10,
        enabledSlot = 11,
        usedSlot = 12,
        slotCount = 20
    };

    // What a new band gets at a point.
    struct NewBandValues
    {
        std::int32_t shape = 7;
        float logFrequency = 0.0f;
        float q = 1.0f; // as the Q parameter displays it
        std::int32_t slope = 1;
        float gain = 0.0f;
        float range = 0.0f;
    };

    static constexpr int imageSlotCount = 18;

    explicit EQController(GenericPluginInterfaceBase* editor);

    // --- gui::Control --------------------------------------------------------------
    void propertyChanged(AbstractProperty* property) override;
    ~EQController() override;
    gui::BasicRect<float> drawRect() override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
               gui::BasicPoint<float> pixels) override;
    void refreshForScale() override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void longPress(gui::BasicPoint<float> point) override;

    // --- FrequencySpectrumDisplay and FrequencyGainDisplay ------------------------
    // Whether the frequency readout may show at a pointer position.
    bool isOffLabelStrip(gui::BasicPoint<float> point) override;
    // Whether the display shows anything.
    bool anySpectrumEnabled() override;
    bool updateSpectra(int milliseconds) override;
    // A parameter changed (-1: every parameter).
    void setRangeFromSelector(int parameterIndex) override;

    // --- The graph's own operations ------------------------------------------------
    virtual std::int32_t addBandAt(gui::BasicPoint<float> point, std::int32_t flags, std::int32_t resultKey);
    virtual ResultCurve* createResultCurve(std::int32_t placement, std::int32_t speakerSet, std::int32_t group);
    virtual bool allowsGrabMode(std::int32_t mode);
    virtual void backgroundClicked();
    virtual EQParameterValueDisplay* createValueDisplay();
    virtual void bindValueDisplay();
    virtual std::int32_t bandResultAlpha(Curve& band);
    // null: 255.
    virtual std::int32_t resultCurveAlpha(ResultCurve* curve);
    virtual gui::Color resultCurveColour(Curve& band);
    virtual float qForNewBand(std::int32_t x, std::int32_t resultKey, std::int32_t speakerSet);
    virtual NewBandValues newBandValues(gui::BasicPoint<float> point, std::int32_t flags, Curve* templateBand,
                                        std::int32_t placement, std::int32_t speakerSet);
    virtual std::int32_t shapeForNewBand(gui::BasicPoint<float> point, std::int32_t flags, Curve* templateBand);
    virtual float shapeZoneExtent(std::int32_t shape);
    virtual void prepareBandMenu();
    virtual void rebuildResultCurves();
    virtual void setGrabMode(std::int32_t mode);
    virtual bool wheelRaisesLevel(std::int32_t band, gui::BasicPoint<float> point);
    // A finished band change: one undo step per update batch.
    virtual void notifyBandsChanged();
    virtual bool isAxisLockModifier(std::int32_t modifiers);

    // --- GenericPluginInterface::PositionToParameterInfo ----------------------------
    void parametersAt(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices) override;

    // --- ParameterValueDisplay::Listener --------------------------------------------
    void applyValue(ParameterValueDisplay& display, std::int32_t line, float value) override;
    bool canEditLine(ParameterValueDisplay& display, std::int32_t line) override;
    bool parseLine(ParameterValueDisplay& display, std::int32_t line, const std::string& text,
                   float& value) override;
    void fillLines(ParameterValueDisplay& display) override;

    // --- Geometry ------------------------------------------------------------------
    // Rows of gains on the gain axis; returns the end of out.
    float* gainsToY(const float* first, const float* last, float* out) const;
    // The column of a log2 frequency and the log2 frequency of a column.
    float logFrequencyToX(float logFrequency) const;
    float xToLogFrequencyOf(float x) const;
    // The gain of a row.
    float yToGain(float y) const;
    // Half the gain axis height in whole pixels.
    float gainHalfHeight() const;
    // The displayed gain range has reached its target.
    bool rangeSettled() const { return displayedRange == gainRange.get(); }
    // The layout the plug-in runs in, and its channel count.
    std::int32_t channelLayout() const;
    std::int32_t layoutChannelCount() const;
    gui::Animator* graphAnimator() const { return animator; }

    // --- Bands ---------------------------------------------------------------------
    // Takes ownership; the band's index is its position in the list.
    void appendBand(Curve* band);
    std::int32_t usedBandCount() const;
    std::int32_t targetCount(std::int32_t mode) const;
    std::vector<Curve*> usedBandsByFrequency() const;
    Curve& referenceBand() const;
    std::int32_t defaultResultKey(std::int32_t group) const;
    std::int32_t freeBandForResultKey(std::int32_t key) const;
    float maxTargetLevel(std::int32_t resultKey, std::int32_t levelKind) const;
    // The largest absolute parameter value of the slot over the selected used
    // bands, read from the parameters so that it is current within a gesture.
    float maxSelectedValue(std::int32_t slot) const;
    // radius 0: 10 px.
    std::int32_t bandAt(gui::BasicPoint<float> point, std::int32_t radius = 0);
    std::int32_t resultCurveAt(gui::BasicPoint<float> point);
    void setFocusedBand(std::int32_t band);
    void selectOnlyFocused();
    void selectRange(std::int32_t band);
    void focusStrongestSelected(std::int32_t except);
    void focusNearestBand(gui::BasicPoint<float> point);
    void deleteTargets(std::int32_t mode);
    void setTargetsValue(std::int32_t slot, std::int32_t enumerationValue);
    void updateSelectionCentre();

    // --- Band menu and band commands -------------------------------------------------
    // The fixed entries of the band menu, made once at construction.
    void createBandMenu();
    void fillValueSubmenu(std::int32_t entry, std::int32_t slot);
    // The selected handler of every band menu entry and submenu entry.
    void bandMenuCommand(void* sender);
    void copyTargets();
    bool canPaste();
    void pasteBands();
    void spreadPastedBands(const std::vector<Curve*>& pasted);
    void invertTargetGains();
    void deleteDisabled();
    // A preset collection over a band's parameters, shared by the band
    // documents of every band; null without a parameter set or plug-in.
    std::unique_ptr<PresetParameterCollection> bandCollection(Curve& band);

    // --- Input (pointer, wheel, hover) ---------------------------------------------
    void updateResultFade();
    void hoverEnter();
    void hoverLeave();
    void setHoveredBand(std::int32_t band);
    // The result curve shown highlighted, -1 none.
    void setHighlightedResult(std::int32_t key);
    // Turns the press into a band drag of the selection.
    void startDrag(std::int32_t modifiers);
    // Drag scales that move the selected bands in proportion to a band's level.
    void setDragScales(std::int32_t band, std::int32_t levelKind);
    // The marker of the band a click on a result curve would create; key -1 hides it.
    void showNewBandPreview(std::int32_t resultKey, std::int32_t x, bool animate);
    void updateResultHighlight(gui::BasicPoint<float> point);
    float hoverRadius();
    void showBandMenuAt(gui::BasicPoint<float> point);
    // Animates the selection alpha of the selected bands; ms < 0: 50 or 250.
    void fadeSelectedBands(std::int32_t alpha, std::int32_t ms);
    // Row of a result curve at a column; false outside its columns.
    bool resultRowAt(ResultCurve& curve, float x, float& row);

    // --- Painting, result curves, value display ------------------------------------
    // The rows of a result curve as a line of the given width with the area
    // between the curve and the base row filled.
    void drawResultCurve(gui::Canvas& canvas, gui::ICurve& curve, gui::Color fill, gui::Color line, float lineWidth,
                         float baseRow);
    void measureImageTop(std::int32_t slot);
    void rebuildCachedImages(std::int32_t slot);
    void invalidateResultCurves();
    void invalidateUsedBands();
    void updateColumnFrequencies();
    void showValueDisplayFor(std::int32_t band);
    // A parameter changed (-1: all): the bands bound to it read it again.
    void parameterChanged(std::int32_t index);
    void applySpectrumHighlight();
    void updatePlotterWidths();

    // --- Properties ----------------------------------------------------------------
    Property<bool> allowEmptySelection{this, true};
    Property<bool> rangeDragDisabled{this, false};
    Property<bool> hideBandCurves{this, false};
    Property<gui::ColorizeMode> colorizeMode{nullptr, gui::colorizeHue};
    Property<gui::Color> tintColor{nullptr, gui::Color{0, 0, 0, 0}};
    Property<std::int32_t> resultFillAlpha{this, 50};
    Property<EQMatchMode> eqMatchMode{this, eqMatchOff};
    Property<std::int32_t> bandFillAlpha{this, 150};
    Property<std::int32_t> focusedBand{this, -1};
    Property<bool> highlightSpectra{this, false};
    LimitedProperty<float> gainScale{this, 1.0f, 0.0f, 2.0f};
    Property<bool> gainQInteraction{nullptr, false};
    Property<std::int32_t> selectionFadeTime{nullptr, 4000};
    Property<bool> newBandsQDragFirst{nullptr, false};
    Property<std::int32_t> midSideLabels{this, 0};
    Property<bool> hideAllPassCurves{this, false};
    Property<PeakLabelStyle> peakLabelStyle{this, peakLabelsOff};
    Property<gui::Color> selectionRectColor{nullptr, gui::Color{255, 255, 255, 128}};
    Property<bool> showNoteNames{nullptr, false};
    Property<bool> allowSpectrumGrab{nullptr, true};
    Property<gui::BasicRect<float>> valueDisplayMargins{nullptr, gui::BasicRect<float>{12.0f, 12.0f, 12.0f, 12.0f}};

    // --- Events --------------------------------------------------------------------
    NotifyEvent gainQInteractionChanged;
    NotifyEvent modeChanged;
    NotifyEvent selectionChanged;
    NotifyEvent selectionCentreChanged;

    // --- Members -------------------------------------------------------------------
    GenericPluginInterfaceBase* owningEditor; // not owned
    std::vector<Curve*> bands;                // owned
    std::vector<ResultCurve*> resultCurves;   // owned
    std::int32_t fixedResultCurves = 0;
    std::int32_t groupCount = 0;
    // One row of ten colours per band group: entries 0 to 4 by placement,
    // 5 to 9 the colours that further curves of a placement shade towards.
    std::vector<const gui::Color*> colourTable; // not owned
    std::array<std::unique_ptr<gui::ImageRef>, imageSlotCount> images;
    std::array<float, 2> imageTops{};
    // Hz of the columns -2 .. width + 1.
    AlignedFloatBuffer columnFrequencies;

    std::int32_t pressedBand = -1;
    std::int32_t hoveredBand = -1;
    std::int32_t anchorBand = -1;
    std::int32_t previousFocus = -1;

    std::int32_t dragState = 0;
    std::int32_t dragSlot = 11;
    gui::BasicPoint<float> pressPoint{};
    bool pressCtrl = false;
    gui::BasicPoint<float> dragExtents{};
    std::int32_t rangeDragMode = 0;
    std::int32_t newBandDragBits = 0;
    std::int32_t wheelBand = -1;
    std::int32_t wheelLevelKind = 0;
    bool lastGestureWasDrag = false;
    bool menuAtPoint = false;

    gui::BasicRect<float> selectionRect{};
    std::vector<bool> selectionMask;

    std::int32_t previewKey = -1;
    std::int32_t previewX = -1;
    std::int32_t previewShape = 0;
    bool previewShown = false;
    std::int32_t previewAlpha = 0;
    gui::AnimationLink previewFade;

    ParameterValueDisplay* valueDisplay = nullptr; // owned
    std::int32_t valueDisplayBand = -1;
    bool valueDisplayShown = false;

    std::int32_t highlightedResultCurve = -1;
    std::int32_t resultAlpha = 255;
    std::int32_t resultAlphaGoal = 255;
    std::int32_t inactiveAlpha = 255;
    std::int32_t hoverCount = 0;
    float selectionCentre = 0.0f;
    void* splitSupport = nullptr; // not owned

    gui::PopupMenu* bandMenu = nullptr; // owned
    std::vector<gui::MenuItem*> bandMenuItems; // owned by the menu

    gui::Timer* selectionFadeTimer = nullptr;
    gui::Timer* doubleClickTimer = nullptr;
    gui::Timer* grabTimer = nullptr;
    std::unique_ptr<IntervalTimer> pressTimer;

    std::unique_ptr<SpectrumPeakLabels> peakLabels;

    bool firstUpdateDone = false;
    // While set no band counts as active (the side chain is triggered from elsewhere).
    bool bandsInactive = false;
    std::array<gui::Color, 2> spectrumColours{};

    std::int32_t grabMode = 0;
    std::int32_t grabPlotter = 0;
    std::int32_t grabAlpha = 0;
    std::int32_t matchAlpha = 0;

protected:
    // Handler of the undo notification.
    void pushUndoStep(void* sender);
    // Timer and menu handlers.
    void selectionFadeTimerFired(void* sender);
    void doubleClickTimerFired(void* sender);
    void grabTimerFired(void* sender);
    void bandMenuOpening(void* sender);

    NotifyEvent undoStepRequested;
    DeferredNotification selectionChangedNotification;
    DeferredNotification selectionCentreChangedNotification;
    DeferredNotification undoStepNotification;
    ControlChangeManager::ChannelLayoutDelegate* layoutDelegate = nullptr; // owned by the editor
};

// One band of the graph: twenty cached values bound to the band's
// parameters, its response per pixel column, its handle positions and the
// band-level edits, which reach the host through the editor.
class EQController::Curve : public PropertyOwner
{
public:
    explicit Curve(EQController& owner);

    void propertyChanged(AbstractProperty* property) override;
    ~Curve() override;
    virtual bool contributesTo(std::int32_t resultKey);
    virtual void resetRange();
    virtual float filterQ();
    virtual std::int32_t shape();
    virtual float slope();
    virtual std::int32_t stereoPlacement();
    virtual bool isGainless();
    virtual bool inGroupOf(std::int32_t resultKey);
    virtual bool isActive();
    virtual void setBandState(std::int32_t state);
    virtual bool isShapeAllowed(std::int32_t shape);
    virtual bool isSlopeAllowed(std::int32_t slope);
    virtual void cycleValue(std::int32_t slot);
    virtual bool hasGain();
    virtual bool hasQ();
    virtual bool isAllPass();
    virtual float handleY();
    virtual float valueToEnum(std::int32_t slot, float value);
    virtual float enumToValue(std::int32_t slot, float enumerationValue);
    virtual void copyValuesFrom(Curve& other);
    virtual void paint(gui::Canvas& canvas);
    virtual float gainToY(float gain);
    virtual float gainToQ(float gain);
    // The band colour (the colour property's value).
    virtual gui::Color currentColour();
    virtual float gainRangeRatio();
    virtual float gain();
    virtual float responseScale();
    virtual AlignedFloatBuffer* responseFor(std::int32_t resultKey);
    virtual std::int32_t reservedZero();
    virtual void placeAt(gui::BasicPoint<float> point, std::int32_t modifiers, std::int32_t placement,
                         std::int32_t speakerSet);
    virtual void invalidate();
    virtual bool isVisible();
    // The fourth argument (the owner's fine delta) is not read here.
    virtual void wheel(std::int32_t phase, std::int32_t modifiers, float delta, float fineDelta);
    virtual bool dragQ(float dy, std::int32_t modifiers);
    virtual void stepSlope(std::int32_t steps);
    virtual float yToGain(float y);
    virtual float qToGain(float q);
    virtual void beginDrag(std::int32_t mode, gui::BasicPoint<float> point, std::int32_t modifiers);
    virtual void setDragScale(float factor);
    virtual void setValue(std::int32_t slot, float value, std::int32_t editFlags);
    virtual bool reservedTrue();
    virtual bool isCut();
    virtual void gainsToRows(const float* gains, float* rows, std::int32_t count);
    virtual void computeResponse(float gain);
    virtual bool reservedFalse();

    // Binds a slot and reads the parameter's value into it without an edit.
    void bindSlot(std::int32_t slot, AbstractPluginParameter* parameter);
    std::int32_t bandState();
    std::int32_t speakerSet();
    float levelAt(std::int32_t kind);
    bool reachesLayout();
    ResultCurve* findResultCurve();
    void drag(std::int32_t phase, gui::BasicPoint<float> point, std::int32_t modifiers);
    bool rangeHandleHit(gui::BasicPoint<float> point);
    void updateHandlePositions();
    void updateResponse();
    void updateSpeakerLabel();
    void refreshValueDisplay();
    void updateHighlightFade();
    static bool usedBandOrder(Curve* a, Curve* b);
    void invalidateImages();
    void placePopupBeside(ParameterValueDisplay& display);

    // Drawing (with the band's fades).
    void paintResponse(gui::Canvas& canvas);
    void prepareImages();
    void drawCachedImage(gui::Canvas& canvas, std::int32_t index, std::int32_t alpha);
    void drawNumberLabel(gui::Canvas& canvas, gui::BasicPoint<float> point, std::int32_t alpha);
    void paintRangeMarkers(gui::Canvas& canvas);
    void paintFillSegments(gui::Canvas& canvas, const gui::Rect& rect, gui::Color line, gui::Color fill);
    void paintGraph(gui::Canvas& canvas, const gui::Rect& rect, std::int32_t half, gui::Color line,
                    gui::Color fill, std::int32_t direction);

    // The band's response into buffer at the owner's column frequencies.
    void computeMagnitudeResponse(std::int32_t shape, float slope, float logFrequency, float gain, float q,
                                  AlignedFloatBuffer& buffer);
    void computePhaseResponse(float logFrequency, float gain, float q, AlignedFloatBuffer& buffer);
    void coupleGainAndQ(std::int32_t slot);
    // The range offset of gain shapes: clamp(gain + range, -30, 30) - gain.
    float rangeOffset();
    // Pixels snapped to the device.
    float snap(float value);
    // Closes every open gesture with its end phase.
    void closeGestures();
    float value(std::int32_t slot) const { return values[std::size_t(slot)]; }
    AbstractPluginParameter* parameter(std::int32_t slot) const { return parameters[std::size_t(slot)]; }

    Property<gui::Color> colour{this, gui::Color{192, 192, 192, 255}};
    Property<bool> focused{this, false};
    Property<bool> hovered{this, false};
    Property<bool> qDragFirst{this, false};
    Property<bool> selected{this, false};
    NotifyEvent placed;

    EQController& owner;
    std::int32_t bandIndex = -1;
    std::int32_t groupId = 0;
    std::array<float, slotCount> values{};
    std::array<AbstractPluginParameter*, slotCount> parameters{}; // not owned
    std::array<bool, slotCount> gestureOpen{};
    EQParameterSet* parameterSet = nullptr; // not owned

    gui::BasicPoint<float> handle{};
    gui::BasicPoint<float> rangeHandle{};
    float gainRow = 0.0f;
    float rangeRow = 0.0f;

    AlignedFloatBuffer response;     // dB per column
    AlignedFloatBuffer responseRows; // rows (phase rows for All Pass)
    AlignedFloatBuffer rangeRows;
    AlignedFloatBuffer phase;
    gui::Graph responseGraph{&responseRows, 2};
    gui::Graph rangeGraph{&rangeRows, 2};
    gui::Graph decibelGraph{&response, 2};

    bool responseValid = false;
    bool handleValid = false;
    bool rangeGeometryValid = false;
    bool imagesValid = false;

    bool rangeShown = false;
    std::int32_t rangeFade = 0;
    gui::AnimationLink rangeFadeLink;
    std::int32_t selectionAlpha = 0;
    std::int32_t hoverAlpha = 128;
    std::int32_t rangeEmphasis = 100;
    gui::AnimationLink rangeEmphasisLink;
    bool rangeEmphasisRaised = false;

    std::unique_ptr<gui::Text> numberLabel;
    std::unique_ptr<gui::Text> speakerLabel;
    std::array<std::unique_ptr<gui::Bitmap>, 5> cachedImages;

    gui::BasicPoint<float> dragStart{};
    float anchorColumn = 0.0f;
    float startLevel = 0.0f;
    float startQ = 0.0f;
    float qSign = 1.0f;
    std::int32_t dragMode = 0;
    bool dragFine = false;
    float dragScale = 1.0f;
    gui::DragTracker wheelTracker;
    std::int32_t wheelSlot = -1;
    std::int32_t wheelKeys = -1;
    std::int32_t wheelLevel = -1;
};

// The summed response of the bands acting on one set of channels: one curve
// per stereo placement, speaker set, band group and view.
class EQController::ResultCurve : public PropertyOwner
{
public:
    ResultCurve(EQController& owner, std::int32_t placement, std::int32_t speakerSet, std::int32_t group);

    void propertyChanged(AbstractProperty* property) override;
    ~ResultCurve() override;
    virtual float gainToY(float gain);
    // True when any band contributed.
    virtual bool sumBands(AlignedFloatBuffer& buffer);
    virtual void draw(gui::Canvas& canvas);
    virtual float lineWidthTarget();
    virtual std::int32_t alphaTarget();
    virtual void gainsToRows(const float* gains, float* rows, std::int32_t count);

    // Once per painted frame of the owner.
    void paintUpdate(gui::Canvas& canvas);
    void paintMarker(gui::Canvas& canvas);
    // The estimated number of channels the curve covers.
    std::int32_t channelCount();
    static bool resultCurveOrder(ResultCurve* a, ResultCurve* b);
    // The curve lies among the owner's first fixed curves.
    bool isFixed() const;

    Property<gui::Color> lineColour{this, gui::Color{255, 255, 255, 255}};
    Property<gui::Color> fillColour{this, gui::Color{0, 0, 0, 0}};
    Property<bool> fillScaled{this, true};
    Property<bool> selectable{this, true};
    Property<ResultCurveView> view{this, magnitudeView};

    EQController& owner;
    AlignedFloatBuffer rows;
    gui::Graph graph{&rows, 2};
    std::int32_t group;
    std::int32_t placement;
    std::int32_t speakerSet;
    std::int32_t resultIndex = -1;
    std::unique_ptr<gui::Bitmap> markerImage;
    bool markerValid = false;
    bool bufferValid = false;
    bool rangeWasSettled = false;
    std::int32_t alpha = 255;
    std::int32_t alphaGoal = 255;
    float lineWidth = 2.0f;
    float lineWidthGoal = 2.0f;
    std::int32_t highlight = 255;
    gui::AnimationLink highlightLink;
};

// The read-out beside the hovered or dragged band: its frequency (with an
// optional note name), gain and Q. Lines can be typed into, reset with Ctrl
// and dragged through to move the band.
class EQController::EQParameterValueDisplay : public ParameterValueDisplay,
                                              public GenericPluginInterface::PositionToParameterInfo
{
public:
    static constexpr float extraLabelWidth = 39.0f;

    explicit EQParameterValueDisplay(EQController& owner);
    ~EQParameterValueDisplay() override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    void resized() override;

    virtual void setBand(Curve& band);
    virtual float popupHeight();
    virtual bool needsRebuildFor(Curve& band);
    virtual void showBand(Curve& band);

    void parametersAt(gui::BasicPoint<float> point, std::vector<std::int32_t>& indices) override;

    // Shows and places the label with the Ctrl key name.
    void layoutExtraLabel();
    // The entry a shown line stands for, or -1.
    std::int32_t entryAtLine(std::int32_t line) const;
    // The line of an entry (the inverse of entryAtLine).
    std::int32_t lineOfEntry(std::int32_t entry) const;

    Property<gui::Direction> direction{this, gui::directionTop};
    Property<bool> noteNames{this, false};

    EQController& graph;
    bool updating = false;
    bool pressed = false;
    gui::BasicPoint<float> pressPoint{};
    gui::Label* extraLabel = nullptr;   // owned, a child
    gui::Control* sideControl = nullptr; // owned, added by derived displays
    float sideOffset = 0.0f;
};
