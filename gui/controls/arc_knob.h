#pragma once
// Knobs that light an arc instead of turning their image: the masked knob
// keeps a mask with the sector between an origin value and the value filled;
// the arc knob draws its knob image through that mask and adds an indicator
// rotated to the value and a centre image.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gui/controls/knob.h"

namespace gui {

// A forced paint state of the arc image: 0 follows the hover fade, 2 the
// pressed image, other values the plain one.
using PaintState = std::int32_t;

class MaskedKnobBase : public Knob
{
public:
    MaskedKnobBase(UserInterface& userInterface, Style* style);
    ~MaskedKnobBase() override;

    void propertyChanged(AbstractProperty* property) override;
    void paintState(Canvas& canvas, int which) override;
    void refreshForScale() override;
    void paint(Canvas& canvas) override;
    void setStyle(Style* newStyle) override;

    // The mask for the current value, rebuilt when the value changed since.
    void updateMask();
    std::int32_t maskBuilds() const { return builds; }
    // The value pairs of the sectors filled in the last rebuild.
    const std::vector<std::pair<std::int32_t, std::int32_t>>& maskSectors() const { return sectors; }

    Property<float> windowFraction{this, 0.0f};
    Property<float> gapFraction{this, 0.0f};
    Property<float> minimumArcFraction{this, 0.004f};
    Property<int> arcOrigin{this, -1};
    std::unique_ptr<Bitmap> mask;
    std::int32_t maskValue = -1;

private:
    void fillSector(std::int32_t a, std::int32_t b);

    std::int32_t builds = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> sectors;
};

class ArcKnob : public MaskedKnobBase
{
public:
    class ArcStyle : public Knob::Style
    {
    public:
        explicit ArcStyle(UserInterface& userInterface);
        ~ArcStyle() override;

        Property<float> windowFraction{nullptr, 0.0f};
        Property<float> gapFraction{nullptr, 0.0f};
        Property<int> centreRestAlpha{nullptr, 255};
        Property<float> minimumArcFraction{nullptr, 0.004f};
        Property<int> hitThreshold{nullptr, 240};
        ImageRef indicatorHoverImage;
        ImageRef indicatorImage;
    };

    ArcKnob(UserInterface& userInterface, Style* style);
    ~ArcKnob() override;

    void propertyChanged(AbstractProperty* property) override;
    void paintState(Canvas& canvas, int which) override;
    void refreshForScale() override;
    // Never turned on its ring.
    bool canTurn(std::int32_t modifiers) override;

    std::int32_t indicatorRenders() const { return renders; }

    Property<PaintState> paintStateOverride{this, 0};
    Property<int> centreRestAlpha{this, 255};
    ImageRef centreImage;
    bool indicatorHovered = false;
    std::unique_ptr<Bitmap> indicatorCache;
    std::int32_t indicatorValue = -1;
    std::vector<Control*> enabledFollowers; // not owned

private:
    void refreshIndicator();

    std::int32_t renders = 0;
};

} // namespace gui
