// The host keys of both VST formats as the toolkit's key kinds, characters
// and modifier flags.
#include <gtest/gtest.h>

#include "formats/vst/vst_editor_keys.h"

namespace {

struct KeyCase
{
    int code;
    int hostCharacter;
    ToolkitKey vst3;
    ToolkitKey vst2;
};

TEST(VstEditorKeys, TableOfBothFormats)
{
    const KeyCase cases[] = {
        {0, 'a', {1, 'a'}, {1, 'a'}},
        {4, 13, {1, 13}, {0, 13}}, // Return: a character in VST 3 only
        {6, 27, {9, 27}, {9, 27}},
        {7, 'x', {1, 32}, {1, 32}},
        {9, 0, {8, 0}, {8, 0}},
        {10, 0, {7, 0}, {7, 0}},
        {11, 0, {4, 0}, {4, 0}},
        {12, 0, {2, 0}, {2, 0}},
        {13, 0, {5, 0}, {5, 0}},
        {14, 0, {3, 0}, {3, 0}},
        {22, 0, {6, 0}, {6, 0}},
        {24, 'q', {1, '0'}, {1, '0'}},
        {29, 'q', {1, '5'}, {1, '5'}},
        {33, 'q', {1, '9'}, {1, '9'}},
        {38, ',', {1, '.'}, {1, '.'}},
        {1, 8, {0, 8}, {0, 8}},   // back space: no special key
        {34, '*', {0, '*'}, {0, '*'}},
        {57, 0, {0, 0}, {0, 0}},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(vst3KeyToToolkit(c.hostCharacter, c.code, 0), c.vst3) << c.code;
        EXPECT_EQ(vst2KeyToToolkit(c.hostCharacter, c.code, 0), c.vst2) << c.code;
    }
}

TEST(VstEditorKeys, Modifiers)
{
    // shift 1, alternate 2, command 4, control 8
    const struct
    {
        int host;
        int vst3;
        int vst2;
    } cases[] = {
        {1, 0x1, 0x1},
        {2, 0x2, 0x2},
        {4, 0x4, 0x80},
        {8, 0x80, 0x4},
        {15, 0x87, 0x87},
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vst3KeyToToolkit('a', 0, c.host).modifiers, c.vst3) << c.host;
        EXPECT_EQ(vst2KeyToToolkit('a', 0, c.host).modifiers, c.vst2) << c.host;
    }
}

} // namespace
