#pragma once
// Named shared memory through which every module of the maker's plug-ins in one
// process finds the others. A block is named by a base name, "." and the process
// id, so each process has its own.
//
// POSIX shared memory outlives the process that made it, and process ids are
// reused, so every block starts with a SharedBlockHeader naming the process that
// initialised it (pid and start time). A block whose header does not name the
// calling process (left by a dead process, or not ours at all) is zero-filled
// and taken over; it is never trusted. Blocks are mode 0600 and must belong to
// the calling user.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct SharedBlockHeader
{
    static constexpr std::uint32_t expectedMagic = 0x4D53'5851; // "QXSM" little-endian
    static constexpr std::uint32_t currentLayout = 1;

    std::uint32_t magic;
    std::uint32_t layoutVersion;
    std::int32_t ownerPid;
    std::uint32_t headerSize;
    std::uint64_t ownerStartTime; // clock ticks after boot, as /proc/<pid>/stat field 22
    std::uint64_t userSize;       // bytes after the header
    std::uint8_t reserved[32];
};
static_assert(sizeof(SharedBlockHeader) == 64);

// "/" + base + "." + decimal process id; empty when the base is empty or holds a "/".
std::string processSharedMemoryName(std::string_view baseName);

// Creates or opens the process's block of that base name and maps `size` bytes
// after its header for reading and writing; a new block is zero-filled. Calls
// with one base name in one process see the same memory. Null on failure. The
// mapping stays until the process ends.
void* openProcessSharedMemory(std::string_view baseName, std::size_t size);

// The same for a full shm name (leading "/"); the header is still checked
// against the calling process.
void* openSharedBlock(const std::string& name, std::size_t size);

// Removes the name (mappings stay valid). For tests and clean-up.
bool removeSharedBlock(const std::string& name);

// The calling process's start time as recorded in block headers (0 if unknown).
std::uint64_t currentProcessStartTime();
