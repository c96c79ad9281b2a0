/*
 * Builds dialogs from a centred picture with text labels on it, and the About box on top of that.
 * Labels are children of the picture, so their positions count from its corner.
 */
#include "editor/generic_dialog.h"

#include "core/version_info.h"
#include "editor/generic_plugin_interface_base.h"
#include "gui/core/bitmap.h"
#include "gui/core/root_control.h"
#include "gui/core/text.h"

GenericDialog::GenericDialog(GenericPluginInterfaceBase* editor, Style* style)
    : gui::Dialog(*editor->userInterface), editor(editor), style(style)
{
    if (gui::RootControl* root = editor->userInterface->rootControl()) {
        parent = root;
        setBoundsRect(root->localRect);
    }
    anchors = 15;
    backgroundImage = new gui::Image(userInterface());
    backgroundImage->parent = this;
    // Without a style or an image name the picture control stays empty, but labels can still be
    // put on it.
    if (style != nullptr && !style->backgroundImageName.get().empty()) {
        backgroundImage->bitmap().load(style->backgroundImageName.get());
        backgroundImage->refreshImage();
    }
    // Half of the space left over: a dialog 800 wide with a picture 500 wide puts it at 150.
    backgroundImage->setPosition((width() - backgroundImage->width()) * 0.5f,
                                 (height() - backgroundImage->height()) * 0.5f);
    backgroundImage->anchors = 0;
}

GenericDialog::~GenericDialog()
{
    deleteChildren();
}

gui::Label* GenericDialog::addLabel(int x, int y, const std::string& text)
{
    auto* label = new gui::Label(userInterface());
    label->parent = backgroundImage;
    // With a label origin of (20, 30), a label asked for at (0, 16) lands at (20, 46).
    const gui::BasicPoint<float> origin = style != nullptr ? style->labelOrigin.get() : gui::BasicPoint<float>{};
    label->setPosition(static_cast<float>(x) + origin.x, static_cast<float>(y) + origin.y);
    label->lineText(0).text = text;
    label->hitThreshold = 255;
    return label;
}

AboutDialog::AboutDialog(GenericPluginInterfaceBase* editor, Style* style, const VersionInfo& version,
                         const Info& info)
    : GenericDialog(editor, style)
{
    backgroundImage->clickEvent.setPrimaryHandler([this] { onAboutClicked(); });

    gui::Label* name = addLabel(0, 0, version.fullName() + version.getMajorVersionSuffix());
    name->lineText(0).bold = true;
    versionLabel = addLabel(0, 16, "version " + version.version().toString());
    // Placed 6 after the version text, whose width is cut to a whole number: 71.8 gives 77.
    bitnessLabel = addLabel(static_cast<int>(versionLabel->width()) + 6, 16, "(64-bit)");
    bitnessLabel->alpha = 160;
    addLabel(0, 42, info.contactEmail);
    addLabel(0, 58, info.webSite);
    // The legal text takes the two lines between the contact lines and the credit.
    const std::string& legal = version.copyright();
    // Without a line break this is npos, and substr then takes the whole text as one line.
    const std::size_t lineBreak = legal.find('\n');
    addLabel(0, 84, legal.substr(0, lineBreak));
    if (lineBreak != std::string::npos)
        addLabel(0, 100, legal.substr(lineBreak + 1));
    addLabel(0, 168, info.formatCredit);
}

void AboutDialog::onAboutClicked()
{
    // Set before posting, since the notification deletes whichever dialog the editor holds as
    // open.
    editor->openDialog = this;
    // Posted: the editor deletes the dialog once this click has been handled.
    editor->userInterface->pushNotification(0, closeNotification, 0);
}
