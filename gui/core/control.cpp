/*
 * Turns property writes into the upkeep of a control tree. The geometry setters end in a write to
 * bounds, and propertyChanged then moves the frame, relinks the parent, recomputes opaque areas or
 * marks dirty ones. Dirty areas collect in pendingDirtyRect and climb parent by parent through
 * update and invalidate, while changed opaque areas climb through announce and childChanged.
 * Painting runs the other way, from a parent down to its children in list order, so the last child
 * lies on top.
 */
#include "gui/core/control.h"

#include <algorithm>
#include <cmath>

#include "gui/core/canvas.h"
#include "gui/core/popup_menu.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// The second test catches a small step over a whole number: 9.999 to 10.001 is only about 0.002,
// yet the whole part goes from 9 to 10.
bool sizeDiffers(float oldValue, float newValue)
{
    return std::abs(newValue - oldValue) > 0.01f
        || static_cast<long long>(oldValue) != static_cast<long long>(newValue);
}

float area(const BasicRect<float>& r)
{
    return r.isEmpty() ? 0.0f : r.width() * r.height();
}

} // namespace

Control::Control(UserInterface& userInterface) : Component(userInterface)
{
    centre.get = [this] {
        const auto& b = bounds.get();
        return BasicPoint<float>{b.left + b.width() / 2, b.top + b.height() / 2};
    };
    centre.set = [this](BasicPoint<float> p) {
        const auto& b = bounds.get();
        setPosition(p.x - b.width() / 2, p.y - b.height() / 2);
    };
    heightAccessor.get = [this] { return height(); };
    heightAccessor.set = [this](float v) { setSize(width(), v); };
    x.get = [this] { return bounds.get().left; };
    x.set = [this](float v) { setLeft(v); };
    position.get = [this] { return bounds.get().topLeft(); };
    position.set = [this](BasicPoint<float> p) { moveTo(p); };
    size.get = [this] { return BasicPoint<float>{width(), height()}; };
    size.set = [this](BasicPoint<float> p) {
        auto b = bounds.get();
        b.right = b.left + p.x;
        b.bottom = b.top + p.y;
        writeBounds(b);
    };
    y.get = [this] { return bounds.get().top; };
    y.set = [this](float v) { setTop(v); };
    widthAccessor.get = [this] { return width(); };
    widthAccessor.set = [this](float v) { setSize(v, height()); };
}

Control::~Control()
{
    unlinkAll();
    // Emptied before the parent is reset below, since parentPropertyChanged would otherwise call
    // observers about a control that is half destroyed.
    observers.clear();
    UserInterface& ui = userInterface();
    if (!ui.isDestroying()) {
        if (RootControl* r = ui.rootControl(); r != nullptr && r != this) {
            if (pressState != 0 && r->mouseCapture() == this)
                r->setMouseCapture(nullptr);
            r->forgetControl(this);
        }
    }
    // With this flag set, a child whose parent becomes null skips every step on this control,
    // including its own removal from children.
    deletingChildren = true;
    // Children are detached, not deleted: the user interface owns them.
    std::vector<Control*> detached = children;
    for (Control* c : detached)
        c->parent = nullptr;
    parent = nullptr;
}

void Control::propertyChanged(AbstractProperty* property)
{
    if (property == &bounds) {
        handleBoundsChange();
    } else if (property == &alpha) {
        // The property already holds its new value, so invalidateRect would drop the area of a
        // control just faded to 0. invalidateWhole makes no such test.
        if (visible.get()) {
            invalidateWhole();
            updateOpaqueArea();
        }
        announce(alphaChanged);
    } else if (property == &parent) {
        parentPropertyChanged();
    } else if (property == &visible) {
        if (alpha.get() > 0) {
            invalidateWhole();
            updateOpaqueArea();
        }
        announce(visibilityChanged);
    } else if (property == &opaque) {
        updateOpaqueArea();
    } else if (property == &backgroundColor) {
        invalidateRect(localRect);
    }
}

void Control::handleBoundsChange()
{
    UpdateScope batch(*this);
    const BasicRect<float> oldFrame = frame;
    const float oldWidth = localRect.width();
    const float oldHeight = localRect.height();
    // Marks the old area, which is then shifted against the move. With width 20 and left going
    // from 10 to 15, the pending 0 to 20 becomes -5 to 15, still 10 to 30 in the parent, and the
    // new area widens that to 10 to 35.
    invalidateRect(localRect);
    const BasicRect<float>& b = bounds.get();
    localRect = {0, 0, b.width(), b.height()};
    // The area collected so far stays where it was in the parent.
    pendingDirtyRect = pendingDirtyRect.offsetBy(oldFrame.left - b.left, oldFrame.top - b.top);
    frame = b;
    invalidateRect(localRect);
    if (sizeDiffers(oldWidth, localRect.width()) || sizeDiffers(oldHeight, localRect.height())) {
        layoutChildren(oldWidth, oldHeight);
        resized();
        updateOpaqueArea();
    }
    announce(boundsChanged);
}

void Control::parentPropertyChanged()
{
    // The parent property already names the new parent, so the old one is known only from
    // parentCache.
    Control* old = parentCache;
    if (old != nullptr && !old->deletingChildren) {
        std::erase(old->children, this);
        if (old->hoverChild == this) {
            clearMouseOver();
            old->hoverChild = old;
        }
        if (old->focusChild == this)
            old->focusChild = nullptr;
        old->invalidateRect(bounds.get());
        old->childChanged(this, childRemoved);
        old->updateOpaqueArea();
    }
    Control* now = parent.get();
    parentCache = now;
    if (now != nullptr) {
        auto& list = now->children;
        // A negative or too large insertIndex appends, which puts the control on top; 0 puts it
        // behind its siblings.
        const int at = now->insertIndex;
        if (at < 0 || at >= static_cast<int>(list.size()))
            list.push_back(this);
        else
            list.insert(list.begin() + at, this);
        now->invalidateRect(bounds.get());
        now->childChanged(this, childAdded);
        now->updateOpaqueArea();
    }
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->childChanged(this, parentChanged);
}

void Control::announce(int kind)
{
    if (Control* p = parent.get())
        p->childChanged(this, kind);
    // The size is read again on each turn because a handler may add or remove observers, which
    // would break iterators.
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->childChanged(this, kind);
}

void Control::handlePosted(int, int) {}

void Control::unlink(Component* component)
{
    std::erase(observers, component);
}

void Control::click()
{
    clickEvent.notify(this);
}

void Control::notify(int kind)
{
    if (kind == 2)
        notifyEvent.notify(this);
}

BasicRect<float> Control::drawRect()
{
    return localRect;
}

void Control::fireAction()
{
    actionEvent.notify(this);
}

void Control::cancelTracking()
{
    pressState = 0;
}

void Control::paintState(Canvas& canvas, int)
{
    paint(canvas);
}

void Control::rightClick()
{
    rightClickEvent.notify(this);
}

void Control::doubleClick(int, BasicPoint<float>, int)
{
    doubleClickEvent.notify(this);
}

int Control::hitAlpha(BasicPoint<float>)
{
    return 255;
}

bool Control::keyDown(int, int, int)
{
    return false;
}

void Control::mouseEnter()
{
    mouseEnterEvent.notify(this);
}

void Control::mouseExit()
{
    mouseExitEvent.notify(this);
}

bool Control::zoom(int, BasicPoint<float>, int, float)
{
    return false;
}

bool Control::wheelStep(BasicPoint<float>, int, float, int)
{
    return false;
}

bool Control::wheelScroll(BasicPoint<float>, int, float, int)
{
    return false;
}

void Control::refreshForScale()
{
    std::vector<Control*> list = children;
    for (Control* c : list)
        c->refreshForScale();
}

void Control::childChanged(Control*, int kind)
{
    // Recomputing here may announce a change in turn, so it climbs until it meets a control whose
    // own opaque area stays the same.
    if (kind == opaqueRectChanged)
        updateOpaqueArea();
}

void Control::paint(Canvas& canvas)
{
    if (backgroundColor.get().a != 0)
        canvas.fillRect(localRect, backgroundColor.get());
}

void Control::resized()
{
    resizeEvent.notify(this);
}

void Control::setFocusChild(Control* child)
{
    // Builds a path from the top of the tree that dispatchKey follows down. Null ends the path
    // here, so this control gets the keys itself.
    focusChild = child;
    if (Control* p = parent.get())
        p->setFocusChild(this);
}

void Control::invalidate(const BasicRect<float>& rect)
{
    Control* p = parent.get();
    if (p == nullptr || !p->visible.get() || p->alpha.get() < 1)
        return;
    BasicRect<float> r = rect.offsetBy(frame.left, frame.top);
    r.intersect(p->localRect);
    // The parent collects the area in its own coordinates, and its own update passes it one level
    // further.
    p->pendingDirtyRect.unite(r);
    p->requestFlush();
}

void Control::invalidateRect(const BasicRect<float>& rect)
{
    if (!visible.get() || alpha.get() <= 0)
        return;
    BasicRect<float> r = rect;
    r.intersect(localRect);
    pendingDirtyRect.unite(r);
    requestFlush();
}

void Control::invalidateWhole()
{
    pendingDirtyRect = localRect;
    requestFlush();
}

void Control::requestFlush()
{
    // Inside a batch this marks it pending; during a running flush it does
    // nothing, the flush passes everything up.
    UpdatedObject::changed();
}

void Control::update()
{
    flushDeferredNotifications();
    if (!pendingDirtyRect.isEmpty()) {
        const BasicRect<float> r = pendingDirtyRect;
        // Cleared before the call, so an area marked during it is kept for later.
        pendingDirtyRect = {};
        invalidate(r);
    }
}

void Control::setBounds(float left, float top, float w, float h)
{
    writeBounds({left, top, left + w, top + h});
}

void Control::setPosition(float left, float top)
{
    const auto& b = bounds.get();
    writeBounds({left, top, left + b.width(), top + b.height()});
}

void Control::setLeft(float left)
{
    const auto& b = bounds.get();
    writeBounds({left, b.top, left + b.width(), b.bottom});
}

void Control::setTop(float top)
{
    const auto& b = bounds.get();
    writeBounds({b.left, top, b.right, top + b.height()});
}

void Control::setSize(float w, float h)
{
    const auto& b = bounds.get();
    writeBounds({b.left, b.top, b.left + w, b.top + h});
}

void Control::setChildIndex(Control* child, int index)
{
    auto it = std::find(children.begin(), children.end(), child);
    const int count = static_cast<int>(children.size());
    if (it == children.end() || index < 0 || index > count)
        return;
    const int current = static_cast<int>(it - children.begin());
    if (index == current || index == current + 1)
        return;
    children.erase(it);
    // Taking the child out shifts the later ones down. In A B C D, moving A to 3 lowers the index
    // to 2 and gives B C A D.
    if (index > current)
        --index;
    children.insert(children.begin() + index, child);
}

void Control::deleteChildren()
{
    deletingChildren = true;
    while (!children.empty()) {
        Control* last = children.back();
        // Grandchildren go first, since the destructor of a plain Control only detaches its
        // children.
        last->deleteChildren();
        // The flag set above keeps the dying child from erasing itself from the list, so the pop
        // below removes exactly its entry.
        delete last;
        children.pop_back();
    }
    if (hoverChild != nullptr)
        hoverChild = this;
    focusChild = nullptr;
    deletingChildren = false;
    invalidateRect(localRect);
    // One call stands for all the deleted children, so handlers must accept a null child.
    childChanged(nullptr, childRemoved);
    updateOpaqueArea();
}

bool Control::isShowing() const
{
    BasicRect<float> r = localRect;
    for (const Control* c = this; c != nullptr; c = c->parent.get()) {
        if (!c->visible.get() || c->alpha.get() <= 0 || r.isEmpty())
            return false;
        if (const Control* p = c->parent.get()) {
            r = r.offsetBy(c->frame.left, c->frame.top);
            r.intersect(p->localRect);
        }
    }
    return !r.isEmpty();
}

void Control::updateOpaqueArea()
{
    std::vector<BasicRect<float>> rects;
    for (const Control* c : children) {
        if (!c->opaqueRect.isEmpty())
            rects.push_back(c->opaqueRect.offsetBy(c->bounds.get().left, c->bounds.get().top));
    }
    std::stable_sort(rects.begin(), rects.end(), [](const BasicRect<float>& a, const BasicRect<float>& b) {
        return a.top < b.top || (a.top == b.top && a.left < b.left);
    });
    BasicRect<float> acc;
    for (const auto& r : rects) {
        if (acc.isEmpty()) {
            acc = r;
            continue;
        }
        if (r.left > acc.right || r.right < acc.left || r.top > acc.bottom || r.bottom < acc.top) {
            acc = {};
            continue;
        }
        // Two touching rectangles surely cover their joint width at the shared height, or their
        // joint height at the shared width; the larger is kept. For x 0 to 50, 100 high, beside x
        // 50 to 100, 80 high, with equal tops, across is 100 x 80 = 8000 and down is 0.
        const BasicRect<float> across{std::min(acc.left, r.left), std::max(acc.top, r.top),
                                      std::max(acc.right, r.right), std::min(acc.bottom, r.bottom)};
        const BasicRect<float> down{std::max(acc.left, r.left), std::min(acc.top, r.top),
                                    std::min(acc.right, r.right), std::max(acc.bottom, r.bottom)};
        acc = area(across) >= area(down) ? across : down;
    }
    acc.intersect(localRect);
    childrenOpaqueRect = acc;

    // A translucent or hidden control covers nothing behind it. An opaque one covers its whole
    // area, another only what its children cover.
    BasicRect<float> own;
    if (visible.get() && alpha.get() == 255)
        own = opaque.get() ? localRect : childrenOpaqueRect;
    if (PropertyCompare<BasicRect<float>>::differs(own, opaqueRect)) {
        opaqueRect = own;
        announce(opaqueRectChanged);
    }
}

void Control::layoutChildren(float oldWidth, float oldHeight)
{
    // Moving a child announces its bounds to this control, whose handler may start another layout,
    // so a nested pass is refused.
    if (layingOut)
        return;
    layingOut = true;
    const float dw = width() - oldWidth;
    const float dh = height() - oldHeight;
    std::vector<Control*> list = children;
    for (Control* c : list) {
        const int a = c->anchors.get();
        if (a == 3)
            continue;
        BasicRect<float> r = c->bounds.get();
        // Bits 1, 2, 4 and 8 tie the left, top, right and bottom edges. When the width grows by
        // 20, a child tied left and right stretches by 20, one tied only right moves by 20, and
        // one tied to neither moves by 10.
        auto follow = [](float& low, float& high, float delta, bool keepLow, bool followHigh) {
            if (followHigh) {
                high += delta;
                if (!keepLow)
                    low += delta;
            } else if (!keepLow) {
                low += delta * 0.5f;
                high += delta * 0.5f;
            }
        };
        follow(r.left, r.right, dw, (a & 1) != 0, (a & 4) != 0);
        follow(r.top, r.bottom, dh, (a & 2) != 0, (a & 8) != 0);
        c->bounds = r;
    }
    layingOut = false;
}

void Control::paintTree(Canvas& canvas)
{
    BasicRect<float> r = localRect;
    r.intersect(canvas.clip.get());
    if (r.isEmpty())
        return;
    canvas.opacity = alpha.get() * canvas.opacity.get() / 255;
    BasicRect<float> area = r;
    // Only at full opacity do the children hide what lies behind them; below it the background
    // shows through. If nothing is left, paint is not called.
    if (canvas.opacity.get() == 255)
        area.subtract(childrenOpaqueRect);
    if (!area.isEmpty()) {
        canvas.clip = area;
        paint(canvas);
    }
    canvas.clip = r;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Control* c = children[i];
        if (!c->visible.get() || c->alpha.get() <= 0)
            continue;
        CanvasStateSaver saver(canvas);
        const BasicPoint<float> t = canvas.translation.get();
        canvas.translation = BasicPoint<float>{t.x + c->frame.left, t.y + c->frame.top};
        // The clip shifts against the translation: 0 to 100 becomes -30 to 70 for a child at x =
        // 30, whose paintTree cuts it to its own area.
        canvas.clip = canvas.clip.get().offsetBy(-c->frame.left, -c->frame.top);
        c->paintTree(canvas);
    }
}

RootControl* Control::root() const
{
    return userInterface().rootControl();
}

BasicPoint<float> Control::toWindow(BasicPoint<float> local) const
{
    // Stops at the top control, whose own position is not added. Local x = 5 in a control at 10,
    // inside a panel at 30 below the root, gives 45.
    for (const Control* c = this; c != nullptr && c->parent.get() != nullptr; c = c->parent.get())
        local = local + c->frame.topLeft();
    return local;
}

int Control::showPopupMenu(PopupMenu& menu)
{
    const BasicRect<float> r = drawRect();
    const BasicPoint<float> offset = toWindow(BasicPoint<float>(0, 0));
    return menu.popup(BasicRect<float>(r.left + offset.x, r.top + offset.y, r.right + offset.x, r.bottom + offset.y));
}

BasicPoint<float> Control::fromWindow(BasicPoint<float> window) const
{
    for (const Control* c = this; c != nullptr && c->parent.get() != nullptr; c = c->parent.get())
        window = window - c->frame.topLeft();
    return window;
}

Dialog::~Dialog()
{
    // Must come before the Control destructor, which would only detach the children and leave them
    // alive.
    deleteChildren();
}

} // namespace gui
