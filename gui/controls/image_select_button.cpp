/*
 * Lets the user pick a value from the cells of an image strip, shown on the button and in a popup.
 * A press places the popup, fades it in and gives it the mouse capture. The popup then turns
 * pointer positions into an index that runs across the owner and its companions, and a release
 * writes the value of the button whose section was hit. Button and popup both render through
 * drawItem. Cell size, showTexts and contentWidth are derived: setItemCount computes them from the
 * strips and the orientation held at that moment. Companions may form a ring, so the popup's walks
 * stop on returning to the owner.
 */
#include "gui/controls/image_select_button.h"

#include <algorithm>
#include <cmath>

#include "gui/controls/property_animation.h"
#include "gui/core/canvas.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// A null pointer and a bitmap without pixels count alike, so callers need not tell an unset strip
// from one that holds no image.
bool isEmpty(const Bitmap* b)
{
    return b == nullptr || b->pixelBounds().isEmpty();
}

std::int32_t truncated(double v)
{
    // Rounds toward zero: 2.9 gives 2 and -2.9 gives -2. The value must fit 32 bits, as the cast
    // is undefined beyond that.
    return static_cast<std::int32_t>(std::trunc(v));
}

std::int32_t visibleCount(const ImageSelectButton& b)
{
    // Only the exact value 1 means visible; itemAt() tests the same way, which keeps counted rows
    // and hit rows in step.
    return static_cast<std::int32_t>(std::count(b.itemVisible.begin(), b.itemVisible.end(), 1));
}

} // namespace

// ---------------------------------------------------------------- ImageMenu

ImageSelectButton::ImageMenu::ImageMenu(UserInterface& userInterface, ImageSelectButton* button)
    : Control(userInterface), owner(button)
{
    alpha = 0;
    touchFlags = 1;
    // With the root control as parent the popup can lie outside its button, and place() can work
    // in window coordinates.
    if (RootControl* r = userInterface.rootControl())
        parent = r;
}

ImageSelectButton::ImageMenu::~ImageMenu()
{
    // The animator works on the address of alpha, so its animations have to end before this object
    // does.
    if (fadeAnimator != nullptr)
        fadeAnimator->cancelAnimationsOf(&alpha);
}

void ImageSelectButton::ImageMenu::unlink(Component* component)
{
    Control::unlink(component);
    // Clears the back pointer when the button goes first. The methods here that use owner test it
    // for null for this reason.
    if (component == owner)
        owner = nullptr;
}

void ImageSelectButton::ImageMenu::fadeIn()
{
    // Moves alpha only. Whoever starts a fade, in or out, has to set open itself.
    startIntPropertyAnimation(fadeAnimator, alpha, shownAlpha, this, -1, fadeFlags);
}

void ImageSelectButton::ImageMenu::fadeOut()
{
    startIntPropertyAnimation(fadeAnimator, alpha, hiddenAlpha, this, -1, fadeFlags);
}

float ImageSelectButton::ImageMenu::rowHeight() const
{
    if (owner == nullptr)
        return 0;
    // A spacing of 0 means unset: with itemHeight 20 it gives rows of 20, while a spacing of 24
    // gives rows of 24.
    const float spacing = owner->itemSpacing.get();
    return spacing != 0 ? spacing : static_cast<float>(owner->itemHeight);
}

void ImageSelectButton::ImageMenu::place()
{
    // Works out the size first, because the choice between below, above and beside depends on
    // whether that height fits the window.
    RootControl* r = userInterface().rootControl();
    if (owner == nullptr || r == nullptr)
        return;
    const BasicPoint<float> at = owner->toWindow({0, 0});
    const Rect b(at.x, at.y, at.x + owner->width(), at.y + owner->height());
    const Rect window = r->localRect;
    const BasicRect<float> insets = owner->contentInsets.get();

    float contentW, contentH;
    if (owner->showTexts) {
        // With texts the popup is never narrower than its button, even if the measured items need
        // less.
        contentW = std::max(b.width(), owner->contentWidth);
        const float row = rowHeight();
        float h = 0;
        for (ImageSelectButton* c = owner; c != nullptr; c = c->companion) {
            if (c != owner)
                h += static_cast<float>(sectionGap);
            // Adds one section to the height so far. With rows of 20, three visible items and then
            // a companion with two give 60, then 62 for the gap, then 102.
            h = static_cast<float>(truncated(static_cast<float>(visibleCount(*c)) * row + h));
            if (c->companion == owner)
                break;
        }
        contentH = h;
    } else {
        // Without texts the cells appear at their natural size, so the owner's strip itself gives
        // the extent.
        const Bitmap* strip = owner->normalStrip();
        contentW = strip != nullptr ? strip->logicalWidth() : 0.0f;
        contentH = strip != nullptr ? strip->logicalHeight() : 0.0f;
    }
    const float w = static_cast<float>(
        truncated(insets.left + insets.right + static_cast<float>(owner->extraWidth.get()) + float(truncated(contentW))));
    const float h = static_cast<float>(truncated(insets.top + insets.bottom + contentH));

    const BasicPoint<float> offset = owner->popupOffset.get();
    float x = static_cast<float>(truncated(b.left + offset.x));
    float y = static_cast<float>(truncated(b.bottom + offset.y));
    if (y + h > window.bottom) {
        // No room below, so the popup goes above and overlaps the button by its bottom inset. With
        // a button from 560 to 580, a window ending at 600, height 100 and inset 4, y becomes 560
        // - 100 + 4 = 464.
        y = static_cast<float>(truncated(b.top - h + insets.bottom));
        if (y < window.top) {
            // Too tall for either side: the popup starts at the window top and stands to the right
            // of the button if it fits there, otherwise to the left, but not beyond the window's
            // left edge.
            y = window.top;
            if (b.right + w <= window.right)
                x = static_cast<float>(truncated(b.right));
            else
                x = std::max(static_cast<float>(truncated(b.left - w + insets.right)), window.left);
        }
    }
    setBounds(x, y, w, h);
    if (open)
        invalidateRect(localRect);
}

std::int32_t ImageSelectButton::ImageMenu::itemAt(BasicPoint<float> point)
{
    // Needed although the point comes from this control: while it holds the capture, it also
    // receives points outside its bounds.
    if (owner == nullptr || !localRect.contains(point.x, point.y))
        return -1;
    const BasicRect<float> insets = owner->contentInsets.get();
    const bool vertical = owner->orientation.get() == orientationVertical;
    float position = vertical ? point.y - insets.top : point.x - insets.left;
    const float cell = vertical ? rowHeight() : static_cast<float>(owner->itemWidth);
    // Stops a division by zero, as when there are no items and the cell size is 0. The negated
    // form also rejects a NaN.
    if (!(cell > 0))
        return -1;
    std::int32_t counted = 0, before = 0;
    for (ImageSelectButton* c = owner; c != nullptr; c = c->companion) {
        // Number of visible cells to pass in this section. With rows of 20, no inset, an owner of
        // three items with the second hidden and y = 50, the owner yields 2 and runs out; the
        // companion gets 48 / 20 - 2 = 0, so its first item is hit and 3 is returned.
        std::int32_t n = truncated(position / cell) - counted;
        // Negative means the point lies in the gap before this section: in the example y = 41
        // leaves 39, and 39 / 20 - 2 is -1.
        if (n < 0)
            return -1;
        for (std::int32_t i = 0; i < c->itemCount; ++i) {
            if (c->itemVisible[std::size_t(i)] != 1)
                continue;
            if (n == 0)
                return before + i;
            --n;
        }
        counted += visibleCount(*c);
        // Counts hidden items too, unlike counted, because the result addresses items and not
        // rows.
        before += c->itemCount;
        position -= static_cast<float>(sectionGap);
        if (c->companion == owner)
            break;
    }
    return -1;
}

void ImageSelectButton::ImageMenu::paint(Canvas& canvas)
{
    if (owner == nullptr)
        return;
    if (Bitmap* bg = owner->backgroundImage(); !isEmpty(bg))
        canvas.drawStretchedBitmap(*bg, bg->logicalBounds(), localRect, 255, 0.0f);

    const BasicRect<float> insets = owner->contentInsets.get();
    const bool vertical = owner->orientation.get() == orientationVertical;
    const float row = rowHeight();
    // Text rows span the popup between its insets; image cells keep the width of one strip cell.
    const float cellWidth = owner->showTexts ? localRect.right - insets.right - insets.left
                                             : static_cast<float>(owner->itemWidth);
    // One physical pixel in logical units, for hairlines: a scale of 2 gives 0.5.
    const float devicePixel = 1.0f / userInterface().deviceBacking.scale();
    const Color separator = owner->separatorColour.get();
    float x = insets.left, y = insets.top;
    bool first = true;
    std::int32_t before = 0;
    for (ImageSelectButton* c = owner; c != nullptr; c = c->companion) {
        if (c != owner) {
            // The section band, in the separator colour at about half its alpha.
            const int a = separator.a + 1;
            // Adding 1 to the alpha and halving in 256ths keeps the ends right: 255 gives 128 and
            // 0 gives 0.
            const Color band{separator.r, separator.g, separator.b, std::uint8_t((128 * a + a / 2) / 256)};
            if (vertical) {
                canvas.fillRect(Rect(insets.left, y, insets.left + cellWidth, y + devicePixel), separator);
                canvas.fillRect(Rect(insets.left, y, insets.left + cellWidth, y + float(sectionGap)), band);
                y += static_cast<float>(sectionGap);
            } else {
                canvas.fillRect(Rect(x, insets.top, x + devicePixel, insets.top + row), separator);
                canvas.fillRect(Rect(x, insets.top, x + float(sectionGap), insets.top + row), band);
                x += static_cast<float>(sectionGap);
            }
            // Changes the companion itself: the test for hidden items below and its drawItem both
            // read this flag, and it stays set after painting.
            c->showTexts = true;
            // The band already divides the sections, so the first row after it gets no separator
            // of its own.
            first = true;
        }
        const std::int32_t current = c->value.get() - c->minimum.get();
        for (std::int32_t i = 0; i < c->itemCount; ++i) {
            if (c->showTexts && c->itemVisible[std::size_t(i)] != 1)
                continue;
            const Rect cell(x, y, x + cellWidth, y + row);
            if (!first) {
                if (vertical)
                    canvas.fillRect(Rect(cell.left, cell.top, cell.right, cell.top + devicePixel), separator);
                else
                    canvas.fillRect(Rect(cell.left, cell.top, cell.left + devicePixel, cell.bottom), separator);
            }
            first = false;
            // hoveredIndex counts across the chain while current counts within one section, hence
            // the two different comparisons.
            const bool lit = before + i == hoveredIndex || i == current;
            // Each section draws from its own button's strips and texts, but the opacity of
            // resting cells comes from the owner.
            c->drawItem(canvas, i, cell, lit ? itemHover : itemNormal, lit ? 255 : owner->itemAlpha.get(), alignLeft);
            if (vertical)
                y += row;
            else
                x += cellWidth;
        }
        before += c->itemCount;
        if (c->companion == owner)
            break;
    }
}

void ImageSelectButton::ImageMenu::cancelTracking()
{
    Control::cancelTracking();
    pressState = 0;
    // Losing the capture does not close the popup at once. The posted message lets handlePosted()
    // decide later, when the capture may have come back.
    userInterface().postNotification(this, closeToken, 1);
}

void ImageSelectButton::ImageMenu::handlePosted(int argument, int)
{
    RootControl* r = userInterface().rootControl();
    if (argument != closeToken || !open || (r != nullptr && r->mouseCapture() == this))
        return;
    fadeOut();
    // open has to be false before the owner's mouseUp runs, since that resets pressShift only when
    // the popup is closed.
    open = false;
    if (owner != nullptr)
        owner->mouseUp(0, {-1, -1}, 0);
}

void ImageSelectButton::ImageMenu::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    // A press outside reaches the popup through the capture and closes it without setting a value.
    if (button == 0 && !localRect.contains(point.x, point.y) && open) {
        fadeOut();
        open = false;
        if (owner != nullptr)
            owner->mouseUp(0, point, modifiers);
    }
    Control::mouseDown(button, point, modifiers);
}

void ImageSelectButton::ImageMenu::mouseMove(BasicPoint<float> point, int modifiers)
{
    Control::mouseMove(point, modifiers);
    const std::int32_t index = itemAt(point);
    // The hint and the repaint depend only on the cell, so moves within one cell end here.
    if (index == hoveredIndex)
        return;
    hoveredIndex = index;
    // Stays empty when the pointer is on no cell or the item has no help text, which replaces the
    // previous hint.
    std::string help;
    std::int32_t i = index;
    for (ImageSelectButton* c = owner; c != nullptr && i >= 0; c = c->companion) {
        if (i < c->itemCount) {
            if (c->helpTexts != nullptr && c->helpTexts[i] != nullptr)
                help = c->helpTexts[i];
            break;
        }
        // Turns the chain index into one of the next section: index 4 with an owner of three items
        // becomes 1 in the companion.
        i -= c->itemCount;
        if (c->companion == owner)
            break;
    }
    userInterface().setHelpHint(help);
    invalidateRect(localRect);
}

void ImageSelectButton::ImageMenu::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    if (button == 0 && owner != nullptr) {
        const BasicPoint<float> onOwner = owner->fromWindow(toWindow(point));
        const bool overOwner = owner->localRect.contains(onOwner.x, onOwner.y);
        // A release over the button but not over the popup is the end of the click that opened it,
        // so the popup stays open for a second click. Where the two overlap, the popup wins.
        if (!(overOwner && !localRect.contains(point.x, point.y))) {
            std::int32_t index = itemAt(point);
            for (ImageSelectButton* c = owner; c != nullptr && index >= 0; c = c->companion) {
                if (index < c->itemCount) {
                    c->directSet = true;
                    // The edit takes a change, not a target, so accumulator is subtracted: minimum
                    // 10, index 2 and accumulator 4 pass 8, and 4 + 8 is the wanted 12. directSet
                    // is raised just for this call.
                    c->setEditPhase(1, c->minimum.get() + index - c->accumulator);
                    c->directSet = false;
                    break;
                }
                index -= c->itemCount;
                if (c->companion == owner)
                    break;
            }
            // Also reached with index -1, so a release on a gap or outside both controls closes
            // the popup and leaves the values alone.
            if (open) {
                fadeOut();
                open = false;
                if (owner != nullptr)
                    owner->mouseUp(0, owner->fromWindow(toWindow(point)), modifiers);
            }
        }
        // Hover popups ignore the pointer for a moment after a choice.
        UserInterface& ui = userInterface();
        ui.popupMenuState = 2;
        ui.stopwatch->restart();
        RootControl* r = ui.rootControl();
        // If the popup stays open it must hold the capture, or a later press elsewhere would not
        // reach it to close it.
        if (open && r != nullptr && r->mouseCapture() != this)
            r->setMouseCapture(this);
    }
    Control::mouseUp(button, point, modifiers);
}

// -------------------------------------------------------- ImageSelectButton

ImageSelectButton::ImageSelectButton(UserInterface& userInterface, Style* style)
    : SelectButtonBase(userInterface, style), ownText(createPlatformText(userInterface))
{
    itemMenu = new ImageMenu(userInterface, this);
    // The link pairs with unlink(), which clears itemMenu should the popup be destroyed first.
    link(itemMenu);
    // Mirrors the value range; valuePropertyChanged() repeats this when either end moves.
    tracker.steps = maximum.get() - minimum.get();
}

ImageSelectButton::~ImageSelectButton()
{
    releaseImages();
    if (ownsBackground)
        releaseBitmap(background);
    ownText.reset();
    if (ImageMenu* m = itemMenu) {
        // Both directions are cut before the delete, so neither object reaches the other half
        // destroyed, and a popup left to its parent holds no pointer to this button.
        itemMenu = nullptr;
        m->owner = nullptr;
        // A parent that is deleting its children deletes the menu itself.
        Control* p = m->parent.get();
        if (p == nullptr || !p->deletingChildren)
            delete m;
    }
    tracker.timer.reset();
}

void ImageSelectButton::unlink(Component* component)
{
    SelectButtonBase::unlink(component);
    if (component == itemMenu)
        itemMenu = nullptr;
    if (component == companion)
        companion = nullptr;
}

void ImageSelectButton::releaseImages()
{
    // Strips lent through setItemStrips() belong to the caller and are left as they are.
    if (!ownsStrips)
        return;
    for (Bitmap*& b : strips)
        releaseBitmap(b);
}

bool ImageSelectButton::hasStrip() const
{
    return !isEmpty(strips[0]);
}

void ImageSelectButton::setImageFiles(const std::string& normal, const std::string& hover, std::int32_t count,
                                      const std::string& multipleNormal, const std::string& multipleHover)
{
    DeviceBacking* backing = &userInterface().deviceBacking;
    // Allocates on first use, or when the present strips are borrowed, whose pointers are then
    // overwritten and not freed. Later calls load into the existing bitmaps.
    if (strips[0] == nullptr || !ownsStrips) {
        strips[0] = new Bitmap(backing);
        strips[1] = new Bitmap(backing);
        if (!multipleNormal.empty())
            strips[2] = new Bitmap(backing);
        if (!multipleHover.empty())
            strips[3] = new Bitmap(backing);
        ownsStrips = true;
    }
    const std::string* names[4] = {&normal, &hover, &multipleNormal, &multipleHover};
    for (int i = 0; i < 4; ++i)
        if (strips[i] != nullptr && !names[i]->empty())
            strips[i]->load(*names[i]);
    // Comes last because the cell size is derived from the dimensions of the strip just loaded.
    setItemCount(count);
}

void ImageSelectButton::setItemStrips(Bitmap* normal, Bitmap* hover, std::int32_t count)
{
    // Has to run while ownsStrips still describes the old strips; after the lines below it would
    // act on the caller's bitmaps.
    releaseImages();
    strips[0] = normal;
    strips[1] = hover;
    strips[2] = strips[3] = nullptr;
    ownsStrips = false;
    setItemCount(count);
}

void ImageSelectButton::loadBackgroundImage(const std::string& name)
{
    if (background == nullptr) {
        background = new Bitmap(&userInterface().deviceBacking);
        ownsBackground = true;
    }
    background->load(name);
    updateShowTexts();
}

void ImageSelectButton::updateShowTexts()
{
    // Texts need a background wide enough to leave room beside the image. With cells 20 wide, a
    // background of 200 shows texts (20 < 100) and one of 36 does not (20 < 18 fails).
    showTexts = orientation.get() == orientationVertical && !isEmpty(background) && hasStrip()
                && static_cast<float>(itemWidth) < background->logicalWidth() / 2;
}

void ImageSelectButton::setItemCount(std::int32_t n)
{
    itemCount = std::max(n, 0);
    // Existing items keep their visibility, and added ones start visible.
    itemVisible.resize(std::size_t(itemCount), 1);
    // No items: no cells, and nothing to divide the strip by.
    const float w = strips[0] != nullptr ? strips[0]->logicalWidth() : 0.0f;
    const float h = strips[0] != nullptr ? strips[0]->logicalHeight() : 0.0f;
    if (itemCount == 0) {
        itemWidth = itemHeight = 0;
    } else if (orientation.get() == orientationVertical) {
        itemWidth = truncated(w);
        // Fractions are dropped: a strip 100 high with 3 items gives cells of 33, and the last row
        // of pixels goes unused.
        itemHeight = truncated(h / float(itemCount));
    } else {
        itemWidth = truncated(w / float(itemCount));
        itemHeight = truncated(h);
    }
    // The order matters: updateShowTexts() needs the new itemWidth, and measuring needs the new
    // showTexts.
    updateShowTexts();
    measureItemTexts(std::string());
    if (visible.get())
        invalidateRect(localRect);
}

void ImageSelectButton::addItem(const std::string& text, const std::string& menuText, const std::string& groupText)
{
    SelectButtonBase::addItem(text, menuText, groupText);
    measureItemTexts(text);
}

void ImageSelectButton::measureItemTexts(const std::string& text)
{
    // Measures in the style of the button's first segment, while ownText keeps its own string.
    if (Text* s = segment(0))
        ownText->assignStyle(*s, ownText->text.get());
    if (showTexts) {
        const BasicRect<float> insets = contentInsets.get();
        const float m = textMargin.get();
        // Everything but the text: insets of 2 and 2 with margin 4 give 12, and an image 20 wide
        // with its margin makes 36. A text of 50 then asks for 86.
        float base = insets.left + insets.right + 2 * m;
        if (hasStrip())
            base += static_cast<float>(itemWidth) + m;
        if (!text.empty()) {
            ownText->text = text;
            contentWidth = std::max(contentWidth, base + ownText->width());
        } else {
            // Starting from 0 lets the width shrink again; the branch for a single text can only
            // widen it.
            contentWidth = 0;
            for (const std::string& t : itemTexts) {
                ownText->text = t;
                contentWidth = std::max(contentWidth, base + ownText->width());
            }
        }
    }
    // Uses the width the companion has already measured, without measuring it again, so that the
    // shared popup fits both.
    if (companion != nullptr)
        contentWidth = std::max(contentWidth, companion->contentWidth);
}

void ImageSelectButton::setCompanion(ImageSelectButton* button)
{
    if (companion != nullptr && companion != button)
        unlink(companion);
    companion = button;
    // A button set as its own companion is stored but not linked; the popup's walks then end after
    // one section.
    if (button == nullptr || button == this)
        return;
    link(button);
    // The popup lays out rows by its owner's orientation, while each companion cuts its strip by
    // its own, so the two have to agree. The value is copied once, here.
    button->orientation = orientation.get();
    Text* own = segment(0);
    Text* other = button->segment(0);
    if (own != nullptr && other != nullptr)
        other->assignStyle(*own, own->text.get());
}

void ImageSelectButton::styleChanged()
{
    measureItemTexts(std::string());
    Text* own = segment(0);
    Text* other = companion != nullptr ? companion->segment(0) : nullptr;
    if (own != nullptr && other != nullptr)
        other->assignStyle(*own, other->text.get());
    SelectButtonBase::styleChanged();
}

void ImageSelectButton::refreshForScale()
{
    if (refreshing)
        return; // a chain that comes back here
    // Set before the companion is called: in a ring of two, the second visit to this button finds
    // the flag and ends the recursion.
    refreshing = true;
    SelectButtonBase::refreshForScale();
    if (companion != nullptr)
        companion->refreshForScale();
    refreshing = false;
}

void ImageSelectButton::valuePropertyChanged(AbstractProperty* property)
{
    SelectButtonBase::valuePropertyChanged(property);
    if (property == &minimum || property == &maximum)
        tracker.steps = maximum.get() - minimum.get();
    if (property == &value || property == &minimum || property == &linkedValuesDiffer)
        invalidateRect(localRect);
    else if (property == &textMargin)
        measureItemTexts(std::string());
    else if (property == &animator && itemMenu != nullptr) {
        // A new animator puts the popup straight into its closed, transparent state, without a
        // fade.
        itemMenu->fadeAnimator = animator.get();
        itemMenu->fadeFlags = 1;
        itemMenu->open = false;
        itemMenu->alpha = 0;
    }
}

// ---------------------------------------------------------------- drawing

void ImageSelectButton::drawItem(Canvas& canvas, std::int32_t index, const Rect& rect, ItemDrawState drawState,
                                 int alpha, Alignment alignment)
{
    // The check on itemCount also protects the modulo below from a zero divisor.
    if (alpha == 0 || itemCount <= 0)
        return;
    // The same button can draw with and without text, depending on the target: for cells 20 wide,
    // a rect of 41 gets text and one of 40 only the image.
    const bool withText = showTexts && rect.width() > 2.0f * static_cast<float>(itemWidth);
    const bool hasMultipleImage = !isEmpty(strips[2]);
    // With neither an image nor a text for multiple values, the item itself is shown: -3 becomes
    // 3.
    if (index < 0 && !hasMultipleImage && !withText)
        index = -index;

    Bitmap* image = nullptr;
    Point source(0, 0);
    float w = static_cast<float>(itemWidth), h = static_cast<float>(itemHeight);
    if (index < 0) {
        image = drawState == itemHover && !isEmpty(strips[3]) ? strips[3] : strips[2];
        if (image != nullptr) {
            w = image->logicalWidth();
            h = image->logicalHeight();
        }
    } else {
        image = drawState == itemHover && !isEmpty(strips[1]) ? strips[1] : strips[0];
        // Wraps indexes past the strip: 5 with four items draws cell 1.
        const float cell = static_cast<float>(index % itemCount);
        if (orientation.get() == orientationVertical)
            source.y = cell * static_cast<float>(itemHeight);
        else
            source.x = cell * static_cast<float>(itemWidth);
    }

    if (!withText) {
        if (!isEmpty(image)) {
            const float x = rect.left + (rect.width() - w) / 2, y = rect.top + (rect.height() - h) / 2;
            canvas.drawBitmap(*image, Rect(x, y, x + w, y + h), source, alpha);
        }
        return;
    }

    std::string text = prefix.get();
    // An index without a stored text leaves just the prefix.
    if (index < 0)
        text += multipleText.get();
    else if (std::size_t(index) < itemTexts.size())
        text += itemTexts[std::size_t(index)];
    ownText->text = text;
    const float m = textMargin.get();
    const float imageWidth = index < 0 ? 0.0f : static_cast<float>(itemWidth);
    const float total = m + imageWidth + ownText->width();
    float offset = m;
    // In a rect of 200 with margin 4, image 20 and text 56, total is 80: centred starts at 60 and
    // right-aligned at 116. The text then begins at 140 and ends at 196, one margin before the
    // edge.
    if (alignment == alignCentre)
        offset = (rect.width() - total) / 2;
    else if (alignment == alignRight)
        offset = rect.width() - total - m;
    // Content wider than the rect starts at the left margin and runs over on the right.
    const float x = std::max(rect.left + offset, rect.left + m);
    if (index >= 0 && !isEmpty(image)) {
        const float y = rect.top + (rect.height() - h) / 2;
        canvas.drawBitmap(*image, Rect(x, y, x + w, y + h), source, alpha);
    }
    const float ty = rect.top + (rect.height() - ownText->height()) / 2;
    canvas.drawText(*ownText, Point(x + m + imageWidth, ty), alpha);
}

void ImageSelectButton::paintState(Canvas& canvas, int which)
{
    SelectButtonBase::paintState(canvas, which);
    const float shift = static_cast<float>(pressShift);
    // Both edges of each axis get the same offset, so the content moves without changing size.
    const Rect content(localRect.left + contentInset.get() + shift, localRect.top + contentOffsetY.get() + shift,
                       localRect.right + contentInset.get() + shift,
                       localRect.bottom + contentOffsetY.get() + shift);
    // Reversing the difference makes it negative, which drawItem() takes as the sign for multiple
    // values.
    const std::int32_t index =
        linkedValuesDiffer.get() ? minimum.get() - value.get() : value.get() - minimum.get();
    const int r = rollover.hoverAlpha;
    const int h = checked.get() ? 255 : itemAlpha.get();
    if (baseState.get() == highlightState.get() && h == 255) {
        drawItem(canvas, index, content, baseState.get(), 255, contentAlignment.get());
        return;
    }
    // Crossfade: the resting look fades out as the highlight comes in. With h = 155 and r = 51 it
    // is drawn at (20 + 155) * 0.8 = 140 under a highlight at 51; at r = 0 it is h, at r = 255 it
    // is 0.
    const int resting = truncated(double(truncated(double(255 - h) * r / 255.0 + h)) * (1.0 - r / 255.0));
    drawItem(canvas, index, content, baseState.get(), resting, contentAlignment.get());
    drawItem(canvas, index, content, highlightState.get(), r, contentAlignment.get());
}

// ------------------------------------------------------------------ input

void ImageSelectButton::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    SelectButtonBase::mouseDown(button, point, modifiers);
    if (button != 0 || itemMenu == nullptr || itemMenu->open)
        return;
    pressShift = 1;
    ImageMenu& m = *itemMenu;
    // Placed at each opening, so a button or window that has moved since is taken into account.
    m.place();
    if (!m.open) {
        m.fadeIn();
        m.open = true;
    }
    if (Control* p = m.parent.get())
        p->setChildIndex(&m, static_cast<int>(p->childList().size()));
    RootControl* r = userInterface().rootControl();
    // From here the popup gets the moves and also the release of this very press, which its
    // mouseUp() has to tell from a choice.
    if (r != nullptr && r->mouseCapture() != &m)
        r->setMouseCapture(&m);
}

void ImageSelectButton::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    // The pressed look lasts while the popup is open; the popup clears open before it forwards a
    // release here.
    if (itemMenu == nullptr || !itemMenu->open)
        pressShift = 0;
    SelectButtonBase::mouseUp(button, point, modifiers);
}

bool ImageSelectButton::wheel(int phase, BasicPoint<float>, int modifiers, BasicPoint<float> rate,
                              BasicPoint<float> pixels)
{
    // Turning towards the user moves to later items; hidden ones are skipped.
    const std::int32_t steps = tracker.wheelSteps(phase, -rate.y, -pixels.y, modifiers);
    std::int32_t delta = 0;
    if (steps != 0) {
        // 64-bit arithmetic keeps sums near the ends of the 32-bit range from overflowing.
        const std::int64_t first = minimum.get();
        const std::int64_t last = first + static_cast<std::int64_t>(itemCount) - 1;
        const std::int64_t direction = steps > 0 ? 1 : -1;
        std::int64_t target = std::int64_t(value.get()) + steps;
        // Passes over hidden items in the direction of turning: from value 1 with item 2 hidden,
        // one step lands on 3 and delta becomes 2.
        while (target >= first && target <= last && itemVisible[std::size_t(target - first)] != 1)
            target += direction;
        // A target beyond either end is dropped, not clamped: three steps from 3 in a range of 0
        // to 4 change nothing.
        if (target >= first && target <= last && target <= maximum.get())
            delta = static_cast<std::int32_t>(target - value.get());
    }
    const std::int32_t p = phase == 0 ? 0 : phase == 1 ? 1 : 2;
    // Called even when delta is 0, so the beginning and end of a wheel gesture are still passed
    // on.
    setEditPhase(p, delta);
    return true;
}

} // namespace gui
