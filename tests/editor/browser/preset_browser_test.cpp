/*
 * Checks the preset browser panel without a real window: its child tree, column sizing, toolbar,
 * placement, pictures and clean-up. One fixture uses the browser that the main editor owns, which
 * sits under an anchor point in the bar; a second builds a browser beside an instance's rectangle,
 * with an arrow and a slide-in. Both change the root or anchor, run the layout passes by hand and
 * then compare bounds with worked-out numbers. Layout has to run before bounds are read, since the
 * expected values hold for the settled state. Handler counts taken before and after destruction
 * show that nothing stays subscribed.
 */
#include "editor/browser/preset_browser.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <memory>
#include <utility>
#include <tuple>

#include "editor/browser/preset_details.h"
#include "editor/browser/preset_list.h"
#include "editor/browser/search_box.h"
#include "editor/generic_plugin_interface.h"
#include "editor/kelvarine_plugin_interface.h"
#include "gui/controls/button.h"
#include "gui/controls/control_bar.h"
#include "gui/controls/fade_overlay.h"
#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/controls/scroll_area.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/popup_menu.h"
#include "gui/core/text.h"
#include "editor/interface_fixture.h"
#include "preset_browser_fixture.h"
#include "plugin/presets/preset_manager.h"
#include "plugin/state/plugin_settings.h"
#include "platform/resources.h"

namespace gui::test {
namespace {

// Works on the browser that the editor created and keeps, so tests reach it through a plain
// pointer and don't delete it themselves. A test that resets editor->presetBrowser must also
// replace or stop using browser.
struct EditorBrowserTest : EditorBrowserFixture
{
    // Resizes the root and runs the passes directly, in this order: bars, column width, layout,
    // frame. The expectations that follow can then read bounds at once, without advancing the
    // clock until the layout timer fires.
    void setRoot(float w, float h)
    {
        ui->rootRef().setSize(w, h);
        editor->layoutBars();
        browser->updateColumnWidth();
        browser->layout();
        browser->layoutFrame();
    }
    // Bounds are relative to the parent, so controls with different parents can't be compared
    // directly. This maps the control's own origin to window coordinates and adds its size, which
    // puts a search field and an editor button in the same space.
    Rect inRoot(Control* c) const
    {
        const BasicPoint<float> p = c->toWindow({0, 0});
        return Rect(p.x, p.y, p.x + c->width(), p.y + c->height());
    }
};

// The two parts are hidden in different ways: the browser by alpha 0, the background plane behind
// it by its visible flag. No column exists yet, so the bar holds just the details pane.
TEST_F(EditorBrowserTest, EditorKeepsTheBrowserHiddenOnTheRoot)
{
    EXPECT_EQ(editor->presetBrowser.get(), browser);
    EXPECT_EQ(browser->parentControl(), &ui->rootRef());
    EXPECT_EQ(browser->alpha.get(), 0);
    EXPECT_EQ(browser->hitThreshold.get(), 5);
    EXPECT_EQ(browser->anchors.get(), 2);
    EXPECT_FALSE(browser->backgroundPlane->visible.get());
    EXPECT_EQ(browser->backgroundPlane->parentControl(), &ui->rootRef());
    EXPECT_EQ(browser->saveAsControl(), browser->saveAsButton);
    EXPECT_TRUE(browser->columns.empty());
    EXPECT_EQ(browser->columnBar->childList().size(), 1u);
    EXPECT_EQ(browser->columnBar->childList().front(), browser->details);
    EXPECT_EQ(browser->optionsButton->popupMenu.get(), editor->presetMenu.get());
    // Holds for an editor with or without a preset menu: the button shows exactly when there is a
    // menu for it to open.
    EXPECT_EQ(browser->optionsButton->visible.get(), editor->presetMenu != nullptr);
}

TEST_F(EditorBrowserTest, ChildTreeAndAnchors)
{
    // One expected link of the tree. Adding or moving a control in the browser means changing its
    // row here, including the anchor bits.
    struct Row
    {
        Control* child;
        Control* parent;
        int anchors;
    };
    PresetBrowser& b = *browser;
    const Row rows[] = {
        {b.backgroundPlane, &ui->rootRef(), 15},
        {b.contentPane, &b, 15},
        {b.backgroundImage, b.contentPane, 15},
        {b.scrollArea, b.contentPane, 15},
        {b.columnContent, b.scrollArea, 11},
        {b.fadeOverlay, b.contentPane, 15},
        {b.separatorImage, b.columnContent, 11},
        {b.activeLineStrip, b.columnContent, 11},
        {b.activeLineImage, b.activeLineStrip, 3},
        {b.activeLineOverlay, b.activeLineStrip, 15},
        {b.columnBar, b.columnContent, 11},
        {b.details, b.columnBar, 11},
        {b.copyButton, b.columnContent, 9},
        {b.optionsButton, &b, 3},
        {b.searchBox, b.contentPane, 3},
        {b.favoritesButton, b.contentPane, 3},
        {b.indexingLabel, b.contentPane, 1},
        {b.emptyLabel, b.contentPane, 1},
    };
    for (const Row& r : rows) {
        // typeid gives the dynamic type of the control, so a failure names the kind of control, as
        // several rows differ in nothing else a message could show.
        EXPECT_EQ(r.child->parentControl(), r.parent) << typeid(*r.child).name();
        EXPECT_EQ(r.child->anchors.get(), r.anchors) << typeid(*r.child).name();
    }
    EXPECT_EQ(b.backgroundImage->alpha.get(), 248);
    EXPECT_EQ(b.backgroundImage->stretchMode.get(), Image::stretchThreePart);
    EXPECT_EQ(b.separatorImage->alpha.get(), 0);
    // Compares addresses, not contents: the separator must show the browser's own bitmap 0, so
    // that a reload of that bitmap reaches it without another assignment.
    EXPECT_EQ(&b.separatorImage->bitmap(), b.bitmaps[0].get());
    EXPECT_EQ(b.activeLineImage->alpha.get(), 0);
    // The marker and separator widths are read after a layout pass, because bounds are only
    // meaningful once it has run.
    b.layoutFrame();
    EXPECT_FLOAT_EQ(b.activeLineStrip->width(), 2) << "the marker's width";
    EXPECT_FLOAT_EQ(b.separatorImage->width(), 2) << "the separator's width";
    EXPECT_FLOAT_EQ(b.activeLineStrip->bounds.get().left, b.details->bounds.get().left);
    EXPECT_TRUE(b.activeLineOverlay->isEdgeVisible(FadeOverlay::edgeTop));
    EXPECT_TRUE(b.activeLineOverlay->isEdgeVisible(FadeOverlay::edgeBottom));
    EXPECT_TRUE(b.columnBar->sizeToFit.get());
    EXPECT_EQ(b.optionsButton->symbolAlpha.get(), 150);
    EXPECT_EQ(b.favoritesButton->symbolAlpha.get(), 160);
    EXPECT_EQ(b.favoritesButton->symbolCheckedAlpha.get(), 255);
    EXPECT_EQ(b.indexingLabel->lineText(0).text.get(), "Indexing Presets...");
    EXPECT_EQ(b.indexingLabel->alpha.get(), 0);
    EXPECT_FALSE(b.emptyLabel->visible.get());
    EXPECT_EQ(b.emptyLabel->alpha.get(), 60);
    EXPECT_EQ(b.emptyLabel->lineText(0).lineStyle.get(), Text::WordWrap);
    EXPECT_FLOAT_EQ(b.emptyLabel->lineText(0).maxWidth.get(), 156);
    EXPECT_EQ(b.emptyLabel->lineText(0).text.get(), "No results matched your search term.");
    EXPECT_FLOAT_EQ(b.searchBox->width(), 156);
}

// The column's bar is vertical and the outer area's bar is horizontal, so the same thickness of 6
// is read as a width in one case and as a height in the other. Index 1 selects the vertical bar
// and index 0 the horizontal one.
TEST_F(EditorBrowserTest, ScrollBarsTakeTheirLooksSizes)
{
    browser->addColumn(browser->rootFolder);
    ScrollArea::ScrollBar* bar = browser->columns[0]->scrollArea().scrollBar(1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->currentStyle(), browser->verticalBarStyle);
    EXPECT_FLOAT_EQ(bar->width(), 6);
    EXPECT_FLOAT_EQ(browser->scrollArea->scrollBar(0)->height(), 6);
    EXPECT_EQ(browser->scrollArea->scrollBar(0)->currentStyle(), browser->horizontalBarStyle);
}

// Creating the browser must not start any of these, or a hidden browser would already be
// refreshing or closing. The longest interval, 10750, also sets how far the destruction test has
// to advance the clock.
TEST_F(EditorBrowserTest, TimersAreMadeStoppedWithTheirIntervals)
{
    const std::pair<Timer*, int> timers[] = {{browser->refreshTimer, 100}, {browser->resetTimer, 300},
                                             {browser->layoutTimer, 300},  {browser->closeTimer, 150},
                                             {browser->focusTimer, 1200},  {browser->idleTimer, 10750}};
    for (const auto& [timer, interval] : timers) {
        EXPECT_EQ(timer->interval.get(), interval);
        EXPECT_FALSE(timer->running.get());
    }
}

// The samples fit a width that rises from 156 at a root of 800 to 170 at 1200 and stays flat
// outside that range. A root of 1000 is halfway, so 156 + 14 / 2 = 163.
TEST_F(EditorBrowserTest, ColumnWidthFollowsTheRootWidth)
{
    browser->addColumn(browser->rootFolder);
    browser->addColumn(browser->rootFolder);
    // Width 0 is how a column is collapsed. Resizing the root must leave that width at 0 while
    // still updating columnWidth, so that the column has the current width to open to.
    browser->columns[1]->setSize(0, browser->columns[1]->height()); // collapsed
    const std::pair<float, float> table[] = {{600, 156}, {800, 156}, {1000, 163}, {1200, 170}, {1500, 170}};
    for (const auto& [rootWidth, expected] : table) {
        setRoot(rootWidth, 450);
        EXPECT_FLOAT_EQ(browser->columnWidth, expected) << rootWidth;
        EXPECT_FLOAT_EQ(browser->columns[0]->width(), expected);
        EXPECT_FLOAT_EQ(browser->columns[0]->columnWidth.get(), expected);
        EXPECT_FLOAT_EQ(browser->columns[1]->columnWidth.get(), expected);
        EXPECT_EQ(browser->columns[1]->width(), 0.0f) << "a collapsed column stays collapsed";
        EXPECT_FLOAT_EQ(browser->details->paneWidth.get(), expected);
        EXPECT_FLOAT_EQ(browser->details->width(), expected);
    }

    GenericPlugin::SharedSettings* shared = GenericPlugin::sharedSettings();
    ASSERT_NE(shared, nullptr);
    // With program changes enabled the columns get 16 more, so the root of 1000 gives 163 + 16 =
    // 179.
    shared->enableMidiProgramChanges = true;
    setRoot(1000, 450);
    EXPECT_FLOAT_EQ(browser->columnWidth, 163 + 16);
    // The settings come from a static call and aren't owned by this fixture, so the flag is turned
    // off again before the test ends; the last check also shows that the extra 16 goes away.
    shared->enableMidiProgramChanges = false;
    setRoot(1000, 450);
    EXPECT_FLOAT_EQ(browser->columnWidth, 163);
}

// Sizes the root directly instead of through setRoot, so no explicit updateColumnWidth call is
// made here. The 163 has to be there after the anchor change alone.
TEST_F(EditorBrowserTest, AnchorChangesRecomputeTheColumnWidth)
{
    ui->rootRef().setSize(1000, 450);
    browser->setAnchorPoint({500, 20});
    EXPECT_FLOAT_EQ(browser->columnWidth, 163);
}

// Positions are measured up from the bottom of the scroll area, h. Both rows are 22 high with 5
// left free below: Save As spans h - 27 to h - 5, and Copy and Paste lie directly on top of it.
// The upper row is split as 74 + 4 + 74 = 152, the width of Save As, which is 4 less than the
// column's 156.
TEST_F(EditorBrowserTest, ToolbarSitsUnderTheFirstColumn)
{
    setRoot(800, 450);
    const float h = browser->scrollArea->height();
    EXPECT_EQ(browser->saveAsButton->bounds.get(), Rect(0, h - 27, 152, h - 5));
    EXPECT_EQ(browser->copyButton->bounds.get(), Rect(0, h - 49, 74, h - 27));
    EXPECT_EQ(browser->pasteButton->bounds.get(), Rect(78, h - 49, 152, h - 27));
    for (Button* b : {browser->copyButton, browser->pasteButton, browser->saveAsButton}) {
        EXPECT_EQ(b->parentControl(), browser->columnContent);
        EXPECT_EQ(b->anchors.get(), 9);
        EXPECT_EQ(b->currentStyle(), browser->toolbarStyle);
        EXPECT_EQ(b->contentAlignment.get(), alignLeft);
        // ASSERT stops the test here, because the next two checks dereference the segment.
        ASSERT_NE(b->segment(0), nullptr);
        EXPECT_EQ(b->segment(0)->colour.get(), PresetBrowser::textColour);
        EXPECT_FLOAT_EQ(b->segment(0)->size.get(), 9.0f);
    }
    EXPECT_EQ(browser->saveAsButton->segment(0)->text.get(), "Save As...");
}

// Extra buttons grow upwards in the order they were added, starting above the Copy and Paste row,
// and the first column has to give up more height at its bottom to make room for them.
TEST_F(EditorBrowserTest, ExtraButtonsStackAboveCopyAndPaste)
{
    int runs = 0;
    for (const char* caption : {"Load Style", "Load Character", "Load Side Chain"})
        browser->addToolbarButton(caption, "", [&runs] { ++runs; });
    browser->addColumn(browser->rootFolder);
    setRoot(800, 450);
    const float h = browser->scrollArea->height();
    // The inset grows by 22 for an added button: one gives 76, as the column test below expects,
    // and three give 76 + 2 * 22 = 120. That is 12 more than the centre of the topmost button, 108
    // above the bottom.
    EXPECT_FLOAT_EQ(browser->columns[0]->bottomInset.get(), 120);
    ASSERT_EQ(browser->extraButtons.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect r = browser->extraButtons[i]->bounds.get();
        // The Copy row is centred 38 above the bottom, halfway between 27 and 49. From there a gap
        // of 4 and steps of 22 put the three centres at h - 64, h - 86 and h - 108.
        EXPECT_FLOAT_EQ((r.top + r.bottom) / 2, h - 38 - 4 - 22 * float(i + 1)) << i;
        EXPECT_FLOAT_EQ(r.width(), 152);
        EXPECT_EQ(browser->extraButtons[i]->currentStyle(), browser->extraButtonStyle);
    }
    const Rect top = browser->extraButtons[2]->bounds.get();
    EXPECT_FLOAT_EQ(h - (top.top + top.bottom) / 2, 108);
    EXPECT_EQ(browser->extraButtonStyle->symbolAlignment.get(), alignRight);
    EXPECT_FLOAT_EQ(browser->extraButtonStyle->symbolOffset.get(), 1.0f);
}

// The browser takes the root's height less the 8 of the lower frame inset, up to 386. A root of
// 300 gives 292, while 450 would give 442 and is held at 386, as is 1000.
TEST_F(EditorBrowserTest, HeightFollowsTheRootHeight)
{
    EXPECT_EQ(browser->contentInsets.get(), Rect(16, 38, 16, 16));
    EXPECT_EQ(browser->frameInsets.get(), Rect(8, 0, 8, 8));
    const std::pair<float, float> table[] = {{450, 386}, {300, 292}, {1000, 386}};
    for (const auto& [rootHeight, expected] : table) {
        setRoot(800, rootHeight);
        EXPECT_FLOAT_EQ(browser->height(), expected) << rootHeight;
        // The upper and lower content insets come off: 386 leaves 332 for the columns and 292
        // leaves 238.
        const float inner = expected - 38 - 16;
        // The casts give the braced list a single element type; without them a list of mixed
        // pointer types can't be deduced in a range-based for.
        for (Control* c : {browser->columnContent, browser->activeLineStrip,
                           static_cast<Control*>(browser->separatorImage), static_cast<Control*>(browser->scrollArea),
                           static_cast<Control*>(browser->fadeOverlay)})
            EXPECT_FLOAT_EQ(c->height(), inner) << rootHeight << " " << typeid(*c).name();
        EXPECT_FLOAT_EQ(browser->scrollArea->bounds.get().top, 38);
        EXPECT_FLOAT_EQ(browser->emptyLabel->bounds.get().top, 38);
    }
}

// The minimum of 244 wins even over the root, so at a root of 200 the panel is wider than its
// parent. At 800 the details pane of 156 plus 16 on both sides is 188, which is still below the
// minimum.
TEST_F(EditorBrowserTest, WidthNeverFallsBelowTheMinimum)
{
    setRoot(200, 450);
    EXPECT_FLOAT_EQ(browser->width(), 244);
    EXPECT_FLOAT_EQ(browser->contentPane->width(), 244);
    setRoot(800, 450);
    EXPECT_FLOAT_EQ(browser->width(), 244) << "only the details pane in the bar";
}

// Five columns and the details pane at 156 come to 936, and 968 with the content insets, which is
// more than the 784 that the frame insets leave of an 800 root. The panel stops at 784, the
// visible area at 752, and the content keeps its full width so that it can scroll.
TEST_F(EditorBrowserTest, WidthFollowsTheColumnsUpToTheRoot)
{
    for (int i = 0; i < 5; ++i)
        browser->addColumn(browser->rootFolder);
    setRoot(800, 450);
    const float need = browser->columnBar->width() + 32;
    // Guards the premise: if the columns fitted, the checks below would no longer test the limit.
    ASSERT_GT(need, 800 - 16);
    EXPECT_FLOAT_EQ(browser->width(), 800 - 16);
    EXPECT_FLOAT_EQ(browser->scrollArea->width(), 800 - 16 - 32);
    EXPECT_FLOAT_EQ(browser->columnContent->width(), browser->columnBar->width());
}

// The panel is centred on the anchor: 400 - 244 / 2 = 278. Its top is 0 because the upper frame
// inset is 0, and the search field's centre falls exactly on the anchor in both directions, with
// the two buttons 6 away on either side.
TEST_F(EditorBrowserTest, MainEditorFormSitsAtTheAnchor)
{
    setRoot(800, 450);
    browser->setAnchorPoint({400, 19});
    EXPECT_FLOAT_EQ(browser->bounds.get().left, 400 - 122);
    EXPECT_FLOAT_EQ(browser->bounds.get().top, 0);
    const Rect search = inRoot(browser->searchBox);
    EXPECT_FLOAT_EQ((search.top + search.bottom) / 2, 19);
    EXPECT_FLOAT_EQ((search.left + search.right) / 2, 400);
    const Rect favorite = inRoot(browser->favoritesButton);
    const Rect options = inRoot(browser->optionsButton);
    EXPECT_FLOAT_EQ(favorite.left, search.right + 6);
    EXPECT_FLOAT_EQ(options.right, search.left - 6);
    EXPECT_FLOAT_EQ((favorite.top + favorite.bottom) / 2, 19);
    EXPECT_FLOAT_EQ((options.top + options.bottom) / 2, 19);

    // Near the edges the frame insets win over centring. An anchor of 10 asks for 10 - 122 = -112
    // and gets 8; an anchor of 790 asks for 668 and gets 800 - 8 - 244 = 548.
    browser->setAnchorPoint({10, 19});
    EXPECT_FLOAT_EQ(browser->bounds.get().left, 8) << "x0 left of the frame inset";
    browser->setAnchorPoint({790, 19});
    EXPECT_FLOAT_EQ(browser->bounds.get().left, 800 - 8 - 244) << "kept inside on the right";
}

// Ties the browser to the real bar: the anchor has to be the centre of the preset name button, and
// the search field has to be centred there too, at several window sizes and not just at the one
// the editor starts with.
TEST_F(EditorBrowserTest, SearchFieldLiesOnThePresetNameButton)
{
    for (const auto& [w, h] : {std::pair{840.0f, 520.0f}, std::pair{1000.0f, 620.0f}, std::pair{700.0f, 450.0f}}) {
        ui->headlessPlatform().screen = {w + 200, h + 200};
        // The frame hands over the anchor before it moves its bars; the
        // next layout at the same size sees them settled.
        setRoot(w, h);
        setRoot(w, h);
        Control* name = editor->barControls[GenericPluginInterface::PresetName];
        ASSERT_NE(name, nullptr);
        const Rect n = inRoot(name);
        EXPECT_EQ(browser->anchorPoint.get(), BasicPoint<float>((n.left + n.right) / 2, (n.top + n.bottom) / 2));
        const Rect s = inRoot(browser->searchBox);
        EXPECT_FLOAT_EQ((s.top + s.bottom) / 2, (n.top + n.bottom) / 2) << w;
        EXPECT_FLOAT_EQ((s.left + s.right) / 2, (n.left + n.right) / 2) << w;
        EXPECT_FLOAT_EQ(browser->bounds.get().top, 0);
    }
}

// Image kinds select a slot by number, so a number on either side of the range has to be ignored
// instead of writing past the table. The picture passed in does exist, so a missing file can't be
// what keeps the state unchanged.
TEST_F(EditorBrowserTest, ImageKindsOutsideTheTableChangeNothing)
{
    // Gathers the pixel widths and the child count into one vector, so a single comparison notices
    // a reloaded picture as well as a control that was added by mistake.
    const auto snapshot = [this] {
        std::vector<std::int32_t> s;
        for (auto& b : browser->bitmaps)
            s.push_back(b->pixelWidth());
        s.push_back(browser->backgroundImage->bitmap().pixelWidth());
        s.push_back(browser->activeLineImage->bitmap().pixelWidth());
        s.push_back(std::int32_t(browser->childList().size()));
        return s;
    };
    const auto before = snapshot();
    browser->setImage(14, "PresetBrowserActiveItem.png");
    browser->setImage(-1, "PresetBrowserActiveItem.png");
    EXPECT_EQ(snapshot(), before);
    // The main editor's form has no arrow; one is made only when kind 8 is set.
    EXPECT_EQ(browser->arrowImage, nullptr);
}

// The first call with kind 8 creates the arrow and later calls load a new picture into the same
// Image. A second arrow would show up as a changed pointer or a larger child count.
TEST_F(EditorBrowserTest, ArrowIsMadeOnceAndLeavesTheActiveLineAlone)
{
    const std::int32_t marker = browser->activeLineImage->bitmap().pixelHeight();
    ASSERT_GT(marker, 0);
    browser->setImage(8, "PresetBrowserBackgroundInstanceArrow.png");
    Image* arrow = browser->arrowImage;
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->parentControl(), browser);
    EXPECT_GT(arrow->width(), 0);
    // Counted after the first call, since that one is allowed to add a child.
    const std::size_t children = browser->childList().size();
    browser->setImage(8, "PresetBrowserActiveItem.png");
    EXPECT_EQ(browser->arrowImage, arrow);
    EXPECT_EQ(browser->childList().size(), children);
    // The second picture is PresetBrowserActiveItem, 12 wide in the art table below, whereas the
    // arrow picture is 16 wide. The new width therefore proves that the reload happened.
    EXPECT_FLOAT_EQ(arrow->width(), 12) << "reloaded";
    EXPECT_EQ(browser->activeLineImage->bitmap().pixelHeight(), marker);
}

TEST_F(EditorBrowserTest, EveryImageOfTheFactoryLoads)
{
    for (std::size_t i : {0u, 1u, 2u, 3u, 4u})
        EXPECT_GT(browser->bitmaps[i]->pixelWidth(), 0) << i;
    EXPECT_GT(browser->backgroundImage->bitmap().pixelWidth(), 0);
    EXPECT_GT(browser->activeLineImage->bitmap().pixelWidth(), 0);
    EXPECT_FLOAT_EQ(browser->separatorImage->width(), browser->bitmaps[0]->logicalWidth());
    for (Button::Style* s : {browser->editItemStyle, browser->deleteItemStyle, browser->verticalBarStyle,
                             browser->horizontalBarStyle}) {
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_GT(s->images[i].get().pixelWidth(), 0);
        // An unset slot reports a pixel width of 0. These four styles fill slots 0 to 2 and leave
        // 3 and 4 empty.
        EXPECT_EQ(s->images[3].get().pixelWidth(), 0);
        EXPECT_EQ(s->images[4].get().pixelWidth(), 0);
    }
    for (Button::Style* s : {browser->toolbarStyle, browser->extraButtonStyle}) {
        // The toolbar looks have no picture in slot 0, so their buttons are drawn without one
        // there, while slots 1 and 2 must be filled.
        EXPECT_EQ(s->images[0].get().pixelWidth(), 0);
        EXPECT_GT(s->images[1].get().pixelWidth(), 0);
        EXPECT_GT(s->images[2].get().pixelWidth(), 0);
    }
    EXPECT_FLOAT_EQ(browser->scrollArea->scrollBar(0)->height(), browser->horizontalBarStyle->height.get());
    EXPECT_GT(browser->optionsButton->overlayImages[0].get().pixelWidth(), 0);
    EXPECT_GT(browser->favoritesButton->overlayImages[0].get().pixelWidth(), 0);
    EXPECT_GT(browser->favoritesButton->overlayImages[1].get().pixelWidth(), 0);
    EXPECT_GT(browser->details->favoriteButton().overlayImages[1].get().pixelWidth(), 0);
    EXPECT_GT(browser->searchBox->background().bitmap().pixelWidth(), 0);
    EXPECT_GT(browser->searchBox->glow().bitmap().pixelWidth(), 0);
}

// Runs without an editor, on the resources alone. A picture that is renamed, left out at one scale
// or exported in the wrong size fails here by name, before it shows up as a wrong layout.
TEST(PresetBrowserArt, EveryPictureExistsAtBothScalesInItsSize)
{
    // Name, logical width, logical height.
    const std::tuple<const char*, int, int> art[] = {
        {"PresetBrowserSeparator", 2, 12},
        {"PresetBrowserActiveItem", 12, 22},
        {"PresetBrowserIconArrow", 22, 22},
        {"PresetBrowserListIconFavorite", 22, 22},
        {"PresetBrowserEditItem", 16, 16},
        {"PresetBrowserDeleteItem", 16, 16},
        {"PresetBrowserBackground", 60, 120},
        {"PresetBrowserBackgroundInstance", 72, 150},
        {"PresetBrowserBackgroundInstanceArrow", 16, 24},
        {"PresetBrowserButtonScrollbar", 6, 30},
        {"PresetBrowserButtonScrollbarHor", 30, 6},
        {"PresetBrowserActiveLine", 2, 22},
        {"PresetBrowserIconOptionsMenu", 20, 20},
        {"PresetBrowserIconFilterFavorites", 20, 20},
        {"PresetBrowserIconFavorite", 20, 20},
        {"PresetBrowserIconFavoriteOn", 20, 20},
        {"PresetBrowserTagBackground", 30, 20},
        {"PresetBrowserSearchBarActiveBackground", 30, 20},
        {"PresetBrowserIconSearchClear", 10, 10},
        {"PresetBrowserIconAddTag", 10, 10},
        {"PresetBrowserIconRemoveTag", 8, 8},
    };
    for (float scale : {1.0f, 2.0f}) {
        // The scale belongs to the window, so a fresh one is made for both values. The bitmap is
        // declared inside the inner loop and is gone before the window whose backing it points to.
        HeadlessInterface window(100, 100, scale);
        for (const auto& [name, w, h] : art) {
            const std::string file = std::string(name) + ".png";
            EXPECT_TRUE(resourceExists(file)) << file;
            EXPECT_TRUE(resourceExists(std::string(name) + "_2x.png")) << name;
            Bitmap b(&window.deviceBacking);
            // The plain name is loaded at both scales. The logical size has to stay the same while
            // the pixels follow the scale: the separator is 2 wide in logical units, with 2 pixels
            // at scale 1 and 4 at scale 2.
            b.load(file);
            EXPECT_FLOAT_EQ(b.logicalWidth(), float(w)) << name;
            EXPECT_FLOAT_EQ(b.logicalHeight(), float(h)) << name;
            EXPECT_EQ(b.pixelWidth(), int(float(w) * scale)) << name;
        }
    }
}

// Bitmap 2 is derived from bitmap 1: the same size and the same alpha, but with the colour taken
// out. It is sampled at the centre, away from the edges.
TEST_F(EditorBrowserTest, ActiveLineHighlightIsAGreyCopyOfTheSelection)
{
    Bitmap& selection = *browser->bitmaps[1];
    Bitmap& active = *browser->bitmaps[2];
    ASSERT_EQ(active.pixelWidth(), selection.pixelWidth());
    ASSERT_EQ(active.pixelHeight(), selection.pixelHeight());
    const BasicPoint<float> centre{selection.logicalWidth() / 2, selection.logicalHeight() / 2};
    const Color s = selection.getPixel(centre), a = active.getPixel(centre);
    // Without a tint in the source, the grey checks would also pass for a plain copy.
    EXPECT_NE(s.r, s.b) << "the selection is tinted";
    // A difference of 1 between the channels is allowed for rounding.
    EXPECT_NEAR(a.r, a.g, 1);
    EXPECT_NEAR(a.g, a.b, 1);
    EXPECT_EQ(a.a, s.a);

    // A scale change rescales the selection and makes the grey copy again.
    ui->deviceBacking.setDeviceScale(2.0f);
    // The selection is 12 wide in logical units, so scale 2 gives 24 pixels. The grey copy has to
    // follow, or the two highlights would differ in size.
    EXPECT_EQ(selection.pixelWidth(), 24);
    EXPECT_EQ(active.pixelWidth(), selection.pixelWidth());
    EXPECT_EQ(active.pixelHeight(), selection.pixelHeight());
    // The point was worked out from logical sizes, so it still marks the middle after the scale
    // change.
    const Color grey = active.getPixel(centre);
    EXPECT_NEAR(grey.r, grey.b, 1);
    EXPECT_EQ(grey.a, selection.getPixel(centre).a);
    // A cleared bitmap has equal channels and would pass as grey, so the alpha has to show that
    // something was drawn.
    EXPECT_GT(grey.a, 0);
}

// The fades have to end in the background's own colour or their edges would be seen, so the colour
// is read from the picture instead of being set by hand. A column added later has to receive it as
// well.
TEST_F(EditorBrowserTest, BackgroundColourIsTheCentrePixel)
{
    Bitmap& b = browser->backgroundImage->bitmap();
    const Color centre = b.getPixel({b.logicalWidth() / 2, b.logicalHeight() / 2});
    EXPECT_EQ(browser->backgroundColour, centre);
    EXPECT_EQ(browser->fadeOverlay->colour.get(), centre);
    EXPECT_EQ(browser->activeLineOverlay->colour.get(), centre);
    browser->addColumn(browser->rootFolder);
    EXPECT_EQ(browser->columns[0]->fadeOverlay().colour.get(), centre);
}

// A point one unit to the right of the pane gives 0, so clicks there pass the browser by. The
// plane behind it does take hits, and its mouse-down event is one the browser listens to.
TEST_F(EditorBrowserTest, HitTestTakesOnlyTheContentPane)
{
    setRoot(800, 450);
    const Rect pane = browser->contentPane->bounds.get();
    EXPECT_EQ(browser->hitAlpha({pane.left + 10, pane.top + 10}), 255);
    EXPECT_EQ(browser->hitAlpha({pane.right + 1, pane.top + 10}), 0);
    EXPECT_EQ(browser->backgroundPlane->hitAlpha({3, 3}), 255);
}

// Columns are inserted before the details pane, and hasPreviousColumn is false for the first one
// alone. The toolbar lies under that first column, so it alone gets an inset: 76 with one extra
// button, and 0 for the second.
TEST_F(EditorBrowserTest, ColumnsGetTheBrowsersLooksAndPlace)
{
    browser->addToolbarButton("One", "", [] {});
    browser->addColumn(browser->rootFolder);
    browser->addColumn(browser->rootFolder + "Sub");
    ASSERT_EQ(browser->columns.size(), 2u);
    const auto& bar = browser->columnBar->childList();
    ASSERT_EQ(bar.size(), 3u);
    EXPECT_EQ(bar[0], browser->columns[0]);
    EXPECT_EQ(bar[1], browser->columns[1]);
    EXPECT_EQ(bar[2], browser->details) << "the details pane stays last";
    EXPECT_FALSE(browser->columns[0]->hasPreviousColumn.get());
    EXPECT_TRUE(browser->columns[1]->hasPreviousColumn.get());
    EXPECT_FLOAT_EQ(browser->columns[0]->bottomInset.get(), 76);
    EXPECT_FLOAT_EQ(browser->columns[1]->bottomInset.get(), 0);
    EXPECT_EQ(browser->columns[0]->hitThreshold.get(), 56);
    EXPECT_EQ(browser->columns[0]->images[1], browser->bitmaps[1].get());
    EXPECT_EQ(browser->columns[0]->images[2], browser->bitmaps[2].get());
}

// Assigning the property does the work: it stores the path and hands the entry to the columns.
// Clearing it empties the path too, and it is done before the local entry goes out of scope.
TEST_F(EditorBrowserTest, SelectedEntryReachesEveryColumn)
{
    browser->addColumn(browser->rootFolder);
    PresetEntry entry(browser->rootFolder + "A.klp");
    browser->selectedEntry = &entry;
    EXPECT_EQ(browser->selectedPath, entry.path);
    EXPECT_EQ(browser->columns[0]->activeEntry.get(), &entry);
    browser->selectedEntry = nullptr;
    EXPECT_EQ(browser->selectedPath, "");
}

// The two controls differ in height alone, 37 against 5, so the copied value can only have come
// through the accessors.
TEST_F(EditorBrowserTest, CopyFloatPropertyCopiesThroughTheAccessors)
{
    auto* a = new Control(*ui);
    auto* b = new Control(*ui);
    a->setBounds(0, 0, 10, 37);
    b->setBounds(0, 0, 10, 5);
    PresetBrowser::copyFloatPropertyFrom(b->heightAccessor, a->heightAccessor);
    EXPECT_FLOAT_EQ(b->height(), 37);
}

// The editor, the clipboard event, the preset cache and the menu outlive the browser, so a handler
// left behind would run on a deleted object. The counts are taken with no browser present, then
// with a new one, then after its removal.
TEST_F(EditorBrowserTest, DestructionRemovesEveryHandlerItAdded)
{
    // Removes the editor's first browser so that the counts in before are a true baseline.
    editor->presetBrowser.reset();
    // The plug-in may have no preset manager. The cache is then null, its counts are taken as 0
    // and its checks are skipped.
    PresetCache* cache = host.plugin().presetManager(-1) != nullptr ? host.plugin().presetManager(-1)->cache() : nullptr;
    const std::size_t before[] = {editor->customValuesRead.handlerCount(), editor->programChangesToggled.handlerCount(),
                                  ui->clipboardChangedEvent.handlerCount(),
                                  cache != nullptr ? cache->indexingChanged.handlerCount() : 0,
                                  cache != nullptr ? cache->presetsChanged.handlerCount() : 0,
                                  cache != nullptr ? cache->favoritesChanged.handlerCount() : 0};
    // For a plugin editor the new browser is kept by the editor itself, which is why the reset of
    // editor->presetBrowser further down destroys this one.
    browser = createPresetBrowser(editor.get());
    browser->addColumn(browser->rootFolder);
    EXPECT_EQ(editor->customValuesRead.handlerCount(), before[0] + 1);
    EXPECT_EQ(ui->clipboardChangedEvent.handlerCount(), before[2] + 1);
    // The test owns the menu and keeps it alive past the browser, so that its opening event can
    // still be examined and raised.
    auto* menu = new PopupMenu();
    browser->attachPresetButton(menu);
    EXPECT_TRUE(browser->optionsButton->visible.get());
    // Taken after attaching, so it includes the browser's own handler; one fewer is expected once
    // the browser is gone.
    const std::size_t menuHandlers = menu->openingEvent.handlerCount();
    // The pointer is saved because the plane is a child of the root and remains there after the
    // browser has been destroyed.
    Control* planeControl = browser->backgroundPlane;
    editor->presetBrowser.reset();

    EXPECT_EQ(editor->customValuesRead.handlerCount(), before[0]);
    EXPECT_EQ(editor->programChangesToggled.handlerCount(), before[1]);
    EXPECT_EQ(ui->clipboardChangedEvent.handlerCount(), before[2]);
    if (cache != nullptr) {
        EXPECT_EQ(cache->indexingChanged.handlerCount(), before[3]);
        EXPECT_EQ(cache->presetsChanged.handlerCount(), before[4]);
        EXPECT_EQ(cache->favoritesChanged.handlerCount(), before[5]);
    }
    EXPECT_EQ(menu->openingEvent.handlerCount(), menuHandlers - 1);
    EXPECT_EQ(planeControl->mouseDownEvent.handlerCount(), 0u);
    // Raising them now reaches nothing of the browser.
    editor->customValuesRead.notify();
    editor->programChangesToggled.notify();
    ui->clipboardChangedEvent.notify();
    menu->openingEvent.notify();
    planeControl->mouseDownEvent.notify();
    if (cache != nullptr) {
        cache->indexingChanged.notify();
        cache->presetsChanged.notify();
        cache->favoritesChanged.notify();
    }
    // Goes past the longest timer interval, 10750, so a timer that survived the browser would fire
    // within the test.
    ui->advance(11000);
    delete menu;
}

// An instance panel's browser: opens beside the instance's rectangle with an
// arrow, and slides in.
struct InstanceBrowserTest : EditorFixture
{
    // Set by the constructor and advanced by hand in run, since the slide-in depends on it.
    Animator* animator = nullptr;
    // Owned here, as the plain editor of this fixture doesn't keep it. Being a member of the
    // derived struct, it is destroyed before the interface and editor of the base.
    std::unique_ptr<PresetBrowser> browser;

    // The animator is given to the editor before the browser is created from that editor. The
    // images, insets and header height then turn the browser into the instance form; 13 + 24 + 35
    // = 72 is the sum that the height checks use.
    InstanceBrowserTest()
    {
        animator = new Animator(*ui);
        setAnimator(*editor, animator);
        browser.reset(createPresetBrowser(editor.get()));
        browser->setImage(7, "PresetBrowserBackgroundInstance.png");
        browser->setImage(8, "PresetBrowserBackgroundInstanceArrow.png");
        browser->contentInsets = Rect(24, 13, 24, 24);
        browser->headerHeight = 35;
        browser->frameInsets = Rect(8, 8, 8, 8);
    }
    // Sets the rectangle first and the anchor point, its centre, second, so both agree when the
    // layout runs. Side placement and height come from the rectangle.
    void anchorTo(Rect r)
    {
        browser->anchorRect = r;
        browser->setAnchorPoint({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        browser->layout();
        browser->layoutFrame();
    }
    // Moves the clock in steps of 10 ms and steps the animator after each, so animations see a
    // steady frame rate. A time that is no multiple of 10 is rounded up to the next step.
    void run(int ms)
    {
        for (int t = 0; t < ms; t += 10) {
            ui->advance(10);
            animator->stepAnimations();
        }
    }
};

// The arrow picture is 16 wide, so the panel is 244 + 16 = 260 wide and the pane starts at 8,
// under half the arrow. The resting place is the rectangle's right edge less that half, 212, and
// before the slide the panel stands at 200.
TEST_F(InstanceBrowserTest, OpensBesideTheInstanceWithTheArrow)
{
    ASSERT_NE(browser->arrowImage, nullptr);
    const float arrow = browser->arrowImage->width();
    anchorTo(Rect(100, 150, 220, 210));
    EXPECT_FLOAT_EQ(browser->width(), 244 + arrow);
    EXPECT_FLOAT_EQ(browser->contentPane->bounds.get().left, arrow / 2);
    // The rectangle is 60 high, less than the 72 of insets and header, so 72 is the need and the
    // total is 72 + 72 + 32 = 176.
    EXPECT_FLOAT_EQ(browser->height(), 72 + 72 + 32) << "need = max(T + B + X, 60), then the insets again";
    EXPECT_TRUE(browser->arrowImage->visible.get());
    // Not slid in yet: 12 px short of its place.
    EXPECT_FLOAT_EQ(browser->bounds.get().left, 220 - arrow / 2 - 12);
    EXPECT_FLOAT_EQ(browser->scrollArea->bounds.get().top, 13 + 35);
    // The header row: search field centred in the pane, buttons beside it.
    const Rect search = browser->searchBox->bounds.get();
    // The header row starts below the inset of 13 and is 35 high, so its middle is at 30.5. The
    // scroll area then begins at 48.
    EXPECT_FLOAT_EQ((search.top + search.bottom) / 2, 35.0f / 2 + 13);
    EXPECT_FLOAT_EQ((search.left + search.right) / 2, browser->contentPane->width() / 2);
    EXPECT_FLOAT_EQ(browser->favoritesButton->bounds.get().left, search.right + 6);
    EXPECT_FLOAT_EQ(browser->optionsButton->bounds.get().right, search.left - 6);
}

// Covers the start, the middle and the end of the slide. The panel stays 12 short of its place
// until slideIn is set.
TEST_F(InstanceBrowserTest, SlidesTwelvePixelsInOverTwoHundredMilliseconds)
{
    anchorTo(Rect(100, 150, 220, 210));
    const float arrow = browser->arrowImage->width();
    const float home = 220 - arrow / 2;
    EXPECT_FLOAT_EQ(browser->bounds.get().left, home - 12);
    browser->slideIn.set(true);
    run(100);
    const float half = browser->bounds.get().left;
    EXPECT_GT(half, home - 12);
    EXPECT_LT(half, home);
    // Halfway through the 200 ms the progress is 0.5 to the power of 0.25, about 0.84, so about
    // 10.1 of the 12 are already covered. The tolerance of 0.6 allows for the time steps.
    EXPECT_NEAR(half, home - 12 + 12 * std::pow(0.5f, 0.25f), 0.6f);
    // Brings the total to 210 ms, just past the end, so the panel must have arrived exactly.
    run(110);
    EXPECT_FLOAT_EQ(browser->bounds.get().left, home);
}

// Beside a right edge of 790 the panel would leave the root, so it is pushed back to end 8 before
// the root's edge: 800 - 260 - 8 = 532, and 520 before the slide. That is far from the anchor, so
// the arrow would point at nothing.
TEST_F(InstanceBrowserTest, ArrowHidesWhenThePanelIsPushedLeftOfTheAnchor)
{
    anchorTo(Rect(600, 150, 790, 210));
    const float w = browser->width();
    EXPECT_FLOAT_EQ(browser->bounds.get().left, 800 - w - 8 - 12);
    EXPECT_FALSE(browser->arrowImage->visible.get());
    // Within 6 px of the anchor the arrow still shows.
    anchorTo(Rect(300, 150, 420, 210));
    EXPECT_TRUE(browser->arrowImage->visible.get());
}

// The minimum applies to the pane and the arrow's width comes on top, so the panel is 260 wide in
// a root of 200.
TEST_F(InstanceBrowserTest, NarrowRootStillGetsTheMinimumWidthPlusTheArrow)
{
    ui->rootRef().setSize(200, 600);
    anchorTo(Rect(20, 150, 60, 210));
    EXPECT_FLOAT_EQ(browser->width(), 244 + browser->arrowImage->width());
}

TEST_F(InstanceBrowserTest, HitTestLeavesTheArrowBesideThePane)
{
    anchorTo(Rect(100, 150, 220, 210));
    const Rect a = browser->arrowImage->bounds.get();
    // One unit in from the arrow's left edge is the part that sticks out beside the pane. The
    // arrow is only drawn there and doesn't take the mouse.
    EXPECT_EQ(browser->hitAlpha({a.left + 1, (a.top + a.bottom) / 2}), 0);
    const Rect pane = browser->contentPane->bounds.get();
    EXPECT_EQ(browser->hitAlpha({(pane.left + pane.right) / 2, (pane.top + pane.bottom) / 2}), 255);
}

// A rectangle of 400 exceeds the 72 of insets and header, so it sets the need and gives 504. One
// of 570 would give 674 and is cut to 584, which leaves 8 above and 8 below.
TEST_F(InstanceBrowserTest, TallAnchorGivesTheHeight)
{
    anchorTo(Rect(100, 100, 220, 500));
    EXPECT_FLOAT_EQ(browser->height(), 400 + 72 + 32);
    anchorTo(Rect(100, 20, 220, 590));
    EXPECT_FLOAT_EQ(browser->height(), 600 - 16) << "at most the root less the frame insets";
    EXPECT_FLOAT_EQ(browser->bounds.get().top, 8);
}

// createPresetBrowser hands the browser to its caller here, so the fixture can destroy it. The
// plane is left on the root, hidden and without a handler, so a later mouse press on it can't
// reach the deleted browser.
TEST_F(InstanceBrowserTest, AnOwnerThatIsNoPluginEditorDoesNotKeepTheBrowser)
{
    EXPECT_EQ(browser->parentControl(), &ui->rootRef());
    Control* plane = browser->backgroundPlane;
    browser.reset();
    const auto& children = ui->rootRef().childList();
    EXPECT_EQ(std::count(children.begin(), children.end(), plane), 1) << "the plane stays on the root";
    EXPECT_FALSE(plane->visible.get());
    EXPECT_EQ(plane->mouseDownEvent.handlerCount(), 0u);
}

} // namespace
} // namespace gui::test
