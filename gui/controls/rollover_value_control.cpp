/*
 * Keeps a hover opacity between 0 and 255 and mixes a normal and a hover image by it.
 * setRollover() starts a fade, snap() cuts it short, and blendImages() reads the opacity to pick
 * or mix the image. The value control on top feeds its hovered and highlighted flags into that
 * fade through fadeToTarget(). Two helpers cover the start of a value press and the jump to a
 * value.
 */
#include "gui/controls/rollover_value_control.h"

#include <algorithm>
#include <cstdint>

#include "gui/core/user_interface.h"

namespace gui {

RolloverManager::RolloverManager(AnimatedControl& control)
    : owner(control), blendBitmap(std::make_unique<Bitmap>(&control.userInterface().deviceBacking))
{
}

RolloverManager::~RolloverManager()
{
    // The fade writes into hoverAlpha, a member of this object, so it has to be cancelled before
    // the member goes away.
    if (animation != nullptr && owner.animator.get() != nullptr)
        owner.animator.get()->cancelAnimationsOf(&hoverAlpha);
    animation = nullptr;
}

void RolloverManager::setRollover(bool state)
{
    if (on == state)
        return;
    on = state;
    const int target = on ? 255 : 0;
    Animator* a = owner.animator.get();
    if (a == nullptr) {
        animation = nullptr;
        if (hoverAlpha != target) {
            hoverAlpha = target;
            owner.invalidateRect(owner.localRect);
        }
        return;
    }
    animation = startIntAnimation(a, hoverAlpha, target, &owner, on ? fadeInMs : fadeOutMs, 1);
    // Clears the pointer when the fade ends, so that snap() and the destructor don't act on a
    // finished animation.
    if (animation != nullptr)
        animation->finishedEvent.addHandler([this] { animation = nullptr; });
}

void RolloverManager::snap()
{
    if (animation != nullptr && owner.animator.get() != nullptr)
        owner.animator.get()->cancelAnimationsOf(&hoverAlpha);
    animation = nullptr;
    const int target = on ? 255 : 0;
    if (hoverAlpha != target) {
        hoverAlpha = target;
        owner.invalidateRect(owner.localRect);
    }
}

Bitmap& RolloverManager::blendImages(Bitmap& normal, Bitmap& hover, int& alpha, Rect* rect, int hoverWeight)
{
    alpha = blend(restAlpha);
    // A partial weight scales the opacity: hoverAlpha 128 at weight 128 gives 128 * 128 / 255 =
    // 64.
    const int h = hoverWeight >= 255 ? hoverAlpha : hoverAlpha * std::clamp(hoverWeight, 0, 255) / 255;
    if (h <= 0)
        return normal;
    if (h >= 255)
        return hover;
    if (normal.pixelBounds().isEmpty()) {
        alpha = h;
        return hover;
    }
    blendBitmap->crossFade(normal, hover, h);
    if (rect != nullptr)
        *rect = Rect(0, 0, blendBitmap->logicalWidth(), blendBitmap->logicalHeight());
    return *blendBitmap;
}

RolloverValueControl::RolloverValueControl(UserInterface& userInterface)
    : ValueControl(userInterface), rollover(*this)
{
}

RolloverValueControl::~RolloverValueControl() = default;

void RolloverValueControl::propertyChanged(AbstractProperty* property)
{
    ValueControl::propertyChanged(property);
    if (property == &highlighted) {
        fadeToTarget();
    } else if (property == &restAlpha) {
        rollover.restAlpha = restAlpha.get();
        invalidateRect(localRect);
    }
}

void setValueDirectly(ValueControl& control, std::int32_t target)
{
    const bool was = control.directSet;
    control.directSet = true;
    // Computed in 64 bits, because a target of 2147483647 with the accumulator at -1 differs by
    // 2^31, which the clamp then brings back into int range.
    const std::int64_t delta = std::int64_t(target) - control.accumulator;
    control.setEditPhase(1, std::int32_t(std::clamp<std::int64_t>(delta, INT32_MIN, INT32_MAX)));
    control.directSet = was;
}

bool pressEndsBeforeDrag(ValueControl& control, int button, int modifiers)
{
    if (button != 0)
        return true;
    if ((modifiers & modDoubleClick) != 0 && control.doubleClickEnabled.get())
        return true;
    if ((control.behaviourForModifiers(modifiers) & ModifierBehaviour::ResetToDefault) != 0) {
        setValueDirectly(control, control.defaultValue.get());
        return true;
    }
    return false;
}

} // namespace gui
