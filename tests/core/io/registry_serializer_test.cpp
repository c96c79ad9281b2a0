/*
 * Checks that settings written to the registry come back unchanged, and which default a reader
 * gives when a value is missing or unusable. One serialize call serves both directions: a writer
 * stores the value passed in, while a reader ignores it and returns the stored value or the
 * default. The fixture looks at stored values through RegistryKey directly, so that an error
 * shared by writer and reader can't hide. A serializer that keeps its texts in a map shows how the
 * base class handles numbers on top of strings.
 */
#include "core/io/registry_serializer.h"

#include "platform/paths.h"
#include "support/scoped_app_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using platform::RegistryKey;
using platform::RegistryType;
using platform::RegistryValue;

namespace {

const std::string productKey = "Software\\Kelvarine\\Quellix\\3.0";

class RegistrySerializerTest : public ::testing::Test {
protected:
    testsupport::ScopedAppDataFolder appData;

    // Reads the raw type and bytes, without RegistryReader. If the key can't be opened, the result
    // is a default-constructed value.
    static RegistryValue stored(const std::string& name)
    {
        RegistryKey key;
        RegistryValue value;
        if (key.open(productKey))
            key.queryValue(name, value);
        return value;
    }
};

// A serializer that only keeps texts, to show the base types on top of strings.
class TextSerializer final : public SettingSerializer {
public:
    explicit TextSerializer(bool writing) : writing(writing) {}
    bool isWriting() const override { return writing; }
    void serializeBinary(std::string_view, std::vector<std::uint8_t>&) override {}
    std::string serializeString(std::string_view name, const std::string& value,
                                const std::string& defaultValue) override
    {
        // Stores the value under its name, replacing an earlier one, and returns it in the same
        // statement.
        if (writing)
            return texts[std::string(name)] = value;
        auto found = texts.find(std::string(name));
        return found == texts.end() ? defaultValue : found->second;
    }

    bool writing;
    std::map<std::string, std::string> texts;
};

} // namespace

TEST(RegistryKeyPath, ProductAndMakerKeys)
{
    EXPECT_EQ(getRegistryKeyPath("Quellix", 3), "Software\\Kelvarine\\Quellix\\3.0");
    EXPECT_EQ(getRegistryKeyPath("Quellix", 12), "Software\\Kelvarine\\Quellix\\12.0");
    EXPECT_EQ(makerRegistryKey, "Software\\Kelvarine");
}

TEST_F(RegistrySerializerTest, EachTypeRoundTrips)
{
    RegistryWriter writer(productKey);
    EXPECT_TRUE(writer.isWriting());
    EXPECT_EQ(writer.serializeInt("Int", -42, 0), -42);
    EXPECT_TRUE(writer.serializeBool("Bool", true, false));
    EXPECT_EQ(writer.serializeDouble("Double", 0.1, 5.0), 0.1);
    EXPECT_EQ(writer.serializeString("Text", "Grüße, 日本", "x"), "Grüße, 日本");
    std::vector<std::uint8_t> bytes{1, 0, 2, 255};
    writer.serializeBinary("Bytes", bytes);

    EXPECT_EQ(stored("Int").type, RegistryType::Dword);
    EXPECT_EQ(stored("Bool").type, RegistryType::Dword);
    // A bool takes four bytes, lowest first. The length is given explicitly because the text would
    // otherwise end at its first zero byte.
    EXPECT_EQ(stored("Bool").data, std::string("\1\0\0\0", 4));
    EXPECT_EQ(stored("Double").type, RegistryType::String);
    EXPECT_EQ(stored("Double").data, "0.1");
    EXPECT_EQ(stored("Bytes").type, RegistryType::Binary);

    RegistryReader reader(productKey);
    EXPECT_FALSE(reader.isWriting());
    // The value passed in, the default and the stored number are 7, 0 and -42, so the result shows
    // which of them was used.
    EXPECT_EQ(reader.serializeInt("Int", 7, 0), -42);
    EXPECT_TRUE(reader.serializeBool("Bool", false, false));
    EXPECT_EQ(reader.serializeDouble("Double", 0, 5.0), 0.1);
    EXPECT_EQ(reader.serializeString("Text", "", "x"), "Grüße, 日本");
    // Starts with other content of another length, to show that reading replaces the vector and
    // does not append to it.
    std::vector<std::uint8_t> back{9, 9};
    reader.serializeBinary("Bytes", back);
    EXPECT_EQ(back, bytes);
}

// Text has at most 15 significant digits. A third is therefore stored slightly rounded and does
// not read back as exactly the same double, while 0.1 does.
TEST_F(RegistrySerializerTest, DoublesAreStoredAsShortestText)
{
    RegistryWriter writer(productKey);
    const struct { double value; const char* text; } cases[] = {
        {0.1, "0.1"}, {-0.0, "0"}, {1.0 / 3.0, "0.333333333333333"}, {-2.5e-7, "-2.5e-07"}, {1e20, "1e+20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writer.serializeDouble("D", c.value, 0);
        EXPECT_EQ(stored("D").data, c.text);
    }
}

TEST_F(RegistrySerializerTest, MismatchedOrUnparsableValuesReadTheDefault)
{
    // Sets the values through the key itself, since the writer would not produce these types and
    // lengths.
    RegistryKey key;
    ASSERT_TRUE(key.create(productKey));
    key.setString("IntAsText", "5");
    key.setString("Garbage", "12abc");
    key.setString("Empty", "");
    key.setString("Padded", "1.5 ");
    key.setDword("Dword", 3);
    // A Dword needs four bytes; with two, the reader falls back to the default of 9.
    key.setValue("ShortDword", RegistryType::Dword, std::string("\1\0", 2));
    key.setValue("NulText", RegistryType::String, std::string("ab\0cd", 5));

    RegistryReader reader(productKey);
    EXPECT_EQ(reader.serializeInt("IntAsText", 0, 9), 9);
    EXPECT_EQ(reader.serializeInt("ShortDword", 0, 9), 9);
    EXPECT_EQ(reader.serializeInt("Missing", 0, 9), 9);
    EXPECT_TRUE(reader.serializeBool("Dword", false, false)); // any non-zero number is true
    EXPECT_FALSE(reader.serializeBool("IntAsText", false, false));
    // A double must use up the whole text: "12abc" and even the trailing blank of "1.5 " give the
    // default. An empty text is different and reads as 0.
    EXPECT_EQ(reader.serializeDouble("Garbage", 0, 2.5), 2.5);
    EXPECT_EQ(reader.serializeDouble("Padded", 0, 2.5), 2.5);
    EXPECT_EQ(reader.serializeDouble("Empty", 0, 2.5), 0.0);
    EXPECT_EQ(reader.serializeDouble("Dword", 0, 2.5), 2.5);
    EXPECT_EQ(reader.serializeString("Dword", "", "def"), "def");
    EXPECT_EQ(reader.serializeString("Empty", "", "def"), "");
    // The stored text has five bytes, but reading stops at the zero byte after "ab".
    EXPECT_EQ(reader.serializeString("NulText", "", "def"), "ab");
    // Filled beforehand, so that the check proves a value of the wrong type empties the vector.
    std::vector<std::uint8_t> bytes{1};
    reader.serializeBinary("IntAsText", bytes);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(RegistrySerializerTest, ReaderOnMissingKeyGivesDefaultsAndCreatesNothing)
{
    RegistryReader reader(productKey);
    EXPECT_EQ(reader.serializeInt("A", 1, 11), 11);
    EXPECT_EQ(reader.serializeString("B", "x", "dflt"), "dflt");
    EXPECT_EQ(reader.serializeDouble("C", 1, 0.25), 0.25);
    EXPECT_TRUE(reader.serializeBool("D", false, true));
    std::vector<std::uint8_t> bytes{1, 2};
    reader.serializeBinary("E", bytes);
    EXPECT_TRUE(bytes.empty());
    // Not even the topmost key or the store file may appear, so merely reading settings leaves no
    // trace.
    EXPECT_FALSE(platform::registryKeyExists("Software"));
    EXPECT_FALSE(fileExists(platform::registryStorePath()));
}

TEST_F(RegistrySerializerTest, WriterCreatesTheKeyPath)
{
    // The writer is a temporary that is gone after this line, and the key must remain. The keys
    // above it are created along the way.
    RegistryWriter(productKey).serializeInt("X", 1, 0);
    EXPECT_TRUE(platform::registryKeyExists("Software\\Kelvarine"));
    EXPECT_TRUE(platform::registryKeyExists(productKey));
}

TEST(SettingSerializerBase, EveryTypeOverTexts)
{
    TextSerializer writer(true);
    EXPECT_EQ(writer.serializeInt("i", -17, 0), -17);
    EXPECT_TRUE(writer.serializeBool("b", true, false));
    EXPECT_EQ(writer.serializeDouble("d", 1.25, 0), 1.25);
    EXPECT_EQ(writer.texts["i"], "-17");
    EXPECT_EQ(writer.texts["b"], "1");
    EXPECT_EQ(writer.texts["d"], "1.25");

    // The reader works on a copy of the written texts, with damaged numbers added by hand.
    TextSerializer reader(false);
    reader.texts = writer.texts;
    reader.texts["scan"] = " 12abc"; // "%d" stops at the first non-digit
    reader.texts["none"] = "abc";
    // Greater than 2147483647, the largest 32-bit int, so the default is returned and not a
    // cut-off number.
    reader.texts["huge"] = "99999999999";
    EXPECT_EQ(reader.serializeInt("i", 0, 3), -17);
    EXPECT_TRUE(reader.serializeBool("b", false, false));
    EXPECT_EQ(reader.serializeDouble("d", 0, 0), 1.25);
    // The leading blank is skipped and the digits up to the letter count, which gives 12. Doubles
    // in the registry are stricter and refuse such a text.
    EXPECT_EQ(reader.serializeInt("scan", 0, 3), 12);
    EXPECT_EQ(reader.serializeInt("none", 0, 3), 3);
    EXPECT_EQ(reader.serializeInt("huge", 0, 3), 3);
    EXPECT_EQ(reader.serializeInt("missing", 0, 3), 3);
}
