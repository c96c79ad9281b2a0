/*
 * Checks which web addresses and documents may go to the desktop opener, and that they arrive
 * there as one program argument. Some tests replace the spawn function with a recorder and look at
 * the argument vector, while the last two use the real spawn with a changed PATH. Both the spawn
 * function and PATH belong to the whole process, so they are put back before a test ends. A
 * refused input shows as false or an empty string and must leave no recorded call.
 */
#include "platform/desktop_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Records what would run instead of running it.
struct RecordedSpawns
{
    RecordedSpawns()
    {
        // The lambda holds this object's address, so the object has to stay in place while the
        // function is installed.
        previous = platform::setSpawnFunction([this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return answer;
        });
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests get the former function
    // back.
    ~RecordedSpawns() { platform::setSpawnFunction(previous); }

    std::vector<std::vector<std::string>> calls;
    // What the recorder reports to the caller. False plays a spawn that fails.
    bool answer = true;
    platform::SpawnFunction previous;
};

void writeFile(const fs::path& path, const std::string& text)
{
    // The stream closes on return. That matters for the script below, since Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(DesktopOpener, WebAddressRules)
{
    struct Case
    {
        std::string address;
        bool safe;
    };
    // The accepted rows show that the case of the scheme does not matter and that a query, a
    // fragment, a port and a bracketed host may appear. The refused rows cover other schemes, a
    // missing host, spaces, control characters, quotes and bytes outside ASCII. A leading space is
    // refused, not trimmed.
    const std::vector<Case> cases = {
        {"https://www.quellix.example/", true},
        {"https://www.quellix.example/support/?a=1&b=%20#top", true},
        {"HTTPS://www.quellix.example/", true},
        {"https://[::1]:8443/x", true},
        {"http://www.quellix.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"www.quellix.example/", false},
        {"/relative/path", false},
        {"https://", false},
        {"https:///path", false},
        {"https://www.quellix.example/a b", false},
        {"https://www.quellix.example/\tx", false},
        {"https://www.quellix.example/\nx", false},
        {"https://www.quellix.example/\x7f", false},
        {"https://www.quellix.example/'$(id)'", false},
        {"https://www.quellix.example/\"x\"", false},
        {"https://www.quellix.example/caf\xc3\xa9", false},
        {" https://www.quellix.example/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::isSafeWebAddress(c.address), c.safe) << c.address;

    // The limit counts the whole address, prefix included: exactly maxWebAddressLength bytes pass
    // and one more fails.
    const std::string prefix = "https://www.quellix.example/";
    EXPECT_TRUE(platform::isSafeWebAddress(prefix + std::string(platform::maxWebAddressLength - prefix.size(), 'a')));
    EXPECT_FALSE(
        platform::isSafeWebAddress(prefix + std::string(platform::maxWebAddressLength - prefix.size() + 1, 'a')));
}

TEST(DesktopOpener, OpensOnlySafeAddressesThroughAnArgumentVector)
{
    RecordedSpawns spawns;
    EXPECT_TRUE(platform::openWebAddress("https://www.quellix.example/support/"));
    EXPECT_FALSE(platform::openWebAddress("javascript:alert(1)"));
    EXPECT_FALSE(platform::openWebAddress("file:///etc/passwd"));
    EXPECT_FALSE(platform::openWebAddress("https://x/ --help"));
    // Four addresses were tried, and the three refused ones must not get as far as the spawn
    // function.
    ASSERT_EQ(spawns.calls.size(), 1u);
    EXPECT_EQ(spawns.calls[0], (std::vector<std::string>{"xdg-open", "https://www.quellix.example/support/"}));

    spawns.answer = false;
    EXPECT_FALSE(platform::openWebAddress("https://www.quellix.example/")) << "a spawn that fails reports it";
}

TEST(DesktopOpener, DocumentsOnlyInsideTheFolder)
{
    testsupport::TempFolder temp;
    const fs::path docs = temp.path() / "docs";
    fs::create_directories(docs / "sub");
    fs::create_directories(temp.path() / "docs2");
    writeFile(docs / "UserManual.pdf", "%PDF");
    writeFile(docs / "sub" / "Notes.txt", "notes");
    writeFile(temp.path() / "docs2" / "Other.pdf", "%PDF");
    writeFile(temp.path() / "outside.txt", "x");
    // One link leads out of the folder and the next stays inside, so the target has to decide and
    // not the place of the link.
    fs::create_symlink(temp.path() / "outside.txt", docs / "link.txt");
    fs::create_symlink(docs / "UserManual.pdf", docs / "manual-link.pdf");
    const std::string folder = docs.string();
    // The results are canonical paths. The temporary folder may itself lie behind a link, so the
    // expected paths start from its canonical form too.
    const std::string realDocs = fs::canonical(docs).string();

    EXPECT_EQ(platform::documentInside((docs / "UserManual.pdf").string(), folder), realDocs + "/UserManual.pdf");
    EXPECT_EQ(platform::documentInside((docs / "sub" / "Notes.txt").string(), folder), realDocs + "/sub/Notes.txt");
    EXPECT_EQ(platform::documentInside((docs / "manual-link.pdf").string(), folder), realDocs + "/UserManual.pdf");
    EXPECT_EQ(platform::documentInside(folder + "/", folder), "") << "the folder itself";
    EXPECT_EQ(platform::documentInside((docs / "sub").string(), folder), "") << "not a regular file";
    EXPECT_EQ(platform::documentInside((docs / "missing.pdf").string(), folder), "");
    // The text begins with the folder, but the dots climb out of it. The file exists, so the
    // refusal is not for a missing file.
    EXPECT_EQ(platform::documentInside((docs / ".." / "outside.txt").string(), folder), "");
    EXPECT_EQ(platform::documentInside((docs / "link.txt").string(), folder), "") << "a link leading out";
    EXPECT_EQ(platform::documentInside((temp.path() / "docs2" / "Other.pdf").string(), folder), "")
        << "a sibling whose name begins like the folder";
    EXPECT_EQ(platform::documentInside("docs/UserManual.pdf", folder), "") << "relative";
    EXPECT_EQ(platform::documentInside((docs / "UserManual.pdf").string(), ""), "");
    EXPECT_EQ(platform::documentInside((docs / "Bad\nName").string(), folder), "");

    RecordedSpawns spawns;
    EXPECT_TRUE(platform::openDocument((docs / "UserManual.pdf").string(), folder));
    EXPECT_FALSE(platform::openDocument((temp.path() / "outside.txt").string(), folder));
    ASSERT_EQ(spawns.calls.size(), 1u);
    // The opener gets the canonical path from the check, not the text the caller passed.
    EXPECT_EQ(spawns.calls[0], (std::vector<std::string>{"xdg-open", realDocs + "/UserManual.pdf"}));
}

// The real spawn: a stand-in opener on PATH writes its arguments, one per
// line, and the finished child is reaped.
TEST(DesktopOpener, RealSpawnRunsTheOpenerAndReapsIt)
{
    testsupport::TempFolder temp;
    const fs::path bin = temp.path() / "bin";
    fs::create_directories(bin);
    const fs::path out = temp.path() / "args.txt";
    // The script collects the arguments in a .part file and renames it at the end, so args.txt
    // appears complete or not at all and the wait below can rely on it. The paths stand in single
    // quotes and so must not contain one.
    writeFile(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out.string() +
                                    ".part'; done\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
    // The search along PATH passes over files that may not be executed.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // Copied, because setenv can make the pointer from getenv invalid.
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);

    // The ampersand and the parentheses have a meaning in a shell, so an unchanged arrival shows
    // that none has parsed the address.
    const std::string address = "https://www.quellix.example/a?b=1&c=(2)";
    const bool started = platform::openWebAddress(address);
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_TRUE(started);

    // Bounded wait for the child to finish.
    std::size_t running = 1;
    // At most 500 waits of 10 ms, about five seconds. The loop ends early when no opener is
    // running and the output exists.
    for (int i = 0; i < 500 && (running != 0 || !fs::exists(out)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running = platform::reapOpeners();
    }
    EXPECT_EQ(running, 0u) << "the finished opener is reaped";
    std::ifstream in(out);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{address})) << "one argument, passed as it is";
}

TEST(DesktopOpener, MissingOpenerReportsFailure)
{
    testsupport::TempFolder temp;
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", temp.path().c_str(), 1);
    // PATH holds just an empty folder, so there is no opener to find. The start itself has to
    // report that, and no child may remain counted afterwards.
    const bool started = platform::openWebAddress("https://www.quellix.example/");
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_FALSE(started);
    EXPECT_EQ(platform::reapOpeners(), 0u);
}

} // namespace
