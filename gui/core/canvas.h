#pragma once
// Placeholder until the drawing interface lands; replaced on merge.
#include "gui/core/color.h"
#include "gui/core/geometry.h"

namespace gui {

class ICanvas
{
public:
    virtual ~ICanvas() = default;
    virtual void fillRect(const BasicRect<float>& area, Color colour) = 0;
};

class Canvas : public ICanvas
{
public:
    explicit Canvas(ICanvas* target = nullptr) : target(target) {}
    void fillRect(const BasicRect<float>& area, Color colour) override
    {
        BasicRect<float> r = area;
        r.intersect(clip.get());
        if (target != nullptr && !r.isEmpty())
            target->fillRect(r.offsetBy(translation.get().x, translation.get().y), colour);
    }

    Property<BasicRect<float>> clip;
    Property<int> opacity{nullptr, 255};
    Property<BasicPoint<float>> translation;
    ICanvas* target;
};

class CanvasStateSaver
{
public:
    explicit CanvasStateSaver(Canvas& c) : canvas(c), clip(c.clip), opacity(c.opacity), translation(c.translation) {}
    ~CanvasStateSaver()
    {
        canvas.clip = clip;
        canvas.opacity = opacity;
        canvas.translation = translation;
    }

private:
    Canvas& canvas;
    BasicRect<float> clip;
    int opacity;
    BasicPoint<float> translation;
};

} // namespace gui
