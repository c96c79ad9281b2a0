#pragma once
// A value control with a hover fade: an opacity that runs to 255 while the
// pointer is over the control (or it is highlighted) and back when it leaves,
// and the cross-fade of a normal and a hover image by that opacity.
#include <cstdint>
#include <memory>

#include "gui/controls/value_control.h"
#include "gui/core/bitmap.h"

namespace gui {

class RolloverManager
{
public:
    static constexpr int fadeInMs = 100;
    static constexpr int fadeOutMs = 300;

    // Any animated control may own one: value controls, and controls that
    // fade a highlight of their own.
    explicit RolloverManager(AnimatedControl& control);
    ~RolloverManager();
    RolloverManager(const RolloverManager&) = delete;
    RolloverManager& operator=(const RolloverManager&) = delete;

    // Fades towards 255 (on) or 0; at once without an animator.
    void setRollover(bool on);
    // Ends a running fade and jumps to where it was going (a press).
    void snap();
    // The opacity of something drawn at rest opacity a: a at hover 0, 255 at hover 255.
    int blend(int a) const { return (255 - a) * hoverAlpha / 255 + a; }
    float blendFloat(float a) const { return (255.0f - a) * static_cast<float>(hoverAlpha) / 255.0f + a; }
    // The image to draw for the pair at the current hover opacity and the
    // opacity to draw it at; rect, when given, receives the cross-fade's
    // rectangle (0, 0, its size) when the blend bitmap is returned.
    // hoverWeight (0..255) scales how far the pair fades to the hover image.
    Bitmap& blendImages(Bitmap& normal, Bitmap& hover, int& alpha, Rect* rect = nullptr, int hoverWeight = 255);

    AnimatedControl& owner;
    std::int32_t restAlpha = 255;
    bool on = false;
    ValueAnimation<int>* animation = nullptr;
    std::unique_ptr<Bitmap> blendBitmap;
    std::int32_t hoverAlpha = 0;
};

class RolloverValueControl : public ValueControl
{
public:
    explicit RolloverValueControl(UserInterface& userInterface);

    void propertyChanged(AbstractProperty* property) override;
    ~RolloverValueControl() override;

    // Fades towards (hovered or highlighted).
    void fadeToTarget() { rollover.setRollover(hovered || highlighted.get()); }

    Property<bool> highlighted{this, false};
    Property<int> restAlpha{this, 255};
    bool hovered = false;
    RolloverManager rollover;
};

// A value jump: one change-phase edit to the target, marked as a direct set.
void setValueDirectly(ValueControl& control, std::int32_t target);

// The common start of a value press: true when the press ends here (not the
// left button, a double-click left to the editor, or a reset to default).
bool pressEndsBeforeDrag(ValueControl& control, int button, int modifiers);

} // namespace gui
