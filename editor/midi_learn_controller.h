#pragma once
// The MIDI learn mode's overlay: the window dims, every control bound to a
// parameter shows through with a badge naming its MIDI controller, and a
// header bar tells the user what to do. A click picks the parameter that the
// next moved controller is assigned to. UI thread only.
#include <cstdint>
#include <string>

#include "gui/controls/button.h"
#include "gui/controls/overlay.h"

class GenericPluginInterface;

namespace gui {
class Bitmap;
class ImageLabel;
class Text;
} // namespace gui

// What the editor frame needs of the overlay while the mode runs.
class AbstractMidiLearnController : public gui::Overlay
{
public:
    using gui::Overlay::Overlay;

    virtual void beginLearn() = 0;
    // The editor's parameter bindings changed.
    virtual void refreshSelection() = 0;
    virtual void controllerMapChanged() = 0;
    // The editor assigned a moved controller.
    virtual void controllerLearned() = 0;
    virtual void endLearn() = 0;
};

class MidiLearnController : public AbstractMidiLearnController
{
public:
    // Registers every control the editor binds to a parameter as a target.
    MidiLearnController(GenericPluginInterface& editor, gui::Button::Style* closeButtonStyle,
                        gui::Button::Style* clearButtonStyle, const std::string& badgeImageName,
                        const std::string& headerBackgroundName);

    void propertyChanged(AbstractProperty* property) override;
    ~MidiLearnController() override;
    int hitAlpha(gui::BasicPoint<float> point) override;
    void mouseDown(int button, gui::BasicPoint<float> point, int modifiers) override;
    void mouseMove(gui::BasicPoint<float> point, int modifiers) override;
    void mouseUp(int button, gui::BasicPoint<float> point, int modifiers) override;
    void paint(gui::Canvas& canvas) override;

    void beginLearn() override;
    void refreshSelection() override;
    void controllerMapChanged() override;
    void controllerLearned() override;
    void endLearn() override;

    // The frame asks for the short prompt in narrow windows.
    void setCompact(bool compact);
    // -1 clears the selection.
    void selectTarget(std::int32_t number);

    // The parameter a target stands for, or -1.
    std::int32_t parameterOfTarget(std::int32_t number) const;
    // The lowest controller mapped to the target's parameter while it shows, or -1.
    std::int32_t assignedController(std::int32_t number) const;
    // The target whose badge picture is opaque at the point, or -1.
    std::int32_t badgeAt(gui::BasicPoint<float> point);

    gui::ImageLabel& header() const { return *headerLabel; }
    gui::Button& closeControl() const { return *closeButton; }
    gui::Button& clearControl() const { return *clearButton; }
    gui::Bitmap& badge() const { return *badgeImage; }
    gui::Text& badgeLabel() const { return *badgeText; }
    std::int32_t parameterTargets() const { return parameterTargetCount; }
    std::int32_t selection() const { return selectedTarget; }
    std::int32_t shownControllerNumber() const { return shownController; }

    Property<gui::BasicPoint<float>> closeButtonOffset{this, gui::BasicPoint<float>{0, 0}};
    Property<std::string> headerText{this, std::string()};
    Property<std::string> promptPrefix{this, std::string()};
    Property<gui::BasicPoint<float>> badgeTextOffset{nullptr, gui::BasicPoint<float>{0, 0}};
    Property<gui::BasicPoint<float>> clearButtonOffset{nullptr, gui::BasicPoint<float>{0, 0}};

private:
    bool isTargetShowing(std::int32_t number) const;
    bool updateShownController();
    void setHeader(const std::string& text);
    void placeCloseButton();
    void paintBadge(gui::Canvas& canvas, std::int32_t number);
    void onCloseClicked();
    void onClearClicked();

    GenericPluginInterface* editor; // not owned
    gui::ImageLabel* headerLabel = nullptr;
    gui::Button* closeButton = nullptr;
    gui::Button* clearButton = nullptr;
    gui::Bitmap* badgeImage = nullptr;
    gui::Text* badgeText = nullptr;
    std::int32_t parameterTargetCount = 0;
    std::int32_t selectedTarget = -1;
    std::int32_t shownController = -1;
};
