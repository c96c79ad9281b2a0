#pragma once
// The button that shows and hides the side-chain panel. It draws its face
// itself from one of three skin images (defaults, customized, customized and
// hovered), with a left cap that follows the on state, a stretched middle
// and, when the side chain is customized and triggered from elsewhere than
// the input, a mark in its last 15 pixels for the trigger source.
#include <memory>

#include "editor/main/quellix_interface.h"
#include "gui/controls/button.h"
#include "gui/core/bitmap.h"
#include "plugin/parameters/quellix_value_types.h"

class QuellixInterface::SideChainButton : public gui::ToggleButton
{
public:
    // Skin images of the face: side chain customized, customized and
    // hovered, at its defaults.
    static constexpr int normalImageIndex = 56;
    static constexpr int activeImageIndex = 57;
    static constexpr int defaultImageIndex = 58;
    // Width of the caps and of each trigger cell at the image's end.
    static constexpr float cellWidth = 15.0f;

    explicit SideChainButton(gui::UserInterface& userInterface, Style* style = nullptr);

    void propertyChanged(AbstractProperty* property) override;
    ~SideChainButton() override;
    void paintState(gui::Canvas& canvas, int which) override;
    void refreshForScale() override;

    void updateStateImages();
    // index -1: no skin image.
    void renderStateImage(gui::Bitmap& bitmap, int imageIndex, int opacity);

    Property<bool> customized{this, false};
    Property<TriggerInput> triggerInput{this, triggerInternal};
    std::unique_ptr<gui::Bitmap> activeStateImage;
    std::unique_ptr<gui::Bitmap> normalStateImage;
};
