/*
 * Builds small archives in memory, byte by byte, and checks what DocumentArchive unpacks from them
 * onto disk. The helpers nest: header makes one fixed-size record, fileEntry and folderEntry put
 * content behind it, and archive adds the signature block and the ending entry. The extract helper
 * runs one extraction into a folder below a temporary one, and readText reads the results back.
 * Well-formed archives come first, then damaged ones that must fail without touching other
 * folders, and finally the name check and the archive held as a program resource.
 */
#include "core/io/document_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/files.h"
#include "platform/resources.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Compresses data into a complete zlib stream. Empty input still gives a few bytes, so an empty
// file has a content length above 0 and a size of 0.
std::string deflated(const std::string& data)
{
    // compressBound gives the worst-case size. compress2 then overwrites length with the bytes
    // really used, and the resize below cuts off the rest.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()),
        static_cast<uLong>(data.size()), 9);
    out.resize(length);
    return out;
}

// Appends v with its lowest byte first, whatever the byte order of the host. The value 20 becomes
// the bytes 20, 0, 0, 0. The cast to unsigned keeps the shift well defined for negative values
// such as -76.
void putInt32(std::string& out, std::int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
}

// One entry header; the name may be longer than the field for damaged cases.
std::string header(const std::string& name, std::int32_t contentLength, std::int32_t size, int nameLength = -1)
{
    // A negative nameLength means the real length of the name. Any other value goes into the
    // length byte as it stands, so it can contradict the field behind it.
    std::string h(1, static_cast<char>(nameLength < 0 ? name.size() : static_cast<std::size_t>(nameLength)));
    std::string field = name.substr(0, 63);
    // The name field has 63 bytes whatever the name, so a header is 1 + 63 + 3 * 4 = 76 bytes
    // long.
    field.resize(63, '\0');
    h += field;
    putInt32(h, size == -1 ? 0 : 1700000000);
    putInt32(h, contentLength);
    putInt32(h, size);
    return h;
}

// A header with an empty name, no content and size -1 closes a list of entries.
std::string endOfList() { return header("", 0, -1); }

// The content length counts the compressed bytes that follow the header, while the size counts the
// bytes after inflating. The damaged cases below set these two against each other.
std::string fileEntry(const std::string& name, const std::string& data)
{
    const std::string z = deflated(data);
    return header(name, static_cast<std::int32_t>(z.size()), static_cast<std::int32_t>(data.size())) + z;
}

// A folder of already encoded entries (the ending entry is added).
std::string folderEntry(const std::string& name, const std::string& entries)
{
    // The folder's content length covers its own ending entry too. An empty folder therefore has
    // 76 bytes of content and takes 152 bytes in all.
    const std::string list = entries + endOfList();
    return header(name, static_cast<std::int32_t>(list.size()), -1) + list;
}

// The signature has 8 bytes and the zero block 45, so the first entry header stands at offset 53.
std::string archive(const std::string& entries)
{
    std::string a = "KV/DCA/3";
    std::string reserved(45, '\0');
    a += reserved;
    return a + entries + endOfList();
}

std::string readText(const fs::path& path)
{
    std::string bytes;
    EXPECT_TRUE(readFileBytes(path.string(), bytes)) << path;
    return bytes;
}

// Opens a fresh stream and archive for each call, so one call leaves no read position behind for
// the next. The stream is declared first because the archive reads from it and must not outlive
// it.
bool extract(const std::string& bytes, const std::string& entry, const fs::path& folder, bool overwrite = false)
{
    std::istringstream in(bytes);
    DocumentArchive a(in);
    a.overwrite = overwrite;
    return a.extractEntry(entry, folder.string());
}

class DocumentArchiveTest : public ::testing::Test
{
protected:
    testsupport::TempFolder temp;
    // Members are initialised in the order they are declared, so temp has to stay above target.
    // The folder itself is not created here; the extraction has to make it.
    fs::path target = temp.path() / "out";
};

TEST_F(DocumentArchiveTest, UnpacksTheNamedFolderWithNestedFolders)
{
    // The wanted folders stand behind a file and another folder, so the search has to skip entries
    // by their content length. The 5000 equal characters compress to far fewer bytes, which makes
    // a mix-up of content length and size show.
    const std::string bytes = archive(fileEntry("Top.txt", "top file") +
        folderEntry("ApplicationData", fileEntry("ReadMe.txt", "hello") + folderEntry("Empty", "")) +
        folderEntry("FactoryPresets",
            folderEntry("Drums", fileEntry("Snare.klp", std::string(5000, 'x')) + fileEntry("Zero.klp", "")) +
            fileEntry("Vocal.klp", "vocal")));

    ASSERT_TRUE(extract(bytes, "FactoryPresets", target));
    EXPECT_EQ(readText(target / "Drums" / "Snare.klp"), std::string(5000, 'x'));
    EXPECT_TRUE(fs::is_regular_file(target / "Drums" / "Zero.klp"));
    EXPECT_EQ(fs::file_size(target / "Drums" / "Zero.klp"), 0u);
    EXPECT_EQ(readText(target / "Vocal.klp"), "vocal");
    // The content of the named folder goes straight into the target, without a folder of that name
    // in between.
    EXPECT_FALSE(fs::exists(target / "FactoryPresets"));
    EXPECT_FALSE(fs::exists(target / "ReadMe.txt"));

    // With a trailing separator the same; an empty folder is made.
    const fs::path other = temp.path() / "app";
    ASSERT_TRUE(extract(bytes, "ApplicationData", other.string() + "/"));
    EXPECT_EQ(readText(other / "ReadMe.txt"), "hello");
    EXPECT_TRUE(fs::is_directory(other / "Empty"));

    // Only folders are top-level entries; a missing one or a bad signature fails.
    EXPECT_FALSE(extract(bytes, "Top.txt", temp.path() / "t"));
    EXPECT_FALSE(extract(bytes, "Missing", temp.path() / "m"));
    std::string wrong = bytes;
    // Changes the D of the signature. The target must not even be created in that case.
    wrong[3] = 'X';
    EXPECT_FALSE(extract(wrong, "FactoryPresets", temp.path() / "w"));
    EXPECT_FALSE(fs::exists(temp.path() / "w"));
}

TEST_F(DocumentArchiveTest, StartsWhereTheStreamStood)
{
    const std::string bytes = "prefix" + archive(folderEntry("Docs", fileEntry("a.txt", "a")));
    std::istringstream in(bytes);
    // The 6 bytes of "prefix" are skipped by the caller, so the archive has to count from the
    // current stream position and not from the start of the stream.
    in.seekg(6);
    DocumentArchive a(in);
    ASSERT_TRUE(a.extractEntry("Docs", target.string()));
    EXPECT_EQ(readText(target / "a.txt"), "a");
}

TEST_F(DocumentArchiveTest, ExistingFilesAreKeptUnlessOverwriting)
{
    const std::string bytes = archive(folderEntry("Docs", fileEntry("a.txt", "new")));
    fs::create_directories(target);
    ASSERT_TRUE(writeFileAtomically((target / "a.txt").string(), "mine"));

    // Keeping an existing file counts as success, so the result is true although nothing is
    // written.
    EXPECT_TRUE(extract(bytes, "Docs", target, false));
    EXPECT_EQ(readText(target / "a.txt"), "mine");
    EXPECT_TRUE(extract(bytes, "Docs", target, true));
    EXPECT_EQ(readText(target / "a.txt"), "new");
}

// Damaged or hostile entries: each row is the content of the folder "Docs"
// next to a good file; nothing may be written outside the target, and the
// result is false.
struct BadEntry
{
    const char* what;
    std::string entries;
    // Whether good.txt must exist after the failed extraction. Where the bad entry comes first,
    // true means that unpacking carries on behind it.
    bool goodSiblingWritten;
};

TEST_F(DocumentArchiveTest, DamagedEntriesFailSafely)
{
    const std::string good = fileEntry("good.txt", "good");
    const std::string data = "twelve bytes";
    const std::string z = deflated(data);
    const std::string truncatedZ = z.substr(0, z.size() / 2);
    // Rows whose content length is still right put the bad entry first, to show that it is stepped
    // over and the good file still written. Rows with a broken length put the good file first,
    // since the place of the next entry can't be worked out after them. The data has 12 bytes, so
    // sizes of 20 and 5 are too large and too small.
    const std::vector<BadEntry> rows = {
        {"inflates to fewer bytes than its size", header("short.txt", std::int32_t(z.size()), 20) + z + good, true},
        {"inflates to more bytes than its size", header("long.txt", std::int32_t(z.size()), 5) + z + good, true},
        {"cut-off zlib stream", header("cut.txt", std::int32_t(truncatedZ.size()), 12) + truncatedZ + good, true},
        {"not zlib at all", header("junk.txt", 4, 12) + "junk" + good, true},
        {"parent folder", fileEntry("..", "x") + good, true},
        {"dot folder", folderEntry(".", fileEntry("dot.txt", "x")) + good, true},
        {"climbs out", fileEntry("../escape.txt", "x") + good, true},
        {"climbs out as a folder", folderEntry("..", fileEntry("escape.txt", "x")) + good, true},
        {"absolute path", fileEntry("/tmp/escape.txt", "x") + good, true},
        {"backslash separator", fileEntry("..\\escape.txt", "x") + good, true},
        {"inner separator", fileEntry("sub/escape.txt", "x") + good, true},
        {"NUL in the name", fileEntry(std::string("a\0b", 3), "x") + good, true},
        {"name longer than its field", header("long", 0, 0, 64) + good, true},
        {"negative content length", good + header("neg.txt", -76, 5), true},
        {"negative folder length", good + header("negdir", -200, -1), true},
        {"size below -1", good + header("odd.txt", 0, -2), true},
        {"list without an end", good + header("cut.txt", 100, 12) + "abc", true},
    };
    int n = 0;
    for (const BadEntry& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row gets its own folder. The two levels below it give a name with ".." somewhere
        // to land inside the temporary folder, where the scan below would find it.
        const fs::path folder = temp.path() / ("bad" + std::to_string(n++)) / "inner" / "target";
        // The ending entry of "Docs" is left out where the row is damaged at its end.
        const std::string list = row.entries + endOfList();
        const std::string bytes = archive(header("Docs", std::int32_t(list.size()), -1) + list);
        EXPECT_FALSE(extract(bytes, "Docs", folder));
        EXPECT_EQ(fs::exists(folder / "good.txt"), row.goodSiblingWritten);
        // Nothing beside or above the target: only the target's own parents.
        for (const auto& e : fs::recursive_directory_iterator(temp.path() / ("bad" + std::to_string(n - 1)))) {
            const std::string p = e.path().string();
            // rfind with position 0 tests for a prefix. A path passes if it starts with the
            // target's path, or if it is one of the target's parents. The added slash stops a
            // sibling such as "inner/targ" from passing as a parent of "inner/target".
            EXPECT_TRUE(p.rfind(folder.string(), 0) == 0 || folder.string().rfind(p + "/", 0) == 0) << p;
        }
        EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
    }
    // A file that fails to inflate is left empty.
    const fs::path first = temp.path() / "bad0" / "inner" / "target" / "short.txt";
    ASSERT_TRUE(fs::exists(first));
    EXPECT_EQ(fs::file_size(first), 0u);
}

TEST_F(DocumentArchiveTest, NegativeTopLevelLengthEndsTheSearch)
{
    // A header has 76 bytes, so following a length of -76 would lead back to the start of the same
    // header and the search would go round for ever. Docs behind it is intact, yet must not be
    // found.
    const std::string bytes = archive(header("Other", -76, -1) + folderEntry("Docs", fileEntry("a.txt", "a")));
    EXPECT_FALSE(extract(bytes, "Docs", target));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(DocumentArchiveTest, SizeFieldThatLiesAllocatesNothingLarge)
{
    // Claims 2 GB from a few bytes: fails on the data, not on memory.
    const std::string z = deflated("tiny");
    const std::string bytes = archive(folderEntry("Docs", header("huge.bin", std::int32_t(z.size()), 0x7FFFFFFF) + z));
    EXPECT_FALSE(extract(bytes, "Docs", target));
    // The file has been created by the time inflating fails, and it stays behind empty.
    EXPECT_EQ(fs::file_size(target / "huge.bin"), 0u);
    // And a content length far beyond the stream.
    const std::string cut = archive(folderEntry("Docs", header("cut.bin", 0x7FFFFFF0, 10) + z));
    EXPECT_FALSE(extract(cut, "Docs", temp.path() / "cut"));
}

TEST_F(DocumentArchiveTest, DeepNestingIsRefused)
{
    std::string inner = fileEntry("deep.txt", "deep");
    // Each pass wraps the previous result in one more folder, so together with Docs the nesting is
    // maxDepth + 3 folders deep.
    for (int i = 0; i < DocumentArchive::maxDepth + 2; ++i)
        inner = folderEntry("d", inner);
    EXPECT_FALSE(extract(archive(folderEntry("Docs", inner)), "Docs", target));
}

TEST(DocumentArchive, SafeEntryNames)
{
    // Dots are refused only when the whole name is "." or "..", so "..." and "a..b" pass.
    for (const char* ok : {"a", "Keys", "Dedirividad Sustained.klp", "...", ".hidden", "a..b"})
        EXPECT_TRUE(DocumentArchive::isSafeEntryName(ok)) << ok;
    for (const char* bad : {"", ".", "..", "/", "a/b", "a\\b", "/abs", "C:\\x"})
        EXPECT_FALSE(DocumentArchive::isSafeEntryName(bad)) << bad;
}

TEST(DocumentArchive, SetupDocumentComesFromTheResource)
{
    testsupport::TempFolder temp;
    resourceOverrides()["WindowsSetupDocs"] = archive(folderEntry("Docs", fileEntry("a.txt", "from override")));
    EXPECT_TRUE(extractSetupDocument("Docs", temp.file("x"), false));
    EXPECT_EQ(readText(temp.path() / "x" / "a.txt"), "from override");
    EXPECT_FALSE(extractSetupDocument("Nothing", temp.file("y"), false));
    // The override is shared state. Left in place, it would replace the built-in archive that the
    // next test wants to read.
    resourceOverrides().clear();
}

TEST(DocumentArchive, BuiltInArchiveCarriesApplicationDataAndFactoryPresets)
{
    ASSERT_TRUE(resourceExists("WindowsSetupDocs"));
    testsupport::TempFolder temp;
    EXPECT_TRUE(extractSetupDocument("ApplicationData", temp.file("app"), false));
    EXPECT_TRUE(extractSetupDocument("FactoryPresets", temp.file("presets"), false));
    EXPECT_FALSE(fs::is_empty(temp.path() / "app"));
    EXPECT_FALSE(fs::is_empty(temp.path() / "presets"));
}

} // namespace
