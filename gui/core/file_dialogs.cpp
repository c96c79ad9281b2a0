/*
 * Records a chooser's answer; finish sets accepted and file before notifying, so finishedEvent
 * listeners read the final values.
 */
#include "gui/core/file_dialogs.h"

namespace gui {

void OpenSaveDialog::finish(bool chosen, const std::string& path)
{
    accepted = chosen;
    if (chosen)
        file = path;
    finishedEvent.notify(this);
}

bool SelectFolderDialog::choose(const std::string& path)
{
    if (path.empty())
        return false;
    folder = path.back() == '/' ? path : path + "/";
    return true;
}

} // namespace gui
