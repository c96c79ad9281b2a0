/*
 * Paints a button from its style's images and turns mouse input into presses and checked changes;
 * the toggle variant also ties the checked flag to a number or to a place in a radio list. Input
 * handlers move the state between 0 normal, 1 hover and 2 pressed, and painting reads it together
 * with the hover fade to draw background, symbol, then icon and text. A press sets tracking, which
 * makes enter and exit leave the state alone until the release clears it. Layout measures the
 * content just before it is drawn.
 */
#include "gui/controls/button.h"

#include <algorithm>
#include <cmath>

#include "gui/core/canvas.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

bool isEmpty(const Bitmap& b)
{
    return b.pixelBounds().isEmpty();
}

// The integer part of a blended float opacity.
int truncated(float v)
{
    return static_cast<int>(v);
}

} // namespace

// -------------------------------------------------------------------- Style

Button::Style::Style(UserInterface& userInterface)
    : Component(userInterface),
      images{ImageRef(userInterface), ImageRef(userInterface), ImageRef(userInterface), ImageRef(userInterface),
             ImageRef(userInterface)}
{
}

// The image references release what they own.
Button::Style::~Style() = default;

void Button::Style::setImages(int normal, int hover, int pressed, int symbol, int checkedSymbol)
{
    // The order is fixed: paintState takes 0 to 2 as backgrounds and finds the symbol at 3 plus
    // the image row.
    const int indices[5] = {normal, hover, pressed, symbol, checkedSymbol};
    for (std::size_t i = 0; i < images.size(); ++i)
        images[i].setIndex(indices[i]);
    sizeToImage();
}

void Button::Style::sizeToImage()
{
    // A style without a normal image takes its size from the hover image; with neither, the size
    // stays as it was.
    const Bitmap* b = &images[0].get();
    if (isEmpty(*b))
        b = &images[1].get();
    if (isEmpty(*b))
        return;
    width = b->logicalWidth();
    height = b->logicalHeight();
}

// ------------------------------------------------------------------- Button

Button::Style* Button::styleFor(UserInterface& userInterface, Style* given)
{
    // A button must have a style, because the constructor and the painting code use it without a
    // null check.
    return given != nullptr ? given : new Style(userInterface);
}

Button::Button(UserInterface& userInterface, Style* givenStyle)
    : RolloverValueControl(userInterface), icon(userInterface), checkedIcon(userInterface),
      overlayImages{ImageRef(userInterface), ImageRef(userInterface)}, style(styleFor(userInterface, givenStyle))
{
    // The button works from its own copies of these settings. setStyle later swaps the pointer
    // alone, so the copies keep what this first style gave them.
    const Style& s = *style;
    backgroundStyle.setSilently(s.backgroundStyle.get());
    backgroundCap.setSilently(s.backgroundCap.get());
    restAlpha.setSilently(s.restAlpha.get());
    rollover.restAlpha = s.restAlpha.get();
    symbolAlignment.setSilently(s.symbolAlignment.get());
    symbolOffset.setSilently(s.symbolOffset.get());
    symbolAlpha.setSilently(s.symbolAlpha.get());
    symbolCheckedAlpha.setSilently(s.symbolCheckedAlpha.get());
    overlayStyle.setSilently(s.overlayStyle.get());
    contentAlignment.setSilently(s.contentAlignment.get());
    contentAlpha.setSilently(s.contentAlpha.get());
    contentInset.setSilently(s.contentInset.get());
    contentCheckedAlpha.setSilently(s.contentCheckedAlpha.get());
    contentOffsetY.setSilently(s.contentOffsetY.get());
    inset.setSilently(s.inset.get());
    edgeInsets.setSilently(s.edgeInsets.get());
    setBounds(0, 0, s.width.get(), s.height.get());
    doubleClickEnabled = false;
    touchFlags = 1;
    createSegments();
    // Segments added later take their colour from the last existing one, in createSegments.
    if (!segments.empty())
        segments.front()->colour = s.textColour.get();
    pressTimer = IntervalTimer::create();
}

Button::~Button()
{
    pressTimer.reset();
    // The button owns its texts, though it holds them as plain pointers.
    for (Text* t : segments)
        delete t;
    segments.clear();
}

void Button::createSegments()
{
    // The list only grows. After segmentCount is lowered the extra texts stay, and layout and
    // painting stop at the count.
    while (segments.size() < static_cast<std::size_t>(segmentCount.get())) {
        Text* t = userInterface().platformDelegate().createText();
        if (t == nullptr)
            return; // a window without texts shows none
        {
            UpdateScope scope(*t);
            t->lineStyle = Text::Ellipsis;
            if (!segments.empty())
                t->colour = segments.back()->colour.get();
        }
        // Connected after the first settings are made, so that setting up a segment does not call
        // styleChanged.
        t->changed.setPrimaryHandler([this] { styleChanged(); });
        segments.push_back(t);
    }
}

Text* Button::segment(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < segments.size() ? segments[std::size_t(index)] : nullptr;
}

void Button::propertyChanged(AbstractProperty* property)
{
    RolloverValueControl::propertyChanged(property);
    if (property == &segmentCount) {
        createSegments();
        invalidateRect(localRect);
    } else if (property == &checked) {
        // Row 1 selects the checked overlay, symbol and icon; row 0 the plain ones.
        imageRow = checked.get() ? 1 : 0;
        invalidateRect(localRect);
    } else if (property == &symbolAlignment || property == &symbolOffset || property == &overlayStyle
               || property == &contentInset || property == &textMargin || property == &backgroundStyle
               || property == &backgroundCap || property == &segmentSpacing || property == &contentOffsetY) {
        invalidateRect(localRect);
    }
}

void Button::notify(int kind)
{
    RolloverValueControl::notify(kind);
    if (kind == 2)
        click();
}

BasicRect<float> Button::drawRect()
{
    // The even inset comes off first, then the separate edges: a 100 by 40 button with inset 5 and
    // edges of 2 left and right gives 7, 5 to 93, 35. An inset that leaves nothing falls back to a
    // default rectangle before the edges are applied.
    const float i = inset.get();
    BasicRect<float> r(localRect.left + i, localRect.top + i, localRect.right - i, localRect.bottom - i);
    if (r.isEmpty())
        r = BasicRect<float>();
    const BasicRect<float> e = edgeInsets.get();
    return BasicRect<float>(r.left + e.left, r.top + e.top, r.right - e.right, r.bottom - e.bottom);
}

void Button::setStyle(Style* newStyle)
{
    // Null is refused, so the style pointer stays usable for painting. The former style is not
    // deleted here.
    if (newStyle == nullptr || newStyle == style)
        return;
    style = newStyle;
    invalidateRect(localRect);
}

void Button::styleChanged()
{
    invalidateRect(localRect);
}

void Button::setIconIndex(int index)
{
    icon.setIndex(index);
    // With the checked icon gone, shownIcon falls back to the plain icon in both rows.
    checkedIcon.reset();
    invalidateRect(localRect);
}

void Button::setIconFiles(const std::string& name, const std::string& checkedName)
{
    icon.load(name);
    checkedIcon.load(checkedName);
    invalidateRect(localRect);
}

void Button::setOverlayFiles(const std::string& name, const std::string& checkedName)
{
    overlayImages[0].load(name);
    overlayImages[1].load(checkedName);
    invalidateRect(localRect);
}

// ---------------------------------------------------------------- painting

void Button::paintImage(Canvas& canvas, Bitmap& bitmap, int opacity)
{
    if (isEmpty(bitmap))
        return;
    const float w = width(), h = height();
    // The button acts as a window onto a larger picture, with imageOffset as the picture point at
    // its top left corner.
    if (fixedImagePosition) {
        canvas.drawBitmap(bitmap, Rect(0, 0, w, h), imageOffset, opacity);
        return;
    }
    switch (backgroundStyle.get()) {
    case backgroundCentred: {
        const float bw = bitmap.logicalWidth(), bh = bitmap.logicalHeight();
        const float x = (w - bw) / 2, y = (h - bh) / 2;
        canvas.drawBitmap(bitmap, Rect(x, y, x + bw, y + bh), Point(0, 0), opacity);
        break;
    }
    case backgroundHalves:
        canvas.drawStretchedBitmapHalves(bitmap, Rect(0, 0, w, h), opacity, backgroundCap.get(), 0);
        break;
    default:
        canvas.drawStretchedBitmap(bitmap, bitmap.logicalBounds(), Rect(0, 0, w, h), opacity, backgroundCap.get());
        break;
    }
}

void Button::paint(Canvas& canvas)
{
    paintState(canvas, 0);
}

void Button::paintState(Canvas& canvas, int which)
{
    Style& s = *style;
    // States 1 and 2 draw a single background, at rest or hovered, without symbol or content.
    if (which == 1) {
        paintImage(canvas, s.images[0].get(), restAlpha.get());
        return;
    }
    if (which == 2) {
        paintImage(canvas, s.images[1].get(), 255);
        return;
    }

    // Background.
    if (state == 2) {
        paintImage(canvas, s.images[2].get(), 255);
    } else {
        int opacity = 255;
        Bitmap& b = rollover.blendImages(s.images[0].get(), s.images[1].get(), opacity, nullptr,
                                         hoverImageAlpha.get());
        if (fixedImagePosition && !isEmpty(b)) {
            // Unscaled, on whole device pixels.
            const float scale = b.scale();
            // Rounding is done in device pixels and then converted back: at scale 1.5 an offset of
            // 3.3 becomes 4.95, rounds to 5 and is used as 3.33.
            const Point snapped(std::round(imageOffset.x * scale) / scale, std::round(imageOffset.y * scale) / scale);
            canvas.drawBitmap(b, Rect(0, 0, width(), height()), snapped, opacity);
        } else {
            paintImage(canvas, b, opacity);
        }
    }

    // Symbol.
    Bitmap* symbol = &overlayImages[std::size_t(imageRow)].get();
    // An overlay set on this button wins over the symbol of its style.
    if (isEmpty(*symbol))
        symbol = &s.images[std::size_t(3 + imageRow)].get();
    if (!isEmpty(*symbol)) {
        // A checked alpha of -1 means none is set. When one is set it is used as it stands,
        // without the hover fade.
        const int opacity = checked.get() && symbolCheckedAlpha.get() != -1
                                ? symbolCheckedAlpha.get()
                                : truncated(rollover.blendFloat(float(symbolAlpha.get())));
        if (overlayStyle.get() != overlayNatural) {
            paintImage(canvas, *symbol, opacity);
        } else {
            const float shift = pressShift();
            const float bw = symbol->logicalWidth(), bh = symbol->logicalHeight();
            const Bitmap& normal = s.images[0].get();
            // A symbol as large as the normal image is laid out like it, so the same part is cut
            // out. The press shift is subtracted because moving the cut-out point left moves the
            // picture right.
            if (fixedImagePosition && symbol->pixelBounds() == normal.pixelBounds()) {
                canvas.drawBitmap(*symbol, Rect(0, 0, width(), height()),
                                  Point(imageOffset.x - shift, imageOffset.y - shift), opacity);
            } else {
                // The offset counts from the left edge, or from the right edge when right aligned,
                // and is ignored when centred. Width 100, symbol 20 and offset 6 give x = 74 on
                // the right.
                float x = symbolOffset.get();
                if (symbolAlignment.get() == alignCentre)
                    x = (width() - bw) / 2;
                else if (symbolAlignment.get() == alignRight)
                    x = width() - symbolOffset.get() - bw;
                const float y = (height() - bh) / 2;
                canvas.drawBitmap(*symbol, Rect(x + shift, y + shift, x + shift + bw, y + shift + bh), Point(0, 0),
                                  opacity);
            }
        }
    }

    // Content.
    if (!isEmpty(shownIcon()) || anySegmentText())
        paintContent(canvas);
}

bool Button::anySegmentText() const
{
    return std::any_of(segments.begin(), segments.end(), [](Text* t) { return !t->text.get().empty(); });
}

Bitmap& Button::shownIcon()
{
    // A checked button without a checked icon shows its plain one.
    if (imageRow == 1 && !isEmpty(checkedIcon.get()))
        return checkedIcon.get();
    return icon.get();
}

// Treats icon and texts as one row, measures it and returns where the icon and the first text
// start. It also sets each shown text's maxWidth, which the widths read in paintTextSegments
// depend on, so it has to run before that.
Button::ContentLayout Button::layoutContent()
{
    const float w = width(), h = height();
    Bitmap& ic = shownIcon();
    const bool hasIcon = !isEmpty(ic);
    const float iconWidth = hasIcon ? ic.logicalWidth() : 0.0f;
    const float m = anySegmentText() ? textMargin.get() : 0.0f;
    const float spacing = segmentSpacing.get();
    float s = iconWidth;
    float extent = 0;
    const std::size_t n = std::min(segments.size(), static_cast<std::size_t>(segmentCount.get()));
    for (std::size_t i = 0; i < n; ++i) {
        Text& t = *segments[i];
        // Each text may use what the margins and the items before it leave over: width 100, margin
        // 5 and an icon of 16 leave 74 for the first.
        t.maxWidth = w - 2 * m - s;
        s += t.width();
        // One gap is added for each pair of neighbours, so the first text adds one only when an
        // icon stands before it.
        if (i > 0 || hasIcon)
            s += spacing;
        // The largest value is kept because the texts share one vertical origin.
        extent = std::max(extent, (t.height() + t.baselineOffset()) / 2);
    }
    Point origin(w / 2, h / 2 + contentOffsetY.get());
    // Each alignment is held at the left margin, so content that is too wide starts there: centred
    // in a width of 100, a row of 120 would start at -10 but starts at the margin.
    switch (contentAlignment.get()) {
    case alignLeft:
        origin.x = std::max(m + contentInset.get(), m);
        break;
    case alignRight:
        origin.x = std::max(w - (m + s) + contentInset.get(), m);
        break;
    default:
        origin.x = std::max(contentInset.get() + w / 2 - s / 2, m);
        break;
    }
    // Added after the limits above, so that content held at the margin still moves when pressed.
    const float shift = pressShift();
    origin.x += shift;
    origin.y += shift;
    ContentLayout layout;
    layout.iconOrigin = Point(origin.x, origin.y - (hasIcon ? ic.logicalHeight() / 2 : 0.0f));
    layout.textOrigin = origin;
    if (hasIcon)
        layout.textOrigin.x += iconWidth + spacing;
    layout.textOrigin.y -= extent;
    return layout;
}

void Button::paintContent(Canvas& canvas)
{
    const ContentLayout layout = layoutContent();
    Bitmap& ic = shownIcon();
    if (!isEmpty(ic)) {
        int opacity;
        // Comparing addresses tells which icon shownIcon chose. A checked icon without its own
        // alpha is drawn at full opacity, while the plain icon standing in for it falls back to
        // the content alpha.
        if (&ic == &checkedIcon.get())
            opacity = contentCheckedAlpha.get() != -1 ? truncated(rollover.blendFloat(float(contentCheckedAlpha.get())))
                                                      : 255;
        else if (imageRow == 1 && contentCheckedAlpha.get() != -1)
            opacity = truncated(rollover.blendFloat(float(contentCheckedAlpha.get())));
        else
            opacity = truncated(rollover.blendFloat(float(contentAlpha.get())));
        const Point p = layout.iconOrigin;
        canvas.drawBitmap(ic, Rect(p.x, p.y, p.x + ic.logicalWidth(), p.y + ic.logicalHeight()), Point(0, 0), opacity);
    }
    paintTextSegments(canvas, layout.textOrigin);
}

void Button::paintTextSegments(Canvas& canvas, Point origin)
{
    // Texts use the content alpha in both rows; the checked alpha applies to the icon alone.
    const int opacity = truncated(rollover.blendFloat(float(contentAlpha.get())));
    const std::size_t n = std::min(segments.size(), static_cast<std::size_t>(segmentCount.get()));
    float x = origin.x;
    for (std::size_t i = 0; i < n; ++i) {
        Text& t = *segments[i];
        canvas.drawText(t, Point(x, origin.y), opacity);
        // The step must match the one in layoutContent, or the drawn row would no longer fit the
        // position worked out for it.
        x += t.width() + segmentSpacing.get();
    }
}

// --------------------------------------------------------------- hit test

int Button::hitAlpha(BasicPoint<float> point)
{
    // A rectangular hit answers with 255 or 0. Otherwise the result is the alpha of the normal
    // image under the point, whichever image is showing, and an empty normal image is not hit at
    // all.
    if (rectangularHit.get())
        return drawRect().contains(point.x, point.y) ? 255 : 0;
    Bitmap& b = style->images[0].get();
    if (isEmpty(b))
        return 0;
    Point p = point;
    if (fixedImagePosition) {
        // The same mapping as in paintImage, turned from drawing to reading: button point plus
        // offset gives picture point.
        p = Point(point.x + imageOffset.x, point.y + imageOffset.y);
    } else if (backgroundStyle.get() != backgroundStretched) {
        // Takes away the margin beside a centred image: in a width of 100 with an image of 60, x =
        // 30 reads image column 10.
        p = Point(point.x - (width() - b.logicalWidth()) / 2, point.y - (height() - b.logicalHeight()) / 2);
    } else {
        p = Canvas::tilePhase(point, b, Rect(0, 0, width(), height()), backgroundCap.get());
    }
    return b.getPixel(p).a;
}

// -------------------------------------------------------------------- input

void Button::setState(std::int32_t newState)
{
    if (newState == state)
        return;
    // Painting treats only state 2 differently; 0 and 1 share the same blended images, so a step
    // between them needs no repaint here.
    const bool repaint = state == 2 || newState == 2;
    state = newState;
    if (repaint)
        invalidateRect(localRect);
}

void Button::toNormal()
{
    hovered = false;
    fadeToTarget();
    setState(0);
}

void Button::toHover()
{
    hovered = true;
    rollover.setRollover(true);
    setState(1);
}

void Button::toPressed()
{
    rollover.snap();
    setState(2);
}

void Button::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseDown(button, point, modifiers);
    if (button != 0)
        return;
    // The constructor turns double clicks off, so unless that is changed the second press of a
    // quick pair counts as a normal press.
    if ((modifiers & modDoubleClick) != 0 && doubleClickEnabled.get())
        return;
    tracking = true;
    if (state != 2)
        toPressed();
    // A hold toggle is checked as soon as it is pressed, and the release decides whether it stays
    // so. One that is already checked skips this and is toggled off by a normal release.
    if (toggles.get() && holdToggle.get() && !checked.get()) {
        holdActive = true;
        checked = true;
        pressTimer->restart();
        return;
    }
    holdActive = false;
    if (PopupMenu* menu = popupMenu.get()) {
        if (RootControl* r = root()) {
            // The button gives up its own capture before the menu opens, so that it does not keep
            // hold of the mouse meanwhile.
            if (r->mouseCapture() == this)
                r->setMouseCapture(nullptr);
        }
        showPopupMenu(*menu);
        // The release is run directly to end tracking. It gets the point of the press, and when
        // that hits, the button is left in hover, which the check below can undo.
        mouseUp(0, point, modifiers);
        if (hoverChild == nullptr && state != 0)
            toNormal();
    }
}

void Button::mouseEnter()
{
    RolloverValueControl::mouseEnter();
    // During a press, mouseMove alone decides between pressed and normal.
    if (!tracking)
        toHover();
}

void Button::mouseExit()
{
    RolloverValueControl::mouseExit();
    if (!tracking)
        toNormal();
}

void Button::mouseMove(BasicPoint<float> point, int modifiers)
{
    RolloverValueControl::mouseMove(point, modifiers);
    if (!tracking)
        return;
    const bool inside = enabled.get() && visible.get() && hitBy(point);
    // A held button stays pressed wherever the pointer goes; others return to normal outside and
    // are pressed again when it comes back.
    if (inside || buttonStyle.get() == buttonHeld) {
        if (state != 2)
            toPressed();
    } else {
        toNormal();
    }
}

void Button::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    if (tracking) {
        tracking = false;
        // A press longer than holdMs was momentary and is undone, even when released outside. One
        // of exactly holdMs or less leaves the button checked.
        if (holdActive && pressTimer->elapsedMs() > holdMs)
            checked = false;
        const bool inside = enabled.get() && visible.get() && hitBy(point);
        if (inside) {
            // Toggling needs a release inside. A hold press is left out because mouseDown has
            // already changed the flag.
            if (toggles.get() && !holdActive)
                checked = !checked.get();
            toHover();
        } else {
            toNormal();
        }
    }
    // The base comes last, so it sees the new state and checked flag; it also gets releases that
    // were not tracked.
    RolloverValueControl::mouseUp(button, point, modifiers);
}

// ------------------------------------------------------------- ToggleButton

ToggleButton::ToggleButton(UserInterface& userInterface, Style* style) : Button(userInterface, style)
{
    toggles = true;
    maximum = 1;
}

ToggleButton::~ToggleButton() = default;

// Keeps checked and value in step in both directions. Alone, the button maps its flag to onValue
// and an off value; in a radio list, its position in the list gives the value.
void ToggleButton::valuePropertyChanged(AbstractProperty* property)
{
    Button::valuePropertyChanged(property);
    if (property == &checked) {
        if (radioList.empty()) {
            const int on = onValue.get();
            // The off value is the other one of 0 and 1, or 0 for a larger onValue: onValue 0
            // gives 1 when unchecked, onValue 5 gives 0.
            const int target = checked.get() ? on : (on == 0 || on == 1 ? 1 - on : 0);
            setValueDirectly(*this, target);
            return;
        }
        const auto it = std::find(radioList.begin(), radioList.end(), this);
        if (it != radioList.end()) {
            // The position counts up from the minimum: the third button with a minimum of 10 sets
            // 12.
            setValueDirectly(*this, minimum.get() + static_cast<int>(it - radioList.begin()));
            synchroniseRadioList();
        }
        return;
    }
    if (property == &value || property == &onValue) {
        if (radioList.empty()) {
            const int on = onValue.get();
            // With an onValue of 2 or more, any value above 0 counts as checked, so 3 does for an
            // onValue of 5. Below that the value has to match exactly.
            checked = on < 2 ? value.get() == on : value.get() > 0;
        } else {
            synchroniseRadioList();
        }
        return;
    }
    if (property == &visible || property == &alpha || property == &helpText)
        synchroniseRadioList();
}

void ToggleButton::synchroniseRadioList()
{
    if (radioList.empty())
        return;
    // A value outside the list matches no position, so each member is set to unchecked.
    const int selected = value.get() - minimum.get();
    for (std::size_t i = 0; i < radioList.size(); ++i) {
        ToggleButton* m = radioList[i];
        m->checked = static_cast<int>(i) == selected;
        m->visible = visible.get();
        m->helpText = helpText.get();
        // Only members still at the alpha last handed out follow a change: from 255 to 128, a
        // member at 255 gets 128 while one set to 80 keeps it.
        if (m->alpha.get() == lastListAlpha)
            m->alpha = alpha.get();
    }
    // Stored after the loop, since the members are compared with the former alpha.
    lastListAlpha = alpha.get();
}

} // namespace gui
