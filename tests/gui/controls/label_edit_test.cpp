/*
 * Checks the editing of a MultiLabel's lines in place: how an edit starts, moves between lines,
 * commits and closes, and where its field lies. The label opens a text editor, which here is a
 * FakeTextEditor that keeps the field's text and rectangle and lets a test type and press keys.
 * Tab and Enter only post the closing of the editor, so drain() must run before a test can see it
 * closed, whereas Escape ends the edit at once. EditLog records the label's events, which shows
 * their order as well as their number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/controls/label.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "gui/core/text_editor.h"
#include "support/gui/fake_text_editor.h"
#include "support/gui/headless_interface.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/test_text.h"

namespace gui {
namespace {

using test::FakeTextEditor;
using test::HeadlessInterface;
using test::InputDriver;
using test::RecordingCanvas;
using test::TestText;

constexpr float lineHeight = TestText::lineHeight;

// Records the label's edit events in order.
struct EditLog
{
    // The handlers capture this, so the events go to this very object; a copy of the log would
    // receive nothing.
    explicit EditLog(MultiLabel& label)
    {
        label.beginEditEvent.addHandler([this] { events.push_back("begin"); });
        label.commitEditEvent.addHandler([this] { events.push_back("commit"); });
        label.editTextChangedEvent.addHandler([this] { events.push_back("changed"); });
        label.endEditEvent.addHandler([this] { events.push_back("end"); });
    }
    // Empties the log as it returns it, so the next check sees only what happened since.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

// A label whose middle line cannot be edited.
struct MiddleFixed : MultiLabel
{
    MiddleFixed(UserInterface& ui, int lines) : MultiLabel(ui, lines) {}
    bool canEditLine(int line) override { return line != 1; }
};

// A label of which only line 1 can be edited.
struct OnlyOne : MultiLabel
{
    OnlyOne(UserInterface& ui, int lines) : MultiLabel(ui, lines) {}
    bool canEditLine(int line) override { return line == 1; }
};

struct LabelEditTest : ::testing::Test
{
    // The scale is a parameter so that a derived fixture can run the same helpers on a scaled
    // interface.
    explicit LabelEditTest(float scale = 1.0f) : ui(800, 600, scale) {}

    HeadlessInterface ui;
    RootControl& root = *ui.rootControl();
    InputDriver input{ui};

    // Gives line i the text "line i", six characters each, so all lines start equally wide. L may
    // be a subclass that restricts which lines can be edited.
    template <class L = MultiLabel>
    L* add(int lines, Control* parent = nullptr)
    {
        auto* l = new L(ui, lines);
        l->parent = parent != nullptr ? parent : &root;
        for (int i = 0; i < lines; ++i)
            l->lineText(i).text = "line " + std::to_string(i);
        return l;
    }
    // Valid only once an edit has begun, as textEditor() is null before that. The editor outlives
    // the closing of its field, so a test may keep the reference and use it for the next edit of
    // the same label.
    static FakeTextEditor& editorOf(MultiLabel& label)
    {
        return *static_cast<FakeTextEditor*>(label.textEditor());
    }
    // Runs what the editor posted (its closing).
    void drain() { ui.dispatchNotifications(1); }
};

TEST_F(LabelEditTest, ADoubleClickOnAnEditableLabelEditsTheLineUnderTheMouse)
{
    MultiLabel* label = add(3);
    label->setPosition(100, 50);
    EditLog log(*label);
    input.doubleClick({105, 50 + lineHeight + 3});
    EXPECT_EQ(label->textEditor(), nullptr);
    EXPECT_EQ(label->editingLine(), -1);

    label->editable = true;
    input.doubleClick({105, 50 + lineHeight + 3});
    ASSERT_NE(label->textEditor(), nullptr);
    FakeTextEditor& editor = editorOf(*label);
    EXPECT_EQ(label->editingLine(), 1);
    EXPECT_TRUE(editor.fieldOpen);
    EXPECT_EQ(editor.fieldText, "line 1");
    EXPECT_EQ(editor.editorText().size.get(), label->lineText(1).size.get());
    // The box is 2 px wider than the text area on each side, clipped to the label.
    EXPECT_EQ(label->editRect(), (BasicRect<float>{0, lineHeight, label->width(), 2 * lineHeight}));
    // editRect() is relative to the label, fieldRect to the window, which here adds the label's
    // position (100, 50).
    EXPECT_EQ(editor.fieldRect, (BasicRect<float>{100, 50 + lineHeight, 100 + label->width(), 50 + 2 * lineHeight}));
    EXPECT_TRUE(editor.nativeColours.get() == false);
    EXPECT_EQ(log.take(), std::vector<std::string>{"begin"});

    // A double click beside the text opens nothing.
    editor.pressEscape();
    // The shortened line is one character wide while the others keep the label at six, so its
    // right end has no text to hit.
    label->lineText(2).text = "x";
    input.doubleClick({100 + label->width() - 1, 50 + 2 * lineHeight + 3});
    EXPECT_EQ(label->editingLine(), -1);
}

TEST_F(LabelEditTest, TheEditedLineIsNotPaintedAndABackgroundGetsAnEditFrame)
{
    MultiLabel* label = add(2);
    label->autoSize = false;
    label->setBounds(10, 10, 80, 40);
    label->leftInset = 4;
    label->frameColour = Color{9, 8, 7, 255};
    label->beginEdit(1);
    EXPECT_TRUE(editorOf(*label).nativeColours.get());
    RecordingCanvas device;
    Canvas canvas(&device);
    canvas.clip = label->localRect;
    label->paint(canvas);
    EXPECT_EQ(device.only("drawBitmap").size(), 1u);
    // The control's frame (four strips), its fill, then the edit frame.
    const auto fills = device.only("fillRect");
    // Four strips of frame, one fill and four strips of edit frame make nine, so index 5 is the
    // first strip of the edit frame, the one above the box.
    ASSERT_EQ(fills.size(), 9u);
    // The frame brings a padding of 3, the left inset adds 4, and the box reaches 2 beyond the
    // text area: 4 + 3 - 2 = 5 on the left, 80 - 3 + 2 = 79 on the right.
    const BasicRect<float> edit{4 + 3 - 2, 3 + lineHeight, 80 - 3 + 2, 3 + 2 * lineHeight};
    EXPECT_EQ(label->editRect(), edit);
    EXPECT_EQ(fills[5].rect, (BasicRect<float>{edit.left, edit.top - 1, edit.right, edit.top}));
    EXPECT_EQ(fills[5].colour, (Color{9, 8, 7, 255}));
}

TEST_F(LabelEditTest, PictureOfALineBeingEdited)
{
    MultiLabel* label = add(3);
    label->backgroundColour = Color{255, 255, 255, 255};
    label->frameColour = Color{200, 60, 40, 255};
    label->lineSpacing = 4;
    label->leftInset = 6;
    label->rightInset = 6;
    label->refreshLayout();
    label->setPosition(0, 0);
    label->beginEdit(1);
    test::PixelProbe probe(*label, 2.0f, "label_editing");
    const BasicRect<float> r = label->editRect();
    // The edit frame lies around the box, the line itself is left to the editor.
    EXPECT_PIXEL(probe, static_cast<int>(r.left * 2) + 4, static_cast<int>(r.top * 2) - 1, (Color{200, 60, 40, 255}));
    EXPECT_PIXEL(probe, static_cast<int>((r.left + 4) * 2), static_cast<int>((r.top + 5) * 2),
                 (Color{255, 255, 255, 255}));
    EXPECT_TRUE(testsupport::savePicture(probe.bitmap(), "label_editing"));
}

TEST_F(LabelEditTest, TabSkipsLinesThatCannotBeEditedAndWrapsAround)
{
    auto* label = add<MiddleFixed>(3);
    label->editable = true;
    EditLog log(*label);
    label->beginEdit(0);
    FakeTextEditor& editor = editorOf(*label);
    editor.type("first");
    editor.pressTab();
    EXPECT_EQ(label->editingLine(), 2);
    EXPECT_EQ(label->lineText(0).text.get(), "first");
    EXPECT_TRUE(editor.fieldOpen);
    EXPECT_EQ(editor.fieldText, "line 2");
    EXPECT_EQ(editor.fieldRect, label->editorRect());
    EXPECT_FLOAT_EQ(editor.fieldRect.top, 2 * lineHeight);

    // From the last line Tab wraps to the first, and with true as argument the walk runs
    // backwards, wrapping the other way.
    editor.pressTab();
    EXPECT_EQ(label->editingLine(), 0);
    EXPECT_EQ(editor.fieldText, "first");
    editor.pressTab(true);
    EXPECT_EQ(label->editingLine(), 2);
    editor.pressTab(true);
    EXPECT_EQ(label->editingLine(), 0);
    // Had one of the Tabs posted a closing, it would take effect here; the field must still be
    // open.
    drain();
    EXPECT_TRUE(editor.fieldOpen);
    // One begin for the whole walk; a commit only where the text changed.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "changed", "commit"}));
    EXPECT_EQ(label->lineText(2).text.get(), "line 2");
}

TEST_F(LabelEditTest, WithOneEditableLineTabCloses)
{
    auto* label = add<OnlyOne>(3);
    label->editable = true;
    EditLog log(*label);
    label->beginEdit(1);
    FakeTextEditor& editor = editorOf(*label);
    editor.pressTab();
    // With no other line to go to, Tab posts the closing, and the line counts as being edited
    // until that is dispatched.
    EXPECT_EQ(label->editingLine(), 1);
    drain();
    EXPECT_FALSE(editor.fieldOpen);
    EXPECT_EQ(label->editingLine(), -1);
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "end"}));

    label->beginEdit(1);
    editor.pressTab(true);
    drain();
    EXPECT_EQ(label->editingLine(), -1);
}

TEST_F(LabelEditTest, EnterCommitsOnlyAChangedText)
{
    MultiLabel* label = add(1);
    label->editable = true;
    EditLog log(*label);
    label->beginEdit(0);
    FakeTextEditor& editor = editorOf(*label);
    editor.pressEnter();
    drain();
    EXPECT_EQ(label->editingLine(), -1);
    // The text was not touched, so the edit ends without a commit.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "end"}));

    label->beginEdit(0);
    editor.type("Vocal bus");
    editor.pressEnter();
    // Enter stores the text and resizes the label at once; only the closing waits for drain().
    EXPECT_EQ(label->lineText(0).text.get(), "Vocal bus");
    EXPECT_FLOAT_EQ(label->width(), 9 * TestText::advance);
    drain();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "changed", "commit", "end"}));

    // Escape drops what was typed.
    label->beginEdit(0);
    editor.type("dropped");
    editor.pressEscape();
    EXPECT_EQ(label->lineText(0).text.get(), "Vocal bus");
    // The end is already logged without drain(), and there is no commit between it and the change.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "changed", "end"}));
}

TEST_F(LabelEditTest, OnlyAnAcceptedTextOfAnEditableLabelIsTaken)
{
    MultiLabel* label = add(1);
    // beginEdit() opens the editor although the label is not editable. That flag decides whether
    // the text is taken, not whether an edit called for in code may start.
    label->beginEdit(0);
    FakeTextEditor& editor = editorOf(*label);
    editor.type("not editable");
    editor.pressEnter();
    drain();
    EXPECT_EQ(label->lineText(0).text.get(), "line 0");

    // An owner that rejects the text on commit keeps the editor open.
    label->editable = true;
    // The handler runs while the commit is in progress, before the text is stored, so clearing
    // textAccepted there still stops it.
    label->commitEditEvent.addHandler([&] { editor.textAccepted = false; });
    label->beginEdit(0);
    editor.type("rejected");
    editor.pressEnter();
    drain();
    EXPECT_EQ(label->lineText(0).text.get(), "line 0");
    EXPECT_EQ(label->editingLine(), 0);
    EXPECT_TRUE(editor.fieldOpen);
}

TEST_F(LabelEditTest, BeginEditOnAnotherLineEndsTheRunningEditFirst)
{
    MultiLabel* label = add(2);
    EditLog log(*label);
    label->beginEdit(0);
    label->beginEdit(1);
    EXPECT_EQ(label->editingLine(), 1);
    EXPECT_EQ(editorOf(*label).fieldText, "line 1");
    // The first edit's end must come before the second's begin, and without a drain() in between.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "end", "begin"}));
}

TEST_F(LabelEditTest, AWordWrappedLineGrowsAtOnceWhenALineFeedIsTyped)
{
    MultiLabel* label = add(1);
    label->lineText(0).lineStyle = Text::WordWrap;
    label->lineText(0).text = "Notes";
    label->resizeWhileEditing = true;
    label->editable = true;
    EditLog log(*label);
    EXPECT_FLOAT_EQ(label->height(), lineHeight);
    label->beginEdit(0);
    FakeTextEditor& editor = editorOf(*label);
    // The arrow drops the selection and puts the caret at the end, so the line feed is added after
    // "Notes" instead of replacing it.
    editor.pressArrow(TextEditor::navigationRight);
    editor.type("\n");
    EXPECT_EQ(editor.editorText().text.get(), "Notes\n");
    // The line after the feed counts although it is still empty, and label and field grow
    // together.
    EXPECT_FLOAT_EQ(label->height(), 2 * lineHeight);
    EXPECT_FLOAT_EQ(editor.fieldRect.bottom - editor.fieldRect.top, 2 * lineHeight);
    editor.type("more text");
    EXPECT_FLOAT_EQ(label->height(), 2 * lineHeight);
    // The label is as wide as its longest line, here the nine characters of "more text".
    EXPECT_FLOAT_EQ(label->width(), 9 * TestText::advance);
    // One change is logged for each call of type(), however many characters it enters.
    EXPECT_EQ(log.take(), (std::vector<std::string>{"begin", "changed", "changed"}));

    // Closed, the label measures its own text again.
    editor.pressEscape();
    EXPECT_FLOAT_EQ(label->height(), lineHeight);
    EXPECT_FLOAT_EQ(label->width(), 5 * TestText::advance);

    // Without resizeWhileEditing the label keeps its size while typing.
    label->resizeWhileEditing = false;
    label->beginEdit(0);
    editor.pressArrow(TextEditor::navigationRight);
    editor.type("\n\n");
    // Two line feeds would need three lines, but the height stays at one.
    EXPECT_FLOAT_EQ(label->height(), lineHeight);
}

TEST_F(LabelEditTest, AnEmptyEditedTextStillMeasuresOneLine)
{
    MultiLabel* label = add(1);
    label->lineText(0).lineStyle = Text::WordWrap;
    label->resizeWhileEditing = true;
    label->beginEdit(0);
    // Typing an empty string replaces the selected text with nothing. The line then measures one
    // character by one line, so the label does not collapse.
    editorOf(*label).type("");
    EXPECT_FLOAT_EQ(label->lineSize(0).x, TestText::advance);
    EXPECT_FLOAT_EQ(label->height(), lineHeight);
}

TEST_F(LabelEditTest, ALabelDestroyedWhileEditingTakesItsEditorWithIt)
{
    MultiLabel* label = add(1);
    label->beginEdit(0);
    EXPECT_NE(ui.headlessPlatform().textEditor(), nullptr);
    delete label;
    EXPECT_EQ(ui.headlessPlatform().textEditor(), nullptr);
    // Dispatches whatever is still posted after the label and its editor are gone; none of it may
    // reach them.
    drain();
}

// Snaps as the window's device backing does.
BasicRect<float> snapped(BasicRect<float> r, float s)
{
    // Rounds up from a fraction of 0.3 of a device pixel. At scale 1.25 the first left edge is 3.3
    // + 10.2 + 5.1 + 1 = 19.6, or 24.5 pixels, which snaps to 25 pixels, that is 20.
    auto snap = [s](float v) { return std::floor(v * s + 0.7f) / s; };
    return {snap(r.left), snap(r.top), snap(r.right), snap(r.bottom)};
}

struct ScaledLabelEditTest : LabelEditTest
{
    ScaledLabelEditTest() : LabelEditTest(1.25f) {}
};

TEST_F(ScaledLabelEditTest, TheEditorFollowsMovingAncestors)
{
    ASSERT_FLOAT_EQ(ui.deviceBacking.scale(), 1.25f);
    auto* outer = new Control(ui);
    outer->setBounds(3.3f, 7.1f, 400, 300);
    outer->parent = &root;
    auto* panel = new Control(ui);
    panel->setBounds(10.2f, 20.45f, 200, 100);
    panel->parent = outer;
    MultiLabel* label = add(2, panel);
    label->setPosition(5.1f, 6.3f);
    label->backgroundColour = Color{255, 255, 255, 255};
    label->refreshLayout();
    label->beginEdit(1);
    FakeTextEditor& editor = editorOf(*label);
    const BasicRect<float> local = label->editRect();
    // The background colour brings the padding of 3 and the box reaches 2 beyond the text, so it
    // starts at 3 - 2 = 1.
    EXPECT_EQ(local, (BasicRect<float>{1, 3 + lineHeight, label->width() - 1, 3 + 2 * lineHeight}));
    // Reads the bounds anew on each call, so it serves after every move. The offsets are added
    // first and snapped once; snapping at each level could land on another pixel.
    auto expected = [&] {
        const float x = outer->bounds.get().left + panel->bounds.get().left + label->bounds.get().left;
        const float y = outer->bounds.get().top + panel->bounds.get().top + label->bounds.get().top;
        return snapped(local.offsetBy(x, y), 1.25f);
    };
    EXPECT_EQ(editor.fieldRect, expected());

    // The field must follow at once when an ancestor moves, without a paint or a drain() in
    // between.
    panel->setPosition(40.7f, 12.9f);
    EXPECT_EQ(editor.fieldRect, expected());
    outer->setPosition(0.35f, 30.05f);
    EXPECT_EQ(editor.fieldRect, expected());

    // Moved under another parent, the label watches its new ancestors.
    auto* other = new Control(ui);
    other->setBounds(200.6f, 100.2f, 300, 300);
    other->parent = &root;
    // The parent changes while the edit is running. The label's own position and its edit box stay
    // the same; only the chain of ancestors is new.
    label->parent = other;
    other->setPosition(250.3f, 90.9f);
    const BasicRect<float> moved = snapped(local.offsetBy(250.3f + 5.1f, 90.9f + 6.3f), 1.25f);
    EXPECT_EQ(editor.fieldRect, moved);
    // The old ancestors no longer move it.
    panel->setPosition(1, 1);
    EXPECT_EQ(editor.fieldRect, moved);
    // The label is no longer a child of the panel, so it survives, and the next move shows that
    // the editor still follows its new parent.
    delete panel;
    other->setPosition(251.3f, 90.9f);
    EXPECT_EQ(editor.fieldRect, snapped(local.offsetBy(251.3f + 5.1f, 90.9f + 6.3f), 1.25f));
}

TEST_F(LabelEditTest, ResizingTheLabelMovesTheEditorOnlyWithResizeWhileEditing)
{
    MultiLabel* label = add(1);
    label->autoSize = false;
    label->setBounds(20, 20, 100, 20);
    // With the text aligned right, a wider label moves the edit box, so a field that stays put can
    // be told from one that follows.
    label->alignment = alignRight;
    label->beginEdit(0);
    FakeTextEditor& editor = editorOf(*label);
    const BasicRect<float> before = editor.fieldRect;
    label->setBounds(20, 20, 150, 20);
    EXPECT_EQ(editor.fieldRect, before);
    label->resizeWhileEditing = true;
    label->setBounds(20, 20, 160, 20);
    // The box ends at the label's right edge, 20 + 160. The new width is picked up because the
    // flag was set before the resize.
    EXPECT_FLOAT_EQ(editor.fieldRect.right, 20 + 160 + 0);
}

} // namespace
} // namespace gui
