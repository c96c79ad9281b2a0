/*
 * Finds the user's data and documents folders through a chain of sources, taking the first that
 * gives a usable path. The helpers report "not found" as an empty string, so the next source is
 * tried only while the result is still empty. The two base queries strip trailing separators and
 * put the fallback folder in place of an empty result; the other two extend those paths and end
 * them with a separator. Nothing is cached, so a changed environment variable takes effect at the
 * next call.
 */
#include "platform/folders.h"

#include "platform/paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const fallbackFolder = "/tmp";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// XDG ignores relative values of its variables.
std::string absoluteEnvironment(const char* name)
{
    std::string value = environment(name);
    return !value.empty() && value[0] == '/' ? value : std::string();
}

// Stops at one character, so "/" stays the root instead of becoming empty.
std::string stripTrailingSeparators(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder()
{
    std::string home = absoluteEnvironment("HOME");
    if (!home.empty())
        return home;
    // Holds the text that entry's pointers refer to, so pw_dir must be copied into a string before
    // this goes.
    std::vector<char> buffer(16384);
    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; found is then null.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

std::string configHome()
{
    std::string folder = absoluteEnvironment("XDG_CONFIG_HOME");
    if (!folder.empty())
        return folder;
    const std::string home = homeFolder();
    return home.empty() ? std::string() : joinPath(home, ".config");
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a quoted "$HOME/..." or absolute path.
std::string userDirsDocuments(const std::string& config, const std::string& home)
{
    if (config.empty())
        return std::string();
    std::ifstream file(joinPath(config, "user-dirs.dirs"));
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // With home "/home/user", "$HOME/Texts" becomes "/home/user/Texts".
        if (value.compare(0, 5, "$HOME") == 0) {
            if (home.empty())
                return std::string();
            value = home + value.substr(5);
        }
        // The first line with the key decides; a bare "/" or a relative path counts as not set.
        return value.size() > 1 && value[0] == '/' ? value : std::string();
    }
    return std::string();
}

} // namespace

std::string getAppDataFolder()
{
    std::string folder = environment("QX_APPDATA_DIR");
    if (folder.empty())
        folder = configHome();
    return folder.empty() ? fallbackFolder : stripTrailingSeparators(folder);
}

std::string getDocumentsFolder()
{
    std::string folder = environment("QX_DOCUMENTS_DIR");
    if (folder.empty())
        folder = absoluteEnvironment("XDG_DOCUMENTS_DIR");
    const std::string home = homeFolder();
    if (folder.empty())
        folder = userDirsDocuments(configHome(), home);
    if (folder.empty() && !home.empty())
        folder = joinPath(home, "Documents");
    return folder.empty() ? fallbackFolder : stripTrailingSeparators(folder);
}

std::string getMakerDataFolder(std::string_view subFolder)
{
    return joinPath(getAppDataFolder(), "Kelvarine") + pathSeparator + std::string(subFolder) + pathSeparator;
}

std::string getDefaultPresetFolder(std::string_view productFolder)
{
    return joinPath(getDocumentsFolder(), "Kelvarine/Presets/") + std::string(productFolder) + pathSeparator;
}
