// The value display with the platform's real text (FreeType, DejaVu), saved
// as pictures at 1x and 2x so a person can look at them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "editor/generic_plugin_interface_base.h"
#include "gui/controls/label.h"
#include "gui/core/bitmap.h"
#include "gui/core/offscreen_interface.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"
#include "gui/x11/windows_text.h"
#include "plugin/parameters/plugin_parameter.h"
#include "support/gui/picture.h"
#include "support/gui/recording_plugin_adapter.h"

namespace {

using gui::Color;
using P = QuellixParameters;

// createText reads the window through ui, so ui has to be set before the first text is created.
struct RealTextDelegate : gui::UserInterface::PlatformDelegate
{
    gui::Text* createText() override { return new gui::WindowsText(ui->deviceBacking); }
    gui::UserInterface* ui = nullptr;
};

gui::OffscreenInterface* realTextWindow(float scale)
{
    auto d = std::make_unique<RealTextDelegate>();
    // The plain pointer is taken before the move, which leaves d empty. The delegate needs the
    // window and the window's constructor needs the delegate, so the link back is filled in last.
    RealTextDelegate* delegate = d.get();
    auto* ui = new gui::OffscreenInterface(360, 220, scale, nullptr, std::this_thread::get_id(), std::move(d));
    delegate->ui = ui;
    return ui;
}

// A labelled square standing for a knob, with a value control bound on top.
gui::ValueControl* addKnob(GenericPluginInterfaceBase& editor, gui::OffscreenInterface& ui, int index, float x,
                           float y)
{
    auto* face = new gui::Label(ui);
    face->parent = &ui.rootRef();
    // Without automatic sizing the textless label keeps the 48 by 48 bounds that the value control
    // shares.
    face->autoSize = false;
    face->setBounds(x, y, 48, 48);
    face->backgroundColour = Color{70, 74, 86, 255};
    face->frameColour = Color{140, 150, 170, 255};
    auto* c = new gui::ValueControl(ui);
    c->parent = &ui.rootRef();
    c->setBounds(x, y, 48, 48);
    editor.bindControl(editor.plugin->parameter(index), c);
    connectValueControl(editor, c);
    return c;
}

// The look a product gives its read-out.
void styleDisplay(ParameterValueDisplay& d)
{
    d.backgroundColour = Color{250, 250, 246, 235};
    d.frameColour = Color{40, 44, 56, 255};
    d.innerMargin = 4;
    d.setTextColour(Color{20, 22, 30, 255});
    d.lineText(0).size = 11;
    for (int i = 1; i < d.maximumLines(); ++i)
        d.lineText(i).size = 10;
}

// Counts the sampled points whose colour differs from background in any way, so blended glyph
// edges count as well. Left and top are included, right and bottom are not, and an empty rectangle
// gives 0.
int inkIn(gui::Bitmap& image, gui::BasicRect<float> r, Color background)
{
    int n = 0;
    for (float y = r.top; y < r.bottom; y += 1)
        for (float x = r.left; x < r.right; x += 1)
            if (image.getPixel({x, y}) != background)
                ++n;
    return n;
}

TEST(ValueDisplayPictures, HoverAndSeveralEntriesWithRealText)
{
    // Two contents at two scales give four pictures: value_display_hover and
    // value_display_entries, each also with _2x.
    for (bool several : {false, true})
        for (float scale : {1.0f, 2.0f}) {
            // Everything is rebuilt for each picture, so no layout carries over. The host is
            // declared before the editor and is therefore destroyed after it, which keeps the
            // plugin alive for as long as the editor refers to it.
            gui::test::RecordingPluginAdapter host;
            gui::OffscreenInterface* ui = realTextWindow(scale);
            GenericPluginInterfaceBase editor(ui, &host.plugin());
            ui->rootRef().backgroundColor = Color{44, 48, 58, 255};
            styleDisplay(*editor.valueDisplay);
            gui::ValueControl* threshold = addKnob(editor, *ui, P::paramThreshold, 40, 40);
            addKnob(editor, *ui, P::paramRatio, 140, 40);
            addKnob(editor, *ui, P::paramAttack, 240, 40);
            editor.refreshAll();
            ParameterValueDisplay& d = *editor.valueDisplay;
            // One branch fills the read-out by hand with three parameters under a heading of its
            // own; the other takes the path of a single control, which is why only the threshold
            // control is kept in a variable.
            if (several) {
                for (int index : {int(P::paramThreshold), int(P::paramRatio), int(P::paramAttack)})
                    d.addParameter(&editor, host.plugin().parameter(index), nullptr);
                d.lineText(0).text = std::string("Compressor");
            } else {
                editor.showValueFor(threshold);
            }
            // An assertion rather than an expectation: a read-out that is not shown would make the
            // layout and the picture below meaningless.
            ASSERT_TRUE(d.isShown());
            d.refreshLayout();
            d.setShown(false); // places it again at its final size
            const std::string name = std::string("value_display_") + (several ? "entries" : "hover")
                + (scale == 1.0f ? "" : "_2x");
            ASSERT_TRUE(ui->saveScreenshot(testsupport::picturePath(name)));
            // The read-out sits below its control and carries text.
            const gui::BasicRect<float> r = d.bounds.get();
            // The control starts at 40 and is 48 high, and a gap of 4 puts the earliest top at 92.
            // The 0.01 absorbs float rounding. All three knobs share that row, so the bound suits
            // both contents.
            EXPECT_GE(r.top, 40 + 48 + 4 - 0.01f);
            // The inset leaves out the outer edge, where the frame colour would count as different
            // from the background.
            EXPECT_GT(inkIn(ui->backBuffer(), {r.left + 5, r.top + 4, r.right - 5, r.bottom - 4},
                            Color{250, 250, 246, 255}),
                      20);
        }
}

} // namespace
