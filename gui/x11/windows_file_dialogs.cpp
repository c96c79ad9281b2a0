/*
 * Runs the open, save and folder choosers through an external tool. Both dialogs work only on the
 * UI thread, look the tool up first and show a message when there is none. While the tool runs,
 * runChooser keeps the interface pumping under a ModalScope.
 */
#include "gui/x11/windows_file_dialogs.h"

#include <thread>

#include "gui/x11/dialog_tool.h"
#include "gui/x11/modal_scope.h"
#include "gui/x11/windows_interface.h"

namespace gui {

namespace {

// Runs the chooser under the modal rule; the lock is back when it returns.
x11::ToolResult runChooser(WindowsInterface& ui, const std::vector<std::string>& arguments)
{
    ModalScope scope(ui);
    return x11::runDialogTool(arguments, [&] { pumpModal(ui, scope, 0); });
}

bool onUiThread(WindowsInterface& ui) { return std::this_thread::get_id() == ui.uiThreadId; }

} // namespace

void WindowsOpenSaveDialog::run(bool save)
{
    if (!onUiThread(*ui))
        return;
    const std::string tool = x11::findDialogTool();
    if (tool.empty()) {
        ui->platformDelegate().messageBox(x11::missingDialogToolMessage(), 0, nullptr);
        finish(false, {});
        return;
    }
    const x11::ToolResult r =
        runChooser(*ui, x11::openSaveArguments(tool, save, filter.get(), initialFolder.get()));
    std::string path = r.path;
    if (r.status == x11::ToolResult::chosen && save && !defaultExtension.get().empty()) {
        // Only a dot after the last slash counts: with the default "txt", /a.b/song becomes
        // /a.b/song.txt, while /a/song.mid stays. Without a slash, npos + 1 wraps to 0 and the
        // whole name is searched.
        const std::size_t slash = path.rfind('/');
        if (path.find('.', slash + 1) == std::string::npos)
            path += "." + defaultExtension.get();
    }
    finish(r.status == x11::ToolResult::chosen, path);
}

bool WindowsSelectFolderDialog::run()
{
    if (!onUiThread(*ui))
        return false;
    const std::string tool = x11::findDialogTool();
    if (tool.empty()) {
        ui->platformDelegate().messageBox(x11::missingDialogToolMessage(), 0, nullptr);
        return false;
    }
    std::string prompt = title.get();
    // An empty title stays empty instead of turning into a lone colon.
    if (!prompt.empty() && prompt.back() != ':')
        prompt += ':';
    const x11::ToolResult r = runChooser(*ui, x11::folderArguments(tool, folder.get(), prompt));
    return r.status == x11::ToolResult::chosen && choose(r.path);
}

} // namespace gui
