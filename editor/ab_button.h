#pragma once
// The bar button of the A/B comparison: draws "A/B" with the side that is
// current at full strength and the other dimmed. UI thread only.
#include "gui/controls/button.h"

class ABButton : public gui::Button
{
public:
    explicit ABButton(gui::UserInterface& userInterface, Style* style = nullptr);
    ~ABButton() override;
    void propertyChanged(AbstractProperty* property) override;
    void paintTextSegments(gui::Canvas& canvas, gui::Point origin) override;

    // Alpha factor of the side that is not current.
    static constexpr int dimmedFactor = 90;

    // 0: state A is current, 1: state B.
    Property<int> compareState{this, 0};
    // The two parts of the label as last drawn; null without texts.
    gui::Text* firstPart = nullptr;
    gui::Text* secondPart = nullptr;
};
