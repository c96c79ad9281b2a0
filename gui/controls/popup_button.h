#pragma once
// A button that shows and hides another control, its popup: by toggling, by
// hovering over the button or the popup, or modally over a background that
// covers the window. Parts of the button's face can stand for controls in
// the popup, so a press, a drag or a wheel turn there edits that control
// without opening the popup first.
#include <cstdint>
#include <vector>

#include "gui/controls/button.h"

namespace gui {

class Overlay;
class Timer;

class PopupButton : public Button
{
public:
    enum class PopupBehavior : std::int32_t {
        toggle = 0,
        hover = 1,
        modal = 2,
    };

    // The full-window control under a modal popup: a press outside the button
    // closes the popup and is dispatched again to what lies beneath.
    class ModalBackground : public Control
    {
    public:
        ModalBackground(UserInterface& userInterface, PopupButton* button);
        ~ModalBackground() override;
        // Any argument: deletes the background.
        void handlePosted(int argument, int channel) override;
        void unlink(Component* component) override;
        // Never hit over the button, so its clicks reach it.
        int hitAlpha(BasicPoint<float> point) override;
        void mouseDown(int button, BasicPoint<float> point, int modifiers) override;

        PopupButton* button;
    };

    // A part of the button's face (local coordinates) that stands for a
    // control in the popup; an empty rectangle covers the whole button.
    struct Item
    {
        Control* control = nullptr;
        BasicRect<float> rect;
    };

    PopupButton(UserInterface& userInterface, Style* style = nullptr, int itemCount = 0);

    ~PopupButton() override;
    using Button::unlink;
    void unlink(Component* component) override;
    // 2 inverts the checked state, 3 saves it, 4 switches it off unless it was saved on.
    void notify(int kind) override;
    int hitAlpha(BasicPoint<float> point) override;
    void mouseDown(int button, BasicPoint<float> point, int modifiers) override;
    void mouseEnter() override;
    void mouseExit() override;
    void mouseMove(BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, BasicPoint<float> point, int modifiers, BasicPoint<float> rate,
               BasicPoint<float> pixels) override;
    void valuePropertyChanged(AbstractProperty* property) override;

    // The popup is not owned; it is hidden (alpha 0) until opened.
    void setPopup(Control* control);
    void openPopup();
    void closePopup();
    // The first item part under the point, or -1.
    int itemIndexAt(BasicPoint<float> point);
    // Hands the press to the pressed item's control.
    void startItemDrag(int modifiers);
    // Enter and exit of the button or of the popup (the sender).
    void onHoverEnter(void* sender);
    void onHoverExit(void* sender);
    void onHoverTimer();
    void registerWithOverlay(Overlay* overlay);
    // While held, hovering neither opens nor closes the popup.
    void beginHold();
    void endHold();

    ModalBackground* modalBackground() const { return background; }
    Timer* hoverTimerObject() const { return hoverTimer; }

    // Points above this are not hit.
    Property<int> topHitMargin{nullptr, 0};
    Property<PopupBehavior> behavior{this, PopupBehavior::toggle};
    NotifyEvent opened;
    NotifyEvent closed;
    bool savedChecked = false;
    // 0 none, 1 pressed on an item part, 2 the press went to the item's control.
    std::int32_t dragState = 0;
    std::int32_t pressedItem = -1;
    std::vector<Item> items;
    bool pinned = false;
    bool doubleClickOpened = false;
    bool hoverInside = false;
    std::int32_t holdCount = 0;
    bool pinnedBeforeHold = false;
    Control* popup = nullptr;
    bool popupOpen = false;
    // What the hover timer does: 0 open, 1 close, 2 close once no popup menu shows.
    std::int32_t pendingHoverAction = 0;
    BasicPoint<float> pressPoint;

    static constexpr int hoverDelayMs = 150;

private:
    // The fade of the popup's alpha towards end (at once without an animator).
    void fadePopup(int end);
    // A platform menu closed (or an image menu chose) less than 200 ms ago.
    bool menuJustClosed();
    bool releasedOnButton(BasicPoint<float> point);
    bool releasedOnPopup(BasicPoint<float> point);
    Control* pressedControl() const;
    // The move of the press point as the item's control receives it.
    BasicPoint<float> itemDelta(BasicPoint<float> point) const;
    void startHoverTimer(bool restart);

    ModalBackground* background = nullptr;
    Timer* hoverTimer = nullptr;
};

} // namespace gui
