/*
 * Runs an editable text field in an X11 child window laid over the control. openField() creates
 * the window, font, text model and input context, and closeField() releases them; window and field
 * are null in between, which most methods test first. X events enter through handleXEvent(),
 * change the model in keyPress() or pointer(), and end in paint(), which redraws the whole field.
 * Callbacks such as textEdited() and focusLost() may close the field or destroy the editor, so
 * code that continues after them holds a copy of the shared alive flag and tests it before
 * touching a member.
 */
#include "gui/x11/windows_text_editor.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

#include "gui/render/pixel_snap.h"
#include "gui/core/bitmap.h"
#include "gui/core/canvas.h"
#include "gui/core/pixel.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/x11/windows_control.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_text.h"
#include "gui/x11/x11_translation.h"
#include "core/text/text_utils.h"
#include "platform/text_conversion.h"

namespace gui {

namespace {

constexpr Color highlightColour{0, 110, 200, 255};
constexpr Color highlightTextColour{255, 255, 255, 255};

// Packs the colour as 0xRRGGBB and drops alpha: the highlight (0, 110, 200) becomes 0x006EC8.
std::uint32_t rgb(Color c) { return (std::uint32_t(c.r) << 16) | (std::uint32_t(c.g) << 8) | c.b; }

std::uint32_t mix(Color back, Color ink, unsigned amount)
{
    // Adding 127 rounds to nearest, and both ends are exact: amount 0 returns the back colour and
    // 255 the ink. Black on white at amount 128 gives (255 × 127 + 127) / 255 = 127.
    const auto channel = [amount](unsigned b, unsigned i) { return (b * (255 - amount) + i * amount + 127) / 255; };
    return (channel(back.r, ink.r) << 16) | (channel(back.g, ink.g) << 8) | channel(back.b, ink.b);
}

} // namespace

WindowsTextEditor::WindowsTextEditor(WindowsInterface& userInterface)
    : TextEditor(userInterface), ui(&userInterface)
{
}

// The flag is cleared first, so a handler further up the call stack that holds a copy sees that
// this object is gone.
WindowsTextEditor::~WindowsTextEditor()
{
    *alive = false;
    if (window)
        closeField();
}

platform::X11Id WindowsTextEditor::fieldWindow() const { return window ? window->id() : 0; }

// Edges are snapped one by one and the size is their difference, so the right and bottom edges
// land on snapped positions too. The size can be 0; callers raise it to 1.
platform::X11Rect WindowsTextEditor::fieldRect() const
{
    const float s = ui->deviceBacking.scale() > 0 ? ui->deviceBacking.scale() : 1.0f;
    const BasicRect<float> r = rectangle.get();
    const int x = snapToPixel(r.left, s), y = snapToPixel(r.top, s);
    return {x, y, snapToPixel(r.right, s) - x, snapToPixel(r.bottom, s) - y};
}

void WindowsTextEditor::openField()
{
    WindowsControl* control = ui->windowControl();
    // Does nothing if a field is already open or the parent control has no window yet.
    if (window || !control || !control->window())
        return;
    platform::X11Rect r = fieldRect();
    // X11 rejects a window with a zero width or height.
    r.width = std::max(1, r.width);
    r.height = std::max(1, r.height);
    window = platform::X11Window::createChild(control->window()->sharedDisplay(), control->window()->id(), r, this);
    if (!window)
        return;
    window->setCursor(platform::X11Cursor::text);
    const float s = ui->deviceBacking.scale() > 0 ? ui->deviceBacking.scale() : 1.0f;
    // The request is kept so that layOut() and paint() ask for the same face as the metrics read
    // here.
    font = WindowsText::createFont(editorText(), s);
    {
        platform::FontLibrary::Session session;
        if (platform::FontFace* face = session.face(font)) {
            ascent = face->metrics().ascent;
            // At least 1, because offsetAtPoint() divides by lineHeight.
            lineHeight = std::max(1, face->metrics().lineHeight());
        }
    }
    field = std::make_unique<TextFieldModel>(isMultiLine());
    field->setText(editorText().text.get());
    background = Color{255, 255, 255, 255};
    if (!nativeColours.get())
        sampleBackground();
    // The input context needs the window's id, and layOut() needs both the window and the filled
    // model, so these steps follow them.
    openInputContext();
    layOut();
    window->show();
    // Stays false until FocusIn arrives; only then does paint() draw the caret.
    focused = false;
    window->focus();
    selectAll();
}

void WindowsTextEditor::closeField()
{
    // The input context names this window as its client, so it is released while the window still
    // exists.
    closeInputContext();
    dragging = false;
    focused = false;
    window.reset();
    field.reset();
    if (WindowsControl* control = ui->windowControl())
        if (control->display())
            control->display()->flush();
}

void WindowsTextEditor::openInputContext()
{
    Display* dpy = window->display().handle();
    XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!im)
        return; // keys are read without an input method then
    XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, Window(window->id()),
                       XNFocusWindow, Window(window->id()), nullptr);
    if (!ic) {
        // Without a context the method is useless; closing it leaves both members null, and
        // keyPress() falls back to XLookupString.
        XCloseIM(im);
        return;
    }
    inputMethod = im;
    inputContext = ic;
}

void WindowsTextEditor::closeInputContext()
{
    // The context was created from the input method and is destroyed before it. Clearing both
    // pointers makes a second call harmless.
    if (inputContext)
        XDestroyIC(static_cast<XIC>(inputContext));
    if (inputMethod)
        XCloseIM(static_cast<XIM>(inputMethod));
    inputContext = nullptr;
    inputMethod = nullptr;
}

// Replaces the text without calling textEdited(), so a change made by the program is not reported
// as typing. With no open field the text is ignored.
void WindowsTextEditor::setText(const std::string& text)
{
    if (!field)
        return;
    // The caret goes to the end of the text as the field holds it.
    field->setText(text);
    paint();
}

void WindowsTextEditor::selectAll()
{
    if (!field)
        return;
    field->selectAll();
    paint();
}

// Moves the window and lays the text out for the new size, but does not paint.
void WindowsTextEditor::reposition()
{
    if (!window)
        return;
    platform::X11Rect r = fieldRect();
    r.width = std::max(1, r.width);
    r.height = std::max(1, r.height);
    window->setGeometry(r);
    layOut();
}

void WindowsTextEditor::readText()
{
    if (!field)
        return;
    const std::string typed = field->text();
    const std::string current = editorText().text.get();
    // A text that equals the control's own text after toCrLf() counts as unchanged, so reading an
    // unedited field does not write it back with other line ends.
    if (typed != current && typed != toCrLf(current))
        editorText().text = typed;
}

// Finds the colour behind the field by painting the control tree into a single pixel placed at the
// field's centre.
void WindowsTextEditor::sampleBackground()
{
    RootControl* root = ui->rootControl();
    if (!root)
        return;
    Bitmap sample(&ui->deviceBacking);
    sample.setPixelSize(1, 1);
    if (sample.pixels() == nullptr)
        return;
    // Starts transparent, so that an alpha of 0 afterwards tells that nothing was painted.
    sample.pixels()[0] = transparentPixel;
    const BasicRect<float> r = rectangle.get();
    const float cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    Canvas& canvas = sample.canvas();
    // For a field from (10, 20) to (110, 40) the centre is (60, 30): shifting by (-60, -30) brings
    // that point to pixel 0, and the clip keeps painting to that one pixel.
    canvas.translation = Point(-cx, -cy);
    canvas.clip = Rect(cx, cy, cx + sample.logicalWidth(), cy + sample.logicalHeight());
    root->paintTree(canvas);
    const Color c = unpremultiply(sample.pixels()[0]);
    // Nothing painted there: the field keeps its white.
    if (c.a != 0)
        background = Color{c.r, c.g, c.b, 255};
}

void WindowsTextEditor::layOut()
{
    if (!window || !field)
        return;
    const platform::X11Rect r = fieldRect();
    const int w = std::max(1, r.width), h = std::max(1, r.height);
    platform::FontLibrary::Session session;
    platform::FontFace* face = session.face(font);
    // Without a face each character has width 0, so the model can still be laid out. The lambda
    // uses the face, which is why the session stays open around this call.
    field->layout([face](char32_t c) { return face ? face->advance(c) : 0; }, w, h, lineHeight);
    // A single line sits in the middle of the field; lines start at the top.
    textTop = field->multiLine() ? 0 : std::max(0, (h - lineHeight) / 2);
}

// Left edge of a line in field pixels, shared by painting and hit testing so that clicks match
// what is drawn. The field must be open.
int WindowsTextEditor::lineOrigin(std::size_t line) const
{
    const int w = std::max(1, fieldRect().width);
    const int lw = field->lineWidth(line);
    // Text wider than the field scrolls and keeps to the left.
    if (lw >= w - 1)
        return -field->scrollX();
    switch (alignment.get()) {
    case alignCentre: return (w - lw) / 2;
    case alignRight: return w - 1 - lw;
    default: return 0;
    }
}

std::size_t WindowsTextEditor::offsetAtPoint(int x, int y) const
{
    // Points above the text count as the first visible row. With a top of 6 and lines of 18, y =
    // 30 gives row 1.
    const int row = y < textTop ? 0 : (y - textTop) / lineHeight;
    std::size_t line = field->firstLine() + std::size_t(std::max(0, row));
    // Clicks below the text go to the last line. lines() must not be empty, as size() - 1 would
    // wrap around.
    line = std::min(line, field->lines().size() - 1);
    return field->offsetAt(line, x - lineOrigin(line));
}

void WindowsTextEditor::paint()
{
    if (!window || !field)
        return;
    const platform::X11Rect r = fieldRect();
    const int w = std::max(1, r.width), h = std::max(1, r.height);
    // Each call starts from a plain background, so no trace of the previous selection or caret has
    // to be erased.
    pixels.assign(std::size_t(w) * std::size_t(h), rgb(background));
    const Color ink = nativeColours.get() ? Color{0, 0, 0, 255} : editorText().colour.get();
    const std::string& text = field->text();
    const auto& lines = field->lines();
    platform::FontLibrary::Session session;
    platform::FontFace* face = session.face(font);
    for (std::size_t li = field->firstLine(); li < lines.size(); ++li) {
        const int top = textTop + int(li - field->firstLine()) * lineHeight;
        if (top >= h)
            break;
        const int bottom = std::min(h, top + lineHeight);
        const int origin = lineOrigin(li);
        const TextFieldModel::Line& line = lines[li];
        // The selected span of this line, in field pixels.
        int selLeft = 0, selRight = 0;
        // The selection is cut to this line: for a line from 0 to 5 and a selection from 3 to 8,
        // s0 is 3 and s1 is 5, and the highlight ends at the line's width.
        const std::size_t s0 = std::max(field->selectionStart(), line.start);
        const std::size_t s1 = std::min(field->selectionEnd(), line.end);
        if (field->hasSelection() && s0 < s1) {
            selLeft = origin + field->xOf(s0);
            selRight = origin + (s1 == line.end ? line.width : field->xOf(s1));
        } else if (field->hasSelection() && field->selectionStart() <= line.start &&
                   field->selectionEnd() > line.end) {
            // An empty line inside the selection shows a sliver.
            selLeft = origin;
            selRight = origin + std::max(1, lineHeight / 4);
        }
        // The buffer covers one line only and is cleared for each, so glyphs are drawn relative to
        // the line's top and cannot reach into a neighbouring line.
        coverage.assign(std::size_t(w) * std::size_t(lineHeight), 0);
        if (face) {
            int pen = origin;
            for (std::size_t i = line.start; i < line.end; i = TextFieldModel::nextCharacter(text, i)) {
                const char32_t c = TextFieldModel::decode(text, i);
                // The pen starts left of the field when the text is scrolled. Tabs are not drawn
                // but still advance the pen.
                if (c != '\t' && pen < w)
                    face->draw(c, pen, ascent, coverage.data(), w, lineHeight);
                pen += face->advance(c);
            }
        }
        for (int y = std::max(0, top); y < bottom; ++y)
            for (int x = 0; x < w; ++x) {
                const bool selected = x >= selLeft && x < selRight;
                const unsigned amount = coverage[std::size_t(y - top) * std::size_t(w) + std::size_t(x)];
                const Color back = selected ? highlightColour : background;
                const Color fore = selected ? highlightTextColour : ink;
                // Unselected pixels without ink already hold the background.
                if (selected || amount != 0)
                    pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = mix(back, fore, amount);
            }
    }
    // The caret, while the field has the keyboard.
    if (focused) {
        const std::size_t caretLine = field->lineOf(field->caret());
        // A caret scrolled off the top is left out; without this test the unsigned subtraction
        // below would wrap around.
        if (caretLine >= field->firstLine()) {
            const int top = textTop + int(caretLine - field->firstLine()) * lineHeight;
            const int x = lineOrigin(caretLine) + field->xOf(field->caret());
            if (x >= 0 && x < w)
                for (int y = std::max(0, top); y < std::min(h, top + lineHeight); ++y)
                    pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = rgb(ink);
        }
    }
    window->putImage(pixels.data(), w, h, 0, 0, w, h, 0, 0);
    window->flush();
}

void WindowsTextEditor::handleXEvent(const platform::X11Event& event)
{
    RootControl* root = ui->rootControl();
    if (!root) {
        editProc(event);
        return;
    }
    // Held for the whole event, including the callbacks that editProc() makes.
    RootControlLock lock(*root);
    editProc(event);
}

void WindowsTextEditor::edited()
{
    // The local copy keeps the flag itself in memory even if textEdited() destroys this object. If
    // only the field was closed, paint() returns at once.
    std::shared_ptr<bool> living = alive;
    textEdited();
    if (*living)
        paint();
}

void WindowsTextEditor::editProc(const platform::X11Event& e)
{
    switch (e.type) {
    case Expose:
        // Expose events come in series, and count tells how many follow. As paint() redraws
        // everything, only the last one matters.
        if (e.xexpose.count == 0)
            paint();
        break;
    case FocusIn:
        // Grabs do not change which window has the focus, and NotifyPointer only reflects where
        // the pointer is.
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab || e.xfocus.detail == NotifyPointer)
            break;
        focused = true;
        if (inputContext)
            XSetICFocus(static_cast<XIC>(inputContext));
        paint();
        break;
    case FocusOut:
        // A grab (a menu, a dialog) or a move into our own window is no loss.
        if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab || e.xfocus.detail == NotifyInferior ||
            e.xfocus.detail == NotifyPointer)
            break;
        focused = false;
        if (inputContext)
            XUnsetICFocus(static_cast<XIC>(inputContext));
        {
            std::shared_ptr<bool> living = alive;
            focusLost();
            if (*living)
                paint();
        }
        break;
    case KeyPress:
        keyPress(e);
        break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        pointer(e);
        break;
    default:
        break;
    }
}

void WindowsTextEditor::pointer(const platform::X11Event& e)
{
    if (!field)
        return;
    if (e.type == ButtonPress) {
        if (e.xbutton.button != 1)
            return;
        if (!focused)
            window->focus();
        // With Shift held the click extends the selection; otherwise it places the caret anew.
        field->moveTo(offsetAtPoint(e.xbutton.x, e.xbutton.y), (e.xbutton.state & ShiftMask) != 0);
        dragging = true;
        paint();
    } else if (e.type == MotionNotify) {
        // The button mask is tested as well, so a drag whose release never arrived does not go on
        // selecting.
        if (!dragging || !(e.xmotion.state & Button1Mask))
            return;
        field->moveTo(offsetAtPoint(e.xmotion.x, e.xmotion.y), true);
        paint();
    } else if (e.xbutton.button == 1) {
        dragging = false;
    }
}

void WindowsTextEditor::keyPress(const platform::X11Event& e)
{
    if (!field)
        return;
    // The Xlib lookup functions take a pointer to a modifiable event, and e is const.
    XKeyEvent copy = e.xkey;
    KeySym keysym = NoSymbol;
    char buffer[64] = {};
    int length = 0;
    std::string typed;
    if (inputContext) {
        Status status = 0;
        length = Xutf8LookupString(static_cast<XIC>(inputContext), &copy, buffer, int(sizeof buffer) - 1, &keysym,
                                   &status);
        // On XBufferOverflow the length is the size needed, not the bytes written, so the buffer
        // is read only for these two results.
        if (status == XLookupChars || status == XLookupBoth)
            typed.assign(buffer, std::size_t(std::max(0, length)));
        if (status != XLookupKeySym && status != XLookupBoth)
            keysym = XLookupKeysym(&copy, 0);
    } else {
        length = XLookupString(&copy, buffer, int(sizeof buffer) - 1, &keysym, nullptr);
        typed = wideToUtf8(x11::keyText(keysym, std::string_view(buffer, std::size_t(std::max(0, length)))));
    }
    const bool shift = (e.xkey.state & ShiftMask) != 0;
    const bool ctrl = (e.xkey.state & ControlMask) != 0;
    std::shared_ptr<bool> living = alive;

    if (reportNavigationKeys.get()) {
        int kind = navigationNone;
        switch (keysym) {
        case XK_Escape: kind = navigationEscape; break;
        case XK_Left: case XK_KP_Left: kind = navigationLeft; break;
        case XK_Up: case XK_KP_Up: kind = navigationUp; break;
        case XK_Right: case XK_KP_Right: kind = navigationRight; break;
        case XK_Down: case XK_KP_Down: kind = navigationDown; break;
        default: break;
        }
        // Called for other keys as well, with navigationNone; true means the key is used up.
        // *living must be tested before field, because field cannot be read once the object is
        // destroyed.
        if (navigationKeyDown(kind) || !*living || !field)
            return;
    }

    switch (keysym) {
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab:
        // Shift+Tab usually arrives as XK_ISO_Left_Tab, so that symbol counts as shifted in
        // itself. Nothing is touched after keyAction(), which may close the editor.
        keyAction(shift || keysym == XK_ISO_Left_Tab ? keyShiftTab : keyTab);
        return;
    case XK_Return:
    case XK_KP_Enter:
        if (field->multiLine()) {
            field->insert("\n");
            edited();
        } else {
            enterKey();
        }
        return;
    case XK_Escape:
        keyAction(keyEscape);
        return;
    case XK_BackSpace:
        // False means there was nothing to delete, so no edit is reported.
        if (field->backspace())
            edited();
        return;
    case XK_Delete:
    case XK_KP_Delete:
        if (field->deleteForward())
            edited();
        return;
    case XK_Left:
    case XK_KP_Left:
        // Caret moves leave the switch and reach the paint() at the end, while edits return early
        // because edited() paints.
        field->left(shift);
        break;
    case XK_Right:
    case XK_KP_Right:
        field->right(shift);
        break;
    case XK_Up:
    case XK_KP_Up:
        field->up(shift);
        break;
    case XK_Down:
    case XK_KP_Down:
        field->down(shift);
        break;
    case XK_Home:
    case XK_KP_Home:
        field->home(shift);
        break;
    case XK_End:
    case XK_KP_End:
        field->end(shift);
        break;
    default:
        if (ctrl) {
            // The unshifted symbol makes the shortcuts work with Shift or Caps Lock too.
            const KeySym lower = XLookupKeysym(&copy, 0);
            UserInterface::PlatformDelegate& platform = ui->platformDelegate();
            if (lower == XK_a) {
                selectAll();
            } else if (lower == XK_c) {
                if (field->hasSelection())
                    platform.setClipboardText(field->selectedText());
            } else if (lower == XK_x) {
                if (field->hasSelection()) {
                    platform.setClipboardText(field->cut());
                    edited();
                }
            } else if (lower == XK_v) {
                const std::string pasted = platform.clipboardText();
                // Tested again after the clipboard was fetched. An empty clipboard matters only
                // when there is a selection to replace.
                if (*living && field && (!pasted.empty() || field->hasSelection())) {
                    field->insert(pasted);
                    edited();
                }
            }
            return;
        }
        if (!typed.empty()) {
            const std::string before = field->text();
            field->insert(typed);
            // The model may refuse the typed characters; comparing the texts keeps textEdited()
            // from being called when nothing changed.
            if (field->text() != before)
                edited();
        }
        return;
    }
    paint();
}

} // namespace gui
