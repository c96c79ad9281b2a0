#pragma once
// The drawing interface of the toolkit and the canvas that controls paint on:
// it clips, translates (snapped to device pixels) and applies an opacity, then
// forwards each call to its device (a software bitmap or the OpenGL renderer).
#include <cstdint>

#include "core/events/property.h"
#include "gui/core/bitmap_interface.h"
#include "gui/core/color.h"
#include "gui/core/device_backing.h"
#include "gui/core/geometry.h"
#include "gui/core/gradient.h"

namespace gui {

class Text;

// A curve of a function plot: a vertical position for a horizontal one, both
// logical, y growing downwards.
class ICurve
{
public:
    virtual ~ICurve() = default;
    virtual float value(float x) = 0;
    // Yes for curves with detail finer than a column (spectra): slope
    // estimation then always uses running sums.
    virtual bool isComplex() { return false; }
};

struct CurveStyle
{
    struct Curve
    {
        ICurve* curve = nullptr;
        Color colourAbove;
        Color lineColour;
        const IGradient* lineGradient = nullptr;
        Color colourBelow;
        float lineWidth = 0;
        float edgeWidth = 0;
    };

    CurveStyle() = default;
    // One curve in the line colour, the area above in colourAbove, below in colourBelow.
    CurveStyle(ICurve* curve, Color lineColour, Color colourAbove, Color colourBelow, float width);

    Color topColour;
    std::int32_t curveCount = 0;
    Curve curves[2];
    Color bottomColour;
    const IGradient* plotGradient = nullptr;
};

class ICanvas
{
public:
    virtual ~ICanvas() = default;
    virtual void drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity) = 0;
    virtual void drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                                  int opacity) = 0;
    virtual void plotFunction(const CurveStyle& style, const Rect& area, const Rect& curveRect, Point origin,
                              std::int32_t orientation, int opacity) = 0;
    virtual void fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect,
                                       Point origin, Color colour, Color edgeColour, float minimum) = 0;
    // Directions 0 and 1 along x, 2 and 3 along y; for odd directions the first
    // position belongs to the left (top) edge, for even ones to the right (bottom).
    virtual void fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first,
                              float second, int opacity) = 0;
    virtual void drawLine(const Rect& area, Point from, Point to, Color colour, float width) = 0;
    virtual void fillRect(const Rect& area, Color colour) = 0;
    virtual IDeviceBacking* deviceBacking() = 0;
    // Straight colour; (0, 0, 0, 0) outside the device.
    virtual Color getPixel(Point point) = 0;
    virtual void blendPixel(Point point, Color colour) = 0;
};

class Canvas : public ICanvas
{
public:
    explicit Canvas(ICanvas* target = nullptr) : target(target) {}

    Property<Rect> clip;
    Property<int> opacity {nullptr, 255};
    Property<Point> translation;
    ICanvas* target;

    void drawBitmap(IBitmap& image, const Rect& destination, Point source, int opacity) override;
    void drawBitmapMasked(IBitmap& image, const Rect& destination, Point source, IBitmap& mask, Point maskPoint,
                          int opacity) override;
    void plotFunction(const CurveStyle& style, const Rect& area, const Rect& curveRect, Point origin,
                      std::int32_t orientation, int opacity) override;
    void fillColumnsByFunction(std::int32_t mode, ICurve& curve, const Rect& area, const Rect& valueRect, Point origin,
                               Color colour, Color edgeColour, float minimum) override;
    void fillGradient(const IGradient& gradient, const Rect& area, std::int32_t direction, float first, float second,
                      int opacity) override;
    void drawLine(const Rect& area, Point from, Point to, Color colour, float width) override;
    // A line limited only by the clip.
    void drawLine(Point from, Point to, Color colour, float width);
    void fillRect(const Rect& area, Color colour) override;
    IDeviceBacking* deviceBacking() override;
    Color getPixel(Point point) override;
    void blendPixel(Point point, Color colour) override;

    void drawCurve(const CurveStyle& style, const Rect& rect, Point origin, std::int32_t orientation);
    void drawCurveColoured(ICurve& curve, const Rect& rect, Point origin, Color lineColour, Color colourAbove,
                           Color colourBelow, float width, std::int32_t orientation);
    void drawText(Text& text, Point point, int opacity);
    // An outline of the given thickness outside the rectangle.
    void frameRect(const Rect& rect, Color colour, float thickness);
    void drawDashedVerticalLine(float x, float y0, float y1, Color colour, float thickness, float dash);
    // Starts at x 0 whatever x says: the level displays pass the thickness there.
    void drawDashedHorizontalLine(float x, float y, float end, Color colour, float thickness, float dash);
    void drawStretchedBitmap(IBitmap& image, const Rect& source, const Rect& destination, int opacity,
                             float minimumCap);
    void drawStretchedBitmapHalves(IBitmap& image, const Rect& destination, int opacity, float minimumCap,
                                   std::int32_t axis);
    static Point tilePhase(Point point, IBitmap& image, const Rect& destination, float minimumCap);

private:
    struct Placement
    {
        Point snapped;   // T', the translation on whole device pixels
        Rect clip;       // C', in local coordinates
    };
    Placement placement();
    // Intersects with C', moves the points by the cut and everything by T'.
    // False when nothing remains to draw.
    bool place(const Placement& p, Rect& rect, Point* a = nullptr, Point* b = nullptr);
    int scaledOpacity(int value) const { return multiplyAlpha(value, opacity.get()); }
};

// Restores clip, opacity and translation of a canvas when it goes out of scope.
class CanvasStateSaver
{
public:
    explicit CanvasStateSaver(Canvas& canvas);
    ~CanvasStateSaver();
    CanvasStateSaver(const CanvasStateSaver&) = delete;
    CanvasStateSaver& operator=(const CanvasStateSaver&) = delete;

private:
    Canvas& canvas;
    Rect savedClip;
    int savedOpacity;
    Point savedTranslation;
};

} // namespace gui
