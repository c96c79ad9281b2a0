#pragma once
// The file and folder choosers of an editor window on X11: the desktop's
// chooser program (zenity, else kdialog) under the modal rule. The editor
// keeps painting while the chooser runs; its input is ignored meanwhile.
// Without either program nothing is chosen and a message box names the
// package to install.
#include "gui/core/file_dialogs.h"

namespace gui {

class WindowsInterface;

class WindowsOpenSaveDialog : public OpenSaveDialog
{
public:
    explicit WindowsOpenSaveDialog(WindowsInterface& userInterface) : ui(&userInterface) {}
    // Uses filter, initialFolder and defaultExtension (added to a chosen
    // name without an extension when saving); a save asks before
    // overwriting. title is not shown.
    void run(bool save) override;

private:
    WindowsInterface* ui;
};

class WindowsSelectFolderDialog : public SelectFolderDialog
{
public:
    explicit WindowsSelectFolderDialog(WindowsInterface& userInterface) : ui(&userInterface) {}
    // Opens at folder (without its trailing "/"); the title, ending in ":",
    // is the prompt.
    bool run() override;

private:
    WindowsInterface* ui;
};

} // namespace gui
