#pragma once
// The observable description of a piece of text to draw: string, font, size,
// style flags, colour and line handling. A platform subclass measures it and
// renders it into a bitmap that the canvas draws; any change runs update,
// which fires changed (batched under update locks).
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/events/events.h"
#include "core/events/property.h"
#include "core/events/updated_object.h"
#include "gui/core/color.h"

namespace gui {

class Bitmap;
class UserInterface;

class Text : public UpdatedObject, public PropertyOwner
{
public:
    // Line handling, used only when maxWidth is above 0.
    enum LineStyle : std::int32_t { Plain = 0, Ellipsis = 1, WordWrap = 2 };

    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Flushes deferred notifications, then fires changed. Platform
    // subclasses mark their measurement stale first.
    void update() override;
    ~Text() override;
    // The rendered text, owned by the text and valid until it next changes.
    virtual Bitmap& render() = 0;
    virtual float height() = 0;
    // Added to the vertical drawing position by the canvas.
    virtual float baselineOffset() { return 0; }
    virtual float width() = 0;
    void propertyChanged(AbstractProperty* property) override;

    // The style of another text with a new string, under one update lock.
    void assignStyle(const Text& style, const std::string& string);

    Property<bool> bold{this, false};
    Property<Color> colour{this, Color{0, 0, 0, 255}};
    Property<std::string> fontName{this, std::string()};
    Property<bool> italic{this, false};
    Property<LineStyle> lineStyle{this, Plain};
    Property<float> maxWidth{this, 0.0f};
    Property<float> size{this, 8.0f};
    Property<std::string> text{this, std::string()};
    Property<bool> underline{this, false};
    NotifyEvent changed;
};

// Stands in for the platform's text where a window offers none: it
// measures nothing and draws nothing, so the controls still work.
class EmptyText : public Text
{
public:
    EmptyText();
    ~EmptyText() override;
    Bitmap& render() override { return *image; }
    float height() override { return 0; }
    float width() override { return 0; }

private:
    Bitmap* image;
};

// A text from the window's platform delegate, or an EmptyText without one.
Text* createPlatformText(UserInterface& userInterface);

// Gamma-corrected coverage for rendered glyph masks. Table i (0 .. 15) maps
// the blue byte k of a black-on-white mask to 255 x ((255 - k) / 255)^e with
// e = 0.45^(i / 15); table 0 is linear.
const std::uint8_t* textGammaTable(int index);
// The table a text colour uses: (R + G + B) / 48.
int textGammaTableIndex(Color colour);
// Turns a black-on-white glyph mask into the premultiplied text colour,
// pixel by pixel.
void colourTextMask(std::uint32_t* pixels, std::size_t count, Color colour);

} // namespace gui
