#pragma once
// Makes every file write of this process beyond a few bytes fail while the
// object lives (RLIMIT_FSIZE, with SIGXFSZ ignored), so tests can show what a
// full disk does to a save.
#include <csignal>
#include <cstddef>

#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit
{
public:
    explicit FileSizeLimit(std::size_t bytes = 16)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &previousAction);
        getrlimit(RLIMIT_FSIZE, &previousLimit);
        rlimit tiny = previousLimit;
        tiny.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        sigaction(SIGXFSZ, &previousAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct sigaction previousAction = {};
    rlimit previousLimit = {};
};

} // namespace testsupport
