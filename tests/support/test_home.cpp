// Points HOME, the XDG folders and the application's own folder variables into a
// scratch home before any test runs, so no test reads or writes the real one.
// CTest names the scratch root in QX_TEST_HOME; each test program gets its own
// folder below it so programs running in parallel do not share files, emptied
// at the start of every run.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void makeFolders(const std::string& path)
{
    for (std::size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            ::mkdir(path.substr(0, i).c_str(), 0777);
}

struct TestHome
{
    TestHome()
    {
        const char* root = std::getenv("QX_TEST_HOME");
        std::string home = root && *root ? root : "/tmp/qx-testhome-" + std::to_string(::getuid());
        home += "/";
        home += program_invocation_short_name;
        // Each run starts from an empty home: settings an earlier run stored
        // (an editor size, presets) must not change what this run sees.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        makeFolders(home + "/.config");
        makeFolders(home + "/Documents");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::setenv("QX_APPDATA_DIR", (home + "/.config").c_str(), 1);
        ::setenv("QX_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
    }
};

const TestHome testHome;

} // namespace
