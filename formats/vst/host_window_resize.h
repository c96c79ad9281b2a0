#pragma once
// Resizes the host's windows around an editor when the host does not resize
// the editor itself: the editor window and each plain child window above it
// keep the margin they had around their child, up to and including the first
// window that is not a plain child (the host's top-level window).
#include <cstdint>

namespace gui {
class UserInterface;
}

// width and height in logical units; nothing without a window.
void resizeHostWindow(gui::UserInterface* userInterface, std::int32_t width, std::int32_t height);
