/*
 * Exercises a registry kept in a file, with keys named by backslash paths and values of several
 * types. A key from create can write, one from open can only read, and what was written is mostly
 * read back through a second key, so that it has to come by way of the store. Later tests damage
 * the store file and write to it from several threads and processes at once. They count the values
 * at the end, so that a lost update shows.
 */
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "support/scoped_app_data.h"
#include "support/numbered_name.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// gtest builds a new fixture for each test, so appData is constructed before a body runs and
// destroyed after it. OpeningForReadCreatesNothing relies on finding no store at its start.
class RegistryTest : public ::testing::Test {
protected:
    testsupport::ScopedAppDataFolder appData;
};

// Reads through a key of its own rather than the writer's. If the key cannot be opened, the value
// stays as constructed, and the tests recognise a missing value by RegistryType::None.
RegistryValue query(std::string_view key, std::string_view name)
{
    RegistryKey k;
    RegistryValue v;
    if (k.open(key))
        k.queryValue(name, v);
    return v;
}

// "<prefix><owner>_<i>": one writer's i-th value.
std::string writerValueName(const char* prefix, int owner, int i)
{
    // The inner call makes "p2_" from "p" and 2, the outer one adds 19 to give "p2_19".
    return testsupport::numberedName(testsupport::numberedName(prefix, owner, "_"), i);
}

} // namespace

TEST_F(RegistryTest, ValuesOfEachTypeRoundTrip)
{
    RegistryKey key;
    ASSERT_TRUE(key.create("Software\\Kelvarine\\Quellix\\3.0"));
    EXPECT_TRUE(key.setDword("Number", 0xDEADBEEF));
    EXPECT_TRUE(key.setString("Text", "Grüße"));
    EXPECT_TRUE(key.setBinary("Bytes", {0, 1, 255, 0}));

    RegistryValue v = query("Software\\Kelvarine\\Quellix\\3.0", "Number");
    EXPECT_EQ(v.type, RegistryType::Dword);
    // The number is held with its lowest byte first, so 0xDEADBEEF reads back as EF BE AD DE.
    EXPECT_EQ(v.data, std::string("\xEF\xBE\xAD\xDE", 4));
    v = query("Software\\Kelvarine\\Quellix\\3.0", "Text");
    EXPECT_EQ(v.type, RegistryType::String);
    EXPECT_EQ(v.data, "Grüße");
    v = query("Software\\Kelvarine\\Quellix\\3.0", "Bytes");
    EXPECT_EQ(v.type, RegistryType::Binary);
    // The length is passed because the data begins and ends with a zero byte, where a plain
    // literal would stop.
    EXPECT_EQ(v.data, std::string("\0\1\xFF\0", 4));

    // A value of another type replaces the old one under the same name.
    EXPECT_TRUE(key.setString("Number", "5"));
    EXPECT_EQ(query("Software\\Kelvarine\\Quellix\\3.0", "Number").type, RegistryType::String);
}

TEST_F(RegistryTest, NamesIgnoreCaseAndCreateMakesParents)
{
    RegistryKey key;
    // Leading, doubled and trailing backslashes drop out of the path.
    ASSERT_TRUE(key.create("\\Software\\\\Kelvarine\\Quellix\\"));
    EXPECT_EQ(key.path(), "Software\\Kelvarine\\Quellix");
    EXPECT_TRUE(key.setDword("Value", 7));
    EXPECT_TRUE(registryKeyExists("Software"));
    EXPECT_TRUE(registryKeyExists("software\\KELVARINE"));
    EXPECT_EQ(query("SOFTWARE\\kelvarine\\quellix", "VALUE").type, RegistryType::Dword);

    // Reopening under another case keeps the first spelling.
    RegistryKey again;
    ASSERT_TRUE(again.create("software\\kelvarine\\quellix"));
    EXPECT_EQ(again.path(), "Software\\Kelvarine\\Quellix");
}

TEST_F(RegistryTest, OpeningForReadCreatesNothing)
{
    RegistryKey key;
    EXPECT_FALSE(key.open("Software\\Kelvarine\\Missing"));
    EXPECT_FALSE(key.isOpen());
    EXPECT_FALSE(fileExists(registryStorePath()));
    // A failed open must not even leave the store's folder behind.
    EXPECT_FALSE(directoryExists(getFolderPart(registryStorePath())));

    RegistryKey other;
    ASSERT_TRUE(other.create("Software\\Kelvarine"));
    // Now that a store exists, its bytes are compared around another failed open, which must not
    // rewrite it.
    const std::string before = [] { std::string b; readFileBytes(registryStorePath(), b); return b; }();
    EXPECT_FALSE(key.open("Software\\Kelvarine\\Missing"));
    std::string after;
    readFileBytes(registryStorePath(), after);
    EXPECT_EQ(before, after);
    EXPECT_FALSE(registryKeyExists("Software\\Kelvarine\\Missing"));
}

TEST_F(RegistryTest, ReadKeysCannotWrite)
{
    RegistryKey writer;
    ASSERT_TRUE(writer.create("Software\\Kelvarine"));
    RegistryKey reader;
    ASSERT_TRUE(reader.open("Software\\Kelvarine"));
    // The write has to report failure as well as leave nothing in the store, which the next line
    // checks.
    EXPECT_FALSE(reader.setDword("Value", 1));
    EXPECT_EQ(query("Software\\Kelvarine", "Value").type, RegistryType::None);
}

TEST_F(RegistryTest, DeletingValuesAndKeys)
{
    RegistryKey key;
    ASSERT_TRUE(key.create("A\\B\\C"));
    ASSERT_TRUE(key.setDword("x", 1));
    ASSERT_TRUE(key.deleteValue("X"));
    EXPECT_EQ(query("A\\B\\C", "x").type, RegistryType::None);
    RegistryKey sibling;
    // "A\\BB" begins with the text "A\\B" but is no child of it, so deleting "a\\b" has to go by
    // whole path parts and leave this key alone.
    ASSERT_TRUE(sibling.create("A\\BB"));

    EXPECT_TRUE(deleteRegistryKey("a\\b"));
    EXPECT_FALSE(registryKeyExists("A\\B"));
    EXPECT_FALSE(registryKeyExists("A\\B\\C"));
    EXPECT_TRUE(registryKeyExists("A\\BB"));
    EXPECT_FALSE(deleteRegistryKey(""));
}

TEST_F(RegistryTest, DamagedStoreIsSetAsideAndReplaced)
{
    ASSERT_TRUE(createDirectories(getFolderPart(registryStorePath())));
    // The length is given because the literal holds NUL bytes; these same 12 bytes must turn up in
    // the ".bad" file.
    const std::string garbage("KLRG\1\0\0\0\xFF\xFF\xFF\x7F", 12);
    ASSERT_TRUE(writeFileAtomically(registryStorePath(), garbage));

    RegistryKey reader;
    // Opening for reading comes first and finds no key; the create that follows is what has to get
    // a working store in place again.
    EXPECT_FALSE(reader.open("Software")); // reads as empty
    RegistryKey key;
    ASSERT_TRUE(key.create("Software"));
    ASSERT_TRUE(key.setDword("v", 3));
    EXPECT_EQ(query("Software", "v").type, RegistryType::Dword);
    std::string kept;
    ASSERT_TRUE(readFileBytes(registryStorePath() + ".bad", kept));
    EXPECT_EQ(kept, garbage);
}

TEST_F(RegistryTest, ConcurrentThreadsKeepEveryValue)
{
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            // Each thread has a key object of its own, so the threads meet only in the store.
            // Write results are not checked here: 4 * 25 distinct names must add up to 100 values,
            // and a lost one lowers the count.
            RegistryKey key;
            if (!key.create("Software\\Kelvarine\\Threads"))
                return;
            for (int i = 0; i < perThread; ++i)
                key.setDword(writerValueName("t", t, i), static_cast<std::uint32_t>(i));
        });
    for (auto& w : workers)
        w.join();

    RegistryKey key;
    ASSERT_TRUE(key.open("Software\\Kelvarine\\Threads"));
    EXPECT_EQ(key.values().size(), static_cast<std::size_t>(threads * perThread));
}

TEST_F(RegistryTest, ConcurrentProcessesKeepEveryValue)
{
    constexpr int processes = 3;
    constexpr int perProcess = 20;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child has to end in _exit. Returning would run the rest of the test and the
        // fixture's destructor a second time, in a copy of the parent.
        if (pid == 0) {
            RegistryKey key;
            bool ok = key.create("Software\\Kelvarine\\Processes");
            for (int i = 0; ok && i < perProcess; ++i)
                ok = key.setString(writerValueName("p", p, i), std::to_string(i));
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The parent writes while the children may still be running, so it competes with them for the
    // store.
    RegistryKey own;
    ASSERT_TRUE(own.create("Software\\Kelvarine\\Processes"));
    for (int i = 0; i < perProcess; ++i)
        ASSERT_TRUE(own.setDword("parent_" + std::to_string(i), static_cast<std::uint32_t>(i)));
    // Waits for each child before counting, since values could otherwise still be on their way.
    // The exit code carries the child's result, as its own test failures would not reach the
    // parent.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    RegistryKey key;
    ASSERT_TRUE(key.open("Software\\Kelvarine\\Processes"));
    const RegistryValues values = key.values();
    // Three children and the parent with 20 values each make 80.
    EXPECT_EQ(values.size(), static_cast<std::size_t>((processes + 1) * perProcess));
    // The last value of the last child, stored as text.
    auto found = values.find("p2_19");
    ASSERT_NE(found, values.end());
    EXPECT_EQ(found->second.data, "19");
}
