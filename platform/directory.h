#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DirectoryEntry {
    std::string name;           // UTF-8, no folder part
    bool isDirectory = false;   // a link counts as what it points to
    int64_t lastWriteTime = 0;  // seconds since 1970-01-01 00:00:00 UTC
};

// Every entry of a folder, "." and ".." included, in no particular order.
// False when the folder cannot be opened. '\' in the path counts as '/'.
bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

}  // namespace platform
