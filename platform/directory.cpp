/*
 * Lists a folder with the type and modification time of each entry, keeping entries whose status
 * cannot be read.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace platform {

bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    std::string path = folder.empty() ? std::string(".") : folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    int dirFd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        DirectoryEntry entry;
        entry.name = e->d_name;
        struct stat st {};
        // The first call follows links; the second describes the link itself, so a dangling link
        // is still listed, as a non-directory.
        if (::fstatat(dirFd, e->d_name, &st, 0) == 0 || ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            entry.lastWriteTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        } else {
            // An unknown type counts as not a directory, and the time stays 0.
            entry.isDirectory = e->d_type == DT_DIR;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return true;
}

}  // namespace platform
