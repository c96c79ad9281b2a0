/*
 * Tests four widgets of the main editor: a gradient fill, an animation that moves a panel, a
 * slider's hit area and a button composed from strips of a skin image. The first three are covered
 * by one test each. The button tests share a fixture that puts three synthetic images into the
 * window's list before the button is made; red gives the source column and green the source image,
 * so a single pixel shows which part of which image was drawn.
 */
#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <string>

#include "editor/main/gradient_control.h"
#include "editor/main/knee_animation.h"
#include "editor/main/main_slider.h"
#include "editor/main/side_chain_button.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap_resource_list.h"
#include "support/gui/control_tree_fixture.h"
#include "gui/core/pixel.h"
#include "support/gui/pixel_probe.h"
#include "support/gui/headless_interface.h"
#include "support/gui/recording_plugin_adapter.h"

namespace gui::test {
namespace {

// A main editor on a window of its own that counts the threshold line's moves.
struct CountingEditor : QuellixInterface
{
    CountingEditor(GenericPlugin* plugin, InterfaceListener* listener)
        : QuellixInterface(new HeadlessInterface(740, 450), plugin, listener)
    {
    }
    // Replaces the real update, so a test sees how often the line is asked to move. Calls made
    // while the base constructor runs do not reach this override, and the count starts at 0.
    void updateThresholdLine() override { ++thresholdLineUpdates; }
    int thresholdLineUpdates = 0;
};

struct MainWidgetsTest : ControlTreeTest
{
    Animator animator{ui};
    // A destructor's body runs before the members are destroyed, so the controls are gone before
    // the animator they may use.
    ~MainWidgetsTest() override { root.deleteChildren(); }
};

TEST_F(MainWidgetsTest, GradientControlFillsTopToBottom)
{
    auto* g = new GradientControl(ui);
    // 101 rows put row 50 exactly in the middle, (50 + 0.5) / 101 = 0.5, where red and blue are
    // mixed in equal parts.
    g->setBounds(0, 0, 10, 101);
    g->parent = &root;
    g->gradient.addStop(Color{255, 0, 0, 255}, 0.0f);
    g->gradient.addStop(Color{0, 0, 255, 255}, 1.0f);
    PixelProbe probe(*g, 1.0f, "gradient_control");
    EXPECT_PIXEL(probe, 5, 0, Color(255, 0, 0, 255), 3);
    EXPECT_PIXEL(probe, 5, 100, Color(0, 0, 255, 255), 3);
    EXPECT_PIXEL(probe, 5, 50, Color(128, 0, 127, 255), 4);
    // Constant across.
    EXPECT_PIXEL(probe, 9, 30, probe.pixel(0, 30), 1);
}

TEST_F(MainWidgetsTest, KneeAnimationEasesAndMovesTheThresholdLineEachStep)
{
    animator.enabled = true;
    animator.rate = 40; // a frame every 25 ms
    auto* panel = add("knee", {0, 0, 100, 50});
    RecordingPluginAdapter host;
    NoListener listener;
    CountingEditor editor(&host.plugin(), &listener);
    auto* a = new QuellixInterface::KneeAnimation(&animator, panel, {100, 40}, &editor);
    // Set before the first frame, since progress is elapsed time over duration: 50 / 200 = 0.25.
    a->duration = 200;
    EXPECT_EQ(a->startPosition, (BasicPoint<float>{0, 0}));

    ui.advance(50); // progress 0.25: smoothstep 0.15625
    // Smoothstep is 3p² - 2p³, so 0.25 gives 0.1875 - 0.03125 = 0.15625. Times the 100 px across
    // that is 15.625, and times the 40 px down it is 6.25.
    EXPECT_NEAR(panel->bounds.get().left, 15.625f, 1e-3f);
    EXPECT_NEAR(panel->bounds.get().top, 6.25f, 1e-3f);
    EXPECT_FLOAT_EQ(panel->width(), 100);
    EXPECT_FLOAT_EQ(panel->height(), 50);
    EXPECT_FLOAT_EQ(a->lastProgress, 0.25f);
    // One update per frame: 50 ms at 25 ms a frame makes 2, and the full 200 ms makes 8.
    EXPECT_EQ(editor.thresholdLineUpdates, 2);

    ui.advance(150);
    // The position moves to the target while the size is kept: 100 + 100 = 200 and 40 + 50 = 90.
    EXPECT_EQ(panel->bounds.get(), (BasicRect<float>{100, 40, 200, 90}));
    EXPECT_EQ(editor.thresholdLineUpdates, 8);
    ui.advance(100); // finished: no more steps
    EXPECT_EQ(editor.thresholdLineUpdates, 8);
}

TEST_F(MainWidgetsTest, MainSliderTakesTheWholeDrawRectangle)
{
    auto* style = new Knob::Style(ui); // no images: every pixel of them transparent
    // Leaves a draw rectangle from 2 to 38 in a control of 40. The near edge belongs to it and the
    // far edge does not, so 37.9 hits while 38 and 1.9 miss.
    style->inset = 2;
    auto* k = new QuellixInterface::MainSlider(ui, style);
    k->setBounds(10, 10, 40, 40);
    k->parent = &root;
    EXPECT_EQ(k->hitAlpha({2, 2}), 255);
    EXPECT_EQ(k->hitAlpha({37.9f, 37.9f}), 255);
    EXPECT_EQ(k->hitAlpha({38, 20}), 0);
    EXPECT_EQ(k->hitAlpha({20, 38}), 0);
    EXPECT_EQ(k->hitAlpha({1.9f, 20}), 0);
    // The same rule seen from the parent: (13, 13) is (3, 3) inside the slider, where a test on
    // image alpha would find nothing.
    EXPECT_EQ(root.childAt({13, 13}), k);
}

struct SideChainButtonTest : MainWidgetsTest
{
    // The source is cut into cells of 15 columns at both ends: the caps for off and on start at 0
    // and 15, the middle at 30, and the External, Host Sync and MIDI cells at 75, 90 and 105. A
    // width below 256 lets the column number fit into the red channel.
    static constexpr int skinWidth = 120;
    QuellixInterface::SideChainButton* button = nullptr;

    SideChainButtonTest()
    {
        // The main editor's face images sit at 56 to 58 of the window's list;
        // each is a column ramp (red = source column) told apart by green.
        ui.images().images.resize(QuellixInterface::SideChainButton::normalImageIndex, nullptr);
        // The order is that of the list: 10 is the normal image, 20 the active one and 30 the
        // default one.
        for (int green : {10, 20, 30}) {
            // A decoded source at scale 1, which the image resamples for the window's scale.
            Pixel* block = Bitmap::allocateBlock(std::int64_t(skinWidth) * 20);
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < skinWidth; ++x)
                    block[y * skinWidth + x] = premultiply(Color(std::uint8_t(x), std::uint8_t(green), 0, 255));
            auto* image = new Bitmap(ui.images().backing);
            image->adoptSource(block, skinWidth, 20, 1.0f);
            ui.images().images.push_back(image);
        }
        button = new QuellixInterface::SideChainButton(ui);
        button->setBounds(10, 10, 80, 20);
        button->parent = &root;
        // Called after the images are in the list and the bounds are set, because the state images
        // are composed from the one at the size of the other.
        button->updateStateImages();
    }

    static Color at(Bitmap& b, float x) { return b.getPixel(Point(x, 10)); }
};

TEST_F(SideChainButtonTest, AtDefaultsShowsTheDefaultImageDimmedAndNoTriggerMark)
{
    for (TriggerInput t : {triggerInternal, triggerExternal, triggerHostSync, triggerMidi}) {
        button->triggerInput = t;
        Bitmap& normal = *button->normalStateImage;
        Bitmap& active = *button->activeStateImage;
        EXPECT_EQ(normal.pixelWidth(), 80);
        // Green reads 30 although the pixel is only partly opaque, so getPixel() gives the colour
        // without its alpha multiplied in. Both states use the default image and differ in alpha
        // alone, 102 against 178.
        EXPECT_EQ(at(normal, 5).g, 30) << t;
        EXPECT_EQ(at(normal, 5).a, 102) << t;
        EXPECT_EQ(at(active, 5).a, 178) << t;
        EXPECT_EQ(at(active, 40).g, 30) << t;
        // Middle: source from column 30 on.
        EXPECT_NEAR(at(normal, 15).r, 30, 1) << t;
        // The last cell stays transparent.
        EXPECT_EQ(at(normal, 70).a, 0) << t;
        EXPECT_EQ(at(active, 79).a, 0) << t;
    }
}

TEST_F(SideChainButtonTest, CustomizedShowsItsImagesAndTheTriggerCell)
{
    button->customized = true;
    button->triggerInput = triggerHostSync;
    // These references are read again after triggerInput changes further down, so the button has
    // to draw into the same bitmaps and not replace them.
    Bitmap& normal = *button->normalStateImage;
    Bitmap& active = *button->activeStateImage;
    EXPECT_EQ(at(normal, 5).g, 10);
    EXPECT_EQ(at(normal, 5).a, 255);
    EXPECT_EQ(at(active, 5).g, 20);
    // The Host Sync cell starts at W - 2 x 15.
    EXPECT_EQ(at(normal, 65).r, skinWidth - 30);
    // 72 is 7 px into the cell that starts at 80 - 15 = 65, so the source column is 90 + 7 = 97.
    // The cell is copied without stretching.
    EXPECT_EQ(at(normal, 72).r, skinWidth - 30 + 7);
    EXPECT_EQ(at(active, 65).g, 20);

    button->triggerInput = triggerMidi;
    EXPECT_EQ(at(normal, 65).r, skinWidth - 15);
    button->triggerInput = triggerInternal;
    EXPECT_EQ(at(normal, 65).a, 0);
}

TEST_F(SideChainButtonTest, TheOnStateTakesTheSecondCap)
{
    button->customized = true;
    EXPECT_EQ(at(*button->normalStateImage, 3).r, 3);
    button->checked = true;
    // Column 3 of the second cap is source column 15 + 3 = 18. Assigning checked is enough to draw
    // the images again.
    EXPECT_EQ(at(*button->normalStateImage, 3).r, 18);
    EXPECT_EQ(at(*button->activeStateImage, 3).r, 18);
}

TEST_F(SideChainButtonTest, PaintsItsStatesAndThePressShift)
{
    button->customized = true;
    {
        PixelProbe probe(*button, 1.0f, "side_chain_button_rest");
        EXPECT_EQ(probe.pixel(20, 10).g, 10);
    }
    // Window coordinates: (50, 20) is (40, 10) inside the button, which sits at (10, 10).
    input.move({50, 20});
    {
        PixelProbe probe(*button, 1.0f, "side_chain_button_hover");
        EXPECT_EQ(probe.pixel(20, 10).g, 20);
    }
    input.press({50, 20});
    {
        PixelProbe probe(*button, 1.0f, "side_chain_button_pressed");
        // The pressed face moves one pixel right, so column 0 is left empty and column 1 shows
        // source column 0, taken from the active image.
        EXPECT_EQ(probe.pixel(0, 10).a, 0); // shifted right by one
        EXPECT_EQ(probe.pixel(1, 10).r, 0);
        EXPECT_EQ(probe.pixel(1, 10).g, 20);
    }
    input.release({50, 20});
}

TEST_F(SideChainButtonTest, AScaleChangeRendersAgainAtTheNewPixelSize)
{
    button->customized = true;
    button->triggerInput = triggerExternal;
    // Nothing else is called after this, so the button itself has to notice the new scale and
    // render 80 x 20 as 160 x 40.
    ui.deviceBacking.setDeviceScale(2.0f);
    EXPECT_EQ(button->normalStateImage->pixelWidth(), 160);
    EXPECT_EQ(button->activeStateImage->pixelHeight(), 40);
    // Still the External cell, in device pixels now.
    const Color cell = button->normalStateImage->getPixel(Point(66, 10));
    EXPECT_EQ(cell.g, 10);
    EXPECT_EQ(cell.a, 255);
    // getPixel() still takes logical coordinates: 66 is 1 px into the cell at 65, and so source
    // column 75 + 1 = 76. The tolerance covers the resampling to twice the size.
    EXPECT_NEAR(cell.r, skinWidth - 45 + 1, 1);
}

} // namespace
} // namespace gui::test
