#pragma once
// File and folder dialogs for headless tests: each run records the dialog's
// properties and answers with the next scripted path, or cancels when the
// script has no answer left. The headless platform delegate makes them; they
// share the delegate's script, which outlives both.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/core/file_dialogs.h"

namespace gui::test {

struct DialogScript
{
    struct OpenSaveRun
    {
        bool save = false;
        std::string defaultExtension;
        std::string file;
        std::string filter;
        std::string initialFolder;
        std::string title;
        BasicRect<float> anchorRect;
    };
    struct FolderRun
    {
        std::string folder;
        std::string title;
    };

    // The user's next answers, in order.
    void choose(const std::string& path) { answers.emplace_back(path); }
    void cancel() { answers.emplace_back(std::nullopt); }
    // The next answer; a cancel when none is left.
    std::optional<std::string> next();

    std::deque<std::optional<std::string>> answers;
    std::vector<OpenSaveRun> openSaveRuns;
    std::vector<FolderRun> folderRuns;
};

class ScriptedOpenSaveDialog : public OpenSaveDialog
{
public:
    explicit ScriptedOpenSaveDialog(std::shared_ptr<DialogScript> script) : script(std::move(script)) {}
    void run(bool save) override;

private:
    std::shared_ptr<DialogScript> script;
};

class ScriptedSelectFolderDialog : public SelectFolderDialog
{
public:
    explicit ScriptedSelectFolderDialog(std::shared_ptr<DialogScript> script) : script(std::move(script)) {}
    bool run() override;

private:
    std::shared_ptr<DialogScript> script;
};

} // namespace gui::test
