/*
 * Shows bitmaps and text over a background, and keeps size, repaint and the opaque flag in step
 * with them. For a picture, refreshImage adopts the bitmap's size where the mode asks for it, and
 * updateLayout decides whether the bitmap covers the control; paint and hitAlpha share the same
 * placement. The label sends changes of its background and text through its own updateLayout,
 * which fits wrap width and bounds to each other. Bitmaps created here are deleted here, borrowed
 * ones are not.
 */
#include "gui/controls/image.h"

#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace gui {

// ---------------------------------------------------------------------- Image

Image::Image(UserInterface& userInterface, Bitmap* bitmap)
    : Control(userInterface), image(bitmap), owned(bitmap == nullptr)
{
    if (owned) {
        image = new Bitmap(&userInterface.deviceBacking);
        // Changes of the owned bitmap refresh the control through this handler. A borrowed one
        // gets no handler, so its later changes need a call of refreshImage.
        image->changedEvent.setPrimaryHandler(this, &Image::refreshImage);
    } else {
        setSize(image->logicalWidth(), image->logicalHeight());
    }
}

Image::~Image()
{
    if (owned)
        delete image;
    image = nullptr;
}

void Image::setBitmap(Bitmap& bitmap)
{
    // Without this exit, setting an owned bitmap again would delete it and then keep the dangling
    // pointer.
    if (&bitmap == image)
        return;
    if (owned)
        delete image;
    owned = false;
    image = &bitmap;
}

void Image::propertyChanged(AbstractProperty* property)
{
    if (property == &stretchMode) {
        updateLayout();
        invalidateRect(localRect);
    } else if (property == &capSize || property == &minimumOrigin) {
        invalidateRect(localRect);
    }
    Control::propertyChanged(property);
}

void Image::setSourceOffset(float x, float y)
{
    // Changing the mode can run updateLayout with the old offset. sourceOffset is a plain field
    // that notifies nobody, so layout and repaint follow explicitly.
    stretchMode = stretchWindow;
    sourceOffset = {x, y};
    updateLayout();
    invalidateRect(localRect);
}

void Image::refreshImage()
{
    UpdateScope batch(*this);
    if (stretchMode.get() == stretchNone)
        setSize(image->logicalWidth(), image->logicalHeight());
    updateLayout();
    invalidateRect(localRect);
}

void Image::updateLayout()
{
    bool covers = false;
    const PixelRect pixels = image->pixelBounds();
    // An empty bitmap draws nothing, so it covers nothing either.
    if (!image->hasTransparency() && pixels.width() > 0 && pixels.height() > 0) {
        const float bw = image->logicalWidth(), bh = image->logicalHeight();
        const float w = width(), h = height();
        // A bitmap of 300 x 200 at offset (50, 20) spans (-50, -20) to (250, 180) and covers a
        // control of 100 x 80; at offset (220, 0) it ends at x = 80 and does not.
        const Rect drawn(-sourceOffset.x, -sourceOffset.y, bw - sourceOffset.x, bh - sourceOffset.y);
        const float t = 0.001f;
        if (stretchMode.get() == stretchThreePart)
            covers = true;
        else if (drawn.left <= t && drawn.top <= t && drawn.right >= w - t && drawn.bottom >= h - t)
            covers = true;
        else if (stretchMode.get() == stretchCentredSides)
            covers = std::fabs(bh - h) <= t;
    }
    opaque = covers;
}

BasicPoint<float> Image::centredOrigin() const
{
    const BasicPoint<float> m = minimumOrigin.get();
    // A bitmap 40 wide in a control of 100 starts at 30. One of 140 would start at -20, which a
    // minimum of 0 raises to 0.
    return {std::max((width() - image->logicalWidth()) * 0.5f, m.x),
            std::max((height() - image->logicalHeight()) * 0.5f, m.y)};
}

void Image::paint(Canvas& canvas)
{
    const float bw = image->logicalWidth(), bh = image->logicalHeight();
    switch (stretchMode.get()) {
    case stretchNone:
    case stretchWindow:
        canvas.drawBitmap(*image, Rect(-sourceOffset.x, -sourceOffset.y, bw - sourceOffset.x, bh - sourceOffset.y),
                          Point(0, 0), 255);
        return;
    case stretchThreePart:
        canvas.drawStretchedBitmap(*image, image->logicalBounds(), localRect, 255, capSize.get());
        return;
    default:
        break;
    }
    const BasicPoint<float> o = centredOrigin();
    canvas.drawBitmap(*image, Rect(o.x, o.y, o.x + bw, o.y + bh), Point(0, 0), 255);
    if (stretchMode.get() != stretchCentredSides)
        return;
    // The division e / 4 is in integers: 32 gives caps of 8, 10 gives 2. With e = 32, a bitmap 100
    // wide in a control of 200 starts at 50; its part from 0 to 32 fills 0 to 50, and 68 to 100
    // fills 150 to 200.
    const int e = int(capSize.get()) != 0 ? int(capSize.get()) : 32;
    const float edge = float(e);
    const float cap = float(e / 4);
    if (o.x > 0)
        canvas.drawStretchedBitmap(*image, Rect(0, 0, edge, bh), Rect(0, o.y, o.x, o.y + bh), 255, cap);
    if (width() > o.x + bw)
        canvas.drawStretchedBitmap(*image, Rect(bw - edge, 0, bw, bh), Rect(o.x + bw, o.y, width(), o.y + bh), 255,
                                   cap);
}

int Image::bitmapAlpha(BasicPoint<float> point) const
{
    const PixelRect b = image->pixelBounds();
    const Pixel* p = image->pixels();
    const float lw = image->logicalWidth(), lh = image->logicalHeight();
    if (p == nullptr || !(lw > 0) || !(lh > 0))
        return 0;
    // With 100 pixels for a logical width of 50, x = 10.3 gives pixel 20. floor turns -0.5 into
    // -1, which is rejected below; a cast would make it 0, a hit.
    const float x = std::floor(point.x * float(b.width()) / lw);
    const float y = std::floor(point.y * float(b.height()) / lh);
    if (!(x >= 0 && y >= 0 && x < float(b.width()) && y < float(b.height())))
        return 0;
    // Rows follow each other without padding. The pixels hold transparency, so alpha is 255 minus
    // it.
    return int(255 - pixelT(p[std::int64_t(y) * b.width() + std::int64_t(x)]));
}

int Image::hitAlpha(BasicPoint<float> point)
{
    switch (stretchMode.get()) {
    case stretchNone:
    case stretchWindow:
        return bitmapAlpha(point + sourceOffset);
    case stretchThreePart:
        return bitmapAlpha(Canvas::tilePhase(point, *image, localRect, capSize.get()));
    default:
        break;
    }
    const BasicPoint<float> o = centredOrigin();
    // The stretched sides hit-test like the bitmap's outer columns.
    const float last = image->logicalWidth() - 1.0f / std::max(image->scale(), 1e-6f);
    // For 40 logical units at scale 2, last is 39.5, the final pixel column. y is not clamped, so
    // points above or below the bitmap give 0.
    const float x = std::clamp(point.x - o.x, 0.0f, std::max(last, 0.0f));
    return bitmapAlpha({x, point.y - o.y});
}

void Image::resized()
{
    Control::resized();
    updateLayout();
}

// ----------------------------------------------------------------- ImageLabel

ImageLabel::ImageLabel(UserInterface& userInterface)
    : Control(userInterface), labelText(createPlatformText(userInterface)),
      background(new Bitmap(&userInterface.deviceBacking))
{
    // Set before the handlers are attached, so it starts no layout on a half-built label.
    labelText->lineStyle = Text::WordWrap;
    background->changedEvent.setPrimaryHandler(this, &ImageLabel::onBackgroundChanged);
    labelText->changed.setPrimaryHandler(this, &ImageLabel::onTextChanged);
}

ImageLabel::~ImageLabel()
{
    delete background;
    background = nullptr;
    delete labelText;
    labelText = nullptr;
}

bool ImageLabel::hasText() const
{
    return !labelText->text.get().empty();
}

void ImageLabel::propertyChanged(AbstractProperty* property)
{
    if (property == &alignment || property == &capSize) {
        invalidateRect(localRect);
    } else if (property == &autoHeight || property == &insets) {
        if (autoHeight.get())
            updateLayout();
        invalidateRect(localRect);
    } else {
        Control::propertyChanged(property);
    }
}

void ImageLabel::updateLayout()
{
    // The wrap width follows the width, and the width follows the
    // background: a width that changes here needs the wrap width again.
    for (int pass = 0; pass < 2; ++pass) {
        const BasicRect<float> in = insets.get();
        // At width 200 with insets of 5 the text wraps at 190. If the background is 120 wide, the
        // bounds shrink to that, and the second pass wraps at 110 and measures the height again.
        labelText->maxWidth = width() - in.left - in.right;
        const float w = background->logicalWidth();
        float h = background->logicalHeight();
        if (hasText() && autoHeight.get())
            h = std::max(h, labelText->height() + in.top + in.bottom);
        const BasicRect<float> b = bounds.get();
        if (std::fabs(b.left + w - b.right) <= 0.001f && std::fabs(b.top + h - b.bottom) <= 0.001f)
            return;
        const float oldWidth = b.width();
        bounds = BasicRect<float>{b.left, b.top, b.left + w, b.top + h};
        // With the width unchanged, the height was already measured at the right wrap width.
        if (std::fabs(width() - oldWidth) <= 0.001f)
            return;
    }
}

void ImageLabel::paint(Canvas& canvas)
{
    canvas.drawStretchedBitmap(*background, background->logicalBounds(), localRect, 255, float(capSize.get()));
    if (!hasText())
        return;
    const BasicRect<float> in = insets.get();
    float x = in.left;
    // Wrapped text stays at the left inset whatever the alignment. Centring truncates the inner
    // width first: 90.6 becomes 90, so text 40 wide with a left inset of 5 starts at 30.
    if (labelText->lineStyle.get() != Text::WordWrap) {
        if (alignment.get() == alignCentre)
            x = (float(int(width() - in.left - in.right)) - labelText->width()) * 0.5f + in.left;
        else if (alignment.get() == alignRight)
            x = width() - labelText->width() - in.right;
    }
    canvas.drawText(*labelText, Point(x, in.top), 255);
}

void ImageLabel::onBackgroundChanged()
{
    UpdateScope batch(*this);
    // Does not ask for autoHeight, because the width follows the background either way.
    updateLayout();
    invalidateRect(localRect);
}

void ImageLabel::onTextChanged()
{
    UpdateScope batch(*this);
    if (autoHeight.get())
        updateLayout();
    invalidateRect(localRect);
}

} // namespace gui
