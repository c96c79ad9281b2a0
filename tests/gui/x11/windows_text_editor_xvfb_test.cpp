// The text field on a real X server: typed keys edit it, Return commits and
// closes on the next tick, Escape keeps the old text, a click elsewhere
// commits, a word-wrapped field takes Return as a line break.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/core/canvas.h"
#include "gui/core/control.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/x11/windows_interface.h"
#include "gui/x11/windows_text_editor.h"
#include "support/png_writer.h"
#include "support/gui/xvfb_harness.h"

namespace gui {
namespace {

using testsupport::X11Host;

// Covers the whole editor with one known colour, which the word-wrap test expects the field to
// pick up as its background.
class Panel : public Control
{
public:
    explicit Panel(UserInterface& ui) : Control(ui) {}
    void paint(Canvas& canvas) override { canvas.fillRect(localRect, Color(40, 60, 90)); }
};

struct Fixture
{
    // Leaves panel and editor null when no window could be made, so tests assert hasWindow()
    // first. The default scale of 0 is handed to the interface as it is; the tests that use it
    // expect one pixel per unit.
    explicit Fixture(X11Host& host, const std::string& start = "1.0", bool wrap = false, float scale = 0)
        : host(host)
    {
        ui = std::make_unique<WindowsInterface>(host.window(), platform::X11Rect{0, 0, 300, 200}, "", scale);
        if (!ui->hasWindow())
            return;
        panel = new Panel(*ui);
        panel->parent = ui->rootControl();
        panel->bounds = BasicRect<float>(0, 0, 300, 200);
        // The fixture takes over the editor made by the delegate, hence the explicit reset before
        // ui goes.
        editor.reset(static_cast<WindowsTextEditor*>(ui->platformDelegate().createTextEditor()));
        // Left, top, right, bottom: 120 by 20 for a single line, 160 by 60 for the wrapped field.
        editor->rectangle = wrap ? BasicRect<float>(20, 30, 180, 90) : BasicRect<float>(20, 30, 140, 50);
        editor->editorText().size = 10;
        editor->editorText().text = start;
        if (wrap) {
            editor->editorText().lineStyle = Text::WordWrap;
            // Equal to the width of the wrapped rectangle, 180 - 20, so lines break at the field's
            // edge.
            editor->editorText().maxWidth = 160;
        }
        // The three counters tell the stages apart: an edit for each change to the text, a change
        // for each commit, a close when the field has gone.
        editor->changedEvent.addHandler([this](void*) { ++changes; });
        editor->closedEvent.addHandler([this](void*) { ++closes; });
        editor->editedEvent.addHandler([this](void*) { ++edits; });
        settle();
    }
    ~Fixture() { editor.reset(); }

    void settle(int ms = 60)
    {
        for (int waited = 0; waited < ms; waited += 5) {
            ui->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Pumps after opening so that the field's window is up and has its first events behind it
    // before a test sends keys.
    void open()
    {
        editor->open();
        settle();
    }
    // Sends the keys one by one with the same modifier state for all of them. The window is read
    // again for each key and is 0 once the field has closed, so a key that closes it, such as Tab
    // or Escape, belongs at the end of the list.
    void type(const std::vector<unsigned long>& keys, unsigned state = 0)
    {
        for (unsigned long k : keys) {
            host.sendKey(editor->fieldWindow(), k, true, state);
            settle(10);
        }
        settle();
    }
    void capture(const char* name)
    {
        const platform::X11Rect r = editor->fieldRect();
        std::vector<uint32_t> p = host.capture(editor->fieldWindow(), 0, 0, r.width, r.height);
        testsupport::writeRgbPng(testsupport::captureFolder() / (std::string(name) + ".png"), r.width, r.height,
                                 p.data());
        // The editor with the field over it, as a person sees it.
        Window editorWindow = Window(reinterpret_cast<uintptr_t>(ui->nativeWindow()));
        XWindowAttributes a{};
        // Asks the server for the real size in pixels, which depends on the scale and is not held
        // by the fixture.
        XGetWindowAttributes(host.display(), editorWindow, &a);
        std::vector<uint32_t> all = host.capture(editorWindow, 0, 0, a.width, a.height);
        testsupport::writeRgbPng(testsupport::captureFolder() / (std::string(name) + "_window.png"), a.width,
                                 a.height, all.data());
    }

    X11Host& host;
    std::unique_ptr<WindowsInterface> ui;
    Panel* panel = nullptr;
    std::unique_ptr<WindowsTextEditor> editor;
    int changes = 0;
    int closes = 0;
    int edits = 0;
};

TEST(WindowsTextEditorXvfb, TypedTextAndReturnCommitAndCloseOnTheNextTick)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    f.open();
    ASSERT_NE(f.editor->fieldWindow(), 0u);
    // X11Rect holds x, y, width and height, while the editor's rectangle holds its edges: 20, 30,
    // 140, 50 becomes 20, 30, 120, 20.
    EXPECT_EQ(f.editor->fieldRect(), (platform::X11Rect{20, 30, 120, 20}));
    // Everything starts selected: typing replaces it.
    EXPECT_EQ(f.editor->model()->selectedText(), "1.0");
    f.capture("text_field_selected");
    f.type({XK_1, XK_2, XK_period, XK_5});
    EXPECT_EQ(f.editor->model()->text(), "12.5");
    EXPECT_EQ(f.editor->editorText().text.get(), "12.5"); // reported at once
    // One edit per key: the first replaces the selected text, the others append.
    EXPECT_EQ(f.edits, 4);
    f.capture("text_field_typed");
    host.sendKey(f.editor->fieldWindow(), XK_Return, true);
    // Committed at once, closed by the next tick.
    for (int i = 0; i < 40 && f.changes == 0; ++i)
        f.settle(5);
    // The loop above stops at the first commit and gives up after 40 short rounds, about 200 ms,
    // so that the commit is seen as early as possible.
    EXPECT_EQ(f.changes, 1);
    EXPECT_TRUE(f.editor->textAccepted.get());
    f.settle();
    // The close comes on a later tick than the commit, which is why it is checked after another
    // settle.
    EXPECT_EQ(f.closes, 1);
    EXPECT_FALSE(f.editor->isOpen);
    EXPECT_EQ(f.editor->fieldWindow(), 0u);
    EXPECT_EQ(f.editor->editorText().text.get(), "12.5");
}

TEST(WindowsTextEditorXvfb, EscapeKeepsTheOldText)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    f.open();
    // End drops the initial selection. Without it the first 9 would replace 1.0 instead of being
    // added behind it.
    f.type({XK_End, XK_9, XK_9});
    EXPECT_EQ(f.editor->model()->text(), "1.099");
    f.type({XK_Escape});
    EXPECT_EQ(f.closes, 1);
    EXPECT_EQ(f.changes, 0);
    EXPECT_FALSE(f.editor->isOpen);
    // Edits reached the text as they were typed; the owner reads the
    // committed value only from changedEvent, which never fired.
    EXPECT_FALSE(f.editor->textAccepted.get());
}

TEST(WindowsTextEditorXvfb, AClickElsewhereCommits)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    f.open();
    // BackSpace deletes the whole text, since all of it starts selected, and leaves an empty field
    // for the 7.
    f.type({XK_BackSpace, XK_7});
    EXPECT_EQ(f.editor->model()->text(), "7");
    Window editorWindow = Window(reinterpret_cast<uintptr_t>(f.ui->nativeWindow()));
    // The point 250, 150 is on the panel, well outside the field, which ends at 140, 50.
    host.sendButton(editorWindow, 1, true, 250, 150);
    host.sendButton(editorWindow, 1, false, 250, 150, Button1Mask);
    f.settle(100);
    // The editor window takes the focus and the catcher sees the click: both
    // commit the same text.
    EXPECT_GE(f.changes, 1);
    EXPECT_TRUE(f.editor->textAccepted.get());
    // However many commits the click caused, the field closes once.
    EXPECT_EQ(f.closes, 1);
    EXPECT_FALSE(f.editor->isOpen);
    EXPECT_EQ(f.editor->editorText().text.get(), "7");
}

TEST(WindowsTextEditorXvfb, ClickAndDragSelectAndShiftArrowsExtend)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host, "abcdef");
    ASSERT_TRUE(f.ui->hasWindow());
    f.open();
    const Window field = f.editor->fieldWindow();
    // A press at the left edge puts the caret before the first letter and clears the initial
    // selection.
    host.sendButton(field, 1, true, 0, 10);
    f.settle(20);
    EXPECT_EQ(f.editor->model()->caret(), 0u);
    EXPECT_FALSE(f.editor->model()->hasSelection());
    // The field is 120 wide, so x 118 is past the end of the short text and the drag takes in all
    // six letters.
    host.sendMotion(field, 118, 10, Button1Mask);
    host.sendButton(field, 1, false, 118, 10, Button1Mask);
    f.settle(20);
    EXPECT_EQ(f.editor->model()->selectedText(), "abcdef");
    // Home and Right without Shift drop the selection and leave the caret behind the a, so the two
    // shifted steps take b and c.
    f.type({XK_Home, XK_Right});
    f.type({XK_Right, XK_Right}, ShiftMask);
    EXPECT_EQ(f.editor->model()->selectedText(), "bc");
    f.capture("text_field_shift_selection");
    // Ctrl+X then Ctrl+V at the end moves the two letters.
    f.type({XK_x}, ControlMask);
    // The cut left adef with the caret after the a; End moves it so that the paste gives adefbc.
    f.type({XK_End});
    f.type({XK_v}, ControlMask);
    EXPECT_EQ(f.editor->model()->text(), "adefbc");
    f.type({XK_a}, ControlMask);
    EXPECT_EQ(f.editor->model()->selectedText(), "adefbc");
}

TEST(WindowsTextEditorXvfb, AWordWrappedFieldTakesReturnAsALineBreak)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host, "first line", true);
    ASSERT_TRUE(f.ui->hasWindow());
    // Set before open(), so that the field comes up with the text's own colour and the sampled
    // background.
    f.editor->nativeColours = false;
    f.editor->editorText().colour = Color(240, 220, 120);
    f.open();
    // The field takes the colour under its centre.
    EXPECT_EQ(f.editor->backgroundColour(), Color(40, 60, 90));
    f.type({XK_End, XK_Return, XK_s, XK_e, XK_c, XK_o, XK_n, XK_d});
    EXPECT_EQ(f.editor->model()->text(), "first line\nsecond");
    EXPECT_EQ(f.editor->editorText().text.get(), "first line\nsecond");
    EXPECT_TRUE(f.editor->isOpen);
    // Return went into the text as a line break, so it must not count as a commit as well.
    EXPECT_EQ(f.changes, 0);
    EXPECT_EQ(f.editor->model()->lines().size(), 2u);
    f.capture("text_field_multi_line");
    // Tab does not leave a multi-line field.
    f.type({XK_Tab});
    EXPECT_TRUE(f.editor->isOpen);
}

TEST(WindowsTextEditorXvfb, TabCommitsAndNavigationKeysGoToTheOwnerFirst)
{
    QX_REQUIRE_X11();
    X11Host host(400, 300);
    Fixture f(host);
    ASSERT_TRUE(f.ui->hasWindow());
    int tabs = 0;
    f.editor->tabEvent.addHandler([&](void*) { ++tabs; });
    f.open();
    // The 4 replaces the selected 1.0, and Tab commits it.
    f.type({XK_4, XK_Tab});
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.editor->tabAction.get(), TextEditor::tabForward);
    f.settle();
    EXPECT_FALSE(f.editor->isOpen);

    // An owner that takes Up for itself: the field never sees it.
    f.editor->reportNavigationKeys = true;
    std::vector<int> kinds;
    // Called before the field acts on the key. Setting keyHandled for Up keeps that key from the
    // field, while Left goes through.
    f.editor->navigateEvent.addHandler([&](void*) {
        kinds.push_back(f.editor->navigationKey);
        if (f.editor->navigationKey == TextEditor::navigationUp)
            f.editor->keyHandled = true;
    });
    f.open();
    f.type({XK_End, XK_Left, XK_Up, XK_x});
    // End is not in the list: it moved the caret without being reported to the owner.
    EXPECT_EQ(kinds, (std::vector<int>{TextEditor::navigationLeft, TextEditor::navigationUp}));
    EXPECT_EQ(f.editor->model()->text(), "x4"); // Left moved the caret, Up did not reach the field
    f.type({XK_Escape});
    EXPECT_FALSE(f.editor->isOpen);
}

TEST(WindowsTextEditorXvfb, AtTwiceTheScaleTheFieldIsSnappedAndFollowsItsRectangle)
{
    QX_REQUIRE_X11();
    X11Host host(800, 600);
    Fixture f(host, "Vocal Bus 2", false, 2.0f);
    ASSERT_TRUE(f.ui->hasWindow());
    f.open();
    // The edges 20, 30, 140, 50 double to 40, 60, 280, 100, which gives a size of 240 by 40.
    EXPECT_EQ(f.editor->fieldRect(), (platform::X11Rect{40, 60, 240, 40}));
    f.capture("text_field_2x");
    // The field stays open here. The new rectangle has to reach the window through the pump alone.
    f.editor->rectangle = BasicRect<float>(30.2f, 40, 150, 62);
    f.settle();
    XWindowAttributes a{};
    // Reads the window itself, so the test sees a real move and not just a stored rectangle.
    XGetWindowAttributes(host.display(), f.editor->fieldWindow(), &a);
    // The left edge 30.2 doubles to 60.4 and is snapped up to 61. The right edge stays at 300, so
    // the width is 239 and not 240; top and bottom double to 80 and 124, a height of 44.
    EXPECT_EQ(a.x, 61);
    EXPECT_EQ(a.y, 80);
    EXPECT_EQ(a.width, 300 - 61);
    EXPECT_EQ(a.height, 44);
}

} // namespace
} // namespace gui
