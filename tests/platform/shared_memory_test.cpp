/*
 * Checks named shared memory blocks whose content starts out as zeros and is then seen by later
 * opens of the same name. A header before the user bytes records the owner's process id and start
 * time. By these a block still in use is told from one left by a dead process or written by
 * something else, which must come back zeroed. The tests therefore forge headers, leave garbage
 * and fork a child that dies.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A unique scratch name per test, removed afterwards.
class SharedMemory : public ::testing::Test
{
protected:
    // The process id and the test's name keep runs side by side apart. Removing the block first
    // clears one left by an earlier process that had the same id and did not get to TearDown.
    void SetUp() override
    {
        name = "/QxShmTest." + std::to_string(::getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        removeSharedBlock(name);
    }
    void TearDown() override { removeSharedBlock(name); }

    // Writes raw bytes into the named object as some other program would have left them.
    void leaveRawBlock(const void* bytes, std::size_t size)
    {
        // Cutting the object to nothing before the write makes it exactly size bytes long, which
        // the truncated case depends on.
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::pwrite(fd, bytes, size, 0), static_cast<ssize_t>(size));
        ::close(fd);
    }

    static bool allZero(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i)
            if (b[i])
                return false;
        return true;
    }

    std::string name;
};

TEST_F(SharedMemory, NamesCarryTheProcessId)
{
    EXPECT_EQ(processSharedMemoryName("KelvarineInstances2"), "/KelvarineInstances2." + std::to_string(::getpid()));
    EXPECT_EQ(processSharedMemoryName("KelvarineProcess2"), "/KelvarineProcess2." + std::to_string(::getpid()));
    // A base name that is empty or contains a slash yields an empty name, and opening a block
    // under it yields null.
    EXPECT_EQ(processSharedMemoryName("bad/name"), "");
    EXPECT_EQ(processSharedMemoryName(""), "");
    EXPECT_EQ(openProcessSharedMemory("bad/name", 16), nullptr);
}

TEST_F(SharedMemory, SameNameGivesSameZeroFilledBlock)
{
    auto* a = static_cast<unsigned char*>(openSharedBlock(name, 32));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(allZero(a, 32));
    a[0] = 0x5A;
    a[31] = 0xA5;
    // Asks for 16 bytes but gets the existing block of 32, so b[31] still lies inside it.
    auto* b = static_cast<unsigned char*>(openSharedBlock(name, 16));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(b[31], 0xA5);
}

TEST_F(SharedMemory, ProcessBlockIsSharedWithinTheProcess)
{
    const std::string base = "QxShmTestProcess";
    auto* a = static_cast<int*>(openProcessSharedMemory(base, 16));
    auto* b = static_cast<int*>(openProcessSharedMemory(base, 16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a[2] = 1234;
    EXPECT_EQ(b[2], 1234);
    // This block is not named after the fixture's name, so TearDown would not remove it.
    removeSharedBlock(processSharedMemoryName(base));
}

TEST_F(SharedMemory, AnotherOpenOfTheSameObjectSeesTheSameMemory)
{
    // A second module of the process maps the object separately.
    auto* a = static_cast<unsigned char*>(openSharedBlock(name, 16));
    ASSERT_NE(a, nullptr);
    a[3] = 7;
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    // Maps header and user bytes by hand. The mapping outlasts the descriptor, which can be closed
    // at once.
    void* raw = ::mmap(nullptr, sizeof(SharedBlockHeader) + 16, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(raw, MAP_FAILED);
    SharedBlockHeader header;
    std::memcpy(&header, raw, sizeof header);
    EXPECT_EQ(header.magic, SharedBlockHeader::expectedMagic);
    EXPECT_EQ(header.ownerPid, ::getpid());
    EXPECT_EQ(header.ownerStartTime, currentProcessStartTime());
    EXPECT_EQ(header.userSize, 16u);
    // User bytes start right behind the header, so a[3] is found at sizeof header + 3.
    EXPECT_EQ(static_cast<unsigned char*>(raw)[sizeof header + 3], 7);
    ::munmap(raw, sizeof(SharedBlockHeader) + 16);
}

TEST_F(SharedMemory, BlockLeftByADeadProcessIsReinitialised)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child creates the block and so becomes its owner, fills it with 0xEE and exits without
    // removing it.
    if (child == 0) {
        auto* p = static_cast<unsigned char*>(openSharedBlock(name, 16));
        if (!p)
            ::_exit(1);
        std::memset(p, 0xEE, 16);
        ::_exit(0);
    }
    int status = 0;
    // The child must be reaped before the block is opened again, as a process that has ended keeps
    // its id until it is waited for.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto* p = static_cast<unsigned char*>(openSharedBlock(name, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 16));
}

TEST_F(SharedMemory, ReusedProcessIdWithAnotherStartTimeIsNotTrusted)
{
    unsigned char bytes[sizeof(SharedBlockHeader) + 16];
    SharedBlockHeader header{};
    header.magic = SharedBlockHeader::expectedMagic;
    header.layoutVersion = SharedBlockHeader::currentLayout;
    header.ownerPid = ::getpid();
    header.headerSize = sizeof header;
    // Every other field is what this process would write itself. Only the start time is off by
    // one, so that alone must get the block cleared.
    header.ownerStartTime = currentProcessStartTime() + 1;
    header.userSize = 16;
    std::memcpy(bytes, &header, sizeof header);
    std::memset(bytes + sizeof header, 0x77, 16);
    leaveRawBlock(bytes, sizeof bytes);

    auto* p = static_cast<unsigned char*>(openSharedBlock(name, 16));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allZero(p, 16));
}

TEST_F(SharedMemory, ForeignOrTruncatedContentIsNotTrusted)
{
    const unsigned char garbage[] = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Tries all 19 garbage bytes and then just the first 3, each in a fresh object.
    for (std::size_t size : {sizeof garbage, std::size_t{3}}) {
        SCOPED_TRACE(size);
        removeSharedBlock(name);
        leaveRawBlock(garbage, size);
        auto* p = static_cast<unsigned char*>(openSharedBlock(name, 32));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(allZero(p, 32));
    }
}

TEST_F(SharedMemory, RejectsBadRequests)
{
    EXPECT_EQ(openSharedBlock(name, 0), nullptr);
    // A name needs exactly one slash, at its front; these two and a size of 0 give null.
    EXPECT_EQ(openSharedBlock("no-leading-slash", 16), nullptr);
    EXPECT_EQ(openSharedBlock("/two/slashes", 16), nullptr);
}

} // namespace
