#pragma once
// The keys VST hosts pass to an editor, as the toolkit's key kinds (1
// character, 2 up, 3 down, 4 left, 5 right, 6 delete, 7 home, 8 end, 9
// escape; 0 no special key), characters and modifier flags.
#include <cstdint>

struct ToolkitKey
{
    int kind = 0;
    int character = 0;
    int modifiers = 0;
    bool operator==(const ToolkitKey&) const = default;
};

// VST 3 virtual key code and modifiers (shift 1, alternate 2, command 4,
// control 8); control becomes the secondary control key 0x80.
ToolkitKey vst3KeyToToolkit(int character, int keyCode, int modifiers);

// VST 2 virtual key and modifiers (shift 1, alternate 2, command 4, control
// 8); control becomes Ctrl 0x4 and command 0x80. Return is not a character.
ToolkitKey vst2KeyToToolkit(int character, int virtualKey, int modifiers);
