#pragma once
// The desktop's file and folder choosers on X11: zenity, else kdialog, run
// as a child process with an argument vector (never a shell). The chosen
// path comes back on the child's standard output. Outside text (folders,
// filter names, titles) only ever appears joined to an option as its value
// ("--filename=...") or, for kdialog, as an absolute path or a pattern, so
// it can never be read as an option of its own.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace gui::x11 {

// Output beyond this is refused: a chooser prints one path.
constexpr std::size_t maxToolOutput = 64 * 1024;

// "zenity" when it is on PATH, else "kdialog", else "".
std::string findDialogTool();
// What a user without either is told.
std::string missingDialogToolMessage();

// filter: pairs "description|pattern[;pattern...]", all separated by "|".
std::vector<std::string> openSaveArguments(const std::string& tool, bool save, const std::string& filter,
                                           const std::string& initialFolder);
std::vector<std::string> folderArguments(const std::string& tool, const std::string& folder,
                                         const std::string& prompt);

struct ToolResult
{
    enum Outcome { chosen, cancelled, failed };
    Outcome status = failed;
    std::string path;
};

// Runs the tool; pump runs about every 10 ms while it does. Exit status 0
// with one absolute path (a single trailing line feed allowed) is chosen,
// exit status 1 cancelled, anything else (no such program, a crash, output
// that is empty, relative, several lines or over maxToolOutput) failed.
ToolResult runDialogTool(const std::vector<std::string>& arguments, const std::function<void()>& pump);
// The path in a tool's output, or "" when it is not one absolute path.
std::string pathFromOutput(const std::string& output);

} // namespace gui::x11
