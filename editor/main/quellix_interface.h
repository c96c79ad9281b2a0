#pragma once
// The product's main editor window. Its nested widgets live in their own
// files (knee_animation.h, main_slider.h, side_chain_button.h).

class QuellixInterface
{
public:
    class KneeAnimation;
    class MainSlider;
    class SideChainButton;

    virtual ~QuellixInterface() = default;

    // Moves the threshold line that follows the knee display.
    virtual void updateThresholdLine() {}
};
