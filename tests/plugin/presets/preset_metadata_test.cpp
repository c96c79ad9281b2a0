/*
 * Checks that preset metadata (author, description, tags) can be read from and written back into
 * text and binary presets without disturbing the rest of the file. The helpers build and read
 * whole files as byte strings, and a rewrite is compared with the complete expected content. Files
 * that are damaged or start with another section must come through a write unchanged.
 */
#include "plugin/presets/preset_metadata.h"

#include "core/io/binary_data.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// Binary mode keeps line ends untouched, so comparisons are byte for byte. A file that cannot be
// opened also gives an empty string; the missing-file check therefore opens a stream itself.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a signature, the value count and that many floats (0, 0.25, 0.5 ...), then optionally a
// block of key/value strings led by its own signature. The map hands out keys in byte order, so
// the expected files are sorted: "AUTHOR" precedes "Alpha" because 'U' is below 'l'.
std::string binaryPreset(std::int32_t count, const std::map<std::string, std::string>& custom, bool withBlock = true)
{
    std::ostringstream out;
    BinaryDataWriter w(&out);
    w.writeSignature("QxPr", 7);
    w.writeInt32(count);
    for (std::int32_t i = 0; i < count; ++i)
        w.writeFloat(0.25f * static_cast<float>(i));
    if (withBlock) {
        w.writeSignature("CuSV", 1);
        w.writeInt32(static_cast<std::int32_t>(custom.size()));
        for (const auto& [k, v] : custom) {
            w.writeString(k);
            w.writeString(v);
        }
    }
    return out.str();
}

TEST(PresetMetadata, TextPresetTagsSplitAtCommas)
{
    struct Case {
        const char* tags;
        std::vector<std::string> expected;
    };
    // A trailing comma yields an empty last tag, while a quoted empty value yields no tags at all.
    const Case cases[] = {{"a,b", {"a", "b"}}, {"a,", {"a", ""}}, {"\"\"", {}}};
    for (const Case& c : cases) {
        std::istringstream in(std::string("[Preset]\nName=X\nAuthor=Anna\nDescription=\"Two words\"\nTags=") + c.tags +
                              "\n\n[Parameters]\nGain=1\n");
        PresetEntry entry("/p/X.klp");
        EXPECT_TRUE(readTextPresetMetadata(in, entry));
        EXPECT_EQ(entry.author, "Anna");
        EXPECT_EQ(entry.description, "Two words");
        EXPECT_EQ(entry.tags, c.expected) << c.tags;
    }
    // The author line is present but under another first section, so the read fails and must leave
    // the entry as it was.
    std::istringstream other("[Parameters]\nAuthor=Anna\n");
    PresetEntry entry("/p/X.klp");
    EXPECT_FALSE(readTextPresetMetadata(other, entry));
    EXPECT_TRUE(entry.author.empty());
}

TEST(PresetMetadata, TextPresetRewriteKeepsSectionsAndReplacesMetadata)
{
    testsupport::TempFolder temp;
    const std::string path = temp.file("A.klp");
    writeAll(path,
             "; comment\n[Preset]\nName=Old\nAuthor=Old Author\nVersion=3\n\n"
             "[Parameters]\nGain=1.5\nLabel=\"a b\"\n\n[Settings]\nTheme=Dark\n");
    PresetEntry entry(path);
    entry.author = "Anna";
    entry.tags = {"Drums", "Glue"};
    writePresetMetadata(entry);
    // The comment and the Name line are dropped, and Version stays ahead of the new metadata. An
    // empty description writes no line. Other sections keep their text, including the quotes
    // around "a b".
    EXPECT_EQ(readAll(path),
              "[Preset]\nVersion=3\nAuthor=Anna\nTags=Drums,Glue\n\n"
              "[Parameters]\nGain=1.5\nLabel=\"a b\"\n\n[Settings]\nTheme=Dark\n");

    // A fresh entry, so the values can only come from the file.
    PresetEntry back(path);
    EXPECT_TRUE(readPresetMetadata(path, back));
    EXPECT_EQ(back.author, "Anna");
    EXPECT_TRUE(back.description.empty());
    EXPECT_EQ(back.tags, (std::vector<std::string>{"Drums", "Glue"}));

    // Not a preset section first, or damaged: neither read nor modified.
    for (const std::string& text : {std::string("[Parameters]\nGain=1\n"), std::string("[Preset]\nAuthor=A\n[Broken\n")}) {
        // One text lacks the leading preset section, the other has a section header that is never
        // closed. The write is tried first and must not alter a byte.
        writeAll(path, text);
        PresetEntry other(path);
        other.author = "Someone";
        writePresetMetadata(other);
        EXPECT_EQ(readAll(path), text);
        EXPECT_FALSE(readPresetMetadata(path, other));
    }
}

TEST(PresetMetadata, BinaryPresetKeepsValuesAndOtherCustomValues)
{
    testsupport::TempFolder temp;
    const std::string path = temp.file("B.klp");
    writeAll(path, binaryPreset(3, {{"Zeta", "z"}, {"AUTHOR", "Old"}, {"Alpha", "a"}}));
    PresetEntry entry(path);
    EXPECT_TRUE(readPresetMetadata(path, entry));
    EXPECT_EQ(entry.author, "Old");

    entry.author = "Anna";
    entry.tags = {"x", "y"};
    writePresetMetadata(entry);
    // Author is replaced in place, the absent keys are added, and foreign keys and the three
    // floats survive. Unlike the text format, an empty description is stored as an empty value.
    EXPECT_EQ(readAll(path),
              binaryPreset(3, {{"AUTHOR", "Anna"}, {"Alpha", "a"}, {"DESCRIPTION", ""}, {"TAGS", "x,y"}, {"Zeta", "z"}}));
    EXPECT_GT(entry.fileTime, 0);

    // Without a block the metadata block is added.
    writeAll(path, binaryPreset(2, {}, false));
    PresetEntry plain(path);
    EXPECT_TRUE(readPresetMetadata(path, plain));
    plain.description = "D";
    writePresetMetadata(plain);
    EXPECT_EQ(readAll(path), binaryPreset(2, {{"AUTHOR", ""}, {"DESCRIPTION", "D"}, {"TAGS", ""}}));
}

TEST(PresetMetadata, DamagedBinaryPresetsAreLeftAlone)
{
    testsupport::TempFolder temp;
    const std::string path = temp.file("C.klp");
    // Base for the truncated cases; each cut ends in a different part of the layout.
    const std::string valid = binaryPreset(2, {{"AUTHOR", "Old"}});
    const std::string cases[] = {
        binaryPreset(10001, {}, false),          // too many values
        valid.substr(0, 6),                       // header cut short
        valid.substr(0, 14),                      // values cut short
        valid.substr(0, valid.size() - 2),        // metadata block cut short
        "",
    };
    for (const std::string& bytes : cases) {
        writeAll(path, bytes);
        PresetEntry entry(path);
        EXPECT_TRUE(readPresetMetadata(path, entry)); // a binary preset, whatever it holds
        entry.author = "New";
        writePresetMetadata(entry);
        // Reading accepts these files, yet writing must refuse them: a rewrite from partly read
        // data would lose what could not be parsed.
        EXPECT_EQ(readAll(path), bytes);
    }
    PresetEntry missing(temp.file("Missing.klp"));
    EXPECT_TRUE(readPresetMetadata(missing.path, missing));
    // Writing metadata must not create a preset that is not there. The check opens for reading,
    // which does not create the file either.
    writePresetMetadata(missing);
    EXPECT_FALSE(std::ifstream(missing.path).good());
}

} // namespace
