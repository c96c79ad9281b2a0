/*
 * Takes paths apart and joins them as plain text, and asks the file system about files and
 * folders. The text functions never touch the disk. Those that split off a file name rely on
 * lastSeparator(), which accepts both slashes, while createDirectories() splits at '/' alone.
 */
#include "platform/paths.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

std::size_t lastSeparator(std::string_view path)
{
    return path.find_last_of("/\\");
}

} // namespace

std::string joinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && !isPathSeparator(out.back()))
        out += pathSeparator;
    out += name;
    return out;
}

std::string withTrailingSeparator(std::string_view folder)
{
    return joinPath(folder, std::string_view());
}

std::string removeExtension(std::string_view name)
{
    return std::string(name.substr(0, name.rfind('.')));
}

std::string getFileExtension(std::string_view path)
{
    // Without a separator npos + 1 wraps to 0, so the whole path is the file name.
    const std::string_view file = path.substr(lastSeparator(path) + 1);
    const std::size_t dot = file.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(file.substr(dot));
}

std::string getFileName(std::string_view path)
{
    return std::string(path.substr(lastSeparator(path) + 1));
}

std::string getFileBaseName(std::string_view path)
{
    // The folder goes first, so a dot in it cannot be taken for the extension: "v1.2/knob" gives
    // "knob".
    return removeExtension(path.substr(lastSeparator(path) + 1));
}

std::string getFolderPart(std::string_view path)
{
    const std::size_t sep = lastSeparator(path);
    return sep == std::string_view::npos ? std::string() : std::string(path.substr(0, sep + 1));
}

std::string makeHiResName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::string(name) + "_2x";
    std::string out(name.substr(0, dot));
    out += "_2x";
    out += name.substr(dot);
    return out;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool directoryExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works from the deepest folder upwards: for "/a/b" it first calls itself with "/a", then makes
// "/a/b".
bool createDirectories(const std::string& path)
{
    if (directoryExists(path))
        return true;
    std::string folder = path;
    if (!folder.empty() && folder.back() == pathSeparator)
        folder.pop_back();
    // Only '/' separates folders for the system; '\' is an ordinary file-name character here.
    const std::size_t sep = folder.rfind(pathSeparator);
    if (sep == std::string::npos || folder.empty())
        return false;
    // The text before a leading "/" is the root, which always exists.
    if (sep > 0 && !createDirectories(folder.substr(0, sep)))
        return false;
    if (::mkdir(folder.c_str(), 0777) == 0)
        return true;
    // Another process may have made the folder since the check above; a file of that name still
    // counts as failure.
    return errno == EEXIST && directoryExists(folder);
}
