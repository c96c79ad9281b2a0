#pragma once
// Hands a web address or one of the product's own documents to the desktop's
// default application ("xdg-open"). The opener runs as a child process from
// an argument vector, never through a shell, and only for input that is
// checked first: an absolute https address of plain URL characters, or an
// existing regular file inside a given folder. Finished openers are reaped
// without ever waiting on the caller's thread.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Longer addresses are refused.
constexpr std::size_t maxWebAddressLength = 2048;

// "https://" (any case) and a host, then only unreserved, reserved and "%"
// characters of URLs, without "'" and "$"; no spaces or control characters.
bool isSafeWebAddress(std::string_view address);

// The resolved path of an existing regular file that lies inside folder
// after both are resolved (links followed), or "" for anything else.
std::string documentInside(const std::string& path, const std::string& folder);

// Starts argv[0] (searched on PATH) with the arguments; false when it could
// not be started. Replaced in tests to record what would run.
using SpawnFunction = std::function<bool(const std::vector<std::string>& argv)>;
// Installs a replacement (empty: the real spawn) and returns the previous one.
SpawnFunction setSpawnFunction(SpawnFunction spawn);

// False when the address is refused or the opener could not be started.
bool openWebAddress(const std::string& address);
// False when the file is not an existing regular file inside folder or the
// opener could not be started.
bool openDocument(const std::string& path, const std::string& folder);

// Reaps openers that have finished; never waits. Returns how many are still running.
std::size_t reapOpeners();

} // namespace platform
