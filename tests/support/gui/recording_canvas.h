/*
 * Takes the place of a real canvas when drawing code is tested: the drawing overrides paint
 * nothing and append a Call to one list, in the order received. getPixel is logged too and answers
 * with the settable pixelAnswer, while deviceBacking leaves no entry. Tests read the list directly
 * or through ops() and only(), which return copies, and clear() separates one phase from the next.
 */
#pragma once
// A drawing device that logs every call it receives (rectangles, points,
// colours, image sizes, opacity), with small matchers for draw logs.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/core/bitmap_interface.h"
#include "gui/core/canvas.h"
#include "gui/core/device_backing.h"

namespace gui::test {

class RecordingCanvas : public ICanvas
{
public:
    // One flat record serves all operations, so the meaning of a field depends on op: point is the
    // start for drawLine but the queried position for getPixel. Most overrides fill it by
    // position, so the order of the fields matters.
    struct Call
    {
        std::string op;
        Rect rect;
        Point point;
        Point point2;
        Color colour;
        int opacity = 0;
        float a = 0, b = 0;
        std::int32_t direction = 0;
        // Pixel size of the image drawn, if any.
        std::int32_t imageWidth = 0;
        std::int32_t imageHeight = 0;
    };

    void drawBitmap(IBitmap& image, const Rect& d, Point s, int o) override
    {
        Call c{"drawBitmap", d, s, {}, {}, o};
        setImage(c, image);
        calls.push_back(c);
    }
    // Here point2 is the offset into the mask; the mask bitmap itself is not logged.
    void drawBitmapMasked(IBitmap& image, const Rect& d, Point s, IBitmap&, Point m, int o) override
    {
        Call c{"drawBitmapMasked", d, s, m, {}, o};
        setImage(c, image);
        calls.push_back(c);
    }
    // Only the top left corner of curveRect is kept, as point2; its size and the curve style are
    // not logged.
    void plotFunction(const CurveStyle&, const Rect& area, const Rect& curveRect, Point origin, std::int32_t,
                      int o) override
    {
        calls.push_back({"plotFunction", area, origin, curveRect.topLeft(), {}, o});
    }
    // The curve is not evaluated, and of the two colours only the first is logged.
    void fillColumnsByFunction(std::int32_t, ICurve&, const Rect& area, const Rect&, Point origin, Color c, Color,
                               float) override
    {
        calls.push_back({"fillColumnsByFunction", area, origin, {}, c});
    }
    void fillGradient(const IGradient&, const Rect& area, std::int32_t dir, float a, float b, int o) override
    {
        Call c{"fillGradient", area, {}, {}, {}, o, a, b, dir};
        calls.push_back(c);
    }
    void drawLine(const Rect& area, Point from, Point to, Color c, float) override
    {
        calls.push_back({"drawLine", area, from, to, c});
    }
    void fillRect(const Rect& area, Color c) override { calls.push_back({"fillRect", area, {}, {}, c}); }
    IDeviceBacking* deviceBacking() override { return &backing; }
    Color getPixel(Point p) override
    {
        calls.push_back({"getPixel", {}, p, {}, {}});
        return pixelAnswer;
    }
    void blendPixel(Point p, Color c) override { calls.push_back({"blendPixel", {}, p, {}, c}); }

    // The names of the calls in order.
    std::vector<std::string> ops() const
    {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c.op);
        return out;
    }
    // The calls of one operation, in order.
    std::vector<Call> only(const std::string& op) const
    {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    // Empties the log but leaves pixelAnswer and backing as they are.
    void clear() { calls.clear(); }

    std::vector<Call> calls;
    DeviceBacking backing;
    Color pixelAnswer{1, 2, 3, 4};

private:
    // Copies the size instead of keeping the image, so an entry stays readable after the image is
    // gone.
    static void setImage(Call& c, IBitmap& image)
    {
        c.imageWidth = image.pixelBounds().width();
        c.imageHeight = image.pixelBounds().height();
    }
};

} // namespace gui::test
