/*
 * Checks a popup panel and the button that opens it against the character and drive parameters:
 * where the children sit, which images they take, and how they dim, glow and fade. A test calls
 * build() once and then changes values through set(), which passes them from the parameter to the
 * editor and on to the panel. The index given to animateOpen() decides the manner: -1 applies the
 * state at once, while the character parameter's own index starts a fade if an animator is
 * present. Whatever the panel has to find when it is made, such as an animator or a bound
 * Threshold control, is set up ahead of build().
 */
#include "editor/main/character_panel.h"

#include <gtest/gtest.h>

#include <vector>

#include "editor/main/character_button.h"
#include "editor/main/character_style_selector.h"
#include "gui/controls/float_value_button.h"
#include "gui/core/animator.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "plugin/parameters/quellix_parameters.h"
#include "support/gui/pixel_probe.h"
#include "../interface_fixture.h"

namespace gui::test {
namespace {

using Params = QuellixParameters;
using Panel = QuellixInterfaceBase::CharacterPanel;

// Adds the product's panel, styles and image indexes to the fixture's editor, so one object serves
// as both the editor and the owner of the panel's skin.
struct ProductEditor : EditorUnderTest, QuellixInterfaceBase
{
    using EditorUnderTest::EditorUnderTest;
};

struct CharacterPanelTest : EditorFixture
{
    Panel* panel = nullptr;
    CharacterButton* button = nullptr;

    // Replaces the fixture's editor with a ProductEditor. product() relies on this, since its
    // static_cast checks nothing at run time.
    CharacterPanelTest() { rebuild<ProductEditor>(); }
    ProductEditor& product() { return static_cast<ProductEditor&>(*editor); }
    AbstractPluginParameter& param(int index) { return *host.plugin().parameter(index); }

    // The skin, the panel on the root and the Character button that opens it.
    void build()
    {
        // The skin comes first: the button below reads buttonStyles[0], and the panel's children
        // take their images and styles from it.
        product().loadSkin();
        panel = new Panel(product(), &host.plugin());
        panel->parent = &ui->rootRef();
        button = new CharacterButton(*ui, product().buttonStyles[0]);
        button->parent = &ui->rootRef();
        button->setBounds(200, 290, 32, 20);
        panel->characterButton = button;
        button->setPopup(panel);
        button->items[0] = {panel->typeSelector, BasicRect<float>()};
        button->overlayIcon.setIndex(QuellixInterfaceBase::iconCharacterOnMax);
        panel->backgroundIndex = QuellixInterfaceBase::characterSelectorBackground;
        panel->layout();
        // Brings the children to their settled state without a fade, so a test starts from known
        // alphas.
        panel->animateOpen(-1);
    }
    // Character and drive set as the host would, then the editor's update.
    void set(int index, float value, int notify)
    {
        // The order matters: the value is stored first, parameterChanged() then updates the bound
        // control, and animateOpen() comes last, so the panel works from the new value.
        param(index).setValue(value, GenericPlugin::fromHost);
        editor->parameterChanged(index);
        panel->animateOpen(notify);
    }
    static BasicPoint<float> sizeOf(Control* c) { return {c->width(), c->height()}; }
    // The index is not range checked, so this is for use after build() has loaded the skin.
    Bitmap* image(int index) { return ui->images().images[std::size_t(index)]; }
};

TEST_F(CharacterPanelTest, ChildrenSitAtTheirPlacesAndAreBound)
{
    build();
    EXPECT_EQ(panel->bounds.get().topLeft(), (BasicPoint<float>{243, 318}));
    // Positions are relative to the panel, not to the window.
    const struct
    {
        Control* control;
        float x;
        float y;
    } places[] = {{panel->glowImage, 0, 0},      {panel->panelLabel, 64, 16},  {panel->typeSelector, 16, 33},
                  {panel->driveLabel, 45, 75},   {panel->driveButton, 16, 61}, {panel->routingButton, 114, 64}};
    for (const auto& p : places) {
        EXPECT_EQ(p.control->parentControl(), panel);
        EXPECT_EQ(p.control->bounds.get().topLeft(), (BasicPoint<float>{p.x, p.y})) << p.x << "," << p.y;
    }
    // In table order, bottom to top.
    const std::vector<Control*> order = {panel->glowImage,  panel->panelLabel,  panel->typeSelector,
                                         panel->driveLabel, panel->driveButton, panel->routingButton};
    EXPECT_EQ(panel->childList(), order);
    // The selector's 158 is the sum of its overlapping segments, 34 + 42 + 47 + 47 less three
    // overlaps of 4, and equals the width of its background image.
    EXPECT_EQ(sizeOf(panel->typeSelector), (BasicPoint<float>{158, 22}));
    EXPECT_FLOAT_EQ(panel->driveButton->width(), 90);
    EXPECT_EQ(panel->driveButton->barOffset.get(), 4);
    EXPECT_TRUE(panel->driveButton->revealBar.get());
    EXPECT_EQ(panel->routingButton->hitThreshold.get(), 128);
    EXPECT_EQ(&panel->panelLabel->bitmap(), image(44));
    EXPECT_EQ(&panel->driveLabel->bitmap(), image(45));
    EXPECT_EQ(&panel->typeSelector->background.get(), image(46));
    EXPECT_EQ(&panel->typeSelector->itemBackground.get(), image(47));
    EXPECT_EQ(&panel->typeSelector->itemBackgroundActive.get(), image(48));
    EXPECT_EQ(panel->driveButton->currentStyle(), product().buttonStyles[1]);
    EXPECT_EQ(panel->routingButton->currentStyle(), product().buttonStyles[2]);

    EXPECT_EQ(editor->bindings[Params::paramCharacter].control, panel->typeSelector);
    EXPECT_EQ(editor->bindings[Params::paramCharacterDrive].control, panel->driveButton);
    EXPECT_EQ(editor->bindings[Params::paramCharacterRouting].control, panel->routingButton);
    EXPECT_EQ(panel->driveButton->linkGroup, nullptr); // no Threshold control
}

TEST_F(CharacterPanelTest, TheDriveJoinsTheThresholdControlsLinkGroupMovingOpposite)
{
    // Bound before build(), so the drive has a partner to join. The test above builds without one
    // and gets a null group.
    ValueControl* threshold = boundControl(Params::paramThreshold, 10, 10);
    build();
    // A fatal check, because the lines below dereference the group.
    ASSERT_NE(panel->driveButton->linkGroup, nullptr);
    EXPECT_EQ(panel->driveButton->linkGroup, threshold->linkGroup);
    EXPECT_EQ(panel->driveButton->linkGroup->mode, ValueControl::LinkMode::Opposite);
    EXPECT_EQ(panel->driveButton->linkGroup->toLinkDomain, nullptr);
    EXPECT_EQ(panel->driveButton->linkGroup->fromLinkDomain, nullptr);
}

TEST_F(CharacterPanelTest, LayoutPicksTheImagePairByDirection)
{
    build();
    EXPECT_EQ(&panel->bitmap(), image(46));
    EXPECT_EQ(sizeOf(panel), (BasicPoint<float>{158, 22}));
    // No glow index has been set yet, so the glow falls back to the window's empty image.
    EXPECT_EQ(&panel->glowImage->bitmap(), &ui->emptyImage());
    // Two skin images already loaded are used as the glow (47) and as the background for the other
    // direction (44), which makes each choice easy to tell apart.
    panel->glowIndex = QuellixInterfaceBase::characterSelectorItemBackground;
    panel->backgroundIndexForDirection2 = QuellixInterfaceBase::characterPanelLabel;
    panel->layout();
    EXPECT_EQ(&panel->glowImage->bitmap(), image(47));
    EXPECT_EQ(sizeOf(panel->glowImage), (BasicPoint<float>{47, 22}));
    // Assigning the direction is enough to choose the images again; layout() is not called here.
    // No second glow index was set, so the glow turns empty while the background becomes image 44.
    panel->direction = directionTop;
    EXPECT_EQ(&panel->bitmap(), image(44));
    EXPECT_EQ(&panel->glowImage->bitmap(), &ui->emptyImage());
    panel->direction = directionBottom;
    EXPECT_EQ(&panel->bitmap(), image(46));
}

TEST_F(CharacterPanelTest, OffDimsTheDriveControlsAndHidesTheGlowWhateverTheDrive)
{
    build();
    // Both ends and the middle of the drive's range. With the character on, these drives would
    // give glows of 102, 26 and 64; Off has to override each of them.
    for (float drive : {24.0f, -24.0f, 0.0f}) {
        set(Params::paramCharacterDrive, drive, -1);
        set(Params::paramCharacter, 0.0f, -1);
        EXPECT_FALSE(panel->driveButton->enabled.get());
        EXPECT_FALSE(panel->routingButton->enabled.get());
        EXPECT_EQ(panel->driveButton->alpha.get(), 127);
        EXPECT_EQ(panel->routingButton->alpha.get(), 127);
        EXPECT_EQ(panel->driveLabel->alpha.get(), 127);
        EXPECT_EQ(&button->icon.get(), image(42));
        // The button's content dims to 128, while the panel's controls dim to 127. The two values
        // are separate, so a change to one need not touch the other.
        EXPECT_EQ(button->contentAlpha.get(), 128);
        EXPECT_EQ(panel->glowImage->alpha.get(), 0) << drive;
        EXPECT_EQ(button->overlayOpacity.get(), 0) << drive;
    }
}

TEST_F(CharacterPanelTest, TheGlowAndOverlayFollowTheDrive)
{
    build();
    set(Params::paramCharacter, 1.0f, -1);
    // Both alphas follow a straight line over drives from -24 to 24 and are clamped outside it,
    // hence the cases 30 and -40. At 0, halfway, the glow is 26 + (102 - 26) / 2 = 64 and the
    // overlay is 26 + (255 - 26) / 2 = 140.5, which shows as 140.
    const struct
    {
        float drive;
        int glow;
        int overlay;
    } cases[] = {{24, 102, 255}, {30, 102, 255}, {-24, 26, 26}, {-40, 26, 26}, {0, 64, 140}};
    for (const auto& c : cases) {
        set(Params::paramCharacterDrive, c.drive, Params::paramCharacterDrive);
        EXPECT_EQ(panel->glowImage->alpha.get(), c.glow) << c.drive;
        EXPECT_EQ(button->overlayOpacity.get(), c.overlay) << c.drive;
    }
    EXPECT_TRUE(panel->driveButton->enabled.get());
    EXPECT_EQ(panel->driveButton->alpha.get(), 255);
    EXPECT_EQ(&button->icon.get(), image(43));
    EXPECT_EQ(button->contentAlpha.get(), 255);
}

TEST_F(CharacterPanelTest, LeavingOffFadesTheDriveControlsInFromALift)
{
    auto* animator = new Animator(*ui); // the editor owns it
    animator->enabled = true;
    animator->rate = 40;
    // Installed before build(); without an animator the changes below would have nothing to run
    // their fades.
    setAnimator(*editor, animator);
    build();
    set(Params::paramCharacterDrive, 24.0f, -1);
    set(Params::paramCharacter, 0.0f, -1);
    ASSERT_EQ(panel->driveLabel->alpha.get(), 127);

    set(Params::paramCharacter, 1.0f, Params::paramCharacter);
    // The lift: the alphas jump from 127 to 204 at once, and the fade covers the rest of the way
    // to 255. The glow gets no lift and starts at 0.
    for (Control* c : {static_cast<Control*>(panel->driveButton), static_cast<Control*>(panel->routingButton),
                       static_cast<Control*>(panel->driveLabel)})
        EXPECT_EQ(c->alpha.get(), 204);
    EXPECT_EQ(panel->glowImage->alpha.get(), 0);
    ui->advance(100);
    // Halfway through a 200 ms fade: (204 + 255) / 2 = 229.5 for the label, 102 / 2 = 51 for the
    // glow and 255 / 2 = 127.5 for the overlay. The tolerance of 1 absorbs the rounding.
    EXPECT_NEAR(panel->driveLabel->alpha.get(), 229, 1);
    EXPECT_NEAR(panel->glowImage->alpha.get(), 51, 1);
    EXPECT_NEAR(button->overlayOpacity.get(), 127, 1);
    ui->advance(100);
    EXPECT_EQ(panel->driveButton->alpha.get(), 255);
    EXPECT_EQ(panel->routingButton->alpha.get(), 255);
    EXPECT_EQ(panel->driveLabel->alpha.get(), 255);
    EXPECT_EQ(panel->glowImage->alpha.get(), 102);
    EXPECT_EQ(button->overlayOpacity.get(), 255);

    // A drive change shows at once.
    set(Params::paramCharacterDrive, -24.0f, Params::paramCharacterDrive);
    // Passing the drive's index skips the fade although the animator is enabled, so no time has to
    // pass before this check.
    EXPECT_EQ(panel->glowImage->alpha.get(), 26);
    EXPECT_EQ(button->overlayOpacity.get(), 26);

    // A full refresh sets everything at once, also into Off and back.
    set(Params::paramCharacter, 0.0f, -1);
    EXPECT_EQ(panel->driveLabel->alpha.get(), 127);
    EXPECT_EQ(panel->glowImage->alpha.get(), 0);
    set(Params::paramCharacter, 2.0f, -1);
    EXPECT_EQ(panel->driveLabel->alpha.get(), 255);
    // The drive is still -24 from the step above, so the glow returns to 26 and not to 102. The
    // value 2 counts as on just as 1 does.
    EXPECT_EQ(panel->glowImage->alpha.get(), 26);

    // Into Off from the editor: a fade down to 127, no lift.
    set(Params::paramCharacter, 0.0f, Params::paramCharacter);
    // No time has passed since the change, so the label still has its old alpha; a jump here would
    // mean the way into Off had gained a lift too.
    EXPECT_EQ(panel->driveLabel->alpha.get(), 255);
    ui->advance(200);
    EXPECT_EQ(panel->driveLabel->alpha.get(), 127);
}

TEST_F(CharacterPanelTest, TheOverlayIconIsDrawnOverTheIconAtItsOpacity)
{
    build();
    set(Params::paramCharacter, 1.0f, -1);
    set(Params::paramCharacterDrive, 24.0f, Params::paramCharacterDrive);
    Bitmap& on = *image(43);
    Bitmap& max = *image(49);
    // The icon sits centred in the 32 x 20 button; probe its middle.
    const BasicRect<float> r = button->bounds.get();
    const Point origin{(r.width() - on.logicalWidth()) / 2, (r.height() - on.logicalHeight()) / 2};
    // A point inside the icon, 9 across and 8 down from its corner, given in the button's own
    // coordinates.
    const Point centre{origin.x + 9, origin.y + 8};
    PixelProbe full(*button, 1.0f, "character_button_max");
    const Color withOverlay = full.pixel(int(centre.x), int(centre.y));
    // Written straight to the button, past the panel, so the drive stays at 24 and the overlay is
    // the one thing that differs between the two probes.
    button->overlayOpacity = 0;
    PixelProbe plain(*button, 1.0f, "character_button_plain");
    const Color without = plain.pixel(int(centre.x), int(centre.y));
    EXPECT_NE(withOverlay, without);
    // The overlay may brighten the icon but must not darken it. The channels are added as int, so
    // the sum cannot wrap at 255.
    EXPECT_GE(int(withOverlay.r) + withOverlay.g + withOverlay.b, int(without.r) + without.g + without.b);
    (void)max;
}

} // namespace
} // namespace gui::test
