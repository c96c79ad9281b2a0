/*
 * Scrolls child controls inside a viewport by moving their frames. Bars, gutters, wheel, touch and
 * reveal requests change scrollX or scrollY; propertyChanged() then lays out the bars and calls
 * applyScroll(), which shifts the children by the difference to appliedOffset. Content size runs
 * the other way: child changes lead to updateContentSize(), whose new size refreshes the limits
 * and the bars. Bars and gutters are children too, so isOwnPart() keeps them out of both paths.
 * dragState tells what is moving the content, and flingState whether a fling runs or was stopped
 * by a press.
 */
#include "gui/controls/scroll_area.h"

#include <algorithm>
#include <cmath>

#include "gui/controls/control_bar.h"
#include "gui/core/root_control.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "platform/clock.h"

namespace gui {

namespace {

constexpr float unboundedLimit = 2147483648.0f; // 2^31
constexpr float wheelEpsilon = 1.0f / 8388608.0f; // 2^-23
constexpr int flingMs = 1000;
constexpr float flingFactor = 0.25f;

bool differs(float a, float b)
{
    return std::fabs(a - b) > 0.001f;
}

float along(BasicPoint<float> p, int axis)
{
    return axis == 0 ? p.x : p.y;
}

float startOf(const BasicRect<float>& r, int axis)
{
    return axis == 0 ? r.left : r.top;
}

float endOf(const BasicRect<float>& r, int axis)
{
    return axis == 0 ? r.right : r.bottom;
}

float lengthOf(const BasicRect<float>& r, int axis)
{
    return axis == 0 ? r.width() : r.height();
}

} // namespace

// --------------------------------------------------------------- ScrollBar

void ScrollArea::ScrollBar::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    Button::mouseDown(button, point, modifiers);
    auto* area = dynamic_cast<ScrollArea*>(parent.get());
    if (area == nullptr)
        return;
    // State 1 with draggedBar set makes the area's mouseMove() scroll by this bar; its mouseUp()
    // clears both and the highlight. Set before the hand-over, so the area is ready for the mouse.
    area->dragState = 1;
    area->draggedBar = this;
    highlighted = true;
    handOverMouse(this, area, point, point, modifiers);
}

// --------------------------------------------------------- ScrollBarGutter

ScrollArea::ScrollBarGutter::ScrollBarGutter(ScrollArea& owner)
    : AnimatedControl(owner.userInterface(), owner.animator.get()), area(&owner),
      holdTimer(owner.userInterface().createTimer())
{
    holdTimer->interval = holdMs;
    holdTimer->timerEvent.addHandler([this] { holdExpired(); });
}

ScrollArea::ScrollBarGutter::~ScrollBarGutter()
{
    delete holdTimer;
}

void ScrollArea::ScrollBarGutter::moveTo(float target)
{
    LimitedProperty<float>& position = area->positionOf(axis());
    Animator* a = area->animator.get();
    if (a == nullptr) {
        position = position.clamp(target);
        return;
    }
    pageAnimation = startLimitedFloatAnimation(a, position, target, area, -1, motionSmooth);
    if (pageAnimation != nullptr)
        pageAnimation->finishedEvent.addHandler([this] { pageAnimation = nullptr; });
}

void ScrollArea::ScrollBarGutter::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseDown(button, point, modifiers);
    const int ax = axis();
    const float page = lengthOf(localRect, ax);
    // Far edge of the bar in the gutter's own coordinates. A press before it pages back and one
    // beyond it pages forward; without a bar it stays 0, so a press inside the gutter pages
    // forward.
    float farEdge = 0;
    if (ScrollBar* bar = area->scrollBar(ax))
        farEdge = endOf(bar->frame, ax) - startOf(frame, ax);
    const float position = area->positionOf(ax).get();
    moveTo(along(point, ax) < farEdge ? position - page : position + page);
    pressPoint = point;
    pressed = true;
    dragMode = false;
    holdTimer->running = true;
    holdTimer->restart();
}

void ScrollArea::ScrollBarGutter::holdExpired()
{
    holdTimer->running = false;
    if (!pressed)
        return;
    const int ax = axis();
    if (ScrollBar* bar = area->scrollBar(ax)) {
        // Both frames are in area coordinates, so the pointer position is moved there first. If
        // paging has already brought the bar under the pointer, the gutter stays out of drag mode.
        const BasicPoint<float> inArea{pressPoint.x + frame.left, pressPoint.y + frame.top};
        if (bar->frame.contains(inArea.x, inArea.y))
            return;
    }
    dragMode = true;
    jumpTo(along(pressPoint, ax));
}

void ScrollArea::ScrollBarGutter::jumpTo(float p)
{
    const int ax = axis();
    const float length = lengthOf(localRect, ax);
    ScrollBar* bar = area->scrollBar(ax);
    const float d = bar != nullptr ? lengthOf(bar->frame, ax) : 0.0f;
    const float farEdge = bar != nullptr ? endOf(bar->frame, ax) - startOf(frame, ax) : 0.0f;
    // Close to either end p snaps to it, so the ends can be reached without hitting the exact
    // pixel.
    if (p >= length - snapZone)
        p = length;
    else if (p <= snapZone)
        p = 0;
    if (!(length > 0))
        return;
    const float content = area->contentLength(ax);
    // Past the bar's middle its far edge goes to p, otherwise its near edge. With length 200,
    // content 1000 and a bar of 40 at 0, p = 120 gives (120 - 40) / 200 * 1000 = 400, which
    // layoutBars() shows as a bar from 80 to 120. From there p = 50 gives 250 and a bar starting
    // at 50.
    const float target = p > farEdge - d / 2 ? (p - d) / length * content : p / length * content;
    moveTo(target);
}

void ScrollArea::ScrollBarGutter::mouseMove(BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseMove(point, modifiers);
    // Kept current even outside drag mode, because holdExpired() tests and jumps to the latest
    // pointer position.
    pressPoint = point;
    if (!dragMode)
        return;
    if (Animator* a = area->animator.get())
        a->cancelAnimationsOf(&area->positionOf(axis()));
    pageAnimation = nullptr;
    jumpTo(along(point, axis()));
}

void ScrollArea::ScrollBarGutter::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseUp(button, point, modifiers);
    pressed = false;
    holdTimer->running = false;
    if (dragMode) {
        if (Animator* a = area->animator.get())
            a->cancelAnimationsOf(&area->positionOf(axis()));
        pageAnimation = nullptr;
    }
}

// -------------------------------------------------------------- ScrollArea

ScrollArea::ScrollArea(UserInterface& userInterface) : AnimatedControl(userInterface)
{
    updateLimits();
}

ScrollArea::~ScrollArea()
{
    // Each slot is cleared before its part is deleted, so calls that come back into the area
    // during the deletion don't find a dying pointer.
    for (int axis = 0; axis < 2; ++axis) {
        ScrollBarGutter* g = gutters[axis];
        gutters[axis] = nullptr;
        delete g;
    }
    for (int axis = 0; axis < 2; ++axis) {
        ScrollBar* b = bars[axis];
        bars[axis] = nullptr;
        delete b;
    }
    if (Animator* a = animator.get())
        a->addAnimation(nullptr, this, nullptr);
}

double ScrollArea::nowSeconds()
{
    return double(platform::currentMilliseconds()) / 1000.0;
}

bool ScrollArea::isOwnPart(const Control* child) const
{
    for (int axis = 0; axis < 2; ++axis)
        if (child == bars[axis] || child == gutters[axis])
            return true;
    return false;
}

void ScrollArea::cancelPositionAnimations()
{
    if (Animator* a = animator.get()) {
        a->cancelAnimationsOf(&scrollX);
        a->cancelAnimationsOf(&scrollY);
    }
}

void ScrollArea::propertyChanged(AbstractProperty* property)
{
    AnimatedControl::propertyChanged(property);
    if (property == &marginsWhenScrollable || property == &autoContentSize || property == &scrollMarginX
        || property == &contentInsetX || property == &trailingWidth || property == &scrollMarginY
        || property == &contentInsetY)
        updateContentSize();
    if (property == &marginsWhenScrollable || property == &scrollX || property == &scrollMarginX
        || property == &contentInsetX || property == &scrollY || property == &scrollMarginY
        || property == &contentInsetY) {
        layoutBars();
        applyScroll();
    } else if (property == &contentWidth || property == &contentHeight) {
        layoutBars();
        updateLimits();
        contentSizeChanged.notify(this);
    } else if (property == &showGutters) {
        updateGutters();
    } else if (property == &unbounded) {
        updateLimits();
    }
}

void ScrollArea::handlePosted(int argument, int channel)
{
    AnimatedControl::handlePosted(argument, channel);
    if (argument != 0)
        return;
    RootControl* r = root();
    if (r != nullptr && r->mouseCapture() != this)
        captureMouse(1);
}

void ScrollArea::unlink(Component* component)
{
    AnimatedControl::unlink(component);
    for (int axis = 0; axis < 2; ++axis) {
        if (component == bars[axis]) {
            bars[axis] = nullptr;
            if (draggedBar == component)
                draggedBar = nullptr;
        }
        if (component == gutters[axis])
            gutters[axis] = nullptr;
    }
}

void ScrollArea::setScrollBar(int axis, ScrollBar* bar)
{
    axis &= 1;
    // Setting the bar already in place must return here, since the code below deletes the old one.
    // The area owns the bar it is given; null just removes the current bar.
    if (bar == bars[axis])
        return;
    ScrollBar* old = bars[axis];
    bars[axis] = nullptr;
    if (draggedBar == old)
        draggedBar = nullptr;
    delete old;
    bars[axis] = bar;
    if (bar != nullptr) {
        bar->animator = animator.get();
        bar->parent = this;
        link(bar);
    }
    layoutBars();
    updateGutters();
}

void ScrollArea::setScrollX(float x)
{
    // With automatic content size, scrolling stops short of the trailing width unless it is
    // already past that point. With a maximum of 500 and a trailing width of 100, a request for
    // 450 from 300 ends at 400, while from 450 a request for 480 stays at 450.
    if (autoContentSize.get())
        x = std::min(x, std::max(scrollX.max() - trailingWidth.get(), scrollX.get()));
    scrollX = scrollX.clamp(x);
}

BasicRect<float> ScrollArea::contentBounds() const
{
    BasicRect<float> united;
    for (Control* c : children) {
        if (isOwnPart(c))
            continue;
        if (auto* flexible = dynamic_cast<FlexibleInfo*>(c); flexible != nullptr && flexible->excluded.get())
            continue;
        united.unite(c->frame);
    }
    return united;
}

// ---------------------------------------------------------------- layout

void ScrollArea::updateLimits()
{
    if (unbounded.get()) {
        scrollX.setRange(-unboundedLimit, unboundedLimit);
        scrollY.setRange(-unboundedLimit, unboundedLimit);
        return;
    }
    scrollX.setRange(0.0f, std::max(contentWidth.get() - width(), 0.0f));
    scrollY.setRange(0.0f, std::max(contentHeight.get() - height(), 0.0f));
}

void ScrollArea::updateContentSize()
{
    if (!autoContentSize.get())
        return;
    const BasicRect<float> b = contentBounds();
    bool refit = false;
    for (int axis = 0; axis < 2; ++axis) {
        Property<float>& content = axis == 0 ? contentWidth : contentHeight;
        const float inset = axis == 0 ? contentInsetX.get() : contentInsetY.get();
        const float margin = axis == 0 ? scrollMarginX.get() : scrollMarginY.get();
        const float view = viewLength(axis);
        // The far edge in content coordinates, so a leading gap before the
        // first child is part of the content and the last child can be reached.
        const float extent = b.isEmpty() ? 0.0f : std::max(endOf(b, axis) + along(appliedOffset, axis), 0.0f);
        // Take a view of 200, a margin of 10, no insets or trailing width, and
        // marginsWhenScrollable on. A child whose frame ends at 150 under an applied offset of 40
        // has extent 190, which fits, so no margin is added. An extent of 205 doesn't fit, and the
        // size becomes 225.
        float size = 2 * inset + extent + (axis == 0 ? trailingWidth.get() : 0.0f);
        if (!marginsWhenScrollable.get() || size > view + 0.001f)
            size += 2 * margin;
        const float old = content.get();
        content = size;
        if (!marginsWhenScrollable.get())
            continue;
        const bool fitted = old <= view + 0.001f, fits = size <= view + 0.001f;
        if (fitted && !fits) {
            // The leading margin starts scrolled out of view.
            LimitedProperty<float>& position = positionOf(axis);
            // Assigning content above has already refreshed the limits through propertyChanged(),
            // so the clamp uses the new range. Position 10 with margin 10 and no inset gives an
            // offset of 0, and the children stay where they were.
            position = position.clamp(margin);
        } else if (!fitted && fits) {
            refit = true;
        }
    }
    // Once the content fits, applyScroll() drops the margin; the position itself may not have
    // changed, so the call is made directly.
    if (refit)
        applyScroll();
}

void ScrollArea::applyScroll()
{
    BasicPoint<float> offset;
    for (int axis = 0; axis < 2; ++axis) {
        const float inset = axis == 0 ? contentInsetX.get() : contentInsetY.get();
        float margin = axis == 0 ? scrollMarginX.get() : scrollMarginY.get();
        if (marginsWhenScrollable.get() && viewLength(axis) + 0.001f >= contentLength(axis))
            margin = 0;
        // The snapped value is also what appliedOffset stores, so rounding errors don't build up
        // over many small scrolls.
        const float o = userInterface().deviceBacking.snap(positionOf(axis).get() - inset - margin);
        (axis == 0 ? offset.x : offset.y) = o;
    }
    // Old minus new: going from offset 40 to 55 moves the children by -15.
    const float dx = appliedOffset.x - offset.x, dy = appliedOffset.y - offset.y;
    if (differs(dx, 0) || differs(dy, 0)) {
        // The shift keeps the content's extent: no content update per child.
        movingChildren = true;
        const std::vector<Control*> list = children;
        for (Control* c : list) {
            if (isOwnPart(c))
                continue;
            // The same children are skipped as in contentBounds(); one counted but not moved, or
            // the reverse, would distort the content size.
            if (auto* flexible = dynamic_cast<FlexibleInfo*>(c); flexible != nullptr && flexible->excluded.get())
                continue;
            c->setPosition(c->frame.left + dx, c->frame.top + dy);
        }
        movingChildren = false;
    }
    appliedOffset = offset;
    scrolled.notify(this);
}

void ScrollArea::layoutBars()
{
    for (int axis = 0; axis < 2; ++axis) {
        ScrollBar* bar = bars[axis];
        if (bar == nullptr)
            continue;
        const float t = axis == 0 ? bar->height() : bar->width();
        const BasicRect<float> strip = axis == 0 ? BasicRect<float>(0, height() - t, width(), height())
                                                 : BasicRect<float>(width() - t, 0, width(), height());
        if (ScrollBarGutter* g = gutters[axis])
            g->setBoundsRect(strip);
        const float c = viewLength(axis), content = contentLength(axis), pos = positionOf(axis).get();
        // The bar's share of the view equals the view's share of the content, but no less than
        // twice its thickness and no more than the view. View 200, content 1000 and thickness 10
        // give 40; at position 400 it starts at (200 - 40) * 400 / 800 = 80.
        const float d = std::min(std::max(c * c / std::max(content, 1.0f), 2 * t), c);
        const float start = (c - d) * pos / std::max(content - c, 1.0f);
        if (axis == 0)
            bar->setBoundsRect(BasicRect<float>(start, strip.top, start + d, strip.bottom));
        else
            bar->setBoundsRect(BasicRect<float>(strip.left, start, strip.right, start + d));
        // A bar as long as the view means there is nothing to scroll, or no room for the bar, so
        // bar and gutter hide together.
        const bool shown = d < c - 0.001f;
        bar->visible = shown;
        if (ScrollBarGutter* g = gutters[axis])
            g->visible = shown;
    }
}

void ScrollArea::updateGutters()
{
    for (int axis = 0; axis < 2; ++axis) {
        if (showGutters.get()) {
            if (bars[axis] == nullptr || gutters[axis] != nullptr)
                continue;
            auto* g = new ScrollBarGutter(*this);
            g->hitThreshold = -1; // hit everywhere inside
            g->anchors = 12;      // follows the right and bottom edges
            gutters[axis] = g;
            g->parent = this;
            link(g);
        } else if (bars[axis] == nullptr && gutters[axis] != nullptr) {
            ScrollBarGutter* g = gutters[axis];
            gutters[axis] = nullptr;
            delete g;
        }
    }
    layoutBars();
}

void ScrollArea::resized()
{
    AnimatedControl::resized();
    // The order matters: the margin rule needs the new view size, the limits need the content
    // size, and the offset needs both. The limits are refreshed here as well, because the view can
    // change while the content size doesn't.
    updateContentSize();
    updateLimits();
    applyScroll();
    layoutBars();
}

void ScrollArea::childChanged(Control* child, int kind)
{
    AnimatedControl::childChanged(child, kind);
    if (kind == childAdded) {
        // Gutters go to the end of the child list first and bars after them, so that both follow
        // the new child and the bars follow the gutters.
        for (ScrollBarGutter* g : gutters)
            if (g != nullptr)
                setChildIndex(g, int(children.size()));
        for (ScrollBar* b : bars)
            if (b != nullptr)
                setChildIndex(b, int(children.size()));
    }
    if (!userInterface().isDestroying() && !movingChildren && !isOwnPart(child))
        updateContentSize();
}

// ----------------------------------------------------------------- input

void ScrollArea::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseDown(button, point, modifiers);
    cancelPositionAnimations();
    flingState = flingState == 1 ? 2 : 0;
    lastMoveTime = nowSeconds();
    velocity = {0, 0};
    pressPoint = point;
    lastMovePoint = point;
    // A bar drag is measured from this position and the press point, not from the previous move,
    // so clamping at an end loses no distance.
    pressPosition = {scrollX.get(), scrollY.get()};
}

void ScrollArea::mouseMove(BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseMove(point, modifiers);
    if (dragState == 1 && draggedBar != nullptr) {
        const int axis = draggedBar == bars[0] ? 0 : 1;
        const float c = viewLength(axis), d = lengthOf(draggedBar->frame, axis);
        const float moved = along(point, axis) - along(pressPoint, axis);
        LimitedProperty<float>& position = positionOf(axis);
        // The inverse of the start computed in layoutBars(): with view 200, content 1000 and a bar
        // of 40, one pixel of bar travel scrolls 800 / 160 = 5.
        position = position.clamp(moved * (contentLength(axis) - c) / std::max(c - d, 1.0f)
                                   + along(pressPosition, axis));
    }
    if (point.x != lastMovePoint.x || point.y != lastMovePoint.y) {
        const double now = nowSeconds();
        // At least 10 ms is assumed between moves, so two events in the same millisecond neither
        // divide by zero nor give a huge velocity: 5 pixels count as 500 per second at most.
        const float dt = float(std::max(now - lastMoveTime, 0.01));
        velocity = {(point.x - lastMovePoint.x) / dt, (point.y - lastMovePoint.y) / dt};
        lastMovePoint = point;
        lastMoveTime = now;
    }
}

void ScrollArea::mouseUp(int button, BasicPoint<float> point, int modifiers)
{
    AnimatedControl::mouseUp(button, point, modifiers);
    if (dragState == 1 && draggedBar != nullptr) {
        draggedBar->highlighted = false;
        draggedBar = nullptr;
    }
    dragState = 0;
}

bool ScrollArea::wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
                       BasicPoint<float> pixels)
{
    if (wheelPartner != nullptr)
        wheelPartner->wheel(phase, wheelPartner->fromWindow(toWindow(point)), modifiers, rate, pixels);
    if (phase == 0) {
        cancelPositionAnimations();
        dragState = 3;
        flingState = flingState == 1 ? 2 : 0;
        return false;
    }
    if (phase == 2) {
        dragState = 0;
        return false;
    }
    if (!(std::fabs(pixels.x) > wheelEpsilon || std::fabs(pixels.y) > wheelEpsilon))
        return false;
    setScrollX(scrollX.get() + pixels.x);
    scrollY = scrollY.clamp(scrollY.get() - pixels.y);
    return true;
}

void ScrollArea::touch(const TouchRecord& record, BasicPoint<float> point)
{
    if (record.ignore != 0)
        return;
    const double now = nowSeconds();
    switch (record.phase) {
    case 0:
        lastMovePoint = point;
        lastMoveTime = now;
        velocity = {0, 0};
        dragState = 4;
        cancelPositionAnimations();
        // A press on a running fling turns 1 into 2, and the next press turns 2 into 0. The end of
        // a touch reports a click just at 0, so the tap that stops a fling isn't a click, but the
        // one after it can be.
        flingState = flingState == 1 ? 2 : 0;
        break;
    case 1: {
        setScrollX(scrollX.get() + lastMovePoint.x - point.x);
        scrollY = scrollY.clamp(scrollY.get() + lastMovePoint.y - point.y);
        const float dt = float(std::max(now - lastMoveTime, 0.01));
        // Signed in scroll direction, opposite to the finger, because startFling() adds it to the
        // position.
        velocity = {(lastMovePoint.x - point.x) / dt, (lastMovePoint.y - point.y) / dt};
        lastMovePoint = point;
        lastMoveTime = now;
        break;
    }
    case 2:
        startFling();
        if (flingState == 0)
            clickEvent.notify(this);
        dragState = 0;
        break;
    default: // cancelled: no fling, no click
        dragState = 0;
        break;
    }
}

void ScrollArea::startFling()
{
    Animator* a = animator.get();
    if (a == nullptr)
        return;
    ValueAnimation<float, LimitedProperty<float>>* last = nullptr;
    for (int axis = 0; axis < 2; ++axis) {
        LimitedProperty<float>& position = positionOf(axis);
        const float limit = std::max(contentLength(axis) - viewLength(axis), 0.0f);
        // A quarter of a second's travel at the release velocity: 800 per second at position 100
        // aims for 300, clamped to the content.
        const float target = std::clamp(along(velocity, axis) * flingFactor + position.get(), 0.0f, limit);
        if (!differs(target, position.get()))
            continue;
        if (auto* started = startLimitedFloatAnimation(a, position, target, this, flingMs, motionEaseOut))
            last = started;
    }
    if (last == nullptr)
        return;
    // The area takes the capture so that the next press stops the fling.
    userInterface().postNotification(this, 0, 1);
    // The handler sits on the last animation started; both axes run for the same duration. The
    // capture is given back just when the area still holds it.
    last->finishedEvent.addHandler([this] {
        flingState = 0;
        RootControl* r = root();
        if (r != nullptr && r->mouseCapture() == this && !userInterface().isDestroying())
            releaseMouse();
    });
    flingState = 1;
}

// ---------------------------------------------------------------- reveal

void ScrollArea::revealChild(Control* child, bool animate)
{
    BasicRect<float> r(localRect.left + scrollMarginX.get(), localRect.top + scrollMarginY.get(),
                       localRect.right - scrollMarginX.get(), localRect.bottom - scrollMarginY.get());
    if (r.isEmpty())
        r = BasicRect<float>();
    const BasicRect<float> insets = revealInsets.get();
    r = BasicRect<float>(r.left + insets.left, r.top + insets.top, r.right - insets.right, r.bottom - insets.bottom);
    revealRect(child, r, animate);
}

void ScrollArea::revealRect(Control* child, BasicRect<float> rect, bool animate)
{
    if (child == nullptr)
        return;
    // Adds up the frames from the child to the area, so a nested descendant works too. The result
    // includes the current scroll, which is why the positions below change by differences.
    BasicPoint<float> p{0, 0};
    for (const Control* c = child; c != nullptr && c != this; c = c->parent.get())
        p = p + c->frame.topLeft();
    const BasicRect<float> view(localRect.left + scrollMarginX.get(), localRect.top + scrollMarginY.get(),
                                localRect.right - scrollMarginX.get(), localRect.bottom - scrollMarginY.get());
    for (int axis = 0; axis < 2; ++axis) {
        LimitedProperty<float>& position = positionOf(axis);
        float pos = position.get();
        const float at = along(p, axis), s = lengthOf(child->frame, axis);
        const float r = lengthOf(rect, axis), rs = startOf(rect, axis), re = endOf(rect, axis);
        // With room to spare, scroll as little as needed. For a rectangle from 0 to 200, a child
        // of 50 at 230 moves the position by 230 + 50 - 200 = 80, one at -30 by -30, and one
        // already inside by 0.
        if (r > s) {
            if (rs > at)
                pos -= rs - at;
            else
                pos += std::max(at + s - re, 0.0f);
        } else {
            // The child is centred on the rectangle, then kept within the view if the view is
            // larger. A child of 100 for a rectangle from 50 to 90 should start at 50 + (40 - 100)
            // / 2 = 20.
            float start = rs + (r - s) / 2;
            if (lengthOf(view, axis) > s)
                start = std::clamp(start, startOf(view, axis), endOf(view, axis) - s);
            pos += at - start;
        }
        // Held to the content even when unbounded has widened the property's range; the horizontal
        // axis then gets the same stop before the trailing width as in setScrollX().
        pos = std::clamp(pos, 0.0f, std::max(contentLength(axis) - viewLength(axis), 0.0f));
        if (axis == 0 && autoContentSize.get())
            pos = std::min(pos, std::max(scrollX.max() - trailingWidth.get(), scrollX.get()));
        Animator* a = animator.get();
        if (a != nullptr && animate)
            startLimitedFloatAnimation(a, position, pos, this, -1, motionEaseOut);
        else
            position = position.clamp(pos);
    }
}

} // namespace gui
