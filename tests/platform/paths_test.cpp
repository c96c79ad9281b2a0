/*
 * Checks the path helpers, which work on plain strings, and the creation of directories on disk.
 * Tables of cases pin down how a path is split, joined and given its "_2x" name. The last test
 * works below HOME and leaves its folders there.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct PathCase
{
    const char* path;
    const char* extension;
    const char* baseName;
    const char* folder;
    const char* withoutExtension;
};

// removeExtension cuts at the last dot of the whole path, so "/dir.d/file" becomes "/dir", while
// getFileExtension looks only behind the last separator and finds none there.
TEST(Paths, TakesPathsApart)
{
    const PathCase cases[] = {
        {"/home/u/file.txt", ".txt", "file", "/home/u/", "/home/u/file"},
        {"a.tar.gz", ".gz", "a.tar", "", "a.tar"},
        {"/dir.d/file", "", "file", "/dir.d/", "/dir"},          // a folder's dot is no extension
        {"C:\\dir.d\\file", "", "file", "C:\\dir.d\\", "C:\\dir"}, // Windows separators parse too
        {"C:\\x\\Knob.png", ".png", "Knob", "C:\\x\\", "C:\\x\\Knob"},
        {"mixed/dir\\name.klp", ".klp", "name", "mixed/dir\\", "mixed/dir\\name"},
        {"noext", "", "noext", "", "noext"},
        {"/folder/", "", "", "/folder/", "/folder/"},
        {".hidden", ".hidden", "", "", ""},
        {"", "", "", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getFileExtension(c.path), c.extension);
        EXPECT_EQ(getFileBaseName(c.path), c.baseName);
        EXPECT_EQ(getFolderPart(c.path), c.folder);
        EXPECT_EQ(removeExtension(c.path), c.withoutExtension);
    }
    EXPECT_EQ(getFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(getFileName("c.txt"), "c.txt");
}

// A separator is added only if the folder is not empty and does not already end in '/' or '\\'. An
// empty name still gets one: "/x" gives "/x/".
TEST(Paths, Joins)
{
    const struct
    {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"", "a", "a"},
        {"/x/", "a", "/x/a"},
        {"/x", "a", "/x/a"},
        {"C:\\x\\", "a", "C:\\x\\a"},
        {"/x", "", "/x/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

// The suffix goes before the last dot, or at the end if there is none.
TEST(Paths, HiResNames)
{
    EXPECT_EQ(makeHiResName("Knob.png"), "Knob_2x.png");
    EXPECT_EQ(makeHiResName("Knob"), "Knob_2x");
    EXPECT_EQ(makeHiResName("a.b.png"), "a.b_2x.png");
    EXPECT_EQ(makeHiResName(""), "_2x");
}

TEST(Paths, CreatesDirectoriesWithParents)
{
    const std::string root = joinPath(std::getenv("HOME"), "paths_test");
    const std::string deep = root + "/a/b/c/";
    EXPECT_TRUE(createDirectories(deep));
    EXPECT_TRUE(directoryExists(root + "/a/b/c"));
    EXPECT_TRUE(createDirectories(deep)); // already there
    // A folder is not a file to fileExists.
    EXPECT_FALSE(fileExists(root + "/a"));

    // A missing name without any separator is refused and nothing is made, whereas "/" succeeds
    // because it exists.
    EXPECT_FALSE(createDirectories("no-separator-and-missing"));
    EXPECT_FALSE(directoryExists("no-separator-and-missing"));
    EXPECT_TRUE(createDirectories("/"));
}

} // namespace
