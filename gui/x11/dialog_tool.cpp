#include "gui/x11/dialog_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace gui::x11 {

namespace {

bool onPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate += '/';
        candidate += name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

struct FilterEntry
{
    std::string description;
    std::vector<std::string> patterns;
};

std::vector<FilterEntry> parseFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= filter.size()) {
        const std::size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    std::vector<FilterEntry> entries;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        FilterEntry e;
        e.description = parts[i];
        std::size_t s = 0;
        const std::string& p = parts[i + 1];
        while (s <= p.size()) {
            const std::size_t semi = p.find(';', s);
            std::string one = p.substr(s, semi == std::string::npos ? std::string::npos : semi - s);
            // Patterns are single words of a chooser's filter.
            one.erase(0, one.find_first_not_of(' '));
            while (!one.empty() && one.back() == ' ')
                one.pop_back();
            if (!one.empty() && one.find(' ') == std::string::npos && one.find('\n') == std::string::npos)
                e.patterns.push_back(one);
            if (semi == std::string::npos)
                break;
            s = semi + 1;
        }
        if (!e.patterns.empty())
            entries.push_back(std::move(e));
    }
    return entries;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string withoutTrailingSlash(std::string folder)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A positional argument of kdialog must not look like an option.
std::string kdialogStart(const std::string& folder)
{
    return !folder.empty() && folder.front() == '/' ? folder : std::string(".");
}

} // namespace

std::string findDialogTool()
{
    if (onPath("zenity"))
        return "zenity";
    if (onPath("kdialog"))
        return "kdialog";
    return {};
}

std::string missingDialogToolMessage()
{
    return "No file chooser is installed. Please install the package \"zenity\" (or \"kdialog\") to choose files "
           "and folders.";
}

std::vector<std::string> openSaveArguments(const std::string& tool, bool save, const std::string& filter,
                                           const std::string& initialFolder)
{
    const std::vector<FilterEntry> entries = parseFilter(filter);
    if (tool == "kdialog") {
        std::vector<std::string> args{tool, save ? "--getsavefilename" : "--getopenfilename",
                                      kdialogStart(initialFolder)};
        std::string filters;
        for (const FilterEntry& e : entries) {
            std::string description = e.description;
            for (char& c : description)
                if (c == '\n')
                    c = ' ';
            if (!filters.empty())
                filters += '\n';
            filters += joined(e.patterns);
            filters += '|';
            filters += description;
        }
        if (!filters.empty() && filters.front() != '-')
            args.push_back(filters);
        return args;
    }
    std::vector<std::string> args{tool, "--file-selection"};
    if (save) {
        args.push_back("--save");
        args.push_back("--confirm-overwrite");
    }
    if (!initialFolder.empty())
        args.push_back("--filename=" + (initialFolder.back() == '/' ? initialFolder : initialFolder + "/"));
    for (const FilterEntry& e : entries)
        args.push_back("--file-filter=" + e.description + " | " + joined(e.patterns));
    return args;
}

std::vector<std::string> folderArguments(const std::string& tool, const std::string& folder,
                                         const std::string& prompt)
{
    const std::string start = withoutTrailingSlash(folder);
    if (tool == "kdialog") {
        std::vector<std::string> args{tool, "--getexistingdirectory", kdialogStart(start)};
        if (!prompt.empty())
            args.push_back("--title=" + prompt);
        return args;
    }
    std::vector<std::string> args{tool, "--file-selection", "--directory"};
    if (!prompt.empty())
        args.push_back("--title=" + prompt);
    if (!start.empty())
        args.push_back("--filename=" + start);
    return args;
}

std::string pathFromOutput(const std::string& output)
{
    std::string path = output;
    if (!path.empty() && path.back() == '\n')
        path.pop_back();
    if (path.empty() || path.front() != '/' || path.find('\n') != std::string::npos ||
        path.find('\0') != std::string::npos || path.find('\r') != std::string::npos)
        return {};
    return path;
}

ToolResult runDialogTool(const std::vector<std::string>& arguments, const std::function<void()>& pump)
{
    ToolResult result;
    if (arguments.empty())
        return result;
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return result;
    }
    std::string output;
    bool tooLong = false;
    int fd = pipeEnds[0];
    int status = 0;
    bool exited = false;
    while (!exited || fd >= 0) {
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 10);
            if (ready > 0) {
                char buffer[4096];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (output.size() + std::size_t(n) > maxToolOutput) {
                        // Far more than a path: stop the tool.
                        tooLong = true;
                        ::kill(pid, SIGTERM);
                        ::close(fd);
                        fd = -1;
                    } else {
                        output.append(buffer, std::size_t(n));
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        if (!exited) {
            const pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno == ECHILD)) {
                exited = true;
                if (w < 0)
                    status = -1; // someone else reaped it: the exit status is unknown
            }
        }
        if (exited && fd >= 0) {
            // The tool is gone: what is left in the pipe, then done.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) {
                ::close(fd);
                fd = -1;
            }
            continue;
        }
        if (pump)
            pump();
        if (fd < 0 && !exited)
            ::poll(nullptr, 0, 10);
    }
    if (tooLong)
        return result;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        result.status = ToolResult::cancelled;
        return result;
    }
    if (status != 0 || !WIFEXITED(status))
        return result;
    result.path = pathFromOutput(output);
    if (!result.path.empty())
        result.status = ToolResult::chosen;
    return result;
}

} // namespace gui::x11
