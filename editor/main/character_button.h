#pragma once
// The Character button: a popup button whose popup is the character panel.
// Over its icon it draws a glowing copy whose opacity follows the drive, and
// a wheel turn over it shows the panel while it steps the character type,
// closing it again 300 ms after the wheel stops unless it was open before.
#include <cstdint>

#include "gui/controls/popup_button.h"
#include "gui/core/bitmap_resource_list.h"

namespace gui {
class Timer;
}

class CharacterButton : public gui::PopupButton
{
public:
    static constexpr int closeDelayMs = 300;

    CharacterButton(gui::UserInterface& userInterface, Style* look);

    void propertyChanged(AbstractProperty* property) override;
    ~CharacterButton() override;
    void paintState(gui::Canvas& canvas, int which) override;
    bool wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
               gui::BasicPoint<float> pixels) override;
    using gui::PopupButton::unlink;
    void unlink(gui::Component* component) override;

    void closeTimerFired();

    Property<int> overlayOpacity{this, 0};
    gui::ImageRef overlayIcon;
    gui::Timer* closeTimer = nullptr; // owned
    bool wasOpenBeforeWheel = false;
};
