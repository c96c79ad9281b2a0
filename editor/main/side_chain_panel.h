#pragma once
// The side-chain panel's own widgets: the trigger input selector, the
// background that stretches its end rows to the control's edges. UI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/events/property.h"
#include "gui/controls/drag_tracker.h"
#include "gui/controls/image.h"
#include "gui/controls/image_select_button.h"
#include "gui/controls/value_control.h"
#include "gui/core/bitmap_resource_list.h"

// The four trigger inputs as icons with the name of the chosen or hovered
// one below; names slide when the user moves between inputs.
class SidechainInputSelector : public gui::ValueControl
{
public:
    struct Item
    {
        float labelSource[4];
        float iconSource[4];
        float hover = 0.0f;
        float selected = 0.0f;
        std::int32_t index = 0;
    };

    explicit SidechainInputSelector(gui::UserInterface& userInterface);
    ~SidechainInputSelector() override;
    void click() override;
    void mouseExit() override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
               gui::BasicPoint<float> pixels) override;
    void paint(gui::Canvas& canvas) override;
    void valuePropertyChanged(AbstractProperty* property) override;

    void showLabel(std::int32_t index);
    std::int32_t itemAt(gui::BasicPoint<float> point) const;

    std::int32_t changingByUser = 0;
    gui::ImageRef iconsOff;
    gui::ImageRef iconsOn;
    gui::ImageRef labels;
    gui::DragTracker tracker;
    std::int32_t hoverIndex = -1;
    std::vector<Item> items;
    std::int32_t previousLabelIndex = -1;
    float labelTransition = 1.0f;
};

class ControlChangeManager;
class GenericPlugin;

// The companion menu of the host-sync length: straight, dotted or triplet
// sets the trigger offset to that multiplier and keeps no state of its own.
class HostSyncOffsetItemsButton : public gui::ImageSelectButton
{
public:
    static constexpr float multipliers[3] = {1.0f, 1.5f, 0.6666667f};

    HostSyncOffsetItemsButton(gui::UserInterface& userInterface, ControlChangeManager* owner, GenericPlugin* plugin);
    ~HostSyncOffsetItemsButton() override;
    void refreshForScale() override;
    std::int32_t edit(std::int32_t phase, std::int32_t delta, std::int32_t flags) override;

    // Three transparent 16 x 16 cells: the menu shows the texts alone.
    void renderCells();

    ControlChangeManager* owner; // not owned
    GenericPlugin* plugin;       // not owned
    std::unique_ptr<gui::Bitmap> cellImage;
};

// An image kept whole at the control's centre (shifted by connectionOffset),
// whose first and last rows continue to the control's edges.
class ConnectedBackground : public gui::Image
{
public:
    ConnectedBackground(gui::UserInterface& userInterface, gui::Bitmap* bitmap);
    void propertyChanged(AbstractProperty* property) override;
    ~ConnectedBackground() override;
    void paint(gui::Canvas& canvas) override;

    Property<float> connectionOffset{this, 0.0f};
};
