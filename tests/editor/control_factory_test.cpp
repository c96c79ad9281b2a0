/*
 * Checks how ControlFactory creates, parents, sizes and positions controls, how buildPresetSubmenu
 * turns a folder of preset files into a menu, how the channel-count delegates switch controls, and
 * how ABButton paints its two halves. The ControlFactoryTest fixture wires a factory to the
 * fixture's editor and the interface root. setParent moves the factory's cursor, and calls such as
 * addControl, place and appendToBar depend on it, so the order of calls inside a test matters. The
 * preset tests work on real files in a temporary folder and need no editor.
 */
#include "editor/control_factory.h"

#include <fstream>

#include "editor/num_channels_delegates.h"
#include "interface_fixture.h"
#include "plugin/presets/preset_manager.h"
#include "support/temp_folder.h"

namespace gui::test {
namespace {

struct ControlFactoryTest : EditorFixture
{
    ControlFactory factory;

    ControlFactoryTest()
    {
        factory.owner = editor.get();
        factory.base = &ui->rootRef();
        // The two offsets differ, so that swapped axes or a dropped offset give a wrong number in
        // the position checks.
        factory.baseOffsetX = 5;
        factory.baseOffsetY = 7;
        // With a null cursor parent, new controls go directly under base until a test calls
        // setParent again.
        factory.setParent(nullptr);
    }
    // Builds a control without the factory, so its bounds are relative to the given parent and
    // carry no base offset.
    Control* child(Control* parent, float x, float y, float w, float h)
    {
        auto* c = new Control(*ui);
        c->parent = parent;
        c->setBounds(x, y, w, h);
        return c;
    }
    // Returns the first parameter whose limits match exactly, or null when there is none, which
    // callers have to check. Comparing floats with == works because the limits asked for are small
    // whole numbers that a float holds exactly.
    AbstractPluginParameter* parameterWithRange(float minimum, float maximum)
    {
        for (int i = 0; i < host.plugin().parameterCount(); ++i) {
            AbstractPluginParameter* p = host.plugin().parameter(i);
            if (p != nullptr && p->minValue() == minimum && p->maxValue() == maximum)
                return p;
        }
        return nullptr;
    }
};

// The nested parents start at 42, 49 in the window (30 + 12, 40 + 9), while the wanted spot is 15,
// 27. The factory has to subtract the parents' origins, which puts the control at -27, -22 inside
// inner. Adding the offset alone would be right only for a parent at the root's origin.
TEST_F(ControlFactoryTest, PlaceTwoLevelsBelowBaseUsesBaseCoordinates)
{
    Control* outer = child(&ui->rootRef(), 30, 40, 300, 300);
    Control* inner = child(outer, 12, 9, 200, 200);
    factory.setParent(inner);
    Control* c = factory.addControl(10, 20, 15, 16);
    EXPECT_EQ(c->parentControl(), inner);
    const BasicPoint<float> w = c->toWindow({0, 0});
    EXPECT_FLOAT_EQ(w.x, 10 + 5);
    EXPECT_FLOAT_EQ(w.y, 20 + 7);
    EXPECT_FLOAT_EQ(c->width(), 15);
    EXPECT_FLOAT_EQ(c->height(), 16);
}

// The cursor parent at 30, 40 must have no effect here: the control lands under base at 1 + 5 and
// 2 + 7.
TEST_F(ControlFactoryTest, AddControlAtIgnoresCursorParent)
{
    factory.setParent(child(&ui->rootRef(), 30, 40, 300, 300));
    Control* c = factory.addControlAt(1, 2, 3, 4);
    EXPECT_EQ(c->parentControl(), &ui->rootRef());
    EXPECT_FLOAT_EQ(c->bounds.get().left, 6);
    EXPECT_FLOAT_EQ(c->bounds.get().top, 9);
}

// In a vertical bar the length passed to appendToBar becomes the height, and the width comes from
// the bar, so the 10 x 10 control ends up 120 x 25.
TEST_F(ControlFactoryTest, AppendToEmptyVerticalBarKeepsPositionAndTakesWidth)
{
    ControlBar* bar = factory.addControlBar(0, 0, 120, 300);
    bar->orientation = orientationVertical;
    factory.setParent(bar);
    auto* c = new Control(*ui);
    c->setBounds(3, 4, 10, 10);
    factory.appendToBar(c, 25);
    // The bar lays its children out itself; the factory only sizes them.
    EXPECT_EQ(c->parentControl(), bar);
    EXPECT_FLOAT_EQ(c->width(), 120);
    EXPECT_FLOAT_EQ(c->height(), 25);

    // The second child starts at the first one's bottom edge, and its own x of 50 must not reduce
    // the width it takes from the bar.
    auto* d = new Control(*ui);
    d->setBounds(50, 0, 10, 10);
    factory.appendToBar(d, 30);
    EXPECT_FLOAT_EQ(d->bounds.get().top, c->bounds.get().bottom);
    EXPECT_FLOAT_EQ(d->width(), 120);
    EXPECT_FLOAT_EQ(d->height(), 30);
}

// The orientation is left at its default, which is horizontal: the length becomes the width and
// the bar's 40 the height. b starts at a's right edge even though it was created at x 0.
TEST_F(ControlFactoryTest, AppendToHorizontalBarGoesRightOfLastChild)
{
    ControlBar* bar = factory.addControlBar(0, 0, 300, 40);
    factory.setParent(bar);
    auto* a = new Control(*ui);
    a->setBounds(0, 0, 10, 10);
    factory.appendToBar(a, 20);
    auto* b = new Control(*ui);
    b->setBounds(0, 3, 10, 10);
    factory.appendToBar(b, 30);
    EXPECT_FLOAT_EQ(b->bounds.get().left, a->bounds.get().right);
    EXPECT_FLOAT_EQ(b->width(), 30);
    EXPECT_FLOAT_EQ(b->height(), 40);
}

// A pending flexible control wraps the next control that is placed, and only that one, because
// pendingFlexible goes back to null afterwards. Sizes pass in both directions: c takes its width
// from f, and f takes its height of 22 from c.
TEST_F(ControlFactoryTest, PendingFlexibleTakesTheNextControl)
{
    ControlBar* bar = factory.addControlBar(0, 0, 300, 40);
    factory.setParent(bar);
    FlexibleControl* f = factory.addPendingFlexibleControl(50, 10, 200, 2);
    EXPECT_EQ(factory.pendingFlexible, f);
    EXPECT_FLOAT_EQ(f->minimumLength.get(), 10);
    EXPECT_FLOAT_EQ(f->maximumLength.get(), 200);
    EXPECT_FLOAT_EQ(f->weight.get(), 2);
    auto* c = new Control(*ui);
    c->setBounds(0, 0, 10, 22);
    factory.place(c, 100, 100);
    EXPECT_EQ(c->parentControl(), f);
    EXPECT_EQ(factory.pendingFlexible, nullptr);
    EXPECT_FLOAT_EQ(c->width(), f->width());
    EXPECT_FLOAT_EQ(f->height(), 22);
    EXPECT_EQ(c->anchors.get(), 7);
}

TEST_F(ControlFactoryTest, ButtonsGetThresholdAndAnimator)
{
    Button* b = factory.addButton(1, 2, nullptr);
    EXPECT_EQ(b->hitThreshold.get(), 128);
    Knob* k = factory.addKnob(1, 2, nullptr);
    EXPECT_EQ(k->hitThreshold.get(), 240);
    ToggleButton* t = factory.addToggleButton(0, 0, 77, nullptr);
    EXPECT_FLOAT_EQ(t->width(), 77);
}

// The button's left edge is 100 + 5 = 105 and the label starts at 20 + 5 = 25, so the label is 80
// wide. Auto sizing has to be off, or the text could change that width.
TEST_F(ControlFactoryTest, ButtonLabelSitsLeftOfButtonBelowIt)
{
    Button* b = factory.addButton(100, 10, nullptr);
    b->setSize(30, 18);
    Label* l = factory.addButtonLabel(20, b);
    EXPECT_FALSE(l->autoSize.get());
    EXPECT_FLOAT_EQ(l->bounds.get().left, 25);
    EXPECT_FLOAT_EQ(l->bounds.get().right, b->bounds.get().left);
    EXPECT_FLOAT_EQ(l->height(), 18);
    EXPECT_EQ(l->verticalLayout.get(), layoutCentre);
    // The label is created after the button, yet the button stays last in the child list, so the
    // label has to be inserted ahead of it.
    EXPECT_EQ(ui->rootRef().childList().back(), b);
}

// The range 0 to 3 includes both ends, hence four texts, and item i shows the text for value i.
// The size check is an ASSERT because the loop below indexes the texts.
TEST_F(ControlFactoryTest, ParameterRangeFillsSelectItems)
{
    AbstractPluginParameter* p = parameterWithRange(0, 3);
    ASSERT_NE(p, nullptr);
    ImageSelectButton* s = factory.addImageSelectButton(0, 0, nullptr, p);
    ASSERT_EQ(s->itemTexts.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s->itemTexts[static_cast<std::size_t>(i)], p->valueText(static_cast<float>(i)));
    EXPECT_EQ(s->minimum.get(), 0);
    EXPECT_EQ(s->maximum.get(), 3);
}

// The opacity argument counts only when disabling: enabling goes back to 255 although 90 is passed
// again.
TEST_F(ControlFactoryTest, EnablingSetsOpacity)
{
    Control* c = factory.addControl(0, 0, 10, 10);
    setControlEnabled(c, false, 90);
    EXPECT_FALSE(c->enabled.get());
    EXPECT_EQ(c->alpha.get(), 90);
    setControlEnabled(c, true, 90);
    EXPECT_TRUE(c->enabled.get());
    EXPECT_EQ(c->alpha.get(), 255);
}

// --- preset submenus ---------------------------------------------------------

struct RecordingPresetListener : PresetListener
{
    // Keeps the pointer without copying the entry, so chosen may be read only while that entry
    // still exists.
    void presetSelected(PresetEntry* entry) override { chosen = entry; }
    PresetEntry* chosen = nullptr;
};

// The parent directories come first because ofstream does not create them. The temporary stream
// closes at the end of its statement, so the file is complete before a PresetFolder looks at the
// directory.
void touch(const std::filesystem::path& p)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// Searches one level only and returns the first item with exactly this text, or null. A MenuItem
// can be passed as the menu, which is how the tests look inside a submenu.
MenuItem* itemNamed(Menu& m, const std::string& text)
{
    for (int i = 0; i < m.count(); ++i)
        if (m.item(i)->text.get() == text)
            return m.item(i);
    return nullptr;
}

TEST(PresetSubmenu, EmptyFolderGivesOneDisabledEntry)
{
    testsupport::TempFolder dir;
    PresetFolder folder(dir.path().string(), ".qxp", 1000);
    Menu menu;
    buildPresetSubmenu(&menu, folder, nullptr, 0, std::string());
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.item(0)->text.get(), "(No Presets)");
    EXPECT_FALSE(menu.item(0)->enabled.get());
    EXPECT_EQ(menu.value.get(), folder.path());
}

// Both folders hold a Kick, so the check mark has to come from the full path and not from the
// entry's name. The folder that leads to the current preset is checked as well, while its other
// preset, the other folder and the top-level preset stay unchecked.
TEST(PresetSubmenu, ChecksCurrentPresetAndItsFolderChainOnly)
{
    testsupport::TempFolder dir;
    touch(dir.path() / "Drums" / "Kick.qxp");
    touch(dir.path() / "Drums" / "Snare.qxp");
    touch(dir.path() / "Drums2" / "Kick.qxp");
    touch(dir.path() / "Top.qxp");
    PresetFolder folder(dir.path().string(), ".qxp", 1000);
    const std::string current = (dir.path() / "Drums" / "Kick.qxp").string();
    RecordingPresetListener listener;
    Menu menu;
    buildPresetSubmenu(&menu, folder, &listener, 0, current);

    MenuItem* drums = itemNamed(menu, "Drums");
    MenuItem* drums2 = itemNamed(menu, "Drums2");
    ASSERT_NE(drums, nullptr);
    ASSERT_NE(drums2, nullptr);
    EXPECT_TRUE(drums->checked.get());
    EXPECT_FALSE(drums2->checked.get());
    MenuItem* kick = itemNamed(*drums, "Kick");
    ASSERT_NE(kick, nullptr);
    EXPECT_TRUE(kick->checked.get());
    EXPECT_EQ(kick->value.get(), current);
    EXPECT_FALSE(itemNamed(*drums, "Snare")->checked.get());
    EXPECT_FALSE(itemNamed(*drums2, "Kick")->checked.get());
    EXPECT_FALSE(itemNamed(menu, "Top")->checked.get());
    EXPECT_EQ(drums->value.get(), folder.subfolders()[0]->path());

    // Selecting an item has to reach the listener with the entry itself, not just with its text.
    kick->select();
    ASSERT_NE(listener.chosen, nullptr);
    EXPECT_EQ(listener.chosen->path, current);
}

// With flag bit 0 set the item shows the entry's label, otherwise the plain file name without
// extension. The second build goes into the same menu and must change item 0, so entries from the
// first build may not stay in front.
TEST(PresetSubmenu, LabelsWithFlagBitZero)
{
    testsupport::TempFolder dir;
    touch(dir.path() / "A.qxp");
    PresetFolder folder(dir.path().string(), ".qxp", 1000);
    const_cast<PresetEntry&>(*folder.presets()[0]).setProgramNumber(0, 4);
    Menu menu;
    buildPresetSubmenu(&menu, folder, nullptr, 1, std::string());
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.item(0)->text.get(), folder.presets()[0]->label);
    buildPresetSubmenu(&menu, folder, nullptr, 0, std::string());
    EXPECT_EQ(menu.item(0)->text.get(), "A");
}

// --- channel-count delegates ---------------------------------------------------

TEST_F(ControlFactoryTest, EnableDelegateDimsForMono)
{
    auto* c = new ValueControl(*ui);
    c->parent = &ui->rootRef();
    NumChannelsControlEnableDelegate d(c);
    // Mono comes first, so the later counts also show that the delegate enables the control again
    // and restores full opacity.
    for (int n : {1, 2, 6}) {
        d.channelCountChanged(n);
        EXPECT_EQ(c->alpha.get(), n == 1 ? 90 : 255) << n;
        EXPECT_EQ(c->enabled.get(), n != 1) << n;
    }
}

TEST_F(ControlFactoryTest, ShowDelegateModes)
{
    auto* c = new ValueControl(*ui);
    c->parent = &ui->rootRef();
    struct Case { int mode, count; bool shown; };
    // With a reference count of 2, mode 0 shows the control at exactly 2, mode 2 from 2 upwards,
    // mode 1 at 1 but not at 2, and mode 3 at 1 but not at 4. One control serves all rows, so each
    // delegate has to set visibility both ways.
    for (const Case k : {Case{2, 1, false}, Case{2, 2, true}, Case{2, 8, true}, Case{0, 2, true}, Case{0, 3, false},
                         Case{1, 2, false}, Case{1, 1, true}, Case{3, 1, true}, Case{3, 4, false}}) {
        NumChannelsControlDelegate d(c, 2, k.mode);
        d.channelCountChanged(k.count);
        EXPECT_EQ(c->visible.get(), k.shown) << k.mode << " " << k.count;
    }
}

// Two delegates share one parameter and one popup item. The first shows its control at exactly two
// channels and the second at other counts, so one control is visible at a time and owns both the
// parameter binding and the popup item.
TEST_F(ControlFactoryTest, PopupDelegatesHandOverParameterAndItem)
{
    AbstractPluginParameter* p = host.plugin().parameter(0);
    auto* popup = new PopupButton(*ui, nullptr, 1);
    popup->parent = &ui->rootRef();
    auto* stereo = new ValueControl(*ui);
    auto* other = new ValueControl(*ui);
    stereo->parent = &ui->rootRef();
    other->parent = &ui->rootRef();
    auto* first = new NumChannelsPopupControlDelegate(stereo, 2, 0);
    auto* second = new NumChannelsPopupControlDelegate(other, 2, 1);
    for (auto* d : {first, second}) {
        d->parameter = p;
        d->popupButton = popup;
        d->itemIndex = 0;
        d->itemRect = BasicRect<float>{1, 2, 3, 4};
        editor->addChannelLayoutDelegate(d);
    }
    const auto index = static_cast<std::size_t>(p->index());
    // The run starts and ends at 2 to show that the binding is handed back. At 2 the second
    // delegate runs last and hides its control, and it must not overwrite what the first has just
    // bound.
    for (int n : {2, 1, 6, 2}) {
        first->channelCountChanged(n);
        second->channelCountChanged(n);
        ValueControl* expected = n == 2 ? stereo : other;
        EXPECT_TRUE(expected->visible.get()) << n;
        EXPECT_FALSE((n == 2 ? other : stereo)->visible.get()) << n;
        EXPECT_EQ(editor->bindings[index].control, expected) << n;
        EXPECT_EQ(popup->items[0].control, expected) << n;
        EXPECT_FLOAT_EQ(popup->items[0].rect.right, 3) << n;
    }
}

} // namespace
} // namespace gui::test

#include "editor/ab_button.h"
#include "gui/core/text.h"
#include "support/gui/recording_canvas.h"

namespace gui::test {
namespace {

TEST_F(ControlFactoryTest, ABButtonDimsTheSideThatIsNotCurrent)
{
    ABButton* b = factory.addABButton(nullptr);
    ASSERT_NE(b->segment(0), nullptr);
    ASSERT_NE(b->firstPart, nullptr);
    EXPECT_EQ(b->segment(0)->text.get(), "A/B");
    EXPECT_FLOAT_EQ(b->width(), 24);
    EXPECT_EQ(b->hitThreshold.get(), 128);
    Color c = b->segment(0)->colour.get();
    c.a = 200;
    b->segment(0)->colour = c;
    b->segment(0)->bold = true;
    // Alpha 200 scaled by 90/255 in integer arithmetic with rounding: 18000 + 128 = 18128, plus
    // 18128 / 256 = 70 gives 18198, and dividing by 256 gives 71. The exact value is 70.6.
    const int dimmed = (200 * 90 + 128 + (200 * 90 + 128) / 256) / 256;
    struct Case { int state; const char* first; const char* second; int firstAlpha, secondAlpha; };
    // The slash belongs to the side that is current, which keeps alpha 200 while the other side
    // drops to 71. The same button is painted in both states, so the parts have to be refreshed on
    // each paint.
    for (const Case k : {Case{0, "A/", "B", 200, dimmed}, Case{1, "A", "/B", dimmed, 200}}) {
        b->compareState = k.state;
        RecordingCanvas rec;
        Canvas canvas(&rec);
        canvas.clip = Rect(0, 0, 200, 50);
        b->paintTextSegments(canvas, Point(3, 4));
        EXPECT_EQ(b->firstPart->text.get(), k.first);
        EXPECT_EQ(b->secondPart->text.get(), k.second);
        EXPECT_EQ(b->firstPart->colour.get().a, k.firstAlpha);
        EXPECT_EQ(b->secondPart->colour.get().a, k.secondAlpha);
        EXPECT_TRUE(b->secondPart->bold.get());
        const auto draws = rec.only("drawBitmap");
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_FLOAT_EQ(draws[0].rect.left, 3);
        EXPECT_FLOAT_EQ(draws[1].rect.left, 3 + b->firstPart->width());
        // The dimming sits in the text colour's alpha, so the bitmaps themselves are drawn at full
        // opacity; lowering both would dim the side twice.
        EXPECT_EQ(draws[0].opacity, 255);
        EXPECT_EQ(draws[1].opacity, 255);
    }
}

// A disabled button takes the ordinary path and draws its text as one bitmap instead of two
// halves.
TEST_F(ControlFactoryTest, DisabledABButtonDrawsLikeAButton)
{
    ABButton* b = factory.addABButton(nullptr);
    b->enabled = false;
    RecordingCanvas rec;
    Canvas canvas(&rec);
    canvas.clip = Rect(0, 0, 200, 50);
    b->paintTextSegments(canvas, Point(3, 4));
    EXPECT_EQ(rec.only("drawBitmap").size(), 1u);
    EXPECT_EQ(b->firstPart->text.get(), "");
}

} // namespace
} // namespace gui::test
