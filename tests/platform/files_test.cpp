/*
 * Checks folder lookup, streams, atomic replacement and the debug log on real files. The folder
 * tests steer the lookup through environment variables, and a scope guard puts the old values
 * back, so the lookup has to read the environment anew at each call. The file tests work in a
 * scratch folder below HOME, which must be set.
 */
#include "platform/debug_log.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string scratch(const std::string& name)
{
    // HOME is read at each call, so a test has to take its scratch path before it overrides HOME.
    const std::string folder = joinPath(std::getenv("HOME"), "files_test");
    createDirectories(folder);
    return joinPath(folder, name);
}

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name(name)
    {
        // The old value is copied before setenv can invalidate it. hadValue keeps a variable that
        // was empty apart from one that was not set.
        if (const char* old = std::getenv(name))
            saved = old, hadValue = true;
        // Null removes the variable for the scope.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(name, saved.c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Just the pointer is kept, so the name must outlive the object. String literals do.
    const char* name;
    std::string saved;
    bool hadValue = false;
};

TEST(Folders, TestsRunInAScratchHome)
{
    const std::string home = std::getenv("HOME");
    const char* root = std::getenv("QX_TEST_HOME");
    if (root && *root) {
        // A search backwards from position 0 can match just at the start, so this tests for a
        // prefix.
        EXPECT_EQ(home.rfind(root, 0), 0u) << home;
    }
    EXPECT_EQ(getAppDataFolder(), home + "/.config");
    EXPECT_EQ(getDocumentsFolder(), home + "/Documents");
}

TEST(Folders, FollowOverridesThenXdgThenHome)
{
    ScopedEnv home("HOME", "/h");
    {
        ScopedEnv app("QX_APPDATA_DIR", "/custom/app/");
        ScopedEnv docs("QX_DOCUMENTS_DIR", "/custom/docs");
        EXPECT_EQ(getAppDataFolder(), "/custom/app");
        EXPECT_EQ(getDocumentsFolder(), "/custom/docs");
    }
    // Removed for the rest of the test, since a value from outside would win over the XDG
    // variables below.
    ScopedEnv app("QX_APPDATA_DIR", nullptr);
    ScopedEnv docs("QX_DOCUMENTS_DIR", nullptr);
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
        ScopedEnv documents("XDG_DOCUMENTS_DIR", "/xdg/docs");
        EXPECT_EQ(getAppDataFolder(), "/xdg/config");
        EXPECT_EQ(getDocumentsFolder(), "/xdg/docs");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "relative/is/ignored");
        ScopedEnv documents("XDG_DOCUMENTS_DIR", nullptr);
        EXPECT_EQ(getAppDataFolder(), "/h/.config");
        EXPECT_EQ(getDocumentsFolder(), "/h/Documents");
    }
}

TEST(Folders, ReadsDocumentsFolderFromUserDirs)
{
    const std::string config = scratch("config");
    createDirectories(config);
    ASSERT_TRUE(writeFileAtomically(joinPath(config, "user-dirs.dirs"),
                                    "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
    ScopedEnv home("HOME", "/h");
    ScopedEnv configHome("XDG_CONFIG_HOME", config.c_str());
    // Both variables come before the file in the lookup and have to be out of the way. The $HOME
    // in the file then expands to the overridden /h.
    ScopedEnv docs("QX_DOCUMENTS_DIR", nullptr);
    ScopedEnv xdgDocs("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(getDocumentsFolder(), "/h/Dokumente");
}

TEST(Folders, MakerAndPresetFolders)
{
    ScopedEnv app("QX_APPDATA_DIR", "/app");
    ScopedEnv docs("QX_DOCUMENTS_DIR", "/docs");
    // These folders end in a slash, unlike the base folders above.
    EXPECT_EQ(getMakerDataFolder("Quellix 3"), "/app/Kelvarine/Quellix 3/");
    EXPECT_EQ(getDefaultPresetFolder("Quellix 3"), "/docs/Kelvarine/Presets/Quellix 3/");
}

TEST(Files, StreamsReadAndWrite)
{
    const std::string path = scratch("stream.bin");
    {
        auto out = openFileStream(path, std::ios::out | std::ios::binary | std::ios::trunc);
        ASSERT_TRUE(out->good());
        // The length is given because the data holds a zero byte, which would end a C string.
        out->write("ab\0cd", 5);
    }
    {
        // Opening for both directions without trunc keeps the content, so one byte at position 1
        // changes and the other four stay.
        auto io = openFileStream(path, std::ios::in | std::ios::out | std::ios::binary);
        io->seekp(1);
        io->put('X');
    }
    std::string bytes;
    ASSERT_TRUE(readFileBytes(path, bytes));
    EXPECT_EQ(bytes, std::string("aX\0cd", 5));

    // A failed open gives a stream in the fail state, not a null pointer.
    auto missing = openFileStream(scratch("missing/none.bin"), std::ios::in | std::ios::binary);
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->fail());
    EXPECT_FALSE(readFileBytes(scratch("missing/none.bin"), bytes));
    // The five bytes of the earlier read must be gone after a failed one.
    EXPECT_TRUE(bytes.empty());
}

TEST(Files, AtomicWriteReplacesWholeFileOrNothing)
{
    const std::string path = scratch("atomic.txt");
    ASSERT_TRUE(writeFileAtomically(path, "first version, long"));
    // Shorter than the first text, so a leftover tail would show.
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    std::string bytes;
    ASSERT_TRUE(readFileBytes(path, bytes));
    EXPECT_EQ(bytes, "second");

    {
        // Destroyed without a commit, so its text must not reach the path.
        AtomicFileWriter abandoned(path);
        ASSERT_TRUE(abandoned.isOpen());
        abandoned.stream() << "never committed";
    }
    ASSERT_TRUE(readFileBytes(path, bytes));
    EXPECT_EQ(bytes, "second");

    // Missing parent folders are not created; the write fails.
    EXPECT_FALSE(writeFileAtomically(scratch("no/such/folder/x.txt"), "data"));
    EXPECT_TRUE(removeFile(path));
    EXPECT_FALSE(fileExists(path));
}

TEST(Files, DebugLogStartsASession)
{
    std::ostream& log = openDebugLog();
    EXPECT_EQ(&log, &openDebugLog());
    // endl flushes, so the entry is in the file when it is read back while the log is still open.
    log << "entry" << std::endl;
    std::string bytes;
    ASSERT_TRUE(readFileBytes(joinPath(getDocumentsFolder(), "Kelvarine.log"), bytes));
    // Searched for, not compared whole, so other text in the log does no harm. The entry must
    // follow the session header directly.
    EXPECT_NE(bytes.find("\n*** Begin debug session ***\nentry\n"), std::string::npos) << bytes;
}

} // namespace
