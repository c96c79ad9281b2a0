#pragma once
// Passive picture controls: an image shown at its natural size, as a window
// into a larger bitmap, stretched in three parts or centred; and a
// word-wrapped text over a stretched background image.
#include <cstdint>

#include "core/events/property.h"
#include "gui/core/alignment.h"
#include "gui/core/control.h"
#include "gui/core/geometry.h"

namespace gui {

class Bitmap;
class Canvas;
class Text;

class Image : public Control
{
public:
    enum StretchMode : std::int32_t {
        // The control takes the bitmap's size.
        stretchNone = 0,
        // The bitmap 1:1 in a control of its own size; sourceOffset picks the part shown.
        stretchWindow = 1,
        // Three-part stretch over the whole control.
        stretchThreePart = 2,
        // Centred, the outer columns stretched over the rest of the width.
        stretchCentredSides = 3,
        // Any other value: centred only.
    };

    // With a bitmap the image shows it without owning it; without one it
    // owns an empty bitmap that users load a named image into.
    Image(UserInterface& userInterface, Bitmap* bitmap = nullptr);

    void propertyChanged(AbstractProperty* property) override;
    ~Image() override;
    int hitAlpha(BasicPoint<float> point) override;
    void paint(Canvas& canvas) override;
    void resized() override;

    Bitmap& bitmap() const { return *image; }
    bool ownsBitmap() const { return owned; }
    // Shows another bitmap without owning it; an owned one is deleted. The
    // caller refreshes (refreshImage).
    void setBitmap(Bitmap& bitmap);
    // Mode 1 at the control's own size, showing the part of the bitmap at the offset.
    void setSourceOffset(float x, float y);
    // After a change of the bitmap: the size in mode 0, the opaque flag, a repaint.
    void refreshImage();
    // The opaque flag: set only when the bitmap covers the whole control opaquely.
    void updateLayout();

    Property<BasicPoint<float>> minimumOrigin{this, BasicPoint<float>{}};
    Property<float> capSize{this, 0.0f};
    Property<StretchMode> stretchMode{this, stretchNone};
    BasicPoint<float> sourceOffset;

private:
    // Where a centred bitmap's top-left lies.
    BasicPoint<float> centredOrigin() const;
    // The alpha of the bitmap pixel at a logical bitmap point, 0 outside.
    int bitmapAlpha(BasicPoint<float> point) const;

    Bitmap* image;
    bool owned;
};

class ImageLabel : public Control
{
public:
    explicit ImageLabel(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~ImageLabel() override;
    void paint(Canvas& canvas) override;

    // Wrap width from the width, then the background's width and the
    // height the text needs.
    void updateLayout();

    Text& text() const { return *labelText; }
    Bitmap& backgroundImage() const { return *background; }

    Property<Alignment> alignment{this, alignLeft};
    Property<bool> autoHeight{this, true};
    Property<BasicRect<float>> insets{this, BasicRect<float>{5, 5, 5, 5}};
    Property<int> capSize{this, 0};

private:
    void onBackgroundChanged();
    void onTextChanged();
    bool hasText() const;

    Text* labelText;
    Bitmap* background;
};

} // namespace gui
