#pragma once
// A rectangle with a fill colour, a border inside its edge and an optional
// colour gradient, either rendered once into an image or filled at every paint.
#include <cstdint>

#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/color.h"
#include "gui/core/control.h"
#include "gui/core/gradient.h"

namespace gui {

class Bitmap;
class Canvas;

class Shape : public Control
{
public:
    enum GradientType : std::int32_t {
        // Rendered into gradientImage whenever size, scale, border or gradient change.
        gradientPreRendered = 0,
        // Filled through the canvas at every paint.
        gradientPerPaint = 1,
    };

    Shape(UserInterface& userInterface, Color fill);

    void propertyChanged(AbstractProperty* property) override;
    ~Shape() override;
    void refreshForScale() override;
    void paint(Canvas& canvas) override;
    void resized() override;

    void rebuildGradientImage();

    Property<Color> fillColour;
    Property<Color> borderColour{this, Color{0, 0, 0, 255}};
    Property<float> borderWidth{this, 0.0f};
    Property<Gradient> gradient{this, Gradient()};
    Property<Direction> gradientDirection{this, directionBottom};
    Property<GradientType> gradientType{this, gradientPreRendered};

    // The pre-rendered gradient; null when there is none.
    Bitmap* gradientImage = nullptr;
};

} // namespace gui
