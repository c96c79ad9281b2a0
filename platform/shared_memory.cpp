/*
 * Gives the modules of one process a common block of memory, found by name.
 * openProcessSharedMemory puts the process id into the name and hands over to openSharedBlock,
 * which looks in a table of mappings and calls mapBlock only when none is large enough. mapBlock
 * decides from the header in the block whether to keep the contents or start from zeros. The mutex
 * orders threads that share this table; the file lock orders separate users of the block itself.
 */
#include "platform/shared_memory.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Mapping
{
    // Points just past the header, so it is not the address mmap returned.
    void* base = nullptr;
    std::size_t userSize = 0;
};

std::mutex mappingsLock;
std::map<std::string, Mapping>& mappings()
{
    static std::map<std::string, Mapping> map;
    return map;
}

// Needs fileSize to be at least the header size, or the subtraction wraps round; mapBlock tests
// that first. A file of 4160 bytes allows a userSize of up to 4096.
bool isOwnedHeader(const SharedBlockHeader& h, std::uint64_t fileSize)
{
    return h.magic == SharedBlockHeader::expectedMagic && h.layoutVersion == SharedBlockHeader::currentLayout &&
           h.headerSize == sizeof(SharedBlockHeader) && h.ownerPid == static_cast<std::int32_t>(::getpid()) &&
           h.ownerStartTime == currentProcessStartTime() && h.userSize <= fileSize - sizeof(SharedBlockHeader);
}

// Holds an exclusive lock on the block while it is checked and set up; separate
// opens are separate lock owners, so modules of one process exclude each other too.
class LockedFile
{
public:
    // Waits until any other holder lets go; locked stays false when there is no descriptor or the
    // lock fails.
    explicit LockedFile(int fd) : fd(fd) { locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0; }
    ~LockedFile()
    {
        if (fd >= 0) {
            if (locked)
                ::flock(fd, LOCK_UN);
            ::close(fd);
        }
    }
    int fd;
    bool locked = false;
};

// The lock lasts until return, so nobody who takes it sees a half-built header. Closing the
// descriptor then leaves the mapping in place.
Mapping mapBlock(const std::string& name, std::size_t size)
{
    LockedFile file(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.locked)
        return {};
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))
        return {};
    if ((st.st_mode & 077) != 0 && ::fchmod(file.fd, 0600) != 0)
        return {};

    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    SharedBlockHeader header{};
    const bool owned = fileSize >= sizeof header &&
                       ::pread(file.fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                       isOwnedHeader(header, fileSize);
    // Ends up as the larger of the request and the existing block.
    std::size_t userSize = size;
    if (owned) {
        // Another module of this process set it up; keep its contents, grow if asked for more.
        if (header.userSize > userSize)
            userSize = static_cast<std::size_t>(header.userSize);
        // The file grows before the header says so, so userSize never exceeds what the file holds.
        // Growing from 4096 to 8192 makes the file 8256 bytes long; earlier mappings keep showing
        // the same first 4096.
        if (header.userSize < size) {
            if (::ftruncate(file.fd, static_cast<off_t>(sizeof header + size)) != 0)
                return {};
            header.userSize = size;
            if (::pwrite(file.fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
                return {};
        }
    } else {
        // Left by another process (or not ours): start from zeros.
        if (::ftruncate(file.fd, 0) != 0 || ::ftruncate(file.fd, static_cast<off_t>(sizeof header + size)) != 0)
            return {};
        // Cutting the file to nothing before extending it dropped the old bytes. Until the header
        // is written its magic reads as zero, so a set-up that stops here is started again by the
        // next opener.
        header = SharedBlockHeader{};
        header.magic = SharedBlockHeader::expectedMagic;
        header.layoutVersion = SharedBlockHeader::currentLayout;
        header.ownerPid = static_cast<std::int32_t>(::getpid());
        header.headerSize = sizeof header;
        header.ownerStartTime = currentProcessStartTime();
        header.userSize = size;
        if (::pwrite(file.fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
            return {};
    }
    void* base = ::mmap(nullptr, sizeof header + userSize, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
    if (base == MAP_FAILED)
        return {};
    return Mapping{static_cast<unsigned char*>(base) + sizeof header, userSize};
}

} // namespace

std::uint64_t currentProcessStartTime()
{
    // Read each time: a forked child has its own start time.
    const std::uint64_t startTime = [] {
        std::ifstream stat("/proc/self/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name may hold blanks and parentheses; fields resume after the last ')'.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            return std::uint64_t{0};
        std::istringstream fields(text.substr(close + 1));
        std::string field;
        // The process id and the command name are fields 1 and 2 and were cut off above, so
        // counting starts at 3.
        for (int n = 3; n <= 22 && (fields >> field); ++n)
            if (n == 22)
                return static_cast<std::uint64_t>(std::strtoull(field.c_str(), nullptr, 10));
        return std::uint64_t{0};
    }();
    return startTime;
}

// Base "Meters" in process 4711 gives "/Meters.4711".
std::string processSharedMemoryName(std::string_view baseName)
{
    if (baseName.empty() || baseName.find('/') != std::string_view::npos)
        return std::string();
    std::string name = "/";
    name += baseName;
    name += '.';
    name += std::to_string(::getpid());
    return name;
}

void* openSharedBlock(const std::string& name, std::size_t size)
{
    if (name.size() < 2 || name[0] != '/' || name.find('/', 1) != std::string::npos || size == 0)
        return nullptr;
    // Held across mapBlock as well, so two threads asking for one name do not both map it.
    std::lock_guard<std::mutex> guard(mappingsLock);
    auto& map = mappings();
    // A forked child inherits the parent's mappings, but they describe the parent's blocks.
    const std::string key = std::to_string(::getpid()) + name;
    const auto it = map.find(key);
    // A mapping that is too small is replaced in the table but not unmapped, so pointers already
    // handed out stay usable.
    if (it != map.end() && it->second.userSize >= size)
        return it->second.base;
    const Mapping mapping = mapBlock(name, size);
    // Failures are not recorded; the next call tries again.
    if (mapping.base)
        map[key] = mapping;
    return mapping.base;
}

void* openProcessSharedMemory(std::string_view baseName, std::size_t size)
{
    const std::string name = processSharedMemoryName(baseName);
    return name.empty() ? nullptr : openSharedBlock(name, size);
}

bool removeSharedBlock(const std::string& name)
{
    {
        std::lock_guard<std::mutex> guard(mappingsLock);
        // Forgetting the entry makes the next open go back to the name and create a new block,
        // while old pointers still show the old one.
        mappings().erase(std::to_string(::getpid()) + name);
    }
    return ::shm_unlink(name.c_str()) == 0;
}
