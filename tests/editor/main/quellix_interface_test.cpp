// The main editor window on a real plug-in object, headless: its panels'
// places, looks, meter slots, bottom bar and output panel, the bound controls
// after construction, and pictures at 1x and 2x.
#include "editor/main/quellix_interface.h"

#include <gtest/gtest.h>

#include "editor/editor_test_helpers.h"

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/displays/circular_level_meter_display.h"
#include "editor/displays/display_grid.h"
#include "editor/displays/knee_display.h"
#include "editor/displays/level_meter_display.h"
#include "editor/displays/level_meter_label.h"
#include "editor/displays/level_time_display.h"
#include "editor/main/character_button.h"
#include "editor/main/character_panel.h"
#include "editor/main/main_slider.h"
#include "editor/main/side_chain_button.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "plugin/parameters/quellix_parameters.h"
#include "editor/interface_fixture.h"
#include "support/gui/input_driver.h"
#include "support/gui/scoped_image_resource.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"

namespace gui::test {
namespace {

using P = QuellixParameters;


// The knobs below a control bound to a parameter.
std::vector<Knob*> knobsOf(Control* parent, int index)
{
    std::vector<Knob*> found;
    for (Control* c : parent->childList()) {
        if (auto* k = dynamic_cast<Knob*>(c); k != nullptr && k->parameterIndex.get() == index)
            found.push_back(k);
        for (Knob* k : knobsOf(c, index))
            found.push_back(k);
    }
    return found;
}

struct EditorTest : ::testing::Test
{
    EchoingHost host;
    NoListener listener;
    OffscreenInterface* ui = nullptr; // owned by the editor
    HeadlessInterface* headless = nullptr;
    std::unique_ptr<QuellixInterface> editor;

    EditorTest() { openHeadless(); }
    ~EditorTest() override { editor.reset(); }

    void openHeadless()
    {
        editor.reset();
        headless = new HeadlessInterface(740, 450, 1.0f);
        ui = headless;
        editor = std::make_unique<QuellixInterface>(ui, &host.plugin(), &listener);
    }
    void openWithRealText(float scale)
    {
        editor.reset();
        headless = nullptr;
        auto platform = std::make_unique<RealTextPlatform>();
        HeadlessPlatformDelegate* delegate = platform.get();
        ui = new OffscreenInterface(740, 450, scale, nullptr, std::this_thread::get_id(), std::move(platform));
        delegate->ui = ui;
        editor = std::make_unique<QuellixInterface>(ui, &host.plugin(), &listener);
    }
    AbstractPluginParameter* parameter(int index) { return host.plugin().parameter(index); }
};

void expectAt(const Control* c, float x, float y)
{
    ASSERT_NE(c, nullptr);
    const BasicPoint<float> p = windowOrigin(c);
    EXPECT_FLOAT_EQ(p.x, x);
    EXPECT_FLOAT_EQ(p.y, y);
}

TEST_F(EditorTest, BuildsTheWholeWindow)
{
    EXPECT_NE(editor->historyDisplay, nullptr);
    EXPECT_NE(editor->kneeDisplay, nullptr);
    EXPECT_NE(editor->controlsPanel, nullptr);
    EXPECT_NE(editor->outputButton, nullptr);
    EXPECT_NE(editor->characterPanel, nullptr);
    EXPECT_NE(editor->presetBrowser, nullptr);
    EXPECT_EQ(editor->frameFlags, 3);
    // The side-chain panel's builder runs with the others.
    EXPECT_NE(editor->sideChainPanel, nullptr);
    EXPECT_NE(editor->sideChainController, nullptr);
    EXPECT_NE(editor->surroundLinkMenu, nullptr);
    EXPECT_FALSE(editor->relayoutRecords.empty());
}

TEST_F(EditorTest, PanelsAndControlsSitWhereTheyAreBuilt)
{
    // The relayout sizes the knee panel to 0.44 of the width and the main
    // area's height; its toggle keeps to the right edge.
    expectAt(editor->kneePanel, 0, 0);
    EXPECT_FLOAT_EQ(editor->kneePanel->width(), 740 * 0.44f);
    EXPECT_FLOAT_EQ(editor->kneePanel->height(), 450);
    expectAt(editor->kneeToggle, 740 * 0.44f - 24, 88);
    // Centred left of the two-column meter strip (40 px), its bottom on the bottom bar.
    expectAt(editor->controlsPanel, 10, 223);
    const float dx = 10 - 41, dy = 223 - 196;
    EXPECT_FLOAT_EQ(editor->controlsPanel->width(), 680);
    EXPECT_FLOAT_EQ(editor->controlsPanel->height(), 198);

    const float x[4] = {75, 188, 382, 495};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        expectAt(editor->mainKnobs[std::size_t(i)], x[i] + dx, 214 + dy);
        const Control* knob = editor->mainKnobs[std::size_t(i)];
        const Control* slider = editor->curvedSliders[std::size_t(i)];
        const float sx = std::trunc(x[i] + knob->width() / 2 - slider->width() / 2);
        const float sy = std::trunc(knob->height() / 2 + 215 - slider->height() / 2);
        expectAt(slider, sx + dx, sy + dy);
    }
    expectAt(editor->styleSelect, 290 + dx, 277 + dy);
    expectAt(editor->characterButton, 322 + dx, 308 + dy);
    EXPECT_FLOAT_EQ(editor->characterButton->width(), 32);
    expectAt(editor->lockButton, 54 + dx, 309 + dy);
    EXPECT_FLOAT_EQ(editor->lockButton->width(), 20);
    expectAt(editor->autoThresholdButton, 68 + dx, 312 + dy);
    expectAt(editor->autoReleaseButton, 496 + dx, 312 + dy);
    expectAt(editor->autoGainButton, 605 + dx, 283 + dy);
    expectAt(editor->auditionButton, 61 + dx, 211 + dy);
    expectAt(editor->ratioKneeLabels, 88 + dx, 307 + dy);
    expectAt(editor->lookaheadLabel, 386 + dx, 358 + dy);
    // The side-chain button sits in the controls panel at (252, 176).
    expectAt(editor->sideChainButton, 41 + 252 + dx, 196 + 176 + dy);

    // The dry and wet knob sets centre on their points.
    for (const auto& [index, y] : {std::pair{int(P::paramDryGain), 331.0f}, std::pair{int(P::paramWetGain), 253.0f}}) {
        const std::vector<Knob*> knobs = knobsOf(editor->controlsPanel, index);
        ASSERT_FALSE(knobs.empty());
        for (const Knob* knob : knobs) {
            const BasicPoint<float> p = windowOrigin(knob);
            EXPECT_FLOAT_EQ(p.x + knob->width() / 2, 648 + dx);
            EXPECT_FLOAT_EQ(p.y + knob->height() / 2, y + dy);
        }
    }
}

TEST_F(EditorTest, MetersCaptionsAndScale)
{
    const float captionHeight[3] = {11, 13, 13};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const LevelMeterDisplay* bar = editor->horizontalMeters[std::size_t(i)];
        EXPECT_FLOAT_EQ(bar->bounds.get().left, 36);
        EXPECT_FLOAT_EQ(bar->width(), 740 - 70);
        EXPECT_EQ(bar->anchors.get(), 7);
        EXPECT_EQ(bar->style->channelGrouping.get(), LevelMeterDisplay::groupNone);
        const LevelMeterDisplay* meter = editor->verticalMeters[std::size_t(i)];
        EXPECT_FLOAT_EQ(meter->bounds.get().top, 46);
        EXPECT_FLOAT_EQ(meter->offset.get(), 4);
        // Down to the bottom bar's image (30 px).
        EXPECT_FLOAT_EQ(meter->height(), 450 - 46 - 30);
        EXPECT_EQ(meter->anchors.get(), 6);
        EXPECT_FLOAT_EQ(editor->meterLabelImages[std::size_t(i)]->height(), captionHeight[i]);
        expectAt(editor->meterLabelImages[std::size_t(i)], 7, 0);
    }
    ASSERT_NE(editor->meterScaleGrid, nullptr);
    EXPECT_FLOAT_EQ(editor->meterScaleGrid->width(), 740 - 70);
    EXPECT_FLOAT_EQ(editor->meterScaleGrid->height(), 16);
    EXPECT_EQ(editor->meterScaleGrid->grid.levelDisplay.get(), editor->horizontalMeters[2]);
}

TEST_F(EditorTest, MeterSlotsAndPeakLabels)
{
    struct Expected
    {
        int main, secondary;
        LevelInterpretation interpretation;
    };
    const Expected expected[3] = {
        {4, 0, levelInterpretationLevel}, {1, -1, levelInterpretationReduction}, {5, 2, levelInterpretationLevel}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        for (LevelMeterDisplay* meter : {editor->verticalMeters[std::size_t(i)], editor->horizontalMeters[std::size_t(i)]}) {
            int found = 0;
            for (const auto& d : editor->channelLayoutDelegates)
                if (auto* m = dynamic_cast<ChannelLayoutLevelMeterDelegate*>(d.get()); m != nullptr && m->meter == meter) {
                    ++found;
                    EXPECT_EQ(m->mainSlot, expected[i].main);
                    EXPECT_EQ(m->secondarySlot, expected[i].secondary);
                }
            EXPECT_EQ(found, 1);
            EXPECT_EQ(meter->levelInterpretation.get(), expected[i].interpretation);
            EXPECT_FALSE(meter->helpText.get().empty());
        }
        const LevelPeakLabel* label = editor->peakLabels[std::size_t(i)];
        EXPECT_EQ(label->info.get(), ILevelSource::maximumLevel);
        EXPECT_EQ(label->source, host.plugin().combinedLevelSource(i));
        EXPECT_EQ(label->levelInterpretation.get(), expected[i].interpretation);
        EXPECT_FLOAT_EQ(label->height(), 18);
        // Without the input column the two labels share the 40-px strip.
        if (i > 0) {
            EXPECT_FLOAT_EQ(label->width(), 21);
        }
    }
    EXPECT_FLOAT_EQ(editor->meterScaleSelect->width(), 42);
}

TEST_F(EditorTest, SkinImagesAndLooks)
{
    const std::vector<Bitmap*>& images = ui->images().images;
    ASSERT_EQ(images.size(), 59u);
    for (int i = 0; i < QuellixInterface::mainImageCount; ++i) {
        SCOPED_TRACE(QuellixInterface::mainImageNames[std::size_t(i)]);
        Bitmap expected(&ui->deviceBacking);
        expected.load(std::string(QuellixInterface::mainImageNames[std::size_t(i)]) + ".png");
        const Bitmap& got = *images[std::size_t(50 + i)];
        EXPECT_FALSE(got.pixelBounds().isEmpty());
        EXPECT_EQ(got.logicalWidth(), expected.logicalWidth());
        EXPECT_EQ(got.logicalHeight(), expected.logicalHeight());
    }

    // Each look's slots hold the images of its file names.
    auto sameAs = [this](Bitmap& got, const std::string& name) {
        Bitmap expected(&ui->deviceBacking);
        expected.load(name);
        if (got.logicalWidth() != expected.logicalWidth() || got.logicalHeight() != expected.logicalHeight())
            return false;
        for (float y = 0; y < got.logicalHeight(); y += 3)
            for (float x = 0; x < got.logicalWidth(); x += 3)
                if (got.getPixel({x, y}) != expected.getPixel({x, y}))
                    return false;
        return true;
    };
    struct LookFiles
    {
        int look;
        const char* files[5];
    };
    const LookFiles looks[] = {
        {3, {"ButtonDarkNormal", "ButtonDarkActive", "ButtonDarkDown", nullptr, nullptr}},
        {4, {"ButtonLevelNormal", "ButtonLevelActive", "ButtonLevelActive", "ButtonLevelOff", "ButtonLevelOn"}},
        {5, {"ButtonTinyNormal", "ButtonTinyActive", "ButtonTinyDown", nullptr, nullptr}},
        {6, {"ButtonStyleNormal", "ButtonStyleActive", "ButtonStyleDown", nullptr, nullptr}},
        {7, {"ButtonAutoNormal", "ButtonAutoActive", "ButtonAutoDown", "ButtonAutoOff", "ButtonAutoOn"}},
        {8, {"ButtonHoverNormal", "ButtonHoverActive", "ButtonHoverDown", nullptr, "ButtonHoverOn"}},
        {9, {"ButtonSidechainInputNormal", "ButtonSidechainInputActive", "ButtonSidechainInputActive", nullptr,
             nullptr}},
        {10, {"ButtonSidechainHostSliderNormal", "ButtonSidechainHostSliderActive", "ButtonSidechainHostSliderActive",
              "ButtonSidechainHostSliderOff", "ButtonSidechainHostSliderOn"}},
    };
    ASSERT_EQ(editor->QuellixInterfaceBase::buttonStyles.size(), 11u);
    for (const LookFiles& look : looks) {
        SCOPED_TRACE(look.look);
        Button::Style* style = editor->buttonLook(look.look);
        ASSERT_NE(style, nullptr);
        for (std::size_t slot = 0; slot < 5; ++slot) {
            Bitmap& got = style->images[slot].get();
            if (look.files[slot] == nullptr)
                EXPECT_TRUE(got.pixelBounds().isEmpty()) << slot;
            else
                EXPECT_TRUE(sameAs(got, std::string(look.files[slot]) + ".png")) << look.files[slot];
        }
        EXPECT_EQ(style->textColour.get(), (Color{255, 255, 255, 190}));
        EXPECT_FLOAT_EQ(style->width.get(), style->images[0].get().logicalWidth());
    }

    ASSERT_EQ(editor->knobStyles.size(), 9u);
    const char* knobNames[3] = {"Main", "CurvedSlider", "Small"};
    const char* slots[4] = {"BackNormal", "BackActive", "OverlayNormal", "OverlayActive"};
    for (int k = 0; k < 3; ++k) {
        auto* style = dynamic_cast<ArcKnob::ArcStyle*>(editor->knobStyles[std::size_t(6 + k)]);
        ASSERT_NE(style, nullptr);
        for (int s = 0; s < 4; ++s)
            EXPECT_TRUE(sameAs(style->images[std::size_t(s)].get(), std::string("Knob") + knobNames[k] + slots[s] + ".png"))
                << knobNames[k] << slots[s];
        EXPECT_TRUE(style->images[4].get().pixelBounds().isEmpty());
        EXPECT_FLOAT_EQ(style->ringOuterRadius.get(), 0);
    }
    auto* mainLook = dynamic_cast<ArcKnob::ArcStyle*>(editor->knobStyles[6]);
    EXPECT_TRUE(sameAs(mainLook->indicatorImage.get(), "KnobMainIndicatorNormal.png"));
    EXPECT_TRUE(sameAs(mainLook->indicatorHoverImage.get(), "KnobMainIndicatorActive.png"));
    EXPECT_FLOAT_EQ(mainLook->gapFraction.get(), 0.02f);
    EXPECT_EQ(editor->knobStyles[7]->edgeInsets.get(), (BasicRect<float>{56, 170, 56, 0}));
    EXPECT_FLOAT_EQ(editor->knobStyles[6]->inset.get(), 11);
    EXPECT_FLOAT_EQ(editor->knobStyles[2]->inset.get(), 9);
    EXPECT_FLOAT_EQ(editor->knobStyles[0]->inset.get(), 9);

    // The curved slider's image is taller than its top hit inset.
    EXPECT_GT(editor->knobStyles[7]->images[0].get().logicalHeight(), 170);
    EXPECT_EQ(editor->backgroundGradient.stopCount(), 3);
    EXPECT_EQ(editor->backgroundGradient.stopColour(1), (Color{39, 37, 42, 255}));
}

TEST_F(EditorTest, BottomBarControlsAndTheirMenus)
{
    SelectButton* selects[2] = {editor->oversamplingSelect, editor->lookaheadSelect};
    const int parameters[2] = {P::paramOversampling, P::paramMaximumLookahead};
    const char* menus[2][6] = {{"Off", "2x", "4x", "8x", "16x (CPU-intensive)", "32x (Very CPU-intensive)"},
                               {"Off", "On (1 ms)", "On (2 ms)", "On (5 ms)", "On (10 ms)", "On (20 ms)"}};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        SelectButton* select = selects[k];
        ASSERT_EQ(select->parentControl(), editor->bottomBar);
        EXPECT_FLOAT_EQ(select->width(), 36);
        ASSERT_EQ(select->menu().count(), 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(select->menu().item(i)->text.get(), menus[k][i]);
        // The button shows the parameter's own (short) value text.
        const AbstractPluginParameter* p = parameter(parameters[k]);
        EXPECT_EQ(select->segment(0)->text.get(), p->valueText(p->value()));
        EXPECT_FLOAT_EQ(select->textMargin.get(), 8);
    }
    // Long value texts are shortened to fit the narrow button.
    const char* buttonTexts[2][6] = {{"Off", "2x", "4x", "8x", "16x", "32x"},
                                     {"Off", "M1 ms", "M2 ms", "M5 ms", "M10 ms", "M20 ms"}};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(selects[k]->itemTexts.at(std::size_t(i)), buttonTexts[k][i]) << k << " " << i;
    // Order along the bar, with the captions in front of their selectors.
    const auto& row = editor->bottomBar->childList();
    auto indexOf = [&row](const Control* c) {
        for (std::size_t i = 0; i < row.size(); ++i)
            if (row[i] == c)
                return int(i);
        return -1;
    };
    const int o = indexOf(editor->oversamplingSelect), l = indexOf(editor->lookaheadSelect),
              s = indexOf(editor->lookaheadSpacer), b = indexOf(editor->bypassButton), out = indexOf(editor->outputButton);
    EXPECT_LT(o, l);
    EXPECT_EQ(s, l + 1);
    EXPECT_LT(s, b);
    EXPECT_EQ(out, b + 2);
    for (int k : {o, l}) {
        auto* label = dynamic_cast<Label*>(row[std::size_t(k - 1)]);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->lineText(0).colour.get(), (Color{170, 170, 170, 160}));
    }
    EXPECT_EQ(dynamic_cast<Label*>(row[std::size_t(o - 1)])->lineText(0).text.get(), "Oversampling:");
    EXPECT_EQ(dynamic_cast<Label*>(row[std::size_t(l - 1)])->lineText(0).text.get(), "Lookahead:");
    EXPECT_FLOAT_EQ(editor->lookaheadSpacer->width(), 34);
    EXPECT_FLOAT_EQ(editor->bypassButton->width(), 27);
    EXPECT_FLOAT_EQ(editor->outputButton->width(), 144);
    EXPECT_EQ(editor->outputButton->behavior.get(), PopupButton::PopupBehavior::hover);
    EXPECT_EQ(editor->outputButton->topHitMargin.get(), 8);
}

TEST_F(EditorTest, OutputPanelHangsFromTheBottomBar)
{
    Image* panel = editor->outputPanel;
    ASSERT_NE(panel, nullptr);
    EXPECT_FLOAT_EQ(panel->bounds.get().bottom, editor->bottomBar->bounds.get().top + 4);
    EXPECT_EQ(panel->anchors.get(), 9);
    EXPECT_EQ(panel->hitThreshold.get(), 128);
    for (const auto& [index, x] : {std::pair{int(P::paramInputLevel), 52.0f}, std::pair{int(P::paramOutputLevel), 119.0f}}) {
        const std::vector<Knob*> knobs = knobsOf(panel, index);
        ASSERT_FALSE(knobs.empty());
        for (const Knob* knob : knobs) {
            const BasicPoint<float> p = windowOrigin(knob), q = windowOrigin(panel);
            EXPECT_FLOAT_EQ(p.x - q.x + knob->width() / 2, x);
            EXPECT_FLOAT_EQ(p.y - q.y + knob->height() / 2, 59);
        }
    }
    EXPECT_FLOAT_EQ(editor->mixButton->bounds.get().left, 46);
    EXPECT_FLOAT_EQ(editor->mixButton->bounds.get().top, 98);
    EXPECT_FLOAT_EQ(editor->mixButton->width(), 80);
    const auto& items = editor->outputButton->items;
    ASSERT_EQ(items.size(), 3u);
    const float h = editor->outputButton->height();
    EXPECT_EQ(items[0].control, editor->mixButton);
    EXPECT_EQ(items[0].rect, (BasicRect<float>{0, 0, 48, h}));
    EXPECT_EQ(items[1].rect, (BasicRect<float>{48, 0, 92, h}));
    EXPECT_EQ(items[2].rect, (BasicRect<float>{92, 0, 144, h}));
}

TEST_F(EditorTest, BoundControlsShowTheirParametersAfterConstruction)
{
    parameter(P::paramThreshold)->setValue(-31.0f, GenericPlugin::fromHost);
    parameter(P::paramRatio)->setValue(8.0f, GenericPlugin::fromHost);
    parameter(P::paramKnee)->setValue(12.0f, GenericPlugin::fromHost);
    parameter(P::paramAutoGain)->setValue(1.0f, GenericPlugin::fromHost);
    parameter(P::paramOversampling)->setValue(3.0f, GenericPlugin::fromHost);
    parameter(P::paramStyle)->setValue(5.0f, GenericPlugin::fromHost);
    openHeadless();
    const std::pair<ValueControl*, int> bound[] = {
        {editor->mainKnobs[0], P::paramThreshold},       {editor->mainKnobs[1], P::paramRatio},
        {editor->curvedSliders[0], P::paramKnee},        {editor->autoGainButton, P::paramAutoGain},
        {editor->oversamplingSelect, P::paramOversampling}, {editor->styleSelect, P::paramStyle},
        {editor->mixButton, P::paramMix},                {editor->bypassButton, P::paramBypass},
    };
    for (const auto& [control, index] : bound) {
        SCOPED_TRACE(index);
        const AbstractPluginParameter* p = parameter(index);
        const float normalised = p->normalise(p->value());
        const float expected =
            control->normalizedToPosition != nullptr ? control->normalizedToPosition(normalised) : normalised;
        EXPECT_NEAR(control->positionOf(control->value.get()), expected, 0.002);
    }
    EXPECT_TRUE(editor->autoGainButton->checked.get());
    EXPECT_EQ(editor->styleSelect->segment(0)->text.get(), parameter(P::paramStyle)->valueText(5.0f));
}

// The deepest control that takes a press at a window point.
Control* controlAt(Control& root, BasicPoint<float> p)
{
    Control* c = &root;
    while (Control* child = c->childAt(p)) {
        p.x -= child->bounds.get().left;
        p.y -= child->bounds.get().top;
        c = child;
    }
    return c;
}

TEST_F(EditorTest, AuditionTakesOnlyItsOpaquePixelsAndTheRingNoClicks)
{
    Control& root = ui->rootRef();
    ToggleButton* audition = editor->auditionButton;
    const BasicPoint<float> a = windowOrigin(audition);
    EXPECT_FALSE(audition->rectangularHit.get());
    EXPECT_EQ(controlAt(root, {a.x + audition->width() / 2, a.y + audition->height() / 2}), audition);
    EXPECT_NE(controlAt(root, {a.x + 0.5f, a.y + 0.5f}), audition);

    const Control* knob = editor->mainKnobs[0];
    const BasicPoint<float> k = windowOrigin(knob);
    EXPECT_EQ(editor->thresholdRing->hitThreshold.get(), 255);
    // Inside the knob's hit inset the knob takes the press, and the ring
    // around it takes none.
    const BasicPoint<float> c{k.x + knob->width() / 2, k.y + knob->height() / 2};
    for (float dx : {0.0f, 12.0f, 20.0f})
        EXPECT_EQ(controlAt(root, {c.x + dx, c.y}), knob) << dx << typeid(*controlAt(root, {c.x + dx, c.y})).name();
    for (float dx : {-37.0f, 37.0f, 0.0f})
        EXPECT_NE(controlAt(root, {c.x + dx, c.y}), editor->thresholdRing) << dx;
}

TEST_F(EditorTest, AClickOnAnEmptyAreaClosesTheCharacterPanel)
{
    InputDriver input(*headless);
    CharacterButton* button = editor->characterButton;
    auto open = [button] {
        button->checked = true;
        button->openPopup();
        ASSERT_TRUE(button->popupOpen);
    };
    // The history display, the knee display and the controls panel.
    const std::pair<BasicPoint<float>, Control*> empty[3] = {
        {{600, 120}, editor->historyDisplay}, {{200, 120}, editor->kneeDisplay}, {{270, 385}, editor->controlsPanel}};
    for (const auto& [p, area] : empty) {
        SCOPED_TRACE(p.x);
        open();
        EXPECT_EQ(controlAt(ui->rootRef(), p), area) << typeid(*controlAt(ui->rootRef(), p)).name();
        input.click(p);
        EXPECT_FALSE(button->popupOpen);
        EXPECT_FALSE(button->checked.get());
    }
    // A control inside them keeps it open.
    open();
    const Control* knob = editor->mainKnobs[1];
    const BasicPoint<float> k = windowOrigin(knob);
    input.click({k.x + knob->width() / 2, k.y + knob->height() / 2});
    EXPECT_TRUE(button->popupOpen);
}

TEST_F(EditorTest, DeletingThroughTheProductPartDestroysTheWholeEditor)
{
    QuellixInterfaceBase* product = editor.release();
    delete product;
    SUCCEED(); // the sanitizers check that nothing leaks or is freed twice
}

TEST(EditorBuild, AFailedBuildUnwindsAndTakesTheWindowAlong)
{
    EchoingHost host;
    NoListener listener;
    ScopedMissingResource missing("ControlsBackground.png");
    auto* ui = new HeadlessInterface(740, 450);
    EXPECT_ANY_THROW(QuellixInterface editor(ui, &host.plugin(), &listener));
}

TEST_F(EditorTest, PicturesAtBothScales)
{
    for (float scale : {1.0f, 2.0f}) {
        openWithRealText(scale);
        const std::string name = scale == 1.0f ? "main_editor" : "main_editor_2x";
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        EXPECT_EQ(ui->backBuffer().pixelBounds().width(), 740 * scale);
    }
}

} // namespace
} // namespace gui::test
