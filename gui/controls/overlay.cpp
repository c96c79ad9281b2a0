/*
 * Fills its area with a colour, then repaints the registered controls and custom targets over it
 * in the order of a paint list. The list holds indices into vectors that grow but do not shrink,
 * so reordering the list or losing a control does not renumber the targets. Hit testing walks the
 * same list backwards and so meets the topmost target first. Target numbers count the controls
 * first and the custom targets after them, so registering another control shifts the numbers of
 * the custom ones. Closing announces itself, then has the object deleted by a posted notification.
 */
#include "gui/controls/overlay.h"

#include <algorithm>

#include "gui/core/canvas.h"
#include "gui/core/root_control.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// The overlay lies at the root's origin, so this is where the control's
// local origin lies in the overlay.
BasicPoint<float> positionInOverlay(const Control& control)
{
    return control.toWindow({0, 0});
}

} // namespace

Overlay::Overlay(UserInterface& userInterface) : AnimatedControl(userInterface) {}

Overlay::~Overlay() = default;

void Overlay::handlePosted(int argument, int)
{
    // The overlay frees itself here, so it has to be created with new and nobody else may delete
    // it after close().
    if (argument == 0)
        delete this;
}

void Overlay::unlink(Component* component)
{
    // Every registration of the control goes; the entries keep their places.
    for (Control*& target : targets) {
        if (target == component)
            target = nullptr;
    }
}

int Overlay::targetPaintState(int)
{
    return 0;
}

void Overlay::addTarget(Control* control, int kind)
{
    // The number is the position in targets, and kinds grows in step with it. With a leading group
    // of 2 and one custom entry behind it, the third control gets number 2 and goes in at position
    // 2, ahead of the custom entry; the group then counts 3.
    const auto number = static_cast<std::int32_t>(targets.size());
    paintOrder.insert(paintOrder.begin() + leadingGroup, Entry{number, 0});
    ++leadingGroup;
    targets.push_back(control);
    kinds.push_back(kind);
    link(control);
    invalidateRect(localRect);
}

void Overlay::addCustomTarget(CustomTarget* target)
{
    const auto index = static_cast<std::int32_t>(customTargets.size());
    customTargets.emplace_back(target);
    paintOrder.push_back(Entry{index, 1});
    invalidateRect(localRect);
}

void Overlay::moveTargetToGroupEnd(Control* control)
{
    // Finds the first registration of the control. The null check matters because destroyed
    // controls leave null slots, which a null argument would match.
    const auto found = std::find(targets.begin(), targets.end(), control);
    if (control == nullptr || found == targets.end())
        return;
    const auto number = static_cast<std::int32_t>(found - targets.begin());
    const auto entry = std::find_if(paintOrder.begin(), paintOrder.end(),
                                    [number](const Entry& e) { return e.custom == 0 && e.index == number; });
    if (entry == paintOrder.end())
        return;
    const auto at = static_cast<std::int32_t>(entry - paintOrder.begin());
    const Entry moved = *entry;
    if (at >= leadingGroup) {
        paintOrder.erase(entry);
        paintOrder.insert(paintOrder.begin() + leadingGroup, moved);
        ++leadingGroup;
    } else if (at != leadingGroup - 1) {
        // Erasing moves the later entries down by one, so the group's last place is leadingGroup -
        // 1 and the group keeps its size. In a group a, b, c, moving a leaves b, c and puts a back
        // at position 2.
        paintOrder.erase(entry);
        paintOrder.insert(paintOrder.begin() + (leadingGroup - 1), moved);
    } else {
        return;
    }
    invalidateRect(localRect);
}

void Overlay::paint(Canvas& canvas)
{
    canvas.fillRect(localRect, colour.get());
    for (const Entry& e : paintOrder) {
        // The translation and clip set for one target must not carry over to the next, or the
        // offsets would add up.
        CanvasStateSaver saver(canvas);
        if (e.custom != 0) {
            CustomTarget& custom = *customTargets[static_cast<std::size_t>(e.index)];
            if (custom.isVisible())
                custom.paint(canvas);
            continue;
        }
        Control* target = targets[static_cast<std::size_t>(e.index)];
        if (target == nullptr || !target->isShowing())
            continue;
        const BasicPoint<float> at = positionInOverlay(*target);
        const BasicPoint<float> t = canvas.translation.get();
        canvas.translation = BasicPoint<float>{t.x + at.x, t.y + at.y};
        const BasicRect<float>& local = target->localRect;
        // The clip is shifted into the target's own coordinates before it is cut to the target.
        // For a target 50 wide at x 30, a clip from 0 to 100 becomes -30 to 70 and then 0 to 50.
        canvas.clip = local.isEmpty() ? BasicRect<float>{} : canvas.clip.get().offsetBy(-at.x, -at.y).intersect(local);
        target->paintState(canvas, targetPaintState(e.index));
    }
}

int Overlay::targetAt(BasicPoint<float> point)
{
    const auto n = static_cast<int>(targets.size());
    for (std::size_t i = paintOrder.size(); i > 0; --i) {
        const Entry& e = paintOrder[i - 1];
        if (e.custom != 0) {
            CustomTarget& custom = *customTargets[static_cast<std::size_t>(e.index)];
            // Custom targets are numbered behind the controls: with three controls, custom target
            // 1 is returned as 4.
            if (custom.isVisible() && custom.hitTest(point))
                return n + e.index;
            continue;
        }
        Control* target = targets[static_cast<std::size_t>(e.index)];
        if (target == nullptr || !target->isShowing())
            continue;
        const BasicPoint<float> local = point - positionInOverlay(*target);
        const int kind = kinds[static_cast<std::size_t>(e.index)];
        bool hit;
        // This kind skips the visible, enabled and hitBy tests of the other kinds, but the point
        // must still lie inside drawRect below.
        if (kind == rectangleTarget)
            hit = target->localRect.contains(local.x, local.y);
        else
            hit = target->visible.get() && target->enabled.get() && target->hitBy(local);
        if (!hit || !target->drawRect().contains(local.x, local.y))
            continue;
        // A popup part shows above the overlay: nothing below it is hit.
        return kind == popupPartTarget ? -1 : e.index;
    }
    return -1;
}

BasicPoint<float> Overlay::targetCentre(int number)
{
    const auto n = static_cast<int>(targets.size());
    if (number < 0 || number >= n + static_cast<int>(customTargets.size()))
        return {0, 0};
    if (number >= n) {
        // These bounds are already in overlay coordinates, so no offset is added.
        const BasicRect<float> b = customTargets[static_cast<std::size_t>(number - n)]->bounds(number - n);
        return {(b.left + b.right) * 0.5f, (b.top + b.bottom) * 0.5f};
    }
    Control* target = targets[static_cast<std::size_t>(number)];
    if (target == nullptr)
        return {0, 0};
    const BasicRect<float> d = target->drawRect();
    const BasicPoint<float> at = positionInOverlay(*target);
    BasicPoint<float> c{(d.left + d.right) * 0.5f + at.x, (d.top + d.bottom) * 0.5f + at.y};
    // A registered inner part (a value display inside a knob) puts the
    // centre lower, between the two.
    const BasicRect<float>& outer = target->bounds.get();
    // Only the next two registrations are looked at, so an inner part has to be registered right
    // after its outer control. It must share the parent, which makes the two bounds comparable,
    // and lie wholly inside the outer bounds.
    for (int k = number + 1; k <= number + 2 && k < n; ++k) {
        Control* inner = targets[static_cast<std::size_t>(k)];
        if (inner == nullptr || !inner->visible.get() || inner->parent.get() != target->parent.get())
            continue;
        const BasicRect<float>& b = inner->bounds.get();
        if (b.left < outer.left || b.top < outer.top || b.right > outer.right || b.bottom > outer.bottom)
            continue;
        // With an outer height of 60 and an inner height of 20 the centre moves down by 80 * 0.25
        // - 1 = 19. The first part that fits decides.
        c.y = c.y + (d.height() + inner->drawRect().height()) * 0.25f - 1;
        break;
    }
    return c;
}

void Overlay::show()
{
    RootControl* root = userInterface().rootControl();
    if (root != nullptr) {
        parent = root;
        bounds = root->localRect;
    }
    anchors = 15;
    if (Animator* a = animator.get()) {
        // The alpha starts at the value the fade starts from, so the overlay does not flash at
        // full strength first. Without an animator the alpha is left alone and the overlay shows
        // at once.
        alpha = 1;
        auto* fade = new FadeAnimation(a, this, 255, 1);
        fade->duration = 150;
    }
}

void Overlay::close()
{
    // Handlers run while the overlay is still whole. They must not delete it, since it is used
    // again on the next line; the delete is posted so that close() can be called from the
    // overlay's own handlers.
    closed.notify(this);
    userInterface().postNotification(this, 0, 1);
}

} // namespace gui
