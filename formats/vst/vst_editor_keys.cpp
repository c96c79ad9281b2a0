/*
 * Translates the key codes and modifier bits of VST 3 and VST 2 hosts into one ToolkitKey, using a
 * shared code table and a separate modifier mapping for each format.
 */
#include "formats/vst/vst_editor_keys.h"

namespace {

// Both formats number their virtual keys alike; they differ on Return.
ToolkitKey mapKey(int character, int code, bool returnIsCharacter)
{
    switch (code) {
    case 0:
        return {1, character};
    case 4:
        return {returnIsCharacter ? 1 : 0, character};
    case 6:
        return {9, character};
    case 7:
        return {1, 32};
    case 9:
        return {8, character};
    case 10:
        return {7, character};
    case 11:
        return {4, character};
    case 12:
        return {2, character};
    case 13:
        return {5, character};
    case 14:
        return {3, character};
    case 22:
        return {6, character};
    case 38:
        return {1, 46};
    default:
        // Replaces the host's character with a digit: code 27 gives 48 + 3 = 51, the character 3.
        if (code >= 24 && code <= 33)
            return {1, 48 + (code - 24)};
        return {0, character};
    }
}

} // namespace

ToolkitKey vst3KeyToToolkit(int character, int keyCode, int modifiers)
{
    ToolkitKey key = mapKey(character, keyCode, true);
    // The low three bits pass unchanged and 0x8 moves to 0x80, so 0x9 becomes 0x81.
    key.modifiers = (modifiers & 0x7) | ((modifiers & 0x8) != 0 ? 0x80 : 0);
    return key;
}

ToolkitKey vst2KeyToToolkit(int character, int virtualKey, int modifiers)
{
    ToolkitKey key = mapKey(character, virtualKey, false);
    // Here 0x4 moves to 0x80 and 0x8 to 0x4, so 0xC becomes 0x84.
    key.modifiers = (modifiers & 0x1) | (modifiers & 0x2) | ((modifiers & 0x8) != 0 ? 0x4 : 0)
        | ((modifiers & 0x4) != 0 ? 0x80 : 0);
    return key;
}
