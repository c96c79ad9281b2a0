#pragma once
// The data objects of the platform's file and folder choosers, made by the
// user interface's platform delegate and owned by whoever asked for them.
#include <string>

#include "core/events/events.h"
#include "core/events/property.h"
#include "gui/core/geometry.h"

namespace gui {

class OpenSaveDialog
{
public:
    OpenSaveDialog() = default;
    OpenSaveDialog(const OpenSaveDialog&) = delete;
    OpenSaveDialog& operator=(const OpenSaveDialog&) = delete;
    virtual ~OpenSaveDialog() = default;
    // Shows a save dialog when save is set, else an open dialog; sets
    // accepted (and file when accepted), then fires finishedEvent.
    virtual void run(bool save) = 0;

    // Extension added to a typed name without one, without the dot.
    Property<std::string> defaultExtension;
    // The chosen path after a successful run.
    Property<std::string> file;
    // Pairs of description and pattern, all separated by "|".
    Property<std::string> filter;
    Property<std::string> initialFolder;
    Property<std::string> title;
    // Where in the window the dialog was asked for, in logical units.
    Property<BasicRect<float>> anchorRect;
    Property<bool> accepted{nullptr, false};
    NotifyEvent finishedEvent;

protected:
    // The end of every run: the answer, then the finished event.
    void finish(bool chosen, const std::string& path);
};

class SelectFolderDialog
{
public:
    SelectFolderDialog() = default;
    SelectFolderDialog(const SelectFolderDialog&) = delete;
    SelectFolderDialog& operator=(const SelectFolderDialog&) = delete;
    virtual ~SelectFolderDialog() = default;
    // Shows the chooser at folder; true when a folder was chosen, which is
    // then in folder.
    virtual bool run() = 0;

    // The start folder; receives the chosen folder, ending in "/".
    Property<std::string> folder;
    Property<std::string> title;

protected:
    // Stores a chosen folder (an empty path chooses nothing).
    bool choose(const std::string& path);
};

} // namespace gui
