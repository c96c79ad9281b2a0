/*
 * Checks a web address or document path, then starts xdg-open on it without waiting for it to end.
 * Both open functions go through spawn, which reaps finished children, then calls the replacement
 * or realSpawn and records the new pid. One mutex guards the replacement and the pid list. An
 * opener that has ended stays a zombie until a later spawn or reapOpeners call collects it.
 */
#include "platform/desktop_opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

extern char** environ;

namespace platform {

namespace {

constexpr const char* openerProgram = "xdg-open";

bool isUrlCharacter(unsigned char c)
{
    // Explicit ranges do not depend on the locale, as isalnum would; bytes from 0x80 up are
    // refused.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Unreserved, reserved and "%", less "'" and "$", which old openers
    // mishandled when they built commands from the address.
    static constexpr std::string_view allowed = "-._~:/?#[]@!&()*+,;=%";
    return allowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string resolved(const std::string& path)
{
    // With a null buffer realpath allocates the result with malloc, hence the free deleter. A path
    // that does not exist comes back as an empty string.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

struct Openers
{
    std::mutex lock;
    std::vector<pid_t> running;
    SpawnFunction replacement;
};

Openers& openers()
{
    static Openers instance;
    return instance;
}

// Reaps what has finished; the caller holds the lock.
void reapLocked(Openers& o)
{
    std::vector<pid_t> still;
    for (pid_t pid : o.running) {
        int status = 0;
        // Waiting for the listed pids one by one, rather than for any child, leaves the exit
        // status of the host's other children alone.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // 0: still running. -1 with EINTR: try again later. Any other -1
        // (someone else reaped it) or the pid itself: gone.
        if (r == 0 || (r < 0 && errno == EINTR))
            still.push_back(pid);
    }
    o.running.swap(still);
}

bool realSpawn(const std::vector<std::string>& argv, pid_t& pid)
{
    if (argv.empty())
        return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Standard input, output and error go to /dev/null, so the opener neither reads the host's
    // input nor writes into its output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The host's descriptors stay with the host.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The host may block or ignore signals on this thread; the opener
    // starts clean, in a session of its own.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals would stay ignored in the new program, so these are put back to their
    // default action by name.
    for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The mask and the default set above take effect only with their flags set here.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // The call returns an error number instead of setting errno; 0 means the child was started.
    const int result = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0;
}

bool spawn(const std::vector<std::string>& argv)
{
    Openers& o = openers();
    std::lock_guard<std::mutex> guard(o.lock);
    reapLocked(o);
    // The replacement runs with the lock held, so it must not call openWebAddress, openDocument,
    // setSpawnFunction or reapOpeners: the mutex is not recursive.
    if (o.replacement)
        return o.replacement(argv);
    pid_t pid = 0;
    if (!realSpawn(argv, pid))
        return false;
    o.running.push_back(pid);
    // Collects an opener that has already ended, such as one whose program failed at once.
    reapLocked(o);
    return true;
}

} // namespace

bool isSafeWebAddress(std::string_view address)
{
    static constexpr std::string_view scheme = "https://";
    // The length is checked first, so an oversized address is refused before its characters are
    // scanned.
    if (address.size() > maxWebAddressLength || !startsWithNoCase(address, scheme))
        return false;
    const std::string_view rest = address.substr(scheme.size());
    // A host must follow: not empty, not a path.
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return false;
    for (char c : address) {
        if (!isUrlCharacter(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

std::string documentInside(const std::string& path, const std::string& folder)
{
    // A relative path is refused, since its meaning would depend on the host's current directory.
    if (path.empty() || folder.empty() || path.front() != '/' || path.size() > PATH_MAX)
        return {};
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {};
    }
    // Links and ".." are resolved in both paths before they are compared, so a link inside the
    // folder that leads out of it is refused.
    const std::string root = resolved(folder);
    const std::string file = resolved(path);
    if (root.empty() || file.empty())
        return {};
    // Inside means below the folder's separator-terminated path.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    // For folder /srv/doc the prefix is /srv/doc/, so /srv/docs/a.pdf does not match, and neither
    // does the folder itself.
    if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0)
        return {};
    struct stat info{};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    // The caller gets the resolved path, so the opener is given the name that was compared and not
    // the link.
    return file;
}

SpawnFunction setSpawnFunction(SpawnFunction replacement)
{
    Openers& o = openers();
    std::lock_guard<std::mutex> guard(o.lock);
    // The old function is moved out before the new one goes in, so a test can put it back
    // afterwards.
    SpawnFunction previous = std::move(o.replacement);
    o.replacement = std::move(replacement);
    return previous;
}

bool openWebAddress(const std::string& address)
{
    if (!isSafeWebAddress(address))
        return false;
    return spawn({openerProgram, address});
}

bool openDocument(const std::string& path, const std::string& folder)
{
    const std::string file = documentInside(path, folder);
    if (file.empty())
        return false;
    return spawn({openerProgram, file});
}

std::size_t reapOpeners()
{
    Openers& o = openers();
    std::lock_guard<std::mutex> guard(o.lock);
    reapLocked(o);
    return o.running.size();
}

} // namespace platform
