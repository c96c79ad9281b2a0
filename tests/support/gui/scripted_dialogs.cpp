/*
 * Each run logs the dialog's properties and then takes one answer from the shared script, so file
 * and folder dialogs draw from a single queue in the order they run.
 */
#include "support/gui/scripted_dialogs.h"

namespace gui::test {

std::optional<std::string> DialogScript::next()
{
    if (answers.empty())
        return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
}

void ScriptedOpenSaveDialog::run(bool save)
{
    script->openSaveRuns.push_back({save, defaultExtension.get(), file.get(), filter.get(), initialFolder.get(),
                                    title.get(), anchorRect.get()});
    const std::optional<std::string> answer = script->next();
    finish(answer.has_value(), answer.value_or(std::string()));
}

bool ScriptedSelectFolderDialog::run()
{
    script->folderRuns.push_back({folder.get(), title.get()});
    const std::optional<std::string> answer = script->next();
    // A cancel returns false without calling choose.
    return answer.has_value() && choose(*answer);
}

} // namespace gui::test
