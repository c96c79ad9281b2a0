// Texts to and from VST 3 hosts and class identities.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/vst/vst3_support.h"

namespace {

// Each conversion is checked unit by unit and then back again, so a wrong pair can't hide behind a
// matching round trip.
TEST(Vst3Support, TextsConvertBetweenUtf8AndUtf16)
{
    Steinberg::String128 text{};
    const std::string mixed = "Gain \xc3\x9c \xe2\x82\xac \xf0\x9d\x84\x9e"; // Ü € and a pair
    vst3::toHostText(mixed, text);
    // "Gain " fills units 0 to 4, which puts Ü at 5 and € at 7. The last character takes two
    // units, 9 and 10.
    EXPECT_EQ(text[5], u'\u00dc');
    EXPECT_EQ(text[7], u'\u20ac');
    EXPECT_EQ(text[9], 0xD834);
    EXPECT_EQ(text[10], 0xDD1E);
    EXPECT_EQ(vst3::fromHostText(text), mixed);
    // ASCII is unchanged; the cut keeps a pair whole and always terminates.
    vst3::toHostText("abc", text);
    EXPECT_EQ(vst3::fromHostText(text), "abc");
    // 126 letters leave one free unit before the terminator. The pair needs two, so it is dropped
    // whole and the zero lands at 126.
    std::string longText(126, 'x');
    longText += "\xf0\x9d\x84\x9e";
    vst3::toHostText(longText, text);
    EXPECT_EQ(vst3::fromHostText(text), std::string(126, 'x'));
    EXPECT_EQ(text[126], 0);
    vst3::toHostText(std::string(300, 'y'), text);
    EXPECT_EQ(text[127], 0);
    EXPECT_EQ(vst3::fromHostText(text).size(), 127u);
    EXPECT_EQ(vst3::fromHostText(nullptr), "");
}

TEST(Vst3Support, ClassIdentities)
{
    Steinberg::TUID id;
    ASSERT_TRUE(vst3::parseClassId("{01234567-89AB-CDEF-0123-456789ABCDEF}", id));
    // The bytes stand in the order of the text, with no group swapped.
    const unsigned char expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89,
        0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::memcmp(id, expected, 16), 0);
    const unsigned char zero[16] = {};
    for (const char* bad : std::initializer_list<const char*>{"{01234567-89AB-CDEF-0123-456789ABCDE}", "01234567-89AB-CDEF-0123-456789ABCDEF",
             "{01234567-89AB-CDEF-0123-456789ABCDEG}", "{01234567+89AB-CDEF-0123-456789ABCDEF}", "", nullptr}) {
        // A refused text must also clear the id, which still holds the good identity on the first
        // pass.
        EXPECT_FALSE(vst3::parseClassId(bad, id));
        EXPECT_EQ(std::memcmp(id, zero, 16), 0);
    }
}

} // namespace
