/*
 * Checks FileEnumerator against real files in a temporary folder, and its wildcard matching on
 * plain strings. The helper touch makes the files, and all runs an enumeration to its end and
 * collects the names. An enumerator starts before its first match, so next has to succeed before
 * name and lastWriteTime describe a file. The expected lists are in a fixed order, which does not
 * depend on the order in which the files were made.
 */
#include "core/io/file_enumerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p, int64_t unixSeconds = -1) {
    // The temporary stream closes at the end of this statement. The write time has to be set after
    // that, or the late write would replace it.
    std::ofstream(p) << "x";
    if (unixSeconds >= 0) {
        auto t = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
        fs::last_write_time(p, t);
    }
}

std::vector<std::string> all(const std::string& pattern, int32_t mode) {
    auto e = FileEnumerator::create(pattern, mode);
    std::vector<std::string> names;
    while (e->next())
        names.push_back(e->name());
    // One more call after the end must fail again and not start over.
    EXPECT_FALSE(e->next());  // stays exhausted
    return names;
}

TEST(FileEnumerator, WildcardMatching) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    // The mask must cover the whole name, and case is ignored. In "a*b*c" against "aXbYbZc" the
    // first star takes X and the second YbZ. A question mark stands for one character, not one
    // byte: the two bytes C3 A9 are a single UTF-8 letter. "*.*" also accepts a name without a
    // dot.
    const Case cases[] = {
        {"*", "anything.klp", true},     {"*.*", "noext", true},       {"*.klp", "Preset.KLP", true},
        {"*.klp", "Preset.klpx", false}, {"pre*.klp", "PRESET.klp", true}, {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},      {"?.txt", "\xC3\xA9.txt", true}, {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},      {"exact", "EXACT", true},     {"exact", "exactly", false},
        {"**x", "x", true},              {"*", "", true},              {"?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileEnumerator::matches(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

TEST(FileEnumerator, FilesOrFoldersMatchingTheLastComponent) {
    testsupport::TempFolder tmp;
    touch(tmp.path() / "b.klp");
    touch(tmp.path() / "A.KLP");
    touch(tmp.path() / "notes.txt");
    fs::create_directory(tmp.path() / "Sub.klp");
    fs::create_directory(tmp.path() / "Other");

    const std::string folder = tmp.path().string();
    EXPECT_EQ(all(folder + "/*.klp", FileEnumerator::Files), (std::vector<std::string>{"A.KLP", "b.klp"}));
    EXPECT_EQ(all(folder + "/*", FileEnumerator::Files), (std::vector<std::string>{"A.KLP", "b.klp", "notes.txt"}));
    // Folder mode reports "." and ".." too, so a caller that descends into folders has to skip
    // them.
    EXPECT_EQ(all(folder + "/*", FileEnumerator::Folders), (std::vector<std::string>{".", "..", "Other", "Sub.klp"}));
    // The mode 7 gives the same result as Files; the folder Sub.klp matches the mask but is left
    // out.
    EXPECT_EQ(all(folder + "/*.klp", 7), (std::vector<std::string>{"A.KLP", "b.klp"}));
    // Backslashes separate folders too.
    EXPECT_EQ(all(folder + "\\NOTES.TXT", FileEnumerator::Files), (std::vector<std::string>{"notes.txt"}));
    EXPECT_TRUE(all(folder + "/*.wav", FileEnumerator::Files).empty());
}

TEST(FileEnumerator, MissingFolderOrEmptyNameFindsNothing) {
    testsupport::TempFolder tmp;
    EXPECT_TRUE(all(tmp.file("absent") + "/*", FileEnumerator::Files).empty());
    EXPECT_TRUE(all(tmp.path().string() + "/", FileEnumerator::Folders).empty());
    auto e = FileEnumerator::create(tmp.file("absent/*"), 0);
    // Before the first call of next there is no current file, so the name is empty and the time 0.
    EXPECT_EQ(e->name(), "");
    EXPECT_EQ(e->lastWriteTime(), 0);
}

TEST(FileEnumerator, LastWriteTimeInUnixSeconds) {
    testsupport::TempFolder tmp;
    touch(tmp.path() / "epoch", 0);
    // 86400 seconds are one day. The names sort in the same order as the times, so the first file
    // found is the one at 0.
    touch(tmp.path() / "nextday", 86400);
    auto e = FileEnumerator::create(tmp.path().string() + "/*", FileEnumerator::Files);
    ASSERT_TRUE(e->next());
    EXPECT_EQ(e->name(), "epoch");
    EXPECT_EQ(e->lastWriteTime(), 0);
    ASSERT_TRUE(e->next());
    EXPECT_EQ(e->name(), "nextday");
    EXPECT_EQ(e->lastWriteTime(), 86400);
    EXPECT_FALSE(e->next());
}

}  // namespace
