/*
 * Tests a button that shows one cell of an image strip and opens a menu of the cells to choose
 * from. Synthetic strips in the resource overrides give each cell its own colour, so one pixel
 * tells which cell was drawn. make builds a button whose value is a cell index; the tests then
 * either place the menu directly and check its bounds, or click through the window to open it and
 * choose. While open, the menu holds the mouse capture, and some effects, such as letting go of
 * it, are checked after ui.tick(). Chained buttons, help texts, the wheel and ownership of strips
 * and menus are covered too.
 */
#include "gui/controls/image_select_button.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gui/controls/popup_button.h"
#include "gui/core/animator.h"
#include "gui/core/canvas.h"
#include "platform/resources.h"
#include "support/gui/control_tree_fixture.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/png_builder.h"
#include "support/gui/recording_value_listener.h"

namespace gui {
namespace {

using test::PixelProbe;

// The colour of cell i of a synthetic strip, and of the multiple-value image.
Color cellColour(int i)
{
    // Cell 2, for example, is 140, 120, 90. The channels fit in a byte for cells 0 to 4; from cell
    // 5 on red would wrap around (40 + 250 = 290).
    return Color{std::uint8_t(40 + 50 * i), std::uint8_t(200 - 40 * i), 90, 255};
}
const Color multipleColour{250, 250, 20, 255};

// A PNG in the resource overrides for one test: cells of the strip in their
// colours, side by side or stacked.
class ScopedStrip
{
public:
    ScopedStrip(const std::string& name, int width, int height, int cells, bool vertical, bool solid = false)
        : key(name)
    {
        testsupport::PngBuilder png;
        png.width = std::uint32_t(width);
        png.height = std::uint32_t(height);
        png.pixel = [=](std::uint32_t x, std::uint32_t y) {
            // Multiplying before dividing maps a pixel to its cell in whole numbers: in a strip of
            // 4 cells and 120 px, x = 29 gives 116 / 120 = 0 and x = 30 gives 120 / 120 = 1.
            const Color c = solid ? multipleColour
                                  : cellColour(vertical ? int(y) * cells / height : int(x) * cells / width);
            return std::vector<std::uint8_t>{c.r, c.g, c.b, 255};
        };
        resourceOverrides()[key] = png.build();
    }
    // The override disappears with the object, so a bitmap has to be loaded from this name while
    // the strip is alive.
    ~ScopedStrip() { resourceOverrides().erase(key); }

private:
    std::string key;
};

// The strips are members, so their names can be loaded throughout a test. The destructor's body
// runs before members are destroyed, so the buttons go first and the overrides after them.
struct ImageSelectButtonTest : test::ControlTreeTest
{
    ScopedStrip row{"Row.png", 120, 30, 4, false};
    ScopedStrip column{"Column.png", 30, 90, 3, true};
    ScopedStrip multiple{"Multiple.png", 30, 30, 1, false, true};
    ScopedStrip panel{"Panel.png", 160, 40, 1, false, true};

    ~ImageSelectButtonTest() override { root.deleteChildren(); }

    // The orientation decides how the strip is cut: Row.png is 4 cells side by side, Column.png is
    // 3 stacked, and both give cells of 30 by 30. The maximum is set to the last index so that
    // each value has a cell.
    ImageSelectButton* make(BasicRect<float> r, bool vertical = false)
    {
        auto* b = new ImageSelectButton(ui);
        b->setBoundsRect(r);
        b->parent = &root;
        if (vertical) {
            b->orientation = orientationVertical;
            b->setImageFiles("Column.png", "Column.png", 3);
        } else {
            b->setImageFiles("Row.png", "Row.png", 4);
        }
        b->maximum = b->itemCount - 1;
        return b;
    }
    // A vertical text-mode button: a background twice as wide as a cell.
    ImageSelectButton* makeTextButton(BasicRect<float> r, const std::vector<std::string>& texts)
    {
        ImageSelectButton* b = make(r, true);
        // The background is what allows texts: a vertical button without one has showTexts false,
        // as CellsOfTheStrips checks.
        b->loadBackgroundImage("Panel.png");
        for (const std::string& t : texts)
            b->addItem(t);
        return b;
    }
    static BasicRect<float> boundsOf(const Control* c) { return c->bounds.get(); }
};

TEST_F(ImageSelectButtonTest, CellsOfTheStrips)
{
    ImageSelectButton* h = make({20, 20, 50, 50});
    EXPECT_EQ(h->itemCount, 4);
    EXPECT_EQ(h->itemWidth, 30);
    EXPECT_EQ(h->itemHeight, 30);
    ImageSelectButton* v = make({100, 20, 130, 50}, true);
    EXPECT_EQ(v->itemWidth, 30);
    EXPECT_EQ(v->itemHeight, 30);
    EXPECT_EQ(v->itemVisible, (std::vector<std::int32_t>{1, 1, 1}));
    EXPECT_FALSE(v->showTexts); // no background
    // The button shows the value's cell.
    h->value = 2;
    PixelProbe probe(*h, 1.0f, "image_select_cell");
    EXPECT_PIXEL(probe, 15, 15, cellColour(2), 1);
}

TEST_F(ImageSelectButtonTest, StripsTheCallerKeepsAreDrawnAndLeftAlone)
{
    // This bitmap belongs to the test and not to the button. It is destroyed when the test body
    // ends, before the fixture deletes the controls, so a button must not still be using it then.
    Bitmap column(&ui.deviceBacking);
    column.load("Column.png");
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->orientation = orientationVertical;
    b->setItemStrips(&column, &column, 3);
    EXPECT_EQ(b->normalStrip(), &column);
    EXPECT_EQ(b->itemWidth, 30);
    EXPECT_EQ(b->itemHeight, 30);
    b->maximum = 2;
    b->value = 1;
    PixelProbe probe(*b, 1.0f, "image_select_kept_strip");
    EXPECT_PIXEL(probe, 15, 15, cellColour(1), 1);
    // Loading files again makes strips of the button's own.
    b->setImageFiles("Row.png", "Row.png", 4);
    // Loading files must replace the button's reference with a new strip instead of loading into
    // or freeing the borrowed one; the caller's bitmap still measures 90 high.
    EXPECT_NE(b->normalStrip(), &column);
    EXPECT_FLOAT_EQ(column.logicalHeight(), 90.0f);
    // The borrowed strip is set again so that the button is deleted while holding it. Reading the
    // width afterwards checks that the bitmap outlived the button.
    b->setItemStrips(&column, &column, 3);
    delete b;
    EXPECT_FLOAT_EQ(column.logicalWidth(), 30.0f);
}

TEST_F(ImageSelectButtonTest, NoItemsLeaveNoCells)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    // A negative count is treated as zero. The button must then draw nothing and its menu must
    // find no item, yet it still reports the wheel as handled.
    for (int n : {0, -3}) {
        b->setItemCount(n);
        EXPECT_EQ(b->itemCount, 0);
        EXPECT_EQ(b->itemWidth, 0);
        EXPECT_TRUE(b->itemVisible.empty());
        PixelProbe probe(*b, 1.0f, "image_select_empty");
        EXPECT_EQ(probe.pixel(15, 15).a, 0);
        EXPECT_TRUE(input.wheel({30, 30}, 1));
        EXPECT_EQ(b->menu()->itemAt({5, 5}), -1);
    }
}

TEST_F(ImageSelectButtonTest, MenuOpensBelowAboveOrBeside)
{
    // Below: the whole strip under the button, moved by the offset.
    ImageSelectButton* b = make({20, 20, 50, 50});
    // The menu starts at 20 + 2 across and 50 + 3 down. Its width is the strip plus side insets
    // and extra width, 120 + 4 + 6 + 3 = 133; its height is 30 + 5 + 7 = 42.
    b->popupOffset = BasicPoint<float>{2, 3};
    b->contentInsets = BasicRect<float>{4, 5, 6, 7};
    b->extraWidth = 3;
    b->menu()->place();
    EXPECT_EQ(boundsOf(b->menu()), (BasicRect<float>{22, 53, 22 + 133, 53 + 42}));
    // Above when it would leave the window at the bottom.
    ImageSelectButton* low = make({20, 760, 50, 790});
    // The menu is 30 + 5 = 35 high and would end at 790 + 35 = 825. Placed above, it is pushed
    // down by its bottom inset of 5, so the inset overlaps the button and the cells end at the
    // button's top edge.
    low->contentInsets = BasicRect<float>{0, 0, 0, 5};
    low->menu()->place();
    EXPECT_EQ(boundsOf(low->menu()), (BasicRect<float>{20, 760 - 35 + 5, 140, 760 + 5}));
}

TEST(ImageSelectMenuPlace, BesideAtTheTopWhenNeitherFits)
{
    ScopedStrip column{"Column.png", 30, 90, 3, true};
    // A window 100 high forces the case: the column needs 90, and a button from 30 to 60 leaves 40
    // below and 30 above. The interface is local, so the controls are deleted by hand at the end
    // of the test.
    test::HeadlessInterface ui{400, 100};
    RootControl& root = *ui.rootControl();
    auto make = [&](BasicRect<float> r) {
        auto* b = new ImageSelectButton(ui);
        b->setBoundsRect(r);
        b->parent = &root;
        b->orientation = orientationVertical;
        b->setImageFiles("Column.png", "", 3);
        b->contentInsets = BasicRect<float>{0, 0, 4, 0};
        b->menu()->place();
        return b->menu()->bounds.get();
    };
    // The menu is 30 + 4 = 34 wide. It fits from 60 to 94 here; a button ending at 400 has no room
    // on its right; one from 10 to 390 has none on either side, and the left position, 10 - 34 + 4
    // = -20, becomes 0.
    EXPECT_EQ(make({20, 30, 60, 60}), (BasicRect<float>{60, 0, 94, 90}));
    // No room on the right: left of the button, the right inset overlapping it.
    EXPECT_EQ(make({360, 30, 400, 60}), (BasicRect<float>{360 - 34 + 4, 0, 360 + 4, 90}));
    // And never left of the window.
    EXPECT_EQ(make({10, 30, 390, 60}), (BasicRect<float>{0, 0, 34, 90}));
    root.deleteChildren();
}

TEST_F(ImageSelectButtonTest, OpeningClickKeepsTheMenuOpenAndACellChooses)
{
    test::RecordingValueListener listener;
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->listener = &listener;
    ImageSelectButton::ImageMenu& m = *b->menu();
    // The release of the opening click must not count as a choice or as a click outside. The menu
    // is also the last child of root now, which puts it in front of its siblings.
    input.click({30, 30});
    EXPECT_TRUE(m.open);
    EXPECT_EQ(m.alpha.get(), 255);
    EXPECT_EQ(root.mouseCapture(), &m);
    EXPECT_EQ(root.childList().back(), &m);
    EXPECT_EQ(b->pressShift, 1);
    // The third cell of the row below the button.
    input.click({20 + 75, 60});
    EXPECT_EQ(b->value.get(), 2);
    EXPECT_FALSE(m.open);
    EXPECT_EQ(m.alpha.get(), 0);
    EXPECT_EQ(b->pressShift, 0);
    ui.tick();
    EXPECT_NE(root.mouseCapture(), &m);
    EXPECT_FALSE(listener.phases().empty());
    // A second click on the button closes the open menu without a choice.
    input.click({30, 30});
    ASSERT_TRUE(m.open);
    input.click({30, 30});
    EXPECT_FALSE(m.open);
    EXPECT_EQ(b->value.get(), 2);
}

TEST_F(ImageSelectButtonTest, ClickOutsideClosesWithoutAChoice)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->value = 1;
    input.click({30, 30});
    ASSERT_TRUE(b->menu()->open);
    input.click({300, 300});
    EXPECT_FALSE(b->menu()->open);
    EXPECT_EQ(b->value.get(), 1);
    EXPECT_EQ(b->pressShift, 0);
    // Losing the capture to another control closes it on the next tick.
    input.click({30, 30});
    ASSERT_TRUE(b->menu()->open);
    auto* other = add("other", {200, 200, 220, 220});
    // Taking the capture away does not close the menu inside this call; the menu notices at the
    // next tick, so code in between still sees it open.
    root.setMouseCapture(other);
    EXPECT_TRUE(b->menu()->open);
    ui.tick();
    EXPECT_FALSE(b->menu()->open);
    EXPECT_EQ(b->value.get(), 1);
}

TEST_F(ImageSelectButtonTest, MenuFadesWithTheButtonsAnimator)
{
    // A local of the test body is destroyed before the fixture's destructor runs, so the buttons
    // that point to this animator have to be deleted in the body.
    Animator animator{ui};
    animator.enabled = true;
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->animator = &animator;
    EXPECT_EQ(b->menu()->fadeFlags, 1);
    input.click({30, 30});
    // With an enabled animator the menu is open at once but its alpha is still on the way to 255;
    // without one it jumps there, as the opening-click test shows.
    EXPECT_LT(b->menu()->alpha.get(), 255);
    ui.advance(250);
    EXPECT_EQ(b->menu()->alpha.get(), 255);
    input.click({300, 300});
    ui.advance(250);
    EXPECT_EQ(b->menu()->alpha.get(), 0);
    root.deleteChildren(); // before the animator
}

TEST_F(ImageSelectButtonTest, MultipleValuesShowTheirImageOrTheMirroredItem)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->value = 2;
    // Without an image for differing values the button falls back on the cell of its own value,
    // and the centre pixel shows which cell that is.
    b->linkedValuesDiffer = true;
    {
        PixelProbe probe(*b, 1.0f, "image_select_mirrored");
        EXPECT_PIXEL(probe, 15, 15, cellColour(2), 1);
    }
    auto* withImage = new ImageSelectButton(ui);
    withImage->setBoundsRect({60, 20, 90, 50});
    withImage->parent = &root;
    withImage->setImageFiles("Row.png", "Row.png", 4, "Multiple.png", "Multiple.png");
    withImage->maximum = 3;
    withImage->value = 2;
    withImage->linkedValuesDiffer = true;
    PixelProbe probe(*withImage, 1.0f, "image_select_multiple");
    EXPECT_PIXEL(probe, 15, 15, multipleColour, 1);
    withImage->linkedValuesDiffer = false;
    PixelProbe single(*withImage, 1.0f, "image_select_single");
    EXPECT_PIXEL(single, 15, 15, cellColour(2), 1);
}

TEST_F(ImageSelectButtonTest, ChainedButtonsShareOneMenuInSections)
{
    ImageSelectButton* first = makeTextButton({20, 20, 80, 50}, {"One", "Two", "Three"});
    ImageSelectButton* second = makeTextButton({20, 60, 80, 90}, {"Four", "Five", "Six"});
    ASSERT_TRUE(first->showTexts);
    // The first button's menu now lists both buttons' items under one running index: 0 to 2 are
    // its own, 3 to 5 the companion's.
    first->setCompanion(second);
    EXPECT_EQ(second->orientation.get(), orientationVertical);
    // A hidden item loses its row but keeps its index. At y = 125 the point is 33 below the second
    // section's start at 92, in its second row; that row holds the third item, so the index is 3 +
    // 2 = 5.
    second->itemVisible[1] = 0;
    ImageSelectButton::ImageMenu& m = *first->menu();
    m.place();
    // Three rows, the gap, two rows.
    EXPECT_FLOAT_EQ(m.height(), 30 * 3 + 2 + 30 * 2);
    EXPECT_EQ(m.itemAt({5, 5}), 0);
    EXPECT_EQ(m.itemAt({5, 95}), 3);  // below the gap: the second button's first item
    EXPECT_EQ(m.itemAt({5, 125}), 5); // its hidden item is not counted
    EXPECT_EQ(m.itemAt({5, 200}), -1);
    // Hidden items are not drawn: the last row shows the second button's third cell.
    m.alpha = 255;
    {
        PixelProbe probe(m, 1.0f, "image_select_sections");
        EXPECT_PIXEL(probe, 20, 92 + 45, cellColour(2), 1);
        EXPECT_PIXEL(probe, 20, 92 + 15, cellColour(0), 1);
    }
    input.click({30, 30});
    ASSERT_TRUE(m.open);
    const BasicPoint<float> at = m.toWindow({20, 125});
    input.click(at);
    // Index 5 is turned back into the companion's own value, 5 - 3 = 2, and the button that owns
    // the menu keeps its value.
    EXPECT_EQ(second->value.get(), 2);
    EXPECT_EQ(first->value.get(), 0);
    EXPECT_FALSE(m.open);
}

TEST_F(ImageSelectButtonTest, HoveredCellShowsItsHelpText)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    const char* const help[] = {"First", "Second", "Third", "Fourth"};
    b->helpTexts = help;
    input.click({30, 30});
    ui.advance(1000);
    // The menu starts at x = 20, so 45 / 30 gives cell 1 and, further on, 105 / 30 gives cell 3.
    // Leaving the menu has to clear both the index and the hint.
    input.move({20 + 45, 60});
    EXPECT_EQ(b->menu()->hoveredIndex, 1);
    EXPECT_EQ(ui.helpHintText, "Second");
    input.move({20 + 105, 60});
    EXPECT_EQ(ui.helpHintText, "Fourth");
    input.move({300, 280});
    EXPECT_EQ(b->menu()->hoveredIndex, -1);
    EXPECT_EQ(ui.helpHintText, "");
}

TEST_F(ImageSelectButtonTest, WheelStepsOverVisibleItems)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    b->itemVisible[1] = 0;
    // Turning down raises the value here, opposite to FloatValueButton. From 0 the step passes the
    // hidden item 1 and lands on 2.
    EXPECT_TRUE(input.wheel({30, 30}, -1, 0, 1000));
    EXPECT_EQ(b->value.get(), 2);
    EXPECT_TRUE(input.wheel({30, 30}, 1, 0, 1000));
    EXPECT_EQ(b->value.get(), 0);
    EXPECT_TRUE(input.wheel({30, 30}, 1, 0, 1000));
    EXPECT_EQ(b->value.get(), 0); // no wrapping
}

TEST_F(ImageSelectButtonTest, HoverPopupStaysQuietRightAfterAChoice)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    auto* popupButton = new PopupButton(ui);
    popupButton->setBoundsRect({200, 20, 260, 44});
    popupButton->parent = &root;
    popupButton->behavior = PopupButton::PopupBehavior::hover;
    popupButton->setPopup(add("popup", {200, 50, 300, 150}));
    input.click({30, 30});
    input.click({20 + 15, 60});
    // A choice leaves this state in the interface, shared by all controls, and it holds back hover
    // popups for a while: a pointer arriving 100 later opens nothing even after resting for 400.
    EXPECT_EQ(ui.popupMenuState, 2);
    ui.advance(100);
    input.move({220, 30});
    ui.advance(400);
    EXPECT_FALSE(popupButton->popupOpen);
    // Later the hover opens it as usual.
    input.move({300, 280});
    ui.advance(400);
    input.move({220, 30});
    ui.advance(400);
    EXPECT_TRUE(popupButton->popupOpen);
    (void)b;
}

TEST_F(ImageSelectButtonTest, DestroyingTheButtonTakesItsMenu)
{
    ImageSelectButton* b = make({20, 20, 50, 50});
    const std::size_t children = root.childList().size();
    delete b;
    // Two children go because the menu is a child of root beside its button, not inside it.
    EXPECT_EQ(root.childList().size(), children - 2);
    // The other way round the button forgets the menu.
    ImageSelectButton* c = make({20, 20, 50, 50});
    delete c->menu();
    // The button's pointer must be cleared when the menu is deleted first; the click that follows
    // would otherwise reach a deleted menu.
    EXPECT_EQ(c->menu(), nullptr);
    input.click({30, 30});
}

} // namespace
} // namespace gui
