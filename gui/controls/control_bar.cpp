/*
 * Arranges the visible children of a bar one after another along its orientation, and changes a
 * child's length over time when it collapses or expands. Changes to the bar or its children set
 * layoutPending through requestLayout(), and update() then runs layout() and notifies laidOut.
 * layout() measures the children, shares the free length among the flexible ones by weight and
 * places them with layoutDepth raised, so the bounds changes it causes ask for no further layout.
 * BarAnimation only sets its child's length and leaves moving the neighbours to the next layout.
 */
#include "gui/controls/control_bar.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/core/user_interface.h"

namespace gui {

namespace {

float mainSizeOf(const Control* c, bool horizontal)
{
    return horizontal ? c->width() : c->height();
}

float crossSizeOf(const Control* c, bool horizontal)
{
    return horizontal ? c->height() : c->width();
}

void setMainSize(Control* c, bool horizontal, float value)
{
    if (horizontal)
        c->widthAccessor.set(value);
    else
        c->heightAccessor.set(value);
}

// 0 start, 1 centre, 2 end of a free length.
float alignedOffset(int alignment, float freeLength)
{
    // Nothing is clamped: content 20 too long gives -10 when centred, so it sticks out equally at
    // both ends.
    if (alignment == 1)
        return freeLength / 2;
    if (alignment == 2)
        return freeLength;
    return 0.0f;
}

// Rounding noise of float weights must not leave a pass that never ends.
constexpr int maximumPasses = 64;

} // namespace

// ------------------------------------------------------------ FlexibleControl

FlexibleControl::~FlexibleControl() = default;

void FlexibleControl::resized()
{
    Control::resized();
    // While the parent is laying out, a new size is its result and not a new base length, so
    // length stays as it was.
    Control* p = parent.get();
    if (p != nullptr && p->layingOut)
        return;
    // Without a ControlBar as parent the width counts, as in a horizontal bar.
    auto* bar = dynamic_cast<ControlBar*>(p);
    length = bar != nullptr && !bar->isHorizontal() ? height() : width();
}

// ----------------------------------------------------------------- ControlBar

ControlBar::ControlBar(UserInterface& userInterface) : AnimatedControl(userInterface)
{
    touchFlags = 2;
}

ControlBar::~ControlBar()
{
    // The depth never returns to zero from here on, so neither childChanged() nor update() can
    // start a layout during destruction.
    ++layoutDepth;
}

void ControlBar::propertyChanged(AbstractProperty* property)
{
    if (property == &horizontalAlignment || property == &sizeToFit || property == &spacing || property == &margin
        || property == &minimumHeight || property == &minimumWidth || property == &maximumSpacing) {
        requestLayout();
        return;
    }
    AnimatedControl::propertyChanged(property);
}

void ControlBar::childChanged(Control* child, int kind)
{
    if (kind == opaqueRectChanged) {
        AnimatedControl::childChanged(child, kind);
        return;
    }
    if (kind == childRemoved && child != nullptr) {
        // A running size animation must not outlive its child's place here.
        if (Animator* a = animator.get())
            a->cancelAnimationsOf(&child->size);
    }
    // Bounds changes made by layout() itself arrive with layoutDepth above zero and are ignored;
    // otherwise each placement would request the next one.
    if ((kind == childAdded || kind == childRemoved || kind == visibilityChanged || kind == boundsChanged)
        && layoutDepth == 0)
        requestLayout();
}

void ControlBar::resized()
{
    AnimatedControl::resized();
    // A bar that fits its content sets its own bounds in layout() and does not derive its length
    // from them, so reacting here would only repeat the work.
    if (!sizeToFit.get())
        requestLayout();
}

void ControlBar::requestLayout()
{
    layoutPending = true;
    changed();
}

void ControlBar::update()
{
    // A request that meets a running layout stays pending. The flag is cleared after layout(),
    // which drops requests raised by the layout itself, but before laidOut, so a listener can ask
    // for a new one.
    if (layoutPending && layoutDepth == 0) {
        layout();
        layoutPending = false;
        laidOut.notify(this);
    }
    AnimatedControl::update();
}

void ControlBar::layout()
{
    const bool horizontal = isHorizontal();
    const float scale = userInterface().deviceBacking.scale();
    const float minimumLength = horizontal ? minimumWidth.get() : minimumHeight.get();
    // The two alignments have different enum types; as plain ints both fit alignedOffset(),
    // whichever axis is the main one.
    const int mainAlignment = horizontal ? int(horizontalAlignment.get()) : int(verticalAlignment.get());
    const int crossAlignment = horizontal ? int(verticalAlignment.get()) : int(horizontalAlignment.get());
    const float gap = spacing.get();
    const float m = margin.get();

    // 1. The available length and one record per child.
    float available = sizeToFit.get() ? minimumLength : mainSizeOf(this, horizontal);
    struct Record
    {
        // Null for fixed children and for those left out of the layout.
        FlexibleInfo* info = nullptr;
        // A working copy, set to 0 once the child can take no more of the free length.
        float weight = 0;
        // What the distribution adds to the base length, negative when the child shrinks.
        float extra = 0;
        bool included = false;
    };
    // A copy, so that records[i] keeps belonging to list[i] even if the bar's children change
    // during placement.
    const std::vector<Control*> list = children;
    std::vector<Record> records(list.size());

    // 2. Measuring. It always runs: a bar that sizes itself to its content
    // needs the measurements whatever its alignment and minimum.
    float usedMain = 2 * m;
    float usedCross = 0;
    int gaps = 0;
    float totalWeight = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Control* c = list[i];
        Record& r = records[i];
        auto* info = dynamic_cast<FlexibleInfo*>(c);
        if (!c->visible.get())
            continue;
        // A fixed child collapsed to nothing also loses its gap. A flexible child of zero length
        // stays in, because it may still be stretched.
        if (info != nullptr ? info->excluded.get() : mainSizeOf(c, horizontal) < 0.01f)
            continue;
        r.included = true;
        if (usedMain > 2 * m) {
            usedMain += gap;
            ++gaps;
        }
        if (info != nullptr) {
            r.info = info;
            r.weight = info->weight.get();
            usedMain += info->length.get();
            totalWeight += r.weight;
        } else {
            usedMain += mainSizeOf(c, horizontal);
        }
        usedCross = std::max(usedCross, crossSizeOf(c, horizontal));
    }

    // 3. Distribution of the free length by weight, in whole device pixels.
    for (int pass = 0; totalWeight > 0.01f && pass < maximumPasses; ++pass) {
        // For example, 200 free with weights 1 and 3 at scale 1 gives 1 * 200 / 4 = 50, then 3 *
        // 150 / 3 = 150. A negative rest shrinks the children in the same way.
        float rest = available - usedMain;
        if (std::fabs(rest) <= 0.01f)
            break;
        float remainingWeight = totalWeight;
        for (Record& r : records) {
            const float w = r.weight;
            if (r.info == nullptr || !(w > 0))
                continue;
            float share = remainingWeight > 0 ? w * rest / remainingWeight : rest;
            // Cut to whole device pixels. The cut part stays in rest for the later children: 101
            // over two equal weights gives 50 and 51.
            share = float(int(share * scale)) / scale;
            rest -= share;
            remainingWeight -= w;
            const float current = r.info->length.get() + r.extra;
            // The maximum is applied last, so it wins over a larger minimum.
            float wanted = std::max(r.info->minimumLength.get(), current + share);
            if (r.info->maximumLength.get() > 0)
                wanted = std::min(wanted, r.info->maximumLength.get());
            const float difference = wanted - current;
            if (std::fabs(difference) > 0.01f) {
                r.extra += difference;
                usedMain += difference;
            } else {
                // The child is at a limit or its share was cut to zero. Taking its weight out
                // leaves the rest to the others in the next pass and lets the loop end.
                r.weight = 0;
                totalWeight -= w;
            }
        }
    }

    // 4. A bar that fits its content takes its length.
    if (sizeToFit.get())
        available = std::max(usedMain, available);

    // 5. Gaps widen up to the maximum spacing to fill the bar.
    float s = gap;
    if (maximumSpacing.get() > gap && gaps > 0) {
        // With 300 available, 260 used, two gaps and a spacing of 10, the gaps could grow to 30; a
        // maximum of 25 stops them there and usedMain becomes 290.
        s = std::min(maximumSpacing.get(), (available - usedMain) / float(gaps) + gap);
        usedMain += (s - gap) * float(gaps);
    }

    // 6. Where the content starts along and across the bar.
    float position = 0;
    float contentCross = 0;
    if (!(sizeToFit.get() && minimumLength <= 0.01f))
        position = mainAlignment == 0 ? m : alignedOffset(mainAlignment, available - usedMain);
    // A bar that fits its content becomes as thick as usedCross, so there is nothing to align
    // across it.
    if (!sizeToFit.get())
        contentCross = alignedOffset(crossAlignment, crossSizeOf(this, horizontal) - usedCross);

    // 7. Placement; the bounds changes below must not start another layout.
    ++layoutDepth;
    IDeviceBacking& backing = userInterface().deviceBacking;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Record& r = records[i];
        if (!r.included)
            continue;
        Control* c = list[i];
        float baseLength = 0;
        if (r.info != nullptr) {
            baseLength = r.info->length.get();
            setMainSize(c, horizontal, baseLength + r.extra);
        }
        // Read again after stretching, because a new length can change the child's other
        // dimension.
        const float childMain = mainSizeOf(c, horizontal);
        const float childCross = crossSizeOf(c, horizontal);
        const float cross = backing.snap(contentCross + alignedOffset(crossAlignment, usedCross - childCross));
        // Only the placed coordinate is snapped; position itself stays unrounded, so rounding
        // errors do not add up along the bar.
        const float along = backing.snap(position);
        const float left = horizontal ? along : cross;
        const float top = horizontal ? cross : along;
        c->bounds = BasicRect<float>{left, top, left + c->width(), top + c->height()};
        position += childMain + s;
        // Setting the stretched size can make FlexibleControl::resized() store it as the base
        // length. Without this the next layout would start from the stretched length.
        if (r.info != nullptr)
            r.info->length = baseLength;
        // Counts a child that became thicker by stretching, for the children after it and for the
        // bar's own size below.
        usedCross = std::max(usedCross, childCross);
    }

    // 8. The bar's own size from its content.
    if (sizeToFit.get()) {
        // The top left corner stays, so the bar grows to the right and downwards.
        const BasicRect<float>& b = bounds.get();
        const float w = horizontal ? available : usedCross;
        const float h = horizontal ? usedCross : available;
        bounds = BasicRect<float>{b.left, b.top, b.left + w, b.top + h};
    }

    // 9.
    --layoutDepth;
}

void ControlBar::collapseChild(Control* child)
{
    if (child == nullptr)
        return;
    const bool horizontal = isHorizontal();
    if (Animator* a = animator.get()) {
        auto* animation = new BarAnimation(a, this, child, false, mainSizeOf(child, horizontal));
        // Sets the starting length at once; an expanding child would otherwise show its old length
        // until the first animation step.
        animation->apply(0.0f);
        return;
    }
    setMainSize(child, horizontal, 0.0f);
}

void ControlBar::expandChild(Control* child, std::int32_t length)
{
    if (child == nullptr)
        return;
    if (Animator* a = animator.get()) {
        auto* animation = new BarAnimation(a, this, child, true, float(length));
        animation->apply(0.0f);
        return;
    }
    setMainSize(child, isHorizontal(), float(length));
}

// --------------------------------------------------------------- BarAnimation

BarAnimation::BarAnimation(Animator* animator, ControlBar* bar, Control* child, bool expand, float targetLength)
    : ControlAnimation(animator, bar, &child->size), bar(bar), child(child), expand(expand), fullLength(targetLength)
{
    duration = 300;
}

float BarAnimation::easing(float t)
{
    // The clamp keeps the factor from going below zero at the start of the curve.
    return std::max(0.0f, Animation::ease(motionEaseIn, t));
}

void BarAnimation::apply(float progress)
{
    // The curve is read backwards, so f falls from 1 to 0, quickly at first and slowly at the end.
    // With the curve given in the header, f is about 0.22 at half time: a length of 100 has
    // collapsed to 22 or expanded to 78.
    const float f = easing(1.0f - progress);
    const float length = std::max(0.0f, expand ? (1.0f - f) * fullLength : f * fullLength);
    setMainSize(child, bar->isHorizontal(), length);
}

} // namespace gui
