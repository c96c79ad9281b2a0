/*
 * Identifies the shared library or program that contains this code, gives its path and keeps it
 * loaded. The dynamic linker's link_map is the source: an empty name there means the main program,
 * whose path is then read from /proc/self/exe. ownModuleHandle() keeps no reference of its own,
 * while a successful pinOwnModule() adds one that lasts until releaseModule() is given the handle.
 */
#include "platform/module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>
#include <vector>

namespace {

// The path of the module holding this code, or "" when that is the main program.
std::string ownLibraryPath()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(reinterpret_cast<void*>(&ownLibraryPath), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return std::string();
    if (map && map->l_name && map->l_name[0])
        return map->l_name;
    return std::string();
}

std::string executablePath()
{
    // readlink cuts long targets without an error, so a result that fills the buffer may be
    // incomplete and is read again with twice the room.
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string fullPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

} // namespace

ModuleHandle ownModuleHandle()
{
    static const ModuleHandle handle = [] {
        const std::string path = ownLibraryPath();
        // RTLD_NOLOAD returns a handle only for a library that is already loaded, and never loads
        // a second one.
        void* h = path.empty() ? dlopen(nullptr, RTLD_LAZY) : dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        // Only the handle is wanted, not another reference: the module stays
        // loaded while this code runs.
        if (h)
            dlclose(h);
        return h;
    }();
    return handle;
}

std::string getModulePath(ModuleHandle module)
{
    if (!module)
        return executablePath();
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return std::string();
    if (!map->l_name || !map->l_name[0])
        return executablePath();
    return fullPath(map->l_name);
}

bool pinOwnModule(ModuleHandle* pinned)
{
    const std::string path = ownLibraryPath();
    // Without RTLD_NOLOAD and a dlclose, the reference count stays raised.
    void* h = path.empty() ? dlopen(nullptr, RTLD_LAZY) : dlopen(path.c_str(), RTLD_NOW);
    if (pinned)
        *pinned = h;
    return h != nullptr;
}

void releaseModule(ModuleHandle module)
{
    if (module)
        dlclose(module);
}
