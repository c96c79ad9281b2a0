#pragma once
// The character type selector: four segments in a row ("Off", "Tube",
// "Diode", "Bright"), neighbours overlapping by 4 pixels, with a highlight
// that slides to the selected one. A click selects a segment, a press that
// turns into a drag selects every segment the pointer enters, and the wheel
// steps through them.
#include <array>
#include <cstdint>

#include "gui/controls/button.h"
#include "gui/controls/drag_tracker.h"
#include "gui/controls/rollover_value_control.h"
#include "gui/controls/value_control.h"
#include "gui/core/bitmap_resource_list.h"

class GenericPluginInterfaceBase;

class CharacterStyleSelector : public gui::ValueControl
{
public:
    class StyleButton : public gui::Button
    {
    public:
        StyleButton(gui::UserInterface& userInterface, Style* look, std::int32_t index,
                    CharacterStyleSelector* selector);
        ~StyleButton() override;
        void click() override;
        void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
        void mouseEnter() override;
        void mouseExit() override;
        void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
        void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;

        std::int32_t index;
        bool pressed = false;
        CharacterStyleSelector* selector; // the parent

    private:
        gui::BasicPoint<float> toSelector(gui::BasicPoint<float> point) const;
        // Where the left button went down, in this button's coordinates.
        gui::BasicPoint<float> pressPoint;
    };

    static constexpr std::int32_t segmentCount = 4;
    static constexpr float segmentOverlap = 4.0f;
    static constexpr float segmentHeight = 18.0f;
    static constexpr int highlightSlideMs = 150;
    // Ends of the highlight image that keep their shape when it stretches.
    static constexpr float highlightCap = 8.0f;

    // The texts are the plug-in's Character value texts; look is the
    // buttons' look.
    CharacterStyleSelector(GenericPluginInterfaceBase& editor, gui::Button::Style* look);

    ~CharacterStyleSelector() override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    bool wheel(int phase, gui::BasicPoint<float> point, int modifiers, gui::BasicPoint<float> rate,
               gui::BasicPoint<float> pixels) override;
    void paint(gui::Canvas& canvas) override;
    void resized() override;
    void valuePropertyChanged(AbstractProperty* property) override;

    void layoutButtons();
    void updateHighlight();

    // The value of a segment: a jump from wherever the gesture stands.
    void selectIndex(std::int32_t index);
    // The first segment whose columns hold x (left inclusive, right
    // exclusive), or -1.
    std::int32_t indexAt(float x) const;

    std::int32_t changingByUser = 0;
    gui::ImageRef background;
    gui::ImageRef itemBackground;
    gui::ImageRef itemBackgroundActive;
    std::array<StyleButton*, segmentCount> buttons{};
    gui::BasicPoint<float> mousePosition{-1.0f, -1.0f};
    std::int32_t dragging = 0;
    gui::RolloverManager rollover;
    float highlightCentre = -1.0f;
    float highlightWidth = 0.0f;
    gui::DragTracker tracker;
};
