/*
 * Draws a scrollable, zoomable log-frequency display with grid lines, live spectra, a frequency
 * label strip and a readout that follows the pointer. Mouse input on the strip changes the
 * log-frequency limits through setRange; the resulting property changes mark cached bitmaps stale,
 * and the next paint rebuilds them through buildLabels. While a spectrum is enabled, the animator
 * calls step, which feeds elapsed time to the plotters and requests repaints. Opacities for strip
 * and readout are animated integers that paintLabels multiplies together. The display runs on
 * base-2 logs of Hz, so one unit is an octave.
 */
#include "editor/displays/frequency_analyser_display.h"

#include <algorithm>
#include <cmath>

#include "core/text/formatting.h"
#include "core/threads/interval_timer.h"
#include "dsp/meters/display_sources.h"
#include "editor/displays/analyser_plotter.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/fade_overlay.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/gradient.h"
#include "gui/core/text.h"
#include "gui/core/timer.h"
#include "gui/core/user_interface.h"
#include "gui/curves/curve.h"

namespace {

// Opacity product of two 0..255 values.
int multiplyOpacity(int a, int b)
{
    // Divides by 255 with rounding, without a division. For 128 and 255: p is 32640, adding 128
    // gives 32768, adding its upper part 128 gives 32896, and the shift yields 128, so 255 acts as
    // an exact one.
    const int p = a * b;
    return (p + 128 + ((p + 128) >> 8)) >> 8;
}

// Assigns a limited log frequency: below the lower limit gives the lower
// limit, otherwise at most the upper one.
void assignClamped(LimitedProperty<float>& property, float value)
{
    // The lower limit is tested first, so a value below it gets the lower limit even if the two
    // limits are reversed, a case std::clamp leaves undefined.
    const float v = value < property.min() ? property.min() : std::min(value, property.max());
    if (property.get() != v)
        property = v;
}

} // namespace

FrequencySpectrumDisplay::FrequencySpectrumDisplay(gui::UserInterface& userInterface,
                                                   GenericPluginInterfaceBase* editor)
    : FrequencyDisplay(userInterface), editor(editor), frameTimer(std::make_unique<WindowsIntervalTimer>())
{
    // Stays unset without an editor, so later uses of the animator test it for null first.
    if (editor != nullptr)
        animator = editor->animator;
    gui::DeviceBacking* backing = &userInterface.deviceBacking;
    stripBackground = std::make_unique<gui::Bitmap>(backing);
    stripBitmap = std::make_unique<gui::Bitmap>(backing);
    horizontalLineImage = std::make_unique<gui::Bitmap>(backing);
    verticalLineImage = std::make_unique<gui::Bitmap>(backing);
    readoutImage = std::make_unique<gui::Bitmap>(backing);
    labelText.reset(userInterface.platformDelegate().createText());
    stripNormalOpacity = labelOpacity.get();

    // Held by raw pointer and deleted in the destructor, unless unlink has reported that it is
    // already gone.
    overlay = new gui::FadeOverlay(userInterface, animator);
    overlay->parent = this;
    overlay->setSize(width(), height());
    overlay->anchors = 15;
    overlay->visible = false;
    overlay->changedEvent.addHandler(this, &FrequencySpectrumDisplay::overlayChanged);
    // Tells this display when something else deletes the overlay first.
    link(overlay);

    // Measures how long the pointer has to rest before the readout fades in; trackReadout restarts
    // it and readoutTimerFired stops it after one shot.
    readoutTimer = userInterface.createTimer();
    readoutTimer->interval = 100;
    readoutTimer->timerEvent.addHandler(this, &FrequencySpectrumDisplay::readoutTimerFired);

    // Base-2 logs: 2^3.321928 is 10 Hz and 2^14.872674 is about 30000 Hz.
    minLogFrequency = 3.321928f;
    maxLogFrequency = 14.872674f;
}

// The animator holds pointers to this object and to its two opacity members, so those animations
// are cancelled before the members go away.
FrequencySpectrumDisplay::~FrequencySpectrumDisplay()
{
    if (animator != nullptr) {
        if (registered)
            animator->cancelAnimation(this);
        animator->cancelAnimationsOf(&readoutOpacity);
        animator->cancelAnimationsOf(&stripOpacity);
    }
    delete readoutTimer;
    readoutTimer = nullptr;
    if (overlay != nullptr) {
        // The member is cleared and the handler removed before the delete, so an unlink call
        // during deletion matches nothing and overlayChanged cannot run on a half-destroyed
        // display.
        gui::FadeOverlay* owned = overlay;
        overlay = nullptr;
        owned->changedEvent.removeHandler(this, &FrequencySpectrumDisplay::overlayChanged);
        delete owned;
    }
}

// Forgetting the pointer keeps the destructor from deleting the overlay a second time and makes
// paintLabels skip it.
void FrequencySpectrumDisplay::unlink(gui::Component* component)
{
    if (component == overlay)
        overlay = nullptr;
    FrequencyDisplay::unlink(component);
}

void FrequencySpectrumDisplay::overlayChanged()
{
    invalidateRect(localRect);
}

// Keeps the frame callback registered just while some plotter is enabled. Call it after a plotter
// is added, removed, enabled or disabled; a call that changes nothing returns at once.
void FrequencySpectrumDisplay::updateAnimatorRegistration()
{
    const bool wanted = anySpectrumEnabled();
    if (wanted == registered)
        return;
    if (registered && animator != nullptr)
        animator->cancelAnimation(this);
    registered = wanted;
    if (!registered) {
        // One last repaint removes the spectrum that was on screen when the callback stopped.
        invalidateRect(localRect);
        return;
    }
    // Restarted so that the first step does not count the time spent unregistered.
    frameTimer->restart();
    if (animator != nullptr)
        animator->addAnimation(this, nullptr, nullptr);
}

void FrequencySpectrumDisplay::step()
{
    // The request is taken and cleared before the update, so one raised during the update survives
    // for the next frame.
    const bool pending = repaintPending;
    repaintPending = false;
    bool changed = false;
    if (!plotters.empty()) {
        const int ms = frameTimer->elapsedMs();
        // Restarted straight after reading, so the time the update itself takes is counted in the
        // next frame.
        frameTimer->restart();
        changed = updateSpectra(ms);
    }
    if (changed || pending)
        invalidateRect(localRect);
}

bool FrequencySpectrumDisplay::anySpectrumEnabled()
{
    return std::any_of(plotters.begin(), plotters.end(), [](SpectrumPlotter* p) { return p->enabled.get(); });
}

// Works in three passes: lock the sources of enabled plotters, update those plotters, unlock. The
// sources thus stay locked together for the whole update. Returns whether some plotter reported a
// change.
bool FrequencySpectrumDisplay::updateSpectra(int milliseconds)
{
    // Remembers exactly what was locked, so each lock gets its unlock even if a plotter's source
    // or enabled state differs by then.
    std::vector<SpectrumSource*> locked;
    for (SpectrumPlotter* p : plotters) {
        SpectrumSource* source = p->spectrumPresenter().spectrumSource();
        if (p->enabled.get() && source != nullptr) {
            source->lock();
            locked.push_back(source);
        }
    }
    bool changed = false;
    // The update call stands left of the || so that it still runs once changed is true; the other
    // way round, later plotters would be skipped.
    for (SpectrumPlotter* p : plotters)
        if (p->enabled.get())
            changed = p->update(milliseconds) || changed;
    for (SpectrumSource* source : locked)
        source->unlock();
    return changed;
}

// Fades a line by its distance to the nearer side of the grid. With a fade length of 40 and x = 9,
// c is 10 and a is 64 of 255, which gridOpacity then scales. Lines outside the grid area get 0.
int FrequencySpectrumDisplay::gridLineAlpha(float, float x)
{
    const float c = std::max(std::min(width() - gridRightInset.get() - x, x + 1.0f), 0.0f);
    const float fade = fadeLength.get();
    // Since c is at least 0, a fade length of 0 takes the first branch and never reaches the
    // division.
    const int a = c >= fade ? 255 : int(std::lround(c * 255.0f / fade));
    return multiplyOpacity(gridOpacity.get(), a);
}

// Sets the range so that anchorLog sits at anchorFraction of it: anchor 10, fraction 0.25 and span
// 4 give 9 to 13. The span is held to at least two octaves.
void FrequencySpectrumDisplay::setRange(float anchorLog, float anchorFraction, float span)
{
    const float s = std::max(span, 2.0f);
    // Capping the start at the upper limit minus the span makes a range that hits the top slide
    // down instead of shrinking.
    assignClamped(minLogFrequency, std::min(anchorLog - anchorFraction * s, maxLogFrequency.max() - s));
    // Reads back the start just stored, so a start raised to the lower limit keeps its span. This
    // line must therefore come second.
    assignClamped(maxLogFrequency, minLogFrequency.get() + s);
}

void FrequencySpectrumDisplay::buildLabelFrequencies()
{
    labelsValid = false;
    buildLabels();
}

// Refreshes two independent caches, the readout image and the label strip with its background,
// each only when marked stale. Both share one text object, so each part sets its own colour before
// rendering.
void FrequencySpectrumDisplay::buildLabels()
{
    if (labelText == nullptr)
        return;
    gui::Text& text = *labelText;
    // An invisible readout is not rendered; its flag stays stale, so the work is done once the
    // fade-in has begun.
    if (!readoutTextValid && readoutOpacity > 0) {
        if (text.colour.get() != readoutColour.get())
            text.colour = readoutColour.get();
        text.text = readoutText(hoverX);
        readoutImage->copyFrom(text.render());
        readoutTextValid = true;
    }
    if (labelsValid)
        return;

    if (backdrop != nullptr) {
        // The background is tall enough to reach half a strip height above the two insets, cut to
        // whole units. A strip height of 40 with insets of 20 and 5 gives 45 rather than 40.
        const float s = float(int(std::max(backdropStripHeight.get(),
                                           bottomInset.get() + inset.get() + backdropStripHeight.get() / 2.0f)));
        const float top = backdropOrigin.y + height() - s;
        stripBackground->copyRectWithOpacity(
            *backdrop, {backdropOrigin.x, top, backdropOrigin.x + width(), top + s}, 3);
    } else {
        stripBackground->setPixelSize(0, 0);
    }

    labelLogFrequencies.clear();
    labelWidths.clear();
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    const float p = plotWidth();
    // Measures the gap between 900 and 1000, the tightest pair of digits in a decade, in units of
    // 20 pixels. Below 20 pixels the strip shows 1, 2 and 5; from 20 it adds 3 and 7; from 40 it
    // shows all nine digits. A plot 1600 wide over 4 octaves has a gap of about 61 and so gets
    // density 2.
    const int density = range != 0.0f ? std::min(2, int((9.965784f - 9.813782f) * p / range * 0.05f)) : 0;
    if (text.colour.get() != labelColour.get())
        text.colour = labelColour.get();
    const float in = inset.get();
    bool shown = false;
    // Walks upwards in frequency, which leaves labelLogFrequencies sorted; paintLabels needs that
    // for its binary search. A fully transparent label colour skips the loop and leaves the strip
    // empty.
    for (int decade = 10; labelColour.get().a != 0 && decade > 0 && decade <= 1000000; decade *= 10) {
        int g = 1;
        for (; g <= 9; ++g) {
            const int u = g * decade;
            const float x = frequencyToX(float(u));
            // Positions grow with frequency, so once one label is too far right the rest are too.
            if (x > width() - 2.0f * in || float(u) > maxLabelFrequency.get())
                break;
            const bool digit =
                density >= 2 || g == 1 || g == 2 || g == 5 || (density == 1 && (g == 3 || g == 7));
            if (!(x > 2.0f * in && digit))
                continue;
            text.text = u < 1000 ? std::to_string(u) : std::to_string(u / 1000) + "k";
            const float w = text.width();
            labelLogFrequencies.push_back(std::log2(float(u)));
            labelWidths.push_back(w);
            if (!shown) {
                // Sized at the first label, when the text height is known. The strip spans the
                // full width, so its x coordinates equal those of the display.
                stripBitmap->setSize(width(), text.height());
                stripBitmap->clear();
                shown = true;
            }
            stripBitmap->canvas().drawText(text, gui::Point(x - w / 2.0f, 0.0f), 255);
        }
        // g reaches 10 only when the inner loop ran to its end; a smaller value means it broke
        // off, so higher decades are pointless.
        if (g <= 9)
            break;
    }
    if (!shown)
        stripBitmap->setPixelSize(0, 0);
    labelsValid = true;
}

// Returns the label within 20 pixels of the given position, or the input unchanged. Labels are
// tried in ascending order, so where two are in reach the lower frequency wins.
float FrequencySpectrumDisplay::snapToLabel(float logFrequency)
{
    // The list the next paint shows, so a press snaps to what is drawn.
    buildLabels();
    const float range = maxLogFrequency.get() - minLogFrequency.get();
    if (range == 0.0f)
        return logFrequency;
    const float scale = plotWidth() / range;
    const float x = inset.get() + (logFrequency - minLogFrequency.get()) * scale;
    for (float label : labelLogFrequencies) {
        const float lx = inset.get() + (label - minLogFrequency.get()) * scale;
        if (lx - 20.0f <= x && x <= lx + 20.0f)
            return label;
    }
    return logFrequency;
}

// Records the range and anchor that later moves are measured from, so rounding does not build up
// over a drag. Mode 1 pans, mode 2 zooms and 0 means no drag.
void FrequencySpectrumDisplay::beginDrag(gui::BasicPoint<float> point, int mode)
{
    dragAnchor = point;
    dragLast = point;
    dragMode = mode;
    dragSpan = maxLogFrequency.get() - minLogFrequency.get();
    dragAnchorLog = snapToLabel(xToLogFrequency(point.x));
    // Computed from the snapped frequency, not the raw press, so snapping does not make the range
    // jump. In a range of 4 to 12, an anchor at 10 gives 0.75.
    dragAnchorFraction = dragSpan != 0.0f ? (dragAnchorLog - minLogFrequency.get()) / dragSpan : 0.0f;
}

// Turns one level per pixel column into row positions, with graph.offset padding entries on both
// sides; values must hold as many entries as the width in whole pixels. With top 10, 200 rows and
// levels from 0 down to -100, a level of -25 lands on row 60. Returns whether some row lies above
// the bottom edge.
bool FrequencySpectrumDisplay::spectrumToRows(gui::Graph& graph, AlignedFloatBuffer& buffer, const float* values)
{
    const std::int32_t n = std::int32_t(std::max(width(), 0.0f));
    const std::int32_t o = graph.offset;
    if (buffer.size() != n + 2 * o)
        buffer.resize(n + 2 * o);
    if (buffer.size() == 0)
        return false;
    const float h = height();
    const std::int32_t bottom = std::int32_t(h);
    const float top = inset.get() + topInset.get();
    const float span = maxDb.get() - minDb.get();
    const float rows = h - 2.0f * inset.get() - spectrumBottomInset.get() - bottomInset.get() - topInset.get() - 1.0f;
    // An empty level range gives scale 0, which puts each value on the top row instead of dividing
    // by zero.
    const float scale = span != 0.0f ? rows / span : 0.0f;
    bool visible = false;
    for (std::int32_t i = 0; i < n; ++i) {
        const float row = top + (maxDb.get() - values[i]) * scale;
        buffer[o + i] = row;
        visible = visible || row < float(bottom);
    }
    // The left padding continues the first row, while the right padding drops to the bottom edge.
    // With no columns both sides lie at the bottom.
    const float first = n > 0 ? buffer[o] : float(bottom);
    for (std::int32_t i = 0; i < o; ++i) {
        buffer[i] = first;
        buffer[o + n + i] = float(bottom);
    }
    return visible;
}

// Sorts properties by what they invalidate: grid line images, the label caches, or just the
// painted result. A new property that is baked into a cached bitmap must join the matching branch,
// or stale pixels stay on screen.
void FrequencySpectrumDisplay::propertyChanged(AbstractProperty* property)
{
    if (property == &fadeLength || property == &gridColour || property == &gridRightInset) {
        rebuildGridLineImages();
        invalidateRect(localRect);
    } else if (property == &labelColour || property == &labelOffset || property == &backdropStripHeight
               || property == &rightInset || property == &inset || property == &maxLabelFrequency
               || property == &bottomInset) {
        // The strip background's height follows the bottom inset too.
        labelsValid = false;
        readoutTextValid = false;
        invalidateRect(localRect);
    } else if (property == &labelOpacity) {
        stripNormalOpacity = labelOpacity.get();
        stripHoverOpacity = 255;
        // A running fade would overwrite the value set below, so it is cancelled and the strip
        // jumps to its new opacity.
        if (animator != nullptr)
            animator->cancelAnimationsOf(&stripOpacity);
        stripOpacity = hovering ? stripHoverOpacity : stripNormalOpacity;
        invalidateRect(localRect);
    } else if (property == &minLogFrequency || property == &maxLogFrequency) {
        labelsValid = false;
        invalidateRect(localRect);
    } else if (property == &showFrequencyLabels) {
        // The range shown when the strip appears is as far as zooming out goes.
        if (showFrequencyLabels.get()) {
            // Both ends are read before either limit changes, so the first setRange cannot affect
            // what the second one uses.
            const float low = minLogFrequency.get(), high = maxLogFrequency.get();
            minLogFrequency.setRange(low, high);
            maxLogFrequency.setRange(low, high);
        }
        invalidateRect(localRect);
    } else if (property == &topInset || property == &minDb || property == &maxDb || property == &gridOpacity
               || property == &spectrumBottomInset) {
        invalidateRect(localRect);
    }
    FrequencyDisplay::propertyChanged(property);
}

// Accepts points in the bottom band made of text height, baseline offset and label offset, cut to
// whole units: 14 + 3 + 4.5 gives 21. Hidden labels make it false, which also disables drag and
// wheel zooming.
bool FrequencySpectrumDisplay::labelStripHit(gui::BasicPoint<float> point)
{
    if (!showFrequencyLabels.get())
        return false;
    const float textHeight = labelText != nullptr ? labelText->height() + labelText->baselineOffset() : 0.0f;
    const float h = textHeight + labelOffset.get();
    return point.x >= 0.0f && point.x < width() && point.y >= height() - float(int(h)) && point.y < height();
}

void FrequencySpectrumDisplay::mouseDown(int button, gui::BasicPoint<float> point, int modifiers)
{
    FrequencyDisplay::mouseDown(button, point, modifiers);
    if (!labelStripHit(point))
        return;
    // Clears the smoothed motion of an earlier drag, which would otherwise sway the choice between
    // panning and zooming.
    dragVelocity = {0.0f, 0.0f};
    if ((modifiers & gui::modDoubleClick) != 0) {
        // A double click returns to the widest range the limits allow.
        minLogFrequency = std::min(minLogFrequency.min(), minLogFrequency.max());
        maxLogFrequency = std::max(maxLogFrequency.max(), maxLogFrequency.min());
    } else {
        beginDrag(point, 2);
    }
}

// Without a drag this updates the strip highlight and readout. During one it picks pan or zoom
// from the dominant direction and recomputes the range from the recorded anchor.
void FrequencySpectrumDisplay::mouseMove(gui::BasicPoint<float> point, int modifiers)
{
    FrequencyDisplay::mouseMove(point, modifiers);
    if (dragMode == 0) {
        const bool onStrip = labelStripHit(point);
        if (onStrip != hovering) {
            hovering = onStrip;
            gui::startIntAnimation(animator, stripOpacity, hovering ? stripHoverOpacity : stripNormalOpacity, this,
                                   -1, 1);
            if (animator == nullptr)
                invalidateRect(localRect);
        }
        trackReadout(point);
        return;
    }
    // A running average with one tenth new movement: steady steps of 10 give 1, 1.9, 2.71 and so
    // on, so a single jittery move barely counts.
    dragVelocity.x = (point.x - dragLast.x) * 0.1f + dragVelocity.x * 0.9f;
    dragVelocity.y = (point.y - dragLast.y) * 0.1f + dragVelocity.y * 0.9f;
    dragLast = point;
    const int wanted = std::fabs(dragVelocity.y) > std::fabs(dragVelocity.x) ? 2 : 1;
    // The 0.5 threshold keeps very slow movement from flipping the mode. Starting over at the
    // current point makes the new mode continue from the range now shown.
    if (wanted != dragMode && std::fabs(dragVelocity.x - dragVelocity.y) > 0.5f)
        beginDrag(point, wanted);
    float span = dragSpan;
    float offset = 0.0f;
    if (dragMode == 2) {
        // Dragging 100 pixels down doubles the span and 100 up halves it.
        span = dragSpan * std::exp2((point.y - dragAnchor.y) * 0.01f);
    } else {
        const float p = plotWidth();
        // Converts pixels to octaves so that the content follows the pointer: with 800 pixels for
        // 8 octaves, moving 100 left shifts the range up by 1.
        offset = p != 0.0f ? (dragAnchor.x - point.x) * (maxLogFrequency.get() - minLogFrequency.get()) / p : 0.0f;
    }
    setRange(dragAnchorLog + offset, dragAnchorFraction, span);
}

void FrequencySpectrumDisplay::mouseExit()
{
    if (hovering) {
        hovering = false;
        gui::startIntAnimation(animator, stripOpacity, stripNormalOpacity, this, -1, 1);
        if (animator == nullptr)
            invalidateRect(localRect);
    }
    // Stops a pending countdown, which would otherwise show the readout after the pointer has
    // left.
    readoutTimer->running = false;
    if (readoutShown)
        fadeReadout(false);
    FrequencyDisplay::mouseExit();
}

void FrequencySpectrumDisplay::mouseUp(int button, gui::BasicPoint<float> point, int modifiers)
{
    dragMode = 0;
    FrequencyDisplay::mouseUp(button, point, modifiers);
}

// Zooms around the label nearest in reach, or the pointer itself. A pixels value of 0.2 narrows a
// span of 8 octaves to 7. False off the strip tells the caller the scroll was not used.
bool FrequencySpectrumDisplay::wheelScroll(gui::BasicPoint<float> point, int, float pixels, int)
{
    if (!labelStripHit(point))
        return false;
    const float l = snapToLabel(xToLogFrequency(point.x));
    const float span = maxLogFrequency.get() - minLogFrequency.get();
    setRange(l, span != 0.0f ? (l - minLogFrequency.get()) / span : 0.0f, span - 5.0f * pixels);
    return true;
}

// Paints back to front, so labels cover the spectra and the edge fades cover everything else.
void FrequencySpectrumDisplay::paint(gui::Canvas& canvas)
{
    paintGrid(canvas);
    paintSpectra(canvas, 255);
    paintLabels(canvas, 255);
    paintEdgeFades(canvas);
}

// The fade along the line is baked into the image, while the fade towards the sides comes from
// gridLineAlpha at draw time.
void FrequencySpectrumDisplay::paintGridLine(gui::Canvas& canvas, int frequency)
{
    gui::Bitmap& image = *verticalLineImage;
    if (image.pixelWidth() == 0)
        return;
    const float x = frequencyToX(float(frequency));
    const int opacity = gridLineAlpha(float(frequency), x);
    canvas.drawBitmap(image, {x, 0.0f, x + image.logicalWidth(), image.logicalHeight()}, gui::Point(0.0f, 0.0f),
                      opacity);
}

// Builds a line one device pixel thick, with a solid middle and a ramp at both ends. A length of
// 200 with a fade of 40 is solid from 40 to 160.
void FrequencySpectrumDisplay::buildGridLineImage(gui::Bitmap& bitmap, bool vertical, gui::Color colour)
{
    // Emptied first, so a length of zero or less leaves an image that paintGridLine skips.
    bitmap.setPixelSize(0, 0);
    const float w = 1.0f / userInterface().deviceBacking.scale();
    const float length = vertical ? height() : width() - gridRightInset.get();
    if (!(length > 0.0f))
        return;
    if (vertical)
        bitmap.setSize(w, length);
    else
        bitmap.setSize(length, w);
    // A thinner line on a finer backing is drawn stronger.
    colour.a = std::uint8_t(std::min(255, std::max(0, int(float(colour.a) / std::sqrt(w)))));
    bitmap.clear();
    const auto along = [&](float from, float to) {
        return vertical ? gui::Rect(0.0f, from, w, to) : gui::Rect(from, 0.0f, to, w);
    };
    const float fade = fadeLength.get();
    if (length > 2.0f * fade)
        bitmap.fillRect(along(fade, length - fade), colour);
    // On short lines the ramps meet in the middle: length 60, fade 40 and thickness 1 give 30.5,
    // cut to 30, with no solid part.
    const float m = float(int(std::min(fade, (length + w) / 2.0f)));
    if (m <= 0.0f)
        return;
    gui::Gradient ramp;
    ramp.addStop(gui::Color(colour.r, colour.g, colour.b, 0), 0.0f);
    ramp.addStop(colour, 1.0f);
    // Transparent at the outer end of each piece.
    bitmap.fillGradientRect(along(0.0f, m), ramp, vertical ? 3 : 1, 0.0f, 1.0f);
    bitmap.fillGradientRect(along(length - m, length), ramp, vertical ? 2 : 0, 0.0f, 1.0f);
}

void FrequencySpectrumDisplay::rebuildGridLineImages()
{
    buildGridLineImage(*horizontalLineImage, false, gridColour.get());
    buildGridLineImage(*verticalLineImage, true, gridColour.get());
}

void FrequencySpectrumDisplay::paintSpectra(gui::Canvas& canvas, int opacity)
{
    for (SpectrumPlotter* p : plotters)
        if (p->enabled.get())
            p->draw(canvas, opacity);
}

// Copies the columns x0 to x1 of the strip to the same columns of the display, which lets
// paintLabels redraw parts of it at different opacities without moving a label.
void FrequencySpectrumDisplay::drawStripPiece(gui::Canvas& canvas, float x0, float x1, float y, int opacity)
{
    gui::Bitmap& strip = *stripBitmap;
    if (x1 <= x0 || opacity <= 0 || strip.pixelWidth() == 0)
        return;
    canvas.drawBitmap(strip, {x0, y, x1, y + strip.logicalHeight()}, gui::Point(x0, 0.0f), opacity);
}

// With no readout the strip is drawn in one go. Otherwise it is cut at label edges: outer parts at
// normal opacity, the nearest clear label on each side dimmed by distance, and the stretch beneath
// the readout faded out as the readout fades in.
void FrequencySpectrumDisplay::paintLabels(gui::Canvas& canvas, int opacity)
{
    buildLabels();
    const bool strip = showFrequencyLabels.get();
    if (strip && stripBackground->pixelWidth() > 0) {
        const float h = stripBackground->logicalHeight();
        canvas.drawBitmap(*stripBackground, {0.0f, height() - h, stripBackground->logicalWidth(), height()},
                          gui::Point(0.0f, 0.0f), 255);
    }
    const float y = height() - stripBitmap->logicalHeight() - labelOffset.get();
    const int g = multiplyOpacity(stripOpacity, opacity);
    const int e = multiplyOpacity(readoutOpacity, opacity);
    if (e == 0) {
        if (strip)
            drawStripPiece(canvas, 0.0f, width(), y, g);
    } else {
        if (strip && !labelLogFrequencies.empty()) {
            const int n = int(labelLogFrequencies.size());
            const float half = readoutImage->logicalWidth() / 2.0f;
            const float left = hoverX - half, right = hoverX + half;
            const float range = maxLogFrequency.get() - minLogFrequency.get();
            const float scale = range != 0.0f ? plotWidth() / range : 0.0f;
            const auto labelX = [&](int i) {
                return inset.get() + (labelLogFrequencies[std::size_t(i)] - minLogFrequency.get()) * scale;
            };
            const auto rightEdge = [&](int i) { return labelX(i) + labelWidths[std::size_t(i)] / 2.0f + 1.0f; };
            const auto leftEdge = [&](int i) { return labelX(i) - labelWidths[std::size_t(i)] / 2.0f - 1.0f; };
            // Labels near the readout dim with their distance from it.
            const auto fade = [&](float t) {
                // Distances from 0 to 60 pixels map to 0 to 255. With the readout and strip fully
                // opaque, a label 15 pixels away gets opacity 63; a weaker readout dims it less.
                const int k = int(std::min(std::max(t, 0.0f), 60.0f) * 4.25f);
                return multiplyOpacity(255 - multiplyOpacity(255 - k, e), g);
            };
            const float hoverLog = xToLogFrequency(hoverX);
            // Index of the last label below the pointer's frequency, or -1 when there is none.
            const int last = int(std::lower_bound(labelLogFrequencies.begin(), labelLogFrequencies.end(), hoverLog)
                                 - labelLogFrequencies.begin())
                - 1;
            // Left of the readout.
            float b = 0.0f;
            int i = last;
            // Passes over labels the readout would touch; they belong to the stretch beneath it.
            while (i >= 0 && rightEdge(i) > left)
                --i;
            if (i >= 0) {
                // b ends the nearest clear label and c the one before it, so just the piece from c
                // to b is dimmed. b stays 0 when no label is clear on the left.
                b = rightEdge(i);
                const float c = i > 0 ? rightEdge(i - 1) : 0.0f;
                if (i > 0)
                    drawStripPiece(canvas, 0.0f, c, y, g);
                drawStripPiece(canvas, c, b, y, fade(left - b));
            }
            // Under and right of the readout.
            const int under = multiplyOpacity(255 - e, g);
            int j = last + 1;
            while (j < n && leftEdge(j) < right)
                ++j;
            if (j < n) {
                const float jx = leftEdge(j), ex = rightEdge(j);
                if (e != 255)
                    drawStripPiece(canvas, b, jx, y, under);
                drawStripPiece(canvas, jx, ex, y, fade(jx - right));
                if (j + 1 < n)
                    drawStripPiece(canvas, ex, width(), y, g);
            } else if (e != 255) {
                drawStripPiece(canvas, b, width(), y, under);
            }
        }
        gui::Bitmap& readout = *readoutImage;
        if (readout.pixelWidth() > 0) {
            // Placed on the strip's row; its own height keeps it inside when no labels show.
            const float top = height() - readout.logicalHeight() - labelOffset.get();
            const float x = hoverX - readout.logicalWidth() / 2.0f;
            canvas.drawBitmap(readout, {x, top, x + readout.logicalWidth(), top + readout.logicalHeight()},
                              gui::Point(0.0f, 0.0f), multiplyOpacity(e, g));
        }
    }
    if (overlay != nullptr)
        overlay->paintEdges(canvas, {0.0f, 0.0f});
}

void FrequencySpectrumDisplay::resized()
{
    FrequencyDisplay::resized();
    // No frame time is passed and the frame timer is not restarted, so the next step still
    // measures its full interval.
    updateSpectra(0);
    rebuildGridLineImages();
    labelsValid = false;
    edgeImagesValid = false;
}

// Cached bitmaps hold device pixels, so a new backing scale makes each of them stale, including
// the readout image that a plain resize keeps.
void FrequencySpectrumDisplay::refreshForScale()
{
    FrequencyDisplay::refreshForScale();
    rebuildGridLineImages();
    edgeImagesValid = false;
    labelsValid = false;
    readoutTextValid = false;
}

// Shades an edge by how many octaves lie hidden beyond it: 1 octave gives 120, and 2.125 or more
// give the full 255. At the limit the result is 0 and paintEdgeFades draws nothing there.
int FrequencySpectrumDisplay::edgeShadeOpacity(bool left) const
{
    const float octaves = left ? minLogFrequency.get() - minLogFrequency.min()
                               : maxLogFrequency.max() - maxLogFrequency.get();
    return std::min(int(octaves * 120.0f), 255);
}

void FrequencySpectrumDisplay::paintEdgeFades(gui::Canvas& canvas)
{
    if (!showFrequencyLabels.get() || backdrop == nullptr)
        return;
    if (!edgeImagesValid) {
        // The two images are created together, so testing one is enough.
        if (leftEdgeImage == nullptr) {
            leftEdgeImage = std::make_unique<gui::Bitmap>(&userInterface().deviceBacking);
            rightEdgeImage = std::make_unique<gui::Bitmap>(&userInterface().deviceBacking);
        }
        const gui::BasicRect<float> piece(backdropOrigin.x, backdropOrigin.y, backdropOrigin.x + 150.0f,
                                          backdropOrigin.y + height());
        leftEdgeImage->copyRectWithOpacity(*backdrop, piece, 0);
        // Derived from the left image, so that one has to be refreshed first.
        rightEdgeImage->assignFrom(*leftEdgeImage, 1);
        edgeImagesValid = true;
    }
    const int a = edgeShadeOpacity(true);
    if (a >= 1)
        canvas.drawBitmap(*leftEdgeImage, {0.0f, 0.0f, leftEdgeImage->logicalWidth(), leftEdgeImage->logicalHeight()},
                          gui::Point(0.0f, 0.0f), a);
    const int b = edgeShadeOpacity(false);
    if (b >= 1) {
        const float w = rightEdgeImage->logicalWidth();
        canvas.drawBitmap(*rightEdgeImage, {width() - w, 0.0f, width(), rightEdgeImage->logicalHeight()},
                          gui::Point(0.0f, 0.0f), b);
    }
}

bool FrequencySpectrumDisplay::readoutAllowedAt(gui::BasicPoint<float> point)
{
    const float margin = inset.get() + 25.0f;
    return showFrequencyReadout.get() && point.x >= margin && point.x < width() - margin && isOffLabelStrip(point);
}

std::string FrequencySpectrumDisplay::readoutText(float x) const
{
    return formatValue(std::exp2(double(xToLogFrequency(x))), "*3f") + " Hz";
}

// Shows the readout once the pointer has rested, and hides it on a jump of more than 25 pixels
// from the anchor. With the anchor at 100, moving to 120 lets the countdown run on, while 126
// becomes the new anchor and restarts it.
void FrequencySpectrumDisplay::trackReadout(gui::BasicPoint<float> point)
{
    if (!readoutAllowedAt(point)) {
        readoutTimer->running = false;
        if (readoutShown)
            fadeReadout(false);
    } else {
        const float d = std::fabs(point.x - readoutAnchorX);
        if (d > 25.0f || !readoutTimer->running.get()) {
            readoutAnchorX = point.x;
            // Switching the timer off and on restarts its countdown.
            readoutTimer->running = false;
            readoutTimer->running = true;
        }
        if (d > 25.0f && readoutShown)
            fadeReadout(false);
    }
    if (std::fabs(point.x - hoverX) > 1.0f / 8388608.0f) {
        hoverX = point.x;
        // The text is rendered again at the next paint; a repaint is requested only if the readout
        // is at least partly visible.
        readoutTextValid = false;
        if (readoutOpacity >= 1)
            repaintForReadout();
    }
}

void FrequencySpectrumDisplay::readoutTimerFired()
{
    readoutTimer->running = false;
    if (!readoutShown)
        fadeReadout(true);
}

// readoutShown holds the target at once, while readoutOpacity follows gradually. Test the flag to
// decide on a new fade and the opacity to learn what is on screen.
void FrequencySpectrumDisplay::fadeReadout(bool show)
{
    readoutShown = show;
    gui::startIntAnimation(animator, readoutOpacity, show ? 255 : 0, this, 350, 1);
    if (animator == nullptr)
        invalidateRect(localRect);
}

void FrequencySpectrumDisplay::repaintForReadout()
{
    // While the frame callback runs, the next frame repaints.
    if (registered)
        repaintPending = true;
    else
        invalidateRect(localRect);
}
