/*
 * Draws one or more text lines over an optional background, sizes the control to them and lets a
 * line be edited in place. A line shows its placeholder while its own text is blank, and
 * measuring, positioning and painting go through that choice. Text changes run blank flags first,
 * then size, then wrap width, each step using the one before. The editor is created on first use
 * and reused; editedLine, -1 when nothing is edited, tells painting, measuring and placement which
 * line it covers. The line texts, placeholders, measuring text and editor are owned through raw
 * pointers and deleted in the destructor.
 */
#include "gui/controls/label.h"

#include <algorithm>
#include <cmath>

#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "gui/core/user_interface.h"

namespace gui {

namespace {

// An empty string counts as blank too, because all_of is true for an empty range.
bool isBlankText(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; });
}

// An inset larger than half a side would cross the edges: 10 wide inset by 6 gives left 6 and
// right 4. Such a result is replaced by the default rectangle.
BasicRect<float> insetRect(const BasicRect<float>& r, float by)
{
    const BasicRect<float> out{r.left + by, r.top + by, r.right - by, r.bottom - by};
    return out.isEmpty() ? BasicRect<float>{} : out;
}

} // namespace

MultiLabel::MultiLabel(UserInterface& userInterface, int count)
    : AnimatedControl(userInterface),
      lineCount(this, std::max(count, 1), 1, std::max(count, 1)),
      backgroundImage(userInterface)
{
    lines.resize(static_cast<std::size_t>(std::max(count, 1)));
    for (Line& line : lines) {
        line.text = createText();
        line.text->changed.setPrimaryHandler([this] { onLineTextChanged(); });
    }
}

// The animator works on the address of hoverFade.value, a member of this object, so its animations
// must be cancelled before the label goes away.
MultiLabel::~MultiLabel()
{
    delete measuringText;
    measuringText = nullptr;
    delete editor;
    editor = nullptr;
    for (Line& line : lines) {
        delete line.text;
        delete line.placeholder;
    }
    lines.clear();
    if (hoverFade.animator != nullptr)
        hoverFade.animator->cancelAnimationsOf(&hoverFade.value);
}

// Falls back to an EmptyText when the platform delegate returns null, so callers use the result
// without a check. The caller owns it.
Text* MultiLabel::createText()
{
    Text* t = userInterface().platformDelegate().createText();
    return t != nullptr ? t : new EmptyText;
}

// Relies on the blank flag stored by updateLineBlank instead of examining the text again, so that
// flag must be refreshed after a text change. The index is not checked.
Text& MultiLabel::shownText(int line)
{
    const Line& l = lines[static_cast<std::size_t>(line)];
    return l.blank != 0 && l.placeholder != nullptr ? *l.placeholder : *l.text;
}

int MultiLabel::shownLines() const
{
    return std::clamp(lineCount.get(), 1, static_cast<int>(lines.size()));
}

// Decides more than painting: innerMargin counts in sizes and positions only when this is true. A
// frame needs both a visible colour and a positive width.
bool MultiLabel::hasBackground() const
{
    if (!backgroundImage.get().pixelBounds().isEmpty())
        return true;
    if (backgroundColour.get().a != 0)
        return true;
    return frameColour.get().a != 0 && frameWidth.get() > 0;
}

void MultiLabel::propertyChanged(AbstractProperty* property)
{
    Control::propertyChanged(property);
    if (property == &autoSize || property == &minimumWidth || property == &lineSpacing || property == &innerMargin
        || property == &leftInset || property == &rightInset || property == &bottomInset || property == &topInset
        || property == &lineCount || property == &maximumWidth || property == &maximumHeight
        || property == &minimumHeight) {
        // Size comes first because, without autoSize, the wrap width is derived from the control's
        // width.
        applyAutoSize();
        updateWrapWidth();
        invalidateRect(localRect);
    } else if (property == &textAlpha || property == &animator) {
        resetHoverFade();
    } else if (property == &alignment || property == &backgroundColour || property == &frameColour
               || property == &frameWidth) {
        invalidateRect(localRect);
    } else if (property == &parent) {
        if (editor != nullptr)
            registerWithAncestors();
    } else if (property == &bounds) {
        if (resizeWhileEditing.get() && editedLine >= 0)
            placeEditor();
    }
}

// Cancels on the old animator before the pointer is replaced; afterwards the running animation
// could no longer be reached. Hover is also cleared, so the text is at its rest alpha until the
// next mouseEnter.
void MultiLabel::resetHoverFade()
{
    if (hoverFade.animator != nullptr)
        hoverFade.animator->cancelAnimationsOf(&hoverFade.value);
    hoverFade.animator = animator.get();
    hoverFade.flags = 1;
    hoverFade.hover = 255;
    // Truncated; values outside an alpha are held to it.
    hoverFade.rest = static_cast<int>(std::clamp(textAlpha.get(), 0.0f, 255.0f));
    hoverFade.value = hoverFade.rest;
    hoverFade.hovered = false;
    invalidateRect(localRect);
}

void MultiLabel::fadeTextTo(int target)
{
    const int before = hoverFade.value;
    startIntAnimation(hoverFade.animator, hoverFade.value, target, this, -1, hoverFade.flags);
    // Set at once (no animator): the text needs repainting all the same.
    if (hoverFade.value != before)
        invalidateRect(localRect);
}

BasicRect<float> MultiLabel::drawRect()
{
    return insetRect(localRect, paintInset.get());
}

// Measuring

BasicPoint<float> MultiLabel::lineSize(int line)
{
    // Normally the shown text's own size. While resizeWhileEditing is set, the edited line is
    // measured from what has been typed so far, in the line's style, which lets the label grow
    // before anything is committed.
    Text& shown = shownText(line);
    if (!resizeWhileEditing.get() || line != editedLine || editor == nullptr || editor->text == nullptr)
        return {shown.width(), shown.height()};
    // The open editor's text; an empty last line still takes its height.
    if (measuringText == nullptr)
        measuringText = createText();
    std::string s = editor->text->text.get();
    if (s.empty() || s.back() == '\n' || s.back() == '\r')
        s += ' ';
    measuringText->assignStyle(shown, s);
    return {measuringText->width(), measuringText->height()};
}

// Spacing lies between lines only, and the first line's baseline offset is added once. Three lines
// of height 12 with spacing 2 and offset 1 give 36 + 1 + 4 = 41.
float MultiLabel::textHeight()
{
    const int n = shownLines();
    float h = 0;
    for (int i = 0; i < n; ++i)
        h += lineSize(i).y;
    h += shownText(0).baselineOffset();
    h += lineSpacing.get() * static_cast<float>(n - 1);
    return h;
}

// The maximum is applied after the minimum and so wins over it; 0 means no maximum. Both limit the
// text alone, as margin and insets are added later. With text 120, maximum 100, margin 4 on a
// background and insets of 3, the result is 100 + 8 + 6 = 114.
float MultiLabel::preferredWidth()
{
    float w = minimumWidth.get();
    const int n = shownLines();
    for (int i = 0; i < n; ++i)
        w = std::max(w, lineSize(i).x);
    if (maximumWidth.get() > 0 && maximumWidth.get() < w)
        w = maximumWidth.get();
    if (hasBackground())
        w += 2 * innerMargin.get();
    return w + leftInset.get() + rightInset.get();
}

float MultiLabel::preferredHeight()
{
    float h = std::max(minimumHeight.get(), textHeight());
    if (maximumHeight.get() > 0 && maximumHeight.get() < h)
        h = maximumHeight.get();
    if (hasBackground())
        h += 2 * innerMargin.get();
    return h + topInset.get() + bottomInset.get();
}

void MultiLabel::applyAutoSize()
{
    if (!autoSize.get())
        return;
    float h = preferredHeight();
    // Centred and bottom-aligned labels never shrink vertically.
    if (verticalLayout.get() != layoutTop)
        h = std::max(height(), h);
    setSize(preferredWidth(), h);
}

// With autoSize the width follows the text, so wrapping to it would be circular and maximumWidth
// is used instead. Otherwise the limit is what remains inside the control: width 200, insets of 5
// and margin 4 on a background leave 182. Lines whose style is not Ellipsis are left alone.
void MultiLabel::updateWrapWidth()
{
    float limit;
    if (autoSize.get()) {
        limit = maximumWidth.get();
    } else {
        limit = width() - leftInset.get() - rightInset.get();
        if (hasBackground())
            limit -= 2 * innerMargin.get();
    }
    const int n = shownLines();
    for (int i = 0; i < n; ++i) {
        Line& l = lines[static_cast<std::size_t>(i)];
        if (l.text->lineStyle.get() != Text::Ellipsis)
            continue;
        // The comparison keeps an unchanged limit from being written. A write that raised the
        // text's changed event would lead back here through onLineTextChanged, and this test ends
        // that round.
        if (l.text->maxWidth.get() != limit)
            l.text->maxWidth = limit;
        if (l.placeholder != nullptr && l.placeholder->maxWidth.get() != limit)
            l.placeholder->maxWidth = limit;
    }
}

void MultiLabel::refreshLayout()
{
    UpdateScope batch(*this);
    applyAutoSize();
    updateWrapWidth();
    invalidateRect(localRect);
}

// The placeholder keeps its own words and takes over the line's style. Without a placeholder the
// flag stays 0, so a whitespace line is shown as it is.
void MultiLabel::updateLineBlank(int line)
{
    Line& l = lines[static_cast<std::size_t>(line)];
    if (l.placeholder == nullptr) {
        l.blank = 0;
        return;
    }
    l.blank = isBlankText(l.text->text.get()) ? 1 : 0;
    l.placeholder->assignStyle(*l.text, l.placeholder->text.get());
}

void MultiLabel::setPlaceholder(int line, const std::string& text)
{
    Line& l = lines[static_cast<std::size_t>(line)];
    // The blank flag depends on the line's text, not on the placeholder's, so it needs computing
    // only when the placeholder first appears.
    if (l.placeholder == nullptr) {
        l.placeholder = createText();
        updateLineBlank(line);
    }
    l.placeholder->assignStyle(*l.text, text);
    refreshLayout();
}

void MultiLabel::setTextColour(Color colour)
{
    for (Line& l : lines) {
        if (l.text->colour.get() != colour)
            l.text->colour = colour;
    }
}

// The handler is the same for all lines and is not told which one changed, so each shown line is
// checked again.
void MultiLabel::onLineTextChanged()
{
    UpdateScope batch(*this);
    const int n = shownLines();
    for (int i = 0; i < n; ++i)
        updateLineBlank(i);
    refreshLayout();
}

// Top left corner of a line in the control's coordinates. Centring ignores innerMargin, which is
// equal on both sides, but respects unequal insets: width 200, left inset 10, right inset 0 and
// text 50 wide give x = 140 / 2 - 25 + 10 + 0 = 80 when worked as (200 - 10 - 50) * 0.5 + 10.
BasicPoint<float> MultiLabel::lineOrigin(int line)
{
    float y = 0;
    for (int k = 0; k < line; ++k)
        y += shownText(k).height() + lineSpacing.get();
    const float p = hasBackground() ? innerMargin.get() : 0.0f;
    const float w = shownText(line).width();
    const float W = width();
    const float H = height();
    float x = 0;
    switch (alignment.get()) {
    case alignLeft:
        x = p + leftInset.get();
        break;
    case alignCentre:
        x = (W - leftInset.get() - rightInset.get() - w) * 0.5f + leftInset.get();
        break;
    case alignRight:
        x = W - w - p - rightInset.get();
        break;
    }
    switch (verticalLayout.get()) {
    case layoutTop:
        y += p + topInset.get();
        break;
    case layoutCentre:
        y += (H - topInset.get() - bottomInset.get() - textHeight()) * 0.5f + topInset.get();
        break;
    case layoutBottom:
        y += H - textHeight() - p - bottomInset.get();
        break;
    }
    return {x, y};
}

// Tests the box of the shown text, not the whole row, so points beside a short line or in the
// spacing between lines give -1. A blank line can be hit through its placeholder.
int MultiLabel::lineAt(BasicPoint<float> point)
{
    const int n = shownLines();
    for (int i = 0; i < n; ++i) {
        const BasicPoint<float> o = lineOrigin(i);
        Text& shown = shownText(i);
        const BasicRect<float> r{o.x, o.y, o.x + shown.width(), o.y + shown.height()};
        if (r.contains(point.x, point.y))
            return i;
    }
    return -1;
}

// Painting

void MultiLabel::paintBackground(Canvas& canvas)
{
    // A background image replaces the colour and the frame altogether.
    Bitmap& image = backgroundImage.get();
    if (!image.pixelBounds().isEmpty()) {
        const BasicRect<float> source{0, 0, image.logicalWidth(), image.logicalHeight()};
        canvas.drawStretchedBitmap(image, source, localRect, 255, 0);
        return;
    }
    const bool frameVisible = frameColour.get().a != 0 && frameWidth.get() > 0;
    if (backgroundColour.get().a == 0 && !frameVisible)
        return;
    const BasicRect<float> r = insetRect(localRect, frameWidth.get());
    // The frame lies outside r, so exactly inside the control's edge.
    canvas.frameRect(r, frameColour.get(), frameWidth.get());
    canvas.fillRect(r, backgroundColour.get());
}

void MultiLabel::paint(Canvas& canvas)
{
    paintBackground(canvas);
    if (editedLine >= 0 && hasBackground())
        canvas.frameRect(editRect(), frameColour.get(), 1.0f);
    const int n = shownLines();
    for (int i = 0; i < n; ++i) {
        // The open editor shows this line; drawing it here as well would double the text.
        if (i == editedLine)
            continue;
        const Line& l = lines[static_cast<std::size_t>(i)];
        // Placeholders have a fixed alpha of their own and take no part in the hover fade.
        if (l.blank != 0 && l.placeholder != nullptr)
            canvas.drawText(*l.placeholder, lineOrigin(i), placeholderAlpha.get());
        else
            canvas.drawText(*l.text, lineOrigin(i), hoverFade.value);
    }
}

// Input

void MultiLabel::mouseEnter()
{
    Control::mouseEnter();
    // A repeated enter without an exit must not start the fade again.
    if (hoverFade.hovered)
        return;
    hoverFade.hovered = true;
    fadeTextTo(hoverFade.hover);
}

void MultiLabel::mouseExit()
{
    if (hoverFade.hovered) {
        hoverFade.hovered = false;
        fadeTextTo(hoverFade.rest);
    }
    Control::mouseExit();
}

void MultiLabel::mouseDown(int button, BasicPoint<float> point, int modifiers)
{
    Control::mouseDown(button, point, modifiers);
    if (button != 0 || keepsMousePress() || draggable.get())
        return;
    // Walks outwards, so the nearest draggable ancestor gets the press.
    for (Control* p = parent.get(); p != nullptr; p = p->parent.get()) {
        if (p->draggable.get()) {
            // A press on a label inside a draggable control drags that control.
            handOverMouse(this, p, point, point, modifiers);
            return;
        }
    }
}

void MultiLabel::doubleClick(int button, BasicPoint<float> point, int modifiers)
{
    Control::doubleClick(button, point, modifiers);
    if (!editable.get())
        return;
    const int line = lineAt(lastPoint);
    if (line >= 0)
        beginEdit(line);
}

void MultiLabel::refreshForScale()
{
    Control::refreshForScale();
    applyAutoSize();
}

// Bounds changes are not passed to the base class. During an edit they move the editor, whose
// rectangle is in window coordinates and does not follow the label by itself.
void MultiLabel::childChanged(Control* child, int kind)
{
    if (kind == opaqueRectChanged)
        Control::childChanged(child, kind);
    else if (kind == boundsChanged && editedLine >= 0)
        placeEditor();
}

void MultiLabel::resized()
{
    Control::resized();
    updateWrapWidth();
}

// Editing

void MultiLabel::editBegan()
{
    beginEditEvent.notify(this);
}

void MultiLabel::commitEdit()
{
    commitEditEvent.notify(this);
}

void MultiLabel::endEdit()
{
    endEditEvent.notify(this);
}

// Overriding this to return true stops mouseDown from handing the press to a draggable ancestor.
bool MultiLabel::keepsMousePress()
{
    return false;
}

// Asked when Tab looks for the next line; beginEdit does not ask it.
bool MultiLabel::canEditLine(int)
{
    return true;
}

// The box reaches 2 beyond the text area on each side but stays within the control: width 100,
// insets of 5 and margin 4 on a background give left 7 and right 93. Its height comes from
// lineSize, so it can follow the typed text.
BasicRect<float> MultiLabel::editRect()
{
    const bool background = hasBackground();
    const float margin = background ? innerMargin.get() : 0.0f;
    const int line = std::max(editedLine, 0);
    BasicRect<float> r;
    r.left = std::max(0.0f, leftInset.get() + margin - 2);
    r.right = std::min(width(), width() - rightInset.get() - margin + 2);
    r.top = lineOrigin(line).y + shownText(line).baselineOffset();
    float h = lineSize(line).y;
    if (maximumHeight.get() > 0)
        h = std::min(h, maximumHeight.get());
    r.bottom = r.top + h;
    return r;
}

// Converts to window coordinates first and snaps afterwards, since snapping depends on where the
// edges finally lie.
BasicRect<float> MultiLabel::editorRect()
{
    BasicRect<float> r = editRect();
    const BasicPoint<float> at = toWindow({0, 0});
    r.offset(at.x, at.y);
    DeviceBacking& backing = userInterface().deviceBacking;
    return {backing.snap(r.left), backing.snap(r.top), backing.snap(r.right), backing.snap(r.bottom)};
}

// A move of any ancestor shifts the label within the window, so the whole chain is observed. This
// runs again when the parent changes, hence the search for an existing entry.
void MultiLabel::registerWithAncestors()
{
    for (Control* p = parent.get(); p != nullptr; p = p->parent.get()) {
        if (std::find(p->observers.begin(), p->observers.end(), this) == p->observers.end())
            p->observers.push_back(this);
        link(p);
    }
}

void MultiLabel::beginEdit(int line)
{
    if (editor == nullptr) {
        editor = userInterface().platformDelegate().createTextEditor();
        // A window without a text editor (or one without its text) cannot
        // edit in place.
        if (editor == nullptr)
            return;
        if (editor->text == nullptr) {
            delete editor;
            editor = nullptr;
            return;
        }
        editor->closedEvent.addHandler(this, &MultiLabel::onEditorClosed);
        // The editor's changedEvent delivers the commit, while editedEvent below reports typing.
        editor->changedEvent.addHandler(this, &MultiLabel::onEditorCommitted);
        editor->tabEvent.addHandler(this, &MultiLabel::onEditorTab);
        editor->editedEvent.addHandler(this, &MultiLabel::onEditorTextChanged);
        registerWithAncestors();
    }
    // Its closed handler ends a running edit first.
    if (editor->isOpen)
        editor->close();
    // Set after close(), whose handler resets it to -1, and before editorRect(), which reads it.
    editedLine = line;
    editBegan();
    // The line's own text is edited even while its placeholder is showing.
    Text& source = lineText(line);
    editor->text->assignStyle(source, source.text.get());
    editor->rectangle = editorRect();
    editor->alignment = alignment.get();
    editor->nativeColours = hasBackground();
    editor->open();
    if (hasBackground())
        invalidateRect(localRect);
}

void MultiLabel::placeEditor()
{
    if (editor != nullptr)
        editor->rectangle = editorRect();
}

void MultiLabel::onEditorClosed()
{
    // Cleared before applyAutoSize, because lineSize would otherwise still measure the editor's
    // text.
    editedLine = -1;
    // A label that grew with the typed text returns to its own text's size.
    if (resizeWhileEditing.get())
        applyAutoSize();
    endEdit();
    if (hasBackground())
        invalidateRect(localRect);
}

void MultiLabel::onEditorCommitted()
{
    // Saved first, since handlers run by commitEdit may end the edit and reset editedLine. They
    // also run before textAccepted and the editor's text are read, so what they set there takes
    // effect.
    const int line = editedLine;
    commitEdit();
    if (editable.get() && editor->textAccepted.get() && line >= 0 && line < maximumLines())
        lineText(line).text = editor->text->text.get();
}

void MultiLabel::onEditorTab()
{
    const int count = shownLines();
    const int step = editor->tabAction.get() == TextEditor::tabBackward ? -1 : 1;
    int line = editedLine;
    // At most one round: back at the edited line, the editor closes as usual.
    for (int tries = 0; tries < count; ++tries) {
        line += step;
        if (line < 0)
            line = count - 1;
        else if (line >= count)
            line = 0;
        if (line == editedLine)
            return;
        if (canEditLine(line))
            break;
    }
    if (line == editedLine || !canEditLine(line))
        return;
    editedLine = line;
    editor->rectangle = editorRect();
    Text& source = lineText(line);
    editor->text->assignStyle(source, source.text.get());
    // Reached only after a successful move; the early returns leave tabAction as the editor set
    // it.
    editor->tabAction = TextEditor::tabStay;
    if (hasBackground())
        invalidateRect(localRect);
}

// The new size comes from the typed text through lineSize, and listeners are notified after the
// label has been resized.
void MultiLabel::onEditorTextChanged()
{
    if (resizeWhileEditing.get() && autoSize.get())
        applyAutoSize();
    editTextChangedEvent.notify(this);
}

} // namespace gui
