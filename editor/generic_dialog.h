#pragma once
// The editor's in-window dialogs: a dialog covering the whole window with a
// picture centred in it on which text labels sit, and the About box built on
// it. UI thread only.
#include <string>

#include "gui/controls/image.h"
#include "gui/controls/label.h"
#include "gui/core/component.h"
#include "gui/core/control.h"

class GenericPluginInterfaceBase;
class VersionInfo;

class GenericDialog : public gui::Dialog
{
public:
    class Style : public gui::Component
    {
    public:
        explicit Style(gui::UserInterface& userInterface) : gui::Component(userInterface) {}
        ~Style() override = default;

        Property<std::string> backgroundImageName{nullptr, std::string()};
        // Where label position (0, 0) lies inside the picture.
        Property<gui::BasicPoint<float>> labelOrigin{nullptr, gui::BasicPoint<float>{}};
    };

    GenericDialog(GenericPluginInterfaceBase* editor, Style* style);
    ~GenericDialog() override;

    // A one-line label on the picture that never takes the mouse.
    gui::Label* addLabel(int x, int y, const std::string& text);

    GenericPluginInterfaceBase* editor; // not owned
    Style* style;                       // not owned
    gui::Image* backgroundImage;        // a child
};

class AboutDialog : public GenericDialog
{
public:
    // The texts that depend on the product and the deliverable.
    struct Info
    {
        std::string contactEmail = "support@quellix.example";
        std::string webSite = "https://www.quellix.example";
        std::string formatCredit = "CLAP plug-in format";
    };
    static constexpr const char* vstCredit = "VST Plugin Technology by Steinberg";
    static constexpr const char* aaxCredit = "AAX plug-in for Pro Tools";
    static constexpr const char* clapCredit = "CLAP plug-in format";
    // The editor's -3: deletes its open dialog.
    static constexpr int closeNotification = -3;

    AboutDialog(GenericPluginInterfaceBase* editor, Style* style, const VersionInfo& version, const Info& info);

    gui::Label* versionLabel = nullptr;
    gui::Label* bitnessLabel = nullptr;

private:
    void onAboutClicked();
};
