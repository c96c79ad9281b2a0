/*
 * Drives an equalizer graph's right-click menu without a window and checks which entries it shows
 * and what each chosen command does to the bands. A test sets up bands, opens the menu with a
 * scripted answer, then reads the printed menu tree, the band values, the undo count and the
 * messages the fake host recorded. Copy and paste run against a fake clipboard, first with good
 * documents and later with damaged, foreign or very large ones. The script, clipboard, undo
 * counter and host log are shared state that setup edits also touch, so tests reset what they
 * count just before the step under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "eq_graph_fixture.h"
#include "gui/core/menu.h"
#include "gui/core/popup_menu.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;

struct BandMenuTest : GraphFixture
{
    // Wide enough that a quarter octave moves a handle more than 16 px.
    explicit BandMenuTest(std::int32_t layout = chl::layoutStereo) : GraphFixture(layout, 1000, 201)
    {
        // Start with all six bands unused, so that a test sees only the bands it creates itself
        // and a paste lands in predictable slots.
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
        ui->headlessPlatform().answerOk = true;
    }
    gui::test::HeadlessPlatformDelegate& platform() { return ui->headlessPlatform(); }
    gui::test::PopupMenuScript& script() { return *platform().popupMenus; }
    // A right press: on band `pressed` (-1 background) at a point, answering `answer`.
    std::string openMenu(int pressed, const std::string& answer = "")
    {
        // These two members are set by hand in place of a mouse press and put back afterwards, so
        // one opening does not leak its target into the next.
        graph->pressedBand = pressed;
        graph->menuAtPoint = true;
        // The answer must be queued before popup(), because the script is consulted during that
        // call. By the time popup() returns, the recorded call and the command's effects are there
        // to read.
        script().answers.push_back(answer);
        graph->bandMenu->popup(gui::BasicRect<float>(10, 10, 11, 11));
        graph->menuAtPoint = false;
        graph->pressedBand = -1;
        return script().calls.back().tree;
    }
    // Frequency is stored as log2 of hertz, so a quarter octave is a plain difference of 0.25 at
    // any pitch. Shape 7 is the Bell, and the default placement 2 is Stereo.
    Curve& bell(int k, float hz, float gain, int placement = 2, int speakers = 1)
    {
        // As complete edits, so the parameters hold the values too.
        return setBand(k, 7, std::log2(hz), gain, 0.5f, 1, placement, speakers, 2);
    }
    float gainOf(int k) { return band(k).value(EQController::gainSlot); }
};

struct MonoBandMenuTest : BandMenuTest
{
    MonoBandMenuTest() : BandMenuTest(chl::layoutMono) {}
};

// With a 5.1 layout the Speakers submenu is shown, unlike in the stereo fixture, where it is built
// but hidden.
struct SurroundBandMenuTest : BandMenuTest
{
    SurroundBandMenuTest() : BandMenuTest(chl::layout51) {}
};

// Matches a whole line: "Delete" is not found in "Delete All", nor "Paste" in "Paste (disabled)".
// The added leading newline lets the first line match too. Indentation and the "[x] " mark are
// part of the line, so a submenu entry needs its two leading spaces.
bool hasLine(const std::string& tree, const std::string& line)
{
    return ("\n" + tree).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(BandMenuTest, EntriesAreMadeOnceInTheirOrder)
{
    ASSERT_EQ(graph->bandMenuItems.size(), 23u);
    // Later tests fetch entries by their position here: 9 is Shape, 10 is Slope and 12 is
    // Speakers. Separators count as entries, so inserting or moving one shifts those indexes.
    const char* texts[] = {"Select All", "Select Disabled", "-", "Disable", "Invert Gain", "Disable Dynamics",
                           "Make Dynamic", "Make Spectral", "-", "Shape", "Slope", "Stereo Placement", "Speakers",
                           "Reset Placement/Speakers", "Gain-Q Interaction", "-", "Cut", "Copy", "Paste", "-",
                           "Split", "Delete", "Delete Disabled"};
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(graph->bandMenuItems[std::size_t(i)]->text.get(), texts[i]) << i;
        EXPECT_EQ(graph->bandMenu->item(i), graph->bandMenuItems[std::size_t(i)]);
    }
    // Opening for a band and then for the background must show and hide the same 23 items, not
    // append new ones.
    bell(0, 500, 3);
    openMenu(0);
    openMenu(-1);
    EXPECT_EQ(graph->bandMenu->count(), 23);
}

TEST_F(BandMenuTest, BackgroundMenuActsOnEveryUsedBand)
{
    bell(0, 200, 3);
    // State 0 is disabled but still used, so this band counts for the background commands and
    // makes the "Disabled" entries appear.
    bell(1, 800, -4).setBandState(0);
    bell(2, 3000, 2);
    graph->focusedBand = 1;
    const std::string tree = openMenu(-1);
    EXPECT_EQ(graph->focusedBand.get(), -1) << "the focus is cleared";
    // The exact text also pins the separators: a group whose entries are all hidden must not leave
    // a doubled "-". Paste is greyed because nothing has been copied yet.
    EXPECT_EQ(tree, "Select All\nSelect Disabled\n-\nDisable All\nInvert Gain\n-\nCut\nCopy\nPaste (disabled)\n-\n"
                    "Delete All\nDelete Disabled\n");

    openMenu(-1, "Select Disabled");
    EXPECT_FALSE(band(0).selected.get());
    EXPECT_TRUE(band(1).selected.get());
    openMenu(-1, "Select All");
    for (int k : {0, 1, 2})
        EXPECT_TRUE(band(k).selected.get()) << k;
    // Band 3 is unused, and Select All must pass over it.
    EXPECT_FALSE(band(3).selected.get());

    // The disabled band is inverted as well, from -4 to 4.
    openMenu(-1, "Invert Gain");
    EXPECT_FLOAT_EQ(gainOf(0), -3.0f);
    EXPECT_FLOAT_EQ(gainOf(1), 4.0f);
    EXPECT_FLOAT_EQ(gainOf(2), -2.0f);

    // With enabled and disabled bands mixed, the entry reads "Disable All". It turns into "Enable
    // All" once no used band is enabled.
    openMenu(-1, "Disable All");
    for (int k : {0, 1, 2})
        EXPECT_EQ(band(k).bandState(), 0) << k;
    EXPECT_TRUE(hasLine(openMenu(-1), "Enable All"));
    openMenu(-1, "Enable All");
    for (int k : {0, 1, 2})
        EXPECT_EQ(band(k).bandState(), 1) << k;

    openMenu(-1, "Delete All");
    EXPECT_EQ(graph->usedBandCount(), 0);
}

// Takes the real route through mouseDown and mouseUp, where the other menu tests set the pressed
// band directly.
TEST_F(BandMenuTest, RightPressesOpenTheMenuAtThePointer)
{
    // Hit tests measure against the handle image.
    gui::test::ScopedImageResource handle("EqMenuHandleTest.png", 12, 12);
    graph->images[0]->load("EqMenuHandleTest.png");
    Curve& b = bell(0, 1000, 6);
    bell(1, 4000, -3);
    // Brings the handle positions up to date with the new band values, since b.handle is used as
    // the press point below.
    b.updateHandlePositions();
    script().answers.push_back("");
    graph->mouseDown(1, b.handle, 0);
    graph->mouseUp(1, b.handle, 0);
    // Counted after the release, so the test holds whether the press or the release opens the
    // menu, but fails if both do.
    ASSERT_EQ(script().calls.size(), 1u);
    EXPECT_EQ(graph->focusedBand.get(), 0);
    EXPECT_TRUE(hasLine(script().calls.back().tree, "Delete")) << script().calls.back().tree;
    EXPECT_FALSE(hasLine(script().calls.back().tree, "Select All"));

    // The background, away from every handle.
    script().answers.push_back("Select All");
    const gui::BasicPoint<float> away(b.handle.x + 200.0f, 40.0f);
    graph->mouseDown(1, away, 0);
    graph->mouseUp(1, away, 0);
    ASSERT_EQ(script().calls.size(), 2u);
    EXPECT_TRUE(hasLine(script().calls.back().tree, "Delete All"));
    EXPECT_TRUE(band(0).selected.get());
    EXPECT_TRUE(band(1).selected.get());
}

TEST_F(BandMenuTest, WithoutDisabledBandsTheDisabledEntriesHide)
{
    bell(0, 200, 3);
    const std::string tree = openMenu(-1);
    EXPECT_FALSE(hasLine(tree, "Select Disabled"));
    EXPECT_FALSE(hasLine(tree, "Delete Disabled"));
    EXPECT_TRUE(hasLine(tree, "Select All"));
}

TEST_F(BandMenuTest, BandMenuInStereoOffersPlacementButNoSpeakers)
{
    bell(0, 200, 3);
    bell(1, 2000, -3);
    // Opening on a band focuses it and makes it the selection, which is why band 0 must be
    // unselected afterwards.
    const std::string tree = openMenu(1);
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_TRUE(band(1).selected.get());
    EXPECT_FALSE(band(0).selected.get());
    // Searched as one block to check the order, the two-space indent of submenu entries and the
    // mark on the current placement together.
    EXPECT_NE(tree.find("Stereo Placement\n  [x] Stereo\n  Mid\n  Side\n"), std::string::npos) << tree;
    EXPECT_FALSE(hasLine(tree, "Speakers"));
    EXPECT_TRUE(hasLine(tree, "Disable"));
    EXPECT_TRUE(hasLine(tree, "Delete"));
    EXPECT_FALSE(hasLine(tree, "Select All"));
    EXPECT_FALSE(hasLine(tree, "Reset Placement/Speakers"));
    // A plain substring search, so these entries are caught at any depth and with a check mark in
    // front.
    for (const char* hidden : {"Disable Dynamics", "Make Dynamic", "Make Spectral", "Split", "Gain-Q Interaction"})
        EXPECT_EQ(tree.find(hidden), std::string::npos) << hidden;

    // An answer of the form "Submenu > Entry" picks an entry inside a submenu. Side is placement
    // 4, while band 0 keeps 2, Stereo.
    openMenu(1, "Stereo Placement > Side");
    EXPECT_EQ(band(1).stereoPlacement(), 4);
    EXPECT_EQ(band(0).stereoPlacement(), 2) << "only the selection";
}

TEST_F(BandMenuTest, ResetPlacementShowsForASpeakerSetOtherThanOneInStereo)
{
    // The placement is already Stereo, so only the speaker set differs from the default and makes
    // the reset appear. Band 1 has set 1 and does not get it.
    bell(0, 200, 3, 2, chl::speakersLeftRight);
    bell(1, 900, 3);
    EXPECT_FALSE(hasLine(openMenu(1), "Reset Placement/Speakers"));
    // The bell() edits may have added undo steps, so the count restarts here. The reset must then
    // cost one step.
    editor->undoSteps = 0;
    const std::string tree = openMenu(0, "Reset Placement/Speakers");
    EXPECT_TRUE(hasLine(tree, "Reset Placement/Speakers")) << tree;
    EXPECT_EQ(band(0).speakerSet(), 1);
    EXPECT_EQ(band(0).stereoPlacement(), 2);
    EXPECT_EQ(editor->undoSteps, 1);
}

TEST_F(BandMenuTest, ABandThatMissesTheLayoutOffersOnlyTheReset)
{
    // Mid on the LFE reaches no channel of a stereo layout.
    Curve& b = bell(0, 60, 3, 3, chl::speakersLfe);
    // The precondition of the test: if the layout rules changed and this band reached a channel,
    // the checks below would mean nothing.
    ASSERT_FALSE(b.reachesLayout());
    const std::string tree = openMenu(0);
    EXPECT_TRUE(hasLine(tree, "Reset Placement/Speakers")) << tree;
    EXPECT_EQ(tree.find("Stereo Placement"), std::string::npos);
    // Needs the whole-line match, because "Reset Placement/Speakers" is shown and contains the
    // same word.
    EXPECT_FALSE(hasLine(tree, "Speakers"));
}

TEST_F(MonoBandMenuTest, MonoHidesPlacementAndSpeakers)
{
    bell(0, 200, 3);
    const std::string tree = openMenu(0);
    EXPECT_EQ(tree.find("Stereo Placement"), std::string::npos);
    // The substring search here also rules out the reset entry, not just the submenu.
    EXPECT_EQ(tree.find("Speakers"), std::string::npos);
    EXPECT_TRUE(hasLine(tree, "Shape"));
}

TEST_F(BandMenuTest, ShapeSubmenuListsWhatEverySelectedBandAllows)
{
    bell(0, 200, 3);
    bell(1, 2000, -3);
    const std::string single = openMenu(0);
    // Every shape a lone Bell allows, by the band's own predicate.
    int allowedAlone = 0;
    // The shape parameter is stepped by index from 0 to 9, while isShapeAllowed() takes the enum
    // value, so each index is converted first. The menu items carry that enum value as their tag.
    for (int i = 0; i < 10; ++i)
        allowedAlone += band(0).isShapeAllowed(std::int32_t(band(0).valueToEnum(7, float(i)))) ? 1 : 0;
    gui::MenuItem& shapes = *graph->bandMenuItems[9];
    EXPECT_EQ(shapes.count(), allowedAlone) << single;
    EXPECT_TRUE(shapes.item(0)->checked.get()) << "the Bell is checked";
    for (int i = 0; i < shapes.count(); ++i)
        EXPECT_TRUE(band(0).isShapeAllowed(shapes.item(i)->tag.get()));

    // A band at the steepest slope allows fewer shapes: the common list shrinks.
    Curve& steep = band(1);
    // Parameter 8 is the slope. Its maximum is read from the parameter, so the test does not
    // depend on how many slopes there are.
    steep.setValue(8, steep.parameter(8)->maxValue(), 2);
    band(1).selected = true;
    graph->focusedBand = 0;
    // Selected again after the focus change, so that both bands are in the selection when the menu
    // opens, whatever focusing did to it. Pressing on a band that is already selected must keep
    // the other one.
    band(1).selected = true;
    graph->pressedBand = 0;
    graph->menuAtPoint = true;
    script().answers.push_back("");
    graph->bandMenu->popup(gui::BasicRect<float>(10, 10, 11, 11));
    int common = 0;
    for (int i = 0; i < 10; ++i) {
        const std::int32_t t = std::int32_t(band(0).valueToEnum(7, float(i)));
        common += band(0).isShapeAllowed(t) && steep.isShapeAllowed(t) ? 1 : 0;
    }
    // A submenu with at most one choice is hidden, so its entry count is only compared when there
    // is something to choose.
    if (common > 1)
        EXPECT_EQ(shapes.count(), common);
    else
        EXPECT_FALSE(shapes.visible.get());
    for (int i = 0; i < shapes.count(); ++i)
        EXPECT_TRUE(steep.isShapeAllowed(shapes.item(i)->tag.get()));
}

TEST_F(BandMenuTest, SubmenuOfOneEntryIsHidden)
{
    bell(0, 200, 3);
    openMenu(0);
    gui::MenuItem& slopes = *graph->bandMenuItems[10];
    // The entries are rebuilt at every opening from what the band allows.
    int allowed = 0;
    // Slopes are tested by index directly, without the enum conversion the shapes need.
    for (int i = 0; i < 10; ++i)
        allowed += band(0).isSlopeAllowed(i) ? 1 : 0;
    // The expected visibility is computed from the band's own rule, so this holds whichever slopes
    // the Bell allows.
    EXPECT_EQ(slopes.visible.get(), allowed > 1);
    if (allowed == 1)
        EXPECT_EQ(slopes.count(), 1);
    else
        EXPECT_EQ(slopes.count(), allowed);
    openMenu(0);
    EXPECT_EQ(slopes.count(), allowed) << "not appended twice";
}

TEST_F(BandMenuTest, ShapeCommandSetsTheShapeWithOneUndoStep)
{
    bell(0, 200, 3);
    editor->undoSteps = 0;
    openMenu(0, "Shape > Low Shelf");
    // Low Shelf is shape 2; the band started as a Bell, 7.
    EXPECT_EQ(band(0).shape(), 2);
    EXPECT_EQ(editor->undoSteps, 1);
}

// Mid is not combined with the LFE: choosing it moves the speaker set to 1 in the same command.
TEST_F(SurroundBandMenuTest, MidOnAnLfeBandAlsoSetsSpeakersOne)
{
    bell(0, 60, 3, 2, chl::speakersLfe);
    const std::string tree = openMenu(0, "Stereo Placement > Mid");
    EXPECT_TRUE(hasLine(tree, "Speakers")) << tree;
    EXPECT_EQ(band(0).stereoPlacement(), 3);
    EXPECT_EQ(band(0).speakerSet(), 1);
}

// The opposite case: the band starts as Mid on set 1, and choosing Center, set 5, puts the
// placement back to Stereo. Both changes share one undo step.
TEST_F(SurroundBandMenuTest, CenterSpeakerForcesStereo)
{
    bell(0, 600, 3, 3, 1);
    editor->undoSteps = 0;
    openMenu(0, "Speakers > Center");
    EXPECT_EQ(band(0).speakerSet(), 5);
    EXPECT_EQ(band(0).stereoPlacement(), 2);
    EXPECT_EQ(editor->undoSteps, 1);
}

TEST_F(SurroundBandMenuTest, SpeakersOfferOnlySetsTheLayoutHas)
{
    bell(0, 600, 3);
    const std::string tree = openMenu(0);
    // The leading spaces belong to the line, as these are submenu entries. They are unmarked
    // because the band is on set 1.
    EXPECT_TRUE(hasLine(tree, "  LFE")) << tree;
    EXPECT_TRUE(hasLine(tree, "  Center"));
    EXPECT_FALSE(hasLine(tree, "  Cs")) << "no centre surround in 5.1";
    EXPECT_EQ(tree.find("Top"), std::string::npos);
}

TEST_F(BandMenuTest, StereoLayoutOffersAllSpeakersForSetOne)
{
    bell(0, 600, 3);
    openMenu(0);
    // In stereo "Speakers" is hidden, but its list is built: no LFE, so set 1 reads "All Speakers".
    gui::MenuItem& speakers = *graph->bandMenuItems[12];
    ASSERT_GE(speakers.count(), 1);
    EXPECT_EQ(speakers.item(0)->text.get(), "All Speakers");
    // The tag is the speaker set number that the entry applies, and set 0 must never be offered.
    EXPECT_EQ(speakers.item(0)->tag.get(), 1);
    for (int i = 0; i < speakers.count(); ++i)
        EXPECT_NE(speakers.item(i)->tag.get(), 0);
}

// --- Undo steps and edit brackets ---------------------------------------------------

struct CommandCase
{
    const char* answer;
    // Steps expected from the command alone. Selecting and copying leave the sound unchanged and
    // expect 0.
    int undoSteps;
    bool bracket; // every edit inside the plug-in's edit group
};

class BandCommandTest : public BandMenuTest, public ::testing::WithParamInterface<CommandCase>
{
};

// The setup gives each command something to work on: a disabled band for the "Disabled" entries, a
// copied band for Paste and free slots to paste into.
TEST_P(BandCommandTest, RecordsItsUndoSteps)
{
    const CommandCase c = GetParam();
    bell(0, 200, 3);
    bell(1, 900, -2).setBandState(0);
    bell(2, 3000, 5);
    platform().clipboard.clear();
    graph->focusedBand = 2;
    graph->copyTargets();
    editor->undoSteps = 0;
    // Drops what the setup edits reported, so depthAtPerform holds only edits made by the command.
    host.take();
    host.depthAtPerform.clear();
    // Picks where to press from the entry's text. "Delete Disabled" contains "Disabled" and goes
    // to the background, while plain "Disable" does not and goes to band 0.
    const bool background = std::string(c.answer).find("All") != std::string::npos
                            || std::string(c.answer).find("Disabled") != std::string::npos;
    openMenu(background ? -1 : 0, c.answer);
    // Guards against an answer that picked nothing, which would otherwise pass the cases expecting
    // 0 undo steps.
    EXPECT_EQ(script().calls.back().result != 0, true) << c.answer;
    EXPECT_EQ(editor->undoSteps, c.undoSteps) << c.answer;
    EXPECT_EQ(host.plugin().editDepth(), 0);
    if (c.bracket) {
        // Without this the loop below would pass on an empty list, although no edit had reached
        // the host.
        ASSERT_FALSE(host.depthAtPerform.empty()) << c.answer;
        for (int depth : host.depthAtPerform)
            EXPECT_GE(depth, 1) << c.answer;
    }
}

// A false bracket leaves the edit group unchecked for that command; it does not demand that there
// is none.
INSTANTIATE_TEST_SUITE_P(
    Commands, BandCommandTest,
    ::testing::Values(CommandCase{"Select All", 0, false}, CommandCase{"Select Disabled", 0, false},
                      CommandCase{"Disable", 1, false}, CommandCase{"Invert Gain", 1, true},
                      CommandCase{"Shape > High Shelf", 1, false}, CommandCase{"Stereo Placement > Mid", 1, false},
                      CommandCase{"Cut", 1, true}, CommandCase{"Copy", 0, false}, CommandCase{"Paste", 1, true},
                      CommandCase{"Delete", 1, true}, CommandCase{"Delete Disabled", 1, true}));

TEST_F(BandMenuTest, GainQInteractionTogglesWithoutUndoStep)
{
    bell(0, 200, 3);
    int fired = 0;
    struct Counter
    {
        int* n;
        void on(void*) { ++*n; }
    } counter{&fired};
    graph->gainQInteractionChanged.setPrimaryHandler(&counter, &Counter::on);
    editor->undoSteps = 0;
    // The returned tree shows the menu before the command ran, so the entry has no mark yet. The
    // next opening shows it with "[x]".
    const std::string tree = openMenu(0, "Gain-Q Interaction");
    EXPECT_TRUE(hasLine(tree, "Gain-Q Interaction")) << "shown once a handler is attached";
    EXPECT_TRUE(graph->gainQInteraction.get());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(editor->undoSteps, 0);
    EXPECT_TRUE(hasLine(openMenu(0), "[x] Gain-Q Interaction"));
    EXPECT_FALSE(hasLine(openMenu(-1), "[x] Gain-Q Interaction")) << "hidden without a focused band";
    // The counter is a local object that the graph would outlive, so it is detached before the
    // test ends.
    graph->gainQInteractionChanged.setPrimaryHandler(static_cast<Counter*>(nullptr), &Counter::on);
}

// --- Copy and paste -----------------------------------------------------------------

TEST_F(BandMenuTest, CopyTwoBandsPasteShiftsThemAQuarterOctave)
{
    bell(0, 200, 3);
    bell(1, 2000, -6);
    band(0).selected = true;
    band(1).selected = true;
    graph->focusedBand = 1;
    band(0).selected = true;
    graph->copyTargets();
    EXPECT_NE(platform().clipboard.find("[EQ Band]"), std::string::npos);
    EXPECT_TRUE(graph->canPaste());

    graph->focusedBand = -1;
    // Paste replaces the selected bands, so the selection is cleared to make the copies land in
    // free slots 2 and 3.
    for (int k = 0; k < 6; ++k)
        band(k).selected = false;
    editor->undoSteps = 0;
    graph->pasteBands();
    EXPECT_EQ(graph->usedBandCount(), 4);
    EXPECT_EQ(editor->undoSteps, 1);
    ASSERT_EQ(band(2).bandState(), 1);
    ASSERT_EQ(band(3).bandState(), 1);
    EXPECT_TRUE(band(2).selected.get());
    EXPECT_TRUE(band(3).selected.get());
    // The originals still sit at the copied places, so the copies move up: 200 Hz becomes about
    // 238 Hz and 2000 Hz about 2378 Hz. Gain is unchanged.
    EXPECT_NEAR(band(2).value(0), std::log2(200.0f) + 0.25f, 1e-4);
    EXPECT_NEAR(band(3).value(0), std::log2(2000.0f) + 0.25f, 1e-4);
    EXPECT_FLOAT_EQ(band(2).value(1), 3.0f);
    EXPECT_FLOAT_EQ(band(3).value(1), -6.0f);
    EXPECT_EQ(band(3).shape(), 7);
    // The host took the pasted values.
    EXPECT_FLOAT_EQ(band(3).parameter(1)->value(), -6.0f);
}

TEST_F(BandMenuTest, PasteAwayFromTheOriginalsKeepsTheFrequency)
{
    bell(0, 200, 3);
    graph->focusedBand = 0;
    graph->copyTargets();
    // Moving the original leaves its old place at 200 Hz free, so the copy needs no shift.
    band(0).setValue(0, std::log2(5000.0f), 2);
    graph->focusedBand = -1;
    band(0).selected = false;
    graph->pasteBands();
    ASSERT_EQ(band(1).bandState(), 1);
    EXPECT_NEAR(band(1).value(0), std::log2(200.0f), 1e-4);
}

TEST_F(BandMenuTest, SpreadGoesDownWhenUpLeavesTheRange)
{
    AbstractPluginParameter* f = parameter(0, 0);
    // A quarter octave up from here would pass the maximum by 0.15, so the copy has to go down by
    // 0.25.
    const float top = f->maxValue() - 0.1f;
    setBand(0, 7, top, 3, 0.5f, 1, 2, 1, 2);
    graph->focusedBand = 0;
    graph->copyTargets();
    graph->focusedBand = -1;
    band(0).selected = false;
    graph->pasteBands();
    ASSERT_EQ(band(1).bandState(), 1);
    EXPECT_NEAR(band(1).value(0), top - 0.25f, 1e-4);
}

TEST_F(BandMenuTest, SpreadSkipsPlacesTakenByOtherBands)
{
    bell(0, 1000, 3);
    // A band a quarter octave up at the same gain is in the way.
    setBand(1, 7, std::log2(1000.0f) + 0.25f, 3, 0.3f, 1, 2, 1, 2);
    graph->focusedBand = 0;
    graph->copyTargets();
    graph->focusedBand = -1;
    band(0).selected = false;
    graph->pasteBands();
    ASSERT_EQ(band(2).bandState(), 1);
    // The first try at 0.25 is taken by band 1, so the copy goes one step further: 1000 Hz, 1189
    // Hz, then 1414 Hz.
    EXPECT_NEAR(band(2).value(0), std::log2(1000.0f) + 0.5f, 1e-4);
}

TEST_F(BandMenuTest, PasteWithEverythingUsedFillsOnlyWhatItsDeletionFreed)
{
    // Band k gets gain k, so the gain tells later which band a slot holds.
    for (int k = 0; k < 6; ++k)
        bell(k, 100.0f * float(k + 1), float(k));
    graph->focusedBand = 0;
    graph->copyTargets(); // one band
    const std::string one = platform().clipboard;
    // Documents can simply be joined, and each one pastes as its own band.
    platform().clipboard = one + one + one;
    // Select two bands: they go, and two of the three copies take their place.
    graph->focusedBand = 4;
    band(5).selected = true;
    graph->pasteBands();
    EXPECT_EQ(graph->usedBandCount(), 6);
    for (int k : {4, 5}) {
        // The old gains here were 4 and 5; a gain of 0 shows that copies of band 0 took both
        // slots. The third copy finds no room and is dropped.
        EXPECT_NEAR(band(k).value(1), 0.0f, 1e-6) << k;
        EXPECT_TRUE(band(k).selected.get());
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_FALSE(band(k).selected.get()) << k;

    // Nothing selected: nothing is freed and nothing is pasted.
    for (int k = 0; k < 6; ++k)
        band(k).selected = false;
    // The selection is cleared on both sides of the focus change, so that no band is left selected
    // by it.
    graph->focusedBand = -1;
    for (int k = 0; k < 6; ++k)
        band(k).selected = false;
    host.take();
    graph->pasteBands();
    EXPECT_EQ(graph->usedBandCount(), 6);
    // Having no free band is not reported as an error; the paste just does nothing.
    EXPECT_TRUE(platform().messageBoxes.empty());
}

TEST_F(BandMenuTest, PasteIsOfferedOnlyForBandDocuments)
{
    bell(0, 200, 3);
    graph->focusedBand = 0;
    platform().clipboard.clear();
    EXPECT_FALSE(hasLine(openMenu(0), "Paste")) << "shown disabled";
    EXPECT_TRUE(hasLine(openMenu(0), "Paste (disabled)"));
    // Text that is not a band document must be refused just like an empty clipboard.
    platform().clipboard = "hello";
    EXPECT_FALSE(graph->canPaste());
    graph->copyTargets();
    EXPECT_TRUE(graph->canPaste());
    EXPECT_TRUE(hasLine(openMenu(0), "Paste"));
    // A whole preset is no band document.
    std::ostringstream preset;
    host.plugin().mainCollection().writePresetDocument(preset, 1, true);
    platform().clipboard = preset.str();
    EXPECT_FALSE(graph->canPaste());
}

// --- Hostile clipboards ---------------------------------------------------------------

struct HostileTest : BandMenuTest
{
    // Copies band k and then clears focus and selection, so that a following paste adds bands and
    // does not replace the original.
    std::string bandDocument(int k)
    {
        graph->focusedBand = k;
        graph->copyTargets();
        graph->focusedBand = -1;
        for (int i = 0; i < 6; ++i)
            band(i).selected = false;
        return platform().clipboard;
    }
    void pasteText(const std::string& text)
    {
        platform().clipboard = text;
        // The result is ignored on purpose: pasteBands() is called even when the text is refused,
        // so it has to cope with bad text itself. The edit depth must be back at 0 even after a
        // failed paste.
        graph->canPaste();
        graph->pasteBands();
        EXPECT_EQ(host.plugin().editDepth(), 0);
    }
};

TEST_F(HostileTest, RandomBytesNeverPasteABand)
{
    bell(0, 300, 3);
    // Called for its side effect of clearing focus and selection, so that the pastes below find
    // band 0 unselected.
    bandDocument(0);
    // A fixed seed gives the same byte sequences on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::string text(std::size_t(random() % 600), '\0');
        for (char& c : text)
            c = char(random() % 256);
        // Half of the texts start with the real band header, so the code after the header check
        // sees random bytes too.
        if (round % 2 == 0)
            text = "[EQ Band]\n" + text;
        pasteText(text);
        EXPECT_LE(graph->usedBandCount(), 6);
    }
}

TEST_F(HostileTest, TruncatedDocumentsNeverCrash)
{
    bell(0, 300, 3);
    const std::string doc = bandDocument(0);
    for (std::size_t cut = 0; cut < doc.size(); cut += 3) {
        // Frees the other bands before each cut. One document can then add at most one band to the
        // original, hence the limit of 2.
        for (int k = 1; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
        pasteText(doc.substr(0, cut));
        EXPECT_LE(graph->usedBandCount(), 2) << cut;
    }
}

TEST_F(HostileTest, ForeignSignatureFailsAndLeavesTheBandUnused)
{
    bell(0, 300, 3);
    std::string doc = bandDocument(0);
    const std::string signature = host.plugin().mainCollection().presetSignature();
    const std::size_t at = doc.find("Signature=" + signature);
    ASSERT_NE(at, std::string::npos);
    std::string foreign = doc;
    // "Signature=" is 10 characters long, so only the value after it is replaced and the rest of
    // the document stays valid.
    foreign.replace(at + 10, signature.size(), "ZZZZ");
    EXPECT_FALSE([&] { platform().clipboard = foreign; return graph->canPaste(); }());
    // A good document, then a foreign one: the first band stays, the second band stays unused.
    const float frequencyBefore = band(2).parameter(0)->value();
    // A failure in a later document does not roll back an earlier one. The good copy stays in band
    // 1, and band 2 returns to state 2, unused.
    pasteText(doc + foreign);
    EXPECT_EQ(band(1).bandState(), 1);
    EXPECT_EQ(band(2).bandState(), 2);
    EXPECT_FLOAT_EQ(band(2).parameter(0)->value(), frequencyBefore) << "its parameters are put back";
    ASSERT_EQ(platform().messageBoxes.size(), 1u);
    // rfind() with position 0 tests for a prefix, leaving the rest of the message free.
    EXPECT_EQ(platform().messageBoxes[0].text.rfind("Could not paste EQ band", 0), 0u);
    EXPECT_EQ(editor->undoSteps >= 1, true);
}

TEST_F(HostileTest, OversizedTextIsNoBandDocument)
{
    bell(0, 300, 3);
    std::string doc = bandDocument(0);
    std::string big = doc;
    // The document itself is valid and only newlines are added, so its size, just over 1048576
    // bytes, is the reason for the refusal.
    big.append((std::size_t(1) << 20), '\n');
    platform().clipboard = big;
    EXPECT_FALSE(graph->canPaste());
    pasteText(big);
    EXPECT_EQ(graph->usedBandCount(), 1);
}

TEST_F(HostileTest, ManyDocumentsFillOnlyTheFreeBands)
{
    bell(0, 300, 3);
    const std::string doc = bandDocument(0);
    for (int documents : {1000, 10000}) {
        // State 2 marks a band unused, so each round starts with five free slots beside band 0.
        for (int k = 1; k < 6; ++k)
            band(k).setBandState(2);
        std::string many;
        for (int i = 0; i < documents; ++i)
            many += doc;
        pasteText(many);
        // The branch follows the real length, as it depends on how long one document is: 1000 of
        // them fit the cap up to 1048 bytes each, 10000 only up to 104.
        if (many.size() <= (std::size_t(1) << 20))
            EXPECT_EQ(graph->usedBandCount(), 6) << documents;
        else
            EXPECT_EQ(graph->usedBandCount(), 1) << documents << " documents are above the size cap";
        // Neither surplus documents nor a text above the cap may raise a message.
        EXPECT_TRUE(platform().messageBoxes.empty());
    }
}

} // namespace
