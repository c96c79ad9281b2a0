/*
 * Drives the small readout that an equalizer graph shows beside a band's handle, checking its text
 * lines, colours, placement and mouse handling. The fixture parents a graph to an offscreen root,
 * marks the bands unused and installs one display; show() then binds a band, fills the lines,
 * places the display and lets its fade-in finish. Tests set band values first and call show()
 * afterwards, because the expectations read what the display held at that moment. Mouse tests aim
 * at a text line through onLine(), and results are read back from the graph, the band, the
 * recorded host calls or the display. The last test builds its own graph and saves a screenshot at
 * two scales.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "core/text/formatting.h"
#include "eq_graph_fixture.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "support/gui/input_driver.h"
#include "support/gui/picture.h"
#include "support/gui/scoped_image_resource.h"

namespace {

using namespace eqtest;
using Display = EQController::EQParameterValueDisplay;
using gui::Color;

// Two clearly different greys, so that a colour comparison tells a normal line from a dimmed one.
constexpr Color lineColour{235, 235, 235, 255};
constexpr Color dimColour{120, 120, 120, 255};

struct ValueDisplayTest : GraphFixture
{
    // The image resource has to exist before the body runs, since the body loads it by name into
    // images[0]. Its height of 12 also matters to the placement test, which counts 6 pixels from
    // the handle's centre to its edge.
    ValueDisplayTest()
        : handleImage("EqHandleTest.png", 12, 12, gui::test::ScopedImageResource::Pattern::solid, false,
                      Color{255, 255, 255, 255})
    {
        graph->images[0]->load("EqHandleTest.png");
        graph->parent = &ui->rootRef();
        graph->setBounds(40, 30, 400, 201);
        // Bands start unused, so a test sees just the ones it sets up itself.
        for (int k = 0; k < 6; ++k)
            band(k).setValue(EQController::usedSlot, 0.0f, 0);
        display = graph->createValueDisplay();
        graph->valueDisplay = display;
        display->backgroundColour = Color{30, 32, 40, 240};
        display->setTextColour(lineColour);
        // The fixture gives dimColour to the display through this label alone. The Q line test
        // expects the same colour on a line where Q does not apply, so the label's text colour
        // doubles as the dim line colour.
        display->extraLabel->setTextColour(dimColour);
        input = std::make_unique<gui::test::InputDriver>(*ui);
    }
    // What the graph does when it shows a band: bind, fill, place.
    Curve& show(int k)
    {
        Curve& b = band(k);
        graph->valueDisplayBand = k;
        display->setBand(b);
        display->showBand(b);
        b.placePopupBeside(*display);
        advance(300); // the fade-in ends
        return b;
    }
    std::string line(int i) { return display->lineText(i).text.get(); }
    Color colourOf(int i) { return display->lineText(i).colour.get(); }
    // A point on a line, in window coordinates.
    gui::BasicPoint<float> onLine(int i)
    {
        const gui::BasicRect<float> r = display->bounds.get();
        const gui::BasicPoint<float> o = display->lineOrigin(i);
        // The display's bounds are in root coordinates and lineOrigin() is relative to the
        // display, so the two are added. The extra 6 and 2 pixels move the point inside the line,
        // away from its corner.
        return {r.left + 6.0f, r.top + o.y + 2.0f};
    }
    // Root y of the band's handle.
    float handleRow(Curve& b) { return graph->bounds.get().top + b.handle.y; }

    gui::test::ScopedImageResource handleImage;
    Display* display = nullptr; // owned by the graph
    std::unique_ptr<gui::test::InputDriver> input;
};

TEST_F(ValueDisplayTest, NoteNamesFollowThePitchOfTheFrequency)
{
    graph->showNoteNames = true;
    struct Case
    {
        float hz;
        float note;
    };
    // Frequency is stored as the base-2 logarithm of hertz, hence the log2 below. Doubling 440 Hz
    // to 880 Hz is one octave, which raises the pitch number by 12, from 69 to 81.
    for (const Case c : {Case{440.0f, 69.0f}, Case{880.0f, 81.0f}}) {
        setBand(0, 7, std::log2(c.hz), 6.0f, 0.5f);
        show(0);
        EXPECT_EQ(display->lineCount.get(), 4);
        EXPECT_EQ(line(0), band(0).parameter(0)->valueText(std::log2(c.hz)));
        EXPECT_EQ(line(1), noteNameFromPitch(c.note)) << c.hz;
        EXPECT_EQ(line(2), band(0).parameter(1)->valueText(6.0f));
        EXPECT_EQ(line(3).rfind("Q: ", 0), 0u);
    }
    // Pins the naming to a known pitch; the loop above compares the display with the same function
    // and would not notice a shifted octave.
    EXPECT_EQ(noteNameFromPitch(69.0f).rfind("A4", 0), 0u);
    graph->showNoteNames = false;
    show(0);
    EXPECT_EQ(display->lineCount.get(), 3);
    EXPECT_EQ(line(1), band(0).parameter(1)->valueText(6.0f));
}

TEST_F(ValueDisplayTest, NotchShowsNoGainLineAndAFullQLine)
{
    for (bool notes : {false, true}) {
        graph->showNoteNames = notes;
        Curve& b = setBand(0, 10, 10.0f, 6.0f, 0.75f);
        show(0);
        const int qLine = notes ? 2 : 1;
        EXPECT_EQ(display->lineCount.get(), qLine + 1);
        // The count stays at two with and without note names: the note line adds text but no
        // entry, so line numbers and entry numbers differ when it is shown.
        ASSERT_EQ(display->entries.size(), 2u);
        EXPECT_EQ(display->entries[1].parameter, b.parameter(EQController::qSlot));
        EXPECT_EQ(line(qLine), "Q: " + b.parameter(6)->valueText(0.75f));
        EXPECT_EQ(colourOf(qLine), lineColour);
        EXPECT_FALSE(display->extraLabel->visible.get()) << "no gain: no Ctrl label";
    }
}

TEST_F(ValueDisplayTest, QLineIsDimOnlyWhereQDoesNotApply)
{
    struct Case
    {
        int shape;
        int slope;
        bool hasQ;
    };
    // Shape 11 appears twice because its Q depends on the slope: none at slope 0, present at slope
    // 1.
    for (const Case c : {Case{11, 0, false}, Case{11, 1, true}, Case{3, 1, true}, Case{7, 1, true}}) {
        Curve& b = setBand(0, c.shape, 10.0f, 3.0f, 0.75f, c.slope);
        ASSERT_EQ(b.hasQ(), c.hasQ) << c.shape << " " << c.slope;
        show(0);
        const int qLine = b.hasGain() ? 2 : 1;
        EXPECT_EQ(colourOf(qLine), c.hasQ ? lineColour : dimColour) << c.shape << " " << c.slope;
        EXPECT_EQ(colourOf(0), lineColour);
        AbstractPluginParameter* q = b.parameter(6);
        // Where Q does not apply, the line does not show the stored 0.75 but the value that stands
        // for a displayed 1.
        const float shown = c.hasQ ? 0.75f : q->displayToValue(1.0f);
        EXPECT_EQ(line(qLine), "Q: " + q->valueText(shown));
    }
}

TEST_F(ValueDisplayTest, ExtraLabelCarriesTheCtrlKeyNameBesideTheLastLine)
{
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    show(0);
    gui::Label& label = *display->extraLabel;
    EXPECT_TRUE(label.visible.get());
    EXPECT_EQ(label.lineText(0).text.get(), ui->modifierKeyName(gui::modCtrl));
    EXPECT_FLOAT_EQ(label.width(), 39.0f);
    // The label's bounds are relative to the display. With a width of 39 and its left edge at the
    // display's width minus 39, it ends flush with the right edge.
    EXPECT_FLOAT_EQ(label.bounds.get().left, display->width() - 39.0f);
    EXPECT_FLOAT_EQ(label.bounds.get().top, display->lineOrigin(2).y);
    // At a threshold of 255 the label does not take the mouse, so a press there reaches the
    // display beneath.
    EXPECT_EQ(label.hitThreshold.get(), 255);
    setBand(0, 3, 10.0f, 6.0f, 0.5f);
    show(0);
    EXPECT_FALSE(label.visible.get()) << "a low cut has no gain";
}

TEST_F(ValueDisplayTest, NeedsRebuildWhenTheBandsLinesChange)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    show(0);
    EXPECT_FALSE(display->needsRebuildFor(b));
    // The shape is changed behind the display's back, with no show(), so the lines still belong to
    // the bell. setBand() alone is then enough to bring them up to date.
    b.setValue(EQController::shapeSlot, b.enumToValue(7, 10), 0);
    EXPECT_TRUE(display->needsRebuildFor(b)) << "a notch has no gain line";
    display->setBand(b);
    EXPECT_FALSE(display->needsRebuildFor(b));
    // The display was last built for the notch, which has a Q that applies. Shape 11 at slope 0
    // has none, so the line set is stale again.
    b.setValue(EQController::shapeSlot, b.enumToValue(7, 11), 0);
    b.setValue(EQController::slopeSlot, 0.0f, 0);
    EXPECT_TRUE(display->needsRebuildFor(b)) << "an all pass at 6 dB/oct has no Q line";
}

TEST_F(ValueDisplayTest, CtrlClickOnTheGainLineResetsItInOneCompleteEdit)
{
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    show(0);
    // Drops what the setup left behind, so the exact comparison below counts the click alone.
    host.take();
    editor->undoSteps = 0;
    input->press(onLine(1), 0, gui::modCtrl);
    input->release(onLine(1), 0, gui::modCtrl);
    const int index = b.parameter(EQController::gainSlot)->index();
    // The host must see one whole gesture: begin, a single change to 0, end. A missing end or a
    // second change would fail the comparison, as would an edit of another parameter.
    const std::vector<testsupport::AdapterCall> want{
        {"beginEdit", index, 0.0f}, {"performEdit", index, 0.0f}, {"endEdit", index, 0.0f}};
    EXPECT_EQ(host.edits(), want);
    EXPECT_FLOAT_EQ(b.parameter(EQController::gainSlot)->value(), 0.0f);
    EXPECT_EQ(editor->undoSteps, 1);
    EXPECT_FALSE(display->pressed);
}

TEST_F(ValueDisplayTest, ParametersAtNamesTheLinesParameter)
{
    graph->showNoteNames = true;
    Curve& b = setBand(0, 7, 10.0f, 6.0f, 0.5f);
    show(0);
    const gui::BasicPoint<float> origin{display->bounds.get().left, display->bounds.get().top};
    // parametersAt() expects a point relative to the display, so the display's corner is
    // subtracted from the window point that onLine() returns.
    const auto at = [&](int lineIndex) {
        std::vector<std::int32_t> out;
        const gui::BasicPoint<float> p = onLine(lineIndex);
        display->parametersAt({p.x - origin.x, p.y - origin.y}, out);
        return out;
    };
    EXPECT_EQ(at(0), std::vector<std::int32_t>{b.parameter(0)->index()});
    // The note name is derived from the frequency, so both lines lead to the same parameter, and
    // later lines are one further down than their entries.
    EXPECT_EQ(at(1), std::vector<std::int32_t>{b.parameter(0)->index()}) << "the note line";
    EXPECT_EQ(at(2), std::vector<std::int32_t>{b.parameter(1)->index()});
    EXPECT_EQ(at(3), std::vector<std::int32_t>{b.parameter(6)->index()});
    std::vector<std::int32_t> none;
    display->parametersAt({-5, -5}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(ValueDisplayTest, PressMovedMoreThanFourPixelsHandsTheDragToTheGraph)
{
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    // The limit is exclusive: 4 pixels is still a press on the display, 5 turns it into a drag.
    // From then on the graph holds the mouse capture and the display forgets the press.
    for (float distance : {4.0f, 5.0f}) {
        show(0);
        const gui::BasicPoint<float> p = onLine(0);
        input->press(p);
        ASSERT_TRUE(display->pressed);
        input->move({p.x, p.y + distance});
        if (distance > 4.0f) {
            EXPECT_FALSE(display->pressed);
            EXPECT_EQ(ui->rootRef().mouseCapture(), graph);
        } else {
            EXPECT_TRUE(display->pressed);
            EXPECT_EQ(ui->rootRef().mouseCapture(), display);
        }
        input->release({p.x, p.y + distance});
        EXPECT_FALSE(display->pressed);
    }
}

TEST_F(ValueDisplayTest, DoubleClickOnALineFocusesTheShownBand)
{
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    setBand(1, 7, 12.0f, 3.0f, 0.5f);
    // Focus starts on the other band, so the change to 1 can only come from the double click.
    graph->focusedBand = 0;
    show(1);
    input->doubleClick(onLine(0));
    EXPECT_EQ(graph->focusedBand.get(), 1);
    EXPECT_TRUE(band(1).selected.get());
    EXPECT_FALSE(band(0).selected.get());
}

TEST_F(ValueDisplayTest, PlacementAboveOrBelowByGainAndGraphHeight)
{
    struct Case
    {
        float height;
        float gain;
        bool below;
    };
    // Positive gain keeps the display above the handle at either height. With a gain of -6 it goes
    // below in a graph 320 high, but stays above at 201 and 250.
    for (const Case c : {Case{201, -6, false}, Case{250, -6, false}, Case{201, 6, false}, Case{320, -6, true},
                         Case{320, 6, false}}) {
        graph->setBounds(40, 30, 400, c.height);
        // Order matters: bounds and column frequencies first, then the band's values, then
        // invalidate(), so that show() places the display against a handle position belonging to
        // this case.
        graph->updateColumnFrequencies();
        Curve& b = setBand(0, 7, 10.0f, c.gain, 0.5f);
        b.invalidate();
        show(0);
        const gui::BasicRect<float> r = display->bounds.get();
        const float row = handleRow(b);
        if (c.below) {
            EXPECT_GT(r.top, row) << c.height << " " << c.gain;
            EXPECT_EQ(display->direction.get(), gui::directionBottom);
        } else {
            EXPECT_LT(r.bottom, row) << c.height << " " << c.gain;
            EXPECT_EQ(display->direction.get(), gui::directionTop);
        }
        // The gap between the handle image (shrunk by nothing) and the display.
        EXPECT_NEAR(c.below ? r.top - (row + 6) : (row - 6) - r.bottom, 2.0f, 0.75f);
    }
}

TEST_F(ValueDisplayTest, HoverOverTheDisplayHoversItsBandAndLeavingUnhovers)
{
    setBand(0, 7, 10.0f, 6.0f, 0.5f);
    show(0);
    const gui::BasicPoint<float> p = onLine(0);
    input->move(p);
    EXPECT_EQ(graph->hoveredBand, 0);
    EXPECT_TRUE(band(0).hovered.get());
    // The point lies outside both graph and display; the graph covers x 40 to 440 and y 30 to 231.
    // A hoveredBand of -1 means no band.
    input->move({5, 590});
    EXPECT_EQ(graph->hoveredBand, -1);
    EXPECT_FALSE(band(0).hovered.get());
}

// --- Picture with the platform's text ------------------------------------------------

TEST(ValueDisplayPicture, BandsWithTheirReadouts)
{
    for (float scale : {1.0f, 2.0f}) {
        gui::test::ScopedImageResource handle("EqHandlePicture.png", 11, 11, gui::test::ScopedImageResource::Pattern::solid,
                                              false, Color{255, 255, 255, 255});
        PictureGraph picture(520, 300, scale, Color{24, 26, 32, 255}, {20, 20, 500, 280});
        gui::OffscreenInterface* ui = picture.ui;
        EQController* graph = picture.graph;
        graph->images[0]->load("EqHandlePicture.png");
        graph->showNoteNames = true;
        picture.addUnusedBands();
        // useBand() is given plain hertz here, whereas setBand() in the tests above is given
        // logarithms.
        Curve& bell = useBand(picture.band(0), 7, 440.0f, 8.0f, 0.6f);
        Curve& notch = useBand(picture.band(1), 10, 3000.0f, 0.0f, 0.6f);
        // Two displays: the graph's own over the bell, a second over the notch.
        auto* first = graph->createValueDisplay();
        graph->valueDisplay = first;
        auto* second = graph->createValueDisplay();
        for (Display* display : {first, second}) {
            display->backgroundColour = Color{250, 250, 246, 235};
            display->frameColour = Color{40, 44, 56, 255};
            display->innerMargin = 4;
            // Room for the Ctrl label beside the Q line.
            display->rightInset = 39;
            display->setTextColour(Color{20, 22, 30, 255});
            display->extraLabel->setTextColour(Color{150, 150, 150, 255});
        }
        graph->valueDisplayBand = 0;
        first->setBand(bell);
        first->showBand(bell);
        first->refreshLayout();
        bell.placePopupBeside(*first);
        // The graph has one valueDisplayBand for both displays, so it is switched to the notch
        // before the second one is filled.
        graph->valueDisplayBand = 1;
        second->setBand(notch);
        second->showBand(notch);
        // Margins and inset were changed after creation, so the layout is refreshed before
        // placement uses the display's size.
        second->refreshLayout();
        notch.placePopupBeside(*second);
        // No time is advanced in this test, so the displays are made opaque directly instead of
        // waiting for the fade-in.
        first->alpha = 255;
        second->alpha = 255;
        const std::string name = std::string("eq_value_display") + (scale == 1.0f ? "" : "_2x");
        ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
        // Each display sits above its band's handle.
        EXPECT_LT(first->bounds.get().bottom, 20 + bell.handle.y);
        EXPECT_LT(second->bounds.get().bottom, 20 + notch.handle.y);
        EXPECT_TRUE(first->extraLabel->visible.get());
        EXPECT_FALSE(second->extraLabel->visible.get());
        // The graph's valueDisplay refers to the first display only, so the second is deleted by
        // hand while the picture and its interface still exist.
        delete second;
    }
}

} // namespace
