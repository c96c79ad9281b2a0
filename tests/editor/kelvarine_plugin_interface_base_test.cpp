/*
 * Checks the knob skin that an editor or panel loads: its image list, the knob and value display
 * looks built on it, and the knob sets that change with the channel layout. The fixture builds an
 * editor window or a panel on a headless interface, loads the skin, and gives the tests a factory
 * for adding knobs and a driver for dragging them. Tests then switch the plugin's layout and look
 * at which knob is visible, which control a parameter is bound to and how linked knobs move.
 * Images are addressed by position, so the looks depend on the order of the list.
 */
#include "editor/kelvarine_plugin_interface_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/channel_layout.h"
#include "editor/control_factory.h"
#include "editor/generic_plugin_interface.h"
#include "gui/controls/knob.h"
#include "gui/controls/popup_button.h"
#include "gui/core/bitmap.h"
#include "gui/core/bitmap_resource_list.h"
#include "gui/core/root_control.h"
#include "interface_fixture.h"

namespace gui::test {
namespace {

using Skin = KelvarinePluginInterfaceBase;

// The editor window takes a listener when it is built; this one shows no menu and turns down each
// request and resize, so nothing outside the editor reacts during a test.
struct NoListener : GenericPluginInterface::InterfaceListener
{
    void showParameterMenu(std::int32_t, BasicPoint<float>) override {}
    bool request(std::int32_t) override { return false; }
    bool resizeWindow(std::int32_t, std::int32_t) override { return false; }
};

// The product's editor window and an instance panel, each with the skin.
struct SkinnedEditor : GenericPluginInterface, KelvarinePluginInterfaceBase
{
    SkinnedEditor(UserInterface* ui, GenericPlugin* plugin, InterfaceListener* listener)
        : GenericPluginInterface(ui, plugin, listener, "")
    {
    }
};

// Shares the skin base with the editor window, so one fixture can drive either of them.
struct SkinnedPanel : EditorUnderTest, KelvarinePluginInterfaceBase
{
    using EditorUnderTest::EditorUnderTest;
};

// Members are torn down in reverse order, so host and listener, declared first, outlive the editor
// that was given their addresses. The fixture does not delete ui itself; the editor or panel
// receives it on construction.
struct KnobSkinTest : ::testing::Test
{
    EchoingHost host;
    NoListener listener;
    HeadlessInterface* ui = new HeadlessInterface(840, 520);
    std::unique_ptr<GenericPluginInterfaceBase> owner;
    // A second view of the object that owner holds, without ownership. It is set in the
    // constructor, where the concrete type is still known and converts to either base.
    Skin* skin = nullptr;
    ControlFactory factory;
    std::unique_ptr<InputDriver> driver;

    explicit KnobSkinTest(bool panel = false)
    {
        if (panel) {
            auto* p = new SkinnedPanel(ui, &host.plugin());
            owner.reset(p);
            skin = p;
        } else {
            auto* e = new SkinnedEditor(ui, &host.plugin(), &listener);
            owner.reset(e);
            skin = e;
        }
        // Knobs added by the tests go through this factory, so it needs its owner and base before
        // the first one is made.
        factory.owner = owner.get();
        factory.base = &ui->rootRef();
        factory.setParent(nullptr);
        driver = std::make_unique<InputDriver>(*ui);
        skin->loadKnobSkin();
    }
    ~KnobSkinTest() override
    {
        // The driver was built on the interface, so it goes before the owner that the interface
        // was handed to.
        driver.reset();
        owner.reset();
    }

    // Scans for an exact name. An unknown name records a test failure and yields nullptr, which
    // boundTo would dereference, so names passed there must exist in the host's plugin.
    AbstractPluginParameter* param(const std::string& name)
    {
        for (int i = 0; i < host.plugin().parameterCount(); ++i)
            if (host.plugin().parameter(i)->name() == name)
                return host.plugin().parameter(i);
        ADD_FAILURE() << name;
        return nullptr;
    }
    // A parameter's index is also its slot in the owner's bindings; at() throws when the index is
    // past the end.
    Control* boundTo(const std::string& name) { return owner->bindings.at(std::size_t(param(name)->index())).control; }
    // Tests compare visibility, bindings and popup items right after this returns, so both steps
    // happen here in turn: the plugin takes the layout, then the owner is told to react to it.
    void setLayout(std::int32_t layout)
    {
        host.plugin().setChannelConfiguration(layout);
        owner->channelLayoutChanged();
    }
    static BasicPoint<float> centre(const Control* c)
    {
        const BasicRect<float> r = c->bounds.get();
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
};

// TEST_F builds its fixture without arguments, so choosing the panel takes a fixture of its own.
struct PanelKnobSkinTest : KnobSkinTest
{
    PanelKnobSkinTest() : KnobSkinTest(true) {}
};

// Sizes are compared first, so memcmp runs only over buffers of equal length, at four bytes a
// pixel: 10 by 10 pixels compare 400 bytes. Demanding a width above zero keeps two empty bitmaps
// from counting as equal.
bool samePixels(const Bitmap& a, const Bitmap& b)
{
    return a.pixelWidth() == b.pixelWidth() && a.pixelHeight() == b.pixelHeight() && a.pixelWidth() > 0
        && std::memcmp(a.pixels(), b.pixels(), std::size_t(a.pixelWidth()) * std::size_t(a.pixelHeight()) * 4) == 0;
}

TEST_F(KnobSkinTest, LoadsTheSkinImagesInTableOrder)
{
    const std::vector<Bitmap*>& images = ui->images().images;
    // The loop below indexes the list up to skinImageCount, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(images.size(), std::size_t(Skin::skinImageCount));
    EXPECT_STREQ(Skin::skinImageNames[0], "ButtonInstanceBoostActive");
    EXPECT_STREQ(Skin::skinImageNames[23], "KnobLargeOverlayNormal");
    EXPECT_STREQ(Skin::skinImageNames[32], "ParameterValueDisplayBackground");
    for (int i = 0; i < Skin::skinImageCount; ++i) {
        SCOPED_TRACE(Skin::skinImageNames[std::size_t(i)]);
        // The reference copy uses the interface's own device backing, so both copies are loaded
        // for the same scale and can be compared pixel by pixel.
        Bitmap expected(&ui->deviceBacking);
        expected.load(std::string(Skin::skinImageNames[std::size_t(i)]) + ".png");
        EXPECT_TRUE(samePixels(*images[std::size_t(i)], expected));
    }
    // A second load leaves the list as it is.
    Bitmap* first = images[0];
    skin->loadKnobSkin();
    EXPECT_EQ(ui->images().images[0], first);
}

TEST_F(KnobSkinTest, ValueDisplayTakesTheSkinBackgroundWithoutOwningIt)
{
    ParameterValueDisplay& d = *owner->valueDisplay;
    // Compared by address: the display must point at the bitmap in the interface's list, not at a
    // copy of it.
    EXPECT_EQ(&d.backgroundImage.get(), ui->images().images[Skin::parameterValueDisplayBackground]);
    EXPECT_FALSE(d.backgroundImage.isOwned());
    EXPECT_FLOAT_EQ(d.innerMargin.get(), 10);
    EXPECT_FLOAT_EQ(d.paintInset.get(), 7);
    EXPECT_FLOAT_EQ(d.leftInset.get(), 3);
    EXPECT_FLOAT_EQ(d.rightInset.get(), 3);
    EXPECT_EQ(d.frameColour.get(), (Color{0, 0, 0, 116}));
    EXPECT_EQ(d.alignment.get(), alignCentre);
    EXPECT_FLOAT_EQ(d.minimumWidth.get(), 48);
    EXPECT_FALSE(d.visible.get());

    // Index -1 loads the background by name into an owned bitmap.
    Skin::applyValueDisplayStyle(d, -1);
    EXPECT_TRUE(d.backgroundImage.isOwned());
    EXPECT_FLOAT_EQ(d.backgroundImage.get().logicalWidth(),
                    ui->images().images[Skin::parameterValueDisplayBackground]->logicalWidth());
    // Going back to an index swaps the owned bitmap for the shared one, so ownership follows the
    // latest call.
    Skin::applyValueDisplayStyle(d, Skin::parameterValueDisplayBackground);
    EXPECT_FALSE(d.backgroundImage.isOwned());
}

TEST_F(KnobSkinTest, SixKnobLooksWithTheirImagesAndNoOuterRing)
{
    ASSERT_EQ(skin->knobStyles.size(), std::size_t(Skin::knobStyleCount));
    const std::vector<Bitmap*>& images = ui->images().images;
    // One row per style, holding the list positions of its four images. Rows may share pictures:
    // the first and third both use 5 and 6 but differ in the last two. Entry 23,
    // KnobLargeOverlayNormal, is the third image of the third style, and the third image is the
    // one that sets a knob's width.
    const int table[6][4] = {{5, 6, 7, 8},     {9, 10, 11, 12},  {5, 6, 23, 24},
                             {17, 18, 19, 20}, {13, 14, 15, 16}, {17, 18, 21, 22}};
    for (int s = 0; s < 6; ++s) {
        SCOPED_TRACE(s);
        Knob::Style& style = *skin->knobStyles[std::size_t(s)];
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(&style.images[std::size_t(k)].get(), images[std::size_t(table[s][k])]) << k;
        EXPECT_FLOAT_EQ(style.ringOuterRadius.get(), 0);
    }
}

TEST_F(KnobSkinTest, ThreeKnobsShareTheirCentre)
{
    const Skin::ChannelDependentKnobs k =
        skin->addChannelDependentKnobs(factory, 200, 150, param("Dry Gain"), param("Dry Pan"), nullptr, 0, {});
    for (Knob* knob : {k.outer, k.inner, k.large}) {
        ASSERT_NE(knob, nullptr);
        const BasicRect<float> r = knob->bounds.get();
        const float w = knob->currentStyle()->images[2].get().logicalWidth();
        EXPECT_FLOAT_EQ(r.width(), w);
        // The left edge is cut to a whole pixel. A width of 41 gives 200 - 20 = 180 and a centre
        // of 200.5; a width of 40 gives 180.5, cut to 180, and a centre of 200. Knobs therefore
        // share a centre only if their widths are all odd or all even.
        EXPECT_FLOAT_EQ(r.left, float(int(200 - (w - 1) * 0.5f)));
        EXPECT_FLOAT_EQ(centre(knob).x, centre(k.outer).x);
        EXPECT_FLOAT_EQ(centre(knob).y, centre(k.outer).y);
        EXPECT_FLOAT_EQ(knob->drawOffsets.get().bottom, 0);
    }
    EXPECT_GT(k.outer->bounds.get().width(), k.inner->bounds.get().width());
    EXPECT_EQ(k.outer->currentStyle(), skin->knobStyles[Skin::editorOuterKnob]);
    EXPECT_EQ(k.inner->currentStyle(), skin->knobStyles[Skin::editorInnerKnob]);
    EXPECT_EQ(k.large->currentStyle(), skin->knobStyles[Skin::editorLargeKnob]);
}

TEST_F(KnobSkinTest, StereoShowsOuterAndInnerOtherLayoutsTheLargeKnob)
{
    auto* popup = factory.addPopupButton(500, 400, nullptr, gui::PopupButton::PopupBehavior(0));
    // The knobs below are given popup item 1, so the popup needs two items before they are added.
    popup->items.resize(2);
    const BasicRect<float> face{1, 2, 3, 4};
    const Skin::ChannelDependentKnobs k =
        skin->addChannelDependentKnobs(factory, 200, 150, param("Dry Gain"), param("Dry Pan"), popup, 1, face);
    ASSERT_EQ(owner->channelLayoutDelegates.size(), 3u);
    struct Case
    {
        std::int32_t layout;
        bool stereo;
    };
    // Stereo comes first and last, so the way back from the large knob is covered too, and 5.1
    // shows that more than two channels do not count as stereo.
    for (const Case c : {Case{chl::layoutStereo, true}, Case{chl::layoutMono, false}, Case{chl::layout51, false},
                         Case{chl::layoutStereo, true}}) {
        SCOPED_TRACE(c.layout);
        setLayout(c.layout);
        EXPECT_EQ(k.outer->visible.get(), c.stereo);
        EXPECT_EQ(k.inner->visible.get(), c.stereo);
        EXPECT_EQ(k.large->visible.get(), !c.stereo);
        // Dry Gain has one control at a time: the inner knob in stereo, the large knob otherwise.
        // Binding and popup item have to move together, or the popup would point at a hidden knob.
        Knob* shared = c.stereo ? k.inner : k.large;
        EXPECT_EQ(boundTo("Dry Gain"), shared);
        // Dry Pan stays bound to the outer knob even while that knob is hidden.
        EXPECT_EQ(boundTo("Dry Pan"), k.outer);
        EXPECT_EQ(popup->items[1].control, shared);
        EXPECT_FLOAT_EQ(popup->items[1].rect.bottom, 4);
    }
}

TEST_F(KnobSkinTest, PairedKnobsMoveOppositeWithTheLinkModifier)
{
    skin->addKnobPair(factory, 200, 150, 300, 150, param("Dry Gain"), param("Dry Pan"), param("Wet Gain"),
                      param("Wet Pan"), nullptr, 0, {}, 1, {});
    for (std::int32_t layout : {chl::layoutStereo, chl::layoutMono, chl::layout51}) {
        SCOPED_TRACE(layout);
        setLayout(layout);
        const bool stereo = layout == chl::layoutStereo;
        const std::vector<std::string> names =
            stereo ? std::vector<std::string>{"Dry Pan", "Dry Gain"} : std::vector<std::string>{"Dry Gain"};
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            auto* first = static_cast<ValueControl*>(boundTo(name));
            auto* partner = static_cast<ValueControl*>(
                boundTo(name == "Dry Pan" ? "Wet Pan" : "Wet Gain"));
            ASSERT_NE(first->linkGroup, nullptr);
            EXPECT_EQ(first->linkGroup, partner->linkGroup);
            EXPECT_EQ(first->linkGroup->mode, ValueControl::LinkMode::Opposite);
            // Both directions of the link mapping return their input, so a step in one knob is the
            // same step, negated, in the other.
            EXPECT_FLOAT_EQ(first->linkGroup->toLinkDomain(0.25f), 0.25f);
            EXPECT_FLOAT_EQ(first->linkGroup->fromLinkDomain(0.25f), 0.25f);

            // The outer knob is grabbed on its ring, the others at their centre.
            BasicPoint<float> at = centre(first);
            if (name == "Dry Pan")
                at.y -= 20;
            const int firstStart = first->value.get(), partnerStart = partner->value.get();
            driver->drag(at, {at.x, at.y - 30}, 6, 2 /* Alt */);
            const int moved = first->value.get() - firstStart;
            // Without this check a drag that missed the knob would pass, as 0 equals -0. If the
            // first knob rises by 12, its partner must fall by 12.
            EXPECT_NE(moved, 0);
            EXPECT_EQ(partner->value.get() - partnerStart, -moved);

            // Without the modifier the partner stays.
            const int partnerNow = partner->value.get();
            driver->drag(at, {at.x, at.y + 20}, 4, 0);
            EXPECT_EQ(partner->value.get(), partnerNow);
        }
    }
}

TEST_F(PanelKnobSkinTest, PanelKnobsUseThePanelLooksAndDrawOffsets)
{
    const Skin::ChannelDependentKnobs k =
        skin->addChannelDependentKnobs(factory, 100, 60, param("Input Level"), param("Input Pan"), nullptr, 0, {});
    EXPECT_EQ(k.outer->currentStyle(), skin->knobStyles[Skin::panelOuterKnob]);
    EXPECT_EQ(k.inner->currentStyle(), skin->knobStyles[Skin::panelInnerKnob]);
    EXPECT_EQ(k.large->currentStyle(), skin->knobStyles[Skin::panelLargeKnob]);
    // The shared centre holds for the bounds, although the draw offsets differ between the knobs.
    EXPECT_FLOAT_EQ(k.outer->drawOffsets.get().bottom, 12);
    EXPECT_FLOAT_EQ(k.inner->drawOffsets.get().bottom, 20);
    EXPECT_FLOAT_EQ(k.large->drawOffsets.get().bottom, 12);
    EXPECT_FLOAT_EQ(centre(k.inner).x, centre(k.outer).x);
    EXPECT_FLOAT_EQ(centre(k.large).y, centre(k.outer).y);
}

} // namespace
} // namespace gui::test
