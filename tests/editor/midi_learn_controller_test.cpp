/*
 * Checks the overlay that ties MIDI controllers to plugin parameters by clicking on an editor's
 * controls. The fixture runs a real editor on a headless window; a test binds controls to
 * parameters, opens the overlay over them, then drives it with simulated clicks or direct calls.
 * Results are read back from the overlay's own state, from the plugin's controller mapping, from
 * the editor's lastTouchedParameter and from the drawing calls of one recorded paint. Controls
 * have to be bound before the overlay is opened, because its targets come from the bound controls.
 */
#include "editor/midi_learn_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "editor/generic_plugin_interface.h"
#include "gui/controls/button.h"
#include "gui/controls/image.h"
#include "gui/controls/popup_button.h"
#include "gui/core/canvas.h"
#include "gui/core/text.h"
#include "interface_fixture.h"
#include "plugin/midi/controller_mapping.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/gui/picture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/recording_canvas.h"
#include "support/gui/scoped_image_resource.h"

namespace gui::test {
namespace {

// Answers false to each request and resize, so the editor under test keeps the size its window was
// created with.
struct NoHost : GenericPluginInterface::InterfaceListener
{
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return false; }
};

// Passes its arguments straight on and adds no behaviour, so what the tests see is the behaviour
// of the base editor.
struct LearnEditor : GenericPluginInterface
{
    LearnEditor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : GenericPluginInterface(ui, plugin, listener, "")
    {
    }
};

// An extra MIDI target with a name.
struct NamedTarget : MidiControllerTarget
{
    void controllerChanged(float) override {}
    std::string name() const override { return "Scene Morph"; }
};

// badgeRects() recognises a badge by this picture height. It has to differ from the height of the
// header picture (40), or the header would be counted as a badge.
constexpr int badgeWidth = 30;
constexpr int badgeHeight = 20;

// Member order matters here. The host, the listener and the picture resources come before the
// editor that uses them, so they outlive it. The window is created with new and handed to the
// editor, which owns it from then on; ui is just a way to reach it and is invalid once the editor
// is gone.
struct MidiLearnTest : ::testing::Test
{
    EchoingHost host;
    NoHost listener;
    // Opaque badge pictures and header background, so every point of them hits.
    ScopedImageResource badgePicture{"MidiLearnLabel.png", badgeWidth, badgeHeight};
    ScopedImageResource headerPicture{"MidiLearnLabelBackground.png", 200, 40};
    HeadlessInterface* ui = new HeadlessInterface(840, 520);
    std::unique_ptr<LearnEditor> editor = std::make_unique<LearnEditor>(ui, &host.plugin(), &listener);
    std::unique_ptr<InputDriver> input = std::make_unique<InputDriver>(*ui);
    Button::Style* clearStyle = nullptr;
    Button::Style* closeStyle = nullptr;

    // Each test starts from an empty controller mapping. The button sizes are plain numbers that
    // the position checks rely on: 14 px for the clear button and 60 x 20 px for the close button.
    MidiLearnTest()
    {
        map().clearAll();
        clearStyle = new Button::Style(*ui);
        clearStyle->width = 14;
        clearStyle->height = 14;
        closeStyle = new Button::Style(*ui);
        closeStyle->width = 60;
        closeStyle->height = 20;
    }
    // The target list holds raw pointers, possibly to objects on a test's stack that are gone by
    // now, so it is emptied before the editor is taken down. The input driver refers to the window
    // and therefore goes before the editor that owns that window.
    ~MidiLearnTest() override
    {
        map().clearAll();
        host.plugin().extraMidiTargets().clear();
        input.reset();
        editor.reset();
    }

    ControllerMapping& map() { return *host.plugin().globalControllerMapping(); }

    // Makes a 40 x 40 control directly under the root and binds it to the parameter with this
    // index. Its centre is 20 px in from x and y, so knob(4, 100, 200) has its centre at (120,
    // 220), which is where its badge starts.
    ValueControl* knob(int index, float x, float y)
    {
        auto* c = new ValueControl(*ui);
        c->parent = &ui->rootRef();
        c->setBounds(x, y, 40, 40);
        editor->bindControl(host.plugin().parameter(index), c);
        return c;
    }
    // Opens the overlay on the controls bound so far. The tests keep a plain pointer to it and
    // leave its deletion to others.
    MidiLearnController* open()
    {
        auto* c = new MidiLearnController(*editor, closeStyle, clearStyle, "MidiLearnLabel.png",
                                          "MidiLearnLabelBackground.png");
        c->show();
        return c;
    }
    // The result is used directly as a click position in the window, which works because the
    // controls sit directly under a root that starts at (0, 0).
    static BasicPoint<float> centreOf(Control* c)
    {
        const BasicRect<float> r = c->bounds.get();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // The badge pictures drawn by one paint: their rectangles (the pieces
    // of a stretched one joined).
    std::vector<Rect> badgeRects(MidiLearnController& c)
    {
        // Painting also brings the badge label and the clear button up to date, so tests call this
        // before they read either of them, sometimes ignoring the result.
        RecordingCanvas device;
        Canvas canvas(&device);
        canvas.clip = c.localRect;
        c.paint(canvas);
        std::vector<Rect> pieces;
        for (const auto& call : device.only("drawBitmap"))
            if (call.imageHeight == badgeHeight)
                pieces.push_back(call.rect);
        // Sorting by top and then left puts the pieces of one badge next to each other, which the
        // joining below depends on. It also gives callers a fixed order, from top to bottom,
        // whatever the order of painting.
        std::sort(pieces.begin(), pieces.end(), [](const Rect& a, const Rect& b) {
            return a.top != b.top ? a.top < b.top : a.left < b.left;
        });
        std::vector<Rect> out;
        // A piece extends the previous rectangle if both have the same top and it starts no later
        // than 0.01 px after that one's right edge; the tolerance absorbs rounding. Pieces
        // 120..135 and 135..166 become one badge 120..166. Two separate badges that touch in one
        // row would be joined too, so tests keep their knobs apart.
        for (const Rect& r : pieces) {
            if (!out.empty() && out.back().top == r.top && out.back().right >= r.left - 0.01f)
                out.back().right = std::max(out.back().right, r.right);
            else
                out.push_back(r);
        }
        return out;
    }
    std::string headerText(MidiLearnController& c) { return c.header().text().text.get(); }
    std::string paramName(int index) { return host.plugin().parameter(index)->name(); }
};

// The stray control has no parameter and must not become a target, hence the counts of 2. The
// close button is placed from the right edge: 840 - 60 = 780. Its offset moves it inwards and
// down, so {10, 8} gives a left edge of 780 - 10 = 770 and a top of 8.
TEST_F(MidiLearnTest, BuildsTheHeaderCloseAndClearButtonsAndRegistersBoundControls)
{
    ValueControl* a = knob(3, 100, 200);
    ValueControl* b = knob(10, 200, 200);
    auto* stray = new ValueControl(*ui);
    stray->parent = &ui->rootRef();
    MidiLearnController* c = open();
    EXPECT_EQ(c->parameterTargets(), 2);
    EXPECT_EQ(c->controlTargetCount(), 2);
    // Registered from the last parameter down.
    EXPECT_EQ(c->controlTarget(0), b);
    EXPECT_EQ(c->controlTarget(1), a);
    EXPECT_EQ(c->parameterOfTarget(0), 10);
    EXPECT_EQ(c->parameterOfTarget(1), 3);
    // One past the last target gives -1 rather than an error.
    EXPECT_EQ(c->parameterOfTarget(2), -1);

    EXPECT_EQ(headerText(*c), "Click a control to activate it for MIDI Learn mode");
    EXPECT_EQ(c->promptPrefix.get(), "Move a slider/knob on your MIDI controller to associate it to: ");
    EXPECT_EQ(c->header().bounds.get(), (BasicRect<float>{0, 0, 840, 40})) << "follows the overlay's width";
    EXPECT_EQ(c->header().insets.get(), (BasicRect<float>{8, 8, 35, 10}));
    EXPECT_EQ(c->header().capSize.get(), 50);
    EXPECT_TRUE(c->header().text().bold.get());
    EXPECT_EQ(c->closeControl().segment(0)->text.get(), "Close");
    EXPECT_EQ(c->closeControl().bounds.get(), (BasicRect<float>{780, 0, 840, 20}));
    c->closeButtonOffset = BasicPoint<float>{10, 8};
    EXPECT_EQ(c->closeControl().bounds.get(), (BasicRect<float>{770, 8, 830, 28}));
    EXPECT_FALSE(c->clearControl().visible.get());
    EXPECT_EQ(c->clearButtonOffset.get(), (BasicPoint<float>{-14, 0}));
}

// Compact mode changes the prompt used once a target is selected. With nothing selected the header
// keeps its usual text, and switching back restores the long prompt.
TEST_F(MidiLearnTest, CompactPromptForNarrowWindows)
{
    MidiLearnController* c = open();
    c->setCompact(true);
    EXPECT_EQ(c->promptPrefix.get(), "Move a MIDI control to associate it to: ");
    EXPECT_EQ(c->headerText.get(), "Click a control to activate it for MIDI Learn mode");
    c->setCompact(false);
    EXPECT_EQ(c->promptPrefix.get(), "Move a slider/knob on your MIDI controller to associate it to: ");
}

TEST_F(MidiLearnTest, BadgesOnlyOnAssignedTargets)
{
    knob(1, 100, 200);
    ValueControl* assigned = knob(2, 200, 200);
    knob(3, 300, 200);
    // The controller number comes first, then the parameter: controller 7 drives parameter 2. The
    // badge shows the controller number, which is why the label reads "7".
    map().assign(7, 2);
    MidiLearnController* c = open();
    const std::vector<Rect> rects = badgeRects(*c);
    ASSERT_EQ(rects.size(), 1u);
    const BasicPoint<float> centre = centreOf(assigned);
    EXPECT_EQ(rects[0], (Rect{centre.x, centre.y, centre.x + badgeWidth, centre.y + badgeHeight}));
    EXPECT_EQ(c->badgeLabel().text.get(), "7");

    // A hidden control shows no badge.
    assigned->visible = false;
    EXPECT_TRUE(badgeRects(*c).empty());
}

// A click on a control has to reach three places: the overlay's selection, the editor's
// lastTouchedParameter and the header text, which is the prompt followed by the parameter's name.
TEST_F(MidiLearnTest, ClickSelectsShowsFramePromptAndSetsTheLastTouchedParameter)
{
    ValueControl* k = knob(4, 100, 200);
    MidiLearnController* c = open();
    input->click(centreOf(k));
    EXPECT_EQ(c->selection(), 0);
    EXPECT_EQ(editor->lastTouchedParameter, 4);
    EXPECT_EQ(headerText(*c), "Move a slider/knob on your MIDI controller to associate it to: " + paramName(4));

    RecordingCanvas device;
    Canvas canvas(&device);
    canvas.clip = c->localRect;
    c->paint(canvas);
    const Color frame{255, 0, 0, 100};
    // The frame is drawn as four separate strips, one for each side, and is told apart from other
    // fills by its colour.
    int frameParts = 0;
    for (const auto& call : device.only("fillRect"))
        if (call.colour == frame)
            ++frameParts;
    EXPECT_EQ(frameParts, 4);
    // The top part of the frame lies 2 px outside the rectangle grown by 2.
    bool topFound = false;
    // The knob covers 100..140 by 200..240. Grown by 2 px it covers 98..142 by 198..242, and the
    // top strip fills the 2 px above that, from 196 to 198.
    for (const auto& call : device.only("fillRect"))
        if (call.colour == frame && call.rect == (Rect{98, 196, 142, 198}))
            topFound = true;
    EXPECT_TRUE(topFound);
    EXPECT_EQ(c->badgeLabel().text.get(), "-") << "selected without a controller";
    EXPECT_FALSE(c->clearControl().visible.get());
}

TEST_F(MidiLearnTest, LearnedControllerShowsWithTheClearButtonAndClearingRemovesIt)
{
    ValueControl* k = knob(4, 100, 200);
    MidiLearnController* c = open();
    input->click(centreOf(k));
    badgeRects(*c);
    EXPECT_EQ(c->badgeLabel().text.get(), "-");

    // The assignment is made directly in the mapping, as if a controller had been moved, and
    // controllerLearned() then tells the overlay to show it.
    map().assign(74, 4);
    c->controllerLearned();
    EXPECT_EQ(c->shownControllerNumber(), 74);
    const std::vector<Rect> rects = badgeRects(*c);
    ASSERT_EQ(rects.size(), 1u);
    // The badge grows from 30 to 30 + 14 + 2 = 46 px, so it spans 120..166, and the clear button
    // takes its last 14 px, starting at 152.
    EXPECT_FLOAT_EQ(rects[0].width(), badgeWidth + 14 + 2) << "widened for the clear button";
    EXPECT_EQ(c->badgeLabel().text.get(), "74");
    ASSERT_TRUE(c->clearControl().visible.get());
    EXPECT_EQ(c->clearControl().bounds.get().left, rects[0].right - 14);
    EXPECT_EQ(c->clearControl().bounds.get().top, rects[0].top);

    // The click reaches the clear button through the overlay.
    input->click(centreOf(&c->clearControl()) + BasicPoint<float>{0, 0});
    // Clearing removes the assignment from the mapping itself, not just from the overlay, and -1
    // stands for no controller.
    EXPECT_EQ(map().controllerFor(4), -1);
    EXPECT_EQ(c->shownControllerNumber(), -1);
    EXPECT_EQ(c->selection(), 0) << "the selection stays";
    badgeRects(*c);
    EXPECT_EQ(c->badgeLabel().text.get(), "-");
    EXPECT_FALSE(c->clearControl().visible.get());
}

TEST_F(MidiLearnTest, ClickOutsideClearsAndTheMidiButtonsPassThrough)
{
    ValueControl* k = knob(4, 100, 200);
    auto* learnButton = new Button(*ui);
    learnButton->parent = &ui->rootRef();
    learnButton->setBounds(700, 480, 60, 20);
    int learnClicks = 0;
    learnButton->clickEvent.addHandler([&] { ++learnClicks; });
    MidiLearnController* c = open();
    // Adding the button as a normal target opens a hole in the overlay: hitAlpha is 0 over it, so
    // the mouse falls through, while a free spot such as (400, 400) answers 255 and is caught by
    // the overlay.
    c->addTarget(learnButton, Overlay::normalTarget);

    input->click(centreOf(k));
    EXPECT_EQ(c->selection(), 0);
    input->click(centreOf(learnButton));
    EXPECT_EQ(learnClicks, 1) << "the press reached the button";
    EXPECT_EQ(c->selection(), 0) << "and left the selection";
    EXPECT_EQ(c->hitAlpha(centreOf(learnButton)), 0);
    EXPECT_EQ(c->hitAlpha({400, 400}), 255);

    // A click that hits neither a target nor a badge drops the selection and resets
    // lastTouchedParameter to -1, so a controller moved afterwards has no parameter to go to.
    input->click({400, 400});
    EXPECT_EQ(c->selection(), -1);
    EXPECT_EQ(editor->lastTouchedParameter, -1);
    EXPECT_EQ(headerText(*c), "Click a control to activate it for MIDI Learn mode");
}

TEST_F(MidiLearnTest, ClickingABadgeSelectsItsTarget)
{
    // The badge sits below and right of the centre, outside the knob.
    ValueControl* k = knob(6, 100, 200);
    map().assign(20, 6);
    MidiLearnController* c = open();
    // The knob's centre is (120, 220), so this point is (148, 238): inside the badge at 120..150
    // by 220..240, but past the knob's right edge at 140. That is why targetAt() finds nothing
    // while badgeAt() finds target 0.
    const BasicPoint<float> onBadge = centreOf(k) + BasicPoint<float>{badgeWidth - 2, badgeHeight - 2};
    EXPECT_EQ(c->targetAt(onBadge), -1);
    EXPECT_EQ(c->badgeAt(onBadge), 0);
    input->click(onBadge);
    EXPECT_EQ(c->selection(), 0);
    EXPECT_EQ(editor->lastTouchedParameter, 6);
    // An unassigned target has no badge to click.
    map().assign(-1, 6);
    input->click({400, 400});
    EXPECT_EQ(c->badgeAt(onBadge), -1);
}

// The two directions are decided separately, and a badge that ends exactly on the edge still
// counts as fitting. Mirroring turns the badge around the centre: 820..850 becomes 790..820, and
// 510..530 becomes 490..510.
TEST_F(MidiLearnTest, BadgesNearTheRightAndBottomEdgesMirror)
{
    knob(1, 800, 100);  // centre x 820: a 30 px badge would end at 850 > 840
    knob(2, 100, 480);  // centre y 500: a 20 px badge would end at 520 = root height, fits
    knob(3, 300, 490);  // centre y 510: ends at 530 > 520
    map().assign(1, 1);
    map().assign(2, 2);
    map().assign(3, 3);
    MidiLearnController* c = open();
    const std::vector<Rect> rects = badgeRects(*c);
    ASSERT_EQ(rects.size(), 3u);
    // In the order of their tops.
    EXPECT_EQ(rects[0], (Rect{790, 120, 820, 140})) << "mirrored left of the centre";
    EXPECT_EQ(rects[1], (Rect{320, 490, 350, 510})) << "mirrored above the centre";
    EXPECT_EQ(rects[2], (Rect{120, 500, 150, 520})) << "fits";
}

TEST_F(MidiLearnTest, ExtraTargetsAreNamedOnlyInsideTheList)
{
    NamedTarget extra;
    host.plugin().extraMidiTargets().push_back(&extra);
    // A target that is no control and states its parameter index itself. Both instances cover the
    // same area, which does no harm because they are selected by index and not by a click.
    struct Custom : Overlay::CustomTarget
    {
        explicit Custom(std::int32_t p) : p(p) {}
        void paint(Canvas&) override {}
        BasicRect<float> bounds(int) override { return {10, 300, 50, 340}; }
        bool hitTest(BasicPoint<float> point) override { return bounds(0).contains(point.x, point.y); }
        bool isVisible() override { return true; }
        int parameterIndex() override { return p; }
        std::int32_t p;
    };
    MidiLearnController* c = open();
    // Indices from extraTargetBase upwards point into the plugin's list of extra targets. The list
    // has one entry, so base + 0 finds the name, while base + 5 lies past its end and has to give
    // an empty name.
    c->addCustomTarget(new Custom(ControllerMapping::extraTargetBase));
    c->addCustomTarget(new Custom(ControllerMapping::extraTargetBase + 5));
    c->selectTarget(0);
    EXPECT_EQ(headerText(*c), c->promptPrefix.get() + "Scene Morph");
    EXPECT_EQ(editor->lastTouchedParameter, ControllerMapping::extraTargetBase);
    c->selectTarget(1);
    EXPECT_EQ(headerText(*c), c->promptPrefix.get()) << "beyond the list: no name";
}

// After a change from outside, refreshSelection() picks up the new controller number if the
// target's control is still bound. Once the control is unbound, it resets the selection,
// lastTouchedParameter and the header together.
TEST_F(MidiLearnTest, RefreshSelectionKeepsABoundTargetAndDropsAnUnboundOne)
{
    ValueControl* k = knob(4, 100, 200);
    MidiLearnController* c = open();
    c->selectTarget(0);
    map().assign(30, 4);
    c->refreshSelection();
    EXPECT_EQ(c->selection(), 0);
    EXPECT_EQ(c->shownControllerNumber(), 30);
    EXPECT_EQ(editor->lastTouchedParameter, 4);

    editor->unbindControl(k);
    c->refreshSelection();
    EXPECT_EQ(c->selection(), -1);
    EXPECT_EQ(editor->lastTouchedParameter, -1);
    EXPECT_EQ(headerText(*c), "Click a control to activate it for MIDI Learn mode");
}

// endLearn() closes just what was pinned since beginLearn(). The popup pinned beforehand was the
// user's choice and has to stay pinned and checked. The flags are set by hand here in place of
// clicks.
TEST_F(MidiLearnTest, APopupPinnedDuringLearningUnpinsAtTheEnd)
{
    auto makePopup = [&](float x) {
        auto* p = new PopupButton(*ui);
        p->behavior = PopupButton::PopupBehavior::hover;
        p->parent = &ui->rootRef();
        p->setBounds(x, 400, 40, 20);
        auto* panel = new Control(*ui);
        panel->parent = &ui->rootRef();
        panel->setBounds(x, 300, 80, 80);
        p->setPopup(panel);
        return p;
    };
    PopupButton* already = makePopup(100);
    PopupButton* during = makePopup(300);
    already->openPopup();
    already->pinned = true;
    already->checked = true;

    MidiLearnController* c = open();
    c->addTarget(already, Overlay::normalTarget);
    c->addTarget(during, Overlay::normalTarget);
    c->beginLearn();
    during->openPopup();
    during->pinned = true;
    during->checked = true;
    c->endLearn();
    EXPECT_FALSE(during->pinned);
    EXPECT_FALSE(during->checked.get());
    EXPECT_TRUE(already->pinned);
    EXPECT_TRUE(already->checked.get());
}

// Saves one picture without and one with a selection for a person to look at; no pixels are
// compared.
TEST_F(MidiLearnTest, PictureOfTheLearnOverlay)
{
    knob(1, 100, 120);
    ValueControl* sel = knob(2, 300, 120);
    knob(3, 790, 470);
    map().assign(11, 1);
    map().assign(74, 2);
    map().assign(5, 3);
    MidiLearnController* c = open();
    PixelProbe before(ui->rootRef(), 1.0f, "midi_learn_overlay_badges");
    EXPECT_TRUE(testsupport::savePicture(before.bitmap(), "midi_learn_overlay_badges"));
    input->click(centreOf(sel));
    PixelProbe after(ui->rootRef(), 1.0f, "midi_learn_overlay_selected");
    EXPECT_TRUE(testsupport::savePicture(after.bitmap(), "midi_learn_overlay_selected"));
    // Targets are numbered from the last parameter down: parameter 3 is target 0, parameter 2 is
    // target 1 and parameter 1 is target 2.
    EXPECT_EQ(c->selection(), 1);
}

} // namespace
} // namespace gui::test
