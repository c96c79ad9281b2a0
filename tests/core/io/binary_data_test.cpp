/*
 * Checks the binary reader and writer on memory streams, files and resources, together with the
 * error record that parsers fill. Expected bytes are built by hand with two helpers, so the writer
 * is not checked only against the reader. Reads past the end return zero or what is left and turn
 * good() false, which lets a parser go on after a failure and rely on the first reported error
 * being kept. The file tests cover commit, discard and failure to open, and the last test covers
 * resources.
 */
#include "core/io/binary_data.h"
#include "core/error_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/resources.h"
#include "support/temp_folder.h"

namespace {

// Appends byte by byte, so zeros inside the data are kept, where a plain C string would end at the
// first one.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Puts the low byte first: -2 gives FE FF FF FF. The top byte is shifted as unsigned, so no sign
// bits are carried down.
std::string le32(int32_t v) {
    return bytes({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, int((uint32_t(v) >> 24) & 0xFF)});
}

TEST(BinaryDataWriter, WritesLittleEndianWithoutPadding) {
    std::ostringstream out;
    BinaryDataWriter w(&out);
    // A signature takes eight bytes: four characters, then the version as a 32-bit integer.
    w.writeSignature("KLBS", 2);
    w.writeInt32(-2);
    w.writeInt64(0x0102030405060708LL);
    w.writeFloat(1.0f);
    // Strings are stored as a 32-bit byte count and the bytes, with no terminator.
    w.writeString("ab");
    w.writeSignature("PM", 1);      // shorter: zero-filled
    w.writeSignature("TOOLONG", 1);  // longer: cut to four bytes
    EXPECT_TRUE(w.good());
    // 1.0f has the bit pattern 3F800000, which appears here with its lowest byte first.
    std::string expected = "KLBS" + le32(2) + le32(-2) + bytes({8, 7, 6, 5, 4, 3, 2, 1}) +
                           bytes({0x00, 0x00, 0x80, 0x3F}) + le32(2) + "ab" + bytes({'P', 'M', 0, 0}) + le32(1) +
                           "TOOL" + le32(1);
    EXPECT_EQ(out.str(), expected);
}

TEST(BinaryDataReader, ReadsWhatTheWriterWrote) {
    std::stringstream io;
    BinaryDataWriter w(&io);
    w.writeSignature("CuSV", 7);
    w.writeInt32(std::numeric_limits<int32_t>::min());
    w.writeInt64(-1234567890123LL);
    w.writeFloat(-0.25f);
    // Contains a two-byte character, so the stored count is 6 bytes for five letters.
    w.writeString("h\xC3\xA9llo");
    w.writeString("");

    BinaryDataReader r(&io);
    // -1 means that no signature has been checked yet. A failed check sets 0 or the version it
    // found, as the table in the next test shows.
    EXPECT_EQ(r.version, -1);
    EXPECT_TRUE(r.checkSignature("CuSV"));
    EXPECT_EQ(r.version, 7);
    EXPECT_EQ(r.readInt32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(r.readInt64(), -1234567890123LL);
    EXPECT_EQ(r.readFloat(), -0.25f);
    EXPECT_EQ(r.readString(), "h\xC3\xA9llo");
    EXPECT_EQ(r.readString(), "");
    // Reading exactly up to the end is not an error. Only the next read, which finds nothing,
    // returns 0 and clears good().
    EXPECT_TRUE(r.good());
    EXPECT_EQ(r.readInt32(), 0);
    EXPECT_FALSE(r.good());
}

TEST(BinaryDataReader, CheckSignature) {
    struct Case {
        const char* what;
        std::string data;
        std::string expected;
        bool result;
        int32_t version;
    };
    // The version is read even when the signature differs, so "KLPr" still gives 5. If data runs
    // out anywhere in the eight bytes, the result is false and the version 0, although the four
    // characters may have matched. All four bytes are compared with the expected string, so "KLB"
    // needs its zero byte spelled out to match.
    const Case cases[] = {
        {"match", "KLBS" + le32(3), "KLBS", true, 3},
        {"ends inside the signature", "KLB", "KLBS", false, 0},
        {"no version bytes", "KLBS", "KLBS", false, 0},
        {"half a version", "KLBS" + bytes({5, 0}), "KLBS", false, 0},
        {"other signature keeps its version", "KLPr" + le32(5), "KLBS", false, 5},
        {"three-character expectation", "KLB" + bytes({0}) + le32(1), std::string("KLB"), false, 1},
        {"three-character expectation with NUL", "KLB" + bytes({0}) + le32(1), std::string("KLB\0", 4), true, 1},
        {"case matters", "klbs" + le32(1), "KLBS", false, 1},
        {"empty stream", "", "KLBS", false, 0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.data);
        BinaryDataReader r(&in);
        EXPECT_EQ(r.checkSignature(c.expected), c.result) << c.what;
        EXPECT_EQ(r.version, c.version) << c.what;
    }
}

TEST(BinaryDataReader, NonPositiveCountsReadAsEmptyAndConsumeOnlyTheCount) {
    // The 42 behind the count shows where reading stopped: a zero or negative count uses up its
    // own four bytes and nothing more.
    for (int32_t count : {0, -5, std::numeric_limits<int32_t>::min()}) {
        std::istringstream in(le32(count) + le32(42));
        BinaryDataReader r(&in);
        EXPECT_EQ(r.readString(), "") << count;
        EXPECT_TRUE(r.good()) << count;
        EXPECT_EQ(r.readInt32(), 42) << count;
    }
}

TEST(BinaryDataReader, AbsurdStringCountOnShortStreamFailsWithoutHugeAllocation) {
    for (int32_t count : {5, 100000, std::numeric_limits<int32_t>::max()}) {
        std::istringstream in(le32(count) + "abc");
        BinaryDataReader r(&in);
        std::string s = r.readString();
        EXPECT_EQ(s, "abc") << count;
        // The count comes from the data, so it must not set the size of the buffer in advance. A
        // claim of 2147483647 bytes with three present may reserve at most 64 KiB.
        EXPECT_LE(s.capacity(), size_t(64 * 1024)) << count;
        EXPECT_FALSE(r.good()) << count;
        EXPECT_EQ(r.readInt32(), 0) << count;
    }
}

TEST(BinaryDataReader, LongStringsArriveWhole) {
    // Longer than the 64 KiB limit of the previous test, so it must arrive in several steps. The
    // letters placed every 997 bytes reveal a piece that is lost or out of place.
    std::string big(300000, 'x');
    for (size_t i = 0; i < big.size(); i += 997)
        big[i] = char('a' + i % 26);
    std::stringstream io;
    BinaryDataWriter(&io).writeString(big);
    BinaryDataReader r(&io);
    EXPECT_EQ(r.readString(), big);
    EXPECT_TRUE(r.good());
}

TEST(BinaryDataReader, ReadsPastTheEndYieldZero) {
    std::istringstream in(bytes({1, 2}));
    BinaryDataReader r(&in);
    // Two of the eight bytes exist, but the result is 0 and not a value made from the partial
    // bytes.
    EXPECT_EQ(r.readInt64(), 0);
    EXPECT_EQ(r.readFloat(), 0.0f);
    // Filled with 9 beforehand, so the zeros below must come from the failed read.
    char buf[3] = {9, 9, 9};
    EXPECT_FALSE(r.readBytes(buf, 3));
    EXPECT_EQ(std::string(buf, 3), bytes({0, 0, 0}));
}

TEST(ErrorResult, FirstErrorWins) {
    struct Report {
        int32_t code;
        const char* text;
    };
    struct Case {
        std::vector<Report> reports;
        int32_t code;
        std::string text;
    };
    // The first code other than 0 stays, negative ones included. A report with code 0 stores its
    // text but can still be replaced: 0 "a" followed by 5 "b" gives 5 "b".
    const Case cases[] = {
        {{}, 0, ""},
        {{{3, "a"}, {5, "b"}}, 3, "a"},
        {{{0, "a"}, {5, "b"}}, 5, "b"},
        {{{0, "a"}}, 0, "a"},
        {{{-1, "neg"}, {0, "x"}, {2, "y"}}, -1, "neg"},
    };
    for (const Case& c : cases) {
        ErrorResult e;
        for (const Report& r : c.reports)
            e.setError(r.code, r.text);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.failed(), c.code != 0);
    }
}

TEST(ErrorResult, TakesOverAFinishedReporter) {
    ErrorReporter reporter;
    reporter.code = 4;
    reporter.text = "Damaged preset";
    ErrorResult e(reporter);
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.text, "Damaged preset");
    e.setError(9, "later");
    EXPECT_EQ(e.code, 4);
}

// A small block format read the way the file formats read theirs: every
// failed step reports, and only the first report survives.
void readBlock(BinaryDataReader& r, IErrorResult& errors) {
    if (!r.checkSignature("TEST"))
        errors.setError(1, "Missing block");
    // Runs even after a bad signature. Once the stream has failed, later reads fail as well, and
    // their reports are dropped in favour of the first.
    std::string name = r.readString();
    if (!r.good())
        errors.setError(2, "Missing name");
    int32_t count = r.readInt32();
    if (!r.good())
        errors.setError(3, "Missing count");
    // The count is unchecked input, so the loop is limited to 1000 values and leaves at the first
    // failed read. A count that could not be read is 0 and skips the loop.
    for (int32_t i = 0; i < count && i < 1000; ++i) {
        r.readFloat();
        if (!r.good()) {
            errors.setError(4, "Missing values");
            break;
        }
    }
}

TEST(BinaryDataReader, TruncatedBlockKeepsTheFirstError) {
    std::stringstream io;
    BinaryDataWriter w(&io);
    w.writeSignature("TEST", 1);
    w.writeString("abcd");
    w.writeInt32(3);
    for (int i = 0; i < 3; ++i)
        w.writeFloat(float(i));
    const std::string full = io.str();
    // Eight bytes of signature and version, eight for the name with its count, four for the number
    // of values and twelve for three floats: 32 in all.
    ASSERT_EQ(full.size(), size_t(8 + 8 + 4 + 12));
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        std::istringstream in(full.substr(0, cut));
        BinaryDataReader r(&in);
        ErrorResult errors;
        readBlock(r, errors);
        // A cut at 7 breaks the signature block, 8 to 15 the name, 16 to 19 the count, and 20 to
        // 31 the values. Only the full 32 bytes give no error. At 12, for example, the name's
        // length is complete but its text is absent, which is still error 2.
        int32_t expected = cut < 8 ? 1 : cut < 16 ? 2 : cut < 20 ? 3 : cut < full.size() ? 4 : 0;
        EXPECT_EQ(errors.code, expected) << "cut at " << cut;
    }
}

TEST(BinaryFile, WriteThenReadAndReplaceSafely) {
    testsupport::TempFolder folder;
    const std::string path = folder.file("block.bin");
    {
        // No commit is called here. The reader below finds the content, so leaving the scope must
        // finish the write.
        BinaryFileWriter w(path);
        w.writeSignature("KLCM", 1);
        w.writeString("first");
    }
    {
        BinaryFileReader r(path);
        EXPECT_TRUE(r.checkSignature("KLCM"));
        EXPECT_EQ(r.readString(), "first");
    }
    {
        // A discarded write leaves the old file as it was.
        BinaryFileWriter w(path);
        w.writeSignature("KLCM", 2);
        w.discard();
    }
    {
        BinaryFileWriter w(path);
        w.writeSignature("KLCM", 3);
        w.writeString("second");
        EXPECT_TRUE(w.commit());
        // A repeated commit reports success again, and leaving the scope afterwards must not harm
        // the finished file.
        EXPECT_TRUE(w.commit());
    }
    BinaryFileReader r(path);
    EXPECT_TRUE(r.checkSignature("KLCM"));
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.readString(), "second");
    // Nothing is left beside the file.
    int files = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder.path()))
        ++files;
    // One entry must remain after three writers, so neither the commits nor the discard may leave
    // a temporary file behind.
    EXPECT_EQ(files, 1);
}

TEST(BinaryFile, MissingFileAndUnwritableFolderFailCleanly) {
    testsupport::TempFolder folder;
    BinaryFileReader r(folder.file("absent.bin"));
    EXPECT_FALSE(r.good());
    EXPECT_FALSE(r.checkSignature("KLBS"));
    // A file that cannot be opened behaves like an empty stream, with version 0 and an empty
    // string, and throws nothing.
    EXPECT_EQ(r.version, 0);
    EXPECT_EQ(r.readString(), "");

    // The parent folders do not exist and are not created, so writing must be harmless and both
    // good() and commit() report false.
    BinaryFileWriter w(folder.file("no/such/folder/x.bin"));
    w.writeInt32(1);
    EXPECT_FALSE(w.good());
    EXPECT_FALSE(w.commit());
}

TEST(BinaryResourceReader, ReadsAResourceAndThrowsForAMissingOne) {
    std::ostringstream out;
    BinaryDataWriter w(&out);
    w.writeSignature("PMap", 3);
    w.writeString("map");
    // Registers the bytes under a resource name. The entry is shared state, so it is erased below
    // before other tests can see it.
    resourceOverrides()["TestBlock.bin"] = out.str();
    {
        BinaryResourceReader r("TestBlock.bin");
        EXPECT_TRUE(r.checkSignature("PMap"));
        EXPECT_EQ(r.version, 3);
        EXPECT_EQ(r.readString(), "map");
    }
    resourceOverrides().erase("TestBlock.bin");
    // Written as try and catch so that the message can be compared too. Reaching the line after
    // the constructor means that nothing was thrown, unlike a missing file, which only makes
    // good() false.
    try {
        BinaryResourceReader missing("NoSuchResource.bin");
        ADD_FAILURE() << "no exception";
    } catch (const EResource& e) {
        EXPECT_STREQ(e.what(), "Resource not found");
    }
}

}  // namespace
