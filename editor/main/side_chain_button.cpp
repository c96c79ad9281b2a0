/*
 * Keeps the button's face ready in two bitmaps, so that painting only copies or blends them. A
 * change of one of three properties, or of the scale, renders both again through renderStateImage.
 * paintState then picks one of them by the state asked for, or leaves the choice to the rollover
 * blend.
 */
#include "editor/main/side_chain_button.h"

#include <vector>

#include "gui/core/bitmap_resource_list.h"
#include "gui/core/canvas.h"
#include "gui/core/user_interface.h"

// Both bitmaps start without a face; they get their size and content when updateStateImages first
// runs.
QuellixInterface::SideChainButton::SideChainButton(gui::UserInterface& userInterface, Style* style)
    : gui::ToggleButton(userInterface, style),
      activeStateImage(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking)),
      normalStateImage(std::make_unique<gui::Bitmap>(&userInterface.deviceBacking))
{
}

QuellixInterface::SideChainButton::~SideChainButton() = default;

void QuellixInterface::SideChainButton::propertyChanged(AbstractProperty* property)
{
    gui::ToggleButton::propertyChanged(property);
    // These are the properties that renderStateImage reads, directly or through the image index
    // and opacity passed to it.
    if (property == &customized || property == &triggerInput || property == &checked) {
        updateStateImages();
        invalidateWhole();
    }
}

void QuellixInterface::SideChainButton::refreshForScale()
{
    gui::ToggleButton::refreshForScale();
    updateStateImages();
}

void QuellixInterface::SideChainButton::updateStateImages()
{
    const bool atDefaults = !customized.get();
    // At defaults both states share one skin image and differ only in opacity: 102 of 255 is 40 %,
    // 178 is about 70 %.
    renderStateImage(*normalStateImage, atDefaults ? defaultImageIndex : normalImageIndex, atDefaults ? 102 : 255);
    renderStateImage(*activeStateImage, atDefaults ? defaultImageIndex : activeImageIndex, atDefaults ? 178 : 255);
}

void QuellixInterface::SideChainButton::renderStateImage(gui::Bitmap& bitmap, int imageIndex, int opacity)
{
    const float w = width(), h = height();
    bitmap.setSize(w, h);
    bitmap.clear();
    const std::vector<gui::Bitmap*>& list = userInterface().images().images;
    // An index outside the list, or an empty entry in it, falls back to the empty image, so skin
    // can be dereferenced below.
    gui::Bitmap* skin = imageIndex >= 0 && std::size_t(imageIndex) < list.size() ? list[std::size_t(imageIndex)] : nullptr;
    if (skin == nullptr)
        skin = &userInterface().emptyImage();
    gui::Canvas& c = bitmap.canvas();
    // Left cap: the on state's cap sits one cell further right in the image.
    c.drawBitmap(*skin, gui::Rect(0, 0, cellWidth, h), gui::Point(checked.get() ? cellWidth : 0.0f, 0), opacity);
    // The middle runs between the caps, from 15 to 85 on a button 100 wide. Its source starts at
    // 30, past the image's two left cap cells.
    c.drawBitmap(*skin, gui::Rect(cellWidth, 0, w - cellWidth, h), gui::Point(2 * cellWidth, 0), opacity);
    const std::int32_t trigger = triggerInput.get();
    if (customized.get() && trigger != triggerInternal) {
        // The image ends in four cells; the last three mark External, Host Sync and MIDI.
        const float source = skin->logicalWidth() - float(4 - trigger) * cellWidth;
        c.drawBitmap(*skin, gui::Rect(w - cellWidth, 0, w, h), gui::Point(source, 0), opacity);
    }
}

void QuellixInterface::SideChainButton::paintState(gui::Canvas& canvas, int which)
{
    const gui::Rect whole(0, 0, width(), height());
    // Values 2 and 1 of which force a picture; with another value the live state decides.
    if (which == 2) {
        canvas.drawBitmap(*activeStateImage, whole, gui::Point(0, 0), 255);
        return;
    }
    if (which == 1) {
        canvas.drawBitmap(*normalStateImage, whole, gui::Point(0, 0), 255);
        return;
    }
    if (state == 2) {
        // State 2 shows the active image moved by one unit to the right and down.
        canvas.drawBitmap(*activeStateImage, gui::Rect(1, 1, width() + 1, height() + 1), gui::Point(0, 0), 255);
        return;
    }
    int opacity = 255;
    gui::Bitmap& shown = rollover.blendImages(*normalStateImage, *activeStateImage, opacity);
    canvas.drawBitmap(shown, whole, gui::Point(0, 0), opacity);
}
